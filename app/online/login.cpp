/*
 * Implements a login panel whose modes are login, account, change password, register and set mail,
 * together with static helpers that read and write the login state in local config. open() builds
 * the window and panel, binds the buttons and lays out the background; layoutBackground ends in
 * showBaseView, which chooses the account view or the login view from app_logined. Each show*View
 * calls buildView, which removes the nodes the previous view marked and adds input rows for the
 * new mode. Button clicks check the fields and post base64-encoded JSON to a service path under a
 * tag, and onHttpResponse uses that tag to update stored state, switch views or show a toast. A
 * code received for getCode is kept in expectedCode and compared locally before register and set
 * mail.
 */
#include "app/online/login.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/online/onlineService.h"
#include "engine/base/base64.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/NSValidate.h"
#include "toolkit/widgets/NSActivity.h"
#include "toolkit/widgets/NSResponseWindow.h"
#include "toolkit/widgets/NSTextField.h"
#include "toolkit/widgets/NSWebView.h"

USING_NS_CC;

namespace {
// A cache for getLoginTimestamp, in which 0 and 1 both count as unset.
uint32_t g_loginTimestamp = 0;

constexpr float kToastSeconds = 1.5f;
// Until taken away (an hour stands for that).
constexpr float kLastingSeconds = 3600.0f;
// Every node added for a particular view carries this user string, so the next buildView can find
// it and remove it. Any child with a non-empty user string is removed.
constexpr const char* kItemMark = "1";
constexpr const char* kPasswordRuleText = "The character in password must be A~Z or a~z or 0~9 or '.-_'";
constexpr const char* kNameRuleText = "The character in name must be A~Z or a~z or 0~9 or '.-_'";

// Returns the key itself when there is no AppConfig.
std::string localized(const std::string& key) {
  AppConfig* config = AppConfig::getInstance();
  return config ? config->getLocalizedString(key) : key;
}

std::string trimmedCopy(std::string text) { return NSUI::trim(text); }
}  // namespace

// ---------------------------------------------------------------- login state

void login::readLoginState(std::string& logged, std::string& id) {
  // Both values default to "0" when nothing is stored.
  logged = NSUI::UILocalConfig::getStringForKey("app_logined", "0");
  id = NSUI::UILocalConfig::getStringForKey("app_login_id", "0");
}

// The cached value is used only when it is above 1. Otherwise the stored decimal string is parsed,
// or the current time is used when nothing is stored, and the result is cached. Text that does not
// parse gives 0, so the next call reads the store again.
uint32_t login::getLoginTimestamp() {
  if (g_loginTimestamp > 1) return g_loginTimestamp;
  const std::string stored = NSUI::UILocalConfig::getStringForKey("app_login_timestamp", "");
  g_loginTimestamp = stored.empty() ? static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)))
                                    : static_cast<uint32_t>(std::strtoul(stored.c_str(), nullptr, 10));
  return g_loginTimestamp;
}

void login::setLoginTimestampCache(uint32_t seconds) { g_loginTimestamp = seconds; }

// The -1 state is posted before the stored flag is cleared, and the change is written without a
// flush.
void login::logout() {
  if (auto* centre = NSUI::NSNotificationCenter::getInstance())
    centre->postNotificationInt(nullptr, NOTIFY_LOGIN_STATE, -1, nullptr, false);
  NSUI::UILocalConfig::setStringForKeyNoFlush("app_logined", "0");
}

// ---------------------------------------------------------------- the panel

login* login::create() {
  // A panel whose init fails is deleted; a successful one is autoreleased, so ownership passes to
  // whatever node adds it.
  auto* panel = new login;
  if (!panel->init()) {
    delete panel;
    return nullptr;
  }
  panel->autorelease();
  return panel;
}

// The window is returned, and added to parent, even when the panel could not be created.
// layoutBackground runs last because it ends by building the first view into the panel that is
// already placed.
NSUI::NSResponseWindow* login::open(Node* parent) {
  auto* window = NSUI::NSResponseWindow::create();
  if (!window) return nullptr;
  if (login* panel = login::create()) {
    panel->enableAndroidReturnKey(true);
    panel->bindButtons();
    window->addChild(panel);
    window->placePanel(panel->panel);
    panel->layoutBackground();
  }
  if (parent) parent->addChild(window);
  return window;
}

