/*
 * Keeps a SQLite library of received DICOM images in four levels (patient, study, series, image),
 * plus favourites and neighbours, and starts the storage server that feeds it. Each stored file
 * arrives as a notification carrying its record. Records are gathered into save requests for a
 * worker thread, which writes them on the `db` connection with the prepared statements of
 * `statements`, one transaction per batch and one savepoint per record; list requests also run
 * there and are answered through onRequestFinished. Finished stores are folded by patient and by
 * series in `folded`, and are posted as row updates and series rows only while no earlier post of
 * this object is pending. Synchronous look-ups, deletions, favourites and neighbours use the
 * second connection `syncDb` under `mutex`, while a run marker file and its time decide which
 * files a recovery request scans for and records.
 */
#include "app/data/dicomDB.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "app/data/dbPayloads.h"
#include "imaging/core/isFolderScan.h"
#include "toolkit/foundation/NSFiles.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNetworkInfo.h"
#include "toolkit/foundation/NSNotifyIds.h"

namespace {

// Parallel to kTableStatements: createDB creates the table at each index with the statement at the
// same index, so both lists must keep one order and one length.
const char* const kTableNames[] = {"patient", "study", "series", "image", "neighbor", "favorite", "favoriteDetail"};
// Only tables that do not exist yet are created from these, so a column added here reaches no
// library made before it.
const char* const kTableStatements[] = {
    "create table patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,birthday TEXT,"
    "patientIDHospital TEXT,updateTime TEXT);",
    "create table study (ID integer primary key autoincrement,patientID integer,studyUID TEXT,studyIDHospital TEXT,"
    "studyDesc TEXT,date TEXT,time TEXT,updateTime TEXT);",
    "create table series (ID integer primary key autoincrement,studyID integer,seriesUID TEXT,date TEXT,time TEXT,"
    "studyDesc,SeriesDesc TEXT,updateTime TEXT,path TEXT);",
    "create table image (ID integer primary key autoincrement,seriesID integer,imageUID TEXT,instanceID TEXT,"
    "file TEXT);",
    "create table neighbor (ID integer primary key autoincrement,device integer,ip TEXT,port TEXT,name TEXT,"
    "saveType integer,lastTime TEXT,wifi TEXT,appid TEXT);",
    "create table favorite (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,image TEXT,"
    "valid integer,updateTime datetime,scale float);",
    "create table favoriteDetail (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,"
    "image TEXT,valid integer,updateTime datetime,scale float,favoriteID integer not null);",
};
// One row holding the schema number; createDB raises it to dbVersion and never lowers it.
const char* const kVersionStatement = "create table version (ID integer primary key autoincrement,version integer);";

// Plain look-up indexes; they change no row and no result. Every statement
// run per stored record, recovered file, listed or deleted row reaches its
// rows through one of them or the row ID (see dicomDB::lookups). A library
// made before an index was added gains it when opened; one that cannot be
// made then (a full disk, a read-only file) is left for the next open.
//   imageBySeries       an image by its UID in its series (the store)
//   imageBySeriesFile   an image by its file in its series (the recovery)
//   imageBySeriesOrder  a series' images in the order they were stored (its
//                       first image without sorting the series; the two
//                       above order a series by UID and by file)
//   seriesByPath        the series of a folder (the recovery, deletions)
//   favoriteDetailByFavorite  the details of a favourite (its deletion)
const struct {
  const char* name;
  // The column list follows the table name in parentheses and is pasted after "on" into a "create
  // index" statement.
  const char* on;  // table(columns)
} kIndexes[] = {
    {"patientByNameAndId", "patient(name,patientIDHospital)"},
    {"studyByPatient", "study(patientID,studyUID)"},
    {"seriesByStudy", "series(studyID,seriesUID)"},
    {"imageBySeries", "image(seriesID,imageUID)"},
    {"neighborByAppid", "neighbor(appid)"},
    {"imageBySeriesFile", "image(seriesID,file)"},
    {"imageBySeriesOrder", "image(seriesID)"},
    {"seriesByPath", "series(path)"},
    {"favoriteDetailByFavorite", "favoriteDetail(favoriteID)"},
};

// The statements run per record, file or row, by name. Values are bound;
// IDs are bound as integers.
namespace sql {
// The store, per record.
constexpr const char* findPatient = "select ID,updateTime from patient where name=? and patientIDHospital=?";
// These bind IDs as integers; toId turns the text IDs of found rows back into numbers.
constexpr const char* findStudy = "select ID from study where studyUID=? and patientID=?";
constexpr const char* findSeries = "select ID from series where seriesUID=? and studyID=?";
// Numbered parameters let the file be bound once and tested twice. A null third value matches any
// file, so a UID that was not cut finds its row by UID and series alone (see fileIfUidCut).
constexpr const char* findImage = "select ID from image where imageUID=?1 and seriesID=?2 and (?3 is null or file=?3)";
// Touching moves a row's updateTime, which the patient and study lists sort by, newest first.
constexpr const char* touchPatient = "update patient set updateTime=? where ID=?";
constexpr const char* touchStudy = "update study set updateTime=? where ID=?";
constexpr const char* touchSeries = "update series set updateTime=? where ID=?";
// The series row, per series and batch, and per series of the studies list.
constexpr const char* seriesRow =
    "select series.ID,series.seriesUID,series.date,series.time,seriesDesc,path from series where series.ID=?";
// count(*) always yields one row, with 0 for a series that has no images.
constexpr const char* imageCount = "select count(*) from image where seriesID=?";
// The lowest ID is the first image stored, found through the imageBySeriesOrder index without
// sorting.
constexpr const char* firstImage = "select file from image where seriesID=? order by ID limit 1";
// The recovery, per file.
constexpr const char* seriesByPath = "select ID from series where path=?";
// Only existence is asked, so the first match ends the search.
constexpr const char* imageByFile = "select 1 from image where seriesID=? and file=? limit 1";
// The patient rows, per patient.
constexpr const char* firstSeriesOfPatient =
    "select series.updateTime,series.studyDesc,path from patient,study,series where patient.ID=study.patientID "
    "and study.ID=series.studyID and patient.ID=? order by series.updateTime";
// count() with no argument counts rows as count(*) does.
constexpr const char* studyCountOfPatient =
    "select count() from patient,study where patient.ID=study.patientID and patient.ID=?";
constexpr const char* seriesCountOfPatient =
    "select count() from patient,study,series where patient.ID=study.patientID and study.ID=series.studyID and "
    "patient.ID=?";
constexpr const char* imageCountOfPatient =
    "select count() from patient,study,series,image where patient.ID=study.patientID and study.ID=series.studyID "
    "and image.seriesID=series.ID and patient.ID=?";
// Dates are stored as the record's YYYYMMDD text, so the largest text is the latest date. A
// patient with no study gives NULL, which is read back as "None".
constexpr const char* latestStudyOfPatient = "select max(date) from study where patientID=?";
// The study rows, per study.
constexpr const char* seriesOfStudy =
    "select series.ID,series.seriesUID,series.date,series.time,seriesDesc,path from study,series where "
    "study.ID=series.studyID and study.ID=?";
// Per series of the screens.
constexpr const char* seriesImages =
    "select instanceID,file from image where image.seriesID=? order by CAST(instanceID as UNSIGNED)";
// The ID is bound as an integer, and a row comes back only for an existing patient.
constexpr const char* hasPatient = "select ID from patient where ID=?";
// Deletions, per series and study.
constexpr const char* studyAndPathOfSeries = "select studyID,path from series where id=?";
constexpr const char* patientOfStudy = "select patientID from study where id=?";
// Images are deleted before their series, so no image row is left naming a deleted series ID.
constexpr const char* deleteImagesOfSeries = "delete from image where seriesID=?";
constexpr const char* deleteSeries = "delete from series where id=?";
constexpr const char* seriesOfStudyIds = "select id from series where studyID=?";
constexpr const char* deleteStudy = "delete from study where id=?";
constexpr const char* studiesOfPatient = "select id from study where patientID=?";
constexpr const char* deletePatient = "delete from patient where id=?";
constexpr const char* seriesAndPathsOfStudy = "select id,path from series where studyID=?";
constexpr const char* deleteSeriesOfStudy = "delete from series where studyID=?";
constexpr const char* deleteStudiesOfPatient = "delete from study where patientID=?";
// Series rows whose path lies in a folder: every path from "<folder>/" up to,
// not including, "<folder>0" ('0' follows '/'), compared byte by byte.
constexpr const char* seriesInFolder = "select count(*) from series where path>=?1 and path<?2";
// Favourites and neighbours.
constexpr const char* maxFavoriteId = "select max(ID) from favorite";
// A favourite's details are deleted with it, inside deleteFavorite's transaction.
constexpr const char* deleteFavorite = "delete from favorite where ID=?";
constexpr const char* deleteFavoriteDetails = "delete from favoriteDetail where favoriteID=?";
// Neighbours are told apart by appid, the key by which saveNeighbor updates or inserts.
constexpr const char* findNeighbor = "select ID from neighbor where appid=?";
// saveNeighbor binds the current time to the wifi column here, and resetNeighborTime writes that
// same column.
constexpr const char* updateNeighbor = "update neighbor set device=?,name=?,wifi=?,port=?,ip=?  where ID=?";
constexpr const char* resetNeighborTime = "update neighbor set wifi=?  where ID=?";
}  // namespace sql

// The language the tag readers are set to: the application's current language, or 0 when no
// application instance exists.
int currentLanguage() {
  cocos2d::Application* app = cocos2d::Application::getInstance();
  return app ? static_cast<int>(app->getCurrentLanguage()) : 0;
}

// YYYYMMDD + HHMMSS as "YYYY-MM-DD HH:MM:SS" when both are long enough,
// else the store time.
std::string dicomTime(const std::string& date, const std::string& time, const std::string& now) {
  // Fewer than eight date characters or fewer than six time characters give the store time
  // instead. For example, "12345678" with "901234" gives "1234-56-78 90:12:34", while "1234567"
  // with any time gives now.
  if (date.size() <= 7 || time.size() <= 5) return now;
  return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) + " " + time.substr(0, 2) + ":" +
         time.substr(2, 2) + ":" + time.substr(4, 2);
}

// Parses a text ID in base 10. Text that is not a number, such as the "None" of a null column,
// gives 0.
int64_t toId(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// strnlen stops at the buffer's end, so a field that fills its array without a terminating zero
// still yields at most `size` bytes.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }
// sizeof gives the size of the member array itself, so the macro only works on array fields, not
// on pointers.
#define FIELD(rec, name) field((rec).name, sizeof((rec).name))

// Records cut their texts to 255 bytes (less the rest of a UTF-8 sequence):
// a UID that long may be the shared beginning of the UIDs of several
// instances. Their files are named after the full UIDs, so the file tells
// their rows apart; a shorter UID is whole and finds its row alone.
NSUI::NSDBValue fileIfUidCut(const std::string& uid, const std::string& file) {
  // A cut takes a UID to at most four bytes short of its field. A UID shorter than that is whole,
  // so it binds null and its file is not compared; a longer one binds the file. For a field of N
  // bytes, a UID of N-5 bytes binds null and one of N-4 bytes binds the file.
  if (uid.size() + 4 < sizeof(dcmSDK::DCM_MESSAGE::sopInstanceUID)) return nullptr;
  return file;
}

bool notOlder(const struct timespec& t, const struct timespec& since) {
  // True when t is at or after since, comparing seconds first and then nanoseconds. For example,
  // {10 s, 5 ns} against {10 s, 5 ns} is true, and {9 s, 999999999 ns} against {10 s, 0 ns} is
  // false.
  return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec >= since.tv_nsec);
}

