// The label of a measurement: white text on a half-transparent black panel,
// placed in its render window's node coordinates. When its owner enables
// touches the user can drag it inside the window; the first drag marks it
// as moved for good, and every movement tells the owner through
// NOTIFY_ROI_CHANGED (sender the text, object the window, serial queue). A
// movement withdraws the text's copies of the previous one still queued:
// every measurement of the window observes that id there, so a drag would
// otherwise queue a copy per measurement and movement, one delivered a
// frame, ahead of every later statistics request.
//
// With a GL context the panel and the text are drawn as one picture: the
// node composes them on the CPU into its place in the shared picture atlas
// whenever the text, its size or its colours change, and otherwise draws
// that place as a single quad, texel for pixel; labels on one atlas page
// draw in one batch. A view change that only moves the label (a pan, a
// zoom) costs one quad instead of a panel and a quad per glyph. Where the
// node is not a plain, unscaled, opaque label (a shadow, glyphs off whole
// pixels, colours or opacity passed down from a parent, extra children, the
// pressed-state scale) or the atlas is full, it draws its children as any
// widget does.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cocos2d.h"
#include "engine/renderer/PictureAtlas.h"
#include "engine/renderer/TrianglesCommand.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text.h"
#include "imaging/core/isNodeObject.h"

namespace isImageSDK {

class isNodeText : public cocos2d::ui::Text, public isNodeObject {
 public:
  CREATE_FUNC(isNodeText)
  ~isNodeText() override;

  bool init() override;
  void cleanup() override;
  void visit(cocos2d::Renderer* renderer, const cocos2d::Mat4& parentTransform, uint32_t parentFlags) override;
  using cocos2d::Node::visit;
  bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;
  void onTouchMoved(cocos2d::Touch* touch, cocos2d::Event* event) override;
  void onTouchEnded(cocos2d::Touch* touch, cocos2d::Event* event) override;
  void onTouchCancelled(cocos2d::Touch* touch, cocos2d::Event* event) override;

  bool isMovedByUser() const { return movedByUser; }
  cocos2d::ui::Layout* getBackground() const { return background; }
  float getPressedScaleOffset() const { return _pressedScaleOffset; }

  // Set by the first drag; never reset.
  bool movedByUser = false;

  // Drawing through the composed picture (on by default; tests compare it
  // with the drawing of the children).
  void setPictureEnabled(bool enabled) { pictureEnabled = enabled; }
  // Pictures composed so far, and whether the last visit drew one (tests).
  int getPictureBuilds() const { return pictureBuilds; }
  bool drewPicture() const { return pictureDrawn; }

 protected:
  isNodeText() = default;
  void onSizeChanged() override;

  cocos2d::ui::Layout* background = nullptr;  // a protected part, below the text

 private:
  // What the picture shows; a change of any of it composes it again.
  struct PictureKey {
    unsigned quadRevision = 0;
    const void* atlas = nullptr;
    cocos2d::Color4B textColor;
    cocos2d::Color4B panelColor;
    bool panel = false;
    cocos2d::Rect panelRect;
    cocos2d::Vec2 textOrigin;
    bool operator==(const PictureKey& o) const;
  };
  // The key of the current state; false when the node cannot be drawn as a
  // picture.
  bool pictureKey(PictureKey* key);
  // Composes the picture of `key` into the texture; false when it cannot.
  bool composePicture(const PictureKey& key);
  void releasePicture();

  bool pictureEnabled = true;
  bool pictureDrawn = false;
  bool pictureValid = false;
  bool pictureTried = false;
  int pictureBuilds = 0;
  PictureKey pictureState;
  cocos2d::PictureAtlas::Place picturePlace;  // none for an empty picture
  cocos2d::Rect pictureRect;  // in the node's coordinates
  cocos2d::V3F_C4B_T2F pictureVerts[4];
  unsigned short pictureIndices[6] = {0, 1, 2, 3, 2, 1};
  cocos2d::TrianglesCommand pictureCommand;
  std::vector<float> composeScratch;
  std::vector<uint8_t> uploadScratch;
};

}  // namespace isImageSDK
