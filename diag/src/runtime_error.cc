/*
 * Builds the diagnostic tool's runtime errors, each a number paired with a description, and
 * formats one error as a single message line that names the procedure it came from.
 */
#include "orv/diag/runtime_error.h"

#include <cstring>

namespace orv::diag {

RuntimeError InvalidCallError() { return {kErrInvalidCall, "Invalid procedure call or argument"}; }
RuntimeError OverflowError() { return {kErrOverflow, "Overflow"}; }
RuntimeError DivisionByZeroError() { return {kErrDivisionByZero, "Division by zero"}; }
RuntimeError TypeMismatchError() { return {kErrTypeMismatch, "Type mismatch"}; }

// The description comes from std::strerror, whose returned text is not guarded against concurrent
// calls, hence the lint suppression.
RuntimeError SystemError(int errno_value) {
  return {errno_value, std::strerror(errno_value)};  // NOLINT(concurrency-mt-unsafe)
}

// For procedure "Send" and an error numbered 5 described "Overflow", the result is "Send Error: #5
// Overflow".
std::string ErrorLine(std::string_view procedure, const RuntimeError& error) {
  std::string line(procedure);
  line += " Error: #";
  line += std::to_string(error.number);
  line += ' ';
  line += error.description;
  return line;
}

}  // namespace orv::diag
