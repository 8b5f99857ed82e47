#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_DecoderController.h"
#include "drivers/halvek/sdk/channel/audio/CH3_AE_ManchesterRealTimeDecoder.h"
#include "drivers/halvek/sdk/channel/audio/CH3_AE_ManchesterState.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "tools/halvek/audio/HalvekAudioReplyModulator.h"

using drennik::CH3_AE_DecoderController;
using drennik::CH3_AE_ManchesterRealTimeDecoder;
using drennik::CH3_AE_ManchesterState;
using drennik::CH3_AE_ManchesterStateEndDetectingMethod;
using drennik::CH3_AE_ManchesterStateEnum;
using halvek_sim::HalvekAudioReplyModulator;
using halvek_sim::ReplyModulatorOptions;

namespace {

std::vector<int16_t> line(const platform::Bytes& frame, double rate, bool invert = false, int preambleBits = 40) {
  ReplyModulatorOptions o;
  o.dataRate = rate;
  o.invert = invert;
  o.preambleBits = preambleBits;
  return HalvekAudioReplyModulator::modulate(frame, o);
}

// White Gaussian noise at `snrDb` below the square line's power (amplitude squared), from a fixed seed.
void addNoise(std::vector<int16_t>& samples, double amplitude, double snrDb, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, amplitude / std::pow(10.0, snrDb / 20.0));
  for (auto& s : samples) s = static_cast<int16_t>(std::clamp(s + noise(rng), -32768.0, 32767.0));
}

struct Receiver {
  explicit Receiver(double rate, bool bySilence = false) {
    decoder.SetDataRate(rate);
    if (bySilence) decoder.setDecodeMethod_EndDetectBySlience();
  }
  std::vector<platform::Bytes> feed(const std::vector<int16_t>& samples) {
    // Blocks of 512 as the render thread would hand them.
    for (size_t i = 0; i < samples.size(); i += 512) {
      decoder.decodeSignal(std::span<const int16_t>(samples).subspan(i, std::min<size_t>(512, samples.size() - i)));
    }
    std::vector<platform::Bytes> packets;
    for (auto p = decoder.getSignalResult(); !p.empty(); p = decoder.getSignalResult()) packets.push_back(p);
    return packets;
  }
  CH3_AE_DecoderController decoder;
};

// An 8th-order Butterworth low-pass designed from its analogue prototype by the bilinear transform with
// pre-warping: returns {g, a1..a8} for y = g·Σ C(8,k)x[n-k] − Σ a_k y[n-k].
std::vector<double> designButterworth8(double cutoff, double fs) {
  using C = std::complex<double>;
  const int order = 8;
  const double warped = 2 * fs * std::tan(M_PI * cutoff / fs);
  std::vector<C> poly = {C(1, 0)};  // coefficients of Π(1 − p_k z^-1), highest power of z^-1 last
  for (int k = 0; k < order; ++k) {
    const double theta = M_PI * (2.0 * k + order + 1) / (2.0 * order);
    const C s = warped * C(std::cos(theta), std::sin(theta));
    const C z = (2 * fs + s) / (2 * fs - s);
    std::vector<C> next(poly.size() + 1, C(0, 0));
    for (size_t i = 0; i < poly.size(); ++i) {
      next[i] += poly[i];
      next[i + 1] -= poly[i] * z;
    }
    poly = next;
  }
  double sumA = 0;
  for (const auto& c : poly) sumA += c.real();
  std::vector<double> out = {sumA / 256.0};  // unity gain at DC: (1 + 1)^8 = 256
  for (size_t i = 1; i < poly.size(); ++i) out.push_back(poly[i].real());
  return out;
}

}  // namespace

TEST(ReceiveFilter, CoefficientsMatchAnIndependentButterworthDesign) {
  for (const auto& [rate, cutoff] : {std::pair{2000u, 8000.0}, std::pair{5999u, 8000.0}, std::pair{6000u, 12000.0},
                                     std::pair{7350u, 12000.0}}) {
    const auto& c = CH3_AE_ManchesterRealTimeDecoder::filterForDataRate(rate);
    EXPECT_EQ(c.cutoffHz, cutoff);
    const auto design = designButterworth8(cutoff, 44100);
    EXPECT_NEAR(c.g, design[0], 1e-12 + 1e-9 * std::abs(design[0])) << cutoff;
    for (size_t k = 0; k < 8; ++k) {
      EXPECT_NEAR(c.a[k], design[k + 1], 1e-9 * std::max(1.0, std::abs(design[k + 1]))) << cutoff << " a" << k + 1;
    }
  }
}

