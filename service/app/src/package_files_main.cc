// tidewater-package-files ROOT EXECUTABLE: writes below ROOT the unit and
// the D-Bus files a package installs, from the same text "-Service" writes,
// for a tidewater installed as EXECUTABLE. Build-time only.

#include <filesystem>
#include <iostream>

#include "orv/service/registration.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tidewater-package-files ROOT EXECUTABLE\n";
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  orv::service::InstallLayout layout = orv::service::InstallLayout::UnderRoot(root);
  // A package's units live below /lib; /etc/systemd/system is the administrator's.
  layout.unit_dir = root / "lib/systemd/system";
  return orv::service::WritePackageFiles(layout, argv[2]) ? 0 : 1;
}
