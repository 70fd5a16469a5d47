// Mail hand-off through xdg-email, with a stand-in script on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/foundation/NSMail.h"

namespace fs = std::filesystem;

namespace {

class MailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "nsmail-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        const char* path = getenv("PATH");
        // PATH is saved because each test replaces it to control which xdg-email is found.
        savedPath = path ? path : "";
    }
    void TearDown() override
    {
        setenv("PATH", savedPath.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A stand-in xdg-email that writes each argument on its own line, NUL
    // terminated, then renames the record into place.
    void installStandIn()
    {
        fs::create_directories(dir / "bin");
        fs::path script = dir / "bin" / "xdg-email";
        std::ofstream out(script);
        // Each argument is followed by a NUL, since the body holds newlines, and the record is
        // written to args.tmp first, so the mv makes it appear whole for receivedArguments.
        out << "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" << (dir / "args.tmp").string() << "\"\n"
               "mv \"" << (dir / "args.tmp").string() << "\" \"" << (dir / "args").string() << "\"\n";
        out.close();
        chmod(script.c_str(), 0755);
        setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    }

    std::vector<std::string> receivedArguments()
    {
        // The script may run after sendMail has returned, so the file is polled for up to 10 s; on
        // timeout an empty list comes back and the comparison fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(dir / "args") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(dir / "args", std::ios::binary);
        std::vector<std::string> args;
        for (std::string a; std::getline(in, a, '\0');)
            args.push_back(a);
        return args;
    }

    fs::path dir;
    std::string savedPath;
};

TEST_F(MailTest, HandsSubjectBodyAndAttachmentToXdgEmail)
{
    installStandIn();
    fs::path attachment = dir / "series.zip";
    std::ofstream(attachment) << "zip";
    // Shell characters in the subject must arrive as one unchanged argument, so no shell may
    // interpret the arguments on the way.
    const std::string subject = "Shared images: M\xC3\xBCller; $(rm -rf /) `x`";
    const std::string body = "Line one\nLine \"two\" & 'three'";
    EXPECT_EQ(NSUI::sendMail(subject, body, attachment.string()), "");
    // Expected order: --utf8 first, then subject, body and attachment, each flag followed by its
    // value.
    EXPECT_EQ(receivedArguments(), (std::vector<std::string>{"--utf8", "--subject", subject, "--body", body,
                                                             "--attach", attachment.string()}));
}

TEST_F(MailTest, EveryAttachmentOfAListIsHandedOver)
{
    installStandIn();
    fs::path a = dir / "a.jpg", b = dir / "b.dcm";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    // Empty subject and body add no flags, and each file gets its own --attach.
    EXPECT_EQ(NSUI::sendMail("", "", std::vector<std::string>{a.string(), b.string()}), "");
    EXPECT_EQ(receivedArguments(),
              (std::vector<std::string>{"--utf8", "--attach", a.string(), "--attach", b.string()}));

    // One unreadable file stops the whole hand-off.
    fs::remove(dir / "args");
    EXPECT_EQ(NSUI::sendMail("", "", std::vector<std::string>{a.string(), (dir / "gone.dcm").string()}),
              "not support");
}

TEST_F(MailTest, EmptyPartsAreLeftOut)
{
    installStandIn();
    EXPECT_EQ(NSUI::sendMail("Subject only", "", ""), "");
    EXPECT_EQ(receivedArguments(), (std::vector<std::string>{"--utf8", "--subject", "Subject only"}));
}

TEST_F(MailTest, NotSupportedWithoutXdgEmailOrAttachment)
{
    fs::create_directories(dir / "empty");
    // A PATH holding only an empty folder means no xdg-email can be found.
    setenv("PATH", (dir / "empty").c_str(), 1);
    EXPECT_EQ(NSUI::sendMail("s", "b", ""), "not support");

    installStandIn();
    EXPECT_EQ(NSUI::sendMail("s", "b", (dir / "missing.zip").string()), "not support");
    // The wait gives a wrongly started script time to write args, whose absence shows nothing was
    // launched.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(dir / "args"));
}

// How xdg-email ended reaches the caller's function: only an exit with
// status 0 hands the mail over (3 is xdg-email's "no method available").
TEST_F(MailTest, HowXdgEmailEndedIsReported)
{
    const struct {
        const char* script;
        bool handedOver;
    } cases[] = {{"exit 0", true}, {"exit 3", false}, {"exit 4", false}, {"kill -9 $$", false}};
    fs::create_directories(dir / "bin");
    setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        {
            // The inner scope closes the stream, so the script is complete on disk before chmod
            // and the run.
            std::ofstream out(dir / "bin" / "xdg-email");
            out << "#!/bin/sh\n" << c.script << "\n";
        }
        chmod((dir / "bin" / "xdg-email").c_str(), 0755);
        // The promise sits behind a shared_ptr so every copy of the callback sets the same one.
        auto ended = std::make_shared<std::promise<bool>>();
        std::future<bool> result = ended->get_future();
        ASSERT_EQ(NSUI::sendMail("s", "b", std::vector<std::string>{}, [ended](bool ok) { ended->set_value(ok); }),
                  "");
        // get() blocks until the callback reports, so each case waits for its own script to end
        // before the next one overwrites it.
        EXPECT_EQ(result.get(), c.handedOver);
    }
}

}  // namespace
