// JPEG, JPEG-LS and RLE files whose frames do not bear out the image's
// attributes: the toolkit's decoders size their output of all frames by
// Rows, Columns, Samples per Pixel and Number of Frames before they read a
// stream, so each such file is refused, with what differs, before a decoder
// runs: in the reader, in the PNG preview and in the sender alike.
#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpls/djencode.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "support_dcm.h"
#include "support_net.h"
#include "tools/dcmfixtures/j2kencode.h"

using namespace dcmtest;
using namespace nettest;

namespace {

void check(const OFCondition& c, const std::string& what) {
  if (c.bad()) throw std::runtime_error(what + ": " + c.text());
}

// The fragments of a file's encapsulated pixel data (the offset table left out).
std::vector<std::string> fragmentsOf(const std::string& path) {
  DcmFileFormat ff;
  check(ff.loadFile(path.c_str()), "loading " + path);
  DcmDataset* ds = ff.getDataset();
  DcmElement* el = nullptr;
  check(ds->findAndGetElement(DCM_PixelData, el), "pixel data of " + path);
  DcmPixelSequence* seq = nullptr;
  check(static_cast<DcmPixelData*>(el)->getEncapsulatedRepresentation(ds->getOriginalXfer(), nullptr, seq),
        "fragments of " + path);
  std::vector<std::string> out;
  for (unsigned long i = 1; i < seq->card(); ++i) {
    DcmPixelItem* it = nullptr;
    Uint8* p = nullptr;
    check(seq->getItem(it, i), "fragment");
    const Uint32 n = it->getLength();
    if (n) check(it->getUint8Array(p), "fragment bytes");
    out.emplace_back(reinterpret_cast<const char*>(p), n);
  }
  return out;
}

// `src` saved as `name` in its own transfer syntax (or in `as`) after `edit`
// changed its data set.
std::string rewrite(const std::string& src, const std::string& name, const std::function<void(DcmDataset*)>& edit,
                    E_TransferSyntax as = EXS_Unknown) {
  DcmFileFormat ff;
  check(ff.loadFile(src.c_str()), "loading " + src);
  check(ff.loadAllDataIntoMemory(), "reading " + src);
  DcmDataset* ds = ff.getDataset();
  const E_TransferSyntax xs = as == EXS_Unknown ? ds->getOriginalXfer() : as;
  edit(ds);
  const std::string out = scratch() + "/" + name + ".dcm";
  check(ff.saveFile(out.c_str(), xs), "saving " + out);
  return out;
}

// The native pixel data of a file as it is stored, little-endian.
std::string pixelDataOf(const std::string& path) {
  DcmFileFormat ff;
  check(ff.loadFile(path.c_str()), "loading " + path);
  DcmDataset* ds = ff.getDataset();
  check(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr), "native pixels of " + path);
  DcmElement* el = nullptr;
  check(ds->findAndGetElement(DCM_PixelData, el), "pixel data of " + path);
  Uint8* p = nullptr;
  check(el->getUint8Array(p), "pixel bytes of " + path);
  return std::string(reinterpret_cast<const char*>(p), el->getLength());
}

// The first file of a fixture variant's series (64 x 48).
std::string fixture(const char* variant) { return series(variant).files.at(0); }

void setSize(DcmDataset* ds, Uint16 rows, Uint16 cols) {
  ds->putAndInsertUint16(DCM_Rows, rows);
  ds->putAndInsertUint16(DCM_Columns, cols);
}

std::string le32(uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)}; }

// The RLE fixture (12 bits in 16: two segments a frame) with its header
// changed by `edit`.
std::string rleWithHeader(const std::string& name, const std::function<void(std::string&)>& edit) {
  std::vector<std::string> frags = fragmentsOf(fixture("ct_rle"));
  edit(frags.at(0));
  return rewrite(fixture("ct_rle"), name,
                 [&](DcmDataset* ds) { dcmfixtures::putFragments(ds, frags, "", EXS_RLELossless); });
}

// `jpeg` with its frame header's size made rows x cols, its marker `marker`
// (0: kept) and its precision `precision` (0: kept).
std::string withFrameHeader(std::string jpeg, unsigned marker, Uint16 rows, Uint16 cols, uint8_t precision = 0) {
  for (size_t pos = 2; pos + 9 <= jpeg.size();) {
    if (uint8_t(jpeg[pos]) != 0xFF) break;
    const unsigned m = uint8_t(jpeg[pos + 1]);
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (marker) jpeg[pos + 1] = char(marker);
      if (precision) jpeg[pos + 4] = char(precision);
      jpeg[pos + 5] = char(rows >> 8);
      jpeg[pos + 6] = char(rows & 0xFF);
      jpeg[pos + 7] = char(cols >> 8);
      jpeg[pos + 8] = char(cols & 0xFF);
      return jpeg;
    }
    pos += 2 + (size_t(uint8_t(jpeg[pos + 2])) << 8 | uint8_t(jpeg[pos + 3]));
  }
  throw std::runtime_error("no JPEG frame header");
}

// A fixture's JPEG file (64 x 48) whose frame header and Rows and Columns
// both say rows x cols, in the process of `marker` (0: its own).
std::string jpegStating(const char* variant, const std::string& name, unsigned marker, Uint16 rows, Uint16 cols) {
  std::vector<std::string> frags = fragmentsOf(fixture(variant));
  frags.at(0) = withFrameHeader(frags.at(0), marker, rows, cols);
  return rewrite(fixture(variant), name, [&](DcmDataset* ds) {
    setSize(ds, rows, cols);
    dcmfixtures::putFragments(ds, frags, "", ds->getOriginalXfer());
  });
}

