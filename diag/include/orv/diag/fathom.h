#pragma once

// The diagnostic tool's start-up and routes: parses the command line, sets
// the window caption and runs one action (ping, terminal agent, PC agent,
// remote shell).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/diag/agent_settings.h"
#include "orv/diag/command_line.h"
#include "orv/diag/text_util.h"
#include "orv/diag/winsock.h"

namespace orv::diag {

class frmTCP;

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitNoAction = 2;

// A remote-shell client that has written output and then stays quiet this
// long is taken as done and ended; one that writes nothing at all gets the
// longer limit (a slow host may take a while to answer).
inline constexpr std::chrono::milliseconds kRshQuietLimit{3000};
inline constexpr std::chrono::milliseconds kRshAnswerLimit{30000};

class Fathom {
 public:
  struct Options {
    // Where the agents listen: the real ports unless a test moves them.
    std::uint16_t report_port = 5998;
    std::uint16_t prompt_port = 5999;
    // Console mode's output; standard output when empty.
    std::function<void(std::string_view)> console_out;
    // Called once when the program is to end, with its exit status.
    std::function<void(int)> on_end;
    // The remote-shell password taken from the environment at start-up
    // (TakeEnvironmentPassword); a "/PASSWORD" switch wins over it.
    std::optional<std::string> environment_password;
    // How long a quiet remote-shell client is waited for (see kRshQuietLimit).
    std::chrono::milliseconds rsh_quiet_limit = kRshQuietLimit;
    std::chrono::milliseconds rsh_answer_limit = kRshAnswerLimit;
  };

  explicit Fathom(Options options);
  ~Fathom();
  Fathom(const Fathom&) = delete;
  Fathom& operator=(const Fathom&) = delete;

  // Main: parse, set the caption, run the chosen route; returns when the
  // route's start-up procedure returns.
  void Main(std::string_view args);

  // Whether the program goes on serving events after Main: the window is
  // loaded, or in console mode a connection is still awaited.
  [[nodiscard]] bool Running() const;
  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] int exit_code() const { return exit_code_; }

  [[nodiscard]] const std::string& text() const { return text_.text(); }
  void ObserveText(ResultText::Observer observer) { text_.Observe(std::move(observer)); }
  [[nodiscard]] frmTCP* window() const { return window_.get(); }
  [[nodiscard]] Winsock& winsock() { return winsock_; }
  [[nodiscard]] const RunParams& params() const { return params_; }
  [[nodiscard]] bool window_ever_shown() const { return shown_ever_; }

 private:
  // Routes.
  void PingDevice();
  void ConnectToTerminal();
  void ConnectToPC();
  void RSHToTerminal(const std::string& command);
  void RSHReboot(const std::string& command);
  [[nodiscard]] bool RshClientPresent() const;
  [[nodiscard]] std::string RshClientPath() const;

  // Events of the TCP client.
  void Winsock1_Connect();
  void Winsock1_DataArrival();
  void Winsock1_Error(int number, const std::string& description);
  void Winsock1_Close();
  void PcExchangeFailed();
  void ShowData();

  // Window operations.
  void SetCaption(const std::string& caption);
  void ShowWindow();
  void Unload();
  void FormUnload();
  void SetBusy(bool busy);
  void SetText(std::string text) { text_.Set(std::move(text)); }
  void AppendText(std::string_view more) { text_.Append(more); }

  // Ends the program with a status.
  void End(int code);
  [[nodiscard]] int Outcome() const { return failed_ ? kExitFailure : kExitSuccess; }
  void ConsoleCheckEnd();
  [[nodiscard]] bool Headless() const;

  // Serving events: once, for a short slice, and for a fixed pause.
  void Serve();
  void Pump();
  void Wait(std::chrono::milliseconds pause);
  void EndClient(pid_t pid);
  void ReapStrays();

  Options options_;
  RunParams params_;
  Dispatch dispatch_;
  AgentSettings agent_;
  ResultText text_;
  ConsoleMirror mirror_;
  Winsock winsock_;
  std::unique_ptr<frmTCP> window_;
  std::string data_buffer_;
  std::vector<pid_t> strays_;  // started clients left running, reaped when they end

  bool loaded_ = false;
  bool unloaded_ = false;
  bool shown_ever_ = false;
  bool ping_stop_ = false;
  bool rsh_stop_ = false;
  bool awaiting_connection_ = false;
  bool pc_hello_sent_ = false;    // the PC agent was greeted
  bool pc_request_sent_ = false;  // and then got the request
  bool pc_answered_ = false;      // and answered it
  bool pc_exchange_failed_ = false;
  bool failed_ = false;
  bool ended_ = false;
  int exit_code_ = kExitSuccess;
  int route_depth_ = 0;
};

}  // namespace orv::diag
