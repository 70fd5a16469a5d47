// The popup menu: sizing from titles and icons, the rows' cells, and the
// notification a tap posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cocos2d.h"
#include "headless_stage.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/widgets/NSMenu.h"
#include "toolkit/widgets/NSSpriteView.h"

// Builds NSMenu instances on a headless stage from chains of menuObject items and checks the list
// view that setMenuItems creates. It covers the list's size against row count and the title and
// icon columns, the label, icon and background in each cell, how long titles are cut with an
// ellipsis, and the notification a tap posts. Each test goes through the fixture: chain links
// items through next, and show adds the menu to the scene, calls setMenuItems and steps once so
// the list is laid out before anything is inspected.
USING_NS_CC;
using NSUI::NSMenu;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

// A bare Ref that every item names as its target; the tap test's observer listens for
// notifications sent for this object.
struct Target : Ref {};

class Menu : public ::testing::Test {
 protected:
  // A fresh target per test; TearDown releases the reference that new gave it.
  void SetUp() override {
    target = new Target;
    centre = NSNotificationCenter::getInstance();
  }
  void TearDown() override { target->release(); }

  // A chain of n items; titles and icons as given for every item.
  NSMenu::menuObject* chain(int n, const std::string& title, const std::string& icon) {
    NSMenu::menuObject* first = nullptr;
    NSMenu::menuObject* last = nullptr;
    for (int i = 0; i < n; ++i) {
      auto* item = NSMenu::menuObject::create();
      // An empty title stays empty so icon-only menus can be built; otherwise the index is
      // appended, so "Whole Screen" becomes the thirteen bytes of "Whole Screen0".
      item->title = title.empty() ? "" : title + std::to_string(i);
      item->icon = icon;
      // text is what the tap test reads back from the notification data, so picking row 1 yields
      // "value1".
      item->text = "value" + std::to_string(i);
      item->target = target;
      item->notifyId = 9030;
      (last ? last->next : first) = item;
      last = item;
    }
    return first;
  }
  // rowHeight is set after create and before setMenuItems, so the rows use it while the font size
  // keeps the value taken at creation; the single step lets the list lay out before assertions
  // read it.
  NSMenu* show(NSMenu::menuObject* first, int maxIcon = 200, float rowHeight = 40) {
    NSMenu* menu = NSMenu::create();
    menu->rowHeight = rowHeight;
    menu->setPosition(Vec2(100, 50));
    stage.scene->addChild(menu, 200);
    menu->setMenuItems(first, maxIcon);
    stage.step();
    return menu;
  }

  HeadlessStage stage;
  Target* target = nullptr;
  NSNotificationCenter* centre = nullptr;
};

TEST_F(Menu, HeightFollowsTheRowsUpTo500) {
  struct Case {
    int items;
    float height;
    bool scrolls;
  };
  // Rows are 40 high: 20 items want 800 and are held to 500 with the rest scrolling, 12 give
  // exactly 480, and 1 gives 40.
  for (const Case& c : {Case{20, 500, true}, Case{12, 480, false}, Case{1, 40, false}}) {
    SCOPED_TRACE(c.items);
    NSMenu* menu = show(chain(c.items, "Item ", ""));
    ASSERT_NE(menu->listView, nullptr);
    EXPECT_EQ(menu->listView->getContentSize().height, c.height);
    EXPECT_EQ(menu->listView->getRowCount(), c.items);
    EXPECT_EQ(menu->listView->getLocalZOrder(), 1000);
    // The inner container is taller than the visible list only when rows are clipped.
    EXPECT_EQ(menu->listView->getInnerContainerSize().height > c.height, c.scrolls);
    // Removed each pass so the next case starts without the previous menu in the scene.
    menu->removeFromParent();
  }
}

TEST_F(Menu, TitlesOnlyAreCentredInAWiderMenu) {
  NSMenu* menu = show(chain(3, "Whole Screen", ""));  // longest title: 13 bytes
  EXPECT_TRUE(menu->titlesCentered);
  EXPECT_FALSE(menu->iconsCentered);
  EXPECT_EQ(menu->iconWidth, 0);
  // Font size 20 is half the 40 row height; 13 bytes at half the font size each make 130, and with
  // the 10 and 20 the menu adds the width is 160.
  const float width = 10 + 13 * 20 * 0.5f + 20;
  EXPECT_EQ(menu->listView->getContentSize(), Size(width, 120));
  NSUI::NSTableViewCell* cell = menu->listView->cellAtIndex(0);
  ASSERT_NE(cell, nullptr);
  auto* title = dynamic_cast<Label*>(cell->getChildByTag(NSMenu::kTitleTag));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->getString(), "Whole Screen0");
  EXPECT_EQ(title->getAnchorPoint(), Vec2(0.5f, 0.5f));
  // A centred title sits at the cell's middle, (80, 20).
  EXPECT_EQ(title->getPosition(), Vec2(width / 2, 20));
  EXPECT_EQ(title->getTextColor(), Color4B(220, 220, 220, 255));
  EXPECT_FALSE(cell->getChildByTag(NSMenu::kIconTag)->isVisible());
  // The background is the cell's first child and lies behind the title and icon at z -105.
  auto* background = dynamic_cast<Sprite*>(cell->getChildren().at(0));
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->getLocalZOrder(), -105);
  EXPECT_EQ(background->getOpacity(), 240);
  // It stretches to the full 40 row height.
  EXPECT_FLOAT_EQ(background->getBoundingBox().size.height, 40);
}

