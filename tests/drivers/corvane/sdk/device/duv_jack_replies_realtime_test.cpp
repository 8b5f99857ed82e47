// A ReVOdank2 reader on the headphone jack, on the real back end: the reader's answers come back through the
// modem on the audio reader's threads while a command waits on its caller's thread. An answer is the reply that
// carries the command's own code; a late reply to an earlier command is the reader's own data, not the answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/Hex.h"
#include "platform/app/Device.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Sleep.h"
#include "platform/core/Thread.h"
#include "tools/corvane/audio/SimRezIdoReader.h"

namespace {

using morvask::DUV_Device;
using platform::Bytes;
using namespace std::chrono_literals;

constexpr uint8_t kCmdCancel = 0x05;
constexpr uint8_t kSubCancel = 0x01;
constexpr uint8_t kCmdEmv = 0x60;
constexpr uint8_t kSubCardStatus = 0x14;
constexpr int32_t kVu3300OnJack = 8;
// Written out by hand (see duv_reader_answers_test.cpp for how the CRCs were computed).
const char* kStatus18 = "5265564F64616E6B3200" "180C" "0000" "FA2F";
const char* kCardSeated = "5265564F64616E6B3200" "6000" "0001" "03" "329E";
const char* kAuthenticateNext = "5265564F64616E6B3200" "6000" "0007" "00DFEE25020010" "77EE";
const char* kFirmwareV1 = "5265564F64616E6B3200" "2900" "0002" "5631" "248B";
const char* kEmvOk = "5265564F64616E6B3200" "6000" "0000" "48F8";
const char* kCardInserted = "020200" "4E01" "4F4F" "03";

Bytes hex(const char* text) { return platform::fromHex(text).value(); }
constexpr auto kLimit = 30s;

// A reader's ReVOdank2 reply: the device's frame layout, the CRC carried high byte first.
Bytes revoReply(uint8_t command, uint8_t status, const Bytes& data = {}) {
  Bytes f = morvask::duv::revoFrame(command, status, data);
  std::swap(f[f.size() - 2], f[f.size() - 1]);
  return f;
}

// What a command sent from a thread of its own returned.
struct Exchange {
  uint32_t result = 0xFFFF;
  Bytes response;
};

class Connection final : public morvask::DUV_Device_Delegate {
 public:
  void deviceConnected() override { connected = true; }
  std::atomic<bool> connected{false};
};

class JackReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::app::Device::current().resetForTesting();
    morvask::RezIdo::resetForTesting();
    DUV_Device::resetForTesting();
    jack_ = std::make_unique<platform::sim::HeadphoneJack>();
    platform::audio::AudioSession::sharedInstance().setSystemVolume(1.0f);
    reader_ = std::make_unique<corvane_sim::SimRezIdoReader>(*jack_);
    DUV_Device::setDeviceType(kVu3300OnJack);
    device().setDelegate(connection_);
    device().setDataReceivedHookForTesting([this](const Bytes& b) {
      platform::MutexLock lock(mutex_);
      unsolicited_.push_back(b);
    });
    jack_->plug();
    pumpUntil([] { return morvask::RezIdo::sharedController().state_isReaderAttached(); });
    ASSERT_EQ(device().connectToAudioReader(), 0u);
    pumpUntil([this] { return connection_->connected.load(); });
  }
  void TearDown() override {
    DUV_Device::resetForTesting();
    morvask::RezIdo::resetForTesting();
    (void)platform::drainMainQueue();
    reader_.reset();
    jack_.reset();
    platform::app::Device::current().resetForTesting();
  }

  static DUV_Device& device() { return DUV_Device::sharedController(); }
  // Runs until `done` holds, draining the main queue as the host would.
  void pumpUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    while (!done() && std::chrono::steady_clock::now() < limit) {
      (void)platform::drainMainQueue();
      platform::sleepFor(1ms);
    }
    ASSERT_TRUE(done());
  }
  // Waits until `done` holds without draining the main queue.
  static void waitUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    while (!done() && std::chrono::steady_clock::now() < limit) platform::sleepFor(1ms);
    ASSERT_TRUE(done());
  }
  // Sends (command, sub-command) from a thread of its own and, once the reader has heard it, plays `frames` as the
  // reader's side (the reader itself stays silent); returns when the command has.
  Exchange send(uint8_t command, uint8_t subCommand, const std::optional<Bytes>& data, const std::vector<Bytes>& frames) {
    return call([=](Bytes* response) { return device().sendIDGCommand(command, subCommand, data, response); },
                frames);
  }
  // Runs `command` from a thread of its own and, once the reader has heard it, plays `frames` as the reader's side
  // (the reader itself stays silent); returns when the command has.
  Exchange call(const std::function<uint32_t(Bytes*)>& command, const std::vector<Bytes>& frames) {
    reader_->setSilent(true);
    const size_t heardBefore = reader_->commandsHeard().size();
    auto out = std::make_shared<Exchange>();
    std::atomic<bool> done{false};
    platform::Thread caller("caller", [&, out] {
      out->result = command(&out->response);
      done = true;
    });
    caller.start();
    pumpUntil([&] { return reader_->commandsHeard().size() > heardBefore; });
    for (const Bytes& f : frames) EXPECT_TRUE(reader_->sendFrame(f));
    pumpUntil([&] { return done.load(); });
    caller.join();
    return *out;
  }
  size_t heard(const std::string& cmdSub) const {
    size_t n = 0;
    for (const auto& h : reader_->commandsHeard()) n += h.rfind("5265564F64616E6B3200" + cmdSub, 0) == 0;
    return n;
  }
  std::vector<Bytes> unsolicited() const {
    platform::MutexLock lock(mutex_);
    return unsolicited_;
  }

  std::unique_ptr<platform::sim::HeadphoneJack> jack_;
  std::unique_ptr<corvane_sim::SimRezIdoReader> reader_;
  std::shared_ptr<Connection> connection_ = std::make_shared<Connection>();
  mutable platform::Mutex mutex_;
  std::vector<Bytes> unsolicited_;
};

