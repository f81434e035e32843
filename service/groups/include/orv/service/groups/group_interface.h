#pragma once

// One OrvGroupInterface instance: the group operations of IOrvGroupInterface
// (the two group views live with the other views) and the instance's model
// table and reference table, kept between calls. Every method succeeds from
// the caller's point of view; failures show in the diagnostic lines and in
// the results. Methods of one instance may be called from several threads.
// The update time (ORVGroupGetUpdateTime, ORVGroupSetUpdateTime) belongs to
// the software update cache; groups_area.cc wires those.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orv/core/schema.h"

namespace orv::service::groups {

class GroupInterface {
 public:
  std::string CheckForReferenceTerminal(std::int32_t mt, std::string_view id);
  // Clears "ReferenceTerm" wherever it names `id` (ignoring case). True when
  // the caller must then move the update time to now (not for an empty id).
  bool ResetReferenceTerminal(std::string_view id);
  void SetReferenceTerminal(std::string_view grp, std::int32_t mt, std::string_view id);
  std::string GetEnvironment(std::string_view id);
  void CreateGroup(std::string_view grp);
  void Delete(std::string_view grp);
  std::string SetManagedModel(std::string_view id, std::string_view grp);

  // The reference scan: refreshes the reference table and both lists, and
  // writes an empty "ReferenceTerm" into every group key where it is
  // missing or too long.
  void ScanReferences();

  // Instance state (tests).
  [[nodiscard]] core::schema::ModelTable model_table() const;
  [[nodiscard]] std::vector<std::string> groups_with_reference() const;

 private:
  void ScanReferencesLocked();
  // Refreshes the instance's model table and returns a copy to work on
  // without the lock.
  core::schema::ModelTable RefreshedModels();

  mutable std::mutex mutex_;
  core::schema::ModelTable models_;
  // Terminal key -> its configuration details, concatenated in scan order.
  std::map<std::string, std::string, std::less<>> references_;
  std::vector<std::string> groups_with_reference_;
  bool any_reference_ = false;
};

}  // namespace orv::service::groups
