/*
 * Reads, creates, replaces, moves and removes files beneath one folder held open as a descriptor,
 * so that names are resolved from that folder and not from a path that may change. The methods
 * taking a relative name pass it through OpenParent, which checks it and walks to the parent
 * folder without following links; the final *at call then acts on the leaf alone. Methods given a
 * FileId also compare it with the file found before they touch it. The free functions at the end
 * serve paths named by the user, where links among the parent folders are followed. Failures are
 * reported through errno, an error argument or both.
 */
#include "engine/TargetFolder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace engine {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far is closed before the other's is taken over, so neither leaks; the
    // test above keeps self-assignment from closing its own.
    Close();
    fd_ = o.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { Close(); }

int FileDescriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool FileDescriptor::Close() {
  if (fd_ < 0) return true;
  // Ownership is given up before close runs, so a failed close is not repeated on a number the
  // system may have handed out again. The result matters to ReplaceWhole, as some write errors
  // appear only here.
  const int fd = Release();
  return ::close(fd) == 0;
}

namespace {

// Empty parts are kept, so IsSafeName can refuse them: "/a" gives "" and "a", "a//b" gives "a", ""
// and "b", and "a/" ends with "".
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = name.find('/', start)) != std::string::npos; start = at + 1)
    out.push_back(name.substr(start, at - start));
  out.push_back(name.substr(start));
  return out;
}

// Returns false so that a failing bool method can set the error and return in one statement.
bool SetError(int* error, int err) {
  if (error) *error = err;
  errno = err;
  return false;
}

}  // namespace

std::string TargetFolder::UniqueSuffix() {
  static std::atomic<uint64_t> counter{0};
  uint64_t random = 0;
  // GRND_NONBLOCK makes the call fail instead of waiting when the system has no randomness ready
  // yet. The clock then stands in, and the process id and counter still keep names apart among
  // running processes and calls.
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
    random = static_cast<uint64_t>(::time(nullptr)) * 0x9E3779B97F4A7C15ULL;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d-%llu-%016llx", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(++counter), static_cast<unsigned long long>(random));
  return buf;
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is repeated, and a short one continues from done. A write of 0 bytes
    // sets no errno, so EIO is supplied for callers that report it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string& text, size_t maxBytes) {
  text.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // text never exceeds maxBytes, so the subtraction cannot wrap. With a limit of 100, a file of
    // exactly 100 bytes passes and one of 101 fails with EFBIG.
    if (static_cast<size_t>(n) > maxBytes - text.size()) {
      errno = EFBIG;
      return false;
    }
    text.append(buf, static_cast<size_t>(n));
  }
}

// The folder and file parts of a path the user named.
bool SplitPath(const std::string& path, std::string& folder, std::string& leaf) {
  // "a.txt" splits into "." and "a.txt", "/a" into "/" and "a", "x/y/a" into "x/y" and "a". A path
  // ending in a slash has an empty leaf and is refused.
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  return TargetFolder::IsSafeName(leaf);
}

}  // namespace

std::shared_ptr<TargetFolder> TargetFolder::Open(const std::string& folder, bool followLink, int* error) {
  if (folder.empty()) {
    SetError(error, ENOENT);
    return nullptr;
  }
  // A trailing slash would have the system follow a link as the last component.
  std::string path = folder;
  while (!followLink && path.size() > 1 && path.back() == '/') path.pop_back();
  const int fd =
      ::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    // A link refused by O_NOFOLLOW may show as ELOOP; callers see ENOTDIR, as for anything else
    // that is not a folder.
    SetError(error, errno == ELOOP ? ENOTDIR : errno);
    return nullptr;
  }
  if (error) *error = 0;
  std::string shown = folder;
  // The ending slash lets ReplaceWhole join path_ and a name directly, and keeps NameOf from
  // taking "/outer/a" for something inside "/out".
  if (shown.back() != '/') shown += '/';
  return std::shared_ptr<TargetFolder>(new TargetFolder(fd, std::move(shown)));
}

