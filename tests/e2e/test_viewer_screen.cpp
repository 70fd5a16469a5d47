// screens: 1920x1080 1280x800
// The viewer screen in the running program: series sent by a DICOM peer
// into the library, the screen pushed on a series folder as the study
// browser pushes it, then only SDL events at what is shown: layouts, the
// quick bar, the window menu and editor, the slider, the protocol menu, the
// tag viewer, the 4-D strip and a return while a series still loads.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <filesystem>

#include "app/viewer/imageViewerPC.h"
#include "e2e/e2e_scenario.h"
#include "e2e/e2e_screens.h"
#include "imaging/core/isSharedObjects.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "shell/AppDelegate.h"
#include "toolkit/foundation/NSLanguage.h"

USING_NS_CC;
namespace fs = std::filesystem;

using e2e::focusedGrid;
using e2e::focusedWindow;
using e2e::seriesShown;
using e2e::seriesWithImages;
using e2e::shownLayout;
using e2e::shownViewer;

namespace {

int focusedSlice() {
  imageViewerPC* screen = e2e::shownViewer();
  int info[2] = {-1, 0};
  if (!screen || !screen->viewerMulti || !screen->viewerMulti->getFocusedSliceInfo(info)) return -1;
  return info[0];
}

}  // namespace

class ViewerScreen : public fwtest::E2EScenario {};

