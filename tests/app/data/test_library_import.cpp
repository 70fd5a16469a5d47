// Importing files and folders into the library: what is taken and what is
// left out, the defaults of empty texts, the same records as received files,
// files without a UID, files cut short, and the archive road.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/data/dbPayloads.h"
#include "app/data/importDcm.h"
#include "support/hook_gate.h"
#include "support/thread_delay.h"
#include "support_library.h"
#include "tests/support/namespaces.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/NSZipTools.h"
#include "tools/dcmfixtures/fixtures.h"
#include "tools/dcmfixtures/library.h"

using libtest::Library;

namespace {

constexpr uint32_t tag(uint16_t g, uint16_t e) { return (uint32_t(g) << 16) | e; }

class Importer {
 public:
  explicit Importer(Library& lib) {
    imp = importDcm::create();
    imp->retain();
    imp->setRootPath(lib.db->getRoot());
  }
  ~Importer() {
    imp->stopWorker();
    imp->release();
  }
  importDcm* imp;
};

const char* kRowsSql =
    "select p.name,p.patientIDHospital,p.sex,p.birthday,s.studyUID,s.studyIDHospital,s.date,s.time,s.studyDesc,"
    "e.seriesUID,e.date,e.time,e.seriesDesc,e.path,i.imageUID,i.instanceID,i.file from image i join series e on "
    "e.ID=i.seriesID join study s on s.ID=e.studyID join patient p on p.ID=s.patientID";

std::set<std::vector<std::string>> asSet(const std::vector<std::vector<std::string>>& rows) {
  return {rows.begin(), rows.end()};
}

// Files of the library tree (no dot-folders, not the database files).
std::vector<std::string> treeFiles(Library& lib) {
  std::vector<std::string> out;
  for (auto& f : libtest::allFiles(lib.root())) {
    std::string rel = f.substr(lib.root().size());
    if (rel[0] == '.' || rel.find('/') == std::string::npos) continue;
    out.push_back(rel);
  }
  return out;
}

}  // namespace

TEST(LibraryImport, FolderOfThreeImagesAndATextFileGivesThreeStoresWithDefaults) {
  Library lib;
  lib.start();
  std::string src = lib.dir + "/src";
  std::filesystem::create_directories(src + "/sub");
  dcmfixtures::writeTagged(src + "/a.dcm", {{tag(0x0010, 0x0010), "NAMED^ONE"}, {tag(0x0008, 0x0018), "1.2.3.1"}});
  // Empty name, ID, sex and instance number take their defaults.
  dcmfixtures::writeTagged(src + "/sub/b.dcm", {{tag(0x0010, 0x0010), ""},
                                                {tag(0x0010, 0x0020), ""},
                                                {tag(0x0010, 0x0040), ""},
                                                {tag(0x0020, 0x0013), ""},
                                                {tag(0x0008, 0x0018), "1.2.3.2"}});
  dcmfixtures::writeTagged(src + "/c.dcm", {{tag(0x0010, 0x0040), "MALE"}, {tag(0x0008, 0x0018), "1.2.3.3"}});
  std::ofstream(src + "/notes.txt") << "not an image\n";
  dcmfixtures::writeTagged(src + "/.hidden.dcm", {{tag(0x0008, 0x0018), "1.2.3.4"}});
  Importer in(lib);
  in.imp->import(src);
  ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= 3; }));
  lib.drain();
  lib.step(30);
  EXPECT_EQ(lib.stored.size(), 3u);
  EXPECT_EQ(lib.count(NOTIFY_PATIENT_ROW_UPDATE), 3u);
  auto r = lib.rows("select p.name,p.patientIDHospital,p.sex,i.instanceID,i.file from image i join series e on "
                    "e.ID=i.seriesID join study s on s.ID=e.studyID join patient p on p.ID=s.patientID where "
                    "i.imageUID='1.2.3.2'");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (std::vector<std::string>{"ANONYMOUS", "EmptyID", "U", "0", "1.2.3.2"}));
  EXPECT_EQ(lib.scalar("select sex from patient p join study s on s.patientID=p.ID join series e on "
                       "e.studyID=s.ID join image i on i.seriesID=e.ID where i.imageUID='1.2.3.3'"),
            "MALE");
  // Each copy is byte-equal to its source, and the temporary folder is empty.
  for (auto& [src1, uid] : std::vector<std::pair<std::string, std::string>>{{"/a.dcm", "1.2.3.1"}, {"/sub/b.dcm", "1.2.3.2"}}) {
    std::string rel = lib.scalar("select e.path||i.file from image i join series e on e.ID=i.seriesID where "
                                 "i.imageUID='" + uid + "'");
    EXPECT_EQ(libtest::readAll(lib.root() + rel), libtest::readAll(src + src1)) << rel;
  }
  EXPECT_TRUE(libtest::allFiles(lib.root() + ".import").empty());
}

