#include "engine/RunFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace engine {

bool WriteFileAtomically(const std::string& path, const std::string& text, bool sync, std::string* error) {
  const std::string tmp = path + ".tmp";
  auto fail = [&](int err, int fd) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    if (error) *error = path + ": " + std::strerror(err);
    errno = err;
    return false;
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(errno, -1);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO, fd);
    done += static_cast<size_t>(n);
  }
  if (sync && ::fdatasync(fd) != 0 && errno != EINVAL) return fail(errno, fd);
  if (::close(fd) != 0) return fail(errno, -1);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno, -1);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& text, size_t maxBytes) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > maxBytes) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool MoveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without a no-replace rename: a new link fails as well when the name is taken.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // Nor links (FAT): a look first, then the rename. Only this run writes to the folder's new
  // names, so the moment between the two is no race with ourselves.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string IsoLocalTimeNow() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string s = buf;
  // +hhmm as +hh:mm, as ISO 8601's extended form has it.
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

}  // namespace engine
