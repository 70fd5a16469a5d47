// Localisation: language choice from the locale, lookups, missing keys and
// languages, file forms, and the language.dat that the build produces.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cocos2d.h"
#include "toolkit/foundation/NSDictionary.h"
#include "toolkit/foundation/NSLanguage.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string plistDict(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string xml = "<dict>";
    for (const auto& [key, value] : entries)
        xml += "<key>" + key + "</key>" + value;
    return xml + "</dict>";
}

std::string str(const std::string& s) { return "<string>" + s + "</string>"; }

// english, german and french; no norwegian. "onlyEnglish" exists in english
// only.
std::string fixturePlist()
{
    // The german table lacks onlyEnglish and the french table lacks both onlyEnglish and
    // cancelButton, which the locale rows below use to show there is no per-key fallback.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
           plistDict({
               {"english", plistDict({{"appName", str("Fernwick")},
                                      {"cancelButton", str("Cancel")},
                                      {"onlyEnglish", str("English only")}})},
               {"german", plistDict({{"appName", str("Fernwick DE")}, {"cancelButton", str("Abbrechen")}})},
               {"french", plistDict({{"appName", str("Fernwick FR")}})},
           }) +
           "</plist>\n";
}

class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "nslang-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so the writable buffer of pattern is
        // passed; a null result means no folder was made, and the fixture stops there.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // LC_ALL is saved along with whether it was set at all, so TearDown can tell an empty
        // value from an unset variable when it restores it.
        const char* old = getenv("LC_ALL");
        savedLocale = old ? old : "";
        hadLocale = old != nullptr;
        // Every test starts with the temporary folder as the resource root, so the language.dat
        // that writeDat writes is the file NSLanguage loads.
        useRoot(dir);
    }
    void TearDown() override
    {
        // Tests install tables that live on their own stack; clearing the shared pointer keeps a
        // later test from reaching a destroyed table.
        NSUI::setLocalizedStringTable(nullptr);
        if (hadLocale)
            setenv("LC_ALL", savedLocale.c_str(), 1);
        else
            unsetenv("LC_ALL");
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }

    void useRoot(const fs::path& root)
    {
        auto* files = cocos2d::FileUtils::getInstance();
        files->setDefaultResourceRootPath(root.string() + "/");
        // Cached path lookups are dropped, so files are found under the new root rather than where
        // an earlier lookup resolved them.
        files->purgeCachedEntries();
    }
    void writeDat(const std::string& content) { writeFile(dir / "language.dat", content); }

    fs::path dir;
    std::string savedLocale;
    bool hadLocale = false;
};

