// The text field through the engine's input method: input modes, line
// feeds, maximum length, password display, caret placement by touch,
// deletion, placeholder, focus between fields and the caret blink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cocos2d.h"
#include "headless_stage.h"
#include "toolkit/widgets/NSRichText.h"
#include "toolkit/widgets/NSTextField.h"
#include "toolkit/widgets/UIControlGenerater.h"

// Tests NSTextField through the headless stage's view, which injects text pieces, key presses and
// touches the way the engine's input method delivers them. make builds a 300 x 30 field anchored
// at its lower-left corner, adds it to the scene and appends every event the field reports to
// events. shown joins the strings of the field's element labels, so it reads the placeholder, the
// masks or the text as drawn, and middleOf gives screen x positions for taps. Several tests set
// members such as the input mode, the maximum length or the password flag directly, before the
// field is attached.
USING_NS_CC;
using NSUI::NSRichElementText;
using NSUI::NSTextField;

namespace {

using Event = NSTextField::EventType;

class TextField : public ::testing::Test {
 protected:
  // A field of 300 x 30 at (100, 300)-(400, 330).
  NSTextField* make(const std::string& placeholder = "Name", Vec2 at = Vec2(100, 300)) {
    NSTextField* f = NSTextField::create(placeholder, Size(300, 30));
    // With a zero anchor the position is the lower-left corner, which gives the rectangle in the
    // comment above and tap heights such as y = 310.
    f->setAnchorPoint(Vec2::ZERO);
    f->setPosition(at);
    stage.scene->addChild(f);
    // Records event types in order, so tests can compare whole sequences; an empty list means the
    // field reported nothing.
    f->setEventCallback([this](Ref* sender, Event e) { events.push_back(e); });
    return f;
  }
  void type(const std::string& s) { stage.view()->injectText(s); }
  // A press followed by a release, as a real key stroke gives.
  void backspace() {
    stage.view()->injectKey(EventKeyboard::KeyCode::KEY_BACKSPACE, true);
    stage.view()->injectKey(EventKeyboard::KeyCode::KEY_BACKSPACE, false);
  }
  void tap(Vec2 p) {
    // Touch id 1 begins and ends at one point: a tap without movement.
    stage.view()->injectTouches(EventTouch::EventCode::BEGAN, {1}, {p});
    stage.view()->injectTouches(EventTouch::EventCode::ENDED, {1}, {p});
  }
  // What the labels show.
  static std::string shown(NSTextField* f) {
    std::string s;
    // The tests rely on each element being one drawn character, e.g. three elements for three CJK
    // characters.
    for (int i = 0; i < f->getElementCount(); ++i) s += dynamic_cast<Label*>(f->getElement(i)->node)->getString();
    return s;
  }
  // Screen x of the middle of character i.
  static float middleOf(NSTextField* f, int i) {
    Node* n = f->getElement(i)->node;
    // Takes the middle of the node's width in world space, so a tap 2 px to either side lands on a
    // known half of the character.
    return n->convertToWorldSpace(Vec2(n->getContentSize().width / 2, 0)).x;
  }

