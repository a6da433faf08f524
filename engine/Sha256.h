// SHA-256 (FIPS 180-4), for the report's file hashes and the journal's source identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

class Sha256Hasher {
 public:
  // allowCpu false keeps to the portable code where the processor has SHA instructions
  // (to compare the two).
  explicit Sha256Hasher(bool allowCpu = true);
  void Reset();
  void Update(const void* data, size_t size);
  // The digest of everything passed in; the object starts over afterwards.
  void Final(uint8_t digest[32]);
  // Final, as 64 lower-case hex digits.
  std::string HexDigest();

  static std::string Hex(const void* data, size_t size);

 private:
  void Blocks(const uint8_t* p, size_t count);

  uint32_t h_[8];
  uint8_t buf_[64];
  size_t used_ = 0;
  uint64_t bits_ = 0;
  bool cpu_ = false;
};

}  // namespace engine
