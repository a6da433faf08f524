#include "support/gui/KelButtonDialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPointer>
#include <QScreen>
#include <QStyle>

#include <cmath>
#include <memory>
#include <vector>

#include "support/gui/KelCursors.h"
#include "support/gui/KelStdCtrls.h"

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  long long p = static_cast<long long>(a) * b;
  long long q = p / c, r = p % c;
  // Round half away from zero.
  if (2 * std::llabs(r) >= std::llabs(static_cast<long long>(c))) q += ((p < 0) != (c < 0)) ? -1 : 1;
  return static_cast<int>(q);
}

namespace {

struct Layout {
  int ClientWidth = 0, ClientHeight = 0;
  int HorzMargin = 0, VertMargin = 0, HorzSpacing = 0, VertSpacing = 0;
  int ButtonWidth = 0, ButtonHeight = 0, ButtonSpacing = 0, ButtonRowWidth = 0;
  int CaptionWidth = 0;
  QRect TextRect;  // the message extent
};

// Disables the other windows of the program and, whatever happens, enables them again and
// re-activates the window that was active.
class WindowDisabler {
 public:
  WindowDisabler() : active_(QApplication::activeWindow()) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->isEnabled()) {
        w->setEnabled(false);
        disabled_.emplace_back(w);
      }
    }
  }
  ~WindowDisabler() {
    for (auto& w : disabled_)
      if (w) w->setEnabled(true);
    if (active_ && active_->isVisible()) active_->activateWindow();
  }
  WindowDisabler(const WindowDisabler&) = delete;
  WindowDisabler& operator=(const WindowDisabler&) = delete;

 private:
  QPointer<QWidget> active_;
  std::vector<QPointer<QWidget>> disabled_;
};

QIcon SystemIcon(int icon) {
  QStyle* st = QApplication::style();
  switch (icon) {
    case IconError:
      return st->standardIcon(QStyle::SP_MessageBoxCritical);
    case IconQuestion:
      return st->standardIcon(QStyle::SP_MessageBoxQuestion);
    case IconExclamation:
      return st->standardIcon(QStyle::SP_MessageBoxWarning);
    case 32512:  // the application's icon
      return QApplication::windowIcon().isNull() ? st->standardIcon(QStyle::SP_MessageBoxInformation)
                                                 : QApplication::windowIcon();
    default:
      return st->standardIcon(QStyle::SP_MessageBoxInformation);
  }
}

}  // namespace

