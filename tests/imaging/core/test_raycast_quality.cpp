// Image quality of the full-quality frame: compared with the same renderer at
// eight samples per step, on a real head CT and on a noisy CT phantom.
// FW_RAYCAST_QUALITY_IMAGES=<folder> writes each frame, its reference and
// their difference (times 8) as PNG files for a person to look at.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "imaging/core/isCamera.h"
#include "imaging/core/isRayCast.h"
#include "tools/vrdebug/phantom.h"
#include "tools/vrdebug/pngwrite.h"

using cocos2d::Vec3;
using namespace isImageSDK;

namespace {

// Debian's invesalius-examples: a project file (gzip'd tar) holding a head CT
// as raw little-endian int16 voxels, with its shape and spacing in a plist.
const char* const kHeadProject = "/usr/share/doc/invesalius-examples/examples/Cranium.inv3";

// volume.voxels is pointed into voxels by loadHeadCt, so the vector must stay unresized while the
// volume is used.
struct HeadCt {
    std::vector<int16_t> voxels;
    RayCastVolume volume;
    // Zero until loadHeadCt reads the window from the plist.
    float windowWidth = 0.f, windowLevel = 0.f;
};

// The members of a tar archive held in memory, by name.
bool tarMember(const std::string& tar, const std::string& suffix, std::string& out)
{
    // Walks the archive in 512-byte headers. The name is in the first 100 bytes and may lack a
    // terminator, hence strnlen, and the size is octal text at offset 124. A first byte of 0 marks
    // the end blocks, and the first member whose name ends in suffix wins.
    for (size_t at = 0; at + 512 <= tar.size();) {
        const char* h = tar.data() + at;
        if (h[0] == 0) return false;
        const std::string name(h, strnlen(h, 100));
        // strtoull in base 8 stops at the NUL or space that ends the field.
        const size_t size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            // A member that runs past the data read counts as not found.
            if (at + 512 + size > tar.size()) return false;
            out.assign(tar, at + 512, size);
            return true;
        }
        // Data is padded to whole blocks: a size of 1000 takes (1000 + 511) / 512 * 512 = 1024
        // bytes, so the next header is at at + 512 + 1024.
        at += 512 + (size + 511) / 512 * 512;
    }
    return false;
}

// The numbers between <tag> and </tag> after <key>key</key>, up to count.
std::vector<double> plistNumbers(const std::string& plist, const std::string& key, const char* tag, int count)
{
    std::vector<double> values;
    // If the key is missing, at is npos and the result is empty, which loadHeadCt rejects through
    // its size checks.
    size_t at = plist.find("<key>" + key + "</key>");
    const std::string open = std::string("<") + tag + ">";
    while (at != std::string::npos && static_cast<int>(values.size()) < count) {
        // Takes the next opening tag wherever it lies after the key, and parses the number right
        // after it with strtod.
        at = plist.find(open, at);
        if (at == std::string::npos) break;
        at += open.size();
        values.push_back(std::strtod(plist.c_str() + at, nullptr));
    }
    return values;
}

bool loadHeadCt(HeadCt& ct, std::string& error)
{
    // gzopen also reads a file that is not compressed; a missing file returns null.
    gzFile f = gzopen(kHeadProject, "rb");
    if (!f) {
        error = "cannot open";
        return false;
    }
    std::string tar;
    char buffer[1 << 16];
    int n;
    while ((n = gzread(f, buffer, sizeof(buffer))) > 0) tar.append(buffer, n);
    gzclose(f);
    std::string plist, matrix;
    if (!tarMember(tar, "/main.plist", plist) || !tarMember(tar, "/matrix.dat", matrix)) {
        error = "no main.plist or matrix.dat in the archive";
        return false;
    }
    const auto shape = plistNumbers(plist, "shape", "integer", 3);       // z, y, x
    const auto spacing = plistNumbers(plist, "spacing", "real", 3);      // x, y, z
    const auto width = plistNumbers(plist, "window_width", "real", 1);
    const auto level = plistNumbers(plist, "window_level", "real", 1);
    if (shape.size() != 3 || spacing.size() != 3 || width.size() != 1 || level.size() != 1) {
        error = "unexpected main.plist";
        return false;
    }
    const size_t count = size_t(shape[0]) * size_t(shape[1]) * size_t(shape[2]);
    // Two bytes per int16 voxel, so a shape of 10 x 20 x 30 needs 12000 bytes.
    if (matrix.size() != count * 2) {
        error = "matrix.dat does not match the shape";
        return false;
    }
    ct.voxels.resize(count);
    // The bytes are copied as they are, so little-endian voxels read correctly only on a
    // little-endian host.
    std::memcpy(ct.voxels.data(), matrix.data(), matrix.size());
    ct.volume.voxels = ct.voxels.data();
    for (int a = 0; a < 3; ++a) {
        // The shape is listed z, y, x, so dimensions[0] takes shape[2]; the spacing is already x,
        // y, z.
        ct.volume.dimensions[a] = static_cast<int32_t>(shape[2 - a]);
        ct.volume.spacing[a] = static_cast<float>(spacing[a]);
    }
    ct.volume.elementType = kRayCastInt16;
    ct.windowWidth = static_cast<float>(width[0]);
    ct.windowLevel = static_cast<float>(level[0]);
    return true;
}