// An 8-bit RLE file of 2048 x 2048 under a Number of Frames of 1000 whose
// first fragment is one flat frame (runs of 128 equal bytes, as encoders
// code it), followed by fragments of two bytes up to `fragments` in all.
std::string flatRleFrameAndStubs(const std::string& name, size_t fragments) {
  std::string flat = le32(1) + le32(64) + std::string(56, '\0');
  for (int i = 0; i < 2048 * 2048 / 128; ++i) flat += std::string("\x81\x00", 2);
  std::vector<std::string> frags{flat};
  frags.resize(fragments, std::string(2, '\0'));
  return rewrite(fixture("ct_rle"), name, [&](DcmDataset* ds) {
    setSize(ds, 2048, 2048);
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertString(DCM_NumberOfFrames, "1000");
    dcmfixtures::putFragments(ds, frags, "", EXS_RLELossless);
  });
}

// Every file a peer stored under `out` is one of `want` (SOP Instance UID:
// what `seen` should make of it), and each of them arrived.
void expectArrived(const std::string& out, const std::map<std::string, std::string>& want,
                   const std::function<std::string(const std::string&)>& seen) {
  size_t stored = 0;
  for (const std::string& f : filesUnder(out)) {
    SCOPED_TRACE(f);
    const auto it = want.find(sopOf(f));
    ASSERT_NE(it, want.end());
    EXPECT_TRUE(seen(f) == it->second);
    ++stored;
  }
  EXPECT_EQ(stored, want.size());
}

// A file's decoded pixels as a checksum, where it arrived uncompressed.
std::string uncompressedPixels(const std::string& path) {
  const std::string ts = transferSyntaxOf(path);
  if (ts != "1.2.840.10008.1.2.1" && ts != "1.2.840.10008.1.2") return "arrived in " + ts;
  return pixelSum(path);
}

// A flat image of `side` x `side` 16-bit samples, losslessly as the
// toolkit's JPEG-LS encoder writes it: a stream of a few hundred bytes.
std::string flatJpegLsStream(Uint16 side) {
  static std::once_flag once;
  std::call_once(once, [] { DJLSEncoderRegistration::registerCodecs(); });
  DcmFileFormat ff;
  DcmDataset* ds = ff.getDataset();
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  setSize(ds, side, side);
  ds->putAndInsertUint16(DCM_BitsAllocated, 16);
  ds->putAndInsertUint16(DCM_BitsStored, 16);
  ds->putAndInsertUint16(DCM_HighBit, 15);
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  std::vector<Uint16> zeros(size_t(side) * side, 0);
  ds->putAndInsertUint16Array(DCM_PixelData, zeros.data(), static_cast<unsigned long>(zeros.size()));
  check(ds->chooseRepresentation(EXS_JPEGLSLossless, nullptr), "JPEG-LS encoding");
  const std::string path = scratch() + "/flat_jls_" + std::to_string(side) + ".dcm";
  check(ff.saveFile(path.c_str(), EXS_JPEGLSLossless), "saving " + path);
  return fragmentsOf(path).at(0);
}

// ---- hostile files -------------------------------------------------------------

