// Verification of many nodes: a bounded TCP probe first (so that dead hosts
// cost a fraction of a second), then a C-ECHO on the hosts that accepted.
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "dcmsdk/src/net_worker.h"

#include <dcmtk/dcmnet/scu.h>

namespace dcmSDK {

namespace {

// Caps the entries a single echo call parses; the rest are logged and dropped.
constexpr int kMaxEntries = 1024;
// Counts the calling thread, so at most 15 extra threads are started.
constexpr int kParallel = 16;
// Sweeps give each host a shorter TCP wait than listed nodes get.
constexpr int kSweepConnectMs = 800;
constexpr int kKnownConnectMs = 2000;

// name and called are optional: an empty name is shown as the ip, and an empty called title falls
// back to the any-SCP title.
struct Entry {
  std::string name, ip, called;
  uint16_t port = 0;
};

// Always yields at least one piece, with empty pieces kept: "" gives {""} and "a,,b" gives {"a",
// "", "b"}, so the field counts checked by parseEntry stay exact.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

bool parseEntry(const char* text, Entry& e) {
  std::string s(text, strnlen(text, 99));
  auto f = split(s, ',');
  if (f.size() == 2) {
    e.ip = f[0];
    e.port = net::parsePort(f[1].c_str());
  } else if (f.size() == 3 || f.size() == 4) {
    e.name = f[0];
    e.ip = f[1];
    e.port = net::parsePort(f[2].c_str());
    if (f.size() == 4) e.called = f[3];
  } else {
    return false;
  }
  return !e.ip.empty() && e.port != 0;
}

// One association that offers only Verification, with 3 s ACSE and DIMSE timeouts. The watch is
// set up before initNetwork and finds the connection to ip:port itself when a stop comes. It
// returns true only when the echo succeeded and no stop was seen. A stopped or failed echo aborts
// the association instead of releasing it.
bool echoOnce(const Entry& e, const std::string& calling, const std::atomic<bool>& stop) {
  DcmSCU scu;
  scu.setAETitle(calling.c_str());
  scu.setPeerHostName(e.ip.c_str());
  scu.setPeerPort(e.port);
  scu.setPeerAETitle(net::aeOr(e.called.c_str(), net::kAnyAE).c_str());
  scu.setACSETimeout(3);
  scu.setDIMSETimeout(3);
  scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
  OFList<OFString> ts;
  ts.push_back(UID_LittleEndianImplicitTransferSyntax);
  scu.addPresentationContext(UID_VerificationSOPClass, ts);
  net::StopWatch watch(stop, e.ip, e.port);
  if (scu.initNetwork().bad() || stop.load()) return false;
  if (scu.negotiateAssociation().bad()) return false;
  bool ok = scu.sendECHORequest(0).good();
  if (stop.load() || !ok) scu.abortAssociation();
  else scu.releaseAssociation();
  return ok && !stop.load();
}

}  // namespace

struct dcmEcho::Impl {
  // stop is the owning object's flag, and the job queue watches the same flag.
  explicit Impl(std::atomic<bool>& s) : stop(s), queue(s) {}
  std::atomic<bool>& stop;
  std::mutex mu;
  std::string calling = net::kOwnAE;
  // The waiting sweep, replaced by a newer one.
  std::shared_ptr<std::vector<Entry>> pendingSweep;
  net::JobQueue queue;

  void reply(const Entry& e, bool ok) {
    std::string port = std::to_string(e.port);
    std::string text = std::string("{\"ok\":\"") + (ok ? "1" : "0") + "\",\"appid\":\"" +
                       net::jsonEscape("dcm:" + e.ip + ":" + port) + "\",\"port\":\"" + port +
                       "\",\"ip\":\"" + net::jsonEscape(e.ip) + "\",\"name\":\"" +
                       net::jsonEscape(e.name.empty() ? e.ip : e.name) + "\"}";
    net::emitText(DCM_MSG_ECHO_REPLY, text, &stop);
  }

