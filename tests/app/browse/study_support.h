// The study browser without a window: a headless 1280 x 800 screen with the
// build's resources and texts, the task service's real library in the
// case's own writable folder (storage server on 127.0.0.1:4587 inside the
// case's network namespace), series written with known texts and stored
// through storescu, and a browser list on the running scene.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/browse/studyList.h"
#include "app/data/dataService.h"
#include "app/data/dbPayloads.h"
#include "app/data/dicomDB.h"
#include "engine/cocos2d.h"
#include "support/headless_screen.h"
#include "support/program_services.h"
#include "support_library.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/NSThread.h"
#include "tools/dcmfixtures/fixtures.h"

namespace studytest {

constexpr uint32_t tag(uint16_t g, uint16_t e) { return (uint32_t(g) << 16) | e; }

// One series to write: patient p, study s, a series number and its images.
// Image i gets instance number i + 1 and window centre 40 + 60 i, so that
// every image converts to a picture of its own.
struct SeriesSpec {
  int patient = 0;
  int study = 0;
  std::string number = "1";
  int images = 2;
  std::string modality = "CT";
  std::string description;
  int firstImage = 0;  // writes images firstImage .. images - 1
};

inline std::string patientKey(int p) { return "BRW" + std::to_string(p); }
inline std::string studyUID(int p, int s) {
  return "1.2.826.0.1.3680043.10.2002." + std::to_string(p) + "." + std::to_string(s);
}
inline std::string seriesUID(const SeriesSpec& e) { return studyUID(e.patient, e.study) + ".7." + e.number; }

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = std::make_unique<libtest::Library>();
    scene = fwtest::startHeadlessScreen(lib->writable, cocos2d::Size(1280, 800));
    db = dataService::getInstance()->database;
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->isOpen);
    db->storeObserver = [this](const std::string&, bool) { ++stored; };
    cocos2d::Director::getInstance()->stepFrame(1.0f / 60);
  }
  void TearDown() override {
    closeList();
    // As at the program's end: the screens go (a viewer a case opened among
    // them), their jobs end and what those handed back to the UI thread (a
    // reader's last reference) goes, before the service and the library
    // folder do; no loading thread reads the folder as it is removed.
    cocos2d::Director::getInstance()->purgeScenes();
    NSUI::waitForJobs();
    cocos2d::Director::getInstance()->closeUIThreadHandOff();
    fwtest::endProgramServices();
    EXPECT_FALSE(fwtest::storageServerListens());
    lib.reset();
    NSUI::setLocalizedStringTable(nullptr);
    cocos2d::Director::destroyInstance();
  }

  void step(int frames = 1) { lib->step(frames); }
  bool pumpUntil(const std::function<bool()>& pred, double seconds = 30) { return lib->pumpUntil(pred, seconds); }

  // Writes the series' files under the case folder; their paths.
  std::vector<std::string> write(const SeriesSpec& e) {
    const std::string folder = lib->dir + "/src/" + seriesUID(e);
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    for (int i = e.firstImage; i < e.images; ++i) {
      const std::string path = folder + "/i" + std::to_string(i) + ".dcm";
      dcmfixtures::writeTagged(path,
                               {{tag(0x0010, 0x0010), "BROWSER^PATIENT" + std::to_string(e.patient)},
                                {tag(0x0010, 0x0020), patientKey(e.patient)},
                                {tag(0x0020, 0x000D), studyUID(e.patient, e.study)},
                                {tag(0x0020, 0x0010), "ST" + std::to_string(e.study)},
                                {tag(0x0008, 0x0020), "2024030" + std::to_string(1 + e.study % 9)},
                                {tag(0x0008, 0x1030), "Study " + std::to_string(e.study)},
                                {tag(0x0020, 0x000E), seriesUID(e)},
                                {tag(0x0008, 0x103E), e.description.empty() ? "Series " + e.number : e.description},
                                {tag(0x0020, 0x0011), e.number},
                                {tag(0x0008, 0x0018), seriesUID(e) + "." + std::to_string(i + 1)},
                                {tag(0x0020, 0x0013), std::to_string(i + 1)},
                                {tag(0x0008, 0x0060), e.modality},
                                {tag(0x0028, 0x1050), std::to_string(40 + 60 * i)},
                                {tag(0x0028, 0x1051), "300"}},
                               16, 16);
      files.push_back(path);
    }
    return files;
  }

  // Sends the series to the library's storage server and waits until every
  // file is stored and its row notifications have been delivered.
  void store(const std::vector<SeriesSpec>& series) {
    std::string cmd = "storescu -aec fernwick 127.0.0.1 4587";
    size_t count = 0;
    for (const auto& e : series)
      for (const auto& f : write(e)) cmd += " " + f, ++count;
    const size_t before = stored;
    ASSERT_EQ(libtest::sh(cmd + " >/dev/null 2>&1"), 0);
    ASSERT_TRUE(pumpUntil([&] { return stored >= before + count; }));
    ASSERT_TRUE(pumpUntil([&] { return !db->hasPendingPosts(); }));
    step(3);
  }

  std::string patientID(int p) {
    return lib->scalar("select ID from patient where patientIDHospital='" + patientKey(p) + "'");
  }
  std::string seriesID(const SeriesSpec& e) {
    return lib->scalar("select ID from series where seriesUID='" + seriesUID(e) + "'");
  }
  std::string studyID(int p, int s) { return lib->scalar("select ID from study where studyUID='" + studyUID(p, s) + "'"); }
  std::string folderOf(const SeriesSpec& e) {
    return lib->scalar("select path from series where seriesUID='" + seriesUID(e) + "'");
  }

  // A list of `size` on the running scene, laid out, showing the patient.
  studyList* openList(const std::string& patient, bool panel = false,
                      cocos2d::Size size = cocos2d::Size(1280, 800)) {
    list = studyList::create();
    list->retain();
    list->setContentSize(size);
    list->setupLayout(panel);
    list->setPatient(patient);
    cocos2d::Director::getInstance()->getRunningScene()->addChild(list);
    return list;
  }
  void closeList() {
    if (!list) return;
    // A thumbnail thread still running would outlive the library and the
    // engine: it has ended once it let go of its copy of the flag (after
    // handing the library back to this thread).
    EXPECT_TRUE(pumpUntil([&] { return list->thumbBusy.use_count() == 1; }));
    step(2);
    list->removeFromParentAndCleanup(true);
    list->release();
    list = nullptr;
  }
  bool waitLoaded() {
    return pumpUntil([&] { return list->rowsLoaded && !list->loading; });
  }

  // Texts of the table's rows: "H:<studyIDHospital>" for a header,
  // "<seriesNumber>" for a series.
  std::vector<std::string> shape() const {
    std::vector<std::string> out;
    for (int64_t i = 0; i < list->studyTable->getRowCount(); ++i) {
      auto* r = list->rowAt(i);
      out.push_back(r->isHeader() ? "H:" + r->studyIDHospital : r->seriesNumber);
    }
    return out;
  }

  // Taps the study table at x (table coordinates) in the middle of a row.
  void tapRow(int64_t row, float x) {
    showRow(row);
    NSUI::NSTableViewCell* cell = list->studyTable->cellAtIndex(row);
    ASSERT_NE(cell, nullptr) << "row " << row << " is not on screen";
    const cocos2d::Vec2 at = cell->convertToWorldSpace(cocos2d::Vec2(x, cell->cellSize.height / 2));
    tapAt(at);
  }
  // Scrolls the study table so that the row is at its top (or as near as
  // the content allows).
  void showRow(int64_t row) {
    NSUI::NSListView* table = list->studyTable;
    const auto& offsets = table->getRowOffsets();
    const float inner = table->getInnerContainer()->getContentSize().height;
    const float view = table->getContentSize().height;
    float y = view - inner + offsets[row];
    y = std::min(0.0f, std::max(view - inner, y));
    table->setContentOffset(cocos2d::Vec2(0, y));
    step();
  }
  void tapAt(cocos2d::Vec2 at) {
    auto* view = cocos2d::Director::getInstance()->getOpenGLView();
    view->injectTouches(cocos2d::EventTouch::EventCode::BEGAN, {1}, {at});
    view->injectTouches(cocos2d::EventTouch::EventCode::ENDED, {1}, {at});
    step(2);
  }

  // A 2001 payload as the library posts it; row null for "no series row".
  void post2001(const std::string& patient, const std::string& study, const std::string& series,
                const std::vector<std::string>* row, const std::string& hospitalStudy = "",
                const std::string& date = "", const std::string& desc = "") {
    std::string text;
    NSUI::UIJson::setJsonString(text, "patientID", patient);
    NSUI::UIJson::setJsonString(text, "studyID", study);
    NSUI::UIJson::setJsonString(text, "seriesID", series);
    NSUI::UIJson::setJsonString(text, "studyIDHospital", hospitalStudy);
    NSUI::UIJson::setJsonString(text, "studyDate", date);
    NSUI::UIJson::setJsonString(text, "studyDesc", desc);
    NSUI::NSDBDataModel* model = nullptr;
    if (row) {
      model = new NSUI::NSDBDataModel;
      for (const auto& v : *row) model->addValue(v);
      model->commitRow();
    }
    auto* data = new seriesRowData(model);
    data->text = text;
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_SERIES_RECORD_ADDED, data, nullptr,
                                                                false);
    data->release();
    step(3);
  }

  std::unique_ptr<libtest::Library> lib;
  cocos2d::Scene* scene = nullptr;
  dicomDB* db = nullptr;
  size_t stored = 0;
  studyList* list = nullptr;
};

}  // namespace studytest
