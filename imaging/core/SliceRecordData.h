// A payload that owns the slice record it carries (with its samples).
//
// An image viewer hands a copy of its slice to whoever saves it in one of
// these. The receiver that keeps the copy takes it out of `userData` (sets it
// to null): from then on it is the receiver's, and observers later in line
// find nothing. A copy that nobody took goes with the payload, so a post that
// reaches no receiver (none observes, or the receiver left before the serial
// queue delivered it) loses nothing.
#pragma once

#include "imaging/core/SliceRecord.h"
#include "toolkit/foundation/NSNotificationCenter.h"

namespace isImageSDK {

class SliceRecordData : public NSUI::NSNotificationData {
 public:
  // Takes ownership of slice and its samples (may be null).
  explicit SliceRecordData(SliceRecord* slice);
  ~SliceRecordData() override;
  // Frees the record along with the other fields.
  bool init() override;

  SliceRecord* slice() const { return static_cast<SliceRecord*>(userData); }
  // The record, now owned by the caller; null when already taken.
  SliceRecord* takeSlice();
  // Frees a record and the samples it owns.
  static void freeSlice(SliceRecord* slice);
};

}  // namespace isImageSDK