// Returns true even when login.csb fails to load; panel then stays null and every view and input
// method returns early. httpOwner lets cleanup cancel this panel's requests.
bool login::init() {
  if (!Node::init()) return false;
  setWidget(this);
  mode = LOGIN_MODE_LOGIN;
  // No code is valid before the service sent one.
  expectedCode.clear();
  setName("login_view");
  Node* loaded = CSLoader::createNode("login.csb", true);
  if (!loaded) return true;
  if (AppConfig* config = AppConfig::getInstance()) config->translateNode(loaded, "login.");
  panel = loaded;
  httpOwner = this;
  // The user waits on every request of the panel.
  httpUrgent = true;
  addChild(loaded);
  loaded->setName("login.csb");
  return true;
}

// Observers and this owner's pending HTTP requests are removed, so no notification or reply
// reaches a node that is leaving the scene.
void login::cleanup() {
  dismissUnreachable();
  Node::cleanup();
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
  if (auto* client = NSUI::NSHttpClient::getInstanceIfExists()) client->cancelRequestsForOwner(this);
}

// Only buttons that exist in the layout are bound; names that are missing are skipped.
void login::bindButtons() {
  if (!panel) return;
  if (AppConfig* config = AppConfig::getInstance()) config->translateNode(panel, "");
  for (const char* name : {"goBack", "change", "send", "login"}) {
    if (auto* button = dynamic_cast<ui::Button*>(panel->getChildByNameDeep(name))) {
      button->setPressedActionEnabled(true);
      button->addClickEventListener([this](Ref* sender) { onButtonClick(sender); });
    }
  }
}

// Stretches bk to the panel height and tiles copies of it to the right, mirroring every other
// copy, until the panel width is covered. For a texture 400 wide and a panel 1000 wide, copies go
// at x=400 (flipped) and x=800, the loop stops at 400*3 ≥ 1000, and the last copy is scaled in X
// to (1000-800)/400 = 0.5.
void login::layoutBackground() {
  if (!panel) return;
  if (auto* bk = dynamic_cast<ui::ImageView*>(panel->getChildByNameDeep("bk"))) {
    const Size node = panel->getContentSize();
    const Size texture = bk->getVirtualRendererSize();
    if (texture.width > 0 && texture.height > 0) {
      const float scaleY = node.height / texture.height;
      bk->setScaleY(scaleY);
      bk->setAnchorPoint(Vec2(0.0f, 1.0f));
      bk->setPosition(Vec2(0.0f, node.height));
      int copies = 1;
      bool flipped = false;
      Sprite* last = nullptr;
      while (texture.width * copies < node.width) {
        auto* copy = Sprite::create(bk->getTextureFile());
        if (!copy) break;
        flipped = !flipped;
        copy->setFlippedX(flipped);
        copy->setAnchorPoint(Vec2(0.0f, 1.0f));
        copy->setPosition(Vec2(texture.width * copies, node.height));
        copy->setScaleY(scaleY);
        panel->addChild(copy, bk->getLocalZOrder());
        last = copy;
        ++copies;
      }
      // The last copy ends at the right edge.
      if (last) last->setScaleX((node.width - last->getPositionX()) / texture.width);
    }
  }
  showBaseView();
}

// Reads the flag as an integer, the same form in which onButtonClick and onHttpResponse store it.
void login::showBaseView() {
  if (getIntegerForKey("app_logined", 0) != 0)
    showAccountView();
  else
    showLoginView();
}

// Uses one image for all three button states, as a scale-9 sprite, so it can take any size.
ui::Button* login::makeBlueButton(const std::string& name, const std::string& title, const Size& size,
                                  float titleSize) {
  auto* button = ui::Button::create("UIRes/blueBtn.png", "UIRes/blueBtn.png", "UIRes/blueBtn.png");
  if (!button) return nullptr;
  button->setName(name);
  button->setPressedActionEnabled(true);
  button->setScale9Enabled(true);
  button->setCapInsets(Rect(5, 5, 20, 20));
  button->setContentSize(size);
  button->setTitleText(title);
  button->setTitleColor(Color3B::WHITE);
  button->setTitleFontSize(titleSize);
  button->addClickEventListener([this](Ref* sender) { onButtonClick(sender); });
  return button;
}

