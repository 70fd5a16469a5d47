// The study and series browser in a real SDL window under a virtual screen,
// over the real library with series stored through its storage server:
// the pushed browser at 1280 x 800 with a series' thumbnails and its
// protocol strip, the side panel of a 1920 x 1080 window, and a series row's
// tool uncovered by a drag from the row's left edge. Input is pushed as SDL
// events; each state is captured (kept in FW_SHOT_DIR when set) and probed.
//
// The program runs itself again inside a network namespace of its own (the
// storage server binds its fixed port).
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/browse/studyList.h"
#include "app/data/dataService.h"
#include "app/data/dcmCallbacks.h"
#include "app/data/dcmMessages.h"
#include "app/data/dicomDB.h"
#include "engine/cocos2d.h"
#include "engine/platform/Image.h"
#include "screen_window.h"
#include "support/window_input.h"
#include "toolkit/foundation/NSDBUtil.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/widgets/NSActivity.h"
#include "tools/dcmfixtures/fixtures.h"

USING_NS_CC;
namespace fs = std::filesystem;
using fwtest::near;
using fwtest::pixelAt;
using fwtest::Rgb;

namespace {

constexpr uint32_t tag(uint16_t g, uint16_t e) { return (uint32_t(g) << 16) | e; }

struct SeriesSpec {
  int study;
  std::string number, modality, description, institution, kvp, ma;
  int images;
};

class StudyWindow : public screentest::ScreenWindow {
 protected:
  void open(int width, int height) {
    if (screentest::g_noScreen) GTEST_SKIP() << "no display";
    openScreen("study", width, height, Color4B(38, 44, 52, 255), 40);
    // The storage server's messages reach the library as the shell wires them.
    dcmSDK::setLogCallback(dcmLogCallback);
    dcmSDK::setMsgCallback(dcmMsgCallback);
    dcmSDK::setgb2utf8Callback(dcmGb2Utf8Callback);
    db = dataService::getInstance()->database;
    ASSERT_NE(db, nullptr);
    db->storeObserver = [this](const std::string&, bool) { ++stored; };
  }
  void TearDown() override {
    if (dataService* service = dataService::getInstanceIfExists()) service->stop();
    dataService::destroyInstance();
    if (config) closeScreen();
  }

  // Two studies of one patient: a CT of 12 images and a scout in the first,
  // an MR of 7 in the second; every image converts to a picture of its own.
  void storePatient() {
    const std::vector<SeriesSpec> specs{
        {0, "2", "CT", "Thorax 1.0 B31f", "Fernwick General", "120", "210", 12},
        {0, "1", "CT", "Topogram 0.6 T20f", "Fernwick General", "100", "35", 2},
        {1, "5", "MR", "T2 tse tra", "Fernwick Imaging Centre", "", "", 7},
    };
    std::string cmd = "storescu -aec fernwick 127.0.0.1 4587";
    size_t count = 0;
    for (const auto& s : specs) {
      const std::string study = "1.2.826.0.1.3680043.10.2003." + std::to_string(s.study);
      const std::string series = study + "." + s.number;
      const std::string folder = dir + "/src/" + series;
      fs::create_directories(folder);
      for (int i = 0; i < s.images; ++i) {
        const std::string path = folder + "/" + std::to_string(i) + ".dcm";
        dcmfixtures::writeTagged(path,
                                 {{tag(0x0010, 0x0010), "MUSTERMANN^ERIKA"},
                                  {tag(0x0010, 0x0020), "FW-20231"},
                                  {tag(0x0010, 0x0030), "19640812"},
                                  {tag(0x0010, 0x0040), "F"},
                                  {tag(0x0020, 0x000D), study},
                                  {tag(0x0020, 0x0010), s.study ? "MR-4471" : "CT-9902"},
                                  {tag(0x0008, 0x0020), s.study ? "20240211" : "20240302"},
                                  {tag(0x0008, 0x1030), s.study ? "MRI head" : "CT chest, abdomen and pelvis with contrast, portal venous phase"},
                                  {tag(0x0008, 0x0080), s.institution},
                                  {tag(0x0020, 0x000E), series},
                                  {tag(0x0020, 0x0011), s.number},
                                  {tag(0x0008, 0x103E), s.description},
                                  {tag(0x0008, 0x0060), s.modality},
                                  {tag(0x0018, 0x0060), s.kvp},
                                  {tag(0x0018, 0x1151), s.ma},
                                  {tag(0x0008, 0x0018), series + "." + std::to_string(i + 1)},
                                  {tag(0x0020, 0x0013), std::to_string(i + 1)},
                                  {tag(0x0028, 0x1050), std::to_string(-200 + 60 * i)},
                                  {tag(0x0028, 0x1051), "900"}},
                                 128, 128);
        cmd += " " + path;
        ++count;
      }
    }
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(stepUntil([&] { return stored >= count; }, 60));
    step(30);
    NSUI::NSDBUtil conn;
    ASSERT_TRUE(conn.open(db->dbFolder + "dicomDB"));
    NSUI::NSDBDataModel m;
    ASSERT_TRUE(conn.getRecord("select ID from patient", &m));
    ASSERT_EQ(m.getRowCount(), 1);
    patient = m.getValue(0, 0);
  }

