// JPEG 2000 frames decoded with OpenJPEG (DCMTK ships no such decoder).
#include <openjpeg.h>

#include <algorithm>
#include <cstring>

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
  uint64_t width = 0, height = 0;
  int comps = 0, precision = 0;
  uint32_t tileW = 0, tileH = 0;
  uint64_t tiles = 0;
};

// Where the code stream begins: at the start of a bare code stream, in a JP2
// file at the start of its code stream box (the boxes before it may hold any
// bytes). npos when there is none.
size_t codeStreamStart(const uint8_t* bytes, size_t len, bool jp2) {
  if (!jp2) return 0;
  auto u32 = [&](size_t k) {
    return uint64_t(bytes[k]) << 24 | uint64_t(bytes[k + 1]) << 16 | uint64_t(bytes[k + 2]) << 8 | bytes[k + 3];
  };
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
  auto u16 = [&](size_t k) { return uint32_t(p[k]) << 8 | p[k + 1]; };
  auto u32 = [&](size_t k) { return u16(k) << 16 | u16(k + 2); };
  const uint32_t x1 = u32(4), y1 = u32(8), x0 = u32(12), y0 = u32(16);
  const uint32_t tdx = u32(20), tdy = u32(24), tx0 = u32(28), ty0 = u32(32);
  siz.comps = static_cast<int>(u16(36));
  if (x1 <= x0 || y1 <= y0 || siz.comps < 1 || len - off < 42 + size_t(siz.comps) * 3) return false;
  // The first tile must overlap the image (the decoder refuses any other grid).
  if (tdx == 0 || tdy == 0 || tx0 > x0 || ty0 > y0 || uint64_t(tx0) + tdx <= x0 || uint64_t(ty0) + tdy <= y0)
    return false;
  siz.width = x1 - x0;
  siz.height = y1 - y0;
  siz.tileW = tdx;
  siz.tileH = tdy;
  siz.tiles = ((uint64_t(x1) - tx0 + tdx - 1) / tdx) * ((uint64_t(y1) - ty0 + tdy - 1) / tdy);
  siz.precision = 0;
  for (int c = 0; c < siz.comps; ++c) siz.precision = std::max(siz.precision, (p[38 + 3 * c] & 0x7F) + 1);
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

bool decodeJ2k(const uint8_t* bytes, size_t len, const J2kLayout& expected, J2kFrame& out, std::string& err) {
  static const uint8_t kJp2Sig[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
  if (!bytes || len < 16) {
    err = "JPEG 2000 code stream too short";
    return false;
  }
  OPJ_CODEC_FORMAT fmt;
  if (bytes[0] == 0xFF && bytes[1] == 0x4F && bytes[2] == 0xFF && bytes[3] == 0x51)
    fmt = OPJ_CODEC_J2K;
  else if (std::memcmp(bytes, kJp2Sig, sizeof kJp2Sig) == 0)
    fmt = OPJ_CODEC_JP2;
  else {
    err = "not a JPEG 2000 code stream";
    return false;
  }
  // The header is checked before the decoder sees it: the decoder allocates
  // for the size and the tiles it claims, already while reading the header.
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
    prec = std::max<int>(prec, static_cast<int>(cp.prec));
    sgnd = sgnd || cp.sgnd;
  }
  if (!fitsBitsAllocated(prec, expected, err)) return false;
  if (!opj_decode(g.codec, g.stream, im) || !opj_end_decompress(g.codec, g.stream)) {
    err = "JPEG 2000 decoding failed" + (opjErr.empty() ? std::string() : ": " + opjErr);
    return false;
  }
  for (int c = 0; c < comps; ++c) {
    const opj_image_comp_t& cp = im->comps[c];
    if (!cp.data || cp.w != w || cp.h != h) {
      err = "JPEG 2000 component " + std::to_string(c + 1) + " was not decoded whole";
      return false;
    }
  }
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
