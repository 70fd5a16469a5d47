// The home screen following a burst of images from a DICOM peer and a big
// import, in a real window of 1280 x 800 drawing at the program's 60 frames
// a second, with the task service's library and storage server
// (127.0.0.1:4587):
//
//   BM_BurstToRow   DCMTK's storescu sends one series of 1,000 images
//                   (16 x 16) of a new patient. Reported:
//                     burst_ms  storescu's start to its end, every image
//                               acknowledged (the reference);
//                     first_ms  storescu's start to the patient's row
//                               appearing;
//                     delay_ms  (the iteration time) the burst's end to the
//                               frame whose row shows all 1,000 images.
//                               Goal: under 1,000 ms;
//                     delay_frames  the same in frames.
//   BM_ImportToRow  5,000 files (5 patients x 10 series x 100 images,
//                   16 x 16) imported through the home screen. Reported:
//                     import_ms  the import's start to its last image
//                                stored (the reference);
//                     delay_ms   (the iteration time) the last image
//                                stored to the frame whose five rows show
//                                all their images. Goal: under 2,000 ms;
//                     outcome_ms a deletion's outcome (a serial post, as
//                                the deletion thread makes it) posted when
//                                half the files are stored, to its
//                                delivery. Goal: under 500 ms.
//   Both report the time each frame takes to update and draw, against the
//   median of 120 idle frames measured just before (same run):
//   frame_mean/idle, frame_p95/idle, frame_max/idle, from the start to the
//   frame that shows the final counts. Goal: within 1.5 x. The same for
//   the UI thread's own processor time (frame_cpu_...): the wall-clock
//   figures also count the wait for GL's rasterizer threads, which the
//   storing threads (storescu, the server, the import) compete with.
//
// The library folds the stores' changes into one row update per patient
// and one series record per series, posted once the screens have taken
// the previous ones, so the rows follow a burst within a few frames.
//
// Run inside the loopback-only namespace (the storage server listens on the
// fixed port): scripts/isolated build-bench/bench/app/browse/bench_home_arrivals
// Needs an X display; without DISPLAY it re-runs itself under
//   xvfb-run -a -s "-screen 0 1280x800x24"
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/browse/patientList.h"
#include "app/data/dataService.h"
#include "app/data/dcmMessages.h"
#include "bench/support/window_bench.h"
#include "dcmsdk/dcmSDK.h"
#include "engine/cocos2d.h"
#include "support/app_window_stage.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/UILocalConfig.h"
#include "tools/dcmfixtures/fixtures.h"
#include "tools/dcmfixtures/library.h"
#include "xvfb_reexec.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 800, kImages = 1000, kBursts = 3;
// The import: patients x series x images.
constexpr int kImportPatients = 5, kImportSeries = 10, kImportImages = 100;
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
  std::string imports;   // the import's files, patients "IMP0" ...
  int nextPatient = 0;
  size_t stored = 0;  // images the library stored (UI thread)
};

constexpr uint32_t tag(uint16_t g, uint16_t e) { return (uint32_t(g) << 16) | e; }

// The import's files in one folder per series.
void writeImport(const std::string& folder) {
  const std::string root = "1.2.826.0.1.3680043.10.4811.";
  for (int p = 0; p < kImportPatients; ++p)
    for (int e = 0; e < kImportSeries; ++e) {
      const std::string study = root + std::to_string(p);
      const std::string series = study + "." + std::to_string(e + 1);
      const std::string dir = folder + "/p" + std::to_string(p) + "/e" + std::to_string(e);
      std::filesystem::create_directories(dir);
      for (int i = 0; i < kImportImages; ++i)
        dcmfixtures::writeTagged(dir + "/i" + std::to_string(i) + ".dcm",
                                 {{tag(0x0010, 0x0010), "IMPORT^PATIENT" + std::to_string(p)},
                                  {tag(0x0010, 0x0020), "IMP" + std::to_string(p)},
                                  {tag(0x0020, 0x000D), study},
                                  {tag(0x0020, 0x000E), series},
                                  {tag(0x0020, 0x0011), std::to_string(e + 1)},
                                  {tag(0x0008, 0x0018), series + "." + std::to_string(i + 1)},
                                  {tag(0x0020, 0x0013), std::to_string(i + 1)},
                                  {tag(0x0008, 0x0060), "CT"}},
                                 16, 16);
    }
}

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
    out.imports = cocos2d::FileUtils::getInstance()->getWritablePath() + "imports";
    try {
      dcmfixtures::writeLibrary(out.fixtures, kBursts, 1, 1, kImages, 16, 16);
      writeImport(out.imports);
    } catch (const std::exception&) {
      return out;
    }
    service->database->storeObserver = [](const std::string&, bool) { ++stage().stored; };
    out.ok = out.screen->listView != nullptr;
    return out;
  }();
  return s;
}

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// What one frame took: wall-clock milliseconds, and the UI thread's own
// processor milliseconds (the rest is waiting, for the rasterizer's threads
// among others, which the storing threads compete with).
struct FrameTime {
  double wall = 0, cpu = 0;
};

