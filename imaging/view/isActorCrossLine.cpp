/*
 * Draws, over a render window, the two lines where the other views' planes cross this one, plus an
 * optional coloured frame and a corner marker. attach subscribes to three notifications from the
 * window. A cross-position message reads a plane frame from JSON into crossFrame, and both it and
 * a camera change set dirty. The window's drawn notification then rebuilds the lines once and
 * restarts a five-second timer that hides them. Nodes are created on the first call that shows
 * them, and clear drops them, the timer and the subscriptions.
 */
#include "imaging/view/isActorCrossLine.h"

#include <cstdlib>
#include <string>

#include "imaging/core/isCamera.h"
#include "imaging/view/isNodeLine.h"
#include "imaging/view/isRenderWindowBase.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"

namespace isImageSDK {

namespace {
// The schedule is keyed by this name so that a new drawing or clear can cancel the pending hide.
const char* const kAutoHideKey = "_is_actor_crossline";
constexpr float kAutoHideSeconds = 5.0f;

NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

// Text that atof cannot read as a number yields 0.
float readValue(const std::string& text, const char* key) {
  return static_cast<float>(std::atof(NSUI::UIJson::getJsonString(text, key).c_str()));
}
}  // namespace

// clear also unschedules the timer and unsubscribes, so no callback reaches a destroyed actor.
isActorCrossLine::~isActorCrossLine() { isActorCrossLine::clear(); }

bool isActorCrossLine::init() {
  isActorObject::init();
  id = -1;
  name.clear();
  lineNode = nullptr;
  markerNode = nullptr;
  frameNode = nullptr;
  dirty = frameShown = markerShown = linesShown = false;
  // One colour per plane, indexed by frameColorIndex; the lines use the other two colours.
  colorTable[0] = cocos2d::Color4F::MAGENTA;
  colorTable[1] = cocos2d::Color4F::ORANGE;
  colorTable[2] = cocos2d::Color4F::BLUE;
  frameColorIndex = 0;
  crossFrame = cocos2d::Mat4::IDENTITY;
  return true;
}

void isActorCrossLine::attach(isRenderWindowBase* window) {
  isActorObject::attach(window);
  auto* nc = centre();
  if (!nc) return;
  // Old subscriptions are removed first, so attaching again does not subscribe twice; a null
  // window leaves the actor with none.
  nc->removeAllObservers(this);
  if (!window) return;
  // The callback captures this; clear removes it before the actor goes away.
  auto cb = [this](cocos2d::Ref* s, unsigned int i, NSUI::NSNotificationData* d) { onNotification(s, i, d); };
  nc->addObserver(this, window, cb, NOTIFY_CROSS_POSITION);
  nc->addObserver(this, window, cb, NOTIFY_WINDOW_DRAWN);
  nc->addObserver(this, window, cb, NOTIFY_CAMERA_CHANGED);
}

void isActorCrossLine::clear() {
  isActorObject::clear();
  // The node lists own the nodes; they are gone now.
  lineNode = nullptr;
  markerNode = nullptr;
  frameNode = nullptr;
  dirty = frameShown = markerShown = linesShown = false;
  // Cancels a pending hide so that it cannot run against nodes that no longer exist.
  if (auto* director = cocos2d::Director::getInstance())
    if (auto* scheduler = director->getScheduler()) scheduler->unschedule(kAutoHideKey, this);
  if (auto* nc = centre()) nc->removeAllObservers(this);
}

void isActorCrossLine::drawFrame() {
  if (!frameNode || !renderWindow) return;
  const cocos2d::Size size = renderWindow->getContentSize();
  frameNode->clear();
  // Inset one pixel from each edge, drawn with the four-pixel line width set at creation.
  frameNode->drawRect(cocos2d::Vec2(1, 1), cocos2d::Vec2(size.width - 1, size.height - 1),
                      colorTable[frameColorIndex]);
}

void isActorCrossLine::setFrameColorIndex(int index) {
  if (index == frameColorIndex) return;
  // Only the three plane colours exist; anything else would read past the table.
  if (index < 0 || index > 2) return;
  frameColorIndex = index;
  if (frameShown) drawFrame();
}

void isActorCrossLine::setFrameVisible(bool shown) {
  if (!frameNode) {
    // The node is created and added even when the call hides the frame, so later calls only toggle
    // it.
    frameNode = cocos2d::DrawNode::create();
    if (!frameNode) return;
    addNode(frameNode);
    frameNode->setLineWidth(4);
  }
  if (shown == frameShown) return;
  frameShown = shown;
  frameNode->setVisible(shown);
  // The frame is redrawn on each change of visibility, so it picks up the current window size and
  // colour.
  drawFrame();
}

void isActorCrossLine::setCrossLinesVisible(bool shown) {
  if (!lineNode) {
    lineNode = isNodeLine::create();
    if (!lineNode) return;
    addRenderNode(lineNode);
    lineNode->setLineWidth(4);
  }
  if (shown == linesShown) return;
  linesShown = shown;
  lineNode->setVisible(shown);
}

void isActorCrossLine::showActiveMarker() {
  if (!markerNode) {
    markerNode = cocos2d::DrawNode::create();
    if (!markerNode) return;
    addNode(markerNode);
  }
  // The marker is drawn only on the first call; later calls return here.
  if (markerShown || !renderWindow) return;
  markerShown = true;
  markerNode->setVisible(true);
  const cocos2d::Size size = renderWindow->getContentSize();
  // A 20 × 20 square placed 5 pixels in from the top-right corner, since the window's origin is at
  // the bottom left.
  markerNode->drawSolidRect(cocos2d::Vec2(size.width - 25, size.height - 25),
                            cocos2d::Vec2(size.width - 5, size.height - 5), colorTable[frameColorIndex]);
}

void isActorCrossLine::onNotification(cocos2d::Ref* /*sender*/, unsigned int id, NSUI::NSNotificationData* data) {
  switch (id) {
    case NOTIFY_CROSS_POSITION: {
      dirty = true;
      // Missing data gives empty text, so every value read below is 0.
      const std::string text = data ? data->text : std::string();
      static const char* const keys[4][3] = {
          {"nx1", "nx2", "nx3"}, {"ny1", "ny2", "ny3"}, {"nz1", "nz2", "nz3"}, {"x", "y", "z"}};
      // Column-major: column c holds axis c (the point in column 3).
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r) crossFrame.m[c * 4 + r] = readValue(text, keys[c][r]);
      break;
    }
    case NOTIFY_CAMERA_CHANGED:
      dirty = true;
      break;
    case NOTIFY_WINDOW_DRAWN:
      // Lines are rebuilt only after the window has drawn, and only if something changed since the
      // last rebuild.
      updateCrossLines();
      break;
    default:
      break;
  }
}