// Rows stack upward from the login button, first row lowest: row i's background sits at
// y+10+(i+1)h, so with h=80 and y=100, row 0 is at 190 and row 1 at 270. A row with a code button
// is narrower (150 off the background, 250 off the field), and the getCode button goes at the
// height of the first row. h is truncated to a whole number, and field fonts are 18 smaller than
// the login title. When panel, bk or the login button is missing, nothing is changed and mode
// stays as it was.
bool login::buildView(int32_t newMode, std::initializer_list<Row> rows, bool nicknameLabel) {
  if (!panel) return false;
  Node* bk = panel->getChildByNameDeep("bk");
  auto* loginButton = dynamic_cast<ui::Button*>(panel->getChildByNameDeep("login"));
  if (!bk || !loginButton) return false;
  const int bkZ = bk->getLocalZOrder();
  loginButton->setLocalZOrder(bkZ + 1);

  std::vector<Node*> old;
  for (Node* child : panel->getChildren())
    if (!child->getUserString().empty()) old.push_back(child);
  for (Node* child : old) child->removeFromParent();

  const Size node = panel->getContentSize();
  const float width = loginButton->getContentSize().width;
  const float h = static_cast<float>(static_cast<int>(loginButton->getContentSize().height));
  const float y = loginButton->getPositionY();
  const float titleSize = loginButton->getTitleFontSize();
  auto add = [&](Node* item, int z) {
    item->setUserString(kItemMark);
    panel->addChild(item, z);
  };

  int i = 0;
  for (const Row& row : rows) {
    const float narrower = row.codeButton ? 1.0f : 0.0f;
    if (auto* back = Sprite::create("UIRes/white.png")) {
      const Size t = back->getContentSize();
      back->setAnchorPoint(Vec2::ZERO);
      back->setScaleX((width - 150 * narrower) / t.width);
      back->setScaleY((h - 10) / t.height);
      back->setPosition(Vec2(0, y + 10 + (i + 1) * h));
      add(back, bkZ);
    }
    if (auto* field = NSUI::NSTextField::create(row.placeholder, Size(width - 40 - 250 * narrower, h))) {
      field->setName(row.name);
      field->setAnchorPoint(Vec2::ZERO);
      field->setPosition(Vec2(20, y + 14 + (i + 1) * h));
      field->_fontSize = static_cast<int>(titleSize) - 18;
      field->_placeholderFontSize = static_cast<int>(titleSize) - 18;
      field->_textColor = Color3B::BLACK;
      field->_passwordMode = row.hidden;
      field->setPlaceHolder(row.placeholder);
      add(field, bkZ + 1);
    }
    if (row.codeButton) {
      if (auto* code = makeBlueButton("getCode", localized("login.getCode"), Size(230, h - 10), 0.6f * titleSize)) {
        code->setAnchorPoint(Vec2(1.0f, 0.0f));
        code->setPosition(Vec2(node.width - 10, y + h + 10));
        add(code, bkZ + 1);
      }
    }
    ++i;
  }
  if (nicknameLabel) {
    if (auto* label = Label::createWithSystemFont(getStringForKey("app_login_nickname", ""), "", 30)) {
      label->setName("nickname");
      label->setTextColor(Color4B::WHITE);
      label->setAnchorPoint(Vec2(0.5f, 1.0f));
      label->setPosition(Vec2(node.width / 2, node.height - 13));
      add(label, bkZ + 1);
    }
  }
  mode = newMode;
  return true;
}

namespace {
// Does nothing for a missing button, and changes the title only when one is given.
void showButton(Node* panel, const char* name, bool shown, int z, const std::string* title = nullptr) {
  auto* button = dynamic_cast<ui::Button*>(panel->getChildByNameDeep(name));
  if (!button) return;
  button->setVisible(shown);
  button->setLocalZOrder(z);
  if (title) button->setTitleText(*title);
}

void setLoginTitle(Node* panel, const std::string& key) {
  if (auto* button = dynamic_cast<ui::Button*>(panel->getChildByNameDeep("login"))) button->setTitleText(localized(key));
}
}  // namespace

