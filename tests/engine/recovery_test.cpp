// The recovery run over generated sources: image drives for cluster mode, a fake card
// reader whose medium reports no size for sector mode.
#include "engine/Recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "common/fault_source.h"
#include "common/image_builders.h"
#include "common/test_util.h"
#include "engine/SearchBuffer.h"
#include "engine/DriveReader.h"
#include "platform/BlockSource.h"
#include "platform/Drives.h"
#include "platform/drives_test_util.h"
#include "support/Paths.h"
#include "support/Language.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testutil::Hex;
using testutil::ReadFile;

using imagebuild::Append;
using imagebuild::Jpeg;
using imagebuild::JpegWithThumbnail;
using imagebuild::Put16;
using imagebuild::Put32;
using imagebuild::Tiff;

Bytes Zeros(size_t n) { return Bytes(n, 0); }
Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

class Host : public engine::RecoveryHost {
 public:
  std::string root;
  int sizeIndex = 0;
  std::string folder;
  std::vector<std::string> sections, errors;
  std::string finish, targetRoot;
  std::vector<std::pair<int64_t, int>> progress;  // (ReadPos, bar position)
  std::function<void(int64_t)> onRead;
  std::function<void(const std::string&)> afterName;
  std::function<void(const std::string&)> onCreated;
  std::function<void()> onFirstLabel;
  int lastPosition = -1;
  bool keepPartial = false;
  std::vector<std::pair<std::string, std::string>> discarded;  // (path, kept as)
  int nameCalls = 0;
  int64_t nameProbes = 0;  // names the unique-name rule tested

  std::string SelectedDrive() override { return root; }
  int SizeIndex() override { return sizeIndex; }
  std::string DestFolderText() override { return folder; }
  void SetTargetRoot(const std::string& f) override { targetRoot = f; }
  void SetSectionLabel(const std::string& text) override {
    sections.push_back(text);
    if (sections.size() == 1 && onFirstLabel) onFirstLabel();
  }
  void SetProgressPosition(int position) override { lastPosition = position; }
  void SetFinishLabel(const std::string& text) override { finish = text; }
  void ShowErrorBox(const std::string& text) override { errors.push_back(text); }
  std::string Translate(const std::string& key) override { return Language.Translate(key); }
  std::string UniqueFileName(const std::string& wanted) override {
    std::string name = GetUniqueFileName(wanted);
    ++nameCalls;
    // The rule tests the wanted name, then name1, name2, ... up to the one it returns.
    const size_t dot = wanted.rfind('.');
    const std::string digits = name.substr(dot, name.size() - wanted.size());
    nameProbes += 1 + (name == wanted ? 0 : std::stoll(digits));
    if (afterName) afterName(name);
    return name;
  }
  bool KeepPartialFiles() override { return keepPartial; }
  void FileCreated(const std::string& path) override {
    if (onCreated) onCreated(path);
  }
  void FileDiscarded(const std::string& path, const std::string& keptAs) override {
    discarded.push_back({path, keptAs});
  }
  void ReadProgress(int64_t readPos, int64_t) override {
    progress.push_back({readPos, lastPosition});
    if (onRead) onRead(readPos);
  }
};

