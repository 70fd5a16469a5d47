// The favourite viewer in a real 1280 x 800 window under a virtual screen,
// placed as the favourites screen places it: at (300, 0), 980 x 800, its
// tool panel along the right edge. Favourite files are written by the
// viewer screen's favourite writer from DICOM fixtures (a slice of the CT
// phantom, a PET image); buttons are clicked through SDL. Screenshots are
// kept as favorite_viewer_*.png (with FW_SHOT_DIR set, there).
#include <fstream>
#include <string>
#include <vector>

#include "app/browse/favoriteView.h"
#include "app/data/dcmSend.h"
#include "app/viewer/editWW.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "imaging/core/SliceRecord.h"
#include "imaging/core/isDcmReader.h"
#include "imaging/core/isImageData.h"
#include "imaging/core/isImageTypes.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerMulti.h"
#include "screen_window.h"
#include "support/viewer_screen.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/widgets/NSMenu.h"
#include "toolkit/widgets/NSTextField.h"
#include "tools/dcmfixtures/fixtures.h"
#include "tools/dcmfixtures/phantoms.h"

USING_NS_CC;

namespace {

// kLeft is the viewer's x in the window and kTools the tool panel's width, so the image area runs
// from x 300 to 1280 − 80 = 1200, which is 900 px wide at the default size.
constexpr int kWidth = 1280, kHeight = 800, kLeft = 300, kTools = 80;

// The viewer screen's favourite writer within reach.
class FavoriteWriter : public imageViewerPC {
 public:
  using imageViewerPC::saveFavorite;
};

// The favourite viewer with its protected parts within reach.
class ProbeView : public favoriteView {
 public:
  // This is a two-step create. When init fails, the object is deleted and null is returned.
  // Otherwise it is autoreleased, and addChild in SetUp retains it for as long as it is in the
  // scene.
  static ProbeView* create() {
    auto* view = new ProbeView;
    if (!view->init()) {
      delete view;
      return nullptr;
    }
    view->autorelease();
    return view;
  }
  using favoriteView::openedEditor;
};

// These are the fourteen tool buttons the panel must hold. One test checks that each lies inside
// the panel, and then clicks every one except btnCmdSend before any file is open.
const std::vector<const char*> kButtons = {
    "btnCmdSelection", "btnCmdMove",  "btnCmdZoom",    "btnCmdWL",     "btnCmdClut",
    "btnCmdWLOpaticy", "btnCmdPoint", "btnCmdLine",    "btnCmdAngle",  "btnCmdPolygon",
    "btnCmdCircle",    "btnCmdRemoveROI", "btnCmdCapture", "btnCmdSend"};

class FavoriteViewerWindow : public screentest::ScreenWindow {
 protected:
  // When main found no screen, every case is skipped here, before any window is opened. TearDown
  // mirrors this check.
  void SetUp() override {
    if (screentest::g_noScreen) GTEST_SKIP() << "no display and no Xvfb";
    // No background layer: the render windows draw through cameras of their
    // own before the scene's default one, which would paint over them.
    openScreen("favorite-viewer", width(), height(), Color4B(0, 0, 0, 0), 40);
    // The tool panel's and image viewer's resources are looked up through these folders, in
    // addition to res/pad/ set by openScreen.
    FileUtils::getInstance()->addSearchPath("imageSDK");
    FileUtils::getInstance()->addSearchPath("UIRes");
    // Each favourite-saved and capture-saved notification appends its text to `saved` or
    // `captures`. A post without data is recorded as an empty string. favoriteOf and the capture
    // tests wait on these vectors.
    auto* nc = NSUI::NSNotificationCenter::getInstance();
    nc->addObserver(
        this, nullptr, [this](Ref*, unsigned, NSUI::NSNotificationData* d) { saved.push_back(d ? d->text : ""); },
        NOTIFY_FAVOURITE_SAVED);
    nc->addObserver(
        this, nullptr, [this](Ref*, unsigned, NSUI::NSNotificationData* d) { captures.push_back(d ? d->text : ""); },
        NOTIFY_CAPTURE_SAVED);
    // The view is sized as the favourites screen sizes it: (1280 − 300) × 800 = 980 × 800 at x
    // 300.
    view = ProbeView::create();
    ASSERT_NE(view, nullptr);
    view->setContentSize(Size(width() - kLeft, height()));
    view->setPosition(Vec2(kLeft, 0));
    scene->addChild(view);
    // initTools runs once the view is sized, placed and in the scene. The three frames after it
    // let the panel lay out before any lookup by name.
    view->initTools();
    step(3);
  }
  // Observers are removed first, because their lambdas capture `this`. The view and any screen
  // beneath are then removed, and two frames are stepped so the removals take effect before
  // closeScreen destroys the director.
  void TearDown() override {
    if (screentest::g_noScreen) return;
    NSUI::NSNotificationCenter::getInstance()->removeAllObservers(this);
    if (view) view->removeFromParent();
    if (beneath) beneath->removeFromParent();
    step(2);
    closeScreen();
  }

