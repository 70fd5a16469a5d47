/*
 * Shows one patient's studies as a table of study header rows, each followed by its series rows,
 * beside a strip of viewing protocols and a set of thumbnail images. setPatient and
 * onEnterTransitionDidFinish start an asynchronous studies query; onStudiesLoaded fills the table,
 * then replays any series-record notifications queued while it ran. Selecting a series makes or
 * shows its thumbnails and refills the protocol strip from the whole selection; touching a
 * protocol or a row's open zone pushes the image viewer. A series row's swipe menu deletes, sends
 * or shares its folder. Deletion and thumbnail making run on detached threads, each holding a
 * reference to the database, and report back through notifications.
 */
#include "app/browse/studyList.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/browse/favoriteList.h"
#include "app/browse/patientList.h"
#include "app/browse/shareTo.h"
#include "app/data/dataService.h"
#include "app/data/dcmSend.h"
#include "app/data/dicomDB.h"
#include "app/online/statApplication.h"
#include "app/viewer/imageViewerPC.h"
#include "dcmsdk/dcmSDK.h"
#include "engine/cocos2d.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/ImageView.h"
#include "imaging/core/isFolderScan.h"
#include "imaging/viewers/appManager.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/NSThread.h"
#include "toolkit/widgets/NSMessageBox.h"
#include "toolkit/widgets/NSSpriteView.h"

USING_NS_CC;

namespace {

// The full-screen layout; kPanelFile is the narrower side-panel form, chosen in setupLayout.
constexpr const char* kListFile = "studyList.csb";
constexpr const char* kPanelFile = "studyListPC.csb";
constexpr const char* kSeriesFile = "studyRecord.csb";
constexpr const char* kHeaderFile = "studyRecordTitle.csb";
constexpr const char* kToolFile = "studyTool.csb";
// Taken off the table's height only in the full-screen form, which has a top bar over the table.
constexpr float kTopBarHeight = 60.0f;
constexpr float kStripTitleHeight = 40.0f;
constexpr int kFavoriteZOrder = 1000;
constexpr float kFavoriteScale = 0.7f;
constexpr float kMessageSeconds = 2.0f;
// Event ids handed to statApplication when the list opens, leaves and shares a series.
constexpr int kOpenEvent = 5;
constexpr int kExitEvent = 6;
constexpr int kShareEvent = 15;

// Null when the data service or its database is missing; every caller then does nothing.
dicomDB* library() {
  dataService* service = dataService::getInstance();
  return service ? service->database : nullptr;
}

void addStat(int event) {
  if (auto* stats = statApplication::getInstance()) stats->addStat(event, "");
}

void translate(Node* node) {
  if (auto* config = AppConfig::getInstance()) config->translateNode(node, "");
}

// The library stays alive while a detached job uses it (the program may be
// ending meanwhile); the job's reference goes back on the UI thread, or, once
// no frame runs any more, where the engine's end drops it, or here.
void letGo(dicomDB* db) { Director::releaseInUIThread(db); }

// True for an empty string as well, so two empty series numbers go to compareDigits and compare
// equal.
bool allDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Integer comparison of two digit strings of any length.
int compareDigits(const std::string& a, const std::string& b) {
  // Leading zeros are skipped before comparing: "007" against "12" gives lengths 1 and 2, so -1.
  // An all-zero string finds no other digit, min gives its size and its length is 0.
  const size_t za = std::min(a.find_first_not_of('0'), a.size());
  const size_t zb = std::min(b.find_first_not_of('0'), b.size());
  const size_t la = a.size() - za;
  const size_t lb = b.size() - zb;
  if (la != lb) return la < lb ? -1 : 1;
  return a.compare(za, la, b, zb, lb);
}

// A missing node, or one that is not a Text, is left alone.
void setText(Node* root, const char* name, const std::string& text) {
  if (auto* label = dynamic_cast<ui::Text*>(root->getChildByNameDeep(name))) label->setString(text);
}

// The header's labels, left to right: each may run up to the next one (or
// the row's end), less a gap.
void fillHeader(Node* content, float width, const std::vector<std::pair<const char*, std::string>>& texts) {
  // Example: a label at x 20 whose next present label is at x 200 gets 200 - 20 - 12 = 168 points;
  // the last label runs to the row width.
  constexpr float kGap = 12.0f;
  std::vector<ui::Text*> labels;
  for (const auto& t : texts) labels.push_back(dynamic_cast<ui::Text*>(content->getChildByNameDeep(t.first)));
  for (size_t i = 0; i < labels.size(); ++i) {
    if (!labels[i]) continue;
    float end = width;
    for (size_t j = i + 1; j < labels.size() && end == width; ++j)
      if (labels[j]) end = labels[j]->getPositionX();
    NSUI::setFittedText(labels[i], texts[i].second, std::max(0.0f, end - labels[i]->getPositionX() - kGap));
  }
}

}  // namespace

// ---------------------------------------------------------------- row objects

studyList::listObject* studyList::listObject::create() {
  // No init step, so this never returns null; the table retains the row once it is inserted.
  auto* row = new listObject;
  row->autorelease();
  return row;
}

studyList::protocalObject* studyList::protocalObject::create() {
  auto* entry = new protocalObject;
  entry->autorelease();
  return entry;
}

// ---------------------------------------------------------------- creation

studyList* studyList::create() {
  // The same create pattern as the engine's nodes: null and deleted on a failed init, else
  // autoreleased.
  auto* list = new studyList;
  if (!list->init()) {
    delete list;
    return nullptr;
  }
  list->autorelease();
  return list;
}

