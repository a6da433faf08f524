// The standard toolkit classes that form descriptions name (Form, Panel, PushButton ...),
// as Qt widgets with the property names the descriptions use, and the common control
// properties every QWidget takes from a description.
//
// Enumerated properties are idents ("alClient", "bsTopLine", "csDropDownList") and sets
// are lists of idents ("[biSystemMenu, biMinimize]"); classes here take them as QString /
// QStringList properties.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

#include "support/gui/forms/FormValues.h"
#include "support/gui/ClickSignals.h"

// --- common control properties -----------------------------------------------------
//
// Taken by every QWidget (after its own Q_PROPERTYs): Left, Top, Width, Height, Visible,
// Enabled, Hint, ShowHint, ParentShowHint, Cursor (number or crXxx), Align (alNone, alTop,
// alBottom, alLeft, alRight, alClient), Anchors ([akLeft, akTop, akRight, akBottom]),
// Color (clXxx or a $00BBGGRR number), ParentColor, ParentBackground, ParentFont, Font.Name,
// Font.Size (points), Font.Height (negative: pixels), Font.Style ([fsBold, fsItalic,
// fsUnderline, fsStrikeOut]), Font.Color, Font.Charset, Font.Pitch, TabOrder, TabStop, Tag.
bool SetControlProperty(QWidget* w, const FormProperty& prop, std::string* error);
// Chains the focus order of the children of every container below root by their TabOrder
// values (the reader does this after reading a description).
void ApplyTabOrders(QWidget* root);

enum class AlignMode { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum AnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// Aligns and anchors a control the way Align/Anchors in a description do; the parent
// re-lays its aligned and anchored children whenever it is resized.
void SetControlAlign(QWidget* w, AlignMode align);
AlignMode ControlAlign(const QWidget* w);
void SetControlAnchors(QWidget* w, int anchors);
// Lays out the aligned children of parent now.
void RealignControls(QWidget* parent);

// A colour value of a description: a clXxx ident or a $00BBGGRR number. False when it is
// neither.
bool ColorFromFormValue(const FormValue& v, QColor* out);
// Sets the background colour of a control and makes it paint it.
void SetControlColor(QWidget* w, const QColor& c);
// The font colour (the text colour of a control).
void SetFontColor(QWidget* w, const QColor& c);
QColor FontColor(const QWidget* w);

// Caption text: "&&" is a literal "&", a single "&" marks the accelerator.
QString StripAccelChars(const QString& caption);

class PushButton;

// --- Form ---------------------------------------------------------------------------
//
// A window. Modal results: a button with ModalResult != 0 ends ShowModal with it; the close
// box ends it with 2. Enter presses the focused button or the Default button, Escape the
// Cancel button. The form class calls DoCreate() after reading its description and
// DoDestroy() at the start of its destructor (slots of the derived class must not run from
// the base destructor).
class Form : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(int ClientWidth READ ClientWidth WRITE SetClientWidth)
  Q_PROPERTY(int ClientHeight READ ClientHeight WRITE SetClientHeight)
  Q_PROPERTY(QString BorderStyle READ BorderStyle WRITE SetBorderStyle)
  Q_PROPERTY(QStringList BorderIcons READ BorderIcons WRITE SetBorderIcons)
  Q_PROPERTY(QString Position READ Position WRITE SetPosition)
  Q_PROPERTY(QString FormStyle READ FormStyle WRITE SetFormStyle)
  Q_PROPERTY(bool KeyPreview READ KeyPreview WRITE SetKeyPreview)
  Q_PROPERTY(int ModalResult READ ModalResult WRITE SetModalResult)

