// The favourites table on the real patient library: rows and markers, row
// heights, the intro row, the picture's touch box, check-all, removal,
// thumbnails and shares handed to a stand-in mail program.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "favorites_fixture.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotifyIds.h"

USING_NS_CC;

namespace {

using favtest::FavoritesFixture;
namespace fs = std::filesystem;

// One-letter aliases of the favourite types keep the expected type lists short.
constexpr int M = FAVORITE_TYPE_MARKER, C = FAVORITE_TYPE_CAPTURE, D = FAVORITE_TYPE_DICOM,
              I = FAVORITE_TYPE_INTRO;

class FavoritesTable : public FavoritesFixture {};

// Each case empties the favourite table, stores its rows, builds a fresh table and compares the
// types and heights of what it shows.
TEST_F(FavoritesTable, RowsMarkersAndHeightsFollowTheLibrary) {
  struct Stored {
    int type;
    const char* scale;
  };
  const struct {
    const char* what;
    std::vector<Stored> stored;
    std::vector<int> types;
    std::vector<float> heights;
  } cases[] = {
      {"an empty library shows the intro row", {}, {I}, {160}},
      {"adjacent markers collapse and a trailing marker goes",
       {{M, "1"}, {M, "1"}, {C, "1"}, {M, "1"}}, {M, C}, {40, 90}},
      {"only markers leave the intro row", {{M, "1"}, {M, "1"}}, {I}, {160}},
      {"heights by type and scale",
       {{M, "1"}, {D, "0.5"}, {D, "0.99"}, {C, "1"}, {C, "0.5"}}, {M, D, D, C, C}, {40, 200, 120, 90, 170}},
  };
  // The heights depend only on type and stored scale: a marker is 40, a capture at scale 1 is 90
  // and at 0.5 is 170, a DICOM favourite at 0.5 is 200 and at 0.99 is 120.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db->syncDb.execute("delete from favorite"));
    int n = 0;
    for (const Stored& s : c.stored) {
      ++n;
      // Seconds are padded to two digits, so n = 3 gives "2026-12-01 10:00:03", and rows get
      // rising times in their stored order.
      const std::string time = "2026-12-01 10:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n);
      std::string path;
      // Only captures and DICOM favourites get a file; markers are stored with an empty path.
      if (s.type == C) path = writeCapture(std::to_string(n) + ".jpg");
      if (s.type == D) path = writeDicom(std::to_string(n) + ".dcm");
      addRow(s.type, path, time, s.scale);
    }
    captureList* table = makeTable();
    waitForLibrary();
    EXPECT_EQ(types(table), c.types);
    EXPECT_EQ(heights(table), c.heights);
    // The old table goes and two frames pass before the next case builds its own.
    table->removeFromParent();
    step(2);
  }
}

TEST_F(FavoritesTable, MarkersShowTheirTimeAndTheIntroRowItsText) {
  addMarker("2026-12-01 09:15:00");
  addRow(C, writeCapture("a.jpg"), "2026-12-01 09:15:01");
  captureList* table = makeTable();
  waitForLibrary();
  NSUI::NSTableViewCell* cell = table->tableView->cellAtIndex(0);
  ASSERT_NE(cell, nullptr);
  // Row 0 is the marker: its label shows the stored time and a bubble shows, while its check box
  // is hidden.
  auto* label = dynamic_cast<Label*>(cell->getChildByTag(captureList::kLabelTag));
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(label->getString(), "2026-12-01 09:15:00");
  EXPECT_FALSE(cell->getChildByTag(captureList::kCheckBoxTag)->isVisible());
  EXPECT_TRUE(cell->getChildByTag(captureList::kBubbleTag)->isVisible());

  // Removing the only file row leaves the intro row and opens nothing.
  int opened = 0;
  table->openCallback = [&](const std::string&, int32_t) { ++opened; };
  // Checking all and removing deletes the capture, which leaves the marker with no file row after
  // it, so only the intro row stays, as in the trailing-marker case above.
  table->setAllChecked(true);
  table->removeChecked();
  EXPECT_EQ(types(table), std::vector<int>{I});
  EXPECT_EQ(opened, 0);
  cell = table->tableView->cellAtIndex(0);
  ASSERT_NE(cell, nullptr);
  label = dynamic_cast<Label*>(cell->getChildByTag(captureList::kLabelTag));
  // The intro row shows kIntroText in the same label slot and hides the picture.
  EXPECT_EQ(label->getString(), captureList::kIntroText);
  EXPECT_FALSE(cell->getChildByTag(captureList::kPictureTag)->isVisible());
}

