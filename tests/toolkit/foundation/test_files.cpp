/*
 * Checks the NSFiles helpers against a real scratch folder: listing files and folders, writing,
 * copying single files and folder trees, reading file data, creation time, cutting a path to its
 * folder, and sleeping. The Files fixture makes a fresh folder under the system temp directory for
 * each case and removes it afterwards. Its helpers write and read files by paths relative to that
 * folder. makeTree lays down one shared tree, which the listing and folder-copy cases compare
 * against. Cases that set TZ or the resource search paths reset them at their end, so later cases
 * in the process see the defaults.
 */
#include "toolkit/foundation/NSFiles.h"
#include "toolkit/foundation/NSFormat.h"

#include "engine/platform/FileUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace NSUI;
using Strings = std::vector<std::string>;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the six X's must come last and the
        // string's buffer must be writable; afterwards pattern holds the created folder's name.
        std::string pattern = (fs::temp_directory_path() / "nsfiles-XXXXXX").string();
        // A failed ASSERT in SetUp skips the case body, so no case runs with root still empty,
        // which would make path("x") give "/x".
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // Adds the owner's permissions back on the root folder before removing it, so a root left
        // without write or search permission cannot stop remove_all; the error_code overloads keep
        // a failed cleanup from throwing out of TearDown.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
    // Joins with a single slash, so rel must be relative: "sub/a.txt" becomes root + "/sub/a.txt".
    std::string path(const std::string& rel) const { return root + "/" + rel; }
    void put(const std::string& rel, const std::string& content) const
    {
        // Makes any missing parent folders first, so put("sub/deeper/z", ...) needs no separate
        // mkdir; the content goes out with its full length, embedded zero bytes included.
        fs::create_directories(fs::path(path(rel)).parent_path());
        std::ofstream(path(rel), std::ios::binary) << content;
    }
    std::string get(const std::string& rel) const
    {
        std::ifstream in(path(rel), std::ios::binary);
        // A missing file reads as an empty string, the same as an empty file, so cases that care
        // about existence also check fs::exists.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A tree with hidden files and folders, an empty file and equal names in
    // two subfolders.
    void makeTree() const
    {
        put("b.dcm", "B");
        put("a.txt", "A");
        put(".hidden", "H");
        put("empty", "");
        put("sub/a.txt", "SA");
        put("sub/deeper/z", "Z");
        // A hidden folder: the listings below never show its config, while the hidden file .hidden
        // is listed.
        put(".git/config", "G");
        put("c/a.txt", "CA");
        // Holds no files, so it adds nothing to file lists but does appear in listFolders.
        fs::create_directories(path("emptydir"));
    }
    std::string root;
};

}  // namespace

TEST_F(Files, ListFilesInNameOrder)
{
    makeTree();
    // recurse walks into subfolders; full gives whole paths instead of bare names.
    struct Case { bool recurse, full; Strings want; };
    // Names come in byte order, and a subfolder's files appear where the folder's name falls:
    // after b.dcm come c/a.txt, then empty, then sub/a.txt and sub/deeper/z.
    const Case cases[] = {
        {false, false, {".hidden", "a.txt", "b.dcm", "empty"}},
        {true, false, {".hidden", "a.txt", "b.dcm", "a.txt", "empty", "a.txt", "z"}},
        {true, true, {path(".hidden"), path("a.txt"), path("b.dcm"), path("c/a.txt"), path("empty"),
                      path("sub/a.txt"), path("sub/deeper/z")}},
    };
    for (const Case& c : cases) {
        // Each case runs with and without a trailing slash; the full paths must come out the same,
        // with no doubled slash.
        for (const std::string& folder : {root, root + "/"}) {
            // Starting with "kept" shows that listFiles appends to the vector instead of clearing
            // it.
            Strings got{"kept"};
            listFiles(folder, got, c.recurse, c.full);
            Strings want{"kept"};
            want.insert(want.end(), c.want.begin(), c.want.end());
            EXPECT_EQ(got, want) << folder << " recurse=" << c.recurse << " full=" << c.full;
        }
    }
    Strings none;
    // A missing folder and an empty path both leave the list untouched.
    listFiles(path("missing"), none, true, true);
    listFiles("", none, true, true);
    EXPECT_TRUE(none.empty());
}