struct HostileCase {
  const char* name;
  std::string (*make)();  // writes the file, returns its path
  const char* reason;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const HostileCase kHostile[] = {
    // Real streams of 64 x 48 under Rows and Columns of four gigabytes.
    {"jpeg_lossless_raised",
     [] { return rewrite(fixture("ct_jpll"), "jpeg_lossless_raised", [](DcmDataset* ds) { setSize(ds, 46340, 46340); }); },
     "JPEG pixel data cannot be decoded: frame 1: its JPEG frame header states 48 rows where Rows is 46340, 64 "
     "columns where Columns is 46340"},
    {"jpeg_baseline_raised",
     [] { return rewrite(fixture("grey8_jpeg"), "jpeg_baseline_raised", [](DcmDataset* ds) { setSize(ds, 65535, 65535); }); },
     "frame 1: its JPEG frame header states 48 rows where Rows is 65535, 64 columns where Columns is 65535"},
    {"jpeg_columns_raised",
     [] { return rewrite(fixture("rgb_jpeg"), "jpeg_columns_raised", [](DcmDataset* ds) { setSize(ds, 48, 65535); }); },
     "frame 1: its JPEG frame header states 64 columns where Columns is 65535"},
    {"jpegls_raised",
     [] { return rewrite(fixture("ct_jls"), "jpegls_raised", [](DcmDataset* ds) { setSize(ds, 46340, 46340); }); },
     "JPEG-LS pixel data cannot be decoded: frame 1: its JPEG-LS frame header states 48 rows where Rows is 46340, "
     "64 columns where Columns is 46340"},
    {"rle_raised",
     [] { return rewrite(fixture("ct_rle"), "rle_raised", [](DcmDataset* ds) { setSize(ds, 46340, 46340); }); },
     "RLE pixel data cannot be decoded: frame 1: RLE segment 1 holds "},
    {"rle_colour_raised",
     [] { return rewrite(fixture("rgb_rle"), "rle_colour_raised", [](DcmDataset* ds) { setSize(ds, 37837, 37837); }); },
     "that Rows and Columns ask"},
    // What the frame header states besides its size.
    {"jpeg_colour_as_grey",
     [] {
       return rewrite(fixture("rgb_jpeg"), "jpeg_colour_as_grey", [](DcmDataset* ds) {
         ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
         ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
       });
     },
     "frame 1: its JPEG frame header states 3 components where Samples per Pixel is 1"},
    {"jpeg_precision_beyond_bits_allocated",
     [] {
       return rewrite(fixture("ct_jpll"), "jpeg_precision_beyond_bits_allocated", [](DcmDataset* ds) {
         ds->putAndInsertUint16(DCM_BitsAllocated, 8);
         ds->putAndInsertUint16(DCM_BitsStored, 8);
         ds->putAndInsertUint16(DCM_HighBit, 7);
       });
     },
     "bits where Bits Allocated is 8"},
    // A JPEG 2000 code stream of 1 x 1 labelled JPEG-LS, under Rows and
    // Columns of four gigabytes.
    {"jpeg2000_labelled_jpegls",
     [] {
       std::vector<int32_t> one{0};
       opj_cparameters_t p;
       opj_set_default_encoder_parameters(&p);
       p.numresolution = 1;
       const std::string cs = dcmfixtures::encodeJ2k(one, 1, 1, 1, 8, false, p, false);
       return rewrite(fixture("ct_jls"), "jpeg2000_labelled_jpegls", [&](DcmDataset* ds) {
         setSize(ds, 46340, 46340);
         dcmfixtures::putFragments(ds, {cs}, "", EXS_JPEGLSLossless);
       });
     },
     "JPEG-LS pixel data cannot be decoded: JPEG-LS stream does not start with SOI"},
    // One real frame of 4096 x 4096 and 126 fragments of two bytes behind it
    // under a Number of Frames of 127: the decoder would size 4.26 GB.
    {"jpegls_frames_beyond_streams",
     [] {
       std::vector<std::string> frags{flatJpegLsStream(4096)};
       frags.resize(127, std::string(2, '\0'));
       return rewrite(fixture("ct_jls"), "jpegls_frames_beyond_streams", [&](DcmDataset* ds) {
         setSize(ds, 4096, 4096);
         ds->putAndInsertUint16(DCM_BitsStored, 16);
         ds->putAndInsertUint16(DCM_HighBit, 15);
         ds->putAndInsertString(DCM_NumberOfFrames, "127");
         dcmfixtures::putFragments(ds, frags, "", EXS_JPEGLSLossless);
       });
     },
     "JPEG-LS pixel data cannot be decoded: Number of Frames is 127, the compressed pixel data holds 1 frame"},
    // RLE headers that do not fit the image.
    {"rle_segment_missing",
     [] { return rleWithHeader("rle_segment_missing", [](std::string& f) { f.replace(0, 4, le32(1)); }); },
     "RLE pixel data cannot be decoded: frame 1: RLE header holds 1 segment, 2 expected (1 sample of 2 bytes)"},
    {"rle_offsets_falling",
     [] {
       return rleWithHeader("rle_offsets_falling", [](std::string& f) {
         const std::string a = f.substr(4, 4), b = f.substr(8, 4);
         f.replace(4, 4, b);
         f.replace(8, 4, a);
       });
     },
     "frame 1: RLE segment offsets do not rise: segment 1 at byte "},
    {"rle_segment_past_frame",
     [] { return rleWithHeader("rle_segment_past_frame", [](std::string& f) { f.replace(8, 4, le32(0x7FFFFFF0)); }); },
     "frame 1: RLE segment 2 begins at byte 2147483632, past the frame's "},
    {"rle_segment_in_header",
     [] { return rleWithHeader("rle_segment_in_header", [](std::string& f) { f.replace(8, 4, le32(60)); }); },
     "frame 1: RLE segment 2 begins at byte 60, inside the header"},
    {"rle_header_cut_off",
     [] { return rleWithHeader("rle_header_cut_off", [](std::string& f) { f.resize(32); }); },
     "frame 1: RLE header is cut off: the frame's first fragment holds 32 of its 64 bytes"},
    // 4,000 frames of 512 x 512, each an RLE header and one run of two
    // bytes: a gigabyte of output from 300 KB.
    {"rle_frames_of_one_run",
     [] {
       std::string frame = le32(1) + le32(64) + std::string(56, '\0') + std::string("\x81\x00", 2);
       std::vector<std::string> frags(4000, frame);
       return rewrite(fixture("ct_rle"), "rle_frames_of_one_run", [&](DcmDataset* ds) {
         setSize(ds, 512, 512);
         ds->putAndInsertUint16(DCM_BitsAllocated, 8);
         ds->putAndInsertUint16(DCM_BitsStored, 8);
         ds->putAndInsertUint16(DCM_HighBit, 7);
         ds->putAndInsertString(DCM_NumberOfFrames, "4000");
         dcmfixtures::putFragments(ds, frags, "", EXS_RLELossless);
       });
     },
     "RLE pixel data cannot be decoded: frame 1: RLE segment 1 holds 2 bytes, which code at most 128 of the "
     "512x512 that Rows and Columns ask"},
    // One flat frame of 2048 x 2048 (runs of 128 equal bytes, as encoders
    // code it) and 999 fragments of two bytes behind it under a Number of
    // Frames of 1000: the decoder would size 4.19 GB.
    {"rle_frames_beyond_streams", [] { return flatRleFrameAndStubs("rle_frames_beyond_streams", 1000); },
     "RLE pixel data cannot be decoded: frame 2: not an RLE frame"},
    // The same flat frame and 1,000 fragments of two bytes under a Number of
    // Frames of 1000: more fragments than frames, and only the first begins
    // an RLE frame, so the frames cannot be told apart; all of them would
    // decode to 4.19 GB from 76 KB.
    {"rle_untold_frames_beyond_their_bytes",
     [] { return flatRleFrameAndStubs("rle_untold_frames_beyond_their_bytes", 1001); },
     "RLE pixel data cannot be decoded: frames of the compressed pixel data cannot be told apart: 1 of its "
     "fragments begin an RLE frame for 1000 frames; 1000 frames of 2048x2048 in 1 segment decode to 4194304000 "
     "bytes, more than the 67600 bytes of its fragments code (at most 64 a byte)"},
    // Frame headers that agree with Rows and Columns but claim more than
    // their streams can code: a Huffman code is at least a bit long.
    {"jpeg_baseline_claims_more_than_it_codes",
     [] { return jpegStating("grey8_jpeg", "jpeg_baseline_claims_more_than_it_codes", 0, 46340, 46340); },
     "bytes cannot code the 46340x46340 pixels its JPEG frame header states (a DCT frame codes at most 1024 a "
     "byte)"},
    {"jpeg_lossless_claims_more_than_it_codes",
     [] { return jpegStating("ct_jpll", "jpeg_lossless_claims_more_than_it_codes", 0, 46340, 46340); },
     "bytes cannot code the 46340x46340x1 samples its lossless JPEG frame header states (at most 16 a byte)"},
    // Beyond what the decoder takes, which it finds out only after the
    // image is sized.
    {"jpeg_side_beyond_the_decoder",
     [] { return jpegStating("grey8_jpeg", "jpeg_side_beyond_the_decoder", 0, 65535, 65535); },
     "frame 1: its JPEG frame header states 65535x65535 pixels, more than the 65500 a side the JPEG decoder "
     "takes"},
    {"jpeg_arithmetic_coded",
     [] { return jpegStating("grey8_jpeg", "jpeg_arithmetic_coded", 0xC9, 48, 64); },
     "frame 1: its JPEG frame header FFC9 is of an arithmetic-coded process, which the JPEG decoder does not read"},
    {"jpeg_hierarchical",
     [] { return jpegStating("ct_jpll", "jpeg_hierarchical", 0xC7, 48, 64); },
     "frame 1: its JPEG frame header FFC7 is of a hierarchical process, which the JPEG decoder does not read"},
    // Samples per Pixel left out: taken as one, and said to be missing.
    {"jpeg_colour_without_samples_per_pixel",
     [] {
       return rewrite(fixture("rgb_jpeg"), "jpeg_colour_without_samples_per_pixel",
                      [](DcmDataset* ds) { delete ds->remove(DCM_SamplesPerPixel); });
     },
     "frame 1: its JPEG frame header states 3 components where Samples per Pixel is missing"},
};

constexpr uint64_t kReadHeadroom = 128ull << 20;

class HostileCompressedFrames : public ::testing::TestWithParam<HostileCase> {};

// Each file is refused with its reason by the reader and by the PNG preview
// (the import's thumbnail) while the address space may grow by 128 MB only.
TEST_P(HostileCompressedFrames, RefusedBeforeTheDecoderSizesItsOutput) {
  const HostileCase c = GetParam();
  const std::string path = c.make();
  ASSERT_LT(std::filesystem::file_size(path), 512u << 10);
  const std::string png = path + ".png";
  const std::string answer = bounded(kReadHeadroom, [&] {
    dcmSDK::dcmReader r;
    const bool previewed = r.setFile(path.c_str()) && r.convertToPngFile(png.c_str(), true);
    return readPixels(path) + "\n" + (previewed ? "previewed" : r.getLastError());
  });
  const size_t line = answer.find('\n');
  ASSERT_NE(line, std::string::npos) << answer;
  EXPECT_NE(answer.substr(0, line).find(c.reason), std::string::npos) << answer;
  EXPECT_NE(answer.substr(line + 1).find(c.reason), std::string::npos) << answer;
  EXPECT_FALSE(std::filesystem::exists(png));
}

INSTANTIATE_TEST_SUITE_P(Files, HostileCompressedFrames, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose Number of Frames overstates the frames it holds, one
// fragment each, shows those frames: the decoders take no more frames than
// there are fragments, and the reader sizes the image by those too (at 70
// million frames the attributes alone ask for 430 GB).
TEST(CompressedFrames, OverstatedNumberOfFramesShowsTheFramesThere) {
  for (const char* v : {"ct_jpll", "grey8_jpeg", "ct_jls", "ct_rle", "rgb_rle"})
    for (const char* frames : {"5", "70000000"}) {
      SCOPED_TRACE(std::string(v) + " under " + frames + " frames");
      const Decoded want = decode(fixture(v));
      ASSERT_TRUE(want.ok) << want.error;
      const Decoded got =
          decode(rewrite(fixture(v), std::string("overstated_") + v + "_" + frames,
                         [&](DcmDataset* ds) { ds->putAndInsertString(DCM_NumberOfFrames, frames); }));
      ASSERT_TRUE(got.ok) << got.error;
      EXPECT_EQ(got.count, want.count);
      EXPECT_TRUE(got.bytes == want.bytes);
    }
}

// Three frames of one fragment each under a Number of Frames of 2: the
// decoders take the first two frames, and so does the reader, whatever the
// codec.
TEST(CompressedFrames, MoreFragmentsThanFramesShowTheFirstFrames) {
  for (const char* v : {"ct_jpll", "grey8_jpeg", "ct_jls", "ct_rle", "rgb_rle"}) {
    SCOPED_TRACE(v);
    const std::vector<std::string>& files = series(v).files;
    std::vector<std::string> frags;
    for (size_t i = 0; i < 3; ++i) frags.push_back(fragmentsOf(files.at(i)).at(0));
    const Decoded first = decode(files[0]), second = decode(files[1]);
    ASSERT_TRUE(first.ok && second.ok) << first.error << second.error;
    const Decoded got = decode(rewrite(files[0], std::string("three_fragments_") + v, [&](DcmDataset* ds) {
      ds->putAndInsertString(DCM_NumberOfFrames, "2");
      dcmfixtures::putFragments(ds, frags, "", ds->getOriginalXfer());
    }));
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.count, first.count + second.count);
    std::vector<uint8_t> want = first.bytes;
    want.insert(want.end(), second.bytes.begin(), second.bytes.end());
    EXPECT_TRUE(got.bytes == want);
  }
}

// A real series of 100 slices as dcmcrle writes it, its offset table left
// empty, with one frame's fragment cut in two (as dcmcrle's own fragment
// size cuts them) where the second part happens to begin with bytes that
// read as an RLE header: the fragments do not tell the frames apart, but
// the decoder finds each frame's header after the last one's segments. The
// file shows as DCMTK's dcmdrle decodes it, and so does a file of three
// one-fragment frames under a Number of Frames of 2; both arrive so at a
// peer that takes uncompressed syntaxes only.
TEST(RleFrames, FramesTheFragmentsDoNotTellApartDecodeAsDcmtkDoes) {
  const std::vector<int16_t>& ct = headCt();
  if (ct.empty()) GTEST_SKIP() << kHeadCtPath << " (invesalius-examples) is not installed";
  constexpr int kSlices = 100;
  ASSERT_GE(ct.size(), kSlices * kHeadCtSlice);
  // The slices through a window of -1000 to 1000 HU, 8 bits.
  std::vector<uint8_t> pixels(kSlices * kHeadCtSlice);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(std::clamp((ct[i] + 1000) * 255 / 2000, 0, 255));
  const std::string plain = rewrite(fixture("grey8"), "ct_100_slices", [&](DcmDataset* ds) {
    setSize(ds, 256, 256);
    ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(kSlices).c_str());
    ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
  });
  const std::string encoded = scratch() + "/ct_100_slices_rle.dcm";
  ASSERT_TRUE(run("dcmcrle -ot '" + plain + "' '" + encoded + "'"));
  const std::vector<std::string> frames = fragmentsOf(encoded);
  ASSERT_EQ(frames.size(), size_t(kSlices));
  // The first place, at an even byte inside a frame, whose next 8 bytes
  // read as an RLE header.
  size_t frame = 0, cut = 0;
  for (size_t k = 0; k < frames.size() && !cut; ++k)
    for (size_t at = 2; at + 8 <= frames[k].size() && !cut; at += 2) {
      const auto* p = reinterpret_cast<const uint8_t*>(frames[k].data() + at);
      const uint32_t segments = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      const uint32_t first = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
      if (segments >= 1 && segments <= 15 && first >= 64) frame = k, cut = at;
    }
  ASSERT_NE(cut, 0u) << "no frame of the series holds bytes that read as an RLE header";
  std::vector<std::string> frags(frames.begin(), frames.begin() + long(frame));
  frags.push_back(frames[frame].substr(0, cut));
  frags.push_back(frames[frame].substr(cut));
  frags.insert(frags.end(), frames.begin() + long(frame) + 1, frames.end());
  const std::string src = newDir("rle_untold_send");
  const std::string split = src + "/split.dcm";
  std::filesystem::copy_file(rewrite(encoded, "ct_100_slices_split",
                                     [&](DcmDataset* ds) { dcmfixtures::putFragments(ds, frags, "", EXS_RLELossless); }),
                             split);
  const std::vector<std::string>& fixtureFiles = series("ct_rle").files;
  std::vector<std::string> three;
  for (size_t i = 0; i < 3; ++i) three.push_back(fragmentsOf(fixtureFiles.at(i)).at(0));
  const std::string overstated = src + "/three_under_two.dcm";
  std::filesystem::copy_file(rewrite(fixtureFiles[0], "rle_three_under_two", [&](DcmDataset* ds) {
                               ds->putAndInsertString(DCM_NumberOfFrames, "2");
                               ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.13.2");
                               dcmfixtures::putFragments(ds, three, "", EXS_RLELossless);
                             }),
                             overstated);

