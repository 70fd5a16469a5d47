// The viewer screen's tools on a headless engine: the button table with the
// play state off and on, a click that only closes an open menu, the frame
// hook's one slider change per frame, the slider, the six menus and their
// placement, the window presets, the protocol button, the quick tool bar,
// the window editor and the tag viewer hosting. The screen is put together
// by hand (tests/support/viewer_screen.h) around a multi-view that records
// the commands and notifications the screen sends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/browse/favoriteList.h"
#include "app/viewer/dcmInfoList.h"
#include "app/viewer/editWW.h"
#include "app/viewer/imageViewerPC.h"
#include "app/viewer/quickTool.h"
#include "engine/cocos2d.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/ui/Button.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/Slider.h"
#include "imaging/core/ProtocalList.h"
#include "imaging/core/isBinReader.h"
#include "imaging/core/isFolderScan.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "support/viewer_screen.h"
#include "tests/imaging/viewers/viewer_support.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/widgets/NSMenu.h"
#include "toolkit/widgets/UIScrollViewBase.h"
#include "tools/dcmfixtures/phantoms.h"
#include "support/headless_screen.h"

// Brings the engine's namespace in, so Director, Scene, Node, Vec2, Size and the ui widgets are
// named without a prefix below.
USING_NS_CC;
using fwtest::RecordingMulti;
using fwtest::ScreenProbe;

namespace {

namespace fs = std::filesystem;
using EventType = ui::Slider::EventType;

// The headless screen's size. Several expected positions below are computed from it, e.g. the
// protocol button at (1280 − 120, 800 − 30) = (1160, 770).
constexpr float kWidth = 1280;
constexpr float kHeight = 800;

// One headless 1280 x 800 engine with the build's resources and the English
// texts; a base scene with the viewer screen's scene pushed over it, the
// screen holding a recording multi-view of the cells a test asks for.
class ViewerTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Puts the C locale into the environment before the engine starts, so whatever takes its
    // locale from the environment sees the same one on every machine. The preset texts below
    // expect point decimals such as "400.000000".
    setenv("LC_ALL", "C", 1);
    // Each process gets its own folder, named by its id, so parallel runs of this binary never
    // share files. TearDown removes the folder whole.
    dir = (fs::temp_directory_path() / ("fw-viewer-tools-" + std::to_string(getpid()))).string();
    fs::create_directories(dir + "/w");
    // Starts the engine without a window at 1280 x 800 and with its writable folder under dir. The
    // returned scene becomes base, which the goBack test expects to be running again after the
    // screen's scene is popped.
    base = fwtest::startHeadlessScreen(dir + "/w/", Size(kWidth, kHeight), {"res/pad", "imageSDK", "UIRes"});
    scene = Scene::create();
    // The screen's scene is pushed over base, not put in its place, so that a pop brings base
    // back.
    Director::getInstance()->pushScene(scene);
    // Creating the centre here starts its clock now. The 40 frames that follow are 40/60 ≈ 0.67 s
    // of engine time, past its first tick.
    NSUI::NSNotificationCenter::getInstance();
    // The centre's first tick comes half a second after it is made.
    step(40);
    // The screen is assembled by hand on scene. Every test below needs it, so the test stops here
    // if it could not be made.
    screen = ScreenProbe::make(scene, Size(kWidth, kHeight));
    ASSERT_NE(screen, nullptr);
    // Only when the screen came without a layout manager does it get one the test owns. That
    // manager is retained here and released in TearDown, after the screen's pointer to it has been
    // cleared.
    if (!screen->layoutManager) {
      manager = isImageSDK::appManager::create();
      manager->retain();
      screen->layoutManager = manager;
    }
    // The multi-view is created here but is not on the screen until showCells attaches it.
    multi = RecordingMulti::create();
    ASSERT_NE(multi, nullptr);
  }

  void TearDown() override {
    // The screen's pointer is cleared first, so that tearing the screen down does not act on the
    // test's manager. The manager itself is released only after the director is gone.
    if (screen && screen->layoutManager == manager) screen->layoutManager = nullptr;
    // ctVolume and mrImages each left one reference here for the test to drop.
    for (isImageSDK::isImageData* image : images) image->release();
    images.clear();
    // The centre is reached through getInstance and can outlive this test. Its observers, the
    // screen among them, are dropped before the scenes that hold them are destroyed.
    if (auto* nc = NSUI::NSNotificationCenter::getInstance()) nc->removeAll();
    Director::getInstance()->end();
    Director::destroyInstance();
    // Released last, after the director and with it the screen are gone, so nothing still points
    // at the manager when it is freed.
    if (manager) manager->release();
    // Resets the language table so the next test starts without this one's texts.
    NSUI::setLocalizedStringTable(nullptr);
    fs::remove_all(dir);
  }

  // Advances engine time by 1/60 s per count without sleeping. Anything that depends on wall-clock
  // time, such as a loading thread, needs its own wait (see the tag viewer test).
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) Director::getInstance()->stepFrame(1.0f / 60);
  }

  // A CT volume of `slices` slices of 32 x 32 (window 400 / 40).
  isImageSDK::isImageData* ctVolume(int slices) {
    // The phantom is kept in images so TearDown can release it, and the stored pointer is
    // returned. The editor test relies on its 400 / 40 window.
    images.push_back(viewertest::makePhantom(32, 32, slices));
    return images.back();
  }
  // `count` separate MR images.
  isImageSDK::isImageData* mrImages(int count) {
    // Each of the count slices is marked MR and given a different m[14] (0, 7, 14, …). The
    // separate images therefore differ in that entry of their matrix.
    std::vector<viewertest::LooseSlice> list(count);
    for (int i = 0; i < count; ++i) {
      list[i].modality = isImageSDK::MODALITY_MR;
      list[i].matrix.m[14] = static_cast<float>(i * 7);
    }
    images.push_back(viewertest::makeLooseSlices(list));
    return images.back();
  }

  // Cells side by side over the viewer area, each (kind, data); the first
  // takes the focus.
  void showCells(const std::vector<std::pair<int, isImageSDK::isImageData*>>& cells) {
    // The multi-view is attached first, because the cells take their rectangles from the screen's
    // viewer area.
    fwtest::attachMulti(screen, multi);
    const Size area = screen->viewerArea().size;
    // The area is split evenly: with two cells over an area W wide, each cell is W/2 wide and the
    // second starts at x = W/2.
    const float w = area.width / static_cast<float>(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
      multi->addView(cells[i].first, true, Rect(w * i, 0, w, area.height), cells[i].second);
    // Two frames let the new cells settle. The record is then emptied, so each test sees only the
    // calls that its own actions cause.
    step(2);
    multi->calls.clear();
  }

  // Focus to the cell `i` (map order), as a click into it asks for.
  void focusCell(size_t i) {
    // The cells are flattened in the map's iteration order. That order is what "cell i" means in
    // focusCell and windowOfCell.
    std::vector<isImageSDK::KeyViewProperty*> all;
    for (auto& entry : multi->cells)
      for (isImageSDK::KeyViewProperty* c : entry.second) all.push_back(c);
    ASSERT_LT(i, all.size());
    // Called through isViewerMulti::, so RecordingMulti's own handling is passed over. The sender
    // is the cell's viewer, as it is when the cell is clicked.
    multi->isViewerMulti::handleNotification(NOTIFY_FOCUS_REQUEST, nullptr,
                                             dynamic_cast<Ref*>(all[i]->getViewer()));
  }

  // A page or screen button by name; a free-standing one of that name when
  // the screen has none (its table acts on the name alone).
  ui::Button* button(const std::string& name) {
    // The page's own button is preferred. Otherwise a new autoreleased button is kept alive in
    // loose, because the engine's Vector retains what it holds.
    if (auto* b = dynamic_cast<ui::Button*>(screen->getChildByNameDeep(name))) return b;
    auto* b = ui::Button::create();
    b->setName(name);
    loose.pushBack(b);
    return b;
  }
  // The button goes straight to the screen's handler, without a touch, so one call is one click.
  void click(const std::string& name) { screen->onButtonClicked(button(name)); }

  ui::Slider* slider() {
    // The slider lives in the tool panel's inner container, so this returns null until a tool page
    // has been shown.
    return screen->toolPanel
               ? dynamic_cast<ui::Slider*>(screen->toolPanel->getInnerContainer()->getChildByNameDeep("sliderSlice"))
               : nullptr;
  }
  // The slider moved to `percent` by a drag: the change event.
  void slideTo(int percent) {
    // The percent is set first and the change event sent after it, which is the order a drag
    // produces; the screen reads the new percent from the slider.
    slider()->setPercent(percent);
    screen->onSliceSlider(slider(), static_cast<int>(EventType::ON_PERCENTAGE_CHANGED));
  }
  void sliderEvent(EventType type) { screen->onSliceSlider(slider(), static_cast<int>(type)); }

  void setPlaying(bool playing) {
    // The notification data is created with new and released once the call returns. intValue 1
    // means playing and 0 means stopped.
    auto* data = new NSUI::NSNotificationData();
    data->intValue = playing ? 1 : 0;
    screen->onPlayState(data);
    data->release();
  }

  NSUI::NSMenu* menu(const std::string& name) {
    // Returns null for a menu that has never been shown, or that has been removed, as the window
    // menu is after a focus change.
    return dynamic_cast<NSUI::NSMenu*>(screen->getChildByNameDeep(name));
  }
  // Every show*Menu is called with false. The phase menu has no such call, so anyMenuVisible still
  // looks at it.
  void hideMenus() {
    screen->showWindowLevelMenu(false);
    screen->showClutMenu(false);
    screen->showOpacityMenu(false);
    screen->showDicomMenu(false);
    screen->showCaptureMenu(false);
    screen->showProtocolMenu(false);
  }
  bool anyMenuVisible() {
    for (const char* name :
         {"windowLevelMenu", "clutMenu", "opacityMenu", "dcmMenu", "captureMenu", "protocalMenu", "phaseMenu"})
      if (Node* m = screen->getChildByNameDeep(name); m && m->isVisible()) return true;
    return false;
  }
  int slice() {
    // Only info[0], the focused slice's index, is read. It stays −1 if getFocusedSliceInfo writes
    // nothing, for example when no cell has the focus.
    int info[2] = {-1, -1};
    multi->getFocusedSliceInfo(info);
    return info[0];
  }
  // The slice shown by the focused cell set directly (not recorded).
  void showSlice(int index) {
    auto* data = new NSUI::NSNotificationData();
    data->intValue = index;
    // Set through the base class and its notification id, like focusCell, so the change does not
    // show up among the recorded calls.
    multi->isViewerMulti::handleNotification(NOTIFY_SET_SLICE_INDEX, data, nullptr);
    data->release();
  }

  std::string dir;
  Scene* base = nullptr;
  Scene* scene = nullptr;
  ScreenProbe* screen = nullptr;
  RecordingMulti* multi = nullptr;
  isImageSDK::appManager* manager = nullptr;  // retained; only when the screen had none
  std::vector<isImageSDK::isImageData*> images;  // retained
  // Buttons the screen does not have, made by button(). The Vector keeps them alive until the
  // fixture is destroyed.
  Vector<ui::Button*> loose;
};