  // These are virtual and read only from SetUp, not from the constructor, so
  // FavoriteViewerLargeWindow's overrides set the window and view size.
  virtual int width() const { return kWidth; }
  virtual int height() const { return kHeight; }

  // A favourite file written by the viewer screen's writer from the first
  // slice of `source`, as the quick tool bar's capture button does.
  std::string favoriteOf(const std::string& source) {
    // The source is read completely with update(). A file that yields no data gives a null first
    // slice, which fails the expectation and returns "".
    isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();
    reader->setFileName(source);
    isImageSDK::isImageData* image = reader->getOutputImage();
    image->update();
    isImageSDK::SliceRecord* first = image->hasData ? image->getSlice(0) : nullptr;
    EXPECT_NE(first, nullptr) << source;
    if (!first) {
      reader->release();
      return "";
    }
    // The first slice is copied into a fresh record with copyTo before the reader is released. The
    // writer therefore gets a slice that does not depend on the reader.
    auto* copy = new isImageSDK::SliceRecord();
    first->copyTo(copy);
    reader->release();
    // `saved` is cleared so the wait below ends only on this write's notification. After 20 s
    // without one, "" is returned.
    saved.clear();
    FavoriteWriter::saveFavorite(copy, dir + "/w/kq/dicom/");
    EXPECT_TRUE(stepUntil([&] { return !saved.empty(); }, 20));
    return saved.empty() ? "" : saved.back();
  }
  // Slice 20 of the CT phantom (its first slices are air).
  std::string ctFavorite() {
    // Forty slices are written, and the favourite is made from index 20. The size guard keeps a
    // short series from indexing past its end.
    dcmfixtures::CtPhantom ct;
    ct.slices = 40;
    const dcmfixtures::Series series = dcmfixtures::writeCtPhantom(dir + "/w/kq/dicom/ct/", ct);
    EXPECT_EQ(series.files.size(), 40u);
    return series.files.size() > 20 ? favoriteOf(series.files[20]) : "";
  }
  // This is one 128 × 96 slice of the "pet" variant, so favoriteOf reads the series' only file.
  std::string ptFavorite() {
    const dcmfixtures::Series series =
        dcmfixtures::writeSeries(dir + "/w/kq/dicom/pt/", *dcmfixtures::findVariant("pet"), 128, 96, 1);
    return series.files.empty() ? "" : favoriteOf(series.files[0]);
  }

  // A real click at the centre of a node.
  void clickOn(Node* node) {
    ASSERT_NE(node, nullptr);
    const Vec2 p = centreOf(node);
    input().mouseMove(p);
    step(1);
    input().mouseButton(true, p);
    step(2);
    input().mouseButton(false, p);
    step(3);
  }
  // The trace names the button, so a failed lookup or click in a loop says which one.
  void click(const char* button) {
    SCOPED_TRACE(button);
    clickOn(view->getChildByNameDeep(button));
  }

  // This returns null both when no menu of that name has been built yet and when the node found is
  // not an NSMenu.
  NSUI::NSMenu* menu(const char* name) const { return dynamic_cast<NSUI::NSMenu*>(view->getChildByNameDeep(name)); }
  static std::vector<NSUI::NSMenu::menuObject*> rowsOf(NSUI::NSMenu* m) {
    std::vector<NSUI::NSMenu::menuObject*> out;
    // A row that is not a menuObject becomes a null entry, and the tests then fail on its
    // dereference.
    for (Ref* r : m->listView->getRows()) out.push_back(dynamic_cast<NSUI::NSMenu::menuObject*>(r));
    return out;
  }
  // This is the list's world rectangle: the world position of its local origin plus its content
  // size. It is compared against the image area and the button positions.
  static Rect listRect(NSUI::NSMenu* m) {
    return Rect(m->listView->convertToWorldSpace(Vec2::ZERO), m->listView->getContentSize());
  }
  static Rect worldRect(Node* n) { return Rect(n->convertToWorldSpace(Vec2::ZERO), n->getContentSize()); }

