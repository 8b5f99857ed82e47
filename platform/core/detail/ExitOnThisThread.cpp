#include "platform/core/detail/ExitOnThisThread.h"

#include <cstdint>

#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <link.h>
#include <unwind.h>

namespace platform::detail {

namespace {
// The C library's exit(): its frame is on a thread's stack while that thread's exit handlers, static destructors
// and thread_local destructors run.
struct CodeRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};

CodeRange findExit() {
  CodeRange range;
  // Looked up in the C library itself: the program may hold a stub of its own for exit().
  void* libc = dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
  if (libc == nullptr) return range;
  void* fn = dlsym(libc, "exit");
  dlclose(libc);
  Dl_info info{};
  void* entry = nullptr;
  if (fn == nullptr || dladdr1(fn, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return range;
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  range.begin = reinterpret_cast<uintptr_t>(fn);
  range.end = range.begin + symbol->st_size;
  return range;
}

const CodeRange& exitCode() {
  static const CodeRange range = findExit();
  return range;
}

// Deep enough for any exit handler's wait; a stack deeper than this is taken as not exiting.
constexpr int kMostFrames = 256;

struct Search {
  CodeRange range;
  int frames = 0;
  bool found = false;
};

_Unwind_Reason_Code visitFrame(_Unwind_Context* frame, void* arg) {
  auto& search = *static_cast<Search*>(arg);
  int beforeInstruction = 0;
  const uintptr_t ip = _Unwind_GetIPInfo(frame, &beforeInstruction);
  // A return address: the call it returns from lies just before it (exit() ends with its call, which never returns).
  const uintptr_t at = beforeInstruction != 0 ? ip : ip - 1;
  if (at >= search.range.begin && at < search.range.end) {
    search.found = true;
    return _URC_END_OF_STACK;
  }
  return ++search.frames < kMostFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

bool exitOnTheStack() {
  Search search{exitCode()};
  if (search.range.begin == search.range.end) return false;
  _Unwind_Backtrace(visitFrame, &search);
  return search.found;
}

enum class Seen : unsigned char { not_yet, watching, threadLocalsGone };
thread_local Seen t_seen = Seen::not_yet;
thread_local bool t_exiting = false;

// exit() destroys the calling thread's thread_locals before it runs any exit handler or static destructor; a thread
// that ends destroys them too, with no exit() on its stack.
struct ThreadLocalsWatch {
  ThreadLocalsWatch() = default;
  ThreadLocalsWatch(const ThreadLocalsWatch&) = delete;
  ThreadLocalsWatch& operator=(const ThreadLocalsWatch&) = delete;
  ~ThreadLocalsWatch() {
    t_seen = Seen::threadLocalsGone;
    if (exitOnTheStack()) t_exiting = true;
  }
};
}  // namespace

bool exitUnderWayOnThisThread() {
  if (t_exiting) return true;
  switch (t_seen) {
    case Seen::watching:
      return false;
    case Seen::not_yet: {
      t_seen = Seen::watching;
      // Made now, on the first call: made during exit() it is never destroyed, and the stack below says so.
      static thread_local ThreadLocalsWatch watch;
      (void)watch;
      break;
    }
    case Seen::threadLocalsGone:
      // A thread that ended without exit() may yet run it (the last thread of a process whose initial thread left).
      break;
  }
  t_exiting = exitOnTheStack();
  return t_exiting;
}

}  // namespace platform::detail
