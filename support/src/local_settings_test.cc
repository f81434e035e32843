/*
 * Runs CLocalSettings against a temporary store. Put writes a raw typed value and Get reads back
 * the raw type and bytes, so each test can set up a stored type and check how a property read or
 * write treats it. Text data carries its trailing NUL, as in "8700\0"s.
 */
#include "orv/support/local_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "orv/store/store.h"
#include "orv/testsupport/temp_store.h"
#include "test_env.h"

namespace orv::support {
namespace {

using namespace std::string_literals;

using testing::Dword;

class LocalSettingsTest : public ::testing::Test {
 protected:
  // Creates the key if needed and overwrites the value. A failed ASSERT returns only from Put, not
  // from the test.
  static void Put(std::string_view name, std::uint32_t type, std::string_view data,
                  store::Root root = store::Root::kCurrentUser,
                  std::string_view path = kSettingsKey) {
    store::Key key;
    ASSERT_EQ(store::Create(root, path, store::Access::kFull, &key), store::Status::kOk);
    ASSERT_EQ(key.WriteValue(name, type, data), store::Status::kOk);
  }
  // Gives nullopt when the key or the value cannot be read, so the comparisons against an expected
  // pair fail.
  static std::optional<std::pair<std::uint32_t, std::string>> Get(std::string_view name) {
    store::Key key;
    if (store::Open(store::Root::kCurrentUser, kSettingsKey, store::Access::kRead, &key) !=
        store::Status::kOk) {
      return std::nullopt;
    }
    std::uint32_t type = 0;
    std::string data;
    if (key.ReadValue(name, store::kMaxValueDataBytes, &type, &data) != store::Status::kOk) {
      return std::nullopt;
    }
    return std::make_pair(type, data);
  }

