// The skin image map: hit test, state changes and their events, links, painting, cursors,
// hints and the drag of other controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <string>
#include <vector>

#include "skin/ImageMap.h"
#include "support/gui/Cursors.h"
#include "support/gui/forms/Form.h"

using namespace skin;  // NOLINT: the skin layer's own tests and tools

namespace {

// Cell colours: off, on, disabled, over, clicked.
const QRgb kCell[5] = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(90, 90, 90), qRgb(220, 220, 0), qRgb(0, 200, 220)};
// Size of one cell and also of the map, so a pixel checked on the map has the same coordinates in
// the cell it was drawn from.
constexpr int kW = 40, kH = 20;

// A strip of five solid 40x20 cells; the overlay cell 3 has a darker lower half so that
// offsets in the source rectangle show.
BmpImages* MakeStrip() {
  // The caller owns the strip; the fixture deletes it in TearDown.
  auto* strip = new BmpImages;
  for (int i = 0; i < 5; ++i) {
    QImage img(kW, kH, QImage::Format_RGB32);
    img.fill(kCell[i]);
    SkinBitmap b;
    b.SetImage(img, pf24bit);
    strip->Images().AddBitmap(b);
  }
  strip->Build();
  return strip;
}

// Fixture with a live map over a five-cell strip and four areas, indexed in the order they are
// added: a 0, b 1, c 2, never 3. Signals and opened links go into one log, so a test can compare
// the order of both kinds together.
class MapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    strip = MakeStrip();
    // The map refers to the strip by its position in the shared image list, not by pointer, so the
    // index is kept for the map and for tests that switch the strip off and on again.
    stripIndex = DefaultSkinData->ImageList().Add(strip);
    map = new SkinImageMap;
    map->resize(kW, kH);
    // Look i uses cell i, so a painted colour tells which look was drawn: kCell[3] means over,
    // kCell[4] means clicked.
    for (int i = 0; i < 5; ++i) map->Images().Set(i, i);
    map->Images().ImageList = stripIndex;
    AddArea("a", "0,0,10,10");
    AddArea("b", "5,0,20,10");  // overlaps a at x 5..9
    AddArea("c", "20,0,30,10");
    // An empty rectangle. Right and bottom are excluded, so it holds no point, not even 0,0.
    AddArea("never", "0,0,0,0");
    QObject::connect(map, &SkinImageMap::OnMapChanging, [this](QObject*, QString n, int i) { Log("changing", n, i); });
    QObject::connect(map, &SkinImageMap::OnMapClick, [this](QObject*, QString n, int i) { Log("click", n, i); });
    QObject::connect(map, &SkinImageMap::OnMapUnClick, [this](QObject*, QString n, int i) { Log("unclick", n, i); });
    // The opener replaces the real one, so clicking a link in a test only adds a log line. The
    // previous opener is kept for TearDown, because this one captures the fixture and must not
    // outlive it.
    previousOpener = SetMapLinkOpener([this](MapLinkType t, const std::string& link, const std::string& params) {
      log.push_back("link " + std::to_string(t) + " " + link + (params.empty() ? "" : " " + params));
    });
  }
  void TearDown() override {
    SetMapLinkOpener(previousOpener);
    delete map;
    delete strip;
  }

  SkinMapArea* AddArea(const std::string& name, const std::string& rect) {
    SkinMapArea* a = map->Areas().Add();
    a->DisplayName = name;
    a->SetAreaText(rect);
    return a;
  }
  // Tests dereference the result unchecked, so the name must be one that SetUp added.
  SkinMapArea* Area(const std::string& name) { return map->Areas().Items(map->Areas().IndexOfName(name)); }
  void Log(const char* what, const QString& name, int index) {
    log.push_back(std::string(what) + " " + name.toStdString() + " " + std::to_string(index));
  }

  // Sends the event synchronously, so the log, states and canvas can be checked right after the
  // call. Moves and releases report no held button, even in the middle of a drag; the map has to
  // remember the press itself.
  void Mouse(QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    const QPointF local(x, y);
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    // The global position is worked out from where the map stands now, which matters in the drag
    // test, where the window moves between events.
    QMouseEvent e(type, local, map->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                  Qt::NoModifier);
    QApplication::sendEvent(map, &e);
  }
  void Press(int x, int y, Qt::MouseButton b = Qt::LeftButton) { Mouse(QEvent::MouseButtonPress, x, y, b); }
  void Release(int x, int y, Qt::MouseButton b = Qt::LeftButton) { Mouse(QEvent::MouseButtonRelease, x, y, b); }
  void Move(int x, int y) { Mouse(QEvent::MouseMove, x, y); }
  void Click(int x, int y) {
    Press(x, y);
    Release(x, y);
  }
  // Paints onto black, a colour no cell has, so a black pixel in the result means that nothing was
  // drawn there.
  QImage Painted() {
    QImage img(kW, kH, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    map->FullPaint(p, img.rect());
    return img;
  }

  BmpImages* strip = nullptr;
  int stripIndex = 0;
  SkinImageMap* map = nullptr;
  std::vector<std::string> log;
  MapLinkOpener previousOpener;
};

