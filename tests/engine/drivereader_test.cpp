/*
 * Checks DriveReader against temporary image files, simulated devices and, where the machine
 * allows it, a real loop device. A test writes a source with known bytes, registers it to get a
 * drive letter, selects that letter, sets a window in clusters or sectors, opens the reader, then
 * seeks and reads; the outcome is judged by the status code, the buffer and the counters. Geometry
 * is filled in when the letter is selected, so much can be checked without opening. Drive letters,
 * source faults and namespace roots outlive a single reader, so the fixture resets them after each
 * test.
 */
#include "engine/DriveReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/fault_source.h"
#include "platform/Drives.h"
#include "platform/drives_test_util.h"

using engine::DriveReader;

namespace {

// Tests get their own temporary folder and fake machine, so the first source registered is C:, the
// next D: and so on. Several tests rely on that and name the letter outright.
class DiskTest : public ::testing::Test {
 protected:
  // Installed before the test body because letters and device listings must come from the fake
  // machine, not from the disks of the machine running the tests.
  void SetUp() override { machine.Install(); }
  // Runs while dir and machine still exist, since fixture members are destroyed only afterwards.
  // Registered images, injected faults and the namespace roots are global, and one left behind
  // would reach the next test.
  void TearDown() override {
    platform::ClearImageDrives();
    testutil::ClearAllSourceFaults();
    platform::SetDriveNamespaceRoots(platform::DriveNamespaceRoots{});
  }
  // Registers an image of these bytes and returns its letter.
  char Image(const std::string& name, const std::vector<uint8_t>& content) {
    // The file must exist with its final content before it is registered. A failed registration is
    // reported with EXPECT because ASSERT returns without a value and cannot be used in a function
    // returning char.
    testutil::WriteFile(dir / name, content);
    std::string error;
    const char c = platform::RegisterImageDrive(dir / name, &error);
    EXPECT_NE(c, 0) << error;
    return c;
  }
  // Declared before machine, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the folder outlasts the fake machine.
  testutil::TempDir dir;
  drivetest::FakeMachine machine{dir};
};

// Code and text are checked together because callers may show either. The status describes the
// latest operation, so call this straight after the one being tested.
void ExpectStatus(const DriveReader& r, int32_t code, const char* text) {
  EXPECT_EQ(r.Status(), code);
  EXPECT_EQ(r.StatusText(), text);
}

// The source as a recovery run scans it: one cluster (or two sectors) per window.
std::vector<uint8_t> ScanAll(DriveReader& r) {
  // A window must be set and the drive open before the call. With no cluster or sector count the
  // buffer is empty, pos would not advance, and the loop would not end for a source that has
  // bytes.
  std::vector<uint8_t> out;
  const int64_t total = r.Geometry.TotalBytes;
  const bool clusters = r.ClusterCount() > 0;
  for (int64_t pos = 0; pos < total;) {
    int64_t start;
    if (clusters) {
      // The start is taken from where the reader says it is, not from pos: a refused seek leaves
      // the old position, and the copied bytes would then show up as wrong in the comparison.
      r.SeekCluster(pos / r.Geometry.ClusterSize);
      start = r.CurrentCluster() * r.Geometry.ClusterSize;
    } else {
      r.SeekSector(pos / r.Geometry.BytesPerSector);
      start = r.CurrentSector() * r.Geometry.BytesPerSector;
    }
    r.Read();
    // The last window may reach past the source, and its zero padding must not count as data. For
    // 1,000,000 bytes in cluster mode the fourth window starts at 786,432, so n is 213,568 of
    // 262,144.
    const int64_t n = std::min<int64_t>(r.Buffer().Size(), total - start);
    out.insert(out.end(), r.Buffer().Memory(), r.Buffer().Memory() + n);
    // Advances by the whole window even when fewer bytes were kept, which takes pos to or past
    // total and ends the loop.
    pos = start + r.Buffer().Size();
  }
  return out;
}

// A reader starts with status 0, distinct from the 9999 of a successful operation. Given an owner,
// the constructor enters the reader in the owner's component list.
TEST_F(DiskTest, CreatedReadyWithNoDrive) {
  DriveReader r;
  ExpectStatus(r, 0, "Ready.");
  EXPECT_EQ(r.LogicalDrive(), 0);
  EXPECT_EQ(r.DriveNumber(), 0);
  EXPECT_FALSE(r.Opened());
  EXPECT_FALSE(r.ExtendedDiskIO());
  EXPECT_EQ(r.Buffer().Size(), 0);
  EXPECT_EQ(r.Geometry.TotalBytes, 0);
  platform::Component owner;
  auto* owned = new DriveReader(&owner);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components()[0], owned);
}