TEST_F(FavoritesTable, OnlyATouchStrictlyInsideThePictureBoxOpensTheRow) {
  // A wide, flat capture: fitted into 260 x 80 it is 260 x 2.6, so its box
  // is raised to 50 high; its top-right corner is at (260, 80) of the cell.
  const std::string wide = writeCapture("wide.jpg", 1000, 10);
  addMarker("2026-12-01 10:00:00");
  addRow(C, wide, "2026-12-01 10:00:01");
  captureList* table = makeTable();
  waitForLibrary();
  std::vector<std::pair<std::string, int>> opened;
  table->openCallback = [&](const std::string& path, int32_t type) { opened.emplace_back(path, type); };
  NSUI::NSTableViewCell* cell = table->tableView->cellAtIndex(1);
  ASSERT_NE(cell, nullptr);
  auto* picture = static_cast<Sprite*>(cell->getChildByTag(captureList::kPictureTag));
  // Waits until the full 1000-wide image is the picture's texture, so the box below is measured on
  // the loaded capture.
  ASSERT_TRUE(pumpUntil([&] { return picture->getTextureRect().size.width == 1000; }));
  EXPECT_EQ(picture->getPosition(), Vec2(260, 80));

  // The box spans x 0 to 260 and y 30 to 80; a touch opens the row only strictly inside it, so
  // (259, 79) and (1, 31) open while the edges x = 0, x = 260, y = 30 and y = 80 do not.
  const struct {
    Vec2 point;
    bool opens;
  } touches[] = {
      {{259, 79}, true},  {{1, 31}, true},    {{130, 55}, true},
      {{260, 55}, false}, {{0, 55}, false},   {{-1, 55}, false},
      {{130, 80}, false}, {{130, 30}, false}, {{130, 29}, false},
  };
  for (const auto& t : touches) {
    SCOPED_TRACE(std::to_string(t.point.x) + "," + std::to_string(t.point.y));
    opened.clear();
    // The touch is handed to the table directly, in cell coordinates, without going through the
    // view's hit-testing.
    table->tableCellTouched(table->tableView, cell, t.point);
    EXPECT_EQ(opened.size(), t.opens ? 1u : 0u);
    // Guarded so that a failed count check does not go on to read an empty vector.
    if (t.opens && !opened.empty()) {
      EXPECT_EQ(opened[0].first, wide);
      EXPECT_EQ(opened[0].second, C);
    }
  }
  // Nowhere on a marker row.
  opened.clear();
  // (259, 39) would fall inside a file row's picture box; on the marker row it opens nothing.
  for (Vec2 p : {Vec2(150, 20), Vec2(259, 39), Vec2(5, 5)})
    table->tableCellTouched(table->tableView, table->tableView->cellAtIndex(0), p);
  EXPECT_TRUE(opened.empty());
}

