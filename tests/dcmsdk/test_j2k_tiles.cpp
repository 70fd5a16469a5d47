// JPEG 2000 frames cut into tiles: the tilings encoders write decode exactly;
// a header that cuts the image into a multitude of tiny tiles is refused from
// that header, before the decoder sets any of them up.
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

// A lossless code stream of the image, cut into tiles of tileW x tileH
// (0: one tile); jp2: inside a JP2 file.
std::string encode(const Image& im, int tileW, int tileH, bool jp2) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  const int side = std::min(tileW ? tileW : im.width, tileH ? tileH : im.height);
  p.numresolution = 1;
  while (p.numresolution < 6 && (1 << p.numresolution) <= side) ++p.numresolution;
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
};

void PrintTo(const TileCase& c, std::ostream* os) { *os << c.name; }

class Jpeg2000Tiles : public ::testing::TestWithParam<TileCase> {};

// Every file holds two frames. A sound tiling decodes exactly in both; a
// tiny one declared by the second frame is refused with that frame's
// reason, from the header alone, while the file's attributes stay readable.
TEST_P(Jpeg2000Tiles, SoundTilingsDecodeExactlyTinyTilesAreRefusedFromTheHeader) {
  const TileCase c = GetParam();
  const bool hostile = c.claimW != 0;
  const Image im = makeImage(c.width, c.height, c.comps, c.precision, c.isSigned, hostile);
  std::string first = encode(im, c.tileW, c.tileH, c.jp2);
  std::string second = hostile ? withTileSize(first, c.claimW, c.claimH) : first;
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
    EXPECT_NE(err.find(" tiles of " + std::to_string(c.claimW) + "x" + std::to_string(c.claimH)), std::string::npos)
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
        TileCase{"mr_32_cut", 1350, 1368, 1, 12, false, 32, 32, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
