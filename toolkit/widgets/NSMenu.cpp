/*
 * Builds a pop-up command list from a chain of items. setMenuItems walks the chain to size the
 * list and to choose between centred titles and titles beside an icon column, then creates an
 * NSListView child with this menu as its delegate and appends one row per item. The list calls
 * back tableCellSizeForIndex and tableCellAtIndex to build rows; cells are reused and refilled
 * from the row's item through placeTitle. tableCellTouched hides the menu and posts the picked
 * item's notification. The layout flags and iconWidth set in setMenuItems are read by every later
 * cell build, so they are settled before any row is inserted.
 */
#include "toolkit/widgets/NSMenu.h"

#include <algorithm>

#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/widgets/NSSpriteView.h"

USING_NS_CC;

namespace NSUI {

NSMenu::menuObject* NSMenu::menuObject::create() {
  auto* item = new (std::nothrow) menuObject();
  if (item) item->autorelease();
  return item;
}

NSMenu* NSMenu::create() {
  auto* menu = new (std::nothrow) NSMenu();
  if (menu && menu->init()) {
    menu->autorelease();
    return menu;
  }
  delete menu;
  return nullptr;
}

bool NSMenu::init() {
  if (!Layer::init()) return false;
  _widget = this;
  highlightColor = Color4B(255, 255, 0, 55);
  highlightEnabled = false;
  listView = nullptr;
  iconWidth = 0;
  rowHeight = 40;
  // With the default row height of 40 this gives a font size of 20.
  fontSize = rowHeight * 0.5f;
  titlesCentered = true;
  iconsCentered = true;
  return true;
}

void NSMenu::setMenuItems(menuObject* first, int maxIconWidth) {
  // Resetting here lets the first loadable icon of this chain decide the column; an empty chain
  // leaves the width 0 and builds no list.
  iconWidth = 0;
  if (!first) return;
  size_t longest = 0;
  int count = 0;
  for (menuObject* item = first; item; item = item->next) {
    // Icons are probed only until one yields a width of at least 1. For example, if the first icon
    // fails to load and the second is 64 pixels wide with maxIconWidth 48, iconWidth becomes 48
    // and later icons are not loaded.
    if (iconWidth < 1 && !item->icon.empty()) {
      if (Sprite* probe = Sprite::create(item->icon)) {
        if (Texture2D* texture = probe->getTexture()) {
          iconWidth = std::min(texture->getPixelsWide(), maxIconWidth);
        }
      }
    }
    longest = std::max(longest, item->title.size());
    ++count;
  }
  // Icons are centred only when every title is empty, and titles are centred only when no icon
  // gave a width.
  iconsCentered = longest == 0;
  titlesCentered = iconWidth <= 0;

  // Worked example: iconWidth 32, longest title 12 bytes and font size 20 give 32 + 10 + 12 × 20 ×
  // 0.5 = 162; 15 items at row height 40 give 600, which is clamped to 500.
  float width = static_cast<float>(iconWidth) + 10 + static_cast<float>(longest) * fontSize * 0.5f;
  const float height = std::min(static_cast<float>(count) * rowHeight, kMaxHeight);
  if (titlesCentered) width += 20;
  // Half the font size per byte underestimates wide letters (capitals,
  // "m", "w"): a title drawn wider than that would be cut at the list's
  // edge, so the list is at least as wide as its widest drawn title.
  if (longest > 0) {
    if (Label* probe = Label::create("", "", fontSize)) {
      float drawn = 0;
      for (menuObject* item = first; item; item = item->next) {
        if (item->title.empty()) continue;
        probe->setString(item->title);
        drawn = std::max(drawn, probe->getContentSize().width);
      }
      // These margins mirror placeTitle: centred titles need 3 units on each side, while titles
      // beside icons start after the icon column plus a gap of 10 and end 5 units short of the
      // row.
      const float needed = titlesCentered ? drawn + 6 : static_cast<float>(iconWidth) + 10 + drawn + 5;
      width = std::max(width, needed);
    }
  }
  // Titles that do not fit a narrower list end in "…" (tableCellAtIndex).
  if (maxWidth > 0) width = std::min(width, maxWidth);

  // A later call replaces the previous list instead of stacking a second one.
  if (listView) {
    listView->removeFromParent();
    listView = nullptr;
  }
  listView = NSListView::create();
  if (!listView) return;
  addChild(listView, kListZOrder);
  listView->setContentSize(Size(width, height));
  listView->setAnchorPoint(Vec2::ZERO);
  listView->delegate = this;
  highlightEnabled = true;
  listView->reloadData();
  // Rows are appended in chain order, so a row index equals the item's position in the chain.
  for (menuObject* item = first; item; item = item->next) listView->insertRow(listView->getRowCount(), item);
}

Size NSMenu::tableCellSizeForIndex(NSTableView* table, int64_t row, Ref* rowData) {
  // Every row takes the menu's own content width, not the list's width.
  return Size(getContentSize().width, rowHeight);
}

NSTableViewCell* NSMenu::tableCellAtIndex(NSTableView* table, int64_t row, const Size& size) {
  // A row whose data is not a menuObject gives a null item; its cell is then returned without
  // being filled.
  auto* item = dynamic_cast<menuObject*>(table->getRows().at(row));
  // The cell already shown for this row is preferred, then a recycled one. Only a brand-new cell
  // gets the background, icon and title children; they are tagged so later reuse can find them.
  NSTableViewCell* cell = table->cellAtIndex(row);
  if (!cell) cell = table->dequeueCell();
  if (!cell) {
    cell = NSTableViewCell::create();
    if (auto* background = Sprite::create(kCellBackground)) {
      background->setAnchorPoint(Vec2::ZERO);
      background->setPosition(Vec2::ZERO);
      const Size picture = background->getContentSize();
      if (picture.width > 0 && picture.height > 0) {
        // The background is stretched to exactly the cell's size; a zero-sized picture is left
        // unscaled to avoid dividing by zero.
        background->setScale(size.width / picture.width, size.height / picture.height);
      }
      background->setOpacity(240);
      cell->addChild(background, kBackgroundZOrder);
    }
    if (auto* icon = NSSpriteView::create()) {
      // The icon is 10 units shorter than the row and is centred vertically, which leaves 5 units
      // above and below it.
      icon->setContentSize(Size(static_cast<float>(iconWidth), size.height - 10));
      if (iconsCentered) {
        icon->setAnchorPoint(Vec2(0.5f, 0.5f));
        icon->setPosition(Vec2(size.width * 0.5f, size.height * 0.5f));
      } else {
        icon->setAnchorPoint(Vec2(0, 0.5f));
        icon->setPosition(Vec2(5, size.height * 0.5f));
      }
      icon->setTag(kIconTag);
      icon->setTouchEnabled(false);
      cell->addChild(icon);
    }
    auto* title = Label::create("", "", fontSize, Size::ZERO, TextHAlignment::LEFT, TextVAlignment::TOP);
    title->setTag(kTitleTag);
    title->setTextColor(Color4B(220, 220, 220, 255));
    cell->addChild(title);
  }
  // A reused cell still shows another row's icon and title, so both are set again on every call.
  if (item) {
    if (auto* icon = dynamic_cast<NSSpriteView*>(cell->getChildByTag(kIconTag))) {
      icon->setImage(item->icon);
      icon->setVisible(!item->icon.empty());
    }
    if (auto* title = dynamic_cast<Label*>(cell->getChildByTag(kTitleTag))) placeTitle(title, item->title, size);
  }
  return cell;
}

void NSMenu::placeTitle(Label* title, const std::string& text, const Size& size) {
  // Centred titles keep 3 units clear of either edge; beside icons the room
  // runs from the icon column's gap to 5 units before the row's end.
  const float start = titlesCentered ? 3.0f : static_cast<float>(iconWidth) + 10;
  // Example: a row 162 wide with iconWidth 32 and titles beside icons gives start 42, end 157 and
  // room 115.
  const float end = size.width - (titlesCentered ? 3.0f : 5.0f);
  const float room = std::max(0.0f, end - start);
  NSUI::setFittedText(title, text, room);
  if (titlesCentered) {
    title->setAnchorPoint(Vec2(0.5f, 0.5f));
    title->setPosition(Vec2(size.width * 0.5f, size.height * 0.5f));
  } else if (Label::readsRightToLeft(text)) {
    title->setAnchorPoint(Vec2(1, 0.5f));
    title->setPosition(Vec2(end, size.height * 0.5f));
  } else {
    title->setAnchorPoint(Vec2(0, 0.5f));
    title->setPosition(Vec2(start, size.height * 0.5f));
  }
}

void NSMenu::tableCellTouched(NSTableView* table, NSTableViewCell* cell, const Vec2& point) {
  // The menu hides on any touch, even one that does not map to a valid row.
  setVisible(false);
  if (!cell || cell->rowIndex < 0 || cell->rowIndex >= table->getRowCount()) return;
  auto* item = dynamic_cast<menuObject*>(table->getRows().at(cell->rowIndex));
  if (!item) return;
  if (auto* centre = NSNotificationCenter::getInstance()) {
    // The last argument asks the notification centre for the immediate kind of posting.
    centre->postNotificationText(this, item->notifyId, item->text, item->target, true);
  }
}

}  // namespace NSUI
