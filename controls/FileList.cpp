/*
 * Shows the content of one folder as icons, a list, a report or thumbnails. ReadFolder is the
 * centre: changes of folder, filter or default order end in it, it fills items_, and OrderItems
 * arranges and numbers them. FileListModel hands them to two views that share one selection. The
 * model refers to items_ and useShellImages_ instead of copying them, so a change to either needs
 * a model reset. Each read destroys the former items, so a FileListItem pointer must not be kept
 * across one. Double clicks and keys lead to OpenItem or GoUp, which change folder through
 * Navigate; the folder watcher calls Refresh.
 */
#include "controls/FileList.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMimeDatabase>
#include <QStackedLayout>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <filesystem>

#include "controls/FolderWatch.h"
#include "controls/Places.h"
#include "controls/Texts.h"
#include "controls/Thumbnails.h"
#include "support/Language.h"
#include "support/MessageBox.h"
#include "support/Strings.h"

namespace {

// The key is looked up through ControlText each time a header is drawn, so a language change needs
// no new table. The width counts letters X: at 8 pixels per X, 25 gives 200 pixels. ApplyColumns
// sets it first, and the resize modes it chooses afterwards then size the columns.
struct ColumnSpec {
  const char* key;
  Qt::Alignment alignment;
  int widthInX;
};
const ColumnSpec kColumns[] = {
    {"CapShellDefaultNameStr", Qt::AlignLeft, 25},
    {"CapShellDefaultSizeStr", Qt::AlignRight, 10},
    {"CapShellDefaultTypeStr", Qt::AlignLeft, 10},
    {"CapShellDefaultModifiedStr", Qt::AlignLeft, 14},
};
// Must equal the number of rows in kColumns, which data, headerData and ApplyColumns index by
// column. A further column also needs a case in data, and one in OrderItems to sort by its own
// value instead of by name.
constexpr int kColumnCount = 4;

// The locale's short date and time; the neutral locale's would not fit the column.
QString ModifiedText(qint64 msecs) {
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime();
  const QLocale locale;
  if (locale.language() == QLocale::C) return t.toString("yyyy-MM-dd HH:mm");
  return locale.toString(t.date(), QLocale::ShortFormat) + " " + locale.toString(t.time(), QLocale::ShortFormat);
}

}  // namespace

// --- the item model of a list -----------------------------------------------------------

// The table a list's views show: one row per item, the columns of kColumns, and the
// thumbnail of a picture in the Thumbnails view.
class FileListModel : public QAbstractTableModel {
 public:
  FileListModel(const std::vector<std::unique_ptr<FileListItem>>& items, const bool& images, QObject* parent)
      : QAbstractTableModel(parent), items_(items), images_(images) {}

  // Set in the Thumbnails view: picture files show their thumbnail once it is decoded.
  ThumbnailCache* thumbnails = nullptr;

  // A valid parent is a cell of the table, and cells have no children. Returning 0 for it keeps
  // the tree view from looking for rows below a file.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumnCount; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(items_.size())) return {};
    const FileListItem& item = *items_[static_cast<size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
        switch (index.column()) {
          case 0: return item.Caption;
          case 1: return item.IsFolder ? QString() : FormatByteSize(item.Size);
          case 2: return item.TypeName;
          case 3: return ModifiedText(item.ModifiedMSecs);
        }
        break;
      case Qt::DecorationRole:
        if (index.column() != 0) break;
        // The thumbnail cache is asked first. While it has only a null icon to give, the code
        // falls through to the icon of the file's kind, if those are switched on. When the cache
        // reports the picture ready, RowChanged makes the view ask for this role again.
        if (thumbnails && !item.IsFolder) {
          const QIcon thumb = thumbnails->Get(QString::fromStdString(item.PathName), item.Size, item.ModifiedMSecs);
          if (!thumb.isNull()) return thumb;
        }
        if (images_) return item.Icon;
        break;
      case Qt::TextAlignmentRole: return static_cast<int>(kColumns[index.column()].alignment | Qt::AlignVCenter);
      case Qt::ToolTipRole:
        if (index.column() == 0) return QString::fromStdString(item.PathName);
        break;
    }
    return {};
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return ControlText(kColumns[section].key);
    if (role == Qt::TextAlignmentRole) return static_cast<int>(kColumns[section].alignment | Qt::AlignVCenter);
    return {};
  }

  // Only the icon of the first column is announced as changed, so a finished thumbnail repaints
  // one cell and leaves selection and scroll position alone, which a reset would not.
  void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, 0), {Qt::DecorationRole}); }
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  void HeadersChanged() { emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1); }

 private:
  // Both refer to members of the owning FileList. The model sees new values at once, but the views
  // learn of them only through a reset, and neither may be read after the list's members are gone.
  const std::vector<std::unique_ptr<FileListItem>>& items_;
  const bool& images_;
};

