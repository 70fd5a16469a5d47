// screens: 1920x1080 1280x800
// The study browser in the running program, opened from the home screen's
// row of the first run's example patient as a user opens it (the side panel
// beside the table on a wide window, a pushed screen otherwise): a series
// row's thumbnails and protocol strip, a protocol of the strip and the right
// end of the series row opening the viewer, and the row's swipe menu sharing
// (stand-in xdg-email) and deleting the series.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/browse/studyList.h"
#include "app/viewer/imageViewerPC.h"
#include "e2e/e2e_scenario.h"
#include "shell/AppDelegate.h"

USING_NS_CC;
namespace fs = std::filesystem;

namespace {

Rect rowOf(fwtest::E2EDriver& d, const std::string& name) {
  Node* label = d.findText(name);
  Node* record = label ? label->getParent() : nullptr;
  return record ? fwtest::E2EDriver::worldRect(record) : Rect::ZERO;
}

// The browser shown: the pushed screen (tag 100) or the side panel.
studyList* shownBrowser() {
  Scene* scene = Director::getInstance()->getRunningScene();
  if (!scene) return nullptr;
  if (auto* pushed = dynamic_cast<studyList*>(scene->getChildByTag(100))) return pushed;
  return dynamic_cast<studyList*>(scene->getChildByNameDeep("studylistpc"));
}

imageViewerPC* shownViewer() {
  Scene* scene = Director::getInstance()->getRunningScene();
  return scene ? dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC")) : nullptr;
}

// A shown cell's rectangle in world points.
Rect cellRect(NSUI::NSTableViewCell* cell) {
  return cell ? Rect(cell->convertToWorldSpace(Vec2::ZERO), cell->cellSize) : Rect::ZERO;
}

void swipe(fwtest::E2EDriver& d, const Rect& row) {
  d.drag(Vec2(row.getMinX() + 30, row.getMidY()), Vec2(row.getMinX() + 330, row.getMidY()), 15);
  d.frames(40);
}

}  // namespace

class Browser : public fwtest::E2EScenario {};

TEST_F(Browser, ThumbnailsStripViewerShareAndDeleteOfASeries) {
  const std::string mailLog = env->writable + "mail.args";
  installStandIn("xdg-email", "printf '%s\\n' \"$@\" > '" + mailLog + "'\n");

  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    ASSERT_TRUE(d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800));
    d.frames(30);
    const std::string series = fwtest::E2EDriver::queryLibraryText("SELECT path FROM series");
    ASSERT_FALSE(series.empty());
    const std::string folder = fwtest::E2EDriver::writablePath() + "kq/dicom/" + series + "/";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;

    // The right end of the patient's row opens the browser.
    const Rect patient = rowOf(d, "PHANTOM^CT");
    d.clickAt(patient.getMaxX() - 30, patient.getMidY(), 5);
    ASSERT_TRUE(d.waitFrames([] { return shownBrowser() && shownBrowser()->studyTable->getRowCount() >= 2; }, 600));
    studyList* browser = shownBrowser();
    d.frames(10);

    // The series row, touched left of its open zone: thumbnails and the strip.
    Rect row = cellRect(browser->studyTable->cellAtIndex(1));
    ASSERT_GT(row.size.width, 100);
    d.clickAt(row.getMinX() + 100, row.getMidY(), 5);
    EXPECT_TRUE(d.waitFrames([&] { return fs::exists(folder + "thrumb0") && d.findVisible("thrumb0"); }, 900));
    ASSERT_TRUE(d.waitFrames([&] { return browser->protocolStrip->getRowCount() > 0; }, 120));
    d.frames(30);
    d.shot("01-thumbnails-and-strip");
    std::ifstream png(folder + "thrumb0", std::ios::binary);
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");

    // A protocol of the strip opens the viewer; back to the browser.
    const Rect protocol = cellRect(browser->protocolStrip->cellAtIndex(0));
    d.clickAt(protocol.getMidX(), protocol.getMidY(), 5);
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() && shownViewer()->viewerMulti; }, 1200));
    d.frames(20);
    d.shot("02-viewer-from-the-strip");
    ASSERT_TRUE(d.clickNode("goBack", 5));
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() == nullptr && shownBrowser(); }, 120));

    // The right end of the series row opens the viewer on its folder.
    row = cellRect(browser->studyTable->cellAtIndex(1));
    d.clickAt(row.getMaxX() - 20, row.getMidY(), 5);
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() && shownViewer()->viewerMulti; }, 1200));
    d.shot("03-viewer-from-the-row");
    ASSERT_TRUE(d.clickNode("goBack", 5));
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() == nullptr && shownBrowser(); }, 120));
    d.frames(20);

    // The row's swipe menu: "share" mails the series' archive.
    row = cellRect(browser->studyTable->cellAtIndex(1));
    swipe(d, row);
    d.shot("04-series-swipe-menu");
    ASSERT_TRUE(d.clickNode("share", 5));
    ASSERT_TRUE(d.waitFrames([&] { return fs::exists(mailLog); }, 1200));
    d.frames(10);
    std::string archive;
    std::ifstream in(mailLog);
    for (std::string line; std::getline(in, line);) archive = line;  // the attachment comes last
    EXPECT_NE(archive.find("/kq/tmp/zip/"), std::string::npos) << archive;
    EXPECT_TRUE(fs::exists(archive)) << archive;

    // "del" removes the series: its row, folder and library rows.
    row = cellRect(browser->studyTable->cellAtIndex(1));
    swipe(d, row);
    ASSERT_TRUE(d.clickNode("del", 5));
    EXPECT_TRUE(d.waitFrames(
        [&] { return fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM series") == 0 && !fs::exists(folder); },
        1200));
    EXPECT_EQ(browser->studyTable->getRowCount(), 1);  // the study's header stays
    d.shot("05-series-deleted");
  });
  EXPECT_EQ(rc, 0);
}