TEST_F(FavoritesTable, CheckAllTakesEveryRowAndItsBox) {
  addMarker("2026-12-01 10:00:00");
  addRow(C, writeCapture("a.jpg"), "2026-12-01 10:00:01");
  addRow(D, writeDicom("b.dcm"), "2026-12-01 10:00:02");
  captureList* table = makeTable();
  waitForLibrary();
  for (bool state : {true, false}) {
    SCOPED_TRACE(state);
    table->setAllChecked(state);
    for (ssize_t i = 0; i < 3; ++i) EXPECT_EQ(row(table, i)->selected, state) << i;
    // Only the file rows have a check box to compare; the marker row's flag is checked by the loop
    // above.
    for (ssize_t i = 1; i < 3; ++i) {
      auto* box = static_cast<ui::CheckBox*>(table->tableView->cellAtIndex(i)->getChildByTag(captureList::kCheckBoxTag));
      EXPECT_EQ(box->isSelected(), state) << i;
    }
  }
  // A click on one box selects its row only.
  auto* box = static_cast<ui::CheckBox*>(table->tableView->cellAtIndex(2)->getChildByTag(captureList::kCheckBoxTag));
  // Selecting the box alone changes only the box; the handler, called as the box's event would
  // call it, marks row 2 and leaves row 1.
  box->setSelected(true);
  table->onCheckBox(box, ui::CheckBox::EventType::SELECTED);
  EXPECT_TRUE(row(table, 2)->selected);
  EXPECT_FALSE(row(table, 1)->selected);

  // The intro row takes the flag too.
  ASSERT_TRUE(db->syncDb.execute("delete from favorite"));
  table->removeFromParent();
  captureList* empty = makeTable();
  step(5);
  // With the library empty the new table has only the intro row, and check-all marks it too.
  empty->setAllChecked(true);
  EXPECT_TRUE(row(empty, 0)->selected);
}

TEST_F(FavoritesTable, RemovalDeletesFilesThumbnailAndRowThenOpensTheFirstFile) {
  const std::string capture = writeCapture("a.jpg");
  const std::string dicom = writeDicom("b.dcm");
  const std::string kept = writeCapture("c.jpg");
  // The thumbnail is named after the DICOM file's stem, so the removal is expected to delete it
  // together with that file.
  const std::string thumbnail = favoriteFolder() + "b.png";
  writeText(thumbnail, "png");
  addMarker("2026-12-01 10:00:00");
  const int32_t a = addRow(C, capture, "2026-12-01 10:00:01");
  const int32_t b = addRow(D, dicom, "2026-12-01 10:00:02");
  const int32_t c = addRow(C, kept, "2026-12-01 10:00:03");
  captureList* table = makeTable();
  waitForLibrary();
  std::vector<std::string> opened;
  table->openCallback = [&](const std::string& path, int32_t) { opened.push_back(path); };
  // Rows 1 and 2 are a and b; c, in row 3, stays.
  row(table, 1)->selected = true;
  row(table, 2)->selected = true;
  table->removeChecked();

  EXPECT_FALSE(fs::exists(capture));
  EXPECT_FALSE(fs::exists(dicom));
  EXPECT_FALSE(fs::exists(thumbnail));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(types(table), (std::vector<int>{M, C}));
  EXPECT_EQ(row(table, 1)->ID, c);
  NSUI::NSDBDataModel left;
  // Leaving out rows of type 3, only c is left in the library.
  ASSERT_TRUE(db->syncDb.getRecord("select ID from favorite where type<>3 order by ID", &left));
  ASSERT_EQ(left.getRowCount(), 1);
  EXPECT_EQ(left.getValue(0, 0), std::to_string(c));
  (void)a;
  (void)b;
  // The first row is the marker: nothing is opened.
  EXPECT_TRUE(opened.empty());
}

TEST_F(FavoritesTable, ATableGoneBeforeItsQueryAnswersReceivesNothing) {
  // Forty rows; the seconds 10 to 49 always have two digits, so the times sort in row order.
  for (int i = 0; i < 40; ++i)
    addRow(C, writeCapture(std::to_string(i) + ".jpg", 16, 16), "2026-12-01 10:00:" + std::to_string(10 + i));
  // Removed from the screen but still alive: the answer is dropped.
  captureList* removed = makeTable();
  // The retain keeps the removed table alive so that its rows can be read once the query has
  // answered.
  removed->retain();
  removed->removeFromParent();
  // Never shown: destroyed with the frame's pool while the query waits.
  captureList::create()->loadFavorites();
  waitForLibrary();
  const std::vector<int> left = types(removed);
  // No capture rows means the answer for the removed table was dropped.
  EXPECT_EQ(std::count(left.begin(), left.end(), C), 0);
  removed->release();
  step(3);
}

