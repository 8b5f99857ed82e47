/*
 * Turns a command into a complete WAV file in memory and starts it on an audio player. The
 * baseband path goes from hex characters to symbols to 16-bit samples, and the header is written
 * once the sample count is known. The four-tone path goes from bytes to 2-bit symbols to
 * square-wave periods, and computes its length beforehand because the header is written first.
 * Nothing is kept between calls; the play methods return the player, from which RezIdo learns how
 * long the sound lasts.
 */
#include "drivers/corvane/sdk/rezido/RezIdoWave.h"

#include <array>
#include <cmath>
#include <cstring>

#include "platform/audio/AudioPlayer.h"

namespace morvask::rezido {

namespace {

constexpr std::size_t kLeadSamples = 200;
constexpr std::size_t kGapSamples = 1000;
constexpr std::size_t kTailSamples = 200;
// Each '0' encodes as "1010101010", so the six together give 60 strictly alternating symbols ahead
// of the command.
constexpr std::string_view kSyncCharacters = "000000";

// Offsets 8...39 of the baseband header: "WAVE", "fmt ", 16, PCM, 1 channel, 47232 Hz (as the readers expect),
// 96000 bytes/s, block align 2, 16 bits, "data".
constexpr std::array<uint8_t, 32> kBasebandFixedBlock = {
    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
    0x80, 0xB8, 0, 0, 0x00, 0x77, 0x01, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};

constexpr int kToneRate = 24000;
constexpr int kCarrierFrequency = 2000;
// At 24000 frames a second a 2000 Hz period is 12 frames, so the lead is 8640 frames or 0.36 s. A
// trailer factor of 18 gives another 720 periods.
constexpr int kLeadCarrierPeriods = 720;
constexpr int kTrailerPeriodsPerFactor = 40;
constexpr int kPeriodsPerSymbol = 10;
// FF yields four symbols of 4000 Hz and 00 four of 2400 Hz, so the prefix swings between the
// highest and the lowest tone.
constexpr std::array<uint8_t, 6> kUmPrefix = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
constexpr uint8_t kSilence8 = 0x80;

void appendLevel(std::vector<int16_t>& out, int16_t level, std::size_t count) { out.insert(out.end(), count, level); }

// The 0 sample at a level change replaces the symbol's first sample, so the length of a symbol
// never varies. At 5 samples, "10" becomes 0 and four times 30000, then 0 and four times -30000.
void appendSymbols(std::vector<int16_t>& out, std::string_view symbols, int baud) {
  const auto perSymbol = static_cast<std::size_t>(RezIdoWave::samplesPerSymbol(baud));
  char previous = 0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const char c = symbols[i];
    if (c == '0' || c == '1') {
      const int16_t level = c == '1' ? kLevelHigh : kLevelLow;
      if (i == 0 || c != previous) {
        out.push_back(0);
        appendLevel(out, level, perSymbol - 1);
      } else {
        appendLevel(out, level, perSymbol);
      }
    }
    previous = c;
  }
}

// Characters without a symbol form are dropped silently, so the text has to be upper-case hex by
// the time it arrives here.
void appendHexText(std::vector<int16_t>& out, std::string_view hex, int baud) {
  for (char c : hex) appendSymbols(out, RezIdoWave::cmdToBinaryFormat(c), baud);
}

}  // namespace

int RezIdoWave::samplesPerSymbol(int baud) {
  switch (baud) {
    case 4800:
      return 10;
    case 2400:
      return 20;
    default:
      return 5;
  }
}

// '5' has the bits 1, 0, 1, 0 from the lowest up and gives "1100110010". Start, bit pairs and stop
// put five high and five low symbols in every character, and the same level never lasts longer
// than two symbols.
std::string RezIdoWave::cmdToBinaryFormat(char c) {
  int v;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  } else {
    return {};
  }
  std::string s = "1";
  for (int bit = 0; bit < 4; ++bit) s += ((v >> bit) & 1) ? "10" : "01";
  s += "0";
  return s;
}

std::vector<int16_t> RezIdoWave::hexToWavData(std::string_view symbols, int baud) {
  std::vector<int16_t> out;
  out.reserve(symbols.size() * static_cast<std::size_t>(samplesPerSymbol(baud)));
  appendSymbols(out, symbols, baud);
  return out;
}

