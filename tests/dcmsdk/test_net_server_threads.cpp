// The storage server when the system refuses it a thread (as it does once
// the process has reached its limit of threads): the start fails as for a
// port in use.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/thread_delay.h"
#include "support_net.h"

using namespace nettest;

namespace {

std::mutex g_logMu;
std::vector<std::string> g_log;

void recordLog(const char* line) {
  std::lock_guard<std::mutex> lock(g_logMu);
  g_log.emplace_back(line);
}

// The library's log lines so far that contain `what`.
size_t logged(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_logMu);
  size_t n = 0;
  for (auto& l : g_log) n += l.find(what) != std::string::npos;
  return n;
}

std::string allLogged() {
  std::lock_guard<std::mutex> lock(g_logMu);
  std::string all;
  for (auto& l : g_log) all += l + "\n";
  return all;
}

int echo(uint16_t port, std::string* out = nullptr) {
  return runTool({"echoscu", "-v", "-aet", "TESTSCU", "-aec", "fernwick", "127.0.0.1", str(port)}, out);
}

class NetServerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    recordMessages();
    {
      std::lock_guard<std::mutex> lock(g_logMu);
      g_log.clear();
    }
    dcmSDK::setLogCallback(recordLog);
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
