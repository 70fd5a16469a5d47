/*
 * Provides the shared machinery of measurement actors drawn over an image. It holds the
 * measurement record, reacts to window redraws and change notifications, places the label and
 * number texts, converts world points to the screen through the scene camera, and asks for
 * statistics. attach subscribes to change and redraw notifications; onNotification raises dirty
 * and labelMoved, and finishRedraw clears them and records the camera so that viewChangedSinceDraw
 * can notice pans and zooms. shapeChanged caches the inputs a shape was last built from, so a
 * rebuild can be skipped when nothing moved. requestStatistics posts a copy of the record, and
 * takeStatisticsAnswer accepts only answers for the same slice and number.
 */
#include "imaging/view/isActorROIBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/platform/Device.h"
#include "engine/ui/LayoutParameter.h"
#include "imaging/view/isActorImage.h"
#include "imaging/view/isActorManager.h"
#include "imaging/view/isActorOverlay.h"
#include "imaging/view/isRenderWindow.h"
#include "imaging/view/isRenderWindowBase.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSNotifyIds.h"

namespace isImageSDK {

// Makes a new record of the same kind and copies the source into it. A null record, an unknown
// kind, or a kind that does not match the object's real type gives null.
ROIData* copyROIRecord(const ROIData* record) {
  if (!record) return nullptr;
  switch (record->kind) {
    case ROI_KIND_LINE:
      if (auto* from = dynamic_cast<const ROILine*>(record)) {
        ROILine* copy = ROILine::create();
        from->copyTo(copy);
        return copy;
      }
      break;
    case ROI_KIND_ANGLE:
      if (auto* from = dynamic_cast<const ROIAngle*>(record)) {
        ROIAngle* copy = ROIAngle::create();
        from->copyTo(copy);
        return copy;
      }
      break;
    case ROI_KIND_POINT:
      if (auto* from = dynamic_cast<const ROIPoint*>(record)) {
        ROIPoint* copy = ROIPoint::create();
        from->copyTo(copy);
        return copy;
      }
      break;
    case ROI_KIND_CIRCLE:
      if (auto* from = dynamic_cast<const ROICircle*>(record)) {
        ROICircle* copy = ROICircle::create();
        from->copyTo(copy);
        return copy;
      }
      break;
    case ROI_KIND_POLYGON:
      if (auto* from = dynamic_cast<const ROIPolygon*>(record)) {
        ROIPolygon* copy = ROIPolygon::create();
        from->copyTo(copy);
        return copy;
      }
      break;
    default:
      break;
  }
  return nullptr;
}

// Removes nodes through the base clear, stops notifications to this actor and releases the held
// record.
isActorROIBase::~isActorROIBase() {
  isActorObject::clear();
  if (auto* nc = NSUI::NSNotificationCenter::getInstance()) nc->removeAllObservers(this);
  if (roiData) roiData->release();
  roiData = nullptr;
}

// After clear, the label and number are made again by setLabelText and setNumberPosition, and
// fitLabel waits until placeLabel supplies a shape again.
void isActorROIBase::clear() {
  isActorObject::clear();
  if (auto* nc = NSUI::NSNotificationCenter::getInstance()) nc->removeAllObservers(this);
  if (roiData) roiData->release();
  roiData = nullptr;
  labelText = nullptr;
  numberText = nullptr;
  labelShapeKnown = false;
}

bool isActorROIBase::init() {
  isActorObject::init();
  roiData = nullptr;
  dirty = false;
  labelMoved = false;
  // -1 means no point is selected, so drawHandles draws nothing.
  selectedPoint = -1;
  labelText = nullptr;
  numberText = nullptr;
  labelShapeKnown = false;
  number = 0;
  fontSize = 15.0f;
  fixedLabelScale = false;
  handleSize = 10.0f;
  return true;
}

// Each registration is tied to object and routes to onNotification.
void isActorROIBase::addObserver(int id, void* object) {
  auto* nc = NSUI::NSNotificationCenter::getInstance();
  if (!nc) return;
  nc->addObserver(
      this, object,
      [this](cocos2d::Ref* sender, unsigned int n, NSUI::NSNotificationData* data) { onNotification(sender, n, data); },
      id);
}

// Every earlier registration is dropped first, so reattaching never doubles callbacks; without a
// window nothing is observed. Change notices are heard both for the window and for this actor
// itself.
void isActorROIBase::attach(isRenderWindowBase* window) {
  isActorObject::attach(window);
  if (auto* nc = NSUI::NSNotificationCenter::getInstance()) nc->removeAllObservers(this);
  if (!renderWindow) return;
  addObserver(NOTIFY_ROI_CHANGED, renderWindow);
  addObserver(NOTIFY_WINDOW_DRAWN, renderWindow);
  addObserver(NOTIFY_ROI_CHANGED, this);
}

// A record equal to the held one is ignored, leaving dirty as it was. The new record is retained
// before the old one is released, so passing the held record itself cannot free it in between.
// Passing null drops the record and still marks the actor dirty.
void isActorROIBase::setROIData(ROIData* data) {
  if (roiData && data && roiData->equal(data)) return;
  if (data) data->retain();
  if (roiData) roiData->release();
  roiData = data;
  dirty = true;
}

void isActorROIBase::onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data) {
  if (id == static_cast<unsigned>(NOTIFY_WINDOW_DRAWN)) {
    // Pixel-placed parts follow the view: a redraw without new statistics.
    if (!dirty && viewChangedSinceDraw()) {
      dirty = true;
      labelMoved = true;
    }
    // Corner texts fill in, change and move on their own: a label placed
    // clear of them follows.
    if (!dirty && labelShapeKnown && labelText && !labelText->movedByUser && cornerTexts() != labelObstacles)
      fitLabel();
    // Runs on every redraw, after the flags are settled.
    update();
    return;
  }
  if (id == static_cast<unsigned>(NOTIFY_ROI_CHANGED)) {
    // A change notice counts only for an equal record. A notice whose sender is the label text
    // marks both the shape and the label for redraw.
    if (data && data->object && roiData && roiData->equal(data->object)) dirty = true;
    if (sender && labelText && sender == static_cast<cocos2d::Ref*>(labelText)) {
      dirty = true;
      labelMoved = true;
    }
  }
}

