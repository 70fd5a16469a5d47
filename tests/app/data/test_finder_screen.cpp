// The query and retrieve screen without a window: its form and fields, the
// table it draws over the model's rows, the download button's looks, the
// messages and the ways the window closes. The window itself, with real
// peers and SDL input, is tested in tests/app/screens_gl/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/data/dcmFinder.h"
#include "app/online/statApplication.h"
#include "engine/cocos2d.h"
#include "engine/platform/GLViewImpl.h"
#include "support/headless_screen.h"
#include "support/program_services.h"
#include "support_library.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSGlobals.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/UILocalConfig.h"
#include "toolkit/widgets/NSTextField.h"

// Runs the finder screen in a headless scene, one fresh scene per case, with model calls that only
// record into `calls` instead of reaching a peer. Results reach the screen as posted study, series
// and retrieve notifications, and frames are stepped so the screen can react. Each case then reads
// the form, the table cells, the download buttons' actions and colours, the message box or the
// statistics database. open() must run before anything touches `finder`, and searched() needs
// open() first.
USING_NS_CC;

namespace {

using Look = dcmFinder::DownloadLook;

// One recorded model call: its kind ("patient", "study" or "get") and its string arguments in the
// order the model passed them.
struct Call {
  std::string what;
  std::vector<std::string> args;
};

// A headless view of 1280 x 800, the build's resources and language table,
// a running scene and a screen whose calls are recorded.
class FinderScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // First the case's own writable folder: the settings store is opened
    // there on first use.
    lib = std::make_unique<libtest::Library>();
    // SetUp calls the virtual screenSize(), so FinderScreenSizes starts the headless screen at its
    // parameter instead of 1280 x 800.
    scene = fwtest::startHeadlessScreen(lib->writable, screenSize());
  }
  // Read by SetUp and by open(), which centres the form on this width and pins it to this height.
  virtual Size screenSize() const { return Size(1280, 800); }
  void TearDown() override {
    // open() retained the window, so the fixture holds a reference even after the window leaves
    // the scene; it is dropped here, before the Director is destroyed.
    if (window) window->release();
    // A search counts in the statistics, which end as at the program's end.
    fwtest::endProgramServices();
    lib.reset();
    // The language table is cleared so a later case does not use this one's table.
    NSUI::setLocalizedStringTable(nullptr);
    Director::destroyInstance();
  }

  // Each callback records its call and returns true, so the model treats every request as sent. A
  // patient search records all five arguments; the search test expects {ip, port, called title,
  // empty calling title, pattern}. A study lookup records only the study UID. A retrieve records
  // field 5 of the task record, which the download test expects to be the series UID ("a2").
  dcmModelCalls recordingCalls() {
    dcmModelCalls c;
    c.findPatientByName = [this](auto& ip, auto& port, auto& called, auto& calling, auto& pattern) {
      calls.push_back({"patient", {ip, port, called, calling, pattern}});
      return true;
    };
    c.findStudyByUID = [this](auto&, auto&, auto&, auto&, auto& study) {
      calls.push_back({"study", {study}});
      return true;
    };
    c.getSeriesByUID = [this](const GetTaskRecord& f) {
      calls.push_back({"get", {f[5]}});
      return true;
    };
    return c;
  }
  // The screen in a modal window on the scene, as the home screen opens it.
  dcmFinder* open() {
    // The window is retained so `window` stays valid after the back button or return key removes
    // it from the scene.
    window = NSUI::NSResponseWindow::create();
    window->retain();
    window->enableAndroidReturnKey();
    finder = dcmFinder::create(recordingCalls());
    window->addChild(finder);
    finder->form()->setAnchorPoint(Vec2::ANCHOR_MIDDLE_TOP);
    // Anchored at its middle top and placed at the top centre of the screen, as the home screen
    // places it.
    finder->form()->setPosition(Vec2(screenSize().width / 2, screenSize().height));
    scene->addChild(window);
    // Two frames let the window and form lay out before the caller reads them.
    lib->step(2);
    return finder;
  }

  void study(const std::string& uid, const std::string& name) {
    // Field order of a study record, as the ellipsis test indexes it: date, hospital, description,
    // patient name, patient ID, birth date, sex, study UID, study ID.
    auto* d = new findStudyData(new FindStudyRecord{"2024.01.31 08:30:00", "General Hospital", "CT head", name,
                                                    "PID42", "19700101", "F", uid, "S1"});
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_FIND_STUDY_RECORD, d, nullptr, false);
    // Only the fixture's reference is dropped here; the row appears only after frames are stepped.
    d->release();
  }
  void series(const std::string& studyUID, const std::string& uid, const std::string& number) {
    // Series record fields: the description is field 2, the study UID field 3, the series UID
    // field 4, the series number field 5 (shown as "seriesid") and the image count field 6 (shown
    // as "number").
    auto* d = new findSeriesData(new FindSeriesRecord{"", "CT", "Axial 5 mm", studyUID, uid, number, "12"});
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_FIND_SERIES_RECORD, d, nullptr,
                                                                false);
    d->release();
  }
  void text(int id, const std::string& t) {
    // A text notification, such as a retrieve state or progress line, followed by two frames so
    // the buttons and message box update.
    NSUI::NSNotificationCenter::getInstance()->postNotificationText(nullptr, id, t, nullptr, true);
    lib->step(2);
  }
  // A search for DOE that found study A with series a1 and a2: rows
  // "A +a2 +a1".
  void searched() {
    // The search is started on the model directly, not through the form's fields.
    ASSERT_TRUE(finder->model().search("127.0.0.1", "104", "ORTHANC", "DOE"));
    study("A", "DOE^JANE");
    series("A", "a1", "1");
    series("A", "a2", "2");
    lib->step(12);
    // Row 0 is study A, row 1 series a2 and row 2 series a1, so download(1) belongs to a2 and
    // download(2) to a1 in later cases.
    ASSERT_EQ(finder->table()->getRowCount(), 3);
  }

  Node* cellPart(int row, int tag) {
    NSUI::NSTableViewCell* cell = finder->table()->cellAtIndex(row);
    // Every cell carries both a study part and a series part under these tags, and only one is
    // visible; cellAtIndex gives null for a row that has no cell yet.
    return cell ? cell->getChildByTag(tag) : nullptr;
  }
  std::string textIn(Node* part, const std::string& name) {
    auto* t = part ? dynamic_cast<ui::Text*>(part->getChildByNameDeep(name)) : nullptr;
    return t ? t->getString() : "<none>";
  }
  ui::Button* download(int row) {
    Node* part = cellPart(row, dcmFinder::kSeriesTag);
    // The button belongs to the series part, so it is found on study rows too, where that part is
    // hidden.
    return part ? dynamic_cast<ui::Button*>(part->getChildByNameDeep("btnDownload")) : nullptr;
  }
  // The click of a widget through the engine's input, at its centre.
  void click(Node* widget) {
    // The centre is taken in world space, where the injected mouse events land.
    const Vec2 p = widget->convertToWorldSpace(Vec2(widget->getContentSize() / 2));
    auto* view = Director::getInstance()->getOpenGLView();
    view->injectMouseDown(p.x, p.y, 0);
    view->injectMouseUp(p.x, p.y, 0);
    // Down and up at the same point, then one frame so the click handler runs.
    lib->step();
  }
  std::string messageShown() {
    Node* box = scene->getChildByName("messageBox");
    // A missing or hidden box both read as "", which is how "no message" and "message gone" are
    // checked.
    auto* t = box && box->isVisible() ? dynamic_cast<ui::Text*>(box->getChildByNameDeep("messageBox.text")) : nullptr;
    return t ? t->getString() : "";
  }

  Scene* scene = nullptr;
  std::unique_ptr<libtest::Library> lib;
  NSUI::NSResponseWindow* window = nullptr;
  dcmFinder* finder = nullptr;
  std::vector<Call> calls;
};

