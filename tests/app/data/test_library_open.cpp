// Opening the library: the folder, the file, the schema and its version, the
// indexes (an older file on a disk that cannot take its new ones opens
// without them) and WAL, and the storage server, which refuses images while
// the file cannot be used.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/namespaces.h"
#include "support/thread_delay.h"
#include "support_library.h"
#include "tools/dcmfixtures/library.h"

using libtest::Library;

namespace {

const std::vector<std::pair<std::string, std::string>> kSchema = {
    {"version", "create table version (ID integer primary key autoincrement,version integer)"},
    {"patient",
     "create table patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,birthday TEXT,"
     "patientIDHospital TEXT,updateTime TEXT)"},
    {"study",
     "create table study (ID integer primary key autoincrement,patientID integer,studyUID TEXT,studyIDHospital TEXT,"
     "studyDesc TEXT,date TEXT,time TEXT,updateTime TEXT)"},
    {"series",
     "create table series (ID integer primary key autoincrement,studyID integer,seriesUID TEXT,date TEXT,time TEXT,"
     "studyDesc,SeriesDesc TEXT,updateTime TEXT,path TEXT)"},
    {"image", "create table image (ID integer primary key autoincrement,seriesID integer,imageUID TEXT,instanceID TEXT,file TEXT)"},
    {"neighbor",
     "create table neighbor (ID integer primary key autoincrement,device integer,ip TEXT,port TEXT,name TEXT,"
     "saveType integer,lastTime TEXT,wifi TEXT,appid TEXT)"},
    {"favorite",
     "create table favorite (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,image TEXT,"
     "valid integer,updateTime datetime,scale float)"},
    {"favoriteDetail",
     "create table favoriteDetail (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,"
     "image TEXT,valid integer,updateTime datetime,scale float,favoriteID integer not null)"},
};

// SQLite keeps the statement as given, except that it spells the leading
// "create table" in capitals.
std::string stored(const std::string& create) { return "CREATE TABLE" + create.substr(12); }

bool echoAnswered() {
  return libtest::sh("echoscu -aec fernwick 127.0.0.1 4587 >/dev/null 2>&1") == 0;
}

using Rows = std::vector<std::vector<std::string>>;

// The rows of every table but those of patient 2 of libtest::libraryRows
// (its studies 3 and 4, its series 5 to 8 and their images).
const char* const kRowsBesidesPatientTwo[] = {
    "select * from version order by ID",
    "select * from patient where ID<>2 order by ID",
    "select * from study where patientID<>2 order by ID",
    "select * from series where studyID not in (3,4) order by ID",
    "select * from image where seriesID not between 5 and 8 order by ID",
    "select * from favorite order by ID",
    "select * from favoriteDetail order by ID",
    "select * from neighbor order by ID",
};
const char* const kRowsOfPatientTwo =
    "select (select count(*) from patient where ID=2)||'/'||(select count(*) from study where patientID=2)||'/'||"
    "(select count(*) from series where studyID in (3,4))||'/'||(select count(*) from image where seriesID between 5 "
    "and 8)";
const char* const kIndexNames =
    "select group_concat(name) from (select name from sqlite_master where type='index' and sql is not null order by "
    "name)";

// Writes an existing library file by the sqlite3 shell.
void prepare(Library& lib, const std::string& sql) {
  std::filesystem::create_directories(lib.root());
  ASSERT_EQ(libtest::sh("sqlite3 '" + lib.file() + "' \"" + sql + "\""), 0);
}

}  // namespace

TEST(LibraryOpen, EmptyWritablePathGetsFolderFileSchemaAndServer) {
  Library lib;
  lib.start();
  ASSERT_TRUE(lib.db->isOpen);
  EXPECT_EQ(lib.db->getRoot(), lib.root());
  EXPECT_EQ(lib.db->dbFolder, lib.root());
  EXPECT_TRUE(std::filesystem::is_regular_file(lib.file()));
  for (auto& [name, sql] : kSchema)
    EXPECT_EQ(lib.scalar("select sql from sqlite_master where type='table' and name='" + name + "'"), stored(sql)) << name;
  EXPECT_EQ(lib.scalar("select group_concat(version) from version"), "4");
  EXPECT_EQ(lib.scalar("select count(*) from sqlite_master where type='index' and sql is not null"), "9");
  EXPECT_EQ(lib.scalar("pragma journal_mode"), "wal");
  EXPECT_TRUE(echoAnswered());
  lib.stop();
  EXPECT_FALSE(echoAnswered());
  // A clean stop leaves no run marker.
  EXPECT_FALSE(std::filesystem::exists(lib.root() + ".running"));
}

