// What the library's work per record, file and row costs as the library
// grows: every statement it runs per stored record, recovered file, listed
// or deleted row reaches its rows through an index, in a library it made and
// in one made before its newest indexes, and a store batch reads each
// touched series' row once, whatever the number of its records.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/data/dbPayloads.h"
#include "engine/cocos2d.h"
#include "support/hook_gate.h"
#include "support_library.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "tools/dcmfixtures/library.h"

using libtest::Library;

namespace {

// A library file, made either by the library or as an earlier version
// made it, then filled and opened once by the library.
std::string makeLibrary(Library& lib, bool earlier, int series, int big) {
  std::filesystem::create_directories(lib.root());
  cocos2d::FileUtils::getInstance()->setWritablePath(lib.writable);
  if (earlier) {
    EXPECT_EQ(libtest::sh("sqlite3 '" + lib.file() + "' \"" + libtest::kEarlierSchema + "\""), 0);
  } else {
    lib.start();
    lib.stop();
  }
  EXPECT_EQ(libtest::sh("sqlite3 '" + lib.file() + "' \"" + libtest::libraryRows(series, big) + "\""), 0);
  const std::string before = lib.scalar(libtest::kRowsDigest);
  cocos2d::FileUtils::getInstance()->setWritablePath(lib.writable);
  lib.start();
  EXPECT_TRUE(lib.db->isOpen);
  lib.stop();
  EXPECT_EQ(lib.scalar("select count(*) from sqlite_master where name='sqlite_stat1'"), "0");
  return before;
}

struct Connection {
  sqlite3* db = nullptr;
  explicit Connection(const std::string& file) { sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr); }
  ~Connection() { sqlite3_close(db); }

  // The plan's lines, as EXPLAIN QUERY PLAN words them.
  std::vector<std::string> plan(const std::string& sql) {
    std::vector<std::string> lines;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr) != SQLITE_OK)
      return {"cannot prepare: " + std::string(sqlite3_errmsg(db))};
    while (sqlite3_step(st) == SQLITE_ROW) lines.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
    sqlite3_finalize(st);
    return lines;
  }

  // The virtual machine steps of one run with every value 1 (patient 1,
  // study 1, series 1, the first favourite and neighbour; a text that no
  // row holds), its changes undone: the work it does.
  long steps(const std::string& sql) {
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) sqlite3_bind_int64(st, i, 1);
      while (sqlite3_step(st) == SQLITE_ROW) {
      }
      n = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0);
      sqlite3_finalize(st);
    }
    sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
    return n;
  }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (auto& l : lines) text += "\n  " + l;
  return text;
}

}  // namespace

// Each statement on a library of 8,000 series, one of them of 5,000 images:
// no table is read whole and no rows are sorted but those a statement
// returns in an order of their own; and one that finds at most one row by
// its whole key does no more work there than in a library of 40 series, one
// of 50 images. Both for a library made now and for one made before its
// newest indexes, whose rows stay as they were.
TEST(LibraryLookups, EveryStatementPerRecordFileOrRowFindsItsRowsThroughAnIndex) {
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "library made before the indexes" : "library made now");
    Library small, big;
    makeLibrary(small, earlier, 40, 50);
    const std::string before = makeLibrary(big, earlier, 8000, 5000);
    EXPECT_EQ(big.scalar(libtest::kRowsDigest), before);

    Connection smallDb(small.file()), bigDb(big.file());
    ASSERT_FALSE(dicomDB::lookups().empty());
    for (const dicomDBLookup& l : dicomDB::lookups()) {
      SCOPED_TRACE(l.name);
      const std::vector<std::string> plan = bigDb.plan(l.sql);
      for (const std::string& line : plan) {
        EXPECT_NE(line.rfind("SCAN ", 0), 0u) << l.sql << joined(plan);
        if (!l.sortsRows) {
          EXPECT_EQ(line.find("TEMP B-TREE"), std::string::npos) << l.sql << joined(plan);
        }
      }
      if (l.readsAll) continue;
      const long few = smallDb.steps(l.sql), many = bigDb.steps(l.sql);
      EXPECT_GT(few, 0) << l.sql;
      EXPECT_EQ(many, few) << l.sql << joined(plan);
    }
  }
}

// A batch of 19 records of one series (queued while the request thread was
// held in the batch before it): the series' row, posted once for the batch,
// is read once for it and counts every image.
TEST(LibraryLookups, BatchReadsEachTouchedSeriesRowOnce) {
  struct Trace {
    fwtest::HookGate gate;
    std::atomic<bool> held{false};
    std::atomic<int> rowReads{0};
  } trace;
  const char* findPatient = nullptr;
  const char* seriesRow = nullptr;
  for (const dicomDBLookup& l : dicomDB::lookups()) {
    if (std::strcmp(l.name, "findPatient") == 0) findPatient = l.sql;
    if (std::strcmp(l.name, "seriesRow") == 0) seriesRow = l.sql;
  }
  ASSERT_TRUE(findPatient && seriesRow);

  Library lib;
  lib.start();
  ASSERT_TRUE(lib.db->isOpen);
  std::vector<dcmSDK::DCM_MESSAGE*> records;
  for (auto& image : dcmfixtures::writeLibrary(lib.dir + "/src", 1, 1, 1, 20)) {
    auto* rec = new dcmSDK::DCM_MESSAGE();
    std::string why;
    ASSERT_TRUE(dcmSDK::dcmServer::describeFile(image.path.c_str(), 0, *rec, &why)) << why;
    const std::string placing = lib.root() + "placing";
    std::filesystem::copy_file(image.path, placing);
    ASSERT_TRUE(dcmSDK::dcmServer::placeFile(placing.c_str(), lib.root().c_str(), *rec, &why)) << why;
    records.push_back(rec);
  }

  // The request thread starts with the first record; until then nothing
  // uses its connection.
  struct Context {
    Trace* trace;
    const char* findPatient;
    const char* seriesRow;
  } context{&trace, findPatient, seriesRow};
  sqlite3_trace_v2(
      lib.db->db.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* c, void*, void* x) {
        auto* ctx = static_cast<Context*>(c);
        const char* sql = static_cast<const char*>(x);
        if (std::strcmp(sql, ctx->seriesRow) == 0) ++ctx->trace->rowReads;
        if (std::strcmp(sql, ctx->findPatient) == 0 && !ctx->trace->held.exchange(true)) ctx->trace->gate.hold();
        return 0;
      },
      &context);

  auto post = [&](dcmSDK::DCM_MESSAGE* rec) {
    auto* data = new dicomRecordData(rec);
    lib.db->onNotification(nullptr, NOTIFY_DICOM_FILE_STORED, data);
    data->release();
  };
  post(records[0]);
  trace.gate.waitUntilReached();
  for (size_t i = 1; i < records.size(); ++i) post(records[i]);
  trace.gate.open();
  ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() == records.size(); }));
  lib.drain();

  EXPECT_EQ(trace.rowReads.load(), 2);
  ASSERT_EQ(lib.count(NOTIFY_SERIES_RECORD_ADDED), 2u);
  const libtest::Post& last = lib.posts.back();
  ASSERT_EQ(last.id, NOTIFY_SERIES_RECORD_ADDED);
  ASSERT_TRUE(last.hasRow);
  ASSERT_EQ(last.row.size(), 11u);
  EXPECT_EQ(last.row[4], "20");
  EXPECT_EQ(last.row[5], "16");
  EXPECT_EQ(last.row[6], "16");
}