 public:
  explicit Form(QWidget* parent = nullptr);
  ~Form() override;

  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& c) { setWindowTitle(c); }
  int ClientWidth() const { return width(); }
  void SetClientWidth(int w);
  int ClientHeight() const { return height(); }
  void SetClientHeight(int h);
  // bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin
  QString BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(const QString& s);
  // biSystemMenu, biMinimize, biMaximize, biHelp
  QStringList BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(const QStringList& icons);
  // poDesigned, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter
  QString Position() const { return position_; }
  void SetPosition(const QString& p) { position_ = p; }
  // fsNormal, fsStayOnTop
  QString FormStyle() const { return formStyle_; }
  void SetFormStyle(const QString& s);
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool v) { keyPreview_ = v; }
  int ModalResult() const { return modalResult_; }
  // Setting a result other than 0 while the form is shown modally ends ShowModal.
  void SetModalResult(int r);

  // Shows the form modally; returns its modal result (2 when closed with the close box).
  int ShowModal();
  // Shows the form modal for input and returns at once; a button's result or the close box
  // ends the showing (finished) as with ShowModal. The caller's loop delivers its events.
  void ShowAsking();
  // Runs OnCloseQuery; true when the form may close.
  bool CloseQuery();
  void DoCreate();
  void DoDestroy();
  // The buttons with Default / Cancel set (the last one read wins), or null.
  PushButton* DefaultButton() const;
  PushButton* CancelButton() const;
  // Centres the form on the primary screen (also done on first show for poScreenCenter).
  void CenterOnScreen();
  // Ends a modal showing with that result.
  void done(int r) override;

 signals:
  void OnCreate(QObject* Sender);
  void OnDestroy(QObject* Sender);
  void OnShow(QObject* Sender);
  void OnHide(QObject* Sender);
  void OnCloseQuery(QObject* Sender, bool* CanClose);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void ApplyWindowFlags();
  QString borderStyle_ = "bsSizeable";
  QStringList borderIcons_{"biSystemMenu", "biMinimize", "biMaximize"};
  QString position_ = "poDesigned";
  QString formStyle_ = "fsNormal";
  bool keyPreview_ = false;
  int modalResult_ = 0;
  bool created_ = false, destroyed_ = false, positioned_ = false, modal_ = false, asking_ = false;
};

// --- Panel --------------------------------------------------------------------------
class Panel : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QString BevelOuter READ BevelOuter WRITE SetBevelOuter)
  Q_PROPERTY(QString BevelInner READ BevelInner WRITE SetBevelInner)
  Q_PROPERTY(QString BorderStyle READ BorderStyle WRITE SetBorderStyle)

 public:
  explicit Panel(QWidget* parent = nullptr);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& c);
  // bvNone, bvLowered, bvRaised, bvSpace (default bvRaised)
  QString BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(const QString& b);
  QString BevelInner() const { return bevelInner_; }
  void SetBevelInner(const QString& b);
  // bsNone, bsSingle
  QString BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(const QString& b);

 signals:
  void OnClick(QObject* Sender);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void ApplyFrame();
  QString caption_, bevelOuter_ = "bvRaised", bevelInner_ = "bvNone", borderStyle_ = "bsNone";
};

// --- Bevel --------------------------------------------------------------------------
class Bevel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Shape READ Shape WRITE SetShape)
  Q_PROPERTY(QString Style READ Style WRITE SetStyle)

 public:
  explicit Bevel(QWidget* parent = nullptr);
  // bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer
  QString Shape() const { return shape_; }
  void SetShape(const QString& s) {
    shape_ = s;
    update();
  }
  // bsLowered, bsRaised
  QString Style() const { return style_; }
  void SetStyle(const QString& s) {
    style_ = s;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString shape_ = "bsBox", style_ = "bsLowered";
};

// --- PushButton -------------------------------------------------------------------------
class PushButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(bool Default READ Default WRITE SetDefault)
  Q_PROPERTY(bool Cancel READ Cancel WRITE SetCancel)
  Q_PROPERTY(int ModalResult READ ModalResult WRITE SetModalResult)

 public:
  explicit PushButton(QWidget* parent = nullptr);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& c);
  bool Default() const { return default_; }
  void SetDefault(bool d);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool c) { cancel_ = c; }
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int r) { modalResult_ = r; }
  // Presses the button in code (as a click would).
  void Click() { click(); }

 signals:
  void OnClick(QObject* Sender);

 private:
  QString caption_;
  bool default_ = false, cancel_ = false;
  int modalResult_ = 0;
};

// --- Label --------------------------------------------------------------------------
// AutoSize (default true) sizes the label to its text: the width and height without
// WordWrap, the height at the current width with it.
class Label : public ClickSignals<QLabel> {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
  Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
  Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
  Q_PROPERTY(bool ShowAccelChar READ ShowAccelChar WRITE SetShowAccelChar)
  Q_PROPERTY(QString Alignment READ Alignment WRITE SetAlignment)
  Q_PROPERTY(QString Layout READ Layout WRITE SetLayout)

 public:
  explicit Label(QWidget* parent = nullptr);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& c);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool a);
  bool WordWrap() const { return wordWrap(); }
  void SetWordWrap(bool w);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool t);
  bool ShowAccelChar() const { return showAccel_; }
  void SetShowAccelChar(bool s);
  // taLeftJustify, taRightJustify, taCenter
  QString Alignment() const { return alignment_; }
  void SetAlignment(const QString& a);
  // tlTop, tlCenter, tlBottom
  QString Layout() const { return layout_; }
  void SetLayout(const QString& l);
  // Re-applies AutoSize (after a font change, for example).
  void AdjustBounds();

 signals:
  void OnClick(QObject* Sender);
  void OnDblClick(QObject* Sender);
  void OnMouseEnter(QObject* Sender);
  void OnMouseLeave(QObject* Sender);

 protected:
  void Clicked() override { emit OnClick(this); }
  void DoubleClicked() override { emit OnDblClick(this); }
  void MouseEntered() override { emit OnMouseEnter(this); }
  void MouseLeft() override { emit OnMouseLeave(this); }
  void changeEvent(QEvent* e) override;

 private:
  void ApplyAlignment();
  QString caption_;
  bool autoSize_ = true, transparent_ = false, showAccel_ = true;
  QString alignment_ = "taLeftJustify", layout_ = "tlTop";
};

