/*
 * Draws a measurement label as one composed quad or, when that is not possible, as the plain text
 * widget, and lets the user drag it. Each visit builds a PictureKey from the current state, and
 * pictureKey refuses anything that composition cannot reproduce exactly. A key that differs from
 * pictureState, or an atlas place that is no longer current, runs composePicture. It blends the
 * panel and glyphs into float scratch, converts them to bytes and uploads them to a place in the
 * shared PictureAtlas; visit then queues one TrianglesCommand. pictureTried, pictureValid and
 * picturePlace carry the outcome between frames.
 */
#include "imaging/view/isNodeText.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/2d/FontAtlas.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/ccGLStateCache.h"

#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"

namespace isImageSDK {

namespace {

// Largest picture composed (pixels); a bigger label draws its children.
constexpr int kMaxPicturePixels = 2048 * 2048;

// Whole-unit test: 3.0 and -2.0 pass, while 3.5 and NaN do not.
bool whole(float v) { return v == std::floor(v); }

// A transform that only moves by whole units: its translation, else false.
bool wholeTranslation(const cocos2d::Mat4& m, cocos2d::Vec2* t) {
  // Entries 12 and 13 hold the x and y translation, and every other entry must match the identity,
  // so any scale, rotation, skew, depth move or projection is refused. A translation of (10, 4.5)
  // is refused for its 4.5.
  const float* a = m.m;
  if (a[0] != 1 || a[1] != 0 || a[2] != 0 || a[3] != 0 || a[4] != 0 || a[5] != 1 || a[6] != 0 || a[7] != 0 ||
      a[8] != 0 || a[9] != 0 || a[10] != 1 || a[11] != 0 || a[14] != 0 || a[15] != 1)
    return false;
  if (!whole(a[12]) || !whole(a[13])) return false;
  *t = cocos2d::Vec2(a[12], a[13]);
  return true;
}

// Displayed values include what parents pass down, so a faded or tinted ancestor sends the node
// down the widget path.
bool plainColours(const cocos2d::Node* n) {
  const cocos2d::Color3B& c = n->getDisplayedColor();
  return n->getDisplayedOpacity() == 255 && c.r == 255 && c.g == 255 && c.b == 255;
}

bool sameColour(const cocos2d::Color4B& a, const cocos2d::Color4B& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

}  // namespace

// Panel fields are compared even without a panel; visit starts each key from its defaults, so they
// then match.
bool isNodeText::PictureKey::operator==(const PictureKey& o) const {
  return quadRevision == o.quadRevision && atlas == o.atlas && sameColour(textColor, o.textColor) &&
         sameColour(panelColor, o.panelColor) && panel == o.panel && panelRect.equals(o.panelRect) &&
         textOrigin == o.textOrigin;
}

// Gives back the atlas place so the shared atlas can reuse it.
isNodeText::~isNodeText() {
  cocos2d::ProtectedNode::cleanup();
  releasePicture();
}

void isNodeText::releasePicture() {
  if (auto* atlas = cocos2d::PictureAtlas::shared()) atlas->release(&picturePlace);
  // With pictureValid false, visit draws through the widget until a changed key composes again.
  picturePlace = cocos2d::PictureAtlas::Place();
  pictureValid = false;
}

bool isNodeText::pictureKey(PictureKey* key) {
  // Any refusal here makes visit use the widget's own drawing. The test runs every frame, so the
  // node can switch between the two paths.
  if (!pictureEnabled || !cocos2d::GL::isContextReady() || !_labelRenderer || !plainColours(this)) return false;
  // Only the panel and the text, in that order: anything else draws as
  // children.
  if (getChildrenCount() != 0) return false;
  // Only the panel below the label is allowed, or only the label when there is no panel; any other
  // protected part would be missing from the picture.
  const auto& prot = getProtectedChildren();
  if (background) {
    if (prot.size() != 2 || !prot.contains(background) || !prot.contains(_labelRenderer) ||
        background->getLocalZOrder() >= _labelRenderer->getLocalZOrder())
      return false;
  } else if (prot.size() != 1 || prot.at(0) != _labelRenderer) {
    return false;
  }

  cocos2d::Label* label = _labelRenderer;
  // Refreshed first, so the revision and quads read below match the current text.
  label->refreshFontAtlas();
  if (!label->isVisible() || label->isShadowEnabled() || !plainColours(label) ||
      !(label->getBlendFunc() == cocos2d::BlendFunc::ALPHA_PREMULTIPLIED))
    return false;
  // textOrigin is the label's place inside this node, not the node's place in its parent, so
  // dragging or panning the node leaves the key and the picture as they are.
  if (!wholeTranslation(label->getNodeToParentTransform(), &key->textOrigin)) return false;
  key->quadRevision = label->getQuadRevision();
  key->atlas = label->getFontAtlas();
  key->textColor = label->getTextColor();

  key->panel = false;
  // A hidden or non-solid panel draws nothing, so key.panel stays false and only the text is
  // composed.
  if (background && background->isVisible() &&
      background->getBackGroundColorType() == cocos2d::ui::Layout::BackGroundColorType::SOLID) {
    // The panel lies under the text and holds nothing of its own.
    if (background->getChildrenCount() != 0 ||
        background->isClippingEnabled() || !plainColours(background))
      return false;
    cocos2d::Vec2 origin;
    if (!wholeTranslation(background->getNodeToParentTransform(), &origin)) return false;
    const cocos2d::Size size = background->getContentSize();
    // A fractional size would cover partial pixels, which the picture cannot reproduce.
    if (!whole(size.width) || !whole(size.height)) return false;
    key->panel = true;
    key->panelRect = cocos2d::Rect(origin.x, origin.y, size.width, size.height);
    const cocos2d::Color3B& c = background->getBackGroundColor();
    // The opacity is part of the key, so changing it composes again; the 50 that init sets is
    // alpha 50 / 255, about 0.196.
    key->panelColor = cocos2d::Color4B(c.r, c.g, c.b, background->getBackGroundColorOpacity());
  }
  return true;
}

// The panel, then every glyph quad in the label's drawing order, blended as
// GL blends them (premultiplied colour over what lies below), into one
// premultiplied RGBA picture: drawn over the slice it gives the pixels of
// the panel and glyphs drawn one after the other.
bool isNodeText::composePicture(const PictureKey& key) {
  cocos2d::Label* label = _labelRenderer;
  cocos2d::FontAtlas* atlas = label->getFontAtlas();
  const float atlasSize = static_cast<float>(cocos2d::FontAtlas::kPageSize);
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  // Widens the bounding box; a quad with no area is ignored, so it cannot stretch the box.
  auto add = [&](float ax, float ay, float bx, float by) {
    if (bx <= ax || by <= ay) return;
    if (!any) {
      x0 = ax, y0 = ay, x1 = bx, y1 = by;
      any = true;
      return;
    }
    x0 = std::min(x0, ax), y0 = std::min(y0, ay), x1 = std::max(x1, bx), y1 = std::max(y1, by);
  };
  if (key.panel)
    add(key.panelRect.getMinX(), key.panelRect.getMinY(), key.panelRect.getMaxX(), key.panelRect.getMaxY());
  const int runs = label->getPageRunCount();
  if (runs > 0 && !atlas) return false;
  for (int r = 0; r < runs; ++r) {
    const auto& v = label->getPageRunVertices(r);
    // Four vertices per glyph: the first is its top left, the fourth its bottom right.
    for (size_t q = 0; q + 3 < v.size(); q += 4) {
      const float left = v[q].vertices.x, top = v[q].vertices.y;
      const float right = v[q + 3].vertices.x, bottom = v[q + 3].vertices.y;
      // A glyph off whole units would not map texel for pixel, so the picture is given up.
      if (!whole(left) || !whole(top) || !whole(right) || !whole(bottom)) return false;
      add(left + key.textOrigin.x, bottom + key.textOrigin.y, right + key.textOrigin.x, top + key.textOrigin.y);
    }
  }
  // Example: a panel (0, 0, 100, 20) and a glyph from (4, 6) to (12, 18) with textOrigin (2, 1)
  // add the box (6, 7)-(14, 19). That lies inside the panel, so the picture is 100 by 20.
  pictureRect = cocos2d::Rect(x0, y0, x1 - x0, y1 - y0);
  if (!any) {
    // Nothing to draw: no place, no quad.
    releasePicture();
    ++pictureBuilds;
    return true;
  }
  const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
  // Example: 3000 by 1500 is 4 500 000 pixels, over the 4 194 304 limit, so the widget draws
  // instead.
  if (static_cast<long long>(w) * h > kMaxPicturePixels) return false;

  // Premultiplied RGBA, row 0 at the top.
  composeScratch.assign(static_cast<size_t>(w) * h * 4, 0.0f);
  // Source-over for premultiplied colour, as GL_ONE, GL_ONE_MINUS_SRC_ALPHA: each channel becomes
  // source + destination * (1 - source alpha).
  auto over = [&](int col, int row, float r, float g, float b, float a) {
    float* d = &composeScratch[(static_cast<size_t>(row) * w + col) * 4];
    const float k = 1.0f - a;
    d[0] = r + d[0] * k;
    d[1] = g + d[1] * k;
    d[2] = b + d[2] * k;
    d[3] = a + d[3] * k;
  };
  if (key.panel) {
    const float a = key.panelColor.a / 255.0f;
    const float r = key.panelColor.r / 255.0f * a, g = key.panelColor.g / 255.0f * a, b = key.panelColor.b / 255.0f * a;
    const int c0 = static_cast<int>(key.panelRect.getMinX() - x0), c1 = static_cast<int>(key.panelRect.getMaxX() - x0);
    // Rows count down from the top: with y1 at 20, a panel from y 0 to 20 fills rows 0 to 19.
    const int r0 = static_cast<int>(y1 - key.panelRect.getMaxY()), r1 = static_cast<int>(y1 - key.panelRect.getMinY());
    for (int row = r0; row < r1; ++row)
      for (int col = c0; col < c1; ++col) over(col, row, r, g, b, a);
  }
  const float ta = key.textColor.a / 255.0f;
  const float tr = key.textColor.r / 255.0f, tg = key.textColor.g / 255.0f, tb = key.textColor.b / 255.0f;
  for (int run = 0; run < runs; ++run) {
    const int page = label->getPageRunPage(run);
    // A run that names a page the atlas does not have aborts the whole picture.
    if (page < 0 || page >= atlas->pageCount()) return false;
    const std::vector<uint8_t>& texels = atlas->pagePixels(page);
    const auto& v = label->getPageRunVertices(run);
    for (size_t q = 0; q + 3 < v.size(); q += 4) {
      const int left = static_cast<int>(v[q].vertices.x + key.textOrigin.x);
      const int top = static_cast<int>(v[q].vertices.y + key.textOrigin.y);
      const int gw = static_cast<int>(v[q + 3].vertices.x - v[q].vertices.x);
      const int gh = static_cast<int>(v[q].vertices.y - v[q + 3].vertices.y);
      const int tx = static_cast<int>(std::lround(v[q].texCoords.u * atlasSize));
      // The texture coordinates times the page size give the glyph's corner texel; rounding
      // absorbs float error.
      const int ty = static_cast<int>(std::lround(v[q].texCoords.v * atlasSize));
      if (tx < 0 || ty < 0 || tx + gw > cocos2d::FontAtlas::kPageSize || ty + gh > cocos2d::FontAtlas::kPageSize)
        return false;
      // For the example glyph, col0 is 6 - 0 = 6 and row0 is 20 - 19 = 1.
      const int col0 = left - static_cast<int>(x0), row0 = static_cast<int>(y1) - top;
      for (int j = 0; j < gh; ++j) {
        const uint8_t* src = &texels[static_cast<size_t>(ty + j) * cocos2d::FontAtlas::kPageSize + tx];
        for (int i = 0; i < gw; ++i) {
          // A zero texel would add nothing, as every term of the blend is then zero.
          if (src[i] == 0) continue;
          // The texel's coverage times the text's alpha gives the pixel's alpha, and the colour is
          // premultiplied by it.
          const float a = ta * (src[i] / 255.0f);
          over(col0 + i, row0 + j, tr * a, tg * a, tb * a, a);
        }
      }
    }
  }
  // Clamped and rounded to bytes: the panel's alpha of about 0.196 becomes 50 again.
  uploadScratch.resize(composeScratch.size());
  for (size_t i = 0; i < composeScratch.size(); ++i)
    uploadScratch[i] = static_cast<uint8_t>(std::lround(std::clamp(composeScratch[i], 0.0f, 1.0f) * 255.0f));

  cocos2d::PictureAtlas* pictures = cocos2d::PictureAtlas::shared();
  if (!pictures) return false;
  // A picture of the same size stays in its place.
  if (!pictures->isCurrent(picturePlace) || picturePlace.width != w || picturePlace.height != h) {
    pictures->release(&picturePlace);
    if (!pictures->allocate(w, h, &picturePlace)) return false;
  }
  if (!pictures->upload(picturePlace, uploadScratch.data())) return false;
  // Corners in the label's drawing order: top left, bottom left, top right,
  // bottom right.
  const cocos2d::Vec3 corners[4] = {{x0, y1, 0}, {x0, y0, 0}, {x1, y1, 0}, {x1, y0, 0}};
  // Each corner samples the matching corner of the place: u from x and v from y, divided by the
  // page size. Row 0 of the picture, its top, is sampled at v0.
  const float page = static_cast<float>(cocos2d::PictureAtlas::kPageSize);
  const float u0 = static_cast<float>(picturePlace.x) / page, u1 = static_cast<float>(picturePlace.x + w) / page;
  const float v0 = static_cast<float>(picturePlace.y) / page, v1 = static_cast<float>(picturePlace.y + h) / page;
  const cocos2d::Tex2F uv[4] = {{u0, v0}, {u0, v1}, {u1, v0}, {u1, v1}};
  for (int i = 0; i < 4; ++i) {
    pictureVerts[i].vertices = corners[i];
    // A white vertex colour leaves the premultiplied texels as they were composed.
    pictureVerts[i].colors = cocos2d::Color4B::WHITE;
    pictureVerts[i].texCoords = uv[i];
  }
  ++pictureBuilds;
  return true;
}

void isNodeText::visit(cocos2d::Renderer* renderer, const cocos2d::Mat4& parentTransform, uint32_t parentFlags) {
  // Reset on each visit, so drewPicture reports only the last one.
  pictureDrawn = false;
  if (!_visible) return;
  PictureKey key;
  if (!pictureKey(&key)) {
    cocos2d::ui::Text::visit(renderer, parentTransform, parentFlags);
    return;
  }
  // Composed again when what it shows changed or its atlas went away; a
  // state that could not be composed is not tried again until it changes.
  const bool stale = picturePlace.page >= 0 && !cocos2d::PictureAtlas::shared()->isCurrent(picturePlace);
  // pictureTried keeps a refused key from being composed every frame; composing runs again only
  // when the key changes or the place goes stale.
  if (!pictureTried || stale || !(key == pictureState)) {
    pictureState = key;
    pictureTried = true;
    pictureValid = composePicture(key);
    if (!pictureValid) releasePicture();
  }
  if (!pictureValid) {
    cocos2d::ui::Text::visit(renderer, parentTransform, parentFlags);
    return;
  }
  // Scaled or turned (the pressed state): the children, filtered as ever.
  auto unscaled = [](const cocos2d::Mat4& t) { return t.m[0] == 1 && t.m[1] == 0 && t.m[4] == 0 && t.m[5] == 1; };
  // Only the 2x2 part is checked; the pressed state's scale, set by _pressedScaleOffset, makes the
  // node's own transform fail it.
  if (!unscaled(parentTransform) || !unscaled(getNodeToParentTransform())) {
    cocos2d::ui::Text::visit(renderer, parentTransform, parentFlags);
    return;
  }
  // Computes _modelViewTransform, which the command takes because the shader applies no
  // model-view.
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  if (!isVisitableByVisitingCamera()) return;
  // Set before the texture check, so it reports that the picture path was chosen even if no quad
  // is queued.
  pictureDrawn = true;
  cocos2d::PictureAtlas* pictures = cocos2d::PictureAtlas::shared();
  cocos2d::Texture2D* texture = pictures ? pictures->pageTexture(picturePlace.page) : nullptr;
  if (!texture || !renderer) return;
  cocos2d::TrianglesCommand::Triangles tris;
  tris.verts = pictureVerts;
  tris.vertCount = 4;
  tris.indices = pictureIndices;
  tris.indexCount = 6;
  // The command and its vertex and index arrays are members because the renderer keeps the pointer
  // until it draws the frame.
  pictureCommand.init(_globalZOrder, texture->getName(),
                      cocos2d::GLProgramState::getOrCreateWithGLProgramName(
                          cocos2d::GLProgram::SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP),
                      cocos2d::BlendFunc::ALPHA_PREMULTIPLIED, tris, _modelViewTransform, flags);
  renderer->addCommand(&pictureCommand);
}


bool isNodeText::init() {
  // onSizeChanged skips the panel while this is null.
  background = nullptr;
  if (!cocos2d::ui::Text::init()) return false;
  setFontName("");
  setTouchEnabled(false);
  movedByUser = false;
  // The pressed state scales the node, which visit treats as a reason to draw through the widget.
  _pressedScaleOffset = 1.5f;
  background = cocos2d::ui::Layout::create();
  if (background) {
    background->setBackGroundColor(cocos2d::Color3B::BLACK);
    background->setBackGroundColorType(cocos2d::ui::Layout::BackGroundColorType::SOLID);
    // 50 out of 255: the half-transparent panel.
    background->setBackGroundColorOpacity(50);
    // The panel's corner sits at the text's corner whatever the anchors.
    background->setAnchorPoint(cocos2d::Vec2::ANCHOR_BOTTOM_LEFT);
    background->setPosition(cocos2d::Vec2::ZERO);
    // One of the widget's own parts, below the text's (a widget draws its
    // parts before the children added to it).
    addProtectedChild(background, -100);
    // Sized to the text now, and onSizeChanged keeps it so. Every size change alters panelRect, so
    // the picture is composed again.
    background->setContentSize(getContentSize());
  }
  return true;
}

void isNodeText::cleanup() { cocos2d::ProtectedNode::cleanup(); }

void isNodeText::onSizeChanged() {
  if (background) background->setContentSize(getContentSize());
}

bool isNodeText::onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) {
  return cocos2d::ui::Widget::onTouchBegan(touch, event);
}

// _hitted is set by Widget::onTouchBegan only when the touch hit the text.
void isNodeText::onTouchMoved(cocos2d::Touch* touch, cocos2d::Event* event) {
  cocos2d::ui::Widget::onTouchMoved(touch, event);
  cocos2d::Node* parent = getParent();
  if (!_hitted || !parent) return;
  const cocos2d::Vec2 previous = parent->convertToNodeSpace(touch->getPreviousLocation());
  const cocos2d::Vec2 current = parent->convertToNodeSpace(touch->getLocation());
  // Moves by the touch's step in the parent's space, so the grab point stays under the finger
  // whatever the parent's scale.
  setPosition(getPosition() + current - previous);
  movedByUser = true;
  if (auto* nc = NSUI::NSNotificationCenter::getInstance()) {
    nc->cancelNotifications(this, NOTIFY_ROI_CHANGED, parent);
    nc->postNotification(this, NOTIFY_ROI_CHANGED, nullptr, parent, false);
  }
}

void isNodeText::onTouchEnded(cocos2d::Touch* touch, cocos2d::Event* event) {
  cocos2d::ui::Widget::onTouchEnded(touch, event);
  // Cleared so that later moves without a new hit do not drag the text.
  _hitted = false;
}

void isNodeText::onTouchCancelled(cocos2d::Touch* touch, cocos2d::Event* event) {
  cocos2d::ui::Widget::onTouchCancelled(touch, event);
  // Same as for an ended touch: a cancelled drag stops moving the text.
  _hitted = false;
}

}  // namespace isImageSDK
