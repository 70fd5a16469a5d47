// Series thumbnails and the protocol strip of the study browser, with the
// real library: which images become "thrumb0" ... "thrumb5", the size limit,
// one thread at a time, new pictures after the library removed the old
// files, a list gone while its thread runs, and the protocols offered for a
// selection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/viewer/imageViewerPC.h"
#include "dcmsdk/dcmSDK.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Scale9Sprite.h"
#include "imaging/viewers/appManager.h"
#include "study_support.h"

USING_NS_CC;
using studytest::Browser;
using studytest::SeriesSpec;

namespace {

std::string readFile(const std::string& path) { return libtest::readAll(path); }

// The PNG the library's conversion makes of one image file.
std::string pngOf(const std::string& image, const std::string& scratch) {
  dcmSDK::dcmReader reader;
  if (!reader.setFile(image.c_str())) return "<unreadable>";
  if (!reader.convertToPngFile(scratch.c_str(), true)) return "<not converted>";
  return readFile(scratch);
}

std::vector<std::string> thumbFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (int n = 0; n < 8; ++n)
    if (std::filesystem::exists(folder + "thrumb" + std::to_string(n))) out.push_back("thrumb" + std::to_string(n));
  return out;
}

// The image files of a series in instance order, as the library lists them.
std::vector<std::string> imageFiles(dicomDB* db, const std::string& seriesID, const std::string& folder) {
  NSUI::NSDBDataModel rows;
  db->getSeriesImages(&rows, seriesID);
  std::vector<std::string> out;
  for (int r = 0; r < rows.getRowCount(); ++r) out.push_back(folder + rows.getValue(r, 1));
  return out;
}

}  // namespace

