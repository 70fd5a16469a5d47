/*
 * A patient list screen: a table of the patients in the library, filled once by an asynchronous
 * library query and then kept current by row-update notifications, with a swipe menu per row to
 * delete, send or share that patient's folder. On wide windows the table takes the left half and a
 * study panel sits beside it; on narrow windows a touch pushes a study scene instead. Slow work
 * (deletion, archive unpacking, page resources, the file chooser) runs on worker threads that
 * capture no pointer to the screen and report back as notifications handled in onNotification.
 * Archives queue in pendingArchives and are unpacked one at a time, each into its own numbered
 * folder, before the importer reads them.
 */
#include "app/browse/patientList.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/browse/favoriteList.h"
#include "app/browse/shareTo.h"
#include "app/browse/studyList.h"
#include "app/data/dataService.h"
#include "app/data/dcmFinder.h"
#include "app/data/dcmSend.h"
#include "app/data/dicomDB.h"
#include "app/data/importDcm.h"
#include "app/online/login.h"
#include "app/online/statApplication.h"
#include "engine/cocos2d.h"
#include "imaging/core/isFolderScan.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSDBUtil.h"
#include "toolkit/foundation/NSFiles.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/NSThread.h"
#include "toolkit/foundation/NSZipTools.h"
#include "toolkit/widgets/NSActivity.h"
#include "toolkit/widgets/NSMessageBox.h"
#include "toolkit/widgets/NSResponseWindow.h"

USING_NS_CC;

namespace {

// Usage events.
constexpr unsigned kStatOpened = 3;
constexpr unsigned kStatClosed = 4;
constexpr unsigned kStatShared = 15;
constexpr unsigned kStatPatientRows = 19;

// Searches the whole subtree by name and casts; null for a null root, a missing name or a node of
// another type, so callers only test the result.
template <class T>
T* child(Node* root, const std::string& name) {
  return root ? dynamic_cast<T*>(root->getChildByNameDeep(name)) : nullptr;
}

void translate(Node* node) {
  if (auto* config = AppConfig::getInstance()) config->translateNode(node, "");
}

// Records only when the statistics object already exists.
void recordUsage(unsigned event, const std::string& value = "") {
  if (auto* stat = statApplication::getInstanceIfExists()) stat->addStat(event, value);
}

// Null when there is no data service or it has no database; every caller tests it.
dicomDB* library() {
  dataService* service = dataService::getInstance();
  return service ? service->database : nullptr;
}

// One picture for the normal, pressed and disabled states alike.
void setButtonPictures(ui::Button* button, const std::string& picture) {
  if (button) button->loadTextures(picture, picture, picture);
}

void removeFolder(const std::string& folder) {
  auto* files = FileUtils::getInstance();
  if (files->isDirectoryExist(folder)) files->removeDirectory(folder);
}

}  // namespace

// ------------------------------------------------------------------ creation

Scene* patientList::createScene() {
  Scene* scene = Scene::create();
  if (!scene) return nullptr;
  // When the screen fails to init, the scene is still returned, empty.
  if (patientList* screen = patientList::create()) scene->addChild(screen);
  return scene;
}

patientList* patientList::create() {
  auto* screen = new patientList;
  if (!screen->init()) {
    delete screen;
    return nullptr;
  }
  screen->autorelease();
  return screen;
}

// Mirrors cleanup for a screen freed without it. Observers go first, so no notification reaches a
// freed object. Raising the cancel flag stops a running unzip early; its worker holds its own
// shared pointer, so the flag outlives the screen. Rows retained for pending deletions are
// released here.
patientList::~patientList() {
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
  detachQueries();
  if (unzipCancel) unzipCancel->store(true);
  for (auto& d : deletions) CC_SAFE_RELEASE(d.second.row);
  deletions.clear();
  CC_SAFE_RELEASE_NULL(importer);
}

// Wide windows split the screen: e.g. content width 2000 gives a 1000-wide table, and the study
// panel starts at x 1000.
bool patientList::isWide() const { return Director::getInstance()->getWinSize().width > kWideWidth; }

float patientList::tableWidth() const {
  const float w = getContentSize().width;
  return isWide() ? w * 0.5f : w;
}