TEST(LibraryImport, ImportedAndReceivedFilesGiveTheSameRows) {
  std::vector<dcmfixtures::LibraryImage> images;
  std::vector<std::vector<std::string>> imported, received;
  std::vector<std::string> importedFiles, receivedFiles;
  {
    Library lib;
    lib.start();
    images = dcmfixtures::writeLibrary(lib.dir + "/src", 2, 1, 2, 2);
    Importer in(lib);
    in.imp->import(lib.dir + "/src");
    ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= images.size(); }));
    imported = lib.rows(kRowsSql);
    importedFiles = treeFiles(lib);
  }
  {
    Library lib;
    lib.start();
    auto again = dcmfixtures::writeLibrary(lib.dir + "/src", 2, 1, 2, 2);
    std::string cmd = "storescu -aec fernwick 127.0.0.1 4587";
    for (auto& m : again) cmd += " " + m.path;
    ASSERT_EQ(libtest::sh(cmd + " >/dev/null 2>&1"), 0);
    ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= again.size(); }));
    received = lib.rows(kRowsSql);
    receivedFiles = treeFiles(lib);
  }
  EXPECT_EQ(imported.size(), images.size());
  EXPECT_EQ(asSet(imported), asSet(received));
  EXPECT_EQ(std::set<std::string>(importedFiles.begin(), importedFiles.end()),
            std::set<std::string>(receivedFiles.begin(), receivedFiles.end()));
}

// A CD or DVD: its DICOMDIR (made by dcmmkdir) lists the images beside it and
// is none itself, also when it was written again without its meta header
// (dcmconv -F, in either VR encoding or byte order), which is what named
// its class. An image beside it that carries a stray File-set ID is an image
// all the same.
TEST(LibraryImport, MediaFolderGivesItsImagesAndLeavesItsDicomdirOut) {
  for (const char* rewrite : {"", "dcmconv -F DICOMDIR DICOMDIR.new && mv DICOMDIR.new DICOMDIR",
                              "dcmconv -F +ti DICOMDIR DICOMDIR.new && mv DICOMDIR.new DICOMDIR",
                              "dcmconv -F +tb DICOMDIR DICOMDIR.new && mv DICOMDIR.new DICOMDIR"}) {
    SCOPED_TRACE(rewrite);
    Library lib;
    lib.start();
    std::string media = lib.dir + "/cd";
    std::filesystem::create_directories(media + "/IMAGES");
    for (const char* n : {"1", "2"})
      dcmfixtures::writeTagged(media + "/IMAGES/IM" + n, {{tag(0x0010, 0x0010), "MEDIA^ONE"},
                                                         {tag(0x0010, 0x0020), "M1"},
                                                         {tag(0x0008, 0x0018), std::string("1.2.3.1") + n}});
    ASSERT_EQ(libtest::sh("cd '" + media + "' && dcmmkdir +I +r IMAGES >/dev/null 2>&1"), 0);
    if (*rewrite) {
      ASSERT_EQ(libtest::sh("cd '" + media + "' && (" + rewrite + ") >/dev/null 2>&1"), 0);
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(media + "/DICOMDIR"));
    dcmfixtures::writeTagged(media + "/STRAY", {{tag(0x0004, 0x1130), "STRAY"},
                                                {tag(0x0010, 0x0010), "MEDIA^ONE"},
                                                {tag(0x0010, 0x0020), "M1"},
                                                {tag(0x0008, 0x0018), "1.2.3.13"}});
    Importer in(lib);
    in.imp->import(media);
    ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= 3; }));
    // The single file is the last one to go.
    in.imp->import(media + "/DICOMDIR");
    in.imp->import(media + "/IMAGES/IM1");
    ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= 4; }));
    lib.step(60);
    EXPECT_EQ(lib.stored.size(), 4u);
    EXPECT_EQ(lib.rows("select name,patientIDHospital from patient"),
              (std::vector<std::vector<std::string>>{{"MEDIA^ONE", "M1"}}));
    EXPECT_EQ(lib.scalar("select group_concat(imageUID) from (select imageUID from image order by imageUID)"),
              "1.2.3.11,1.2.3.12,1.2.3.13");
    EXPECT_EQ(treeFiles(lib).size(), 3u);
  }
}

