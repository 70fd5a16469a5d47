/*
 * Reads the DICOM elements of one file on a worker thread and shows them as a table whose
 * description and value columns wrap. createWindow builds the viewer and calls setupList, which
 * puts an NSListView in place of the "dcmList" placeholder and reads the column positions and font
 * from the row layout. The first onEnterTransitionDidFinish starts the worker. readTags fills
 * tagRecords, and its completion reaches showTags only through the weak Link, which cleanup and
 * the destructor cut. The table delegate methods then size each row with the off-screen measure
 * label and fill its cell.
 */
#include "app/viewer/dcmInfoList.h"

#include <algorithm>
#include <cstring>

#include "dcmsdk/dcmSDK.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSNotificationCenter.h"

USING_NS_CC;

namespace {

template <class T>
T* child(Node* root, const std::string& name) {
  // Searches the whole subtree by name; gives nullptr when root is null, when nothing has that
  // name, or when the node found is not a T.
  return root ? dynamic_cast<T*>(root->getChildByNameDeep(name)) : nullptr;
}

void translate(Node* node) {
  if (auto* config = AppConfig::getInstance()) config->translateNode(node, "");
}

// Room between a column's text and the next column (or the row's end).
constexpr float kColumnGap = 10.0f;
// The rule under a row, as a share of a one-line row's height.
constexpr float kRuleShare = 0.03f;

// A row layout laid out at the cell's size; the rule under it keeps its
// one-line thickness however tall the row.
void fitRow(Node* layout, const Size& size) {
  layout->setContentSize(size);
  ui::Helper::doLayout(layout);
  // The rule is reset after doLayout so it stays 35 × 0.03 = 1.05 high even when the cell is, say,
  // 75 high.
  if (Node* rule = layout->getChildByName("tagInfo_line"))
    rule->setContentSize(Size(size.width, dcmInfoList::kRowHeight * kRuleShare));
}

// The reader gets the application's language index, or 0 when there is no Application instance.
int currentLanguage() {
  auto* app = Application::getInstance();
  return app ? static_cast<int>(app->getCurrentLanguage()) : 0;
}

}  // namespace

// Autoreleased; laidOutFor starts at -1, so the first layOutRow call always measures the row.
dcmInfoList::listObject* dcmInfoList::listObject::create(std::string tag, std::string intro, std::string value) {
  auto* row = new listObject();
  row->tag = std::move(tag);
  row->intro = std::move(intro);
  row->value = std::move(value);
  row->autorelease();
  return row;
}

// ------------------------------------------------------------------ window

NSUI::NSResponseWindow* dcmInfoList::createWindow() {
  auto* window = NSUI::NSResponseWindow::create();
  if (!window) return nullptr;
  window->enableAndroidReturnKey(true);
  auto* viewer = dcmInfoList::create();
  // When the viewer cannot be made, the empty window is still returned, and a lookup of "dcmInfo"
  // on it finds nothing.
  if (!viewer) return window;
  viewer->setupList();
  window->addChild(viewer);
  window->placePanel(viewer->panel);
  return window;
}

dcmInfoList::~dcmInfoList() {
  // Balances the retain in setupList.
  if (measure) measure->release();
  // Cut before waiting, so a completion queued for this viewer finds no viewer to call.
  if (link) link->viewer = nullptr;
  // A viewer that was never cleaned up still outlives its worker.
  waitDone();
}

bool dcmInfoList::init() {
  if (!Node::init()) return false;
  filePath.clear();
  // Makes the first onEnterTransitionDidFinish start the reading.
  loadPending = true;
  link = std::make_shared<Link>();
  link->viewer = this;
  setName("dcmInfo");
  if (Node* loaded = CSLoader::createNode(kPanelName)) {
    loaded->setName(kPanelName);
    addChild(loaded);
    // panel stays null when the layout file fails to load; setupList then skips the table and the
    // buttons.
    panel = loaded;
  }
  return true;
}

