// Late answers of the legacy readers around a give-up, on virtual time: rows the give-up table leaves out, for
// DadiDar0 over Bluetooth LE, the accessory link and the jack, and for ZodEzire0 on the jack. The reader stays
// silent through every send of a request until it gives up with its time-out error, then: two give-ups in a row
// whose late answers both come after a third request went out; a late answer sent three times (its last frame twice
// more, marked as the reader's resend); a refusal or a busy status after the give-up, followed by the real answer; a late answer
// after a reset or after the link was lost and found, before the next request; a late answer at the next request's
// first resend. Each request must end once: the silent ones with the time-out error alone, the last with its own
// answer (other bytes than every late one, so that a late answer taken for it shows in its line).
#include "tests/drivers/halvek/sdk/legacy/LegacyLateAnswerRequests.h"
#include "tests/drivers/halvek/sdk/legacy/LegacyOwedAnswersTable.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"
#include "tests/drivers/halvek/sdk/legacy/zodezire0/ZodEzire0World.h"

namespace {

using namespace std::chrono_literals;
using platform::Bytes;

constexpr uint8_t kResent = 0x01;
constexpr uint8_t kRefused = 0xF0;
constexpr uint8_t kNotAvailable = 0xF1;
constexpr uint8_t kAckId = 0xF1;
const std::string kGiveUp = "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse";


enum class Row {
  TwoGiveUpsThenBothLateAfterTheThirdWentOut,
  TwoGiveUpsOfTwoKindsThenBothLateWhileAThirdWaits,
  LateThriceAfterTheNextWentOut,
  RefusalThenTheRealAnswerWhileTheNextWaits,
  BusyThenTheRealAnswerWhileTheNextWaits,
  ResetThenLateThenTheNext,
  LinkLostAndFoundThenLateThenTheNext,
  LateAtTheNextOnesFirstResend,
  BusyAtTheNextOnesLastResend,
};
constexpr Row kRows[] = {Row::TwoGiveUpsThenBothLateAfterTheThirdWentOut,
                         Row::TwoGiveUpsOfTwoKindsThenBothLateWhileAThirdWaits,
                         Row::LateThriceAfterTheNextWentOut,
                         Row::RefusalThenTheRealAnswerWhileTheNextWaits,
                         Row::BusyThenTheRealAnswerWhileTheNextWaits,
                         Row::ResetThenLateThenTheNext,
                         Row::LinkLostAndFoundThenLateThenTheNext,
                         Row::LateAtTheNextOnesFirstResend,
                         Row::BusyAtTheNextOnesLastResend};

const char* nameOf(Row r) {
  switch (r) {
    case Row::TwoGiveUpsThenBothLateAfterTheThirdWentOut: return "two give ups then both late after the third went out";
    case Row::TwoGiveUpsOfTwoKindsThenBothLateWhileAThirdWaits: return "two give ups of two kinds then both late while a third kind waits";
    case Row::LateThriceAfterTheNextWentOut: return "late answer thrice after the next went out";
    case Row::RefusalThenTheRealAnswerWhileTheNextWaits: return "refusal then the real answer while the next waits";
    case Row::BusyThenTheRealAnswerWhileTheNextWaits: return "busy then the real answer while the next waits";
    case Row::ResetThenLateThenTheNext: return "reset then the late answer then the next";
    case Row::LinkLostAndFoundThenLateThenTheNext: return "link lost and found then the late answer then the next";
    case Row::LateAtTheNextOnesFirstResend: return "late answer at the next ones first resend";
    case Row::BusyAtTheNextOnesLastResend: return "busy then the real answer at the next ones last resend";
  }
  return "";
}

using legacy_owed_test::Request;
using namespace legacy_late_answer;

// Three requests of one kind, each answered with bytes of its own, and one of another kind; `sends`: how many
// times the reader's controller sends a request of the kind before it gives up (its first send and its resends).
template <class Frame>
struct Kind {
  const char* name;
  Request<Frame> first, second, third, other;
  std::size_t sends;
};

// Runs one row: `World` is a fresh world with a connected reader.
template <class World, class Answer, class Frame>
void runRow(World& world, Row row, const Kind<Frame>& kind, const std::function<void()>& reset) {
  auto& rsp = *world.responder;
  const auto silent = Answer{std::nullopt, {}};
  const auto giveUp = [&](const Request<Frame>& r) {
    rsp.setAnswer(r.id, silent);
    const int before = world.recorder.countOf(kGiveUp);
    r.ask();
    ASSERT_TRUE(world.runUntil([&] { return world.recorder.countOf(kGiveUp) > before; }, 60s))
        << testing::PrintToString(world.recorder.lines());
    world.runFor(200ms);
  };
  const auto askSilently = [&](const Request<Frame>& r) {
    rsp.setAnswer(r.id, silent);
    const std::size_t before = rsp.countOf(r.id);
    r.ask();
    ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(r.id) == before + 1; }));
    world.runFor(300ms);
  };
  const auto askAnswered = [&](const Request<Frame>& r) {
    rsp.setAnswer(r.id, Answer{0x00, r.answer});
    r.ask();
  };
  // The reader missed this side's acknowledgement of the answer's last frame: it sends that frame again.
  const auto lastResent = [](const std::vector<Frame>& frames) {
    Frame f = frames.back();
    f.status = kResent;
    return std::vector<Frame>{f};
  };
  std::vector<std::string> expected;
  const Request<Frame>* last = &kind.second;
  switch (row) {
    case Row::TwoGiveUpsThenBothLateAfterTheThirdWentOut:
    case Row::TwoGiveUpsOfTwoKindsThenBothLateWhileAThirdWaits: {
      const bool twoKinds = row == Row::TwoGiveUpsOfTwoKindsThenBothLateWhileAThirdWaits;
      const Request<Frame>& a = kind.first;
      const Request<Frame>& b = twoKinds ? kind.other : kind.second;
      const Request<Frame>& c = kind.third;
      giveUp(a);
      giveUp(b);
      askSilently(c);
      rsp.send(a.answer);
      rsp.send(b.answer);
      rsp.send(c.answer);
      expected = {kGiveUp, kGiveUp, c.line};
      last = &c;
      break;
    }
    case Row::LateThriceAfterTheNextWentOut:
      giveUp(kind.first);
      askSilently(kind.second);
      rsp.send(kind.first.answer);
      rsp.send(lastResent(kind.first.answer));
      rsp.send(lastResent(kind.first.answer));
      rsp.send(kind.second.answer);
      expected = {kGiveUp, kind.second.line};
      break;
    case Row::RefusalThenTheRealAnswerWhileTheNextWaits:
    case Row::BusyThenTheRealAnswerWhileTheNextWaits:
      giveUp(kind.first);
      askSilently(kind.second);
      rsp.send({Frame{kAckId, {kind.first.id, row == Row::RefusalThenTheRealAnswerWhileTheNextWaits ? kRefused : kNotAvailable}}});
      world.runFor(100ms);
      rsp.send(kind.first.answer);
      rsp.send(kind.second.answer);
      expected = {kGiveUp, kind.second.line};
      break;
    case Row::ResetThenLateThenTheNext:
    case Row::LinkLostAndFoundThenLateThenTheNext:
      giveUp(kind.first);
      if (row == Row::ResetThenLateThenTheNext) {
        reset();
      } else {
        ASSERT_TRUE(world.loseAndFindLink());
      }
      world.runFor(500ms);
      rsp.send(kind.first.answer);
      world.runFor(1s);
      askAnswered(kind.second);
      expected = {kGiveUp, kind.second.line};
      break;
    case Row::LateAtTheNextOnesFirstResend: {
      giveUp(kind.first);
      rsp.setAnswer(kind.second.id, silent);
      const std::size_t before = rsp.countOf(kind.second.id);
      kind.second.ask();
      ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(kind.second.id) == before + 2; }));
      rsp.send(kind.first.answer);
      rsp.send(kind.second.answer);
      expected = {kGiveUp, kind.second.line};
      break;
    }
    case Row::BusyAtTheNextOnesLastResend: {
      // The busy status comes while the next request waits after its last send, when a status of its own would
      // end it.
      giveUp(kind.first);
      rsp.setAnswer(kind.second.id, silent);
      const std::size_t before = rsp.countOf(kind.second.id);
      kind.second.ask();
      ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(kind.second.id) == before + kind.sends; }));
      rsp.send({Frame{kAckId, {kind.first.id, kNotAvailable}}});
      world.runFor(100ms);
      rsp.send(kind.first.answer);
      rsp.send(kind.second.answer);
      expected = {kGiveUp, kind.second.line};
      break;
    }
  }
  // From here on the reader answers each send of the last request at once.
  rsp.setAnswer(last->id, Answer{0x00, last->answer});
  world.runUntil([&] { return world.recorder.lines().size() >= expected.size(); }, 60s);
  world.runFor(3s);
  EXPECT_EQ(world.recorder.lines(), expected) << "the last request is " << last->line;
}