TEST_F(FinderScreen, FormTakesTheSavedNodeIntoItsFields) {
  // Written before open() because the form fills its fields from these settings when it is
  // created.
  NSUI::UILocalConfig::setStringForKey("dicomServerIP", "10.1.2.3");
  NSUI::UILocalConfig::setStringForKey("dicomServerPort", "11112");
  NSUI::UILocalConfig::setStringForKey("dicomServerTitle", "PACS");
  open();
  Node* form = finder->form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->getName(), "dcmFind.csb");
  EXPECT_EQ(finder->getContentSize(), form->getContentSize());

  struct Want {
    const char* name;
    const char* text;
    const char* placeholder;
    int mode;
    bool framed;
  } fields[] = {
      {"editIP", "10.1.2.3", "IP address", NSUI::NSTextField::INPUT_DOTTED_DIGITS, false},
      {"editPort", "11112", "Port", NSUI::NSTextField::INPUT_DIGITS, false},
      {"editTitle", "PACS", "AE title", NSUI::NSTextField::INPUT_ANY, false},
      {"editPatient", "", "Patient name", NSUI::NSTextField::INPUT_ANY, true},
  };
  for (const auto& w : fields) {
    SCOPED_TRACE(w.name);
    Node* n = form->getChildByNameDeep(w.name);
    auto* field = dynamic_cast<NSUI::NSTextField*>(n);
    ASSERT_NE(field, nullptr) << "the marker is still there";
    EXPECT_EQ(field->getString(), w.text);
    EXPECT_EQ(field->getPlaceHolder(), w.placeholder);
    // The IP field takes dotted digits, the port field only digits, and the title and patient
    // fields any text.
    EXPECT_EQ(field->_inputMode, w.mode);
    EXPECT_EQ(field->getFrame() != nullptr, w.framed);
  }
  auto* patient = static_cast<NSUI::NSTextField*>(form->getChildByNameDeep("editPatient"));
  EXPECT_EQ(patient->_textColor, Color3B(44, 44, 44));
  EXPECT_EQ(patient->getContentSize(), Size(250, 26));

  // The table fills the layout below the form; the help shows over it.
  NSUI::NSListView* table = finder->table();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->getParent(), form);
  // Width minus 20 at x 10 leaves a 10-unit margin on each side; the 115 taken off the height
  // leaves the top of the form for the fields and buttons.
  EXPECT_EQ(table->getContentSize(), Size(form->getContentSize().width - 20, form->getContentSize().height - 115));
  EXPECT_EQ(table->getPosition(), Vec2(10, 0));
  EXPECT_EQ(table->getRowCount(), 0);
  EXPECT_TRUE(form->getChildByNameDeep("help")->isVisible());
  EXPECT_EQ(static_cast<ui::Text*>(form->getChildByNameDeep("title"))->getString(), "Query and retrieve");
}