void dcmInfoList::setupList() {
  if (panel) translate(panel);
  highlightEnabled = false;
  Node* place = panel ? panel->getChildByNameDeep("dcmList") : nullptr;
  if (place) {
    tagTable = NSUI::NSListView::create();
    tagTable->setContentSize(place->getContentSize());
    tagTable->setAnchorPoint(place->getAnchorPoint());
    tagTable->setPosition(place->getPosition());
    // The table takes the placeholder's size, anchor, position, parent and z-order, so it shows
    // exactly where the placeholder was.
    place->getParent()->addChild(tagTable, place->getLocalZOrder());
    place->setVisible(false);
    tagTable->maxInertiaSpeed = kMaxInertiaSpeed;
    // With the delegate set, row sizes and cells come from tableCellSizeForIndex and
    // tableCellAtIndex.
    tagTable->delegate = this;
    tagTable->reloadData();
  }
  if (auto* back = child<ui::Button>(panel, "btn_back"))
    back->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
  // The columns and the font the rows measure their texts with.
  if (Node* row = CSLoader::createNode(kRowLayoutName)) {
    // When the row layout lacks these texts, the defaults (140 and 360, font size 16) stay.
    if (auto* intro = child<ui::Text>(row, "intro")) introX = intro->getPositionX();
    if (auto* value = child<ui::Text>(row, "value")) {
      valueX = value->getPositionX();
      fontName = value->getFontName();
      fontSize = value->getFontSize();
    }
  }
  measure = Label::createWithSystemFont("", fontName, fontSize);
  // The label is never added to the scene, so without this retain the autorelease pool would free
  // it at the end of the frame.
  if (measure) measure->retain();
}

void dcmInfoList::onEnterTransitionDidFinish() {
  Node::onEnterTransitionDidFinish();
  // Later transitions (for example after being re-added) do not read the file again.
  if (!loadPending) return;
  loadPending = false;
  startReading();
}

void dcmInfoList::startReading() {
  std::weak_ptr<Link> weak = link;
  // The job captures this directly, since waitDone in cleanup and in the destructor keeps the
  // viewer alive until the job ends; the completion holds only a weak link and does nothing once
  // the link is gone or cut.
  NSUI::NSRunableThread::create([this](void*) { readTags(); }, nullptr, this, [weak] {
    auto l = weak.lock();
    if (l && l->viewer) l->viewer->showTags();
  });
}

void dcmInfoList::cleanup() {
  // Waiting first means the worker has finished writing tagRecords before they are cleared below.
  waitDone();
  Node::cleanup();
  if (auto* center = NSUI::NSNotificationCenter::getInstance()) center->removeAllObservers(this);
  tagRecords.clear();
  // A completion still queued finds no viewer.
  if (link) link->viewer = nullptr;
}

void dcmInfoList::onButtonClicked(Ref* sender) {
  auto* button = dynamic_cast<Node*>(sender);
  if (!button || button->getName() != "btn_back") return;
  NSUI::NSResponseWindow::closeHolding(this);
}

// ------------------------------------------------------------------ reading

void dcmInfoList::readTags() {
  // The same length check in showTags keeps such a path from showing rows.
  if (filePath.size() < 3) return;
  dcmSDK::dcmReadTag reader;
  reader.setLanguage(currentLanguage());
  if (!reader.setFile(filePath.c_str())) return;
  int count = 0;
  dcmSDK::DicomTags** list = reader.getTagList(count);
  if (!list) return;
  // The reader's records go with it: the rows keep copies.
  tagRecords.reserve(tagRecords.size() + static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const dcmSDK::DicomTags* r = list[i];
    if (!r) continue;
    // The copy is bounded by the field's size, so a field that fills its whole array without a
    // terminating zero is still read only within it.
    auto text = [](const char* field, size_t size) { return std::string(field, strnlen(field, size)); };
    tagRecords.push_back(TagRecord{text(r->tag, sizeof r->tag), text(r->value, sizeof r->value),
                                   text(r->description, sizeof r->description), r->isPrivate != 0});
  }
}

void dcmInfoList::showTags() {
  if (filePath.size() < 3 || !tagTable) return;
  // Two passes over the records: public records [A, C] and a private B in the order A, B, C become
  // the rows A, C, B. Each row is appended at the current row count.
  for (bool privatePass : {false, true})
    for (const TagRecord& r : tagRecords)
      if (r.isPrivate == privatePass)
        tagTable->insertRow(tagTable->getRowCount(), listObject::create(r.tag, r.description, r.value));
}

// ------------------------------------------------------------------ rows

float dcmInfoList::introWidth() const { return std::max(valueX - introX - kColumnGap, 1.0f); }

// With the default valueX of 360, a row 800 wide gives 800 − 360 − 10 = 430; a narrow row gives at
// least 1, so the label always has a width.
float dcmInfoList::valueWidth(float rowWidth) const { return std::max(rowWidth - valueX - kColumnGap, 1.0f); }

