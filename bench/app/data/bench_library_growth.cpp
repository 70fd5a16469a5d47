// How the library's work per file grows with the size of one series: 2,500,
// 5,000, 10,000 and 20,000 images of 64 x 64 in a single series, through
// three roads, each against a reference measured in the same run on the
// same files:
//
// import       the folder imported into an empty library in this process,
//              until the last image row is committed. Reference: a plain
//              single-threaded DCMTK loop over the same files
//              (loadFileUntilTag(PixelData) and the sixteen elements of a
//              record), what any importer pays per file.
// recover_rows a start after an unclean end with every row present: the
//              recovery walks the tree and finds every file known, until it
//              has run. Reference: a walk of the same tree with an lstat of
//              every file, what any recovery pays per file.
// recover_lost the same start with every row lost (tables emptied): every
//              file is described and stored again, until the last row is
//              committed. Reference: the DCMTK loop.
//
// Times are the CPU seconds of the whole process (every thread) for ours and
// of the loop for the reference. Besides each time, "x2" is its ratio to the
// time of the same road at half the size (0 for the first size), and at
// 20,000 "x8" its ratio to the time at 2,500. The reference grows about x2
// per doubling, x8 over the three (one doubling alone, and the reference's
// shortest times, vary by a third on a busy machine); goal: each road of
// ours at most x10 over the three doublings, the reference's linear growth
// with a quarter to spare.
//
// Run inside the loopback-only namespace (the storage server takes port
// 4587): scripts/bench.sh --benchmark_filter=LibraryGrowth
// The scratch folder lies under FW_BENCH_DIR (default /var/tmp).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/data/dcmCallbacks.h"
#include "app/data/dcmMessages.h"
#include "app/data/dicomDB.h"
#include "app/data/importDcm.h"
#include "engine/cocos2d.h"
#include "toolkit/foundation/NSDBUtil.h"
#include "tools/dcmfixtures/library.h"

#include <dcmtk/dcmdata/dctk.h>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int kLargest = 20000;

double cpuSeconds() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

// One series of kLargest images, and for each size a folder of hard links
// to its first n files.
struct Data {
  std::string dir;
  std::vector<std::string> files;
  Data() {
    const char* base = std::getenv("FW_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/var/tmp") + "/fw-growth-bench-XXXXXX";
    dir = mkdtemp(tmpl.data());
    for (auto& m : dcmfixtures::writeLibrary(dir + "/all", 1, 1, 1, kLargest, 64, 64)) files.push_back(m.path);
  }
  ~Data() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string folderOf(int n) {
    std::string folder = dir + "/n" + std::to_string(n);
    if (!fs::exists(folder)) {
      fs::create_directories(folder);
      for (int i = 0; i < n; ++i) fs::create_hard_link(files[i], folder + "/" + fs::path(files[i]).filename().string());
    }
    return folder;
  }
};

Data& data() {
  static Data d;
  return d;
}

// The reference of the import and of the recovery without rows.
double dcmtkLoop(int n) {
  const DcmTagKey keys[] = {DCM_Modality,         DCM_StudyInstanceUID, DCM_StudyID,         DCM_StudyDate,
                            DCM_StudyTime,        DCM_SeriesInstanceUID, DCM_SeriesDate,     DCM_SeriesTime,
                            DCM_StudyDescription, DCM_SeriesDescription, DCM_SOPInstanceUID, DCM_PatientName,
                            DCM_PatientID,        DCM_PatientBirthDate,  DCM_PatientSex,     DCM_InstanceNumber};
  const double c0 = cpuSeconds();
  size_t seen = 0;
  for (int i = 0; i < n; ++i) {
    DcmFileFormat ff;
    if (ff.loadFileUntilTag(data().files[i].c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                            DCM_PixelData).bad())
      continue;
    OFString v;
    for (auto& k : keys) seen += ff.getDataset()->findAndGetOFString(k, v).good() ? v.size() : 0;
  }
  benchmark::DoNotOptimize(seen);
  return cpuSeconds() - c0;
}

// The reference of the recovery with rows: the tree walked, every file
// looked at.
double treeWalk(const std::string& root) {
  const double c0 = cpuSeconds();
  size_t regular = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++regular;
  }
  benchmark::DoNotOptimize(regular);
  return cpuSeconds() - c0;
}

