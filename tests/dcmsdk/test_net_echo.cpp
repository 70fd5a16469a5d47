// Echo of many nodes: live peers answer, closed ports, hosts that drop
// connection requests and listeners that never speak cost bounded time.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/thread_delay.h"
#include "support_dcm.h"
#include "support_net.h"

using namespace nettest;

namespace {

int listener(uint16_t& port, int backlog) { return fwtest::listenLoopback(port, backlog); }

// A port whose connection requests are dropped: the accept queue is full.
struct BlackHole {
  int fd = -1;
  std::vector<int> fillers;
  uint16_t port = 0;
  BlackHole() {
    // Backlog 0 and no accept ever runs, so the three nonblocking connects below fill the accept
    // queue and later connection requests to this port go unanswered.
    fd = listener(port, 0);
    for (int i = 0; i < 3; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(port);
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Nonblocking, so connect returns at once; its result is ignored and the handshakes finish
      // in the background.
      connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers.push_back(c);
    }
    // Gives those handshakes time to land in the queue before any probe targets the port.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~BlackHole() {
    for (int c : fillers) close(c);
    close(fd);
  }
};

// Accepts and never answers.
struct Silent {
  int fd = -1;
  uint16_t port = 0;
  std::vector<int> peers;
  std::thread t;
  std::atomic<bool> done{false};
  Silent() {
    fd = listener(port, 16);
    // Nonblocking so accept returns at once and the loop can see done; a blocking accept would
    // keep the join in the destructor waiting.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    t = std::thread([this] {
      while (!done) {
        int c = accept(fd, nullptr, nullptr);
        // Accepted sockets stay open and are never read or written, so a client waits for an
        // answer that never comes; peers is touched only by this thread until the join.
        if (c >= 0) peers.push_back(c);
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~Silent() {
    // Must be set before the join, or the thread never leaves its loop.
    done = true;
    t.join();
    for (int c : peers) close(c);
    close(fd);
  }
};

// Connections to the port that wait for the peer's answer to their SYN.
int connectingTo(uint16_t port) {
  // Linux's IPv4 socket table: one line per socket, with addresses as hex "ADDR:PORT".
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // The port is hex, so "0100007F:1F90" gives 8080.
    unsigned long remotePort = std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16);
    // State 02 is SYN_SENT: the request was sent and has no reply yet.
    if (remotePort == port && state == "02") ++n;
  }
  return n;
}

struct Reply {
  std::string ok, appid, name;
};
std::string field(const std::string& json, const std::string& key) {
  auto p = json.find("\"" + key + "\":\"");
  if (p == std::string::npos) return "";
  // Skips the two quotes, the colon and the opening quote: for key "ok" in {"ok":"1"} it moves 6
  // past the match, onto 1; a missing key gives "".
  p += key.size() + 4;
  return json.substr(p, json.find('"', p) - p);
}

// Third field of "name,ip,port[,ae]".
std::string portOf(const std::string& entry) {
  std::string rest = entry.substr(entry.find(',', entry.find(',') + 1) + 1);
  return rest.substr(0, rest.find(','));
}

}  // namespace

TEST(NetEcho, LiveClosedDeadAndSilentNodes) {
  recordMessages();
  dcmSDK::dcmServer server;
  uint16_t own = freePort();
  server.setPort("127.0.0.1", str(own).c_str(), "fernwick");
  server.setRoot(newDir("echoroot").c_str());
  ASSERT_TRUE(server.BeginDicomServer());
  uint16_t scpPort = freePort();
  Proc scp = Proc::spawn({"storescp", "-aet", "STORESCP", "-od", newDir("scp"), str(scpPort)});
  ASSERT_TRUE(waitPort(scpPort));
  BlackHole hole;
  Silent silent;
  uint16_t closed = freePort();

  struct Node {
    std::string entry, name;
    bool live;
  };
  std::vector<Node> nodes = {
      {"own,127.0.0.1," + str(own) + ",fernwick", "own", true},
      {"scp,127.0.0.1," + str(scpPort), "scp", true},
      {"closed,127.0.0.1," + str(closed), "closed", false},
      {"hole,127.0.0.1," + str(hole.port), "hole", false},
      {"silent,127.0.0.1," + str(silent.port), "silent", false},
  };
  // First pass echoes named entries; the second sends bare "ip,port" entries with the sweep flag.
  for (bool sweep : {false, true}) {
    clearMessages();
    std::vector<std::string> texts;
    for (auto& n : nodes) texts.push_back(sweep ? "127.0.0.1," + portOf(n.entry) : n.entry);
    std::vector<char*> ptrs;
    for (auto& t : texts) ptrs.push_back(t.data());
    dcmSDK::dcmEcho echo;
    auto t0 = std::chrono::steady_clock::now();
    echo.echo(ptrs.data(), int(ptrs.size()), sweep);
    // A sweep reports only the two live nodes; a named echo reports every node.
    size_t want = sweep ? 2 : nodes.size();
    ASSERT_TRUE(waitMessages([&](auto& all) { return countOf(all, dcmSDK::DCM_MSG_ECHO_REPLY) >= want; }, 8000))
        << sweep;
    // Probes run side by side: the slowest (silent listener) bounds the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(sweep ? 3500 : 200));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
    auto replies = messagesOf(dcmSDK::DCM_MSG_ECHO_REPLY);
    EXPECT_EQ(replies.size(), want);
    for (auto& n : nodes) {
      std::string port = portOf(n.entry);
      const Msg* found = nullptr;
      for (auto& r : replies)
        if (field(r.text, "appid") == "dcm:127.0.0.1:" + port) found = &r;
      if (sweep && !n.live) {
        EXPECT_EQ(found, nullptr) << n.name;
        continue;
      }
      ASSERT_NE(found, nullptr) << n.name;
      EXPECT_EQ(field(found->text, "ok"), n.live ? "1" : "0") << n.name;
      EXPECT_EQ(field(found->text, "port"), port);
      EXPECT_EQ(field(found->text, "ip"), "127.0.0.1");
      // In a sweep each reply is named by its IP.
      EXPECT_EQ(field(found->text, "name"), sweep ? "127.0.0.1" : n.name);
    }
  }
}

// Also with thread starts slowed down: probes that would only be started
// after the stop are not started at all.
TEST(NetEcho, StopEndsASweepAtOnce) {
  recordMessages();
  BlackHole hole;
  std::vector<std::string> texts(300, "127.0.0.1," + str(hole.port));
  std::vector<char*> ptrs;
  for (auto& t : texts) ptrs.push_back(t.data());
  // Baseline: the BlackHole's own fillers that are still waiting for an answer, so that probes can
  // be told apart from them.
  const int fillers = connectingTo(hole.port);
  for (int creatorMs : {0, 200}) {
    fwtest::ScopedThreadDelay slowStarts({creatorMs, 0, false, nullptr});
    auto echo = std::make_unique<dcmSDK::dcmEcho>();
    echo->echo(ptrs.data(), int(ptrs.size()), false);
    // Stopped while probes wait for the hole to answer.
    while (connectingTo(hole.port) == fillers) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto t0 = std::chrono::steady_clock::now();
    echo->stop = true;
    size_t before = messages().size();
    // Destroying the stopped echo must return within a second even with probes pending.
    echo.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << creatorMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The 100 ms pause lets any stray reply arrive; none may be posted after the stop.
    EXPECT_EQ(messages().size(), before) << creatorMs;
  }
}