using Events = std::vector<std::string>;

}  // namespace

// Point 7,5 lies in both a and b and goes to a, the lower index. At x 10 a has ended, so b is hit;
// at x 20 b has ended and c begins. Point 29,10 misses c because the bottom edge 10 is excluded.
TEST_F(MapTest, HitTestTakesTheFirstAreaAndExcludesRightAndBottom) {
  struct Case {
    int x, y, hit;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{7, 5, 0}, Case{10, 5, 1}, Case{19, 9, 1}, Case{20, 9, 2}, Case{29, 10, -1},
                        Case{30, 0, -1}, Case{35, 15, -1}})
    EXPECT_EQ(map->HitTest({c.x, c.y}), c.hit) << c.x << "," << c.y;
}

// A click that turns an area on reports changing first, then the unclick of the area that was on,
// then the click, and opens the link last.
TEST_F(MapTest, ClickOrdersOfEvents) {
  Area("a")->Link = "https://a.example/";
  Area("a")->LinkType = mlWeb;
  Area("b")->Link = "me@b.example";
  Area("b")->LinkType = mlMail;
  Click(7, 5);  // the overlap belongs to a
  EXPECT_EQ(log, (Events{"changing a 0", "click a 0", "link 1 https://a.example/"}));
  log.clear();
  Click(15, 5);
  EXPECT_EQ(log, (Events{"changing b 1", "unclick a 0", "click b 1", "link 2 me@b.example"}));
  log.clear();
  Click(15, 5);  // already on: clicked again, no unclick
  EXPECT_EQ(log, (Events{"changing b 1", "click b 1", "link 2 me@b.example"}));
  EXPECT_TRUE(map->GetAreaState("b").Contains(ssOn));
  EXPECT_FALSE(map->GetAreaState("a").Contains(ssOn));

  // With toggling, a click on an area that is on turns it off. That gives the unclick alone: no
  // changing, no click and no link.
  map->SetToggleOnOff(true);
  log.clear();
  Click(15, 5);
  EXPECT_EQ(log, (Events{"unclick b 1"}));
  EXPECT_FALSE(map->GetAreaState("b").Contains(ssOn));

  log.clear();
  // Neither the right button nor a click outside the areas leaves an event or a state behind.
  Press(25, 5, Qt::RightButton);
  Release(25, 5, Qt::RightButton);
  Click(35, 15);  // no area
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(map->GetAreaState("c"), SkinStates{});
}

// The area under the release decides what is clicked. Area a was only pressed and never on, so the
// log has no unclick for it.
TEST_F(MapTest, PressOnOneAreaReleaseOnAnotherClicksTheSecond) {
  Press(2, 2);
  EXPECT_TRUE(map->GetAreaState("a").Contains(ssClicked));
  Release(25, 5);
  EXPECT_EQ(log, (Events{"changing c 2", "click c 2"}));
  EXPECT_TRUE(map->GetAreaState("a").Contains(ssClicked));  // pressed look stays
  EXPECT_TRUE(map->GetAreaState("c").Contains(ssOn));
  EXPECT_FALSE(map->GetAreaState("c").Contains(ssClicked));
}

