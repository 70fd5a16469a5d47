// Worker requests, one-shot jobs and HTTP requests when the system refuses
// their thread (as it does once the process has reached its limit of
// threads): a worker's requests wait for its next start and then complete in
// order, a job runs on the calling thread with its waiter and completion, a
// UDP endpoint does not run (and lets its port go), and an HTTP request is
// answered as a failed transfer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cocos2d.h"
#include "support/loopback.h"
#include "support/thread_delay.h"
#include "toolkit/foundation/NSHttpClient.h"
#include "toolkit/foundation/NSThread.h"
#include "toolkit/foundation/NSUdpComm.h"
#include "toolkit/foundation/UIHttpPhisical.h"
#include "toolkit/foundation/standin.h"

using fwtest::pumpUntil;

namespace {

// Records the requests it processes and the completions it gets.
class Recorder : public NSUI::NSThread {
 public:
  Recorder() {
    completion = [this](NSUI::NSThreadRequest* r) { completed.push_back(r->text); };
  }
  void processRequest(NSUI::NSThreadRequest* r) override {
    processed.push_back(r->text);  // read on the UI thread once completed
  }
  std::vector<std::string> processed, completed;
};

void addText(NSUI::NSThread* t, const std::string& text) {
  auto* r = new NSUI::NSThreadRequest();
  r->text = text;
  EXPECT_TRUE(t->addRequest(r));
  r->release();
}

class Owner : public cocos2d::Ref, public NSUI::UIHttpPhisical {
 public:
  Owner() { httpOwner = this; }
  void onHttpResponse(NSUI::UIHttpResponse* r) override { replies.push_back({r->succeeded, r->responseCode}); }
  struct Reply {
    bool succeeded;
    int code;
  };
  std::vector<Reply> replies;
};

struct Case {
  const char* name;
  // Starts the work while creations fail; returns the check that it ended
  // as it should, run after frames once creations work again.
  std::function<std::function<void()>()> start;
};

}  // namespace

TEST(ThreadStarts, WorkWhoseThreadCannotStartEndsWithAFailureOrIsDoneAnotherWay) {
  cocos2d::Director::getInstance();
  std::vector<Case> cases = {
      {"worker request",
       [] {
         auto* worker = new Recorder();
         addText(worker, "first");  // its worker cannot start: it waits
         return std::function<void()>([worker] {
           EXPECT_TRUE(worker->completed.empty());
           addText(worker, "second");  // starts the worker
           ASSERT_TRUE(pumpUntil([&] { return worker->completed.size() == 2; }));
           EXPECT_EQ(worker->processed, (std::vector<std::string>{"first", "second"}));
           EXPECT_EQ(worker->completed, (std::vector<std::string>{"first", "second"}));
           NSUI::NSThreadSafeDestroy waiter;
           waiter.stopThread(worker);
         });
       }},
      {"worker stopped before any start",
       [] {
         auto* worker = new Recorder();
         addText(worker, "never");
         return std::function<void()>([worker] {
           NSUI::NSThreadSafeDestroy waiter;
           waiter.stopThread(worker);  // returns: no worker to wait for
           EXPECT_TRUE(waiter.isDone());
         });
       }},
      {"one-shot job",
       [] {
         auto waiter = std::make_shared<NSUI::NSThreadSafeDestroy>();
         auto worked = std::make_shared<std::atomic<bool>>(false);
         auto completed = std::make_shared<bool>(false);
         NSUI::NSRunableThread::create([worked](void*) { *worked = true; }, nullptr, waiter.get(),
                                       [completed] { *completed = true; });
         return std::function<void()>([=] {
           EXPECT_TRUE(worked->load());
           waiter->waitDone();
           NSUI::waitForJobs();  // nothing is left counting
           ASSERT_TRUE(pumpUntil([&] { return *completed; }));
         });
       }},
      {"UDP endpoint",
       [] {
         auto endpoint = std::make_shared<NSUI::udpComm>(fwtest::freeLoopbackUdpPort(), 1024);
         endpoint->startListening();
         EXPECT_FALSE(endpoint->isRunning());
         return std::function<void()>([endpoint] {
           // The port was let go: the next start binds it again.
           endpoint->startListening();
           EXPECT_TRUE(endpoint->isRunning());
           endpoint->stopListening();
         });
       }},
      {"HTTP request",
       [] {
         auto* owner = new Owner();
         owner->doHttpGet("http://127.0.0.1:9/", "", "refused");
         return std::function<void()>([owner] {
           ASSERT_TRUE(pumpUntil([&] { return !owner->replies.empty(); }));
           EXPECT_FALSE(owner->replies[0].succeeded);
           EXPECT_EQ(owner->replies[0].code, -1);
           // A later request starts the thread and gets its transfer.
           owner->doHttpGet("http://127.0.0.1:9/", "", "later");
           ASSERT_TRUE(pumpUntil([&] { return owner->replies.size() == 2; }));
           EXPECT_FALSE(owner->replies[1].succeeded);
           EXPECT_NE(NSUI::NSHttpClient::getInstanceIfExists(), nullptr);
           owner->release();
           delete NSUI::NSHttpClient::getInstanceIfExists();
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::function<void()> check;
    {
      fwtest::ScopedThreadFailure refuse({0, 1, false});
      check = c.start();
      EXPECT_EQ(refuse.failed(), 1);
    }
    check();
  }
}
