// The viewer screen in a real 1280 x 800 window under a virtual screen, on
// series written into the storage root of a fresh library: the series text,
// the loading job and its result (layout, message panel, toast), the same
// screen from a cold cache (the pixels arrive after the viewers are built)
// and from a warm one, the completion of loading and a foreign reader's
// completion, the 4-D strip and phase menu, compare4d, and a screen popped
// while its job runs. With FW_SHOT_DIR set the PNGs are kept there as
// viewer_screen_*.png.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/data/dataService.h"
#include "app/data/dicomDB.h"
#include "app/online/statApplication.h"
#include "app/viewer/imageViewerPC.h"
#include "engine/base/Configuration.h"
#include "imaging/core/isBinReader.h"
#include "imaging/core/SliceRecord.h"
#include "imaging/core/isFolderScan.h"
#include "imaging/core/isImageData.h"
#include "imaging/core/isSeriesCache.h"
#include "imaging/core/isSharedObjects.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/view/isActorImage.h"
#include "screen_window.h"
#include "support/hook_gate.h"
#include "support/notification_settle.h"
#include "toolkit/foundation/NSDBUtil.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/widgets/NSActivity.h"
#include "toolkit/widgets/NSMenu.h"
#include "tools/dcmfixtures/fixtures.h"
#include "tools/dcmfixtures/phantoms.h"

USING_NS_CC;
using isImageSDK::isSharedObjects;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1280, kHeight = 800;

// What the tests read of the screen beyond its public members.
struct ScreenAccess : imageViewerPC {
  static std::shared_ptr<LoadJobState> job(imageViewerPC* s) { return s->*(&ScreenAccess::loadJob); }
  static void stripButton(imageViewerPC* s, const std::string& name) {
    (s->*(&ScreenAccess::on4DButton))(name, s->getChildByNameDeep(name));
  }
};

std::string seriesJson(const std::vector<std::string>& paths) {
  std::string text;
  NSUI::UIJson::setJsonString(text, "num", std::to_string(paths.size()));
  for (size_t i = 0; i < paths.size(); ++i) NSUI::UIJson::setJsonString(text, "series" + std::to_string(i + 1), paths[i]);
  return text;
}

class ViewerScreenWindow : public screentest::ScreenWindow {
 protected:
  void SetUp() override {
    if (screentest::g_noScreen) GTEST_SKIP() << "no display and no Xvfb";
    // No background layer: the render windows draw through cameras of their
    // own before the scene's default one.
    openScreen("viewer-screen", kWidth, kHeight, Color4B(0, 0, 0, 0), 10);
    config->setWinSize(Size(kWidth, kHeight));
    service = dataService::getInstance();
    root = service->database->getRoot();
    stat = statApplication::getInstance();
    stat->start();
    auto* nc = NSUI::NSNotificationCenter::getInstance();
    nc->addObserver(this, nullptr, [this](Ref*, unsigned int, NSUI::NSNotificationData*) { ++completions; },
                    NOTIFY_4D_LOADED);
  }
  void TearDown() override {
    if (screentest::g_noScreen) return;
    NSUI::NSNotificationCenter::getInstance()->removeAllObservers(this);
    while (director()->getSceneStackSize() > 1) {
      director()->popScene();
      step(3);
    }
    // A test that replays the program's end has let them go already.
    if (stat) {
      stat->shutdown();
      statApplication::destroyInstance();
    }
    if (service) {
      service->stop();
      dataService::destroyInstance();
    }
    isImageSDK::shutdown();
    closeScreen();
  }

  // Toasts as they come and go.
  void afterFrame() override {
    Scene* running = director()->getRunningScene();
    Node* box = running ? running->getChildByName("messageBox") : nullptr;
    if (!box || !box->isVisible()) return;
    if (auto* text = dynamic_cast<ui::Text*>(box->getChildByNameDeep("messageBox.text")))
      if (toasts.empty() || toasts.back() != text->getString()) toasts.push_back(text->getString());
  }

  // A series folder below the storage root (its cache removed: cold).
  std::string folder(const std::string& path) {
    const std::string f = root + path + "/";
    isImageSDK::isDcmScan::removeCache(f);
    return f;
  }
  std::string writeVolume(const std::string& path, int slices, int width = 64, int height = 48) {
    dcmfixtures::Variant v = *dcmfixtures::findVariant("ct_s16");
    v.name = "ct_" + path;  // a study and series of its own
    std::replace(v.name.begin(), v.name.end(), '/', '_');
    dcmfixtures::writeSeries(folder(path), v, width, height, slices);
    return path;
  }
  std::string writeStack(const std::string& path) {
    // Spacings 2.5 and 4 mm: no volume, a series of separate images.
    dcmfixtures::writeSeries(folder(path), *dcmfixtures::findVariant("ct_ffs_irregular"), 64, 48, 3);
    return path;
  }
  std::string writePhases(const std::string& path, int phases, int slices) {
    dcmfixtures::Pet4d p;
    p.width = p.height = 32;
    p.phases = phases;
    p.slices = slices;
    dcmfixtures::write4dPet(folder(path), p);
    return path;
  }

