// screens: 1920x1080 1280x800
// The online services in the running program against the local stand-in of
// the web service: an account registered and logged in through the panel
// the home screen's "logo" opens, the login watch logging out after the
// account was used elsewhere, the usage statistics of the session, and an
// update downloaded at one start and applied at the next.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/online/service_standin.h"
#include "e2e/e2e_scenario.h"
#include "e2e/e2e_screens.h"
#include "engine/base/base64.h"
#include "shell/AppDelegate.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/UILocalConfig.h"

namespace fs = std::filesystem;
using NSUI::UILocalConfig;

using e2e::hasStat;
using e2e::localDay;
using e2e::readFile;
using e2e::shows;
using e2e::StatRow;
using e2e::statRows;
using e2e::toast;
using e2e::waitSeconds;

class Online : public fwtest::E2EScenario {
 protected:
  // The stand-in service for this launch; the program finds it through
  // FW_SERVICE_URL and trusts its CA through FW_SERVICE_CA.
  void startService() {
    ASSERT_TRUE(service.start()) << "the stand-in service did not start";
    setenv("FW_SERVICE_URL", service.base().c_str(), 1);
    setenv("FW_SERVICE_CA", service.caFile().c_str(), 1);
  }
  std::string lastReply(const std::string& path) const {
    return service.control("last-reply", "{\"path\":\"" + path + "\"}");
  }

  onlinetest::ServiceStandIn service;
};

