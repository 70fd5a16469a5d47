// What the home screen imports, on the real library: paths by kind, the
// example study of the first run, the page resources, zip archives (upper
// case, corrupt, escaping, two at once, cancelled), the message about files
// left out, and the "importImage" button with a stand-in file chooser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/data/dbPayloads.h"
#include "home_support.h"
#include "toolkit/foundation/UILocalConfig.h"
#include "tools/dcmfixtures/library.h"

USING_NS_CC;
using hometest::HomeScreen;
namespace fs = hometest::fs;

namespace {

// Packs files into an archive with Python's zipfile: {entry name, source}.
void zipEntries(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string list = archive + ".list";
  {
    std::ofstream out(list);
    for (const auto& e : entries) out << e.first << "\t" << e.second << "\n";
  }
  const std::string py =
      "import sys,zipfile\n"
      "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED) as z:\n"
      "  for line in open(sys.argv[2]):\n"
      "    name,src=line.rstrip('\\n').split('\\t')\n"
      "    z.write(src,name)\n";
  const std::string script = archive + ".py";
  std::ofstream(script) << py;
  ASSERT_EQ(hometest::shell("python3 '" + script + "' '" + archive + "' '" + list + "'"), 0);
}

// Every file of a folder as entries under `prefix`.
std::vector<std::pair<std::string, std::string>> entriesOf(const std::string& folder, const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out.push_back({prefix + e.path().filename().string(), e.path().string()});
  return out;
}

class HomeImport : public HomeScreen {
 protected:
  bool overlayShown() const { return NSUI::NSActivity::getInstance() != nullptr; }
  // Waits until the library holds `images` images and then a little more,
  // so that an import of more would have shown.
  bool settlesAt(int64_t images) {
    const bool reached = until([&] { return libraryImages() >= images; }, 30);
    step(60);
    usleep(300000);
    step(10);
    return reached && libraryImages() == images;
  }
  std::string unzipFolder() const { return writable() + "kq/tmp/unzip/"; }
  // The "importImage" button, as a click reaches it.
  bool pressImport() {
    auto* button = dynamic_cast<ui::Button*>(screen->getChildByNameDeep("importImage"));
    if (button) screen->onButtonClicked(button);
    return button != nullptr;
  }
};

TEST_F(HomeImport, PathsAreImportedByKind) {
  open(1280);
  const std::string in = scratch("in");
  const std::string single = writeSeries(in + "/single", "mono1", 2);
  const std::string oneFile = (*fs::directory_iterator(single)).path().string();
  fs::copy_file(oneFile, in + "/case.zip.bak");
  writeSeries(in + "/dir.zip", "pet", 2);
  writeSeries(in + "/zipped", "grey8_bee", 3);
  zipEntries(in + "/CASE.ZIP", entriesOf(in + "/zipped", "study/"));

  // {path, images the library holds afterwards}.
  const struct {
    std::string path;
    int64_t images;
  } cases[] = {
      {writeSeries(in + "/folder", "ct_hfp", 2), 2},  // a folder
      {in + "/dir.zip", 4},                           // a folder named like an archive
      {in + "/case.zip.bak", 5},                      // a file: imported alone
      {in + "/CASE.ZIP", 8},                          // an archive, whatever the case
      {in + "/missing", 8},                           // nothing there
      {"file:///storage/none", 8},                    // a path handed in by the platform
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    screen->importPath(c.path);
    EXPECT_TRUE(settlesAt(c.images)) << libraryImages();
  }
  EXPECT_FALSE(overlayShown());
  EXPECT_EQ(rows(), 4);
}

// {app_init_db, example patient expected}.
class HomeFirstRun : public HomeImport, public ::testing::WithParamInterface<int> {};

TEST_P(HomeFirstRun, TheExampleIsImportedOnlyOnTheFirstRun) {
  const int initial = GetParam();
  open(1280, 900, false);
  NSUI::UILocalConfig::setStringForKey("app_init_db", std::to_string(initial));
  const std::string example = writable() + "kq/tmp/example/";
  if (initial == 0) writeSeries(example + "left", "ct_hfp", 2);  // what an earlier first run unpacked
  addScreen();
  EXPECT_EQ(NSUI::UILocalConfig::getIntegerForKey("app_init_db", -1), 0);
  if (initial > 0) {
    ASSERT_TRUE(until([this] { return rows() == 1 && row(0)->imageNumber == 20; }, 60));
    EXPECT_EQ(row(0)->name, "PHANTOM^CT");
    EXPECT_TRUE(row(0)->newFiles);
    EXPECT_TRUE(fs::exists(example + "1.tmp"));
    EXPECT_TRUE(settlesAt(20));
    // Nothing of the example was left out.
    EXPECT_EQ(message(), "");
  } else {
    EXPECT_FALSE(fs::exists(example));
    EXPECT_TRUE(settlesAt(0));
    EXPECT_EQ(rows(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, HomeFirstRun, ::testing::Values(1, 0));

// {js/ present before the start}.
class HomePages : public HomeImport, public ::testing::WithParamInterface<bool> {};

TEST_P(HomePages, PageResourcesAreUnpackedWhenMissing) {
  const bool present = GetParam();
  open(1280, 900, false);
  const std::string res = writable() + "kq/tmp/res/";
  if (present) {
    fs::create_directories(res + "js");
    std::ofstream(res + "js/mine.txt") << "kept";
  }
  addScreen();
  if (present) {
    step(30);
    usleep(300000);
    EXPECT_TRUE(fs::exists(res + "js/mine.txt"));
    EXPECT_FALSE(fs::exists(res + "js.zip"));
    EXPECT_FALSE(fs::exists(res + "js/js/readme.txt"));
  } else {
    ASSERT_TRUE(until([&] { return fs::exists(res + "js/js/readme.txt"); }, 20));
    EXPECT_TRUE(fs::exists(res + "js.zip"));
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, HomePages, ::testing::Values(true, false));

TEST_F(HomeImport, CorruptAndEscapingArchivesImportNothing) {
  open(1280);
  const std::string in = scratch("in");
  writeSeries(in + "/series", "ct_hfp", 2);
  {
    std::ofstream bad(in + "/corrupt.zip", std::ios::binary);
    bad << "PK\x03\x04 this is not an archive";
  }
  auto escaping = entriesOf(in + "/series", "ok/");
  escaping.push_back({"../escaped.dcm", escaping[0].second});
  zipEntries(in + "/escape.zip", escaping);

  for (const char* name : {"corrupt.zip", "escape.zip"}) {
    SCOPED_TRACE(name);
    screen->importPath(in + "/" + name);
    // Shown at once: a failing unpack may end within the next frame.
    ASSERT_TRUE(overlayShown());
    EXPECT_EQ(NSUI::NSActivity::getInstance()->getMessage(), NSUI::getLocalizedString("decompressData"));
    ASSERT_TRUE(until([this] { return !overlayShown(); }, 20));
    EXPECT_TRUE(settlesAt(0));
    EXPECT_EQ(message(), "");
  }
  // Nothing was written outside the archives' folders, and the failed
  // archives left no folder behind.
  for (auto& e : fs::recursive_directory_iterator(lib->dir))
    EXPECT_NE(e.path().filename(), "escaped.dcm") << e.path();
  EXPECT_TRUE(fs::is_empty(unzipFolder()));
}

TEST_F(HomeImport, TwoArchivesDroppedInOneFrameAreBothImported) {
  open(1280);
  const std::string in = scratch("in");
  writeSeries(in + "/a", "ct_hfp", 6);
  writeSeries(in + "/b", "pet", 5);
  zipEntries(in + "/a.zip", entriesOf(in + "/a", "a/"));
  zipEntries(in + "/b.zip", entriesOf(in + "/b", "b/"));
  auto* centre = NSUI::NSNotificationCenter::getInstance();
  centre->postNotificationText(nullptr, NOTIFY_IMPORT_PATH, in + "/a.zip", nullptr, false);
  centre->postNotificationText(nullptr, NOTIFY_IMPORT_PATH, in + "/b.zip", nullptr, false);
  EXPECT_TRUE(settlesAt(11)) << libraryImages();
  EXPECT_EQ(rows(), 2);
  EXPECT_FALSE(overlayShown());
  // Each archive had a folder of its own.
  size_t first = 0, second = 0;
  for (auto& e : fs::directory_iterator(unzipFolder() + "1/a")) first += e.is_regular_file();
  for (auto& e : fs::directory_iterator(unzipFolder() + "2/b")) second += e.is_regular_file();
  EXPECT_EQ(first, 6u);
  EXPECT_EQ(second, 5u);
}

TEST_F(HomeImport, TheOverlaysButtonCancelsAnUnpack) {
  open(1280);
  const std::string in = scratch("in");
  writeSeries(in + "/s", "ct_hfp", 2);
  const std::string file = entriesOf(in + "/s", "")[0].second;
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 2000; ++i) many.push_back({"big/" + std::to_string(i) + ".dcm", file});
  zipEntries(in + "/big.zip", many);

  screen->importPath(in + "/big.zip");
  step();
  ASSERT_TRUE(overlayShown());
  // What the overlay's button posts.
  NSUI::NSNotificationCenter::getInstance()->postNotification(NSUI::NSActivity::getInstance(), NOTIFY_ACTIVITY_BUTTON,
                                                              nullptr, nullptr, true);
  ASSERT_TRUE(until([this] { return !overlayShown(); }, 30));
  EXPECT_TRUE(settlesAt(0));
  EXPECT_FALSE(fs::exists(unzipFolder() + "1"));
  EXPECT_EQ(rows(), 0);
}

// {paths dropped together, images the library holds afterwards, message}.
struct LeftOutCase {
  const char* name;
  std::vector<std::string> dropped;
  int64_t images;
  std::string message;
};

class HomeLeftOut : public HomeImport, public ::testing::WithParamInterface<LeftOutCase> {};

// Each dropped path is an import of its own, as a drop of several files
// posts them: what they leave out adds up in one message, by reason.
TEST_P(HomeLeftOut, TheMessageCountsTheFilesLeftOutByReason) {
  const LeftOutCase& c = GetParam();
  open(1280);
  const std::string in = scratch("in");
  const std::string good = writeSeries(in + "/good", "ct_hfp", 2);
  std::ofstream(in + "/notes.txt") << "not an image\n";
  std::ofstream(in + "/empty");
  // Cut in the middle of the pixels; the larger one ends inside the pixel
  // data's value, which the toolkit finds while it parses.
  const std::string larger = in + "/larger";
  dcmfixtures::writeSeries(larger, *dcmfixtures::findVariant("ct_hfp"), 32, 32, 1);
  const std::pair<const char*, std::string> cuts[] = {{"cut1.dcm", good}, {"cut2.dcm", larger}};
  for (const auto& [name, from] : cuts) {
    fs::copy_file(entriesOf(from, "")[0].second, in + "/" + name);
    fs::resize_file(in + "/" + name, fs::file_size(in + "/" + name) / 2);
  }
  for (const dcmfixtures::Broken& b : dcmfixtures::writeHostile(scratch("hostile")))
    if (b.path.find("meta_explicit_dataset_implicit") != std::string::npos) fs::copy_file(b.path, in + "/mixed.dcm");
  // A disc's folder: its images, a text and the directory of the images.
  const std::string disc = in + "/disc";
  writeSeries(disc + "/IMAGES", "mono1", 3);
  int n = 0;
  for (const auto& e : entriesOf(disc + "/IMAGES", ""))  // names as a disc has them
    fs::rename(e.second, disc + "/IMAGES/IM" + std::to_string(n++));
  std::ofstream(disc + "/README.TXT") << "read me\n";
  ASSERT_EQ(hometest::shell("cd '" + disc + "' && dcmmkdir -q +r +I +id IMAGES"), 0);
  ASSERT_TRUE(fs::exists(disc + "/DICOMDIR"));

  auto* centre = NSUI::NSNotificationCenter::getInstance();
  for (const std::string& path : c.dropped)
    centre->postNotificationText(nullptr, NOTIFY_IMPORT_PATH, in + "/" + path, nullptr, false);
  if (c.message.empty()) {
    EXPECT_TRUE(settlesAt(c.images)) << libraryImages();
    EXPECT_EQ(message(), "");
  } else {
    EXPECT_TRUE(until([&] { return message() == c.message; }, 30)) << message();
    EXPECT_TRUE(settlesAt(c.images)) << libraryImages();
    EXPECT_EQ(message(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drops, HomeLeftOut,
    ::testing::Values(
        LeftOutCase{"TextTwoTruncatedAndAnEmptyFile",
                    {"notes.txt", "cut1.dcm", "empty", "cut2.dcm"},
                    0,
                    "Files that could not be imported: 4 (not DICOM: 2, truncated: 2)."},
        LeftOutCase{"DamagedBesideImages", {"mixed.dcm", "good"}, 2, "Files that could not be imported: 1 (damaged: 1)."},
        // The directory of a disc is no image: only the text is counted.
        LeftOutCase{"DiscFolder", {"disc"}, 3, "Files that could not be imported: 1 (not DICOM: 1)."},
        LeftOutCase{"ImagesOnly", {"good"}, 2, ""}),
    [](const ::testing::TestParamInfo<LeftOutCase>& info) { return std::string(info.param.name); });

TEST_F(HomeImport, ImportImageImportsTheChosenFilesFolder) {
  open(1280);
  const std::string in = scratch("in");
  const std::string folder = writeSeries(in + "/chosen", "ct_hfp", 3);
  const std::string oneFile = entriesOf(folder, "")[0].second;
  hometest::installTool(lib->dir + "/bin", "zenity", "echo '" + oneFile + "'");
  ASSERT_TRUE(pressImport());
  EXPECT_TRUE(settlesAt(3));
  ASSERT_EQ(rows(), 1);
  EXPECT_EQ(row(0)->imageNumber, 3);
}

// What a chosen file brings: an archive is unpacked as a dropped one is.
TEST_F(HomeImport, ImportImageUnpacksAChosenArchive) {
  open(1280);
  const std::string in = scratch("in");
  writeSeries(in + "/s", "ct_hfp", 3);
  // The archive alone in its folder: what the archive holds is all there is.
  const std::string archive = scratch("in/cd") + "/case.zip";
  zipEntries(archive, entriesOf(in + "/s", "study/"));
  hometest::installTool(lib->dir + "/bin", "zenity", "echo '" + archive + "'");
  ASSERT_TRUE(pressImport());
  EXPECT_TRUE(settlesAt(3));
  EXPECT_EQ(rows(), 1);
}

// The dialog stays open as long as the user likes: the click returns at once
// and the screen keeps running; the choice is imported when it comes.
TEST_F(HomeImport, ImportImageLeavesTheScreenRunningWhileTheChooserIsOpen) {
  open(1280);
  const std::string in = scratch("in");
  const std::string folder = writeSeries(in + "/chosen", "ct_hfp", 3);
  const std::string oneFile = entriesOf(folder, "")[0].second;
  const std::string chosen = in + "/user-chose";
  // Answers once the test says so (and gives up, as a cancel, after 20 s).
  hometest::installTool(lib->dir + "/bin", "zenity",
                        "echo run >> '" + in + "/runs'\n"
                        "i=0; while [ ! -e '" + chosen + "' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n"
                        "[ -e '" + chosen + "' ] || exit 1\necho '" + oneFile + "'");
  ASSERT_TRUE(pressImport());
  // A second click while the dialog is open opens no second one.
  ASSERT_TRUE(pressImport());
  step(30);
  std::ofstream(chosen) << "\n";
  EXPECT_TRUE(settlesAt(3));
  EXPECT_EQ(rows(), 1);
  std::ifstream runs(in + "/runs");
  std::string all((std::istreambuf_iterator<char>(runs)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "run\n");
}

TEST_F(HomeImport, ImportImageWithoutAChooserSaysWhatIsMissing) {
  open(1280);
  const std::string bare = scratch("bare");
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", bare.c_str(), 1);
  ASSERT_TRUE(pressImport());
  step(2);
  setenv("PATH", saved.c_str(), 1);
  const std::string shown = message();
  EXPECT_NE(shown.find("zenity"), std::string::npos) << shown;
  EXPECT_NE(shown.find("kdialog"), std::string::npos) << shown;
}

// {the listed rows reach the screen before the row updates of the images
// recorded at the start}.
class HomeRestart : public HomeImport, public ::testing::WithParamInterface<bool> {
 protected:
  // Waits without running a frame: the library's thread and the import go
  // on by themselves, nothing of theirs reaches the screen meanwhile.
  static bool withoutFrames(const std::function<bool()>& done) {
    for (int i = 0; i < 60000 && !done(); ++i) usleep(1000);
    return done();
  }
  // Image files in the library's folders (patient/study/series/file), not
  // counting thumbnails.
  size_t placedFiles() const {
    size_t n = 0;
    const std::string root = lib->root();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = it->path().string().substr(root.size());
      if (rel[0] == '.') {
        it.disable_recursion_pending();
        continue;
      }
      n += it->is_regular_file() && std::count(rel.begin(), rel.end(), '/') == 3 &&
           it->path().filename().string().rfind("thrumb", 0) != 0;
    }
    return n;
  }
  // "name studies-series-images" of every row, and of every patient as the
  // library counts it.
  std::vector<std::string> shownCounts() const {
    std::vector<std::string> out;
    for (int i = 0; i < rows(); ++i)
      out.push_back(row(i)->name + " " + std::to_string(row(i)->studyNumber) + "-" +
                    std::to_string(row(i)->seriesNumber) + "-" + std::to_string(row(i)->imageNumber));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> heldCounts() const {
    std::vector<std::string> out;
    for (const auto& r : lib->rows("select p.name, count(distinct st.ID), count(distinct se.ID), count(i.ID) from "
                                   "patient p join study st on st.patientID=p.ID join series se on se.studyID=st.ID "
                                   "join image i on i.seriesID=se.ID group by p.ID"))
      out.push_back(r[0] + " " + r[1] + "-" + r[2] + "-" + r[3]);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Counts the stores whose completion has run.
  void countStores(dicomDB* db) {
    db->storeObserver = [this](const std::string&, bool) { ++outcomes; };
  }
  size_t outcomes = 0;
};

// An import that the program's end cut short leaves images in the
// library's folders without their rows; the next start records them ahead
// of the home screen's patient query, so the listed rows already count
// them when their row updates arrive, after the rows or before them. The
// rows show what the library holds, and an image stored after the query
// still adds to its row.
TEST_P(HomeRestart, RowsCountWhatTheLibraryHoldsAfterAnImportCutShort) {
  const bool rowsFirst = GetParam();
  open(1280);
  const std::string src = scratch("src");
  const std::vector<dcmfixtures::LibraryImage> images = dcmfixtures::writeLibrary(src, 2, 1, 3, 4);
  // Before the end: the first series of both patients and half of the
  // second series of the first. Cut short: the rest, images of a listed
  // series among them.
  const std::string early = scratch("early"), late = scratch("late");
  for (const auto& m : images) {
    const bool before = m.e == 0 || (m.p == 0 && m.e == 1 && m.i < 2);
    char name[32];
    std::snprintf(name, sizeof name, "/p%de%di%d.dcm", m.p, m.e, m.i);
    fs::copy_file(m.path, (before ? early : late) + name);
  }
  dicomDB* db = service->database;
  countStores(db);
  screen->importPath(early);
  ASSERT_TRUE(until([&] { return outcomes == 10 && !db->hasPendingPosts(); }));
  ASSERT_EQ(rows(), 2);

  // The end comes once every file of the second import is in place and
  // before any of them reaches the library.
  screen->importPath(late);
  ASSERT_TRUE(withoutFrames([&] { return placedFiles() == images.size(); })) << placedFiles();
  screen->removeFromParentAndCleanup(true);
  screen = nullptr;
  service->stop();
  dataService::destroyInstance();
  ASSERT_TRUE(fs::exists(lib->root() + ".running"));
  ASSERT_EQ(libraryImages(), 10);

  // The next start: the library records the 14 images first.
  service = dataService::getInstance();
  cocos2d::Director::getInstance()->getScheduler()->unscheduleAllForTarget(service);
  db = service->database;
  outcomes = 0;
  countStores(db);
  screen = patientList::create();
  ASSERT_NE(screen, nullptr);
  if (rowsFirst) {
    scene->addChild(screen);  // its first entry queues the patient query
    ASSERT_TRUE(withoutFrames([&] { return libraryImages() == 24; }));
  } else {
    // The row updates are delivered before the screen's first entry queues
    // its query: they bring the patients in.
    screen->retain();
    ASSERT_TRUE(until([&] { return outcomes == 14 && !db->hasPendingPosts(); }));
    step(3);
    ASSERT_EQ(rows(), 2);
    scene->addChild(screen);
    screen->release();
  }
  // One more image of a listed series, placed once the start's images are
  // recorded and stored after the query.
  const auto extra = dcmfixtures::writeLibrary(scratch("extra"), 1, 1, 1, 5);
  dcmSDK::DCM_MESSAGE rec;
  std::string why;
  ASSERT_TRUE(dcmSDK::dcmServer::describeFile(extra[4].path.c_str(), 0, rec, &why)) << why;
  const std::string copy = lib->root() + ".import/extra";
  fs::copy_file(extra[4].path, copy);
  ASSERT_TRUE(dcmSDK::dcmServer::placeFile(copy.c_str(), lib->root().c_str(), rec, &why)) << why;
  auto* payload = new dicomRecordData(new dcmSDK::DCM_MESSAGE(rec));
  db->onNotification(nullptr, NOTIFY_DICOM_FILE_STORED, payload);
  payload->release();
  // Stored means the query has run as well: its rows, the start's row
  // updates and this image's reach the screen from the next frame on.
  ASSERT_TRUE(withoutFrames([&] { return libraryImages() == 25; }));
  ASSERT_TRUE(until([&] { return outcomes == 15 && !db->hasPendingPosts(); }));
  step(3);

  const std::string p0 = dcmfixtures::libraryImage(0, 0, 0, 0).patientName;
  const std::string p1 = dcmfixtures::libraryImage(1, 0, 0, 0).patientName;
  std::vector<std::string> expected = {p0 + " 1-3-13", p1 + " 1-3-12"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(heldCounts(), expected);
  EXPECT_EQ(shownCounts(), expected);
}

INSTANTIATE_TEST_SUITE_P(Orders, HomeRestart, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "RowsFirst" : "UpdatesFirst");
                         });

}  // namespace
