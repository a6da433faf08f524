/*
 * Shows folders as a tree and reads each one from disk only when it is first needed. Rebuild turns
 * the root text into top nodes, and AddNode keeps a path and a populated flag in each node's item
 * data. Populate checks that flag to read a folder once, whether the user expands it or SelectPath
 * walks through it. Changing the root, the object types or the image setting clears the whole
 * tree, so node pointers held from before are no longer valid.
 */
#include "controls/FolderTree.h"

#include <QDir>
#include <QMenu>
#include <QMimeDatabase>

#include "controls/Texts.h"
#include "platform/Folders.h"

namespace {
constexpr int kPathRole = Qt::UserRole;
constexpr int kPopulatedRole = Qt::UserRole + 1;
}  // namespace

FolderTree::FolderTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // Must be connected before Rebuild below, which expands a lone top node and relies on this
  // signal to fill it.
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) { Populate(node); });
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
    const QList<QTreeWidgetItem*> sel = selectedItems();
    emit OnChange(this, sel.isEmpty() ? nullptr : sel.first());
  });
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { ShowContextMenu(pos); });
  root_ = "rfDesktop";
  Rebuild();
}

void FolderTree::SetRoot(const QString& root) {
  if (root == root_) return;
  // Called only for its exception: a throw here leaves root_ and the nodes as they were.
  CheckedRootPath(root);
  root_ = root;
  Rebuild();
}

// Only EInvalidPath is dropped; any other exception would end the program because of noexcept.
void FolderTree::SetRootProperty(const QString& root) noexcept {
  try {
    SetRoot(root);
  } catch (const EInvalidPath&) {
  }
}

void FolderTree::SetObjectTypes(ShellObjectTypes types) {
  if (types == objectTypes_) return;
  objectTypes_ = types;
  Rebuild();
}

void FolderTree::SetUseShellImages(bool on) {
  if (on == useShellImages_) return;
  useShellImages_ = on;
  Rebuild();
}

std::string FolderTree::NodePath(const TreeNode* node) {
  return node ? node->data(0, kPathRole).toString().toStdString() : std::string();
}

std::string FolderTree::SelectedPath() const {
  const QList<QTreeWidgetItem*> sel = selectedItems();
  return sel.isEmpty() ? std::string() : NodePath(sel.first());
}

void FolderTree::Rebuild() {
  clear();
  const std::string text = root_.toStdString();
  std::vector<std::string> tops;
  // A root name may give several top nodes, other text at most one; text that resolves to nothing
  // leaves the tree empty.
  if (auto rf = RootFolderFromName(text)) {
    tops = RootFolderTops(*rf);
  } else if (std::string path = ResolveRootText(text); !path.empty()) {
    tops.push_back(path);
  }
  const std::string home = platform::HomeFolder();
  const std::string desktop = platform::UserFolderPath(platform::UserFolder::Desktop);
  for (const std::string& top : tops) {
    TreeNode* node = AddNode(nullptr, ShellFolderOf(top));
    // The places get the icons a user knows them by.
    const char* icon = top == home      ? "user-home"
                       : top == desktop ? "user-desktop"
                       : top == "/"     ? "drive-harddisk"
                                        : nullptr;
    // The icon set by AddNode is the fallback when the theme lacks this name.
    if (useShellImages_ && icon) node->setIcon(0, QIcon::fromTheme(icon, node->icon(0)));
  }
  if (topLevelItemCount() == 1) expandItem(topLevelItem(0));
}

TreeNode* FolderTree::AddNode(TreeNode* parent, const ShellFolder& folder) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  node->setText(0, folder.DisplayName);
  node->setToolTip(0, QString::fromStdString(folder.PathName));
  node->setData(0, kPathRole, QString::fromStdString(folder.PathName));
  // A non-folder starts out as populated, so Populate never tries to read it.
  node->setData(0, kPopulatedRole, !folder.IsFolder);
  if (useShellImages_) node->setIcon(0, folder.IsFolder ? FolderIcon() : folder.Icon);
  // The arrow is forced on because an unread folder has no children yet and could not be opened by
  // mouse without it.
  node->setChildIndicatorPolicy(folder.IsFolder ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
  return node;
}

void FolderTree::Populate(TreeNode* node) {
  if (!node || node->data(0, kPopulatedRole).toBool()) return;
  node->setData(0, kPopulatedRole, true);
  // Folders are always requested; the loop drops them when otFolders is off.
  QDir::Filters filters = QDir::NoDotAndDotDot | QDir::Dirs;
  if (objectTypes_ & otNonFolders) filters |= QDir::Files;
  if (objectTypes_ & otHidden) filters |= QDir::Hidden;
  const QFileInfoList entries =
      QDir(node->data(0, kPathRole).toString())
          .entryInfoList(filters, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware | QDir::DirsFirst);
  for (const QFileInfo& info : entries) {
    if (info.isDir() && !(objectTypes_ & otFolders)) continue;
    ShellFolder f;
    f.PathName = info.absoluteFilePath().toStdString();
    f.DisplayName = CleanDisplayName(info.fileName());
    f.IsFolder = info.isDir();
    if (!f.IsFolder) f.Icon = FileTypeIcon(QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension));
    AddNode(node, f);
  }
  // Nothing was listed, so the arrow goes; the flag stays set and the folder is not read again
  // until a Rebuild.
  if (node->childCount() == 0) node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

// Returns true only when the exact path was reached. Otherwise the nearest listed ancestor is
// selected and the result is false; with no matching top node the selection is left alone.
bool FolderTree::SelectPath(const std::string& wanted) {
  const std::string target = QDir::cleanPath(QString::fromStdString(wanted)).toStdString();
  // The slash test keeps "/srv/data2" out of "/srv/data". "/" needs its own case, since the
  // character after it in "/srv" is "s", not a slash.
  auto within = [](const std::string& path, const std::string& folder) {
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
  };
  // The deepest top folder that holds the target.
  TreeNode* node = nullptr;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    TreeNode* top = topLevelItem(i);
    if (within(target, NodePath(top)) && (!node || NodePath(top).size() > NodePath(node).size())) node = top;
  }
  if (!node) return false;
  // Populate comes first so that there are children to search. Each pass goes one level down or
  // stops, for instance at a hidden folder that the filters leave out.
  while (NodePath(node) != target) {
    Populate(node);
    TreeNode* next = nullptr;
    for (int i = 0; i < node->childCount() && !next; ++i)
      if (within(target, NodePath(node->child(i)))) next = node->child(i);
    if (!next) break;
    node->setExpanded(true);
    node = next;
  }
  setCurrentItem(node);
  scrollToItem(node);
  return NodePath(node) == target;
}

void FolderTree::ShowContextMenu(const QPoint& pos) {
  TreeNode* node = itemAt(pos);
  if (!node) return;
  if (rightClickSelect_) setCurrentItem(node);
  if (!autoContextMenus_) return;
  const std::string path = NodePath(node);
  QMenu menu(this);
  // The action holds a copy of the path, so it does not depend on the node still existing.
  menu.addAction(ControlText("CapShellOpen"), this, [path] {
    if (ShellOpenProc) ShellOpenProc(path);
  });
  menu.addAction(ControlText("CapShellCopyPath"), this, [path] { CopyPathToClipboard(path); });
  menu.exec(viewport()->mapToGlobal(pos));
}