// Removes everything inside the folder but not the folder itself. Every error is ignored, and a
// missing folder gives the loop no entries.
void emptyFolder(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// The exposure of a CT series as the series rows show it: "120kV 200mA",
// only the parts whose values are stored, "" with neither.
std::string exposureText(const std::string& kv, const std::string& ma) {
  // For example, "120" and "" give "120kV", and "" and "200" give "200mA" with no leading space,
  // because text is still empty.
  std::string text;
  if (!kv.empty()) text = kv + "kV";
  if (!ma.empty()) text += (text.empty() ? "" : " ") + ma + "mA";
  return text;
}

// The run marker of a run that began at `since`, for a record that came
// after the run had ended clean.
void leaveRunMarker(const std::string& path, const struct timespec& since) {
  // There is no O_TRUNC, so an existing marker keeps its contents and only its times change.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    cocos2d::log("cannot leave the run marker %s: %s", path.c_str(), std::strerror(errno));
    return;
  }
  // Both the access and the modification time are set to since. The next start reads the
  // modification time as the point its recovery looks back to.
  const struct timespec times[2] = {since, since};
  futimens(fd, times);
  // The results of futimens and fsync are not checked; the descriptor is closed either way.
  fsync(fd);
  close(fd);
}

}  // namespace

std::string dicomDB::dottedDate(const std::string& date) { return NSUI::dottedDate(date); }

// Hashes the text's bytes with 64-bit FNV-1a, xors the high half into the low half and keeps the
// low 32 bits as the key. Equal texts always give equal keys, but different texts can share one.
int dicomRequestKey(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= h >> 32;
  return static_cast<int>(static_cast<uint32_t>(h));
}

// ---------------------------------------------------------------------------
// Prepared statements of the store, made once per connection on the request
// thread. Every value is bound; IDs are bound as integers.

struct dicomDB::statements {
  // Prepares every statement of the store on `c` at construction. A statement that fails to
  // prepare is only detected by valid().
  explicit statements(NSUI::NSDBUtil& c)
      : findPatient(c, sql::findPatient),
        findStudy(c, sql::findStudy),
        findSeries(c, sql::findSeries),
        findImage(c, sql::findImage),
        touchPatient(c, sql::touchPatient),
        addPatient(c, "insert into patient(name,patientIDHospital,birthday,sex,updateTime) values (?,?,?,?,?)"),
        touchStudy(c, sql::touchStudy),
        addStudy(c,
                 "insert into study(patientID,studyUID,studyIDHospital,studyDesc,date,time,updateTime) values "
                 "(?,?,?,?,?,?,?)"),
        touchSeries(c, sql::touchSeries),
        addSeries(c,
                  "insert into series(studyID,seriesUID,date,time,studyDesc,seriesDesc,updateTime,path) values "
                  "(?,?,?,?,?,?,?,?)"),
        addImage(c, "insert into image(seriesID,imageUID,instanceID,file) values (?,?,?,?)"),
        seriesRow(c, sql::seriesRow),
        imageCount(c, sql::imageCount),
        firstImage(c, sql::firstImage),
        seriesByPath(c, sql::seriesByPath),
        imageByFile(c, sql::imageByFile) {}

  // A single statement that did not prepare makes the whole set unusable, and storeBatch then
  // discards it and fails the batch.
  bool valid() const {
    for (const NSUI::NSDBStatement* s : {&findPatient, &findStudy, &findSeries, &findImage, &touchPatient,
                                         &addPatient, &touchStudy, &addStudy, &touchSeries, &addSeries, &addImage,
                                         &seriesRow, &imageCount, &firstImage, &seriesByPath, &imageByFile})
      if (!s->isValid()) return false;
    return true;
  }

  // Runs a query for its first row. False on failure; found tells whether a
  // row came.
  static bool first(NSUI::NSDBStatement& st, const NSUI::NSDBParams& params, std::vector<std::string>& row,
                    bool& found) {
    // The statement is reset before binding, so nothing is left from an earlier run, and reset
    // again after the row is read, so it is ready for the next call whatever happened.
    row.clear();
    found = false;
    st.reset();
    bool ok = st.bindAll(params);
    if (ok) {
      if (st.step()) {
        found = true;
        // A null column becomes the text "None", so callers compare with "None" instead of asking
        // about nulls.
        for (int i = 0; i < st.columnCount(); ++i) row.push_back(st.columnIsNull(i) ? "None" : st.columnText(i));
      } else {
        // Getting no row counts as success only when the statement finished cleanly; done() tells
        // that end apart from a failed step.
        ok = st.done();
      }
    }
    st.reset();
    return ok;
  }
  // For statements that return no rows: true only when binding and running both succeed.
  static bool run(NSUI::NSDBStatement& st, const NSUI::NSDBParams& params) {
    st.reset();
    bool ok = st.bindAll(params) && st.run();
    st.reset();
    return ok;
  }

  NSUI::NSDBStatement findPatient, findStudy, findSeries, findImage;
  NSUI::NSDBStatement touchPatient, addPatient, touchStudy, addStudy, touchSeries, addSeries, addImage;
  NSUI::NSDBStatement seriesRow, imageCount, firstImage;
  NSUI::NSDBStatement seriesByPath, imageByFile;
};

// Lists the named statement texts, built once on the first call. Each entry takes its name from
// its constant by stringizing, so an entry always names the sql constant it holds, and any
// trailing flags fill the later fields of dicomDBLookup in order. The insert statements of
// `statements` are not in this list.
const std::vector<dicomDBLookup>& dicomDB::lookups() {
#define FW_LOOKUP(name, ...) dicomDBLookup{#name, sql::name, __VA_ARGS__}
  static const std::vector<dicomDBLookup> list = {
      FW_LOOKUP(findPatient),
      FW_LOOKUP(findStudy),
      FW_LOOKUP(findSeries),
      FW_LOOKUP(findImage),
      FW_LOOKUP(touchPatient),
      FW_LOOKUP(touchStudy),
      FW_LOOKUP(touchSeries),
      FW_LOOKUP(seriesRow),
      FW_LOOKUP(imageCount, true),
      FW_LOOKUP(firstImage),
      FW_LOOKUP(seriesByPath),
      FW_LOOKUP(imageByFile),
      FW_LOOKUP(firstSeriesOfPatient, true, true),
      FW_LOOKUP(studyCountOfPatient, true),
      FW_LOOKUP(seriesCountOfPatient, true),
      FW_LOOKUP(imageCountOfPatient, true),
      FW_LOOKUP(latestStudyOfPatient, true),
      FW_LOOKUP(seriesOfStudy, true),
      FW_LOOKUP(seriesImages, true, true),
      FW_LOOKUP(hasPatient),
      FW_LOOKUP(studyAndPathOfSeries),
      FW_LOOKUP(patientOfStudy),
      FW_LOOKUP(deleteImagesOfSeries, true),
      FW_LOOKUP(deleteSeries),
      FW_LOOKUP(seriesOfStudyIds, true),
      FW_LOOKUP(deleteStudy),
      FW_LOOKUP(studiesOfPatient, true),
      FW_LOOKUP(deletePatient),
      FW_LOOKUP(seriesAndPathsOfStudy, true),
      FW_LOOKUP(deleteSeriesOfStudy, true),
      FW_LOOKUP(deleteStudiesOfPatient, true),
      FW_LOOKUP(seriesInFolder, true),
      FW_LOOKUP(maxFavoriteId),
      FW_LOOKUP(deleteFavorite),
      FW_LOOKUP(deleteFavoriteDetails, true),
      FW_LOOKUP(findNeighbor),
      FW_LOOKUP(updateNeighbor),
      FW_LOOKUP(resetNeighborTime),
  };
#undef FW_LOOKUP
  return list;
}

// ---------------------------------------------------------------------------
// dicomDBRequest

dicomDBRequest::dicomDBRequest() = default;

// A request owns its result model, any records not yet stored and the series rows of its stored
// items, and all of them are freed with it.
dicomDBRequest::~dicomDBRequest() {
  delete result;
  for (auto* rec : records) delete rec;
  for (auto& s : done) delete s.row;
}

// ---------------------------------------------------------------------------
// dicomDBThread

dicomDBThread::dicomDBThread() { std::memset(tagBuffer, 0, sizeof tagBuffer); }

dicomDBThread::~dicomDBThread() = default;

// Runs on the request thread for each queued request. The database pointer is read once, and
// nothing runs without it.
void dicomDBThread::processRequest(NSUI::NSThreadRequest* request) {
  auto* r = static_cast<dicomDBRequest*>(request);
  dicomDB* d = database;
  if (!d) return;
  if (r->type == DB_REQUEST_SAVE_DICOM) {
    // text carries the last stored record's JSON back. It starts empty, so a batch that stores
    // nothing returns "".
    r->text.clear();
    // A closed library still frees the batch's records, because the request owns them.
    if (!d->isOpen) {
      for (auto* rec : r->records) delete rec;
      r->records.clear();
      return;
    }
    d->storeBatch(r, tagBuffer);
    // Counted down only after the store has run, so stop sees the recovery as open until its
    // records are in or it has failed.
    if (r->recovery) --d->recoveriesOpen;
    return;
  }
  // On a closed library a list request returns with no result, and its completion then answers
  // nothing.
  if (!d->isOpen) return;
  switch (r->type) {
    case DB_REQUEST_PATIENTS: d->queryPatientRows(r); break;
    case DB_REQUEST_STUDIES: d->queryStudyRows(r, tagBuffer); break;
    case DB_REQUEST_FAVORITES: d->queryFavoriteRows(r); break;
    default: break;
  }
}

// Adds the record to the last queued request when that is a plain save below kBatchLimit; false
// tells the caller to queue a new request. Only the back of the queue is tried, so records keep
// their arrival order, and the queue lock is held while checking and appending.
bool dicomDBThread::joinPendingBatch(dcmSDK::DCM_MESSAGE* record) {
  std::lock_guard<std::recursive_mutex> lock(queueMutex);
  if (stopped || !requestQueue || requestQueue->empty()) return false;
  auto* last = static_cast<dicomDBRequest*>(requestQueue->back());
  if (last == stopRequest || last->type != DB_REQUEST_SAVE_DICOM || last->recovery ||
      last->records.size() >= dicomDB::kBatchLimit)
    return false;
  last->records.push_back(record);
  return true;
}