// Rows are listed bottom to top, so email appears above password. The last name entered is filled
// in, and the "new" button carries the mark so that the next view removes it.
void login::showLoginView() {
  if (!buildView(LOGIN_MODE_LOGIN, {{"password", "Password", true, false}, {"email", "Nickname or Email", false, false}},
                 false))
    return;
  auto* loginButton = dynamic_cast<ui::Button*>(panel->getChildByNameDeep("login"));
  const float titleSize = loginButton->getTitleFontSize();
  if (auto* field = dynamic_cast<NSUI::NSTextField*>(panel->getChildByName("email"))) {
    const std::string remembered = getStringForKey("app_login_string", "");
    if (!remembered.empty()) field->setString(remembered);
  }
  if (auto* fresh = makeBlueButton("new", localized("login.new"), Size(100, titleSize), 0.6f * titleSize)) {
    fresh->setAnchorPoint(Vec2(1.0f, 0.0f));
    fresh->setPosition(Vec2(panel->getContentSize().width - 5, loginButton->getPositionY() + 12));
    fresh->setTitleAlignment(TextHAlignment::CENTER, TextVAlignment::BOTTOM);
    fresh->setUserString(kItemMark);
    panel->addChild(fresh, loginButton->getLocalZOrder());
  }
  loginButton->setTitleAlignment(TextHAlignment::CENTER, TextVAlignment::BOTTOM);
  setLoginTitle(panel, "login.login");
  const std::string sendTitle = localized("login.send");
  showButton(panel, "send", true, loginButton->getLocalZOrder(), &sendTitle);
}

// Has no input rows, only the nickname label and a setMail button, which is marked for removal.
void login::showAccountView() {
  if (!buildView(LOGIN_MODE_ACCOUNT, {}, true)) return;
  auto* loginButton = dynamic_cast<ui::Button*>(panel->getChildByNameDeep("login"));
  const float titleSize = loginButton->getTitleFontSize();
  if (auto* setMail = ui::Button::create()) {
    setMail->setName("setMail");
    setMail->setTitleText(localized("login_set_mail"));
    setMail->setTitleColor(Color3B::WHITE);
    setMail->setTitleFontSize(0.6f * titleSize);
    setMail->setPressedActionEnabled(true);
    setMail->setAnchorPoint(Vec2(0.5f, 0.0f));
    setMail->setPosition(Vec2(panel->getContentSize().width / 2, 10));
    setMail->addClickEventListener([this](Ref* sender) { onButtonClick(sender); });
    setMail->setUserString(kItemMark);
    panel->addChild(setMail, loginButton->getLocalZOrder());
  }
  setLoginTitle(panel, "login.logout");
  showButton(panel, "send", false, loginButton->getLocalZOrder());
  showButton(panel, "change", true, loginButton->getLocalZOrder());
}

// Listed bottom to top, the fields read old, new, confirm from the top.
void login::showChangePasswordView() {
  if (!buildView(LOGIN_MODE_CHANGE_PASSWORD,
                 {{"password2", "Confirm Password", true, false},
                  {"password1", "New Password", true, false},
                  {"old", "Old password", true, false}},
                 true))
    return;
  const int z = panel->getChildByNameDeep("login")->getLocalZOrder();
  setLoginTitle(panel, "login.change");
  showButton(panel, "send", false, z);
  showButton(panel, "change", false, z);
}

// The send button is relabelled as the privacy link; in register mode onButtonClick routes "send"
// to openPrivacy.
void login::showRegisterView() {
  if (!buildView(LOGIN_MODE_REGISTER,
                 {{"confirm", "Verify Code", false, true},
                  {"email", "Optional, email to protect your password", false, false},
                  {"password", "Password", true, false},
                  {"name", "Nickname", false, false}},
                 false))
    return;
  const int z = panel->getChildByNameDeep("login")->getLocalZOrder();
  setLoginTitle(panel, "login.register");
  const std::string privacy = "View the Privacy Policy here";
  showButton(panel, "send", true, z, &privacy);
  showButton(panel, "change", false, z);
}

