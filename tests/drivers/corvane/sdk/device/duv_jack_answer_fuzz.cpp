// Arbitrary frames heard on the jack while a command waits: the first byte picks the reply format and, with its
// top bit, that the next two bytes are the ReVOdank2 command in flight (code, sub-command); the rest is cut into
// frames by its own length bytes. Frames join the answer only until it is whole (a frame that starts it afresh
// drops the pieces before it, and a stray head is dropped from the answer read behind it); after that, every frame
// is the reader's own, and so is a card notice at any time. Each frame is also searched for the reader's frame behind
// stray bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_JackAnswer.h"
#include "drivers/corvane/sdk/device/DUV_ReaderAnswers.h"
#include "platform/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace duv = morvask::duv;
  if (size == 0) return 0;
  const auto format = static_cast<duv::JackReplyFormat>(data[0] % 3);
  std::span<const uint8_t> rest(data + 1, size - 1);
  std::optional<duv::RevoCommand> command;
  if ((data[0] & 0x80) != 0 && rest.size() >= 2) {
    command = duv::RevoCommand{rest[0], rest[1]};
    rest = rest.subspan(2);
  }
  platform::Bytes gathered;
  bool whole = false;
  while (!rest.empty()) {
    const size_t n = rest[0] == 0 ? 1 : rest[0];
    rest = rest.subspan(1);
    const auto frame = rest.first(n < rest.size() ? n : rest.size());
    rest = rest.subspan(frame.size());
    // The reader's frame found in a burst lies inside it, and begins with a whole ReVOdank2 header or a sound
    // legacy package; only an awaited answer's head cut short is taken as it is.
    for (const bool answerMayOpen : {false, true}) {
      const auto start = duv::revoJackFrameStart(frame, answerMayOpen);
      if (!start) continue;
      if (*start >= frame.size()) std::abort();
      const auto found = frame.subspan(*start);
      const bool header = found.size() >= duv::kRevoHeaderSize &&
                          std::equal(duv::revoHeader().begin(), duv::revoHeader().end(), found.begin());
      const bool package = found[0] == duv::kStx;
      const bool swipe = *start == 0 && duv::readerFrameOf(found) == duv::ReaderFrame::ClearSwipe;
      if (!header && !package && !swipe && !(answerMayOpen && *start == 0)) std::abort();
    }
    (void)duv::jackAnswerOpen(gathered, format);
    const auto g = duv::gatherJackFrame(gathered, frame, format, command);
    const auto role = g.role;
    if (duv::classifyJackFrame(gathered, frame, format, command) != role) std::abort();
    if (whole && role != duv::JackFrameRole::Event) std::abort();
    if (duv::readerFrameOf(frame) == duv::ReaderFrame::CardNotice && role != duv::JackFrameRole::Event) std::abort();
    (void)duv::endsWithTheTransaction(frame);
    if (!duv::takesFrame(role)) continue;
    // Only pieces that are still open are ever dropped for a frame that starts the answer afresh.
    if (duv::dropsGathered(role) && gathered.empty()) std::abort();
    // The answer is the joined bytes or their tail (read afresh behind a stray head), never anything else.
    platform::Bytes joined = gathered;
    joined.insert(joined.end(), frame.begin(), frame.end());
    if ((g.answer.empty() && !joined.empty()) || g.answer.size() > joined.size() ||
        !std::equal(g.answer.begin(), g.answer.end(), joined.end() - static_cast<std::ptrdiff_t>(g.answer.size()))) {
      std::abort();
    }
    // As the exchange does: what it gathers next to is the answer as the decoder gathered it.
    gathered = g.answer;
    whole = duv::endsAnswer(role);
  }
  return 0;
}