TEST_F(FinderScreen, TableShowsEachStudyFollowedByItsSeries) {
  open();
  // Typed into the fields: the search goes out with the wrapped name and
  // the table starts to fill.
  auto* form = finder->form();
  static_cast<NSUI::NSTextField*>(form->getChildByNameDeep("editIP"))->insertString("127.0.0.1");
  static_cast<NSUI::NSTextField*>(form->getChildByNameDeep("editPort"))->insertString("104");
  static_cast<NSUI::NSTextField*>(form->getChildByNameDeep("editTitle"))->insertString("ORTHANC");
  static_cast<NSUI::NSTextField*>(form->getChildByNameDeep("editPatient"))->insertString(" DOE ");
  click(form->getChildByNameDeep("btnSearch"));
  ASSERT_EQ(calls.size(), 1u);
  // The patient text " DOE " goes out trimmed and wrapped in asterisks, and the calling title
  // stays empty.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"127.0.0.1", "104", "ORTHANC", "", "*DOE*"}));

  study("A", "DOE^JANE");
  lib->step(3);
  // One study row is enough to hide the help.
  EXPECT_FALSE(form->getChildByNameDeep("help")->isVisible()) << "gone with the first study row";
  series("A", "a1", "1");
  series("A", "a2", "2");
  study("B", "DOE^JOHN");
  lib->step(12);
  NSUI::NSListView* table = finder->table();
  ASSERT_EQ(table->getRowCount(), 4);
  EXPECT_FALSE(form->getChildByNameDeep("help")->isVisible());
  // Study rows 70 high, series rows 60, as wide as the screen.
  EXPECT_EQ(table->getRowOffsets(), (std::vector<float>{0, 70, 130, 190, 260}));
  EXPECT_EQ(finder->tableCellSizeForIndex(table, 0, table->getRows().at(0)),
            Size(finder->getContentSize().width, 70));

  // Each cell shows one of its two parts.
  const struct {
    int row;
    bool isStudy;
    const char* label;
    const char* text;
  } cells[] = {
      {0, true, "name", "DOE^JANE"},    {0, true, "hospital", "General Hospital"}, {0, true, "id", "PID42"},
      {1, false, "seriesid", "2"},      {1, false, "desc", "Axial 5 mm"},          {2, false, "seriesid", "1"},
      {2, false, "number", "12"},       {3, true, "name", "DOE^JOHN"},
  };
  for (const auto& c : cells) {
    SCOPED_TRACE(std::to_string(c.row) + " " + c.label);
    Node* study = cellPart(c.row, dcmFinder::kStudyTag);
    Node* series = cellPart(c.row, dcmFinder::kSeriesTag);
    ASSERT_TRUE(study && series);
    EXPECT_EQ(study->isVisible(), c.isStudy);
    EXPECT_EQ(series->isVisible(), !c.isStudy);
    EXPECT_EQ(textIn(c.isStudy ? study : series, c.label), c.text);
  }
  // The button of row 1 carries the model's row 1 as its user object, which ties a click back to
  // its series.
  EXPECT_EQ(download(1)->getUserObject(), finder->model().rows()[1]);

  // A new search empties the table; the help stays hidden.
  click(form->getChildByNameDeep("btnSearch"));
  // The search is sent again with the fields as typed.
  EXPECT_EQ(table->getRowCount(), 0);
  EXPECT_FALSE(form->getChildByNameDeep("help")->isVisible());
}

