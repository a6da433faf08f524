// The file list: reading its folder, following changes on its watcher thread, finding
// items, roots that tell letter case apart, the report columns and opening items.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeView>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "common/test_util.h"
#include "controls/FileList.h"
#include "controls_util.h"
#include "support/MessageBox.h"

using ctltest::MakeDir;
using ctltest::Touch;
using ctltest::WaitFor;

namespace {

// Sorts the captions by character code, so a test can compare contents whatever order the list
// shows them in. An expected list has to be written in that order, which puts ".hidden.jpg" before
// ".hiddenfolder" because the dot comes before "f".
QStringList Captions(const FileList& list) {
  QStringList out;
  for (int i = 0; i < list.ItemCount(); ++i) out << list.Item(i)->Caption;
  out.sort();
  return out;
}

// The temporary folder is a member while the lists are locals of the test bodies, so a list is
// destroyed, and its watching ends, before its folder is deleted.
class FileListTest : public ::testing::Test {
 protected:
  // Loaded anew before each test, because headings and messages are compared as English text and
  // one test below swaps the table.
  void SetUp() override { ctltest::LoadEnglish(); }
  testutil::TempDir dir;
};

TEST_F(FileListTest, FollowsFilesOfItsFolderButNotOfSubFolders) {
  MakeDir(dir / "sub");
  FileList list;
  list.SetObjectTypes(otNonFolders);
  list.SetAutoRefresh(true);
  list.SetRoot(QString::fromStdString(dir.Path()));
  int refreshes = 0;
  QObject::connect(&list, &FileList::OnRefresh, [&](QObject* sender) {
    EXPECT_EQ(sender, &list);
    ++refreshes;
  });
  // The watcher has to be running before the first file is made, or the change could go unnoticed.
  // The count is 0 although "sub" exists, since only non-folders are listed.
  ASSERT_TRUE(list.Watching());
  EXPECT_EQ(list.ItemCount(), 0);

  Touch(dir / "img.jpg");
  ASSERT_TRUE(WaitFor([&] { return list.FindItem("img.jpg") != nullptr; }));
  // A lower bound only: making a file and writing to it can be reported as more than one change.
  EXPECT_GE(refreshes, 1);

  // A file in a sub-folder changes nothing here.
  const int before = refreshes;
  Touch(dir / "sub/inner.jpg");
  // That nothing happens can't be waited for by a condition, so the event loop runs for the whole
  // settling time before the counts are compared.
  ctltest::Settle();
  EXPECT_EQ(refreshes, before);

  std::filesystem::rename(dir / "img.jpg", dir / "img1.jpg");
  // Waits for both halves of the rename, since the new name could appear in one refresh and the
  // old one vanish in another.
  ASSERT_TRUE(WaitFor([&] { return list.FindItem("img1.jpg") && !list.FindItem("img.jpg"); }));
  EXPECT_GT(refreshes, before);

  const int beforeDelete = refreshes;
  std::filesystem::remove(dir / "img1.jpg");
  ASSERT_TRUE(WaitFor([&] { return list.ItemCount() == 0; }));
  EXPECT_GT(refreshes, beforeDelete);
}

TEST_F(FileListTest, FollowsTheNewRootAfterARootChange) {
  MakeDir(dir / "a");
  MakeDir(dir / "b");
  FileList list;
  list.SetAutoRefresh(true);
  list.SetRoot(QString::fromStdString(dir / "a"));
  list.SetRoot(QString::fromStdString(dir / "b"));
  // The file in the old folder is written first. A watcher still following "a" would have had its
  // chance to report it by the time new.jpg is found.
  Touch(dir / "a/old.jpg");
  Touch(dir / "b/new.jpg");
  ASSERT_TRUE(WaitFor([&] { return list.FindItem("new.jpg") != nullptr; }));
  EXPECT_EQ(list.FindItem("old.jpg"), nullptr);
}

TEST_F(FileListTest, SwitchingAutoRefreshOffStopsTheWatcher) {
  FileList list;
  list.SetRoot(QString::fromStdString(dir.Path()));
  // Here the root is set before the watching is switched on, the reverse of the tests above; the
  // watcher has to start either way.
  list.SetAutoRefresh(true);
  ASSERT_TRUE(list.Watching());
  list.SetAutoRefresh(false);
  EXPECT_FALSE(list.Watching());
  int refreshes = 0;
  QObject::connect(&list, &FileList::OnRefresh, [&] { ++refreshes; });
  Touch(dir / "img.jpg");
  ctltest::Settle();
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(list.ItemCount(), 0);
}

// The list goes while its watcher has a refresh waiting for the user-interface thread and
// while files keep coming: the destructor must not hang and nothing may run afterwards.
TEST_F(FileListTest, DestroyedMidChangeStopsItsWatcherCleanly) {
  // Atomic because the writer thread reads the flag while the test's thread clears it.
  std::atomic<bool> writing{true};
  std::atomic<int> refreshesAfterDelete{0};
  bool deleted = false;
  std::thread writer([&] {
    // The limit ends the thread by itself after 2000 files, and the pause spreads them over at
    // least two seconds, so that changes keep coming while lists are made and deleted.
    for (int i = 0; writing && i < 2000; ++i) {
      Touch(dir / ("img" + std::to_string(i) + ".jpg"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // A failed assertion returns early: the writer still stops and is joined.
  struct StopWriter {
    std::atomic<bool>& writing;
    std::thread& writer;
    // Runs before the thread object is destroyed, as it is declared after it; destroying a thread
    // that is still joinable would end the whole program. On the normal path the thread has been
    // joined already, hence the test for joinable.
    ~StopWriter() {
      writing = false;
      if (writer.joinable()) writer.join();
    }
  } stopWriter{writing, writer};
  // Repeated because the moment at which the deletion meets the watcher's work differs from round
  // to round.
  for (int round = 0; round < 5; ++round) {
    auto* list = new FileList;
    list->SetAutoRefresh(true);
    list->SetRoot(QString::fromStdString(dir.Path()));
    QObject::connect(list, &FileList::OnRefresh, [&] {
      if (deleted) ++refreshesAfterDelete;
    });
    int seen = 0;
    // Connected after SetRoot, so only refreshes that come from the watcher are counted. Two of
    // them show that it is following the folder before the list is deleted.
    QObject::connect(list, &FileList::OnRefresh, [&] { ++seen; });
    // Under valgrind on a busy machine two refreshes can take many seconds.
    ASSERT_TRUE(WaitFor([&] { return seen >= 2; }, 60000));
    // Let the watcher post one more refresh and wait for it, then pull the list away.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set before the delete, so that a refresh raised from within the destructor counts as well.
    // The sleep above ran no event loop, which leaves a posted refresh still pending at this
    // point.
    deleted = true;
    delete list;
    // Gives anything left in the event queue the chance to run while the flag is still set; the
    // flag is cleared only then, for the next round's list.
    ctltest::Settle(50);
    deleted = false;
  }
  writing = false;
  writer.join();
  EXPECT_EQ(refreshesAfterDelete, 0);
}

// A handler of a watcher's refresh may end the watching itself (the watcher thread is then
// waiting for that very refresh) or move the list to another folder.
TEST_F(FileListTest, HandlersMayStopOrMoveTheWatchingFromInsideARefresh) {
  MakeDir(dir / "a");
  MakeDir(dir / "b");
  FileList list;
  list.SetAutoRefresh(true);
  list.SetRoot(QString::fromStdString(dir / "a"));
  int refreshes = 0;
  // The count goes up before SetRoot is called. SetRoot must not raise OnRefresh itself: that
  // would be refresh 2, the watching would stop at once, and two.jpg would never be listed.
  QObject::connect(&list, &FileList::OnRefresh, [&] {
    if (++refreshes == 1) list.SetRoot(QString::fromStdString(dir / "b"));
    else list.SetAutoRefresh(false);
  });
  Touch(dir / "a/one.jpg");
  ASSERT_TRUE(WaitFor([&] { return list.RootPath() == dir / "b"; }));
  Touch(dir / "b/two.jpg");
  ASSERT_TRUE(WaitFor([&] { return !list.Watching(); }));
  EXPECT_EQ(refreshes, 2);
  EXPECT_NE(list.FindItem("two.jpg"), nullptr);
}

TEST_F(FileListTest, FindItemMatchesWholeCaptionsExactly) {
  for (const char* name : {"img", "img.jpg", "img1.jpg", "IMG.JPG"}) Touch(dir / name);
  FileList list;
  list.SetSorted(true);
  list.SetRoot(QString::fromStdString(dir.Path()));
  // The near misses are a prefix ("im"), a name cut short ("img.jp"), an added blank and a mixed
  // case ("Img.jpg") that fits neither img.jpg nor IMG.JPG. Both of those exist, so a lookup that
  // ignored case could return the wrong one.
  struct Case {
    const char* name;
    const char* found;  // null: none
  } cases[] = {
      {"img", "img"},  {"img.jpg", "img.jpg"}, {"IMG.JPG", "IMG.JPG"}, {"img1.jpg", "img1.jpg"}, {"Img.jpg", nullptr},
      {"im", nullptr}, {"img.jp", nullptr},    {"", nullptr},          {"img.jpg ", nullptr},
  };
  for (const Case& c : cases) {
    const FileListItem* item = list.FindItem(c.name);
    if (!c.found) {
      EXPECT_EQ(item, nullptr) << c.name;
    } else {
      ASSERT_NE(item, nullptr) << c.name;
      EXPECT_EQ(item->Caption, c.found);
      // Index has to be the item's position in the list, so looking it up again gives the same
      // object.
      EXPECT_EQ(list.Item(item->Index), item);
    }
  }
  // The first from the top, when two items share a caption in another letter case only.
  EXPECT_EQ(list.FindItem("IMG.JPG")->PathName, dir / "IMG.JPG");

  testutil::TempDir empty;
  // The previous folder did hold "img", so this also shows that a root change leaves no old items
  // to be found.
  list.SetRoot(QString::fromStdString(empty.Path()));
  EXPECT_EQ(list.FindItem("img"), nullptr);
}

TEST_F(FileListTest, MakeVisibleScrollsTheItemIntoView) {
  for (int i = 0; i < 200; ++i) Touch(dir / ("img" + std::to_string(i) + ".jpg"));
  FileList list;
  list.resize(300, 120);
  list.SetViewStyle(vsReport);
  list.SetRoot(QString::fromStdString(dir.Path()));
  // The view has to be shown and laid out before the rectangles of its rows mean anything.
  list.show();
  FileListItem* last = list.Item(list.ItemCount() - 1);
  QAbstractItemView* view = list.CurrentView();
  const QModelIndex index = view->model()->index(last->Index, 0);
  // Checks the starting point: 200 rows don't fit into a height of 120, so the last one is out of
  // sight. Without this the check after MakeVisible could pass with no scrolling.
  EXPECT_FALSE(view->viewport()->rect().contains(view->visualRect(index)));
  last->MakeVisible(false);
  EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(index)));
}

TEST_F(FileListTest, RootTellsLetterCaseApart) {
  MakeDir(dir / "Photos");
  MakeDir(dir / "photos");
  Touch(dir / "Photos/upper.jpg");
  Touch(dir / "photos/lower.jpg");
  FileList list;
  list.SetRoot(QString::fromStdString(dir / "Photos"));
  EXPECT_EQ(Captions(list), QStringList{"upper.jpg"});
  // The two roots differ in one letter's case only. A comparison that ignored case would take this
  // for the root already set and keep showing upper.jpg.
  list.SetRoot(QString::fromStdString(dir / "photos"));
  EXPECT_EQ(Captions(list), QStringList{"lower.jpg"});
  EXPECT_EQ(list.RootPath(), dir / "photos");

  // The same text again does not read the folder again.
  Touch(dir / "photos/later.jpg");
  list.SetRoot(QString::fromStdString(dir / "photos"));
  EXPECT_EQ(Captions(list), QStringList{"lower.jpg"});
}

TEST_F(FileListTest, UnresolvableRootRaisesAndKeepsThePreviousOne) {
  Touch(dir / "img.jpg");
  FileList list;
  const QString good = QString::fromStdString(dir.Path());
  list.SetRoot(good);
  const std::string missing = dir / "missing";
  // Two ways to fail: a name that doesn't exist, and one that exists but is a file. The message
  // quotes the path as it was given.
  for (const std::string& bad : {missing, dir / "img.jpg"}) {
    try {
      list.SetRoot(QString::fromStdString(bad));
      ADD_FAILURE() << "no error for " << bad;
    } catch (const EInvalidPath& e) {
      EXPECT_EQ(std::string(e.what()), "Error setting path: \"" + bad + "\"");
    }
    // The failed call must leave both the root's text and the items as they were, so the second
    // bad path starts from the same state as the first.
    EXPECT_EQ(list.Root(), good);
    EXPECT_EQ(Captions(list), QStringList{"img.jpg"});
  }
}

TEST_F(FileListTest, ObjectTypesChooseFoldersFilesAndHiddenOnes) {
  MakeDir(dir / "folder");
  MakeDir(dir / ".hiddenfolder");
  Touch(dir / "file.jpg");
  Touch(dir / ".hidden.jpg");
  FileList list;
  list.SetRoot(QString::fromStdString(dir.Path()));
  // otHidden adds to the kinds chosen and doesn't choose one itself: with otNonFolders it brings
  // in .hidden.jpg but not .hiddenfolder.
  struct Case {
    ShellObjectTypes types;
    QStringList shown;
  } cases[] = {
      {otNonFolders, {"file.jpg"}},
      {otFolders, {"folder"}},
      {otFolders | otNonFolders, {"file.jpg", "folder"}},
      {otNonFolders | otHidden, {".hidden.jpg", "file.jpg"}},
      {otFolders | otNonFolders | otHidden, {".hidden.jpg", ".hiddenfolder", "file.jpg", "folder"}},
  };
  for (const Case& c : cases) {
    // The new types take effect at once; no Refresh is called before the captions are read.
    list.SetObjectTypes(c.types);
    EXPECT_EQ(Captions(list), c.shown) << int(c.types);
  }
}

TEST_F(FileListTest, RefreshKeepsTheSelectedPositionAndRaisesOnRefresh) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) Touch(dir / name);
  FileList list;
  list.SetRoot(QString::fromStdString(dir.Path()));
  int refreshes = 0;
  QObject::connect(&list, &FileList::OnRefresh, [&] { ++refreshes; });
  list.SetItemIndex(2);
  Touch(dir / "d.jpg");
  list.Refresh();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(list.ItemCount(), 4);
  EXPECT_EQ(list.ItemIndex(), 2);

  // The position is gone: nothing is selected.
  list.SetItemIndex(3);
  std::filesystem::remove(dir / "a.jpg");
  std::filesystem::remove(dir / "b.jpg");
  // Four items less two leave positions 0 and 1, so the selected position 3 no longer exists. The
  // selection is not moved to the nearest item.
  list.Refresh();
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(list.ItemIndex(), -1);
}

TEST_F(FileListTest, ReportColumnsComeFromTheLanguageTable) {
  FileList list;
  list.SetViewStyle(vsReport);
  auto* report = qobject_cast<QTreeView*>(list.CurrentView());
  ASSERT_NE(report, nullptr);
  QAbstractItemModel* model = report->model();
  struct Col {
    const char* caption;
    bool right;
  } cols[] = {{"Name", false}, {"Size", true}, {"Type", false}, {"Modified", false}};
  ASSERT_EQ(model->columnCount(), 4);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), cols[c].caption);
    const int align = model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
    // The alignment is a set of flags that can hold a vertical part too, so only the right-hand
    // bit is tested.
    EXPECT_EQ((align & Qt::AlignRight) != 0, cols[c].right) << c;
  }
  // Another table: the headings follow at once.
  const std::string other = "CapShellDefaultNameStr=Nom\r\nCapShellDefaultSizeStr=Taille\r\n";
  platform::MemoryStream s(std::vector<uint8_t>(other.begin(), other.end()));
  Language.LoadFromStream(s);
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Nom");
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Taille");
  // Language is shared by the whole program, so the English table goes back for whatever runs
  // next.
  ctltest::LoadEnglish();
}

