// Opening the viewer screen on a CT phantom of 500 slices of 512 × 512
// 16-bit (tools/dcmfixtures/phantoms.h) written below the storage root: the
// time from building and pushing the screen's scene, as the study browser
// does, to the end of the first swapped frame that shows the first slice the
// screen shows (the middle one, in the axial cell). The frame is recognised
// by a pixel of the phantom's bone sphere, which lies on that slice, read
// from the back buffer through the renderer's after-frame hook: it is white
// in the phantom's window (40/400) and black before its pixels are there.
//
//   cold  no ".prebin" and no ".raw" (both removed before each round): the
//         screen's job scans the folder, its reader decodes the files and
//         the volume is first shown in the single view;
//   warm  both files present: the reader reads the ".raw" file and the
//         volume is shown in "mpr" at once.
//
// Reference, in the same rounds (the order alternating): the series cache
// alone on the same folder, from the same state of its files: the scan when
// cold, the reader's update, and the middle slice's pixels available (cold:
// that slice prioritised and its pixelsLoaded flag seen set; warm: the
// update that reads the ".raw" file returns with it).
//
// Between rounds every reader finishes (so that the ".raw" file of a cold
// round is complete before it is removed), the screen is popped and frames
// are stepped until the registry holds no reader of that name.
//
// Goals: cold screen_ms within 1.15 × reference_ms (ratio <= 1.15), warm
// within reference_ms + 100 ms (excess_ms <= 100). Counters, medians of the
// rounds: reference_ms, screen_ms, and ratio (cold; the median of the
// per-round ratios) or excess_ms (warm; of the per-round differences);
// goal_met is 1 when the median meets its goal. The manual time is the
// screen's.
//
// Run inside the loopback-only namespace (the data service starts the
// storage server): scripts/isolated build-bench/bench/app/viewer/bench_viewer_screen
// Needs an X display; without DISPLAY it re-runs itself under
//   xvfb-run -a -s "-screen 0 1280x800x24"
// BENCH_VIEWER_FROM_BROWSER opens the screen as a user does: the study
// browser is pushed first with a row for the series, and the time runs from
// a touch injected at that row's right end (which builds and pushes the
// screen) instead of from the screen's own construction.
// BENCH_VIEWER_SLICES sets another slice count (500 by default),
// BENCH_VIEWER_ROUNDS the rounds (7 by default, at least 5), and
// BENCH_VIEWER_TRACE prints each round's timings and frame counts, the
// reference's scan time, and when the screen's reader was registered and
// its viewers were made.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/browse/studyList.h"
#include "app/data/dataService.h"
#include "app/data/dicomDB.h"
#include "app/viewer/imageViewerPC.h"
#include "bench/support/window_bench.h"
#include "engine/cocos2d.h"
#include "engine/platform/CCGL.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/RendererGL.h"
#include "imaging/core/isBinReader.h"
#include "imaging/core/isFolderScan.h"
#include "imaging/core/isImageData.h"
#include "imaging/core/isSeriesCache.h"
#include "imaging/core/isSharedObjects.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerMulti.h"
#include "support/app_window_stage.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "tools/dcmfixtures/phantoms.h"
#include "xvfb_reexec.h"

using namespace isImageSDK;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr const char* kSeries = "ct512";  // below the storage root
constexpr double kColdGoalRatio = 1.15;
constexpr double kWarmGoalExcessMs = 100.0;

int envInt(const char* name, int fallback, int least) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n >= least ? n : fallback;
}

cocos2d::Director* director() { return cocos2d::Director::getInstance(); }

void step() { director()->stepFrame(); }

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool stepUntil(const std::function<bool()>& done) { return fwbench::stepUntil(done, 120); }

// The window, the program's files and the storage root with the phantom.
struct Stage {
  bool ok = false;
  AppConfig* config = nullptr;
  dcmfixtures::CtPhantom phantom;
  std::string folder;  // storage root + kSeries, as the screen's job forms it
  cocos2d::Vec3 bone;  // the probed voxel where the viewers place it
};

Stage* g_stage = nullptr;  // once made
double g_scanMs = 0;       // the reference's last scan