// Output that stays in memory and records every write it is given.
class MemoryOutput : public engine::OutputStream {
 public:
  MemoryOutput(Bytes* data, std::vector<int64_t>* writes, int64_t failAt, int failError = ENOSPC)
      : data_(data), writes_(writes), failAt_(failAt), failError_(failError) {}
  int64_t Size() const override { return static_cast<int64_t>(data_->size()); }
  int64_t Position() const override { return Size(); }
  int64_t Write(const void* buffer, int64_t count) override {
    if (error_ || (failAt_ >= 0 && Size() + count > failAt_)) {
      error_ = failError_;
      return 0;
    }
    writes_->push_back(count);
    data_->insert(data_->end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
    return count;
  }
  bool Close() override { return error_ == 0; }
  int Error() const override { return error_; }

 private:
  Bytes* data_;
  std::vector<int64_t>* writes_;
  int64_t failAt_;
  int failError_;
  int error_ = 0;
};

class RecoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::MemoryStream table;
    const std::string text = BuiltInEnglishTable();
    table.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    table.Rewind();
    Language.LoadFromStream(table);
  }

  void SetUp() override {
    host.folder = dir / "out";
    std::filesystem::create_directories(host.folder);
  }
  void TearDown() override {
    for (char l : letters) platform::UnregisterImageDrive(l);
    testutil::ClearAllSourceFaults();
    platform::SetDriveNamespaceRoots(platform::DriveNamespaceRoots{});
  }

  // Registers the bytes as an image drive and selects it.
  std::string UseSource(const Bytes& bytes) {
    const std::string path = dir / ("source" + std::to_string(letters.size()) + ".img");
    testutil::WriteFile(path, bytes);
    std::string error;
    const char l = platform::RegisterImageDrive(path, &error);
    EXPECT_NE(l, 0) << error;
    letters.push_back(l);
    host.root = std::string(1, l) + ":\\";
    return path;
  }

  engine::RecoveryResult Run() { return run.RecoverImages(); }

  // The output folder's files by name.
  std::map<std::string, Bytes> Files() const {
    std::map<std::string, Bytes> out;
    for (const auto& e : std::filesystem::directory_iterator(host.folder))
      out[e.path().filename().string()] = ReadFile(e.path().string());
    return out;
  }

  testutil::TempDir dir;
  Host host;
  engine::DriveReader rda;
  engine::WindowSearchBuffer searchBuf;
  engine::RecoveryRun run{rda, searchBuf, host};
  std::vector<char> letters;
};

TEST_F(RecoveryTest, WritesEveryImageExactlyAsItLiesAtOddOffsets) {
  const Bytes jpeg = JpegWithThumbnail(3000, 3);
  const Bytes le = Tiff(true, 100, 50, 150);
  const Bytes be = Tiff(false, 64, 4000, 4064);
  Bytes src = Zeros(65);
  Append(src, jpeg);
  Append(src, Zeros(1001));
  Append(src, le);
  Append(src, Zeros(333));
  Append(src, be);
  Append(src, Zeros(77));
  UseSource(src);

  const engine::RecoveryResult r = Run();
  EXPECT_EQ(r.End, engine::RecoveryEnd::reCompleted);
  EXPECT_EQ(r.Count, 3);
  const auto files = Files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files.at("img.jpg"), jpeg);
  EXPECT_EQ(files.at("img.tif"), le);
  EXPECT_EQ(files.at("img1.tif"), be);
  EXPECT_EQ(host.targetRoot, host.folder + "/");
  EXPECT_EQ(run.LastFileName(), host.folder + "/img1.tif");
  EXPECT_EQ(run.SourceSize(), static_cast<int64_t>(src.size()));
  // The count after each file, the wait for the target's storage, the count again.
  ASSERT_EQ(host.sections.size(), 6u);
  EXPECT_EQ(host.sections.front(), "Found and restored 0 images so far...");
  EXPECT_EQ(host.sections[4], "Writing the last files to the target…");
  EXPECT_EQ(host.sections.back(), "Found and restored 3 images so far...");
  EXPECT_EQ(host.finish, "Program successfully restored 3 images!");
  EXPECT_TRUE(host.errors.empty());
  EXPECT_FALSE(rda.Opened());
}

// Where the search goes on after a start that gives no file, and after a TIFF. A start that
// gives no file because its header points past the end of the source (a segment length of
// FF E0, an IFD offset of E0FFD8FF) does not end the scan of the bytes after it.
TEST_F(RecoveryTest, ResumesWhereTheRulesSay) {
  const Bytes jpeg = Jpeg(200, 9);
  struct Case {
    const char* what;
    Bytes prefix;        // what comes before the JPEG
    size_t expectFiles;  // files written in all
  } cases[] = {
      // FF D8 then FF D8 (not an application segment): no file, the search goes on two bytes
      // after the FF and finds the JPEG right there.
      {"FF D8 that does not walk", Hex("FF D8"), 1},
      {"FF D8 00", Hex("FF D8 00 11"), 1},
      // A TIFF header whose IFD offset lies past the end: no file; one byte later the
      // search finds the JPEG that makes up the offset's bytes.
      {"TIFF without extent", Hex("49 49 2A 00"), 1},
      // A 150-byte TIFF (strip at 100, 50 bytes): the JPEG right after it is found.
      {"TIFF of 150 bytes", Tiff(true, 100, 50, 150), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host.folder);
    std::filesystem::create_directories(host.folder);
    Bytes src = c.prefix;
    Append(src, jpeg);
    UseSource(src);
    const engine::RecoveryResult r = Run();
    EXPECT_EQ(r.Count, static_cast<int32_t>(c.expectFiles));
    const auto files = Files();
    ASSERT_EQ(files.size(), c.expectFiles);
    EXPECT_EQ(files.at("img.jpg"), jpeg);
    if (c.expectFiles == 2) EXPECT_EQ(files.at("img.tif"), c.prefix);
  }
}

