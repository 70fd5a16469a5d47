/*
 * Shows one 2D slice of image data through a pipeline: the current frame goes to either plane
 * (axis-aligned slices, planeMode) or reslice (an oblique matrix), then through imageSlice to
 * imageNode, which draws with clut's window and colours. setImageData, showPlane and
 * setResliceMatrix rewire which stage feeds imageSlice. setSliceIndex pulls the plane, asks the
 * source to load a missing file first, and posts overlay notifications. When the data comes from
 * an isBinReader, its recursive mutex is held during each pull and while answering region
 * requests. clear detaches imageNode from its source before releasing the stages.
 */
#include "imaging/view/isActorImage.h"

#include <algorithm>
#include <cmath>

#include "imaging/core/isBinReader.h"
#include "imaging/core/isSeriesCache.h"
#include "imaging/view/isNodeImageByShader.h"
#include "imaging/view/isOrientation.h"
#include "imaging/view/isRenderWindowBase.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSNotifyIds.h"

namespace isImageSDK {

using cocos2d::Vec3;

namespace {

NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

// Adds each pair to one JSON text, in the given order.
std::string jsonOf(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  std::string text;
  for (auto& [key, value] : pairs) NSUI::UIJson::setJsonString(text, key, value);
  return text;
}

// Truncates toward zero within the int range: 399.7 gives 399 and −2.5 gives −2; NaN and
// infinities give 0.
int truncated(float v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(static_cast<double>(v)), -2147483647.0, 2147483647.0));
}

}  // namespace

isActorImage::~isActorImage() { isActorImage::clear(); }

bool isActorImage::init() {
  if (!isActorObject::init()) return false;
  // The slice program's node when the program can be had; the CPU node
  // otherwise (no GL context, program files missing or not linking).
  imageNode = nullptr;
  if (isNodeImageByShader* shaderNode = isNodeImageByShader::create()) {
    if (isNodeImageByShader::canCreateProgram()) imageNode = shaderNode;
  }
  if (!imageNode) imageNode = isNodeImage::create();
  if (!imageNode) return false;
  // The actor holds its own reference besides the render node list; clear releases it.
  imageNode->retain();
  imageNode->setTexture("imageSDK/spriteExample.png");
  imageNode->setAnchorPoint(cocos2d::Vec2::ANCHOR_BOTTOM_LEFT);
  addRenderNode(imageNode);
  clut = isClut::create();
  if (!clut) return false;
  imageNode->setClut(clut);
  slabThickness = 1.0f;
  interpolationMode = 1;
  planeOrientation = 0;
  plane = isImagePlane::create();
  reslice = isImageReslice2D::create();
  imageSlice = isImageSlice::create();
  if (!plane || !reslice || !imageSlice) return false;
  // The actor starts in plane mode, with the plane's output feeding the slice stage.
  imageSlice->setInputData(plane->getOutputImage());
  planeMode = true;
  imageNode->setPipelineSource(imageSlice);
  // The actor listens only to slice-arrived messages that it sends itself.
  if (auto* nc = centre())
    nc->addObserver(this, this, [this](cocos2d::Ref* s, unsigned int i, NSUI::NSNotificationData* d) { onNotification(s, i, d); },
                    NOTIFY_SLICE_ARRIVED);
  return true;
}

void isActorImage::clear() {
  isActorObject::clear();
  if (auto* nc = centre()) nc->removeAllObservers(this);
  // The slice stage reads the plane's or the reslice's output: it goes first.
  if (imageNode) imageNode->setPipelineSource(nullptr);
  // Each pointer is nulled after it is released, so a second clear, as from the destructor after
  // an explicit call, releases nothing twice.
  if (imageSlice) imageSlice->release();
  imageSlice = nullptr;
  if (imageNode) imageNode->release();
  imageNode = nullptr;
  if (imageData) imageData->release();
  imageData = nullptr;
  if (reslice) reslice->release();
  reslice = nullptr;
  if (plane) plane->release();
  plane = nullptr;
}