TEST(ManchesterReceive, ReplyFramesDecodeExactlyAtEveryInputRate) {
  // Input rates of the project table (2000, 4000, 7350) and the second decoder's default of 4000.
  const std::vector<platform::Bytes> frames = {
      {0x55, 0x01, 0x03, 0x00, 0x10, 0x20, 0xAB, 0xCD, 0xEF},  // 6-byte header, length 3 at bytes 2..3
      {0x15, 0x02, 0x00, 0x90, 0x00, 0x5A},                    // 4-byte header, length 2 at bytes 1..2
      {0xF1, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x77},              // 3-byte header, length at byte 1
      {0xF2, 0x01, 0x01, 0x02, 0x03},                          // 4-byte header, length at byte 1
  };
  for (double rate : {2000.0, 4000.0, 7350.0}) {
    for (const auto& frame : frames) {
      Receiver byLength(rate);
      EXPECT_EQ(byLength.feed(line(frame, rate)), std::vector<platform::Bytes>{frame}) << rate;
      Receiver bySilence(rate, true);
      EXPECT_EQ(bySilence.feed(line(frame, rate)), std::vector<platform::Bytes>{frame}) << rate << " by silence";
    }
  }
}

TEST(ManchesterReceive, LengthRulesOfTheHeader) {
  const double rate = 4000;
  // Bytes after the announced length are not part of the packet.
  Receiver a(rate);
  EXPECT_EQ(a.feed(line({0x55, 0x00, 0x03, 0x00, 1, 2, 3, 4, 5, 0x66, 0x77}, rate)),
            (std::vector<platform::Bytes>{{0x55, 0x00, 0x03, 0x00, 1, 2, 3, 4, 5}}));
  // 0xF1 completes after max(5, byte 1 + 3) bytes; the packet is byte 1 + 3 long.
  Receiver b(rate);
  EXPECT_EQ(b.feed(line({0xF1, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}, rate)),
            (std::vector<platform::Bytes>{{0xF1, 0x00, 0xAA}}));
  // A first byte that opens no reader frame drops the frame.
  Receiver c(rate);
  EXPECT_TRUE(c.feed(line({0x10, 0x00, 0x00, 0x02, 0x01, 0x02, 0x53}, rate)).empty());
  // A frame cut short by silence is dropped when ending by length...
  Receiver d(rate);
  EXPECT_TRUE(d.feed(line({0x55, 0x00, 0x09, 0x00, 1, 2}, rate)).empty());
  // ...and delivered as its whole bytes when ending by silence.
  Receiver e(rate, true);
  EXPECT_EQ(e.feed(line({0x55, 0x00, 0x09, 0x00, 1, 2}, rate)),
            (std::vector<platform::Bytes>{{0x55, 0x00, 0x09, 0x00, 1, 2}}));
  // A signal that ends before its first whole byte still ends a packet, an empty one.
  Receiver f(rate, true);
  ReplyModulatorOptions o;
  o.dataRate = rate;
  o.tailBits = 0;
  const auto shortLine = HalvekAudioReplyModulator::modulate({}, o);
  f.decoder.decodeSignal(shortLine);
  EXPECT_EQ(f.decoder.resultTempStorage_NumOfUnusedData(), 1);
  EXPECT_TRUE(f.decoder.getSignalResult().empty());
  EXPECT_EQ(f.decoder.resultTempStorage_NumOfUnusedData(), 0);
}