TEST_F(RecoveryTest, SearchAfterAJpegStartsAtTheFfOfItsEnd) {
  // The JPEG's FF D9 sits at 1,024: the progress event of that position fires twice, once
  // in the copy and again when the search reads it afresh.
  Bytes jpeg = Jpeg(1024 - 30, 1);
  ASSERT_EQ(jpeg.size(), 1026u);
  Bytes src = jpeg;
  Append(src, Zeros(2048));
  UseSource(src);
  Run();
  EXPECT_EQ(std::count_if(host.progress.begin(), host.progress.end(), [](auto& p) { return p.first == 1024; }), 2);
  EXPECT_EQ(Files().at("img.jpg"), jpeg);
}

TEST_F(RecoveryTest, ImageCutByTheEndOfTheSourceIsKeptAndCounted) {
  struct Case {
    const char* what;
    Bytes image;
    const char* name;
  } cases[] = {
      {"JPEG without FF D9", Jpeg(5000, 2, false), "img.jpg"},
      {"TIFF reaching past the end", Slice(Tiff(true, 100, 9000, 9100), 0, 3000), "img.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host.folder);
    std::filesystem::create_directories(host.folder);
    Bytes src = Zeros(10);
    Append(src, c.image);
    UseSource(src);
    const engine::RecoveryResult r = Run();
    EXPECT_EQ(r.End, engine::RecoveryEnd::reCompleted);
    EXPECT_EQ(r.Count, 1);
    EXPECT_EQ(Files().at(c.name), c.image);
  }
}

// A JPEG whose end is gone must not swallow the next photo: without the stop at FF D8 FF
// its copy would run into the next photo's thumbnail and end at the thumbnail's FF D9.
TEST_F(RecoveryTest, JpegWithoutEndStopsWhereTheNextImageStarts) {
  const Bytes cut = Slice(JpegWithThumbnail(4000, 5), 0, 2500);
  const Bytes next = JpegWithThumbnail(4000, 6);
  Bytes src = cut;
  Append(src, Zeros(300));
  Append(src, next);
  UseSource(src);
  const engine::RecoveryResult r = Run();
  EXPECT_EQ(r.Count, 2);
  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  Bytes first = cut;
  Append(first, Zeros(300));
  EXPECT_EQ(files.at("img.jpg"), first);
  EXPECT_EQ(files.at("img1.jpg"), next);
}

TEST_F(RecoveryTest, TiffReachesItsFileInPiecesOf32768Bytes) {
  struct Case {
    size_t size;
    std::vector<int64_t> writes;
  } cases[] = {{32768, {32768}}, {32769, {32768, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes data;
    std::vector<int64_t> writes;
    run.SetOutputFactory([&](const std::string&, int&) { return std::make_unique<MemoryOutput>(&data, &writes, -1); });
    const Bytes tiff = Tiff(true, 100, static_cast<uint32_t>(c.size - 100), c.size);
    UseSource(tiff);
    EXPECT_EQ(Run().Count, 1);
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(data, tiff);
  }
}

// A copy that a cancel cuts short leaves no file that looks like a photo and is not
// counted; the image before it is. With partial files kept, the cut copy stays under a
// ".partial" name, holding exactly the bytes copied.
TEST_F(RecoveryTest, CancelDuringACopyLeavesNoPhotoAndCountsOnlyWholeOnes) {
  const Bytes before = Jpeg(100, 1);
  const Bytes tiff = Tiff(false, 100, 20000, 20100);
  const Bytes jpeg = Jpeg(20000, 5);
  struct Case {
    const char* what;
    Bytes image;
    const char* name;
    bool keep;
  } cases[] = {
      {"TIFF", tiff, "img.tif", false},
      {"JPEG", jpeg, "img1.jpg", false},
      {"TIFF kept partial", tiff, "img.tif", true},
      {"JPEG kept partial", jpeg, "img1.jpg", true},
  };
  Bytes src = before;
  Append(src, Zeros(3));
  const size_t at = src.size();
  const std::string path = UseSource({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host.folder);
    std::filesystem::create_directories(host.folder);
    host.discarded.clear();
    host.keepPartial = c.keep;
    src.resize(at);
    Append(src, c.image);
    Append(src, Jpeg(100, 4));
    testutil::WriteFile(path, src);
    host.onRead = [&](int64_t pos) {
      if (pos == 8192) run.Stop();
    };
    const engine::RecoveryResult r = Run();
    EXPECT_EQ(r.End, engine::RecoveryEnd::reCancelled);
    EXPECT_EQ(r.Count, 1);
    // The stop came at 8,192 of the card's bytes; the count is the one photo kept.
    EXPECT_EQ(r.StoppedAtPercent, engine::RecoveryRun::ProgressPercent(8192, static_cast<int64_t>(src.size())));
    EXPECT_EQ(host.finish, "Recovery was cancelled at " + std::to_string(r.StoppedAtPercent) +
                               "%. Program restored 1 photos and videos until then.");
    const auto files = Files();
    EXPECT_EQ(files.at("img.jpg"), before);
    EXPECT_FALSE(files.count(c.name));
    const std::string cut = host.folder + "/" + c.name;
    ASSERT_EQ(host.discarded.size(), 1u);
    EXPECT_EQ(host.discarded[0].first, cut);
    if (!c.keep) {
      EXPECT_EQ(files.size(), 1u);
      EXPECT_EQ(host.discarded[0].second, "");
      continue;
    }
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(host.discarded[0].second, cut + ".partial");
    const Bytes& part = files.at(std::string(c.name) + ".partial");
    // What was copied up to the stop, which came with the byte at 8,192.
    ASSERT_LT(part.size(), c.image.size());
    ASSERT_GE(part.size(), 8192 - at) << part.size();
    EXPECT_EQ(part, Slice(src, at, at + part.size()));
  }
}

TEST_F(RecoveryTest, SecondRunIntoTheSameFolderNumbersOn) {
  Bytes src = Jpeg(100, 1);
  Append(src, Tiff(true, 100, 50, 150));
  Append(src, Jpeg(120, 2));
  UseSource(src);
  EXPECT_EQ(Run().Count, 3);
  EXPECT_EQ(Run().Count, 3);
  const auto files = Files();
  std::vector<std::string> names;
  for (auto& [n, b] : files) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"img.jpg", "img.tif", "img1.jpg", "img1.tif", "img2.jpg", "img3.jpg"}));
  EXPECT_EQ(files.at("img.jpg"), files.at("img2.jpg"));
  EXPECT_EQ(run.LastFileName(), host.folder + "/img3.jpg");
}