  // The focused cell's image viewer of a multi-view.
  static isImageSDK::isViewerImage* focusedImageViewer(isImageSDK::isViewerMulti* multi) {
    // Each link of the chain (cell, browser, current viewer) may be missing, and any gap yields
    // null.
    isImageSDK::KeyViewProperty* cell = multi ? multi->getFocusedCell() : nullptr;
    auto* browser = cell ? dynamic_cast<isImageSDK::isViewerBrowser*>(cell->getViewer()) : nullptr;
    return browser ? browser->getCurrentViewer() : nullptr;
  }
  // -1 stands for "no focused cell, image or slice", so it cannot equal any modality constant a
  // test expects.
  static int focusedModality(isImageSDK::isViewerMulti* multi) {
    isImageSDK::KeyViewProperty* cell = multi ? multi->getFocusedCell() : nullptr;
    isImageSDK::SliceRecord* s = cell && cell->imageData ? cell->imageData->getSlice(0) : nullptr;
    return s ? s->modality : -1;
  }
  // This gives "" when the message panel is absent or hidden. "<no intro>" marks a visible panel
  // without its text node, so a case expecting "" or a message fails on it.
  std::string messageShown() const {
    Node* panel = view->getChildByName(favoriteView::kMessagePanel);
    if (!panel || !panel->isVisible()) return "";
    auto* intro = dynamic_cast<ui::Text*>(panel->getChildByNameDeep("intro"));
    return intro ? intro->getString() : "<no intro>";
  }
  // Only direct children of the view are counted. The editor test uses this to see that two
  // requests left exactly one editor window.
  int childrenNamed(const std::string& name) const {
    int n = 0;
    for (Node* child : view->getChildren()) n += child->getName() == name;
    return n;
  }

  ProbeView* view = nullptr;
  // This is set only by the editor test, for the viewer screen it places beneath. TearDown removes
  // it.
  Node* beneath = nullptr;
  std::vector<std::string> saved;
  std::vector<std::string> captures;
};

// ---------------------------------------------------------------- menus

TEST_F(FavoriteViewerWindow, WindowMenuOffersThePresetsOfTheFilesModality) {
  const std::string ct = ctFavorite();
  ASSERT_FALSE(ct.empty());
  view->openFile(ct);
  step(5);
  isImageSDK::isViewerMulti* multi = view->viewer;
  ASSERT_NE(multi, nullptr);
  EXPECT_TRUE(multi->isVisible());
  EXPECT_EQ(view->filePath, ct);
  EXPECT_EQ(focusedModality(multi), isImageSDK::MODALITY_CT);

  click("btnCmdWL");
  NSUI::NSMenu* wl = menu("windowLevelMenu");
  ASSERT_NE(wl, nullptr);
  ASSERT_TRUE(wl->isVisible());
  std::vector<NSUI::NSMenu::menuObject*> rows = rowsOf(wl);
  // Row 0 is the typed-entry item. The CT presets follow it, and "Abdomen" is searched for by
  // title rather than by position.
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0]->title, NSUI::getLocalizedString("tool_ww_Input"));
  EXPECT_EQ(rows[0]->notifyId, NOTIFY_WINDOW_INPUT);
  int abdomen = -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->target, multi);
    if (rows[i]->title == "Abdomen") abdomen = static_cast<int>(i);
  }
  ASSERT_GE(abdomen, 0);
  // The preset's text carries the width and level as JSON strings. Picking it should set the
  // focused cell to width 400 and level 60.
  EXPECT_EQ(rows[abdomen]->text, R"({"ww":"400.000000","wl":"60.000000"})");
  EXPECT_EQ(rows[abdomen]->notifyId, NOTIFY_WINDOW_PRESET);
  step(10);
  Image shot;
  capture("favorite_viewer_ct_window_menu", shot);

  // Picking "Abdomen" sets the cell's window.
  NSUI::NSTableViewCell* cell = wl->listView->cellAtIndex(abdomen);
  ASSERT_NE(cell, nullptr);
  clickOn(cell);
  EXPECT_FALSE(wl->isVisible());
  float width = 0, level = 0;
  // The window is applied through the notification, so the wait gives it up to 5 s of frames
  // before the width reads 400.
  ASSERT_TRUE(stepUntil([&] { return multi->getFocusedWindowLevel(width, level) && width == 400.0f; }, 5));
  EXPECT_FLOAT_EQ(level, 60.0f);

  // A PET favourite: the same multi-view, the menu built anew with the
  // PET ranges.
  const std::string pt = ptFavorite();
  ASSERT_FALSE(pt.empty());
  view->openFile(pt);
  step(5);
  // Opening a second file reuses the same multi-view with a single cell.
  EXPECT_EQ(view->viewer, multi);
  EXPECT_TRUE(multi->isVisible());
  EXPECT_EQ(multi->getCellCount(), 1);
  EXPECT_EQ(focusedModality(multi), isImageSDK::MODALITY_PT);
  // Opening the file removed the old menu, so this click builds it again from the PET cell.
  EXPECT_EQ(menu("windowLevelMenu"), nullptr);
  click("btnCmdWL");
  wl = menu("windowLevelMenu");
  ASSERT_NE(wl, nullptr);
  rows = rowsOf(wl);
  std::vector<std::string> presets;
  // The first three rows are skipped, and the rest must be exactly the six PET ranges in order.
  for (size_t i = 3; i < rows.size(); ++i) presets.push_back(rows[i]->title);
  EXPECT_EQ(presets, (std::vector<std::string>{"10K", "20K", "40K", "80K", "160K", "320K"}));
  step(10);
  capture("favorite_viewer_pt_window_menu", shot);
}