// The cancel's reply comes only after its wait has ended, while the card-status query waits: the query takes its
// own reply (card seated, 03), and the cancel's reply, a late answer, reaches nobody.
TEST_F(JackReplies, ALateReplyToTheLastCommandDoesNotAnswerTheNext) {
  const Bytes lateCancelReply = revoReply(kCmdCancel, 0x00);
  const Bytes cardStatusReply = revoReply(kCmdEmv, 0x00, {0x03});
  ASSERT_TRUE(device().setCmdTimeOutDuration(0.5f));
  (void)send(kCmdCancel, kSubCancel, std::nullopt, {});
  ASSERT_TRUE(device().setCmdTimeOutDuration(3.0f));
  const Exchange query = send(kCmdEmv, kSubCardStatus, Bytes{0x00}, {lateCancelReply, cardStatusReply});
  EXPECT_EQ(query.result, 0u);
  EXPECT_EQ(query.response, Bytes{0x03});
  // The late reply's send is still owed: it finds its owner, which has ended, and reaches nobody. The reader's own
  // frame after it is dispatched.
  const Bytes notice = revoReply(kCmdEmv, 0x00, {0x01});
  ASSERT_TRUE(reader_->sendFrame(notice));
  pumpUntil([&] { return !unsolicited().empty(); });
  EXPECT_EQ(unsolicited(), std::vector<Bytes>{notice});
}

// The reader sent the transaction's result before it heard the cancel: the cancel takes its own reply, and the
// result of the transaction it ended reaches nobody (the next read must not take it for its own).
TEST_F(JackReplies, AResultThatCrossesTheCancelIsNotPassedOn) {
  // Result 0010 (DFEE25) of the transaction under way, the reader's "authenticate next".
  const Bytes crossingResult = revoReply(kCmdEmv, 0x00, {0x00, 0xDF, 0xEE, 0x25, 0x02, 0x00, 0x10});
  const Bytes cancelReply = revoReply(kCmdCancel, 0x00);
  const Exchange cancel = send(kCmdCancel, kSubCancel, std::nullopt, {crossingResult, cancelReply});
  EXPECT_EQ(cancel.result, 0u);
  // A frame the reader sends after the cancel's reply is its own data again.
  const Bytes notice = revoReply(kCmdEmv, 0x00, {0x01});
  ASSERT_TRUE(reader_->sendFrame(notice));
  pumpUntil([&] { return !unsolicited().empty(); });
  EXPECT_EQ(unsolicited(), std::vector<Bytes>{notice});
}

