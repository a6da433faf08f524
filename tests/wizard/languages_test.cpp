// Every built-in language in the real windows: the launcher and the wizard take the table
// as the program loads it, and each text from it fits its control at the default size
// (test_wizard_languages_scale2 runs this at QT_SCALE_FACTOR=2).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTimer>

#include <algorithm>

#include "controls/DrivePicker.h"
#include "controls/RichTextView.h"
#include "skin/ImageMap.h"
#include "support/Strings.h"
#include "support/gui/GuiStartup.h"
#include "support/gui/MessageDialog.h"
#include "wizard/Launcher.h"
#include "wizard/RecoveryWizard.h"
#include "wizard_util.h"

using namespace snwtest;

namespace {

std::string S(const QString& s) { return s.toStdString(); }

// The width a text takes on one line, its access key marker left out.
int TextWidth(const QWidget* w, const QString& text) {
  return QFontMetrics(w->font()).size(Qt::TextShowMnemonic, text).width();
}

// A text control whose text does not fit: its name, the text and what is missing.
std::string Misfit(const QWidget* w, const QString& text, const std::string& what) {
  return S(w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName()) + " \"" + S(text) +
         "\": " + what;
}

std::string Short(int need, int have) {
  return std::to_string(need) + " px wanted, " + std::to_string(have) + " there";
}

// The height the text takes wrapped at the label's width.
int WrappedHeight(const QLabel* l, const QString& text) {
  return QFontMetrics(l->font())
      .boundingRect(QRect(0, 0, l->contentsRect().width(), 1 << 20), Qt::TextWordWrap | l->alignment(),
                    QString(text).replace("\r\n", "\n"))
      .height();
}

// What is missing for the label to show the text whole (empty when it fits): on one line,
// or wrapped at the label's width where it wraps.
std::string LabelMisfit(const QLabel* l, const QString& text) {
  const QRect room = l->contentsRect();
  const QString plain = QString(text).replace("\r\n", "\n");
  if (l->wordWrap()) {
    const QRect need = QFontMetrics(l->font()).boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                            Qt::TextWordWrap | l->alignment(), plain);
    if (need.height() > room.height() || need.width() > room.width())
      return Misfit(l, text,
                    "wrapped " + std::to_string(need.width()) + " x " + std::to_string(need.height()) + " px in " +
                        std::to_string(room.width()) + " x " + std::to_string(room.height()));
    return std::string();
  }
  const int need = QFontMetrics(l->font()).size(0, plain).width();
  return need > room.width() ? Misfit(l, text, Short(need, room.width())) : std::string();
}

// Each visible label, button, check box, group box and list box under root whose text does
// not fit inside it, or that reaches out of the window or its parent.
std::vector<std::string> Misfits(QWidget* root) {
  std::vector<std::string> found;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root)) continue;
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      text = b->text();
      if (text.isEmpty()) continue;
      QStyleOptionButton opt;
      opt.initFrom(b);
      opt.text = text;
      auto* push = qobject_cast<QPushButton*>(w);
      const bool box = !push;
      if (push && push->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
      const QRect room =
          b->style()->subElementRect(box ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &opt, b);
      if (TextWidth(w, text) > room.width()) found.push_back(Misfit(w, text, Short(TextWidth(w, text), room.width())));
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      text = l->text();
      if (text.isEmpty()) continue;
      if (const std::string m = LabelMisfit(l, text); !m.empty()) found.push_back(m);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      text = g->title();
      if (text.isEmpty()) continue;
      QStyleOptionGroupBox opt;
      opt.initFrom(g);
      opt.text = text;
      opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
      const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
      const int need = label.left() + TextWidth(g, text);
      if (need > g->width()) found.push_back(Misfit(w, text, Short(need, g->width())));
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      // The drive picker's captions are names, sizes and places of drives, not the table's.
      if (qobject_cast<DrivePicker*>(w)) continue;
      QStyleOptionComboBox opt;
      opt.initFrom(c);
      const QRect room = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
      for (int i = 0; i < c->count(); ++i)
        if (TextWidth(c, c->itemText(i)) > room.width())
          found.push_back(Misfit(w, c->itemText(i), Short(TextWidth(c, c->itemText(i)), room.width())));
      text = c->currentText();
    } else {
      continue;
    }
    // A control the window or its parent cuts off is cut with its text.
    const QRect inWindow(w->mapTo(root, QPoint(0, 0)), w->size());
    const auto out = [](const QRect& inner, const QRect& outer) {
      return std::to_string(std::max({outer.left() - inner.left(), inner.right() - outer.right(),
                                      outer.top() - inner.top(), inner.bottom() - outer.bottom()})) +
             " px out of ";
    };
    if (!root->rect().contains(inWindow)) found.push_back(Misfit(w, text, out(inWindow, root->rect()) + "the window"));
    else if (!w->parentWidget()->rect().contains(w->geometry()))
      found.push_back(
          Misfit(w, text, out(w->geometry(), w->parentWidget()->rect()) + S(w->parentWidget()->objectName())));
  }
  return found;
}