// --- Edit ---------------------------------------------------------------------------
class Edit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(QString Text READ Text WRITE SetText)
  Q_PROPERTY(bool ReadOnly READ isReadOnly WRITE setReadOnly)
  Q_PROPERTY(int MaxLength READ maxLength WRITE setMaxLength)

 public:
  explicit Edit(QWidget* parent = nullptr);
  QString Text() const { return text(); }
  void SetText(const QString& t) { setText(t); }

 signals:
  // Raised for every change of the text, typed or set.
  void OnChange(QObject* Sender);
};

// --- ComboBox -----------------------------------------------------------------------
// OnChange is raised when the user picks an item or types, not when ItemIndex is set.
class ComboBox : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(QString Style READ Style WRITE SetStyle)
  Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
  Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
  Q_PROPERTY(int DropDownCount READ DropDownCount WRITE SetDropDownCount)
  Q_PROPERTY(QString Text READ Text WRITE SetText)
  Q_PROPERTY(bool Sorted READ Sorted WRITE SetSorted)

 public:
  explicit ComboBox(QWidget* parent = nullptr);
  // csDropDown (free text), csDropDownList, csSimple
  QString Style() const { return style_; }
  void SetStyle(const QString& s);
  QStringList Items() const;
  void SetItems(const QStringList& items);
  int ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int i);
  int DropDownCount() const { return maxVisibleItems(); }
  void SetDropDownCount(int n) { setMaxVisibleItems(n); }
  QString Text() const { return currentText(); }
  void SetText(const QString& t);
  bool Sorted() const { return sorted_; }
  void SetSorted(bool s);
  int ItemsCount() const { return count(); }
  void ItemsClear() { clear(); }
  int ItemsAdd(const QString& s);

 signals:
  void OnChange(QObject* Sender);

 private:
  QString style_ = "csDropDown";
  bool sorted_ = false;
};

// --- ProgressMeter --------------------------------------------------------------------
class ProgressMeter : public QProgressBar {
  Q_OBJECT
  Q_PROPERTY(int Min READ minimum WRITE setMinimum)
  Q_PROPERTY(int Max READ maximum WRITE setMaximum)
  Q_PROPERTY(int Position READ Position WRITE SetPosition)
  Q_PROPERTY(int Step READ Step WRITE SetStep)
  Q_PROPERTY(bool Smooth READ Smooth WRITE SetSmooth)

 public:
  explicit ProgressMeter(QWidget* parent = nullptr);
  int Position() const { return value(); }
  void SetPosition(int p) { setValue(p); }
  int Step() const { return step_; }
  void SetStep(int s) { step_ = s; }
  bool Smooth() const { return smooth_; }
  void SetSmooth(bool s) { smooth_ = s; }
  void StepIt() { setValue(value() + step_ > maximum() ? minimum() : value() + step_); }

 private:
  int step_ = 10;
  bool smooth_ = false;
};

// --- Notebook and NotebookPage -------------------------------------------------------------
// A notebook shows one page, no tabs. Its pages are the NotebookPage objects nested in it, in
// order; a page's name is its Caption (it also becomes the object name when the page has
// none of its own).
class NotebookPage : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

 public:
  explicit NotebookPage(QWidget* parent = nullptr);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& c);

 private:
  QString caption_;
};

class Notebook : public QStackedWidget {
  Q_OBJECT
  Q_PROPERTY(int PageIndex READ PageIndex WRITE SetPageIndex)
  Q_PROPERTY(QString ActivePage READ ActivePage WRITE SetActivePage)

 public:
  explicit Notebook(QWidget* parent = nullptr);
  int PageIndex() const { return currentIndex(); }
  void SetPageIndex(int i);
  QString ActivePage() const;
  void SetActivePage(const QString& caption);
  int PageCount() const { return count(); }
  NotebookPage* Page(int i) const;
  void AddPage(NotebookPage* p);
  // The reader hands nested objects here: a NotebookPage becomes the next page.
  Q_INVOKABLE void InsertComponent(QObject* child);

 signals:
  void OnPageChanged(QObject* Sender);

 private:
  int pendingIndex_ = -1;
};

