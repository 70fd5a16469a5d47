/*
 * Edits a window width and level in a modal pop-up through four signed-decimal fields (width,
 * level, min, max), which are kept consistent as the user types. createWindow makes the editor and
 * must call setupFields, which creates the fields beside their labels and binds the back arrow and
 * the Return keys. Every edit goes through onFieldChanged: changing width or level recomputes min
 * and max, and changing min or max recomputes width and level. Leaving through apply either shows
 * an error and stays, or posts NOTIFY_WINDOW_APPLY with "ww" and "wl" and closes the holding
 * window.
 */
#include "app/viewer/editWW.h"

#include <cmath>
#include <cstdlib>

#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"

USING_NS_CC;

namespace {

// {label in the panel, field name, placeholder key}.
struct FieldRow {
  const char* label;
  const char* field;
  const char* placeholder;
};
// Gives the field for each label; a row whose label is missing from the panel gets no field, and
// it then reads as 0.
constexpr FieldRow kRows[] = {
    {"editWW_window", editWW::kWidthField, "editWWPrompt"},
    {"editWW_level", editWW::kLevelField, "editWLPrompt"},
    {"editWW_min", editWW::kMinField, "editMinPrompt"},
    {"editWW_max", editWW::kMaxField, "editMaxPrompt"},
};

const Color3B kFieldTextColour(22, 22, 22);
constexpr float kTouchWidth = 500.0f;
constexpr float kTouchHeight = 60.0f;

bool isFinite(float v) { return std::isfinite(v); }

}  // namespace

// ------------------------------------------------------------------ window

NSUI::NSResponseWindow* editWW::createWindow() {
  auto* window = NSUI::NSResponseWindow::create();
  if (!window) return nullptr;
  // The viewer screen opens the editor only while it has no child of this name.
  window->setName(kWindowName);
  auto* editor = editWW::create();
  // When the editor cannot be made, the empty but named window is still returned.
  if (!editor) return window;
  editor->enableAndroidReturnKey(true);
  editor->setupFields();
  window->addChild(editor);
  window->placePanel(editor->panel);
  return window;
}

bool editWW::init() {
  if (!Node::init()) return false;
  setWidget(this);
  setName(kViewName);
  if (Node* loaded = CSLoader::createNode(kPanelName)) {
    loaded->setName(kPanelName);
    addChild(loaded);
    panel = loaded;
  }
  return true;
}

void editWW::cleanup() {
  Node::cleanup();
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
}

// ------------------------------------------------------------------ fields

void editWW::setupFields() {
  if (!panel) return;
  if (auto* config = AppConfig::getInstance()) config->translateNode(panel, "");

  if (auto* back = dynamic_cast<ui::Button*>(panel->getChildByNameDeep(kBackName))) {
    back->setLocalZOrder(kBackZOrder);
    back->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
  }

  // Return and keypad Enter leave as the back arrow does, also while a
  // field takes the typing (the field itself drops the line feed).
  auto* keys = EventListenerKeyboard::create();
  keys->onKeyPressed = [this](EventKeyboard::KeyCode code, Event*) {
    if (code == EventKeyboard::KeyCode::KEY_RETURN || code == EventKeyboard::KeyCode::KEY_KP_ENTER)
      onResponseReturn();
  };
  // Bound to this node's scene-graph priority, so the listener goes away with the editor.
  getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, this);

  for (const FieldRow& row : kRows) {
    Node* label = panel->getChildByNameDeep(row.label);
    if (!label) continue;
    NSUI::NSTextField* f = createTextField(NSUI::getLocalizedString(row.placeholder), Vec2::ZERO, kFieldFontSize,
                                           Vec2::ANCHOR_MIDDLE_LEFT);
    if (!f) continue;
    // Beside its label, in the label's own parent coordinates.
    label->getParent()->addChild(f);
    // The offset is applied in the label's parent coordinates, which is also where the field was
    // added.
    f->setPosition(label->getPosition() + Vec2(kFieldOffsetX, kFieldOffsetY));
    // Four units taller than the field's font size.
    f->setContentSize(Size(kFieldWidth, static_cast<float>(kFieldFontSize + 4)));
    f->_touchRect = Rect(0, 0, kTouchWidth, kTouchHeight);
    f->_placeholderFontSize = kPlaceholderFontSize;
    f->_textColor = kFieldTextColour;
    f->_inputMode = NSUI::NSTextField::INPUT_SIGNED_DECIMAL;
    // This name is how field() finds the field and how onFieldChanged tells which value the user
    // edited.
    f->setName(row.field);
    f->setEventCallback([this](Ref* sender, NSUI::NSTextField::EventType type) { onFieldChanged(sender, type); });
  }
}

