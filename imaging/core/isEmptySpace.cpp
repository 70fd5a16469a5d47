/*
 * Computes per-block maxima of a ray-cast volume so a renderer can tell which regions lie below a
 * threshold, and keeps the bounding box of the blocks that reach it. Blocks are 4 × 4 × 4 voxels,
 * and resetLayout sizes two coarser levels, each grouping 4 × 4 × 4 blocks of the level below.
 * maximaOf fills the finest maxima, derives a dilated level and the two coarse levels, and reuses
 * an identical set another grid already holds through a process-wide weak registry. Each class
 * expects attachVolume, then buildMaxima, then setThreshold.
 */
#include "imaging/core/isEmptySpace.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace isImageSDK {

void vrSpaceLeapingBase::copyBoundingBox(float out[6]) const
{
    std::memcpy(out, m_box, sizeof(m_box));
}

void vrSpaceLeapingBase::resetLayout(const RayCastVolume* volume)
{
    m_volume = volume;
    // Attaching always invalidates whatever was built.
    m_built = false;
    for (int a = 0; a < 3; ++a) {
        // A null volume gives zero blocks on every axis and a box upper bound of -1.
        int d = volume ? volume->dimensions[a] : 0;
        // Rounded up: 130 voxels give 129 / 4 + 1 = 33 blocks, so the coarse level has 9 and the
        // coarsest 3.
        m_blocks[a] = d > 0 ? (d - 1) / 4 + 1 : 0;
        m_box[2 * a] = 0.f;
        // Until the maxima are built, the box spans the whole volume, 0 to d − 1.
        m_box[2 * a + 1] = static_cast<float>(d - 1);
    }
    m_slabStride = m_blocks[0] * m_blocks[1];
    for (int a = 0; a < 3; ++a) m_coarseBlocks[a] = m_blocks[a] > 0 ? (m_blocks[a] - 1) / 4 + 1 : 0;
    m_coarseSlabStride = m_coarseBlocks[0] * m_coarseBlocks[1];
    for (int a = 0; a < 3; ++a) m_coarsestBlocks[a] = m_coarseBlocks[a] > 0 ? (m_coarseBlocks[a] - 1) / 4 + 1 : 0;
    m_coarsestSlabStride = m_coarsestBlocks[0] * m_coarsestBlocks[1];
}

// Box of the blocks whose maximum reaches the threshold; inverted when none.
template <typename T, typename Th>
static void boxOfBlocks(const T* maxima, Th threshold, const int blocks[3], const int32_t dims[3], float box[6])
{
    // With no block at the threshold, lo stays 9999 and hi −9999, giving mn 39996 and mx −39993.
    int lo[3] = {9999, 9999, 9999}, hi[3] = {-9999, -9999, -9999};
    const T* m = maxima;
    for (int z = 0; z < blocks[2]; ++z)
        for (int y = 0; y < blocks[1]; ++y)
            for (int x = 0; x < blocks[0]; ++x, ++m) {
                // Written as a negated >= so a NaN float maximum counts as below the threshold.
                if (!(static_cast<Th>(*m) >= threshold)) continue;
                lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
                lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
                lo[2] = std::min(lo[2], z), hi[2] = std::max(hi[2], z);
            }
    for (int a = 0; a < 3; ++a) {
        // Block indexes back to voxels: blocks 2 to 5 give 8 to 23.
        float mn = 4.f * lo[a];
        float mx = 4.f * hi[a] + 3.f;
        // Keep the upper neighbours of a trilinear sample inside the volume.
        if (mx >= dims[a] - 1) mx = static_cast<float>(dims[a] - 2);
        box[2 * a] = mn;
        box[2 * a + 1] = mx;
    }
}

template <typename T>
static void fillMaxima(const T* voxels, const int32_t dims[3], const int blocks[3], T* maxima)
{
    const int stride = blocks[0] * blocks[1];
    for (int z = 0; z < dims[2]; ++z) {
        for (int y = 0; y < dims[1]; ++y) {
            // Block maxima are only raised here, so they must start at the type's lowest value.
            T* row = maxima + (z >> 2) * stride + (y >> 2) * blocks[0];
            const T* v = voxels + (static_cast<int64_t>(z) * dims[1] + y) * dims[0];
            int x = 0;
            // Four voxels starting at a multiple of 4 share one block and update it once; the tail
            // goes voxel by voxel.
            for (; x + 4 <= dims[0]; x += 4) {
                T m = std::max(std::max(v[x], v[x + 1]), std::max(v[x + 2], v[x + 3]));
                T& b = row[x >> 2];
                if (m > b) b = m;
            }
            for (; x < dims[0]; ++x) {
                T& b = row[x >> 2];
                if (v[x] > b) b = v[x];
            }
        }
    }
}