// --- list items ---------------------------------------------------------------------------

void FileListItem::MakeVisible(bool partialOK) {
  // An item that was not made by ReadFolder has no owner, and then nothing happens.
  if (owner_) owner_->MakeVisible(this, partialOK);
}

// --- the file list ------------------------------------------------------------------------

FileList::FileList(QWidget* parent) : QWidget(parent) {
  model_ = new FileListModel(items_, useShellImages_, this);
  listView_ = new QListView(this);
  reportView_ = new QTreeView(this);
  reportView_->setModel(model_);
  reportView_->setRootIsDecorated(false);
  reportView_->setItemsExpandable(false);
  reportView_->setUniformRowHeights(true);
  reportView_->setAllColumnsShowFocus(true);
  reportView_->setSortingEnabled(false);
  listView_->setModel(model_);
  // Two views can share a selection model only if they show the same model, so this comes after
  // both setModel calls. setSelectionModel does not delete the one it replaces, hence the delete
  // by hand.
  QItemSelectionModel* own = listView_->selectionModel();
  listView_->setSelectionModel(reportView_->selectionModel());
  delete own;
  listView_->setUniformItemSizes(true);
  listView_->setResizeMode(QListView::Adjust);
  for (QAbstractItemView* v :
       {static_cast<QAbstractItemView*>(listView_), static_cast<QAbstractItemView*>(reportView_)}) {
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    // The views have the keyboard focus, not this widget, so their key presses are caught by
    // eventFilter.
    v->installEventFilter(this);
    connect(v, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenItem(Item(index.row())); });
    connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& pos) { ShowContextMenu(v, pos); });
  }
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(listView_);
  stack_->addWidget(reportView_);
  ApplyColumns();
  SetViewStyle(vsIcon);
  SetHideSelection(true);
  // The registered lambda captures this, so the destructor has to unregister it by the value kept
  // here.
  languageInit_ = RegisterLanguageMethod([this] { RetranslateColumns(); });
  root_ = "rfDesktop";
  path_ = ResolveRootText(root_.toStdString());
  topPath_ = path_;
  ReadFolder();
}

FileList::~FileList() {
  notifier_.reset();  // the watcher thread ends before anything it calls goes
  UnregisterLanguageInit(languageInit_);
  // The views go while the items they measure are still there.
  delete listView_;
  // The list view borrows the selection model that was created for this view, so this view is
  // deleted second.
  delete reportView_;
  // The handler connected to the cache reads items_ and model_. Deleting the cache here, and not
  // later as a child widget's leftover, ends its signals while both still exist.
  delete thumbnails_;
}

void FileList::SetRoot(const QString& root) {
  if (root == root_) return;
  // CheckedRootPath raises EInvalidPath before anything is assigned, so after a failure the old
  // root, path and items are all still in place. Only then does topPath_ move, which sets the new
  // upper limit for GoUp.
  path_ = CheckedRootPath(root);
  root_ = root;
  topPath_ = path_;
  ReadFolder();
}

void FileList::SetHiddenNames(const QStringList& names) {
  hiddenNames_ = names;
  ReadFolder();
}

// Goes to a folder but leaves topPath_ alone, so that GoUp can come back as far as the root given
// to SetRoot. The argument may be the PathName of one of this list's own items, which ReadFolder
// destroys; it is copied first and not touched after that.
void FileList::Navigate(const std::string& path) {
  const QString root = QString::fromStdString(path);
  path_ = CheckedRootPath(root);
  root_ = root;
  ReadFolder();
}