  bool loaded(studyList* list) {
    return stepUntil([&] { return list->rowsLoaded && !list->loading; }, 30) &&
           stepUntil([&] { return !list->shownThumbFolder.empty() && !list->thumbBusy->load(); }, 30);
  }
  // A click in the middle of a study table row, `x` points from its left.
  void clickRow(studyList* list, int64_t row, float x) {
    NSUI::NSTableViewCell* cell = list->studyTable->cellAtIndex(row);
    ASSERT_NE(cell, nullptr);
    const Vec2 at = cell->convertToWorldSpace(Vec2(x, cell->cellSize.height / 2));
    input().mouseButton(true, at);
    step(2);
    input().mouseButton(false, at);
    step(4);
  }
  int64_t rowOf(studyList* list, const std::string& number) {
    for (int64_t i = 0; i < list->studyTable->getRowCount(); ++i)
      if (!list->rowAt(i)->isHeader() && list->rowAt(i)->seriesNumber == number) return i;
    return -1;
  }
  int thumbnailsShown(studyList* list) {
    int n = 0;
    for (int i = 0; i < 6; ++i)
      if (Node* v = list->getChildByNameDeep("thrumb" + std::to_string(i))) n += v->isVisible();
    return n;
  }
  // A picture at a widget's place: bright pixels where the plain column
  // has none.
  bool pictureAt(const Image& img, Node* view) {
    const Vec2 c = centreOf(view);
    const float half = view->getContentSize().width * view->getScale() / 3;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        Rgb p = pixelAt(img, static_cast<int>(c.x + dx * half / 2), static_cast<int>(c.y + dy * half / 2));
        if (p.r + p.g + p.b > 3 * 200) return true;
      }
    return false;
  }

  dicomDB* db = nullptr;
  size_t stored = 0;
  std::string patient;
};

}  // namespace

// The pushed browser: headers and series rows, the thumbnails of the series
// the load selected, and the strip of the series clicked.
TEST_F(StudyWindow, PushedBrowserShowsThumbnailsAndTheProtocolStrip) {
  open(1280, 800);
  storePatient();
  Scene* browser = studyList::createScene();
  auto* list = dynamic_cast<studyList*>(browser->getChildByTag(100));
  ASSERT_NE(list, nullptr);
  list->setPatient(patient);
  director()->pushScene(browser);
  ASSERT_TRUE(loaded(list));
  EXPECT_EQ(list->studyTable->getRowCount(), 5);
  clickRow(list, rowOf(list, "2"), 200);
  ASSERT_TRUE(stepUntil([&] { return !list->thumbBusy->load() && list->protocolStrip->getRowCount() > 0; }, 30));
  // The job's end reaches the screen as a serial post, a frame or more after
  // the job let go of the busy flag: the thumbnails show once it is handled.
  EXPECT_TRUE(stepUntil([&] { return thumbnailsShown(list) == 6; }, 30)) << thumbnailsShown(list);
  step(20);
  Image img;
  capture("study_browser", img);
  for (int i = 0; i < 6; ++i) {
    Node* view = list->getChildByNameDeep("thrumb" + std::to_string(i));
    EXPECT_TRUE(pictureAt(img, view)) << "thumbnail " << i;
  }
  // The header band is darker than a series row.
  NSUI::NSTableViewCell* head = list->studyTable->cellAtIndex(0);
  NSUI::NSTableViewCell* row = list->studyTable->cellAtIndex(1);
  const Vec2 h = head->convertToWorldSpace(Vec2(500, 10));
  const Vec2 r = row->convertToWorldSpace(Vec2(500, 10));
  Rgb hp = pixelAt(img, static_cast<int>(h.x), static_cast<int>(h.y));
  Rgb rp = pixelAt(img, static_cast<int>(r.x), static_cast<int>(r.y));
  EXPECT_LT(hp.r + hp.g + hp.b, rp.r + rp.g + rp.b);
}