TEST_F(DiskTest, LowerCaseLetterSelectsTheDrive) {
  Image("c.img", std::vector<uint8_t>(4096));
  Image("d.img", std::vector<uint8_t>(4096));
  // Two images come first so that the third gets E:, which makes the drive number 5, counted from
  // A: as 1.
  ASSERT_EQ(Image("e.img", drivetest::Pattern(8192)), 'E');
  DriveReader r;
  r.SetLogicalDrive('e');
  ExpectStatus(r, 9999, "Success!");
  EXPECT_EQ(r.LogicalDrive(), 'E');
  EXPECT_EQ(r.DriveNumber(), 5);
  EXPECT_EQ(r.DevicePath(), "\\\\.\\E:");
  EXPECT_EQ(r.Geometry.BytesPerSector, 512);
  EXPECT_EQ(r.Geometry.TotalBytes, 8192);
}

TEST_F(DiskTest, UnknownLetterLeavesNoDriveSelected) {
  Image("c.img", drivetest::Pattern(4096));
  DriveReader r;
  r.SetLogicalDrive('C');
  // A copy, to show that a failed selection clears the letter and the drive number but leaves the
  // geometry of C: in place. A nonzero TotalBytes is therefore no sign that a drive is selected.
  const engine::DriveGeometry before = r.Geometry;
  for (char bad : {'Q', char(0)}) {
    r.SetLogicalDrive(bad);
    ExpectStatus(r, 2, "Bad drive ID or drive not responding.");
    EXPECT_EQ(r.LogicalDrive(), 0);
    EXPECT_EQ(r.DriveNumber(), 0);
    EXPECT_EQ(r.Geometry.TotalBytes, before.TotalBytes);  // kept from the last drive
  }
  // Every operation that needs a drive now reports it.
  const std::vector<std::function<void()>> ops = {
      [&] { r.SetClusterCount(1); }, [&] { r.SetSectorCount(2); }, [&] { r.SeekCluster(0); },
      [&] { r.SeekSector(0); },      [&] { r.FillBuffer("ab"); },
  };
  for (const auto& op : ops) {
    // Selecting Q: again puts the status back to 2 before each operation, so the 1 that follows
    // must come from that operation and not from the one before it.
    r.SetLogicalDrive('Q');
    op();
    ExpectStatus(r, 1, "Drive not selected first.");
  }
  EXPECT_FALSE(r.Open());
}

// An image size with the geometry expected for it. Sectors per cluster stay at 512 even for an
// empty image; TotalClusters counts whole clusters only, while TotalBytes keeps the exact size,
// down to a partial sector.
struct GeometryCase {
  int64_t size;
  int32_t spc;
  int64_t clusters;
};

TEST_F(DiskTest, GeometryOfImages) {
  const GeometryCase cases[] = {
      {3 << 20, 512, 12},      // 256 KiB clusters
      {1000000, 512, 3},       // 1953 whole sectors: the last cluster is cut at the end
      {3 * 512 * 64, 512, 0},  // less than a cluster
      {0, 512, 0},             // empty, but a source all the same
      {100, 512, 0},           // less than a sector
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.size);
    const char letter = Image("g" + std::to_string(c.size), std::vector<uint8_t>(static_cast<size_t>(c.size)));
    DriveReader r;
    r.SetLogicalDrive(letter);
    EXPECT_EQ(r.Geometry.BytesPerSector, 512);
    EXPECT_EQ(r.Geometry.SectorsPerCluster, c.spc);
    EXPECT_EQ(r.Geometry.ClusterSize, c.spc * 512);
    EXPECT_EQ(r.Geometry.TotalClusters, c.clusters);
    EXPECT_EQ(r.Geometry.TotalBytes, c.size);
    EXPECT_EQ(r.Geometry.FreeBytes, 0);
    EXPECT_EQ(r.Geometry.FreeClusters, 0);
  }
}

