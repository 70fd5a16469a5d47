/*
 * Builds an xdg-email command line from the subject, body and attachments, then starts that
 * program without a shell and returns at once. A detached thread is started before the program and
 * waits on a mutex and condition variable until it is given the child's pid. It then reaps the
 * child and reports to the optional `ended` callback whether the exit status was 0. The answer is
 * "" once the program has started, and "not support" on any failure before that.
 */
#include "toolkit/foundation/NSMail.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/cocos2d.h"

extern char** environ;

namespace NSUI {

std::string sendMail(const std::string& subject, const std::string& body, const std::string& attachment)
{
    // An empty attachment is left out, so the one-attachment form never sends an empty "--attach".
    std::vector<std::string> attachments;
    if (!attachment.empty())
        attachments.push_back(attachment);
    return sendMail(subject, body, attachments);
}

std::string sendMail(const std::string& subject, const std::string& body,
                     const std::vector<std::string>& attachments)
{
    return sendMail(subject, body, attachments, MailEnded());
}

std::string sendMail(const std::string& subject, const std::string& body,
                     const std::vector<std::string>& attachments, MailEnded ended)
{
    static const std::string kNotSupported = "not support";

    // Each option and its value are separate arguments, so spaces or quotes in a subject or body
    // reach xdg-email unchanged.
    std::vector<std::string> args = {"xdg-email", "--utf8"};
    if (!subject.empty()) {
        args.emplace_back("--subject");
        args.push_back(subject);
    }
    if (!body.empty()) {
        args.emplace_back("--body");
        args.push_back(body);
    }
    for (const std::string& attachment : attachments) {
        if (attachment.empty())
            continue;
        // Every attachment is checked before anything starts, so one unreadable file stops the
        // whole hand-off.
        if (access(attachment.c_str(), R_OK) != 0) {
            cocos2d::log("sendMail: cannot read the attachment \"%s\"", attachment.c_str());
            return kNotSupported;
        }
        // xdg-email wants the file by a full path.
        char* full = realpath(attachment.c_str(), nullptr);
        args.emplace_back("--attach");
        // When realpath fails, the path is passed as given.
        args.push_back(full ? full : attachment);
        free(full);
    }

    // The pointers point into `args`, which must not change until posix_spawnp has returned.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The thread that reaps the mail program is started first: a program
    // that nobody could reap is never started.
    struct Reaping {
        std::mutex mutex;
        std::condition_variable given;
        bool set = false;
        pid_t pid = -1;  // stays -1 when the program could not be started
    };
    // Shared because the detached thread can outlive this call.
    auto reaping = std::make_shared<Reaping>();
    try {
        std::thread([reaping, ended = std::move(ended)] {
            pid_t pid;
            {
                std::unique_lock<std::mutex> lock(reaping->mutex);
                reaping->given.wait(lock, [&] { return reaping->set; });
                pid = reaping->pid;
            }
            // A pid of -1 means the program never started, so the thread ends without calling
            // `ended`.
            if (pid <= 0)
                return;
            int status = 0;
            pid_t got;
            // Interrupted waits are retried; any other failure ends the loop and counts as "not
            // handed over".
            while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            const bool handedOver = got == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!handedOver) {
                if (got == pid && WIFEXITED(status))
                    cocos2d::log("sendMail: xdg-email ended with status %d", WEXITSTATUS(status));
                else
                    cocos2d::log("sendMail: xdg-email did not end normally");
            }
            if (ended)
                ended(handedOver);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread could be started, so the program is not started either and `ended` is never
        // called.
        cocos2d::log("sendMail: cannot start a thread to wait for xdg-email (%s)", e.what());
        return kNotSupported;
    }
    // Used only within this call. The thread waits until `set` is true, so both paths below must
    // call this.
    auto handOver = [&reaping](pid_t pid) {
        std::lock_guard<std::mutex> lock(reaping->mutex);
        reaping->pid = pid;
        reaping->set = true;
        reaping->given.notify_one();
    };

    pid_t pid = 0;
    // The mail program gets only the standard descriptors (it may outlive
    // us and must not keep our listening socket).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Every descriptor above stderr is closed in the child only.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    int rc = posix_spawnp(&pid, "xdg-email", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno, which is why strerror takes
    // `rc`.
    if (rc != 0) {
        // Releases the waiting thread with -1, so that it ends.
        handOver(-1);
        cocos2d::log("sendMail: cannot start xdg-email (%s)", strerror(rc));
        return kNotSupported;
    }
    // Reaped without making the caller wait for the mail program.
    handOver(pid);
    return "";
}

}  // namespace NSUI