  // Builds the scene as the study browser does and pushes it.
  imageViewerPC* push(const std::string& seriesText, const std::string& protocol = "") {
    Scene* s = imageViewerPC::createScene(seriesText);
    auto* screen = dynamic_cast<imageViewerPC*>(s->getChildByName("imageViewPC"));
    if (!screen) return nullptr;
    if (!protocol.empty()) screen->setProtocol(protocol);
    loaded = 0;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        this, screen, [this](Ref*, unsigned int, NSUI::NSNotificationData*) { ++loaded; }, NOTIFY_SERIES_LOADED);
    director()->pushScene(s);
    return screen;
  }
  // Frames until the job's 2000 was handled and the queues are empty.
  bool waitLoaded() {
    const bool ok = stepUntil([this] { return loaded > 0; }, 120);
    fwtest::settleNotifications([this] { step(); });
    return ok;
  }
  // Frames until every reader of the screen has all its pixels and their
  // completion was handled.
  bool waitComplete(imageViewerPC* screen) {
    const bool ok = stepUntil([screen] { return !screen->loadPending; }, 120);
    fwtest::settleNotifications([this] { step(); });
    return ok;
  }
  void pop() {
    NSUI::NSNotificationCenter::getInstance()->removeObserver(NOTIFY_SERIES_LOADED, this);
    director()->popScene();
    step(3);
  }
  static bool registered(const std::string& name) {
    return isSharedObjects::getInstance()->getObjectByName(name) != nullptr;
  }
  int statCount(int event) {
    NSUI::NSDBUtil db;
    if (!db.open(std::string(dir) + "/w/kq/stat/statDB")) return -1;
    NSUI::NSDBDataModel rows;
    if (!db.getRecord("select count(*) from stat where type=" + std::to_string(event + 30000), &rows)) return -1;
    return std::atoi(rows.getValue(0, 0).c_str());
  }
  static std::string phaseTitle(imageViewerPC* s) {
    auto* b = dynamic_cast<ui::Button*>(s->getChildByNameDeep("btn4DMenu"));
    return b ? b->getTitleText() : "";
  }
  static bool stripShown(imageViewerPC* s) {
    Node* strip = s->getChildByNameDeep("4DPlayUI");
    return strip && strip->isVisible();
  }

  // See AReaderLetGoBeforeTheEndIsGoneWithTheEngine below.
  void endWithAReaderLetGo(bool afterTheEnd) {
    // Many slices: the loading thread is still decoding when the end comes.
    dcmfixtures::CtPhantom p;
    p.width = p.height = 32;
    p.slices = 1500;
    const std::string path = "p8/st/ct";
    dcmfixtures::writeCtPhantom(folder(path), p);
    fwtest::HookGate gate;
    std::atomic<isImageSDK::isImageData*> image{nullptr};
    imageViewerPC::beforeReaderStarts = [&](isImageSDK::isBinReader* reader) {
      isImageSDK::isImageData* out = reader->getOutputImage();
      out->retain();
      image = out;
      gate.hold();
    };
    ASSERT_NE(push(path), nullptr);
    ASSERT_TRUE(stepUntil([&] { return image.load() != nullptr; }, 120));
    // The frame loop is over: every scene exits and is cleaned up (the
    // screen tells its job it is gone).
    director()->purgeScenes();
    if (afterTheEnd) director()->end();
    gate.open();
    // The job starts the reader, finds its screen gone and lets the reader go.
    NSUI::waitForJobs();
    imageViewerPC::beforeReaderStarts = nullptr;
    if (!afterTheEnd) {
      isImageSDK::shutdown();
      stat->shutdown();
      statApplication::destroyInstance();
      stat = nullptr;
      service->stop();
      dataService::destroyInstance();
      service = nullptr;
      director()->end();
    }
    isImageSDK::isImageData* kept = image.load();
    EXPECT_EQ(kept->input, nullptr) << "the reader is alive, and its loading thread decodes on";
    EXPECT_EQ(kept->getReferenceCount(), 1u);
    kept->release();
  }

  dataService* service = nullptr;
  statApplication* stat = nullptr;
  std::string root;
  int loaded = 0;
  int completions = 0;
  std::vector<std::string> toasts;
};

