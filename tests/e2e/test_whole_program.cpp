// screens: 1920x1080 1280x800
// The whole program as one user's day, in one fresh folder, with the local
// stand-in of the web service, Orthanc on loopback and stand-ins for the
// desktop's mail program, browser and file chooser first on PATH; input
// only through SDL events. The first start: an account registered and
// logged in from the home screen's logo, a study imported through the
// chooser and a zip dropped on the window, a series viewed from the study
// browser (window preset and editor, layout, protocol, tag viewer), a
// capture and a favourite listed in the favourites screen, the series
// shared by mail, a study sent by a DICOM peer, a query and retrieve
// against Orthanc, and an update downloaded meanwhile. The second start:
// the update applied, the new-version notice, the usage statistics
// uploaded, and the login watch logging out an account used elsewhere.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/online/service_standin.h"
#include "app/data/orthanc_peer.h"
#include "e2e/e2e_scenario.h"
#include "e2e/e2e_screens.h"
#include "engine/base/base64.h"
#include "shell/AppDelegate.h"
#include "support/thread_delay.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/UILocalConfig.h"

USING_NS_CC;
namespace fs = std::filesystem;
using NSUI::UILocalConfig;

namespace {

constexpr const char* kNick = "radiology7";
constexpr const char* kPassword = "Night.Shift_27";
constexpr const char* kMail = "radiology7@example.org";

// The stand-in service the parent case started, reached from a start it
// runs: its folder (beside its CA) and its TLS port.
onlinetest::ServiceStandIn handedService() {
  const std::string url = std::getenv("FW_SERVICE_URL");
  return onlinetest::ServiceStandIn(fs::path(std::getenv("FW_SERVICE_CA")).parent_path(),
                                    std::stoi(url.substr(url.rfind(':') + 1)));
}

// Epoch seconds of every request to `path` in the stand-in's log.
std::vector<double> requestTimes(const onlinetest::ServiceStandIn& service, const std::string& path) {
  std::vector<double> times;
  const std::string log = service.control("log");
  const std::string key = "\"path\": \"" + path + "\"";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    const size_t time = log.find("\"time\": ", at);
    if (time != std::string::npos) times.push_back(std::atof(log.c_str() + time + 8));
  }
  return times;
}

double now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The files below `folder`, as an archive of it names them (the folder's
// own name first), sorted.
std::vector<std::string> listing(fs::path folder) {
  if (!folder.has_filename()) folder = folder.parent_path();  // a trailing '/'
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), folder.parent_path()).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The browser's row `index` (a study header or a series).
studyList::listObject* browserRow(studyList* browser, int64_t index) {
  if (!browser || !browser->studyTable || index >= browser->studyTable->getRowCount()) return nullptr;
  return dynamic_cast<studyList::listObject*>(browser->studyTable->getRows().at(index));
}

}  // namespace

class WholeProgram : public fwtest::E2EScenario {
 protected:
  // Both starts keep their screenshots in one folder.
  static std::string shots() { return std::string("WholeProgram-") + FW_E2E_SCREEN; }
  static std::string folder() { return fwtest::E2EDriver::writablePath(); }
};

