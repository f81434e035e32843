#pragma once

// Tests: every root on fresh SQLite files in a temporary folder for the
// object's lifetime, through an installed backend provider, so the
// environment is left alone. Child processes do not see it; tests that start
// children use testsupport::TempStore instead.

#include <filesystem>
#include <string>

#include "orv/testsupport/temp_store.h"
#include "provider.h"

namespace orv::store::internal {

class ProvidedStore {
 public:
  ProvidedStore()
      : machine_((dir_.path() / "machine.db").string()),
        user_((dir_.path() / "user.db").string()),
        provider_(machine_, user_),
        installed_(&provider_) {}
  ProvidedStore(const ProvidedStore&) = delete;
  ProvidedStore& operator=(const ProvidedStore&) = delete;

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  [[nodiscard]] const std::string& machine_path() const { return machine_; }
  [[nodiscard]] const std::string& user_path() const { return user_; }

 private:
  testsupport::TempDir dir_;
  std::string machine_;
  std::string user_;
  SqliteFilesProvider provider_;
  ScopedProvider installed_;
};

}  // namespace orv::store::internal