// The full-screen form, sized to the window; the tag lets other code find the list in the scene.
Scene* studyList::createScene() {
  Scene* scene = Scene::create();
  if (!scene) return nullptr;
  scene->enableAndroidReturnKey(true);
  if (studyList* list = studyList::create()) {
    list->setContentSize(Director::getInstance()->getWinSize());
    list->setupLayout(false);
    list->setTag(100);
    scene->addChild(list);
  }
  return scene;
}

// Releases the notification data queued for the query and the rows held by unfinished deletions.
studyList::~studyList() {
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
  if (dataService* service = dataService::getInstanceIfExists())
    if (service->database) service->database->detachOwner(this);
  clearPending();
}

// queryPending stays true until a patient is known and the first query can start.
bool studyList::init() {
  if (!Layer::init()) return false;
  addStat(kOpenEvent);
  loading = false;
  rowsLoaded = false;
  queryPending = true;
  patientID.clear();
  shownThumbFolder.clear();
  stripHeight = 100.0f;
  highlightEnabled = true;
  auto* centre = NSUI::NSNotificationCenter::getInstance();
  auto observe = [this](Ref* sender, unsigned int id, NSUI::NSNotificationData* data) {
    onNotification(sender, id, data);
  };
  for (int id : {NOTIFY_SERIES_RECORD_ADDED, NOTIFY_THUMBNAILS_READY, NOTIFY_PATIENT_DELETED, NOTIFY_CAPTURE_SAVED,
                 NOTIFY_FAVOURITE_SAVED})
    centre->addObserver(this, nullptr, observe, id);
  // The outcome of this list's own series deletions.
  centre->addObserver(this, this, observe, NOTIFY_SERIES_DELETE_RESULT);
  return true;
}

// The "list" placeholder from the layout file gives the tables' width and z-order and is then
// removed.
void studyList::setupLayout(bool panel) {
  panelForm = panel;
  Node* root = CSLoader::createNode(panel ? kPanelFile : kListFile);
  if (!root) return;
  if (Node* name = root->getChildByNameDeep("appName")) name->removeFromParent();
  root->setContentSize(getContentSize());
  translate(root);
  ui::Helper::doLayout(root);
  addChild(root);
  screen = root;

  if (Node* place = root->getChildByNameDeep("list")) {
    const float width = place->getContentSize().width;
    const float height = getContentSize().height;
    studyTable = NSUI::NSListView::create();
    studyTable->stickySelection = true;
    studyTable->multiSelect = true;
    studyTable->setKeyboardEnabled(true);
    // The table starts 100 points up, above the protocol strip, which is stripHeight (100 after
    // init) tall at y 0.
    studyTable->setContentSize(Size(width, panel ? height - 100 : height - kTopBarHeight - 100));
    studyTable->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
    studyTable->setPosition(Vec2(0, 100));
    studyTable->delegate = this;
    studyTable->swipeEdgeFraction = 0.2f;
    studyTable->swipeOpenFraction = 0.4f;
    studyTable->swipeDuration = 0.5f;
    addChild(studyTable, place->getLocalZOrder());

    protocolStrip = NSUI::NSListView::create();
    // Direction 2 lays the strip out across, so each protocol is a square cell of stripHeight.
    protocolStrip->setDirection(2);
    protocolStrip->setContentSize(Size(width, stripHeight));
    protocolStrip->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
    protocolStrip->setPosition(Vec2::ZERO);
    protocolStrip->delegate = this;
    addChild(protocolStrip, place->getLocalZOrder());

    place->removeFromParent();
    studyTable->reloadData();
    protocolStrip->reloadData();
  }

  // Both buttons go through onButtonClicked, which tells them apart by name.
  for (const char* name : {"goBack", "btnFavorite"}) {
    auto* button = dynamic_cast<ui::Button*>(root->getChildByNameDeep(name));
    if (!button) continue;
    button->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
    if (std::string(name) == "btnFavorite") {
      button->setLocalZOrder(kFavoriteZOrder);
      button->setScale(kFavoriteScale);
    }
  }
  // No series is selected yet, so every thumbnail image starts hidden.
  showThumbnails("");
}

// ---------------------------------------------------------------- patient and query

std::string studyList::storageRoot() const {
  dicomDB* db = library();
  return db ? db->getRoot() : std::string();
}

// `this` is passed as the query's owner; the destructor and cleanup detach it from the database so
// that a late answer is not delivered here.
void studyList::startStudiesQuery() {
  dicomDB* db = library();
  if (!db) {
    loading = false;
    return;
  }
  db->queryStudies([this](NSUI::NSDBDataModel* model) { onStudiesLoaded(model); }, patientID, this);
}

// The first patient either starts the query at once (the list already entered without one) or
// leaves it to onEnterTransitionDidFinish.
void studyList::setPatient(const std::string& id) {
  if (patientID.empty()) {
    patientID = id;
    // Already on screen: the first entry has passed without a patient.
    if (queryPending && isRunning() && !id.empty()) {
      queryPending = false;
      loading = true;
      startStudiesQuery();
    }
    return;
  }
  // onStudiesLoaded reads wantedPatientID: asking again for the current patient clears it, so the
  // running query's rows are kept.
  if (loading) {
    // The running query's rows are dropped when a newer patient waits.
    wantedPatientID = id == patientID ? std::string() : id;
    return;
  }
  // A different patient clears the table, the thumbnails and any thumbnail result still awaited
  // before querying.
  if (id == patientID) return;
  rowsLoaded = false;
  loading = true;
  queryPending = false;
  patientID = id;
  wantedPatientID.clear();
  thumbJobFolder.clear();
  if (studyTable) studyTable->removeAllRows();
  showThumbnails("");
  startStudiesQuery();
}

