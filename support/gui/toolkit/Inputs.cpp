// The standard toolkit classes a description names, second part: edits, lists, progress
// bars, notebooks, group boxes, check and radio buttons, memos.
#include <QRadioButton>
#include <QResizeEvent>

#include <algorithm>

#include "support/gui/toolkit/Controls.h"

// ---- Edit --------------------------------------------------------------------------

Edit::Edit(QWidget* parent) : QLineEdit(parent) {
  resize(121, 21);
  connect(this, &QLineEdit::textChanged, this, [this] { emit OnChange(this); });
}

// ---- ComboBox ----------------------------------------------------------------------

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
  resize(145, 21);
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setMaxVisibleItems(8);
  connect(this, &QComboBox::activated, this, [this] { emit OnChange(this); });
  connect(this, &QComboBox::editTextChanged, this, [this] {
    if (isEditable() && lineEdit() && lineEdit()->hasFocus()) emit OnChange(this);
  });
}

void ComboBox::SetStyle(const QString& s) {
  style_ = s;
  setEditable(s != "csDropDownList" && s != "csOwnerDrawFixed" && s != "csOwnerDrawVariable");
  if (isEditable()) setInsertPolicy(QComboBox::NoInsert);
}

QStringList ComboBox::Items() const {
  QStringList l;
  for (int i = 0; i < count(); ++i) l << itemText(i);
  return l;
}

void ComboBox::SetItems(const QStringList& items) {
  int pending = property("_kelPendingIndex").isValid() ? property("_kelPendingIndex").toInt() : -1;
  clear();
  addItems(items);
  if (sorted_) model()->sort(0);
  setCurrentIndex(pending >= 0 && pending < count() ? pending : -1);
  if (pending >= 0 && pending < count()) setProperty("_kelPendingIndex", QVariant());
}

void ComboBox::SetItemIndex(int i) {
  if (i >= count()) {
    setProperty("_kelPendingIndex", i);  // the items are read after the index
    return;
  }
  setCurrentIndex(i < 0 ? -1 : i);
}

void ComboBox::SetText(const QString& t) {
  if (isEditable()) {
    setEditText(t);
  } else {
    int i = findText(t);
    if (i >= 0) setCurrentIndex(i);
  }
}

void ComboBox::SetSorted(bool s) {
  sorted_ = s;
  if (s) model()->sort(0);
}

int ComboBox::ItemsAdd(const QString& s) {
  addItem(s);
  if (sorted_) {
    model()->sort(0);
    return findText(s);
  }
  return count() - 1;
}

// ---- ProgressMeter -------------------------------------------------------------------

ProgressMeter::ProgressMeter(QWidget* parent) : QProgressBar(parent) {
  resize(150, 17);
  setRange(0, 100);
  setValue(0);
  setTextVisible(false);
}

// ---- Notebook, NotebookPage ---------------------------------------------------------------

NotebookPage::NotebookPage(QWidget* parent) : QWidget(parent) {}

void NotebookPage::SetCaption(const QString& c) {
  caption_ = c;
  if (objectName().isEmpty()) setObjectName(c);
}

Notebook::Notebook(QWidget* parent) : QStackedWidget(parent) {
  resize(150, 150);
  connect(this, &QStackedWidget::currentChanged, this, [this] { emit OnPageChanged(this); });
}

void Notebook::SetPageIndex(int i) {
  if (i >= count()) {
    pendingIndex_ = i;  // pages are read after the index
    return;
  }
  if (i >= 0) setCurrentIndex(i);
}

QString Notebook::ActivePage() const {
  auto* p = qobject_cast<NotebookPage*>(currentWidget());
  return p ? p->Caption() : QString();
}

void Notebook::SetActivePage(const QString& caption) {
  for (int i = 0; i < count(); ++i) {
    if (Page(i) && Page(i)->Caption() == caption) {
      setCurrentIndex(i);
      return;
    }
  }
}

void Notebook::InsertComponent(QObject* child) {
  if (auto* p = qobject_cast<NotebookPage*>(child)) AddPage(p);
}

NotebookPage* Notebook::Page(int i) const { return qobject_cast<NotebookPage*>(widget(i)); }

