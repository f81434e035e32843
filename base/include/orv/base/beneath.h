#pragma once

// File operations confined to a directory tree. A path below an open
// directory is walked without following any symbolic link (the last name
// included) and without "..", so a link planted anywhere in the tree can
// neither lead out of it nor redirect a write or a delete. The kernel's
// openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) does the walk where it
// exists; elsewhere it is done name by name with O_NOFOLLOW.
//
// Relative paths are one or more names joined by single '/'; an empty name,
// "." and ".." are refused with EINVAL, as is a leading '/'. Failures give
// an invalid descriptor (or false) with errno set; a link on the way gives
// ELOOP.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace orv::base {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// openat(dir_fd, relative, flags | O_CLOEXEC, mode), confined as above.
UniqueFd OpenBeneath(int dir_fd, std::string_view relative, int flags, mode_t mode = 0);
// The same, always walking name by name (what OpenBeneath falls back to).
UniqueFd OpenBeneathByWalk(int dir_fd, std::string_view relative, int flags, mode_t mode = 0);

// Opens the directory holding the last name of `relative` and gives that
// name in *leaf. The *at calls on (fd, *leaf) that act on a name (mkdirat,
// unlinkat, renameat, fstatat with AT_SYMLINK_NOFOLLOW) never follow it.
UniqueFd OpenParentBeneath(int dir_fd, std::string_view relative, std::string* leaf);

// Opens the directory `relative`, creating the missing ones on the way with
// exactly `mode` (whatever the umask).
UniqueFd MakeDirectoriesBeneath(int dir_fd, std::string_view relative, mode_t mode);

struct DirEntry {
  std::string name;
  mode_t type = 0;  // st_mode & S_IFMT of the name itself (a link is S_IFLNK)
};
// The entries of an open directory, "." and ".." left out.
bool ListDirectory(int dir_fd, std::vector<DirEntry>* entries);

// Removes `name` in `dir_fd` with everything below it, following no link.
// A missing name counts as removed.
bool RemoveTreeAt(int dir_fd, const std::string& name);

// Whether a directory may be the top of a confined tree: owned by root or
// by the user the process runs as, and writable by nobody else.
enum class Trust { kTrusted, kNotDirectory, kForeignOwner, kWritableByOthers };
Trust CheckTrust(const struct stat& st);
std::string_view TrustText(Trust trust);

}  // namespace orv::base
