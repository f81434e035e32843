/*
 * Tests ActivityLog against a temporary store whose management key names a temporary installation
 * directory. The cases cover a round trip through the write, load, read-next and XML calls, the
 * 400-entry bound, and requests that add nothing. They also cover clearing, the files left in the
 * directory, and links or untrusted directories in place of the log's files. The rest check the
 * file mode and group, and writers in several threads and a second process. FileLines reads
 * dock.log directly and decodes its records, so file contents are checked apart from the
 * instance's cached lines.
 */
#include "orv/service/log/activity_log.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orv/core/schema.h"
#include "orv/service/log/log_file.h"
#include "orv/service/log/log_format.h"
#include "orv/testsupport/temp_store.h"

// Passed to posix_spawn so the child writer runs with this process's environment.
extern char** environ;

namespace orv::service::log {
namespace {

namespace fs = std::filesystem;

std::string Request(const std::string& id, const std::string& dir = "in") {
  return "<orvLogWriteEntry task=\"Config\" dir=\"" + dir + "\" term=\"T1\" ip=\"10.1.2.3\" id=\"" +
         id + "\"/>";
}

std::string ServerElement() { return "<orvSERVER id=\"orvSvr1\" name=\"host\">\n"; }

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store::Key management;
    // The empty name stands for the management key itself, and the directory value then points the
    // log at dir_.
    ASSERT_EQ(core::schema::CreateManagement("", store::Access::kFull, &management),
              store::Status::kOk);
    ASSERT_EQ(core::schema::WriteText(management, core::schema::kInstallationDirectory,
                                      dir_.path().string()),
              store::Status::kOk);
  }

  [[nodiscard]] fs::path LogPath() const { return dir_.path() / "dock.log"; }

