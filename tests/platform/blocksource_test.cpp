/*
 * Checks which bytes a BlockSource delivers and how its result describes them, for plain files,
 * refused paths, bad sectors, a source that vanishes and a loop device. The fixture writes a
 * patterned file that serves as the expected content. Tests with faults register them for a path
 * before opening it through platform::OpenSource. Buffers are filled with 0xEE beforehand, so a
 * byte the read left alone can be told from one it zeroed.
 */
#include "platform/BlockSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/fault_source.h"
#include "platform/drives_test_util.h"

using platform::BlockSource;

namespace {

class BlockSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // That makes 8292 bytes, with sector 16 holding the last 100, so reads at the end meet a
    // sector that is not full.
    bytes = drivetest::Pattern(16 * 512 + 100);  // 16 whole sectors and a partial one
    path = dir / "card.img";
    testutil::WriteFile(path, bytes);
  }
  // Faults are registered outside the fixture object and would otherwise last into the next test.
  void TearDown() override { testutil::ClearAllSourceFaults(); }
  testutil::TempDir dir;
  std::string path;
  std::vector<uint8_t> bytes;
};

// The flags of the descriptor as the kernel holds them.
std::string FdInfoFlags(int fd) {
  // The file consists of key and value pairs such as "flags: 0100000", which >> splits at white
  // space. The value is octal, so the caller parses it with base 8; an empty result makes
  // std::stol throw and the test fail.
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key, value;
  while (in >> key >> value)
    if (key == "flags:") return value;
  return {};
}

