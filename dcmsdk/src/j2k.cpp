// JPEG 2000 frames decoded with OpenJPEG (DCMTK ships no such decoder).
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "dcmsdk/src/internal.h"

namespace dcmSDK::detail {

namespace {

struct MemStream {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

OPJ_SIZE_T readFn(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemStream*>(user);
  if (m->pos >= m->size) return static_cast<OPJ_SIZE_T>(-1);
  size_t k = std::min<size_t>(n, m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return k;
}

OPJ_OFF_T skipFn(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemStream*>(user);
  if (n < 0) {
    size_t back = std::min<size_t>(static_cast<size_t>(-n), m->pos);
    m->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  size_t k = std::min<size_t>(static_cast<size_t>(n), m->size - m->pos);
  m->pos += k;
  return static_cast<OPJ_OFF_T>(k);
}

OPJ_BOOL seekFn(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemStream*>(user);
  if (n < 0 || static_cast<size_t>(n) > m->size) return OPJ_FALSE;
  m->pos = static_cast<size_t>(n);
  return OPJ_TRUE;
}

void errorFn(const char* msg, void* user) {
  auto* s = static_cast<std::string*>(user);
  if (s->empty() && msg) {
    *s = msg;
    while (!s->empty() && (s->back() == '\n' || s->back() == ' ')) s->pop_back();
  }
}
void quietFn(const char*, void*) {}

struct CodecGuard {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~CodecGuard() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

// What the SIZ segment states: the image's extent, components and largest
// precision, and the tile grid.
struct Siz {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the image on the reference grid
  uint32_t tx0 = 0, ty0 = 0;                // the tile grid's origin
  uint64_t width = 0, height = 0;
  int comps = 0, precision = 0;
  uint32_t tileW = 0, tileH = 0;
  uint64_t tilesX = 0, tilesY = 0, tiles = 0;
  size_t next = 0;  // where the segment after SIZ begins
};

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// Where the code stream begins: at the start of a bare code stream, in a JP2
// file at the start of its code stream box (the boxes before it may hold any
// bytes). npos when there is none.
size_t codeStreamStart(const uint8_t* bytes, size_t len, bool jp2) {
  if (!jp2) return 0;
  auto u32 = [&](size_t k) { return uint64_t(be32(bytes + k)); };
  size_t at = 0;
  while (at + 8 <= len) {
    uint64_t box = u32(at);
    size_t head = 8;
    if (box == 1) {
      if (at + 16 > len) return std::string::npos;
      box = u32(at + 8) << 32 | u32(at + 12);
      head = 16;
    } else if (box == 0) {
      box = len - at;
    }
    if (std::memcmp(bytes + at + 4, "jp2c", 4) == 0) return at + head;
    if (box < head || box > len - at) return std::string::npos;
    at += static_cast<size_t>(box);
  }
  return std::string::npos;
}

// SIZ follows SOC at the start of every code stream; false when it is not
// there or states no image.
bool readSiz(const uint8_t* bytes, size_t len, bool jp2, Siz& siz) {
  const size_t off = codeStreamStart(bytes, len, jp2);
  if (off == std::string::npos || off > len || len - off < 42) return false;
  if (bytes[off] != 0xFF || bytes[off + 1] != 0x4F || bytes[off + 2] != 0xFF || bytes[off + 3] != 0x51) return false;
  const uint8_t* p = bytes + off + 4;  // Lsiz
  auto u16 = [&](size_t k) { return be16(p + k); };
  auto u32 = [&](size_t k) { return be32(p + k); };
  const uint32_t x1 = u32(4), y1 = u32(8), x0 = u32(12), y0 = u32(16);
  const uint32_t tdx = u32(20), tdy = u32(24), tx0 = u32(28), ty0 = u32(32);
  siz.comps = static_cast<int>(u16(36));
  if (x1 <= x0 || y1 <= y0 || siz.comps < 1 || len - off < 42 + size_t(siz.comps) * 3) return false;
  // The first tile must overlap the image (the decoder refuses any other grid).
  if (tdx == 0 || tdy == 0 || tx0 > x0 || ty0 > y0 || uint64_t(tx0) + tdx <= x0 || uint64_t(ty0) + tdy <= y0)
    return false;
  siz.x0 = x0;
  siz.y0 = y0;
  siz.x1 = x1;
  siz.y1 = y1;
  siz.tx0 = tx0;
  siz.ty0 = ty0;
  siz.width = x1 - x0;
  siz.height = y1 - y0;
  siz.tileW = tdx;
  siz.tileH = tdy;
  siz.tilesX = (uint64_t(x1) - tx0 + tdx - 1) / tdx;
  siz.tilesY = (uint64_t(y1) - ty0 + tdy - 1) / tdy;
  siz.tiles = siz.tilesX * siz.tilesY;
  siz.precision = 0;
  for (int c = 0; c < siz.comps; ++c) siz.precision = std::max(siz.precision, (p[38 + 3 * c] & 0x7F) + 1);
  siz.next = off + 2 + 2 + u16(0);
  return true;
}

// The decoder sets up every tile the grid declares (some ten kilobytes and
// as many microseconds each) while it reads the header and decodes, so a few
// header bytes can ask for the work of a far larger image. A grid passes
// when its nominal tiles are at least kTileSide x kTileSide, as encoders cut
// them, whatever the image's edges cut off the last row and column. A grid
// of smaller tiles passes up to kTilesAlways tiles (a few megabytes at
// most), and beyond that when its tiles hold kPixelsPerTile pixels on
// average. Either way the tiles' own cost stays within a few times what the
// decoder takes for the samples.
constexpr uint32_t kTileSide = 32;
constexpr uint64_t kTilesAlways = 1024;
constexpr uint64_t kPixelsPerTile = 32 * 32;

bool tileGridFits(const Siz& siz, std::string& err) {
  if (siz.tileW >= kTileSide && siz.tileH >= kTileSide) return true;
  const uint64_t allowed = std::max(kTilesAlways, siz.width * siz.height / kPixelsPerTile);
  if (siz.tiles <= allowed) return true;
  err = "JPEG 2000 code stream declares " + std::to_string(siz.tiles) + " tiles of " + std::to_string(siz.tileW) +
        "x" + std::to_string(siz.tileH) + " for a " + std::to_string(siz.width) + "x" + std::to_string(siz.height) +
        " image, at most " + std::to_string(allowed) + " are accepted";
  return false;
}

// A coding style (COD or COC) as far as the packets go: one byte per
// resolution, the precinct size's exponents (width in the low four bits,
// height in the high four); 15 for both when the segment gives none.
using Precincts = std::vector<uint8_t>;

// A progression a POC segment declares: the resolutions [r0, r1), the
// components [c0, c1) and the layers [0, l1) it walks, as the decoder takes
// them (it bounds the layers and components, not the resolutions).
struct Progression {
  uint32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0, l1 = 0;
};

// The coding styles one header (the main header, or a tile's tile-part
// headers together) declares, for any component: the most layers a COD
// declares (0: none), and for each number of resolutions declared, the
// smallest precinct exponents given for each resolution. Fewer resolutions
// or larger precincts never make more packets, so these bound what any one
// of the styles asks. And the progressions its POC segments declare, in
// order.
struct Styles {
  uint32_t layers = 0;
  std::map<size_t, Precincts> smallest;
  std::vector<Progression> progressions;
  void add(const Precincts& pp) {
    auto [it, fresh] = smallest.try_emplace(pp.size(), pp);
    if (fresh) return;
    for (size_t r = 0; r < pp.size(); ++r) {
      const uint8_t was = it->second[r];
      it->second[r] = uint8_t(std::min(was & 0x0F, pp[r] & 0x0F) | std::min(was & 0xF0, pp[r] & 0xF0));
    }
  }
};

// SPcod or SPcoc at p (n bytes, `precincts` when Scod/Scoc says the sizes
// follow); false when the segment is not one the decoder takes (it then
// refuses the code stream before decoding anything this header covers).
bool readSpcod(const uint8_t* p, size_t n, bool precincts, Precincts& out) {
  if (n < 5 || p[0] > 32) return false;  // at most 33 resolutions
  const size_t res = size_t(p[0]) + 1;
  if (precincts ? n != 5 + res : n != 5) return false;
  out.assign(res, 0xFF);
  if (precincts) std::copy(p + 5, p + 5 + res, out.begin());
  return true;
}

// A COD (0xFF52), COC (0xFF53) or POC (0xFF5F) segment's body (n bytes at
// p) added to `s`.
void readCodingStyle(uint32_t marker, const uint8_t* p, size_t n, int comps, Styles& s) {
  Precincts pp;
  const size_t k = comps < 257 ? 1 : 2;
  auto comp = [&](const uint8_t* q) { return k == 1 ? uint32_t(q[0]) : be16(q); };
  if (marker == 0xFF52) {
    if (n < 5 || !readSpcod(p + 5, n - 5, p[0] & 1, pp)) return;
    s.layers = std::max(s.layers, be16(p + 2));
    s.add(pp);
  } else if (marker == 0xFF53) {
    if (n < k + 1) return;
    const int c = static_cast<int>(comp(p));
    if (c >= comps || !readSpcod(p + k + 1, n - k - 1, p[k] & 1, pp)) return;
    s.add(pp);
  } else if (marker == 0xFF5F) {
    // RSpoc, CSpoc, LYEpoc, REpoc, CEpoc, Ppoc for each progression.
    const size_t each = 5 + 2 * k;
    for (size_t at = 0; at + each <= n; at += each) {
      const uint8_t* q = p + at;
      Progression g;
      g.r0 = q[0];
      g.c0 = comp(q + 1);
      g.l1 = be16(q + 1 + k);
      g.r1 = q[3 + k];
      g.c1 = std::min<uint32_t>(comp(q + 4 + k), uint32_t(comps));
      s.progressions.push_back(g);
    }
  }
}

// Marker segments the decoder knows, and where it takes them: in the main
// header, in a tile-part header, or both.
enum Where : unsigned { kMain = 1, kTilePart = 2 };
unsigned knownMarker(uint32_t m) {
  switch (m) {
    case 0xFF52:  // COD
    case 0xFF53:  // COC
    case 0xFF5E:  // RGN
    case 0xFF5C:  // QCD
    case 0xFF5D:  // QCC
    case 0xFF5F:  // POC
    case 0xFF64:  // COM
    case 0xFF74:  // MCT
    case 0xFF75:  // MCC
    case 0xFF77:  // MCO
      return kMain | kTilePart;
    case 0xFF90:  // SOT, which ends the main header
    case 0xFF55:  // TLM
    case 0xFF57:  // PLM
    case 0xFF60:  // PPM
    case 0xFF63:  // CRG
    case 0xFF78:  // CBD
    case 0xFF50:  // CAP
    case 0xFF59:  // CPF
      return kMain;
    case 0xFF58:  // PLT
    case 0xFF61:  // PPT
      return kTilePart;
    default:
      return 0;
  }
}

// The coding styles and progressions of the main header and of each tile
// that has its own, read the way the decoder walks the code stream, so that
// no COD, COC or POC it takes is missed: the main header's marker segments up to the first SOT
// (past a marker it does not know, the next known marker two bytes at a
// time, as the decoder looks for it), then each tile-part's header up to its
// SOD, and on by the tile-part's length (Psot, less the header's segments
// and SOD) to the next tile-part. Wherever this walk stops, the decoder
// stops too, with an error or at the end of the code stream.
void readCodingStyles(const uint8_t* bytes, size_t len, const Siz& siz, Styles& main,
                      std::map<uint64_t, Styles>& tiles) {
  size_t at = siz.next;
  while (true) {  // main header
    if (at + 2 > len) return;
    const uint32_t m = be16(bytes + at);
    if (m == 0xFF90) break;
    if (m < 0xFF00 || m == 0xFF51 || m == 0xFF91) return;  // SIZ again, SOP: refused
    if (!knownMarker(m)) {
      size_t k = at + 2;
      while (k + 2 <= len && (be16(bytes + k) < 0xFF00 || !knownMarker(be16(bytes + k)))) {
        if (be16(bytes + k) == 0xFF51 || be16(bytes + k) == 0xFF91) return;
        k += 2;
      }
      at = k;
      continue;
    }
    if (!(knownMarker(m) & kMain) || at + 4 > len) return;
    const uint32_t seg = be16(bytes + at + 2);
    if (seg < 2 || seg - 2 > len - at - 4) return;
    readCodingStyle(m, bytes + at + 4, seg - 2, siz.comps, main);
    at += 2 + seg;
  }
  while (at + 12 <= len && be16(bytes + at) == 0xFF90) {  // tile-parts
    // SOT: Lsot, Isot, Psot, TPsot, TNsot.
    const uint64_t tile = be16(bytes + at + 4);
    const uint32_t psot = be32(bytes + at + 6);
    if (be16(bytes + at + 2) != 10 || tile >= siz.tiles || (psot != 0 && psot < 14 && psot != 12)) return;
    Styles& s = tiles[tile];
    uint32_t data = psot - 12;  // as the decoder counts it, wrapping
    size_t k = at + 12;
    while (true) {
      if (k + 2 > len) return;
      const uint32_t m = be16(bytes + k);
      if (m == 0xFF93) break;  // SOD
      if (k + 4 > len || !(knownMarker(m) & kTilePart)) return;
      const uint32_t seg = be16(bytes + k + 2);
      if (seg < 2 || seg - 2 > len - k - 4) return;
      readCodingStyle(m, bytes + k + 4, seg - 2, siz.comps, s);
      data -= seg + 2;
      k += 2 + seg;
    }
    if (psot == 0) return;  // the last tile-part: its data runs to the end
    if (data >= 2) data -= 2;
    k += 2;
    if (data > len - k) return;
    at = k + data;
  }
}

// a x b, or the largest count when that does not fit.
uint64_t sat(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// v / 2^n, rounded up.
uint64_t ceilShift(uint64_t v, unsigned n) { return n >= 40 ? (v != 0) : (v + (uint64_t(1) << n) - 1) >> n; }

// a + b, or the largest count when that does not fit.
uint64_t satAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// What the headers ask of the decoder beyond the samples. For each tile the
// decoder sets up every precinct of every resolution of every component,
// with its code blocks, for each band of the resolution (one in the lowest,
// three in each other); some 600 bytes and half a microsecond each. It keeps
// a table of (layers + 1) x resolutions x components x the most precincts a
// resolution has, two bytes an entry. It reads each packet once, layers x
// the precincts of each resolution of each component, up to 150 nanoseconds
// each, even where the code stream holds no byte for it. And it walks the
// packets once for each progression (one, or each a POC segment declares,
// up to 31 a tile), a few nanoseconds a step: every layer x resolution x
// component of the progression's ranges, with its precincts, and in the
// orders by position every position on the grid of the smallest precinct
// for each resolution and component, though the resolutions may run past
// the tile's own. All of that follows from the headers whatever the code
// stream then holds: 65,535 layers of a few thousand precincts take seconds
// and half a gigabyte from a frame of a few hundred bytes.
//
// Counted here for each tile with the most layers, resolutions and
// precincts any coding style that can reach it declares (the main header's
// COD and COC, the tile's own), and every progression walked as if in both
// kinds of order, so the decoder's count is never larger whichever of them
// it applies.
struct Demand {
  uint64_t table = 0;            // the packet table's entries, the most in a tile
  uint64_t packets = 0;          // packets read, over all tiles
  uint64_t steps = 0;            // steps of every progression's walk, over all tiles
  uint64_t precincts = 0;        // precincts set up, once for each band, over all tiles
  uint64_t resolutionBands = 0;  // as many if each resolution that is not empty had one
  uint32_t layers = 0;           // the most in a tile
  uint64_t resolutions = 0;      // likewise
  uint64_t largest = 0;          // the most precincts in one resolution
  uint64_t progressions = 0;     // the most in a tile
};

Demand demandOf(const Siz& siz, const Styles& main, const std::map<uint64_t, Styles>& tiles) {
  static const Styles kNone;
  static const Precincts kOneResolution{0xFF};
  Demand d;
  std::vector<uint64_t> atResolution;  // the most precincts of each resolution, lowest first
  for (uint64_t t = 0; t < siz.tiles; ++t) {
    const auto own = tiles.find(t);
    const Styles& tile = own == tiles.end() ? kNone : own->second;
    const uint64_t p = t % siz.tilesX, q = t / siz.tilesX;
    const uint64_t tx0 = std::max<uint64_t>(siz.tx0 + p * siz.tileW, siz.x0);
    const uint64_t tx1 = std::min<uint64_t>(siz.tx0 + (p + 1) * siz.tileW, siz.x1);
    const uint64_t ty0 = std::max<uint64_t>(siz.ty0 + q * siz.tileH, siz.y0);
    const uint64_t ty1 = std::min<uint64_t>(siz.ty0 + (q + 1) * siz.tileH, siz.y1);
    uint64_t resolutions = 0, largest = 0, banded = 0, baseline = 0;
    atResolution.clear();
    unsigned stepX = 63, stepY = 63;     // the smallest precincts' exponents on the image's grid
    auto count = [&](const Precincts& pp) {
      const unsigned levels = static_cast<unsigned>(pp.size());
      if (atResolution.size() < levels) atResolution.resize(levels, 0);
      uint64_t all = 0, one = 0;
      for (unsigned r = 0; r < levels; ++r) {
        const unsigned level = levels - 1 - r, pdx = pp[r] & 0x0F, pdy = pp[r] >> 4;
        const uint64_t rx0 = ceilShift(tx0, level), rx1 = ceilShift(tx1, level);
        const uint64_t ry0 = ceilShift(ty0, level), ry1 = ceilShift(ty1, level);
        const uint64_t pw = rx0 == rx1 ? 0 : ceilShift(rx1, pdx) - (rx0 >> pdx);
        const uint64_t ph = ry0 == ry1 ? 0 : ceilShift(ry1, pdy) - (ry0 >> pdy);
        largest = std::max(largest, sat(pw, ph));
        atResolution[r] = std::max(atResolution[r], sat(pw, ph));
        all = satAdd(all, sat(sat(pw, ph), r == 0 ? 1 : 3));
        if (pw != 0 && ph != 0) one += r == 0 ? 1 : 3;
        stepX = std::min(stepX, pdx + level);
        stepY = std::min(stepY, pdy + level);
      }
      resolutions = std::max<uint64_t>(resolutions, levels);
      banded = std::max(banded, all);
      baseline = std::max(baseline, one);
    };
    for (const Styles* s : {&main, &tile})
      for (const auto& [n, pp] : s->smallest) count(pp);
    if (resolutions == 0) count(kOneResolution);
    const uint32_t layers = std::max({main.layers, tile.layers, uint32_t(1)});
    const uint64_t comps = uint64_t(siz.comps);
    // The positions an order by position visits: each multiple of the step
    // within the tile, and the tile's first.
    const uint64_t positions = sat((stepX >= 40 ? 1 : ceilShift(tx1, stepX) - (tx0 >> stepX)),
                                   (stepY >= 40 ? 1 : ceilShift(ty1, stepY) - (ty0 >> stepY)));
    uint64_t all = 0;
    for (uint64_t n : atResolution) all = satAdd(all, n);
    uint64_t steps = 0;
    auto walk = [&](const Progression& g) {
      const uint64_t l = std::min(g.l1, layers);
      const uint64_t r = g.r1 > g.r0 ? g.r1 - g.r0 : 0, c = g.c1 > g.c0 ? g.c1 - g.c0 : 0;
      uint64_t precincts = 0;
      for (uint64_t k = g.r0; k < std::min<uint64_t>(g.r1, atResolution.size()); ++k)
        precincts = satAdd(precincts, atResolution[k]);
      steps = satAdd(steps, sat(sat(l, c), precincts));  // its packets
      steps = satAdd(steps, sat(sat(l, r), c));          // every layer, resolution and component
      steps = satAdd(steps, sat(sat(r, c), positions));  // every position, resolution and component
    };
    for (const Styles* s : {&main, &tile})
      for (const Progression& g : s->progressions) walk(g);
    const size_t walks = main.progressions.size() + tile.progressions.size();
    if (walks == 0) walk({0, uint32_t(resolutions), 0, uint32_t(comps), layers});
    d.table = std::max(d.table, sat(sat(sat(uint64_t(layers) + 1, resolutions), comps), largest));
    d.packets = satAdd(d.packets, sat(sat(layers, comps), all));
    d.steps = satAdd(d.steps, steps);
    d.precincts = satAdd(d.precincts, sat(banded, comps));
    d.resolutionBands = satAdd(d.resolutionBands, sat(baseline, comps));
    d.layers = std::max(d.layers, layers);
    d.resolutions = std::max(d.resolutions, resolutions);
    d.largest = std::max(d.largest, largest);
    d.progressions = std::max<uint64_t>(d.progressions, std::max<size_t>(walks, 1));
  }
  return d;
}

// What the frames of a file may ask together, counted over the file, so
// that each floor is granted once a file, not once a frame:
// - packets read: one per byte of the file's code streams, beyond
//   kPacketsAlways. A packet takes at least a byte (its header) in any code
//   stream an encoder writes, whatever its layers and precincts, so this
//   only refuses headers that declare packets the code stream holds no
//   data for;
// - steps of the progressions' walks: kStepsPerSample per sample of the
//   file, or kStepsAlways. An encoder's file walks its packets once, plus a
//   few steps per layer, resolution and position; a POC segment that walks
//   the same packets again and again runs out of steps;
// - precincts set up: one per band of each resolution that is not empty in
//   its tile (the tile grid is bounded on its own), and beyond that one per
//   kSamplesPerPrecinct samples of the file, or kPrecinctsAlways.
// And what each frame holds while it is decoded, freed before the next
// frame, against that frame's own samples, so that no frame borrows the
// samples of the others: its packet table, kTablePerSample entries per
// sample of the frame, or kTableAlways; its precincts, as above with the
// frame's samples in place of the file's. A precinct's code blocks need no
// count of their own: a band of a precinct holds one code block when it is
// smaller than the code blocks (at least 4 x 4), else code blocks of their
// full size but at the band's edges, so they are about the precincts plus
// one per 16 samples at most.
// OpenJPEG's encoder writes up to a hundred layers, precincts down to 16 x
// 16 (halved in each lower resolution) and tiles down to 32 x 32: at most
// about one packet per byte, 2.5 steps a sample, a precinct per 10.4
// samples (16 x 16 precincts in tiles of 33 x 33) and 2 table entries a
// sample. At the bounds the decoder spends about what it spends on an
// encoder's file with as many layers and precincts.
constexpr uint64_t kPacketsAlways = 65536;
constexpr uint64_t kStepsAlways = 1 << 20;
constexpr uint64_t kStepsPerSample = 4;
constexpr uint64_t kPrecinctsAlways = 4096;
constexpr uint64_t kSamplesPerPrecinct = 10;
constexpr uint64_t kTableAlways = 65536;
constexpr uint64_t kTablePerSample = 8;

// The bytes of the file's code streams (this frame's at least), and the
// packets they may hold.
struct PacketAllowance {
  uint64_t bytes, packets;
};
PacketAllowance packetAllowance(const J2kBudget& budget, size_t len) {
  const uint64_t bytes = std::max<uint64_t>(budget.bytes, len);
  return {bytes, satAdd(kPacketsAlways, bytes)};
}

std::string counted(uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

bool demandFits(const Siz& siz, const Demand& d, size_t len, J2kBudget& budget, std::string& err) {
  const std::string image = " for a " + std::to_string(siz.width) + "x" + std::to_string(siz.height) + " image";
  const uint64_t frameSamples = siz.width * siz.height * uint64_t(siz.comps);
  const uint64_t table = std::max(kTableAlways, sat(kTablePerSample, frameSamples));
  const std::string declares = "JPEG 2000 code stream declares " + counted(d.layers, "layer") + " of up to " +
                               counted(d.largest, "precinct") + " in " + counted(d.resolutions, "resolution") +
                               " over " + counted(siz.tiles, "tile");
  if (d.table > table) {
    err = declares + ": a packet table of " + std::to_string(d.table) + " entries" + image + ", at most " +
          std::to_string(table) + " are accepted";
    return false;
  }
  const auto [fileBytes, packets] = packetAllowance(budget, len);
  // With the frames before this one, when there are any.
  auto sofar = [&](uint64_t all) {
    return budget.frames > 1 ? ", " + std::to_string(all) + " in the file's frames so far" : std::string();
  };
  const std::string frames = budget.frames > 1 ? " for " + counted(budget.frames, "frame") + " of" : " for";
  const uint64_t allPackets = satAdd(budget.packets, d.packets);
  if (allPackets > packets) {
    err = declares + ": " + std::to_string(d.packets) + " packets" + sofar(allPackets) + ", at most " +
          std::to_string(packets) + " are accepted for " + counted(fileBytes, "byte") + " of code stream";
    return false;
  }
  const uint64_t steps = std::max(kStepsAlways, sat(kStepsPerSample, budget.samples));
  const uint64_t allSteps = satAdd(budget.steps, d.steps);
  if (allSteps > steps) {
    err = declares + " and " + counted(d.progressions, "progression") + " a tile: " + std::to_string(d.steps) +
          " steps through its packets" + sofar(allSteps) + ", at most " + std::to_string(steps) + " are accepted" +
          frames + " a " + std::to_string(siz.width) + "x" + std::to_string(siz.height) + " image";
    return false;
  }
  const uint64_t allBaseline = satAdd(budget.resolutionBands, d.resolutionBands);
  const uint64_t precincts =
      satAdd(std::max(kPrecinctsAlways, budget.samples / kSamplesPerPrecinct), allBaseline);
  const uint64_t allPrecincts = satAdd(budget.precincts, d.precincts);
  if (allPrecincts > precincts) {
    err = "JPEG 2000 code stream declares " + std::to_string(d.precincts) + " precincts (counted per band) in " +
          counted(d.resolutions, "resolution") + " over " + counted(siz.tiles, "tile") + sofar(allPrecincts) +
          ", at most " + std::to_string(precincts) + " are accepted" + frames + " a " + std::to_string(siz.width) +
          "x" + std::to_string(siz.height) + " image";
    return false;
  }
  const uint64_t framePrecincts =
      satAdd(std::max(kPrecinctsAlways, frameSamples / kSamplesPerPrecinct), d.resolutionBands);
  if (d.precincts > framePrecincts) {
    err = "JPEG 2000 code stream declares " + std::to_string(d.precincts) + " precincts (counted per band) in " +
          counted(d.resolutions, "resolution") + " over " + counted(siz.tiles, "tile") + ", at most " +
          std::to_string(framePrecincts) + " are accepted for one " + std::to_string(siz.width) + "x" +
          std::to_string(siz.height) + " frame";
    return false;
  }
  budget.packets = allPackets;
  budget.steps = allSteps;
  budget.precincts = allPrecincts;
  budget.resolutionBands = allBaseline;
  return true;
}

// Every tile of the grid holds packets, whatever its coding styles: at
// least layers x components for each resolution count the main header's
// styles declare, since each style's full resolution is never empty. A
// grid of more tiles than the packets the file may hold is refused from
// the main header alone, before any tile is counted (a few hundred bytes
// can declare millions of tiles).
bool tilesFitPackets(const Siz& siz, const Styles& main, size_t len, const J2kBudget& budget, std::string& err) {
  const uint64_t styles = std::max<uint64_t>(1, main.smallest.size());
  const uint64_t perTile = sat(sat(std::max(main.layers, uint32_t(1)), uint64_t(siz.comps)), styles);
  const auto [fileBytes, packets] = packetAllowance(budget, len);
  const uint64_t least = satAdd(budget.packets, sat(siz.tiles, perTile));
  if (least <= packets) return true;
  err = "JPEG 2000 code stream declares " + counted(siz.tiles, "tile") + " of " + std::to_string(siz.tileW) + "x" +
        std::to_string(siz.tileH) + " for a " + std::to_string(siz.width) + "x" + std::to_string(siz.height) +
        " image, each of at least " + counted(perTile, "packet") + ": at most " + std::to_string(packets) +
        " packets are accepted for " + counted(fileBytes, "byte") + " of code stream";
  return false;
}

// A component as the header declares it, before any sample is decoded.
struct Component {
  OPJ_UINT32 prec = 0;
  bool sgnd = false;
};

std::string describe(OPJ_UINT32 prec, bool sgnd) {
  return std::to_string(prec) + "-bit " + (sgnd ? "signed" : "unsigned");
}

// The decoded image holds every declared component, whole, with the
// precision and sign its header declared.
bool decodedAsDeclared(const opj_image_t* im, const std::vector<Component>& declared, uint64_t w, uint64_t h,
                       std::string& err) {
  if (!im || !im->comps || im->numcomps != declared.size()) {
    err = "the JPEG 2000 decoder returned " + counted(im && im->comps ? im->numcomps : 0, "component") +
          ", the code stream declares " + std::to_string(declared.size());
    return false;
  }
  for (size_t c = 0; c < declared.size(); ++c) {
    const opj_image_comp_t& cp = im->comps[c];
    const std::string which = "component " + std::to_string(c + 1);
    if (!cp.data || cp.dx != 1 || cp.dy != 1 || cp.w != w || cp.h != h) {
      err = "the JPEG 2000 decoder did not return " + which + " whole";
      return false;
    }
    if (cp.prec != declared[c].prec || (cp.sgnd != 0) != declared[c].sgnd) {
      err = "the JPEG 2000 decoder returned " + which + " as " + describe(cp.prec, cp.sgnd != 0) +
            " samples, the code stream declares " + describe(declared[c].prec, declared[c].sgnd);
      return false;
    }
  }
  return true;
}

std::string sizeMismatch(uint64_t w, uint64_t h, int comps, const J2kLayout& expected) {
  return "JPEG 2000 code stream is " + std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(comps) +
         ", the header says " + std::to_string(expected.width) + "x" + std::to_string(expected.height) + "x" +
         std::to_string(expected.comps);
}

bool fitsBitsAllocated(int precision, const J2kLayout& expected, std::string& err) {
  if (precision <= expected.bitsAllocated && (precision > 8) == (expected.bitsAllocated > 8)) return true;
  err = "JPEG 2000 precision " + std::to_string(precision) + " does not fit Bits Allocated " +
        std::to_string(expected.bitsAllocated);
  return false;
}

}  // namespace

J2kBudget j2kBudget(const J2kLayout& layout, uint64_t frames, uint64_t bytes) {
  J2kBudget b;
  b.frames = frames;
  b.samples = sat(sat(uint64_t(std::max(layout.width, 0)) * uint64_t(std::max(layout.height, 0)),
                      uint64_t(std::max(layout.comps, 0))),
                  frames);
  b.bytes = bytes;
  return b;
}

namespace {

// Which kind of file the bytes hold: a bare code stream or a JP2 file.
bool j2kFormat(const uint8_t* bytes, size_t len, OPJ_CODEC_FORMAT& fmt, std::string& err) {
  static const uint8_t kJp2Sig[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
  if (!bytes || len < 16) {
    err = "JPEG 2000 code stream too short";
    return false;
  }
  if (bytes[0] == 0xFF && bytes[1] == 0x4F && bytes[2] == 0xFF && bytes[3] == 0x51)
    fmt = OPJ_CODEC_J2K;
  else if (std::memcmp(bytes, kJp2Sig, sizeof kJp2Sig) == 0)
    fmt = OPJ_CODEC_JP2;
  else {
    err = "not a JPEG 2000 code stream";
    return false;
  }
  return true;
}

}  // namespace

bool checkJ2kHeader(const uint8_t* bytes, size_t len, const J2kLayout& expected, J2kBudget& budget,
                    std::string& err) {
  OPJ_CODEC_FORMAT fmt;
  if (!j2kFormat(bytes, len, fmt, err)) return false;
  Siz siz;
  if (!readSiz(bytes, len, fmt == OPJ_CODEC_JP2, siz)) {
    err = "JPEG 2000 code stream has no valid SIZ segment";
    return false;
  }
  if (siz.width != uint64_t(expected.width) || siz.height != uint64_t(expected.height) ||
      siz.comps != expected.comps) {
    err = sizeMismatch(siz.width, siz.height, siz.comps, expected);
    return false;
  }
  if (!fitsBitsAllocated(siz.precision, expected, err) || !tileGridFits(siz, err)) return false;
  Styles mainStyles;
  std::map<uint64_t, Styles> tileStyles;
  readCodingStyles(bytes, len, siz, mainStyles, tileStyles);
  if (!tilesFitPackets(siz, mainStyles, len, budget, err)) return false;
  return demandFits(siz, demandOf(siz, mainStyles, tileStyles), len, budget, err);
}

bool decodeJ2k(const uint8_t* bytes, size_t len, const J2kLayout& expected, J2kBudget& budget, J2kFrame& out,
               std::string& err) {
  // The header is checked before the decoder sees it: the decoder allocates
  // for the size and the tiles it claims, already while reading the header.
  OPJ_CODEC_FORMAT fmt;
  if (!j2kFormat(bytes, len, fmt, err) || !checkJ2kHeader(bytes, len, expected, budget, err)) return false;
  CodecGuard g;
  g.codec = opj_create_decompress(fmt);
  if (!g.codec) {
    err = "OpenJPEG could not create a decoder";
    return false;
  }
  std::string opjErr;
  opj_set_error_handler(g.codec, errorFn, &opjErr);
  opj_set_warning_handler(g.codec, quietFn, nullptr);
  opj_set_info_handler(g.codec, quietFn, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  // A JP2 file's palette, component mapping and channel definitions would
  // replace, reorder or drop the code stream's components inside
  // opj_decode. In DICOM the image's own attributes say what the samples
  // are (Photometric Interpretation, Samples per Pixel, Bits Stored, Pixel
  // Representation), so the code stream's samples are taken as they are.
  params.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  if (!opj_setup_decoder(g.codec, &params)) {
    err = "OpenJPEG decoder setup failed";
    return false;
  }
  MemStream ms{bytes, len, 0};
  g.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
  if (!g.stream) {
    err = "OpenJPEG stream allocation failed";
    return false;
  }
  opj_stream_set_user_data(g.stream, &ms, nullptr);
  opj_stream_set_user_data_length(g.stream, len);
  opj_stream_set_read_function(g.stream, readFn);
  opj_stream_set_skip_function(g.stream, skipFn);
  opj_stream_set_seek_function(g.stream, seekFn);

  if (!opj_read_header(g.stream, g.codec, &g.image) || !g.image) {
    err = "bad JPEG 2000 header" + (opjErr.empty() ? std::string() : ": " + opjErr);
    return false;
  }
  opj_image_t* im = g.image;
  if (im->numcomps < 1 || im->numcomps > 4 || im->x1 <= im->x0 || im->y1 <= im->y0) {
    err = "unsupported JPEG 2000 image layout";
    return false;
  }
  // As the decoder read the header (no sample is decoded yet).
  const uint64_t w = im->x1 - im->x0, h = im->y1 - im->y0;
  const int comps = static_cast<int>(im->numcomps);
  if (w != uint64_t(expected.width) || h != uint64_t(expected.height) || comps != expected.comps) {
    err = sizeMismatch(w, h, comps, expected);
    return false;
  }
  const size_t bps = expected.bitsAllocated > 8 ? 2 : 1;
  int prec = 0;
  bool sgnd = false;
  std::vector<Component> declared(static_cast<size_t>(comps));
  for (int c = 0; c < comps; ++c) {
    const opj_image_comp_t& cp = im->comps[c];
    if (cp.dx != 1 || cp.dy != 1) {
      err = "subsampled JPEG 2000 components are not supported";
      return false;
    }
    if (cp.prec < 1 || cp.prec > 16) {
      err = "JPEG 2000 precision of " + std::to_string(cp.prec) + " bits is not supported";
      return false;
    }
    declared[size_t(c)] = {cp.prec, cp.sgnd != 0};
    prec = std::max<int>(prec, static_cast<int>(cp.prec));
    sgnd = sgnd || cp.sgnd;
  }
  if (!fitsBitsAllocated(prec, expected, err)) return false;
  if (!opj_decode(g.codec, g.stream, im) || !opj_end_decompress(g.codec, g.stream)) {
    err = "JPEG 2000 decoding failed" + (opjErr.empty() ? std::string() : ": " + opjErr);
    return false;
  }
  // The decoder may hand back another image than the header declared (its
  // defaults, or a later version, may change the components while
  // decoding): nothing is read from it that is not checked again here.
  if (!decodedAsDeclared(im, declared, w, h, err)) return false;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.comps = comps;
  out.precision = prec;
  out.isSigned = sgnd;
  const size_t n = size_t(w) * h;
  out.data.assign(n * comps * bps, 0);
  for (int c = 0; c < comps; ++c) {
    const OPJ_INT32* src = im->comps[c].data;
    if (bps == 1) {
      uint8_t* dst = out.data.data();
      for (size_t i = 0; i < n; ++i) dst[i * comps + c] = static_cast<uint8_t>(src[i]);
    } else {
      uint8_t* dst = out.data.data();
      for (size_t i = 0; i < n; ++i) {
        uint16_t v = static_cast<uint16_t>(src[i]);
        size_t o = (i * comps + c) * 2;
        dst[o] = static_cast<uint8_t>(v & 0xFF);
        dst[o + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
  }
  return true;
}

}  // namespace dcmSDK::detail
