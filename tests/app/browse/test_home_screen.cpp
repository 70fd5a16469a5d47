// The home screen's patient table on the real library, without a window:
// rows from the query and from the library's row updates, the start hints,
// which touches open a patient at 1800 and 1801 units of width, texts too
// long for their column, the network state, rows dropped when a patient loses
// its last series, and deletions that the library carries out or refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/browse/studyList.h"
#include "app/data/dcmSend.h"
#include "toolkit/widgets/NSResponseWindow.h"
#include "app/data/dicomDB.h"
#include "home_support.h"

USING_NS_CC;
using hometest::HomeScreen;
using hometest::PatientRow;

namespace {

std::string labelIn(NSUI::NSTableViewCell* cell, const std::string& name) {
  Node* record = cell ? cell->getChildByTag(patientList::kRecordTag) : nullptr;
  auto* t = record ? dynamic_cast<ui::Text*>(record->getChildByNameDeep(name)) : nullptr;
  return t ? t->getString() : "<none>";
}

std::string counts(const patientList::listObject* r) {
  return std::to_string(r->studyNumber) + "-" + std::to_string(r->seriesNumber) + "-" +
         std::to_string(r->imageNumber);
}

class HomeTable : public HomeScreen {};

TEST_F(HomeTable, RowUpdatesInsertNewPatientsAtTheTopAndAddToListedOnes) {
  open(1280);
  deliverRows({{"1", "H1", "DOE^JANE", "p1/st1/se1", 1, 2, 40}});
  ASSERT_EQ(rows(), 1);
  EXPECT_EQ(row(0)->folder, "p1");
  EXPECT_FALSE(row(0)->newFiles);

  // {payload, row it lands in, rows in the table, counts of that row}.
  const struct {
    std::string payload;
    int at;
    int rows;
    const char* counts;
  } steps[] = {
      {update("7", "ROE^RICHARD", 1, 2, 30), 0, 2, "1-2-30"},  // new patient: marked row at the top
      {update("7", "ROE^RICHARD", 0, 1, 10), 0, 2, "1-3-40"},  // the same patient again: counts added
      {update("1", "DOE^JANE", 0, 1, 5), 1, 2, "1-3-45"},      // a listed patient keeps its place
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.counts);
    postText(NOTIFY_PATIENT_ROW_UPDATE, s.payload);
    ASSERT_EQ(rows(), s.rows);
    patientList::listObject* r = row(s.at);
    EXPECT_EQ(counts(r), s.counts);
    EXPECT_TRUE(r->newFiles);
    NSUI::NSTableViewCell* cell = table()->cellAtIndex(s.at);
    EXPECT_EQ(labelIn(cell, "imageNumber"), s.counts);
    Node* mark = cell ? cell->getChildByTag(patientList::kRecordTag)->getChildByNameDeep("newFiles") : nullptr;
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->isVisible());
  }
  EXPECT_EQ(row(0)->name, "ROE^RICHARD");
  EXPECT_EQ(row(0)->folder, "p7");
  EXPECT_EQ(row(0)->updateTime, "2024.02.01");
  EXPECT_EQ(labelIn(table()->cellAtIndex(0), "seriesDate"), "2024.02.01");

  // Opening the row clears its mark; a later update marks it again.
  screen->tableCellTouched(table(), table()->cellAtIndex(0), Vec2(table()->getContentSize().width - 10, 50));
  step(2);
  EXPECT_FALSE(row(0)->newFiles);
  EXPECT_FALSE(table()->cellAtIndex(0)->getChildByTag(patientList::kRecordTag)->getChildByNameDeep("newFiles")->isVisible());
  postText(NOTIFY_PATIENT_ROW_UPDATE, update("7", "ROE^RICHARD", 0, 0, 1));
  EXPECT_TRUE(row(0)->newFiles);
}

