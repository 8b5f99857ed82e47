// Two HALVEK commands asked together through the SDK's public facade, as an application's own threads ask them, on
// the real back end (real threads, the steady clock) and on every HALVEK link: both in one turn of the main queue,
// back to back from one application thread, and at once from two threads. The controller takes one command at a
// time: a command asked while another is under way (even one whose first send has not gone out yet) is refused.
// Each command ends once: a command the reader was asked ends with the reader's answer to it, never with another
// command's; a command that never went out ends with a clear error. The reader answers every send with bytes that
// name the command and the round, so a result tells which command it was made for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "platform/Hex.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovOwedCommands.h"
#include "tests/examples/HeardList.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using R = halvek_sim::ZazEvezovReaderResponder;
using drennik::HVDelegateMethod;

// Wire identifiers of the requests asked here (ISO 7816-4 APDUs travel inside the APDU request).
using zaz_test::kApduRequest;
using zaz_test::kKsnRequest;
// The R-APDU's and the EMV KSN's tags in the answers.
constexpr const char* kRApduTag = "DF15";
constexpr const char* kEmvKsnTag = "DF06";
// The init command, which a reader of no known product is sent before the command asked: on the line, its own
// command byte leads the frame.
constexpr uint8_t kInitCommand = 0x50;
bool isInit(const Bytes& frame) { return !frame.empty() && frame.front() == kInitCommand; }

// ISO 7816-4 commands: SELECT of the payment directory, READ RECORD 2.
const std::string kSelectPse = "00A404000E315041592E5359532E444446303100";
const std::string kReadRecord2 = "00B2020C00";

// The commands a round asks, each with the byte the reader's answers to it carry.
enum class Command : uint8_t { select = 0xA1, readRecord = 0xB2, ksn = 0xC3 };

std::string nameOf(Command c) {
  switch (c) {
    case Command::select: return "SELECT";
    case Command::readRecord: return "READ RECORD";
    case Command::ksn: return "getKsn";
  }
  return "?";
}

// The reader's side: it knows which command each send is from what it was asked, and answers every send at once
// with the command's byte and the round's. Requests it does not take (start-up, init, device information) the
// payment reader answers. It answers in the order it heard the sends, as a reader does.
class MarkingReader {
 public:
  explicit MarkingReader(halvek_sim::SimHalvekPaymentReader& payment) : payment_(payment) {
    payment_.reader().setScript([this, alive = std::weak_ptr<bool>(alive_)](
                                    const halvek_sim::ReaderCommand& command) -> std::optional<Bytes> {
      if (alive.expired()) return std::nullopt;
      const auto request = R::parseFrame(command.frame);
      std::vector<std::pair<Bytes, platform::Duration>> out;
      if (request && request->isChannelAck && request->channelStatus != 0) {
        // The host heard the last frame garbled (the jack's line): the reader sends it again.
        std::lock_guard g(m_);
        if (const auto it = lastSent_.find(command.link); it != lastSent_.end()) out.emplace_back(it->second, 20ms);
      } else if (request && !request->isChannelAck &&
                 (request->commandId == kApduRequest || request->commandId == kKsnRequest)) {
        out.emplace_back(answerTo(*request), 20ms);
      } else {
        for (const auto& o : payment_.respondToFrame(command.frame)) out.emplace_back(o.frame, o.after);
        if (isInit(command.frame) && holdingInit_.load()) {
          std::lock_guard g(m_);
          ++initsHeard_;
          for (auto& o : out) heldInitAnswers_.push_back({command.link, std::move(o.first)});
          return std::nullopt;
        }
      }
      platform::Duration delay = 0ms;
      for (auto& [frame, after] : out) {
        delay += after;
        platform::RunLoop::main().postAfter(delay, [this, alive, link = command.link, frame = frame] {
          if (alive.expired()) return;
          {
            std::lock_guard g(m_);
            lastSent_[link] = frame;
          }
          payment_.reader().sendReply(link, frame);
        });
      }
      return std::nullopt;
    });
  }
  ~MarkingReader() {
    payment_.reader().setScript(nullptr);
    alive_.reset();
  }
  MarkingReader(const MarkingReader&) = delete;
  MarkingReader& operator=(const MarkingReader&) = delete;

  std::atomic<uint8_t> round{0};