NSUI::NSTextField* editWW::field(const std::string& name) const {
  return panel ? dynamic_cast<NSUI::NSTextField*>(panel->getChildByNameDeep(name)) : nullptr;
}

std::string editWW::fieldText(double value) {
  // The value is narrowed to float before it is formatted to kFieldDecimals places.
  std::string text = NSUI::formatFloat(static_cast<float>(value), kFieldDecimals);
  // A small negative value rounds to "-0".
  if (text == "-0") text = "0";
  return text;
}

void editWW::setField(const char* name, double value) {
  if (NSUI::NSTextField* f = field(name)) f->setString(fieldText(value));
}

editWW::Values editWW::readFields() const {
  auto read = [this](const char* name) {
    NSUI::NSTextField* f = field(name);
    // atof reads up to the first character that cannot be part of a number: "12abc" gives 12,
    // while "" or "-" give 0, as does a missing field.
    return f ? static_cast<float>(std::atof(f->getString().c_str())) : 0.0f;
  };
  return {read(kWidthField), read(kLevelField), read(kMinField), read(kMaxField)};
}

void editWW::setWindowLevel(float width, float level) {
  // The same text as typing produces, so that fractional windows (float
  // data) keep their value instead of being rounded to whole numbers.
  const double w = width;
  const double l = level;
  setField(kWidthField, w);
  setField(kLevelField, l);
  // Width 400 and level 40 fill min −160 and max 240.
  setField(kMinField, l - w * 0.5);
  setField(kMaxField, l + w * 0.5);
}

void editWW::onFieldChanged(Ref* sender, NSUI::NSTextField::EventType) {
  auto* changed = dynamic_cast<NSUI::NSTextField*>(sender);
  if (!changed) return;
  const std::string& name = changed->getName();
  const Values v = readFields();
  if (name == kWidthField || name == kLevelField) {
    // While the width is not positive (for example while typing "0" or "-"), min and max keep
    // their last values.
    if (v.width > 0 && isFinite(v.width) && isFinite(v.level)) {
      setField(kMinField, static_cast<double>(v.level) - static_cast<double>(v.width) * 0.5);
      setField(kMaxField, static_cast<double>(v.level) + static_cast<double>(v.width) * 0.5);
    }
  } else if (name == kMinField || name == kMaxField) {
    // Min −160 and max 240 give width 400 and level −160 + 200 = 40. The width and level are left
    // alone while max does not exceed min.
    if (v.max > v.min && isFinite(v.min) && isFinite(v.max)) {
      const double width = static_cast<double>(v.max) - static_cast<double>(v.min);
      setField(kWidthField, width);
      setField(kLevelField, static_cast<double>(v.min) + width * 0.5);
    }
  }
}

// ------------------------------------------------------------------ leaving

bool editWW::apply() {
  const Values v = readFields();
  // A number too long to hold (typed digits only) counts as no width.
  if (!(v.width > 0) || !isFinite(v.width) || !isFinite(v.level)) {
    showMessage(NSUI::getLocalizedString("editWWError"), kMessageSeconds);
    return false;
  }
  if (v.min > v.max) {
    showMessage(NSUI::getLocalizedString("editMinMaxError"), kMessageSeconds);
    return false;
  }
  std::string json;
  // "%.6f" sends 400 as "400.000000"; the values posted are the ones read from the fields, not
  // recomputed.
  setJsonString(json, "ww", NSUI::formatString("%.6f", static_cast<double>(v.width)));
  setJsonString(json, "wl", NSUI::formatString("%.6f", static_cast<double>(v.level)));
  if (auto* centre = NSUI::NSNotificationCenter::getInstance())
    centre->postNotificationText(this, NOTIFY_WINDOW_APPLY, json, nullptr, false);
  return true;
}

bool editWW::onResponseReturn() {
  // Returns true either way; when the values are rejected, the error message shows and the editor
  // stays open.
  if (!apply()) return true;
  // Closes the window that holds the editor.
  NSUI::NSResponseWindow::closeHolding(this);
  return true;
}

void editWW::onButtonClicked(Ref* sender) {
  auto* button = dynamic_cast<ui::Button*>(sender);
  // Only the back arrow applies and closes; other senders are ignored.
  if (button && button->getName() == kBackName) onResponseReturn();
}