void login::showSetMailView() {
  if (!buildView(LOGIN_MODE_SET_MAIL,
                 {{"confirm", "Verify Code", false, true}, {"email", "Email to protect your password", false, false}},
                 true))
    return;
  const int z = panel->getChildByNameDeep("login")->getLocalZOrder();
  setLoginTitle(panel, "login_setmail_btn");
  showButton(panel, "send", false, z);
  showButton(panel, "change", false, z);
}

// ---------------------------------------------------------------- input

std::string login::fieldText(const std::string& name, bool trimmed) const {
  auto* field = panel ? dynamic_cast<NSUI::NSTextField*>(panel->getChildByName(name)) : nullptr;
  if (!field) return "";
  return trimmed ? trimmedCopy(field->getString()) : field->getString();
}

void login::toast(const std::string& key) { showMessage(localized(key), kToastSeconds); }
void login::toastLiteral(const std::string& text) { showMessage(text, kToastSeconds); }

// Remembers the text so that dismissUnreachable removes only this message, which otherwise stays
// for kLastingSeconds.
void login::toastUnreachable() {
  unreachableText = localized("net_check_status");
  showMessage(unreachableText, kLastingSeconds);
}

// The remembered text is cleared first, so a repeated call does nothing.
void login::dismissUnreachable() {
  if (unreachableText.empty()) return;
  const std::string text = unreachableText;
  unreachableText.clear();
  Scene* scene = Director::getInstance()->getRunningScene();
  Node* box = scene ? scene->getMessageNode() : nullptr;
  auto* label = box ? dynamic_cast<ui::Text*>(box->getChildByNameDeep("messageBox.text")) : nullptr;
  // Only while the box still shows this panel's message.
  if (label && box->isVisible() && label->getString() == text) scene->setMessageNode(nullptr, 0);
}

void login::showBusy() {
  if (auto* busy = NSUI::NSActivity::show(this)) busy->setMessage("");
}

void login::closeBusy() {
  if (NSUI::NSActivity::getInstance()) NSUI::NSActivity::close();
}

// When the service address is empty, shows the lasting unreachable message and returns false;
// callers show the busy indicator only when it returns true. The tag is what onHttpResponse uses
// to tell replies apart.
bool login::send(const std::string& path, const std::string& json, const std::string& tag) {
  const std::string url = online::serviceAddress(path);
  if (url.empty()) {
    toastUnreachable();
    return false;
  }
  doHttpPost(url, cocos2d::safeBase64EncodeString(json.data(), json.size()), tag);
  return true;
}

// Sub-views return to the base view, while the login and account views close the window.
bool login::onResponseReturn() {
  dismissUnreachable();
  if (mode == LOGIN_MODE_CHANGE_PASSWORD || mode == LOGIN_MODE_REGISTER || mode == LOGIN_MODE_SET_MAIL)
    showBaseView();
  else
    close();
  return true;
}

void login::close() {
  NSUI::NSResponseWindow::closeHolding(this);
}

// A name containing '@' is treated as a mail address and must validate, while a nickname is not
// checked here. The name, time and timestamp are stored before sending, so they stay even when the
// login fails; the timestamp is written as the decimal string that getLoginTimestamp parses.
void login::requestLogin() {
  const std::string name = fieldText("email", true);
  const std::string password = fieldText("password", true);
  const bool isMail = name.find('@') != std::string::npos;
  if (isMail && !NSUI::isValidEmail(name)) return toast("login_check_mail");
  if (password.empty()) return toast("login_input");
  const std::string loginTime = NSUI::getCurrentTimeString();
  const uint32_t now = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
  setStringForKey("app_login_string", name);
  setStringForKey("app_login_time", loginTime);
  setLoginTimestampCache(now);
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%lu", static_cast<unsigned long>(now));
  setStringForKey("app_login_timestamp", stamp);
  std::string json;
  setJsonString(json, "ismail", isMail ? "1" : "0");
  setJsonString(json, isMail ? "mail" : "nickname", name);
  setJsonString(json, "password", password);
  setJsonString(json, "loginTime", loginTime);
  setJsonInt(json, "isMobile", 0);
  if (send("/lg/lg.php", json, "login")) showBusy();
}