// A row made as images arrive and the same row listed after a restart
// show one birth date and one date, the latest study's, in one format (the
// import time and the date of the first series are neither).
TEST_F(HomeTable, LiveAndListedRowsShowTheSameDates) {
  open(1280);
  constexpr auto tag = [](uint16_t g, uint16_t e) { return (uint32_t(g) << 16) | e; };
  const std::string in = scratch("in");
  const struct {
    const char* study;
    const char* date;
  } studies[] = {{"1.2.826.0.1.3680043.10.4812.2", "20240318"}, {"1.2.826.0.1.3680043.10.4812.1", "20210705"}};
  for (const auto& st : studies)
    dcmfixtures::writeTagged(in + "/" + st.date + ".dcm", {{tag(0x0010, 0x0010), "DATES^ONE"},
                                                          {tag(0x0010, 0x0020), "DT1"},
                                                          {tag(0x0010, 0x0030), "19580312"},
                                                          {tag(0x0020, 0x000D), st.study},
                                                          {tag(0x0020, 0x000E), std::string(st.study) + ".1"},
                                                          {tag(0x0008, 0x0018), std::string(st.study) + ".1.1"},
                                                          {tag(0x0008, 0x0020), st.date},
                                                          {tag(0x0008, 0x0030), "094211"},
                                                          {tag(0x0008, 0x0021), "20010101"},
                                                          {tag(0x0008, 0x0031), "080000"}},
                             16, 16);
  // The newer study arrives first: the older one must not replace its date.
  for (const auto& st : studies) {
    screen->importPath(in + "/" + st.date + ".dcm");
    ASSERT_TRUE(until([&] { return rows() == 1 && row(0)->imageNumber == (&st == studies ? 1 : 2); }));
  }
  auto texts = [this] {
    NSUI::NSTableViewCell* cell = table()->cellAtIndex(0);
    return labelIn(cell, "birthday") + " " + labelIn(cell, "seriesDate");
  };
  EXPECT_EQ(texts(), "1958.03.12 2024.03.18");

  screen->removeFromParentAndCleanup(true);
  addScreen();
  ASSERT_TRUE(until([this] { return rows() == 1; }));
  step(2);
  EXPECT_EQ(texts(), "1958.03.12 2024.03.18");
}

// {window width, name, patient ID, study description}.
struct RowTexts {
  const char* name;
  float width;
  std::string patient, id, desc;
  bool descCut;  // the description is too long for its column
};

class HomeRowTexts : public HomeTable, public ::testing::WithParamInterface<RowTexts> {};

