// What the end-to-end scenarios look for on the program's screens and in
// its files: the home screen's rows and swipe menu, the study browser, the
// viewer screen and its tool column, the favourites table, the account
// panel and its toasts, the logo's picture, the statistics database; and a
// few plain file helpers. Shared by the scenarios of tests/e2e/.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/browse/captureList.h"
#include "app/browse/favoriteList.h"
#include "app/browse/patientList.h"
#include "app/browse/studyList.h"
#include "app/online/service_standin.h"
#include "app/viewer/imageViewerPC.h"
#include "e2e/e2e_driver.h"
#include "engine/renderer/TextureCache.h"
#include "engine/ui/Scale9Sprite.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerMulti.h"
#include "toolkit/widgets/NSMenu.h"
#include "toolkit/widgets/NSTextField.h"
#include "toolkit/widgets/UIControlGenerater.h"

namespace e2e {

// ------------------------------------------------------------ files
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files of `folder` whose names end in `suffix`.
inline std::vector<std::string> filesEndingIn(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().string();
    if (entry.is_regular_file() && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(name);
  }
  return out;
}

// A plain PNG of `width` × `height` in one colour.
inline bool writePng(const std::string& path, int width, int height) {
  const std::string script =
      "import struct,sys,zlib\n"
      "w,h=int(sys.argv[2]),int(sys.argv[3])\n"
      "row=b'\\0'+bytes([40,170,150,255])*w\n"
      "def chunk(t,d):\n"
      "  c=t+d\n"
      "  return struct.pack('>I',len(d))+c+struct.pack('>I',zlib.crc32(c)&0xffffffff)\n"
      "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,6,0,0,0))"
      "+chunk(b'IDAT',zlib.compress(row*h))+chunk(b'IEND',b''))\n";
  const std::string file = path + ".py";
  std::ofstream(file) << script;
  const std::string cmd =
      "python3 '" + file + "' '" + path + "' " + std::to_string(width) + " " + std::to_string(height);
  const bool ok = std::system(cmd.c_str()) == 0;
  std::filesystem::remove(file);
  return ok;
}

// The size of a PNG from its header.
inline bool pngSize(const std::string& path, int& width, int& height) {
  const std::string data = readFile(path);
  if (data.size() < 24) return false;
  auto be = [&](size_t at) {
    return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
           (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
  };
  width = static_cast<int>(be(16));
  height = static_cast<int>(be(20));
  return width > 0 && height > 0;
}

// "YYYY-MM-DD" of the local day `daysAgo` days before today.
inline std::string localDay(int daysAgo) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// ------------------------------------------------------------ waits
// Runs frames until done() holds, checking it every `every` frames (for
// checks that ask another process), for at most `seconds` of wall time.
inline bool waitSeconds(fwtest::E2EDriver& d, double seconds, const std::function<bool()>& done, int every = 15) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end && !d.quitting()) {
    if (done()) return true;
    d.frames(every);
  }
  return done();
}

// The rectangle `where` gives once it has held still for 20 frames (a
// table laid out again, a panel moved in), within `frames`: where a click
// lands on what the user sees at rest. What it gave last when it never
// settled; the zero rectangle counts as not there yet.
inline cocos2d::Rect settled(fwtest::E2EDriver& d, const std::function<cocos2d::Rect()>& where, int frames = 600) {
  cocos2d::Rect last = cocos2d::Rect::ZERO;
  int still = 0;
  d.waitFrames(
      [&] {
        const cocos2d::Rect now = where();
        still = !now.equals(cocos2d::Rect::ZERO) && now.equals(last) ? still + 1 : 0;
        last = now;
        return still >= 20;
      },
      frames);
  return last;
}

// No picture below `node` waits in a picture queue any more (menu rows,
// the protocol strip and thumbnails come through the queues of the screens
// and views that show them); false without the node.
inline bool picturesIn(cocos2d::Node* node) {
  if (!node) return false;
  if (auto* queue = dynamic_cast<NSUI::UIControlGenerater*>(node);
      queue && (queue->getPendingLoadCount() > 0 || queue->isLoadInFlight()))
    return false;
  for (cocos2d::Node* child : node->getChildren())
    if (!picturesIn(child)) return false;
  return true;
}

// Whether `seen` held in any frame from the watch's making until it is
// read: for what shows only for a frame or two (a busy overlay of a short
// job), checked in the frame itself, before it is drawn.
class FrameWatch {
 public:
  explicit FrameWatch(std::function<bool()> seen) : seen_(std::move(seen)) {
    cocos2d::Director::getInstance()->getScheduler()->schedule(
        [this](float) { held_ = held_ || seen_(); }, this, 0.0f, false, "e2e.frameWatch");
  }
  ~FrameWatch() { cocos2d::Director::getInstance()->getScheduler()->unschedule("e2e.frameWatch", this); }
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;
  bool held() const { return held_; }

