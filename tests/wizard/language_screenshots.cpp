// Saves the Drive and Folder pages of the wizard in every built-in language, one row
// a language, as OUTDIR/wizard-languages.png; run under Xvfb by
// scripts/with-display.sh build/tests/snw_language_screenshots docs.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Drives.h"
#include "support/Language.h"
#include "support/gui/GuiStartup.h"
#include "wizard/Launcher.h"
#include "wizard/RecoveryWizard.h"

namespace {

// Draws two wizard pages per built-in language into one picture and prints the path of the saved
// file. A small image file is registered as a drive before the launcher opens the wizard; each
// language is then loaded, its pages are switched and grabbed in turn, and the grabs are painted
// as a grid. Settle keeps the event loop turning for a while before each grab, so pending layout
// and paint events are handled first.
void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string out = argc > 1 ? argv[1] : ".";
  InitSupportGui();
  SetApplicationTitle("Kelvane Snapwell");
  // One made-up card, so that the Drive page has a drive to show.
  const std::filesystem::path card = std::filesystem::temp_directory_path() / "snw-language-card.img";
  {
    std::FILE* f = std::fopen(card.c_str(), "wb");
    if (!f) return 1;
    std::vector<char> bytes(64 * 1024, 0x20);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string error;
  platform::RegisterImageDrive(card, &error);

  const int pages[] = {pgDrive, pgFolder};
  std::vector<std::vector<QPixmap>> rows;
  LauncherWindow launcher;
  for (const BuiltInLanguage& l : BuiltInLanguages()) {
    LoadBuiltInLanguage(l.Code);
    launcher.ShowRecoveryWizard();
    RecoveryWizard* form = launcher.Wizard();
    std::vector<QPixmap> row;
    for (int page : pages) {
      // The page is set directly instead of through the buttons, so ActivePageChanged has to be
      // called afterwards for the wizard to follow.
      form->CurrentPage = static_cast<uint8_t>(page);
      form->ActivePageChanged();
      Settle(100);
      row.push_back(form->grab());
    }
    rows.push_back(row);
  }
  // The first grab sets the cell size for the whole sheet, in device-independent pixels: a grab
  // 1200 pixels wide at a ratio of 2 gives a cell 600 wide.
  const QSize cell = rows[0][0].deviceIndependentSize().toSize();
  QPixmap sheet(cell.width() * static_cast<int>(std::size(pages)), cell.height() * static_cast<int>(rows.size()));
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  // With cells of 600 x 450, row 1, column 1 lands at (600, 450); a grab of another size is scaled
  // to its cell.
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      p.drawPixmap(QRect(QPoint(static_cast<int>(c) * cell.width(), static_cast<int>(r) * cell.height()), cell),
                   rows[r][c]);
  p.end();
  std::filesystem::remove(card);
  const std::string file = out + "/wizard-languages.png";
  if (!sheet.save(QString::fromStdString(file))) {
    std::fprintf(stderr, "cannot save %s\n", file.c_str());
    return 1;
  }
  std::printf("%s\n", file.c_str());
  return 0;
}