// A SOP Instance UID longer than the record holds: importing the same file
// again replaces its copy, as for any instance.
TEST(LibraryImport, InstanceWithAnOverlongUidImportedThreeTimesIsStoredOnce) {
  Library lib;
  lib.start();
  const std::string file = libtest::writeLongUidFile(lib.dir + "/src");
  Importer in(lib);
  for (int pass = 1; pass <= 3; ++pass) {
    lib.stored.clear();
    in.imp->import(file);
    ASSERT_TRUE(lib.pumpUntil([&] { return !lib.stored.empty(); })) << pass;
    lib.step(10);
    EXPECT_EQ(treeFiles(lib).size(), 1u) << pass;
  }
  EXPECT_EQ(lib.scalar("select count(*) from image"), "1");
  EXPECT_EQ(treeFiles(lib), std::vector<std::string>{lib.scalar("select e.path||i.file from image i join series e on "
                                                                "e.ID=i.seriesID")});
}

// Two instances whose UIDs a record cannot hold as they stand: longer than
// its 255 bytes and the same up to their last character, the same with a
// multi-byte character where the record ends, or with a byte outside ASCII
// in a file without Specific Character Set. Each gets a row of its own,
// received or imported, and coming in again adds none and stores nothing
// twice.
TEST(LibraryImport, UidsARecordCannotHoldAsTheyStandGetARowEach) {
  auto digits = [](std::string s, size_t size) {
    while (s.size() < size) s += "1234567890.";
    return s.substr(0, size);
  };
  const std::string overlong = digits("1.2.826.0.1.3680043.9.7433.", 300);
  const std::string shared =
      digits(digits("1.2.826.0.1.3680043.9.7434.", 252) + "\xF0\x9F\x98\x80", 280) + "\xE9";
  const std::string latin = digits("1.2.826.0.1.3680043.9.7435.", 40);
  const struct {
    const char* what;
    std::string uids[2];
  } cases[] = {
      {"overlong, different last characters", {overlong + "1", overlong + "2"}},
      {"300 bytes, a 4-byte character at bytes 253-256, a Latin-1 byte after it",
       {digits(shared, 290) + "1111111111", digits(shared, 290) + "2222222222"}},
      {"a Latin-1 byte", {digits(latin + "\xE9", 70), digits(latin + "\xE8", 70)}},
  };
  for (const auto& c : cases)
    for (const std::string way : {"received", "imported"}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(way);
      Library lib;
      lib.start();
      const std::string src = lib.dir + "/src";
      std::filesystem::create_directories(src);
      const std::vector<std::string> files = {src + "/a.dcm", src + "/b.dcm"};
      for (size_t i = 0; i < files.size(); ++i) dcmfixtures::writeTagged(files[i], {{tag(0x0008, 0x0018), c.uids[i]}});
      Importer in(lib);
      for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        lib.stored.clear();
        if (way == "received")
          EXPECT_EQ(libtest::sh("storescu -aec fernwick 127.0.0.1 4587 '" + files[0] + "' '" + files[1] +
                                "' >/dev/null 2>&1"),
                    0);
        else
          in.imp->import(src);
        if (!lib.pumpUntil([&] { return lib.stored.size() >= 2; })) {
          ADD_FAILURE() << "stored: " << lib.stored.size();
          break;
        }
        lib.step(10);
        EXPECT_EQ(lib.stored.size(), 2u);
        for (auto& [sop, isNew] : lib.stored) EXPECT_EQ(isNew, pass == 1);
        // One file per instance, each listed by one row.
        std::vector<std::string> listed;
        for (auto& row : lib.rows("select e.path||i.file from image i join series e on e.ID=i.seriesID order by 1"))
          listed.push_back(row[0]);
        auto tree = treeFiles(lib);
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(tree.size(), 2u);
        EXPECT_EQ(listed, tree);
      }
    }
}