TEST_F(RecoveryTest, NameTakenBetweenTestAndCreationIsNotOverwritten) {
  UseSource(Jpeg(100, 1));
  const Bytes intruder = {1, 2, 3};
  host.afterName = [&](const std::string& name) {
    testutil::WriteFile(name, intruder);  // another program gets there first
    host.afterName = nullptr;
  };
  EXPECT_EQ(Run().Count, 1);
  const auto files = Files();
  EXPECT_EQ(files.at("img.jpg"), intruder);
  EXPECT_EQ(files.at("img1.jpg"), Jpeg(100, 1));
  EXPECT_EQ(run.LastFileName(), host.folder + "/img1.jpg");
}

// Many images into a folder that already holds many: each new name costs about one test,
// not one per earlier file, and the names are the ones testing from the start gives: a gap
// is filled first, and names that turn up during the run are passed over, never written.
TEST_F(RecoveryTest, NamingCostsAboutOneTestPerFile) {
  const int kJpegs = 300, kTiffs = 5, kThere = 50;
  Bytes src;
  for (int i = 0; i < kJpegs; ++i) {
    Append(src, Jpeg(20, static_cast<uint8_t>(i)));
    if (i % 60 == 0) Append(src, Tiff(true, 100, 50, 150));
  }
  UseSource(src);
  for (int k = 0; k < kThere; ++k)
    if (k != 20) testutil::WriteFile(host.folder + "/img" + (k ? std::to_string(k) : "") + ".jpg", {9});
  const Bytes intruder = {7, 7};
  host.onCreated = [&](const std::string& path) {
    if (path == host.folder + "/img60.jpg") {
      testutil::WriteFile(host.folder + "/img61.jpg", intruder);
      std::filesystem::create_directory(host.folder + "/img62.jpg");
    }
  };
  int64_t creates = 0;
  std::vector<std::string> made;
  run.SetOutputFactory([&](const std::string& path, int& error) -> std::unique_ptr<engine::OutputStream> {
    ++creates;
    auto out = engine::OutputFile::CreateNew(path, &error);
    if (out) made.push_back(path.substr(host.folder.size() + 1));
    return out;
  });
  const engine::RecoveryResult r = Run();
  EXPECT_EQ(r.Count, kJpegs + kTiffs);

  std::vector<std::string> expected;
  for (int i = 0, next = kThere; i < kJpegs; ++i) {
    if (next == 61) next = 63;
    expected.push_back(i == 0 ? "img20.jpg" : "img" + std::to_string(next++) + ".jpg");
    if (i % 60 == 0) expected.push_back("img" + (i ? std::to_string(i / 60) : std::string()) + ".tif");
  }
  EXPECT_EQ(made, expected);
  EXPECT_EQ(ReadFile(host.folder + "/img61.jpg"), intruder);
  EXPECT_TRUE(std::filesystem::is_directory(host.folder + "/img62.jpg"));
  // The rule is asked once per name: 21 tests for img20.jpg and one for img.tif. Each file
  // then takes one creation, the names 21 to 49 and the two intruders one more each.
  EXPECT_EQ(host.nameCalls, 2);
  EXPECT_EQ(host.nameProbes, 21 + 1);
  EXPECT_EQ(creates, kJpegs + kTiffs + 29 + 2);
}