TEST_F(FileListTest, OpensItemsAsOneArgumentAndNavigatesIntoFolders) {
  MakeDir(dir / "sub folder");
  Touch(dir / "my photo; rm -rf x.jpg");
  std::vector<std::string> opened;
  const ShellOpenHook saved = ShellOpenProc;
  // Stands in for the desktop's opener and records the path. Returning true reports the file as
  // opened; a false result brings up a message, as the next test shows.
  ShellOpenProc = [&](const std::string& path) {
    opened.push_back(path);
    return true;
  };
  FileList list;
  list.SetSorted(true);
  list.SetRoot(QString::fromStdString(dir.Path()));
  list.show();
  FileListItem* file = list.FindItem("my photo; rm -rf x.jpg");
  ASSERT_NE(file, nullptr);

  list.SetItemIndex(file->Index);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // sendEvent delivers the key before it returns, so the result can be checked without running the
  // event loop.
  QApplication::sendEvent(list.CurrentView(), &enter);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], dir / "my photo; rm -rf x.jpg");

  // Emitting the view's own signal takes the way of a real double click without working out mouse
  // positions.
  emit list.CurrentView()->doubleClicked(list.CurrentView()->model()->index(file->Index, 0));
  EXPECT_EQ(opened.size(), 2u);

  // A folder becomes the root instead.
  FileListItem* folder = list.FindItem("sub folder");
  ASSERT_NE(folder, nullptr);
  emit list.CurrentView()->doubleClicked(list.CurrentView()->model()->index(folder->Index, 0));
  EXPECT_EQ(list.RootPath(), dir / "sub folder");
  EXPECT_EQ(opened.size(), 2u);
  ShellOpenProc = saved;
}

