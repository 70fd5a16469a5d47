/*
 * Implements the five measurement kinds on top of the base. Each kind's init builds its draw
 * node(s). setROIData turns away records of another kind. moveSelectedPoint moves the selected
 * vertex and sets dirty. update rebuilds the world-space shapes only when shapeChanged says their
 * inputs differ; it then sets the label text, places the label and number marker in window pixels,
 * and ends with finishRedraw. The point, circle and polygon also observe NOTIFY_ROI_INFO on the
 * window, let takeStatisticsAnswer see each notification first, and ask for statistics from a
 * redraw while the label has not been dragged. The line and angle instead show the measureText
 * formatted when their shape was built.
 */
#include "imaging/view/isActorROIShapes.h"

#include <algorithm>
#include <vector>

#include "imaging/view/isRenderWindowBase.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSNotifyIds.h"

namespace isImageSDK {

namespace {

// The world length an edge must exceed before the angle moves to its second arm or the polygon
// gets a new vertex; a copied vertex that has not been dragged away (distance 0) adds nothing.
constexpr float kMinimumEdge = 0.05f;
// Converts the radians of Vec3::angle to degrees.
constexpr float kPi = 3.1415926f;
// Arms of the point's cross, in pixels from the point.
constexpr float kCrossGap = 5.0f;
// Each arm runs from 5 to 15 pixels out, so the cross leaves a 10-pixel hole around the point and
// spans 30 pixels.
constexpr float kCrossEnd = 15.0f;
// The point's label and marker, in pixels from the point.
constexpr float kPointLabelOffset = 15.0f;

// The label beside the box of the screen positions, the marker at the one
// with the smallest x (the earliest on ties).
struct Placement {
  // Window pixels; a horizontal or vertical set of points gives a box of zero height or width.
  cocos2d::Rect box;
  cocos2d::Vec3 marker;
};

// The input must not be empty, because front() seeds the bounds. Callers pass two (line), three
// (angle) or a non-empty vertex list (polygon). Example: (10,20) and (40,5) give the box
// (10,5,30,15) with the marker at (10,20).
Placement placeOver(const std::vector<cocos2d::Vec3>& screen) {
  float x0 = screen.front().x, x1 = x0, y0 = screen.front().y, y1 = y0;
  cocos2d::Vec3 marker = screen.front();
  for (const auto& s : screen) {
    x0 = std::min(x0, s.x);
    x1 = std::max(x1, s.x);
    y0 = std::min(y0, s.y);
    y1 = std::max(y1, s.y);
    // The strict comparison keeps the earliest point when two share the smallest x.
    if (s.x < marker.x) marker = s;
  }
  return {cocos2d::Rect(x0, y0, x1 - x0, y1 - y0), marker};
}

// An out-of-range index, including -1 for no selection, leaves the record unchanged.
void moveSelected(ROIData* record, int selected, const cocos2d::Vec3& p) {
  if (!record || selected < 0 || selected >= record->getPointCount()) return;
  record->setPoint(selected, p);
}

}  // namespace

// ------------------------------------------------------------------- line

bool isActorROILine::init() {
  if (!isActorROIBase::init()) return false;
  drawNode = isDrawNode::create();
  if (!drawNode) return false;
  addRenderNode(drawNode);
  return true;
}

void isActorROILine::setROIData(ROIData* data) {
  // A null record unbinds. A record of another kind is ignored and the current binding stays.
  if (data && data->kind != ROI_KIND_LINE) return;
  isActorROIBase::setROIData(data);
}

void isActorROILine::moveSelectedPoint(const cocos2d::Vec3& p) {
  // Nothing is marked dirty without a record, so an unbound actor does not redraw.
  if (!roiData) return;
  moveSelected(roiData, selectedPoint, p);
  dirty = true;
}

void isActorROILine::update() {
  if (!dirty || !renderWindow) return;
  // The line is built from world points only, so camera changes keep the draw node's contents and
  // only the label moves.
  if (shapeChanged(false, false, false)) {
    drawNode->clear();
    if (roiData) {
      const cocos2d::Vec3 a = roiData->getPoint(0), b = roiData->getPoint(1);
      drawNode->drawLine(a, b, roiData->color);
      drawHandles(drawNode);
      // The world distance with an mm suffix. Example: a=(0,0,0) and b=(3,4,0) give "5.0mm".
      measureText = NSUI::formatString("%.1fmm", static_cast<double>(a.distance(b)));
    }
  }
  // Labels are placed on every redraw, even when the shape is kept, because a pan or zoom moves
  // the endpoints' screen positions.
  if (roiData) {
    const cocos2d::Vec3 a = roiData->getPoint(0), b = roiData->getPoint(1);
    setLabelText(measureText);
    const Placement p = placeOver({screenOf(a), screenOf(b)});
    placeLabel(p.box);
    setNumberPosition(p.marker.x, p.marker.y);
  }
  // The line leaves labelMoved as it is; the statistics kinds pass true.
  finishRedraw(false);
}

// ------------------------------------------------------------------ angle

bool isActorROIAngle::init() {
  if (!isActorROIBase::init()) return false;
  drawNode = isDrawNode::create();
  if (!drawNode) return false;
  addRenderNode(drawNode);
  // A new angle starts incomplete; advancePoint completes it.
  complete = false;
  return true;
}

void isActorROIAngle::setROIData(ROIData* data) {
  // Unlike the line, a null record is ignored here, so the angle stays bound. A valid loaded
  // record counts as complete at once.
  if (!data || data->kind != ROI_KIND_ANGLE) return;
  isActorROIBase::setROIData(data);
  complete = data->isValid();
}

void isActorROIAngle::moveSelectedPoint(const cocos2d::Vec3& p) {
  if (!roiData) return;
  moveSelected(roiData, selectedPoint, p);
  dirty = true;
}

void isActorROIAngle::advancePoint() {
  if (complete || !roiData) return;
  // The step from point 1 to point 2 needs a first arm longer than kMinimumEdge. A second call
  // while on point 2 completes the angle; any other selection leaves it unchanged.
  if (selectedPoint == 1 && roiData->getPoint(0).distance(roiData->getPoint(1)) > kMinimumEdge) {
    selectedPoint = 2;
    dirty = true;
  } else if (selectedPoint == 2) {
    complete = true;
  }
}

void isActorROIAngle::update() {
  if (!dirty || !renderWindow) return;
  if (shapeChanged(false, false, false)) {
    drawNode->clear();
    if (roiData) {
      const cocos2d::Vec3 v = roiData->getPoint(0), a = roiData->getPoint(1), b = roiData->getPoint(2);
      drawNode->drawLine(v, a, roiData->color);
      drawNode->drawLine(v, b, roiData->color);
      drawHandles(drawNode);
      // Angle between the two arms at the vertex v. Example: arms (1,0,0) and (0,1,0) give π/2,
      // shown as "90.0deg".
      const float degrees = cocos2d::Vec3::angle(a - v, b - v) / kPi * 180.0f;
      measureText = NSUI::formatString("%.1fdeg", static_cast<double>(degrees));
    }
  }
  if (roiData) {
    const cocos2d::Vec3 v = roiData->getPoint(0), a = roiData->getPoint(1), b = roiData->getPoint(2);
    // An invalid record gets no new label text or placement in this redraw.
    if (roiData->isValid()) {
      setLabelText(measureText);
      const Placement p = placeOver({screenOf(v), screenOf(a), screenOf(b)});
      placeLabel(p.box);
      setNumberPosition(p.marker.x, p.marker.y);
    }
  }
  finishRedraw(false);
}

// ------------------------------------------------------------------ point

bool isActorROIPoint::init() {
  if (!isActorROIBase::init()) return false;
  drawNode = isDrawNode::create();
  if (!drawNode) return false;
  addRenderNode(drawNode);
  return true;
}

void isActorROIPoint::attach(isRenderWindowBase* window) {
  isActorROIBase::attach(window);
  // The point, circle and polygon listen on the window for the image actor's statistics answers.
  if (renderWindow) addObserver(NOTIFY_ROI_INFO, renderWindow);
}

void isActorROIPoint::setROIData(ROIData* data) {
  if (data && data->kind != ROI_KIND_POINT) return;
  isActorROIBase::setROIData(data);
}

void isActorROIPoint::moveSelectedPoint(const cocos2d::Vec3& p) {
  if (!roiData) return;
  moveSelected(roiData, selectedPoint, p);
  dirty = true;
}

void isActorROIPoint::onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data) {
  // An answer for this actor's number and slice is consumed here; every other notification goes to
  // the base.
  if (takeStatisticsAnswer(id, data)) return;
  isActorROIBase::onNotification(sender, id, data);
}

