// Receiving into the library through the real storage server: storescu and
// dcmsend over four associations, the rows of every level, the 2002 and 2001
// posts with their JSON and series rows, hostile texts and paths, files sent
// again, and the thumbnails and series cache of a touched series.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/isFolderScan.h"
#include "support_library.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "tools/dcmfixtures/library.h"

using libtest::Library;

namespace {

// Sends the files over four associations at once: two storescu, two dcmsend.
void sendFour(const std::vector<std::string>& files) {
  // Files are dealt round-robin into four parts. With 10 files, parts 0 and 1 get three each
  // (indices 0, 4, 8 and 1, 5, 9) and parts 2 and 3 get two each. Parts 0 and 1 go out through
  // storescu, and parts 2 and 3 through dcmsend.
  std::vector<std::string> part[4];
  for (size_t i = 0; i < files.size(); ++i) part[i % 4].push_back(files[i]);
  std::vector<std::thread> senders;
  int rc[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    // An empty part starts no thread. A single file, as in the thumbnail test, therefore runs one
    // storescu, and the untouched slots keep their 0 for the check below.
    if (part[k].empty()) continue;
    std::string cmd = k < 2 ? "storescu -aec fernwick 127.0.0.1 4587" : "dcmsend -nuc -aec fernwick 127.0.0.1 4587";
    for (auto& f : part[k]) cmd += " '" + f + "'";
    // The command is captured by value because cmd is rebuilt for each part, while rc is captured
    // by reference. Each thread writes only its own slot, and every join happens before any slot
    // is read.
    senders.emplace_back([cmd, &rc, k] { rc[k] = libtest::sh(cmd + " >/dev/null 2>&1"); });
  }
  // All senders are joined before the exit codes are checked, so callers start pumping the library
  // only once every association has finished sending.
  for (auto& t : senders) t.join();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(rc[k], 0) << "sender " << k;
}

// Turns an eight-digit date into the dotted form the library shows, e.g. "20240305" becomes
// "2024.03.05".
std::string dotted(const std::string& d) { return d.substr(0, 4) + "." + d.substr(4, 2) + "." + d.substr(6, 2); }

// The keys of a flat JSON text in order.
std::vector<std::string> keysOf(const std::string& json) {
  // Reads only flat objects whose values are all quoted strings. For {"a":"x\"y","b":"z"} it
  // returns a, b.
  std::vector<std::string> keys;
  size_t at = 0;
  // Each pass finds a key's opening quote, then its closing quote, then the value's opening quote,
  // and scans on to the value's end.
  while ((at = json.find('"', at)) != std::string::npos) {
    size_t end = json.find('"', at + 1);
    keys.push_back(json.substr(at + 1, end - at - 1));
    // Skip the value.
    size_t v = json.find('"', end + 1);
    size_t ve = v + 1;
    while (ve < json.size() && !(json[ve] == '"' && json[ve - 1] != '\\')) ++ve;
    // Scanning resumes past the value's closing quote. When no further quote is found, find
    // returns npos and the loop stops.
    at = ve + 1;
  }
  return keys;
}

}  // namespace

