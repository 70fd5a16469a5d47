// The home screen in a real window under Xvfb, on the real library: the
// empty table with its hints, rows (narrow and wide), the network banner,
// a row's swipe menu opened by a pushed drag, and the busy overlays of an
// archive import and of a share. Each look is kept as a screenshot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/browse/patientList.h"
#include "app/browse/shareTo.h"
#include "app/browse/studyList.h"
#include "app/data/dataService.h"
#include "app/data/dcmCallbacks.h"
#include "app/data/dcmMessages.h"
#include "dcmsdk/dcmSDK.h"
#include "engine/cocos2d.h"
#include "engine/platform/Image.h"
#include "engine_gl/support_xvfb.h"
#include "screen_window.h"
#include "toolkit/foundation/NSDBUtil.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/widgets/NSActivity.h"
#include "toolkit/foundation/UILocalConfig.h"

USING_NS_CC;
namespace fs = std::filesystem;

namespace {

struct Patient {
  const char* name;
  const char* id;
  const char* birthday;
  const char* sex;
  const char* updated;  // the latest study's date
  const char* desc;
  int studies, series, images;
};

const Patient kPatients[] = {
    {"MUELLER^ANNA", "PID-20931", "1956.03.12", "F", "2024.03.18", "CT thorax with contrast", 2, 5, 312},
    {"NGUYEN^THANH", "PID-88120", "1979.07.04", "M", "2024.03.18", "MR brain", 1, 7, 1044},
    {"OKAFOR^CHIDI", "PID-11873", "1988.11.21", "M", "2024.03.17", "CT abdomen", 1, 3, 486},
    {"SILVA^MARIA", "PID-40277", "1945.01.30", "F", "2024.03.15", "Chest X-ray", 3, 4, 6},
    {"ANDERSSON^ERIK", "PID-73011", "2001.09.09", "M", "2024.03.14", "CT head", 1, 2, 64},
    {"ROSSI^GIULIA", "PID-55902", "1967.05.25", "F", "2024.03.12", "PET-CT whole body", 1, 6, 1210},
};

class HomeWindow : public screentest::ScreenWindow {
 protected:
  void open(int width, int height) {
    if (screentest::g_noScreen) GTEST_SKIP() << "no display and no Xvfb";
    dcmSDK::setLogCallback(dcmLogCallback);
    dcmSDK::setMsgCallback(dcmMsgCallback);
    openScreen("home", width, height, Color4B(24, 27, 33, 255), 40);
    service = dataService::getInstance();
    director()->getScheduler()->unscheduleAllForTarget(service);
    NSUI::UILocalConfig::setStringForKey("app_init_db", "0");
    screen = patientList::create();
    ASSERT_NE(screen, nullptr);
    scene->addChild(screen);
    step(5);
  }
  void TearDown() override {
    if (screentest::g_noScreen) return;
    if (screen) screen->removeFromParentAndCleanup(true);
    step(2);
    if (service) {
      service->stop();
      dataService::destroyInstance();
    }
    step(2);
    closeScreen();
  }
  void rows(int count) {
    NSUI::NSDBDataModel model;
    for (int i = 0; i < count; ++i) {
      // Past the six, the same people again under ids of their own.
      const Patient& p = kPatients[i % std::size(kPatients)];
      const std::string id = std::string(p.id) + (i < int(std::size(kPatients)) ? "" : "-" + std::to_string(i));
      for (const std::string& v :
           {std::to_string(i + 1), id, std::string(p.name), std::string(p.birthday),
            std::string(p.sex), std::string(p.updated), std::string(p.desc), "p" + std::to_string(i) + "/st/se",
            std::to_string(p.studies), std::to_string(p.series), std::to_string(p.images)})
        model.addValue(v);
      model.commitRow();
    }
    screen->onPatientRows(&model);
    step(5);
  }
  void shot(const std::string& name) {
    Image img;
    capture(name, img);
  }

