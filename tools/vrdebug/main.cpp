// vrdebug: renders a generated CT phantom with the ray caster from the six
// axis directions (and one oblique perspective view) in every render mode and
// writes the frames as PNG files. Given a volume file (signed 16-bit voxels,
// x fastest, its dimensions and spacing in mm), renders that one instead,
// grey as the volume viewer shows it, in its window (default 400/40) and a
// bone window (1000/400). FW_VRDEBUG_SCALE=<0.05..1> renders the image at that
// fraction of the viewport, as the interactive frame does.
//
// Usage: vrdebug <output folder> [viewport pixels, default 256]
//                [volume.raw nx ny nz sx sy sz [width level]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

using vrdebug::writePng;

// One camera setup: the camera sits at centre − direction × distance and looks at the volume
// centre with the given up vector, so direction points from the eye into the volume; perspective
// also shortens the distance.
struct View {
    const char* name;
    Vec3 direction, up;
    bool perspective;
};

// One render setting: mode goes to setRenderMode, interpolation to setInterpolation, and width and
// level to setWindow.
struct Mode {
    const char* name;
    int mode, interpolation;
    float width, level;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [viewport pixels]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    // A non-numeric or small viewport argument ends up as 16, because atoi returns 0 and max
    // raises it.
    const int size = argc > 2 ? std::max(16, std::atoi(argv[2])) : 256;
    const char* scaleText = std::getenv("FW_VRDEBUG_SCALE");
    // An unparsable FW_VRDEBUG_SCALE reads as 0 and is clamped up to 0.05; an unset one renders at
    // full size.
    const float scale = scaleText ? std::clamp(static_cast<float>(std::atof(scaleText)), 0.05f, 1.f) : 1.f;
    cocos2d::AutoreleasePool pool;

    vrdebug::Phantom ph;
    std::vector<Mode> modes = {
        {"composite_nearest", 0, 0, 1000, 700}, {"composite_trilinear", 0, 1, 1000, 700},
        {"preintegrated", 1, 1, 1000, 700},     {"lit", 2, 1, 1000, 700},
        {"mip", 3, 1, 2400, 700},
    };
    auto map = vrdebug::warmColourMap();
    float extent = 260.f;
    // Ten arguments are needed here: argv[3] is the file, argv[4..6] the dimensions and argv[7..9]
    // the spacing; width and level are read only when both are given, so an eleventh argument
    // alone is ignored.
    if (argc >= 10) {
        RayCastVolume& v = ph.volume;
        for (int a = 0; a < 3; ++a) {
            v.dimensions[a] = std::atoi(argv[4 + a]);
            v.spacing[a] = static_cast<float>(std::atof(argv[7 + a]));
            if (v.dimensions[a] < 2 || !(v.spacing[a] > 0.f)) {
                std::fprintf(stderr, "bad dimensions or spacing\n");
                return 2;
            }
        }
        // The voxel count is formed in size_t so large volumes do not overflow int, and the read
        // expects exactly two bytes per voxel; a shorter file fails.
        ph.voxels.resize(size_t(v.dimensions[0]) * v.dimensions[1] * v.dimensions[2]);
        std::ifstream in(argv[3], std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(ph.voxels.data()), std::streamsize(ph.voxels.size() * 2))) {
            std::fprintf(stderr, "cannot read %zu voxels from %s\n", ph.voxels.size(), argv[3]);
            return 1;
        }
        v.voxels = ph.voxels.data();
        v.elementType = kRayCastInt16;
        const float width = argc >= 12 ? static_cast<float>(std::atof(argv[10])) : 400.f;
        const float level = argc >= 12 ? static_cast<float>(std::atof(argv[11])) : 40.f;
        modes = {{"composite_trilinear", 0, 1, width, level},
                 {"composite_trilinear_bone", 0, 1, 1000, 400},
                 {"composite_nearest", 0, 0, width, level}};
        // The first 768 entries of the map are replaced by a grey ramp, entry i being (i, i, i).
        for (int i = 0; i < 256; ++i) map[i * 3] = map[i * 3 + 1] = map[i * 3 + 2] = static_cast<uint8_t>(i);
        extent = 0.f;
        // The extent is the longest axis in mm plus 5 %, e.g. 512 voxels at 0.5 mm give 511 × 0.5
        // × 1.05 ≈ 268.3.
        for (int a = 0; a < 3; ++a) extent = std::max(extent, (v.dimensions[a] - 1) * v.spacing[a] * 1.05f);
    } else {
        // The generated phantom keeps the fixed extent of 260.
        vrdebug::makeCtPhantom(ph, 192, 192, 160, 1.f, 1.f, 1.2f);
    }
    const RayCastVolume& vol = ph.volume;
    // The centre is in mm, with voxel 0 at the origin, so it is half of (dimension − 1) × spacing
    // on each axis.
    const Vec3 centre((vol.dimensions[0] - 1) * vol.spacing[0] * 0.5f, (vol.dimensions[1] - 1) * vol.spacing[1] * 0.5f,
                      (vol.dimensions[2] - 1) * vol.spacing[2] * 0.5f);

    const View views[] = {
        {"front_+z", {0, 0, 1}, {0, -1, 0}, false},  {"back_-z", {0, 0, -1}, {0, -1, 0}, false},
        {"left_+x", {1, 0, 0}, {0, 0, 1}, false},    {"right_-x", {-1, 0, 0}, {0, 0, 1}, false},
        {"top_+y", {0, 1, 0}, {0, 0, 1}, false},     {"bottom_-y", {0, -1, 0}, {0, 0, 1}, false},
        {"oblique_persp", Vec3(1, 0.6f, 0.8f).getNormalized(), {0, 0, 1}, true},
    };
    int failures = 0;
    for (const Mode& m : modes) {
        for (const View& v : views) {
            RayCastContext ctx;
            ctx.setVolume(&ph.volume);
            ctx.setRenderMode(m.mode);
            ctx.setInterpolation(m.interpolation);
            ctx.setWindow(m.width, m.level);
            ctx.setColorMap(map.data());
            ctx.getLight().lightPosition[0] = -200;
            ctx.getLight().lightPosition[1] = -300;
            ctx.getLight().lightPosition[2] = -100;
            isCamera* cam = isCamera::create();
            cam->perspective = v.perspective;
            // The far plane at 8 × extent lies well beyond the farthest eye distance of 2.3 ×
            // extent plus the volume.
            cam->setProjection(40, float(size), float(size), 1, 8 * extent);
            // The zoom scales with the extent over the viewport, e.g. 260 / 256 ≈ 1.02 for the
            // phantom at the default size.
            cam->setZoom(extent / size);
            const float distance = (v.perspective ? 1.6f : 2.3f) * extent;
            cam->setPosition3D(centre - v.direction * distance);
            cam->lookAt(centre, v.up);
            ctx.setCamera(cam, false);
            ctx.setImageScale(scale);
            ctx.render();
            const std::string path = out + "/" + m.name + "_" + v.name + ".png";
            // A failed write is counted and the loop goes on, so every other image is still
            // written and the exit code becomes 1.
            if (!writePng(path, ctx.getImageBuffer(), ctx.getImageWidth(), ctx.getImageHeight())) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                ++failures;
            } else {
                std::printf("%s  %dx%d  %d ms\n", path.c_str(), ctx.getImageWidth(), ctx.getImageHeight(),
                            ctx.getLastElapsedMs());
            }
        }
    }
    return failures ? 1 : 0;
}