 private:
  std::function<bool()> seen_;
  bool held_ = false;
};

// ------------------------------------------------------------ pictures
// The picture the shown button named `name` draws in its normal state.
inline cocos2d::Texture2D* pictureOf(fwtest::E2EDriver& d, const std::string& name) {
  auto* button = dynamic_cast<cocos2d::ui::Button*>(d.findVisible(name));
  auto* sprite = button ? dynamic_cast<cocos2d::ui::Scale9Sprite*>(button->getVirtualRenderer()) : nullptr;
  return sprite ? sprite->getTexture() : nullptr;
}
inline bool shows(fwtest::E2EDriver& d, const std::string& name, const std::string& picture) {
  cocos2d::Texture2D* texture = pictureOf(d, name);
  return texture && texture == cocos2d::TextureCache::getInstance()->addImage(picture);
}

// ------------------------------------------------------------ toasts and the account panel
// What the shown message box reads; "" when none is shown.
inline std::string toast(fwtest::E2EDriver& d) { return d.textOf("messageBox.text"); }

// The text field's blinking caret is shown now: the field has the keyboard.
inline bool caretShown(cocos2d::Node* node) {
  if (!node || !node->isVisible()) return false;
  if (auto* sprite = dynamic_cast<cocos2d::Sprite*>(node);
      sprite && sprite->getTexture() &&
      sprite->getTexture() == cocos2d::TextureCache::getInstance()->addImage(NSUI::NSTextField::getDefaultCaretImage()))
    return true;
  for (cocos2d::Node* child : node->getChildren())
    if (caretShown(child)) return true;
  return false;
}
// A screenshot of the account panel with the caret shown in its field
// `field`; false when the caret never showed.
inline bool shotWithCaret(fwtest::E2EDriver& d, const std::string& field, const std::string& name) {
  cocos2d::Node* node = d.findVisibleIn("login_view", field);
  const bool shown = d.waitFrames([&] { return caretShown(node); }, 120);
  d.shot(name);
  return shown;
}
// Clicks into the account panel's field and types `text` there.
inline bool fillPanel(fwtest::E2EDriver& d, const std::string& field, const std::string& text) {
  if (!d.clickNodeIn("login_view", field)) return false;
  d.type(text);
  d.frames(2);
  return true;
}

// Retypes the shown text field named `name` (a form's field; below the
// shown node named `under` when given); true when it then reads `text`.
inline bool fillField(fwtest::E2EDriver& d, const std::string& name, const std::string& text,
                      const std::string& under = "") {
  auto* field = dynamic_cast<NSUI::NSTextField*>(under.empty() ? d.findVisible(name) : d.findVisibleIn(under, name));
  return d.retype(field, text) && field->getString() == text;
}

// ------------------------------------------------------------ the home screen and the browser
// The row of the shown patient name (the record holding the label): its
// rectangle in world points.
inline cocos2d::Rect rowOf(fwtest::E2EDriver& d, const std::string& name) {
  cocos2d::Node* label = d.findText(name);
  cocos2d::Node* record = label ? label->getParent() : nullptr;
  return record ? fwtest::E2EDriver::worldRect(record) : cocos2d::Rect::ZERO;
}
// The shown patient's row where it comes to rest: the network banner slides
// the table down once the service reports no network (the namespace has
// none), so the row is touched after that, where it settles.
inline cocos2d::Rect settledRow(fwtest::E2EDriver& d, const std::string& name) {
  d.waitFrames(
      [] {
        cocos2d::Scene* scene = fwtest::E2EDriver::runningScene();
        cocos2d::Node* banner = scene ? scene->getChildByTagDeep(patientList::kBannerTag) : nullptr;
        return banner && banner->isVisible();
      },
      600);
  return settled(d, [&] { return rowOf(d, name); });
}
// The new-files mark of the shown patient's row is shown.
inline bool marked(fwtest::E2EDriver& d, const std::string& name) {
  cocos2d::Node* label = d.findText(name);
  cocos2d::Node* mark = label && label->getParent() ? label->getParent()->getChildByName("newFiles") : nullptr;
  return mark && mark->isVisible();
}
// What the row of the shown patient reads in its column `column`.
inline std::string rowText(fwtest::E2EDriver& d, const std::string& name, const std::string& column) {
  cocos2d::Node* label = d.findText(name);
  cocos2d::Node* record = label ? label->getParent() : nullptr;
  return record ? fwtest::E2EDriver::textOfNode(record->getChildByNameDeep(column)) : std::string();
}
// Opens the swipe menu of a row by a drag from its left part.
inline void swipe(fwtest::E2EDriver& d, const cocos2d::Rect& row) {
  d.drag(cocos2d::Vec2(row.getMinX() + 30, row.getMidY()), cocos2d::Vec2(row.getMinX() + 330, row.getMidY()), 15);
  d.frames(40);
}

