// The favourites screen on the real patient library: its layout, the right
// side following the touched row, check-all, the way back and its usage
// events.
#include "app/browse/favoriteList.h"
#include "app/browse/favoriteView.h"
#include "favorites_fixture.h"

USING_NS_CC;

namespace {

using favtest::FavoritesFixture;

class FavoritesScreen : public FavoritesFixture {
 protected:
  // The screen's scene pushed over the running one, as the viewer does.
  favoriteList* push() {
    // The pushed scene keeps the running one beneath it, so goBack has somewhere to return to; the
    // screen is then found by its child name, and a null result (no such child, or not a
    // favoriteList) is what each test asserts against.
    Scene* s = favoriteList::createScene();
    Director::getInstance()->pushScene(s);
    step(3);
    // The three frames let the scene's entry run before the test waits on the library.
    waitForLibrary();
    return dynamic_cast<favoriteList*>(s->getChildByName("favoriteList"));
  }
  void click(Node* n) {
    // Aims at the centre of the node's content converted to the window, e.g. (50, 20) of a 100 x
    // 40 node.
    const Vec2 p = n->convertToWorldSpace(Vec2(n->getContentSize() / 2));
    auto* view = Director::getInstance()->getOpenGLView();
    // A press and a release at one point make a click with no drag; the two frames let its
    // handlers' effects show.
    view->injectMouseDown(p.x, p.y, 0);
    view->injectMouseUp(p.x, p.y, 0);
    step(2);
  }
  void clickAt(const Vec2& p) {
    auto* view = Director::getInstance()->getOpenGLView();
    view->injectMouseDown(p.x, p.y, 0);
    view->injectMouseUp(p.x, p.y, 0);
    step(2);
  }
  // The middle of a row's picture, in the window.
  Vec2 pictureOf(favoriteList* screen, int64_t index) {
    NSUI::NSTableViewCell* cell = screen->table->tableView->cellAtIndex(index);
    Node* picture = cell->getChildByTag(captureList::kPictureTag);
    const Vec2 topRight = picture->getPosition();
    return cell->convertToWorldSpace(topRight - Vec2(30, 30));
  }
};

TEST_F(FavoritesScreen, TableViewerAndPictureViewShareTheWindow) {
  // Any value other than zero will do here; the last check shows that opening the screen resets
  // it.
  db->favoriteCount = 3;
  favoriteList* screen = push();
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(screen->table, nullptr);
  // The table column is 300 wide and 740 high, and the right side takes the other 980 of the 1280
  // width (300 + 980) and the full 800 height.
  EXPECT_EQ(screen->table->getPosition(), Vec2(0, 0));
  EXPECT_EQ(screen->table->getContentSize(), Size(300, 740));
  for (Node* right : {static_cast<Node*>(screen->viewer), static_cast<Node*>(screen->pictureView)}) {
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->getPosition(), Vec2(300, 0));
    EXPECT_EQ(right->getContentSize(), Size(980, 800));
  }
  EXPECT_EQ(screen->pictureView->getAnchorPoint(), Vec2::ANCHOR_BOTTOM_LEFT);
  for (const char* name : {"goBack", "btnShare", "btnRemove", "chkAll", "favoriteTitle"})
    EXPECT_NE(screen->getChildByNameDeep(name), nullptr) << name;
  // The bar sits over the table column at the top of the window.
  Node* bar = screen->getChildByNameDeep("favoriteBar");
  ASSERT_NE(bar, nullptr);
  // The bar's origin at y 740 puts it directly above the 740-high table.
  EXPECT_EQ(bar->convertToWorldSpace(Vec2::ZERO), Vec2(0, 740));
  EXPECT_EQ(db->favoriteCount, 0) << "the badges count from here";
}

TEST_F(FavoritesScreen, TouchingAPictureShowsItsFavouriteOnTheRight) {
  const std::string capture = writeCapture("a.jpg");
  const std::string dicom = writeDicom("b.dcm");
  addMarker("2026-12-01 10:00:00");
  addRow(FAVORITE_TYPE_CAPTURE, capture, "2026-12-01 10:00:01");
  addRow(FAVORITE_TYPE_DICOM, dicom, "2026-12-01 10:00:02");
  favoriteList* screen = push();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->table->tableView->getRowCount(), 3);

  // Row 0 is the marker, so row 1 is the capture, shown in the picture view by its path, and row 2
  // is the DICOM favourite, which goes to the viewer instead.
  clickAt(pictureOf(screen, 1));
  EXPECT_TRUE(screen->pictureView->isVisible());
  EXPECT_FALSE(screen->viewer->isVisible());
  EXPECT_EQ(screen->pictureView->getImagePath(), capture);

  clickAt(pictureOf(screen, 2));
  EXPECT_FALSE(screen->pictureView->isVisible());
  EXPECT_TRUE(screen->viewer->isVisible());
}

TEST_F(FavoritesScreen, CheckAllSelectsEveryRowAndClearingItDeselectsThem) {
  addMarker("2026-12-01 10:00:00");
  addRow(FAVORITE_TYPE_CAPTURE, writeCapture("a.jpg"), "2026-12-01 10:00:01");
  addRow(FAVORITE_TYPE_CAPTURE, writeCapture("b.jpg"), "2026-12-01 10:00:02");
  favoriteList* screen = push();
  ASSERT_NE(screen, nullptr);
  auto* all = dynamic_cast<ui::CheckBox*>(screen->getChildByNameDeep("chkAll"));
  ASSERT_NE(all, nullptr);
  EXPECT_FALSE(all->isSelected());
  // The first click selects and the second clears; rows 0 to 2 include the marker row, which takes
  // the flag as well.
  for (bool state : {true, false}) {
    click(all);
    EXPECT_EQ(all->isSelected(), state);
    for (ssize_t i = 0; i < 3; ++i) EXPECT_EQ(row(screen->table, i)->selected, state) << i;
  }
}

TEST_F(FavoritesScreen, GoBackReturnsAndEachEndOfTheScreenIsAUsageEvent) {
  Scene* below = Director::getInstance()->getRunningScene();
  favoriteList* screen = push();
  ASSERT_NE(screen, nullptr);
  // Pushing records exactly one event 13 and no event 14; event 13 is still 1 after leaving, so
  // leaving records no second opening.
  EXPECT_EQ(events(13), 1);
  EXPECT_EQ(events(14), 0);
  click(screen->getChildByNameDeep("goBack"));
  // The extra frames let the pop finish before the running scene is compared.
  step(3);
  EXPECT_EQ(Director::getInstance()->getRunningScene(), below);
  // Its exit, its cleanup and its destruction.
  EXPECT_EQ(events(14), 3);
  EXPECT_EQ(events(13), 1);
}

}  // namespace
