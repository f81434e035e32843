#pragma once

// The seam between the public layer and the backends: which backend holds a
// root. By default the environment decides (SQLite files at the paths
// DefaultBackendPath gives, read afresh each time a root is opened); a
// provider installed for the process replaces that, so a test can point the
// store anywhere without touching the environment.

#include <string>
#include <utility>

#include "backend.h"
#include "constants.h"

namespace orv::store::internal {

class BackendProvider {
 public:
  virtual ~BackendProvider() = default;
  // The backend holding `root`; nullptr when the store cannot be opened.
  // Called from any thread. A backend returned must stay usable for the
  // life of the process: open handles keep pointing at it.
  virtual Backend* For(Root root) = 0;
};

// Where the environment puts the file of `root`: ORV_MACHINE_STORE or
// ORV_USER_STORE, else /var/lib/orv/machine.db or
// ${XDG_CONFIG_HOME:-$HOME/.config}/orv/user.db (XDG_CONFIG_HOME only when
// absolute). Empty when the user file has no home to go to.
std::string DefaultBackendPath(Root root);

// SQLite files at fixed paths, one for HKEY_CURRENT_USER and one for every
// other root.
class SqliteFilesProvider final : public BackendProvider {
 public:
  SqliteFilesProvider(std::string machine_path, std::string user_path)
      : machine_path_(std::move(machine_path)), user_path_(std::move(user_path)) {}
  Backend* For(Root root) override;

 private:
  std::string machine_path_;
  std::string user_path_;
};

// The backend holding `root`, as the installed provider (or the default
// one) says now.
Backend* BackendFor(Root root);

// Installs `provider` for the whole process (nullptr: the default again) and
// returns the one installed before. The caller keeps it alive while it is
// installed.
BackendProvider* InstallProvider(BackendProvider* provider);

// Installs a provider for its own lifetime.
class ScopedProvider {
 public:
  explicit ScopedProvider(BackendProvider* provider) : previous_(InstallProvider(provider)) {}
  ~ScopedProvider() { InstallProvider(previous_); }
  ScopedProvider(const ScopedProvider&) = delete;
  ScopedProvider& operator=(const ScopedProvider&) = delete;

 private:
  BackendProvider* previous_;
};

}  // namespace orv::store::internal