TEST_F(FavoriteViewerWindow, EachMenuOpensBesideItsButtonWithinTheImageArea) {
  view->openFile(ctFavorite());
  step(5);
  ASSERT_NE(view->viewer, nullptr);
  struct Case {
    const char* button;
    const char* menu;
    size_t rows;
    const char* shot;
  } cases[] = {
      {"btnCmdWL", "windowLevelMenu", 9, "favorite_viewer_window_menu"},
      {"btnCmdClut", "clutMenu", 5, "favorite_viewer_clut_menu"},
      {"btnCmdWLOpaticy", "opacityMenu", 3, "favorite_viewer_opacity_menu"},
  };
  // At 1280 × 800 this is the rectangle (300, 0, 900, 800): left of the tool panel and right of
  // the favourites table.
  const Rect imageArea(kLeft, 0, width() - kLeft - kTools, height());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    click(c.button);
    NSUI::NSMenu* m = menu(c.menu);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(rowsOf(m).size(), c.rows);
    for (NSUI::NSMenu::menuObject* row : rowsOf(m)) EXPECT_EQ(row->target, view->viewer);
    // Wholly within the image area: nothing cut off by the window's edge or
    // hidden under the tool panel, and level with its button.
    const Rect list = listRect(m);
    EXPECT_GE(list.getMinX(), imageArea.getMinX());
    EXPECT_LE(list.getMaxX(), imageArea.getMaxX());
    EXPECT_GE(list.getMinY(), imageArea.getMinY());
    EXPECT_LE(list.getMaxY(), imageArea.getMaxY());
    const float buttonY = centreOf(view->getChildByNameDeep(c.button)).y;
    // The list must come within 260 px of the button's centre height, above or below it.
    EXPECT_LE(list.getMinY() - 260, buttonY);
    EXPECT_GE(list.getMaxY() + 260, buttonY);
    // The icons load one at a time.
    step(30);
    Image shot;
    capture(c.shot, shot);
    // The next button's click only closes this menu.
    click(c.button);
    EXPECT_FALSE(m->isVisible());
  }
}

