// The study and series browser without a window: row order and sizes, the
// cells, touches, the patient switch, the rows arriving while the library
// stores, deletions and a deleted patient. Series are stored through the
// real library's storage server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/viewer/imageViewerPC.h"
#include "engine/ui/Text.h"
#include "study_support.h"
#include "toolkit/widgets/NSMessageBox.h"

USING_NS_CC;
using studytest::Browser;
using studytest::SeriesSpec;

namespace {

// A model row of the studies query.
std::vector<std::string> header(const std::string& id, const std::string& hospital) {
  return {"study", id, "7", hospital, "2024.03.01", "Study " + hospital};
}
std::vector<std::string> series(const std::string& id, const std::string& number, int images = 10) {
  return {id, "7", "2024.03.01 10:00:00", "Series " + number, "p/s/" + id, std::to_string(images), "512", "512",
          "General Hospital", "CT", "120kV 200mA", number};
}

NSUI::NSDBDataModel model(const std::vector<std::vector<std::string>>& rows) {
  NSUI::NSDBDataModel m;
  for (const auto& r : rows) {
    for (const auto& v : r) m.addValue(v);
    m.commitRow();
  }
  return m;
}

std::string text(Node* root, const char* name) {
  auto* label = root ? dynamic_cast<ui::Text*>(root->getChildByNameDeep(name)) : nullptr;
  return label ? label->getString() : "<none>";
}

// The viewer screen pushed last, or null.
imageViewerPC* pushedViewer() {
  Scene* running = Director::getInstance()->getRunningScene();
  return running ? dynamic_cast<imageViewerPC*>(running->getChildByName("imageViewPC")) : nullptr;
}

}  // namespace

// Series numbers that are all digits compare as integers, anything else as
// text; equal numbers keep their arrival order; every study's series stay
// under their own header.
TEST_F(Browser, RowsFallIntoSeriesNumberOrderUnderTheirHeader) {
  const struct {
    const char* what;
    std::vector<std::string> numbers;  // arrival order
    std::vector<std::string> shown;
  } cases[] = {
      {"numeric", {"9", "10", "1"}, {"1", "9", "10"}},
      {"text", {"B", "A"}, {"A", "B"}},
      {"mixed compared as text", {"2", "10a", "3"}, {"10a", "2", "3"}},
      {"empty counts as 0", {"3", "", "1"}, {"", "1", "3"}},
      {"equal keep arrival", {"5", "5", "4"}, {"4", "5", "5"}},
      {"longer than any integer", {"99999999999999999999", "100"}, {"100", "99999999999999999999"}},
  };
  openList("7");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> rows{header("1", "A1")};
    for (size_t i = 0; i < c.numbers.size(); ++i) rows.push_back(series(std::to_string(10 + i), c.numbers[i]));
    rows.push_back(header("2", "B1"));
    rows.push_back(series("30", "2"));
    rows.push_back(series("31", "1"));
    list->studyTable->removeAllRows();
    NSUI::NSDBDataModel m = model(rows);
    list->onStudiesLoaded(&m);
    std::vector<std::string> expected{"H:A1"};
    expected.insert(expected.end(), c.shown.begin(), c.shown.end());
    expected.insert(expected.end(), {"H:B1", "1", "2"});
    EXPECT_EQ(shape(), expected);
    if (std::string(c.what) == "equal keep arrival") {
      EXPECT_EQ(list->rowAt(2)->seriesID, "10");
      EXPECT_EQ(list->rowAt(3)->seriesID, "11");
    }
  }
  // Row heights: 50 for a header, 100 for a series, the table's width.
  const float width = list->studyTable->getContentSize().width;
  EXPECT_EQ(list->tableCellSizeForIndex(list->studyTable, 0, list->rowAt(0)), Size(width, 50));
  EXPECT_EQ(list->tableCellSizeForIndex(list->studyTable, 1, list->rowAt(1)), Size(width, 100));
  EXPECT_EQ(list->tableCellSizeForIndex(list->protocolStrip, 0, nullptr), Size(100, 100));
}

