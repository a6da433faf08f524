// The folder tree and the root names: what each name stands for on this desktop, folders
// only, the selected path and its change event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "common/test_util.h"
#include "controls/FolderTree.h"
#include "controls/Places.h"
#include "controls_util.h"

using ctltest::MakeDir;
using ctltest::Touch;

namespace {

// Points HOME and the XDG variables at a fake home for one test.
class FakeHome {
 public:
  // Takes the old values first, then sets the new ones. With both XDG variables unset, lookups
  // must fall back to folders under HOME, such as $HOME/.config. The environment belongs to the
  // whole process, so the object has to outlive every lookup the test makes.
  explicit FakeHome(const std::string& home) {
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(v);
      // The value is copied into a string at once, because the pointer from getenv may not survive
      // the setenv and unsetenv calls below. An unset variable is kept as nullopt, apart from one
      // set to the empty string.
      saved_[v] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  // Puts each variable back as it was. One that was unset is removed again, since setting it to an
  // empty string would leave a different state for the next test.
  ~FakeHome() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Builds a home with folders of known names, then compares each root name with the folder it must
// give. Names without a counterpart have to give the home folder, not an error.
TEST(RootFolders, EveryNameMapsToAFolderOfThisDesktop) {
  testutil::TempDir home;
  // Declared after home and so destroyed before it: the environment is restored while the folder
  // object still exists.
  FakeHome fake(home.Path());
  MakeDir(home / "Schreibtisch");
  MakeDir(home / "Dokumente");
  MakeDir(home / "Vorlagen");
  MakeDir(home / ".config/autostart");
  MakeDir(home / ".local/share/applications");
  MakeDir(home / ".local/share/Trash/files");
  MakeDir(home / ".local/share/fonts");
  // The names here differ from the usual English ones, so rfDesktop can only give Schreibtisch if
  // this file is read and its $HOME is expanded.
  Touch(home / ".config/user-dirs.dirs",
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
        "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n");
  const std::string h = home.Path();
  const std::map<std::string, std::string> expected = {
      {"rfDesktop", h + "/Schreibtisch"},
      {"rfDesktopDirectory", h + "/Schreibtisch"},
      {"rfMyComputer", "/"},
      {"rfPersonal", h + "/Dokumente"},
      {"rfTemplates", h + "/Vorlagen"},
      {"rfAppData", h + "/.config"},
      {"rfStartup", h + "/.config/autostart"},
      {"rfPrograms", h + "/.local/share/applications"},
      {"rfStartMenu", h + "/.local/share/applications"},
      {"rfRecycleBin", h + "/.local/share/Trash/files"},
      {"rfFonts", h + "/.local/share/fonts"},
      // No counterpart here: the home folder.
      {"rfNetwork", h},
      {"rfControlPanel", h},
      {"rfPrinters", h},
      {"rfPrintHood", h},
      {"rfInternet", h},
      {"rfFavorites", h},
      {"rfRecent", h},
      {"rfSendTo", h},
      {"rfCommonDesktopDirectory", h},
  };
  for (const auto& [name, path] : expected) {
    auto rf = RootFolderFromName(name);
    // ASSERT, not EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(rf) << name;
    EXPECT_EQ(RootFolderPath(*rf), path) << name;
  }
  // Every name resolves to an existing folder, whatever this machine has.
  for (const std::string& name : RootFolderNames()) {
    // This loop takes its names from the control itself, so a name added there but not to the
    // table above is still checked for giving an existing folder.
    const std::string path = ResolveRootText(name);
    EXPECT_FALSE(path.empty()) << name;
    EXPECT_TRUE(std::filesystem::is_directory(path)) << name;
  }
  // Mapped folders that do not exist fall back to the home folder too.
  std::filesystem::remove_all(home / "Vorlagen");
  // The user-dirs.dirs file still names Vorlagen, so the entry alone is not enough: the folder has
  // to exist when it is looked up.
  EXPECT_EQ(RootFolderPath(rfTemplates), h);
}

// A root text is either a root name or a path. Paths come back normalised, without a trailing
// slash or "..", and the empty string is the answer for whatever is not an existing folder.
TEST(RootFolders, RootTexts) {
  testutil::TempDir dir;
  MakeDir(dir / "Photos");
  Touch(dir / "file");
  EXPECT_EQ(ResolveRootText("RFMYCOMPUTER"), "/");  // a name, not a path: any case
  EXPECT_EQ(ResolveRootText(dir / "Photos/"), dir / "Photos");
  EXPECT_EQ(ResolveRootText(dir / "Photos/../Photos"), dir / "Photos");
  // Differs from Photos only in case, so this needs a file system that tells case apart.
  EXPECT_EQ(ResolveRootText(dir / "photos"), "");
  EXPECT_EQ(ResolveRootText(dir / "file"), "");
  EXPECT_EQ(ResolveRootText(""), "");
  EXPECT_EQ(ResolveRootText("rfNoSuchFolder"), "");
}

TEST(RootFolders, MountedVolumesAUserSavesTo) {
  // Each row holds device, mount point and type. The table writes a space in a mount point as
  // octal 040, which is 32, so MY\040CARD must come back as "MY CARD". The root, /proc and /run
  // rows are dropped, the repeated /mnt/photos counts once, and the order of the table is kept.
  const std::string table =
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /media/alice/MY\\040CARD vfat rw 0 0\n"
      "/dev/sdc1 /run/media/bob/BACKUP ext4 rw 0 0\n"
      "/dev/sdd1 /mnt/photos ext4 rw 0 0\n"
      "/dev/sdd1 /mnt/photos ext4 rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n";
  EXPECT_EQ(MountedVolumeFolders(table),
            (std::vector<std::string>{"/media/alice/MY CARD", "/run/media/bob/BACKUP", "/mnt/photos"}));
}

TEST(RootFolders, DisplayNamesAndSizes) {
  // Question marks before the digits at the start are removed. One before a letter, or after other
  // text, stays.
  EXPECT_EQ(CleanDisplayName("?1?2 Disk"), "12 Disk");
  EXPECT_EQ(CleanDisplayName("?A?"), "?A?");
  EXPECT_EQ(CleanDisplayName("Card?1"), "Card?1");
  // The number of decimals depends on the rounded value: 102297 / 1024 is 99.899 and gives "99.9
  // KB", while 102399 / 1024 is 99.999, which would round to 100.0 and so is written "100 KB". The
  // 500 is widened before the shift because 500 * 2^30 does not fit in 32 bits.
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {102297, "99.9 KB"},
               {102399, "100 KB"},
               {7948206080, "7.4 GB"},
               {int64_t(500) << 30, "500 GB"}};
  for (const Case& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

class FolderTreeTest : public ::testing::Test {
 protected:
  testutil::TempDir dir;
};

TEST_F(FolderTreeTest, ShowsFoldersOnlyAndReportsTheSelection) {
  MakeDir(dir / "Photos/2024");
  MakeDir(dir / "Music");
  MakeDir(dir / ".cache");
  Touch(dir / "note.txt");
  FolderTree tree;
  tree.SetRoot(QString::fromStdString(dir.Path()));
  ASSERT_EQ(tree.topLevelItemCount(), 1);
  TreeNode* top = tree.topLevelItem(0);
  EXPECT_EQ(FolderTree::NodePath(top), dir.Path());
  EXPECT_TRUE(top->isExpanded());
  // Four entries were made, but the hidden .cache and the file note.txt are left out. Music comes
  // first although it was created after Photos.
  ASSERT_EQ(top->childCount(), 2);
  EXPECT_EQ(top->child(0)->text(0), "Music");
  EXPECT_EQ(top->child(1)->text(0), "Photos");

  EXPECT_EQ(tree.SelectedPath(), "");
  std::vector<std::string> changes;
  // Connected after SetRoot, so the list records only the selections made below.
  QObject::connect(&tree, &FolderTree::OnChange, [&](QObject* sender, TreeNode* node) {
    EXPECT_EQ(sender, &tree);
    changes.push_back(FolderTree::NodePath(node));
  });
  tree.setCurrentItem(top->child(1));
  EXPECT_EQ(tree.SelectedPath(), dir / "Photos");
  EXPECT_TRUE(tree.SelectPath(dir / "Photos/2024"));
  EXPECT_EQ(tree.SelectedPath(), dir / "Photos/2024");
  // One entry for each selection: going down to 2024 reports the final folder and no step on the
  // way.
  EXPECT_EQ(changes, (std::vector<std::string>{dir / "Photos", dir / "Photos/2024"}));
  // Qt keeps the current item when the selection is cleared, so the empty path shows that
  // SelectedPath follows the selection.
  tree.clearSelection();
  EXPECT_EQ(tree.SelectedPath(), "");
  EXPECT_FALSE(tree.SelectPath("/nowhere/else"));
}

// Photos and photos hold differently named children, so the child's text proves which of the two
// was opened. Needs a case-sensitive file system.
TEST_F(FolderTreeTest, RootTellsLetterCaseApartAndKeepsTheOldOneOnError) {
  MakeDir(dir / "Photos/upper");
  MakeDir(dir / "photos/lower");
  FolderTree tree;
  tree.SetRoot(QString::fromStdString(dir / "Photos"));
  EXPECT_EQ(tree.topLevelItem(0)->child(0)->text(0), "upper");
  tree.SetRoot(QString::fromStdString(dir / "photos"));
  EXPECT_EQ(tree.topLevelItem(0)->child(0)->text(0), "lower");
  // The failed call must leave the root as it was, which the next line checks.
  EXPECT_THROW(tree.SetRoot(QString::fromStdString(dir / "PHOTOS")), EInvalidPath);
  EXPECT_EQ(tree.Root(), QString::fromStdString(dir / "photos"));
}

TEST_F(FolderTreeTest, TheDesktopShowsTheUsersPlacesAndTheFileSystem) {
  // Has to come before the tree, which fills its top level from the home folder while it is
  // constructed.
  FakeHome fake(dir.Path());
  MakeDir(dir / "Desktop");
  FolderTree tree;  // Root "rfDesktop"
  std::vector<std::string> tops;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) tops.push_back(FolderTree::NodePath(tree.topLevelItem(i)));
  ASSERT_GE(tops.size(), 3u);
  // Only the first two places have a fixed position. What follows can vary with the machine, so
  // "/" is searched for instead of being expected at an index.
  EXPECT_EQ(tops[0], dir.Path());
  EXPECT_EQ(tops[1], dir / "Desktop");
  EXPECT_NE(std::find(tops.begin(), tops.end(), "/"), tops.end());
}

}  // namespace
