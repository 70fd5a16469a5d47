/*
 * Builds and maintains the overlay nodes of one render window. Corner blocks are made on demand by
 * getCornerBlock, each holding rows from makeRow, and the add methods put texts or buttons into a
 * corner's current row while also recording them in items. attach resets everything and subscribes
 * to the window's edge-letter and DICOM-information notifications; onNotification routes those to
 * setOrientationLabels and setPatientInfo. updateLayout recomputes item width, font size and row
 * height, then pushes them into every recorded item, row, block and edge letter.
 * getCornerTextRects reports where shown items sit in window coordinates, which measurement labels
 * use to keep clear of them.
 */
#include "imaging/view/isActorOverlay.h"

#include <algorithm>

#include "imaging/view/isNodeOverlay.h"
#include "imaging/view/isRenderWindow.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/widgets/NSLayout.h"

namespace isImageSDK {

namespace {

// Looked up on each call and may be null; every caller checks before use.
NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

// Rows of the left-hand blocks pack from the left, those of the right-hand
// blocks from the right.
constexpr int kRowLeft = cocos2d::ui::Layout::ROW_LEFT;
constexpr int kRowRight = cocos2d::ui::Layout::ROW_RIGHT;

// Slots 0 and 2 are the top-left and bottom-left blocks as cornerSlot maps them, so their rows
// pack with kRowLeft.
bool isLeftSlot(int slot) { return slot == 0 || slot == 2; }

// Relative codes of the edge letters: top, bottom, left, right centre.
constexpr int kEdgeCodes[4] = {2, 8, 4, 6};

// The key of the DICOM information that fills a field, or null.
const char* patientKey(int id) {
  // Maps an item's notification id to the JSON key setPatientInfo reads for it. Items bound to any
  // other id, including static texts, get null and are left untouched.
  switch (id) {
    case NOTIFY_OVERLAY_STUDY_ID: return "studyID";
    case NOTIFY_OVERLAY_SERIES_ID: return "seriesID";
    case NOTIFY_OVERLAY_HOSPITAL: return "hospital";
    case NOTIFY_OVERLAY_SERIES_TIME: return "seriesTime";
    case NOTIFY_OVERLAY_PATIENT: return "patient";
    case NOTIFY_OVERLAY_PATIENT_INFO: return "patientInfo";
    case NOTIFY_OVERLAY_IMAGE_DESC: return "imageDesc";
    default: return nullptr;
  }
}

}  // namespace

// The qualified call runs this class's clear, which runs the base clear and then clearItems.
isActorOverlay::~isActorOverlay() { isActorOverlay::clear(); }

// Sets the same defaults the header gives (30-point font, 34-pixel rows, width 100), so init
// always yields the state of a new object. forgetItems only drops pointers here.
bool isActorOverlay::init() {
  isActorObject::init();
  fontSize = 30;
  rowHeight = 34;
  itemWidth = 100;
  itemsVisible = true;
  forgetItems();
  return true;
}

// Earlier items are taken out and forgotten, and all earlier observers of this actor are dropped
// before new ones are added. Attaching twice therefore never delivers each notification twice.
void isActorOverlay::attach(isRenderWindowBase* window) {
  isActorObject::attach(window);
  clearItems();
  auto* nc = centre();
  if (nc) nc->removeAllObservers(this);
  if (renderWindow && nc) {
    // Both observers share one callback; onNotification tells the two ids apart.
    auto cb = [this](cocos2d::Ref* s, unsigned int i, NSUI::NSNotificationData* d) { onNotification(s, i, d); };
    nc->addObserver(this, renderWindow, cb, NOTIFY_OVERLAY_EDGE_LETTERS);
    nc->addObserver(this, renderWindow, cb, NOTIFY_DICOM_OVERLAY_INFO);
  }
  itemWidth = windowItemWidth();
  // A window that hides its content hides the overlay made for it too.
  itemsVisible = renderWindow ? renderWindow->isContentVisible() : true;
}

void isActorOverlay::clear() {
  isActorObject::clear();
  clearItems();
}

// Half the window's content width, truncated: a 1023-wide window gives 511. A window narrower than
// 2 pixels gives 100, and without a window the current width is kept.
int isActorOverlay::windowItemWidth() const {
  if (!renderWindow) return itemWidth;
  const int half = static_cast<int>(renderWindow->getContentSize().width / 2.0f);
  return half < 1 ? 100 : half;
}

// Codes 1, 3 and 7 get slots 0, 1 and 2. Every other code, including 9 and out-of-range codes,
// falls to slot 3.
int isActorOverlay::cornerSlot(int align) {
  switch (align) {
    case kTopLeft: return 0;
    case kTopRight: return 1;
    case kBottomLeft: return 2;
    default: return 3;
  }
}

// Resets records and pointers only; no node is detached here. clearItems takes the nodes out of
// the window first.
void isActorOverlay::forgetItems() {
  for (auto& corner : corners) corner = CornerRecord();
  items.clear();
  for (auto*& text : edgeTexts) text = nullptr;
}

// The nodes leave the window before the records that reach them are reset.
void isActorOverlay::clearItems() {
  detach();
  forgetItems();
}

// The slot's block must already exist, since the row is added to it. The new row is one item width
// wide and one row height tall, and becomes current. Returns null with nothing changed if creation
// fails.
NSUI::NSLayout* isActorOverlay::makeRow(int slot) {
  CornerRecord& corner = corners[slot];
  NSUI::NSLayout* row = NSUI::NSLayout::create();
  if (!row) return nullptr;
  corner.rows.push_back(row);
  corner.currentRow = row;
  row->setLayoutType(isLeftSlot(slot) ? kRowLeft : kRowRight);
  row->setContentSize(cocos2d::Size(static_cast<float>(itemWidth), static_cast<float>(rowHeight)));
  corner.block->addChild(row);
  return row;
}

// Making the block and making its first row are separate steps. A record whose block exists but
// has no current row gets a row without the block being added again.
isActorOverlay::CornerRecord& isActorOverlay::getCornerBlock(int align) {
  const int slot = cornerSlot(align);
  CornerRecord& corner = corners[slot];
  bool made = false;
  if (!corner.block) {
    corner.block = NSUI::NSLayout::create();
    // On failure the record comes back with a null block and a null row; callers check currentRow.
    if (!corner.block) return corner;
    // The bottom-right block keeps the code it was asked with when the
    // window can align by it; anything else would leave it unplaced.
    const int code = (slot == 3 && (align < 1 || align > 9)) ? kBottomRight : align;
    corner.block->setRelativeLayoutParameter(code, "", cocos2d::ui::Margin::ZERO);
    made = true;
  }
  // rowIndex counts rows after the first, so a fresh block is sized for one row.
  if (!corner.currentRow) {
    makeRow(slot);
    corner.rowIndex = 0;
  }
  // Only a newly made block is added to the actor and sized to (rowIndex + 1) * rowHeight, which
  // is 34 pixels for one row at the defaults. It takes the shared visibility, so a block made
  // while items are hidden starts hidden.
  if (made) {
    NSUI::NSLayout* block = corner.block;
    addNode(block);
    block->setZOrder(kBlockZOrder);
    block->setLayoutType(cocos2d::ui::Layout::VERTICAL);
    block->setContentSize(
        cocos2d::Size(static_cast<float>(itemWidth), static_cast<float>((corner.rowIndex + 1) * rowHeight)));
    block->setVisible(itemsVisible);
  }
  return corner;
}

// Returns null when the corner has no row or the text cannot be made. The text is recorded in
// items, which updateLayout, setPatientInfo and getCornerTextRects walk.
isNodeOverlayText* isActorOverlay::addCornerText(int align, const std::string& value) {
  CornerRecord& corner = getCornerBlock(align);
  if (!corner.currentRow) return nullptr;
  isNodeOverlayText* text = isNodeOverlayText::create();
  if (!text) return nullptr;
  corner.currentRow->addChild(text);
  // The cast yields null when the window is not an isRenderWindow.
  text->setRenderWindow(dynamic_cast<isRenderWindow*>(renderWindow));
  text->bindNotification(value, "", "", NOTIFY_OVERLAY_STATIC, false);
  text->setFontSize(static_cast<float>(fontSize));
  items.push_back(text);
  return text;
}

// Always goes into the top-right corner's current row. Its size follows rowHeight here and again
// in updateLayout.
isNodeOverlaySprite* isActorOverlay::addTopRightButton() {
  CornerRecord& corner = getCornerBlock(kTopRight);
  if (!corner.currentRow) return nullptr;
  isNodeOverlaySprite* button = isNodeOverlaySprite::create();
  if (!button) return nullptr;
  corner.currentRow->addChild(button);
  button->setRenderWindow(dynamic_cast<isRenderWindow*>(renderWindow));
  button->setButtonSize(static_cast<float>(rowHeight));
  items.push_back(button);
  return button;
}

// Bottom-right rows cannot be added. Otherwise the new row becomes current and the block grows by
// one row: a second row makes a 2 * 34 = 68-pixel block at the defaults.
void isActorOverlay::addCornerRow(int align) {
  if (align != kTopLeft && align != kTopRight && align != kBottomLeft) return;
  const int slot = cornerSlot(align);
  CornerRecord& corner = corners[slot];
  // A row asked for before the corner's first item: the new block's first
  // row is that row.
  if (!corner.block) {
    getCornerBlock(align);
    return;
  }
  if (!makeRow(slot)) return;
  corner.rowIndex += 1;
  corner.block->setContentSize(
      cocos2d::Size(static_cast<float>(itemWidth), static_cast<float>((corner.rowIndex + 1) * rowHeight)));
}

cocos2d::Node* isActorOverlay::findItem(const std::string& name) const {
  for (int slot : {0, 2, 1, 3}) {
    if (!corners[slot].block) continue;
    if (cocos2d::Node* node = corners[slot].block->getChildByNameDeep(name)) return node;
  }
  return nullptr;
}

// Does nothing when no node has that name.
void isActorOverlay::setItemVisible(const std::string& name, bool shown) {
  if (cocos2d::Node* node = findItem(name)) node->setVisible(shown);
}

// The stored state is what blocks and edge letters made later start with. Rows and items keep
// their own visibility, so an item hidden by setItemVisible stays hidden when all items are shown
// again.
void isActorOverlay::setItemsVisible(bool shown) {
  itemsVisible = shown;
  for (auto* text : edgeTexts)
    if (text) text->setVisible(shown);
  for (int slot : {0, 2, 1, 3})
    if (corners[slot].block) corners[slot].block->setVisible(shown);
}

// Only recorded items count, and each one's box is carried to window coordinates through its own
// transform and its parents' transforms. The result is the axis-aligned bounds of the four
// transformed corners.
std::vector<cocos2d::Rect> isActorOverlay::getCornerTextRects() const {
  std::vector<cocos2d::Rect> rects;
  if (!renderWindow) return rects;
  for (isNodeOverlay* item : items) {
    auto* node = dynamic_cast<cocos2d::Node*>(item);
    if (!node) continue;
    if (auto* text = dynamic_cast<cocos2d::ui::Text*>(node)) {
      const std::string& shown = text->getString();
      // An empty text, or one of only spaces, counts as nothing shown.
      if (shown.find_first_not_of(' ') == std::string::npos) continue;
    }
    // From the item up to the window: shown all the way, and its box
    // carried through each parent's placement.
    cocos2d::Mat4 toWindow = node->getNodeToParentTransform();
    bool shown = node->isVisible();
    cocos2d::Node* parent = node->getParent();
    for (; shown && parent && parent != renderWindow; parent = parent->getParent()) {
      shown = parent->isVisible();
      toWindow = parent->getNodeToParentTransform() * toWindow;
    }
    // Skipped when something on the way up is hidden, or when the chain ends without reaching the
    // window.
    if (!shown || parent != renderWindow) continue;
    const cocos2d::Size size = node->getContentSize();
    // Zero-size items would give empty rectangles, so they are dropped.
    if (size.width <= 0 || size.height <= 0) continue;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool first = true;
    for (const cocos2d::Vec2& corner : {cocos2d::Vec2(0, 0), cocos2d::Vec2(size.width, 0), cocos2d::Vec2(0, size.height),
                                        cocos2d::Vec2(size.width, size.height)}) {
      cocos2d::Vec3 p(corner.x, corner.y, 0);
      toWindow.transformPoint(&p);
      // The first corner seeds the bounds. For example, a 100x34 item whose parents only translate
      // by (10, 500) gives the rectangle (10, 500, 100, 34).
      x0 = first ? p.x : std::min(x0, p.x);
      y0 = first ? p.y : std::min(y0, p.y);
      x1 = first ? p.x : std::max(x1, p.x);
      y1 = first ? p.y : std::max(y1, p.y);
      first = false;
    }
    rects.emplace_back(x0, y0, x1 - x0, y1 - y0);
  }
  return rects;
}

void isActorOverlay::updateLayout() {
  // Needs a window; without one nothing changes.
  if (!renderWindow) return;
  itemWidth = windowItemWidth();
  // Four millimetres on the screen, within what stays legible and compact.
  fontSize = std::clamp(static_cast<int>(static_cast<float>(cocos2d::Device::getDPI()) * 4.0f / 25.4f), 20, 30);
  // Example: 160 dpi gives 160 * 4 / 25.4 = 25.2, so a 25-point font and 29-pixel rows. 96 dpi
  // gives 15, which is raised to 20.
  rowHeight = fontSize + 4;
  for (isNodeOverlay* item : items) {
    // Items of kind 1 are treated as texts and get the font size. Other items are tried as buttons
    // and get the row height.
    if (item->kind == 1) {
      if (auto* text = dynamic_cast<isNodeOverlayText*>(item)) text->setFontSize(static_cast<float>(fontSize));
    } else if (auto* button = dynamic_cast<isNodeOverlaySprite*>(item)) {
      button->setButtonSize(static_cast<float>(rowHeight));
    }
  }
  const cocos2d::Size rowSize(static_cast<float>(itemWidth), static_cast<float>(rowHeight));
  for (CornerRecord& corner : corners) {
    if (!corner.block) continue;
    // Block height comes from the number of rows it holds, e.g. three rows of 29 pixels give 87.
    corner.block->setContentSize(cocos2d::Size(rowSize.width, rowSize.height * static_cast<float>(corner.rows.size())));
    for (NSUI::NSLayout* row : corner.rows) {
      row->setContentSize(rowSize);
      isNodeOverlayText::fitRow(row);
    }
  }
  for (auto* text : edgeTexts)
    if (text) text->setFontSize(static_cast<float>(fontSize));
}

// Each edge letter is made once, placed by its code from kEdgeCodes, and kept. Later calls rebind
// only letters whose value or binding differs.
void isActorOverlay::setOrientationLabels(const std::string& top, const std::string& bottom, const std::string& left,
                                          const std::string& right) {
  const std::string* letters[4] = {&top, &bottom, &left, &right};
  for (int edge = 0; edge < 4; ++edge) {
    isNodeOverlayText*& text = edgeTexts[edge];
    if (!text) {
      text = isNodeOverlayText::create();
      // A failed creation skips that edge. Its slot stays null, so the next call tries again.
      if (!text) continue;
      text->setRelativeLayoutParameter(kEdgeCodes[edge], "", cocos2d::ui::Margin::ZERO);
      addNode(text);
      text->setFontSize(static_cast<float>(fontSize));
      text->setZOrder(kBlockZOrder);
      text->setVisible(itemsVisible);
    }
    // A pan or zoom posts the letters again: a letter already shown stays.
    if (text->notificationId == NOTIFY_OVERLAY_STATIC && text->getValue() == *letters[edge] &&
        text->prefix.empty() && text->suffix.empty() && !text->isTouchable())
      continue;
    text->bindNotification(*letters[edge], "", "", NOTIFY_OVERLAY_STATIC, false);
  }
}

// Only texts whose id maps to a key are filled, each read from the same JSON text.
void isActorOverlay::setPatientInfo(const std::string& json) {
  for (isNodeOverlay* item : items) {
    if (item->kind != 1) continue;
    const char* key = patientKey(item->notificationId);
    if (!key) continue;
    if (auto* text = dynamic_cast<isNodeOverlayText*>(item)) text->showValue(NSUI::UIJson::getJsonString(json, key));
  }
}

void isActorOverlay::onNotification(cocos2d::Ref* /*sender*/, unsigned int id, NSUI::NSNotificationData* data) {
  // A null notification payload is treated as empty text.
  const std::string text = data ? data->text : std::string();
  switch (id) {
    case NOTIFY_OVERLAY_EDGE_LETTERS: {
      using NSUI::UIJson;
      setOrientationLabels(UIJson::getJsonString(text, "t"), UIJson::getJsonString(text, "b"),
                           UIJson::getJsonString(text, "l"), UIJson::getJsonString(text, "r"));
      break;
    }
    case NOTIFY_DICOM_OVERLAY_INFO:
      setPatientInfo(text);
      break;
    default:
      break;
  }
}

}  // namespace isImageSDK
