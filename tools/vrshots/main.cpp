// vrshots: the volume cell of the viewer screen on a real CT, as pictures
// and as timings. The CT comes from an InVesalius project file (.inv3: a
// gzipped tar holding main.plist and the raw int16 volume matrix.dat) or
// from a DICOM series folder; a project is written as an axial CT series
// first, then opened the way the viewer screen opens a series, in "mpr3d".
//
//   vrshots [--size WxH] [--load N] [--drags K] [--no-shots] SOURCE OUTDIR
//
// Pictures (PNG, the volume cell alone unless said otherwise):
//   program-front.png      as the cell opens (the view from the front)
//   program-side.png       the view from the patient's left
//   program-quarter.png    the front view turned by a quarter turn sideways
//   program-quarter-up.png the front view turned by a quarter turn upwards
//   program-bone.png       the front view in the bone window 1000/400
//   program-fast.png       the reduced frame during a rotating drag
//   program-maximised.png  the cell maximised (the whole window)
// With --drags K the delay from the end of a rotating drag to the fine
// frame is measured K times and printed (median and maximum); --load N
// keeps N threads busy meanwhile.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/viewer_harness.h"
#include "tools/dcmfixtures/phantoms.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

void usage() {
  std::fprintf(stderr, "usage: vrshots [--size WxH] [--load N] [--drags K] [--no-shots] SOURCE OUTDIR\n");
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The numbers of the array that follows <key>name</key> in a property list.
std::vector<double> plistNumbers(const std::string& plist, const std::string& key) {
  std::vector<double> out;
  const size_t at = plist.find("<key>" + key + "</key>");
  if (at == std::string::npos) return out;
  const size_t end = plist.find("</array>", at);
  const std::string part = plist.substr(at, end == std::string::npos ? std::string::npos : end - at);
  const std::regex number("<(integer|real)>([^<]*)</");
  for (auto it = std::sregex_iterator(part.begin(), part.end(), number); it != std::sregex_iterator(); ++it)
    out.push_back(std::atof((*it)[2].str().c_str()));
  return out;
}

// The project's volume written as a CT series below work/; the folder.
// Empty on failure (the reason printed).
std::string seriesFromProject(const std::string& project, const std::string& work) {
  const std::string unpacked = work + "/project";
  const std::string command = "mkdir -p '" + unpacked + "' && tar -xzf '" + project + "' -C '" + unpacked +
                              "' --strip-components=1";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "vrshots: %s does not unpack\n", project.c_str());
    return "";
  }
  const std::string plist = readText(unpacked + "/main.plist");
  const std::vector<double> shape = plistNumbers(plist, "shape");      // slices, rows, columns
  const std::vector<double> spacing = plistNumbers(plist, "spacing");  // x, y, z
  if (shape.size() != 3 || spacing.size() != 3 || plist.find("<string>int16</string>") == std::string::npos) {
    std::fprintf(stderr, "vrshots: main.plist names no int16 volume with shape and spacing\n");
    return "";
  }
  dcmfixtures::CtVolume v;
  v.geometry.slices = static_cast<int>(shape[0]);
  v.geometry.height = static_cast<int>(shape[1]);
  v.geometry.width = static_cast<int>(shape[2]);
  v.geometry.spacingX = spacing[0];
  v.geometry.spacingY = spacing[1];
  v.geometry.sliceSpacing = spacing[2];
  const std::string raw = readText(unpacked + "/matrix.dat");
  const size_t count = static_cast<size_t>(v.geometry.width) * v.geometry.height * v.geometry.slices;
  if (raw.size() != count * 2) {
    std::fprintf(stderr, "vrshots: matrix.dat holds %zu bytes, not %zu\n", raw.size(), count * 2);
    return "";
  }
  // The project keeps its rows bottom-up (its first row is the posterior
  // one: the head holder lies there and the nose points to the last rows);
  // a DICOM image's first row is the anterior one, so each slice is flipped.
  // Slice 0 of the project is the lowest: the series counts from the feet too.
  std::vector<int16_t> hu(count);
  const size_t rowBytes = static_cast<size_t>(v.geometry.width) * 2;
  const size_t sliceRows = static_cast<size_t>(v.geometry.height);
  for (size_t k = 0; k < static_cast<size_t>(v.geometry.slices); ++k)
    for (size_t r = 0; r < sliceRows; ++r)
      std::memcpy(reinterpret_cast<char*>(hu.data()) + (k * sliceRows + r) * rowBytes,
                  raw.data() + (k * sliceRows + (sliceRows - 1 - r)) * rowBytes, rowBytes);
  v.hu = hu.data();
  v.name = "inv3_ct";
  const std::string folder = work + "/series";
  // A series cache of an earlier run would be read in place of the new files.
  std::system(("rm -rf '" + folder + "' '" + work + "/cache'").c_str());
  try {
    dcmfixtures::writeCtVolume(folder, v);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vrshots: %s\n", e.what());
    return "";
  }
  return folder + "/";
}