TEST_F(Online, AccountRegisteredLoggedInAndLoggedOutByTheWatch) {
  startService();
  const std::string browser = env->writable + "opened.txt";
  installStandIn("xdg-open", "printf '%s\\n' \"$@\" >> '" + browser + "'\n");
  const std::string nick = "reader7", password = "Night.Shift_2", mail = "reader7@example.org";
  AppDelegate app;
  fwtest::E2EDriver driver(scenarioName());
  bool home = false, loggedOutLogo = false, panel = false, registered = false, loggedIn = false, loggedInLogo = false;
  bool closedByEscape = false;
  std::string accountName, privacyTitle;
  bool checked = false, kickedOut = false, loggedOutAgain = false;
  std::string code, secondDevice, checkBody, userid;
  double checkInterval = -1;
  std::vector<onlinetest::LoggedRequest> accountRequests;
  std::vector<StatRow> stats;
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    home = d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800);
    loggedOutLogo = d.waitFrames([&] { return shows(d, "logo", "imgs/logout.png"); }, 120);
    d.shot("01-home-logged-out");

    // The account panel; "new" turns it into the registration view.
    ASSERT_TRUE(d.clickNode("logo", 10));
    panel = d.waitForNode("login_view", 120) != nullptr;
    d.shot("02-panel-login");
    ASSERT_TRUE(d.clickNodeIn("login_view", "new", 10));
    ASSERT_TRUE(d.waitForNode("name", 120));
    // "View the Privacy Policy here": the privacy screen, and its address in
    // the browser; its back button returns to the registration.
    ASSERT_TRUE(d.clickNodeIn("login_view", "send", 10));
    privacyTitle = d.waitForNode("privacyPage", 120) ? d.textOf("title") : "";
    d.shot("03-privacy");
    ASSERT_TRUE(d.clickNode("goBack", 10));
    ASSERT_TRUE(d.waitForNode("login_view", 120));
    ASSERT_TRUE(d.waitForNode("name", 120));
    ASSERT_TRUE(e2e::fillPanel(d, "name", nick));
    ASSERT_TRUE(e2e::fillPanel(d, "password", password));
    ASSERT_TRUE(e2e::fillPanel(d, "email", mail));
    EXPECT_TRUE(e2e::shotWithCaret(d, "email", "04-panel-register-focus"));
    // The code the service mailed: the stand-in's answer to "getCode".
    ASSERT_TRUE(d.clickNodeIn("login_view", "getCode", 5));
    ASSERT_TRUE(waitSeconds(d, 15, [&] {
      std::smatch m;
      const std::string reply = lastReply("/lg/sdvr.php");
      if (std::regex_search(reply, m, std::regex("\"code\":\"([0-9]{6})\""))) code = m[1];
      return !code.empty();
    }));
    // The panel takes the code once the reply reaches it (it says so); a
    // code typed before would be refused.
    ASSERT_TRUE(d.waitFrames([&] { return toast(d) == NSUI::getLocalizedString("login_setmail_getcode"); }, 600))
        << toast(d);
    ASSERT_TRUE(e2e::fillPanel(d, "confirm", code));
    EXPECT_TRUE(e2e::shotWithCaret(d, "confirm", "05-panel-register-code"));
    ASSERT_TRUE(d.clickNodeIn("login_view", "login", 5));
    registered = waitSeconds(d, 15, [&] { return toast(d) == NSUI::getLocalizedString("login_reg_ok"); }, 2);
    d.shot("06-toast-registered");

    // Back in the login view: the nickname and the password log in.
    ASSERT_TRUE(d.waitFrames([&] { return d.findVisibleIn("login_view", "name") == nullptr; }, 120));
    ASSERT_TRUE(e2e::fillPanel(d, "email", nick));
    ASSERT_TRUE(e2e::fillPanel(d, "password", password));
    EXPECT_TRUE(e2e::shotWithCaret(d, "password", "07-panel-login-focus"));
    ASSERT_TRUE(d.clickNodeIn("login_view", "login", 5));
    loggedIn = waitSeconds(d, 15, [&] { return d.findVisible("login_view") == nullptr; }, 2);
    // The home screen hears of the login through a serial post.
    loggedInLogo = d.waitFrames([&] { return shows(d, "logo", "imgs/logo.png"); }, 600);
    userid = UILocalConfig::getStringForKey("app_login_id", "");
    accountRequests = service.requests();
    d.shot("08-home-logged-in");

    // Logged in, the logo opens the account's own view, from which the
    // password is changed and an e-mail attached.
    ASSERT_TRUE(d.clickNode("logo", 10));
    ASSERT_TRUE(d.waitForNode("setMail", 120));
    d.waitForText("nickname", nick, 120);
    accountName = d.textOf("nickname");
    d.shot("09-panel-account");
    ASSERT_TRUE(d.clickNodeIn("login_view", "change", 10));
    ASSERT_TRUE(d.waitForNode("old", 120));
    ASSERT_TRUE(e2e::fillPanel(d, "old", password));
    EXPECT_TRUE(e2e::shotWithCaret(d, "old", "10-panel-change-focus"));
    ASSERT_TRUE(d.clickNodeIn("login_view", "goBack", 10));
    ASSERT_TRUE(d.waitForNode("setMail", 120));
    ASSERT_TRUE(d.clickNodeIn("login_view", "setMail", 10));
    ASSERT_TRUE(d.waitForNode("confirm", 120));
    ASSERT_TRUE(e2e::fillPanel(d, "email", mail));
    EXPECT_TRUE(e2e::shotWithCaret(d, "email", "11-panel-setmail-focus"));
    ASSERT_TRUE(d.clickNodeIn("login_view", "goBack", 10));
    ASSERT_TRUE(d.waitForNode("setMail", 120));
    d.press(SDLK_ESCAPE, 10);
    closedByEscape = d.waitFrames([&] { return d.findVisible("login_view") == nullptr; }, 120);

    // The login watch asks the service every 20 seconds of the program's
    // clock while logged in.
    service.control("reset-log");
    checked = waitSeconds(d, 30, [&] { return !service.requests("/lg/rlc.php").empty(); }, 10);
    const auto first = std::chrono::steady_clock::now();
    checked = checked && waitSeconds(d, 30, [&] { return service.requests("/lg/rlc.php").size() >= 2; }, 10);
    checkInterval = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    if (checked) checkBody = service.requests("/lg/rlc.php")[1].text;

    // The account logged in on another device: the next check logs out.
    service.control("kick", "{\"userid\":\"" + userid + "\"}");
    kickedOut = waitSeconds(d, 45, [&] {
      return toast(d) == NSUI::getLocalizedString("login_second_device_info");
    }, 5);
    secondDevice = toast(d);
    loggedOutAgain = d.waitFrames([&] { return shows(d, "logo", "imgs/logout.png"); }, 600);
    d.shot("12-home-second-device");
    stats = statRows(fwtest::E2EDriver::writablePath());
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(home);
  EXPECT_TRUE(loggedOutLogo);
  EXPECT_TRUE(panel);
  EXPECT_TRUE(registered);
  EXPECT_EQ(privacyTitle, "Privacy Policy");
  EXPECT_EQ(readFile(browser), service.base() + "/en/privacypolicy.html\n");
  EXPECT_TRUE(loggedIn);
  EXPECT_TRUE(loggedInLogo);
  EXPECT_EQ(accountName, nick);
  EXPECT_TRUE(closedByEscape);

  EXPECT_NE(userid, "");
  EXPECT_NE(userid, "0");

  // What the service received from the panel, in order.
  std::vector<std::string> paths, bodies;
  e2e::accountCalls(accountRequests, paths, bodies);
  ASSERT_EQ(paths, (std::vector<std::string>{"/lg/sdvr.php", "/lg/rg.php", "/lg/lg.php"}));
  EXPECT_EQ(bodies[0], "{\"mail\":\"" + mail + "\"}");
  EXPECT_EQ(bodies[1], "{\"mail\":\"" + mail + "\",\"nickname\":\"" + nick + "\",\"password\":\"" + password + "\"}");
  // The login: by nickname, with the time of the attempt.
  std::smatch at;
  ASSERT_TRUE(std::regex_search(bodies[2], at, std::regex("\"loginTime\":\"(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\""))) << bodies[2];
  EXPECT_EQ(bodies[2], "{\"ismail\":\"0\",\"nickname\":\"" + nick + "\",\"password\":\"" + password +
                           "\",\"loginTime\":\"" + at[1].str() + "\",\"isMobile\":\"0\"}");

  // The settings keep who is logged in, never the password, owner-only.
  const std::string settings = cocos2d::UserDefault::getXMLFilePath();
  EXPECT_EQ(UILocalConfig::getStringForKey("app_login_nickname", ""), nick);
  EXPECT_EQ(UILocalConfig::getStringForKey("app_login_id", ""), userid);
  EXPECT_EQ(readFile(settings).find(password), std::string::npos);
  struct stat st{};
  ASSERT_EQ(stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The watch: one check after about 20 seconds, then the log-out.
  EXPECT_TRUE(checked);
  EXPECT_GT(checkInterval, 15.0);
  EXPECT_LT(checkInterval, 30.0);
  EXPECT_NE(checkBody.find("{\"userid\":\"" + userid + "\",\"loginTime\":\""), std::string::npos) << checkBody;
  EXPECT_NE(checkBody.find("\",\"isMobile\":\"0\"}"), std::string::npos) << checkBody;
  EXPECT_TRUE(kickedOut) << secondDevice;
  EXPECT_TRUE(loggedOutAgain);
  EXPECT_EQ(UILocalConfig::getStringForKey("app_logined", ""), "0");

  // The session's usage: the launch and the home screen; the library was
  // empty when the home screen asked for its patients (the example came
  // later), so no count of rows.
  std::string recorded;
  for (const StatRow& r : stats) recorded += std::to_string(r.type) + "=" + r.value + " ";
  EXPECT_TRUE(hasStat(stats, 0, "")) << recorded;
  EXPECT_TRUE(hasStat(stats, 3, "")) << recorded;
  for (const StatRow& r : stats) EXPECT_NE(r.type, 30019) << recorded;
  for (const StatRow& r : stats) EXPECT_EQ(r.time.substr(0, 10), localDay(0)) << r.type;
}

