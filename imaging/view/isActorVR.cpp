/*
 * Renders a volume through two renderer contexts and two worker threads. A fast renderer draws
 * each camera change at a fraction of the window's size. A fine renderer then draws the view of
 * the fast frame on screen once the camera stops changing. UI-side setters on a context only
 * record pending changes under its mutex; the worker applies them at the start of its frame
 * (applyPending), so the renderer is touched by one thread at a time. Finished frames come back in
 * their requests as RGBA pixels. onFrameRT uploads the frame, raises shownGeneration and queues
 * the fine frame, and onFrameBest shows only a fine frame of the same generation. Code that
 * replaces or rewrites the voxels first calls stopRendering, which aborts, cancels and waits out
 * frames in progress.
 */
#include "imaging/view/isActorVR.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "imaging/core/isBackgroundThread.h"
#include "imaging/core/isCamera.h"
#include "imaging/core/isImageData.h"
#include "imaging/view/isRenderWindowBase.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"

namespace isImageSDK {

using NSUI::NSThreadRequest;

// ------------------------------------------------------------------ view

isVRView isVRView::of(const isCamera* camera) {
  isVRView v;
  // With no camera the view stays invalid; applyTo and setView ignore invalid views.
  if (!camera) return v;
  v.valid = true;
  v.perspective = camera->perspective;
  v.fieldOfView = camera->getFOV();
  v.width = camera->getWidth();
  v.height = camera->getHeight();
  v.nearPlane = camera->getNearPlane();
  v.farPlane = camera->getFarPlane();
  v.zoom = camera->getZoom();
  v.extra = camera->getAdditionalProjection();
  v.eye = camera->getPosition3D();
  v.target = camera->getTarget();
  v.up = camera->getUpVector();
  return v;
}

void isVRView::applyTo(isCamera* camera) const {
  if (!camera || !valid) return;
  camera->perspective = perspective;
  // Projection first, then zoom, position and orientation.
  camera->setProjection(fieldOfView, width, height, nearPlane, farPlane, extra);
  camera->setZoom(zoom);
  camera->setPosition3D(eye);
  camera->lookAt(target, up);
}

// --------------------------------------------------------------- context

isVRContext::isVRContext(std::unique_ptr<isVRRenderer> r) : renderer(std::move(r)) {
  // The context's own camera, retained for its lifetime. The worker applies views to it, so the
  // window's scene camera is not touched off the UI thread.
  viewCamera = isCamera::create();
  if (viewCamera) viewCamera->retain();
}

isVRContext::~isVRContext() {
  if (viewCamera) viewCamera->release();
}

void isVRContext::setVolume(const RayCastVolume* volume) {
  std::lock_guard<std::mutex> lock(mutex);
  pending.volume = true;
  // A volume counts only with non-null voxels; a null or voxel-less record asks the worker to drop
  // the volume.
  pending.hasVolume = volume && volume->voxels;
  pending.record = pending.hasVolume ? *volume : RayCastVolume();
  // Voxels asked for before belong to the previous volume.
  pending.voxels = false;
  // A setVoxels still pending from before this call would point into the old volume, so it is
  // cancelled.
  pending.voxelPointer = nullptr;
  // volumeSet follows the latest request at once, while appliedVolume changes only when the worker
  // applies it.
  volumeSet = pending.hasVolume;
}

void isVRContext::setVoxels(const void* voxels) {
  if (!voxels) return;
  std::lock_guard<std::mutex> lock(mutex);
  pending.voxels = true;
  pending.voxelPointer = voxels;
}

void isVRContext::setWindow(float width, float level, int levels) {
  std::lock_guard<std::mutex> lock(mutex);
  pending.window = true;
  pending.width = width;
  pending.level = level;
  pending.levels = levels;
  windowWidth = width;
  windowLevel = level;
}

void isVRContext::setColorMap(const uint8_t* colorMap) {
  if (!colorMap) return;
  std::lock_guard<std::mutex> lock(mutex);
  pending.colorMap = true;
  // Exactly 768 bytes are copied, so the caller's table must hold at least that many.
  pending.colors.assign(colorMap, colorMap + 768);
}

void isVRContext::setRenderMode(int mode) {
  std::lock_guard<std::mutex> lock(mutex);
  pending.mode = true;
  pending.renderMode = mode;
  renderMode = mode;
}

void isVRContext::setView(const isVRView& view, bool toVolumeFrame) {
  if (!view.valid) return;
  std::lock_guard<std::mutex> lock(mutex);
  pending.view = true;
  pending.viewValue = view;
  pending.toVolumeFrame = toVolumeFrame;
}

void isVRContext::applyPending() {
  // The pending set is swapped out and reset under the lock. The renderer calls below then run
  // without the mutex, so UI setters do not wait for them, and changes made meanwhile wait for the
  // next frame.
  Pending p;
  {
    std::lock_guard<std::mutex> lock(mutex);
    p = std::move(pending);
    pending = Pending();
  }
  // The volume first: a view in the volume frame depends on its matrix.
  if (p.volume) {
    // The renderer is detached before appliedRecord, whose address it holds, is overwritten.
    renderer->setVolume(nullptr);
    appliedRecord = RayCastVolume();
    appliedVolume = false;
    if (p.hasVolume) {
      appliedRecord = p.record;
      // A volume the renderer refuses leaves appliedVolume false; voxel changes are then dropped
      // and no frames are rendered.
      appliedVolume = renderer->setVolume(&appliedRecord);
    }
  }
  // Voxels reach only an applied volume, which they also update in appliedRecord.
  if (p.voxels && appliedVolume) {
    appliedRecord.voxels = p.voxelPointer;
    renderer->setVoxels(p.voxelPointer);
  }
  if (p.window) renderer->setWindow(p.width, p.level, p.levels);
  // A colour map of the wrong size is ignored.
  if (p.colorMap && p.colors.size() == 768) renderer->setColorMap(p.colors.data());
  if (p.mode) renderer->setRenderMode(p.renderMode);
  // The view goes through the context's camera; toVolumeFrame tells the renderer whether the view
  // still needs converting into the volume's frame.
  if (p.view && viewCamera) {
    p.viewValue.applyTo(viewCamera);
    renderer->setCamera(viewCamera, p.toVolumeFrame);
  }
}

// --------------------------------------------------------------- threads

bool isVRThread::isIdle() {
  // The queue state and busy are read under different locks, so the check runs twice. A request
  // passing between them during one round can then be seen in the other.
  for (int round = 0; round < 2; ++round) {
    {
      // The request in progress is set under the queue mutex and cleared
      // under the result mutex: read it under both.
      std::lock_guard<std::recursive_mutex> q(queueMutex);
      std::lock_guard<std::recursive_mutex> r(resultMutex);
      // A stopped thread counts as not idle, so no fine frame is queued on it.
      if (stopped) return false;
      if (requestQueue && !requestQueue->empty()) return false;
      if (currentRequest) return false;
      if (resultQueue && !resultQueue->empty()) return false;
    }
    {
      std::lock_guard<std::recursive_mutex> s(stateMutex);
      if (busy) return false;
    }
  }
  return true;
}

int isVRThread::waitingCount() {
  std::lock_guard<std::recursive_mutex> q(queueMutex);
  return requestQueue ? static_cast<int>(requestQueue->size()) : 0;
}

void isVRThread::waitUntilNotRendering(isVRContext* context) {
  std::unique_lock<std::mutex> lock(renderMutex);
  // The abort is repeated every 2 ms because renderRequest may call clearAbort after rendering is
  // set, which would undo an abort made before it.
  while (rendering) {
    if (context) context->abort();
    renderCondition.wait_for(lock, std::chrono::milliseconds(2));
  }
}

void isVRThread::abortIfCancelled(isVRContext* context) {
  // The request under way is the base's, written under these three mutexes.
  std::lock_guard<std::recursive_mutex> q(queueMutex);
  std::lock_guard<std::recursive_mutex> r(resultMutex);
  std::lock_guard<std::recursive_mutex> s(stateMutex);
  // Only a cancelled request's frame is aborted. requestRender calls this when the camera is
  // unchanged, to end a fine frame that is still running after cancelAllRequests.
  if (context && currentRequest && currentRequest->cancelled) context->abort();
}

void isVRThread::renderRequest(isVRRequest* request, bool dropAborted) {
  if (!request || !request->context) return;
  isVRContext* context = request->context;
  // The context is taken out of the request, so each request renders at most once.
  request->context = nullptr;
  {
    // Whoever cancels and then waits for this thread either sees the frame
    // under way or the frame sees the cancellation and does not start.
    std::lock_guard<std::mutex> lock(renderMutex);
    // The cancelled test and the rendering flag share the lock that waitUntilNotRendering reads
    // under.
    if (request->cancelled) return;
    rendering = true;
  }
  context->applyPending();
  isVRRenderer* renderer = context->getRenderer();
  // Both addRequest overrides set clearAbort, so an abort left over from an earlier cancel does
  // not stop the new frame.
  if (request->clearAbort > 0) renderer->clearAbort();
  if (context->hasAppliedVolume()) {
    renderer->render();
    const bool aborted = renderer->isAborted();
    const RayCastImage& image = renderer->getImage();
    // Negative sizes count as 0. Example: 200×100 needs 60000 bytes of RGB.
    const size_t bytes = static_cast<size_t>(std::max(image.width, 0)) * std::max(image.height, 0) * 3;
    // The fast thread keeps a partly rendered, aborted frame; the fine thread drops it. An empty
    // or too-short image gives no frame either way.
    if (!(dropAborted && aborted) && image.width > 0 && image.height > 0 && image.rgb.size() >= bytes) {
      auto frame = std::make_unique<isVRFrame>();
      frame->width = image.width;
      frame->height = image.height;
      const size_t n = bytes / 3;
      frame->pixels.resize(4 * n);
      const uint8_t* from = image.rgb.data();
      uint8_t* to = frame->pixels.data();
      // RGB to opaque RGBA. Example: 20000 pixels become 80000 bytes, each alpha 255.
      for (size_t i = 0; i < n; ++i) {
        to[4 * i] = from[3 * i];
        to[4 * i + 1] = from[3 * i + 1];
        to[4 * i + 2] = from[3 * i + 2];
        to[4 * i + 3] = 255;
      }
      // The view actually rendered. onFrameRT keeps it as fineView, so the fine frame renders the
      // same view.
      frame->view = isVRView::of(renderer->getCamera());
      // Scale from frame pixels to window pixels. Example: a view 800 wide and an image 400 wide
      // give scaleX 2.
      frame->scaleX = frame->view.width / static_cast<float>(image.width);
      frame->scaleY = frame->view.height / static_cast<float>(image.height);
      request->frame = std::move(frame);
    }
  }
  {
    std::lock_guard<std::mutex> lock(renderMutex);
    rendering = false;
  }
  // Wakes waitUntilNotRendering at once rather than after its 2 ms timeout.
  renderCondition.notify_all();
}

bool isVRThreadRT::addRequest(NSThreadRequest* request) {
  {
    // Only the newest request waits: the ones before it are dropped (the
    // queue mutex is released before the base takes it again).
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    if (requestQueue && !stopped) {
      for (auto* waiting : *requestQueue) waiting->release();  // trip references
      requestQueue->clear();
    }
  }
  // Requests of another type pass through without clearAbort.
  if (auto* vr = dynamic_cast<isVRRequest*>(request)) vr->clearAbort = 1;
  return NSThread::addRequest(request);
}

void isVRThreadRT::processRequest(NSThreadRequest* request) {
  runAsBackgroundThread();
  renderRequest(dynamic_cast<isVRRequest*>(request), false);
}

bool isVRThreadBest::addRequest(NSThreadRequest* request) {
  // Only one fine request waits or runs at a time: the newest.
  cancelAllRequests();
  if (auto* vr = dynamic_cast<isVRRequest*>(request)) vr->clearAbort = 1;
  return NSThread::addRequest(request);
}

void isVRThreadBest::processRequest(NSThreadRequest* request) {
  // The frame the user waits for once the view stops: behind the UI thread
  // only (its ray-cast workers inherit the level).
  runAsRefiningThread();
  // dropAborted is true: an aborted fine frame is discarded, and the fast frame stays on screen.
  renderRequest(dynamic_cast<isVRRequest*>(request), true);
}

// ----------------------------------------------------------------- actor

isActorVR::~isActorVR() { isActorVR::clear(); }

// Both contexts get the same renderer type; the flag is not used here.
std::unique_ptr<isVRRenderer> isActorVR::createRenderer(bool) { return std::make_unique<isVRRayCaster>(); }

bool isActorVR::init() {
  if (!isActorObject::init()) return false;
  sprite = cocos2d::Sprite::create();
  if (!sprite) return false;
  sprite->retain();
  sprite->setTexture("imageSDK/spriteExample.png");
  sprite->setAnchorPoint(cocos2d::Vec2::ANCHOR_BOTTOM_LEFT);
  sprite->setPosition(cocos2d::Vec2::ZERO);
  sprite->setVisible(false);
  // The sprite and mark are retained here and released in clear.
  addNode(sprite);
  refiningMark = cocos2d::DrawNode::create();
  if (!refiningMark) return false;
  refiningMark->retain();
  refiningMark->setVisible(false);
  addNode(refiningMark);
  imageData = nullptr;

  auto fast = createRenderer(false);
  auto fine = createRenderer(true);
  if (!fast || !fine) return false;
  // The fast renderer uses the fast scale, frame time and interpolation 0; the fine one uses the
  // fine settings and interpolation 1.
  fast->setImageScale(kFastImageScale);
  fast->setTargetFrameTime(kFastFrameTime);
  fast->setInterpolation(0);
  fine->setImageScale(kFineImageScale);
  fine->setTargetFrameTime(kFineFrameTime);
  fine->setInterpolation(1);
  contextRT = std::make_unique<isVRContext>(std::move(fast));
  contextBest = std::make_unique<isVRContext>(std::move(fine));

  threadBest = new isVRThreadBest();
  threadRT = new isVRThreadRT();
  // The completions capture this; clear stops both threads before the actor's members go.
  threadRT->completion = [this](NSThreadRequest* request) { onFrameRT(request); };
  threadBest->completion = [this](NSThreadRequest* request) { onFrameBest(request); };
  return true;
}

void isActorVR::attach(isRenderWindowBase* window) {
  isActorObject::attach(window);
  auto* nc = NSUI::NSNotificationCenter::getInstance();
  if (!nc) return;
  // Removing first keeps a second attach from registering twice; without a window nothing is
  // observed.
  nc->removeAllObservers(this);
  if (!renderWindow) return;
  nc->addObserver(this, renderWindow,
                  [this](cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data) {
                    onNotification(sender, id, data);
                  },
                  NOTIFY_WINDOW_DRAWN);
}

void isActorVR::stopRendering() {
  if (threadRT) {
    // Both contexts are aborted and cancelled before either wait, so both frames stop together
    // instead of one after the other.
    contextRT->abort();
    threadRT->cancelAllRequests();
  }
  if (threadBest) {
    contextBest->abort();
    threadBest->cancelAllRequests();
  }
  if (threadRT) threadRT->waitUntilNotRendering(contextRT.get());
  if (threadBest) threadBest->waitUntilNotRendering(contextBest.get());
}

void isActorVR::clear() {
  // No frame may run while threads, nodes and voxels are released below.
  stopRendering();
  if (threadRT) {
    contextRT->abort();
    stopThread(threadRT);
    threadRT = nullptr;
  }
  if (threadBest) {
    contextBest->abort();
    stopThread(threadBest);
    threadBest = nullptr;
  }
  isActorObject::clear();
  if (auto* nc = NSUI::NSNotificationCenter::getInstance()) nc->removeAllObservers(this);
  if (sprite) {
    sprite->release();
    sprite = nullptr;
  }
  if (refiningMark) {
    refiningMark->release();
    refiningMark = nullptr;
  }
  if (imageData) {
    imageData->release();
    imageData = nullptr;
  }
  volume = RayCastVolume();
  // With an empty volume this frees the int16 copy.
  prepareCastVolume(0);
  fineWanted = false;
}

void isActorVR::setImageData(isImageData* image) {
  // The same image, including null twice, changes nothing.
  if (image == imageData) return;
  // No frame may read the voxels of the image that goes.
  stopRendering();
  fineWanted = false;
  if (imageData) {
    imageData->release();
    imageData = nullptr;
  }
  volume = RayCastVolume();
  prepareCastVolume(0);
  // Both contexts drop the old volume; takeVolume gives them the new one if the image is accepted.
  if (contextRT) contextRT->setVolume(nullptr);
  if (contextBest) contextBest->setVolume(nullptr);
  isCamera* camera = renderWindow ? renderWindow->getSceneCamera() : nullptr;
  // The next frame shows the new volume.
  if (camera) camera->changed = true;
  takeVolume(image);
  // Without one, the frame of the previous volume goes.
  if (!imageData && sprite) sprite->setVisible(false);
  // No frame of the new volume is on screen yet, so the refining mark goes.
  showRefining(false);
}

void isActorVR::takeVolume(isImageData* image) {
  if (!image) return;
  // Information is updated before hasData and the kind are read.
  image->updateInformation();
  // An image that is turned away leaves imageData null and the contexts without a volume.
  if (!image->hasData || !image->isVolume()) return;
  // The ray caster renders grey volumes only.
  if (image->elementType == ELEMENT_RGB) return;
  isImageData* source = image;
  // For multi-frame data the voxels come from the current frame of the first frame's series.
  if (image->isMultiFrame()) {
    isImageData* first = image->getFirstFrame();
    if (isImageData* frame = first->getFrame(first->currentFrame)) source = frame;
  }
  void* voxels = source->getScalarPointer();
  if (!voxels) return;

  // Retained only once accepted; released in setImageData or clear.
  image->retain();
  imageData = image;
  for (int a = 0; a < 3; ++a) {
    volume.dimensions[a] = image->dimensions[a];
    volume.spacing[a] = image->spacing[a];
  }
  volume.voxels = voxels;
  volume.elementType = image->elementType;
  std::memcpy(volume.matrix, image->worldMatrix.m, sizeof(volume.matrix));

  // These defaults stand if getDefaultWindow leaves the values unchanged.
  float width = 255.0f, centre = 128.0f;
  image->getDefaultWindow(&width, &centre);
  const SliceRecord* first = image->getSlice(0);
  // The render mode follows the data: a maximum projection for float PET.
  const int mode = (image->elementType == ELEMENT_FLOAT && first && first->modality == MODALITY_PT) ? 3 : 0;
  prepareCastVolume(mode);
  for (isVRContext* context : {contextRT.get(), contextBest.get()}) {
    if (!context) continue;
    // The contexts get castVolume, which holds either the image's voxels or the int16 copy.
    context->setVolume(&castVolume);
    context->setWindow(width, centre, 256);
    context->setRenderMode(mode);
  }
}

void isActorVR::prepareCastVolume(int renderMode) {
  castVolume = volume;
  // When the ray caster reads the type in place, no copy is kept and its memory is returned.
  if (!volume.voxels || rayCastReadsInPlace(volume.elementType, renderMode)) {
    castVoxels.clear();
    castVoxels.shrink_to_fit();
    castFrom = nullptr;
    return;
  }
  // The copy is rebuilt only when its source pointer changed, so repeated calls on the same voxels
  // reuse it.
  if (castFrom != volume.voxels) {
    castFrom = nullptr;
    // Without the memory the contexts get the volume itself (and try their
    // own copy).
    if (!rayCastCopyToInt16(volume, castVoxels)) return;
    castFrom = volume.voxels;
  }
  // The contexts read the copy as int16.
  castVolume.voxels = castVoxels.data();
  castVolume.elementType = kRayCastInt16;
}

void isActorVR::setFrameIndex(int index) {
  if (!imageData) return;
  isImageData* first = imageData->getFirstFrame();
  if (!first || !imageData->isMultiFrame()) return;
  // An out-of-range index keeps the current frame, but the voxels are still sent to the contexts
  // again below.
  if (index >= 0 && index < first->frameCount) {
    first->currentFrame = index;
    isImageData* frame = first->getFrame(index);
    if (void* voxels = frame ? frame->getScalarPointer() : nullptr) volume.voxels = voxels;
  }
  const int mode = contextRT ? contextRT->getRenderMode() : 0;
  // In place: castVolume simply points at the new frame. Otherwise the shared copy is rebuilt
  // after stopRendering.
  if (rayCastReadsInPlace(volume.elementType, mode)) {
    castVolume.voxels = volume.voxels;
  } else if (castFrom != volume.voxels) {
    // The copy both contexts read is rewritten: no frame may be reading it.
    stopRendering();
    prepareCastVolume(mode);
  }
  if (contextRT) contextRT->setVoxels(castVolume.voxels);
  if (contextBest) contextBest->setVoxels(castVolume.voxels);
  // Marks the camera changed, so the next NOTIFY_WINDOW_DRAWN renders the new frame.
  if (renderWindow && renderWindow->getSceneCamera()) renderWindow->getSceneCamera()->changed = true;
}

void isActorVR::setColorTable(const uint8_t* table) {
  if (!table) return;
  if (contextRT) contextRT->setColorMap(table);
  if (contextBest) contextBest->setColorMap(table);
}

void isActorVR::shiftWindow(float deltaWidth, float deltaLevel) {
  if (!contextRT) return;
  // Width is held at kMinWindowWidth or above, while level is free. Example: width 100 with
  // deltaWidth −150 becomes kMinWindowWidth.
  const float width = std::max(kMinWindowWidth, contextRT->getWindowWidth() + deltaWidth);
  const float level = contextRT->getWindowLevel() + deltaLevel;
  contextRT->setWindow(width, level, 256);
  if (contextBest) contextBest->setWindow(width, level, 256);
}

void isActorVR::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData*) {
  if (id == NOTIFY_WINDOW_DRAWN) requestRender();
}