TEST_F(ViewerScreenWindow, SeriesTextGivesTheSeriesList) {
  struct Case {
    std::string text;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {seriesJson({"p1/s1/a", "p1/s1/b"}), {"p1/s1/a", "p1/s1/b"}},
      {"{\"num\":\"0\"}", {}},
      {"{\"num\":\"2\",\"series1\":\"a\"}", {"a", ""}},
      {"", {""}},
      {"p1/s1/c", {"p1/s1/c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scene* s = imageViewerPC::createScene(c.text);
    auto* screen = dynamic_cast<imageViewerPC*>(s->getChildByName("imageViewPC"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->seriesPaths, c.paths);
    EXPECT_EQ(screen->seriesCount, static_cast<int>(c.paths.size()));
  }

  // No series at all: the job reports success at once and the screen stays
  // empty, without a message.
  imageViewerPC* screen = push("{\"num\":\"0\"}");
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitLoaded());
  EXPECT_EQ(NSUI::NSActivity::getInstance(), nullptr);
  EXPECT_EQ(screen->viewerMulti, nullptr);
  EXPECT_EQ(screen->getChildByName("imageViewerMsg"), nullptr);
  EXPECT_TRUE(toasts.empty());
}

// Each case twice: first with no cache files (the viewers are built before
// the pixels arrive and completed at 9112), then with the ".prebin" and
// ".raw" the first visit left (the pixels are there at 2000). Both visits
// give the same screen.
TEST_F(ViewerScreenWindow, ColdAndWarmCacheGiveTheSameScreen) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::string protocol;
    int layoutId;       // the screen's
    int managerLayout;  // what the manager shows
    bool is4D;
    bool strip;
    int page;  // tool page kind; -1: by the focused cell, checked cold against warm
  };
  const std::string ct = writeVolume("p1/st/ct", 20);
  const std::string ct2 = writeVolume("p1/st/ct2", 20);
  const std::string stack = writeStack("p1/st/stack");
  const std::string pt = writePhases("p1/st/pt", 2, 20);
  const Case cases[] = {
      {"volume", {ct}, "", 4, 4, false, false, imageViewerPC::TOOL_PAGE_3D},
      {"stack", {stack}, "", 1, 6, false, false, imageViewerPC::TOOL_PAGE_2D},
      {"4-D volume", {pt}, "", 4, 4, true, true, imageViewerPC::TOOL_PAGE_3D},
      {"volume in 2dslice", {ct}, "2dslice", 6, 6, false, false, imageViewerPC::TOOL_PAGE_3D},
      {"stack in 2dslice", {stack}, "2dslice", 6, 6, false, false, imageViewerPC::TOOL_PAGE_2D},
      {"two volumes in compare4d", {ct, ct2}, "compare4d", 8, 8, true, false, -1},
  };
  for (const Case& c : cases) {
    int coldPage = -2;
    for (const bool warm : {false, true}) {
      SCOPED_TRACE(c.name + (warm ? ", warm" : ", cold"));
      if (!warm)
        for (const std::string& p : c.paths) folder(p);
      for (const std::string& p : c.paths) {
        const std::string cache = isImageSDK::isDcmScan::getCacheFileName(root + p + "/");
        EXPECT_EQ(!cache.empty() && fs::exists(isImageSDK::rawPathForCache(cache)), warm) << p;
      }
      imageViewerPC* screen = push(c.paths.size() == 1 ? c.paths[0] : seriesJson(c.paths), c.protocol);
      ASSERT_NE(screen, nullptr);
      ASSERT_TRUE(waitLoaded());
      EXPECT_EQ(NSUI::NSActivity::getInstance(), nullptr);
      ASSERT_NE(screen->viewerMulti, nullptr);
      EXPECT_EQ(screen->viewerMulti->getParent(), screen);
      // Warm: the pixels were read with the cache. Cold: small series may
      // have arrived by then too; the pending path is the next test's.
      if (warm) {
        EXPECT_FALSE(screen->loadPending);
      }
      ASSERT_TRUE(waitComplete(screen));
      EXPECT_EQ(screen->layoutId, c.layoutId);
      EXPECT_EQ(screen->layoutManager->getLayout(), c.managerLayout);
      EXPECT_EQ(screen->is4D, c.is4D);
      EXPECT_EQ(stripShown(screen), c.strip);
      if (c.page >= 0) {
        EXPECT_EQ(screen->toolPageKind, c.page);
      }
      if (warm) {
        EXPECT_EQ(screen->toolPageKind, coldPage);
      }
      coldPage = screen->toolPageKind;
      EXPECT_GT(screen->viewerMulti->getCellCount(), 0);
      EXPECT_TRUE(toasts.empty());
      // The multi-view fills the viewer area.
      const Rect area = screen->viewerArea();
      EXPECT_EQ(area, Rect(300, 0, kWidth - 300, kHeight - 60));
      EXPECT_EQ(screen->viewerMulti->getPosition(), area.origin);
      EXPECT_EQ(screen->viewerMulti->getContentSize(), area.size);
      pop();
      for (const std::string& p : c.paths) EXPECT_FALSE(registered(p)) << p;
    }
  }
}

