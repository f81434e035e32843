// tidewater-provision: gives a fresh installation a working management
// database and its group folders.
//
//   tidewater-provision [--install-dir DIR] [--folders-only] [FILE]
//
// Imports FILE (default: the kestrel.xml shipped beside this source, built
// in) below HKEY_LOCAL_MACHINE\Software\Orv, sets "InstallationDirectory"
// to DIR when given, then creates DIR/Groups/<model key> for every model
// under `Managed Models`. --folders-only skips the import (after
// `orvreg import 'HKEY_LOCAL_MACHINE\Software\Orv' kestrel.xml`).

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "orv/core/registry_xml.h"
#include "orv/core/schema.h"

namespace {

namespace fs = std::filesystem;
namespace schema = orv::core::schema;
using orv::store::Status;

constexpr const char* kDefaultDocument =
#include "kestrel_xml.inc"
    ;

int Usage() {
  std::cerr << "usage: tidewater-provision [--install-dir DIR] [--folders-only] [FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string install_dir;
  std::string file;
  bool folders_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--install-dir" && i + 1 < argc) {
      install_dir = argv[++i];
    } else if (arg == "--folders-only") {
      folders_only = true;
    } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
      file = arg;
    } else {
      return Usage();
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
  int rc = 0;
  for (const auto& [code, key] : models) {
    if (!schema::IsSafePathComponent(key)) {
      std::cerr << "tidewater-provision: model key not usable as a folder: " << key << "\n";
      continue;
    }
    const fs::path folder = fs::path(*dir) / std::string(schema::kGroupsDir) / key;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      std::cerr << "tidewater-provision: cannot create " << folder << ": " << ec.message() << "\n";
      rc = 1;
    } else {
      std::cout << folder.string() << "\n";
    }
  }
  return rc;
}
