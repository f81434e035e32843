// tidewater-provision: gives a fresh installation a working management
// database and its group folders.
//
//   tidewater-provision [--install-dir DIR] [--folders-only] [--if-unprovisioned]
//                       [--register-server EXECUTABLE] [FILE]
//
// Imports FILE (default: the kestrel.xml shipped beside this source, built
// in) below HKEY_LOCAL_MACHINE\Software\Orv, sets "InstallationDirectory"
// to DIR when given, then creates DIR/Groups/<model key> for every model
// under `Managed Models` and DIR/Backups, as group folders (2770, group
// "orv"). --folders-only skips the import (after `orvreg import
// 'HKEY_LOCAL_MACHINE\Software\Orv' kestrel.xml`); --if-unprovisioned skips
// it when the management key exists, so a package upgrade keeps the site's
// data. --register-server first writes the store entries of "tidewater
// -Service" for EXECUTABLE, whose unit and bus files a package installs.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "orv/base/beneath.h"
#include "orv/core/registry_xml.h"
#include "orv/core/schema.h"
#include "orv/service/registration.h"
#include "orv/service/shared_files.h"

namespace {

namespace fs = std::filesystem;
namespace schema = orv::core::schema;
using orv::store::Status;

constexpr const char* kDefaultDocument =
#include "kestrel_xml.inc"
    ;

int Usage() {
  std::cerr << "usage: tidewater-provision [--install-dir DIR] [--folders-only] "
               "[--if-unprovisioned] [--register-server EXECUTABLE] [FILE]\n";
  return 2;
}

// Creates `folder` (and what is missing above it) and makes it a group
// folder whatever the umask.
bool MakeGroupFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    std::cerr << "tidewater-provision: cannot create " << folder << ": " << ec.message() << "\n";
    return false;
  }
  const orv::base::UniqueFd fd(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok() || !orv::service::ShareWithGroup(fd.get(), orv::service::kSharedDirectoryMode)) {
    std::cerr << "tidewater-provision: cannot share " << folder << " with the group\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string install_dir;
  std::string file;
  std::string server;
  bool folders_only = false;
  bool if_unprovisioned = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--install-dir" && i + 1 < argc) {
      install_dir = argv[++i];
    } else if (arg == "--register-server" && i + 1 < argc) {
      server = argv[++i];
    } else if (arg == "--folders-only") {
      folders_only = true;
    } else if (arg == "--if-unprovisioned") {
      if_unprovisioned = true;
    } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
      file = arg;
    } else {
      return Usage();
    }
  }

  if (!server.empty()) {
    const int rc =
        orv::service::RegisterPackagedServer(orv::service::InstallLayout::UnderRoot("/"), server);
    if (rc != 0) return rc;
  }
  if (if_unprovisioned) {
    orv::store::Key existing;
    if (schema::OpenManagement("", orv::store::Access::kRead, &existing) == Status::kOk) {
      folders_only = true;
    }
  }

  if (!folders_only) {
    std::string document = kDefaultDocument;
    if (!file.empty()) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::cerr << "tidewater-provision: cannot read " << file << "\n";
        return 1;
      }
      std::stringstream text;
      text << in.rdbuf();
      document = text.str();
    }
    const auto status =
        orv::core::ImportRegistryXml("HKEY_LOCAL_MACHINE", "Software\\Orv", document);
    if (status != orv::core::ImportStatus::kOk) {
      std::cerr << "tidewater-provision: import failed: " << orv::core::ImportStatusName(status)
                << "\n";
      return 1;
    }
  }

  orv::store::Key management;
  if (schema::CreateManagement("", orv::store::Access::kFull, &management) != Status::kOk) {
    std::cerr << "tidewater-provision: cannot open the management key\n";
    return 1;
  }
  if (!install_dir.empty()) {
    schema::WriteText(management, schema::kInstallationDirectory, install_dir);
  }
  const auto dir = schema::ReadText(management, schema::kInstallationDirectory,
                                    schema::kInstallationDirectoryCapacity);
  if (!dir || dir->empty()) {
    std::cerr << "tidewater-provision: no InstallationDirectory in the store\n";
    return 1;
  }
  schema::ModelTable models;
  schema::RefreshModelTable(&models);
  int rc = MakeGroupFolder(fs::path(*dir) / std::string(schema::kGroupsDir)) &&
                   MakeGroupFolder(fs::path(*dir) / std::string(schema::kBackupsDir))
               ? 0
               : 1;
  for (const auto& [code, key] : models) {
    if (!schema::IsSafePathComponent(key)) {
      std::cerr << "tidewater-provision: model key not usable as a folder: " << key << "\n";
      continue;
    }
    const fs::path folder = fs::path(*dir) / std::string(schema::kGroupsDir) / key;
    if (MakeGroupFolder(folder)) {
      std::cout << folder.string() << "\n";
    } else {
      rc = 1;
    }
  }
  return rc;
}
