/*
 * Takes one plane out of its input image: a source slice as it is, or, from a volume, a slice,
 * sagittal or coronal plane, optionally a slab of several samples combined by the projection mode.
 * The setters only record what changed. updateInformation then shapes the output as one slice with
 * its own placement matrix, and execute fills its samples: by a byte copy for a series not laid
 * out as a volume, through extractPlane otherwise. sliceIndex counts planes along the axis chosen
 * by orientation, the same axis that axisSpacing, getSliceCount and getSliceIndexForPosition use.
 */
#include "imaging/core/isImagePlane.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "imaging/core/isImageData.h"
#include "imaging/core/isMatrixOps.h"

namespace isImageSDK {

isImagePlane* isImagePlane::create() { return initCreated(new (std::nothrow) isImagePlane()); }

isImagePlane::~isImagePlane() { isImageFilter::clear(); }

// No plane is chosen until an input is set (index -1), and a slab of one sample is a plain plane.
bool isImagePlane::init() {
  if (!isImageFilter::init()) return false;
  slabSampleCount = 1;
  projectionMode = PROJECTION_MAX;
  orientation = PLANE_ORIGINAL;
  sliceIndex = -1;
  return true;
}

void isImagePlane::setInputData(isImageData* image) {
  isImageFilter::setInputData(image);
  // Each new input starts at its first plane, whatever index was shown before.
  sliceIndex = 0;
}

// Index and orientation change the output's shape and placement, so both information and data are
// flagged; projection and interpolation change only the samples.
void isImagePlane::setSliceIndex(int index) {
  if (index == sliceIndex) return;
  sliceIndex = index;
  informationModified = true;
  dataModified = true;
}

void isImagePlane::setOrientation(int value) {
  if (value == orientation) return;
  orientation = value;
  informationModified = true;
  dataModified = true;
}

void isImagePlane::setProjectionMode(int mode) {
  if (mode == projectionMode) return;
  projectionMode = mode;
  dataModified = true;
}

void isImagePlane::setInterpolationMode(int mode) {
  if (mode == interpolationMode) return;
  interpolationMode = mode;
  dataModified = true;
}

// Distance between neighbouring planes: z spacing for the original orientation, x for sagittal, y
// for coronal and any other value. Needs an input.
float isImagePlane::axisSpacing() const {
  switch (orientation) {
    case PLANE_ORIGINAL: return inputImage->spacing[2];
    case PLANE_SAGITTAL: return inputImage->spacing[0];
    default: return inputImage->spacing[1];
  }
}

// Turns a thickness into a sample count along the current plane axis. The input's information is
// updated first so that the spacing is current. Without an input the call does nothing.
void isImagePlane::setSlabThickness(double thickness) {
  if (!inputImage) return;
  inputImage->updateInformation();
  const int count = slabSampleCountFor(thickness, axisSpacing());
  if (count == slabSampleCount) return;
  dataModified = true;
  slabSampleCount = count;
}

int isImagePlane::getSliceCount() {
  if (!inputImage) return -1;
  inputImage->updateInformation();
  switch (orientation) {
    case PLANE_ORIGINAL: return inputImage->dimensions[2];
    case PLANE_SAGITTAL: return inputImage->dimensions[0];
    default: return inputImage->dimensions[1];
  }
}

// Maps a world point into the volume's own frame through the inverse world matrix, then divides
// the distance along the plane axis by the spacing and rounds with trunc(x + 0.5): 7.4 mm at 2 mm
// spacing gives 3.7 + 0.5, so index 4. Gives -1 when the matrix cannot be inverted or the spacing
// is not positive and finite.
int isImagePlane::getSliceIndexForPosition(double x, double y, double z) {
  if (!inputImage) return -1;
  inputImage->updateInformation();
  cocos2d::Mat4 inv = inputImage->worldMatrix;
  if (!inv.inverse()) return -1;
  const float px = float(x), py = float(y), pz = float(z);
  float local[3];
  for (int r = 0; r < 3; ++r)
    local[r] = inv.m[r] * px + inv.m[4 + r] * py + inv.m[8 + r] * pz + inv.m[12 + r];
  float distance;
  switch (orientation) {
    case PLANE_ORIGINAL: distance = local[2]; break;
    case PLANE_SAGITTAL:
      // Sagittal planes count from the far x end, because updateInformation puts plane i at x =
      // (dx − i − 1) × sx. With dx 256 and sx 1, x = 255 is plane 0.
      distance = float(inputImage->dimensions[0] - 1) * inputImage->spacing[0] - local[0];
      break;
    default: distance = local[1]; break;
  }
  const float spacing = axisSpacing();
  if (!(spacing > 0.0f) || !std::isfinite(spacing)) return -1;
  const double index = std::trunc(double(distance / spacing) + 0.5);
  // A result beyond the int range saturates to its limits instead of overflowing the cast; NaN
  // gives the maximum.
  if (!(std::fabs(index) < double(std::numeric_limits<int>::max())))
    return index < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
  return int(index);
}

void isImagePlane::updateInformation() {
  // Runs only when this stage or its input changed. Consumers are flagged so that they rebuild
  // from the reshaped output.
  if (!informationModified && !(input && input->isInformationModified())) return;
  if (input) input->updateInformation();
  informationModified = false;
  for (isFilterObject* c : consumers) c->informationModified = true;

  isImageData* out = getOutputImage();
  if (!out) return;
  isImageData* in = inputImage;
  if (in) in->updateInformation();
  // A plane of a volume keeps its output buffer from one slice to the next
  // (every sample is written again by the extraction).
  auto placeOutput = [out](const int32_t* d, const float* s, int type, int posCode, int feetCode,
                           const cocos2d::Mat4& m) {
    if (!out->resetToSlice(d, 1, s, type, posCode, feetCode, m)) return false;
    out->spacing[2] = s[2];
    return true;
  };
  // A series that is not a volume gets its output rebuilt from nothing. A volume's output is only
  // reshaped by resetToSlice, which keeps a buffer of the same shape.
  if (!in || !in->volumeLayout) {
    out->releaseSlices();
    out->reset();
  }
  if (!in) return;

  if (!in->volumeLayout) {
    // A series of separate slices only offers its own planes. Other orientations leave the output
    // empty, and slab and projection are reset because the slice is copied as it is.
    if (orientation != PLANE_ORIGINAL) return;
    slabSampleCount = 1;
    projectionMode = 1;
    if (sliceIndex >= 0 && sliceIndex < in->dimensions[2] && size_t(sliceIndex) < in->slices.size())
      out->addSliceCopy(in->slices[size_t(sliceIndex)]);
    return;
  }

  const int dx = in->dimensions[0], dy = in->dimensions[1], dz = in->dimensions[2];
  const float sx = in->spacing[0], sy = in->spacing[1], sz = in->spacing[2];
  const cocos2d::Mat4& m = in->worldMatrix;
  // RGB samples are never combined into a slab.
  if (in->elementType == ELEMENT_RGB) slabSampleCount = 1;
  // Outside the planes of the volume the output is empty.
  auto empty = [out] {
    out->releaseSlices();
    out->reset();
  };
  if (in->slices.empty()) return empty();
  const SliceRecord* first = in->slices.front();

  if (orientation == PLANE_ORIGINAL) {
    if (sliceIndex < 0 || sliceIndex >= dz || size_t(sliceIndex) >= in->slices.size()) return empty();
    const SliceRecord* s = in->slices[size_t(sliceIndex)];
    const int32_t dims[3] = {s->width, s->height, 1};
    const float spacing[3] = {s->spacingX, s->spacingY, 1.0f};
    if (!placeOutput(dims, spacing, s->elementType, s->positionCode, s->feetFirstCode, s->matrix)) return;
    out->slices[0]->copyFields(*s);
    // Loading and readability state follow the source slice, so the plane reports the same state
    // as that slice.
    out->slices[0]->pixelsLoaded = s->pixelsLoaded;
    out->slices[0]->unreadable = s->unreadable;
    return;
  }

  cocos2d::Mat4 placement;
  int32_t dims[3];
  float spacing[3];
  if (orientation == PLANE_SAGITTAL) {
    if (sliceIndex < 0 || sliceIndex >= dx) return empty();
    // The plane's x axis is the volume's z and its y stays y. The normal is −x, and the origin
    // moves to the plane counted from the far end.
    const cocos2d::Mat4 n = detail::translated(m, float(dx - sliceIndex - 1) * sx, 0.0f, 0.0f);
    const cocos2d::Vec3 x = detail::column(n, 0);
    placement = cocos2d::Mat4(detail::column(n, 2), detail::column(n, 1), cocos2d::Vec3(-x.x, -x.y, -x.z),
                              detail::column(n, 3));
    // Width runs across the slices and height along y. For example, a 512 × 512 × 100 volume gives
    // planes of 100 × 512.
    dims[0] = dz, dims[1] = dy, dims[2] = 1;
    spacing[0] = sz, spacing[1] = sy, spacing[2] = sx;
  } else if (orientation == PLANE_CORONAL) {
    if (sliceIndex < 0 || sliceIndex >= dy) return empty();
    // The origin moves i × sy along y. The plane's axes are the volume's z and x, and its normal
    // is y.
    const cocos2d::Mat4 n = detail::translated(m, 0.0f, float(sliceIndex) * sy, 0.0f);
    placement = cocos2d::Mat4(detail::column(n, 2), detail::column(n, 0), detail::column(n, 1),
                              detail::column(n, 3));
    dims[0] = dz, dims[1] = dx, dims[2] = 1;
    spacing[0] = sz, spacing[1] = sx, spacing[2] = sy;
  } else {
    return empty();
  }
  if (!placeOutput(dims, spacing, in->elementType, in->positionCode, in->feetFirstCode, placement)) return;
  // Slice fields come from the volume's first slice.
  out->slices[0]->copyFields(*first);
  // A plane across the slices is no single file's slice.
  out->slices[0]->unreadable = false;
}

// Fills the slice that updateInformation shaped. Nothing is written when a part is missing or the
// output's shape does not match the input.
void isImagePlane::execute(isImageData* inImage, isImageData* outImage) {
  if (!outImage) return;
  outImage->updateInformation();
  if (!outImage->hasData || !inputImage || outImage->slices.empty()) return;
  isImageData* in = inputImage;
  in->updateInformation();
  SliceRecord* target = outImage->slices[0];
  if (!target->pixels) return;

  if (!in->volumeLayout) {
    in->update();
    if (sliceIndex < 0 || size_t(sliceIndex) >= in->slices.size()) return;
    const SliceRecord* source = in->slices[size_t(sliceIndex)];
    if (!source->pixels) return;
    const size_t bytes = size_t(target->width) * size_t(target->height) * size_t(bytesPerSample(source->elementType));
    // Never more than either buffer holds.
    std::memcpy(target->pixels, source->pixels, std::min(bytes, std::min(source->pixelBytes(), target->pixelBytes())));
    return;
  }

  in->update();
  // Every slice must be present before the volume is read.
  if (in->slices.size() < size_t(in->dimensions[2])) return;
  PlaneExtraction args;
  std::vector<const void*> separate;
  // A contiguous volume is read from one buffer. Otherwise the extraction gets one pointer per
  // slice, held in separate until extractPlane returns.
  if (in->volumeBuffer) {
    args.voxels = in->volumeBuffer;
  } else {
    separate.reserve(size_t(in->dimensions[2]));
    for (int z = 0; z < in->dimensions[2]; ++z) separate.push_back(in->slices[size_t(z)]->pixels);
    args.slices = separate.data();
  }
  for (int a = 0; a < 3; ++a) args.dimensions[a] = in->dimensions[a];
  args.elementType = in->elementType;
  args.orientation = orientation;
  args.sliceIndex = sliceIndex;
  args.slabSampleCount = slabSampleCount;
  args.projectionMode = projectionMode;
  args.output = target->pixels;
  // The output must have the shape the extraction writes.
  const int dx = in->dimensions[0], dy = in->dimensions[1], dz = in->dimensions[2];
  // These are the widths and heights updateInformation gives: dz across for sagittal and coronal
  // planes, dx down for coronal ones.
  const int w = orientation == PLANE_ORIGINAL ? dx : dz;
  const int h = orientation == PLANE_CORONAL ? dx : dy;
  if (target->width != w || target->height != h || target->elementType != in->elementType) return;
  extractPlane(args);
}

}  // namespace isImageSDK
