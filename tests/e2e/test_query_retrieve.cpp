// screens: 1920x1080 1280x800
// The query and retrieve window opened from the home screen's "search",
// against Orthanc on loopback: its address, port and title typed into the
// form, the search, and a series' download button. The series arrives
// through the program's own storage server and its patient is listed on the
// home screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/data/orthanc_peer.h"
#include "e2e/e2e_scenario.h"
#include "e2e/e2e_screens.h"
#include "shell/AppDelegate.h"

USING_NS_CC;

class QueryRetrieve : public fwtest::E2EScenario {};

TEST_F(QueryRetrieve, ASeriesFoundOnOrthancArrivesAndItsPatientIsListed) {
  ASSERT_TRUE(makeFixtures({"--only", "ct_hfp", "--size", "32x32", "--slices", "4"}));
  peertest::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start(env->writable + "orthanc"));
  const std::string load = "storescu -aec ORTHANC +sd 127.0.0.1 " + std::to_string(orthanc.port) + " '" + fixtures +
                           "ct_hfp' > '" + env->writable + "store.log' 2>&1";
  ASSERT_EQ(std::system(load.c_str()), 0);

  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    ASSERT_TRUE(d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800));
    const long long before = fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM image");

    ASSERT_TRUE(d.clickNode("search", 5));
    ASSERT_TRUE(d.waitForNode("editIP"));
    EXPECT_TRUE(e2e::fillField(d, "editIP", "127.0.0.1"));
    EXPECT_TRUE(e2e::fillField(d, "editPort", std::to_string(orthanc.port)));
    EXPECT_TRUE(e2e::fillField(d, "editTitle", "ORTHANC"));
    EXPECT_TRUE(e2e::fillField(d, "editPatient", "FIXTURE*"));
    d.shot("01-query-form");
    ASSERT_TRUE(d.clickNode("btnSearch", 5));
    ASSERT_TRUE(d.waitFrames([&] { return d.findVisible("btnDownload") != nullptr; }, 1200));
    d.frames(10);
    d.shot("02-query-results");

    ASSERT_TRUE(d.clickNode("btnDownload", 5));
    EXPECT_TRUE(d.waitFrames(
        [&] { return fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM image") == before + 4; }, 3600));
    d.shot("03-retrieving");
    ASSERT_TRUE(d.clickNode("btn_back", 5));
    EXPECT_TRUE(d.waitFrames([&] { return d.findText("FIXTURE^ct_hfp") != nullptr; }, 600));
    d.frames(10);
    d.shot("04-retrieved-patient");
  });
  EXPECT_EQ(rc, 0);
}
