// Feeds arbitrary bytes to the checks of what terminals post: the check-in
// record and the activity-log entry. What either accepts is rewritten for
// the service, and that rewrite must pass the same check unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv/portal/terminal_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orv::portal::CheckLogEntry;
  using orv::portal::CheckTerminalRecord;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kNow = "2026-12-13 01:02:03";

  const auto record = CheckTerminalRecord(body, kNow);
  if (record.error.empty() == record.xml.empty()) std::abort();
  if (record.error.empty()) {
    if (record.terminal_key.size() != 12) std::abort();
    const auto again = CheckTerminalRecord(record.xml, "later");
    if (!again.error.empty() || again.xml != record.xml ||
        again.terminal_key != record.terminal_key) {
      std::abort();
    }
  }

  const auto entry = CheckLogEntry(body);
  if (entry.error.empty() == entry.xml.empty()) std::abort();
  if (entry.error.empty()) {
    const auto again = CheckLogEntry(entry.xml);
    if (!again.error.empty() || again.xml != entry.xml || again.id != entry.id) std::abort();
  }
  return 0;
}
