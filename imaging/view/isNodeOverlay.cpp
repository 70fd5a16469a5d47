/*
 * Keeps the texts and cine buttons over a render window in step with notifications. Each
 * bindNotification first drops the earlier observers and stores what to show. For the ids it
 * handles, it registers a lambda on the shared notification centre, with the render window as the
 * object. onNotification then formats the payload, shows it as prefix + text + suffix, and refits
 * the text's corner row through fitRow. Buttons post cine commands when tapped and change their
 * picture or visibility on notification. The observers capture this, so cleanup, unbind and the
 * destructors remove them before the node goes away.
 */
#include "imaging/view/isNodeOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "imaging/view/isRenderWindow.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"

namespace isImageSDK {

namespace {
// Looked up on each use; every caller tests it for null before calling into it.
NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

// The ids a text registers for in bindNotification; each has a case in onNotification, and any
// other id leaves the text showing its bound value.
bool observes(int id) {
  switch (id) {
    case 9071: case 9072: case 9073: case 9074: case 9077: case 9078: case 9111:
    case NOTIFY_OVERLAY_SLICE_UNREADABLE:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Returns an autoreleased text, or null when allocation or init fails; a parent's addChild or a
// retain keeps it alive past the current frame.
isNodeOverlayText* isNodeOverlayText::create() {
  auto* text = new (std::nothrow) isNodeOverlayText();
  if (!text) return nullptr;
  if (!text->init()) {
    delete text;
    return nullptr;
  }
  text->autorelease();
  return text;
}

// Removes the observers, whose lambdas capture this, so no notification reaches a destroyed text.
isNodeOverlayText::~isNodeOverlayText() { unbind(); }

bool isNodeOverlayText::init() {
  // The toolkit's text: binds its own layout-parameter mixin.
  if (!NSUI::NSText::init()) return false;
  kind = 1;
  prefix.clear();
  suffix.clear();
  value.clear();
  touchable = false;
  notificationId = NOTIFY_OVERLAY_STATIC;
  setTextVerticalAlignment(cocos2d::TextVAlignment::TOP);
  enableShadow(cocos2d::Color4B::BLACK, cocos2d::Size(2, -2), 0);
  return true;
}

// After the toolkit's cleanup the binding is dropped too: a text taken off the scene stops
// observing and must be bound again to show a value.
void isNodeOverlayText::cleanup() {
  cocos2d::ui::Text::cleanup();
  unbind();
}

void isNodeOverlayText::unbind() {
  setTouchEnabled(false);
  value.clear();
  suffix.clear();
  prefix.clear();
  if (auto* nc = centre()) nc->removeAllObservers(this);
}

void isNodeOverlayText::relayoutParent() {
  if (auto* layout = dynamic_cast<cocos2d::ui::Layout*>(getParent())) {
    fitRow(layout);
    layout->requestDoLayout();
  }
}

void isNodeOverlayText::fitRow(cocos2d::ui::Layout* row) {
  // Only the corner rows; the letters at the edges keep their size.
  if (!row || (row->getLayoutType() != cocos2d::ui::Layout::ROW_LEFT &&
               row->getLayoutType() != cocos2d::ui::Layout::ROW_RIGHT))
    return;
  constexpr float kSmallest = 0.55f;
  float texts = 0, others = 0;
  // Hidden children take no room. Texts count at their unscaled width, so each call starts from
  // their natural size; other nodes count at their drawn width.
  for (cocos2d::Node* child : row->getChildren()) {
    if (!child->isVisible()) continue;
    if (dynamic_cast<isNodeOverlayText*>(child))
      texts += child->getContentSize().width;
    else
      others += child->getContentSize().width * std::fabs(child->getScaleX());
  }
  if (texts <= 0) return;
  // Half a row height is kept free at the window's middle, where the edge
  // letter sits between the two corners.
  const float room = row->getContentSize().width - others - row->getContentSize().height * 0.5f;
  // Example: a row 300 wide and 20 high, holding a 40-wide icon and texts 400 wide in all, gives
  // room 300 - 40 - 10 = 250 and scale 250 / 400 = 0.625. Texts only 100 wide give 2.5, clamped to
  // 1.
  const float scale = std::clamp(room / texts, kSmallest, 1.0f);
  // Every text child gets the same scale, hidden ones included, so a text that shows again already
  // matches the row.
  for (cocos2d::Node* child : row->getChildren())
    if (dynamic_cast<isNodeOverlayText*>(child)) child->setScale(scale);
  row->requestDoLayout();
}

// The bound prefix and suffix wrap each shown text; the row is refitted because the text's width
// may have changed.
void isNodeOverlayText::show(const std::string& formatted) {
  setText(prefix + formatted + suffix);
  relayoutParent();
}

// Order matters here. unbind first clears the old observers and touch, so rebinding never leaves a
// second observer behind. The new value is shown at once, before any notification arrives.
void isNodeOverlayText::bindNotification(const std::string& newValue, const std::string& newPrefix,
                                         const std::string& newSuffix, int id, bool isTouchable) {
  unbind();
  value = newValue;
  prefix = newPrefix;
  suffix = newSuffix;
  notificationId = id;
  touchable = isTouchable;
  // Only ids that observes accepts register; the lambda hands the centre's arguments to
  // onNotification.
  if (observes(id))
    if (auto* nc = centre())
      nc->addObserver(this, renderWindow,
                      [this](cocos2d::Ref* s, unsigned int i, NSUI::NSNotificationData* d) { onNotification(s, i, d); },
                      id);
  if (touchable) {
    setTouchEnabled(true);
    setTouchScaled(1.0f);
    // Drawn above the render window's node so the tappable text is not covered by it.
    if (renderWindow) setGlobalZOrder(static_cast<float>(renderWindow->getLocalZOrder() + 1));
  }
  show(value);
}

void isNodeOverlayText::showValue(const std::string& text) { show(text); }

// Posts NOTIFY_WINDOW_INPUT for the window only for a touch-enabled text bound to
// NOTIFY_OVERLAY_WINDOW, and only when the base text accepted the touch. The base result is
// returned unchanged.
bool isNodeOverlayText::onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) {
  const bool accepted = cocos2d::ui::Text::onTouchBegan(touch, event);
  if (isTouchEnabled() && accepted && notificationId == NOTIFY_OVERLAY_WINDOW)
    if (auto* nc = centre()) nc->postNotification(this, NOTIFY_WINDOW_INPUT, nullptr, renderWindow, false);
  return accepted;
}

void isNodeOverlayText::onNotification(cocos2d::Ref* /*sender*/, unsigned int id, NSUI::NSNotificationData* data) {
  // A missing payload reads as an empty text for the JSON cases.
  const std::string text = data ? data->text : std::string();
  // snprintf cuts any longer output to 127 characters.
  char buffer[128];
  switch (id) {
    case 9071:
      // Each coordinate is parsed and printed with one decimal: an x of "1.26" shows as "x:1.3".
      std::snprintf(buffer, sizeof buffer, "x:%.1f,y:%.1f,z:%.1f ", std::atof(getJsonString(text, "x").c_str()),
                    std::atof(getJsonString(text, "y").c_str()), std::atof(getJsonString(text, "z").c_str()));
      show(buffer);
      break;
    case 9072:
      // The ww and wl fields are shown as they came, each followed by a space.
      show(getJsonString(text, "ww") + " " + getJsonString(text, "wl") + " ");
      break;
    case 9073: {
      const int index = getJsonInt(text, "index", 0);
      const int count = getJsonInt(text, "count", 0);
      // Hidden only when both say there is nothing. Index -1 with count 0 hides the text; index 3
      // with count 10 shows "3/10 ", built from the payload's strings.
      if (index < 0 && count < 1) {
        setVisible(false);
      } else {
        if (!isVisible()) setVisible(true);
        show(getJsonString(text, "index") + "/" + getJsonString(text, "count") + " ");
      }
      break;
    }
    case 9074:
    case 9077:
      show(text);
      break;
    case 9078:
      // A value of 1.5 shows as "1.50"; a missing payload shows "0.00".
      std::snprintf(buffer, sizeof buffer, "%.2f", data ? data->floatValue : 0.0f);
      show(buffer);
      break;
    case 9111: {
      const float fraction = data ? data->floatValue : 0.0f;
      // Near completion the text hides and empties; 0.42 shows "(42%) ".
      if (fraction > 0.999f) {
        setVisible(false);
        setText("");
      } else {
        std::snprintf(buffer, sizeof buffer, "(%.0f%%) ", fraction * 100.0f);
        show(buffer);
      }
      break;
    }
    // With no payload or an intValue of 0, show("") still leaves prefix and suffix on screen.
    case NOTIFY_OVERLAY_SLICE_UNREADABLE:
      // The bound value is the warning; it shows only on such a slice.
      show(data && data->intValue > 0 ? value : std::string());
      break;
    default:
      break;
  }
  // Every notification, handled or not, refits the row.
  relayoutParent();
}

isNodeOverlaySprite* isNodeOverlaySprite::create() {
  auto* button = new (std::nothrow) isNodeOverlaySprite();
  if (!button) return nullptr;
  if (!button->init()) {
    delete button;
    return nullptr;
  }
  button->autorelease();
  return button;
}

// The observer lambdas capture this, so they go before the button does.
isNodeOverlaySprite::~isNodeOverlaySprite() {
  if (auto* nc = centre()) nc->removeAllObservers(this);
}

// Anchored at the bottom right, so hitTest and the left margin of setButtonSize measure from its
// right edge.
bool isNodeOverlaySprite::init() {
  if (!cocos2d::ui::Button::init()) return false;
  buttonSize = 10;
  imageHeight = 10;
  kind = 2;
  notificationId = NOTIFY_OVERLAY_STATIC;
  setAnchorPoint(cocos2d::Vec2::ANCHOR_BOTTOM_RIGHT);
  return true;
}

void isNodeOverlaySprite::cleanup() {
  cocos2d::ui::Button::cleanup();
  if (auto* nc = centre()) nc->removeAllObservers(this);
}

// Only the three cine ids register. Play/pause also observes its own id for its picture, and each
// of the three observes its visibility id; any other id registers nothing and keeps no observer.
void isNodeOverlaySprite::bindNotification(const std::string& normal, const std::string& pressed, int id,
                                           const std::string& disabled) {
  auto* nc = centre();
  if (nc) nc->removeAllObservers(this);
  auto cb = [this](cocos2d::Ref* s, unsigned int i, NSUI::NSNotificationData* d) { onNotification(s, i, d); };
  int visibilityId = 0;
  switch (id) {
    case NOTIFY_CINE_STATE: visibilityId = NOTIFY_CINE_VISIBLE_9050; break;
    case NOTIFY_CINE_PRIOR: visibilityId = NOTIFY_CINE_VISIBLE_9051; break;
    case NOTIFY_CINE_NEXT: visibilityId = NOTIFY_CINE_VISIBLE_9052; break;
    default: break;
  }
  if (visibilityId) {
    notificationId = id;
    if (nc) {
      if (id == NOTIFY_CINE_STATE) nc->addObserver(this, renderWindow, cb, NOTIFY_CINE_STATE);
      nc->addObserver(this, renderWindow, cb, visibilityId);
    }
  }
  loadTextures(normal, pressed, disabled);
  // The picture's height feeds setButtonSize, so the button should be sized after it is bound.
  imageHeight = static_cast<int>(getNormalTextureSize().height);
  if (renderWindow) setGlobalZOrder(static_cast<float>(renderWindow->getLocalZOrder() + 1));
  if (auto* layout = dynamic_cast<cocos2d::ui::Layout*>(getParent())) layout->requestDoLayout();
}

// Example: height 20 with a 40-high picture gives scale 20 / 40 * 0.8 = 0.4 and a touch scale of
// 2.5. It also gives a reported size of 30 by 20 and a left margin of 30 * 0.6 = 18. Fractions of
// the height are dropped from buttonSize.
void isNodeOverlaySprite::setButtonSize(float height) {
  buttonSize = static_cast<int>(height);
  // A picture that failed to load has no height: keep the scale finite.
  const float scale = imageHeight > 0 ? height / static_cast<float>(imageHeight) * 0.8f : 1.0f;
  setScale(scale);
  if (scale > 0.0f) setTouchScaled(1.0f / scale);
  reportedSize = cocos2d::Size(1.5f * static_cast<float>(buttonSize), static_cast<float>(buttonSize));
  auto* parameter = cocos2d::ui::LayoutParameter::create();
  parameter->setMargin(cocos2d::ui::Margin(reportedSize.width * (1.0f - std::fabs(scale)), 0, 0, 0));
  setLayoutParameter(parameter);
}

// With that size, scale 0.4 and anchor (1, 0) at (100, 50): w is 12, h is 8, right is 100 and the
// centre y is 54. A tap then hits for x in [70, 100] and y in [44, 64]. Before setButtonSize (size
// zero) or without a parent, the Button's own test applies.
bool isNodeOverlaySprite::hitTest(const cocos2d::Vec2& point) const {
  if (!_parent || reportedSize.width <= 0.0f) return cocos2d::ui::Button::hitTest(point);
  const cocos2d::Vec2 p = _parent->convertToNodeSpace(point);
  const float w = reportedSize.width * std::fabs(getScaleX());
  const float h = reportedSize.height * std::fabs(getScaleY());
  const cocos2d::Vec2& a = getAnchorPoint();
  const float right = getPosition().x + (1.0f - a.x) * w;
  const float centreY = getPosition().y + (0.5f - a.y) * h;
  return p.x >= right - reportedSize.width && p.x <= right && std::fabs(p.y - centreY) <= reportedSize.height * 0.5f;
}

// Play/pause posts the toggle command; previous and next post their own id. The post goes to the
// window, and only for an accepted touch on an enabled button.
bool isNodeOverlaySprite::onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) {
  const bool accepted = cocos2d::ui::Button::onTouchBegan(touch, event);
  if (!isTouchEnabled() || !accepted) return accepted;
  int post = 0;
  switch (notificationId) {
    case NOTIFY_CINE_STATE: post = NOTIFY_CINE_TOGGLE; break;
    case NOTIFY_CINE_PRIOR: post = NOTIFY_CINE_PRIOR; break;
    case NOTIFY_CINE_NEXT: post = NOTIFY_CINE_NEXT; break;
    default: break;
  }
  if (post)
    if (auto* nc = centre()) nc->postNotification(this, post, nullptr, renderWindow, true);
  return accepted;
}

void isNodeOverlaySprite::onNotification(cocos2d::Ref* /*sender*/, unsigned int id, NSUI::NSNotificationData* data) {
  // A missing payload counts as 0: the play picture, or hidden.
  const int value = data ? data->intValue : 0;
  switch (id) {
    case NOTIFY_CINE_STATE: {
      // A positive value shows the pause picture, else play; the normal and pressed states share
      // the picture.
      const char* picture = value > 0 ? "imageSDK/pause.png" : "imageSDK/play.png";
      loadTextures(picture, picture, "");
      break;
    }
    case NOTIFY_CINE_VISIBLE_9050:
    case NOTIFY_CINE_VISIBLE_9051:
    case NOTIFY_CINE_VISIBLE_9052:
      setVisible(value > 0);
      break;
    default:
      break;
  }
}

}  // namespace isImageSDK
