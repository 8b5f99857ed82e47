#pragma once
// Runs a program as a process of its own and waits for it, at most `bound` of real time: a child that has not ended
// by then is killed and reported as hung, so a process that never exits fails its row instead of hanging the test.
// Standard output and standard error come back together.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace exit_review {

struct ChildRun {
  bool ended = false;  // false: still running at the bound, and killed
  int status = 0;      // waitpid's status when it ended
  std::string output;  // standard output and standard error, interleaved
  bool exitedWith(int code) const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == code; }
  std::string describe() const {
    if (!ended) return "still running at the bound (killed)";
    if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended oddly";
  }
};

inline ChildRun runBounded(const std::vector<std::string>& args, std::chrono::milliseconds bound,
                           const std::vector<std::string>& extraEnv = {}) {
  ChildRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.output = "pipe failed";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const auto& e : extraEnv) envStrings.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    run.output = "spawn failed: " + std::to_string(spawned);
    return run;
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool outputOpen = true;
  bool exited = false;
  while ((outputOpen || !exited) && std::chrono::steady_clock::now() < deadline) {
    pollfd polled[2] = {{outputOpen ? fds[0] : -1, POLLIN, 0}, {exited ? -1 : pidfd, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::poll(polled, 2, static_cast<int>(std::max<long long>(left.count(), 0))) < 0) continue;
    if (polled[0].revents) {
      char buffer[4096];
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got > 0) run.output.append(buffer, static_cast<std::size_t>(got));
      else outputOpen = false;
    }
    if (polled[1].revents) exited = true;
  }
  if (!exited) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.ended = exited;
  run.status = status;
  ::close(fds[0]);
  if (pidfd >= 0) ::close(pidfd);
  return run;
}

}  // namespace exit_review
