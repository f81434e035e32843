/*
 * Runs one diagnostic action against a device named on the command line. Main parses the
 * arguments, picks a route and runs it synchronously, pumping the Qt event loop in short slices
 * while it waits on the socket, the ping rounds or the remote-shell client. The socket callbacks
 * wired in the constructor report data, errors and closes back into the same object. The flags
 * ended_, unloaded_, failed_ and the two stop flags are shared by every route to decide when to
 * stop. End records the exit code once, flushes console output, hides the window, reaps finished
 * child processes and passes the code to on_end.
 */
#include "orv/diag/fathom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "orv/diag/proc.h"
#include "orv/diag/result_window.h"
#include "orv/support/os_info.h"

namespace orv::diag {
namespace {

// One Pump slice: polling loops re-check the socket state about every 25 ms while still serving
// queued events.
constexpr std::chrono::milliseconds kSlice{25};
// How long a remote-shell client asked to end has before it is killed.
constexpr std::chrono::milliseconds kClientGrace{1000};

// Where the remote-shell output goes: a new private file per query, in the
// user's runtime folder when there is one, else the temporary folder.
std::filesystem::path OutputFolder() {
  // The error code keeps is_directory from throwing; a failed check just counts as not a
  // directory.
  std::error_code ec;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0) {
    // The folder must exist and be writable and searchable, since mkostemp creates the output file
    // inside it.
    if (std::filesystem::is_directory(runtime, ec) && ::access(runtime, W_OK | X_OK) == 0) {
      return runtime;
    }
  }
  // With an error code temp_directory_path does not throw; on failure the fixed /tmp is used.
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

// Reads raw bytes; a file that cannot be opened gives an empty string.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A missing or unreadable file counts as length 0, which the remote-shell loop treats the same as
// no output yet.
std::uintmax_t FileLength(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

// An empty path is skipped, and unlink errors are ignored, so removing twice is harmless.
void RemoveFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

// Each callback captures this, so the object must outlive the socket's last event; the destructor
// clears them for that reason.
Fathom::Fathom(Options options) : options_(std::move(options)) {
  winsock_.on_connect = [this] { Winsock1_Connect(); };
  winsock_.on_data_arrival = [this] { Winsock1_DataArrival(); };
  winsock_.on_error = [this](int n, const std::string& d) { Winsock1_Error(n, d); };
  winsock_.on_peer_closed = [this] { Winsock1_Close(); };
}

// Callbacks are cleared first so that a close raised during destruction cannot re-enter this
// object; ReapStrays then forgets only children that have already ended.
Fathom::~Fathom() {
  winsock_.on_connect = nullptr;
  winsock_.on_data_arrival = nullptr;
  winsock_.on_error = nullptr;
  winsock_.on_peer_closed = nullptr;
  if (window_) window_->on_unload = nullptr;
  ReapStrays();
}

void Fathom::Main(std::string_view args) {
  const ParsedCommandLine parsed = GetCommandLine(args);
  params_ = parsed.params;
  // Runs after the parsed parameters are copied, so it works on params_ with the raw argument text
  // at hand.
  ApplyEnvironmentPassword(args, options_.environment_password, &params_);
  if (params_.console) {
    // Console mode has no window: each text change goes through mirror_.Update, which returns only
    // the part still to write, and nothing is written when that part is empty.
    text_.Observe([this](const std::string& all, const std::string*) {
      const std::string out = mirror_.Update(all);
      if (out.empty()) return;
      if (options_.console_out) {
        options_.console_out(out);
      } else {
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
      }
    });
  } else {
    // The window shows text_ directly; closing it reaches FormUnload.
    window_ = std::make_unique<frmTCP>(&text_);
    window_->on_unload = [this] { FormUnload(); };
  }
  // A parse error is shown but the run goes on with what was parsed.
  if (parsed.error) AppendText("\r\n" + CommandLineErrorLine(*parsed.error));

  dispatch_ = ChooseAction(params_);
  // No action ends the run with kExitNoAction before any window, caption or agent settings exist.
  if (dispatch_.action == Action::kNone) {
    End(kExitNoAction);
    return;
  }
  agent_ = AgentSettings::Load();
  SetCaption(dispatch_.caption);

  // While route_depth_ is above zero, ConsoleCheckEnd and FormUnload leave ending to Main, so a
  // callback fired inside a nested pump cannot end the run mid-route.
  ++route_depth_;
  switch (dispatch_.route) {
    case Route::kPing:
      PingDevice();
      break;
    case Route::kTerminalAgent:
      // awaiting_connection_ marks a run whose end comes from the connection: Running reports it
      // in console mode and ConsoleCheckEnd requires it.
      awaiting_connection_ = true;
      ConnectToTerminal();
      break;
    case Route::kRemoteShellQuery:
      RSHToTerminal(dispatch_.command);
      break;
    case Route::kRemoteShellReboot:
      RSHReboot(dispatch_.command);
      break;
    case Route::kPcAgent:
      // A reboot that is followed by the ping ends with the ping.
      awaiting_connection_ = !(dispatch_.action == Action::kPcReboot && !params_.silent);
      ConnectToPC();
      // The ping confirms a reboot that was asked for; without the request
      // sent there is nothing to confirm, and the failure stays in view.
      if (dispatch_.action == Action::kPcReboot && !params_.silent && !ended_ && !unloaded_ &&
          pc_hello_sent_) {
        // Gives the agent up to 5 s to answer or fail before the confirming ping; a window run is
        // not ended by the answer, so the wait normally lasts the full 5 s.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
        while (!ended_ && !pc_exchange_failed_ && std::chrono::steady_clock::now() < until) {
          Pump();
        }
        // A slow agent may still take the request while the ping runs.
        if (!ended_ && !pc_exchange_failed_) PingDevice();
      }
      break;
    case Route::kNone:
      break;
  }
  --route_depth_;

  // Console runs waiting on a connection stay alive until ConsoleCheckEnd sees the socket finish;
  // other console runs end here. A window run ends here only if it was never loaded or has been
  // unloaded; otherwise the window stays open until closed.
  if (ended_) return;
  if (params_.console) {
    if (awaiting_connection_ && !unloaded_) {
      ConsoleCheckEnd();
    } else {
      End(Outcome());
    }
  } else if (!loaded_) {
    End(Outcome());
  }
}

// Console mode counts as running while a connection is awaited; window mode while the window is
// loaded.
bool Fathom::Running() const {
  if (ended_) return false;
  return params_.console ? awaiting_connection_ : loaded_;
}

// --- ping -----------------------------------------------------------------

void Fathom::PingDevice() {
  // ResolvePingSettings yields either the settings or a RuntimeError; with an error nothing is
  // sent and the error line replaces the text.
  const auto settings = ResolvePingSettings(ReadPingSettings());
  if (const auto* error = std::get_if<RuntimeError>(&settings)) {
    // The sequence cannot run with these settings: say so instead.
    ShowWindow();
    SetText(ErrorLine("PingDevice", *error));
    failed_ = true;
    return;
  }
  const auto& s = std::get<PingSettings>(settings);
  const std::string& address = params_.target_address;
  ShowWindow();
  SetText("Pinging " + address + " with 32 bytes of data:\r\n");
  // Serve paints the header before the pause; Wait keeps serving events so a window close can set
  // ping_stop_.
  Serve();
  Wait(std::chrono::milliseconds(200));
  bool replied = false;
  // The loop runs retry_count + 1 rounds: a count of 1 gives two reply lines, and -1 gives none,
  // leaving only the header and "Ping complete.".
  for (int i = 0; i <= s.retry_count; ++i) {
    // End may have been called during the previous Wait; nothing more is written then.
    if (ended_) return;
    // ping_stop_ is set by FormUnload, so a closed window stops the ping before the next request.
    if (ping_stop_) {
      Unload();
      return;
    }
    const PingResult r = PingOnce(address, s.ttl);
    // One reply in any round is enough; failed_ is set only when every round went unanswered.
    replied = replied || r.replied;
    AppendText(r.line + "\r\n");
    Serve();
    Wait(std::chrono::milliseconds(1000));
  }
  if (ended_) return;
  AppendText("\r\nPing complete.");
  if (!replied) failed_ = true;
}

// --- terminal agents --------------------------------------------------------

void Fathom::ConnectToTerminal() {
  // Any earlier connection is dropped before connecting again.
  winsock_.Close();
  ShowWindow();
  // kPortReport selects the report port from options; any other agent port uses the prompt port.
  const std::uint16_t port =
      params_.agent_port == kPortReport ? options_.report_port : options_.prompt_port;
  winsock_.Connect(params_.target_address, port);
  // Polls until the socket is connected, in error or closing, then returns with the connection
  // left to the callbacks; a closed socket fails the run and unloads.
  while (!ended_) {
    const int state = winsock_.State();
    // A peer that answered and closed within one slice has finished the exchange.
    if (state == kStateConnected || state == kStateError || state == kStatePeerClosing) return;
    if (state == kStateClosed) {
      failed_ = true;
      Unload();
      return;
    }
    Pump();
  }
}

// Only the prompt agent gets requests: the process list and the registry dump each send the prompt
// password with a command, then settle pumps events until the socket is in one of the listed
// states before the next send.
void Fathom::Winsock1_Connect() {
  if (params_.agent_port != kPortPrompt) return;
  const auto settle = [this] {
    while (!ended_) {
      const int s = winsock_.State();
      if (s == kStateConnected || s == kStateError || s == kStateClosed || s == kStatePeerClosing) {
        break;
      }
      Pump();
    }
  };
  if (params_.process_list) {
    winsock_.SendData(PromptRequest(agent_.prompt_password, "ps"));
    settle();
  }
  if (params_.registry_dump) {
    winsock_.SendData(PromptRequest(agent_.prompt_password, "regdump"));
    settle();
  }
}

// Unless silent, the wait message is painted before connecting. Once connected the agent is
// greeted with HELLO, and pc_hello_sent_ lets Main and Winsock1_Close know an exchange has begun.
void Fathom::ConnectToPC() {
  const std::string& address = params_.target_address;
  if (!params_.silent) {
    ShowWindow();
    if (dispatch_.action == Action::kPcReboot) {
      SetText("Please wait while " + address + " is rebooted ...\r\n");
    } else if (dispatch_.action == Action::kPcShell) {
      SetText("Please wait while " + params_.file_name + " is started ...\r\n");
    }
    Serve();
  }
  winsock_.Close();
  winsock_.Connect(address, options_.prompt_port);
  while (!ended_) {
    const int state = winsock_.State();
    if (state == kStateConnected) {
      winsock_.SendData("HELLO");
      pc_hello_sent_ = true;
      return;
    }
    // Closed before it was greeted: the agent never answers now.
    if (state == kStateError || state == kStateClosed || state == kStatePeerClosing) break;
    Pump();
  }
  // If End ran during the poll, the failure is not reported again.
  if (ended_) return;
  PcExchangeFailed();
}

// The PC agent is gone before it answered the request.
void Fathom::PcExchangeFailed() {
  // Silent runs end at once with failure; window runs keep the message in view, and console runs
  // end after writing it.
  const std::string& address = params_.target_address;
  failed_ = true;
  pc_exchange_failed_ = true;
  if (params_.silent) {
    End(kExitFailure);
    return;
  }
  AppendText("\r\n\r\nFailed to connect to " + address + " .  Verify that Larkspur PC \r\n" +
             " is running correctly on this device.  Otherwise, there may be a network "
             "connectivity problem.");
  if (params_.console) End(kExitFailure);
}

void Fathom::Winsock1_DataArrival() {
  const int state = winsock_.State();
  // This branch relies on the state constants from closed through connecting being numbered in one
  // range; the state's display text is shown instead of data.
  if (state >= kStateClosed && state <= kStateConnecting) {
    data_buffer_ = *StateDisplayText(state, params_.target_address);
    ShowData();
  } else if (state == kStateConnected && !params_.pc_agent) {
    data_buffer_ = winsock_.GetData();
    ShowData();
  } else if (state == kStateConnected) {
    // For the PC agent each message is handed to ProcessPCMessage with the request and handshake
    // settings, which gives back a message to show, an answer to send, a result or an error.
    const PcMessageOutcome out =
        ProcessPCMessage(winsock_.GetData(), dispatch_.command, agent_.handshake);
    // After the request has gone out any reply, and at any time a result, counts as the answer, so
    // a later close is not treated as a failure.
    if (pc_request_sent_ || out.result != PcResult::kNone) pc_answered_ = true;
    // On an error, such as a challenge that is not a number, nothing is answered, so the agent
    // receives only HELLO.
    if (out.error) {
      failed_ = true;
      AppendText("\r\n\r\n##########\r\n" + ErrorLine("Winsock DataArrival", *out.error));
      ConsoleCheckEnd();
      return;
    }
    if (out.result == PcResult::kShellFailed || out.result == PcResult::kRebootFailed) {
      failed_ = true;
    }
    // Silent runs end on the result; so does console mode when nothing follows.
    if (out.result != PcResult::kNone &&
        (params_.silent || (params_.console && awaiting_connection_))) {
      if (!params_.silent) AppendText(out.message);
      winsock_.Close();
      End(Outcome());
      return;
    }
    std::string message = out.message;
    // The agent's CONNECTED acknowledgement clears the window instead of being shown, so the shown
    // challenge disappears before the requested content arrives.
    if (message.find("CONNECTED") != std::string::npos) message.clear();
    if (!message.empty()) {
      AppendText(message);
    } else {
      SetText("");
    }
    // The answer is sent only while still connected; it counts as the request when it equals the
    // dispatched command rather than the handshake reply.
    if (!out.answer.empty()) {
      if (winsock_.State() == kStateConnected) {
        winsock_.SendData(out.answer);
        if (out.answer == dispatch_.command) pc_request_sent_ = true;
      } else {
        failed_ = true;
        SetText("Failed.");
      }
    }
    ShowData();
  } else if (state == kStatePeerClosing) {
    data_buffer_ = "Peer is closing the connection";
    ShowData();
  } else if (state == kStateError) {
    data_buffer_ = *StateDisplayText(kStateError, params_.target_address);
    ShowData();
  } else {
    ShowData();
  }
  // Runs after every arrival so that a headless run can end as soon as the connection has
  // finished.
  ConsoleCheckEnd();
}

void Fathom::ShowData() {
  // FilterShowData uses the prompt password to remove the agent's echoes of the password and the
  // command before the text is shown.
  data_buffer_ = FilterShowData(std::move(data_buffer_), agent_.prompt_password);
  AppendText("\r\n" + data_buffer_);
}

void Fathom::Winsock1_Error(int number, const std::string& description) {
  // A socket error always marks the run failed; a refused connection shows as error #10061.
  failed_ = true;
  AppendText("\r\n##########\r\nWinsock Error: #" + std::to_string(number) + " " + description);
  ConsoleCheckEnd();
}

void Fathom::Winsock1_Close() {
  // The PC agent waits for a request and answers it: closing before the
  // answer fails the action; the terminal agents close when they are done.
  if (dispatch_.route == Route::kPcAgent && pc_hello_sent_ && !pc_answered_ && !ended_) {
    PcExchangeFailed();
    return;
  }
  ConsoleCheckEnd();
}

bool Fathom::Headless() const {
  // Silent PC actions show no window, so they end on the connection like console runs.
  return params_.console || (params_.silent && dispatch_.route == Route::kPcAgent);
}

// A run without a window (console mode, a silent PC action) ends a connection
// route when the connection does.
void Fathom::ConsoleCheckEnd() {
  // Only headless runs waiting on a connection end here, and only outside a route; Main decides
  // for the route itself.
  if (!Headless() || ended_ || route_depth_ > 0 || !awaiting_connection_) return;
  const int state = winsock_.State();
  // A peer closing is the normal end; an error or a closed socket is a failure.
  if (state == kStatePeerClosing) {
    End(Outcome());
  } else if (state == kStateError || state == kStateClosed) {
    failed_ = true;
    End(kExitFailure);
  }
}

// --- remote shell ----------------------------------------------------------

std::string Fathom::RshClientPath() const {
  // The client is the file named rsh in the system directory reported by CosInfo.
  return (std::filesystem::path(support::CosInfo().FindSystemDir()) / "rsh").string();
}

bool Fathom::RshClientPresent() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(RshClientPath(), ec);
}

// The client gets kClientGrace to end before it is killed.
void Fathom::EndClient(pid_t pid) { EndChild(pid, kClientGrace); }

void Fathom::RSHToTerminal(const std::string& command) {
  ShowWindow();
  if (!IsRemoteShellHost(params_.target_address)) {
    SetText(params_.target_address + " is not a valid IP Address.");
    failed_ = true;
    return;
  }
  SetBusy(true);
  SetText("Gathering information, please wait...");
  if (!RshClientPresent()) {
    SetText("Rsh.exe was not found.  Please contact your Network Administrator.");
    SetBusy(false);
    failed_ = true;
    return;
  }
  const auto fail = [this](const RuntimeError& error) {
    AppendText("\r\n" + ErrorLine("RSHToTerminal", error));
    SetBusy(false);
    failed_ = true;
  };
  // mkostemp replaces the trailing XXXXXX in place, which is why a writable string is passed;
  // O_CLOEXEC keeps the descriptor from passing to other processes by inheritance.
  std::string path = (OutputFolder() / "fathom-rsh-XXXXXX").string();
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    fail(SystemError(errno));
    return;
  }
  const auto spawned =
      SpawnProcess(RshArguments(RshClientPath(), params_.target_address, command), fd);
  ::close(fd);
  if (const auto* error = std::get_if<RuntimeError>(&spawned)) {
    RemoveFile(path);
    fail(*error);
    return;
  }
  const pid_t client = std::get<pid_t>(spawned);
  Serve();
  Wait(std::chrono::milliseconds(250));