// Starts the query deferred by init or setPatient, and refreshes the favourite badge from the
// database's count.
void studyList::onEnterTransitionDidFinish() {
  Layer::onEnterTransitionDidFinish();
  if (queryPending && !patientID.empty()) {
    loading = true;
    startStudiesQuery();
    queryPending = false;
  }
  if (dicomDB* db = library()) patientList::setFavoriteBadge(this, db->favoriteCount);
}

void studyList::onExit() {
  Layer::onExit();
  addStat(kExitEvent);
}

// Detaches here as well as in the destructor, so that a removed list gets no notifications or
// query results even while something still retains it.
void studyList::cleanup() {
  Layer::cleanup();
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
  if (dataService* service = dataService::getInstanceIfExists())
    if (service->database) service->database->detachOwner(this);
}

// Each queued notification and each row in deletions was retained when stored; this drops those
// references.
void studyList::clearPending() {
  for (auto* data : pendingRecords) data->release();
  pendingRecords.clear();
  for (auto& [id, entry] : deletions) entry.row->release();
  deletions.clear();
}

// ---------------------------------------------------------------- rows

bool studyList::seriesNumberGreater(const std::string& a, const std::string& b) {
  // Numeric when both are digit strings ("10" is above "9"), else plain string order ("A10" is
  // below "A9").
  if (allDigits(a) && allDigits(b)) return compareDigits(a, b) > 0;
  return a.compare(b) > 0;
}