  std::map<std::string, std::string> want;  // SOP Instance UID: dcmdrle's pixel data
  for (const std::string& f : {split, overstated}) {
    SCOPED_TRACE(f);
    const std::string byDcmtk = f + ".dcmdrle";
    ASSERT_TRUE(run("dcmdrle '" + f + "' '" + byDcmtk + "'"));
    const Decoded ours = decode(f), theirs = decode(byDcmtk);
    ASSERT_TRUE(ours.ok) << ours.error;
    ASSERT_TRUE(theirs.ok) << theirs.error;
    EXPECT_EQ(ours.count, theirs.count);
    EXPECT_TRUE(ours.bytes == theirs.bytes);
    dcmSDK::dcmReader r;
    EXPECT_TRUE(r.setFile(f.c_str()) && r.convertToPngFile((f + ".png").c_str(), true)) << r.getLastError();
    want[sopOf(f)] = pixelDataOf(byDcmtk);
    std::filesystem::remove(byDcmtk);
    std::filesystem::remove(f + ".png");
  }
  EXPECT_EQ(decode(split).count, int64_t(kSlices) * 256 * 256);

  const std::string out = newDir("rle_untold_scp");
  const std::string answer = sendToStorescp(src, out, 43);
  EXPECT_EQ(answer.rfind("end 1\n", 0), 0u) << answer;
  expectArrived(out, want, pixelDataOf);
}

