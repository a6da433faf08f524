#include "engine/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace engine {

void OutputStream::SetSize(int64_t) { throw platform::StreamWriteError(); }
void OutputStream::SetPosition(int64_t pos) {
  if (pos != Position()) throw platform::StreamWriteError();
}
int64_t OutputStream::Read(void*, int64_t) { return 0; }
std::string OutputStream::Discard(bool) {
  Close();
  return std::string();
}

std::unique_ptr<OutputFile> OutputFile::CreateNew(const std::string& path, int* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  if (error) *error = 0;
  return std::unique_ptr<OutputFile>(new OutputFile(fd, path));
}

OutputFile::OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  buf_.reserve(static_cast<size_t>(kBufferSize));
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
}

bool OutputFile::StillOurs() const {
  struct stat st {};
  return ino_ != 0 && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

std::string OutputFile::Discard(bool keep) {
  Close();
  // Whatever now lies under the name is someone else's and stays.
  if (!StillOurs()) return std::string();
  if (keep) {
    for (int n = 0; n < 10000; ++n) {
      const std::string name = path_ + (n == 0 ? std::string() : std::to_string(n)) + ".partial";
      if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
      if (errno == EEXIST) continue;
      if (errno != EINVAL && errno != ENOSYS) break;
      // A file system without a no-replace rename: a new link fails as well when the name is taken.
      if (::link(path_.c_str(), name.c_str()) == 0) {
        ::unlink(path_.c_str());
        return name;
      }
      if (errno != EEXIST) break;
    }
  }
  // A cut-off copy must not stay under a photo's name.
  ::unlink(path_.c_str());
  return std::string();
}

OutputFile::~OutputFile() { Close(); }

bool OutputFile::WriteAll(const uint8_t* p, int64_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, static_cast<size_t>(n));
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (w == 0) {
      error_ = ENOSPC;
      return false;
    }
    p += w;
    n -= w;
  }
  return true;
}

bool OutputFile::Flush() {
  if (buf_.empty()) return error_ == 0;
  bool ok = error_ == 0 && WriteAll(buf_.data(), static_cast<int64_t>(buf_.size()));
  buf_.clear();
  return ok;
}

int64_t OutputFile::Write(const void* buffer, int64_t count) {
  if (closed_ || error_ != 0 || count < 0) return 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t room = kBufferSize - static_cast<int64_t>(buf_.size());
  if (count <= room) {
    buf_.insert(buf_.end(), p, p + count);
  } else {
    // Large pieces bypass the buffer once it is flushed.
    if (!Flush()) return 0;
    if (count >= kBufferSize) {
      if (!WriteAll(p, count)) return 0;
    } else {
      buf_.insert(buf_.end(), p, p + count);
    }
  }
  written_ += count;
  return count;
}

bool OutputFile::Close() {
  if (closed_) return closeResult_;
  closed_ = true;
  bool ok = Flush();
  if (::close(fd_) != 0 && ok) {
    error_ = errno;
    ok = false;
  }
  fd_ = -1;
  closeResult_ = ok && error_ == 0;
  return closeResult_;
}

}  // namespace engine