TEST_F(DiskTest, GeometryOfADeviceWithLargeSectorsAndOfOneThatCannotBeOpened) {
  // The sector count is in 512-byte units whatever the logical sector size: 8192 * 512 is 4 MiB,
  // or 1024 sectors of 4096 bytes. With 64 of them to a cluster of 256 KiB, that makes 16
  // clusters.
  machine.AddDisk({.name = "sdb",
                   .parent = "pci0000:00/usb1/1-1/host2/target2:0:0/2:0:0:0",
                   .sectors = 8192,
                   .removable = true,
                   .lbs = 4096});
  machine.AddNode("sdb", std::vector<uint8_t>(8192 * 512));
  // No node is added for this disk, so it is listed and gets a letter but there is nothing to
  // open. The next one has no sectors, as a card reader without a card.
  machine.AddDisk(
      {.name = "sdc", .parent = "pci0000:00/usb1/1-2/host3/target3:0:0/3:0:0:0", .sectors = 8192, .removable = true});
  machine.AddDisk(
      {.name = "sdd", .parent = "pci0000:00/usb1/1-3/host4/target4:0:0/4:0:0:0", .sectors = 0, .removable = true});
  DriveReader r;
  r.SetLogicalDrive('C');
  EXPECT_EQ(r.Geometry.BytesPerSector, 4096);
  EXPECT_EQ(r.Geometry.SectorsPerCluster, 64);
  EXPECT_EQ(r.Geometry.TotalClusters, 16);
  // No node to open (no permission) and no medium: all zeros, the drive still selected.
  for (char letter : {'D', 'E'}) {
    r.SetLogicalDrive(letter);
    // Success here means only that the letter is known. Whether the drive can be read shows in the
    // zero geometry and in Open failing.
    ExpectStatus(r, 9999, "Success!");
    EXPECT_EQ(r.LogicalDrive(), letter);
    EXPECT_EQ(r.Geometry.BytesPerSector, 0);
    EXPECT_EQ(r.Geometry.SectorsPerCluster, 0);
    EXPECT_EQ(r.Geometry.ClusterSize, 0);
    EXPECT_EQ(r.Geometry.TotalClusters, 0);
    EXPECT_EQ(r.Geometry.TotalBytes, 0);
    EXPECT_FALSE(r.Open());
  }
}

// The reader is not opened in this test: window sizes and seek limits depend on the geometry
// alone, and Read reports a missing count ahead of the missing handle.
TEST_F(DiskTest, SeekBoundsAndCounts) {
  DriveReader r;
  r.SetLogicalDrive(Image("c.img", drivetest::Pattern(3 << 20)));
  ASSERT_EQ(r.Geometry.TotalClusters, 12);
  r.Read();
  ExpectStatus(r, 30, "No cluster or sector count provided.");

  r.SetClusterCount(1);
  EXPECT_EQ(r.Buffer().Size(), 256 * 1024);
  r.SeekCluster(5);
  // The limit is inclusive: with 12 clusters numbered 0 to 11, a seek to 12 is accepted. ScanAll
  // needs this, since a partial last cluster has exactly the number TotalClusters.
  r.SeekCluster(12);
  ExpectStatus(r, 9999, "Success!");
  EXPECT_EQ(r.CurrentCluster(), 12);
  // A refused seek leaves the position at 12, so a read after it would use the old place.
  r.SeekCluster(13);
  ExpectStatus(r, 10, "Cluster number too high.");
  EXPECT_EQ(r.CurrentCluster(), 12);

  // Cluster and sector mode exclude each other: setting one count clears the other count and its
  // position, and resizes the buffer, here from 256 KiB to 1024 bytes. A caller has to seek again
  // after switching.
  r.SetSectorCount(2);
  EXPECT_EQ(r.ClusterCount(), 0);
  EXPECT_EQ(r.CurrentCluster(), 0);
  EXPECT_EQ(r.Buffer().Size(), 1024);
  // The same inclusive limit in sectors: 12 * 512 = 6144 is the sector just past the 3 MiB image,
  // and 6145 is refused.
  r.SeekSector(12 * 512);
  ExpectStatus(r, 9999, "Success!");
  r.SeekSector(12 * 512 + 1);
  ExpectStatus(r, 11, "Sector number too high.");
  EXPECT_EQ(r.CurrentSector(), 12 * 512);
  r.SetClusterCount(1);
  EXPECT_EQ(r.SectorCount(), 0);
  EXPECT_EQ(r.CurrentSector(), 0);
}