// The library in this process, frames stepped as fast as they go.
struct Library {
  dicomDB* db = nullptr;
  size_t stored = 0;
  explicit Library(const std::string& writable) {
    cocos2d::FileUtils::getInstance()->setWritablePath(writable);
    db = new dicomDB();
    db->storeObserver = [this](const std::string&, bool) { ++stored; };
    db->start();
  }
  ~Library() {
    db->stop();
    db->release();
    cocos2d::Director::getInstance()->stepFrame(1.0f / 60);
  }
  template <class Pred>
  bool pumpUntil(Pred done, double seconds = 900) {
    auto t0 = clock_type::now();
    while (!done()) {
      if (since(t0) > seconds) return false;
      cocos2d::Director::getInstance()->stepFrame(1.0f / 60);
      // Frames often enough that completions never wait long, rarely enough
      // that stepping them costs little of the time measured.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

// The run marker of a run that did not end, older than every file.
void leaveOldMarker(const std::string& root) {
  const std::string marker = root + ".running";
  std::FILE* f = std::fopen(marker.c_str(), "w");
  if (f) std::fclose(f);
  struct utimbuf old {1000000000, 1000000000};
  utime(marker.c_str(), &old);
}

struct Growth {
  std::map<int, double> seconds;
  // This size's time over the time at n / k; 0 when that was not run.
  double ratio(int n, int k) const {
    auto smaller = seconds.find(n / k);
    return smaller == seconds.end() || smaller->second <= 0 ? 0 : seconds.at(n) / smaller->second;
  }
};
std::map<std::string, Growth> growth;

void record(benchmark::State& state, const std::string& road, int n, double ours, double ref) {
  growth[road].seconds[n] = ours;
  growth[road + "_ref"].seconds[n] = ref;
  state.counters[road + "_s"] = ours;
  state.counters[road + "_x2"] = growth[road].ratio(n, 2);
  state.counters[road + "_ref_s"] = ref;
  state.counters[road + "_ref_x2"] = growth[road + "_ref"].ratio(n, 2);
  if (n == kLargest) {
    state.counters[road + "_x8"] = growth[road].ratio(n, 8);
    state.counters[road + "_ref_x8"] = growth[road + "_ref"].ratio(n, 8);
  }
}

void BM_LibraryGrowth(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  dcmSDK::setLogCallback(nullptr);
  dcmSDK::setMsgCallback(dcmMsgCallback);
  const std::string folder = data().folderOf(n);
  const std::string writable = data().dir + "/w" + std::to_string(n) + "/";
  dcmtkLoop(n);  // warms the page cache
  for (auto _ : state) {
    fs::remove_all(writable);
    auto* director = cocos2d::Director::getInstance();
    for (int i = 0; i < 10; ++i) director->stepFrame(1.0f / 60);
    std::string root;

    // Import into an empty library.
    double importCpu = 0;
    {
      Library lib(writable);
      root = lib.db->getRoot();
      auto* imp = importDcm::create();
      imp->retain();
      imp->setRootPath(root);
      const double c0 = cpuSeconds();
      auto t0 = clock_type::now();
      imp->import(folder);
      bool ok = lib.pumpUntil([&] { return lib.stored >= static_cast<size_t>(n); });
      importCpu = cpuSeconds() - c0;
      state.counters["import_wall_s"] = since(t0);
      imp->stopWorker();
      imp->release();
      lib.pumpUntil([&] { return !lib.db->hasPendingPosts(); });
      if (!ok) {
        state.SkipWithError("the import did not store every file");
        return;
      }
    }
    record(state, "import", n, importCpu, dcmtkLoop(n));

    // Recovery with every row present.
    leaveOldMarker(root);
    double rowsCpu = 0;
    {
      const double c0 = cpuSeconds();
      Library lib(writable);
      if (!lib.pumpUntil([&] { return !lib.db->recovering(); })) {
        state.SkipWithError("the recovery did not end");
        return;
      }
      rowsCpu = cpuSeconds() - c0;
      if (lib.stored != 0) {
        state.SkipWithError("the recovery stored known files again");
        return;
      }
    }
    record(state, "recover_rows", n, rowsCpu, treeWalk(root));

    // Recovery with every row lost.
    {
      NSUI::NSDBUtil file;
      if (!file.open(root + "dicomDB") ||
          !file.execute("delete from image; delete from series; delete from study; delete from patient;")) {
        state.SkipWithError("cannot empty the tables");
        return;
      }
    }
    leaveOldMarker(root);
    double lostCpu = 0;
    {
      const double c0 = cpuSeconds();
      Library lib(writable);
      bool ok = lib.pumpUntil([&] { return lib.stored >= static_cast<size_t>(n) && !lib.db->recovering(); });
      lostCpu = cpuSeconds() - c0;
      lib.pumpUntil([&] { return !lib.db->hasPendingPosts(); });
      if (!ok) {
        state.SkipWithError("the recovery did not store every file");
        return;
      }
    }
    record(state, "recover_lost", n, lostCpu, dcmtkLoop(n));
    state.SetIterationTime(importCpu + rowsCpu + lostCpu);
  }
  fs::remove_all(writable);
}
BENCHMARK(BM_LibraryGrowth)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