// Only a relative path without "." or ".." segments is opened, shared or deleted. Example: "a/b"
// yields parts "a" and "b" and passes; "a/../b" fails; "/a" fails at once.
bool studyList::isUsableFolder(const std::string& folder) {
  if (folder.empty() || folder[0] == '/') return false;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    const std::string part = folder.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Null for an index outside the table or a row that is not a listObject.
studyList::listObject* studyList::rowAt(int64_t index) const {
  if (!studyTable || index < 0 || index >= studyTable->getRowCount()) return nullptr;
  return dynamic_cast<listObject*>(studyTable->getRows().at(static_cast<ssize_t>(index)));
}

// A linear scan by pointer; -1 when the row is not in the table.
int64_t studyList::indexOfRow(const listObject* row) const {
  if (!studyTable) return -1;
  const auto& rows = studyTable->getRows();
  for (ssize_t i = 0; i < rows.size(); ++i)
    if (rows.at(i) == row) return i;
  return -1;
}

// A newer patient asked for during the query discards these rows and queries again; loading stays
// true across that.
void studyList::onStudiesLoaded(NSUI::NSDBDataModel* model) {
  if (!wantedPatientID.empty() && wantedPatientID != patientID) {
    // A newer patient was asked for while this query ran.
    patientID = wantedPatientID;
    wantedPatientID.clear();
    thumbJobFolder.clear();
    if (studyTable) studyTable->removeAllRows();
    showThumbnails("");
    startStudiesQuery();
    return;
  }
  wantedPatientID.clear();
  // The latest study row's id; each series row goes under it, so a series row before any study row
  // is not inserted.
  std::string study;
  const int count = model ? model->getRowCount() : 0;
  for (int r = 0; r < count; ++r) {
    const int cells = model->getColumnCount(r);
    if (cells == 0) continue;
    auto cell = [&](int c) { return model->getValue(r, c); };
    listObject* row = listObject::create();
    // Study rows carry "study" in column 0; series rows start with their id and have twelve
    // columns.
    if (cell(0) == "study") {
      row->kind = 0;
      row->studyID = cell(1);
      row->patientID = cell(2);
      row->studyIDHospital = cell(3);
      row->studyDate = cell(4);
      row->studyDesc = cell(5);
      study = row->studyID;
    } else {
      row->kind = 1;
      row->seriesID = cell(0);
      row->patientID = cell(1);
      row->seriesDateTime = cell(2);
      row->seriesDesc = cell(3);
      row->folder = cell(4);
      row->imageCount = std::atoi(cell(5).c_str());
      row->imageColumns = std::atoi(cell(6).c_str());
      row->imageRows = std::atoi(cell(7).c_str());
      row->institution = cell(8);
      row->modality = cell(9);
      row->seriesPara = cell(10);
      row->seriesNumber = cell(11);
    }
    // Study rows are appended, as no header with their id exists yet; series rows are placed under
    // their header by number.
    insertRow(study, row);
  }
  rowsLoaded = true;
  // Records that arrived while the query ran are applied only now, so they land among the query's
  // rows rather than in an empty table.
  std::vector<NSUI::NSNotificationData*> pending;
  pending.swap(pendingRecords);
  for (auto* data : pending) {
    applyRecord(data);
    data->release();
  }
  // Row 1 is the first series under the first header, selected so that thumbnails and protocols
  // show at once.
  if (studyTable && studyTable->getRowCount() >= 2) {
    selectSeries(rowAt(1));
    fillProtocolStrip();
  }
  loading = false;
}

// Skips rows to the header with this studyID, then past its series whose number is not greater,
// stopping at the next header. Example: series 1, 3, 5 under the header and a new 4 go in before
// 5. With no such header the row is appended.
void studyList::insertRow(const std::string& studyID, listObject* row) {
  if (studyID.empty() || !studyTable || !row) return;
  const int64_t count = studyTable->getRowCount();
  int64_t at = 0;
  bool underHeader = false;
  for (; at < count; ++at) {
    listObject* other = rowAt(at);
    if (!other) continue;
    if (!underHeader) {
      underHeader = other->isHeader() && other->studyID == studyID;
      continue;
    }
    if (other->isHeader() || seriesNumberGreater(other->seriesNumber, row->seriesNumber)) break;
  }
  studyTable->insertRow(at, row);
}

// The record's columns lack the patient column of the studies query, so every index is one lower
// than in onStudiesLoaded.
void studyList::applySeriesModel(listObject* row, NSUI::NSDBDataModel* model) {
  if (!row || !model || model->getRowCount() == 0) return;
  auto cell = [&](int c) { return model->getValue(0, c); };
  row->seriesID = cell(0);
  row->seriesDateTime = cell(1);
  row->seriesDesc = cell(2);
  row->folder = cell(3);
  row->imageCount = std::atoi(cell(4).c_str());
  row->imageColumns = std::atoi(cell(5).c_str());
  row->imageRows = std::atoi(cell(6).c_str());
  row->institution = cell(7);
  row->modality = cell(8);
  row->seriesPara = cell(9);
  row->seriesNumber = cell(10);
  const int64_t index = indexOfRow(row);
  if (index >= 0) studyTable->updateCellSizeAtIndex(index);
}

// The payload's JSON text names the patient, study and series; records for another patient are
// ignored.
void studyList::applyRecord(NSUI::NSNotificationData* data) {
  if (!data || !studyTable) return;
  const std::string& text = data->text;
  const std::string p = getJsonStringWithDefault(text, "patientID", "");
  if (p != patientID) return;
  const std::string s = getJsonStringWithDefault(text, "studyID", "");
  const std::string e = getJsonStringWithDefault(text, "seriesID", "");
  // The row belongs to the payload: it is copied, never kept or freed here.
  auto* model = static_cast<NSUI::NSDBDataModel*>(data->userData);

  // The scan ends as soon as both the header and the series are found.
  int64_t header = -1, series = -1;
  for (int64_t i = 0; i < studyTable->getRowCount() && (header < 0 || series < 0); ++i) {
    listObject* row = rowAt(i);
    if (!row) continue;
    if (header < 0 && row->isHeader() && row->studyID == s)
      header = i;
    else if (series < 0 && !row->isHeader() && row->seriesID == e)
      series = i;
  }
  auto newSeries = [&] {
    listObject* row = listObject::create();
    row->kind = 1;
    row->seriesID = e;
    row->patientID = p;
    return row;
  };
  // A known header without the series gets a new row directly under it; a series already below its
  // header only has its image count refreshed.
  if (header >= 0 && series < 0) {
    listObject* row = newSeries();
    studyTable->insertRow(header + 1, row);
    applySeriesModel(row, model);
  } else if (header >= 0 && series > header) {
    if (!model || model->getRowCount() == 0) return;
    rowAt(series)->imageCount = std::atoi(model->getValue(0, 4).c_str());
    studyTable->updateCellSizeAtIndex(series);
  } else {
    // Any other case puts a new header, built from the payload's JSON, at the top, with the series
    // right under it.
    listObject* head = listObject::create();
    head->kind = 0;
    head->studyID = s;
    head->patientID = p;
    head->studyIDHospital = getJsonStringWithDefault(text, "studyIDHospital", "");
    head->studyDate = getJsonStringWithDefault(text, "studyDate", "");
    head->studyDesc = getJsonStringWithDefault(text, "studyDesc", "");
    studyTable->insertRow(0, head);
    listObject* row = newSeries();
    studyTable->insertRow(1, row);
    applySeriesModel(row, model);
  }
}

// ---------------------------------------------------------------- table delegate

Size studyList::tableCellSizeForIndex(NSUI::NSTableView* table, int64_t, Ref* rowData) {
  // Strip cells are squares of stripHeight; any other table gets a zero size.
  if (table == protocolStrip) return Size(stripHeight, stripHeight);
  if (table != studyTable) return Size::ZERO;
  // The table's width, so that a row's open arrow is where its touch is.
  auto* row = dynamic_cast<listObject*>(rowData);
  return Size(studyTable->getContentSize().width, row && row->isHeader() ? kHeaderHeight : kSeriesHeight);
}

// Reuses the cell already at this index, else a dequeued one, and creates a cell only when neither
// exists.
NSUI::NSTableViewCell* studyList::tableCellAtIndex(NSUI::NSTableView* table, int64_t index, const Size& cellSize) {
  NSUI::NSTableViewCell* cell = table->cellAtIndex(index);
  if (!cell) cell = table->dequeueCell();
  const bool fresh = !cell;
  if (fresh) cell = NSUI::NSTableViewCell::create();
  cell->setContentSize(cellSize);

  if (table == studyTable) {
    if (listObject* row = rowAt(index)) configureStudyCell(cell, row, cellSize);
    return cell;
  }
  if (table != protocolStrip) return cell;

  // The picture sits above a 40-point band holding the title, which is centred 15 points up.
  const float pictureHeight = cellSize.height - kStripTitleHeight;
  auto* picture = dynamic_cast<NSUI::NSSpriteView*>(cell->getChildByTag(kStripPictureTag));
  if (!picture) {
    picture = NSUI::NSSpriteView::create();
    picture->setTag(kStripPictureTag);
    picture->setTouchEnabled(false);
    picture->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
    cell->addChild(picture);
  }
  picture->setContentSize(Size(stripHeight, pictureHeight));
  picture->setPosition(Vec2(cellSize.width / 2, pictureHeight / 2 + 30));
  auto* title = dynamic_cast<Label*>(cell->getChildByTag(kStripTitleTag));
  if (!title) {
    title = Label::createWithSystemFont("", "", 15);
    title->setTag(kStripTitleTag);
    title->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
    cell->addChild(title);
  }
  title->setPosition(Vec2(cellSize.width / 2, 15));
  const auto& rows = protocolStrip->getRows();
  if (index >= 0 && index < rows.size()) {
    if (auto* entry = dynamic_cast<protocalObject*>(rows.at(static_cast<ssize_t>(index)))) {
      // The image is set only when its path changes, so a redrawn cell does not load it again.
      if (picture->getImagePath() != entry->picture) picture->setImage(entry->picture);
      title->setString(entry->title);
      // A long title is shrunk to its cell rather than written over the next.
      const float wide = title->getContentSize().width;
      const float room = cellSize.width - 6;
      // Example: a 120-point title in a 100-point cell has 94 points of room and is scaled by 94 /
      // 120, about 0.78.
      title->setScale(wide > room && wide > 0 ? room / wide : 1.0f);
    }
  }
  return cell;
}

// A reused cell may have shown the other kind of row, so that kind's content is removed before
// this kind's is found or loaded.
void studyList::configureStudyCell(NSUI::NSTableViewCell* cell, listObject* row, const Size& size) {
  const bool header = row->isHeader();
  const int want = header ? kHeaderTag : kSeriesTag;
  cell->removeChildByTag(header ? kSeriesTag : kHeaderTag);
  Node* content = cell->getChildByTag(want);
  if (!content) {
    content = CSLoader::createNode(header ? kHeaderFile : kSeriesFile);
    if (!content) return;
    content->setTag(want);
    content->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
    content->setPosition(Vec2::ZERO);
    content->setContentSize(size);
    ui::Helper::doLayout(content);
    translate(content);
    cell->addChild(content);
  } else if (!content->getContentSize().equals(size)) {
    content->setContentSize(size);
    ui::Helper::doLayout(content);
  }
  if (header) {
    fillHeader(content, size.width, {{"id", row->studyIDHospital}, {"time", row->studyDate}, {"desc", row->studyDesc}});
    return;
  }
  setText(content, "id", row->seriesNumber);
  setText(content, "seriesPara", row->seriesPara);
  // Example: 512 columns, 512 rows and 120 images read "512x512 of 120".
  setText(content, "imageDesc", std::to_string(row->imageColumns) + "x" + std::to_string(row->imageRows) + " of " +
                                    std::to_string(row->imageCount));
  setText(content, "hospital", row->institution);
  setText(content, "modality", row->modality);
  setText(content, "seriesDesc", row->seriesDesc);
  // Without a folder the row opens nothing, so it shows no open arrow.
  if (Node* arrow = content->getChildByNameDeep("open")) arrow->setVisible(isUsableFolder(row->folder));
}

void studyList::tableCellHighlight(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, const Vec2& point,
                                   const Size& cellSize) {
  NSUI::NSTableViewDelegate::tableCellHighlight(table, cell, point, cellSize);
  // Over the row's opaque content, so that the selection shows.
  if (Node* mark = cell ? cell->getChildByTag(kHighlightTag) : nullptr) mark->setLocalZOrder(kHighlightOverContent);
}

// A strip touch opens the chosen protocol: with one selected series on the current row's folder,
// with several on a JSON list "series1".."seriesN" of folders plus "num".
void studyList::tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, const Vec2& point) {
  if (!cell) return;
  if (table == protocolStrip) {
    const auto& entries = protocolStrip->getRows();
    if (cell->rowIndex < 0 || cell->rowIndex >= entries.size()) return;
    auto* entry = dynamic_cast<protocalObject*>(entries.at(static_cast<ssize_t>(cell->rowIndex)));
    if (!entry) return;
    const std::vector<listObject*> series = selectedSeries();
    if (series.empty()) return;
    if (series.size() == 1) {
      listObject* row = currentRow();
      if (!row || row->isHeader() || !isUsableFolder(row->folder)) return;
      openViewer(row->folder, entry->type);
      return;
    }
    std::string text;
    for (size_t i = 0; i < series.size(); ++i) setJsonString(text, "series" + std::to_string(i + 1), series[i]->folder);
    setJsonString(text, "num", std::to_string(series.size()));
    openViewer(text, entry->type);
    return;
  }
  if (table != studyTable) return;
  listObject* row = rowAt(cell->rowIndex);
  if (!row) return;
  // The rightmost kOpenZone points of a row open its series directly, with no protocol.
  if (point.x >= studyTable->getContentSize().width - kOpenZone) {
    if (!row->isHeader() && isUsableFolder(row->folder)) openViewer(row->folder, "");
    return;
  }
  // Any other touch selects the row, which may start a thumbnail job, and rebuilds the strip.
  selectSeries(row);
  fillProtocolStrip();
}