bool patientList::init() {
  if (!Layer::init()) return false;
  setWidget(this);
  recordUsage(kStatOpened);
  const Size win = Director::getInstance()->getWinSize();
  setContentSize(win);
  auto* files = FileUtils::getInstance();
  const std::string writable = files->getWritablePath();
  // The unpacked page resources; firstEntryWork fills it when its js/ folder is missing.
  resourceFolder = writable + "kq/tmp/res/";

  // The scratch folders of archive imports and shares hold only what this
  // run makes: emptied before any import or share can start.
  for (const char* scratch : {"kq/tmp/unzip/", "kq/tmp/zip/"}) {
    removeFolder(writable + scratch);
    files->createDirectory(writable + scratch);
  }

  dicomDB* db = library();
  importer = importDcm::create();
  // Retained because it outlives the autorelease pool; CC_SAFE_RELEASE_NULL in cleanup and again
  // in the destructor releases it exactly once.
  if (importer) {
    importer->retain();
    if (db) importer->setRootPath(db->getRoot());
  }
  firstEntry = true;

  Node* layout = CSLoader::createNode("patientList.csb");
  // Without the layout, init still succeeds but the screen stays empty: no table, buttons or
  // observers.
  if (!layout) return true;
  if (Node* appName = layout->getChildByNameDeep("appName")) appName->removeFromParent();
  layout->setContentSize(win);
  // The bar is resized before the layout pass, then laid out again itself so its own children
  // follow the new width.
  if (Node* bar = layout->getChildByName("topBar")) bar->setContentSize(Size(win.width, kTopBarHeight));
  translate(layout);
  ui::Helper::doLayout(layout);
  if (Node* bar = layout->getChildByName("topBar")) ui::Helper::doLayout(bar);
  addChild(layout);

  // Empty without a library; share, send and delete paths are built as storageRoot plus a row's
  // relative folder.
  storageRoot = db ? db->getRoot() : "";

  auto* centre = NSUI::NSNotificationCenter::getInstance();
  // Every id goes to onNotification, which switches on it.
  auto observe = [this, centre](int id) {
    centre->addObserver(
        this, nullptr, [this](Ref* sender, unsigned int n, NSUI::NSNotificationData* data) { onNotification(sender, n, data); },
        id);
  };
  for (int id : {NOTIFY_PATIENT_ROW_UPDATE, NOTIFY_SERIES_DELETED, NOTIFY_IMPORT_UNZIPPED, NOTIFY_IMPORT_PATH,
                 NOTIFY_NODE_COUNT, NOTIFY_PATIENT_DELETE_RESULT, NOTIFY_IMPORT_LEFT_OUT})
    observe(id);

  // The placeholder only gives the z-order; the table is made in code at the table width and the
  // placeholder removed. Without it, the buttons are not wired and the second set of observers is
  // never added.
  Node* placeholder = layout->getChildByName("list");
  if (!placeholder) return true;
  listView = NSUI::NSListView::create();
  listView->setContentSize(Size(tableWidth(), win.height - kTopBarHeight));
  listView->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
  listView->setPosition(Vec2::ZERO);
  addChild(listView, placeholder->getLocalZOrder());
  placeholder->removeFromParentAndCleanup(true);
  listView->swipeEdgeFraction = 0.2f;
  listView->swipeOpenFraction = 0.4f;
  listView->swipeDuration = 0.5f;
  // The table asks this screen for row sizes and cells and reports touches and swipes through the
  // delegate methods below.
  listView->delegate = this;
  // One wheel notch moves one row.
  listView->wheelStep = kRowHeight;
  highlightEnabled = true;
  // The table starts empty; rows arrive from the query and from row updates.
  listView->reloadData();

  auto listen = [this](ui::Button* button) {
    button->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
  };
  for (const char* name : {"importImage", "logo", "search"}) {
    if (auto* button = child<ui::Button>(this, name)) {
      button->setPressedActionEnabled(true);
      listen(button);
    }
  }
  if (auto* wifi = child<ui::Button>(this, "wifi")) {
    wifi->setScale(0.8f);
    wifi->setPressedActionEnabled(true);
    listen(wifi);
    wifi->setLocalZOrder(1000);
  }
  if (auto* favourite = child<ui::Button>(this, "btnFavorite")) {
    listen(favourite);
    favourite->setLocalZOrder(1000);
    favourite->setScale(0.7f);
  }
  for (int id : {NOTIFY_CAPTURE_SAVED, NOTIFY_FAVOURITE_SAVED, NOTIFY_LOGIN_STATE, NOTIFY_OUT_OF_MEMORY}) observe(id);
  // With no rows yet this shows the import and send hints.
  updateHints();
  return true;
}

void patientList::onExit() {
  Layer::onExit();
  recordUsage(kStatClosed);
}

// Teardown when the node leaves the scene: the importer pointer is nulled, so the destructor's
// release does nothing.
void patientList::cleanup() {
  Layer::cleanup();
  CC_SAFE_RELEASE_NULL(importer);
  if (unzipCancel) unzipCancel->store(true);
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
  detachQueries();
}

// The library stops calling this screen's query callbacks; those capture `this` without retaining
// it, so this must run before the screen is freed.
void patientList::detachQueries() {
  if (dataService* service = dataService::getInstanceIfExists())
    if (service->database) service->database->detachOwner(this);
}

// ------------------------------------------------------------------ first entry

void patientList::onEnterTransitionDidFinish() {
  Layer::onEnterTransitionDidFinish();
  // The query, example import and resource unpacking run once per screen, not on each return from
  // a pushed scene.
  if (firstEntry) {
    firstEntry = false;
    firstEntryWork();
  }
  dicomDB* db = library();
  // Refreshed on every entry, e.g. after returning from the favourites screen.
  setFavoriteBadge(this, db ? db->favoriteCount : 0);
}

void patientList::firstEntryWork() {
  updateLogo();
  dicomDB* db = library();
  if (db) {
    // The library answers only when it has rows, so the query must not hold
    // the screen: it is detached in cleanup and in the destructor instead.
    db->queryPatients(
        [this](NSUI::NSDBDataModel* model, int counted) {
          // A screen already taken off the scene opens nothing.
          if (getParent()) onPatientRows(model, counted);
        },
        this);
  }

  auto* files = FileUtils::getInstance();
  const std::string base = files->getWritablePath();
  const std::string exampleFolder = base + "kq/tmp/example/";
  // A positive "app_init_db" asks for the bundled example to be imported; otherwise any example
  // folder from an earlier run is removed.
  if (getIntegerForKey("app_init_db", 0) > 0) {
    // Not flushed: a run killed before its end imports the example again,
    // and the library stores nothing twice.
    setStringForKeyNoFlush("app_init_db", "0");
    const std::string target = exampleFolder + "1.tmp";
    const std::string source = files->fullPathForFilename("example.zip");
    log("Copy Example:%s", source.c_str());
    if (!source.empty() && NSUI::copyFile(source, target)) {
      // Unpacked beside the archive's copy, so that the import takes the
      // example's images only.
      const std::string folder = exampleFolder + "files/";
      if (NSUI::unzipFile(target, folder, "") && importer) importer->import(folder);
    }
  } else {
    removeFolder(exampleFolder);
  }

  isImageSDK::isDcmScan::clearExpiredCache();

  // Unpacked only when js/ is missing. The thread captures copies of two strings and nothing of
  // the screen, so it may outlive it.
  if (!files->isDirectoryExist(resourceFolder + "js/")) {
    const std::string folder = resourceFolder;
    const std::string packaged = files->fullPathForFilename("js.zip");
    new NSUI::NSRunableThread([folder, packaged](void*) { unpackPageResources(folder, packaged); }, nullptr);
  }
}