TEST_F(DiskTest, FillBufferChecksTheSize) {
  DriveReader r;
  r.SetLogicalDrive(Image("c.img", drivetest::Pattern(4096)));
  r.FillBuffer("abc");
  ExpectStatus(r, 21, "Buffer size not set first.");
  r.SetSectorCount(1);
  r.FillBuffer(std::string(512, 'x'));
  ExpectStatus(r, 9999, "Success!");
  // One byte short is refused as a whole, so the buffer still holds the 512 x's of the call
  // before.
  r.FillBuffer(std::string(511, 'y'));
  ExpectStatus(r, 20, "Buffer size mismatch.");
  EXPECT_EQ(r.Buffer().Bytes(), std::vector<uint8_t>(512, 'x'));
  EXPECT_EQ(r.BufferText(), std::string(512, 'x'));
  EXPECT_EQ(r.Buffer().Position(), 0);
}

TEST_F(DiskTest, DefaultGeometrySectorSixIsBytes3072To4095) {
  const std::vector<uint8_t> bytes = drivetest::Pattern(64 * 1024);
  DriveReader r;
  r.SetLogicalDrive(Image("c.img", bytes));
  // What a run writes when a drive reports no geometry.
  r.Geometry = engine::DriveGeometry{1024, 512, 2, 8 * 1024, 0, 1024 * 8 * 1024, 0};
  r.SetSectorCount(2);
  EXPECT_TRUE(r.Open());
  r.SeekSector(6);
  r.Read();
  ExpectStatus(r, 9999, "Success!");
  EXPECT_EQ(r.Buffer().Bytes(), std::vector<uint8_t>(bytes.begin() + 3072, bytes.begin() + 4096));
}

TEST_F(DiskTest, FailedReadLeavesTheBufferZero) {
  DriveReader r;
  r.SetLogicalDrive(Image("c.img", drivetest::Pattern(1 << 20)));
  r.SetClusterCount(1);
  ASSERT_TRUE(r.Open());
  // A good read first, so the buffer holds real data. The zeros expected after the failures then
  // prove that old content is cleared and cannot be taken for the bytes of another cluster.
  r.SeekCluster(1);
  r.Read();
  ExpectStatus(r, 9999, "Success!");
  r.Close();
  EXPECT_FALSE(r.Opened());
  r.SeekCluster(2);
  r.Read();
  ExpectStatus(r, 5000, "Read failed.");
  EXPECT_EQ(r.Buffer().Bytes(), std::vector<uint8_t>(256 * 1024, 0));
  // Past the end: nothing delivered, all zero.
  ASSERT_TRUE(r.Open());
  // A 1 MiB image has clusters 0 to 3. The seek to 4 passes the inclusive limit, so it is the read
  // that has to fail.
  r.SeekCluster(4);
  r.Read();
  ExpectStatus(r, 5000, "Read failed.");
  EXPECT_EQ(r.Buffer().Bytes(), std::vector<uint8_t>(256 * 1024, 0));
}

