// Pictures of the Drive page's messages for each answer of the disk service (the double on a
// private bus), each laid over the wizard: OUTDIR/wizard-2-drive-<answer>.png.
// scripts/screenshots-service.sh runs it under Xvfb.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "controls/DrivePicker.h"
#include "diskservice/DiskService.h"
#include "diskservice/service_double.h"
#include "platform/BlockSource.h"
#include "support/MessageBox.h"
#include "support/gui/MessageDialog.h"
#include "support/gui/GuiStartup.h"
#include "wizard/RecoveryWizard.h"
#include "wizard/wizard_util.h"

namespace {

// Takes a fresh wizard to the Drive page once for each service answer, with a made-up card that
// cannot be opened until the service grants it, and photographs the messages that follow. Shoot
// sets up one answer and leaves the expected file names in gShots; ShootOverWizard, installed as
// MessageBoxProc, takes one name per dialog and grabs the wizard through gForm. Failures are
// counted in gFailures and decide the exit status. The bus, the source opener and the service
// facts must be in place before the first Shoot.
std::string gOut;
int gFailures = 0;
RecoveryWizard* gForm = nullptr;
std::vector<std::string> gShots;  // the file of each dialog to come, in order

// Waits by running the event loop, so that paints and timers queued by the wizard are handled
// before a grab; the short sleep keeps the loop from spinning.
void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

// The real dialog, grabbed over the wizard, then answered with its first button.
int32_t ShootOverWizard(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                        const MsgButtons& buttons) {
  // The name is taken when the dialog is asked for, so names and dialogs stay in step. A dialog
  // beyond the list gets an empty name: it is answered but not saved.
  const std::string file = gShots.empty() ? std::string() : gShots.front();
  if (!gShots.empty()) gShots.erase(gShots.begin());
  const int32_t first = buttons.empty() ? ModalCancel : buttons[0].ModalResult;
  // The timer has to be started before ShowButtonDialog, which comes back only once the dialog is
  // answered; the dialog's own event loop fires it.
  QTimer::singleShot(300, [file, first] {
    auto* d = qobject_cast<Form*>(QApplication::activeModalWidget());
    if (!d || !gForm) return;
    if (!file.empty()) {
      const QPixmap wizard = gForm->grab(), box = d->grab();
      QPixmap shot(std::max(wizard.width(), box.width()) + 16, std::max(wizard.height(), box.height()) + 16);
      shot.fill(QColor(96, 96, 96));
      QPainter p(&shot);
      p.drawPixmap((shot.width() - wizard.width()) / 2, (shot.height() - wizard.height()) / 2, wizard);
      const QRect at((shot.width() - box.width()) / 2, (shot.height() - box.height()) / 2, box.width(), box.height());
      p.drawPixmap(at, box);
      p.setPen(QColor(40, 40, 40));
      p.drawRect(at.adjusted(-1, -1, 0, 0));
      p.end();
      if (shot.save(QString::fromStdString(gOut + "/" + file))) {
        std::printf("%s/%s\n", gOut.c_str(), file.c_str());
      } else {
        std::fprintf(stderr, "cannot save %s\n", file.c_str());
        ++gFailures;
      }
    }
    d->done(first);
  });
  return ShowButtonDialog(text, caption, icon, defaultIndex, buttons);
}

// The card's device refuses this user until the service grants a descriptor for it.
std::unique_ptr<platform::BlockSource> RefusedUntilGranted(const std::string& path, std::string* error) {
  if (!platform::HasSourceGrant(path)) {
    if (error) *error = path + ": " + std::strerror(EACCES);
    // Set last, because building the message above may change errno.
    errno = EACCES;
    return nullptr;
  }
  return platform::BlockSource::Open(path, error);
}

// A null answer starts no service at all, which gives the "no service" message. The flags are
// appended to the block description, so ",system" makes it "card=card,system".
void Shoot(const std::string& card, const char* answer, const std::string& flags, std::vector<std::string> shots) {
  std::unique_ptr<servicetest::ServiceDouble> service;
  if (answer) {
    service = std::make_unique<servicetest::ServiceDouble>(
        std::vector<std::string>{"--answer", answer, "--block", card + "=" + card + flags});
    if (!service->Ready()) {
      std::fprintf(stderr, "%s\n", service->Why().c_str());
      ++gFailures;
      return;
    }
  }
  // A grant left from an earlier call would let RefusedUntilGranted open the card at once, and no
  // message would appear.
  platform::RevokeSourceGrants();
  platform::RefreshDrives();
  const char letter = platform::RegisterImageDrive(card);
  RecoveryWizard form;
  gForm = &form;
  form.show();
  form.NextBtn->click();
  for (int i = 0; i < form.DriveBox->count(); ++i)
    if (form.DriveBox->ItemDrive(i) && form.DriveBox->ItemDrive(i)->letter == letter) {
      form.DriveBox->setCurrentIndex(i);
      // Setting the index in code does not count as the user's choice in Qt, so the signal is sent
      // by hand.
      emit form.DriveBox->activated(i);
    }
  Settle(150);
  // Filled only now, so that the names go to the messages of the click below, which returns after
  // its dialogs are closed.
  gShots = std::move(shots);
  form.NextBtn->click();
  gForm = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  gOut = argc > 1 ? argv[1] : "docs";
  QApplication app(argc, argv);
  snwtest::FakeMachine machine;
  InitSupportGui();
  SetApplicationTitle("Kelvane Snapwell");
  snwtest::LoadEnglish();
  MessageBoxProc = &ShootOverWizard;
  servicetest::PrivateBus bus;
  if (!bus.Ready()) {
    std::fprintf(stderr, "%s\n", bus.Why().c_str());
    return 1;
  }
  const std::string card = machine.Dir() / "camera-card.img";
  testutil::WriteFile(card, snwtest::MakeCard(8 << 20, {{1001, snwtest::MakeJpeg(20000, 1)}}));
  platform::SetSourceOpener(RefusedUntilGranted);
  diskservice::UseServiceFacts();
  // One answer can lead to two dialogs: the first button of the password note goes on to the
  // message that no agent is there.
  Shoot(card, "can-obtain-always", "", {"wizard-2-drive-password.png", "wizard-2-drive-no-agent.png"});
  Shoot(card, "not-authorized", "", {"wizard-2-drive-not-allowed.png"});
  Shoot(card, nullptr, "", {"wizard-2-drive-no-service.png"});
  Shoot(card, "grant", ",system", {"wizard-2-drive-system-disk.png"});
  platform::SetServiceFactsSource({});
  platform::SetSourceOpener({});
  return gFailures == 0 ? 0 : 1;
}
