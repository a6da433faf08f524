// A run says its files are restored only once they are on the target's storage: storage
// that does not take them (a stick pulled, a failing disk) ends the run as a failed write.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process_util.h"
#include "common/test_util.h"

namespace {

const std::string kSample = SNW_SAMPLE_DIR;

std::string Slurp(const std::string& path) {
  const std::vector<uint8_t> b = testutil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

TEST(DurableEnd, StorageThatDoesNotTakeTheFilesIsAFailedWrite) {
  struct Case {
    const char* fail;  // which sync calls fail (the shim's SNW_SYNC_FAIL)
    int code;
  };
  for (const Case c : {Case{"none", 0}, Case{"syncfs", 3}, Case{"all", 3}}) {
    SCOPED_TRACE(c.fail);
    testutil::TempDir dir;
    const std::string out = dir / "out", log = dir / "sync.log";
    const char* asan = std::getenv("ASAN_OPTIONS");
    testutil::SpawnOptions options;
    options.env = {{"LD_PRELOAD", SNW_SYNC_SHIM},
                   {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
                   {"SNW_SYNC_FAIL", c.fail},
                   {"SNW_SYNC_LOG", log}};
    const testutil::RunResult r =
        testutil::Run({SNW_RECOVER_BINARY, "--restart", kSample + "/sample_card.img", out}, options);
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.code, c.code) << said;
    // The whole file system is brought to its storage after the last file and the report.
    EXPECT_NE(Slurp(log).find("syncfs\n"), std::string::npos);
    if (c.code == 0) {
      EXPECT_EQ(said.find("could not be written"), std::string::npos) << said;
      continue;
    }
    EXPECT_EQ(said.find("Restored "), std::string::npos) << said;
    EXPECT_NE(said.find("could not be written"), std::string::npos) << said;
    if (std::string(c.fail) == "syncfs") {
      // The report, written again, tells the same end.
      EXPECT_NE(Slurp(out + "/report.xml").find("a file could not be written"), std::string::npos);
    }
  }
}

}  // namespace