// An output file given up: removed, or kept under a free ".partial" name; a file that has
// meanwhile taken its name is someone else's and stays as it is.
TEST(OutputFile, DiscardRemovesOrKeepsAsPartialButNeverTouchesAnotherFile) {
  struct Case {
    const char* what;
    bool keep;
    bool partialTaken;  // NAME.partial exists already
    bool replaced;      // another file took the name after it was written
    std::vector<std::string> expectNames;
  } cases[] = {
      {"removed", false, false, false, {}},
      {"kept", true, false, false, {"img.jpg.partial"}},
      {"kept, .partial taken", true, true, false, {"img.jpg.partial", "img.jpg1.partial"}},
      {"replaced, not removed", false, false, true, {"img.jpg", "moved"}},
      {"replaced, not renamed", true, false, true, {"img.jpg", "moved"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    const std::string path = dir / "img.jpg";
    int error = 0;
    auto out = engine::OutputFile::CreateNew(path, &error);
    ASSERT_TRUE(out) << error;
    out->WriteBuffer("\xFF\xD8\xFF", 3);
    if (c.partialTaken) testutil::WriteFile(path + ".partial", {1});
    if (c.replaced) {
      ASSERT_EQ(::rename(path.c_str(), (dir / "moved").c_str()), 0);
      testutil::WriteFile(path, {2});
    }
    const std::string kept = out->Discard(c.keep);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expectNames);
    if (c.keep && !c.replaced) {
      EXPECT_EQ(kept, dir / c.expectNames.back());
      EXPECT_EQ(ReadFile(kept), Hex("FF D8 FF"));
    } else {
      EXPECT_EQ(kept, "");
    }
    if (c.replaced) EXPECT_EQ(ReadFile(path), Bytes{2});
    if (c.partialTaken) EXPECT_EQ(ReadFile(path + ".partial"), Bytes{1});
  }
}

// The error box and the Finish text name the cause the system gave when the file could not
// be created; a write that fails for want of room leaves that file out and the run goes on.
TEST_F(RecoveryTest, WriteFailureNamesItsCauseAndStopsWithoutCounting) {
  Bytes src = Jpeg(100, 1);
  Append(src, Jpeg(5000, 2));
  Append(src, Jpeg(100, 3));
  UseSource(src);

  constexpr int64_t kFolderGone = -1, kCreateFails = -2;
  struct Case {
    const char* what;
    int64_t failAt;  // a write into the second image fails past this size, or one of the above
    int error;
    const char* reason;
  } cases[] = {
      {"folder gone", kFolderGone, ENOENT, "The folder does not exist any more."},
      {"disk full in the second image", 1000, ENOSPC, "There is no space left on the disk."},
      {"file size limit in the second image", 1000, EFBIG,
       "The file is larger than this disk or the file size limit allows."},
      {"no permission", kCreateFails, EACCES, "You have no permission to write to this folder."},
      {"read-only file system", kCreateFails, EROFS, "The disk is write protected (read-only file system)."},
      {"a cause without a sentence", kCreateFails, EMFILE, "The system reported: Too many open files."},
      {"cause unknown", kCreateFails, 0, "Disk may be full or write protected!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.errors.clear();
    Bytes data;
    std::vector<int64_t> writes;
    int made = 0;
    host.folder = dir / (c.failAt == kFolderGone ? "missing" : "out");
    if (c.failAt == kFolderGone) {
      run.SetOutputFactory([](const std::string& path, int& error) -> std::unique_ptr<engine::OutputStream> {
        return engine::OutputFile::CreateNew(path, &error);
      });
    } else if (c.failAt == kCreateFails) {
      run.SetOutputFactory([&](const std::string&, int& error) -> std::unique_ptr<engine::OutputStream> {
        error = c.error;
        return nullptr;
      });
    } else {
      run.SetOutputFactory([&](const std::string&, int&) {
        data.clear();
        return std::make_unique<MemoryOutput>(&data, &writes, ++made == 2 ? c.failAt : -1, c.error);
      });
    }
    const engine::RecoveryResult r = Run();
    if (c.failAt >= 0) {
      // Want of room ends the file that did not fit, not the run: the third image is written.
      EXPECT_EQ(r.End, engine::RecoveryEnd::reCompleted);
      EXPECT_EQ(r.Count, 2);
      EXPECT_EQ(r.NotWritten, 1);
      EXPECT_TRUE(host.errors.empty());
      EXPECT_EQ(made, 3);
      continue;
    }
    const int32_t count = 0;
    EXPECT_EQ(r.End, engine::RecoveryEnd::reWriteFailed);
    EXPECT_EQ(r.WriteError, c.error);
    EXPECT_EQ(r.Count, count);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "Cannot create file " + run.LastFileName() + "\r\n" + c.reason);
    EXPECT_EQ(host.finish, "Recovery stopped because a file could not be written.\r\n" + std::string(c.reason) +
                               "\r\nProgram restored " + std::to_string(count) + " photos and videos before that.");
  }
}

TEST_F(RecoveryTest, EmptySourceWritesNothing) {
  UseSource({});
  const engine::RecoveryResult r = Run();
  EXPECT_EQ(r.End, engine::RecoveryEnd::reCompleted);
  EXPECT_EQ(r.Count, 0);
  EXPECT_EQ(run.SourceSize(), 0);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(host.finish, "Program successfully restored 0 images!");
}

TEST_F(RecoveryTest, ProgressIsAPercentRoundedHalfToEven) {
  UseSource(Zeros(40960));
  Run();
  std::map<int64_t, int> at(host.progress.begin(), host.progress.end());
  EXPECT_EQ(at.at(0), 0);
  EXPECT_EQ(at.at(1024), 2);  // 2.5
  EXPECT_EQ(at.at(3072), 8);  // 7.5
  EXPECT_EQ(at.at(39936), 98);
  EXPECT_FALSE(at.count(1023));
  EXPECT_EQ(engine::RecoveryRun::ProgressPercent(5, 0), 0);
}

TEST_F(RecoveryTest, DriveThatCannotBeReadIsReportedNotCountedAsSuccess) {
  // Registered, then gone before the run opens it.
  const std::string path = UseSource(Jpeg(100, 1));
  std::filesystem::remove(path);
  const engine::RecoveryResult r = Run();
  const std::string drive = host.root.substr(0, 2);
  EXPECT_EQ(r.End, engine::RecoveryEnd::reDriveUnreadable);
  EXPECT_EQ(r.Count, 0);
  EXPECT_FALSE(r.DriveError.empty());
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], "Cannot read drive " + drive + "\r\n" + r.DriveError);
  EXPECT_EQ(host.finish, "Drive " + drive + " could not be read. Program restored 0 photos and videos.");
}