// A link opens only if the area has both a link text and a type other than mlNone. Area b lacks
// the first and c the second, so three clicks open one link.
TEST_F(MapTest, LinksExpandMacrosAndNeedALinkText) {
  Area("a")->Link = "<TMP>tool";
  Area("a")->LinkParams = "--in <tmp>x";
  Area("a")->LinkType = mlExe;
  Area("b")->LinkType = mlWeb;  // no link text
  Area("c")->Link = "https://c.example/";
  Area("c")->LinkType = mlNone;
  Click(2, 2);
  Click(15, 5);
  Click(25, 5);
  std::vector<std::string> links;
  for (const std::string& s : log)
    if (s.rfind("link", 0) == 0) links.push_back(s);
  // ASSERT rather than EXPECT, because the checks below read links[0].
  ASSERT_EQ(links.size(), 1u);
  // No "<" may remain, which covers the macro in the link and the one in the parameters; they are
  // written in different case, so case must not matter.
  EXPECT_EQ(links[0].find('<'), std::string::npos) << links[0];
  EXPECT_NE(links[0].find("tool --in "), std::string::npos) << links[0];
}

TEST_F(MapTest, DragMovesTheControlsAndNeverClicks) {
  QWidget window;
  // As a child the map travels with the window it drags, as a skinned title bar would.
  map->setParent(&window);
  window.move(100, 100);
  map->MouseObj().AddControl(&window);
  // Disabling c turns it into a place to grab: its press is not taken as a click and can start a
  // drag.
  Area("c")->PaintObj().States = {ssDisabled};

  Press(35, 15);  // outside the areas, dragging not enabled yet
  EXPECT_FALSE(map->MouseObj().Dragging);
  Release(35, 15);

  map->MouseObj().EnableDrag(false);
  Press(2, 2);  // an enabled area presses, no drag
  EXPECT_FALSE(map->MouseObj().Dragging);
  Release(2, 2);
  log.clear();

  Press(25, 5);  // a disabled area starts a drag
  EXPECT_TRUE(map->MouseObj().Dragging);
  // The press was at 25,5, so a move to 30,8 shifts the window by 5,3, from 100,100 to 105,103.
  Move(30, 8);
  EXPECT_EQ(window.pos(), QPoint(105, 103));
  // The release moves the window too. The map now stands at 105,103, so local 27,6 is 2,1 further
  // on than the grabbed point 25,5, which gives 107,104.
  Release(27, 6);
  EXPECT_FALSE(map->MouseObj().Dragging);
  EXPECT_EQ(window.pos(), QPoint(107, 104));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(map->GetAreaState("c").Contains(ssClicked));
  // Must come before the window goes out of scope: a QWidget deletes its children, and TearDown
  // would then delete the map a second time.
  map->setParent(nullptr);
}

// The canvas starts at pixel value 0, so a 0 shows that hovering has drawn nothing at that place.
TEST_F(MapTest, HoverRepaintsOnlyOnACellChangeAndFollowsCursorAndHint) {
  map->SetCursorNumber(crHMove);
  map->SetShowHint(true);
  map->SetOutAreaHint("outside");
  Area("a")->Cursor = crHPoint;
  Area("a")->Hint = "area a";
  const QImage before = Painted();
  EXPECT_EQ(before.pixel(2, 2), kCell[0]);

  Move(2, 2);
  EXPECT_TRUE(map->GetAreaState("a").Contains(ssOver));
  EXPECT_EQ(map->Canvas().pixel(2, 2), kCell[3]);  // drawn at once from the over cell
  EXPECT_EQ(map->Canvas().pixel(12, 2), 0u);       // b untouched: its cell did not change
  EXPECT_EQ(map->CursorNumber(), crHPoint);
  EXPECT_EQ(map->toolTip(), "area a");

  // Area a is drawn back with its off cell and b gets the over cell. The cursor and hint of b
  // replace those of the map even though b has set neither.
  Move(15, 5);  // onto b: a loses the over look
  EXPECT_FALSE(map->GetAreaState("a").Contains(ssOver));
  EXPECT_EQ(map->Canvas().pixel(2, 2), kCell[0]);
  EXPECT_EQ(map->Canvas().pixel(15, 5), kCell[3]);
  EXPECT_EQ(map->CursorNumber(), 0);  // b has the default cursor
  EXPECT_EQ(map->toolTip(), "");

  // Outside the areas the map's own cursor and the out-of-area hint come back.
  Move(35, 15);
  EXPECT_EQ(map->CursorNumber(), crHMove);
  EXPECT_EQ(map->toolTip(), "outside");
  EXPECT_FALSE(map->GetAreaState("b").Contains(ssOver));

  Area("c")->PaintObj().States = {ssDisabled};
  Move(25, 5);  // a disabled area is not hovered
  EXPECT_FALSE(map->GetAreaState("c").Contains(ssOver));

  Move(2, 2);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(map, &leave);
  EXPECT_FALSE(map->GetAreaState("a").Contains(ssOver));
  EXPECT_EQ(map->CursorNumber(), crHPoint);  // leaving keeps cursor and hint
}