TEST(LibraryReceive, LibraryFixtureOverFourAssociationsFillsEveryLevel) {
  Library lib;
  lib.start();
  ASSERT_TRUE(lib.db->isOpen);
  auto images = dcmfixtures::writeLibrary(lib.dir + "/src", 2, 2, 3, 3);
  std::vector<std::string> files;
  for (auto& m : images) files.push_back(m.path);
  sendFour(files);
  ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= images.size(); }));
  // Pumping alone waits only for the store reports. The extra frames let the posts that follow
  // them arrive before they are folded below.
  lib.drain(2 * images.size());

  // Patients, studies, series, images: exactly the fixture's texts.
  std::set<std::vector<std::string>> patients, studies, series;
  for (auto& m : images) {
    patients.insert({m.patientName, m.sex, m.birthDate, m.patientID});
    // The expected updateTime is built from studyDate and studyTime, e.g. 20240305 and 123045 give
    // "2024-03-05 12:30:45".
    studies.insert({m.patientID, m.studyUID, m.studyID, m.studyDescription, m.studyDate, m.studyTime,
                    m.studyDate.substr(0, 4) + "-" + m.studyDate.substr(4, 2) + "-" + m.studyDate.substr(6, 2) + " " +
                        m.studyTime.substr(0, 2) + ":" + m.studyTime.substr(2, 2) + ":" + m.studyTime.substr(4, 2)});
    series.insert({m.studyUID, m.seriesUID, m.seriesDate, m.seriesTime, m.studyDescription, m.seriesDescription});
  }
  auto pr = lib.rows("select name,sex,birthday,patientIDHospital from patient");
  EXPECT_EQ(std::set<std::vector<std::string>>(pr.begin(), pr.end()), patients);
  EXPECT_EQ(pr.size(), patients.size());
  auto sr = lib.rows(
      "select p.patientIDHospital,s.studyUID,s.studyIDHospital,s.studyDesc,s.date,s.time,s.updateTime "
      "from study s join patient p on p.ID=s.patientID");
  EXPECT_EQ(std::set<std::vector<std::string>>(sr.begin(), sr.end()), studies);
  EXPECT_EQ(sr.size(), studies.size());
  auto er = lib.rows(
      "select s.studyUID,e.seriesUID,e.date,e.time,e.studyDesc,e.seriesDesc from series e join study s on "
      "s.ID=e.studyID");
  EXPECT_EQ(std::set<std::vector<std::string>>(er.begin(), er.end()), series);
  EXPECT_EQ(er.size(), series.size());
  auto ir = lib.rows(
      "select i.imageUID,i.instanceID,e.path||i.file from image i join series e on e.ID=i.seriesID");
  ASSERT_EQ(ir.size(), images.size());
  for (auto& row : ir) {
    auto it = std::find_if(images.begin(), images.end(), [&](auto& m) { return m.sopInstanceUID == row[0]; });
    ASSERT_NE(it, images.end()) << row[0];
    EXPECT_EQ(row[1], it->instanceNumber);
    EXPECT_TRUE(std::filesystem::is_regular_file(lib.root() + row[2])) << row[2];
  }

  // The stores' changes, folded: per patient, 2002s whose numbers add up to
  // its studies, series and images; per series, 2001s after its patient's
  // first 2002, the last one with the series' full image count. Each carries
  // the JSON of the series' own images.
  std::map<std::string, int> studiesOf, seriesOf, imagesOf, lastCount;
  std::set<std::string> patientsSeen;
  for (const auto& post : lib.posts) {
    // Every post, whichever its id, must carry these fifteen keys in exactly this order.
    EXPECT_EQ(keysOf(post.text),
              (std::vector<std::string>{"patientID", "studyID", "seriesID", "studyIDHospital", "patientIDHospital",
                                        "name", "sex", "birthday", "updateTime", "studyDate", "studyDesc",
                                        "studyNumber", "seriesNumber", "imageNumber", "dcmFolder"}));
    const std::string patientId = NSUI::UIJson::getJsonString(post.text, "patientID");
    const std::string seriesId = NSUI::UIJson::getJsonString(post.text, "seriesID");
    auto path = lib.scalar("select path from series where ID=" + seriesId);
    EXPECT_EQ(NSUI::UIJson::getJsonString(post.text, "dcmFolder"), path);
    std::string seriesUID = lib.scalar("select seriesUID from series where ID=" + seriesId);
    auto it = std::find_if(images.begin(), images.end(), [&](auto& m) { return m.seriesUID == seriesUID; });
    ASSERT_NE(it, images.end());
    EXPECT_EQ(NSUI::UIJson::getJsonString(post.text, "name"), it->patientName);
    EXPECT_EQ(NSUI::UIJson::getJsonString(post.text, "studyDate"), dotted(it->studyDate));
    // Patient posts are summed per patient, so their studyNumber, seriesNumber and imageNumber act
    // as increments. Their totals must equal the database counts checked after the loop.
    if (post.id == NOTIFY_PATIENT_ROW_UPDATE) {
      patientsSeen.insert(patientId);
      studiesOf[patientId] += std::stoi(NSUI::UIJson::getJsonString(post.text, "studyNumber"));
      seriesOf[patientId] += std::stoi(NSUI::UIJson::getJsonString(post.text, "seriesNumber"));
      imagesOf[patientId] += std::stoi(NSUI::UIJson::getJsonString(post.text, "imageNumber"));
      continue;
    }
    // Any post that is not a patient update must be a series record. Its patient must already have
    // had a patient update earlier in the post order.
    ASSERT_EQ(post.id, NOTIFY_SERIES_RECORD_ADDED);
    EXPECT_TRUE(patientsSeen.count(patientId)) << "a series record ahead of its patient's row";
    // The series row: 11 values, the image count never going back.
    ASSERT_TRUE(post.hasRow);
    ASSERT_EQ(post.row.size(), 11u) << post.text;
    EXPECT_EQ(post.row[0], seriesId);
    EXPECT_EQ(post.row[3], path);
    const int count = std::stoi(post.row[4]);
    // lastCount starts at 0 through map operator[], so a series' first record needs a count of at
    // least 1 and each later record a larger one.
    EXPECT_GT(count, lastCount[seriesId]);
    lastCount[seriesId] = count;
    EXPECT_EQ(post.row[1], it->seriesDate + " " + it->seriesTime);
    EXPECT_EQ(post.row[2], it->seriesDescription);
    EXPECT_EQ(post.row[5], "16");
    EXPECT_EQ(post.row[6], "16");
    EXPECT_EQ(post.row[7], it->institution);  // "" where the tag is absent
    EXPECT_EQ(post.row[8], it->modality);
    EXPECT_EQ(post.row[9], it->modality == "CT" ? it->kvp + "kV " + it->tubeCurrent + "mA" : "");
    EXPECT_EQ(post.row[10], it->seriesNumber);
  }
  // The folded totals for each patient are compared with counts taken by joining image, series and
  // study up to that patient's ID.
  for (const auto& [patientId, n] : imagesOf) {
    const std::string where = " where p.ID=" + patientId;
    EXPECT_EQ(std::to_string(n), lib.scalar("select count(*) from image i join series e on e.ID=i.seriesID join study s "
                                            "on s.ID=e.studyID join patient p on p.ID=s.patientID" + where));
    EXPECT_EQ(std::to_string(seriesOf[patientId]),
              lib.scalar("select count(*) from series e join study s on s.ID=e.studyID join patient p on "
                         "p.ID=s.patientID" + where));
    EXPECT_EQ(std::to_string(studiesOf[patientId]),
              lib.scalar("select count(*) from study s join patient p on p.ID=s.patientID" + where));
  }
  // One imagesOf entry per patient means each patient got at least one update. One lastCount entry
  // per series means each series got a record whose last count equals its stored images.
  EXPECT_EQ(imagesOf.size(), patients.size());
  EXPECT_EQ(lastCount.size(), series.size());
  for (const auto& [seriesId, n] : lastCount)
    EXPECT_EQ(std::to_string(n), lib.scalar("select count(*) from image where seriesID=" + seriesId));

  // The same files again change nothing and post nothing.
  size_t posted = lib.posts.size();
  // The IDs and updateTimes of all patient and study rows are joined into one text, so that any
  // row the resend rewrites changes it.
  std::string before = lib.scalar(
      "select group_concat(ID||updateTime) from (select ID,updateTime from patient union all select ID,updateTime "
      "from study)");
  // Clearing stored makes the pump wait for the resend's own reports. Each report's second flag
  // must then be false, since the instance is already present.
  lib.stored.clear();
  sendFour(files);
  ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= images.size(); }));
  // A few extra frames give any late post time to arrive before the test asserts that none did.
  lib.step(30);
  EXPECT_EQ(lib.posts.size(), posted);
  for (auto& s : lib.stored) EXPECT_FALSE(s.second) << s.first;
  EXPECT_EQ(lib.scalar("select count(*) from image"), std::to_string(images.size()));
  EXPECT_EQ(before, lib.scalar("select group_concat(ID||updateTime) from (select ID,updateTime from patient union "
                               "all select ID,updateTime from study)"));
}

