// Resource resolution, file calls and property lists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/cocos2d.h"
#include "support_engine.h"

USING_NS_CC;

namespace {
class FileUtilsTest : public ::testing::Test {
 protected:
  // Search paths are cleared after the root is set, so every test starts with lookups going only
  // to root.path until it installs its own list.
  void SetUp() override {
    fu = FileUtils::getInstance();
    fu->setDefaultResourceRootPath(root.path);
    fu->setSearchPaths({});
  }
  // Destroying the singleton drops its settings and any cached lookups, so the next getInstance
  // builds a fresh one. The tests that call destroyInstance themselves rely on the same reset.
  void TearDown() override { FileUtils::destroyInstance(); }
  TempDir root;
  TempDir elsewhere;
  FileUtils* fu = nullptr;
};
}  // namespace

TEST_F(FileUtilsTest, ResolutionTable) {
  writeFile(root.path + "res/pad/a.png", "pad");
  writeFile(root.path + "UIRes/a.png", "ui");
  writeFile(root.path + "UIRes/b.png", "ui");
  writeFile(root.path + "top.txt", "root");
  writeFile(root.path + "UIRes/top.txt", "ui-top");
  writeFile(elsewhere.path + "update/a.png", "update");
  writeFile(root.path + "UIRes/sub/deep.xml", "deep");

  // Relative search paths are taken under the resource root. "imageSDK", "dcmtk" and "test" hold
  // no files here, so they only check that empty folders are passed over.
  fu->setSearchPaths({"res/pad", "imageSDK", "dcmtk", "UIRes", "test"});
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case before[] = {
      {"a.png", root.path + "res/pad/a.png"},      // first search path wins
      {"b.png", root.path + "UIRes/b.png"},        // later search path
      {"top.txt", root.path + "UIRes/top.txt"},    // search paths before the root
      {"sub/deep.xml", root.path + "UIRes/sub/deep.xml"},
      {"missing.png", ""},
      {"", ""},
  };
  // Each case checks one lookup rule: search paths in their given order, then the root. A name
  // with a folder part also resolves under a search path, and a missing or empty name gives an
  // empty string.
  for (const auto& c : before) EXPECT_EQ(fu->fullPathForFilename(c.name), c.expected) << c.name;

  // Absolute names are used as they are, even when missing.
  EXPECT_EQ(fu->fullPathForFilename("/nowhere/x.png"), "/nowhere/x.png");

  // An update folder put in front takes over; the cache must not hide it.
  fu->addSearchPath(elsewhere.path + "update", true);
  // a.png was already resolved through res/pad above, so this also checks that adding a search
  // path invalidates earlier cached results.
  EXPECT_EQ(fu->fullPathForFilename("a.png"), elsewhere.path + "update/a.png");
  // Passing true puts the path first, and the stored entry gains a trailing slash.
  EXPECT_EQ(fu->getSearchPaths().front(), elsewhere.path + "update/");

  // Without search paths, the resource root itself.
  fu->setSearchPaths({});
  // With an empty list, lookup uses the root alone, so a.png, which lives only under res/pad and
  // update, is not found.
  EXPECT_EQ(fu->fullPathForFilename("top.txt"), root.path + "top.txt");
  EXPECT_EQ(fu->fullPathForFilename("a.png"), "");
}

TEST_F(FileUtilsTest, ResourceRootFromEnvironment) {
  // The fixture already built an instance. It is destroyed so the next getInstance reads
  // kResourceRootEnv again, since the root is taken from the environment when the instance is
  // created.
  FileUtils::destroyInstance();
  setenv(FileUtils::kResourceRootEnv, elsewhere.path.c_str(), 1);
  EXPECT_EQ(FileUtils::getInstance()->getDefaultResourceRootPath(), elsewhere.path);
  unsetenv(FileUtils::kResourceRootEnv);
  FileUtils::destroyInstance();
  std::string def = FileUtils::getInstance()->getDefaultResourceRootPath();
  // substr(size - 11) takes exactly the 11 characters of "/resources/", the only part of the
  // default root that is fixed.
  EXPECT_EQ(def.substr(def.size() - 11), "/resources/");
}