// One frame at the program's pace: updated and drawn, then the rest of its
// 1/60 s.
FrameTime frame() {
  const auto start = Clock::now();
  const double cpu0 = threadCpuMs();
  director()->stepFrame(static_cast<float>(kFrameSeconds));
  const FrameTime took{msBetween(start, Clock::now()), threadCpuMs() - cpu0};
  std::this_thread::sleep_until(start + std::chrono::duration<double>(kFrameSeconds));
  return took;
}

// Frame times: the idle reference (medians of 120 frames with nothing
// arriving), then every frame of a run.
struct FrameTimes {
  FrameTime idle;
  std::vector<FrameTime> run;

  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  void measureIdle() {
    std::vector<double> wall, cpu;
    for (int i = 0; i < 120; ++i) {
      const FrameTime t = frame();
      wall.push_back(t.wall);
      cpu.push_back(t.cpu);
    }
    idle = {median(wall), median(cpu)};
  }
  void report(benchmark::State& st) {
    if (run.empty() || idle.wall <= 0 || idle.cpu <= 0) return;
    auto put = [&](const std::string& name, double FrameTime::*part) {
      std::vector<double> t;
      for (const FrameTime& f : run) t.push_back(f.*part);
      std::sort(t.begin(), t.end());
      double sum = 0;
      for (double v : t) sum += v;
      const double ref = idle.*part;
      st.counters[name + "_idle_ms"] = ref;
      st.counters[name + "_mean/idle"] = sum / static_cast<double>(t.size()) / ref;
      st.counters[name + "_p95/idle"] = t[t.size() * 95 / 100] / ref;
      st.counters[name + "_max/idle"] = t.back() / ref;
    };
    put("frame", &FrameTime::wall);
    put("frame_cpu", &FrameTime::cpu);
  }
};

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
  FrameTimes times;
  times.measureIdle();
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
      times.run.push_back(frame());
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
  times.report(st);
}
BENCHMARK(BM_BurstToRow)->Iterations(kBursts)->UseManualTime()->Unit(benchmark::kMillisecond);

// The images each import patient's row shows; -1 while one has no row.
int leastImportRow(patientList* screen) {
  int least = kImportSeries * kImportImages;
  for (int p = 0; p < kImportPatients; ++p) {
    int shown = -1;
    for (cocos2d::Ref* ref : screen->listView->getRows()) {
      auto* row = dynamic_cast<patientList::listObject*>(ref);
      if (row && row->patientIDHospital == "IMP" + std::to_string(p)) shown = row->imageNumber;
    }
    least = std::min(least, shown);
  }
  return least;
}

void BM_ImportToRow(benchmark::State& st) {
  Stage& s = stage();
  if (!s.ok) {
    st.SkipWithError("no window, storage server or storescu");
    return;
  }
  const size_t want = static_cast<size_t>(kImportPatients) * kImportSeries * kImportImages;
  auto* centre = NSUI::NSNotificationCenter::getInstance();
  FrameTimes times;
  times.measureIdle();
  int token = 0;
  Clock::time_point outcomePosted{}, outcomeArrived{};
  centre->addObserver(
      &token, nullptr,
      [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* d) {
        if (d && d->text == "bench-outcome") outcomeArrived = Clock::now();
      },
      NOTIFY_PATIENT_DELETE_RESULT);
  double importMs = 0, delayMs = 0, outcomeMs = 0;
  for (auto _ : st) {
    const size_t before = s.stored;
    const auto t0 = Clock::now();
    Clock::time_point ended{}, complete{};
    std::thread poster;
    s.screen->importPath(s.imports);
    const auto limit = t0 + std::chrono::minutes(5);
    while (Clock::now() < limit) {
      times.run.push_back(frame());
      const size_t done = s.stored - before;
      if (!poster.joinable() && done >= want / 2) {
        // As a deletion thread posts its outcome: serial, from its own thread.
        poster = std::thread([&] {
          outcomePosted = Clock::now();
          centre->postNotificationText(nullptr, NOTIFY_PATIENT_DELETE_RESULT, "bench-outcome", nullptr, false);
        });
      }
      if (done >= want && ended == Clock::time_point{}) ended = Clock::now();
      if (ended != Clock::time_point{} && leastImportRow(s.screen) >= kImportSeries * kImportImages &&
          outcomeArrived != Clock::time_point{}) {
        complete = Clock::now();
        break;
      }
    }
    if (poster.joinable()) poster.join();
    if (complete == Clock::time_point{}) {
      st.SkipWithError("the rows never showed every image");
      break;
    }
    importMs = msBetween(t0, ended);
    delayMs = std::max(0.0, msBetween(ended, complete));
    outcomeMs = msBetween(outcomePosted, outcomeArrived);
    st.SetIterationTime(delayMs / 1000.0);
  }
  centre->removeAllObservers(&token);
  st.counters["import_ms"] = importMs;
  st.counters["delay_ms"] = delayMs;
  st.counters["outcome_ms"] = outcomeMs;
  st.counters["files"] = static_cast<double>(want);
  times.report(st);
}
BENCHMARK(BM_ImportToRow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void teardown() {
  Stage& s = stage();
  fwtest::closeAppWindow(s.config, s.screen);
}

}  // namespace

int main(int argc, char** argv) { return fwbench::runThen(argc, argv, teardown); }
