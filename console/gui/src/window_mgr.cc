/*
 * Wraps an XCB connection to one X display for finding and raising other programs' windows. It can
 * list top-level windows with the topmost first, leaving out transient ones, and read each
 * window's _NET_WM_PID, title and WM_CLASS. The constructor leaves conn_ null on any failure, and
 * every method then answers with empty, 0 or false. MirrorWindowProc is meant as an EnumWindows
 * callback: it records a window that matches mirror_process_id and kMirrorWindowClass in
 * mirror_window and mirror_window_found. BringWindowUp maps and raises a window, asks for it to
 * get focus, and clears mirror_window_found.
 */
#include "orv/console/gui/window_mgr.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace orv::console::gui {

namespace {

// XCB hands back replies and errors in malloc'd memory, so Reply owns them and releases them with
// free.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

// True only when Qt itself runs on the xcb platform.
bool X11Available() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

WindowManager::WindowManager(const std::string& display) {
  int screen_number = 0;
  // An empty display name passes null, which lets XCB fall back to the DISPLAY environment
  // variable.
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  if (c == nullptr) return;
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The screen is the one whose number came with the display name; if there are too few screens,
  // the connection is dropped.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(c);
    return;
  }
  root_ = it.data->root;
  // conn_ is set only after every check has passed; on any failure it stays null.
  conn_ = c;
}

WindowManager::~WindowManager() {
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

// A round trip to the server that creates the atom if it does not exist yet. It returns
// XCB_ATOM_NONE when there is no connection or no reply.
std::uint32_t WindowManager::Atom(const char* name) const {
  if (conn_ == nullptr) return XCB_ATOM_NONE;
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, cookie, nullptr));
  return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

// longs is the most data to fetch, in 32-bit units. The result separates three cases: nullopt for
// an error (for example, the window is gone), an empty string when the property is not set, and
// otherwise the raw bytes.
std::optional<std::string> WindowManager::Property(Window window, std::uint32_t property,
                                                   std::uint32_t type, std::uint32_t longs) const {
  if (conn_ == nullptr || window == 0 || property == XCB_ATOM_NONE) return std::nullopt;
  auto cookie = xcb_get_property(conn_, 0, window, property, type, 0, longs);
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn_, cookie, &error));
  if (error != nullptr) {
    std::free(error);  // NOLINT(cppcoreguidelines-no-malloc)
    return std::nullopt;
  }
  if (!reply || reply->type == XCB_ATOM_NONE) return std::string();
  const int length = xcb_get_property_value_length(reply.get());
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(data, static_cast<std::size_t>(std::max(length, 0)));
}

std::vector<WindowManager::Window> WindowManager::TopLevelWindows() const {
  std::vector<Window> out;
  if (conn_ == nullptr) return out;
  // A window manager that keeps the stacking list knows the client windows
  // (its frames are what the root's children are then).
  std::vector<Window> bottom_up;
  // Up to 65536 window ids are read. The raw bytes are copied into an array of Window, and any
  // trailing partial id is dropped by the division.
  if (auto list = Property(root_, Atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 65536);
      list && !list->empty()) {
    bottom_up.resize(list->size() / sizeof(Window));
    std::memcpy(bottom_up.data(), list->data(), bottom_up.size() * sizeof(Window));
  } else {
    // Without that list, the root's children come back from the server in stacking order, bottom
    // first.
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr));
    if (!tree) return out;
    const Window* children = xcb_query_tree_children(tree.get());
    bottom_up.assign(children, children + xcb_query_tree_children_length(tree.get()));
  }
  // Reversed so the topmost window comes first. In the test this gives other, b, a for windows
  // made in the order a, b, other.
  for (auto it = bottom_up.rbegin(); it != bottom_up.rend(); ++it) {
    auto owner = Property(*it, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
    if (!owner) continue;  // gone meanwhile
    // A window with a nonzero WM_TRANSIENT_FOR belongs to another window and is left out. An unset
    // property reads as empty, so the window is kept.
    if (owner->size() >= sizeof(Window)) {
      Window o = 0;
      std::memcpy(&o, owner->data(), sizeof o);
      if (o != 0) continue;
    }
    out.push_back(*it);
  }
  return out;
}