  [[nodiscard]] std::vector<std::string> FileLines() const {
    std::ifstream in(LogPath(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodeRecords(bytes);
  }

  testsupport::TempStore store_;
  testsupport::TempDir dir_;
  ActivityLog log_{ServerElement, "orvSvr1"};
};

TEST_F(ActivityLogTest, WriteThenReadBack) {
  // The store names the directory but dock.log does not exist yet, and loading reports that as
  // kCannotOpen; the write then creates the file.
  EXPECT_EQ(log_.GetLogFile(), kCannotOpen);  // no file yet
  ASSERT_EQ(log_.WriteEntry(Request("7")), CallStatus::kOk);
  ASSERT_EQ(log_.GetLogFile(), 2);
  const std::string date = log_.GetNextLogData();
  // "HH:MM:SS - DD/MM/YYYY" is 21 characters, with colons at 2 and 5 and " - " at 8 to 10.
  EXPECT_EQ(date.size(), 21U);
  EXPECT_EQ(date.substr(2, 1) + date.substr(5, 1) + date.substr(8, 3),
            "::"
            " - ");
  EXPECT_EQ(log_.GetNextLogData(), "Config  <-  7 T1(10.1.2.3)");
  EXPECT_EQ(log_.GetNextLogData(), "");  // past the end: empty, and stays there
  EXPECT_EQ(log_.GetNextLogData(), "");
  // The '<' of the arrow is escaped as &lt; inside the action attribute, and the single entry is
  // numbered LogEntry_1.
  EXPECT_EQ(log_.GetLogXml(), ServerElement() +
                                  "<orvDOCKLog id=\"orvSvr1_LOG\" >\n"
                                  "<orvDOCKLogEntry id=\"LogEntry_1\" action=\"Config  &lt;-  7 "
                                  "T1(10.1.2.3)\" date=\"" +
                                  date + "\" ></orvDOCKLogEntry>\n</orvDOCKLog></orvSERVER>");
}

TEST_F(ActivityLogTest, BoundKeepsNewest400Entries) {
  // Each write cuts the log to 798 lines before adding two, so after 401 writes the file holds 800
  // lines: request 0 is gone, lines[1] is request 1 and lines[799] is request 400.
  for (int i = 0; i < 401; ++i)
    ASSERT_EQ(log_.WriteEntry(Request(std::to_string(i))), CallStatus::kOk);
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 800U);
  EXPECT_EQ(lines[1], "Config  <-  1 T1(10.1.2.3)");
  EXPECT_EQ(lines[799], "Config  <-  400 T1(10.1.2.3)");
  ASSERT_EQ(log_.GetLogFile(), 800);

  // min and max count entries from 0: entries 0 to 399 hold requests 1 to 400, so range 2..4 shows
  // entries 2 and 3, which are requests 3 and 4, renumbered LogEntry_1 and LogEntry_2.
  const std::string range = log_.GetDataByRange(2, 4);
  EXPECT_NE(range.find("<orvDOCKLog id=\"orvSvr1_LOG\" min=\"2\" max=\"4\" >\n"),
            std::string::npos);
  EXPECT_NE(range.find("id=\"LogEntry_1\" action=\"Config  &lt;-  3 T1"), std::string::npos);
  EXPECT_NE(range.find("id=\"LogEntry_2\" action=\"Config  &lt;-  4 T1"), std::string::npos);
  EXPECT_EQ(range.find("LogEntry_3"), std::string::npos);
}

TEST_F(ActivityLogTest, RequestsThatAddNothing) {
  struct Case {
    const char* xml;
    CallStatus status;
  };
  // Malformed XML and another root add nothing and report kOk; a request without id adds nothing
  // and reports kFail. Each case must leave the file at the two lines of the first entry.
  const Case cases[] = {
      {"<orvLogWriteEntry task=", CallStatus::kOk},
      {R"(<other task="a" dir="in" term="T" ip="1" id="2"/>)", CallStatus::kOk},
      {R"(<orvLogWriteEntry task="a" dir="in" term="T" ip="1"/>)", CallStatus::kFail},
  };
  ASSERT_EQ(log_.WriteEntry(Request("first")), CallStatus::kOk);
  for (const auto& c : cases) {
    EXPECT_EQ(log_.WriteEntry(c.xml), c.status) << c.xml;
    EXPECT_EQ(FileLines().size(), 2U) << c.xml;
  }
}

TEST_F(ActivityLogTest, BadRequestStillCutsAnOverfullLog) {
  std::vector<std::string> lines;
  lines.reserve(810);
  for (int i = 0; i < 810; ++i) lines.push_back(std::to_string(i));
  // The directory is opened here so the test can write an 810-line log directly, which WriteEntry
  // alone never produces.
  const base::UniqueFd dir(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(ReplaceLogFile(dir.get(), EncodeRecords(lines)));
  EXPECT_EQ(log_.GetLogFile(), 810);
  // The 810 lines are cut to the newest 798 even though nothing is added, so the first kept line
  // is "12" (810 - 798 = 12).
  EXPECT_EQ(log_.WriteEntry("not xml"), CallStatus::kOk);
  const auto after = FileLines();
  ASSERT_EQ(after.size(), 798U);
  EXPECT_EQ(after.front(), "12");
}

TEST_F(ActivityLogTest, ClearEmptiesFileAndInstance) {
  ASSERT_EQ(log_.WriteEntry(Request("1")), CallStatus::kOk);
  ASSERT_EQ(log_.GetLogFile(), 2);
  // Clearing empties both the instance and the file; the file stays as a zero-length log, so a
  // later load returns 0 rather than kCannotOpen.
  EXPECT_EQ(log_.ClearLogFile(), CallStatus::kOk);
  EXPECT_EQ(log_.GetNextLogData(), "");
  EXPECT_TRUE(fs::exists(LogPath()));
  EXPECT_EQ(fs::file_size(LogPath()), 0U);
  EXPECT_EQ(log_.GetLogFile(), 0);
}

TEST_F(ActivityLogTest, LeavesNoTemporaryFiles) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(log_.WriteEntry(Request("x")), CallStatus::kOk);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    names.insert(entry.path().filename().string());
  }
  // Only the log and its lock file remain, so each rewrite's temporary file has been renamed over
  // the log.
  EXPECT_EQ(names, (std::set<std::string>{"dock.log", "dock.log.lock"}));
}

