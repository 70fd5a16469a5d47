#include "support_dcm.h"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <zlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
// libjpeg needs FILE and size_t first.
#include <jpeglib.h>
#include <sanitizer/lsan_interface.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <fstream>
#include <thread>

namespace dcmtest {

const std::string& scratch() {
  static std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dcmsdk-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    static std::string keep = tmpl;
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(keep, ec); });
    return tmpl;
  }();
  return dir;
}

const dcmfixtures::Series& series(const std::string& variant) {
  static std::mutex m;
  static std::map<std::string, dcmfixtures::Series> cache;
  std::lock_guard<std::mutex> lock(m);
  auto it = cache.find(variant);
  if (it != cache.end()) return it->second;
  const dcmfixtures::Variant* v = dcmfixtures::findVariant(variant);
  if (!v) throw std::runtime_error("unknown fixture " + variant);
  return cache[variant] = dcmfixtures::writeSeries(scratch() + "/" + variant, *v);
}

bool haveTool(const char* name) { return run(std::string("command -v ") + name); }

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

namespace {
uint64_t residentBytes() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, rss = 0;
  in >> size >> rss;
  return rss * uint64_t(sysconf(_SC_PAGESIZE));
}
}  // namespace

uint64_t residentGrowth(const std::function<void()>& work) {
  const uint64_t base = residentBytes();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> peak{base};
  std::thread watch([&] {
    while (!done) {
      uint64_t r = residentBytes();
      if (r > peak) peak = r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  work();
  done = true;
  watch.join();
  return std::max(peak.load(), residentBytes()) - base;
}

Decoded decode(const std::string& path) {
  Decoded d;
  dcmSDK::dcmReader r;
  if (!r.setFile(path.c_str())) {
    d.error = r.getLastError();
    return d;
  }
  const void* p = r.readDicomPixelPointer(d.type, d.count);
  if (!p) {
    d.error = r.getLastError();
    return d;
  }
  size_t bpp = d.type == dcmSDK::dcmReader::PIXEL_8 ? 1 : d.type == dcmSDK::dcmReader::PIXEL_16 ? 2 : 3;
  const auto* b = static_cast<const uint8_t*>(p);
  d.bytes.assign(b, b + size_t(d.count) * bpp);
  d.ok = true;
  return d;
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define FW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FW_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef FW_ADDRESS_SANITIZER
constexpr bool kSanitized = true;
// Whether LeakSanitizer finds memory that nothing points to any more.
bool leaked() { return __lsan_do_recoverable_leak_check() != 0; }
#else
constexpr bool kSanitized = false;
bool leaked() { return false; }
#endif

// The exit status of a bounded child that leaked.
constexpr int kLeaked = 23;

// The threads of this process.
int threadCount() {
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? -1 : n;
}

uint64_t addressSpace() {
  std::ifstream in("/proc/self/statm");
  uint64_t pages = 0;
  in >> pages;
  return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::string bounded(uint64_t headroom, const std::function<std::string()>& work, std::chrono::seconds limit) {
  // Only the forking thread goes on in the child. LeakSanitizer there would
  // still count the parent's other threads as running without being able
  // to stop them: their stacks would go unread, so that what they hold only
  // there is reported as leaked, and a lock one of them held at the fork
  // (the allocator's) would stay held for ever. So the child looks for leaks
  // only when this was the process's one thread; then no other can have
  // started between the count and the fork.
  const bool checkLeaks = kSanitized && threadCount() == 1;
  int fds[2];
  if (pipe(fds) != 0) return "<no pipe>";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // One malloc arena for every thread: each further one reserves 64 MB.
    mallopt(M_ARENA_MAX, 1);
    if (!kSanitized) {
      const rlimit space{addressSpace() + headroom, RLIM_INFINITY};
      setrlimit(RLIMIT_AS, &space);
    }
    std::string answer;
    try {
      answer = work();
    } catch (const std::exception& e) {
      answer = std::string("<exception: ") + e.what() + ">";
    }
    for (size_t at = 0; at < answer.size();) {
      const ssize_t k = write(fds[1], answer.data() + at, answer.size() - at);
      if (k <= 0) break;
      at += size_t(k);
    }
    // _exit skips LeakSanitizer's check at exit: what the work left behind
    // is looked for here (the report goes to standard error).
    _exit(checkLeaks && leaked() ? kLeaked : 0);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return "<no fork>";
  }
  // The answer, read until the child closes its end (it ends) or the time
  // is up (it hangs: in its work, or on a lock no thread will let go).
  std::string answer;
  bool ended = false;
  char buf[4096];
  while (!ended) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, int(std::min<int64_t>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t k = read(fds[0], buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) ended = true;
    else answer.append(buf, size_t(k));
  }
  close(fds[0]);
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (reaped != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return "<child killed: no end after " + std::to_string(limit.count()) + " s>";
  }
  if (!WIFEXITED(status)) return "<child ended by signal " + std::to_string(WTERMSIG(status)) + ">";
  // The answer is dropped, so that no test finds what it looks for in it.
  if (WEXITSTATUS(status) == kLeaked) return "<child leaked memory: see LeakSanitizer's report>";
  return answer;
}

std::string readPixels(const std::string& path) {
  const Decoded d = decode(path);
  return d.ok ? "ok" : d.error;
}

const char* const kHeadCtPath = "/usr/share/doc/invesalius-examples/examples/Cranium.inv3";
const char* const kPhotoPath = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

// The package keeps the volume in a gzip'd tar, as "matrix.dat"; the tar is
// read as a stream up to it.
const std::vector<int16_t>& headCt() {
  static const std::vector<int16_t> voxels = [] {
    std::vector<int16_t> v;
    gzFile f = gzopen(kHeadCtPath, "rb");
    if (!f) return v;
    gzbuffer(f, 1 << 17);
    char h[512];
    while (gzread(f, h, sizeof h) == int(sizeof h) && h[0] != 0) {
      const std::string name(h, strnlen(h, 100));
      const size_t size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
      if (name.size() > 10 && name.compare(name.size() - 10, 10, "matrix.dat") == 0) {
        v.resize(size / 2 / kHeadCtSlice * kHeadCtSlice);
        if (gzread(f, v.data(), unsigned(v.size() * 2)) != int(v.size() * 2)) v.clear();
        break;
      }
      if (gzseek(f, z_off_t((size + 511) / 512 * 512), SEEK_CUR) < 0) break;
    }
    gzclose(f);
    return v;
  }();
  return voxels;
}

const RgbPicture& photo() {
  static const RgbPicture p = [] {
    RgbPicture out;
    FILE* f = std::fopen(kPhotoPath, "rb");
    if (!f) return out;
    jpeg_decompress_struct jd;
    jpeg_error_mgr jerr;
    jd.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&jd);
    jpeg_stdio_src(&jd, f);
    jpeg_read_header(&jd, TRUE);
    jd.out_color_space = JCS_RGB;
    jpeg_start_decompress(&jd);
    out.width = int(jd.output_width);
    out.height = int(jd.output_height);
    out.rgb.resize(size_t(out.width) * out.height * 3);
    while (jd.output_scanline < jd.output_height) {
      JSAMPROW row = out.rgb.data() + size_t(jd.output_scanline) * out.width * 3;
      jpeg_read_scanlines(&jd, &row, 1);
    }
    jpeg_finish_decompress(&jd);
    jpeg_destroy_decompress(&jd);
    std::fclose(f);
    return out;
  }();
  return p;
}

}  // namespace dcmtest