// The side panel of a wide window: the right half below a 60-point bar.
TEST_F(StudyWindow, SidePanelOfAWideWindow) {
  open(1920, 1080);
  storePatient();
  studyList* list = studyList::create();
  list->setContentSize(Size(960, 1020));
  list->setPosition(Vec2(960, 0));
  list->setupLayout(true);
  list->setPatient(patient);
  scene->addChild(list, 2);
  ASSERT_TRUE(loaded(list));
  clickRow(list, rowOf(list, "5"), 200);
  ASSERT_TRUE(stepUntil([&] { return !list->thumbBusy->load() && list->protocolStrip->getRowCount() > 0; }, 30));
  EXPECT_TRUE(stepUntil([&] { return thumbnailsShown(list) == 6; }, 30)) << thumbnailsShown(list);
  step(20);
  EXPECT_EQ(list->getChildByNameDeep("goBack"), nullptr);
  Image img;
  capture("study_panel", img);
  for (int i = 0; i < 6; ++i) {
    Node* view = list->getChildByNameDeep("thrumb" + std::to_string(i));
    const Vec2 c = centreOf(view);
    EXPECT_GT(c.x, 960 + 576) << "thumbnail " << i << " right of the table";
    EXPECT_TRUE(pictureAt(img, view)) << "thumbnail " << i;
  }

  // A series shared from the panel (the mail program a stand-in): the busy
  // overlay covers the whole window, not a window's width from the panel's
  // left edge.
  const std::string bin = dir + "/bin";
  fs::create_directories(bin);
  std::ofstream(bin + "/xdg-email") << "#!/bin/sh\nexit 0\n";
  fs::permissions(bin + "/xdg-email", fs::perms::owner_all);
  setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
  ui::Button* share = ui::Button::create();
  share->setName("share");
  share->setUserObject(list->studyTable->cellAtIndex(rowOf(list, "5")));
  list->onButtonClicked(share);
  NSUI::NSActivity* overlay = NSUI::NSActivity::getInstance();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->convertToWorldSpace(Vec2::ZERO), Vec2::ZERO);
  EXPECT_EQ(overlay->getContentSize(), Size(1920, 1080));
  EXPECT_TRUE(stepUntil([] { return NSUI::NSActivity::getInstance() == nullptr; }, 30));
}

// A drag from a series row's left edge uncovers delete, send and share; a
// header row has no tool.
TEST_F(StudyWindow, SeriesRowToolSlidesOut) {
  open(1280, 800);
  storePatient();
  Scene* browser = studyList::createScene();
  auto* list = dynamic_cast<studyList*>(browser->getChildByTag(100));
  list->setPatient(patient);
  director()->pushScene(browser);
  ASSERT_TRUE(loaded(list));
  auto drag = [&](int64_t row) {
    NSUI::NSTableViewCell* cell = list->studyTable->cellAtIndex(row);
    const Vec2 from = cell->convertToWorldSpace(Vec2(20, cell->cellSize.height / 2));
    input().mouseButton(true, from);
    step(2);
    for (int dx = 30; dx <= 260; dx += 30) {
      input().mouseMove(from + Vec2(static_cast<float>(dx), 0), true);
      step(1);
    }
    input().mouseButton(false, from + Vec2(260, 0));
    step(45);
  };
  drag(0);
  EXPECT_EQ(list->studyTable->getSwipeCell(), nullptr);
  drag(rowOf(list, "2"));
  NSUI::NSTableViewCell* swiped = list->studyTable->getSwipeCell();
  ASSERT_NE(swiped, nullptr);
  Node* share = list->studyTable->getChildByNameDeep("share");
  ASSERT_NE(share, nullptr);
  EXPECT_TRUE(share->isVisible());
  Image img;
  capture("study_swipe", img);
  const Vec2 c = centreOf(list->studyTable->getChildByNameDeep("del"));
  EXPECT_TRUE(near(pixelAt(img, static_cast<int>(c.x) - 25, static_cast<int>(c.y) - 10), Rgb{205, 55, 55}, 40));
}

int main(int argc, char** argv) {
  return screentest::runInOwnNamespace(argc, argv, "FW_STUDY_OWN_NETNS");
}
