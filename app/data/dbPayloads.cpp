/*
 * Implements the owning notification payloads and a process-wide count of records handed over to
 * the library. Each payload keeps its pointer in userData, deletes it on destruction or re-init,
 * and hands it out through take functions that clear the field, so one owner remains. A record
 * payload built with a non-null record counts as in flight under the run-end mutex, and
 * dicomEndRun decides under that same mutex, leaving a late callback for the next hand-over.
 */
#include "app/data/dbPayloads.h"

#include <mutex>
#include <utility>

namespace {
std::atomic<int64_t> g_inFlight{0};
std::atomic<bool> g_failed{false};
// Orders hand-overs against the end of a run, and holds what a record
// handed over after a clean end has to do. Never destroyed: a record may be
// handed over while the process exits.
struct RunEnd {
  std::mutex mutex;
  std::function<void()> late;
};
RunEnd& runEnd() {
  // Allocated and never freed, so a hand-over during static destruction still finds a live mutex.
  static auto* end = new RunEnd;
  return *end;
}

void handedOver() {
  RunEnd& end = runEnd();
  std::lock_guard<std::mutex> lock(end.mutex);
  // The callback is moved out and cleared before it runs, so only the first hand-over after a
  // clean end runs it. It runs under the lock, so it must not call anything that takes this mutex.
  if (end.late) {
    std::function<void()> late = std::move(end.late);
    end.late = nullptr;
    late();
  }
  g_inFlight.fetch_add(1);
}
}  // namespace

dicomRecordData::dicomRecordData(dcmSDK::DCM_MESSAGE* rec) {
  userData = rec;
  if (rec) handedOver();
}

// Deletes only a record still held; a taken one left null here.
dicomRecordData::~dicomRecordData() { delete takeRecord(); }

bool dicomRecordData::init() {
  delete takeRecord();
  return NSNotificationData::init();
}

dcmSDK::DCM_MESSAGE* dicomRecordData::takeRecord() {
  auto* rec = static_cast<dcmSDK::DCM_MESSAGE*>(userData);
  userData = nullptr;
  return rec;
}

dcmSDK::DCM_MESSAGE* dicomRecordData::takeFrom(NSUI::NSNotificationData* data) {
  auto* own = dynamic_cast<dicomRecordData*>(data);
  return own ? own->takeRecord() : nullptr;
}

seriesRowData::seriesRowData(NSUI::NSDBDataModel* row) { userData = row; }

seriesRowData::~seriesRowData() { delete takeRow(); }

bool seriesRowData::init() {
  delete takeRow();
  return NSNotificationData::init();
}

NSUI::NSDBDataModel* seriesRowData::takeRow() {
  auto* row = static_cast<NSUI::NSDBDataModel*>(userData);
  userData = nullptr;
  return row;
}

NSUI::NSDBDataModel* seriesRowData::takeFrom(NSUI::NSNotificationData* data) {
  auto* own = dynamic_cast<seriesRowData*>(data);
  return own ? own->takeRow() : nullptr;
}

int64_t dicomRecordsInFlight() { return g_inFlight.load(); }
bool dicomStoreFailed() { return g_failed.load(); }
// Decrements without the lock; only hand-overs, resets and run ends are ordered by it.
void dicomRecordStored() { g_inFlight.fetch_sub(1); }
void dicomStoreFailedOnce() { g_failed.store(true); }
void dicomResetRecordCounts() {
  RunEnd& end = runEnd();
  std::lock_guard<std::mutex> lock(end.mutex);
  g_inFlight.store(0);
  g_failed.store(false);
  end.late = nullptr;
}

bool dicomEndRun(const std::function<void()>& clean, std::function<void()> late) {
  RunEnd& end = runEnd();
  std::lock_guard<std::mutex> lock(end.mutex);
  // With one record still in flight the result is false, `clean` does not run and no late callback
  // is stored.
  if (g_inFlight.load() > 0 || g_failed.load()) return false;
  if (clean) clean();
  end.late = std::move(late);
  return true;
}
