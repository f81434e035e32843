#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace orv::testsupport {

// A private temporary folder for one test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "orvtest-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points ORV_MACHINE_STORE and ORV_USER_STORE at fresh files in a temporary
// folder for the object's lifetime, so no test touches the real stores.
// Child processes started meanwhile inherit the same stores.
class TempStore {
 public:
  TempStore()
      : machine_((dir_.path() / "machine.db").string()), user_((dir_.path() / "user.db").string()) {
    Save("ORV_MACHINE_STORE", &old_machine_, &had_machine_);
    Save("ORV_USER_STORE", &old_user_, &had_user_);
    setenv("ORV_MACHINE_STORE", machine_.c_str(), 1);
    setenv("ORV_USER_STORE", user_.c_str(), 1);
  }
  ~TempStore() {
    Restore("ORV_MACHINE_STORE", old_machine_, had_machine_);
    Restore("ORV_USER_STORE", old_user_, had_user_);
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  [[nodiscard]] const std::string& machine_path() const { return machine_; }
  [[nodiscard]] const std::string& user_path() const { return user_; }

 private:
  static void Save(const char* name, std::string* value, bool* had) {
    const char* v = std::getenv(name);
    *had = v != nullptr;
    if (v != nullptr) *value = v;
  }
  static void Restore(const char* name, const std::string& value, bool had) {
    if (had) {
      setenv(name, value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  TempDir dir_;
  std::string machine_;
  std::string user_;
  std::string old_machine_, old_user_;
  bool had_machine_ = false, had_user_ = false;
};

}  // namespace orv::testsupport
