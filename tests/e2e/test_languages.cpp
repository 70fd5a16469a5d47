// screens: 1920x1080 1280x800
// The program in one language per case, as a user of that language meets
// it: the account panel opened from the home screen's logo and closed with
// Escape while its field holds the keyboard, the example's series opened
// from the study browser, the window menu opened in the viewer's tool
// column; every row of the menu reads in full inside the column or ends in
// "…", and one request to close the window ends the program with the menu
// still open.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "app/viewer/imageViewerPC.h"
#include "e2e/e2e_scenario.h"
#include "e2e/e2e_screens.h"
#include "shell/AppDelegate.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/widgets/NSMenu.h"

USING_NS_CC;

namespace {

constexpr const char* kEllipsis = "\u2026";

bool endsWithEllipsis(const std::string& text) {
  const std::string e = kEllipsis;
  return text.size() >= e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0;
}

// What one row of a shown menu looks like: its text, the text's drawn
// rectangle and the list's, in world points.
struct ShownRow {
  std::string text;
  Rect drawn, row;
};

std::vector<ShownRow> shownRows(NSUI::NSMenu* menu) {
  std::vector<ShownRow> rows;
  if (!menu || !menu->listView) return rows;
  const Rect list = fwtest::E2EDriver::worldRect(menu->listView);
  for (int64_t i = 0; i < menu->listView->getRowCount(); ++i) {
    NSUI::NSTableViewCell* cell = menu->listView->cellAtIndex(i);
    auto* title = cell ? dynamic_cast<Label*>(cell->getChildByTag(NSUI::NSMenu::kTitleTag)) : nullptr;
    if (!title) continue;
    rows.push_back({title->getString(), fwtest::E2EDriver::worldRect(title), list});
  }
  return rows;
}

// Asks the window to close as the window manager does when its close
// button is pressed (WM_DELETE_WINDOW), through the display connection;
// the SDL event that this becomes where the window is not an X window.
void askToClose(fwtest::E2EDriver& d) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    d.windowEvent(SDL_WINDOWEVENT_CLOSE);
    return;
  }
  Display* display = info.info.x11.display;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = info.info.x11.window;
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, info.info.x11.window, False, NoEventMask, &e);
  XFlush(display);
}

}  // namespace

class Languages : public fwtest::E2EScenario {
 protected:
  // The whole walk in the language of `locale`.
  void walk(const char* locale) {
    setenv("LC_ALL", locale, 1);
    AppDelegate app;
    fwtest::E2EDriver driver(scenarioName());
    bool closedByEscape = false, endedByOneClose = false, inputOnInPanel = false, inputOnAfterPanel = true;
    std::vector<ShownRow> rows;
    std::string texts[3];
    Rect column;
    const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
      ASSERT_TRUE(d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800));
      d.frames(30);

      ASSERT_TRUE(d.clickNode("logo", 10));
      ASSERT_TRUE(d.waitForNode("login_view", 120));
      // A name typed into the panel's field (the keyboard's text input is
      // on while the field has it), then Escape with the field still
      // holding the keyboard.
      ASSERT_TRUE(e2e::fillPanel(d, "email", "\u5C71\u7530"));
      inputOnInPanel = SDL_IsTextInputActive() == SDL_TRUE;
      d.shot("01-account-panel");
      d.press(SDLK_ESCAPE, 10);
      closedByEscape = d.waitFrames([&] { return d.findVisible("login_view") == nullptr; }, 120);
      d.waitFrames([] { return SDL_IsTextInputActive() != SDL_TRUE; }, 120);
      inputOnAfterPanel = SDL_IsTextInputActive() == SDL_TRUE;