TEST_F(ViewerScreenWindow, RefusedSeries) {
  const int maxTexture = Configuration::getInstance()->getMaxTextureSize();
  ASSERT_GT(maxTexture, 0);
  struct Case {
    std::string name;
    std::string path;
    std::string panel;  // "" for none
    std::string toast;  // "" for none
  };
  dcmfixtures::Variant wide = *dcmfixtures::findVariant("ct_s16");
  wide.name = "ct_wide";
  dcmfixtures::writeSeries(folder("p2/st/wide"), wide, maxTexture, 2, 1);
  dcmfixtures::Variant narrower = wide;
  narrower.name = "ct_narrower";
  dcmfixtures::writeSeries(folder("p2/st/narrower"), narrower, maxTexture - 1, 2, 1);
  const Case cases[] = {
      {"as wide as the largest texture", "p2/st/wide", NSUI::getLocalizedString("noSupportSize"), ""},
      {"one column narrower", "p2/st/narrower", "", ""},
      {"no such folder", "p2/st/missing", "", NSUI::getLocalizedString("failed_loadSeries")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toasts.clear();
    imageViewerPC* screen = push(c.path);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(NSUI::NSActivity::getInstance(), nullptr);
    Node* panel = screen->getChildByName("imageViewerMsg");
    if (c.panel.empty()) {
      EXPECT_TRUE(!panel || !panel->isVisible());
    } else {
      ASSERT_NE(panel, nullptr);
      EXPECT_TRUE(panel->isVisible());
      auto* intro = dynamic_cast<ui::Text*>(panel->getChildByNameDeep("intro"));
      ASSERT_NE(intro, nullptr);
      EXPECT_EQ(intro->getString(), c.panel);
      // Refused: nothing registered, nothing shown.
      EXPECT_TRUE(screen->seriesPaths.empty());
      EXPECT_FALSE(registered(c.path));
      EXPECT_EQ(screen->viewerMulti, nullptr);
    }
    if (c.toast.empty()) {
      EXPECT_TRUE(toasts.empty()) << toasts.front();
    } else {
      EXPECT_EQ(toasts, std::vector<std::string>{c.toast});
      EXPECT_EQ(screen->viewerMulti, nullptr);
    }
    if (c.panel.empty() && c.toast.empty()) {
      EXPECT_NE(screen->viewerMulti, nullptr);
    }
    if (c.panel == NSUI::getLocalizedString("noSupportSize")) {
      Image img;
      capture("viewer_screen_no_support", img);
    }
    pop();
  }
}

// While the screen still waits for its own pixels, a 9112 of another
// screen's reader changes nothing; its own completes the screen.
TEST_F(ViewerScreenWindow, ForeignCompletionChangesNothing) {
  // Compressed and large enough that its pixels take a while to decode.
  dcmfixtures::Variant v = *dcmfixtures::findVariant("ct_jpll");
  dcmfixtures::writeSeries(folder("p3/st/ct"), v, 512, 512, 200);
  imageViewerPC* screen = push("p3/st/ct");
  ASSERT_NE(screen, nullptr);
  // The reader's loading thread is held at its next slice as soon as it has
  // loaded its first one (the reader's update has queued every slice and
  // takes the lock no more), so the pixels cannot all arrive before the
  // screen is built, however slow the frames are.
  std::unique_lock<std::recursive_mutex> hold;
  isImageSDK::isBinReader* reader = nullptr;
  ASSERT_TRUE(stepUntil(
      [&] {
        reader = dynamic_cast<isImageSDK::isBinReader*>(isSharedObjects::getInstance()->getObjectByName("p3/st/ct"));
        if (reader && reader->getLoadedCount() > 0) hold = std::unique_lock<std::recursive_mutex>(reader->dataMutex, std::try_to_lock);
        return hold.owns_lock();
      },
      600));
  ASSERT_TRUE(stepUntil([screen] { return screen->viewerMulti != nullptr; }, 600));
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(hold.owns_lock());
  {
    ASSERT_TRUE(screen->loadPending) << "the pixels arrived before the screen was built";
    ASSERT_FALSE(reader->isLoadComplete());
    EXPECT_EQ(screen->layoutManager->getLayout(), 1);  // a single view until the pixels are in
    Node* other = Node::create();
    const int before = completions;
    NSUI::NSNotificationCenter::getInstance()->postNotification(other, NOTIFY_4D_LOADED, nullptr, nullptr, false);
    ASSERT_TRUE(stepUntil([&] { return completions > before; }, 10));
    step(3);
    EXPECT_TRUE(screen->loadPending);
    EXPECT_EQ(screen->layoutId, 0);
    EXPECT_EQ(screen->layoutManager->getLayout(), 1);
  }
  hold.unlock();
  ASSERT_TRUE(waitComplete(screen));
  EXPECT_EQ(screen->layoutId, 4);
  EXPECT_EQ(screen->layoutManager->getLayout(), 4);
  EXPECT_EQ(screen->imageCount, 200);
}

// From a cold cache the middle slice, which the viewers open on, is decoded
// first and is in when the viewers are made, so the frame that makes them
// already shows it; the rest of the series is still on its way.
TEST_F(ViewerScreenWindow, ColdOpenMakesTheViewersWithTheirSlice) {
  dcmfixtures::Variant v = *dcmfixtures::findVariant("ct_jpll");
  dcmfixtures::writeSeries(folder("p6/st/ct"), v, 256, 256, 120);
  imageViewerPC* screen = push("p6/st/ct");
  ASSERT_NE(screen, nullptr);
  bool seen = false, middleIn = false, made = false;
  // An observer of its own: the fixture already observes 2000 of the screen.
  Node* watcher = Node::create();
  watcher->retain();
  NSUI::NSNotificationCenter::getInstance()->addObserver(
      watcher, screen,
      [&](Ref*, unsigned int, NSUI::NSNotificationData*) {
        // Observed after the screen, in the same delivery.
        auto* reader = dynamic_cast<isImageSDK::isBinReader*>(isSharedObjects::getInstance()->getObjectByName("p6/st/ct"));
        if (!reader) return;
        std::lock_guard<std::recursive_mutex> lock(reader->dataMutex);
        const std::vector<isImageSDK::SliceRecord*>& slices = reader->getOutputImage()->slices;
        if (slices.size() != 120) return;
        seen = true;
        made = screen->viewerMulti != nullptr;
        middleIn = slices[60]->pixelsLoaded && slices[59]->pixelsLoaded;
      },
      NOTIFY_SERIES_LOADED);
  const bool loadedOk = waitLoaded();
  NSUI::NSNotificationCenter::getInstance()->removeAllObservers(watcher);
  watcher->release();
  ASSERT_TRUE(loadedOk);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(made);
  EXPECT_TRUE(middleIn);
  ASSERT_TRUE(waitComplete(screen));
  EXPECT_EQ(screen->layoutManager->getLayout(), 4);
}

// The tool pages' pictures are read while the job runs, not once the series
// is in: here the job fails and no page is ever made, yet every picture of
// the three pages reaches the texture cache.
TEST_F(ViewerScreenWindow, ToolPagePicturesLoadWhileTheJobRuns) {
  TextureCache* cache = director()->getTextureCache();
  std::vector<std::string> pictures;
  for (const char* file : {"2DTool.csb", "3DTool.csb", "3DVRTool.csb"})
    ASSERT_TRUE(CSLoader::collectPictures(file, &pictures, nullptr)) << file;
  ASSERT_FALSE(pictures.empty());
  for (const std::string& p : pictures) cache->removeTextureForKey(p);
  imageViewerPC* screen = push("p7/st/missing");
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitLoaded());
  EXPECT_TRUE(stepUntil(
      [&] {
        return std::all_of(pictures.begin(), pictures.end(),
                           [&](const std::string& p) { return cache->getTextureForKey(p) != nullptr; });
      },
      30));
  for (const std::string& p : pictures) EXPECT_NE(cache->getTextureForKey(p), nullptr) << p;
  EXPECT_EQ(screen->toolPageKind, -1);
}