// The same files, to a peer that takes uncompressed syntaxes only, from a
// sender whose address space may grow by 192 MB only: none goes, the send
// fails with each reason in the log, and a sound file of each kind beside
// them arrives decoded.
TEST(CompressedFramesSend, HostileFilesStayBehindAndSoundOnesArriveDecoded) {
  const std::string src = newDir("frames_send");
  for (const HostileCase& c : kHostile) std::filesystem::copy_file(c.make(), src + "/" + c.name + ".dcm");
  // Beyond what a pixel data element holds, which the reader refuses before
  // it looks at the frames.
  rewrite(fixture("ct_jls"), "beyond_an_element", [](DcmDataset* ds) { setSize(ds, 65535, 65535); });
  std::filesystem::copy_file(scratch() + "/beyond_an_element.dcm", src + "/beyond_an_element.dcm");
  std::map<std::string, std::string> sound;  // SOP Instance UID: pixel checksum
  for (const char* v : {"ct_jpll", "grey8_jpeg", "rgb_jpeg", "ct_jls", "ct_rle", "rgb_rle"}) {
    const std::string to = src + "/sound_" + v + ".dcm";
    std::filesystem::copy_file(fixture(v), to);
    sound[sopOf(to)] = pixelSum(to);
  }
  const std::string out = newDir("frames_scp");
  const std::string answer = sendToStorescp(src, out, 41, 192ull << 20);
  EXPECT_EQ(answer.rfind("end 2\n", 0), 0u) << answer;
  for (const HostileCase& c : kHostile) EXPECT_NE(answer.find(c.reason), std::string::npos) << c.name << "\n" << answer;
  EXPECT_NE(answer.find("JPEG-LS pixel data cannot be decoded: decoded image of 1 x 8589672450 bytes does not fit a "
                        "pixel data element"),
            std::string::npos)
      << answer;
  expectArrived(out, sound, uncompressedPixels);
}

