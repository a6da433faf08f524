// Drives the wizard beside the real disk service (tests/diskservice/real_service.sh): picks
// the drive of DEVICE on the Drive page, answers every message with its first button and
// prints its text, and either recovers into FOLDER or follows cards put in and taken out.
//
//   snw_wizard_real_service recover DEVICE FOLDER
//   snw_wizard_real_service hotplug DEVICE COMMAND-IN COMMAND-OUT
//
// recover prints "page=N" after the Drive page and, after a run, "end=E count=N". hotplug
// runs COMMAND-IN (a shell line that puts a card in and prints its device) while the Drive
// page is shown, waits until the picker lists that device, runs COMMAND-OUT (with the device
// in SNW_ADDED) and waits until it is gone, printing "appeared" and "disappeared".
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "controls/DrivePicker.h"
#include "diskservice/DiskService.h"
#include "support/MessageBox.h"
#include "support/gui/GuiStartup.h"
#include "wizard/RecoveryWizard.h"
#include "wizard/wizard_util.h"

namespace {

// The first button: Yes to reading a disk of the system (a loop device the service did not
// set up is one), OK to the password note.
int32_t Answer(const std::string& text, const std::string&, int, int, const MsgButtons& buttons) {
  std::printf("message=%s\n", text.c_str());
  std::fflush(stdout);
  return buttons.empty() ? ModalCancel : buttons[0].ModalResult;
}

bool Pick(RecoveryWizard& form, const std::string& device) {
  for (int i = 0; i < form.DriveBox->count(); ++i)
    if (form.DriveBox->ItemDrive(i) && form.DriveBox->ItemDrive(i)->devicePath == device) {
      form.DriveBox->setCurrentIndex(i);
      emit form.DriveBox->activated(i);
      return true;
    }
  return false;
}

bool Lists(RecoveryWizard& form, const std::string& device) {
  for (int i = 0; i < form.DriveBox->count(); ++i)
    if (form.DriveBox->ItemDrive(i) && form.DriveBox->ItemDrive(i)->devicePath == device) return true;
  return false;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 4) return 2;
  const std::string mode = argv[1], device = argv[2];
  InitSupportGui();
  SetApplicationTitle("Kelvane Snapwell");
  snwtest::LoadEnglish();
  MessageBoxProc = &Answer;
  diskservice::UseServiceFacts();
  RecoveryWizard form;
  form.show();
  form.NextBtn->click();
  if (!Pick(form, device)) {
    std::printf("not listed: %s\n", device.c_str());
    return 3;
  }
  std::printf("size_asked=%d\n", form.CardSizeGroup->isVisible() ? 1 : 0);
  if (mode == "hotplug" && argc == 5) {
    const std::string added = Output(argv[3]);
    std::printf("added=%s\n", added.c_str());
    std::printf(snwtest::WaitFor([&] { return Lists(form, added); }, 10000) ? "appeared\n" : "did not appear\n");
    // The service's facts reach the picker too (it may hear of the card after the kernel).
    const bool facts = snwtest::WaitFor([&] {
      for (int i = 0; i < form.DriveBox->count(); ++i)
        if (form.DriveBox->ItemDrive(i) && form.DriveBox->ItemDrive(i)->devicePath == added)
          return form.DriveBox->ItemDrive(i)->listedByService;
      return false;
    });
    std::printf("service_facts=%d\n", facts ? 1 : 0);
    std::fflush(stdout);
    setenv("SNW_ADDED", added.c_str(), 1);
    std::printf("selected=%s\n", form.DriveBox->ItemDrive(form.DriveBox->currentIndex())->devicePath.c_str());
    Output(argv[4]);
    std::printf(snwtest::WaitFor([&] { return !Lists(form, added); }, 10000) ? "disappeared\n" : "stayed\n");
    return 0;
  }
  form.NextBtn->click();
  std::printf("page=%d\n", form.CurrentPage);
  if (form.CurrentPage != pgFolder) return 0;
  form.DestFolderEdit->SetText(QString::fromStdString(argv[3]));
  form.NextBtn->click();
  std::printf("end=%d count=%d\n", static_cast<int>(form.LastResult().End), form.LastResult().Count);
  return 0;
}
