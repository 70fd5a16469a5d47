// screens: 1920x1080 1280x800
// The study browser in the running program, opened from the home screen's
// row of the first run's example patient as a user opens it (the side panel
// beside the table on a wide window, a pushed screen otherwise): a series
// row's thumbnails and protocol strip, a protocol of the strip and the right
// end of the series row opening the viewer, and the row's swipe menu sharing
// (stand-in xdg-email), sending to Orthanc and deleting the series; a series
// stored by a DICOM peer into the shown study, two Ctrl-selected series in
// "compare2d", and a capture in the viewer counted by the home screen's
// favourites badge.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/browse/patientList.h"
#include "app/browse/studyList.h"
#include "app/data/dcmSend.h"
#include "app/data/orthanc_peer.h"
#include "app/viewer/imageViewerPC.h"
#include "e2e/e2e_scenario.h"
#include "e2e/e2e_screens.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "shell/AppDelegate.h"

USING_NS_CC;
namespace fs = std::filesystem;

using e2e::cellRect;
using e2e::rowOf;
using e2e::shownBrowser;
using e2e::shownViewer;
using e2e::swipe;

namespace {

// The browser's series row (its second) where it comes to rest.
Rect settledSeriesRow(fwtest::E2EDriver& d, studyList* browser) {
  return e2e::settled(d, [browser] { return cellRect(browser->studyTable->cellAtIndex(1)); });
}

// The example patient's studies, opened as a user opens them: the right end
// of its row on the home screen, once the example's import has placed all
// its images (its row shows with the first; the cases count, send, share
// and delete the whole series). Null when they do not show.
studyList* openExamplePatient(fwtest::E2EDriver& d) {
  if (!d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800)) return nullptr;
  if (!e2e::waitForExample(d)) return nullptr;
  const Rect patient = e2e::settledRow(d, "PHANTOM^CT");
  d.clickAt(patient.getMaxX() - 30, patient.getMidY(), 5);
  if (!d.waitFrames([] { return shownBrowser() && shownBrowser()->studyTable->getRowCount() >= 2; }, 1200))
    return nullptr;
  // The series row is touched where it settles.
  settledSeriesRow(d, shownBrowser());
  return shownBrowser();
}

// Remembers a DICOM node in the running program's library as a reply to its
// echo would (heard just now, under the echo's id "dcm:<ip>:<port>"); false
// when the library could not be written.
bool rememberNode(const std::string& name, const std::string& ip, uint16_t port) {
  const std::string file = fwtest::E2EDriver::writablePath() + "kq/dicom/dicomDB";
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO neighbor(device, name, lastTime, saveType, ip, port, appid, wifi) "
                                "VALUES (5, ?, '', 3, ?, ?, ?, datetime('now', 'localtime'))",
                                -1, &st, nullptr) == SQLITE_OK;
  const std::string portText = std::to_string(port), appid = "dcm:" + ip + ":" + portText;
  if (ok) {
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, ip.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, portText.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, appid.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(st) == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

// The study table's rows, for failure messages: "[H study]" or "[number:images]".
std::string describeRows(studyList* browser) {
  std::string out;
  for (int64_t i = 0; i < browser->studyTable->getRowCount(); ++i) {
    studyList::listObject* row = browser->rowAt(i);
    if (!row) continue;
    out += row->isHeader() ? "[H " + row->studyID + "]"
                           : "[" + row->seriesNumber + ":" + std::to_string(row->imageCount) + "]";
  }
  return out;
}

// A click with the left Ctrl key held, pressed and released as SDL reports it.
void ctrlClick(fwtest::E2EDriver& d, const Vec2& p) {
  d.push(fwtest::keyEvent(d.windowId(), SDL_KEYDOWN, SDLK_LCTRL));
  d.frame();
  d.clickAt(p.x, p.y, 2);
  d.push(fwtest::keyEvent(d.windowId(), SDL_KEYUP, SDLK_LCTRL));
  d.frames(2);
}

// The first node named `name` below `node` outside any study browser.
Node* outsideBrowsers(Node* node, const std::string& name) {
  if (!node || dynamic_cast<studyList*>(node)) return nullptr;
  if (node->getName() == name) return node;
  for (Node* child : node->getChildren())
    if (Node* found = outsideBrowsers(child, name)) return found;
  return nullptr;
}
// The home screen's own favourites badge (the side panel has one too);
// "" while hidden.
std::string homeBadge() {
  Node* button = outsideBrowsers(Director::getInstance()->getRunningScene(), "btnFavorite");
  Node* bar = button ? button->getParent() : nullptr;
  auto* label = bar ? dynamic_cast<Label*>(bar->getChildByName("favoriteNodes")) : nullptr;
  return label && label->isVisible() ? label->getString() : "";
}

// The patient row's counts ("studies-series-images") and its new-files mark.
std::string countsOf(fwtest::E2EDriver& d, const std::string& name) {
  Node* label = d.findText(name);
  Node* record = label ? label->getParent() : nullptr;
  auto* counts = record ? dynamic_cast<ui::Text*>(record->getChildByName("imageNumber")) : nullptr;
  return counts ? counts->getString() : "";
}
bool markedRow(fwtest::E2EDriver& d, const std::string& name) {
  Node* label = d.findText(name);
  Node* mark = label && label->getParent() ? label->getParent()->getChildByName("newFiles") : nullptr;
  return mark && mark->isVisible();
}

}  // namespace