TEST_F(BlockSourceTest, OpensReadOnlyAndCloseOnExec) {
  EXPECT_EQ(platform::BlockSourceOpenFlags(), O_RDONLY | O_CLOEXEC);
  auto src = BlockSource::Open(path);
  ASSERT_TRUE(src);
  const int fl = fcntl(src->Descriptor(), F_GETFL);
  EXPECT_EQ(fl & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(fl & (O_APPEND | O_TRUNC | O_CREAT), 0);
  // Close-on-exec belongs to the descriptor, not to the open file, so it is asked for with F_GETFD
  // rather than F_GETFL.
  EXPECT_TRUE(fcntl(src->Descriptor(), F_GETFD) & FD_CLOEXEC);
  const long kernelFlags = std::stol(FdInfoFlags(src->Descriptor()), nullptr, 8);
  EXPECT_EQ(kernelFlags & O_ACCMODE, O_RDONLY);
  // A write through the descriptor is refused by the kernel.
  EXPECT_EQ(::write(src->Descriptor(), "x", 1), -1);
  // EBADF is what write gives for a descriptor not open for writing; another error would mean that
  // the write failed for some other reason.
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(src->IsBlockDevice());
  // The size is the exact 8292 bytes, not rounded to whole sectors.
  EXPECT_EQ(src->Size(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(src->SectorSize(), 512);
}

// Only block devices and regular files are sources; anything else is refused at once, a
// FIFO without a writer too (a blocking open would wait for one for ever).
TEST_F(BlockSourceTest, OpenFailsWithAReason) {
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, const char*> cases[] = {
      {dir / "missing", "No such file"},
      {dir.Path(), "Is a directory"},
      {"/dev/null", "character device"},
      {fifo, "FIFO"},
  };
  alarm(30);  // a source that blocks its open fails the test instead of hanging it
  for (const auto& [p, why] : cases) {
    std::string error;
    // Without the reset, an errno left by the case before would satisfy the check below.
    errno = 0;
    EXPECT_FALSE(BlockSource::Open(p, &error)) << p;
    EXPECT_NE(errno, 0) << p;
    // rfind with position 0 matches only at the start, so the message has to begin with the path.
    EXPECT_EQ(error.rfind(p + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(why), std::string::npos) << error;
    EXPECT_EQ(platform::OpenSourceDescriptor(p), -1) << p;
  }
  // A pending alarm would kill the process during a later test.
  alarm(0);
}

TEST_F(BlockSourceTest, ReadsAtAnyOffset) {
  auto src = BlockSource::Open(path);
  ASSERT_TRUE(src);
  const int64_t size = static_cast<int64_t>(bytes.size());
  struct Case {
    int64_t offset, count, expectRead;
  };
  // size - 100 is 8192, the start of the partial sector: 100 bytes from there are complete, 512
  // are cut to 100 with endOfSource set. A count of 0 is complete and does not report the end.
  const Case cases[] = {
      {0, 512, 512},       {512 * 3, 1024, 1024}, {1, 511, 511},          {511, 2, 2},
      {1000, 3000, 3000},  {0, size, size},       {size - 100, 100, 100}, {size - 100, 512, 100},
      {size - 1, 4096, 1}, {size, 512, 0},        {size + 4096, 512, 0},  {7, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.count);
    // The extra byte shows a write past count even when the read is complete.
    std::vector<uint8_t> buf(static_cast<size_t>(c.count) + 1, 0xEE);
    const platform::BlockReadResult r = src->ReadAt(c.offset, buf.data(), c.count);
    EXPECT_EQ(r.bytesRead, c.expectRead);
    EXPECT_EQ(r.complete, c.expectRead == c.count);
    EXPECT_EQ(r.endOfSource, c.expectRead < c.count);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.unreadableSectors, 0);
    for (int64_t i = 0; i < c.expectRead; ++i)
      ASSERT_EQ(buf[static_cast<size_t>(i)], bytes[static_cast<size_t>(c.offset + i)]) << i;
    // Nothing is written past what was read.
    for (size_t i = static_cast<size_t>(c.expectRead); i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
  }
  EXPECT_EQ(src->ReadAt(-1, nullptr, 1).error, EINVAL);
}

TEST_F(BlockSourceTest, BadSectorsStayZeroAndEverythingAroundThemIsRead) {
  testutil::SourceFaults f;
  f.badSectors = {3, 5, 6, 16};  // 16 is the partial last sector
  testutil::SetSourceFaults(path, f);
  auto src = platform::OpenSource(path);
  ASSERT_TRUE(src);
  struct Case {
    int64_t offset, count, unreadable;
  };
  // The second case covers bytes 1000 to 3999, from inside sector 1 to inside sector 7. The third
  // covers 2570 to 2669, within sector 5, which is still reported as one unreadable sector.
  const Case cases[] = {
      {0, 16 * 512, 3},        // whole sectors
      {1000, 3000, 3},         // unaligned at both ends, bad sectors 3, 5 and 6 inside
      {5 * 512 + 10, 100, 1},  // inside one bad sector
      {0, 3 * 512, 0},         // up to a bad sector: no retry needed
      {15 * 512, 2 * 512, 1},  // ends in the bad partial sector, past the end
  };
  int64_t total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.count);
    std::vector<uint8_t> buf(static_cast<size_t>(c.count), 0xEE);
    const platform::BlockReadResult r = src->ReadAt(c.offset, buf.data(), c.count);
    EXPECT_EQ(r.unreadableSectors, c.unreadable);
    EXPECT_EQ(r.error, 0);
    // A read with an unreadable sector must not call itself complete, even though the buffer has
    // been filled with zeros there.
    EXPECT_FALSE(r.complete && c.unreadable > 0);
    total += c.unreadable;
    for (int64_t i = 0; i < c.count; ++i) {
      const int64_t at = c.offset + i;
      const bool bad = f.badSectors.count(at / 512) > 0;
      // A bad sector is zeroed over its full 512 bytes, so in the last case bytes 8292 to 8703,
      // past the end of the file, are expected to be 0 as well.
      const uint8_t want = bad ? 0 : (at < static_cast<int64_t>(bytes.size()) ? bytes[static_cast<size_t>(at)] : 0xEE);
      ASSERT_EQ(buf[static_cast<size_t>(i)], want) << "byte " << at;
    }
  }
  // The source adds up the counts of its reads, 3 + 3 + 1 + 0 + 1 = 8, and a sector met again
  // counts again.
  EXPECT_EQ(src->UnreadableSectors(), total);
}

TEST_F(BlockSourceTest, VanishedSourceStopsReadsAndOpens) {
  testutil::SourceFaults f;
  f.vanishAfterReads = 2;
  testutil::SetSourceFaults(path, f);
  auto src = platform::OpenSource(path);
  ASSERT_TRUE(src);
  std::vector<uint8_t> buf(512);
  EXPECT_TRUE(src->ReadAt(0, buf.data(), 512).complete);
  EXPECT_TRUE(src->ReadAt(512, buf.data(), 512).complete);
  // The reads before left file data in the buffer; refilling it lets the comparison below prove
  // that the failed read wrote nothing.
  std::fill(buf.begin(), buf.end(), 0xEE);
  const platform::BlockReadResult r = src->ReadAt(1024, buf.data(), 512);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.bytesRead, 0);
  EXPECT_EQ(r.error, ENODEV);
  EXPECT_EQ(r.unreadableSectors, 0);  // gone is not unreadable
  EXPECT_EQ(src->LastError(), ENODEV);
  EXPECT_EQ(buf, std::vector<uint8_t>(512, 0xEE));
  // The read refused because the source is gone does not add to the count.
  EXPECT_EQ(testutil::SourceFaultReads(path), 2);
  std::string error;
  EXPECT_FALSE(platform::OpenSource(path, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(BlockSourceTest, SourceVanishingDuringARetryKeepsWhatWasRead) {
  testutil::SourceFaults f;
  f.badSectors = {2};
  f.vanishAfterReads = 4;  // the failed read, then sectors 0, 1 and the bad sector 2
  testutil::SetSourceFaults(path, f);
  auto src = platform::OpenSource(path);
  ASSERT_TRUE(src);
  std::vector<uint8_t> buf(8 * 512, 0xEE);
  const platform::BlockReadResult r = src->ReadAt(0, buf.data(), 8 * 512);
  EXPECT_EQ(r.error, ENODEV);
  // Sectors 0 and 1 count as read. The bad sector 2 is zeroed and reported in unreadableSectors
  // but not in bytesRead, and sectors 3 to 7, 2560 bytes, keep their 0xEE.
  EXPECT_EQ(r.bytesRead, 2 * 512);
  EXPECT_EQ(r.unreadableSectors, 1);
  EXPECT_FALSE(r.complete);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1024, bytes.begin()));
  EXPECT_EQ(std::count(buf.begin() + 1024, buf.begin() + 1536, 0), 512);
  EXPECT_EQ(std::count(buf.begin() + 1536, buf.end(), 0xEE), 5 * 512);
}

// On a real block device the retry goes around the page cache, one sector at a time.
TEST_F(BlockSourceTest, LoopDeviceRetriesBadSectorsOnTheDevice) {
  const std::vector<uint8_t> image = drivetest::Pattern(1 << 20);
  const std::string img = dir / "loop.img";
  testutil::WriteFile(img, image);
  // Declared before src, so src is destroyed, and its descriptor closed, before the loop object
  // goes.
  drivetest::ReadOnlyLoop loop(img);
  if (loop.Path().empty()) GTEST_SKIP() << "no read-only loop device: " << loop.Why();
  testutil::SourceFaults f;
  f.badSectors = {9, 100};
  // The faults are set for the device's path, which is the one opened, not for the image file
  // behind it.
  testutil::SetSourceFaults(loop.Path(), f);
  auto src = platform::OpenSource(loop.Path());
  ASSERT_TRUE(src);
  EXPECT_TRUE(src->IsBlockDevice());
  EXPECT_EQ(src->Size(), 1 << 20);
  EXPECT_EQ(fcntl(src->Descriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
  // 256 sectors are enough to take in both bad ones, with good data before, between and after
  // them.
  std::vector<uint8_t> buf(256 * 512);
  const platform::BlockReadResult r = src->ReadAt(0, buf.data(), static_cast<int64_t>(buf.size()));
  EXPECT_EQ(r.unreadableSectors, 2);
  for (size_t i = 0; i < buf.size(); ++i) {
    const bool bad = i / 512 == 9 || i / 512 == 100;
    ASSERT_EQ(buf[i], bad ? 0 : image[i]) << i;
  }
}

}  // namespace