// Walks the string one encoded character at a time, taking the length from the lead byte: below
// 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx four. Any other lead byte, a sequence that
// runs past the end, or a following byte that is not 10xxxxxx fails. Example: "ä" is C3 A4; C3 >>
// 5 is 6, so two bytes, and A4 & C0 is 80.
bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The screen on both screens the program is tested at.
class FinderScreenSizes : public FinderScreen, public ::testing::WithParamInterface<Size> {
 protected:
  // The parameter replaces the fixture's size, so SetUp and open() both use the screen under test.
  Size screenSize() const override { return GetParam(); }
};

// A text of a result row shows whole where its column has room; a longer one
// is cut after a whole character and ends in "…" (a cut ID must not read as
// another, whole one), and no text runs into the next column. Each text comes
// in a search of its own, so the cells are recycled between cases.
TEST_P(FinderScreenSizes, RowTextsShowWholeOrEndInAnEllipsis) {
  enum Fits { Whole, Cut };
  const std::string longDesc =
      "CT Thorax/Abdomen/Becken mit Kontrastmittel, Sp\u00e4tphase und Rekonstruktionen in 1 mm";
  const struct {
    bool isStudy;
    const char* label;
    // The column's right edge is the left edge of this element, or the part's width when it is
    // null.
    const char* next;  // what ends its column (none: the row's end)
    std::string text;
    Fits fits;
  } cases[] = {
      {true, "id", "sex", "PID42", Whole},
      {true, "id", "sex", "KS-778812", Whole},
      {true, "id", "sex", "REALCT-0051", Whole},
      {true, "id", "sex", "1.2.840.113619.2.55.3", Cut},
      {true, "name", "id", "M\u00fcller^J\u00fcrgen", Whole},
      {true, "name", "id", "Wolfeschlegelsteinhausenbergerdorff^Hubert Blaine", Cut},
      {true, "name", "id", "\u0429\u0435\u0440\u0431\u0430\u043a\u043e\u0432\u0430-\u041f\u0440\u0435\u043e\u0431"
                            "\u0440\u0430\u0436\u0435\u043d\u0441\u043a\u0430\u044f^\u0415\u043a\u0430\u0442"
                            "\u0435\u0440\u0438\u043d\u0430", Cut},
      {true, "hospital", "desc", "Klinikum rechts der Isar, M\u00fcnchen", Whole},
      {true, "hospital", "desc",
       "Universit\u00e4tsklinikum Schleswig-Holstein, Campus Kiel, Klinik f\u00fcr Radiologie", Cut},
      {true, "studyid", nullptr, "ACC-2024-0815", Whole},
      {true, "studyid", nullptr, "ACC-2024-000000123456789", Cut},
      {true, "desc", nullptr, "CT Sch\u00e4del nativ, Notfall", Whole},
      {true, "desc", nullptr, longDesc, Cut},
      {false, "desc", "btnDownload", "Thorax 1.0 B70f Lunge axial MPR", Whole},
      {false, "desc", "btnDownload", longDesc + ", Weichteilfenster", Cut},
  };
  const std::string ellipsis = "\u2026";
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " \"" + c.text + "\"");
    // A new search with an empty title and pattern clears the rows, so each case ends with a
    // single row whose cell is reused from the case before.
    ASSERT_TRUE(finder->model().search("127.0.0.1", "104", "", ""));
    NSUI::NSNotificationData* d = nullptr;
    if (c.isStudy) {
      auto* rec = new FindStudyRecord{"2024.01.31 08:30:00", "General Hospital", "CT head", "DOE^JANE", "PID42",
                                      "19700101",            "F",                "S1",      "ST1"};
      const std::string label = c.label;
      (*rec)[label == "name" ? 3 : label == "id" ? 4 : label == "hospital" ? 1 : label == "studyid" ? 8 : 2] = c.text;
      d = new findStudyData(rec);
    } else {
      // Only the description, field 2, varies; the other fields stay fixed.
      d = new findSeriesData(new FindSeriesRecord{"", "CT", c.text, "S1", "S1.1", "3", "360"});
    }
    NSUI::NSNotificationCenter::getInstance()->postNotification(
        nullptr, c.isStudy ? NOTIFY_FIND_STUDY_RECORD : NOTIFY_FIND_SERIES_RECORD, d, nullptr, false);
    d->release();
    lib->step(3);
    ASSERT_EQ(finder->table()->getRowCount(), 1);

    Node* part = cellPart(0, c.isStudy ? dcmFinder::kStudyTag : dcmFinder::kSeriesTag);
    ASSERT_NE(part, nullptr);
    auto* label = dynamic_cast<ui::Text*>(part->getChildByNameDeep(c.label));
    ASSERT_NE(label, nullptr);
    const std::string shown = label->getString();
    // A cut made inside a multi-byte character, such as in the Cyrillic name, would fail here.
    EXPECT_TRUE(validUtf8(shown)) << shown;
    const float start = label->getPositionX();
    const float end =
        c.next ? part->getChildByNameDeep(c.next)->getBoundingBox().getMinX() : part->getContentSize().width;
    const float width = label->getContentSize().width;
    // The label's right end, its start plus its width, must not pass the column's right edge.
    EXPECT_LE(start + width, end) << shown;
    if (c.fits == Whole) {
      EXPECT_EQ(shown, c.text);
      continue;
    }
    // The text must be longer than the ellipsis alone, so an ellipsis with nothing kept does not
    // count as a cut.
    const bool marked = shown.size() > ellipsis.size() && shown.ends_with(ellipsis);
    EXPECT_TRUE(marked) << shown;
    if (!marked) continue;
    // rfind with position 0 matches only at the start, so this checks that the kept part is a
    // prefix of the full text.
    EXPECT_EQ(c.text.rfind(shown.substr(0, shown.size() - ellipsis.size()), 0), 0u) << shown;
    // Cut where the column ends, not far before it.
    EXPECT_GT(width, (end - start) / 2) << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, FinderScreenSizes, ::testing::Values(Size(1920, 1080), Size(1280, 800)),
                         [](const auto& info) {
                           // The cases are named by screen size, such as "1920x1080".
                           return std::to_string(static_cast<int>(info.param.width)) + "x" +
                                  std::to_string(static_cast<int>(info.param.height));
                         });

