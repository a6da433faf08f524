#include "wizard/StatusArea.h"

#include <QEvent>

#include <algorithm>

#include "support/gui/toolkit/Controls.h"

namespace {

// A long path has no space to wrap at: it may break after each of its slashes.
QString Breakable(QString caption) {
  caption.replace("\r\n", "\n");
  caption.replace('/', QStringLiteral("/\u200B"));
  return caption;
}

}  // namespace

StatusArea::StatusArea(Label* text, QWidget* list, int listTop)
    : QObject(text), text_(text), list_(list), listTop_(listTop) {
  text_->SetAutoSize(false);
  text_->SetWordWrap(true);
  text_->installEventFilter(this);
}

void StatusArea::SetRight(int right) {
  text_->resize(std::max(40, right - text_->x()), text_->height());
  SetControlAnchors(text_, akLeft | akTop | akRight);
  Update();
}

void StatusArea::Update() {
  if (updating_) return;
  updating_ = true;
  text_->setText(Breakable(text_->Caption()));
  const int height = text_->Caption().isEmpty() ? 0 : text_->heightForWidth(text_->width());
  text_->resize(text_->width(), std::max(height, text_->fontMetrics().height()));
  // The list keeps its bottom edge and gives up the rows the text needs.
  const int top = std::max(listTop_, text_->y() + height + 4);
  const int bottom = list_->y() + list_->height();
  list_->setGeometry(list_->x(), top, list_->width(), std::max(0, bottom - top));
  updating_ = false;
}

bool StatusArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched == text_ && event->type() == QEvent::Resize) Update();
  return QObject::eventFilter(watched, event);
}
