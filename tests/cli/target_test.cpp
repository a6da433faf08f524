// snapwell-recover and the output folder: a folder on the card being recovered is refused
// before anything is made there, and a folder with less room than the card is warned about.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mounted_card.h"
#include "common/test_util.h"

namespace {

namespace fs = std::filesystem;

// Runs the recovery program as a child process against cards and folders on real mounts, and
// checks its exit code and the exact text of both output streams. Each run goes through Recover,
// which captures the streams in two files in the test's temporary folder and returns them as an
// Outcome once the child has ended. One test compares directory listings from before and after the
// refused runs; the other compares the program's figures with a file system of known size. Where
// the mounts cannot be set up, the tests skip at their readiness or root checks.
const std::string kBinary = SNW_RECOVER_BINARY;

struct Outcome {
  int code = -1;
  std::string out, err;
};

std::string Text(const std::string& path) {
  const std::vector<uint8_t> b = testutil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

Outcome Recover(const testutil::TempDir& dir, const std::vector<std::string>& args) {
  const std::string out = dir / "stdout", err = dir / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(::open("/dev/null", O_RDONLY), 0);
    // O_TRUNC matters because a test calls Recover several times with the same dir: without it, a
    // shorter output would keep the tail of the previous run's text.
    dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the forked copy without running the test process's
    // exit handlers or flushing its inherited stdio buffers.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The files are read only after waitpid, when the child has finished writing. A child killed by
  // a signal gives -1, which matches no expected code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Text(out), Text(err)};
}

// Lists the top level only, leaving out run records. Sorting is needed because directory_iterator
// gives no fixed order and the lists are compared element by element.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (!testutil::IsRunRecord(e.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CliTarget, AFolderOnTheCardIsRefusedAndNothingIsMade) {
  testutil::TempDir dir;
  fs::create_directories(dir / "whole");
  fs::create_directories(dir / "parted");
  cardtest::MountedCard whole(dir / "whole", cardtest::MountedCard::WholeDisk);
  if (!whole.Ready()) GTEST_SKIP() << whole.Why();
  cardtest::MountedCard parted(dir / "parted", cardtest::MountedCard::Partitioned);
  if (!parted.Ready()) GTEST_SKIP() << parted.Why();
  const std::vector<std::string> wholeBefore = Names(whole.MountPoint()), partedBefore = Names(parted.MountPoint());

  struct Case {
    std::string source, outdir;
  };
  const Case cases[] = {
      {whole.Image(), whole.MountPoint() + "/recovered"},      // the image, its mount
      {whole.Loop(), whole.MountPoint() + "/recovered/deep"},  // the loop device itself
      {parted.Device(), parted.MountPoint() + "/out"},         // the partition
      {parted.Loop(), parted.MountPoint() + "/out"},           // the disk of the partition
      {parted.Image(), parted.MountPoint()},                   // the image behind it, the mount point itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.outdir);
    const Outcome r = Recover(dir, {c.source, c.outdir});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_EQ(r.err, "snapwell-recover: error: The folder " + c.outdir +
                         " is on the card you are recovering. Saving there would overwrite the photos you want "
                         "back. Choose a folder on another drive.\n");
    EXPECT_EQ(r.out, "");
  }
  // A top-level listing is enough: making /recovered/deep would leave "recovered" here. This check
  // has to precede the accepted run below, which adds "from-parted" to the same card.
  EXPECT_EQ(Names(whole.MountPoint()), wholeBefore);
  EXPECT_EQ(Names(parted.MountPoint()), partedBefore);

  // A folder on another device takes the run.
  const Outcome ok = Recover(dir, {parted.Device(), whole.MountPoint() + "/from-parted"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "Program successfully restored 0 images!\n");
  EXPECT_TRUE(fs::is_directory(whole.MountPoint() + "/from-parted"));
}

// Less room than the card: the warning, then the run as usual (the photos themselves fit).
TEST(CliTarget, LessRoomThanTheCardIsWarnedAboutAndTheRunGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  testutil::TempDir dir;
  std::vector<uint8_t> card(1 << 20, 0);
  const std::vector<uint8_t> jpeg = testutil::Hex(
      "FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00 FF DA 00 08 01 01 00 00 3F 00 11 22 FF D9");
  std::copy(jpeg.begin(), jpeg.end(), card.begin() + 5000);
  testutil::WriteFile(dir / "card.img", card);
  const std::string small = dir / "small";
  fs::create_directories(small);
  // The cap is a quarter of the 1 MiB card, yet ample for the 34-byte JPEG. The card image and
  // captured output stay outside this mount and use none of its room.
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k"), 0);
  const Outcome r = Recover(dir, {dir / "card.img", small + "/out"});
  const Outcome quiet = Recover(dir, {"-q", dir / "card.img", small + "/quiet"});
  // Looked up before the unmount, since the tmpfs contents disappear with it.
  const bool recovered = fs::exists(small + "/out/img.jpg");
  ::umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(r.code, 0) << r.err;
  // The figure equals the whole tmpfs size, so it must be measured before any recovered data is
  // written.
  EXPECT_EQ(r.err, "snapwell-recover: warning: The folder " + small +
                       "/out has only 256.0 KiB free, less than the 1.0 MiB of the card. Not every photo may fit: "
                       "keep at least twice the card's size free.\n");
  EXPECT_EQ(r.out, "Program successfully restored 1 images!\n");
  EXPECT_TRUE(recovered);
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err + quiet.out, "");
}

}  // namespace
