// Late answers after a give-up, on virtual time, with a scripted VU3300 reader on Bluetooth LE and on the headphone
// jack: a third set of rows. Several commands of one kind after a give-up, the reader answering each send late by
// its own amount; commands of two kinds interleaved after a give-up; a late answer landing exactly on the next
// command's resend (the reader answers as it hears that resend); three give-ups in a row and then answers to some
// sends only; a reply said twice after a give-up; an answer's head, then noise, then the whole answer.
//
// Each row is a list of commands, each asked on a caller thread of its own a set time after the one before it ended,
// and a list of what the reader sends for a command, counted from a send of a command it heard. The scripted reader
// works one thing at a time and in the order it heard: a command marked "in turn" has each send answered a set time
// after it was heard (never before what the reader answered earlier), and the jack's pings are answered 50 ms after
// the reader is free. Each answer carries data of its own, written down by the reader with the command it belongs
// to; the expected endings come from that log, never from the device. A frame right after a late answer is in doubt
// whatever its bytes, and so is the first one after a command that was sent again for it (order cannot tell a repeat
// from the answer): a command after the trouble may take one send more than the reader needed, never two. No
// command's answer may reach the dispatcher as the reader's own data.
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/Hex.h"
#include "tests/drivers/corvane/sdk/device/TaggedReaderLink.h"

using namespace duv_test;

