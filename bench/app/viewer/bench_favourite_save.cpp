// Saving a favourite while the viewer screen keeps drawing: the viewer
// screen shows a CT phantom (40 slices of 512 × 512) in a real window, and a
// 2048 × 2048 float slice is handed to it as an image viewer hands one after
// the quick tool bar's capture button (9104 on the broadcast channel with
// the slice record). The screen's thread scales
// the samples to 16 bits and writes the DICOM file; the UI thread only plays
// the chime and starts the thread.
//
// Measured: the longest frame from the hand-over until the file is
// announced (9105), against the longest of the same number of idle frames
// of the same screen right before, in the same round. Counters, medians of
// the rounds: idle_ms, saving_ms, frames (of the save) and ratio
// (saving / idle, the median of the per-round ratios); goal_met is 1 when
// the ratio is within 1.5 (the scaling and the conversion stay off the UI
// thread).
//
// Run inside the loopback-only namespace (the data service starts the
// storage server): scripts/isolated build-bench/bench/app/viewer/bench_favourite_save
// Needs an X display; without DISPLAY it re-runs itself under
//   xvfb-run -a -s "-screen 0 1280x800x24"
// BENCH_FAVOURITE_ROUNDS sets the rounds (5 by default, at least 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/data/dataService.h"
#include "app/data/dicomDB.h"
#include "app/viewer/imageViewerPC.h"
#include "bench/support/window_bench.h"
#include "engine/cocos2d.h"
#include "engine/platform/GLViewImpl.h"
#include "imaging/core/SliceRecord.h"
#include "support/app_window_stage.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "tools/dcmfixtures/phantoms.h"
#include "xvfb_reexec.h"

using namespace isImageSDK;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kSide = 2048;
constexpr double kGoalRatio = 1.5;
constexpr const char* kSeries = "ctfav";  // below the storage root

cocos2d::Director* director() { return cocos2d::Director::getInstance(); }

// One frame; its wall time in milliseconds.
double timedStep() {
  const auto t0 = Clock::now();
  director()->stepFrame();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool stepUntil(const std::function<bool()>& done) { return fwbench::stepUntil(done, 120); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The window, the storage root with the phantom, the viewer screen on it.
struct Stage {
  bool ok = false;
  std::string source;  // one file of the series: the favourite's attributes
  imageViewerPC* screen = nullptr;
  int saved = 0;       // 9105 seen
};

Stage& stage() {
  static Stage s = [] {
    Stage out;
    if (!std::getenv("DISPLAY")) return out;
    fwtest::openAppWindow("bench_favourite_save", kWidth, kHeight);
    if (!director()->getOpenGLView()) return out;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &out, nullptr, [](cocos2d::Ref*, unsigned, NSUI::NSNotificationData*) { ++stage().saved; },
        NOTIFY_FAVOURITE_SAVED);

    dataService* service = dataService::getInstance();
    if (!service || !service->database) return out;
    dcmfixtures::CtPhantom phantom;
    phantom.width = 512;
    phantom.height = 512;
    phantom.slices = 40;
    const dcmfixtures::Series series =
        dcmfixtures::writeCtPhantom(service->database->getRoot() + kSeries + "/", phantom);
    if (series.files.empty()) return out;
    out.source = series.files[series.files.size() / 2];

    cocos2d::Scene* scene = imageViewerPC::createScene(kSeries);
    if (!scene) return out;
    director()->pushScene(scene);
    out.screen = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC"));
    if (!out.screen) return out;
    out.screen->retain();
    // Loaded and drawn: the viewers exist and a few frames have settled.
    if (!stepUntil([&out] { return out.screen->viewerMulti != nullptr; })) return out;
    for (int i = 0; i < 60; ++i) director()->stepFrame();
    out.ok = true;
    return out;
  }();
  return s;
}

// A 2048 × 2048 float slice (values −400 … 400) of the phantom's file, as
// an image viewer hands its slice over.
SliceRecord* bigFloatSlice(const std::string& source) {
  auto* s = new SliceRecord();
  s->width = kSide;
  s->height = kSide;
  s->elementType = ELEMENT_FLOAT;
  s->spacingX = 0.25f;
  s->spacingY = 0.25f;
  s->windowWidth = 400;
  s->windowCenter = 40;
  s->filePath = source;
  s->matrix = cocos2d::Mat4::IDENTITY;
  auto* samples = static_cast<float*>(std::malloc(sizeof(float) * kSide * kSide));
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) samples[y * kSide + x] = static_cast<float>((x + y) % 801 - 400);
  s->pixels = samples;
  return s;
}

void BM_FavouriteSaveFrames(benchmark::State& st) {
  Stage& s = stage();
  if (!s.ok) {
    st.SkipWithError("no display, or the viewer screen did not load");
    return;
  }
  std::vector<double> idle, saving, ratios, counts;
  for (auto _ : st) {
    // The save: from the hand-over to the announcement.
    const int before = s.saved;
    auto* payload = new NSUI::NSNotificationData();
    payload->userData = bigFloatSlice(s.source);
    const auto t0 = Clock::now();
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_FAVOURITE_SAVE, payload, nullptr,
                                                                true);
    payload->release();
    double longest = 0;
    int frames = 0;
    const auto end = t0 + std::chrono::seconds(120);
    while (s.saved == before && Clock::now() < end) {
      longest = std::max(longest, timedStep());
      ++frames;
    }
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (s.saved == before) {
      st.SkipWithError("the favourite was not announced");
      return;
    }
    // The same number of idle frames of the same screen.
    double quiet = 0;
    for (int i = 0; i < frames; ++i) quiet = std::max(quiet, timedStep());
    idle.push_back(quiet);
    saving.push_back(longest);
    ratios.push_back(quiet > 0 ? longest / quiet : 0);
    counts.push_back(frames);
  }
  const double ratio = median(ratios);
  st.counters["idle_ms"] = median(idle);
  st.counters["saving_ms"] = median(saving);
  st.counters["frames"] = median(counts);
  st.counters["ratio"] = ratio;
  st.counters["goal_met"] = ratio > 0 && ratio <= kGoalRatio ? 1 : 0;
}

int rounds() {
  const char* v = std::getenv("BENCH_FAVOURITE_ROUNDS");
  const int n = v ? std::atoi(v) : 0;
  return n >= 3 ? n : 5;
}

}  // namespace

BENCHMARK(BM_FavouriteSaveFrames)->Iterations(rounds())->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (dataService* service = dataService::getInstanceIfExists()) {
    service->stop();
    dataService::destroyInstance();
  }
  std::_Exit(0);  // the screen stays up to the end
}