// ----------------------------------------------------------------- update
// The update needs two launches of the program in one folder, each in a
// process of its own: the case below keeps the stand-in service and the
// folder, and runs the two starts (the disabled cases, which run only when
// it hands them the folder) one after the other.

class OnlineUpdate : public Online {
 protected:
  // Both starts keep their screenshots in the update's folder of pictures.
  static std::string startName() { return std::string("OnlineUpdate-") + FW_E2E_SCREEN; }
};

TEST_F(OnlineUpdate, DownloadedAtOneStartAppliedAtTheNext) {
  startService();
  const std::string folder = std::string(FW_BINARY_DIR) + "/e2e/online-update-" + FW_E2E_SCREEN + "/";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string opened = folder + "opened.txt";
  installStandIn("xdg-open", "printf '%s\\n' \"$@\" >> '" + opened + "'\n");

  // The package: a new logo of the old one's size and a configuration that
  // turns the new-version notice on.
  const std::string pkg = env->writable + "package/";
  fs::create_directories(pkg + "imgs");
  int width = 0, height = 0;
  ASSERT_TRUE(e2e::pngSize(std::string(FW_BINARY_DIR) + "/resources/imgs/logo.png", width, height));
  ASSERT_TRUE(e2e::writePng(pkg + "imgs/logo.png", width, height));
  const std::string config = R"({"ads_enable_newVersion":"1","adsNewVersionType":"1","adsNewVersionUrl":"x"})";
  std::ofstream(pkg + "c.i") << cocos2d::safeBase64EncodeString(config.data(), config.size());
  service.control("version", R"({"version":"2.6"})");
  service.control("assets", "{\"folder\":\"" + pkg + "\"}");

  // The device's identifier, fixed so that the upload's body is known, and
  // an account logged in (the logo is the logged-in picture).
  std::smatch m;
  const std::string account = service.control("account", R"({"nickname":"reader8","password":"pw8","mail":""})");
  ASSERT_TRUE(std::regex_search(account, m, std::regex("\"userid\": *\"([^\"]+)\""))) << account;
  cocos2d::FileUtils::getInstance()->setWritablePath(folder);
  cocos2d::UserDefault::destroyInstance();
  UILocalConfig::setStringForKey("app_identifier", "e2e-device");
  UILocalConfig::setStringForKey("app_logined", "1");
  UILocalConfig::setStringForKey("app_login_id", m[1].str());
  UILocalConfig::setStringForKey("app_login_nickname", "reader8");
  cocos2d::UserDefault::destroyInstance();

  handOver(folder, service.base(), service.caFile());
  ASSERT_TRUE(fwtest::runTestInFreshProcess("OnlineUpdate.DISABLED_FirstStart"));
  EXPECT_EQ(service.requests("/ud/cv2.php").size(), 1u);
  EXPECT_EQ(readFile(folder + "kq/update/temp2/imgs/logo.png"), readFile(pkg + "imgs/logo.png"));
  EXPECT_FALSE(fs::exists(opened)) << "the notice is off until the downloaded configuration applies";

  // Rows of yesterday wait for the next start's upload; today's stay.
  const std::string yesterday = localDay(1), today = localDay(0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "kq/stat/statDB").c_str(), &db), SQLITE_OK);
    const std::string sql = "delete from stat;"
                            "insert into stat(type,statTime,value) values (30005,'" + yesterday + " 09:15:00','');"
                            "insert into stat(type,statTime,value) values (30019,'" + yesterday + " 23:59:59','4');"
                            "insert into stat(type,statTime,value) values (30008,'" + today + " 00:00:00','');";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  service.control("reset-log");

  ASSERT_TRUE(fwtest::runTestInFreshProcess("OnlineUpdate.DISABLED_SecondStart"));
  // The folder of the update became the active one; the other its copy.
  for (const char* file : {"imgs/logo.png", "c.i"})
    EXPECT_EQ(readFile(folder + "kq/update/temp1/" + file), readFile(folder + "kq/update/temp2/" + file)) << file;
  // The notice opened the new-version page once, not at the return from
  // the minimised window.
  EXPECT_EQ(readFile(opened), service.base() + "/ads/newversionPC.html\n");
  // Yesterday's rows went up in one upload, exactly so, and were deleted.
  const auto uploads = service.requests("/st/up.php");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].text, "{\"number\":\"2\",\"appid\":\"e2e-device\","
                             "\"type0\":\"30005\",\"time0\":\"" + yesterday + " 09:15:00\",\"value0\":\"\","
                             "\"type1\":\"30019\",\"time1\":\"" + yesterday + " 23:59:59\",\"value1\":\"4\"}");
  EXPECT_TRUE(uploads[0].tls);
  const auto left = statRows(folder);
  for (const StatRow& r : left) EXPECT_EQ(r.time.substr(0, 10), today) << r.type << " " << r.time;
  std::string recorded;
  for (const StatRow& r : left) recorded += std::to_string(r.type) + "=" + r.value + " ";
  EXPECT_TRUE(hasStat(left, 8, "")) << recorded;
  // The second start: launched, its home screen found the one patient,
  // went to the background and came back.
  for (int event : {0, 3, 2, 1}) EXPECT_TRUE(hasStat(left, event, "")) << event << ": " << recorded;
  EXPECT_TRUE(hasStat(left, 19, "1")) << recorded;
}

