// Form descriptions: text and binary form, applying a description to live widgets, class
// registry, event wiring, stored streams in a form, and the build-time filling tool.
#include <gtest/gtest.h>
#include <QApplication>
#include <QProcess>

#include <string>
#include <vector>

#include "common/test_util.h"
#include "support/StoredStream.h"
#include "support/Strings.h"
#include "support/gui/forms/Form.h"
#include "support/gui/toolkit/Controls.h"

namespace {

// Handlers named in a description are found by name among these slots, so they need Q_OBJECT and a
// slots section. Because the class is defined in a .cpp file, its moc output has to be included at
// the end. The signatures differ on purpose: with the sender, with no argument, and with an int
// that does not fit OnClick.
class TestForm : public Form {
  Q_OBJECT
 public:
  using Form::Form;
  int clicks = 0;
  QObject* lastSender = nullptr;
  int creates = 0;
  bool allowClose = true;

 public slots:
  void NextBtnClick(QObject* Sender) {
    ++clicks;
    lastSender = Sender;
  }
  void NoArgs() { ++clicks; }
  void FormCreate(QObject*) { ++creates; }
  // The answer goes back through the pointer, and CloseQuery returns it to the caller.
  void FormCloseQuery(QObject*, bool* CanClose) { *CanClose = allowClose; }
  void WrongArgs(int) {}
};

std::string Text(const platform::MemoryStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

TEST(ReadComponentText, UnknownPropertyIsSkippedAndTheRestApplied) {
  TestForm form;
  std::vector<std::string> skipped;
  ReadComponentText(R"(object Probe: TTestForm
  Caption = 'Probe'
  NoSuchThing = 12
  ClientWidth = 300
  ClientHeight = 200
  object Btn: TButton
    Left = 10
    Top = 20
    NotAButtonProperty = 'x'
    Width = 90
    Caption = 'Go'
    Default = True
  end
  object Lbl: TLabel
    Left = 5
    Caption = 'Hi'
    Height = 'not a number'
  end
end
)",
                    &form, &skipped);
  EXPECT_EQ(form.objectName(), "Probe");
  EXPECT_EQ(form.Caption(), "Probe");
  EXPECT_EQ(form.width(), 300);
  EXPECT_EQ(form.height(), 200);
  auto* btn = RequireComponent<PushButton>(&form, "Btn");
  // The description sets no Height, so 25 is the button's own default.
  EXPECT_EQ(btn->geometry(), QRect(10, 20, 90, 25));
  EXPECT_EQ(btn->Caption(), "Go");
  EXPECT_EQ(form.DefaultButton(), btn);
  auto* lbl = RequireComponent<Label>(&form, "Lbl");
  EXPECT_EQ(lbl->x(), 5);
  EXPECT_EQ(lbl->text(), "Hi");
  // Entries come in the order of the text. Height is a known property with a value of the wrong
  // kind: it is skipped and reported like an unknown one, and the label is still made.
  ASSERT_EQ(skipped.size(), 3u);
  // rfind with position 0 tests for a prefix, so the wording after the property name is left free.
  EXPECT_EQ(skipped[0].rfind("Probe.NoSuchThing", 0), 0u) << skipped[0];
  EXPECT_EQ(skipped[1].rfind("Btn.NotAButtonProperty", 0), 0u) << skipped[1];
  EXPECT_EQ(skipped[2].rfind("Lbl.Height", 0), 0u) << skipped[2];
}

TEST(ReadComponentText, StructuralErrorsRaise) {
  const char* cases[] = {
      "this is no description",
      "object A: TForm\n  Caption = 'x'\n",                       // no end
      "object A: TForm\n  Caption = 'unterminated\nend\n",        // bad string
      "object A: TForm\n  object B: TNoSuchClass\n  end\nend\n",  // unknown class
      "object A: TForm\n  Data = { 0A1 }\nend\n",                 // odd hex digits
      "object A: TForm\nend\ntrailing",
  };
  // Each case gets a new form, so whatever a failed read leaves behind cannot affect the next one.
  for (const char* text : cases) {
    TestForm form;
    EXPECT_THROW(ReadComponentText(text, &form), EFormReadError) << text;
  }
  // Absurd nesting is refused, not a stack overflow.
  TestForm form;
  EXPECT_THROW(ReadComponentText("object A: TForm\n  L = " + std::string(100000, '(') + "\nend\n", &form),
               EFormReadError);
}

TEST(ReadComponentText, EventsConnectToTheOwnersMethodsByName) {
  TestForm form;
  std::vector<std::string> skipped;
  ReadComponentText(R"(object F: TTestForm
  OnCreate = FormCreate
  OnCloseQuery = FormCloseQuery
  object A: TButton
    OnClick = NextBtnClick
  end
  object P: TPanel
    object B: TButton
      OnClick = NoArgs
    end
  end
  object C: TButton
    OnClick = NoSuchHandler
  end
  object D: TButton
    OnClick = WrongArgs
  end
end
)",
                    &form, &skipped);
  // C and D are still created; only their events stay unconnected, one for an unknown name and one
  // for arguments that do not match.
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_NE(skipped[0].find("NoSuchHandler"), std::string::npos);
  EXPECT_NE(skipped[1].find("WrongArgs"), std::string::npos);