void isActorROIPoint::update() {
  if (!dirty || !renderWindow) return;
  // The cross lies in the camera's plane, its arms measured in pixels.
  if (shapeChanged(false, true, true)) {
    drawNode->clear();
    if (roiData) {
      cocos2d::Vec3 x, y;
      cameraAxes(&x, &y);
      // Any in-range selection turns the whole cross red, because the point has only one vertex.
      const bool selected = selectedPoint >= 0 && selectedPoint < roiData->getPointCount();
      const cocos2d::Color4F colour = selected ? cocos2d::Color4F::RED : roiData->color;
      // World length of one pixel, so the arms keep 5 to 15 pixels at any zoom. That is why
      // shapeChanged is told the shape is pixel-sized.
      const float s = worldPixelSize();
      const cocos2d::Vec3 p = roiData->getPoint(0);
      // Four arms along the camera's ±right and ±up, so the cross faces the viewer.
      for (const cocos2d::Vec3& axis : {x, -x, y, -y})
        drawNode->drawLine(p + axis * (kCrossGap * s), p + axis * (kCrossEnd * s), colour);
    }
  }
  if (roiData) {
    const cocos2d::Vec3 p = roiData->getPoint(0);
    // The record's label, which takeStatisticsAnswer fills with the image actor's answer.
    setLabelText(roiData->getLabel());
    const cocos2d::Vec3 sp = screenOf(p);
    // A 30×30 pixel square centred on the point. Example: the point at (100,200) gives
    // (85,185,30,30), and the marker sits left of (85,200).
    placeLabel(cocos2d::Rect(sp.x - kPointLabelOffset, sp.y - kPointLabelOffset, 2.0f * kPointLabelOffset,
                             2.0f * kPointLabelOffset));
    setNumberPosition(sp.x - kPointLabelOffset, sp.y);
    // Each such redraw asks again; requestStatistics withdraws this actor's queued request first,
    // so redraws do not pile requests up.
    if (!labelMoved) requestStatistics();
  }
  finishRedraw(true);
}

