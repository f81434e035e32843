/*
 * Tests the orvreg command line end to end: key-path parsing, then set, query, delete, export,
 * import and watch, all driven through Run with captured output and error streams. Cmd empties
 * both streams before each call, so out() and err() hold only the latest command's text. The
 * TempStore member supplies a scratch directory for the XML files and store paths the tests
 * create. The watch test runs Run on a second thread with a stop event and a line-signalling
 * stream, keeps writing until the watcher reports a line, then stops it.
 */
#include "orv/orvreg/cli.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "orv/base/event.h"
#include "orv/testsupport/temp_store.h"

namespace orv::orvreg {
namespace {

using store::Root;

TEST(ParseKeyPath, LongAndShortRoots) {
  struct Case {
    const char* text;
    std::optional<Root> root;
    const char* path;
  };
  // Short and long root names both parse, in any case ("hkcu"), and a trailing backslash is
  // dropped ("a\\" gives "a"). A bare root gives an empty path. An unknown root, a path with no
  // root, and the empty string all yield nullopt.
  const Case cases[] = {
      {"HKEY_LOCAL_MACHINE\\Software\\Orv", Root::kLocalMachine, "Software\\Orv"},
      {"HKLM\\Software", Root::kLocalMachine, "Software"},
      {"hkcu\\a\\", Root::kCurrentUser, "a"},
      {"HKCR", Root::kClassesRoot, ""},
      {"HKU\\x", Root::kUsers, "x"},
      {"HKCC\\x", Root::kCurrentConfig, "x"},
      {"HKEY_DYN_DATA", Root::kDynData, ""},
      {"HKXX\\a", std::nullopt, ""},
      {"Software\\Orv", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto kp = ParseKeyPath(c.text);
    // ASSERT rather than EXPECT, so a mismatch stops here before *c.root is dereferenced on an
    // empty optional.
    ASSERT_EQ(kp.has_value(), c.root.has_value()) << c.text;
    if (!kp) continue;
    EXPECT_EQ(kp->root, *c.root) << c.text;
    EXPECT_EQ(kp->path, c.path) << c.text;
  }
  // display spells out the long root name even when the short one was typed, and keeps the path as
  // given.
  EXPECT_EQ(ParseKeyPath("HKLM\\Software")->display, "HKEY_LOCAL_MACHINE\\Software");
}

class CliTest : public ::testing::Test {
 protected:
  // The null third member of Io means these commands run without a stop event.
  int Cmd(std::vector<std::string_view> args) {
    out_.str("");
    err_.str("");
    Io io{out_, err_, nullptr};
    return orvreg::Run(args, io);
  }
  [[nodiscard]] std::string out() const { return out_.str(); }
  [[nodiscard]] std::string err() const { return err_.str(); }

  testsupport::TempStore temp_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CliTest, SetQueryDelete) {
  ASSERT_EQ(Cmd({"set", "HKLM\\Software\\Orv", "Name", "REG_SZ", "kestrel"}), kExitOk) << err();
  ASSERT_EQ(Cmd({"set", "HKLM\\Software\\Orv", "Count", "REG_DWORD", "7"}), kExitOk) << err();
  ASSERT_EQ(Cmd({"set", "HKLM\\Software\\Orv", "", "REG_BINARY", "0102"}), kExitOk) << err();
  ASSERT_EQ(Cmd({"set", "HKLM\\Software\\Orv\\Sub", "L", "REG_MULTI_SZ", "x", "y"}), kExitOk);
  // Query expands the root but keeps the path's case as typed. Values appear in the order they
  // were set, the empty name shows as (Default), and a DWORD shows in hex and decimal. A blank
  // line precedes each subkey header, and Sub's value L is not listed.
  ASSERT_EQ(Cmd({"query", "hklm\\SOFTWARE\\orv"}), kExitOk) << err();
  EXPECT_EQ(out(),
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\orv\n"
            "    Name    REG_SZ    kestrel\n"
            "    Count    REG_DWORD    0x00000007 (7)\n"
            "    (Default)    REG_BINARY    0102\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\orv\\Sub\n");

  // Deleting a key that still has content needs --tree, and the error says so.
  EXPECT_EQ(Cmd({"delete", "HKLM\\Software\\Orv"}), kExitFailed);
  EXPECT_NE(err().find("--tree"), std::string::npos) << err();
  EXPECT_EQ(Cmd({"delete", "HKLM\\Software\\Orv", "Count"}), kExitOk) << err();
  // Deleting the value a second time fails, and the message names both the key and the value.
  EXPECT_EQ(Cmd({"delete", "HKLM\\Software\\Orv", "Count"}), kExitFailed);
  EXPECT_EQ(err(), "orvreg: HKEY_LOCAL_MACHINE\\Software\\Orv: value \"Count\": not found\n");
  EXPECT_EQ(Cmd({"delete", "--tree", "HKLM\\Software\\Orv"}), kExitOk) << err();
  // After the --tree delete the key is gone, but its parent Software remains, now with nothing
  // under it.
  EXPECT_EQ(Cmd({"query", "HKLM\\Software\\Orv"}), kExitFailed);
  EXPECT_EQ(err(), "orvreg: HKEY_LOCAL_MACHINE\\Software\\Orv: not found\n");
  ASSERT_EQ(Cmd({"query", "HKLM\\Software"}), kExitOk);
  EXPECT_EQ(out(), "HKEY_LOCAL_MACHINE\\Software\n");
}

TEST_F(CliTest, ExportImportRoundTrip) {
  ASSERT_EQ(Cmd({"set", "HKLM\\Software\\Src\\T1", "Name", "REG_SZ", "a<b"}), kExitOk);
  ASSERT_EQ(Cmd({"set", "HKLM\\Software\\Src\\T1", "Model", "REG_DWORD", "10"}), kExitOk);
  ASSERT_EQ(Cmd({"export", "HKLM\\Software\\Src"}), kExitOk) << err();
  const std::string xml = out();
  // Export names the top element after the key's last segment and escapes "<" as "&lt;".
  EXPECT_NE(xml.find("<orvRegKey name=\"Src\" >"), std::string::npos) << xml;
  EXPECT_NE(xml.find("value=\"a&lt;b\""), std::string::npos) << xml;

  const std::string file = (temp_.dir() / "src.xml").string();
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);
  }
  // Import places the exported Src below the base key, so T1 lands at Dst\Src\T1 and "a<b" comes
  // back unescaped.
  ASSERT_EQ(Cmd({"import", "HKLM\\Software\\Dst", file}), kExitOk) << err();
  ASSERT_EQ(Cmd({"query", "HKLM\\Software\\Dst\\Src\\T1"}), kExitOk) << err();
  EXPECT_NE(out().find("Name    REG_SZ    a<b"), std::string::npos) << out();
  EXPECT_NE(out().find("Model    REG_DWORD    0x0000000a (10)"), std::string::npos) << out();

