// Late answers after a give-up, on virtual time over Bluetooth LE and the audio jack: a second set of rows. Several
// commands of one kind after a give-up, the reader answering each send late by its own amount; commands of two
// kinds interleaved after a give-up; a late answer landing exactly on the next command's resend or give-up (the
// reader answers when it hears that send); three give-ups in a row and then answers to some sends only; a reply said
// twice after a give-up; an answer's head, then noise, then the whole answer.
//
// Each row is a script on one clock. A command is asked a number of seconds after the one before it ended (the
// first at once); the scripted reader answers a command "in turn" (each send a set time after hearing it), and plays
// a row's replies at a time counted from a send it heard (of the command itself or of another). Every answer carries
// a value of its own that the reader writes down with the command it belongs to, so a result shows whose answer it
// was; the reader answers in the order it heard the sends, and the row checks it did. What ended each command is
// read off the callbacks between its ask and the next: each command must end once, with its own answer or an error,
// and after a give-up the first command of its kind may cost one resend, the ones after it none.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/drivers/halvek/sdk/emv/ZazEvezovScriptedReader.h"

namespace {

using namespace zaz_test;
using namespace std::chrono_literals;

constexpr double kNever = -1;

struct Ask {
  const NamedCommand* command;
  double delay;             // seconds after the command before it ended (the first: at once)
  double inTurn = kNever;   // the reader answers each send this many seconds after hearing it
  Expect expect = Expect::OwnOrError;
  int mostSends = 0;        // the most sends the command may take (0: any)
  int inTurnFrom = 1;       // the first send answered in turn (the ones before it only as the replies say)
};

enum class Send {
  Answers,         // the answers to the sends `which` (empty: each heard so far), 50 ms apart
  Twice,           // the answer to the last of `which` (empty: the latest heard) twice, 30 ms apart
  HeadNoiseWhole,  // the first 9 bytes of the answer to its latest send, 40 ms later noise, then as Answers
};
struct Reply {
  int of;          // the command (its index among the row's asks) the reply belongs to
  int anchor;      // the command whose send `anchorSend` the reader must hear first
  int anchorSend;  // (1: its first send)
  double after;    // seconds after hearing it
  Send send;
  std::vector<int> which = {};
};

struct Row {
  const char* name;
  std::vector<Ask> asks;
  std::vector<Reply> replies;
  int failsOn = 0;  // links (kBle | kJack) on which the row shows an open fault and runs disabled
};
constexpr int kBle = 1, kJack = 2;

// Sends go every 2 s, four of them; a command gives up 8 s after its first send, and the next one first waits for
// the init handshake (answered at once). A reply anchored at the first send, "after 8.3", comes after the give-up.
const Row kRows[] = {
    // Several of one kind after a give-up, each send answered late by its own amount (within the resend time).
    {"give up then three of its kind each send answered late by its own amount",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, 0.6, Expect::Own, 2},
      {&kRecord3, 0.05, 1.5, Expect::Own, 1},
      {&kRecord4, 0.05, 1.95, Expect::Own, 1}},
     {{0, 0, 1, 8.3, Send::Answers}}},
    // Each answer after the command's resend: the first send's answer is its own, the resend's comes while the next
    // of the kind waits and is no answer of that one.
    {"give up then three of its kind each send answered just after its resend",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, 2.3, Expect::Own},
      {&kRecord3, 1.5, 2.3, Expect::Own},
      {&kRecord4, 1.5, 2.3, Expect::Own}},
     {{0, 0, 1, 8.3, Send::Answers}}},
    {"give up then three of its kind each send answered at its resend",
     {{&kKsn, 0, kNever, Expect::Error},
      {&kKsn, 0.05, 2.0, Expect::Own},
      {&kKsn, 1.0, 2.0, Expect::Own},
      {&kKsn, 1.0, 2.0, Expect::Own}},
     {{0, 0, 1, 8.3, Send::Answers}}},
    {"give up answered late while the next of its kind waits then two more each late by its own amount",
     {{&kPowerOn, 0, kNever, Expect::Error},
      {&kPowerOn, 0.05, 0.05, Expect::Own, 2, 2},
      {&kPowerOn, 0.05, 1.2, Expect::Own, 1},
      {&kPowerOn, 0.05, 0.3, Expect::Own, 1}},
     {{0, 1, 1, 0.2, Send::Answers}, {1, 1, 1, 0.7, Send::Answers}}},

    // A give-up, then commands of two kinds interleaved.
    {"give up then two kinds interleaved each answered in turn",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kKsn, 1.0, 0.05, Expect::Own, 1},
      {&kRecord2, 0.05, 0.05, Expect::Own, 2},
      {&kKsn, 0.05, 0.05, Expect::Own, 1},
      {&kRecord3, 0.05, 0.05, Expect::Own, 1}},
     {{0, 0, 1, 8.3, Send::Answers}}},
    // The late answers come while the other kind waits.
    {"give up then its late answers while another kind waits then the kinds interleaved",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kKsn, 0.05, 0.05, Expect::Own, 2, 2},
      {&kRecord2, 0.05, 0.4, Expect::Own, 2},
      {&kKsn, 0.05, 0.4, Expect::Own, 1},
      {&kRecord3, 0.05, 0.4, Expect::Own, 1}},
     {{0, 1, 1, 0.2, Send::Answers}, {1, 1, 1, 0.6, Send::Answers}}},
    {"two kinds give up then both answered late then the kinds interleaved",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kKsn, 0.05, kNever, Expect::Error},
      {&kRecord2, 1.0, 0.1, Expect::Own, 2},
      {&kKsn, 0.05, 0.1, Expect::Own, 2},
      {&kRecord3, 0.05, 0.1, Expect::Own, 1},
      {&kKsn, 0.05, 0.1, Expect::Own, 1}},
     {{0, 1, 4, 2.2, Send::Answers}, {1, 1, 4, 2.5, Send::Answers}}},
    {"give up with two of its sends answered late while another kind waits then the kinds interleaved",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kPowerOn, 0.05, 0.3, Expect::Own, 1},
      {&kRecord2, 0.05, 0.3, Expect::Own, 2},
      {&kPowerOn, 0.05, 0.3, Expect::Own, 1},
      {&kRecord3, 0.05, 0.3, Expect::Own, 1}},
     {{0, 1, 1, 0.1, Send::Answers, {1, 2}}}},

    // A late answer exactly at the next command's resend: the reader answers as it hears that resend.
    {"late answers exactly at the next of its kind's first send",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, 0.3, Expect::Own, 2},
      {&kRecord3, 0.05, 0.05, Expect::Own, 1}},
     {{0, 1, 1, 0, Send::Answers}}},
    // The give-up 8 s after the first send, 2 s after the last: the late answers land on it.
    {"late answers exactly at the next of its kind's give up",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, kNever, Expect::Error},
      {&kRecord3, 0.05, 0.05, Expect::Own, 2},
      {&kRecord4, 0.05, 0.05, Expect::Own, 1}},
     {{0, 1, 4, 2.0, Send::Answers}}},
    {"late answers exactly at the next of its kind's resend",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, 0.05, Expect::Own, 0, 3},
      {&kRecord3, 0.05, 0.05, Expect::Own, 1}},
     {{0, 1, 2, 0, Send::Answers}, {1, 1, 2, 0.4, Send::Answers}}},
    // The three answers from READ RECORD 2's resend on may as well be the given-up sends' (the reader heard them
    // all), READ RECORD 2's result its first send's, and its resends' answers still to come: order cannot tell, so
    // READ RECORD 3 may cost one resend.
    {"the last send's late answer exactly at the next of its kind's resend",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, 0.05, Expect::Own, 0, 3},
      {&kRecord3, 0.05, 0.05, Expect::Own, 2}},
     {{0, 1, 2, 0, Send::Answers, {4}}, {1, 1, 2, 0.4, Send::Answers}}},
    {"late answers exactly at the next of its kind's second resend",
     {{&kKsn, 0, kNever, Expect::Error},
      {&kKsn, 0.05, 0.05, Expect::Own, 0, 4},
      {&kKsn, 0.05, 0.05, Expect::Own, 1}},
     {{0, 1, 3, 0, Send::Answers}, {1, 1, 3, 0.4, Send::Answers}}},
    {"late answers exactly at another kind's resend",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kKsn, 0.05, 0.05, Expect::Own, 0, 3},
      {&kRecord2, 0.05, 0.05, Expect::Own, 2},
      {&kRecord3, 0.05, 0.05, Expect::Own, 1}},
     {{0, 1, 2, 0, Send::Answers}, {1, 1, 2, 0.4, Send::Answers}}},
    // Nothing of the next command is ever answered: it gives up once, with an error.
    {"late answers exactly at the next of its kind's last resend then nothing",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, kNever, Expect::Error},
      {&kRecord3, 0.05, 0.05, Expect::Own, 2}},
     {{0, 1, 4, 0, Send::Answers}}},

    // Three give-ups in a row, then answers to some sends only.
    {"three give ups then answers to some sends only then three of their kind",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, kNever, Expect::Error},
      {&kRecord3, 0.05, kNever, Expect::Error},
      {&kRecord4, 1.0, 0.05, Expect::Own, 2},
      {&kRecord1, 0.05, 0.05, Expect::Own, 1},
      {&kRecord2, 0.05, 0.05, Expect::Own, 1}},
     {{0, 2, 4, 2.2, Send::Answers, {2}}, {1, 2, 4, 2.3, Send::Answers, {1, 4}}, {2, 2, 4, 2.5, Send::Answers, {3}}}},
    {"three give ups then answers to some sends only while the next of their kind waits",
     {{&kKsn, 0, kNever, Expect::Error},
      {&kKsn, 0.05, kNever, Expect::Error},
      {&kKsn, 0.05, kNever, Expect::Error},
      {&kKsn, 0.05, 0.05, Expect::Own, 0, 2},
      {&kKsn, 0.05, 0.05, Expect::Own, 1},
      {&kKsn, 0.05, 0.05, Expect::Own, 1}},
     {{0, 3, 1, 0.2, Send::Answers, {1, 3}}, {1, 3, 1, 0.3, Send::Answers, {4}}, {2, 3, 1, 0.4, Send::Answers, {2}},
      {3, 3, 1, 0.8, Send::Answers}}},
    {"three give ups of three kinds then answers to some sends only then each kind twice",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kKsn, 0.05, kNever, Expect::Error},
      {&kPowerOn, 0.05, kNever, Expect::Error},
      {&kRecord2, 1.0, 0.05, Expect::Own, 2},
      {&kKsn, 0.05, 0.05, Expect::Own, 2},
      {&kPowerOn, 0.05, 0.05, Expect::Own, 2},
      {&kRecord3, 0.05, 0.05, Expect::Own, 1},
      {&kKsn, 0.05, 0.05, Expect::Own, 1},
      {&kPowerOn, 0.05, 0.05, Expect::Own, 1}},
     {{0, 2, 4, 2.2, Send::Answers, {4}}, {1, 2, 4, 2.3, Send::Answers, {2, 3}}, {2, 2, 4, 2.5, Send::Answers, {1}}}},
    // The first answer of the next of their kind goes to a given-up send; a wait later none of them is owed.
    {"four give ups never answered then the next of their kind",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, kNever, Expect::Error},
      {&kRecord3, 0.05, kNever, Expect::Error},
      {&kRecord4, 0.05, kNever, Expect::Error},
      {&kRecord1, 1.0, 0.05, Expect::Own, 2},
      {&kRecord2, 0.05, 0.05, Expect::Own, 1}},
     {}},
    {"three give ups never answered then three of their kind",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, kNever, Expect::Error},
      {&kRecord3, 0.05, kNever, Expect::Error},
      {&kRecord4, 1.0, 0.05, Expect::Own, 2},
      {&kRecord1, 0.05, 0.05, Expect::Own, 1},
      {&kRecord2, 0.05, 0.05, Expect::Own, 1}},
     {}},

    // A reply said twice after a give-up.
    {"the last send's answer said twice after the give up then two of its kind",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 1.0, 0.05, Expect::Own, 2},
      {&kRecord3, 0.05, 0.05, Expect::Own, 1}},
     {{0, 0, 1, 8.3, Send::Twice}}},
    // The reader says the given-up getKsn's first answer twice, the copy unmarked (no resend bit), so the host hears
    // the give-up's four sends (#1-#4), the next getKsn's first (#5), answers 0.2, 0.23 and 0.6 s after #5, then #6
    // and an answer 50 ms later, #7 and an answer 50 ms later. A reader that answered every send once says the same:
    // #1-#4 take the first four answers (a slow card; the fourth within a wait of the first), #5, the second
    // getKsn's own, the fifth at #7, and #6 and #7 are still owed. A frame names no send, and a command's answers
    // may be alike or not, so nothing on the wire tells the two apart: the third getKsn's first two answers are its
    // own in the one reading and the second getKsn's (#6, #7) in the other. It drops both and takes its own at its
    // third send; the next row plays the other reading.
    {"the first send's answer said twice while the next of its kind waits",
     {{&kKsn, 0, kNever, Expect::Error},
      {&kKsn, 0.05, 0.05, Expect::Own, 0, 2},
      {&kKsn, 0.05, 0.05, Expect::Own, 3}},
     {{0, 1, 1, 0.2, Send::Twice, {1}}, {1, 1, 1, 0.6, Send::Answers}}},
    // Every send answered once, in order, at the moments the row above says an answer twice: the second getKsn's
    // own first answer comes at its third send, and its resends' answers while the third getKsn waits.
    {"every send answered once when the row above says an answer twice",
     {{&kKsn, 0, kNever, Expect::Error},
      {&kKsn, 0.05, kNever, Expect::Own},
      {&kKsn, 0.05, kNever, Expect::Own, 3}},
     {{0, 1, 1, 0.2, Send::Answers, {1}}, {0, 1, 1, 0.23, Send::Answers, {2}}, {0, 1, 1, 0.6, Send::Answers, {3}},
      {0, 1, 2, 0.05, Send::Answers, {4}}, {1, 1, 3, 0.05, Send::Answers, {1}}, {1, 2, 1, 0.05, Send::Answers, {2}},
      {1, 2, 2, 0.05, Send::Answers, {3}}, {2, 2, 3, 0.05, Send::Answers, {1}}}},
    {"each send's answer said twice after the give up then two of its kind",
     {{&kPowerOn, 0, kNever, Expect::Error},
      {&kPowerOn, 1.0, 0.05, Expect::Own, 2},
      {&kPowerOn, 0.05, 0.05, Expect::Own, 1}},
     {{0, 0, 1, 8.3, Send::Twice, {1}}, {0, 0, 1, 8.4, Send::Twice, {2}}, {0, 0, 1, 8.5, Send::Twice, {3}},
      {0, 0, 1, 8.6, Send::Twice, {4}}}},
    // The reader says READ RECORD 1's last answer twice, the copy unmarked, as it hears READ RECORD 2's resend, then
    // answers READ RECORD 2's sends. The host hears READ RECORD 1's four sends (#1-#4), READ RECORD 2's #5 and #6,
    // answers 0, 0.03, 0.4 and 0.45 s after #6, then #7 and an answer 50 ms later. A reader that answered every send
    // once says the same: #1-#4 take the four answers (the card slower than the time-out), #5, READ RECORD 2's
    // own, the fifth at #7, and #6 and #7 are still owed. Nothing on the wire tells the two apart (a READ RECORD's
    // answer names neither its record nor its send), so READ RECORD 3's first two answers are its own in the one
    // reading and READ RECORD 2's (#6, #7) in the other. It drops both and takes its own at its third send; the next
    // row plays the other reading.
    {"an answer said twice exactly at the next of its kind's resend",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, 0.05, Expect::Own, 0, 3},
      {&kRecord3, 0.05, 0.05, Expect::Own, 3}},
     {{0, 1, 2, 0, Send::Twice}, {1, 1, 2, 0.4, Send::Answers}}},
    // Every send answered once, in order, at the moments the row above says an answer twice: READ RECORD 2's own
    // first answer comes at its third send, and its resends' answers while READ RECORD 3 waits.
    {"every send answered once when the row above says an answer twice at a resend",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, kNever, Expect::Own},
      {&kRecord3, 0.05, kNever, Expect::Own, 3}},
     {{0, 1, 2, 0, Send::Answers, {1}}, {0, 1, 2, 0.03, Send::Answers, {2}}, {0, 1, 2, 0.4, Send::Answers, {3}},
      {0, 1, 2, 0.45, Send::Answers, {4}}, {1, 1, 3, 0.05, Send::Answers, {1}}, {1, 2, 1, 0.05, Send::Answers, {2}},
      {1, 2, 2, 0.05, Send::Answers, {3}}, {2, 2, 3, 0.05, Send::Answers, {1}}}},
    {"an answer said twice after the give up while another kind waits",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kPowerOn, 0.05, 0.4, Expect::Own, 1},
      {&kRecord2, 0.05, 0.05, Expect::Own, 2},
      {&kRecord3, 0.05, 0.05, Expect::Own, 1}},
     {{0, 1, 1, 0.2, Send::Twice}}},

    // An answer's head, then noise, then the whole answer.
    {"own answer head then noise then whole",
     {{&kRecord1, 0, 0.05, Expect::Own, 0, 2}, {&kRecord2, 0.05, 0.05, Expect::Own, 1}},
     {{0, 0, 1, 0.3, Send::HeadNoiseWhole}}},
    {"late answer head then noise then whole while the next of its kind waits",
     {{&kRecord1, 0, kNever, Expect::Error},
      {&kRecord2, 0.05, 0.05, Expect::Own, 0, 2},
      {&kRecord3, 0.05, 0.05, Expect::Own, 1}},
     {{0, 1, 1, 0.2, Send::HeadNoiseWhole}, {1, 1, 1, 0.8, Send::Answers}}},
    {"late answer head then noise then whole while another kind waits",
     {{&kKsn, 0, kNever, Expect::Error},
      {&kPowerOn, 0.05, 0.8, Expect::Own, 1},
      {&kKsn, 0.05, 0.05, Expect::Own, 2},
      {&kKsn, 0.05, 0.05, Expect::Own, 1}},
     {{0, 1, 1, 0.2, Send::HeadNoiseWhole}}},
};