// ----------------------------------------------------------------- circle

bool isActorROICircle::init() {
  if (!isActorROIBase::init()) return false;
  fixedLabelScale = true;
  drawNode = isDrawNode::create();
  if (!drawNode) return false;
  addRenderNode(drawNode);
  return true;
}

void isActorROICircle::attach(isRenderWindowBase* window) {
  isActorROIBase::attach(window);
  if (renderWindow) addObserver(NOTIFY_ROI_INFO, renderWindow);
}

void isActorROICircle::setROIData(ROIData* data) {
  if (data && data->kind != ROI_KIND_CIRCLE) return;
  isActorROIBase::setROIData(data);
}

void isActorROICircle::moveSelectedPoint(const cocos2d::Vec3& p) {
  if (!roiData) return;
  moveSelected(roiData, selectedPoint, p);
  dirty = true;
}

void isActorROICircle::onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data) {
  if (takeStatisticsAnswer(id, data)) return;
  isActorROIBase::onNotification(sender, id, data);
}

void isActorROICircle::update() {
  if (!dirty || !renderWindow) return;
  // The circle lies in the camera's plane.
  if (shapeChanged(false, true, false)) {
    drawNode->clear();
    if (roiData) {
      cocos2d::Vec3 x, y;
      cameraAxes(&x, &y);
      const cocos2d::Vec3 centre = roiData->getPoint(0), rim = roiData->getPoint(1);
      const float r = centre.distance(rim);
      cocos2d::Color4F colour = roiData->color;
      // A selected centre draws a red centre handle and a yellow rim. A selected rim draws a
      // yellow centre and a red rim. With no selection there is no handle and the record's colour
      // is used.
      if (selectedPoint == 0) {
        drawNode->drawPoint(centre, handleSize, cocos2d::Color4F::RED);
        colour = cocos2d::Color4F::YELLOW;
      } else if (selectedPoint == 1) {
        drawNode->drawPoint(centre, handleSize, cocos2d::Color4F::YELLOW);
        colour = cocos2d::Color4F::RED;
      }
      // Drawn in the plane of the camera's axes with the world radius |centre − rim|, so it stays
      // a round circle facing the viewer whatever depth the rim point has.
      drawNode->drawCircle(centre, x, y, r, 0.0f, 0, false, 1.0f, 1.0f, colour);
    }
  }
  if (roiData) {
    const cocos2d::Vec3 centre = roiData->getPoint(0), rim = roiData->getPoint(1);
    if (roiData->isValid()) {
      const cocos2d::Vec3 sc = screenOf(centre), sr = screenOf(rim);
      // Screen radius. Example: centre (200,200) and rim (230,240) give R=50, a box of
      // (150,150,100,100) and the marker beside (150,200).
      const float R = sc.distance(sr);
      setLabelText(roiData->getLabel());
      placeLabel(cocos2d::Rect(sc.x - R, sc.y - R, 2.0f * R, 2.0f * R));
      setNumberPosition(sc.x - R, sc.y);
      if (!labelMoved) requestStatistics();
    }
  }
  finishRedraw(true);
}