// ---- DadiDar0 on each link ----

namespace dd = dadidar0_test;
using DdFrame = dd::Frame;

// Sends of power on or an APDU before the give-up, as the protocol's wait tables give them: the first and 7
// resends on DadiDar0, the first and 6 resends on ZodEzire0.
constexpr std::size_t kDadiDar0Sends = 8;
constexpr std::size_t kZodEzire0Sends = 7;

std::vector<Kind<DdFrame>> dadiDar0Kinds() {
  const auto powerOn = dadiDar0PowerOn;
  const auto apdu = dadiDar0Apdu;
  const auto readSetting = dadiDar0ReadSetting("0840");
  return {{"power on", powerOn("3B0102"), powerOn("3B0203"), powerOn("3B0304"), readSetting, kDadiDar0Sends},
          {"APDU", apdu("70035A01019000"), apdu("70035A02029000"), apdu("70035A03039000"), readSetting, kDadiDar0Sends}};
}

// ---- ZodEzire0 on the jack ----

namespace zz = zodezire0_test;
using ZzFrame = zz::ZodEzire0LegacyResponder::Frame;
using ZzAnswer = zz::ZodEzire0LegacyResponder::Answer;

std::vector<Kind<ZzFrame>> zodEzire0Kinds() {
  const auto powerOn = zodEzire0PowerOn;
  const auto apdu = zodEzire0Apdu;
  const auto readSetting = zodEzire0ReadSetting("0840");
  return {{"power on", powerOn("3B0102"), powerOn("3B0203"), powerOn("3B0304"), readSetting, kZodEzire0Sends},
          {"APDU", apdu("70035A01019000"), apdu("70035A02029000"), apdu("70035A03039000"), readSetting, kZodEzire0Sends}};
}