TEST_F(LanguageTest, LanguageComesFromTheLocale)
{
    writeDat(cocos2d::safeBase64EncodeString(fixturePlist()));
    struct Row {
        const char* locale;
        const char* appName;
        const char* onlyEnglish;  // no fallback to english for a missing key
        const char* cancel;
    };
    // A german or french table that lacks a key reads as "", while norwegian, which has no table,
    // and the C and en_GB locales get the english texts.
    const Row rows[] = {
        {"de_DE.UTF-8", "Fernwick DE", "", "Abbrechen"},
        {"fr_FR", "Fernwick FR", "", ""},
        {"nb_NO.UTF-8", "Fernwick", "English only", "Cancel"},  // norwegian missing: english
        {"C", "Fernwick", "English only", "Cancel"},
        {"en_GB.UTF-8", "Fernwick", "English only", "Cancel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale);
        // The locale is set before the table is made and loaded, so each row's table picks its
        // language from that row.
        setenv("LC_ALL", row.locale, 1);
        NSUI::NSLanguage table;
        EXPECT_EQ(table.fileName, "language.dat");
        table.load();
        // A null all means nothing was loaded; ASSERT ends the whole test here rather than
        // checking texts against an empty table.
        ASSERT_NE(table.all, nullptr);
        EXPECT_EQ(table.getString("appName"), row.appName);
        EXPECT_EQ(table.getString("onlyEnglish"), row.onlyEnglish);
        EXPECT_EQ(table.getString("cancelButton"), row.cancel);
    }
}

TEST_F(LanguageTest, MissingKeysAndTheSharedTable)
{
    writeDat(cocos2d::safeBase64EncodeString(fixturePlist()));
    setenv("LC_ALL", "C", 1);
    NSUI::NSLanguage table;
    // Before load() and before any shared table is set, lookups give "" instead of failing.
    EXPECT_EQ(table.getString("appName"), "");  // before loading
    EXPECT_EQ(NSUI::getLocalizedString("appName"), "");  // no table yet

    table.load();
    EXPECT_EQ(table.getString("noSuchKey"), "");
    EXPECT_EQ(table.getString(""), "");
    // getString hands back a reference to the table's own result member, so each lookup overwrites
    // the text of the previous one; a caller that needs two texts at once must copy the first.
    std::string& first = table.getString("appName");
    EXPECT_EQ(&first, &table.result);

    // The shared table holds only a pointer to this stack object, so it is cleared again before
    // the object goes out of scope.
    NSUI::setLocalizedStringTable(&table);
    EXPECT_EQ(NSUI::getLocalizedString("appName"), "Fernwick");
    EXPECT_EQ(NSUI::getLocalizedString(std::string("cancelButton")), "Cancel");
    // A null C string is accepted and reads as "", like an unknown key.
    EXPECT_EQ(NSUI::getLocalizedString(static_cast<const char*>(nullptr)), "");
    NSUI::setLocalizedStringTable(nullptr);
    EXPECT_EQ(NSUI::getLocalizedString("appName"), "");
}

TEST_F(LanguageTest, LoadHappensOnceEvenWhenTheLocaleChanges)
{
    writeDat(cocos2d::safeBase64EncodeString(fixturePlist()));
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    NSUI::NSLanguage table;
    table.load();
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    // The second load keeps the german table although LC_ALL now names french, so the language is
    // fixed by the first successful load.
    table.load();
    EXPECT_EQ(table.getString("appName"), "Fernwick DE");
}

TEST_F(LanguageTest, FileForms)
{
    setenv("LC_ALL", "C", 1);
    {
        SCOPED_TRACE("plain property list, not base64");
        // language.dat may hold the property list as plain text as well as in base64.
        writeDat(fixturePlist());
        NSUI::NSLanguage table;
        table.load();
        EXPECT_EQ(table.getString("appName"), "Fernwick");
    }
    {
        SCOPED_TRACE("missing file");
        fs::remove(dir / "language.dat");
        // The cache is purged after the removal so the lookup does not reuse the path it resolved
        // earlier.
        cocos2d::FileUtils::getInstance()->purgeCachedEntries();
        NSUI::NSLanguage table;
        table.load();
        EXPECT_EQ(table.all, nullptr);
        EXPECT_EQ(table.getString("appName"), "");
    }
    {
        SCOPED_TRACE("not a property list, then repaired");
        writeDat(cocos2d::safeBase64EncodeString("this is no property list"));
        NSUI::NSLanguage table;
        table.load();
        // Text that is no property list leaves all null, which lets the next load() on the same
        // table read the file again, as the repaired file shows.
        EXPECT_EQ(table.all, nullptr);
        EXPECT_EQ(table.getString("appName"), "");
        writeDat(cocos2d::safeBase64EncodeString(fixturePlist()));
        table.load();
        EXPECT_EQ(table.getString("appName"), "Fernwick");
    }
    {
        SCOPED_TRACE("a valid, empty table: kept without a log, not read again");
        writeDat(cocos2d::safeBase64EncodeString("<plist version=\"1.0\"><dict/></plist>"));
        NSUI::NSLanguage table;
        testing::internal::CaptureStderr();
        table.load();
        // Loading an empty but valid table must write nothing to stderr.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_NE(table.all, nullptr);
        // current stays null because the empty table has no english, yet all is set, so the load
        // counts as done and the rewritten file is not read.
        EXPECT_EQ(table.current, nullptr);
        EXPECT_EQ(table.getString("appName"), "");
        writeDat(cocos2d::safeBase64EncodeString(fixturePlist()));
        table.load();
        EXPECT_EQ(table.getString("appName"), "");
    }
    {
        SCOPED_TRACE("neither the language nor english");
        writeDat(cocos2d::safeBase64EncodeString("<plist version=\"1.0\">" +
                                                 plistDict({{"german", plistDict({{"appName", str("DE")}})}}) +
                                                 "</plist>"));
        NSUI::NSLanguage table;
        table.load();
        // Locale C asks for english; with only german present there is no table to use, and german
        // is not taken in its place.
        EXPECT_EQ(table.current, nullptr);
        EXPECT_EQ(table.getString("appName"), "");
    }
}

TEST(LanguageNames, FollowTheEngineCodes)
{
    // Codes 0 to 18 name languages; 19 and -1, outside that range, both read as english.
    EXPECT_STREQ(NSUI::NSLanguage::languageName(0), "english");
    EXPECT_STREQ(NSUI::NSLanguage::languageName(static_cast<int>(cocos2d::LanguageType::NORWEGIAN)), "norwegian");
    EXPECT_STREQ(NSUI::NSLanguage::languageName(18), "bulgarian");
    EXPECT_STREQ(NSUI::NSLanguage::languageName(19), "english");
    EXPECT_STREQ(NSUI::NSLanguage::languageName(-1), "english");
}

// The language.dat the build wrote from resources/lang/.
TEST_F(LanguageTest, BuiltFileReadsBack)
{
    // FW_BINARY_DIR comes from the build, which must have produced resources/language.dat before
    // the tests run.
    const fs::path built = fs::path(FW_BINARY_DIR) / "resources";
    ASSERT_TRUE(fs::exists(built / "language.dat")) << "the langbuild tool writes it at build time";
    // The built folder becomes the resource root so NSLanguage loads the shipped file; TearDown
    // removes only the temporary folder, not this one.
    useRoot(built);

    std::ifstream in(built / "language.dat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The file is decoded here directly, apart from NSLanguage, to check that each of the 19
    // language codes has its own dictionary.
    auto* root = NSUI::NSDictionary::createWithData(cocos2d::safeBase64DecodeString(text));
    for (int code = 0; code <= 18; ++code) {
        const char* name = NSUI::NSLanguage::languageName(code);
        EXPECT_NE(dynamic_cast<NSUI::NSDictionary*>(root->objectForKey(name)), nullptr) << name;
    }

    struct Row {
        const char* locale;
        const char* key;
        std::string expected;
    };
    const Row rows[] = {
        {"C", "appName", "Fernwick"},
        {"C", "configMail", "Please config the account of the mail."},
        {"C", "shareToSubject", "Shared images: "},
        {"de_DE.UTF-8", "cancelButton", "Abbrechen"},
        {"ja_JP.UTF-8", "cancelButton", "\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x82\xBB\xE3\x83\xAB"},
        {"bg_BG.UTF-8", "appName", "Fernwick"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.locale) + " " + row.key);
        setenv("LC_ALL", row.locale, 1);
        NSUI::NSLanguage table;
        table.load();
        EXPECT_EQ(table.getString(row.key), row.expected);
    }

    // The mail body is stored base64-encoded; the share page decodes it.
    setenv("LC_ALL", "C", 1);
    NSUI::NSLanguage table;
    table.load();
    EXPECT_EQ(cocos2d::safeBase64DecodeString(table.getString("shareToBody")),
              "Please find the attached medical images, shared from Fernwick.");
}

// Every language the program ships has a text for every key english has: a
// missing key reads as "" (a blank button, a silent message).
TEST_F(LanguageTest, EveryLanguageHasATextForEveryKey)
{
    std::ifstream in(fs::path(FW_BINARY_DIR) / "resources" / "language.dat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string plist = cocos2d::safeBase64DecodeString(text);
    const cocos2d::ValueMap root =
        cocos2d::FileUtils::getInstance()->getValueMapFromData(plist.data(), static_cast<int>(plist.size()));
    // A missing language, or an entry that is not a dictionary, yields an empty map, so the loop
    // below reports every english key as lacking for it.
    auto tableOf = [&](const char* name) {
        auto it = root.find(name);
        return it != root.end() && it->second.getType() == cocos2d::Value::Type::MAP ? it->second.asValueMap()
                                                                                    : cocos2d::ValueMap();
    };
    const cocos2d::ValueMap english = tableOf("english");
    // The lower bound keeps a truncated or empty english table from letting every check below pass
    // with nothing to compare.
    ASSERT_GT(english.size(), 90u);
    for (int code = 0; code <= 18; ++code) {
        const char* name = NSUI::NSLanguage::languageName(code);
        const cocos2d::ValueMap table = tableOf(name);
        for (const auto& [key, value] : english) {
            auto it = table.find(key);
            // An empty text counts as missing, since it reads the same as an absent key.
            EXPECT_TRUE(it != table.end() && !it->second.asString().empty()) << name << " lacks " << key;
        }
    }
}

int runTool(const fs::path& sources, const fs::path& out)
{
    // The tool's stderr is discarded; only its exit status is checked.
    const std::string command = "python3 " + std::string(FW_SOURCE_DIR) + "/tools/langbuild/langbuild.py --out " +
                                out.string() + " " + sources.string() + " 2>/dev/null";
    int status = std::system(command.c_str());
    // std::system returns a wait status: a normal exit yields its code, and anything else, such as
    // a signal, yields -1, which the callers also read as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LanguageTest, BuildToolChecksItsSources)
{
    // One output path serves every case; the failing cases run first and must leave no file there.
    const fs::path out = dir / "out" / "language.dat";
    {
        SCOPED_TRACE("a key that english lacks");
        fs::path src = dir / "bad-key";
        writeFile(src / "english.json", R"({"appName": "Fernwick"})");
        writeFile(src / "german.json", R"({"appName": "Fernwick", "typo": "x"})");
        // german has a key english lacks, so the tool must fail without writing a partial file.
        EXPECT_NE(runTool(src, out), 0);
        EXPECT_FALSE(fs::exists(out));
    }
    {
        SCOPED_TRACE("an unknown language");
        fs::path src = dir / "bad-language";
        writeFile(src / "english.json", R"({"appName": "Fernwick"})");
        writeFile(src / "klingon.json", R"({"appName": "Fernwick"})");
        EXPECT_NE(runTool(src, out), 0);
        EXPECT_FALSE(fs::exists(out));
    }
    {
        SCOPED_TRACE("a value that is no text");
        fs::path src = dir / "bad-value";
        writeFile(src / "english.json", R"({"appName": 5})");
        // A number in place of a text is rejected; only the exit status is checked here.
        EXPECT_NE(runTool(src, out), 0);
    }
    {
        SCOPED_TRACE("english only, markup in a text");
        fs::path src = dir / "good";
        // The text carries markup characters that must come back as literal text, and the object
        // form asks the tool to store the value base64-encoded, which is decoded below.
        writeFile(src / "english.json", R"({"appName": "A <b> & \"c\"", "body": {"base64": "Grüße"}})");
        ASSERT_EQ(runTool(src, out), 0);
        // The tool's output folder becomes the resource root for the loads that follow.
        useRoot(out.parent_path());
        setenv("LC_ALL", "pl_PL.UTF-8", 1);
        NSUI::NSLanguage polish;
        polish.load();
        // With only english.json as source, polish still gets its own, empty table, so unlike the
        // norwegian row earlier a missing key reads as "" rather than english.
        EXPECT_NE(polish.current, nullptr);          // polish is present, empty
        EXPECT_EQ(polish.getString("appName"), "");  // and does not fall back
        setenv("LC_ALL", "C", 1);
        NSUI::NSLanguage english;
        english.load();
        EXPECT_EQ(english.getString("appName"), "A <b> & \"c\"");
        // The literal is split before "e" because a \x escape would otherwise take the following
        // hex digit e into the same escape.
        EXPECT_EQ(cocos2d::safeBase64DecodeString(english.getString("body")), "Gr\xC3\xBC\xC3\x9F" "e");
    }
}

}  // namespace
