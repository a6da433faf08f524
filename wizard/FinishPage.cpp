// The recovery wizard's Finish page, and the two lists of restored files it shares with the
// Working page: their View boxes, the page's title after the run, and Open target folder.
#include <QString>
#include <filesystem>
#include <system_error>
#include <utility>

#include "controls/FileList.h"
#include "platform/Launch.h"
#include "support/DesktopOpen.h"
#include "support/Strings.h"
#include "wizard/RecoveryWizard.h"
#include "wizard/RecoveryWizardInternal.h"
#include "wizard/StatusArea.h"

using namespace wizard;

void RecoveryWizard::TranslateFinishPage() {
  OpenFolderBtn->SetCaption(AccessKey(Tr("CapOpenTargetFolder")));
  RestartBtn->SetCaption(AccessKey(Tr("CapProcessAnotherCard")));
  for (auto [label, box] : {std::pair{WorkingViewLabel, WorkingView}, std::pair{FinishViewLabel, FinishView}}) {
    label->SetCaption(Tr("CapView"));
    label->move(box->x() - label->width() - 8, label->y());
    SetControlAnchors(label, akTop | akRight);
    // A combo box selects its first item when one is added to it empty; keep the choice.
    const int index = box->ItemIndex();
    box->ItemsClear();
    box->ItemsAdd(Tr("CapList"));
    box->ItemsAdd(Tr("CapDetails"));
    box->ItemsAdd(Tr("CapThumbnails"));
    box->SetItemIndex(index);
  }
  workingStatus_->SetRight(WorkingViewLabel->x() - 8);
  finishStatus_->SetRight(FinishViewLabel->x() - 8);
}

const char* RecoveryWizard::FinishTitleKey() const { return engine::FinishTitleKey(lastResult_.End); }

void RecoveryWizard::FinishPageShown() {
  finishStatus_->Update();
  FinishFiles->Refresh();
  // The photos themselves, unless the user chose a view.
  if (!viewChosen_) {
    FinishView->SetItemIndex(2);
    FinishFiles->SetViewStyle(vsThumbnail);
  }
}

void RecoveryWizard::ViewBoxChange(QObject* Sender) {
  if (Sender == WorkingView) FinishView->SetItemIndex(WorkingView->ItemIndex());
  else WorkingView->SetItemIndex(FinishView->ItemIndex());
  switch (WorkingView->ItemIndex()) {
    case 0:
      WorkingFiles->SetViewStyle(vsList);
      FinishFiles->SetViewStyle(vsList);
      break;
    case 1:
      WorkingFiles->SetViewStyle(vsReport);
      FinishFiles->SetViewStyle(vsReport);
      break;
    case 2:
      WorkingFiles->SetViewStyle(vsThumbnail);
      FinishFiles->SetViewStyle(vsThumbnail);
      break;
    default: break;
  }
  viewChosen_ = viewChosen_ || !settingView_;
}

void RecoveryWizard::OpenFolderBtnClick(QObject*) {
  const std::string folder = UnquotePath(QuoteIfSpaces(S(DestFolderEdit->Text())));
  if (ShellExecuteFile(soOpen, folder)) return;
  // A button that does nothing leaves the user guessing: say what is missing.
  std::error_code ec;
  std::string reason;
  if (folder.empty() || !std::filesystem::is_directory(std::filesystem::path(folder), ec))
    reason = Language.Translate("TxtFolderMissing");
  else if (platform::FindProgram(platform::DesktopOpenerName()).empty())
    reason = Format(Language.Translate("TxtNoFolderOpener"), {platform::DesktopOpenerName()});
  else reason = Language.Translate("TxtNoFileManager");
  ShowErrorBox(Format(Language.Translate("MsgUnableOpenFolder"), {folder}) + "\r\n" + reason);
}
