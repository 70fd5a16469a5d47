// screens: 1920x1080 1280x800
// The online services in the running program against the local stand-in of
// the web service: an account registered and logged in through the panel
// the home screen's "logo" opens, the login watch logging out after the
// account was used elsewhere, the usage statistics of the session, and an
// update downloaded at one start and applied at the next.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/online/service_standin.h"
#include "e2e/e2e_scenario.h"
#include "engine/base/base64.h"
#include "engine/renderer/TextureCache.h"
#include "engine/ui/Scale9Sprite.h"
#include "shell/AppDelegate.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/UILocalConfig.h"
#include "toolkit/widgets/NSTextField.h"

namespace fs = std::filesystem;
using NSUI::UILocalConfig;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The picture the shown button named `name` draws in its normal state.
cocos2d::Texture2D* pictureOf(fwtest::E2EDriver& d, const std::string& name) {
  auto* button = dynamic_cast<cocos2d::ui::Button*>(d.findVisible(name));
  auto* sprite = button ? dynamic_cast<cocos2d::ui::Scale9Sprite*>(button->getVirtualRenderer()) : nullptr;
  return sprite ? sprite->getTexture() : nullptr;
}
bool shows(fwtest::E2EDriver& d, const std::string& name, const std::string& picture) {
  cocos2d::Texture2D* texture = pictureOf(d, name);
  return texture && texture == cocos2d::TextureCache::getInstance()->addImage(picture);
}

std::string toast(fwtest::E2EDriver& d) { return d.textOf("messageBox.text"); }

// The rows (type, statTime, value) of the statistics database, oldest first.
struct StatRow {
  int type;
  std::string time, value;
};
std::vector<StatRow> statRows(const std::string& writable) {
  std::vector<StatRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((writable + "kq/stat/statDB").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select type,statTime,value from stat order by ID", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* time = sqlite3_column_text(st, 1);
        const auto* value = sqlite3_column_text(st, 2);
        rows.push_back({sqlite3_column_int(st, 0), time ? reinterpret_cast<const char*>(time) : "",
                        value ? reinterpret_cast<const char*>(value) : ""});
      }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}
bool hasStat(const std::vector<StatRow>& rows, int event, const std::string& value) {
  for (const StatRow& r : rows)
    if (r.type == 30000 + event && r.value == value) return true;
  return false;
}

// "YYYY-MM-DD" of the local day `daysAgo` days before today.
std::string localDay(int daysAgo) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// Runs frames until done() holds, checking it every `every` frames (the
// checks ask the stand-in over HTTP), for at most `seconds` of wall time.
bool waitSeconds(fwtest::E2EDriver& d, double seconds, const std::function<bool()>& done, int every = 15) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end && !d.quitting()) {
    if (done()) return true;
    d.frames(every);
  }
  return done();
}

// The text field's blinking caret is shown now: the field has the keyboard.
bool caretShown(cocos2d::Node* node) {
  if (!node || !node->isVisible()) return false;
  if (auto* sprite = dynamic_cast<cocos2d::Sprite*>(node);
      sprite && sprite->getTexture() &&
      sprite->getTexture() == cocos2d::TextureCache::getInstance()->addImage(NSUI::NSTextField::getDefaultCaretImage()))
    return true;
  for (cocos2d::Node* child : node->getChildren())
    if (caretShown(child)) return true;
  return false;
}
// A screenshot of the panel with the caret shown in its field `field`.
void shotWithCaret(fwtest::E2EDriver& d, const std::string& field, const std::string& name) {
  cocos2d::Node* node = d.findVisibleIn("login_view", field);
  EXPECT_TRUE(d.waitFrames([&] { return caretShown(node); }, 120)) << field;
  d.shot(name);
}