// The sizes cover whole clusters, a partial last cluster, less than a sector and nothing at all.
// In sector mode the last window of 1,000,000 bytes starts at 999,424 and holds 576 of them.
TEST_F(DiskTest, WholeScanDeliversTheSourceInBothModes) {
  for (int64_t size : {int64_t{3 << 20}, int64_t{1000000}, int64_t{100}, int64_t{0}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes = drivetest::Pattern(static_cast<size_t>(size));
    const char letter = Image("s" + std::to_string(size), bytes);
    for (bool clusterMode : {true, false}) {
      DriveReader r;
      r.SetLogicalDrive(letter);
      if (clusterMode) r.SetClusterCount(1);
      else r.SetSectorCount(2);
      ASSERT_TRUE(r.Open());
      EXPECT_EQ(ScanAll(r), bytes);
      // A short read at the end of the source sets the failed status but must not be counted as
      // unreadable sectors.
      EXPECT_EQ(r.UnreadableSectors(), 0);
    }
  }
}

TEST_F(DiskTest, LastPartialClusterDeliversWhatExists) {
  // Four whole clusters, then 3 * 512 + 100 = 1636 bytes. The window of two clusters starting at
  // cluster 4 gets those 1636 bytes, the 100 beyond the last whole sector included, and zeros for
  // the rest of its 512 KiB.
  const std::vector<uint8_t> bytes = drivetest::Pattern((1 << 20) + 3 * 512 + 100);
  DriveReader r;
  r.SetLogicalDrive(Image("c.img", bytes));
  ASSERT_EQ(r.Geometry.SectorsPerCluster, 512);
  r.SetClusterCount(2);
  ASSERT_TRUE(r.Open());
  r.SeekCluster(4);
  r.Read();
  ExpectStatus(r, 5000, "Read failed.");  // short: not all that was asked for exists
  std::vector<uint8_t> want(bytes.begin() + (1 << 20), bytes.end());
  want.resize(1 << 19, 0);
  EXPECT_EQ(r.Buffer().Bytes(), want);
  EXPECT_EQ(r.LastReadError(), 0);  // the end of the source is no error
}

// However many sectors a source has, whole or not, a scan reads it in steps of a cluster,
// the last one cut at the end: one read per 256 KiB, never one per sector.
TEST_F(DiskTest, SourcesOfAnySizeAreReadInLargeSteps) {
  for (const int64_t size : {int64_t{4} << 20, (int64_t{4} << 20) + 512, (int64_t{4} << 20) + 3 * 512 + 100,
                             int64_t{1000000}, int64_t{777}}) {
    SCOPED_TRACE(size);
    const std::string name = "s" + std::to_string(size) + ".img";
    const std::vector<uint8_t> bytes = drivetest::Pattern(static_cast<size_t>(size));
    const char letter = Image(name, bytes);
    // Injects no fault: the entry is there so that reads of this image are counted.
    testutil::SetSourceFaults(dir / name, testutil::SourceFaults{});
    DriveReader r;
    r.SetLogicalDrive(letter);
    r.SetClusterCount(1);
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(ScanAll(r), bytes);
    // Rounded up, so a partial cluster costs one read: 16 for 4 MiB, 17 for the two sizes just
    // above it, 4 for 1,000,000 bytes and 1 for 777.
    EXPECT_EQ(testutil::SourceFaultReads(dir / name),
              (size + engine::kTargetClusterBytes - 1) / engine::kTargetClusterBytes);
    EXPECT_EQ(r.LastReadError(), 0);
  }
}

TEST_F(DiskTest, ReadSectorsAtAnySectorAndCount) {
  const std::vector<uint8_t> bytes = drivetest::Pattern(1 << 20);
  DriveReader r;
  r.SetLogicalDrive(Image("c.img", bytes));
  ASSERT_TRUE(r.Open());
  // Among these, 511+2 and 1000+512 cross a cluster boundary, and 2047 is the last sector of the 1
  // MiB image. ReadSectors needs no window and no alignment, only an open drive and a buffer of
  // count sectors.
  const std::pair<uint64_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {511, 2}, {513, 7}, {2047, 1}, {1000, 512}};
  for (const auto& [sector, count] : cases) {
    std::vector<uint8_t> buf(count * 512);
    EXPECT_TRUE(r.ReadSectors(sector, count, buf.data()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + static_cast<int64_t>(sector * 512)))
        << sector << "+" << count;
  }
  std::vector<uint8_t> one(256 * 1024);
  EXPECT_TRUE(r.ReadClusters(3, 1, one.data()));
  EXPECT_TRUE(std::equal(one.begin(), one.end(), bytes.begin() + 3 * 256 * 1024));
  r.Close();
  EXPECT_FALSE(r.ReadClusters(0, 1, one.data()));
  EXPECT_FALSE(r.ReadSectors(0, 1, one.data()));
}

TEST_F(DiskTest, GeometryOverwrittenAfterSizingNeverReadsPastTheBuffer) {
  DriveReader r;
  r.SetLogicalDrive(Image("c.img", drivetest::Pattern(1 << 20)));
  r.SetSectorCount(2);
  ASSERT_TRUE(r.Open());
  // The buffer was sized as 2 * 512 bytes; with this value the same two sectors would take 8192.
  // Read has to refuse rather than write past the 1024 bytes it has.
  r.Geometry.BytesPerSector = 4096;
  r.Read();
  ExpectStatus(r, 5000, "Read failed.");
  EXPECT_EQ(r.Buffer().Size(), 1024);
}