TEST(LibraryImport, HostileSetLandsUnderTheRootAndCutFilesLeaveNoTrace) {
  Library lib;
  lib.start();
  auto hostile = dcmfixtures::writeHostileLibrary(lib.dir + "/src");
  size_t whole = 0;
  for (auto& h : hostile) whole += !h.cut;
  Importer in(lib);
  in.imp->import(lib.dir + "/src");
  ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= whole; }));
  lib.step(60);
  EXPECT_EQ(lib.stored.size(), whole);
  EXPECT_EQ(lib.scalar("select count(*) from image"), std::to_string(whole));
  // The two files without a UID get two rows, named after their content.
  auto noUid = lib.rows("select imageUID,file from image where imageUID like 'noUID_%'");
  ASSERT_EQ(noUid.size(), 2u);
  EXPECT_NE(noUid[0][0], noUid[1][0]);
  for (auto& r : noUid) {
    EXPECT_EQ(r[0], r[1]);
    EXPECT_EQ(r[0].size(), 6u + 16u);
  }
  // Nothing of the cut files: no rows, no files in the tree, no temporaries.
  EXPECT_EQ(treeFiles(lib).size(), whole);
  EXPECT_TRUE(libtest::allFiles(lib.root() + ".import").empty());
  std::string canonicalRoot = std::filesystem::canonical(lib.root()).string() + "/";
  for (auto& rel : treeFiles(lib))
    EXPECT_EQ(std::filesystem::canonical(lib.root() + rel).string().rfind(canonicalRoot, 0), 0u) << rel;
  EXPECT_FALSE(std::filesystem::exists("/tmp/evil"));
  EXPECT_EQ(lib.scalar("select count(*) from patient where name='O''Brien\"; DROP TABLE patient;--'"), "1");
}

TEST(LibraryImport, ArchiveRoadRefusesEscapingEntriesAndImportsTheHostileSet) {
  Library lib;
  lib.start();
  std::string scratch = lib.dir + "/scratch";
  std::filesystem::create_directories(scratch);
  // An archive with an entry that climbs out of the folder it is unpacked in.
  std::string evil = lib.dir + "/evil.zip";
  ASSERT_EQ(libtest::sh("python3 -c \"import zipfile; z=zipfile.ZipFile('" + evil +
                        "','w'); z.writestr('ok.txt','fine'); z.writestr('../escaped.txt','bad'); z.close()\""),
            0);
  EXPECT_FALSE(NSUI::unzipFile(evil, scratch + "/evil", ""));
  EXPECT_FALSE(std::filesystem::exists(scratch + "/escaped.txt"));
  EXPECT_FALSE(std::filesystem::exists(lib.dir + "/escaped.txt"));

  auto hostile = dcmfixtures::writeHostileLibrary(lib.dir + "/src");
  size_t whole = 0;
  for (auto& h : hostile) whole += !h.cut;
  std::string zip = lib.dir + "/hostile.zip";
  ASSERT_EQ(libtest::sh("cd '" + lib.dir + "/src' && python3 -c \"import zipfile,os; z=zipfile.ZipFile('" + zip +
                        "','w'); [z.write(f) for f in sorted(os.listdir('.'))]; z.close()\""),
            0);
  ASSERT_TRUE(NSUI::unzipFile(zip, scratch + "/hostile", ""));
  Importer in(lib);
  in.imp->import(scratch + "/hostile");
  ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= whole; }));
  lib.step(30);
  EXPECT_EQ(treeFiles(lib).size(), whole);
  std::string canonicalRoot = std::filesystem::canonical(lib.root()).string() + "/";
  for (auto& rel : treeFiles(lib))
    EXPECT_EQ(std::filesystem::canonical(lib.root() + rel).string().rfind(canonicalRoot, 0), 0u) << rel;
}