// Clears the owner of every queued, finished and running request that names it, so
// onRequestFinished drops their results for requests that need an owner instead of calling back.
// The three locks are held together, taken in queue, result, state order, while the queues and the
// current request are walked.
void dicomDBThread::detachOwner(void* owner) {
  std::lock_guard<std::recursive_mutex> q(queueMutex);
  std::lock_guard<std::recursive_mutex> r(resultMutex);
  std::lock_guard<std::recursive_mutex> s(stateMutex);
  auto clear = [owner, this](NSUI::NSThreadRequest* req) {
    if (!req || req == stopRequest) return;
    auto* d = static_cast<dicomDBRequest*>(req);
    if (d->owner == owner) d->owner = nullptr;
  };
  if (requestQueue)
    for (auto* req : *requestQueue) clear(req);
  if (resultQueue)
    for (auto* req : *resultQueue) clear(req);
  clear(currentRequest);
}

// ---------------------------------------------------------------------------
// dicomDB: start and stop

dicomDB::dicomDB() = default;

dicomDB::~dicomDB() { stop(); }

bool dicomDB::start() {
  // The schema number to which createDB writes or raises the version row.
  dbVersion = 4;
  lastMarkerTime = 0;
  isOpen = false;
  dicomResetRecordCounts();
  recoveriesOpen = 0;
  // The thread must exist before initDB, which sets its connection and may queue a recovery on it.
  thread = new dicomDBThread();
  // Completions run onRequestFinished, which answers lists and folds stores. `this` must outlive
  // the thread, which stop ends first.
  thread->completion = [this](NSUI::NSThreadRequest* request) { onRequestFinished(request); };
  thread->database = this;
  initDB();
  // Stored files, captures and saved favourites reach the library through these three
  // notifications, and stop removes every observer of this object.
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) {
    auto cb = [this](cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data) {
      onNotification(sender, id, data);
    };
    centre->addObserver(this, nullptr, cb, NOTIFY_DICOM_FILE_STORED);
    centre->addObserver(this, nullptr, cb, NOTIFY_CAPTURE_SAVED);
    centre->addObserver(this, nullptr, cb, NOTIFY_FAVOURITE_SAVED);
  }
  // retryTick runs first after half a second and then every half second, counting down a pending
  // retry; stop unschedules it by kRetryTickKey.
  if (auto* d = cocos2d::Director::getInstanceIfExists())
    d->getScheduler()->schedule([this](float dt) { retryTick(dt); }, this, 0.5f, CC_REPEAT_FOREVER, 0.5f, false,
                                kRetryTickKey);
  favoriteCount = 0;
  return true;
}

// Returns the writable path with a trailing slash, followed by "kq/dicom/". The result always ends
// in "/", so the database file name and series paths can be appended directly.
std::string dicomDB::defaultFolder() {
  std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
  if (!writable.empty() && writable.back() != '/') writable += '/';
  return writable + "kq" + "/" + "dicom" + "/";
}

void dicomDB::initDB() {
  std::string folder = defaultFolder();
  dbFolder = folder;
  std::error_code ec;
  // Errors are kept in ec, so a folder that cannot be made shows up only as createDB failing to
  // open its file.
  if (!std::filesystem::is_directory(folder, ec)) std::filesystem::create_directories(folder, ec);
  cocos2d::log("dicom folder:%s", folder.c_str());
  if (!createDB(folder)) {
    cocos2d::log("failed to create dicomdb");
    isOpen = false;
  } else {
    isOpen = true;
  }

  // The run marker: one left behind means the last run ended before every
  // received file was recorded.
  struct timespec since {};
  // unclean stays false when the library did not open, so no recovery is queued then.
  bool unclean = false;
  if (isOpen) {
    struct stat st;
    // The marker's modification time gives the point from which files may be unrecorded
    // (leaveRunMarker sets it).
    if (stat(runMarkerPath().c_str(), &st) == 0) {
      unclean = true;
      since = st.st_mtim;
    }
    // A retry looks as far back as the recovery of this start would.
    clock_gettime(CLOCK_REALTIME, &runSince);
    // On a clean start the retry window begins one second before now. For example, a start at
    // 100.4 s gives runSince 99.4 s, so a file stamped 99.9 s is not older.
    --runSince.tv_sec;
    if (unclean) runSince = since;
    // A marker left behind stays as it is, with its date, until a run ends
    // clean: a run that ends before its recovery has run leaves the same
    // files to find.
    if (unclean) {
      // The old marker counts as written, so a clean stop of this run removes it.
      markerWritten = true;
    } else if (int fd = open(runMarkerPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); fd >= 0) {
      // Nothing here reads the text back; a later start uses only the file's existence and its
      // modification time, which here is the time of this open.
      std::string text = NSUI::getCurrentTimeString() + "\n";
      ssize_t ignored = write(fd, text.data(), text.size());
      (void)ignored;
      fsync(fd);
      close(fd);
      markerWritten = true;
    }
    // The import's temporary folder is made if missing and then emptied of what an earlier run
    // left. Both steps happen only when the library opened.
    std::filesystem::create_directories(importTempFolder(), ec);
    emptyFolder(importTempFolder());
  }

  std::string host, addresses, masks;
  NSUI::getNetworkInfo(host, addresses, masks);
  // The server's language, address and root are set before it begins. Only host is used from the
  // network info.
  server.language = currentLanguage();
  server.setPort(host.c_str(), kPort, kTitle);
  server.setRoot(folder.c_str());
  // A closed library must not acknowledge images it will never list.
  server.setStoreEnabled(isOpen);
  if (!server.BeginDicomServer()) cocos2d::log("the storage server did not start on port %s", kPort);
  // The request thread writes through `db`, while syncDb stays with the synchronous calls.
  thread->connection = &db;
  // Queued last, after the server has started and the thread's connection is set, with the old
  // marker's time as its start.
  if (unclean) queueRecovery(since);
}

bool dicomDB::openConnection(NSUI::NSDBUtil& conn, const std::string& path) {
  // Every connection of the library gets the same settings, and any one that fails makes the open
  // fail. busy_timeout makes a locked database wait up to 5000 ms before a statement fails, with
  // two connections sharing one file.
  if (!conn.open(path)) return false;
  // WAL: readers never wait for the writer, and a killed process loses no
  // committed transaction.
  return conn.execute("PRAGMA busy_timeout=5000;") && conn.execute("PRAGMA journal_mode=WAL;") &&
         conn.execute("PRAGMA synchronous=NORMAL;");
}

bool dicomDB::createDB(const std::string& folder) {
  // Both connections open the same file, "dicomDB", in the folder.
  std::string path = folder + "dicomDB";
  if (!openConnection(db, path)) {
    cocos2d::log("failed to create dicomdb");
    db.close();
    return false;
  }
  // An existing library keeps its version row: a stored number below dbVersion is raised and a
  // higher one is left alone. A version table that cannot be read or has no row fails the open.
  if (db.tableExists("version")) {
    NSUI::NSDBDataModel model;
    if (!db.getRecord("select version from version", &model) || model.getRowCount() == 0) return false;
    int stored = std::atoi(model.getValue(0, 0).c_str());
    if (stored < dbVersion) {
      if (!db.execute("update version set version=" + std::to_string(dbVersion))) {
        cocos2d::log("failed to update table 'version'.");
        return false;
      }
    }
  } else {
    // A new library gets its version table and its single row first, before the data tables.
    if (!db.createTable(kVersionStatement, "version") ||
        !db.execute("insert into version(version) values (" + std::to_string(dbVersion) + ")")) {
      cocos2d::log("failed to create table 'version'.");
      return false;
    }
  }
  // Only missing tables are made, so an existing library keeps its rows. A table that cannot be
  // made ends the open with false.
  for (size_t i = 0; i < std::size(kTableNames); ++i) {
    if (db.tableExists(kTableNames[i])) continue;
    if (!db.createTable(kTableStatements[i], kTableNames[i])) {
      cocos2d::log("failed to create table '%s'.", kTableNames[i]);
      return false;
    }
  }
  // An index that cannot be made (a full disk, a read-only file) leaves the
  // library open without it: the rows are all there and every statement
  // finds them, only slower, while a library that is not open lists nothing
  // and cannot be cleared to make room. A failed "create index" is rolled
  // back whole, and the next open makes it. Those after it wait for that
  // open too: what stopped it stops them, each would be built in full before
  // its write fails, and one that fits would keep its pages in the journal
  // (the file has no room to take them), pages a deletion then cannot use.
  for (const auto& index : kIndexes) {
    // "if not exists" lets an existing index pass without work, so every open runs the whole list.
    if (db.execute(std::string("create index if not exists ") + index.name + " on " + index.on + ";")) continue;
    cocos2d::log("the library opens without its index %s and those after it (SQLite result %d); the next open "
                 "makes them",
                 index.name, db.getLastResult());
    break;
  }
  // syncDb opens only after the schema is complete, on the same file.
  if (!openConnection(syncDb, path)) {
    cocos2d::log("failed to create dicomdb");
    return false;
  }
  return true;
}

void dicomDB::stop() {
  // The retry tick is unscheduled first, so it cannot queue a recovery on a thread that is being
  // stopped.
  if (auto* d = cocos2d::Director::getInstanceIfExists()) d->getScheduler()->unschedule(kRetryTickKey, this);
  if (thread) {
    // The thread is stopped before the statements, connections and server it uses are taken down.
    stopThread(thread);
    thread = nullptr;
  }
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
  // Rows and posts that were not sent yet are dropped together with their series rows.
  dropFolded();
  server.StopDicomServer();
  // The prepared statements belong to `db` and are released before it closes.
  stmts.reset();
  // Read before it is cleared, so that only a run whose library was open may end the marker.
  bool wasOpen = isOpen;
  {
    // The lock is held so that no synchronous call, all of which take `mutex`, is using syncDb
    // while it closes.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    isOpen = false;
    db.close();
    syncDb.close();
  }
  // A clean end: every record handed over was stored and every recovery
  // has run. Otherwise the marker stays and the next start records what is
  // missing. A record handed over after a clean end (its file placed before
  // it) brings the marker back, dated from this run's start, so the next
  // start finds that file.
  if (wasOpen && markerWritten && recoveriesOpen.load() == 0) {
    const std::string marker = runMarkerPath();
    const struct timespec since = runSince;
    // The second callback holds its own copies of the path and the time, not references into this
    // frame.
    dicomEndRun([&marker] { unlink(marker.c_str()); }, [marker, since] { leaveRunMarker(marker, since); });
  }
  // Cleared so that a second stop, such as the destructor's after an explicit one, leaves the
  // marker alone.
  markerWritten = false;
}

std::string dicomDB::getRoot() { return server.getRoot(); }

// ---------------------------------------------------------------------------
// Queueing

void dicomDB::queryPatients(const std::function<void(NSUI::NSDBDataModel*)>& callback, void* owner) {
  // An empty callback stays empty, so the request still runs but its completion has nothing to
  // call.
  std::function<void(NSUI::NSDBDataModel*, int)> rows;
  if (callback) rows = [callback](NSUI::NSDBDataModel* model, int) { callback(model); };
  queryPatients(rows, owner);
}

