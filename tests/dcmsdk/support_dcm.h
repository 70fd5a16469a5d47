// Helpers shared by the DICOM library tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dcmsdk/dcmSDK.h"
#include "tools/dcmfixtures/fixtures.h"

namespace dcmtest {

// Scratch folder of this test process, removed at exit.
const std::string& scratch();
// The series of a fixture variant, written once per process.
const dcmfixtures::Series& series(const std::string& variant);
// True when a program is on PATH.
bool haveTool(const char* name);
// Runs a shell command quietly; true on exit status 0.
bool run(const std::string& cmd);
// How far the resident size of the process rose above its size at the call
// while `work` ran (sampled every few milliseconds), in bytes.
uint64_t residentGrowth(const std::function<void()>& work);

struct Decoded {
  bool ok = false;
  dcmSDK::dcmReader::PixelType type = dcmSDK::dcmReader::PIXEL_UNUSABLE;
  int64_t count = 0;
  std::vector<uint8_t> bytes;
  std::string error;
};
Decoded decode(const std::string& path);
// Real images from Debian packages, empty when the package is not installed:
// the head CT of invesalius-examples (its volume as stored, little-endian
// int16, 256 x 256 a slice) and the photograph of python-matplotlib-data.
extern const char* const kHeadCtPath;
extern const char* const kPhotoPath;
constexpr size_t kHeadCtSlice = 256 * 256;
const std::vector<int16_t>& headCt();
struct RgbPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // interleaved
};
const RgbPicture& photo();

// "ok" or the reader's error for the file's pixels.
std::string readPixels(const std::string& path);

// Runs `work` in a child process whose address space may grow by `headroom`
// bytes at most (the sanitizers reserve terabytes of it: there no bound is
// set); the child's answer, or why there is none. A child that has not ended
// after `limit` is killed, and the answer says so.
constexpr std::chrono::seconds kBoundedLimit{90};
std::string bounded(uint64_t headroom, const std::function<std::string()>& work,
                    std::chrono::seconds limit = kBoundedLimit);

// True in a build under AddressSanitizer or ThreadSanitizer, where the same
// work takes several times as long.
constexpr bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace dcmtest