void isActorVR::requestRender() {
  // Needs a window, visibility, the fast thread and its context.
  if (!renderWindow || !visible || !threadRT || !contextRT) return;
  // Without a volume the flag stays for the first frame of the next one.
  if (!contextRT->hasVolume()) return;
  isCamera* camera = renderWindow->getSceneCamera();
  if (!camera) return;
  // With the camera unchanged, a cancelled fine frame still running is aborted, and a wanted fine
  // frame is queued if the fine thread is idle.
  if (!camera->changed) {
    if (threadBest) threadBest->abortIfCancelled(contextBest.get());
    queueFineFrame();
    return;
  }
  // After a camera change, fine work for the old view is aborted and cancelled and not wanted
  // until the next fast frame arrives.
  camera->changed = false;
  contextBest->abort();
  if (threadBest) threadBest->cancelAllRequests();
  fineWanted = false;
  contextRT->setView(camera, true);
  auto* request = new isVRRequest();
  request->context = contextRT.get();
  request->autorelease();
  // The RT thread drops older waiting requests, so only the newest camera view waits.
  threadRT->addRequest(request);
}

void isActorVR::uploadFrame(isVRFrame* frame) {
  // Serialises uploads from the two completions.
  std::lock_guard<std::mutex> lock(uploadMutex);
  if (!sprite) return;
  // Autoreleased; the sprite holds it once it is set as the texture.
  auto* texture = new cocos2d::Texture2D();
  texture->autorelease();
  const ssize_t bytes = static_cast<ssize_t>(frame->pixels.size());
  if (!texture->initWithData(frame->pixels.data(), bytes, cocos2d::Texture2D::PixelFormat::RGBA8888, frame->width,
                             frame->height, cocos2d::Size(static_cast<float>(frame->width),
                                                          static_cast<float>(frame->height))))
    return;
  // A fast frame is a fraction of the window's size: magnified bilinearly,
  // as the slice cells magnify theirs, not as blocks. A fine frame is drawn
  // texel for pixel, which the filter leaves as it is.
  texture->setAntiAliasTexParameters();
  sprite->setTexture(texture);
  sprite->setTextureRect(cocos2d::Rect(cocos2d::Vec2::ZERO, texture->getContentSize()));
  // Stretches the frame to the view's size in window pixels.
  sprite->setScale(frame->scaleX, frame->scaleY);
}