// Bytes no reader frame starts with or ends: line noise between a broken head and the whole answer.
const Bytes kNoise{0x00, 0x13, 0xFF, 0x5A, 0x00, 0x00, 0x7E};

using Param = std::tuple<Link, int>;

class LateAnswerSecondReview : public LinkRowFixture {
 protected:
  LateAnswerSecondReview() : LinkRowFixture(31) {}
  const Row& row() const { return kRows[rowIndex()]; }

  Bytes answerBytes(int index, int send) { return taggedAnswer(row().asks[index].command->request, index, send); }

  // Sends the answer to send `send` of command `index` at `when`; the reader writes down the order it answers in.
  void answerAt(platform::TimePoint when, int index, int send) {
    const Bytes frame = answerBytes(index, send);
    const int heardAs = heardOrder[{index, send}];
    const auto delay = std::max(when - platform::now(), platform::Duration::zero());
    channel->sendAndDecodeRunLoop()->postAfter(delay, [this, frame, heardAs] {
      answeredOrder.push_back(heardAs);
      channel->deliver(frame);
    });
  }
  void deliverAt(platform::TimePoint when, const Bytes& frame) {
    const auto delay = std::max(when - platform::now(), platform::Duration::zero());
    channel->sendAndDecodeRunLoop()->postAfter(delay, [this, frame] { channel->deliver(frame); });
  }

