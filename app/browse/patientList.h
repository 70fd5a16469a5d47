// The home screen: the patient table of the local library, the hub that
// opens a patient's studies (side panel on wide windows, a pushed screen
// otherwise), the favourites, the account panel, the query and send
// windows, and the place where paths and zip archives are imported.
//
// Rows follow the library as images arrive (2002), leave when a patient is
// deleted here or loses its last series elsewhere (2018), and come back
// with a message when the library refuses a deletion. The first entry
// queries the rows, imports the packaged example on the very first run,
// expires old series caches and unpacks the page resources.
//
// Archives are unpacked one at a time, each into a folder of its own under
// kq/tmp/unzip/, under the busy overlay whose button stops the unpack
// before its next entry. UI thread only, except the jobs and the deletion
// thread, which touch no node.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/UILocalConfig.h"
#include "toolkit/widgets/NSListView.h"
#include "toolkit/widgets/UIControlBase.h"
#include "toolkit/widgets/UIControlGenerater.h"

namespace NSUI {
class NSDBDataModel;
}
class importDcm;

class patientList : public cocos2d::Layer,
                    public NSUI::NSTableViewDelegate,
                    public NSUI::UIJson,
                    public NSUI::UIControlGenerater,
                    public NSUI::UIControlBase,
                    public NSUI::UILocalConfig {
 public:
  // Window widths above this show the study browser beside the table.
  static constexpr float kWideWidth = 1800.0f;
  static constexpr float kTopBarHeight = 60.0f;
  static constexpr float kRowHeight = 100.0f;
  // The part of a row, from its right end, that opens it on narrow windows.
  static constexpr float kOpenZone = 64.0f;
  static constexpr int kRecordTag = 100;
  static constexpr int kHintTag = 100001;
  static constexpr int kBannerTag = 9001;
  static constexpr float kBannerHeight = 100.0f;
  // The shown patient's mark is drawn over its row's content.
  static constexpr int kShownMarkZOrder = 50;
  static constexpr const char* kPanelName = "studylistpc";

  // One patient row.
  class listObject : public cocos2d::Ref, public NSUI::UIJson {
   public:
    std::string patientID;          // database id
    std::string patientIDHospital;  // Patient ID of the DICOM data
    std::string name, birthday, sex;
    std::string updateTime;  // the date of the patient's latest study, YYYY.MM.DD
    std::string studyDesc;
    std::string folder;  // patient folder, relative to the storage root
    int32_t studyNumber = 0, seriesNumber = 0, imageNumber = 0;
    bool newFiles = false;
  };

  // A new autoreleased scene holding the home screen.
  static cocos2d::Scene* createScene();
  static patientList* create();

  bool init() override;
  void cleanup() override;
  void onExit() override;
  void onEnterTransitionDidFinish() override;

  // Completion of the patient query: rows appended, event 19, hints, and
  // the automatic touch of row 0. The rows count the library's row updates
  // up to `countedThrough`: a patient some of them already brought into the
  // table keeps its row and takes the query's counts, and those updates add
  // no counts when they arrive later.
  void onPatientRows(NSUI::NSDBDataModel* model, int countedThrough = 0);

  void tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, const cocos2d::Vec2& point) override;
  void tableCellLeftMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) override;
  void tableCellRightMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) override;
  // The row of the patient whose studies the side panel shows keeps its
  // highlight.
  void tableCellUnhighlight(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, const cocos2d::Vec2& point,
                            const cocos2d::Size& cellSize) override;
  cocos2d::Size tableCellSizeForIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* rowData) override;
  NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, const cocos2d::Size& cellSize) override;

  // Every button of the screen and of the row tool, by name.
  void onButtonClicked(cocos2d::Ref* sender);
  // Removes the row at once and deletes the patient on a thread of its own;
  // a refused deletion brings the row back.
  void deletePatient(int64_t row);
  void updateHints();
  void updateLogo();
  void setNetworkWarning(bool show);
  void setNetworkState(int nodes);

  // The favourites badge over the "btnFavorite" button found deep in
  // `layer` (nothing happens without one): the count shown, or one more than
  // the button's stored count when `count` is negative; hidden below 1.
  static void setFavoriteBadge(cocos2d::Node* layer, int count);

  void onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data);

  // A folder is imported, a file ending in ".zip" (any case) unpacked and
  // imported, another file imported alone; anything else is ignored.
  // "file:///storage..." loses its "file://".
  void importPath(std::string path);
  // The "importImage" button: asks for a file on a thread of its own; a
  // message tells when no file chooser is installed.
  void chooseImport();
  // What an import left out (NOTIFY_IMPORT_LEFT_OUT's counts by reason):
  // the message counts the files and each reason, together with what
  // earlier imports left out while their message is still shown.
  void reportLeftOut(const std::string& counts);
  static constexpr float kLeftOutSeconds = 6.0f;

  // True for a non-empty relative folder without a ".." component: the only
  // row folders handed on below the storage root.
  static bool isSafeFolder(const std::string& folder);
  // A folder taken up two levels (series folder -> patient folder).
  static std::string patientFolderOf(const std::string& seriesFolder);

  // Body of the page-resource job: copies `packaged` into `folder` as
  // js.zip and unpacks it into folder/js; the folder goes when that fails.
  static void unpackPageResources(const std::string& folder, const std::string& packaged);

  NSUI::NSListView* listView = nullptr;
  importDcm* importer = nullptr;  // retained
  std::string storageRoot;
  std::string unzipRecord;  // {"file", "path"} of the archive being unpacked
  // The database id of the patient whose studies the side panel shows.
  std::string shownPatient;
  // The number of the last row update (2002) the listed rows count.
  int countedThrough = 0;
  std::string resourceFolder;
  bool firstEntry = true;

  // The files left out, by reason, that the message shown counts.
  std::map<std::string, int> leftOut;

  // Archives waiting for the unpack in progress to end.
  std::deque<std::string> pendingArchives;
  bool unzipRunning = false;
  int32_t unzipSerial = 0;

  // The row currently in the table of a patient being deleted, kept with
  // its place until the deletion's outcome arrives.
  struct pendingDeletion {
    listObject* row = nullptr;  // retained
    int64_t index = 0;
  };
  std::map<std::string, pendingDeletion> deletions;

 protected:
  patientList() = default;
  ~patientList() override;

 private:
  bool isWide() const;
  float tableWidth() const;
  listObject* rowAt(int64_t index) const;
  listObject* rowOfButton(cocos2d::Ref* sender) const;
  void fillCell(cocos2d::Node* record, const listObject* row);
  // Highlights the cell when it shows the side panel's patient, else clears it.
  void markShown(NSUI::NSTableViewCell* cell, int64_t index, const cocos2d::Size& cellSize);
  void openPatient(const std::string& patientID);
  // A row update; `serial` is its number (0: none).
  void upsertRow(const std::string& payload, int serial);
  void onDeleteResult(const std::string& patientID, bool deleted);
  void firstEntryWork();
  void startNextArchive();
  void onArchiveUnpacked(bool ok);
  void registerCancel(bool on);
  // `text` with its "%i" replaced by `count`.
  static std::string withCount(std::string text, int count);
  // Drops the completion of a patient query still under way.
  void detachQueries();

  // Set by the overlay's button (1003) while an unpack runs; the running
  // job holds its own reference.
  std::shared_ptr<std::atomic<bool>> unzipCancel;
};