  form.DoCreate();
  // The second call must do nothing: OnCreate fires once per form.
  form.DoCreate();
  EXPECT_EQ(form.creates, 1);
  auto* a = RequireComponent<PushButton>(&form, "A");
  a->click();
  EXPECT_EQ(form.clicks, 1);
  // The handler receives the clicked button as its sender, not the form that owns the handler.
  EXPECT_EQ(form.lastSender, a);
  RequireComponent<PushButton>(&form, "B")->click();  // nested deeper: still the form's handler
  // NoArgs takes no sender, so a handler may accept fewer arguments than the event passes.
  EXPECT_EQ(form.clicks, 2);
  RequireComponent<PushButton>(&form, "C")->click();
  EXPECT_EQ(form.clicks, 2);

  form.allowClose = false;
  EXPECT_FALSE(form.CloseQuery());
  form.allowClose = true;
  EXPECT_TRUE(form.CloseQuery());
}

TEST(ReadComponentText, ValuesOfEveryKindSurviveTheBinaryForm) {
  // The integers cover each storage size: -5 fits one byte, 1000 two, -100000 four, and
  // 10000000000 needs more than 32 bits. The properties need not exist on a form, because only the
  // conversion is tested and no component is built.
  const std::string text = R"(object Root: TForm
  Int8 = -5
  Int16 = 1000
  Int32 = -100000
  Int64 = 10000000000
  HexInt = $00D6802A
  Number = 1.5
  Str = 'It''s'#13#10'two lines'
  Joined = 'ab' +
    'cd'
  Long = 'äöü'
  Flag = True
  Off = False
  Enum = alClient
  Set = [akLeft, akRight]
  EmptySet = []
  List = (
    'a'
    'b')
  Bytes = {
    0102FF}
  Items = <
    item
      Name = 'x'
      Area = '0,0,41,24'
    end
    item
      Name = 'y'
    end>
  Nothing = nil
  object TPage
    Caption = 'Unnamed'
  end
end
)";
  SkinStream bin;
  ObjectTextToBinary(text, bin);
  // The binary form opens with this signature. The length 4 is given because the bytes after it
  // are not a terminated string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bin.Memory()), 4), "TPF0");
  bin.Rewind();
  std::string back = ObjectBinaryToText(bin);
  // Text -> binary -> text -> binary gives the same bytes.
  SkinStream again;
  ObjectTextToBinary(back, again);
  // Bytes are compared because the text need not come back as it was written: the hex value
  // $00D6802A returns as the decimal 14057514, and 'ab' + 'cd' as the single string 'abcd'.
  EXPECT_EQ(bin.Bytes(), again.Bytes()) << back;
  EXPECT_NE(back.find("Str = 'It''s'#13#10'two lines'"), std::string::npos) << back;
  EXPECT_NE(back.find("Joined = 'abcd'"), std::string::npos) << back;
  EXPECT_NE(back.find("Int64 = 10000000000"), std::string::npos) << back;
  EXPECT_NE(back.find("HexInt = 14057514"), std::string::npos) << back;
  EXPECT_NE(back.find("object TPage"), std::string::npos) << back;
}

TEST(ReadComponentText, TruncatedBinaryFormRaises) {
  SkinStream bin;
  ObjectTextToBinary("object A: TForm\n  Caption = 'hello'\nend\n", bin);
  // The cuts leave nothing, part of the 4-byte signature, a little more than the signature, and
  // all but the last byte. The casts give the list one element type, which the range loop needs.
  for (int64_t cut : {int64_t(0), int64_t(3), int64_t(10), bin.Size() - 1}) {
    platform::MemoryStream part(std::vector<uint8_t>(bin.Bytes().begin(), bin.Bytes().begin() + cut));
    TestForm form;
    EXPECT_THROW(ReadComponentBinary(part, &form), EFormReadError) << cut;
  }
}