TEST(LibraryImport, StopInTheMiddleOfABurstAndAnImportEndsCleanly) {
  Library lib;
  lib.start();
  auto images = dcmfixtures::writeLibrary(lib.dir + "/src", 1, 2, 2, 50);
  auto burst = dcmfixtures::writeLibrary(lib.dir + "/burst", 2, 1, 1, 50);
  std::string cmd = "storescu -aec fernwick 127.0.0.1 4587";
  for (auto& m : burst) cmd += " " + m.path;
  std::thread sender([cmd] { libtest::sh(cmd + " >/dev/null 2>&1"); });
  {
    Importer in(lib);
    in.imp->import(lib.dir + "/src");
    lib.pumpUntil([&] { return lib.stored.size() >= 40; });
    // The library stops first, with stores queued; then the import.
    lib.stop();
    in.imp->stopWorker();
  }
  sender.join();
  lib.step(10);
  // Whatever was acknowledged or copied is recorded at the next start.
  lib.stored.clear();
  lib.start();
  size_t files = treeFiles(lib).size();
  // The rows may all be there already: the run ends clean once its recovery
  // has looked.
  EXPECT_TRUE(lib.pumpUntil([&] {
    return !lib.db->recovering() && lib.scalar("select count(*) from image") == std::to_string(files);
  }));
  lib.stop();
  EXPECT_FALSE(std::filesystem::exists(lib.root() + ".running"));
}

// A file in the tree whose row the run never wrote, and a stop that finds
// nothing of it to wait for: the import placed it but had not handed its
// record over yet, or the start that was to record it could not start its
// request thread. Each order is forced; after the next start the file has
// its row, and that run ends clean.
struct UnrecordedAtTheStop {
  const char* name;
  // Leaves the library stopped with at least one file in its tree and no row.
  std::function<void(Library&)> leave;
};

void PrintTo(const UnrecordedAtTheStop& order, std::ostream* os) { *os << order.name; }

class EveryFileListedAfterTheStop : public testing::TestWithParam<UnrecordedAtTheStop> {};

TEST_P(EveryFileListedAfterTheStop, AtTheNextStart) {
  Library lib;
  GetParam().leave(lib);
  if (HasFatalFailure()) return;
  ASSERT_EQ(lib.db, nullptr);
  const size_t files = treeFiles(lib).size();
  ASSERT_GE(files, 1u);
  ASSERT_LT(std::stoul(lib.scalar("select count(*) from image")), files);
  lib.start();
  EXPECT_TRUE(lib.pumpUntil([&] {
    return !lib.db->recovering() && lib.scalar("select count(*) from image") == std::to_string(files);
  })) << lib.scalar("select count(*) from image") << " rows for " << files << " files";
  lib.stop();
  EXPECT_FALSE(std::filesystem::exists(lib.root() + ".running"));
}

