// The walk opens the source for reading only: this test runs itself again with the
// read-only shim preloaded (tests/cli/readonly_shim.c), which logs every open of the image
// and refuses any that could change it, in the walk's child as in its parent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/process_util.h"
#include "common/test_util.h"
#include "filesystem/Walk.h"

namespace {

// The half that runs under the shim, started by the test below.
TEST(ReadOnly, WalkUnderTheShim) {
  const char* image = std::getenv("SNW_FS_WALK_IMAGE");
  if (image == nullptr) GTEST_SKIP() << "run by ReadOnly.TheWalkOpensTheSourceForReadingOnly";
  const filesystem::Listing l = filesystem::ReadListing(image);
  EXPECT_EQ(l.end, filesystem::WalkEnd::Complete);
  EXPECT_EQ(l.entries.size(), 3u);
}

TEST(ReadOnly, TheWalkOpensTheSourceForReadingOnly) {
  if (std::getenv("SNW_FS_WALK_IMAGE")) GTEST_SKIP();
  if (access("/usr/bin/mcopy", X_OK) != 0 || access("/usr/sbin/mkfs.vfat", X_OK) != 0) GTEST_SKIP() << "mtools missing";
  testutil::TempDir dir;
  const std::string image = dir / "card.img", log = dir / "opens.log";
  testutil::SpawnOptions tools;
  tools.searchPath = true;
  tools.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"MTOOLS_SKIP_CHECK", "1"}};
  ASSERT_EQ(testutil::Run({"truncate", "-s", "8M", image}, tools).code, 0);
  ASSERT_EQ(testutil::Run({"mkfs.vfat", image}, tools).code, 0);
  for (const char* name : {"A.JPG", "B.JPG", "C.JPG"}) {
    testutil::WriteFile(dir / name, std::vector<uint8_t>(5000, static_cast<uint8_t>(name[0])));
    ASSERT_EQ(testutil::Run({"mcopy", "-i", image, dir / name, "::"}, tools).code, 0);
  }

  testutil::SpawnOptions options;
  options.env = {{"LD_PRELOAD", SNW_READONLY_SHIM},
                 {"SNW_READONLY_WATCH", image},
                 {"SNW_READONLY_LOG", log},
                 {"SNW_FS_WALK_IMAGE", image}};
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const testutil::RunResult r =
      testutil::Run({std::string(self, static_cast<size_t>(n)), "--gtest_filter=ReadOnly.WalkUnderTheShim"}, options);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[       OK ] ReadOnly.WalkUnderTheShim"), std::string::npos) << r.out;

  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("READ "), std::string::npos) << "the shim saw no open of the image";
  EXPECT_EQ(text.str().find("WRITE "), std::string::npos) << text.str();
}

}  // namespace
