/*
 * Tests WSDL lookup and opening a SoapPortal against a loopback port that nothing listens on. The
 * lookup test builds a bin and share/orv tree in a temporary directory for each case. The portal
 * tests check which errors Open returns for a bad WSDL, that the batch flags follow the options,
 * and that single, batched and unbatched calls all fail with the connection error.
 */
#include "orv/console/soap_portal.h"

#include <gtest/gtest.h>

#include <fstream>

#include "orv/testsupport/ports.h"
#include "orv/testsupport/temp_store.h"

namespace orv::console {
namespace {

namespace fs = std::filesystem;

TEST(WsdlLocationTest, BesideTheProgramElseTheSharedFolder) {
  struct Case {
    const char* what;
    bool beside;
    bool shared;
    const char* expected;  // relative to the prefix
  };
  // The file beside the program wins whenever it exists, and it is also the answer when neither
  // file is there.
  const Case cases[] = {
      {"beside only", true, false, "bin/DOCKremote.wsdl"},
      {"installed only", false, true, "share/orv/DOCKremote.wsdl"},
      {"both", true, true, "bin/DOCKremote.wsdl"},
      {"neither", false, false, "bin/DOCKremote.wsdl"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh TempDir, so files from an earlier case cannot affect it.
    testsupport::TempDir prefix;
    fs::create_directories(prefix.path() / "bin");
    fs::create_directories(prefix.path() / "share" / "orv");
    if (c.beside) std::ofstream(prefix.path() / "bin" / "DOCKremote.wsdl") << "x";
    if (c.shared) std::ofstream(prefix.path() / "share" / "orv" / "DOCKremote.wsdl") << "x";
    EXPECT_EQ(WsdlLocation(prefix.path() / "bin"), prefix.path() / c.expected) << c.what;
  }
  // The running program's own folder is where the search starts.
  EXPECT_EQ(WsdlLocation().parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

// The port comes from UnusedLoopbackPort, so connections are refused; the password is checked
// below not to appear in any error description.
EndPoint Unreachable() {
  EndPoint e;
  e.url = "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()) +
          "/Portal/DOCKremote.wsdl";
  e.user = "admin";
  e.password = "s3cret:@/#";
  return e;
}

TEST(SoapPortalTest, BindingNeedsTheWsdl) {
  testsupport::TempDir dir;
  const auto missing = SoapPortal::Open(dir.path() / "DOCKremote.wsdl", Unreachable());
  ASSERT_FALSE(missing.ok());
  // A missing file gives kWsdlMissing, with the bare file name as the source.
  EXPECT_EQ(missing.error.number, static_cast<int>(soap::ErrorCode::kWsdlMissing));
  EXPECT_EQ(missing.error.source, "DOCKremote.wsdl");

  std::ofstream(dir.path() / "other.wsdl")
      << "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\"/>";
  const auto other = SoapPortal::Open(dir.path() / "other.wsdl", Unreachable());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error.number, static_cast<int>(soap::ErrorCode::kServiceNotFound));

  // The real WSDL offers both batch operations, so both flags are on with default options and off
  // once use_batches is false.
  auto bound = SoapPortal::Open(ORV_CONSOLE_WSDL, Unreachable());
  ASSERT_TRUE(bound.ok()) << bound.error.description;
  EXPECT_TRUE((*bound.value)->batch_reads());
  EXPECT_TRUE((*bound.value)->batch_writes());
  SoapPortalOptions singles;
  singles.use_batches = false;
  bound = SoapPortal::Open(ORV_CONSOLE_WSDL, Unreachable(), singles);
  ASSERT_TRUE(bound.ok());
  EXPECT_FALSE((*bound.value)->batch_reads());
}

// Without a portal every call fails with the connection error, named after
// its operation, and a run of many calls ends at the first such failure.
TEST(SoapPortalTest, AnUnreachablePortalFailsEachCall) {
  const auto end_point = Unreachable();
  // Runs once with batches and once without, so both of Run's paths meet the refusal.
  for (const bool batches : {true, false}) {
    SoapPortalOptions options;
    options.use_batches = batches;
    auto opened = SoapPortal::Open(ORV_CONSOLE_WSDL, end_point, options);
    ASSERT_TRUE(opened.ok());
    auto& portal = **opened.value;
    const auto refused = static_cast<int>(soap::ErrorCode::kConnectFailed);
    const auto version = portal.GetVersion();
    EXPECT_EQ(version.error.number, refused);
    EXPECT_EQ(version.error.source, "DOCKremote.GetVersion");
    EXPECT_EQ(version.error.description.find(end_point.password), std::string::npos);
    EXPECT_EQ(portal.CheckForConfig("KX-41\\Sales").error.source, "DOCKremote.CheckForConfig");
    const std::vector<std::string> keys(100, std::string(kManagementKey));
    // Each of the 100 reads gets the refused error, whether batched or not, because the first
    // refusal stops the rest of the run.
    const auto read = portal.ReadValues(kRoot, keys, "ActiveConnection");
    ASSERT_EQ(read.size(), keys.size());
    for (const auto& r : read) EXPECT_EQ(r.error.number, refused);
    // The two writes use different names, so no duplicate forces a single worker.
    const auto written = portal.writeValues(
        kRoot, {{std::string(kManagementKey), "A", support::Variant("x")},
                {std::string(kManagementKey), "B", support::Variant(std::int16_t{1})}});
    ASSERT_EQ(written.size(), 2U);
    for (const auto& w : written) EXPECT_EQ(w.error.number, refused);
  }
}

}  // namespace
}  // namespace orv::console
