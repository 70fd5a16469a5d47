// Series folder scan: which layout a folder gets, in which order, the
// progress it reports, and a scan stopped between its files.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "imaging/core/isFolderScan.h"
#include "imaging/core/isImageTypes.h"
#include "series_fixtures.h"

using namespace isImageSDK;
using namespace seriestest;

namespace {

// Reads a T stored at the given offset of the cache bytes with memcpy, so an unaligned offset
// works. A value that would run past the end of the bytes yields a value-initialised T, which is
// zero, instead of a read out of range.
template <typename T>
T at(const std::string& bytes, size_t offset) {
  T v{};
  if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// What parse recovers from a cache file: its kind string, the instance number of each record in
// stored order, the listed file names and, for a volume, its slice spacing.
struct Parsed {
  std::string kind;
  std::vector<int> instances;  // 16-bit values as stored, in record order
  std::vector<std::string> names;
  float sliceSpacing = 0;
};

// The kind is a NUL-terminated string at byte 44. A "volume" has an int32 count at 76, its spacing
// at 88 and 96-byte records from 664, each starting with its int16 instance. Any other kind has an
// int16 count at 64 and 712-byte records from 68, with the instance at 580 in each. The name block
// follows the records: an int32 length, then the names 16 bytes on. A file under 68 bytes gives an
// empty Parsed.
Parsed parse(const std::string& path) {
  Parsed p;
  const std::string f = readAll(path);
  if (f.size() < 68) return p;
  p.kind = std::string(f.c_str() + 44);
  size_t block = 0;
  if (p.kind == "volume") {
    const int n = at<int32_t>(f, 68 + 8);
    p.sliceSpacing = at<float>(f, 68 + 20);
    // Instances are read as int16, so a stored value above 32767 comes back negative.
    for (int j = 0; j < n; ++j) p.instances.push_back(at<int16_t>(f, 68 + 596 + j * 96));
    block = 68 + 596 + n * 96;
  } else {
    const int n = at<int16_t>(f, 64);
    for (int i = 0; i < n; ++i) p.instances.push_back(at<int16_t>(f, 68 + i * 712 + 580));
    block = 68 + n * 712;
  }
  const int32_t length = at<int32_t>(f, block);
  p.names = splitNames(f.substr(block + 16, length));
  return p;
}

// A CT file at (−16, −12, z) with the given Instance Number.
void taggedSlice(const std::string& path, double z, const std::string& instance) {
  // The position is three backslash-separated values; std::to_string writes z with six decimals,
  // so 2.5 becomes "2.500000".
  const std::string position = "-16\\-12\\" + std::to_string(z);
  dcmfixtures::writeTagged(path, {{0x00200032, position}, {0x00200013, instance}}, 16, 8);
}

// One folder layout: make fills the folder, kind is the layout the cache must record, and
// instances are the instance numbers in the cache's record order.
struct LayoutCase {
  const char* name;
  std::function<void(const std::string& folder)> make;
  const char* kind;
  std::vector<int> instances;
};

}  // namespace

TEST(FolderScan, LayoutAndOrder) {
  // A copy of the ct_s16 variant, so setting shuffledNames leaves the shared variant untouched for
  // the other cases.
  dcmfixtures::Variant shuffled = *dcmfixtures::findVariant("ct_s16");
  shuffled.name = "ct_shuffled";
  shuffled.shuffledNames = true;
  const LayoutCase cases[] = {
      {"regular", [](const std::string& d) { dcmfixtures::writeSeries(d, *dcmfixtures::findVariant("ct_s16"), 16, 8, 4); },
       "volume", {1, 2, 3, 4}},
      {"shuffled_names", [&](const std::string& d) { dcmfixtures::writeSeries(d, shuffled, 16, 8, 5); },
       "volume", {1, 2, 3, 4, 5}},
      {"irregular_spacing",
       [](const std::string& d) { dcmfixtures::writeSeries(d, *dcmfixtures::findVariant("ct_ffs_irregular"), 16, 8, 4); },
       "series", {1, 2, 3, 4}},
      {"three_positions_0_1_2_5",
       [](const std::string& d) {
         // Positions 0, 1 and 2.5 are unevenly spaced, so the folder stays a series. Its expected
         // records read 1, 2, 3, the reverse of both the name order and the ascending-position
         // order.
         taggedSlice(d + "a.dcm", 0.0, "3");
         taggedSlice(d + "b.dcm", 1.0, "2");
         taggedSlice(d + "c.dcm", 2.5, "1");
       },
       "series", {1, 2, 3}},
      {"multiframe_among_images",
       [](const std::string& d) {
         // A multi-frame file among single images keeps the folder a series, and the expected {1,
         // 1, 2} puts a's record first.
         dcmfixtures::writeSeries(d + "x", *dcmfixtures::findVariant("ct_s16"), 16, 8, 2);
         dcmfixtures::writeSeries(d + "a", *dcmfixtures::findVariant("mr_mf5"), 16, 8, 1);
       },
       "series", {1, 1, 2}},  // listing order: a/ first, then x/
      {"coincident_positions",
       [](const std::string& d) {
         // Three files at the same z = 7 leave no spacing between them, so they stay a series.
         for (int i = 0; i < 3; ++i) taggedSlice(d + "cine" + std::to_string(i) + ".dcm", 7.0, std::to_string(i + 1));
       },
       "series", {1, 2, 3}},
      {"instances_against_normal",
       [](const std::string& d) {
         // z falls 10, 7.5, 5, 2.5 as instances rise from 1 to 4. The volume follows position, so
         // its records read 4, 3, 2, 1.
         for (int i = 0; i < 4; ++i) taggedSlice(d + "s" + std::to_string(i) + ".dcm", 10.0 - 2.5 * i, std::to_string(i + 1));
       },
       "volume", {4, 3, 2, 1}},
      {"instances_above_32767",
       [](const std::string& d) {
         const char* numbers[] = {"32766", "32767", "32768", "40000"};
         // Positions 0, 2, 4, 6 still make a regular volume. The 16-bit field keeps 32768 as
         // −32768 and 40000 as 40000 − 65536 = −25536.
         for (int i = 0; i < 4; ++i) taggedSlice(d + "n" + std::to_string(i) + ".dcm", 2.0 * i, numbers[i]);
       },
       "volume", {32766, 32767, -32768, -25536}},
      {"single_image",
       [](const std::string& d) { taggedSlice(d + "only.dcm", 0.0, "9"); }, "series", {9}},
  };
  // Each case writes its own folder under layout/, scans it and checks the cache it wrote against
  // the case.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = seriesFolder(std::string("layout/") + c.name);
    fs::create_directories(folder);
    c.make(folder);
    isDcmScan scan;
    ASSERT_TRUE(scan.createCache(folder));
    const std::string path = isDcmScan::getCacheFileName(folder);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(isDcmScan::isValidCacheFile(path));
    const Parsed p = parse(path);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.instances, c.instances);
    // Each record has exactly one name, and every name is a path relative to the scanned folder.
    EXPECT_EQ(p.names.size(), c.instances.size());
    for (const std::string& name : p.names) EXPECT_TRUE(fs::exists(folder + name)) << name;
    if (p.kind == "volume") {
      // A volume must record a spacing above zero between its slices.
      EXPECT_GT(p.sliceSpacing, 0.01f);
    }
  }
}

