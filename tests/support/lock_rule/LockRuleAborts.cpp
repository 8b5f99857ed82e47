// A test binary aborts on a wait on another thread with a platform mutex held: the suite stops at the wait that
// would freeze one run in a thousand, whether or not this run froze. Set before main, so before any test's thread.
#include "platform/core/HeldLocks.h"

namespace {
const bool kLockRuleAborts = [] {
  platform::setLockRuleAborts(true);
  return true;
}();
}  // namespace
