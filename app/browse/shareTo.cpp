#include "app/browse/shareTo.h"

shareTo* shareTo::create() {
  auto* node = new shareTo;
  if (!node->init()) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

bool shareTo::init() { return Node::init(); }

void shareTo::shareFolder(std::string, std::string) {}
