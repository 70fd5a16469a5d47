/*
 * Builds a throwaway patient library for each test and the helpers around it. Library makes a
 * scratch folder named from the pid and a serial count, points the engine's writable path into it,
 * wires the SDK callbacks, and records each delivered notification as a Post stamped with the
 * frame count. start and stop make and release the dicomDB, whose store observer appends to
 * stored. step, pumpUntil and drain advance the director in fixed frames so that posted
 * notifications get delivered. SmallDisk mounts a sized tmpfs over the library root, and the free
 * functions build SQL scripts, run shell commands, list and read files and form discovery
 * announcements.
 */
#include "support_library.h"

#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/data/dbPayloads.h"
#include "app/data/dcmCallbacks.h"
#include "app/data/dcmMessages.h"
#include "engine/cocos2d.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "tools/dcmfixtures/fixtures.h"

extern char** environ;

namespace libtest {

namespace {
// Counts the libraries made in this process, so that with the pid each one gets its own folder,
// e.g. fwlib-1234-1 and then fwlib-1234-2.
int g_serial = 0;
}

Library::Library() {
  dir = (std::filesystem::temp_directory_path() /
         ("fwlib-" + std::to_string(getpid()) + "-" + std::to_string(++g_serial)))
            .string();
  // A folder left under the same name by an earlier process with the same pid is wiped before use.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  writable = dir + "/w/";
  // root() and file() both derive from this path, as writable + "kq/dicom/".
  cocos2d::FileUtils::getInstance()->setWritablePath(writable);
  dcmSDK::setLogCallback(dcmLogCallback);
  dcmSDK::setMsgCallback(dcmMsgCallback);
  dcmSDK::setgb2utf8Callback(dcmGb2Utf8Callback);
  auto* centre = NSUI::NSNotificationCenter::getInstance();
  // Forty frames of 1/60 s make about 0.67 s of engine time, which passes that first tick, so
  // later posts are delivered within a few frames.
  step(40);  // the centre's first tick comes after half a second
  // Only these two notifications are recorded. Every observer is registered under this object, so
  // the destructor can remove them all in one call.
  for (int id : {NOTIFY_PATIENT_ROW_UPDATE, NOTIFY_SERIES_RECORD_ADDED})
    centre->addObserver(
        this, nullptr,
        [this](cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* d) {
          Post p;
          p.id = static_cast<int>(id);
          // The frame count at delivery, not at posting, lets tests compare when posts arrived in
          // frames.
          p.frame = frame;
          p.text = d->text;
          // Only series-added posts carry a data model. The values of its first row are copied, so
          // the Post keeps them after the callback returns.
          if (id == NOTIFY_SERIES_RECORD_ADDED) {
            auto* row = static_cast<NSUI::NSDBDataModel*>(d->userData);
            if (row) {
              p.hasRow = true;
              for (int c = 0; c < row->getColumnCount(0); ++c) p.row.push_back(row->getValue(0, c));
            }
          }
          posts.push_back(std::move(p));
        },
        id);
}

Library::~Library() {
  // The database is stopped and released before its files are deleted below.
  stop();
  // Observers go before the last frames, so no callback reaches this object while it is being
  // destroyed.
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
  step(2);
  std::filesystem::remove_all(dir);
}

void Library::start() {
  db = new dicomDB();
  // The observer is set before start(), so the first store outcome is already recorded.
  db->storeObserver = [this](const std::string& sop, bool isNew) { stored.emplace_back(sop, isNew); };
  db->start();
}

void Library::stop() {
  if (!db) return;
  // db is nulled after release, so a second stop(), as in the destructor after SmallDisk's,
  // returns at once.
  db->stop();
  db->release();
  db = nullptr;
}

void Library::step(int frames) {
  for (int i = 0; i < frames; ++i) {
    // Each frame advances the director by a fixed 1/60 s whatever the real time, so scheduled
    // ticks follow the frame count and not the wall clock.
    cocos2d::Director::getInstance()->stepFrame(1.0f / 60);
    ++frame;
  }
}

bool Library::pumpUntil(const std::function<bool()>& pred, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    // On timeout pred is asked once more, so a condition reached during the last sleep still
    // counts as success.
    if (std::chrono::steady_clock::now() > end) return pred();
    step();
    usleep(2000);
  }
  return true;
}

void Library::drain(double seconds) {
  // Done when there is no database or it reports nothing pending. The ten extra frames let the
  // centre hand out the last posts.
  pumpUntil([&] { return !db || !db->hasPendingPosts(); }, seconds);
  step(10);
}

