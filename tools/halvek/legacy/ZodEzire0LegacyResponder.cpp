#include "tools/halvek/legacy/ZodEzire0LegacyResponder.h"

#include <algorithm>
#include <span>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"

namespace halvek_sim {

ZodEzire0LegacyResponder::ZodEzire0LegacyResponder(SimHalvekReader& reader, platform::sim::HeadphoneJack& jack)
    : reader_(reader) {
  ReaderJackOptions options;
  options.framing = ReaderFraming::C05;
  options.commandRate = kSlowCommandRate;
  options.alternateCommandRate = kFastCommandRate;
  options.replyRate = kSlowReplyRate;
  reader.attachJack(jack, options);
  old_ = std::make_unique<DadiDar0LegacyResponder>(reader, ReaderLink::Jack);
}

platform::Bytes ZodEzire0LegacyResponder::lastPayload(uint8_t commandId) const {
  const auto all = commands();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->commandId == commandId) return it->payload;
  }
  return {};
}

platform::Bytes ZodEzire0LegacyResponder::fid61(const platform::Bytes& value) {
  platform::Bytes out(value.size() + 5, 0x00);
  out[0] = 0xFF;
  out[1] = 0x61;
  out[2] = static_cast<uint8_t>(value.size() >> 8);
  out[3] = static_cast<uint8_t>(value.size() & 0xFF);
  std::copy(value.begin(), value.end(), out.begin() + 4);
  out.back() = drennik::CH3_crc8(std::span<const uint8_t>(out).subspan(1, value.size() + 3));
  return out;
}

}  // namespace halvek_sim
