// The sender's (dcmSDK::dcmSender) peak resident size, CPU time and wall
// time while it sends one multi-frame file of about 1 GB to DCMTK's
// storescp on 127.0.0.1, for each compressed syntax it sends as stored:
//
// - uncompressed: 512 x 512 16-bit frames in explicit VR little endian (the
//   reference, measured in the same run);
// - rle, jpeg_lossless (process 14, first-order prediction), jpeg_ls
//   (lossless): the same frame encoded once in this process by DCMTK's
//   encoders, its one fragment repeated as every frame of the file;
// - idle: a child that sets up the library and sends nothing, the floor.
//
// The frame is a smooth image under twelve bits of noise, so that lossless
// coding saves little: JPEG and JPEG-LS about a fifth (each file holds about
// 2,550 frames against the uncompressed file's 2,048), RLE nothing (the
// noise breaks its runs; its frames come out a little larger than the
// samples). Every file is Multi-frame Grayscale Word Secondary Capture, its
// attributes written by DCMTK and its pixel data appended a frame at a time,
// into a temporary folder below /tmp (about 4 GB, removed at the end).
//
// Each send runs in a fresh process (this program run again with --child=send)
// against a storescp of its own that accepts every syntax it knows and
// stores nothing. A send counts only when the library reported it done,
// storescp received exactly one store request, and the data set arrived in
// the file's own syntax (not decoded on the way); anything else is an error,
// not a reading.
//
// Counters: file_MB, frames, peak_MB (the child's VmHWM as it ends), user_s
// and sys_s (the child's CPU time), wall_s (from start to the child's end),
// peak_vs_uncompressed (peak_MB over the uncompressed send's), and
// peak_per_file (peak_MB over file_MB). A table of the same follows the
// benchmark output.
//
// FW_SEND_PEAK_MB sets the size of each file in MB (default 1024);
// FW_SEND_PEAK_ROUNDS the sends per case (default 1; the peak is the
// highest, the times the median).
//
// Run (inside the loopback-only namespace):
//   scripts/isolated build-bench/bench/dcmsdk/bench_send_peak
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include "bench/support/spawn.h"
#include "dcmsdk/dcmSDK.h"
#include "tests/support/loopback.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 512;
constexpr size_t kFrameBytes = size_t(kSide) * kSide * 2;

int envInt(const char* name, int fallback, int least) {
  const char* v = std::getenv(name);
  return std::max(least, v && *v ? std::atoi(v) : fallback);
}

// ---- the child: one send, its peak -------------------------------------------

std::atomic<int> g_end{0};  // 1 done, 2 failed

void onMessage(uint32_t type, void* data) {
  if (type == dcmSDK::DCM_MSG_IMAGE_STORED) delete static_cast<dcmSDK::DCM_MESSAGE*>(data);
  if (type == dcmSDK::DCM_MSG_SEND_DONE) g_end = 1;
  if (type == dcmSDK::DCM_MSG_SEND_FAILED) g_end = 2;
}

void onLog(const char* line) {
  std::printf("log: %s\n", line);
  std::fflush(stdout);
}

