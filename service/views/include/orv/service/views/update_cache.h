#pragma once

// The software update cache: the software tree preformatted for terminals,
// with the time of its last rebuild (the update time). The group operations
// also move the update time (ORVGroupSetUpdateTime,
// ORVGroupResetReferenceTerminal) through SetUpdateTimeNow.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "orv/service/caches.h"
#include "orv/service/views/software.h"

namespace orv::service::views {

// "%Y%m%d.%H%M%S" in local time.
std::string FormatUpdateTime(std::chrono::system_clock::time_point when);

class SoftwareUpdateCache final : public orv::service::SoftwareUpdateCache {
 public:
  SoftwareUpdateCache();

  // Reads the whole software tree and installs it with the current time.
  void Rebuild() override;
  // Installs texts built from `tree`, with `update_time` as the new update
  // time.
  void Install(const SoftwareTree& tree, const std::string& update_time);
  void Clear();

  // Moves the update time only; the texts keep their date.
  void SetUpdateTime(const std::string& update_time);
  void SetUpdateTimeNow() override;

  [[nodiscard]] std::string UpdateTime() const override;                 // ORVGetUpdateTime
  [[nodiscard]] std::string UpdateXml() const;                           // ORVGetUpdateXML
  [[nodiscard]] std::string UpdateXmlByModel(std::int32_t model) const;  // ORVGetUpdateXMLByModel

 private:
  struct Texts {
    std::map<std::int32_t, std::string> models;  // model element, model key as prefix
    std::string update;                          // the whole orvSwUpdate element
  };

  mutable std::mutex mutex_;  // held only to copy or replace these two
  std::string update_time_;
  std::shared_ptr<const Texts> texts_;
};

// For the group operations: the service's update time, and moving it to now
// (ORVGroupSetUpdateTime, ORVGroupResetReferenceTerminal). Before the views
// area has installed its cache the time is empty and setting does nothing.
inline std::string UpdateTime(const orv::service::ServiceState& service) {
  const auto cache = service.software_update_cache();
  return cache ? cache->UpdateTime() : std::string();
}
inline void SetUpdateTimeNow(const orv::service::ServiceState& service) {
  if (const auto cache = service.software_update_cache()) cache->SetUpdateTimeNow();
}

}  // namespace orv::service::views