// The source goes away while the second window is read, in the middle of the second image:
// that image is cut off, so it is taken away and not counted, and the run reports the drive.
TEST_F(RecoveryTest, SourceThatVanishesEndsTheRunAsUnreadable) {
  const Bytes first = Jpeg(100, 1);
  Bytes src = first;
  Append(src, Jpeg(300000, 2));
  Append(src, Zeros(2 * 1024 * 1024));
  Append(src, Jpeg(100, 3));
  const std::string path = UseSource(src);
  testutil::SourceFaults faults;
  faults.vanishAfterReads = 1;
  testutil::SetSourceFaults(path, faults);
  const engine::RecoveryResult r = Run();
  EXPECT_EQ(r.End, engine::RecoveryEnd::reDriveUnreadable);
  EXPECT_EQ(r.Count, 1);
  const int64_t window = rda.Geometry.ClusterSize;
  ASSERT_GT(window, static_cast<int64_t>(first.size()));
  const auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.at("img.jpg"), first);
  ASSERT_EQ(host.discarded.size(), 1u);
  EXPECT_EQ(host.discarded[0].first, host.folder + "/img1.jpg");
  EXPECT_EQ(host.errors.size(), 1u);
  EXPECT_NE(host.finish.find("could not be read. Program restored 1 photos and videos."), std::string::npos);
}