// The rectangle of the picture (window units, origin bottom left) as a PNG,
// top row first.
void writeCrop(const fwtest::Picture& p, const cocos2d::Rect& r, const std::string& path) {
  const int x0 = std::max(0, static_cast<int>(r.getMinX())), y0 = std::max(0, static_cast<int>(r.getMinY()));
  const int x1 = std::min(p.width, static_cast<int>(r.getMaxX())), y1 = std::min(p.height, static_cast<int>(r.getMaxY()));
  if (x1 <= x0 || y1 <= y0) return;
  const int w = x1 - x0, h = y1 - y0;
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 3);
  for (int row = 0; row < h; ++row)
    std::memcpy(&out[static_cast<size_t>(row) * w * 3], &p.rgb[(static_cast<size_t>(y1 - 1 - row) * p.width + x0) * 3],
                static_cast<size_t>(w) * 3);
  cocos2d::Image::writePng(path, out.data(), w, h, 3);
  std::fprintf(stderr, "vrshots: %s\n", path.c_str());
}

// Whether the actor shows a frame of full resolution for the current view.
bool fineShown(isViewerVR* viewer) {
  isActorVR* actor = viewer->getVolumeActor();
  cocos2d::Texture2D* t = actor->getSprite()->getTexture();
  return t && t->getPixelsWide() == static_cast<int>(viewer->getContentSize().width) &&
         !viewer->getSceneCamera()->changed;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1200, height = 800, load = 0, drags = 0;
  bool shots = true;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 64 || height < 64) {
        usage();
        return 2;
      }
    } else if (a == "--load" && i + 1 < argc) {
      load = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--drags" && i + 1 < argc) {
      drags = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--no-shots") {
      shots = false;
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 2) {
    usage();
    return 2;
  }
  const std::string source = rest[0];
  std::string out = rest[1];
  if (out.back() != '/') out += '/';
  std::system(("mkdir -p '" + out + "'").c_str());

  const char* tmp = std::getenv("TMPDIR");
  const std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrshots";
  std::system(("mkdir -p '" + work + "'").c_str());
  std::string folder = source;
  if (!isDirectory(source)) {
    folder = seriesFromProject(source, work);
    if (folder.empty()) return 1;
  } else if (folder.back() != '/') {
    folder += '/';
  }

  setenv("SDL_AUDIODRIVER", "dummy", 0);
  fwtest::ViewerHarness h;
  if (!h.open("vrshots", width, height)) {
    std::fprintf(stderr, "vrshots: %s\n", h.lastError.c_str());
    return 1;
  }
  cocos2d::FileUtils::getInstance()->setWritablePath(work + "/cache/");
  if (!h.openSeries({folder})) {
    std::fprintf(stderr, "vrshots: %s\n", h.lastError.c_str());
    return 1;
  }
  h.show(h.image(0), LAYOUT_MPR3D);
  KeyViewProperty* cell = h.cellOfKind(VIEW_KIND_VR);
  isViewerVR* viewer = fwtest::ViewerHarness::volumeOf(cell);
  if (!viewer) {
    std::fprintf(stderr, "vrshots: the layout has no volume cell\n");
    return 1;
  }
  const cocos2d::Rect rect = fwtest::ViewerHarness::cellRect(cell);
  const cocos2d::Vec2 mid = fwtest::ViewerHarness::centreOf(rect);
  auto still = [&] {
    if (!h.waitForVolume(viewer)) std::fprintf(stderr, "vrshots: no fine frame (%s)\n", h.lastError.c_str());
    h.frames(2);
  };
  auto shot = [&](const char* name) { writeCrop(h.capture(""), rect, out + name); };

  if (shots) {
    still();
    shot("program-front.png");
    viewer->lookFromSide(6);
    still();
    shot("program-side.png");
    viewer->lookFromSide(3);
    viewer->rotateAboutUp(static_cast<float>(M_PI / 2));
    still();
    shot("program-quarter.png");
    // A quarter turn upwards (about the cell's horizontal axis), as a
    // vertical drag makes it: the view from the feet.
    viewer->lookFromSide(3);
    {
      const CameraState s = viewer->getCameraState();
      cocos2d::Mat4 r;
      cocos2d::Mat4::createRotation(s.rightAxis, static_cast<float>(M_PI / 2), &r);
      cocos2d::Vec3 back = s.eye - s.target, up = viewer->getSceneCamera()->getFrameUpVector();
      r.transformVector(&back);
      r.transformVector(&up);
      viewer->setCameraPosition(s.target + back);
      viewer->setCameraLookAt(s.target, up);
    }
    still();
    shot("program-quarter-up.png");
    viewer->lookFromSide(3);
    viewer->setWindow(1000.0f, 400.0f);
    still();
    shot("program-bone.png");
    // A rotating drag that stops moving with the button still down: the
    // reduced frame of its last move is on screen.
    const cocos2d::Vec2 from = mid - cocos2d::Vec2(rect.size.width * 0.2f, 0.0f);
    h.mouseButton(true, from);
    h.frames(1);
    for (int i = 1; i <= 6; ++i) {
      h.mouseMove(from + cocos2d::Vec2(rect.size.width * 0.02f * static_cast<float>(i), 0.0f), 0);
      h.frames(1);
    }
    h.framesUntil([&] { return !viewer->getSceneCamera()->changed && isActorVR::isThreadIdle(viewer->getVolumeActor()->getThreadRT()); }, 30.0);
    shot("program-fast.png");
    h.mouseButton(false, from + cocos2d::Vec2(rect.size.width * 0.12f, 0.0f));
    h.frames(2);
    viewer->lookFromSide(3);
    viewer->setWindow(406.0f, -18.0f);
    h.maximise(viewer);
    still();
    const fwtest::Picture whole = h.capture("");
    writeCrop(whole, cocos2d::Rect(0, 0, static_cast<float>(width), static_cast<float>(height)),
              out + "program-maximised.png");
    h.maximise(viewer);
    still();
  }

  if (drags > 0) {
    std::atomic<bool> busy{load > 0};
    std::vector<std::thread> burners;
    for (int i = 0; i < load; ++i)
      burners.emplace_back([&busy] {
        volatile double x = 1.0;
        while (busy.load(std::memory_order_relaxed)) x = std::sqrt(x + 1.0);
      });
    viewer->lookFromSide(3);
    still();
    std::vector<double> delays, fastDelays;
    for (int k = 0; k < drags; ++k) {
      const cocos2d::Vec2 from = mid - cocos2d::Vec2(rect.size.width * 0.15f, 0.0f);
      const cocos2d::Vec2 to = mid + cocos2d::Vec2(rect.size.width * 0.15f * ((k % 2) ? -1.0f : 1.0f), 0.0f);
      h.mouseButton(true, from);
      h.frames(1);
      for (int i = 1; i <= 10; ++i) {
        h.mouseMove(from + (to - from) * (static_cast<float>(i) / 10.0f), 0);
        h.frames(1);
      }
      h.mouseButton(false, to);
      const auto released = Clock::now();
      h.frames(1);
      // The fast frame of the last view is on screen once the camera has
      // been taken and the fast thread is idle.
      isActorVR* actor = viewer->getVolumeActor();
      h.framesUntil([&] { return !viewer->getSceneCamera()->changed && isActorVR::isThreadIdle(actor->getThreadRT()); },
                    120.0);
      fastDelays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - released).count());
      if (!h.framesUntil([&] { return fineShown(viewer); }, 120.0)) {
        std::fprintf(stderr, "vrshots: no fine frame after drag %d\n", k + 1);
        break;
      }
      delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - released).count());
      h.frames(2);
    }
    busy = false;
    for (std::thread& t : burners) t.join();
    const double worst = delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end());
    std::printf("vrshots: cell %.0f x %.0f, %d busy threads, %zu drags: end of drag to fine frame median %.0f ms, "
                "max %.0f ms (to the last fast frame: median %.0f ms)\n",
                rect.size.width, rect.size.height, load, delays.size(), median(delays), worst, median(fastDelays));
  }
  h.close();
  return 0;
}