// Every text of a row shows whole, or as many whole characters as fit with
// "…" after them (at the text's logical end, whatever its direction); it
// ends before the next text of its line, the last one before the counts, and
// the counts show whole.
TEST_P(HomeRowTexts, TextsEndBeforeTheNextColumn) {
  const RowTexts& c = GetParam();
  open(c.width);
  std::string payload = update("1", c.patient, 1, 2, 345);
  NSUI::UIJson::setJsonString(payload, "patientIDHospital", c.id);
  NSUI::UIJson::setJsonString(payload, "studyDesc", c.desc);
  postText(NOTIFY_PATIENT_ROW_UPDATE, payload, true);
  ASSERT_EQ(rows(), 1);
  Node* record = table()->cellAtIndex(0)->getChildByTag(patientList::kRecordTag);
  ASSERT_NE(record, nullptr);
  auto label = [record](const char* name) { return dynamic_cast<ui::Text*>(record->getChildByNameDeep(name)); };
  ui::Text* count = label("imageNumber");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->getString(), "1-2-345");
  const Rect counts = count->getBoundingBox();
  EXPECT_LE(counts.getMaxX(), record->getContentSize().width);

  const std::string ellipsis = "\u2026";
  const struct {
    std::vector<const char*> names;
    std::vector<std::string> texts;
  } lines[] = {{{"name", "desc"}, {c.patient, c.desc}},
               {{"id", "sex", "birthday", "seriesDate"}, {c.id, "M", "1980.01.01", "2024.02.01"}}};
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.names.size(); ++i) {
      SCOPED_TRACE(line.names[i]);
      ui::Text* text = label(line.names[i]);
      ASSERT_NE(text, nullptr);
      const std::string shown = text->getString();
      const std::string& full = line.texts[i];
      if (shown != full) {
        ASSERT_GE(shown.size(), ellipsis.size()) << shown;
        ASSERT_EQ(shown.compare(shown.size() - ellipsis.size(), ellipsis.size(), ellipsis), 0) << shown;
        const std::string kept = shown.substr(0, shown.size() - ellipsis.size());
        EXPECT_LT(kept.size(), full.size());
        EXPECT_EQ(full.compare(0, kept.size(), kept), 0) << shown;
        // Not cut between a letter and the marks over it (U+064B-U+0652).
        const size_t next = full.find_first_not_of(' ', kept.size());
        const bool mark = next + 1 < full.size() && static_cast<unsigned char>(full[next]) == 0xD9 &&
                          static_cast<unsigned char>(full[next + 1]) >= 0x8B &&
                          static_cast<unsigned char>(full[next + 1]) <= 0x92;
        EXPECT_FALSE(mark) << shown;
      }
      const float end = i + 1 < line.names.size() ? label(line.names[i + 1])->getBoundingBox().getMinX()
                                                  : counts.getMinX();
      EXPECT_LT(text->getBoundingBox().getMaxX(), end) << shown;
      EXPECT_GE(text->getBoundingBox().getMinX(), 0.0f);
    }
  }
  EXPECT_EQ(label("desc")->getString() != c.desc, c.descCut) << label("desc")->getString();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HomeRowTexts,
    ::testing::Values(
        RowTexts{"Short", 1280, "DOE^JANE", "ID1", "CT head", false},
        RowTexts{"LongLatin", 1280, std::string(40, 'W') + "^" + std::string(20, 'M'),
                 "PID-" + std::string(60, '8'),
                 "CT CHEST ABDOMEN PELVIS WITH CONTRAST, ARTERIAL AND PORTAL VENOUS PHASES, FOLLOW-UP", true},
        // The table takes half of a wide window.
        RowTexts{"LongLatinWide", 1920, std::string(40, 'W'), "PID-" + std::string(60, '8'),
                 "CT CHEST ABDOMEN PELVIS WITH CONTRAST, ARTERIAL AND PORTAL VENOUS PHASES, FOLLOW-UP", true},
        RowTexts{"Japanese", 1280, "山田^太郎", "患者番号-0000000000000000000000000000000000",
                 "胸部腹部骨盤造影CT検査、動脈相および門脈相の撮影を含む経過観察のための長い検査記述", true},
        RowTexts{"Arabic", 1280, "محمد^أحمد", "1234567890",
                 "تصوير مقطعي محوسب للصدر والبطن والحوض مع صبغة في الطور الشرياني والوريدي البابي للمتابعة", true},
        // Marks over letters stay with their letter.
        RowTexts{"ArabicWithMarks", 1280, "مُحَمَّد", "1",
                 "تَصْوِيرٌ مَقْطَعِيٌّ مُحَوْسَبٌ لِلصَّدْرِ وَالْبَطْنِ وَالْحَوْضِ مَعَ صِبْغَةٍ فِي الطَّوْرِ الشِّرْيَانِيِّ وَالْوَرِيدِيِّ",
                 true}),
    [](const ::testing::TestParamInfo<RowTexts>& info) { return std::string(info.param.name); });