namespace {

using namespace duv_tagged;

enum class Expect { Own, Error, OwnOrError };

// An EMV step: the reader also sends frames of its code unasked (the transaction's results), so no send of it is
// kept owed.
constexpr Command kEmvAuthenticate{0x60, 0x11, "emv authenticate"};

constexpr double kNever = -1;

struct Ask {
  const Command* command;
  double delay;            // seconds after the command before it ended (the first: at once)
  double inTurn = kNever;  // the reader answers each send this many seconds after hearing it
  Expect expect = Expect::OwnOrError;
  int mostSends = 0;   // the most sends the reader may hear of it (0: any)
  int inTurnFrom = 1;  // the first send answered in turn (the ones before it only as the replies say)
};

enum class Send {
  Answers,         // the answers to the sends `which` (empty: each heard so far), 50 ms apart
  Twice,           // the answer to the last of `which` (empty: the latest heard) twice, 30 ms apart
  HeadNoiseWhole,  // the first 12 bytes of the answer to its latest send, 40 ms later noise, then as Answers
  HeadNoise,       // as HeadNoiseWhole without the answers: the reader's answer never comes whole
};
struct Reply {
  int of;          // the command (its index among the row's asks) the reply belongs to
  int anchor;      // the command whose send `anchorSend` the reader must hear first
  int anchorSend;  // (1: its first send)
  double after;    // seconds after hearing it
  Send send;
  std::vector<int> which = {};
  int noise = 0;  // which of kNoises follows the head
};

struct Row {
  const char* name;
  int links;  // kBle | kJack
  std::vector<Ask> asks;
  std::vector<Reply> replies;
  int failsOn = 0;  // links on which the row shows an open fault and runs disabled
};

// Bytes that start no reader frame: line noise between a broken head and the whole answer. Read as the rest of the
// head, the first declares 19 data bytes (the whole answer's first 14 among them), the second 2, the third 65535.
const Bytes kNoises[] = {{0x00, 0x13, 0xFF, 0x5A, 0x00, 0x00, 0x7E},
                         {0x00, 0x02, 0x55, 0x66, 0x77, 0x88},
                         {0xFF, 0xFF, 0x13, 0x37}};

// Bluetooth LE: a send heard at 0 s, its one resend at 3.05 s, the give-up at 6.085 s. Headphone jack: the command
// heard about a second after its ask (behind a ping), no resend, the give-up 5.09 s after it was heard. A reply
// "after 6.4" from a command's first send comes after its give-up on either link; on the jack it holds up the next
// command's ping until it is said.
const Row kRows[] = {
    // Several of one kind after a give-up, each send answered late by its own amount (within the resend time).
    {"give up then three of its kind each send answered late by its own amount",
     kBle | kJack,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kSerial, 1.0, 0.5, Expect::Own, 2},
      {&kSerial, 0.1, 1.5, Expect::Own, 2},
      {&kSerial, 0.1, 2.9, Expect::Own, 2}},
     {{0, 0, 1, 6.4, Send::Answers}}},
    // The next command's every send answered just after its resend: its first answer comes right after the late
    // ones, so it plays once more and may run out of time; the commands after it are answered in time.
    {"give up then the next of its kind answered just after its resend then two more in time",
     kBle,
     {{&kKsn, 0, kNever, Expect::Error},
      {&kKsn, 1.0, 3.3, Expect::OwnOrError},
      {&kKsn, 4.0, 0.05, Expect::Own, 2},
      {&kKsn, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 6.4, Send::Answers}}},
    {"give up then the next of its kind waits while its late answers come then two more each late by its own amount",
     kBle,
     {{&kFirmware, 0, kNever, Expect::Error},
      {&kFirmware, 0.1, 0.05, Expect::Own, 2, 2},
      {&kFirmware, 0.1, 2.0, Expect::Own, 2},
      {&kFirmware, 0.1, 0.3, Expect::Own, 2}},
     {{0, 1, 1, 0.2, Send::Answers}, {1, 1, 1, 0.6, Send::Answers}}},

    // A give-up, then commands of two kinds interleaved.
    {"give up then two kinds interleaved each answered in turn",
     kBle | kJack,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kKsn, 1.0, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2},
      {&kKsn, 0.1, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 6.4, Send::Answers}}},
    {"give up then its late answers while another kind waits then the kinds interleaved",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kKsn, 0.1, 0.05, Expect::Own, 2, 2},
      {&kSerial, 0.1, 0.4, Expect::Own, 2},
      {&kKsn, 0.1, 0.4, Expect::Own, 2},
      {&kSerial, 0.1, 0.4, Expect::Own, 2}},
     {{0, 1, 1, 0.2, Send::Answers}, {1, 1, 1, 0.6, Send::Answers}}},
    {"two kinds give up then both answered late then the kinds interleaved",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kFirmware, 0.1, kNever, Expect::Error},
      {&kSerial, 1.0, 0.1, Expect::Own, 2},
      {&kFirmware, 0.1, 0.1, Expect::Own, 2},
      {&kSerial, 0.1, 0.1, Expect::Own, 2},
      {&kFirmware, 0.1, 0.1, Expect::Own, 2}},
     {{0, 1, 2, 3.3, Send::Answers}, {1, 1, 2, 3.5, Send::Answers}}},

    // A late answer exactly at the next command's resend: the reader answers as it hears that resend.
    {"late answers exactly at the next of its kind's first send",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kSerial, 0.1, 0.3, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 1, 1, 0, Send::Answers}}},
    // The give-up 3.035 s after the resend: the late answers land on it.
    {"late answers exactly at the next of its kind's give up",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kSerial, 0.1, kNever, Expect::Error},
      {&kSerial, 0.1, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 1, 2, 3.035, Send::Answers}}},
    {"late answers exactly at the next of its kind's resend",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kSerial, 0.1, 0.05, Expect::Own, 0, 3},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 1, 2, 0, Send::Answers}, {1, 1, 2, 0.2, Send::Answers}}},
    {"the resend's late answer alone exactly at the next of its kind's resend",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kSerial, 0.1, 0.05, Expect::Own, 0, 3},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 1, 2, 0, Send::Answers, {2}}, {1, 1, 2, 0.2, Send::Answers}}},
    {"late answers exactly at another kind's resend",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kKsn, 0.1, 0.05, Expect::Own, 0, 3},
      {&kSerial, 0.1, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 1, 2, 0, Send::Answers}, {1, 1, 2, 0.2, Send::Answers}}},
    // Nothing of the next command is answered: it gives up once, with an error.
    {"late answers exactly at the next of its kind's resend then nothing",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kSerial, 0.1, kNever, Expect::Error},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 1, 2, 0, Send::Answers}}},

    // Three give-ups in a row, then answers to some sends only.
    {"three give ups then answers to some sends only then three of their kind",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kSerial, 0.1, kNever, Expect::Error},
      {&kSerial, 0.1, kNever, Expect::Error},
      {&kSerial, 1.0, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 2, 2, 3.3, Send::Answers, {2}}, {1, 2, 2, 3.4, Send::Answers, {1}}, {2, 2, 2, 3.5, Send::Answers, {2}}}},
    {"three give ups then answers to some of them only then three of their kind",
     kJack,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kSerial, 0.1, kNever, Expect::Error},
      {&kSerial, 0.1, kNever, Expect::Error},
      {&kSerial, 1.0, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 2, 1, 5.4, Send::Answers}, {2, 2, 1, 5.5, Send::Answers}}},
    {"three give ups then answers to some sends only while the next of their kind waits",
     kBle,
     {{&kKsn, 0, kNever, Expect::Error},
      {&kKsn, 0.1, kNever, Expect::Error},
      {&kKsn, 0.1, kNever, Expect::Error},
      {&kKsn, 0.1, 0.05, Expect::Own, 0, 2},
      {&kKsn, 0.1, 0.05, Expect::Own, 2},
      {&kKsn, 0.1, 0.05, Expect::Own, 2}},
     {{0, 3, 1, 0.2, Send::Answers, {1}}, {1, 3, 1, 0.3, Send::Answers, {2}}, {3, 3, 1, 0.6, Send::Answers}}},
    {"three give ups of three kinds then answers to some sends only then each kind twice",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kKsn, 0.1, kNever, Expect::Error},
      {&kFirmware, 0.1, kNever, Expect::Error},
      {&kSerial, 1.0, 0.05, Expect::Own, 2},
      {&kKsn, 0.1, 0.05, Expect::Own, 2},
      {&kFirmware, 0.1, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2},
      {&kKsn, 0.1, 0.05, Expect::Own, 2},
      {&kFirmware, 0.1, 0.05, Expect::Own, 2}},
     {{0, 2, 2, 3.3, Send::Answers, {1}}, {1, 2, 2, 3.4, Send::Answers, {2}}, {2, 2, 2, 3.5, Send::Answers, {1, 2}}}},

    // A reply said twice after a give-up.
    {"the late answer said twice then two of its kind",
     kBle | kJack,
     {{&kFirmware, 0, kNever, Expect::Error},
      {&kFirmware, 1.0, 0.05, Expect::Own, 2},
      {&kFirmware, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 6.4, Send::Twice}}},
    // Four frames for two owed sends: each copy owed to no send is dropped, not dispatched as the reader's data.
    {"each send's late answer said twice then two of its kind",
     kBle,
     {{&kKsn, 0, kNever, Expect::Error},
      {&kKsn, 1.0, 0.05, Expect::Own, 2},
      {&kKsn, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 6.4, Send::Twice, {1}}, {0, 0, 1, 6.5, Send::Twice, {2}}}},
    {"the late answer said twice exactly at the next of its kind's resend",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kSerial, 0.1, 0.05, Expect::Own, 0, 3},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 1, 2, 0, Send::Twice}, {1, 1, 2, 0.2, Send::Answers}}},
    {"the late answer said twice while another kind waits then both kinds",
     kBle,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kFirmware, 0.1, 0.05, Expect::Own, 0, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2},
      {&kFirmware, 0.1, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 1, 1, 0.2, Send::Twice}, {1, 1, 1, 0.5, Send::Answers}}},
    {"the late answer said twice then another kind then its own kind",
     kJack,
     {{&kSerial, 0, kNever, Expect::Error},
      {&kFirmware, 1.0, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2},
      {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 6.4, Send::Twice}}},

    // An answer's head, then noise, then the whole answer. Read as the rest of the head, the first noise makes a
    // 35-byte frame (the noise and the whole answer's first 16 bytes) whose CRC-16 is 0235 where it carries A001, the
    // second an 18-byte one whose CRC-16 is B7E4 where it carries 7788 (both worked out by hand, outside the code):
    // neither answers the command, which ends with the whole answer behind them.
    {"own answer head then noise then whole",
     kBle | kJack,
     {{&kSerial, 0, 0.05, Expect::Own, 0, 2}, {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 0.3, Send::HeadNoiseWhole}}},
    {"own answer head then a short frame of noise then whole",
     kBle | kJack,
     {{&kSerial, 0, 0.05, Expect::Own, 0, 2}, {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 0.3, Send::HeadNoiseWhole, {}, 1}}},
    {"own answer head then noise declaring a long frame then whole",
     kBle | kJack,
     {{&kSerial, 0, 0.05, Expect::Own, 0, 2}, {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 0.3, Send::HeadNoiseWhole, {}, 2}}},
    // The head and the noise make a frame whose CRC fails: it takes no owed send's place, so each late answer
    // behind it still finds its own send.
    {"late answer head then noise then whole while the next of its kind waits",
     kBle,
     {{&kFirmware, 0, kNever, Expect::Error},
      {&kFirmware, 0.1, 0.05, Expect::Own, 0, 2},
      {&kFirmware, 0.1, 0.05, Expect::Own, 2}},
     {{0, 1, 1, 0.2, Send::HeadNoiseWhole}, {1, 1, 1, 0.8, Send::Answers}}},
    {"late answer head then noise then whole then two of its kind",
     kBle | kJack,
     {{&kFirmware, 0, kNever, Expect::Error},
      {&kFirmware, 1.0, 0.05, Expect::Own, 2},
      {&kFirmware, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 6.4, Send::HeadNoiseWhole}}},
    {"late answer head then noise then whole while another kind waits",
     kBle,
     {{&kKsn, 0, kNever, Expect::Error},
      {&kSerial, 0.1, 0.05, Expect::Own, 0, 2},
      {&kKsn, 0.1, 0.05, Expect::Own, 2},
      {&kKsn, 0.1, 0.05, Expect::Own, 2}},
     {{0, 1, 1, 0.2, Send::HeadNoiseWhole}, {1, 1, 1, 0.8, Send::Answers}}},
    // The same for a command whose sends are not kept owed (an EMV step): the frame whose CRC fails is no answer
    // either, and the command, sent once, ends with the whole answer behind it. With the EMV code the first noise
    // makes a 35-byte frame whose CRC-16 is F67C where it carries A001, the second an 18-byte one whose CRC-16 is
    // 7938 where it carries 7788 (worked out outside the code by a bitwise CRC-16/CCITT-FALSE, which gives the
    // serial rows' 0235 and B7E4 above as well).
    {"untracked command answer head then noise then whole",
     kBle | kJack,
     {{&kEmvAuthenticate, 0, 0.05, Expect::Own, 1, 2}, {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 0.3, Send::HeadNoiseWhole}}},
    {"untracked command answer head then a short frame of noise then whole",
     kBle | kJack,
     {{&kEmvAuthenticate, 0, 0.05, Expect::Own, 1, 2}, {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 0.3, Send::HeadNoiseWhole, {}, 1}}},
    // Open on Bluetooth LE: the noise declares more than ever comes, so no frame fails its check; the head is broken
    // off by the whole answer, and a head that may be its answer ends a command not kept owed (order cannot tell
    // the whole frame after it from the reader's own result of the step). It ends with no data and no error, and
    // the whole answer reaches the dispatcher.
    {"untracked command answer head then noise declaring a long frame then whole",
     kBle | kJack,
     {{&kEmvAuthenticate, 0, 0.05, Expect::Own, 1, 2}, {&kSerial, 0.1, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 0.3, Send::HeadNoiseWhole, {}, 2}}, kBle},
    // Only the frame whose CRC fails comes: the reader heard the step, whose answer it broke, so the step is not
    // sent again; it ends with an error, never with the broken frame.
    {"untracked command answer head then a short frame of noise and nothing more",
     kBle | kJack,
     {{&kEmvAuthenticate, 0, kNever, Expect::Error, 1}, {&kSerial, 1.0, 0.05, Expect::Own, 2}},
     {{0, 0, 1, 0.3, Send::HeadNoise, {}, 1}}},
};