void Notebook::AddPage(NotebookPage* p) {
  addWidget(p);
  p->resize(size());  // before its controls are read, so that their anchors see the real size
  if (pendingIndex_ >= 0 && pendingIndex_ < count()) {
    setCurrentIndex(pendingIndex_);
    pendingIndex_ = -1;
  }
}

// ---- GroupBox, RadioGroup ---------------------------------------------------------

GroupBox::GroupBox(QWidget* parent) : QGroupBox(parent) { resize(185, 105); }

void GroupBox::SetCaption(const QString& c) {
  caption_ = c;
  setTitle(c);
}

RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent) { resize(185, 105); }

void RadioGroup::SetCaption(const QString& c) {
  caption_ = c;
  setTitle(c);
}

void RadioGroup::SetItems(const QStringList& items) {
  items_ = items;
  Rebuild();
}

void RadioGroup::SetItemIndex(int i) {
  itemIndex_ = i;
  for (size_t k = 0; k < buttons_.size(); ++k) buttons_[k]->setChecked(static_cast<int>(k) == i);
  if (i < 0)
    for (auto* b : buttons_) {
      b->setAutoExclusive(false);
      b->setChecked(false);
      b->setAutoExclusive(true);
    }
}

void RadioGroup::SetColumns(int c) {
  columns_ = std::max(1, c);
  ArrangeButtons();
}

QRadioButton* RadioGroup::Button(int i) const {
  return i >= 0 && i < static_cast<int>(buttons_.size()) ? buttons_[static_cast<size_t>(i)] : nullptr;
}

void RadioGroup::Rebuild() {
  for (auto* b : buttons_) delete b;
  buttons_.clear();
  for (int i = 0; i < items_.size(); ++i) {
    auto* b = new QRadioButton(items_[i], this);
    connect(b, &QRadioButton::clicked, this, [this, i] {
      itemIndex_ = i;
      emit OnClick(this);
    });
    b->show();
    buttons_.push_back(b);
  }
  if (itemIndex_ >= static_cast<int>(buttons_.size())) itemIndex_ = -1;
  SetItemIndex(itemIndex_);
  ArrangeButtons();
}

void RadioGroup::ArrangeButtons() {
  if (buttons_.empty()) return;
  int rows = (static_cast<int>(buttons_.size()) + columns_ - 1) / columns_;
  QRect area = contentsRect().adjusted(8, fontMetrics().height(), -8, -4);
  int colW = area.width() / columns_, rowH = std::max(1, area.height() / rows);
  for (size_t k = 0; k < buttons_.size(); ++k) {
    int col = static_cast<int>(k) / rows, row = static_cast<int>(k) % rows;
    buttons_[k]->setGeometry(area.x() + col * colW, area.y() + row * rowH, colW, std::min(rowH, 20));
  }
}

void RadioGroup::resizeEvent(QResizeEvent* e) {
  QGroupBox::resizeEvent(e);
  ArrangeButtons();
}

// ---- CheckBox, RadioButton, MemoEdit -------------------------------------------------

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {
  resize(97, 17);
  connect(this, &QCheckBox::clicked, this, [this] { emit OnClick(this); });
}

void CheckBox::SetCaption(const QString& c) {
  caption_ = c;
  setText(c);
}

RadioButton::RadioButton(QWidget* parent) : QRadioButton(parent) {
  resize(113, 17);
  connect(this, &QRadioButton::clicked, this, [this] { emit OnClick(this); });
}

void RadioButton::SetCaption(const QString& c) {
  caption_ = c;
  setText(c);
}

MemoEdit::MemoEdit(QWidget* parent) : QPlainTextEdit(parent) {
  resize(185, 89);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { emit OnChange(this); });
  SetScrollBars(scrollBars_);
}

QStringList MemoEdit::Lines() const { return toPlainText().split('\n'); }

void MemoEdit::SetLines(const QStringList& lines) { setPlainText(lines.join('\n')); }

void MemoEdit::SetScrollBars(const QString& s) {
  scrollBars_ = s;
  bool h = s == "ssHorizontal" || s == "ssBoth", v = s == "ssVertical" || s == "ssBoth";
  setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}
