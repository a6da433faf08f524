// The parent's look at a source's first bytes: a source that shows no partition table or
// file system the walk knows gets no child at all.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "filesystem/Walk.h"

namespace {

TEST(FileSystemProbe, EachKnownSignatureAndNothingElse) {
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"DOS table, FAT, exFAT or NTFS boot sector", 510, {0x55, 0xAA}},
      {"GPT header", 512, {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'}},
      {"ext superblock", 1080, {0x53, 0xEF}},
      {"HFS+", 1024, {'H', '+'}},
      {"ISO 9660", 32769, {'C', 'D', '0', '0', '1'}},
      {"UFS2", 65536 + 1372, {0x19, 0x01, 0x54, 0x19}},
  };
  std::mt19937 random(7);
  std::vector<uint8_t> noise(filesystem::kProbeBytes);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  noise[510] = 0;  // none of the signatures by chance
  noise[1080] = 0;
  EXPECT_FALSE(filesystem::MayHoldFileSystem(noise.data(), noise.size()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> head = noise;
    std::memcpy(head.data() + c.offset, c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(filesystem::MayHoldFileSystem(head.data(), head.size()));
    // A source that ends before the signature does not hold it.
    EXPECT_FALSE(filesystem::MayHoldFileSystem(head.data(), c.offset + c.bytes.size() - 1));
  }
}

}  // namespace