void isActorROIBase::update() {
  // Without a window both flags stay set until a redraw happens with one.
  if ((dirty || labelMoved) && renderWindow) {
    dirty = false;
    labelMoved = false;
  }
}

int isActorROIBase::labelOffset() {
  // Two millimetres in pixels from the screen density, truncated: 160 dpi gives 160 * 2 / 25.4 =
  // 12.6, so 12.
  return static_cast<int>(static_cast<float>(cocos2d::Device::getDPI()) * 2.0f / 25.4f);
}

void isActorROIBase::setLabelText(const std::string& text) {
  // The label node is made with the first text and reused afterwards. fixedLabelScale must be set
  // before that first call to take effect.
  if (!labelText) {
    labelText = isNodeText::create();
    if (!labelText) return;
    labelText->setFontSize(fontSize);
    addNode(labelText);
    labelText->setTextColor(cocos2d::Color4B::WHITE);
    labelText->setAnchorPoint(cocos2d::Vec2::ANCHOR_BOTTOM_LEFT);
    labelText->setTouchEnabled(true);
    labelText->setLocalZOrder(1000);
    labelText->setLayoutParameter(cocos2d::ui::LayoutParameter::create());
    if (fixedLabelScale) labelText->setTouchScaleChangeEnabled(false);
  }
  std::string shown = text;
  // The number prefix appears only on a label the user moved, with a positive number and a
  // non-empty text: number 3 and "Area" give "3. Area".
  if (!text.empty() && number > 0 && labelText->movedByUser) shown = NSUI::formatString("%i. %s", number, text.c_str());
  labelText->setString(shown);
  // Refit after every text change, because placement depends on the label's content size.
  fitLabel();
}

void isActorROIBase::placeLabel(const cocos2d::Rect& shape) {
  labelShape = shape;
  labelShapeKnown = true;
  // fitLabel does nothing until a shape is known, so this call is what enables automatic
  // placement.
  fitLabel();
}