platform::Bytes RezIdoWave::cmdToWavData(std::string_view hex, int baud) {
  std::vector<int16_t> samples;
  // Ten symbols a character is the upper bound, reached when every character is valid. The 18
  // digits of a 9-byte package at 9600 baud need 1400 + 24 x 50 = 2600 samples.
  samples.reserve(kLeadSamples + kGapSamples + kTailSamples +
                  (hex.size() + kSyncCharacters.size()) * 10 * static_cast<std::size_t>(samplesPerSymbol(baud)));
  appendLevel(samples, kLevelLow, kLeadSamples);
  appendHexText(samples, kSyncCharacters, baud);
  appendLevel(samples, kLevelLow, kGapSamples);
  appendHexText(samples, hex, baud);
  appendLevel(samples, kLevelLow, kTailSamples);

  // Taken from the samples actually written, since skipped characters make the wave shorter than
  // the reservation.
  const auto dataLength = static_cast<uint32_t>(samples.size() * 2);
  platform::Bytes wav(kWaveHeaderSize + dataLength);
  std::memcpy(wav.data(), "RIFF", 4);
  // The RIFF size leaves out its own tag and size field, 8 bytes in all.
  putIntLE32(std::span(wav).subspan(4), static_cast<uint32_t>(wav.size() - 8));
  std::memcpy(wav.data() + 8, kBasebandFixedBlock.data(), kBasebandFixedBlock.size());
  putIntLE32(std::span(wav).subspan(40), dataLength);
  uint8_t* p = wav.data() + kWaveHeaderSize;
  for (int16_t s : samples) {
    // Going through unsigned makes the byte split well defined for negative levels: -30000 is
    // 0x8AD0 and is stored as D0 8A.
    const auto u = static_cast<uint16_t>(s);
    *p++ = static_cast<uint8_t>(u & 0xFF);
    *p++ = static_cast<uint8_t>(u >> 8);
  }
  return wav;
}

int RezIdoWave::kQIT_PERIOD_FREQ(uint8_t symbol) {
  static constexpr std::array<int, 4> kFrequencies = {2400, 3000, 3400, 4000};
  // The mask keeps the index inside the table whatever the upper bits hold.
  return kFrequencies[symbol & 3];
}

// 0x1B, in pairs 00 01 10 11, gives 3, 2, 1, 0.
std::vector<uint8_t> RezIdoWave::synth_cmdToQit(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> q;
  q.reserve(bytes.size() * 4);
  for (uint8_t b : bytes) {
    for (int shift = 0; shift < 8; shift += 2) q.push_back(static_cast<uint8_t>((b >> shift) & 3));
  }
  return q;
}

// Must agree with what synthSqwPeriod appends, as the WAV length is computed from it. 3400 Hz at
// 24000 rounds from 7.06 to 7 frames, or 14 bytes in stereo. The frequency must not be zero.
std::size_t RezIdoWave::synthSqwPeriod_getByteLen(int frequency, int rate, bool stereo) {
  const auto n = static_cast<std::size_t>(std::lround(static_cast<double>(rate) / frequency));
  return n * (stereo ? 2 : 1);
}

void RezIdoWave::synthSqwPeriod(platform::Bytes& buffer, int frequency, int rate, bool stereo, bool polarity) {
  const auto n = static_cast<std::size_t>(std::lround(static_cast<double>(rate) / frequency));
  const std::size_t h = n / 2;
  auto frame = [&](uint8_t left, uint8_t right) {
    buffer.push_back(left);
    if (stereo) buffer.push_back(right);
  };
  // Left and right always carry opposite levels, both 127 away from silence. Mono output takes the
  // left value only.
  const std::array<uint8_t, 2> a = {0x01, 0xFF};
  const std::array<uint8_t, 2> b = {0xFF, 0x01};
  const auto& first = polarity ? a : b;
  const auto& second = polarity ? b : a;
  frame(kSilence8, kSilence8);
  // An odd period puts its extra frame in this half: 7 frames are silence, three of the first
  // level, silence, two of the second. The bounds are written as i + 1 because h - 1 would wrap
  // for h = 0.
  for (std::size_t i = 0; i + 1 < h + (n % 2); ++i) frame(first[0], first[1]);
  frame(kSilence8, kSilence8);
  for (std::size_t i = 0; i + 1 < h; ++i) frame(second[0], second[1]);
}

// Counts a single stereo period of each symbol; encodeUmCommand multiplies by the periods per
// symbol.
std::size_t RezIdoWave::synth_qitStringByteCount(std::span<const uint8_t> symbols, int rate) {
  std::size_t total = 0;
  for (uint8_t q : symbols) total += synthSqwPeriod_getByteLen(kQIT_PERIOD_FREQ(q), rate, true);
  return total;
}