  // The calling title is copied under the lock, so a setCallingAE made during the run only affects
  // later runs.
  void run(const std::vector<Entry>& entries, bool sweep) {
    std::string own;
    {
      std::lock_guard<std::mutex> lock(mu);
      own = calling;
    }
    // A shared index hands each entry to exactly one worker.
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (;;) {
        size_t i = next.fetch_add(1);
        if (i >= entries.size() || stop.load()) return;
        const Entry& e = entries[i];
        int tcp = net::probeTcp(e.ip, e.port, sweep ? kSweepConnectMs : kKnownConnectMs, stop);
        // Once stopped, the worker quits without replying for this entry.
        if (tcp < 0) return;
        bool ok = tcp == 1 && echoOnce(e, own, stop);
        // A sweep reports only the nodes that answered, while a listed-node run answers every
        // entry it reaches.
        if (!ok && sweep) continue;
        reply(e, ok);
      }
    };
    // With 3 entries, for example, n is 3: two threads are started and this thread is the third
    // worker.
    size_t n = std::min<size_t>(kParallel, entries.size());
    std::vector<std::thread> probes;
    // No more probes are started once stopped. Probes that cannot be
    // started leave their entries to the others and to this thread.
    for (size_t i = 1; i < n && !stop.load(); ++i) {
      try {
        probes.emplace_back(work);
      } catch (const std::system_error& e) {
        detail::logLine(std::string("echo: cannot start a probe: ") + e.what() + "; " +
                        std::to_string(probes.size() + 1) + " probe(s) go on");
        break;
      }
    }
    // The calling thread always works as well, so the list is probed even when no extra thread
    // could be started.
    work();
    for (auto& t : probes) t.join();
  }
};

dcmEcho::dcmEcho() : d_(std::make_unique<Impl>(stop)) {}
// Halts the job queue before the members it runs against are destroyed.
dcmEcho::~dcmEcho() { d_->queue.halt(); }

void dcmEcho::setCallingAE(const char* ae) {
  std::lock_guard<std::mutex> lock(d_->mu);
  d_->calling = net::aeOr(ae, net::kOwnAE);
}

void dcmEcho::echo(char** entries, int count, bool sweep) {
  net::init();
  // Nothing is parsed or queued once stopped, or for a null or empty list.
  if (stop.load() || !entries || count <= 0) return;
  auto list = std::make_shared<std::vector<Entry>>();
  if (count > kMaxEntries)
    detail::logLine("echo: " + std::to_string(count) + " entries, only the first " + std::to_string(kMaxEntries) +
                    " are probed");
  for (int i = 0; i < count && i < kMaxEntries; ++i) {
    Entry e;
    // Null or unparsable entries are skipped without a reply.
    if (entries[i] && parseEntry(entries[i], e)) list->push_back(std::move(e));
  }
  if (list->empty()) return;
  Impl* d = d_.get();
  if (sweep) {
    std::lock_guard<std::mutex> lock(d->mu);
    if (d->pendingSweep) {
      // A sweep is still waiting: it probes the newer list instead.
      *d->pendingSweep = std::move(*list);
      return;
    }
    d->pendingSweep = list;
    // The job takes the pending list under the lock when it starts. A sweep asked for after that
    // moment therefore queues a new job rather than changing the running one.
    bool queued = d->queue.push(
        [d] {
          std::shared_ptr<std::vector<Entry>> mine;
          {
            std::lock_guard<std::mutex> l(d->mu);
            mine = std::move(d->pendingSweep);
          }
          if (mine) d->run(*mine, true);
        },
        16);
    // When nothing was queued, the slot is cleared so that a later sweep can queue again.
    if (!queued) d->pendingSweep.reset();
    return;
  }
  bool noThread = false;
  // The listed nodes get failed replies only when the push failed and noThread was set. Any other
  // push failure leaves them without a reply.
  if (!d->queue.push([d, list] { d->run(*list, false); }, 16, &noThread) && noThread) {
    // Nothing was probed: each node is answered as not reached.
    for (const Entry& e : *list) d->reply(e, false);
  }
}

}  // namespace dcmSDK
