/*
 * Shows one volume image in a render window as VR or MIP. setVolume takes the volume actor from
 * the actor manager once, keeps it retained until cleanup or destruction, hands it the data and
 * calls lookFromSide(3). lookFromSide builds the camera from the data's world matrix and
 * orientation labels, then fitCamera frames the whole box and records the fitted zoom as the
 * reference. While playing, a tick scheduled under a per-viewer key turns the view in steps.
 * Commands reach onNotification from the multi-view, which is the relay target, and unknown ids go
 * to the render window.
 */
#include "imaging/viewers/isViewerVR.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "imaging/core/isCamera.h"
#include "imaging/core/isImageData.h"
#include "imaging/view/isActorManager.h"
#include "imaging/view/isActorOverlay.h"
#include "imaging/view/isActorVR.h"
#include "imaging/view/isInteractorImage.h"
#include "imaging/view/isOrientation.h"
#include "imaging/viewers/isColorTable.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotifyIds.h"

namespace isImageSDK {

using cocos2d::Vec2;
using cocos2d::Vec3;

namespace {

// Callers check for null before posting.
NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

constexpr float kPi = 3.14159265358979f;

// Without data this is 0; a missing or non-numeric key also gives 0 through atof.
float jsonFloat(NSUI::NSNotificationData* data, const char* key) {
  if (!data) return 0.0f;
  return static_cast<float>(std::atof(NSUI::UIJson::getJsonString(data->text, key).c_str()));
}

// The first three entries of column c of a column-major matrix, which is the direction of data
// axis c in world space.
Vec3 column(const cocos2d::Mat4& m, int c) { return Vec3(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]); }

Vec3 normalised(Vec3 v) {
  v.normalize();
  return v;
}

}  // namespace

// A new viewer has no view kind until switchTo sets one, and starts out linked.
isViewerVR::isViewerVR() {
  viewKind = VIEW_KIND_NONE;
  linked = true;
}

isViewerVR::~isViewerVR() {
  // The render window's own teardown follows in its destructor; what the
  // viewer holds goes here, and the viewer's end is announced once more.
  if (volumeActor) {
    // The pointer is cleared before the release, so cleanup and then the destructor release the
    // actor only once.
    isActorVR* actor = volumeActor;
    volumeActor = nullptr;
    actor->release();
  }
  postCleanup();
}

isViewerVR* isViewerVR::create() {
  // The same create pattern as elsewhere: a failed init deletes the object and returns null, and
  // success autoreleases it.
  auto* viewer = new (std::nothrow) isViewerVR();
  if (!viewer) return nullptr;
  if (!viewer->init()) {
    delete viewer;
    return nullptr;
  }
  viewer->autorelease();
  return viewer;
}

bool isViewerVR::init() {
  if (!isRenderWindow::init()) return false;
  // The turntable defaults: 36 steps per turn and a step every 60 ticks.
  turntableSteps = 36;
  tickInterval = 60;
  playing = false;
  tickCount = 0;
  stepIndex = 0;
  return true;
}

void isViewerVR::postCleanup() {
  auto* nc = centre();
  if (!nc) return;
  auto* data = new NSUI::NSNotificationData();
  // Listeners tell which viewer ended by the ref id carried in taskValue.
  data->taskValue = static_cast<int>(getRefID());
  nc->postNotification(nullptr, NOTIFY_VIEWER_CLEANUP, data, nullptr, false);
  data->release();
}

void isViewerVR::cleanup() {
  isRenderWindow::cleanup();
  if (volumeActor) {
    isActorVR* actor = volumeActor;
    volumeActor = nullptr;
    actor->release();
  }
  playing = false;
  postCleanup();
}

void isViewerVR::addNotificationIds() {
  // These ids are added to the base's list, after anything already in it.
  for (int id : {NOTIFY_DRAG_WINDOW, NOTIFY_SYNC_WINDOW, NOTIFY_TOOL_ROTATE, NOTIFY_TOOL_WINDOW_BY_TOUCH,
                 NOTIFY_DRAG_PAN, NOTIFY_ZOOM_STEP, NOTIFY_FOCUS_REQUEST})
    notificationIds.push_back(id);
}

// Each viewer schedules under its own key, so unschedule stops only its own turntable.
std::string isViewerVR::turntableKey() const { return NSUI::formatString("vrmip:%i", static_cast<int>(getRefID())); }

// ------------------------------------------------------------------ volume