TEST(LibraryReceive, TouchedSeriesLosesItsThumbnailsAndCache) {
  Library lib;
  lib.start();
  auto images = dcmfixtures::writeLibrary(lib.dir + "/src", 1, 1, 1, 3);
  sendFour({images[0].path, images[1].path});
  ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= 2; }));
  lib.drain();
  // The fixture has a single series, so the query returns its one path.
  std::string folder = lib.root() + lib.scalar("select path from series");
  ASSERT_TRUE(isImageSDK::isDcmScan().createCache(folder));
  ASSERT_NE(isImageSDK::isDcmScan::getCacheFileName(folder), "");
  // Six files named thrumb0 to thrumb5 are written into the series folder. Storing the third image
  // into that series must remove all of them, together with the cache created above.
  for (int i = 0; i < 6; ++i) libtest::sh("echo x > '" + folder + "/thrumb" + std::to_string(i) + "'");
  sendFour({images[2].path});
  ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= 3; }));
  lib.drain();
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(std::filesystem::exists(folder + "/thrumb" + std::to_string(i))) << i;
  EXPECT_EQ(isImageSDK::isDcmScan::getCacheFileName(folder), "");
}

TEST(LibraryReceive, HostileTextsAndPathsStayInsideTheRootAndComeBackUnchanged) {
  Library lib;
  lib.start();
  auto hostile = dcmfixtures::writeHostileLibrary(lib.dir + "/src");
  std::vector<std::string> files;
  std::vector<dcmfixtures::HostileFile> sent;
  for (auto& h : hostile) {
    // DCMTK's tools refuse files cut short or without a SOP Instance UID.
    if (h.cut || h.sopInstanceUID.empty()) continue;
    files.push_back(h.path);
    sent.push_back(h);
  }
  sendFour(files);
  ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= sent.size(); }));
  lib.drain(2 * sent.size());
  ASSERT_EQ(lib.scalar("select count(*) from image"), std::to_string(sent.size()));
  // The patient table must still be present exactly once after the hostile texts were stored.
  EXPECT_EQ(lib.scalar("select count(*) from sqlite_master where name='patient'"), "1");
  for (auto& h : sent) {
    auto row = lib.rows("select p.name,p.patientIDHospital,p.sex,s.studyUID,e.seriesUID,e.path,i.file from image i "
                        "join series e on e.ID=i.seriesID join study s on s.ID=e.studyID join patient p on "
                        "p.ID=s.patientID where i.imageUID='" +
                        std::string(h.sopInstanceUID.find('\'') == std::string::npos ? h.sopInstanceUID : "") + "'");
    ASSERT_EQ(row.size(), 1u) << h.what;
    EXPECT_EQ(row[0][0], h.patientName) << h.what;
    EXPECT_EQ(row[0][1], h.patientID) << h.what;
    // Sex "O" is expected back as "U". Every other value must come back as sent.
    EXPECT_EQ(row[0][2], h.sex == "O" ? "U" : h.sex) << h.what;
    EXPECT_EQ(row[0][3], h.studyUID) << h.what;
    EXPECT_EQ(row[0][4], h.seriesUID) << h.what;
    // weakly_canonical resolves ".." and links in the stored path. The rfind at position 0 is a
    // prefix test: the file must lie under the canonical root followed by a slash.
    std::string full = std::filesystem::weakly_canonical(lib.root() + row[0][5] + row[0][6]).string();
    EXPECT_EQ(full.rfind(std::filesystem::canonical(lib.root()).string() + "/", 0), 0u) << full;
    EXPECT_TRUE(std::filesystem::is_regular_file(full)) << h.what;
  }
  // Names come back unchanged through the JSON.
  std::set<std::string> names;
  for (auto& p : lib.posts)
    if (p.id == NOTIFY_PATIENT_ROW_UPDATE) names.insert(NSUI::UIJson::getJsonString(p.text, "name"));
  for (auto& h : sent) EXPECT_TRUE(names.count(h.patientName)) << h.patientName;
  // The time with a fraction keeps its six digits; the long modality is cut.
  EXPECT_EQ(lib.scalar("select time from study where updateTime like '2024-03-05 12:30:45'"), "123045");
  // Every file the server kept lies under the root, one per image.
  size_t kept = 0;
  // Files are counted only if their path holds no "/." and the part after the root still contains
  // a slash.
  for (auto& f : libtest::allFiles(lib.root()))
    kept += f.find("/.") == std::string::npos && f.substr(lib.root().size()).find('/') != std::string::npos;
  EXPECT_EQ(kept, sent.size());
  // No stored path may have reached outside the root to /tmp/evil.
  EXPECT_FALSE(std::filesystem::exists("/tmp/evil"));
}