  // The output is complete when the client ends, or when it has been quiet
  // for long enough: a client that hangs after writing is ended.
  std::uintmax_t shown = 0;
  std::uintmax_t seen = 0;
  auto last_growth = std::chrono::steady_clock::now();
  while (true) {
    if (rsh_stop_ || ended_) {
      EndClient(client);
      RemoveFile(path);
      SetBusy(false);
      if (!ended_) Unload();
      return;
    }
    bool client_ended = ChildEnded(client);
    std::uintmax_t length = FileLength(path);
    const auto now = std::chrono::steady_clock::now();
    if (length != seen) {
      seen = length;
      last_growth = now;
    }
    // With no output yet the client has rsh_answer_limit to start writing; once anything is
    // written, rsh_quiet_limit of silence ends it.
    const auto quiet_limit = length > 0 ? options_.rsh_quiet_limit : options_.rsh_answer_limit;
    // For example, with output already present and a quiet limit of 2 s, a client that writes
    // nothing more for 2 s is ended and the file length re-read.
    if (!client_ended && now - last_growth >= quiet_limit) {
      EndClient(client);
      client_ended = true;
      length = FileLength(path);
    }
    // Finished with output: the whole file is shown once more, then removed.
    if (length > 0 && client_ended) {
      SetText(CleanRshOutput(ReadWholeFile(path)));
      Wait(std::chrono::milliseconds(250));
      RemoveFile(path);
      SetBusy(false);
      return;
    }
    // Partial output is redrawn whenever the file has grown since the last draw.
    if (length > shown) {
      // Shown as it grows; the whole output is read once the client ends.
      SetText(CleanRshOutput(ReadWholeFile(path)));
      shown = length;
    }
    // The client ended without writing anything, so the query fails.
    if (client_ended) {
      AppendText("\r\n\r\nUnable to get information from " + params_.target_address +
                 " .\r\nPlease verify the terminal is functioning properly.");
      RemoveFile(path);
      SetBusy(false);
      failed_ = true;
      return;
    }
    Pump();
  }
}

void Fathom::RSHReboot(const std::string& command) {
  // An invalid address fails silently in silent mode, and otherwise shows the not-valid line in
  // the window.
  if (!IsRemoteShellHost(params_.target_address)) {
    failed_ = true;
    if (params_.silent) {
      End(kExitFailure);
      return;
    }
    ShowWindow();
    SetText(params_.target_address + " is not a valid IP Address.");
    return;
  }
  const std::vector<std::string> argv =
      RshArguments(RshClientPath(), params_.target_address, command);
  if (!params_.silent) {
    ShowWindow();
    SetText("Please wait while " + params_.target_address + " is rebooted ...\r\n");
    Serve();
  }
  // No output file is passed for a reboot, since nothing is read back.
  const auto spawned = SpawnProcess(argv, -1);
  if (const auto* error = std::get_if<RuntimeError>(&spawned)) {
    failed_ = true;
    if (params_.silent) {
      End(kExitFailure);
      return;
    }
    AppendText("\r\n" + ErrorLine("RSHReboot", *error));
    return;
  }
  // The client is left to finish the reboot command on its own.
  strays_.push_back(std::get<pid_t>(spawned));
  // Silent runs end successfully after 3 s; window runs wait 2 s more, 5 s in all, before the ping
  // that confirms the reboot.
  Wait(std::chrono::milliseconds(3000));
  if (ended_) return;
  if (params_.silent) {
    End(kExitSuccess);
    return;
  }
  Wait(std::chrono::milliseconds(2000));
  if (!ended_) PingDevice();
}

// --- window ---------------------------------------------------------------

void Fathom::SetCaption(const std::string& caption) {
  // Setting the caption marks the run as loaded, even in console mode, which keeps Main from
  // ending a window run right after its route.
  loaded_ = true;
  if (window_)
    window_->setWindowTitle(
        QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size())));
}