void studyList::tableCellLeftMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) {
  // Only a series row with a usable folder gets the tool; for any other row the swipe menu is
  // hidden.
  listObject* row = table == studyTable && menu->cell ? rowAt(menu->cell->rowIndex) : nullptr;
  Node* tool = row && !row->isHeader() && isUsableFolder(row->folder) ? CSLoader::createNode(kToolFile) : nullptr;
  if (!tool) {
    menu->setVisible(false);
    return;
  }
  translate(tool);
  menu->addChild(tool);
  menu->setContentSize(Size(tool->getContentSize().width, menu->getContentSize().height));
  for (const char* name : {"del", "send", "share"}) {
    auto* button = dynamic_cast<ui::Button*>(tool->getChildByNameDeep(name));
    if (!button) continue;
    button->setTitleText("");  // the label under the picture names it
    // The cell travels with the button, so rowOfButton reads its row index at click time rather
    // than when the menu was built.
    button->setUserObject(menu->cell);
    button->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
  }
}

// ---------------------------------------------------------------- buttons

studyList::listObject* studyList::rowOfButton(Ref* sender) const {
  // Null unless the sender is a widget whose user object is a table cell with a row behind it.
  auto* widget = dynamic_cast<ui::Widget*>(sender);
  auto* cell = widget ? dynamic_cast<NSUI::NSTableViewCell*>(widget->getUserObject()) : nullptr;
  return cell ? rowAt(cell->rowIndex) : nullptr;
}

