/*
 * Test helpers that seed the management store and read it back. Seed holds one value's name, type
 * and raw bytes, and Text and Number build those bytes. WriteKey creates a key below the
 * management root and writes all of its seeds in one WriteValues call. AddModel, AddGroup and
 * AddModelsInUse build on WriteKey to place keys under the model and group paths. Dump walks a key
 * and all of its subkeys into one text line per value, and DumpManagement runs it from a subpath
 * so tests can compare whole subtrees as text.
 */
#pragma once

// Seeding the management database for the views' tests and benchmarks.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/core/schema.h"
#include "orv/store/store.h"

namespace orv::service::views::testing {

namespace schema = orv::core::schema;

inline store::Key CreateKey(std::string_view subpath) {
  store::Key key;
  schema::CreateManagement(subpath, store::Access::kFull, &key);
  return key;
}

// Builds the four bytes low byte first from shifts, so the layout does not depend on the host's
// byte order: 10 gives 0A 00 00 00, and -1 gives four 0xFF bytes.
inline std::string Dword(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<char>(u & 0xFFU), static_cast<char>((u >> 8) & 0xFFU),
          static_cast<char>((u >> 16) & 0xFFU), static_cast<char>((u >> 24) & 0xFFU)};
}

// A value to seed: text values are stored with their terminator.
struct Seed {
  std::string name;
  std::uint32_t type = store::kString;
  std::string data;
};
inline Seed Text(std::string name, std::string text) {
  // The terminator is part of the stored data, so an empty text still stores one byte.
  text.push_back('\0');
  return {std::move(name), store::kString, std::move(text)};
}
inline Seed Number(std::string name, std::int32_t v) {
  return {std::move(name), store::kDword, Dword(v)};
}

inline void WriteKey(std::string_view subpath, const std::vector<Seed>& values) {
  store::Key key = CreateKey(subpath);
  std::vector<store::ValueWrite> writes;
  writes.reserve(values.size());
  for (const Seed& v : values) writes.push_back({v.name, v.type, v.data});
  key.WriteValues("", writes);
}

inline std::string TerminalPath(std::string_view key) {
  return std::string(schema::kManagedTerminals) + "\\" + std::string(key);
}

inline void AddModel(std::string_view key, std::int32_t code, std::string_view display = {}) {
  std::vector<Seed> values = {Number("Model", code)};
  // "DisplayName" is written only for a non-empty display; otherwise the model key holds "Model"
  // alone.
  if (!display.empty()) values.push_back(Text("DisplayName", std::string(display)));
  WriteKey(std::string(schema::kManagedModels) + "\\" + std::string(key), values);
}

// The group key nests under its model key, as in kManagedGroups\<model>\<group>, and holds one
// empty "ReferenceTerm" text.
inline void AddGroup(std::string_view model_key, std::string_view group) {
  WriteKey(std::string(schema::kManagedGroups) + "\\" + std::string(model_key) + "\\" +
               std::string(group),
           {Text("ReferenceTerm", "")});
}

// The eleven models in use.
inline void AddModelsInUse() {
  // Each model's key is also used as its display name.
  for (const auto& m : schema::kModelsInUse) AddModel(m.key, m.type_code, m.key);
}

// Every key and value below `subpath`, one line each, in store order.
inline void Dump(const store::Key& key, const std::string& path, std::string* out) {
  std::string name;
  std::uint32_t type = 0;
  std::string data;
  // The name buffer is one byte larger than kMaxValueNameBytes, and data is read up to 1 << 20
  // bytes.
  store::ValueWalk values(key, store::kMaxValueNameBytes + 1, 1 << 20, store::Oversize::kStop);
  // Data is appended raw, so a number's four bytes and a text's terminator appear as bytes in the
  // line.
  while (values.Next(&name, &type, &data)) {
    *out += path + " [" + name + "] " + std::to_string(type) + " " + data + "\n";
  }
  // Recursion is depth-first, so a subkey's lines follow all of its parent's values.
  key.ForEachSubkey(store::Access::kRead, [&](const std::string& sub_name, store::Key& sub) {
    Dump(sub, path + "\\" + sub_name, out);
  });
}
inline std::string DumpManagement(std::string_view subpath = {}) {
  store::Key key;
  // "(missing)" marks a subpath that cannot be opened; an existing subtree with no values gives
  // "".
  if (schema::OpenManagement(subpath, store::Access::kRead, &key) != store::Status::kOk) {
    return "(missing)";
  }
  std::string out;
  Dump(key, std::string(subpath), &out);
  return out;
}

}  // namespace orv::service::views::testing
