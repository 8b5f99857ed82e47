// Arbitrary reader chunks through the Bluetooth reassembly of the channel facade (C11 length framing and AABB
// stuffing), plus the stuffing round trip, the C08 packet checksums and the search for C11 frames out of step
// (from any offset, and from the starts of the reader's writes only).
//
// Input: byte 0 picks the project (even: 13, odd: 7), byte 1 the chunk size (1..32); the rest is the byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_C11FrameSearch.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::CH3_GenericChannelController;
  using platform::Bytes;
  if (size < 2) return 0;
  const Bytes stream(data + 2, data + size);

  // Stuffing and unstuffing give back the bytes.
  const Bytes stuffed = CH3_GenericChannelController::addByteStuffing(stream);
  if (stuffed.size() >= 2 && stuffed.front() == 0xAA && stuffed.back() == 0xBB &&
      CH3_GenericChannelController::removeByteStuffing_AABB(Bytes(stuffed.begin() + 1, stuffed.end() - 1)) != stream) {
    std::abort();
  }
  // Every C08 packet sums to zero and says its own length.
  for (const Bytes& p : CH3_GenericChannelController::repackageForC08_BLE_Array(stream)) {
    unsigned sum = 0;
    for (uint8_t b : p) sum += b;
    if (sum % 256 != 0) std::abort();
    if (p[0] == 0xF0 && (p.size() < 3 || p[1] != p.size() - 3)) std::abort();
  }

  // The further checks read any bytes within bounds.
  (void)drennik::CH3_c11FrameIsPlausible(stream);
  (void)drennik::CH3_c11BlockIndexesHold(stream);

  // Frames found out of step are, from there to the end, whole C11 frames with right check bytes, the first with a
  // payload (walked here by their lengths, as a receiver in step reads them), each passing the further checks.
  if (const auto at = drennik::CH3_findC11FramesToEnd(stream)) {
    std::size_t k = *at;
    if (stream.size() - k < 6 || (stream[k + 2] == 0 && stream[k + 3] == 0)) std::abort();
    while (k < stream.size()) {
      if (stream.size() - k < 5) std::abort();
      const std::size_t whole = static_cast<std::size_t>(stream[k + 2]) * 256 + stream[k + 3] + 5;
      if (whole > stream.size() - k) std::abort();
      if (drennik::CH3_crc8(std::span<const uint8_t>(stream).subspan(k, whole - 1)) != stream[k + whole - 1]) {
        std::abort();
      }
      // Each of them passes the further checks too, its block indexes first.
      const auto found = std::span<const uint8_t>(stream).subspan(k, whole);
      if (!drennik::CH3_c11FrameIsPlausible(found) || !drennik::CH3_c11BlockIndexesHold(found)) std::abort();
      k += whole;
    }
  }

  // Frames that run to the end from one offset agree with the search; a search held to some offsets finds the
  // first of those offsets from which frames run to the end, and none before it.
  const std::size_t chunkSize = 1 + data[1] % 32;
  const auto atChunk = [chunkSize](std::size_t k) { return k % chunkSize == 0; };
  const auto held = drennik::CH3_findC11FramesToEnd(stream, 0, stream.size(), atChunk);
  for (std::size_t k = 0; k < stream.size(); k += chunkSize) {
    const bool run = drennik::CH3_c11FramesRunToEnd(stream, k);
    if (held && k == *held && !run) std::abort();
    if ((!held || k < *held) && run) std::abort();
  }

  auto& channel = CH3_GenericChannelController::sharedController();
  channel.setHVProjectCode(data[0] % 2 == 0 ? 13 : 7);
  // The facade's worker threads must be gone before the process tears its statics down.
  static const bool stopAtExit = [] {
    std::atexit([] { CH3_GenericChannelController::tearDownForTesting(); });
    return true;
  }();
  (void)stopAtExit;
  const std::size_t chunk = chunkSize;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const Bytes piece(stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + chunk)));
    if (data[0] % 2 == 0) {
      channel.concatAndDecodeReceivedBTData_C11(piece);
    } else {
      channel.handleAnalyseByteStuffingData_AABB(piece);
    }
  }
  channel.validateByteStuffingForBT_AABB();
  channel.clearTempReceivedBTDataAfterDelay();
  return 0;
}