// The study browser shown: the pushed screen (tag 100) or the side panel.
inline studyList* shownBrowser() {
  cocos2d::Scene* scene = fwtest::E2EDriver::runningScene();
  if (!scene) return nullptr;
  if (auto* pushed = dynamic_cast<studyList*>(scene->getChildByTag(100))) return pushed;
  return dynamic_cast<studyList*>(scene->getChildByNameDeep("studylistpc"));
}
// A shown cell's rectangle in world points.
inline cocos2d::Rect cellRect(NSUI::NSTableViewCell* cell) {
  return cell ? cocos2d::Rect(cell->convertToWorldSpace(cocos2d::Vec2::ZERO), cell->cellSize) : cocos2d::Rect::ZERO;
}

// ------------------------------------------------------------ the account panel
// The account panel's requests ("/lg/...") among those the stand-in service
// logged, in order: their paths and decoded bodies. Each must have come over
// TLS as base64 of flat JSON. The login watch's re-checks ("/lg/rlc.php",
// every 20 s while logged in) are not the panel's: whenever they came, they
// are left out.
inline void accountCalls(const std::vector<onlinetest::LoggedRequest>& logged, std::vector<std::string>& paths,
                         std::vector<std::string>& bodies) {
  for (const auto& r : logged) {
    if (r.path.rfind("/lg/", 0) != 0 || r.path == "/lg/rlc.php") continue;
    paths.push_back(r.path);
    bodies.push_back(r.text);
    EXPECT_TRUE(r.tls) << r.path;
    EXPECT_EQ(r.contentType, "application/json; charset=utf-8") << r.path;
  }
}

// ------------------------------------------------------------ the viewer screen
inline imageViewerPC* shownViewer() {
  cocos2d::Scene* scene = fwtest::E2EDriver::runningScene();
  return scene ? dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC")) : nullptr;
}
inline bool focusedWindow(float& width, float& level) {
  imageViewerPC* screen = shownViewer();
  return screen && screen->viewerMulti && screen->viewerMulti->getFocusedWindowLevel(width, level);
}
inline int shownLayout() {
  imageViewerPC* screen = shownViewer();
  return screen && screen->layoutManager ? screen->layoutManager->getLayout() : -1;
}
// The viewer screen shows its series read to the last slice: its cells are
// built and the loading is over (a volume goes to its own layout, and the
// screen builds its tools again, only then).
inline bool seriesShown() {
  imageViewerPC* screen = shownViewer();
  return screen && screen->viewerMulti && !screen->loadPending;
}
// The grid of the focused cell's slices, "rows x columns"; empty when the
// focused cell shows no slices.
inline std::string focusedGrid() {
  imageViewerPC* screen = shownViewer();
  isImageSDK::KeyViewProperty* cell = screen && screen->viewerMulti ? screen->viewerMulti->getFocusedCell() : nullptr;
  auto* slices = cell ? dynamic_cast<isImageSDK::isViewerBrowser*>(cell->getViewer()) : nullptr;
  return slices ? std::to_string(slices->gridRows) + "x" + std::to_string(slices->gridColumns) : std::string();
}
// The quick bar's "max" shows the picture of what it does next: restore
// once its cell is maximised.
inline bool quickBarMaximised(fwtest::E2EDriver& d) { return shows(d, "max", "res/fullscreen_exit.png"); }
inline bool quickBarRestored(fwtest::E2EDriver& d) { return shows(d, "max", "res/fullscreen.png"); }
// On a low window the tool column scrolls: the wheel over it, turned
// towards the user, brings the button named `name` into the window. False
// when the button is not shown or stays below the window's edge.
inline bool toolIntoView(fwtest::E2EDriver& d, const std::string& name) {
  cocos2d::Node* column = d.findVisible("imageTool");
  if (!column) return false;
  const cocos2d::Rect columnRect = fwtest::E2EDriver::worldRect(column);
  for (int i = 0; i < 60; ++i) {
    cocos2d::Node* button = d.findVisible(name);
    if (!button) return false;
    if (fwtest::E2EDriver::worldRect(button).getMinY() >= 0) return true;
    d.wheelAt(columnRect.getMidX(), columnRect.getMidY(), -1);
  }
  return false;
}
// What the badge over the viewer's favourites button reads; "" when hidden.
inline std::string badge(fwtest::E2EDriver& d) {
  auto* label = dynamic_cast<cocos2d::Label*>(d.findVisible("favoriteNodes"));
  return label ? label->getString() : "";
}