TEST_F(FileUtilsTest, WritablePathOverridesAndDefault) {
  FileUtils::destroyInstance();
  // The variable is given without a trailing slash; getWritablePath adds one and creates the
  // folder, as the next check shows.
  setenv(FileUtils::kWritablePathEnv, (elsewhere.path + "w").c_str(), 1);
  EXPECT_EQ(FileUtils::getInstance()->getWritablePath(), elsewhere.path + "w/");
  EXPECT_TRUE(FileUtils::getInstance()->isDirectoryExist(elsewhere.path + "w"));
  unsetenv(FileUtils::kWritablePathEnv);

  FileUtils::destroyInstance();
  // The value is copied into a string because the pointer from getenv may be overwritten by the
  // setenv that follows. Restoring it afterwards keeps later tests seeing the caller's
  // environment.
  const char* oldXdg = getenv("XDG_DATA_HOME");
  std::string saved = oldXdg ? oldXdg : "";
  setenv("XDG_DATA_HOME", (elsewhere.path + "xdg").c_str(), 1);
  // With no override, the writable path is the fernwick folder under XDG_DATA_HOME.
  EXPECT_EQ(FileUtils::getInstance()->getWritablePath(), elsewhere.path + "xdg/fernwick/");
  if (oldXdg) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");

  // setWritablePath on the same instance replaces the path derived from XDG_DATA_HOME, again with
  // a slash appended.
  FileUtils::getInstance()->setWritablePath(elsewhere.path + "set");
  EXPECT_EQ(FileUtils::getInstance()->getWritablePath(), elsewhere.path + "set/");
}

TEST_F(FileUtilsTest, FileAndFolderCalls) {
  const std::string base = elsewhere.path;
  EXPECT_TRUE(fu->createDirectory(base + "x/y/z"));
  EXPECT_TRUE(fu->isDirectoryExist(base + "x/y/z"));
  EXPECT_FALSE(fu->isFileExist(base + "x/y/z"));
  // The constructor with an explicit length keeps the embedded NUL, where a plain literal would
  // stop at it. These four bytes check that reads are not cut at a zero byte and that 0xff is kept
  // as data.
  std::string binary("a\0b\xff", 4);
  writeFile(base + "x/y/file.bin", binary);
  writeFile(base + "x/empty", "");
  EXPECT_TRUE(fu->isFileExist(base + "x/y/file.bin"));
  // 4 for the binary file, 0 for an existing empty file and -1 for a missing one, so an empty file
  // and a missing one stay distinguishable.
  EXPECT_EQ(fu->getFileSize(base + "x/y/file.bin"), 4);
  EXPECT_EQ(fu->getFileSize(base + "x/empty"), 0);
  EXPECT_EQ(fu->getFileSize(base + "nope"), -1);
  EXPECT_EQ(fu->getStringFromFile(base + "x/y/file.bin"), binary);
  Data d = fu->getDataFromFile(base + "x/y/file.bin");
  ASSERT_EQ(d.getSize(), 4);
  // Comparing against 0xff (255) requires getBytes to yield unsigned bytes; a signed char would
  // read -1.
  EXPECT_EQ(d.getBytes()[3], 0xff);
  // A missing file gives a null Data, while an empty file gives an empty string in the next check.
  EXPECT_TRUE(fu->getDataFromFile(base + "nope").isNull());
  EXPECT_EQ(fu->getStringFromFile(base + "x/empty"), "");

  // Reads go through the search paths too.
  writeFile(root.path + "UIRes/r.txt", "resource");
  // r.txt is relative, so each call below resolves it through UIRes under the root before touching
  // the disk. 8 is the length of "resource".
  fu->setSearchPaths({"UIRes"});
  EXPECT_EQ(fu->getStringFromFile("r.txt"), "resource");
  EXPECT_TRUE(fu->isFileExist("r.txt"));
  EXPECT_EQ(fu->getFileSize("r.txt"), 8);

  EXPECT_TRUE(fu->writeStringToFile("new", base + "x/w.txt"));
  EXPECT_EQ(fu->getStringFromFile(base + "x/w.txt"), "new");
  // renameFile takes the folder and two bare names, not two full paths.
  EXPECT_TRUE(fu->renameFile(base + "x", "w.txt", "w2.txt"));
  EXPECT_TRUE(fu->isFileExist(base + "x/w2.txt"));
  EXPECT_TRUE(fu->removeFile(base + "x/w2.txt"));
  // The second removal finds nothing to remove and reports false.
  EXPECT_FALSE(fu->removeFile(base + "x/w2.txt"));
  // x still holds y/z, y/file.bin and empty, so removeDirectory removes the folder together with
  // its contents.
  EXPECT_TRUE(fu->removeDirectory(base + "x"));
  EXPECT_FALSE(fu->isDirectoryExist(base + "x"));
  // The extension comes after the last dot of the file name, not the dot in the folder, and is
  // lower-cased. A name without a dot gives an empty string.
  EXPECT_EQ(fu->getFileExtension("/a.b/Name.PLIST"), ".plist");
  EXPECT_EQ(fu->getFileExtension("/a.b/noext"), "");
}

