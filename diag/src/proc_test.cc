#include "orv/diag/proc.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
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
  const auto pid = SpawnProcess(
      {"/bin/sh", "-c", "printf '%s|' \"$0\" \"$@\"; read x || echo eof", "a b", "c;d"}, fd);
  ::close(fd);
  ASSERT_TRUE(std::holds_alternative<pid_t>(pid));
  ReapChild(std::get<pid_t>(pid));
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "a b|c;d|eof\n");
}

TEST(SpawnProcessTest, MissingProgramIsAnError) {
  const auto r = SpawnProcess({"/nonexistent/rsh", "x"}, -1);
  ASSERT_TRUE(std::holds_alternative<RuntimeError>(r));
  EXPECT_EQ(std::get<RuntimeError>(r).number, ENOENT);
}

TEST(ProcessTest, FindsTheChildAndKillsIt) {
  const auto spawned = SpawnProcess({"/bin/sh", "-c", "sleep 60 & wait"}, -1);
  ASSERT_TRUE(std::holds_alternative<pid_t>(spawned));
  const pid_t parent = std::get<pid_t>(spawned);
  pid_t child = 0;
  const auto deadline = steady_clock::now() + std::chrono::seconds(30);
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
  EXPECT_FALSE(KillProcess(parent));  // reaped: nothing left to signal
}

TEST(ProcessTest, NonPositiveIdsAreNeverSignalled) {
  EXPECT_FALSE(KillProcess(0));
  EXPECT_FALSE(KillProcess(-1));
  EXPECT_EQ(FindChildProcess(0), 0);
}

}  // namespace
}  // namespace orv::diag