// A SOP Instance UID longer than the record holds (the file takes a hashed
// name): sending the same instance again replaces it, as for any instance.
TEST(LibraryReceive, InstanceWithAnOverlongUidSentThreeTimesIsStoredOnce) {
  Library lib;
  lib.start();
  const std::string file = libtest::writeLongUidFile(lib.dir + "/src");
  for (int send = 1; send <= 3; ++send) {
    // Clearing stored before each send makes the pump wait for that send's own report, which is
    // then at index 0.
    lib.stored.clear();
    ASSERT_EQ(libtest::sh("storescu -aec fernwick 127.0.0.1 4587 '" + file + "' >/dev/null 2>&1"), 0) << send;
    ASSERT_TRUE(lib.pumpUntil([&] { return !lib.stored.empty(); })) << send;
    // The report's second flag is true only for the first send. The two later sends replace the
    // same instance.
    EXPECT_EQ(lib.stored[0].second, send == 1) << send;  // new the first time only
    lib.step(10);
  }
  size_t kept = 0;
  // The same count as in the hostile test: three sends must leave exactly one kept file under the
  // root.
  for (auto& f : libtest::allFiles(lib.root()))
    kept += f.find("/.") == std::string::npos && f.substr(lib.root().size()).find('/') != std::string::npos;
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(lib.scalar("select count(*) from image"), "1");
  // The stored series path and file name, joined to the root, must name the one kept file.
  std::string rel = lib.scalar("select e.path||i.file from image i join series e on e.ID=i.seriesID");
  EXPECT_TRUE(std::filesystem::is_regular_file(lib.root() + rel)) << rel;
}