// Uses only its arguments, so it runs off the UI thread. A failed unzip removes the whole folder;
// a failed copy leaves it without js/. Either way the next first entry tries again.
void patientList::unpackPageResources(const std::string& folder, const std::string& packaged) {
  auto* files = FileUtils::getInstance();
  files->createDirectory(folder);
  if (packaged.empty() || !NSUI::copyFile(packaged, folder + "js.zip")) return;
  if (!NSUI::unzipFile(folder + "js.zip", folder + "js", "")) files->removeDirectory(folder);
}

// ------------------------------------------------------------------ rows

std::string patientList::patientFolderOf(const std::string& seriesFolder) {
  // Strips two path levels, series then study, leaving the patient's folder relative to the
  // storage root.
  return NSUI::getDirectoryPath(NSUI::getDirectoryPath(seriesFolder));
}

// Rejects empty and absolute paths and any component that is exactly "..". E.g. "a/../b" fails at
// its second component, while "a..b" passes because that component is four characters long. The
// loop runs to start == size + 1, so a trailing empty component is checked too and passes.
bool patientList::isSafeFolder(const std::string& folder) {
  if (folder.empty() || folder[0] == '/' || folder[0] == '\\') return false;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find_first_of("/\\", start);
    if (end == std::string::npos) end = folder.size();
    if (folder.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Merges the query's answer into the table. Column 0 is the patient id, 7 a series folder, 8 to 10
// the study, series and image counts. Patients a row update already listed take the query's counts
// in place of their own; the rest are appended in query order.
void patientList::onPatientRows(NSUI::NSDBDataModel* model, int counted) {
  const int count = model ? model->getRowCount() : 0;
  if (count <= 0 || !listView) return;
  // Updates with a serial up to this number are already in the query's counts. With countedThrough
  // 12, a later update with serial 10 only touches the date and mark, while serial 13 adds its
  // counts.
  countedThrough = std::max(countedThrough, counted);
  // Row updates that came first may have brought patients in already; the
  // query's counts hold theirs.
  std::map<std::string, int64_t> shown;
  for (int64_t i = 0; i < listView->getRowCount(); ++i)
    if (listObject* row = rowAt(i)) shown.emplace(row->patientID, i);
  for (int r = 0; r < count; ++r) {
    auto known = shown.find(model->getValue(r, 0));
    if (known != shown.end()) {
      listObject* row = rowAt(known->second);
      // atoi gives 0 for an empty or non-numeric column.
      row->studyNumber = std::atoi(model->getValue(r, 8).c_str());
      row->seriesNumber = std::atoi(model->getValue(r, 9).c_str());
      row->imageNumber = std::atoi(model->getValue(r, 10).c_str());
      listView->updateCellSizeAtIndex(known->second);
      continue;
    }
    auto* row = new listObject;
    row->patientID = model->getValue(r, 0);
    row->patientIDHospital = model->getValue(r, 1);
    row->name = model->getValue(r, 2);
    row->birthday = model->getValue(r, 3);
    row->sex = model->getValue(r, 4);
    row->updateTime = model->getValue(r, 5);
    row->studyDesc = model->getValue(r, 6);
    row->folder = patientFolderOf(model->getValue(r, 7));
    row->studyNumber = std::atoi(model->getValue(r, 8).c_str());
    row->seriesNumber = std::atoi(model->getValue(r, 9).c_str());
    row->imageNumber = std::atoi(model->getValue(r, 10).c_str());
    listView->insertRow(listView->getRowCount(), row);
    row->release();
  }
  char value[16];
  // Sixteen characters hold any int with its sign.
  std::snprintf(value, sizeof value, "%i", count);
  recordUsage(kStatPatientRows, value);
  updateHints();
  if (listView->getRowCount() > 0) {
    // The point (1,1) is at the row's left edge. tableCellTouched opens the first patient on a
    // wide window; on a narrow one only when the open zone reaches that edge.
    if (NSUI::NSTableViewCell* cell = listView->getCell(0)) tableCellTouched(listView, cell, Vec2(1, 1));
  }
}

patientList::listObject* patientList::rowAt(int64_t index) const {
  // Null for a missing table, an index out of range, or a row of another type.
  if (!listView || index < 0 || index >= listView->getRowCount()) return nullptr;
  return dynamic_cast<listObject*>(listView->getRows().at(index));
}

Size patientList::tableCellSizeForIndex(NSUI::NSTableView*, int64_t, Ref*) {
  // Every row has the same height, so the size ignores the index.
  return Size(tableWidth(), kRowHeight);
}

// Writes the counts as study-series-image, e.g. "2-5-340", then fits each text of a line into the
// room up to the next text of that line.
void patientList::fillCell(Node* record, const listObject* row) {
  char counts[48];
  std::snprintf(counts, sizeof counts, "%i-%i-%i", row->studyNumber, row->seriesNumber, row->imageNumber);
  auto* count = child<ui::Text>(record, "imageNumber");
  if (count) count->setString(counts);
  // Each text runs at most up to the next text of its line, the last one up
  // to the counts (right-aligned), less a gap.
  constexpr float kGap = 12.0f;
  const float end = count ? count->getBoundingBox().getMinX() : record->getContentSize().width;
  const std::vector<std::pair<const char*, const std::string*>> lines[] = {
      {{"name", &row->name}, {"desc", &row->studyDesc}},
      {{"id", &row->patientIDHospital}, {"sex", &row->sex}, {"birthday", &row->birthday},
       {"seriesDate", &row->updateTime}},
  };
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      auto* label = child<ui::Text>(record, line[i].first);
      if (!label) continue;
      float limit = end;
      // Looks past missing labels to the first present one; stops at the first found, because
      // limit then differs from end. E.g. name at x 20, desc at x 400: the name gets 400 - 20 - 12
      // = 368.
      for (size_t j = i + 1; j < line.size() && limit == end; ++j)
        if (auto* next = child<ui::Text>(record, line[j].first)) limit = next->getPositionX();
      NSUI::setFittedText(label, *line[i].second, std::max(0.0f, limit - label->getPositionX() - kGap));
    }
  }
  // Shown after a row update brings files, cleared once the row is opened.
  if (Node* mark = record->getChildByNameDeep("newFiles")) mark->setVisible(row->newFiles);
}