namespace {

// Area of the intersection, or 0 when the rectangles only touch or are apart: (0,0,10,10) and
// (5,5,10,10) share 5 * 5 = 25.
float overlapArea(const cocos2d::Rect& a, const cocos2d::Rect& b) {
  const float w = std::min(a.getMaxX(), b.getMaxX()) - std::max(a.getMinX(), b.getMinX());
  const float h = std::min(a.getMaxY(), b.getMaxY()) - std::max(a.getMinY(), b.getMinY());
  return w > 0 && h > 0 ? w * h : 0.0f;
}

}  // namespace

// Empty when the window is not an isRenderWindow, has no actor manager, or has no overlay yet;
// findOverlayActor never creates one.
std::vector<cocos2d::Rect> isActorROIBase::cornerTexts() const {
  auto* window = dynamic_cast<isRenderWindow*>(renderWindow);
  isActorManager* manager = window ? window->getActorManager() : nullptr;
  isActorOverlay* overlay = manager ? manager->findOverlayActor() : nullptr;
  return overlay ? overlay->getCornerTextRects() : std::vector<cocos2d::Rect>();
}

void isActorROIBase::fitLabel() {
  // Does nothing for a label the user moved or before a shape is known.
  if (!labelText || labelText->movedByUser || !labelShapeKnown) return;
  const float o = static_cast<float>(labelOffset());
  const cocos2d::Size size = labelText->getContentSize();
  // Left-aligned above the shape, else right-aligned or below where an edge
  // is in the way.
  const float leftX = labelShape.getMinX(), rightX = labelShape.getMaxX() - size.width;
  const float aboveY = labelShape.getMaxY() + o, belowY = labelShape.getMinY() - o - size.height;
  if (!renderWindow) {
    labelText->setPosition(cocos2d::Vec2(leftX, aboveY));
    return;
  }
  const cocos2d::Size area = renderWindow->getContentSize();
  auto inside = [&](float px, float py) {
    // Keeps the label inside the window. x is clamped to the right limit first and then to 0, so a
    // label wider than the window starts at 0; y is clamped to 0 first and then to the top limit.
    px = std::max(std::min(px, area.width - size.width), 0.0f);
    py = std::min(std::max(py, 0.0f), area.height - size.height);
    return cocos2d::Vec2(px, py);
  };
  // Example: window 800 wide, label 120 wide, shape starting at x 720. Since 720 + 120 > 800, the
  // label is right-aligned at the shape's maxX - 120.
  const bool right = leftX + size.width > area.width;
  const bool below = aboveY + size.height > area.height;
  const float x = right ? rightX : leftX, otherX = right ? leftX : rightX;
  const float y = below ? belowY : aboveY, otherY = below ? aboveY : belowY;

  // Stored so onNotification can tell later whether the corner texts changed since this placement.
  labelObstacles = cornerTexts();
  const cocos2d::Vec2 usual = inside(x, y);
  if (labelObstacles.empty()) {
    labelText->setPosition(usual);
    return;
  }
  // The corner texts are in the way: the other places beside the shape,
  // then places just off each corner text, nearest first. The first that
  // clears every corner text without covering the shape wins, else the
  // place that covers the least of them.
  std::vector<cocos2d::Vec2> candidates = {usual,
                                           inside(x, otherY),
                                           inside(otherX, y),
                                           inside(otherX, otherY),
                                           inside(labelShape.getMaxX() + o, labelShape.getMidY() - size.height / 2),
                                           inside(labelShape.getMinX() - o - size.width,
                                                  labelShape.getMidY() - size.height / 2)};
  std::vector<cocos2d::Vec2> off;
  for (const cocos2d::Rect& r : labelObstacles) {
    off.push_back(inside(usual.x, r.getMinY() - size.height));
    off.push_back(inside(usual.x, r.getMaxY()));
    off.push_back(inside(r.getMaxX(), usual.y));
    off.push_back(inside(r.getMinX() - size.width, usual.y));
  }
  // The stable sort keeps equally distant spots in the order they were generated.
  std::stable_sort(off.begin(), off.end(), [&](const cocos2d::Vec2& a, const cocos2d::Vec2& b) {
    return a.distanceSquared(usual) < b.distanceSquared(usual);
  });
  candidates.insert(candidates.end(), off.begin(), off.end());
  cocos2d::Vec2 best = usual;
  float bestOverlap = -1;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const cocos2d::Rect box(candidates[i], size);
    // The usual place may overlap the shape and stays the fallback; every other candidate must
    // keep off the shape.
    if (i > 0 && overlapArea(box, labelShape) > 0) continue;
    float overlap = 0;
    for (const cocos2d::Rect& r : labelObstacles) overlap += overlapArea(box, r);
    // Ties keep the earlier candidate, and the first candidate with no overlap ends the search.
    if (bestOverlap < 0 || overlap < bestOverlap) {
      best = candidates[i];
      bestOverlap = overlap;
      if (overlap == 0) break;
    }
  }
  labelText->setPosition(best);
}