bool FileList::GoUp() {
  // Never above the folder the list was given: what lies beyond it is not the list's.
  const bool below = path_.size() > topPath_.size() && path_.compare(0, topPath_.size(), topPath_) == 0 &&
                     (topPath_.back() == '/' || path_[topPath_.size()] == '/');
  if (topPath_.empty() || !below) return false;
  std::string from = path_;
  while (from.size() > 1 && from.back() == '/') from.pop_back();
  const size_t slash = from.rfind('/');
  if (slash == std::string::npos) return false;
  std::string parent = from.substr(0, slash == 0 ? 1 : slash);
  // Holds the parent at the top folder when the top was written with a closing slash. With top
  // "/a/b/" and path "/a/b/c" the parent comes out as "/a/b", one character shorter than the top,
  // and is replaced by "/a/b/". ReadFolder compares the two texts to decide whether hidden names
  // apply.
  if (parent.size() < topPath_.size() && topPath_.compare(0, parent.size(), parent) == 0) parent = topPath_;
  try {
    Navigate(parent);
  } catch (const EInvalidPath&) {
    return false;  // the parent went away: the list stays
  }
  // Selects the folder just left, so that going up and pressing Return leads back into it.
  for (const auto& item : items_)
    if (item->PathName == from) SetItemIndex(item->Index);
  return true;
}

// Nothing can leave a noexcept function: an exception of another type than EInvalidPath would end
// the program.
void FileList::SetRootProperty(const QString& root) noexcept {
  try {
    SetRoot(root);
  } catch (const EInvalidPath&) {
  }
}

void FileList::SetObjectTypes(ShellObjectTypes types) {
  if (types == objectTypes_) return;
  objectTypes_ = types;
  ReadFolder();
}

void FileList::SetViewStyle(ListViewStyle style) {
  viewStyle_ = style;
  // Set before the reset, because the views fetch their icons anew after it. In the other styles
  // the null pointer makes data use the plain icons.
  model_->thumbnails = style == vsThumbnail ? Thumbnails() : nullptr;
  model_->BeginReset();
  model_->EndReset();
  if (style == vsThumbnail) {
    const int edge = kThumbnailEdge;
    const int line = listView_->fontMetrics().height();
    listView_->setViewMode(QListView::IconMode);
    listView_->setIconSize(QSize(edge, edge));
    // A grid cell is the picture plus room for a caption of two lines. With a line height of 16
    // the cell is 2 * 16 + 10 = 42 pixels taller than the picture. A fixed grid keeps the cells
    // equal whatever the length of the names.
    listView_->setGridSize(QSize(edge + 24, edge + 2 * line + 10));
    listView_->setWordWrap(true);
    listView_->setTextElideMode(Qt::ElideMiddle);
    listView_->setFlow(QListView::LeftToRight);
    listView_->setWrapping(true);
    // Icon mode lets the user drag items about unless the movement is static.
    listView_->setMovement(QListView::Static);
    listView_->setResizeMode(QListView::Adjust);
    stack_->setCurrentWidget(listView_);
    return;
  }
  // An empty size switches the grid off again, as the one for thumbnails would otherwise stay in
  // force in the icon and list styles.
  listView_->setGridSize(QSize());
  listView_->setWordWrap(false);
  if (style == vsReport) {
    stack_->setCurrentWidget(reportView_);
    return;
  }
  const int small = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
  const int large = QApplication::style()->pixelMetric(QStyle::PM_IconViewIconSize);
  listView_->setViewMode(style == vsIcon ? QListView::IconMode : QListView::ListMode);
  listView_->setIconSize(style == vsIcon ? QSize(large, large) : QSize(small, small));
  // The list style fills a column downwards and then starts the next one; the icon styles fill
  // rows from left to right.
  listView_->setFlow(style == vsList ? QListView::TopToBottom : QListView::LeftToRight);
  listView_->setWrapping(true);
  listView_->setMovement(QListView::Static);
  listView_->setResizeMode(QListView::Adjust);
  stack_->setCurrentWidget(listView_);
}

