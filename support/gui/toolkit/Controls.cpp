// The standard toolkit classes a description names, first part: the form, panels, bevels,
// buttons, labels and images.
#include "support/gui/toolkit/Controls.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>

#include <algorithm>

// ---- Form --------------------------------------------------------------------------

Form::Form(QWidget* parent) : QDialog(parent) {
  setWindowFlag(Qt::Window, true);
  ApplyWindowFlags();
}

Form::~Form() = default;

void Form::ApplyWindowFlags() {
  bool wasVisible = isVisible();
  Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint;
  if (borderStyle_ == "bsDialog") f = Qt::Dialog | Qt::CustomizeWindowHint;
  if (borderStyle_ == "bsNone") {
    f |= Qt::FramelessWindowHint;
  } else {
    f |= Qt::WindowTitleHint;
    if (borderIcons_.contains("biSystemMenu")) {
      f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      if (borderStyle_ != "bsDialog" && borderStyle_ != "bsToolWindow" && borderStyle_ != "bsSizeToolWin") {
        if (borderIcons_.contains("biMinimize")) f |= Qt::WindowMinimizeButtonHint;
        if (borderIcons_.contains("biMaximize") && (borderStyle_ == "bsSizeable")) f |= Qt::WindowMaximizeButtonHint;
      }
      if (borderIcons_.contains("biHelp")) f |= Qt::WindowContextHelpButtonHint;
    }
    if (borderStyle_ == "bsToolWindow" || borderStyle_ == "bsSizeToolWin") f |= Qt::Tool;
  }
  if (formStyle_ == "fsStayOnTop") f |= Qt::WindowStaysOnTopHint;
  setWindowFlags(f);
  bool fixed = borderStyle_ != "bsSizeable" && borderStyle_ != "bsSizeToolWin";
  if (fixed) {
    setFixedSize(size());
  } else {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (wasVisible) show();
}

void Form::SetClientWidth(int w) {
  if (minimumWidth() == maximumWidth()) setFixedWidth(w);
  else resize(w, height());
  RealignControls(this);
}

void Form::SetClientHeight(int h) {
  if (minimumHeight() == maximumHeight()) setFixedHeight(h);
  else resize(width(), h);
  RealignControls(this);
}

void Form::SetBorderStyle(const QString& s) {
  borderStyle_ = s;
  ApplyWindowFlags();
}

void Form::SetBorderIcons(const QStringList& icons) {
  borderIcons_ = icons;
  ApplyWindowFlags();
}

void Form::SetFormStyle(const QString& s) {
  formStyle_ = s;
  ApplyWindowFlags();
}

void Form::SetModalResult(int r) {
  modalResult_ = r;
  if (r != 0 && modal_ && isVisible()) done(r);
}

int Form::ShowModal() {
  modalResult_ = 0;
  modal_ = true;
  setModal(true);
  exec();
  modal_ = false;
  return modalResult_;
}

void Form::ShowAsking() {
  modalResult_ = 0;
  modal_ = true;
  asking_ = true;
  setModal(true);
  show();
}

void Form::done(int r) {
  modalResult_ = r;
  QDialog::done(r);
  if (asking_) {
    asking_ = false;
    modal_ = false;
  }
}

bool Form::CloseQuery() {
  bool canClose = true;
  emit OnCloseQuery(this, &canClose);
  return canClose;
}

void Form::DoCreate() {
  if (created_) return;
  created_ = true;
  emit OnCreate(this);
}

void Form::DoDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  emit OnDestroy(this);
}

namespace {

// The last button of form itself (not of a window inside it) with the flag set.
PushButton* FormButton(const Form* form, bool (PushButton::*flag)() const) {
  PushButton* found = nullptr;
  for (PushButton* b : form->findChildren<PushButton*>())
    if ((b->*flag)() && b->window() == form) found = b;
  return found;
}

}  // namespace

PushButton* Form::DefaultButton() const { return FormButton(this, &PushButton::Default); }

PushButton* Form::CancelButton() const { return FormButton(this, &PushButton::Cancel); }

void Form::CenterOnScreen() {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return;
  QRect g = s->geometry();
  QSize outer = frameGeometry().size();
  if (outer.isEmpty()) outer = size();
  move(g.x() + g.width() / 2 - outer.width() / 2, g.y() + g.height() / 2 - outer.height() / 2);
}

void Form::closeEvent(QCloseEvent* e) {
  if (!CloseQuery()) {
    e->ignore();
    return;
  }
  e->accept();
  if (modal_) {
    done(modalResult_ != 0 ? modalResult_ : 2);
  } else {
    hide();
  }
}