TEST(StudyThumbnails, RowsSpreadOverTheSeriesWithoutRepeats) {
  const struct {
    int count;
    std::vector<int> rows;
  } cases[] = {
      {0, {}}, {1, {0}}, {3, {0, 1, 2}}, {4, {0, 1, 2, 3}}, {7, {0, 1, 2, 3, 4, 5}}, {12, {0, 2, 4, 6, 8, 10}},
      {120, {0, 20, 40, 60, 80, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(studyList::thumbnailRows(c.count), c.rows) << c.count;
}

// Real series of 1, 3, 7 and 12 images: the files are PNG pictures of
// exactly the chosen images, numbered without gaps, and 2021 carries the
// folder; the six widgets show them.
TEST_F(Browser, ThumbnailsAreThePicturesOfTheChosenImages) {
  const std::vector<SeriesSpec> wanted{{0, 0, "1", 1}, {0, 0, "2", 3}, {0, 0, "3", 7}, {0, 0, "4", 12}};
  store(wanted);
  std::vector<std::string> ready;
  NSUI::NSNotificationCenter::getInstance()->addObserver(
      this, nullptr, [&](Ref*, unsigned int, NSUI::NSNotificationData* d) { ready.push_back(d->text); },
      NOTIFY_THUMBNAILS_READY);
  const std::string scratch = lib->dir + "/direct.png";
  for (const auto& want : wanted) {
    SCOPED_TRACE(want.images);
    const std::string folder = db->getRoot() + folderOf(want) + "/";
    std::string json;
    NSUI::UIJson::setJsonString(json, "id", seriesID(want));
    NSUI::UIJson::setJsonString(json, "folder", folderOf(want));
    auto busy = std::make_shared<std::atomic<bool>>(true);
    studyList::makeThumbnailsJob(busy, json, db->getRoot(), db);
    EXPECT_FALSE(busy->load());
    const std::vector<int> rows = studyList::thumbnailRows(want.images);
    const std::vector<std::string> images = imageFiles(db, seriesID(want), folder);
    ASSERT_EQ(images.size(), static_cast<size_t>(want.images));
    ASSERT_EQ(thumbFiles(folder).size(), rows.size());
    for (size_t n = 0; n < rows.size(); ++n) {
      const std::string thumb = readFile(folder + "thrumb" + std::to_string(n));
      EXPECT_EQ(thumb.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
      EXPECT_EQ(thumb, pngOf(images[rows[n]], scratch)) << "thumbnail " << n << " is not row " << rows[n];
    }
    ASSERT_TRUE(pumpUntil([&] { return !ready.empty() && ready.back() == folder; }));
  }
  NSUI::NSNotificationCenter::getInstance()->removeAllObservers(this);

  // Shown: the widgets of the series of 3 are visible and fit the column.
  openList(patientID(0));
  ASSERT_TRUE(waitLoaded());
  step(3);
  const std::string folder3 = db->getRoot() + folderOf(wanted[1]) + "/";
  list->showThumbnails(folder3);
  const Size table = list->studyTable->getContentSize();
  const float side = std::min((1280 - table.width) / 2, table.height / 3) - 30;
  for (int n = 0; n < 6; ++n) {
    auto* view = dynamic_cast<ui::ImageView*>(list->getChildByNameDeep("thrumb" + std::to_string(n)));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isVisible(), n < 3) << n;
    if (n < 3) {
      const Size pixels = view->getVirtualRendererSize();
      EXPECT_NEAR(std::max(pixels.width, pixels.height) * view->getScale(), side, 0.5f);
    }
  }
}

// An image file above 607,376,128 bytes is never decoded: the next chosen
// image takes its number.
TEST_F(Browser, OversizedImageFilesAreSkipped) {
  const SeriesSpec want{0, 0, "1", 3};
  store({want});
  const std::string folder = db->getRoot() + folderOf(want) + "/";
  const std::vector<std::string> images = imageFiles(db, seriesID(want), folder);
  ASSERT_EQ(images.size(), 3u);
  ASSERT_EQ(truncate(images[0].c_str(), 607376129), 0);  // sparse: nothing is written
  std::string json;
  NSUI::UIJson::setJsonString(json, "id", seriesID(want));
  NSUI::UIJson::setJsonString(json, "folder", folderOf(want));
  studyList::makeThumbnailsJob(std::make_shared<std::atomic<bool>>(true), json, db->getRoot(), db);
  const std::string scratch = lib->dir + "/direct.png";
  EXPECT_EQ(thumbFiles(folder), (std::vector<std::string>{"thrumb0", "thrumb1"}));
  EXPECT_EQ(readFile(folder + "thrumb0"), pngOf(images[1], scratch));
  EXPECT_EQ(readFile(folder + "thrumb1"), pngOf(images[2], scratch));

}

// One thread at a time: a second series touched while the first one's
// thumbnails are made changes nothing, and the first one's appear when its
// thread ends. Touching the shown series again loads nothing.
TEST_F(Browser, ASecondTouchWhileAThreadRunsChangesNothing) {
  store({{0, 0, "1", 12}, {0, 0, "2", 7}});
  openList(patientID(0));
  ASSERT_TRUE(waitLoaded());
  // The load touched row 1 (series 1) itself; wait for its thumbnails.
  const std::string f1 = db->getRoot() + folderOf({0, 0, "1"}) + "/";
  const std::string f2 = db->getRoot() + folderOf({0, 0, "2"}) + "/";
  ASSERT_TRUE(pumpUntil([&] { return list->shownThumbFolder == f1 && !list->thumbBusy->load(); }));
  list->showThumbnails("");

  // Series 2 makes its thumbnails; series 1 (which has them) is touched
  // while that runs. Holding the library's lock keeps the thread at its
  // first look-up, however quickly it would otherwise finish.
  {
    std::lock_guard<std::recursive_mutex> hold(db->mutex);
    list->selectSeries(list->rowAt(2));
    ASSERT_TRUE(list->thumbBusy->load());
    list->selectSeries(list->rowAt(1));
    EXPECT_EQ(list->shownThumbFolder, "");
  }
  ASSERT_TRUE(pumpUntil([&] { return !list->shownThumbFolder.empty(); }));
  EXPECT_EQ(list->shownThumbFolder, f2);
  EXPECT_EQ(thumbFiles(f2).size(), 6u);
  ASSERT_TRUE(pumpUntil([&] { return !list->thumbBusy->load(); }));

  // The shown one again: the widget keeps its texture.
  auto* view = dynamic_cast<ui::ImageView*>(list->getChildByNameDeep("thrumb0"));
  ASSERT_NE(view, nullptr);
  auto* sprite = dynamic_cast<ui::Scale9Sprite*>(view->getVirtualRenderer());
  ASSERT_NE(sprite, nullptr);
  Texture2D* shown = sprite->getTexture();
  list->selectSeries(list->rowAt(2));
  EXPECT_EQ(sprite->getTexture(), shown);
}

// After a further image of the shown series is stored (the library removes
// its thumbnails) and the row is touched again, the new files are made and
// the widgets show them, not the cached pictures of the old files.
TEST_F(Browser, NewThumbnailsShowAfterAFurtherImage) {
  SeriesSpec want{0, 0, "1", 3};
  store({want});
  openList(patientID(0));
  ASSERT_TRUE(waitLoaded());
  const std::string folder = db->getRoot() + folderOf(want) + "/";
  ASSERT_TRUE(pumpUntil([&] { return list->shownThumbFolder == folder && !list->thumbBusy->load(); }));
  auto texture = [&](int n) -> Texture2D* {
    auto* view = dynamic_cast<ui::ImageView*>(list->getChildByNameDeep("thrumb" + std::to_string(n)));
    auto* sprite = view ? dynamic_cast<ui::Scale9Sprite*>(view->getVirtualRenderer()) : nullptr;
    return view && view->isVisible() && sprite ? sprite->getTexture() : nullptr;
  };
  Texture2D* old0 = texture(0);
  ASSERT_NE(old0, nullptr);
  old0->retain();
  const std::string oldFile = readFile(folder + "thrumb0");
  EXPECT_EQ(texture(3), nullptr);

  // A fourth image: rows 0 to 3 now. Image 0 converts to the same picture,
  // but its texture must be read again from the new file.
  want.firstImage = 3;
  want.images = 4;
  store({want});
  EXPECT_TRUE(thumbFiles(folder).empty());
  list->tableCellTouched(list->studyTable, list->studyTable->cellAtIndex(1), Vec2(100, 50));
  ASSERT_TRUE(pumpUntil([&] { return list->shownThumbFolder == folder && !list->thumbBusy->load(); }));
  EXPECT_EQ(thumbFiles(folder).size(), 4u);
  ASSERT_NE(texture(3), nullptr);
  EXPECT_NE(texture(0), old0);
  // The texture on screen is the one made from the new file.
  EXPECT_EQ(Director::getInstance()->getTextureCache()->getTextureForKey(folder + "thrumb0"), texture(0));
  EXPECT_EQ(readFile(folder + "thrumb0"), oldFile);
  old0->release();
}

// A list popped while its thumbnail thread runs: the thread ends on its own
// and touches nothing of the list (run under the sanitizers).
TEST_F(Browser, AListGoneWhileItsThreadRunsIsNeverTouched) {
  store({{0, 0, "1", 12}});
  openList(patientID(0));
  ASSERT_TRUE(waitLoaded());
  // The thread the load started ends; then row 1 has to be made again and
  // the list goes while its thread runs.
  ASSERT_TRUE(pumpUntil([&] { return !list->thumbBusy->load(); }));
  const std::string folder = db->getRoot() + folderOf({0, 0, "1"}) + "/";
  for (int n = 0; n < 6; ++n) std::filesystem::remove(folder + "thrumb" + std::to_string(n));
  list->showThumbnails("");
  std::shared_ptr<std::atomic<bool>> busy;
  {
    // Holding the library's lock keeps the thread at its first look-up: it
    // has all its work before it when the list goes.
    std::lock_guard<std::recursive_mutex> hold(db->mutex);
    list->selectSeries(list->rowAt(1));
    busy = list->thumbBusy;
    ASSERT_TRUE(busy->load());
    list->removeFromParentAndCleanup(true);
    list->release();  // the list is gone now
    list = nullptr;
    step(2);
    ASSERT_TRUE(busy->load());
  }
  ASSERT_TRUE(pumpUntil([&] { return !busy->load(); }));
  // The thread lets go of its copies of the flag as it ends, just after
  // clearing it.
  pumpUntil([&] { return busy.use_count() == 1; });
  EXPECT_EQ(busy.use_count(), 1);
  EXPECT_EQ(thumbFiles(folder).size(), 6u);
}

// The protocols offered for a selection, and what a strip entry opens.
TEST_F(Browser, TheStripOffersTheProtocolsOfTheSelection) {
  store({{0, 0, "1", 6, "CT"},
         {0, 0, "2", 5, "CT"},
         {0, 0, "3", 6, "MR", "Loc scout"},
         {0, 0, "4", 51, "CT"},
         {0, 0, "5", 6, "MR", "Axial loc"}});
  openList(patientID(0));
  ASSERT_TRUE(waitLoaded());
  step(3);
  EXPECT_EQ(list->protocolStrip->getRowCount(), 0);  // nothing selected yet
  auto types = [&] {
    std::vector<std::string> out;
    for (Ref* r : list->protocolStrip->getRows()) out.push_back(static_cast<studyList::protocalObject*>(r)->type);
    return out;
  };
  std::vector<std::string> volume;
  for (const auto& p : isImageSDK::appManager::getProtocolList())
    if (p.type != "compare2d" && p.type != "2dslice" && p.type != "compare4d") volume.push_back(p.type);
  ASSERT_FALSE(volume.empty());
  const std::vector<std::string> flat{"2dslice", "compare2d"};
  auto ctrl = [](bool down) {
    Director::getInstance()->getOpenGLView()->injectKey(EventKeyboard::KeyCode::KEY_LEFT_CTRL, down);
  };

  // Rows: header, then series 1 to 5 at rows 1 to 5.
  const struct {
    const char* what;
    std::vector<int> rows;  // the first plain, the others with Ctrl
    std::vector<std::string> types;
  } cases[] = {
      {"CT of 6: a volume", {1}, volume},
      {"CT of 5", {2}, flat},
      {"MR whose description has Loc", {3}, flat},
      {"lower-case loc is still a volume", {5}, volume},
      {"two series", {1, 2}, {"compare2d"}},
      {"two, the current one above 50 images", {2, 4}, {"compare2d", "compare4d"}},
      {"only the header", {0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      if (i == 1) ctrl(true);
      tapRow(c.rows[i], 100);
    }
    ctrl(false);
    EXPECT_EQ(types(), c.types);
  }

  // Two series selected: an entry opens the viewer with both folders in
  // selection order and the entry's protocol.
  tapRow(4, 100);
  ctrl(true);
  tapRow(1, 100);
  ctrl(false);
  ASSERT_EQ(types(), (std::vector<std::string>{"compare2d"}));
  NSUI::NSTableViewCell* entry = list->protocolStrip->cellAtIndex(0);
  ASSERT_NE(entry, nullptr);
  list->tableCellTouched(list->protocolStrip, entry, Vec2(50, 50));
  step(2);
  Scene* running = Director::getInstance()->getRunningScene();
  auto* viewer = dynamic_cast<imageViewerPC*>(running->getChildByName("imageViewPC"));
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->seriesPaths, (std::vector<std::string>{folderOf({0, 0, "4"}), folderOf({0, 0, "1"})}));
  EXPECT_EQ(viewer->layoutId, isImageSDK::appManager::getLayoutId("compare2d"));
}
