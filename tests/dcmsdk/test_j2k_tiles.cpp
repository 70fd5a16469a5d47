// JPEG 2000 frames cut into tiles, layers and precincts: what encoders write
// decodes exactly; a header that cuts the image into a multitude of tiny
// tiles, or asks for far more packets or precincts than the image has
// samples, is refused from the headers, before the decoder sets any of them
// up.
#include <gtest/gtest.h>
#include <openjpeg.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support_dcm.h"

using dcmSDK::dcmReader;
using namespace dcmtest;

namespace {

struct Image {
  int width = 0, height = 0, comps = 1, precision = 8;
  bool isSigned = false;
  std::vector<int32_t> samples;  // interleaved
};

// A ramp with a few bits of noise over the whole range of the precision: a
// sample taken from the wrong place shows, and the code stream stays small.
// flat: every sample 0.
Image makeImage(int width, int height, int comps, int precision, bool isSigned, bool flat) {
  Image im{width, height, comps, precision, isSigned, {}};
  const int64_t range = int64_t(1) << precision, low = isSigned ? -(range / 2) : 0;
  im.samples.assign(size_t(width) * height * comps, 0);
  if (flat) return im;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < comps; ++c) {
        const uint32_t h = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(c) * 97u) >> 13;
        const int64_t ramp = (int64_t(x) * 3 + int64_t(y) * 5 + c * 40) << std::max(0, precision - 9);
        im.samples[(size_t(y) * width + x) * comps + c] = int32_t(low + (ramp + (h & 15)) % range);
      }
  return im;
}

struct Sink {
  std::string bytes;
  size_t pos = 0;
};

// How the code stream is cut beyond tiles: quality layers (the last one
// lossless), resolutions (0: as many as the tile allows, up to 6), and
// precincts of 2^precinct x 2^precinct in the highest resolution, halved in
// each lower one (0: one precinct per resolution).
struct Coding {
  int layers = 1, resolutions = 0, precinct = 0;
};

// A lossless code stream of the image, cut into tiles of tileW x tileH
// (0: one tile); jp2: inside a JP2 file.
std::string encode(const Image& im, int tileW, int tileH, bool jp2, const Coding& coding) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = coding.layers;
  for (int i = 0; i + 1 < coding.layers; ++i) p.tcp_rates[i] = float(2 * (coding.layers - i));
  p.tcp_rates[coding.layers - 1] = 0;
  p.cp_disto_alloc = 1;
  const int side = std::min(tileW ? tileW : im.width, tileH ? tileH : im.height);
  p.numresolution = 1;
  while (p.numresolution < 6 && (1 << p.numresolution) <= side) ++p.numresolution;
  if (coding.resolutions) p.numresolution = coding.resolutions;
  if (coding.precinct) {
    p.csty |= 0x01;
    p.res_spec = 1;
    p.prcw_init[0] = p.prch_init[0] = 1 << coding.precinct;
  }
  if (tileW) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tdx = tileW;
    p.cp_tdy = tileH;
  }
  p.tcp_mct = im.comps == 3 ? 1 : 0;
  std::vector<opj_image_cmptparm_t> cp(size_t(im.comps));
  for (auto& c : cp) {
    std::memset(&c, 0, sizeof c);
    c.dx = c.dy = 1;
    c.w = OPJ_UINT32(im.width);
    c.h = OPJ_UINT32(im.height);
    c.prec = OPJ_UINT32(im.precision);
    c.sgnd = im.isSigned;
  }
  opj_image_t* image =
      opj_image_create(OPJ_UINT32(im.comps), cp.data(), im.comps == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  image->x1 = OPJ_UINT32(im.width);
  image->y1 = OPJ_UINT32(im.height);
  const size_t n = size_t(im.width) * im.height;
  for (int c = 0; c < im.comps; ++c)
    for (size_t i = 0; i < n; ++i) image->comps[c].data[i] = im.samples[i * im.comps + c];
  Sink sink;
  opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_stream_t* s = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(s, &sink, nullptr);
  opj_stream_set_write_function(s, [](void* buf, OPJ_SIZE_T k, void* user) -> OPJ_SIZE_T {
    auto* o = static_cast<Sink*>(user);
    if (o->bytes.size() < o->pos + k) o->bytes.resize(o->pos + k);
    std::memcpy(o->bytes.data() + o->pos, buf, k);
    o->pos += k;
    return k;
  });
  opj_stream_set_skip_function(s, [](OPJ_OFF_T k, void* user) -> OPJ_OFF_T {
    static_cast<Sink*>(user)->pos += size_t(k);
    return k;
  });
  opj_stream_set_seek_function(s, [](OPJ_OFF_T k, void* user) -> OPJ_BOOL {
    static_cast<Sink*>(user)->pos = size_t(k);
    return OPJ_TRUE;
  });
  const bool ok = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, s) &&
                  opj_encode(codec, s) && opj_end_compress(codec, s);
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) throw std::runtime_error("OpenJPEG could not encode the fixture");
  return sink.bytes;
}