struct Difference {
    double mean = 0, p999 = 0;
};

// Mean and 99.9th percentile of the absolute channel differences.
Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    Difference d;
    // The 1e9 result for mismatched or empty images fails both thresholds.
    if (a.size() != b.size() || a.empty()) return {1e9, 1e9};
    std::vector<int> hist(256, 0);
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // A difference lies between 0 and 255, so it always indexes the 256-entry histogram.
        const int e = std::abs(int(a[i]) - int(b[i]));
        ++hist[e];
        sum += e;
    }
    d.mean = sum / double(a.size());
    // Example: 224 * 224 * 3 = 150528 bytes gives rank 150377.5, so p999 is the smallest
    // difference reached by at least that many bytes.
    const double rank = 0.999 * double(a.size());
    double seen = 0;
    for (int e = 0; e < 256; ++e) {
        seen += hist[e];
        if (seen >= rank) {
            d.p999 = e;
            break;
        }
    }
    return d;
}

struct View {
    const char* name;
    Vec3 direction, up;
};

struct Window {
    const char* name;
    float width, level;
};

class RayCastQuality : public testing::Test {
protected:
    cocos2d::AutoreleasePool pool;

    // The last of some full-quality frames of a size x size viewport that
    // holds the whole volume; the step divided by stepDivisor.
    static std::vector<uint8_t> render(const RayCastVolume& volume, const View& view, const Window& window,
                                       int size, float stepDivisor, int frames = 1)
    {
        RayCastContext ctx;
        EXPECT_TRUE(ctx.setVolume(&volume));
        ctx.setRenderMode(0);
        ctx.setInterpolation(1);
        ctx.setWindow(window.width, window.level);
        // A divisor of 8 makes steps one-eighth as long: the eightfold reference.
        ctx.setStepLength(ctx.getStepLength() / stepDivisor);
        float extent = 0;
        Vec3 centre;
        // Extent is the longest physical edge, (dimension - 1) * spacing, and centre is the
        // volume's midpoint in world units.
        for (int a = 0; a < 3; ++a) extent = std::max(extent, (volume.dimensions[a] - 1) * volume.spacing[a]);
        centre.set((volume.dimensions[0] - 1) * volume.spacing[0] * 0.5f,
                   (volume.dimensions[1] - 1) * volume.spacing[1] * 0.5f,
                   (volume.dimensions[2] - 1) * volume.spacing[2] * 0.5f);
        isCamera* cam = isCamera::create();
        // The camera sits 2 * extent before the centre and the far plane is 4 * extent away, so
        // the volume, no farther than extent from its centre, always lies between the planes.
        cam->setProjection(40, float(size), float(size), 1, 4 * extent);
        // size pixels at this zoom span 1.05 * extent, a margin around the largest edge.
        cam->setZoom(1.05f * extent / size);
        cam->setPosition3D(centre - view.direction * (2 * extent));
        cam->lookAt(centre, view.up);
        ctx.setCamera(cam, false);
        for (int f = 0; f < frames; ++f) {
            ctx.setImageScale(1.f);   // whatever the last frame took
            ctx.render();
        }
        const uint8_t* rgb = ctx.getImageBuffer();
        // The returned vector is sized by the image's own width and height, so a scaled-down frame
        // would also show up in compare.
        EXPECT_EQ(ctx.getImageWidth(), size);
        return std::vector<uint8_t>(rgb, rgb + size_t(ctx.getImageWidth()) * ctx.getImageHeight() * 3);
    }

