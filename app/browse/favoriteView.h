// The favourite viewer: one favourite DICOM file (a single image the viewer
// screen saved) in a one-cell multi-view on the right of the favourites
// screen, with a narrow tool panel ("2DFavoriteTool.csb") along its right
// edge: selection, pan, zoom, window menus, colour tables, opacity curves,
// the measurements, a capture of the cell and sending the file.
//
//   favoriteView* view = favoriteView::create();
//   view->setContentSize(Size(W - 300, H));
//   view->setPosition(300, 0);
//   screen->addChild(view);
//   view->initTools();
//   view->openFile(path);   // each time the user picks a DICOM favourite
//
// The multi-view is made with the first file and reused for every later
// one. Pop-ups (window editor, send window) are children of the viewer but
// cover the whole window, placed at the window's origin. The file is read on
// the UI thread: a favourite is one slice. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/cocos2d.h"
#include "imaging/core/isWindowPresets.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/widgets/NSLayout.h"

namespace isImageSDK {
class appManager;
class isViewerMulti;
}  // namespace isImageSDK

class favoriteView : public NSUI::NSLayout {
 public:
  // Texts of the message panel, shown as they stand.
  static constexpr const char* kSelectFile = " Select a file from the list.";
  static constexpr const char* kNotValid = "Not Valid File";
  static constexpr const char* kTooLarge = "The size of image is too large";
  static constexpr const char* kMessagePanel = "favoriteMsg";
  static constexpr const char* kToolFile = "2DFavoriteTool.csb";
  // The layout of one acquired-slice cell.
  static constexpr int kLayoutSlice = 6;

  // A new autoreleased viewer; null when init fails.
  static favoriteView* create();
  ~favoriteView() override;

  // Layout manager made and retained, tool width 80, touch on, clear colour
  // opaque black.
  bool init() override;
  // Loads the tool panel at the right edge and wires its buttons; observes
  // the editor's window (9024). Called once by the screen after sizing.
  void initTools();
  // Shows a favourite file: a message instead for an empty path, a file
  // that is not a readable DICOM image, or a slice the graphics card cannot
  // hold (the path is then kept).
  void openFile(const std::string& path);

  // Tool buttons: while a menu is open a click only closes it; while no
  // image is shown only "btnCmdSend" acts.
  void onToolButton(cocos2d::Ref* sender);
  // 9023 from the multi-view (the window editor) and 9024 from this
  // viewer's own editor (the typed window applied to the cell).
  void onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data);
  // A touch inside the viewer closes the menus; it is never claimed, so the
  // cell below still receives it.
  bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;
  // Releases the layout manager (and with it the multi-view), forgets the
  // file and every observer. Runs again from the destructor.
  void cleanup() override;

  // The message panel "favoriteMsg" ("noSupport.csb") with `text`; an
  // empty text hides it. The multi-view is hidden either way.
  void showMessage(const std::string& text);
  // The presets of a modality code; the window menu is built again with
  // them at its next showing.
  void resetWindowPresets(int modality);
  // false hides an existing menu; true builds it when missing and shows it.
  void showWindowLevelMenu(bool show);
  void showClutMenu(bool show);
  void showOpacityMenu(bool show);

  // Window presets of the shown file.
  std::vector<isImageSDK::WindowPreset> windowPresets;
  // The multi-view, made with the first file that opens.
  isImageSDK::isViewerMulti* viewer = nullptr;
  // The root of "2DFavoriteTool.csb"; null when it did not load.
  cocos2d::Node* toolPanel = nullptr;
  int toolWidth = 80;
  isImageSDK::appManager* layoutManager = nullptr;  // retained
  // The file shown (or refused for its size); empty when none.
  std::string filePath;

 protected:
  favoriteView() = default;

  void onWindowInput();
  void onWindowApply(cocos2d::Ref* sender, NSUI::NSNotificationData* data);
  void openSendWindow();
  void captureCell();
  // The rectangle the capture writes: the focused cell's in window
  // coordinates, or the whole window when no cell has the focus.
  cocos2d::Rect captureRect();
  // Moves a menu next to the pressed button (its position plus `offset`)
  // and keeps its list inside the viewer, left of the tool panel.
  void placeMenu(const char* name, cocos2d::Node* button, const cocos2d::Vec2& offset);
  // Where the tool panel's menus go (the viewer itself without a panel).
  cocos2d::Node* menuParent();
  // A pop-up window added over the whole program window.
  void addPopup(cocos2d::Node* window);

  // The editor ("editWW_view") this viewer opened last, held so that its
  // address names nothing else while a 9024 from it may still arrive.
  cocos2d::Node* openedEditor = nullptr;
};
