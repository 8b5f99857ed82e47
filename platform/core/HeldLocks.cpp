#include "platform/core/HeldLocks.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Console.h"
#include "platform/core/Thread.h"

namespace platform {

namespace {

#ifdef PLATFORM_LOCK_RULE_ABORTS
constexpr bool kAbortsByDefault = true;
#else
constexpr bool kAbortsByDefault = false;
#endif

std::atomic<bool> g_aborts{kAbortsByDefault};
thread_local int t_held = 0;
// Set while this thread reports: an application's sink that waits under the caller's locks must not report again
// (the console's own lock is held then).
thread_local bool t_reporting = false;

// The places already reported in the field. A plain std::mutex: it is no platform mutex, so it counts for nothing.
struct Reported {
  std::mutex mutex;
  std::array<std::uintptr_t, kLockRuleReportLimit> places{};
  int count = 0;
  bool overflowSaid = false;
};
Reported& reported() {
  static Reported* r = new Reported;  // never destroyed: threads may wait at exit
  return *r;
}

// The toolkit's own shared objects: this library and the four built on it. A wait one of them makes on behalf of an
// application's call is the application's, at the place that called into them.
constexpr std::array<const char*, 5> kToolkitObjects = {"libplatform.so", "libVarnelo.so", "libDrennik.so",
                                                        "libMorvask.so", "libTelvora.so"};

bool isToolkitObject(const Dl_info& info, const void* platformBase) {
  if (info.dli_fbase == platformBase) return true;
  if (info.dli_fname == nullptr) return false;
  const char* slash = std::strrchr(info.dli_fname, '/');
  const char* name = slash != nullptr ? slash + 1 : info.dli_fname;
  for (const char* object : kToolkitObjects) {
    if (std::strncmp(name, object, std::strlen(object)) == 0) return true;
  }
  return false;
}

// Where a wait was asked for. `place` is the application's: the first caller outside the toolkit's libraries (else,
// for a wait of the toolkit's own threads, the first caller outside this library, else the function that called
// the wait); it tells one report from another. `call` is the toolkit's public call the application made there,
// when that is another library's (a driver's or the reader manager's, which waits on the application's behalf);
// 0 when the application called this library itself.
struct Place {
  std::uintptr_t place = 0;
  std::uintptr_t call = 0;
};

Place placeOfWait() {
  constexpr int kDepth = 48;
  std::array<void*, kDepth> frames{};
  const int n = backtrace(frames.data(), kDepth);
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&placeOfWait), &self) == 0) self.dli_fbase = nullptr;
  auto frame = [&](int i) { return reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]); };
  std::uintptr_t outsideThisLibrary = 0;
  std::uintptr_t lastOfAnotherLibrary = 0;
  for (int i = 1; i < n; ++i) {
    Dl_info info{};
    if (dladdr(frames[static_cast<std::size_t>(i)], &info) == 0) continue;
    if (!isToolkitObject(info, self.dli_fbase)) return Place{frame(i), lastOfAnotherLibrary};
    if (info.dli_fbase != self.dli_fbase) {
      if (outsideThisLibrary == 0) outsideThisLibrary = frame(i);
      lastOfAnotherLibrary = frame(i);
    }
  }
  if (outsideThisLibrary != 0) return Place{outsideThisLibrary, 0};
  return Place{n > 2 ? frame(2) : 0, 0};
}

// "function+0xN (object+0xM)" where the symbol is known, else "object+0xM" (for addr2line).
std::string describe(std::uintptr_t place) {
  if (place == 0) return "an unknown place";
  const auto call = reinterpret_cast<void*>(place - 1);  // the call itself, not the instruction after it
  Dl_info info{};
  if (dladdr(call, &info) == 0 || info.dli_fname == nullptr) {
    char raw[32];
    std::snprintf(raw, sizeof raw, "%p", call);
    return raw;
  }
  const char* slash = std::strrchr(info.dli_fname, '/');
  const char* object = slash != nullptr ? slash + 1 : info.dli_fname;
  char offset[48];
  std::snprintf(offset, sizeof offset, "+0x%zx",
                static_cast<std::size_t>(place - 1 - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
  std::string text = std::string(*object != '\0' ? object : "the program") + offset;
  if (info.dli_sname == nullptr) return text;
  int status = -1;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status),
                                                   &std::free);
  char within[48];
  std::snprintf(within, sizeof within, "+0x%zx",
                static_cast<std::size_t>(place - 1 - reinterpret_cast<std::uintptr_t>(info.dli_saddr)));
  return std::string(status == 0 && name ? name.get() : info.dli_sname) + within + " (" + text + ")";
}

// Whether `place` is new to the field's reports (and so is to be said), noting it; the line to say once the
// table is full goes in `overflow`.
bool firstTimeAt(std::uintptr_t place, bool* overflow) {
  Reported& r = reported();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (int i = 0; i < r.count; ++i) {
    if (r.places[static_cast<std::size_t>(i)] == place) return false;
  }
  if (r.count == kLockRuleReportLimit) {
    *overflow = !r.overflowSaid;
    r.overflowSaid = true;
    return false;
  }
  r.places[static_cast<std::size_t>(r.count++)] = place;
  return true;
}

std::string reportLine(const char* wait, int held, const Place& place) {
  const std::string thread = Thread::currentName();
  const std::string call = place.call != 0 ? ", in its call of " + describe(place.call) : std::string();
  return "*** lock rule broken: thread \"" + (thread.empty() ? std::string("?") : thread) +
         "\" waits on another thread (" + wait + ") while holding " + std::to_string(held) +
         " platform mutex(es), at " + describe(place.place) + call + "; release them before waiting ***";
}

}  // namespace

int heldLockCount() { return t_held; }

bool lockRuleAborts() { return g_aborts.load(std::memory_order_relaxed); }

void setLockRuleAborts(bool aborts) { g_aborts.store(aborts, std::memory_order_relaxed); }

void assertNoLockHeld(const char* wait, int givenBack) {
  if (t_held <= givenBack || t_reporting) return;
  t_reporting = true;
  struct Done {
    ~Done() { t_reporting = false; }
  } done;
  const int held = t_held - givenBack;
  const Place place = placeOfWait();
  if (lockRuleAborts()) {
    const std::string line = reportLine(wait, held, place);
    std::fprintf(stderr, "\n%s\n", line.c_str());
    std::fflush(stderr);
    std::abort();
  }
  bool overflow = false;
  if (firstTimeAt(place.place, &overflow)) {
    Console::log(reportLine(wait, held, place));
  } else if (overflow) {
    Console::logf("*** lock rule broken at more than %d places: later places are not reported ***",
                  kLockRuleReportLimit);
  }
}

namespace detail {
void noteLockTaken() { ++t_held; }
void noteLockReleased() {
  if (t_held > 0) --t_held;
}
void forgetLockRuleReports() {
  Reported& r = reported();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.count = 0;
  r.overflowSaid = false;
}
}  // namespace detail

}  // namespace platform
