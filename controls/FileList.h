// The file list of a folder (FileList), its items and their model; the list can follow its
// folder as files come and go and show the files in the order they were written.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "controls/FolderViews.h"
#include "controls/Types.h"

class QAbstractItemView;
class QListView;
class QStackedLayout;
class QTreeView;
class FolderWatch;
class LanguageInitObject;

class FileList;

// One item of a file list; valid until the list reads its folder again.
class FileListItem {
 public:
  int Index = -1;
  QString Caption;       // the name shown
  std::string PathName;  // absolute path
  bool IsFolder = false;
  int64_t Size = 0;
  QString TypeName;
  qint64 ModifiedMSecs = 0;  // since the epoch, UTC
  QIcon Icon;

  // Scrolls the item into view; with partialOK false the whole item.
  void MakeVisible(bool partialOK = false);

 private:
  friend class FileList;
  FileList* owner_ = nullptr;
};

class FileListModel;
class ThumbnailCache;

// A list of the files of one folder, shown as a list, as a report with columns or as
// thumbnails, that follows the folder's changes on request.
class FileList : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Root READ Root WRITE SetRootProperty)
  Q_PROPERTY(Ctrls::ShellObjectTypes ObjectTypes READ ObjectTypes WRITE SetObjectTypes)
  Q_PROPERTY(Ctrls::ListViewStyle ViewStyle READ ViewStyle WRITE SetViewStyle)
  Q_PROPERTY(bool AutoRefresh READ AutoRefresh WRITE SetAutoRefresh)
  Q_PROPERTY(bool Sorted READ Sorted WRITE SetSorted)
  Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
  Q_PROPERTY(bool HideSelection READ HideSelection WRITE SetHideSelection)
  Q_PROPERTY(bool AutoNavigate READ AutoNavigate WRITE SetAutoNavigate)
  Q_PROPERTY(bool AutoContextMenus READ AutoContextMenus WRITE SetAutoContextMenus)
  Q_PROPERTY(bool UseShellImages READ UseShellImages WRITE SetUseShellImages)

 public:
  explicit FileList(QWidget* parent = nullptr);
  ~FileList() override;

  // A root name ("rfDesktop" ...), a drive ("E:") or a folder path. The same text again
  // changes nothing; any other text (another letter case included: paths here tell case
  // apart) reads the folder it names. A text that names no folder raises EInvalidPath with
  // "Error setting path: "text"" and the previous root stays.
  QString Root() const { return root_; }
  void SetRoot(const QString& root);
  // The same for a form description, whose reader goes on after a bad value: the error is
  // dropped and the previous root stays.
  void SetRootProperty(const QString& root) noexcept;
  // The folder shown, absolute.
  const std::string& RootPath() const { return path_; }

  ShellObjectTypes ObjectTypes() const { return objectTypes_; }
  void SetObjectTypes(ShellObjectTypes types);
  ListViewStyle ViewStyle() const { return viewStyle_; }
  void SetViewStyle(ListViewStyle style);
  // Follows the folder's changes on a watcher thread; off stops the thread.
  bool AutoRefresh() const { return autoRefresh_; }
  void SetAutoRefresh(bool on);
  // True sorts by name, folders first. False shows the order the files were written: the
  // files the list was told of (NoteWritten) by when and in which order it was told, the
  // others by their modification time. A header click sorts by that column instead.
  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  // A file written into the folder now; it comes after every file noted before it.
  void NoteWritten(const std::string& path);
  // Sorts by a column (0 name, 1 size, 2 kind, 3 modified), as a header click does; -1
  // goes back to the order Sorted says.
  void SortByColumn(int column, Qt::SortOrder order = Qt::AscendingOrder);
  int SortColumn() const { return sortColumn_; }
  Qt::SortOrder SortOrder() const { return sortOrder_; }
  // Items cannot be renamed in place (this list never renames; the flag is kept).
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool r) { readOnly_ = r; }
  bool HideSelection() const { return hideSelection_; }
  void SetHideSelection(bool hide);
  // Opening a folder item shows that folder in the list instead of handing it to the desktop.
  bool AutoNavigate() const { return autoNavigate_; }
  void SetAutoNavigate(bool on) { autoNavigate_ = on; }
  bool AutoContextMenus() const { return autoContextMenus_; }
  void SetAutoContextMenus(bool on) { autoContextMenus_ = on; }
  bool UseShellImages() const { return useShellImages_; }
  void SetUseShellImages(bool on);

  // Reads the folder again, selects the item at the previously selected position when
  // there still is one, then raises OnRefresh.
  Q_INVOKABLE void Refresh();

  int ItemCount() const { return static_cast<int>(items_.size()); }
  FileListItem* Item(int index) const;
  // The first item from the top whose caption is exactly name; null when none is.
  FileListItem* FindItem(const QString& name) const;
  void MakeVisible(const FileListItem* item, bool partialOK = false);
  int ItemIndex() const;
  void SetItemIndex(int index);
  FileListItem* Selected() const { return Item(ItemIndex()); }
  // Opens the item: a folder with AutoNavigate is shown in the list, anything else goes to
  // ShellOpenProc (a message box says so when nothing opened it).
  void OpenItem(const FileListItem* item);
  // With AutoNavigate, Backspace: the folder above the one shown, never above the folder the
  // list was given (SetRoot); the folder come from is selected. False when there is none.
  bool GoUp();
  // Names not listed in the folder given by SetRoot (the program's own files there).
  void SetHiddenNames(const QStringList& names);
  // The folder given by SetRoot, which the folders opened in the list lie below.
  const std::string& TopPath() const { return topPath_; }

  // The view showing the items now (a list or a report); for tests and screenshots.
  QAbstractItemView* CurrentView() const;
  // The cache of the Thumbnails view, made on first use.
  ThumbnailCache* Thumbnails();
  // The longer side of a thumbnail, in pixels.
  static constexpr int kThumbnailEdge = 96;
  // Whether the watcher thread runs.
  bool Watching() const;

 signals:
  void OnRefresh(QObject* Sender);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ReadFolder();
  // Shows a folder below the top without changing the top; raises EInvalidPath.
  void Navigate(const std::string& path);
  void ShowContextMenu(QAbstractItemView* view, const QPoint& pos);
  void ApplyColumns();
  void RetranslateColumns();
  // Puts items_ in the order of the column or the written order, and numbers them.
  void OrderItems();

  QString root_;
  std::string path_, topPath_;
  QStringList hiddenNames_;
  ShellObjectTypes objectTypes_ = ShellObjectTypes(otFolders | otNonFolders);
  ListViewStyle viewStyle_ = vsIcon;
  bool autoRefresh_ = false, sorted_ = true, readOnly_ = false, hideSelection_ = true;
  bool autoNavigate_ = true, autoContextMenus_ = true, useShellImages_ = true;
  std::vector<std::unique_ptr<FileListItem>> items_;
  struct WrittenEntry {
    int64_t ms, seq;
  };
  std::unordered_map<std::string, WrittenEntry> written_;  // by file name
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  FileListModel* model_ = nullptr;
  ThumbnailCache* thumbnails_ = nullptr;
  QListView* listView_ = nullptr;
  QTreeView* reportView_ = nullptr;
  QStackedLayout* stack_ = nullptr;
  std::unique_ptr<FolderWatch> notifier_;
  LanguageInitObject* languageInit_ = nullptr;
};
