#include "app/browse/favoriteView.h"

#include <algorithm>
#include <cmath>

#include "app/data/dcmSend.h"
#include "app/viewer/editWW.h"
#include "app/viewer/viewerMenus.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "imaging/core/SliceRecord.h"
#include "imaging/core/isDcmReader.h"
#include "imaging/core/isImageData.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "toolkit/foundation/NSCapture.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/widgets/NSMenu.h"

USING_NS_CC;

namespace {

constexpr int kToolButtonZ = 100;
constexpr int kMenuZ = 200;
constexpr int kMessageZ = 1000;
// Pop-ups lie over everything the viewer holds.
constexpr int kPopupZ = 200000;
// The message panel sits this much above the middle of the lower part.
constexpr float kMessageLift = 100.0f;
// What the send window names a favourite file.
constexpr const char* kSendName = "favoriteDicom";

constexpr const char* kWindowMenu = "windowLevelMenu";
constexpr const char* kClutMenu = "clutMenu";
constexpr const char* kOpacityMenu = "opacityMenu";
// Searched in this order when a click may only close an open menu.
constexpr const char* kMenuNames[] = {kWindowMenu, kClutMenu, kOpacityMenu};

// Each menu opens beside its button: the button's position plus this.
const Vec2 kWindowMenuOffset(-100.0f, -250.0f);
const Vec2 kClutMenuOffset(-100.0f, -120.0f);
const Vec2 kOpacityMenuOffset(-100.0f, 20.0f);

enum class Act { Command, Post, WindowMenu, ClutMenu, OpacityMenu, Send, Capture };

struct ToolRow {
  const char* name;
  Act act;
  int id;
};

// The tool panel's buttons in wiring order and what a click does.
constexpr ToolRow kToolTable[] = {
    {"btnCmdSelection", Act::Command, NOTIFY_TOOL_SELECT},
    {"btnCmdMove", Act::Command, NOTIFY_TOOL_MOVE},
    {"btnCmdZoom", Act::Command, NOTIFY_TOOL_ZOOM},
    {"btnCmdSend", Act::Send, 0},
    {"btnCmdWL", Act::WindowMenu, 0},
    {"btnCmdClut", Act::ClutMenu, 0},
    {"btnCmdWLOpaticy", Act::OpacityMenu, 0},
    {"btnCmdPoint", Act::Post, NOTIFY_ROI_POINT},
    {"btnCmdLine", Act::Post, NOTIFY_ROI_LINE},
    {"btnCmdAngle", Act::Post, NOTIFY_ROI_ANGLE},
    {"btnCmdPolygon", Act::Post, NOTIFY_ROI_POLYGON},
    {"btnCmdCircle", Act::Post, NOTIFY_ROI_CIRCLE},
    {"btnCmdRemoveROI", Act::Command, NOTIFY_ROI_REMOVE},
    {"btnCmdCapture", Act::Capture, 0},
};

NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

// The size of a menu's list (zero without one).
Size listSize(Node* menu) {
  auto* m = dynamic_cast<NSUI::NSMenu*>(menu);
  return m && m->listView ? m->listView->getContentSize() : Size::ZERO;
}

// A rectangle of `from`'s space in window coordinates.
Rect toWindow(Node* from, const Rect& rect) {
  const Vec2 a = from->convertToWorldSpace(rect.origin);
  const Vec2 b = from->convertToWorldSpace(rect.origin + Vec2(rect.size.width, rect.size.height));
  return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

}  // namespace

// ------------------------------------------------------------------ life cycle

favoriteView* favoriteView::create() {
  auto* view = new (std::nothrow) favoriteView;
  if (!view) return nullptr;
  if (!view->init()) {
    delete view;
    return nullptr;
  }
  view->autorelease();
  return view;
}

favoriteView::~favoriteView() { favoriteView::cleanup(); }

bool favoriteView::init() {
  if (!NSUI::NSLayout::init()) return false;
  layoutManager = isImageSDK::appManager::create();
  if (layoutManager) layoutManager->retain();
  toolPanel = nullptr;
  toolWidth = 80;
  setTouchEnabled(true);
  if (Director* director = Director::getInstanceIfExists()) director->setClearColor(Color4F(0, 0, 0, 1));
  return true;
}

void favoriteView::cleanup() {
  NSUI::NSLayout::cleanup();
  if (layoutManager) {
    layoutManager->clear();
    layoutManager->release();
    layoutManager = nullptr;
  }
  viewer = nullptr;
  filePath.clear();
  if (NSUI::NSNotificationCenter* nc = centre()) nc->removeAllObservers(this);
  if (openedEditor) {
    openedEditor->release();
    openedEditor = nullptr;
  }
}

void favoriteView::initTools() {
  if (NSUI::NSNotificationCenter* nc = centre())
    nc->addObserver(
        this, nullptr,
        [this](Ref* sender, unsigned int id, NSUI::NSNotificationData* data) { onNotification(sender, id, data); },
        NOTIFY_WINDOW_APPLY);

  Node* panel = CSLoader::createNode(kToolFile);
  if (!panel) return;
  const Size size = getContentSize();
  panel->setAnchorPoint(Vec2::ZERO);
  panel->setPosition(Vec2(size.width - static_cast<float>(toolWidth), 0.0f));
  panel->setContentSize(Size(static_cast<float>(toolWidth), size.height));
  addChild(panel);
  ui::Helper::doLayout(panel);
  toolPanel = panel;

  for (const ToolRow& row : kToolTable) {
    auto* button = dynamic_cast<ui::Button*>(panel->getChildByNameDeep(row.name));
    if (!button) continue;
    button->setPressedActionEnabled(true);
    button->addClickEventListener([this](Ref* sender) { onToolButton(sender); });
    button->setLocalZOrder(kToolButtonZ);
  }
}

// ------------------------------------------------------------------ files

void favoriteView::openFile(const std::string& path) {
  filePath.clear();
  if (path.empty()) {
    showMessage(kSelectFile);
    return;
  }

  isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();
  if (!reader) {
    showMessage(kNotValid);
    return;
  }
  reader->setFileName(path);
  isImageSDK::isImageData* image = reader->getOutputImage();
  if (image) image->update();
  isImageSDK::SliceRecord* first =
      image && image->hasData && image->getSliceCount() > 0 ? image->getSlice(0) : nullptr;
  if (!first) {
    showMessage(kNotValid);
    reader->release();
    return;
  }

  filePath = path;
  const int maxTexture = Configuration::getInstance()->getMaxTextureSize();
  if (first->width >= maxTexture || first->height >= maxTexture) {
    showMessage(kTooLarge);
    reader->release();
    return;
  }
  const int modality = first->modality;

  showMessage("");
  if (!viewer) {
    const Size size = getContentSize();
    if (layoutManager)
      layoutManager->setImageData(
          image, Rect(0.0f, 0.0f, size.width - static_cast<float>(toolWidth), size.height), kLayoutSlice);
    viewer = layoutManager ? layoutManager->getViewerMulti() : nullptr;
    if (viewer) {
      if (viewer->getParent() != this) {
        viewer->removeFromParent();
        addChild(viewer);
        // A render window maps itself onto the program window from where it
        // stands when it is made, and the cell was made before the
        // multi-view stood on this viewer (which lies right of the
        // favourites table): made again here, it draws in its own place.
        layoutManager->setLayout(kLayoutSlice);
      }
      if (NSUI::NSNotificationCenter* nc = centre())
        nc->addObserver(
            this, viewer,
            [this](Ref* sender, unsigned int id, NSUI::NSNotificationData* data) {
              onNotification(sender, id, data);
            },
            NOTIFY_WINDOW_INPUT);
    }
  } else {
    viewer->setVisible(true);
    layoutManager->replaceImageData(image);
  }
  resetWindowPresets(modality);
  // The image stays with the layout manager.
  reader->release();
}

void favoriteView::showMessage(const std::string& text) {
  Node* panel = getChildByName(kMessagePanel);
  if (!panel) {
    if (text.empty()) return;
    panel = CSLoader::createNode("noSupport.csb");
    if (!panel) return;
    const Size size = getContentSize();
    const Size p = panel->getContentSize();
    panel->setPosition((size.width - p.width) * 0.5f, (size.height - kMessageLift - p.height) * 0.5f + kMessageLift);
    panel->setName(kMessagePanel);
    addChild(panel, kMessageZ);
  }
  if (auto* intro = dynamic_cast<ui::Text*>(panel->getChildByNameDeep("intro"))) intro->setString(text);
  panel->setVisible(!text.empty());
  if (viewer) viewer->setVisible(false);
}

void favoriteView::resetWindowPresets(int modality) {
  if (Node* menu = getChildByNameDeep(kWindowMenu)) menu->removeFromParent();
  isImageSDK::getWindowPresets(modality, windowPresets);
}

// ------------------------------------------------------------------ tool buttons

void favoriteView::onToolButton(Ref* sender) {
  auto* button = dynamic_cast<ui::Button*>(sender);
  if (!button) return;

  // A click while a menu is open only closes it.
  for (const char* name : kMenuNames) {
    Node* menu = getChildByNameDeep(name);
    if (menu && menu->isVisible()) {
      menu->setVisible(false);
      return;
    }
  }

  const std::string& name = button->getName();
  const ToolRow* row = nullptr;
  for (const ToolRow& r : kToolTable)
    if (name == r.name) {
      row = &r;
      break;
    }
  if (!row) return;
  // Only sending works while no image is shown (before the first file, or
  // after a refused one, which hides the multi-view).
  if ((!viewer || !viewer->isVisible()) && row->act != Act::Send) return;

  switch (row->act) {
    case Act::Command:
      viewer->handleCommand(row->id, nullptr);
      return;
    case Act::Post:
      if (NSUI::NSNotificationCenter* nc = centre()) nc->postNotification(this, row->id, nullptr, viewer, true);
      return;
    case Act::WindowMenu:
      showWindowLevelMenu(true);
      placeMenu(kWindowMenu, button, kWindowMenuOffset);
      return;
    case Act::ClutMenu:
      showClutMenu(true);
      placeMenu(kClutMenu, button, kClutMenuOffset);
      return;
    case Act::OpacityMenu:
      showOpacityMenu(true);
      placeMenu(kOpacityMenu, button, kOpacityMenuOffset);
      return;
    case Act::Send:
      openSendWindow();
      return;
    case Act::Capture:
      captureCell();
      return;
  }
}

bool favoriteView::onTouchBegan(Touch* touch, Event* event) {
  if (NSUI::NSLayout::onTouchBegan(touch, event))
    for (const char* name : kMenuNames)
      if (Node* menu = getChildByNameDeep(name)) menu->setVisible(false);
  // Never claimed: the touch goes on to the cell below.
  return false;
}

void favoriteView::addPopup(Node* window) {
  addChild(window, kPopupZ);
  // The pop-up covers the program window, not only the viewer, which lies
  // to the right of the favourites table: its panel is then centred in the
  // window and the table behind it takes no touches.
  window->setPosition(convertToNodeSpace(Vec2::ZERO));
}

void favoriteView::openSendWindow() {
  NSUI::NSResponseWindow* window = dcmSend::createWindow();
  if (!window) return;
  addPopup(window);
  if (auto* screen = dynamic_cast<dcmSend*>(window->getChildByNameDeep("dcmSend")))
    screen->setSendData(filePath, kSendName);
}

Rect favoriteView::captureRect() {
  Rect cell;
  if (viewer && viewer->getFocusedCell() && viewer->getFocusedViewRect(cell)) {
    // The cell's rectangle is in the multi-view's parent's space; the
    // capture counts in the window's.
    Node* parent = viewer->getParent();
    return parent ? toWindow(parent, cell) : cell;
  }
  const Size window = Director::getInstance()->getWinSize();
  return Rect(0.0f, 0.0f, window.width, window.height);
}

void favoriteView::captureCell() {
  const Rect r = captureRect();
  NSUI::captureScreen(static_cast<int>(r.origin.x), static_cast<int>(r.origin.y), static_cast<int>(r.size.width),
                      static_cast<int>(r.size.height));
}

// ------------------------------------------------------------------ menus

Node* favoriteView::menuParent() { return toolPanel ? toolPanel : this; }

void favoriteView::showWindowLevelMenu(bool show) {
  Node* menu = getChildByNameDeep(kWindowMenu);
  if (!menu) {
    if (!show) return;
    menu = viewerMenus::build(kWindowMenu, viewerMenus::windowLevelRows(windowPresets, viewer), 0,
                              viewerMenus::kIconWidth);
    if (!menu) return;
    menuParent()->addChild(menu, kMenuZ);
  }
  menu->setVisible(show);
}

void favoriteView::showClutMenu(bool show) {
  Node* menu = getChildByNameDeep(kClutMenu);
  if (!menu) {
    if (!show) return;
    menu = viewerMenus::build(kClutMenu, viewerMenus::clutRows(viewer), viewerMenus::kPictureRowHeight,
                              viewerMenus::kIconWidth);
    if (!menu) return;
    menuParent()->addChild(menu, kMenuZ);
  }
  menu->setVisible(show);
}

void favoriteView::showOpacityMenu(bool show) {
  Node* menu = getChildByNameDeep(kOpacityMenu);
  if (!menu) {
    if (!show) return;
    menu = viewerMenus::build(kOpacityMenu, viewerMenus::opacityRows(viewer), viewerMenus::kPictureRowHeight,
                              viewerMenus::kIconWidth);
    if (!menu) return;
    menuParent()->addChild(menu, kMenuZ);
  }
  menu->setVisible(show);
}

void favoriteView::placeMenu(const char* name, Node* button, const Vec2& offset) {
  Node* menu = getChildByNameDeep(name);
  if (!menu || !button || !button->getParent() || !menu->getParent()) return;
  Node* parent = menu->getParent();
  // The button's position in the menu's parent (buttons may sit in a group
  // of the panel).
  const Vec2 p = parent->convertToNodeSpace(button->getParent()->convertToWorldSpace(button->getPosition()));
  Vec2 at = p + offset;

  // The list stays within the viewer, left of the tool panel, so that
  // neither the window's edge nor the panel hides part of it.
  const Size list = listSize(menu);
  const Vec2 viewerOrigin = parent->convertToNodeSpace(convertToWorldSpace(Vec2::ZERO));
  const Vec2 panelOrigin = toolPanel ? parent->convertToNodeSpace(toolPanel->convertToWorldSpace(Vec2::ZERO))
                                     : viewerOrigin + Vec2(getContentSize().width, 0.0f);
  const float height = getContentSize().height;
  at.x = std::max(viewerOrigin.x, std::min(at.x, panelOrigin.x - list.width));
  at.y = std::max(viewerOrigin.y, std::min(at.y, viewerOrigin.y + height - list.height));
  menu->setPosition(at);
}

// ------------------------------------------------------------------ notifications

void favoriteView::onNotification(Ref* sender, unsigned int id, NSUI::NSNotificationData* data) {
  switch (id) {
    case NOTIFY_WINDOW_INPUT: onWindowInput(); break;
    case NOTIFY_WINDOW_APPLY: onWindowApply(sender, data); break;
    default: break;
  }
}

void favoriteView::onWindowInput() {
  if (getChildByName(editWW::kWindowName)) return;
  NSUI::NSResponseWindow* window = editWW::createWindow();
  if (!window) return;
  addPopup(window);
  auto* editor = dynamic_cast<editWW*>(window->getChildByNameDeep(editWW::kViewName));
  if (editor) editor->retain();
  if (openedEditor) openedEditor->release();
  openedEditor = editor;
  // Without a focused cell to read the fields stay empty.
  float width = 0.0f, level = 0.0f;
  if (editor && viewer && viewer->getFocusedCell() && viewer->getFocusedWindowLevel(width, level))
    editor->setWindowLevel(width, level);
}

void favoriteView::onWindowApply(Ref* sender, NSUI::NSNotificationData* data) {
  // Only the editor this viewer opened: the viewer screen beneath the
  // favourites has editors of its own, which post on the same channel. The
  // sender is compared, never used: its window is gone by now.
  if (!viewer || !data || !sender || sender != openedEditor) return;
  const float width = NSUI::UIJson::getJsonFloat(data->text, "ww", 0.0f);
  const float level = NSUI::UIJson::getJsonFloat(data->text, "wl", 0.0f);
  viewer->setWindowLevel(width, level);
}