// A patient of two studies of three series stored through the library:
// headers with their series in number order, the texts of both cell kinds;
// the right-hand 64 points of a header do nothing, of a series row they
// open the viewer on that series' folder.
TEST_F(Browser, StoredStudiesShowAndTheRightEndOpensTheViewer) {
  store({{0, 0, "10", 2}, {0, 0, "9", 3}, {0, 0, "1", 1}, {0, 1, "2", 2}, {0, 1, "1", 2}, {0, 1, "3", 1}});
  openList(patientID(0));
  ASSERT_TRUE(waitLoaded());
  step(3);
  // Studies come most recently updated first; each header is followed by
  // its own series in number order.
  const std::vector<std::string> study0{"H:ST0", "1", "9", "10"}, study1{"H:ST1", "1", "2", "3"};
  std::vector<std::string> both = study0, swapped = study1;
  both.insert(both.end(), study1.begin(), study1.end());
  swapped.insert(swapped.end(), study0.begin(), study0.end());
  const std::vector<std::string> s = shape();
  EXPECT_TRUE(s == both || s == swapped) << ::testing::PrintToString(s);
  auto rowOf = [&](const std::string& id) {
    for (int64_t i = 0; i < list->studyTable->getRowCount(); ++i)
      if (list->rowAt(i)->seriesID == id) return i;
    return int64_t(-1);
  };
  const int64_t nine = rowOf(seriesID({0, 0, "9"}));
  ASSERT_GE(nine, 1);
  showRow(0);

  // The series of 3 images of study 0 ("9") and its header.
  NSUI::NSTableViewCell* seriesCell = list->studyTable->cellAtIndex(nine);
  ASSERT_NE(seriesCell, nullptr);
  Node* content = seriesCell->getChildByTag(studyList::kSeriesTag);
  EXPECT_EQ(seriesCell->getChildByTag(studyList::kHeaderTag), nullptr);
  EXPECT_EQ(text(content, "id"), "9");
  EXPECT_EQ(text(content, "imageDesc"), "16x16 of 3");
  EXPECT_EQ(text(content, "modality"), "CT");
  EXPECT_EQ(text(content, "seriesDesc"), "Series 9");
  NSUI::NSTableViewCell* headCell = nullptr;
  for (int64_t i = nine; i >= 0 && !headCell; --i)
    if (list->rowAt(i)->isHeader()) headCell = list->studyTable->cellAtIndex(i);
  ASSERT_NE(headCell, nullptr);
  Node* head = headCell->getChildByTag(studyList::kHeaderTag);
  EXPECT_EQ(text(head, "id"), "ST0");
  EXPECT_EQ(text(head, "time"), "2024.03.01");
  EXPECT_EQ(text(head, "desc"), "Study 0");

  const float width = list->studyTable->getContentSize().width;
  Scene* browser = Director::getInstance()->getRunningScene();
  tapRow(headCell->rowIndex, width - 10);
  step(2);
  EXPECT_EQ(Director::getInstance()->getRunningScene(), browser);
  tapRow(nine, width - 63);
  step(2);
  imageViewerPC* viewer = pushedViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->seriesPaths, std::vector<std::string>{folderOf({0, 0, "9"})});
}

