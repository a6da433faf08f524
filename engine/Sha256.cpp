/*
 * Computes SHA-256 over data that arrives in pieces of any size. Update keeps at most 63 bytes in
 * buf_ between calls and hands whole 64-byte blocks to Blocks, which folds them into h_ through
 * PortableBlocks or, where the constructor found the processor able, ShaNiBlocks; both must give
 * the same result. Final pads by calling Update itself, writes out h_ and resets, so one object
 * can hash several messages in turn. Nothing locks this state, so threads must not share a hasher
 * without their own locking.
 */
#include "engine/Sha256.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define SNW_SHA_X86 1
#endif

namespace engine {

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1..31, since with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void PortableBlocks(uint32_t* hs, const uint8_t* p, size_t count) {
  for (; count > 0; --count, p += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
    // Each later word mixes those 16, 15, 7 and 2 places back: w[16] comes from w[0], w[1], w[9]
    // and w[14].
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = hs[0], b = hs[1], c = hs[2], d = hs[3], e = hs[4], f = hs[5], g = hs[6], h = hs[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The moves run from h down to a because each one reads a variable that the next overwrites.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    hs[0] += a;
    hs[1] += b;
    hs[2] += c;
    hs[3] += d;
    hs[4] += e;
    hs[5] += f;
    hs[6] += g;
    hs[7] += h;
  }
}

#ifdef SNW_SHA_X86
// The processor's SHA-256 instructions: several times the portable rate, which every byte
// of every carved file pays.
bool CpuHasSha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  // The helper returns 0 for a leaf the processor lacks, which counts as no support. SSSE3 and
  // SSE4.1 are required too, as ShaNiBlocks shuffles and blends with them.
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// The target attribute permits these instructions in this function alone. On a processor without
// them they fault, so Blocks tests cpu_ first.
__attribute__((target("sha,sse4.1,ssse3"))) void ShaNiBlocks(uint32_t* hs, const uint8_t* p, size_t count) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The state as the instructions take it: (A, B, E, F) and (C, D, G, H).
  __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hs)), 0xB1);
  __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hs + 4)), 0x1B);
  // High lane first, t holds C, D, A, B and s1 holds E, F, G, H; joining the inner halves gives A,
  // B, E, F.
  __m128i s0 = _mm_alignr_epi8(t, s1, 8);
  s1 = _mm_blend_epi16(s1, t, 0xF0);
  for (; count > 0; --count, p += 64) {
    const __m128i abef = s0, cdgh = s1;
    __m128i w[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i& m = w[g & 3];
      if (g < 4) {
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), swap);
      } else {
        // W[t] from W[t-16 .. t-1]: m holds W[t-16 .. t-13] until it is replaced.
        const __m128i prev = w[(g - 1) & 3], prev2 = w[(g - 2) & 3];
        m = _mm_sha256msg1_epu32(m, w[(g - 3) & 3]);
        // The shifted pair supplies W[t-7 .. t-4]. msg2 must come last, because the upper two new
        // words depend on the lower two.
        m = _mm_add_epi32(m, _mm_alignr_epi8(prev, prev2, 4));
        m = _mm_sha256msg2_epu32(m, prev);
      }
      __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
      // Each instruction does two rounds with the low two words of k, and the old (A, B, E, F)
      // serves as the next (C, D, G, H). After the second, s0 and s1 are back in their roles.
      s1 = _mm_sha256rnds2_epu32(s1, s0, k);
      k = _mm_shuffle_epi32(k, 0x0E);
      s0 = _mm_sha256rnds2_epu32(s0, s1, k);
    }
    s0 = _mm_add_epi32(s0, abef);
    s1 = _mm_add_epi32(s1, cdgh);
  }
  t = _mm_shuffle_epi32(s0, 0x1B);
  s1 = _mm_shuffle_epi32(s1, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hs), _mm_blend_epi16(t, s1, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hs + 4), _mm_alignr_epi8(s1, t, 8));
}
#endif

}  // namespace

Sha256Hasher::Sha256Hasher(bool allowCpu) {
#ifdef SNW_SHA_X86
  // The processor is asked once per process, on first construction.
  static const bool has = CpuHasSha();
  cpu_ = allowCpu && has;
#else
  (void)allowCpu;
#endif
  Reset();
}

void Sha256Hasher::Reset() {
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(h_, kInit, sizeof h_);
  used_ = 0;
  bits_ = 0;
}

void Sha256Hasher::Blocks(const uint8_t* p, size_t count) {
#ifdef SNW_SHA_X86
  if (cpu_) {
    ShaNiBlocks(h_, p, count);
    return;
  }
#endif
  PortableBlocks(h_, p, count);
}

void Sha256Hasher::Update(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  bits_ += uint64_t{size} * 8;
  if (used_ > 0) {
    // With 10 bytes held and 200 arriving, 54 complete the buffer, two blocks go straight from the
    // input and 18 bytes stay behind.
    const size_t take = size < 64 - used_ ? size : 64 - used_;
    std::memcpy(buf_ + used_, p, take);
    used_ += take;
    p += take;
    size -= take;
    if (used_ < 64) return;
    Blocks(buf_, 1);
    used_ = 0;
  }
  Blocks(p, size / 64);
  p += size / 64 * 64;
  size %= 64;
  std::memcpy(buf_, p, size);
  used_ = size;
}

void Sha256Hasher::Final(uint8_t digest[32]) {
  // The length is saved first, since the padding passed through Update also raises bits_.
  const uint64_t bits = bits_;
  const uint8_t pad = 0x80;
  Update(&pad, 1);
  const uint8_t zero[64] = {};
  // Zeros run up to byte 56 of a block, leaving 8 for the length. A 3-byte message has used_ 4
  // here and gets 52 zeros; a 60-byte one has 61 and gets 59, spilling into another block.
  Update(zero, used_ <= 56 ? 56 - used_ : 120 - used_);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(len, 8);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(h_[i] >> (24 - 8 * k));
  Reset();
}

std::string Sha256Hasher::HexDigest() {
  uint8_t d[32];
  Final(d);
  static const char* digits = "0123456789abcdef";
  std::string out(64, '0');
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 15];
  }
  return out;
}

std::string Sha256Hasher::Hex(const void* data, size_t size) {
  Sha256Hasher s;
  s.Update(data, size);
  return s.HexDigest();
}

}  // namespace engine