      // The example's row shows with its first image: the series is opened
      // once all its images are in.
      ASSERT_TRUE(e2e::waitForExample(d));
      const Rect patient = e2e::settledRow(d, "PHANTOM^CT");
      d.clickAt(patient.getMaxX() - 30, patient.getMidY(), 5);
      ASSERT_TRUE(d.waitFrames([&] {
        studyList* browser = e2e::shownBrowser();
        return browser && browser->studyTable && browser->studyTable->getRowCount() > 1 &&
               browser->studyTable->cellAtIndex(1);
      }, 600));
      const Rect series = e2e::settled(d, [] {
        studyList* browser = e2e::shownBrowser();
        return browser ? e2e::cellRect(browser->studyTable->cellAtIndex(1)) : Rect::ZERO;
      });
      d.clickAt(series.getMaxX() - 20, series.getMidY(), 5);
      ASSERT_TRUE(d.waitFrames([] { return e2e::shownViewer() && e2e::shownViewer()->viewerMulti; }, 1200));
      ASSERT_TRUE(d.waitForNode("btnCmdWL", 600));
      // The screen builds its window menu again once the series has loaded
      // (its presets follow the modality), so the menu is opened after.
      ASSERT_TRUE(d.waitFrames(e2e::seriesShown, 1200));
      ASSERT_TRUE(e2e::toolIntoView(d, "btnCmdWL"));
      d.frames(20);

      ASSERT_TRUE(d.clickNode("btnCmdWL", 5));
      auto* menu = dynamic_cast<NSUI::NSMenu*>(d.waitForNode("windowLevelMenu"));
      ASSERT_NE(menu, nullptr);
      d.frames(5);
      d.shot("02-window-menu");
      rows = shownRows(menu);
      // The first three rows' texts in this language (the table goes with
      // the program).
      texts[0] = NSUI::getLocalizedString("tool_ww_Input");
      texts[1] = NSUI::getLocalizedString("tool_ww_ByMouse");
      texts[2] = NSUI::getLocalizedString("tool_ww_Default");
      if (imageViewerPC* screen = e2e::shownViewer(); screen && screen->toolPanel)
        column = fwtest::E2EDriver::worldRect(screen->toolPanel);

      // The window's close button, once.
      askToClose(d);
      endedByOneClose = d.waitFrames([&] { return d.quitting(); }, 120);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(closedByEscape);
    EXPECT_TRUE(inputOnInPanel);
    EXPECT_FALSE(inputOnAfterPanel) << "the closed panel left the keyboard's text input on";
    EXPECT_TRUE(endedByOneClose) << "the program went on after the window was asked to close";

    // Every row: its text inside its row and inside the column that clips
    // the menu, or cut with "…" at its end; nothing shortened without it.
    ASSERT_GE(rows.size(), 3u);
    for (const ShownRow& r : rows) {
      SCOPED_TRACE(r.text);
      EXPECT_FALSE(r.text.empty());
      EXPECT_GE(r.drawn.getMinX(), r.row.getMinX() - 0.5f);
      EXPECT_LE(r.drawn.getMaxX(), r.row.getMaxX() + 0.5f);
      EXPECT_GE(r.drawn.getMinX(), column.getMinX() - 0.5f);
      EXPECT_LE(r.drawn.getMaxX(), column.getMaxX() + 0.5f);
    }
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(texts[i]);
      EXPECT_FALSE(texts[i].empty());
      // In full, or a head of it with "…" after.
      const std::string& shown = rows[i].text;
      if (shown == texts[i]) continue;
      ASSERT_TRUE(endsWithEllipsis(shown)) << shown;
      const std::string head = shown.substr(0, shown.size() - std::string(kEllipsis).size());
      EXPECT_EQ(texts[i].rfind(head, 0), 0u) << shown;
    }
  }
};

TEST_F(Languages, English) { walk("en_US.UTF-8"); }
TEST_F(Languages, Japanese) { walk("ja_JP.UTF-8"); }
TEST_F(Languages, Arabic) { walk("ar_SA.UTF-8"); }
TEST_F(Languages, Chinese) { walk("zh_CN.UTF-8"); }