size_t codeStreamAt(const std::string& file) {
  const size_t at = file.find(std::string("\xFF\x4F\xFF\x51", 4));
  if (at == std::string::npos) throw std::runtime_error("no SIZ after SOC");
  return at;
}

// The code stream with its SIZ segment declaring tiles of tileW x tileH; the
// tile parts stay as they were.
std::string withTileSize(std::string cs, uint32_t tileW, uint32_t tileH) {
  const size_t at = codeStreamAt(cs);
  for (size_t i = 0; i < 4; ++i) {
    cs[at + 24 + i] = char(tileW >> (24 - 8 * i));
    cs[at + 28 + i] = char(tileH >> (24 - 8 * i));
  }
  return cs;
}

uint32_t be16(const std::string& s, size_t at) { return uint32_t(uint8_t(s[at])) << 8 | uint8_t(s[at + 1]); }
std::string bytes16(uint32_t v) { return {char(v >> 8), char(v & 0xFF)}; }

// Where the main header's first segment with this marker begins (SOT: where
// the main header ends).
size_t mainSegment(const std::string& cs, uint32_t marker) {
  for (size_t at = codeStreamAt(cs) + 2; at + 4 <= cs.size(); at += 2 + be16(cs, at + 2))
    if (be16(cs, at) == marker) return at;
  throw std::runtime_error("no such segment in the main header");
}

// The main header's COD segment, declaring `layers` layers.
std::string codDeclaring(const std::string& cs, uint32_t layers) {
  const size_t at = mainSegment(cs, 0xFF52);
  std::string cod = cs.substr(at, 2 + be16(cs, at + 2));
  cod.replace(6, 2, bytes16(layers));
  return cod;
}

// A copy of a COD segment (marker 0xFF52) or a COC for component 0 (0xFF53)
// from the main header's COD, with precincts of 2^e x 2^e (e = exponent) in
// every resolution.
std::string codingStyleWithPrecincts(const std::string& cs, uint32_t marker, int exponent) {
  const size_t at = mainSegment(cs, 0xFF52);
  const std::string spcod = cs.substr(at + 9, 5);  // after Scod and SGcod
  const size_t resolutions = size_t(uint8_t(spcod[0])) + 1;
  const std::string sizes(resolutions, char(exponent << 4 | exponent));
  const std::string head = marker == 0xFF52 ? std::string{'\x01'} + cs.substr(at + 5, 4) : std::string{'\0', '\x01'};
  const std::string body = head + spcod + sizes;
  return bytes16(marker) + bytes16(uint32_t(body.size() + 2)) + body;
}

// The code stream with `segment` at the end of its main header.
std::string withMainSegment(std::string cs, const std::string& segment) {
  return cs.insert(mainSegment(cs, 0xFF90), segment);
}

// The code stream with `segment` in the header of its first tile-part, whose
// length (Psot) grows by as much.
std::string withTilePartSegment(std::string cs, const std::string& segment) {
  const size_t sot = mainSegment(cs, 0xFF90);
  uint32_t psot = be16(cs, sot + 6) << 16 | be16(cs, sot + 8);
  psot += uint32_t(segment.size());
  cs.replace(sot + 6, 4, bytes16(psot >> 16) + bytes16(psot & 0xFFFF));
  return cs.insert(sot + 12, segment);
}

