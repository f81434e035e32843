#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace orv::testsupport {

// The unprivileged account tests switch to (nobody on Debian).
inline constexpr uid_t kNobodyId = 65534;

// Runs `fn` in a child process that switched to uid and gid `id` with no
// supplementary groups, and returns the text `fn` returned. Needs root;
// fork from a process without other threads (a test's main thread).
inline std::string InChildAs(uid_t id, const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0 || setuid(0) == 0) {
      out = "cannot switch to uid " + std::to_string(id);
    } else {
      out = fn();
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "fork failed";
  return out;
}

}  // namespace orv::testsupport
