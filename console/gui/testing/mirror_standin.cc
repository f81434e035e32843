// A stand-in for the mirror client in the window helpers' tests: maps one
// top-level window of class "mirrorViewPort", titled after its single
// argument, with its process id in _NET_WM_PID, and appends "map" and
// "unmap" to the file named by MIRROR_STANDIN_LOG as its window comes and
// goes. Runs until the X connection ends or it is terminated.

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);  // NOLINT(cppcoreguidelines-no-malloc)
  return atom;
}

void Log(const char* what) {
  if (const char* path = std::getenv("MIRROR_STANDIN_LOG")) {
    std::ofstream(path, std::ios::app) << what << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t mask = XCB_CW_EVENT_MASK;
  const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 320, 240, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, &events);
  const std::string title = std::string("Mirror ") + argv[1];
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  static const char kClass[] = "mirror\0mirrorViewPort";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof kClass, kClass);
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                      &pid);
  xcb_map_window(c, w);
  xcb_flush(c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    switch (e->response_type & 0x7f) {
      case XCB_MAP_NOTIFY:
        Log("map");
        break;
      case XCB_UNMAP_NOTIFY:
        Log("unmap");
        break;
      default:
        break;
    }
    std::free(e);  // NOLINT(cppcoreguidelines-no-malloc)
  }
  xcb_disconnect(c);
  return 0;
}