  dataService* service = nullptr;
  patientList* screen = nullptr;
};

TEST_F(HomeWindow, EmptyTableWithHints) {
  open(1280, 800);
  step(30);
  Node* hints = screen->getChildByTag(patientList::kHintTag);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE(hints->isVisible());
  shot("home_empty");
  // Half way through the sequence the second picture shows. Nothing runs
  // beside the screen here, so its 12 s pass without waiting between frames.
  frameSleepMs = 0;
  step(60 * 12);
  shot("home_empty_second_hint");
}

TEST_F(HomeWindow, RowsBannerAndSwipeMenu) {
  open(1280, 800);
  rows(6);
  NSUI::NSNotificationCenter::getInstance()->postNotificationText(
      nullptr, NOTIFY_PATIENT_ROW_UPDATE,
      R"({"patientID":"2","updateTime":"2024-03-18 10:02:13","studyDate":"2024.03.19","studyNumber":"0","seriesNumber":"1","imageNumber":"120"})",
      nullptr, false);
  step(5);
  EXPECT_TRUE(screen->listView->getRows().size() == 6);
  shot("home_rows");

  NSUI::NSNotificationCenter::getInstance()->postNotificationInt(nullptr, NOTIFY_NODE_COUNT, 3, nullptr, false);
  step(30);
  shot("home_nodes_badge");
  NSUI::NSNotificationCenter::getInstance()->postNotificationInt(nullptr, NOTIFY_NODE_COUNT, -1, nullptr, false);
  step(40);
  EXPECT_TRUE(screen->getChildByTag(patientList::kBannerTag)->isVisible());
  shot("home_banner");
  NSUI::NSNotificationCenter::getInstance()->postNotificationInt(nullptr, NOTIFY_NODE_COUNT, 0, nullptr, false);
  step(40);

  // A drag to the right starting in the left fifth of the second row.
  NSUI::NSTableViewCell* cell = screen->listView->cellAtIndex(1);
  ASSERT_NE(cell, nullptr);
  const Vec2 start = cell->convertToWorldSpace(Vec2(40, 50));
  input().mouseMove(start);
  input().mouseButton(true, start);
  step();
  for (int dx = 20; dx <= 300; dx += 20) {
    input().mouseMove(start + Vec2(dx, 0), true);
    step();
  }
  input().mouseButton(false, start + Vec2(300, 0));
  step(60);
  Node* del = screen->listView->getChildByNameDeep("del");
  ASSERT_NE(del, nullptr);
  EXPECT_TRUE(del->isVisible());
  shot("home_swipe_menu");

  // The query window over the home screen, opened by its button.
  input().mouseButton(true, Vec2(1200, 700));
  input().mouseButton(false, Vec2(1200, 700));
  step(40);
  Node* search = screen->getChildByNameDeep("search");
  ASSERT_NE(search, nullptr);
  const Vec2 at = centreOf(search);
  input().mouseMove(at);
  input().mouseButton(true, at);
  step();
  input().mouseButton(false, at);
  step(30);
  EXPECT_NE(screen->getChildByNameDeep("dcmFind.csb"), nullptr);
  shot("home_query_window");
}

TEST_F(HomeWindow, WideWindowWithSidePanel) {
  open(1920, 1080);
  rows(6);
  step(10);
  EXPECT_NE(screen->getChildByName(patientList::kPanelName), nullptr);
  shot("home_wide");
}

// With the network banner up, the table ends under it and its last patient
// can be wheeled into view; one wheel notch moves one row; the patient
// whose studies show beside the table keeps its row marked while the table
// scrolls, until another patient is opened.
TEST_F(HomeWindow, BannerWheelAndTheShownPatient) {
  open(1920, 1080);
  const int count = 14;
  rows(count);
  step(10);
  NSUI::NSNotificationCenter::getInstance()->postNotificationInt(nullptr, NOTIFY_NODE_COUNT, -1, nullptr, false);
  step(40);
  Node* banner = screen->getChildByTag(patientList::kBannerTag);
  ASSERT_TRUE(banner && banner->isVisible());
  NSUI::NSListView* table = screen->listView;
  const float bannerBottom = banner->getPositionY() - patientList::kBannerHeight;
  const Rect box = table->getBoundingBox();
  EXPECT_FLOAT_EQ(box.getMinY(), 0);
  EXPECT_FLOAT_EQ(box.getMaxY(), bannerBottom);

  // SDL reports the wheel where the system pointer really is.
  SDL_WarpMouseInWindow(SDL_GL_GetCurrentWindow(), 400, 1080 - 500);
  input().mouseMove(Vec2(400, 500));
  step(2);
  const float y0 = table->getContentOffset().y;
  input().wheel(-1);
  step(2);
  EXPECT_FLOAT_EQ(std::fabs(table->getContentOffset().y - y0), patientList::kRowHeight);
  for (int i = 0; i < count; ++i) {
    input().wheel(-1);
    step();
  }
  step(5);
  NSUI::NSTableViewCell* last = table->cellAtIndex(count - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_GE(last->convertToWorldSpace(Vec2::ZERO).y, -0.5f);
  EXPECT_LE(last->convertToWorldSpace(Vec2(0, patientList::kRowHeight)).y, bannerBottom + 0.5f);
  shot("home_banner_last_row");

  // Which shown rows carry the mark.
  auto marked = [table] {
    std::vector<int64_t> out;
    for (NSUI::NSTableViewCell* cell : table->getVisibleCells())
      if (cell->getChildByTag(NSUI::NSTableViewDelegate::kHighlightTag)) out.push_back(cell->rowIndex);
    std::sort(out.begin(), out.end());
    return out;
  };
  // The first row's patient was opened on arrival; now the one before last.
  NSUI::NSTableViewCell* chosen = table->cellAtIndex(count - 2);
  ASSERT_NE(chosen, nullptr);
  const Vec2 at = chosen->convertToWorldSpace(Vec2(300, 50));
  input().mouseMove(at);
  input().mouseButton(true, at);
  step();
  input().mouseButton(false, at);
  step(20);
  auto* panel = dynamic_cast<studyList*>(screen->getChildByName(patientList::kPanelName));
  ASSERT_NE(panel, nullptr);
  // (Its query for the first patient finds no rows in the empty library, so
  // the new one waits as the wanted patient.)
  EXPECT_EQ(panel->wantedPatientID.empty() ? panel->patientID : panel->wantedPatientID, std::to_string(count - 1));
  EXPECT_EQ(marked(), std::vector<int64_t>{count - 2});
  // Away and back: the recycled cells take the mark with their rows.
  for (int i = 0; i < count; ++i) {
    input().wheel(1);
    step();
  }
  step(5);
  EXPECT_EQ(marked(), std::vector<int64_t>{});
  for (int i = 0; i < count; ++i) {
    input().wheel(-1);
    step();
  }
  step(5);
  EXPECT_EQ(marked(), std::vector<int64_t>{count - 2});
  shot("home_shown_patient_marked");
}

TEST_F(HomeWindow, BusyOverlays) {
  open(1280, 800);
  rows(2);
  // An archive of many entries keeps the unpack overlay up for a while.
  const std::string in = dir + "/in";
  fs::create_directories(in + "/many");
  const std::string block(32 * 1024, 'x');
  for (int i = 0; i < 3000; ++i) std::ofstream(in + "/many/" + std::to_string(i) + ".bin") << block << i;
  ASSERT_EQ(std::system(("cd '" + in + "' && zip -q -0 -r many.zip many").c_str()), 0);
  // Its button, pressed through the window as soon as it shows, stops the
  // unpack: nothing is imported and the archive's folder goes.
  screen->importPath(in + "/many.zip");
  step();
  ASSERT_NE(NSUI::NSActivity::getInstance(), nullptr);
  Node* cancel = nullptr;
  for (Node* c : NSUI::NSActivity::getInstance()->getChildren())
    if (dynamic_cast<ui::Button*>(c)) cancel = c;
  ASSERT_NE(cancel, nullptr);
  const Vec2 at = centreOf(cancel);
  input().mouseMove(at);
  input().mouseButton(true, at);
  step();
  input().mouseButton(false, at);
  ASSERT_TRUE(stepUntil([] { return NSUI::NSActivity::getInstance() == nullptr; }, 60));
  EXPECT_FALSE(fs::exists(dir + "/w/kq/tmp/unzip/1"));
  // The same archive again, left to run: the overlay's look.
  screen->importPath(in + "/many.zip");
  step(3);
  ASSERT_NE(NSUI::NSActivity::getInstance(), nullptr);
  shot("home_unpack_overlay");
  ASSERT_TRUE(stepUntil([] { return NSUI::NSActivity::getInstance() == nullptr; }, 60));

  setenv("PATH", (dir + "/nothing").c_str(), 1);
  shareTo* share = shareTo::create();
  screen->addChild(share);
  share->shareFolder(in + "/many", "MUELLER^ANNA");
  step(3);
  ASSERT_NE(NSUI::NSActivity::getInstance(), nullptr);
  shot("home_share_overlay");
  ASSERT_TRUE(stepUntil([] { return NSUI::NSActivity::getInstance() == nullptr; }, 60));
  step(5);
  shot("home_share_no_mail");

  // The share overlay's button, pressed through the window, fails the share.
  share = shareTo::create();
  screen->addChild(share);
  share->shareFolder(in + "/many", "MUELLER^ANNA");
  step();
  ASSERT_NE(NSUI::NSActivity::getInstance(), nullptr);
  Node* stop = nullptr;
  for (Node* c : NSUI::NSActivity::getInstance()->getChildren())
    if (dynamic_cast<ui::Button*>(c)) stop = c;
  ASSERT_NE(stop, nullptr);
  input().mouseMove(centreOf(stop));
  input().mouseButton(true, centreOf(stop));
  step();
  input().mouseButton(false, centreOf(stop));
  ASSERT_TRUE(stepUntil([] { return NSUI::NSActivity::getInstance() == nullptr; }, 60));
  step(3);
  Node* box = scene->getChildByName("messageBox");
  auto* text = box ? dynamic_cast<ui::Text*>(box->getChildByNameDeep("messageBox.text")) : nullptr;
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->getString(), NSUI::getLocalizedString("compressFail"));
}

}  // namespace

int main(int argc, char** argv) {
  // The wide-window cases need a screen of 1920 x 1080.
  if (!std::getenv("FW_XVFB_SCREEN")) setenv("FW_XVFB_SCREEN", "1920x1080x24", 1);
  return screentest::runInOwnNamespace(argc, argv, "FW_HOME_OWN_NETNS");
}
