// Feeds arbitrary bytes to the terminal record update, then checks that a
// refused record left nothing behind and that the terminal views built from
// whatever was written are well-formed XML.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>
#include <pugixml.hpp>

#include "orv/core/schema.h"
#include "orv/service/diag.h"
#include "orv/service/views/terminal_cache.h"
#include "orv/service/views/terminal_update.h"
#include "orv/store/store.h"

namespace {

namespace schema = orv::core::schema;
namespace views = orv::service::views;

// Set once by UseTemporaryStore, and read again by the exit handler that removes the directory.
std::string g_dir;

void UseTemporaryStore() {
  // A function-local static initializer runs only on the first input, so the store variables are
  // set before any update and stay for the whole run.
  static const bool done = [] {
    g_dir = (std::filesystem::temp_directory_path() / "orvfuzz-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in g_dir's own buffer; if it fails, the run stops.
    if (mkdtemp(g_dir.data()) == nullptr) std::abort();
    setenv("ORV_MACHINE_STORE", (g_dir + "/machine.db").c_str(), 1);
    setenv("ORV_USER_STORE", (g_dir + "/user.db").c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_dir, ec);
    });
    orv::service::SetServiceMode(true);  // no diagnostic lines
    return true;
  }();
  (void)done;
}

// True only when `Managed Terminals` opens and enumerating index 0 finds at least one subkey.
bool HasTerminals() {
  orv::store::Key terminals;
  std::string name;
  return schema::OpenManagement(schema::kManagedTerminals, orv::store::Access::kRead, &terminals) ==
             orv::store::Status::kOk &&
         terminals.EnumKey(0, 256, &name) == orv::store::Status::kOk;
}

void WellFormedOrDie(const std::string& xml) {
  // An empty page is accepted, because an absent selector yields "".
  if (xml.empty()) return;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UseTemporaryStore();
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const views::RecordOutcome outcome = views::UpdateManagedTerminal(xml);
  // Each input starts with no terminals, because of the delete below, so any refused or skipped
  // record must also leave none.
  if (outcome.result != views::RecordResult::kWritten && HasTerminals()) std::abort();
  if (outcome.result == views::RecordResult::kWritten) {
    const views::TerminalTables tables = views::BuildTerminalTables();
    WellFormedOrDie(tables.RecordPage(views::kAllTerminals, 0, 10));
    WellFormedOrDie(tables.RowPage(views::kAllTerminals, 0, 10));
  }
  // Removing the whole terminals path resets the store for the next input, which the check above
  // depends on.
  orv::store::Key::OfRoot(orv::store::Root::kLocalMachine)
      .DeleteTree(std::string(schema::kManagedTerminalsPath));
  return 0;
}