void dicomDB::queryPatients(const std::function<void(NSUI::NSDBDataModel*, int)>& callback, void* owner) {
  // A closed library or a missing thread queues nothing and never calls back.
  if (!isOpen || !thread) return;
  auto* r = new dicomDBRequest();
  r->type = DB_REQUEST_PATIENTS;
  r->patientRows = callback;
  r->owner = owner;
  // owned marks a request made for an owner; once detachOwner clears that owner, the completion
  // stays silent.
  r->owned = owner != nullptr;
  // Every patient list shares one key.
  r->key = dicomRequestKey("db");
  // release drops this function's reference, and r is not touched after it.
  thread->addRequest(r);
  r->release();
}

void dicomDB::queryStudies(const std::function<void(NSUI::NSDBDataModel*)>& callback, const std::string& patientId,
                           void* owner) {
  // An empty patient ID, a closed library or a missing thread queues nothing.
  if (patientId.empty() || !isOpen || !thread) return;
  auto* r = new dicomDBRequest();
  r->type = DB_REQUEST_STUDIES;
  r->callback = callback;
  r->text = patientId;
  r->owner = owner;
  r->key = dicomRequestKey(patientId);
  // r is not read after its release, so the key is copied into a local for promoteRequest first.
  int key = r->key;
  thread->addRequest(r);
  r->release();
  thread->promoteRequest(key);
}

void dicomDB::queryFavorites(const std::function<void(NSUI::NSDBDataModel*)>& callback, void* owner) {
  // No key is set here. An owner that is given makes the answer depend on that owner staying
  // attached.
  if (!isOpen || !thread) return;
  auto* r = new dicomDBRequest();
  r->type = DB_REQUEST_FAVORITES;
  r->callback = callback;
  r->owner = owner;
  r->owned = owner != nullptr;
  thread->addRequest(r);
  r->release();
}

void dicomDB::detachOwner(void* owner) {
  if (thread) thread->detachOwner(owner);
}

void dicomDB::queueRecovery(const struct timespec& since, bool retry) {
  // Counted as open before it is queued, so the thread's count-down after the store can never come
  // first.
  auto* r = new dicomDBRequest();
  r->type = DB_REQUEST_SAVE_DICOM;
  r->recovery = true;
  r->recoverSince = since;
  r->retry = retry;
  r->key = dicomRequestKey("recovery");
  ++recoveriesOpen;
  thread->addRequest(r);
  r->release();
}

void dicomDB::scheduleStoreRetry(const dicomDBRequest& finished) {
  // A finished retry frees the slot for the next one, whatever its outcome.
  if (finished.retry) storeRetry.queued = false;
  if (!finished.failed) {
    // A successful retry resets delay, wait and flags to their defaults; a successful plain store
    // changes nothing.
    if (finished.retry) storeRetry = {};
    return;
  }
  if (finished.retry) {
    // Each failed retry doubles the wait, up to 60 seconds. Starting from a delay d, the waits run
    // 2d, 4d, 8d and so on until they reach 60.
    storeRetry.delay = std::min(storeRetry.delay * 2, 60.0f);
    storeRetry.wait = storeRetry.delay;
  } else if (!storeRetry.pending) {
    // A failed plain store starts the countdown only when none is pending, so a run of failures
    // does not keep pushing the retry back.
    storeRetry.wait = storeRetry.delay;
  }
  storeRetry.pending = true;
}

void dicomDB::retryTick(float dt) {
  // Nothing happens unless a retry is pending and none is queued, the library is open and a thread
  // exists.
  if (!storeRetry.pending || storeRetry.queued || !isOpen || !thread) return;
  storeRetry.wait -= dt;
  if (storeRetry.wait > 0) return;
  // Rows need room for the journal's pages: no use trying on a disk still full.
  struct statvfs fs;
  // When free space cannot be read, the retry goes ahead. Only a readable count below
  // kRetryFreeBytes holds it back, and since wait is already at or below zero, it is checked again
  // on the next tick.
  if (statvfs(dbFolder.c_str(), &fs) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kRetryFreeBytes)
    return;
  storeRetry.queued = true;
  // A retry is a recovery from the run's start: records that failed are found again through their
  // files, which lie on disk with no image row.
  queueRecovery(runSince, true);
}

