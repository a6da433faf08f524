// Output files of a recovery run: buffered, created new (never over an existing file),
// and every write and the close checked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/TargetFolder.h"
#include "platform/Stream.h"

namespace engine {

// A write-only stream that must be closed to be complete. Write returns fewer bytes than
// asked (so WriteBuffer raises platform::StreamWriteError) once anything has failed.
class OutputStream : public platform::ByteStream {
 public:
  // Flushes and closes; false when anything written could not be stored. Closing twice is
  // harmless and answers the first result.
  virtual bool Close() = 0;
  // errno of the first failure, 0 while there is none.
  virtual int Error() const = 0;
  // Closes a stream whose copy did not finish and takes it out of the way of the photos:
  // the file is removed, or with keep renamed to a free name ending in ".partial". Returns
  // the name it was kept under, empty when it was removed (a stream that is no file has
  // nothing to remove).
  virtual std::string Discard(bool keep);
  // The file written, when the stream writes one.
  virtual FileId Identity() const { return FileId{}; }

  // Reading and seeking are not offered.
  void SetSize(int64_t newSize) override;
  void SetPosition(int64_t pos) override;
  int64_t Read(void* buffer, int64_t count) override;
};

class OutputFile : public OutputStream {
 public:
  static constexpr int64_t kBufferSize = 256 * 1024;

  // Creates name in folder as a new file (it must not exist yet). Null with *error set to
  // errno when that fails; EEXIST means the name was taken meanwhile.
  // With beforeNaming, the file is made under a temporary name of the run's records, told
  // (with its identity) to beforeNaming, and only then given its name: a run killed in
  // between leaves no empty file under a photo's name, and one killed after it has noted
  // both names.
  using NamingNote = std::function<void(const std::string& temp, const FileId& id)>;
  static std::unique_ptr<OutputFile> CreateNew(std::shared_ptr<const TargetFolder> folder, const std::string& name,
                                               int* error, const NamingNote& beforeNaming = {});
  // The same for a path, in the folder that holds it.
  static std::unique_ptr<OutputFile> CreateNew(const std::string& path, int* error);
  ~OutputFile() override;

  int64_t Size() const override { return written_; }
  int64_t Position() const override { return written_; }
  int64_t Write(const void* buffer, int64_t count) override;
  bool Close() override;
  int Error() const override { return error_; }
  std::string Discard(bool keep) override;
  FileId Identity() const override { return id_; }
  std::string Path() const { return folder_->Path() + name_; }

 private:
  OutputFile(FileDescriptor fd, std::shared_ptr<const TargetFolder> folder, std::string name, FileId id);
  bool Flush();
  bool WriteAll(const uint8_t* p, int64_t n);
  FileDescriptor fd_;
  std::shared_ptr<const TargetFolder> folder_;
  std::string name_;
  FileId id_;
  std::vector<uint8_t> buf_;
  int64_t written_ = 0;
  int error_ = 0;
  bool closed_ = false;
  bool closeResult_ = false;
};

}  // namespace engine