// The code stream of one tile with its tile-part's data replaced by a few
// zero bytes: empty packets, whatever the headers declare.
std::string withEmptyPackets(std::string cs) {
  const size_t sot = mainSegment(cs, 0xFF90);
  size_t sod = sot + 12;
  while (be16(cs, sod) != 0xFF93) sod += 2 + be16(cs, sod + 2);
  const std::string data(16, '\0');
  const uint32_t psot = uint32_t(sod + 2 + data.size() - sot);
  cs.replace(sot + 6, 4, bytes16(psot >> 16) + bytes16(psot & 0xFFFF));
  return cs.substr(0, sod + 2) + data + "\xFF\xD9";
}

// What a case does to the second frame's code stream after encoding.
enum class Edit {
  None,
  Layers,              // the main header's COD declares `value` layers
  TilePartLayers,      // a COD in the first tile-part's header declares them
  HiddenLayers,        // a COD declaring them inside a segment of an unknown marker
  Precincts,           // the main header's COD declares precincts of 2^value (the tile's packets empty)
  ComponentPrecincts,  // a COC for component 0 declares them (likewise)
};

std::string edited(const std::string& cs, Edit edit, uint32_t value) {
  switch (edit) {
    case Edit::None:
      return cs;
    case Edit::Layers: {
      std::string out = cs;
      out.replace(mainSegment(cs, 0xFF52) + 6, 2, bytes16(value));
      return out;
    }
    case Edit::TilePartLayers:
      return withTilePartSegment(cs, codDeclaring(cs, value));
    case Edit::HiddenLayers: {
      // The decoder looks for the next marker it knows two bytes at a time
      // past one it does not know, so it reads the COD inside.
      const std::string cod = codDeclaring(cs, value);
      return withMainSegment(cs, "\xFF\x4A" + bytes16(uint32_t(cod.size() + 2)) + cod);
    }
    case Edit::Precincts: {
      const size_t at = mainSegment(cs, 0xFF52);
      std::string out = cs;
      out.replace(at, 2 + be16(cs, at + 2), codingStyleWithPrecincts(cs, 0xFF52, int(value)));
      return withEmptyPackets(out);
    }
    case Edit::ComponentPrecincts:
      return withEmptyPackets(withMainSegment(cs, codingStyleWithPrecincts(cs, 0xFF53, int(value))));
  }
  return cs;
}

// The JP2 file with a UUID box holding `content` in front of its code stream
// box: readers skip boxes they do not know.
std::string withBoxBeforeCodeStream(const std::string& jp2, const std::string& content) {
  const size_t at = jp2.find("jp2c");
  if (at == std::string::npos || at < 4) throw std::runtime_error("no code stream box");
  const std::string payload = std::string(16, '\x5A') + content;
  std::string box;
  for (int i = 0; i < 4; ++i) box.push_back(char((payload.size() + 8) >> (24 - 8 * i)));
  box += "uuid" + payload;
  return jp2.substr(0, at - 4) + box + jp2.substr(at - 4);
}

// A multi-frame JPEG 2000 file with one code stream per frame.
void writeDicom(const std::string& path, const Image& im, const std::vector<std::string>& frames) {
  DcmFileFormat ff;
  DcmDataset* d = ff.getDataset();
  d->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  d->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.7.1");
  d->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.7.2");
  d->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.7.3");
  d->putAndInsertString(DCM_Modality, "OT");
  d->putAndInsertUint16(DCM_Rows, Uint16(im.height));
  d->putAndInsertUint16(DCM_Columns, Uint16(im.width));
  d->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(im.comps));
  d->putAndInsertString(DCM_PhotometricInterpretation, im.comps == 3 ? "RGB" : "MONOCHROME2");
  if (im.comps == 3) d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
  const Uint16 allocated = im.precision > 8 ? 16 : 8;
  d->putAndInsertUint16(DCM_BitsAllocated, allocated);
  d->putAndInsertUint16(DCM_BitsStored, Uint16(im.precision));
  d->putAndInsertUint16(DCM_HighBit, Uint16(im.precision - 1));
  d->putAndInsertUint16(DCM_PixelRepresentation, im.isSigned ? 1 : 0);
  d->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames.size()).c_str());
  auto* px = new DcmPixelData(DCM_PixelData);
  auto* seq = new DcmPixelSequence(DCM_PixelSequenceTag);
  seq->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty offset table
  for (std::string f : frames) {
    if (f.size() % 2) f.push_back('\0');
    auto* item = new DcmPixelItem(DCM_PixelItemTag);
    item->putUint8Array(reinterpret_cast<const Uint8*>(f.data()), static_cast<unsigned long>(f.size()));
    seq->insert(item);
  }
  px->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, seq);
  d->insert(px, OFTrue);
  if (ff.saveFile(path.c_str(), EXS_JPEG2000LosslessOnly).bad()) throw std::runtime_error("cannot save " + path);
}