TEST_F(WholeProgram, OneFolderTwoStarts) {
  // The fixtures: a study for the chooser, a zip to drop, a study of two
  // series for the DICOM peer, a patient on Orthanc.
  const std::string root = fixtures;
  ASSERT_TRUE(makeFixtures({"--only", "ct_hfp,pet,mono1", "--size", "32x32", "--slices", "4"}));
  fixtures = root + "peer/";
  ASSERT_TRUE(makeFixtures({"--library", "1,1,2,6"}));
  fixtures = root;
  ASSERT_EQ(std::system(("cd '" + root + "' && zip -q -r '" + env->writable + "dropped.zip' pet").c_str()), 0);

  // The desktop's tools: the chooser answers with a file of the study, the
  // mail program lists the archive it gets, the browser notes its address.
  const std::string w = env->writable;
  installStandIn("zenity", "echo '" + (*fs::directory_iterator(root + "ct_hfp")).path().string() + "'\n");
  installStandIn("xdg-email", "for a; do last=$a; done\n"
                              "unzip -Z1 \"$last\" > '" + w + "mail.listing.part' && mv '" + w + "mail.listing.part' '" +
                              w + "mail.listing'\n");
  installStandIn("xdg-open", "printf '%s\\n' \"$@\" >> '" + w + "opened.txt'\n");

  peertest::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start(w + "orthanc"));
  const std::string load = "storescu -aec ORTHANC +sd 127.0.0.1 " + std::to_string(orthanc.port) + " '" + root +
                           "mono1' > '" + w + "orthanc-load.log' 2>&1";
  ASSERT_EQ(std::system(load.c_str()), 0);
  setenv("FW_E2E_ORTHANC_PORT", std::to_string(orthanc.port).c_str(), 1);

  // The service offers 2.6: a new logo of the old one's size and a
  // configuration that turns the new-version notice on.
  onlinetest::ServiceStandIn service;
  ASSERT_TRUE(service.start()) << "the stand-in service did not start";
  const std::string pkg = w + "package/";
  fs::create_directories(pkg + "imgs");
  int width = 0, height = 0;
  ASSERT_TRUE(e2e::pngSize(std::string(FW_BINARY_DIR) + "/resources/imgs/logo.png", width, height));
  ASSERT_TRUE(e2e::writePng(pkg + "imgs/logo.png", width, height));
  const std::string config = R"({"ads_enable_newVersion":"1","adsNewVersionType":"1","adsNewVersionUrl":"x"})";
  std::ofstream(pkg + "c.i") << cocos2d::safeBase64EncodeString(config.data(), config.size());
  service.control("version", R"({"version":"2.6"})");
  service.control("assets", "{\"folder\":\"" + pkg + "\"}");

  handOver(w, service.base(), service.caFile());
  ASSERT_TRUE(fwtest::runTestInFreshProcess("WholeProgram.DISABLED_FirstStart"));

  // The account: the settings keep who is logged in, never the password,
  // owner-only.
  UserDefault::destroyInstance();
  const std::string settings = UserDefault::getXMLFilePath();
  EXPECT_EQ(UILocalConfig::getStringForKey("app_logined", ""), "1");
  EXPECT_EQ(UILocalConfig::getStringForKey("app_login_nickname", ""), kNick);
  const std::string userid = UILocalConfig::getStringForKey("app_login_id", "");
  EXPECT_TRUE(std::regex_match(userid, std::regex("u[0-9]+"))) << userid;
  EXPECT_EQ(e2e::readFile(settings).find(kPassword), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The update went into the second folder; the notice stays off until
  // the downloaded configuration applies at the next start.
  EXPECT_EQ(UILocalConfig::getIntegerForKey("update_hasValidUpdate", 0), 2);
  for (const char* file : {"imgs/logo.png", "c.i"})
    EXPECT_EQ(e2e::readFile(w + "kq/update/temp2/" + file), e2e::readFile(pkg + file)) << file;
  EXPECT_FALSE(fs::exists(w + "opened.txt"));

  // The day's usage: launch, home, browser, viewer in and out, favourites
  // in and out, a share, a search on Orthanc. (The home screen asked for
  // its patients before the example arrived: no count of rows yet.)
  const std::vector<e2e::StatRow> day = e2e::statRows(w);
  for (int event : {0, 3, 5, 7, 8, 13, 14, 15, 18})
    EXPECT_TRUE(e2e::hasStat(day, event, "")) << event << ": " << e2e::statText(day);
  for (const e2e::StatRow& r : day) EXPECT_EQ(r.time.substr(0, 10), e2e::localDay(0)) << r.type;

  // Yesterday's rows wait for the next start's upload; today's stay.
  const std::string yesterday = e2e::localDay(1);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((w + "kq/stat/statDB").c_str(), &db), SQLITE_OK);
    const std::string sql = "insert into stat(type,statTime,value) values (30005,'" + yesterday + " 09:15:00','');"
                            "insert into stat(type,statTime,value) values (30019,'" + yesterday + " 23:59:59','4');";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string appid = UILocalConfig::getStringForKey("app_identifier", "");
  EXPECT_FALSE(appid.empty());
  UserDefault::destroyInstance();
  service.control("reset-log");

  ASSERT_TRUE(fwtest::runTestInFreshProcess("WholeProgram.DISABLED_SecondStart"));
  // The update's folder became the active one, the other its copy.
  UserDefault::destroyInstance();
  EXPECT_EQ(UILocalConfig::getStringForKey("update_now", ""), "2");
  for (const char* file : {"imgs/logo.png", "c.i"})
    EXPECT_EQ(e2e::readFile(w + "kq/update/temp1/" + file), e2e::readFile(w + "kq/update/temp2/" + file)) << file;
  // The notice opened the new-version page once, not again on the return
  // from the minimised window.
  EXPECT_EQ(e2e::readFile(w + "opened.txt"), service.base() + "/ads/newversionPC.html\n");
  // Yesterday's rows went up in one upload, exactly so, and were deleted;
  // the first start's rows of today stay.
  const auto uploads = service.requests("/st/up.php");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].tls);
  EXPECT_EQ(uploads[0].text, "{\"number\":\"2\",\"appid\":\"" + appid + "\","
                             "\"type0\":\"30005\",\"time0\":\"" + yesterday + " 09:15:00\",\"value0\":\"\","
                             "\"type1\":\"30019\",\"time1\":\"" + yesterday + " 23:59:59\",\"value1\":\"4\"}");
  const std::vector<e2e::StatRow> left = e2e::statRows(w);
  for (const e2e::StatRow& r : left) EXPECT_EQ(r.time.substr(0, 10), e2e::localDay(0)) << r.type << " " << r.time;
  ASSERT_GE(left.size(), day.size());
  for (size_t i = 0; i < day.size(); ++i)
    EXPECT_TRUE(left[i].type == day[i].type && left[i].time == day[i].time) << i << ": " << e2e::statText(left);
  // The second start's home screen found the five patients of the first.
  EXPECT_TRUE(e2e::hasStat(left, 19, "5")) << e2e::statText(left);
  EXPECT_EQ(UILocalConfig::getStringForKey("app_logined", ""), "0");
}