TEST_F(FavoritesTable, ADicomFavouriteGetsOneThumbnailAttemptEvenWhenRebuiltMeanwhile) {
  const std::string dicom = writeDicom("t.dcm");
  addMarker("2026-12-01 10:00:00");
  const int32_t id = addRow(D, dicom, "2026-12-01 10:00:01");
  captureList* table = makeTable();
  waitForLibrary();
  // Ten rebuilds of row 1 before the thumbnail exists must not start further attempts.
  for (int i = 0; i < 10; ++i) table->tableView->updateCellSizeAtIndex(1);
  const std::string thumbnail = favoriteFolder() + "t.png";
  auto* picture = static_cast<Sprite*>(table->tableView->cellAtIndex(1)->getChildByTag(captureList::kPictureTag));
  // After the announcement the row is rebuilt and shows the thumbnail.
  ASSERT_TRUE(pumpUntil([&] {
    Texture2D* t = picture->getTexture();
    return t && t == Director::getInstance()->getTextureCache()->getTextureForKey(thumbnail);
  }));
  EXPECT_EQ(table->thumbnailAttempts(), 1);
  for (int i = 0; i < 10; ++i) table->tableView->updateCellSizeAtIndex(1);
  step(5);
  EXPECT_EQ(table->thumbnailAttempts(), 1);
  EXPECT_TRUE(fs::exists(thumbnail));
  (void)id;

  // A favourite whose file is not DICOM is tried once while the table lives.
  table->removeFromParent();
  ASSERT_TRUE(db->syncDb.execute("delete from favorite"));
  addMarker("2026-12-01 11:00:00");
  // writeText returns the path it wrote, so the favourite points at a file that is not DICOM.
  addRow(D, writeText(favoriteFolder() + "bad.dcm", "not a DICOM file"), "2026-12-01 11:00:01");
  captureList* second = makeTable();
  waitForLibrary();
  for (int round = 0; round < 5; ++round) {
    second->tableView->updateCellSizeAtIndex(1);
    step(10);
    // The 20 ms pauses give a worker real time between rebuilds to start a second attempt if the
    // table allowed one.
    usleep(20000);
  }
  EXPECT_EQ(second->thumbnailAttempts(), 1);
  EXPECT_FALSE(fs::exists(favoriteFolder() + "bad.png"));
}

TEST_F(FavoritesTable, AThumbnailFinishedAfterItsTableHasGoneReachesNothing) {
  addMarker("2026-12-01 10:00:00");
  addRow(D, writeDicom("late.dcm"), "2026-12-01 10:00:01");
  captureList* table = makeTable();
  waitForLibrary();
  // One attempt has started before the table is removed.
  ASSERT_EQ(table->thumbnailAttempts(), 1);
  table->removeFromParent();
  step(2);  // destroyed with the frame's pool while its worker may still run
  // The worker still writes its thumbnail after the table is gone, and the ten further frames let
  // its announcement arrive with no table to reach.
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(favoriteFolder() + "late.png"); }));
  step(10);
}

TEST_F(FavoritesTable, AnAnnouncementForARowNotShownChangesNothing) {
  addMarker("2026-12-01 10:00:00");
  addRow(C, writeCapture("a.jpg"), "2026-12-01 10:00:01");
  captureList* table = makeTable();
  waitForLibrary();
  NSUI::NSTableViewCell* cell = table->tableView->cellAtIndex(1);
  Node* picture = cell->getChildByTag(captureList::kPictureTag);
  // Waits until nothing is pending or loading, so the scale taken next is final.
  ASSERT_TRUE(pumpUntil([&] { return table->getPendingLoadCount() == 0 && !table->isLoadInFlight(); }));
  const Vec2 scale(picture->getScaleX(), picture->getScaleY());
  NSUI::NSNotificationCenter::getInstance()->postNotificationText(nullptr, NOTIFY_THUMBNAIL_READY, "999", table,
                                                                   false);
  step(5);
  // The same cell and the same scale show that the row was neither rebuilt nor reloaded.
  EXPECT_EQ(table->tableView->cellAtIndex(1), cell);
  EXPECT_EQ(Vec2(picture->getScaleX(), picture->getScaleY()), scale);
  EXPECT_EQ(table->getPendingLoadCount(), 0u);
}

