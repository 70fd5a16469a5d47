// The storage server when the system refuses it a thread (as it does once
// the process has reached its limit of threads): the start fails as for a
// port in use, or the one association is refused, and the server goes on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/thread_delay.h"
#include "support_dcm.h"
#include "support_net.h"

namespace fs = std::filesystem;
using namespace nettest;

namespace {

int echo(uint16_t port, std::string* out = nullptr) {
  return runTool({"echoscu", "-v", "-aet", "TESTSCU", "-aec", "fernwick", "127.0.0.1", str(port)}, out);
}

int storeOne(uint16_t port, const std::string& file, std::string* out = nullptr) {
  return runTool({"storescu", "-v", "-aet", "TESTSCU", "-aec", "fernwick", "127.0.0.1", str(port), file}, out);
}

// The file was reported once and lies where its record says.
void expectStoredOnce(const OwnServer& srv, const std::string& source) {
  ASSERT_TRUE(waitMessages([](auto& all) { return countOf(all, dcmSDK::DCM_MSG_IMAGE_STORED) >= 1; }));
  auto recs = messagesOf(dcmSDK::DCM_MSG_IMAGE_STORED);
  ASSERT_EQ(recs.size(), 1u);
  std::string path = srv.root + "/" + recs[0].rec->folder + recs[0].rec->fileName;
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
  EXPECT_EQ(sopOf(path), sopOf(source));
  EXPECT_EQ(pixelSum(path), pixelSum(source));
}

class NetServerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    recordMessages();
    recordLogLines();
  }
  void TearDown() override { dcmSDK::setLogCallback(nullptr); }
};

}  // namespace

// The listener's own thread cannot be started: the start fails, with one
// line in the log, as for a port in use; nothing is left listening, and a
// later start works.
TEST_F(NetServerThreads, AListenerWhoseThreadCannotStartFailsTheStart) {
  dcmSDK::dcmServer s;
  uint16_t port = freePort();
  s.setPort("127.0.0.1", str(port).c_str(), "fernwick");
  s.setRoot(newDir("nolistener").c_str());
  {
    fwtest::ScopedThreadFailure refuse({0, 1, false});
    EXPECT_FALSE(s.BeginDicomServer());
    EXPECT_EQ(refuse.failed(), 1);
  }
  EXPECT_FALSE(s.isRunning());
  EXPECT_EQ(s.getPort(), 0);
  EXPECT_EQ(logged("server:"), 1u) << allLogged();
  EXPECT_NE(echo(port), 0);
  ASSERT_TRUE(s.BeginDicomServer());
  EXPECT_TRUE(s.isRunning());
  EXPECT_EQ(echo(port), 0);
}

// Associations whose worker thread cannot be started are refused, each with
// a line in the log; the server goes on listening and serves the next
// sender. More refusals than the pool has workers show that a worker that
// never ran keeps no place in the pool.
TEST_F(NetServerThreads, AssociationsWhoseThreadCannotStartAreRefusedAndLaterOnesServed) {
  const std::string file = dcmtest::series("ct_ele").files.at(0);
  for (int refused : {1, 17}) {
    SCOPED_TRACE("refused " + std::to_string(refused));
    OwnServer srv;
    ASSERT_NE(srv.port, 0);
    clearMessages();
    size_t before = logged("server:");
    {
      fwtest::ScopedThreadFailure refuse({0, refused, true});
      for (int k = 0; k < refused; ++k) {
        std::string out;
        EXPECT_NE(echo(srv.port, &out), 0);
        EXPECT_NE(out.find("Association Rejected"), std::string::npos) << out;
      }
      EXPECT_EQ(refuse.failed(), refused);
    }
    EXPECT_EQ(logged("server:") - before, static_cast<size_t>(refused)) << allLogged();
    EXPECT_TRUE(srv.s.isRunning());
    std::string out;
    EXPECT_EQ(storeOne(srv.port, file, &out), 0) << out;
    EXPECT_NE(out.find("Received Store Response (Success)"), std::string::npos) << out;
    expectStoredOnce(srv, file);
    EXPECT_EQ(echo(srv.port), 0);
  }
}

// Something else takes the port after the start has found it free and
// before the listener binds it: the listener ends at once, without a stop,
// and the server never reads as running. Once the port is free again, a
// start works.
TEST_F(NetServerThreads, AListenerThatEndsWithoutAStopIsNotRunning) {
  dcmSDK::dcmServer s;
  uint16_t port = freePort();
  s.setPort("127.0.0.1", str(port).c_str(), "fernwick");
  s.setRoot(newDir("taken").c_str());
  int other = -1;
  bool started = false;
  {
    // The listener's thread waits before it runs; meanwhile the other
    // program binds the port.
    fwtest::ScopedThreadDelay late({0, 2000, false, [&](void*) { other = fwtest::listenOnEveryAddress(port); }});
    started = s.BeginDicomServer();
  }
  ASSERT_GE(other, 0) << "the port was taken before the other program could have it";
  // However the start ended, the listener says why it ended.
  for (int i = 0; i < 1000 && logged("server:") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(logged("server:"), 1u) << allLogged();
  EXPECT_FALSE(s.isRunning());
  EXPECT_EQ(s.getPort(), 0);
  EXPECT_FALSE(started);
  close(other);
  ASSERT_TRUE(s.BeginDicomServer());
  EXPECT_EQ(echo(port), 0);
}

// The second thread of an association, which flushes the folder while the
// file is flushed, cannot be started: the file is stored all the same, and
// acknowledged.
TEST_F(NetServerThreads, AStoreWhoseSecondThreadCannotStartIsStillStored) {
  const std::string file = dcmtest::series("ct_ele").files.at(0);
  OwnServer srv;
  ASSERT_NE(srv.port, 0);
  std::string out;
  {
    // The worker's thread goes through; the next creation, the worker's
    // own, fails.
    fwtest::ScopedThreadFailure refuse({1, 1, false});
    EXPECT_EQ(storeOne(srv.port, file, &out), 0) << out;
    EXPECT_EQ(refuse.failed(), 1);
  }
  EXPECT_NE(out.find("Received Store Response (Success)"), std::string::npos) << out;
  expectStoredOnce(srv, file);
  EXPECT_EQ(echo(srv.port), 0);
}