TEST_F(FavoriteViewerWindow, WithAMenuOpenAnyToolButtonOnlyClosesIt) {
  view->openFile(ctFavorite());
  step(5);
  isImageSDK::isViewerMulti* multi = view->viewer;
  ASSERT_NE(multi, nullptr);
  std::vector<int> roiPosts;
  // ROI point and line posts for this multi-view are recorded, so a tool click that slips through
  // while a menu is open shows up.
  for (int id : {NOTIFY_ROI_POINT, NOTIFY_ROI_LINE})
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        this, multi, [&roiPosts](Ref*, unsigned int posted, NSUI::NSNotificationData*) { roiPosts.push_back(posted); },
        id);

  // For each button, the colour-table menu is opened first, and then the button is clicked. Twenty
  // frames let any action it started appear.
  for (const char* button : {"btnCmdPoint", "btnCmdLine", "btnCmdCapture", "btnCmdSend", "btnCmdWL",
                             "btnCmdWLOpaticy", "btnCmdZoom"}) {
    SCOPED_TRACE(button);
    click("btnCmdClut");
    ASSERT_NE(menu("clutMenu"), nullptr);
    ASSERT_TRUE(menu("clutMenu")->isVisible());
    click(button);
    step(20);
    // The click must only close the open menu: no other menu, no editor window, no send dialog, no
    // ROI post and no capture.
    EXPECT_FALSE(menu("clutMenu")->isVisible());
    for (const char* other : {"windowLevelMenu", "opacityMenu"})
      EXPECT_TRUE(!menu(other) || !menu(other)->isVisible()) << other;
    EXPECT_EQ(view->getChildByName(editWW::kWindowName), nullptr);
    EXPECT_EQ(view->getChildByNameDeep("dcmSend"), nullptr);
    EXPECT_TRUE(roiPosts.empty());
    EXPECT_TRUE(captures.empty());
  }
  // Without a menu the same buttons act.
  click("btnCmdPoint");
  EXPECT_EQ(roiPosts, std::vector<int>{NOTIFY_ROI_POINT});
  click("btnCmdCapture");
  EXPECT_TRUE(stepUntil([&] { return !captures.empty(); }, 20));
}

// At 1920 x 1080 the panel is stretched to the window's height: its buttons
// stay at the top, and a menu opens beside its button.
class FavoriteViewerLargeWindow : public FavoriteViewerWindow {
 protected:
  // SetUp reads these, so the window and the view become 1920 × 1080 and 1620 × 1080.
  int width() const override { return 1920; }
  int height() const override { return 1080; }
};

TEST_F(FavoriteViewerLargeWindow, PanelKeepsItsButtonsAtTheTop) {
  ASSERT_NE(view->toolPanel, nullptr);
  const Rect panel = worldRect(view->toolPanel);
  // The panel starts at x 1920 − 80 = 1840 and spans the full 1080 px height.
  EXPECT_EQ(panel.origin, Vec2(1920 - kTools, 0));
  EXPECT_EQ(panel.size, Size(kTools, 1080));
  // The first button's centre lies within 60 px of the top, and the last lies above y 280, so the
  // buttons stay near the top rather than spreading out.
  EXPECT_GT(centreOf(view->getChildByNameDeep("btnCmdSelection")).y, 1080 - 60);
  EXPECT_GT(centreOf(view->getChildByNameDeep("btnCmdSend")).y, 1080 - 800);

  view->openFile(ctFavorite());
  step(5);
  click("btnCmdWLOpaticy");
  NSUI::NSMenu* m = menu("opacityMenu");
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->isVisible());
  const Rect list = listRect(m);
  EXPECT_LE(list.getMaxX(), 1920 - kTools);
  // The list's bottom sits 20 px above the button's centre, within 1 px.
  EXPECT_NEAR(list.getMinY(), centreOf(view->getChildByNameDeep("btnCmdWLOpaticy")).y + 20, 1.0f);
  step(30);
  Image shot;
  capture("favorite_viewer_large_opacity_menu", shot);
}

// ---------------------------------------------------------------- files

