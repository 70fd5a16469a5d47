// screens: 1920x1080 1280x800
// Captures and favourites in the running program: a CT series sent by a
// DICOM peer, the viewer screen pushed on it as the study browser pushes it,
// then only SDL events: the quick bar's "capture" keeps the slice as a
// favourite DICOM file, the capture menu and the quick bar's "favorite"
// write JPEG captures, and the badge over the favourites button counts them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/viewer/imageViewerPC.h"
#include "e2e/e2e_scenario.h"
#include "shell/AppDelegate.h"

USING_NS_CC;
namespace fs = std::filesystem;

namespace {

imageViewerPC* shownScreen() {
  Scene* scene = Director::getInstance()->getRunningScene();
  return scene ? dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC")) : nullptr;
}

long long favourites(int type) {
  return fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM favorite WHERE type = " + std::to_string(type));
}

// The files of `folder` whose names end in `suffix`.
std::vector<std::string> filesEndingIn(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().string();
    if (entry.is_regular_file() && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(name);
  }
  return out;
}

// What the badge over the viewer's favourites button reads; "" when hidden.
std::string badge(fwtest::E2EDriver& d) {
  auto* label = dynamic_cast<Label*>(d.findVisible("favoriteNodes"));
  return label ? label->getString() : "";
}

}  // namespace

class Favourites : public fwtest::E2EScenario {};

TEST_F(Favourites, CapturesAndAFavouriteFromTheViewerRaiseTheBadge) {
  ASSERT_TRUE(makeFixtures({"--only", "ct_phantom", "--size", "64x64", "--slices", "40"}));

  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    d.frames(5);
    std::string log;
    ASSERT_EQ(d.runCommand("/usr/bin/storescu",
                           {"-aec", "fernwick", "+sd", "127.0.0.1", "4587", fixtures + "ct_phantom_HFS"}, 300, &log),
              0)
        << log;
    ASSERT_TRUE(d.waitFrames([] { return fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM image") == 40; },
                             3600));
    const std::string series = fwtest::E2EDriver::queryLibraryText("SELECT path FROM series");
    ASSERT_FALSE(series.empty());

    Director::getInstance()->pushScene(imageViewerPC::createScene(series));
    ASSERT_TRUE(d.waitForNode("btnViewAxial", 1200));
    d.frames(10);
    EXPECT_EQ(badge(d), "");

    // The quick bar over the focused cell: "capture" keeps the slice as a
    // favourite DICOM file that DCMTK reads.
    const Rect area = shownScreen()->viewerArea();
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
    EXPECT_TRUE(d.waitFrames([&] { return badge(d) == "1"; }, 60));
    d.shot("01-badge-after-favourite");

    // The capture menu's "Whole Screen", then the quick bar's "favorite":
    // two JPEG captures, the badge at 3.
    // On a low window the tool page scrolls: the wheel over the tool column,
    // turned towards the user, brings the capture button into the window.
    Node* column = d.findVisible("imageTool");
    ASSERT_NE(column, nullptr);
    const Rect columnRect = fwtest::E2EDriver::worldRect(column);
    for (int i = 0; i < 60; ++i) {
      Node* button = d.findVisible("btnCmdCapture");
      ASSERT_NE(button, nullptr);
      if (fwtest::E2EDriver::worldRect(button).getMinY() >= 0) break;
      d.wheelAt(columnRect.getMidX(), columnRect.getMidY(), -1);
    }
    ASSERT_GE(fwtest::E2EDriver::worldRect(d.findVisible("btnCmdCapture")).getMinY(), 0);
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
    EXPECT_TRUE(d.waitFrames([&] { return badge(d) == "3"; }, 60));
    d.shot("03-badge-after-captures");
  });
  EXPECT_EQ(rc, 0);
}
