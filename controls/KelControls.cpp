/*
 * Ties three class names to their widget types from the initialiser of a function-local static,
 * which C++ runs once even under concurrent calls.
 */
#include "controls/KelControls.h"

#include "controls/KelDriveCombo.h"
#include "controls/KelShellCtrls.h"
#include "support/gui/KelForms.h"

void RegisterControlClasses() {
  static const bool done = [] {
    RegisterWidgetClass<TKelDriveComboBox>("TKelDriveComboBox");
    RegisterWidgetClass<TKelShellTreeView>("TKelShellTreeView");
    RegisterWidgetClass<TKelShellListView>("TKelShellListView");
    return true;
  }();
  (void)done;
}
