// The study and series browser of one patient: a full screen pushed by the
// home screen, or a side panel beside its patient table on wide windows.
//
// The study table shows each study as a 50-point header followed by its
// series rows (100 points, in series-number order). Touching the right-hand
// 64 points of a series row opens the viewer on that series; touching
// elsewhere shows up to six thumbnails of the series (made once per series
// folder on a worker thread and kept there as "thrumb0" ... "thrumb5") and
// refills the strip of hanging protocols along the bottom edge from the
// table's selection. Dragging a series row from its left edge uncovers its
// tool: delete, send, share.
//
// The list follows the library while it is open: new series rows and image
// counts arrive with NOTIFY_SERIES_RECORD_ADDED (held back while the
// studies query runs), a deleted patient empties it, and series deletions
// report their outcome (a refused one brings its row back).
//
// Every folder a row hands on (viewer, share, send, deletion, thumbnails)
// must be a non-empty relative folder below the storage root; a row without
// one (a series whose first image did not open) has no tool and opens
// nothing. UI thread only, except the two detached jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "toolkit/foundation/NSDBUtil.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/widgets/NSListView.h"

class dicomDB;

class studyList : public cocos2d::Layer, public NSUI::NSTableViewDelegate, public NSUI::UIJson {
 public:
  static constexpr int THUMBNAIL_MAX_COUNT = 6;
  static constexpr float kHeaderHeight = 50.0f;
  static constexpr float kSeriesHeight = 100.0f;
  // The right-hand part of a series row that opens the viewer.
  static constexpr float kOpenZone = 64.0f;
  // Image files above this size are never decoded for thumbnails.
  static constexpr long long kThumbnailFileLimit = 607376128LL;
  // Content nodes of a study table cell.
  static constexpr int kHeaderTag = 100;
  static constexpr int kSeriesTag = 101;
  // Children of a strip cell.
  static constexpr int kStripPictureTag = 100;
  static constexpr int kStripTitleTag = 101;
  // The selection's translucent mark is drawn over a row's content.
  static constexpr int kHighlightOverContent = 50;

  // One row of the study table: a study header (kind 0) or a series (kind 1).
  class listObject : public cocos2d::Ref, public NSUI::UIJson {
   public:
    static listObject* create();
    bool isHeader() const { return kind == 0; }

    int32_t kind = 1;
    std::string studyID;
    std::string studyDate;
    std::string studyIDHospital;
    std::string studyDesc;
    std::string seriesID;
    std::string seriesNumber;
    std::string seriesDateTime;
    std::string seriesPara;
    std::string patientID;
    int32_t imageCount = 0;
    int32_t imageColumns = 0;
    int32_t imageRows = 0;
    std::string institution;
    std::string seriesDesc;
    std::string modality;
    std::string folder;
  };

  // One entry of the protocol strip.
  class protocalObject : public cocos2d::Ref {
   public:
    static protocalObject* create();
    std::string picture;
    std::string title;
    std::string type;
  };

  // A new autoreleased list; null when init fails.
  static studyList* create();
  // A scene with one list filling the window (tag 100), laid out without the
  // panel flag; the caller finds the list by tag, calls setPatient and pushes.
  static cocos2d::Scene* createScene();

  ~studyList() override;
  bool init() override;
  void onEnterTransitionDidFinish() override;
  void onExit() override;
  void cleanup() override;

  // Builds the screen for the content size set before; panel = side panel.
  void setupLayout(bool panel);
  // Shows the studies of the patient with this database id. While a query
  // runs the newest id is remembered and loaded once that query ends.
  void setPatient(const std::string& patientID);