// Made at first use, so a list that never shows thumbnails has no cache, and the signal is
// connected just once. The handler looks the row up by path because the list may have been read or
// sorted again while the picture was decoded; if the path is no longer listed, nothing happens.
ThumbnailCache* FileList::Thumbnails() {
  if (!thumbnails_) {
    thumbnails_ = new ThumbnailCache(kThumbnailEdge, devicePixelRatioF(), this);
    connect(thumbnails_, &ThumbnailCache::Ready, this, [this](const QString& path) {
      const std::string p = path.toStdString();
      for (const auto& item : items_)
        if (item->PathName == p) model_->RowChanged(item->Index);
    });
  }
  return thumbnails_;
}

void FileList::SetAutoRefresh(bool on) {
  if (on == autoRefresh_) return;
  autoRefresh_ = on;
  if (!on) {
    notifier_.reset();
    return;
  }
  // The watcher is created here and pointed at the current folder; later folder changes reach it
  // through ReadFolder.
  notifier_ = std::make_unique<FolderWatch>(this, [this] { Refresh(); });
  if (!path_.empty()) notifier_->Watch(path_);
}

bool FileList::Watching() const { return notifier_ && notifier_->Running(); }

void FileList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  sorted_ = sorted;
  // The folder is read again because QDir delivers the sorted order, and OrderItems leaves that
  // order as it comes.
  ReadFolder();
}

void FileList::SetHideSelection(bool hide) {
  hideSelection_ = hide;
  for (QAbstractItemView* v :
       {static_cast<QAbstractItemView*>(listView_), static_cast<QAbstractItemView*>(reportView_)}) {
    QPalette p = v->palette();
    // The colours come from the application's palette, not from the view's own, so switching back
    // and forth does not build on earlier changes. Hidden means that the inactive highlight has
    // the colour of the background; otherwise it looks the same as the active one.
    const QPalette& app = QApplication::palette(v);
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               hide ? app.color(QPalette::Inactive, QPalette::Base) : app.color(QPalette::Active, QPalette::Highlight));
    p.setColor(
        QPalette::Inactive, QPalette::HighlightedText,
        hide ? app.color(QPalette::Inactive, QPalette::Text) : app.color(QPalette::Active, QPalette::HighlightedText));
    v->setPalette(p);
  }
}

void FileList::SetUseShellImages(bool on) {
  useShellImages_ = on;
  // The model already sees the new flag through its reference; the reset only makes the views
  // fetch the icons again.
  model_->BeginReset();
  model_->EndReset();
}

// Meant to run once, from the constructor. Another call would connect the header a second time,
// and one click would then sort ascending and at once descending.
void FileList::ApplyColumns() {
  const int x = reportView_->fontMetrics().horizontalAdvance(QLatin1Char('X'));
  for (int c = 0; c < kColumnCount; ++c) reportView_->setColumnWidth(c, kColumns[c].widthInX * x);
  QHeaderView* header = reportView_->header();
  header->setStretchLastSection(false);
  // Size, kind and date take what their texts need; the name has the rest, so that no
  // column is cut off at the right edge.
  header->setMinimumSectionSize(4 * x);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int c = 1; c < kColumnCount; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
    // The first click on a column sorts it ascending, the second descending and the third
    // ascending again. A click on another column starts with ascending.
    const bool again = section == sortColumn_ && sortOrder_ == Qt::AscendingOrder;
    SortByColumn(section, again ? Qt::DescendingOrder : Qt::AscendingOrder);
  });
}

namespace {
// The list shows one folder: a file is known by its name, however its folder was spelled.
std::string FileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }
}  // namespace

// Only notes the file. The order on screen changes the next time OrderItems runs, and only while
// neither a column nor the sorted order is in force.
void FileList::NoteWritten(const std::string& path) {
  // When it was written, in the clock of the files' times, and its place among the noted.
  const int64_t seq = static_cast<int64_t>(written_.size());
  written_.emplace(FileNameOf(path), WrittenEntry{QDateTime::currentMSecsSinceEpoch(), seq});
}