TEST_F(HomeTable, HintsShowWhileTheTableHoldsThreeRowsOrFewer) {
  open(1280);
  auto hintShown = [this] {
    Node* n = screen->getChildByTag(patientList::kHintTag);
    return n && n->isVisible();
  };
  ASSERT_TRUE(hintShown());
  Node* hints = screen->getChildByTag(patientList::kHintTag);
  EXPECT_EQ(hints->getChildrenCount(), 2u);
  EXPECT_EQ(hints->getPosition(), Vec2(640, 150));
  EXPECT_GT(hints->getLocalZOrder(), table()->getLocalZOrder());

  deliverRows({{"1", "H1", "A", "a/b/c"}, {"2", "H2", "B", "d/e/f"}, {"3", "H3", "C", "g/h/i"}});
  EXPECT_TRUE(hintShown());
  deliverRows({{"4", "H4", "D", "j/k/l"}});
  EXPECT_EQ(rows(), 4);
  EXPECT_FALSE(hintShown());
  screen->deletePatient(0);
  EXPECT_EQ(rows(), 3);
  EXPECT_TRUE(hintShown());
  // Serial posts arrive one per frame: the deletion thread's outcome may
  // come first.
  postText(NOTIFY_PATIENT_ROW_UPDATE, update("9", "E", 1, 1, 1));
  ASSERT_TRUE(until([this] { return rows() == 4; }, 5));
  EXPECT_FALSE(hintShown());
}

// Which touches open a patient, at 1800 (narrow: the right 64 units push the
// browser) and 1801 units (wide: any touch opens the side panel).
class HomeTouch : public HomeScreen, public ::testing::WithParamInterface<float> {};