TEST_F(DiskTest, BadSectorsStayZeroAndAreCounted) {
  const std::vector<uint8_t> bytes = drivetest::Pattern(1 << 20);
  const char letter = Image("c.img", bytes);
  testutil::SourceFaults f;
  // All three lie in cluster 1, sectors 512 to 1023, the last one at its very end. One failed
  // sector must not cost its readable neighbours in the same window, so only these three are zero
  // in the expected bytes.
  f.badSectors = {600, 601, 1023};
  testutil::SetSourceFaults(dir / "c.img", f);
  DriveReader r;
  r.SetLogicalDrive(letter);
  r.SetClusterCount(1);
  ASSERT_TRUE(r.Open());
  std::vector<uint8_t> want = bytes;
  for (int64_t s : f.badSectors) std::fill(want.begin() + s * 512, want.begin() + (s + 1) * 512, 0);
  EXPECT_EQ(ScanAll(r), want);
  EXPECT_EQ(r.UnreadableSectors(), 3);
  r.SeekCluster(1);
  r.Read();
  ExpectStatus(r, 5000, "Read failed.");  // the truth: three sectors could not be read
  EXPECT_EQ(r.UnreadableSectors(), 3);    // a sector read again is counted once
  r.SeekSector(1023);
  r.SetSectorCount(1);
  r.Read();
  r.SeekSector(599);
  r.SetSectorCount(4);
  r.Read();  // 599 and 602 are readable; 600 and 601 join what is known
  EXPECT_EQ(r.UnreadableSectors(), 3);
  // Selecting the drive again starts the count afresh.
  r.SetLogicalDrive(letter);
  EXPECT_EQ(r.UnreadableSectors(), 0);
}

TEST_F(DiskTest, VanishedSourceReadsAsZerosAndSaysWhy) {
  const char letter = Image("c.img", drivetest::Pattern(1 << 20));
  testutil::SourceFaults f;
  // The first read is delivered and later ones fail as if the device had been pulled out.
  f.vanishAfterReads = 1;
  testutil::SetSourceFaults(dir / "c.img", f);
  DriveReader r;
  r.SetLogicalDrive(letter);
  r.SetClusterCount(1);
  ASSERT_TRUE(r.Open());
  r.SeekCluster(0);
  r.Read();
  ExpectStatus(r, 9999, "Success!");
  r.SeekCluster(1);
  r.Read();
  ExpectStatus(r, 5000, "Read failed.");
  EXPECT_EQ(r.Buffer().Bytes(), std::vector<uint8_t>(256 * 1024, 0));
  EXPECT_EQ(r.LastReadError(), ENODEV);
  // A source that is gone is told by LastReadError, not by the count: its sectors are not known to
  // be bad, and counting them would report a damaged card.
  EXPECT_EQ(r.UnreadableSectors(), 0);
  EXPECT_FALSE(r.Open());
}