void FileList::SortByColumn(int column, Qt::SortOrder order) {
  // Any column outside the table means no column, which returns the list to its default order.
  sortColumn_ = column >= 0 && column < kColumnCount ? column : -1;
  sortOrder_ = order;
  QHeaderView* header = reportView_->header();
  header->setSortIndicatorShown(sortColumn_ >= 0);
  if (sortColumn_ >= 0) header->setSortIndicator(sortColumn_, order);
  // The selected file stays selected wherever it goes.
  const FileListItem* selected = Selected();
  const std::string path = selected ? selected->PathName : std::string();
  // The order that QDir delivered is lost once a column has been sorted, and OrderItems cannot
  // restore it, so it takes a new read. In the other cases the items at hand are enough. Either
  // way the model reset clears the selection, which is why the path was copied beforehand.
  if (sortColumn_ < 0 && sorted_) {
    ReadFolder();
  } else {
    model_->BeginReset();
    OrderItems();
    model_->EndReset();
  }
  for (const auto& item : items_)
    if (!path.empty() && item->PathName == path) SetItemIndex(item->Index);
}

namespace {

// Names as people read them: runs of digits by their number ("img2" before "img10"), the
// rest without regard to letter case.
int NaturalCompare(const QString& a, const QString& b) {
  // Walks both names together, taking a run of digits as one step wherever both have one. "img2"
  // against "img10" agrees up to the digits, then a run of 1 digit meets a run of 2, so "img2"
  // comes first.
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype ei = i, ej = j;
      while (ei < a.size() && a[ei].isDigit()) ++ei;
      while (ej < b.size() && b[ej].isDigit()) ++ej;
      // Leading zeros aside, the longer run is the larger number.
      qsizetype si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // The numbers are compared as text, by length and then digit by digit, so a run of any
      // length cannot overflow.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      if (const int c = QStringView(a).mid(si, ei - si).compare(QStringView(b).mid(sj, ej - sj)); c != 0) return c;
      i = ei;
      j = ej;
      continue;
    }
    const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // The name that still has characters left is the longer one and goes after: "img" before "img2".
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  // Names that count as equal so far, such as "a01" and "a1" or "A" and "a", are told apart by
  // their exact characters. Only identical names give 0, which keeps the order the same from one
  // read to the next.
  return QString::compare(a, b);
}

}  // namespace

// Sorts in one of three ways: by the clicked column, by time when the list is unsorted, or not at
// all when QDir has sorted already. It moves the pointers and not the items, so pointers to items
// stay valid. Callers wrap it in a model reset.
void FileList::OrderItems() {
  struct {
    int compare(const QString& a, const QString& b) const { return NaturalCompare(a, b); }
  } collator;
  const auto byName = [&](const FileListItem& a, const FileListItem& b) {
    return collator.compare(a.Caption, b.Caption) < 0;
  };
  using Item = std::unique_ptr<FileListItem>;
  if (sortColumn_ >= 0) {
    const auto key = [&](const FileListItem& a, const FileListItem& b) -> int {
      switch (sortColumn_) {
        case 1: return a.Size < b.Size ? -1 : a.Size > b.Size ? 1 : 0;
        case 2: return QString::localeAwareCompare(a.TypeName, b.TypeName);
        case 3: return a.ModifiedMSecs < b.ModifiedMSecs ? -1 : a.ModifiedMSecs > b.ModifiedMSecs ? 1 : 0;
        // The name column has no key of its own; the tie is settled by the name comparison below.
        default: return 0;
      }
    };
    const bool down = sortOrder_ == Qt::DescendingOrder;
    std::stable_sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
      // Folders stay before files whichever way the column goes.
      if (a->IsFolder != b->IsFolder) return a->IsFolder;
      int c = key(*a, *b);
      // Equal values fall back to the name, and the direction applies to that too: two files of 5
      // bytes, "a" and "b", come out as "b", "a" when descending. Folders all have size 0, so the
      // size column orders them by name.
      if (c == 0) c = collator.compare(a->Caption, b->Caption);
      return down ? c > 0 : c < 0;
    });
  } else if (!sorted_) {
    // A noted file by the time it was noted and then its place among the noted (files of one
    // run may share a millisecond), any other by its modification time.
    const auto key = [&](const FileListItem& a) {
      const auto it = written_.find(FileNameOf(a.PathName));
      // The -1 puts a file that was not noted before a noted one of the same millisecond. At 5000
      // ms the keys are {5000, -1}, {5000, 0}, {5000, 1}, so the oldest comes first and the newest
      // last.
      return it == written_.end() ? std::pair<int64_t, int64_t>{a.ModifiedMSecs, -1}
                                  : std::pair<int64_t, int64_t>{it->second.ms, it->second.seq};
    };
    std::stable_sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
      const auto ka = key(*a), kb = key(*b);
      if (ka != kb) return ka < kb;
      return byName(*a, *b);
    });
  }
  // Item, MakeVisible and the selection rely on Index being the item's position, so it is
  // renumbered after each ordering, also when nothing was sorted.
  for (size_t i = 0; i < items_.size(); ++i) items_[i]->Index = static_cast<int>(i);
}