TEST_F(FinderScreen, DownloadLookFollowsTheRowState) {
  struct Case {
    bool requested, running;
    Look look;
  } cases[] = {
      {false, false, Look::Idle},
      {true, false, Look::Requested},
      {true, true, Look::Running},
      {false, true, Look::Running},
  };
  for (const auto& c : cases) {
    dcmFinderModel::listObject row;
    row.requested = c.requested;
    row.running = c.running;
    // Running gives Running whether or not the row was requested; requested alone gives Requested;
    // neither gives Idle.
    EXPECT_EQ(dcmFinder::downloadLook(row), c.look) << c.requested << c.running;
  }

  open();
  searched();
  ui::Button* button = download(1);
  ASSERT_NE(button, nullptr);
  // No blink runs before the row is requested.
  EXPECT_EQ(button->getActionByTag(dcmFinder::kBlinkTag), nullptr);

  // Requested: white, fading out over 0.5 s and back in over the next 0.5 s.
  click(button);
  ASSERT_EQ(calls.back().what, "get");
  EXPECT_EQ(calls.back().args[0], "a2");
  // The button is looked up again after each change rather than reusing the earlier pointer.
  button = download(1);
  ASSERT_NE(button->getActionByTag(dcmFinder::kBlinkTag), nullptr);
  EXPECT_EQ(button->getColor(), Color3B::WHITE);
  std::vector<int> opacity;
  for (int i = 0; i < 4; ++i) {
    // Samples are taken at 0.25, 0.5, 0.75 and 1.0 s: falling to the low point, then rising back.
    lib->step(15);  // a quarter of a second each
    opacity.push_back(button->getOpacity());
  }
  EXPECT_LT(opacity[1], 30) << "faded out after half a second";
  EXPECT_GT(opacity[3], 225) << "back after a second";
  EXPECT_GT(opacity[0], opacity[1]);
  EXPECT_LT(opacity[2], opacity[3]);

  // A second press of a requested row asks for nothing.
  const size_t before = calls.size();
  click(button);
  // The requested row is not retrieved a second time.
  EXPECT_EQ(calls.size(), before);

  // Running: red and still blinking, with one blink action.
  text(NOTIFY_RETRIEVE_STATE, "a2");
  button = download(1);
  EXPECT_EQ(button->getColor(), Color3B::RED);
  EXPECT_NE(button->getActionByTag(dcmFinder::kBlinkTag), nullptr);
  // A single running action shows that the change to running did not stack a second blink on the
  // first.
  EXPECT_EQ(button->getNumberOfRunningActions(), 1);

  // Done: steady and white at full opacity, no message.
  text(NOTIFY_RETRIEVE_PROGRESS, "a2|0|12|0|0");
  button = download(1);
  EXPECT_EQ(button->getActionByTag(dcmFinder::kBlinkTag), nullptr);
  EXPECT_EQ(button->getOpacity(), 255);
  EXPECT_EQ(button->getColor(), Color3B::WHITE);
  EXPECT_EQ(messageShown(), "");

  // A retrieve that lost images: idle again, with the message.
  click(download(2));
  text(NOTIFY_RETRIEVE_STATE, "a1");
  EXPECT_EQ(download(2)->getColor(), Color3B::RED);
  text(NOTIFY_RETRIEVE_PROGRESS, "a1|0|10|2|0");
  EXPECT_EQ(download(2)->getActionByTag(dcmFinder::kBlinkTag), nullptr);
  EXPECT_EQ(messageShown(), "Failed to download the whole series");
}

