#include "support/gui/MessageDialog.h"
#include "support/gui/GuiStartup.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPointer>
#include <QScreen>
#include <QStyle>

#include <cmath>
#include <memory>
#include <vector>

#include "support/gui/Cursors.h"
#include "support/gui/toolkit/Controls.h"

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
  int BlockHeight = 0;  // the icon and the message, whichever is higher
  QRect TextRect;       // the message extent
  QRect ScreenRect;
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
  switch (icon) {
    case IconError: return DesktopIcon({"dialog-error"}, QStyle::SP_MessageBoxCritical);
    case IconQuestion: return DesktopIcon({"dialog-question", "help-about"}, QStyle::SP_MessageBoxQuestion);
    case IconExclamation: return DesktopIcon({"dialog-warning"}, QStyle::SP_MessageBoxWarning);
    case 32512:  // the application's icon
      return QApplication::windowIcon().isNull() ? DesktopIcon({"dialog-information"}, QStyle::SP_MessageBoxInformation)
                                                 : QApplication::windowIcon();
    default: return DesktopIcon({"dialog-information"}, QStyle::SP_MessageBoxInformation);
  }
}

// Margins and spacings in units of the message font (a quarter of an "M" across, an eighth
// of a line down), button sizes in units of the screen's pixel density.
void MeasureSpacing(const QFontMetrics& fm, Layout* layout) {
  const int charWidth = fm.horizontalAdvance(QLatin1Char('M')), lineHeight = fm.height();
  QScreen* screen = QGuiApplication::primaryScreen();
  const int ppi = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
  layout->ScreenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  layout->HorzMargin = MulDiv(8, charWidth, 4);
  layout->VertMargin = MulDiv(8, lineHeight, 8);
  layout->HorzSpacing = MulDiv(10, charWidth, 4);
  layout->VertSpacing = MulDiv(10, lineHeight, 8);
  layout->ButtonSpacing = MulDiv(7, ppi, 96);
  layout->ButtonWidth = MulDiv(75, ppi, 96);
  layout->ButtonHeight = MulDiv(25, ppi, 96);
}

// Every button is as wide as the widest caption needs; the message wraps at half the
// screen; the form is wide enough for its caption, the message block and the button row.
Layout MeasureDialog(const QString& caption, const QString& message, int icon, const MsgButtons& buttons) {
  Layout layout;
  QFontMetrics captionFm(CaptionFont);
  layout.CaptionWidth = captionFm.horizontalAdvance(caption) + 2 * CaptionButtonWidth;
  QFontMetrics fm(MessageFont);
  MeasureSpacing(fm, &layout);
  for (const auto& button : buttons) {
    const int width = fm.boundingRect(StripAccelChars(QString::fromStdString(button.Caption))).width();
    if (width + 4 * layout.ButtonSpacing > layout.ButtonWidth) layout.ButtonWidth = width + 4 * layout.ButtonSpacing;
  }
  const int count = static_cast<int>(buttons.size());
  layout.ButtonRowWidth = count > 0 ? count * layout.ButtonWidth + (count - 1) * layout.ButtonSpacing : 0;

  layout.TextRect =
      fm.boundingRect(QRect(0, 0, layout.ScreenRect.width() / 2, 0), Qt::TextWordWrap | Qt::TextExpandTabs, message);
  layout.TextRect.moveTo(0, 0);
  int blockWidth = layout.TextRect.width();
  layout.BlockHeight = layout.TextRect.height();
  if (icon != IconNone) {
    blockWidth += layout.HorzSpacing + 32;
    layout.BlockHeight = std::max(layout.BlockHeight, 32);
  }
  layout.ClientWidth =
      std::max(layout.CaptionWidth, std::max(blockWidth, layout.ButtonRowWidth) + 2 * layout.HorzMargin);
  layout.ClientHeight = layout.BlockHeight + layout.ButtonHeight + layout.VertSpacing + 2 * layout.VertMargin;
  return layout;
}

std::unique_ptr<Form> MakeDialogForm(const QString& caption, const Layout& layout) {
  auto form = std::make_unique<Form>(nullptr);
  form->SetBorderStyle("bsDialog");
  form->SetBorderIcons({"biSystemMenu"});
  form->SetFormStyle("fsStayOnTop");
  form->SetCaption(caption);
  form->setFont(MessageFont);
  form->SetClientWidth(layout.ClientWidth);
  form->SetClientHeight(layout.ClientHeight);
  form->setFixedSize(layout.ClientWidth, layout.ClientHeight);
  const QRect& screen = layout.ScreenRect;
  form->move(screen.x() + screen.width() / 2 - layout.ClientWidth / 2,
             screen.y() + screen.height() / 2 - layout.ClientHeight / 2);
  return form;
}

void AddIcon(Form* form, const Layout& layout, int icon) {
  auto* image = new ImageBox(form);
  image->setObjectName("IconImage");
  image->setGeometry(layout.HorzMargin, layout.VertMargin, 32, 32);
  // As many pixels as the screen has for 32 points.
  image->SetPixmap(SystemIcon(icon).pixmap(QSize(32, 32), image->devicePixelRatioF()));
}

