#pragma once

// Processes for the remote-shell route: start the client directly, find a
// process's child, terminate a process.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "orv/diag/runtime_error.h"

namespace orv::diag {

// The id of a child of `parent` (the last one in the process list), or 0
// when it has none or the list cannot be read. 0 and negative ids have no
// children.
pid_t FindChildProcess(pid_t parent);

// Terminates the process (SIGKILL through a pidfd, kill(2) where pidfds are
// missing). False for ids below 1 and for a process that cannot be signalled.
bool KillProcess(pid_t pid);

// Starts argv[0] with the arguments, without a shell: standard input from
// /dev/null, standard output to `stdout_fd` (or /dev/null when -1), standard
// error inherited.
std::variant<pid_t, RuntimeError> SpawnProcess(const std::vector<std::string>& argv, int stdout_fd);

// Ends our child and the child it started (found first):
// SIGTERM to both, up to `grace` for our child to end, then SIGKILL to both.
// Reaps our child; returns once it is gone.
void EndChild(pid_t pid, std::chrono::milliseconds grace);

// Whether our child has ended; reaps it then.
bool ChildEnded(pid_t pid);
// Waits for our child to end and reaps it.
void ReapChild(pid_t pid);

}  // namespace orv::diag
