/*
 * Keeps prebuilt software update XML texts, one for the whole tree and one per model type code,
 * plus the current update time, behind one mutex. Install renders every text from a SoftwareTree
 * into a fresh immutable Texts and swaps it in under the lock. Readers copy the shared pointer
 * under the lock and then read without it. The whole-tree text carries the date it was built with,
 * while per-model replies are wrapped at read time with the current update time.
 */
#include "orv/service/views/update_cache.h"

#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "xml_text.h"

namespace orv::service::views {

// Renders local time as yyyymmdd.hhmmss, for example 20240102.030405, which is 15 characters; the
// 32-byte buffer leaves room.
std::string FormatUpdateTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d.%H%M%S", &local);
  return std::string(buf, n);
}

namespace {

std::string SwUpdate(const std::string& update_time, std::string_view content) {
  std::string out = "<orvSwUpdate date=\"";
  AppendXmlAttr(out, update_time);
  out += "\">";
  out += content;
  out += "</orvSwUpdate>";
  return out;
}

}  // namespace

SoftwareUpdateCache::SoftwareUpdateCache() : texts_(std::make_shared<const Texts>()) {}

void SoftwareUpdateCache::Rebuild() {
  const SoftwareTree tree = ReadSoftwareTree(kAllModels);
  Install(tree, FormatUpdateTime(std::chrono::system_clock::now()));
}

// Everything is built before the lock is taken, and a later model with the same type code replaces
// an earlier one. Because next is declared before the lock, the old texts are released after the
// lock is dropped.
void SoftwareUpdateCache::Install(const SoftwareTree& tree, const std::string& update_time) {
  auto texts = std::make_shared<Texts>();
  for (const SoftwareModel& model : tree) {
    std::string text;
    AppendModel(text, model.key, model);
    texts->models[model.type_code] = std::move(text);
  }
  std::string all;
  AppendManagedSoftware(all, "ORV", tree);
  texts->update = SwUpdate(update_time, all);

  std::shared_ptr<const Texts> next = std::move(texts);
  const std::lock_guard lock(mutex_);
  update_time_ = update_time;
  texts_.swap(next);
}

void SoftwareUpdateCache::Clear() {
  std::shared_ptr<const Texts> next = std::make_shared<const Texts>();
  const std::lock_guard lock(mutex_);
  update_time_.clear();
  texts_.swap(next);
}

void SoftwareUpdateCache::SetUpdateTime(const std::string& update_time) {
  const std::lock_guard lock(mutex_);
  update_time_ = update_time;
}

void SoftwareUpdateCache::SetUpdateTimeNow() {
  SetUpdateTime(FormatUpdateTime(std::chrono::system_clock::now()));
}

std::string SoftwareUpdateCache::UpdateTime() const {
  const std::lock_guard lock(mutex_);
  return update_time_;
}

std::string SoftwareUpdateCache::UpdateXml() const {
  std::shared_ptr<const Texts> texts;
  {
    const std::lock_guard lock(mutex_);
    texts = texts_;
  }
  return texts->update;
}

std::string SoftwareUpdateCache::UpdateXmlByModel(std::int32_t model) const {
  std::shared_ptr<const Texts> texts;
  std::string update_time;
  {
    const std::lock_guard lock(mutex_);
    texts = texts_;
    update_time = update_time_;
  }
  const auto it = texts->models.find(model);
  // An unknown model still gets an empty orvSwUpdate wrapper rather than an empty string.
  return SwUpdate(update_time, it == texts->models.end() ? std::string_view() : it->second);
}

}  // namespace orv::service::views