// Favourite and back need no row; every other button acts on a series row with a usable folder.
void studyList::onButtonClicked(Ref* sender) {
  auto* button = dynamic_cast<ui::Button*>(sender);
  if (!button) return;
  const std::string name = button->getName();
  if (name == "btnFavorite") {
    if (Scene* scene = favoriteList::createScene()) {
      scene->enableAndroidReturnKey(true);
      Director::getInstance()->pushScene(scene);
    }
    return;
  }
  if (name == "goBack") {
    Director::getInstance()->popScene();
    return;
  }
  listObject* row = rowOfButton(sender);
  if (!row || row->isHeader() || !isUsableFolder(row->folder)) return;
  // The absolute folder, ending with a slash, that share and send act on.
  const std::string folder = storageRoot() + row->folder + "/";
  if (name == "del") {
    // The swipe menu is closed before deleteSeriesAt removes its row.
    if (studyTable) studyTable->closeSwipeMenu(true);
    deleteSeriesAt(indexOfRow(row));
    return;
  }
  // The share overlay and the send window go on the scene: as the home
  // screen's side panel the list sits beside the patient table, whose
  // network banner and hints are drawn over the panel and its children.
  Node* host = getScene() ? static_cast<Node*>(getScene()) : this;
  if (name == "share") {
    // The share node removes itself once done, so nothing here keeps it.
    if (shareTo* share = shareTo::create()) {
      host->addChild(share);
      share->setPosition(host->convertToNodeSpace(Vec2::ZERO));
      share->shareFolder(folder, row->seriesID);
    }
    if (studyTable) studyTable->closeSwipeMenu(true);
    addStat(kShareEvent);
  } else if (name == "send") {
    if (NSUI::NSResponseWindow* window = dcmSend::createWindow()) {
      host->addChild(window);
      window->setPosition(host->convertToNodeSpace(Vec2::ZERO));
      if (auto* send = dynamic_cast<dcmSend*>(window->getChildByNameDeep("dcmSend")))
        send->setSendData(folder, row->seriesID);
    }
    if (studyTable) studyTable->closeSwipeMenu(true);
  }
}

