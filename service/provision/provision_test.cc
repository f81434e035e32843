#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "orv/core/schema.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;

TEST(Provision, GivesAFreshStoreItsDatabaseAndGroupFolders) {
  testsupport::TempStore store;
  const fs::path install = store.dir() / "kestrel";
  const std::string command =
      std::string(TIDEWATER_PROVISION) + " --install-dir '" + install.string() + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  EXPECT_EQ(core::schema::ModelNameOfTypeCode(10), "KX-41");
  EXPECT_EQ(core::schema::ModelNameOfTypeCode(32), "PC");
  store::Key models;
  ASSERT_EQ(core::schema::OpenManagement("Managed Models\\KX-42", store::Access::kRead, &models),
            store::Status::kOk);
  EXPECT_EQ(core::schema::ReadText(models, core::schema::kDisplayName, core::schema::kTextCapacity),
            "KX-42");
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
  for (const auto& model : core::schema::kModelsInUse) {
    EXPECT_TRUE(fs::is_directory(install / "Groups" / std::string(model.key))) << model.key;
  }
  // Running it again changes nothing and still succeeds.
  ASSERT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace orv::service
