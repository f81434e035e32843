/*
 * Decides which backend holds a root. BackendFor takes the provider installed through
 * InstallProvider, read with acquire ordering, and otherwise falls back to a single
 * EnvironmentProvider, which resolves the path with DefaultBackendPath on every call and opens it
 * through SqliteBackendAt; SqliteFilesProvider does the same with two fixed paths. Both pick the
 * file by FileOfRoot, so only HKEY_CURRENT_USER goes to the user file.
 */
#include "provider.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "sqlite_backend.h"

namespace orv::store::internal {
namespace {

// An empty variable counts as unset and yields the fallback.
std::string EnvOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::move(fallback);
}

// Reads the environment at every call, so a process that changes it gets
// the other files from then on.
class EnvironmentProvider final : public BackendProvider {
 public:
  Backend* For(Root root) override {
    return SqliteBackendAt(DefaultBackendPath(root), FileOfRoot(root));
  }
};

std::atomic<BackendProvider*> g_installed{nullptr};

}  // namespace

std::string DefaultBackendPath(Root root) {
  if (FileOfRoot(root) == StoreFile::kUser) {
    std::string config = EnvOr("XDG_CONFIG_HOME", "");
    // A relative or empty XDG_CONFIG_HOME falls back to $HOME/.config.
    if (config.empty() || config[0] != '/') {
      const std::string home = EnvOr("HOME", "");
      config = home.empty() ? std::string() : home + "/.config";
    }
    return EnvOr("ORV_USER_STORE", config.empty() ? std::string() : config + "/orv/user.db");
  }
  return EnvOr("ORV_MACHINE_STORE", std::string(kDefaultMachineStore));
}

Backend* SqliteFilesProvider::For(Root root) {
  const StoreFile file = FileOfRoot(root);
  return SqliteBackendAt(file == StoreFile::kUser ? user_path_ : machine_path_, file);
}

Backend* BackendFor(Root root) {
  static auto* const environment = new EnvironmentProvider;
  BackendProvider* p = g_installed.load(std::memory_order_acquire);
  return (p != nullptr ? p : environment)->For(root);
}

BackendProvider* InstallProvider(BackendProvider* provider) {
  return g_installed.exchange(provider, std::memory_order_acq_rel);
}

}  // namespace orv::store::internal
