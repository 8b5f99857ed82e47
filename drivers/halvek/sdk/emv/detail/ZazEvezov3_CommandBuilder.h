#pragma once
// The bytes of a command, from its record alone (no controller state): the frame a command enum and its data load,
// how many blocks a channel payload takes, and the bytes of one block.
#include <algorithm>
#include <cstddef>
#include <optional>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"

namespace drennik::detail {

// The first send of command `cmdEnum` carrying `cmdData`; an enum outside the table gets the empty identifier.
[[nodiscard]] inline ZazEvezov3_OutFrame commandFrame(int cmdEnum, const platform::Bytes& cmdData) {
  ZazEvezov3_OutFrame frame;
  frame.apiCommandID = ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(cmdEnum);
  frame.apiCommandData = cmdData;
  return frame;
}

// The last block index of a payload of `payloadSize` bytes sent `blockSize` bytes at a time; std::nullopt when it
// goes whole (no block size, or it fits one block).
[[nodiscard]] inline std::optional<int> maxBlockIndexFor(std::size_t payloadSize, int blockSize) {
  if (blockSize <= 0 || payloadSize <= static_cast<std::size_t>(blockSize)) return std::nullopt;
  const auto size = static_cast<std::size_t>(blockSize);
  return static_cast<int>((payloadSize + size - 1) / size - 1);
}

// Block `blockIndex` of a split command; std::nullopt for a block the command does not have.
[[nodiscard]] inline std::optional<platform::Bytes> commandBlock(const ZazEvezov3_OutCommand& out, int blockIndex,
                                                                 int blockSize) {
  if (blockSize <= 0 || !out.hasBlock(blockIndex)) return std::nullopt;
  const platform::Bytes& payload = out.wholePayload;
  const std::size_t start = static_cast<std::size_t>(blockIndex) * static_cast<std::size_t>(blockSize);
  if (start >= payload.size()) return std::nullopt;
  const std::size_t length = std::min(static_cast<std::size_t>(blockSize), payload.size() - start);
  return platform::Bytes(payload.begin() + static_cast<std::ptrdiff_t>(start),
                         payload.begin() + static_cast<std::ptrdiff_t>(start + length));
}

}  // namespace drennik::detail
