// An application's singleton made on first use whose destructor waits on the main queue as the process exits (an
// analytics client handing its last report to the main queue from its own thread): the process exits every time,
// whether the singleton was made before or after another thread's first wait on the main queue. Each run is a
// process of its own, bounded in time, so a process that never exits fails the test rather than hang it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A run exits within milliseconds; a sanitized build on a loaded machine takes longer, a hang for ever.
constexpr auto kExitBound = 30s;
constexpr int kRunsEach = 6;

struct AppRun {
  bool exited = false;
  int status = -1;  // the wait status, once exited
  std::string out;
};

// Runs the application with `variant`; kills it if it has not exited within kExitBound.
AppRun runApp(const char* variant) {
  AppRun run;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(LAZY_SINGLETON_APP), const_cast<char*>(variant), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, LAZY_SINGLETON_APP, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return run;
  }
  // The process's own descriptor becomes readable as it exits: an event to wait for, bounded.
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd ready{pidFd, POLLIN, 0};
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kExitBound);
  run.exited = pidFd >= 0 && poll(&ready, 1, static_cast<int>(bound.count())) == 1;
  if (!run.exited) kill(pid, SIGKILL);
  waitpid(pid, &run.status, 0);
  if (pidFd >= 0) close(pidFd);
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  return run;
}

TEST(LazySingletonAtExit, TheProcessExitsWheneverTheSingletonWasMade) {
  for (const char* variant : {"made-before-the-first-wait", "made-after-the-first-wait"}) {
    for (int i = 0; i < kRunsEach; ++i) {
      const AppRun run = runApp(variant);
      ASSERT_TRUE(run.exited) << variant << ", run " << i << ": still running after "
                              << std::chrono::duration_cast<std::chrono::seconds>(kExitBound).count() << " s";
      ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << variant << ": status " << run.status;
      // The destructor ran and its wait ended unserved: nothing spins the main loop once main has returned.
      EXPECT_EQ(run.out, "last report: dropped\n") << variant << ", run " << i;
    }
  }
}

}  // namespace
