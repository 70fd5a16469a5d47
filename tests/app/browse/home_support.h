// The home screen without a window, on the real patient library: the task
// service on the case's writable folder (its storage server inside the
// case's own network namespace), a headless view of a chosen size, the
// build's resources and language table, frames stepped by the case.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/browse/patientList.h"
#include "app/data/dataService.h"
#include "app/data/sniffer.h"
#include "engine/cocos2d.h"
#include "support/headless_screen.h"
#include "support/program_services.h"
#include "support_library.h"
#include "toolkit/foundation/NSDBUtil.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/UILocalConfig.h"
#include "toolkit/widgets/NSActivity.h"
#include "tools/dcmfixtures/fixtures.h"

namespace hometest {

namespace fs = std::filesystem;

// One row of the patient query, in its column order.
struct PatientRow {
  std::string id, hospitalId, name, seriesFolder;
  int studies = 1, series = 1, images = 1;
};

class HomeScreen : public ::testing::Test {
 protected:
  void TearDown() override {
    if (screen) screen->removeFromParentAndCleanup(true);
    screen = nullptr;
    if (lib) lib->step(2);
    // The task service, and the send window's discovery, end as at the
    // program's exit.
    fwtest::endProgramServices();
    service = nullptr;
    EXPECT_FALSE(fwtest::storageServerListens());
    if (lib) lib->step(2);
    lib.reset();
    NSUI::setLocalizedStringTable(nullptr);
    cocos2d::Director::destroyInstance();
  }

  // The library, a headless view of width × height and the task service;
  // the service's own network-state posts are stopped so that a case posts
  // its own. Then the home screen, added to the running scene (which runs
  // its first entry) unless `add` is false.
  void open(float width, float height = 900, bool add = true) {
    lib = std::make_unique<libtest::Library>();
    scene = fwtest::startHeadlessScreen(lib->writable, cocos2d::Size(width, height));
    service = dataService::getInstance();
    ASSERT_NE(service, nullptr);
    cocos2d::Director::getInstance()->getScheduler()->unscheduleAllForTarget(service);
    // A fresh settings store counts as the first run; the cases that want
    // the example ask for it.
    NSUI::UILocalConfig::setStringForKey("app_init_db", "0");
    if (add) addScreen();
  }
  void addScreen() {
    screen = patientList::create();
    ASSERT_NE(screen, nullptr);
    scene->addChild(screen);
    step(2);
  }

  void step(int frames = 1) { lib->step(frames); }
  bool until(const std::function<bool()>& done, double seconds = 30) { return lib->pumpUntil(done, seconds); }

  NSUI::NSListView* table() const { return screen ? screen->listView : nullptr; }
  int rows() const { return table() ? static_cast<int>(table()->getRowCount()) : -1; }
  patientList::listObject* row(int i) const {
    return i < rows() ? dynamic_cast<patientList::listObject*>(table()->getRows().at(i)) : nullptr;
  }
  int rowOf(const std::string& patientID) const {
    for (int i = 0; i < rows(); ++i)
      if (row(i)->patientID == patientID) return i;
    return -1;
  }

  // The patient query's completion with these rows.
  void deliverRows(const std::vector<PatientRow>& list) {
    NSUI::NSDBDataModel model;
    for (const PatientRow& p : list) {
      for (const std::string& v : {p.id, p.hospitalId, p.name, std::string("19700101"), std::string("F"),
                                   std::string("2024-01-31 08:30:00.000"), std::string("CT head"), p.seriesFolder,
                                   std::to_string(p.studies), std::to_string(p.series), std::to_string(p.images)})
        model.addValue(v);
      model.commitRow();
    }
    screen->onPatientRows(&model);
    step();
  }

  // A patient-row update as the library posts it (serial, broadcast).
  static std::string update(const std::string& id, const std::string& name, int studies, int series, int images) {
    std::string t;
    NSUI::UIJson::setJsonString(t, "patientID", id);
    NSUI::UIJson::setJsonString(t, "name", name);
    NSUI::UIJson::setJsonString(t, "patientIDHospital", "H" + id);
    NSUI::UIJson::setJsonString(t, "birthday", "19800101");
    NSUI::UIJson::setJsonString(t, "sex", "M");
    NSUI::UIJson::setJsonString(t, "updateTime", "2024-02-01 10:11:12.000");
    NSUI::UIJson::setJsonString(t, "studyDate", "2024.02.01");
    NSUI::UIJson::setJsonString(t, "studyDesc", "Chest");
    NSUI::UIJson::setJsonString(t, "dcmFolder", "p" + id + "/st1/se1");
    NSUI::UIJson::setJsonString(t, "studyNumber", std::to_string(studies));
    NSUI::UIJson::setJsonString(t, "seriesNumber", std::to_string(series));
    NSUI::UIJson::setJsonString(t, "imageNumber", std::to_string(images));
    return t;
  }
  void postText(int id, const std::string& text, bool immediate = false) {
    NSUI::NSNotificationCenter::getInstance()->postNotificationText(nullptr, id, text, nullptr, immediate);
    step(2);
  }
  void postInt(int id, int value) {
    NSUI::NSNotificationCenter::getInstance()->postNotificationInt(nullptr, id, value, nullptr, false);
    step(2);
  }

  // The text of the toast shown in the running scene, "" when none.
  std::string message() const {
    cocos2d::Scene* running = cocos2d::Director::getInstance()->getRunningScene();
    cocos2d::Node* box = running ? running->getChildByName("messageBox") : nullptr;
    auto* t = box && box->isVisible() ? dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"))
                                      : nullptr;
    return t ? t->getString() : "";
  }

  // A fixture series of `slices` images of one variant (its own patient).
  static std::string writeSeries(const std::string& folder, const std::string& variant, int slices) {
    dcmfixtures::writeSeries(folder, *dcmfixtures::findVariant(variant), 16, 16, slices);
    return folder;
  }
  // The library's count of image rows, and of patients named like `name`.
  int64_t libraryImages() { return std::atoll(lib->scalar("select count(*) from image").c_str()); }
  int64_t libraryPatients() { return std::atoll(lib->scalar("select count(*) from patient").c_str()); }

  std::string writable() const { return lib->writable; }
  std::string scratch(const std::string& name) const {
    const std::string d = lib->dir + "/" + name;
    fs::create_directories(d);
    return d;
  }

  std::unique_ptr<libtest::Library> lib;
  cocos2d::Scene* scene = nullptr;
  dataService* service = nullptr;
  patientList* screen = nullptr;
};

// Runs a shell command; its exit status.
inline int shell(const std::string& command) { return libtest::sh(command); }

// A stand-in desktop tool first on PATH for the rest of the process: a
// shell script `name` in `folder` with `body`.
inline void installTool(const std::string& folder, const std::string& name, const std::string& body) {
  fs::create_directories(folder);
  const std::string path = folder + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const char* old = std::getenv("PATH");
  const std::string joined = folder + ":" + (old ? old : "");
  setenv("PATH", joined.c_str(), 1);
}

}  // namespace hometest