void dicomDB::onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data) {
  if (id == NOTIFY_DICOM_FILE_STORED) {
    // The record is taken out of the payload; from here on it is owned by this code or by a
    // request.
    dcmSDK::DCM_MESSAGE* rec = dicomRecordData::takeFrom(data);
    if (!rec) return;
    // With a closed library or no thread the record is freed and nothing is stored for it.
    if (!isOpen || !thread) {
      delete rec;
      return;
    }
    // The record joins a waiting batch when possible; otherwise a new batch starts with it, keyed
    // by its folder.
    if (thread->joinPendingBatch(rec)) return;
    auto* r = new dicomDBRequest();
    r->type = DB_REQUEST_SAVE_DICOM;
    r->records.push_back(rec);
    r->key = dicomRequestKey(FIELD(*rec, folder));
    thread->addRequest(r);
    r->release();
    return;
  }
  if (id != NOTIFY_CAPTURE_SAVED && id != NOTIFY_FAVOURITE_SAVED) return;
  // Captures and saved favourites become favourite rows. The payload is
  // read, never changed: other observers see the same post.
  if (!data || data->text.empty()) return;
  // The path is copied so it outlives the payload, which other observers share.
  const std::string path = data->text;
  if (id == NOTIFY_CAPTURE_SAVED) {
    float scale = 1.0f;
    auto* image = new cocos2d::Image();
    // The scale is width over height of the captured image; an unreadable image, or one of zero
    // height, keeps 1.0. For example, 1920 by 1080 gives about 1.78.
    if (image->initWithImageFile(path) && image->getHeight() > 0)
      scale = static_cast<float>(image->getWidth()) / static_cast<float>(image->getHeight());
    image->release();
    int32_t newId = addCaptureFavorite(path, scale);
    // A negative ID means no row was added, and then no FAVOURITE_ADDED is posted.
    if (newId >= 0) {
      if (auto* centre = NSUI::NSNotificationCenter::getInstance()) {
        auto* added = new NSUI::NSNotificationData();
        added->text = path;
        added->intValue = newId;
        added->floatValue = scale;
        centre->postNotification(nullptr, NOTIFY_FAVOURITE_ADDED, added, nullptr, false);
        added->release();
      }
    }
  } else {
    float scale = data->floatValue;
    // The scale is read from the file only when intValue is 100; otherwise the payload's
    // floatValue is used. A file that cannot be read gives 1.0.
    if (data->intValue == 100) {
      dcmSDK::dcmReadTag tags;
      tags.setLanguage(currentLanguage());
      scale = tags.setFile(path.c_str()) ? tags.getImageScale() : 1.0f;
    }
    addDicomFavorite(path, scale);
  }
  // Counted whether or not the row was added.
  ++favoriteCount;
  // A missing sound is silent.
  cocos2d::SimpleAudioEngine::getInstance()->playEffect("res/waterfall.wav", false, 1.0f, 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// Completion

void dicomDB::onRequestFinished(NSUI::NSThreadRequest* request) {
  auto* r = static_cast<dicomDBRequest*>(request);
  // A cancelled request answers nothing; only its result is freed here.
  if (r->cancelled) {
    delete r->result;
    r->result = nullptr;
    return;
  }
  switch (r->type) {
    case DB_REQUEST_PATIENTS:
    case DB_REQUEST_FAVORITES:
    case DB_REQUEST_STUDIES: {
      // The patient rows count what every batch finished before them
      // stored, and those batches' completions have run: each row update
      // folded or posted up to now is in the rows.
      if (r->type == DB_REQUEST_PATIENTS) countedRowUpdate = lastRowUpdate;
      // A request made for an owner answers only while the owner is attached.
      const bool needsOwner = r->type == DB_REQUEST_STUDIES || r->owned;
      // An empty list, whether nothing matched or a failed build cleared it, calls nothing.
      if (r->result && r->result->getRowCount() > 0 && (!needsOwner || r->owner)) {
        if (r->patientRows)
          r->patientRows(r->result, countedRowUpdate);
        else if (r->callback)
          r->callback(r->result);
      }
      // The model is freed after the callback returns, so a callback that keeps rows must copy
      // them.
      delete r->result;
      r->result = nullptr;
      break;
    }
    case DB_REQUEST_SAVE_DICOM:
      scheduleStoreRetry(*r);
      finishStores(r);
      // The observer hears about each record of the batch, together with whether it was new; a
      // record received again reports false.
      if (storeObserver)
        for (auto& [sop, isNew] : r->outcomes) storeObserver(sop, isNew);
      break;
    default:
      break;
  }
}

void dicomDB::finishStores(dicomDBRequest* r) {
  // (The batch's stale thumbnails and caches are gone already: storeBatch
  // removed them.)
  for (auto& item : r->done) foldPost(item);
  // The items are emptied after folding, because their rows now belong to folded.
  r->done.clear();
  postFolded();
}

void dicomDB::foldPost(dicomDBRequest::stored& item) {
  // A row update that patient rows already count takes nothing stored
  // after them.
  auto find = [this](bool rowUpdate, const std::string& key) -> foldedPost* {
    // A row update is reused only while its serial is above countedRowUpdate, that is, while no
    // patient list has answered since it was made. For example, with countedRowUpdate 5, an entry
    // of serial 5 is passed over and a new entry of serial 6 starts for the same patient.
    for (auto& f : folded)
      if (f.rowUpdate == rowUpdate && f.key == key && (!rowUpdate || f.serial > countedRowUpdate)) return &f;
    return nullptr;
  };
  foldedPost* p = find(true, item.patientID);
  if (!p) {
    // The row keeps what its first image said; the time and counts move on.
    foldedPost row;
    row.rowUpdate = true;
    row.key = item.patientID;
    row.json = item.json;
    // Serials only grow, and each patient list's completion copies the latest one into
    // countedRowUpdate.
    row.serial = ++lastRowUpdate;
    folded.push_back(std::move(row));
    p = &folded.back();
  }
  // The latest item's time wins, and the counts add up item by item. For example, two images of
  // one new series in a known study fold to studies 0, series 1, images 2.
  p->updateTime = item.updateTime;
  p->studies += item.studyNew ? 1 : 0;
  p->series += item.seriesNew ? 1 : 0;
  p->images += 1;
  // Series entries have no serial and keep folding for as long as they wait.
  if (foldedPost* e = find(false, item.seriesID)) {
    // A row that could not be built leaves the last one standing.
    if (item.row) {
      delete e->row;
      e->row = item.row;
    }
  } else {
    foldedPost record;
    record.key = item.seriesID;
    record.json = item.json;
    record.row = item.row;
    folded.push_back(std::move(record));
  }
  // folded now holds the row or has freed it, so the item gives it up and the request's destructor
  // does not free it again.
  item.row = nullptr;
}

void dicomDB::postFolded() {
  auto* centre = NSUI::NSNotificationCenter::getInstance();
  // Without a notification centre nothing can be posted, so everything folded is dropped.
  if (!centre) return dropFolded();
  cocos2d::Director* director = cocos2d::Director::getInstance();
  cocos2d::Scheduler* scheduler = director ? director->getScheduler() : nullptr;
  // Posting waits while an earlier post of this object is still pending, so a round goes out only
  // after the previous one was delivered. With no scheduler to come back later, it posts anyway.
  const bool waiting =
      centre->hasPendingNotifications(this, NOTIFY_PATIENT_ROW_UPDATE) ||
      centre->hasPendingNotifications(this, NOTIFY_SERIES_RECORD_ADDED);
  if (!folded.empty() && (!waiting || !scheduler)) {
    std::vector<foldedPost> round;
    // The entries are swapped out first, so anything folded while posting starts a new round.
    round.swap(folded);
    for (auto& f : round) {
      if (f.rowUpdate) {
        // The row update writes the summed time and counts over the first image's JSON.
        NSUI::UIJson::setJsonString(f.json, "updateTime", f.updateTime);
        NSUI::UIJson::setJsonString(f.json, "studyNumber", std::to_string(f.studies));
        NSUI::UIJson::setJsonString(f.json, "seriesNumber", std::to_string(f.series));
        NSUI::UIJson::setJsonString(f.json, "imageNumber", std::to_string(f.images));
        auto* rowUpdate = new NSUI::NSNotificationData();
        rowUpdate->text = f.json;
        rowUpdate->intValue = f.serial;
        centre->postNotification(this, NOTIFY_PATIENT_ROW_UPDATE, rowUpdate, nullptr, false);
        rowUpdate->release();
      } else {
        // seriesRowData takes the row, and the entry gives it up so the row is freed only once.
        auto* added = new seriesRowData(f.row);
        f.row = nullptr;
        added->text = f.json;
        centre->postNotification(this, NOTIFY_SERIES_RECORD_ADDED, added, nullptr, false);
        added->release();
      }
    }
  }
  // Scheduled every frame while anything is folded and unscheduled once everything is posted;
  // foldScheduled keeps it from being scheduled twice or unscheduled when it was never scheduled.
  const bool again = !folded.empty();
  if (again == foldScheduled || !scheduler) return;
  foldScheduled = again;
  if (again)
    scheduler->schedule([this](float) { postFolded(); }, this, 0, false, "dicomDB.posts");
  else
    scheduler->unschedule("dicomDB.posts", this);
}

void dicomDB::dropFolded() {
  // Frees rows that were never posted and stops the per-frame posting.
  for (auto& f : folded) delete f.row;
  folded.clear();
  if (foldScheduled) {
    foldScheduled = false;
    if (cocos2d::Director* director = cocos2d::Director::getInstance())
      if (cocos2d::Scheduler* scheduler = director->getScheduler()) scheduler->unschedule("dicomDB.posts", this);
  }
}

bool dicomDB::hasPendingPosts() {
  // True while anything is folded or a post of this object is still pending in the centre.
  if (!folded.empty()) return true;
  auto* centre = NSUI::NSNotificationCenter::getInstance();
  return centre && (centre->hasPendingNotifications(this, NOTIFY_PATIENT_ROW_UPDATE) ||
                    centre->hasPendingNotifications(this, NOTIFY_SERIES_RECORD_ADDED));
}

// ---------------------------------------------------------------------------
// The store, on the request thread

bool dicomDB::findRecord(const std::string& patientName, const std::string& patientId, const std::string& studyUID,
                         const std::string& seriesUID, const std::string& imageUID, const std::string& file,
                         dicomRecordIds& ids) {
  // Walks patient, study, series and image in turn and stops at the first level with no row. That
  // level and those below stay not found, which still counts as success; only a failed query
  // returns false. For example, a known patient with a new study sets only patientFound.
  ids = dicomRecordIds();
  if (!isOpen || !stmts) return false;
  std::vector<std::string> row;
  bool found = false;
  auto failed = [] {
    cocos2d::log("failed to search DB.");
    return false;
  };
  if (!statements::first(stmts->findPatient, {patientName, patientId}, row, found)) return failed();
  if (!found) return true;
  // The patient's stored updateTime; for a new patient, saveRecord sets it to the store time.
  ids.patientID = row[0];
  ids.patientUpdateTime = row.size() > 1 ? row[1] : "";
  ids.patientFound = true;
  if (!statements::first(stmts->findStudy, {studyUID, toId(ids.patientID)}, row, found)) return failed();
  if (!found) return true;
  ids.studyID = row[0];
  ids.studyFound = true;
  if (!statements::first(stmts->findSeries, {seriesUID, toId(ids.studyID)}, row, found)) return failed();
  if (!found) return true;
  ids.seriesID = row[0];
  ids.seriesFound = true;
  if (!statements::first(stmts->findImage, {imageUID, toId(ids.seriesID), fileIfUidCut(imageUID, file)}, row, found))
    return failed();
  if (found) {
    ids.imageID = row[0];
    ids.imageFound = true;
  }
  return true;
}

bool dicomDB::saveRecord(const dcmSDK::DCM_MESSAGE& rec, dicomRecordIds& ids) {
  // Touches the levels findRecord found and inserts those it did not, from the top down. Each new
  // row's ID is read back through its find statement and kept in ids for the level below. Any
  // failure returns false and leaves the caller to roll back the record's savepoint.
  if (!stmts) return false;
  const std::string now = NSUI::getCurrentTimeString();
  // Study and series times come from the record's dates and times, or are the store time when
  // those are too short (see dicomTime).
  const std::string studyTime = dicomTime(FIELD(rec, studyDate), FIELD(rec, studyTime), now);
  const std::string seriesTime = dicomTime(FIELD(rec, seriesDate), FIELD(rec, seriesTime), now);
  std::vector<std::string> row;
  bool found = false;
  auto fail = [](const char* text) {
    cocos2d::log("%s", text);
    return false;
  };

  if (ids.patientFound) {
    // A known patient is touched with the store time, while a known study or series gets its
    // record time.
    if (!statements::run(stmts->touchPatient, {now, toId(ids.patientID)}))
      return fail("failed to insert record into patient.");
  } else {
    if (!statements::run(stmts->addPatient, {FIELD(rec, patientName), FIELD(rec, patientID), FIELD(rec, birthDate),
                                             FIELD(rec, sex), now}))
      return fail("failed to insert record into patient.");
    if (!statements::first(stmts->findPatient, {FIELD(rec, patientName), FIELD(rec, patientID)}, row, found))
      return fail("failed to search DB.");
    if (!found) return fail("failed to insert record into patient.");
    ids.patientID = row[0];
    ids.patientUpdateTime = now;
  }

  if (ids.studyFound) {
    if (!statements::run(stmts->touchStudy, {studyTime, toId(ids.studyID)}))
      return fail("failed to insert record into study.");
  } else {
    // The study row keeps the raw DICOM date and time as well as the combined time.
    if (!statements::run(stmts->addStudy, {toId(ids.patientID), FIELD(rec, studyUID), FIELD(rec, studyID),
                                           FIELD(rec, studyDescription), FIELD(rec, studyDate), FIELD(rec, studyTime),
                                           studyTime}))
      return fail("failed to insert record into study.");
    if (!statements::first(stmts->findStudy, {FIELD(rec, studyUID), toId(ids.patientID)}, row, found))
      return fail("failed to search DB.");
    if (!found) return fail("failed to insert record into study.");
    ids.studyID = row[0];
  }

  if (ids.seriesFound) {
    if (!statements::run(stmts->touchSeries, {seriesTime, toId(ids.seriesID)}))
      return fail("failed to insert record into series.");
  } else {
    // The series path is the record's folder and is set only when the series is new; later images
    // of the series do not change it.
    if (!statements::run(stmts->addSeries, {toId(ids.studyID), FIELD(rec, seriesUID), FIELD(rec, seriesDate),
                                            FIELD(rec, seriesTime), FIELD(rec, studyDescription),
                                            FIELD(rec, seriesDescription), seriesTime, FIELD(rec, folder)}))
      return fail("failed to insert record into series.");
    if (!statements::first(stmts->findSeries, {FIELD(rec, seriesUID), toId(ids.studyID)}, row, found))
      return fail("failed to search DB.");
    if (!found) return fail("failed to insert record into series.");
    ids.seriesID = row[0];
  }

  // An image that is already recorded adds no row.
  if (ids.imageFound) return true;
  if (!statements::run(stmts->addImage, {toId(ids.seriesID), FIELD(rec, sopInstanceUID), FIELD(rec, instanceNumber),
                                         FIELD(rec, fileName)}))
    return fail("failed to insert record into image.");
  // The new row is read back with the same file condition as findRecord, so a cut UID finds the
  // row just added rather than an earlier image sharing its beginning.
  if (!statements::first(stmts->findImage,
                         {FIELD(rec, sopInstanceUID), toId(ids.seriesID),
                          fileIfUidCut(FIELD(rec, sopInstanceUID), FIELD(rec, fileName))},
                         row, found))
    return fail("failed to search DB.");
  if (!found) return fail("failed to insert record into image.");
  ids.imageID = row[0];
  return true;
}

void dicomDB::scanForRecovery(dicomDBRequest* r) {
  // The tree is scanned only once per recovery; the chunks split off below arrive marked as
  // scanned, with their files already listed.
  if (!r->recoverScanned) {
    r->recoverScanned = true;
    // The three levels of the tree: patient, study, series; dot-folders
    // (the server's and the import's temporary folders) are not part of it.
    std::vector<std::string> patients, studies, series;
    // Only folders at dbFolder's three levels are looked at.
    NSUI::listFolders(dbFolder, patients);
    for (auto& p : patients) NSUI::listFolders(p, studies);
    for (auto& s : studies) NSUI::listFolders(s, series);
    for (auto& e : series) {
      std::vector<std::string> files;
      NSUI::listFiles(e, files, false, true);
      for (auto& f : files) {
        // For example, "/w/kq/dicom/P/S/E/f1" gives the name "f1". Dot-files, files that cannot be
        // stat'ed, links and anything else that is not a regular file are left out.
        std::string name = f.substr(f.rfind('/') + 1);
        struct stat st;
        if (name.empty() || name[0] == '.' || lstat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Only files modified at or after recoverSince are taken.
        if (!notOlder(st.st_mtim, r->recoverSince)) continue;
        // Paths are kept relative to dbFolder, the form that series paths use.
        r->recoverFiles.push_back(f.substr(dbFolder.size()));
      }
    }
  }
  // When more than kRecoveryChunk files are listed, this request keeps the first kRecoveryChunk
  // and a new request at the queue's back takes the rest, which splits again the same way when it
  // runs. retry is not copied, so only this request frees the retry slot.
  if (r->recoverFiles.size() > kRecoveryChunk) {
    auto* next = new dicomDBRequest();
    next->type = DB_REQUEST_SAVE_DICOM;
    next->recovery = true;
    next->recoverScanned = true;
    next->recoverSince = r->recoverSince;
    next->key = r->key;
    next->recoverFiles.assign(r->recoverFiles.begin() + kRecoveryChunk, r->recoverFiles.end());
    r->recoverFiles.resize(kRecoveryChunk);
    // Counted as open like any recovery, before it is queued.
    ++recoveriesOpen;
    thread->addRequest(next);
    next->release();
  }
  const int language = currentLanguage();
  std::vector<std::string> row;
  for (const std::string& rel : r->recoverFiles) {
    size_t slash = rel.rfind('/');
    std::string folder = rel.substr(0, slash + 1);  // with its trailing "/", as series.path
    std::string name = rel.substr(slash + 1);
    std::vector<int64_t> seriesIds;
    {
      // Every series whose path is this folder is tried, and the file counts as known when any of
      // them holds it.
      NSUI::NSDBStatement& st = stmts->seriesByPath;
      st.reset();
      if (st.bindAll({folder}))
        while (st.step()) seriesIds.push_back(st.columnInt(0));
      st.reset();
    }
    bool known = false;
    for (int64_t id : seriesIds) {
      bool has = false;
      // A failed look-up counts as not known, so the file is described and handed to the store's
      // own look-up by UID.
      if (statements::first(stmts->imageByFile, {id, name}, row, has) && has) known = true;
    }
    if (known) continue;
    auto rec = std::make_unique<dcmSDK::DCM_MESSAGE>();
    std::string why;
    // A file that cannot be described is logged with the reason and skipped.
    if (!dcmSDK::dcmServer::describeFile((dbFolder + rel).c_str(), language, *rec, &why)) {
      cocos2d::log("recovery: %s left out: %s", rel.c_str(), why.c_str());
      continue;
    }
    // Recorded where it lies.
    std::snprintf(rec->folder, sizeof rec->folder, "%s", folder.c_str());
    std::snprintf(rec->fileName, sizeof rec->fileName, "%s", name.c_str());
    r->records.push_back(rec.release());
  }
  // The list is no longer needed once its records are built.
  r->recoverFiles.clear();
}

// The series row as the screens show it: ID, date and time, description,
// path, number of images, then from the series' first image Columns, Rows,
// Institution Name, Modality, the CT exposure and Series Number (only the
// first five when that file cannot be read). Null when the rows cannot be
// read.
NSUI::NSDBDataModel* dicomDB::seriesRowOf(int64_t seriesId, int language, char* tagBuffer) {
  // Runs on the request thread's `db` inside storeBatch's transaction, so it sees the batch's rows
  // before they are committed.
  std::vector<std::string> srow, count, first;
  bool found = false, hasCount = false, hasFirst = false;
  if (!statements::first(stmts->seriesRow, {seriesId}, srow, found) || !found ||
      !statements::first(stmts->imageCount, {seriesId}, count, hasCount) ||
      !statements::first(stmts->firstImage, {seriesId}, first, hasFirst)) {
    cocos2d::log("failed to search DB.");
    return nullptr;
  }
  auto* model = new NSUI::NSDBDataModel();
  model->addValue(srow[0]);
  // Date and time are joined with one space; either may be empty text.
  model->addValue(srow[2] + " " + srow[3]);
  model->addValue(srow[4]);
  model->addValue(srow[5]);
  // count(*) always returns a row, so the count is read whenever the look-up succeeded.
  model->addIntValue(hasCount ? std::atoi(count[0].c_str()) : 0);
  dcmSDK::dcmReader reader;
  reader.setLanguage(language);
  // Without a first image, or with a file that cannot be read, the row stops after its five
  // values.
  if (hasFirst && reader.setFile((dbFolder + srow[5] + "/" + first[0]).c_str())) {
    // Each read reuses the thread's tagBuffer, so its text is copied out before the next read.
    auto read = [&](unsigned short g, unsigned short e) {
      // An absent tag leaves "" in the buffer.
      reader.readDicomTagString(g, e, tagBuffer, 1024);
      return std::string(tagBuffer);
    };
    model->addValue(read(0x0028, 0x0011));
    model->addValue(read(0x0028, 0x0010));
    model->addValue(read(0x0008, 0x0080));
    std::string modality = read(0x0008, 0x0060);
    model->addValue(modality);
    // Only a CT series gets an exposure text; others get "", so every full row has eleven values.
    if (modality == "CT") {
      std::string kv = read(0x0018, 0x0060);
      std::string ma = read(0x0018, 0x1151);
      model->addValue(exposureText(kv, ma));
    } else {
      model->addValue("");
    }
    model->addValue(read(0x0020, 0x0011));
  }
  model->commitRow();
  return model;
}

void dicomDB::storeBatch(dicomDBRequest* r, char* tagBuffer) {
  // Statements are prepared on the first batch. If one fails, stmts is left empty and the next
  // batch tries again.
  if (!stmts) {
    stmts = std::make_unique<statements>(db);
    if (!stmts->valid()) {
      stmts.reset();
      cocos2d::log("failed to search DB.");
    }
  }
  // A failed batch frees every record and row it still holds and reports failure; its files stay
  // on disk.
  auto failAll = [&] {
    for (auto* rec : r->records) delete rec;
    r->records.clear();
    r->outcomes.clear();
    for (auto& s : r->done) delete s.row;
    r->done.clear();
    r->failed = true;
    dicomStoreFailedOnce();
  };
  if (!stmts) return failAll();
  if (r->recovery) scanForRecovery(r);
  // An empty batch, such as a recovery that found nothing new, returns without a transaction and
  // is not marked failed.
  if (r->records.empty()) return;
  // One transaction per batch, so its records become visible together at commit.
  if (!db.beginTransaction()) {
    cocos2d::log("failed to save new dicom record to DB");
    return failAll();
  }
  size_t stored = 0;

  for (dcmSDK::DCM_MESSAGE*& recPtr : r->records) {
    // From here the loop owns each record; its slot is nulled so that failAll and the destructor
    // do not free it again.
    std::unique_ptr<dcmSDK::DCM_MESSAGE> rec(recPtr);
    recPtr = nullptr;
    // Each record gets its own savepoint, so a failing record is undone alone and the rest of the
    // batch still commits.
    db.execute("SAVEPOINT record;");
    auto undo = [&](const char* text) {
      if (text) cocos2d::log("%s", text);
      // ROLLBACK TO undoes the record's changes but keeps the savepoint open, so the RELEASE that
      // follows is needed to remove it.
      db.execute("ROLLBACK TO record;");
      db.execute("RELEASE record;");
      r->failed = true;
      dicomStoreFailedOnce();
    };
    dicomRecordIds ids;
    if (!findRecord(FIELD(*rec, patientName), FIELD(*rec, patientID), FIELD(*rec, studyUID), FIELD(*rec, seriesUID),
                    FIELD(*rec, sopInstanceUID), FIELD(*rec, fileName), ids)) {
      undo(nullptr);
      continue;
    }
    if (ids.imageFound) {
      // Received again: nothing changes, nothing is posted.
      db.execute("RELEASE record;");
      ++stored;
      r->outcomes.emplace_back(FIELD(*rec, sopInstanceUID), false);
      continue;
    }
    // Taken before saveRecord, from what findRecord found.
    bool studyNew = !ids.studyFound, seriesNew = !ids.seriesFound;
    if (!saveRecord(*rec, ids)) {
      undo("failed to save new dicom record to DB");
      continue;
    }
    std::string json;
    // The JSON sent with the row update holds the row IDs, the record's patient and study fields,
    // and per-item counts of 1 or 0, which postFolded later overwrites with foldPost's sums.
    NSUI::UIJson::setJsonString(json, "patientID", ids.patientID);
    NSUI::UIJson::setJsonString(json, "studyID", ids.studyID);
    NSUI::UIJson::setJsonString(json, "seriesID", ids.seriesID);
    NSUI::UIJson::setJsonString(json, "studyIDHospital", FIELD(*rec, studyID));
    NSUI::UIJson::setJsonString(json, "patientIDHospital", FIELD(*rec, patientID));
    NSUI::UIJson::setJsonString(json, "name", FIELD(*rec, patientName));
    NSUI::UIJson::setJsonString(json, "sex", FIELD(*rec, sex));
    NSUI::UIJson::setJsonString(json, "birthday", FIELD(*rec, birthDate));
    NSUI::UIJson::setJsonString(json, "updateTime", ids.patientUpdateTime);
    NSUI::UIJson::setJsonString(json, "studyDate", dottedDate(FIELD(*rec, studyDate)));
    NSUI::UIJson::setJsonString(json, "studyDesc", FIELD(*rec, studyDescription));
    NSUI::UIJson::setJsonString(json, "studyNumber", studyNew ? "1" : "0");
    NSUI::UIJson::setJsonString(json, "seriesNumber", seriesNew ? "1" : "0");
    NSUI::UIJson::setJsonString(json, "imageNumber", "1");
    NSUI::UIJson::setJsonString(json, "dcmFolder", FIELD(*rec, folder));
    dicomDBRequest::stored item;
    item.json = json;
    item.patientID = ids.patientID;
    item.seriesID = ids.seriesID;
    item.folder = FIELD(*rec, folder);
    item.updateTime = ids.patientUpdateTime;
    item.studyNew = studyNew;
    item.seriesNew = seriesNew;
    db.execute("RELEASE record;");
    ++stored;
    r->outcomes.emplace_back(FIELD(*rec, sopInstanceUID), true);
    r->done.push_back(std::move(item));
  }
  r->records.clear();

  // Each touched series' row, once per batch, for its last record: the posts
  // fold by series, so only that record's row is ever posted. It reads as it
  // did right after that record, as no later record of the batch touched the
  // series.
  std::map<std::string, size_t> lastOfSeries;
  // Maps each series to the index of its last item. For example, items of series 7, 9, 7 keep rows
  // for items 1 and 2 only.
  for (size_t i = 0; i < r->done.size(); ++i) lastOfSeries[r->done[i].seriesID] = i;
  const int language = currentLanguage();
  for (size_t i = 0; i < r->done.size(); ++i)
    if (lastOfSeries[r->done[i].seriesID] == i)
      r->done[i].row = seriesRowOf(toId(r->done[i].seriesID), language, tagBuffer);
  // A failed commit rolls the whole batch back and fails it, including the rows built above.
  if (!db.commit()) {
    cocos2d::log("failed to save new dicom record to DB");
    db.rollback();
    return failAll();
  }
  // Recovered records are not counted with received ones, while a record received again does
  // count.
  if (!r->recovery)
    for (size_t i = 0; i < stored; ++i) dicomRecordStored();
  // The last new record's JSON goes back in text; a batch of repeats only leaves text empty.
  if (!r->done.empty()) r->text = r->done.back().json;
  // Stale thumbnails and caches go once per touched folder, here on the
  // library's thread (file removals have no place on the UI thread), and
  // before the batch's posts, which follow once the request has finished.
  std::vector<std::string> cleaned;
  for (const auto& item : r->done) {
    const std::string& folder = item.folder;
    // For example, three items in folders A, B and A clean A and B once each.
    if (folder.empty() || std::find(cleaned.begin(), cleaned.end(), folder) != cleaned.end()) continue;
    cleaned.push_back(folder);
    isImageSDK::isDcmScan::removeCacheOfFolder(dbFolder + folder);
    // The six files "thrumb0" to "thrumb5" in the series folder are removed, and missing ones are
    // ignored.
    for (int i = 0; i < 6; ++i) unlink((dbFolder + folder + "/" + "thrumb" + std::to_string(i)).c_str());
  }
}

// ---------------------------------------------------------------------------
// Lists, on the request thread

namespace {

// Collects every row of a prepared statement run with the values.
bool allRows(NSUI::NSDBStatement& st, const NSUI::NSDBParams& params, std::vector<std::vector<std::string>>& rows) {
  // Collects every row, reading nulls as "None". Returns false when the statement did not prepare,
  // a value could not be bound or a step failed, and rows then holds what was read before the
  // failure.
  rows.clear();
  st.reset();
  bool ok = st.isValid() && st.bindAll(params);
  while (ok && st.step()) {
    std::vector<std::string> row;
    for (int i = 0; i < st.columnCount(); ++i) row.push_back(st.columnIsNull(i) ? "None" : st.columnText(i));
    rows.push_back(std::move(row));
  }
  ok = ok && st.done();
  st.reset();
  return ok;
}

}  // namespace

void dicomDB::queryPatientRows(dicomDBRequest* r) {
  // The result is attached before building, so an early failure still leaves an empty model for
  // the completion to free.
  auto* model = new NSUI::NSDBDataModel();
  r->result = model;
  // These statements are prepared on `db` for this request only.
  NSUI::NSDBStatement list(db, "select ID,patientIDHospital,name,birthday,sex from patient order by updateTime desc");
  NSUI::NSDBStatement firstSeries(db, sql::firstSeriesOfPatient);
  NSUI::NSDBStatement studies(db, sql::studyCountOfPatient);
  NSUI::NSDBStatement series(db, sql::seriesCountOfPatient);
  NSUI::NSDBStatement images(db, sql::imageCountOfPatient);
  NSUI::NSDBStatement latestStudy(db, sql::latestStudyOfPatient);
  std::vector<std::vector<std::string>> patients, rows;
  auto fail = [&] {
    cocos2d::log("failed to search DB.");
    model->clear();
  };
  // Any failure empties the whole model, and the completion then calls back with nothing.
  if (!allRows(list, {}, patients)) return fail();
  for (auto& p : patients) {
    const int64_t id = toId(p[0]);
    std::vector<std::string> first;
    bool found = false;
    if (!statements::first(firstSeries, {id}, first, found)) return fail();
    // A patient with no series has no row.
    if (!found) continue;
    std::vector<std::string> nStudies, nSeries, nImages, latest;
    bool a = false, b = false, c = false, d = false;
    // All four counts come from aggregates that always give a row, so a missing one counts as a
    // failure.
    if (!statements::first(studies, {id}, nStudies, a) || !statements::first(series, {id}, nSeries, b) ||
        !statements::first(images, {id}, nImages, c) || !statements::first(latestStudy, {id}, latest, d) || !a ||
        !b || !c || !d)
      return fail();
    // Each row has eleven values: ID, hospital ID, name, dotted birthday, sex, the latest study's
    // date, then the earliest-updated series' study description and path, then the study, series
    // and image counts.
    model->addValue(p[0]);
    model->addValue(p[1]);
    model->addValue(p[2]);
    model->addValue(dottedDate(p[3]));
    model->addValue(p[4]);
    // The date of the patient's latest study, as the row updates give it.
    model->addValue(latest[0] == "None" ? "" : dottedDate(latest[0]));
    model->addValue(first[1]);
    model->addValue(first[2]);
    model->addValue(nStudies[0]);
    model->addValue(nSeries[0]);
    model->addValue(nImages[0]);
    model->commitRow();
  }
}

void dicomDB::queryStudyRows(dicomDBRequest* r, char* tagBuffer) {
  // Study rows and series rows share one model; a study row is the one whose first value is
  // "study".
  auto* model = new NSUI::NSDBDataModel();
  r->result = model;
  NSUI::NSDBStatement list(db,
      "select ID,patientID,studyIDHospital,date,time,studyDesc from study where patientID=? order by updateTime desc");
  NSUI::NSDBStatement seriesOf(db, sql::seriesOfStudy);
  NSUI::NSDBStatement count(db, sql::imageCount);
  NSUI::NSDBStatement first(db, sql::firstImage);
  auto fail = [&] {
    cocos2d::log("failed to search DB.");
    model->clear();
  };
  std::vector<std::vector<std::string>> studies, series;
  // The id is bound as text, compared with the integer column as SQLite
  // compares a quoted literal.
  if (!allRows(list, {r->text}, studies)) return fail();
  const int language = currentLanguage();
  for (auto& st : studies) {
    // A study row holds "study", its ID, the patient ID, the hospital study ID, the dotted date
    // and the description.
    model->addValue("study");
    model->addValue(st[0]);
    model->addValue(st[1]);
    model->addValue(st[2]);
    model->addValue(dottedDate(st[3]));
    model->addValue(st[5]);
    model->commitRow();
    if (!allRows(seriesOf, {toId(st[0])}, series)) return fail();
    for (auto& e : series) {
      std::vector<std::string> n, f;
      bool hasCount = false, hasFirst = false;
      if (!statements::first(count, {toId(e[0])}, n, hasCount) || !statements::first(first, {toId(e[0])}, f, hasFirst))
        return fail();
      // A series with no image, with a first file that cannot be read, or without Columns and Rows
      // gets no row; its study row is still listed.
      if (!hasFirst) continue;
      dcmSDK::dcmReader reader;
      reader.setLanguage(language);
      if (!reader.setFile((dbFolder + e[5] + "/" + f[0]).c_str())) continue;
      // A tag that cannot be read gives the fallback text.
      auto read = [&](unsigned short g, unsigned short el, const char* fallback, bool& ok) {
        ok = reader.readDicomTagString(g, el, tagBuffer, 1024);
        return std::string(ok ? tagBuffer : fallback);
      };
      bool okCols = false, okRows = false, ok = false;
      std::string cols = read(0x0028, 0x0011, "", okCols), rowsTag = read(0x0028, 0x0010, "", okRows);
      if (!okCols || !okRows) continue;
      std::string institution = read(0x0008, 0x0080, "Unknown Institution", ok);
      std::string modality = read(0x0008, 0x0060, "Unknown", ok);
      std::string dose;
      if (modality == "CT") {
        std::string kv = read(0x0018, 0x0060, "", ok), ma = read(0x0018, 0x1151, "", ok);
        dose = exposureText(kv, ma);
      }
      std::string number = read(0x0020, 0x0011, "", ok);
      // Each series row has twelve values: ID, patient ID, date and time, description, path, image
      // count, Columns, Rows, institution, modality, CT exposure and series number.
      for (const std::string& v : {e[0], r->text, e[2] + " " + e[3], e[4], e[5], n[0], cols, rowsTag, institution,
                                   modality, dose, number})
        model->addValue(v);
      model->commitRow();
    }
  }
}

void dicomDB::queryFavoriteRows(dicomDBRequest* r) {
  // Only rows with valid=1 are listed, oldest first.
  auto* model = new NSUI::NSDBDataModel();
  r->result = model;
  NSUI::NSDBStatement list(db,
      "select ID,type,message,icon,image,updateTime,scale from favorite where valid=1 order by updateTime asc");
  std::vector<std::vector<std::string>> rows;
  if (!allRows(list, {}, rows)) {
    model->clear();
    return;
  }
  std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
  for (auto& row : rows) {
    // Rows that do not have all seven columns are skipped.
    if (row.size() != 7) continue;
    // The stored image path is relative to the writable path (see addFavorite) and is made
    // absolute again here.
    row[4] = writable + row[4];
    // The float column reads back as "1.0" for a scale written as "1": the
    // screens get the scale in the text it was written with.
    if (!row[6].empty()) row[6] = NSUI::formatFloat(static_cast<float>(std::atof(row[6].c_str())), 2);
    for (auto& v : row) model->addValue(v);
    model->commitRow();
  }
}

// ---------------------------------------------------------------------------
// Synchronous look-ups

void dicomDB::getSeriesImages(NSUI::NSDBDataModel* model, const std::string& seriesId) {
  // Runs on the caller's thread, on syncDb under mutex. model is cleared first and again on
  // failure, so it holds rows only on success.
  if (!model) return;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  model->clear();
  // Instance numbers are text. In SQLite, CAST as UNSIGNED gives NUMERIC affinity, so "10" sorts
  // after "9" rather than before it, and text that is not a number sorts as 0.
  if (!syncDb.getRecord(sql::seriesImages, {static_cast<int64_t>(toId(seriesId))}, model)) {
    model->clear();
    cocos2d::log("failed to search DB.");
  }
}

bool dicomDB::hasPatient(const std::string& patientId) {
  // True only when the look-up succeeded and returned a row; a failed query reads as no patient.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  NSUI::NSDBDataModel model;
  return syncDb.getRecord(sql::hasPatient, {static_cast<int64_t>(toId(patientId))}, &model) &&
         model.getRowCount() > 0;
}

// ---------------------------------------------------------------------------
// Deletions

namespace {

// The components of a series path, or empty when one of them could leave
// the folder it is in.
std::vector<std::string> safeComponents(const std::string& path) {
  // Splits on '/' and drops empty parts. For example, "P/S//E/" gives P, S, E, while "P/../E"
  // gives nothing, so no folder is removed for it.
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  for (auto& c : parts)
    if (c == "." || c == "..") return {};
  return parts;
}

// root + the first n components, when each of them is a real folder (not a
// symbolic link) inside the root; "" otherwise.
std::string folderInside(const std::string& root, const std::vector<std::string>& parts, size_t n) {
  // Each prefix is checked with lstat, so a symbolic link anywhere on the way fails the whole
  // path, and the result ends in "/". For example, root "/r/" with P and S gives "/r/P/S/" when
  // both are real folders.
  if (n == 0 || n > parts.size()) return "";
  std::string at = root;
  for (size_t i = 0; i < n; ++i) {
    at += parts[i];
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    at += "/";
  }
  return at;
}

}  // namespace

void dicomDB::removeSeriesFolders(const std::vector<std::string>& paths, bool patientGone) {
  // Runs inside the caller's lock on mutex, after the caller's commit, and reads syncDb to see
  // what is left in a patient folder.
  std::string root = getRoot();
  // With no server root, nothing is removed.
  if (root.empty()) return;
  std::error_code ec;
  std::vector<std::string> patientFolders;
  for (const auto& path : paths) {
    auto parts = safeComponents(path);
    std::string series = folderInside(root, parts, parts.size());
    // A path whose components fail the checks stays on disk, and errors from remove_all are
    // ignored.
    if (!series.empty()) std::filesystem::remove_all(series, ec);
    // Only a path of three or more components names a patient folder, which is its first
    // component.
    if (patientGone && parts.size() >= 3 &&
        std::find(patientFolders.begin(), patientFolders.end(), parts[0]) == patientFolders.end())
      patientFolders.push_back(parts[0]);
  }
  for (const auto& patient : patientFolders) {
    // Another patient's series may share the folder (rows not written by
    // this program): then it stays.
    NSUI::NSDBDataModel left;
    // For example, patient folder "P1" counts paths from "P1/" up to "P10", which takes "P1/S/E/"
    // but not "P10/S/E/". A failed count, or any series left, keeps the folder.
    if (!syncDb.getRecord(sql::seriesInFolder, {patient + "/", patient + "0"}, &left) || left.getValue(0, 0) != "0")
      continue;
    std::string folder = folderInside(root, {patient}, 1);
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
}

bool dicomDB::deleteSeries(const std::string& seriesId) {
  // Removes one series and its images, then its study if no series is left and its patient if no
  // study is left, all in one transaction on syncDb; folders go only after the commit. Returns
  // false with nothing changed when the series does not exist or any step fails.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const int64_t id = toId(seriesId);
  if (!syncDb.beginTransaction()) return false;
  auto fail = [&] {
    syncDb.rollback();
    return false;
  };
  NSUI::NSDBDataModel m;
  if (!syncDb.getRecord(sql::studyAndPathOfSeries, {id}, &m) || m.getRowCount() == 0) return fail();
  const int64_t studyId = toId(m.getValue(0, 0));
  const std::string path = m.getValue(0, 1);
  if (!syncDb.getRecord(sql::patientOfStudy, {studyId}, &m) || m.getRowCount() == 0) return fail();
  const int64_t patientId = toId(m.getValue(0, 0));
  if (!syncDb.execute(sql::deleteImagesOfSeries, {id}) || !syncDb.execute(sql::deleteSeries, {id}))
    return fail();
  // A failed look-up is run once more; failing again ends the deletion.
  auto none = [&](const char* sql, int64_t value, bool& empty) {
    if (!syncDb.getRecord(sql, {value}, &m) && !syncDb.getRecord(sql, {value}, &m)) return false;
    empty = m.getRowCount() == 0;
    return true;
  };
  bool noSeries = false, noStudy = false;
  // For example, deleting the only series of a patient's only study removes the series, the study
  // and the patient, and then the patient's folder.
  if (!none(sql::seriesOfStudyIds, studyId, noSeries)) return fail();
  if (noSeries && !syncDb.execute(sql::deleteStudy, {studyId})) return fail();
  if (!none(sql::studiesOfPatient, patientId, noStudy)) return fail();
  if (noStudy && !syncDb.execute(sql::deletePatient, {patientId})) return fail();
  if (!syncDb.commit()) return fail();
  // patientGone is true only when the patient row was deleted.
  removeSeriesFolders({path}, noStudy);
  return true;
}

bool dicomDB::deletePatient(const std::string& patientId) {
  // Collects the series paths while deleting the images, series, studies and the patient in one
  // transaction; a patient with no studies just loses its row.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const int64_t id = toId(patientId);
  if (!syncDb.beginTransaction()) return false;
  auto fail = [&] {
    syncDb.rollback();
    return false;
  };
  NSUI::NSDBDataModel studies, series;
  std::vector<std::string> paths;
  if (!syncDb.getRecord(sql::studiesOfPatient, {id}, &studies)) return fail();
  for (int s = 0; s < studies.getRowCount(); ++s) {
    const int64_t studyId = toId(studies.getValue(s, 0));
    if (!syncDb.getRecord(sql::seriesAndPathsOfStudy, {studyId}, &series)) return fail();
    for (int e = 0; e < series.getRowCount(); ++e) {
      if (!syncDb.execute(sql::deleteImagesOfSeries, {toId(series.getValue(e, 0))})) return fail();
      paths.push_back(series.getValue(e, 1));
    }
    if (!syncDb.execute(sql::deleteSeriesOfStudy, {studyId})) return fail();
  }
  // Studies and the patient go last, once every series below them is gone.
  if (!syncDb.execute(sql::deleteStudiesOfPatient, {id}) || !syncDb.execute(sql::deletePatient, {id}))
    return fail();
  if (!syncDb.commit()) return fail();
  // Folders only after the commit: a failure above leaves every file.
  removeSeriesFolders(paths, true);
  return true;
}

// ---------------------------------------------------------------------------
// Favourites and neighbours

int32_t dicomDB::getMaxValue(const std::string& table, const std::string& column, bool* ok) {
  // Takes mutex itself; because the mutex is recursive, callers that already hold it can call
  // this.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (ok) *ok = false;
  // Only the library's own table and column names come here.
  if (table != "favorite" || column != "ID") return 0;
  NSUI::NSDBDataModel m;
  if (!syncDb.getRecord(sql::maxFavoriteId, &m) || m.getRowCount() == 0) {
    cocos2d::log("failed to search DB.");
    return 0;
  }
  if (ok) *ok = true;
  return std::atoi(m.getValue(0, 0).c_str());  // an empty table gives "None": 0
}

void dicomDB::addFavoriteMarker() {
  // Adds at most one marker favourite per 30000000 seconds since this run's last one.
  // lastMarkerTime is 0 after start, so the first call adds a marker, and a clock set back makes
  // the unsigned difference wrap to a large value, which adds one too. The time is stored before
  // the insert, so a failed insert is not tried again within that span.
  if (!isOpen) return;
  uint32_t t = static_cast<uint32_t>(static_cast<int64_t>(std::time(nullptr)));
  if (static_cast<uint32_t>(t - lastMarkerTime) < 30000000u) return;
  lastMarkerTime = t;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!syncDb.beginTransaction()) return;
  bool ok = false;
  // The next ID is max+1, read inside the same transaction under mutex, so two adds through this
  // object cannot take the same ID. For example, an empty table reads 0 and gives ID 1.
  int32_t id = getMaxValue("favorite", "ID", &ok) + 1;
  if (ok && syncDb.execute("insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) values "
                           "(?,3,'','','',1,?,1.0)",
                           {static_cast<int64_t>(id), NSUI::getCurrentTimeString()}) &&
      syncDb.commit())
    return;
  cocos2d::log("failed to insert record into favorite.");
  syncDb.rollback();
}

int32_t dicomDB::addFavorite(int type, const std::string& path, float scale) {
  // Adds a marker first if one is due, then the favourite in its own transaction. Returns the new
  // ID, or -1 when the library is closed, the path lies outside the writable path or the insert
  // fails.
  if (!isOpen) return -1;
  addFavoriteMarker();
  std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
  if (writable.empty() || path.compare(0, writable.size(), writable) != 0) {
    cocos2d::log("favourite %s lies outside the writable path; not recorded", path.c_str());
    return -1;
  }
  // The path is stored relative: the writable path is cut off here and put back by
  // queryFavoriteRows. For example, writable "/w/" and path "/w/cap/a.png" store "cap/a.png".
  std::string image = path.substr(writable.size());
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!syncDb.beginTransaction()) return -1;
  bool ok = false;
  int32_t id = getMaxValue("favorite", "ID", &ok) + 1;
  if (ok && syncDb.execute("insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) values "
                           "(?,?,'','',?,1,?,?)",
                           {static_cast<int64_t>(id), static_cast<int64_t>(type), image, NSUI::getCurrentTimeString(),
                            NSUI::formatFloat(scale, 2)}) &&
      syncDb.commit())
    return id;
  cocos2d::log("failed to insert record into favorite.");
  syncDb.rollback();
  return -1;
}

int32_t dicomDB::addCaptureFavorite(const std::string& path, float scale) {
  return addFavorite(FAVORITE_TYPE_CAPTURE, path, scale);
}

void dicomDB::addDicomFavorite(const std::string& path, float scale) { addFavorite(FAVORITE_TYPE_DICOM, path, scale); }

bool dicomDB::deleteFavorite(int32_t id) {
  // The favourite and its details are deleted together or not at all; an ID with no rows still
  // succeeds, with nothing deleted.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!syncDb.beginTransaction()) return false;
  if (syncDb.execute(sql::deleteFavorite, {static_cast<int64_t>(id)}) &&
      syncDb.execute(sql::deleteFavoriteDetails, {static_cast<int64_t>(id)}) && syncDb.commit())
    return true;
  syncDb.rollback();
  return false;
}

void dicomDB::saveNeighbor(int32_t device, const std::string& name, const std::string& ip, const std::string& port,
                           const std::string& appid) {
  // Updates the neighbour with this appid, or inserts one, in one transaction; any failure is
  // rolled back without a report.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!syncDb.beginTransaction()) return;
  const std::string now = NSUI::getCurrentTimeString();
  NSUI::NSDBDataModel m;
  bool ok = syncDb.getRecord(sql::findNeighbor, {appid}, &m);
  // The ID of the first matching row is used.
  if (ok && m.getRowCount() > 0)
    ok = syncDb.execute(sql::updateNeighbor,
                        {static_cast<int64_t>(device), name, now, port, ip, static_cast<int64_t>(toId(m.getValue(0, 0)))});
  else if (ok)
    ok = syncDb.execute("insert into neighbor(device,name,lastTime,saveType,ip,port,appid,wifi) values (?,?,'',3,?,?,?,?)",
                        {static_cast<int64_t>(device), name, ip, port, appid, now});
  if (!(ok && syncDb.commit())) syncDb.rollback();
}

void dicomDB::resetNeighborTime(const std::string& appid) {
  // Sets the stored time of the appid's neighbour to midnight today: the first ten characters of
  // the current time string followed by " 00:00:00". A neighbour that is not found changes
  // nothing.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!syncDb.beginTransaction()) return;
  NSUI::NSDBDataModel m;
  if (!syncDb.getRecord(sql::findNeighbor, {appid}, &m) || m.getRowCount() == 0) {
    syncDb.rollback();
    return;
  }
  std::string today = NSUI::getCurrentTimeString().substr(0, 10) + " 00:00:00";
  if (!(syncDb.execute(sql::resetNeighborTime, {today, static_cast<int64_t>(toId(m.getValue(0, 0)))}) &&
        syncDb.commit()))
    syncDb.rollback();
}

void dicomDB::getNeighbors(std::vector<dcmNeighbor>& list) {
  // Reads every neighbour on syncDb under mutex, newest lastTime first; a failed query leaves the
  // list empty.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  list.clear();
  NSUI::NSDBDataModel m;
  if (!syncDb.getRecord("select device,name,lastTime,saveType,ip,ID,wifi,appid,port from neighbor order by lastTime desc",
                        &m))
    return;
  for (int r = 0; r < m.getRowCount(); ++r) {
    dcmNeighbor n;
    // Numbers are parsed with atoi, so text that is not a number gives 0.
    n.device = std::atoi(m.getValue(r, 0).c_str());
    n.name = m.getValue(r, 1);
    n.lastTime = m.getValue(r, 2);
    n.saveType = std::atoi(m.getValue(r, 3).c_str());
    n.ip = m.getValue(r, 4);
    n.ID = std::atoi(m.getValue(r, 5).c_str());
    n.wifi = m.getValue(r, 6);
    n.appid = m.getValue(r, 7);
    n.port = m.getValue(r, 8);
    list.push_back(n);
  }
}