void dcmInfoList::layOutRow(listObject* row, float rowWidth) {
  // Measures once per width. The height is set to 35 before measuring, so a row keeps one-line
  // height when there is no measure label.
  if (!row || row->laidOutFor == rowWidth) return;
  row->laidOutFor = rowWidth;
  row->height = kRowHeight;
  if (!measure) return;
  // With a 20-high line, a value that wraps to 60 gives the row max(35, 60 + 35 − 20) = 75; a
  // one-line text gives 20 + 15 = 35.
  const float line = measure->getLineHeight();
  auto heightOf = [this, line](const std::string& text, float width) {
    // A zero height lets the label grow to the wrapped text; the result is never less than one
    // line.
    measure->setDimensions(width, 0);
    measure->setString(text);
    return std::max(measure->getContentSize().height, line);
  };
  row->introHeight = heightOf(row->intro, introWidth());
  row->valueHeight = heightOf(row->value, valueWidth(rowWidth));
  // The first line keeps the place it has in a one-line row; each further
  // line adds its height.
  row->height = std::max(kRowHeight, std::max(row->introHeight, row->valueHeight) + kRowHeight - line);
}

void dcmInfoList::placeWrapped(ui::Text* label, const std::string& text, float width, float height, float rowHeight) {
  if (!label) return;
  label->setString(text);
  label->setAnchorPoint(Vec2::ANCHOR_TOP_LEFT);
  label->setTextAreaSize(Size(width, height));
  label->setTextVerticalAlignment(TextVAlignment::TOP);
  const float line = measure ? measure->getLineHeight() : height;
  // The top of the first line sits (35 − line) / 2 below the row's top. With a 20-high line in a
  // 75-high row, Y = 67.5, the same 7.5 gap a centred line has in a 35-high row. Without the
  // measure label, height stands in for the line.
  label->setPositionY(rowHeight - (kRowHeight - line) * 0.5f);
}

Size dcmInfoList::tableCellSizeForIndex(NSUI::NSTableView* table, int64_t, Ref* rowData) {
  // The table's width, or the viewer's own width when no table is given.
  const float width = table ? table->getContentSize().width : getContentSize().width;
  auto* row = dynamic_cast<listObject*>(rowData);
  // Rows that are not listObjects get the one-line height.
  if (!row) return Size(width, kRowHeight);
  layOutRow(row, width);
  return Size(width, row->height);
}

NSUI::NSTableViewCell* dcmInfoList::tableCellAtIndex(NSUI::NSTableView* table, int64_t row, const Size& cellSize) {
  if (!table || row < 0 || row >= table->getRowCount()) return nullptr;
  auto* data = dynamic_cast<listObject*>(table->getRows().at(row));
  if (!data) return nullptr;
  // Reuses the cell shown at this index, then a dequeued one; only a new cell loads the row
  // layout, tagged 100 so later calls find it.
  NSUI::NSTableViewCell* cell = table->cellAtIndex(row);
  if (!cell) cell = table->dequeueCell();
  if (!cell) {
    cell = NSUI::NSTableViewCell::create();
    if (Node* layout = CSLoader::createNode(kRowLayoutName)) {
      fitRow(layout, cellSize);
      translate(layout);
      layout->setTag(kRowLayoutTag);
      cell->addChild(layout);
    }
  }
  cell->setContentSize(cellSize);
  layOutRow(data, cellSize.width);
  if (Node* layout = cell->getChildByTag(kRowLayoutTag)) {
    // A reused cell may have held a row of another height, so its layout is fitted again.
    if (!layout->getContentSize().equals(cellSize)) fitRow(layout, cellSize);
    auto* intro = child<ui::Text>(layout, "intro");
    if (auto* t = child<ui::Text>(layout, "tag")) {
      // Y is measured from the bottom, so height − 17.5 keeps the tag centred in the first 35 of a
      // tall row.
      t->setPositionY(cellSize.height - kRowHeight * 0.5f);
      t->setString(data->tag);
      // Tags deep in sequences (">>>(gggg,eeee)") are narrowed to end before
      // the description.
      t->setScale(1.0f);
      // Leaves a 6 gap before the description. For example, room 120 and width 150 give scaleX
      // 0.8. Without an "intro" label there is no narrowing.
      const float room = intro ? intro->getPositionX() - t->getPositionX() - 6.0f : 0.0f;
      const float width = t->getContentSize().width;
      if (room > 0 && width > room) t->setScaleX(room / width);
    }
    placeWrapped(intro, data->intro, introWidth(), data->introHeight, cellSize.height);
    placeWrapped(child<ui::Text>(layout, "value"), data->value, valueWidth(cellSize.width), data->valueHeight,
                 cellSize.height);
  }
  return cell;
}