// Any button click removes the lasting unreachable message first. getCode and send show no busy
// indicator, and their tags are not among those for which onHttpResponse closes one.
void login::onButtonClick(Ref* sender) {
  auto* button = dynamic_cast<ui::Button*>(sender);
  if (!button) return;
  dismissUnreachable();
  const std::string name = button->getName();
  if (name == "getCode") {
    const std::string mail = fieldText("email", true);
    if (!NSUI::isValidEmail(mail)) return toast("login_check_mail");
    std::string json;
    setJsonString(json, "mail", mail);
    send("/lg/sdvr.php", json, "getCode");
  } else if (name == "goBack") {
    onResponseReturn();
  } else if (name == "setMail") {
    showSetMailView();
  } else if (name == "new") {
    showRegisterView();
  } else if (name == "change") {
    if (mode == LOGIN_MODE_ACCOUNT) showChangePasswordView();
  } else if (name == "login") {
    switch (mode) {
      case LOGIN_MODE_LOGIN:
        requestLogin();
        break;
      // Logging out from the account view posts -1 with this panel as sender, clears the integer
      // flag and closes the window.
      case LOGIN_MODE_ACCOUNT:
        if (auto* centre = NSUI::NSNotificationCenter::getInstance())
          centre->postNotificationInt(this, NOTIFY_LOGIN_STATE, -1, nullptr, false);
        setIntegerForKey("app_logined", 0);
        close();
        break;
      case LOGIN_MODE_CHANGE_PASSWORD: {
        const std::string old = fieldText("old", false);
        const std::string fresh = fieldText("password1", false);
        const std::string again = fieldText("password2", false);
        // The change-password fields are read without trimming, unlike the fields in the other
        // modes.
        if (fresh != again || fresh.empty() || old.empty()) return toast("login_confirm_password");
        if (!NSUI::isValidName(old) || !NSUI::isValidName(fresh)) return toastLiteral(kPasswordRuleText);
        std::string json;
        setJsonString(json, "old", old);
        setJsonString(json, "new", fresh);
        setJsonString(json, "nickname", getStringForKey("app_login_nickname", ""));
        if (send("/lg/cg.php", json, "change")) showBusy();
        break;
      }
      case LOGIN_MODE_REGISTER: {
        const std::string mail = fieldText("email", true);
        const std::string nickname = fieldText("name", true);
        const std::string code = fieldText("confirm", true);
        const std::string password = fieldText("password", true);
        if (!mail.empty() && !NSUI::isValidEmail(mail)) return toast("login_check_mail");
        // The code is checked only when a mail address was given; registering without mail skips
        // it.
        if (!mail.empty() && (expectedCode.empty() || code != expectedCode)) return toast("login_vcode_wrong");
        if (password.empty() || nickname.empty()) return toast("login_input");
        if (!NSUI::isValidName(nickname)) return toastLiteral(kNameRuleText);
        if (!NSUI::isValidName(password)) return toastLiteral(kPasswordRuleText);
        std::string json;
        setJsonString(json, "mail", mail);
        setJsonString(json, "nickname", nickname);
        setJsonString(json, "password", password);
        if (send("/lg/rg.php", json, "register")) showBusy();
        break;
      }
      case LOGIN_MODE_SET_MAIL: {
        const std::string mail = fieldText("email", true);
        if (!NSUI::isValidEmail(mail)) return toast("login_check_mail");
        const std::string code = fieldText("confirm", true);
        if (expectedCode.empty() || code != expectedCode) return toast("login_vcode_wrong");
        std::string json;
        setJsonString(json, "mail", mail);
        setJsonString(json, "nickname", getStringForKey("app_login_nickname", ""));
        if (send("/lg/sm.php", json, "setMail")) showBusy();
        break;
      }
      default:
        break;
    }
  } else if (name == "send") {
    if (mode == LOGIN_MODE_REGISTER) return openPrivacy();
    const std::string mail = fieldText("email", true);
    if (!NSUI::isValidEmail(mail)) return toast("login_check_mail");
    std::string json;
    setJsonString(json, "mail", mail);
    send("/lg/sd.php", json, "send");
  }
}

