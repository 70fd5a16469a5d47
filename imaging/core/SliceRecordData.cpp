/*
 * Owns a SliceRecord through the payload's userData pointer. Destruction and init free whatever is
 * still there, while takeSlice hands the record out and clears the pointer so that it is freed
 * once.
 */
#include "imaging/core/SliceRecordData.h"

#include <cstdlib>

namespace isImageSDK {

SliceRecordData::SliceRecordData(SliceRecord* slice) { userData = slice; }

SliceRecordData::~SliceRecordData() { freeSlice(takeSlice()); }

bool SliceRecordData::init() {
  freeSlice(takeSlice());
  return NSNotificationData::init();
}

SliceRecord* SliceRecordData::takeSlice() {
  auto* slice = static_cast<SliceRecord*>(userData);
  userData = nullptr;
  return slice;
}

void SliceRecordData::freeSlice(SliceRecord* slice) {
  if (!slice) return;
  std::free(slice->pixels);
  delete slice;
}

}  // namespace isImageSDK
