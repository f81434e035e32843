#pragma once

// The number space of the service-control methods and its texts.
//
// 0 is success, 1..7 are service states, -2 is a stop that timed out, and
// anything else is an error number. The error numbers this service produces
// for systemd's answers are the table below; ErrorMessage() describes them,
// and any other number by the C library's message for it.

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::service::scm {

enum State : std::int32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kStopTimedOut = -2;

enum ErrorNumber : std::int32_t {
  kErrorAccessDenied = 5,
  kErrorInvalidName = 123,
  kErrorControlNotAccepted = 1052,
  kErrorAlreadyRunning = 1056,
  kErrorDisabled = 1058,  // masked, or refuses a manual start
  kErrorNoSuchService = 1060,
  kErrorNotActive = 1062,
  kErrorRequestFailed = 1064,
  kErrorManagerUnreachable = 1722,
};

// ORVGetStatusString: "Service Running" and so on; "Unknown Error No. : %d"
// for any number without a text.
std::string StatusString(std::int32_t status);

// The message text of an error number.
std::string ErrorMessage(std::int32_t number);

// ORVGetLastErrorString: "%s failed:\n    error code : 0x%X\n    message    : %s\n".
std::string LastErrorString(std::string_view prefix, std::int32_t number);

// The state number of a unit: ActiveState, refined by FreezerState (may be
// empty) and by whether a job is queued for it.
std::int32_t StateNumber(std::string_view active_state, std::string_view freezer_state,
                         std::string_view job_type);

// The error number of a D-Bus error systemd (or the bus) answered with.
enum class Request { kQuery, kStart, kStop };
std::int32_t ErrorNumberOf(std::string_view dbus_error_name, Request request);

// "foo" -> "foo.service"; a name that already ends in a unit type stays.
std::string UnitName(std::string_view service_name);

}  // namespace orv::service::scm