// The peak resident size of this process so far, in kB (0: unknown).
long vmHwmKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Sends `path` (empty: nothing) to storescp at 127.0.0.1:port; prints
// "end done|failed|timeout" and "hwm_kB <n>". Exit 0 only when the library
// reported the send done.
int runChild(const std::string& path, const std::string& port) {
  dcmSDK::setLogCallback(onLog);
  dcmSDK::setMsgCallback(onMessage);
  int status = 0;
  if (!path.empty()) {
    dcmSDK::dcmSender s;
    s.setIP("127.0.0.1", port.c_str());
    s.setCalledAE("STORESCP");
    if (!s.send(1, path.c_str())) {
      std::printf("end refused\n");
      status = 4;
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
      while (g_end == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      while (s.isSending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::printf("end %s\n", g_end == 1 ? "done" : g_end == 2 ? "failed" : "timeout");
      status = g_end == 1 ? 0 : 3;
    }
  }
  std::printf("hwm_kB %ld\n", vmHwmKb());
  std::fflush(stdout);
  return status;
}

// ---- the files -----------------------------------------------------------------

// A smooth image (two slow waves over a ramp) under twelve bits of noise.
std::vector<Uint16> makeFrame() {
  std::vector<Uint16> px(size_t(kSide) * kSide);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      const double smooth = 24000 + 9000 * std::sin(x / 37.0) * std::cos(y / 53.0) + 20.0 * (x + y);
      px[size_t(y) * kSide + size_t(x)] = Uint16(long(smooth) + long(state >> 52));
    }
  return px;
}

void check(const OFCondition& c, const std::string& what) {
  if (c.bad()) throw std::runtime_error(what + ": " + c.text());
}

// The attributes of the image, everything but its pixel data.
void putAttributes(DcmDataset* d, int frames, int serial) {
  const std::string uid = "1.2.826.0.1.3680043.2.1143.77." + std::to_string(serial);
  check(d->putAndInsertString(DCM_SOPClassUID, UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage), "class");
  check(d->putAndInsertString(DCM_SOPInstanceUID, (uid + ".3").c_str()), "instance");
  d->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.77.1");
  d->putAndInsertString(DCM_SeriesInstanceUID, (uid + ".2").c_str());
  d->putAndInsertString(DCM_PatientName, "Send^Peak");
  d->putAndInsertString(DCM_PatientID, "SENDPEAK");
  d->putAndInsertString(DCM_Modality, "OT");
  d->putAndInsertString(DCM_ConversionType, "WSD");
  d->putAndInsertString(DCM_SeriesNumber, std::to_string(serial).c_str());
  d->putAndInsertString(DCM_InstanceNumber, "1");
  d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  d->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
  d->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
  d->putAndInsertString(DCM_FrameTime, "40");
  d->putAndInsertUint16(DCM_Rows, kSide);
  d->putAndInsertUint16(DCM_Columns, kSide);
  d->putAndInsertUint16(DCM_BitsAllocated, 16);
  d->putAndInsertUint16(DCM_BitsStored, 16);
  d->putAndInsertUint16(DCM_HighBit, 15);
  d->putAndInsertUint16(DCM_PixelRepresentation, 0);
}

// The frame as the one fragment of a single-frame file in `xs`.
std::string encodeFrame(const std::vector<Uint16>& px, E_TransferSyntax xs) {
  DcmFileFormat ff;
  DcmDataset* d = ff.getDataset();
  putAttributes(d, 1, 0);
  check(d->putAndInsertUint16Array(DCM_PixelData, px.data(), static_cast<unsigned long>(px.size())), "pixels");
  DJ_RPLossless jpeg(1, 0);
  DJLSRepresentationParameter jls(0, OFTrue);
  DcmRLERepresentationParameter rle;
  const DcmRepresentationParameter* p = &jpeg;
  if (xs == EXS_RLELossless) p = &rle;
  if (xs == EXS_JPEGLSLossless) p = &jls;
  check(d->chooseRepresentation(xs, p), std::string("encoding as ") + DcmXfer(xs).getXferName());
  DcmElement* el = nullptr;
  check(d->findAndGetElement(DCM_PixelData, el), "pixel data");
  DcmPixelSequence* seq = nullptr;
  check(static_cast<DcmPixelData*>(el)->getEncapsulatedRepresentation(xs, p, seq), "fragments");
  DcmPixelItem* item = nullptr;
  Uint8* bytes = nullptr;
  if (!seq || seq->card() != 2 || seq->getItem(item, 1).bad() || item->getUint8Array(bytes).bad() || !bytes)
    throw std::runtime_error(std::string("the encoder did not give one fragment: ") + DcmXfer(xs).getXferName());
  return std::string(reinterpret_cast<const char*>(bytes), item->getLength());
}

void putLe(std::string& s, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(char(v >> (8 * i)));
}

// Pixel data header (explicit VR little endian): tag, VR, reserved, length.
std::string pixelHeader(const char* vr, uint32_t length) {
  std::string h;
  putLe(h, 0x7FE0, 2);
  putLe(h, 0x0010, 2);
  h += vr;
  putLe(h, 0, 2);
  putLe(h, length, 4);
  return h;
}

std::string itemHeader(uint16_t element, uint32_t length) {
  std::string h;
  putLe(h, 0xFFFE, 2);
  putLe(h, element, 2);
  putLe(h, length, 4);
  return h;
}

// Writes the attributes with DCMTK, then the pixel data by hand behind
// them: `frame` (a padded fragment, or raw samples) `frames` times, so that
// the file never sits in memory whole.
void writeFile(const std::string& path, E_TransferSyntax xs, const std::string& frame, int frames, int serial) {
  {
    DcmFileFormat ff;
    putAttributes(ff.getDataset(), frames, serial);
    check(ff.saveFile(path.c_str(), xs, EET_ExplicitLength, EGL_withoutGL), "saving " + path);
  }
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) throw std::runtime_error("cannot append to " + path);
  std::vector<char> buf(8 << 20);
  std::setvbuf(f, buf.data(), _IOFBF, buf.size());
  bool ok = true;
  auto put = [&](const std::string& s) { ok = ok && std::fwrite(s.data(), 1, s.size(), f) == s.size(); };
  if (DcmXfer(xs).isEncapsulated()) {
    put(pixelHeader("OB", 0xFFFFFFFFu));
    put(itemHeader(0xE000, 0));  // empty offset table
    const std::string head = itemHeader(0xE000, uint32_t(frame.size()));
    for (int i = 0; i < frames; ++i) {
      put(head);
      put(frame);
    }
    put(itemHeader(0xE0DD, 0));
  } else {
    const uint64_t length = uint64_t(frame.size()) * uint64_t(frames);
    if (length >= 0xFFFFFFFFu) throw std::runtime_error("too many frames for one uncompressed value");
    put(pixelHeader("OW", uint32_t(length)));
    for (int i = 0; i < frames; ++i) put(frame);
  }
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

struct Case {
  const char* name;
  E_TransferSyntax xs;
};
const Case kCases[] = {{"uncompressed", EXS_LittleEndianExplicit},
                       {"rle", EXS_RLELossless},
                       {"jpeg_lossless", EXS_JPEGProcess14SV1},
                       {"jpeg_ls", EXS_JPEGLSLossless}};

struct File {
  std::string path;
  E_TransferSyntax xs = EXS_Unknown;
  int frames = 0;
  double mb = 0;
};

// The temporary folder (the storescp log and the child's output go there
// too) and, once a case needs them, the files.
struct Files {
  std::string dir, error;
  std::map<std::string, File> byName;
  bool written = false;
  double writeSeconds = 0;

  Files() {
    char tmpl[] = "/tmp/fw-bench-send-peak-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
      dir = tmpl;
    } else {
      error = "cannot make a folder below /tmp";
    }
  }
  ~Files() { removeAll(); }
  void removeAll() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
    dir.clear();
  }

  // False (with the reason in `error`) when the files cannot be had.
  bool write() {
    if (written || !error.empty()) return written;
    try {
      make();
      written = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    return written;
  }

  void make() {
    const uint64_t target = uint64_t(envInt("FW_SEND_PEAK_MB", 1024, 1)) << 20;
    struct statvfs vfs{};
    const uint64_t need = target * std::size(kCases) + (uint64_t(64) << 20);
    if (statvfs(dir.c_str(), &vfs) == 0 && uint64_t(vfs.f_bavail) * vfs.f_frsize < need)
      throw std::runtime_error("not enough free space below /tmp: " + std::to_string(need >> 20) + " MB needed");
    const auto t0 = std::chrono::steady_clock::now();
    OFLog::getLogger("dcmtk").setLogLevel(OFLogger::WARN_LOG_LEVEL);
    DJEncoderRegistration::registerCodecs();
    DJLSEncoderRegistration::registerCodecs();
    DcmRLEEncoderRegistration::registerCodecs();
    const std::vector<Uint16> px = makeFrame();
    int serial = 1;
    for (const Case& c : kCases) {
      std::string frame;
      if (DcmXfer(c.xs).isEncapsulated()) {
        frame = encodeFrame(px, c.xs);
        if (frame.size() % 2) frame.push_back('\0');
      } else {
        frame.assign(reinterpret_cast<const char*>(px.data()), kFrameBytes);
      }
      File f;
      f.path = dir + "/" + c.name + ".dcm";
      f.xs = c.xs;
      f.frames = int(std::max<uint64_t>(1, (target + frame.size() / 2) / frame.size()));
      writeFile(f.path, c.xs, frame, f.frames, serial++);
      f.mb = double(fs::file_size(f.path)) / (1 << 20);
      byName[c.name] = f;
    }
    DJEncoderRegistration::cleanup();
    DJLSEncoderRegistration::cleanup();
    DcmRLEEncoderRegistration::cleanup();
    // Later sends should not meet this writeback.
    sync();
    writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

Files* g_files = nullptr;

Files& files() {
  if (!g_files) g_files = new Files;
  return *g_files;
}

// ---- one send, measured --------------------------------------------------------

bool canConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Reading {
  double peakMb = 0, userS = 0, sysS = 0, wallS = 0;
  std::string error;  // empty: the file arrived as it is stored
};

// storescp logs at info level, with the data sets' transfer syntax (from
// dcmdata's debug output), to standard output.
std::string storescpLogConfig() {
  const std::string path = files().dir + "/storescp-log.cfg";
  std::ofstream(path) << "log4cplus.rootLogger = INFO, out\n"
                         "log4cplus.logger.dcmtk.dcmdata = DEBUG\n"
                         "log4cplus.appender.out = log4cplus::ConsoleAppender\n"
                         "log4cplus.appender.out.layout = log4cplus::PatternLayout\n"
                         "log4cplus.appender.out.layout.ConversionPattern = %P: %m%n\n";
  return path;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Transfer syntaxes of the data sets storescp read, the commands' own
// (implicit little endian) left out.
std::vector<std::string> dataSetSyntaxes(const std::string& log) {
  std::vector<std::string> out;
  const std::string key = "DcmDataset::read() TransferSyntax=\"";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    const size_t from = at + key.size(), to = log.find('"', from);
    if (to == std::string::npos) break;
    std::string name = log.substr(from, to - from);
    if (name != DcmXfer(EXS_LittleEndianImplicit).getXferName()) out.push_back(name);
  }
  return out;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// One child run: the sender sends `file` (none: the idle child) to a
// storescp of its own.
Reading measure(const File* file) {
  Reading r;
  const std::string dir = files().dir;
  const std::string scpLog = dir + "/storescp.log", childOut = dir + "/child.out";
  uint16_t port = 0;
  pid_t scp = -1;
  if (file) {
    for (int attempt = 0; attempt < 5 && scp < 0; ++attempt) {
      port = fwtest::freeLoopbackPort();
      const int fd = open(scpLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      scp = benchsupport::spawn(
          {"storescp", "-lc", storescpLogConfig(), "+xa", "--ignore", "-aet", "STORESCP", std::to_string(port)}, fd);
      close(fd);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (scp > 0 && !canConnect(port) && std::chrono::steady_clock::now() < until) {
        if (waitpid(scp, nullptr, WNOHANG) == scp) {
          scp = -1;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      if (scp > 0 && !canConnect(port)) {
        kill(-scp, SIGKILL);
        waitpid(scp, nullptr, 0);
        scp = -1;
      }
    }
    if (scp < 0) {
      r.error = "storescp did not start (is DCMTK's storescp installed?)";
      return r;
    }
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const int out = open(childOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t child =
      benchsupport::spawn({self, "--child=send", file ? file->path : std::string(), std::to_string(port)}, out);
  close(out);
  int status = 0;
  rusage ru{};
  bool reaped = false;
  const auto until = t0 + std::chrono::minutes(20);
  while (child > 0 && !reaped) {
    const pid_t got = wait4(child, &status, WNOHANG, &ru);
    if (got == child) {
      reaped = true;
    } else if (got < 0 || std::chrono::steady_clock::now() > until) {
      kill(-child, SIGKILL);
      reaped = wait4(child, &status, 0, &ru) == child;
      r.error = "the sending process did not end in time";
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  r.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (scp > 0) {
    kill(-scp, SIGTERM);
    waitpid(scp, nullptr, 0);
  }
  if (child < 0) r.error = "cannot start " + self;
  if (!r.error.empty()) return r;
  r.userS = seconds(ru.ru_utime);
  r.sysS = seconds(ru.ru_stime);
  const std::string said = readAll(childOut);
  const size_t hwm = said.find("hwm_kB ");
  if (hwm != std::string::npos) r.peakMb = std::atof(said.c_str() + hwm + 7) / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || hwm == std::string::npos) {
    r.error = "the send did not succeed (" +
              (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0)) +
              "):\n" + said;
    return r;
  }
  if (!file) return r;
  const std::string log = readAll(scpLog);
  const size_t stores = countOf(log, "Received Store Request");
  const std::vector<std::string> syntaxes = dataSetSyntaxes(log);
  const std::string want = DcmXfer(file->xs).getXferName();
  if (stores != 1 || syntaxes.size() != 1 || syntaxes[0] != want) {
    std::string got;
    for (auto& s : syntaxes) got += (got.empty() ? "" : ", ") + s;
    r.error = "storescp received " + std::to_string(stores) + " store request(s), data sets in [" + got +
              "], expected one in " + want;
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What a case measured over its rounds: the highest peak, median times.
struct Result {
  std::string name, syntax, error;
  double fileMb = 0, peakMb = 0, userS = 0, sysS = 0, wallS = 0;
  int frames = 0, rounds = 0;
  bool measured = false;
};

std::vector<Result> g_results;
Result g_reference;  // the uncompressed send, once measured

Result run(const std::string& name, int rounds) {
  Result res;
  res.name = name;
  const File* file = nullptr;
  if (name != "idle") {
    if (!files().write()) {
      res.error = "the files could not be written: " + files().error;
      return res;
    }
    auto it = files().byName.find(name);
    if (it == files().byName.end()) {
      res.error = "no file";
      return res;
    }
    file = &it->second;
    res.syntax = DcmXfer(file->xs).getXferName();
    res.fileMb = file->mb;
    res.frames = file->frames;
  }
  std::vector<double> user, sys, wall;
  for (int i = 0; i < rounds; ++i) {
    const Reading r = measure(file);
    if (!r.error.empty()) {
      res.error = r.error;
      return res;
    }
    res.peakMb = std::max(res.peakMb, r.peakMb);
    user.push_back(r.userS);
    sys.push_back(r.sysS);
    wall.push_back(r.wallS);
  }
  res.userS = median(user);
  res.sysS = median(sys);
  res.wallS = median(wall);
  res.rounds = rounds;
  res.measured = true;
  return res;
}

void BM_SendPeak(benchmark::State& state, const std::string& name) {
  // The files are written before the timed loop, outside this case's figures.
  if (files().dir.empty() || (name != "idle" && !files().write())) {
    state.SkipWithError(("the files could not be written: " + files().error).c_str());
    return;
  }
  const int rounds = envInt("FW_SEND_PEAK_ROUNDS", 1, 1);
  Result res;
  for (auto _ : state) {
    res = run(name, rounds);
    state.SetIterationTime(res.wallS);
  }
  if (!res.measured) {
    g_results.push_back(res);
    state.SkipWithError(res.error.c_str());
    return;
  }
  if (name == "uncompressed") g_reference = res;
  // Filtered out, the reference is measured here once for the ratios.
  if (!g_reference.measured && name != "idle") {
    g_reference = run("uncompressed", 1);
    if (!g_reference.measured) {
      state.SkipWithError(("the uncompressed reference failed: " + g_reference.error).c_str());
      return;
    }
    g_results.push_back(g_reference);
  }
  g_results.push_back(res);
  state.counters["peak_MB"] = res.peakMb;
  state.counters["user_s"] = res.userS;
  state.counters["sys_s"] = res.sysS;
  state.counters["wall_s"] = res.wallS;
  if (name != "idle") {
    state.counters["file_MB"] = res.fileMb;
    state.counters["frames"] = res.frames;
    state.counters["peak_per_file"] = res.peakMb / res.fileMb;
    state.counters["peak_vs_uncompressed"] = res.peakMb / g_reference.peakMb;
  }
  state.SetLabel(name == "idle" ? "library set up, nothing sent" : res.syntax);
}

BENCHMARK_CAPTURE(BM_SendPeak, uncompressed, std::string("uncompressed"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_SendPeak, rle, std::string("rle"))->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_SendPeak, jpeg_lossless, std::string("jpeg_lossless"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_SendPeak, jpeg_ls, std::string("jpeg_ls"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_SendPeak, idle, std::string("idle"))->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void printSummary() {
  if (g_results.empty()) return;
  std::printf("\nSender peak per file (files written in %.1f s)\n", files().writeSeconds);
  std::printf("%-14s %9s %7s %9s %8s %8s %7s %7s %7s  %s\n", "case", "file_MB", "frames", "peak_MB", "vs_unc",
              "per_file", "user_s", "sys_s", "wall_s", "syntax");
  for (const Result& r : g_results) {
    if (!r.measured) {
      std::printf("%-14s FAILED: %s\n", r.name.c_str(), r.error.c_str());
      continue;
    }
    const bool idle = r.name == "idle";
    std::printf("%-14s %9.1f %7d %9.1f %8.3f %8.3f %7.2f %7.2f %7.2f  %s\n", r.name.c_str(), r.fileMb, r.frames,
                r.peakMb, g_reference.measured ? r.peakMb / g_reference.peakMb : 0.0, idle ? 0.0 : r.peakMb / r.fileMb,
                r.userS, r.sysS, r.wallS, idle ? "(library set up, nothing sent)" : r.syntax.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child=send") == 0)
    return runChild(argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  if (g_files) g_files->removeAll();
  return 0;
}