Stage& stage() {
  static Stage s = [] {
    Stage out;
    if (!std::getenv("DISPLAY")) return out;
    out.config = fwtest::openAppWindow("bench_viewer_screen", kWidth, kHeight);
    if (!director()->getOpenGLView()) return out;

    dataService* service = dataService::getInstance();
    if (!service || !service->database) return out;
    const std::string root = service->database->getRoot();
    out.phantom.width = 512;
    out.phantom.height = 512;
    out.phantom.slices = envInt("BENCH_VIEWER_SLICES", 500, 8);
    out.folder = root + kSeries;
    dcmfixtures::writeCtPhantom(out.folder + "/", out.phantom);
    // The bone sphere's centre lies on the middle slice; where the viewers
    // put it is what the series' own slice record of that slice says.
    const dcmfixtures::Voxel v = dcmfixtures::ctPhantomSphereVoxel(out.phantom, 0);
    {
      isDcmScan scan;
      if (!scan.createCache(out.folder)) return out;
      isBinReader* reader = isBinReader::create();
      reader->setFileName(out.folder, isDcmScan::getCacheFileName(out.folder));
      isImageData* image = reader->getOutputImage();
      image->updateInformation();
      if (image->slices.size() != static_cast<size_t>(out.phantom.slices) || v.z != out.phantom.slices / 2) {
        reader->release();
        return out;
      }
      const SliceRecord* r = image->slices[image->slices.size() / 2];
      out.bone = r->matrix.transformPoint(cocos2d::Vec3(v.x * r->spacingX, v.y * r->spacingY, 0));
      reader->release();
      isDcmScan::removeCacheOfFolder(out.folder);
    }
    out.ok = true;
    return out;
  }();
  g_stage = &s;
  return s;
}

std::string rawFile() {
  const std::string cache = isDcmScan::getCacheFileName(stage().folder);
  return cache.empty() ? std::string() : rawPathForCache(cache);
}

bool cacheComplete() {
  const std::string raw = rawFile();
  return !raw.empty() && fs::exists(raw);
}

// Lets a reader finish (it writes its ".raw" file), then frees it.
void finish(isBinReader* reader) {
  stepUntil([reader] { return reader->isLoadComplete(); });
  reader->release();
}

