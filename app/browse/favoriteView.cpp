#include "app/browse/favoriteView.h"

favoriteView* favoriteView::create() {
  auto* view = new favoriteView;
  if (!view->init()) {
    delete view;
    return nullptr;
  }
  view->autorelease();
  return view;
}

bool favoriteView::init() { return NSUI::NSLayout::init(); }

void favoriteView::initTools() {}

void favoriteView::openFile(const std::string&) {}
