#include "app/browse/studyList.h"

#include "engine/cocos2d.h"

USING_NS_CC;

studyList* studyList::create() {
  auto* list = new studyList;
  if (!list->init()) {
    delete list;
    return nullptr;
  }
  list->autorelease();
  return list;
}

Scene* studyList::createScene() {
  Scene* scene = Scene::create();
  if (!scene) return nullptr;
  if (studyList* list = studyList::create()) {
    list->setContentSize(Director::getInstance()->getWinSize());
    list->setupLayout(false);
    list->setTag(100);
    scene->addChild(list);
  }
  return scene;
}

bool studyList::init() { return Layer::init(); }

void studyList::setupLayout(bool) {}

void studyList::setPatient(const std::string&) {}