TEST(FolderScan, ProgressAndNonDicomFiles) {
  const std::string folder = seriesFolder("progress");
  dcmfixtures::writeSeries(folder, *dcmfixtures::findVariant("ct_s16"), 16, 8, 6);
  // Four text files sit beside the six images, and the cache must still name only the six images.
  for (int i = 0; i < 4; ++i) NSUI::writeStringToFile((folder + "notes" + std::to_string(i) + ".txt").c_str(), "text");
  Recorder rec({NOTIFY_ACTIVITY_PROGRESS});
  isDcmScan scan;
  ASSERT_TRUE(scan.createCache(folder));
  rec.drain();
  // Every progress post in order, repeats included: it starts with 2 twice and ends with 94, 97,
  // 99, the same tail as in the many-files test.
  const std::vector<int> want = {2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20, 28, 36, 44, 52, 60, 68, 76, 84, 94, 97, 99};
  EXPECT_EQ(rec.ints(NOTIFY_ACTIVITY_PROGRESS), want);
  const Parsed p = parse(isDcmScan::getCacheFileName(folder));
  EXPECT_EQ(p.kind, "volume");
  EXPECT_EQ(p.names.size(), 6u);
}

// A folder of more files than percentages posts each percentage of a phase
// once: 2, the listing's 2 to 11, the reading's 12 to 91, then the ordering.
TEST(FolderScan, ManyFilesPostEachPercentageOncePerPhase) {
  const std::string folder = seriesFolder("many");
  // With 240 files, each percentage of the listing and reading phases is reached by several files.
  // The list below still holds each value once.
  dcmfixtures::writeSeries(folder, *dcmfixtures::findVariant("ct_s16"), 16, 8, 240);
  Recorder rec({NOTIFY_ACTIVITY_PROGRESS});
  isDcmScan scan;
  ASSERT_TRUE(scan.createCache(folder));
  rec.drain();
  std::vector<int> want = {2};
  for (int p = 2; p <= 11; ++p) want.push_back(p);
  for (int p = 12; p <= 91; ++p) want.push_back(p);
  for (int p : {94, 97, 99}) want.push_back(p);
  EXPECT_EQ(rec.ints(NOTIFY_ACTIVITY_PROGRESS), want);
  EXPECT_EQ(parse(isDcmScan::getCacheFileName(folder)).names.size(), 240u);
}