// ------------------------------------------------------------------ observers

TEST_F(ViewerTools, ObservesItsNotificationsFromTheirSources) {
  auto* nc = NSUI::NSNotificationCenter::getInstance();
  // Each case names a notification id and how the screen listens for it: only to posts whose
  // object is the screen, or to posts carrying no object.
  struct Case {
    int id;
    bool fromScreen;  // else posts without object
  };
  for (const Case c : {Case{NOTIFY_SERIES_LOADED, true}, Case{NOTIFY_WINDOW_APPLY, false},
                       Case{NOTIFY_TOOLS_RELAYOUT, false}, Case{NOTIFY_DICOM_META_INFO, true},
                       Case{NOTIFY_4D_LOADED, false}, Case{NOTIFY_CAPTURE_SAVED, false},
                       Case{NOTIFY_QUICK_TOOL_SHOW, false}, Case{NOTIFY_VIEW_GEOMETRY, false},
                       Case{NOTIFY_VIEWER_CLEANUP, false}, Case{NOTIFY_SHOW_DICOM_MENU, false},
                       Case{NOTIFY_QUICK_FAVOURITE, false}, Case{NOTIFY_FAVOURITE_SAVE, false},
                       Case{NOTIFY_FAVOURITE_SAVED, false}, Case{NOTIFY_CAPTURE_CURRENT_VIEW, true},
                       Case{NOTIFY_CAPTURE_ALL_IMAGES, true}, Case{NOTIFY_CAPTURE_WHOLE_SCREEN, true},
                       Case{NOTIFY_FOCUS_REQUEST, true}, Case{NOTIFY_PHASE_SELECT, true},
                       Case{NOTIFY_PROTOCOL_SELECT, true}}) {
    SCOPED_TRACE(c.id);
    // The first check needs the registration the case names. The second needs the other one to be
    // absent, so each id is bound exactly one way.
    EXPECT_TRUE(nc->hasObserver(c.id, c.fromScreen ? screen : nullptr, screen));
    EXPECT_FALSE(nc->hasObserver(c.id, c.fromScreen ? nullptr : screen, screen));
  }
  // The top bar's buttons, bound and raised.
  for (const char* name : {"goBack", "btnCmdToolbox", "btnCmdFavorite"}) {
    SCOPED_TRACE(name);
    Node* b = screen->getChildByNameDeep(name);
    ASSERT_NE(b, nullptr);
    // The top bar's buttons sit at z-order 1000, above whatever else the screen adds at lower
    // orders.
    EXPECT_EQ(b->getLocalZOrder(), 1000);
  }
  EXPECT_FLOAT_EQ(screen->getChildByNameDeep("btnCmdFavorite")->getScale(), 0.7f);
}

// ------------------------------------------------------------------ buttons

enum class Expect { Command, CommandInt, Post, Menu, Nothing };

// One row of the button table: a button name, the play state it is clicked in, what should follow,
// the command or post id, the integer a CommandInt carries, and the menu a Menu row opens.
struct ButtonCase {
  const char* name;
  bool playing;
  Expect expect;
  unsigned int id;  // command or post; for a menu, none
  int value;        // CommandInt's value
  const char* menu;
};

