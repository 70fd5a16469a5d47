// The favourites table and screen without a window: a headless view of
// 1280 x 800 on a writable folder of the case's own, the task service with
// its real patient library there, the usage statistics kept locally, and
// helpers that write favourite files and rows as the viewer saves them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/browse/captureList.h"
#include "app/data/dataService.h"
#include "app/data/dicomDB.h"
#include "app/online/statApplication.h"
#include "engine/cocos2d.h"
#include "support/headless_screen.h"
#include "support/program_services.h"
#include "toolkit/foundation/NSDBUtil.h"
#include "toolkit/foundation/NSGlobals.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "tools/dcmfixtures/fixtures.h"

namespace favtest {

namespace fs = std::filesystem;

class FavoritesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fwfav-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    writable = dir + "/w/";
    fs::create_directories(writable);
    scene = fwtest::startHeadlessScreen(writable, cocos2d::Size(1280, 800));
    savedPath = getenv("PATH") ? getenv("PATH") : "";
    NSUI::NSNotificationCenter::getInstance();
    step(40);  // the notification centre's first tick comes after half a second
    NSUI::setServerUrl("");  // the statistics stay local
    stats = statApplication::getInstance();
    stats->start();
    service = dataService::getInstance();
    ASSERT_NE(service->database, nullptr);
    db = service->database;
    ASSERT_TRUE(db->isOpen);
    fs::create_directories(favoriteFolder());
  }

  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    if (scene) scene->removeAllChildren();
    step(3);
    fwtest::endProgramServices();
    service = nullptr;
    stats = nullptr;
    EXPECT_FALSE(fwtest::storageServerListens());
    step(3);
    NSUI::setLocalizedStringTable(nullptr);
    cocos2d::Director::destroyInstance();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) cocos2d::Director::getInstance()->stepFrame(1.0f / 60);
  }
  bool pumpUntil(const std::function<bool()>& pred, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return pred();
      step();
      usleep(2000);
    }
    return true;
  }

  std::string favoriteFolder() const { return writable + "kq/favorite/"; }

  // A favourite row as the library keeps it (the path relative to the
  // writable folder); its ID.
  int32_t addRow(int type, const std::string& fullPath, const std::string& time, const std::string& scale = "1") {
    const int32_t id = ++lastId;
    const std::string image = fullPath.empty() ? "" : fullPath.substr(writable.size());
    EXPECT_TRUE(db->syncDb.execute(
        "insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) values (?,?,'','',?,1,?,?)",
        {static_cast<int64_t>(id), static_cast<int64_t>(type), image, time, scale}));
    return id;
  }
  int32_t addMarker(const std::string& time) { return addRow(FAVORITE_TYPE_MARKER, "", time); }

  // A capture of w x h pixels (JPEG) in the capture folder.
  std::string writeCapture(const std::string& name, int w = 320, int h = 200) {
    fs::create_directories(writable + "kq/capture/");
    const std::string path = writable + "kq/capture/" + name;
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>((i * 7) % 251);
    EXPECT_TRUE(cocos2d::Image::writeJpeg(path, rgb.data(), w, h));
    return path;
  }
  // A one-slice DICOM favourite.
  std::string writeDicom(const std::string& name) {
    const dcmfixtures::Variant* v = dcmfixtures::findVariant("ct_s16");
    if (!v) v = &dcmfixtures::allVariants().front();
    const std::string folder = dir + "/series-" + name;
    dcmfixtures::Series s = dcmfixtures::writeSeries(folder, *v, 64, 48, 1);
    const std::string path = favoriteFolder() + name;
    fs::copy_file(s.files.at(0), path, fs::copy_options::overwrite_existing);
    return path;
  }
  std::string writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return path;
  }

  // The table as the screen makes it: 300 x 740 on the running scene,
  // favourites asked for.
  captureList* makeTable() {
    captureList* table = captureList::create();
    table->setContentSize(cocos2d::Size(300, 740));
    scene->addChild(table);
    table->loadFavorites();
    return table;
  }
  // Pumps until a later favourites query has come back: the library's
  // thread answers in order, so the table's own answer has come by then.
  void waitForLibrary() {
    NSUI::NSDBDataModel count;
    ASSERT_TRUE(db->syncDb.getRecord("select count(*) from favorite", &count));
    if (count.getValue(0, 0) == "0") {  // an empty library sends no answer
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      pumpUntil([&] { return std::chrono::steady_clock::now() > end; });
      return;
    }
    bool answered = false;
    db->queryFavorites([&](NSUI::NSDBDataModel*) { answered = true; });
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    step(2);
  }

  static std::vector<int> types(captureList* table) {
    std::vector<int> out;
    for (cocos2d::Ref* r : table->tableView->getRows()) out.push_back(static_cast<captureList::listObject*>(r)->type);
    return out;
  }
  static std::vector<float> heights(captureList* table) {
    std::vector<float> out;
    const auto& rows = table->tableView->getRows();
    for (ssize_t i = 0; i < rows.size(); ++i)
      out.push_back(table->tableCellSizeForIndex(table->tableView, i, rows.at(i)).height);
    return out;
  }
  static captureList::listObject* row(captureList* table, ssize_t i) {
    return static_cast<captureList::listObject*>(table->tableView->getRows().at(i));
  }

  // Recorded usage events of one kind.
  int events(int event) {
    NSUI::NSDBDataModel rows;
    EXPECT_TRUE(stats->db.getRecord("select count(*) from stat where type=" + std::to_string(30000 + event), &rows));
    return rows.getRowCount() ? std::stoi(rows.getValue(0, 0)) : -1;
  }

  std::string messageShown() {
    cocos2d::Node* box = scene->getChildByName("messageBox");
    auto* t = box && box->isVisible() ? dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"))
                                      : nullptr;
    return t ? t->getString() : "";
  }

  std::string dir;
  std::string writable;
  std::string savedPath;
  cocos2d::Scene* scene = nullptr;
  statApplication* stats = nullptr;
  dataService* service = nullptr;
  dicomDB* db = nullptr;
  int32_t lastId = 0;
};

}  // namespace favtest
