/*
 * Starts a program with posix_spawn, giving it pipes as stdin and stdout. The parent writes lines
 * with WriteLine and reads lines through a stdio stream with ReadLine. Both pipes are
 * close-on-exec; the dup2 file actions hand the child copies on descriptors 0 and 1, which are not
 * close-on-exec. The destructor closes stdin, then kills and reaps the child, then closes the
 * stream.
 */
#pragma once

// A child process with its stdin and stdout on pipes (tests and benchmarks).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

// Passed to posix_spawn so the child inherits the parent's environment.
extern char** environ;

namespace orv::store::testing {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // If pipe creation fails, the object stays unstarted: pid_ is -1 and stdout_ is null.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes the child's ends so that reading sees end of file once the child exits.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    // The stream takes over out[0], and the fclose in the destructor closes it.
    stdout_ = fdopen(out[0], "r");
  }
  ~ChildProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (stdout_ != nullptr) fclose(stdout_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0 && stdout_ != nullptr; }
  // One line of the child's output without the newline; false at the end.
  bool ReadLine(std::string* line) {
    char buf[256];
    // At most 255 characters come back per call. A longer line arrives in pieces, and only the
    // last piece ends in a newline.
    if (stdout_ == nullptr || fgets(buf, sizeof buf, stdout_) == nullptr) return false;
    *line = buf;
    if (!line->empty() && line->back() == '\n') line->pop_back();
    return true;
  }
  bool WriteLine(const std::string& line) {
    const std::string s = line + "\n";
    // A short write counts as failure.
    return write(stdin_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
  }
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
  // Exit status as waitpid gives it; -1 when not started.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Clearing pid_ makes a second Wait return -1 and stops the destructor from killing or reaping
    // again.
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

}  // namespace orv::store::testing