size_t Library::count(int id) const {
  size_t n = 0;
  // A bool adds 0 or 1.
  for (auto& p : posts) n += p.id == id;
  return n;
}

std::vector<std::vector<std::string>> Library::rows(const std::string& sql) {
  NSUI::NSDBUtil conn;
  std::vector<std::vector<std::string>> out;
  // Each call opens its own connection. An empty result stands for no rows, a failed open and a
  // failed query alike.
  if (!conn.open(file())) return out;
  NSUI::NSDBDataModel m;
  if (!conn.getRecord(sql, &m)) return out;
  for (int r = 0; r < m.getRowCount(); ++r) {
    std::vector<std::string> row;
    // The column count is asked row by row.
    for (int c = 0; c < m.getColumnCount(r); ++c) row.push_back(m.getValue(r, c));
    out.push_back(row);
  }
  return out;
}

std::string Library::scalar(const std::string& sql) {
  auto r = rows(sql);
  // Empty both when the query gives no rows and when the first value is itself empty.
  return r.empty() || r[0].empty() ? "" : r[0][0];
}

// The version table records 4. Only these five indexes exist.
const char* const kEarlierSchema =
    "create table version (ID integer primary key autoincrement,version integer);"
    "insert into version(version) values (4);"
    "create table patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,birthday TEXT,"
    "patientIDHospital TEXT,updateTime TEXT);"
    "create table study (ID integer primary key autoincrement,patientID integer,studyUID TEXT,studyIDHospital TEXT,"
    "studyDesc TEXT,date TEXT,time TEXT,updateTime TEXT);"
    "create table series (ID integer primary key autoincrement,studyID integer,seriesUID TEXT,date TEXT,time TEXT,"
    "studyDesc,SeriesDesc TEXT,updateTime TEXT,path TEXT);"
    "create table image (ID integer primary key autoincrement,seriesID integer,imageUID TEXT,instanceID TEXT,"
    "file TEXT);"
    "create table neighbor (ID integer primary key autoincrement,device integer,ip TEXT,port TEXT,name TEXT,"
    "saveType integer,lastTime TEXT,wifi TEXT,appid TEXT);"
    "create table favorite (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,image TEXT,"
    "valid integer,updateTime datetime,scale float);"
    "create table favoriteDetail (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,"
    "image TEXT,valid integer,updateTime datetime,scale float,favoriteID integer not null);"
    "create index patientByNameAndId on patient(name,patientIDHospital);"
    "create index studyByPatient on study(patientID,studyUID);"
    "create index seriesByStudy on series(studyID,seriesUID);"
    "create index imageBySeries on image(seriesID,imageUID);"
    "create index neighborByAppid on neighbor(appid);";

std::string libraryRows(int series, int big) {
  // The anchor row i=1 is always produced, so a count of 0 still inserts one row. For example
  // big=0 still adds image '1.4.1'.
  auto rows = [](const std::string& count, const std::string& insert) {
    return "with recursive n(i) as (select 1 union all select i+1 from n where i<" + count + ") " + insert +
           " from n;";
  };
  const std::string s = std::to_string(series);
  // Worked case series=8, big=5: 2 patients, 4 studies, 8 series. Study i belongs to patient
  // (i-1)/2+1 and series i to study (i-1)/2+1, so series 5 gets path "P2/S3/E5/". Series 1 holds
  // the five '1.4.*' images plus its own '1.5.1'. Counts not divisible by 4 lose the leftover
  // patients to integer division.
  return "begin;" +
         rows(std::to_string(series / 4),
              "insert into patient(ID,name,sex,birthday,patientIDHospital,updateTime) select i,'P^'||i,'F',"
              "'19800102','ID'||i,'2024-01-01 00:00:00'") +
         rows(std::to_string(series / 2),
              "insert into study(ID,patientID,studyUID,date,time,updateTime) select i,(i-1)/2+1,'1.2.'||i,"
              "'20240101','101010','2024-01-01 10:10:10'") +
         rows(s,
              "insert into series(ID,studyID,seriesUID,date,time,studyDesc,SeriesDesc,updateTime,path) select i,"
              "(i-1)/2+1,'1.3.'||i,'20240101','101010','d','s','2024-01-01 10:10:'||(i%60),"
              "'P'||((i-1)/4+1)||'/S'||((i-1)/2+1)||'/E'||i||'/'") +
         rows(std::to_string(big),
              "insert into image(seriesID,imageUID,instanceID,file) select 1,'1.4.'||i,i,'1.4.'||i") +
         rows(s, "insert into image(seriesID,imageUID,instanceID,file) select i,'1.5.'||i,1,'1.5.'||i") +
         rows(s,
              "insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) select i,1,'','','c'||i,1,"
              "'2024-01-01 00:00:00',1.0") +
         rows(s,
              "insert into favoriteDetail(type,message,icon,image,valid,updateTime,scale,favoriteID) select 1,'',"
              "'','c'||i,1,'2024-01-01 00:00:00',1.0,i") +
         rows(s,
              "insert into neighbor(device,ip,port,name,saveType,lastTime,wifi,appid) select 2,'10.0.0.1','4587',"
              "'n'||i,3,'','2024-01-01 00:00:00','A'||i") +
         "commit;";
}

