// The pop-up menus that the viewer screen and the favourite viewer share:
// how a menu is built from a list of rows, and the rows of the window-level,
// colour-table and opacity menus, all addressed to one multi-view.
//
//   NSUI::NSMenu* menu = viewerMenus::build("clutMenu", viewerMenus::clutRows(multi),
//                                           viewerMenus::kPictureRowHeight, viewerMenus::kIconWidth);
//
// UI thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/cocos2d.h"
#include "imaging/core/isWindowPresets.h"
#include "toolkit/widgets/NSMenu.h"

namespace viewerMenus {

// Row height of the menus whose rows are pictures (colour tables, curves).
constexpr float kPictureRowHeight = 60.0f;
// The widest icon column of the tool menus.
constexpr int kIconWidth = 200;

// One row: title, icon, payload text, notification id and the object the
// pick is posted for (not retained).
struct Row {
  std::string title;
  std::string icon;
  std::string value;
  int id = 0;
  cocos2d::Ref* target = nullptr;
};

// A new menu named `name` with these rows, anchored at its bottom left;
// `rowHeight` 0 keeps the menu's default. `maxWidth` above 0 is the widest
// the list may be (the room where it is shown): longer titles end in "…".
// Null when the menu cannot be made.
NSUI::NSMenu* build(const std::string& name, const std::vector<Row>& rows, float rowHeight, int maxIconWidth,
                    float maxWidth = 0);

// "Enter width and level", "Adjust with the mouse", "Default window"
// (localised), then one row per preset with the payload
// {"ww": width, "wl": centre}, both "%.6f".
std::vector<Row> windowLevelRows(const std::vector<isImageSDK::WindowPreset>& presets, cocos2d::Ref* target);
// The five colour tables by their icons, each posting 9030 with its file.
std::vector<Row> clutRows(cocos2d::Ref* target);
// The three opacity curves by their icons.
std::vector<Row> opacityRows(cocos2d::Ref* target);

}  // namespace viewerMenus
