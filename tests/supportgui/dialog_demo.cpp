// Shows the message dialog in the cases the program uses (error, warning, question) and
// saves a picture of each into the folder given.
//   snw_dialog_demo OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <string>

#include "support/MessageBox.h"
#include "support/Strings.h"
#include "support/Language.h"
#include "support/gui/MessageDialog.h"
#include "support/gui/toolkit/Controls.h"
#include "support/gui/GuiStartup.h"

namespace {

// The timer has to be set first, because ShowButtonDialog returns only when the dialog has ended.
// The timer fires inside the dialog's event loop, saves the picture and ends the dialog.
void Shot(const QString& file, const std::string& text, const std::string& caption, int icon, int def,
          const MsgButtons& buttons) {
  QTimer::singleShot(300, [file] {
    if (auto* d = qobject_cast<Form*>(QApplication::activeModalWidget())) {
      if (!d->grab().save(file)) std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
      // Runs after a failed save too; otherwise the demo would wait for a user.
      d->done(0);
    }
  });
  ShowButtonDialog(text, caption, icon, def, buttons);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: snw_dialog_demo OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  InitSupportGui();
  SetApplicationTitle("Kelvane Snapwell");
  auto lang = BuiltInEnglishTable();
  platform::MemoryStream s(std::vector<uint8_t>(lang.begin(), lang.end()));
  // The table must be loaded before T is first used, since T looks its keys up in Language.
  Language.LoadFromStream(s);
  TranslateButtonCaptions();
  auto T = [](const char* key) { return Language.Translate(key); };

  Shot(out + "/dialog-error.png",
       Format(T("MsgCannotCreateFile"), {"/media/photos/img12.jpg"}) + "\r\n" + T("MsgDiskFull"), "", IconError, 0,
       BtnOK);
  Shot(out + "/dialog-question.png", T("MsgDoYouReallyWantCancel"), "", IconQuestion, 1, BtnYesNo);
  // The ampersand in the path lets the picture show whether the text is drawn as it stands or the
  // character is taken for a shortcut mark.
  Shot(out + "/dialog-warning.png", Format(T("MsgUnableCreateFolder"), {"/media/card/Recovered & kept"}), "",
       IconExclamation, 0, BtnOK);
  return 0;
}
