/*
 * Maps this service's number space to text and maps systemd's answers into that space.
 * StatusString and ErrorMessage are table lookups with a fallback, and LastErrorString combines a
 * prefix with the hex number and ErrorMessage. StateNumber folds ActiveState, FreezerState and a
 * queued job type into the states 1..7. ErrorNumberOf turns D-Bus error names into error numbers,
 * with the request kind deciding one case. UnitName adds ".service" where no unit type is given.
 * The functions share no state.
 */
#include "orv/service/scm/status_text.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <utility>

namespace orv::service::scm {

std::string StatusString(std::int32_t status) {
  switch (status) {
    case kStopped:
      return "Service Stopped";
    case kStartPending:
      return "Service Start Pending";
    case kStopPending:
      return "Service Stop Pending";
    case kRunning:
      return "Service Running";
    case kContinuePending:
      return "Service Continue Pending";
    case kPausePending:
      return "Service Pause Pending";
    case kPaused:
      return "Service Paused";
    // Three error numbers also have status texts, so the answer to a status call reads as text
    // even when it is an error.
    case kErrorDisabled:
      return "Service Disabled";
    case kErrorNoSuchService:
      return "Service Does Not Exist";
    case kErrorNotActive:
      return "Service Not Active";
    default:
      // For example, 1722 gives "Unknown Error No. : 1722".
      return fmt::format("Unknown Error No. : {}", status);
  }
}

std::string ErrorMessage(std::int32_t number) {
  static constexpr std::pair<std::int32_t, std::string_view> kMessages[] = {
      {kSuccess, "The operation completed successfully."},
      {kStopTimedOut, "The service did not stop within 30 seconds."},
      {kErrorAccessDenied, "Access to the service manager was denied."},
      {kErrorInvalidName, "The service name is not valid."},
      {kErrorControlNotAccepted, "The service does not accept this request."},
      {kErrorAlreadyRunning, "The service is already running."},
      {kErrorDisabled, "The service cannot be started: it is masked or refuses a manual start."},
      {kErrorNoSuchService, "The service does not exist."},
      {kErrorNotActive, "The service is not running."},
      {kErrorRequestFailed, "The service manager could not carry out the request."},
      {kErrorManagerUnreachable, "The service manager cannot be reached."},
  };
  for (const auto& [code, text] : kMessages) {
    if (code == number) return std::string(text);
  }
  // Numbers outside the table go to the C library; the returned text, whether it lies in buffer or
  // elsewhere, is copied into the std::string before buffer goes out of scope.
  std::array<char, 256> buffer{};
  return strerror_r(number, buffer.data(), buffer.size());  // GNU: returns the text
}

std::string LastErrorString(std::string_view prefix, std::int32_t number) {
  // The unsigned cast prints negative numbers in two's complement: -2 shows as 0xFFFFFFFE, and
  // 1056 as 0x420.
  return fmt::format("{} failed:\n    error code : 0x{:X}\n    message    : {}\n", prefix,
                     static_cast<std::uint32_t>(number), ErrorMessage(number));
}

std::int32_t StateNumber(std::string_view active_state, std::string_view freezer_state,
                         std::string_view job_type) {
  // A queued stop or restart job outranks the freezer state, so an active, frozen unit being
  // stopped reads 3, while the same unit with no job reads 7.
  if (active_state == "active" || active_state == "reloading" || active_state == "refreshing") {
    if (job_type == "stop" || job_type == "restart") return kStopPending;
    if (freezer_state == "frozen") return kPaused;
    if (freezer_state == "freezing") return kPausePending;
    if (freezer_state == "thawing") return kContinuePending;
    return kRunning;
  }
  if (active_state == "activating") return kStartPending;
  // maintenance counts as stop pending, in the same way as deactivating.
  if (active_state == "deactivating" || active_state == "maintenance") return kStopPending;
  // inactive, failed: a queued start job already counts as starting.
  if (job_type == "start" || job_type == "restart" || job_type == "verify-active") {
    return kStartPending;
  }
  return kStopped;
}

std::int32_t ErrorNumberOf(std::string_view name, Request request) {
  if (name == "org.freedesktop.systemd1.NoSuchUnit" ||
      name == "org.freedesktop.systemd1.LoadFailed") {
    return kErrorNoSuchService;
  }
  if (name == "org.freedesktop.systemd1.UnitMasked") return kErrorDisabled;
  // A unit that refuses a manual start reads as disabled (1058) for a start but as not accepting
  // the request (1052) for anything else.
  if (name == "org.freedesktop.systemd1.OnlyByDependency") {
    return request == Request::kStart ? kErrorDisabled : kErrorControlNotAccepted;
  }
  if (name == "org.freedesktop.systemd1.JobTypeNotApplicable") return kErrorControlNotAccepted;
  if (name == "org.freedesktop.DBus.Error.AccessDenied" ||
      name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired" ||
      name == "org.freedesktop.systemd1.NoSuchDynamicUser") {
    return kErrorAccessDenied;
  }
  if (name == "org.freedesktop.DBus.Error.InvalidArgs") return kErrorInvalidName;
  // Every way of failing to reach the manager becomes 1722; any name not matched here falls
  // through to 1064.
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name == "org.freedesktop.DBus.Error.NoReply" ||
      name == "org.freedesktop.DBus.Error.Timeout" ||
      name == "org.freedesktop.DBus.Error.Disconnected" ||
      name == "org.freedesktop.DBus.Error.NoServer" ||
      name == "org.freedesktop.DBus.Error.FileNotFound" ||
      name.starts_with("System.Error.")) {  // sdbus-c++'s name for a failed connection
    return kErrorManagerUnreachable;
  }
  return kErrorRequestFailed;
}

std::string UnitName(std::string_view service_name) {
  static constexpr std::string_view kTypes[] = {".service", ".socket",    ".target", ".device",
                                                ".mount",   ".automount", ".swap",   ".timer",
                                                ".path",    ".slice",     ".scope"};
  for (const auto type : kTypes) {
    // The strict size check keeps a bare suffix from counting as typed: "foo.timer" stays, "foo"
    // and "foo.bar" gain ".service", and ".service" itself becomes ".service.service".
    if (service_name.size() > type.size() && service_name.ends_with(type)) {
      return std::string(service_name);
    }
  }
  return std::string(service_name) + ".service";
}

}  // namespace orv::service::scm