// Reuses the cell already at this index, else a dequeued one, else builds a new one from
// patientRecord.csb. A reused record is laid out again only when its width changed. A new cell
// whose layout did not load is returned empty.
NSUI::NSTableViewCell* patientList::tableCellAtIndex(NSUI::NSTableView* table, int64_t index, const Size& cellSize) {
  listObject* row = rowAt(index);
  if (!row) return nullptr;
  NSUI::NSTableViewCell* cell = table->cellAtIndex(index);
  if (!cell) cell = table->dequeueCell();
  if (cell) {
    if (Node* record = cell->getChildByTag(kRecordTag)) {
      if (record->getContentSize().width != cellSize.width) {
        record->setContentSize(cellSize);
        ui::Helper::doLayout(record);
      }
      fillCell(record, row);
    }
    // A reused cell may still carry the highlight of the row it showed before.
    markShown(cell, index, cellSize);
    return cell;
  }
  cell = NSUI::NSTableViewCell::create();
  if (Node* record = CSLoader::createNode("patientRecord.csb")) {
    record->setContentSize(cellSize);
    ui::Helper::doLayout(record);
    translate(record);
    fillCell(record, row);
    record->setTag(kRecordTag);
    cell->addChild(record);
  }
  markShown(cell, index, cellSize);
  return cell;
}

// Goes to the base delegate directly. Only the row of the patient shown in the side panel carries
// the highlight; every other cell is cleared.
void patientList::markShown(NSUI::NSTableViewCell* cell, int64_t index, const Size& cellSize) {
  if (!cell || !listView) return;
  const listObject* row = rowAt(index);
  if (row && !shownPatient.empty() && row->patientID == shownPatient) {
    NSUI::NSTableViewDelegate::tableCellHighlight(listView, cell, Vec2::ZERO, cellSize);
    // Over the row's opaque content, so that the mark shows.
    if (Node* mark = cell->getChildByTag(kHighlightTag)) mark->setLocalZOrder(kShownMarkZOrder);
  } else
    NSUI::NSTableViewDelegate::tableCellUnhighlight(listView, cell, Vec2::ZERO, cellSize);
}

// The table calls this when a touch leaves a cell; the shown patient's row keeps its mark.
void patientList::tableCellUnhighlight(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, const Vec2& point,
                                       const Size& cellSize) {
  const listObject* row = cell ? rowAt(cell->rowIndex) : nullptr;
  if (row && !shownPatient.empty() && row->patientID == shownPatient) return;
  NSUI::NSTableViewDelegate::tableCellUnhighlight(table, cell, point, cellSize);
}

// On narrow windows only a touch inside the rightmost kOpenZone of the row opens it, leaving the
// rest for swiping; on wide windows any point opens it.
void patientList::tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, const Vec2& point) {
  if (!table || !cell) return;
  const bool wide = isWide();
  if (!(point.x >= table->getContentSize().width - kOpenZone || wide)) return;
  listObject* row = rowAt(cell->rowIndex);
  if (!row) return;
  if (row->newFiles) {
    row->newFiles = false;
    // Redraws the row so the new-files mark disappears.
    table->updateCellSizeAtIndex(cell->rowIndex);
  }
  openPatient(row->patientID);
}

// Wide: marks the row and shows the patient in the study panel beside the table, made once and
// found again by kPanelName. Narrow: pushes a new study scene whose browser is the child tagged
// 100.
void patientList::openPatient(const std::string& patientID) {
  if (isWide()) {
    shownPatient = patientID;
    for (NSUI::NSTableViewCell* cell : listView->getVisibleCells()) markShown(cell, cell->rowIndex, cell->cellSize);
    Node* parent = listView->getParent();
    auto* panel = dynamic_cast<studyList*>(parent->getChildByName(kPanelName));
    if (panel) {
      panel->setPatient(patientID);
      return;
    }
    panel = studyList::create();
    if (!panel) return;
    panel->setName(kPanelName);
    panel->setContentSize(listView->getContentSize());
    panel->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
    // The panel takes the right half, with the table's size and z-order.
    panel->setPosition(Vec2(getContentSize().width * 0.5f, 0));
    panel->setLocalZOrder(listView->getLocalZOrder());
    panel->setupLayout(true);
    panel->setPatient(patientID);
    parent->addChild(panel);
    return;
  }
  Scene* scene = studyList::createScene();
  if (!scene) return;
  if (auto* browser = dynamic_cast<studyList*>(scene->getChildByTag(100))) browser->setPatient(patientID);
  Director::getInstance()->pushScene(scene);
}

// Builds the swipe menu from patientToolPC.csb. Each button carries the swiped cell as its user
// object, so a click finds its row by the cell's rowIndex at that moment.
void patientList::tableCellLeftMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) {
  Node* tool = CSLoader::createNode("patientToolPC.csb");
  if (!tool) return;
  translate(tool);
  // The titles of "send" and "share" come from their own texts; long
  // translations shrink to their button.
  for (const char* name : {"send", "share", "del"}) {
    auto* button = child<ui::Button>(tool, name);
    if (!button) continue;
    // "send" maps to "patientToolSend"; "share" and "del" map to "patientToolShare", and the check
    // below skips "del".
    const std::string textName = std::string("patientTool") + (name[0] == 's' && name[1] == 'e' ? "Send" : "Share");
    if (std::string(name) != "del") {
      if (auto* title = child<ui::Text>(tool, textName)) {
        button->setTitleText(title->getString());
        button->setTitleFontSize(20);
        title->removeFromParent();
      }
    }
    Label* label = button->getTitleRenderer();
    const float room = button->getContentSize().width - 6;
    // E.g. a 100-wide button gives room 94; a 141-wide title is scaled by 94 / 141, about 0.67.
    if (label && label->getContentSize().width > room) label->setScale(room / label->getContentSize().width);
  }
  menu->addChild(tool);
  menu->setContentSize(Size(tool->getContentSize().width, menu->getContentSize().height));
  for (const char* name : {"del", "send", "share"}) {
    auto* button = child<ui::Button>(tool, name);
    if (!button) continue;
    button->setUserObject(menu->cell);
    button->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
    button->setLocalZOrder(table->getLocalZOrder() + 1);
  }
}

