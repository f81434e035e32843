#pragma once

// mWindowMgr: finding and raising the mirror client's window through the
// X11 window-manager hints (_NET_WM_PID, WM_CLASS, the window titles).
// Without an X server (Wayland, offscreen) nothing here is used and the
// client is only started.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace orv::console::gui {

// The class name of the mirror client's viewport window.
inline constexpr const char* kMirrorWindowClass = "mirrorViewPort";

class WindowManager {
 public:
  using Window = std::uint32_t;  // 0: none

  // Connects to `display` (empty: $DISPLAY).
  explicit WindowManager(const std::string& display = {});
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  [[nodiscard]] bool connected() const { return conn_ != nullptr; }

  // Top-level windows from the top of the stacking order down. Windows
  // owned by another (WM_TRANSIENT_FOR) are left out.
  [[nodiscard]] std::vector<Window> TopLevelWindows() const;
  // The first top-level window of the process; 0 when it has none.
  [[nodiscard]] Window FindProcessWindow(long pid) const;
  // The _NET_WM_PID of the window; 0 when it names none.
  [[nodiscard]] long GetWindowProcessId(Window window) const;
  // The title (_NET_WM_NAME, else WM_NAME) without NUL characters.
  [[nodiscard]] std::string GetWindowTitle(Window window) const;
  // The class part of WM_CLASS, at most 127 characters; nullopt when the
  // handle is not a window.
  [[nodiscard]] std::optional<std::string> GetWindowClass(Window window) const;

  // Marks the mirror window as found when `window` belongs to
  // mirror_process_id, has a title and the class "mirrorViewPort".
  // Always lets the enumeration go on.
  bool MirrorWindowProc(Window window);
  // Calls `proc` for every top-level window while it returns true.
  void EnumWindows(const std::function<bool(Window)>& proc) const;
  // Hides the window and shows it again in its normal state, on top, and
  // clears mirror_window_found. False when a step fails.
  bool BringWindowUp(Window window);

  // Whether the window is mapped and viewable (for the tests' eyes).
  [[nodiscard]] bool IsViewable(Window window) const;

  long mirror_process_id = 0;
  bool mirror_window_found = false;
  Window mirror_window = 0;  // the window that matched

 private:
  [[nodiscard]] std::uint32_t Atom(const char* name) const;
  [[nodiscard]] std::optional<std::string> Property(Window window, std::uint32_t property,
                                                    std::uint32_t type, std::uint32_t longs) const;

  xcb_connection_t* conn_ = nullptr;
  Window root_ = 0;
};

// True when the application draws through an X server, so its helpers apply.
bool X11Available();

}  // namespace orv::console::gui
