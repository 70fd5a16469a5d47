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
#include <dcmtk/dcmjpls/djencode.h>

#include <cstring>
#include <filesystem>
#include <functional>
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

// `src` saved as `name` in its own transfer syntax after `edit` changed its
// data set.
std::string rewrite(const std::string& src, const std::string& name, const std::function<void(DcmDataset*)>& edit) {
  DcmFileFormat ff;
  check(ff.loadFile(src.c_str()), "loading " + src);
  check(ff.loadAllDataIntoMemory(), "reading " + src);
  DcmDataset* ds = ff.getDataset();
  const E_TransferSyntax xs = ds->getOriginalXfer();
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
uint32_t le32At(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

// The RLE fixture (12 bits in 16: two segments a frame) with its header
// changed by `edit`.
std::string rleWithHeader(const std::string& name, const std::function<void(std::string&)>& edit) {
  std::vector<std::string> frags = fragmentsOf(fixture("ct_rle"));
  edit(frags.at(0));
  return rewrite(fixture("ct_rle"), name,
                 [&](DcmDataset* ds) { dcmfixtures::putFragments(ds, frags, "", EXS_RLELossless); });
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
    {"rle_frames_beyond_streams",
     [] {
       std::string flat = le32(1) + le32(64) + std::string(56, '\0');
       for (int i = 0; i < 2048 * 2048 / 128; ++i) flat += std::string("\x81\x00", 2);
       std::vector<std::string> frags{flat};
       frags.resize(1000, std::string(2, '\0'));
       return rewrite(fixture("ct_rle"), "rle_frames_beyond_streams", [&](DcmDataset* ds) {
         setSize(ds, 2048, 2048);
         ds->putAndInsertUint16(DCM_BitsAllocated, 8);
         ds->putAndInsertUint16(DCM_BitsStored, 8);
         ds->putAndInsertUint16(DCM_HighBit, 7);
         ds->putAndInsertString(DCM_NumberOfFrames, "1000");
         dcmfixtures::putFragments(ds, frags, "", EXS_RLELossless);
       });
     },
     "RLE pixel data cannot be decoded: frame 2: not an RLE frame"},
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
// there are fragments.
TEST(CompressedFrames, OverstatedNumberOfFramesShowsTheFramesThere) {
  for (const char* v : {"ct_jpll", "grey8_jpeg", "ct_jls", "ct_rle", "rgb_rle"}) {
    SCOPED_TRACE(v);
    const Decoded want = decode(fixture(v));
    ASSERT_TRUE(want.ok) << want.error;
    const Decoded got = decode(rewrite(fixture(v), std::string("overstated_") + v,
                                       [](DcmDataset* ds) { ds->putAndInsertString(DCM_NumberOfFrames, "5"); }));
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.count, want.count);
    EXPECT_TRUE(got.bytes == want.bytes);
  }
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
  size_t stored = 0;
  for (const std::string& f : filesUnder(out)) {
    SCOPED_TRACE(f);
    const std::string sop = sopOf(f);
    ASSERT_TRUE(sound.count(sop));
    const std::string ts = transferSyntaxOf(f);
    EXPECT_TRUE(ts == "1.2.840.10008.1.2.1" || ts == "1.2.840.10008.1.2") << ts;
    EXPECT_EQ(pixelSum(f), sound[sop]);
    ++stored;
  }
  EXPECT_EQ(stored, sound.size());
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
  }
  const std::string out = newDir("real_scp");
  const std::string answer = sendToStorescp(src, out, 42);
  EXPECT_EQ(answer.rfind("end 1\n", 0), 0u) << answer;
  size_t stored = 0;
  for (const std::string& f : filesUnder(out)) {
    SCOPED_TRACE(f);
    const std::string sop = sopOf(f);
    ASSERT_TRUE(want.count(sop));
    EXPECT_FALSE(want[sop].empty());
    EXPECT_TRUE(pixelDataOf(f) == want[sop]);
    ++stored;
  }
  EXPECT_EQ(stored, want.size());
}

}  // namespace