void isViewerVR::setVolume(isImageData* image) {
  // Setting the same data again, null included, changes nothing and keeps the camera.
  if (image == imageData) return;
  isRenderWindow::setImageData(image);
  if (!volumeActor) {
    // The actor is fetched and retained only once; without a manager or actor the data is stored
    // but not shown.
    isActorVR* actor = actorManager ? actorManager->getVRActor() : nullptr;
    if (!actor) return;
    actor->retain();
    volumeActor = actor;
  }
  volumeActor->setImageData(imageData);
  if (imageData) {
    // Float PET data gets a grey table in place of the actor's default.
    const SliceRecord* first = imageData->getSlice(0);
    if (imageData->elementType == ELEMENT_FLOAT && first && first->modality == MODALITY_PT) {
      ColorTable table;
      makeGreyTable(table, true);
      volumeActor->setColorTable(table.data());
    }
  }
  // Every new volume starts from side 3, a coronal view.
  lookFromSide(3);
  if (!volumeActor->isVisible()) volumeActor->setVisible(true);
}

void isViewerVR::switchToVR() { switchTo(VIEW_KIND_VR); }

void isViewerVR::switchToMIP() { switchTo(VIEW_KIND_MIP); }

void isViewerVR::switchTo(int kind) {
  // The mode changes only while the interactor is not yet a track interactor; once one is
  // installed, later calls leave viewKind unchanged.
  if (viewKind == kind || dynamic_cast<isInteractorTrackVR*>(interactor)) return;
  isInteractorTrackVR* tool = isInteractorTrackVR::create();
  if (!tool) return;
  tool->setTarget(this);
  setInteractor(tool);
  viewKind = kind;
}

void isViewerVR::markCameraChanged() {
  // Marking the camera changed asks for a redraw.
  if (sceneCamera) sceneCamera->changed = true;
}

void isViewerVR::setWindow(float width, float level) {
  if (volumeActor) {
    // 255 / width scales the window inside the contexts: keep the width
    // where the actor's own window drag keeps it.
    const float w = std::max(kMinWindowWidth, width);
    // Both contexts get the same window, and one that is missing is skipped.
    for (isVRContext* c : {volumeActor->getContextRT(), volumeActor->getContextBest()})
      if (c) c->setWindow(w, level, 256);
  }
  markCameraChanged();
}

void isViewerVR::setFrameVisible(bool shown) {
  if (actorManager) actorManager->setFrameVisible(shown);
}

std::string isViewerVR::getFilePath() {
  // Returns an empty string without data or a first slice.
  const SliceRecord* first = imageData ? imageData->getSlice(0) : nullptr;
  return first ? first->filePath : "";
}

bool isViewerVR::pickPoint(const Vec2& screenPoint, Vec3* worldPoint) {
  // A null out-pointer reports success without doing any work.
  if (!worldPoint) return true;
  Vec3 target;
  // The screen depth of the camera target is used, so the picked point lies at the target's depth.
  sceneCamera->worldToScreen(sceneCamera->getTarget(), &target);
  const Vec2 local = convertToNodeSpace(screenPoint);
  sceneCamera->screenToWorld(Vec3(local.x, local.y, target.z), worldPoint);
  return true;
}

// ------------------------------------------------------------------ camera

