#include "app/browse/patientList.h"

#include <cstdlib>
#include <string>

#include "engine/cocos2d.h"
#include "toolkit/foundation/NSLanguage.h"

USING_NS_CC;

Scene* patientList::createScene() {
  Scene* scene = Scene::create();
  if (!scene) return nullptr;
  if (patientList* screen = patientList::create()) scene->addChild(screen);
  return scene;
}

patientList* patientList::create() {
  auto* screen = new patientList;
  if (!screen->init()) {
    delete screen;
    return nullptr;
  }
  screen->autorelease();
  return screen;
}

bool patientList::init() {
  if (!Layer::init()) return false;
  const Size size = Director::getInstance()->getWinSize();
  setContentSize(size);
  auto* background = LayerColor::create(Color4B(38, 44, 52, 255), size.width, size.height);
  addChild(background);
  auto* title = Label::createWithSystemFont(NSUI::getLocalizedString("appName"), "", 48);
  title->setName("appName");
  title->setTextColor(Color4B(235, 240, 245, 255));
  title->setAnchorPoint(Vec2(0.5f, 0.5f));
  title->setPosition(Vec2(size.width / 2, size.height / 2));
  addChild(title);
  return true;
}

void patientList::setFavoriteBadge(Node* layer, int count) {
  Node* button = layer ? layer->getChildByNameDeep("btnFavorite") : nullptr;
  if (!button || !button->getParent()) return;
  int value = count;
  if (value < 0) {
    const std::string& kept = button->getUserString();
    value = (kept.empty() ? 0 : std::atoi(kept.c_str())) + 1;
  }
  button->setUserString(std::to_string(value));

  auto* label = dynamic_cast<Label*>(layer->getChildByNameDeep("favoriteNodes"));
  Node* background = layer->getChildByNameDeep("favoriteNodesBK");
  if (!label) {
    Node* parent = button->getParent();
    const Vec2 at = button->getPosition() + Vec2(-10.0f, 15.0f);
    if (Sprite* sprite = Sprite::create("imgs/newFiles.png")) {
      sprite->setAnchorPoint(Vec2(0.5f, 0.5f));
      sprite->setPosition(at);
      sprite->setScale(2.0f);
      sprite->setName("favoriteNodesBK");
      parent->addChild(sprite, button->getLocalZOrder() + 1);
      background = sprite;
    }
    label = Label::createWithSystemFont("", "", 15);
    label->setTextColor(Color4B::WHITE);
    label->setAnchorPoint(Vec2(0.5f, 0.5f));
    label->setPosition(at);
    label->setName("favoriteNodes");
    parent->addChild(label, button->getLocalZOrder() + 2);
  }
  const bool shown = value >= 1;
  label->setVisible(shown);
  if (background) background->setVisible(shown);
  if (shown) label->setString(std::to_string(value));
}
