#include "app/browse/shareTo.h"

#include <sys/stat.h>

#include <vector>

#include "engine/base/base64.h"
#include "engine/cocos2d.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSMail.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/NSThread.h"
#include "toolkit/foundation/NSZipTools.h"
#include "toolkit/widgets/NSActivity.h"
#include "toolkit/widgets/UIControlBase.h"

USING_NS_CC;

const Color3B shareTo::kButtonColour(21, 170, 254);

shareTo* shareTo::create() {
  auto* node = new shareTo;
  if (!node->init()) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

shareTo::~shareTo() {
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
}

bool shareTo::init() {
  if (!Node::init()) return false;
  folder.clear();
  zipPath.clear();
  auto* centre = NSUI::NSNotificationCenter::getInstance();
  auto handler = [this](Ref* sender, unsigned int id, NSUI::NSNotificationData* data) { onNotification(sender, id, data); };
  centre->addObserver(this, this, handler, NOTIFY_SHARE_ZIP_DONE);
  centre->addObserver(this, this, handler, NOTIFY_SHARE_MAIL_ENDED);
  centre->addObserver(this, nullptr, handler, NOTIFY_ACTIVITY_BUTTON);
  return true;
}

void shareTo::cleanup() {
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
  Node::cleanup();
}

void shareTo::showBusyOverlay(Node* parent, const std::string& messageKey) {
  NSUI::NSActivity* overlay = NSUI::NSActivity::show(parent);
  if (!overlay) return;
  overlay->enableBKColor(true, Color3B::BLACK, 0.85f);
  overlay->setTextColor(Color4B::WHITE);
  overlay->setMessage(NSUI::getLocalizedString(messageKey));
  overlay->addButton(NSUI::getLocalizedString("cancelButton"), kButtonColour);
}

std::string shareTo::freeArchivePath(const std::string& folder, const std::string& seconds) {
  auto* files = FileUtils::getInstance();
  std::string path = folder + seconds + ".zip";
  for (int n = 1; files->isFileExist(path) || files->isDirectoryExist(path); ++n)
    path = folder + seconds + "-" + std::to_string(n) + ".zip";
  return path;
}

void shareTo::shareFolder(std::string shared, std::string title) {
  folder = shared;
  if (folder.empty()) return;
  name = title;
  const std::string zipFolder = FileUtils::getInstance()->getWritablePath() + "kq/tmp/zip/";
  FileUtils::getInstance()->createDirectory(zipFolder);
  // A new name for every share: an earlier mail may still attach its own.
  zipPath = freeArchivePath(zipFolder, NSUI::getTimestampString());
  // Reserve the name at once, so that a second share in the same second
  // cannot pick it before the job creates the archive.
  FileUtils::getInstance()->writeStringToFile("", zipPath);

  // The overlay is the node's child: the node rises above its siblings
  // (the screen's tables and hints) so that the overlay covers them.
  setLocalZOrder(NSUI::NSActivity::kZOrder);
  showBusyOverlay(this, "compressData");
  const std::string archive = zipPath;
  const std::string source = folder;
  shareTo* target = this;
  new NSUI::NSRunableThread(
      [archive, source, target](void*) {
        const int result = zipJob(archive, source);
        if (auto* centre = NSUI::NSNotificationCenter::getInstance())
          centre->postNotificationInt(nullptr, NOTIFY_SHARE_ZIP_DONE, result, target, false);
      },
      nullptr);
}

int shareTo::zipJob(const std::string& archive, const std::string& source) {
  if (!NSUI::zipFolder(archive, source, "")) return -1;
  struct stat st;
  if (stat(archive.c_str(), &st) != 0 || st.st_size <= 0) return -1;
  return 0;
}

void shareTo::onNotification(Ref*, unsigned int id, NSUI::NSNotificationData* data) {
  if (id == NOTIFY_ACTIVITY_BUTTON) {
    // The packing clears the tool's flag when it starts: a press that came
    // earlier (while the folder was still being listed) must fail the share
    // all the same.
    if (!zipPath.empty()) cancelled = true;
    zipCancelRequested.store(1);
    return;
  }
  auto* toast = dynamic_cast<NSUI::UIControlBase*>(getParent());
  if (id == NOTIFY_SHARE_MAIL_ENDED) {
    if (toast && !(data && data->intValue > 0)) toast->showMessage(noMailMessage(), 5.0f);
    // Removal releases the node: nothing of it is used after this line.
    removeFromParent();
    return;
  }
  if (id != NOTIFY_SHARE_ZIP_DONE) return;
  if (NSUI::NSActivity::getInstance()) NSUI::NSActivity::close();
  // The packing is over: a later overlay's button is none of this share's.
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeObserver(NOTIFY_ACTIVITY_BUTTON, this);
  if (cancelled || (data && data->intValue < 0)) {
    if (toast) toast->showMessage(NSUI::getLocalizedString("compressFail"), 1.5f);
  } else {
    const std::string encoded = NSUI::getLocalizedString("shareToBody");
    const std::string body = safeBase64DecodeString(encoded.data(), encoded.size());
    const std::string subject = NSUI::getLocalizedString("shareToSubject") + name;
    // xdg-email ends once the mail program has the mail, or at once with a
    // failure (no mail program set up); the node waits for that end.
    shareTo* target = this;
    const std::string result =
        NSUI::sendMail(subject, body, std::vector<std::string>{zipPath}, [target](bool handedOver) {
          if (auto* centre = NSUI::NSNotificationCenter::getInstance())
            centre->postNotificationInt(nullptr, NOTIFY_SHARE_MAIL_ENDED, handedOver ? 1 : 0, target, false);
        });
    if (result.empty()) return;
    if (toast) {
      if (result == "NoValidMailConfig")
        toast->showMessage(NSUI::getLocalizedString("configMail"), 1.5f);
      else if (result == "not support")
        toast->showMessage(noMailMessage(), 5.0f);
    }
  }
  // Removal releases the node: nothing of it is used after this line.
  removeFromParent();
}

std::string shareTo::noMailMessage() const {
  return NSUI::getLocalizedString("mailNotAvailable") + " " + NSUI::leftToRightRun(zipPath);
}