using Param = std::tuple<Link, int>;

class LateAnswerThirdReview : public TaggedReaderLink, public ::testing::WithParamInterface<Param> {
 protected:
  Link link() const override { return std::get<0>(GetParam()); }
  const Row& row() const { return kRows[std::get<1>(GetParam())]; }

  void heardTagged(int index, int send, platform::TimePoint now) override REQUIRES(mutex_) {
    heardOrder_[{index, send}] = ++heardCount_;
    for (const Reply& r : row().replies) {
      if (r.anchor != index || r.anchorSend != send) continue;
      readerFreeAt_ = std::max(readerFreeAt_, now + platform::fromSeconds(r.after) + 200ms);
      later_->asyncAfter(platform::fromSeconds(r.after), [this, r] { play(r); });
    }
    const Ask& a = row().asks[index];
    if (a.inTurn >= 0 && send >= a.inTurnFrom) {
      // Never before what the reader already has to say.
      const platform::TimePoint at = std::max(now + platform::fromSeconds(a.inTurn), readerFreeAt_ + 50ms);
      readerFreeAt_ = at;
      answerAt(at, index, send);
    }
  }

  void play(const Reply& r) {
    platform::MutexLock lock(mutex_);
    if (stopped_) return;
    const platform::TimePoint now = platform::now();
    std::vector<int> which = r.which;
    if (which.empty()) {
      for (int s = 1; s <= sends_[r.of]; ++s) which.push_back(s);
    }
    switch (r.send) {
      case Send::Answers:
        for (std::size_t i = 0; i < which.size(); ++i) answerAt(now + 50ms * static_cast<int>(i), r.of, which[i]);
        return;
      case Send::Twice:
        for (int i = 0; i < 2; ++i) answerAt(now + 30ms * i, r.of, which.back());
        return;
      case Send::HeadNoiseWhole:
      case Send::HeadNoise: {
        const Bytes whole = answerFor(r.of, which.back());
        const auto head = static_cast<std::ptrdiff_t>(std::min<std::size_t>(12, whole.size()));
        deliverAt(now, Bytes(whole.begin(), whole.begin() + head));
        deliverAt(now + 40ms, kNoises[r.noise]);
        if (r.send == Send::HeadNoise) return;
        for (std::size_t i = 0; i < which.size(); ++i) {
          answerAt(now + 80ms + 50ms * static_cast<int>(i), r.of, which[i]);
        }
        return;
      }
    }
  }

