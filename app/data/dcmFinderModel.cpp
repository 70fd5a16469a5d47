/*
 * Keeps the query and retrieve table in step with the library's notifications. open() loads the
 * saved node into the form and subscribes to four notification ids, and search() clears the rows,
 * saves the node and asks the library for patients matching the name. Each study record appends a
 * study row and at once queries that study's series; each series record is inserted just below its
 * study row. download() asks the library to fetch a series, and the retrieve state and progress
 * reports then mark rows running or idle. Rows are Ref objects held in rows_, released when
 * cleared, and every change is announced through the events callbacks.
 */
#include "app/data/dcmFinderModel.h"

#include <filesystem>

#include "engine/cocos2d.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/UILocalConfig.h"

namespace {
// The ids open() subscribes to and onNotification() dispatches on; any other id reaching the
// handler is ignored.
const int kFinderIds[] = {NOTIFY_FIND_STUDY_RECORD, NOTIFY_FIND_SERIES_RECORD, NOTIFY_RETRIEVE_PROGRESS,
                          NOTIFY_RETRIEVE_STATE};
}

// Each library entry point in calls_ is tested before use, so an empty one just skips that
// request.
dcmFinderModel::dcmFinderModel(dcmModelCalls calls) : calls_(std::move(calls)) {}

// Unsubscribing here keeps the centre from calling a lambda that captures this after the model is
// gone.
dcmFinderModel::~dcmFinderModel() { close(); }

void dcmFinderModel::open() {
  // The form texts are reread on every open, even when already listening; a key never saved gives
  // an empty text.
  formIP = NSUI::UILocalConfig::getStringForKey("dicomServerIP", "");
  formPort = NSUI::UILocalConfig::getStringForKey("dicomServerPort", "");
  formTitle = NSUI::UILocalConfig::getStringForKey("dicomServerTitle", "");
  // The guard keeps repeated opens from registering the observers twice.
  if (listening_) return;
  auto* centre = NSUI::NSNotificationCenter::getInstance();
  // Without a centre listening_ stays false, so a later open() tries again.
  if (!centre) return;
  listening_ = true;
  for (int id : kFinderIds)
    centre->addObserver(
        this, nullptr,
        [this](cocos2d::Ref*, unsigned int i, NSUI::NSNotificationData* d) { onNotification(i, d); }, id);
}

void dcmFinderModel::close() {
  if (listening_) {
    if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
    listening_ = false;
  }
  // No removed events are sent here, unlike search(), so a screen still bound to the events is not
  // told of these rows.
  for (auto* r : rows_) r->release();
  rows_.clear();
}

// Linear scan; -1 for a row not in the table, which download(int) rejects.
int dcmFinderModel::indexOf(const listObject* row) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i] == row) return static_cast<int>(i);
  return -1;
}

std::string dcmFinderModel::downloadFolder() {
  return cocos2d::FileUtils::getInstance()->getWritablePath() + "tmp/dicomdown/";
}

std::vector<std::pair<std::string, std::string>> dcmFinderModel::cellTexts(const listObject& row) {
  if (!row.isStudy)
    return {{"seriesid", row.seriesNumber},
            {"modality", row.modality},
            {"number", row.imageCount},
            {"desc", row.seriesDescription}};
  return {{"name", row.patientName},    {"id", row.patientID},  {"sex", row.sex},
          {"birthday", row.birthDate},  {"hospital", row.institution}, {"studyid", row.studyID},
          {"studydate", row.dateTime},  {"desc", row.studyDescription}};
}

bool dcmFinderModel::search(const std::string& ip, const std::string& port, const std::string& title,
                            const std::string& patient) {
  std::string name = patient;
  NSUI::trim(name);
  // A patient text of "  Li " becomes "*Li*"; an empty one becomes "**".
  const std::string pattern = "*" + name + "*";
  // Checked before any row is dropped, so a refused search leaves the old table and saved node as
  // they were; an empty title is allowed.
  if (ip.empty() || port.empty()) {
    message("Check the IP and PORT");
    return false;
  }
  // Popping from the back makes each announced index the last one: with 3 rows the screen gets
  // removed(2), removed(1), removed(0).
  while (!rows_.empty()) {
    listObject* gone = rows_.back();
    rows_.pop_back();
    if (events.removed) events.removed(static_cast<int>(rows_.size()));
    // Released only after the event, so the row is still alive while the screen handles its
    // removal.
    gone->release();
  }
  formIP = ip;
  formPort = port;
  formTitle = title;
  NSUI::UILocalConfig::setStringForKey("dicomServerIP", ip);
  NSUI::UILocalConfig::setStringForKey("dicomServerPort", port);
  NSUI::UILocalConfig::setStringForKey("dicomServerTitle", title);
  // Kept apart from the form texts so rows arriving later are stamped with the node this search
  // went to.
  searchIP_ = ip;
  searchPort_ = port;
  searchTitle_ = title;
  // The typed title is the node's (called) AE title; the own title is the
  // library's default.
  if (calls_.findPatientByName) calls_.findPatientByName(ip, port, title, "", pattern);
  return true;
}

