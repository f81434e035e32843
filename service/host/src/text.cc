/*
 * Wraps the stored-text conversions with D-Bus as the target, so both follow one rule.
 */
#include "orv/service/text.h"

#include "orv/core/stored_text.h"

namespace orv::service {

bool IsWireText(std::string_view text) { return core::IsUtf8Text(text, core::TextTarget::kDBus); }

std::string ToWire(std::string_view stored) {
  return core::ToUtf8Text(stored, core::TextTarget::kDBus);
}

}  // namespace orv::service