  testsupport::TempStore store_;
  CLocalSettings settings_;
};

// Missing values read as zeros and empty text, yet the settings key is left in place with no
// values or subkeys.
TEST_F(LocalSettingsTest, MissingValuesReadAsZeroAndCreateTheKey) {
  EXPECT_EQ(settings_.PingTTL().value, 0);
  EXPECT_TRUE(settings_.PingTTL().ok());
  EXPECT_EQ(settings_.PingRetryCount().value, 0);
  EXPECT_EQ(settings_.RidgeviewHeight(), "");
  store::Key key;
  ASSERT_EQ(store::Open(store::Root::kCurrentUser, kSettingsKey, store::Access::kRead, &key),
            store::Status::kOk);
  store::KeyInfo info;
  ASSERT_EQ(key.QueryInfo(&info), store::Status::kOk);
  EXPECT_EQ(info.values, 0U);
  EXPECT_EQ(info.subkeys, 0U);
}

struct PingCase {
  const char* label;
  std::uint32_t type;
  std::string data;
  int ttl;      // -1: conversion error
  int retries;  // the same data read as PingRetryCount; INT32_MIN: error
};

TEST_F(LocalSettingsTest, PingValues) {
  // Each row writes the same data under both names. Text is parsed as a number, a dword of 300
  // clamps to 255 for PingTTL but stays 300 for PingRetryCount, and 0xFFFFFFFF reads as -1, which
  // only PingTTL rejects.
  const PingCase cases[] = {
      {"dword 300", store::kDword, Dword(300), 255, 300},
      {"dword 64", store::kDword, Dword(64), 64, 64},
      {"text 64", store::kString, "64\0"s, 64, 64},
      {"text 3", store::kString, "3\0"s, 3, 3},
      {"text 256", store::kString, "256\0"s, 255, 256},
      {"text 255", store::kString, "255\0"s, 255, 255},
      {"negative dword", store::kDword, Dword(0xFFFFFFFF), -1, -1},
      {"word", store::kString, "abc\0"s, -1, INT32_MIN},
      {"empty text", store::kString, "\0"s, -1, INT32_MIN},
  };
  // The values are rewritten on every pass, and the reads still see them because each property
  // call builds a CRegMan with an empty cache.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Put("PingTTL", c.type, c.data);
    Put("PingRetryCount", c.type, c.data);
    const auto ttl = settings_.PingTTL();
    if (c.ttl < 0) {
      EXPECT_FALSE(ttl.ok());
    } else {
      EXPECT_TRUE(ttl.ok());
      EXPECT_EQ(ttl.value, c.ttl);
    }
    const auto retries = settings_.PingRetryCount();
    if (c.retries == INT32_MIN) {
      EXPECT_EQ(retries.error, ConversionError::kTypeMismatch);
    } else {
      EXPECT_TRUE(retries.ok());
      EXPECT_EQ(retries.value, c.retries);
    }
  }
}

// A new value is stored as text. An existing dword keeps its type: "8700" becomes the number 8700,
// and "wide", which cannot become a number, is refused and the old value is kept.
TEST_F(LocalSettingsTest, WindowSizeRoundTrip) {
  EXPECT_EQ(settings_.RidgeviewHeight("8700"), WriteResult::kWritten);
  EXPECT_EQ(settings_.RidgeviewHeight(), "8700");
  EXPECT_EQ(Get("Height"), std::make_pair(std::uint32_t{store::kString}, "8700\0"s));

  Put("Width", store::kDword, Dword(100));
  EXPECT_EQ(settings_.RidgeviewWidth("8700"), WriteResult::kWritten);
  EXPECT_EQ(Get("Width"), std::make_pair(std::uint32_t{store::kDword}, Dword(8700)));
  EXPECT_EQ(settings_.RidgeviewWidth(), "8700");
  EXPECT_EQ(settings_.RidgeviewWidth("wide"), WriteResult::kTypeMismatch);
  EXPECT_EQ(settings_.RidgeviewWidth(), "8700");
}

TEST_F(LocalSettingsTest, TextProperties) {
  EXPECT_EQ(settings_.LastGoodPortalAddress("https://portal.example:8443"), WriteResult::kWritten);
  EXPECT_EQ(settings_.LastGoodPortalAddress(), "https://portal.example:8443");
  // An empty text is not an empty Variant, so it is written as a lone NUL rather than ignored.
  EXPECT_EQ(settings_.LastGoodPortalAddress(""), WriteResult::kWritten);
  EXPECT_EQ(Get("LastGoodPortalAddress"), std::make_pair(std::uint32_t{store::kString}, "\0"s));
  EXPECT_EQ(settings_.LastGoodPortalAddress(), "");
}

// A text naming a set variable is stored with the expandable type and reads back unexpanded, since
// no option bits are set. A reference to an unset variable is stored as plain text.
TEST_F(LocalSettingsTest, UserNameReferenceKeptUnexpanded) {
  testing::ScopedEnv env(testing::ScopedEnv::Vars{{"ORV_LOGIN", "ann"}});
  EXPECT_EQ(settings_.LastGoodUsername("%ORV_LOGIN%"), WriteResult::kWritten);
  EXPECT_EQ(Get("LastGoodUsername"),
            std::make_pair(std::uint32_t{store::kExpandString}, "%ORV_LOGIN%\0"s));
  EXPECT_EQ(settings_.LastGoodUsername(), "%ORV_LOGIN%");

  EXPECT_EQ(settings_.LastGoodUsername("%ORV_NO_SUCH_VARIABLE%"), WriteResult::kWritten);
  EXPECT_EQ(Get("LastGoodUsername"),
            std::make_pair(std::uint32_t{store::kString}, "%ORV_NO_SUCH_VARIABLE%\0"s));
}

// A path is returned only when InstallPath exists under the machine root and names a folder
// holding the file. A folder without the file, or one holding only "ORVmirror.d", gives "".
TEST_F(LocalSettingsTest, MirrorClientPath) {
  EXPECT_EQ(settings_.MirrorClientPath(), "");
  testsupport::TempDir install;
  const std::string folder = install.path().string();
  Put("InstallPath", store::kString, folder + '\0', store::Root::kLocalMachine, kMirrorClientKey);
  EXPECT_EQ(settings_.MirrorClientPath(), "");
  std::filesystem::create_directory(install.path() / "ORVmirror.d");
  { std::ofstream(install.path() / "ORVmirror") << "#!/bin/sh\n"; }
  EXPECT_EQ(settings_.MirrorClientPath(), folder + "/ORVmirror");
}

TEST_F(LocalSettingsTest, MirrorClientFolderWithoutTheFile) {
  testsupport::TempDir install;
  std::filesystem::create_directory(install.path() / "ORVmirror");  // a folder is not the file
  Put("InstallPath", store::kString, install.path().string() + '\0', store::Root::kLocalMachine,
      kMirrorClientKey);
  EXPECT_EQ(settings_.MirrorClientPath(), "");
}

}  // namespace
}  // namespace orv::support