// Kept outside the test because RecordMessage is a plain function and can't capture a local. It
// outlives a single test, so it is cleared before use.
std::vector<std::string> shownMessages;
// Takes the place of the message box and answers as if OK had been pressed, so no window waits for
// a user.
int32_t RecordMessage(const std::string& text, const std::string&, int, int, const MsgButtons&) {
  shownMessages.push_back(text);
  return ModalOK;
}

// Date folders two levels deep are browsed in every view: a double click opens a folder,
// Backspace goes back up (the folder come from selected) but never above the list's own
// folder; a file nothing can open says so.
TEST_F(FileListTest, FoldersOpenAndBackspaceGoesUpToTheListsFolder) {
  MakeDir(dir / "2026/12-24");
  Touch(dir / "2026/12-24/img.jpg");
  const ShellOpenHook savedOpen = ShellOpenProc;
  const MessageBoxHook savedBox = MessageBoxProc;
  ShellOpenProc = [](const std::string&) { return false; };  // nothing opens it
  MessageBoxProc = &RecordMessage;
  shownMessages.clear();
  for (ListViewStyle style : {vsList, vsReport, vsThumbnail}) {
    SCOPED_TRACE(static_cast<int>(style));
    FileList list;
    list.SetViewStyle(style);
    list.SetRoot(QString::fromStdString(dir.Path()));
    list.show();
    // Looks the item up by name on each call, since every folder opened brings a new set of items.
    // A failed assertion in here leaves only the lambda, not the test.
    auto open = [&](const char* name) {
      FileListItem* item = list.FindItem(name);
      ASSERT_NE(item, nullptr) << name;
      emit list.CurrentView()->doubleClicked(list.CurrentView()->model()->index(item->Index, 0));
    };
    auto backspace = [&] {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
      QApplication::sendEvent(list.CurrentView(), &key);
    };
    open("2026");
    open("12-24");
    EXPECT_EQ(list.RootPath(), dir / "2026/12-24");
    EXPECT_EQ(Captions(list), QStringList{"img.jpg"});
    open("img.jpg");
    // Exactly one message: opening the two folders before it must not have raised any.
    ASSERT_EQ(shownMessages.size(), 1u);
    EXPECT_EQ(shownMessages.back(), "No program on this computer could open img.jpg. It may be damaged, or of a kind "
                                    "no installed program shows.");
    // Emptied so that the count of one holds again for the next view style.
    shownMessages.clear();
    backspace();
    EXPECT_EQ(list.RootPath(), dir / "2026");
    ASSERT_NE(list.Selected(), nullptr);
    EXPECT_EQ(list.Selected()->Caption, "12-24");
    backspace();
    EXPECT_EQ(list.RootPath(), dir.Path());
    EXPECT_EQ(list.Selected()->Caption, "2026");
    backspace();  // the top: the list stays
    EXPECT_EQ(list.RootPath(), dir.Path());
    EXPECT_FALSE(list.GoUp());
    // A new root is the new top.
    list.SetRoot(QString::fromStdString(dir / "2026"));
    // The parent could be reached a moment ago, but only because the root was set there. SetRoot
    // moves the upper limit, while opening a folder by double click leaves it where it was.
    EXPECT_FALSE(list.GoUp());
  }
  ShellOpenProc = savedOpen;
  MessageBoxProc = savedBox;
}

