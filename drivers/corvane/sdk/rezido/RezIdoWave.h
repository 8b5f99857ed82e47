#pragma once
// Commands as sound. Two encodings, each an in-memory WAV file:
//  - the baseband wave of RezIdo and VU3300 readers: each hex character is ten symbols (a start "1", the four
//    bits of its value least significant first, 1 as "10" and 0 as "01", a stop "0"), 5 samples a symbol at 9600
//    baud, +30000 for "1", -30000 for "0", a 0 sample on each change of level; 16-bit mono;
//  - the four-tone wave of VuzOdu readers: each byte is four 2-bit symbols, least significant pair first, each
//    ten square-wave periods of its tone; unsigned 8-bit stereo at 24 kHz.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace platform::audio {
class AudioPlayer;
}

namespace morvask::rezido {

inline constexpr int kDefaultBaud = 9600;
inline constexpr int16_t kLevelHigh = 30000;
inline constexpr int16_t kLevelLow = -30000;
inline constexpr std::size_t kWaveHeaderSize = 44;
inline constexpr float kCommandPlayerVolume = 0.6f;
inline constexpr int kVuzOduTrailerFactor = 18;

class MORVASK_EXPORT RezIdoWave {
 public:
  // Samples a symbol for a baud setting: 5 at 9600, 10 at 4800, 20 at 2400, 5 otherwise.
  static int samplesPerSymbol(int baud);

  // The ten symbols of one upper-case hex character; empty for anything else (lower case included).
  static std::string cmdToBinaryFormat(char c);
  // Samples of a symbol text ("1", "0"; other characters write nothing but count as the previous one).
  static std::vector<int16_t> hexToWavData(std::string_view symbols, int baud = kDefaultBaud);
  // The whole baseband WAV file of a hex text: lead, "000000", gap, the text, tail.
  static platform::Bytes cmdToWavData(std::string_view hex, int baud = kDefaultBaud);

  // The four-tone WAV file of a command, with 40 x trailerFactor trailing carrier periods.
  static platform::Bytes encodeUmCommand(std::span<const uint8_t> command, int trailerFactor);
  // Four 2-bit symbols a byte, least significant pair first.
  static std::vector<uint8_t> synth_cmdToQit(std::span<const uint8_t> bytes);
  // Hz of a 2-bit symbol: 2400, 3000, 3400, 4000.
  static int kQIT_PERIOD_FREQ(uint8_t symbol);
  static std::size_t synthSqwPeriod_getByteLen(int frequency, int rate, bool stereo);
  // Appends one square-wave period (8-bit samples: silence 0x80, level A 0x01/0xFF, level B 0xFF/0x01).
  static void synthSqwPeriod(platform::Bytes& buffer, int frequency, int rate, bool stereo, bool polarity);
  static std::size_t synth_qitStringByteCount(std::span<const uint8_t> symbols, int rate);

  // Writes a 44-byte PCM header at the start of `buffer` (which holds at least 44 bytes).
  static void put44BWaveHeader(std::span<uint8_t> buffer, uint32_t dataLength, uint32_t rate, uint16_t channels,
                               uint16_t bytesPerSample);
  static void put44BWaveHeader_8bPCM(std::span<uint8_t> buffer, uint32_t dataLength, uint32_t rate,
                                     uint16_t channels);
  static void putIntLE32(std::span<uint8_t> at, uint32_t v);
  static void putIntLE16(std::span<uint8_t> at, uint16_t v);

  // Plays a hex text as the baseband wave at volume 0.6, once; nullptr when the wave cannot be played.
  static std::shared_ptr<platform::audio::AudioPlayer> playCommand_internal(std::string_view hex,
                                                                           int baud = kDefaultBaud);
  // Plays bytes as the four-tone wave at full volume.
  static std::shared_ptr<platform::audio::AudioPlayer> playCommand_internalUM(std::span<const uint8_t> command,
                                                                             int trailerFactor);
};

}  // namespace morvask::rezido
