/*
 * Builds the viewer's pop-up menus from lists of rows and supplies the rows for the window-level,
 * colour-table and opacity menus. build turns each row into a menu item, links the items through
 * next, and hands the first one to setMenuItems. The window-level rows carry each preset's width
 * and centre as payload text.
 */
#include "app/viewer/viewerMenus.h"

#include <cstdio>

#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotifyIds.h"

USING_NS_CC;

namespace viewerMenus {

namespace {

// Fixed six decimals, so 40 becomes "40.000000".
std::string printed(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(v));
  return text;
}

}  // namespace

NSUI::NSMenu* build(const std::string& name, const std::vector<Row>& rows, float rowHeight, int maxIconWidth,
                    float maxWidth) {
  NSUI::NSMenu* menu = NSUI::NSMenu::create();
  if (!menu) return nullptr;
  menu->setName(name);
  menu->setAnchorPoint(Vec2::ZERO);
  // Zero or a negative height leaves the menu's own default in place.
  if (rowHeight > 0) menu->rowHeight = rowHeight;
  menu->maxWidth = maxWidth;
  // The chain's links are not references: the items live in `kept` until
  // the list holds them.
  Vector<NSUI::NSMenu::menuObject*> kept;
  NSUI::NSMenu::menuObject* previous = nullptr;
  for (const Row& row : rows) {
    NSUI::NSMenu::menuObject* item = NSUI::NSMenu::menuObject::create();
    // A row whose item cannot be made is dropped, and the chain links straight on to the next item
    // that is made.
    if (!item) continue;
    item->title = row.title;
    item->icon = row.icon;
    item->text = row.value;
    item->notifyId = row.id;
    item->target = row.target;
    if (previous) previous->next = item;
    previous = item;
    kept.pushBack(item);
  }
  // No rows gives a null head, so the menu gets no items.
  menu->setMenuItems(kept.empty() ? nullptr : kept.at(0), maxIconWidth);
  return menu;
}

std::vector<Row> windowLevelRows(const std::vector<isImageSDK::WindowPreset>& presets, Ref* target) {
  // The three fixed rows always come first, and the preset rows follow from index 3.
  std::vector<Row> rows = {
      {NSUI::getLocalizedString("tool_ww_Input"), "", "", NOTIFY_WINDOW_INPUT, target},
      {NSUI::getLocalizedString("tool_ww_ByMouse"), "", "", NOTIFY_TOOL_WINDOW_BY_TOUCH, target},
      {NSUI::getLocalizedString("tool_ww_Default"), "", "", NOTIFY_WINDOW_DEFAULT, target},
  };
  for (const isImageSDK::WindowPreset& preset : presets) {
    std::string value;
    NSUI::UIJson::setJsonString(value, "ww", printed(preset.width));
    NSUI::UIJson::setJsonString(value, "wl", printed(preset.centre));
    // Named windows read as the user's language names them; numbered ones
    // have no text of their own.
    const std::string title = NSUI::getLocalizedString("tool_ww_" + preset.name);
    // An empty lookup falls back to the preset's raw name.
    rows.push_back({title.empty() ? preset.name : title, "", value, NOTIFY_WINDOW_PRESET, target});
  }
  return rows;
}

std::vector<Row> clutRows(Ref* target) {
  // Every row posts the same id, so the receiver tells the tables apart only by the plist name in
  // value.
  return {
      {"", "imgs/bwInverse.png", "bwInverse.plist", NOTIFY_CLUT_SELECT, target},
      {"", "imgs/hotMetal.png", "HotMetal.plist", NOTIFY_CLUT_SELECT, target},
      {"", "imgs/spectrum.png", "Spectrum.plist", NOTIFY_CLUT_SELECT, target},
      {"", "imgs/perfusion.png", "Perfusion.plist", NOTIFY_CLUT_SELECT, target},
      {"", "imgs/noClut.png", "noClut.plist", NOTIFY_CLUT_SELECT, target},
  };
}

std::vector<Row> opacityRows(Ref* target) {
  // There is no payload here, because the notification id alone picks the curve.
  return {
      {"", "imgs/Linear.png", "", NOTIFY_OPACITY_LINEAR, target},
      {"", "imgs/Log10.png", "", NOTIFY_OPACITY_LOG, target},
      {"", "imgs/Log10Inv.png", "", NOTIFY_OPACITY_LOG_INVERSE, target},
  };
}

}  // namespace viewerMenus