// The default opener hands a name to the desktop's opener as exactly one argument, whatever
// blanks and shell characters it holds.
TEST_F(FileListTest, TheDesktopOpenerGetsTheWholeNameAsOneArgument) {
  MakeDir(dir / "bin");
  const std::string opener = dir / "bin/xdg-open";
  // A small script that logs how many arguments it got and the first of them. Had "my photo.jpg"
  // been split at the blank, the log would start with 2 and the path would end at "my".
  Touch(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$SNW_OPENER_LOG\"\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The script's folder comes first in the search path, so it is found before an installed opener;
  // the old path follows because the script's surroundings may still need it.
  setenv("PATH", (dir / "bin:" + oldPath).c_str(), 1);
  setenv("SNW_OPENER_LOG", (dir / "opener.log").c_str(), 1);
  for (const char* name :
       {"my photo.jpg", "trailing.jpg ", " leading.jpg", "semi;colon $(touch x) `y`.jpg", "quote\"d.jpg"}) {
    const std::string path = dir / name;
    Touch(path);
    // Removed each time, so that the waits below can't be satisfied by the previous name's log.
    std::filesystem::remove(dir / "opener.log");
    EXPECT_TRUE(ShellOpenProc(path)) << name;
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir / "opener.log"); })) << name;
    // The shell creates the log before the text is written to it, so its existence is not enough.
    // A complete log is three bytes longer than the path: the digit 1 and two line ends.
    ASSERT_TRUE(WaitFor([&] { return testutil::ReadFile(dir / "opener.log").size() > path.size(); })) << name;
    const std::vector<uint8_t> log = testutil::ReadFile(dir / "opener.log");
    EXPECT_EQ(std::string(log.begin(), log.end()), "1\n" + path + "\n") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  // The environment belongs to the whole process and would otherwise carry over into later tests.
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("SNW_OPENER_LOG");
}