TEST_F(ViewerScreenWindow, PhasesStepAndPick) {
  const std::string pt = writePhases("p4/st/pt", 3, 12);
  imageViewerPC* screen = push(pt);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitComplete(screen));
  ASSERT_TRUE(screen->is4D);
  ASSERT_TRUE(stripShown(screen));
  isImageSDK::appManager* m = screen->layoutManager;

  struct Step {
    std::string action;  // a strip button, or "pick <value>" from the phase menu
    int phase;
    std::string title;
  };
  const Step steps[] = {
      {"btn4DPrior", 0, "Phase 1"},  // nothing before the first phase
      {"btn4DNext", 1, "Phase 2"},
      {"pick 2", 2, "Phase 3"},      // the third item
      {"btn4DNext", 2, "Phase 3"},   // nothing after the last phase
      {"btn4DPrior", 1, "Phase 2"},
      {"pick 0", 0, "Phase 1"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.action);
    if (s.action.rfind("pick ", 0) == 0) {
      // What a row of the phase menu posts.
      Node* menu = screen->getChildByNameDeep("phaseMenu");
      ASSERT_NE(menu, nullptr);
      NSUI::NSNotificationCenter::getInstance()->postNotificationText(menu, NOTIFY_PHASE_SELECT, s.action.substr(5),
                                                                      screen, true);
      step(2);
    } else {
      ScreenAccess::stripButton(screen, s.action);
    }
    EXPECT_EQ(m->getPhaseIndex(), s.phase);
    EXPECT_EQ(phaseTitle(screen), s.title);
    if (s.action == "btn4DNext" && s.phase == 1) {
      // The menu: shown by its button, one row per phase, its top-right
      // corner at the button.
      ScreenAccess::stripButton(screen, "btn4DMenu");
      auto* menu = dynamic_cast<NSUI::NSMenu*>(screen->getChildByNameDeep("phaseMenu"));
      ASSERT_NE(menu, nullptr);
      EXPECT_TRUE(menu->isVisible());
      ASSERT_NE(menu->listView, nullptr);
      EXPECT_EQ(menu->listView->getContentSize().height, 3 * menu->rowHeight);
      Node* button = screen->getChildByNameDeep("btn4DMenu");
      const Vec2 at = button->getParent()->convertToWorldSpace(button->getPosition());
      EXPECT_FLOAT_EQ(menu->getPositionX() + menu->listView->getContentSize().width, at.x);
      step(3);
      Image img;
      capture("viewer_screen_phase_menu", img);
      screen->showPhaseMenu(false);
      EXPECT_FALSE(menu->isVisible());
    }
  }
  // A protocol pick: the strip goes for compare4d and comes back for others.
  for (const auto& [name, shown] : {std::pair<std::string, bool>{"compare4d", false}, {"mpr3d", true}}) {
    NSUI::NSNotificationCenter::getInstance()->postNotificationText(m, NOTIFY_PROTOCOL_SELECT, name, screen, false);
    fwtest::settleNotifications([this] { step(); });
    EXPECT_EQ(stripShown(screen), shown) << name;
  }
}