TEST_F(ActivityLogTest, UnreadableLogIsNotOverwritten) {
  // A directory named dock.log makes the read fail, so WriteEntry must not replace it: its
  // contents survive, yet the call still reports kOk.
  fs::create_directory(LogPath());  // readable as a name, not as a file
  std::ofstream(LogPath() / "keep") << "x";
  EXPECT_EQ(log_.WriteEntry(Request("1")), CallStatus::kOk);
  EXPECT_TRUE(fs::exists(LogPath() / "keep"));
  EXPECT_EQ(log_.GetLogFile(), kCannotOpen);
}

TEST_F(ActivityLogTest, ConcurrentWritersInTwoProcessesLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kEntries = 50;  // 8 x 50 = 400 entries: exactly what the bound keeps
  const std::string threads = std::to_string(kThreads);
  const std::string entries = std::to_string(kEntries);
  std::vector<char*> argv = {const_cast<char*>(ORV_LOG_TEST_WRITER), const_cast<char*>("child"),
                             const_cast<char*>(threads.c_str()), const_cast<char*>(entries.c_str()),
                             nullptr};
  pid_t child = -1;
  // The child's entries carry ids starting with "child", while the threads below write ids
  // starting with "parent".
  ASSERT_EQ(posix_spawn(&child, ORV_LOG_TEST_WRITER, nullptr, nullptr, argv.data(), environ), 0);

  std::vector<std::thread> workers;
  workers.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread uses its own ActivityLog, so only the file lock keeps these writers apart.
    workers.emplace_back([t] {
      ActivityLog log(ServerElement, "orvSvr1");
      for (int i = 0; i < kEntries; ++i) {
        log.WriteEntry(Request("parent-" + std::to_string(t) + "-" + std::to_string(i)));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto lines = FileLines();
  // 800 lines means all 400 entries from both processes are present, since that is exactly what
  // the bound keeps.
  ASSERT_EQ(lines.size(), 800U);
  std::set<std::string> actions;
  for (std::size_t i = 1; i < lines.size(); i += 2) actions.insert(lines[i]);
  for (const char* who : {"parent", "child"}) {
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kEntries; ++i) {
        const std::string id = std::string(who) + "-" + std::to_string(t) + "-" + std::to_string(i);
        // Each id must appear exactly once, in one of the two action formats, so no entry was lost
        // or written twice.
        EXPECT_EQ(actions.count("Config  <-  " + id + " T1(10.1.2.3)") +
                      actions.count("W  <-  " + id + " T(1)"),
                  1U)
            << id;
      }
    }
  }
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A link in place of the log or its lock is never followed: the file it
// names stays as it was and the call fails as the method does when the log
// cannot be read or written.
TEST_F(ActivityLogTest, LinksInPlaceOfTheLogFilesAreNotFollowed) {
  const testsupport::TempDir elsewhere;
  const fs::path target = elsewhere.path() / "target";
  const std::string kept = EncodeRecords({"date", "kept"});
  struct Case {
    const char* name;
    const char* link;  // the name that is a link
  };
  const Case cases[] = {{"dock.log is a link", "dock.log"},
                        {"dock.log.lock is a link", "dock.log.lock"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with neither file present and then puts a link to a valid two-line log in
    // place of one of the names.
    fs::remove(LogPath());
    fs::remove(LogPath().string() + ".lock");
    std::ofstream(target, std::ios::binary) << kept;
    fs::create_symlink(target, dir_.path() / c.link);

    EXPECT_EQ(log_.WriteEntry(Request("1")), CallStatus::kOk);
    EXPECT_EQ(Read(target), kept);
    // Clearing fails rather than writing through the link, and the link itself is left in place.
    EXPECT_EQ(log_.ClearLogFile(), CallStatus::kFail);
    EXPECT_EQ(Read(target), kept);
    EXPECT_TRUE(fs::is_symlink(dir_.path() / c.link));
    if (std::string_view(c.link) == "dock.log") {
      EXPECT_EQ(log_.GetLogFile(), kCannotOpen);
    }
    fs::remove(dir_.path() / c.link);
  }
  // A dangling link is not created through either.
  fs::create_symlink(elsewhere.path() / "made", LogPath().string() + ".lock");
  EXPECT_EQ(log_.WriteEntry(Request("1")), CallStatus::kOk);
  // Following the dangling lock link would create this file, so it must still not exist.
  EXPECT_FALSE(fs::exists(elsewhere.path() / "made"));
}

TEST_F(ActivityLogTest, InstallationDirectoryOthersMayChangeIsRefused) {
  ASSERT_EQ(log_.WriteEntry(Request("1")), CallStatus::kOk);
  const std::string before = Read(LogPath());
  struct Case {
    const char* name;
    fs::perms mode;
    bool foreign_owner;
  };
  const Case cases[] = {
      {"group-writable", fs::perms(0770), false},
      {"world-writable", fs::perms(0703), false},
      {"owned by another user", fs::perms(0700), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Changing the owner needs root; without root the ownership case is skipped with a message.
    if (c.foreign_owner && ::geteuid() != 0) {
      std::cout << "not root: the ownership case needs chown and is left out\n";
      continue;
    }
    fs::permissions(dir_.path(), c.mode);
    if (c.foreign_owner) {
      ASSERT_EQ(::chown(dir_.path().c_str(), 4321, 4321), 0);
    }
    // Each untrusted mode makes every call refuse the directory: loading gives kCannotOpen,
    // writing adds nothing and clearing reports kFail.
    EXPECT_EQ(log_.GetLogFile(), kCannotOpen);
    EXPECT_EQ(log_.WriteEntry(Request("2")), CallStatus::kOk);  // adds nothing
    EXPECT_EQ(log_.ClearLogFile(), CallStatus::kFail);
    if (c.foreign_owner) {
      ASSERT_EQ(::chown(dir_.path().c_str(), ::geteuid(), ::getegid()), 0);
    }
    // Restoring mode 0700 and the owner makes the directory acceptable again; the log bytes must
    // be unchanged, and after the loop the one entry still loads.
    fs::permissions(dir_.path(), fs::perms(0700));
    EXPECT_EQ(Read(LogPath()), before);
  }
  EXPECT_EQ(log_.GetLogFile(), 2);
}

TEST_F(ActivityLogTest, LogIs0640WithTheSharedGroupWhateverTheUmask) {
  const struct group* orv = ::getgrnam("orv");
  // Without a group of that name the test expects the test's own effective group instead.
  const gid_t expected = orv != nullptr ? orv->gr_gid : ::getegid();
  // Both a permissive and a restrictive umask must give mode 0640 for the log and the lock file,
  // so the mode cannot depend on the umask.
  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    fs::remove(LogPath());
    fs::remove(LogPath().string() + ".lock");
    const mode_t old = ::umask(mask);
    const CallStatus status = log_.WriteEntry(Request("1"));
    ::umask(old);
    ASSERT_EQ(status, CallStatus::kOk);
    for (const fs::path& file : {LogPath(), fs::path(LogPath().string() + ".lock")}) {
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 07777, 0640U) << file;
      EXPECT_EQ(st.st_gid, expected) << file;
    }
  }
}

TEST(ActivityLogWithoutInstallation, NothingIsReadOrWritten) {
  const testsupport::TempStore store;
  ActivityLog log(ServerElement, "orvSvr1");
  // No management key at all, then a key without the directory value.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(log.GetLogFile(), kCannotOpen);
    EXPECT_EQ(log.WriteEntry(Request("1")), CallStatus::kOk);
    EXPECT_EQ(log.ClearLogFile(), CallStatus::kOk);
    EXPECT_EQ(log.GetLogXml(),
              ServerElement() + "<orvDOCKLog id=\"orvSvr1_LOG\" >\n</orvDOCKLog></orvSERVER>");
    // Creating the key at the end of the first round sets up the second round: a key without the
    // directory value.
    store::Key management;
    ASSERT_EQ(core::schema::CreateManagement("", store::Access::kFull, &management),
              store::Status::kOk);
  }
}

}  // namespace
}  // namespace orv::service::log