class Browser : public fwtest::E2EScenario {};

TEST_F(Browser, ThumbnailsStripViewerShareAndDeleteOfASeries) {
  // The arguments land in the log whole: written aside, then renamed.
  const std::string mailLog = env->writable + "mail.args";
  installStandIn("xdg-email",
                 "printf '%s\\n' \"$@\" > '" + mailLog + ".part' && mv '" + mailLog + ".part' '" + mailLog + "'\n");

  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    // The right end of the patient's row opens the browser.
    studyList* browser = openExamplePatient(d);
    ASSERT_NE(browser, nullptr);
    const std::string series = fwtest::E2EDriver::queryLibraryText("SELECT path FROM series");
    ASSERT_FALSE(series.empty());
    const std::string folder = fwtest::E2EDriver::writablePath() + "kq/dicom/" + series + "/";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;

    // The series row, touched left of its open zone: thumbnails and the strip.
    Rect row = cellRect(browser->studyTable->cellAtIndex(1));
    ASSERT_GT(row.size.width, 100);
    d.clickAt(row.getMinX() + 100, row.getMidY(), 5);
    EXPECT_TRUE(d.waitFrames([&] { return fs::exists(folder + "thrumb0") && d.findVisible("thrumb0"); }, 900));
    ASSERT_TRUE(d.waitFrames([&] { return browser->protocolStrip->getRowCount() > 0; }, 300));
    d.waitFrames([&] { return e2e::picturesIn(browser); }, 300);
    d.shot("01-thumbnails-and-strip");
    std::ifstream png(folder + "thrumb0", std::ios::binary);
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");

    // A protocol of the strip opens the viewer; back to the browser.
    const Rect protocol = cellRect(browser->protocolStrip->cellAtIndex(0));
    d.clickAt(protocol.getMidX(), protocol.getMidY(), 5);
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() && shownViewer()->viewerMulti; }, 1200));
    d.waitFrames(e2e::seriesShown, 1200);
    d.shot("02-viewer-from-the-strip");
    ASSERT_TRUE(d.clickNode("goBack", 5));
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() == nullptr && shownBrowser(); }, 120));

    // The right end of the series row opens the viewer on its folder.
    row = settledSeriesRow(d, browser);
    d.clickAt(row.getMaxX() - 20, row.getMidY(), 5);
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() && shownViewer()->viewerMulti; }, 1200));
    d.waitFrames(e2e::seriesShown, 1200);
    d.shot("03-viewer-from-the-row");
    ASSERT_TRUE(d.clickNode("goBack", 5));
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() == nullptr && shownBrowser(); }, 120));

    // The row's swipe menu: "share" mails the series' archive.
    swipe(d, settledSeriesRow(d, browser));
    d.shot("04-series-swipe-menu");
    ASSERT_TRUE(d.clickNode("share", 5));
    ASSERT_TRUE(d.waitFrames([&] { return fs::exists(mailLog); }, 1200));
    std::string archive;
    std::ifstream in(mailLog);
    for (std::string line; std::getline(in, line);) archive = line;  // the attachment comes last
    EXPECT_NE(archive.find("/kq/tmp/zip/"), std::string::npos) << archive;
    EXPECT_TRUE(fs::exists(archive)) << archive;

    // "del" removes the series: its row, folder and library rows.
    swipe(d, settledSeriesRow(d, browser));
    ASSERT_TRUE(d.clickNode("del", 5));
    EXPECT_TRUE(d.waitFrames(
        [&] { return fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM series") == 0 && !fs::exists(folder); },
        1200));
    d.waitFrames([&] { return browser->studyTable->getRowCount() == 1; }, 600);
    EXPECT_EQ(browser->studyTable->getRowCount(), 1) << describeRows(browser);  // the study's header stays
    d.shot("05-series-deleted");
  });
  EXPECT_EQ(rc, 0);
}

