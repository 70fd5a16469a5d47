// An import and a ray-cast frame when the system refuses threads (as it does
// once the process has reached its limit of threads): the import's worker
// waits for its next start or does without helpers, and a frame is cast by
// the workers there are and the calling thread; every file and every ray
// still arrives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/data/importDcm.h"
#include "engine/base/AutoreleasePool.h"
#include "imaging/core/isCamera.h"
#include "imaging/core/isRayCast.h"
#include "support/thread_delay.h"
#include "support_library.h"
#include "tools/dcmfixtures/library.h"

using libtest::Library;

namespace {

// Imports a folder of 8 images; `refused` fails thread creations while the
// import is asked for and, unless `again`, run; `again` asks for a second
// import (of an empty folder) afterwards, the worker's next start.
void importWith(fwtest::ThreadFailure refused, bool again) {
  Library lib;
  lib.start();
  auto images = dcmfixtures::writeLibrary(lib.dir + "/src", 2, 1, 2, 2);
  importDcm* imp = importDcm::create();
  imp->retain();
  imp->setRootPath(lib.db->getRoot());
  {
    fwtest::ScopedThreadFailure refuse(refused);
    imp->import(lib.dir + "/src");
    if (!again) {
      ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= images.size(); }));
    }
    EXPECT_GE(refuse.failed(), 1);
  }
  if (again) {
    lib.step(10);
    EXPECT_TRUE(lib.stored.empty());
    // Any later request starts the worker; the waiting import goes first.
    ASSERT_EQ(libtest::sh("mkdir -p '" + lib.dir + "/empty'"), 0);
    imp->import(lib.dir + "/empty");
    ASSERT_TRUE(lib.pumpUntil([&] { return lib.stored.size() >= images.size(); }));
  }
  lib.drain();
  EXPECT_EQ(lib.scalar("select count(*) from image"), std::to_string(images.size()));
  imp->stopWorker();
  imp->release();
}

// Renders a 64 x 48 maximum projection of a bright cube with four workers,
// `refused` failing creations during the frame; the image must equal the
// one the render thread casts alone.
void renderWith(fwtest::ThreadFailure refused) {
  cocos2d::AutoreleasePool pool;
  std::vector<int16_t> voxels(24 * 24 * 24, -1000);
  for (int z = 6; z < 18; ++z)
    for (int y = 4; y < 20; ++y)
      for (int x = 8; x < 16; ++x) voxels[(z * 24 + y) * 24 + x] = 800 + x + y + z;
  isImageSDK::RayCastVolume volume;
  volume.voxels = voxels.data();
  volume.dimensions[0] = volume.dimensions[1] = volume.dimensions[2] = 24;
  volume.elementType = isImageSDK::kRayCastInt16;
  auto frame = [&](int workers, isImageSDK::RayCastContext& ctx) {
    ASSERT_TRUE(ctx.setVolume(&volume));
    ctx.setRenderMode(3);
    ctx.setWindow(1000, 500);
    ctx.setWorkerLimit(workers);
    ctx.setImageScale(1.f);  // the first frame's time may have changed it
    isImageSDK::isCamera* cam = isImageSDK::isCamera::create();
    cam->setProjection(40, 64, 48, 1, 1000);
    cam->setZoom(0.8f);
    cam->setPosition3D(cocos2d::Vec3(11.5f, 11.5f, 11.5f) - cocos2d::Vec3(0.6f, 0.5f, 0.62f).getNormalized() * 400);
    cam->lookAt(cocos2d::Vec3(11.5f, 11.5f, 11.5f), cocos2d::Vec3(0, 0, 1));
    ctx.setCamera(cam, false);
    ctx.render();
  };
  isImageSDK::RayCastContext alone;
  frame(1, alone);
  ASSERT_NE(alone.getImageBuffer(), nullptr);
  const std::vector<uint8_t> expected(alone.getImageBuffer(), alone.getImageBuffer() + 64 * 48 * 3);
  isImageSDK::RayCastContext ctx;
  {
    fwtest::ScopedThreadFailure refuse(refused);
    frame(4, ctx);
    EXPECT_GE(refuse.failed(), 1);
  }
  ASSERT_GT(ctx.getLastJobCount(), isImageSDK::RayCastContext::kJobsPerSplit);
  int cast = 0;
  for (int n : ctx.getLastJobsPerWorker()) cast += n;
  EXPECT_EQ(cast, ctx.getLastJobCount());
  EXPECT_EQ(std::vector<uint8_t>(ctx.getImageBuffer(), ctx.getImageBuffer() + 64 * 48 * 3), expected);
  // With threads given again the next frame has all its workers.
  frame(4, ctx);
  EXPECT_EQ(std::vector<uint8_t>(ctx.getImageBuffer(), ctx.getImageBuffer() + 64 * 48 * 3), expected);
}

struct Case {
  const char* name;
  std::function<void()> run;
};

}  // namespace

TEST(ThreadStarts, ImportsAndFramesGoOnWithTheThreadsThereAre) {
  const std::vector<Case> cases = {
      // The worker cannot start: the import waits for the next one.
      {"import without its worker", [] { importWith({0, 1, false}, true); }},
      // The worker starts, its first helper does not (nor, then, the
      // others); the library's own thread starts later, with the stores.
      {"import without helpers", [] { importWith({1, 1, false}, false); }},
      {"frame without workers", [] { renderWith({0, 1000, false}); }},
      {"frame with one of its workers", [] { renderWith({1, 1000, false}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}