// Every button gets two rows, one with play off and one with play on: 34 buttons, 68 rows in all.
std::vector<ButtonCase> buttonCases() {
  std::vector<ButtonCase> rows;
  // With blockedWhilePlaying set, the row for play on expects nothing: no command, no post and no
  // open menu. Otherwise both rows expect the same outcome.
  auto both = [&rows](const char* name, Expect e, unsigned id, int value, const char* menu, bool blockedWhilePlaying) {
    rows.push_back({name, false, e, id, value, menu});
    if (blockedWhilePlaying)
      rows.push_back({name, true, Expect::Nothing, 0, 0, nullptr});
    else
      rows.push_back({name, true, e, id, value, menu});
  };
  const char* ori[] = {"btnCmdOriS", "btnCmdOriI", "btnCmdOriA", "btnCmdOriP", "btnCmdOriR", "btnCmdOriL"};
  // The orientation command carries the button's place in the array plus one: S 1, I 2, A 3, P 4,
  // R 5, L 6.
  for (int i = 0; i < 6; ++i) both(ori[i], Expect::CommandInt, NOTIFY_VR_ORIENTATION, i + 1, nullptr, true);
  both("btnTile1x1", Expect::Post, NOTIFY_LAYOUT_1X1, 0, nullptr, true);
  both("btnTile1x2", Expect::Post, NOTIFY_LAYOUT_1X2, 0, nullptr, true);
  both("btnTile2x1", Expect::Post, NOTIFY_LAYOUT_2X1, 0, nullptr, true);
  both("btnTile2x2", Expect::Post, NOTIFY_LAYOUT_2X2, 0, nullptr, true);
  both("btnViewAxial", Expect::Post, NOTIFY_VIEW_TYPE_AXIAL, 0, nullptr, true);
  both("btnViewSagittal", Expect::Post, NOTIFY_VIEW_TYPE_SAGITTAL, 0, nullptr, true);
  both("btnViewCoronal", Expect::Post, NOTIFY_VIEW_TYPE_CORONAL, 0, nullptr, true);
  both("btnViewVR", Expect::Post, NOTIFY_VIEW_TYPE_VR, 0, nullptr, true);
  both("btnCmdAngle", Expect::Post, NOTIFY_ROI_ANGLE, 0, nullptr, true);
  both("btnCmdPolygon", Expect::Post, NOTIFY_ROI_POLYGON, 0, nullptr, true);
  both("btnCmdPoint", Expect::Post, NOTIFY_ROI_POINT, 0, nullptr, true);
  both("btnCmdCircle", Expect::Post, NOTIFY_ROI_CIRCLE, 0, nullptr, true);
  both("btnCmdLine", Expect::Post, NOTIFY_ROI_LINE, 0, nullptr, true);
  both("btnCmdSelection", Expect::Command, NOTIFY_TOOL_SELECT, 0, nullptr, true);
  // Move, zoom, rotate, the play controls and the menu buttons keep working while playing. The
  // layout, view, ROI, selection, capture and remove buttons do not.
  both("btnCmdMove", Expect::Command, NOTIFY_TOOL_MOVE, 0, nullptr, false);
  both("btnCmdZoom", Expect::Command, NOTIFY_TOOL_ZOOM, 0, nullptr, false);
  both("btnCmdCapture", Expect::Menu, 0, 0, "captureMenu", true);
  both("btnCmdRemoveROI", Expect::Command, NOTIFY_ROI_REMOVE, 0, nullptr, true);
  both("btnCmdRotate", Expect::Command, NOTIFY_TOOL_ROTATE, 0, nullptr, false);
  both("btnCmdPlay", Expect::Command, NOTIFY_PLAY_TOGGLE, 0, nullptr, false);
  both("btnCmdPrior", Expect::Command, NOTIFY_PLAY_PRIOR, 0, nullptr, false);
  both("btnCmdNext", Expect::Command, NOTIFY_PLAY_NEXT, 0, nullptr, false);
  both("btnCmdWL", Expect::Menu, 0, 0, "windowLevelMenu", false);
  both("btnCmdClut", Expect::Menu, 0, 0, "clutMenu", false);
  both("btnCmdWLOpaticy", Expect::Menu, 0, 0, "opacityMenu", false);
  both("btnCmdProtocal", Expect::Menu, 0, 0, "protocalMenu", false);
  both("btnCmdProtocalArrow", Expect::Menu, 0, 0, "protocalMenu", false);
  // The toolbox button causes nothing this table can see, in either play state.
  both("btnCmdToolbox", Expect::Nothing, 0, 0, nullptr, false);
  return rows;
}

TEST_F(ViewerTools, ButtonTableWithThePlayStateOffAndOn) {
  showCells({{0, ctVolume(20)}});
  screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
  const std::vector<ButtonCase> cases = buttonCases();
  // What the cells raise meanwhile is not the buttons' doing: only the
  // table's ids count.
  std::set<unsigned int> tableIds;
  for (const ButtonCase& c : cases)
    if (c.id) tableIds.insert(c.id);
  auto fromTable = [&] {
    std::vector<RecordingMulti::Call> out;
    for (const RecordingMulti::Call& call : multi->calls)
      if (tableIds.count(call.id)) out.push_back(call);
    return out;
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.playing ? " while playing" : ""));
    // Menus are hidden before every click, because a click while a menu is open only closes that
    // menu (see the next test). One open menu would otherwise swallow the next row's click.
    hideMenus();
    setPlaying(c.playing);
    ASSERT_EQ(screen->isPlaying(), c.playing);
    // The cells get two frames to react to the new play state, and the record is then cleared, so
    // only the click's calls remain.
    step(2);
    multi->calls.clear();

    click(c.name);
    // direct is taken before any frame runs, so it holds only calls made synchronously by the
    // click. all is taken after three ticks and also holds the posts.
    const std::vector<RecordingMulti::Call> direct = fromTable();
    // Posts are delivered by the centre's tick, serial ones one a tick.
    step(3);
    const std::vector<RecordingMulti::Call> all = fromTable();

    switch (c.expect) {
      case Expect::Command:
      case Expect::CommandInt:
        ASSERT_EQ(direct.size(), 1u);
        EXPECT_EQ(direct[0].id, c.id);
        EXPECT_FALSE(direct[0].posted);
        if (c.expect == Expect::CommandInt) {
          EXPECT_EQ(direct[0].intValue, c.value);
        }
        // A command must not arrive a second time as a post after the frames.
        EXPECT_EQ(all.size(), 1u);
        break;
      case Expect::Post:
        EXPECT_TRUE(direct.empty());
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].id, c.id);
        EXPECT_TRUE(all[0].posted);
        // A post carries the screen as its sender. The cells can tell it from a post made
        // elsewhere.
        EXPECT_EQ(all[0].sender, static_cast<Ref*>(screen));
        break;
      case Expect::Menu: {
        EXPECT_TRUE(all.empty());
        NSUI::NSMenu* m = menu(c.menu);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->isVisible());
        break;
      }
      case Expect::Nothing:
        EXPECT_TRUE(all.empty());
        EXPECT_FALSE(anyMenuVisible());
        break;
    }
  }
}

TEST_F(ViewerTools, PlayStateFollowsTheNotification) {
  screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
  auto* play = dynamic_cast<ui::Button*>(screen->getChildByNameDeep("btnCmdPlay"));
  ASSERT_NE(play, nullptr);
  // The tag shows the button's state: 2002 is stopped and showing the play picture, 2001 is
  // playing and showing the pause picture.
  EXPECT_EQ(play->getTag(), 2002);
  auto* cache = Director::getInstance()->getTextureCache();
  // The texture cache returns the texture it already holds for a path. Comparing pointers with
  // addImage therefore tells which picture the button shows.
  auto shown = [play] { return static_cast<ui::Scale9Sprite*>(play->getVirtualRenderer())->getTexture(); };
  setPlaying(true);
  EXPECT_EQ(play->getTag(), 2001);
  EXPECT_EQ(shown(), cache->addImage("imgs/pause.png"));
  setPlaying(false);
  EXPECT_EQ(play->getTag(), 2002);
  EXPECT_EQ(shown(), cache->addImage("imgs/play.png"));
}

TEST_F(ViewerTools, AClickWithAMenuOpenOnlyClosesIt) {
  showCells({{0, ctVolume(20)}});
  screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
  // The 4-D strip's phase menu stands here as a plain node of its name.
  auto* phase = Node::create();
  phase->setName("phaseMenu");
  phase->setVisible(false);
  // Added under the name the screen looks for, so a click must also hide this node, even though it
  // is not one of the screen's own menus.
  screen->addChild(phase);
  struct Open {
    const char* name;
    std::function<void()> show;
  };
  const std::vector<Open> menus = {
      {"windowLevelMenu", [this] { screen->showWindowLevelMenu(true); }},
      {"clutMenu", [this] { screen->showClutMenu(true); }},
      {"opacityMenu", [this] { screen->showOpacityMenu(true); }},
      {"dcmMenu", [this] { screen->showDicomMenu(true); }},
      {"captureMenu", [this] { screen->showCaptureMenu(true); }},
      {"protocalMenu", [this] { screen->showProtocolMenu(true); }},
      {"phaseMenu", [phase] { phase->setVisible(true); }},
  };
  // For each menu, the first zoom click only hides it and sends nothing. The second click, with no
  // menu open, sends the zoom command exactly once.
  for (const Open& m : menus) {
    SCOPED_TRACE(m.name);
    m.show();
    Node* node = screen->getChildByNameDeep(m.name);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->isVisible());
    multi->calls.clear();
    click("btnCmdZoom");
    EXPECT_FALSE(node->isVisible());
    EXPECT_TRUE(multi->callsOf(NOTIFY_TOOL_ZOOM).empty());
    click("btnCmdZoom");
    EXPECT_EQ(multi->callsOf(NOTIFY_TOOL_ZOOM).size(), 1u);
  }
}