// The fragments of a file's pixel data, counted with their values left on
// disk; 0 when it has none.
size_t fragmentCount(const std::string& path) {
  DcmFileFormat ff;
  check(ff.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 256), "loading " + path);
  DcmDataset* ds = ff.getDataset();
  DcmElement* el = nullptr;
  DcmPixelSequence* seq = nullptr;
  if (ds->findAndGetElement(DCM_PixelData, el).bad() ||
      static_cast<DcmPixelData*>(el)->getEncapsulatedRepresentation(ds->getOriginalXfer(), nullptr, seq).bad() ||
      !seq)
    return 0;
  return seq->card() - 1;
}

// Files of 128 MB of each codec, one fragment a frame, to a peer that
// takes them as they are, from a sender whose address space may grow by
// 64 MB only: the frame checks read each fragment's length and each frame's
// first bytes, and leave the pixel data on disk, so each file goes out
// whole, in its own syntax. Under the sanitizers, which set no such bound
// or take it with the shadow memory they reserve, and where writing and
// sending 384 MB takes most of ctest's time, the files are of 16 MB.
TEST(CompressedFramesSend, LargeFilesAreCheckedWithoutReadingTheirPixelData) {
  const size_t fileBytes = underSanitizer() ? 16u << 20 : 128u << 20;
  const std::string src = newDir("large_send");
  // A file's transfer syntax and fragments, as they went and as they came.
  auto sentAs = [](const std::string& f) { return transferSyntaxOf(f) + ", " + std::to_string(fragmentCount(f)); };
  std::map<std::string, std::string> sent;  // SOP Instance UID: what went
  int n = 0;
  for (const char* v : {"ct_jpll", "ct_jls", "ct_rle"}) {
    SCOPED_TRACE(v);
    // A frame of 512 x 512: its fragment is far larger than what the
    // parser keeps in memory.
    const dcmfixtures::Series big =
        dcmfixtures::writeSeries(scratch() + "/large_" + v, *dcmfixtures::findVariant(v), 512, 512, 1);
    const std::string frame = fragmentsOf(big.files.at(0)).at(0);
    ASSERT_GT(frame.size(), 16u << 10);
    const size_t frames = fileBytes / frame.size();
    const std::string uid = "1.2.826.0.1.3680043.2.1143.14." + std::to_string(++n);
    const std::string path = src + "/" + v + ".dcm";
    std::filesystem::copy_file(rewrite(big.files[0], std::string("large_") + v,
                                       [&](DcmDataset* ds) {
                                         ds->putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
                                         ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
                                         dcmfixtures::putFragments(ds, std::vector<std::string>(frames, frame), "",
                                                                   ds->getOriginalXfer());
                                       }),
                               path);
    std::filesystem::remove(scratch() + "/large_" + v + ".dcm");
    sent[uid] = sentAs(path);
    EXPECT_EQ(sent[uid], transferSyntaxOf(path) + ", " + std::to_string(frames));
  }
  const std::string out = newDir("large_scp");
  const std::string answer = sendToStorescp(src, out, 44, 64ull << 20, {"+xa"});
  EXPECT_EQ(answer.rfind("end 1\n", 0), 0u) << answer;
  expectArrived(out, sent, sentAs);
  std::filesystem::remove_all(src);
  std::filesystem::remove_all(out);
}