// What the reader sent was taken in and queued for the main thread, which cancels (as a new read does) before it
// gets to it: the transaction's result belongs to the transaction the cancel ended and is never dispatched; a card
// notice tells of the card in the slot and is; what the reader sends after the cancel is dispatched again.
TEST_F(JackReplies, WhatWasQueuedBeforeTheCancelIsDispatchedAfterIt) {
  const Bytes result = revoReply(kCmdEmv, 0x00, {0x00, 0xDF, 0xEE, 0x25, 0x02, 0x00, 0x10});
  const Bytes notice = hex(kCardInserted);
  const struct {
    const char* name;
    std::vector<Bytes> queued;
    std::vector<Bytes> dispatched;
  } cases[] = {{"a result", {result}, {}}, {"a card notice and a result", {notice, result}, {notice}}};
  reader_->setSilent(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::drainMainQueue();
    {
      platform::MutexLock lock(mutex_);
      unsolicited_.clear();
    }
    // The main thread is busy elsewhere: nothing drains it until the cancel has been answered.
    const size_t queued = platform::RunLoop::main().pendingCount();
    for (size_t i = 0; i < c.queued.size(); ++i) {
      // The phone may be between two recordings right after connecting: the frame goes out (once) as soon as it
      // listens again. Each frame taken in queues its report to the data monitor and its dispatch.
      bool sent = false;
      waitUntil([&] { return sent || (sent = reader_->sendFrame(c.queued[i])); });
      waitUntil([&] { return platform::RunLoop::main().pendingCount() >= queued + 2 * (i + 1); });
    }
    const size_t heardBefore = reader_->commandsHeard().size();
    std::atomic<bool> done{false};
    uint32_t rc = 0xFFFF;
    platform::Thread caller("caller", [&] {
      rc = device().sendIDGCommand(kCmdCancel, kSubCancel, std::nullopt, nullptr);
      done = true;
    });
    caller.start();
    waitUntil([&] { return reader_->commandsHeard().size() > heardBefore; });
    ASSERT_TRUE(reader_->sendFrame(revoReply(kCmdCancel, 0x00)));
    waitUntil([&] { return done.load(); });
    caller.join();
    EXPECT_EQ(rc, 0u);
    (void)platform::drainMainQueue();
    EXPECT_EQ(unsolicited(), c.dispatched);
  }
  const Bytes after = revoReply(kCmdEmv, 0x00, {0x01});
  ASSERT_TRUE(reader_->sendFrame(after));
  pumpUntil([&] { return !unsolicited().empty() && unsolicited().back() == after; });
}

// The EMV start answered by the reader's code-18 status frame: under way, event 37.
TEST_F(JackReplies, TheStartTakesTheStatusFrameAsItsAnswer) {
  const auto start = [](Bytes*) { return device().startTransaction(1.00, 0, 0, 30, std::nullopt, false, true); };
  const Exchange started = call(start, {hex(kStatus18)});
  EXPECT_EQ(started.result, 0u);
  EXPECT_EQ(device().eventType(), 37);
}

// A card notice while the firmware query waits, and a transaction result while the card-status query waits: each
// query takes its own reply, and the reader's own frame reaches the dispatcher.
TEST_F(JackReplies, TheReadersOwnFramesAroundAQuery) {
  const Exchange firmware = send(0x29, 0x00, std::nullopt, {hex(kCardInserted), hex(kFirmwareV1)});
  EXPECT_EQ(firmware.result, 0u);
  EXPECT_EQ(firmware.response, (Bytes{'V', '1'}));
  pumpUntil([&] { return !unsolicited().empty(); });
  EXPECT_EQ(unsolicited(), std::vector<Bytes>{hex(kCardInserted)});
  morvask::ICCReaderStatus* status = nullptr;
  const Exchange query =
      call([&](Bytes*) { return device().getICCReaderStatus(&status); }, {hex(kAuthenticateNext), hex(kCardSeated)});
  EXPECT_EQ(query.result, 0u);
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->cardSeated);
  pumpUntil([&] { return unsolicited().size() == 2; });
  ASSERT_FALSE(unsolicited().empty());
  EXPECT_EQ(unsolicited().back(), hex(kAuthenticateNext));
}

// The menu answer from an application thread: nothing answers it, the line is free again at once, and the
// automatic authentication that the reader's next result calls for reaches the reader.
TEST_F(JackReplies, TheMenuAnswerDoesNotHoldTheLine) {
  const Exchange start =
      call([](Bytes*) { return device().startTransaction(1.00, 0, 0, 30, std::nullopt, false, true); }, {hex(kEmvOk)});
  ASSERT_EQ(start.result, 0u);
  std::atomic<bool> answered{false};
  platform::Thread app("app", [&] {
    EXPECT_EQ(device().callbackResponseLCD(2, 5), 0u);
    answered = true;
  });
  app.start();
  pumpUntil([&] { return heard("6101") == 1; });
  ASSERT_TRUE(reader_->sendFrame(hex(kAuthenticateNext)));
  pumpUntil([&] { return heard("6011") == 1; });
  pumpUntil([&] { return answered.load(); });
  app.join();
}

// A command sent from an item of the main queue reaches the reader whole.
TEST_F(JackReplies, ACommandFromTheMainQueueReachesTheReaderWhole) {
  reader_->setSilent(true);
  const size_t before = reader_->commandsHeard().size();
  std::atomic<bool> done{false};
  ASSERT_TRUE(device().setCmdTimeOutDuration(0.5f));
  platform::mainQueue().async([&] {
    (void)device().sendIDGCommand(0x29, 0x00, std::nullopt, nullptr);
    done = true;
  });
  pumpUntil([&] { return done.load(); });
  const auto all = reader_->commandsHeard();
  ASSERT_GT(all.size(), before);
  EXPECT_EQ(all.back(), platform::toHex(device().grsiP2Command(0x29, 0x00, std::nullopt)));
}

}  // namespace
