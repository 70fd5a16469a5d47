// screens: 1920x1080 1280x800
// The query and retrieve window opened from the home screen's "search",
// against Orthanc on loopback: its address, port and title typed into the
// form, the search, and a series' download button. The series arrives
// through the program's own storage server and its patient is listed on the
// home screen.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>

#include "app/data/orthanc_peer.h"
#include "e2e/e2e_scenario.h"
#include "shell/AppDelegate.h"
#include "toolkit/widgets/NSTextField.h"

USING_NS_CC;

namespace {

// Types into the form's field as a user does: a click near its right end,
// the old text erased, the new one typed key by key (the address field
// takes digits and single dots, one typed piece at a time).
void fill(fwtest::E2EDriver& d, const std::string& name, const std::string& text) {
  auto* field = dynamic_cast<NSUI::NSTextField*>(d.findVisible(name));
  ASSERT_NE(field, nullptr) << name;
  const Vec2 p =
      field->convertToWorldSpace(Vec2(field->getContentSize().width - 6, field->getContentSize().height / 2));
  d.clickAt(p.x, p.y, 2);
  for (size_t n = field->getString().size(); n > 0; --n) d.press(SDLK_BACKSPACE, 1);
  for (char c : text) d.type(std::string(1, c));  // one key at a time, as typed
  d.frames(2);
  EXPECT_EQ(field->getString(), text) << name;
}

}  // namespace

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
    fill(d, "editIP", "127.0.0.1");
    fill(d, "editPort", std::to_string(orthanc.port));
    fill(d, "editTitle", "ORTHANC");
    fill(d, "editPatient", "FIXTURE*");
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