void isViewerVR::lookFromSide(int side) {
  // Only sides 1-6 are accepted, and the call needs data.
  if (!imageData || side < 1 || side > 6) return;
  imageData->updateInformation();
  const int32_t* dims = imageData->dimensions;
  const float* sp = imageData->spacing;
  const cocos2d::Mat4 M = imageData->worldMatrix;

  // Sides 1, 2 show an axial plane, 3, 4 a coronal one, 5, 6 a sagittal one.
  const int view = side <= 2 ? 0 : side <= 4 ? 2 : 1;
  const int d = planeIndexForView(view);

  // Half of the box from the first to the last voxel centre; 512 voxels at 0.5 spacing give 511 ×
  // 0.5 × 0.5 = 127.75.
  const float half[3] = {(dims[0] - 1) * 0.5f * sp[0], (dims[1] - 1) * 0.5f * sp[1], (dims[2] - 1) * 0.5f * sp[2]};
  // K is the box centre in world space, and both the camera target and the fit are built around
  // it.
  const Vec3 K = M.transformPoint(Vec3(half[0], half[1], half[2]));

  const Vec3 c0 = column(M, 0), c1 = column(M, 1), c2 = column(M, 2);
  Vec3 R, U, N;
  // R, U and N are chosen from the matrix columns according to the plane index.
  if (d == 1) {
    R = c2, U = c1, N = -c0;
  } else if (d == 2) {
    R = c2, U = c0, N = c1;
  } else {
    R = c0, U = c1, N = c2;
  }

  // The letters of the four edges (top −U, right R, bottom U, left −R), each
  // paired with the edge point on the opposite side of the centre: the point
  // paired with A lies posterior of K, with S inferior, with R to the left.
  const float rowDir[3] = {R.x, R.y, R.z};
  const float colDir[3] = {U.x, U.y, U.z};
  // The labels come in three-character slots, one for each edge.
  char labels[12] = {};
  computeOrientationLabels(rowDir, colDir, labels, imageData->feetFirstCode, imageData->positionCode);
  const Vec3 points[4] = {K + U * half[1], K - R * half[0], K - U * half[1], K + R * half[0]};
  bool foundA = false, foundS = false, foundR = false;
  Vec3 pA, pS, pR;
  // Only the first letter of each slot counts; A, S and R are recorded, and a later edge with the
  // same letter overwrites an earlier one.
  for (int i = 0; i < 4; ++i) {
    switch (labels[3 * i]) {
      case 'A': pA = points[i], foundA = true; break;
      case 'S': pS = points[i], foundS = true; break;
      case 'R': pR = points[i], foundR = true; break;
      default: break;
    }
  }
  Vec3 F, G;
  // The first pair found sets F, the screen-up direction, and G, which comes from their cross
  // product; both are normalised below.
  if (foundA && foundR) {
    F = pA - K;
    G = crossProduct(F, pR - K);
  } else if (foundA && foundS) {
    F = pS - K;
    G = crossProduct(F, pA - K);
  } else if (foundS && foundR) {
    F = pS - K;
    G = crossProduct(F, pR - K);
  } else {
    // With fewer than two of the letters, the plane axes are used instead.
    F = -U;
    G = N;
  }
  F = normalised(F);
  G = normalised(G);

  // The eye sits one unit from K along G; fitCamera sets the distance afterwards.
  setCameraPosition(K + G);
  setCameraLookAt(K, -F);

  // The rectangle in the plane through K facing the eye that holds the
  // projection of all eight corners of the box (voxel centres, spacing
  // included), widened by the margin: the whole volume fits whatever its
  // orientation to the view.
  const Vec3 X = sceneCamera->getRightVector(), Y = sceneCamera->getFrameUpVector();
  float ex = 0.0f, ey = 0.0f;
  // Bit 0 picks x, bit 1 y and bit 2 z; for example i = 5 is the corner (2·half[0], 0, 2·half[2]).
  for (int i = 0; i < 8; ++i) {
    const Vec3 corner =
        M.transformPoint(Vec3((i & 1) ? 2 * half[0] : 0.0f, (i & 2) ? 2 * half[1] : 0.0f, (i & 4) ? 2 * half[2] : 0.0f));
    ex = std::max(ex, std::abs((corner - K).dot(X)));
    ey = std::max(ey, std::abs((corner - K).dot(Y)));
  }
  // Each extent is divided by kFitFill, the fill factor.
  ex /= kFitFill;
  ey /= kFitFill;
  // The corners go around the rectangle: bottom-left, bottom-right, top-right, top-left.
  const Vec3 corners[4] = {K - Y * ey - X * ex, K - Y * ey + X * ex, K + Y * ey + X * ex, K + Y * ey - X * ex};
  if (volumeActor) {
    float flat[12];
    for (int i = 0; i < 4; ++i) {
      flat[3 * i] = corners[i].x;
      flat[3 * i + 1] = corners[i].y;
      flat[3 * i + 2] = corners[i].z;
    }
    // fitCamera takes the corners flattened as x, y, z triples; without a volume actor nothing is
    // fitted.
    fitCamera(flat, K);
  }
  // Superior, posterior and right: the opposite side of the view above.
  if (side == 1 || side == 4 || side == 5) rotateAboutUp(kPi);
}

void isViewerVR::fitCamera(const float corners[12], const Vec3& K) {
  // fitCamera needs a scene camera; without one it leaves the view as it is.
  if (!sceneCamera) return;
  const CameraState state = sceneCamera->getCameraState();
  setCameraTarget(K);
  // The current view direction is kept, and the camera is moved to look at K from its current
  // distance.
  setCameraPosition(K - state.viewDirection * state.distance);
  const float zoom = static_cast<float>(sceneCamera->computeFitZoom(corners));
  // A non-finite or non-positive fit leaves both the zoom and its reference untouched.
  if (std::isfinite(zoom) && zoom > 0.0f) {
    setZoom(zoom);
    // The fitted view is the zoom ratio's reference (ratio 1).
    zoomReference = zoom;
  }
  // The distance never falls below 10.
  const float distance = std::max(10.0f, static_cast<float>(sceneCamera->computeFitDistance(corners)));
  setCameraPosition(K - state.viewDirection * distance);
}

