/*
 * Validates one terminal record sent as XML and writes its values under the managed-terminals key.
 * UpdateManagedTerminal logs the request and the result around Update. Update checks the size,
 * well-formedness, and a single orvRegKey root with a usable name, then lets CollectValues turn
 * the orvRegValue children into pending writes merged by case-insensitive name. All values of a
 * record go to the store in one WriteValues call, which a static mutex serializes within the
 * process. IsFailure sorts the outcomes into failures and non-failures.
 */
#include "orv/service/views/terminal_update.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <pugixml.hpp>

#include "atol.h"
#include "orv/core/schema.h"
#include "orv/core/value_types.h"
#include "orv/service/diag.h"
#include "orv/store/store.h"
#include "value_bag.h"

namespace orv::service::views {

namespace schema = orv::core::schema;

namespace {

constexpr std::string_view kMethod = "ORVXmlUpdateManagedTerminalList";

// One value to be written: the name as sent, a store type code, and data already encoded for that
// type. For types other than string and dword the data stays empty.
struct PendingValue {
  std::string name;
  std::uint32_t type = 0;
  std::string data;
};

RecordOutcome Outcome(RecordResult result, std::string detail) {
  return RecordOutcome{result, std::move(detail)};
}

// Collects the values of the record; a later value of the same name (case
// ignored) replaces the data of the earlier one but keeps its position, as
// writing them one after the other would.
std::optional<RecordOutcome> CollectValues(const pugi::xml_node& key,
                                           std::vector<PendingValue>* values) {
  for (const pugi::xml_node& child : key.children()) {
    const auto type = child.type();
    // With pugixml's default options, whitespace-only text is not kept as a node, so only real
    // text among the children refuses the record.
    if (type == pugi::node_pcdata || type == pugi::node_cdata) {
      return Outcome(RecordResult::kBadContent, "the record holds text outside its values");
    }
    if (type != pugi::node_element) continue;
    const std::string_view tag = child.name();
    const pugi::xml_attribute name = child.attribute("name");
    // The name check runs before the tag checks, so an unnamed element refuses the record even
    // when its tag would otherwise be passed over.
    if (!name) return Outcome(RecordResult::kNoName, "an element of the record has no name");
    if (tag == "orvRegKey") {
      return Outcome(RecordResult::kBadContent, "a terminal record holds no subkeys");
    }
    if (tag != "orvRegValue") continue;  // other elements are passed over
    const pugi::xml_attribute type_attr = child.attribute("type");
    const pugi::xml_attribute value_attr = child.attribute("value");
    if (!type_attr || !value_attr) {
      return Outcome(RecordResult::kNoName, "an orvRegValue has no type or no value");
    }
    const std::string_view value_name = name.value();
    if (value_name.empty()) {
      return Outcome(RecordResult::kBadContent, "an orvRegValue has an empty name");
    }
    const auto code = core::ValueTypeCode(type_attr.value());
    if (!code) continue;  // unknown type names store nothing

    PendingValue v{std::string(value_name), *code, {}};
    // Only string and dword data is converted. The dword case reinterprets Atol32's signed result
    // as unsigned before encoding it.
    if (*code == store::kString) {
      v.data = value_attr.value();
    } else if (*code == store::kDword) {
      v.data = core::DwordData(static_cast<std::uint32_t>(Atol32(value_attr.value())));
    }
    // For example, values A=1, b=2, a=3 end as A=3 then b=2: the later value takes the first one's
    // place, and its type replaces the earlier type.
    bool replaced = false;
    for (PendingValue& earlier : *values) {
      if (EqualsIgnoringCase(earlier.name, v.name)) {
        earlier.type = v.type;
        earlier.data = std::move(v.data);
        replaced = true;
        break;
      }
    }
    if (!replaced) values->push_back(std::move(v));
  }
  return std::nullopt;
}

RecordOutcome Update(std::string_view xml) {
  // Checked before parsing, so an oversized record is never handed to pugixml.
  if (xml.size() > kMaxTerminalRecordBytes) {
    return Outcome(RecordResult::kTooLarge, "the record is larger than 1 MiB");
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (parsed.status == pugi::status_no_document_element) {
    LogLine("%s Successfully created parser", kMethod.data());
    return Outcome(RecordResult::kNoRootElement, "the document has no root element");
  }
  // One root element only: several are not a well-formed document.
  std::size_t roots = 0;
  // Top-level text also counts as a root here, so text beside the root element makes the record
  // not well-formed.
  for (const pugi::xml_node& node : doc.children()) {
    if (node.type() == pugi::node_element || node.type() == pugi::node_pcdata) ++roots;
  }
  if (!parsed || roots != 1) {
    LogLine("%s Failed to create parser", kMethod.data());
    return Outcome(RecordResult::kNotWellFormed, "not well-formed XML");
  }
  LogLine("%s Successfully created parser", kMethod.data());

  const pugi::xml_node root = doc.document_element();
  const pugi::xml_attribute name_attr = root.attribute("name");
  const std::string_view name = name_attr.value();
  // pugixml gives an empty string for an absent attribute, so the name can be logged before its
  // presence is checked.
  LogLine("%s mac is %s", kMethod.data(), name_attr.value());
  if (!name_attr) return Outcome(RecordResult::kNoName, "the root element has no name");
  // The order of these checks decides the result: a missing name is reported before a wrong root
  // tag, and a value used as the root is reported apart from any other tag.
  if (std::string_view(root.name()) == "orvRegValue") {
    return Outcome(RecordResult::kValueAsRoot, "the root element must be an orvRegKey");
  }
  if (std::string_view(root.name()) != "orvRegKey") {
    return Outcome(RecordResult::kNotAKey, "the root element is not an orvRegKey");
  }
  if (name.empty()) return Outcome(RecordResult::kEmptyName, "the terminal key is empty");
  // Store paths separate keys with backslashes, so a backslash in the name would address a
  // different key.
  if (name.find('\\') != std::string_view::npos || name.size() > schema::kMaxNameChars) {
    return Outcome(RecordResult::kBadName,
                   "a terminal key has at most 31 characters and no \"\\\"");
  }

  std::vector<PendingValue> values;
  // A refusal returns before the store is touched, so a refused record writes nothing.
  if (auto refused = CollectValues(root, &values)) return *refused;
  std::vector<store::ValueWrite> writes;
  writes.reserve(values.size());
  for (const PendingValue& v : values) writes.push_back({v.name, v.type, v.data});

  // One writer at a time within the process: concurrent check-ins would
  // otherwise contend for the database's write lock and back off, which
  // costs far more than waiting here.
  static std::mutex writer;
  const std::lock_guard lock(writer);
  store::Key terminals;
  if (schema::CreateManagement(schema::kManagedTerminals, store::Access::kFull, &terminals) !=
      store::Status::kOk) {
    return Outcome(RecordResult::kStoreFailure, "Managed Terminals cannot be opened");
  }
  // All values go in one call, under the key named by the terminal name within the
  // managed-terminals key.
  const store::Status status = terminals.WriteValues(name, writes);
  if (status != store::Status::kOk) {
    return Outcome(RecordResult::kStoreFailure,
                   "the record could not be written: " + std::string(store::StatusName(status)));
  }
  return Outcome(RecordResult::kWritten, "S_OK");
}

}  // namespace

// Only kWritten and the four parse and root checks listed here are non-failures; every other
// result is a failure, including missing or bad names, bad content, oversize and store errors.
bool IsFailure(RecordResult result) {
  switch (result) {
    case RecordResult::kWritten:
    case RecordResult::kNotWellFormed:
    case RecordResult::kNoRootElement:
    case RecordResult::kNotAKey:
    case RecordResult::kEmptyName:
      return false;
    default:
      return true;
  }
}

RecordOutcome UpdateManagedTerminal(std::string_view xml) {
  // Only the first kLogLineBufferBytes bytes are logged, copied into a string so the %s argument
  // is terminated; Update still receives the whole record.
  const std::string text(xml.substr(0, kLogLineBufferBytes));
  LogLine("%s with %s", kMethod.data(), text.c_str());
  RecordOutcome outcome = Update(xml);
  LogLine("%s returns %s", kMethod.data(), outcome.detail.c_str());
  return outcome;
}

}  // namespace orv::service::views
