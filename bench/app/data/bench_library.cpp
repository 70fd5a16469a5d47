// The patient library's two roads in, each against a reference measured in
// the same run:
//
// Receive: 2,000 images of 256 x 256 16-bit sent by four parallel storescu
// associations (Nagle's delay off) into tools/datahost, timed until the host
// reports the last image row committed, against DCMTK's `storescp --fork`
// writing the same images to files. Goal: ours / storescp <= 1.3.
// The library acknowledges an image only once its file, data and name, is on
// the disk (it survives a power loss); storescp flushes nothing. A second
// reference runs storescp with the same flush of every file before its
// answer (fdatasync of the file, fsync of its folder, preloaded from
// sync_on_close.cpp): ours / storescp_sync tells what the library costs
// beyond what that durability costs any server.
//
// Import: a 5,000-file folder (50 series of 16 x 16 images) imported into the
// library in this process (frames stepped as fast as they go), timed until
// the last image row is committed, against a plain single-threaded DCMTK
// loop over the same files (loadFileUntilTag(PixelData) and the sixteen
// elements of a record), page cache warm for both. Goal: ours / loop <= 1.5.
// A second reference tells what the file system charges for the copies
// alone: creating 5,000 files of the same sizes in the same place
// (create_loop_s), which any importer that copies pays on top of the loop.
// Also reported: how many 2002/2001 posts the import made (the library
// folds each round of stores into one per patient and one per series) and,
// with frames at 60 a second, the time from the last image stored to the
// last of them delivered (posts_after_end_ms).
//
// Run inside the loopback-only namespace (port 4587): scripts/bench.sh
//   --benchmark_filter=Library
// The scratch folder lies under FW_BENCH_DIR (default /var/tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/data/dbPayloads.h"
#include "app/data/dcmCallbacks.h"
#include "app/data/dcmMessages.h"
#include "app/data/dicomDB.h"
#include "app/data/importDcm.h"
#include "bench/support/spawn.h"
#include "engine/cocos2d.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "tools/dcmfixtures/library.h"

#include <dcmtk/dcmdata/dctk.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

using benchsupport::spawn;

bool canConnect() { return std::system("echoscu 127.0.0.1 4587 >/dev/null 2>&1") == 0; }

size_t countFiles(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    n += it->is_regular_file();
  return n;
}

void sendFour(const std::vector<std::string>& files, const std::string& ae) {
  std::vector<pid_t> senders;
  for (int a = 0; a < 4; ++a) {
    std::vector<std::string> argv = {"storescu", "-aet", "BENCH", "-aec", ae, "127.0.0.1", "4587"};
    for (size_t i = a; i < files.size(); i += 4) argv.push_back(files[i]);
    senders.push_back(spawn(argv));
  }
  for (pid_t p : senders) waitpid(p, nullptr, 0);
}

