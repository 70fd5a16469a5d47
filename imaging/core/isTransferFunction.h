// Colour and opacity tables of the ray caster, and its point light.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    // Rebuilds the pre-integrated table when the colour table changed (and
    // makes it the first time; null until then).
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
    // between are sampled as well: a sixteenth of the window's width.
    float steepChange() const { return m_steep; }

    // Opacity of a step (of length times the step length) from value a to
    // value b and, weighted by the remaining transparency, its colour added
    // to k.
    inline void composite(float a, float b, float length, float& alpha, float k[3]) const
    {
        float ib[4];
        bool haveB = false;
        compositeNext(a, b, length, nullptr, false, ib, haveB, alpha, k);
    }

    // The same for a ray's next step, from the previous sample's value a to
    // this sample's value b, with a's integral in ia when haveA. A step that
    // takes b's integral leaves it in ib with haveB set, so that the next
    // step reads the table once instead of twice.
    inline void compositeNext(float a, float b, float length, const float ia[4], bool haveA, float ib[4],
                              bool& haveB, float& alpha, float k[3]) const
    {
        haveB = false;
        const float lo = std::min(a, b), hi = std::max(a, b);
        if (hi <= m_lowestValue) return;   // below the window all the way
        if (hi - lo < 0.5f) return compositeNearlyFlat(lo, hi, length, alpha, k);
        float own[4];
        const float* fa = ia;
        if (!haveA) {
            integral(a, own);
            fa = own;
        }
        integral(b, ib);
        haveB = true;
        if (a < b)
            compositeSpan(b - a, fa, ib, length, alpha, k);
        else
            compositeSpan(a - b, ib, fa, length, alpha, k);
    }

    // e^-x for x >= 0, to a relative 2e-5: 2^-x/ln2 from the exponent bits
    // and a polynomial for the fraction.
    static inline float expNegative(float x)
    {
        const float t = x * 1.44269504f;
        if (!(t < 125.f)) return 0.f;
        const int i = static_cast<int>(t);
        const float f = t - static_cast<float>(i);
        const float p = 1.f + f * (-0.693147181f + f * (0.240226507f + f * (-0.0555041087f + f * (0.00961812911f
                        + f * (-0.00133335581f + f * 0.000154035304f)))));
        uint32_t bits = static_cast<uint32_t>(127 - i) << 23;
        float scale;
        std::memcpy(&scale, &bits, sizeof scale);
        return p * scale;
    }

private:
    // The running sums at value v: the integral of extinction and its
    // products with R, G, B from below the window up to v, continued past
    // the window's top with the top entry's values.
    inline void integral(float v, float out[4]) const
    {
        valueAt(m_sums.data(), v, out);
        if (v > m_highestValue) {
            const float beyond = v - m_highestValue;
            for (int c = 0; c < 4; ++c) out[c] += beyond * m_top[c];
        }
    }

    // A step over nearly one value: that of the middle.
    inline void compositeNearlyFlat(float lo, float hi, float length, float& alpha, float k[3]) const
    {
        float d[4];
        valueAt(m_point.data(), 0.5f * (lo + hi), d);
        addStep(d, 1.f, length, alpha, k);
    }

    // A step from value lo up to value hi, span = hi - lo, from the
    // integrals at both ends.
    inline void compositeSpan(float span, const float il[4], const float ih[4], float length, float& alpha,
                              float k[3]) const
    {
        const float d[4] = {ih[0] - il[0], ih[1] - il[1], ih[2] - il[2], ih[3] - il[3]};
        addStep(d, span, length, alpha, k);
    }

    // d: extinction and its colour products summed over span values.
    inline void addStep(const float d[4], float span, float length, float& alpha, float k[3]) const
    {
        if (!(d[0] > 0.f)) return;
        const float w = (1.f - alpha) * (1.f - expNegative(d[0] / span * m_ratio * length));
        const float inv = 1.f / d[0];
        alpha += w;
        k[0] += w * d[1] * inv;
        k[1] += w * d[2] * inv;
        k[2] += w * d[3] * inv;
    }

    // A per-value table at value v, linear between whole values; the first
    // entry below the window, the last above it.
    inline void valueAt(const float* table, float v, float out[4]) const
    {
        const float x = std::clamp(v - m_lowestValue, 0.f, m_lastIndex);
        const int i = std::min(static_cast<int>(x), m_count - 2);
        const float f = x - static_cast<float>(i);
        const float* e = table + size_t(i) * 4;
        for (int c = 0; c < 4; ++c) out[c] = e[c] + f * (e[c + 4] - e[c]);
    }

    int m_count = 2;
    float m_lowestValue = 0.f, m_highestValue = 1.f, m_lastIndex = 1.f;
    std::vector<float> m_point = std::vector<float>(8, 0.f);   // extinction, its products with R, G, B, per value
    std::vector<float> m_sums = std::vector<float>(8, 0.f);    // running trapezoid sums of m_point
    float m_top[4] = {0, 0, 0, 0};                             // m_point above the window
    float m_ratio = 1.f;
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
