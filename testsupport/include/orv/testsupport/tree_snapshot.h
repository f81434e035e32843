#pragma once

// What a folder tree holds, to show that an operation left it alone.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace orv::testsupport {

// Every path below `top` with what it holds: "dir", "file:<text>" or
// "link:<target>" (links are not followed).
inline std::map<std::string, std::string> TreeSnapshot(const std::filesystem::path& top) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    const auto status = it->symlink_status();
    std::string what = "dir";
    if (fs::is_symlink(status)) {
      what = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(it->path());
      what = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out[it->path().string()] = what;
  }
  return out;
}

}  // namespace orv::testsupport
