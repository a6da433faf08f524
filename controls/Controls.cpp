/*
 * Maps the class names written in form descriptions to the three widget types.
 */
#include "controls/Controls.h"

#include "controls/DrivePicker.h"
#include "controls/FileList.h"
#include "controls/FolderTree.h"
#include "support/gui/forms/Form.h"

void RegisterControlClasses() {
  // A static local is initialised once, so later calls skip the lambda.
  static const bool done = [] {
    RegisterWidgetClass<DrivePicker>("TKelDriveComboBox");
    RegisterWidgetClass<FolderTree>("TKelShellTreeView");
    RegisterWidgetClass<FileList>("TKelShellListView");
    return true;
  }();
  (void)done;
}