// The 4-D strip belongs to data with phases: a protocol pick on a plain
// volume never brings it up.
TEST_F(ViewerScreenWindow, ProtocolPickOnSinglePhaseDataShowsNoStrip) {
  imageViewerPC* screen = push(writeVolume("p8/st/ct", 20));
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitComplete(screen));
  ASSERT_FALSE(screen->is4D);
  for (const char* name : {"mpr3d", "2dview", "compare4d", "mpr", "browser2d"}) {
    NSUI::NSNotificationCenter::getInstance()->postNotificationText(screen->layoutManager, NOTIFY_PROTOCOL_SELECT, name,
                                                                    screen, false);
    fwtest::settleNotifications([this] { step(); });
    EXPECT_FALSE(stripShown(screen)) << name;
  }
  Image img;
  capture("viewer_screen_protocol_no_strip", img);
  pop();
}

// Escape with a menu open closes the menu and nothing else; the next Escape
// leaves the screen.
TEST_F(ViewerScreenWindow, EscapeClosesAnOpenMenuOnly) {
  imageViewerPC* screen = push(writeVolume("p9/st/ct", 12));
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitComplete(screen));
  const struct {
    const char* name;
    void (imageViewerPC::*show)(bool);
  } menus[] = {{"captureMenu", &imageViewerPC::showCaptureMenu},
               {"protocalMenu", &imageViewerPC::showProtocolMenu},
               {"dcmMenu", &imageViewerPC::showDicomMenu},
               {"windowLevelMenu", &imageViewerPC::showWindowLevelMenu}};
  for (const auto& m : menus) {
    SCOPED_TRACE(m.name);
    (screen->*m.show)(true);
    step(2);
    Node* menu = screen->getChildByNameDeep(m.name);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    input().key(SDLK_ESCAPE);
    step(3);
    EXPECT_FALSE(menu->isVisible());
    ASSERT_EQ(director()->getSceneStackSize(), 2u) << "the screen was left";
  }
  input().key(SDLK_ESCAPE);
  step(3);
  EXPECT_EQ(director()->getSceneStackSize(), 1u);
}

// Slices whose files no longer decode are shown blank: the screen says how
// many there are, once, and the series still opens.
TEST_F(ViewerScreenWindow, UnreadableSlicesAreCounted) {
  const std::string path = "p7/st/ct";
  dcmfixtures::Variant v = *dcmfixtures::findVariant("ct_s16");
  v.name = "ct_unreadable";
  const std::string f = folder(path);
  dcmfixtures::Series s = dcmfixtures::writeSeries(f, v, 64, 48, 10);
  isImageSDK::isDcmScan scan;
  ASSERT_TRUE(scan.createCache(f));
  // After the scan two files lose their ends, the middle slice's among them.
  for (int i : {2, 5}) fs::resize_file(s.files[i], fs::file_size(s.files[i]) - 500);
  toasts.clear();
  imageViewerPC* screen = push(path);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitComplete(screen));
  step(5);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_NE(toasts[0].find('2'), std::string::npos) << toasts[0];
  EXPECT_EQ(toasts[0].find('%'), std::string::npos) << toasts[0];
  EXPECT_EQ(screen->imageCount, 10);
  ASSERT_NE(screen->viewerMulti, nullptr);
  // The focused (acquired) view on a lost slice says so on the image.
  auto* cell = dynamic_cast<isImageSDK::isViewerBrowser*>(screen->viewerMulti->getFocusedCell()->getViewer());
  ASSERT_NE(cell, nullptr);
  isImageSDK::isViewerImage* viewer = cell->getCurrentViewer();
  ASSERT_NE(viewer, nullptr);
  isImageSDK::isActorImage* actor = viewer->getImageActor();
  int lost = -1;
  for (int i = 0; i < 10 && lost < 0; ++i) {
    actor->setSliceIndex(i);
    step(3);
    if (actor->isShownSliceUnreadable()) lost = i;
  }
  ASSERT_GE(lost, 0);
  Image img;
  capture("viewer_screen_unreadable", img);
  pop();
}

