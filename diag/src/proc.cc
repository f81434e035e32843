#include "orv/diag/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace orv::diag {
namespace {

// The parent id from /proc/<pid>/stat: the field after the command name in
// parentheses (which may itself hold blanks and parentheses).
pid_t ParentOf(const char* pid_text) {
  std::ifstream in(std::string("/proc/") + pid_text + "/stat");
  if (!in) return -1;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string stat = ss.str();
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return -1;
  // ") S <ppid> ..."
  const char* p = stat.data() + close + 4;
  const char* end = stat.data() + stat.size();
  pid_t ppid = -1;
  std::from_chars(p, end, ppid);
  return ppid;
}

// A pidfd for the process, or -1 where there is none (no such process, or
// pidfds are missing).
int OpenPidfd(pid_t pid) {
  if (pid <= 0) return -1;
  // Through the syscalls: glibc's <sys/pidfd.h> declares them without C linkage.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Signals through the pidfd when there is one: it still names the same
// process after that process was reparented, so the id cannot have been reused.
void Signal(int pidfd, pid_t pid, int signal) {
  if (pid <= 0) return;
  if (pidfd >= 0) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
  } else {
    ::kill(pid, signal);
  }
}

}  // namespace

pid_t FindChildProcess(pid_t parent) {
  if (parent <= 0) return 0;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return 0;
  pid_t found = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    pid_t pid = 0;
    const char* name = entry->d_name;
    const char* end = name + std::char_traits<char>::length(name);
    const auto [ptr, ec] = std::from_chars(name, end, pid);
    if (ec != std::errc() || ptr != end || pid <= 0) continue;
    if (ParentOf(name) == parent) found = pid;
  }
  return found;
}

bool KillProcess(pid_t pid) {
  if (pid <= 0) return false;
  // Through the syscalls: glibc's <sys/pidfd.h> declares them without C linkage.
  const auto fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    const bool ok = ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
    ::close(fd);
    return ok;
  }
  if (errno != ENOSYS) return false;
  return ::kill(pid, SIGKILL) == 0;
}

std::variant<pid_t, RuntimeError> SpawnProcess(const std::vector<std::string>& argv,
                                               int stdout_fd) {
  if (argv.empty()) return InvalidCallError();
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The child starts with the default signal mask and dispositions.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return SystemError(rc);
  return pid;
}

void EndChild(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  const pid_t grandchild = FindChildProcess(pid);
  const int fd = OpenPidfd(pid);
  const int grandchild_fd = OpenPidfd(grandchild);
  Signal(grandchild_fd, grandchild, SIGTERM);
  Signal(fd, pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;  // ended (and reaped), or not ours
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      Signal(fd, pid, SIGKILL);
      ReapChild(pid);
      break;
    }
    if (fd >= 0) {
      // A pidfd turns readable when its process ends.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      ::poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left.count(), 10)));
    }
  }
  Signal(grandchild_fd, grandchild, SIGKILL);
  if (fd >= 0) ::close(fd);
  if (grandchild_fd >= 0) ::close(grandchild_fd);
}

bool ChildEnded(pid_t pid) {
  if (pid <= 0) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

void ReapChild(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace orv::diag
