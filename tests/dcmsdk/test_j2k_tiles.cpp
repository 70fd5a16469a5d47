// JPEG 2000 frames cut into tiles, layers and precincts: what encoders write
// decodes exactly; a header that cuts the image into a multitude of tiny
// tiles, or asks for far more packets or precincts than the image has
// samples, is refused from the headers, before the decoder sets any of them
// up. A JP2 file's palette or channel definitions change no sample.
#include <gtest/gtest.h>
#include <openjpeg.h>
#include <zlib.h>

#include <cstdio>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "support_dcm.h"
#include "tools/dcmfixtures/j2kencode.h"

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

// How the code stream is cut beyond tiles: quality layers (the last one
// lossless unless `lossy`), resolutions (0: as many as the tile allows, up
// to 6), and precincts of 2^precinct x 2^precinct in the highest
// resolution, halved in each lower one (0: one precinct per resolution;
// everywhere: that size in every resolution); irreversible: the 9/7
// wavelet.
struct Coding {
  int layers = 1, resolutions = 0, precinct = 0;
  bool everywhere = false, irreversible = false, lossy = false;
};

// A code stream of the image (lossless unless the coding says otherwise),
// cut into tiles of tileW x tileH (0: one tile); jp2: inside a JP2 file.
std::string encode(const Image& im, int tileW, int tileH, bool jp2, const Coding& coding) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = coding.layers;
  // Quality layers of rising PSNR, from 20 dB to 60 (lossy: to 45), the
  // last one lossless unless lossy (the encoder's fixed quality, which
  // finds each layer's passes without writing the packets as rates do:
  // quick for a hundred layers).
  const float top = coding.lossy ? 45 : 60;
  for (int i = 0; i < coding.layers; ++i)
    p.tcp_distoratio[i] = coding.layers == 1 ? top : 20 + (top - 20) * float(i) / float(coding.layers - 1);
  if (!coding.lossy) p.tcp_distoratio[coding.layers - 1] = 0;
  p.cp_fixed_quality = 1;
  p.irreversible = coding.irreversible;
  const int side = std::min(tileW ? tileW : im.width, tileH ? tileH : im.height);
  p.numresolution = 1;
  while (p.numresolution < 6 && (1 << p.numresolution) <= side) ++p.numresolution;
  if (coding.resolutions) p.numresolution = coding.resolutions;
  if (coding.precinct) {
    p.csty |= 0x01;
    p.res_spec = coding.everywhere ? p.numresolution : 1;
    for (int r = 0; r < p.res_spec; ++r) p.prcw_init[r] = p.prch_init[r] = 1 << coding.precinct;
  }
  if (tileW) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tdx = tileW;
    p.cp_tdy = tileH;
  }
  p.tcp_mct = im.comps == 3 ? 1 : 0;
  return dcmfixtures::encodeJ2k(im.samples, im.width, im.height, im.comps, im.precision, im.isSigned, p, jp2);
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
  Progressions,        // a POC declares `value` progressions, each over every packet in the encoder's order
};

