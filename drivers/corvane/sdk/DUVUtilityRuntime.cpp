// The parts of DUVUtility that touch the platform: amounts, SHA-1, waits on the run loop and the resource bundle.
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/crypto/Crypto.h"

namespace morvask {

namespace {

// Ten integer digits and two decimals, with no separator.
constexpr size_t kAmountDigits = 12;       // EMV n 12: tags 9F02 and 9F03
constexpr size_t kMaxIntegerDigits = 10;
constexpr const char* kBundleName = "Corvane.bundle";
constexpr platform::Duration kPauseSlice = std::chrono::milliseconds(100);

using WaitFlag = std::shared_ptr<std::atomic<bool>>;

// The pauses in progress, so doneWaiting can end them; each pause owns its own flag.
struct Waits {
  platform::Mutex mutex;
  // Ordered by pointer, so two pauses never share an entry.
  std::set<WaitFlag> active GUARDED_BY(mutex);
};
Waits& waits() {
  static Waits w;
  return w;
}

struct Bundle {
  platform::Mutex mutex;
  std::optional<std::string> resourceDirectory GUARDED_BY(mutex);
  bool lookedUp GUARDED_BY(mutex) = false;
  std::optional<std::string> path GUARDED_BY(mutex);
};
Bundle& bundle() {
  static Bundle b;
  return b;
}

// When the link can't be read, the result is "." and lookups depend on the working directory.
std::string programDirectory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace

// Gives the amount as twelve digits in hundredths: 12.34 is printed "12.34", the point is at index
// 2, so eight zeros, "12" and "34" make "000000001234". Negative, infinite and NaN amounts give
// nullopt.
std::optional<std::string> DUVUtility::dtv(double amount) {
  if (!std::isfinite(amount) || amount < 0) return std::nullopt;
  if (amount == 0) amount = 0;  // -0.0 would print a sign
  char text[400];  // the largest finite double has 309 integer digits
  const auto [end, ec] = std::to_chars(text, text + sizeof text, amount, std::chars_format::fixed, 2);
  if (ec != std::errc()) return std::nullopt;
  const std::string_view formatted(text, static_cast<size_t>(end - text));
  const size_t point = formatted.find('.');
  // Checked after rounding: 9999999999.999 prints as 10000000000.00, whose eleven integer digits
  // are refused. It also keeps the subtraction below from wrapping.
  if (point == std::string_view::npos || point > kMaxIntegerDigits) return std::nullopt;
  std::string digits(kMaxIntegerDigits - point, '0');
  digits.append(formatted.substr(0, point));
  digits.append(formatted.substr(point + 1));
  if (digits.size() != kAmountDigits) return std::nullopt;
  return digits;
}

DUVUtility::Bytes DUVUtility::computeSHA1(std::span<const uint8_t> data) { return platform::crypto::sha1(data); }

// Blocks the caller but keeps its run loop turning until the timer or doneWaiting clears the flag.
void DUVUtility::pause(float seconds) {
  auto flag = std::make_shared<std::atomic<bool>>(true);
  Waits& w = waits();
  {
    platform::MutexLock lock(w.mutex);
    w.active.insert(flag);
  }
  platform::RunLoop& loop = platform::RunLoop::current();
  // Negative and NaN seconds become 0. The callback holds its own copy of the flag, so the flag
  // outlives this frame if needed.
  auto timer = platform::Timer::scheduled(
      platform::fromSeconds(seconds > 0 ? seconds : 0), false, [flag](platform::Timer&) { *flag = false; }, loop);
  while (*flag) loop.runOnce(kPauseSlice);
  // After an early doneWaiting the timer may still be pending.
  timer->invalidate();
  // The lock is not held while the loop runs, because doneWaiting and a pause started from a
  // callback need it too.
  platform::MutexLock lock(w.mutex);
  w.active.erase(flag);
}

// Ends every pause in progress, on whichever thread it runs.
void DUVUtility::doneWaiting() {
  Waits& w = waits();
  platform::MutexLock lock(w.mutex);
  for (const auto& flag : w.active) *flag = false;
}

std::optional<std::string> DUVUtility::frameworkBundle() {
  Bundle& b = bundle();
  platform::MutexLock lock(b.mutex);
  if (!b.lookedUp) {
    // Set before the check, so a missing bundle is remembered too and the disk isn't asked again
    // until setResourceDirectory.
    b.lookedUp = true;
    const std::filesystem::path candidate =
        std::filesystem::path(b.resourceDirectory.value_or(programDirectory())) / kBundleName;
    std::error_code ec;
    if (std::filesystem::is_directory(candidate, ec)) b.path = candidate.string();
  }
  return b.path;
}

void DUVUtility::setResourceDirectory(std::string directory) {
  Bundle& b = bundle();
  platform::MutexLock lock(b.mutex);
  b.resourceDirectory = std::move(directory);
  b.lookedUp = false;
  b.path.reset();
}

}  // namespace morvask