bool dcmFinderModel::download(int index) {
  // Also rejects the -1 that download(listObject*) passes for a row not in the table.
  if (index < 0 || index >= static_cast<int>(rows_.size())) return false;
  listObject* row = rows_[index];
  if (row->isStudy || row->running || row->requested) return false;
  // Marked and announced before the folder check and the library call; every failure below clears
  // the mark again.
  row->requested = true;
  updated(index);
  const std::string folder = downloadFolder();
  std::error_code ec;
  // The error_code overloads do not throw; the second check catches both a failed creation and a
  // path that exists but is not a directory.
  if (!std::filesystem::is_directory(folder, ec)) std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) {
    message("Failed to create buffer");
    row->requested = false;
    updated(index);
    return false;
  }
  GetTaskRecord f{row->nodeIP,   row->nodePort,   row->nodeTitle,   "",
                  row->studyUID, row->seriesUID, folder,           row->patientName,
                  row->seriesNumber, row->modality};
  // An empty getSeriesByUID counts as a refusal.
  bool accepted = calls_.getSeriesByUID && calls_.getSeriesByUID(f);
  if (!accepted) {
    // The library already holds this series (another row or an earlier
    // opening asked for it): no report will ever name this row.
    row->requested = false;
    updated(index);
    return false;
  }
  // True only means the library took the request; the row turns running later, in retrieveState().
  return true;
}

void dcmFinderModel::onNotification(unsigned int id, NSUI::NSNotificationData* data) {
  if (!data) return;
  switch (id) {
    case NOTIFY_FIND_STUDY_RECORD:
      // userData is cast by the notification id; a record without userData is dropped.
      if (auto* rec = static_cast<FindStudyRecord*>(data->userData)) addStudy(*rec);
      break;
    case NOTIFY_FIND_SERIES_RECORD:
      if (auto* rec = static_cast<FindSeriesRecord*>(data->userData)) addSeries(*rec);
      break;
    case NOTIFY_RETRIEVE_PROGRESS:
      retrieveProgress(data->text);
      break;
    case NOTIFY_RETRIEVE_STATE:
      retrieveState(data->text);
      break;
    default:
      break;
  }
}

void dcmFinderModel::insertRow(int index, listObject* row) {
  rows_.insert(rows_.begin() + index, row);
  if (events.inserted) events.inserted(index);
}

void dcmFinderModel::addStudy(const FindStudyRecord& rec) {
  auto* row = new listObject;
  row->isStudy = true;
  row->dateTime = rec[0];
  row->institution = rec[1];
  row->studyDescription = rec[2];
  row->patientName = rec[3];
  row->patientID = rec[4];
  row->birthDate = rec[5];
  row->sex = rec[6];
  row->studyUID = rec[7];
  row->studyID = rec[8];
  row->nodeIP = searchIP_;
  row->nodePort = searchPort_;
  row->nodeTitle = searchTitle_;
  // The series query goes out as soon as the study arrives, to the row's node; its answers come
  // back as series records.
  if (calls_.findStudyByUID) calls_.findStudyByUID(row->nodeIP, row->nodePort, row->nodeTitle, "", row->studyUID);
  // Hidden before the row is announced, so that a screen redrawing on the
  // event already sees it gone.
  help_ = false;
  insertRow(static_cast<int>(rows_.size()), row);
}

void dcmFinderModel::addSeries(const FindSeriesRecord& rec) {
  auto* row = new listObject;
  // rec[0] is not read.
  row->modality = rec[1];
  row->seriesDescription = rec[2];
  row->studyUID = rec[3];
  row->seriesUID = rec[4];
  row->seriesNumber = rec[5];
  row->imageCount = rec[6];
  row->nodeIP = searchIP_;
  row->nodePort = searchPort_;
  row->nodeTitle = searchTitle_;
  // With no matching study row the series goes to the end of the table.
  int at = static_cast<int>(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    const listObject* study = rows_[i];
    // Only the first study row with the UID is used. Insertion is right after it, so a later
    // series comes before earlier ones: study at 0, series A at 1, then series B goes to 1 and A
    // moves to 2.
    if (study->isStudy && study->studyUID == rec[3]) {
      row->patientName = study->patientName;
      row->nodeIP = study->nodeIP;
      row->nodePort = study->nodePort;
      row->nodeTitle = study->nodeTitle;
      at = static_cast<int>(i) + 1;
      break;
    }
  }
  insertRow(at, row);
}

// No bounds check: callers pass indices from their own loops over rows_.
void dcmFinderModel::setIdle(int index) {
  rows_[index]->running = false;
  rows_[index]->requested = false;
  updated(index);
}

void dcmFinderModel::retrieveProgress(const std::string& text) {
  std::vector<std::string> f;
  NSUI::splitString(text, "|", f);
  // Only reports of exactly five "|"-separated fields whose second field is "0" end a retrieve;
  // any other report is ignored.
  if (f.size() != 5 || f[1] != "0") return;
  bool ended = false;
  for (size_t i = 0; i < rows_.size(); ++i) {
    listObject* row = rows_[i];
    // Every running series row with the report's UID goes idle, not only the first.
    if (row->isStudy || !row->running || row->seriesUID != f[0]) continue;
    setIdle(static_cast<int>(i));
    ended = true;
  }
  // The message shows once per report, and only when a row was ended and the fourth or fifth field
  // is not "0".
  if (ended && (f[3] != "0" || f[4] != "0")) message("Failed to download the whole series");
}

// The report names the active series: a requested row with that UID turns running, announced only
// on the change, and every other running row goes idle, even one whose own UID differs. A
// requested row for another UID keeps waiting.
void dcmFinderModel::retrieveState(const std::string& uid) {
  for (size_t i = 0; i < rows_.size(); ++i) {
    listObject* row = rows_[i];
    if (row->isStudy) continue;
    if (row->requested && row->seriesUID == uid) {
      if (!row->running) {
        row->running = true;
        updated(static_cast<int>(i));
      }
    } else if (row->running) {
      setIdle(static_cast<int>(i));
    }
  }
}
