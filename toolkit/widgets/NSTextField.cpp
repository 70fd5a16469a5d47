/*
 * Implements an editable field on top of NSRichText. Each typed character becomes its own text
 * element, while _text holds the same characters as one UTF-8 string and _caretIndex counts the
 * characters before the caret. The input-method callbacks, insertText and deleteBackward, filter
 * the input, edit the elements and _text together, and move the scroll view's inner container so
 * the caret stays in view. A touch attaches or detaches the input method; attaching switches the
 * frame picture and schedules blinkCaret, which creates the caret sprite lazily inside the scroll
 * view and toggles it. The placeholder is a single element tracked by _showingPlaceholder.
 */
#include "toolkit/widgets/NSTextField.h"

#include <algorithm>

USING_NS_CC;

namespace NSUI {

namespace {

// This is a function-local static, so the default can be changed before any field exists. The
// constructor copies it, so a later change affects only fields created afterwards.
std::string& defaultCaretImage() {
  static std::string path = "UIRes/cursorBlack.png";
  return path;
}

const Rect kFrameInsets(20, 20, 10, 10);

bool allDigits(const std::string& s) {
  // An empty string does not count as digits.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void NSTextField::setDefaultCaretImage(const std::string& path) { defaultCaretImage() = path; }

const std::string& NSTextField::getDefaultCaretImage() { return defaultCaretImage(); }

NSTextField::NSTextField() : _caretImage(defaultCaretImage()) {}

NSTextField::~NSTextField() {
  // The frame was retained in createFrame and lives in the parent, not under this field, so it is
  // released here.
  CC_SAFE_RELEASE_NULL(_frame);
}

NSTextField* NSTextField::create(const std::string& placeholder, const Size& size) {
  auto* field = new (std::nothrow) NSTextField();
  if (field && field->initWithPlaceholder(placeholder, size)) {
    field->autorelease();
    if (!placeholder.empty()) field->setPlaceHolder(placeholder);
    return field;
  }
  delete field;
  return nullptr;
}

bool NSTextField::initWithPlaceholder(const std::string& placeholder, const Size& size) {
  if (!NSRichText::init()) return false;
  _placeholder = placeholder.empty() ? " " : placeholder;
  setContentSize(size);
  // The touch rectangle follows the size given at creation; a later change to the content size
  // does not update it.
  _touchRect = Rect(0, 0, size.width, size.height);
  setPlaceHolder(placeholder);
  _showingPlaceholder = true;
  setTouchEnabled(true);
  return true;
}

bool NSTextField::hitTest(const Vec2& worldPoint) const {
  const Vec2 p = convertToNodeSpace(worldPoint);
  // The vertical limit is _visibleHeight, not the content height.
  return p.x >= 0 && p.x <= getContentSize().width && p.y >= 0 && p.y <= static_cast<float>(_visibleHeight);
}

// ---------------------------------------------------------------- content

void NSTextField::showPlaceholder() {
  // The placeholder is never edited, so it needs no label per character:
  // one label for the whole text is shaped and ordered as every other label
  // (Arabic joined and read right to left, a Latin run such as "IP" kept in
  // order). It wraps at the field's width as the characters would.
  removeAllElements();
  auto* element = NSRichElementText::create(1, _placeholder, _placeholderFontName,
                                            static_cast<float>(_placeholderFontSize), _placeholderColor, 255);
  _elements.pushBack(element);
  createElementNode(element);
  const float width = getContentSize().width;
  // Only a label wider than the field gets a wrap width; a narrower label keeps its natural width.
  if (auto* label = dynamic_cast<Label*>(element->node); label && width > 0 && label->getContentSize().width > width)
    label->setWidth(width);
  formatText();
  // The content is scrolled back to vertical offset 0, and the horizontal position is kept.
  _scrollView->setContentOffset(Vec2(_scrollView->getInnerContainer()->getPositionX(), 0));
  _showingPlaceholder = true;
}

void NSTextField::setPlaceHolder(const std::string& text) {
  _placeholder = text.empty() ? " " : text;
  // The stored text changes, but typed characters on show are left alone; with no elements at all,
  // the placeholder is shown.
  if (getElementCount() > 0 && !_showingPlaceholder) return;
  showPlaceholder();
}

void NSTextField::setString(const std::string& text) {
  // insertString clears _showingPlaceholder even for an empty text, which is why setString("")
  // leaves the field blank instead of showing the placeholder.
  _text.clear();
  _caretIndex = 0;
  removeAllElements();
  insertString(text);
}

void NSTextField::setVisibleHeight(int height) {
  // A height of zero or less keeps the previous height. The content is then rebuilt in either
  // state so its layout follows the new height.
  if (height > 0) _visibleHeight = height;
  if (_showingPlaceholder) {
    setPlaceHolder(_placeholder);
  } else {
    setString(_text);
  }
}

Sprite* NSTextField::caretSprite() const {
  return _scrollView ? dynamic_cast<Sprite*>(_scrollView->getChildByTag(kCaretTag)) : nullptr;
}

void NSTextField::hideCaret() {
  if (Sprite* caret = caretSprite()) caret->setVisible(false);
}

void NSTextField::keepTopAfterGrowth(float x, float y, float h0) {
  ui::Layout* inner = _scrollView->getInnerContainer();
  const float h1 = inner->getContentSize().height;
  // The inner container is lowered by the growth only when the content is taller than the visible
  // height. Example: h0 60, h1 90 and y −20 give a new y of −50.
  if (h1 > static_cast<float>(_visibleHeight)) inner->setPosition(Vec2(x, y - (h1 - h0)));
}

void NSTextField::insertString(const std::string& text) {
  // Splitting into characters makes caret positions count characters rather than bytes.
  const std::vector<std::string> chars = splitCharacters(text);
  const std::vector<std::string> current = splitCharacters(_text);
  const int split = std::clamp(_caretIndex, 0, static_cast<int>(current.size()));
  std::string head, tail;
  // head and tail come from the text before insertion, and _text is rebuilt from them at the end.
  // Example: "abc" with the caret at 1, inserting "XY", gives "aXYbc" with the caret at 3.
  for (int i = 0; i < static_cast<int>(current.size()); ++i) (i < split ? head : tail) += current[i];

  hideCaret();
  auto insertAll = [&] {
    for (const std::string& ch : chars) {
      // In password mode each element shows _passwordChar, while _text keeps the real characters.
      const std::string& shown = _passwordMode ? _passwordChar : ch;
      insertElement(NSRichElementText::create(getElementCount() + 1, shown, _fontName,
                                              static_cast<float>(_fontSize), _textColor, 255),
                    _caretIndex);
      ++_caretIndex;
    }
  };
  ui::Layout* inner = _scrollView->getInnerContainer();
  // The first insertion replaces the placeholder element and starts the caret at 0.
  if (_showingPlaceholder) {
    removeAllElements();
    _showingPlaceholder = false;
    _caretIndex = 0;
    insertAll();
    formatText();
  } else {
    // The position and height before insertion are kept so keepTopAfterGrowth can hold the top of
    // the content in place.
    const Vec2 at = inner->getPosition();
    const float h0 = inner->getContentSize().height;
    insertAll();
    formatText();
    keepTopAfterGrowth(at.x, at.y, h0);
  }

  _caretPosition = NSRichText::getCaretPosition(_caretIndex);
  // A caret that falls below the visible area is scrolled up until it sits at y 0.
  if (_caretPosition.y + inner->getPositionY() < 0) inner->setPosition(Vec2(inner->getPositionX(), -_caretPosition.y));
  _text = head + text + tail;
}

bool NSTextField::acceptsPiece(const std::string& piece) const {
  switch (_inputMode) {
    case INPUT_SIGNED_INTEGER:
      // A minus sign is accepted only as the first piece of an empty text; the check looks at
      // _text, not at the caret.
      if (piece == "-") return _text.empty();
      return allDigits(piece);
    case INPUT_DIGITS:
      return allDigits(piece);
    case INPUT_SIGNED_DECIMAL:
      if (piece == "-") return _text.empty();
      // A dot needs some text before it and no earlier dot, so "-." passes.
      if (piece == ".") return !_text.empty() && _text.find('.') == std::string::npos;
      return allDigits(piece);
    case INPUT_DOTTED_DIGITS:
      // A dot is refused at the start and directly after another dot; only the last character of
      // _text is checked.
      if (piece == ".") return !_text.empty() && _text.back() != '.';
      return allDigits(piece);
    default:
      return true;
  }
}

void NSTextField::insertText(const char* bytes, size_t len) {
  // A null pointer is read as an empty piece.
  std::string piece(bytes ? bytes : "", bytes ? len : 0);
  const size_t lineFeed = piece.find('\n');
  // Everything from the first line feed on is dropped, so a piece that starts with a line feed
  // becomes empty and is ignored.
  if (lineFeed != std::string::npos) piece.erase(lineFeed);
  if (piece.empty()) return;
  const int count = getCharacterCount();
  // count is 0 while the placeholder shows, so a field showing its placeholder always has room.
  if (_maxLengthEnabled && count >= _maxLength) return;
  if (!acceptsPiece(piece)) return;
  if (_maxLengthEnabled) {
    // A pasted piece is cut to what still fits, at a character boundary.
    std::vector<std::string> chars = splitCharacters(piece);
    // Example: maxLength 10, 7 characters present and a pasted piece of 5 characters keeps only
    // the first 3.
    const size_t room = static_cast<size_t>(_maxLength - count);
    if (chars.size() > room) {
      piece.clear();
      for (size_t i = 0; i < room; ++i) piece += chars[i];
    }
  }
  insertString(piece);
  // The callback is reached only after an accepted insertion.
  if (_eventCallback) _eventCallback(this, EventType::INSERT_TEXT);
}

void NSTextField::deleteBackward() {
  const int count = getCharacterCount();
  // Nothing is deleted while the placeholder shows, when the field is empty, or when the caret is
  // at the start.
  if (_showingPlaceholder || count == 0 || _caretIndex == 0) return;
  if (_caretIndex > count) _caretIndex = count;

  hideCaret();
  ui::Layout* inner = _scrollView->getInnerContainer();
  const Vec2 at = inner->getPosition();
  const float h0 = inner->getContentSize().height;
  // The element before the caret is removed, then the same character is removed from _text by
  // character index, so the two stay in step.
  removeElement(_caretIndex - 1);
  std::vector<std::string> chars = splitCharacters(_text);
  if (_caretIndex - 1 < static_cast<int>(chars.size())) chars.erase(chars.begin() + (_caretIndex - 1));
  _text.clear();
  for (const std::string& ch : chars) _text += ch;
  --_caretIndex;
  keepTopAfterGrowth(at.x, at.y, h0);

  // Deleting the last character brings the placeholder back and resets the text and the caret.
  if (getElementCount() == 0) {
    showPlaceholder();
    _text.clear();
    _caretIndex = 0;
  }

  _caretPosition = NSRichText::getCaretPosition(_caretIndex);
  const float height = getContentSize().height;
  // A caret above the top of the visible area is scrolled down until it sits one font size plus 1
  // unit below the top.
  if (_caretPosition.y > height - inner->getPositionY() - static_cast<float>(_fontSize)) {
    inner->setPosition(Vec2(inner->getPositionX(), height - static_cast<float>(_fontSize) - _caretPosition.y + 1));
  }
  if (_eventCallback) _eventCallback(this, EventType::DELETE_BACKWARD);
}

// ---------------------------------------------------------------- frame and z-order

void NSTextField::createFrame() {
  // The frame lives in the parent, so without a parent nothing is built.
  Node* parent = getParent();
  if (!parent) return;
  // An earlier frame is removed and released, so repeated calls leave one frame.
  if (_frame) {
    _frame->removeFromParent();
    CC_SAFE_RELEASE_NULL(_frame);
  }
  _frame = ui::Scale9Sprite::create(kFrameInsets, kFrameNormal);
  if (!_frame) return;
  // The retain keeps the frame alive apart from its parent until the destructor releases it.
  _frame->retain();
  // Passing null keeps the current picture and only sets the geometry.
  showFrame(nullptr);
  // setZOrder goes through setLocalZOrder, which puts the frame one below the field: 10 and 9.
  setZOrder(10);
  _frame->setLocalZOrder(getLocalZOrder() - 1);
  parent->addChild(_frame, getLocalZOrder() - 1);
}

void NSTextField::showFrame(const char* picture) {
  if (!_frame) return;
  if (picture) _frame->initWithFile(kFrameInsets, picture);
  const Size size = getContentSize();
  // The frame starts 2 units to the left, is 4 units wider and 10 units taller than the field, and
  // uses the field's anchor.
  _frame->setPosition(getPosition() + Vec2(-2, 0));
  _frame->setContentSize(Size(size.width + 4, size.height + 10));
  _frame->setAnchorPoint(getAnchorPoint());
  _frame->setLocalZOrder(getLocalZOrder() - 1);
}

void NSTextField::setZOrder(int z) { setLocalZOrder(z); }

void NSTextField::setLocalZOrder(int z) {
  NSRichText::setLocalZOrder(z);
  if (_frame) _frame->setLocalZOrder(z - 1);
}

// ---------------------------------------------------------------- focus

bool NSTextField::attachWithIME() {
  showFrame(kFrameFocus);
  const bool attached = IMEDelegate::attachWithIME();
  if (attached) {
    _attached = true;
    if (auto* view = Director::getInstance()->getOpenGLView()) view->setIMEKeyboardState(true);
    // The first blink comes after 0.5 s and then repeats every 0.5 s until loseFocus unschedules
    // it.
    schedule(CC_SCHEDULE_SELECTOR(NSTextField::blinkCaret), kBlinkInterval, CC_REPEAT_FOREVER, kBlinkInterval);
  }
  return attached;
}

bool NSTextField::detachWithIME() {
  showFrame(kFrameNormal);
  const bool detached = IMEDelegate::detachWithIME();
  if (detached) {
    // The keyboard state is touched only when a director exists.
    if (auto* director = Director::getInstanceIfExists()) {
      if (auto* view = director->getOpenGLView()) view->setIMEKeyboardState(false);
    }
  }
  // The visual focus is cleared whether or not the detach succeeded.
  loseFocus();
  return detached;
}

void NSTextField::didDetachWithIME() {
  // Another field took the input method (its touch may never have reached
  // this one).
  showFrame(kFrameNormal);
  loseFocus();
}

void NSTextField::loseFocus() {
  _attached = false;
  unschedule(CC_SCHEDULE_SELECTOR(NSTextField::blinkCaret));
  hideCaret();
}

void NSTextField::onExit() {
  // Leaving the stage gives up the input method before the base class exits.
  detachWithIME();
  NSRichText::onExit();
}

void NSTextField::blinkCaret(float dt) {
  Sprite* caret = caretSprite();
  if (!caret) {
    // If the picture fails to load, an empty sprite is used instead. The new caret starts hidden,
    // so this tick shows it.
    if (!_caretImage.empty()) caret = Sprite::create(_caretImage);
    if (!caret) caret = Sprite::create();
    caret->setVisible(false);
    caret->setAnchorPoint(Vec2::ZERO);
    caret->setScaleX(1.0f);
    _scrollView->addChild(caret, kCaretZOrder, kCaretTag);
  }
  // The picture is 20 units high, so a font size of 25 gives a vertical scale of 1.25.
  caret->setScaleY(static_cast<float>(_fontSize) / kCaretPictureHeight);
  if (caret->isVisible()) {
    caret->setVisible(false);
    return;
  }
  // While the placeholder shows, the caret stands at (2, 0), ahead of the placeholder text.
  caret->setPosition(_showingPlaceholder ? Vec2(2, 0) : _caretPosition);
  caret->setVisible(true);
}

// ---------------------------------------------------------------- touches

void NSTextField::handleTouch(Touch* touch) {
  const Vec2 p = convertToNodeSpace(touch->getLocation());
  // A hidden field, or one scrolled out of a clipping parent's view, does
  // not take the input method.
  const bool inside = p.x > _touchRect.getMinX() && p.x < _touchRect.getMaxX() && p.y > _touchRect.getMinY() &&
                      p.y < _touchRect.getMaxY() && isAncestorsVisible() &&
                      isClippingParentContainsPoint(touch->getLocation());
  _hitted = inside;
  if (inside) {
    attachWithIME();
    const int index = getIndexAtTouch(touch);
    // A negative index from getIndexAtTouch puts the caret at 0.
    _caretIndex = index < 0 ? 0 : index;
    _caretPosition = NSRichText::getCaretPosition(_caretIndex);
    // The caret is hidden so the next blink shows it at its new position.
    hideCaret();
  } else {
    detachWithIME();
  }
}

bool NSTextField::onTouchBegan(Touch* touch, Event* event) {
  handleTouch(touch);
  // Returning false means this listener does not take the rest of the touch.
  return false;
}

void NSTextField::interceptTouchEvent(TouchEventType event, ui::Widget* sender, Touch* touch) {
  // Only the start of a touch intercepted by a parent widget is handled.
  if (event == TouchEventType::BEGAN && touch) handleTouch(touch);
}

}  // namespace NSUI
