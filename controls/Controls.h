// The controls a form description can name.
//
// Errors in the controls: reading folders, drives and their changes returns what could be
// read (an empty list, no drive) and raises nothing. A root path that is no folder raises
// EInvalidPath from SetRoot (the Root property setter, which a form description calls,
// ignores it); bytes that are neither rich nor plain text raise DataError from the
// viewer's Load. Where a control calls its owner's handlers on its own (the drive picker's
// first selection, a folder change seen by the watcher), a std::runtime_error from them is
// caught and the control stays as it was. Nothing else is caught; see also the support
// library's rules in support/MessageBox.h.
//
// A form that holds them:
//   - calls RegisterControlClasses() before it reads its description;
//   - calls Loaded() of each DrivePicker after reading and before its own OnCreate,
//     which fills the picker and selects the first drive (OnChange raised once);
//   - declares its handlers with the parameter types of the events as written here:
//     OnChange of DrivePicker (QObject* Sender), OnChange of FolderTree
//     (QObject* Sender, TreeNode* Node), OnRefresh of FileList (QObject* Sender).
// Sets and kinds are written as in "[dtRemovable, dtCDROM]", "[otNonFolders]", "vsReport".
#pragma once

// Registers DrivePicker, FolderTree and FileList with the form
// reader's class registry; calling it again does nothing.
void RegisterControlClasses();