TEST_F(FavoriteViewerWindow, RefusedFilesShowTheirMessageAndHideTheImage) {
  // The refusal edge is derived from this value: a side equal to the largest texture is refused,
  // and one pixel less is shown.
  const int maxTexture = Configuration::getInstance()->getMaxTextureSize();
  ASSERT_GT(maxTexture, 2);
  const std::string ct = ctFavorite();
  const std::string text = dir + "/w/notes.txt";
  std::ofstream(text) << "not an image\n";
  // Each fixture is one ct_s16 slice of the given size, written into its own folder. It yields ""
  // when the series wrote no file.
  auto fixture = [&](const char* folder, int width, int height) {
    dcmfixtures::Series s = dcmfixtures::writeSeries(dir + "/w/kq/dicom/" + folder, *dcmfixtures::findVariant("ct_s16"),
                                                     width, height, 1);
    return s.files.empty() ? std::string() : s.files[0];
  };
  struct Case {
    const char* name;
    std::string path;
    const char* message;  // "" when the image is shown
    bool keepsPath;
  } cases[] = {
      {"no path", "", " Select a file from the list.", false},
      {"missing file", dir + "/w/none.dcm", "Not Valid File", false},
      {"not DICOM", text, "Not Valid File", false},
      {"as wide as the largest texture", fixture("wide", maxTexture, 2), "The size of image is too large", true},
      {"as tall as the largest texture", fixture("tall", 2, maxTexture), "The size of image is too large", true},
      {"one column narrower", fixture("narrower", maxTexture - 1, 2), "", true},
      {"a favourite", ct, "", true},
  };
  // Each case starts from the CT favourite with its image visible, so hiding the image and
  // clearing filePath are checked from the same state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->openFile(ct);
    step(2);
    ASSERT_NE(view->viewer, nullptr);
    ASSERT_TRUE(view->viewer->isVisible());
    view->openFile(c.path);
    step(3);
    EXPECT_EQ(messageShown(), c.message);
    // The image is visible exactly when no message is expected.
    EXPECT_EQ(view->viewer->isVisible(), std::string(c.message).empty());
    EXPECT_EQ(view->filePath, c.keepsPath ? c.path : "");
    // With the image hidden the tools have nothing to act on.
    click("btnCmdWL");
    // The window menu opens only while an image is shown.
    EXPECT_EQ(menu("windowLevelMenu") && menu("windowLevelMenu")->isVisible(), std::string(c.message).empty());
    // The menu is hidden here so the next case's click opens it instead of toggling it shut.
    if (menu("windowLevelMenu")) menu("windowLevelMenu")->setVisible(false);
    if (std::string(c.name) == "not DICOM") {
      Image shot;
      capture("favorite_viewer_not_valid", shot);
    }
  }
}

// ---------------------------------------------------------------- send and capture