TEST_F(ViewerTools, TouchHidesEveryMenuAndIsNeverClaimed) {
  screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
  screen->showClutMenu(true);
  screen->showDicomMenu(true);
  screen->showProtocolMenu(true);
  ASSERT_TRUE(anyMenuVisible());
  Touch touch;
  touch.setTouchInfo(0, 700, 400);
  // false leaves the touch unclaimed by the screen's listener, so the cells below still receive
  // it. The menus are hidden on the way regardless.
  EXPECT_FALSE(screen->onTouchBegan(&touch, nullptr));
  EXPECT_FALSE(anyMenuVisible());
}

// Needs no cells. The favourites screen is pushed as a new running scene, and its back button pops
// back to the viewer's scene.
TEST_F(ViewerTools, FavouriteButtonPushesTheFavouritesAndBackButtonsPop) {
  click("btnCmdFavorite");
  step(2);
  Scene* running = Director::getInstance()->getRunningScene();
  ASSERT_NE(running, scene);
  auto* favourites = dynamic_cast<favoriteList*>(running->getChildByName("favoriteList"));
  ASSERT_NE(favourites, nullptr);
  Node* back = favourites->getChildByNameDeep("goBack");
  ASSERT_NE(back, nullptr);
  favourites->onButton(back);
  step(2);
  EXPECT_EQ(Director::getInstance()->getRunningScene(), scene);
  // The manager is the test's: the screen that goes must not take it along.
  if (screen->layoutManager == manager) screen->layoutManager = nullptr;
  // goBack leaves the viewer screen itself, and base is running again.
  click("goBack");
  step(2);
  EXPECT_EQ(Director::getInstance()->getRunningScene(), base);
  // The screen went with its scene. Clearing the pointer stops TearDown from touching it.
  screen = nullptr;  // gone with its scene
}

// ------------------------------------------------------------------ frame hook and slider

TEST_F(ViewerTools, TwoSliderMovesInOneFrameGiveOneSliceChangeWithTheLaterIndex) {
  // With 40 slices, 25 % gives slice int(0.25 × 40) = 10 and 75 % gives 30. The asserts that
  // follow make sure neither is the slice already shown, so both moves count as changes.
  showCells({{0, ctVolume(40)}});
  screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
  ASSERT_NE(slider(), nullptr);
  const int shown = slice();
  ASSERT_NE(shown, 10);
  ASSERT_NE(shown, 30);
  slideTo(25);  // slice 10
  slideTo(75);  // slice 30
  EXPECT_TRUE(multi->callsOf(NOTIFY_SET_SLICE_INDEX).empty()) << "applied by the frame, not by the slider";
  step(1);
  std::vector<RecordingMulti::Call> sent = multi->callsOf(NOTIFY_SET_SLICE_INDEX);
  ASSERT_EQ(sent.size(), 1u);
  // Only the later move in the frame reaches the cell: 30, not 10. The earlier one is overwritten
  // before the frame hook runs.
  EXPECT_EQ(sent[0].intValue, 30);
  step(2);
  // Nothing is pending after the send, so further frames send nothing more.
  EXPECT_EQ(multi->callsOf(NOTIFY_SET_SLICE_INDEX).size(), 1u);

  // Away and back onto the shown slice within one frame: the image stays
  // where the slider ends.
  multi->calls.clear();
  slideTo(75);
  // Rounded up so that the percent maps back to the same slice. For shown = 7: 7 × 100 / 40 =
  // 17.5, rounded up to 18 %, and int(0.18 × 40) = 7; 17 % would give int(6.8) = 6.
  slideTo(static_cast<int>(std::ceil(shown * 100.0 / 40)));
  step(2);
  EXPECT_TRUE(multi->callsOf(NOTIFY_SET_SLICE_INDEX).empty());
}

// The focused cell is a volume cell, so the frame hook turns it rather than moving a slice.
TEST_F(ViewerTools, RotationsOfAtMostAThousandthAreNeverSent) {
  showCells({{isImageSDK::VIEW_KIND_VR, ctVolume(20)}});
  ASSERT_EQ(multi->getFocusedViewKind(), isImageSDK::VIEW_KIND_VR);
  // A pending turn is sent only when its size is over 0.001, in either direction. ±0.001 and 0 are
  // held back, while 0.0011 and −0.3 go out.
  struct Case {
    float pending;
    bool sent;
  };
  for (const Case c : {Case{0.001f, false}, Case{-0.001f, false}, Case{0.0f, false}, Case{0.0011f, true},
                       Case{-0.3f, true}}) {
    SCOPED_TRACE(c.pending);
    multi->calls.clear();
    screen->pendingRotation = c.pending;
    // Set on purpose alongside the rotation. The check below needs no slice change to reach a
    // volume cell.
    screen->pendingSliceIndex = 3;  // never applied to a volume cell
    step(2);
    const std::vector<RecordingMulti::Call> sent = multi->callsOf(NOTIFY_ROTATE_3D);
    EXPECT_TRUE(multi->callsOf(NOTIFY_SET_SLICE_INDEX).empty());
    if (c.sent) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_FLOAT_EQ(sent[0].floatValue, c.pending);
      // A turn that has been sent is cleared, so the next frame does not send it again.
      EXPECT_EQ(screen->pendingRotation, 0.0f);
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST_F(ViewerTools, VolumePageSliderTurnsByItsMovesAndRestsInTheMiddle) {
  showCells({{isImageSDK::VIEW_KIND_VR, ctVolume(20)}});
  screen->showToolPage(imageViewerPC::TOOL_PAGE_VR);
  ASSERT_NE(slider(), nullptr);
  // The ball is put at 50 % before the grab. The moves are measured from there, and the release
  // returns the ball there.
  slider()->setPercent(50);
  sliderEvent(EventType::ON_SLIDEBALL_DOWN);
  slideTo(60);
  slideTo(70);
  step(1);
  // Both moves of the frame, as one turn.
  std::vector<RecordingMulti::Call> sent = multi->callsOf(NOTIFY_ROTATE_3D);
  ASSERT_EQ(sent.size(), 1u);
  // The two moves in one frame add up: 50 → 60 → 70 is 0.2 of the slider, times 6π ≈ 3.770 rad,
  // sent as one turn.
  EXPECT_NEAR(sent[0].floatValue, 0.2 * 6.0 * 3.1415926, 1e-4);
  slideTo(40);
  step(1);
  sent = multi->callsOf(NOTIFY_ROTATE_3D);
  ASSERT_EQ(sent.size(), 2u);
  // From 70 back to 40 is −0.3 of the slider, so −0.3 × 6π ≈ −5.655 rad.
  EXPECT_NEAR(sent[1].floatValue, -0.3 * 6.0 * 3.1415926, 1e-4);
  sliderEvent(EventType::ON_SLIDEBALL_UP);
  // Releasing the ball puts the slider back at 50 % at once, and that jump is not turned into a
  // rotation.
  EXPECT_EQ(slider()->getPercent(), 50);
  step(2);
  EXPECT_EQ(multi->callsOf(NOTIFY_ROTATE_3D).size(), 2u) << "the return to the middle turns nothing back";
}

TEST_F(ViewerTools, SliderFollowsTheFocusedCell) {
  // The slider percent is the index over the last index, times 100 and cut to an integer. 5 of 10
  // gives 50, 1 of 3 gives 33 (from 33.3), 10 of 10 gives 100, and a single image gives 0 because
  // it has nothing to divide by.
  struct Case {
    const char* what;
    int slices;
    int index;
    int percent;
  };
  for (const Case c : {Case{"one image", 1, 0, 0}, Case{"11 slices at 5", 11, 5, 50}, Case{"11 slices at 0", 11, 0, 0},
                       Case{"11 slices at 10", 11, 10, 100}, Case{"4 slices at 1", 4, 1, 33}}) {
    SCOPED_TRACE(c.what);
    multi->removeAllViews();
    showCells({{0, c.slices == 1 ? mrImages(1) : ctVolume(c.slices)}});
    screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
    showSlice(c.index);
    ASSERT_EQ(slice(), c.index);
    // 77 is none of the expected values, so each case shows that syncSliceSlider set the slider
    // itself.
    slider()->setPercent(77);
    screen->syncSliceSlider();
    EXPECT_EQ(slider()->getPercent(), c.percent);
  }
}

TEST_F(ViewerTools, AMoveOntoTheShownSliceRecordsNothing) {
  showCells({{0, ctVolume(11)}});
  screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
  showSlice(5);
  // With slice 5 shown on 11 slices: 50 % gives int(5.5) = 5 and 46 % gives int(5.06) = 5, both
  // the shown slice, so nothing is recorded. 55 % gives int(6.05) = 6, 45 % gives int(4.95) = 4,
  // and 100 % gives 11, which is kept at the last slice, 10.
  struct Case {
    int percent;
    int pending;
  };
  // i = (int)(f × 11), within 0 … 10.
  for (const Case c : {Case{50, -1}, Case{46, -1}, Case{55, 6}, Case{0, 0}, Case{100, 10}, Case{45, 4}}) {
    SCOPED_TRACE(c.percent);
    // Reset before each move, so that −1 afterwards means the move recorded nothing.
    screen->pendingSliceIndex = -1;
    slideTo(c.percent);
    EXPECT_EQ(screen->pendingSliceIndex, c.pending);
  }
}

// ------------------------------------------------------------------ tool pages

TEST_F(ViewerTools, ToolPagesFollowTheFocusAndAreNotRebuiltForTheSameKind) {
  showCells({{0, ctVolume(20)}, {isImageSDK::VIEW_KIND_VR, ctVolume(20)}});
  screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
  ASSERT_NE(screen->toolPanel, nullptr);
  EXPECT_EQ(screen->toolPanel->getName(), "imageTool");
  // The tool panel is 300 wide and as tall as the screen minus the top bar: 800 − 60 = 740.
  EXPECT_EQ(screen->toolPanel->getContentSize(), Size(300, kHeight - 60));
  Node* page = screen->toolPanel->getInnerContainer()->getChildByName("2DTool_page");
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->getChildByNameDeep("roiList")->isVisible());
  // If showing the same page again rebuilt it, the slider would lose this 30 % and the page node
  // would change. The checks that follow expect neither.
  slider()->setPercent(30);
  screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
  EXPECT_EQ(screen->toolPanel->getInnerContainer()->getChildByName("2DTool_page"), page);
  EXPECT_EQ(slider()->getPercent(), 30);

  struct Case {
    int relayout;  // the notification's integer
    size_t focus;
    const char* page;
  };
  // The first cell in map order is the 2-D one (added first).
  for (const Case c : {Case{1, 1, "3DVRTool_page"}, Case{0, 0, "2DTool_page"}}) {
    // With the focus on the second cell, the volume one, the relayout integer 1 brings up the VR
    // page. With the focus on the 2-D cell, 0 brings the 2-D page back.
    SCOPED_TRACE(c.page);
    focusCell(c.focus);
    auto* data = new NSUI::NSNotificationData();
    data->intValue = c.relayout;
    screen->onToolsRelayout(data);
    data->release();
    EXPECT_NE(screen->toolPanel->getInnerContainer()->getChildByName(c.page), nullptr);
    EXPECT_EQ(screen->toolPageForFocus(), c.relayout ? imageViewerPC::TOOL_PAGE_VR : imageViewerPC::TOOL_PAGE_2D);
  }
}

// ------------------------------------------------------------------ menus

struct Row {
  // One expected menu row: a title, an icon path, a value text, a notification id and the target
  // it is sent to.
  std::string title;
  std::string icon;
  std::string value;
  int id;
  Ref* target;
};

// The row count must match exactly before any row is compared, so a missing or extra row fails
// here and not as an index error.
void expectRows(NSUI::NSMenu* m, const std::vector<Row>& rows) {
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->listView, nullptr);
  ASSERT_EQ(m->listView->getRowCount(), static_cast<int64_t>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    auto* item = dynamic_cast<NSUI::NSMenu::menuObject*>(m->listView->getRows().at(i));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->title, rows[i].title);
    EXPECT_EQ(item->icon, rows[i].icon);
    EXPECT_EQ(item->text, rows[i].value);
    EXPECT_EQ(item->notifyId, rows[i].id);
    EXPECT_EQ(item->target, rows[i].target);
  }
}

