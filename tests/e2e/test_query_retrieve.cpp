// screens: 1920x1080 1280x800
// The query and retrieve window opened from the home screen's "search",
// against Orthanc on loopback: its address, port and title typed into the
// form, the search, and a series' download button. The series arrives
// through the program's own storage server and its patient is listed on the
// home screen, while the first run's example is still being imported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/data/importDcm.h"
#include "app/data/orthanc_peer.h"
#include "e2e/e2e_scenario.h"
#include "e2e/e2e_screens.h"
#include "shell/AppDelegate.h"
#include "support/hook_gate.h"

USING_NS_CC;

class QueryRetrieve : public fwtest::E2EScenario {};

TEST_F(QueryRetrieve, ASeriesFoundOnOrthancArrivesAndItsPatientIsListed) {
  ASSERT_TRUE(makeFixtures({"--only", "ct_hfp", "--size", "32x32", "--slices", "4"}));
  peertest::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start(env->writable + "orthanc"));
  const std::string load = "storescu -aec ORTHANC +sd 127.0.0.1 " + std::to_string(orthanc.port) + " '" + fixtures +
                           "ct_hfp' > '" + env->writable + "store.log' 2>&1";
  ASSERT_EQ(std::system(load.c_str()), 0);

  // The example's import is held after its first image, as a descheduled
  // import would be: its patient is listed with one image, and the other
  // nineteen go into the library only after that.
  fwtest::HookGate exampleHeld;
  int examplePlaced = 0;  // on the import's worker only
  importThread::afterPlaced = [&](const dcmSDK::DCM_MESSAGE& rec) {
    if (std::strcmp(rec.patientName, e2e::kExamplePatient) == 0 && ++examplePlaced == 2) exampleHeld.hold();
  };

  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    // Whatever ends the script, the import goes on before the program ends.
    struct LetGo {
      fwtest::HookGate& gate;
      ~LetGo() { gate.open(); }
    } letGo{exampleHeld};
    ASSERT_TRUE(d.waitFrames([&] { return d.findText(e2e::kExamplePatient) != nullptr; }, 1800));
    // Let go once listed: the library's count grows by the example's other
    // images between the listing and the download.
    exampleHeld.open();
    ASSERT_TRUE(e2e::waitForExample(d));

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

    // The download is read where it lands: the retrieved patient's own
    // images, not the library's count, which the example changes too.
    ASSERT_TRUE(d.clickNode("btnDownload", 5));
    EXPECT_TRUE(d.waitFrames([&] { return e2e::imagesOfPatient("FIXTURE^ct_hfp") == 4; }, 3600))
        << e2e::imagesOfPatient("FIXTURE^ct_hfp");
    d.shot("03-retrieving");
    ASSERT_TRUE(d.clickNode("btn_back", 5));
    EXPECT_TRUE(d.waitFrames([&] { return d.findText("FIXTURE^ct_hfp") != nullptr; }, 600));
    d.frames(10);
    d.shot("04-retrieved-patient");
  });
  importThread::afterPlaced = nullptr;
  EXPECT_EQ(rc, 0);
}
