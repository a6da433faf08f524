// Memory of a whole run does not grow with the source: a sparse 8 GiB image is scanned to
// its end in a small fixed amount of memory. bench/memory.sh measures the figure itself.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process_util.h"
#include "common/test_util.h"

namespace {

namespace fs = std::filesystem;

const std::string kBinary = SNW_RECOVER_BINARY;
const std::string kSample = SNW_SAMPLE_DIR;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(Memory, WholeRunOverASparse8GiBSourceStaysSmall) {
  if (kSanitized) GTEST_SKIP() << "a sanitized build has memory and speed of its own";
  testutil::TempDir dir;
  const std::string img = dir / "sparse.img";
  const std::vector<uint8_t> card = testutil::ReadFile(kSample + "/sample_card.img");
  ASSERT_FALSE(card.empty());
  {
    const int fd = ::open(img.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (off_t at : {off_t{0}, (off_t{4} << 30) + 333, (off_t{8} << 30) - (off_t{20} << 20)})
      ASSERT_EQ(pwrite(fd, card.data(), card.size(), at), static_cast<ssize_t>(card.size()));
    ASSERT_EQ(ftruncate(fd, off_t{8} << 30), 0);
    ::close(fd);
  }
  const pid_t pid = testutil::Spawn({kBinary, "-q", img, dir / "out"}).pid;
  ASSERT_GT(pid, 0);
  rusage usage{};
  const int status = testutil::WaitStatus(pid, &usage);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir / "out"))
    files += e.is_regular_file() && !testutil::IsRunRecord(e.path());
  EXPECT_EQ(files, 30u);
  // ru_maxrss is in KiB. A run holds one window and one output buffer; 64 MiB is far above
  // what it needs and far below what a run that kept the source or its images would take.
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak memory " << usage.ru_maxrss << " KiB";
}

}  // namespace
