/*
 * Exercises the process helpers on real /bin/sh children: argument passing and standard streams in
 * SpawnProcess, finding a child through /proc, killing by id, and the terminate-then-kill that
 * EndChild applies to a child and its own child. Waits are polled against 30 s deadlines because
 * the shell forks its children after SpawnProcess has already returned.
 */
#include "orv/diag/proc.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "orv/testsupport/temp_store.h"

namespace orv::diag {
namespace {

using std::chrono::steady_clock;

TEST(SpawnProcessTest, RedirectsStandardOutputToTheFile) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "out.txt").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The shell prints $0 and each argument followed by "|", so "a b" and "c;d" coming back intact
  // shows each element arrives as one argument; read sees end of file because the child's standard
  // input is /dev/null.
  const auto pid = SpawnProcess(
      {"/bin/sh", "-c", "printf '%s|' \"$0\" \"$@\"; read x || echo eof", "a b", "c;d"}, fd);
  ::close(fd);
  ASSERT_TRUE(std::holds_alternative<pid_t>(pid));
  // Waiting for the exit guarantees the file is complete before it is read.
  ReapChild(std::get<pid_t>(pid));
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "a b|c;d|eof\n");
}

TEST(SpawnProcessTest, MissingProgramIsAnError) {
  const auto r = SpawnProcess({"/nonexistent/rsh", "x"}, -1);
  ASSERT_TRUE(std::holds_alternative<RuntimeError>(r));
  // posix_spawn reports the failure as its return code, which SystemError wraps, so the number is
  // ENOENT.
  EXPECT_EQ(std::get<RuntimeError>(r).number, ENOENT);
}

TEST(ProcessTest, FindsTheChildAndKillsIt) {
  const auto spawned = SpawnProcess({"/bin/sh", "-c", "sleep 60 & wait"}, -1);
  ASSERT_TRUE(std::holds_alternative<pid_t>(spawned));
  const pid_t parent = std::get<pid_t>(spawned);
  pid_t child = 0;
  const auto deadline = steady_clock::now() + std::chrono::seconds(30);
  // The sleep appears in /proc only once the shell has forked it, so the search is retried.
  while (child == 0 && steady_clock::now() < deadline) {
    child = FindChildProcess(parent);
    if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(child, 0);
  EXPECT_FALSE(ChildEnded(parent));
  EXPECT_TRUE(KillProcess(child));
  EXPECT_TRUE(KillProcess(parent));
  ReapChild(parent);
  EXPECT_EQ(FindChildProcess(parent), 0);
  // After the reap pidfd_open fails with an error other than ENOSYS, so KillProcess returns false
  // without falling back to kill.
  EXPECT_FALSE(KillProcess(parent));  // reaped: nothing left to signal
}

// Waits for the file a child writes its grandchild's id into.
pid_t ReadPid(const std::string& path) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(30);
  while (steady_clock::now() < deadline) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// A zombie counts as gone, as does a stat file that can no longer be read; ") Z" is the state
// right after the command name in /proc/<pid>/stat.
bool Gone(pid_t pid) {
  // The grandchild is reparented once its parent ends; wait until it is reaped.
  const auto deadline = steady_clock::now() + std::chrono::seconds(30);
  while (steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    if (!stat || all.find(") Z") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProcessTest, EndChildTerminatesThenKillsTheChildAndItsOwnChild) {
  struct Case {
    const char* name;
    bool ignores_term;  // then only SIGKILL ends it, after the grace period
  };
  for (const Case& c : {Case{"ObeysTerm", false}, Case{"IgnoresTerm", true}}) {
    testsupport::TempDir dir;
    const std::string grandchild_file = (dir.path() / "grandchild").string();
    const std::string term_file = (dir.path() / "term").string();
    const std::string trap =
        c.ignores_term ? "trap '' TERM; " : "trap 'echo > \"" + term_file + "\"; exit 0' TERM; ";
    std::string script = trap;
    script += "sleep 60 & echo $! > '";
    script += grandchild_file;
    script += "'; while :; do wait; done";
    const auto spawned = SpawnProcess({"/bin/sh", "-c", script}, -1);
    ASSERT_TRUE(std::holds_alternative<pid_t>(spawned)) << c.name;
    const pid_t child = std::get<pid_t>(spawned);
    const pid_t grandchild = ReadPid(grandchild_file);
    ASSERT_GT(grandchild, 0) << c.name;
    EndChild(child, std::chrono::milliseconds(300));
    // kill with signal 0 still succeeds on a zombie, so failure means EndChild also reaped the
    // child.
    EXPECT_NE(::kill(child, 0), 0) << c.name;  // ended and reaped
    EXPECT_TRUE(Gone(grandchild)) << c.name;
    EXPECT_EQ(std::filesystem::exists(term_file), !c.ignores_term) << c.name;
  }
}

TEST(ProcessTest, NonPositiveIdsAreNeverSignalled) {
  // These must return false before any signal: kill with -1 reaches every process the caller may
  // signal, and 0 its whole process group.
  EXPECT_FALSE(KillProcess(0));
  EXPECT_FALSE(KillProcess(-1));
  EXPECT_EQ(FindChildProcess(0), 0);
}

}  // namespace
}  // namespace orv::diag
