// The viewer screen's tool column and menus in a real 1280 x 800 window
// under a virtual screen: each tool page beside a cell of its kind showing
// the CT phantom (written as DICOM, read by the cache reader), a menu opened by a real click on its page button, and the
// protocol menu from the protocol button. Every open menu lies inside the
// window, a page's menu inside the tool column, also when its button sits at
// the window's foot; the wheel scrolls the column it is over. Pictures are
// kept as viewer_tools_*.png (with FW_SHOT_DIR set, there).
#include <string>
#include <vector>

#include "app/viewer/quickTool.h"
#include "engine/ui/Button.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerMulti.h"
#include "screen_window.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "support/viewer_screen.h"
#include "imaging/core/isBinReader.h"
#include "imaging/core/isFolderScan.h"
#include "tools/dcmfixtures/phantoms.h"
#include "toolkit/widgets/NSMenu.h"
#include "toolkit/widgets/UIScrollViewBase.h"

USING_NS_CC;

namespace {

class ViewerToolsWindow : public screentest::ScreenWindow {
 protected:
  void SetUp() override {
    if (screentest::g_noScreen) GTEST_SKIP() << "no display and no Xvfb";
    // No background layer: the render windows draw through cameras of their
    // own before the scene's default one, which would paint over them.
    openScreen("viewer-tools", width(), height(), Color4B(0, 0, 0, 0), 40);
    FileUtils::getInstance()->addSearchPath("imageSDK");
    FileUtils::getInstance()->addSearchPath("UIRes");
    image = readCtPhantom();
  }
  void TearDown() override {
    if (screentest::g_noScreen) return;
    if (screen) screen->removeFromParent();
    step(2);
    if (reader) reader->release();
    closeScreen();
  }

  // The CT phantom of 40 slices of 256 x 256, written as DICOM, scanned and
  // read until every pixel is in.
  isImageSDK::isImageData* readCtPhantom() {
    const std::string folder = dir + "/w/kq/dicom/ct/";
    dcmfixtures::CtPhantom ct;
    ct.slices = 40;
    EXPECT_EQ(dcmfixtures::writeCtPhantom(folder, ct).files.size(), 40u);
    isImageSDK::isDcmScan scan;
    EXPECT_TRUE(scan.createCache(folder));
    reader = isImageSDK::isBinReader::create();
    reader->retain();
    EXPECT_TRUE(reader->setFileName(folder, isImageSDK::isDcmScan::getCacheFileName(folder)));
    isImageSDK::isImageData* out = reader->getOutputImage();
    out->update();
    EXPECT_TRUE(stepUntil([&] { return reader->isLoadComplete(); }, 60));
    out->updateInformation();
    return out;
  }

  virtual int width() const { return 1280; }
  virtual int height() const { return 800; }

  // The screen with one cell of `kind` over the whole image area and the
  // page for it.
  fwtest::ScreenProbe* openViewer(int kind, int page) {
    if (screen) screen->removeFromParent();
    screen = fwtest::ScreenProbe::make(scene, Size(width(), height()));
    if (!screen) return nullptr;
    auto* multi = isImageSDK::isViewerMulti::create();
    fwtest::attachMulti(screen, multi);
    multi->addView(kind, true, Rect(Vec2::ZERO, screen->viewerArea().size), image);
    if (kind == isImageSDK::VIEW_KIND_SLICE) {
      // The middle of the phantom (its first slices are air).
      auto* data = new NSUI::NSNotificationData();
      data->intValue = 20;
      multi->handleCommand(NOTIFY_SET_SLICE_INDEX, data);
      data->release();
    }
    if (auto* cell = dynamic_cast<isImageSDK::isViewerBrowser*>(multi->getFocusedCell()->getViewer()))
      if (isImageSDK::isViewerImage* viewer = cell->getCurrentViewer()) viewer->notifyViewChanged();
    screen->setTopButtonsVisible(true);
    screen->seriesCount = 1;
    screen->imageCount = 40;
    screen->isVolume = true;
    screen->updateProtocolButton(kind == isImageSDK::VIEW_KIND_VR ? 3 : kind == 0 ? 1 : 4);
    screen->refreshWindowPresets();
    screen->showToolPage(page);
    screen->syncSliceSlider();
    step(10);
    return screen;
  }

