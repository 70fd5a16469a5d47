// The real window of a screen benchmark, set up as the program sets up its
// screens: a scratch writable folder, the build's resource tree and search
// path, the settings with their language table as the localised texts, a
// window of `width` x `height` titled `name` running an empty scene with
// frames as fast as they come, and the notification centre's first tick
// passed. UI thread only; needs FW_BINARY_DIR.
#pragma once

#include "app/data/dataService.h"
#include "engine/cocos2d.h"
#include "engine/platform/GLViewImpl.h"
#include "support/scratch_folder.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotificationCenter.h"

namespace fwtest {

// The settings object, retained (the caller releases it at the end); the
// Director has no view when the window could not be opened.
inline AppConfig* openAppWindow(const char* name, int width, int height) {
  auto* files = cocos2d::FileUtils::getInstance();
  files->setWritablePath(programScratchFolder(name));
  files->setDefaultResourceRootPath(FW_BINARY_DIR "/resources/");
  files->setSearchPaths({"res/pad/"});
  AppConfig* config = AppConfig::getInstance();
  config->retain();
  config->languageTable.load();
  NSUI::setLocalizedStringTable(&config->languageTable);
  auto* view = cocos2d::GLViewImpl::createWithRect(name, cocos2d::Rect(0, 0, width, height));
  if (!view) return config;
  auto* director = cocos2d::Director::getInstance();
  director->setOpenGLView(view);
  director->setAnimationInterval(0.0);
  director->runWithScene(cocos2d::Scene::create());
  config->setWinSize(cocos2d::Size(width, height));
  NSUI::NSNotificationCenter::getInstance();
  director->stepFrame(0.6f);
  return config;
}

// The reverse: the screen taken off the scene and released, the task
// service stopped (its storage server and threads end before the program's
// static objects), the localised texts and the settings let go, the window
// closed.
template <typename Screen>
void closeAppWindow(AppConfig*& config, Screen*& screen) {
  if (screen) {
    screen->removeFromParentAndCleanup(true);
    screen->release();
    screen = nullptr;
  }
  if (dataService* service = dataService::getInstanceIfExists()) {
    service->stop();
    dataService::destroyInstance();
  }
  NSUI::setLocalizedStringTable(nullptr);
  if (config) config->release();
  config = nullptr;
  if (cocos2d::Director::getInstanceIfExists()) cocos2d::Director::destroyInstance();
}

}  // namespace fwtest