TEST(ReadComponentText, ControlsComboNotebookAndLayout) {
  TestForm form;
  ReadComponentText(R"(object F: TTestForm
  ClientWidth = 400
  ClientHeight = 300
  object Bottom: TPanel
    Height = 40
    Align = alBottom
    object Ok: TButton
      Left = 320
      Top = 8
      Width = 75
      Anchors = [akRight, akBottom]
      TabOrder = 1
    end
    object Back: TButton
      Left = 240
      Top = 8
      TabOrder = 0
    end
  end
  object Top: TPanel
    Height = 50
    Align = alTop
    Color = clWhite
  end
  object Book: TNotebook
    Align = alClient
    PageIndex = 1
    object TPage
      Caption = 'First'
    end
    object TPage
      Caption = 'Second'
      object Box: TComboBox
        Style = csDropDownList
        ItemIndex = 2
        Items.Strings = (
          '8 MB'
          '16 MB'
          '32 MB')
      end
    end
  end
end
)",
                    &form);
  auto* bottom = RequireComponent<Panel>(&form, "Bottom");
  auto* top = RequireComponent<Panel>(&form, "Top");
  auto* book = RequireComponent<Notebook>(&form, "Book");
  // Edge panels are placed first and alClient takes the rest: 300 - 40 = 260 for the top of
  // Bottom, and 300 - 50 - 40 = 210 for the height of Book.
  EXPECT_EQ(bottom->geometry(), QRect(0, 260, 400, 40));
  EXPECT_EQ(top->geometry(), QRect(0, 0, 400, 50));
  EXPECT_EQ(book->geometry(), QRect(0, 50, 400, 210));
  EXPECT_EQ(book->PageCount(), 2);
  // PageIndex stands before the pages in the text, so the value has to be kept until they exist.
  EXPECT_EQ(book->PageIndex(), 1);
  EXPECT_EQ(book->ActivePage(), "Second");
  // The pages have no name in the description and are found by their caption.
  EXPECT_NE(FindComponent<NotebookPage>(&form, "First"), nullptr);
  auto* box = RequireComponent<ComboBox>(&form, "Box");
  EXPECT_FALSE(box->isEditable());
  EXPECT_EQ(box->ItemIndex(), 2);  // the index is read before the items
  EXPECT_EQ(box->Text(), "32 MB");

  auto* back = RequireComponent<PushButton>(&form, "Back");
  EXPECT_EQ(back->nextInFocusChain(), RequireComponent<PushButton>(&form, "Ok"));  // TabOrder, not reading order

  // Growing the form keeps the aligned panels at their edges and the anchored button at
  // its distance from the right edge.
  auto* ok = RequireComponent<PushButton>(&form, "Ok");
  form.SetClientWidth(500);
  form.SetClientHeight(350);
  EXPECT_EQ(bottom->geometry(), QRect(0, 310, 500, 40));
  EXPECT_EQ(book->geometry(), QRect(0, 50, 500, 260));
  // The button's right edge was at 320 + 75 = 395, 5 short of 400. At width 500 that distance
  // gives 500 - 5 - 75 = 420.
  EXPECT_EQ(ok->x(), 420);
}

