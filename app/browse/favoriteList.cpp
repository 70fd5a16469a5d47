/*
 * Builds the favourites screen from its layout file and wires it together. The table fills the
 * left column, listWidth wide and kBarHeight short of the window's height; the DICOM viewer and
 * the picture view share the space to its right. The table's open callback reaches openFavorite,
 * which shows one right-hand view and hides the other. The top bar's buttons and the check-all box
 * are routed by name to the table. Usage events are recorded when the screen is built and as it
 * leaves.
 */
#include "app/browse/favoriteList.h"

#include "app/browse/captureList.h"
#include "app/browse/favoriteView.h"
#include "app/online/statApplication.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSNotificationCenter.h"

USING_NS_CC;

namespace {

constexpr int kEventScreenBuilt = 13;
constexpr int kEventScreenLeft = 14;

void addStat(int event) {
  if (statApplication* stat = statApplication::getInstanceIfExists()) stat->addStat(static_cast<unsigned int>(event), "");
}

}  // namespace

Scene* favoriteList::createScene() {
  Scene* scene = Scene::create();
  // Even when the screen cannot be made, the scene is returned, empty.
  if (!scene) return nullptr;
  scene->enableAndroidReturnKey();
  if (favoriteList* screen = favoriteList::create()) scene->addChild(screen);
  return scene;
}

favoriteList* favoriteList::create() {
  auto* screen = new favoriteList;
  if (!screen->init()) {
    delete screen;
    return nullptr;
  }
  screen->autorelease();
  return screen;
}

favoriteList::~favoriteList() {
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
  addStat(kEventScreenLeft);
}

bool favoriteList::init() {
  if (!NSUI::NSLayout::init()) return false;
  setName("favoriteList");
  addStat(kEventScreenBuilt);
  const Size win = Director::getInstance()->getWinSize();
  setContentSize(win);

  auto* root = dynamic_cast<ui::Widget*>(CSLoader::createNode(kUiFile));
  // A missing layout file leaves the screen empty but does not fail init.
  if (!root) return true;
  root->setContentSize(win);
  if (AppConfig* config = AppConfig::getInstance()) config->translateNode(root, "");
  ui::Helper::doLayout(root);
  addChild(root);

  const float width = static_cast<float>(listWidth);
  table = captureList::create();
  if (table) {
    table->setPosition(Vec2::ZERO);
    // The table is sized before loadFavorites, which reads this size for every cell's width.
    table->setContentSize(Size(width, win.height - kBarHeight));
    table->loadFavorites();
    table->openCallback = [this](const std::string& path, int32_t type) { openFavorite(path, type); };
    root->addChild(table);
  }

  for (const char* name : {"btnShare", "btnRemove", "goBack"}) {
    auto* button = dynamic_cast<ui::Button*>(root->getChildByNameDeep(name));
    // Buttons absent from the layout are skipped.
    if (!button) continue;
    button->setPressedActionEnabled(true);
    button->addClickEventListener([this](Ref* sender) { onButton(sender); });
  }
  if (auto* all = dynamic_cast<ui::CheckBox*>(root->getChildByNameDeep("chkAll"))) {
    all->addEventListener([this](Ref* sender, ui::CheckBox::EventType event) { onCheckAll(sender, event); });
    all->setSelected(false);
  }

  // The viewer is sized before initTools, which places the tool panel at its right edge from that
  // size.
  viewer = favoriteView::create();
  if (viewer) {
    viewer->setPosition(Vec2(width, 0));
    viewer->setContentSize(Size(win.width - width, win.height));
    root->addChild(viewer);
    viewer->initTools();
  }

  pictureView = NSUI::NSSpriteView::create();
  if (pictureView) {
    pictureView->setContentSize(Size(win.width - width, win.height));
    pictureView->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
    pictureView->setPosition(Vec2(width, 0));
    // Hidden until a capture is opened: the picture view takes every press
    // inside it, and the viewer's tools beneath must stay usable.
    pictureView->setVisible(false);
    root->addChild(pictureView);
  }
  return true;
}

void favoriteList::onExit() {
  NSUI::NSLayout::onExit();
  addStat(kEventScreenLeft);
}

void favoriteList::cleanup() {
  NSUI::NSLayout::cleanup();
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
  addStat(kEventScreenLeft);
}

void favoriteList::openFavorite(const std::string& path, int32_t type) {
  switch (type) {
    // Type 2 opens the file in the viewer and type 1 shows the picture; any other type leaves both
    // views as they are.
    case 2:
      if (pictureView) pictureView->setVisible(false);
      if (viewer) {
        viewer->setVisible(true);
        viewer->openFile(path);
      }
      break;
    case 1:
      if (pictureView) {
        pictureView->setVisible(true);
        pictureView->setImage(path);
      }
      if (viewer) viewer->setVisible(false);
      break;
    default:
      break;
  }
}

void favoriteList::onButton(Ref* sender) {
  auto* button = dynamic_cast<Node*>(sender);
  if (!button) return;
  const std::string& name = button->getName();
  if (name == "btnShare") {
    // The list of shared files that the table returns is not used here.
    if (table) table->shareChecked();
  } else if (name == "btnRemove") {
    if (table) table->removeChecked();
  } else if (name == "goBack") {
    Director::getInstance()->popScene(0);
  }
}

void favoriteList::onCheckAll(Ref* sender, ui::CheckBox::EventType) {
  auto* box = dynamic_cast<ui::CheckBox*>(sender);
  // Every row of the table takes the box's new state.
  if (box && table) table->setAllChecked(box->isSelected());
}