// A series of the example patient's study sent by a DICOM peer while the
// study is shown joins it under its header, and the patient's row takes the
// new counts with the mark; two series selected with Ctrl held offer only
// "compare2d", which opens them side by side in the order they were chosen.
TEST_F(Browser, StoredSeriesJoinsTheShownStudyAndTwoSeriesOpenSideBySide) {
  ASSERT_TRUE(makeFixtures({"--only", "ct_phantom", "--size", "32x32", "--slices", "8"}));
  const std::string incoming = fixtures + "ct_phantom_FFS";
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(incoming)) files.push_back(entry.path().string());
  ASSERT_EQ(files.size(), 8u);

  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    studyList* browser = openExamplePatient(d);
    ASSERT_NE(browser, nullptr);
    ASSERT_EQ(browser->studyTable->getRowCount(), 2);
    const std::string study = fwtest::E2EDriver::queryLibraryText("SELECT studyUID FROM study");
    ASSERT_FALSE(study.empty());

    // The peer's series belongs to the shown study (number 3 beside the
    // example's 2): it arrives directly under the study's header.
    std::vector<std::string> modify{"-nb", "-m", "(0020,000d)=" + study, "-m", "(0020,0011)=3"};
    modify.insert(modify.end(), files.begin(), files.end());
    std::string log;
    ASSERT_EQ(d.runCommand("/usr/bin/dcmodify", modify, 60, &log), 0) << log;
    ASSERT_EQ(d.runCommand("/usr/bin/storescu", {"-aec", "fernwick", "+sd", "127.0.0.1", "4587", incoming}, 120, &log),
              0)
        << log;
    ASSERT_TRUE(d.waitFrames(
        [&] {
          studyList::listObject* row = browser->rowAt(1);
          return browser->studyTable->getRowCount() == 3 && row && row->imageCount == 8;
        },
        1800))
        << describeRows(browser);
    // The row's cell shows the new series' size once the table draws it.
    auto descOfRow = [&] {
      auto* cell = browser->studyTable->cellAtIndex(1);
      Node* record = cell ? cell->getChildByTag(studyList::kSeriesTag) : nullptr;
      auto* desc = record ? dynamic_cast<ui::Text*>(record->getChildByNameDeep("imageDesc")) : nullptr;
      return desc ? desc->getString() : std::string("(no description)");
    };
    d.waitFrames([&] { return descOfRow() == "32x32 of 8"; }, 300);
    d.shot("10-stored-series-under-its-header");
    studyList::listObject* header = browser->rowAt(0);
    studyList::listObject* stored = browser->rowAt(1);
    studyList::listObject* example = browser->rowAt(2);
    ASSERT_TRUE(header && example && stored);
    EXPECT_TRUE(header->isHeader());
    EXPECT_EQ(example->seriesNumber, "2");
    EXPECT_EQ(example->imageCount, 20);
    EXPECT_EQ(stored->seriesNumber, "3");
    EXPECT_EQ(stored->seriesDesc, "phantom CT FFS");
    EXPECT_TRUE(studyList::isUsableFolder(stored->folder)) << stored->folder;
    EXPECT_EQ(descOfRow(), "32x32 of 8");

    // Two series chosen with Ctrl held: the strip offers "compare2d" alone.
    const Rect second = e2e::settled(d, [&] { return cellRect(browser->studyTable->cellAtIndex(2)); });
    const Rect first = cellRect(browser->studyTable->cellAtIndex(1));
    d.clickAt(first.getMinX() + 100, first.getMidY(), 5);
    ctrlClick(d, Vec2(second.getMinX() + 100, second.getMidY()));
    ASSERT_EQ(browser->studyTable->getSelectedRows().size(), 2);
    ASSERT_TRUE(d.waitFrames([&] { return browser->protocolStrip->getRowCount() > 0; }, 300));
    std::vector<std::string> types;
    for (Ref* entry : browser->protocolStrip->getRows())
      types.push_back(static_cast<studyList::protocalObject*>(entry)->type);
    EXPECT_EQ(types, std::vector<std::string>{"compare2d"});
    d.waitFrames([&] { return e2e::picturesIn(browser); }, 300);
    d.shot("11-two-series-selected");

    const Rect protocol = cellRect(browser->protocolStrip->cellAtIndex(0));
    d.clickAt(protocol.getMidX(), protocol.getMidY(), 5);
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() && shownViewer()->viewerMulti; }, 1200));
    imageViewerPC* viewer = shownViewer();
    EXPECT_EQ(viewer->layoutId, isImageSDK::appManager::getLayoutId("compare2d"));
    ASSERT_EQ(viewer->seriesPaths.size(), 2u);
    auto endsWith = [](const std::string& text, const std::string& tail) {
      return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(endsWith(viewer->seriesPaths[0], stored->folder)) << viewer->seriesPaths[0];
    EXPECT_TRUE(endsWith(viewer->seriesPaths[1], example->folder)) << viewer->seriesPaths[1];
    EXPECT_TRUE(d.waitFrames([&] { return viewer->viewerMulti->getCellCount() == 2; }, 600));
    d.waitFrames(e2e::seriesShown, 1200);
    d.shot("12-compare2d");
    ASSERT_TRUE(d.clickNode("goBack", 5));
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() == nullptr && shownBrowser(); }, 120));

    // The home screen: the patient's row marked, with the series and images
    // of the peer added.
    if (!d.findText("PHANTOM^CT")) {
      ASSERT_TRUE(d.clickNode("goBack", 5));
      ASSERT_TRUE(d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 120));
    }
    EXPECT_TRUE(d.waitFrames([&] { return countsOf(d, "PHANTOM^CT") == "1-2-28"; }, 600))
        << countsOf(d, "PHANTOM^CT");
    EXPECT_TRUE(d.waitFrames([&] { return markedRow(d, "PHANTOM^CT"); }, 300));
    d.shot("13-home-row-marked");
  });
  EXPECT_EQ(rc, 0);
}

