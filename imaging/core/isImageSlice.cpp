/*
 * Mirrors the first slice of its input image as a one-slice output. updateInformation shapes the
 * output. When resetToSlice keeps the buffer already held, only the record's fields are copied,
 * and execute later copies the samples of one frame. Any other shape is copied whole at once,
 * samples included. An input without data or slices leaves the output empty.
 */
#include "imaging/core/isImageSlice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/core/isImageData.h"

namespace isImageSDK {

isImageSlice* isImageSlice::create() { return initCreated(new (std::nothrow) isImageSlice()); }

void isImageSlice::updateInformation() {
  if (!informationModified && !(input && input->isInformationModified())) return;
  if (input) input->updateInformation();
  informationModified = false;
  for (isFilterObject* c : consumers) c->informationModified = true;

  if (!inputImage) return;
  isImageData* out = getOutputImage();
  if (!out) return;
  inputImage->updateInformation();
  const SliceRecord* from = inputImage->slices.empty() ? nullptr : inputImage->slices[0];
  // Missing data empties the output so that it does not keep showing an older slice.
  if (!inputImage->hasData || inputImage->dimensions[2] <= 0 || !from) {
    out->releaseSlices();
    out->reset();
    return;
  }
  // A slice of the size shown before takes its buffer over, and its samples
  // come with the data pass; any other is copied whole here.
  const int32_t size[2] = {from->width, from->height};
  const float spacing[2] = {from->spacingX, from->spacingY};
  bool kept = false;
  SliceRecord* to = out->resetToSlice(size, from->frameCount, spacing, from->elementType, from->positionCode,
                                      from->feetFirstCode, from->matrix, &kept);
  if (!to) return;
  // A new buffer is filled by a full copy here, samples included.
  if (!kept) {
    out->releaseSlices();
    out->reset();
    out->addSliceCopy(from);
    return;
  }
  to->copyFields(*from);
  to->geometryValid = from->geometryValid;
  to->pixelSpacingKnown = from->pixelSpacingKnown;
  to->pixelsLoaded = from->pixelsLoaded;
  to->unreadable = from->unreadable;
}

void isImageSlice::execute(isImageData* inImage, isImageData* outImage) {
  if (!outImage) return;
  outImage->updateInformation();
  if (!outImage->hasData || !inImage || !inImage->hasData) return;
  inImage->update();
  outImage->update();
  SliceRecord* from = inImage->getSlice(0);
  SliceRecord* to = outImage->getSlice(0);
  if (!from || !to || !from->pixels || !to->pixels) return;
  // One frame only; never more than either buffer holds.
  const size_t bytes = std::min(from->frameBytes(), to->frameBytes());
  std::memcpy(to->pixels, from->pixels, bytes);
  // The loading state travels with the samples, so the output reports whether they were read.
  to->pixelsLoaded = from->pixelsLoaded;
}

}  // namespace isImageSDK