class Languages : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    InitSupportGui();
    SetApplicationTitle("Kelvane Snapwell");
  }
  void TearDown() override { LoadEnglish(); }
  FakeMachine machine;
};

// The message dialogs the wizard asks with, each with the longest text that comes with them.
void CheckDialogs(std::vector<std::string>* found) {
  const auto tr = [](const char* key) { return Language.Translate(key); };
  const std::vector<std::pair<std::string, MsgButtons>> dialogs = {
      {Format(tr("MsgResumeOrRestart"), {"45", "1234"}),
       {{tr("CapGoOn"), ModalYes}, {tr("CapStartAgain"), ModalNo}, {tr("CapCancel"), ModalCancel}}},
      {Format(tr("MsgFinishedRunThere"), {"/home/user/Pictures/Recovered", "1234"}),
       {{tr("CapRecoverAgain"), ModalYes}, {tr("CapCancel"), ModalCancel}}},
      {Format(tr("MsgLowFreeSpace"), {"/home/user/Pictures", "1.2 GB", "2.0 GB"}) + "\r\n" + tr("MsgContinueAnyway"),
       {{tr("CapContinue"), ModalOK}, {tr("CapCancel"), ModalCancel}}},
      {tr("MsgDoYouReallyWantCancel"), BtnYesNo},
      {tr("MsgCardNeedsPassword"), BtnOKCancel},
      {tr("MsgCardNoPasswordAgent"), BtnOK},
  };
  for (const auto& [text, buttons] : dialogs) {
    QTimer::singleShot(0, [found] {
      QWidget* d = QApplication::activeModalWidget();
      if (!d) return found->push_back("no dialog came up");
      for (const std::string& m : Misfits(d)) found->push_back("dialog: " + m);
      static_cast<QDialog*>(d)->done(ModalCancel);
    });
    ShowButtonDialog(text, "", IconQuestion, 0, buttons);
  }
}

