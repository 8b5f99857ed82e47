// Arbitrary packets through the track-data decoders, under the project codes that change the layout.
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/halvek/sdk/channel/protocol/CH3_TrackDataDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::CH3_TrackDataDecoder;
  const std::span<const uint8_t> input(data, size);
  for (int project : {0, 7, 13}) (void)CH3_TrackDataDecoder::decodeTrackDataPacketFormat(input, project);
  (void)CH3_TrackDataDecoder::decodeTlv_FID65_CSwiper(input);
  // Also as the decrypted payload of the formats that carry one.
  if (size > 1) {
    platform::Bytes plain(input.begin() + 1, input.end());
    while (plain.size() % 8 != 0) plain.push_back(0);
    const platform::Bytes enc = CH3_TrackDataDecoder::getTempData3(plain);
    for (uint8_t id : {uint8_t{0x60}, uint8_t{0x65}}) {
      platform::Bytes p{id, data[0], 0, static_cast<uint8_t>(enc.size() >> 8), static_cast<uint8_t>(enc.size()),
                        data[0], static_cast<uint8_t>(~data[0])};
      if (id == 0x65) p = {id, data[0], 0, 0, 0, static_cast<uint8_t>(enc.size() >> 8), static_cast<uint8_t>(enc.size())};
      p.insert(p.end(), enc.begin(), enc.end());
      p.push_back(0);
      (void)CH3_TrackDataDecoder::decodeTrackDataPacketFormat(p, 7);
    }
  }
  return 0;
}