TEST_F(OnlineUpdate, DISABLED_FirstStart) {
  if (!adoptHandedOver()) GTEST_SKIP() << "runs as part of DownloadedAtOneStartAppliedAtTheNext";
  AppDelegate app;
  fwtest::E2EDriver driver(startName());
  bool home = false, downloaded = false;
  testing::internal::CaptureStderr();
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    home = d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800);
    d.frames(30);
    d.shot("01-home-before-update");
    downloaded = waitSeconds(d, 90, [] { return UILocalConfig::getIntegerForKey("update_hasValidUpdate", 0) == 2; });
    d.frames(30);
    d.shot("02-home-update-downloaded");
  });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(home);
  EXPECT_TRUE(downloaded);
  EXPECT_NE(log.find("update over. restart."), std::string::npos);
}

TEST_F(OnlineUpdate, DISABLED_SecondStart) {
  if (!adoptHandedOver()) GTEST_SKIP() << "runs as part of DownloadedAtOneStartAppliedAtTheNext";
  const std::string folder = fwtest::E2EDriver::writablePath();
  AppDelegate app;
  fwtest::E2EDriver driver(startName());
  bool home = false, newLogo = false, opened = false, uploaded = false;
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    home = d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800);
    newLogo = d.waitFrames(
        [&] {
          return shows(d, "logo", folder + "kq/update/temp2/imgs/logo.png") &&
                 !shows(d, "logo", std::string(FW_BINARY_DIR) + "/resources/imgs/logo.png");
        },
        120);
    d.shot("03-home-new-logo");
    opened = waitSeconds(d, 15, [&] { return fs::exists(folder + "opened.txt"); });
    const std::string today = localDay(0);
    uploaded = waitSeconds(d, 30, [&] {
      for (const StatRow& r : statRows(folder))
        if (r.time < today) return false;
      return true;
    });
    // Back from the minimised window the notice stays quiet.
    d.minimize();
    d.frames(30);
    d.restore();
    d.frames(120);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(home);
  EXPECT_TRUE(newLogo);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(uploaded);
  EXPECT_EQ(UILocalConfig::getStringForKey("update_now", ""), "2");
}