  // ---------------------------------------------------------------- rows
  void onStudiesLoaded(NSUI::NSDBDataModel* model);
  // Puts a row under the header of `studyID` in series-number order (a
  // header goes to the end); nothing for an empty id.
  void insertRow(const std::string& studyID, listObject* row);
  // Series-number order: all-digit numbers (the empty one included) compare
  // as integers, anything else as bytes.
  static bool seriesNumberGreater(const std::string& a, const std::string& b);
  // A folder a row may hand on: non-empty, relative, no "." or ".." part.
  static bool isUsableFolder(const std::string& folder);
  listObject* rowAt(int64_t index) const;
  // The index of a row object in the study table, -1 when absent.
  int64_t indexOfRow(const listObject* row) const;

  // ---------------------------------------------------------------- actions
  void onButtonClicked(cocos2d::Ref* sender);
  void onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data);
  void deleteSeriesAt(int64_t index);
  // Worker thread: removes the series' cache and library rows, then posts
  // NOTIFY_SERIES_DELETE_RESULT to `owner` and, when deleted,
  // NOTIFY_SERIES_DELETED with the patient id.
  static void deleteSeriesJob(std::string json, void* owner, dicomDB* db);
  // The viewer on one series folder or a JSON list of folders.
  void openViewer(const std::string& seriesText, const std::string& protocol);

  // ---------------------------------------------------------------- thumbnails and strip
  void selectSeries(listObject* row);
  // Folder with trailing "/", or "" to hide the six thumbnails.
  void showThumbnails(const std::string& folder);
  static bool hasThumbnails(const std::string& folder);
  // Worker thread: makes the thumbnails of {"id", "folder"} below `root`
  // from the image rows of `db`, posts NOTIFY_THUMBNAILS_READY with the
  // folder, clears `busy` last.
  static void makeThumbnailsJob(std::shared_ptr<std::atomic<bool>> busy, std::string json, std::string root,
                                dicomDB* db);
  // Which of `count` image rows the thumbnails show, in order.
  static std::vector<int> thumbnailRows(int count);
  void fillProtocolStrip();

  // ---------------------------------------------------------------- table delegate
  void tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, const cocos2d::Vec2& point) override;
  void tableCellHighlight(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, const cocos2d::Vec2& point,
                          const cocos2d::Size& cellSize) override;
  void tableCellLeftMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) override;
  cocos2d::Size tableCellSizeForIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* rowData) override;
  NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row,
                                          const cocos2d::Size& cellSize) override;

  NSUI::NSListView* studyTable = nullptr;
  NSUI::NSListView* protocolStrip = nullptr;
  // 2001 payloads received while no rows are loaded, retained.
  std::vector<NSUI::NSNotificationData*> pendingRecords;
  bool rowsLoaded = false;
  bool queryPending = true;
  std::string patientID;
  // The id asked for while a query ran for another one ("" when none).
  std::string wantedPatientID;
  std::string shownThumbFolder;
  // The folder whose thumbnails this list's thread is making.
  std::string thumbJobFolder;
  bool loading = false;
  // Shared with the thumbnail thread, so a list gone first is never touched.
  std::shared_ptr<std::atomic<bool>> thumbBusy = std::make_shared<std::atomic<bool>>(false);
  float stripHeight = 100.0f;

  // A series row on its way out: where it goes back when the deletion fails.
  struct pendingDeletion {
    listObject* row = nullptr;  // retained
    std::string studyID;
  };
  std::map<std::string, pendingDeletion> deletions;

 protected:
  studyList() = default;

 private:
  std::string storageRoot() const;
  void startStudiesQuery();
  void applyRecord(NSUI::NSNotificationData* data);
  void applySeriesModel(listObject* row, NSUI::NSDBDataModel* model);
  void onDeleteResult(NSUI::NSNotificationData* data);
  void configureStudyCell(NSUI::NSTableViewCell* cell, listObject* row, const cocos2d::Size& size);
  void clearPending();
  listObject* rowOfButton(cocos2d::Ref* sender) const;
  listObject* currentRow() const;
  // Selected series rows with a usable folder, in selection order.
  std::vector<listObject*> selectedSeries() const;

  cocos2d::Node* screen = nullptr;
  bool panelForm = false;
};
