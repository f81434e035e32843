// The mirror client's window helpers against a private X server (Xvfb),
// and the mirror action of the window with a stand-in client.

#include "orv/console/gui/window_mgr.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "orv/console/gui/portal_client.h"
#include "test_util.h"

// The process environment, handed unchanged to the spawned Xvfb.
extern char** environ;

namespace orv::console::gui {
namespace {

// An Xvfb of its own on the first free display; skipped where Xvfb is not
// installed.
class PrivateX {
 public:
  // Xvfb writes the display number it chose, followed by a newline, to the pipe given with
  // -displayfd. Reading up to that newline therefore also waits until the server is ready. On any
  // failure display_ stays empty, and the tests skip.
  PrivateX() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child closes the pipe's read end and sends its stderr to /dev/null.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd,  "-nolisten",
                                     "tcp",  "-screen",    "0", "640x480x24"};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the write end so that the read sees end of file if Xvfb exits without
    // writing a number.
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    std::string number;
    char ch = 0;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateX() {
    // The server is terminated and then reaped, so no zombie outlives the test.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  PrivateX(const PrivateX&) = delete;
  PrivateX& operator=(const PrivateX&) = delete;

  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Windows made by the test itself, standing in for other programs'.
class Client {
 public:
  // A separate connection of its own, whose windows are made on the root of the display's first
  // screen.
  explicit Client(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Client() { xcb_disconnect(c_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  xcb_window_t Make(std::uint32_t pid, const std::string& wm_class, const std::string& title,
                    xcb_window_t owner = 0) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // WM_CLASS holds the instance and class names, each ending in a NUL, which is the layout
    // GetWindowClass splits.
    const std::string cls = "inst" + std::string(1, '\0') + wm_class + std::string(1, '\0');
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(cls.size()), cls.data());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    // The pid is stored as one 32-bit CARDINAL, which GetWindowProcessId reads back.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    if (owner != 0) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                          32, 1, &owner);
    }
    xcb_map_window(c_, w);
    // Syncing makes sure the window exists and is mapped before any test reads it over another
    // connection.
    Sync();
    return w;
  }
  void Unmap(xcb_window_t w) {
    xcb_unmap_window(c_, w);
    Sync();
  }
  // A round trip makes the server finish every earlier request from this connection; the reply
  // itself is only freed.
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }
  xcb_connection_t* c_;
  xcb_window_t root_;
};

class WindowMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without Xvfb there is no display to test against, so every test of the suite is skipped.
    if (x_.display().empty()) GTEST_SKIP() << "no Xvfb here";
  }
  PrivateX x_;
};

TEST_F(WindowMgrTest, NoServerNoWindows) {
  // No server is expected on :65000, so the connection fails and every query answers empty, 0 or
  // false.
  WindowManager wm(":65000");
  EXPECT_FALSE(wm.connected());
  EXPECT_TRUE(wm.TopLevelWindows().empty());
  EXPECT_EQ(wm.FindProcessWindow(1), 0U);
  EXPECT_FALSE(wm.BringWindowUp(1));
}

TEST_F(WindowMgrTest, FindsTheProcessWindowsAndReadsTheirHints) {
  Client client(x_.display());
  const auto a = client.Make(4001, "other", "Alpha");
  // The title contains an embedded NUL, which the title read has to strip.
  const auto b = client.Make(4001, "mirrorViewPort", std::string("Mir\0ror", 7));
  // This window is transient for b, so the listing must leave it out.
  const auto owned = client.Make(4001, "mirrorViewPort", "Owned", b);
  const auto other = client.Make(4002, "mirrorViewPort", "Other");
  WindowManager wm(x_.display());
  ASSERT_TRUE(wm.connected());
  const auto all = wm.TopLevelWindows();
  // Top of the stacking order first; owned windows left out.
  EXPECT_EQ(all, (std::vector<WindowManager::Window>{other, b, a}));
  EXPECT_EQ(wm.FindProcessWindow(4001), b);
  EXPECT_EQ(wm.FindProcessWindow(4002), other);
  EXPECT_EQ(wm.FindProcessWindow(4003), 0U);
  EXPECT_EQ(wm.GetWindowProcessId(a), 4001);
  EXPECT_EQ(wm.GetWindowTitle(b), "Mirror");
  EXPECT_EQ(wm.GetWindowTitle(a), "Alpha");
  EXPECT_EQ(wm.GetWindowClass(a), std::optional<std::string>("other"));
  EXPECT_EQ(wm.GetWindowClass(owned), std::optional<std::string>("mirrorViewPort"));
  // This id names no window, so the property read fails and gives nullopt.
  EXPECT_EQ(wm.GetWindowClass(0x7ffffff), std::nullopt);  // not a window
}