// The reference: the series cache alone, until the middle slice's pixels are
// there.
double referenceOpen(bool cold) {
  const Stage& s = stage();
  const auto t0 = Clock::now();
  g_scanMs = 0;
  if (cold) {
    isDcmScan scan;
    if (!scan.createCache(s.folder)) return -1;
    g_scanMs = msSince(t0);
  }
  const std::string cache = isDcmScan::getCacheFileName(s.folder);
  isBinReader* reader = isBinReader::create();
  reader->setFileName(s.folder, cache);
  isImageData* image = reader->getOutputImage();
  image->updateInformation();
  const SliceRecord* middle = image->slices[image->slices.size() / 2];
  const std::string path = middle->filePath;
  image->update();
  auto loaded = [reader, middle] {
    std::lock_guard<std::recursive_mutex> lock(reader->dataMutex);
    return middle->pixelsLoaded;
  };
  if (!loaded()) {
    static int requester = 0;
    reader->prioritizeImage(&requester, path);
    while (!loaded()) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double ms = msSince(t0);
  finish(reader);
  return ms;
}

// The window pixel at which an image viewer showing the slices as acquired
// or axial planes draws the bone sphere's centre (through its own camera);
// false for any other viewer and when the point falls outside the viewer.
bool probePoint(isViewerImage* viewer, cocos2d::Vec2* at) {
  const Stage& s = stage();
  if (!viewer || !viewer->isVisible()) return false;
  if (viewer->viewKind != VIEW_KIND_SLICE && viewer->viewKind != VIEW_KIND_AXIAL) return false;
  const cocos2d::Vec2 local = viewer->worldToScreen(s.bone);
  const cocos2d::Size size = viewer->getContentSize();
  if (local.x < 0 || local.y < 0 || local.x >= size.width || local.y >= size.height) return false;
  *at = viewer->convertToWorldSpace(local);
  return true;
}

struct ScreenTimes {
  double shownMs = -1;  // the first frame with the slice, from the push
  int frames = 0;       // frames stepped until then
  double registeredMs = -1;  // the end of the frame by which the job had scanned
                            // and registered its reader
  double builtMs = -1;        // the end of the frame in which the viewers were made
  double builtFrameMs = 0;    // that frame's length
  int builtFrames = 0;
  bool released = false;  // loaded, popped and its reader out of the registry
};

// The screen: pushed, stepped until a frame shows the slice, left to finish
// its loading, popped, and stepped until its reader is out of the registry.
ScreenTimes screenOpen() {
  ScreenTimes out;
  auto* gl = dynamic_cast<cocos2d::RendererGL*>(director()->getRenderer()->getBackend());
  if (!gl) return out;
  bool shown = false;
  imageViewerPC* screen = nullptr;
  // Armed before every frame; runs after that frame's drawing, before its
  // swap, on what that frame drew.
  std::function<void()> probe = [&] {
    if (!screen || !screen->viewerMulti) return;
    for (auto& [key, list] : screen->viewerMulti->cells)
      for (KeyViewProperty* cell : list) {
        auto* browser = dynamic_cast<isViewerBrowser*>(cell->getViewer());
        if (!browser || !browser->isVisible()) continue;
        for (isViewerImage* viewer : browser->getImageViewers()) {
        cocos2d::Vec2 at;
        if (!probePoint(viewer, &at)) continue;
        unsigned char pixel[3] = {0, 0, 0};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(static_cast<int>(at.x), static_cast<int>(at.y), 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel);
        if (pixel[0] > 240 && pixel[1] > 240 && pixel[2] > 240) shown = true;
        }
      }
  };

  const bool fromBrowser = std::getenv("BENCH_VIEWER_FROM_BROWSER") != nullptr;
  cocos2d::Scene* browser = nullptr;
  cocos2d::Vec2 rowEnd;
  if (fromBrowser) {
    // The browser with one study and the series' row, as its query gives it.
    browser = studyList::createScene();
    auto* list = browser ? dynamic_cast<studyList*>(browser->getChildByTag(100)) : nullptr;
    if (!list) return out;
    NSUI::NSDBDataModel rows;
    for (const char* v : {"study", "1", "1", "ST1", "2024.01.01", "Phantom"}) rows.addValue(v);
    rows.commitRow();
    for (const char* v : {"1", "1", "2024.01.01 08:00:00", "Phantom", kSeries, "500", "512", "512", "", "CT", "",
                          "1"})
      rows.addValue(v);
    rows.commitRow();
    list->onStudiesLoaded(&rows);
    director()->pushScene(browser);
    for (int i = 0; i < 3; ++i) step();
    NSUI::NSTableViewCell* cell = list->studyTable->cellAtIndex(1);
    if (!cell) return out;
    rowEnd = cell->convertToWorldSpace(cocos2d::Vec2(cell->cellSize.width - 20, cell->cellSize.height / 2));
  }
  const auto t0 = Clock::now();
  if (fromBrowser) {
    auto* view = director()->getOpenGLView();
    view->injectTouches(cocos2d::EventTouch::EventCode::BEGAN, {1}, {rowEnd});
    view->injectTouches(cocos2d::EventTouch::EventCode::ENDED, {1}, {rowEnd});
    step();  // the pushed screen becomes the running scene
    cocos2d::Scene* running = director()->getRunningScene();
    screen = running ? dynamic_cast<imageViewerPC*>(running->getChildByName("imageViewPC")) : nullptr;
    if (!screen) return out;
  } else {
    cocos2d::Scene* scene = imageViewerPC::createScene(kSeries);
    screen = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC"));
    if (!screen) return out;
    director()->pushScene(scene);
  }
  double lastCheck = 0;
  const bool ok = stepUntil([&] {
    const double now = msSince(t0);
    if (out.registeredMs < 0 && isSharedObjects::getInstance()->getObjectByName(kSeries))
      out.registeredMs = now;
    if (out.builtMs < 0 && screen->viewerMulti) {
      out.builtMs = now;
      out.builtFrameMs = now - lastCheck;
      out.builtFrames = out.frames;
    }
    lastCheck = now;
    if (shown) return true;
    gl->runAfterNextFrame(probe);
    ++out.frames;
    return false;
  });
  if (ok) out.shownMs = msSince(t0);
  // Every pixel in (a cold round's ".raw" written) and the screen in its
  // final layout.
  const bool complete = stepUntil([screen] {
    auto* reader = dynamic_cast<isBinReader*>(isSharedObjects::getInstance()->getObjectByName(kSeries));
    return reader && reader->isLoadComplete() && !screen->loadPending;
  });
  director()->popScene();
  screen = nullptr;
  if (browser) {
    step();
    director()->popScene();
  }
  out.released =
      stepUntil([] { return isSharedObjects::getInstance()->getObjectByName(kSeries) == nullptr; }) && complete;
  for (int i = 0; i < 3; ++i) step();
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_ViewerScreenOpen(benchmark::State& st) {
  if (!stage().ok) {
    st.SkipWithError("no display, no window or no storage root");
    return;
  }
  const bool warm = st.range(0) == 1;
  const bool trace = std::getenv("BENCH_VIEWER_TRACE") != nullptr;
  if (warm && !cacheComplete()) referenceOpen(true);
  std::vector<double> references, screens, ratios, excess;
  int round = 0;
  for (auto _ : st) {
    double ref = 0;
    ScreenTimes scr;
    for (int k = 0; k < 2; ++k) {
      if (!warm) isDcmScan::removeCacheOfFolder(stage().folder);
      if (warm != cacheComplete()) {
        st.SkipWithError("the cache files are not as the round needs them");
        return;
      }
      if ((k == 0) == (round % 2 == 0))
        ref = referenceOpen(!warm);
      else
        scr = screenOpen();
    }
    if (ref < 0 || scr.shownMs < 0) {
      st.SkipWithError("the reference or the screen did not get there");
      return;
    }
    if (!scr.released) {
      st.SkipWithError("the screen did not finish loading, or its reader stayed registered after the pop");
      return;
    }
    if (trace)
      std::fprintf(stderr,
                   "%s round %d: reference %.1f ms (scan %.1f ms), screen %.1f ms (%d frames; reader registered by "
                   "%.1f ms, viewers made by %.1f ms in a frame of %.1f ms, %d frames)\n",
                   warm ? "warm" : "cold", round, ref, g_scanMs, scr.shownMs, scr.frames, scr.registeredMs, scr.builtMs,
                   scr.builtFrameMs, scr.builtFrames);
    ++round;
    references.push_back(ref);
    screens.push_back(scr.shownMs);
    ratios.push_back(scr.shownMs / ref);
    excess.push_back(scr.shownMs - ref);
    st.SetIterationTime(scr.shownMs / 1000.0);
  }
  st.counters["reference_ms"] = median(references);
  st.counters["screen_ms"] = median(screens);
  if (warm) {
    st.counters["excess_ms"] = median(excess);
    st.counters["goal_met"] = median(excess) <= kWarmGoalExcessMs ? 1 : 0;
  } else {
    st.counters["ratio"] = median(ratios);
    st.counters["goal_met"] = median(ratios) <= kColdGoalRatio ? 1 : 0;
  }
  st.SetLabel(warm ? "warm (.prebin and .raw)" : "cold (no cache files)");
}
BENCHMARK(BM_ViewerScreenOpen)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(envInt("BENCH_VIEWER_ROUNDS", 7, 5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The storage server stopped and the window closed before the program's
// static objects go.
void teardown() {
  if (!g_stage) return;
  if (dataService* service = dataService::getInstanceIfExists()) {
    service->stop();
    dataService::destroyInstance();
  }
  isImageSDK::shutdown();
  NSUI::setLocalizedStringTable(nullptr);
  if (g_stage->config) g_stage->config->release();
  g_stage->config = nullptr;
  if (cocos2d::Director::getInstanceIfExists()) cocos2d::Director::destroyInstance();
}

}  // namespace

int main(int argc, char** argv) { return fwbench::runThen(argc, argv, teardown); }
