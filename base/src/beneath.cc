/*
 * Confines opens, directory creation, listing and removal to the tree below a caller's directory
 * descriptor, checking each relative path first with SplitNames. OpenBeneath asks the kernel's
 * openat2 first and falls back to Walk. Walk opens each name with O_NOFOLLOW, holding one
 * descriptor at a time. Once the kernel reports ENOSYS, a shared atomic flag sends later calls
 * straight to Walk. Removal is a depth-bounded recursion over ListDirectory. CheckTrust judges a
 * directory only from a stat the caller supplies.
 */
#include "orv/base/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace orv::base {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor already held is closed before the other's is taken; a self-move is a no-op, so a
// live descriptor is never closed while still in use.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// The caller becomes the owner; this object is left at -1, so its destructor closes nothing.
int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

// Set once the kernel has said it has no openat2.
std::atomic<bool> g_no_openat2{false};

// Deep enough for any tree these helpers are meant for; bounds the stack of
// the recursive removal.
constexpr int kMaxRemoveDepth = 64;

// Splits on single '/' and rejects the whole path at the first bad name. "a/b/file" gives
// {"a","b","file"}; "a//b" fails on the empty second name, and "a/b/" on the empty last one. An
// embedded NUL is refused because c_str() would cut the name short at it. On failure *names may
// already hold the earlier names.
bool SplitNames(std::string_view relative, std::vector<std::string>* names) {
  if (relative.empty() || relative.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view name =
        relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
      return false;
    }
    names->emplace_back(name);
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Every open made here gets O_CLOEXEC, and an open interrupted by a signal is retried rather than
// reported as EINTR.
int RetryOpenAt(int dir_fd, const char* name, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::openat(dir_fd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// O_DIRECTORY | O_NOFOLLOW on a link fails with ENOTDIR; say ELOOP, as
// openat2 does, so a planted link reads the same on every kernel.
void LinkMeansLoop(int dir_fd, const char* name) {
  // Any other error is left as the open reported it.
  if (errno != ENOTDIR) return;
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
  } else {
    // The fstatat may have overwritten errno, so ENOTDIR is restored for a name that is really not
    // a link.
    errno = ENOTDIR;
  }
}

// Every name but the last is opened as a directory with O_NOFOLLOW. Moving next into current
// closes the previous level, so at most two descriptors are open at once. A single name skips the
// loop and opens straight from dir_fd. The last name gets the caller's flags plus O_NOFOLLOW, so a
// link there fails instead of being written through. The returned descriptor is independent of the
// intermediate ones, which close on return.
UniqueFd Walk(int dir_fd, const std::vector<std::string>& names, int flags, mode_t mode) {
  UniqueFd current;
  int at = dir_fd;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    UniqueFd next(RetryOpenAt(at, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (!next.ok()) {
      LinkMeansLoop(at, names[i].c_str());
      return {};
    }
    current = std::move(next);
    at = current.get();
  }
  const char* last = names.back().c_str();
  UniqueFd fd(RetryOpenAt(at, last, flags | O_NOFOLLOW, mode));
  // Only with O_DIRECTORY does a final link show up as ENOTDIR, so only then is it renamed ELOOP.
  if (!fd.ok() && (flags & O_DIRECTORY) != 0) LinkMeansLoop(at, last);
  return fd;
}

enum class Kernel { kDone, kUnsupported };

// kDone means the kernel's answer stands, whether it is a descriptor or an error left in errno.
// kUnsupported means the caller must walk instead.
Kernel OpenAt2(int dir_fd, const std::string& relative, int flags, mode_t mode, UniqueFd* out) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // The kernel refuses a mode without a file to create.
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // At most 16 tries for EINTR or EAGAIN; if every one is interrupted, the walk answers instead.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) {
      *out = UniqueFd(static_cast<int>(fd));
      return Kernel::kDone;
    }
    // EAGAIN: a rename raced the walk; the kernel asks to try again.
    if (errno == EINTR || errno == EAGAIN) continue;
    // Only ENOSYS is remembered. An EPERM from a filter is retried on the next call and falls back
    // again.
    if (errno == ENOSYS) g_no_openat2.store(true, std::memory_order_relaxed);
    // A system call filter may answer EPERM for a call it does not know;
    // the walk then gives the true answer.
    if (errno == ENOSYS || errno == EPERM) return Kernel::kUnsupported;
    return Kernel::kDone;
  }
  return Kernel::kUnsupported;
}

}  // namespace

UniqueFd OpenBeneath(int dir_fd, std::string_view relative, int flags, mode_t mode) {
  std::vector<std::string> names;
  if (!SplitNames(relative, &names)) {
    errno = EINVAL;
    return {};
  }
  // Relaxed ordering is enough: the flag only skips a call that would fail anyway, and a thread
  // that misses it just tries openat2 once more.
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    UniqueFd fd;
    if (OpenAt2(dir_fd, std::string(relative), flags, mode, &fd) == Kernel::kDone) return fd;
  }
  return Walk(dir_fd, names, flags, mode);
}