TEST(FolderScan, SingleImageSkipsOrderingProgress) {
  const std::string folder = seriesFolder("single");
  fs::create_directories(folder);
  taggedSlice(folder + "one.dcm", 0.0, "1");
  Recorder rec({NOTIFY_ACTIVITY_PROGRESS});
  isDcmScan scan;
  ASSERT_TRUE(scan.createCache(folder));
  rec.drain();
  // A single image gives 2, 2, 12 and no 94, 97 or 99, so the ordering step posts nothing for it.
  EXPECT_EQ(rec.ints(NOTIFY_ACTIVITY_PROGRESS), (std::vector<int>{2, 2, 12}));
}

TEST(FolderScan, NothingUsableWritesNothing) {
  const std::string empty = seriesFolder("empty");
  fs::create_directories(empty);
  const std::string text = seriesFolder("text-only");
  NSUI::writeStringToFile((text + "readme.txt").c_str(), "not an image");
  // 128 zero bytes followed by "DICM" are only a DICOM preamble and prefix with no elements. Like
  // the text file, it gives no usable image, so neither folder may leave a cache file.
  NSUI::writeStringToFile((text + "truncated.dcm").c_str(), std::string(128, '\0') + "DICM");
  for (const std::string& folder : {empty, text}) {
    isDcmScan scan;
    EXPECT_FALSE(scan.createCache(folder));
    EXPECT_FALSE(fs::exists(cachePathForFolder(folder)));
  }
}

TEST(FolderScan, CacheNameAndRemoval) {
  const std::string folder = seriesFolder("removal");
  // With the whole cache folder removed, getCacheFileName must answer "" for a folder without a
  // cache and still leave the cache folder in place.
  fs::remove_all(getCacheFolder());
  EXPECT_EQ(isDcmScan::getCacheFileName(folder), "");
  EXPECT_TRUE(fs::is_directory(getCacheFolder()));
  // No ".prebin": removeCache leaves a stray ".raw" alone.
  const std::string prebin = cachePathForFolder(folder);
  NSUI::writeStringToFile(rawPathForCache(prebin).c_str(), "raw");
  isDcmScan::removeCache(folder);
  EXPECT_TRUE(fs::exists(rawPathForCache(prebin)));
  // Once the ".prebin" exists, getCacheFileName names it, and removeCache deletes both it and its
  // ".raw".
  NSUI::writeStringToFile(prebin.c_str(), "prebin");
  EXPECT_EQ(isDcmScan::getCacheFileName(folder), prebin);
  isDcmScan::removeCache(folder);
  EXPECT_FALSE(fs::exists(prebin));
  EXPECT_FALSE(fs::exists(rawPathForCache(prebin)));
}

TEST(FolderScan, RecordFieldsFromTheFile) {
  const std::string folder = seriesFolder("fields");
  fs::create_directories(folder);
  // Patient position FFP, patient sex O and a 300-character series description, on an image with
  // instance 12.
  dcmfixtures::writeTagged(folder + "a.dcm",
                           {{0x00185100, "FFP"},
                            {0x00100040, "O"},
                            {0x0008103E, std::string(300, 'd')},
                            {0x00200013, "12"}},
                           16, 8);
  dcmfixtures::writeTagged(folder + "b.dcm", {{0x00185100, ""}, {0x00080060, "US"}, {0x00200013, "2"}}, 16, 8);
  dcmfixtures::writeTagged(folder + "c.dcm", {{0x00185100, "LFP"}, {0x00200013, "1"}}, 16, 8);
  isDcmScan scan;
  ScannedImage a, b, c;
  ASSERT_TRUE(scan.readImage(folder + "a.dcm", a));
  ASSERT_TRUE(scan.readImage(folder + "b.dcm", b));
  ASSERT_TRUE(scan.readImage(folder + "c.dcm", c));
  // FFP gives position code 1 and feet-first code 1. Sex "O" is recorded as 'U', and the
  // description is cut to its first 255 characters.
  EXPECT_EQ(a.record.positionCode, 1);
  EXPECT_EQ(a.record.feetFirstCode, 1);
  EXPECT_EQ(a.record.sex, 'U');
  EXPECT_EQ(std::string(a.record.seriesDescription), std::string(255, 'd'));
  EXPECT_EQ(a.record.instanceNumber, 12);
  EXPECT_EQ(a.record.elementType, ELEMENT_INT16);
  EXPECT_EQ(a.record.geometryValid, 1);
  // An empty patient position gives position code 0.
  EXPECT_EQ(b.record.positionCode, 0);
  EXPECT_EQ(b.record.feetFirstCode, 0);  // ultrasound without the element
  // LFP gives feet-first code 2 and position code 0.
  EXPECT_EQ(c.record.positionCode, 0);
  EXPECT_EQ(c.record.feetFirstCode, 2);
}