TEST_F(ViewerTools, MenusHoldTheirItems) {
  showCells({{0, ctVolume(40)}});
  // The screen's series facts are set by hand; the protocol menu's contents follow from them.
  screen->seriesCount = 1;
  screen->imageCount = 40;
  screen->isVolume = true;
  screen->is4D = false;
  screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
  screen->refreshWindowPresets();
  screen->showWindowLevelMenu(true);
  screen->showClutMenu(true);
  screen->showOpacityMenu(true);
  screen->showDicomMenu(true);
  screen->showCaptureMenu(true);
  screen->showProtocolMenu(true);

  Ref* m = multi;
  // A preset row has no icon. Its value is the width and level as JSON with six decimals, and it
  // is sent to the multi-view.
  auto preset = [m](const char* name, const char* json) { return Row{name, "", json, NOTIFY_WINDOW_PRESET, m}; };
  // Three fixed rows come first, then the six CT presets: nine rows, the count the placement test
  // uses.
  expectRows(menu("windowLevelMenu"),
             {{"Enter width and level…", "", "", NOTIFY_WINDOW_INPUT, m},
              {"Adjust with the mouse", "", "", NOTIFY_TOOL_WINDOW_BY_TOUCH, m},
              {"Default window", "", "", NOTIFY_WINDOW_DEFAULT, m},
              preset("Abdomen", R"({"ww":"400.000000","wl":"60.000000"})"),
              preset("Angio", R"({"ww":"600.000000","wl":"300.000000"})"),
              preset("Bone", R"({"ww":"1500.000000","wl":"300.000000"})"),
              preset("Brain", R"({"ww":"80.000000","wl":"40.000000"})"),
              preset("Chest", R"({"ww":"400.000000","wl":"40.000000"})"),
              preset("Lung", R"({"ww":"1500.000000","wl":"-400.000000"})")});
  expectRows(menu("clutMenu"), {{"", "imgs/bwInverse.png", "bwInverse.plist", NOTIFY_CLUT_SELECT, m},
                                {"", "imgs/hotMetal.png", "HotMetal.plist", NOTIFY_CLUT_SELECT, m},
                                {"", "imgs/spectrum.png", "Spectrum.plist", NOTIFY_CLUT_SELECT, m},
                                {"", "imgs/perfusion.png", "Perfusion.plist", NOTIFY_CLUT_SELECT, m},
                                {"", "imgs/noClut.png", "noClut.plist", NOTIFY_CLUT_SELECT, m}});
  expectRows(menu("opacityMenu"), {{"", "imgs/Linear.png", "", NOTIFY_OPACITY_LINEAR, m},
                                   {"", "imgs/Log10.png", "", NOTIFY_OPACITY_LOG, m},
                                   {"", "imgs/Log10Inv.png", "", NOTIFY_OPACITY_LOG_INVERSE, m}});
  // The first two DICOM rows have no target. Only the meta-info row is sent to the screen, which
  // opens the tag viewer from it.
  expectRows(menu("dcmMenu"), {{"Hide Private Info", "", "", NOTIFY_DICOM_INFO_HIDE, nullptr},
                               {"Show Full Info", "", "", NOTIFY_DICOM_INFO_SHOW, nullptr},
                               {"Dicom Meta Info", "", "", NOTIFY_DICOM_META_INFO, screen}});
  expectRows(menu("captureMenu"), {{"Whole Screen", "", "", NOTIFY_CAPTURE_WHOLE_SCREEN, screen},
                                   {"All Image", "", "", NOTIFY_CAPTURE_ALL_IMAGES, screen},
                                   {"Current View", "", "", NOTIFY_CAPTURE_CURRENT_VIEW, screen}});
  // A volume without phases: every layout but the acquired-slice and the
  // two compare layouts, in the file's order.
  Ref* lm = screen->layoutManager;
  // Five protocols at 90 each make the 450-high list that the placement test measures.
  expectRows(menu("protocalMenu"),
             {{"Single view", "protocal/2dview.png", "2dview", NOTIFY_PROTOCOL_SELECT, lm},
              {"MPR", "protocal/mpr.png", "mpr", NOTIFY_PROTOCOL_SELECT, lm},
              {"MPR and 3D", "protocal/mpr3d.png", "mpr3d", NOTIFY_PROTOCOL_SELECT, lm},
              {"MPR in three columns", "protocal/mpr2.png", "mpr2", NOTIFY_PROTOCOL_SELECT, lm},
              {"Slices 2x2", "protocal/browser2d.png", "browser2d", NOTIFY_PROTOCOL_SELECT, lm}});

  // Parents, z-orders, row heights and icon columns.
  struct Shape {
    const char* name;
    bool onScreen;
    int z;
    float rowHeight;
    int iconWidth;
  };
  // The protocol icons are as wide as the picture but no wider than 60.
  const int protocolPicture =
      static_cast<int>(Director::getInstance()->getTextureCache()->addImage("protocal/mpr.png")->getPixelsWide());
  // Only the DICOM and protocol menus hang on the screen. The others hang in the tool panel's
  // inner container and scroll with the page. The protocol menu sits at z-order 100200, above the
  // other menus' 200.
  for (const Shape& s : {Shape{"windowLevelMenu", false, 200, 40, 0}, Shape{"clutMenu", false, 200, 60, 180},
                         Shape{"opacityMenu", false, 200, 60, 180}, Shape{"dcmMenu", true, 200, 40, 0},
                         Shape{"captureMenu", false, 200, 40, 0},
                         Shape{"protocalMenu", true, 100200, 90, std::min(60, protocolPicture)}}) {
    SCOPED_TRACE(s.name);
    NSUI::NSMenu* m = menu(s.name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getParent(), s.onScreen ? static_cast<Node*>(screen) : screen->toolPanel->getInnerContainer());
    EXPECT_EQ(m->getLocalZOrder(), s.z);
    EXPECT_EQ(m->rowHeight, s.rowHeight);
    EXPECT_EQ(m->iconWidth, s.iconWidth);
  }
}

