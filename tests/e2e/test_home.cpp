// screens: 1920x1080 1280x800
// The home screen in the running program: the example patient of the first
// run, a series stored by storescu, a zip dropped on the window, the
// "importImage" button with a stand-in zenity, a patient row's swipe menu
// sharing (stand-in xdg-email, handing over or failing) and deleting, files
// dropped that cannot be imported, and texts too long for their column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/e2e_scenario.h"
#include "e2e/e2e_screens.h"
#include "shell/AppDelegate.h"
#include "toolkit/foundation/NSLanguage.h"

namespace fs = std::filesystem;

using e2e::marked;
using e2e::rowOf;
using e2e::rowText;
using e2e::swipe;
using e2e::toast;

namespace {

// A localised text with its "%i" replaced by `count`.
std::string counted(const std::string& key, int count) {
  std::string text = NSUI::getLocalizedString(key);
  const size_t at = text.find("%i");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(count));
  return text;
}

}  // namespace

class Home : public fwtest::E2EScenario {};

TEST_F(Home, FirstRunExampleStoredSeriesDropAndChooser) {
  ASSERT_TRUE(makeFixtures({"--only", "ct_hfp,pet,mono1", "--size", "32x32", "--slices", "4"}));
  const std::string zip = env->writable + "dropped.zip";
  ASSERT_EQ(std::system(("cd '" + fixtures + "' && zip -q -r '" + zip + "' pet").c_str()), 0);
  // The stand-in chooser answers with one file of the mono1 series.
  installStandIn("zenity", "echo '" + (*fs::directory_iterator(fixtures + "mono1")).path().string() + "'\n");

  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  bool example = false, stored = false, storedMarked = false, dropped = false, overlay = false, imported = false;
  long long images = -1;
  std::string log;
  int status = -1;
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    example = d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800);
    d.shot("home-example");
    // A series stored by a DICOM peer makes a marked row appear.
    status = d.runCommand("/usr/bin/storescu", {"-aec", "fernwick", "+sd", "127.0.0.1", "4587", fixtures + "ct_hfp"},
                          120, &log);
    stored = d.waitFrames([&] { return d.findText("FIXTURE^ct_hfp") != nullptr; }, 1800);
    storedMarked = d.waitFrames([&] { return marked(d, "FIXTURE^ct_hfp"); }, 300);
    d.shot("home-stored");
    // A zip dropped on the window: the unpack overlay, then its patient.
    d.drop(zip);
    overlay = d.waitFrames([&] { return d.findText(NSUI::getLocalizedString("decompressData")) != nullptr; }, 120);
    dropped = d.waitFrames([&] { return d.findText("FIXTURE^pet") != nullptr; }, 1800);
    d.shot("home-dropped");
    // "importImage" imports the whole folder of the chosen file.
    d.clickNode("importImage", 5);
    imported = d.waitFrames([&] { return d.findText("FIXTURE^mono1") != nullptr; }, 1800);
    // The row shows with the folder's first image; the rest follow.
    d.waitFrames([&] { return (images = fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM image")) == 20 + 3 * 4; },
                 1800);
    d.shot("home-chosen");
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(example);
  EXPECT_EQ(status, 0) << log;
  EXPECT_TRUE(stored);
  EXPECT_TRUE(storedMarked);
  EXPECT_TRUE(overlay);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(imported);
  EXPECT_EQ(images, 20 + 3 * 4);
}

TEST_F(Home, SwipeMenuSharesAndDeletesAPatient) {
  // The arguments land in the log whole: written aside, then renamed.
  const std::string log = env->writable + "mail.args";
  installStandIn("xdg-email", "printf '%s\\n' \"$@\" > '" + log + ".part' && mv '" + log + ".part' '" + log + "'\n");
  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  bool example = false, mailed = false, menu = false, deleted = false;
  std::string archive;
  long long patients = -1;
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    example = d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800);
    // The whole patient is shared and deleted: its import is over first
    // (its row shows with the first image, and updates under the swipe
    // with each one after).
    example = example && e2e::waitForExample(d);
    example = example && d.waitFrames([&] { return rowText(d, "PHANTOM^CT", "imageNumber") == "1-1-20"; }, 600);
    swipe(d, e2e::settledRow(d, "PHANTOM^CT"));
    menu = d.findVisible("share") != nullptr;
    d.shot("home-swipe");
    d.clickNode("share", 5);
    mailed = d.waitFrames([&] { return fs::exists(log); }, 1200);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) archive = line;  // the attachment comes last
    swipe(d, e2e::settledRow(d, "PHANTOM^CT"));
    d.clickNode("del", 5);
    deleted = d.waitFrames([&] {
      return d.findText("PHANTOM^CT") == nullptr &&
             fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM patient") == 0;
    }, 1200);
    patients = fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM patient");
    d.shot("home-deleted");
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(example);
  EXPECT_TRUE(menu);
  EXPECT_TRUE(mailed);
  EXPECT_TRUE(fs::exists(archive)) << archive;
  EXPECT_NE(archive.find("/kq/tmp/zip/"), std::string::npos) << archive;
  EXPECT_TRUE(deleted);
  EXPECT_EQ(patients, 0);
}