void WindowManager::EnumWindows(const std::function<bool(Window)>& proc) const {
  // Stops at the first window for which proc returns false.
  for (Window w : TopLevelWindows()) {
    if (!proc(w)) return;
  }
}

long WindowManager::GetWindowProcessId(Window window) const {
  auto pid = Property(window, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
  // A window without the property, or with fewer than four bytes of it, reads as pid 0.
  if (!pid || pid->size() < sizeof(std::uint32_t)) return 0;
  std::uint32_t value = 0;
  std::memcpy(&value, pid->data(), sizeof value);
  return static_cast<long>(value);
}

WindowManager::Window WindowManager::FindProcessWindow(long pid) const {
  if (pid <= 0) return 0;
  // Windows are searched topmost first, so the highest window of the process wins; in the test, b
  // is found rather than a for pid 4001.
  for (Window w : TopLevelWindows()) {
    if (GetWindowProcessId(w) == pid) return w;
  }
  return 0;
}

std::string WindowManager::GetWindowTitle(Window window) const {
  // The UTF-8 _NET_WM_NAME is preferred, and WM_NAME of any type is the fallback. Embedded NULs
  // are then removed, so "Mir\0ror" reads as "Mirror".
  auto title = Property(window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 1024);
  if (!title || title->empty()) title = Property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 1024);
  std::string text = title.value_or("");
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

std::optional<std::string> WindowManager::GetWindowClass(Window window) const {
  auto value = Property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64);
  if (!value) return std::nullopt;
  // "instance\0class\0"
  const std::size_t split = value->find('\0');
  std::string cls = split == std::string::npos ? std::string() : value->substr(split + 1);
  cls = cls.substr(0, cls.find('\0'));
  if (cls.size() > 127) cls.resize(127);
  return cls;
}

bool WindowManager::MirrorWindowProc(Window window) {
  // A window matches only with the same positive pid, a non-empty title and an exactly equal
  // class. The function always returns true, so enumeration goes on and the last match seen is the
  // one kept.
  if (GetWindowProcessId(window) != mirror_process_id || mirror_process_id <= 0) return true;
  if (GetWindowTitle(window).empty()) return true;
  if (GetWindowClass(window).value_or("") != kMirrorWindowClass) return true;
  mirror_window_found = true;
  mirror_window = window;
  return true;
}

bool WindowManager::IsViewable(Window window) const {
  if (conn_ == nullptr || window == 0) return false;
  Reply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
  return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Unmaps, maps and raises the window in that order, checking each request synchronously and
// stopping at the first error. It then sends a _NET_ACTIVE_WINDOW request to the root.
// mirror_window_found is cleared whether or not the steps succeeded.
bool WindowManager::BringWindowUp(Window window) {
  if (conn_ == nullptr || window == 0) return false;
  bool ok = true;
  auto check = [&](xcb_void_cookie_t cookie) {
    if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie)) {
      std::free(e);  // NOLINT(cppcoreguidelines-no-malloc)
      ok = false;
    }
  };
  check(xcb_unmap_window_checked(conn_, window));
  if (ok) check(xcb_map_window_checked(conn_, window));
  if (ok) {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    check(xcb_configure_window_checked(conn_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above));
  }
  if (ok) {
    // Asks a window manager, where there is one, to give it the focus.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;  // from a pager-like tool: honoured without a timestamp
    event.data.data32[1] = XCB_CURRENT_TIME;
    // The message goes to the root with the substructure masks, which is where a window manager
    // listens for such requests.
    xcb_send_event(conn_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // The client message is not checked, so a flush is needed to get it to the server now.
    xcb_flush(conn_);
  }
  mirror_window_found = false;
  return ok;
}

}  // namespace orv::console::gui