void isActorImage::attach(isRenderWindowBase* window) {
  isActorObject::attach(window);
  if (clut) clut->notificationObject = renderWindow;
  auto* nc = centre();
  if (!nc) return;
  // Only the region observers are removed before being added again.
  nc->removeObserver(NOTIFY_ROI_INFO, this);
  if (window) {
    auto cb = [this](cocos2d::Ref* s, unsigned int i, NSUI::NSNotificationData* d) { onNotification(s, i, d); };
    nc->addObserver(this, window, cb, NOTIFY_ROI_INFO);
    // The measurements of the window send their requests here.
    nc->addObserver(this, this, cb, NOTIFY_ROI_INFO);
    // Progress is accepted from any sender and is filtered by the data's identifier hash in
    // onNotification.
    nc->addObserver(this, nullptr, cb, NOTIFY_LOADING_PROGRESS);
  }
  if (imageNode) imageNode->setNotificationSender(window);
}

void isActorImage::setVisible(bool value) {
  visible = value;
  if (imageNode) imageNode->setVisible(value);
}

// --------------------------------------------------------------- data

isImageData* isActorImage::currentFrame() {
  // For multi-frame data, this is the frame selected by the first frame's currentFrame; otherwise
  // it is imageData itself.
  if (!imageData) return nullptr;
  isImageData* first = imageData->getFirstFrame();
  if (first && first->isMultiFrame()) {
    if (isImageData* frame = first->getFrame(first->currentFrame)) return frame;
  }
  return imageData;
}

void isActorImage::setImageData(isImageData* data) {
  // Null data and the data already shown are ignored. Otherwise the new data is retained before
  // the old is released.
  if (!data || data == imageData) return;
  data->retain();
  if (imageData) imageData->release();
  imageData = data;
  // Both stages are detached, and new data always returns to plane mode.
  plane->setInputData(nullptr);
  reslice->setInputData(nullptr);
  planeMode = true;
  plane->setInputData(currentFrame());
  imageSlice->setInputData(plane->getOutputImage());
  // Pulls that read the reader's slices hold its pixel lock.
  sourceMutex = nullptr;
  // This walks the input chain to the first isBinReader; if there is none, no lock is taken.
  for (isFilterObject* stage = data; stage; stage = stage->input)
    if (auto* reader = dynamic_cast<isBinReader*>(stage)) {
      sourceMutex = &reader->dataMutex;
      break;
    }
  imageNode->setSourceMutex(sourceMutex);

  // The table learns the data's type first, so that a float window is kept
  // exactly rather than truncated.
  data->updateInformation();
  if (!data->slices.empty()) clut->setValueType(data->slices.front()->elementType);
  // Starting values passed to getDefaultWindow.
  float width = 255.0f, centreValue = 128.0f;
  data->getDefaultWindow(width, centreValue);
  clut->setWindow(width, centreValue);
  imageNode->markWindowDirty();

  sliceIndex = 0;
  showOriginalPlane();
  // The middle slice: 101 slices give 50. With no slices this is 0, which setSliceIndex hides as
  // out of range.
  setSliceIndex(std::max(0, plane->getSliceCount() / 2));
  postJsonNotification(NOTIFY_ORIENTATION_CHANGED, jsonOf({{"orient", "1"}}), true);
}

void isActorImage::setFrameIndex(int n) {
  if (!imageData) return;
  isImageData* first = imageData->getFirstFrame();
  // Data that is not multi-frame accepts only index 0; an index out of range is ignored.
  const int count = first && first->isMultiFrame() ? first->frameCount : 1;
  if (n < 0 || n >= count) return;
  if (first) first->currentFrame = n;
  isImageData* frame = currentFrame();
  // Only the active stage gets the frame; the other picks up currentFrame() when the actor
  // switches to it.
  if (planeMode) {
    plane->setInput(frame);
    plane->inputImage = frame;
    plane->dataModified = true;
  } else {
    reslice->setInput(frame);
    reslice->inputImage = frame;
    reslice->dataModified = true;
  }
}

// Unlike getOutputSliceInfo, this also runs update, which pulls the pixels; it returns null when
// there is no slice before or after.
SliceRecord* isActorImage::getOutputSlice() {
  if (!imageData) return nullptr;
  isImageData* out = imageSlice->getOutputImage();
  if (!out) return nullptr;
  out->updateInformation();
  if (out->slices.empty()) return nullptr;
  out->update();
  return out->slices.empty() ? nullptr : out->slices.front();
}

SliceRecord* isActorImage::getOutputSliceInfo() {
  if (!imageData) return nullptr;
  isImageData* out = imageSlice->getOutputImage();
  if (!out) return nullptr;
  out->updateInformation();
  return out->slices.empty() ? nullptr : out->slices.front();
}