void Form::keyPressEvent(QKeyEvent* e) {
  if (e->modifiers() & ~(Qt::KeypadModifier)) {
    QDialog::keyPressEvent(e);
    return;
  }
  auto press = [](QAbstractButton* b) {
    if (b && b->isVisible() && b->isEnabled()) {
      b->click();
      return true;
    }
    return false;
  };
  if (e->key() == Qt::Key_Escape) {
    // A modal form without a cancel button takes Escape as its close box.
    if (!press(CancelButton()) && isModal() && isVisible()) close();
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
    if (!press(focused)) press(DefaultButton());
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void Form::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!positioned_) {
    positioned_ = true;
    if (position_ == "poScreenCenter" || position_ == "poDesktopCenter") {
      CenterOnScreen();
    } else if (position_ == "poMainFormCenter" || position_ == "poOwnerFormCenter") {
      QWidget* p = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
      if (p && p != this) {
        QRect pg = p->frameGeometry();
        move(pg.center().x() - width() / 2, pg.center().y() - height() / 2);
      } else {
        CenterOnScreen();
      }
    }
  }
  emit OnShow(this);
}

void Form::hideEvent(QHideEvent* e) {
  QDialog::hideEvent(e);
  emit OnHide(this);
}

// ---- Panel -------------------------------------------------------------------------

Panel::Panel(QWidget* parent) : QFrame(parent) {
  resize(185, 41);
  ApplyFrame();
}

void Panel::SetCaption(const QString& c) {
  caption_ = c;
  update();
}

void Panel::SetBevelOuter(const QString& b) {
  bevelOuter_ = b;
  ApplyFrame();
}

void Panel::SetBevelInner(const QString& b) {
  bevelInner_ = b;
  ApplyFrame();
}

void Panel::SetBorderStyle(const QString& b) {
  borderStyle_ = b;
  ApplyFrame();
}

void Panel::ApplyFrame() {
  int shadow = QFrame::Plain;
  int shape = QFrame::NoFrame;
  if (bevelOuter_ == "bvLowered") {
    shape = QFrame::Panel;
    shadow = QFrame::Sunken;
  } else if (bevelOuter_ == "bvRaised") {
    shape = QFrame::Panel;
    shadow = QFrame::Raised;
  }
  if (borderStyle_ == "bsSingle") {
    shape = QFrame::Box;
    shadow = QFrame::Plain;
  }
  setFrameStyle(shape | shadow);
  update();
}

void Panel::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  if (caption_.isEmpty()) return;
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(contentsRect(), Qt::AlignCenter, StripAccelChars(caption_));
}

void Panel::mouseReleaseEvent(QMouseEvent* e) {
  QFrame::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit OnClick(this);
}

// ---- Bevel -------------------------------------------------------------------------

Bevel::Bevel(QWidget* parent) : QWidget(parent) {
  resize(50, 50);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Bevel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor dark = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
  QColor first = style_ == "bsRaised" ? light : dark, second = style_ == "bsRaised" ? dark : light;
  int w = width(), h = height();
  auto hline = [&](int y, const QColor& c) {
    p.setPen(c);
    p.drawLine(0, y, w - 1, y);
  };
  auto vline = [&](int x, const QColor& c) {
    p.setPen(c);
    p.drawLine(x, 0, x, h - 1);
  };
  if (shape_ == "bsTopLine") {
    hline(0, first);
    hline(1, second);
  } else if (shape_ == "bsBottomLine") {
    hline(h - 2, first);
    hline(h - 1, second);
  } else if (shape_ == "bsLeftLine") {
    vline(0, first);
    vline(1, second);
  } else if (shape_ == "bsRightLine") {
    vline(w - 2, first);
    vline(w - 1, second);
  } else if (shape_ == "bsBox") {
    p.setPen(first);
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, 0, 0, h - 1);
    p.setPen(second);
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.drawLine(w - 1, 0, w - 1, h - 1);
  } else if (shape_ == "bsFrame") {
    p.setPen(first);
    p.drawRect(0, 0, w - 2, h - 2);
    p.setPen(second);
    p.drawRect(1, 1, w - 2, h - 2);
  }
}

// ---- PushButton ------------------------------------------------------------------------

PushButton::PushButton(QWidget* parent) : QPushButton(parent) {
  resize(75, 25);
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, [this] {
    if (modalResult_ != 0) {
      if (auto* form = qobject_cast<Form*>(window())) form->SetModalResult(modalResult_);
    }
    emit OnClick(this);
  });
}

void PushButton::SetCaption(const QString& c) {
  caption_ = c;
  setText(c);
}

void PushButton::SetDefault(bool d) {
  default_ = d;
  setDefault(d);
}

// ---- Label -------------------------------------------------------------------------

Label::Label(QWidget* parent) : ClickSignals<QLabel>(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  resize(32, 13);
}