enum class Reader { DadiDar0Ble, DadiDar0Accessory, DadiDar0Jack, ZodEzire0Jack };
constexpr Reader kReaders[] = {Reader::DadiDar0Ble, Reader::DadiDar0Accessory, Reader::DadiDar0Jack, Reader::ZodEzire0Jack};
const char* nameOf(Reader r) {
  switch (r) {
    case Reader::DadiDar0Ble: return "DadiDar0 BluetoothLE";
    case Reader::DadiDar0Accessory: return "DadiDar0 Accessory";
    case Reader::DadiDar0Jack: return "DadiDar0 Jack";
    case Reader::ZodEzire0Jack: return "ZodEzire0 Jack";
  }
  return "";
}

struct Param {
  Reader reader;
  int kind;
  Row row;
};

void playRow(const Param& p) {
  if (p.reader == Reader::ZodEzire0Jack) {
    const auto kinds = zodEzire0Kinds();
    zz::ZodEzire0World world;
    ASSERT_TRUE(world.connected);
    runRow<zz::ZodEzire0World, ZzAnswer, ZzFrame>(world, p.row, kinds[p.kind],
                                                  [] { zz::ctl().resetZazEvezov3_EmvSwOldProtocl_MainController(); });
    return;
  }
  const auto kinds = dadiDar0Kinds();
  const halvek_sim::ReaderLink link = p.reader == Reader::DadiDar0Ble         ? halvek_sim::ReaderLink::Ble
                                      : p.reader == Reader::DadiDar0Accessory ? halvek_sim::ReaderLink::Accessory
                                                                              : halvek_sim::ReaderLink::Jack;
  dd::DadiDar0World world(link);
  ASSERT_TRUE(world.connected);
  runRow<dd::DadiDar0World, dd::Answer, DdFrame>(world, p.row, kinds[p.kind],
                                                 [] { dd::ctl().resetZazEvezov3_PPOldProtocl_MainController(); });
}

class LegacyLateAnswers : public testing::TestWithParam<Param> {};
TEST_P(LegacyLateAnswers, EachRequestEndsOnceWithItsOwnAnswerOrTheTimeOut) { playRow(GetParam()); }

std::vector<Param> params() {
  std::vector<Param> out;
  for (const Reader r : kReaders) {
    for (int kind = 0; kind < 2; ++kind) {
      for (const Row row : kRows) out.push_back({r, kind, row});
    }
  }
  return out;
}

std::string paramName(const testing::TestParamInfo<Param>& info) {
  const Param& p = info.param;
  const std::string name = std::string(nameOf(p.reader)) + " " + (p.kind == 0 ? "power on" : "APDU") + " " + nameOf(p.row);
  std::string out;
  for (const char c : name) {
    const char k = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (k != '_' || out.back() != '_') out += k;
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Legacy, LegacyLateAnswers, testing::ValuesIn(params()), paramName);

}  // namespace
