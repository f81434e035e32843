/*
 * Runs the built tidewater-provision program through std::system against a temporary store and
 * checks what it leaves behind: the imported model table and management keys, the
 * InstallationDirectory value, and the group folders with their modes. Two tests run it twice. One
 * shows that a repeat run still succeeds; the other shows that --if-unprovisioned keeps changes
 * made after the first run, while --register-server writes the server's class entries. The last
 * test passes --if-unprovisioned on a fresh store, where the import must still happen.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "orv/core/schema.h"
#include "orv/service/registration.h"
#include "orv/service/surface.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;

TEST(Provision, GivesAFreshStoreItsDatabaseAndGroupFolders) {
  testsupport::TempStore store;
  const fs::path install = store.dir() / "kestrel";
  // The path is single-quoted for the shell, and the folder list the program prints on stdout is
  // discarded.
  const std::string command =
      std::string(TIDEWATER_PROVISION) + " --install-dir '" + install.string() + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  // These type codes resolve only if the default document was imported.
  EXPECT_EQ(core::schema::ModelNameOfTypeCode(10), "KX-41");
  EXPECT_EQ(core::schema::ModelNameOfTypeCode(32), "PC");
  store::Key models;
  ASSERT_EQ(core::schema::OpenManagement("Managed Models\\KX-42", store::Access::kRead, &models),
            store::Status::kOk);
  EXPECT_EQ(core::schema::ReadText(models, core::schema::kDisplayName, core::schema::kTextCapacity),
            "KX-42");
  // Each of these keys below the management key must exist after the import.
  for (const auto key : {core::schema::kManagedTerminals, core::schema::kManagedGroups,
                         core::schema::kManagedSoftware, core::schema::kBackups}) {
    store::Key k;
    EXPECT_EQ(core::schema::OpenManagement(key, store::Access::kRead, &k), store::Status::kOk)
        << key;
  }
  store::Key management;
  ASSERT_EQ(core::schema::OpenManagement("", store::Access::kRead, &management),
            store::Status::kOk);
  EXPECT_EQ(core::schema::ReadText(management, core::schema::kInstallationDirectory, 255),
            install.string());
  // Every model in kModelsInUse gets its own folder under Groups.
  for (const auto& model : core::schema::kModelsInUse) {
    EXPECT_TRUE(fs::is_directory(install / "Groups" / std::string(model.key))) << model.key;
  }
  // Running it again changes nothing and still succeeds.
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The portal (a member of the group) writes group folders and backups; the
// installation directory above them stays root's.
TEST(Provision, FoldersAreGroupFoldersWhateverTheUmask) {
  testsupport::TempStore store;
  const fs::path install = store.dir() / "kestrel";
  // umask 077 would clear every group bit of a folder created plainly, so the mode check shows the
  // bits are set explicitly.
  const std::string command = "umask 077; " + std::string(TIDEWATER_PROVISION) +
                              " --install-dir '" + install.string() + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const fs::path& folder :
       {install / "Groups", install / "Backups", install / "Groups" / "KX-41"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    // 02770 is setgid plus read, write and search for owner and group, and masking with 07777
    // keeps the setgid bit in the comparison.
    EXPECT_EQ(st.st_mode & 07777, 02770U) << folder;
  }
}

// A package runs it at every configure: the site's data must survive, the
// registration must be (re)written.
TEST(Provision, AnUpgradeKeepsTheSiteAndRegistersTheServer) {
  testsupport::TempStore store;
  const std::string base = std::string(TIDEWATER_PROVISION) + " --install-dir '" +
                           (store.dir() / "kestrel").string() + "'";
  ASSERT_EQ(std::system((base + " > /dev/null").c_str()), 0);
  store::Key model;
  ASSERT_EQ(core::schema::OpenManagement("Managed Models\\KX-42", store::Access::kFull, &model),
            store::Status::kOk);
  // The site's edit comes after the first run, so only a second import could undo it.
  ASSERT_EQ(core::schema::WriteText(model, core::schema::kDisplayName, "renamed by the site"),
            store::Status::kOk);

  // The management key now exists, so --if-unprovisioned skips the import, while --register-server
  // still writes the registration for this path.
  const std::string upgrade =
      base + " --if-unprovisioned --register-server /usr/sbin/tidewater > /dev/null";
  ASSERT_EQ(std::system(upgrade.c_str()), 0);
  EXPECT_EQ(core::schema::ReadText(model, core::schema::kDisplayName, core::schema::kTextCapacity),
            "renamed by the site");
  store::Key appid;
  // The AppId key's kLocalService value holds the service name.
  ASSERT_EQ(store::Open(store::Root::kClassesRoot, AppIdKeyPath(), store::Access::kRead, &appid),
            store::Status::kOk);
  EXPECT_EQ(core::schema::ReadText(appid, std::string(kLocalService), core::schema::kTextCapacity),
            std::string(kServiceName));
  store::Key server;
  // The default value (empty name) of the first interface's LocalServer32 key holds the executable
  // path that was given.
  ASSERT_EQ(store::Open(store::Root::kClassesRoot,
                        "CLSID\\" + std::string(AllInterfaces().front().clsid) + "\\LocalServer32",
                        store::Access::kRead, &server),
            store::Status::kOk);
  EXPECT_EQ(core::schema::ReadText(server, "", core::schema::kTextCapacity), "/usr/sbin/tidewater");
}

TEST(Provision, AFreshStoreIsProvisionedEvenWhenAskedOnlyIfUnprovisioned) {
  testsupport::TempStore store;
  const std::string command = std::string(TIDEWATER_PROVISION) + " --install-dir '" +
                              (store.dir() / "kestrel").string() +
                              "' --if-unprovisioned > /dev/null";
  // No management key exists yet, so the flag does not skip the import and type code 10 resolves.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(core::schema::ModelNameOfTypeCode(10), "KX-41");
}

}  // namespace
}  // namespace orv::service