// The series row's swipe menu "send" opens the send window on the series;
// Orthanc, a node the library remembers, chosen there receives it: its REST
// API then holds every image of the series. The window covers the whole
// window also from the side panel.
TEST_F(Browser, SeriesSentToOrthancFromItsSwipeMenu) {
  peertest::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start(env->writable + "orthanc", true));
  ASSERT_EQ(orthanc.instancesOfSeries("1.2.3"), 0);
  const std::string orthancRow = "127.0.0.1:" + std::to_string(orthanc.port);

  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  int held = -1;
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    studyList* browser = openExamplePatient(d);
    ASSERT_NE(browser, nullptr);
    const std::string series = fwtest::E2EDriver::queryLibraryText("SELECT seriesUID FROM series");
    ASSERT_FALSE(series.empty());
    // A loopback-only machine offers no typed address (the send window needs
    // an address of its own for that row): Orthanc is a node heard from
    // before, as a send or the discovery leaves it in the library.
    ASSERT_TRUE(rememberNode("ORTHANC", "127.0.0.1", orthanc.port));

    swipe(d, settledSeriesRow(d, browser));
    d.shot("20-series-swipe-menu");
    ASSERT_TRUE(d.clickNode("send", 5));
    ASSERT_TRUE(d.waitForNode("dcmSend"));
    auto* send = dynamic_cast<dcmSend*>(d.findVisible("dcmSend"));
    ASSERT_NE(send, nullptr);
    NSUI::NSListView* nodes = send->getNodeTable();
    NSUI::NSTableViewCell* peer = nullptr;
    ASSERT_TRUE(d.waitFrames(
        [&] {
          for (NSUI::NSTableViewCell* cell : nodes->getVisibleCells()) {
            auto* ip = dynamic_cast<ui::Text*>(cell->getChildByNameDeep("ip"));
            if (ip && ip->isVisible() && ip->getString() == orthancRow) peer = cell;
          }
          return peer != nullptr;
        },
        600));
    // The window is drawn over everything the home screen shows beside a
    // side panel: no pixel of its panel has the network banner's colour.
    const Rect panel = fwtest::E2EDriver::worldRect(send->getPanel());
    const fwtest::FramePixels frame = d.grabFrame();
    ASSERT_FALSE(frame.rgb.empty());
    int bannerPixels = 0;
    for (int y = std::max(0, frame.height - static_cast<int>(panel.getMaxY())); y < frame.height - panel.getMinY(); ++y)
      for (int x = std::max(0, static_cast<int>(panel.getMinX())); x < std::min<int>(frame.width, panel.getMaxX()); ++x) {
        const unsigned char* p = frame.at(x, y);
        bannerPixels += std::abs(p[0] - 189) < 8 && std::abs(p[1] - 156) < 8 && std::abs(p[2] - 156) < 8;
      }
    EXPECT_EQ(bannerPixels, 0);

    const Vec2 inRow = peer->convertToWorldSpace(Vec2(nodes->getContentSize().width * 0.3f, dcmSend::kRowHeight / 2));
    d.clickAt(inRow.x, inRow.y, 3);
    ASSERT_TRUE(d.clickShown(send->getPanel()->getChildByNameDeep("dcmNode_send"), 5));
    d.shot("21-sending");

    // Orthanc's own count of the series' instances, asked twice a second.
    int tick = 0;
    d.waitFrames(
        [&] {
          if (++tick % 30) return false;
          held = orthanc.instancesOfSeries(series);
          return held == 20;
        },
        3600);
    d.frames(10);
    d.shot("22-sent");
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(held, 20);
}