void isActorVR::onFrameRT(NSThreadRequest* request) {
  auto* r = dynamic_cast<isVRRequest*>(request);
  if (!r || !r->frame) return;
  // A cancelled frame is discarded without touching the sprite.
  if (r->cancelled) {
    r->frame.reset();
    return;
  }
  uploadFrame(r->frame.get());
  if (visible && sprite && !sprite->isVisible()) sprite->setVisible(true);
  // Each fast frame shown starts a new generation; fine frames of older ones are dropped.
  ++shownGeneration;
  fineView = r->frame->view;
  r->frame.reset();
  // If the fine thread is busy, the flag stays set and requestRender tries again at the next drawn
  // notification.
  fineWanted = true;
  showRefining(sprite && sprite->isVisible());
  queueFineFrame();
}

void isActorVR::queueFineFrame() {
  if (!fineWanted || !threadBest || !contextBest) return;
  // Only on an idle fine thread; a busy one keeps fineWanted for a later try.
  if (!isThreadIdle(threadBest)) return;
  fineWanted = false;
  // The fine frame renders exactly the view of the fast frame on screen,
  // which is already in the volume frame.
  contextBest->setView(fineView, false);
  auto* request = new isVRRequest();
  request->context = contextBest.get();
  // Tags the fine frame with the fast frame it refines.
  request->generation = shownGeneration;
  request->autorelease();
  threadBest->addRequest(request);
}