// setPatient with the shown patient starts nothing; a patient asked for
// while another one's query runs is shown once that query ends (its rows are
// dropped), the newest of several wins, and asking again for the one being
// loaded cancels the wait.
TEST_F(Browser, TheNewestPatientWinsOverARunningQuery) {
  store({{0, 0, "1", 1}, {1, 0, "5", 1}, {1, 0, "6", 1}, {2, 0, "8", 1}});
  const std::string p0 = patientID(0), p1 = patientID(1), p2 = patientID(2);
  openList(p0);
  // Asked for before the first frame: the list still starts one query.
  list->setPatient(p1);
  ASSERT_TRUE(waitLoaded());
  step(5);
  EXPECT_EQ(shape(), (std::vector<std::string>{"H:ST0", "5", "6"}));
  const Ref* first = list->rowAt(1);
  list->setPatient(p1);
  EXPECT_FALSE(list->loading);
  EXPECT_EQ(list->rowAt(1), first);

  const struct {
    const char* what;
    std::vector<std::string> asked;
    std::string shown;
    std::vector<std::string> rows;
  } cases[] = {
      {"a second patient during the query", {p0, p2}, p2, {"H:ST0", "8"}},
      {"the newest of three", {p1, p0, p2, p0}, p0, {"H:ST0", "1"}},
      {"back to the one loading", {p1, p2, p1}, p1, {"H:ST0", "5", "6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& p : c.asked) list->setPatient(p);
    EXPECT_TRUE(list->loading);
    ASSERT_TRUE(waitLoaded());
    step(5);
    EXPECT_EQ(list->patientID, c.shown);
    EXPECT_EQ(shape(), c.rows);
  }
}

// Series rows arriving from the library: held while the query runs and
// applied once the rows are built, a new series right under its header, a
// listed series only changing its count, another patient changing nothing,
// an unknown study on top, and a payload without series row giving a row
// that has no tool and opens nothing.
// In the side panel a study header whose texts do not fit shows them cut
// after a whole character and ending in "…", each within its own column;
// texts that fit stay whole.
TEST_F(Browser, StudyHeaderTextsThatDoNotFitEndInAnEllipsis) {
  store({{0, 0, "1", 1}});
  const std::string pid = patientID(0);
  openList(pid, true, cocos2d::Size(900, 800));
  ASSERT_TRUE(waitLoaded());
  const std::string longId = "ACC-2024-000000123456789-RETRO";
  const std::string longDesc = "CT Thorax/Abdomen/Becken mit Kontrastmittel, Spätphase und Rekonstruktionen in 1 mm";
  const std::vector<std::string> seriesRow{"900", "2024.03.01 11:00:00", "S", "a/b", "1", "16", "16", "", "CT", "", "1"};
  post2001(pid, "777777", "900", &seriesRow, longId, "2024.03.09", longDesc);
  ASSERT_EQ(shape().front(), "H:" + longId);

  NSUI::NSTableViewCell* cell = list->studyTable->cellAtIndex(0);
  ASSERT_NE(cell, nullptr);
  Node* content = cell->getChildByTag(studyList::kHeaderTag);
  ASSERT_NE(content, nullptr);
  const struct {
    const char* name;
    std::string full;
    bool cut;
  } labels[] = {{"id", longId, true}, {"time", "2024.03.09", false}, {"desc", longDesc, true}};
  const std::string ellipsis = "\u2026";
  for (size_t i = 0; i < std::size(labels); ++i) {
    SCOPED_TRACE(labels[i].name);
    auto* label = dynamic_cast<ui::Text*>(content->getChildByNameDeep(labels[i].name));
    ASSERT_NE(label, nullptr);
    const std::string shown = label->getString();
    const float right = label->getPositionX() + label->getContentSize().width;
    const float end = i + 1 < std::size(labels)
                          ? content->getChildByNameDeep(labels[i + 1].name)->getPositionX()
                          : cell->cellSize.width;
    EXPECT_LE(right, end);
    if (!labels[i].cut) {
      EXPECT_EQ(shown, labels[i].full);
      continue;
    }
    ASSERT_GT(shown.size(), ellipsis.size());
    ASSERT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis);
    const std::string head = shown.substr(0, shown.size() - ellipsis.size());
    EXPECT_EQ(labels[i].full.rfind(head, 0), 0u) << shown;
    EXPECT_GT(head.size(), 4u) << shown;
  }
}

TEST_F(Browser, SeriesRowsFromTheLibraryAreApplied) {
  store({{0, 0, "1", 2}, {0, 0, "2", 1}});
  const std::string pid = patientID(0);
  const std::string study = studyID(0, 0);
  const std::string s1 = seriesID({0, 0, "1"});

  openList(pid);
  // Before the first frame the query has not started: a payload waits.
  const std::vector<std::string> newRow{"900", "2024.03.01 11:00:00", "Late", "late/folder", "4",
                                        "256",  "256",                 "H",    "MR",          "",
                                        "7"};
  post2001(pid, study, "900", &newRow);
  post2001("999999", study, "901", &newRow);  // another patient, also without rows
  ASSERT_TRUE(waitLoaded());
  step(3);
  EXPECT_EQ(shape(), (std::vector<std::string>{"H:ST0", "7", "1", "2"}));
  EXPECT_EQ(list->rowAt(1)->folder, "late/folder");
  EXPECT_EQ(list->rowAt(1)->imageCount, 4);

  const struct {
    const char* what;
    std::string patient, study, series;
    bool hasRow;
    std::vector<std::string> shape;
  } cases[] = {
      {"listed series: its count", pid, study, s1, true, {"H:ST0", "7", "1", "2"}},
      {"another patient", "999999", study, "902", true, {"H:ST0", "7", "1", "2"}},
      {"unknown study", pid, "777777", "903", true, {"H:NEW", "7", "H:ST0", "7", "1", "2"}},
      {"no series row", pid, study, "904", false, {"H:NEW", "7", "H:ST0", "", "7", "1", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> row = newRow;
    row[0] = c.series;
    row[4] = "41";
    post2001(c.patient, c.study, c.series, c.hasRow ? &row : nullptr, "NEW", "2024.05.05", "New study");
    EXPECT_EQ(shape(), c.shape);
  }
  // The listed series kept its texts and took the new count.
  const int64_t listed = 5;
  EXPECT_EQ(list->rowAt(listed)->seriesID, s1);
  EXPECT_EQ(list->rowAt(listed)->imageCount, 41);
  EXPECT_EQ(list->rowAt(listed)->modality, "CT");
  EXPECT_EQ(list->rowAt(listed)->seriesDesc, "Series 1");
  EXPECT_EQ(list->rowAt(0)->studyDate, "2024.05.05");
  EXPECT_EQ(list->rowAt(0)->studyDesc, "New study");

  // The row without series row: no tool, no viewer from its right end.
  studyList::listObject* bare = list->rowAt(3);
  ASSERT_EQ(bare->seriesID, "904");
  EXPECT_EQ(bare->folder, "");
  auto* menu = NSUI::NSTableViewMenu::create();
  menu->cell = list->studyTable->cellAtIndex(3);
  ASSERT_NE(menu->cell, nullptr);
  list->tableCellLeftMenu(list->studyTable, menu);
  EXPECT_FALSE(menu->isVisible());
  menu->cell = list->studyTable->cellAtIndex(4);
  menu->setVisible(true);
  list->tableCellLeftMenu(list->studyTable, menu);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_NE(menu->getChildByNameDeep("share"), nullptr);
  Scene* browser = Director::getInstance()->getRunningScene();
  tapRow(3, list->studyTable->getContentSize().width - 5);
  step(2);
  EXPECT_EQ(Director::getInstance()->getRunningScene(), browser);
}

// The library's own posts while the list is shown: a series stored into a
// listed study appears under its header with the texts and folder of the
// library's row, and a further image of it raises its count.
TEST_F(Browser, SeriesStoredWhileShownAppearUnderTheirHeader) {
  store({{0, 0, "1", 1}});
  openList(patientID(0));
  ASSERT_TRUE(waitLoaded());
  step(3);
  store({{0, 0, "4", 2, "MR", "T1 sag"}});
  ASSERT_EQ(shape(), (std::vector<std::string>{"H:ST0", "4", "1"}));
  const studyList::listObject* row = list->rowAt(1);
  EXPECT_EQ(row->seriesID, seriesID({0, 0, "4"}));
  EXPECT_EQ(row->folder, folderOf({0, 0, "4"}));
  EXPECT_EQ(row->modality, "MR");
  EXPECT_EQ(row->seriesDesc, "T1 sag");
  EXPECT_EQ(row->imageCount, 2);
  EXPECT_EQ(text(list->studyTable->cellAtIndex(1)->getChildByTag(studyList::kSeriesTag), "imageDesc"), "16x16 of 2");
  SeriesSpec more{0, 0, "4", 3, "MR", "T1 sag"};
  more.firstImage = 2;
  store({more});
  EXPECT_EQ(shape(), (std::vector<std::string>{"H:ST0", "4", "1"}));
  EXPECT_EQ(list->rowAt(1)->imageCount, 3);
  EXPECT_EQ(text(list->studyTable->cellAtIndex(1)->getChildByTag(studyList::kSeriesTag), "imageDesc"), "16x16 of 3");
}

// A header cell recycled for another study shows that study's texts.
TEST_F(Browser, RecycledHeaderCellsShowTheirOwnStudy) {
  openList("7");
  std::vector<std::vector<std::string>> rows;
  for (int s = 0; s < 30; ++s) {
    rows.push_back({"study", std::to_string(100 + s), "7", "ST-" + std::to_string(s),
                    "2024.01." + std::to_string(10 + s), "Desc " + std::to_string(s)});
    rows.push_back(series(std::to_string(500 + s), "1"));
  }
  NSUI::NSDBDataModel m = model(rows);
  list->onStudiesLoaded(&m);
  NSUI::NSListView* table = list->studyTable;
  for (float y : {-500.0f, -2000.0f, -3500.0f}) {
    table->setContentOffset(Vec2(0, y));
    step();
    int headers = 0;
    for (NSUI::NSTableViewCell* cell : table->getVisibleCells()) {
      studyList::listObject* row = list->rowAt(cell->rowIndex);
      ASSERT_NE(row, nullptr);
      if (!row->isHeader()) {
        EXPECT_EQ(cell->getChildByTag(studyList::kHeaderTag), nullptr);
        continue;
      }
      ++headers;
      Node* head = cell->getChildByTag(studyList::kHeaderTag);
      EXPECT_EQ(cell->getChildByTag(studyList::kSeriesTag), nullptr);
      EXPECT_EQ(text(head, "id"), row->studyIDHospital);
      EXPECT_EQ(text(head, "time"), row->studyDate);
      EXPECT_EQ(text(head, "desc"), row->studyDesc);
    }
    EXPECT_GT(headers, 0);
  }
}

// Deleting series through the row tool: the row leaves at once; the last
// series of a study leaves its header; the library's folders and rows go and
// 2018 follows with the patient. A deletion the library refuses brings the
// row back under its header with "deleteFailed", and posts no 2018.
TEST_F(Browser, DeletedSeriesLeaveAndRefusedOnesComeBack) {
  store({{0, 0, "1", 2}, {0, 0, "2", 1}, {0, 1, "1", 1}});
  const std::string pid = patientID(0);
  openList(pid);
  ASSERT_TRUE(waitLoaded());
  step(3);
  std::vector<std::string> deleted;
  NSUI::NSNotificationCenter::getInstance()->addObserver(
      this, nullptr, [&](Ref*, unsigned int, NSUI::NSNotificationData* d) { deleted.push_back(d->text); },
      NOTIFY_SERIES_DELETED);
  const std::string root = db->getRoot();

  auto rowOf = [&](const std::string& id) {
    for (int64_t i = 0; i < list->studyTable->getRowCount(); ++i)
      if (list->rowAt(i)->seriesID == id) return i;
    return int64_t(-1);
  };
  // The only series of study 1.
  ASSERT_EQ(shape().size(), 5u);
  const std::string lastFolder = root + folderOf({0, 1, "1"});
  ASSERT_TRUE(std::filesystem::is_directory(lastFolder));
  const int64_t last = rowOf(seriesID({0, 1, "1"}));
  ASSERT_GE(last, 1);
  list->deleteSeriesAt(last);
  EXPECT_EQ(shape().size(), 4u);
  ASSERT_TRUE(pumpUntil([&] { return !deleted.empty(); }));
  EXPECT_EQ(deleted, std::vector<std::string>{pid});
  const std::vector<std::string> left = shape();
  EXPECT_TRUE(left == (std::vector<std::string>{"H:ST0", "1", "2", "H:ST1"}) ||
              left == (std::vector<std::string>{"H:ST1", "H:ST0", "1", "2"}))
      << ::testing::PrintToString(left);
  EXPECT_FALSE(std::filesystem::exists(lastFolder));
  EXPECT_EQ(lib->scalar("select count(*) from series where seriesUID='" + studytest::seriesUID({0, 1, "1"}) + "'"),
            "0");

  // The library refuses: the row comes back in its place with the message.
  libtest::sh("sqlite3 '" + lib->file() +
              "' \"create trigger refuse before delete on image begin select raise(abort,'refused'); end;\"");
  const std::vector<std::string> before = shape();
  const int64_t first = rowOf(seriesID({0, 0, "1"}));
  studyList::listObject* row = list->rowAt(first);
  list->deleteSeriesAt(first);
  EXPECT_EQ(shape().size(), before.size() - 1);
  ASSERT_TRUE(pumpUntil([&] { return shape() == before; }, 20));
  EXPECT_EQ(list->rowAt(first), row);
  EXPECT_EQ(deleted.size(), 1u);
  Node* box = Director::getInstance()->getRunningScene()->getChildByName("messageBox");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(text(box, "messageBox.text"), "The deletion failed.");
  EXPECT_TRUE(list->deletions.empty());
  NSUI::NSNotificationCenter::getInstance()->removeAllObservers(this);
}

// 2036 for another patient leaves the list as it is; for the shown patient
// it empties the table and the strip and hides the thumbnails.
TEST_F(Browser, ADeletedPatientEmptiesTheList) {
  store({{0, 0, "1", 6}, {1, 0, "1", 1}});
  openList(patientID(0));
  ASSERT_TRUE(waitLoaded());
  step(3);
  tapRow(1, 100);
  ASSERT_TRUE(pumpUntil([&] { return !list->shownThumbFolder.empty(); }));
  ASSERT_GT(list->protocolStrip->getRowCount(), 0);
  auto* centre = NSUI::NSNotificationCenter::getInstance();

  centre->postNotificationText(nullptr, NOTIFY_PATIENT_DELETED, patientID(1), nullptr, true);
  step(3);
  EXPECT_EQ(list->studyTable->getRowCount(), 2);
  EXPECT_GT(list->protocolStrip->getRowCount(), 0);
  EXPECT_FALSE(list->shownThumbFolder.empty());

  centre->postNotificationText(nullptr, NOTIFY_PATIENT_DELETED, patientID(0), nullptr, true);
  step(3);
  EXPECT_EQ(list->studyTable->getRowCount(), 0);
  EXPECT_EQ(list->protocolStrip->getRowCount(), 0);
  EXPECT_EQ(list->shownThumbFolder, "");
  EXPECT_FALSE(list->rowsLoaded);
  for (int n = 0; n < 6; ++n) {
    Node* view = list->getChildByNameDeep("thrumb" + std::to_string(n));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isVisible());
  }
}

// Folders a row may hand on.
TEST(StudyFolders, OnlyNonEmptyRelativeFoldersWithoutDotParts) {
  const struct {
    const char* folder;
    bool usable;
  } cases[] = {
      {"a/b/c", true}, {"P1/ST1/SE1", true}, {"a..b/c", true}, {"", false},       {"/etc", false},
      {"..", false},   {"a/../b", false},    {"a/..", false},  {".", false},     {"./a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(studyList::isUsableFolder(c.folder), c.usable) << c.folder;
}
