/*
 * Checks the search for free file names, the conversions between texts, paths and rectangles, the
 * folder values taken from the environment, and the list of drive roots. Files are made in
 * temporary folders that each test creates for itself. The folder values are globals filled by
 * InitFolderValues, so a test sets the environment first, calls that function and only then reads
 * them. EnvGuard puts the environment back and fills them again at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/test_util.h"
#include "platform/Drives.h"
#include "platform/Folders.h"
#include "support/Strings.h"
#include "support/Paths.h"

namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the file is closed and on disk when this returns.
void Touch(const std::string& path) { std::ofstream(path).put('x'); }

// Sets environment variables for the length of a test and puts the old values back.
class EnvGuard {
 public:
  void Set(const char* name, const std::string& value) {
    Save(name);
    setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Save(name);
    unsetenv(name);
  }
  // Tells a variable that was unset from one that was empty, and restores each as it was.
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value.first) setenv(name.c_str(), value.second.c_str(), 1);
      else unsetenv(name.c_str());
    }
    // Must come after the variables are back, or the globals would keep pointing into the test's
    // temporary folder.
    InitFolderValues();
  }

 private:
  void Save(const char* name) {
    // Only the first change of a name is saved. A test that calls Set and later Unset for
    // XDG_CONFIG_HOME would otherwise restore its own value instead of the original one.
    if (saved_.count(name)) return;
    const char* v = std::getenv(name);
    saved_[name] = {v != nullptr, v ? v : ""};
  }
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

}  // namespace

TEST(UniqueFileName, NextFreeNameInTheFolder) {
  struct Case {
    std::vector<std::string> files, folders;
    std::string wanted, expected;
  } cases[] = {
      {{}, {}, "img.jpg", "img.jpg"},
      {{"img.jpg", "img1.jpg"}, {}, "img.jpg", "img2.jpg"},
      {{"img1.jpg"}, {}, "img.jpg", "img.jpg"},
      {{}, {"img.jpg"}, "img.jpg", "img1.jpg"},  // a folder of that name counts
      {{"img", "img1"}, {}, "img", "img2"},      // no extension
      {{"img.tif"}, {}, "img.jpg", "img.jpg"},   // the extension is part of the name
      {{"img.jpg", "img1.jpg"}, {"img2.jpg"}, "img.jpg", "img3.jpg"},
      {{"arc.tar.gz"}, {}, "arc.tar.gz", "arc.tar1.gz"},  // only the last extension
  };
  for (const auto& c : cases) {
    testutil::TempDir dir;
    for (const auto& f : c.files) Touch(dir / f);
    for (const auto& f : c.folders) fs::create_directory(dir / f);
    // The wanted name is returned if it is free. Otherwise a number counting up from 1 goes before
    // the last extension: with img.jpg and img1.jpg taken, the result is img2.jpg.
    EXPECT_EQ(GetUniqueFileName(dir / c.wanted), dir / c.expected) << c.wanted << " after " << c.files.size();
  }
  testutil::TempDir dir;
  Touch(dir / "img.jpg");
  for (int k = 1; k <= 9; ++k) Touch(dir / ("img" + std::to_string(k) + ".jpg"));
  EXPECT_EQ(GetUniqueFileName(dir / "img.jpg"), dir / "img10.jpg");  // decimal, no leading zeros
}

TEST(UniqueFileName, DotsInTheFolderAreNoExtension) {
  testutil::TempDir dir;
  // The only dot is in the folder's name. Searching the whole path for the extension would put the
  // number into the folder part instead of after "img".
  const std::string folder = dir / "card.d";
  fs::create_directory(folder);
  Touch(folder + "/img");
  EXPECT_EQ(GetUniqueFileName(folder + "/img"), folder + "/img1");
}

TEST(UniqueFileName, ADanglingLinkIsNoFreeName) {
  testutil::TempDir dir;
  // A check that follows links would report this name as free, because the target does not exist.
  // Writing to it would then create a file at the target.
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "img.jpg").c_str()), 0);
  EXPECT_TRUE(FileOrFolderExists(dir / "img.jpg"));
  EXPECT_EQ(GetUniqueFileName(dir / "img.jpg"), dir / "img1.jpg");
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(UniqueFileName, NoFreeNameLeftRaisesWithTheFolder) {
  testutil::TempDir dir;
  for (const char* f : {"img.jpg", "img1.jpg", "img2.jpg"}) Touch(dir / f);
  // The limit includes the name without a number: img, img1, img2 and img3 make four. With 3 the
  // search ends at img2.jpg, which is taken, and raises.
  EXPECT_EQ(GetUniqueFileName(dir / "img.jpg", 4), dir / "img3.jpg");
  try {
    GetUniqueFileName(dir / "img.jpg", 3);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Error Too Many Files In Dir" + dir.Path() + "/");
  }
}

TEST(PathText, TrailingDelimiterAndQuotes) {
  EXPECT_EQ(AddTrailingDelimiter("/media/out"), "/media/out/");
  EXPECT_EQ(AddTrailingDelimiter("/media/out/"), "/media/out/");
  // An empty path stays empty; a delimiter would turn it into the root folder.
  EXPECT_EQ(AddTrailingDelimiter(""), "");

  const std::pair<std::string, std::string> quotes[] = {
      {"/media/out", "/media/out"},
      {"/home/me/My Photos", "\"/home/me/My Photos\""},
      {"\"/home/me/My Photos\"", "\"/home/me/My Photos\""},  // not quoted twice
      {"  /home/me/My Photos\t\r\n", "\"/home/me/My Photos\""},
      {" /media/out ", "/media/out"},
      {"", ""},
  };
  for (const auto& [in, out] : quotes) EXPECT_EQ(QuoteIfSpaces(in), out) << in;
  // The two functions undo each other for a path with blanks.
  EXPECT_EQ(UnquotePath(QuoteIfSpaces("/a b")), "/a b");
}

TEST(PathText, RectangleTexts) {
  // Blanks around a number are ignored. 2147483648 is one more than a 32-bit integer holds, so it
  // counts as no integer.
  const std::pair<std::string, Rect> cases[] = {
      {"17,162,595,214", {17, 162, 595, 214}},
      {"1,,3,4", {1, 0, 3, 4}},
      {"-5, 6 ,x,2147483648", {-5, 6, 0, 0}},  // no integer: 0
      {"1,2,3,4,5", {1, 2, 3, 4}},
      {"1,2,3", {}},  // fewer than four fields: the empty rectangle
      {"", {}},
  };
  for (const auto& [text, rect] : cases) EXPECT_EQ(StrToRect(text), rect) << text;
  EXPECT_EQ(RectToStr(StrToRect("1,,3,4")), "1,0,3,4");
  EXPECT_EQ(RectToStr({-1, 2, 30, 400}), "-1,2,30,400");
}

TEST(PathText, FormatFillsPlaceholdersInOrder) {
  EXPECT_EQ(Format("Found and restored %s images so far...", {"12"}), "Found and restored 12 images so far...");
  EXPECT_EQ(Format("%s of %s, 100%%", {"a", "b"}), "a of b, 100%");
  // A placeholder without an argument becomes empty text, while other uses of the percent sign, as
  // in the next case, stay as they are.
  EXPECT_EQ(Format("[%s|%s]", {"only"}), "[only|]");
  EXPECT_EQ(Format("%d %", {"x"}), "%d %");
  EXPECT_EQ(Format("%s", {"%s"}), "%s");  // arguments are not formats
}

TEST(FolderValues, FromTheEnvironmentAndUserDirs) {
  testutil::TempDir home;
  fs::create_directories(home / "cfg");
  std::ofstream(home / "cfg/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                "XDG_PICTURES_DIR=\"/srv/pictures/\"\n";
  // Declared after the temporary folder and so destroyed before it: the environment is restored
  // while the folder still exists.
  EnvGuard env;
  env.Set("HOME", home.Path());
  env.Set("XDG_CONFIG_HOME", home / "cfg");
  env.Set("TMPDIR", home / "tmp");
  InitFolderValues();

  EXPECT_EQ(MyDocumentsFolder, home / "Dokumente/");
  EXPECT_EQ(AppDataFolder, home / "cfg/");
  EXPECT_EQ(TempFolder, home / "tmp/");
  // The configured path already ends in a slash, and no second one is added.
  EXPECT_EQ(GetSpecialFolder(sfMyPictures), "/srv/pictures/");
  EXPECT_EQ(GetSpecialFolder(sfMyMusic), home.Path() + "/");  // not configured: the home folder
  // Also not configured, but unlike the music folder it falls back to a folder of its own below
  // home.
  EXPECT_EQ(GetSpecialFolder(sfDesktop), home / "Desktop/");
  EXPECT_EQ(GetSpecialFolder(sfProfile), home.Path() + "/");
  EXPECT_EQ(GetSpecialFolder(12345), "");
  EXPECT_EQ(ExeFolder, platform::ParentFolder(platform::ExecutablePath()) + "/");
  // Callers can append a file name directly, because each of these values ends in a delimiter.
  for (const std::string* v : {&ProgramFilesFolder, &TempFolder, &WindowsFolder, &SystemFolder, &MyDocumentsFolder,
                               &ExeFolder, &AppDataFolder}) {
    ASSERT_FALSE(v->empty());
    EXPECT_EQ(v->back(), '/');
  }

  env.Unset("XDG_CONFIG_HOME");
  env.Unset("TMPDIR");
  InitFolderValues();
  EXPECT_EQ(MyDocumentsFolder, home.Path() + "/");  // no user-dirs.dirs under ~/.config
  EXPECT_EQ(AppDataFolder, home / ".config/");
  EXPECT_EQ(TempFolder, "/tmp/");
}

TEST(FolderValues, UserDirsParser) {
  // The key is the part between XDG_ and _DIR. Comments, relative paths and names without the
  // prefix are left out, and $HOMEX is not taken for $HOME. "$HOME/" loses its slash, and escaped
  // quotes become plain ones.
  const auto dirs = platform::ParseUserDirs(
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "  # XDG_MUSIC_DIR=\"$HOME/Music\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
      "XDG_VIDEOS_DIR=\"/abs/My\\\"Videos\\\"\"\n"
      "XDG_TEMPLATES_DIR=relative\n"
      "XDG_PUBLICSHARE_DIR=\"$HOMEX/share\"\n"
      "NOT_XDG=\"/x\"\n",
      "/home/u");
  const std::map<std::string, std::string> expected{
      {"DESKTOP", "/home/u/Desktop"}, {"DOWNLOAD", "/home/u"}, {"VIDEOS", "/abs/My\"Videos\""}};
  EXPECT_EQ(dirs, expected);
}

TEST(FolderValues, MacrosExpandWithoutRegardToCase) {
  const std::string exe = ExeFolder;
  EXPECT_EQ(ExpandPathMacros("<EXE>help.htm"), exe + "help.htm");
  EXPECT_EQ(ExpandPathMacros("<exe>a <Exe>b"), exe + "a " + exe + "b");
  EXPECT_EQ(ExpandPathMacros("<tmp>x"), TempFolder + "x");
  EXPECT_EQ(ExpandPathMacros("<pf><win><sys><mydoc><appdata>"),
            ProgramFilesFolder + WindowsFolder + SystemFolder + MyDocumentsFolder + AppDataFolder);
  EXPECT_EQ(ExpandPathMacros("https://www.example.org/"), "https://www.example.org/");
  // Unknown names in angle brackets stay in the text unchanged.
  EXPECT_EQ(ExpandPathMacros("<home>x <ex>"), "<home>x <ex>");
}

TEST(DriveRoots, ListIsReplacedByTheNamespaceRoots) {
  // A machine of our own (no block devices, one image), so that devices other tests attach
  // meanwhile cannot change the list between the two looks at it.
  testutil::TempDir dir;
  std::filesystem::create_directories(dir / "sys");
  std::filesystem::create_directories(dir / "dev");
  testutil::WriteFile(dir / "mounts", {});
  testutil::WriteFile(dir / "card.img", std::vector<uint8_t>(4096, 0));
  // The roots are shared by the whole process, so the old ones are kept and put back at the end.
  const platform::DriveNamespaceRoots saved = platform::GetDriveNamespaceRoots();
  platform::DriveNamespaceRoots roots;
  roots.sysClassBlock = dir / "sys";
  roots.mounts = dir / "mounts";
  roots.dev = dir / "dev";
  platform::SetDriveNamespaceRoots(roots);
  const char letter = platform::RegisterImageDrive(dir / "card.img");
  ASSERT_NE(letter, 0);
  // The old entry shows that the list is replaced and not extended.
  std::vector<std::string> list{"stale"};
  GetDriveRoots(list);
  EXPECT_EQ(list, platform::LogicalDriveRoots());
  // After the drive letter each root must read ":\".
  for (const auto& root : list) EXPECT_EQ(root.substr(1), ":\\") << root;
  platform::UnregisterImageDrive(letter);
  platform::SetDriveNamespaceRoots(saved);
}