TEST_F(FileUtilsTest, PlistEveryValueKindIntoValues) {
  const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>name</key><string>Hot Iron &amp; co</string>
  <key>count</key><integer>-42</integer>
  <key>big</key><integer>9876543210</integer>
  <key>ratio</key><real>0.125</real>
  <key>on</key><true/>
  <key>off</key><false/>
  <key>when</key><date>2024-01-02T03:04:05Z</date>
  <key>blob</key><data>AAEC</data>
  <key>blank</key><string> </string>
  <key>empty</key><string></string>
  <key>Red</key>
  <array>
    <integer>0</integer>
    <integer>255</integer>
    <dict><key>inner</key><string>x</string></dict>
    <array/>
  </array>
  <key>nested</key><dict><key>deeper</key><dict><key>v</key><real>1e3</real></dict></dict>
</dict>
</plist>)";
  // The same text is written to disk so the loop can check lookup and parsing from a file against
  // parsing from memory.
  writeFile(root.path + "colors.plist", plist);
  // Source 0 reads through the search-path lookup and source 1 parses the buffer with an explicit
  // length; both must give the same map.
  for (int source = 0; source < 2; ++source) {
    ValueMap m = source == 0 ? fu->getValueMapFromFile("colors.plist")
                             : fu->getValueMapFromData(plist.data(), static_cast<int>(plist.size()));
    SCOPED_TRACE(source == 0 ? "file" : "data");
    // 12 keys at the top level; the nested array and dict count once each.
    ASSERT_EQ(m.size(), 12u);
    EXPECT_EQ(m["name"].asString(), "Hot Iron & co");
    EXPECT_EQ(m["count"].getType(), Value::Type::INTEGER);
    EXPECT_EQ(m["count"].asInt(), -42);
    // 9876543210 does not fit in 32 bits, so only asDouble is checked and the value's type is left
    // open.
    EXPECT_DOUBLE_EQ(m["big"].asDouble(), 9876543210.0);
    EXPECT_EQ(m["ratio"].getType(), Value::Type::DOUBLE);
    EXPECT_DOUBLE_EQ(m["ratio"].asDouble(), 0.125);
    EXPECT_EQ(m["on"].getType(), Value::Type::BOOLEAN);
    EXPECT_TRUE(m["on"].asBool());
    EXPECT_FALSE(m["off"].asBool());
    // date and data elements are kept as their raw text, with no date parsing and no base64
    // decoding.
    EXPECT_EQ(m["when"].asString(), "2024-01-02T03:04:05Z");
    EXPECT_EQ(m["blob"].asString(), "AAEC");
    EXPECT_EQ(m["blank"].asString(), " ");
    EXPECT_EQ(m["empty"].asString(), "");
    const ValueVector& red = m["Red"].asValueVector();
    ASSERT_EQ(red.size(), 4u);
    EXPECT_EQ(red[1].asInt(), 255);
    EXPECT_EQ(red[2].asValueMap().at("inner").asString(), "x");
    // An empty <array/> still yields a VECTOR value.
    EXPECT_EQ(red[3].getType(), Value::Type::VECTOR);
    // 1e3, written in exponent notation, parses as 1000.
    EXPECT_DOUBLE_EQ(m["nested"].asValueMap().at("deeper").asValueMap().at("v").asDouble(), 1000.0);
  }
}