void patientList::tableCellRightMenu(NSUI::NSTableView*, NSUI::NSTableViewMenu* menu) {
  // Only the left swipe menu is used.
  if (menu) menu->setVisible(false);
}

// ------------------------------------------------------------------ buttons

patientList::listObject* patientList::rowOfButton(Ref* sender) const {
  // Null for buttons without a cell user object, such as the top bar's "wifi".
  auto* widget = dynamic_cast<Node*>(sender);
  auto* cell = widget ? dynamic_cast<NSUI::NSTableViewCell*>(widget->getUserObject()) : nullptr;
  return cell ? rowAt(cell->rowIndex) : nullptr;
}

void patientList::onButtonClicked(Ref* sender) {
  auto* widget = dynamic_cast<Node*>(sender);
  if (!widget) return;
  const std::string name = widget->getName();
  if (name == "btnFavorite") {
    if (Scene* scene = favoriteList::createScene()) {
      scene->enableAndroidReturnKey();
      Director::getInstance()->pushScene(scene);
    }
  } else if (name == "logo") {
    login::open(this);
  } else if (name == "importImage") {
    chooseImport();
  } else if (name == "share") {
    listObject* row = rowOfButton(sender);
    // Only a folder below the storage root is packed: an empty one would
    // be the whole library.
    if (row && isSafeFolder(row->folder)) {
      if (shareTo* share = shareTo::create()) {
        addChild(share);
        share->shareFolder(storageRoot + row->folder, row->name);
      }
    }
    if (listView) listView->closeSwipeMenu(false);
    // Counted on every press of "share", whether or not a share started.
    recordUsage(kStatShared);
  } else if (name == "del") {
    auto* cell = dynamic_cast<NSUI::NSTableViewCell*>(widget->getUserObject());
    if (cell) deletePatient(cell->rowIndex);
  } else if (name == "search") {
    if (NSUI::NSResponseWindow* window = dcmFinder::createWindow()) addChild(window);
  } else if (name == "send" || name == "wifi") {
    NSUI::NSResponseWindow* window = dcmSend::createWindow();
    if (window) addChild(window);
    if (listObject* row = rowOfButton(sender)) {
      if (window && isSafeFolder(row->folder)) {
        if (auto* send = dynamic_cast<dcmSend*>(window->getChildByName("dcmSend")))
          send->setSendData(storageRoot + row->folder, row->name);
      }
      if (listView) listView->closeSwipeMenu(false);
    }
  }
}

// ------------------------------------------------------------------ deletion

void patientList::deletePatient(int64_t index) {
  listObject* row = rowAt(index);
  if (!row) return;
  const std::string patientID = row->patientID;
  NSUI::NSNotificationCenter::getInstance()->postNotificationText(this, NOTIFY_PATIENT_DELETED, patientID, nullptr,
                                                                  true);
  std::string job;
  setJsonString(job, "patientID", patientID);
  setJsonString(job, "folder", isSafeFolder(row->folder) ? storageRoot + row->folder : "");

  // The row is kept with its place until the outcome says it is gone.
  auto& pending = deletions[patientID];
  // A second deletion of the same patient replaces the kept row, releasing the earlier one.
  CC_SAFE_RELEASE(pending.row);
  pending.row = row;
  pending.row->retain();
  pending.index = index;

  dicomDB* db = library();
  // Retained so the library lives until the worker has used it; the worker releases it.
  if (db) db->retain();
  new NSUI::NSRunableThread([job, db](void*) {
    const std::string id = getJsonStringWithDefault(job, "patientID", "");
    const std::string folder = getJsonStringWithDefault(job, "folder", "");
    if (!folder.empty()) {
      std::vector<std::string> studies;
      NSUI::listFolders(folder, studies);
      for (const std::string& study : studies) {
        std::vector<std::string> series;
        NSUI::listFolders(study, series);
        for (const std::string& s : series) isImageSDK::isDcmScan::removeCache(s);
      }
    }
    const bool deleted = db && db->deletePatient(id);
    if (db) db->release();
    auto* data = new NSUI::NSNotificationData();
    data->text = id;
    data->intValue = deleted ? 1 : 0;
    if (auto* centre = NSUI::NSNotificationCenter::getInstance())
      centre->postNotification(nullptr, NOTIFY_PATIENT_DELETE_RESULT, data, nullptr, false);
    data->release();
  }, nullptr);  // a counted job: the program's end waits for it

  listView->removeRow(index);
  updateHints();
}

// Ids not pending are ignored, e.g. the later of two results for a patient deleted twice. On
// failure the row goes back at its old index, clamped to the current count, unless a row update
// listed the patient again meanwhile. E.g. removed at index 7 with 5 rows left, it returns at 5.
void patientList::onDeleteResult(const std::string& patientID, bool deleted) {
  auto it = deletions.find(patientID);
  if (it == deletions.end()) return;
  pendingDeletion pending = it->second;
  deletions.erase(it);
  if (!deleted && listView) {
    bool listed = false;
    for (int64_t i = 0; i < listView->getRowCount(); ++i) {
      listObject* row = rowAt(i);
      if (row && row->patientID == patientID) listed = true;
    }
    if (!listed) {
      listView->insertRow(std::min<int64_t>(pending.index, listView->getRowCount()), pending.row);
      updateHints();
    }
    showMessage(NSUI::getLocalizedString("deleteFailed"), 2.0f);
  }
  CC_SAFE_RELEASE(pending.row);
}

// ------------------------------------------------------------------ decorations

