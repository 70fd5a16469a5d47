// The home screen following a burst of images from a DICOM peer, in a real
// window of 1280 x 800 drawing at the program's 60 frames a second, with the
// task service's library and storage server (127.0.0.1:4587):
//
//   BM_BurstToRow   DCMTK's storescu sends one series of 1,000 images
//                   (16 x 16) of a new patient. Reported, no goal:
//                     burst_ms  storescu's start to its end, every image
//                               acknowledged (the reference);
//                     first_ms  storescu's start to the patient's row
//                               appearing;
//                     delay_ms  (the iteration time) the burst's end to the
//                               frame whose row shows all 1,000 images;
//                     delay_frames  the same in frames.
//                   Every stored image posts its row update as a serial
//                   notification, delivered one per frame (its series
//                   record joins the same queue while a study browser
//                   listens), so the row lags the burst by a frame per
//                   image whose update is still queued when the burst ends.
//
// Run inside the loopback-only namespace (the storage server listens on the
// fixed port): scripts/isolated build-bench/bench/app/browse/bench_home_arrivals
// Needs an X display; without DISPLAY it re-runs itself under
//   xvfb-run -a -s "-screen 0 1280x800x24"
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "app/browse/patientList.h"
#include "app/data/dataService.h"
#include "app/data/dcmMessages.h"
#include "dcmsdk/dcmSDK.h"
#include "engine/cocos2d.h"
#include "support/app_window_stage.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/UILocalConfig.h"
#include "tools/dcmfixtures/library.h"
#include "xvfb_reexec.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 800, kImages = 1000, kBursts = 3;
constexpr double kFrameSeconds = 1.0 / 60;
const char* const kStorescu = "/usr/bin/storescu";

cocos2d::Director* director() { return cocos2d::Director::getInstance(); }

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Stage {
  bool ok = false;
  AppConfig* config = nullptr;
  patientList* screen = nullptr;
  std::string fixtures;  // one folder of kImages images per patient: p0, p1, ...
  int nextPatient = 0;
};

Stage& stage() {
  static Stage s = [] {
    Stage out;
    if (!std::getenv("DISPLAY") || access(kStorescu, X_OK) != 0) return out;
    out.config = fwtest::openAppWindow("bench_home_arrivals", kWidth, kHeight);
    if (!director()->getOpenGLView()) return out;
    NSUI::UILocalConfig::setStringForKey("app_init_db", "0");
    // The DICOM library's reports reach the program as its shell routes them.
    dcmSDK::setLogCallback(dcmLogCallback);
    dcmSDK::setMsgCallback(dcmMsgCallback);
    dataService* service = dataService::getInstance();
    if (!service) return out;
    // No echo sweeps or discovery between the frames; the storage server
    // runs on its own.
    director()->getScheduler()->unscheduleAllForTarget(service);
    out.screen = patientList::create();
    out.screen->retain();
    director()->getRunningScene()->addChild(out.screen);
    for (int i = 0; i < 10; ++i) director()->stepFrame(kFrameSeconds);
    // Beside the library in the scratch folder, removed at exit.
    out.fixtures = cocos2d::FileUtils::getInstance()->getWritablePath() + "fixtures";
    try {
      dcmfixtures::writeLibrary(out.fixtures, kBursts, 1, 1, kImages, 16, 16);
    } catch (const std::exception&) {
      return out;
    }
    out.ok = out.screen->listView != nullptr;
    return out;
  }();
  return s;
}

// One frame at the program's pace: drawn, then the rest of its 1/60 s.
void frame() {
  const auto start = Clock::now();
  director()->stepFrame(static_cast<float>(kFrameSeconds));
  std::this_thread::sleep_until(start + std::chrono::duration<double>(kFrameSeconds));
}

// The image count the row of the patient with this DICOM id shows; -1
// while it has no row.
int shownImages(patientList* screen, const std::string& patientID) {
  for (cocos2d::Ref* ref : screen->listView->getRows()) {
    auto* row = dynamic_cast<patientList::listObject*>(ref);
    if (row && row->patientIDHospital == patientID) return row->imageNumber;
  }
  return -1;
}

void BM_BurstToRow(benchmark::State& st) {
  Stage& s = stage();
  if (!s.ok) {
    st.SkipWithError("no window, storage server or storescu");
    return;
  }
  double burst = 0, first = 0, delay = 0, frames = 0;
  int runs = 0;
  for (auto _ : st) {
    if (s.nextPatient >= kBursts) {
      st.SkipWithError("no fixture patient left");
      break;
    }
    const int p = s.nextPatient++;
    const std::string patientID = dcmfixtures::libraryImage(p, 0, 0, 0).patientID;
    std::string folder = s.fixtures + "/p" + std::to_string(p);
    std::vector<std::string> args{kStorescu, "-aec", "fernwick", "+sd", "+r", "127.0.0.1", "4587", folder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, kStorescu, nullptr, nullptr, argv.data(), environ) != 0) {
      st.SkipWithError("storescu did not start");
      break;
    }
    Clock::time_point ended{}, appeared{}, complete{};
    bool done = false, failed = false;
    int framesAfter = 0;
    const auto limit = t0 + std::chrono::minutes(5);
    while (Clock::now() < limit) {
      frame();
      if (!done) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          done = true;
          ended = Clock::now();
          failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
          if (failed) break;
        }
      } else {
        ++framesAfter;
      }
      const int shown = shownImages(s.screen, patientID);
      if (shown >= 0 && appeared == Clock::time_point{}) appeared = Clock::now();
      if (done && shown >= kImages) {
        complete = Clock::now();
        break;
      }
    }
    if (!done) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (failed || complete == Clock::time_point{}) {
      st.SkipWithError(failed ? "storescu failed" : "the row never showed every image");
      break;
    }
    st.SetIterationTime(msBetween(ended, complete) / 1000.0);
    burst += msBetween(t0, ended);
    first += msBetween(t0, appeared);
    delay += msBetween(ended, complete);
    frames += framesAfter;
    ++runs;
  }
  if (runs > 0) {
    st.counters["burst_ms"] = burst / runs;
    st.counters["first_ms"] = first / runs;
    st.counters["delay_ms"] = delay / runs;
    st.counters["delay_frames"] = frames / runs;
  }
  st.counters["images"] = kImages;
}
BENCHMARK(BM_BurstToRow)->Iterations(kBursts)->UseManualTime()->Unit(benchmark::kMillisecond);

void teardown() {
  Stage& s = stage();
  fwtest::closeAppWindow(s.config, s.screen);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  teardown();
  return 0;
}