TEST_F(Files, ListFoldersAndLinks)
{
    makeTree();
    // A walk that followed links into folders would go round this one forever.
    fs::create_symlink(root, path("sub/loop"));  // a link back up the tree
    fs::create_symlink(path("missing"), path("dangling"));
    Strings folders;
    // Only direct subfolders come back, as full paths in name order, without .git and without the
    // dangling link.
    listFolders(root + "/", folders);
    EXPECT_EQ(folders, (Strings{path("c"), path("emptydir"), path("sub")}));

    Strings files;
    listFiles(root, files, true, false);  // must end despite the loop
    // Exactly one "z" shows the walk did not enter sub/loop, which would list z again.
    EXPECT_EQ(std::count(files.begin(), files.end(), "z"), 1);
    EXPECT_EQ(std::count(files.begin(), files.end(), "dangling"), 0);
}

TEST_F(Files, WriteCreatesFoldersAndReportsFailure)
{
    EXPECT_TRUE(writeStringToFile(path("new/deep/x.txt").c_str(), "hello"));
    EXPECT_EQ(get("new/deep/x.txt"), "hello");
    EXPECT_TRUE(writeBufferToFile(path("new/deep/x.txt").c_str(), "ab", 2));  // truncates
    EXPECT_EQ(get("new/deep/x.txt"), "ab");
    // A null buffer of length 0 still creates the file.
    EXPECT_TRUE(writeBufferToFile(path("zero/len").c_str(), nullptr, 0));
    EXPECT_TRUE(fs::exists(path("zero/len")));
    EXPECT_EQ(fs::file_size(path("zero/len")), 0u);

    put("blocker", "file in the way");
    EXPECT_FALSE(writeStringToFile(path("blocker/x.txt").c_str(), "x"));
    EXPECT_FALSE(writeStringToFile(path("new").c_str(), "x"));  // a folder
    // The open succeeds here, so the failure has to be caught at the write or the close.
    EXPECT_FALSE(writeStringToFile("/dev/full", "x"));  // every write fails
}

TEST_F(Files, CopyFile)
{
    // The leading zero byte means the copy must go by length, not stop at a terminator.
    put("src/data.bin", std::string("\0\x01\x02zz", 5));
    put("src/empty", "");
    EXPECT_TRUE(copyFile(path("src/data.bin"), path("dst/one/data.bin")));
    EXPECT_EQ(get("dst/one/data.bin"), std::string("\0\x01\x02zz", 5));

    EXPECT_TRUE(copyFile(path("src/empty"), path("dst/empty")));
    ASSERT_TRUE(fs::exists(path("dst/empty")));
    EXPECT_EQ(fs::file_size(path("dst/empty")), 0u);

    // Files that take more than one read come out whole.
    for (const size_t size : {size_t(1) << 20, (size_t(1) << 20) + 7, size_t(3) << 20}) {
        // Byte i is i*131 mod 251 (i=2 gives 11); the pattern repeats only every 251 bytes, so a
        // chunk written twice or out of place shows. The sizes are 1 MiB, 1 MiB plus a 7-byte
        // tail, and 3 MiB.
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 131 % 251);
        put("src/big", data);
        EXPECT_TRUE(copyFile(path("src/big"), path("dst/big")));
        // EXPECT_TRUE on == keeps a failure from printing megabytes of data.
        EXPECT_TRUE(get("dst/big") == data) << size;
    }

    // Onto itself, by the same text or by another name: nothing changes.
    EXPECT_TRUE(copyFile(path("src/data.bin"), path("src/data.bin")));
    // Names the same file by other text; opening the target for writing before reading would empty
    // the source, which the next check catches.
    EXPECT_TRUE(copyFile(path("src/data.bin"), path("src/../src/data.bin")));
    EXPECT_EQ(get("src/data.bin"), std::string("\0\x01\x02zz", 5));

    // A missing source fails without leaving a target, and a folder as source fails too.
    EXPECT_FALSE(copyFile(path("src/missing"), path("dst/missing")));
    EXPECT_FALSE(fs::exists(path("dst/missing")));
    EXPECT_FALSE(copyFile(path("src"), path("dst/folder")));
}

TEST_F(Files, CopyFolderKeepsEmptyFilesAndHiddenFolders)
{
    makeTree();
    // dst is a sibling of root, so TearDown does not remove it; the case removes it at its end.
    const std::string src = root, dst = root + "-copy";
    ASSERT_TRUE(copyFolder(src, dst));
    Strings from, to;
    listFiles(src, from, true, false);
    listFiles(dst, to, true, false);
    // The same bare names in the same order on both sides show that every listed file came across.
    EXPECT_EQ(from, to);
    EXPECT_TRUE(fs::exists(dst + "/empty"));
    EXPECT_EQ(fs::file_size(dst + "/empty"), 0u);
    std::ifstream in(dst + "/sub/deeper/z");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Z");
    EXPECT_FALSE(fs::exists(dst + "/.git"));
    // Copying a folder onto itself reports success.
    EXPECT_TRUE(copyFolder(src, src));
    fs::remove_all(dst);
}