  void play(const Reply& r) {
    const int index = r.of;
    std::vector<int> which = r.which;
    if (which.empty()) {
      for (int s = 1; s <= sends[index]; ++s) which.push_back(s);
    }
    const platform::TimePoint now = platform::now();
    switch (r.send) {
      case Send::Answers:
        for (std::size_t i = 0; i < which.size(); ++i) answerAt(now + 50ms * static_cast<int>(i), index, which[i]);
        return;
      case Send::Twice:
        for (int i = 0; i < 2; ++i) answerAt(now + 30ms * i, index, which.back());
        return;
      case Send::HeadNoiseWhole: {
        const Bytes whole = answerBytes(index, which.back());
        deliverAt(now, Bytes(whole.begin(), whole.begin() + 9));
        deliverAt(now + 40ms, kNoise);
        for (std::size_t i = 0; i < which.size(); ++i) {
          answerAt(now + 80ms + 50ms * static_cast<int>(i), index, which[i]);
        }
        return;
      }
    }
  }

  void heardSend(int index, int send) override {
    heardOrder[{index, send}] = ++heardCount;
    for (const Reply& r : row().replies) {
      if (r.anchor != index || r.anchorSend != send) continue;
      channel->sendAndDecodeRunLoop()->postAfter(platform::fromSeconds(r.after), [this, r] { play(r); });
    }
    const double inTurn = row().asks[index].inTurn;
    if (inTurn >= 0 && send >= row().asks[index].inTurnFrom) {
      answerAt(platform::now() + platform::fromSeconds(inTurn), index, send);
    }
  }