// out[b] = the largest maximum over block b and its neighbours one block up
// along any combination of axes. One axis at a time, in place: going up
// each axis, a block reads its upper neighbour before that one is changed.
template <typename T>
static void dilateUp(const T* maxima, const int blocks[3], std::vector<T>& out)
{
    const int bx = blocks[0], by = blocks[1], bz = blocks[2];
    const int64_t slab = int64_t(bx) * by;
    out.assign(maxima, maxima + slab * bz);
    // After x, y and z, each block holds the maximum of the 2 × 2 × 2 blocks starting at it; the
    // last block on an axis has no upper neighbour along it.
    for (int z = 0; z < bz; ++z)
        for (int y = 0; y < by; ++y)
            for (int x = 0; x + 1 < bx; ++x) {
                T* v = &out[z * slab + int64_t(y) * bx + x];
                v[0] = std::max(v[0], v[1]);
            }
    for (int z = 0; z < bz; ++z)
        for (int y = 0; y + 1 < by; ++y)
            for (int x = 0; x < bx; ++x) {
                int64_t i = z * slab + int64_t(y) * bx + x;
                out[i] = std::max(out[i], out[i + bx]);
            }
    for (int z = 0; z + 1 < bz; ++z)
        for (int64_t i = z * slab; i < (z + 1) * slab; ++i) out[i] = std::max(out[i], out[i + slab]);
}

// out[c] = the largest of in[] over the 4 x 4 x 4 blocks of coarse block c.
template <typename T>
static void coarsen(const std::vector<T>& in, const int blocks[3], const int coarse[3], std::vector<T>& out)
{
    const int64_t slab = int64_t(blocks[0]) * blocks[1];
    const int64_t coarseSlab = int64_t(coarse[0]) * coarse[1];
    // Starts at lowest, so an edge coarse block covering fewer than 4 blocks takes the maximum of
    // those present.
    out.assign(coarseSlab * coarse[2], std::numeric_limits<T>::lowest());
    for (int z = 0; z < blocks[2]; ++z)
        for (int y = 0; y < blocks[1]; ++y) {
            const T* row = in.data() + z * slab + int64_t(y) * blocks[0];
            T* target = out.data() + (z >> 2) * coarseSlab + int64_t(y >> 2) * coarse[0];
            for (int x = 0; x < blocks[0]; ++x) target[x >> 2] = std::max(target[x >> 2], row[x]);
        }
}

namespace {

// The maxima sets that grids hold, for as long as one holds them.
struct HeldMaxima {
    int kind;
    int blocks[3];
    // Weak, so the registry never keeps a set alive; expired entries are erased when scanned.
    std::weak_ptr<const void> levels;
};

// Shared by every maximaOf call and used only under this mutex.
std::mutex g_heldMutex;
std::vector<HeldMaxima> g_held;

}  // namespace

// The maxima of a volume: its block maxima filled here (each block starting
// at `lowest`); when a grid already holds a set with the same block maxima,
// that set (everything else follows from them), otherwise the other levels
// derived here and the set offered to the next grid.
template <typename T>
static std::shared_ptr<const BlockMaxima<T>> maximaOf(const RayCastVolume& volume, int kind, const int blocks[3],
                                                      const int coarse[3], const int coarsest[3], T lowest)
{
    auto levels = std::make_shared<BlockMaxima<T>>();
    levels->maxima.assign(static_cast<size_t>(blocks[0]) * blocks[1] * blocks[2], lowest);
    // The finest level is always computed, as it is what held sets are compared by.
    fillMaxima(static_cast<const T*>(volume.voxels), volume.dimensions, blocks, levels->maxima.data());
    {
        std::lock_guard<std::mutex> lock(g_heldMutex);
        for (auto it = g_held.begin(); it != g_held.end();) {
            auto held = std::static_pointer_cast<const BlockMaxima<T>>(it->levels.lock());
            if (!held) {
                it = g_held.erase(it);
                continue;
            }
            // A held set is reused only when kind, block counts and every block maximum match.
            if (it->kind == kind && std::equal(blocks, blocks + 3, it->blocks) && held->maxima == levels->maxima)
                return held;
            ++it;
        }
    }
    // Derived outside the lock; the set is registered only once all levels exist.
    dilateUp(levels->maxima.data(), blocks, levels->sample);
    coarsen(levels->sample, blocks, coarse, levels->coarse);
    coarsen(levels->coarse, coarse, coarsest, levels->coarsest);
    std::lock_guard<std::mutex> lock(g_heldMutex);
    g_held.push_back(HeldMaxima{kind, {blocks[0], blocks[1], blocks[2]}, levels});
    return levels;
}

