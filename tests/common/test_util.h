// Small helpers shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path of a name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFile(const std::string& path);
// Whether a name in a target folder is one of the run's own records (its report, its
// journal) rather than a recovered file.
bool IsRunRecord(const std::string& name);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Bytes of a hex text such as "FF D8 FF".
std::vector<uint8_t> Hex(const std::string& text);

}  // namespace testutil