TEST_F(WholeProgram, DISABLED_FirstStart) {
  if (!adoptHandedOver()) GTEST_SKIP() << "runs as part of OneFolderTwoStarts";
  const onlinetest::ServiceStandIn service = handedService();
  const std::string w = folder(), fixtureRoot = w + "fixtures/";
  AppDelegate app;
  fwtest::E2EDriver driver(shots());
  std::string code;
  double loggedInAt = 0, firstRunEnd = 0;
  std::vector<onlinetest::LoggedRequest> accountRequests;
  testing::internal::CaptureStderr();
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    // 1. The home screen with the example patient; the logo opens the
    // account panel, where an account is registered and logged in.
    ASSERT_TRUE(d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800));
    EXPECT_TRUE(d.waitFrames([&] { return e2e::shows(d, "logo", "imgs/logout.png"); }, 120));
    d.shot("01-home-logged-out");
    ASSERT_TRUE(d.clickNode("logo", 10));
    ASSERT_TRUE(d.waitForNode("login_view", 120));
    d.shot("02-panel-login");
    ASSERT_TRUE(d.clickNodeIn("login_view", "new", 10));
    ASSERT_TRUE(d.waitForNode("name", 120));
    ASSERT_TRUE(e2e::fillPanel(d, "name", kNick));
    ASSERT_TRUE(e2e::fillPanel(d, "password", kPassword));
    ASSERT_TRUE(e2e::fillPanel(d, "email", kMail));
    EXPECT_TRUE(e2e::shotWithCaret(d, "email", "03-panel-register"));
    // The code the service mailed, as its log shows it.
    ASSERT_TRUE(d.clickNodeIn("login_view", "getCode", 5));
    ASSERT_TRUE(e2e::waitSeconds(d, 15, [&] {
      std::smatch m;
      const std::string reply = service.control("last-reply", "{\"path\":\"/lg/sdvr.php\"}");
      if (std::regex_search(reply, m, std::regex("\"code\":\"([0-9]{6})\""))) code = m[1];
      return !code.empty();
    }));
    // The panel takes the code once the reply reaches it (it says so); a
    // code typed before would be refused.
    ASSERT_TRUE(d.waitFrames([&] { return e2e::toast(d) == NSUI::getLocalizedString("login_setmail_getcode"); }, 600))
        << e2e::toast(d);
    ASSERT_TRUE(e2e::fillPanel(d, "confirm", code));
    ASSERT_TRUE(d.clickNodeIn("login_view", "login", 5));
    EXPECT_TRUE(e2e::waitSeconds(d, 15, [&] { return e2e::toast(d) == NSUI::getLocalizedString("login_reg_ok"); }, 2));
    d.shot("04-toast-registered");
    ASSERT_TRUE(d.waitFrames([&] { return d.findVisibleIn("login_view", "name") == nullptr; }, 120));
    ASSERT_TRUE(e2e::fillPanel(d, "email", kNick));
    ASSERT_TRUE(e2e::fillPanel(d, "password", kPassword));
    EXPECT_TRUE(e2e::shotWithCaret(d, "password", "05-panel-login-filled"));
    ASSERT_TRUE(d.clickNodeIn("login_view", "login", 5));
    ASSERT_TRUE(e2e::waitSeconds(d, 15, [&] { return d.findVisible("login_view") == nullptr; }, 2));
    loggedInAt = now();
    // The home screen hears of the login through a serial post.
    EXPECT_TRUE(d.waitFrames([&] { return e2e::shows(d, "logo", "imgs/logo.png"); }, 600));
    d.shot("06-home-logged-in");

    // 2. A zip dropped on the window (the unpack overlay), and a study
    // chosen through "importImage".
    // The overlay comes in the frame that handles the drop, the one the
    // shot draws, and goes once the unpacking thread reports.
    // The unpacking thread starts its work a second late, as on a busy
    // machine: the overlay then stands in the frame that handles the drop,
    // where the watch looks for it, however fast the unpacking is.
    {
      e2e::FrameWatch overlay([&] { return d.findText(NSUI::getLocalizedString("decompressData")) != nullptr; });
      {
        fwtest::ScopedThreadDelay late({0, 1000});
        d.drop(w + "dropped.zip");
        d.shot("07-unpack-overlay");
      }
      EXPECT_TRUE(d.waitFrames([&] { return d.findText("FIXTURE^pet") != nullptr; }, 1800));
      EXPECT_TRUE(overlay.held());
    }
    ASSERT_TRUE(d.clickNode("importImage", 5));
    EXPECT_TRUE(d.waitFrames([&] { return d.findText("FIXTURE^ct_hfp") != nullptr; }, 1800));
    // Its row shows with the first image: the imports are over once the
    // library holds the example's, the zip's and the chosen folder's.
    EXPECT_TRUE(d.waitFrames(
        [] { return fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM image") == e2e::kExampleImages + 4 + 4; },
        1800))
        << fwtest::E2EDriver::queryLibrary("SELECT COUNT(*) FROM image");
    d.frames(30);
    d.shot("08-home-imported");

    // 3. The example's series from the study browser in the viewer.
    const std::string example = e2e::seriesWithImages(20);
    ASSERT_FALSE(example.empty());
    const Rect patient = e2e::settledRow(d, "PHANTOM^CT");
    d.clickAt(patient.getMaxX() - 30, patient.getMidY(), 5);
    ASSERT_TRUE(d.waitFrames([&] {
      studyList::listObject* row = browserRow(e2e::shownBrowser(), 1);
      return row && row->folder.find(example) != std::string::npos;
    }, 600));
    // The browser writes the series' thumbnails into its folder on a job of
    // its own; that folder is listed and shared below, so they are waited
    // for here: they show once all are written.
    EXPECT_TRUE(d.waitFrames([&] { return d.findVisible("thrumb0") != nullptr; }, 900));
    studyList* browser = e2e::shownBrowser();
    auto seriesRow = [&] { return e2e::settled(d, [&] { return e2e::cellRect(browser->studyTable->cellAtIndex(1)); }); };
    Rect row = seriesRow();
    d.waitFrames([&] { return e2e::picturesIn(browser); }, 300);
    d.shot("09-browser");
    d.clickAt(row.getMaxX() - 20, row.getMidY(), 5);
    ASSERT_TRUE(d.waitFrames([] { return e2e::shownViewer() && e2e::shownViewer()->viewerMulti; }, 1200));
    ASSERT_TRUE(d.waitForNode("btnCmdWL", 600));
    // The screen builds its cells and tools again once every slice is read.
    ASSERT_TRUE(d.waitFrames(e2e::seriesShown, 1200));
    d.shot("10-viewer");

    // The window menu's "Abdomen" preset, then a typed window.
    ASSERT_TRUE(d.clickNode("btnCmdWL"));
    ASSERT_TRUE(d.waitForNode("windowLevelMenu"));
    d.shot("11-window-menu");
    ASSERT_TRUE(d.clickText("Abdomen", "windowLevelMenu", 5));
    float ww = 0, wl = 0;
    // The preset reaches the cell as a post.
    EXPECT_TRUE(d.waitFrames([&] { return e2e::focusedWindow(ww, wl) && ww == 400.0f && wl == 60.0f; }, 120))
        << ww << " " << wl;
    ASSERT_TRUE(d.clickNode("btnCmdWL"));
    ASSERT_TRUE(d.clickText(NSUI::getLocalizedString("tool_ww_Input"), "windowLevelMenu", 5));
    ASSERT_TRUE(d.waitForNode("editWW_view"));
    // A lung window: the level below zero.
    EXPECT_TRUE(e2e::fillField(d, "editWW", "1500", "editWW_view"));
    EXPECT_TRUE(e2e::fillField(d, "editWL", "-600", "editWW_view"));
    d.shot("12-window-editor");
    d.press(SDLK_ESCAPE, 5);
    EXPECT_TRUE(d.waitFrames([&] { return e2e::focusedWindow(ww, wl) && ww == 1500.0f && wl == -600.0f; }, 300))
        << ww << " " << wl;

    // Four tiles; a favourite from the quick bar's "capture" and a JPEG
    // from the capture menu.
    // The tiles go to the focused cell as a serial post.
    ASSERT_TRUE(d.clickNode("btnTile2x2"));
    EXPECT_TRUE(d.waitFrames([] { return e2e::focusedGrid() == "2x2"; }, 300)) << e2e::focusedGrid();
    const Rect area = e2e::shownViewer()->viewerArea();
    const Vec2 cell(area.getMinX() + area.size.width * 0.25f, area.getMinY() + area.size.height * 0.25f);
    d.clickAt(cell.x, cell.y, 5);
    ASSERT_TRUE(d.waitForNode("capture"));
    d.shot("13-tiles-quick-bar");
    ASSERT_TRUE(d.clickNode("capture", 5));
    EXPECT_TRUE(d.waitFrames([] { return e2e::favourites(2) == 1; }, 600));
    ASSERT_TRUE(e2e::toolIntoView(d, "btnCmdCapture"));
    ASSERT_TRUE(d.clickNode("btnCmdCapture"));
    ASSERT_TRUE(d.waitForNode("captureMenu"));
    d.shot("14-capture-menu");
    ASSERT_TRUE(d.clickText("Whole Screen", "captureMenu", 5));
    EXPECT_TRUE(d.waitFrames([] { return e2e::favourites(1) == 1; }, 600));
    const std::vector<std::string> jpegs = e2e::filesEndingIn(w + "kq/tmp/capture/", ".jpg");
    ASSERT_EQ(jpegs.size(), 1u);
    EXPECT_EQ(e2e::readFile(jpegs[0]).substr(0, 3), "\xFF\xD8\xFF");  // a JPEG file's start

    // A protocol from the protocol menu, the tag viewer from the quick bar.
    ASSERT_TRUE(d.clickNode("btnCmdProtocal"));
    ASSERT_TRUE(d.waitForNode("protocalMenu"));
    // The rows' pictures arrive through the picture queue.
    d.waitFrames([&] { return e2e::picturesIn(d.findVisible("protocalMenu")); }, 300);
    d.shot("15-protocol-menu");
    ASSERT_TRUE(d.clickText("MPR and 3D", "protocalMenu", 10));
    EXPECT_TRUE(d.waitFrames([] { return e2e::shownLayout() == 3; }, 600));
    d.frames(30);  // the volume cell's first full frame, for the picture only
    d.shot("16-mpr-and-3d");
    d.clickAt(cell.x, cell.y, 5);
    ASSERT_TRUE(d.waitForNode("info"));
    ASSERT_TRUE(d.clickNode("info"));
    ASSERT_TRUE(d.waitForNode("dcmMenu"));
    ASSERT_TRUE(d.clickText("Dicom Meta Info", "dcmMenu", 5));
    ASSERT_TRUE(d.waitForNode("dcmInfo"));
    // The rows are in once the file's first element shows; the modality
    // row further down is reached with the wheel.
    EXPECT_TRUE(d.waitFrames([&] { return d.findText("(0002,0010)", "dcmInfo") != nullptr; }, 300));
    EXPECT_TRUE(d.wheelUntilText("(0008,0060)", "dcmInfo", "dcmInfo.csb"));
    d.shot("17-tag-viewer");
    ASSERT_TRUE(d.clickNode("btn_back", 5));

    // 4. The favourites screen lists the capture and the favourite, the
    // DICOM row with its thumbnail.
    const std::vector<std::string> dicom = e2e::filesEndingIn(w + "kq/favorite/", ".dcm");
    ASSERT_EQ(dicom.size(), 1u);
    ASSERT_TRUE(e2e::toolIntoView(d, "btnCmdFavorite"));
    ASSERT_TRUE(d.clickNode("btnCmdFavorite"));
    ASSERT_TRUE(d.waitForNode("favoriteList", 120));
    auto* favourites = dynamic_cast<favoriteList*>(d.findVisible("favoriteList"));
    ASSERT_NE(favourites, nullptr);
    EXPECT_TRUE(d.waitFrames(
        [&] { return e2e::fileRows(favourites, false).size() == 1 && e2e::fileRows(favourites, true).size() == 1; },
        300));
    EXPECT_TRUE(d.waitFrames([&] { return fs::exists(captureList::thumbnailName(dicom[0])); }, 600));
    EXPECT_TRUE(d.waitFrames([&] { return e2e::showsThumbnail(favourites, dicom[0]); }, 600));
    d.shot("18-favourites");
    ASSERT_TRUE(d.clickNode("goBack", 5));
    ASSERT_TRUE(d.waitFrames([] { return e2e::shownViewer() != nullptr; }, 120));
    ASSERT_TRUE(d.clickNode("goBack", 5));
    ASSERT_TRUE(d.waitFrames([] { return e2e::shownViewer() == nullptr && e2e::shownBrowser(); }, 120));

    // 5. The series shared from its swipe menu: the mail program gets an
    // archive of exactly the series folder.
    browser = e2e::shownBrowser();
    const std::vector<std::string> seriesFiles = listing(fs::path(w + "kq/dicom/" + example));
    ASSERT_FALSE(seriesFiles.empty());
    e2e::swipe(d, seriesRow());
    d.shot("19-series-swipe-menu");
    {
      e2e::FrameWatch overlay([&] { return d.findText(NSUI::getLocalizedString("compressData")) != nullptr; });
      {
        // The packing's thread starts a second late, as the unpacking's above.
        fwtest::ScopedThreadDelay late({0, 1000});
        ASSERT_TRUE(d.clickNode("share", 0));
        d.shot("20-share-overlay");
      }
      ASSERT_TRUE(d.waitFrames([&] { return fs::exists(w + "mail.listing"); }, 1200));
      EXPECT_TRUE(overlay.held());
    }
    std::vector<std::string> archived = lines(e2e::readFile(w + "mail.listing"));
    archived.erase(std::remove_if(archived.begin(), archived.end(), [](const std::string& n) { return n.back() == '/'; }),
                   archived.end());
    std::sort(archived.begin(), archived.end());
    EXPECT_EQ(archived, seriesFiles);
    // Back to the home screen (the pushed browser's back button; the side
    // panel is on it already).
    if (d.findVisible("importImage") == nullptr) {
      ASSERT_TRUE(d.clickNode("goBack", 5));
    }
    ASSERT_TRUE(d.waitForNode("importImage", 120));

    // 6. A study sent by a DICOM peer while the program runs: one series
    // brings its marked row, the second updates it.
    const std::string peer = fixtureRoot + "peer/p0/s0/";
    std::string log;
    ASSERT_EQ(d.runCommand("/usr/bin/storescu", {"-aec", "fernwick", "+sd", "127.0.0.1", "4587", peer + "e0"}, 120, &log), 0)
        << log;
    EXPECT_TRUE(d.waitFrames([&] { return e2e::rowText(d, "LIBRARY^PATIENT0", "imageNumber") == "1-1-6"; }, 1800))
        << e2e::rowText(d, "LIBRARY^PATIENT0", "imageNumber");
    EXPECT_TRUE(d.waitFrames([&] { return e2e::marked(d, "LIBRARY^PATIENT0"); }, 300));
    d.shot("21-home-received");
    ASSERT_EQ(d.runCommand("/usr/bin/storescu", {"-aec", "fernwick", "+sd", "127.0.0.1", "4587", peer + "e1"}, 120, &log), 0)
        << log;
    EXPECT_TRUE(d.waitFrames([&] { return e2e::rowText(d, "LIBRARY^PATIENT0", "imageNumber") == "1-2-12"; }, 1800))
        << e2e::rowText(d, "LIBRARY^PATIENT0", "imageNumber");
    d.shot("22-home-received-more");

    // 7. A query against Orthanc from "search", and a retrieve.
    ASSERT_TRUE(d.clickNode("search", 5));
    ASSERT_TRUE(d.waitForNode("editIP"));
    EXPECT_TRUE(e2e::fillField(d, "editIP", "127.0.0.1"));
    EXPECT_TRUE(e2e::fillField(d, "editPort", std::getenv("FW_E2E_ORTHANC_PORT")));
    EXPECT_TRUE(e2e::fillField(d, "editTitle", "ORTHANC"));
    EXPECT_TRUE(e2e::fillField(d, "editPatient", "FIXTURE*"));
    d.shot("23-query-form");
    ASSERT_TRUE(d.clickNode("btnSearch", 5));
    ASSERT_TRUE(d.waitFrames([&] { return d.findVisible("btnDownload") != nullptr; }, 1200));
    d.frames(10);
    d.shot("24-query-results");
    // The retrieved patient's own images: what else the library gains
    // meanwhile does not count.
    ASSERT_TRUE(d.clickNode("btnDownload", 5));
    EXPECT_TRUE(d.waitFrames([&] { return e2e::imagesOfPatient("FIXTURE^mono1") == 4; }, 3600))
        << e2e::imagesOfPatient("FIXTURE^mono1");
    d.shot("25-retrieving");
    ASSERT_TRUE(d.clickNode("btn_back", 5));
    EXPECT_TRUE(d.waitFrames([&] { return d.findText("FIXTURE^mono1") != nullptr; }, 600));
    d.frames(10);
    d.shot("26-home-retrieved");

    // 8. Meanwhile the update was downloaded.
    EXPECT_TRUE(e2e::waitSeconds(d, 60, [] { return UILocalConfig::getIntegerForKey("update_hasValidUpdate", 0) == 2; }));

    // 10. The login watch asked the service after 20 seconds logged in.
    EXPECT_TRUE(e2e::waitSeconds(d, 30, [&] { return !requestTimes(service, "/lg/rlc.php").empty(); }, 30));
    firstRunEnd = now();
    // The account's calls are read once the watch has asked too, whatever
    // the machine's pace: the panel's are told apart from the watch's.
    accountRequests = service.requests();
  });
  const std::string stderrLog = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(stderrLog.find("update over. restart."), std::string::npos);

  // What the service received from the panel, in order.
  std::vector<std::string> paths, bodies;
  e2e::accountCalls(accountRequests, paths, bodies);
  ASSERT_EQ(paths, (std::vector<std::string>{"/lg/sdvr.php", "/lg/rg.php", "/lg/lg.php"}));
  EXPECT_EQ(bodies[1], std::string("{\"mail\":\"") + kMail + "\",\"nickname\":\"" + kNick + "\",\"password\":\"" +
                           kPassword + "\"}");

  // The re-checks: every 20 seconds of the program's clock, the first no
  // later than 20 seconds after the login. The first may come while the
  // panel still closes, so it is compared with the login's own request as
  // the service logged it.
  const std::vector<double> checks = requestTimes(service, "/lg/rlc.php");
  const std::vector<double> logins = requestTimes(service, "/lg/lg.php");
  ASSERT_FALSE(checks.empty());
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_GT(checks[0], logins[0]);
  EXPECT_LT(checks[0], loggedInAt + 30);
  for (size_t i = 1; i < checks.size(); ++i) {
    EXPECT_GT(checks[i] - checks[i - 1], 15.0) << i;
    EXPECT_LT(checks[i] - checks[i - 1], 30.0) << i;
  }
  EXPECT_GE(static_cast<double>(checks.size()), (firstRunEnd - loggedInAt) / 20 - 1.5);
}

