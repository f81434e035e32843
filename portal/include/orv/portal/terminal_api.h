#pragma once

// What terminals send the portal, checked and rewritten into exactly what
// the management service takes. Pure: no I/O.

#include <string>
#include <string_view>

namespace orv::portal {

struct TerminalRecord {
  std::string terminal_key;  // upper-case 12-digit key
  std::string xml;           // compact orvRegKey record for the service
  std::string error;         // why the record was refused; empty when accepted
};

// A check-in: one orvRegKey element named by the terminal key, holding
// orvRegValue children (name, type, value) with the terminal's own values:
// "Terminal Name", "IP addr", "Subnet Mask", "Domain Suffix", "Serial
// Number", "Customer Reserved", "Terminal Comment", "Model" (a decimal
// number, stored as REG_DWORD), "OS", "ContactTime", "SWVersionCD",
// "Configuration Group". Texts up to 254 bytes. Values the console owns
// ("Portal Group", "PrevSWVersionCode"), nested keys, unknown or repeated
// names are refused. Without a "ContactTime", `contact_time` is added.
TerminalRecord CheckTerminalRecord(std::string_view body, std::string_view contact_time);

struct LogEntry {
  std::string xml;
  std::string error;
};

// An activity-log entry: an orvLogWriteEntry element with the attributes
// task, dir, term, ip and id (each up to 254 bytes, one line).
LogEntry CheckLogEntry(std::string_view body);

}  // namespace orv::portal