TEST_F(FileListTest, CopiesAPathToTheClipboard) {
  CopyPathToClipboard("/some where/img.jpg");
  EXPECT_EQ(QApplication::clipboard()->text(), "/some where/img.jpg");
}

// At the wizard's size no column is cut off: size, kind and date take what their texts need
// and the name the rest.
TEST_F(FileListTest, NoColumnIsCutOffAtTheWizardsSize) {
  for (int i = 0; i < 30; ++i)
    Touch(dir / ("a-rather-long-photo-name-" + std::to_string(i) + ".jpg"), std::string(40000, 'x'));
  FileList list;
  list.resize(456, 161);
  list.SetViewStyle(vsReport);
  list.SetRoot(QString::fromStdString(dir.Path()));
  list.show();
  auto* report = qobject_cast<QTreeView*>(list.CurrentView());
  ASSERT_NE(report, nullptr);
  // Lets pending layout work finish, so that the widths measured below are the final ones.
  QCoreApplication::processEvents();
  int sum = 0;
  for (int c = 0; c < 4; ++c) {
    sum += report->columnWidth(c);
    // The name column is left out because it gets only the remaining space and may show its text
    // shortened; it has its own lower limit at the end.
    if (c == 0) continue;
    const QFontMetrics fm(report->font());
    for (int row = 0; row < list.ItemCount(); ++row) {
      const QString text = report->model()->index(row, c).data().toString();
      EXPECT_GE(report->columnWidth(c), fm.horizontalAdvance(text)) << c << " " << text.toStdString();
    }
  }
  // The viewport leaves out a vertical scroll bar, so the four columns have to fit beside one when
  // the 30 rows need it.
  EXPECT_LE(sum, report->viewport()->width());
  EXPECT_GT(report->columnWidth(0), 100);
}