namespace {

void importPlacesItsFileAsTheLibraryStops(Library& lib) {
  lib.start();
  dcmfixtures::writeLibrary(lib.dir + "/src", 1, 1, 1, 2);
  fwtest::HookGate placed;
  importThread::afterPlaced = [&placed](const dcmSDK::DCM_MESSAGE&) { placed.hold(); };
  Importer in(lib);
  in.imp->import(lib.dir + "/src");
  // The first file lies in the tree; nothing was handed over yet.
  placed.waitUntilReached();
  lib.stop();
  placed.open();
  // Its record goes to a library that is no longer there.
  in.imp->stopWorker();
  importThread::afterPlaced = nullptr;
}

void startWithoutRequestThreadBeforeTheRecovery(Library& lib) {
  lib.start();
  lib.stop();
  // A run that ended before recording a file it had placed.
  std::ofstream(lib.root() + ".running") << "killed\n";
  auto images = dcmfixtures::writeLibrary(lib.dir + "/src", 1, 1, 1, 1);
  dcmSDK::DCM_MESSAGE rec;
  std::string why;
  ASSERT_TRUE(dcmSDK::dcmServer::describeFile(images[0].path.c_str(), 0, rec, &why)) << why;
  const std::string tmp = lib.root() + "placing";
  std::filesystem::copy_file(images[0].path, tmp);
  ASSERT_TRUE(dcmSDK::dcmServer::placeFile(tmp.c_str(), lib.root().c_str(), rec, &why)) << why;
  // The next start: the listener starts, the request thread does not, so
  // the recovery waits in the queue; the stop drops it.
  {
    fwtest::ScopedThreadFailure refuse({1, 1, false});
    lib.start();
    EXPECT_EQ(refuse.failed(), 1);
  }
  EXPECT_TRUE(lib.db->server.isRunning());
  lib.stop();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Orders, EveryFileListedAfterTheStop,
                         testing::Values(UnrecordedAtTheStop{"ImportHandsOverAfterTheStop",
                                                             importPlacesItsFileAsTheLibraryStops},
                                         UnrecordedAtTheStop{"RecoveryNeverRan",
                                                             startWithoutRequestThreadBeforeTheRecovery}),
                         [](const testing::TestParamInfo<UnrecordedAtTheStop>& info) { return info.param.name; });

// Files are described and copied ahead of the one being placed: a stop in
// the middle must take those copies away and leave every file of the tree
// announced, so that the run ends clean.
TEST(LibraryImport, StoppedImportLeavesNoCopyBehindAndEveryPlacedFileListed) {
  Library lib;
  lib.start();
  dcmfixtures::writeLibrary(lib.dir + "/src", 1, 1, 2, 200);
  {
    Importer in(lib);
    in.imp->import(lib.dir + "/src");
    lib.pumpUntil([&] { return lib.stored.size() >= 20; });
    in.imp->stopWorker();
  }
  std::vector<std::string> left;
  for (auto& f : libtest::allFiles(lib.root() + ".import")) left.push_back(f);
  EXPECT_TRUE(left.empty()) << left.size() << " copies left, the first " << left.front();
  const size_t files = treeFiles(lib).size();
  EXPECT_GE(files, 20u);
  EXPECT_TRUE(lib.pumpUntil([&] { return lib.scalar("select count(*) from image") == std::to_string(files); }));
  lib.stop();
  EXPECT_FALSE(std::filesystem::exists(lib.root() + ".running"));
}

// The library on a small file system: the files are placed, their rows do not
// fit; once there is room again the rows come, without a restart.
TEST(LibraryImport, RowsThatFailedOnAFullDiskComeBackOnceThereIsRoom) {
  std::string why;
  if (!fwtest::enterPrivateMountNamespace(why)) GTEST_SKIP() << "cannot create a mount namespace here: " << why;
  Library lib;
  libtest::SmallDisk disk(lib, "4m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why() << ")";
  lib.start();
  auto images = dcmfixtures::writeLibrary(lib.dir + "/src", 1, 1, 1, 2);
  // Fill the disk in pages, then give back three: room for the two small
  // files, none for the journal's pages of their rows.
  const std::string ballast = lib.root() + ".ballast/";
  const int pages = disk.fill(ballast);
  ASSERT_GT(pages, 3);
  for (int i = 0; i <= 3; ++i) std::filesystem::remove(ballast + std::to_string(pages - i));
  Importer in(lib);
  in.imp->import(lib.dir + "/src");
  // No frame runs until both files are placed: the records reach the library
  // only at a frame, so the rows' failing write to the journal, which takes
  // every free page before it fails, cannot come before the second copy and
  // take the room that file needs, whatever the pace of the threads.
  for (int i = 0; i < 6000 && treeFiles(lib).size() < images.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(lib.pumpUntil([&] { return treeFiles(lib).size() == images.size() && dicomStoreFailed(); }))
      << treeFiles(lib).size();
  lib.step(120);
  ASSERT_EQ(lib.scalar("select count(*) from image"), "0");
  std::filesystem::remove_all(ballast);
  EXPECT_TRUE(lib.pumpUntil([&] { return lib.scalar("select count(*) from image") == "2"; }));
  // The screens hear of both images: the row updates add up to two, and the
  // series' last record counts both. The rows are visible as soon as the
  // batch commits; its posts come once the batch has finished, a moment
  // later.
  int imagesPosted = 0;
  std::string lastSeriesCount;
  auto heard = [&] {
    imagesPosted = 0;
    for (const auto& post : lib.posts) {
      if (post.id == NOTIFY_PATIENT_ROW_UPDATE)
        imagesPosted += std::stoi(NSUI::UIJson::getJsonString(post.text, "imageNumber"));
      else if (post.id == NOTIFY_SERIES_RECORD_ADDED && post.row.size() > 4)
        lastSeriesCount = post.row[4];
    }
    return imagesPosted >= 2 && lastSeriesCount == "2";
  };
  lib.pumpUntil(heard);
  lib.drain(4);
  heard();
  EXPECT_GE(lib.count(NOTIFY_PATIENT_ROW_UPDATE), 1u);
  EXPECT_EQ(imagesPosted, 2);
  EXPECT_EQ(lastSeriesCount, "2");
}