TEST(LibraryOpen, VersionThreeWithoutFavoriteDetailIsUpgraded) {
  Library lib;
  std::string sql;
  for (auto& [name, create] : kSchema)
    if (name != "favoriteDetail") sql += create + ";";
  sql += "insert into version(version) values (3);"
         "insert into patient(name,patientIDHospital) values ('KEPT','K1');";
  prepare(lib, sql);
  lib.start();
  ASSERT_TRUE(lib.db->isOpen);
  EXPECT_EQ(lib.scalar("select group_concat(version) from version"), "4");
  EXPECT_EQ(lib.scalar("select sql from sqlite_master where name='favoriteDetail'"), stored(kSchema.back().second));
  EXPECT_EQ(lib.scalar("select name from patient"), "KEPT");
}

TEST(LibraryOpen, NewerVersionIsLeftAsItIs) {
  Library lib;
  std::string sql;
  for (auto& [name, create] : kSchema) sql += create + ";";
  sql += "insert into version(version) values (5);";
  prepare(lib, sql);
  lib.start();
  EXPECT_TRUE(lib.db->isOpen);
  EXPECT_EQ(lib.scalar("select group_concat(version) from version"), "5");
}

TEST(LibraryOpen, EmptyVersionTableLeavesTheLibraryClosedAndRefusesStores) {
  Library lib;
  prepare(lib, kSchema[0].second + ";");
  lib.start();
  EXPECT_FALSE(lib.db->isOpen);
  EXPECT_TRUE(echoAnswered());
  auto files = dcmfixtures::writeLibrary(lib.dir + "/src", 1, 1, 1, 3);
  std::string cmd = "storescu -aec fernwick 127.0.0.1 4587";
  for (auto& f : files) cmd += " " + f.path;
  EXPECT_NE(libtest::sh(cmd + " >/dev/null 2>&1"), 0);
  lib.step(30);
  // Nothing but the file and the server's own folders.
  for (auto& f : libtest::allFiles(lib.root()))
    EXPECT_EQ(f.substr(lib.root().size(), 7), "dicomDB") << f;
  EXPECT_TRUE(lib.posts.empty());
  EXPECT_EQ(lib.scalar("select count(*) from sqlite_master where name='patient'"), "0");
}

// The storage server cannot start, because another program holds its port
// or because the thread of its listener cannot be started: either way the
// library opens without it and stops cleanly.
TEST(LibraryOpen, ServerThatCannotStartLeavesTheLibraryOpen) {
  for (bool portTaken : {true, false}) {
    SCOPED_TRACE(portTaken ? "port taken" : "no thread for the listener");
    Library lib;
    int other = -1;
    if (portTaken) {
      other = fwtest::listenOnEveryAddress(4587);
      ASSERT_GE(other, 0);
    }
    {
      std::optional<fwtest::ScopedThreadFailure> refuse;
      if (!portTaken) refuse.emplace(fwtest::ThreadFailure{0, 1, false});
      lib.start();
      if (refuse) {
        EXPECT_EQ(refuse->failed(), 1);
      }
    }
    EXPECT_TRUE(lib.db->isOpen);
    EXPECT_FALSE(lib.db->server.isRunning());
    if (other >= 0) close(other);
    EXPECT_FALSE(echoAnswered());
    EXPECT_EQ(lib.scalar("select group_concat(version) from version"), "4");
    lib.stop();
  }
}

// An older library (made before its newest indexes, with 500 patients and
// 6,000 images) on a disk where those indexes cannot be made: a disk full
// but for 96 KB (SQLite's shared memory takes 32 of them, the journal the
// rest: more than the eight pages a patient's deletion writes here, which
// 64 KB would not leave, and far less than the new indexes), or a read-only
// one. It opens without them: its patients are
// listed, a series is read, and where the disk can be written a patient is
// deleted to make room, after the failed index has left the journal as
// large as the room allowed. Once there is room the next open makes every
// index, and every row is kept.
namespace {

struct NoRoomForIndexes {
  const char* name;
  bool readOnly;
};

void PrintTo(const NoRoomForIndexes& disk, std::ostream* os) { *os << disk.name; }

}  // namespace

class LibraryOpenWithoutRoom : public testing::TestWithParam<NoRoomForIndexes> {
 protected:
  static constexpr size_t kRoom = 96 << 10;
};