// A protocol reaches the viewer only when one was chosen; the plain open arrow passes none.
void studyList::openViewer(const std::string& seriesText, const std::string& protocol) {
  Scene* scene = imageViewerPC::createScene(seriesText);
  if (!scene) return;
  if (!protocol.empty())
    if (auto* viewer = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC"))) viewer->setProtocol(protocol);
  Director::getInstance()->pushScene(scene);
}

// ---------------------------------------------------------------- deletion

void studyList::deleteSeriesAt(int64_t index) {
  // The row leaves the table at once; its deletion runs on a thread and the outcome returns as
  // NOTIFY_SERIES_DELETE_RESULT.
  listObject* row = rowAt(index);
  if (!row || row->isHeader() || !isUsableFolder(row->folder)) return;
  // Keyed by series id: a second request while the first is pending is ignored.
  if (deletions.count(row->seriesID)) return;
  dicomDB* db = library();
  if (!db) return;
  std::string study;
  // The nearest header above the row, remembered so that a refused deletion can put the row back
  // under it.
  for (int64_t i = index - 1; i >= 0 && study.empty(); --i)
    if (listObject* above = rowAt(i); above && above->isHeader()) study = above->studyID;

  std::string json;
  setJsonString(json, "seriesID", row->seriesID);
  setJsonString(json, "patientID", row->patientID);
  setJsonString(json, "folder", db->getRoot() + row->folder);
  // Held until onDeleteResult, since removeRow drops the table's reference.
  row->retain();
  deletions[row->seriesID] = pendingDeletion{row, study};
  // A thumbnail thread still writing into this folder would leave its
  // pictures (and the folder) behind: the deletion waits for it.
  std::shared_ptr<std::atomic<bool>> thumbnails;
  // The shared flag is passed only when the running thumbnail job writes into this same folder;
  // deleting any other series does not wait.
  if (thumbBusy->load() && thumbJobFolder == db->getRoot() + row->folder + "/") thumbnails = thumbBusy;
  // The thread's own reference, given back through letGo when the job ends.
  db->retain();
  new NSUI::NSRunableThread(
      [json, owner = static_cast<void*>(this), db, thumbnails](void*) {
        while (thumbnails && thumbnails->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        deleteSeriesJob(json, owner, db);
        letGo(db);
      },
      nullptr);  // a counted job: the program's end waits for it
  studyTable->removeRow(index);
}

void studyList::deleteSeriesJob(std::string json, void* owner, dicomDB* db) {
  // Runs on the deletion thread: drops the folder's scan cache, then deletes the series from the
  // database.
  isImageSDK::isDcmScan::removeCacheOfFolder(getJsonStringWithDefault(json, "folder", ""));
  const std::string series = getJsonStringWithDefault(json, "seriesID", "");
  const bool deleted = db->deleteSeries(series);
  auto* centre = NSUI::NSNotificationCenter::getInstance();
  if (!centre) return;
  auto* result = new NSUI::NSNotificationData();
  result->text = series;
  result->intValue = deleted ? 1 : 0;
  // Posted with this list as owner, matching the observer init adds with itself as object; the
  // broadcast of the patient's id follows only on success.
  centre->postNotification(nullptr, NOTIFY_SERIES_DELETE_RESULT, result, owner, false);
  result->release();
  if (deleted)
    centre->postNotificationText(nullptr, NOTIFY_SERIES_DELETED, getJsonStringWithDefault(json, "patientID", ""),
                                 nullptr, false);
}

// Results for series not in deletions, such as ones already answered, are ignored.
void studyList::onDeleteResult(NSUI::NSNotificationData* data) {
  auto it = deletions.find(data->text);
  if (it == deletions.end()) return;
  pendingDeletion entry = it->second;
  deletions.erase(it);
  // An intValue of 0 means the database refused the deletion.
  if (data->intValue == 0) {
    // Refused: the row comes back under its header, if that is still shown.
    if (entry.row->patientID == patientID && rowsLoaded) insertRow(entry.studyID, entry.row);
    NSUI::showMessageBox(NSUI::getLocalizedString("deleteFailed"), kMessageSeconds);
  }
  // Drops the reference deleteSeriesAt took, whether or not the row went back into the table.
  entry.row->release();
}

// ---------------------------------------------------------------- notifications

void studyList::onNotification(Ref*, unsigned int id, NSUI::NSNotificationData* data) {
  switch (id) {
    case NOTIFY_CAPTURE_SAVED:
    case NOTIFY_FAVOURITE_SAVED:
      // A capture or favourite saved elsewhere updates the badge, passed -1 rather than a count.
      patientList::setFavoriteBadge(this, -1);
      break;
    case NOTIFY_THUMBNAILS_READY:
      // Only the folder whose job this list last started is shown; a patient change clears
      // thumbJobFolder, so a late result is dropped.
      if (data && !thumbJobFolder.empty() && data->text == thumbJobFolder) {
        thumbJobFolder.clear();
        showThumbnails(data->text);
      }
      break;
    case NOTIFY_PATIENT_DELETED:
      if (data && data->text == patientID) {
        if (studyTable) studyTable->removeAllRows();
        if (protocolStrip) protocolStrip->removeAllRows();
        thumbJobFolder.clear();
        showThumbnails("");
        rowsLoaded = false;
      }
      break;
    case NOTIFY_SERIES_RECORD_ADDED:
      if (!data) break;
      // Before the rows are loaded a record is retained and queued; onStudiesLoaded applies it
      // after the query's rows.
      if (!rowsLoaded) {
        data->retain();
        pendingRecords.push_back(data);
      } else {
        applyRecord(data);
      }
      break;
    case NOTIFY_SERIES_DELETE_RESULT:
      if (data) onDeleteResult(data);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- thumbnails

std::vector<int> studyList::thumbnailRows(int count) {
  // Spreads up to THUMBNAIL_MAX_COUNT picks evenly over count images, dropping repeats. With a
  // maximum of 4 and 10 images, q is 2.5 and the picks are 0, 2, 5, 7; with 2 images, q is 0.5,
  // giving 0, 0, 1, 1 and so rows 0 and 1.
  std::vector<int> rows;
  if (count <= 0) return rows;
  const float q = static_cast<float>(static_cast<double>(count) / THUMBNAIL_MAX_COUNT);
  int previous = -1;
  for (int i = 0; i < THUMBNAIL_MAX_COUNT; ++i) {
    const float at = static_cast<float>(i) * q + 0.1f;
    const int m = static_cast<int>(at);
    if (m == previous) continue;
    previous = m;
    rows.push_back(m);
  }
  return rows;
}

bool studyList::hasThumbnails(const std::string& folder) {
  struct stat info {};
  // The first picture's presence as a regular file stands for the whole set.
  return ::stat((folder + "thrumb0").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void studyList::selectSeries(listObject* row) {
  // One thumbnail job runs at a time: while one is busy a selection changes no thumbnails.
  if (!row || row->isHeader() || thumbBusy->load()) return;
  if (!isUsableFolder(row->folder)) return;
  dicomDB* db = library();
  if (!db) return;
  thumbBusy->store(true);
  const std::string root = db->getRoot();
  const std::string folder = root + row->folder + "/";
  // Existing pictures are shown at once and the busy flag is cleared without a thread.
  if (hasThumbnails(folder)) {
    showThumbnails(folder);
    thumbBusy->store(false);
    return;
  }
  // The old series' pictures are hidden while the job runs; thumbJobFolder says whose result to
  // show.
  showThumbnails("");
  thumbJobFolder = folder;
  std::string json;
  setJsonString(json, "id", row->seriesID);
  setJsonString(json, "folder", row->folder);
  db->retain();
  new NSUI::NSRunableThread(
      [busy = thumbBusy, json, root, db](void*) {
        makeThumbnailsJob(busy, json, root, db);
        letGo(db);
      },
      nullptr);  // a counted job: the program's end waits for it
}

void studyList::makeThumbnailsJob(std::shared_ptr<std::atomic<bool>> busy, std::string json, std::string root,
                                  dicomDB* db) {
  // Runs on the thumbnail thread; busy is cleared on every way out, so the next selection may
  // start a job.
  const std::string id = getJsonStringWithDefault(json, "id", "");
  const std::string folder = getJsonStringWithDefault(json, "folder", "");
  NSUI::NSDBDataModel images;
  if (db) db->getSeriesImages(&images, id);
  // With no images nothing is posted, so the thumbnails stay hidden.
  if (images.getRowCount() == 0) {
    busy->store(false);
    return;
  }
  const std::string base = root + folder + "/";
  dcmSDK::dcmReader reader;
  int n = 0;
  for (int m : thumbnailRows(images.getRowCount())) {
    const std::string file = base + images.getValue(m, 1);
    struct stat info {};
    // Files above kThumbnailFileLimit bytes are skipped; a file whose size cannot be read is still
    // tried.
    if (::stat(file.c_str(), &info) == 0 && static_cast<long long>(info.st_size) > kThumbnailFileLimit) continue;
    // n counts only pictures written, so the names run from 0 without gaps, as showThumbnails
    // expects.
    const std::string out = base + "thrumb" + std::to_string(n++);
    // A file that does not open would convert the reader's previous one.
    if (reader.setFile(file.c_str())) reader.convertToPngFile(out.c_str(), true);
  }
  // The posted folder is root + folder + "/", the same text selectSeries stored in thumbJobFolder.
  if (auto* centre = NSUI::NSNotificationCenter::getInstance())
    centre->postNotificationText(nullptr, NOTIFY_THUMBNAILS_READY, base, nullptr, false);
  busy->store(false);
}

// An empty folder hides every image and forgets the shown folder, so the next call with a folder
// loads again.
void studyList::showThumbnails(const std::string& folder) {
  auto widget = [this](int n) -> ui::ImageView* {
    return screen ? dynamic_cast<ui::ImageView*>(screen->getChildByNameDeep("thrumb" + std::to_string(n))) : nullptr;
  };
  if (folder.empty()) {
    for (int n = 0; n < THUMBNAIL_MAX_COUNT; ++n)
      if (auto* view = widget(n)) view->setVisible(false);
    shownThumbFolder.clear();
    return;
  }
  // The same folder is not loaded twice in a row.
  if (folder == shownThumbFolder) return;
  shownThumbFolder = folder;
  float side = 0;
  if (studyTable) {
    const Size table = studyTable->getContentSize();
    // Example: a 1280-wide list with an 800 by 600 table gives min(240, 200) - 30 = 170 points.
    side = std::min((getContentSize().width - table.width) / 2, table.height / 3) - 30;
  }
  auto* textures = Director::getInstance()->getTextureCache();
  for (int n = 0; n < THUMBNAIL_MAX_COUNT; ++n) {
    ui::ImageView* view = widget(n);
    if (!view) continue;
    const std::string path = folder + "thrumb" + std::to_string(n);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      view->setVisible(false);
      continue;
    }
    // Made again under the same name: the cached picture would be the old one.
    if (textures) textures->removeTextureForKey(path);
    view->ignoreContentAdaptWithSize(true);
    view->loadTexture(path);
    const Size pixels = view->getVirtualRendererSize();
    const float larger = std::max(pixels.width, pixels.height);
    // The longer side becomes `side`: a 512 by 256 picture with side 170 is scaled by about 0.33.
    // An empty picture or no room hides the image.
    view->setScale(larger > 0 && side > 0 ? side / larger : 0.0f);
    view->setVisible(larger > 0 && side > 0);
  }
}

// ---------------------------------------------------------------- protocol strip

studyList::listObject* studyList::currentRow() const {
  // The selected cell's row, or null when no cell is selected.
  if (!studyTable) return nullptr;
  NSUI::NSTableViewCell* cell = studyTable->getSelectedCell();
  return cell ? rowAt(cell->rowIndex) : nullptr;
}

std::vector<studyList::listObject*> studyList::selectedSeries() const {
  // Headers and rows without a usable folder are left out of the selection.
  std::vector<listObject*> out;
  if (!studyTable) return out;
  for (Ref* ref : studyTable->getSelectedRows()) {
    auto* row = dynamic_cast<listObject*>(ref);
    if (row && !row->isHeader() && isUsableFolder(row->folder)) out.push_back(row);
  }
  return out;
}

void studyList::fillProtocolStrip() {
  if (!protocolStrip) return;
  // The strip is emptied first, so a selection with no usable series leaves it empty.
  protocolStrip->removeAllRows();
  if (!studyTable) return;
  const Vector<Ref*> selection = studyTable->getSelectedRows();  // held while counted
  (void)selection;
  const std::vector<listObject*> series = selectedSeries();
  if (series.empty()) return;
  // The selection counts as a volume only if every series has at least 6 images and none is an MR
  // series whose description contains "Loc".
  bool volume = true;
  for (listObject* row : series)
    if (row->imageCount < 6 || (row->modality == "MR" && row->seriesDesc.find("Loc") != std::string::npos))
      volume = false;
  listObject* row = currentRow();
  if (!row || row->isHeader()) return;
  isImageSDK::SeriesSummary summary;
  summary.seriesCount = static_cast<int>(series.size());
  // The image count comes from the current row alone, even when several series are selected.
  summary.imageCount = row->imageCount;
  summary.isVolume = volume;
  summary.is4D = false;
  std::vector<isImageSDK::ProtocolInfo> protocols;
  isImageSDK::appManager::getProtocolsFor(protocols, summary);
  // Protocols are appended in the order getProtocolsFor returned them.
  for (const isImageSDK::ProtocolInfo& info : protocols) {
    protocalObject* entry = protocalObject::create();
    entry->picture = info.file;
    entry->title = info.title;
    entry->type = info.type;
    protocolStrip->insertRow(protocolStrip->getRowCount(), entry);
  }
}