void FileList::RetranslateColumns() { model_->HeadersChanged(); }

void FileList::ReadFolder() {
  // Watch first, then read: a change between the two is seen, not lost.
  if (autoRefresh_ && notifier_ && !path_.empty()) notifier_->Watch(path_);

  // QDir does the rough selection and the loop below the exact one. A set with neither folders nor
  // other objects lists nothing, because each entry fails one of the two tests there.
  QDir::Filters filters = QDir::NoDotAndDotDot;
  if (objectTypes_ & otFolders) filters |= QDir::Dirs;
  if (objectTypes_ & otNonFolders) filters |= QDir::Files | QDir::System;
  if (objectTypes_ & otHidden) filters |= QDir::Hidden;
  const QDir::SortFlags order =
      sorted_ ? (QDir::Name | QDir::IgnoreCase | QDir::LocaleAware | QDir::DirsFirst) : QDir::SortFlags(QDir::Unsorted);
  QFileInfoList entries;
  // Without a path the list is simply emptied.
  if (!path_.empty()) entries = QDir(QString::fromStdString(path_)).entryInfoList(filters, order);

  static const QMimeDatabase mimes;
  // The reset starts before the items are destroyed, since the model reads items_ directly and the
  // views must not ask for rows in between.
  model_->BeginReset();
  items_.clear();
  items_.reserve(static_cast<size_t>(entries.size()));
  for (const QFileInfo& info : entries) {
    // QDir::System brings folders' links too; the folder test is the one that counts.
    const bool folder = info.isDir();
    if (folder && !(objectTypes_ & otFolders)) continue;
    if (!folder && !(objectTypes_ & otNonFolders)) continue;
    // Names are hidden in the top folder only; the same name in a folder below it is shown.
    if (path_ == topPath_ && hiddenNames_.contains(info.fileName())) continue;
    auto item = std::make_unique<FileListItem>();
    item->owner_ = this;
    item->Index = static_cast<int>(items_.size());
    // The caption is for display and may differ from the name on disk. Whatever opens, compares or
    // copies a file uses PathName.
    item->Caption = CleanDisplayName(info.fileName());
    item->PathName = info.absoluteFilePath().toStdString();
    item->IsFolder = folder;
    item->Size = folder ? 0 : info.size();
    item->ModifiedMSecs = info.lastModified().toMSecsSinceEpoch();
    if (folder) {
      item->TypeName = mimes.mimeTypeForName("inode/directory").comment();
      item->Icon = FolderIcon();
    } else {
      // The kind is judged by the file name alone, so no file has to be opened to fill the list.
      const QMimeType mime = mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
      item->TypeName = mime.comment();
      item->Icon = FileTypeIcon(mime);
    }
    items_.push_back(std::move(item));
  }
  OrderItems();
  model_->EndReset();
}