// The samples as the reader delivers them: grey 8-bit, grey 16-bit
// little-endian (two's complement when signed), colour as RGB bytes.
std::vector<uint8_t> delivered(const Image& im) {
  std::vector<uint8_t> out;
  for (int32_t v : im.samples) {
    out.push_back(uint8_t(v & 0xFF));
    if (im.precision > 8) out.push_back(uint8_t((v >> 8) & 0xFF));
  }
  return out;
}

struct TileCase {
  const char* name;
  int width, height, comps, precision;
  bool isSigned;
  int tileW, tileH;          // as encoded (0: one tile)
  uint32_t claimW, claimH;  // the tile size SIZ then declares (0: as encoded)
  bool jp2 = false;         // JP2 files, a copy of the encoded main header in a box before the code stream
  Coding coding = {};
  Edit edit = Edit::None;  // done to the second frame, with
  uint32_t value = 0;
  const char* refusal = nullptr;  // the second frame's reason, when it is refused for what the edit declares
};

void PrintTo(const TileCase& c, std::ostream* os) { *os << c.name; }

class Jpeg2000Tiles : public ::testing::TestWithParam<TileCase> {};

// Every file holds two frames. A sound coding decodes exactly in both; tiny
// tiles, or layers and precincts far beyond the image, declared by the
// second frame are refused with that frame's reason, from the headers alone,
// while the file's attributes stay readable.
TEST_P(Jpeg2000Tiles, SoundCodingsDecodeExactlyHostileHeadersAreRefused) {
  const TileCase c = GetParam();
  const bool hostile = c.claimW != 0 || c.edit != Edit::None;
  const Image im = makeImage(c.width, c.height, c.comps, c.precision, c.isSigned, hostile);
  std::string first = encode(im, c.tileW, c.tileH, c.jp2, c.coding);
  std::string second = c.claimW ? withTileSize(first, c.claimW, c.claimH) : edited(first, c.edit, c.value);
  if (c.jp2) {
    const std::string header = first.substr(codeStreamAt(first), 64);
    first = withBoxBeforeCodeStream(first, header);
    second = withBoxBeforeCodeStream(second, header);
  }
  const std::string path = scratch() + "/tiles_" + c.name + ".dcm";
  writeDicom(path, im, {first, second});

  dcmReader r;
  ASSERT_TRUE(r.setFile(path.c_str())) << r.getLastError();
  dcmReader::PixelType t;
  ASSERT_TRUE(r.readDicomPixelType(t)) << r.getLastError();
  int64_t count = -1;
  const void* p = r.readDicomPixelPointer(t, count);
  if (hostile) {
    EXPECT_EQ(p, nullptr);
    const std::string err = r.getLastError();
    EXPECT_NE(err.find("frame 2: JPEG 2000 code stream declares "), std::string::npos) << err;
    if (c.refusal)
      EXPECT_NE(err.find(std::string("frame 2: ") + c.refusal), std::string::npos) << err;
    else
      EXPECT_NE(err.find(" tiles of " + std::to_string(c.claimW) + "x" + std::to_string(c.claimH)),
                std::string::npos)
          << err;
    char rows[16];
    EXPECT_TRUE(r.readDicomTagString(0x0028, 0x0010, rows, sizeof rows));
    EXPECT_EQ(std::string(rows), std::to_string(c.height));
    return;
  }
  ASSERT_NE(p, nullptr) << r.getLastError();
  ASSERT_EQ(count, int64_t(2) * c.width * c.height);
  EXPECT_EQ(t, c.comps == 3 ? dcmReader::PIXEL_RGB : c.precision > 8 ? dcmReader::PIXEL_16 : dcmReader::PIXEL_8);
  const std::vector<uint8_t> want = delivered(im);
  const auto* got = static_cast<const uint8_t*>(p);
  for (int f = 0; f < 2; ++f) {
    const uint8_t* frame = got + want.size() * size_t(f);
    const auto diff = std::mismatch(want.begin(), want.end(), frame);
    EXPECT_EQ(diff.first, want.end()) << "frame " << f + 1 << " differs at byte " << (diff.first - want.begin());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tilings, Jpeg2000Tiles,
    ::testing::Values(
        // One tile, as most encoders write.
        TileCase{"single_ct", 512, 512, 1, 16, true, 0, 0, 0, 0},
        // The tile sizes encoders offer for large images.
        TileCase{"ct_128", 512, 512, 1, 16, true, 128, 128, 0, 0},
        TileCase{"mr_256", 512, 512, 1, 12, false, 256, 256, 0, 0},
        TileCase{"grey_64", 512, 512, 1, 8, false, 64, 64, 0, 0},
        // The image's edges cut the last row and column of tiles.
        TileCase{"rgb_64_cut", 330, 200, 3, 8, false, 64, 64, 0, 0},
        // The image's size kept, tiles of a few pixels declared: tens of
        // thousands of tiles.
        TileCase{"ct_2x3", 512, 512, 1, 16, true, 0, 0, 2, 3},
        TileCase{"rgb_4x5", 1024, 1024, 3, 8, false, 0, 0, 4, 5},
        // Still far more tiles than any encoder would cut such an image into.
        TileCase{"ct_8x8", 512, 512, 1, 16, true, 0, 0, 8, 8},
        // The header the decoder reads is the code stream's own, not the
        // first bytes that look like one.
        TileCase{"jp2_128", 256, 256, 1, 8, false, 128, 128, 0, 0, true},
        TileCase{"jp2_2x3", 512, 512, 1, 16, true, 0, 0, 2, 3, true},
        // Tiles of 32 x 32 pass whatever the image's edges cut off them: here
        // 43 x 43 tiles, more than the image's pixels over 32 x 32.
        TileCase{"mr_32_cut", 1350, 1368, 1, 12, false, 32, 32, 0, 0},
        // Layers and precincts as encoders write them for progressive
        // transmission.
        TileCase{"ct_20_layers", 256, 256, 1, 16, true, 0, 0, 0, 0, false, {20, 6, 6}},
        TileCase{"rgb_12_layers_64", 330, 200, 3, 8, false, 64, 64, 0, 0, false, {12, 0, 5}},
        // A frame of a few hundred bytes declaring 65,535 layers of many
        // precincts, in the main header, in a tile-part header, or behind a
        // marker the decoder does not know.
        TileCase{"layers", 128, 128, 1, 8, false, 0, 0, 0, 0, false, {1, 1, 2}, Edit::Layers, 65535,
                 "JPEG 2000 code stream declares 65535 layers of up to 1024 precincts in 1 resolution over 1 tile: "
                 "67108864 packets for a 128x128 image, at most 65536 are accepted"},
        TileCase{"tile_part_layers", 128, 128, 1, 8, false, 0, 0, 0, 0, false, {1, 1, 2}, Edit::TilePartLayers,
                 65535, "JPEG 2000 code stream declares 65535 layers of up to 1024 precincts"},
        TileCase{"hidden_layers", 128, 128, 1, 8, false, 0, 0, 0, 0, false, {1, 1, 2}, Edit::HiddenLayers, 65535,
                 "JPEG 2000 code stream declares 65535 layers of up to 1024 precincts"},
        // As many tiles as are always taken, each with 65,535 layers.
        TileCase{"tiles_layers", 512, 512, 1, 8, false, 16, 16, 0, 0, false, {1, 5, 0}, Edit::Layers, 65535,
                 "JPEG 2000 code stream declares 65535 layers of up to 1 precinct in 5 resolutions over 1024 "
                 "tiles: 335544320 packets for a 512x512 image, at most 262144 are accepted"},
        // One layer, but a precinct for every four samples, or every one:
        // each is set up with its code blocks.
        TileCase{"precincts", 1024, 1024, 1, 8, false, 0, 0, 0, 0, false, {1, 1, 0}, Edit::Precincts, 1,
                 "JPEG 2000 code stream declares 262144 precincts (counted per band) in 1 resolution over 1 tile "
                 "for a 1024x1024 image, at most 16385 are accepted"},
        TileCase{"component_precincts", 128, 128, 1, 8, false, 0, 0, 0, 0, false, {1, 1, 0},
                 Edit::ComponentPrecincts, 0, "JPEG 2000 code stream declares 16384 precincts (counted per band)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