  // From here on the reader keeps its answers to init until `answerInit`.
  void holdInit() { holdingInit_ = true; }
  std::size_t initsHeard() const {
    std::lock_guard g(m_);
    return initsHeard_;
  }
  // The reader answers the inits it heard and every later one at once.
  void answerInit() {
    holdingInit_ = false;
    std::vector<std::pair<halvek_sim::ReaderLink, Bytes>> held;
    {
      std::lock_guard g(m_);
      held.swap(heldInitAnswers_);
    }
    for (auto& [link, frame] : held) {
      platform::RunLoop::main().post([this, alive = std::weak_ptr<bool>(alive_), link = link, frame = frame] {
        if (alive.expired()) return;
        payment_.reader().sendReply(link, frame);
      });
    }
  }

  // The commands the reader was asked in the round under way.
  std::set<Command> asked() const {
    std::lock_guard g(m_);
    return asked_;
  }
  void startRound(uint8_t r) {
    std::lock_guard g(m_);
    asked_.clear();
    round = r;
  }

 private:
  Bytes answerTo(const halvek_sim::ZazEvezovRequest& request) {
    Command command = Command::ksn;
    if (request.commandId == kApduRequest) {
      const auto readRecord = platform::fromHex(kReadRecord2).value_or(Bytes{});
      const bool isReadRecord = std::search(request.data.begin(), request.data.end(), readRecord.begin(),
                                            readRecord.end()) != request.data.end();
      command = isReadRecord ? Command::readRecord : Command::select;
    }
    const auto mark = static_cast<uint8_t>(command);
    const uint8_t r = round.load();
    {
      std::lock_guard g(m_);
      asked_.insert(command);
    }
    Bytes tlv = R::tlvHex("DE", "00");
    auto add = [&tlv](const Bytes& item) { tlv.insert(tlv.end(), item.begin(), item.end()); };
    if (command == Command::ksn) {
      add(R::tlv(kEmvKsnTag, Bytes{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, mark, r}));
    } else {
      add(R::tlv(kRApduTag, Bytes{mark, r, 0x90, 0x00}));
      add(R::tlvHex("DF43", "04"));
    }
    return R::c11Frame(0, 0, 0, R::payload(R::replyIdFor(request.commandId), tlv));
  }

  halvek_sim::SimHalvekPaymentReader& payment_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  mutable std::mutex m_;
  std::set<Command> asked_;
  std::map<halvek_sim::ReaderLink, Bytes> lastSent_;
  std::atomic<bool> holdingInit_{false};
  std::size_t initsHeard_ = 0;
  std::vector<std::pair<halvek_sim::ReaderLink, Bytes>> heldInitAnswers_;
};

// What the application heard: each result with the command and round its bytes name, each error.
struct Heard {
  bool isError = false;
  std::optional<Command> command;
  int round = -1;
  std::string text;
};

class Application final : public drennik::HVDeviceControllerDelegate, public payment_test::HeardList<Heard> {
 public:
  bool implements(HVDelegateMethod method) const override {
    return method == HVDelegateMethod::onReturnApduResult || method == HVDelegateMethod::onReturnKsn ||
           method == HVDelegateMethod::onError;
  }
  void onReturnApduResult(bool ok, const std::optional<platform::Dictionary>& data) override {
    std::optional<std::string> apdu;
    if (data) apdu = platform::stringFor(*data, "apdu");
    hear(marked(apdu.value_or(ok ? "?" : "failed"), 0));
  }
  void onReturnKsn(const platform::Dictionary& ksn) override {
    const std::string emv = platform::stringFor(ksn, "emvKsn").value_or("?");
    const auto bytes = platform::fromHex(emv);
    hear(marked(emv, bytes && bytes->size() >= 2 ? bytes->size() - 2 : 0));
  }
  void onError(drennik::HVDeviceErrorType type, const std::string& message) override {
    hear({true, std::nullopt, -1, std::to_string(static_cast<int>(type)) + " " + message});
  }


 private:
  // A result's command byte and round byte, at `at` and the byte after it.
  static Heard marked(const std::string& hex, std::size_t at) {
    Heard h{false, std::nullopt, -1, hex};
    const auto bytes = platform::fromHex(hex);
    if (bytes && at + 1 < bytes->size()) {
      const uint8_t mark = (*bytes)[at];
      if (mark == static_cast<uint8_t>(Command::select) || mark == static_cast<uint8_t>(Command::readRecord) ||
          mark == static_cast<uint8_t>(Command::ksn)) {
        h.command = static_cast<Command>(mark);
      }
      h.round = (*bytes)[at + 1];
    }
    return h;
  }
};

