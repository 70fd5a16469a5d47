// The favourites screen in a real window under Xvfb, on the real patient
// library: the rows with their pictures and the DICOM favourite's
// thumbnail, an empty library with only the intro row, and a capture shown
// on the right after its picture is clicked. Screenshots are kept in
// $FW_SHOT_DIR when it is set.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/browse/captureList.h"
#include "app/browse/favoriteList.h"
#include "app/data/dataService.h"
#include "app/data/dicomDB.h"
#include "screen_window.h"
#include "toolkit/foundation/NSGlobals.h"
#include "tools/dcmfixtures/fixtures.h"

USING_NS_CC;

namespace {

namespace fs = std::filesystem;

const fwtest::Rgb kCaptureColour{40, 150, 90};
const fwtest::Rgb kTableColour{180, 178, 180};

class FavoritesWindow : public screentest::ScreenWindow {
 protected:
  // Skips the case when no X display is available. Each case gets a fresh writable root under the
  // case's directory, with empty favorite and capture folders. The database from the data service
  // must already be open before any row is inserted.
  void SetUp() override {
    if (screentest::g_noScreen) GTEST_SKIP() << "no X display";
    openScreen("favorites", 1280, 800, Color4B(20, 20, 20, 255), 40);
    writable = dir + "/w/";
    NSUI::setServerUrl("");
    db = dataService::getInstance()->database;
    ASSERT_TRUE(db && db->isOpen);
    fs::create_directories(writable + "kq/favorite/");
    fs::create_directories(writable + "kq/capture/");
  }
  // Stops the data service before destroying it. The two frames stepped afterwards come before the
  // screen is closed.
  void TearDown() override {
    if (screentest::g_noScreen) return;
    if (auto* s = dataService::getInstanceIfExists()) s->stop();
    dataService::destroyInstance();
    step(2);
    closeScreen();
  }

  // Row IDs run 1, 2, 3… from lastId. The stored path is relative to the writable root. For
  // example, "<dir>/w/kq/capture/a.jpg" is stored as "kq/capture/a.jpg". A non-empty path must
  // therefore begin with writable. An empty path, as for markers, is stored empty.
  void addRow(int type, const std::string& path, const std::string& time, const std::string& scale = "1") {
    ASSERT_TRUE(db->syncDb.execute(
        "insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) values (?,?,'','',?,1,?,?)",
        {static_cast<int64_t>(++lastId), static_cast<int64_t>(type),
         path.empty() ? std::string() : path.substr(writable.size()), time, scale}));
  }
  // Fills a solid-colour JPEG with 3 bytes per pixel. At 1280 x 800 that is 3,072,000 bytes. A
  // failed write is recorded but the path is still returned.
  std::string writeCapture(const std::string& name, int w, int h, fwtest::Rgb c) {
    const std::string path = writable + "kq/capture/" + name;
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
      rgb[i] = static_cast<unsigned char>(c.r);
      rgb[i + 1] = static_cast<unsigned char>(c.g);
      rgb[i + 2] = static_cast<unsigned char>(c.b);
    }
    EXPECT_TRUE(Image::writeJpeg(path, rgb.data(), w, h));
    return path;
  }
  // Writes a one-file series of the "ct_s16" variant and copies its first file into the favourite
  // folder, replacing any earlier copy of that name.
  std::string dicom(const std::string& name) {
    const dcmfixtures::Series s = dcmfixtures::writeSeries(dir + "/series", *dcmfixtures::findVariant("ct_s16"), 96,
                                                            64, 1);
    const std::string path = writable + "kq/favorite/" + name;
    fs::copy_file(s.files.at(0), path, fs::copy_options::overwrite_existing);
    return path;
  }
  // Steps five frames after the push so the screen can build. Returns nullptr when the scene has
  // no child named "favoriteList" of that type.
  favoriteList* push() {
    Scene* s = favoriteList::createScene();
    director()->pushScene(s);
    step(5);
    return dynamic_cast<favoriteList*>(s->getChildByName("favoriteList"));
  }
  // Press and release land on the same point. Three frames are then stepped so the click's effects
  // are drawn.
  void click(const Vec2& p) {
    input().mouseButton(true, p);
    input().mouseButton(false, p);
    step(3);
  }

  std::string writable;
  dicomDB* db = nullptr;
  // Each test gets its own fixture, so IDs restart at 1 in every case.
  int lastId = 0;
};