void isActorVR::onFrameBest(NSThreadRequest* request) {
  auto* r = dynamic_cast<isVRRequest*>(request);
  if (!r || !r->frame) return;
  // Only the fine version of the fast frame on screen is shown.
  if (r->cancelled || r->frame->width < 1 || r->generation != shownGeneration) {
    r->frame.reset();
    return;
  }
  uploadFrame(r->frame.get());
  r->frame.reset();
  // The fine frame is on screen, so the mark goes.
  showRefining(false);
}

void isActorVR::showRefining(bool shown) {
  if (!refiningMark) return;
  refiningMark->clear();
  // Shown only when asked for and attached.
  refiningMark->setVisible(shown && renderWindow);
  if (!shown || !renderWindow) return;
  const cocos2d::Rect area = refiningMarkArea(renderWindow->getContentSize());
  const cocos2d::Color4F colour(0.85f, 0.85f, 0.85f, 0.8f);
  for (int i = 0; i < 3; ++i) {
    // Three dots of width kMarkDot, starting at 0, 2 and 4 dot widths from the left of the area.
    const float x = area.getMinX() + 2.0f * kMarkDot * static_cast<float>(i);
    refiningMark->drawSolidRect(cocos2d::Vec2(x, area.getMinY()), cocos2d::Vec2(x + kMarkDot, area.getMaxY()), colour);
  }
}

cocos2d::Rect isActorVR::refiningMarkArea(const cocos2d::Size& size) {
  const float width = 5.0f * kMarkDot;  // three dots, a dot's width apart
  // The area's top right corner sits kMarkInset in from the window's top right corner; it is five
  // dot widths wide and one dot tall.
  return cocos2d::Rect(size.width - kMarkInset - width, size.height - kMarkInset - kMarkDot, width, kMarkDot);
}

}  // namespace isImageSDK