TEST_F(Files, CopyFolderFailsOnAnUnreadableFile)
{
    put("src/a", "readable");
    // A regular file whose reads fail even for root: reading a process's
    // memory at address 0 gives EIO.
    fs::create_symlink("/proc/self/mem", path("src/b"));
    put("src/c", "after");
    EXPECT_FALSE(copyFolder(path("src"), path("dst")));
    EXPECT_EQ(get("dst/a"), "readable");  // what was copied so far stays
    // c comes after b in name order, so its absence shows the copy stops at the first failed file.
    EXPECT_FALSE(fs::exists(path("dst/c")));
    EXPECT_FALSE(copyFile(path("src/b"), path("dst/b2")));
}

TEST_F(Files, CreationTimeIsLocal)
{
    // A zone offset that is not a whole number of hours makes a UTC text, or one off by whole
    // hours, miss the 2-second margin below.
    setenv("TZ", "XYZ-5:45", 1);
    tzset();
    put("f", "x");
    struct stat st {};
    // The creation-time text is compared with the file's modification time.
    ASSERT_EQ(stat(path("f").c_str(), &st), 0);
    DateTimeFields f;
    ASSERT_TRUE(parseDateTime(getFileCreationTime(path("f")), f));
    struct tm t {};
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month - 1;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    // -1 lets mktime decide whether daylight saving applies.
    t.tm_isdst = -1;
    EXPECT_LE(std::llabs(static_cast<long long>(mktime(&t)) - st.st_mtime), 2);

    // An empty path gives empty text, while a missing file gives a parseable current time.
    EXPECT_EQ(getFileCreationTime(""), "");
    DateTimeFields now;
    EXPECT_TRUE(parseDateTime(getFileCreationTime(path("missing")), now));  // the current time
    unsetenv("TZ");
    tzset();
}

TEST(FilePaths, DirectoryPath)
{
    struct Case { const char* in; const char* want; };
    const Case cases[] = {
        {"a/b/c.txt", "a/b"}, {"a/b/", "a"},   {"a\\b\\c", "a\\b"}, {"a\\b\\", "a\\b"},
        {"/c.txt", ""},       {"c.txt", "c.txt"}, {"", ""},          {"///", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getDirectoryPath(c.in), c.want) << c.in;
}

TEST(FilePaths, SleepFor)
{
    const auto t0 = std::chrono::steady_clock::now();
    sleepFor(0, 20'999'999);  // 20 ms; the rest is truncated
    // Only a lower bound is checked, since the scheduler may sleep longer.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
}

TEST_F(Files, ReadFileData)
{
    put("bin", std::string("ab\0cd", 5));
    put("empty", "");
    struct Case { std::string path; bool binary; uint32_t length; std::string start; };
    // In text mode the bytes after the first zero come back as zeros, while the length still
    // counts the whole file.
    const Case cases[] = {
        {path("bin"), true, 5, std::string("ab\0cd", 5)},
        {path("bin"), false, 5, std::string("ab\0\0\0", 5)},  // text stops at the zero byte
        {path("empty"), true, 0, ""},
        {path("empty"), false, 0, ""},
        {path("missing"), true, 0, ""},
    };
    for (const Case& c : cases) {
        // Starting from a non-zero value catches a call that leaves length untouched for an empty
        // or missing file.
        uint32_t length = 12345;
        unsigned char* data = readFileData(c.path.c_str(), &length, c.binary);
        EXPECT_EQ(length, c.length) << c.path << " binary=" << c.binary;
        if (c.length == 0) {
            EXPECT_EQ(data, nullptr);
            continue;
        }
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), c.length), c.start);
        // Reads ten bytes past the data and expects zeros, so the buffer can be used as a
        // terminated string.
        for (uint32_t i = 0; i < 10; ++i)
            EXPECT_EQ(data[c.length + i], 0) << "spare byte " << i;
        delete[] data;
    }
}

TEST_F(Files, RelativeNamesGoThroughTheSearchPaths)
{
    put("res/table.plist", "content");
    // A bare name then resolves under root/res, for readFileData and copyFile alike.
    cocos2d::FileUtils::getInstance()->setSearchPaths({root + "/res"});
    uint32_t length = 0;
    unsigned char* data = readFileData("table.plist", &length, true);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "content");
    delete[] data;
    EXPECT_TRUE(copyFile("table.plist", path("out/table.plist")));
    EXPECT_EQ(get("out/table.plist"), "content");
    // Destroys the instance holding this case's search paths, so a later case does not start with
    // root/res.
    cocos2d::FileUtils::destroyInstance();
}
