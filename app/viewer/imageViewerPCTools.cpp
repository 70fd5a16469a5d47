/*
 * Wires up the viewer screen's controls and the changes they make. bindControls binds the top-bar
 * buttons and registers every observer in kObservers. showToolPage loads the 2-D, 3-D or VR tool
 * page into a scroll panel and binds its buttons and slice slider. Clicks go through
 * onButtonClicked, which first closes any open menu and otherwise runs the first kButtonTable row
 * whose name matches. Slider moves only record a pending slice index or rotation, and visit
 * applies them once per engine frame. Menus are built on their first show, then placed and shifted
 * back into view by keepMenuInView.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/browse/favoriteList.h"
#include "app/viewer/dcmInfoList.h"
#include "app/viewer/editWW.h"
#include "app/viewer/imageViewerPC.h"
#include "app/viewer/quickTool.h"
#include "app/viewer/viewerMenus.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Slider.h"
#include "imaging/core/SliceRecord.h"
#include "imaging/core/isImageData.h"
#include "imaging/core/isImageTypes.h"
#include "imaging/view/isRenderWindow.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewer.h"
#include "imaging/viewers/isViewerMulti.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/widgets/NSMenu.h"
#include "toolkit/widgets/UIScrollViewBase.h"

USING_NS_CC;

namespace {

// "btnCmdPlay" carries the play state in its tag.
constexpr int kTagPlaying = 2001;
// isPlaying compares the play button's tag with kTagPlaying, onPlayState sets one of these two
// tags, and each new tool page starts its play button at kTagStopped.
constexpr int kTagStopped = 2002;

constexpr int kTopButtonZ = 1000;
constexpr float kFavoriteScale = 0.7f;
constexpr int kPageWidgetZ = 100;
// The tool pages by kind (2-D, 3-D, VR).
constexpr const char* kToolPageFiles[] = {"2DTool.csb", "3DTool.csb", "3DVRTool.csb"};
constexpr float kSliderTouchScale = 2.0f;
// showToolPage takes this off the screen height to get the tool panel's height: a 1080-high screen
// gives a 1020-high panel.
constexpr float kTopBarHeight = 60.0f;

constexpr int kMenuZ = 200;
constexpr int kTopBarMenuZ = 100200;
constexpr int kMenuIconWidth = viewerMenus::kIconWidth;
constexpr int kTopBarMenuIconWidth = 60;
constexpr float kPictureRowHeight = viewerMenus::kPictureRowHeight;
constexpr float kProtocolRowHeight = 90.0f;

constexpr int kProtocolButtonZ = 10000;
constexpr float kProtocolButtonScale = 0.11f;
constexpr float kProtocolArrowScale = 0.6f;
constexpr const char* kProtocolArrowPicture = "res/arrowDown.png";

// Pop-up windows (window editor, tag viewer) lie over everything the screen
// holds, the protocol button and menu included.
constexpr int kPopupZ = 200000;

// A full sweep of the VR page's slider turns the volume three times around.
constexpr float kSweepAngle = 6.0f * 3.1415926f;
// Turns of this size or smaller are dropped, both when the slider queues them and when visit
// applies them.
constexpr float kMinRotation = 0.001f;

// Searched in this order when a click may only close an open menu.
constexpr const char* kMenuNames[] = {"windowLevelMenu", "clutMenu",    "opacityMenu", "dcmMenu",
                                      "captureMenu",     "protocalMenu", "phaseMenu"};

// The tool-page buttons the screen binds, in binding order.
constexpr const char* kPageButtons[] = {
    "btnTile1x1",     "btnTile1x2",   "btnTile2x1",   "btnTile2x2",    "btnViewAxial",    "btnViewSagittal",
    "btnViewCoronal", "btnViewVR",    "btnCmdSelection", "btnCmdMove", "btnCmdZoom",      "btnCmdRotate",
    "btnCmdPlay",     "btnCmdPrior",  "btnCmdNext",   "btnCmdOriS",    "btnCmdOriI",      "btnCmdOriA",
    "btnCmdOriP",     "btnCmdOriR",   "btnCmdOriL",   "btnCmdWL",      "btnCmdClut",      "btnCmdWLOpaticy",
    "btnCmdPoint",    "btnCmdLine",   "btnCmdAngle",  "btnCmdPolygon", "btnCmdCircle",    "btnCmdRemoveROI",
    "btnCmdCapture"};

// The button table: what a click on a name does, first match wins.
enum class Act {
  ProtocolMenu,  // show and place the protocol menu
  Favorites,     // push the favourites screen
  Back,          // pop the running scene
  CommandInt,    // handleCommandInt(id, value)
  Post,          // post id to the multi-view, serial
  PostNow,       // post id to the multi-view, immediate
  Command,       // handleCommand(id)
  CaptureMenu,
  WindowMenu,
  ClutMenu,
  OpacityMenu,
  Phase,  // the 4-D strip
};

struct ButtonRow {
  const char* name;
  bool notWhilePlaying;
  Act act;
  int id;
  int value;
};

// onButtonClicked searches this table from the top. A name with no row does nothing, so
// "btnCmdToolbox", which bindControls binds, only closes an open menu. Rows marked notWhilePlaying
// are ignored while the play button's tag says playing.
constexpr ButtonRow kButtonTable[] = {
    {"btnCmdProtocalArrow", false, Act::ProtocolMenu, 0, 0},
    {"btnCmdProtocal", false, Act::ProtocolMenu, 0, 0},
    {"btnCmdFavorite", false, Act::Favorites, 0, 0},
    {"goBack", false, Act::Back, 0, 0},
    {"btnCmdOriS", true, Act::CommandInt, NOTIFY_VR_ORIENTATION, 1},
    {"btnCmdOriI", true, Act::CommandInt, NOTIFY_VR_ORIENTATION, 2},
    {"btnCmdOriA", true, Act::CommandInt, NOTIFY_VR_ORIENTATION, 3},
    {"btnCmdOriP", true, Act::CommandInt, NOTIFY_VR_ORIENTATION, 4},
    {"btnCmdOriR", true, Act::CommandInt, NOTIFY_VR_ORIENTATION, 5},
    {"btnCmdOriL", true, Act::CommandInt, NOTIFY_VR_ORIENTATION, 6},
    {"btnTile1x1", true, Act::Post, NOTIFY_LAYOUT_1X1, 0},
    {"btnTile1x2", true, Act::Post, NOTIFY_LAYOUT_1X2, 0},
    {"btnTile2x1", true, Act::Post, NOTIFY_LAYOUT_2X1, 0},
    {"btnTile2x2", true, Act::Post, NOTIFY_LAYOUT_2X2, 0},
    {"btnViewAxial", true, Act::Post, NOTIFY_VIEW_TYPE_AXIAL, 0},
    {"btnViewSagittal", true, Act::Post, NOTIFY_VIEW_TYPE_SAGITTAL, 0},
    {"btnViewCoronal", true, Act::Post, NOTIFY_VIEW_TYPE_CORONAL, 0},
    {"btnViewVR", true, Act::Post, NOTIFY_VIEW_TYPE_VR, 0},
    {"btnCmdAngle", true, Act::PostNow, NOTIFY_ROI_ANGLE, 0},
    {"btnCmdPolygon", true, Act::PostNow, NOTIFY_ROI_POLYGON, 0},
    {"btnCmdPoint", true, Act::PostNow, NOTIFY_ROI_POINT, 0},
    {"btnCmdCircle", true, Act::PostNow, NOTIFY_ROI_CIRCLE, 0},
    {"btnCmdLine", true, Act::PostNow, NOTIFY_ROI_LINE, 0},
    {"btnCmdSelection", true, Act::Command, NOTIFY_TOOL_SELECT, 0},
    {"btnCmdMove", false, Act::Command, NOTIFY_TOOL_MOVE, 0},
    {"btnCmdZoom", false, Act::Command, NOTIFY_TOOL_ZOOM, 0},
    {"btnCmdCapture", true, Act::CaptureMenu, 0, 0},
    {"btnCmdRemoveROI", true, Act::Command, NOTIFY_ROI_REMOVE, 0},
    {"btnCmdRotate", false, Act::Command, NOTIFY_TOOL_ROTATE, 0},
    {"btnCmdPlay", false, Act::Command, NOTIFY_PLAY_TOGGLE, 0},
    {"btnCmdPrior", false, Act::Command, NOTIFY_PLAY_PRIOR, 0},
    {"btnCmdNext", false, Act::Command, NOTIFY_PLAY_NEXT, 0},
    {"btnCmdWL", false, Act::WindowMenu, 0, 0},
    {"btnCmdClut", false, Act::ClutMenu, 0, 0},
    {"btnCmdWLOpaticy", false, Act::OpacityMenu, 0, 0},
    {"btn4DPrior", false, Act::Phase, 0, 0},
    {"btn4DNext", false, Act::Phase, 0, 0},
    {"btn4DMenu", false, Act::Phase, 0, 0},
};

// The screen's observers, in registration order: id and whether the screen
// itself is the source (otherwise only posts without object arrive).
struct ObserverRow {
  int id;
  bool fromScreen;
};

// bindControls registers these ids in this order; fromScreen true passes the screen as the object
// filter to addObserver.
constexpr ObserverRow kObservers[] = {
    {NOTIFY_SERIES_LOADED, true},          {NOTIFY_WINDOW_APPLY, false},
    {NOTIFY_TOOLS_RELAYOUT, false},        {NOTIFY_DICOM_META_INFO, true},
    {NOTIFY_4D_LOADED, false},             {NOTIFY_CAPTURE_SAVED, false},
    {NOTIFY_QUICK_TOOL_SHOW, false},       {NOTIFY_VIEW_GEOMETRY, false},
    {NOTIFY_VIEWER_CLEANUP, false},        {NOTIFY_SHOW_DICOM_MENU, false},
    {NOTIFY_QUICK_FAVOURITE, false},       {NOTIFY_FAVOURITE_SAVE, false},
    {NOTIFY_FAVOURITE_SAVED, false},       {NOTIFY_CAPTURE_CURRENT_VIEW, true},
    {NOTIFY_CAPTURE_ALL_IMAGES, true},     {NOTIFY_CAPTURE_WHOLE_SCREEN, true},
    {NOTIFY_FOCUS_REQUEST, true},          {NOTIFY_PHASE_SELECT, true},
    {NOTIFY_PROTOCOL_SELECT, true},
};

// May return null, so every caller checks it before use.
NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

// The height of a menu's list (0 without one).
float listHeight(Node* menu) {
  // A node that is not an NSMenu, or a menu without a list view, gives 0.
  auto* m = dynamic_cast<NSUI::NSMenu*>(menu);
  return m && m->listView ? m->listView->getContentSize().height : 0.0f;
}
float listWidth(Node* menu) {
  auto* m = dynamic_cast<NSUI::NSMenu*>(menu);
  return m && m->listView ? m->listView->getContentSize().width : 0.0f;
}

// The protocol layout name the protocol button shows for a layout id.
const char* protocolTypeOf(int layoutId) {
  // Any other id, including 6, falls back to "2dslice".
  switch (layoutId) {
    case 1: return "2dview";
    case 2: return "browser2d";
    case 3: return "mpr3d";
    case 4: return "mpr";
    case 5: return "mpr2";
    case 7: return "compare2d";
    default: return "2dslice";
  }
}

}  // namespace

// Searches the screen's whole subtree by name and gives the first match, or null.
Node* imageViewerPC::findNode(const std::string& name) const { return getChildByNameDeep(name); }

// ------------------------------------------------------------------ top bar

void imageViewerPC::bindControls() {
  // A scale of 0 leaves the button's scale as it is. Each bound button gets the top z-order and
  // sends its clicks to onButtonClicked.
  auto bind = [this](const char* name, bool zoom, float scale) {
    auto* button = dynamic_cast<ui::Button*>(findNode(name));
    if (!button) return;
    button->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
    button->setLocalZOrder(kTopButtonZ);
    if (zoom) button->setPressedActionEnabled(true);
    if (scale > 0) button->setScale(scale);
  };
  bind("goBack", false, 0);
  bind("btnCmdToolbox", true, 0);
  bind("btnCmdFavorite", true, kFavoriteScale);

  auto* nc = centre();
  // Without a notification centre the buttons still work, but the screen observes nothing.
  if (!nc) return;
  for (const ObserverRow& row : kObservers)
    nc->addObserver(
        this, row.fromScreen ? this : nullptr,
        [this](Ref* sender, unsigned int id, NSUI::NSNotificationData* data) { onNotification(sender, id, data); },
        row.id);
}

void imageViewerPC::setTopButtonsVisible(bool visible) {
  // Each of these nodes is looked up on every call; a missing one is skipped.
  for (const char* name : {"Image_5", "btnCmdFavorite", "btnCmdToolbox", "selectLine"})
    if (Node* node = findNode(name)) node->setVisible(visible);
}


// ------------------------------------------------------------------ buttons

void imageViewerPC::onButtonClicked(Ref* sender) {
  auto* button = dynamic_cast<ui::Button*>(sender);
  if (!button) return;

  // A click while a menu is open only closes it.
  if (closeOpenMenu()) return;

  const bool playing = isPlaying();
  const std::string& name = button->getName();
  const ButtonRow* row = nullptr;
  for (const ButtonRow& r : kButtonTable)
    if (name == r.name) {
      row = &r;
      break;
    }
  // Unknown names, and rows barred while playing, end here without any effect.
  if (!row || (row->notWhilePlaying && playing)) return;

  switch (row->act) {
    case Act::ProtocolMenu: {
      showProtocolMenu(true);
      Node* menu = getChildByName("protocalMenu");
      if (!menu) return;
      // Its list's top-right corner at the button.
      const Vec2 p = button->getPosition();
      // The list's top-right corner is set at the button: a button at (1800, 1050) with a 300 ×
      // 270.5 list places the menu at (1500, 780), and keepMenuInView then shifts it inside the
      // window if needed.
      menu->setPosition(Vec2(p.x - listWidth(menu), p.y - std::trunc(listHeight(menu))));
      keepMenuInView(menu);
      return;
    }
    case Act::Favorites:
      if (Scene* scene = favoriteList::createScene()) Director::getInstance()->pushScene(scene);
      return;
    case Act::Back:
      Director::getInstance()->popScene();
      return;
    case Act::CommandInt:
      if (viewerMulti) viewerMulti->handleCommandInt(row->id, row->value);
      return;
    case Act::Post:
    case Act::PostNow:
      // Without a multi-view the post would go out on the broadcast channel.
      if (viewerMulti)
        if (auto* nc = centre()) nc->postNotification(this, row->id, nullptr, viewerMulti, row->act == Act::PostNow);
      // Post and PostNow differ only in the last argument, which is true for PostNow.
      return;
    case Act::Command:
      if (viewerMulti) viewerMulti->handleCommand(row->id, nullptr);
      return;
    case Act::CaptureMenu:
      // Each tool menu is made, or shown again, inside the tool panel and then placed next to the
      // button that opened it.
      showCaptureMenu(true);
      placeToolMenu("captureMenu", button);
      return;
    case Act::WindowMenu:
      showWindowLevelMenu(true);
      placeToolMenu("windowLevelMenu", button);
      return;
    case Act::ClutMenu:
      showClutMenu(true);
      placeToolMenu("clutMenu", button);
      return;
    case Act::OpacityMenu:
      showOpacityMenu(true);
      placeToolMenu("opacityMenu", button);
      return;
    case Act::Phase:
      on4DButton(name, button);
      return;
  }
}

// Menus are checked in kMenuNames order, and only the first visible one is hidden, so each call
// closes at most one menu.
bool imageViewerPC::closeOpenMenu() {
  for (const char* name : kMenuNames) {
    Node* menu = findNode(name);
    if (menu && menu->isVisible()) {
      menu->setVisible(false);
      return true;
    }
  }
  return false;
}

// Returns whether a menu was closed, using the same one-menu-per-call rule as a click.
bool imageViewerPC::onResponseReturn() { return closeOpenMenu(); }

bool imageViewerPC::isPlaying() const {
  Node* play = findNode("btnCmdPlay");
  return play && play->getTag() == kTagPlaying;
}

// ------------------------------------------------------------------ touch and frame hooks

bool imageViewerPC::onTouchBegan(Touch* touch, Event* event) {
  // When the base layout reports the touch, every named menu is hidden, not just the first open
  // one.
  if (NSUI::NSLayout::onTouchBegan(touch, event))
    for (const char* name : kMenuNames)
      if (Node* menu = findNode(name)) menu->setVisible(false);
  // Never claimed: the touch goes on to the widgets below.
  return false;
}

void imageViewerPC::visit(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  // Every camera visits the subtree: the render windows draw through
  // cameras of their own, which this node's camera mask does not name.
  NSUI::NSLayout::visit(renderer, transform, flags);
  // A hidden screen leaves its pending slice index and rotation queued.
  if (!isVisible()) return;

  // Once per engine frame, however many cameras draw the screen.
  const unsigned int frame = Director::getInstance()->getTotalFrames();
  // lastVisitFrame keeps the work below from running twice when several cameras visit in the same
  // frame.
  if (frame == lastVisitFrame) return;
  lastVisitFrame = frame;
  if (!viewerMulti) return;

  // With a VR or MIP cell in focus, only the pending rotation is applied; any pending slice index
  // waits for a frame in which another kind of cell has focus.
  if (viewerMulti->getFocusedCell()) {
    const int kind = viewerMulti->getFocusedViewKind();
    if (kind == isImageSDK::VIEW_KIND_VR || kind == isImageSDK::VIEW_KIND_MIP) {
      if (std::fabs(pendingRotation) > kMinRotation) {
        const float angle = pendingRotation;
        // Cleared before the command is sent, so turns queued while it runs start again from zero.
        pendingRotation = 0.0f;
        viewerMulti->handleCommandFloat(NOTIFY_ROTATE_3D, angle);
      }
      return;
    }
  }
  // -1 means no slice change is pending.
  if (pendingSliceIndex >= 0) {
    auto* data = new NSUI::NSNotificationData();
    data->intValue = pendingSliceIndex;
    pendingSliceIndex = -1;
    viewerMulti->handleCommand(NOTIFY_SET_SLICE_INDEX, data);
    // Releases the reference that new gave this function once the command has been handled.
    data->release();
  }
}

// ------------------------------------------------------------------ tool column

void imageViewerPC::showToolPage(int kind) {
  // Asking again for the page already shown reloads nothing, so its buttons and slider keep their
  // state.
  if (kind == toolPageKind) return;
  toolPageKind = kind;

  const float panelHeight = getContentSize().height - kTopBarHeight;
  // The panel and the Layout that holds it are built only once, at the screen's origin, with the
  // top bar's height taken off the screen height.
  if (!toolPanel) {
    Node* root = getChildByName("root");
    Node* tool = root ? root->getChildByNameDeep("tool") : nullptr;
    if (!tool) return;
    const Size size(tool->getContentSize().width, panelHeight);
    auto* holder = ui::Layout::create();
    toolPanel = NSUI::UIScrollViewBase::create();
    // If either one could not be made, the panel stays null so that the next call tries again.
    if (!holder || !toolPanel) {
      toolPanel = nullptr;
      return;
    }
    toolPanel->setContentSize(size);
    toolPanel->setAnchorPoint(Vec2::ZERO);
    holder->setAnchorPoint(Vec2::ZERO);
    holder->setPosition(Vec2::ZERO);
    holder->setContentSize(size);
    addChild(holder);
    holder->addChild(toolPanel);
    toolPanel->setDirection(1);
    toolPanel->setName("imageTool");
  }

  // Removes the previous page, along with any tool menus that were added to the panel, so those
  // menus are built again at their next show.
  toolPanel->removeAllChildren();
  // TOOL_PAGE_3D picks the second file, TOOL_PAGE_VR the third, and any other kind the first.
  const char* file = kToolPageFiles[kind == TOOL_PAGE_3D ? 1 : kind == TOOL_PAGE_VR ? 2 : 0];
  Node* page = CSLoader::createNode(file);
  if (!page) return;
  if (auto* config = AppConfig::getInstance()) config->translateNode(page, "");
  // A page shorter than the panel is stretched and laid out again. A taller page keeps its height
  // and scrolls, because the inner container takes the page's size.
  if (panelHeight > page->getContentSize().height) {
    page->setContentSize(Size(page->getContentSize().width, panelHeight));
    ui::Helper::doLayout(page);
  }
  toolPanel->addChild(page);
  toolPanel->setInnerContainerSize(page->getContentSize());

  // One list serves all three pages: a page that lacks a button simply skips it.
  for (const char* name : kPageButtons) {
    auto* button = dynamic_cast<ui::Button*>(page->getChildByNameDeep(name));
    if (!button) continue;
    button->setPressedActionEnabled(true);
    button->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
    button->setLocalZOrder(kPageWidgetZ);
  }
  if (Node* play = page->getChildByNameDeep("btnCmdPlay")) play->setTag(kTagStopped);
  if (auto* slider = dynamic_cast<ui::Slider*>(page->getChildByNameDeep("sliderSlice"))) {
    slider->setTouchScaled(kSliderTouchScale);
    slider->setLocalZOrder(kPageWidgetZ);
    slider->addEventListener(
        [this](Ref* sender, ui::Slider::EventType type) { onSliceSlider(sender, static_cast<int>(type)); });
  }
  // The ROI list starts hidden on every page.
  if (Node* roi = page->getChildByNameDeep("roiList")) roi->setVisible(false);
}

// Starts asynchronous loads, for all three tool pages, of the pictures the texture cache does not
// hold yet; a file whose pictures cannot be listed is skipped.
void imageViewerPC::preloadToolPictures() {
  TextureCache* cache = Director::getInstance()->getTextureCache();
  if (!cache) return;
  for (const char* file : kToolPageFiles) {
    std::vector<std::string> pictures;
    if (!CSLoader::collectPictures(file, &pictures, nullptr)) continue;
    for (const std::string& picture : pictures)
      if (!cache->getTextureForKey(picture)) cache->addImageAsync(picture, nullptr, this);
  }
}

// No multi-view, or a focused kind of 0, gives the 2-D page; VR and MIP give the VR page; every
// other kind gives the 3-D page.
int imageViewerPC::toolPageForFocus() const {
  const int kind = viewerMulti ? viewerMulti->getFocusedViewKind() : 0;
  if (kind == isImageSDK::VIEW_KIND_VR || kind == isImageSDK::VIEW_KIND_MIP) return TOOL_PAGE_VR;
  return kind != 0 ? TOOL_PAGE_3D : TOOL_PAGE_2D;
}

void imageViewerPC::onSliceSlider(Ref* sender, int eventType) {
  auto* slider = dynamic_cast<ui::Slider*>(sender);
  // Events are ignored unless the panel's current page has the slice slider; the 0–100 percent
  // becomes f from 0 to 1.
  if (!toolPanel || !slider || !toolPanel->getInnerContainer()->getChildByNameDeep("sliderSlice")) return;
  const float f = static_cast<float>(slider->getPercent()) / 100.0f;

  switch (static_cast<ui::Slider::EventType>(eventType)) {
    case ui::Slider::EventType::ON_SLIDEBALL_DOWN:
      // Records where a drag starts, so that VR turns are measured from this point.
      sliderLast = f;
      return;
    case ui::Slider::EventType::ON_SLIDEBALL_UP:
    case ui::Slider::EventType::ON_SLIDEBALL_CANCEL:
      // The VR page's slider turns the volume by its moves; it rests in
      // the middle.
      if (toolPageKind == TOOL_PAGE_VR) slider->setPercent(50);
      return;
    case ui::Slider::EventType::ON_PERCENTAGE_CHANGED:
      break;
  }

  // info[0] is the shown slice index and info[1] the slice count. With 120 slices, 50% gives 60;
  // 100% gives 120, which is clamped to 119.
  if (toolPageKind == TOOL_PAGE_2D || toolPageKind == TOOL_PAGE_3D) {
    int info[2] = {0, 0};
    if (!viewerMulti || !viewerMulti->getFocusedSliceInfo(info) || info[1] <= 0) return;
    const int i = std::clamp(static_cast<int>(f * static_cast<float>(info[1])), 0, info[1] - 1);
    // A move back onto the shown slice also drops a change this frame has
    // not applied yet, so the image ends where the slider is.
    pendingSliceIndex = i != info[0] ? i : -1;
  } else if (toolPageKind == TOOL_PAGE_VR) {
    // Moving from 50% to 53% gives 0.03 × 6π ≈ 0.565.
    const float r = (f - sliderLast) * kSweepAngle;
    if (std::fabs(r) > kMinRotation) {
      // Several moves within one frame add up: the frame applies them as
      // one turn.
      pendingRotation += r;
      // sliderLast moves forward only when a turn is queued, so small moves build up until
      // together they pass the threshold.
      sliderLast = f;
    }
  }
}

void imageViewerPC::syncSliceSlider() {
  // Does nothing on pages numbered TOOL_PAGE_VR or higher, or without a multi-view.
  if (!toolPanel || toolPageKind >= TOOL_PAGE_VR || !viewerMulti) return;
  auto* slider = dynamic_cast<ui::Slider*>(toolPanel->getInnerContainer()->getChildByNameDeep("sliderSlice"));
  int info[2] = {0, 0};
  if (!slider || !viewerMulti->getFocusedCell() || !viewerMulti->getFocusedSliceInfo(info)) return;
  // Maps index over count − 1 to a percent: slice 59 of 120 gives 59 / 119 × 100 ≈ 49.6, which
  // rounds to 50. A series of one slice gives 0.
  const double percent =
      info[1] >= 2 ? static_cast<double>(info[0]) / static_cast<double>(info[1] - 1) * 100.0 : 0.0;
  slider->setPercent(static_cast<int>(std::lround(percent)));
}

// ------------------------------------------------------------------ menus

namespace {

// Shows or hides a menu of the screen. `parent` null: a menu of the tool
// panel (nothing without one). `rows` is asked for only when the menu is
// made.
template <class Rows>
void showMenu(Node* screen, NSUI::UIScrollViewBase* panel, const char* name, bool onScreen, bool show, int zOrder,
              float rowHeight, int maxIconWidth, Rows rows) {
  // The search is deep, so it finds the menu whether it sits on the screen or inside the panel's
  // inner container.
  Node* menu = screen->getChildByNameDeep(name);
  if (!show) {
    if (menu) menu->setVisible(false);
    return;
  }
  if (!menu) {
    // A panel menu cannot be made before showToolPage has built the panel.
    if (!onScreen && !panel) return;
    // No wider than what shows it: the tool column clips what lies beyond
    // its width.
    const float room = onScreen ? screen->getContentSize().width : panel->getContentSize().width;
    // rows() runs only here, so a menu that already exists keeps the rows it was built with;
    // refreshWindowPresets removes the window menu so that new presets take effect.
    NSUI::NSMenu* made = viewerMenus::build(name, rows(), rowHeight, maxIconWidth, room);
    if (!made) return;
    if (onScreen)
      screen->addChild(made, zOrder);
    else
      panel->addChild(made, zOrder);
    menu = made;
  }
  menu->setVisible(true);
}

}  // namespace

void imageViewerPC::showWindowLevelMenu(bool show) {
  // The rows come from windowPresets as they are at the moment the menu is first built.
  showMenu(this, toolPanel, "windowLevelMenu", false, show, kMenuZ, 0, kMenuIconWidth,
           [this] { return viewerMenus::windowLevelRows(windowPresets, viewerMulti); });
}

void imageViewerPC::showClutMenu(bool show) {
  showMenu(this, toolPanel, "clutMenu", false, show, kMenuZ, kPictureRowHeight, kMenuIconWidth,
           [this] { return viewerMenus::clutRows(viewerMulti); });
}

void imageViewerPC::showOpacityMenu(bool show) {
  showMenu(this, toolPanel, "opacityMenu", false, show, kMenuZ, kPictureRowHeight, kMenuIconWidth,
           [this] { return viewerMenus::opacityRows(viewerMulti); });
}

void imageViewerPC::showDicomMenu(bool show) {
  // Placed on the screen, not in the panel, so it can open on any page; only the meta-info row
  // carries the screen, matching that id's screen-sourced observer in kObservers.
  showMenu(this, toolPanel, "dcmMenu", true, show, kMenuZ, 0, kMenuIconWidth, [this] {
    return std::vector<viewerMenus::Row>{
        {"Hide Private Info", "", "", NOTIFY_DICOM_INFO_HIDE, nullptr},
        {"Show Full Info", "", "", NOTIFY_DICOM_INFO_SHOW, nullptr},
        {"Dicom Meta Info", "", "", NOTIFY_DICOM_META_INFO, this},
    };
  });
}

void imageViewerPC::showCaptureMenu(bool show) {
  // Each row carries the screen, matching the screen-sourced capture observers in kObservers.
  showMenu(this, toolPanel, "captureMenu", false, show, kMenuZ, 0, kMenuIconWidth, [this] {
    return std::vector<viewerMenus::Row>{
        {"Whole Screen", "", "", NOTIFY_CAPTURE_WHOLE_SCREEN, this},
        {"All Image", "", "", NOTIFY_CAPTURE_ALL_IMAGES, this},
        {"Current View", "", "", NOTIFY_CAPTURE_CURRENT_VIEW, this},
    };
  });
}

void imageViewerPC::showProtocolMenu(bool show) {
  showMenu(this, toolPanel, "protocalMenu", true, show, kTopBarMenuZ, kProtocolRowHeight, kTopBarMenuIconWidth,
           [this] {
             // The protocols offered depend on the series, image, volume and 4-D values the screen
             // holds when the menu is first built.
             std::vector<isImageSDK::ProtocolInfo> fitting;
             isImageSDK::SeriesSummary summary;
             summary.seriesCount = seriesCount;
             summary.imageCount = imageCount;
             summary.isVolume = isVolume;
             summary.is4D = is4D;
             isImageSDK::appManager::getProtocolsFor(fitting, summary);
             std::vector<viewerMenus::Row> rows;
             for (const isImageSDK::ProtocolInfo& p : fitting)
               rows.push_back({p.title, p.file, p.type, NOTIFY_PROTOCOL_SELECT, layoutManager});
             return rows;
           });
}

void imageViewerPC::showPhaseMenu(bool show) {
  showMenu(this, toolPanel, "phaseMenu", true, show, kTopBarMenuZ, 0, kTopBarMenuIconWidth, [this] {
    // The phases are counted once, at the first show.
    int phases = 0;
    // Phases are offered only when exactly one image data is loaded and it is multi-frame: a
    // linked one offers its first frame's frameCount, any other offers 1, and in all other cases
    // the menu has no rows.
    if (layoutManager && layoutManager->getImageDataList().size() == 1) {
      isImageSDK::isImageData* image = layoutManager->getImageDataList()[0];
      if (image->isMultiFrame()) phases = image->frameLinked ? image->getFirstFrame()->frameCount : 1;
    }
    std::vector<viewerMenus::Row> rows;
    for (int i = 0; i < phases; ++i)
      rows.push_back({NSUI::formatString("Phase %i", i + 1), "", NSUI::formatString("%i", i), NOTIFY_PHASE_SELECT,
                      this});
    return rows;
  });
}

void imageViewerPC::placeToolMenu(const std::string& menuName, Node* button) {
  // The menu is looked up directly in the inner container, where showMenu put it.
  Node* menu = toolPanel ? toolPanel->getInnerContainer()->getChildByName(menuName) : nullptr;
  if (!menu || !button || !button->getParent()) return;
  ui::Layout* inner = toolPanel->getInnerContainer();
  // The button's position in the inner container (the page's content may
  // lie lower in it than the page's origin).
  const Vec2 p = inner->convertToNodeSpace(button->getParent()->convertToWorldSpace(button->getPosition()));

  Vec2 at;
  // The window-level menu goes at x 20, 20 above the button on the 3-D page and 100 below it
  // elsewhere; the capture menu sits up to 100 to the button's left; the others start at the
  // button.
  if (menuName == "windowLevelMenu")
    at = Vec2(20.0f, toolPageKind == TOOL_PAGE_3D ? p.y + 20.0f : p.y - 100.0f);
  else if (menuName == "captureMenu")
    at = Vec2(std::max(0.0f, p.x - 100.0f), p.y + 20.0f);
  else
    at = Vec2(p.x, p.y + 20.0f);
  // The panel clips what lies beyond its width: the list stays inside it.
  at.x = std::max(0.0f, std::min(at.x, toolPanel->getContentSize().width - listWidth(menu)));

  // d is how much taller the inner container is than the panel. With inner 1400 and panel 1020, d
  // is 380: at inner y −380 the menu is not lowered, and at inner y 0 it is lowered by its list
  // height, up to 380.
  const int d = static_cast<int>(inner->getContentSize().height - toolPanel->getContentSize().height);
  if (d > 0) {
    const int lower = std::min(static_cast<int>(listHeight(menu)), d + static_cast<int>(inner->getPositionY()));
    at.y -= static_cast<float>(lower);
  }
  menu->setPosition(at);
  keepMenuInView(menu);
}

void imageViewerPC::keepMenuInView(Node* menu) {
  auto* m = dynamic_cast<NSUI::NSMenu*>(menu);
  if (!m || !m->listView || !menu->getParent()) return;
  // The window, and for a menu in the tool column the column's visible
  // part, which clips everything beyond it.
  Rect bounds(convertToWorldSpace(Vec2::ZERO), getContentSize());
  // For a menu in the tool column, the bounds are narrowed to the part where the panel and the
  // screen overlap; an empty overlap gives zero size.
  if (toolPanel && menu->getParent() == toolPanel->getInnerContainer()) {
    const Vec2 a = toolPanel->convertToWorldSpace(Vec2::ZERO);
    const Vec2 b = toolPanel->convertToWorldSpace(Vec2(toolPanel->getContentSize()));
    const float left = std::max(bounds.getMinX(), a.x), right = std::min(bounds.getMaxX(), b.x);
    const float bottom = std::max(bounds.getMinY(), a.y), top = std::min(bounds.getMaxY(), b.y);
    bounds = Rect(left, bottom, std::max(0.0f, right - left), std::max(0.0f, top - bottom));
  }
  const Vec2 lo = m->listView->convertToWorldSpace(Vec2::ZERO);
  const Vec2 hi = m->listView->convertToWorldSpace(Vec2(m->listView->getContentSize()));
  // Moved by whole units, rounded inwards. A list taller or wider than the
  // bounds keeps its top-left part in.
  auto shift = [](float low, float high, float min, float max) {
    float d = 0.0f;
    if (low < min) d = std::ceil(min - low);
    if (high + d > max) d = std::floor(max - high);
    if (low + d < min && high - low > max - min) d = std::ceil(min - low);
    return d;
  };
  const float dx = shift(lo.x, hi.x, bounds.getMinX(), bounds.getMaxX());
  // The y values are negated so that the same rule keeps the top edge in when the list is taller
  // than the bounds.
  const float dy = -shift(-hi.y, -lo.y, -bounds.getMaxY(), -bounds.getMinY());
  if (dx == 0.0f && dy == 0.0f) return;
  Node* parent = menu->getParent();
  // The shift is applied in world space and then turned back into the parent's space, so the
  // parent's scale and offset carry through.
  const Vec2 world = parent->convertToWorldSpace(menu->getPosition()) + Vec2(dx, dy);
  menu->setPosition(parent->convertToNodeSpace(world));
}

void imageViewerPC::refreshWindowPresets() {
  // This starting value stays unless the focused cell's image has at least one slice.
  int modality = 7;
  if (viewerMulti)
    if (isImageSDK::KeyViewProperty* cell = viewerMulti->getFocusedCell())
      if (isImageSDK::isImageData* image = cell->imageData) {
        // Called before the slice count is read, so the count and the first slice's modality are
        // current.
        image->updateInformation();
        if (image->getSliceCount() >= 1)
          if (const isImageSDK::SliceRecord* first = image->getSlice(0)) modality = first->modality;
      }
  isImageSDK::getWindowPresets(modality, windowPresets);
  // Built again, with the new presets, at its next show.
  if (Node* menu = findNode("windowLevelMenu")) menu->removeFromParent();
}

void imageViewerPC::updateProtocolButton(int id) {
  if (!getChildByName("root")) return;
  const std::string type = protocolTypeOf(id);
  std::string picture;
  // The loop does not stop early, so the last protocol whose type matches supplies the picture.
  for (const isImageSDK::ProtocolInfo& p : isImageSDK::appManager::getProtocolList())
    if (p.type == type) picture = p.file;
  // Without a root node or a matching picture, the button is neither made nor changed.
  if (picture.empty()) return;

  auto* button = dynamic_cast<ui::Button*>(findNode("btnCmdProtocal"));
  // The protocol button and its arrow are made once; both are named in kButtonTable, so each opens
  // the protocol menu. Later calls only change the textures.
  if (!button) {
    const Size size = getContentSize();
    button = ui::Button::create(picture, picture, picture);
    auto* arrow = ui::Button::create(kProtocolArrowPicture, kProtocolArrowPicture, kProtocolArrowPicture);
    if (!button || !arrow) return;
    button->setName("btnCmdProtocal");
    button->setAnchorPoint(Vec2(1.0f, 0.5f));
    // Right-anchored 120 and 80 in from the right edge, 30 below the top, which is the middle of
    // the 60-high top bar.
    button->setPosition(Vec2(size.width - 120.0f, size.height - 30.0f));
    button->setScale(kProtocolButtonScale);
    button->setPressedActionEnabled(true);
    button->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
    addChild(button, kProtocolButtonZ);
    arrow->setName("btnCmdProtocalArrow");
    arrow->setAnchorPoint(Vec2(1.0f, 0.5f));
    arrow->setPosition(Vec2(size.width - 80.0f, size.height - 30.0f));
    arrow->setScale(kProtocolArrowScale);
    arrow->setPressedActionEnabled(true);
    arrow->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
    addChild(arrow, kProtocolButtonZ);
  }
  button->loadTextures(picture, picture, picture);
}

// ------------------------------------------------------------------ notifications

void imageViewerPC::onWindowInput() {
  // Only one editor is open at a time: if its window already exists, nothing happens.
  if (getChildByName(editWW::kWindowName)) return;
  NSUI::NSResponseWindow* window = editWW::createWindow();
  if (!window) return;
  addChild(window, kPopupZ);
  auto* editor = dynamic_cast<editWW*>(window->getChildByNameDeep(editWW::kViewName));
  // onWindowApply accepts applies only from this editor.
  openedEditor.reset(editor);
  float width = 0.0f, level = 0.0f;
  // The editor starts with the focused cell's window values when these can be read.
  if (editor && viewerMulti && viewerMulti->getFocusedCell() && viewerMulti->getFocusedWindowLevel(width, level))
    editor->setWindowLevel(width, level);
}

void imageViewerPC::onWindowApply(Ref* sender, NSUI::NSNotificationData* data) {
  // Only the editor this screen opened: another screen's editor (a pop-up
  // over a screen above this one) posts on the same channel. The sender is
  // compared, never used: its window is gone by now.
  if (!viewerMulti || !data || !sender || sender != openedEditor.node) return;
  // A key that is missing from the JSON gives 0.
  const float width = NSUI::UIJson::getJsonFloat(data->text, "ww", 0.0f);
  const float level = NSUI::UIJson::getJsonFloat(data->text, "wl", 0.0f);
  viewerMulti->setWindowLevel(width, level);
}

void imageViewerPC::onPlayState(NSUI::NSNotificationData* data) {
  auto* play = dynamic_cast<ui::Button*>(findNode("btnCmdPlay"));
  if (!play) return;
  // Missing data counts as stopped; the tag set here is what isPlaying and the notWhilePlaying
  // rows check.
  const bool playing = data && data->intValue > 0;
  const char* picture = playing ? "imgs/pause.png" : "imgs/play.png";
  play->loadTextures(picture, picture, picture);
  play->setTag(playing ? kTagPlaying : kTagStopped);
}

void imageViewerPC::onDicomMetaInfo() {
  const std::string path = viewerMulti ? viewerMulti->getFocusedFilePath() : std::string();
  // Paths of two characters or fewer open no window.
  if (path.size() <= 2) return;
  NSUI::NSResponseWindow* window = dcmInfoList::createWindow();
  if (!window) return;
  if (auto* list = dynamic_cast<dcmInfoList*>(window->getChildByNameDeep("dcmInfo"))) list->setFilePath(path);
  addChild(window, kPopupZ);
}

void imageViewerPC::onQuickToolShow(NSUI::NSNotificationData* data) {
  // The quick tool is made once and keeps the maxRect it got when it was made.
  if (!quickTool) {
    quickTool = ::quickTool::create();
    if (!quickTool) return;
    // A maximised window fills the image area: below the top bar, whose
    // buttons would otherwise cover its top texts and letter.
    const Rect area = viewerArea();
    quickTool->maxRect = {area.origin.x, area.origin.y, area.size.width, area.size.height};
    // After the multi-view: drawn over it and hit first.
    addChild(quickTool);
  }
  auto* window = data ? dynamic_cast<isImageSDK::isRenderWindow*>(data->object) : nullptr;
  // Only a payload whose object is a render window attaches the tool.
  if (window) quickTool->attachToWindow(window, ::quickTool::linkedStateOf(window));
}

void imageViewerPC::onViewGeometry(NSUI::NSNotificationData* data) {
  auto* window = data ? dynamic_cast<isImageSDK::isRenderWindow*>(data->object) : nullptr;
  if (quickTool && window) quickTool->followWindow(window, ::quickTool::linkedStateOf(window));
}

void imageViewerPC::onViewerCleanup(NSUI::NSNotificationData* data) {
  // Hidden only when the id of the cleaned-up window matches the window the tool holds.
  if (quickTool && data && static_cast<unsigned int>(data->taskValue) == quickTool->windowId)
    quickTool->setVisible(false);
}

void imageViewerPC::onShowDicomMenu() {
  // The DICOM menu opens only next to an existing quick tool.
  if (!quickTool) return;
  showDicomMenu(true);
  if (Node* menu = getChildByName("dcmMenu")) {
    // Placed 200 in from the quick tool's right edge and 30 above its position, then kept in view.
    menu->setPosition(quickTool->getPosition() + Vec2(quickTool->getContentSize().width - 200.0f, 30.0f));
    keepMenuInView(menu);
  }
}

void imageViewerPC::onToolsRelayout(NSUI::NSNotificationData* data) {
  // A positive intValue always picks the VR page; otherwise a focused cell of nonzero kind gives
  // the 3-D page, and any other case gives the 2-D page.
  int page = TOOL_PAGE_2D;
  if (data && data->intValue > 0)
    page = TOOL_PAGE_VR;
  else if (viewerMulti && viewerMulti->getFocusedViewKind() != 0)
    page = TOOL_PAGE_3D;
  showToolPage(page);
  // Moves the new page's slider to the focused slice; on the VR page it does nothing.
  syncSliceSlider();
}