void isActorROIBase::setNumberPosition(float x, float y) {
  const int o = labelOffset();
  // The number text exists only for a label the user moved. Its middle-right anchor ends it o
  // pixels left of (x, y). A negative number hides it; zero shows "0 ".
  if (!labelText || !labelText->movedByUser) return;
  if (!numberText) {
    numberText = isNodeText::create();
    if (!numberText) return;
    numberText->setFontSize(fontSize);
    addNode(numberText);
    numberText->setTextColor(cocos2d::Color4B::WHITE);
    numberText->setAnchorPoint(cocos2d::Vec2::ANCHOR_MIDDLE_RIGHT);
    numberText->setLayoutParameter(cocos2d::ui::LayoutParameter::create());
  }
  numberText->setPosition(cocos2d::Vec2(x - static_cast<float>(o), y));
  if (number < 0) {
    numberText->setVisible(false);
    return;
  }
  if (!numberText->isVisible()) numberText->setVisible(true);
  numberText->setString(NSUI::formatString("%i ", number));
}

cocos2d::Vec3 isActorROIBase::screenOf(const cocos2d::Vec3& world) const {
  cocos2d::Vec3 out = world;
  // Without a window or camera, the world point is returned unchanged.
  if (renderWindow && renderWindow->getSceneCamera()) renderWindow->getSceneCamera()->worldToScreen(world, &out);
  return out;
}

void isActorROIBase::cameraAxes(cocos2d::Vec3* x, cocos2d::Vec3* y) const {
  *x = cocos2d::Vec3(1, 0, 0);
  *y = cocos2d::Vec3(0, 1, 0);
  // Defaults to the world x and y axes. With a camera, the screen's y axis is taken as the
  // negation of the camera's up vector.
  if (renderWindow && renderWindow->getSceneCamera()) {
    const CameraState& s = renderWindow->getSceneCamera()->getCameraState();
    *x = s.rightAxis;
    *y = -s.up;
  }
}

float isActorROIBase::worldPixelSize() const {
  isCamera* camera = renderWindow ? renderWindow->getSceneCamera() : nullptr;
  // World length of one screen pixel, measured between two screen points one pixel apart at depth
  // 1. A perspective view, or no camera, gives 1.
  if (!camera || camera->perspective) return 1.0f;
  cocos2d::Vec3 a, b;
  camera->screenToWorld(cocos2d::Vec3(0, 0, 1), &a);
  camera->screenToWorld(cocos2d::Vec3(1, 0, 1), &b);
  return a.distance(b);
}

void isActorROIBase::drawHandles(isDrawNode* node) {
  if (!roiData || !node) return;
  const int n = roiData->getPointCount();
  // Draws nothing unless an in-range point is selected. Then every point gets a handle, and the
  // selected one is red.
  if (selectedPoint < 0 || selectedPoint > n - 1) return;
  for (int i = 0; i < n; ++i)
    node->drawPoint(roiData->getPoint(i), handleSize, i == selectedPoint ? cocos2d::Color4F::RED : cocos2d::Color4F::YELLOW);
}

// Stores the camera state and window size that viewChangedSinceDraw compares against.
void isActorROIBase::rememberView() {
  if (!renderWindow || !renderWindow->getSceneCamera()) return;
  drawnCamera = renderWindow->getSceneCamera()->getCameraState();
  drawnSize = renderWindow->getContentSize();
  viewRemembered = true;
}

bool isActorROIBase::viewChangedSinceDraw() const {
  if (!viewRemembered || !renderWindow || !renderWindow->getSceneCamera()) return false;
  const CameraState& now = renderWindow->getSceneCamera()->getCameraState();
  // Compares the camera state byte by byte, so any differing byte counts as a view change.
  return std::memcmp(&now, &drawnCamera, sizeof(CameraState)) != 0 || !(renderWindow->getContentSize().equals(drawnSize));
}

