// The storage server under traffic that DCMTK's tools do not send: colliding
// file names, datasets without their own UID, an element of 1 GiB from a raw
// sender, and deflated transfers from storescu and Orthanc.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "support_dcm.h"
#include "support_net.h"

namespace fs = std::filesystem;
using namespace nettest;

namespace {

// Tests count stored instances through stored(), so files the server is still writing under its
// incoming folder are never taken for stored ones.
struct Server : OwnServer {
  // Stored files (the temporary folder left out).
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    for (auto& f : filesUnder(root))
      if (f.find("/.incoming/") == std::string::npos) out.push_back(f);
    return out;
  }
};

// Counts occurrences rather than lines; the search resumes one byte after each hit, so overlaps
// count, e.g. "aa" in "aaa" gives 2.
size_t countLines(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Options go before host, port and files because storescu takes its arguments in that order; "-v"
// makes it print a line per store response, and callers judge success by counting those lines, not
// by the exit code.
std::string storescu(uint16_t port, const std::vector<std::string>& files, const std::vector<std::string>& opts = {}) {
  std::vector<std::string> argv = {"storescu", "-v", "-aet", "TESTSCU", "-aec", "fernwick"};
  argv.insert(argv.end(), opts.begin(), opts.end());
  argv.push_back("127.0.0.1");
  argv.push_back(str(port));
  argv.insert(argv.end(), files.begin(), files.end());
  std::string out;
  runTool(argv, &out, 60000);
  return out;
}

// ---- a sender speaking the upper layer protocol itself --------------------------

void be16(std::string& s, uint16_t v) {
  // Upper layer headers and lengths are big endian: 0x1234 becomes the bytes 12 34.
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}
void be32(std::string& s, uint32_t v) {
  be16(s, uint16_t(v >> 16));
  be16(s, uint16_t(v));
}
// Dataset and command elements use little endian: 0x1234 becomes 34 12.
void le16(std::string& s, uint16_t v) {
  s.push_back(char(v));
  s.push_back(char(v >> 8));
}
void le32(std::string& s, uint32_t v) {
  le16(s, uint16_t(v));
  le16(s, uint16_t(v >> 16));
}
// An item is its type, a zero byte and a 16-bit length, so a body must stay under 64 KiB; the UIDs
// and nested items here are far smaller.
std::string item(uint8_t type, const std::string& body) {
  std::string s(1, char(type));
  s.push_back(0);
  be16(s, uint16_t(body.size()));
  return s + body;
}
// Implicit VR little endian element; texts padded to even length.
std::string element(uint16_t g, uint16_t e, std::string v, char pad = ' ') {
  // For example, the 25-byte Secondary Capture UID becomes 26 bytes with a trailing NUL, while
  // "RAW^SENDER" (10 bytes) stays as it is.
  if (v.size() % 2) v.push_back(pad);
  std::string s;
  le16(s, g);
  le16(s, e);
  le32(s, uint32_t(v.size()));
  return s + v;
}
std::string us(uint16_t g, uint16_t e, uint16_t v) {
  std::string b;
  le16(b, v);
  return element(g, e, b);
}

// The standard Implicit VR Little Endian transfer syntax and Secondary Capture Image Storage
// class: the only presentation context open() proposes.
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";

// Calls must come in order: open() associates, store() may follow any number of times, release()
// ends the association, and the destructor closes the socket.
class RawSender {
 public:
  ~RawSender() {
    if (fd_ >= 0) close(fd_);
  }

  bool open(uint16_t port, const std::string& callingAE) {
    // If socket() fails, fd_ is -1, connect() fails and open() returns false.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Disables Nagle's algorithm so that each small PDU leaves at once instead of waiting for more
    // data.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
    // AE titles are fixed 16-byte fields: shorter ones get space padding, longer ones are cut.
    auto ae = [](std::string a) {
      a.resize(16, ' ');
      return a;
    };
    std::string body;
    // Protocol version 1, then two reserved bytes.
    be16(body, 1);
    be16(body, 0);
    // Called AE, calling AE and 32 reserved bytes give a fixed part of 68 bytes, which the accept
    // parsing below relies on.
    body += ae("fernwick") + ae(callingAE) + std::string(32, '\0');
    body += item(0x10, "1.2.840.10008.3.1.1.1");
    // Presentation context ID 1 (the ID sendPdv() writes) and three reserved bytes, then the
    // abstract syntax and transfer syntax sub-items.
    body += item(0x20, std::string("\x01\0\0\0", 4) + item(0x30, kSecondaryCapture) + item(0x40, kImplicitLE));
    std::string maxLen;
    be32(maxLen, 16384);
    // User information: maximum PDU length 16384 and an implementation class UID.
    body += item(0x50, item(0x51, maxLen) + item(0x52, "1.2.3.4.5.6.7"));
    if (!sendPdu(0x01, body)) return false;
    uint8_t type = 0;
    std::string ac;
    // Any answer other than A-ASSOCIATE-AC, a reject included, makes open() fail.
    if (!readPdu(type, ac) || type != 0x02) return false;
    // The presentation context's result must be "acceptance".
    for (size_t p = 68; p + 4 <= ac.size();) {
      uint16_t len = uint16_t(uint8_t(ac[p + 2]) << 8 | uint8_t(ac[p + 3]));
      // Byte 6 of that item is the result after the header, context ID and a reserved byte; 0
      // means acceptance. Only the first 0x21 item is checked.
      if (uint8_t(ac[p]) == 0x21) return p + 6 < ac.size() && ac[p + 6] == 0;
      p += 4 + len;
    }
    return false;
  }

  // One C-STORE: the command, then the dataset in fragments that produce()
  // fills (false from it ends the dataset). Returns the status, or -1.
  int store(const std::string& affectedUid, const std::function<bool(std::string&)>& produce) {
    // C-STORE-RQ (command field 1) with a message ID that starts at 1 and grows per store,
    // priority 0, and a data set type other than 0x0101, which tells the peer a dataset follows.
    std::string cmd = element(0, 2, kSecondaryCapture, '\0') + us(0, 0x100, 0x0001) + us(0, 0x110, ++msgId_) +
                      us(0, 0x700, 0) + us(0, 0x800, 0x0000) + element(0, 0x1000, affectedUid, '\0');
    std::string gl;
    le32(gl, uint32_t(cmd.size()));
    // The command group length element, holding the byte count of the rest of the command, goes
    // first; the whole command is one PDV flagged as command and last.
    if (!sendPdv(element(0, 0, gl) + cmd, true, true)) return -1;
    std::string chunk, next;
    // One chunk of lookahead: the next fragment is produced before the current one is sent, so the
    // last can carry the last-fragment flag. With fragments A, B and then false, A goes as
    // not-last and B as last. If produce() returns false at once, no dataset PDV is sent.
    bool more = produce(chunk);
    while (more) {
      more = produce(next);
      if (!sendPdv(chunk, false, !more)) return -1;
      chunk.swap(next);
    }
    // The answer: a command with (0000,0900).
    for (;;) {
      uint8_t type = 0;
      std::string pdu;
      // Only P-DATA-TF PDUs are read; a release, abort or closed socket yields -1.
      if (!readPdu(type, pdu) || type != 0x04) return -1;
      // Each PDV is a 4-byte big-endian length counting the context ID and control bytes, so its
      // data is len - 2 bytes long.
      for (size_t p = 0; p + 6 <= pdu.size();) {
        uint32_t len = uint32_t(uint8_t(pdu[p])) << 24 | uint32_t(uint8_t(pdu[p + 1])) << 16 |
                       uint32_t(uint8_t(pdu[p + 2])) << 8 | uint8_t(pdu[p + 3]);
        std::string data = pdu.substr(p + 6, len - 2);
        // Walks the command elements in implicit little endian and returns the 2-byte value of
        // (0000,0900); for example, bytes 00 A9 give 0xA900.
        for (size_t q = 0; q + 8 <= data.size();) {
          uint16_t g = uint16_t(uint8_t(data[q]) | uint8_t(data[q + 1]) << 8);
          uint16_t e = uint16_t(uint8_t(data[q + 2]) | uint8_t(data[q + 3]) << 8);
          uint32_t l = uint32_t(uint8_t(data[q + 4])) | uint32_t(uint8_t(data[q + 5])) << 8 |
                       uint32_t(uint8_t(data[q + 6])) << 16 | uint32_t(uint8_t(data[q + 7])) << 24;
          if (g == 0 && e == 0x900 && l == 2 && q + 10 <= data.size())
            return uint8_t(data[q + 8]) | uint8_t(data[q + 9]) << 8;
          q += 8 + l;
        }
        p += 4 + len;
      }
    }
  }

  void release() {
    // A-RELEASE-RQ with its four reserved bytes; the single answer read afterwards is not checked.
    sendPdu(0x05, std::string(4, '\0'));
    uint8_t type;
    std::string body;
    readPdu(type, body);
  }

 private:
  bool sendAll(const std::string& s) {
    for (size_t done = 0; done < s.size();) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
      // would end the test process.
      ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  bool sendPdu(uint8_t type, const std::string& body) {
    std::string s(1, char(type));
    s.push_back(0);
    be32(s, uint32_t(body.size()));
    return sendAll(s + body);
  }
  bool sendPdv(const std::string& data, bool command, bool last) {
    std::string pdv;
    // The PDV length counts the two header bytes that follow it: the context ID 1 from open() and
    // the control byte (bit 0 command, bit 1 last fragment).
    be32(pdv, uint32_t(data.size() + 2));
    pdv.push_back(1);
    pdv.push_back(char((command ? 1 : 0) | (last ? 2 : 0)));
    return sendPdu(0x04, pdv + data);
  }
  bool readAll(char* p, size_t n) {
    while (n) {
      ssize_t k = ::recv(fd_, p, n, 0);
      // A zero return means the peer closed, and it is treated as a failure like an error.
      if (k <= 0) return false;
      p += k;
      n -= size_t(k);
    }
    return true;
  }
  bool readPdu(uint8_t& type, std::string& body) {
    char h[6];
    if (!readAll(h, 6)) return false;
    type = uint8_t(h[0]);
    // Bytes 2-5 of the 6-byte header hold the big-endian body length; byte 1 is reserved.
    uint32_t len = uint32_t(uint8_t(h[2])) << 24 | uint32_t(uint8_t(h[3])) << 16 | uint32_t(uint8_t(h[4])) << 8 |
                   uint8_t(h[5]);
    body.assign(len, '\0');
    return readAll(body.data(), len);
  }

  int fd_ = -1;
  // Incremented before use, so the first store carries message ID 1.
  uint16_t msgId_ = 0;
};

// A small dataset: identifying elements, then a few pixels.
std::string smallDataset(const std::string& sop) {
  // Elements are written in ascending tag order.
  std::string ds = element(0x0008, 0x0016, kSecondaryCapture, '\0');
  // An empty sop leaves out the SOP Instance UID element entirely.
  if (!sop.empty()) ds += element(0x0008, 0x0018, sop, '\0');
  ds += element(0x0008, 0x0060, "OT") + element(0x0010, 0x0010, "RAW^SENDER") + element(0x0010, 0x0020, "RAW1") +
        element(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1143.900", '\0') +
        element(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1143.901", '\0') + element(0x7FE0, 0x0010, "pixels!!");
  return ds;
}

}  // namespace

TEST(NetReceive, DistinctInstancesNeverShareAFile) {
  recordMessages();
  Server srv;
  ASSERT_NE(srv.port, 0);
  // Both are 27 + 100 + 4 = 131 bytes and differ only in their last four characters, so any name
  // kept from their start would collide.
  const std::string longA = "1.2.826.0.1.3680043.2.1143." + std::string(100, '1') + "7777";
  const std::string longB = "1.2.826.0.1.3680043.2.1143." + std::string(100, '1') + "8888";
  ASSERT_EQ(longA.size(), 131u);
  // Pairs that sanitise or shorten to the same name.
  const std::pair<std::string, std::string> pairs[] = {
      {"1.2.3.4/5", "1.2.3.4_5"},
      {"..", "__"},
      {longA, longB},
  };
  std::string dir = newDir("pairs");
  std::vector<std::string> files;
  std::map<std::string, std::string> sumBySop;
  int i = 0;
  // The loop writes six files; i is incremented before writeTagged reads it, so its third argument
  // runs 17, 18, and so on.
  for (auto& [a, b] : pairs)
    for (auto& uid : {a, b}) {
      std::string f = dir + "/f" + std::to_string(i++) + ".dcm";
      dcmfixtures::writeTagged(f, {{0x00080018, uid}}, 16 + i, 16);
      files.push_back(f);
      sumBySop[uid] = pixelSum(f);
    }
  std::string out = storescu(srv.port, files);
  ASSERT_EQ(countLines(out, "Received Store Response (Success)"), files.size()) << out;
  // storescu's success lines can come before the server reports each file, so the test waits for
  // one stored message per file.
  ASSERT_TRUE(waitMessages([&](auto& all) { return countOf(all, dcmSDK::DCM_MSG_IMAGE_STORED) >= files.size(); }));

  // Every acknowledged instance is on disk, in a file of its own.
  auto check = [&] {
    std::set<std::string> onDisk;
    for (auto& f : srv.stored()) {
      std::string sop = sopOf(f);
      EXPECT_TRUE(onDisk.insert(sop).second) << "two files of " << sop;
      ASSERT_TRUE(sumBySop.count(sop)) << f;
      EXPECT_EQ(pixelSum(f), sumBySop[sop]) << f;
    }
    EXPECT_EQ(onDisk.size(), files.size());
  };
  check();
  // Each message's folder and file name must lead to the file that holds the SOP it reports.
  for (auto& m : messagesOf(dcmSDK::DCM_MSG_IMAGE_STORED))
    EXPECT_EQ(sopOf(srv.root + "/" + m.rec->folder + m.rec->fileName), m.rec->sopInstanceUID);

  // The same instances again replace themselves.
  out = storescu(srv.port, files);
  EXPECT_EQ(countLines(out, "Received Store Response (Success)"), files.size()) << out;
  check();
}

TEST(NetReceive, DatasetWithoutUidIsStoredOncePerContent) {
  recordMessages();
  Server srv;
  ASSERT_NE(srv.port, 0);
  // The same dataset from two senders (other AE title, other UID in the
  // command), then a different one.
  auto send = [&](const std::string& ae, const std::string& affected, const std::string& ds) {
    RawSender s;
    EXPECT_TRUE(s.open(srv.port, ae));
    bool sent = false;
    int status = s.store(affected, [&](std::string& chunk) {
      if (sent) return false;
      chunk = ds;
      return sent = true;
    });
    s.release();
    return status;
  };
  std::string ds = smallDataset("");
  // Status 0 is success; the second sender differs in AE title and affected UID, but the dataset
  // bytes are the same.
  EXPECT_EQ(send("FIRST", "1.2.3.100", ds), 0);
  EXPECT_EQ(send("SECOND-SENDER", "1.2.3.200", ds), 0);
  ASSERT_TRUE(waitMessages([&](auto& all) { return countOf(all, dcmSDK::DCM_MSG_IMAGE_STORED) >= 2; }));
  EXPECT_EQ(srv.stored().size(), 1u);
  auto recs = messagesOf(dcmSDK::DCM_MSG_IMAGE_STORED);
  // Identical content without a UID lands under one file name for both senders.
  EXPECT_STREQ(recs[0].rec->fileName, recs[1].rec->fileName);
  std::string other = ds;
  // Changing only the pixel bytes makes different content, which must give a second file.
  other.replace(other.find("pixels!!"), 8, "pixels??");
  EXPECT_EQ(send("FIRST", "1.2.3.300", other), 0);
  ASSERT_TRUE(waitMessages([&](auto& all) { return countOf(all, dcmSDK::DCM_MSG_IMAGE_STORED) >= 3; }));
  EXPECT_EQ(srv.stored().size(), 2u);
}

TEST(NetReceive, GigabyteElementKeepsMemoryBounded) {
  recordMessages();
  Server srv;
  ASSERT_NE(srv.port, 0);
  // 2^30 = 1,073,741,824 bytes, sent in 16000-byte chunks: 67108 full ones and a last one of 13824
  // bytes.
  constexpr uint32_t kElement = 1u << 30;
  // Resident growth allowed while receiving: a few PDU buffers; with the
  // address sanitizer, also its quarantine of freed blocks (256 MiB).
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t kBound = 384ull << 20;
#else
  constexpr uint64_t kBound = 64ull << 20;
#endif
  const std::string sop = "1.2.826.0.1.3680043.2.1143.902";
  std::string head = smallDataset(sop);
  // Cuts at the little-endian bytes of tag (7FE0,0010), removing the small pixel element so that a
  // 1 GiB one can be declared in its place and streamed.
  head.resize(head.find(std::string("\xE0\x7F\x10\x00", 4)));
  le16(head, 0x7FE0);
  le16(head, 0x0010);
  le32(head, kElement);

  bool opened = false;
  int status = -1;
  const uint64_t growth = dcmtest::residentGrowth([&] {
    RawSender s;
    // opened is kept outside the lambda so that a failed association is reported by the ASSERT
    // below rather than passing silently.
    if (!(opened = s.open(srv.port, "RAWSCU"))) return;
    uint64_t left = kElement;
    bool headSent = false;
    const std::string zeros(16000, '\0');
    status = s.store(sop, [&](std::string& chunk) {
      if (!headSent) {
        chunk = head;
        return headSent = true;
      }
      if (left == 0) return false;
      // The producer returns the head, then zero chunks until left reaches 0, then false.
      chunk.assign(zeros, 0, size_t(std::min<uint64_t>(left, zeros.size())));
      left -= chunk.size();
      return true;
    });
    s.release();
  });
  ASSERT_TRUE(opened);
  EXPECT_EQ(status, 0);
  EXPECT_LT(growth, kBound) << "resident size grew by " << (growth >> 20) << " MiB";
  ASSERT_TRUE(waitMessages([&](auto& all) { return countOf(all, dcmSDK::DCM_MSG_IMAGE_STORED) >= 1; }));
  auto stored = srv.stored();
  ASSERT_EQ(stored.size(), 1u);
  // The file holds the header and other elements besides the element, so it is larger than 1 GiB.
  EXPECT_GT(fs::file_size(stored[0]), uint64_t(kElement));
  // Removes the 1 GiB file at once rather than leaving it on disk.
  fs::remove(stored[0]);
}

TEST(NetReceive, DeflatedTransfersAreStored) {
  recordMessages();
  Server srv;
  ASSERT_NE(srv.port, 0);
  auto& defl = dcmtest::series("ct_deflated");
  auto& plain = dcmtest::series("ct_ele");
  std::map<std::string, std::string> sums;
  // Sums are keyed by SOP across both series, so a SOP present in both would keep only the later
  // sum.
  for (auto* s : {&defl, &plain})
    for (auto& f : s->files) sums[sopOf(f)] = pixelSum(f);

  // storescu offering only deflated contexts.
  std::string out = storescu(srv.port, plain.files, {"-xd"});
  EXPECT_EQ(countLines(out, "Received Store Response (Success)"), plain.files.size()) << out;
  EXPECT_NE(out.find("Deflated"), std::string::npos) << out;

  // Orthanc holding deflated files sends them on with C-MOVE.
  Orthanc orthanc;
  ASSERT_TRUE(orthanc.start(false, srv.port));
  out.clear();
  std::vector<std::string> argv = {"storescu", "-xd", "-aet", "TESTSCU", "-aec", "ORTHANC", "127.0.0.1",
                                   str(orthanc.port)};
  argv.insert(argv.end(), defl.files.begin(), defl.files.end());
  // Loads the deflated files into Orthanc so that it holds them when the retrieve below asks for
  // them.
  ASSERT_EQ(runTool(argv, &out), 0) << out;
  dcmSDK::dcmReader r;
  char st[128], se[128];
  ASSERT_TRUE(r.setFile(defl.files[0].c_str()));
  r.readDicomTagString(0x0020, 0x000D, st, sizeof st);
  r.readDicomTagString(0x0020, 0x000E, se, sizeof se);
  dcmSDK::dcmGet get;
  ASSERT_TRUE(get.getSeriesByUID("127.0.0.1", str(orthanc.port).c_str(), "ORTHANC", "", st, se,
                                 newDir("down").c_str(), "P", "1", "CT"));
  size_t want = plain.files.size() + defl.files.size();
  // Both the storescu files and those from Orthanc must arrive.
  ASSERT_TRUE(waitMessages([&](auto& all) { return countOf(all, dcmSDK::DCM_MSG_IMAGE_STORED) >= want; }, 20000));
  auto recs = messagesOf(dcmSDK::DCM_MSG_IMAGE_STORED);
  EXPECT_EQ(recs.size(), want);
  bool deflatedKept = false;
  for (auto& m : recs) {
    std::string path = srv.root + "/" + m.rec->folder + m.rec->fileName;
    EXPECT_EQ(pixelSum(path), sums[m.rec->sopInstanceUID]) << path;
    dcmSDK::dcmReader rr;
    char ts[128] = "";
    ASSERT_TRUE(rr.setFile(path.c_str()));
    rr.readDicomTagString(0x0002, 0x0010, ts, sizeof ts);
    // 1.2.840.10008.1.2.1.99 is Deflated Explicit VR Little Endian; at least one stored file must
    // have kept it.
    deflatedKept |= std::string(ts) == "1.2.840.10008.1.2.1.99";
  }
  EXPECT_TRUE(deflatedKept);
  EXPECT_TRUE(waitMessages([](auto& all) { return countOf(all, dcmSDK::DCM_MSG_GET_READY) >= 1; }, 5000));
}

// A media directory stored by a peer under an image class is refused and not
// kept: one written without its meta header (only its group 0004 elements
// tell it), and a dataset whose SOP Class UID names the directory class.
// An image sent next on the same association is stored as ever.
TEST(NetReceive, MediaDirectoryIsRefusedAndNotKept) {
  recordMessages();
  Server srv;
  ASSERT_NE(srv.port, 0);
  const std::string media = newDir("media");
  fs::create_directories(media + "/IMAGES");
  dcmfixtures::writeTagged(media + "/IMAGES/IM1", {{0x00080018, "1.2.826.0.1.3680043.2.1143.950"}});
  // dcmmkdir builds a DICOMDIR over IMAGES; dcmconv -F writes it without a meta header, and +ti
  // writes it in implicit VR little endian, the one syntax the raw context offers.
  ASSERT_TRUE(dcmtest::run("cd '" + media + "' && dcmmkdir +I +r IMAGES && dcmconv -F +ti DICOMDIR dataset"));
  std::ifstream in(media + "/dataset", std::ios::binary);
  const std::string directory((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Bytes 04 00 are group 0004 in little endian, so the dataset opens with directory elements.
  ASSERT_EQ(directory.substr(0, 2), std::string("\x04\x00", 2));
  std::string named = smallDataset("1.2.826.0.1.3680043.2.1143.951");
  // The replaced span is the original element's full length, so the shorter 1.2.840.10008.1.3.10
  // (Media Storage Directory Storage) element fits whatever its size.
  named.replace(0, element(0x0008, 0x0016, kSecondaryCapture, '\0').size(),
                element(0x0008, 0x0016, "1.2.840.10008.1.3.10", '\0'));

  RawSender s;
  ASSERT_TRUE(s.open(srv.port, "RAWSCU"));
  auto store = [&](const std::string& affected, const std::string& ds) {
    bool sent = false;
    return s.store(affected, [&](std::string& chunk) {
      if (sent) return false;
      chunk = ds;
      return sent = true;
    });
  };
  const struct {
    const char* what;
    const std::string& dataset;
  } cases[] = {{"without meta header", directory}, {"naming the directory class", named}};
  // 0xA900 is the DICOM status for a dataset that does not match its SOP class; both cases share
  // one affected UID and one association.
  for (auto& c : cases) EXPECT_EQ(store("1.2.826.0.1.3680043.2.1143.952", c.dataset), 0xA900) << c.what;
  const std::string image = "1.2.826.0.1.3680043.2.1143.953";
  // The same association, after the two refusals, must still store an ordinary image.
  EXPECT_EQ(store(image, smallDataset(image)), 0);
  s.release();
  ASSERT_TRUE(waitMessages([&](auto& all) { return countOf(all, dcmSDK::DCM_MSG_IMAGE_STORED) >= 1; }));
  auto recs = messagesOf(dcmSDK::DCM_MSG_IMAGE_STORED);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(std::string(recs[0].rec->sopInstanceUID), image);
  auto stored = srv.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(sopOf(stored[0]), image);
}

// Instances whose UIDs a record cannot hold as they stand (bytes outside
// ASCII in a file without Specific Character Set, or longer than its 255
// bytes with a multi-byte character where it ends), each sent twice in turn
// by storescu: every store is a success, each instance has one file, named
// the same every time, and no file holds another's.
TEST(NetReceive, UidsARecordCannotHoldAsTheyStandAreStoredOnceEach) {
  // Repeats "1234567890" to reach size and then cuts: digits("1.2.", 6) gives "1.2.12".
  auto digits = [](std::string s, size_t size) {
    while (s.size() < size) s += "1234567890";
    return s.substr(0, size);
  };
  const std::string latin = digits("1.2.826.0.1.3680043.2.1143.960.", 40);
  // 252 digits plus the 4-byte character make 256 bytes, padding brings it to 280, and the Latin-1
  // byte becomes byte 281; each UID in the case pads to 290 and adds 10 distinct digits, 300 bytes
  // in all.
  const std::string shared =
      digits(digits("1.2.826.0.1.3680043.2.1143.961.", 252) + "\xF0\x9F\x98\x80", 280) + "\xE9";
  const struct {
    const char* what;
    std::vector<std::string> uids;
  } cases[] = {
      {"a Latin-1 byte", {digits(latin + "\xE9", 70), digits(latin + "\xE8", 70)}},
      {"300 bytes, a 4-byte character at bytes 253-256, a Latin-1 byte after it",
       {digits(shared, 290) + "1111111111", digits(shared, 290) + "2222222222"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts a fresh server and message record, so the counts below are per case.
    recordMessages();
    Server srv;
    ASSERT_NE(srv.port, 0);
    const std::string dir = newDir("unheld");
    std::vector<std::string> files;
    std::map<std::string, size_t> instanceBySum;
    for (size_t i = 0; i < c.uids.size(); ++i) {
      files.push_back(dir + "/f" + std::to_string(i) + ".dcm");
      dcmfixtures::writeTagged(files.back(), {{0x00080018, c.uids[i]}}, 16 + int(i), 16);
      instanceBySum[pixelSum(files.back())] = i;
    }
    // The pixel sums must differ, since a sum is all that identifies an instance below.
    ASSERT_EQ(instanceBySum.size(), files.size());
    // The order is f0, f1, f0, f1, so each instance is stored once and then stored again.
    std::vector<std::string> twice = files;
    twice.insert(twice.end(), files.begin(), files.end());
    const std::string out = storescu(srv.port, twice);
    EXPECT_EQ(countLines(out, "Received Store Response (Success)"), twice.size()) << out;
    // On timeout the count is reported and the next case still runs.
    if (!waitMessages([&](auto& all) { return countOf(all, dcmSDK::DCM_MSG_IMAGE_STORED) >= twice.size(); })) {
      ADD_FAILURE() << "stored: " << messagesOf(dcmSDK::DCM_MSG_IMAGE_STORED).size();
      continue;
    }

    std::map<size_t, std::set<std::string>> namesOf;
    for (auto& m : messagesOf(dcmSDK::DCM_MSG_IMAGE_STORED)) {
      const std::string path = srv.root + "/" + m.rec->folder + m.rec->fileName;
      ASSERT_TRUE(instanceBySum.count(pixelSum(path))) << path;
      // Collects every file name reported for an instance across both rounds; each instance must
      // have exactly one.
      namesOf[instanceBySum[pixelSum(path)]].insert(m.rec->fileName);
    }
    EXPECT_EQ(namesOf.size(), files.size());
    for (auto& [instance, names] : namesOf) EXPECT_EQ(names.size(), 1u) << instance;
    std::set<std::string> sums;
    for (auto& f : srv.stored()) sums.insert(pixelSum(f));
    EXPECT_EQ(srv.stored().size(), files.size());
    // As many distinct sums as files means no file holds another instance's content.
    EXPECT_EQ(sums.size(), files.size());
  }
}

// An image carrying a stray element of group 0004 (a File-set ID, say) is
// an image, not a media directory: storescu's store of it is a success, and
// it is described as any image, whole, received or read from its file.
TEST(NetReceive, ImageWithAStrayDirectoryElementIsStored) {
  recordMessages();
  Server srv;
  ASSERT_NE(srv.port, 0);
  const std::string dir = newDir("stray");
  const struct {
    uint32_t tag;
    const char* value;
  } cases[] = {{0x00041130, "STRAY"}, {0x00041500, "IMAGES\\IM1"}};
  std::vector<std::string> files;
  for (auto& c : cases) {
    // n is "1" and then "2", which gives the SOP UIDs ending in 971 and 972 checked at the end.
    const std::string n = std::to_string(files.size() + 1);
    files.push_back(dir + "/f" + n + ".dcm");
    dcmfixtures::writeTagged(files.back(), {{c.tag, c.value},
                                            {0x00100010, "STRAY^IMAGE"},
                                            {0x00080018, "1.2.826.0.1.3680043.2.1143.97" + n}});
  }
  for (auto& f : files) {
    dcmSDK::DCM_MESSAGE rec;
    std::string why;
    // why receives the reason when the file cannot be described.
    EXPECT_TRUE(dcmSDK::dcmServer::describeFile(f.c_str(), 0, rec, &why)) << f << ": " << why;
    EXPECT_STREQ(rec.patientName, "STRAY^IMAGE") << f;
  }
  const std::string out = storescu(srv.port, files);
  EXPECT_EQ(countLines(out, "Received Store Response (Success)"), files.size()) << out;
  ASSERT_TRUE(waitMessages([&](auto& all) { return countOf(all, dcmSDK::DCM_MSG_IMAGE_STORED) >= files.size(); }));
  std::set<std::string> uids;
  for (auto& m : messagesOf(dcmSDK::DCM_MSG_IMAGE_STORED)) {
    EXPECT_STREQ(m.rec->patientName, "STRAY^IMAGE");
    uids.insert(m.rec->sopInstanceUID);
  }
  // Both images were stored as images, not refused as directories.
  EXPECT_EQ(uids, (std::set<std::string>{"1.2.826.0.1.3680043.2.1143.971", "1.2.826.0.1.3680043.2.1143.972"}));
  EXPECT_EQ(srv.stored().size(), files.size());
}