// Cluster and sector numbers are not cut to 32 bits: beyond 2 TiB the sector asked for is read.
TEST_F(DiskTest, SourcesBeyondTwoTebibytesReadTheRightSectors) {
  const std::string img = dir / "big.img";
  // Cut to 32 bits this number would be 1, so sector 1 gets a different text: a truncated position
  // reads "sector one" and fails the comparison instead of finding zeros.
  const int64_t far = (int64_t{1} << 32) + 1;  // sector 2^32 + 1
  {
    const int fd = ::open(img.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The file ends 1023 sectors after far starts, at sector 2^32 + 1024, so the cluster holding
    // far is complete. Only the two written places take up room where the file system supports
    // sparse files.
    const bool sparse = ftruncate(fd, (far + 1023) * 512) == 0;
    const char near[] = "sector one", farText[] = "far sector";
    const bool ok = sparse && pwrite(fd, near, sizeof near, 512) == sizeof near &&
                    pwrite(fd, farText, sizeof farText, far * 512) == sizeof farText;
    ::close(fd);
    if (!ok) GTEST_SKIP() << "the temporary folder takes no sparse file of 2 TiB";
  }
  DriveReader r;
  r.SetLogicalDrive(platform::RegisterImageDrive(img));
  ASSERT_TRUE(r.Open());
  r.SetSectorCount(1);
  r.SeekSector(far);
  r.Read();
  EXPECT_STREQ(reinterpret_cast<const char*>(r.Buffer().Memory()), "far sector");
  r.SetClusterCount(1);
  ASSERT_EQ(r.Geometry.SectorsPerCluster, 512);
  // far / 512 is 8,388,608 with remainder 1, so the text stands one sector, 512 bytes, into the
  // cluster. The cluster number fits in 32 bits; the sector number made from it does not.
  r.SeekCluster(far / 512);
  r.Read();
  EXPECT_STREQ(reinterpret_cast<const char*>(r.Buffer().Memory() + 512), "far sector");
  std::filesystem::remove(img);
}

TEST_F(DiskTest, MediaIdentifierOfAFatImage) {
  const std::string img = drivetest::MakeFatImage(dir / "fat.img", 8192, "CAMERA", "C0FFEE42");
  if (img.empty()) GTEST_SKIP() << "mkfs.vfat is not installed";
  DriveReader r;
  r.SetLogicalDrive(platform::RegisterImageDrive(img));
  EXPECT_EQ(r.MediaId.SerialNumber, 0xC0FFEE42u);
  EXPECT_EQ(r.MediaId.VolumeLabel, "CAMERA");
  EXPECT_EQ(r.MediaId.FileSystemName, "FAT");
  // Asking again must agree with what was stored when the drive was selected.
  const engine::MediaIdentifier again = r.GetMediaIdentifier();
  EXPECT_EQ(again.SerialNumber, r.MediaId.SerialNumber);
  // The size is the image's whole size whatever its file system says.
  EXPECT_EQ(r.Geometry.TotalBytes, 8192 * 1024);
}

TEST_F(DiskTest, WholePassLeavesTheImageUntouched) {
  const std::vector<uint8_t> bytes = drivetest::Pattern(2 << 20);
  const std::string img = dir / "card.img";
  const char letter = Image("card.img", bytes);
  // Together with the old modification time set below, this exposes a write: a refused one would
  // fail the pass, and one that got through would change the time. The order matters, since Image
  // writes the file and would reset the time.
  ASSERT_EQ(chmod(img.c_str(), 0444), 0);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, img.c_str(), old, 0), 0);

  DriveReader r;
  r.SetLogicalDrive(letter);
  r.SetClusterCount(1);
  ASSERT_TRUE(r.Open());
  // The open mode is checked as well because a process running as root can open a file for writing
  // despite its 0444 mode.
  const int fl = fcntl(r.Handle()->Descriptor(), F_GETFL);
  EXPECT_EQ(fl & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(ScanAll(r), bytes);
  r.Close();

  struct stat st {};
  ASSERT_EQ(stat(img.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(testutil::ReadFile(img), bytes);
}

TEST_F(DiskTest, LoopDeviceReadsLikeACard) {
  const std::string img = drivetest::MakeFatImage(dir / "card.img", 4096, "LOOPCARD", "1234ABCD");
  if (img.empty()) GTEST_SKIP() << "mkfs.vfat is not installed";
  const std::vector<uint8_t> bytes = testutil::ReadFile(img);
  drivetest::ReadOnlyLoop loop(img);
  if (loop.Path().empty()) GTEST_SKIP() << "no read-only loop device: " << loop.Why();
  // Leaves the fake machine of the fixture for the default roots, so that ListDrives can find the
  // real loop device.
  platform::SetDriveNamespaceRoots(platform::DriveNamespaceRoots{});
  char letter = 0;
  bool listed = false;
  for (const platform::DriveInfo& d : platform::ListDrives())
    if (d.devicePath == loop.Path()) {
      listed = true;
      letter = d.letter;
    }
  ASSERT_TRUE(listed) << loop.Path() << " is not listed";
  // Other loop devices on a busy machine may leave it beyond Z:; named by its path it runs.
  if (letter == 0) letter = platform::RegisterImageDrive(loop.Path());
  ASSERT_NE(letter, 0);
  DriveReader r;
  r.SetLogicalDrive(letter);
  ExpectStatus(r, 9999, "Success!");
  EXPECT_EQ(r.Geometry.BytesPerSector, 512);
  EXPECT_EQ(r.Geometry.SectorsPerCluster, 512);
  EXPECT_EQ(r.Geometry.TotalBytes, 4096 * 1024);
  // 4096 KiB in clusters of 256 KiB, the same geometry an image file of this size gets.
  EXPECT_EQ(r.Geometry.TotalClusters, 16);
  EXPECT_EQ(r.MediaId.VolumeLabel, "LOOPCARD");
  EXPECT_EQ(r.MediaId.SerialNumber, 0x1234ABCDu);
  r.SetClusterCount(1);
  ASSERT_TRUE(r.Open());
  // Makes sure the scan below really goes through the block device and not through the image file
  // behind it.
  EXPECT_TRUE(r.Handle()->IsBlockDevice());
  EXPECT_EQ(ScanAll(r), bytes);
}

}  // namespace