TEST_F(FileUtilsTest, MalformedPlistsGiveEmptyMaps) {
  const char* bad[] = {
      "<plist><dict><key>a</key><string>unclosed</dict></plist>",  // not well-formed
      "<plist><array><string>x</string></array></plist>",           // root is not a dict
      "<plist><dict><key>a</key><integer>12x</integer><integer>1</integer></dict></plist>",  // value without key
      "<plist><dict><key>a</key><integer>abc</integer></dict></plist>",  // not a number
      "not xml at all",
      "",
  };
  for (const char* text : bad) {
    // Every input must yield an empty map, including a well-formed document that is rejected for
    // one bad value.
    EXPECT_TRUE(fu->getValueMapFromData(text, static_cast<int>(strlen(text))).empty()) << text;
  }
  EXPECT_TRUE(fu->getValueMapFromFile("absent.plist").empty());
  // Hostile nesting is refused instead of exhausting the stack.
  std::string deep = "<plist><dict><key>k</key>";
  // 100000 arrays nested under one key; the call must come back with an empty map rather than
  // recurse that deep.
  for (int i = 0; i < 100000; ++i) deep += "<array>";
  for (int i = 0; i < 100000; ++i) deep += "</array>";
  deep += "</dict></plist>";
  EXPECT_TRUE(fu->getValueMapFromData(deep.data(), static_cast<int>(deep.size())).empty());
  // A root dict without the <plist> wrapper is accepted.
  const char* bare = "<dict><key>k</key><string>v</string></dict>";
  // A dict at the top without the plist element is read the same way.
  EXPECT_EQ(fu->getValueMapFromData(bare, static_cast<int>(strlen(bare)))["k"].asString(), "v");
}

namespace {
// PATH restricted to one folder for the scope of a test.
struct PathOverride {
  // PATH is copied before setenv because getenv's pointer may not survive the change. An unset
  // PATH is restored as an empty one.
  explicit PathOverride(const std::string& dir) : old(getenv("PATH") ? getenv("PATH") : "") {
    setenv("PATH", dir.c_str(), 1);
  }
  ~PathOverride() { setenv("PATH", old.c_str(), 1); }
  std::string old;
};
}  // namespace

TEST_F(FileUtilsTest, ChooseFileThroughDialogProgramOrHook) {
  TempDir bin;
  PathOverride path(bin.path);
  // With PATH holding only an empty folder, no dialog program is found and chooseFile gives an
  // empty string.
  EXPECT_EQ(fu->chooseFile("/tmp"), "");  // no dialog program at all

  // zenity prints the choice and exits 0; on cancel it exits 1.
  writeFile(bin.path + "zenity",
            "#!/bin/sh\n[ \"$2\" = \"--filename=/data/cancel\" ] && exit 1\n"
            "echo \"/chosen/by zenity ($2)\"\n");
  // The script must be executable to be run through PATH.
  chmod((bin.path + "zenity").c_str(), 0755);
  // The result shows that the initial folder is passed as the second argument in the form
  // --filename=<folder>, and that the program's output is taken without its trailing newline.
  EXPECT_EQ(fu->chooseFile("/data/in"), "/chosen/by zenity (--filename=/data/in)");
  // A non-zero exit counts as a cancel and gives an empty string.
  EXPECT_EQ(fu->chooseFile("/data/cancel"), "");

  // A hook set on FileUtils takes the place of any dialog program.
  fu->setFileChooser([](const std::string& initial) { return "hook:" + initial; });
  EXPECT_EQ(fu->chooseFile("x"), "hook:x");
  fu->setFileChooser(nullptr);
}

// A descriptor the program holds without close-on-exec (DCMTK's listening
// socket is one) must not reach the programs it starts: a chooser or browser
// left open would keep the port after the program ends.
TEST_F(FileUtilsTest, ChooserGetsOnlyTheStandardDescriptors) {
  TempDir bin;
  PathOverride path(bin.path);
  // The listing goes to a file first: while a pipeline runs, the shell
  // itself still holds its pipe ends, and they would show up in the list.
  writeFile(bin.path + "zenity",
            "#!/bin/sh\n/bin/ls /proc/$$/fd > \"$0.fds\"\n/usr/bin/sort -n \"$0.fds\" | /usr/bin/tr '\\n' ' '\n");
  // The script prints its own open descriptor numbers, sorted numerically, on one line separated
  // by spaces.
  chmod((bin.path + "zenity").c_str(), 0755);
  // held stays open in this process across exec, so the child would inherit it unless chooseFile
  // shuts extra descriptors in the child.
  int held = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  // Descriptors 0 to 2 belong to the standard streams, so a newly opened one is 3 or higher.
  ASSERT_GE(held, 3);
  std::string seen = fu->chooseFile("/tmp");
  ::close(held);
  // The number is searched with a space on each side so that, for example, 3 does not match inside
  // 13. tr turns every newline into a space, so even the last number is followed by one.
  EXPECT_EQ(seen.find(" " + std::to_string(held) + " "), std::string::npos) << seen;
  // rfind at position 0 checks that the list begins with the three standard descriptors.
  EXPECT_EQ(seen.rfind("0 1 2", 0), 0u) << seen;
}