// A POC segment declaring `count` progressions, each over every layer,
// resolution and component in layer-resolution-component-position order:
// the first reads the packets as the encoder wrote them, each other walks
// them all again.
std::string pocRepeating(int count, int comps) {
  std::string body;
  for (int i = 0; i < count; ++i) body += std::string{'\0', '\0', '\xFF', '\xFF', '\x21', char(comps), '\0'};
  return bytes16(0xFF5F) + bytes16(uint32_t(body.size() + 2)) + body;
}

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
    case Edit::Progressions:
      return withMainSegment(cs, pocRepeating(int(value), 1));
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
  dcmfixtures::putFragments(d, frames);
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
                 "a packet table of 67108864 entries for a 128x128 image, at most 131072 are accepted"},
        TileCase{"tile_part_layers", 128, 128, 1, 8, false, 0, 0, 0, 0, false, {1, 1, 2}, Edit::TilePartLayers,
                 65535, "JPEG 2000 code stream declares 65535 layers of up to 1024 precincts"},
        TileCase{"hidden_layers", 128, 128, 1, 8, false, 0, 0, 0, 0, false, {1, 1, 2}, Edit::HiddenLayers, 65535,
                 "JPEG 2000 code stream declares 65535 layers of up to 1024 precincts"},
        // As many tiles as are always taken, each with 65,535 layers: each
        // table is small, the packets are not, which the main header alone
        // tells.
        TileCase{"tiles_layers", 512, 512, 1, 8, false, 16, 16, 0, 0, false, {1, 5, 0}, Edit::Layers, 65535,
                 "JPEG 2000 code stream declares 1024 tiles of 16x16 for a 512x512 image, each of at least 65535 "
                 "packets: at most "},
        // A packet table of one entry per sample, and a few hundred bytes
        // of code stream for its quarter of a million packets.
        TileCase{"layers_without_data", 512, 512, 1, 8, false, 0, 0, 0, 0, false, {1, 1, 4}, Edit::Layers, 255,
                 "JPEG 2000 code stream declares 255 layers of up to 1024 precincts in 1 resolution over 1 tile: "
                 "261120 packets, 262144 in the file's frames so far, at most "},
        // One layer, but a precinct for every four samples, or every one:
        // each is set up with its code blocks.
        TileCase{"precincts", 1024, 1024, 1, 8, false, 0, 0, 0, 0, false, {1, 1, 0}, Edit::Precincts, 1,
                 "JPEG 2000 code stream declares 1 layer of up to 262144 precincts in 1 resolution over 1 tile: "
                 "262144 packets"},
        TileCase{"component_precincts", 128, 128, 1, 8, false, 0, 0, 0, 0, false, {1, 1, 0},
                 Edit::ComponentPrecincts, 0, "JPEG 2000 code stream declares 16384 precincts (counted per band)"},
        // Every packet walked 31 times over, as many progressions as a tile
        // takes, each also over all 33 resolutions the segment may name.
        TileCase{"progressions", 256, 256, 1, 8, false, 0, 0, 0, 0, false, {8, 1, 2}, Edit::Progressions, 31,
                 "JPEG 2000 code stream declares 8 layers of up to 4096 precincts in 1 resolution over 1 tile and "
                 "31 progressions a tile: 5214200 steps through its packets, "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Frames that each ask little of the decoder, more than the floors together:
// 15 layers of 1,024 precincts, some 15,000 packets from a hundred bytes. A
// file of two decodes; one of 64 is refused at the frame that passes what
// the whole file's code streams can hold, as soon as it asks for it.
TEST(Jpeg2000Files, TheDecoderWorkOfAllFramesIsCountedTogether) {
  const Image im = makeImage(64, 64, 1, 8, false, true);
  const std::string frame = withEmptyPackets(edited(encode(im, 0, 0, false, {1, 1, 1}), Edit::Layers, 15));
  const std::string few = scratch() + "/frames_2.dcm", many = scratch() + "/frames_64.dcm";
  writeDicom(few, im, {frame, frame});
  writeDicom(many, im, std::vector<std::string>(64, frame));

  const Decoded two = decode(few);
  EXPECT_TRUE(two.ok) << two.error;
  const Decoded all = decode(many);
  ASSERT_FALSE(all.ok);
  EXPECT_NE(all.error.find("frame 5: JPEG 2000 code stream declares 15 layers of up to 1024 precincts in 1 "
                           "resolution over 1 tile: 15360 packets, 76800 in the file's frames so far, at most "),
            std::string::npos)
      << all.error;
}

// What a frame sets up while it is decoded is bounded by its own samples,
// whatever the file's other frames bring: a lossy 256 x 256 frame with the
// smallest precincts OpenJPEG's encoder takes (4 x 4 in the highest of three
// resolutions, halved in each lower one: 28,672 counted per band) is refused
// alone, and at frame 1 still when seven empty frames follow it, whose
// samples would make room for it in the count over the file. Eight frames
// as the encoder writes them by default decode.
TEST(Jpeg2000Files, AFrameSetsUpNoMorePrecinctsThanItsOwnSamplesAllow) {
  const Image im = makeImage(256, 256, 1, 16, true, false);
  const std::string smallest = encode(im, 0, 0, false, {1, 3, 2, false, false, true});
  const std::string empty = encode(makeImage(256, 256, 1, 16, true, true), 0, 0, false, {1, 1, 0});
  const std::string alone = scratch() + "/smallest_precincts_alone.dcm";
  const std::string borrowing = scratch() + "/smallest_precincts_then_7_empty.dcm";
  const std::string honest = scratch() + "/honest_8_frames.dcm";
  writeDicom(alone, im, {smallest});
  std::vector<std::string> frames(8, empty);
  frames[0] = smallest;
  writeDicom(borrowing, im, frames);
  writeDicom(honest, im, std::vector<std::string>(8, encode(im, 0, 0, false, {})));

  for (const std::string& path : {alone, borrowing}) {
    const Decoded got = decode(path);
    ASSERT_FALSE(got.ok) << path;
    EXPECT_NE(got.error.find("frame 1: JPEG 2000 code stream declares 28672 precincts (counted per band) in 3 "
                             "resolutions over 1 tile, at most 6560 are accepted for "),
              std::string::npos)
        << got.error;
  }
  const Decoded all = decode(honest);
  ASSERT_TRUE(all.ok) << all.error;
  const std::vector<uint8_t> frame = delivered(im);
  ASSERT_EQ(all.bytes.size(), frame.size() * 8);
  for (size_t f = 0; f < 8; ++f)
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), all.bytes.begin() + std::ptrdiff_t(frame.size() * f)))
        << "frame " << f + 1;
}

}  // namespace