// Areas are painted in index order, so in the overlap the last one shows, while the hit test gives
// the same point to the first: pixel 7,2 has the look of b, but a click there goes to a.
TEST_F(MapTest, FullPaintDrawsTheStoredLooks) {
  map->SetAreaState("c", {ssOn});
  map->SetAreaState("b", {ssClicked});
  const QImage img = Painted();
  EXPECT_EQ(img.pixel(35, 15), kCell[0]);  // background
  EXPECT_EQ(img.pixel(2, 2), kCell[0]);
  EXPECT_EQ(img.pixel(7, 2), kCell[4]);  // b paints over a
  EXPECT_EQ(img.pixel(25, 5), kCell[1]);

  // A strip position that names no strip draws nothing at all.
  map->Images().ImageList = -1;
  EXPECT_EQ(Painted().pixel(25, 5), qRgb(0, 0, 0));
  map->Images().ImageList = stripIndex;
  // Below 100, the background is left to the parent.
  map->MapData()->PaintObj().SetTransparency(50);
  EXPECT_EQ(Painted().pixel(35, 15), qRgb(0, 0, 0));
}

// With VarAreas on, the over look of a is drawn at its OverArea, 20,10 to 30,20, and taken from
// OverImgArea, 0,0 to 10,10 of the over cell.
TEST_F(MapTest, VarAreasDrawTheLookElsewhere) {
  map->SetVarAreas(true);
  SkinMapArea* a = Area("a");
  a->SetOverAreaText("20,10,30,20");
  a->SetOverImgAreaText("0,0,10,10");
  SkinMapArea* b = Area("b");  // OverArea empty

  Move(2, 2);
  EXPECT_EQ(map->Canvas().pixel(25, 15), kCell[3]);
  EXPECT_EQ(map->Canvas().pixel(2, 2), 0u);  // nothing drawn in its own rectangle
  // Leaving a puts the off cell back at its OverArea. Area b still records ssOver, although
  // nothing is drawn for it.
  Move(15, 5);
  EXPECT_TRUE(b->PaintObj().States.Contains(ssOver));
  EXPECT_EQ(map->Canvas().pixel(15, 5), 0u);  // no hover change for an empty OverArea
  EXPECT_EQ(map->Canvas().pixel(25, 15), kCell[0]);

  // Full paint: b over with an empty OverArea shows the off cell; a over shows at OverArea.
  b->PaintObj().States = {ssOver};
  // DisplayLook is what UpdateLook derives from the states; here both are set by hand so that they
  // agree without a mouse event.
  b->PaintObj().DisplayLook = dlOver;
  a->PaintObj().States = {ssOver};
  a->PaintObj().DisplayLook = dlOver;
  const QImage img = Painted();
  EXPECT_EQ(img.pixel(15, 5), kCell[0]);
  EXPECT_EQ(img.pixel(25, 15), kCell[3]);
  EXPECT_EQ(img.pixel(2, 2), kCell[0]);
}