  const std::string missing_file = (temp_.dir() / "none.xml").string();
  // A missing key or missing import file is a failure, while a bare root or a missing argument is
  // a usage error. Every case must write something to err.
  const struct {
    std::vector<std::string_view> args;
    int code;
  } failures[] = {
      {{"export", "HKLM\\Software\\Missing"}, kExitFailed},
      {{"export", "HKLM"}, kExitUsage},
      {{"export"}, kExitUsage},
      {{"import", "HKLM\\Software\\Dst", missing_file}, kExitFailed},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(Cmd(f.args), f.code) << f.args[0];
    EXPECT_FALSE(err().empty());
  }
  const std::string junk = (temp_.dir() / "junk.xml").string();
  {
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("<orvRegKey name=\"X\"", f);
    std::fclose(f);
  }
  // A truncated element is refused and leaves no key X behind.
  EXPECT_EQ(Cmd({"import", "HKLM\\Software\\Dst", junk}), kExitFailed);
  EXPECT_EQ(Cmd({"query", "HKLM\\Software\\Dst\\X"}), kExitFailed);
}

TEST_F(CliTest, BadCommandLines) {
  // Each case is a usage error: no command, an unknown command, a missing key, an unknown root,
  // missing data, a lower-case type name, a non-numeric DWORD, extra data for REG_SZ, a bare root
  // to delete, and --tree with a value name.
  const std::vector<std::vector<std::string_view>> cases = {
      {},
      {"frobnicate"},
      {"query"},
      {"query", "NOPE\\x"},
      {"set", "HKLM\\x", "v", "REG_SZ"},
      {"set", "HKLM\\x", "v", "reg_sz", "a"},
      {"set", "HKLM\\x", "v", "REG_DWORD", "lots"},
      {"set", "HKLM\\x", "v", "REG_SZ", "a", "b"},
      {"delete", "HKLM"},
      {"delete", "--tree", "HKLM\\x", "v"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(Cmd(args), kExitUsage) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(err().empty());
  }
  // The store refuses what the command line cannot check.
  EXPECT_EQ(Cmd({"set", "HKLM\\a\\\\b", "v", "REG_SZ", "x"}), kExitFailed);
  // The empty segment gets past key parsing, so the refusal comes from the store as kExitFailed
  // rather than a usage error.
  EXPECT_EQ(err(), "orvreg: HKEY_LOCAL_MACHINE\\a\\\\b: invalid argument\n");
}

TEST_F(CliTest, UnusableStoreNamesItsFile) {
  const std::string blocker = (temp_.dir() / "not-a-folder").string();
  std::FILE* f = std::fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // A path below a regular file cannot hold the store, and the error must name that store file.
  setenv("ORV_MACHINE_STORE", (blocker + "/machine.db").c_str(), 1);
  EXPECT_EQ(Cmd({"query", "HKLM\\Software"}), kExitFailed);
  EXPECT_EQ(err(),
            "orvreg: HKEY_LOCAL_MACHINE\\Software: failure (store " + blocker + "/machine.db)\n");
}

// A stream that signals each complete line, safe to read from another
// thread.
class LineSink : public std::streambuf {
 public:
  // Returns a copy under the lock, so the main thread can read while the watcher thread is still
  // writing.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  base::Event line_added;

 protected:
  // The streambuf has no put area, so every character written arrives here one at a time.
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    std::lock_guard lock(mutex_);
    if (c == '\n') {
      lines_.push_back(current_);
      current_.clear();
      // The event is set only after the line is stored, so a woken waiter already finds it in
      // Lines().
      line_added.Set();
    } else {
      current_.push_back(static_cast<char>(c));
    }
    return c;
  }

 private:
  std::mutex mutex_;
  std::string current_;
  std::vector<std::string> lines_;
};

TEST_F(CliTest, WatchPrintsOneLinePerChangeUntilStopped) {
  ASSERT_EQ(Cmd({"set", "HKLM\\W\\deep", "v", "REG_SZ", "0"}), kExitOk);
  LineSink sink;
  std::ostream watch_out(&sink);
  std::ostringstream watch_err;
  base::Event stop;
  Io io{watch_out, watch_err, &stop};
  int rc = -1;
  std::thread watcher([&] {
    const std::vector<std::string_view> args{"watch", "HKLM\\W"};
    rc = orvreg::Run(args, io);
  });
  // The watch is armed once the key has been opened; writes until a line
  // shows up cover the moment before arming.
  for (int i = 0; i < 200 && sink.Lines().empty(); ++i) {
    ASSERT_EQ(Cmd({"set", "HKLM\\W\\deep", "v", "REG_SZ", "1"}), kExitOk);
    // Each attempt waits at most 50 ms for a line, so the loop gives up after about 200 × 50 ms =
    // 10 s.
    sink.line_added.Wait(std::chrono::milliseconds(50));
  }
  stop.Set();
  // The join must come before rc is read, because the watcher thread writes it.
  watcher.join();
  EXPECT_EQ(rc, kExitOk) << watch_err.str();
  const auto lines = sink.Lines();
  ASSERT_FALSE(lines.empty());
  // The write went to W\deep, yet the line names HKEY_LOCAL_MACHINE\W, so a change below the
  // watched key is reported as the watched key.
  EXPECT_NE(lines[0].find("changed  HKEY_LOCAL_MACHINE\\W"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace orv::orvreg
