/*
 * Builds the tables the ray caster reads, and shades points with one light. TransferTables keeps a
 * 256-entry colour table and, only when ensurePreintegrated runs, a 256 x 256 table of averages
 * between each pair of entries; it stays null until that first call, so ensurePreintegrated must
 * run before buildPreintegratedLookup reads it. The build functions turn either table into 65,536
 * lookup entries, adjusting opacity for the step length. SegmentTable::build stores extinction per
 * whole value with running sums, which the header's inline methods integrate between samples.
 * cuLight::shade computes Phong lighting from its public fields.
 */
#include "imaging/core/isTransferFunction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace isImageSDK {

TransferTables::TransferTables()
{
    // Every entry starts as (i, i, i, i): opacity index i and a grey of the same level.
    m_colorTable = new float[256 * 4];
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 4; ++k) m_colorTable[i * 4 + k] = static_cast<float>(i);
    // Marks the tables stale so that the first ensurePreintegrated builds them.
    m_tablesDirty = true;
}

TransferTables::~TransferTables()
{
    delete[] m_colorTable;
    delete[] m_preintegrated;
}

void TransferTables::loadColorMap(const uint8_t* colorMap)
{
    // A null map leaves both the table and the dirty flag unchanged.
    if (!colorMap) return;
    for (int i = 0; i < 256; ++i) {
        m_colorTable[i * 4 + 0] = static_cast<float>(i);
        m_colorTable[i * 4 + 1] = colorMap[i * 3 + 0];
        m_colorTable[i * 4 + 2] = colorMap[i * 3 + 1];
        m_colorTable[i * 4 + 3] = colorMap[i * 3 + 2];
    }
    m_tablesDirty = true;
}

