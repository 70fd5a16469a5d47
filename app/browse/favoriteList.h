// The favourites screen: the favourites table on the left, and on the right
// either the favourite viewer (a favourite DICOM file) or a picture view (a
// screen capture). "favoriteView.csb" carries the top bar over the table:
// "goBack", "btnShare", "btnRemove" and the check box "chkAll".
#pragma once

#include <cstdint>
#include <string>

#include "engine/cocos2d.h"
#include "toolkit/widgets/NSLayout.h"
#include "toolkit/widgets/NSSpriteView.h"

class captureList;
class favoriteView;

class favoriteList : public NSUI::NSLayout {
 public:
  static constexpr const char* kUiFile = "favoriteView.csb";
  static constexpr int32_t kListWidth = 300;
  static constexpr float kBarHeight = 60;

  // A new autoreleased scene holding a new screen, with the return key on.
  static cocos2d::Scene* createScene();
  static favoriteList* create();
  ~favoriteList() override;

  bool init() override;
  void onExit() override;
  void cleanup() override;

  // The table's open callback: type 2 shows the file in the viewer, type 1
  // the picture in the picture view.
  void openFavorite(const std::string& path, int32_t type);
  void onButton(cocos2d::Ref* sender);
  void onCheckAll(cocos2d::Ref* sender, cocos2d::ui::CheckBox::EventType event);

  int32_t listWidth = kListWidth;
  captureList* table = nullptr;
  favoriteView* viewer = nullptr;
  NSUI::NSSpriteView* pictureView = nullptr;

 protected:
  favoriteList() = default;
};