// ---------------------------------------------------------------- polygon

bool isActorROIPolygon::init() {
  if (!isActorROIBase::init()) return false;
  fixedLabelScale = true;
  drawNode = isDrawNode::create();
  // Two nodes: solid edges in drawNode, and the closing edge stippled in dashedDrawNode while the
  // polygon is open.
  dashedDrawNode = isDrawNode::create();
  if (!drawNode || !dashedDrawNode) return false;
  dashedDrawNode->lineStipple = true;
  addRenderNode(drawNode);
  addRenderNode(dashedDrawNode);
  closed = false;
  return true;
}

void isActorROIPolygon::attach(isRenderWindowBase* window) {
  isActorROIBase::attach(window);
  if (renderWindow) addObserver(NOTIFY_ROI_INFO, renderWindow);
}

void isActorROIPolygon::setROIData(ROIData* data) {
  // The dynamic_cast guards polygon(), which static_casts roiData to ROIPolygon. A null record is
  // ignored.
  if (!data || data->kind != ROI_KIND_POLYGON || !dynamic_cast<ROIPolygon*>(data)) return;
  isActorROIBase::setROIData(data);
  // A valid loaded polygon starts closed, which stops appendPoint and removeLastTwoPoints.
  closed = data->isValid();
}

void isActorROIPolygon::moveSelectedPoint(const cocos2d::Vec3& p) {
  if (!roiData) return;
  moveSelected(roiData, selectedPoint, p);
  dirty = true;
}

void isActorROIPolygon::onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data) {
  if (takeStatisticsAnswer(id, data)) return;
  isActorROIBase::onNotification(sender, id, data);
}

void isActorROIPolygon::appendPoint() {
  if (closed || !roiData) return;
  std::vector<cocos2d::Vec3>& v = polygon()->vertices;
  // With fewer than two vertices there is no last edge to measure.
  if (v.size() < 2) return;
  // Example: last vertices (0,0,0) and (0.1,0,0), 0.1 > 0.05, so a copy of the last one is pushed
  // and selected. The next drag then moves that copy.
  if (v.back().distance(v[v.size() - 2]) > kMinimumEdge) {
    v.push_back(v.back());
    const int last = static_cast<int>(v.size()) - 1;
    if (selectedPoint != last) {
      selectedPoint = last;
      dirty = true;
    }
  }
}

void isActorROIPolygon::removeLastTwoPoints() {
  if (closed || !roiData) return;
  std::vector<cocos2d::Vec3>& v = polygon()->vertices;
  // Five or more vertices, so at least three remain after the two pops.
  if (v.size() < 5) return;
  v.pop_back();
  v.pop_back();
  // The selection follows to the new last vertex, so it never points past the end.
  const int last = static_cast<int>(v.size()) - 1;
  if (selectedPoint != last) {
    selectedPoint = last;
    dirty = true;
  }
}

void isActorROIPolygon::update() {
  if (!dirty || !renderWindow) return;
  // closed is passed as the kind's state, so closing rebuilds the shape even when no point moved,
  // to turn the dashed edge solid.
  if (shapeChanged(closed, false, false)) {
    drawNode->clear();
    dashedDrawNode->clear();
    if (roiData && !polygon()->vertices.empty()) {
      const std::vector<cocos2d::Vec3>& v = polygon()->vertices;
      // Open-path edges v0→v1 … v(n-2)→v(n-1); the closing edge back to v0 follows on one of the
      // two nodes.
      for (size_t i = 0; i + 1 < v.size(); ++i) drawNode->drawLine(v[i], v[i + 1], roiData->color);
      (closed ? drawNode : dashedDrawNode)->drawLine(v.front(), v.back(), roiData->color);
      drawHandles(drawNode);
    }
  }
  if (roiData && !polygon()->vertices.empty()) {
    const std::vector<cocos2d::Vec3>& v = polygon()->vertices;
    // Label, marker and statistics only once the polygon is closed.
    if (closed) {
      // The scratch vector is reused across redraws instead of being built anew.
      screenScratch.clear();
      for (const auto& p : v) screenScratch.push_back(screenOf(p));
      const Placement p = placeOver(screenScratch);
      setLabelText(roiData->getLabel());
      placeLabel(p.box);
      setNumberPosition(p.marker.x, p.marker.y);
      if (!labelMoved) requestStatistics();
    }
  }
  // Clears labelMoved like the other statistics kinds.
  finishRedraw(true);
}

}  // namespace isImageSDK