void TransferTables::ensurePreintegrated()
{
    if (!m_tablesDirty) return;
    // Cleared first; the rebuild below cannot fail partway and leave the flag set.
    m_tablesDirty = false;
    // A megabyte that only the pre-integrated modes read: made on first use.
    if (!m_preintegrated) m_preintegrated = new float[256 * 256 * 4];
    // Running trapezoid sums of each component.
    double sums[256][4];
    // The sums start at entry 0 rather than zero; only differences of sums are used, so this
    // offset cancels out.
    for (int k = 0; k < 4; ++k) sums[0][k] = m_colorTable[k];
    for (int i = 1; i < 256; ++i)
        for (int k = 0; k < 4; ++k)
            sums[i][k] = sums[i - 1][k] + (m_colorTable[i * 4 + k] + m_colorTable[(i - 1) * 4 + k]) * 0.5;
    for (int j = 0; j < 256; ++j) {
        for (int l = 0; l < 256; ++l) {
            float* e = m_preintegrated + (j * 256 + l) * 4;
            // A pair with equal ends takes the entry itself; the average below would divide by
            // zero.
            if (j == l) {
                for (int k = 0; k < 4; ++k) e[k] = m_colorTable[j * 4 + k];
                continue;
            }
            int lo = std::min(j, l), hi = std::max(j, l);
            for (int k = 0; k < 4; ++k) {
                // This is the mean of the table between lo and hi, so (j, l) and (l, j) hold the
                // same entry. With the grey ramp, sums[i] = i²/2, so j = 10, l = 20 gives (200 −
                // 50) / 10 = 15.
                double v = (sums[hi][k] - sums[lo][k]) / (hi - lo);
                e[k] = static_cast<float>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
}

namespace {

double correctOpacity(double opacity, double stepRatio)
{
    // A step of the reference length, or a transparent entry, needs no correction. With opacity
    // 0.5 and stepRatio 2, the result is 1 − 0.5² = 0.75.
    if (stepRatio == 1.0 || opacity <= 0.0) return opacity;
    // Full opacity stays exactly 1 for any step length.
    if (opacity >= 1.0) return 1.0;
    return 1.0 - std::pow(1.0 - opacity, stepRatio);
}

}  // namespace

void buildCompositeLookup(float* lookup, const float* colorTable, double lowerBound, double width, double stepRatio)
{
    for (int v = -32768; v <= 32767; ++v) {
        // This scales the value into the window and rounds it. For example, lowerBound −160 and
        // width 400 give v = 40 → 200 × 255 / 400 + 0.5 = 128. A NaN fails f > 0 and maps to 0.
        double f = (static_cast<double>(v) - lowerBound) * 255.0 / width + 0.5;
        int c;
        if (!(f > 0.0)) c = 0;
        else if (f >= 255.0) c = 255;
        else c = static_cast<int>(f);
        // Indexing from v + 32,768 puts value −32,768 at entry 0.
        float* e = lookup + (v + 32768) * 4;
        // Opacity comes from the index itself, as c / 255, and not from the table's first column.
        e[0] = static_cast<float>(correctOpacity(c / 255.0, stepRatio));
        e[1] = colorTable[c * 4 + 1];
        e[2] = colorTable[c * 4 + 2];
        e[3] = colorTable[c * 4 + 3];
    }
}

void buildPreintegratedLookup(float* lookup, const float* preintegrated, double stepRatio)
{
    for (int i = 0; i < 65536; ++i) {
        // The pre-integrated opacity is on a 0..255 scale, so it is divided by 255 before the step
        // correction.
        lookup[i * 4 + 0] = static_cast<float>(correctOpacity(preintegrated[i * 4 + 0] / 255.0, stepRatio));
        lookup[i * 4 + 1] = preintegrated[i * 4 + 1];
        lookup[i * 4 + 2] = preintegrated[i * 4 + 2];
        lookup[i * 4 + 3] = preintegrated[i * 4 + 3];
    }
}

void SegmentTable::build(const float* colorTable, double lowerBound, double width, double stepRatio)
{
    // Opacity short of one, so that the extinction stays finite; it still
    // ends a ray (the kernels stop above 1 - 1/256).
    constexpr double kMostOpaque = 1.0 - 1.0 / 1024.0;
    m_ratio = static_cast<float>(stepRatio);
    // Width 400 gives 25: a change larger than that between two samples counts as steep.
    m_steep = static_cast<float>(width / 16.0);
    // The whole values that cover the window, clamped to the 16-bit range. lowerBound −160 with
    // width 400 gives −160..240.
    const int lowest = static_cast<int>(std::clamp(std::floor(lowerBound), -32768.0, 32767.0));
    const int highest = static_cast<int>(std::clamp(std::ceil(lowerBound + width), -32768.0, 32767.0));
    // At least two entries, so that valueAt always has an entry i and an entry i + 1. The example
    // above gives 401 entries.
    m_count = std::max(2, highest - lowest + 1);
    m_lowestValue = static_cast<float>(lowest);
    m_highestValue = static_cast<float>(lowest + m_count - 1);
    m_lastIndex = static_cast<float>(m_count - 1);
    m_point.assign(size_t(m_count) * 4, 0.f);
    m_sums.assign(size_t(m_count) * 4, 0.f);
    double point[4] = {0, 0, 0, 0}, previous[4] = {0, 0, 0, 0}, sums[4] = {0, 0, 0, 0};
    for (int i = 0; i < m_count; ++i) {
        // The value's position in the window on a 0..255 scale; values outside the window clamp to
        // its ends.
        const double t = std::clamp((lowest + i - lowerBound) * 255.0 / width, 0.0, 255.0);
        const double opacity = std::min(t / 255.0, kMostOpaque);
        // −ln(1 − opacity); the cap on opacity keeps this at most ln 1024, about 6.93.
        const double extinction = -std::log1p(-opacity);
        // c0 is capped at 254 so that c0 + 1 stays within the table; at t = 255 this gives f = 1,
        // which means entry 255.
        const int c0 = std::min(static_cast<int>(t), 254);
        const double f = t - c0;
        point[0] = extinction;
        for (int c = 1; c < 4; ++c)
            point[c] = extinction * ((1.0 - f) * colorTable[c0 * 4 + c] + f * colorTable[(c0 + 1) * 4 + c]);
        for (int c = 0; c < 4; ++c) {
            // The first entry's running sum is zero; each later entry adds the trapezoid between
            // it and the previous entry.
            if (i > 0) sums[c] += 0.5 * (point[c] + previous[c]);
            m_point[size_t(i) * 4 + c] = static_cast<float>(point[c]);
            m_sums[size_t(i) * 4 + c] = static_cast<float>(sums[c]);
            previous[c] = point[c];
        }
    }
    // The values at the window's top, which integral extends linearly past the last entry.
    for (int c = 0; c < 4; ++c) m_top[c] = m_point[size_t(m_count - 1) * 4 + c];
}

void buildProjectionLookup(float* lookup, const float* colorTable)
{
    // Entries 256 and up are zeroed, so only the first 256 entries carry colour.
    std::memset(lookup, 0, sizeof(float) * 65536 * 4);
    std::memcpy(lookup, colorTable, sizeof(float) * 256 * 4);
}

cuLight::cuLight()
{
    for (int k = 0; k < 3; ++k) {
        // These products are fixed from the default fields at construction; shade reads the
        // coefficients directly instead.
        ambientProduct[k] = material[k] * ambientCoefficient[k];
        specularProduct[k] = material[k] * specularCoefficient[k];
        diffuseProduct[k] = material[k] * diffuseCoefficient[k];
    }
}

static inline void normalise3(float v[3])
{
    // A zero-length vector, such as a light placed exactly at the point, is left as zero rather
    // than divided by zero.
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0.f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

void cuLight::shade(const float p[3], const float n[3], const float m[3], float out[3]) const
{
    float l[3] = {lightPosition[0] - p[0], lightPosition[1] - p[1], lightPosition[2] - p[2]};
    float v[3] = {eyePosition[0] - p[0], eyePosition[1] - p[1], eyePosition[2] - p[2]};
    normalise3(l);
    normalise3(v);
    float d = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
    // The reflection of l about the normal, 2(n·l)n − l.
    float r[3] = {2.f * d * n[0] - l[0], 2.f * d * n[1] - l[1], 2.f * d * n[2] - l[2]};
    normalise3(r);
    // A surface that faces away from the light gets no diffuse term.
    float diffuse = std::max(d, 0.f);
    float rv = std::max(r[0] * v[0] + r[1] * v[1] + r[2] * v[2], 0.f);
    // The default exponent of 15 narrows the highlight to directions close to the reflection.
    float specular = std::pow(rv, exponent);
    for (int k = 0; k < 3; ++k) {
        // The base light adds to the ambient term, so with the defaults each channel gets 0.15 ×
        // 1.2 of the material before the diffuse and specular terms.
        float c = m[k] * ambientCoefficient[k] * (ambientLight[k] + baseLight[k])
                + m[k] * diffuseCoefficient[k] * diffuseLight[k] * diffuse
                + m[k] * specularCoefficient[k] * specularLight[k] * specular;
        out[k] = c > 1.f ? 1.f : c;
    }
}

}  // namespace isImageSDK
