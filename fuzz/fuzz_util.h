// Shared pieces of the fuzz targets: the seed mode, a reader of fuzz input, builders of
// small JPEG and TIFF structures for seeds, and a hard failure that libFuzzer reports.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzutil {

using Bytes = std::vector<uint8_t>;

// A broken property is a finding: print it and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "FUZZ PROPERTY BROKEN: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}
#define FUZZ_CHECK(cond, ...)                            \
  do {                                                   \
    if (!(cond)) ::fuzzutil::Fail(#cond, ##__VA_ARGS__); \
  } while (0)

// Seed mode: with SNW_FUZZ_SEEDS=DIR in the environment, a target writes its seeds into DIR
// (created when missing) and exits instead of fuzzing. Call from LLVMFuzzerInitialize.
template <class Make>
void SeedModeExit(Make make) {
  const char* dir = std::getenv("SNW_FUZZ_SEEDS");
  if (!dir || !*dir) return;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::vector<Bytes> seeds;
  make(seeds);
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(dir) + "/seed-" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(2);
    if (!seeds[i].empty() && std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) std::exit(2);
    std::fclose(f);
  }
  std::exit(0);
}

// Takes fixed-size values from the front of the input; what is left is the payload.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint8_t U8() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16() | (uint32_t{U16()} << 16)); }
  Bytes Rest() const { return Bytes(p_, p_ + n_); }
  std::string RestText() const { return std::string(reinterpret_cast<const char*>(p_), n_); }

 private:
  const uint8_t* p_;
  size_t n_;
};

inline void Append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline void Put16(Bytes& b, bool le, uint32_t v) {
  if (le) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  else b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
}
inline void Put32(Bytes& b, bool le, uint32_t v) {
  if (le) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  else b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// FF D8, an APP0 segment, a DQT-like segment, a start of scan, scan bytes, FF D9.
inline Bytes Jpeg(size_t scanBytes, uint8_t seed, bool withEnd = true) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x06, 0x00, 0x01, 0x02, 0x03});
  b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  for (size_t i = 0; i < scanBytes; ++i) {
    b.push_back(static_cast<uint8_t>((i * 7 + seed) % 0xF0 + 1));
    if (i % 97 == 5) b.insert(b.end(), {0xFF, 0x00});   // stuffed byte
    if (i % 131 == 7) b.insert(b.end(), {0xFF, 0xD3});  // restart marker
  }
  if (withEnd) b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// A TIFF with StripOffsets and StripByteCounts of `strips` entries (SHORT or LONG), a second
// IFD when chained, padded to `size` bytes.
inline Bytes Tiff(bool le, uint32_t stripOffset, uint32_t stripBytes, size_t size, int strips = 1,
                  bool shortType = false, bool chained = false) {
  Bytes b = le ? Bytes{0x49, 0x49, 0x2A, 0x00} : Bytes{0x4D, 0x4D, 0x00, 0x2A};
  Put32(b, le, 8);
  const uint16_t type = shortType ? 3 : 4;
  const uint32_t tsize = shortType ? 2 : 4;
  Put16(b, le, 3);
  // Out-of-line arrays, when there are several strips, go after the IFD.
  const uint32_t ifdEnd = 8 + 2 + 3 * 12 + 4;
  const uint32_t offArr = ifdEnd, cntArr = ifdEnd + strips * tsize;
  auto entry = [&](uint16_t tag, uint16_t t, uint32_t count, uint32_t value) {
    Put16(b, le, tag);
    Put16(b, le, t);
    Put32(b, le, count);
    if (t == 3 && count == 1) {
      Put16(b, le, value);
      Put16(b, le, 0);
    } else {
      Put32(b, le, value);
    }
  };
  entry(256, 3, 1, 16);
  entry(273, type, strips, strips == 1 ? stripOffset : offArr);
  entry(279, type, strips, strips == 1 ? stripBytes : cntArr);
  Put32(b, le, chained ? static_cast<uint32_t>(cntArr + strips * tsize) : 0);
  if (strips > 1) {
    for (int i = 0; i < strips; ++i)
      shortType ? Put16(b, le, stripOffset + i * stripBytes) : Put32(b, le, stripOffset + i * stripBytes);
    for (int i = 0; i < strips; ++i) shortType ? Put16(b, le, stripBytes) : Put32(b, le, stripBytes);
  }
  if (chained) {
    Put16(b, le, 1);
    entry(273, 4, 1, stripOffset);
    Put32(b, le, 0);
  }
  while (b.size() < size) b.push_back(static_cast<uint8_t>(0x20 + b.size() % 0x40));
  return b;
}

inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

// Whether needle occurs in hay.
inline bool Contains(const Bytes& hay, const Bytes& needle) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (std::memcmp(hay.data() + i, needle.data(), needle.size()) == 0) return true;
  return false;
}

}  // namespace fuzzutil