void Label::SetCaption(const QString& c) {
  caption_ = c;
  setText(showAccel_ ? StripAccelChars(c) : c);
  AdjustBounds();
}

void Label::SetAutoSize(bool a) {
  autoSize_ = a;
  AdjustBounds();
}

void Label::SetWordWrap(bool w) {
  setWordWrap(w);
  AdjustBounds();
}

void Label::SetTransparent(bool t) {
  transparent_ = t;
  if (t) setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground, false);
}

void Label::SetShowAccelChar(bool s) {
  showAccel_ = s;
  SetCaption(caption_);
}

void Label::SetAlignment(const QString& a) {
  alignment_ = a;
  ApplyAlignment();
}

void Label::SetLayout(const QString& l) {
  layout_ = l;
  ApplyAlignment();
}

void Label::ApplyAlignment() {
  Qt::Alignment h = alignment_ == "taRightJustify" ? Qt::AlignRight
                    : alignment_ == "taCenter"     ? Qt::AlignHCenter
                                                   : Qt::AlignLeft;
  Qt::Alignment v = layout_ == "tlCenter" ? Qt::AlignVCenter : layout_ == "tlBottom" ? Qt::AlignBottom : Qt::AlignTop;
  setAlignment(h | v);
}

void Label::AdjustBounds() {
  if (!autoSize_) return;
  QFontMetrics fm(font());
  QString t = text();
  int w, h;
  if (wordWrap()) {
    w = width();
    QRect r = fm.boundingRect(QRect(0, 0, std::max(1, w), 100000), Qt::TextWordWrap | Qt::TextExpandTabs, t);
    h = std::max(r.height(), fm.height());
  } else {
    QRect r = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::TextExpandTabs, t.isEmpty() ? QString() : t);
    w = t.isEmpty() ? 0 : r.width();
    h = std::max(r.height(), fm.height());
  }
  int oldRight = x() + width();
  if (alignment_ == "taRightJustify" && !wordWrap()) move(oldRight - w, y());
  resize(w, h);
}

void Label::changeEvent(QEvent* e) {
  QLabel::changeEvent(e);
  if (e->type() == QEvent::FontChange) AdjustBounds();
}

// ---- ImageBox -------------------------------------------------------------------------

ImageBox::ImageBox(QWidget* parent) : ClickSignals<QWidget>(parent) { resize(105, 105); }

QByteArray ImageBox::PictureData(const QByteArray& imageFile, const QString& className) {
  QByteArray out;
  QByteArray cls = className.toLatin1();
  out.append(static_cast<char>(cls.size()));
  out.append(cls);
  uint32_t n = static_cast<uint32_t>(imageFile.size());
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(imageFile);
  return out;
}

bool ImageBox::SetPicture(const QByteArray& data) {
  pictureData_ = data;
  QByteArray file = data;
  if (!data.isEmpty()) {
    int n = static_cast<unsigned char>(data[0]);
    bool isClass = n > 0 && n < 64 && data.size() >= 1 + n + 4;
    for (int i = 1; isClass && i <= n; ++i) {
      char c = data[i];
      isClass = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }
    if (isClass) {
      const auto* b = reinterpret_cast<const unsigned char*>(data.constData()) + 1 + n;
      uint32_t count = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
      qsizetype start = 1 + n + 4;
      file = data.mid(start, std::min<qsizetype>(count, data.size() - start));
    }
  }
  QImage img;
  bool ok = !file.isEmpty() && img.loadFromData(file);
  pixmap_ = ok ? QPixmap::fromImage(img) : QPixmap();
  if (autoSize_ && ok) resize(pixmap_.size());
  update();
  return ok || data.isEmpty();
}

void ImageBox::SetPixmap(const QPixmap& p) {
  pixmap_ = p;
  if (autoSize_ && !p.isNull()) resize(p.size());
  update();
}

void ImageBox::SetAutoSize(bool a) {
  autoSize_ = a;
  if (a && !pixmap_.isNull()) resize(pixmap_.size());
}

void ImageBox::paintEvent(QPaintEvent*) {
  if (pixmap_.isNull()) return;
  QPainter p(this);
  QRect target;
  QSize ps = pixmap_.size();
  if (stretch_) {
    QSize s = proportional_ ? ps.scaled(size(), Qt::KeepAspectRatio) : size();
    target = QRect(QPoint(0, 0), s);
  } else if (proportional_ && (ps.width() > width() || ps.height() > height())) {
    target = QRect(QPoint(0, 0), ps.scaled(size(), Qt::KeepAspectRatio));
  } else {
    target = QRect(QPoint(0, 0), ps);
  }
  if (center_) target.moveCenter(rect().center());
  p.drawPixmap(target, pixmap_);
}