// compare4d with series that do not form a frame set: the toast and the
// two series side by side, with the pixels cached or arriving later.
TEST_F(ViewerScreenWindow, Compare4DWithUnequalVolumes) {
  const std::string a = writeVolume("p5/st/a", 20);
  const std::string b = writeVolume("p5/st/b", 19);
  for (const bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "warm" : "cold");
    toasts.clear();
    imageViewerPC* screen = push(seriesJson({a, b}), "compare4d");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitComplete(screen));
    EXPECT_EQ(toasts, std::vector<std::string>{"Not 4D Volume"});
    ASSERT_NE(screen->viewerMulti, nullptr);
    std::vector<Rect> rects;
    for (auto& entry : screen->viewerMulti->cells)
      for (isImageSDK::KeyViewProperty* cell : entry.second)
        rects.push_back(dynamic_cast<Node*>(cell->getViewer())->getBoundingBox());
    ASSERT_EQ(rects.size(), 2u);
    std::sort(rects.begin(), rects.end(), [](const Rect& l, const Rect& r) { return l.getMinX() < r.getMinX(); });
    EXPECT_EQ(rects[0].getMinY(), rects[1].getMinY());
    EXPECT_LE(rects[0].getMaxX(), rects[1].getMinX());
    EXPECT_EQ(screen->seriesCount, 2);
    EXPECT_FALSE(screen->is4D);
    if (warm) {
      Image img;
      capture("viewer_screen_compare4d_refused", img);
    }
    pop();
  }
}

// A completion (9112) handled while the job has made a reader but not yet
// started it: the screen leaves that reader alone (its cache is read and
// its loading started on the job's thread only), and the load completes.
TEST_F(ViewerScreenWindow, CompletionBeforeAReaderStartsLeavesItToTheJob) {
  const std::string a = writeVolume("p7/st/a", 20);
  const std::string b = writeVolume("p7/st/b", 19);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<isImageSDK::isBinReader*> held{nullptr};
  // Lets the job go however the test ends.
  struct Release {
    std::function<void()> fn;
    ~Release() { fn(); }
  } letGo{[&] {
    std::lock_guard<std::mutex> lock(m);
    release = true;
    cv.notify_all();
  }};
  imageViewerPC::beforeReaderStarts = [&](isImageSDK::isBinReader* reader) {
    if (reader->name != b) return;
    held = reader;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  };
  imageViewerPC* screen = push(seriesJson({a, b}), "compare4d");
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(stepUntil([&] { return held.load() != nullptr; }, 120));
  isImageSDK::isBinReader* first = nullptr;
  ASSERT_TRUE(stepUntil([&] {
    first = dynamic_cast<isImageSDK::isBinReader*>(isSharedObjects::getInstance()->getObjectByName(a));
    return first && first->isLoadComplete();
  }, 120));
  const int before = completions;
  NSUI::NSNotificationCenter::getInstance()->postNotification(Node::create(), NOTIFY_4D_LOADED, nullptr, nullptr,
                                                              false);
  ASSERT_TRUE(stepUntil([&] { return completions > before; }, 10));
  step(3);
  {
    isImageSDK::isBinReader* reader = held.load();
    std::lock_guard<std::recursive_mutex> lock(reader->dataMutex);
    EXPECT_TRUE(reader->getOutputImage()->slices.empty()) << "the UI thread read the cache of a reader not started";
  }
  letGo.fn();
  ASSERT_TRUE(waitLoaded());
  imageViewerPC::beforeReaderStarts = nullptr;
  ASSERT_TRUE(waitComplete(screen));
  EXPECT_EQ(screen->seriesCount, 2);
  EXPECT_EQ(screen->imageCount, 39);
  pop();
}

// The program's end with a screen closed while its job holds a reader whose
// pixels have not started: the job lets the reader go once the scenes are
// gone, through the hand-off to the UI thread, either while the teardown
// waits for it (before the engine ends, in the program's order: scenes,
// jobs, registries, services, engine last) or once the engine has ended.
// Either way the reader is gone by the time the teardown is through, and
// with it its loading thread, which it joins: nothing decodes after. The
// test keeps the reader's image, which the reader lets go when destroyed.
// (Two cases, each in a process of its own: the engine ends once.)
TEST_F(ViewerScreenWindow, AReaderLetGoBeforeTheEndIsGoneWithTheEngine) { endWithAReaderLetGo(false); }

TEST_F(ViewerScreenWindow, AReaderLetGoAfterTheEndIsGoneWithItsJob) { endWithAReaderLetGo(true); }

// The program's end while the job scans a series that has no cache yet:
// the scan, held at a file when the scenes are cleaned up, opens no file
// after that one, so the teardown's wait for the job is a file long; it
// writes no cache, and the next open scans the folder again.
TEST_F(ViewerScreenWindow, TheEndWhileScanningStopsTheScanAtItsFile) {
  constexpr int kSlices = 150, kHeldAt = 20;
  const std::string path = writeVolume("p9/st/ct", kSlices, 32, 32);
  fwtest::HookGate gate;
  std::atomic<int> opened{0};
  isImageSDK::isDcmScan::beforeEachFile = [&](const std::string&) {
    if (opened.fetch_add(1) == kHeldAt) gate.hold();
  };
  ASSERT_NE(push(path), nullptr);
  ASSERT_TRUE(stepUntil([&] { return gate.reached(); }, 600));
  // The frame loop is over: every scene exits and is cleaned up, then the
  // teardown waits for the jobs.
  director()->purgeScenes();
  const int atTheEnd = opened.load();
  gate.open();
  NSUI::waitForJobs();
  isImageSDK::isDcmScan::beforeEachFile = nullptr;
  EXPECT_EQ(atTheEnd, kHeldAt + 1);
  EXPECT_EQ(opened.load() - atTheEnd, 0) << "files opened after the end, beyond the one the scan was at";
  const std::string f = root + path + "/";
  EXPECT_EQ(isImageSDK::isDcmScan::getCacheFileName(f), "");
}

