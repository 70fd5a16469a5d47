// The home screen's patient table with 10,000 patients of one study each,
// in a real window of 1280 x 800:
//
//   BM_RowsAppended   the query's completion (the rows as the patient query
//                     returns them) until the 10,000th row is appended and
//                     the table is laid out. Goal: 150 ms.
//   BM_Frame/0        a frame of the table standing still (the reference);
//   BM_Frame/1        a frame with one pushed wheel notch over the table;
//   BM_Frame/2        a frame while the table coasts after a fast drag
//                     (inertia, restarted whenever it ends).
//                     Goal: a scrolling frame adds under 2 ms to the still
//                     one (compare the medians of /1 and /2 with /0).
//
// Run inside the loopback-only namespace (the task service starts the
// storage server): scripts/isolated build-bench/bench/app/browse/bench_home_table
// Needs an X display; without DISPLAY it re-runs itself under
//   xvfb-run -a -s "-screen 0 1280x800x24"
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/browse/patientList.h"
#include "app/data/dataService.h"
#include "bench/support/window_bench.h"
#include "engine/cocos2d.h"
#include "engine/platform/GLViewImpl.h"
#include "support/app_window_stage.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSDBUtil.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/UILocalConfig.h"
#include "xvfb_reexec.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 800, kPatients = 10000;

cocos2d::Director* director() { return cocos2d::Director::getInstance(); }

struct Stage {
  bool ok = false;
  AppConfig* config = nullptr;
  patientList* screen = nullptr;
  NSUI::NSDBDataModel rows;
};

Stage& stage() {
  static Stage s = [] {
    Stage out;
    if (!std::getenv("DISPLAY")) return out;
    out.config = fwtest::openAppWindow("bench_home_table", kWidth, kHeight);
    if (!director()->getOpenGLView()) return out;
    dataService* service = dataService::getInstance();
    if (!service) return out;
    director()->getScheduler()->unscheduleAllForTarget(service);
    NSUI::UILocalConfig::setStringForKey("app_init_db", "0");
    out.screen = patientList::create();
    out.screen->retain();
    director()->getRunningScene()->addChild(out.screen);
    for (int i = 0; i < 10; ++i) director()->stepFrame(1.0f / 60);
    for (int i = 0; i < kPatients; ++i) {
      const std::string n = std::to_string(i + 1);
      for (const std::string& v : {n, "PID-" + n, "PATIENT^NUMBER" + n, std::string("19700101"), std::string("F"),
                                   std::string("2024-03-18 09:42:11.000"), std::string("CT thorax"),
                                   "p" + n + "/st/se", std::string("1"), std::string("3"), std::string("412")})
        out.rows.addValue(v);
      out.rows.commitRow();
    }
    out.ok = out.screen->listView != nullptr;
    return out;
  }();
  return s;
}

void BM_RowsAppended(benchmark::State& st) {
  Stage& s = stage();
  if (!s.ok) {
    st.SkipWithError("no window");
    return;
  }
  for (auto _ : st) {
    s.screen->listView->removeAllRows();
    director()->stepFrame(1.0f / 60);
    const auto t0 = Clock::now();
    s.screen->onPatientRows(&s.rows);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    st.SetIterationTime(ms / 1000.0);
    if (s.screen->listView->getRowCount() != kPatients) st.SkipWithError("rows missing");
  }
  st.counters["rows"] = kPatients;
}
BENCHMARK(BM_RowsAppended)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Frame(benchmark::State& st) {
  Stage& s = stage();
  if (!s.ok) {
    st.SkipWithError("no window");
    return;
  }
  if (s.screen->listView->getRowCount() != kPatients) {
    s.screen->listView->removeAllRows();
    s.screen->onPatientRows(&s.rows);
  }
  const int mode = static_cast<int>(st.range(0));
  auto* view = director()->getOpenGLView();
  auto* table = s.screen->listView;
  const cocos2d::Vec2 c(kWidth * 0.5f, kHeight * 0.5f);
  bool down = true;
  auto fling = [&] {
    // A fast upward drag over 5 frames, then the release.
    const float dir = down ? 1.0f : -1.0f;
    view->injectMouseDown(c.x, c.y - dir * 150, 0);
    for (int i = 1; i <= 5; ++i) {
      view->injectMouseMove(c.x, c.y - dir * 150 + dir * 60 * i, 0);
      director()->stepFrame(1.0f / 60);
    }
    view->injectMouseUp(c.x, c.y + dir * 150, 0);
    director()->stepFrame(1.0f / 60);
  };
  int notch = 0;
  for (auto _ : st) {
    if (mode == 1) {
      view->injectScroll(c.x, c.y, (notch++ / 200) % 2 ? 1.0f : -1.0f);
    } else if (mode == 2 && !table->isInertiaActive()) {
      down = !down;
      fling();
    }
    const auto t0 = Clock::now();
    director()->stepFrame(1.0f / 60);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    st.SetIterationTime(ms / 1000.0);
  }
  st.SetLabel(mode == 0 ? "still" : mode == 1 ? "wheel" : "inertia");
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Arg(2)->Iterations(600)->UseManualTime()->Unit(benchmark::kMicrosecond);

void teardown() {
  Stage& s = stage();
  fwtest::closeAppWindow(s.config, s.screen);
}

}  // namespace

int main(int argc, char** argv) { return fwbench::runThen(argc, argv, teardown); }