    // The full-quality frame against a frame with eight samples per step.
    static void expectCloseToTheReference(const char* volumeName, const RayCastVolume& volume,
                                          const std::vector<Window>& windows, int size)
    {
        // A view along -y and one along +x, both with z up.
        const View views[] = {{"front", {0, -1, 0}, {0, 0, 1}}, {"side", {1, 0, 0}, {0, 0, 1}}};
        for (const Window& w : windows) {
            for (const View& v : views) {
                const auto frame = render(volume, v, w, size, 1.f);
                const auto reference = render(volume, v, w, size, 8.f);
                const Difference d = compare(frame, reference);
                if (const char* folder = std::getenv("FW_RAYCAST_QUALITY_IMAGES")) {
                    std::string base = std::string(folder) + "/" + volumeName + "_" + v.name + "_" + w.name;
                    // Spaces become underscores, so "head CT" names files head_CT_....
                    std::replace(base.begin(), base.end(), ' ', '_');
                    std::vector<uint8_t> diff(frame.size());
                    for (size_t i = 0; i < diff.size(); ++i)
                        diff[i] = static_cast<uint8_t>(std::min(255, 8 * std::abs(int(frame[i]) - int(reference[i]))));
                    vrdebug::writePng(base + "_frame.png", frame.data(), size, size);
                    vrdebug::writePng(base + "_reference.png", reference.data(), size, size);
                    vrdebug::writePng(base + "_difference.png", diff.data(), size, size);
                }
                std::printf("%s %s %s window: mean %.2f, 99.9th percentile %.0f\n", volumeName, v.name, w.name,
                            d.mean, d.p999);
                // The frame may differ from its reference by at most 1 on average per channel, and
                // by at most 8 at the 99.9th percentile.
                EXPECT_LE(d.mean, 1.0) << volumeName << " " << v.name << " " << w.name;
                EXPECT_LE(d.p999, 8.0) << volumeName << " " << v.name << " " << w.name;
            }
        }
    }
};

}  // namespace

TEST_F(RayCastQuality, HeadCtFrameMatchesEightfoldSampling)
{
    HeadCt ct;
    std::string error;
    // Without the package installed the test skips rather than fails, and reports why loading went
    // wrong.
    if (!loadHeadCt(ct, error))
        GTEST_SKIP() << "head CT " << kHeadProject << " not usable (" << error
                     << "); install the Debian package invesalius-examples";
    // The plist's own window is paired with a fixed bone window; the viewport is 224 pixels
    // square.
    expectCloseToTheReference("head CT", ct.volume,
                              {{"default", ct.windowWidth, ct.windowLevel}, {"bone", 1000.f, 400.f}}, 224);
}

TEST_F(RayCastQuality, NoisyPhantomFrameMatchesEightfoldSampling)
{
    vrdebug::Phantom ph;
    vrdebug::makeCtPhantom(ph, 96, 96, 80, 1.f, 1.f, 1.25f);
    // Noise makes rays of neighbouring pixels sample very different values, where a too-long step
    // shows most.
    vrdebug::addNoise(ph, 20, 7);
    expectCloseToTheReference("noisy phantom", ph.volume, {{"soft tissue", 400.f, 40.f}, {"bone", 1000.f, 400.f}},
                              160);
}

TEST_F(RayCastQuality, SameViewGivesTheSameImage)
{
    // Rays do not all start on the eye plane; where they start must not
    // change from one frame of the same view to the next.
    vrdebug::Phantom ph;
    vrdebug::makeCtPhantom(ph, 64, 64, 48, 1.f, 1.f, 1.25f);
    vrdebug::addNoise(ph, 20, 3);
    const View view = {"oblique", Vec3(0.6f, 0.48f, 0.64f), Vec3(0, 0, 1)};
    const Window window = {"soft tissue", 400.f, 40.f};
    const auto first = render(ph.volume, view, window, 96, 1.f);
    // The last of three frames from one context must equal the first frame of a new context, so
    // the ray start points must not carry over from one frame to the next.
    EXPECT_EQ(first, render(ph.volume, view, window, 96, 1.f, 3));
}