int32_t ShowButtonDialog(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                         const TKelMsgButtons& buttons) {
  WindowDisabler disabler;

  auto form = std::make_unique<TForm>(nullptr);
  form->SetBorderStyle("bsDialog");
  form->SetBorderIcons({"biSystemMenu"});
  form->SetFormStyle("fsStayOnTop");
  form->SetCaption(QString::fromStdString(caption.empty() ? ApplicationTitle() : caption));
  form->setFont(MessageFont);

  Layout L;
  QFontMetrics captionFm(CaptionFont);
  L.CaptionWidth = captionFm.horizontalAdvance(form->Caption()) + 2 * CaptionButtonWidth;
  QFontMetrics fm(MessageFont);
  const int mw = fm.horizontalAdvance(QLatin1Char('M')), mh = fm.height();

  QScreen* screen = QGuiApplication::primaryScreen();
  const int ppi = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
  const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);

  L.HorzMargin = MulDiv(8, mw, 4);
  L.VertMargin = MulDiv(8, mh, 8);
  L.HorzSpacing = MulDiv(10, mw, 4);
  L.VertSpacing = MulDiv(10, mh, 8);
  L.ButtonSpacing = MulDiv(7, ppi, 96);
  L.ButtonWidth = MulDiv(75, ppi, 96);
  L.ButtonHeight = MulDiv(25, ppi, 96);

  const bool rtl = QApplication::layoutDirection() == Qt::RightToLeft;
  for (const auto& b : buttons) {
    int w = fm.boundingRect(StripAccelChars(QString::fromStdString(b.Caption))).width();
    if (w + 4 * L.ButtonSpacing > L.ButtonWidth) L.ButtonWidth = w + 4 * L.ButtonSpacing;
  }
  const int n = static_cast<int>(buttons.size());
  L.ButtonRowWidth = n > 0 ? n * L.ButtonWidth + (n - 1) * L.ButtonSpacing : 0;

  // The message is shown as it stands: an "&" in a file name is not an accelerator.
  const QString message = QString::fromStdString(text);
  L.TextRect = fm.boundingRect(QRect(0, 0, screenRect.width() / 2, 0), Qt::TextWordWrap | Qt::TextExpandTabs, message);
  L.TextRect.moveTo(0, 0);
  int blockW = L.TextRect.width(), blockH = L.TextRect.height();
  if (icon != IconNone) {
    blockW += L.HorzSpacing + 32;
    blockH = std::max(blockH, 32);
  }

  L.ClientWidth = std::max(L.CaptionWidth, std::max(blockW, L.ButtonRowWidth) + 2 * L.HorzMargin);
  L.ClientHeight = blockH + L.ButtonHeight + L.VertSpacing + 2 * L.VertMargin;
  form->SetClientWidth(L.ClientWidth);
  form->SetClientHeight(L.ClientHeight);
  form->setFixedSize(L.ClientWidth, L.ClientHeight);
  form->move(screenRect.x() + screenRect.width() / 2 - L.ClientWidth / 2,
             screenRect.y() + screenRect.height() / 2 - L.ClientHeight / 2);

  if (icon != IconNone) {
    auto* image = new TImage(form.get());
    image->setObjectName("IconImage");
    image->setGeometry(L.HorzMargin, L.VertMargin, 32, 32);
    image->SetPixmap(SystemIcon(icon).pixmap(32, 32));
  }

  auto* label = new TLabel(form.get());
  label->setObjectName("MessageLabel");
  label->setFont(MessageFont);
  label->SetAutoSize(false);
  label->SetShowAccelChar(false);
  label->SetWordWrap(true);
  label->SetCaption(message);
  label->setLayoutDirection(QApplication::layoutDirection());
  int labelLeft = L.HorzMargin + (icon != IconNone ? 32 + L.HorzSpacing : 0);
  const int labelW = L.TextRect.width(), labelH = L.TextRect.height();
  if (rtl) labelLeft = L.ClientWidth - labelLeft - labelW;
  int labelTop = L.VertMargin;
  if (icon != IconNone && labelH < 32) labelTop += (32 - labelH) / 2;
  label->setGeometry(labelLeft, labelTop, labelW, labelH);

  int left = (L.ClientWidth - L.ButtonRowWidth) / 2;
  const int top = blockH + L.VertMargin + L.VertSpacing;
  TButton* defaultButton = nullptr;
  std::vector<TButton*> made;
  for (int i = 0; i < n; ++i) {
    auto* b = new TButton(form.get());
    b->setObjectName(QString("Button%1").arg(i));
    b->SetCaption(QString::fromStdString(buttons[static_cast<size_t>(i)].Caption));
    b->SetModalResult(buttons[static_cast<size_t>(i)].ModalResult);
    b->setGeometry(left, top, L.ButtonWidth, L.ButtonHeight);
    if (buttons[static_cast<size_t>(i)].ModalResult == ModalCancel) b->SetCancel(true);
    if (i == defaultIndex) {
      b->SetDefault(true);
      defaultButton = b;
    }
    made.push_back(b);
    left += L.ButtonWidth + L.ButtonSpacing;
  }
  // The default button comes first in the tab order, the others follow in row order.
  if (defaultButton) {
    QWidget* prev = defaultButton;
    for (size_t k = 0; k < made.size(); ++k) {
      TButton* b = made[(static_cast<size_t>(defaultIndex) + 1 + k) % made.size()];
      if (b == defaultButton) continue;
      QWidget::setTabOrder(prev, b);
      prev = b;
    }
    defaultButton->setFocus();
  } else if (!made.empty()) {
    made.front()->setFocus();
  }

  return form->ShowModal();
}

void InstallButtonDialog() { MessageBoxProc = ShowButtonDialog; }
