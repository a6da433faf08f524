// Click and hover notifications for the standard controls that are no buttons.
#pragma once

#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>

// A click is a left press and a left release inside the control. The derived class emits
// its OnClick, OnDblClick, OnMouseEnter and OnMouseLeave signals from the four hooks.
template <class Base>
class ClickSignals : public Base {
 public:
  using Base::Base;

 protected:
  virtual void Clicked() = 0;
  virtual void DoubleClicked() = 0;
  virtual void MouseEntered() = 0;
  virtual void MouseLeft() = 0;

  void mousePressEvent(QMouseEvent* e) override {
    Base::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) pressed_ = true;
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    Base::mouseReleaseEvent(e);
    const bool wasPressed = pressed_;
    pressed_ = false;
    if (wasPressed && e->button() == Qt::LeftButton && this->rect().contains(e->position().toPoint())) Clicked();
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    Base::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton) DoubleClicked();
  }
  void enterEvent(QEnterEvent* e) override {
    Base::enterEvent(e);
    MouseEntered();
  }
  void leaveEvent(QEvent* e) override {
    Base::leaveEvent(e);
    MouseLeft();
  }

 private:
  bool pressed_ = false;
};