void isActorImage::getSliceCenter(Vec3* out) {
  if (!out) return;
  *out = Vec3::ZERO;
  if (!imageData || !imageSlice->inputImage) return;
  isImageData* in = imageSlice->inputImage;
  in->updateInformation();
  if (in->slices.empty()) return;
  const SliceRecord* r = in->slices.front();
  // The centre of the slice: half the distance between the first and last pixel centres on each
  // axis, so 512 pixels at 0.5 mm give 127.75 mm.
  r->matrix.transformPoint(Vec3((r->width - 1) * r->spacingX * 0.5f, (r->height - 1) * r->spacingY * 0.5f, 0.0f), out);
}

bool isActorImage::getSliceCorners(Vec3* out) {
  if (!out || !imageSlice || !imageSlice->inputImage) return false;
  isImageData* in = imageSlice->inputImage;
  in->updateInformation();
  if (in->slices.empty()) return false;
  const SliceRecord* r = in->slices.front();
  // Corners in order: origin, +x, +x+y, +y, measured between pixel centres.
  const float w = (r->width - 1) * r->spacingX, h = (r->height - 1) * r->spacingY;
  const Vec3 local[4] = {Vec3(0, 0, 0), Vec3(w, 0, 0), Vec3(w, h, 0), Vec3(0, h, 0)};
  for (int i = 0; i < 4; ++i) r->matrix.transformPoint(local[i], &out[i]);
  return true;
}

bool isActorImage::hasValidSlice() {
  // An oblique plane always counts as valid.
  if (!planeMode) return true;
  return sliceIndex >= 0 && sliceIndex < plane->getSliceCount();
}

// --------------------------------------------------------------- planes

float isActorImage::defaultThickness(int orientation) {
  // Data that is not a volume gets 1; otherwise the thickness is the spacing across the plane.
  if (!imageData || !imageData->isVolume()) return 1.0f;
  switch (orientation) {
    case PLANE_SAGITTAL: return imageData->spacing[0];
    case PLANE_CORONAL: return imageData->spacing[1];
    default: return imageData->spacing[2];
  }
}

void isActorImage::showPlane(int orientation) {
  if (!imageData) return;
  const bool leavingOblique = !planeMode;
  // Coming back from oblique restores the plane's interpolation, thickness and slice index before
  // anything else.
  if (!planeMode) {
    plane->setInputData(currentFrame());
    reslice->setInputData(nullptr);
    imageSlice->setInputData(plane->getOutputImage());
    if (plane->getInterpolationMode() != interpolationMode) plane->setInterpolationMode(interpolationMode);
    plane->setSlabThickness(slabThickness);
    // Back on the slice the actor counts, not the plane's first one.
    plane->setSliceIndex(sliceIndex);
    planeMode = true;
  }
  if (planeOrientation == orientation) {
    // Choosing the plane already shown only resets the original plane's thickness, and posts
    // notifications only when leaving an oblique plane.
    if (orientation == PLANE_ORIGINAL) setSlabThickness(defaultThickness(PLANE_ORIGINAL));
    // Back from an oblique plane: the measurements of this plane return.
    if (leavingOblique) {
      postJsonNotification(NOTIFY_ORIENTATION_CHANGED, jsonOf({{"orient", std::to_string(orientation + 1)}}), true);
      postJsonNotification(NOTIFY_SLICE_CHANGED, jsonOf({{"index", std::to_string(sliceIndex + 1)}}), true);
    }
    return;
  }
  plane->setOrientation(orientation);
  planeOrientation = orientation;
  postJsonNotification(NOTIFY_ORIENTATION_CHANGED, jsonOf({{"orient", std::to_string(orientation + 1)}}), true);
  const int count = plane->getSliceCount();
  // count 0 gives n = 0, then −1 from the check for n ≥ count, then 0 again.
  int n = count / 2;
  if (n >= count) n = count - 1;
  if (n < 0) n = 0;
  setSliceIndex(n);
  // Set after the index, so the thickness posted last is the new plane's default.
  setSlabThickness(defaultThickness(orientation));
}

void isActorImage::resetSlice() {
  if (!imageData) return;
  showOriginalPlane();
  setSliceIndex(std::max(0, plane->getSliceCount() / 2));
}