TEST_F(FavoriteViewerWindow, OnlySendActsBeforeAFileAndSendsTheShownFile) {
  // The panel along the right edge, every button inside it.
  ASSERT_NE(view->toolPanel, nullptr);
  const Rect panel = worldRect(view->toolPanel);
  // At 1280 × 800 the panel's origin is (1200, 0).
  EXPECT_EQ(panel.origin, Vec2(kWidth - kTools, 0));
  EXPECT_EQ(panel.size, Size(kTools, kHeight));
  for (const char* name : kButtons) {
    SCOPED_TRACE(name);
    Node* button = view->getChildByNameDeep(name);
    ASSERT_NE(button, nullptr);
    // The button's bounding box is in its parent's space. Its origin is converted to world space
    // so both corners can be tested against the panel.
    const Rect r(button->getParent()->convertToWorldSpace(button->getBoundingBox().origin),
                 button->getBoundingBox().size);
    EXPECT_TRUE(panel.containsPoint(r.origin) && panel.containsPoint(Vec2(r.getMaxX(), r.getMaxY())));
  }

  // Before any file, each tool except send should do nothing. No menu is built, no capture is made
  // and no editor window opens.
  for (const char* name : kButtons) {
    if (std::string(name) == "btnCmdSend") continue;
    click(name);
  }
  step(20);
  for (const char* m : {"windowLevelMenu", "clutMenu", "opacityMenu"}) EXPECT_EQ(menu(m), nullptr) << m;
  EXPECT_TRUE(captures.empty());
  EXPECT_EQ(view->getChildByName(editWW::kWindowName), nullptr);

  struct Case {
    const char* name;
    bool withFile;
    const char* shot;
  } cases[] = {{"before a file", false, "favorite_viewer_send_empty"},
               {"a favourite shown", true, "favorite_viewer_send"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    if (c.withFile) {
      path = ctFavorite();
      view->openFile(path);
      step(5);
    }
    click("btnCmdSend");
    auto* send = dynamic_cast<dcmSend*>(view->getChildByNameDeep("dcmSend"));
    ASSERT_NE(send, nullptr);
    // The dialog gets the shown file's path, or the empty path before any file, under the name
    // "favoriteDicom".
    EXPECT_EQ(send->sendPath, path);
    EXPECT_EQ(send->sendName, "favoriteDicom");
    // The modal window covers the program window; its panel is centred.
    Node* window = send->getParent();
    // The modal window's origin sits at the world origin, and its panel is centred on x 1280 / 2 =
    // 640.
    EXPECT_EQ(window->convertToWorldSpace(Vec2::ZERO), Vec2::ZERO);
    ASSERT_NE(send->getPanel(), nullptr);
    EXPECT_NEAR(centreOf(send->getPanel()).x, kWidth / 2.0f, 1.0f);
    step(20);
    Image shot;
    capture(c.shot, shot);
    // The dialog's window is removed so the next case's lookup finds only the new dialog.
    window->removeFromParent();
    step(2);
  }
}

TEST_F(FavoriteViewerWindow, CaptureWritesExactlyTheCellsArea) {
  view->openFile(ctFavorite());
  step(10);
  isImageSDK::isViewerImage* cell = focusedImageViewer(view->viewer);
  ASSERT_NE(cell, nullptr);
  const Rect area = worldRect(cell);
  // The cell must lie right of the favourites table and be wide enough for the scan below to
  // measure a disc.
  ASSERT_GE(area.origin.x, kLeft);
  ASSERT_GT(area.size.width, 200);

  Image window;
  capture("favorite_viewer_ct", window);
  // The phantom (a disc about the slice's centre) is drawn in the middle
  // of its cell, though the viewer stands right of the favourites table.
  const int midY = static_cast<int>(area.getMidY());
  // Along the cell's middle row, the first and last pixels with every channel above 60 mark the
  // disc's edges. Two pixels are skipped at each border.
  int left = -1, right = -1;
  for (int x = static_cast<int>(area.getMinX()) + 2; x < static_cast<int>(area.getMaxX()) - 2; ++x) {
    const fwtest::Rgb p = fwtest::pixelAt(window, x, midY);
    if (p.r > 60 && p.g > 60 && p.b > 60) {
      if (left < 0) left = x;
      right = x;
    }
  }
  ASSERT_GE(left, 0);
  // The disc's midpoint lies within 12 px of the cell's centre, and its width exceeds half the
  // cell's height, so it is drawn large and centred.
  EXPECT_NEAR((left + right) / 2.0, area.getMidX(), 12.0);
  EXPECT_GT(right - left, area.size.height / 2);

  click("btnCmdCapture");
  ASSERT_TRUE(stepUntil([&] { return !captures.empty(); }, 20));
  ASSERT_EQ(captures.size(), 1u);
  Image jpeg;
  ASSERT_TRUE(jpeg.initWithImageFile(captures[0])) << captures[0];
  // The capture file must be exactly the cell's size, truncated to whole pixels.
  EXPECT_EQ(jpeg.getWidth(), static_cast<int>(area.size.width));
  EXPECT_EQ(jpeg.getHeight(), static_cast<int>(area.size.height));
  // The file's pixels are the window's over the cell, on a grid across it
  // (the phantom's edges and the dark surround both fall on it).
  int differing = 0, bright = 0;
  // Nine by nine points at tenths of the file, 81 in all, are compared with the window at the same
  // offset from the cell's origin. At most two may differ by more than 24, and more than ten must
  // be bright (channel sum above 150).
  for (int gy = 1; gy < 10; ++gy)
    for (int gx = 1; gx < 10; ++gx) {
      const int x = jpeg.getWidth() * gx / 10, y = jpeg.getHeight() * gy / 10;
      const fwtest::Rgb inFile = fwtest::pixelAt(jpeg, x, y);
      const fwtest::Rgb onScreen =
          fwtest::pixelAt(window, static_cast<int>(area.origin.x) + x, static_cast<int>(area.origin.y) + y);
      differing += !fwtest::near(inFile, onScreen, 24);
      bright += inFile.r + inFile.g + inFile.b > 150;
    }
  EXPECT_LE(differing, 2);
  EXPECT_GT(bright, 10);  // the image, not an empty area
}

// ---------------------------------------------------------------- window editor

TEST_F(FavoriteViewerWindow, OneEditorCentredAndItsWindowGoesToTheFavouriteOnly) {
  const std::string ct = ctFavorite();
  // A viewer screen beneath the favourite viewer, showing the same slice
  // in its own multi-view.
  fwtest::ScreenProbe* screen = fwtest::ScreenProbe::make(scene, Size(kWidth, kHeight));
  ASSERT_NE(screen, nullptr);
  screen->setLocalZOrder(-1);
  beneath = screen;
  isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();
  reader->setFileName(ct);
  reader->getOutputImage()->update();
  auto* other = isImageSDK::isViewerMulti::create();
  fwtest::attachMulti(screen, other);
  other->addView(isImageSDK::VIEW_KIND_SLICE, false, Rect(Vec2::ZERO, screen->viewerArea().size),
                 reader->getOutputImage());
  reader->release();
  float belowWidth = 0, belowLevel = 0;
  // The lower view's starting window is kept, to check at the end that nothing applied to the
  // favourite reached it.
  ASSERT_TRUE(other->getFocusedWindowLevel(belowWidth, belowLevel));
  // Out of sight, as a screen under the favourites is; its observers stay.
  other->setVisible(false);
  if (Node* frame = screen->getChildByName("root")) frame->setVisible(false);

  view->openFile(ct);
  step(5);
  isImageSDK::isViewerMulti* multi = view->viewer;
  ASSERT_NE(multi, nullptr);
  // Two requests (the menu's "Enter width and level…" twice).
  auto* nc = NSUI::NSNotificationCenter::getInstance();
  // Two typed-entry requests for the favourite's multi-view, a few frames apart, must leave one
  // editor window, recorded as openedEditor.
  nc->postNotification(nullptr, NOTIFY_WINDOW_INPUT, nullptr, multi, true);
  step(2);
  nc->postNotification(nullptr, NOTIFY_WINDOW_INPUT, nullptr, multi, true);
  step(3);
  EXPECT_EQ(childrenNamed(editWW::kWindowName), 1);
  auto* editor = dynamic_cast<editWW*>(view->getChildByNameDeep(editWW::kViewName));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(view->openedEditor, editor);
  Node* window = view->getChildByName(editWW::kWindowName);
  // The editor's window covers the whole program window from the origin, and its panel is centred
  // on x 640.
  EXPECT_EQ(window->convertToWorldSpace(Vec2::ZERO), Vec2::ZERO);
  ASSERT_NE(editor->getPanel(), nullptr);
  EXPECT_NEAR(centreOf(editor->getPanel()).x, kWidth / 2.0f, 1.0f);
  // Filled from the favourite's cell (the phantom's window).
  EXPECT_EQ(editor->field("editWW")->getString(), "400");
  EXPECT_EQ(editor->field("editWL")->getString(), "40");
  step(5);
  Image shot;
  capture("favorite_viewer_editor", shot);

  // The viewer screen's editor posts on the same channel: not for this cell.
  nc->postNotificationText(screen, NOTIFY_WINDOW_APPLY, R"({"ww":"900.000000","wl":"90.000000"})", nullptr,
                           false);
  step(5);
  float width = 0, level = 0;
  ASSERT_TRUE(multi->getFocusedWindowLevel(width, level));
  EXPECT_FLOAT_EQ(width, 400.0f);

  // Typed through SDL, applied by Escape.
  auto retype = [&](const char* name, const std::string& value) {
    SCOPED_TRACE(name);
    NSUI::NSTextField* f = editor->field(name);
    ASSERT_NE(f, nullptr);
    const Vec2 p = f->convertToWorldSpace(Vec2(f->getContentSize().width - 6, f->getContentSize().height / 2));
    input().mouseMove(p);
    input().mouseButton(true, p);
    step();
    input().mouseButton(false, p);
    step();
    ASSERT_TRUE(f->isAttached());
    for (size_t n = f->getString().size(); n > 0; --n) {
      input().key(SDLK_BACKSPACE);
      step();
    }
    for (char ch : value) {
      input().text(std::string(1, ch));
      step();
    }
    EXPECT_EQ(f->getString(), value);
  };
  retype("editWW", "500");
  retype("editWL", "50");
  // Escape closes the editor window and applies the typed values. The wait allows 10 s for width
  // 500 and level 50.
  input().key(SDLK_ESCAPE);
  step(2);
  EXPECT_EQ(view->getChildByName(editWW::kWindowName), nullptr);
  ASSERT_TRUE(stepUntil([&] { return multi->getFocusedWindowLevel(width, level) && width == 500.0f; }, 10));
  EXPECT_FLOAT_EQ(level, 50.0f);
  step(10);
  float w = 0, l = 0;
  // The multi-view beneath keeps the window recorded before the favourite was edited.
  ASSERT_TRUE(other->getFocusedWindowLevel(w, l));
  EXPECT_FLOAT_EQ(w, belowWidth);
  EXPECT_FLOAT_EQ(l, belowLevel);
}

}  // namespace

// The virtual screen starts only when the run is not just listing the cases. After that, the tests
// run in this process.
int main(int argc, char** argv) {
  screentest::startScreenUnlessListing(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
