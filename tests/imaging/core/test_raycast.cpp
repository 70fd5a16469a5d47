/*
 * Tests the ray caster at two levels: its kernels (segment clipping, voxel samplers, the weights
 * table, the image-scale rule) called directly, and whole frames rendered through RayCastContext
 * from small synthetic volumes and CT phantoms. A rendering test builds a volume, hands its
 * descriptor to a context with setVolume, sets mode, interpolation, window and colour map, then
 * calls setCamera and render and reads RGB bytes back from the image buffer. The fixture makes
 * cameras that sit behind a target along one of the six axis views, and reads pixels three bytes
 * at a time, row by row. The later tests run frames on several threads: worker counts, aborts,
 * camera changes during a frame, and background thread priority.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "imaging/core/isCamera.h"
#include "imaging/core/isRayCast.h"
#include "tools/vrdebug/phantom.h"

using cocos2d::Vec3;
using namespace isImageSDK;

namespace {

// Owns the voxels together with a RayCastVolume descriptor whose voxels pointer aims into the
// vector. The Volume must outlive any context given &desc, and voxels must never be resized,
// because either would leave the descriptor pointing at freed memory. An implicit copy also copies
// that pointer, so a copied Volume's desc still reads the original's data.
template <typename T>
struct Volume {
    std::vector<T> voxels;
    RayCastVolume desc;
    // The product is formed in size_t, so large dimensions do not overflow int; every voxel starts
    // at fill, and type is the element-type tag the context checks.
    Volume(int x, int y, int z, T fill, int32_t type) : voxels(static_cast<size_t>(x) * y * z, fill)
    {
        desc.voxels = voxels.data();
        desc.dimensions[0] = x, desc.dimensions[1] = y, desc.dimensions[2] = z;
        desc.elementType = type;
    }
    T& at(int x, int y, int z)
    {
        // X varies fastest, then y, then z. In a 4 x 3 x 2 volume, (3, 2, 1) gives (1*3 + 2)*4 + 3
        // = 23, the last voxel. There is no bounds check.
        return voxels[(static_cast<size_t>(z) * desc.dimensions[1] + y) * desc.dimensions[0] + x];
    }
    // The same inclusive range is used on all three axes, so the result is a cube: 8..23 fills 16
    // voxels per side.
    void fillBox(int lo, int hi, T value)
    {
        for (int z = lo; z <= hi; ++z)
            for (int y = lo; y <= hi; ++y)
                for (int x = lo; x <= hi; ++x) at(x, y, z) = value;
    }
};

// The camera sits at target - direction * distance and looks along direction; up is the vector
// passed to lookAt.
struct View {
    Vec3 direction, up;
};

// The six axis directions, each with an up vector across it.
const View kSixViews[] = {
    {{0, 0, 1}, {0, -1, 0}}, {{0, 0, -1}, {0, -1, 0}}, {{1, 0, 0}, {0, 0, 1}},
    {{-1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}},   {{0, -1, 0}, {0, 0, 1}},
};

// The map has 256 RGB entries in 768 bytes. Entry 0 gets first and entries 1 to 255 get rest, so
// the tests can tell the background (entry 0) from anything the window lets through.
std::vector<uint8_t> colourMap(std::array<uint8_t, 3> first, std::array<uint8_t, 3> rest)
{
    std::vector<uint8_t> map(768);
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) map[i * 3 + k] = i == 0 ? first[k] : rest[k];
    return map;
}

class RayCastTest : public testing::Test {
protected:
    cocos2d::AutoreleasePool pool;

    // An orthographic camera of w x h pixels looking along direction at target.
    isCamera* camera(int w, int h, float zoom, Vec3 target, const View& v, bool perspective = false,
                     float distance = 400.f)
    {
        // Perspective defaults to off, so these are orthographic cameras unless a test asks
        // otherwise.
        isCamera* cam = isCamera::create();
        cam->perspective = perspective;
        cam->setProjection(40, static_cast<float>(w), static_cast<float>(h), 1, 1000);
        cam->setZoom(zoom);
        // Example: direction (0, 0, 1), target 15.5 on each axis and distance 400 put the camera
        // at z = -384.5, on the near side of the volume.
        cam->setPosition3D(target - v.direction * distance);
        cam->lookAt(target, v.up);
        return cam;
    }

    static std::array<uint8_t, 3> pixel(const RayCastContext& ctx, int col, int row)
    {
        // Rows are image-width RGB triples with row 0 first. The offset is computed in size_t, and
        // col and row must lie inside the image because nothing checks them.
        const uint8_t* p = ctx.getImageBuffer() + (static_cast<size_t>(row) * ctx.getImageWidth() + col) * 3;
        return {p[0], p[1], p[2]};
    }
};

}  // namespace

TEST(RayCastKernels, SegmentClipper)
{
    // The box is laid out as min and max per axis: x, then y, then z.
    const float box[6] = {0, 10, 0, 10, 0, 10};
    struct Case {
        std::array<float, 3> p0, p1;
        bool hit;
        std::array<float, 3> entry, exit;
    } cases[] = {
        {{-5, 5, 5}, {15, 5, 5}, true, {0, 5, 5}, {10, 5, 5}},
        {{5, 5, 5}, {5, 5, 20}, true, {5, 5, 5}, {5, 5, 10}},      // starts inside
        {{-5, -5, 5}, {15, 15, 5}, true, {0, 0, 5}, {10, 10, 5}},  // through two edges
        {{-5, 12, 5}, {15, 12, 5}, false, {}, {}},                  // passes above
        {{-5, 5, 5}, {-1, 5, 5}, false, {}, {}},                    // stops short
        {{-5, -5, 5}, {5, -15, 5}, false, {}, {}},
    };
    // clipSegment fills entry and exit only on a hit, so the points are compared only when hit is
    // true. A start point inside the box comes back as its own entry.
    for (const auto& c : cases) {
        float entry[3], exit[3];
        bool hit = clipSegment(c.p0.data(), c.p1.data(), box, entry, exit);
        // ASSERT stops at the first case whose hit flag is wrong; the message prints the x and y
        // of both ends, which is enough to tell the cases apart.
        ASSERT_EQ(hit, c.hit) << c.p0[0] << "," << c.p0[1] << "->" << c.p1[0] << "," << c.p1[1];
        if (!hit) continue;
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(entry[a], c.entry[a], 1e-4f);
            EXPECT_NEAR(exit[a], c.exit[a], 1e-4f);
        }
    }
    // Every min here lies above its max. A long segment crossing that range must still count as a
    // miss, so an inverted box is treated as empty rather than swapped.
    const float inverted[6] = {39996, -39993, 39996, -39993, 39996, -39993};
    float e[3], x[3];
    const float a[3] = {-1e5f, 5, 5}, b[3] = {1e5f, 5, 5};
    EXPECT_FALSE(clipSegment(a, b, inverted, e, x));
}

TEST(RayCastKernels, SamplersStayInsideTheVolume)
{
    // Voxel i holds the value i, so a sampled value names the voxel that was read.
    Volume<int16_t> v(4, 3, 2, 0, kRayCastInt16);
    for (size_t i = 0; i < v.voxels.size(); ++i) v.voxels[i] = static_cast<int16_t>(i);
    // The context is used only for its params, above all their weights table; the dimensions,
    // slice size (4 * 3 = 12) and voxels are then overwritten to point at this volume.
    RayCastContext ctx;   // for its weight table
    RayCastParams p = ctx.getParams();
    p.dimensions[0] = 4, p.dimensions[1] = 3, p.dimensions[2] = 2;
    p.sliceSize = 12;
    p.voxels = v.voxels.data();
    // On and beyond the far faces (positions up to the dimension and a step
    // past it) read the last voxel.
    EXPECT_EQ(NearestSampler<int16_t>::sample(4.f, 3.f, 2.f, p), 23);
    // Voxel 23 is (3, 2, 1), the far corner. Positions at the dimension and 1.5 past it both clamp
    // to it, and negative positions clamp to voxel 0.
    EXPECT_EQ(TrilinearSampler<int16_t>::sample(4.f, 3.f, 2.f, p), 23);
    EXPECT_EQ(TrilinearSampler<int16_t>::sample(5.5f, 4.5f, 3.5f, p), 23);
    EXPECT_EQ(NearestSampler<int16_t>::sample(-1.5f, -0.5f, -3.f, p), 0);
    EXPECT_EQ(TrilinearSampler<int16_t>::sample(-1.5f, -0.5f, -3.f, p), 0);
    // Inside: bin 25 of 50 (fraction 0.51) between 1 and 2 gives 1.51.
    EXPECT_EQ(TrilinearSampler<int16_t>::sample(1.5f, 0.f, 0.f, p), 2);
    // Here x = 1.99 falls in bin int(0.99 * 50) = 49, between voxel (1, 2, 1) = 21 and (2, 2, 1) =
    // 22, so the int16 result rounds to 22.
    EXPECT_EQ(TrilinearSampler<int16_t>::sample(1.99f, 2.f, 1.f, p), 22);
    // A uniform region samples to its own value at any fraction.
    std::fill(v.voxels.begin(), v.voxels.end(), int16_t(40));
    // Whatever fraction is chosen, the eight weights of a bin must add up so that a region of 40s
    // comes back as exactly 40.
    for (float f : {0.f, 0.13f, 0.5f, 0.77f, 0.999f})
        EXPECT_EQ(TrilinearSampler<int16_t>::sample(1.f + f, 1.f - f, f, p), 40) << f;
}

// The sampler weighs the eight neighbours exactly as the context's weights
// table does (bit for bit, float volumes included).
TEST(RayCastKernels, TrilinearSamplerFollowsTheWeightsTable)
{
    Volume<float> v(7, 6, 5, 0, kRayCastFloat32);
    // Values run from -500 to 512 in a scattered pattern, so any wrong neighbour or weight changes
    // the result.
    for (size_t i = 0; i < v.voxels.size(); ++i) v.voxels[i] = static_cast<float>((i * 7919) % 1013) - 500.f;
    RayCastContext ctx;
    RayCastParams p = ctx.getParams();
    p.dimensions[0] = 7, p.dimensions[1] = 6, p.dimensions[2] = 5;
    p.sliceSize = 42;
    p.voxels = v.voxels.data();
    // A fixed-seed linear congruential generator makes the 2000 positions the same on every run.
    // The top 24 bits of the state, divided by 2^24, give a float in [0, 1) with no rounding.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / float(1 << 24);
    };
    for (int n = 0; n < 2000; ++n) {
        // The scales stay below dimension - 1 (5.99 < 6), so x0 + 1, y0 + 1 and z0 + 1 all index
        // real voxels.
        const float x = next() * 5.99f, y = next() * 4.99f, z = next() * 3.99f;
        const int x0 = int(x), y0 = int(y), z0 = int(z);
        // The table has 50 bins per axis. A fraction is truncated to its bin and capped at 49, so
        // 0.999 gives int(49.95) = 49.
        const int bx = std::min(int((x - x0) * 50.f), 49), by = std::min(int((y - y0) * 50.f), 49),
                  bz = std::min(int((z - z0) * 50.f), 49);
        // Each bin holds 8 weights, and bins are laid out x + 50y + 2500z.
        const float* w = p.weights + (bx + 50 * by + 2500 * bz) * 8;
        const float* b = v.voxels.data() + z0 * 42 + y0 * 7 + x0;
        // In a 7 x 6 slab a step in x is +1, in y +7 and in z +42, so the offsets 0, 1, 7, 8, 42,
        // 43, 49, 50 are the eight corners with x fastest. ASSERT_EQ compares floats exactly, so
        // the sampler must add the products in this same order.
        const float expected = w[0] * b[0] + w[1] * b[1] + w[2] * b[7] + w[3] * b[8] + w[4] * b[42] + w[5] * b[43]
                             + w[6] * b[49] + w[7] * b[50];
        ASSERT_EQ(TrilinearSampler<float>::sample(x, y, z, p), expected) << x << " " << y << " " << z;
    }
}

// nextImageScale(scale, elapsed ms, target ms): a frame slower than the target lowers the scale, a
// fast one raises it up to 1, and a frame that takes exactly the target keeps its scale. The
// listed values, not a formula, fix the rule.
TEST(RayCastJobs, ImageScaleRule)
{
    struct Case {
        float scale;
        int elapsed;
        float target, expected;
    } cases[] = {
        {1.0f, 120, 30, 0.5f},   {0.5f, 1, 30, 1.0f},       {0.1f, 10000, 30, 0.05f},
        {0.4f, 0, 30, 0.1f},     // interactive frame measured at 0 ms
        {0.1f, 0, 5000, 1.0f},   // a full-quality frame is not stuck at a tenth
        {0.3f, 5000, 5000, 0.3f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(RayCastContext::nextImageScale(c.scale, c.elapsed, c.target), c.expected, 1e-6f)
            << c.scale << " " << c.elapsed << " " << c.target;
}

// Mode 3 is the maximum-intensity projection (see PhantomRendersFromSixDirections). With window
// 1000 at level 500 the visible range is 0 to 1000, so the lone voxel of 1000 is at the top and
// the -1000 background falls below it.
TEST_F(RayCastTest, MipOfOneBrightVoxelLandsOnItsPixel)
{
    Volume<int16_t> v(32, 32, 32, -1000, kRayCastInt16);
    const int vx = 20, vy = 9, vz = 14;
    v.at(vx, vy, vz) = 1000;
    struct Case {
        float zoom;
        int brightness;      // least brightness of the peak pixel
        double tolerance;    // pixels between peak and projection
    } cases[] = {
        {63.f / 64.f, 230, 0.01},   // rays through the voxel centres
        {0.5f, 50, 1.0},             // rays between voxels
    };
    for (const auto& c : cases) {
        for (const View& view : kSixViews) {
            RayCastContext ctx;
            ASSERT_TRUE(ctx.setVolume(&v.desc));
            // A fresh context for each view means that no scale adapted by an earlier frame
            // changes the image size.
            ctx.setRenderMode(3);
            ctx.setWindow(1000, 500);
            // Samples sit at whole steps from the near plane, 400.5 - 1 before
            // the centre 15.5: on the voxel centres along the ray.
            isCamera* cam = camera(64, 64, c.zoom, Vec3(15.5f, 15.5f, 15.5f), view, false, 400.5f);
            ctx.setCamera(cam, false);
            ctx.render();
            ASSERT_EQ(ctx.getImageWidth(), 64);
            // Finds the brightest red channel and its pixel; strict > keeps the first pixel of any
            // tie.
            int best = -1, bestCol = -1, bestRow = -1;
            for (int r = 0; r < 64; ++r)
                for (int col = 0; col < 64; ++col)
                    if (pixel(ctx, col, r)[0] > best) best = pixel(ctx, col, r)[0], bestCol = col, bestRow = r;
            Vec3 s;
            cam->worldToScreen(Vec3(vx, vy, vz), &s);
            // Maps screen coordinates onto pixel indices 0 to 63 and flips y, because row 0 of the
            // buffer is the top row.
            const double col = s.x * 63.0 / 64.0, row = 63.0 - s.y * 63.0 / 64.0;
            SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " direction " << view.direction.x << ","
                                            << view.direction.y << "," << view.direction.z);
            EXPECT_GE(best, c.brightness);
            EXPECT_LE(std::abs(bestCol - col), c.tolerance);
            EXPECT_LE(std::abs(bestRow - row), c.tolerance);
            // The corner pixel sees only background, which must come out as 0.
            EXPECT_EQ(pixel(ctx, 0, 0)[0], 0);
        }
    }
}

TEST_F(RayCastTest, OpaqueCubeGivesTheColourMapEntryAndOutsideGivesEntryZero)
{
    Volume<int16_t> v(32, 32, 32, -1000, kRayCastInt16);
    // A solid cube from 8 to 23 on each axis, centred on the 15.5 target.
    v.fillBox(8, 23, 1000);
    const auto map = colourMap({10, 20, 30}, {200, 100, 50});
    struct Case {
        int mode, interpolation, tolerance;
    } cases[] = {{0, 0, 0}, {0, 1, 0}, {3, 1, 0}, {3, 0, 0},
                 {1, 1, 1}};   // the entering segment averages the map across the window
    for (const auto& c : cases) {
        for (const View& view : kSixViews) {
            RayCastContext ctx;
            ASSERT_TRUE(ctx.setVolume(&v.desc));
            ctx.setRenderMode(c.mode);
            ctx.setInterpolation(c.interpolation);
            // A window 2 wide at level 500 makes the 1000 voxels saturate to the last map entry
            // and leaves -1000 at entry 0, so the cube is opaque and the outside is pure
            // background.
            ctx.setWindow(2, 500);
            ctx.setColorMap(map.data());
            ctx.setCamera(camera(48, 40, 1.f, Vec3(15.5f, 15.5f, 15.5f), view), false);
            ctx.render();
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " interpolation " << c.interpolation);
            // (24, 20) is the centre of the 48 x 40 image; the two corners and (24, 2), near the
            // top edge, lie outside the cube's projection.
            const auto centre = pixel(ctx, 24, 20);
            EXPECT_NEAR(centre[0], 200, c.tolerance);
            EXPECT_NEAR(centre[1], 100, c.tolerance);
            EXPECT_NEAR(centre[2], 50, c.tolerance);
            EXPECT_EQ(pixel(ctx, 0, 0), (std::array<uint8_t, 3>{10, 20, 30}));
            EXPECT_EQ(pixel(ctx, 47, 39), (std::array<uint8_t, 3>{10, 20, 30}));
            EXPECT_EQ(pixel(ctx, 24, 2), (std::array<uint8_t, 3>{10, 20, 30}));
        }
    }
}

// One context switched between modes and interpolations renders each as a
// fresh context does: every kernel finds the tables it reads.
TEST_F(RayCastTest, SwitchingModeOrInterpolationRendersAsAFreshContext)
{
    vrdebug::Phantom ph;
    vrdebug::makeCtPhantom(ph, 40, 36, 30, 1.f, 1.f, 1.5f);
    const auto map = vrdebug::warmColourMap();
    // The sequence returns to earlier pairs after other modes, so tables built for one kernel must
    // still serve when a context comes back to it.
    const std::pair<int, int> sequence[] = {{0, 1}, {0, 0}, {0, 1}, {3, 1}, {1, 1}, {0, 0}, {2, 0}, {0, 1}};
    RayCastContext switched;
    switched.setVolume(&ph.volume);
    switched.setWindow(1000, 700);
    switched.setColorMap(map.data());
    for (const auto& [mode, interpolation] : sequence) {
        RayCastContext fresh;
        fresh.setVolume(&ph.volume);
        fresh.setWindow(1000, 700);
        fresh.setColorMap(map.data());
        // Both contexts get the same calls in the same order on each step; only switched carries
        // state from the steps before.
        for (RayCastContext* ctx : {&switched, &fresh}) {
            ctx->setRenderMode(mode);
            ctx->setInterpolation(interpolation);
            ctx->setCamera(camera(32, 30, 1.5f, Vec3(20, 18, 22), kSixViews[2]), false);
            ctx->setTargetFrameTime(1e6f);   // full size whatever the last frame took
            // Without this, switched would start at the scale its last frame adapted to, while
            // fresh starts from its default.
            ctx->setImageScale(1.f);
            ctx->render();
        }
        // The frames are compared byte for byte over the full 32 x 30 RGB image.
        ASSERT_EQ(std::vector<uint8_t>(switched.getImageBuffer(), switched.getImageBuffer() + 32 * 30 * 3),
                  std::vector<uint8_t>(fresh.getImageBuffer(), fresh.getImageBuffer() + 32 * 30 * 3))
            << "mode " << mode << " interpolation " << interpolation;
    }
}

TEST_F(RayCastTest, AllBelowThresholdGivesBackgroundOnly)
{
    // The block is 100, far below the 600 lower bound of the first window, so both modes must
    // leave every pixel at map entry 0.
    Volume<int16_t> v(40, 40, 40, -1000, kRayCastInt16);
    v.fillBox(10, 30, 100);   // visible only in a window below 100
    const auto map = colourMap({7, 8, 9}, {255, 255, 255});
    for (int mode : {0, 3}) {
        RayCastContext ctx;
        ASSERT_TRUE(ctx.setVolume(&v.desc));
        ctx.setRenderMode(mode);
        ctx.setWindow(400, 800);   // lower bound 600
        ctx.setColorMap(map.data());
        ctx.setCamera(camera(50, 50, 1.f, Vec3(20, 20, 20), kSixViews[0]), false);
        ctx.render();
        for (int r = 0; r < 50; ++r)
            for (int c = 0; c < 50; ++c)
                ASSERT_EQ(pixel(ctx, c, r), (std::array<uint8_t, 3>{7, 8, 9})) << "mode " << mode << " " << c << ","
                                                                                << r;
        // The same window lowered shows the block again.
        ctx.setWindow(400, 200);
        ctx.setImageScale(1.f);   // the last frame adapted it
        ctx.render();
        EXPECT_NE(pixel(ctx, 25, 25), (std::array<uint8_t, 3>{7, 8, 9}));
    }
}

TEST_F(RayCastTest, EveryWorkerCountCastsEachRayOnceToTheSameImage)
{
    vrdebug::Phantom ph;
    vrdebug::makeCtPhantom(ph, 48, 48, 48);
    // An oblique, normalised direction, so rays cross many voxels and tiles at uneven cost.
    const View oblique = {Vec3(0.6f, 0.5f, 0.62f).getNormalized(), {0, 0, 1}};
    for (int mode : {0, 3}) {
        // A fresh context per count: a tile no worker cast would keep its
        // zero-filled pixels instead of a previous frame's.
        auto renderWith = [&](int limit, RayCastContext& ctx) {
            ASSERT_TRUE(ctx.setVolume(&ph.volume));
            ctx.setRenderMode(mode);
            ctx.setWindow(1200, 300);
            ctx.setWorkerLimit(limit);
            ctx.setCamera(camera(90, 70, 0.8f, Vec3(23.5f, 23.5f, 23.5f), oblique), false);
            ctx.render();
        };
        RayCastContext reference;
        renderWith(1, reference);
        const std::vector<uint8_t> expected(reference.getImageBuffer(),
                                            reference.getImageBuffer() + 90 * 70 * 3);
        // Fewer jobs than about 40 tiles would leave some workers idle and test little of the
        // split.
        ASSERT_GT(reference.getLastJobCount(), 40 * RayCastContext::kJobsPerTile);
        for (int limit : {2, 3, 8, 0}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " limit " << limit);
            RayCastContext ctx;
            renderWith(limit, ctx);
            // A limit of 0 means automatic: hardware threads minus one, at least 1.
            // hardware_concurrency may return 0, which gives max(1, -1) = 1.
            const int workers = limit ? limit : std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
            EXPECT_EQ(ctx.getLastWorkerCount(), workers);
            const auto& perWorker = ctx.getLastJobsPerWorker();
            ASSERT_EQ(static_cast<int>(perWorker.size()), workers);
            int total = 0;
            // The per-worker counts must add up to the frame's job count, so no job is lost or
            // cast twice.
            for (int n : perWorker) total += n;
            EXPECT_EQ(total, ctx.getLastJobCount());
            EXPECT_EQ(std::vector<uint8_t>(ctx.getImageBuffer(), ctx.getImageBuffer() + 90 * 70 * 3), expected);
        }
    }
    // A frame of fewer rays than one split stays on the render thread.
    Volume<int16_t> v(16, 16, 16, 500, kRayCastInt16);
    RayCastContext small;
    small.setVolume(&v.desc);
    small.setWorkerLimit(8);
    small.setCamera(camera(8, 8, 4.f, Vec3(7.5f, 7.5f, 7.5f), kSixViews[0]), false);
    small.render();
    EXPECT_LT(small.getLastJobCount(), RayCastContext::kJobsPerSplit);
    EXPECT_EQ(small.getLastWorkerCount(), 1);
}

TEST_F(RayCastTest, WindowLevelCountIsKeptAndTheTablesStayAt256Entries)
{
    vrdebug::Phantom ph;
    vrdebug::makeCtPhantom(ph, 32, 32, 32);
    std::vector<uint8_t> images[2];
    // Case 0 uses the two-argument setWindow and expects 256 levels as the default; case 1 asks
    // for 4096.
    const int counts[2] = {256, 4096};
    for (int i = 0; i < 2; ++i) {
        RayCastContext ctx;
        ASSERT_TRUE(ctx.setVolume(&ph.volume));
        ctx.setRenderMode(3);
        if (i == 0)
            ctx.setWindow(400, 600);
        else
            ctx.setWindow(400, 600, counts[i]);
        EXPECT_EQ(ctx.getWindowLevels(), counts[i]);
        ctx.setCamera(camera(40, 40, 1.f, Vec3(15.5f, 15.5f, 15.5f), kSixViews[2]), false);
        ctx.render();
        // 255 / 400 = 0.6375 maps the 400-wide window onto 256 table entries in both cases, so the
        // larger level count is stored but does not change the tables.
        EXPECT_FLOAT_EQ(ctx.getTransfer().scale, 255.f / 400.f);
        images[i].assign(ctx.getImageBuffer(), ctx.getImageBuffer() + 40 * 40 * 3);
    }
    // The same transfer must give byte-identical images.
    EXPECT_EQ(images[0], images[1]);
}

TEST_F(RayCastTest, AbortMidFrameLeavesTheScaleUnchanged)
{
    vrdebug::Phantom ph;
    // A 160-voxel phantom at 1200 x 1200 with skipping off makes a frame slow enough to be caught
    // mid-way by the abort loop.
    vrdebug::makeCtPhantom(ph, 160, 160, 160);
    RayCastContext ctx;
    ASSERT_TRUE(ctx.setVolume(&ph.volume));
    ctx.setRenderMode(3);
    ctx.setWindow(2000, 0);
    ctx.setEmptySpaceSkipping(false);
    ctx.setCamera(camera(1200, 1200, 0.2f, Vec3(80, 80, 80), kSixViews[2]), false);
    ctx.setTargetFrameTime(0.001f);   // any finished frame would lower the scale

    // A scale the rule would change after any finished frame, so an unchanged 0.5 shows that no
    // finished frame updated it.
    ctx.setImageScale(0.5f);
    // Atomic, because the render thread writes it while this thread polls it.
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        ctx.render();
        done = true;
    });
    // A frame clears the flag when it starts, so keep aborting until it ends.
    while (!done) {
        ctx.abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    renderer.join();
    EXPECT_TRUE(ctx.isAborted());
    EXPECT_FLOAT_EQ(ctx.getImageScale(), 0.5f);

    // The abort flag is cleared when this frame starts, so it runs to the end and the 0.001 ms
    // target lowers the scale.
    ctx.render();   // not aborted: the scale adapts
    EXPECT_NE(ctx.getImageScale(), 0.5f);
}

TEST_F(RayCastTest, CameraChangesWhileAFrameRenders)
{
    // The UI thread hands in new views while the render thread casts; each
    // frame keeps the view it started with, so every frame equals the frame
    // of one view rendered alone, never a mix of two.
    Volume<int16_t> v(24, 24, 24, -1000, kRayCastInt16);
    v.fillBox(6, 17, 800);
    for (int z = 2; z < 6; ++z)   // a block off the cube's corner tells the views apart
        for (int y = 18; y < 22; ++y)
            for (int x = 2; x < 8; ++x) v.at(x, y, z) = 1500;
    // The second view is oblique, so its image differs from the axis view's.
    const View views[2] = {kSixViews[0], {Vec3(0.7f, -0.2f, 0.68f).getNormalized(), {0, 0, 1}}};
    // Both cameras are made before any thread starts; the UI loop below only swaps which one the
    // context holds.
    isCamera* cameras[2] = {camera(120, 120, 0.3f, Vec3(11.5f, 11.5f, 11.5f), views[0]),
                            camera(120, 120, 0.3f, Vec3(11.5f, 11.5f, 11.5f), views[1])};
    auto setUp = [&](RayCastContext& ctx) {
        ctx.setVolume(&v.desc);
        ctx.setWindow(1400, 600);
        ctx.setTargetFrameTime(1e6f);
    };
    std::vector<uint8_t> alone[2];
    // The two reference images, each rendered by a context that only ever saw one camera.
    for (int i = 0; i < 2; ++i) {
        RayCastContext ctx;
        setUp(ctx);
        ctx.setCamera(cameras[i], false);
        ctx.render();
        ASSERT_EQ(ctx.getImageWidth(), 120);
        alone[i].assign(ctx.getImageBuffer(), ctx.getImageBuffer() + 120 * 120 * 3);
    }
    // If the two views gave the same image, a frame mixing them could not be told apart.
    ASSERT_NE(alone[0], alone[1]);

    RayCastContext ctx;
    setUp(ctx);
    ctx.setCamera(cameras[0], false);
    std::atomic<bool> stop{false};
    int matches[2] = {0, 0}, torn = 0;
    std::thread renderer([&] {
        for (int i = 0; i < 30; ++i) {
            // Full size for each frame, so the frame's scale cannot decide which reference it
            // matches.
            ctx.setImageScale(1.f);
            ctx.render();
            const std::vector<uint8_t> frame(ctx.getImageBuffer(), ctx.getImageBuffer() + 120 * 120 * 3);
            if (frame == alone[0])
                ++matches[0];
            else if (frame == alone[1])
                ++matches[1];
            else
                ++torn;
        }
        stop = true;
    });
    // Swaps cameras without pause, alternating on i, until the render thread has finished its 30
    // frames.
    for (int i = 0; !stop; ++i) ctx.setCamera(cameras[i % 2], false);
    renderer.join();
    // Any frame equal to neither reference counts as torn; each of the 30 frames must match one
    // view exactly.
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(matches[0] + matches[1], 30);
}

TEST_F(RayCastTest, OutOfViewFrameKeepsAFullQualityScale)
{
    Volume<int16_t> v(16, 16, 16, 500, kRayCastInt16);
    struct Case {
        float target, expected;
    } cases[] = {{30.f, 0.1f}, {5000.f, 1.f}};
    for (const auto& c : cases) {
        RayCastContext ctx;
        ctx.setVolume(&v.desc);
        ctx.setTargetFrameTime(c.target);
        ctx.setImageScale(0.6f);
        // The target is 500 voxels away from a 16-voxel volume, so no ray meets it and no job is
        // made.
        ctx.setCamera(camera(100, 100, 0.1f, Vec3(500, 500, 7.5f), kSixViews[0]), false);
        ctx.render();
        EXPECT_EQ(ctx.getLastJobCount(), 0);
        // The expected scales are the ones ImageScaleRule gives for frames measured at 0 ms: 0.1
        // for a 30 ms target and 1 for 5000.
        EXPECT_FLOAT_EQ(ctx.getImageScale(), c.expected);
    }
}

TEST_F(RayCastTest, TinyViewportsAndZeroWindowDoNotDivideByZero)
{
    Volume<int16_t> v(16, 16, 16, -1000, kRayCastInt16);
    v.fillBox(4, 11, 300);
    const auto map = colourMap({0, 0, 0}, {90, 91, 92});
    struct Case {
        int width, height;
        float scale;
        int expectWidth;   // -1: no frame
    } cases[] = {{1, 1, 1.f, -1}, {1, 50, 1.f, -1}, {30, 30, 0.05f, 2}, {19, 40, 0.05f, 2}, {2, 2, 1.f, 2}};
    for (const auto& c : cases) {
        RayCastContext ctx;
        ctx.setVolume(&v.desc);
        ctx.setColorMap(map.data());
        ctx.setWindow(0, 200);
        ctx.setImageScale(c.scale);
        // A zoom of 16 / width keeps the 16-voxel volume the same share of the viewport at each
        // size.
        ctx.setCamera(camera(c.width, c.height, 16.f / c.width, Vec3(7.5f, 7.5f, 7.5f), kSixViews[0]), false);
        ctx.render();
        EXPECT_EQ(ctx.getImageWidth(), c.expectWidth) << c.width << "x" << c.height;
    }
    // Width 0: a step at the level; values above it are opaque.
    RayCastContext ctx;
    ctx.setVolume(&v.desc);
    ctx.setColorMap(map.data());
    ctx.setWindow(0, 200);
    ctx.setInterpolation(0);
    ctx.setCamera(camera(32, 32, 0.5f, Vec3(7.5f, 7.5f, 7.5f), kSixViews[0]), false);
    ctx.render();
    // With nearest sampling, the 300 of the box lies above the 200 step, so the centre pixel takes
    // the last map entry.
    EXPECT_EQ(pixel(ctx, 16, 16), (std::array<uint8_t, 3>{90, 91, 92}));
}

TEST_F(RayCastTest, EightAndUnsigned16BitVolumesAreReadAsTheirType)
{
    // The same scene in three element types renders the same image.
    Volume<int16_t> ref(24, 20, 18, 0, kRayCastInt16);
    Volume<uint8_t> u8(24, 20, 18, 0, kRayCastUInt8);
    Volume<uint16_t> u16(24, 20, 18, 0, kRayCastUInt16);
    for (int z = 5; z < 13; ++z)
        for (int y = 4; y < 16; ++y)
            for (int x = 3; x < 20; ++x) {
                // Values run from 40 to 40 + 10 * 19 = 230, which fit in uint8, uint16 and int16
                // alike, so all three volumes hold the same numbers.
                int value = 40 + 10 * ((x + y + z) % 20);
                ref.at(x, y, z) = static_cast<int16_t>(value);
                u8.at(x, y, z) = static_cast<uint8_t>(value);
                u16.at(x, y, z) = static_cast<uint16_t>(value);
            }
    auto renderOf = [&](const RayCastVolume& desc, int mode) {
        RayCastContext ctx;
        EXPECT_TRUE(ctx.setVolume(&desc));
        ctx.setRenderMode(mode);
        ctx.setWindow(200, 150);
        ctx.setCamera(camera(40, 40, 0.75f, Vec3(11.5f, 9.5f, 8.5f), kSixViews[2]), false);
        ctx.render();
        return std::vector<uint8_t>(ctx.getImageBuffer(), ctx.getImageBuffer() + 40 * 40 * 3);
    };
    for (int mode : {0, 1, 2, 3})
        EXPECT_EQ(renderOf(u8.desc, mode), renderOf(ref.desc, mode)) << "mode " << mode;
    // Above the signed range: clamped, not negative.
    u16.at(0, 0, 0) = 65000;
    ref.at(0, 0, 0) = 32767;
    for (int mode : {0, 1, 2, 3})
        EXPECT_EQ(renderOf(u16.desc, mode), renderOf(ref.desc, mode)) << "mode " << mode;
    Volume<uint8_t> rgb(8, 8, 8, 0, kRayCastRGB);
    RayCastContext ctx;
    // An RGB volume is refused: no volume is kept, render does nothing, and no image buffer
    // exists.
    EXPECT_FALSE(ctx.setVolume(&rgb.desc));
    EXPECT_EQ(ctx.getVolume(), nullptr);
    ctx.render();   // nothing to render
    EXPECT_EQ(ctx.getImageBuffer(), nullptr);
}

TEST_F(RayCastTest, PreintegratedModesReachTheFarFacesInBounds)
{
    // Rays along each axis through a volume that is bright up to its last
    // voxel: the walks of modes 1 and 2 reach positions on the far faces.
    Volume<int16_t> v(9, 10, 11, 0, kRayCastInt16);
    // Every voxel lies between 100 and 499, so bright values reach the last voxel on each face.
    for (size_t i = 0; i < v.voxels.size(); ++i) v.voxels[i] = static_cast<int16_t>(100 + (i * 37) % 400);
    for (int mode : {1, 2}) {
        for (const View& view : kSixViews) {
            for (bool persp : {false, true}) {
                RayCastContext ctx;
                ctx.setVolume(&v.desc);
                ctx.setRenderMode(mode);
                ctx.setWindow(400, 300);
                // A camera distance of 30 with both projections, so rays enter from close to the
                // volume as well as in parallel.
                ctx.setCamera(camera(30, 30, 0.6f, Vec3(4, 4.5f, 5), view, persp, 30.f), false);
                ctx.render();
                EXPECT_GT(ctx.getLastJobCount(), 0);
                // Some pixel differs from the background.
                bool drawn = false;
                // Stops at the first pixel whose red channel is not 0.
                for (int r = 0; r < 30 && !drawn; ++r)
                    for (int c = 0; c < 30 && !drawn; ++c) drawn = pixel(ctx, c, r)[0] != 0;
                EXPECT_TRUE(drawn) << "mode " << mode;
            }
        }
    }
}

TEST_F(RayCastTest, FloatVolumeOfSmallValuesIsNotClipped)
{
    // PET-like values far below 200, windowed 0..5.
    Volume<float> v(32, 32, 32, 0.05f, kRayCastFloat32);
    for (int z = 12; z < 20; ++z)
        for (int y = 12; y < 20; ++y)
            for (int x = 12; x < 20; ++x) v.at(x, y, z) = 4.f;
    const auto map = colourMap({0, 0, 0}, {0, 0, 0});
    std::vector<uint8_t> grey(768);
    // A grey map: entry i is (i, i, i), so a pixel's red value is its table index.
    for (int i = 0; i < 768; ++i) grey[i] = static_cast<uint8_t>(i / 3);
    RayCastContext ctx;
    ASSERT_TRUE(ctx.setVolume(&v.desc));
    ctx.setRenderMode(3);
    // Width 5 at level 2.5 spans 0 to 5.
    ctx.setWindow(5, 2.5f);
    ctx.setColorMap(grey.data());
    ctx.setCamera(camera(32, 32, 1.f, Vec3(15.5f, 15.5f, 15.5f), kSixViews[0]), false);
    ctx.render();
    EXPECT_EQ(ctx.getGrid()->kind(), 2);
    EXPECT_GE(pixel(ctx, 16, 16)[0], 200);   // 4 of 5 -> about 204
    EXPECT_EQ(pixel(ctx, 2, 2)[0], 2);       // 0.05 of 5 -> index 2

    // The same float volume in a composite mode reads a rounded 16-bit copy.
    ctx.setRenderMode(0);
    ctx.setImageScale(1.f);
    ctx.render();
    // By the comment above, kind 1 is the rounded 16-bit copy, while the MIP above read kind 2.
    EXPECT_EQ(ctx.getGrid()->kind(), 1);
    EXPECT_GT(pixel(ctx, 16, 16)[0], 0);
}

TEST_F(RayCastTest, EmptySpaceSkippingChangesNoPixel)
{
    // Smooth, and with noise: skipped blocks then border on blocks whose
    // values come close to the window or to the maximum so far.
    vrdebug::Phantom phantoms[2];
    // Two copies of the same phantom; only the second gets noise.
    vrdebug::makeCtPhantom(phantoms[0], 70, 64, 60, 1.f, 1.2f, 1.5f);
    vrdebug::makeCtPhantom(phantoms[1], 70, 64, 60, 1.f, 1.2f, 1.5f);
    vrdebug::addNoise(phantoms[1], 20, 7);
    const auto map = vrdebug::warmColourMap();
    struct Case {
        int phantom, mode, interpolation;
        float width, level;
    } cases[] = {
        {0, 0, 0, 1000, 700}, {0, 0, 1, 1000, 700}, {0, 0, 1, 3000, 1500}, {0, 0, 1, 2, -199},
        {0, 1, 1, 1000, 700}, {0, 2, 1, 1000, 700}, {0, 1, 0, 3000, 1500},
        {0, 3, 1, 2400, 700}, {0, 3, 1, 100, 1250}, {0, 3, 1, 100, 3000},
        {1, 0, 1, 3000, 1500}, {1, 0, 1, 100, 60}, {1, 3, 1, 2400, 700},
    };
    const View oblique = {Vec3(0.6f, 0.48f, 0.64f), Vec3(0, 0, 1)};
    for (const auto& c : cases) {
        const vrdebug::Phantom& ph = phantoms[c.phantom];
        const std::vector<View> views = c.phantom == 0
                                            ? std::vector<View>{kSixViews[0], kSixViews[3], kSixViews[4], oblique}
                                            : std::vector<View>{kSixViews[3], oblique};
        for (const View& view : views) {
            for (bool persp : {false, true}) {
                std::vector<uint8_t> images[2];
                // The two renders differ only in the skipping flag, and the images must be
                // byte-identical.
                for (int skip = 0; skip < 2; ++skip) {
                    RayCastContext ctx;
                    ctx.setVolume(&ph.volume);
                    ctx.setRenderMode(c.mode);
                    ctx.setInterpolation(c.interpolation);
                    ctx.setWindow(c.width, c.level);
                    ctx.setColorMap(map.data());
                    ctx.setEmptySpaceSkipping(skip == 1);
                    ctx.setWorkerLimit(2);   // two hundred contexts: few threads each
                    ctx.setCamera(camera(40, 34, 2.4f, Vec3(35, 38, 45), view, persp, 120.f), false);
                    ctx.render();
                    images[skip].assign(ctx.getImageBuffer(), ctx.getImageBuffer() + 40 * 34 * 3);
                }
                EXPECT_EQ(images[0], images[1]) << "mode " << c.mode << " window " << c.width << "/" << c.level
                                                << " perspective " << persp << " phantom " << c.phantom;
            }
        }
    }
}

TEST_F(RayCastTest, PhantomRendersFromSixDirections)
{
    // A CT phantom seen from the six axis directions in composite and MIP;
    // tools/vrdebug writes the same views as PNG files for a person to look at.
    vrdebug::Phantom ph;
    // A non-unit spacing on z checks that anisotropic voxels still render from every side.
    vrdebug::makeCtPhantom(ph, 96, 96, 80, 1.f, 1.f, 1.25f);
    const auto map = vrdebug::warmColourMap();
    for (int mode : {0, 3}) {
        for (const View& view : kSixViews) {
            RayCastContext ctx;
            ASSERT_TRUE(ctx.setVolume(&ph.volume));
            ctx.setRenderMode(mode);
            if (mode == 0)
                ctx.setWindow(1400, 500);
            else
                ctx.setWindow(2200, 600);
            ctx.setColorMap(map.data());
            ctx.setCamera(camera(128, 128, 1.f, Vec3(47.5f, 47.5f, 49.4f), view), false);
            ctx.render();
            int lit = 0;
            for (int r = 0; r < 128; ++r)
                for (int c = 0; c < 128; ++c) lit += pixel(ctx, c, r)[0] > 60;
            EXPECT_GT(lit, 200) << "mode " << mode;
            EXPECT_EQ(pixel(ctx, 0, 0), (std::array<uint8_t, 3>{0, 0, 0}));
        }
    }
}

// Volume rendering yields the cores: a thread that asks for the background
// runs at a lower priority from then on, and only that thread.
TEST(RayCastThreads, BackgroundPriorityIsTheCallingThreadsOnly)
{
    // Reads the nice value of the calling thread alone: on Linux, getpriority with PRIO_PROCESS
    // and a thread id from gettid applies to that one thread.
    auto niceOf = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); };
    const int mine = niceOf();
    int inside = mine, again = mine;
    std::thread worker([&] {
        runAsBackgroundThread();
        inside = niceOf();
        runAsBackgroundThread();
        again = niceOf();
    });
    worker.join();
    // At least nice 10 inside the worker; a second call must not lower it again.
    EXPECT_GE(inside, 10);
    EXPECT_EQ(again, inside);
    // Run after join, on the main thread, which must keep its own priority.
    EXPECT_EQ(niceOf(), mine) << "the caller's own priority stays";
}
