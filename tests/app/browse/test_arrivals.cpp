// Images arriving in numbers while the home screen and a study browser are
// shown: a burst ends with exactly what the same images bring one at a time,
// and a deletion the library refuses during an import brings its row back
// while the import is still being shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/browse/patientList.h"
#include "study_support.h"
#include "toolkit/foundation/NSLanguage.h"

namespace {

using studytest::SeriesSpec;

class Arrivals : public studytest::Browser {
 protected:
  void TearDown() override {
    if (home) home->removeFromParentAndCleanup(true);
    home = nullptr;
    Browser::TearDown();
  }

  void addHome() {
    NSUI::UILocalConfig::setStringForKey("app_init_db", "0");
    home = patientList::create();
    ASSERT_NE(home, nullptr);
    cocos2d::Director::getInstance()->getRunningScene()->addChild(home);
    step(2);
  }

  // Imports through the home screen and waits until every file is stored
  // and the screens have been told all of it.
  void import(const std::string& path, size_t files) {
    const size_t before = stored;
    home->importPath(path);
    ASSERT_TRUE(pumpUntil([&] { return stored >= before + files; }, 60));
    ASSERT_TRUE(pumpUntil([&] { return !db->hasPendingPosts(); }));
    step(3);
  }

  // What the two screens show: the home rows top down (name, counts, the
  // new-files badge) and the study table (headers, series numbers with
  // their image counts).
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (cocos2d::Ref* ref : home->listView->getRows()) {
      auto* r = dynamic_cast<patientList::listObject*>(ref);
      out.push_back(r->name + " " + r->patientIDHospital + " " + std::to_string(r->studyNumber) + "/" +
                    std::to_string(r->seriesNumber) + "/" + std::to_string(r->imageNumber) +
                    (r->newFiles ? " new" : ""));
    }
    for (int64_t i = 0; i < list->studyTable->getRowCount(); ++i) {
      auto* r = list->rowAt(i);
      out.push_back(r->isHeader() ? "H:" + r->studyIDHospital + " " + r->studyDate
                                  : r->seriesNumber + " x" + std::to_string(r->imageCount) + " " + r->seriesDesc);
    }
    return out;
  }

  // After a seed of one image of patient 0, interleaved as a scanner's
  // several associations would send them: more of that series, a new series
  // with a lower number, a series of a new study and a new patient with two
  // series; more images than two store batches take. Copied into one
  // folder in that order (the import's name order).
  std::vector<std::string> writeArrivals(const std::string& folder) {
    std::vector<std::vector<std::string>> series = {write({0, 0, "3", 90, "CT", "", 1}), write({0, 0, "1", 60}),
                                                    write({0, 1, "2", 50}), write({1, 0, "5", 40, "MR"}),
                                                    write({1, 0, "4", 30, "MR"})};
    std::filesystem::create_directories(folder);
    std::vector<std::string> out;
    for (size_t i = 0, left = 1; left > 0; ++i) {
      left = 0;
      for (auto& s : series) {
        if (i >= s.size()) continue;
        ++left;
        char name[16];
        std::snprintf(name, sizeof name, "%04zu.dcm", out.size());
        std::filesystem::copy_file(s[i], folder + "/" + name);
        out.push_back(folder + "/" + name);
      }
    }
    return out;
  }

  patientList* home = nullptr;
};


// The same images, one at a time or as one burst, end with the same rows,
// counts, series order and badges: the library's own counts.
class ArrivalPace : public Arrivals, public ::testing::WithParamInterface<bool> {};

TEST_P(ArrivalPace, ABurstEndsAsTheSameImagesOneByOne) {
  const bool burst = GetParam();
  addHome();
  const std::vector<std::string> seed = write({0, 0, "3", 1});
  ASSERT_NO_FATAL_FAILURE(import(seed[0], 1));
  openList(patientID(0), true, cocos2d::Size(900, 800));
  ASSERT_TRUE(waitLoaded());
  const std::vector<std::string> files = writeArrivals(lib->dir + "/arrivals");
  ASSERT_GT(files.size(), 2 * dicomDB::kBatchLimit);
  if (burst) {
    ASSERT_NO_FATAL_FAILURE(import(lib->dir + "/arrivals", files.size()));
  } else {
    for (const auto& f : files) ASSERT_NO_FATAL_FAILURE(import(f, 1));
  }
  const std::vector<std::string> expected = {
      "BROWSER^PATIENT1 BRW1 1/2/70 new", "BROWSER^PATIENT0 BRW0 2/3/200 new", "H:ST1 2024.03.02", "2 x50 Series 2",
      "H:ST0 2024.03.01", "1 x60 Series 1", "3 x90 Series 3"};
  EXPECT_EQ(shown(), expected);
}

INSTANTIATE_TEST_SUITE_P(OneByOneAndBurst, ArrivalPace, ::testing::Values(false, true));

// The row of a deletion the library refuses comes back while an import of
// a thousand images is still being shown, not behind the import's posts.
TEST_F(Arrivals, ARefusedDeletionDuringAnImportBringsItsRowBack) {
  addHome();
  const std::vector<std::string> kept = write({0, 0, "1", 2});
  ASSERT_NO_FATAL_FAILURE(import(kept[0].substr(0, kept[0].rfind('/')), 2));
  ASSERT_EQ(home->listView->getRowCount(), 1);
  const std::string refusedId = patientID(0);
  libtest::sh("sqlite3 '" + lib->file() +
              "' \"create trigger refuse before delete on patient when old.ID=" + refusedId +
              " begin select raise(abort,'refused'); end;\"");

  const int images = 1000;
  const std::vector<std::string> big = write({1, 0, "1", images});
  home->importPath(big[0].substr(0, big[0].rfind('/')));
  // Once the new patient's row shows and a third of its images are stored,
  // delete the other one.
  auto rowOf = [&](const std::string& id) {
    for (int64_t i = 0; i < home->listView->getRowCount(); ++i)
      if (dynamic_cast<patientList::listObject*>(home->listView->getRows().at(i))->patientID == id) return i;
    return int64_t(-1);
  };
  ASSERT_TRUE(pumpUntil([&] { return home->listView->getRowCount() == 2 && stored >= 2 + images / 3; }));
  const int64_t at = rowOf(refusedId);
  ASSERT_GE(at, 0);
  // The library's posts delivered while the outcome is on its way.
  size_t ahead = 0;
  for (int id : {NOTIFY_PATIENT_ROW_UPDATE, NOTIFY_SERIES_RECORD_ADDED})
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        this, nullptr, [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) { ++ahead; }, id);
  home->deletePatient(at);
  EXPECT_EQ(rowOf(refusedId), -1);
  ASSERT_TRUE(pumpUntil([&] { return rowOf(refusedId) >= 0; }));
  NSUI::NSNotificationCenter::getInstance()->removeAllObservers(this);
  // It waits behind a few rounds of the library's posts at most, never
  // behind one post per stored image.
  EXPECT_LT(ahead, 100u);
  EXPECT_EQ(rowOf(refusedId), at);
  ASSERT_TRUE(pumpUntil([&] { return stored >= 2 + images && !db->hasPendingPosts(); }, 60));
  step(3);
  auto* row = dynamic_cast<patientList::listObject*>(home->listView->getRows().at(rowOf(patientID(1))));
  EXPECT_EQ(row->imageNumber, images);
  EXPECT_EQ(dynamic_cast<patientList::listObject*>(home->listView->getRows().at(rowOf(refusedId)))->imageNumber, 2);
}

}  // namespace