void isActorImage::setSliceIndex(int n) {
  if (!imageData || !planeMode) return;
  // Stored even when out of range, so hasValidSlice reports false and the actor stays hidden.
  sliceIndex = n;
  const int count = plane->getSliceCount();
  if (n < 0 || n >= count) {
    setVisible(false);
    return;
  }
  plane->setSliceIndex(n);
  setVisible(true);

  isImageData* out = plane->getOutputImage();
  std::unique_lock<std::recursive_mutex> lock;
  // The reader's lock covers the pull and the copies taken below.
  if (sourceMutex) lock = std::unique_lock<std::recursive_mutex>(*sourceMutex);
  // The slice shown again (a linked view moving the focal point within this
  // plane) is neither copied nor uploaded again.
  const bool planeChanged = plane->isInformationModified() || plane->isDataModified();
  if (out) {
    plane->updateInformation();
    if (!out->slices.empty()) {
      plane->update();
      // The plane was pulled here, not through the slice stage: the stage
      // must still learn that its input changed.
      if (planeChanged) {
        imageSlice->informationModified = true;
        imageSlice->dataModified = true;
      }
      if (out->slices.empty()) return;
      const SliceRecord* record = out->slices.front();
      // Copied while locked; the record is not read after the unlock.
      const bool waiting = !record->pixelsLoaded;
      const std::string path = record->filePath;
      shownSliceUnreadable = record->unreadable;
      updatePositionText(record);
      // Released before the load request and the posts, so those run without the reader's lock.
      if (lock.owns_lock()) lock.unlock();
      if (waiting) {
        // The first source up the chain loads this file next.
        isFilterObject* stage = plane->input;
        while (stage && !stage->isSource()) stage = stage->input;
        // The first source stage up the plane's chain loads this file before others; a source that
        // is not an isImageFilter gets no request.
        if (auto* source = dynamic_cast<isImageFilter*>(stage)) source->prioritizeImage(this, path);
      }
      if (auto* nc = centre()) nc->postNotificationText(this, NOTIFY_OVERLAY_SLICE_POSITION, positionText, windowObject(), true);
      postUnreadableState();
    }
  }
  // Indices are posted one-based; these are also posted when the plane has no output.
  postJsonNotification(NOTIFY_OVERLAY_SLICE_INDEX,
                       jsonOf({{"index", std::to_string(n + 1)}, {"count", std::to_string(count)}}), false);
  postJsonNotification(NOTIFY_SLICE_CHANGED, jsonOf({{"index", std::to_string(n + 1)}}), true);
}

void isActorImage::updatePositionText(const SliceRecord* record) {
  const float* m = record->matrix.m;
  const float A[3] = {m[0], m[1], m[2]};
  const float B[3] = {m[4], m[5], m[6]};
  char labels[12];
  // Labels come from the slice's row and column directions, the first two matrix columns.
  computeOrientationLabels(A, B, labels, record->feetFirstCode, record->positionCode);
  float p[3] = {m[12], m[13], m[14]};
  record->toPatientFrame(p);
  // The sum of the label letters picks which patient coordinate is shown, and its sign picks the
  // letter: p[2] = −12.34 shows "I:12.3mm". Any other sum clears the text.
  switch (orientationLetterSum(labels)) {
    case 303:
      positionText = p[2] > 0 ? NSUI::formatString("S:%.1fmm", p[2]) : NSUI::formatString("I:%.1fmm", 0.0f - p[2]);
      break;
    case 301:
      positionText = p[0] > 0 ? NSUI::formatString("L:%.1fmm", p[0]) : NSUI::formatString("R:%.1fmm", 0.0f - p[0]);
      break;
    case 314:
      positionText = p[1] > 0 ? NSUI::formatString("P:%.1fmm", p[1]) : NSUI::formatString("A:%.1fmm", 0.0f - p[1]);
      break;
    default:
      positionText.clear();
      break;
  }
}

void isActorImage::setSlicePosition(float x, float y, float z) {
  if (!imageData || !planeMode) return;
  setSliceIndex(plane->getSliceIndexForPosition(x, y, z));
}