  // What ended command `index`: the events from its ask to the next ask, each named.
  std::vector<std::string> endings(int index, const std::vector<platform::Dictionary>& events,
                                   const std::vector<std::size_t>& askedAt) {
    std::vector<std::string> out;
    const std::size_t from = askedAt[index];
    const std::size_t to = index + 1 < static_cast<int>(askedAt.size()) ? askedAt[index + 1] : events.size();
    const NamedCommand& own = *row().asks[index].command;
    for (std::size_t i = from; i < to; ++i) {
      const std::string name = platform::stringFor(events[i], "kZazEvezov3_Wrapper_CallbackName").value_or("");
      if (name == "PS_onError:") {
        out.push_back("error " +
                      std::to_string(platform::integerFor(events[i], "kZazEvezov3_Wrapper_EnumValue1").value_or(-1)));
        continue;
      }
      for (const Ask& a : row().asks) {
        if (name != a.command->handler) continue;
        const std::string value = resultOf(a.command->request, events[i]);
        const auto owner = answerOwner.find(value);
        if (name == own.handler && owner != answerOwner.end() && owner->second == index) {
          out.push_back("own");
        } else {
          out.push_back(name + " with " +
                        (owner == answerOwner.end()
                             ? value
                             : row().asks[owner->second].command->name + std::string(" #") +
                                   std::to_string(owner->second) + "'s answer"));
        }
        break;
      }
    }
    return out;
  }