TEST(ManchesterCollector, LengthFieldIsHeldAt2000AndOverlongFramesKeepTheirLastByte) {
  CH3_AE_ManchesterState state;
  state.ChangeState(CH3_AE_ManchesterStateEnum::Preamble);
  state.ChangeState(CH3_AE_ManchesterStateEnum::Data);
  auto sendByte = [&](uint8_t byte) {
    for (int b = 7; b >= 0; --b) state.ReceiveBit((byte >> b) & 1);
  };
  for (uint8_t byte : {0x55, 0x00, 0xFF, 0xFF}) sendByte(byte);  // length field 65535
  for (int i = 0; i < 2001; ++i) sendByte(static_cast<uint8_t>(i));
  EXPECT_FALSE(state.isPacketReady());
  sendByte(0xEE);  // byte 2006 = 2000 + 6
  ASSERT_TRUE(state.isPacketReady());
  EXPECT_EQ(state.packetLength(), 2006);
  std::vector<uint8_t> out(2000);
  EXPECT_EQ(state.GetPacket(out.data(), 2000), 2000);  // the controller's capacity
  EXPECT_FALSE(state.isPacketReady());

  // By silence a frame past the buffer keeps overwriting its last byte.
  CH3_AE_ManchesterState silent;
  silent.SetEndDetectingMethod(CH3_AE_ManchesterStateEndDetectingMethod::BySilence);
  silent.ChangeState(CH3_AE_ManchesterStateEnum::Preamble);
  silent.ChangeState(CH3_AE_ManchesterStateEnum::Data);
  for (int i = 0; i < 3000; ++i) {
    for (int b = 7; b >= 0; --b) silent.ReceiveBit((i >> b) & 1);
  }
  EXPECT_EQ(silent.byteIndex(), CH3_AE_ManchesterState::kBufferSize - 1);
  silent.ChangeState(CH3_AE_ManchesterStateEnum::Idle);
  ASSERT_TRUE(silent.isPacketReady());
  std::vector<uint8_t> big(4096);
  EXPECT_EQ(silent.GetPacket(big.data(), 4096), 2047);
  EXPECT_EQ(big[2046], static_cast<uint8_t>(2046));  // the byte being overwritten is never complete
}

TEST(ManchesterReceive, ConstantOrSilentLineGivesNothing) {
  for (int16_t level : {int16_t{0}, int16_t{12000}, int16_t{-12000}}) {
    CH3_AE_ManchesterRealTimeDecoder d;
    bool ready = false;
    for (int i = 0; i < 20000; ++i) ready = ready || d.InputSample(level);
    EXPECT_FALSE(ready);
    EXPECT_EQ(d.GetState(), CH3_AE_ManchesterStateEnum::Idle);
  }
}

TEST(ManchesterReceive, BySilenceThePacketArrivesSixBitTimesAfterTheLastEdge) {
  const double rate = 2000;
  const platform::Bytes frame = {0x12, 0x34, 0x56};
  ReplyModulatorOptions o;
  o.dataRate = rate;
  o.tailBits = 3;
  o.trailSilenceSamples = 2000;
  auto samples = HalvekAudioReplyModulator::modulate(frame, o);
  size_t lastLoud = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != 0) lastLoud = i;
  }
  CH3_AE_ManchesterRealTimeDecoder d;
  d.SetDataRate(2000);
  d.SetEndDetectingMethod(0);
  size_t readyAt = 0;
  for (size_t i = 0; i < samples.size() && readyAt == 0; ++i) {
    if (d.InputSample(samples[i])) readyAt = i;
  }
  ASSERT_GT(readyAt, 0U);
  const double T = 44100 / rate;
  // The last counted edge is the middle of the last bit, seen ten samples and the filter's delay late.
  const auto delay = static_cast<double>(readyAt - lastLoud);
  EXPECT_GE(delay, 6 * T - T / 2);
  EXPECT_LE(delay, 6 * T + T / 2 + 10);
  std::vector<uint8_t> out(10);
  ASSERT_EQ(d.GetPacket(out.data(), 10), 3);
  EXPECT_EQ(platform::Bytes(out.begin(), out.begin() + 3), frame);
}

TEST(ManchesterReceive, InvertedPolarityAndNoiseAt20dB) {
  const platform::Bytes frame = {0x55, 0x10, 0x08, 0x00, 0xA0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xC3};
  for (double rate : {2000.0, 4000.0, 7350.0}) {
    for (bool invert : {false, true}) {
      auto samples = line(frame, rate, invert);
      Receiver clean(rate);
      EXPECT_EQ(clean.feed(samples), std::vector<platform::Bytes>{frame}) << rate << " invert " << invert;
      for (unsigned seed : {1u, 2u, 3u}) {
        auto noisy = samples;
        addNoise(noisy, 12000, 20.0, seed);
        Receiver r(rate);
        EXPECT_EQ(r.feed(noisy), std::vector<platform::Bytes>{frame}) << rate << " seed " << seed;
      }
    }
  }
}

