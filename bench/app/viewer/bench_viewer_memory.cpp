// Memory of the viewer screen with a CT volume open: the CT phantom of 500
// slices of 512 × 512 16-bit (a 256 MB volume, tools/dcmfixtures/phantoms.h)
// written below the storage root, opened by its series text over the home
// screen.
//
// The resident size of the process (VmRSS of /proc/self/status) is read
//   base  with the window, the data service and the home screen shown,
//         before the viewer screen is pushed;
//   mpr   once every pixel is in, the screen shows the series in "mpr" and
//         its frames have settled;
//   vr    after the layout became "mpr3d" (the three planes and a 3-D
//         cell) and the 3-D cell has drawn its full-quality frame.
// Counters: the growth over base as a multiple of the volume's bytes,
// mpr_ratio and vr_ratio, goal vr_ratio <= 1.15 (goal_met 1 when met), and
// each reading in MB. VmRSS counts anonymous memory, file mappings and
// shared memory alike; a file mapping's pages are page cache that the
// system may reclaim, but they count here while mapped and touched (the
// program maps no pixel file; with a software GL they are mostly the
// rasterizer's code). The share of each at the vr reading is given apart
// (vr_anon_MB, vr_file_MB, vr_shmem_MB), and vr_anon_ratio is vr_ratio
// for anonymous memory alone.
//
//   cold  no ".prebin" and no ".raw": the screen's job scans the folder and
//         its reader decodes the files, slices arriving on its loading thread
//         while the screen already shows the series;
//   warm  both present: the reader reads the ".raw" file.
// Each is one round. Run one at a time for readings that no earlier opening
// has left its freed memory in (--benchmark_filter=warm:0 or warm:1).
//
// Run inside the loopback-only namespace (the data service starts the
// storage server): scripts/isolated build-bench/bench/app/viewer/bench_viewer_memory
// Needs an X display; without DISPLAY it re-runs itself under
//   xvfb-run -a -s "-screen 0 1280x800x24"
// BENCH_VIEWER_SLICES sets another slice count (500 by default).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "app/browse/patientList.h"
#include "app/data/dataService.h"
#include "app/data/dicomDB.h"
#include "app/viewer/imageViewerPC.h"
#include "bench/support/window_bench.h"
#include "engine/cocos2d.h"
#include "imaging/core/isBinReader.h"
#include "imaging/core/isFolderScan.h"
#include "imaging/core/isSeriesCache.h"
#include "imaging/core/isSharedObjects.h"
#include "imaging/view/isActorVR.h"
#include "imaging/viewers/appLayouts.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/isViewerVR.h"
#include "support/app_window_stage.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSLanguage.h"
#include "tools/dcmfixtures/phantoms.h"
#include "xvfb_reexec.h"

using namespace isImageSDK;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr const char* kSeries = "ct512";  // below the storage root
constexpr double kGoalRatio = 1.15;

cocos2d::Director* director() { return cocos2d::Director::getInstance(); }

void step() { director()->stepFrame(); }

bool stepUntil(const std::function<bool()>& done) { return fwbench::stepUntil(done, 180); }

// Resident sizes in MB from /proc/self/status.
struct Rss {
  double total = 0, anon = 0, file = 0, shmem = 0;
};

Rss readRss() {
  Rss r;
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return r;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    double kb = 0;
    if (std::sscanf(line, "VmRSS: %lf", &kb) == 1) r.total = kb / 1024;
    if (std::sscanf(line, "RssAnon: %lf", &kb) == 1) r.anon = kb / 1024;
    if (std::sscanf(line, "RssFile: %lf", &kb) == 1) r.file = kb / 1024;
    if (std::sscanf(line, "RssShmem: %lf", &kb) == 1) r.shmem = kb / 1024;
  }
  std::fclose(f);
  return r;
}

// Steps about half a second of frames.
void settle() {
  const auto end = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < end) step();
}

struct Stage {
  bool ok = false;
  AppConfig* config = nullptr;
  std::string folder;  // storage root + kSeries, as the screen's job forms it
  double volumeMb = 0;
};

Stage* g_stage = nullptr;

Stage& stage() {
  static Stage s = [] {
    Stage out;
    if (!std::getenv("DISPLAY")) return out;
    out.config = fwtest::openAppWindow("bench_viewer_memory", kWidth, kHeight);
    if (!director()->getOpenGLView()) return out;
    dataService* service = dataService::getInstance();
    if (!service || !service->database) return out;
    dcmfixtures::CtPhantom phantom;
    phantom.width = 512;
    phantom.height = 512;
    const char* slices = std::getenv("BENCH_VIEWER_SLICES");
    phantom.slices = slices && std::atoi(slices) >= 8 ? std::atoi(slices) : 500;
    out.folder = service->database->getRoot() + kSeries;
    if (dcmfixtures::writeCtPhantom(out.folder + "/", phantom).files.empty()) return out;
    out.volumeMb = 512.0 * 512.0 * 2.0 * phantom.slices / (1024.0 * 1024.0);
    // The program's first screen, under the viewer screen as in the program.
    director()->pushScene(patientList::createScene());
    settle();
    out.ok = true;
    return out;
  }();
  g_stage = &s;
  return s;
}