void FileList::Refresh() {
  const int selected = ItemIndex();
  ReadFolder();
  if (selected >= 0 && selected < ItemCount()) SetItemIndex(selected);
  // Raised after the list has been rebuilt, so a handler sees the new items. A plain ReadFolder,
  // as used by Navigate and the setters, does not raise it.
  emit OnRefresh(this);
}

FileListItem* FileList::Item(int index) const {
  return index >= 0 && index < ItemCount() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

FileListItem* FileList::FindItem(const QString& name) const {
  // Compares the displayed caption, exactly and with regard to case; the first match wins.
  for (const auto& item : items_)
    if (item->Caption == name) return item.get();
  return nullptr;
}

void FileList::MakeVisible(const FileListItem* item, bool partialOK) {
  // An item that is not at its place in this list, such as one of another list, is ignored.
  if (!item || Item(item->Index) != item) return;
  QAbstractItemView* view = CurrentView();
  const QModelIndex index = model_->index(item->Index, 0);
  // With partialOK a row that shows even in part counts as visible, and the view does not scroll.
  if (partialOK && view->visualRect(index).intersects(view->viewport()->rect())) return;
  view->scrollTo(index, QAbstractItemView::EnsureVisible);
}

int FileList::ItemIndex() const {
  const QModelIndexList rows = reportView_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void FileList::SetItemIndex(int index) {
  QItemSelectionModel* sel = reportView_->selectionModel();
  if (!Item(index)) {
    sel->clearSelection();
    return;
  }
  // The Rows flag selects all cells of the row. ItemIndex needs that, as selectedRows counts a row
  // only when each of its columns is selected.
  sel->setCurrentIndex(model_->index(index, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QAbstractItemView* FileList::CurrentView() const {
  return viewStyle_ == vsReport ? static_cast<QAbstractItemView*>(reportView_) : listView_;
}

void FileList::OpenItem(const FileListItem* item) {
  if (!item) return;
  if (item->IsFolder && autoNavigate_) {
    // A link may lead anywhere on the machine: the list shows only what lies in its folder.
    if (QFileInfo(QString::fromStdString(item->PathName)).isSymLink()) return;
    try {
      // This destroys the item, as does the Refresh below, so nothing may use it afterwards.
      Navigate(item->PathName);
    } catch (const EInvalidPath&) {
      Refresh();  // the folder went away since it was listed
    }
    return;
  }
  // A double click that does nothing leaves the user guessing.
  if (ShellOpenProc && !ShellOpenProc(item->PathName))
    MessageBoxProc(Format(ControlText("MsgShellCannotOpen").toStdString(), {item->Caption.toStdString()}), "",
                   IconExclamation, 0, BtnOK);
}

bool FileList::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == listView_ || watched == reportView_)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OpenItem(Selected());
      // Returning true keeps the key from the view. Backspace is taken in the same way even when
      // GoUp has nowhere to go.
      return true;
    }
    if (key == Qt::Key_Backspace && autoNavigate_) {
      GoUp();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FileList::ShowContextMenu(QAbstractItemView* view, const QPoint& pos) {
  if (!autoContextMenus_) return;
  const QModelIndex index = view->indexAt(pos);
  // A click beside the items gives an invalid index with row -1, for which Item returns null, and
  // no menu opens.
  FileListItem* item = Item(index.row());
  if (!item) return;
  SetItemIndex(item->Index);
  // The menu runs its own event loop, during which the watcher may refresh the list and destroy
  // the item. The actions therefore hold copies of the texts, and Open checks that the selected
  // item still has the same path.
  const std::string path = item->PathName;
  const std::string folder = path_;
  QMenu menu(this);
  menu.addAction(ControlText("CapShellOpen"), this, [this, path] {
    if (FileListItem* it = Selected(); it && it->PathName == path) OpenItem(it);
  });
  menu.addAction(ControlText("CapShellOpenContainingFolder"), this, [folder] {
    if (ShellOpenProc) ShellOpenProc(folder);
  });
  menu.addAction(ControlText("CapShellCopyPath"), this, [path] { CopyPathToClipboard(path); });
  // The position is given in coordinates of the viewport, not of the view with its header and
  // frame.
  menu.exec(view->viewport()->mapToGlobal(pos));
}