// Each table shrinks to its count and sums, joined by commas, so one string compares whole tables
// before and after an operation. total() gives 0.0 on an empty table rather than null, so the
// digest stays defined.
const char* const kRowsDigest =
    "select group_concat(n) from (select count(*)||'/'||total(ID) n from patient union all "
    "select count(*)||'/'||total(ID)||'/'||total(length(path)) from series union all "
    "select count(*)||'/'||total(ID)||'/'||total(length(file)) from image union all "
    "select count(*)||'/'||total(favoriteID) from favoriteDetail)";

SmallDisk::SmallDisk(Library& l, const std::string& size) : lib(l), root(l.root()) {
  // mount needs an existing mount point, so the root folder is made first.
  std::filesystem::create_directories(root);
  // On failure the errno text is kept for why().
  isMounted = mount("tmpfs", root.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  if (!isMounted) reason = strerror(errno);
}

SmallDisk::~SmallDisk() {
  // The library stops first so its database lets go of the tmpfs. MNT_DETACH detaches the mount
  // even if something still holds files there.
  lib.stop();
  if (isMounted) umount2(root.c_str(), MNT_DETACH);
}

int SmallDisk::fill(const std::string& folder) {
  std::filesystem::create_directories(folder);
  // Page-sized files are written until one fails, which leaves less than a page free. The failing
  // file is not counted.
  const std::string page(4096, 'x');
  int pages = 0;
  for (;; ++pages) {
    FILE* f = fopen((folder + std::to_string(pages)).c_str(), "w");
    if (!f) break;
    bool whole = fwrite(page.data(), 1, page.size(), f) == page.size();
    // fclose is checked as well, because buffered data may only hit the full disk when flushed.
    // Either failure ends the loop before that file is counted.
    if (fclose(f) != 0 || !whole) break;
  }
  return pages;
}

size_t SmallDisk::freeBytes() const {
  struct statvfs fs {};
  if (statvfs(root.c_str(), &fs) != 0) return 0;
  // Blocks available to unprivileged users times the fragment size. 0 also when statvfs fails.
  return static_cast<size_t>(fs.f_bavail) * fs.f_frsize;
}

bool SmallDisk::remount(bool readOnly) {
  // Only the flags of the mounted tmpfs change. Leaving out MS_RDONLY makes it writable again.
  return mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
}

std::string writeLongUidFile(const std::string& dir, const std::string& ending) {
  std::string uid = "1.2.826.0.1.3680043.9.7433.";
  while (uid.size() < 300) uid += "1234567890.";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/long_uid" + ending + ".dcm";
  dcmfixtures::writeTagged(file, {{0x00080018u, uid + ending}});
  return file;
}

int sh(const std::string& command) {
  // The child keeps only standard input, output and error. DCMTK opens the
  // library's listening socket without close-on-exec: a storescu that
  // inherited it kept the port open after the library stopped, and its own
  // association then waited in the listen queue for its 30 s timeout.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  // environ passes the test's environment, so PATH finds the tools. posix_spawn returns an error
  // number instead of setting errno.
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // Retried on EINTR, so a signal during the wait does not lose the child's status.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal also gives -1, the same as a spawn failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> allFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // Errors are reported through ec instead of thrown. A missing folder gives an empty list.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(it->path().string());
  }
  return out;
}

std::string readAll(const std::string& path) {
  // A missing or unreadable file gives an empty string, not an exception.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string announcement(const std::string& ip, const std::string& command, const char* appid,
                         const std::string& name, const std::string& msg) {
  std::string t;
  NSUI::UIJson::setJsonString(t, "ip", ip);
  NSUI::UIJson::setJsonString(t, "name", name);
  NSUI::UIJson::setJsonString(t, "command", command);
  NSUI::UIJson::setJsonString(t, "device", "2");
  // device is always "2". A null appid leaves the field out, so tests can send an announcement
  // without one.
  if (appid) NSUI::UIJson::setJsonString(t, "appid", appid);
  NSUI::UIJson::setJsonString(t, "msg", msg);
  return t;
}

}  // namespace libtest