// Clicks into the panel's field and types `text` there.
void fill(fwtest::E2EDriver& d, const std::string& field, const std::string& text) {
  ASSERT_TRUE(d.clickNodeIn("login_view", field)) << field;
  d.type(text);
  d.frames(2);
}

}  // namespace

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
    d.frames(30);
    loggedOutLogo = shows(d, "logo", "imgs/logout.png");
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
    fill(d, "name", nick);
    fill(d, "password", password);
    fill(d, "email", mail);
    shotWithCaret(d, "email", "04-panel-register-focus");
    // The code the service mailed: the stand-in's answer to "getCode".
    ASSERT_TRUE(d.clickNodeIn("login_view", "getCode", 5));
    ASSERT_TRUE(waitSeconds(d, 15, [&] {
      std::smatch m;
      const std::string reply = lastReply("/lg/sdvr.php");
      if (std::regex_search(reply, m, std::regex("\"code\":\"([0-9]{6})\""))) code = m[1];
      return !code.empty();
    }));
    d.frames(30);
    fill(d, "confirm", code);
    shotWithCaret(d, "confirm", "05-panel-register-code");
    ASSERT_TRUE(d.clickNodeIn("login_view", "login", 5));
    registered = waitSeconds(d, 15, [&] { return toast(d) == NSUI::getLocalizedString("login_reg_ok"); }, 2);
    d.shot("06-toast-registered");

    // Back in the login view: the nickname and the password log in.
    ASSERT_TRUE(d.waitFrames([&] { return d.findVisibleIn("login_view", "name") == nullptr; }, 120));
    fill(d, "email", nick);
    fill(d, "password", password);
    shotWithCaret(d, "password", "07-panel-login-focus");
    ASSERT_TRUE(d.clickNodeIn("login_view", "login", 5));
    loggedIn = waitSeconds(d, 15, [&] { return d.findVisible("login_view") == nullptr; }, 2);
    d.frames(10);
    loggedInLogo = shows(d, "logo", "imgs/logo.png");
    userid = UILocalConfig::getStringForKey("app_login_id", "");
    accountRequests = service.requests();
    d.shot("08-home-logged-in");

    // Logged in, the logo opens the account's own view, from which the
    // password is changed and an e-mail attached.
    ASSERT_TRUE(d.clickNode("logo", 10));
    ASSERT_TRUE(d.waitForNode("setMail", 120));
    accountName = d.textOf("nickname");
    d.shot("09-panel-account");
    ASSERT_TRUE(d.clickNodeIn("login_view", "change", 10));
    ASSERT_TRUE(d.waitForNode("old", 120));
    fill(d, "old", password);
    shotWithCaret(d, "old", "10-panel-change-focus");
    ASSERT_TRUE(d.clickNodeIn("login_view", "goBack", 10));
    ASSERT_TRUE(d.waitForNode("setMail", 120));
    ASSERT_TRUE(d.clickNodeIn("login_view", "setMail", 10));
    ASSERT_TRUE(d.waitForNode("confirm", 120));
    fill(d, "email", mail);
    shotWithCaret(d, "email", "11-panel-setmail-focus");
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
    d.frames(5);
    loggedOutAgain = shows(d, "logo", "imgs/logout.png");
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

  // What the service received from the panel, in order, each over TLS as
  // base64 of flat JSON.
  std::vector<std::string> paths, bodies;
  for (const auto& r : accountRequests) {
    if (r.path.rfind("/lg/", 0) != 0) continue;
    paths.push_back(r.path);
    bodies.push_back(r.text);
    EXPECT_TRUE(r.tls) << r.path;
    EXPECT_EQ(r.contentType, "application/json; charset=utf-8") << r.path;
  }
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

namespace {

constexpr const char* kFolderVar = "FW_E2E_ONLINE_FOLDER";
constexpr const char* kUrlVar = "FW_E2E_ONLINE_URL";
constexpr const char* kCaVar = "FW_E2E_ONLINE_CA";

// A plain PNG of `width` × `height` in one colour.
bool writePng(const std::string& path, int width, int height) {
  const std::string script =
      "import struct,sys,zlib\n"
      "w,h=int(sys.argv[2]),int(sys.argv[3])\n"
      "row=b'\\0'+bytes([40,170,150,255])*w\n"
      "def chunk(t,d):\n"
      "  c=t+d\n"
      "  return struct.pack('>I',len(d))+c+struct.pack('>I',zlib.crc32(c)&0xffffffff)\n"
      "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,6,0,0,0))"
      "+chunk(b'IDAT',zlib.compress(row*h))+chunk(b'IEND',b''))\n";
  const std::string file = path + ".py";
  std::ofstream(file) << script;
  const std::string cmd =
      "python3 '" + file + "' '" + path + "' " + std::to_string(width) + " " + std::to_string(height);
  const bool ok = std::system(cmd.c_str()) == 0;
  fs::remove(file);
  return ok;
}

// The size of a PNG from its header.
bool pngSize(const std::string& path, int& width, int& height) {
  const std::string data = readFile(path);
  if (data.size() < 24) return false;
  auto be = [&](size_t at) {
    return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
           (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
  };
  width = static_cast<int>(be(16));
  height = static_cast<int>(be(20));
  return width > 0 && height > 0;
}

}  // namespace

class OnlineUpdate : public Online {
 protected:
  // In a start the parent case hands over: its folder and its service.
  bool adoptParentsFolder() {
    const char* folder = std::getenv(kFolderVar);
    if (!folder || !*folder) return false;
    setenv("FW_WRITABLE_PATH", folder, 1);
    cocos2d::FileUtils::getInstance()->setWritablePath(folder);
    cocos2d::UserDefault::destroyInstance();
    setenv("FW_SERVICE_URL", std::getenv(kUrlVar), 1);
    setenv("FW_SERVICE_CA", std::getenv(kCaVar), 1);
    return true;
  }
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
  ASSERT_TRUE(pngSize(std::string(FW_BINARY_DIR) + "/resources/imgs/logo.png", width, height));
  ASSERT_TRUE(writePng(pkg + "imgs/logo.png", width, height));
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

  setenv(kFolderVar, folder.c_str(), 1);
  setenv(kUrlVar, service.base().c_str(), 1);
  setenv(kCaVar, service.caFile().c_str(), 1);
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
  if (!adoptParentsFolder()) GTEST_SKIP() << "runs as part of DownloadedAtOneStartAppliedAtTheNext";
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
  if (!adoptParentsFolder()) GTEST_SKIP() << "runs as part of DownloadedAtOneStartAppliedAtTheNext";
  const std::string folder = std::getenv(kFolderVar);
  AppDelegate app;
  fwtest::E2EDriver driver(startName());
  bool home = false, newLogo = false, opened = false, uploaded = false;
  const int rc = driver.run(app, [&](fwtest::E2EDriver& d) {
    home = d.waitFrames([&] { return d.findText("PHANTOM^CT") != nullptr; }, 1800);
    d.frames(30);
    newLogo = shows(d, "logo", folder + "kq/update/temp2/imgs/logo.png") &&
              !shows(d, "logo", std::string(FW_BINARY_DIR) + "/resources/imgs/logo.png");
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
