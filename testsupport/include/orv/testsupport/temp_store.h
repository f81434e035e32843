#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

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

// Sets one environment variable for the object's lifetime; its earlier value
// (or its absence) comes back afterwards.
class ScopedEnvVar {
 public:
  ScopedEnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
    const char* v = std::getenv(name_.c_str());
    had_ = v != nullptr;
    if (had_) old_ = v;
    setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvVar() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// Points ORV_MACHINE_STORE and ORV_USER_STORE at fresh files in a temporary
// folder for the object's lifetime, so no test touches the real stores.
// Child processes started meanwhile inherit the same stores.
class TempStore {
 public:
  TempStore()
      : machine_((dir_.path() / "machine.db").string()),
        user_((dir_.path() / "user.db").string()) {}
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  [[nodiscard]] const std::string& machine_path() const { return machine_; }
  [[nodiscard]] const std::string& user_path() const { return user_; }

 private:
  TempDir dir_;
  std::string machine_;
  std::string user_;
  ScopedEnvVar machine_env_{"ORV_MACHINE_STORE", machine_};
  ScopedEnvVar user_env_{"ORV_USER_STORE", user_};
};

}  // namespace orv::testsupport