  HeadlessStage stage;
  std::vector<Event> events;
};

TEST_F(TextField, StartsWithItsPlaceholder) {
  NSTextField* f = make("Port");
  EXPECT_TRUE(f->isShowingPlaceholder());
  EXPECT_EQ(shown(f), "Port");
  EXPECT_EQ(f->getString(), "");
  EXPECT_EQ(f->getCharacterCount(), 0);
  auto* e = static_cast<NSRichElementText*>(f->getElement(0));
  EXPECT_EQ(e->color, f->_placeholderColor);
  // The placeholder is drawn at size 25 in the placeholder colour, whatever the typed font size
  // is.
  EXPECT_EQ(e->fontSize, 25);
  EXPECT_EQ(f->getCaretImage(), "UIRes/cursorBlack.png");
  EXPECT_EQ(f->_inputMode, NSTextField::INPUT_ANY);
  NSTextField* blank = make("");
  // An empty placeholder is stored as a single space.
  EXPECT_EQ(blank->getPlaceHolder(), " ");
  // One wider than the field wraps inside its width.
  NSTextField* narrow = make("Nickname or email address");
  narrow->setContentSize(Size(120, 30));
  // Setting the same placeholder again lays it out again at the new width of 120.
  narrow->setPlaceHolder(narrow->getPlaceHolder());
  EXPECT_EQ(shown(narrow), "Nickname or email address");
  for (int i = 0; i < narrow->getElementCount(); ++i) {
    Node* n = narrow->getElement(i)->node;
    EXPECT_LE(n->getPositionX() + n->getContentSize().width, 120);
  }
  // Wrapping onto more lines grows the field's height past the 30 it was created with.
  EXPECT_GT(narrow->getContentSize().height, 30);
}

TEST_F(TextField, InputModesFilterEachPiece) {
  struct Case {
    int mode;
    std::vector<std::string> pieces;
    std::string text;
  };
  // Each piece is accepted or rejected whole: in the digit case "1a" adds nothing while "12" and
  // "3" do. A minus is kept only as the first character, a second dot is dropped in decimal mode,
  // and dotted mode drops a dot at the start or right after another dot.
  const std::vector<Case> cases = {
      {NSTextField::INPUT_SIGNED_INTEGER, {"-", "-", "12", "1a", "."}, "-12"},
      {NSTextField::INPUT_SIGNED_INTEGER, {"1", "-", "2"}, "12"},
      {NSTextField::INPUT_DIGITS, {"12", "1a", "-", ".", "3"}, "123"},
      {NSTextField::INPUT_SIGNED_DECIMAL, {".", "-", ".", "5", ".", "2"}, "-.52"},
      {NSTextField::INPUT_SIGNED_DECIMAL, {"1", ".", "5", ".", "-"}, "1.5"},
      {NSTextField::INPUT_DOTTED_DIGITS, {".", "1", ".", ".", "2", ".", "-", "3a"}, "1.2."},
      {NSTextField::INPUT_DOTTED_DIGITS, {"192", ".", "168"}, "192.168"},
      {NSTextField::INPUT_ANY, {"1a", "-", ".", " ", "\xe4\xb8\xad"}, "1a-. \xe4\xb8\xad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " -> " << c.text);
    NSTextField* f = make();
    // The mode is set before attaching, so every piece goes through the filter.
    f->_inputMode = c.mode;
    ASSERT_TRUE(f->attachWithIME());
    for (const std::string& p : c.pieces) type(p);
    EXPECT_EQ(f->getString(), c.text);
    // When no piece is accepted, the placeholder stays on show.
    EXPECT_EQ(shown(f), c.text.empty() ? "Name" : c.text);
    f->removeFromParent();
  }
}

TEST_F(TextField, LineFeedCutsThePiece) {
  NSTextField* f = make();
  f->attachWithIME();
  // Enter alone produces no text and no event.
  stage.view()->injectKey(EventKeyboard::KeyCode::KEY_ENTER, true);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(f->isShowingPlaceholder());
  // The line feed ends the piece: "second" is discarded and a single INSERT_TEXT is reported.
  type("first\nsecond");
  EXPECT_EQ(f->getString(), "first");
  EXPECT_EQ(events, std::vector<Event>{Event::INSERT_TEXT});
}

TEST_F(TextField, MaximumLengthCutsAPastedPieceAtACharacterBoundary) {
  struct Case {
    std::string before, piece, after;
  };
  // The limit counts characters, not bytes. 9 digits plus three 3-byte CJK characters keep only
  // the first CJK character, 8 digits plus three 2-byte characters keep two of them, and 12
  // letters typed into an empty field keep 10.
  const std::vector<Case> cases = {
      {"123456789", "abc", "123456789a"},
      {"123456789", "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", "123456789\xe4\xb8\xad"},
      {"12345678", "\xc3\xa9\xc3\xa9\xc3\xa9", "12345678\xc3\xa9\xc3\xa9"},
      {"1234567890", "x", "1234567890"},
      {"", "abcdefghijkl", "abcdefghij"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    NSTextField* f = make();
    f->_maxLengthEnabled = true;
    f->_maxLength = 10;
    f->attachWithIME();
    if (!c.before.empty()) type(c.before);
    type(c.piece);
    EXPECT_EQ(f->getString(), c.after);
    EXPECT_EQ(shown(f), c.after);
    // Every case ends at exactly the limit of 10 characters.
    EXPECT_EQ(f->getCharacterCount(), 10);
    type("z");  // full: nothing more is accepted
    EXPECT_EQ(f->getString(), c.after);
    f->removeFromParent();
  }
}

TEST_F(TextField, PasswordShowsOneMaskPerCharacter) {
  NSTextField* f = make();
  f->_passwordMode = true;
  f->attachWithIME();
  // 4 bytes but 3 characters, because the é takes two bytes; together with "cret" that makes 7
  // characters and 7 masks.
  type("s3\xc3\xa9");
  type("cret");
  EXPECT_EQ(f->getString(), "s3\xc3\xa9" "cret");
  EXPECT_EQ(shown(f), "*******");
  // Deletion removes the last character, "t", and one mask with it.
  backspace();
  EXPECT_EQ(f->getString(), "s3\xc3\xa9" "cre");
  EXPECT_EQ(shown(f), "******");
}

TEST_F(TextField, TouchPlacesTheCaretBetweenMultiByteCharacters) {
  NSTextField* f = make();
  f->attachWithIME();
  type("\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97");  // three CJK characters
  // One element per character, so 9 bytes give 3 elements.
  ASSERT_EQ(f->getElementCount(), 3);
  // Right half of the first character: the caret goes after it.
  tap(Vec2(middleOf(f, 0) + 2, 310));
  EXPECT_EQ(f->getCaretIndex(), 1);
  // The caret after character 0 stands where character 1 begins.
  EXPECT_EQ(f->getCaretPosition(), f->getElement(1)->node->getPosition());
  type("x");
  // The insertion lands on the byte boundary after the first 3-byte character, and the caret moves
  // past it.
  EXPECT_EQ(f->getString(), "\xe4\xb8\xad" "x\xe6\x96\x87\xe5\xad\x97");
  EXPECT_EQ(shown(f), "\xe4\xb8\xad" "x\xe6\x96\x87\xe5\xad\x97");
  EXPECT_EQ(f->getCaretIndex(), 2);
  // Left half of the third character (now index 2): the caret before it.
  tap(Vec2(middleOf(f, 2) - 2, 310));
  EXPECT_EQ(f->getCaretIndex(), 2);
  // Backspace removes the character before the caret, the "x", and the caret steps back to 1.
  backspace();
  EXPECT_EQ(f->getString(), "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97");
  EXPECT_EQ(f->getCaretIndex(), 1);
}

TEST_F(TextField, DeletionAtTheStartDoesNothingAndTheLastBringsThePlaceholder) {
  NSTextField* f = make();
  f->attachWithIME();
  backspace();  // placeholder on show
  EXPECT_TRUE(events.empty());
  type("ab");
  // The tap is left of the first character's middle, so the caret goes to 0.
  tap(Vec2(middleOf(f, 0) - 3, 310));
  EXPECT_EQ(f->getCaretIndex(), 0);
  // At index 0 there is nothing before the caret, so nothing changes and no event is reported.
  backspace();
  EXPECT_EQ(f->getString(), "ab");
  EXPECT_EQ(events, std::vector<Event>{Event::INSERT_TEXT});
  tap(Vec2(390, 310));  // right of the text: the end
  EXPECT_EQ(f->getCaretIndex(), 2);
  backspace();
  backspace();
  EXPECT_EQ(f->getString(), "");
  // Deleting the last character brings the placeholder back and resets the caret to 0.
  EXPECT_TRUE(f->isShowingPlaceholder());
  EXPECT_EQ(shown(f), "Name");
  EXPECT_EQ(f->getCaretIndex(), 0);
  // Only the deletions that removed a character are reported.
  EXPECT_EQ(events, (std::vector<Event>{Event::INSERT_TEXT, Event::DELETE_BACKWARD, Event::DELETE_BACKWARD}));
  // Typing replaces the placeholder rather than appending to it.
  type("c");
  EXPECT_EQ(f->getString(), "c");
  EXPECT_EQ(shown(f), "c");
}

TEST_F(TextField, SetStringReplacesAndAnEmptyTextLeavesTheFieldBlank) {
  NSTextField* f = make();
  f->setString("abc");
  EXPECT_EQ(shown(f), "abc");
  EXPECT_FALSE(f->isShowingPlaceholder());
  EXPECT_EQ(f->getCaretIndex(), 3);
  EXPECT_TRUE(events.empty());  // only typing reports
  f->setString("");
  // Unlike deleting the last character, an empty setString leaves no elements and no placeholder.
  EXPECT_EQ(f->getElementCount(), 0);
  EXPECT_FALSE(f->isShowingPlaceholder());
  f->setPlaceHolder("Other");  // an empty field shows the new placeholder
  EXPECT_EQ(shown(f), "Other");
  f->setString("x");
  f->setPlaceHolder("Third");  // typed text stays
  EXPECT_EQ(shown(f), "x");
  // The new placeholder is stored even though the typed text hides it.
  EXPECT_EQ(f->getPlaceHolder(), "Third");
}

TEST_F(TextField, TouchInASecondFieldMovesTheFocus) {
  NSTextField* a = make("A", Vec2(100, 300));
  NSTextField* b = make("B", Vec2(100, 200));
  a->createFrame();
  b->createFrame();
  // The frame sits one Z step behind its field.
  EXPECT_EQ(a->getLocalZOrder(), 10);
  EXPECT_EQ(a->getFrame()->getLocalZOrder(), 9);
  // The frame reaches 2 past each side of the field and is 10 taller: x = 100 - 2 = 98 and width =
  // 300 + 4 = 304.
  EXPECT_EQ(a->getFrame()->getPosition(), Vec2(98, 300));
  EXPECT_EQ(a->getFrame()->getContentSize(), Size(304, a->getContentSize().height + 10));

  // (150, 310) lies inside a, which spans y 300 to 330; b spans 200 to 230.
  tap(Vec2(150, 310));
  EXPECT_TRUE(a->isAttached());
  EXPECT_FALSE(b->isAttached());
  type("1");
  // Touching b detaches a, so each typed piece reaches only the focused field.
  tap(Vec2(150, 210));
  EXPECT_FALSE(a->isAttached());
  EXPECT_TRUE(b->isAttached());
  type("2");
  EXPECT_EQ(a->getString(), "1");
  EXPECT_EQ(b->getString(), "2");
  // The frame keeps its geometry through the picture changes.
  EXPECT_EQ(a->getFrame()->getPosition(), Vec2(98, 300));
  EXPECT_EQ(b->getFrame()->getContentSize(), Size(304, b->getContentSize().height + 10));
  tap(Vec2(700, 50));  // outside both
  EXPECT_FALSE(b->isAttached());
  // With no field attached, the typed text goes nowhere.
  type("3");
  EXPECT_EQ(b->getString(), "2");
  // A field that is hidden takes no focus.
  a->setVisible(false);
  tap(Vec2(150, 310));
  EXPECT_FALSE(a->isAttached());
}

TEST_F(TextField, TouchRectangleMayBeLargerThanTheField) {
  NSTextField* f = make();
  // The touch rectangle is in the field's local space. With the field at (100, 300), the point
  // (550, 350) is local (450, 50), inside 500 x 60, while x = 601 is local 501, just outside.
  f->_touchRect = Rect(0, 0, 500, 60);
  tap(Vec2(550, 350));
  EXPECT_TRUE(f->isAttached());
  tap(Vec2(601, 350));
  EXPECT_FALSE(f->isAttached());
}

TEST_F(TextField, CaretBlinksEveryHalfSecondWhileAttached) {
  NSTextField* f = make();
  // Set before attaching, so the caret is sized for 30.
  f->_fontSize = 30;
  f->attachWithIME();
  auto caret = [&] { return dynamic_cast<Sprite*>(f->getScrollView()->getChildByTag(NSTextField::kCaretTag)); };
  // Each step is one frame of 0.25 s; after the first quarter second no caret exists yet.
  stage.step(1, 0.25f);
  EXPECT_EQ(caret(), nullptr);
  // After half a second the caret is created and shown.
  stage.step(1, 0.25f);
  ASSERT_NE(caret(), nullptr);
  EXPECT_TRUE(caret()->isVisible());
  EXPECT_EQ(caret()->getPosition(), Vec2(2, 0));  // placeholder on show
  EXPECT_FLOAT_EQ(caret()->getScaleY(), 1.5f);
  EXPECT_EQ(caret()->getLocalZOrder(), 120);
  // Another half second hides it.
  stage.step(2, 0.25f);
  EXPECT_FALSE(caret()->isVisible());
  type("ab");
  // Half a second later it shows again, now after the two typed characters.
  stage.step(2, 0.25f);
  EXPECT_TRUE(caret()->isVisible());
  // This is NSRichText's own caret position for index 2, after the text.
  EXPECT_EQ(caret()->getPosition(), f->NSRichText::getCaretPosition(2));
  f->detachWithIME();
  // Detaching hides the caret at once, and the blink does not bring it back.
  EXPECT_FALSE(caret()->isVisible());
  stage.step(8, 0.25f);
  EXPECT_FALSE(caret()->isVisible());
}

TEST_F(TextField, LeavingTheStageDetaches) {
  NSTextField* f = make();
  f->attachWithIME();
  // Retained so the field survives its removal from the scene.
  f->retain();
  f->removeFromParent();
  // Leaving the scene detaches the input method, so the text typed next does not reach the field.
  EXPECT_FALSE(f->isAttached());
  type("x");
  EXPECT_EQ(f->getString(), "");
  f->release();
}

TEST_F(TextField, CreateTextFieldGivesAFormField) {
  // A local subclass of UIControlGenerater gives the test an owner to call createTextField on.
  struct Owner : NSUI::UIControlGenerater {} owner;
  NSTextField* f = owner.createTextField("Address", Vec2(10, 5), 22, Vec2(0, 0.5f));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getPosition(), Vec2(10, 5));
  EXPECT_EQ(f->getAnchorPoint(), Vec2(0, 0.5f));
  EXPECT_EQ(f->_fontSize, 22);
  EXPECT_EQ(f->_placeholderFontSize, 25);
  // The touch rectangle is 150 wide and as tall as the font size, 22.
  EXPECT_EQ(f->_touchRect.size, Size(150, 22));
  EXPECT_TRUE(f->isShowingPlaceholder());
  EXPECT_EQ(shown(f), "Address");
  stage.scene->addChild(f);
  f->attachWithIME();
  type("10");
  // Typed text uses the given size, 22, not the placeholder's 25.
  EXPECT_EQ(static_cast<NSRichElementText*>(f->getElement(0))->fontSize, 22);
}

TEST_F(TextField, LongTextScrollsAndKeepsTheCaretInView) {
  NSTextField* f = make();
  // 60 wide with a visible height of 30, so 20 typed letters wrap over several lines.
  f->setContentSize(Size(60, 30));
  f->setVisibleHeight(30);
  f->attachWithIME();
  for (int i = 0; i < 20; ++i) type("w");
  EXPECT_EQ(f->getString().size(), 20u);
  // The field keeps its height; the extra lines grow the scroll view's inner container instead.
  EXPECT_EQ(f->getContentSize().height, 30);
  auto* inner = f->getScrollView()->getInnerContainer();
  EXPECT_GT(inner->getContentSize().height, 30);
  // The caret's line is inside the visible band.
  const float caretY = f->getCaretPosition().y + inner->getPositionY();
  EXPECT_GE(caretY, 0);
  EXPECT_LE(caretY, 30);
}

}  // namespace