// A scan whose stop flag another thread sets while the scan is at a file
// (held there just before the file is opened) opens no file after that one,
// writes nothing and leaves the cache file as it was: none, or a complete
// one of an earlier scan, byte for byte. A later scan without the flag
// writes the whole cache.
TEST(FolderScan, AStopBetweenFilesEndsTheScanAndWritesNothing) {
  // The hook holds the file whose call count is 20, counting from 0, which is the 21st of 120, so
  // the stop lands well before the end.
  constexpr int kFiles = 120, kHeldAt = 20;
  struct Case {
    const char* name;
    bool earlierCache;
  };
  for (const Case& c : {Case{"no cache yet", false}, Case{"an earlier complete cache", true}}) {
    SCOPED_TRACE(c.name);
    const std::string folder = seriesFolder(std::string("stopped/") + (c.earlierCache ? "cached" : "cold"));
    dcmfixtures::writeSeries(folder, *dcmfixtures::findVariant("ct_s16"), 16, 8, kFiles);
    const std::string prebin = cachePathForFolder(folder);
    std::string earlier;
    // For the second case a complete cache is written first and kept byte for byte, to compare
    // with after the stopped scan.
    if (c.earlierCache) {
      ASSERT_TRUE(isDcmScan().createCache(folder));
      earlier = readAll(prebin);
      ASSERT_EQ(parse(prebin).names.size(), static_cast<size_t>(kFiles));
    }

    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    bool atFile = false, letGo = false;
    std::atomic<int> opened{0};
    // The scan calls this before each file it opens, and it counts every call. The call numbered
    // kHeldAt signals the main thread and blocks until letGo, so the stop is raised while the scan
    // sits at that file.
    isDcmScan::beforeEachFile = [&](const std::string&) {
      if (opened.fetch_add(1) != kHeldAt) return;
      std::unique_lock<std::mutex> lock(m);
      atFile = true;
      cv.notify_all();
      cv.wait(lock, [&] { return letGo; });
    };
    isDcmScan scan;
    scan.setStopFlag(&stop);
    // It starts true, so an expected false can only come from createCache.
    bool result = true;
    std::thread scanning([&] { result = scan.createCache(folder); });
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return atFile; });
      // stop and letGo are both set under m before the notify, so the held scan wakes with the
      // stop already raised.
      stop = true;
      letGo = true;
      cv.notify_all();
    }
    scanning.join();
    // The hook captures this iteration's locals by reference, so it is cleared before they go out
    // of scope and before the later scan runs.
    isDcmScan::beforeEachFile = nullptr;

    EXPECT_FALSE(result);
    EXPECT_TRUE(scan.stopped());
    // 21 calls means the held file was the last one opened.
    EXPECT_EQ(opened.load(), kHeldAt + 1) << "files were opened after the stop";
    if (c.earlierCache) {
      const std::string now = readAll(prebin);
      EXPECT_TRUE(now == earlier) << "the earlier cache changed: " << now.size() << " bytes, were " << earlier.size();
    } else {
      EXPECT_FALSE(fs::exists(prebin));
    }
    // No file named after the cache with a further suffix may remain in the cache folder.
    for (const auto& entry : fs::directory_iterator(getCacheFolder()))
      EXPECT_EQ(entry.path().string().find(prebin + "."), std::string::npos) << entry.path();

    // A fresh scan without a stop flag must then write the full 120-name volume.
    isDcmScan later;
    ASSERT_TRUE(later.createCache(folder));
    EXPECT_FALSE(later.stopped());
    const Parsed p = parse(isDcmScan::getCacheFileName(folder));
    EXPECT_EQ(p.kind, "volume");
    EXPECT_EQ(p.names.size(), static_cast<size_t>(kFiles));
  }
}