// An empty path, a missing one and a failed lstat all answer false, so false does not mean that
// the folder exists.
bool TargetFolder::NamesLink(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TargetFolder::~TargetFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// The comparison is purely textual: with path_ "/out/", "/out/a/b" gives "a/b", while "/out/"
// itself or a path elsewhere gives an empty string.
std::string TargetFolder::NameOf(const std::string& path) const {
  if (path.size() <= path_.size() || path.compare(0, path_.size(), path_) != 0) return std::string();
  return path.substr(path_.size());
}

// Refusing empty, "." and ".." parts rules out absolute names and climbing out of the folder. A
// NUL is refused because c_str() would cut the name there, and the system would see a different
// one from the one checked.
bool TargetFolder::IsSafeName(const std::string& name) {
  if (name.empty() || name.size() > 4096 || name.find('\0') != std::string::npos) return false;
  for (const std::string& c : Components(name))
    if (c.empty() || c == "." || c == ".." || c.size() > 255) return false;
  return true;
}

// Returns the folder that holds the last part of name, and that part in leaf: for "a/b/c" it opens
// a, then b within it, and returns b with leaf "c". O_NOFOLLOW covers only the last component of a
// path, so the parts are opened one at a time to have it cover each of them.
FileDescriptor TargetFolder::OpenParent(const std::string& name, std::string& leaf, bool create, int* error) const {
  if (!IsSafeName(name)) {
    SetError(error, EINVAL);
    return FileDescriptor();
  }
  std::vector<std::string> parts = Components(name);
  leaf = parts.back();
  parts.pop_back();
  // The walk starts from a duplicate, so the result can be closed by its owner without closing
  // fd_, even when name has no folder part.
  FileDescriptor at(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
  if (!at) {
    SetError(error, errno);
    return FileDescriptor();
  }
  for (const std::string& part : parts) {
    // EEXIST is no failure yet: the openat below decides whether what exists is a folder.
    if (create && ::mkdirat(at.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      SetError(error, errno);
      return FileDescriptor();
    }
    FileDescriptor next(::openat(at.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A link where a folder belongs is no folder of the run's.
      SetError(error, errno == ELOOP ? ENOTDIR : errno);
      return FileDescriptor();
    }
    // The assignment closes the folder before it, so the walk holds at most two descriptors at a
    // time.
    at = std::move(next);
  }
  if (error) *error = 0;
  return at;
}

bool TargetFolder::MakeFolders(const std::string& name, int* error) const {
  if (name.empty()) return true;
  std::string leaf;
  // The folders of a name one below the last of them; that name itself is not touched.
  return static_cast<bool>(OpenParent(name + "/x", leaf, true, error));
}

FileDescriptor TargetFolder::CreateNew(const std::string& name, int* error, FileId* id) const {
  std::string leaf;
  FileDescriptor parent = OpenParent(name, leaf, false, error);
  if (!parent) return FileDescriptor();
  // O_EXCL makes the call fail with EEXIST if anything bears the name, even a dangling link, so
  // the descriptor belongs to a file made here. The id can later show ReplaceOwn or RemoveOwn that
  // it is the same file.
  FileDescriptor fd(
      ::openat(parent.Get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd) {
    SetError(error, errno);
    return fd;
  }
  struct stat st {};
  if (id) *id = ::fstat(fd.Get(), &st) == 0 ? FileId::Of(st) : FileId{};
  return fd;
}

FileDescriptor TargetFolder::OpenExisting(const std::string& name, int flags, const FileId* id, int* error) const {
  std::string leaf;
  FileDescriptor parent = OpenParent(name, leaf, false, error);
  if (!parent) return FileDescriptor();
  // Only the access mode is taken from flags. O_TRUNC or O_CREAT would change the folder before
  // the checks below have run.
  const int access = flags & O_ACCMODE;
  // O_NONBLOCK keeps the open from hanging on a FIFO with no one at the other end; it is cleared
  // again once the file proves regular.
  FileDescriptor fd(::openat(parent.Get(), leaf.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    SetError(error, errno == ELOOP ? EPERM : errno);
    return fd;
  }
  struct stat st {};
  // The checks ask the descriptor, not the name, so they concern the very file that will be read
  // or written.
  if (::fstat(fd.Get(), &st) != 0) {
    SetError(error, errno);
    return FileDescriptor();
  }
  // A FIFO, a device, or a file linked from elsewhere is never read or written.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (id && !(FileId::Of(st) == *id))) {
    SetError(error, EPERM);
    return FileDescriptor();
  }
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  if (error) *error = 0;
  return fd;
}

// When the name is a link, st describes the link itself and not what it points to.
bool TargetFolder::Look(const std::string& name, struct stat& st) const {
  std::string leaf;
  FileDescriptor parent = OpenParent(name, leaf, false, nullptr);
  return parent && ::fstatat(parent.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The text goes to a temporary file in the same folder, which is then renamed over the name.
// Readers see the old content or the new, never a part, and a failure on the way leaves the old
// file as it was.
bool TargetFolder::ReplaceWhole(const std::string& name, const std::string& text, bool sync,
                                std::string* error) const {
  int err = 0;
  auto fail = [&](int e) {
    if (error) *error = path_ + name + ": " + std::strerror(e);
    // errno is set last, since building the message may change it.
    errno = e;
    return false;
  };
  std::string leaf;
  FileDescriptor parent = OpenParent(name, leaf, false, &err);
  if (!parent) return fail(err);
  std::string temp;
  FileDescriptor fd;
  for (int tries = 0; tries < 100 && !fd; ++tries) {
    temp = leaf + "." + UniqueSuffix() + ".tmp";
    // Suffix and ending can push a long leaf over the 255 bytes a name may have; the leaf is then
    // dropped from the temporary name.
    if (temp.size() > 255) temp = "." + UniqueSuffix() + ".tmp";
    fd = FileDescriptor(
        ::openat(parent.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd && errno != EEXIST) return fail(errno);
  }
  if (!fd) return fail(EEXIST);
  // The error arrives by value, so the unlinkat cannot overwrite it.
  auto failRemoving = [&](int e) {
    ::unlinkat(parent.Get(), temp.c_str(), 0);
    return fail(e);
  };
  if (!WriteAll(fd.Get(), text)) return failRemoving(errno);
  // Syncing comes before the rename, so that after a crash the name does not stand for data that
  // was never stored. EINVAL means the file cannot be synced at all and is let pass.
  if (sync && ::fdatasync(fd.Get()) != 0 && errno != EINVAL) return failRemoving(errno);
  if (!fd.Close()) return failRemoving(errno);
  // The rename replaces whatever lies under the name (a link, a FIFO, a hard link's name)
  // without writing through it.
  if (::renameat(parent.Get(), temp.c_str(), parent.Get(), leaf.c_str()) != 0) return failRemoving(errno);
  return true;
}

bool TargetFolder::SyncStorage(int* error) const {
  int err = 0;
  if (fd_ < 0) err = EBADF;
  else if (::syncfs(fd_) != 0) err = errno;
  if (error) *error = err;
  return err == 0;
}

bool TargetFolder::ReadWhole(const std::string& name, std::string& text, size_t maxBytes) const {
  text.clear();
  FileDescriptor fd = OpenExisting(name, O_RDONLY);
  return fd && ReadAll(fd.Get(), text, maxBytes);
}

bool TargetFolder::MoveNoReplace(const std::string& from, const std::string& to) const {
  std::string fromLeaf, toLeaf;
  int err = 0;
  FileDescriptor fromParent = OpenParent(from, fromLeaf, false, &err);
  if (!fromParent) return SetError(nullptr, err);
  FileDescriptor toParent = OpenParent(to, toLeaf, false, &err);
  if (!toParent) return SetError(nullptr, err);
  const int fp = fromParent.Get(), tp = toParent.Get();
  if (::renameat2(fp, fromLeaf.c_str(), tp, toLeaf.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two errors mean that the flag or the call is unsupported. Others, such as EEXIST for a
  // taken name, are final and stay in errno.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without a no-replace rename: a new link fails as well when the name is taken.
  if (::linkat(fp, fromLeaf.c_str(), tp, toLeaf.c_str(), 0) == 0) {
    ::unlinkat(fp, fromLeaf.c_str(), 0);
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // Nor links (FAT): a look first, then the rename.
  struct stat st {};
  if (::fstatat(tp, toLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return SetError(nullptr, EEXIST);
  // Only ENOENT shows that the name is free; after another error nothing is known, so nothing is
  // moved.
  if (errno != ENOENT) return false;
  return ::renameat(fp, fromLeaf.c_str(), tp, toLeaf.c_str()) == 0;
}

bool TargetFolder::ReplaceOwn(const std::string& from, const std::string& to, const FileId& id) const {
  std::string fromLeaf, toLeaf;
  int err = 0;
  FileDescriptor fromParent = OpenParent(from, fromLeaf, false, &err);
  if (!fromParent) return SetError(nullptr, err);
  FileDescriptor toParent = OpenParent(to, toLeaf, false, &err);
  if (!toParent) return SetError(nullptr, err);
  struct stat st {};
  if (::fstatat(toParent.Get(), toLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // The target must be a regular file with a single name and the expected identity; otherwise the
  // rename is refused with EPERM. A missing target fails earlier, so this cannot create a new
  // name.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !(FileId::Of(st) == id)) return SetError(nullptr, EPERM);
  return ::renameat(fromParent.Get(), fromLeaf.c_str(), toParent.Get(), toLeaf.c_str()) == 0;
}

bool TargetFolder::RemoveOwn(const std::string& name, const FileId& id) const {
  // Without a known identity there is nothing to compare the file with, so nothing is removed.
  if (!id.Known()) return SetError(nullptr, EPERM);
  std::string leaf;
  int err = 0;
  FileDescriptor parent = OpenParent(name, leaf, false, &err);
  if (!parent) return SetError(nullptr, err);
  struct stat st {};
  if (::fstatat(parent.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !(FileId::Of(st) == id)) return SetError(nullptr, EPERM);
  return ::unlinkat(parent.Get(), leaf.c_str(), 0) == 0;
}

bool ReplaceFileWhole(const std::string& path, const std::string& text, bool sync, std::string* error) {
  std::string folder, leaf;
  // EINVAL stands for a path that SplitPath refuses, as Open then never runs to set err.
  int err = EINVAL;
  const auto target = SplitPath(path, folder, leaf) ? TargetFolder::Open(folder, true, &err) : nullptr;
  if (!target) {
    if (error) *error = path + ": " + std::strerror(err);
    errno = err;
    return false;
  }
  // No message is asked for here, because ReplaceWhole would name the file by the split folder,
  // "./a.txt" for "a.txt"; the one below keeps the path as given.
  if (target->ReplaceWhole(leaf, text, sync, nullptr)) return true;
  err = errno;
  if (error) *error = path + ": " + std::strerror(err);
  errno = err;
  return false;
}

bool ReadRegularFile(const std::string& path, std::string& text, size_t maxBytes) {
  text.clear();
  FileDescriptor fd = OpenRegularFile(path);
  return fd && ReadAll(fd.Get(), text, maxBytes);
}

// Less strict than OpenExisting: a file with several hard links is accepted, and only a link as
// the last component is refused.
FileDescriptor OpenRegularFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // If open itself failed, its errno is kept; EPERM is for something that opened but did not
    // pass as a regular file.
    if (fd) errno = EPERM;
    return FileDescriptor();
  }
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace engine