platform::Bytes RezIdoWave::encodeUmCommand(std::span<const uint8_t> command, int trailerFactor) {
  const std::size_t carrier = synthSqwPeriod_getByteLen(kCarrierFrequency, kToneRate, true);
  const auto prefix = synth_cmdToQit(kUmPrefix);
  const auto symbols = synth_cmdToQit(command);
  // A negative factor counts as no trailer; unclamped, it would wrap in the conversion to
  // std::size_t below.
  const int trailerPeriods = kTrailerPeriodsPerFactor * std::max(0, trailerFactor);
  // This sum must mirror the loops below, because the header is filled in before the sound exists.
  // For the one-byte command 00 with factor 18 it is 24 x 1440 + 10 x (384 + 80) = 39200 bytes.
  const std::size_t dataLength =
      carrier * static_cast<std::size_t>(kLeadCarrierPeriods + trailerPeriods) +
      kPeriodsPerSymbol *
          (synth_qitStringByteCount(prefix, kToneRate) + synth_qitStringByteCount(symbols, kToneRate));
  platform::Bytes wav(kWaveHeaderSize);
  wav.reserve(kWaveHeaderSize + dataLength);
  put44BWaveHeader_8bPCM(wav, static_cast<uint32_t>(dataLength), kToneRate, 2);
  for (int i = 0; i < kLeadCarrierPeriods; ++i) synthSqwPeriod(wav, kCarrierFrequency, kToneRate, true, true);
  for (const auto* list : {&prefix, &symbols}) {
    for (uint8_t q : *list) {
      for (int i = 0; i < kPeriodsPerSymbol; ++i) synthSqwPeriod(wav, kQIT_PERIOD_FREQ(q), kToneRate, true, true);
    }
  }
  for (int i = 0; i < trailerPeriods; ++i) synthSqwPeriod(wav, kCarrierFrequency, kToneRate, true, true);
  return wav;
}

// Shifting makes the byte order independent of the host; the span must hold at least four bytes.
void RezIdoWave::putIntLE32(std::span<uint8_t> at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void RezIdoWave::putIntLE16(std::span<uint8_t> at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void RezIdoWave::put44BWaveHeader(std::span<uint8_t> buffer, uint32_t dataLength, uint32_t rate, uint16_t channels,
                                  uint16_t bytesPerSample) {
  // Fixed fields: "RIFF", "WAVE", "fmt ", 16, PCM, "data"; the rest is filled below.
  static constexpr std::array<uint8_t, kWaveHeaderSize> kTemplate = {
      'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // offsets 22...35
      'd', 'a', 't', 'a', 0, 0, 0, 0};
  // The template goes first, since it would overwrite the variable fields with zeros if copied
  // later.
  std::copy(kTemplate.begin(), kTemplate.end(), buffer.begin());
  // 36 is the 44-byte header less the 8 bytes that the RIFF size does not count.
  putIntLE32(buffer.subspan(4), dataLength + 36);
  putIntLE16(buffer.subspan(22), channels);
  putIntLE32(buffer.subspan(24), rate);
  putIntLE32(buffer.subspan(28), rate * bytesPerSample * channels);
  putIntLE16(buffer.subspan(32), static_cast<uint16_t>(bytesPerSample * channels));
  putIntLE16(buffer.subspan(34), static_cast<uint16_t>(bytesPerSample * 8));
  putIntLE32(buffer.subspan(40), dataLength);
}

void RezIdoWave::put44BWaveHeader_8bPCM(std::span<uint8_t> buffer, uint32_t dataLength, uint32_t rate,
                                        uint16_t channels) {
  put44BWaveHeader(buffer, dataLength, rate, channels, 1);
}

// Gives the player back after starting it, because RezIdo::lineTaken reads its duration to know
// when the line is free again. A null result is taken there as a sound of no length.
std::shared_ptr<platform::audio::AudioPlayer> RezIdoWave::playCommand_internal(std::string_view hex, int baud) {
  auto player = platform::audio::AudioPlayer::create(cmdToWavData(hex, baud));
  if (!player) return nullptr;
  player->setNumberOfLoops(0);
  player->setVolume(kCommandPlayerVolume);
  player->play();
  return player;
}

std::shared_ptr<platform::audio::AudioPlayer> RezIdoWave::playCommand_internalUM(std::span<const uint8_t> command,
                                                                                int trailerFactor) {
  auto player = platform::audio::AudioPlayer::create(encodeUmCommand(command, trailerFactor));
  if (!player) return nullptr;
  player->setVolume(1.0f);
  player->play();
  return player;
}

}  // namespace morvask::rezido