  // The quick tool bar shown over the focused cell's current window, as the
  // window's hover asks for it; that window.
  isImageSDK::isViewerImage* showQuickBarOnFocusedWindow() {
    auto* cell = dynamic_cast<isImageSDK::isViewerBrowser*>(screen->viewerMulti->getFocusedCell()->getViewer());
    isImageSDK::isViewerImage* window = cell ? cell->getCurrentViewer() : nullptr;
    if (!window) return nullptr;
    auto* data = new NSUI::NSNotificationData();
    data->setObject(window);
    screen->onQuickToolShow(data);
    data->release();
    return window;
  }

  // A real click at the centre of a node.
  void clickOn(Node* node) {
    const Vec2 p = centreOf(node);
    input().mouseMove(p);
    step(1);
    input().mouseButton(true, p);
    step(2);
    input().mouseButton(false, p);
    step(3);
  }

  // The open menu's list in window coordinates.
  static Rect listRect(NSUI::NSMenu* menu) {
    const Vec2 o = menu->listView->convertToWorldSpace(Vec2::ZERO);
    return Rect(o, menu->listView->getContentSize());
  }
  static Rect worldRect(Node* node) {
    return Rect(node->convertToWorldSpace(Vec2::ZERO), node->getContentSize());
  }

  // Wheel notches (positive: away from the user) with the system pointer at
  // p: SDL reports the wheel where the pointer really is.
  void wheelAt(const Vec2& p, int notches) {
    SDL_WarpMouseInWindow(SDL_GL_GetCurrentWindow(), static_cast<int>(p.x), height() - static_cast<int>(p.y));
    input().mouseMove(p);
    step(2);
    for (int i = 0; i < std::abs(notches); ++i) {
      input().wheel(notches > 0 ? 1 : -1);
      step(1);
    }
    step(2);
  }

  // The focused cell's slice index (-1 without one).
  int sliceIndex() {
    int info[2] = {-1, -1};
    return screen->viewerMulti->getFocusedSliceInfo(info) ? info[0] : -1;
  }

