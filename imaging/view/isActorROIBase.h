// The common base of the measurement actors: one record shown in one render
// window. The shape is drawn in world coordinates into the kind's draw
// nodes (scene nodes of the window); the label, a text node in the window's
// own coordinates, sits next to the shape until the user drags it away.
// After a drag the label keeps its place, carries the actor's number
// ("%i. %s") and a small number marker ("%i ") stays beside the shape.
//
// Changes only set flags; the redraw runs at the window's next
// NOTIFY_WINDOW_DRAWN, at most once per frame. A redraw also follows any
// change of the window's camera (zoom, pan, rotation) or size, because the
// labels, markers and crosses are placed and sized in pixels; such a redraw
// asks for no new statistics. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/cocos2d.h"
#include "imaging/core/isImageTypes.h"
#include "imaging/view/isActorObject.h"
#include "imaging/view/isDrawNode.h"
#include "imaging/view/isNodeText.h"
#include "imaging/view/isROIData.h"
#include "toolkit/foundation/NSNotificationCenter.h"

namespace isImageSDK {

class isActorROIBase : public isActorObject {
 public:
  ~isActorROIBase() override;

  void clear() override;
  bool init() override;
  void attach(isRenderWindowBase* window) override;

  // Binds the record (retained, null allowed); the same record changes
  // nothing.
  virtual void setROIData(ROIData* data);
  virtual void moveSelectedPoint(const cocos2d::Vec3& worldPosition) { dirty = true; }
  virtual bool isValid() { return false; }
  virtual bool isComplete() { return true; }
  virtual void onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data);
  virtual void update();

  // Shows `text`; a label placed by placeLabel is placed again for its new
  // size.
  void setLabelText(const std::string& text);
  // Places the label beside `shape` (window pixels) unless it was dragged:
  // its bottom-left corner 2 mm above the shape's top-left corner. A label
  // that would cross the window's right edge goes to the shape's other side
  // (its right edge at the shape's right), one that would cross the top
  // goes below the shape (its top 2 mm under the shape's bottom); what still
  // crosses an edge then moves inward, so the label is whole inside the
  // window (a label larger than the window keeps its top-left corner in).
  // Where that place covers a text of the overlay's corner blocks, the
  // label takes the first of: the shape's other sides, then places just off
  // each corner text, nearest first, that is inside the window, clear of
  // every corner text and off the shape; failing all, the one that covers
  // the least of the corner texts. A corner text that changes or moves
  // later places the label again.
  void placeLabel(const cocos2d::Rect& shape);
  // The number marker's right edge 2 mm left of (x, y), once the label was
  // dragged.
  void setNumberPosition(float x, float y);

  ROIData* getROIData() const { return roiData; }
  isNodeText* getLabel() const { return labelText; }
  isNodeText* getNumberLabel() const { return numberText; }
  // The 2 mm offset in whole pixels at the screen's DPI.
  static int labelOffset();

  bool dirty = false;
  bool labelMoved = false;
  int32_t selectedPoint = -1;
  int32_t number = 0;
  float fontSize = 15.0f;
  bool fixedLabelScale = false;
  float handleSize = 10.0f;

 protected:
  isActorROIBase() = default;

  void addObserver(int id, void* object);
  // Handles of every control point while one is selected: red for the
  // selected one, yellow for the others.
  void drawHandles(isDrawNode* node);
  // The window's pixel position of a world point (x, y, depth).
  cocos2d::Vec3 screenOf(const cocos2d::Vec3& world) const;
  // The camera's right axis and its negated up vector; the world axes when
  // not attached.
  void cameraAxes(cocos2d::Vec3* x, cocos2d::Vec3* y) const;
  // World length of one screen pixel (1 with a perspective camera).
  float worldPixelSize() const;
  // The view the last redraw was placed for; a different one asks for a
  // redraw without new statistics.
  void rememberView();
  bool viewChangedSinceDraw() const;
  // The kinds' common end of a redraw.
  void finishRedraw(bool clearLabelMoved);
  // True when the shapes must be built again: the record's points, the
  // selection, the colour, the handle size or the kind's own `state` (a
  // polygon's open or closed edge) differ from those of the last build, or,
  // for a shape laid in the camera's plane (`cameraAxes`) or sized in pixels
  // (`pixelSized`), the camera's axes or its pixel size do. Otherwise (a pan,
  // a label drag) the draw nodes keep what they hold and only the labels are
  // placed again. Remembers the new inputs when it answers true.
  bool shapeChanged(bool state, bool cameraAxes, bool pixelSized);
  // A copy of the record, the number and the slice key posted to the
  // window's image actor (NOTIFY_ROI_INFO, serial queue); a request of this
  // actor still queued is withdrawn first.
  void requestStatistics();
  // Where requests go: the window's image actor, the one observer that
  // answers them. Posted on the window they would queue a copy for every
  // measurement that listens there for answers, and the serial queue
  // delivers one copy a frame. The window itself when it has no image actor.
  void* statisticsOwner() const;
  // A statistics answer for this actor's number and slice: shown and kept
  // as the record's label. False when it is not one.
  bool takeStatisticsAnswer(unsigned int id, NSUI::NSNotificationData* data);

  // The label at its place for `labelShape` and its current size.
  void fitLabel();
  // The rectangles of the window's corner texts (isActorOverlay), in the
  // window's coordinates; none without an overlay.
  std::vector<cocos2d::Rect> cornerTexts() const;

  ROIData* roiData = nullptr;       // retained
  isNodeText* labelText = nullptr;  // in the node list
  bool labelShapeKnown = false;
  cocos2d::Rect labelShape;         // the last placeLabel's shape
  std::vector<cocos2d::Rect> labelObstacles;  // the corner texts the label was placed for
  isNodeText* numberText = nullptr; // in the node list
  bool viewRemembered = false;
  CameraState drawnCamera;
  cocos2d::Size drawnSize;
  // The value a line or an angle shows, formatted when its shape was built.
  std::string measureText;
  // What the shapes were last built from (shapeChanged).
  struct ShapeInputs {
    bool known = false;
    std::vector<cocos2d::Vec3> points;
    int32_t selected = -1;
    cocos2d::Color4F colour;
    float handleSize = 0.0f;
    bool state = false;
    cocos2d::Vec3 right, up;
    float pixel = 0.0f;
  } shapeInputs;
};

// A fresh record of the same kind with the same contents; null for an
// unknown kind. Autoreleased.
ROIData* copyROIRecord(const ROIData* record);

}  // namespace isImageSDK
