/*
 * Tests the empty-space grid over ray-cast volumes. A volume is attached, its block maxima are
 * built once, and a threshold then picks the bounding box of the blocks that reach it and says
 * whether a point is empty. The tests cover block counts, box values, threshold changes without a
 * rebuild, the element types each grid reads, the widened sample maxima, and grids of the same
 * volume sharing their maxima.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "imaging/core/isEmptySpace.h"

using namespace isImageSDK;

namespace {

// Owns the voxels and a descriptor that points into them. The vector is never resized, so
// desc.voxels stays valid while the Volume lives.
template <typename T>
struct Volume {
    std::vector<T> voxels;
    RayCastVolume desc;
    Volume(int x, int y, int z, T fill, int32_t type)
        : voxels(static_cast<size_t>(x) * y * z, fill)
    {
        desc.voxels = voxels.data();
        desc.dimensions[0] = x, desc.dimensions[1] = y, desc.dimensions[2] = z;
        desc.elementType = type;
    }
    // x varies fastest, then y, then z. In a 32-cube, (20, 4, 4) is element (4 × 32 + 4) × 32 + 20
    // = 4244.
    T& at(int x, int y, int z)
    {
        return voxels[(static_cast<size_t>(z) * desc.dimensions[1] + y) * desc.dimensions[0] + x];
    }
};

// The expected values below give the order as min and max of x, then of y, then of z.
std::array<float, 6> box(const vrSpaceLeapingBase& g)
{
    std::array<float, 6> b;
    g.copyBoundingBox(b.data());
    return b;
}

}  // namespace

TEST(EmptySpace, BlocksAndWholeBoxAfterAttach)
{
    Volume<int16_t> v(5, 5, 5, 0, kRayCastInt16);
    vrSpaceLeaping g;
    g.attachVolume(&v.desc);
    // Before any build, the box is the whole volume, 0 to dimension − 1. The expected block counts
    // match each size divided by 4 and rounded up: 5 gives 2, and 21 gives 6 in the later test.
    EXPECT_EQ(g.blocksX(), 2);
    EXPECT_EQ(g.blocksY(), 2);
    EXPECT_EQ(g.blocksZ(), 2);
    EXPECT_EQ(g.slabStride(), 4);
    EXPECT_EQ(box(g), (std::array<float, 6>{0, 4, 0, 4, 0, 4}));
    EXPECT_FALSE(g.isBuilt());
}

TEST(EmptySpace, BoxOfOneBrightVoxelAndOfTheFarFace)
{
    struct Case {
        std::array<int, 3> voxel;
        std::array<float, 6> expected;
    } cases[] = {
        {{10, 10, 10}, {8, 11, 8, 11, 8, 11}},
        {{63, 0, 33}, {60, 62, 0, 3, 32, 35}},   // 63 clamped to dimension - 2
        {{0, 62, 63}, {0, 3, 60, 62, 60, 62}},
    };
    // A voxel at 10 lies in the block 8 to 11, which is the box on that axis. The point (30, 30,
    // 20) lies in blocks that hold only the -1000 fill.
    for (const auto& c : cases) {
        Volume<int16_t> v(64, 64, 64, -1000, kRayCastInt16);
        v.at(c.voxel[0], c.voxel[1], c.voxel[2]) = 500;
        vrSpaceLeaping g;
        g.attachVolume(&v.desc);
        g.setThreshold(0);
        g.buildMaxima();
        EXPECT_TRUE(g.isBuilt());
        EXPECT_EQ(box(g), c.expected) << c.voxel[0] << "," << c.voxel[1] << "," << c.voxel[2];
        float inside[3] = {static_cast<float>(c.voxel[0]), static_cast<float>(c.voxel[1]),
                           static_cast<float>(c.voxel[2])};
        EXPECT_FALSE(g.isEmpty(inside));
        float far[3] = {30, 30, 20};
        EXPECT_TRUE(g.isEmpty(far));
    }
}

TEST(EmptySpace, ThresholdChangesTheBoxWithoutRebuilding)
{
    Volume<int16_t> v(32, 32, 32, 0, kRayCastInt16);
    v.at(20, 4, 4) = 300;
    v.at(5, 25, 6) = 100;
    vrSpaceLeaping g;
    g.attachVolume(&v.desc);
    g.buildMaxima();   // default threshold 200: only the 300 voxel
    EXPECT_EQ(box(g), (std::array<float, 6>{20, 23, 4, 7, 4, 7}));
    v.at(20, 4, 4) = 0;   // a rebuild would see this; a threshold change must not
    g.setThreshold(50);
    // Both blocks reach 50, so the box is their union: x 4 to 23 and y 4 to 27. The 300 block
    // still counts, because a threshold change reads only the stored maxima.
    EXPECT_EQ(box(g), (std::array<float, 6>{4, 23, 4, 27, 4, 7}));
    g.setThreshold(1000);
    auto b = box(g);
    EXPECT_GT(b[0], b[1]);
    EXPECT_GT(b[2], b[3]);
    EXPECT_GT(b[4], b[5]);
    g.buildMaxima();   // built once per volume: no effect
    // 250 selects the block whose stored maximum is 300, even though that voxel is now 0.
    g.setThreshold(250);
    EXPECT_EQ(box(g), (std::array<float, 6>{20, 23, 4, 7, 4, 7}));
}

TEST(EmptySpace, IntegerGridReadsOnlySigned16BitVolumes)
{
    // An 8-bit buffer read as 16-bit would run past its end.
    Volume<uint8_t> v(9, 9, 9, 255, kRayCastUInt8);
    vrSpaceLeaping g;
    g.attachVolume(&v.desc);
    g.buildMaxima();
    // The signed 16-bit grid leaves this unsigned 8-bit volume unbuilt, so the box stays the whole
    // volume.
    EXPECT_FALSE(g.isBuilt());
    EXPECT_EQ(box(g), (std::array<float, 6>{0, 8, 0, 8, 0, 8}));
}

TEST(EmptySpace, FloatGridFollowsASmallThreshold)
{
    // PET-like values far below 200.
    Volume<float> v(16, 16, 16, 0.f, kRayCastFloat32);
    v.at(9, 2, 13) = 3.5f;
    v.at(1, 1, 1) = 0.2f;
    vrSpaceLeapingFloat g;
    g.attachVolume(&v.desc);
    g.buildMaxima();
    auto all = box(g);   // threshold 200 at construction: nothing reaches it
    EXPECT_GT(all[0], all[1]);
    g.setThreshold(0.5f);
    // 3.5 at (9, 2, 13) gives blocks 8 to 11, 0 to 3 and 12 to 15. The z range ends at 14, which
    // is dimension − 2.
    EXPECT_EQ(box(g), (std::array<float, 6>{8, 11, 0, 3, 12, 14}));
    g.setThreshold(0.1f);
    EXPECT_EQ(box(g), (std::array<float, 6>{0, 11, 0, 3, 0, 14}));
    float p[3] = {9, 2, 13};
    EXPECT_FALSE(g.isEmpty(p));
    g.setThreshold(4.f);
    EXPECT_TRUE(g.isEmpty(p));
}

TEST(EmptySpace, SampleMaximaCoverEachBlockAndItsUpperNeighbours)
{
    // Sizes that are not multiples of the block, so that the last blocks
    // along each axis are partial and have no upper neighbour.
    Volume<int16_t> v(21, 14, 10, 0, kRayCastInt16);
    // A linear congruential step with unsigned wraparound gives a repeatable fill from -1000 to
    // 999.
    unsigned seed = 12345;
    for (auto& x : v.voxels) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<int16_t>((seed >> 16) % 2000) - 1000;
    }
    vrSpaceLeaping g;
    g.attachVolume(&v.desc);
    g.buildMaxima();
    ASSERT_TRUE(g.isBuilt());
    const int bx = g.blocksX(), by = g.blocksY(), bz = g.blocksZ();
    ASSERT_EQ(bx * by * bz, 6 * 4 * 3);
    const int16_t* maxima = g.maxima();
    const int16_t* sample = g.sampleMaxima();
    for (int z = 0; z < bz; ++z)
        for (int y = 0; y < by; ++y)
            for (int x = 0; x < bx; ++x) {
                // Takes the largest block maximum over the block and its upper neighbours in x, y
                // and z, at most eight blocks, skipping any past the last block.
                int16_t expected = -32768;
                for (int dz = 0; dz < 2; ++dz)
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            if (x + dx >= bx || y + dy >= by || z + dz >= bz) continue;
                            expected = std::max(expected, maxima[((z + dz) * by + y + dy) * bx + x + dx]);
                        }
                EXPECT_EQ(sample[(z * by + y) * bx + x], expected) << x << "," << y << "," << z;
            }
}

TEST(EmptySpace, GridsWithTheSameBlockMaximaShareThem)
{
    Volume<int16_t> v(32, 32, 32, 0, kRayCastInt16);
    v.at(20, 4, 4) = 300;
    auto built = [](const Volume<int16_t>& volume) {
        auto g = std::make_unique<vrSpaceLeaping>();
        g->attachVolume(&volume.desc);
        g->buildMaxima();
        return g;
    };
    auto first = built(v);
    auto second = built(v);   // the other context of the same volume
    // Equal pointers show the second grid reuses the first one's buffers.
    EXPECT_EQ(second->maxima(), first->maxima());
    EXPECT_EQ(second->sampleMaxima(), first->sampleMaxima());
    EXPECT_EQ(second->coarsestSampleMaxima(), first->coarsestSampleMaxima());
    EXPECT_EQ(box(*second), (std::array<float, 6>{20, 23, 4, 7, 4, 7}));
    // The same buffer with other contents, while the first grids still hold
    // theirs: its own maxima, never those of what the buffer held before.
    v.at(20, 4, 4) = 0;
    v.at(5, 25, 6) = 300;
    auto changed = built(v);
    // Built after the contents changed, the new grid has its own maxima, while the first grid
    // keeps its old box.
    EXPECT_NE(changed->maxima(), first->maxima());
    EXPECT_EQ(box(*changed), (std::array<float, 6>{4, 7, 24, 27, 4, 7}));
    EXPECT_EQ(box(*first), (std::array<float, 6>{20, 23, 4, 7, 4, 7}));
}
