#pragma once

// The program: command line, then registration, unregistration or start.
//
// Start: the server must be registered (the AppID key exists). With the
// value "LocalService" present and the process started by systemd
// (Type=notify) it runs in service mode: diagnostic lines are dropped,
// READY=1 / STOPPING=1 are reported, SIGTERM stops it. Otherwise it runs in
// console mode: diagnostic lines on standard output, SIGTERM or SIGINT
// stops it.

namespace orv::service {

int TidewaterMain(int argc, const char* const* argv);
// The run loop: bus surface, watchers, wait for the stop signal.
int RunService(bool service_mode);

}  // namespace orv::service
