// The 2-D image viewer: the command entry (the relay rule and what each
// command does), the maximise toggle, the capture request, the
// full-information switch and the plane-frame posts.
#include <cstdlib>
#include <cstring>

#include "engine/base/UserDefault.h"
#include "imaging/core/SliceRecordData.h"
#include "imaging/view/isActorCrossLine.h"
#include "imaging/view/isActorOverlay.h"
#include "imaging/view/isActorROI.h"
#include "imaging/view/isInteractorImage.h"
#include "imaging/viewers/isViewerImage.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/UILocalConfig.h"

namespace isImageSDK {

namespace {

// The notification centre singleton; every caller checks the result for null before posting.
NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

// How an id travels when it comes from inside the window while the viewer
// has a relay target.
enum class Route {
  kRelayImmediate,  // passed up, delivered at the next frame, not run here
  kRelaySerial,     // passed up on the serial queue, not run here
  kRun,             // run here whatever the sender
};

// Ids that are not listed fall to kRun. The two slice steps go up to be delivered at the next
// frame, and the other view, window, opacity, tool and ROI commands go up on the serial queue.
Route routeOf(int id) {
  switch (id) {
    case NOTIFY_SLICE_NEXT:
    case NOTIFY_SLICE_PREVIOUS:
      return Route::kRelayImmediate;
    case NOTIFY_VIEW_RECENTRE:
    case NOTIFY_SET_RESLICE_MODE:
    case NOTIFY_SLAB_STEP:
    case NOTIFY_ROTATE_3D:
    case NOTIFY_VIEW_TYPE_AXIAL:
    case NOTIFY_VIEW_TYPE_SAGITTAL:
    case NOTIFY_VIEW_TYPE_CORONAL:
    case NOTIFY_VIEW_TYPE_ORIGINAL:
    case NOTIFY_VIEW_SYNC:
    case NOTIFY_WINDOW_DEFAULT:
    case NOTIFY_WINDOW_PRESET:
    case NOTIFY_OPACITY_LINEAR:
    case NOTIFY_OPACITY_LOG:
    case NOTIFY_OPACITY_LOG_INVERSE:
    case NOTIFY_TOOL_SELECT:
    case NOTIFY_TOOL_WINDOW_BY_TOUCH:
    case NOTIFY_TOOL_ZOOM:
    case NOTIFY_TOOL_MOVE:
    case NOTIFY_TOOL_PROBE:
    case NOTIFY_ROI_LINE:
    case NOTIFY_ROI_POINT:
    case NOTIFY_ROI_ANGLE:
    case NOTIFY_ROI_CIRCLE:
    case NOTIFY_ROI_POLYGON:
    case NOTIFY_SHOW_ACTIVE_MARKER:
      return Route::kRelaySerial;
    default:
      return Route::kRun;
  }
}

// Gives the interactor tool mode for a tool or ROI command id, and -1 for any other id. The select
// tool maps to probe mode and the probe tool to locate mode.
int toolModeOf(int id) {
  switch (id) {
    case NOTIFY_TOOL_SELECT: return TOOL_MODE_PROBE;
    case NOTIFY_TOOL_WINDOW_BY_TOUCH: return TOOL_MODE_WINDOW;
    case NOTIFY_TOOL_ZOOM: return TOOL_MODE_ZOOM;
    case NOTIFY_TOOL_MOVE: return TOOL_MODE_PAN;
    case NOTIFY_TOOL_PROBE: return TOOL_MODE_LOCATE;
    case NOTIFY_ROI_LINE: return TOOL_MODE_ROI_LINE;
    case NOTIFY_ROI_POINT: return TOOL_MODE_ROI_POINT;
    case NOTIFY_ROI_ANGLE: return TOOL_MODE_ROI_ANGLE;
    case NOTIFY_ROI_CIRCLE: return TOOL_MODE_ROI_CIRCLE;
    case NOTIFY_ROI_POLYGON: return TOOL_MODE_ROI_POLYGON;
    default: return -1;
  }
}

// Reads the key's text with atof, so text that atof cannot read gives 0. Callers pass a non-null
// data.
float jsonNumber(const NSUI::NSNotificationData* data, const char* key) {
  return static_cast<float>(std::atof(NSUI::UIJson::getJsonString(data->text, key).c_str()));
}

}  // namespace

// Linked notifications are handled first. Then the relay rule may pass the id up without running
// it here, and only after that does the switch act on this viewer.
void isViewerImage::onNotification(unsigned int id, NSUI::NSNotificationData* data, cocos2d::Ref* sender) {
  const int code = static_cast<int>(id);
  if (handleLinkedNotification(id, data, sender)) return;

  const Route route = routeOf(code);
  // Relays only when there is a relay target and the id did not come from it. A command coming
  // back down from the target therefore runs here instead of bouncing back up.
  if (route != Route::kRun && relayTarget && sender != relayTarget) {
    relay(id, data, route == Route::kRelayImmediate);
    return;
  }

  // Null when the interactor is not an isInteractorImage; the tool and ROI cases then do nothing.
  auto* tool = dynamic_cast<isInteractorImage*>(interactor);
  switch (code) {
    case NOTIFY_SLICE_NEXT:
    case NOTIFY_SLICE_PREVIOUS:
      // Steps one slice from the shown index, so slice 5 goes to 6 for next and to 4 for previous.
      if (imageActor) goToSlice(imageActor->getSliceIndex() + (code == NOTIFY_SLICE_NEXT ? 1 : -1), false);
      return;
    case NOTIFY_VIEW_RECENTRE:
      recentre();
      return;
    case NOTIFY_SET_RESLICE_MODE:
      if (data && imageActor && imageActor->getImageData()) imageActor->setInterpolationMode(data->intValue);
      return;
    case NOTIFY_SLAB_STEP:
      if (data && imageActor) imageActor->setSlabThickness(imageActor->getSlabThickness() + data->floatValue);
      return;
    case NOTIFY_ROTATE_3D:
      if (data) rotateOblique(data->floatValue);
      return;
    case NOTIFY_VIEW_TYPE_AXIAL:
      // Nothing happens when the view is already axial or when there is no image actor.
      if (viewKind == VIEW_KIND_AXIAL || !imageActor) return;
      showPlane(planeIndexForView(0));
      return;
    case NOTIFY_VIEW_TYPE_SAGITTAL:
      if (viewKind == VIEW_KIND_SAGITTAL || !imageActor) return;
      showPlane(planeIndexForView(1));
      return;
    case NOTIFY_VIEW_TYPE_CORONAL:
      showCoronalView();
      return;
    case NOTIFY_VIEW_TYPE_ORIGINAL:
      // Plane 0 is the data's own slices, shown only when the view is not already of that kind.
      if (viewKind != VIEW_KIND_SLICE) showPlane(0);
      return;
    case NOTIFY_VIEW_SYNC:
      notifyViewChanged();
      return;
    case NOTIFY_WINDOW_DEFAULT:
      if (imageData && imageActor) {
        float width = 0.0f, centreValue = 0.0f;
        // The data's default width and centre, passed straight to the actor.
        imageData->getDefaultWindow(width, centreValue);
        imageActor->setWindow(width, centreValue);
      }
      return;
    case NOTIFY_WINDOW_PRESET:
      // A missing "ww" or "wl" key gives 0.
      if (data && imageData && imageActor)
        imageActor->setWindow(NSUI::UIJson::getJsonFloat(data->text, "ww", 0.0f),
                              NSUI::UIJson::getJsonFloat(data->text, "wl", 0.0f));
      return;
    case NOTIFY_WINDOW_INPUT:
      // The window editor belongs to the screen: always passed up.
      if (relayTarget) relay(id, data, false);
      return;
    case NOTIFY_OPACITY_LINEAR:
    case NOTIFY_OPACITY_LOG:
    case NOTIFY_OPACITY_LOG_INVERSE:
      // The mode is the id's distance from NOTIFY_OPACITY_LINEAR, so linear gives 0 and each
      // following id gives its offset.
      if (imageActor) imageActor->setClutMode(code - NOTIFY_OPACITY_LINEAR);
      return;
    case NOTIFY_CLUT_SELECT:
      if (data) loadColorTable(data->text);
      return;
    case NOTIFY_TOOL_SELECT:
    case NOTIFY_TOOL_WINDOW_BY_TOUCH:
    case NOTIFY_TOOL_ZOOM:
    case NOTIFY_TOOL_MOVE:
    case NOTIFY_TOOL_PROBE:
      if (tool) tool->setToolMode(toolModeOf(code));
      return;
    case NOTIFY_ROI_LINE:
    case NOTIFY_ROI_POINT:
    case NOTIFY_ROI_ANGLE:
    case NOTIFY_ROI_CIRCLE:
    case NOTIFY_ROI_POLYGON:
      if (!tool) return;
      // The cross lines are hidden before an ROI tool is put in.
      setCrossLinesShown(false);
      tool->setToolMode(toolModeOf(code));
      return;
    case NOTIFY_ROI_REMOVE:
      // taskValue carries the id of the ROI to delete. The interactor's active ROI is cleared even
      // when no data came with the command.
      if (actorManager && data)
        if (isActorROI* rois = actorManager->getROIActor()) rois->deleteROIById(data->taskValue);
      if (tool) tool->clearActiveROI();
      return;
    case NOTIFY_FOCAL_APPLY:
      if (data)
        applyFocalPoint(cocos2d::Vec3(jsonNumber(data, "x"), jsonNumber(data, "y"), jsonNumber(data, "z")));
      return;
    case NOTIFY_SHOW_ACTIVE_MARKER:
      if (actorManager) actorManager->showActiveMarker();
      return;
    case NOTIFY_FOCUS_REQUEST:
      // Only a relayed viewer answers. The request goes up at once, then this viewer announces
      // itself as the object of the quick-tool post.
      if (!relayTarget) return;
      relay(id, data, true);
      if (auto* nc = centre()) {
        auto* shown = new NSUI::NSNotificationData();
        shown->setObject(this);
        nc->postNotification(this, NOTIFY_QUICK_TOOL_SHOW, shown, nullptr, false);
        shown->release();
      }
      return;
    case NOTIFY_DICOM_INFO_HIDE:
      switchFullInfo(false);
      return;
    case NOTIFY_DICOM_INFO_SHOW:
      switchFullInfo(true);
      return;
    case NOTIFY_CELL_MAXIMISE:
      toggleMaximise(data);
      return;
    case NOTIFY_CELL_LINK:
      // Passed up only when it names this window by its ref id and did not come from the relay
      // target.
      if (data && data->taskValue == static_cast<int>(getRefID()) && relayTarget && sender != relayTarget)
        relay(id, data, false);
      return;
    case NOTIFY_CELL_CAPTURE:
      captureSlice(data);
      return;
    default:
      // Every other id goes to the render window's own handling.
      isRenderWindow::onNotification(id, data, sender);
      return;
  }
}

// ------------------------------------------------------- full information

void isViewerImage::switchFullInfo(bool shown) {
  // An unchanged state returns early, so the setting is neither rewritten nor flushed.
  if (showFullInfo == shown) return;
  // Stored and flushed at once so the choice outlasts the session.
  NSUI::UILocalConfig::setStringForKeyNoFlush(NSUI::kShowDcmFullInfoSetting, shown ? "1" : "0");
  cocos2d::UserDefault::getInstance()->flush();
  showFullInfo = shown;
  // The overlay actor is removed and marked dirty so it is rebuilt with the item set for the new
  // state.
  if (actorManager) actorManager->removeOverlayActor();
  overlayDirty = true;
}

// --------------------------------------------------------------- maximise

void isViewerImage::toggleMaximise(NSUI::NSNotificationData* data) {
  if (!data) return;
  // The payload's taskValue names the window being maximised; every other window takes this
  // branch.
  if (data->taskValue != static_cast<int>(getRefID())) {
    // Another window fills the screen: this one steps out of sight and
    // comes back with the next toggle.
    if (!maximized) {
      savedPosition = getPosition();
      savedSize = getContentSize();
      maximized = true;
      // Moved far off and shrunk to 128 by 128. The saved position and size come back with the
      // next toggle.
      setPosition(cocos2d::Vec2(10000.0f, 10000.0f));
      setContentSize(cocos2d::Size(128.0f, 128.0f));
    } else {
      maximized = false;
      setPosition(savedPosition);
      setContentSize(savedSize);
      if (actorManager)
        if (isActorOverlay* overlay = actorManager->getOverlayActor()) overlay->updateLayout();
    }
    return;
  }

  // The size change refits the view; the camera read before it is put back
  // after it, so zoom and pan survive.
  const CameraState state = getCameraState();
  if (!maximized) {
    savedPosition = getPosition();
    savedSize = getContentSize();
    maximized = true;
    const float w = jsonNumber(data, "w");
    const float h = jsonNumber(data, "h");
    const cocos2d::Node* parent = getParent();
    // Cancels the parent's offset: with the parent at (200, 100) the window sits at (-200, -100),
    // the parent's own origin.
    setPosition(parent ? -parent->getPosition() : cocos2d::Vec2::ZERO);
    setContentSize(cocos2d::Size(w, h));
    // The frame is hidden while maximised.
    if (actorManager) actorManager->setFrameVisible(false);
  } else {
    maximized = false;
    setPosition(savedPosition);
    setContentSize(savedSize);
  }
  setCameraPosition(state.eye);
  setCameraLookAt(state.target, state.up);
  setZoom(state.zoom);
  updateBackground();
  if (actorManager)
    if (isActorOverlay* overlay = actorManager->getOverlayActor()) overlay->updateLayout();
  // Posts 1 after maximising and 0 after restoring.
  if (auto* nc = centre()) nc->postNotificationInt(this, NOTIFY_MAXIMISE_STATE, maximized ? 1 : 0, nullptr, false);
}

// ---------------------------------------------------------------- capture

void isViewerImage::captureSlice(NSUI::NSNotificationData* data) {
  if (!data || !imageActor) return;
  const int self = static_cast<int>(getRefID());
  // A taskValue of 0 lets any viewer answer; any other value lets only the named viewer answer.
  if (data->taskValue != 0 && data->taskValue != self) return;
  SliceRecord* shown = imageActor->getOutputSlice();
  if (!shown) return;  // nothing to copy: leave the request to another viewer
  // Claimed: the viewers that see this payload after this one ignore it.
  data->taskValue = self;

  auto* copy = new SliceRecord();
  shown->copyTo(copy);
  // A copy without pixels is dropped and nothing is posted.
  if (!copy->pixels) {
    delete copy;
    return;
  }
  // The receiver reads the first frame: put the one on screen there.
  const isNodeImage* node = imageActor->getImageNode();
  const int frame = node ? node->getFrameIndex() : 0;
  // Frame 0 is already in front. For a 512 by 512 image of 2-byte samples on frame 3, bytes is
  // 524288, and the block at offset 1572864 is moved to offset 0.
  if (frame > 0 && frame < copy->frameCount) {
    const size_t bytes = static_cast<size_t>(copy->width) * static_cast<size_t>(copy->height) *
                         static_cast<size_t>(bytesPerSample(copy->elementType));
    auto* pixels = static_cast<uint8_t*>(copy->pixels);
    std::memmove(pixels, pixels + bytes * static_cast<size_t>(frame), bytes);
  }
  // The payload owns the copy until a receiver takes it out, and frees it
  // if none does.
  auto* payload = new SliceRecordData(copy);
  // Posted without a sender.
  if (auto* nc = centre()) nc->postNotification(nullptr, NOTIFY_FAVOURITE_SAVE, payload, nullptr, false);
  payload->release();
}

// ------------------------------------------------------------ plane frame

void isViewerImage::postPlaneFrame() {
  // Posts only when there is a render window and its cross lines are shown.
  if (!actorManager || !actorManager->getRenderWindow()) return;
  isActorCrossLine* lines = actorManager->findCrossLineActor();
  if (!lines || !lines->isLinesShown()) return;
  auto* nc = centre();
  if (!nc) return;
  // Key i reads m[(i/3)*4 + i%3], which is the first three entries of each group of four. For
  // example, "ny2" (i = 4) reads m[5] and "x" (i = 9) reads m[12]. Each value is written with six
  // decimals.
  static const char* const kKeys[12] = {"nx1", "nx2", "nx3", "ny1", "ny2", "ny3",
                                        "nz1", "nz2", "nz3", "x",   "y",   "z"};
  std::string text;
  for (int i = 0; i < 12; ++i)
    NSUI::UIJson::setJsonString(text, kKeys[i], NSUI::formatString("%.6f", planeFrame.m[(i / 3) * 4 + i % 3]));
  auto* payload = new NSUI::NSNotificationData();
  payload->text = text;
  // Earlier posts of the same id from this viewer within the frame are cancelled first, so several
  // moves in one frame deliver only the last. Both posts share one payload, which is released once
  // afterwards.
  nc->cancelNotificationsInFrame(this, NOTIFY_CROSS_POSITION, this);
  nc->postNotification(this, NOTIFY_CROSS_POSITION, payload, this, true);
  nc->cancelNotificationsInFrame(nullptr, NOTIFY_PROBE_POINT, this);
  nc->postNotification(nullptr, NOTIFY_PROBE_POINT, payload, this, true);
  payload->release();
}

}  // namespace isImageSDK
