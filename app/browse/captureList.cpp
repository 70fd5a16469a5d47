/*
 * Builds and runs the favourites table. loadFavorites makes the list view, shows the intro row and
 * queries the library. The query's completion, onFavoritesLoaded, turns result rows into
 * listObject rows. The list view then asks the delegate methods for sizes and cells: a cell is
 * reused or made with five tagged children, then filled as a file row or a text row. Touches,
 * check boxes and the screen's buttons act on each row's selected flag. DICOM thumbnails are made
 * on worker threads that share thumbnailState with the table and report back through
 * NOTIFY_THUMBNAIL_READY.
 */
#include "app/browse/captureList.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/data/dataService.h"
#include "app/data/dicomDB.h"
#include "app/online/statApplication.h"
#include "dcmsdk/dcmSDK.h"
#include "engine/base/base64.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSDBUtil.h"
#include "toolkit/foundation/NSMail.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/NSThread.h"

USING_NS_CC;

namespace {

constexpr int kEventShareWithDicom = 16;
constexpr int kEventShareCaptures = 17;
constexpr float kMailConfigSeconds = 1.5f;
constexpr float kNoMailSeconds = 2.0f;
constexpr float kBadgeScale = 0.7f;
constexpr float kPlaceholderScale = 0.5f;
constexpr float kLabelFontSize = 15;
// Smallest side, in points, of the touch area around a row's picture, so a small placeholder still
// takes a touch.
constexpr float kMinHitSide = 50;
const Rect kBubbleInsets(6, 6, 38, 12);
const Color3B kTableBackground(180, 178, 180);

// Records a usage event when the stat application exists; without one the event is dropped.
void addStat(int event) {
  if (statApplication* stat = statApplication::getInstanceIfExists()) stat->addStat(static_cast<unsigned int>(event), "");
}

// The task service's library. The service is made at launch; the table
// never starts one of its own.
dicomDB* library() {
  dataService* service = dataService::getInstanceIfExists();
  return service ? service->database : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows

captureList::listObject* captureList::listObject::create() {
  auto* row = new listObject;
  row->autorelease();
  return row;
}

// Replaces the last three characters with "png", whatever they are: "a/b.dcm" gives "a/b.png", and
// a name shorter than three characters, such as "ab", gives just "png".
std::string captureList::thumbnailName(const std::string& image) {
  if (image.size() < 3) return "png";
  return image.substr(0, image.size() - 3) + "png";
}

std::string captureList::listObject::thumbnailPath() const { return thumbnailName(image); }

bool captureList::isFileRow(const listObject* row) {
  // Only captures and DICOM favourites carry a file; markers, the intro row and a null row count
  // as text rows.
  return row && (row->type == FAVORITE_TYPE_CAPTURE || row->type == FAVORITE_TYPE_DICOM);
}

captureList::listObject* captureList::rowAt(int64_t index) const {
  // Returns null when there is no list view, when the index is outside 0..rowCount-1, or when the
  // entry is not a listObject, so callers test the result rather than the index.
  if (!tableView || index < 0 || index >= tableView->getRowCount()) return nullptr;
  return dynamic_cast<listObject*>(tableView->getRows().at(static_cast<ssize_t>(index)));
}

// ---------------------------------------------------------------------------
// Life

captureList* captureList::create() {
  auto* list = new captureList;
  if (!list->init()) {
    delete list;
    return nullptr;
  }
  list->autorelease();
  return list;
}

// Sets the layout values the cell sizing reads: a 40-point text row, 80 or 160 points of picture,
// 10-point margins and 30 points for the check box.
bool captureList::init() {
  if (!NSUI::NSLayout::init()) return false;
  rowHeight = 40;
  wideImageHeight = 80;
  tallImageHeight = 160;
  marginY = 10;
  marginX = 10;
  checkBoxSpace = 30;
  highlightEnabled = false;
  setLocalZOrder(0);
  return true;
}

// Unhooks the table from the list view, from the library's pending query (only if one was made)
// and from the notification centre, and drops the open callback.
captureList::~captureList() {
  // The list view is released after this part of the table is gone: it must
  // not call back into it.
  if (tableView) tableView->delegate = nullptr;
  if (queried)
    if (dataService* service = dataService::getInstanceIfExists())
      if (service->database) service->database->detachOwner(this);
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
  openCallback = nullptr;
}

void captureList::onEnterTransitionDidFinish() {
  NSUI::NSLayout::onEnterTransitionDidFinish();
  // Each time the screen finishes arriving, the library's favoriteCount is set back to zero.
  if (dicomDB* db = library()) db->favoriteCount = 0;
}

void captureList::cleanup() {
  NSUI::NSLayout::cleanup();
  // The favourites query may still be queued: its completion must not
  // reach a table that has left the screen.
  if (queried)
    if (dataService* service = dataService::getInstanceIfExists())
      if (service->database) service->database->detachOwner(this);
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
}

// ---------------------------------------------------------------------------
// Loading

void captureList::loadFavorites() {
  // The width is read on every call from the size the screen set, and every cell takes it; a call
  // before the table is sized gives zero-width cells.
  tableWidth = static_cast<int32_t>(getContentSize().width);
  // The list view and the query are made on the first call only; later calls only refresh the
  // width and the observer.
  if (!tableView) {
    tableView = NSUI::NSListView::create();
    addChild(tableView);
    tableView->enableBKColor(true, kTableBackground, 1.0f);
    tableView->setContentSize(getContentSize());
    tableView->setPosition(Vec2::ZERO);
    tableView->delegate = this;
    tableView->reloadData();
    // An empty library sends no rows: the table starts with its intro row,
    // which the completion replaces.
    ensureIntroRow();
    if (dicomDB* db = library()) {
      // Marks that the library holds this table as the query's owner, so cleanup and the
      // destructor detach it; without a library no query runs and the intro row stays.
      queried = true;
      db->queryFavorites([this](NSUI::NSDBDataModel* result) { onFavoritesLoaded(result); }, this);
    }
  }
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) {
    // Removing first keeps a repeated call from registering the observer twice.
    centre->removeObserver(NOTIFY_THUMBNAIL_READY, this);
    centre->addObserver(
        this, this,
        [this](Ref* sender, unsigned int id, NSUI::NSNotificationData* data) { onNotification(sender, id, data); },
        NOTIFY_THUMBNAIL_READY);
  }
}

void captureList::onFavoritesLoaded(NSUI::NSDBDataModel* result) {
  // A completion that arrives after the list view is gone, or a null result, leaves the table as
  // it is.
  if (!tableView || !result) return;
  std::vector<listObject*> rows;
  for (int i = 0; i < result->getRowCount(); ++i) {
    // Columns are read by position: id, type, message, icon, image path, update time and spacing
    // ratio; a row with fewer than seven columns is skipped.
    if (result->getColumnCount(i) < 7) continue;
    listObject* row = listObject::create();
    // atoi and atof turn unparsable text into 0, so a bad value gives ID 0, type 0 or scale 0; a
    // scale of 0 sizes the row as a tall picture.
    row->ID = std::atoi(result->getValue(i, 0).c_str());
    row->type = std::atoi(result->getValue(i, 1).c_str());
    row->message = result->getValue(i, 2);
    row->icon = result->getValue(i, 3);
    row->image = result->getValue(i, 4);
    row->updateTime = result->getValue(i, 5);
    row->scale = static_cast<float>(std::atof(result->getValue(i, 6).c_str()));
    // Of two markers in a row only the later one heads a run.
    if (!rows.empty() && rows.back()->type == FAVORITE_TYPE_MARKER && row->type == FAVORITE_TYPE_MARKER)
      rows.pop_back();
    rows.push_back(row);
  }
  // Every current row goes, including the intro row made by loadFavorites, before the rows are
  // inserted in result order.
  tableView->removeAllRows();
  for (listObject* row : rows) tableView->insertItem(-1, row);
  tableView->reloadData();
  ensureIntroRow();
  // The newest favourites are at the end: show the end.
  tableView->setContentOffset(Vec2(tableView->getContentOffset().x, 0));
}

void captureList::ensureIntroRow() {
  if (!tableView) return;
  // Trailing markers head no file, so they are removed one by one from the end until a file row
  // stops the loop: F, M1 becomes F, and a lone M1 leaves the table empty so it gets the intro
  // row.
  while (tableView->getRowCount() > 0) {
    listObject* last = rowAt(tableView->getRowCount() - 1);
    if (!last || last->type != FAVORITE_TYPE_MARKER) break;
    tableView->removeRow(tableView->getRowCount() - 1);
  }
  if (tableView->getRowCount() > 0) return;
  listObject* intro = listObject::create();
  intro->type = FAVORITE_TYPE_INTRO;
  intro->ID = 0;
  intro->scale = 1.0f;
  tableView->insertRow(-1, intro);
}

// ---------------------------------------------------------------------------
// Cells

Size captureList::tableCellSizeForIndex(NSUI::NSTableView*, int64_t, Ref* rowData) {
  auto* row = dynamic_cast<listObject*>(rowData);
  // Markers, unknown types and a missing or foreign rowData keep the plain text-row height.
  float height = rowHeight;
  if (row) {
    // A spacing ratio of at least 0.99 counts as wide; anything less, including 0 from a bad
    // value, gets the taller picture.
    const float picture = static_cast<float>(row->scale >= 0.99f ? wideImageHeight : tallImageHeight);
    switch (row->type) {
      case FAVORITE_TYPE_CAPTURE:
        // With the defaults, a capture is 10 + 80 = 90 or 10 + 160 = 170 points high, the intro 4
        // × 40 = 160 and a marker 40.
        height = static_cast<float>(marginY) + picture;
        break;
      case FAVORITE_TYPE_DICOM:
        // A DICOM row is 2 × 10 + 20 + 80 = 120 or 200 points high; the extra margin and 20 points
        // make the band below the picture where the badge sits.
        height = 2.0f * static_cast<float>(marginY) + 20.0f + picture;
        break;
      case FAVORITE_TYPE_INTRO:
        height = 4.0f * rowHeight;
        break;
      default:
        break;
    }
  }
  return Size(static_cast<float>(tableWidth), height);
}

NSUI::NSTableViewCell* captureList::makeCell() {
  NSUI::NSTableViewCell* cell = NSUI::NSTableViewCell::create();
  Sprite* picture = Sprite::create();
  picture->setAnchorPoint(Vec2::ANCHOR_TOP_RIGHT);
  picture->setTag(kPictureTag);
  cell->addChild(picture);

  Sprite* badge = Sprite::create();
  badge->setAnchorPoint(Vec2::ANCHOR_TOP_RIGHT);
  badge->setScale(kBadgeScale);
  badge->setTag(kBadgeTag);
  cell->addChild(badge);

  ui::CheckBox* box = ui::CheckBox::create(kCheckBoxOff, kCheckBoxOn);
  box->setAnchorPoint(Vec2::ANCHOR_TOP_RIGHT);
  box->setTag(kCheckBoxTag);
  box->addEventListener([this](Ref* sender, ui::CheckBox::EventType event) { onCheckBox(sender, event); });
  cell->addChild(box, 200);

  Label* label = Label::createWithSystemFont("", "", kLabelFontSize);
  label->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  label->setTextColor(Color4B::WHITE);
  label->setTag(kLabelTag);
  cell->addChild(label, 200);

  ui::Scale9Sprite* bubble = ui::Scale9Sprite::create(kBubble);
  if (!bubble) bubble = ui::Scale9Sprite::create();
  bubble->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  bubble->setTag(kBubbleTag);
  cell->addChild(bubble, 99);
  return cell;
}

NSUI::NSTableViewCell* captureList::tableCellAtIndex(NSUI::NSTableView* table, int64_t index, const Size&) {
  // A cell already shown for this index is refilled in place; otherwise a recycled cell is taken,
  // and a new one is made only when none is left.
  NSUI::NSTableViewCell* cell = table->cellAtIndex(index);
  if (!cell) cell = table->dequeueCell();
  if (!cell) cell = makeCell();
  listObject* row = rowAt(index);
  // An index without a listObject returns the cell unfilled, still showing what it last held.
  if (!row) return cell;
  // The size is computed again because both fill methods lay the children out from it.
  const Size size = tableCellSizeForIndex(table, index, row);
  if (isFileRow(row))
    fillFileRow(cell, row, size);
  else
    fillTextRow(cell, row, size);
  return cell;
}

void captureList::fillFileRow(NSUI::NSTableViewCell* cell, listObject* row, const Size& size) {
  const float w = size.width, h = size.height;
  // Children are right-aligned, leaving checkBoxSpace + marginX for the check box: at width 300
  // the picture's top-right corner is at x 260 and the check box's at x 290.
  const float right = w - static_cast<float>(checkBoxSpace + marginX);
  if (auto* picture = dynamic_cast<Sprite*>(cell->getChildByTag(kPictureTag))) {
    // A recycled cell may still wait for the picture of its previous row.
    cancelImageLoads(picture);
    picture->setVisible(true);
    picture->setPosition(Vec2(right, h - static_cast<float>(marginY)));
    // The half-size placeholder shows until a loaded image replaces it.
    picture->setTexture(kPlaceholder);
    picture->setScale(kPlaceholderScale);
    // Captures load straight from their file into the space left of the check box. DICOM rows load
    // their PNG with the row's spacing ratio, fitted above the badge band. A DICOM row whose PNG
    // does not exist yet asks for one and keeps the placeholder.
    if (row->type == FAVORITE_TYPE_CAPTURE) {
      loadImageAspectFit(picture, row->image, Size(right, h - static_cast<float>(marginY)), 1.0f);
    } else if (FileUtils::getInstance()->isFileExist(row->thumbnailPath())) {
      loadImageAspectFit(picture, row->thumbnailPath(),
                         Size(right, h - 2.0f * static_cast<float>(marginY) - 20.0f), row->scale);
    } else {
      requestThumbnail(row);
    }
  }
  if (auto* badge = dynamic_cast<Sprite*>(cell->getChildByTag(kBadgeTag))) {
    badge->setPosition(Vec2(right, static_cast<float>(marginY) * 0.8f + 20.0f));
    // A recycled cell may still show a badge from a DICOM row, so visibility is set for every row.
    badge->setVisible(row->type == FAVORITE_TYPE_DICOM);
    if (row->type == FAVORITE_TYPE_DICOM) badge->setTexture(kDicomBadge);
  }
  if (auto* box = dynamic_cast<ui::CheckBox*>(cell->getChildByTag(kCheckBoxTag))) {
    box->setVisible(true);
    box->setPosition(Vec2(w - static_cast<float>(marginX), h - static_cast<float>(marginY)));
    // The check box carries its row so onCheckBox can write the state back, and setSelected gives
    // a recycled box the state of its new row.
    box->setUserObject(row);
    box->setSelected(row->selected);
  }
  if (Node* label = cell->getChildByTag(kLabelTag)) label->setVisible(false);
  if (Node* bubble = cell->getChildByTag(kBubbleTag)) bubble->setVisible(false);
}

void captureList::fillTextRow(NSUI::NSTableViewCell* cell, listObject* row, const Size& size) {
  const float w = size.width, h = size.height;
  // Hidden rather than removed, so the cell can serve a file row again.
  for (int tag : {kPictureTag, kBadgeTag, kCheckBoxTag})
    if (Node* child = cell->getChildByTag(tag)) child->setVisible(false);
  // Stops a pending picture load on a cell that now shows text.
  cancelImageLoads(cell->getChildByTag(kPictureTag));
  // Clearing the user object detaches the hidden box from its former row, so onCheckBox finds no
  // row to change.
  if (auto* box = dynamic_cast<ui::CheckBox*>(cell->getChildByTag(kCheckBoxTag))) box->setUserObject(nullptr);
  auto* label = dynamic_cast<Label*>(cell->getChildByTag(kLabelTag));
  auto* bubble = dynamic_cast<ui::Scale9Sprite*>(cell->getChildByTag(kBubbleTag));
  if (!label || !bubble) return;
  const bool marker = row->type == FAVORITE_TYPE_MARKER;
  // Any type other than a marker or the intro leaves the cell blank.
  if (row->type != FAVORITE_TYPE_MARKER && row->type != FAVORITE_TYPE_INTRO) {
    label->setVisible(false);
    bubble->setVisible(false);
    return;
  }
  label->setVisible(true);
  label->setPosition(Vec2(w * 0.5f, h * 0.5f));
  if (marker) {
    label->setHorizontalAlignment(TextHAlignment::CENTER);
    // Zero dimensions let the label size itself to the time text; its width is then fixed at that
    // measured width, which the bubble copies.
    label->setDimensions(0, 0);
    label->setString(row->updateTime);
    label->setWidth(label->getContentSize().width);
  } else {
    // The intro wraps at 80% of the row width inside a bubble of 85% by 120 points; a marker's
    // bubble is as wide as its label and 30 points high.
    label->setString(kIntroText);
    label->setWidth(w * 0.8f);
    label->setHorizontalAlignment(TextHAlignment::LEFT);
  }
  bubble->setVisible(true);
  bubble->setPosition(label->getPosition());
  // The cap insets keep the bubble's corners from stretching when it is resized.
  bubble->setCapInsets(kBubbleInsets);
  bubble->setContentSize(marker ? Size(label->getContentSize().width, 30) : Size(w * 0.85f, 120));
}

void captureList::tableCellLeftMenu(NSUI::NSTableView*, NSUI::NSTableViewMenu* menu) {
  // Both swipe menus are hidden, so rows offer no left or right actions.
  if (menu) menu->setVisible(false);
}

void captureList::tableCellRightMenu(NSUI::NSTableView*, NSUI::NSTableViewMenu* menu) {
  if (menu) menu->setVisible(false);
}

// ---------------------------------------------------------------------------
// Touches and check boxes

void captureList::tableCellTouched(NSUI::NSTableView*, NSUI::NSTableViewCell* cell, const Vec2& point) {
  if (!cell) return;
  // Text rows ignore touches.
  listObject* row = rowAt(cell->rowIndex);
  if (!isFileRow(row)) return;
  auto* picture = dynamic_cast<Sprite*>(cell->getChildByTag(kPictureTag));
  if (!picture) return;
  // The picture's drawn size is its texture rect times its scale, raised to at least 50 points per
  // side. With the anchor at the top right, the hit area extends left and down from its position.
  // A 40 × 40 placeholder at scale 0.5 draws 20 × 20 but takes touches in a 50 × 50 square.
  const Size texture = picture->getTextureRect().size;
  const float width = std::max(kMinHitSide, texture.width * picture->getScaleX());
  const float height = std::max(kMinHitSide, texture.height * picture->getScaleY());
  const Vec2 topRight = picture->getPosition();
  if (point.x > topRight.x - width && point.x < topRight.x && point.y > topRight.y - height && point.y < topRight.y)
    openRow(row);
}

void captureList::openRow(listObject* row) {
  // Without a callback, or for a text row, nothing opens.
  if (!openCallback || !isFileRow(row)) return;
  openCallback(row->image, row->type);
}

void captureList::onCheckBox(Ref* sender, ui::CheckBox::EventType) {
  auto* box = dynamic_cast<ui::CheckBox*>(sender);
  if (!box) return;
  // Each row keeps its own selected flag, so the state survives cell recycling.
  if (auto* row = dynamic_cast<listObject*>(box->getUserObject())) row->selected = box->isSelected();
}

void captureList::setAllChecked(bool state) {
  if (!tableView) return;
  // Works on a copy of the rows. A row already in the wanted state is skipped, and each changed
  // one is refreshed so its shown check box follows row->selected.
  const Vector<Ref*> rows = tableView->getRows();
  for (ssize_t i = 0; i < rows.size(); ++i) {
    auto* row = dynamic_cast<listObject*>(rows.at(i));
    if (!row || row->selected == state) continue;
    row->selected = state;
    tableView->updateCellSizeAtIndex(i);
  }
}

// ---------------------------------------------------------------------------
// Removal and sharing

void captureList::removeChecked() {
  if (!tableView) return;
  // The loop walks a copy because removeItem changes the list view's own rows.
  const Vector<Ref*> rows = tableView->getRows();
  auto* files = FileUtils::getInstance();
  dicomDB* db = library();
  for (Ref* item : rows) {
    auto* row = dynamic_cast<listObject*>(item);
    if (!isFileRow(row) || !row->selected) continue;
    // The cached texture is dropped before its file is deleted.
    if (auto* cache = Director::getInstance()->getTextureCache()) cache->removeTextureForKey(row->image);
    files->removeFile(row->image);
    files->removeFile(row->thumbnailPath());
    tableView->removeItem(row);
    // Without a library, the files and rows still go but the library entries remain.
    if (db) db->deleteFavorite(row->ID);
  }
  // Removing the last file under a marker leaves a trailing marker, which ensureIntroRow drops; a
  // table left empty gets the intro row.
  ensureIntroRow();
  // The first row is opened so the right side shows a remaining file; when it is a marker or the
  // intro row, openRow does nothing.
  if (tableView->getRowCount() > 0) openRow(rowAt(0));
}

std::string captureList::shareChecked() {
  if (!tableView) return "";
  const Vector<Ref*> rows = tableView->getRows();
  std::string list;
  std::vector<std::string> files;
  bool withDicom = false;
  for (Ref* item : rows) {
    auto* row = dynamic_cast<listObject*>(item);
    if (!isFileRow(row) || !row->selected) continue;
    // Checked files are keyed by their position among the checked ones: two checked files give
    // {"0": first, "1": second, "number": "2"}.
    setJsonString(list, std::to_string(files.size()), row->image);
    files.push_back(row->image);
    withDicom = withDicom || row->type == FAVORITE_TYPE_DICOM;
  }
  // With nothing checked there is no mail and no usage event.
  if (files.empty()) return "";
  setJsonString(list, "number", std::to_string(files.size()));

  std::string answer;
  // Any DICOM file among the checked ones brings the localized subject and body; captures alone
  // are sent with neither.
  if (withDicom) {
    const std::string subject = NSUI::getLocalizedString("shareToSubject");
    const std::string body = safeBase64DecodeString(NSUI::getLocalizedString("shareToBody"));
    answer = NSUI::sendMail(subject, body, files);
    addStat(kEventShareWithDicom);
  } else {
    answer = NSUI::sendMail("", "", files);
    addStat(kEventShareCaptures);
  }
  // The mail call's answer only chooses a message; the list is returned whatever the mail program
  // did.
  if (answer == "NoValidMailConfig") {
    showMessage(kMailConfigMessage, kMailConfigSeconds);
  } else if (answer == "not support") {
    const std::string text = NSUI::getLocalizedString("mailNotAvailable");
    // The no-mail message shows only when a localized text exists.
    if (!text.empty()) showMessage(text, kNoMailSeconds);
  }
  return list;
}

// ---------------------------------------------------------------------------
// Thumbnails

void captureList::requestThumbnail(listObject* row) {
  {
    std::lock_guard<std::mutex> lock(thumbnails->mutex);
    // A favourite already being made, or known to have failed, starts nothing: one attempt at a
    // time, and none after a failure.
    if (thumbnails->running.count(row->ID) || thumbnails->failed.count(row->ID)) return;
    thumbnails->running.insert(row->ID);
  }
  std::string json;
  setJsonString(json, "file", row->image);
  setJsonString(json, "id", std::to_string(row->ID));
  ++attemptsStarted;
  // A counted job: the program's end waits for it.
  new NSUI::NSRunableThread([json = std::move(json), owner = static_cast<void*>(this), state = thumbnails](void*) {
    makeThumbnail(json, owner, state);
  }, nullptr);
}

// Runs on the worker thread: reads the path and id back from the JSON, converts the DICOM file
// into the PNG beside it, and records the outcome.
void captureList::makeThumbnail(std::string json, void* table, std::shared_ptr<thumbnailState> state) {
  const std::string file = getJsonStringWithDefault(json, "file", "");
  const std::string id = getJsonStringWithDefault(json, "id", "");
  bool made = false;
  {
    // The reader lives in its own scope, so it is closed before the lock is taken and before the
    // notification is posted.
    dcmSDK::dcmReader reader;
    if (reader.setFile(file.c_str())) made = reader.convertToPngFile(thumbnailName(file).c_str(), true);
  }
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->running.erase(std::atoi(id.c_str()));
    // A failed id goes into failed, so requestThumbnail does not try it again while the state
    // lives.
    if (!made) state->failed.insert(std::atoi(id.c_str()));
  }
  // Only a thumbnail that was made is announced; a failure leaves the row on its placeholder.
  if (made)
    if (auto* centre = NSUI::NSNotificationCenter::getInstance())
      centre->postNotificationText(nullptr, NOTIFY_THUMBNAIL_READY, id, table, false);
}

void captureList::onNotification(Ref*, unsigned int id, NSUI::NSNotificationData* data) {
  if (id != NOTIFY_THUMBNAIL_READY || !tableView || !data) return;
  // The notification's text is the favourite id; atoi gives 0 for any other text.
  const int32_t favorite = std::atoi(data->text.c_str());
  {
    std::lock_guard<std::mutex> lock(thumbnails->mutex);
    thumbnails->running.erase(favorite);
  }
  // Only a shown row is refreshed; a row off screen finds the PNG the next time it is filled.
  if (tableView->getVisibleCells().empty()) return;
  // The first visible row with the id is refreshed, and refilling its cell loads the thumbnail
  // from disk.
  for (int64_t i = tableView->getFirstVisibleRow(); i <= tableView->getLastVisibleRow(); ++i) {
    listObject* row = rowAt(i);
    if (row && row->ID == favorite) {
      tableView->updateCellSizeAtIndex(i);
      break;
    }
  }
}
