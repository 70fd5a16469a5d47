// What a ray-cast frame leaves resident once it is drawn.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "imaging/core/isCamera.h"
#include "imaging/core/isRayCast.h"

using cocos2d::Vec3;
using namespace isImageSDK;

namespace {

// Anonymous resident memory of the process in MB.
double residentAnonMb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "RssAnon: %lf", &kb) == 1) break;
    std::fclose(f);
    return kb / 1024;
}

}  // namespace

// A full-quality frame makes a job per pixel of the volume's rectangle
// (about 56 MB of them at 800 x 800); once the frame is drawn they are gone.
TEST(RayCastMemory, AFrameLeavesNoJobsResident)
{
    cocos2d::AutoreleasePool pool;
    std::vector<int16_t> voxels(size_t(64) * 64 * 64, -1000);
    for (size_t i = 0; i < voxels.size(); i += 7) voxels[i] = 300;
    RayCastVolume volume;
    volume.voxels = voxels.data();
    volume.dimensions[0] = volume.dimensions[1] = volume.dimensions[2] = 64;
    volume.elementType = kRayCastInt16;

    RayCastContext ctx;
    ASSERT_TRUE(ctx.setVolume(&volume));
    ctx.setWindow(400, 200);
    // 800 x 800 pixels over a 64-voxel volume: every pixel lies on it.
    isCamera* cam = isCamera::create();
    cam->setProjection(40, 800, 800, 1, 1000);
    cam->setZoom(60.f / 800.f);
    cam->setPosition3D(Vec3(31.5f, 31.5f, -400.f));
    cam->lookAt(Vec3(31.5f, 31.5f, 31.5f), Vec3(0, -1, 0));
    ctx.setCamera(cam, false);

    const double before = residentAnonMb();
    ASSERT_GT(before, 0);
    ctx.render();
    ASSERT_EQ(ctx.getImageWidth(), 800);
    ASSERT_GT(ctx.getLastJobCount(), 600000);
    // What stays: the 1.9 MB frame and the context's tables and grid.
    EXPECT_LT(residentAnonMb() - before, 16.0);
}
