/*
 * Collects written bytes in a buffer and passes them to a newly created file in large pieces.
 * Write fills the buffer, Flush empties it through WriteAll, and Close does the last flush and
 * settles the result. The first error is kept and makes later writes return 0. Discard closes too,
 * then uses the identity taken at creation to rename or remove only the file this object made.
 */
#include "engine/OutputFile.h"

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

std::unique_ptr<OutputFile> OutputFile::CreateNew(std::shared_ptr<const TargetFolder> folder, const std::string& name,
                                                  int* error, const NamingNote& beforeNaming) {
  // This value reaches the caller when folder is null, since neither branch below then runs.
  int err = EINVAL;
  FileId id;
  FileDescriptor fd;
  if (folder && TargetFolder::IsSafeName(name) && beforeNaming) {
    const size_t slash = name.rfind('/');
    const std::string leaf = name.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string temp = ".snapwell-run.new-" + TargetFolder::UniqueSuffix();
    // The leaf is added only while the name stays within 250 bytes, below the usual limit of 255:
    // with a 30-byte prefix, a leaf of up to 219 bytes fits.
    if (temp.size() + leaf.size() < 250) temp += "-" + leaf;
    // The temporary file lies in the same subfolder as the final name, so the move changes only
    // the last part of the path.
    if (slash != std::string::npos) temp = name.substr(0, slash + 1) + temp;
    fd = folder->CreateNew(temp, &err, &id);
    if (fd) {
      beforeNaming(temp, id);
      if (!folder->MoveNoReplace(temp, name)) {
        // errno is saved first, because closing and removing may overwrite it.
        err = errno;
        fd = FileDescriptor();
        folder->RemoveOwn(temp, id);
      }
    }
  } else if (folder) {
    fd = folder->CreateNew(name, &err, &id);
  }
  if (!fd) {
    if (error) *error = err;
    return nullptr;
  }
  if (error) *error = 0;
  return std::unique_ptr<OutputFile>(new OutputFile(std::move(fd), std::move(folder), name, id));
}

std::unique_ptr<OutputFile> OutputFile::CreateNew(const std::string& path, int* error) {
  const size_t slash = path.rfind('/');
  int err = EINVAL;
  // The slash stays in the folder part, so "/a.jpg" opens "/" and not an empty path.
  auto folder = TargetFolder::Open(slash == std::string::npos ? "." : path.substr(0, slash + 1), true, &err);
  if (!folder) {
    if (error) *error = err;
    return nullptr;
  }
  return CreateNew(std::move(folder), slash == std::string::npos ? path : path.substr(slash + 1), error);
}

OutputFile::OutputFile(FileDescriptor fd, std::shared_ptr<const TargetFolder> folder, std::string name, FileId id)
    : fd_(std::move(fd)), folder_(std::move(folder)), name_(std::move(name)), id_(id) {
  buf_.reserve(static_cast<size_t>(kBufferSize));
}

std::string OutputFile::Discard(bool keep) {
  Close();
  // Whatever now lies under the name is someone else's and stays.
  struct stat st {};
  if (!folder_->Look(name_, st) || !(FileId::Of(st) == id_)) return std::string();
  if (keep) {
    // For "a.jpg" the names tried are "a.jpg.partial", "a.jpg1.partial", "a.jpg2.partial" and so
    // on. Only a taken name leads to the next; other errors fall through to the removal.
    for (int n = 0; n < 10000; ++n) {
      const std::string name = name_ + (n == 0 ? std::string() : std::to_string(n)) + ".partial";
      if (folder_->MoveNoReplace(name_, name)) return folder_->Path() + name;
      if (errno != EEXIST) break;
    }
  }
  // A cut-off copy must not stay under a photo's name.
  folder_->RemoveOwn(name_, id_);
  return std::string();
}

OutputFile::~OutputFile() { Close(); }

bool OutputFile::WriteAll(const uint8_t* p, int64_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_.Get(), p, static_cast<size_t>(n));
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    // A write of nothing sets no errno and could repeat forever, so it counts as a full disk.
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
  // With 262000 bytes held, room is 144: a piece of 144 is only buffered, one of 145 flushes
  // first.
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
  // This counts bytes accepted, so Position runs ahead of the file while some are still buffered.
  written_ += count;
  return count;
}

bool OutputFile::Close() {
  if (closed_) return closeResult_;
  closed_ = true;
  bool ok = Flush();
  // A close error is recorded only after a good flush, so error_ keeps the first failure.
  if (!fd_.Close() && ok) {
    error_ = errno;
    ok = false;
  }
  closeResult_ = ok && error_ == 0;
  return closeResult_;
}

}  // namespace engine