void patientList::updateHints() {
  const int64_t rows = listView ? listView->getRowCount() : 0;
  Node* hints = getChildByTagDeep(kHintTag);
  // Hints show only while the table has at most three rows; they are made once, tagged kHintTag,
  // and shown or hidden afterwards.
  if (rows > 3) {
    if (hints) hints->setVisible(false);
    return;
  }
  if (!hints) {
    hints = Node::create();
    auto* importHint = Sprite::create("res/desktopPrompt.png");
    auto* sendHint = Sprite::create("res/dicomNodePrompt.png");
    if (importHint) {
      importHint->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
      // The two hints run 22-second cycles out of phase. The import hint fades out over the first
      // second and returns at 11 to 12 s; the send hint fades in over the first second and leaves
      // at 11 to 12 s. So one shows while the other is hidden.
      importHint->runAction(RepeatForever::create(Sequence::create(
          FadeOut::create(1), DelayTime::create(10), FadeIn::create(1), RotateBy::create(1, Vec3(360, 0, 0)),
          DelayTime::create(9), nullptr)));
      hints->addChild(importHint);
    }
    if (sendHint) {
      sendHint->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
      sendHint->setOpacity(0);
      sendHint->runAction(RepeatForever::create(Sequence::create(
          FadeIn::create(1), RotateBy::create(1, Vec3(360, 0, 0)), DelayTime::create(9), FadeOut::create(1),
          DelayTime::create(10), nullptr)));
      hints->addChild(sendHint);
    }
    // A quarter of the width centres the hints under the half-width table on wide windows.
    hints->setPosition(Vec2(getContentSize().width * (isWide() ? 0.25f : 0.5f), 150));
    hints->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
    hints->setTag(kHintTag);
    addChild(hints, listView ? listView->getLocalZOrder() + 5 : 0);
  }
  hints->setVisible(true);
}

void patientList::updateLogo() {
  std::string logged, id;
  login::readLoginState(logged, id);
  // The login state "1" means logged in.
  setButtonPictures(child<ui::Button>(this, "logo"), logged == "1" ? "imgs/logo.png" : "imgs/logout.png");
}

// A negative count means no network: red icon and the warning banner. Zero or more gives the green
// icon. Above zero, a badge with the count shows beside the button, made on first need and hidden
// again at zero.
void patientList::setNetworkState(int nodes) {
  auto* wifi = child<ui::Button>(this, "wifi");
  if (wifi) {
    Node* parent = wifi->getParent();
    auto* label = dynamic_cast<Label*>(parent->getChildByName("activeNodes"));
    Node* background = parent->getChildByName("activeNodesBK");
    setButtonPictures(wifi, nodes >= 0 ? "imgs/Wi-Fi-Green.png" : "imgs/Wi-Fi-Red.png");
    if (nodes > 0) {
      const std::string count = std::to_string(nodes);
      if (label) {
        label->setVisible(true);
        if (background) background->setVisible(true);
        label->setString(count);
      } else {
        const Vec2 at = wifi->getPosition() + Vec2(-15, 15);
        if (auto* disc = Sprite::create("imgs/newFiles.png")) {
          disc->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
          disc->setPosition(at);
          disc->setScale(2);
          disc->setName("activeNodesBK");
          parent->addChild(disc, wifi->getLocalZOrder() + 1);
        }
        label = Label::createWithSystemFont(count, "", 15);
        label->setTextColor(Color4B::WHITE);
        label->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
        label->setPosition(at);
        label->setName("activeNodes");
        parent->addChild(label, wifi->getLocalZOrder() + 2);
      }
    } else {
      if (label) label->setVisible(false);
      if (background) background->setVisible(false);
    }
  }
  setNetworkWarning(nodes < 0);
}

// The banner is made once, tagged kBannerTag, just under the top bar at the table's width.
void patientList::setNetworkWarning(bool show) {
  if (!listView) return;
  Node* parent = listView->getParent();
  Node* banner = parent->getChildByTag(kBannerTag);
  if (!banner) {
    const int z = listView->getLocalZOrder();
    const float w = tableWidth();
    banner = Node::create();
    banner->setTag(kBannerTag);
    banner->setAnchorPoint(Vec2::ANCHOR_TOP_LEFT);
    banner->setPosition(Vec2(0, getContentSize().height - kTopBarHeight));
    banner->setContentSize(Size(w, kBannerHeight));
    banner->setVisible(false);
    auto* band = LayerColor::create(Color4B(189, 156, 156, 255), w, kBannerHeight);
    band->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
    band->setPosition(Vec2::ZERO);
    banner->addChild(band);
    if (auto* circle = Sprite::create("res/redCircle.png")) {
      circle->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
      circle->setPosition(Vec2(50, 50));
      banner->addChild(circle, z + 100);
    }
    auto* mark = Label::createWithSystemFont("!", "", 45);
    mark->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
    mark->setPosition(Vec2(50, 50));
    banner->addChild(mark, z + 200);
    auto* text = Label::createWithSystemFont(NSUI::getLocalizedString("dicomSendCheckWifi"), "", 25);
    text->setTextColor(Color4B(70, 20, 20, 255));
    text->setAnchorPoint(Vec2::ANCHOR_MIDDLE_LEFT);
    text->setPosition(Vec2(90, 50));
    banner->addChild(text, z + 100);
    parent->addChild(banner, z + 1);
  }
  // Repeated calls with the same state return here, so the table's height changes only once per
  // switch. E.g. a 900-high table becomes 900 - kBannerHeight while the banner shows.
  if (banner->isVisible() == show) return;
  banner->setVisible(show);
  // The table ends under the banner and keeps its bottom edge, so that its
  // last row can still be scrolled into view.
  const Size size = listView->getContentSize();
  listView->setContentSize(Size(size.width, size.height + (show ? -kBannerHeight : kBannerHeight)));
  // The cells shown were placed for the old height.
  listView->reloadData();
}