UniqueFd OpenBeneathByWalk(int dir_fd, std::string_view relative, int flags, mode_t mode) {
  std::vector<std::string> names;
  if (!SplitNames(relative, &names)) {
    errno = EINVAL;
    return {};
  }
  return Walk(dir_fd, names, flags, mode);
}

// For "a/b/file" the leaf is "file" and "a/b" is opened through OpenBeneath. For a single name the
// top itself is reopened through ".", so the caller gets a descriptor of its own to keep.
UniqueFd OpenParentBeneath(int dir_fd, std::string_view relative, std::string* leaf) {
  std::vector<std::string> names;
  if (!SplitNames(relative, &names)) {
    errno = EINVAL;
    return {};
  }
  *leaf = names.back();
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) {
    return UniqueFd(RetryOpenAt(dir_fd, ".", O_RDONLY | O_DIRECTORY, 0));
  }
  return OpenBeneath(dir_fd, relative.substr(0, slash), O_RDONLY | O_DIRECTORY);
}

// Each name is created, then opened with O_NOFOLLOW, and becomes the base for the next name. The
// descriptor returned is for the last directory.
UniqueFd MakeDirectoriesBeneath(int dir_fd, std::string_view relative, mode_t mode) {
  std::vector<std::string> names;
  if (!SplitNames(relative, &names)) {
    errno = EINVAL;
    return {};
  }
  UniqueFd current;
  int at = dir_fd;
  for (const std::string& name : names) {
    // EEXIST also covers a link or a file of that name; the open that follows then refuses it.
    const bool made = ::mkdirat(at, name.c_str(), mode) == 0;
    if (!made && errno != EEXIST) return {};
    UniqueFd next(RetryOpenAt(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (!next.ok()) {
      LinkMeansLoop(at, name.c_str());
      return {};
    }
    // Only directories this call created are chmodded, which undoes the umask (0750 under umask
    // 077 would otherwise be 0700). Directories that already existed keep their mode.
    if (made && ::fchmod(next.get(), mode) != 0) return {};
    current = std::move(next);
    at = current.get();
  }
  // SplitNames gave at least one name, so current holds an open directory here.
  return current;
}

bool ListDirectory(int dir_fd, std::vector<DirEntry>* entries) {
  entries->clear();
  // A fresh open of the directory: its own read position, and closedir
  // closes only that.
  const int fd = RetryOpenAt(dir_fd, ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // close could overwrite the fdopendir error, so it is saved across the call.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  bool ok = true;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      ok = errno == 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // fd is still valid while dir owns it. AT_SYMLINK_NOFOLLOW gives the type of a link itself, so
    // a dangling link is listed as S_IFLNK rather than failing.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      ok = false;
      break;
    }
    entries->push_back({std::string(name), st.st_mode & S_IFMT});
  }
  // closedir could clobber the errno of a readdir or fstatat failure.
  const int saved = errno;
  ::closedir(dir);
  errno = saved;
  return ok;
}

namespace {

// depth counts levels below the name given to RemoveTreeAt; reaching 64 stops with ELOOP. The
// directory is opened with O_NOFOLLOW, so if it is swapped for a link after the fstatat, the open
// fails instead of descending through the link. Children are removed before their directory, and
// the first failure stops the walk with the tree partly removed. A link is always unlinked as a
// name, never followed.
bool RemoveTree(int dir_fd, const std::string& name, int depth) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    if (depth >= kMaxRemoveDepth) {
      errno = ELOOP;
      return false;
    }
    const UniqueFd dir(RetryOpenAt(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (!dir.ok()) return false;
    std::vector<DirEntry> entries;
    if (!ListDirectory(dir.get(), &entries)) return false;
    for (const DirEntry& entry : entries) {
      if (!RemoveTree(dir.get(), entry.name, depth + 1)) return false;
    }
    // ENOENT here means something else removed the directory meanwhile, which still counts as
    // removed.
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return errno == ENOENT;
    return true;
  }
  return ::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace

bool RemoveTreeAt(int dir_fd, const std::string& name) {
  std::vector<std::string> names;
  // Exactly one valid name, so "../outside" or "a/b" is refused with EINVAL before anything is
  // touched.
  if (!SplitNames(name, &names) || names.size() != 1) {
    errno = EINVAL;
    return false;
  }
  return RemoveTree(dir_fd, name, 0);
}

// Checks run in order, so a regular file with a foreign owner reports kNotDirectory. Any group or
// other write bit fails, even with the sticky bit set.
Trust CheckTrust(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return Trust::kNotDirectory;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return Trust::kForeignOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Trust::kWritableByOthers;
  return Trust::kTrusted;
}

std::string_view TrustText(Trust trust) {
  switch (trust) {
    case Trust::kTrusted:
      return "trusted";
    case Trust::kNotDirectory:
      return "not a directory";
    case Trust::kForeignOwner:
      return "owned by another user";
    case Trust::kWritableByOthers:
      return "writable by group or others";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

}  // namespace orv::base
