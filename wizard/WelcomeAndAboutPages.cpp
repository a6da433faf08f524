// The recovery wizard's two text pages: the Welcome document and the About page with its
// document, the header that links to the web site, and the Donate button.
#include <QColor>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>

#include <tuple>

#include "controls/RichTextView.h"
#include "support/DesktopOpen.h"
#include "support/StoredStream.h"
#include "support/Strings.h"
#include "wizard/Documents.h"
#include "wizard/RecoveryWizard.h"
#include "wizard/RecoveryWizardInternal.h"

using namespace wizard;

void RecoveryWizard::TranslateTextPages() {
  DonateBtn->SetCaption(AccessKey(Q(Format(Language.Translate("CapDonateS"), {"$10"}))));
  DonateBtn->setGeometry(RestartBtn->x(), RestartBtn->y(), RestartBtn->width(), DonateBtn->height());
  // A hidden control hears of its move only when shown: its distance to the edge is taken now.
  SetControlAnchors(DonateBtn, akRight | akBottom);

  // The form's documents are English; a translation brings its own.
  for (auto [view, stored, name] :
       {std::tuple{WelcomeText, StartStream, "welcome"}, std::tuple{AboutText, AboutStream, "about"}}) {
    if (const std::string doc = TranslatedDocument(name); !doc.empty()) {
      platform::MemoryStream s(std::vector<uint8_t>(doc.begin(), doc.end()));
      view->Lines().LoadFromStream(s);
    } else {
      stored->BinStream().Rewind();
      view->Lines().LoadFromStream(stored->BinStream());
    }
  }
  // Which version this is, for a question to the maker or a bug report.
  QTextCursor end(AboutText->document());
  end.movePosition(QTextCursor::End);
  end.insertBlock();
  end.insertText(Q(ApplicationTitle()) + " " + kVersion);
}

void RecoveryWizard::RichEditURLClick(QObject*, const QString& URLText, Qt::MouseButton Button) {
  if (Button != Qt::LeftButton) return;
  if (URLText.contains("mailto:")) SendMailTo(S(URLText), "", true);
  else OpenWebAddress(S(URLText), "", true);
}

void RecoveryWizard::TopImageClick(QObject*) {
  if (CurrentPage == pgAbout) OpenWebAddress(Language.Translate("ntURLKelvaneWeb"), "", true);
}

void RecoveryWizard::PageLabelMouseEnter(QObject*) {
  if (CurrentPage == pgAbout) SetFontColor(PageLabel, QColor(255, 214, 56));
}

void RecoveryWizard::PageLabelMouseLeave(QObject*) { SetFontColor(PageLabel, Qt::white); }

void RecoveryWizard::DonateBtnClick(QObject*) { OpenWebAddress(Language.Translate("ntURLKelvaneDonate"), "", true); }