void isActorImage::setResliceMatrix(const cocos2d::Mat4& m) {
  if (!imageData) return;
  setVisible(true);
  // Only the first call from plane mode rewires the stages. Mode 2 becomes cubic, and any other
  // mode becomes linear.
  if (planeMode) {
    plane->setInputData(nullptr);
    reslice->setInputData(currentFrame());
    imageSlice->setInputData(reslice->getOutputImage());
    const int mode = interpolationMode == 2 ? INTERPOLATION_CUBIC : INTERPOLATION_LINEAR;
    if (reslice->interpolation != mode) {
      reslice->interpolation = mode;
      reslice->dataModified = true;
    }
    reslice->setSlabThickness(slabThickness);
    planeMode = false;
    shownSliceUnreadable = false;
    postUnreadableState();
    // No slice index exists for an oblique plane, so the overlay gets index −1 with count 0.
    postJsonNotification(NOTIFY_OVERLAY_SLICE_INDEX, jsonOf({{"index", "-1"}, {"count", "0"}}), false);
    // Oblique planes are keyed by the plane itself, so that measurements
    // drawn on one are filed under it and shown only there.
    postJsonNotification(NOTIFY_ORIENTATION_CHANGED, jsonOf({{"orient", "4"}}), true);
  }
  imageData->updateInformation();
  // m is in world space; the data's inverse world matrix turns it into the data's own frame for
  // the reslice.
  reslice->setResliceMatrix(imageData->worldMatrix.getInversed() * m);
  std::string printed;
  // The slice key is a hash of the matrix printed to two decimals, so matrices that agree to two
  // decimals share it.
  for (float v : m.m) printed += NSUI::formatString("%.2f", static_cast<double>(v));
  postJsonNotification(NOTIFY_SLICE_CHANGED,
                       jsonOf({{"index", std::to_string(static_cast<int32_t>(NSUI::foldedHash(printed)))}}), true);
}

void isActorImage::setSlabThickness(float mm) {
  slabThickness = mm;
  // Only the active stage gets the thickness now; the other receives slabThickness when the actor
  // switches to it.
  if (planeMode)
    plane->setSlabThickness(mm);
  else
    reslice->setSlabThickness(mm);
  if (auto* nc = centre()) nc->postNotificationFloat(this, NOTIFY_OVERLAY_SLAB_THICKNESS, mm, windowObject(), true);
}

void isActorImage::setInterpolationMode(int mode) {
  // Without data, the mode is ignored and the old mode kept.
  if (!imageData || mode == interpolationMode) return;
  interpolationMode = mode;
  if (planeMode) {
    if (plane->getInterpolationMode() != mode) plane->setInterpolationMode(mode);
  } else {
    const int m = mode == 2 ? INTERPOLATION_CUBIC : INTERPOLATION_LINEAR;
    if (reslice->interpolation != m) {
      reslice->interpolation = m;
      reslice->dataModified = true;
    }
  }
}

// --------------------------------------------------------------- window

void isActorImage::setWindow(float width, float centreValue) {
  clut->setWindow(width, centreValue);
  imageNode->markWindowDirty();
}

void isActorImage::adjustWindow(float dWidth, float dCentre) {
  if (!imageData) return;
  imageData->updateInformation();
  if (imageData->slices.empty()) return;
  const SliceRecord* first = imageData->slices.front();
  float factor = 1.0f;
  // Drag deltas are scaled by element type: 16-bit × 10, float × 200, others × 1. A dWidth of 3 on
  // int16 becomes 30.
  if (first->elementType == ELEMENT_INT16 || first->elementType == ELEMENT_UINT16)
    factor = 10.0f;
  else if (first->elementType == ELEMENT_FLOAT)
    factor = 200.0f;
  dWidth *= factor;
  dCentre *= factor;
  const float w = static_cast<float>(truncated(clut->windowWidth));
  const float c = static_cast<float>(truncated(clut->windowCentre));
  float newWidth, newCentre;
  // For MODALITY_PT with the window's lower edge at or below 1, the lower edge stays at zero:
  // width is twice the centre and dWidth is ignored. Centre 100, width 200 and dCentre 10 give
  // centre 110 and width 220.
  if (first->modality == MODALITY_PT && c - w * 0.5f <= 1.0f) {
    newCentre = std::max(c + dCentre, 2.0f);
    newWidth = 2.0f * newCentre;
  } else {
    // Width never falls below 2.
    newWidth = std::max(w + dWidth, 2.0f);
    newCentre = c + dCentre;
  }
  clut->setWindow(newWidth, newCentre);
  imageNode->markWindowDirty();
}

void isActorImage::setColorTable(const uint8_t* rgb) {
  if (!clut || !rgb || !clut->colorTable) return;
  // Packs each entry as 0xRRGGBBAA with alpha 255, so (10, 20, 30) becomes 0x0A141EFF.
  for (int i = 0; i < 256; ++i)
    clut->colorTable[i] = (static_cast<uint32_t>(rgb[3 * i]) << 24) | (static_cast<uint32_t>(rgb[3 * i + 1]) << 16) |
                          (static_cast<uint32_t>(rgb[3 * i + 2]) << 8) | 255u;
  imageNode->markColorDirty();
}