// A capture made in the viewer opened from a series row raises the home
// screen's favourites badge once the user is back there.
TEST_F(Browser, ACaptureInTheViewerRaisesTheHomeBadge) {
  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    studyList* browser = openExamplePatient(d);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(homeBadge(), "");

    const Rect row = cellRect(browser->studyTable->cellAtIndex(1));
    d.clickAt(row.getMaxX() - 20, row.getMidY(), 5);
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() && shownViewer()->viewerMulti; }, 1200));
    // The cells are built again once every slice is read: the quick bar is
    // asked for on those.
    ASSERT_TRUE(d.waitFrames(e2e::seriesShown, 1200));
    const Rect area = shownViewer()->viewerArea();
    d.clickAt(area.getMinX() + area.size.width * 0.25f, area.getMinY() + area.size.height * 0.25f, 5);
    ASSERT_TRUE(d.waitForNode("favorite"));
    ASSERT_TRUE(d.clickNode("favorite", 5));
    ASSERT_TRUE(d.waitFrames(
        [] { return fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM favorite WHERE type = 1") == 1; }, 600));
    d.waitFrames([&] { return e2e::badge(d) == "1"; }, 600);
    d.shot("30-captured");

    // Back to the home screen: at once on a wide window, through the
    // pushed browser otherwise.
    ASSERT_TRUE(d.clickNode("goBack", 5));
    ASSERT_TRUE(d.waitFrames([] { return shownViewer() == nullptr; }, 120));
    if (!d.findText("PHANTOM^CT")) {
      ASSERT_TRUE(d.clickNode("goBack", 5));
      ASSERT_TRUE(d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 120));
    }
    EXPECT_TRUE(d.waitFrames([] { return homeBadge() == "1"; }, 600)) << homeBadge();
    d.shot("31-home-badge");
  });
  EXPECT_EQ(rc, 0);
}