TEST_P(LibraryOpenWithoutRoom, OlderLibraryOpensAndGainsItsIndexesOnceThereIsRoom) {
  const bool readOnly = GetParam().readOnly;
  std::string why;
  if (!fwtest::enterPrivateMountNamespace(why)) GTEST_SKIP() << "cannot create a mount namespace here: " << why;
  Library lib;
  libtest::SmallDisk disk(lib, "8m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why() << ")";
  ASSERT_EQ(libtest::sh("sqlite3 '" + lib.file() + "' \"" + libtest::kEarlierSchema + libtest::libraryRows(2000, 4000) +
                        "pragma journal_mode=wal;\" >/dev/null"),
            0);
  auto rowsBesidesPatientTwo = [&] {
    std::vector<Rows> tables;
    for (const char* sql : kRowsBesidesPatientTwo) tables.push_back(lib.rows(sql));
    return tables;
  };
  const std::vector<Rows> kept = rowsBesidesPatientTwo();
  ASSERT_EQ(kept[4].size(), 5996u);
  ASSERT_EQ(lib.scalar(kRowsOfPatientTwo), "1/2/4/4");
  const std::string earlierIndexes = lib.scalar(kIndexNames);

  const std::string patientFolder = lib.root() + "P2/";
  if (readOnly) {
    // SQLite reads a file in WAL mode on a read-only disk only through its
    // -wal and -shm files, which a program leaves when it ends without
    // closing the file.
    ASSERT_EQ(libtest::sh("python3 -c \"import os, sqlite3; c = sqlite3.connect('" + lib.file() +
                          "'); c.execute('select count(*) from image').fetchall(); os._exit(0)\""),
              0);
    ASSERT_TRUE(disk.remount(true)) << strerror(errno);
  } else {
    // The files of patient 2 fill the disk.
    const std::string files = patientFolder + "S3/E5/";
    for (int i = disk.fill(files); i >= 0 && disk.freeBytes() < kRoom; --i)
      std::filesystem::remove(files + std::to_string(i));
    ASSERT_EQ(disk.freeBytes(), kRoom);
  }

  lib.start();
  ASSERT_TRUE(lib.db->isOpen);
  // The failed index creation left no index behind and a whole file; on the
  // nearly full disk its journal took the room.
  EXPECT_EQ(lib.scalar("select count(*) from sqlite_master where name='imageBySeriesFile'"), "0");
  EXPECT_EQ(lib.scalar("pragma integrity_check"), "ok");
  if (!readOnly) {
    EXPECT_LT(disk.freeBytes(), 8192u);
  }

  Rows patients;
  lib.db->queryPatients([&](NSUI::NSDBDataModel* m) {
    for (int r = 0; r < m->getRowCount(); ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < m->getColumnCount(r); ++c) row.push_back(m->getValue(r, c));
      patients.push_back(row);
    }
  });
  ASSERT_TRUE(lib.pumpUntil([&] { return !patients.empty(); }));
  EXPECT_EQ(patients.size(), 500u);
  auto two = std::find_if(patients.begin(), patients.end(), [](auto& row) { return row[0] == "2"; });
  ASSERT_NE(two, patients.end());
  ASSERT_EQ(two->size(), 11u);
  EXPECT_EQ((*two)[8] + "/" + (*two)[9] + "/" + (*two)[10], "2/4/4");
  NSUI::NSDBDataModel images;
  lib.db->getSeriesImages(&images, "1");
  EXPECT_EQ(images.getRowCount(), 4001);

  if (readOnly) {
    EXPECT_FALSE(lib.db->deletePatient("2"));
    EXPECT_EQ(lib.scalar(kRowsOfPatientTwo), "1/2/4/4");
  } else {
    EXPECT_TRUE(lib.db->deletePatient("2"));
    EXPECT_EQ(lib.scalar(kRowsOfPatientTwo), "0/0/0/0");
    EXPECT_FALSE(std::filesystem::exists(patientFolder));
    EXPECT_GT(disk.freeBytes(), 4u << 20);
  }
  // No index is tried after the one that failed.
  EXPECT_EQ(lib.scalar(kIndexNames), earlierIndexes);
  EXPECT_EQ(lib.scalar("pragma integrity_check"), "ok");
  lib.stop();

  if (readOnly) {
    ASSERT_TRUE(disk.remount(false)) << strerror(errno);
  }
  lib.start();
  ASSERT_TRUE(lib.db->isOpen);
  EXPECT_EQ(lib.scalar(kIndexNames),
            "favoriteDetailByFavorite,imageBySeries,imageBySeriesFile,imageBySeriesOrder,neighborByAppid,"
            "patientByNameAndId,seriesByPath,seriesByStudy,studyByPatient");
  EXPECT_EQ(lib.scalar("pragma integrity_check"), "ok");
  EXPECT_TRUE(rowsBesidesPatientTwo() == kept);
  EXPECT_EQ(lib.scalar(kRowsOfPatientTwo), readOnly ? "1/2/4/4" : "0/0/0/0");
}

INSTANTIATE_TEST_SUITE_P(Disks, LibraryOpenWithoutRoom,
                         testing::Values(NoRoomForIndexes{"NearlyFull", false}, NoRoomForIndexes{"ReadOnly", true}),
                         [](const testing::TestParamInfo<NoRoomForIndexes>& info) { return info.param.name; });