  isImageSDK::isBinReader* reader = nullptr;  // retained
  isImageSDK::isImageData* image = nullptr;   // the reader's output
  fwtest::ScreenProbe* screen = nullptr;
};

TEST_F(ViewerToolsWindow, EachPageWithAMenuOpen) {
  struct Case {
    const char* shot;
    int kind;
    int page;
    const char* button;
    const char* menu;
  };
  const std::vector<Case> cases = {
      {"viewer_tools_2d_clut", isImageSDK::VIEW_KIND_SLICE, imageViewerPC::TOOL_PAGE_2D, "btnCmdClut", "clutMenu"},
      {"viewer_tools_2d_window", isImageSDK::VIEW_KIND_SLICE, imageViewerPC::TOOL_PAGE_2D, "btnCmdWL",
       "windowLevelMenu"},
      {"viewer_tools_2d_capture", isImageSDK::VIEW_KIND_SLICE, imageViewerPC::TOOL_PAGE_2D, "btnCmdCapture",
       "captureMenu"},
      {"viewer_tools_3d_window", isImageSDK::VIEW_KIND_AXIAL, imageViewerPC::TOOL_PAGE_3D, "btnCmdWL",
       "windowLevelMenu"},
      {"viewer_tools_vr_opacity", isImageSDK::VIEW_KIND_VR, imageViewerPC::TOOL_PAGE_VR, "btnCmdWLOpaticy",
       "opacityMenu"},
      {"viewer_tools_vr_protocols", isImageSDK::VIEW_KIND_VR, imageViewerPC::TOOL_PAGE_VR, "btnCmdProtocalArrow",
       "protocalMenu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    ASSERT_NE(openViewer(c.kind, c.page), nullptr);
    Node* button = screen->getChildByNameDeep(c.button);
    ASSERT_NE(button, nullptr);
    // The page scrolled so that the button shows.
    if (screen->toolPanel && button->getParent() != screen) {
      const float y = button->getParent()->convertToWorldSpace(button->getPosition()).y;
      if (y < 40) screen->toolPanel->scrollChildren(0, 200 - y);
      step(2);
    }
    clickOn(button);
    auto* menu = dynamic_cast<NSUI::NSMenu*>(screen->getChildByNameDeep(c.menu));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    const Rect list = listRect(menu);
    EXPECT_GE(list.getMinX(), 0);
    EXPECT_LE(list.getMaxX(), 1280);
    EXPECT_GE(list.getMinY(), 0);
    EXPECT_LE(list.getMaxY(), 800);
    // A page's menu is drawn within the tool column, which clips.
    if (menu->getParent() != screen) {
      EXPECT_LE(list.getMaxX(), 300);
    }
    // The row pictures load one at a time.
    step(30);
    Image img;
    capture(c.shot, img);
    EXPECT_EQ(img.getWidth(), 1280);
  }
}

TEST_F(ViewerToolsWindow, AClickElsewhereClosesTheMenuWithoutActing) {
  ASSERT_NE(openViewer(isImageSDK::VIEW_KIND_SLICE, imageViewerPC::TOOL_PAGE_2D), nullptr);
  clickOn(screen->getChildByNameDeep("btnCmdClut"));
  Node* menu = screen->getChildByNameDeep("clutMenu");
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->isVisible());
  // The tiling button: the first click closes the menu and leaves the
  // cell's grid, the second one tiles it.
  auto* cell = dynamic_cast<isImageSDK::isViewerBrowser*>(screen->viewerMulti->getFocusedCell()->getViewer());
  ASSERT_NE(cell, nullptr);
  const size_t before = cell->getImageViewers().size();
  ASSERT_EQ(before, 1u);
  Node* tile = screen->getChildByNameDeep("btnTile2x2");
  clickOn(tile);
  EXPECT_FALSE(menu->isVisible());
  step(10);
  EXPECT_EQ(cell->getImageViewers().size(), before);
  clickOn(tile);
  EXPECT_TRUE(stepUntil([&] { return cell->getImageViewers().size() == 4u; }, 10.0));
}

// The quick tool bar over the focused cell and its "info" button's DICOM
// menu just above the bar's right end, inside the cell.
TEST_F(ViewerToolsWindow, DicomMenuOverTheQuickToolBar) {
  ASSERT_NE(openViewer(isImageSDK::VIEW_KIND_SLICE, imageViewerPC::TOOL_PAGE_2D), nullptr);
  isImageSDK::isViewerImage* window = showQuickBarOnFocusedWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(screen->quickTool, nullptr);
  clickOn(screen->quickTool->getChildByName("info"));
  // The bar's post reaches the screen through its observer once the screen
  // handles it; the handler is called as it would be.
  screen->onShowDicomMenu();
  step(3);
  auto* menu = dynamic_cast<NSUI::NSMenu*>(screen->getChildByName("dcmMenu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->isVisible());
  const Rect list = listRect(menu);
  const Rect cellRect(window->convertToWorldSpace(Vec2::ZERO), window->getContentSize());
  EXPECT_TRUE(cellRect.containsPoint(list.origin));
  EXPECT_TRUE(cellRect.containsPoint(Vec2(list.getMaxX(), list.getMaxY())));
  Image img;
  capture("viewer_tools_quickbar_dicom", img);
}

// The quick bar's maximise fills the image area, below the top bar: the
// plane name, the position and the top letter stay in sight.
TEST_F(ViewerToolsWindow, MaximisedWindowStaysBelowTheTopBar) {
  ASSERT_NE(openViewer(isImageSDK::VIEW_KIND_AXIAL, imageViewerPC::TOOL_PAGE_3D), nullptr);
  isImageSDK::isViewerImage* window = showQuickBarOnFocusedWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(screen->quickTool, nullptr);
  clickOn(screen->quickTool->getChildByName("max"));
  ASSERT_TRUE(stepUntil([&] { return window->maximized; }, 10));
  step(3);
  const Rect area = screen->viewerArea();
  const Rect shown = worldRect(window);
  EXPECT_EQ(shown, area);
  EXPECT_LE(shown.getMaxY(), height() - 60.0f) << "under the top bar";
  Image img;
  capture("viewer_tools_maximised", img);
}

// The wheel over the tool column scrolls the page, a notch towards the user
// bringing its lower part up by 20 units, and leaves the cells alone; over a
// cell it still steps the slices and leaves the page where it is.
TEST_F(ViewerToolsWindow, WheelScrollsTheColumnItIsOver) {
  ASSERT_NE(openViewer(isImageSDK::VIEW_KIND_AXIAL, imageViewerPC::TOOL_PAGE_3D), nullptr);
  ASSERT_NE(screen->toolPanel, nullptr);
  Node* inner = screen->toolPanel->getInnerContainer();
  const Rect column = worldRect(screen->toolPanel);
  const Rect area = screen->viewerArea();
  const Vec2 overColumn(column.getMidX(), column.getMidY());
  const Vec2 overCell(area.getMidX(), area.getMidY());
  ASSERT_FALSE(area.containsPoint(overColumn));
  // Shown from its top, with room to scroll.
  const float top = inner->getPositionY();
  ASSERT_LT(top, -60.0f);
  const int slice = sliceIndex();
  ASSERT_GE(slice, 1);

  struct Case {
    const char* where;
    Vec2 at;
    int notches;
    float pageMoves;   // the inner container's rise
    bool slicesMove;
  };
  const std::vector<Case> cases = {
      {"column, towards the user", overColumn, -3, 60.0f, false},
      {"column, away from the user", overColumn, 2, -40.0f, false},
      {"column, away past the top", overColumn, 5, -20.0f, false},  // stops at the page's top
      {"cell", overCell, -1, 0.0f, true},
      {"top bar", Vec2(column.getMidX(), column.getMaxY() + 30), -2, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const float before = inner->getPositionY();
    const int sliceBefore = sliceIndex();
    wheelAt(c.at, c.notches);
    EXPECT_FLOAT_EQ(inner->getPositionY() - before, c.pageMoves);
    if (c.slicesMove)
      EXPECT_NE(sliceIndex(), sliceBefore);
    else
      EXPECT_EQ(sliceIndex(), sliceBefore);
  }
  EXPECT_FLOAT_EQ(inner->getPositionY(), top);

  // Turned towards the user until the page's end shows: the capture button
  // comes fully into the window.
  Node* captureButton = screen->toolPanel->getInnerContainer()->getChildByNameDeep("btnCmdCapture");
  ASSERT_NE(captureButton, nullptr);
  ASSERT_LT(worldRect(captureButton).getMinY(), 0.0f);
  for (int i = 0; i < 60 && worldRect(captureButton).getMinY() < 0; ++i) wheelAt(overColumn, -1);
  EXPECT_GE(worldRect(captureButton).getMinY(), 0.0f);
  Image img;
  capture("viewer_tools_wheel_3d", img);
}

// Every menu of the tool pages opened from its button brought as far down
// the window as the page scrolls: each row lies inside the window and the
// visible column, and a click on the last row does what that row says.
TEST_F(ViewerToolsWindow, MenusAtTheFootOfTheWindowOpenInsideIt) {
  struct Case {
    const char* shot;
    int kind;
    int page;
    const char* button;
    const char* menu;
    int lastId;  // what the last row posts (for a capture: the file written)
  };
  const std::vector<Case> cases = {
      {"2d_window", isImageSDK::VIEW_KIND_SLICE, imageViewerPC::TOOL_PAGE_2D, "btnCmdWL", "windowLevelMenu",
       NOTIFY_WINDOW_PRESET},
      {"2d_clut", isImageSDK::VIEW_KIND_SLICE, imageViewerPC::TOOL_PAGE_2D, "btnCmdClut", "clutMenu",
       NOTIFY_CLUT_SELECT},
      {"2d_capture", isImageSDK::VIEW_KIND_SLICE, imageViewerPC::TOOL_PAGE_2D, "btnCmdCapture", "captureMenu",
       NOTIFY_CAPTURE_SAVED},
      {"3d_window", isImageSDK::VIEW_KIND_AXIAL, imageViewerPC::TOOL_PAGE_3D, "btnCmdWL", "windowLevelMenu",
       NOTIFY_WINDOW_PRESET},
      {"3d_clut", isImageSDK::VIEW_KIND_AXIAL, imageViewerPC::TOOL_PAGE_3D, "btnCmdClut", "clutMenu",
       NOTIFY_CLUT_SELECT},
      {"3d_capture", isImageSDK::VIEW_KIND_AXIAL, imageViewerPC::TOOL_PAGE_3D, "btnCmdCapture", "captureMenu",
       NOTIFY_CAPTURE_SAVED},
      {"vr_window", isImageSDK::VIEW_KIND_VR, imageViewerPC::TOOL_PAGE_VR, "btnCmdWL", "windowLevelMenu",
       NOTIFY_WINDOW_PRESET},
      {"vr_clut", isImageSDK::VIEW_KIND_VR, imageViewerPC::TOOL_PAGE_VR, "btnCmdClut", "clutMenu",
       NOTIFY_CLUT_SELECT},
      {"vr_opacity", isImageSDK::VIEW_KIND_VR, imageViewerPC::TOOL_PAGE_VR, "btnCmdWLOpaticy", "opacityMenu",
       NOTIFY_OPACITY_LOG_INVERSE},
      {"vr_capture", isImageSDK::VIEW_KIND_VR, imageViewerPC::TOOL_PAGE_VR, "btnCmdCapture", "captureMenu",
       NOTIFY_CAPTURE_SAVED},
  };
  auto* nc = NSUI::NSNotificationCenter::getInstance();
  Node* listener = Node::create();
  listener->retain();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    ASSERT_NE(openViewer(c.kind, c.page), nullptr);
    ASSERT_NE(screen->toolPanel, nullptr);
    Node* button = screen->toolPanel->getInnerContainer()->getChildByNameDeep(c.button);
    ASSERT_NE(button, nullptr);
    // The button's foot at the window's foot, or as near as the page goes.
    screen->toolPanel->scrollChildren(0, -worldRect(button).getMinY());
    step(2);
    ASSERT_GE(worldRect(button).getMinY(), 0.0f);
    ASSERT_LE(worldRect(button).getMaxY(), 800.0f - 60.0f);
    clickOn(button);
    auto* menu = dynamic_cast<NSUI::NSMenu*>(screen->getChildByNameDeep(c.menu));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    ASSERT_EQ(menu->getParent(), screen->toolPanel->getInnerContainer());
    const int64_t rows = menu->listView->getRowCount();
    ASSERT_GE(rows, 3);
    // Every row whole in the column's visible part (which clips).
    const Rect column = worldRect(screen->toolPanel);
    for (int64_t i = 0; i < rows; ++i) {
      NSUI::NSTableViewCell* cell = menu->listView->cellAtIndex(i);
      ASSERT_NE(cell, nullptr) << "row " << i;
      const Rect r = worldRect(cell);
      EXPECT_GE(r.getMinX(), std::max(0.0f, column.getMinX())) << "row " << i;
      EXPECT_LE(r.getMaxX(), std::min(1280.0f, column.getMaxX())) << "row " << i;
      EXPECT_GE(r.getMinY(), std::max(0.0f, column.getMinY())) << "row " << i;
      EXPECT_LE(r.getMaxY(), std::min(800.0f, column.getMaxY())) << "row " << i;
    }
    step(30);  // the row pictures load one at a time
    Image img;
    capture(std::string("viewer_tools_foot_") + c.shot, img);

    int arrived = 0;
    std::string text;
    // A row posts to its target (the multi-view); the capture's file is
    // announced to everyone.
    nc->addObserver(
        listener, c.lastId == NOTIFY_CAPTURE_SAVED ? nullptr : static_cast<void*>(screen->viewerMulti),
        [&](Ref*, unsigned int, NSUI::NSNotificationData* data) {
          ++arrived;
          text = data ? data->text : "";
        },
        c.lastId);
    clickOn(menu->listView->cellAtIndex(rows - 1));
    EXPECT_TRUE(stepUntil([&] { return arrived > 0; }, 10.0));
    nc->removeAllObservers(listener);
    EXPECT_FALSE(menu->isVisible());
    if (c.lastId == NOTIFY_WINDOW_PRESET) {
      // The last preset, applied to the focused cell.
      ASSERT_FALSE(screen->windowPresets.empty());
      const isImageSDK::WindowPreset& last = screen->windowPresets.back();
      EXPECT_NE(text.find("\"ww\""), std::string::npos) << text;
      float width = 0, level = 0;
      ASSERT_TRUE(stepUntil([&] { return screen->viewerMulti->getFocusedWindowLevel(width, level) &&
                                         width == last.width; }, 5.0));
      EXPECT_FLOAT_EQ(level, last.centre);
    } else if (c.lastId == NOTIFY_CLUT_SELECT) {
      EXPECT_EQ(text, "noClut.plist");
    } else if (c.lastId == NOTIFY_CAPTURE_SAVED) {
      // "Current View": a file of the focused cell's size.
      Image jpeg;
      ASSERT_TRUE(jpeg.initWithImageFile(text)) << text;
      Rect cellRect;
      ASSERT_TRUE(screen->viewerMulti->getFocusedViewRect(cellRect));
      EXPECT_EQ(jpeg.getWidth(), static_cast<int>(cellRect.size.width));
      EXPECT_EQ(jpeg.getHeight(), static_cast<int>(cellRect.size.height));
    }
  }
  listener->release();
}

// At 1920 x 1080 the 2-D page is shorter than the column: it is stretched,
// its buttons stay at the top, and the colour-table menu opens just above
// its button.
class ViewerToolsLargeWindow : public ViewerToolsWindow {
 protected:
  int width() const override { return 1920; }
  int height() const override { return 1080; }
};

TEST_F(ViewerToolsLargeWindow, StretchedPageWithTheColourTableMenu) {
  ASSERT_NE(openViewer(isImageSDK::VIEW_KIND_SLICE, imageViewerPC::TOOL_PAGE_2D), nullptr);
  Node* button = screen->getChildByNameDeep("btnCmdClut");
  ASSERT_NE(button, nullptr);
  // The page's first section title just under the bar.
  Node* title = screen->getChildByNameDeep("toolSection_tiling");
  ASSERT_NE(title, nullptr);
  EXPECT_GT(title->convertToWorldSpace(Vec2::ZERO).y, 1080 - 60 - 40);
  clickOn(button);
  auto* menu = dynamic_cast<NSUI::NSMenu*>(screen->getChildByNameDeep("clutMenu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->isVisible());
  const Rect list = listRect(menu);
  const Vec2 at = button->getParent()->convertToWorldSpace(button->getPosition());
  EXPECT_FLOAT_EQ(list.getMinY(), at.y + 20);
  EXPECT_LE(list.getMaxX(), 300);
  // The row pictures load one at a time.
  step(30);
  Image img;
  capture("viewer_tools_large_2d_clut", img);
  EXPECT_EQ(img.getWidth(), 1920);
}

}  // namespace

int main(int argc, char** argv) {
  screentest::startScreenUnlessListing(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
