// Applications whose singletons wait on the main queue as the process exits (main_queue_exit_app, one shape per
// row), each run as processes of their own, two at once: each must exit with status 0 within its bound, and each
// wait made at exit must end and say how.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// A run that takes longer than this hangs: a row normally ends in well under a second (the bounded flush in two).
constexpr auto kExitBound = std::chrono::seconds(20);
constexpr int kRounds = 2;
constexpr int kAtOnce = 2;

struct Row {
  const char* name;
  // Lines the run must print, each the start of one line ("logger: " then what its wait returned).
  std::vector<std::string> lines;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

struct AppRun {
  pid_t pid = -1;
  std::string outPath;
  bool exited = false;
  int status = 0;
  std::string out;
};

AppRun start(const std::string& row, int index) {
  AppRun run;
  run.outPath = ::testing::TempDir() + "main_queue_exit_" + row + "_" + std::to_string(::getpid()) + "_" +
                std::to_string(index) + ".out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string app = MAIN_QUEUE_EXIT_APP;
  std::vector<char*> argv{app.data(), const_cast<char*>(row.c_str()), nullptr};
  const int rc = posix_spawn(&run.pid, app.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) run.pid = -1;
  return run;
}

// Waits for the process to end, or kills it once the bound has passed (a hang fails, it never blocks the suite).
void finish(AppRun& run, std::chrono::steady_clock::time_point deadline) {
  while (run.pid > 0) {
    const pid_t done = ::waitpid(run.pid, &run.status, WNOHANG);
    if (done == run.pid) {
      run.exited = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(run.pid, SIGKILL);
      ::waitpid(run.pid, &run.status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(run.outPath);
  std::stringstream text;
  text << in.rdbuf();
  run.out = text.str();
  std::remove(run.outPath.c_str());
}

bool hasLineStarting(const std::string& out, const std::string& start) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

class MainQueueExit : public ::testing::TestWithParam<Row> {};

TEST_P(MainQueueExit, ProcessExitsAndEachWaitEnds) {
  const Row& row = GetParam();
  for (int round = 0; round < kRounds; ++round) {
    std::vector<AppRun> runs;
    for (int i = 0; i < kAtOnce; ++i) runs.push_back(start(row.name, round * kAtOnce + i));
    const auto deadline = std::chrono::steady_clock::now() + kExitBound;
    // Every run is ended (or killed) before any check, so a hang leaves no process behind.
    for (AppRun& run : runs) finish(run, deadline);
    for (AppRun& run : runs) {
      ASSERT_GT(run.pid, 0) << "could not start " << MAIN_QUEUE_EXIT_APP;
      SCOPED_TRACE(std::string("row ") + row.name + ", output:\n" + run.out);
      ASSERT_TRUE(run.exited) << "still running after " << kExitBound.count() << " s (killed)";
      ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
      EXPECT_EQ(WEXITSTATUS(run.status), 0);
      for (const std::string& line : row.lines) EXPECT_TRUE(hasLineStarting(run.out, line)) << "no line " << line;
      EXPECT_TRUE(hasLineStarting(run.out, "main: end"));
      RecordProperty(std::string("output_") + std::to_string(round), run.out);
    }
  }
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Rows, MainQueueExit,
    ::testing::Values(Row{"before_wait_sync", {"first wait: done", "logger: "}},
                      Row{"after_wait_sync", {"first wait: done", "logger: "}},
                      Row{"after_wait_post_and_wait", {"first wait: done", "analytics: "}},
                      Row{"after_wait_async_then_condition", {"first wait: done", "flushOnAsync: "}},
                      Row{"after_wait_join_thread_that_syncs", {"first wait: done", "flushOnThread: "}},
                      Row{"made_on_another_thread", {"first wait: done", "logger: "}},
                      Row{"first_wait_on_another_thread", {"first wait: done", "logger: "}},
                      Row{"made_in_main_queue_callback", {"first wait: done", "made in callback: done", "logger: "}},
                      Row{"several_before_and_after",
                          {"first wait: done", "crashReporter: ", "logger: ", "analytics: ", "flushOnThread: "}},
                      Row{"std_exit_from_main", {"first wait: done", "logger: "}},
                      Row{"exit_while_another_thread_waits", {"first wait: done", "logger: "}},
                      Row{"never_waited", {"logger: ", "analytics: "}},
                      Row{"never_waited_main_loop_spun", {"logger: "}},
                      Row{"main_thread_spins_main_loop", {"first wait: done", "logger: "}},
                      Row{"exit_on_plain_thread_before_wait", {"first wait: done", "logger: "}},
                      Row{"exit_on_plain_thread_after_wait", {"first wait: done", "logger: "}},
                      Row{"exit_on_plain_thread_made_there_after_its_wait", {"first wait: done", "analytics: "}},
                      Row{"exit_on_platform_thread_after_wait", {"first wait: done", "logger: "}},
                      Row{"exit_in_main_queue_turn_on_host_after_wait",
                          {"first wait: done", "logger: ", "flushOnThread: "}},
                      Row{"exit_in_main_queue_turn_on_initial_thread_after_wait",
                          {"first wait: done", "logger: ", "flushOnThread: "}},
                      Row{"main_returns_as_plain_thread_exits_after_wait", {"first wait: done"}}),
    rowName);

}  // namespace