TEST_F(FavoritesWindow, RowsWithPicturesAndAThumbnail) {
  // Markers carry no picture and share their capture's time.
  addRow(FAVORITE_TYPE_MARKER, "", "2026-12-01 09:30:12");
  addRow(FAVORITE_TYPE_CAPTURE, writeCapture("a.jpg", 1280, 800, kCaptureColour), "2026-12-01 09:30:12");
  const std::string file = dicom("b.dcm");
  addRow(FAVORITE_TYPE_DICOM, file, "2026-12-01 09:31:40", "1");
  addRow(FAVORITE_TYPE_MARKER, "", "2026-12-02 14:02:05");
  addRow(FAVORITE_TYPE_CAPTURE, writeCapture("c.jpg", 400, 700, {200, 120, 40}), "2026-12-02 14:02:05", "0.5");
  favoriteList* screen = push();
  ASSERT_NE(screen, nullptr);
  // One table row per inserted favourite, five in all.
  ASSERT_TRUE(stepUntil([&] { return screen->table->tableView->getRowCount() == 5; }, 20));
  // The DICOM row's thumbnail is made, announced and shown: a row's picture
  // is its texture (the file comes first, the picture a few frames later
  // through the announcement and the picture queue).
  const std::string thumbnail = captureList::thumbnailName(file);
  // The thumbnail sits beside the DICOM file, with the extension .png in place of .dcm.
  ASSERT_EQ(thumbnail, writable + "kq/favorite/b.png");
  auto thumbnailShown = [&] {
    Texture2D* texture = director()->getTextureCache()->getTextureForKey(thumbnail);
    NSUI::NSListView* table = screen->table->tableView;
    // While the texture is not yet cached, the loop ends at once and the check fails for this
    // frame.
    for (int64_t i = 0; texture && i < table->getRowCount(); ++i) {
      NSUI::NSTableViewCell* cell = table->cellAtIndex(i);
      auto* picture = cell ? dynamic_cast<Sprite*>(cell->getChildByTag(captureList::kPictureTag)) : nullptr;
      if (picture && picture->isVisible() && picture->getTexture() == texture) return true;
    }
    return false;
  };
  ASSERT_TRUE(stepUntil(thumbnailShown, 20));
  Image shot;
  capture("favourites_rows", shot);
  // A point near the left edge, expected to show the table's background.
  EXPECT_TRUE(fwtest::near(fwtest::pixelAt(shot, 5, 400), kTableColour, 12)) << "the table's background";
  // Only one DICOM row exists, so exactly one thumbnail attempt is expected.
  EXPECT_EQ(screen->table->thumbnailAttempts(), 1);
}

TEST_F(FavoritesWindow, AnEmptyLibraryShowsTheIntroRow) {
  favoriteList* screen = push();
  ASSERT_NE(screen, nullptr);
  step(30);
  Image shot;
  capture("favourites_intro", shot);
  // Without favourites the table holds just the intro row.
  ASSERT_EQ(screen->table->tableView->getRowCount(), 1);
  // The intro's bubble is dark on the light table, in the top row.
  const fwtest::Rgb bubble = fwtest::pixelAt(shot, 270, 740 - 90);
  EXPECT_FALSE(fwtest::near(bubble, kTableColour, 20));
}

TEST_F(FavoritesWindow, AClickedCaptureIsShownOnTheRight) {
  addRow(FAVORITE_TYPE_MARKER, "", "2026-12-01 09:30:12");
  addRow(FAVORITE_TYPE_CAPTURE, writeCapture("a.jpg", 1280, 800, kCaptureColour), "2026-12-01 09:30:12");
  favoriteList* screen = push();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(stepUntil([&] { return screen->table->tableView->getRowCount() == 2; }, 20));
  step(20);
  // Row 0 is the marker, so row 1 is the capture.
  NSUI::NSTableViewCell* cell = screen->table->tableView->cellAtIndex(1);
  ASSERT_NE(cell, nullptr);
  // The (-40, -30) shift from the picture's position still falls on the picture, and the click is
  // aimed there.
  const Vec2 picture = cell->convertToWorldSpace(cell->getChildByTag(captureList::kPictureTag)->getPosition() -
                                                 Vec2(40, 30));
  click(picture);
  step(30);
  Image shot;
  capture("favourites_capture_shown", shot);
  EXPECT_TRUE(screen->pictureView->isVisible());
  // x = 790, the middle of the right side.
  EXPECT_TRUE(fwtest::near(fwtest::pixelAt(shot, 300 + 490, 400), kCaptureColour, 30))
      << "the capture fills the middle of the right side";
}

}  // namespace

int main(int argc, char** argv) {
  // Starts the screen before gtest reads the arguments, unless the run only lists tests.
  screentest::startScreenUnlessListing(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
