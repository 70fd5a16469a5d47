// Sharing a folder by e-mail, with a stand-in xdg-email first on PATH that
// records its arguments: the archive's content, the subject, the decoded
// body and the attachment; an empty folder, the overlay's button while
// packing, two shares in a row, how xdg-email ends (missing, failing, handed
// over, running long), and the share button of a patient row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/browse/shareTo.h"
#include "engine/2d/FontAtlas.h"
#include "home_support.h"

USING_NS_CC;
using hometest::HomeScreen;
namespace fs = hometest::fs;

namespace {

std::string output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// The entry names of an archive as `unzip -Z1` lists them, sorted.
std::set<std::string> listing(const std::string& archive) {
  std::set<std::string> names;
  std::istringstream in(output("unzip -Z1 '" + archive + "' 2>/dev/null"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.insert(line);
  return names;
}

class Share : public HomeScreen {
 protected:
  void SetUp() override {
    open(1280);
    log = lib->dir + "/mail.args";
    // Each argument ends with a NUL byte.
    hometest::installTool(lib->dir + "/bin", "xdg-email", "printf '%s\\0' \"$@\" > '" + log + ".tmp' && mv '" +
                                                               log + ".tmp' '" + log + "'");
  }
  std::vector<std::string> mailArguments() const {
    std::ifstream in(log, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == '\0') {
        args.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    return args;
  }
  int shareNodes() const {
    int n = 0;
    for (Node* c : screen->getChildren()) n += dynamic_cast<shareTo*>(c) != nullptr;
    return n;
  }
  shareTo* share(const std::string& folder, const std::string& name) {
    shareTo* node = shareTo::create();
    screen->addChild(node);
    node->shareFolder(folder, name);
    return node;
  }
  bool overlayShown() const { return NSUI::NSActivity::getInstance() != nullptr; }
  std::string zipFolder() const { return writable() + "kq/tmp/zip/"; }

  std::string log;
};

TEST_F(Share, TheArchiveOfTheFolderIsAttachedToTheMail) {
  const std::string folder = scratch("in/DOE");
  fs::create_directories(folder + "/st/se");
  std::ofstream(folder + "/st/se/1.dcm") << "one";
  std::ofstream(folder + "/st/se/2.dcm") << "two";
  std::ofstream(folder + "/notes.txt") << "three";
  std::ofstream(scratch("in") + "/outside.txt") << "not shared";

  share(folder, "DOE^JANE");
  // Shown at once: packing a small folder may end within the next frame.
  ASSERT_TRUE(overlayShown());
  EXPECT_EQ(NSUI::NSActivity::getInstance()->getMessage(), NSUI::getLocalizedString("compressData"));
  ASSERT_TRUE(until([this] { return fs::exists(log); }, 20));
  ASSERT_TRUE(until([this] { return shareNodes() == 0; }, 20));
  EXPECT_FALSE(overlayShown());

  const std::vector<std::string> args = mailArguments();
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], "--utf8");
  EXPECT_EQ(args[1], "--subject");
  EXPECT_EQ(args[2], NSUI::getLocalizedString("shareToSubject") + "DOE^JANE");
  EXPECT_EQ(args[3], "--body");
  EXPECT_EQ(args[4], "Please find the attached medical images, shared from Fernwick.");
  EXPECT_EQ(args[5], "--attach");
  const std::string archive = args[6];
  EXPECT_EQ(archive.rfind(zipFolder(), 0), 0u) << archive;
  EXPECT_EQ(listing(archive), (std::set<std::string>{"DOE/notes.txt", "DOE/st/se/1.dcm", "DOE/st/se/2.dcm"}));
  EXPECT_EQ(output("unzip -p '" + archive + "' DOE/st/se/2.dcm"), "two");
  EXPECT_EQ(message(), "");
}

TEST_F(Share, AnEmptyFolderFailsWithoutMail) {
  share(scratch("in/empty"), "X");
  ASSERT_TRUE(until([this] { return shareNodes() == 0; }, 20));
  EXPECT_EQ(message(), NSUI::getLocalizedString("compressFail"));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(overlayShown());
}

TEST_F(Share, AnEmptyFolderNameLeavesTheNodeIdle) {
  share("", "X");
  step(30);
  EXPECT_EQ(shareNodes(), 1);
  EXPECT_FALSE(overlayShown());
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(Share, TheOverlaysButtonStopsThePacking) {
  const std::string folder = scratch("in/big");
  std::string block(64 * 1024, 'x');
  for (int i = 0; i < 1500; ++i) std::ofstream(folder + "/" + std::to_string(i) + ".dcm") << block << i;
  share(folder, "BIG");
  step();
  ASSERT_TRUE(overlayShown());
  // What the overlay's button posts.
  NSUI::NSNotificationCenter::getInstance()->postNotification(NSUI::NSActivity::getInstance(), NOTIFY_ACTIVITY_BUTTON,
                                                              nullptr, nullptr, true);
  ASSERT_TRUE(until([this] { return shareNodes() == 0; }, 60));
  EXPECT_EQ(message(), NSUI::getLocalizedString("compressFail"));
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(Share, TwoSharesLeaveTwoReadableArchives) {
  const std::string a = scratch("in/A"), b = scratch("in/B");
  std::ofstream(a + "/a.dcm") << "a";
  std::ofstream(b + "/b.dcm") << "b";
  share(a, "A");
  ASSERT_TRUE(until([this] { return fs::exists(log); }, 20));
  const std::string first = mailArguments().back();
  fs::remove(log);
  share(b, "B");
  ASSERT_TRUE(until([this] { return fs::exists(log); }, 20));
  const std::string second = mailArguments().back();
  EXPECT_NE(first, second);
  EXPECT_EQ(listing(first), std::set<std::string>{"A/a.dcm"});
  EXPECT_EQ(listing(second), std::set<std::string>{"B/b.dcm"});
  size_t archives = 0;
  for (auto& e : fs::directory_iterator(zipFolder())) archives += e.path().extension() == ".zip";
  EXPECT_EQ(archives, 2u);
}

// {how the stand-in xdg-email ends (null: there is none), the mail was not
// handed over}.
struct MailEnd {
  const char* name;
  const char* script;
  bool failed;
};

class ShareOutcome : public Share {
 protected:
  // The message that names the archive, and that archive; "" when another
  // message or none is shown.
  // The path stands between the marks of a left-to-right isolate.
  std::string namedArchive() const {
    const std::string shown = message();
    const std::string prefix = NSUI::getLocalizedString("mailNotAvailable") + " \u2066", end = "\u2069";
    if (shown.rfind(prefix + zipFolder(), 0) != 0 || shown.size() < prefix.size() + end.size() ||
        shown.compare(shown.size() - end.size(), end.size(), end) != 0)
      return "";
    return shown.substr(prefix.size(), shown.size() - prefix.size() - end.size());
  }
};

class ShareEnd : public ShareOutcome, public ::testing::WithParamInterface<MailEnd> {};

// A failed hand-off says so and names the archive, however it failed; a
// hand-off that ended well shows nothing.
TEST_P(ShareEnd, TheMessageFollowsHowXdgEmailEnded) {
  const MailEnd& c = GetParam();
  const std::string searched = std::getenv("PATH");
  if (c.script)
    hometest::installTool(lib->dir + "/bin", "xdg-email", c.script);
  else
    setenv("PATH", (lib->dir + "/nothing").c_str(), 1);
  const std::string folder = scratch("in/P");
  std::ofstream(folder + "/a.dcm") << "a";
  share(folder, "P");
  ASSERT_TRUE(until([this] { return shareNodes() == 0; }, 20));
  setenv("PATH", searched.c_str(), 1);
  if (c.failed) {
    const std::string archive = namedArchive();
    EXPECT_NE(archive, "") << message();
    EXPECT_EQ(listing(archive), std::set<std::string>{"P/a.dcm"});
  } else {
    EXPECT_EQ(message(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ShareEnd,
                         ::testing::Values(MailEnd{"Missing", nullptr, true},
                                           MailEnd{"NoMailProgramSetUp", "exit 3", true},
                                           MailEnd{"Killed", "kill -9 $$", true},
                                           MailEnd{"HandedOver", "exit 0", false}),
                         [](const ::testing::TestParamInfo<MailEnd>& info) { return std::string(info.param.name); });

// Glyphs of one layout, each line left to right, lines top first.
std::vector<int> glyphsLeftToRight(cocos2d::FontAtlas* atlas, const std::string& text, float width) {
  cocos2d::FontAtlas::Layout layout;
  atlas->layout(cocos2d::utf8ToUtf32(text), width, layout);
  std::vector<int> out;
  for (const auto& line : layout.lines) {
    std::vector<cocos2d::FontAtlas::PlacedGlyph> glyphs = line.glyphs;
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    for (const auto& g : glyphs) out.push_back(g.glyph);
  }
  return out;
}

// In Arabic the message still names the archive so that it can be copied:
// drawn on one line, the path stands at the line's left end (the end of a
// right-to-left sentence) and reads left to right from its leading "/";
// wrapped in the message box, its glyphs follow one another in the same
// order over the lines.
TEST_F(Share, InArabicTheArchivesPathReadsLeftToRight) {
  const char* locale = std::getenv("LC_ALL");
  const std::string before = locale ? locale : "";
  setenv("LC_ALL", "ar_SA.UTF-8", 1);
  NSUI::NSLanguage arabic;
  arabic.load();
  NSUI::setLocalizedStringTable(&arabic);
  hometest::installTool(lib->dir + "/bin", "xdg-email", "exit 3");
  const std::string folder = scratch("in/AR");
  std::ofstream(folder + "/a.dcm") << "a";
  share(folder, "AR");
  const bool ended = until([this] { return shareNodes() == 0; }, 20);
  const std::string shown = message();
  Node* box = Director::getInstance()->getRunningScene()->getChildByName("messageBox");
  auto* text = box ? dynamic_cast<ui::Text*>(box->getChildByNameDeep("messageBox.text")) : nullptr;
  NSUI::setLocalizedStringTable(&fwtest::processSettings()->languageTable);
  if (before.empty())
    unsetenv("LC_ALL");
  else
    setenv("LC_ALL", before.c_str(), 1);
  ASSERT_TRUE(ended);
  ASSERT_NE(text, nullptr);
  std::string archive;
  for (auto& e : fs::directory_iterator(zipFolder()))
    if (e.path().extension() == ".zip") archive = e.path().string();
  ASSERT_FALSE(archive.empty());
  ASSERT_EQ(shown.rfind("\u0644\u0627 ", 0), 0u) << "the Arabic text: " << shown;
  ASSERT_NE(shown.find(archive), std::string::npos) << shown;

  auto* label = dynamic_cast<Label*>(text->getVirtualRenderer());
  ASSERT_NE(label, nullptr);
  FontAtlas* atlas = label->getFontAtlas();
  ASSERT_NE(atlas, nullptr);
  const std::vector<int> path = glyphsLeftToRight(atlas, archive, 0);
  const std::vector<int> slash = glyphsLeftToRight(atlas, "/", 0);
  ASSERT_EQ(slash.size(), 1u);
  ASSERT_EQ(path.front(), slash.front());
  // One line; narrower, so that the path goes over lines; the box's own
  // width when the message wraps in it.
  FontAtlas::Layout one;
  atlas->layout(utf8ToUtf32(shown), 0, one);
  std::vector<float> widths = {0.0f, one.maxLineWidth * 0.6f};
  if (text->getTextAreaSize().width > 0) widths.push_back(text->getTextAreaSize().width);
  for (const float width : widths) {
    SCOPED_TRACE(width);
    const std::vector<int> drawn = glyphsLeftToRight(atlas, shown, width);
    const auto at = std::search(drawn.begin(), drawn.end(), path.begin(), path.end());
    EXPECT_TRUE(at != drawn.end()) << "the path's glyphs in their order, one after the other";
    if (width == 0) {
      EXPECT_EQ(at - drawn.begin(), 0) << "glyphs left of the path";
    }
  }
}

// A mail program may keep xdg-email running: meanwhile the screen runs on,
// nothing is said, and the end, however late, is judged as it comes.
TEST_F(ShareOutcome, AHandOffThatRunsLongIsJudgedWhenItEnds) {
  for (const int status : {0, 3}) {
    SCOPED_TRACE(status);
    const std::string started = lib->dir + "/started" + std::to_string(status);
    const std::string release = lib->dir + "/release" + std::to_string(status);
    // Waits until the test lets it end (and gives up, failing, after 60 s).
    hometest::installTool(lib->dir + "/bin", "xdg-email",
                          "touch '" + started + "'\n"
                          "i=0; while [ ! -e '" + release + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                          "[ -e '" + release + "' ] || exit 1\nexit " + std::to_string(status));
    const std::string folder = scratch("in/L" + std::to_string(status));
    std::ofstream(folder + "/a.dcm") << "a";
    share(folder, "L");
    ASSERT_TRUE(until([&] { return fs::exists(started); }, 20));
    step(30);
    EXPECT_EQ(shareNodes(), 1);
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(message(), "");
    std::ofstream(release) << "\n";
    ASSERT_TRUE(until([this] { return shareNodes() == 0; }, 20));
    if (status == 0)
      EXPECT_EQ(message(), "");
    else
      EXPECT_NE(namedArchive(), "") << message();
  }
}

// The "share" button of a patient row's swipe menu packs that patient's
// folder below the storage root.
TEST_F(Share, ThePatientRowsShareButtonPacksItsFolder) {
  screen->importPath(writeSeries(scratch("series") + "/ct", "ct_hfp", 2));
  ASSERT_TRUE(until([this] { return rows() == 1 && row(0)->imageNumber == 2; }));
  const std::string patientFolder = row(0)->folder;
  const std::string name = row(0)->name;

  auto* menu = NSUI::NSTableViewMenu::create();
  menu->setContentSize(Size(150, 100));
  menu->cell = table()->cellAtIndex(0);
  menu->retain();
  screen->tableCellLeftMenu(table(), menu);
  auto* button = dynamic_cast<ui::Button*>(menu->getChildByNameDeep("share"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(menu->getContentSize(), Size(240, 100));
  screen->onButtonClicked(button);
  menu->release();
  ASSERT_TRUE(until([this] { return fs::exists(log); }, 20));
  const std::vector<std::string> args = mailArguments();
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[2], NSUI::getLocalizedString("shareToSubject") + name);
  const std::set<std::string> names = listing(args[6]);
  EXPECT_EQ(names.size(), 2u);
  for (const std::string& n : names) EXPECT_EQ(n.rfind(patientFolder + "/", 0), 0u) << n;
}

}  // namespace