// An unknown name reads as {ssOff}, unlike a known area that is off, which has an empty set.
// Setting the state of an unknown name changes no area.
TEST_F(MapTest, AreaStateOperations) {
  EXPECT_EQ(map->GetAreaState("nobody"), SkinStates{ssOff});
  map->SetAreaState("nobody", {ssOn});
  for (int i = 0; i < map->Areas().Count(); ++i) EXPECT_TRUE(map->Areas().Items(i)->PaintObj().States.Empty());

  // Three states at once show the clicked cell, as clicked outranks over and on.
  map->SetAreaState("b", {ssOn, ssClicked, ssOver});
  EXPECT_TRUE(log.empty());  // no events
  EXPECT_EQ(map->Canvas().pixel(15, 5), kCell[4]);
  // Resetting takes away on and clicked but keeps over, and reports an unclick for the area that
  // was on.
  map->ResetAreas();
  EXPECT_EQ(log, (Events{"unclick b 1"}));
  EXPECT_EQ(map->GetAreaState("b"), SkinStates{ssOver});
  // Names are compared with regard to case, and an index past the four areas gives a null pointer.
  EXPECT_EQ(map->Areas().IndexOfName("B"), -1);
  EXPECT_EQ(map->Areas().Items(4), nullptr);
}

// Disabling replaces the whole state set, so the earlier on state is gone and enabling again
// leaves the area empty, not on.
TEST_F(MapTest, DisablingTheMapDisablesEveryArea) {
  map->SetAreaState("a", {ssOn, ssOver});
  map->setEnabled(false);
  EXPECT_EQ(map->GetAreaState("a"), SkinStates{ssDisabled});
  EXPECT_EQ(Painted().pixel(2, 2), kCell[2]);
  map->setEnabled(true);
  EXPECT_TRUE(map->GetAreaState("a").Empty());
  EXPECT_EQ(Painted().pixel(2, 2), kCell[0]);
}

TEST(MapForm, AreasAndSettingsComeFromADescription) {
  // The description names its classes as text, so they have to be registered before it is read.
  RegisterSkinClasses();
  QWidget form;
  form.setObjectName("Form1");
  ReadComponentText(
      "object Form1: TForm\n"
      "  object TopMap: TKelXSkinMap\n"
      "    Left = 0\n"
      "    Top = 24\n"
      "    Width = 625\n"
      "    Height = 24\n"
      "    Cursor = 1\n"
      "    VarAreas = True\n"
      "    ShowHint = True\n"
      "    Areas = <\n"
      "      item\n"
      "        DisplayName = 'back'\n"
      "        Cursor = crHPoint\n"
      "        Area = '0,0,41,24'\n"
      "        OverArea = '0,0,625,412'\n"
      "        Hint = 'Go back'\n"
      "        Link = 'https://x.example/'\n"
      "        LinkType = mlWeb\n"
      "        Additional = 7\n"
      "      end\n"
      "      item\n"
      "        DisplayName = 'exit'\n"
      "        Area = '575,0,625,24'\n"
      "      end>\n"
      "  end\n"
      "end\n",
      &form);
  auto* map = form.findChild<SkinImageMap*>("TopMap");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->geometry(), QRect(0, 24, 625, 24));
  // The description may give a cursor as a number, as here, or by name, as crHPoint for the first
  // area.
  EXPECT_EQ(map->CursorNumber(), 1);
  EXPECT_EQ(map->SavedCursor(), 1);
  EXPECT_TRUE(map->VarAreas());
  EXPECT_TRUE(map->ShowHint());
  ASSERT_EQ(map->Areas().Count(), 2);
  const SkinMapArea* back = map->Areas().Items(0);
  EXPECT_EQ(back->DisplayName, "back");
  EXPECT_EQ(back->Cursor, crHPoint);
  EXPECT_EQ(back->AreaText(), "0,0,41,24");
  EXPECT_EQ(back->OverAreaText(), "0,0,625,412");
  // Properties left out of the description keep their defaults: an empty rectangle here, mlNone
  // for the link type of the second area.
  EXPECT_EQ(back->OverImgAreaText(), "0,0,0,0");
  EXPECT_EQ(back->Hint, "Go back");
  EXPECT_EQ(back->LinkType, mlWeb);
  EXPECT_EQ(back->Additional, 7);
  EXPECT_EQ(map->Areas().Items(1)->LinkType, mlNone);
}