// Ends a redraw: clears dirty, optionally clears labelMoved, and remembers the view for the next
// redraw.
void isActorROIBase::finishRedraw(bool clearLabelMoved) {
  dirty = false;
  if (clearLabelMoved) labelMoved = false;
  rememberView();
}

// Returns true when the shape must be rebuilt, recording its inputs when it is. usesAxes and
// pixelSized say which camera inputs the shape depends on. Without a record it always reports a
// change and forgets the cache.
bool isActorROIBase::shapeChanged(bool state, bool usesAxes, bool pixelSized) {
  ShapeInputs& was = shapeInputs;
  if (!roiData) {
    was.known = false;
    return true;
  }
  const int n = roiData->getPointCount();
  cocos2d::Vec3 right, up;
  float pixel = 0.0f;
  if (usesAxes || pixelSized) cameraAxes(&right, &up);
  // When pixelSized is false, pixel stays 0 and the tolerance below is 0, so a cached 0 must match
  // exactly.
  if (pixelSized) pixel = worldPixelSize();
  // A pan recomputes the camera's axes and pixel size with rounding noise
  // of a few ulps; shapes built for axes within 1e-4 of the current ones
  // are off by less than 1e-4 of their size, far below a pixel.
  auto near = [](const cocos2d::Vec3& a, const cocos2d::Vec3& b) { return (a - b).lengthSquared() <= 1e-8f; };
  // At pixel 0.5 the tolerance is 5e-5. Axes within 1e-4 in length (squared 1e-8) count as equal.
  bool same = was.known && static_cast<int>(was.points.size()) == n && was.selected == selectedPoint &&
              was.colour == roiData->color && was.handleSize == handleSize && was.state == state &&
              near(was.right, right) && near(was.up, up) && std::fabs(was.pixel - pixel) <= 1e-4f * pixel;
  for (int i = 0; same && i < n; ++i) same = was.points[static_cast<size_t>(i)] == roiData->getPoint(i);
  if (same) return false;
  was.known = true;
  was.points.resize(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) was.points[static_cast<size_t>(i)] = roiData->getPoint(i);
  was.selected = selectedPoint;
  was.colour = roiData->color;
  was.handleSize = handleSize;
  was.state = state;
  was.right = right;
  was.up = up;
  was.pixel = pixel;
  return true;
}

// Posts a copy of the record, tagged with the label number and the record's slice key that
// takeStatisticsAnswer checks. A pending request from this actor to the same owner is cancelled
// first, so only the latest shape is measured.
void isActorROIBase::requestStatistics() {
  if (!roiData || !renderWindow) return;
  ROIData* copy = copyROIRecord(roiData);
  if (!copy) return;
  auto* data = new NSUI::NSNotificationData();
  data->setObject(copy);
  data->intValue = number;
  data->indexValue = roiData->sliceKey;
  if (auto* nc = NSUI::NSNotificationCenter::getInstance()) {
    void* owner = statisticsOwner();
    nc->cancelNotifications(this, NOTIFY_ROI_INFO, owner);
    nc->postNotification(this, NOTIFY_ROI_INFO, data, owner, false);
  }
  data->release();
}

// The image actor when the window has one, else the window itself.
void* isActorROIBase::statisticsOwner() const {
  if (auto* window = dynamic_cast<isRenderWindow*>(renderWindow))
    if (isActorManager* actors = window->getActorManager())
      if (isActorImage* image = actors->findImageActor()) return image;
  return renderWindow;
}

// Returns true for any statistics id, even when the answer is stale or there is nothing to apply;
// false means some other id. An answer whose slice key or number differs belongs to another
// request and is ignored.
bool isActorROIBase::takeStatisticsAnswer(unsigned int id, NSUI::NSNotificationData* data) {
  if (id != static_cast<unsigned>(NOTIFY_ROI_INFO)) return false;
  if (!data || !roiData) return true;
  if (data->indexValue != roiData->sliceKey || data->intValue != number) return true;
  setLabelText(data->text);
  roiData->setLabel(data->text);
  return true;
}

}  // namespace isImageSDK
