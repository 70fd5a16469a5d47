// The network clients when the system refuses them a thread (as it does once
// the process has reached its limit of threads): a send, a query or a
// retrieve that cannot start is refused as a busy one is, an echo that cannot
// start answers every node as not reached, and an echo whose probes cannot
// start probes every node with the threads it has. The next call works.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/thread_delay.h"
#include "support_dcm.h"
#include "support_net.h"

using namespace nettest;

namespace {

std::string field(const std::string& json, const std::string& key) {
  auto p = json.find("\"" + key + "\":\"");
  if (p == std::string::npos) return "";
  p += key.size() + 4;
  return json.substr(p, json.find('"', p) - p);
}

// The reply of each port named in the echo replies so far ("" when none).
std::string okOf(const std::string& name) {
  for (auto& m : messagesOf(dcmSDK::DCM_MSG_ECHO_REPLY))
    if (field(m.text, "name") == name) return field(m.text, "ok");
  return "";
}

// A storage peer of its own (DCMTK's storescp) on a free port.
struct Peer {
  uint16_t port = freePort();
  Proc proc = Proc::spawn({"storescp", "-aet", "STORESCP", "-od", newDir("peer"), str(port)});
};

void echoOf(dcmSDK::dcmEcho& echo, std::vector<std::string> entries) {
  std::vector<char*> ptrs;
  for (auto& e : entries) ptrs.push_back(e.data());
  echo.echo(ptrs.data(), int(ptrs.size()), false);
}

struct Case {
  const char* name;
  fwtest::ThreadFailure failure;
  const char* logLine;  // what the log says about the refused thread
  // Runs the call while threads are refused, checks what it reported.
  std::function<void(const Peer&)> refused;
  // Runs the same call again with threads given, checks it works.
  std::function<void(const Peer&)> given;
};

}  // namespace

TEST(NetClientThreads, ACallWhoseThreadCannotStartReportsAFailureAndTheNextWorks) {
  const std::string file = dcmtest::series("ct_ele").files.at(0);
  auto sent = [](auto& all) {
    return countOf(all, dcmSDK::DCM_MSG_SEND_DONE) + countOf(all, dcmSDK::DCM_MSG_SEND_FAILED) >= 1;
  };
  std::vector<Case> cases = {
      {"send", {0, 1, false}, "network: cannot start",
       [&](const Peer& p) {
         dcmSDK::dcmSender s;
         s.setIP("127.0.0.1", str(p.port).c_str());
         s.setCalledAE("STORESCP");
         EXPECT_FALSE(s.send(1, file.c_str()));
         EXPECT_FALSE(s.isSending());
       },
       [&](const Peer& p) {
         dcmSDK::dcmSender s;
         s.setIP("127.0.0.1", str(p.port).c_str());
         s.setCalledAE("STORESCP");
         ASSERT_TRUE(s.send(2, file.c_str()));
         ASSERT_TRUE(waitMessages(sent, 20000));
         EXPECT_EQ(countOf(messages(), dcmSDK::DCM_MSG_SEND_DONE), 1u);
       }},
      {"echo of known nodes", {0, 1, false}, "network: cannot start",
       [&](const Peer& p) {
         dcmSDK::dcmEcho echo;
         echoOf(echo, {"live,127.0.0.1," + str(p.port) + ",STORESCP"});
         // Answered at once: not reached, since nothing was probed.
         EXPECT_EQ(okOf("live"), "0");
       },
       [&](const Peer& p) {
         dcmSDK::dcmEcho echo;
         echoOf(echo, {"live,127.0.0.1," + str(p.port) + ",STORESCP"});
         ASSERT_TRUE(waitMessages([](auto& all) { return countOf(all, dcmSDK::DCM_MSG_ECHO_REPLY) >= 1; }));
         EXPECT_EQ(okOf("live"), "1");
       }},
      // The queue's thread starts; every probe and watch thread is refused.
      {"echo whose probes cannot start", {1, 1000, false}, "echo: cannot start a probe",
       [&](const Peer& p) {
         dcmSDK::dcmEcho echo;
         std::vector<std::string> entries;
         for (const char* n : {"a", "b", "c", "d"})
           entries.push_back(std::string(n) + ",127.0.0.1," + str(p.port) + ",STORESCP");
         entries.push_back("closed,127.0.0.1," + str(freePort()));
         echoOf(echo, entries);
         ASSERT_TRUE(waitMessages([](auto& all) { return countOf(all, dcmSDK::DCM_MSG_ECHO_REPLY) >= 5; }));
         for (const char* n : {"a", "b", "c", "d"}) EXPECT_EQ(okOf(n), "1") << n;
         EXPECT_EQ(okOf("closed"), "0");
       },
       nullptr},
      {"query", {0, 1, false}, "network: cannot start",
       [&](const Peer& p) {
         dcmSDK::dcmFind find;
         EXPECT_FALSE(find.findPatientByName("127.0.0.1", str(p.port).c_str(), "STORESCP", "", "X*"));
       },
       [&](const Peer& p) {
         dcmSDK::dcmFind find;
         EXPECT_TRUE(find.findPatientByName("127.0.0.1", str(p.port).c_str(), "STORESCP", "", "X*"));
       }},
      {"retrieve", {0, 1, false}, "retrieve: cannot start",
       [&](const Peer& p) {
         dcmSDK::dcmGet get;
         EXPECT_FALSE(get.getSeriesByUID("127.0.0.1", str(p.port).c_str(), "STORESCP", "", "1.2.3", "1.2.3.4",
                                         newDir("down").c_str(), "A", "1", "CT"));
         EXPECT_EQ(get.getListSize(), 0);
       },
       [&](const Peer& p) {
         dcmSDK::dcmGet get;
         ASSERT_TRUE(get.getSeriesByUID("127.0.0.1", str(p.port).c_str(), "STORESCP", "", "1.2.3", "1.2.3.4",
                                        newDir("down").c_str(), "A", "1", "CT"));
         // A storage peer serves no retrieve: the failure comes as a message.
         ASSERT_TRUE(waitMessages([](auto& all) { return countOf(all, dcmSDK::DCM_MSG_GET_FAILED) >= 1; }, 20000));
       }},
  };

  Peer peer;
  ASSERT_TRUE(waitPort(peer.port));
  recordLogLines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recordMessages();
    size_t before = logged(c.logLine);
    {
      fwtest::ScopedThreadFailure refuse(c.failure);
      c.refused(peer);
      EXPECT_GE(refuse.failed(), 1);
    }
    EXPECT_GE(logged(c.logLine), before + 1);
    if (c.given) {
      clearMessages();
      c.given(peer);
    }
  }
  dcmSDK::setLogCallback(nullptr);
}
