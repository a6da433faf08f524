// The controls in a form description: created by class name, published properties set
// from their texts, events wired to the form's handlers by name.
#include <gtest/gtest.h>

#include <QWidget>

#include "common/test_util.h"
#include "controls/Controls.h"
#include "controls/DrivePicker.h"
#include "controls/FileList.h"
#include "controls/FolderTree.h"
#include "controls_util.h"
#include "platform/Drives.h"
#include "support/gui/forms/Form.h"

// Stands in for the wizard's form. The reader connects events to these slots by their names, so
// renaming one means changing the description text too. Q_OBJECT in a .cpp file is also why
// forms_test.moc is included at the end.
class ControlsTestForm : public QWidget {
  Q_OBJECT
 public:
  int driveChanges = 0, refreshes = 0, treeChanges = 0;
  // Borrowed from the tree, so it is valid only while the tree and that node exist.
  TreeNode* lastNode = nullptr;

 public slots:
  void DriveBoxChange(QObject*) { ++driveChanges; }
  void WorkingFilesRefresh(QObject*) { ++refreshes; }
  void DestFolderTreeChange(QObject*, TreeNode* Node) {
    ++treeChanges;
    lastNode = Node;
  }
};

namespace {

// Returns a description with one control of each kind. The target is placed between the quotes as
// it is, so it must not contain a single quote itself.
std::string WizardControls(const std::string& target) {
  return "object F: ControlsTestForm\n"
         "  object DriveBox: TKelDriveComboBox\n"
         "    DriveTypes = [dtUnknown, dtNoRoot, dtRemovable, dtCDROM, dtRAMDISK]\n"
         "    UseShellImages = True\n"
         "    DropDownCount = 8\n"
         "    OnChange = DriveBoxChange\n"
         "  end\n"
         "  object DestFolderTree: TKelShellTreeView\n"
         "    ObjectTypes = [otFolders]\n"
         "    Root = '" +
         target +
         "'\n"
         "    UseShellImages = True\n"
         "    AutoRefresh = False\n"
         "    Indent = 19\n"
         "    RightClickSelect = True\n"
         "    ReadOnly = True\n"
         "    ShowRoot = False\n"
         "    OnChange = DestFolderTreeChange\n"
         "  end\n"
         "  object WorkingFiles: TKelShellListView\n"
         "    AutoRefresh = True\n"
         "    ObjectTypes = [otNonFolders]\n"
         "    Root = '" +
         target +
         "'\n"
         "    Sorted = False\n"
         "    ReadOnly = True\n"
         "    HideSelection = False\n"
         "    ViewStyle = vsReport\n"
         "    OnRefresh = WorkingFilesRefresh\n"
         "  end\n"
         "end\n";
}

// Reads the description into a real form, then checks each control twice: its properties against
// the texts, and its events through the form's counters.
TEST(ControlsInForms, DescriptionSetsPropertiesAndWiresEvents) {
  testutil::TempDir dir;
  ctltest::MakeDir(dir / "sub");
  ctltest::Touch(dir / "card.img", std::string(4096, '\0'));
  // Registered image drives outlive a single test, so the list is emptied before and after. The
  // clear here also covers an earlier run that stopped at a failed ASSERT.
  platform::ClearImageDrives();
  ASSERT_NE(platform::RegisterImageDrive(dir / "card.img"), 0);

  // The class names in the text can be created only once they are registered, so this precedes
  // ReadComponentText.
  RegisterControlClasses();
  ControlsTestForm form;
  std::vector<std::string> skipped;
  ReadComponentText(WizardControls(dir.Path()), &form, &skipped);
  // The message is evaluated only if the expectation fails, which means the list has an entry and
  // front() is valid.
  EXPECT_TRUE(skipped.empty()) << skipped.front();

  auto* drives = RequireComponent<DrivePicker>(&form, "DriveBox");
  EXPECT_EQ(drives->DriveTypes(), dtUnknown | dtNoRoot | dtRemovable | dtCDROM | dtRAMDISK);
  EXPECT_EQ(drives->DropDownCount(), 8);
  // Called by hand here, after all properties are set. The form must have seen exactly one change
  // by the end of it.
  drives->Loaded();
  EXPECT_GE(drives->count(), 1);
  EXPECT_EQ(form.driveChanges, 1);

  auto* tree = RequireComponent<FolderTree>(&form, "DestFolderTree");
  EXPECT_EQ(tree->ObjectTypes(), ShellObjectTypes(otFolders));
  EXPECT_EQ(tree->Indent(), 19);
  EXPECT_TRUE(tree->RightClickSelect());
  EXPECT_FALSE(tree->ShowRoot());
  // The tree shows folders only, so child 0 is sub and not card.img. The count of exactly 1 also
  // shows that setting the root raised no change.
  tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  EXPECT_EQ(form.treeChanges, 1);
  EXPECT_EQ(FolderTree::NodePath(form.lastNode), dir / "sub");

  auto* list = RequireComponent<FileList>(&form, "WorkingFiles");
  EXPECT_EQ(list->ViewStyle(), vsReport);
  EXPECT_EQ(list->ObjectTypes(), ShellObjectTypes(otNonFolders));
  EXPECT_TRUE(list->AutoRefresh());
  EXPECT_FALSE(list->Sorted());
  EXPECT_FALSE(list->HideSelection());
  EXPECT_EQ(list->RootPath(), dir.Path());
  EXPECT_EQ(list->ItemCount(), 1);  // card.img; the folder is left out
  // Created after the list was filled and without a refresh call, so the file can appear only
  // through AutoRefresh.
  ctltest::Touch(dir / "img.jpg");
  ASSERT_TRUE(ctltest::WaitFor([&] { return list->FindItem("img.jpg") != nullptr; }));
  // A lower bound, because the number of refreshes for one new file is not fixed.
  EXPECT_GE(form.refreshes, 1);
  platform::ClearImageDrives();
}

// Two values are bad, in different ways. The unknown ViewStyle is reported in skipped, while the
// missing Root folder is not reported and leaves the list at its default root. ObjectTypes stands
// after both and must still be applied.
TEST(ControlsInForms, BadValuesAreSkippedAndTheRestIsRead) {
  testutil::TempDir dir;
  RegisterControlClasses();
  QWidget form;
  std::vector<std::string> skipped;
  ReadComponentText(
      "object F: TForm\n"
      "  object L: TKelShellListView\n"
      "    Root = '" +
          (dir / "missing") +
          "'\n"
          "    ViewStyle = vsNoSuchStyle\n"
          "    ObjectTypes = [otNonFolders]\n"
          "  end\n"
          "end\n",
      &form, &skipped);
  auto* list = RequireComponent<FileList>(&form, "L");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_NE(skipped[0].find("ViewStyle"), std::string::npos) << skipped[0];
  EXPECT_EQ(list->Root(), "rfDesktop");
  EXPECT_EQ(list->ObjectTypes(), ShellObjectTypes(otNonFolders));
}

}  // namespace

#include "forms_test.moc"
