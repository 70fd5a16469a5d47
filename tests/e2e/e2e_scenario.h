// What every end-to-end scenario shares: one launch of the real program per
// process with a fresh writable folder, and the fixture programs.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "e2e/e2e_driver.h"
#include "support/app_driver.h"

namespace fwtest {

extern bool e2eNoDisplay;

// The virtual screen of this run ("1920x1080x24"): each scenario program is
// built once and its cases are run once per screen size its file lists,
// with FW_E2E_SCREEN set (1920x1080x24 when it is not).
inline const char* e2eScreen() {
  const char* screen = std::getenv("FW_E2E_SCREEN");
  return screen && *screen ? screen : "1920x1080x24";
}
#define FW_E2E_SCREEN (::fwtest::e2eScreen())

// A test fixture whose case launches the program once: a second case in the
// same process runs in a fresh process of its own.
class E2EScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    if (e2eNoDisplay) GTEST_SKIP() << "no display and no Xvfb";
    static bool launched = false;
    if (launched) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      EXPECT_TRUE(runTestInFreshProcess(std::string(info->test_suite_name()) + "." + info->name()));
      GTEST_SKIP() << "ran in a fresh process";
    }
    launched = true;
    env = std::make_unique<AppEnvironment>();
    fixtures = env->writable + "fixtures/";
  }

  // Writes fixture series with tools/dcmfixtures into `fixtures`; true when
  // the tool ran cleanly.
  bool makeFixtures(const std::vector<std::string>& args) {
    std::vector<std::string> all{fixtures};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess child = spawnProgram(FW_DCMFIXTURES, all, true);
    const int status = waitProgram(child, 300);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Puts a shell script named `program` first on PATH for the program under
  // test (a stand-in for a desktop tool such as xdg-email or zenity).
  void installStandIn(const std::string& program, const std::string& body) {
    const std::string bin = env->writable + "bin/";
    mkdir(bin.c_str(), 0755);
    std::ofstream(bin + program) << "#!/bin/sh\n" << body;
    chmod((bin + program).c_str(), 0755);
    const char* path = std::getenv("PATH");
    if (!pathSet) setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    pathSet = true;
  }
  // A scenario of several launches of the program in one folder: the case
  // hands its folder and the service's address and CA to the launches it
  // then runs with runTestInFreshProcess (disabled cases that run only so).
  static void handOver(const std::string& folder, const std::string& url, const std::string& ca) {
    setenv(kFolderVar, folder.c_str(), 1);
    setenv(kUrlVar, url.c_str(), 1);
    setenv(kCaVar, ca.c_str(), 1);
  }
  // In such a launch: the folder and the service handed over; false when
  // nothing was (the case runs on its own).
  static bool adoptHandedOver() {
    const char* folder = std::getenv(kFolderVar);
    if (!folder || !*folder) return false;
    setenv("FW_WRITABLE_PATH", folder, 1);
    cocos2d::FileUtils::getInstance()->setWritablePath(folder);
    cocos2d::UserDefault::destroyInstance();
    for (auto [from, to] : {std::pair{kUrlVar, "FW_SERVICE_URL"}, std::pair{kCaVar, "FW_SERVICE_CA"}}) {
      if (const char* value = std::getenv(from)) setenv(to, value, 1);
    }
    return true;
  }

  // The scenario's name for its screenshots: suite, case and screen size.
  static std::string scenarioName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name() + "-" + FW_E2E_SCREEN;
  }

  static constexpr const char* kFolderVar = "FW_E2E_HANDED_FOLDER";
  static constexpr const char* kUrlVar = "FW_E2E_HANDED_URL";
  static constexpr const char* kCaVar = "FW_E2E_HANDED_CA";

  std::unique_ptr<AppEnvironment> env;
  std::string fixtures;
  bool pathSet = false;
};

}  // namespace fwtest