TEST_F(ViewerTools, WindowPresetsFollowTheFocusedModality) {
  showCells({{0, ctVolume(10)}, {0, mrImages(3)}});
  struct Case {
    size_t focus;
    const char* first;
    size_t count;
  };
  // A CT cell gets its six named presets, starting with Abdomen. An MR cell gets the eight generic
  // ranges, starting with "20/40".
  for (const Case c : {Case{0, "Abdomen", 6}, Case{1, "20/40", 8}}) {
    SCOPED_TRACE(c.first);
    focusCell(c.focus);
    screen->refreshWindowPresets();
    ASSERT_EQ(screen->windowPresets.size(), c.count);
    EXPECT_EQ(screen->windowPresets[0].name, c.first);
  }
  // Nothing focused: the generic ranges.
  multi->removeAllViews();
  // With every view removed, no cell has the focus and the generic list is used.
  screen->refreshWindowPresets();
  ASSERT_EQ(screen->windowPresets.size(), 8u);
  EXPECT_EQ(screen->windowPresets[0].name, "20/40");
}

TEST_F(ViewerTools, MenusStayTheSameNodeAndOnlyTheWindowMenuIsRebuiltAfterAFocusChange) {
  showCells({{0, ctVolume(10)}, {0, mrImages(3)}});
  screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
  screen->refreshWindowPresets();
  screen->showWindowLevelMenu(true);
  screen->showClutMenu(true);
  NSUI::NSMenu* window = menu("windowLevelMenu");
  NSUI::NSMenu* clut = menu("clutMenu");
  ASSERT_NE(window, nullptr);
  ASSERT_NE(clut, nullptr);
  // Held, so that a new menu cannot take the address of a freed one.
  window->retain();
  clut->retain();
  screen->showClutMenu(false);
  EXPECT_FALSE(clut->isVisible());
  screen->showClutMenu(true);
  EXPECT_EQ(menu("clutMenu"), clut);
  EXPECT_TRUE(clut->isVisible());
  screen->showWindowLevelMenu(false);
  screen->showWindowLevelMenu(true);
  EXPECT_EQ(menu("windowLevelMenu"), window);

  // A focus change followed by a refresh removes the window menu, because its preset rows depend
  // on the modality. The colour-table menu stays the same node.
  focusCell(1);
  screen->refreshWindowPresets();
  EXPECT_EQ(menu("windowLevelMenu"), nullptr);
  screen->showWindowLevelMenu(true);
  NSUI::NSMenu* rebuilt = menu("windowLevelMenu");
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, window);
  // Index 3 is the first preset row after the three fixed rows, now the MR list's "20/40".
  auto* fourth = dynamic_cast<NSUI::NSMenu::menuObject*>(rebuilt->listView->getRows().at(3));
  EXPECT_EQ(fourth->title, "20/40");
  EXPECT_EQ(menu("clutMenu"), clut);
  window->release();
  clut->release();
}

// Menu placement in the tool panel's inner container.
TEST_F(ViewerTools, ToolMenusArePlacedByTheButtonAndTheScrollOffset) {
  showCells({{0, ctVolume(10)}});
  struct Case {
    int page;
    const char* button;
    Vec2 at;        // the button's position on its page
    float offset;   // the inner container's y (top of the page visible: panel height − page height)
    const char* menu;
    Vec2 expected;
  };
  // Panel 300 x 740. Pages 998 (2-D), 872 (3-D), 828 (VR) high: the lowest
  // offsets -258, -132, -88. Lists: window menu 9 rows of 40 (360), colour
  // tables 5 of 60 (300), opacity 3 of 60 (180), capture 3 of 40 (120);
  // the picture menus 190 wide, the capture menu 150. A list that would
  // leave the column's visible part (0 to 740 above the window's foot) moves
  // the least that brings it in.
  const std::vector<Case> cases = {
      {0, "btnCmdWL", {42, 526}, -258, "windowLevelMenu", {20, 426}},
      {0, "btnCmdWL", {42, 526}, -100, "windowLevelMenu", {20, 268}},  // lowered by d + y = 158
      {0, "btnCmdWL", {42, 526}, 0, "windowLevelMenu", {20, 168}},     // by d = 258
      {1, "btnCmdWL", {42, 356}, -132, "windowLevelMenu", {20, 376}},  // 3-D page: above the button
      {1, "btnCmdWL", {42, 356}, 0, "windowLevelMenu", {20, 244}},
      {0, "btnCmdClut", {60, 526}, -58, "clutMenu", {60, 346}},
      // By d = 258 (the list is 300) to 662, whose top would pass the
      // column's 740: moved down to end there.
      {0, "btnCmdClut", {60, 900}, 0, "clutMenu", {60, 440}},
      // The picture menus are 190 wide: kept inside the 300-wide column.
      {0, "btnCmdClut", {114, 526}, -258, "clutMenu", {110, 546}},
      {2, "btnCmdWLOpaticy", {186, 168}, 0, "opacityMenu", {110, 100}},  // d = 88
      {2, "btnCmdWLOpaticy", {90, 168}, -88, "opacityMenu", {90, 188}},
      // At 242 the list would start 16 below the window (242 − 258): moved
      // up to start at its foot.
      {0, "btnCmdCapture", {42, 222}, -258, "captureMenu", {0, 258}},
      {0, "btnCmdCapture", {250, 222}, -258, "captureMenu", {150, 258}},
      {0, "btnCmdCapture", {250, 300}, -258, "captureMenu", {150, 320}},  // fits: as placed
      {0, "btnCmdCapture", {250, 222}, 0, "captureMenu", {150, 122}},  // by the list's 120 (< d)
  };
  // Every case starts from hidden menus and a fresh preset list, so the window menu always has its
  // nine rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " on page " + std::to_string(c.page) + " at offset " +
                 std::to_string(c.offset));
    hideMenus();
    screen->refreshWindowPresets();
    screen->showToolPage(c.page);
    auto* b = dynamic_cast<ui::Button*>(screen->toolPanel->getInnerContainer()->getChildByNameDeep(c.button));
    ASSERT_NE(b, nullptr);
    // The button is moved and the container scrolled before the click. The assert that follows
    // confirms the offset was taken as given, so the expected positions rest on exactly that
    // offset.
    b->setPosition(c.at);
    screen->toolPanel->setContentOffset(Vec2(0, c.offset));
    ASSERT_EQ(screen->toolPanel->getInnerContainer()->getPositionY(), c.offset);
    screen->onButtonClicked(b);
    NSUI::NSMenu* m = menu(c.menu);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(m->getPosition(), c.expected);
  }
}