  // The answer to send `send` of command `index` at `when`; the reader writes down the order it answers in.
  void answerAt(platform::TimePoint when, int index, int send) REQUIRES(mutex_) {
    const Bytes frame = answerFor(index, send);
    const int heardAs = heardOrder_[{index, send}];
    const auto delay = std::max(when - platform::now(), platform::Duration::zero());
    later_->asyncAfter(delay, [this, frame, heardAs] {
      {
        platform::MutexLock lock(mutex_);
        if (stopped_) return;
        answeredOrder_.push_back(heardAs);
      }
      put(frame);
    });
  }

  void playRow();

  int heardCount_ GUARDED_BY(mutex_) = 0;
  std::map<std::pair<int, int>, int> heardOrder_ GUARDED_BY(mutex_);
  std::vector<int> answeredOrder_ GUARDED_BY(mutex_);
};

void LateAnswerThirdReview::playRow() {
  const Row& r = row();
  std::vector<std::shared_ptr<std::optional<Ending>>> endings;
  for (const Ask& a : r.asks) {
    if (!endings.empty()) {
      auto last = endings.back();
      ASSERT_TRUE(sim_.runUntil([&] { return last->has_value(); }, 30s)) << "command #" << endings.size() - 1;
    }
    sim_.runFor(platform::fromSeconds(a.delay));
    endings.push_back(askOn(device(), *a.command, static_cast<int>(endings.size())));
  }
  ASSERT_TRUE(sim_.runUntil([&] { return endings.back()->has_value(); }, 30s));
  sim_.runFor(10s);

  platform::MutexLock lock(mutex_);
  // The scripted reader answered in the order it heard (else the row, not the device, is wrong).
  ASSERT_TRUE(std::is_sorted(answeredOrder_.begin(), answeredOrder_.end()))
      << ::testing::PrintToString(answeredOrder_);
  for (size_t i = 0; i < endings.size(); ++i) {
    const Ending& e = **endings[i];
    const auto owner = owner_.find(e.data);
    const std::string got = e.rc != 0                ? "error " + std::to_string(e.rc)
                            : owner == owner_.end() ? "data " + platform::toHex(e.data)
                                                    : std::string(r.asks[owner->second].command->name) + " #" +
                                                          std::to_string(owner->second) + "'s answer";
    const bool own = e.rc == 0 && owner != owner_.end() && owner->second == static_cast<int>(i);
    const int heardSends = sends_[static_cast<int>(i)];
    SCOPED_TRACE("command #" + std::to_string(i) + " (" + r.asks[i].command->name + ", " +
                 std::to_string(heardSends) + " sends) ended with " + got);
    switch (r.asks[i].expect) {
      case Expect::Own: EXPECT_TRUE(own); break;
      case Expect::Error: EXPECT_NE(e.rc, 0u); break;
      case Expect::OwnOrError: EXPECT_TRUE(own || e.rc != 0); break;
    }
    if (r.asks[i].mostSends > 0) {
      EXPECT_LE(heardSends, r.asks[i].mostSends) << "sent again";
    }
  }
  // No command's answer reaches the dispatcher as the reader's data.
  for (const Bytes& d : unsolicited()) {
    for (const auto& [data, index] : owner_) {
      EXPECT_EQ(platform::toHex(d).find(platform::toHex(data)), std::string::npos)
          << r.asks[index].command->name << " #" << index << "'s answer went to the dispatcher: " << platform::toHex(d);
    }
  }
}

TEST_P(LateAnswerThirdReview, EachCommandEndsWithItsOwnAnswerOrAnError) { playRow(); }

// The rows that show an open fault: they run only when asked for.
class OpenLateAnswerThirdReview : public LateAnswerThirdReview {};
TEST_P(OpenLateAnswerThirdReview, DISABLED_EachCommandEndsWithItsOwnAnswerOrAnError) { playRow(); }

std::vector<Param> params(bool open) {
  std::vector<Param> out;
  forEachRowOnItsLinks(kRows, [&](Link link, int i) {
    if (((kRows[i].failsOn & bitOf(link)) != 0) == open) out.emplace_back(link, i);
  });
  return out;
}

std::string testName(const ::testing::TestParamInfo<Param>& info) {
  return rowTestName(std::get<0>(info.param), kRows[std::get<1>(info.param)].name);
}

INSTANTIATE_TEST_SUITE_P(Device, LateAnswerThirdReview, ::testing::ValuesIn(params(false)), testName);
INSTANTIATE_TEST_SUITE_P(Device, OpenLateAnswerThirdReview, ::testing::ValuesIn(params(true)), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenLateAnswerThirdReview);

}  // namespace