// --- ImageBox --------------------------------------------------------------------------
// Picture.Data holds a picture: a short string naming its class ("SkinBitmap", "PictureHolder",
// "TPngImage", "JpegPicture"), then a 32-bit little-endian byte count and an image file
// (BMP, PNG or JPEG) of that many bytes. Without the class prefix the bytes are taken as
// an image file.
class ImageBox : public ClickSignals<QWidget> {
  Q_OBJECT
  Q_PROPERTY(QByteArray Picture READ Picture WRITE SetPicture)
  Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
  Q_PROPERTY(bool Center READ Center WRITE SetCenter)
  Q_PROPERTY(bool Proportional READ Proportional WRITE SetProportional)
  Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
  Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)

 public:
  explicit ImageBox(QWidget* parent = nullptr);
  QByteArray Picture() const { return pictureData_; }
  // False when the data is no picture (the picture is then empty).
  bool SetPicture(const QByteArray& data);
  const QPixmap& Pixmap() const { return pixmap_; }
  void SetPixmap(const QPixmap& p);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool s) {
    stretch_ = s;
    update();
  }
  bool Center() const { return center_; }
  void SetCenter(bool c) {
    center_ = c;
    update();
  }
  bool Proportional() const { return proportional_; }
  void SetProportional(bool p) {
    proportional_ = p;
    update();
  }
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool t) {
    transparent_ = t;
    update();
  }
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool a);

  // Wraps an image file as Picture.Data.
  static QByteArray PictureData(const QByteArray& imageFile, const QString& className = "TBitmap");

 signals:
  void OnClick(QObject* Sender);
  void OnDblClick(QObject* Sender);
  void OnMouseEnter(QObject* Sender);
  void OnMouseLeave(QObject* Sender);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void Clicked() override { emit OnClick(this); }
  void DoubleClicked() override { emit OnDblClick(this); }
  void MouseEntered() override { emit OnMouseEnter(this); }
  void MouseLeft() override { emit OnMouseLeave(this); }

 private:
  QByteArray pictureData_;
  QPixmap pixmap_;
  bool stretch_ = false, center_ = false, proportional_ = false, transparent_ = false, autoSize_ = false;
};

// --- GroupBox, RadioGroup ----------------------------------------------------------
class GroupBox : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

 public:
  explicit GroupBox(QWidget* parent = nullptr);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& c);

 private:
  QString caption_;
};

class RadioGroup : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
  Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
  Q_PROPERTY(int Columns READ Columns WRITE SetColumns)

 public:
  explicit RadioGroup(QWidget* parent = nullptr);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& c);
  QStringList Items() const { return items_; }
  void SetItems(const QStringList& items);
  int ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int i);
  int Columns() const { return columns_; }
  void SetColumns(int c);
  QRadioButton* Button(int i) const;

 signals:
  // Raised when the user picks an item.
  void OnClick(QObject* Sender);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Rebuild();
  void ArrangeButtons();
  QString caption_;
  QStringList items_;
  std::vector<QRadioButton*> buttons_;
  int itemIndex_ = -1, columns_ = 1;
};

// --- CheckBox, RadioButton ---------------------------------------------------------
class CheckBox : public QCheckBox {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(bool Checked READ isChecked WRITE setChecked)

 public:
  explicit CheckBox(QWidget* parent = nullptr);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& c);

 signals:
  void OnClick(QObject* Sender);

 private:
  QString caption_;
};

class RadioButton : public QRadioButton {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(bool Checked READ isChecked WRITE setChecked)

 public:
  explicit RadioButton(QWidget* parent = nullptr);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& c);

 signals:
  void OnClick(QObject* Sender);

 private:
  QString caption_;
};

// --- MemoEdit ---------------------------------------------------------------------------
class MemoEdit : public QPlainTextEdit {
  Q_OBJECT
  Q_PROPERTY(QStringList Lines READ Lines WRITE SetLines)
  Q_PROPERTY(bool ReadOnly READ isReadOnly WRITE setReadOnly)
  Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
  Q_PROPERTY(QString ScrollBars READ ScrollBars WRITE SetScrollBars)

 public:
  explicit MemoEdit(QWidget* parent = nullptr);
  QStringList Lines() const;
  void SetLines(const QStringList& lines);
  bool WordWrap() const { return lineWrapMode() != NoWrap; }
  void SetWordWrap(bool w) { setLineWrapMode(w ? WidgetWidth : NoWrap); }
  // ssNone, ssHorizontal, ssVertical, ssBoth
  QString ScrollBars() const { return scrollBars_; }
  void SetScrollBars(const QString& s);

 signals:
  void OnChange(QObject* Sender);

 private:
  QString scrollBars_ = "ssNone";
};
