// The skin framework: image data, looks, the skin lists of the skin data, skin texts and the
// mouse object's control list.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

#include "skin/ImageMap.h"
#include "skin/Skin.h"

using namespace skin;  // NOLINT: the skin layer's own tests and tools

namespace {

// Takes an untyped address and compares pointers only, so it can also ask about an object that is
// already destroyed.
template <class T>
bool Holds(const std::vector<T*>& v, const void* x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

// Indexes 0 to 4 reach the cell numbers and 5 the image list. Each field gets a different value,
// so two swapped fields would show.
TEST(ImageData, DefaultsAndTheIndexedAccessor) {
  SkinImageData d;
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(d.Get(i), 0) << i;
  d.Set(5, 3);
  EXPECT_EQ(d.ImageList, 3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d.Get(i), 0) << i;
  d.Set(0, 10);
  d.Set(1, 11);
  d.Set(2, 12);
  d.Set(3, 13);
  d.Set(4, 14);
  EXPECT_EQ(d.idxOff, 10);
  EXPECT_EQ(d.idxOn, 11);
  EXPECT_EQ(d.idxDisabled, 12);
  EXPECT_EQ(d.idxOver, 13);
  EXPECT_EQ(d.idxClicked, 14);
  EXPECT_EQ(d.Get(5), 3);
}

// The order is disabled, clicked, over, on, off. For {ssDisabled, ssClicked, ssOn} the disabled
// look wins over the other two.
TEST(Looks, PriorityOfStates) {
  struct Case {
    SkinStates states;
    LookState look;
  };
  for (const Case& c : {Case{{}, dlOff}, Case{{ssOff}, dlOff}, Case{{ssOn}, dlOn}, Case{{ssOn, ssOver}, dlOver},
                        Case{{ssOver, ssClicked}, dlClicked}, Case{{ssOn, ssClicked}, dlClicked},
                        Case{{ssDisabled, ssOver}, dlDisabled}, Case{{ssDisabled, ssClicked, ssOn}, dlDisabled}})
    EXPECT_EQ(LookOfStates(c.states), c.look) << int(c.states.Bits());
}

// UpdateLook does two things: it stores the look that follows from the states, and it returns
// whether a repaint is needed. The common data decides the second, so the look is updated even
// when the answer is false.
TEST(Looks, UpdateLookAsksTheCommonData) {
  QWidget w;
  ControlSkin skin(&w);
  SkinPaintObj obj(&skin);
  obj.States = {ssOver};
  EXPECT_FALSE(obj.UpdateLook());  // no common data at all
  EXPECT_EQ(obj.DisplayLook, dlOver);

  SkinCommonData plain(nullptr, "plain");
  skin.SetCommonData(&plain);
  obj.States = {ssClicked};
  EXPECT_FALSE(obj.UpdateLook());  // a plain common data never asks for a repaint
  EXPECT_EQ(obj.DisplayLook, dlClicked);

  SkinMapData map(nullptr, "map");
  // Over and clicked share cell 1, while off and on stay at the default cell 0.
  map.PaintObj().Images.idxOver = 1;
  map.PaintObj().Images.idxClicked = 1;
  skin.SetCommonData(&map);
  obj.States = {};
  // Only sets the starting look to off; its own answer depends on the look left from above and is
  // not checked.
  obj.UpdateLook();
  obj.States = {ssOn};
  EXPECT_FALSE(obj.UpdateLook());  // off and on share cell 0
  obj.States = {ssOver};
  EXPECT_TRUE(obj.UpdateLook());
  obj.States = {ssClicked};
  EXPECT_FALSE(obj.UpdateLook());  // over and clicked share cell 1
}

// A skin is listed in exactly the skin data it belongs to. It moves with SetSkinData, returns to
// the global data when its holder is deleted, and leaves the list when its control is destroyed.
TEST(SkinData, SkinsRegisterMoveAndFallBack) {
  auto* other = new SkinDataHolder;
  const void* skinSeen = nullptr;
  const void* dataSkinSeen = nullptr;
  {
    SkinImageMap map;
    // The addresses are kept so that the lists can be searched for them after the map is gone.
    skinSeen = &map.Skin();
    dataSkinSeen = &map.MapData()->Skin();
    ControlSkin& skin = map.Skin();
    EXPECT_EQ(skin.SkinData(), DefaultSkinData);
    EXPECT_TRUE(Holds(DefaultSkinData->ComponentSkins(), &skin));
    ASSERT_NE(map.MapData(), nullptr);
    EXPECT_EQ(map.MapData()->parent(), DefaultSkinData);
    EXPECT_TRUE(Holds(DefaultSkinData->CommonDataSkins(), &map.MapData()->Skin()));

    skin.SetSkinData(other);
    EXPECT_FALSE(Holds(DefaultSkinData->ComponentSkins(), &skin));
    EXPECT_TRUE(Holds(other->ComponentSkins(), &skin));
    delete other;  // the skin falls back to the global data
    EXPECT_EQ(skin.SkinData(), DefaultSkinData);
    EXPECT_TRUE(Holds(DefaultSkinData->ComponentSkins(), &skin));
  }
  EXPECT_FALSE(Holds(DefaultSkinData->ComponentSkins(), skinSeen));
  // The map data made for the map leaves with it, although its parent is the global skin data.
  EXPECT_FALSE(Holds(DefaultSkinData->CommonDataSkins(), dataSkinSeen));
}

TEST(SkinData, TransparencyRefreshesOnlyOnAChange) {
  SkinImageMap map;
  SkinDataMapPaintObj& paint = map.MapData()->PaintObj();
  EXPECT_EQ(paint.Transparency(), 100);
  EXPECT_EQ(paint.PaintType(), ptWindows);
  map.show();
  // Handles the paint events of the first show, so that they are not counted below.
  QCoreApplication::processEvents();
  int paints = 0;
  struct Counter : QObject {
    int* n;
    explicit Counter(int* c) : n(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++*n;
      // Returning false lets the event go on to the map; the filter only counts.
      return false;
    }
  } counter(&paints);
  map.installEventFilter(&counter);
  paint.SetTransparency(100);
  QCoreApplication::processEvents();
  EXPECT_EQ(paints, 0);
  paint.SetTransparency(140);  // clamped to 100: no change
  QCoreApplication::processEvents();
  EXPECT_EQ(paints, 0);
  paint.SetTransparency(40);
  QCoreApplication::processEvents();
  // At least one, since the number of paint events for one refresh depends on the platform.
  EXPECT_GE(paints, 1);
  EXPECT_EQ(paint.Transparency(), 40);
}

// Skin texts are read into an existing control, either directly or from the skin data under a form
// name and a component name.
TEST(SkinTexts, LoadFromTextAndFromSkinData) {
  RegisterSkinClasses();
  QWidget form;
  form.setObjectName("Launcher");
  auto* map = new SkinImageMap(&form);
  map->setObjectName("TopMap");
  std::vector<std::string> order;
  // Records whether the hook already sees the skin as loading, along with the order of the two
  // hooks.
  map->Skin().OnBeforeLoad = [&](CustomComponentSkin* s) {
    order.push_back(s->Loading() ? "before loading" : "before");
  };
  map->Skin().OnAfterLoad = [&](CustomComponentSkin*) { order.push_back("after"); };
  EXPECT_EQ(map->Skin().FormName(), "Launcher");

  // The first line is replaced, so any header works.
  map->Skin().LoadFromText("object Whatever: TNothing\n  VarAreas = True\n  NoSuchProp = 1\n  Width = 77\nend\n", true);
  // VarAreas stands before the unknown property and Width after it, so both checks together show
  // that an unknown name is skipped without ending the load.
  EXPECT_TRUE(map->VarAreas());
  EXPECT_EQ(map->width(), 77);
  EXPECT_EQ(order, (std::vector<std::string>{"before loading", "after"}));
  EXPECT_FALSE(map->Skin().Loading());

  map->Skin().LoadFromSkinData();  // nothing stored: nothing happens
  EXPECT_EQ(order.size(), 2u);
  DefaultSkinData->SetSkinText("Launcher", "TopMap", "object TopMap: TKelXSkinMap\n  ToggleOnOff = True\nend\n");
  DefaultSkinData->SetSkinText("Other", "TopMap", "object TopMap: TKelXSkinMap\n  Width = 5\nend\n");
  // Without an argument the form's own name, Launcher, selects the text. The width stays 77
  // because the text that sets 5 is stored under Other.
  map->Skin().LoadFromSkinData();
  EXPECT_TRUE(map->ToggleOnOff());
  EXPECT_EQ(map->width(), 77);
  map->Skin().LoadFromSkinData("Other");
  EXPECT_EQ(map->width(), 5);
}

// EnableDrag(true) puts the map itself into the list, behind the control that was added before.
TEST(MouseObj, ControlsListAndEnableDrag) {
  SkinImageMap map;
  SkinMapMouseObj& mouse = map.MouseObj();
  EXPECT_FALSE(mouse.DragEnabled);
  EXPECT_FALSE(mouse.Dragging);
  // On the heap because the test deletes it while it is still listed.
  auto* other = new QWidget;
  mouse.AddControl(other);
  mouse.EnableDrag(true);
  EXPECT_TRUE(mouse.DragEnabled);
  EXPECT_EQ(mouse.Controls(), (std::vector<QWidget*>{other, &map}));
  delete other;  // freed elsewhere: it leaves the list
  EXPECT_EQ(mouse.Controls(), (std::vector<QWidget*>{&map}));
  mouse.DisableDrag();
  EXPECT_FALSE(mouse.DragEnabled);
}
