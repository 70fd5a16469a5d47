// screens: 1920x1080 1280x800
// The home screen in the running program: the example patient of the first
// run, a series stored by storescu, a zip dropped on the window, the
// "importImage" button with a stand-in zenity, and a patient row's swipe
// menu sharing (stand-in xdg-email) and deleting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/e2e_scenario.h"
#include "e2e/e2e_screens.h"
#include "shell/AppDelegate.h"
#include "toolkit/foundation/NSLanguage.h"

namespace fs = std::filesystem;

using e2e::marked;
using e2e::rowOf;
using e2e::swipe;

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
    storedMarked = marked(d, "FIXTURE^ct_hfp");
    d.shot("home-stored");
    // A zip dropped on the window: the unpack overlay, then its patient.
    d.drop(zip);
    overlay = d.waitFrames([&] { return d.findText(NSUI::getLocalizedString("decompressData")) != nullptr; }, 120);
    dropped = d.waitFrames([&] { return d.findText("FIXTURE^pet") != nullptr; }, 1800);
    d.shot("home-dropped");
    // "importImage" imports the whole folder of the chosen file.
    d.clickNode("importImage", 5);
    imported = d.waitFrames([&] { return d.findText("FIXTURE^mono1") != nullptr; }, 1800);
    d.frames(30);
    images = fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM image");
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
  const std::string log = env->writable + "mail.args";
  installStandIn("xdg-email", "printf '%s\\n' \"$@\" > '" + log + "'\n");
  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  bool example = false, mailed = false, menu = false, deleted = false;
  std::string archive;
  long long patients = -1;
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    example = d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800);
    d.frames(60);
    swipe(d, rowOf(d, "PHANTOM^CT"));
    menu = d.findVisible("share") != nullptr;
    d.shot("home-swipe");
    d.clickNode("share", 5);
    mailed = d.waitFrames([&] { return fs::exists(log); }, 1200);
    d.frames(10);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) archive = line;  // the attachment comes last
    swipe(d, rowOf(d, "PHANTOM^CT"));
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