TEST_F(FinderScreen, CellsOfANewSearchDoNotKeepAnOldBlink) {
  open();
  searched();
  click(download(1));
  click(download(2));
  // Twenty frames fall inside the one-second blink, so both buttons are caught part-way through
  // it.
  lib->step(20);  // both caught in the middle of a blink
  ASSERT_NE(download(1)->getActionByTag(dcmFinder::kBlinkTag), nullptr);
  ASSERT_LT(download(2)->getOpacity(), 255);

  // The next search's rows take the recycled cells.
  ASSERT_TRUE(finder->model().search("127.0.0.1", "104", "ORTHANC", "ROE"));
  study("B", "ROE^RICHARD");
  series("B", "b1", "1");
  series("B", "b2", "2");
  lib->step(12);
  ASSERT_EQ(finder->table()->getRowCount(), 3);
  // Another twenty frames give any blink left on a recycled cell time to show in the opacity.
  lib->step(20);
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    NSUI::NSTableViewCell* cell = finder->table()->cellAtIndex(row);
    ASSERT_NE(cell, nullptr);
    // The button is checked on every row, including row 0, a study row where it is hidden.
    auto* b = dynamic_cast<ui::Button*>(cell->getChildByTag(dcmFinder::kSeriesTag)->getChildByNameDeep("btnDownload"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getActionByTag(dcmFinder::kBlinkTag), nullptr);
    EXPECT_EQ(b->getOpacity(), 255);
    EXPECT_EQ(b->getColor(), Color3B::WHITE);
  }
}

TEST_F(FinderScreen, MissingAddressOrPortShowsAMessageAndAsksNothing) {
  open();
  auto* form = finder->form();
  static_cast<NSUI::NSTextField*>(form->getChildByNameDeep("editPort"))->insertString("104");
  // Only the port is filled, so the search is refused before the model is called.
  click(form->getChildByNameDeep("btnSearch"));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(messageShown(), "Check the IP and PORT");
  // The message is gone after this many frames.
  lib->step(150);  // 2 s and a little more
  EXPECT_EQ(messageShown(), "");
}