// The return key (or the back button) while the job still runs: the job
// registers nothing more, leaves nothing registered and posts nothing; a
// scan under way stops at the file it is reading.
TEST_F(ViewerScreenWindow, PoppedWhileLoading) {
  // Many small files; in the "while scanning" cases the scan is held at its
  // eleventh file until the screen has gone, so that they are what they say
  // however fast the scan runs beside the frames.
  dcmfixtures::CtPhantom p;
  p.width = p.height = 32;
  p.slices = 2000;
  const std::string path = "p6/st/ct";
  dcmfixtures::writeCtPhantom(folder(path), p);
  constexpr int kHeldAt = 10;
  struct Case {
    std::string name;
    bool waitForReader;  // pop once the reader is registered, else at once
    bool escape;         // the return key, else a pop as the back button's
  };
  for (const Case& c : {Case{"Escape while scanning", false, true}, Case{"back while scanning", false, false},
                        Case{"back while reading", true, false}}) {
    SCOPED_TRACE(c.name);
    folder(path);
    fwtest::HookGate gate;
    std::atomic<int> opened{0};
    if (!c.waitForReader)
      isImageSDK::isDcmScan::beforeEachFile = [&](const std::string&) {
        if (opened.fetch_add(1) == kHeldAt) gate.hold();
      };
    const int leftBefore = statCount(8);
    imageViewerPC* screen = push(path);
    ASSERT_NE(screen, nullptr);
    step(1);
    std::shared_ptr<imageViewerPC::LoadJobState> job = ScreenAccess::job(screen);
    ASSERT_NE(job, nullptr);
    if (c.waitForReader)
      ASSERT_TRUE(stepUntil([&] { return registered(path); }, 120));
    else
      ASSERT_TRUE(stepUntil([&] { return gate.reached(); }, 600));
    // The screen is watched after it is gone: its 2000 would arrive here.
    int late = 0;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &late, screen, [&late](Ref*, unsigned int, NSUI::NSNotificationData*) { ++late; }, NOTIFY_SERIES_LOADED);
    if (c.escape) {
      // Over the busy overlay.
      NSUI::NSNotificationCenter::getInstance()->removeObserver(NOTIFY_SERIES_LOADED, this);
      ASSERT_NE(NSUI::NSActivity::getInstance(), nullptr);
      input().key(SDLK_ESCAPE);
      step(3);
      EXPECT_EQ(director()->getSceneStackSize(), 1u);
    } else {
      pop();
    }
    EXPECT_TRUE(job->gone);
    gate.open();
    // The job ends on its own; then nothing of it is left.
    ASSERT_TRUE(stepUntil([&] { return job.use_count() == 1; }, 120));
    isImageSDK::isDcmScan::beforeEachFile = nullptr;
    fwtest::settleNotifications([this] { step(); });
    NSUI::NSNotificationCenter::getInstance()->removeAllObservers(&late);
    EXPECT_FALSE(registered(path));
    EXPECT_TRUE(job->registered.empty());
    if (!c.waitForReader) {
      EXPECT_EQ(opened.load(), kHeldAt + 1) << "files opened after the screen went";
      EXPECT_EQ(late, 0);
    }
    EXPECT_EQ(NSUI::NSActivity::getInstance(), nullptr);
    // Left: onExit, cleanup and the destructor each record it.
    EXPECT_EQ(statCount(8) - leftBefore, 3);
  }
}

TEST_F(ViewerScreenWindow, Screenshots) {
  dcmfixtures::CtPhantom p;
  p.width = p.height = 128;
  p.slices = 64;
  p.spacingX = p.spacingY = 2.0;
  p.sliceSpacing = 2.0;
  dcmfixtures::writeCtPhantom(folder("p7/st/ct"), p);
  const std::string pt = writePhases("p7/st/pt", 3, 20);

  imageViewerPC* screen = push("p7/st/ct");
  ASSERT_NE(screen, nullptr);
  step(2);
  Image busy;
  capture("viewer_screen_loading", busy);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitComplete(screen));
  EXPECT_EQ(screen->layoutManager->getLayout(), 4);
  step(10);
  Image mpr;
  capture("viewer_screen_ct_mpr", mpr);
  pop();

  screen = push(pt);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitComplete(screen));
  ASSERT_TRUE(stripShown(screen));
  ScreenAccess::stripButton(screen, "btn4DNext");
  fwtest::settleNotifications([this] { step(); });
  Image strip;
  capture("viewer_screen_4d_strip", strip);
  pop();
}

}  // namespace

int main(int argc, char** argv) {
  screentest::startScreenUnlessListing(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