// How the application asks its two commands.
enum class Asking { oneTurnOfTheMainQueue, backToBackFromAnAppThread, atOnceFromTwoAppThreads };

struct Row {
  pos::Link link;
  Asking asking;
  pos::SimulatedWorld::Time time = pos::SimulatedWorld::Time::real;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  const char* asking = info.param.asking == Asking::oneTurnOfTheMainQueue       ? "OneTurnOfTheMainQueue"
                       : info.param.asking == Asking::backToBackFromAnAppThread ? "BackToBackFromAnAppThread"
                                                                                 : "AtOnceFromTwoAppThreads";
  const bool real = info.param.time == pos::SimulatedWorld::Time::real;
  return pos::nameOf(info.param.link) + "_" + asking + (real ? "_RealThreads" : "_VirtualTime");
}

class HalvekAdmissionRealThreads : public ::testing::TestWithParam<Row>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    const pos::Link link = GetParam().link;
    openWorld(payment_test::chipOn(pos::Reader::halvek, link), GetParam().time, 30s);
    auto& manager = VarneloRDRMgr::sharedInstance();
    manager.startVarneloRDRMgr(payment_test::Attr::VarneloSupportedReaders::reader_HALVEK);
    world->attachReader();
    if (link == pos::Link::audio) {
      manager.connectAudioReader();
      ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kAudioConnected) > 0; })) << app->heard();
    } else {
      connectReader();
      ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kBTConnected) > 0; })) << app->heard();
    }
    reader_ = std::make_unique<MarkingReader>(world->halvek());
    // The application talks to the SDK's facade itself from here on.
    facade().setDelegate(heard_);
  }
  void TearDown() override {
    facade().setDelegate(nullptr);
    reader_.reset();
    closeWorld();
  }
  static drennik::HVDeviceController& facade() { return drennik::HVDeviceController::sharedController(); }

  static void ask(Command c) {
    switch (c) {
      case Command::select: facade().sendApdu(kSelectPse, static_cast<int>(kSelectPse.size() / 2)); break;
      case Command::readRecord: facade().sendApdu(kReadRecord2, static_cast<int>(kReadRecord2.size() / 2)); break;
      case Command::ksn: facade().getKsn(); break;
    }
  }

  // Asks both commands as the row says and waits until neither can end any more.
  void askBoth(Command first, Command second) {
    // Shared: a call posted to the main queue may outlive this wait if it times out.
    auto asked = std::make_shared<std::atomic<int>>(0);
    std::vector<std::thread> threads;
    switch (GetParam().asking) {
      case Asking::oneTurnOfTheMainQueue:
        platform::mainQueue().async([asked, first, second] {
          ask(first);
          ask(second);
          *asked = 2;
        });
        break;
      case Asking::backToBackFromAnAppThread:
        threads.emplace_back([asked, first, second] {
          ask(first);
          ask(second);
          *asked = 2;
        });
        break;
      case Asking::atOnceFromTwoAppThreads: {
        auto go = std::make_shared<std::atomic<bool>>(false);
        for (Command c : {first, second}) {
          threads.emplace_back([asked, go, c] {
            while (!go->load()) std::this_thread::yield();
            ask(c);
            ++*asked;
          });
        }
        go->store(true);
        break;
      }
    }
    // The facade may hand work to the main queue: this thread spins it while the application's threads ask.
    const bool allAsked = waitFor([&] { return asked->load() == 2; });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(allAsked) << "the application's calls never returned";
  }

  // One round: both commands asked together; each ends once, with its own answer if the reader was asked it, with
  // an error if it never went out.
  void round(uint8_t r, Command first, Command second) {
    SCOPED_TRACE("round " + std::to_string(r) + ": " + nameOf(first) + " and " + nameOf(second));
    const std::size_t before = heard_->count();
    reader_->startRound(r);
    askBoth(first, second);
    ASSERT_TRUE(waitFor([&] { return heard_->count() >= before + 2; }))
        << "the two commands did not both end; heard " << heard_->count() - before;
    const std::vector<Heard> all = heard_->heard();
    std::string text;
    for (std::size_t k = before; k < all.size(); ++k) text += (all[k].isError ? "error " : "result ") + all[k].text + "\n";
    std::set<Command> answered;
    std::size_t errors = 0;
    for (std::size_t k = before; k < all.size(); ++k) {
      const Heard& h = all[k];
      if (h.isError) {
        ++errors;
        continue;
      }
      ASSERT_TRUE(h.command.has_value()) << "a result the reader never made:\n" << text;
      EXPECT_EQ(h.round, r) << "a result of another round:\n" << text;
      EXPECT_TRUE(*h.command == first || *h.command == second) << "a result for a command not asked:\n" << text;
      EXPECT_TRUE(answered.insert(*h.command).second) << nameOf(*h.command) << " ended twice:\n" << text;
    }
    // The reader answered every send it heard: what went out ends with its own answer, what did not with an error.
    EXPECT_EQ(answered, reader_->asked()) << text;
    EXPECT_EQ(answered.size() + errors, 2u) << text;
  }

  void rounds(Command first, Command second) {
    constexpr int kRounds = 6;
    for (int r = 0; r < kRounds && !HasFatalFailure(); ++r) {
      round(static_cast<uint8_t>(next_++), first, second);
    }
  }

  std::shared_ptr<Application> heard_ = std::make_shared<Application>();
  std::unique_ptr<MarkingReader> reader_;
  int next_ = 1;
};

