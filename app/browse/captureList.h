// The favourites table: the scrolling list on the left of the favourites
// screen. It shows, oldest first, the screen captures and favourite DICOM
// files of the patient library, grouped under marker rows with the time of
// a run's first favourite. Each file row shows a picture and a check box;
// touching the picture hands the file to the screen, and the screen's
// buttons remove or share the checked rows.
//
// A DICOM favourite is shown through a PNG thumbnail beside its file (the
// file's path less its last three characters, then "png"), made on a worker
// thread the first time the row is shown and announced with
// NOTIFY_THUMBNAIL_READY (2033) to the table that asked for it. At most one
// attempt per favourite runs at a time, and a favourite whose thumbnail
// could not be made is not tried again while the table lives.
//
// UI thread only, except the thumbnail workers, which touch no node.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/cocos2d.h"
#include "toolkit/foundation/NSDBUtil.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/widgets/NSLayout.h"
#include "toolkit/widgets/NSListView.h"
#include "toolkit/widgets/NSTableView.h"

// A row that only the table makes: the introduction shown when the library
// holds no favourite file.
enum { FAVORITE_TYPE_INTRO = 4 };

class captureList : public NSUI::NSLayout, public NSUI::NSTableViewDelegate {
 public:
  // Cell children, by tag.
  static constexpr int kPictureTag = 100;
  static constexpr int kBadgeTag = 101;
  static constexpr int kCheckBoxTag = 200;
  static constexpr int kLabelTag = 300;
  static constexpr int kBubbleTag = 301;

  static constexpr const char* kPlaceholder = "res/sprite.png";
  static constexpr const char* kDicomBadge = "res/chat_dicom.png";
  static constexpr const char* kCheckBoxOff = "imgs/chkNone.png";
  static constexpr const char* kCheckBoxOn = "imgs/chkDone.png";
  static constexpr const char* kBubble = "res/chat_txtbk.png";
  static constexpr const char* kIntroText =
      "This is your private library about the medical work. Browse all your collected files, images, dicom "
      "files, etc. A memo tool is ready for these materials.";
  static constexpr const char* kMailConfigMessage = "Please config the account of the mail.";

  // One row.
  class listObject : public cocos2d::Ref, public NSUI::UIJson {
   public:
    static listObject* create();

    std::string image;       // full path of the capture or DICOM file
    std::string updateTime;  // local time; the text of a marker row
    int32_t type = 0;
    int32_t ID = 0;
    std::string icon;
    std::string message;
    float scale = 1.0f;  // pixel spacing x / y of the favourite
    bool selected = false;

    // The PNG beside the file (thumbnailName of image).
    std::string thumbnailPath() const;
  };

  // The thumbnail of a favourite file: its path less the last three
  // characters, then "png" (x.dcm gives x.png).
  static std::string thumbnailName(const std::string& image);

  static captureList* create();
  ~captureList() override;

  bool init() override;
  void onEnterTransitionDidFinish() override;
  void cleanup() override;

  // Called once by the screen after it has sized the table: builds the list
  // view, shows the intro row and asks the library for the favourites.
  void loadFavorites();
  // The completion of the favourites query (UI thread).
  void onFavoritesLoaded(NSUI::NSDBDataModel* result);
  // Drops trailing markers; adds the intro row when no row is left.
  void ensureIntroRow();

  void openRow(listObject* row);
  void onCheckBox(cocos2d::Ref* sender, cocos2d::ui::CheckBox::EventType event);
  void setAllChecked(bool state);
  void removeChecked();
  // Hands the checked files to the mail program; the list of the files
  // handed over as flat JSON ({"0": path, ..., "number": count}), "" when
  // nothing was checked.
  std::string shareChecked();

  void onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data);

  // Delegate.
  void tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, const cocos2d::Vec2& point) override;
  cocos2d::Size tableCellSizeForIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* rowData) override;
  NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row,
                                          const cocos2d::Size& cellSize) override;
  void tableCellLeftMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) override;
  void tableCellRightMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) override;

  // Thumbnail attempts started by this table (one per favourite at most).
  int thumbnailAttempts() const { return attemptsStarted; }

  NSUI::NSListView* tableView = nullptr;
  float rowHeight = 40;
  int32_t wideImageHeight = 80;
  int32_t tallImageHeight = 160;
  int32_t tableWidth = 0;
  int32_t marginY = 10;
  int32_t marginX = 10;
  int32_t checkBoxSpace = 30;
  std::function<void(const std::string& path, int32_t type)> openCallback;

 protected:
  captureList() = default;

  // Shared with the thumbnail workers, which may outlive the table.
  struct thumbnailState {
    std::mutex mutex;
    std::set<int32_t> running;
    std::set<int32_t> failed;
  };

  listObject* rowAt(int64_t index) const;
  NSUI::NSTableViewCell* makeCell();
  void fillFileRow(NSUI::NSTableViewCell* cell, listObject* row, const cocos2d::Size& size);
  void fillTextRow(NSUI::NSTableViewCell* cell, listObject* row, const cocos2d::Size& size);
  void requestThumbnail(listObject* row);
  static void makeThumbnail(std::string json, void* table, std::shared_ptr<thumbnailState> state);
  static bool isFileRow(const listObject* row);

  std::shared_ptr<thumbnailState> thumbnails = std::make_shared<thumbnailState>();
  int attemptsStarted = 0;
  bool queried = false;
};