TEST_F(Menu, WideTitlesAreNotCutAtTheListsEdge) {
  // Capitals draw wider than half the font size per byte.
  for (const std::string& icon : {std::string(), std::string("UIRes/noPicture.png")}) {
    SCOPED_TRACE(icon);
    NSMenu* menu = show(chain(2, "MWMWMWMWMW", icon));
    NSUI::NSTableViewCell* cell = menu->listView->cellAtIndex(0);
    ASSERT_NE(cell, nullptr);
    auto* title = dynamic_cast<Label*>(cell->getChildByTag(NSMenu::kTitleTag));
    ASSERT_NE(title, nullptr);
    const Rect box = title->getBoundingBox();
    // Confirms the drawn label is wider than the byte estimate of 11 × 20 × 0.5 = 110, so the edge
    // checks below test a title that estimate alone would overflow.
    EXPECT_GT(box.size.width, 11 * 20 * 0.5f);  // the case this is about
    EXPECT_GE(box.getMinX(), 0);
    EXPECT_LE(box.getMaxX(), menu->listView->getContentSize().width);
    menu->removeFromParent();
  }
}

TEST_F(Menu, TitlesWiderThanTheLimitEndInAnEllipsisInsideTheList) {
  // U+2026, three bytes in UTF-8; every cut title must end with it.
  const std::string ellipsis = "\u2026";
  struct Case {
    std::string title;
    bool rightToLeft;
  };
  // Each first-row title is too long for 150; only the last case is marked right to left.
  const Case cases[] = {
      {"Enter width and level", false},
      {"\u30A6\u30A3\u30F3\u30C9\u30A6\u5E45\u3068\u30EC\u30D9\u30EB\u3092\u5165\u529B\u2026", false},
      {"\u0625\u062F\u062E\u0627\u0644 \u0627\u0644\u0639\u0631\u0636 "
       "\u0648\u0627\u0644\u0645\u0633\u062A\u0648\u0649\u2026",
       true},
  };
  for (const std::string& icon : {std::string(), std::string(NSUI::NSSpriteView::kNoPicture)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(icon + " " + c.title);
      auto* first = NSMenu::menuObject::create();
      first->title = c.title;
      first->icon = icon;
      auto* second = NSMenu::menuObject::create();
      second->title = "Bone";
      second->icon = icon;
      first->next = second;
      NSMenu* menu = NSMenu::create();
      // The list is held to 150 wide, and maxIcon 40 makes the icon column 40, so titles beside
      // icons start at 50.
      menu->maxWidth = 150;
      stage.scene->addChild(menu, 200);
      menu->setMenuItems(first, 40);
      stage.step();
      ASSERT_NE(menu->listView, nullptr);
      const float width = menu->listView->getContentSize().width;
      EXPECT_EQ(width, 150);
      for (int row = 0; row < 2; ++row) {
        NSUI::NSTableViewCell* cell = menu->listView->cellAtIndex(row);
        ASSERT_NE(cell, nullptr);
        auto* title = dynamic_cast<Label*>(cell->getChildByTag(NSMenu::kTitleTag));
        ASSERT_NE(title, nullptr);
        const Rect box = title->getBoundingBox();
        EXPECT_GE(box.getMinX(), icon.empty() ? 0 : 50);
        EXPECT_LE(box.getMaxX(), width);
        const std::string& shown = title->getString();
        const std::string whole = row == 0 ? c.title : "Bone";
        // The short second row must be shown unchanged.
        if (row == 1) {
          EXPECT_EQ(shown, whole);
        } else {
          // Cut after whole characters, with the sign at its logical end.
          ASSERT_GT(shown.size(), ellipsis.size());
          EXPECT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis);
          const std::string head = shown.substr(0, shown.size() - ellipsis.size());
          // rfind at position 0 succeeds only when head is a prefix of the full title, so the cut
          // kept the leading characters in order.
          EXPECT_EQ(whole.rfind(head, 0), 0u) << shown;
          EXPECT_LT(head.size(), whole.size() - 1);
        }
        // Beside icons a right-to-left title stands at the row's right end.
        if (!icon.empty() && row == 0) {
          if (c.rightToLeft) {
            // A right-to-left title ends 5 short of the 150 width, at 145; others begin right
            // after the 40-wide icon column, at 50.
            EXPECT_FLOAT_EQ(box.getMaxX(), width - 5);
          } else {
            EXPECT_FLOAT_EQ(box.getMinX(), 50);
          }
        }
      }
      menu->removeFromParent();
    }
  }
}