TEST_P(HalvekAdmissionRealThreads, EachOfTwoCommandsAskedTogetherEndsOnceWithItsOwnAnswerOrARefusal) {
  rounds(Command::select, Command::readRecord);
  rounds(Command::select, Command::ksn);
  rounds(Command::ksn, Command::readRecord);
  // Nothing more comes: no late answer is handed to the application as a result of its own.
  const std::size_t before = heard_->count();
  letLateNoticesCome(0s);
  EXPECT_EQ(heard_->count(), before);
}

// The jack's reader names no product until it answers init, so the first command asked sends init and waits
// behind it. Init goes out without a wait of its own, only its time-out running; asked in that moment (the reader
// has heard init and keeps its answer), a second command is refused, and the first ends with its own answer once
// the reader answers init. On real threads and on virtual time, the moment driven by the reader, not by luck.
class HalvekJackInitAdmission : public HalvekAdmissionRealThreads {};

TEST_P(HalvekJackInitAdmission, CommandAskedWhileInitsTimeOutRunsIsRefused) {
  reader_->holdInit();
  reader_->startRound(1);
  const std::size_t before = heard_->count();
  platform::mainQueue().async([] { ask(Command::select); });
  ASSERT_TRUE(waitFor([&] { return reader_->initsHeard() > 0; })) << "init never went out";
  platform::mainQueue().async([] { ask(Command::readRecord); });
  ASSERT_TRUE(waitFor([&] { return heard_->count() > before; })) << "the second command did not end";
  const std::vector<Heard> refused = heard_->heard();
  ASSERT_TRUE(refused[before].isError) << "the second command was taken: " << refused[before].text;
  EXPECT_NE(refused[before].text.find("IllegalState"), std::string::npos) << refused[before].text;
  reader_->answerInit();
  ASSERT_TRUE(waitFor([&] { return heard_->count() > before + 1; })) << "the first command did not end";
  const Heard first = heard_->heard()[before + 1];
  EXPECT_FALSE(first.isError) << first.text;
  EXPECT_EQ(first.command, Command::select) << first.text;
  EXPECT_EQ(first.round, 1) << first.text;
  letLateNoticesCome(3s);
  EXPECT_EQ(heard_->count(), before + 2);
}

INSTANTIATE_TEST_SUITE_P(Halvek, HalvekJackInitAdmission,
                         ::testing::Values(Row{pos::Link::audio, Asking::oneTurnOfTheMainQueue},
                                           Row{pos::Link::audio, Asking::oneTurnOfTheMainQueue,
                                               pos::SimulatedWorld::Time::simulated}),
                         rowName);

INSTANTIATE_TEST_SUITE_P(
    Halvek, HalvekAdmissionRealThreads,
    ::testing::Values(Row{pos::Link::ble, Asking::oneTurnOfTheMainQueue},
                      Row{pos::Link::ble, Asking::backToBackFromAnAppThread},
                      Row{pos::Link::ble, Asking::atOnceFromTwoAppThreads},
                      Row{pos::Link::accessory, Asking::oneTurnOfTheMainQueue},
                      Row{pos::Link::accessory, Asking::backToBackFromAnAppThread},
                      Row{pos::Link::accessory, Asking::atOnceFromTwoAppThreads},
                      Row{pos::Link::audio, Asking::oneTurnOfTheMainQueue},
                      Row{pos::Link::audio, Asking::backToBackFromAnAppThread},
                      Row{pos::Link::audio, Asking::atOnceFromTwoAppThreads}),
    rowName);

}  // namespace
