// Colour and opacity tables of the ray caster, and its point light.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace isImageSDK {

// The 256-entry colour table (A, R, G, B; A = index) and the 256 x 256
// pre-integrated table built from it. Entry (row j, column l) of the
// pre-integrated table sits at j * 256 + l.
class TransferTables {
public:
    TransferTables();
    ~TransferTables();
    TransferTables(const TransferTables&) = delete;
    TransferTables& operator=(const TransferTables&) = delete;

    // Entry i becomes (i, R_i, G_i, B_i) from 768 bytes of RGB triples.
    void loadColorMap(const uint8_t* colorMap);
    // Rebuilds the pre-integrated table when the colour table changed.
    void ensurePreintegrated();

    const float* colorTable() const { return m_colorTable; }
    const float* preintegratedTable() const { return m_preintegrated; }
    bool tablesDirty() const { return m_tablesDirty; }

private:
    bool m_tablesDirty = true;
    float* m_colorTable = nullptr;      // 256 * 4
    float* m_preintegrated = nullptr;   // 65,536 * 4
};

// Index of a value in the 256-entry tables: (v - L) * S truncated toward zero
// and clamped to 0..255.
inline int transferIndex(float value, float lowerBound, float scale)
{
    float f = (value - lowerBound) * scale;
    if (!(f > 0.f)) return 0;           // also NaN
    if (f >= 255.f) return 255;
    return static_cast<int>(f);
}

// Lookup tables of 65,536 entries (opacity 0..1, R, G, B 0..255) that the
// kernels read, built from the colour table or the pre-integrated table.
// The tables' opacities are those of a step of the reference length; a step
// stepRatio times as long sees 1 - (1 - opacity)^stepRatio, so the same
// thickness of tissue is as opaque whatever the step.
// Composite: entry v + 32,768 for every 16-bit value v, index
// (v - lowerBound) * 255 / width rounded.
void buildCompositeLookup(float* lookup, const float* colorTable, double lowerBound, double width,
                          double stepRatio = 1.0);
// Pre-integrated: entry front + 256 * back, opacity divided by 255.
void buildPreintegratedLookup(float* lookup, const float* preintegrated, double stepRatio = 1.0);

// Opacity and colour of a step along which the value runs linearly from one
// sample to the next, for the sampled composite mode. The window maps values
// to opacity and colour without rounding them to 256 levels: opacity
// (v - lowerBound) / width, colour the colour table interpolated at
// (v - lowerBound) * 255 / width. Over a step the extinction -ln(1 - opacity)
// is averaged over the values between the two samples (from running sums per
// whole value), so a surface between two samples shows as much of itself
// wherever the samples fall.
class SegmentTable {
public:
    void build(const float* colorTable, double lowerBound, double width, double stepRatio);

    // A change of value between two samples from which on the values in
    // between are sampled as well: a quarter of the window's width.
    float steepChange() const { return m_steep; }

    // Opacity of a step (of length times the step length) from value a to
    // value b and, weighted by the remaining transparency, its colour added
    // to k.
    inline void composite(float a, float b, float length, float& alpha, float k[3]) const
    {
        double d[4], span = 1.0;
        const float lo = std::min(a, b), hi = std::max(a, b);
        if (hi - lo < 0.5f) {
            // Nearly one value: that of the middle.
            valueAt(m_point, 0.5 * (double(lo) + hi), d);
        } else {
            double il[4], ih[4];
            valueAt(m_sums, lo, il);
            valueAt(m_sums, hi, ih);
            if (hi > m_top[4]) {
                const double beyond = hi - std::max<double>(lo, m_top[4]);
                for (int c = 0; c < 4; ++c) ih[c] += beyond * m_top[c];
            }
            for (int c = 0; c < 4; ++c) d[c] = ih[c] - il[c];
            span = double(hi) - lo;
        }
        if (!(d[0] > 0.0)) return;
        const float opacity = 1.f - std::exp(static_cast<float>(-d[0] / span * m_ratio * length));
        const float w = (1.f - alpha) * opacity;
        const double inv = 1.0 / d[0];
        alpha += w;
        k[0] += w * static_cast<float>(d[1] * inv);
        k[1] += w * static_cast<float>(d[2] * inv);
        k[2] += w * static_cast<float>(d[3] * inv);
    }

private:
    // A per-value table at value v, linear between whole values; the first
    // entry below the window, the last above it.
    inline void valueAt(const std::vector<double>& table, double v, double out[4]) const
    {
        const double x = std::clamp(v - m_lowest, 0.0, double(m_count - 1));
        const int i = std::min(static_cast<int>(x), m_count - 2);
        const double f = x - i;
        const double* e = table.data() + size_t(i) * 4;
        for (int c = 0; c < 4; ++c) out[c] = e[c] + f * (e[c + 4] - e[c]);
    }

    int m_lowest = 0, m_count = 2;
    std::vector<double> m_point = std::vector<double>(8, 0.0);   // extinction, its products with R, G, B, per value
    std::vector<double> m_sums = std::vector<double>(8, 0.0);    // running trapezoid sums of m_point
    double m_top[5] = {0, 0, 0, 0, 0};         // m_point above the window, and the last value with an entry
    double m_ratio = 1.0;
    float m_steep = 1.f;
};
// Maximum projection: the colour table in the first 256 entries, the rest zero.
void buildProjectionLookup(float* lookup, const float* colorTable);

// One point light with Phong shading; positions in voxel units of the volume.
class cuLight {
public:
    cuLight();
    virtual ~cuLight() = default;

    // Shades a material at a point with a unit normal; each channel at most 1.
    void shade(const float point[3], const float normal[3], const float material[3], float out[3]) const;

    float ambientLight[3] = {0.2f, 0.2f, 0.2f};
    float baseLight[3] = {1.f, 1.f, 1.f};
    float specularLight[3] = {1.f, 1.f, 1.f};
    float diffuseLight[3] = {1.f, 1.f, 1.f};
    float lightPosition[3] = {0.f, 0.f, 0.f};
    float ambientProduct[3] = {0, 0, 0};
    float specularProduct[3] = {0, 0, 0};
    float diffuseProduct[3] = {0, 0, 0};
    float exponent = 15.f;
    float ambientCoefficient[3] = {0.15f, 0.15f, 0.15f};
    float specularCoefficient[3] = {0.3f, 0.3f, 0.3f};
    float diffuseCoefficient[3] = {0.9f, 0.9f, 0.9f};
    float material[3] = {1.f, 1.f, 1.f};
    float eyePosition[3] = {0.f, 0.f, 0.f};
};

}  // namespace isImageSDK
