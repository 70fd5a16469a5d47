// screens: 1920x1080 1280x800
// Captures and favourites in the running program: a CT series sent by a
// DICOM peer, the viewer screen pushed on it as the study browser pushes it,
// then only SDL events: the quick bar's "capture" keeps the slice as a
// favourite DICOM file, the capture menu and the quick bar's "favorite"
// write JPEG captures, and the badge over the favourites button counts them;
// the favourites screen then lists them, shows a touched capture, shares
// the favourite DICOM file in its viewer, where the window menu and the
// editor change only that cell, shares the checked files with the mail
// program and removes a row with its file.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/browse/captureList.h"
#include "app/browse/favoriteList.h"
#include "app/browse/favoriteView.h"
#include "app/viewer/imageViewerPC.h"
#include "e2e/e2e_scenario.h"
#include "e2e/e2e_screens.h"
#include "imaging/viewers/isViewerMulti.h"
#include "shell/AppDelegate.h"
#include "toolkit/foundation/NSLanguage.h"

USING_NS_CC;
namespace fs = std::filesystem;

using e2e::badge;
using e2e::favourites;
using e2e::fileRows;
using e2e::filesEndingIn;
using e2e::shownViewer;

class Favourites : public fwtest::E2EScenario {};

TEST_F(Favourites, CapturesAndAFavouriteFromTheViewerRaiseTheBadge) {
  ASSERT_TRUE(makeFixtures({"--only", "ct_phantom", "--size", "64x64", "--slices", "40"}));
  const std::string mailLog = env->writable + "mail.log";
  installStandIn("xdg-email", "for a in \"$@\"; do echo \"$a\"; done >> " + mailLog + "\n");

  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    d.frames(5);
    std::string log;
    ASSERT_EQ(d.runCommand("/usr/bin/storescu",
                           {"-aec", "fernwick", "+sd", "127.0.0.1", "4587", fixtures + "ct_phantom_HFS"}, 300, &log),
              0)
        << log;
    // With the first run's example patient (20 images).
    ASSERT_TRUE(d.waitFrames(
        [] { return fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM image") == 40 + 20; }, 3600));
    const std::string series = fwtest::E2EDriver::queryLibraryText(
        "SELECT s.path FROM series s WHERE (SELECT COUNT(*) FROM image i WHERE i.seriesID = s.ID) = 40");
    ASSERT_FALSE(series.empty());

    Director::getInstance()->pushScene(imageViewerPC::createScene(series));
    ASSERT_TRUE(d.waitForNode("btnViewAxial", 1200));
    // The cells are built again once every slice is read: the quick bar is
    // asked for on those.
    ASSERT_TRUE(d.waitFrames(e2e::seriesShown, 1200));
    EXPECT_EQ(badge(d), "");

    // The quick bar over the focused cell: "capture" keeps the slice as a
    // favourite DICOM file that DCMTK reads.
    const Rect area = shownViewer()->viewerArea();
    const Vec2 cell(area.getMinX() + area.size.width * 0.25f, area.getMinY() + area.size.height * 0.25f);
    d.clickAt(cell.x, cell.y, 5);
    ASSERT_TRUE(d.waitForNode("capture"));
    ASSERT_TRUE(d.clickNode("capture", 5));
    ASSERT_TRUE(d.waitFrames([] { return favourites(2) == 1; }, 600));
    const std::string favouriteFolder = fwtest::E2EDriver::writablePath() + "kq/favorite/";
    const std::vector<std::string> dicom = filesEndingIn(favouriteFolder, ".dcm");
    ASSERT_EQ(dicom.size(), 1u);
    std::string dump;
    EXPECT_EQ(d.runCommand("/usr/bin/dcmdump", {"+P", "0028,0010", dicom[0]}, 60, &dump), 0) << dump;
    EXPECT_NE(dump.find("(0028,0010) US 64"), std::string::npos) << dump;
    EXPECT_TRUE(d.waitFrames([&] { return badge(d) == "1"; }, 600)) << badge(d);
    d.shot("01-badge-after-favourite");

    // The capture menu's "Whole Screen", then the quick bar's "favorite":
    // two JPEG captures, the badge at 3.
    // On a low window the tool page scrolls: the wheel over the tool column,
    // turned towards the user, brings the capture button into the window.
    ASSERT_TRUE(e2e::toolIntoView(d, "btnCmdCapture"));
    ASSERT_TRUE(d.clickNode("btnCmdCapture"));
    ASSERT_TRUE(d.waitForNode("captureMenu"));
    d.shot("02-capture-menu");
    ASSERT_TRUE(d.clickText("Whole Screen", "captureMenu", 5));
    ASSERT_TRUE(d.waitFrames([] { return favourites(1) == 1; }, 600));
    d.clickAt(cell.x, cell.y, 5);
    ASSERT_TRUE(d.waitForNode("favorite"));
    ASSERT_TRUE(d.clickNode("favorite", 5));
    ASSERT_TRUE(d.waitFrames([] { return favourites(1) == 2; }, 600));
    const std::vector<std::string> jpegs =
        filesEndingIn(fwtest::E2EDriver::writablePath() + "kq/tmp/capture/", ".jpg");
    EXPECT_EQ(jpegs.size(), 2u);
    EXPECT_TRUE(d.waitFrames([&] { return badge(d) == "3"; }, 600)) << badge(d);
    d.shot("03-badge-after-captures");

    // The favourites screen: the DICOM favourite with its thumbnail and the
    // two captures.
    imageViewerPC* viewerScreen = shownViewer();
    float viewerWidth = 0, viewerLevel = 0;
    ASSERT_TRUE(viewerScreen->viewerMulti->getFocusedWindowLevel(viewerWidth, viewerLevel));
    ASSERT_TRUE(d.clickNode("btnCmdFavorite"));
    ASSERT_TRUE(d.waitForNode("favoriteList", 120));
    auto* screen = dynamic_cast<favoriteList*>(d.findVisible("favoriteList"));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(d.waitFrames([&] { return fileRows(screen, false).size() == 2 && fileRows(screen, true).size() == 1; },
                             300));
    const std::string thumbnail = captureList::thumbnailName(dicom[0]);
    EXPECT_TRUE(d.waitFrames([&] { return fs::exists(thumbnail); }, 600)) << thumbnail;
    EXPECT_TRUE(d.waitFrames([&] { return e2e::showsThumbnail(screen, dicom[0]); }, 600));
    d.shot("04-favourites");

    // A touched capture shows on the right.
    Node* picture = fileRows(screen, false)[0]->getChildByTag(captureList::kPictureTag);
    const Rect shown = fwtest::E2EDriver::worldRect(picture);
    d.clickAt(shown.getMidX(), shown.getMidY(), 5);
    EXPECT_TRUE(d.waitFrames([&] { return screen->pictureView && screen->pictureView->isVisible(); }, 300));
    d.shot("05-capture-shown");

    // The touched DICOM favourite opens in the favourite viewer; its window
    // menu and editor change that cell and not the viewer screen beneath.
    Node* dicomPicture = fileRows(screen, true)[0]->getChildByTag(captureList::kPictureTag);
    const Rect favourite = fwtest::E2EDriver::worldRect(dicomPicture);
    d.clickAt(favourite.getMidX(), favourite.getMidY(), 5);
    favoriteView* viewer = screen->viewer;
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(d.waitFrames([&] { return viewer->filePath == dicom[0] && viewer->viewer; }, 300));
    // The slice itself is drawn (the phantom's grey body at the cell's centre),
    // not hidden under the screen's own panels, once the file is read.
    const Size win = Director::getInstance()->getWinSize();
    const int x = static_cast<int>((screen->listWidth + win.width - viewer->toolWidth) / 2);
    const int y = static_cast<int>(win.height / 2);
    int centre = -1;  // red at the cell's centre; -1 while no frame is read
    d.waitFrames(
        [&] {
          const fwtest::FramePixels frame = d.grabFrame();
          centre = frame.rgb.empty() ? -1 : frame.at(x, y)[0];
          return centre > 90 && centre < 200;
        },
        300);
    d.shot("06-favourite-shown");
    ASSERT_NE(centre, -1) << "no frame read";
    EXPECT_GT(centre, 90);
    EXPECT_LT(centre, 200);
    ASSERT_TRUE(d.clickNode("btnCmdWL", 5));
    ASSERT_TRUE(d.waitForNode("windowLevelMenu"));
    d.shot("07-favourite-window-menu");
    ASSERT_TRUE(d.clickText("Abdomen", "windowLevelMenu", 5));
    float width = 0, level = 0;
    // The preset reaches the cell as a post.
    d.waitFrames([&] { return viewer->viewer->getFocusedWindowLevel(width, level) && width == 400.0f && level == 60.0f; },
                 120);
    ASSERT_TRUE(viewer->viewer->getFocusedWindowLevel(width, level));
    EXPECT_FLOAT_EQ(width, 400.0f);
    EXPECT_FLOAT_EQ(level, 60.0f);
    ASSERT_TRUE(d.clickNode("btnCmdWL", 5));
    ASSERT_TRUE(d.clickText(NSUI::getLocalizedString("tool_ww_Input"), "windowLevelMenu", 5));
    ASSERT_TRUE(d.waitForNode("editWW_view"));
    d.shot("08-favourite-editor");
    for (const char* field : {"editWW", "editWL"})
      ASSERT_TRUE(d.retype(dynamic_cast<NSUI::NSTextField*>(d.findVisibleIn("editWW_view", field)),
                           std::string(field) == "editWW" ? "1000" : "200"))
          << field;
    d.press(SDLK_ESCAPE, 5);
    EXPECT_EQ(d.findVisible("editWW_view"), nullptr);
    // The editor's window arrives as a serial post: behind whatever else
    // waits in that queue, one a frame.
    EXPECT_TRUE(d.waitFrames([&] { return viewer->viewer->getFocusedWindowLevel(width, level) && width == 1000.0f; }, 300));
    ASSERT_TRUE(viewer->viewer->getFocusedWindowLevel(width, level));
    EXPECT_FLOAT_EQ(width, 1000.0f);
    EXPECT_FLOAT_EQ(level, 200.0f);
    float beneathWidth = 0, beneathLevel = 0;
    ASSERT_TRUE(viewerScreen->viewerMulti->getFocusedWindowLevel(beneathWidth, beneathLevel));
    EXPECT_FLOAT_EQ(beneathWidth, viewerWidth);
    EXPECT_FLOAT_EQ(beneathLevel, viewerLevel);

    // Everything checked and shared: the mail program gets the three files
    // (it writes them one line at a time).
    ASSERT_TRUE(d.clickNode("chkAll", 5));
    ASSERT_TRUE(d.clickNode("btnShare", 5));
    std::vector<std::string> shared = jpegs;
    shared.push_back(dicom[0]);
    std::string mail;
    EXPECT_TRUE(d.waitFrames(
        [&] {
          std::ifstream in(mailLog);
          mail.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
          for (const std::string& file : shared)
            if (mail.find(file) == std::string::npos) return false;
          return true;
        },
        1200))
        << mail;
    for (const std::string& jpeg : jpegs) EXPECT_NE(mail.find(jpeg), std::string::npos) << mail;

    // One capture checked and removed: its row and file go.
    ASSERT_TRUE(d.clickNode("chkAll", 5));
    NSUI::NSTableViewCell* first = fileRows(screen, false)[0];
    const Rect box = fwtest::E2EDriver::worldRect(first->getChildByTag(captureList::kCheckBoxTag));
    d.clickAt(box.getMidX(), box.getMidY(), 5);
    ASSERT_TRUE(d.clickNode("btnRemove", 5));
    EXPECT_TRUE(d.waitFrames([&] { return fileRows(screen, false).size() == 1; }, 60));
    EXPECT_EQ(favourites(1), 1);
    int left = 0;
    for (const std::string& jpeg : jpegs) left += fs::exists(jpeg) ? 1 : 0;
    EXPECT_EQ(left, 1);
    d.shot("09-after-removal");

    // Back in the viewer the badge is gone: the favourites were seen.
    ASSERT_TRUE(d.clickNode("goBack", 5));
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() != nullptr; }, 120));
    d.waitFrames([&] { return badge(d).empty(); }, 120);
    EXPECT_EQ(badge(d), "");
  });
  EXPECT_EQ(rc, 0);
}