// ---- signed 16-bit ----

void vrSpaceLeaping::attachVolume(const RayCastVolume* volume)
{
    // Dropping the levels makes isEmpty report false until buildMaxima runs again.
    m_levels.reset();
    resetLayout(volume);
}

void vrSpaceLeaping::buildMaxima()
{
    // Built once per attach; needs voxels, the matching element type and at least one block per
    // axis.
    if (m_built || !m_volume || !m_volume->voxels) return;
    if (m_volume->elementType != kRayCastInt16) return;
    if (m_blocks[0] < 1 || m_blocks[1] < 1 || m_blocks[2] < 1) return;
    m_levels = maximaOf<int16_t>(*m_volume, m_kind, m_blocks, m_coarseBlocks, m_coarsestBlocks, -32700);
    m_built = true;
    computeBoundingBox();
}

void vrSpaceLeaping::setThreshold(int16_t threshold)
{
    // An unchanged threshold skips recomputing the box.
    if (threshold == m_threshold) return;
    m_threshold = threshold;
    computeBoundingBox();
}

void vrSpaceLeaping::computeBoundingBox()
{
    if (!m_volume || !m_built) return;
    boxOfBlocks(maxima(), static_cast<int>(m_threshold), m_blocks, m_volume->dimensions, m_box);
}

bool vrSpaceLeaping::isEmpty(const float p[3]) const
{
    // Nothing is known to be empty before the maxima are built.
    if (!m_levels) return false;
    // Half a voxel is added to each coordinate before the block lookup, and only the finest maxima
    // are consulted.
    return m_levels->maxima[blockIndex(p[0] + 0.5f, p[1] + 0.5f, p[2] + 0.5f)] < m_threshold;
}

// ---- 32-bit float ----

void vrSpaceLeapingFloat::attachVolume(const RayCastVolume* volume)
{
    m_levels.reset();
    resetLayout(volume);
}

void vrSpaceLeapingFloat::buildMaxima()
{
    if (m_built || !m_volume || !m_volume->voxels) return;
    if (m_volume->elementType != kRayCastFloat32) return;
    if (m_blocks[0] < 1 || m_blocks[1] < 1 || m_blocks[2] < 1) return;
    m_levels = maximaOf<float>(*m_volume, m_kind, m_blocks, m_coarseBlocks, m_coarsestBlocks, -100000000.f);
    m_built = true;
    computeBoundingBox();
}

void vrSpaceLeapingFloat::setThreshold(float threshold)
{
    if (threshold == m_floatThreshold) return;
    m_floatThreshold = threshold;
    // The 16-bit threshold is kept in range: 40000 becomes 32767 and −1e9 becomes −32768.
    m_threshold = static_cast<int16_t>(std::clamp(threshold, -32768.f, 32767.f));
    computeBoundingBox();
}

void vrSpaceLeapingFloat::computeBoundingBox()
{
    if (!m_volume || !m_built) return;
    // The box follows the unclamped float threshold.
    boxOfBlocks(maxima(), m_floatThreshold, m_blocks, m_volume->dimensions, m_box);
}

bool vrSpaceLeapingFloat::isEmpty(const float p[3]) const
{
    if (!m_levels) return false;
    // Compared against the float threshold, not the clamped 16-bit one.
    return m_levels->maxima[blockIndex(p[0] + 0.5f, p[1] + 0.5f, p[2] + 0.5f)] < m_floatThreshold;
}

}  // namespace isImageSDK