void Fathom::ShowWindow() {
  // loaded_ is set unless the window has already been unloaded; a closed window is never shown
  // again.
  loaded_ = loaded_ || !unloaded_;
  if (!window_ || unloaded_) return;
  window_->show();
  shown_ever_ = true;
}

void Fathom::Unload() {
  // A visible window is closed so that the close event does the unloading; otherwise FormUnload is
  // called directly.
  if (window_ && window_->isVisible()) {
    window_->close();  // reaches FormUnload through the close event
  } else {
    FormUnload();
  }
}

void Fathom::FormUnload() {
  // The stop flags and the socket close are applied on every call, even after the window has
  // already been unloaded.
  ping_stop_ = true;
  rsh_stop_ = true;
  winsock_.Close();
  if (unloaded_) return;
  unloaded_ = true;
  loaded_ = false;
  if (window_) window_->hide();
  // Inside a route the run is left for Main to end.
  if (route_depth_ == 0 && !ended_) End(Outcome());
}

void Fathom::SetBusy(bool busy) {
  if (window_) window_->SetBusy(busy);
}

void Fathom::End(int code) {
  // Repeat calls do nothing, so the first exit code stands.
  if (ended_) return;
  ended_ = true;
  exit_code_ = code;
  winsock_.Close();
  if (params_.console) {
    // mirror_.Finish returns whatever console text is still unwritten.
    const std::string rest = mirror_.Finish();
    if (!rest.empty()) {
      if (options_.console_out) {
        options_.console_out(rest);
      } else {
        std::fwrite(rest.data(), 1, rest.size(), stdout);
        std::fflush(stdout);
      }
    }
  }
  if (window_) {
    window_->SetBusy(false);
    window_->hide();
  }
  ReapStrays();
  if (options_.on_end) options_.on_end(code);
}

// --- events ---------------------------------------------------------------

void Fathom::ReapStrays() {
  // Drops each child that has ended; ChildEnded is assumed to collect its exit status.
  std::erase_if(strays_, [](pid_t pid) { return ChildEnded(pid); });
}

void Fathom::Serve() {
  // Serve handles only events already queued and does not wait; Pump blocks for one kSlice.
  QCoreApplication::processEvents();
  ReapStrays();
}

void Fathom::Pump() {
  QEventLoop loop;
  QTimer::singleShot(kSlice, &loop, &QEventLoop::quit);
  loop.exec();
  ReapStrays();
}

void Fathom::Wait(std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  while (!ended_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    QEventLoop loop;
    // Sleeps in slices of at most 50 ms so an End raised meanwhile stops the wait early.
    QTimer::singleShot(std::min(left, std::chrono::milliseconds(50)), &loop, &QEventLoop::quit);
    loop.exec();
  }
  ReapStrays();
}

}  // namespace orv::diag
