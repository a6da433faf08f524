// A status text of the Working or Finish page that wraps in the width beside its page's View
// box and pushes the file list below it down, so that every line of it shows at any size.
#pragma once

#include <QObject>

class Label;
class QWidget;

class StatusArea : public QObject {
 public:
  // listTop is where the list starts while the text fits in its first line.
  StatusArea(Label* text, QWidget* list, int listTop);

  // Re-wraps the text after its caption changed, and places the list under it.
  void Update();
  // The width of the text: from its left edge to right (the View label's left, less a gap).
  void SetRight(int right);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Label* text_;
  QWidget* list_;
  int listTop_;
  bool updating_ = false;
};