// A JPEG file that states a Bits Allocated of 0: the reader refuses it for
// that. The toolkit's decoder takes such a file and sizes its output by the
// stream's precision, so the sender checks its frames against Rows,
// Columns and samples all the same: a sound one goes as it is to a peer
// that takes JPEG, one whose Rows and Columns were raised stays behind.
TEST(CompressedFramesSend, ZeroBitsAllocatedJpegGoesAsItIsOnceItsFramesBearOutItsSize) {
  const std::string src = newDir("zero_bits_send");
  const std::string sound = src + "/sound.dcm";
  std::filesystem::copy_file(rewrite(fixture("grey8_jpeg"), "zero_bits_sound",
                                     [](DcmDataset* ds) { ds->putAndInsertUint16(DCM_BitsAllocated, 0); }),
                             sound);
  const std::string raised = src + "/raised.dcm";
  std::filesystem::copy_file(rewrite(fixture("ct_jpll"), "zero_bits_raised",
                                     [](DcmDataset* ds) {
                                       ds->putAndInsertUint16(DCM_BitsAllocated, 0);
                                       setSize(ds, 46340, 46340);
                                     }),
                             raised);
  // Its frame header states a precision beyond what it is weighed at: the
  // reason names the Bits Allocated the file states.
  std::vector<std::string> frags = fragmentsOf(fixture("ct_jpll"));
  frags.at(0) = withFrameHeader(frags.at(0), 0, 48, 64, 17);
  std::filesystem::copy_file(rewrite(fixture("ct_jpll"), "zero_bits_precision",
                                     [&](DcmDataset* ds) {
                                       ds->putAndInsertUint16(DCM_BitsAllocated, 0);
                                       dcmfixtures::putFragments(ds, frags, "", ds->getOriginalXfer());
                                     }),
                             src + "/precision.dcm");
  EXPECT_NE(readPixels(sound).find("Bits Allocated is 0"), std::string::npos) << readPixels(sound);
  const std::string out = newDir("zero_bits_scp");
  const std::string answer = sendToStorescp(src, out, 45, 192ull << 20, {"+xa"});
  EXPECT_EQ(answer.rfind("end 2\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("raised.dcm: JPEG pixel data cannot be decoded: frame 1: its JPEG frame header states 48 "
                        "rows where Rows is 46340, 64 columns where Columns is 46340"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("precision.dcm: JPEG pixel data cannot be decoded: frame 1: its JPEG frame header states a "
                        "precision of 17 bits where Bits Allocated is 0"),
            std::string::npos)
      << answer;
  const std::vector<std::string> stored = filesUnder(out);
  ASSERT_EQ(stored.size(), 1u) << answer;
  EXPECT_EQ(sopOf(stored[0]), sopOf(sound));
  EXPECT_EQ(transferSyntaxOf(stored[0]), transferSyntaxOf(sound));
  EXPECT_TRUE(fragmentsOf(stored[0]) == fragmentsOf(sound));
}

// Arithmetic-coded JPEG as libjpeg-turbo's cjpeg writes it, sequential and
// progressive, under the syntaxes of those retired processes: the toolkit
// has no decoder for them, so the reader refuses them and the sender takes
// each as it is to a peer that accepts its syntax. The same coding under a
// syntax the toolkit decodes stays behind; where it was the folder's only
// file, the send says why.
TEST(CompressedFramesSend, SyntaxesTheToolkitCannotDecodeGoAsTheyAre) {
  if (!run("command -v cjpeg >/dev/null")) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) missing";
  const std::string pgm = scratch() + "/arithmetic.pgm";
  {
    std::ofstream(pgm, std::ios::binary) << "P5\n64 48\n255\n" << pixelDataOf(fixture("grey8"));
  }
  struct Coding {
    const char* name;
    const char* options;
    E_TransferSyntax syntax;
    unsigned char frameHeader;
  };
  const std::string src = newDir("undecodable_send");
  std::map<std::string, std::string> sent;  // SOP Instance UID: what went
  auto sentAs = [](const std::string& f) {
    std::string all = transferSyntaxOf(f);
    for (const std::string& frag : fragmentsOf(f)) all += "|" + frag;
    return all;
  };
  int n = 0;
  for (const Coding& c : {Coding{"sequential", "-arithmetic", EXS_JPEGProcess3_5, 0xC9},
                          Coding{"progressive", "-arithmetic -progressive", EXS_JPEGProcess11_13, 0xCA}}) {
    SCOPED_TRACE(c.name);
    const std::string jpg = scratch() + "/arithmetic_" + c.name + ".jpg";
    ASSERT_TRUE(run(std::string("cjpeg ") + c.options + " -outfile '" + jpg + "' '" + pgm + "'"));
    std::ifstream in(jpg, std::ios::binary);
    const std::string stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_NE(stream.find(std::string{char(0xFF), char(c.frameHeader)}), std::string::npos);
    const std::string uid = "1.2.826.0.1.3680043.2.1143.15." + std::to_string(++n);
    const std::string path = src + "/" + c.name + ".dcm";
    std::filesystem::copy_file(rewrite(fixture("grey8"), std::string("arithmetic_") + c.name,
                                       [&](DcmDataset* ds) {
                                         ds->putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
                                         dcmfixtures::putFragments(ds, {stream}, "", c.syntax);
                                       },
                                       c.syntax),
                               path);
    EXPECT_NE(readPixels(path).find("cannot be decoded"), std::string::npos) << readPixels(path);
    sent[uid] = sentAs(path);
  }
  // storescp's "all" leaves the retired syntaxes out: a profile of its own
  // takes them, for the fixture's class.
  char sopClass[128] = "";
  {
    dcmSDK::dcmReader r;
    ASSERT_TRUE(r.setFile(fixture("grey8").c_str()) && r.readDicomTagString(0x0008, 0x0016, sopClass, sizeof sopClass));
  }
  const std::string config = scratch() + "/retired_jpeg.cfg";
  std::ofstream(config) << "[[TransferSyntaxes]]\n[Retired]\nTransferSyntax1 = " << UID_JPEGProcess3_5TransferSyntax
                        << "\nTransferSyntax2 = " << UID_JPEGProcess11_13TransferSyntax
                        << "\n[[PresentationContexts]]\n[Contexts]\nPresentationContext1 = " << sopClass
                        << "\\Retired\n[[Profiles]]\n[Retired]\nPresentationContexts = Contexts\n";
  const std::string out = newDir("undecodable_scp");
  const std::string answer = sendToStorescp(src, out, 46, 0, {"-xf", config, "Retired"});
  EXPECT_EQ(answer.rfind("end 1\n", 0), 0u) << answer;
  expectArrived(out, sent, sentAs);

  const HostileCase& decodable = *std::find_if(std::begin(kHostile), std::end(kHostile), [](const HostileCase& c) {
    return std::string(c.name) == "jpeg_arithmetic_coded";
  });
  const std::string alone = newDir("undecodable_alone");
  std::filesystem::copy_file(decodable.make(), alone + "/coded.dcm");
  const std::string left = sendToStorescp(alone, newDir("undecodable_alone_scp"), 47, 0, {"+xa"});
  EXPECT_EQ(left.rfind("end 2\n", 0), 0u) << left;
  EXPECT_NE(left.find("nothing to send in " + alone + ": its one DICOM file was left out: " + alone +
                      "/coded.dcm: JPEG pixel data cannot be decoded: " + decodable.reason),
            std::string::npos)
      << left;
  EXPECT_EQ(left.find("no DICOM file in"), std::string::npos) << left;
}

