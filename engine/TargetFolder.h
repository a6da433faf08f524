// The one way into a run's target folder. Whoever can write into that folder may have left
// anything there (links, hard links, FIFOs, a forged journal), so the folder is opened
// once as a descriptor and every file and folder below it is reached relative to it,
// never through a symbolic link; a file that exists is used only when it is a regular
// file of one link, and one the run made only when it is still the file the run made.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

namespace engine {

// A descriptor that closes itself.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& o) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release();
  // Closes it; false when the close reports an error (a write that did not reach the file).
  bool Close();

 private:
  int fd_ = -1;
};

// Which file a name held when the run made it.
struct FileId {
  uint64_t Dev = 0, Ino = 0;
  bool Known() const { return Ino != 0; }
  bool operator==(const FileId& o) const { return Dev == o.Dev && Ino == o.Ino; }
  static FileId Of(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }
};

class TargetFolder {
 public:
  // Opens folder as the target. A symbolic link as its last component is followed only
  // with followLink (the user named the link); links above it are the user's path. Null
  // with *error (errno) when it is no folder that can be opened.
  static std::shared_ptr<TargetFolder> Open(const std::string& folder, bool followLink, int* error);
  // Whether folder's last component is a symbolic link now (trailing slashes aside): a
  // front end asks before it makes the folder, so that the link it was given is followed.
  static bool NamesLink(const std::string& folder);
  ~TargetFolder();
  TargetFolder(const TargetFolder&) = delete;
  TargetFolder& operator=(const TargetFolder&) = delete;

  // The folder's path as given, ending with '/' (for messages and the host's names).
  const std::string& Path() const { return path_; }
  // The name below the folder of a path in it (Path() + name); empty when it is none.
  std::string NameOf(const std::string& path) const;

  // A name below the folder the unit takes: relative, without empty, "." or ".."
  // components, without NUL bytes.
  static bool IsSafeName(const std::string& name);
  // A part of a name no other writer guesses (the process, a counter, random bits).
  static std::string UniqueSuffix();

  // Makes the folders of name (a path of folders, "" for the target itself) that are
  // missing; none is made or entered through a link.
  bool MakeFolders(const std::string& name, int* error) const;
  // A new file (it must not exist yet), opened for writing; *id gets its identity.
  FileDescriptor CreateNew(const std::string& name, int* error, FileId* id = nullptr) const;
  // A file that exists, opened with flags (O_RDONLY, O_WRONLY, O_RDWR): only a regular file
  // of one link, and with id only that file. Never blocks on a FIFO or device.
  FileDescriptor OpenExisting(const std::string& name, int flags, const FileId* id = nullptr,
                              int* error = nullptr) const;
  // What name holds, not following a link there.
  bool Look(const std::string& name, struct stat& st) const;
  // Writes text to name through a temporary file of a unique name and a rename over it; a
  // link or FIFO under name is replaced, never written through. sync: to the disk first.
  bool ReplaceWhole(const std::string& name, const std::string& text, bool sync, std::string* error) const;
  // The whole file name, when it is no longer than maxBytes.
  bool ReadWhole(const std::string& name, std::string& text, size_t maxBytes) const;
  // Moves from to the new name to, which must not exist yet (never replaces a file). errno is
  // EEXIST when to is taken.
  bool MoveNoReplace(const std::string& from, const std::string& to) const;
  // Puts from in place of to, which must still be the file id (the run's own).
  bool ReplaceOwn(const std::string& from, const std::string& to, const FileId& id) const;
  // Removes name when it is a regular file of one link and still the file id.
  bool RemoveOwn(const std::string& name, const FileId& id) const;
  // Brings everything written on the folder's file system to its storage (syncfs through
  // the folder's descriptor); false with *error (errno) when the storage did not take it.
  bool SyncStorage(int* error) const;

 private:
  TargetFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // The folder that holds name's last component, and that component. create: folders made
  // on the way.
  FileDescriptor OpenParent(const std::string& name, std::string& leaf, bool create, int* error) const;

  int fd_ = -1;
  std::string path_;
};

// Files named by the user outside a run's target (an image copy's map): written whole
// through a unique temporary file in the folder that holds them, and read only when they
// are regular files; neither follows a link as the file's own name.
bool ReplaceFileWhole(const std::string& path, const std::string& text, bool sync, std::string* error);
bool ReadRegularFile(const std::string& path, std::string& text, size_t maxBytes);
// A regular file opened for reading by its path, never through a link as its last
// component and never blocking on a FIFO; invalid when it is none.
FileDescriptor OpenRegularFile(const std::string& path);

}  // namespace engine
