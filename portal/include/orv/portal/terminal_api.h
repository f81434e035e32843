#pragma once

// What terminals send the portal, checked and rewritten into exactly what
// the management service takes. Pure: no I/O.

#include <optional>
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
// "Configuration Group". Texts up to 254 bytes without control characters;
// "IP addr" and "Subnet Mask" dotted IPv4 (four decimal numbers 0-255,
// stored without leading zeros). Values the console owns ("Portal Group",
// "PrevSWVersionCode"), nested keys, unknown or repeated names are
// refused. Without a "ContactTime", `contact_time` is added.
TerminalRecord CheckTerminalRecord(std::string_view body, std::string_view contact_time);

struct LogEntry {
  std::string xml;
  std::string id;  // the entry's "id": the terminal it speaks for
  std::string error;
};

// An activity-log entry: an orvLogWriteEntry element with the attributes
// task, dir, term, ip and id (each up to 254 bytes, no control characters).
LogEntry CheckLogEntry(std::string_view body);

// True when `text` holds a C0 or C1 control character or DEL (as UTF-8).
bool HasControlCharacter(std::string_view text);

// "a.b.c.d" with four decimal numbers 0-255 (at most three digits each),
// rewritten without leading zeros; nullopt for anything else.
std::optional<std::string> CanonicalIpv4(std::string_view text);

}  // namespace orv::portal