void isViewerVR::setColorTableByName(const std::string& name) {
  // Names shorter than two characters are ignored, and so is a table that cannot be read.
  if (name.size() < 2) return;
  ColorTable table;
  if (!readColorTable(name, table)) return;
  if (volumeActor) volumeActor->setColorTable(table.data());
}

// --------------------------------------------------------------- turntable

void isViewerVR::onTurntableTick(float) {
  // Each tick counts only while playing, and a step needs data and at least two steps.
  if (!playing) return;
  if (imageData && turntableSteps > 1) {
    // Steps fall on ticks 0, 60, 120 and so on, so the first step comes on the first tick.
    if (tickInterval > 0 && tickCount % tickInterval == 0) {
      // With 36 steps, index 35 wraps to 0.
      stepIndex = (stepIndex + 1) % turntableSteps;
      rotateAboutUp(-kStepAngle);
    }
  }
  // The tick count grows on every tick, stepped or not.
  ++tickCount;
}

void isViewerVR::togglePlay() {
  if (playing) {
    // Stopping unschedules by the same key that was used to schedule.
    playing = false;
    unschedule(turntableKey());
  } else if (imageData) {
    imageData->updateInformation();
    // Playback starts only when the volume has more than one slice in z.
    if (imageData->dimensions[2] > 1) {
      playing = true;
      stepIndex = 0;
      tickCount = 0;
      // A tick every 0.005 s, repeated forever, starting after a 0.1 s delay.
      schedule([this](float dt) { onTurntableTick(dt); }, 0.005f, CC_REPEAT_FOREVER, 0.1f, turntableKey());
    }
  }
  // The state is sent to the relay target even when nothing changed, for example 0 for a
  // single-slice volume.
  if (auto* nc = centre()) nc->postNotificationInt(this, NOTIFY_PLAY_STATE, playing ? 1 : 0, relayTarget, true);
}

// ---------------------------------------------------------------- commands

void isViewerVR::onFocusRequest(NSUI::NSNotificationData* data, cocos2d::Ref* sender) {
  // A request from the multi-view, or one made with no relay target, means another cell took the
  // focus, so the frame is hidden.
  if (!relayTarget || sender == relayTarget) {
    setFrameVisible(false);
    return;
  }
  // A request that starts here shows the frame, relays the request up to the multi-view and
  // announces the quick tools with this viewer as object.
  setFrameVisible(true);
  relay(NOTIFY_FOCUS_REQUEST, data, true);
  if (auto* nc = centre()) {
    auto* info = new NSUI::NSNotificationData();
    info->setObject(this);
    nc->postNotification(this, NOTIFY_QUICK_TOOL_SHOW, info, nullptr, false);
    info->release();
  }
}

void isViewerVR::toggleMaximise(NSUI::NSNotificationData* data) {
  if (!data) return;
  auto restoreLayout = [this] {
    if (actorManager)
      if (auto* overlay = actorManager->getOverlayActor()) overlay->updateLayout();
  };
  // The cell whose ref id is in taskValue toggles between full size and its saved place.
  if (static_cast<unsigned int>(data->taskValue) == getRefID()) {
    // The place is saved only on the way in, so toggling twice puts the viewer back where it was.
    if (!maximized) {
      savedPosition = getPosition();
      savedSize = getContentSize();
    }
    // The camera state is saved so the view survives the resize.
    const CameraState state = getCameraState();
    if (!maximized) {
      maximized = true;
      // The full size comes from the JSON keys w and h, and the viewer moves to the origin.
      const float w = jsonFloat(data, "w"), h = jsonFloat(data, "h");
      setPosition(Vec2::ZERO);
      setContentSize(cocos2d::Size(w, h));
      if (actorManager) actorManager->setFrameVisible(false);
    } else {
      maximized = false;
      setPosition(savedPosition);
      setContentSize(savedSize);
    }
    setCameraPosition(state.eye);
    setCameraLookAt(state.target, state.up);
    setZoom(state.zoom);
    restoreLayout();
    if (auto* nc = centre()) nc->postNotificationInt(this, NOTIFY_MAXIMISE_STATE, maximized ? 1 : 0, nullptr, false);
    return;
  }
  // Every other cell is moved far out of view at 128 × 128 while the other cell is maximised, and
  // comes back when it is restored.
  if (!maximized) {
    savedPosition = getPosition();
    savedSize = getContentSize();
    maximized = true;
    setPosition(Vec2(10000.0f, 10000.0f));
    setContentSize(cocos2d::Size(128.0f, 128.0f));
  } else {
    maximized = false;
    setPosition(savedPosition);
    setContentSize(savedSize);
    restoreLayout();
  }
  // Out of sight or back in place, the view itself did not change.
  if (sceneCamera) sceneCamera->changed = false;
}

