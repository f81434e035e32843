#pragma once

// Runtime errors of the diagnostic tool: a number and a description, shown in
// the result window as "<procedure> Error: #<number> <description>".

#include <string>
#include <string_view>

namespace orv::diag {

struct RuntimeError {
  int number = 0;
  std::string description;
  friend bool operator==(const RuntimeError&, const RuntimeError&) = default;
};

inline constexpr int kErrInvalidCall = 5;
inline constexpr int kErrOverflow = 6;
inline constexpr int kErrDivisionByZero = 11;
inline constexpr int kErrTypeMismatch = 13;

RuntimeError InvalidCallError();
RuntimeError OverflowError();
RuntimeError DivisionByZeroError();
RuntimeError TypeMismatchError();
// An operating-system error number with its strerror text.
RuntimeError SystemError(int errno_value);

// "<procedure> Error: #<number> <description>".
std::string ErrorLine(std::string_view procedure, const RuntimeError& error);

}  // namespace orv::diag