// A source cut shorter during the run (an image truncated, a device resized): the reads
// past its new end are a vanished source, not the end of a successful scan. What was
// found before stays counted; the image the cut went through does not.
TEST_F(RecoveryTest, SourceThatShrinksDuringTheRunIsAVanishedSource) {
  const Bytes first = Jpeg(100, 1);
  const Bytes second = Jpeg(600000, 2);
  Bytes src = first;
  Append(src, second);
  Append(src, Zeros(2 * 1024 * 1024));
  Append(src, Jpeg(100, 3));
  struct Case {
    const char* what;
    int64_t cutTo;  // the source's new size
    int32_t count;
  } cases[] = {
      {"inside the second image", 400000, 1},
      {"after the second image", 1 << 20, 2},
      {"to nothing", 0, 1},
  };
  const std::string path = UseSource(src);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host.folder);
    std::filesystem::create_directories(host.folder);
    testutil::WriteFile(path, src);
    bool cut = false;
    host.onRead = [&](int64_t pos) {
      if (!cut && pos >= 300000) cut = ::truncate(path.c_str(), c.cutTo) == 0;
    };
    const engine::RecoveryResult r = Run();
    ASSERT_TRUE(cut);
    EXPECT_EQ(r.End, engine::RecoveryEnd::reDriveUnreadable);
    EXPECT_EQ(r.Count, c.count);
    // Sizes as people read them, and what may have happened.
    EXPECT_NE(r.DriveError.find("the card now ends at "), std::string::npos) << r.DriveError;
    EXPECT_NE(r.DriveError.find(" MB it had when the recovery began: it may have been taken out or come loose"),
              std::string::npos)
        << r.DriveError;
    EXPECT_EQ(r.DriveError.find(std::to_string(src.size())), std::string::npos) << r.DriveError;
    EXPECT_NE(
        host.finish.find("could not be read. Program restored " + std::to_string(c.count) + " photos and videos."),
        std::string::npos)
        << host.finish;
    const auto files = Files();
    EXPECT_EQ(files.size(), static_cast<size_t>(c.count));
    EXPECT_EQ(files.at("img.jpg"), first);
    if (c.count == 2) EXPECT_EQ(files.at("img1.jpg"), second);
    EXPECT_LT(r.BytesScanned, static_cast<int64_t>(src.size()));
  }
}