// Real files of every layout, those the reader shows and those it does not
// (16- and 32-bit RGB), pass the frame checks on their way out: a peer that
// takes uncompressed syntaxes only gets the pixels DCMTK's own tools
// decompress them to. (Some of pydicom's files share a SOP Instance UID:
// each copy gets one of its own.)
TEST(CompressedFramesSend, RealFilesOfEveryLayoutArriveDecoded) {
  const std::string pydicom = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
  if (!std::filesystem::is_directory(pydicom)) GTEST_SKIP() << pydicom << " (python3-pydicom) missing";
  const std::string src = newDir("real_send");
  std::map<std::string, std::string> want;  // SOP Instance UID: the tool's pixel data
  int n = 0;
  for (const char* name : {"MR_small_RLE.dcm", "SC_rgb_rle_16bit.dcm", "SC_rgb_rle_32bit_2frame.dcm",
                           "MR_small_jpeg_ls_lossless.dcm", "JPGExtended.dcm", "SC_rgb_jpeg_dcmtk.dcm"}) {
    const std::string file = src + "/" + name;
    const std::string uid = "1.2.826.0.1.3680043.2.1143.12." + std::to_string(++n);
    std::filesystem::copy_file(rewrite(pydicom + "/" + name, std::string("real_") + name, [&](DcmDataset* ds) {
                                 ds->putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
                               }),
                               file);
    const std::string xs = transferSyntaxOf(file);
    const char* tool = xs == "1.2.840.10008.1.2.5" ? "dcmdrle" : xs.rfind("1.2.840.10008.1.2.4.8", 0) == 0 ? "dcmdjpls" : "dcmdjpeg";
    const std::string plain = scratch() + "/real_plain_" + name;
    ASSERT_TRUE(run(std::string(tool) + " '" + file + "' '" + plain + "'")) << tool << " " << name;
    want[sopOf(file)] = pixelDataOf(plain);
    ASSERT_FALSE(want[sopOf(file)].empty()) << plain;
  }
  const std::string out = newDir("real_scp");
  const std::string answer = sendToStorescp(src, out, 42);
  EXPECT_EQ(answer.rfind("end 1\n", 0), 0u) << answer;
  expectArrived(out, want, pixelDataOf);
}

}  // namespace