// ---------------------------------------------------------------- replies

void login::onHttpResponse(NSUI::UIHttpResponse* response) {
  // opensBusy lists exactly the tags whose send was followed by showBusy, and their indicator is
  // closed on failure and on success alike. A body whose Status is "0" counts as success.
  if (!response) return;
  const std::string& tag = response->tag;
  const bool opensBusy = tag == "login" || tag == "register" || tag == "change" || tag == "setMail";
  if (!response->succeeded || response->responseCode != 200) {
    if (opensBusy) closeBusy();
    toastUnreachable();
    return;
  }
  if (opensBusy) closeBusy();
  const std::string text = cocos2d::safeBase64DecodeString(response->body);
  const bool ok = getJsonStringWithDefault(text, "Status", "") == "0";
  if (tag == "login") {
    const std::string userid = getJsonStringWithDefault(text, "userid", "");
    // A successful login posts 1, stores the flag, id and nickname, and closes the window.
    if (!ok || userid.empty()) return toast("login_login_fail");
    if (auto* centre = NSUI::NSNotificationCenter::getInstance())
      centre->postNotificationInt(this, NOTIFY_LOGIN_STATE, 1, nullptr, false);
    setIntegerForKey("app_logined", 1);
    setStringForKey("app_login_id", userid);
    setStringForKey("app_login_nickname", getJsonStringWithDefault(text, "nickname", ""));
    close();
  } else if (tag == "register") {
    if (ok) {
      toast("login_reg_ok");
      showLoginView();
    } else {
      // Status "1" is reported as a nickname failure; any other non-zero status gets the network
      // message.
      toast(getJsonStringWithDefault(text, "Status", "") == "1" ? "login_nickname_fail" : "net_check_status");
    }
  } else if (tag == "change") {
    if (!ok) return toast("login_change_fail");
    showAccountView();
    toast("login_change_ok");
  } else if (tag == "setMail") {
    if (!ok) return toast("net_check_status");
    toast("login_setmail_ok");
    showBaseView();
  } else if (tag == "getCode") {
    const std::string code = getJsonStringWithDefault(text, "code", "");
    if (!ok || code.empty()) return toast("login_check_mail");
    // Kept for comparison with the Verify Code field in the register and set-mail modes.
    expectedCode = code;
    toast("login_setmail_getcode");
  } else if (tag == "send") {
    toast(ok ? "login_sendMail" : "login_check_mail");
  }
}

// ---------------------------------------------------------------- privacy screen

void login::openPrivacy() {
  auto* director = Director::getInstance();
  auto* scene = Scene::create();
  if (!scene) return;
  const Size window = director->getWinSize();
  const std::string address = AppConfig::getInstance() ? AppConfig::getInstance()->getServerUrl() + "/en/privacypolicy.html" : "";
  if (Node* layout = CSLoader::createNode("bkScene.csb", true)) {
    layout->setContentSize(window);
    ui::Helper::doLayout(layout);
    if (AppConfig* config = AppConfig::getInstance()) config->translateNode(layout, "");
    if (auto* title = dynamic_cast<ui::Text*>(layout->getChildByNameDeep("title"))) title->setString("Privacy Policy");
    if (auto* back = dynamic_cast<ui::Button*>(layout->getChildByNameDeep("goBack")))
      back->addClickEventListener([](Ref*) { Director::getInstance()->popScene(0); });
    if (auto* page = NSUI::NSWebView::create()) {
      page->setName("privacyPage");
      page->setContentSize(Size(window.width, window.height - 60));
      page->setVisible(true);
      layout->addChild(page);
    }
    scene->addChild(layout);
  }
  // The address is opened only when online::isSecureAddress accepts it, so an empty address leaves
  // just the pushed scene.
  director->pushScene(scene);
  // The page node renders nothing: the address goes to the platform's browser.
  if (auto* application = Application::getInstance(); application && online::isSecureAddress(address))
    application->openURL(address);
}