TEST_F(RecoveryTest, UnreadableSectorsAreCountedInTheResult) {
  Bytes src = Zeros(8192);
  Append(src, Jpeg(100, 1));
  const std::string path = UseSource(src);
  testutil::SourceFaults faults;
  faults.badSectors = {2, 5};
  testutil::SetSourceFaults(path, faults);
  const engine::RecoveryResult r = Run();
  EXPECT_EQ(r.End, engine::RecoveryEnd::reCompleted);
  EXPECT_EQ(r.Count, 1);
  EXPECT_EQ(r.UnreadableSectors, 2);
  EXPECT_EQ(host.finish,
            "Program successfully restored 1 images!\r\n2 sectors could not be read and were scanned as zero bytes.");
}

TEST_F(RecoveryTest, NoDriveSelectedEndsAtOnce) {
  host.root.clear();
  const engine::RecoveryResult r = Run();
  EXPECT_EQ(r.End, engine::RecoveryEnd::reNoDrive);
  EXPECT_EQ(host.finish, "No drive was selected, so nothing was read.");
}

// A card reader whose medium reports no size: the run scans the chosen card size in
// windows of two 512-byte sectors.
class SectorModeTest : public RecoveryTest {
 protected:
  // A fake card reader "sdz" whose device node is a sparse file of `size` bytes.
  std::string UseReader(int64_t size, const std::vector<std::pair<int64_t, Bytes>>& parts) {
    machine = std::make_unique<drivetest::FakeMachine>(dir);
    drivetest::FakeMachine::Disk d;
    d.name = "sdz";
    d.parent = "pci0000:00/usb1/1-1/host9/target9:0:0/9:0:0:0";
    d.sectors = 0;
    d.removable = true;
    machine->AddDisk(d);
    const std::string node = machine->Root() + "/dev/sdz";
    const int fd = ::open(node.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    for (const auto& [at, bytes] : parts)
      EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    machine->Install();
    for (const platform::DriveInfo& di : platform::ListDrives())
      if (di.devicePath == node) host.root = di.root;
    EXPECT_FALSE(host.root.empty());
    return node;
  }
  std::unique_ptr<drivetest::FakeMachine> machine;
};

TEST_F(SectorModeTest, EightMegabyteCardIsScannedWhole) {
  const Bytes jpeg = Jpeg(3000, 7);
  const Bytes tiff = Tiff(false, 100, 2000, 2100);
  // Bytes past the chosen size are not scanned.
  UseReader(9 * 1024 * 1024, {{1000, jpeg}, {8388608 - 2100, tiff}, {8388608 + 100, Jpeg(50, 8)}});
  host.sizeIndex = 0;  // "8 MB"
  const engine::RecoveryResult r = Run();
  EXPECT_EQ(rda.Geometry.BytesPerSector, 512);
  EXPECT_EQ(rda.Geometry.TotalBytes, 8388608);
  EXPECT_EQ(run.SourceSize(), 8388608);
  EXPECT_EQ(r.Count, 2);
  EXPECT_EQ(Files().at("img.jpg"), jpeg);
  EXPECT_EQ(Files().at("img.tif"), tiff);
}

TEST_F(SectorModeTest, FourPointSevenGigabyteCardUsesSixtyFourBitPositions) {
  const int64_t total = 5046796288;
  const Bytes tail = Hex("AA BB CC DD");
  UseReader(total, {{total - 4, tail}});
  host.sizeIndex = 12;  // "4.7 GB"
  bool probed = false;
  host.onFirstLabel = [&] {
    int64_t start = -1;
    platform::MemoryStream window;
    EXPECT_FALSE(run.ReadDriveWindow(start, window, total - 1));
    // The window starts at the sector of Pos and ends with the source.
    EXPECT_EQ(start, total - 512);
    ASSERT_EQ(window.Size(), 512);
    EXPECT_EQ(Slice(window.Bytes(), 508, 512), tail);
    EXPECT_TRUE(run.ReadDriveWindow(start, window, total));
    probed = true;
  };
  host.onRead = [&](int64_t) { run.Stop(); };  // no need to scan 4.7 GB of zeros
  const engine::RecoveryResult r = Run();
  EXPECT_TRUE(probed);
  EXPECT_EQ(run.SourceSize(), total);
  EXPECT_EQ(rda.Geometry.TotalClusters, 4928512);
  EXPECT_EQ(r.End, engine::RecoveryEnd::reCancelled);
}

}  // namespace