// ------------------------------------------------------------ the library and favourites
// The series folder (relative to the storage root) of the series with
// `images` image rows; empty when there is none.
inline std::string seriesWithImages(int images) {
  return fwtest::E2EDriver::queryLibraryText(
      "SELECT s.path FROM series s WHERE (SELECT COUNT(*) FROM image i WHERE i.seriesID = s.ID) = " +
      std::to_string(images));
}
// The image rows of the patient named `name` (through its studies and
// series): what an import, a store or a retrieve of that patient alone
// changes, whatever other work adds to the library meanwhile.
inline long long imagesOfPatient(const std::string& name) {
  return fwtest::E2EDriver::queryLibrary(
      "SELECT COUNT(*) FROM patient p JOIN study t ON t.patientID = p.ID JOIN series s ON s.studyID = t.ID "
      "JOIN image i ON i.seriesID = s.ID WHERE p.name = '" + name + "'");
}
// The first run's example: its patient and its one series of 20 images.
inline constexpr const char* kExamplePatient = "PHANTOM^CT";
inline constexpr int kExampleImages = 20;
// Frames until the example's import has placed all its images: a scenario
// that deletes, sends, counts or shows the example waits for this first,
// since its patient is listed as soon as its first image is in.
inline bool waitForExample(fwtest::E2EDriver& d, int frames = 1800) {
  return d.waitFrames([] { return imagesOfPatient(kExamplePatient) == kExampleImages; }, frames);
}
// Favourite rows of one type (1 capture, 2 DICOM file).
inline long long favourites(int type) {
  return fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM favorite WHERE type = " + std::to_string(type));
}
// The favourites table's shown file rows (a picture), top down; a DICOM
// row also shows its badge.
inline std::vector<NSUI::NSTableViewCell*> fileRows(favoriteList* screen, bool dicom) {
  std::vector<NSUI::NSTableViewCell*> out;
  NSUI::NSListView* table = screen->table->tableView;
  for (int64_t i = 0; i < table->getRowCount(); ++i) {
    NSUI::NSTableViewCell* cell = table->cellAtIndex(i);
    cocos2d::Node* picture = cell ? cell->getChildByTag(captureList::kPictureTag) : nullptr;
    if (!picture || !picture->isVisible()) continue;
    cocos2d::Node* mark = cell->getChildByTag(captureList::kBadgeTag);
    if ((mark && mark->isVisible()) == dicom) out.push_back(cell);
  }
  return out;
}

// The DICOM file `file` shows its thumbnail on its row of the favourites
// table: the PNG is written first, the picture comes a few frames later
// through the table's announcement and the picture queue.
inline bool showsThumbnail(favoriteList* screen, const std::string& file) {
  cocos2d::Texture2D* texture =
      cocos2d::Director::getInstance()->getTextureCache()->getTextureForKey(captureList::thumbnailName(file));
  if (!texture) return false;
  for (NSUI::NSTableViewCell* cell : fileRows(screen, true)) {
    auto* picture = dynamic_cast<cocos2d::Sprite*>(cell->getChildByTag(captureList::kPictureTag));
    if (picture && picture->getTexture() == texture) return true;
  }
  return false;
}

// ------------------------------------------------------------ usage statistics
// The rows (type, statTime, value) of the statistics database, oldest first.
struct StatRow {
  int type;
  std::string time, value;
};
inline std::vector<StatRow> statRows(const std::string& writable) {
  std::vector<StatRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((writable + "kq/stat/statDB").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select type,statTime,value from stat order by ID", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* time = sqlite3_column_text(st, 1);
        const auto* value = sqlite3_column_text(st, 2);
        rows.push_back({sqlite3_column_int(st, 0), time ? reinterpret_cast<const char*>(time) : "",
                        value ? reinterpret_cast<const char*>(value) : ""});
      }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}
inline bool hasStat(const std::vector<StatRow>& rows, int event, const std::string& value) {
  for (const StatRow& r : rows)
    if (r.type == 30000 + event && r.value == value) return true;
  return false;
}
// The rows as "type=value …", for failure messages.
inline std::string statText(const std::vector<StatRow>& rows) {
  std::string text;
  for (const StatRow& r : rows) text += std::to_string(r.type) + "=" + r.value + " ";
  return text;
}

}  // namespace e2e