// The order the files were written: the files noted in that order after the others, which
// come by their modification time; a header click sorts by its column, a second one the
// other way, and the selected file stays selected.
TEST_F(FileListTest, WrittenOrderAndHeaderClicksSort) {
  // Unlike Captions, this keeps the list's own order, which is what is being tested.
  const auto Shown = [](const FileList& list) {
    QStringList out;
    for (int i = 0; i < list.ItemCount(); ++i) out << list.Item(i)->Caption;
    return out;
  };
  // Taken once, so the three files given 0 seconds get exactly the same time and their order has
  // to come from something else.
  const auto base = std::filesystem::file_time_type::clock::now();
  const auto at = [&](const char* name, const std::string& bytes, int secondsAgo) {
    Touch(dir / name, bytes);
    std::filesystem::last_write_time(dir / name, base - std::chrono::seconds(secondsAgo));
  };
  at("old-b.png", std::string(300, 'x'), 100);
  at("old-a.jpg", std::string(100, 'x'), 50);
  at("img10.jpg", std::string(200, 'x'), 0);
  at("img2.jpg", std::string(400, 'x'), 0);
  at("img.tif", std::string(50, 'x'), 0);
  FileList list;
  list.SetSorted(false);
  list.SetViewStyle(vsReport);
  // The notes are made before the folder is read, and in an order that neither name nor size would
  // give: img10.jpg, img.tif, img2.jpg. The two old files are not noted and come first, the one
  // 100 seconds old before the one 50 seconds old.
  list.NoteWritten(dir / "img10.jpg");
  list.NoteWritten(dir / "img.tif");
  list.NoteWritten(dir / "img2.jpg");
  list.SetRoot(QString::fromStdString(dir.Path()));
  EXPECT_EQ(Shown(list), (QStringList{"old-b.png", "old-a.jpg", "img10.jpg", "img.tif", "img2.jpg"}));

  list.SetItemIndex(2);  // img10.jpg
  auto* report = qobject_cast<QTreeView*>(list.CurrentView());
  ASSERT_NE(report, nullptr);
  QHeaderView* header = report->header();
  struct Click {
    int column;
    QStringList want;
  };
  // By name, numbers count by value, so img2 comes before img10. By size the order is 50, 100,
  // 200, 300, 400 bytes. By date the three files with equal times fall back to their names. A
  // click on another column starts ascending again, even after a descending one.
  for (const Click& k : {Click{0, {"img.tif", "img2.jpg", "img10.jpg", "old-a.jpg", "old-b.png"}},
                         Click{0, {"old-b.png", "old-a.jpg", "img10.jpg", "img2.jpg", "img.tif"}},
                         Click{1, {"img.tif", "old-a.jpg", "img10.jpg", "old-b.png", "img2.jpg"}},
                         Click{3, {"old-b.png", "old-a.jpg", "img.tif", "img2.jpg", "img10.jpg"}}}) {
    SCOPED_TRACE(k.column);
    emit header->sectionClicked(k.column);
    EXPECT_EQ(Shown(list), k.want);
    // Sorting keeps the selected file, wherever it moves, whereas Refresh keeps the selected
    // position.
    EXPECT_EQ(list.Selected()->Caption, "img10.jpg");
    EXPECT_EQ(header->sortIndicatorSection(), k.column);
  }
  // Kind: the content type's name, then the name.
  emit header->sectionClicked(2);
  const QStringList byKind = Shown(list);
  // Only neighbours are compared, and equal kinds are allowed, so the test doesn't depend on what
  // the kinds are called.
  for (int i = 1; i < byKind.size(); ++i)
    EXPECT_LE(list.Item(i - 1)->TypeName.localeAwareCompare(list.Item(i)->TypeName), 0) << i;
  // Back to the written order; a refresh keeps the column's order.
  list.SortByColumn(-1);
  EXPECT_EQ(Shown(list), (QStringList{"old-b.png", "old-a.jpg", "img10.jpg", "img.tif", "img2.jpg"}));
  EXPECT_FALSE(header->isSortIndicatorShown());
  list.SortByColumn(1, Qt::DescendingOrder);
  list.Refresh();
  // Sizes 400, 300, 200, 100 and 50: both the column and its descending direction outlast the
  // refresh.
  EXPECT_EQ(Shown(list), (QStringList{"img2.jpg", "old-b.png", "img10.jpg", "old-a.jpg", "img.tif"}));
}

}  // namespace