TEST(ReadComponentText, StoredStreamsReadTheirBlobs) {
  // The compressed value as the stored stream itself writes it.
  StoredStream src;
  // The blob is compressed by the writer under test rather than given as literal hex, so the test
  // does not depend on the exact bytes zlib produces.
  src.Compressed = true;
  WriteStringToStream(src.BinStream(), "Key=Value\r\nOther=Text\r\n");
  platform::MemoryStream cdata;
  src.WriteCData(cdata);
  std::string hex;
  // High half first, so 0x78 becomes "78", the order the braces of a description expect.
  for (uint8_t b : cdata.Bytes()) {
    static const char* h = "0123456789ABCDEF";
    hex += h[b >> 4];
    hex += h[b & 15];
  }
  TestForm form;
  std::vector<std::string> skipped;
  ReadComponentText(
      "object F: TTestForm\n"
      "  object lgStream: TKelStoredStream\n"
      "    Compressed = True\n"
      "    CData = {" +
          hex +
          "}\n"
          "    Left = 8\n"
          "    Top = 8\n"
          "  end\n"
          "  object Plain: TKelStoredStream\n"
          "    Data = {414243}\n"
          "    Bogus = 1\n"
          "  end\n"
          "end\n",
      &form, &skipped);
  // Stored streams are fetched with RequireHeldComponent, not with RequireComponent as the
  // controls are. A missing name raises EFormReadError instead of giving null, so the result is
  // used without a check.
  auto* lg = RequireHeldComponent<StoredStream>(&form, "lgStream");
  EXPECT_TRUE(lg->Compressed);
  EXPECT_EQ(lg->Name(), "lgStream");
  EXPECT_EQ(Text(lg->BinStream()), "Key=Value\r\nOther=Text\r\n");
  auto* plain = RequireHeldComponent<StoredStream>(&form, "Plain");
  EXPECT_EQ(Text(plain->BinStream()), "ABC");
  // Only Bogus is reported: Left and Top on a stored stream are accepted without a word.
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].rfind("Plain.Bogus", 0), 0u);
  EXPECT_THROW(RequireHeldComponent<StoredStream>(&form, "Missing"), EFormReadError);
}

TEST(FormTool, FillsBlobsThroughTheStoredStreamWriter) {
  testutil::TempDir dir;
  std::string blob;
  // The lines add up to 31890 bytes, more than one 16384-byte step when the blob is inflated
  // again.
  for (int i = 0; i < 3000; ++i) blob += "line " + std::to_string(i) + "\r\n";
  testutil::WriteFile(dir / "lang.txt", std::vector<uint8_t>(blob.begin(), blob.end()));
  testutil::WriteFile(dir / "raw.bin", {0x00, 0x01, 0xFE});
  // An @ and a file name in braces stand for that file's bytes. The tool is given no working
  // directory, so the bare names have to be found beside the template.
  const std::string templ =
      "object MainForm: TForm\n"
      "  object lgStream: TKelStoredStream\n"
      "    Compressed = True\n"
      "    CData = {@lang.txt}\n"
      "  end\n"
      "  object rawStream: TKelStoredStream\n"
      "    Data = {@raw.bin}\n"
      "  end\n"
      "end\n";
  testutil::WriteFile(dir / "form.txt", std::vector<uint8_t>(templ.begin(), templ.end()));
  QProcess tool;
  // The arguments are the template, the filled description and the dependency file, in that order.
  tool.start(SNW_FORM_TOOL, {QString::fromStdString(dir / "form.txt"), QString::fromStdString(dir / "out.txt"),
                             QString::fromStdString(dir / "out.d")});
  ASSERT_TRUE(tool.waitForFinished(30000));
  ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

  auto filled = testutil::ReadFile(dir / "out.txt");
  std::string text(filled.begin(), filled.end());
  // The hex starts with the zlib header 789C, so the tool compressed the text for CData and did
  // not copy it in raw.
  EXPECT_NE(text.find("CData = {\n      789C"), std::string::npos) << text.substr(0, 300);
  // A plain Form is enough, since this description names no event handlers.
  Form form;
  ReadComponentText(text, &form);
  EXPECT_EQ(Text(RequireHeldComponent<StoredStream>(&form, "lgStream")->BinStream()), blob);
  EXPECT_EQ(RequireHeldComponent<StoredStream>(&form, "rawStream")->BinStream().Bytes(),
            (std::vector<uint8_t>{0x00, 0x01, 0xFE}));
  auto dep = testutil::ReadFile(dir / "out.d");
  // The inserted files have to be listed here, or a build would not run the step again when
  // lang.txt changes.
  EXPECT_NE(std::string(dep.begin(), dep.end()).find("lang.txt"), std::string::npos);

  // A missing file fails the build step.
  const std::string bad = "object F: TForm\n  Data = {@nowhere.bin}\nend\n";
  testutil::WriteFile(dir / "bad.txt", std::vector<uint8_t>(bad.begin(), bad.end()));
  // The same QProcess can be started again because waitForFinished above saw the first run end.
  tool.start(SNW_FORM_TOOL, {QString::fromStdString(dir / "bad.txt"), QString::fromStdString(dir / "bad.out"),
                             QString::fromStdString(dir / "bad.d")});
  ASSERT_TRUE(tool.waitForFinished(30000));
  EXPECT_NE(tool.exitCode(), 0);
}

}  // namespace

#include "forms_test.moc"