// A window taller than the page: the page is stretched, its content stays
// at the top, and the menu goes by where the button is in the container.
TEST_F(ViewerTools, ToolMenuOnAStretchedPageGoesByTheButtonsPlaceInTheContainer) {
  screen->setContentSize(Size(1920, 1080));
  screen->getChildByName("root")->setContentSize(Size(1920, 1080));
  screen->showToolPage(imageViewerPC::TOOL_PAGE_2D);
  Node* page = screen->toolPanel->getInnerContainer()->getChildByName("2DTool_page");
  ASSERT_NE(page, nullptr);
  // 1080 less the 60 of the top bar gives 1020, which is 22 more than the 998 the 2-D page needs,
  // so the page is stretched.
  EXPECT_EQ(page->getContentSize().height, 1020);
  screen->refreshWindowPresets();
  // The menu's x is 300 − 190 = 110, the picture menu's width set against the column's right edge.
  click("btnCmdClut");
  // Content aligned at the top of the 1020-high page: 22 higher.
  EXPECT_EQ(menu("clutMenu")->getPosition(), Vec2(300 - 190, 526 + 22 + 20));
}

TEST_F(ViewerTools, ProtocolAndDicomMenusArePlacedOnTheScreen) {
  showCells({{0, ctVolume(40)}});
  screen->seriesCount = 1;
  screen->imageCount = 40;
  screen->isVolume = true;
  // Gives the protocol button its picture before the click; the menu's rows come from the series
  // facts set just above.
  screen->updateProtocolButton(4);
  click("btnCmdProtocal");
  NSUI::NSMenu* protocols = menu("protocalMenu");
  ASSERT_NE(protocols, nullptr);
  const Size list = protocols->listView->getContentSize();
  // The top-right corner sits at the button's anchor (1160, 770), so the menu's y is 770 − 450 =
  // 320 and its x is 1160 less the list's width.
  EXPECT_EQ(list.height, 5 * 90);
  // The list's top-right corner at the button's anchor (middle right).
  EXPECT_EQ(protocols->getPosition(), Vec2(kWidth - 120 - list.width, kHeight - 30 - 450));

  // The DICOM menu over the quick tool bar.
  auto* data = new NSUI::NSNotificationData();
  // The bar is made from empty data. The test then sizes and moves it itself, so the DICOM menu's
  // place follows from these numbers.
  screen->onQuickToolShow(data);
  data->release();
  ASSERT_NE(screen->quickTool, nullptr);
  screen->quickTool->setContentSize(Size(860, 700));
  screen->quickTool->setPosition(Vec2(400, 5));
  screen->onShowDicomMenu();
  NSUI::NSMenu* dicom = menu("dcmMenu");
  ASSERT_NE(dicom, nullptr);
  EXPECT_TRUE(dicom->isVisible());
  // The menu is 200 in from the bar's right end and 30 above its foot: (400 + 860 − 200, 5 + 30) =
  // (1060, 35).
  EXPECT_EQ(dicom->getPosition(), Vec2(400 + 860 - 200, 5 + 30));
  // A bar whose corner is near the window's top right: the menu would pass
  // both edges and moves in just as far.
  screen->quickTool->setPosition(Vec2(500, 700));
  // The same placement would run past the right and the top edges, so the menu is pushed back
  // until it ends at the window's corner.
  screen->onShowDicomMenu();
  const Size dicomList = dicom->listView->getContentSize();
  ASSERT_GT(500 + 860 - 200 + dicomList.width, kWidth);
  EXPECT_EQ(dicom->getPosition(), Vec2(kWidth - dicomList.width, kHeight - dicomList.height));
}

TEST_F(ViewerTools, DicomMenuNeedsTheQuickToolBar) {
  // Without a quick tool bar there is nothing to place the menu by, and no menu is made.
  screen->onShowDicomMenu();
  EXPECT_EQ(menu("dcmMenu"), nullptr);
}

// ------------------------------------------------------------------ protocol button

TEST_F(ViewerTools, ProtocolButtonShowsThePictureOfTheLastProtocolOfItsType) {
  // The shared protocol list is replaced for this test. "2dslice" appears twice, and the button
  // must show the later picture of the two.
  std::vector<isImageSDK::ProtocolInfo>& list = isImageSDK::protocolList();
  list = {{"protocal/2dview.png", "a", "2dview"},     {"protocal/mpr.png", "b", "mpr"},
          {"protocal/compare4d.png", "c", "2dslice"}, {"protocal/mpr3d.png", "d", "mpr3d"},
          {"protocal/mpr2.png", "e", "mpr2"},         {"protocal/2dslice.png", "f", "2dslice"},
          {"protocal/browser2d.png", "g", "browser2d"}};
  auto* cache = Director::getInstance()->getTextureCache();
  auto shown = [this] {
    auto* b = dynamic_cast<ui::Button*>(screen->getChildByName("btnCmdProtocal"));
    return b ? static_cast<ui::Scale9Sprite*>(b->getVirtualRenderer())->getTexture() : nullptr;
  };
  struct Case {
    int id;
    const char* picture;  // null: the one before stays
  };
  // Id 7 leaves the previous picture in place. The repeated 4 shows that a later id can bring back
  // an earlier picture.
  for (const Case c : {Case{1, "protocal/2dview.png"}, Case{2, "protocal/browser2d.png"}, Case{3, "protocal/mpr3d.png"},
                       Case{4, "protocal/mpr.png"}, Case{5, "protocal/mpr2.png"}, Case{6, "protocal/2dslice.png"},
                       Case{7, nullptr}, Case{8, "protocal/2dslice.png"}, Case{4, "protocal/mpr.png"},
                       Case{0, "protocal/2dslice.png"}}) {
    SCOPED_TRACE(c.id);
    Texture2D* before = shown();
    screen->updateProtocolButton(c.id);
    EXPECT_EQ(shown(), c.picture ? cache->addImage(c.picture) : before);
  }
  // The shared list is released here so no later test sees this one.
  isImageSDK::releaseProtocolList();

  // Two buttons, made once, at the bar's right.
  int made = 0;
  // Ten updates and still exactly two buttons: each update changes the existing button rather than
  // adding a new one.
  for (Node* child : screen->getChildren())
    if (child->getName() == "btnCmdProtocal" || child->getName() == "btnCmdProtocalArrow") ++made;
  EXPECT_EQ(made, 2);
  Node* button = screen->getChildByName("btnCmdProtocal");
  Node* arrow = screen->getChildByName("btnCmdProtocalArrow");
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(button->getPosition(), Vec2(kWidth - 120, kHeight - 30));
  EXPECT_EQ(arrow->getPosition(), Vec2(kWidth - 80, kHeight - 30));
  EXPECT_EQ(button->getAnchorPoint(), Vec2(1, 0.5f));
  EXPECT_EQ(arrow->getAnchorPoint(), Vec2(1, 0.5f));
  EXPECT_FLOAT_EQ(button->getScale(), 0.11f);
  EXPECT_FLOAT_EQ(arrow->getScale(), 0.6f);
  EXPECT_EQ(button->getLocalZOrder(), 10000);
}

// ------------------------------------------------------------------ hosted tools

isImageSDK::isRenderWindow* windowOfCell(isImageSDK::isViewerMulti* multi, size_t i) {
  size_t n = 0;
  for (auto& entry : multi->cells)
    for (isImageSDK::KeyViewProperty* c : entry.second)
      if (n++ == i)
        if (auto* browser = dynamic_cast<isImageSDK::isViewerBrowser*>(c->getViewer()))
          return browser->getImageViewers().empty() ? nullptr : browser->getImageViewers().at(0);
  return nullptr;
}