TEST_F(FinderScreen, EachSearchThatGoesOutIsAUsageEvent) {
  // With an empty server URL the events stay in the local database that is read below.
  NSUI::setServerUrl("");  // the statistics stay local
  statApplication* stats = statApplication::getInstance();
  stats->start();
  open();
  auto* form = finder->form();
  // Refused for lack of an address, so it must not add an event.
  click(form->getChildByNameDeep("btnSearch"));  // no address: refused
  static_cast<NSUI::NSTextField*>(form->getChildByNameDeep("editIP"))->insertString("127.0.0.1");
  static_cast<NSUI::NSTextField*>(form->getChildByNameDeep("editPort"))->insertString("104");
  click(form->getChildByNameDeep("btnSearch"));
  click(form->getChildByNameDeep("btnSearch"));
  NSUI::NSDBDataModel rows;
  ASSERT_TRUE(stats->db.getRecord("select type,value from stat order by ID", &rows));
  // Only the two searches that went out are counted, each with the same type and an empty value.
  ASSERT_EQ(rows.getRowCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rows.getValue(i, 0), "30018");
    EXPECT_EQ(rows.getValue(i, 1), "");
  }
  stats->shutdown();
  // The statistics are shut down and their instance destroyed inside the case; TearDown still ends
  // the program services.
  statApplication::destroyInstance();
}

TEST_F(FinderScreen, BackButtonAndReturnKeyCloseTheWindow) {
  for (const char* how : {"button", "return key"}) {
    SCOPED_TRACE(how);
    // open() overwrites `window`, so the window from the previous pass is released first.
    if (window) {
      window->release();
      window = nullptr;
    }
    open();
    ASSERT_EQ(window->getParent(), scene);
    if (std::string(how) == "button") {
      click(finder->form()->getChildByNameDeep("btn_back"));
    } else {
      // A key down and a key up, then one frame; open() enabled the return key on the window.
      Director::getInstance()->getOpenGLView()->injectKey(EventKeyboard::KeyCode::KEY_ESCAPE, true);
      Director::getInstance()->getOpenGLView()->injectKey(EventKeyboard::KeyCode::KEY_ESCAPE, false);
      lib->step();
    }
    EXPECT_EQ(window->getParent(), nullptr);
    EXPECT_EQ(Director::getInstance()->getRunningScene(), scene) << "only the window goes";
  }
}

// The screen in a second language: form, placeholders and cells.
TEST(FinderScreenGerman, TextsAreTranslated) {
  // The language is chosen through the environment, set before the library and the screen are
  // started.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  {
    // No fixture here: the library lives in this scope and is gone before the Director is
    // destroyed.
    libtest::Library lib;
    fwtest::startHeadlessScreen(lib.writable, Size(1280, 800));
    // Default calls, so nothing here can reach a peer.
    dcmModelCalls none;
    dcmFinder* finder = dcmFinder::create(none);
    ASSERT_NE(finder, nullptr);
    // The finder is never added to a scene, so it is retained by hand and released at the end.
    finder->retain();
    Node* form = finder->form();
    EXPECT_EQ(static_cast<ui::Text*>(form->getChildByNameDeep("title"))->getString(), "Abfragen und Abrufen");
    EXPECT_EQ(static_cast<ui::Button*>(form->getChildByNameDeep("btnSearch"))->getTitleText(), "Suchen");
    EXPECT_EQ(static_cast<NSUI::NSTextField*>(form->getChildByNameDeep("editPatient"))->getPlaceHolder(),
              "Patientenname");
    EXPECT_EQ(static_cast<NSUI::NSTextField*>(form->getChildByNameDeep("editIP"))->getPlaceHolder(), "IP-Adresse");
    // Cells: the series row's fixed labels.
    auto* row = new dcmFinderModel::listObject;
    finder->table()->insertItem(0, row);
    // Only the test's own reference is dropped after the table has taken the row.
    row->release();
    NSUI::NSTableViewCell* cell = finder->table()->getCell(0);
    ASSERT_NE(cell, nullptr);
    Node* series = cell->getChildByTag(dcmFinder::kSeriesTag);
    EXPECT_EQ(static_cast<ui::Text*>(series->getChildByNameDeep("labelSeries"))->getString(), "Serie");
    EXPECT_EQ(static_cast<ui::Text*>(series->getChildByNameDeep("labelImages"))->getString(), "Bilder");
    finder->release();
  }
  Director::destroyInstance();
}

}  // namespace