TEST_P(Languages, EveryTextFitsItsControl) {
  const std::string code = GetParam();
  // Without a font for the script, Qt draws boxes, whose widths say nothing.
  for (const auto& [script, system] :
       {std::pair{"ja", QFontDatabase::Japanese}, std::pair{"zh_CN", QFontDatabase::SimplifiedChinese}})
    if (code == script && QFontDatabase::families(system).isEmpty())
      GTEST_SKIP() << "no font for " << code << " installed (scripts/setup.sh installs one)";
  machine.AddCard("card.img", MakeCard(64 * 1024, {}));

  // As the program starts: the launcher loads English, then the table of the language.
  LauncherWindow launcher;
  ASSERT_TRUE(LoadBuiltInLanguage(code));
  launcher.show();
  skin::SkinMapAreaCollection& areas = launcher.TopMap->Areas();
  for (const auto& [area, key] : {std::pair{"photo", "AccLauncherRecover"}, std::pair{"exit", "AccLauncherExit"}}) {
    skin::SkinMapArea* a = areas.Items(areas.IndexOfName(area));
    ASSERT_NE(a, nullptr) << area;
    EXPECT_EQ(a->AccessibleName, Language.Translate(key)) << area;
  }

  launcher.ShowRecoveryWizard();
  RecoveryWizard* form = launcher.Wizard();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(S(form->CancelBtn->text().remove('&')),
            S(QString::fromStdString(Language.Translate("CapCancel")).remove('&')));

  // The documents are in the language, and name the buttons as the buttons say them.
  const auto caption = [](const std::string& text) {
    QString c = QString::fromStdString(text);
    c.remove(QRegularExpression("\\(&[A-Z]\\)$"));
    return c.remove('&');
  };
  const QString welcome = form->WelcomeText->toPlainText(), about = form->AboutText->toPlainText();
  for (const char* key : {"CapNext", "CapStart"})
    EXPECT_TRUE(welcome.contains(caption(Language.Translate(key)))) << key << " in " << S(welcome);
  EXPECT_TRUE(about.contains(caption(Language.Translate("CapClose")))) << S(about);
  EXPECT_TRUE(about.contains(caption(Format(Language.Translate("CapDonateS"), {"$10"})))) << S(about);
  EXPECT_EQ(welcome.contains("Welcome to Snapwell"), code == "en");

  std::vector<std::string> found;
  for (int page = pgWelcome; page <= pgAbout; ++page) {
    form->CurrentPage = static_cast<uint8_t>(page);
    form->ActivePageChanged();
    QApplication::processEvents();
    for (const std::string& m : Misfits(form)) found.push_back("page " + std::to_string(page) + ": " + m);
  }
  // Texts the pages show in other states: the Drive page's notes, the card size's note, the
  // Working page's progress at its longest. Where the English text does not fit either (the
  // layout is too tight for it), the translation takes no more lines than English.
  LanguageTable english;
  english.AutoNotify = false;
  const std::string englishText = BuiltInEnglishTable();
  platform::MemoryStream englishStream(std::vector<uint8_t>(englishText.begin(), englishText.end()));
  english.LoadFromStream(englishStream);
  struct State {
    QLabel* label;
    const char* key;
    std::vector<std::string> args;
  };
  const std::vector<State> states = {
      {form->DriveNote, "TxtSelectCardOrCameraNote", {}},
      {form->DriveNote, "TxtNoCardDriveNote", {}},
      {form->DriveNote, "TxtCardNeedsAccessNote", {"E:"}},
      {form->CardSizeNote, "TxtSelectCardSizeNote", {}},
      {form->ProgressLabel, "TxtProgressDetails", {"100", "1023.9 MB", "1023.9 MB", "999.9 KB", "59:59"}},
  };
  for (const State& st : states) {
    const QString text = QString::fromStdString(Format(Language.Translate(st.key), st.args));
    const QString inEnglish = QString::fromStdString(Format(english.Translate(st.key), st.args));
    const std::string m = LabelMisfit(st.label, text);
    if (m.empty()) continue;
    if (LabelMisfit(st.label, inEnglish).empty() || WrappedHeight(st.label, text) > WrappedHeight(st.label, inEnglish))
      found.push_back(m);
  }
  // The Finish page's other titles.
  QLabel* title = form->PageLabel;
  for (const char* key : {"CapRecoveryCompleted", "CapRecoveryCancelled", "CapRecoveryStopped"}) {
    const QString text = QString::fromStdString(Language.Translate(key)) + "!";
    const int room = title->parentWidget()->width() - title->x();
    if (TextWidth(title, text) > room) found.push_back(Misfit(title, text, Short(TextWidth(title, text), room)));
  }
  CheckDialogs(&found);
  for (const std::string& m : found) ADD_FAILURE() << code << ": " << m;
}

std::vector<std::string> Codes() {
  std::vector<std::string> codes;
  for (const BuiltInLanguage& l : BuiltInLanguages()) codes.push_back(l.Code);
  return codes;
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, Languages, ::testing::ValuesIn(Codes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