TEST_F(ViewerTools, QuickToolBarIsMadeOnceAndHiddenOnlyForItsOwnViewer) {
  showCells({{0, ctVolume(10)}, {0, ctVolume(10)}});
  isImageSDK::isRenderWindow* a = windowOfCell(multi, 0);
  isImageSDK::isRenderWindow* b = windowOfCell(multi, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Builds notification data carrying the window as its object and the task value. The caller
  // releases it after handing it over.
  auto post = [](Ref* window, int task) {
    auto* data = new NSUI::NSNotificationData();
    data->setObject(window);
    data->taskValue = task;
    return data;
  };
  NSUI::NSNotificationData* show = post(a, 0);
  screen->onQuickToolShow(show);
  show->release();
  ::quickTool* bar = screen->quickTool;
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->getParent(), screen);
  EXPECT_EQ(bar->windowId, a->getRefID());
  EXPECT_TRUE(bar->isVisible());
  // The bar may move within the area right of the 300-wide tool panel and below the top bar: x
  // 300, y 0, width 980, height 740.
  EXPECT_EQ(bar->maxRect.x, 300);
  EXPECT_EQ(bar->maxRect.y, 0);
  EXPECT_EQ(bar->maxRect.w, kWidth - 300);
  EXPECT_EQ(bar->maxRect.h, kHeight - 60);  // below the top bar

  struct Case {
    const char* what;
    int task;
    bool visible;
  };
  // A cleanup notice carries a viewer id in its task value. Only the id of the viewer the bar is
  // bound to hides the bar.
  for (const Case c : {Case{"another viewer", static_cast<int>(b->getRefID()), true},
                       Case{"its own viewer", static_cast<int>(a->getRefID()), false}}) {
    SCOPED_TRACE(c.what);
    NSUI::NSNotificationData* cleanup = post(nullptr, c.task);
    screen->onViewerCleanup(cleanup);
    cleanup->release();
    EXPECT_EQ(bar->isVisible(), c.visible);
  }

  // The next focus rebinds the same bar.
  show = post(b, 0);
  // Showing the bar for the other viewer reuses the same node and binds it to b's id. The count
  // afterwards confirms the screen still holds exactly one bar.
  screen->onQuickToolShow(show);
  show->release();
  EXPECT_EQ(screen->quickTool, bar);
  EXPECT_EQ(bar->windowId, b->getRefID());
  EXPECT_TRUE(bar->isVisible());
  int bars = 0;
  for (Node* child : screen->getChildren()) bars += dynamic_cast<::quickTool*>(child) ? 1 : 0;
  EXPECT_EQ(bars, 1);
}

TEST_F(ViewerTools, ASecondWindowInputLeavesOneEditorShowingTheFocusedWindow) {
  showCells({{0, ctVolume(10)}});
  // Called twice to show that the second call replaces the first editor rather than stacking a
  // second one on the screen.
  screen->onWindowInput();
  screen->onWindowInput();
  int editors = 0;
  for (Node* child : screen->getChildren()) editors += child->getName() == "editWW" ? 1 : 0;
  EXPECT_EQ(editors, 1);
  auto* editor = dynamic_cast<editWW*>(screen->getChildByNameDeep("editWW_view"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(screen->openedEditor.node, editor);
  ASSERT_NE(editor->field("editWW"), nullptr);
  // The editor's fields start from the focused cell's window, 400 wide at level 40 as the phantom
  // was made.
  EXPECT_EQ(editor->field("editWW")->getString(), "400");
  EXPECT_EQ(editor->field("editWL")->getString(), "40");
}

TEST_F(ViewerTools, OnlyTheEditorOfThisScreenAppliesAWindow) {
  showCells({{0, ctVolume(10)}});
  screen->onWindowInput();
  Node* own = screen->openedEditor.node;
  ASSERT_NE(own, nullptr);
  // An editor of another screen: a pop-up over the favourites, say.
  NSUI::NSResponseWindow* elsewhere = editWW::createWindow();
  base->addChild(elsewhere);
  Node* foreign = elsewhere->getChildByNameDeep("editWW_view");
  ASSERT_NE(foreign, nullptr);

  struct Case {
    const char* what;
    Ref* sender;
    const char* json;
    float width, level;  // the focused window afterwards
  };
  // Applies from another screen's editor or with no sender leave the window at 400 / 40. The
  // screen's own editor sets 1000 / 200, and JSON without a level gives a level of 0.
  for (const Case& c : {Case{"another screen's editor", foreign, R"({"ww":"10.000000","wl":"5.000000"})", 400, 40},
                        Case{"no sender", nullptr, R"({"ww":"10.000000","wl":"5.000000"})", 400, 40},
                        Case{"this screen's editor", own, R"({"ww":"1000.000000","wl":"200.000000"})", 1000, 200},
                        Case{"a missing level", own, R"({"ww":"300.000000"})", 300, 0}}) {
    SCOPED_TRACE(c.what);
    auto* data = new NSUI::NSNotificationData();
    data->text = c.json;
    screen->onWindowApply(c.sender, data);
    data->release();
    float width = -1, level = -1;
    ASSERT_TRUE(multi->getFocusedWindowLevel(width, level));
    EXPECT_FLOAT_EQ(width, c.width);
    EXPECT_FLOAT_EQ(level, c.level);
  }
}

TEST_F(ViewerTools, TagViewerOpensForTheFocusedFile) {
  // No multi-view, or an image made in memory (no file): nothing opens.
  screen->onDicomMetaInfo();
  // Neither without a multi-view nor with an in-memory image does a viewer open, since neither
  // gives a file path.
  EXPECT_EQ(screen->getChildByNameDeep("dcmInfo"), nullptr);
  showCells({{0, ctVolume(10)}});
  screen->onDicomMetaInfo();
  EXPECT_EQ(screen->getChildByNameDeep("dcmInfo"), nullptr);

  // A series read from its files.
  const std::string folder = dir + "/w/ct/";
  dcmfixtures::CtPhantom ct;
  ct.width = ct.height = 32;
  ct.slices = 4;
  ASSERT_EQ(dcmfixtures::writeCtPhantom(folder, ct).files.size(), 4u);
  // The series is written as real files and scanned into a cache. The reader then loads from that
  // cache, so the cell knows a file path for each image.
  isImageSDK::isDcmScan scan;
  ASSERT_TRUE(scan.createCache(folder));
  // The test holds the one reference create() returns.
  isImageSDK::isBinReader* reader = isImageSDK::isBinReader::create();
  ASSERT_TRUE(reader->setFileName(folder, isImageSDK::isDcmScan::getCacheFileName(folder)));
  isImageSDK::isImageData* read = reader->getOutputImage();
  // Starts the load. What follows waits up to 20 s of wall time, stepping frames so that the
  // engine side of the load can finish.
  read->update();
  // The loading thread's pace is the machine's: wait by the clock, not by
  // a count of (instant) headless frames.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !reader->isLoadComplete() && std::chrono::steady_clock::now() < end;) {
    step(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(reader->isLoadComplete());
  read->updateInformation();
  multi->removeAllViews();
  showCells({{0, read}});
  const std::string path = multi->getFocusedFilePath();
  // More than two characters, since the tag viewer reads nothing for a path of two characters (see
  // the tag viewer tests).
  ASSERT_GT(path.size(), 2u);

  screen->onDicomMetaInfo();
  auto* list = dynamic_cast<dcmInfoList*>(screen->getChildByNameDeep("dcmInfo"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->getFilePath(), path);
  // The pop-up lies over everything the screen holds.
  Node* window = list->getParent();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->getParent(), screen);
  for (Node* child : screen->getChildren()) {
    if (child != window) {
      // Every other child of the screen, menus and bars included, has a lower z-order than the
      // window, so the window lies over all of them.
      EXPECT_LT(child->getLocalZOrder(), window->getLocalZOrder()) << child->getName();
    }
  }
  // The window is taken off and two frames are stepped before the views and the reader are let go,
  // so the tag viewer is not left reading a file the test is about to release.
  window->removeFromParent();
  step(2);
  multi->removeAllViews();
  reader->release();
}

}  // namespace