  void playRow();

  int heardCount = 0;
  std::map<std::pair<int, int>, int> heardOrder;
  std::vector<int> answeredOrder;
};

void LateAnswerSecondReview::playRow() {
  const Row& r = row();
  std::vector<std::size_t> askedAt;
  for (int i = 0; i < static_cast<int>(r.asks.size()); ++i) {
    if (i > 0) {
      // The command before ends first: with a result or an error.
      const std::size_t from = askedAt.back();
      ASSERT_TRUE(sim->runUntil([&] { return recorder.events().size() > from; }, 30s)) << "command " << i - 1;
    }
    sim->runFor(platform::fromSeconds(r.asks[i].delay));
    askedAt.push_back(recorder.events().size());
    current = i;
    r.asks[i].command->send();
  }
  sim->runFor(40s);

  // The scripted reader answered in the order it heard (else the row, not the controller, is wrong).
  ASSERT_TRUE(std::is_sorted(answeredOrder.begin(), answeredOrder.end())) << ::testing::PrintToString(answeredOrder);

  const auto events = recorder.events();
  for (int i = 0; i < static_cast<int>(r.asks.size()); ++i) {
    const std::vector<std::string> e = endings(i, events, askedAt);
    SCOPED_TRACE(std::string("command #") + std::to_string(i) + " (" + r.asks[i].command->name + ", " +
                 std::to_string(sends[i]) + " sends) ended with " + ::testing::PrintToString(e));
    expectEnding(r.asks[i].expect, e);
    if (HasFatalFailure()) return;
    if (r.asks[i].mostSends > 0) {
      EXPECT_LE(sends[i], r.asks[i].mostSends) << "resent";
    }
  }
}