namespace {

std::string bytes32(uint32_t v) { return bytes16(v >> 16) + bytes16(v & 0xFFFF); }

std::string jp2Box(const char* type, const std::string& body) {
  return bytes32(uint32_t(body.size() + 8)) + type + body;
}

// The JP2 file with `boxes` at the end of its header box, whose length
// grows by as much.
std::string withHeaderBoxes(std::string jp2, const std::string& boxes) {
  const size_t type = jp2.find("jp2h");
  if (type == std::string::npos || type < 4) throw std::runtime_error("no JP2 header box");
  const size_t at = type - 4;
  const uint32_t length = be16(jp2, at) << 16 | be16(jp2, at + 2);
  jp2.insert(at + length, boxes);
  return jp2.replace(at, 4, bytes32(length + uint32_t(boxes.size())));
}

// A palette (pclr) of `channels` columns of `bits` bits, each column mapped
// from the first component (cmap), as an indexed-colour JP2 file holds it.
// Its values are none of the code stream's: entry e of column c is
// 33485 + 4218 e + 1000 c, cut to the bits.
std::string palette(int channels, int bits, bool isSigned) {
  const int entries = 1024, bytes = (bits + 7) / 8;
  std::string pclr = bytes16(entries) + char(channels);
  for (int c = 0; c < channels; ++c) pclr += char((bits - 1) | (isSigned ? 0x80 : 0));
  for (int e = 0; e < entries; ++e)
    for (int c = 0; c < channels; ++c) {
      const uint32_t v = (33485u + 4218u * uint32_t(e) + 1000u * uint32_t(c)) & ((1u << bits) - 1);
      pclr += bytes == 1 ? std::string(1, char(v)) : bytes16(v);
    }
  std::string cmap;
  for (int c = 0; c < channels; ++c) cmap += bytes16(0) + '\x01' + char(c);
  return jp2Box("pclr", pclr) + jp2Box("cmap", cmap);
}

// Channel definitions (cdef) that give the first colour to the last
// component and the last to the first.
std::string reversedColours() {
  std::string cdef = bytes16(3);
  for (uint32_t c = 0; c < 3; ++c) cdef += bytes16(c) + bytes16(0) + bytes16(3 - c);
  return jp2Box("cdef", cdef);
}

struct Jp2Case {
  const char* name;
  int width, height, comps, precision;
  int paletteChannels = 0;  // a palette of as many columns (0: none)
  int paletteBits = 8;
  bool paletteSigned = false;
  bool reversed = false;  // channel definitions reversing the colours
};

void PrintTo(const Jp2Case& c, std::ostream* os) { *os << c.name; }

class Jpeg2000Jp2Boxes : public ::testing::TestWithParam<Jp2Case> {};

// A frame in a JP2 file as OpenJPEG's encoder writes it (with its colour
// box, colr), or with a palette or channel definitions added to its
// header: the image's attributes say what the samples are, so the reader
// delivers the code stream's own samples, exactly, whatever the JP2 header
// would make of them.
TEST_P(Jpeg2000Jp2Boxes, TheCodeStreamsOwnSamplesAreDelivered) {
  const Jp2Case c = GetParam();
  const Image im = makeImage(c.width, c.height, c.comps, c.precision, false, false);
  std::string jp2 = encode(im, 0, 0, true, {});
  ASSERT_NE(jp2.find("colr"), std::string::npos);
  std::string boxes;
  if (c.paletteChannels) boxes += palette(c.paletteChannels, c.paletteBits, c.paletteSigned);
  if (c.reversed) boxes += reversedColours();
  if (!boxes.empty()) jp2 = withHeaderBoxes(jp2, boxes);
  const std::string path = scratch() + "/jp2_" + c.name + ".dcm";
  writeDicom(path, im, {jp2});

  const Decoded got = decode(path);
  ASSERT_TRUE(got.ok) << got.error;
  const std::vector<uint8_t> want = delivered(im);
  ASSERT_EQ(got.bytes.size(), want.size());
  const auto diff = std::mismatch(want.begin(), want.end(), got.bytes.begin());
  EXPECT_TRUE(diff.first == want.end()) << "differs at byte " << (diff.first - want.begin()) << ": "
                                        << int(*diff.second) << " for " << int(*diff.first);
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, Jpeg2000Jp2Boxes,
    ::testing::Values(
        Jp2Case{"rgb_as_written", 96, 64, 3, 8},
        Jp2Case{"mr_as_written", 96, 64, 1, 12},
        // Fewer palette columns than the image's components, as many, more.
        Jp2Case{"rgb_palette_1", 96, 64, 3, 8, 1},
        Jp2Case{"rgb_palette_2", 96, 64, 3, 8, 2},
        Jp2Case{"rgb_palette_3", 96, 64, 3, 8, 3},
        Jp2Case{"grey_palette_3", 96, 64, 1, 8, 3},
        Jp2Case{"grey_palette_255", 128, 128, 1, 8, 255},
        // Palette values of another precision or sign than the samples.
        Jp2Case{"mr_palette_16", 96, 64, 1, 12, 1, 16},
        Jp2Case{"grey_palette_signed", 96, 64, 1, 8, 1, 8, true},
        Jp2Case{"rgb_reversed", 96, 64, 3, 8, 0, 8, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Real images from Debian packages: the head CT and the photograph of the
// test support, and an MR slice (python-matplotlib-data, 256 x 256
// big-endian uint16).
const char* const kMrSlice = "/usr/share/matplotlib/mpl-data/sample_data/s1045.ima.gz";

std::string gunzip(const char* path) {
  std::string out;
  gzFile f = gzopen(path, "rb");
  if (!f) return out;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  gzclose(f);
  return out;
}

enum class Source {
  Ct16,       // a CT slice as stored: 16 bits signed
  Ct12,       // the same in 12 bits unsigned (Hounsfield units + 1024)
  Ct8,        // the same through a brain window, 8 bits
  Mr,         // an MR slice, 12 bits unsigned
  Photo,      // 256 x 256 of a photograph, 8-bit RGB
  CtMosaic,   // CT slices side by side, cut to any size, 12 bits unsigned
};

// The image, or an empty one with `why` when its package is not installed.
Image realImage(Source source, int width, int height, std::string& why) {
  Image im{width, height, source == Source::Photo ? 3 : 1, 12, false, {}};
  im.samples.resize(size_t(width) * height * im.comps);
  const std::vector<int16_t>& ct = headCt();
  const size_t slice = 256 * 256;
  switch (source) {
    case Source::Ct16:
    case Source::Ct12:
    case Source::Ct8:
    case Source::CtMosaic: {
      if (ct.size() < slice * 60) {
        why = std::string(kHeadCtPath) + " (invesalius-examples) is not installed";
        return {};
      }
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const size_t z = source == Source::CtMosaic ? size_t(20 + (y / 256) * 7 + x / 256) % (ct.size() / slice) : 50;
          const int hu = ct[z * slice + size_t(y % 256) * 256 + size_t(x % 256)];
          int32_t& v = im.samples[size_t(y) * width + x];
          v = source == Source::Ct16 ? hu
              : source == Source::Ct8 ? std::clamp((hu + 40) * 255 / 160, 0, 255)
                                      : std::clamp(hu + 1024, 0, 4095);
        }
      im.precision = source == Source::Ct16 ? 16 : source == Source::Ct8 ? 8 : 12;
      im.isSigned = source == Source::Ct16;
      return im;
    }
    case Source::Mr: {
      const std::string raw = gunzip(kMrSlice);
      if (raw.size() != slice * 2) {
        why = std::string(kMrSlice) + " (python-matplotlib-data) is not installed";
        return {};
      }
      for (size_t i = 0; i < slice; ++i) im.samples[i] = uint8_t(raw[2 * i]) << 8 | uint8_t(raw[2 * i + 1]);
      return im;
    }
    case Source::Photo: {
      const RgbPicture& p = photo();
      if (p.rgb.empty()) {
        why = std::string(kPhotoPath) + " (python-matplotlib-data) is not installed";
        return {};
      }
      // The face: from (128, 100).
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
          im.samples[size_t(y) * width * 3 + x] = p.rgb[(size_t(100 + y) * p.width + 128) * 3 + x];
      im.precision = 8;
      return im;
    }
  }
  return {};
}

// The code stream (or JP2 file) as OpenJPEG decodes it on its own, as the
// samples of an image.
Image openJpegDecoded(const std::string& cs, const Image& like) {
  struct Reader {
    const std::string* s;
    size_t pos;
  } src{&cs, 0};
  opj_codec_t* codec = opj_create_decompress(cs.compare(4, 4, "jP  ") == 0 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  opj_setup_decoder(codec, &p);
  opj_stream_t* s = opj_stream_create(1 << 16, OPJ_TRUE);
  opj_stream_set_user_data(s, &src, nullptr);
  opj_stream_set_user_data_length(s, cs.size());
  opj_stream_set_read_function(s, [](void* buf, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
    auto* m = static_cast<Reader*>(user);
    if (m->pos >= m->s->size()) return OPJ_SIZE_T(-1);
    const size_t k = std::min<size_t>(n, m->s->size() - m->pos);
    std::memcpy(buf, m->s->data() + m->pos, k);
    m->pos += k;
    return k;
  });
  opj_image_t* out = nullptr;
  Image im = like;
  const bool ok = opj_read_header(s, codec, &out) && opj_decode(codec, s, out) && opj_end_decompress(codec, s);
  if (ok)
    for (int c = 0; c < im.comps; ++c)
      for (size_t i = 0; i < size_t(im.width) * im.height; ++i) im.samples[i * im.comps + c] = out->comps[c].data[i];
  if (out) opj_image_destroy(out);
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  if (!ok) throw std::runtime_error("OpenJPEG does not decode its own code stream");
  return im;
}

struct EncoderCase {
  const char* name;
  Source source;
  int width, height;
  Coding coding;
  int tile = 0;      // tiles of tile x tile (0: one)
  bool jp2 = false;  // each frame a JP2 file, as OpenJPEG writes it
  // The size under the sanitizers (0 x 0: the same).
  int sanitizedWidth = 0, sanitizedHeight = 0;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class Jpeg2000Encoders : public ::testing::TestWithParam<EncoderCase> {};

// Real images through OpenJPEG's encoder, with many quality layers, small
// precincts, small tiles and many resolutions, two frames a file: the
// reader delivers what OpenJPEG decodes from each code stream, which is the
// image itself when the code stream is lossless.
TEST_P(Jpeg2000Encoders, RealImagesDecodeAsOpenJpegDecodesThem) {
  const EncoderCase c = GetParam();
  // Under the sanitizers each of OpenJPEG's many small allocations costs
  // several times as much: the mosaics are smaller there.
  const bool smaller = underSanitizer() && c.sanitizedWidth;
  std::string why;
  const Image im =
      realImage(c.source, smaller ? c.sanitizedWidth : c.width, smaller ? c.sanitizedHeight : c.height, why);
  if (im.samples.empty()) GTEST_SKIP() << why;
  const std::string cs = encode(im, c.tile, c.tile, c.jp2, c.coding);
  const bool lossless = !c.coding.lossy && !c.coding.irreversible;
  const Image want = lossless ? im : openJpegDecoded(cs, im);
  const std::string path = scratch() + "/encoder_" + c.name + ".dcm";
  writeDicom(path, im, {cs, cs});

  const Decoded got = decode(path);
  ASSERT_TRUE(got.ok) << got.error;
  const std::vector<uint8_t> frame = delivered(want);
  ASSERT_EQ(got.bytes.size(), frame.size() * 2);
  for (int f = 0; f < 2; ++f) {
    const auto diff = std::mismatch(frame.begin(), frame.end(), got.bytes.begin() + std::ptrdiff_t(frame.size()) * f);
    EXPECT_EQ(diff.first, frame.end()) << "frame " << f + 1 << " differs at byte " << (diff.first - frame.begin());
  }
}

// OpenJPEG's encoder halves the precincts of the highest resolution in each
// lower one down to a single sample, which its decoder refuses beyond the
// lowest resolution: 16 x 16 precincts go with at most 5 resolutions, 32 x
// 32 with 6, unless every resolution has its own.
INSTANTIATE_TEST_SUITE_P(
    RealImages, Jpeg2000Encoders,
    ::testing::Values(
        // 50 and more quality layers of 16 x 16 precincts in each bit depth.
        EncoderCase{"ct16_64_layers_16", Source::Ct16, 256, 256, {64, 5, 4}},
        EncoderCase{"ct12_50_layers_16", Source::Ct12, 256, 256, {50, 5, 4}},
        EncoderCase{"ct8_50_layers_16", Source::Ct8, 256, 256, {50, 5, 4, false, false, true}},
        EncoderCase{"mr_50_layers_16", Source::Mr, 256, 256, {50, 5, 4}},
        EncoderCase{"photo_50_layers_16", Source::Photo, 256, 256, {50, 5, 4, false, false, true}},
        // 100 layers of 32 x 32 precincts, lossless; 16 x 16 precincts in
        // tiles of 33 x 33, the most precincts for the samples (as many
        // layers as the encoder fits in such tiles), lossy; the 9/7 wavelet.
        EncoderCase{"ct16_100_layers_32", Source::Ct16, 256, 256, {100, 6, 5}},
        EncoderCase{"mr_20_layers_16_tiles_33", Source::Mr, 256, 256, {20, 5, 4, false, false, true}, 33},
        EncoderCase{"photo_20_layers_16_irreversible", Source::Photo, 256, 256, {20, 5, 4, false, true, true}},
        // The same in JP2 files.
        EncoderCase{"ct12_50_layers_16_jp2", Source::Ct12, 256, 256, {50, 5, 4}, 0, true},
        EncoderCase{"photo_20_layers_16_irreversible_jp2", Source::Photo, 256, 256, {20, 5, 4, false, true, true}, 0,
                    true},
        // A size that is no multiple of the precincts: partial precincts at
        // the edges of every resolution, of every tile. Under the sanitizers
        // a sixteenth of the samples, 338 x 342, where the resolutions' sides
        // are no multiples of their precincts either; a quarter for ten
        // resolutions, which need 512 samples a side.
        EncoderCase{"mosaic_1350_16", Source::CtMosaic, 1350, 1368, {1, 5, 4}, 0, false, 338, 342},
        EncoderCase{"mosaic_1350_16_everywhere_10", Source::CtMosaic, 1350, 1368, {1, 10, 4, true}, 0, false, 675, 684},
        EncoderCase{"mosaic_1350_16_tiles_32", Source::CtMosaic, 1350, 1368, {1, 5, 4}, 32, false, 338, 342}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
