// The favourite viewer: one favourite DICOM file in a one-cell multi-view on
// the right of the favourites screen, with a narrow tool panel.
//
// Skeleton: the viewer is not built yet.
#pragma once

#include <string>

#include "toolkit/widgets/NSLayout.h"

class favoriteView : public NSUI::NSLayout {
 public:
  // A new autoreleased viewer; null when init fails.
  static favoriteView* create();
  bool init() override;
  // Loads the tool panel; called once by the screen after sizing.
  void initTools();
  // Shows a favourite file.
  void openFile(const std::string& path);
};