void isActorImage::setClutMode(int mode) {
  if (!clut || mode == clut->curveMode) return;
  clut->curveMode = mode;
  clut->lookupDirty = true;
  // The lookup is rebuilt now only when eagerRebuild is set; otherwise only the dirty flag records
  // the change.
  if (clut->eagerRebuild) clut->updateLookupTable();
  imageNode->markColorDirty();
}

void isActorImage::postViewState() {
  if (!imageData) return;
  auto* nc = centre();
  if (!nc) return;
  nc->postNotificationFloat(this, NOTIFY_OVERLAY_SLAB_THICKNESS, slabThickness, windowObject(), true);
  nc->postNotificationText(this, NOTIFY_OVERLAY_SLICE_POSITION, positionText, windowObject(), true);
  postUnreadableState();
  imageData->updateInformation();
  const bool isFloat = !imageData->slices.empty() && imageData->slices.front()->elementType == ELEMENT_FLOAT;
  std::string ww, wl;
  // Float data shows one decimal; other types show truncated integers.
  if (isFloat) {
    ww = NSUI::formatString("%.1f", clut->windowWidth);
    wl = NSUI::formatString("%.1f", clut->windowCentre);
  } else {
    ww = NSUI::formatString("%i", truncated(clut->windowWidth));
    wl = NSUI::formatString("%i", truncated(clut->windowCentre));
  }
  nc->postNotificationText(this, NOTIFY_OVERLAY_WINDOW, jsonOf({{"ww", ww}, {"wl", wl}}), windowObject(), false);
}

void isActorImage::postUnreadableState() {
  auto* nc = centre();
  if (!nc) return;
  // A pending post is cancelled first, so only the latest state is delivered.
  nc->cancelNotifications(this, NOTIFY_OVERLAY_SLICE_UNREADABLE, windowObject());
  nc->postNotificationInt(this, NOTIFY_OVERLAY_SLICE_UNREADABLE, shownSliceUnreadable ? 1 : 0, windowObject(), true);
}

void isActorImage::postJsonNotification(int id, const std::string& text, bool immediate) {
  auto* nc = centre();
  if (!nc) return;
  nc->cancelNotifications(this, id, windowObject());
  nc->postNotificationText(this, id, text, windowObject(), immediate);
}

// --------------------------------------------------------------- notifications

void isActorImage::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data) {
  if (id == static_cast<unsigned>(NOTIFY_ROI_INFO)) {
    std::unique_lock<std::recursive_mutex> lock;
    // Region requests read pixels, so they are answered under the reader's lock.
    if (sourceMutex) lock = std::unique_lock<std::recursive_mutex>(*sourceMutex);
    answerRegionRequest(data);
    return;
  }
  if (id == static_cast<unsigned>(NOTIFY_SLICE_ARRIVED)) {
    if (!planeMode || !data) return;
    std::unique_lock<std::recursive_mutex> lock;
    if (sourceMutex) lock = std::unique_lock<std::recursive_mutex>(*sourceMutex);
    SliceRecord* record = getOutputSlice();
    // A slice already loaded, or no slice at all, has nothing to refresh.
    if (!record || record->pixelsLoaded) return;
    // Only the file's path hash, matched against indexValue, identifies the arrival; any other
    // file is ignored.
    if (static_cast<int>(foldedHash(record->filePath)) != data->indexValue) return;
    plane->informationModified = true;
    plane->dataModified = true;
    // The plane and the node are marked modified so that the arrived pixels are pulled and
    // uploaded again.
    imageNode->sourceModified = true;
    const SliceRecord* arrived = getOutputSlice();
    shownSliceUnreadable = arrived && arrived->unreadable;
    postUnreadableState();
    return;
  }
  if (id == static_cast<unsigned>(NOTIFY_LOADING_PROGRESS)) {
    if (!imageData || !data) return;
    // Progress is forwarded only for this data, matched by the hash of its identifier.
    if (static_cast<int>(foldedHash(imageData->getIdentifier())) != data->indexValue) return;
    if (auto* nc = centre()) nc->postNotification(this, NOTIFY_OVERLAY_LOAD_PROGRESS, data, windowObject(), true);
  }
}

}  // namespace isImageSDK