TEST_P(HomeTouch, OpensThePatientAsTheWidthAllows) {
  const float width = GetParam();
  const bool wide = width > 1800;
  open(width);
  deliverRows({{"1", "H1", "A", "a/b/c"}, {"2", "H2", "B", "d/e/f"}});
  step(2);
  const float tableWidth = table()->getContentSize().width;
  EXPECT_EQ(tableWidth, wide ? width / 2 : width);
  auto panels = [this] {
    int n = 0;
    for (Node* c : screen->getChildren()) n += c->getName() == patientList::kPanelName;
    return n;
  };
  auto pushed = [this] { return Director::getInstance()->getRunningScene() != scene; };

  // The automatic touch of row 0 after the rows arrived.
  EXPECT_EQ(panels(), wide ? 1 : 0);
  EXPECT_FALSE(pushed());
  if (wide) {
    Node* panel = screen->getChildByName(patientList::kPanelName);
    EXPECT_EQ(panel->getPosition(), Vec2(width / 2, 0));
    EXPECT_EQ(panel->getContentSize(), table()->getContentSize());
    EXPECT_EQ(panel->getLocalZOrder(), table()->getLocalZOrder());
    EXPECT_NE(dynamic_cast<studyList*>(panel), nullptr);
  }

  // {x in the row, opens}.
  const struct {
    float x;
    bool opensNarrow;
  } touches[] = {{10, false}, {tableWidth - 65, false}, {tableWidth - 64, true}, {tableWidth - 1, true}};
  for (const auto& t : touches) {
    SCOPED_TRACE(t.x);
    postText(NOTIFY_PATIENT_ROW_UPDATE, update("2", "B", 0, 0, 1));
    ASSERT_TRUE(row(1)->newFiles);
    screen->tableCellTouched(table(), table()->cellAtIndex(1), Vec2(t.x, 50));
    step(2);
    const bool opened = wide || t.opensNarrow;
    EXPECT_EQ(row(1)->newFiles, !opened);
    EXPECT_EQ(panels(), wide ? 1 : 0);
    EXPECT_EQ(pushed(), !wide && t.opensNarrow);
    if (pushed()) {
      Director::getInstance()->popScene();
      step(2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, HomeTouch, ::testing::Values(1800.0f, 1801.0f));

TEST_F(HomeTable, NetworkStateShowsNodesAndTheBanner) {
  open(1280);
  auto* wifi = dynamic_cast<ui::Button*>(screen->getChildByNameDeep("wifi"));
  ASSERT_NE(wifi, nullptr);
  auto* textures = Director::getInstance()->getTextureCache();
  auto face = [wifi] { return static_cast<ui::Scale9Sprite*>(wifi->getVirtualRenderer())->getTexture(); };
  const float y0 = table()->getPositionY();
  const float h0 = table()->getContentSize().height;

  // {value, green, badge text ("" hidden), banner shown}.
  const struct {
    int value;
    bool green;
    const char* badge;
    bool banner;
  } states[] = {{3, true, "3", false}, {0, true, "", false}, {-1, false, "", true},
                {-1, false, "", true}, {2, true, "2", false}};
  for (const auto& s : states) {
    SCOPED_TRACE(s.value);
    postInt(NOTIFY_NODE_COUNT, s.value);
    step(30);
    EXPECT_EQ(face(), textures->addImage(s.green ? "imgs/Wi-Fi-Green.png" : "imgs/Wi-Fi-Red.png"));
    auto* badge = dynamic_cast<Label*>(wifi->getParent()->getChildByName("activeNodes"));
    Node* disc = wifi->getParent()->getChildByName("activeNodesBK");
    if (*s.badge) {
      ASSERT_NE(badge, nullptr);
      EXPECT_TRUE(badge->isVisible());
      EXPECT_TRUE(disc->isVisible());
      EXPECT_EQ(badge->getString(), s.badge);
      EXPECT_EQ(badge->getPosition(), wifi->getPosition() + Vec2(-15, 15));
    } else if (badge) {
      EXPECT_FALSE(badge->isVisible());
      EXPECT_FALSE(disc->isVisible());
    }
    Node* banner = screen->getChildByTag(patientList::kBannerTag);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->isVisible(), s.banner);
    // The table ends under the banner and keeps its bottom on the screen
    // (two negative values in a row shorten it once).
    EXPECT_FLOAT_EQ(table()->getPositionY(), y0);
    EXPECT_FLOAT_EQ(table()->getContentSize().height, h0 - (s.banner ? 100 : 0));
  }
  Node* banner = screen->getChildByTag(patientList::kBannerTag);
  EXPECT_EQ(banner->getContentSize(), Size(1280, 100));
  EXPECT_EQ(banner->getPosition(), Vec2(0, 900 - 60));

}

// Rows listed before the banner shows and rows that arrive while it shows
// begin right under it, and right under the top bar once it goes.
TEST_F(HomeTable, RowsShowBelowTheBanner) {
  open(1280);
  auto topOfFirstRow = [this] {
    NSUI::NSTableViewCell* cell = table()->cellAtIndex(0);
    return cell ? cell->convertToWorldSpace(Vec2(0, patientList::kRowHeight)).y : -1.0f;
  };
  postText(NOTIFY_PATIENT_ROW_UPDATE, update("1", "BEFORE^BANNER", 1, 1, 1));
  ASSERT_EQ(rows(), 1);
  postInt(NOTIFY_NODE_COUNT, -1);
  step(5);
  EXPECT_FLOAT_EQ(topOfFirstRow(), 900 - 60 - 100);
  postText(NOTIFY_PATIENT_ROW_UPDATE, update("2", "UNDER^BANNER", 1, 1, 1));
  ASSERT_EQ(rows(), 2);
  EXPECT_FLOAT_EQ(topOfFirstRow(), 900 - 60 - 100);
  postInt(NOTIFY_NODE_COUNT, 0);
  step(5);
  EXPECT_FLOAT_EQ(topOfFirstRow(), 900 - 60);
}

TEST_F(HomeTable, OutOfMemoryAndLoginStateAndFavourites) {
  open(1280);
  postText(NOTIFY_OUT_OF_MEMORY, "");
  EXPECT_EQ(message(), "Memory is not enough.");
  Node* favourite = screen->getChildByNameDeep("btnFavorite");
  ASSERT_NE(favourite, nullptr);
  for (int id : {NOTIFY_CAPTURE_SAVED, NOTIFY_FAVOURITE_SAVED}) postText(id, "");
  auto* badge = dynamic_cast<Label*>(screen->getChildByNameDeep("favoriteNodes"));
  ASSERT_NE(badge, nullptr);
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(badge->getString(), "2");
}

// 2018 drops a patient's row only when the library no longer has the
// patient; a patient imported for real.
TEST_F(HomeTable, SeriesDeletedDropsTheRowOnlyWhenThePatientIsGone) {
  open(1280);
  screen->importPath(writeSeries(scratch("in") + "/ct", "ct_hfp", 3));
  ASSERT_TRUE(until([this] { return rows() == 1 && row(0)->imageNumber == 3; }));
  const std::string id = row(0)->patientID;
  EXPECT_TRUE(row(0)->newFiles);

  postText(NOTIFY_SERIES_DELETED, "999");  // no such row
  postText(NOTIFY_SERIES_DELETED, id);     // still in the library
  EXPECT_EQ(rows(), 1);
  ASSERT_TRUE(service->database->deletePatient(id));
  postText(NOTIFY_SERIES_DELETED, id);
  EXPECT_EQ(rows(), 0);
}

// A deletion that the library carries out removes rows, folders and files;
// one it refuses (database stopped) brings the row back where it was, with
// the localised "deleteFailed".
class HomeDelete : public HomeScreen, public ::testing::WithParamInterface<bool> {};

TEST_P(HomeDelete, RowLeavesAtOnceAndComesBackWhenRefused) {
  const bool refused = GetParam();
  open(1280);
  screen->importPath(writeSeries(scratch("in") + "/a", "ct_hfp", 2));
  ASSERT_TRUE(until([this] { return rows() == 1 && row(0)->imageNumber == 2; }));
  screen->importPath(writeSeries(scratch("in") + "/b", "pet", 2));
  ASSERT_TRUE(until([this] { return rows() == 2 && row(0)->imageNumber == 2; }));
  const std::string id = row(1)->patientID;
  const std::string folder = service->database->getRoot() + row(1)->folder;
  ASSERT_TRUE(hometest::fs::is_directory(folder));

  std::vector<std::string> announced;
  NSUI::NSNotificationCenter::getInstance()->addObserver(
      this, nullptr, [&](Ref*, unsigned int, NSUI::NSNotificationData* d) { announced.push_back(d->text); },
      NOTIFY_PATIENT_DELETED);
  if (refused) service->database->stop();
  screen->deletePatient(1);
  EXPECT_EQ(rows(), 1);  // at once
  step(2);
  EXPECT_EQ(announced, std::vector<std::string>{id});
  NSUI::NSNotificationCenter::getInstance()->removeAllObservers(this);

  if (refused) {
    ASSERT_TRUE(until([this] { return rows() == 2; }, 20));
    EXPECT_EQ(row(1)->patientID, id);
    EXPECT_EQ(message(), NSUI::getLocalizedString("deleteFailed"));
    EXPECT_TRUE(hometest::fs::is_directory(folder));
  } else {
    ASSERT_TRUE(until([&] { return !hometest::fs::exists(folder); }, 20));
    step(10);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(lib->scalar("select count(*) from patient where ID=" + id), "0");
    EXPECT_EQ(libraryPatients(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, HomeDelete, ::testing::Values(false, true));

// The patient query holds nothing: a screen taken off the scene is left to
// its last owner, whether the library had no rows to give (the query never
// answers), answered, or had not answered yet (its answer then reaches
// nothing).
struct ReleaseCase {
  bool withPatient;  // a patient in the library when the screen enters
  bool answered;     // its rows arrived before the screen is taken off
};

class HomeRelease : public HomeScreen, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(HomeRelease, AScreenTakenOffTheSceneIsHeldByNothing) {
  const ReleaseCase c = GetParam();
  open(1280);
  if (c.withPatient) {
    screen->importPath(writeSeries(scratch("in") + "/a", "ct_hfp", 2));
    ASSERT_TRUE(until([this] { return rows() == 1; }));
    screen->removeFromParentAndCleanup(true);
    screen = patientList::create();
    ASSERT_NE(screen, nullptr);
    scene->addChild(screen);  // enters at once: its query is under way
    if (c.answered) ASSERT_TRUE(until([this] { return rows() == 1; }));
  } else {
    step(30);
  }
  patientList* gone = screen;
  gone->retain();
  screen->removeFromParentAndCleanup(true);
  screen = nullptr;
  step(30);
  EXPECT_EQ(gone->getReferenceCount(), 1u);
  if (!c.answered) EXPECT_EQ(gone->listView->getRowCount(), 0);
  gone->release();
}

INSTANTIATE_TEST_SUITE_P(Queries, HomeRelease,
                         ::testing::Values(ReleaseCase{false, false}, ReleaseCase{true, true},
                                           ReleaseCase{true, false}));

// The top bar's buttons and the row tool's "send": what each opens, and the
// folder the send window is given (only a folder below the storage root).
TEST_F(HomeTable, ButtonsOpenTheirWindowsAndScreens) {
  open(1280);
  deliverRows({{"1", "H1", "DOE^JANE", "p1/st1/se1"}, {"2", "H2", "NO^FOLDER", "se1"}, {"3", "H3", "X", ""}});
  auto windowWith = [this](const std::string& name) -> Node* {
    for (Node* c : screen->getChildren())
      if (dynamic_cast<NSUI::NSResponseWindow*>(c) && c->getChildByNameDeep(name)) return c;
    return nullptr;
  };
  auto press = [this](Node* button) {
    screen->onButtonClicked(button);
    step(2);
  };
  auto rowButton = [this](int index, const char* name) {
    auto* menu = NSUI::NSTableViewMenu::create();
    menu->setContentSize(Size(150, 100));
    menu->cell = table()->cellAtIndex(index);
    screen->tableCellLeftMenu(table(), menu);
    menu->retain();
    Node* b = menu->getChildByNameDeep(name);
    return std::make_pair(menu, b);
  };

  press(screen->getChildByNameDeep("search"));
  Node* finder = windowWith("dcmFind.csb");
  ASSERT_NE(finder, nullptr);
  finder->removeFromParent();

  press(screen->getChildByNameDeep("logo"));
  Node* account = windowWith("login.csb");
  ASSERT_NE(account, nullptr);
  account->removeFromParent();

  press(screen->getChildByNameDeep("wifi"));
  Node* sendWindow = windowWith("dcmSend");
  ASSERT_NE(sendWindow, nullptr);
  EXPECT_EQ(static_cast<dcmSend*>(sendWindow->getChildByNameDeep("dcmSend"))->sendPath, "");
  sendWindow->removeFromParent();

  // {row, folder handed to the send window}.
  const struct {
    int row;
    std::string path;
  } sends[] = {{0, service->database->getRoot() + "p1"}, {1, service->database->getRoot() + "se1"}, {2, ""}};
  for (const auto& c : sends) {
    SCOPED_TRACE(c.row);
    auto [menu, button] = rowButton(c.row, "send");
    ASSERT_NE(button, nullptr);
    press(button);
    menu->release();
    Node* w = windowWith("dcmSend");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(static_cast<dcmSend*>(w->getChildByNameDeep("dcmSend"))->sendPath, c.path);
    w->removeFromParent();
  }

  press(screen->getChildByNameDeep("btnFavorite"));
  Scene* running = Director::getInstance()->getRunningScene();
  ASSERT_NE(running, scene);
  EXPECT_NE(running->getChildByName("favoriteList"), nullptr);
}

// Row folders handed on: non-empty, relative, without "..".
TEST(HomeFolders, OnlyFoldersBelowTheRootAreHandedOn) {
  const struct {
    const char* folder;
    bool safe;
  } cases[] = {{"p1", true},   {"p1/st/se", true}, {"", false},       {"/etc", false},
               {"..", false},  {"a/../b", false},  {"a/..", false},   {"..a/b", true},
               {"a\\..\\b", false}};
  for (const auto& c : cases) EXPECT_EQ(patientList::isSafeFolder(c.folder), c.safe) << c.folder;
  // A series folder taken up two levels; a short one gives no folder.
  EXPECT_EQ(patientList::patientFolderOf("p1/st1/se1"), "p1");
  EXPECT_EQ(patientList::patientFolderOf("se1"), "se1");
  EXPECT_EQ(patientList::patientFolderOf("st/se"), "st");
  EXPECT_FALSE(patientList::isSafeFolder(patientList::patientFolderOf("/se")));
}

}  // namespace
