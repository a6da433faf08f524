// The controls a form description can name.
//
// A form that holds them:
//   - calls RegisterControlClasses() before it reads its description;
//   - calls Loaded() of each TKelDriveComboBox after reading and before its own OnCreate,
//     which fills the picker and selects the first drive (OnChange raised once);
//   - declares its handlers with the parameter types of the events as written here:
//     OnChange of TKelDriveComboBox (QObject* Sender), OnChange of TKelShellTreeView
//     (QObject* Sender, TTreeNode* Node), OnRefresh of TKelShellListView (QObject* Sender).
// Sets and kinds are written as in "[dtRemovable, dtCDROM]", "[otNonFolders]", "vsReport".
#pragma once

// Registers TKelDriveComboBox, TKelShellTreeView and TKelShellListView with the form
// reader's class registry; calling it again does nothing.
void RegisterControlClasses();