TEST(ManchesterReceive, FourthPacketBeforeAnyFetchOverwritesTheFirst) {
  platform::NotificationCenter::defaultCenter().resetForTesting();
  std::vector<std::string> posted;
  for (const char* name : {drennik::kNotif_SignalStart_AE, drennik::kNotif_SignalEnd_AE}) {
    platform::NotificationCenter::defaultCenter().addObserver(
        name, [&posted](const platform::Notification& n) { posted.push_back(n.name); });
  }
  const double rate = 4000;
  CH3_AE_DecoderController c;
  c.SetDataRate(rate);
  std::vector<platform::Bytes> frames;
  for (uint8_t i = 1; i <= 4; ++i) {
    frames.push_back({0xF1, 0x02, i, static_cast<uint8_t>(i * 3), 0x00});
    c.decodeSignal(line(frames.back(), rate));
  }
  EXPECT_EQ(c.resultTempStorage_NumOfUnusedData(), 4);
  EXPECT_EQ(c.resultTempStorage_CurrBufferNumber(), 1);

  platform::ConsoleCapture capture;
  EXPECT_EQ(c.dispatchPendingEvents(), 9);  // four starts, four ends, one overrun line
  EXPECT_TRUE(capture.contains("ERROR - AE index out of range 1"));
  const std::vector<std::string> expected = {
      "kNotif_SignalStart_AE", "kNotif_SignalEnd_AE", "kNotif_SignalStart_AE", "kNotif_SignalEnd_AE",
      "kNotif_SignalStart_AE", "kNotif_SignalEnd_AE", "kNotif_SignalStart_AE", "kNotif_SignalEnd_AE"};
  EXPECT_EQ(posted, expected);

  capture.clear();
  EXPECT_TRUE(c.getSignalResult().empty());
  EXPECT_TRUE(capture.contains("ERROR - AE index out of range 6"));
  EXPECT_TRUE(capture.contains("ERROR - AE index out of range 7"));
  for (size_t i = 1; i < 4; ++i) {
    const platform::Bytes expectedPacket(frames[i].begin(), frames[i].begin() + 5);
    EXPECT_EQ(c.getSignalResult(), expectedPacket) << i;
  }
  EXPECT_TRUE(c.getSignalResult().empty());
  EXPECT_EQ(c.resultTempStorage_NumOfUnusedData(), 0);
  platform::NotificationCenter::defaultCenter().resetForTesting();
}

TEST(ManchesterReceive, RatesOfZeroOrLessLeaveTheReceiverAsItWas) {
  CH3_AE_DecoderController c;
  c.SetDataRate(7350);
  c.decodeSignal(std::vector<int16_t>(4, 0));
  EXPECT_EQ(c.realtimeDecoder().dataRate(), 7350U);
  for (double rate : {0.0, -1.0, 0.5, 1e12, std::nan("")}) {
    c.SetDataRate(rate);
    c.decodeSignal(std::vector<int16_t>(4, 0));
    EXPECT_EQ(c.realtimeDecoder().dataRate(), 7350U) << rate;
  }
  c.SetDataRate(-1);
  EXPECT_EQ(c.inputDataRate(), -1.0);
  EXPECT_STREQ(CH3_AE_DecoderController::getAudioDecoderVersion(), "133");
}

TEST(ManchesterReceive, BatchModeAcceptsShortPreamblesWhileItsCountLasts) {
  const double rate = 4000;
  const platform::Bytes frame = {0xF1, 0x01, 0x42, 0x00, 0x00};
  const auto full = line(frame, rate);
  const auto shortPreamble = line(frame, rate, false, 6);

  Receiver normal(rate);
  EXPECT_TRUE(normal.feed(shortPreamble).empty());

  Receiver batch(rate);
  batch.decoder.setBatchMode(3);
  // Armed: the first packet still needs its preamble and uses one of the count; then two short ones are taken, a
  // third is not, and the next full preamble ends batch mode.
  EXPECT_EQ(batch.feed(shortPreamble).size(), 0U);
  EXPECT_EQ(batch.feed(full).size(), 1U);
  EXPECT_EQ(batch.decoder.realtimeDecoder().batchFlag(), 2);
  EXPECT_EQ(batch.feed(shortPreamble).size(), 1U);
  EXPECT_EQ(batch.feed(shortPreamble).size(), 1U);
  EXPECT_EQ(batch.feed(shortPreamble).size(), 0U);
  EXPECT_EQ(batch.feed(full).size(), 1U);
  EXPECT_EQ(batch.decoder.realtimeDecoder().batchFlag(), 0);
}