TEST_F(ViewerScreen, SeriesFromThePeerThroughTheToolsByHand) {
  const std::string ct = fixtures + "ct/", pet = fixtures + "pet/", big = fixtures + "big/";
  fixtures = ct;
  ASSERT_TRUE(makeFixtures({"--only", "ct_phantom", "--size", "64x64", "--slices", "40"}));
  fixtures = pet;
  ASSERT_TRUE(makeFixtures({"--only", "pt_4d", "--size", "64x64", "--slices", "5"}));
  fixtures = big;
  ASSERT_TRUE(makeFixtures({"--only", "ct_phantom", "--size", "64x64", "--slices", "200"}));

  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    d.frames(5);
    for (const std::string& folder : {ct + "ct_phantom_HFS", pet + "pt_4d", big + "ct_phantom_FFS"}) {
      std::string log;
      ASSERT_EQ(d.runCommand("/usr/bin/storescu", {"-aec", "fernwick", "+sd", "127.0.0.1", "4587", folder}, 300, &log),
                0)
          << log;
    }
    // With the first run's example patient (20 images).
    ASSERT_TRUE(d.waitFrames([] { return fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM image") == 340 + 20; },
                             3600));
    const std::string ctSeries = seriesWithImages(40), petSeries = seriesWithImages(100);
    ASSERT_FALSE(ctSeries.empty());
    ASSERT_FALSE(petSeries.empty());
    Scene* home = Director::getInstance()->getRunningScene();

    // The CT volume: the busy overlay, then "mpr" with the 3-D page once
    // all its slices are read (the first view may show before).
    Director::getInstance()->pushScene(imageViewerPC::createScene(ctSeries));
    d.frames(2);
    d.shot("01-loading");
    ASSERT_TRUE(d.waitForNode("btnViewAxial"));
    ASSERT_TRUE(d.waitFrames(seriesShown, 1200));
    EXPECT_EQ(shownLayout(), 4);
    d.shot("02-mpr-3d-page");

    // The tiles go to the focused cell as a serial post.
    ASSERT_TRUE(d.clickNode("btnTile2x2"));
    EXPECT_TRUE(d.waitFrames([] { return focusedGrid() == "2x2"; }, 300)) << focusedGrid();
    d.shot("03-tile-2x2");

    // Another cell clicked (the sagittal one, bottom left): the quick bar
    // comes onto it; "max" and back.
    const Rect area = shownViewer()->viewerArea();
    d.clickAt(area.getMinX() + area.size.width * 0.25f, area.getMinY() + area.size.height * 0.25f, 5);
    ASSERT_TRUE(d.waitForNode("max"));
    d.shot("04-quick-bar");
    // Maximising and restoring are serial posts; the button tells which
    // came.
    ASSERT_TRUE(d.clickNode("max"));
    EXPECT_TRUE(d.waitFrames([&] { return e2e::quickBarMaximised(d); }, 300));
    d.shot("05-maximised");
    ASSERT_TRUE(d.clickNode("max"));
    EXPECT_TRUE(d.waitFrames([&] { return e2e::quickBarRestored(d); }, 300));

    // The window menu's "Abdomen" preset.
    ASSERT_TRUE(d.clickNode("btnCmdWL"));
    ASSERT_TRUE(d.waitForNode("windowLevelMenu"));
    d.shot("06-window-menu");
    ASSERT_TRUE(d.clickText("Abdomen", "windowLevelMenu", 5));
    float width = 0, level = 0;
    // The preset reaches the cell as a post.
    d.waitFrames([&] { return focusedWindow(width, level) && width == 400.0f && level == 60.0f; }, 120);
    ASSERT_TRUE(focusedWindow(width, level));
    EXPECT_FLOAT_EQ(width, 400.0f);
    EXPECT_FLOAT_EQ(level, 60.0f);

    // The editor: width and level retyped, Escape applies.
    ASSERT_TRUE(d.clickNode("btnCmdWL"));
    ASSERT_TRUE(d.clickText(NSUI::getLocalizedString("tool_ww_Input"), "windowLevelMenu", 5));
    ASSERT_TRUE(d.waitForNode("editWW_view"));
    d.shot("07-editor");
    for (const char* field : {"editWW", "editWL"})
      ASSERT_TRUE(d.retype(dynamic_cast<NSUI::NSTextField*>(d.findVisibleIn("editWW_view", field)),
                           std::string(field) == "editWW" ? "1000" : "200"))
          << field;
    d.press(SDLK_ESCAPE, 5);
    EXPECT_EQ(d.findVisible("editWW_view"), nullptr);
    // The editor's window arrives as a serial post: behind whatever else
    // waits in that queue, one a frame.
    EXPECT_TRUE(d.waitFrames([&] { return focusedWindow(width, level) && width == 1000.0f; }, 300));
    ASSERT_TRUE(focusedWindow(width, level));
    EXPECT_FLOAT_EQ(width, 1000.0f);
    EXPECT_FLOAT_EQ(level, 200.0f);

    // The slider: the focused slice follows the ball.
    Node* slider = d.findVisible("sliderSlice");
    ASSERT_NE(slider, nullptr);
    const Rect bar = fwtest::E2EDriver::worldRect(slider);
    const int before = focusedSlice();
    d.drag(Vec2(bar.getMidX(), bar.getMidY()), Vec2(bar.getMinX() + bar.size.width * 0.9f, bar.getMidY()));
    d.waitFrames([&] { return focusedSlice() != before; }, 120);
    EXPECT_NE(focusedSlice(), before);

    // The protocol menu: "MPR and 3D" gives four cells and its picture.
    ASSERT_TRUE(d.clickNode("btnCmdProtocal"));
    ASSERT_TRUE(d.waitForNode("protocalMenu"));
    // The rows' pictures arrive through the picture queue.
    d.waitFrames([&] { return e2e::picturesIn(d.findVisible("protocalMenu")); }, 300);
    d.shot("08-protocol-menu");
    ASSERT_TRUE(d.clickText("MPR and 3D", "protocalMenu", 10));
    EXPECT_TRUE(d.waitFrames([] { return shownLayout() == 3; }, 600));
    d.frames(30);  // the volume cell's first full frame, for the picture only
    d.shot("09-mpr3d");

    // The quick bar's "info": the DICOM menu, then the tag viewer.
    d.clickAt(area.getMinX() + area.size.width * 0.25f, area.getMinY() + area.size.height * 0.25f, 5);
    ASSERT_TRUE(d.waitForNode("info"));
    ASSERT_TRUE(d.clickNode("info"));
    ASSERT_TRUE(d.waitForNode("dcmMenu"));
    ASSERT_TRUE(d.clickText("Dicom Meta Info", "dcmMenu", 5));
    ASSERT_TRUE(d.waitForNode("dcmInfo"));
    // The rows are in once the file's first element shows; the modality
    // row further down is reached with the wheel.
    EXPECT_TRUE(d.waitFrames([&] { return d.findText("(0002,0010)", "dcmInfo") != nullptr; }, 300));
    EXPECT_TRUE(d.wheelUntilText("(0008,0060)", "dcmInfo", "dcmInfo.csb"));
    d.shot("10-tag-viewer");
    ASSERT_TRUE(d.clickNode("btn_back", 5));
    EXPECT_EQ(d.findVisible("dcmInfo"), nullptr);

    ASSERT_TRUE(d.clickNode("goBack", 5));
    EXPECT_TRUE(d.waitFrames([&] { return Director::getInstance()->getRunningScene() == home; }, 60));

    // The 4-D PET: the strip steps the phases, the phase menu picks one.
    Director::getInstance()->pushScene(imageViewerPC::createScene(petSeries));
    ASSERT_TRUE(d.waitForNode("4DPlayUI", 1200));
    ASSERT_TRUE(d.clickNode("btn4DNext"));
    ASSERT_TRUE(d.clickNode("btn4DNext"));
    EXPECT_TRUE(d.waitForText("btn4DMenu", "Phase 3", 300)) << d.textOf("btn4DMenu");
    d.shot("11-phase-strip");
    ASSERT_TRUE(d.clickNode("btn4DMenu"));
    ASSERT_TRUE(d.waitForNode("phaseMenu"));
    d.shot("12-phase-menu");
    ASSERT_TRUE(d.clickText("Phase 1", "phaseMenu", 5));
    EXPECT_TRUE(d.waitForText("btn4DMenu", "Phase 1", 300)) << d.textOf("btn4DMenu");
    ASSERT_TRUE(d.clickNode("goBack", 5));
    EXPECT_TRUE(d.waitFrames([&] { return Director::getInstance()->getRunningScene() == home; }, 60));

    // A cold 200-slice series: Escape while it loads leaves no reader.
    const std::string coldSeries = seriesWithImages(200);
    ASSERT_FALSE(coldSeries.empty());
    Director::getInstance()->pushScene(imageViewerPC::createScene(coldSeries));
    d.frames(2);
    d.press(SDLK_ESCAPE, 2);
    EXPECT_TRUE(d.waitFrames([&] { return Director::getInstance()->getRunningScene() == home; }, 60));
    auto* registry = isImageSDK::isSharedObjects::getInstance();
    EXPECT_TRUE(d.waitFrames([&] { return registry->getObjectByName(coldSeries) == nullptr; }, 600));
    EXPECT_EQ(registry->getObjectByName(ctSeries), nullptr);
  });
  EXPECT_EQ(rc, 0);
}