// A count of zero or more is stored as given. A negative count adds one to the value kept in the
// button's user string, so each saved capture or favourite raises the badge without asking the
// library. E.g. kept "3" with -1 gives 4. The badge shows only from 1 upwards.
void patientList::setFavoriteBadge(Node* layer, int count) {
  Node* button = layer ? layer->getChildByNameDeep("btnFavorite") : nullptr;
  if (!button || !button->getParent()) return;
  int value = count;
  if (value < 0) {
    const std::string& kept = button->getUserString();
    value = (kept.empty() ? 0 : std::atoi(kept.c_str())) + 1;
  }
  button->setUserString(std::to_string(value));

  auto* label = dynamic_cast<Label*>(layer->getChildByNameDeep("favoriteNodes"));
  Node* background = layer->getChildByNameDeep("favoriteNodesBK");
  if (!label) {
    Node* parent = button->getParent();
    const Vec2 at = button->getPosition() + Vec2(-10.0f, 15.0f);
    if (Sprite* sprite = Sprite::create("imgs/newFiles.png")) {
      sprite->setAnchorPoint(Vec2(0.5f, 0.5f));
      sprite->setPosition(at);
      sprite->setScale(2.0f);
      sprite->setName("favoriteNodesBK");
      parent->addChild(sprite, button->getLocalZOrder() + 1);
      background = sprite;
    }
    label = Label::createWithSystemFont("", "", 15);
    label->setTextColor(Color4B::WHITE);
    label->setAnchorPoint(Vec2(0.5f, 0.5f));
    label->setPosition(at);
    label->setName("favoriteNodes");
    parent->addChild(label, button->getLocalZOrder() + 2);
  }
  const bool shown = value >= 1;
  label->setVisible(shown);
  if (background) background->setVisible(shown);
  if (shown) label->setString(std::to_string(value));
}

// ------------------------------------------------------------------ notifications

void patientList::upsertRow(const std::string& payload, int serial) {
  if (!listView) return;
  const std::string patientID = getJsonString(payload, "patientID");
  // An update the listed rows already count adds nothing to a row.
  const bool counted = serial > 0 && serial <= countedThrough;
  auto count = [&](const char* key) { return std::atoi(getJsonString(payload, key).c_str()); };
  const cocos2d::Vector<Ref*> rows = listView->getRows();
  for (ssize_t i = 0; i < rows.size(); ++i) {
    auto* row = dynamic_cast<listObject*>(rows.at(i));
    if (!row || row->patientID != patientID) continue;
    // Dates compare as texts: the row keeps the latest study's.
    row->updateTime = std::max(row->updateTime, getJsonString(payload, "studyDate"));
    if (!counted) {
      row->studyNumber += count("studyNumber");
      row->seriesNumber += count("seriesNumber");
      row->imageNumber += count("imageNumber");
    }
    row->newFiles = true;
    listView->updateCellSizeAtIndex(i);
    return;
  }
  auto* row = new listObject;
  row->patientID = patientID;
  row->name = getJsonString(payload, "name");
  row->patientIDHospital = getJsonString(payload, "patientIDHospital");
  // Birthdays from updates are converted by dottedDate; birthdays from the query are shown as the
  // library gives them.
  row->birthday = dicomDB::dottedDate(getJsonString(payload, "birthday"));
  row->sex = getJsonString(payload, "sex");
  row->updateTime = getJsonString(payload, "studyDate");
  row->studyDesc = getJsonString(payload, "studyDesc");
  row->studyNumber = count("studyNumber");
  row->seriesNumber = count("seriesNumber");
  row->imageNumber = count("imageNumber");
  row->folder = patientFolderOf(getJsonString(payload, "dcmFolder"));
  row->newFiles = true;
  listView->insertItem(0, row);
  row->release();
  updateHints();
}

