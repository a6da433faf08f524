// The folder tree (FolderTree): the folders under a root name, a drive or a folder path,
// each read when it is opened.
#pragma once

#include <QString>
#include <QTreeWidget>

#include <string>

#include "controls/FolderViews.h"
#include "controls/Places.h"
#include "controls/Types.h"

using TreeNode = QTreeWidgetItem;

// A tree of folders from a root name, a drive or a folder path; the wizard's target folder
// is picked in one.
class FolderTree : public QTreeWidget {
  Q_OBJECT
  Q_PROPERTY(QString Root READ Root WRITE SetRootProperty)
  Q_PROPERTY(Ctrls::ShellObjectTypes ObjectTypes READ ObjectTypes WRITE SetObjectTypes)
  Q_PROPERTY(bool UseShellImages READ UseShellImages WRITE SetUseShellImages)
  Q_PROPERTY(bool AutoRefresh READ AutoRefresh WRITE SetAutoRefresh)
  Q_PROPERTY(int Indent READ Indent WRITE SetIndent)
  Q_PROPERTY(bool RightClickSelect READ RightClickSelect WRITE SetRightClickSelect)
  Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
  Q_PROPERTY(bool ShowRoot READ ShowRoot WRITE SetShowRoot)
  Q_PROPERTY(bool AutoContextMenus READ AutoContextMenus WRITE SetAutoContextMenus)
  Q_PROPERTY(bool AutoNavigate READ AutoNavigate WRITE SetAutoNavigate)
  Q_PROPERTY(QString SelectedPath READ SelectedPathText)

 public:
  explicit FolderTree(QWidget* parent = nullptr);

  // A root name ("rfDesktop" ...), a drive ("E:") or a folder path. The same text again
  // changes nothing; a text that names no folder raises EInvalidPath and the previous root
  // stays. SetRootProperty, for the form reader, drops the error.
  QString Root() const { return root_; }
  void SetRoot(const QString& root);
  void SetRootProperty(const QString& root) noexcept;
  ShellObjectTypes ObjectTypes() const { return objectTypes_; }
  void SetObjectTypes(ShellObjectTypes types);
  bool UseShellImages() const { return useShellImages_; }
  void SetUseShellImages(bool on);
  // Kept for the form; the tree reads a folder when it is opened and does not watch it.
  bool AutoRefresh() const { return autoRefresh_; }
  void SetAutoRefresh(bool on) { autoRefresh_ = on; }
  int Indent() const { return indentation(); }
  void SetIndent(int indent) { setIndentation(indent); }
  // A right click selects the node under the pointer before the menu opens.
  bool RightClickSelect() const { return rightClickSelect_; }
  void SetRightClickSelect(bool on) { rightClickSelect_ = on; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool r) { readOnly_ = r; }
  // Lines and expanders at the top level.
  bool ShowRoot() const { return rootIsDecorated(); }
  void SetShowRoot(bool on) { setRootIsDecorated(on); }
  bool AutoContextMenus() const { return autoContextMenus_; }
  void SetAutoContextMenus(bool on) { autoContextMenus_ = on; }
  bool AutoNavigate() const { return autoNavigate_; }
  void SetAutoNavigate(bool on) { autoNavigate_ = on; }

  // The folder of the selected node; empty when no node is selected.
  std::string SelectedPath() const;
  QString SelectedPathText() const { return QString::fromStdString(SelectedPath()); }
  // Opens the nodes down to the folder and selects it; false when no top folder holds it.
  bool SelectPath(const std::string& path);
  // The folder of a node.
  static std::string NodePath(const TreeNode* node);

 signals:
  void OnChange(QObject* Sender, TreeNode* Node);

 private:
  void Rebuild();
  TreeNode* AddNode(TreeNode* parent, const ShellFolder& folder);
  void Populate(TreeNode* node);
  void ShowContextMenu(const QPoint& pos);

  QString root_;
  ShellObjectTypes objectTypes_ = ShellObjectTypes(otFolders);
  bool useShellImages_ = true, autoRefresh_ = false, rightClickSelect_ = false, readOnly_ = false;
  bool autoContextMenus_ = true, autoNavigate_ = true;
};