TEST_P(LateAnswerSecondReview, EachCommandEndsOnceWithItsOwnAnswerOrAnError) { playRow(); }

// The rows that show an open fault: they run only when asked for.
class OpenLateAnswerSecondReview : public LateAnswerSecondReview {};
TEST_P(OpenLateAnswerSecondReview, DISABLED_EachCommandEndsOnceWithItsOwnAnswerOrAnError) { playRow(); }

std::vector<Param> params(bool open) {
  std::vector<Param> out;
  for (int i = 0; i < static_cast<int>(std::size(kRows)); ++i) {
    for (const Link link : {Link::BluetoothLE, Link::Jack}) {
      const bool fails = (kRows[i].failsOn & (link == Link::Jack ? kJack : kBle)) != 0;
      if (fails == open) out.emplace_back(link, i);
    }
  }
  return out;
}

std::string paramName(const ::testing::TestParamInfo<Param>& info) {
  return testName(std::string(std::get<0>(info.param) == Link::Jack ? "Jack_" : "Ble_") +
                  kRows[std::get<1>(info.param)].name);
}

INSTANTIATE_TEST_SUITE_P(Emv, LateAnswerSecondReview, ::testing::ValuesIn(params(false)), paramName);
INSTANTIATE_TEST_SUITE_P(Emv, OpenLateAnswerSecondReview, ::testing::ValuesIn(params(true)), paramName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenLateAnswerSecondReview);

}  // namespace
