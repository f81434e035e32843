// Feeds arbitrary bytes to the registry XML import.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "orv/core/registry_xml.h"
#include "orv/store/store.h"

namespace {

// Runs its setup once per process through the static initializer: it creates a fresh directory and
// sets ORV_MACHINE_STORE and ORV_USER_STORE to database files inside it.
void UseTemporaryStore() {
  static const bool done = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "orvfuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so dir then holds the created path;
    // without a directory there is nowhere to write.
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    setenv("ORV_MACHINE_STORE", (dir + "/machine.db").c_str(), 1);
    setenv("ORV_USER_STORE", (dir + "/user.db").c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Called on every input, but the static makes setup happen only on the first.
  UseTemporaryStore();
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  orv::core::ImportRegistryXml("HKEY_LOCAL_MACHINE", "Software\\Fuzz", xml);
  // Removing the imported subtree keeps one input's keys from carrying over into the next.
  orv::store::Key::OfRoot(orv::store::Root::kLocalMachine).DeleteTree("Software\\Fuzz");
  return 0;
}
