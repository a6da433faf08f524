// The target folder unit on what a run never takes: a link where the folder itself belongs
// (unless named so), names that leave the folder, and files below it that are not the run's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "engine/TargetFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(TargetFolder, ALinkAsTheFolderIsFollowedOnlyWhenNamedSo) {
  testutil::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // A trailing slash makes the system resolve the link to its directory, so a check that passed
  // the path on unchanged would see a plain folder for "link/" and miss the link.
  for (const std::string path : {dir / "link", dir / "link/", dir / "link//"}) {
    SCOPED_TRACE(path);
    int error = 0;
    EXPECT_FALSE(engine::TargetFolder::Open(path, false, &error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_TRUE(engine::TargetFolder::Open(path, true, &error));
    EXPECT_TRUE(engine::TargetFolder::NamesLink(path));
  }
  EXPECT_TRUE(engine::TargetFolder::Open(dir / "real", false, nullptr));
  EXPECT_FALSE(engine::TargetFolder::NamesLink(dir / "real/"));
}

TEST(TargetFolder, NamesOutsideOrThroughLinksAndFilesNotTheRunsAreRefused) {
  // Names are refused, not tidied: "a//b" and "./x" would stay inside the folder, while
  // "a/../../x" goes down one level and up two, ending beside it.
  for (const std::string name : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "./x", "a/"})
    EXPECT_FALSE(engine::TargetFolder::IsSafeName(name)) << name;
  // The explicit length keeps the zero byte in the string; a system call would stop there and act
  // on "x".
  EXPECT_FALSE(engine::TargetFolder::IsSafeName(std::string("x\0y", 3)));
  for (const char* name : {"img.jpg", "2021/07-04/img.jpg", "..x", ".snapwell-run"})
    EXPECT_TRUE(engine::TargetFolder::IsSafeName(name)) << name;

  testutil::TempDir dir;
  fs::create_directories(dir / "t");
  fs::create_directories(dir / "elsewhere");
  testutil::WriteFile(dir / "elsewhere/f", {1, 2, 3});
  // The target is resolved from the link's own folder, so t/../elsewhere is the sibling folder.
  fs::create_directory_symlink("../elsewhere", dir / "t/lnk");
  fs::create_symlink("../elsewhere/f", dir / "t/sym");
  fs::create_hard_link(dir / "elsewhere/f", dir / "t/hard");
  ASSERT_EQ(::mkfifo((dir / "t/fifo").c_str(), 0644), 0);
  const auto t = engine::TargetFolder::Open(dir / "t", false, nullptr);
  ASSERT_TRUE(t);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "elsewhere/f").c_str(), &st), 0);
  const engine::FileId other = engine::FileId::Of(st);
  // For "hard" the id passed to RemoveOwn really matches, since both names share one inode, so a
  // matching id alone must not be enough. Opening "fifo" for writing with no reader would hang
  // unless done non-blocking.
  for (const char* name : {"lnk/f", "sym", "hard", "fifo"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(t->OpenExisting(name, O_WRONLY));
    EXPECT_FALSE(t->RemoveOwn(name, other));
  }
  EXPECT_FALSE(t->CreateNew("lnk/new", nullptr));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/new"));
  EXPECT_FALSE(t->MakeFolders("lnk/sub", nullptr));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/sub"));
  EXPECT_EQ(testutil::ReadFile(dir / "elsewhere/f"), (std::vector<uint8_t>{1, 2, 3}));
  // The run's own file goes only while it is still the one it made.
  engine::FileId mine;
  ASSERT_TRUE(t->CreateNew("img.jpg", nullptr, &mine));
  // The wrong id is tried first, while the file still exists, so the refusal comes from the
  // mismatch.
  EXPECT_FALSE(t->RemoveOwn("img.jpg", other));
  EXPECT_TRUE(t->RemoveOwn("img.jpg", mine));
  EXPECT_FALSE(fs::exists(dir / "t/img.jpg"));
}

}  // namespace