isBinReader* seriesReader() {
  return dynamic_cast<isBinReader*>(isSharedObjects::getInstance()->getObjectByName(kSeries));
}

// The volume actor of the screen's 3-D cell, once there is one.
isActorVR* volumeActor(imageViewerPC* screen) {
  if (!screen->viewerMulti) return nullptr;
  for (auto& [key, list] : screen->viewerMulti->cells)
    for (KeyViewProperty* cell : list)
      if (auto* vr = dynamic_cast<isViewerVR*>(cell->getViewer())) return vr->getVolumeActor();
  return nullptr;
}

void BM_ViewerMemory(benchmark::State& st) {
  if (!stage().ok) {
    st.SkipWithError("no display, no window or no storage root");
    return;
  }
  const Stage& s = stage();
  const bool warm = st.range(0) == 1;
  isDcmScan::removeCacheOfFolder(s.folder);
  if (warm) {
    // The cache files of a first opening, written by a reader of its own.
    isDcmScan scan;
    if (!scan.createCache(s.folder)) {
      st.SkipWithError("the scan failed");
      return;
    }
    isBinReader* reader = isBinReader::create();
    reader->setFileName(s.folder, isDcmScan::getCacheFileName(s.folder));
    reader->getOutputImage()->update();
    const std::string raw = rawPathForCache(isDcmScan::getCacheFileName(s.folder));
    stepUntil([&] { return reader->isLoadComplete() && fs::exists(raw); });
    reader->release();
  }
  Rss base, mpr, vr;
  for (auto _ : st) {
    for (int i = 0; i < 5; ++i) step();
    base = readRss();
    cocos2d::Scene* scene = imageViewerPC::createScene(kSeries);
    auto* screen = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC"));
    if (!screen) {
      st.SkipWithError("no viewer screen");
      return;
    }
    director()->pushScene(scene);
    const bool shown = stepUntil([screen] {
      isBinReader* reader = seriesReader();
      return reader && reader->isLoadComplete() && !screen->loadPending && screen->layoutManager &&
             screen->layoutManager->getLayout() == LAYOUT_MPR;
    });
    if (!shown) {
      st.SkipWithError("the series was not shown in mpr with all its pixels");
      return;
    }
    settle();
    mpr = readRss();
    screen->layoutManager->setLayout(LAYOUT_MPR3D);
    isActorVR* actor = nullptr;
    // The fine frame follows the fast one once both threads are idle.
    const bool drawn = stepUntil([&] {
      actor = volumeActor(screen);
      return actor && actor->getSprite() && actor->getSprite()->isVisible() &&
             isActorVR::isThreadIdle(actor->getThreadRT()) && isActorVR::isThreadIdle(actor->getThreadBest());
    });
    if (!drawn) {
      st.SkipWithError("the 3-D cell drew nothing");
      return;
    }
    settle();
    vr = readRss();
    director()->popScene();
    stepUntil([] { return seriesReader() == nullptr; });
    for (int i = 0; i < 3; ++i) step();
  }
  const double mprRatio = (mpr.total - base.total) / s.volumeMb;
  const double vrRatio = (vr.total - base.total) / s.volumeMb;
  st.counters["volume_MB"] = s.volumeMb;
  st.counters["base_MB"] = base.total;
  st.counters["mpr_MB"] = mpr.total;
  st.counters["vr_MB"] = vr.total;
  st.counters["vr_anon_MB"] = vr.anon;
  st.counters["vr_anon_ratio"] = (vr.anon - base.anon) / s.volumeMb;
  st.counters["vr_file_MB"] = vr.file;
  st.counters["vr_shmem_MB"] = vr.shmem;
  st.counters["mpr_ratio"] = mprRatio;
  st.counters["vr_ratio"] = vrRatio;
  st.counters["goal_met"] = vrRatio <= kGoalRatio ? 1 : 0;
  st.SetLabel(warm ? "warm (.prebin and .raw)" : "cold (no cache files)");
}
BENCHMARK(BM_ViewerMemory)->ArgNames({"warm"})->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The series readers, the storage server and the window gone before the
// program's static objects go.
void teardown() {
  if (!g_stage) return;
  isImageSDK::shutdown();
  cocos2d::Node* noScreen = nullptr;
  fwtest::closeAppWindow(g_stage->config, noScreen);
}

}  // namespace

int main(int argc, char** argv) { return fwbench::runThen(argc, argv, teardown); }