TEST_F(WindowMgrTest, MirrorWindowProcWantsPidTitleAndClass) {
  Client client(x_.display());
  const auto untitled = client.Make(5001, "mirrorViewPort", "");
  // The class differs only in case and must still be rejected.
  const auto wrong_class = client.Make(5001, "mirrorviewport", "Mirror");
  WindowManager wm(x_.display());
  wm.mirror_process_id = 5001;
  // In the first pass neither window qualifies, so nothing is found.
  wm.EnumWindows([&](WindowManager::Window w) { return wm.MirrorWindowProc(w); });
  EXPECT_FALSE(wm.mirror_window_found);
  const auto good = client.Make(5001, "mirrorViewPort", "Mirror 192.0.2.1");
  client.Make(5002, "mirrorViewPort", "Someone else's");
  int visited = 0;
  wm.EnumWindows([&](WindowManager::Window w) {
    ++visited;
    return wm.MirrorWindowProc(w);
  });
  // The four windows are untitled, wrong_class, good and the one of pid 5002; all four are
  // visited.
  EXPECT_EQ(visited, 4);  // the enumeration always goes on
  EXPECT_TRUE(wm.mirror_window_found);
  EXPECT_EQ(wm.mirror_window, good);
  (void)untitled;
  (void)wrong_class;
}

TEST_F(WindowMgrTest, BringWindowUpShowsAHiddenWindowAgain) {
  Client client(x_.display());
  const auto w = client.Make(6001, "mirrorViewPort", "Mirror");
  // The window is unmapped first, so that BringWindowUp has to map it again.
  client.Unmap(w);
  WindowManager wm(x_.display());
  EXPECT_FALSE(wm.IsViewable(w));
  // The flag is set first to show that BringWindowUp clears it.
  wm.mirror_window_found = true;
  EXPECT_TRUE(wm.BringWindowUp(w));
  EXPECT_TRUE(wm.IsViewable(w));
  EXPECT_FALSE(wm.mirror_window_found);
  // An id that names no window fails at the first checked request.
  EXPECT_FALSE(wm.BringWindowUp(0x7ffffff));
}

// ---- the mirror action end to end --------------------------------------------------

std::string ReadText(const std::string& path) {
  // A missing file yields an empty string, so the wait below simply keeps polling.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Forwards Start to the real launcher and keeps the returned pid, so the test can find the window
// and stop the process later.
class KeepingLauncher : public Launcher {
 public:
  explicit KeepingLauncher(Launcher* inner) : inner_(inner) {}
  long Start(const LaunchCommand& command) override {
    pid = inner_->Start(command);
    return pid;
  }
  long pid = -1;

 private:
  Launcher* inner_;
};

TEST_F(WindowMgrTest, MirrorActionStartsTheClientAndBringsItsWindowUp) {
  testing::WindowFixture f;
  testsupport::TempDir dir;
  const std::string log = (dir.path() / "standin.log").string();
  // The client finds its log file through MIRROR_STANDIN_LOG, and DISPLAY points it at the private
  // server.
  setenv("MIRROR_STANDIN_LOG", log.c_str(), 1);
  setenv("DISPLAY", x_.display().c_str(), 1);
  QtLauncher real(nullptr);
  KeepingLauncher keeping(&real);
  frmPortalClient::Options o;
  o.launcher = &keeping;
  o.mirror_client_path = MIRROR_STANDIN;
  o.x11_display = x_.display();
  frmPortalClient* w = f.Open(std::move(o));
  f.LogIn();
  w->chkGenerateReports->click();
  // The mirror entry is triggered from the context menu of the first terminal in the list.
  testing::RightClickItem(w->listTerminals, w->listTerminals->topLevelItem(0));
  w->MenuItem(QStringLiteral("mnuKXMirror"))->trigger();
  // If nothing was started, the message shows the first dialog the window put up.
  ASSERT_GT(keeping.pid, 0) << (f.dialogs.shown.empty() ? "" : f.dialogs.shown[0].text);
  // Mapped by the client, then hidden and shown again by the console.
  EXPECT_TRUE(testing::WaitFor([&] { return ReadText(log) == "map\nunmap\nmap\n"; }))
      << ReadText(log);
  WindowManager wm(x_.display());
  // The window is found by the started process's pid, and must have come back into view.
  const auto window = wm.FindProcessWindow(keeping.pid);
  EXPECT_NE(window, 0U);
  EXPECT_EQ(wm.GetWindowTitle(window), "Mirror 192.0.2.1");
  EXPECT_TRUE(wm.IsViewable(window));
  // The client is stopped and both variables are unset, so later tests do not inherit them.
  kill(static_cast<pid_t>(keeping.pid), SIGTERM);
  unsetenv("MIRROR_STANDIN_LOG");
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace orv::console::gui