void patientList::onNotification(Ref*, unsigned int id, NSUI::NSNotificationData* data) {
  switch (id) {
    case NOTIFY_PATIENT_ROW_UPDATE:
      if (data) upsertRow(data->text, data->intValue);
      break;
    case NOTIFY_SERIES_DELETED: {
      // The patient's row goes only when the library no longer holds the patient; other series
      // deletions leave it. The search stops at the first matching row.
      if (!data || !listView) break;
      for (int64_t i = 0; i < listView->getRowCount(); ++i) {
        listObject* row = rowAt(i);
        if (!row || row->patientID != data->text) continue;
        dicomDB* db = library();
        if (db && !db->hasPatient(data->text)) {
          listView->removeItem(row);
          updateHints();
        }
        break;
      }
      break;
    }
    case NOTIFY_PATIENT_DELETE_RESULT:
      if (data) onDeleteResult(data->text, data->intValue > 0);
      break;
    case NOTIFY_IMPORT_UNZIPPED:
      onArchiveUnpacked(data && data->intValue > 0);
      break;
    case NOTIFY_IMPORT_PATH:
      if (data) importPath(std::string(data->text));
      break;
    case NOTIFY_IMPORT_LEFT_OUT:
      if (data) reportLeftOut(data->text);
      break;
    case NOTIFY_NODE_COUNT:
      // A notification without data counts as zero nodes: green icon, no badge.
      setNetworkState(data ? data->intValue : 0);
      break;
    case NOTIFY_CAPTURE_SAVED:
    case NOTIFY_FAVOURITE_SAVED:
      setFavoriteBadge(this, -1);
      break;
    case NOTIFY_LOGIN_STATE:
      updateLogo();
      break;
    case NOTIFY_OUT_OF_MEMORY:
      NSUI::showMessageBox("Memory is not enough.", 5);
      break;
    // Observed only while an archive unpacks; see registerCancel.
    case NOTIFY_ACTIVITY_BUTTON:
      if (unzipCancel) unzipCancel->store(true);
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------------ imports

namespace {
// Process-wide, so at most one chooser is open even across screens.
std::atomic<bool> g_choosing{false};  // a file chooser is open
}

void patientList::chooseImport() {
  if (!FileUtils::getInstance()->canChooseFile()) {
    showMessage(NSUI::getLocalizedString("noFileChooser"), 6.0f);
    return;
  }
  // exchange returns the earlier value, so a click while a chooser is open does nothing.
  if (g_choosing.exchange(true)) return;
  // The dialog runs as long as the user wants: the screen keeps drawing
  // meanwhile, and the choice comes back as an import request.
  try {
    // The thread captures nothing of the screen: its answer comes back as NOTIFY_IMPORT_PATH,
    // handled by importPath on whichever screen observes it.
    std::thread([] {
      const std::string chosen = FileUtils::getInstance()->chooseFile("");
      g_choosing = false;
      // A result of at most one character is taken as a cancelled choice.
      if (chosen.size() <= 1) return;
      // An archive goes the way of a dropped one; any other file brings the
      // whole folder that holds it.
      std::string lower = chosen;
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // Compared in ASCII lower case, so "SCAN.ZIP" counts as an archive.
      const bool archive = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0;
      if (auto* centre = NSUI::NSNotificationCenter::getInstance())
        centre->postNotificationText(nullptr, NOTIFY_IMPORT_PATH, archive ? chosen : NSUI::getDirectoryPath(chosen),
                                     nullptr, false);
    }).detach();
  } catch (const std::system_error& e) {
    log("import: cannot start the file chooser's thread (%s)", e.what());
    g_choosing = false;
    showMessage(NSUI::getLocalizedString("noFileChooser"), 6.0f);
  }
}

void patientList::importPath(std::string path) {
  if (path.rfind("file:///storage", 0) == 0) path.erase(0, 7);
  std::string lower = path;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto* files = FileUtils::getInstance();
  // Folders and non-archive files go to the importer directly; archives queue and unpack first;
  // paths that exist as neither are dropped.
  if (files->isDirectoryExist(path)) {
    if (importer) importer->import(path);
    return;
  }
  if (!files->isFileExist(path)) return;
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0) {
    pendingArchives.push_back(path);
    if (!unzipRunning) startNextArchive();
    return;
  }
  if (importer) importer->import(path);
}

// `counts` is JSON with one count per reason. While the previous message's timer is pending, the
// new counts add to the kept ones; otherwise they start from zero. E.g. notDicom 3 and damaged 1
// give total 4, and the reasons text joins the two reason texts with the separator.
void patientList::reportLeftOut(const std::string& counts) {
  static const char* const kReasons[] = {"notDicom", "truncated", "damaged", "unreadable", "notStored"};
  static const std::string kShownKey = "leftOutShown";
  // Each dropped path is an import of its own: what several of them leave
  // out while the message is shown adds up in it.
  if (isScheduled(kShownKey))
    unschedule(kShownKey);
  else
    leftOut.clear();
  int total = 0;
  std::string reasons;
  for (const char* reason : kReasons) {
    int& count = leftOut[reason];
    // Negative or missing counts add nothing.
    count += std::max(0, getJsonInt(counts, reason, 0));
    if (count == 0) continue;
    total += count;
    if (!reasons.empty()) reasons += NSUI::getLocalizedString("importLeftOut_separator");
    reasons += withCount(NSUI::getLocalizedString(std::string("importLeftOut_") + reason), count);
  }
  if (total == 0) return;
  std::string text = withCount(NSUI::getLocalizedString("importLeftOut"), total);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, reasons);
  showMessage(text, kLeftOutSeconds);
  // When the message ends, the kept counts are cleared, so the next import reports alone.
  scheduleOnce([this](float) { leftOut.clear(); }, kLeftOutSeconds, kShownKey);
}

std::string patientList::withCount(std::string text, int count) {
  // Only the first "%i" is replaced; a text without one is returned unchanged.
  const size_t at = text.find("%i");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(count));
  return text;
}

// The activity's button is observed only while an archive unpacks, so a press at other times
// cancels nothing.
void patientList::registerCancel(bool on) {
  auto* centre = NSUI::NSNotificationCenter::getInstance();
  if (!centre) return;
  if (on) {
    centre->addObserver(
        this, nullptr,
        [this](Ref* sender, unsigned int n, NSUI::NSNotificationData* data) { onNotification(sender, n, data); },
        NOTIFY_ACTIVITY_BUTTON);
  } else {
    centre->removeObserver(NOTIFY_ACTIVITY_BUTTON, this);
  }
}

void patientList::startNextArchive() {
  // Called when an archive is queued with none running and after each one ends, so archives unpack
  // one at a time in arrival order.
  if (pendingArchives.empty()) return;
  const std::string archive = pendingArchives.front();
  pendingArchives.pop_front();
  // Each archive gets a folder of its own: the import of an earlier one may
  // still be reading from its folder.
  auto* files = FileUtils::getInstance();
  const std::string folder = files->getWritablePath() + "kq/tmp/unzip/" + std::to_string(++unzipSerial) + "/";
  removeFolder(folder);
  files->createDirectory(folder);
  // unzipRecord holds the archive and its folder until onArchiveUnpacked reads the folder back.
  unzipRecord.clear();
  setJsonString(unzipRecord, "file", archive);
  setJsonString(unzipRecord, "path", folder);
  unzipRunning = true;

  shareTo::showBusyOverlay(this, "decompressData");
  // A new flag per archive; the worker holds its own shared pointer to it, so resetting
  // unzipCancel later does not free the flag under it.
  unzipCancel = std::make_shared<std::atomic<bool>>(false);
  registerCancel(true);
  std::shared_ptr<std::atomic<bool>> cancel = unzipCancel;
  new NSUI::NSRunableThread(
      [archive, folder, cancel](void*) {
        // A cancel raised after the unzip finished still counts as a failure.
        const bool ok = NSUI::unzipFile(archive, folder, "", cancel.get()) && !cancel->load();
        if (auto* centre = NSUI::NSNotificationCenter::getInstance())
          centre->postNotificationInt(nullptr, NOTIFY_IMPORT_UNZIPPED, ok ? 1 : 0, nullptr, false);
      },
      nullptr);
}

void patientList::onArchiveUnpacked(bool ok) {
  // Hides the overlay, stops observing cancel and clears the running state before the next archive
  // starts.
  NSUI::NSActivity::hide();
  registerCancel(false);
  unzipCancel.reset();
  unzipRunning = false;
  const std::string folder = getJsonStringWithDefault(unzipRecord, "path", "");
  if (ok) {
    // The folder is not removed after a successful import; all of kq/tmp/unzip/ is emptied at the
    // next init.
    if (importer && !folder.empty()) importer->import(folder);
  } else if (!folder.empty()) {
    // A failed or cancelled archive leaves nothing behind.
    removeFolder(folder);
  }
  startNextArchive();
}