TEST_F(Home, ShareWithoutAMailProgramSetUpNamesTheArchive) {
  // What xdg-email does when no mail program is set up.
  installStandIn("xdg-email", "echo 'xdg-email: no method available for opening mailto:' >&2\nexit 3\n");
  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  bool example = false, told = false;
  std::string shown;
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    example = d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800);
    // The row updates with each image of the example's import: the swipe
    // waits until it is over.
    example = example && e2e::waitForExample(d);
    example = example && d.waitFrames([&] { return rowText(d, "PHANTOM^CT", "imageNumber") == "1-1-20"; }, 600);
    swipe(d, e2e::settledRow(d, "PHANTOM^CT"));
    d.clickNode("share", 5);
    // The path stands between the marks of a left-to-right isolate.
    const std::string prefix = NSUI::getLocalizedString("mailNotAvailable") + " \u2066";
    told = d.waitFrames([&] { return toast(d).rfind(prefix, 0) == 0; }, 1200);
    shown = toast(d);
    d.shot("home-share-no-mail");
    shown = shown.substr(std::min(shown.size(), prefix.size()));
    const std::string end = "\u2069";
    if (shown.size() >= end.size() && shown.compare(shown.size() - end.size(), end.size(), end) == 0)
      shown.resize(shown.size() - end.size());
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(example);
  EXPECT_TRUE(told);
  EXPECT_NE(shown.find("/kq/tmp/zip/"), std::string::npos) << shown;
  EXPECT_TRUE(fs::exists(shown)) << shown;
}

TEST_F(Home, DroppedFilesLeftOutAndLongTexts) {
  ASSERT_TRUE(makeFixtures({"--only", "ct_hfp", "--size", "32x32", "--slices", "2"}));
  const std::string series = fixtures + "ct_hfp";
  const std::string one = (*fs::directory_iterator(series)).path().string();
  const std::string cut = env->writable + "cut.dcm", text = env->writable + "notes.txt";
  fs::copy_file(one, cut);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  std::ofstream(text) << "not an image\n";
  // Three patients whose descriptions are too long for their column.
  const struct {
    const char* name;
    const char* desc;
  } patients[] = {
      {"LONG^LATIN", "CT CHEST ABDOMEN PELVIS WITH CONTRAST, ARTERIAL AND PORTAL VENOUS PHASES, FOLLOW-UP"},
      {"山田^太郎", "胸部腹部骨盤造影CT検査、動脈相および門脈相の撮影を含む経過観察のための長い検査記述"},
      {"محمد^أحمد", "تصوير مقطعي محوسب للصدر والبطن والحوض مع صبغة في الطور الشرياني والوريدي البابي للمتابعة"},
  };
  std::vector<std::string> folders;
  for (size_t i = 0; i < std::size(patients); ++i) {
    const std::string folder = env->writable + "long" + std::to_string(i);
    fs::copy(series, folder);
    const std::string command = "dcmodify -q -nb -gst -gse -gin -i '(0008,0005)=ISO_IR 192' -i '(0010,0010)=" +
                                std::string(patients[i].name) + "' -i '(0010,0020)=LONG" + std::to_string(i) +
                                "' -i '(0008,1030)=" + patients[i].desc + "' '" + folder + "'/*";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    folders.push_back(folder);
  }

  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  bool example = false, told = false, listed = false;
  std::string shown;
  std::vector<std::string> descs;
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    example = d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800);
    d.drop(text);
    d.drop(cut);
    const std::string notDicom = counted("importLeftOut_notDicom", 1);
    const std::string truncated = counted("importLeftOut_truncated", 1);
    told = d.waitFrames([&] {
      const std::string t = toast(d);
      return t.find(notDicom) != std::string::npos && t.find(truncated) != std::string::npos;
    }, 600);
    shown = toast(d);
    d.shot("home-left-out");
    for (const std::string& folder : folders) d.drop(folder);
    listed = d.waitFrames([&] {
      for (const auto& p : patients)
        if (!d.findText(p.name)) return false;
      return true;
    }, 1800);
    // Each row takes its study's description with its first image.
    d.waitFrames([&] {
      for (const auto& p : patients)
        if (rowText(d, p.name, "desc").empty()) return false;
      return true;
    }, 600);
    for (const auto& p : patients) descs.push_back(rowText(d, p.name, "desc"));
    d.shot("home-long-texts");
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(example);
  EXPECT_TRUE(told) << shown;
  EXPECT_TRUE(listed);
  ASSERT_EQ(descs.size(), std::size(patients));
  for (size_t i = 0; i < descs.size(); ++i) {
    const std::string& desc = descs[i];
    ASSERT_GT(desc.size(), 3u) << i;
    EXPECT_EQ(desc.substr(desc.size() - 3), "\u2026") << desc;
    EXPECT_EQ(std::string(patients[i].desc).rfind(desc.substr(0, desc.size() - 3), 0), 0u) << desc;
  }
}