// Shares, with a stand-in xdg-email first on PATH that records its
// arguments.
class FavoritesShare : public FavoritesFixture {
 protected:
  // The script writes each argument ended by a NUL byte to args.tmp and then renames it to args,
  // so a reader never sees a half-written file; PATH is set to its folder first, then /usr/bin and
  // /bin.
  void installMailProgram() {
    fs::create_directories(dir + "/bin");
    const std::string script = dir + "/bin/xdg-email";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" << dir << "/args.tmp\"\n"
           "mv \"" << dir << "/args.tmp\" \"" << dir << "/args\"\n";
    out.close();
    chmod(script.c_str(), 0755);
    setenv("PATH", (dir + "/bin:/usr/bin:/bin").c_str(), 1);
  }
  // Polls every 10 ms until the file appears or the time runs out, splits it at NUL bytes and
  // deletes it so that the next share starts clean; it returns an empty list when no file
  // appeared.
  std::vector<std::string> mailArguments(double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!fs::exists(dir + "/args") && std::chrono::steady_clock::now() < end) usleep(10000);
    std::ifstream in(dir + "/args", std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    fs::remove(dir + "/args");
    return args;
  }
};

TEST_F(FavoritesShare, TheCheckedFilesGoToTheMailProgram) {
  installMailProgram();
  const std::string capture = writeCapture("a.jpg");
  const std::string dicom = writeDicom("b.dcm");
  addMarker("2026-12-01 10:00:00");
  addRow(C, capture, "2026-12-01 10:00:01");
  addRow(D, dicom, "2026-12-01 10:00:02");
  captureList* table = makeTable();
  waitForLibrary();
  const std::string subject = NSUI::getLocalizedString("shareToSubject");
  const std::string body = "Please find the attached medical images, shared from Fernwick.";
  ASSERT_FALSE(subject.empty());

  // Nothing checked: no mail, no event.
  EXPECT_EQ(table->shareChecked(), "");
  // Finding no file after half a second shows that no mail program ran.
  EXPECT_TRUE(mailArguments(0.5).empty());
  EXPECT_EQ(events(16) + events(17), 0);

  // One capture.
  row(table, 1)->selected = true;
  std::string list = table->shareChecked();
  EXPECT_EQ(NSUI::UIJson::getJsonString(list, "0"), capture);
  EXPECT_EQ(NSUI::UIJson::getJsonString(list, "number"), "1");
  // One attachment sends no subject or body and counts event 17; two attachments add the subject
  // and body and count event 16, leaving 17 at 1.
  EXPECT_EQ(mailArguments(), (std::vector<std::string>{"--utf8", "--attach", capture}));
  EXPECT_EQ(events(17), 1);
  EXPECT_EQ(events(16), 0);

  // A capture and a DICOM favourite.
  row(table, 2)->selected = true;
  list = table->shareChecked();
  EXPECT_EQ(NSUI::UIJson::getJsonString(list, "0"), capture);
  EXPECT_EQ(NSUI::UIJson::getJsonString(list, "1"), dicom);
  EXPECT_EQ(NSUI::UIJson::getJsonString(list, "number"), "2");
  EXPECT_EQ(mailArguments(), (std::vector<std::string>{"--utf8", "--subject", subject, "--body", body, "--attach",
                                                       capture, "--attach", dicom}));
  EXPECT_EQ(events(16), 1);
  EXPECT_EQ(events(17), 1);
  EXPECT_EQ(messageShown(), "");
}

TEST_F(FavoritesShare, WithoutAMailProgramTheUserIsTold) {
  // PATH names a folder that does not exist, so no xdg-email can be found; the one-file share
  // still counts event 17.
  setenv("PATH", (dir + "/nothing-here").c_str(), 1);
  addMarker("2026-12-01 10:00:00");
  addRow(C, writeCapture("a.jpg"), "2026-12-01 10:00:01");
  captureList* table = makeTable();
  waitForLibrary();
  table->setAllChecked(true);
  table->shareChecked();
  EXPECT_EQ(messageShown(), "No mail program is set up on this computer.");
  EXPECT_EQ(events(17), 1);
}

}  // namespace