void isActorCrossLine::updateCrossLines() {
  if (!dirty || !renderWindow) return;
  if (lineNode && linesShown) {
    lineNode->vertices.clear();
    // Shows the lines again in case the timer hid them.
    lineNode->setVisible(true);
    float gap = kMinimumGap;
    if (isCamera* camera = renderWindow->getSceneCamera()) {
      cocos2d::Vec3 a, b;
      // Two points 30 screen units apart give the world length of the gap that is left clear
      // around the cross point.
      camera->screenToWorld(cocos2d::Vec3(0, 0, 1.0f), &a);
      camera->screenToWorld(cocos2d::Vec3(0, 30, 1.0f), &b);
      gap = a.distance(b);
      if (!(gap >= kMinimumGap)) gap = kMinimumGap;  // NaN included
    }
    cocos2d::Color4F first, second;
    // The lines take the colours of the two planes other than this frame's. With index 0, for
    // example, they use entries 2 and 1.
    if (frameColorIndex == 0) {
      first = colorTable[2];
      second = colorTable[1];
    } else if (frameColorIndex == 1) {
      first = colorTable[2];
      second = colorTable[0];
    } else {
      first = colorTable[1];
      second = colorTable[0];
    }
    const float* m = crossFrame.m;
    // u and w are the frame's first two columns (its in-plane axes), and p is its translation.
    const cocos2d::Vec3 u(m[0], m[1], m[2]);
    const cocos2d::Vec3 w(m[4], m[5], m[6]);
    const cocos2d::Vec3 p(m[12], m[13], m[14]);
    // Each axis becomes two segments running outward from the gap to 10,000 units, leaving the
    // centre open.
    lineNode->addLine(p + u * gap, p + u * 10000.0f, first);
    lineNode->addLine(p - u * gap, p - u * 10000.0f, first);
    lineNode->addLine(p + w * gap, p + w * 10000.0f, second);
    lineNode->addLine(p - w * gap, p - w * 10000.0f, second);
    scheduleAutoHide(true);
  }
  // Cleared even when the lines are hidden or missing, so a change made while they are hidden is
  // drawn only after the next change.
  dirty = false;
}

void isActorCrossLine::scheduleAutoHide(bool on) {
  auto* director = cocos2d::Director::getInstance();
  cocos2d::Scheduler* scheduler = director ? director->getScheduler() : nullptr;
  if (!scheduler) return;
  // Every drawing starts the 5 s again: lines that keep moving stay, and go
  // 5 s after their last move.
  scheduler->unschedule(kAutoHideKey, this);
  // With interval 0, no repeats and a five-second delay, the callback runs once.
  if (on) scheduler->schedule([this](float dt) { onAutoHide(dt); }, this, 0.0f, 0, kAutoHideSeconds, false, kAutoHideKey);
}

void isActorCrossLine::onAutoHide(float /*elapsed*/) {
  // Only the lines are hidden. linesShown stays set, so the next rebuild shows them again.
  if (lineNode) lineNode->setVisible(false);
}

}  // namespace isImageSDK