TEST_F(Menu, IconsOnlyAreCentredAndTheFirstIconSetsTheColumn) {
  // demo/image.png is 64 wide, UIRes/noPicture.png 128.
  NSMenu::menuObject* first = chain(2, "", "demo/image.png");
  first->next->icon = NSUI::NSSpriteView::kNoPicture;
  NSMenu* menu = show(first, 200, 60);
  // The column comes from the first icon, 64, although the second is 128 wide.
  EXPECT_EQ(menu->iconWidth, 64);
  EXPECT_TRUE(menu->iconsCentered);
  EXPECT_FALSE(menu->titlesCentered);
  // 64 plus 10 gives 74 wide; two 60-high rows give 120.
  EXPECT_EQ(menu->listView->getContentSize(), Size(74, 120));
  auto* icon = dynamic_cast<NSUI::NSSpriteView*>(menu->listView->cellAtIndex(1)->getChildByTag(NSMenu::kIconTag));
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->isVisible());
  EXPECT_EQ(icon->getImagePath(), NSUI::NSSpriteView::kNoPicture);
  // The icon is fitted into the 64 column and the row height less 10, here 50, and centred at (74
  // / 2, 60 / 2) = (37, 30).
  EXPECT_EQ(icon->getContentSize(), Size(64, 50));
  EXPECT_EQ(icon->getAnchorPoint(), Vec2(0.5f, 0.5f));
  EXPECT_EQ(icon->getPosition(), Vec2(37, 30));
  // Icons take no touches, so a tap reaches the row.
  EXPECT_FALSE(icon->isTouchEnabled());

  // An icon wider than the maximum: the column is the maximum.
  NSMenu::menuObject* big = chain(2, "Axial", NSUI::NSSpriteView::kNoPicture);
  // maxIcon 60 is below the 128-wide icon, so the column is clamped to 60; with titles present the
  // icons are not centred.
  NSMenu* second = show(big, 60, 90);
  EXPECT_EQ(second->iconWidth, 60);
  EXPECT_FALSE(second->iconsCentered);
  auto* title = second->listView->cellAtIndex(0)->getChildByTag(NSMenu::kTitleTag);
  EXPECT_EQ(title->getAnchorPoint(), Vec2(0, 0.5f));
  // Titles are left-anchored 10 past the 60 column, at x 70, and at half the 90 row, y 45.
  EXPECT_EQ(title->getPosition(), Vec2(70, 45));
  // The font size is half the row height at creation, not of a later one.
  EXPECT_EQ(second->fontSize, 20);
}

TEST_F(Menu, TapPostsOneNotificationAndHidesTheMenu) {
  NSMenu* menu = show(chain(4, "Row ", ""));
  std::vector<std::string> got;
  // The observer's address serves only as the key for registering and later removing the callback.
  int observer = 0;
  centre->addObserver(&observer, target,
                      [&](Ref* sender, unsigned int id, NSNotificationData* data) {
                        EXPECT_EQ(sender, menu);
                        EXPECT_EQ(id, 9030u);
                        got.push_back(data ? data->text : "<none>");
                      },
                      9030);
  // Rows fill top-down: row 1 covers y 50+80 .. 50+120 on screen.
  stage.view()->injectTouches(EventTouch::EventCode::BEGAN, {1}, {Vec2(120, 150)});
  stage.view()->injectTouches(EventTouch::EventCode::ENDED, {1}, {Vec2(120, 150)});
  // update runs before the check, so a notification the centre delivers on its update is counted.
  centre->update(0);
  EXPECT_EQ(got, std::vector<std::string>{"value1"});
  // A pick hides the menu.
  EXPECT_FALSE(menu->isVisible());

  // A drag of more than 5 units picks nothing.
  menu->setVisible(true);
  stage.view()->injectTouches(EventTouch::EventCode::BEGAN, {1}, {Vec2(120, 150)});
  // 7 units of movement exceed the 5-unit tap limit, so ENDED selects no row and the menu stays
  // visible.
  stage.view()->injectTouches(EventTouch::EventCode::MOVED, {1}, {Vec2(120, 157)});
  stage.view()->injectTouches(EventTouch::EventCode::ENDED, {1}, {Vec2(120, 157)});
  centre->update(0);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(menu->isVisible());
  // Unregistered so the lambda, which captures locals by reference, is not called after the test
  // ends.
  centre->removeAllObservers(&observer);
}

TEST_F(Menu, EmptyChainBuildsNothing) {
  // A null chain leaves listView null and the icon column at 0.
  NSMenu* menu = show(nullptr);
  EXPECT_EQ(menu->listView, nullptr);
  EXPECT_EQ(menu->iconWidth, 0);
}

}  // namespace