void isViewerVR::onNotification(unsigned int id, NSUI::NSNotificationData* data, cocos2d::Ref* sender) {
  switch (static_cast<int>(id)) {
    case NOTIFY_ROTATE_3D:
      // Rotation is ignored while the turntable plays.
      if (!playing && data) rotateAboutUp(data->floatValue);
      break;
    case NOTIFY_WINDOW_DEFAULT:
      // Without slices there is no default window: the window stays.
      if (imageData && imageData->getSlice(0)) {
        float width = 0.0f, level = 0.0f;
        imageData->getDefaultWindow(&width, &level);
        setWindow(width, level);
      }
      break;
    case NOTIFY_WINDOW_PRESET:
      // A missing data object or missing key gives 0 for ww or wl, and setWindow then clamps the
      // width.
      setWindow(NSUI::UIJson::getJsonFloat(data ? data->text : std::string(), "ww", 0.0f),
                NSUI::UIJson::getJsonFloat(data ? data->text : std::string(), "wl", 0.0f));
      break;
    case NOTIFY_CLUT_SELECT:
      if (data) setColorTableByName(data->text);
      markCameraChanged();
      break;
    case NOTIFY_TOOL_WINDOW_BY_TOUCH:
    case NOTIFY_TOOL_ZOOM:
    case NOTIFY_TOOL_MOVE:
    case NOTIFY_TOOL_ROTATE:
      // Tool modes apply only once switchTo has installed a track interactor.
      if (auto* tool = dynamic_cast<isInteractorTrackVR*>(interactor)) {
        const int mode = id == NOTIFY_TOOL_WINDOW_BY_TOUCH ? TOOL_MODE_WINDOW
                         : id == NOTIFY_TOOL_ZOOM           ? TOOL_MODE_ZOOM
                         : id == NOTIFY_TOOL_MOVE           ? TOOL_MODE_PAN
                                                            : TOOL_MODE_ROTATE;
        tool->setToolMode(mode);
      }
      break;
    case NOTIFY_PLAY_TOGGLE:
      togglePlay();
      break;
    case NOTIFY_PLAY_PRIOR:
      // While playing, PRIOR slows the turntable up to kMaxTickInterval, and resetting the count
      // makes the next tick step.
      if (playing) {
        tickInterval = std::min(kMaxTickInterval, tickInterval + kTickIntervalStep);
        tickCount = 0;
      } else {
        // When stopped, PRIOR steps back one, from 0 to turntableSteps − 1, and turns the opposite
        // way to the tick.
        stepIndex = stepIndex - 1 < 0 ? std::max(turntableSteps, 1) - 1 : stepIndex - 1;
        rotateAboutUp(kStepAngle);
      }
      break;
    case NOTIFY_PLAY_NEXT:
      if (playing) {
        // While playing, NEXT speeds the turntable up, down to kMinTickInterval.
        tickInterval = std::max(kMinTickInterval, tickInterval - kTickIntervalStep);
        tickCount = 0;
      } else {
        // When stopped, NEXT steps forward one in the tick's direction and wraps to 0 after the
        // last step.
        stepIndex = stepIndex + 1 >= turntableSteps ? 0 : stepIndex + 1;
        rotateAboutUp(-kStepAngle);
      }
      break;
    case NOTIFY_VR_ORIENTATION:
      if (data) lookFromSide(data->intValue);
      break;
    case NOTIFY_DRAG_PAN:
      // A pan uses the JSON x and y values, with missing keys read as 0.
      if (data) panBy(jsonFloat(data, "x"), jsonFloat(data, "y"));
      break;
    case NOTIFY_ZOOM_STEP:
      if (data) zoomBy(data->floatValue);
      break;
    case NOTIFY_DRAG_WINDOW:
      if (volumeActor) {
        // The drag shifts the actor's window by ww and wl.
        volumeActor->shiftWindow(jsonFloat(data, "ww"), jsonFloat(data, "wl"));
        markCameraChanged();
      }
      break;
    case NOTIFY_FOCUS_REQUEST:
      onFocusRequest(data, sender);
      break;
    case NOTIFY_CELL_MAXIMISE:
      toggleMaximise(data);
      break;
    case NOTIFY_CELL_CAPTURE:
      // A capture request is accepted and does nothing here.
      break;
    default:
      // Ids not handled here go to the render window.
      isRenderWindow::onNotification(id, data, sender);
      break;
  }
}

}  // namespace isImageSDK