struct Data {
  std::string dir;
  std::vector<std::string> receiveFiles;
  std::vector<std::string> importFiles;
  Data() {
    setenv("TCP_NODELAY", "1", 1);
    const char* base = std::getenv("FW_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/var/tmp") + "/fw-library-bench-XXXXXX";
    dir = mkdtemp(tmpl.data());
    for (auto& m : dcmfixtures::writeLibrary(dir + "/receive", 2, 2, 5, 100, 256, 256)) receiveFiles.push_back(m.path);
    for (auto& m : dcmfixtures::writeLibrary(dir + "/import", 5, 2, 5, 100)) importFiles.push_back(m.path);
  }
  ~Data() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Data& data() {
  static Data d;
  return d;
}

double runHost(const std::string& writable) {
  fs::remove_all(writable);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::string host = std::string(FW_BINARY_DIR) + "/tools/datahost/datahost";
  setenv("FW_WRITABLE_PATH", writable.c_str(), 1);
  pid_t pid = spawn({host}, fds[1]);
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  char line[2048];
  if (!fgets(line, sizeof line, out)) return -1;  // "ready ..."
  const size_t want = data().receiveFiles.size();
  auto t0 = clock_type::now();
  std::thread sender([] { sendFour(data().receiveFiles, "fernwick"); });
  size_t stored = 0;
  while (stored < want && fgets(line, sizeof line, out))
    if (std::strncmp(line, "stored ", 7) == 0) ++stored;
  double secs = since(t0);
  sender.join();
  kill(pid, SIGTERM);
  while (fgets(line, sizeof line, out)) {
  }
  fclose(out);
  waitpid(pid, nullptr, 0);
  return stored == want ? secs : -1;
}

double runStorescp(const std::string& folder, bool flushEach) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<std::string> argv = {"storescp", "--fork", "-od", folder, "4587"};
  if (flushEach)
    argv.insert(argv.begin(), {"env", std::string("LD_PRELOAD=") + FW_SYNC_SHIM, "FW_SYNC_UNDER=" + folder + "/"});
  pid_t scp = spawn(argv);
  while (!canConnect()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto t0 = clock_type::now();
  sendFour(data().receiveFiles, "STORESCP");
  const size_t want = data().receiveFiles.size();
  while (countFiles(folder) < want && since(t0) < 120) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  double secs = since(t0);
  kill(-scp, SIGTERM);
  waitpid(scp, nullptr, 0);
  return countFiles(folder) == want ? secs : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_LibraryReceive(benchmark::State& state) {
  std::vector<double> ours, ref, refSync;
  for (auto _ : state) {
    for (int r = 0; r < 3; ++r) {
      double a = runHost(data().dir + "/host/"), b = runStorescp(data().dir + "/scp", false),
             c = runStorescp(data().dir + "/scp", true);
      if (a < 0 || b < 0 || c < 0) {
        state.SkipWithError("not every image was stored");
        return;
      }
      ours.push_back(a);
      ref.push_back(b);
      refSync.push_back(c);
    }
    state.SetIterationTime(median(ours));
  }
  state.counters["ours_s"] = median(ours);
  state.counters["storescp_s"] = median(ref);
  state.counters["ours/storescp"] = median(ours) / median(ref);
  state.counters["storescp_sync_s"] = median(refSync);
  state.counters["ours/storescp_sync"] = median(ours) / median(refSync);
}
BENCHMARK(BM_LibraryReceive)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The reference: what any importer must do per file.
double plainLoop() {
  auto t0 = clock_type::now();
  const DcmTagKey keys[] = {DCM_Modality,         DCM_StudyInstanceUID, DCM_StudyID,         DCM_StudyDate,
                            DCM_StudyTime,        DCM_SeriesInstanceUID, DCM_SeriesDate,     DCM_SeriesTime,
                            DCM_StudyDescription, DCM_SeriesDescription, DCM_SOPInstanceUID, DCM_PatientName,
                            DCM_PatientID,        DCM_PatientBirthDate,  DCM_PatientSex,     DCM_InstanceNumber};
  size_t seen = 0;
  for (auto& f : data().importFiles) {
    DcmFileFormat ff;
    if (ff.loadFileUntilTag(f.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                            DCM_PixelData).bad())
      continue;
    OFString v;
    for (auto& k : keys) seen += ff.getDataset()->findAndGetOFString(k, v).good() ? v.size() : 0;
  }
  benchmark::DoNotOptimize(seen);
  return since(t0);
}

// The copies' share: one new file per source file, of the same size, in a
// folder next to the library's.
double createLoop(const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<char> buf;
  auto t0 = clock_type::now();
  size_t i = 0;
  for (auto& f : data().importFiles) {
    FILE* in = std::fopen(f.c_str(), "rb");
    if (!in) continue;
    buf.resize(static_cast<size_t>(fs::file_size(f)));
    size_t n = std::fread(buf.data(), 1, buf.size(), in);
    std::fclose(in);
    std::string name = folder + "/f" + std::to_string(i++);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    benchmark::DoNotOptimize(write(fd, buf.data(), n));
    close(fd);
  }
  return since(t0);
}

struct ImportRun {
  double seconds = -1;
  size_t posts = 0;
  double afterEndMs = -1;
};

ImportRun runImport(const std::string& writable) {
  fs::remove_all(writable);
  cocos2d::FileUtils::getInstance()->setWritablePath(writable);
  auto* director = cocos2d::Director::getInstance();
  auto* centre = NSUI::NSNotificationCenter::getInstance();
  for (int i = 0; i < 40; ++i) director->stepFrame(1.0f / 60);
  size_t posts = 0;
  clock_type::time_point lastPost{};
  int tag = 0;
  for (int id : {NOTIFY_PATIENT_ROW_UPDATE, NOTIFY_SERIES_RECORD_ADDED})
    centre->addObserver(&tag, nullptr, [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) {
      ++posts;
      lastPost = clock_type::now();
    }, id);
  auto* db = new dicomDB();
  size_t stored = 0;
  db->storeObserver = [&](const std::string&, bool) { ++stored; };
  db->start();
  auto* imp = importDcm::create();
  imp->retain();
  imp->setRootPath(db->getRoot());
  const size_t want = data().importFiles.size();
  ImportRun run;
  auto t0 = clock_type::now();
  imp->import(data().dir + "/import");
  // Frames at 60 per second, as the program runs them.
  const auto period = std::chrono::microseconds(16667);
  auto next = clock_type::now();
  while (stored < want && since(t0) < 300) {
    director->stepFrame(1.0f / 60);
    next += period;
    std::this_thread::sleep_until(next);
  }
  const auto end = clock_type::now();
  if (stored == want) run.seconds = since(t0);
  while (db->hasPendingPosts() && since(t0) < 600) {
    director->stepFrame(1.0f / 60);
    next += period;
    std::this_thread::sleep_until(next);
  }
  run.posts = posts;
  if (!db->hasPendingPosts())
    run.afterEndMs = lastPost > end ? std::chrono::duration<double, std::milli>(lastPost - end).count() : 0;
  imp->stopWorker();
  imp->release();
  db->stop();
  db->release();
  centre->removeAllObservers(&tag);
  director->stepFrame(1.0f / 60);
  return run;
}

void BM_LibraryImport(benchmark::State& state) {
  dcmSDK::setLogCallback(nullptr);
  dcmSDK::setMsgCallback(dcmMsgCallback);
  plainLoop();  // warms the page cache
  std::vector<double> ours, ref, create, afterEnd;
  size_t posts = 0;
  for (auto _ : state) {
    for (int r = 0; r < 3; ++r) {
      ImportRun run = runImport(data().dir + "/imp" + std::to_string(r) + "/");
      double b = plainLoop();
      create.push_back(createLoop(data().dir + "/create" + std::to_string(r)));
      if (run.seconds < 0) {
        state.SkipWithError("not every file was stored");
        return;
      }
      ours.push_back(run.seconds);
      ref.push_back(b);
      posts = run.posts;
      afterEnd.push_back(run.afterEndMs);
    }
    state.SetIterationTime(median(ours));
  }
  const double files = static_cast<double>(data().importFiles.size());
  state.counters["ours_files_per_s"] = files / median(ours);
  state.counters["loop_files_per_s"] = files / median(ref);
  state.counters["ours/loop_time"] = median(ours) / median(ref);
  state.counters["create_loop_s"] = median(create);
  state.counters["create/loop_time"] = median(create) / median(ref);
  state.counters["posts"] = static_cast<double>(posts);
  state.counters["posts_after_end_ms"] = median(afterEnd);
}
BENCHMARK(BM_LibraryImport)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Patient list: 25,000 patients x 4 studies x 2 series x 5 images written by
// SQL into a file made by the library, listed by queryPatients (from the
// call to its callback) against the sqlite3 shell running the same
// statements (the list, then four per patient) with its output discarded.
// While the list runs, the UI thread asks for the neighbours every 100 ms;
// the longest of those waits is reported. Goals: ours / shell <= 1.2, the
// longest wait under 10 ms.
void BM_LibraryPatientList(benchmark::State& state) {
  const std::string writable = data().dir + "/list/";
  fs::remove_all(writable);
  cocos2d::FileUtils::getInstance()->setWritablePath(writable);
  auto* director = cocos2d::Director::getInstance();
  for (int i = 0; i < 40; ++i) director->stepFrame(1.0f / 60);
  auto* db = new dicomDB();
  db->start();
  const std::string file = db->dbFolder + "dicomDB";
  db->stop();
  db->release();
  std::string fill =
      "sqlite3 '" + file + "' \"begin;"
      "with recursive n(i) as (select 1 union all select i+1 from n where i<25000) "
      "insert into patient(ID,name,sex,birthday,patientIDHospital,updateTime) select i,'P^'||i,'F','19800102','ID'||i,"
      "'2024-01-01 00:00:00' from n;"
      "with recursive n(i) as (select 1 union all select i+1 from n where i<100000) "
      "insert into study(ID,patientID,studyUID,date,time,updateTime) select i,(i-1)/4+1,'1.2.'||i,'20240101','101010',"
      "'2024-01-01 10:10:10' from n;"
      "with recursive n(i) as (select 1 union all select i+1 from n where i<200000) "
      "insert into series(ID,studyID,seriesUID,date,time,studyDesc,SeriesDesc,updateTime,path) select i,(i-1)/2+1,"
      "'1.3.'||i,'20240101','101010','d','s','2024-01-01 10:10:'||(i%60),'P/S/'||i||'/' from n;"
      "with recursive n(i) as (select 1 union all select i+1 from n where i<1000000) "
      "insert into image(ID,seriesID,imageUID,instanceID,file) select i,(i-1)/5+1,'1.4.'||i,(i-1)%5+1,'f'||i from n;"
      "commit;\"";
  if (std::system(fill.c_str()) != 0) {
    state.SkipWithError("cannot fill the library");
    return;
  }
  // The shell's script: the list, then the four statements of each patient.
  std::string script = data().dir + "/list.sql";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    std::fprintf(f, "select ID,patientIDHospital,name,birthday,sex from patient order by updateTime desc;\n");
    for (int p = 1; p <= 25000; ++p)
      std::fprintf(f,
                   "select series.updateTime,series.studyDesc,path from patient,study,series where "
                   "patient.ID=study.patientID and study.ID=series.studyID and patient.ID=%d order by "
                   "series.updateTime;\n"
                   "select count() from patient,study where patient.ID=study.patientID and patient.ID=%d;\n"
                   "select count() from patient,study,series where patient.ID=study.patientID and "
                   "study.ID=series.studyID and patient.ID=%d;\n"
                   "select count() from patient,study,series,image where patient.ID=study.patientID and "
                   "study.ID=series.studyID and image.seriesID=series.ID and patient.ID=%d;\n",
                   p, p, p, p);
    std::fclose(f);
  }
  std::vector<double> ours, shell;
  double longestWait = 0;
  for (auto _ : state) {
    for (int r = 0; r < 3; ++r) {
      db = new dicomDB();
      db->start();
      bool done = false;
      int rows = 0;
      auto t0 = clock_type::now();
      db->queryPatients([&](NSUI::NSDBDataModel* m) {
        rows = m->getRowCount();
        done = true;
      });
      auto nextAsk = clock_type::now();
      while (!done && since(t0) < 600) {
        director->stepFrame(1.0f / 60);
        if (clock_type::now() >= nextAsk) {
          std::vector<dcmNeighbor> list;
          auto w0 = clock_type::now();
          db->getNeighbors(list);
          longestWait = std::max(longestWait, since(w0));
          nextAsk += std::chrono::milliseconds(100);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      double a = since(t0);
      db->stop();
      db->release();
      if (rows != 25000) {
        state.SkipWithError("the list is not whole");
        return;
      }
      auto t1 = clock_type::now();
      std::system(("sqlite3 '" + file + "' < '" + script + "' > /dev/null").c_str());
      double b = since(t1);
      ours.push_back(a);
      shell.push_back(b);
    }
    state.SetIterationTime(median(ours));
  }
  state.counters["ours_s"] = median(ours);
  state.counters["shell_s"] = median(shell);
  state.counters["ours/shell"] = median(ours) / median(shell);
  state.counters["longest_neighbour_wait_ms"] = longestWait * 1000;
}
BENCHMARK(BM_LibraryPatientList)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
