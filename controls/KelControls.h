// The controls a form description can name.
#pragma once

// Registers TKelDriveComboBox, TKelShellTreeView and TKelShellListView with the form
// reader's class registry; calling it again does nothing.
void RegisterControlClasses();