// The message right of the icon (left of it right-to-left), centred on it when shorter.
void AddMessageLabel(Form* form, const Layout& layout, const QString& message, int icon) {
  auto* label = new Label(form);
  label->setObjectName("MessageLabel");
  label->setFont(MessageFont);
  label->SetAutoSize(false);
  label->SetShowAccelChar(false);
  label->SetWordWrap(true);
  label->SetCaption(message);
  label->setLayoutDirection(QApplication::layoutDirection());
  int labelLeft = layout.HorzMargin + (icon != IconNone ? 32 + layout.HorzSpacing : 0);
  const int labelWidth = layout.TextRect.width(), labelHeight = layout.TextRect.height();
  if (QApplication::layoutDirection() == Qt::RightToLeft) labelLeft = layout.ClientWidth - labelLeft - labelWidth;
  int labelTop = layout.VertMargin;
  if (icon != IconNone && labelHeight < 32) labelTop += (32 - labelHeight) / 2;
  label->setGeometry(labelLeft, labelTop, labelWidth, labelHeight);
}

// The centred button row; the default button comes first in the tab order and has the
// focus, the others follow in row order.
void AddButtons(Form* form, const Layout& layout, const MsgButtons& buttons, int defaultIndex) {
  int left = (layout.ClientWidth - layout.ButtonRowWidth) / 2;
  const int top = layout.BlockHeight + layout.VertMargin + layout.VertSpacing;
  PushButton* defaultButton = nullptr;
  std::vector<PushButton*> made;
  for (size_t index = 0; index < buttons.size(); ++index) {
    auto* button = new PushButton(form);
    button->setObjectName(QString("Button%1").arg(index));
    button->SetCaption(QString::fromStdString(buttons[index].Caption));
    button->SetModalResult(buttons[index].ModalResult);
    button->setGeometry(left, top, layout.ButtonWidth, layout.ButtonHeight);
    // Escape presses the cancel button, or the only button there is.
    if (buttons[index].ModalResult == ModalCancel || buttons.size() == 1) button->SetCancel(true);
    if (static_cast<int>(index) == defaultIndex) {
      button->SetDefault(true);
      defaultButton = button;
    }
    made.push_back(button);
    left += layout.ButtonWidth + layout.ButtonSpacing;
  }
  if (defaultButton) {
    QWidget* previous = defaultButton;
    for (size_t step = 0; step < made.size(); ++step) {
      PushButton* button = made[(static_cast<size_t>(defaultIndex) + 1 + step) % made.size()];
      if (button == defaultButton) continue;
      QWidget::setTabOrder(previous, button);
      previous = button;
    }
    defaultButton->setFocus();
  } else if (!made.empty()) {
    made.front()->setFocus();
  }
}

}  // namespace

namespace {

std::unique_ptr<Form> BuildDialog(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                                   const MsgButtons& buttons) {
  const QString title = QString::fromStdString(caption.empty() ? ApplicationTitle() : caption);
  // The message is shown as it stands: an "&" in a file name is not an accelerator.
  const QString message = QString::fromStdString(text);
  const Layout layout = MeasureDialog(title, message, icon, buttons);
  auto form = MakeDialogForm(title, layout);
  if (icon != IconNone) AddIcon(form.get(), layout, icon);
  AddMessageLabel(form.get(), layout, message, icon);
  AddButtons(form.get(), layout, buttons, defaultIndex);
  return form;
}

}  // namespace

int32_t ShowButtonDialog(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                         const MsgButtons& buttons) {
  WindowDisabler disabler;
  auto form = BuildDialog(text, caption, icon, defaultIndex, buttons);
  return form->ShowModal();
}

MsgWithdraw AskButtonDialog(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                                const MsgButtons& buttons, MsgAnswer answer) {
  // The dialog is modal for input but does not run a loop of its own: the caller's loop
  // (a run that processes its messages) delivers its events, and the caller goes on.
  auto disabler = std::make_shared<WindowDisabler>();
  QPointer<Form> form = BuildDialog(text, caption, icon, defaultIndex, buttons).release();
  auto pending = std::make_shared<bool>(true);
  QObject::connect(form.data(), &QDialog::finished, form.data(), [form, disabler, pending, answer](int) mutable {
    const bool answered = *pending;
    *pending = false;
    const int32_t result = form ? form->ModalResult() : ModalCancel;
    if (form) form->deleteLater();
    disabler.reset();
    if (answered && answer) answer(result == ModalNone ? ModalCancel : result);
  });
  form->ShowAsking();
  return [form, pending] {
    if (!*pending) return;
    *pending = false;
    if (form) form->done(ModalCancel);
  };
}

void InstallButtonDialog() {
  MessageBoxProc = ShowButtonDialog;
  MessageAskProc = AskButtonDialog;
}