TEST_F(WholeProgram, DISABLED_SecondStart) {
  if (!adoptHandedOver()) GTEST_SKIP() << "runs as part of OneFolderTwoStarts";
  const onlinetest::ServiceStandIn service = handedService();
  const std::string w = folder();
  const std::string userid = UILocalConfig::getStringForKey("app_login_id", "");
  AppDelegate app;
  fwtest::E2EDriver driver(shots());
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    // 8. The update applied: the new logo (the account is still logged
    // in), and the new-version page in the browser once.
    ASSERT_TRUE(d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800));
    EXPECT_TRUE(d.waitFrames([&] { return e2e::shows(d, "logo", w + "kq/update/temp2/imgs/logo.png"); }, 120));
    EXPECT_FALSE(e2e::shows(d, "logo", std::string(FW_BINARY_DIR) + "/resources/imgs/logo.png"));
    e2e::settledRow(d, "PHANTOM^CT");  // the table slides below the network banner
    d.shot("27-home-new-logo");
    EXPECT_TRUE(e2e::waitSeconds(d, 15, [&] { return fs::exists(w + "opened.txt"); }));

    // 9. Yesterday's rows uploaded and deleted.
    const std::string today = e2e::localDay(0);
    EXPECT_TRUE(e2e::waitSeconds(d, 30, [&] {
      for (const e2e::StatRow& r : e2e::statRows(w))
        if (r.time < today) return false;
      return true;
    }));

    // Back from the minimised window the notice stays quiet.
    d.minimize();
    d.frames(30);
    d.restore();
    d.frames(120);

    // 10. The account used on another device: the next re-check logs out.
    service.control("kick", "{\"userid\":\"" + userid + "\"}");
    EXPECT_TRUE(e2e::waitSeconds(d, 45, [&] {
      return e2e::toast(d) == NSUI::getLocalizedString("login_second_device_info");
    }, 5));
    d.frames(5);
    d.shot("28-toast-second-device");
    EXPECT_TRUE(d.waitFrames([&] { return e2e::shows(d, "logo", "imgs/logout.png"); }, 120));
    EXPECT_TRUE(d.waitFrames([&] { return e2e::toast(d).empty(); }, 600));
    d.shot("29-home-logged-out");
  });
  EXPECT_EQ(rc, 0);
}
