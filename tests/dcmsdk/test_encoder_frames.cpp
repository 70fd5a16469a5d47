// JPEG, JPEG-LS and RLE files as the real encoders write them: DCMTK's
// dcmcjpeg, dcmcjpls and dcmcrle and GDCM's gdcmconv, across their options,
// from a head CT (16 bits signed, 12 bits, 8 bits windowed), a photograph
// (8-bit RGB), blank images, odd and tiny sizes and several frames. Each
// file decodes to what DCMTK's own dcmdjpeg, dcmdjpls or dcmdrle make of it
// (lossless ones to their source's samples): the frame checks that run
// before the toolkit's decoders let every one of them pass. Each is refused,
// with what its frames say, once its Rows and Columns (or Rows alone) are
// raised to the largest size a pixel data element may hold, while the
// reader's address space may grow by 128 MB only. pydicom's compressed test
// files go through the same; those the toolkit cannot read, or whose layout
// the reader does not deliver, are refused with a reason.
#include <gtest/gtest.h>


#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support_dcm.h"

using namespace dcmtest;

namespace {

constexpr uint64_t kReadHeadroom = 128ull << 20;

void check(const OFCondition& c, const std::string& what) {
  if (c.bad()) throw std::runtime_error(what + ": " + c.text());
}

// ---- real images ----------------------------------------------------------------

// ---- source files ---------------------------------------------------------------

enum class Src {
  Ct16,         // a CT slice as stored: 16 bits signed, 256 x 256
  Ct12,         // the same as 12 bits unsigned in 16 (Hounsfield units + 1024)
  Ct8,          // the same through a brain window, 8 bits
  Ct8Odd,       // 255 x 131 of the windowed slice
  Ct16Odd,      // 255 x 131 of the slice, 16 bits signed
  Ct16Tiny,     // 3 x 3, 16 bits signed
  Ct8Dot,       // 1 x 1, 8 bits
  Ct16Frames,   // three slices as three frames, 16 bits signed
  Photo,        // 256 x 256 of the photograph (the face), 8-bit RGB
  PhotoOdd,     // 255 x 131 of it
  PhotoTiny,    // 3 x 3 of it
  PhotoFrames,  // two 256 x 256 crops as two frames
  Blank,        // 256 x 256 of 0, 8 bits: RLE packs it as tightly as it packs anything
  BlankLarge,   // 1024 x 1024 of 0, 8 bits: JPEG packs it as tightly as it packs anything
  Blank16Large, // 1024 x 1024 of 0, 16 bits unsigned
  BlankFrames,  // three frames of 1024 x 1024 of 0, 8 bits
};

const char* srcName(Src s) {
  switch (s) {
    case Src::Ct16: return "ct16";
    case Src::Ct12: return "ct12";
    case Src::Ct8: return "ct8";
    case Src::Ct8Odd: return "ct8_255x131";
    case Src::Ct16Odd: return "ct16_255x131";
    case Src::Ct16Tiny: return "ct16_3x3";
    case Src::Ct8Dot: return "ct8_1x1";
    case Src::Ct16Frames: return "ct16_3frames";
    case Src::Photo: return "rgb";
    case Src::PhotoOdd: return "rgb_255x131";
    case Src::PhotoTiny: return "rgb_3x3";
    case Src::PhotoFrames: return "rgb_2frames";
    case Src::Blank: return "blank";
    case Src::BlankLarge: return "blank_1024";
    case Src::Blank16Large: return "blank16_1024";
    case Src::BlankFrames: return "blank_1024_3frames";
  }
  return "?";
}

// An uncompressed image: its attributes and its pixel data as stored
// (16-bit samples little-endian, colour interleaved).
struct Image {
  int rows = 0, cols = 0, spp = 1, bits = 8, stored = 8, frames = 1;
  bool isSigned = false;
  std::vector<uint8_t> pixels;
};

enum class Depth { s16, u12, u8 };

// Slices z of the CT from (x0, y0), or an empty image with `why`.
Image ctImage(Depth depth, int rows, int cols, const std::vector<int>& slices, int x0, int y0, std::string& why) {
  const std::vector<int16_t>& ct = headCt();
  if (ct.empty()) {
    why = std::string(kHeadCtPath) + " (invesalius-examples) is not installed";
    return {};
  }
  Image im;
  im.rows = rows;
  im.cols = cols;
  im.bits = depth == Depth::u8 ? 8 : 16;
  im.stored = depth == Depth::u8 ? 8 : depth == Depth::u12 ? 12 : 16;
  im.isSigned = depth == Depth::s16;
  im.frames = int(slices.size());
  for (int z : slices)
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const int hu = ct[size_t(z) * kHeadCtSlice + size_t(y0 + y) * 256 + size_t(x0 + x)];
        if (depth == Depth::u8) {
          im.pixels.push_back(uint8_t(std::clamp((hu + 40) * 255 / 160, 0, 255)));
          continue;
        }
        const int v = depth == Depth::s16 ? hu : std::clamp(hu + 1024, 0, 4095);
        im.pixels.push_back(uint8_t(v & 0xFF));
        im.pixels.push_back(uint8_t((v >> 8) & 0xFF));
      }
  return im;
}

// Crops of the photograph from each (x, y), one a frame.
Image photoImage(int rows, int cols, const std::vector<std::pair<int, int>>& corners, std::string& why) {
  const RgbPicture& p = photo();
  if (p.rgb.empty()) {
    why = std::string(kPhotoPath) + " (python-matplotlib-data) is not installed";
    return {};
  }
  Image im;
  im.rows = rows;
  im.cols = cols;
  im.spp = 3;
  im.frames = int(corners.size());
  for (const auto& [x0, y0] : corners) {
    if (x0 + cols > p.width || y0 + rows > p.height) throw std::runtime_error("crop outside the photograph");
    for (int y = 0; y < rows; ++y) {
      const uint8_t* row = p.rgb.data() + (size_t(y0 + y) * p.width + size_t(x0)) * 3;
      im.pixels.insert(im.pixels.end(), row, row + size_t(cols) * 3);
    }
  }
  return im;
}

// side x side of 0 in every frame.
Image blankImage(int side, int bits, int frames) {
  Image im;
  im.rows = im.cols = side;
  im.bits = im.stored = bits;
  im.frames = frames;
  im.pixels.assign(size_t(side) * side * size_t(bits / 8) * size_t(frames), 0);
  return im;
}

Image sourceImage(Src s, std::string& why) {
  switch (s) {
    case Src::Ct16: return ctImage(Depth::s16, 256, 256, {50}, 0, 0, why);
    case Src::Ct12: return ctImage(Depth::u12, 256, 256, {50}, 0, 0, why);
    case Src::Ct8: return ctImage(Depth::u8, 256, 256, {50}, 0, 0, why);
    case Src::Ct8Odd: return ctImage(Depth::u8, 131, 255, {50}, 0, 60, why);
    case Src::Ct16Odd: return ctImage(Depth::s16, 131, 255, {50}, 1, 60, why);
    case Src::Ct16Tiny: return ctImage(Depth::s16, 3, 3, {50}, 120, 127, why);
    case Src::Ct8Dot: return ctImage(Depth::u8, 1, 1, {50}, 128, 128, why);
    case Src::Ct16Frames: return ctImage(Depth::s16, 256, 256, {40, 50, 60}, 0, 0, why);
    case Src::Photo: return photoImage(256, 256, {{128, 100}}, why);
    case Src::PhotoOdd: return photoImage(131, 255, {{128, 160}}, why);
    case Src::PhotoTiny: return photoImage(3, 3, {{250, 220}}, why);
    case Src::PhotoFrames: return photoImage(256, 256, {{128, 100}, {128, 330}}, why);
    case Src::Blank: return blankImage(256, 8, 1);
    case Src::BlankLarge: return blankImage(1024, 8, 1);
    case Src::Blank16Large: return blankImage(1024, 16, 1);
    case Src::BlankFrames: return blankImage(1024, 8, 3);
  }
  return {};
}

std::string uid(const std::string& path) {
  return "1.2.826.0.1.3680043.2.1143.11." + std::to_string(std::hash<std::string>{}(path) % 100000000000ull);
}

// The image as an explicit VR little endian file.
void writeSource(const std::string& path, const Image& im) {
  DcmFileFormat ff;
  DcmDataset* d = ff.getDataset();
  // GDCM writes several frames only in the multi-frame classes.
  d->putAndInsertString(DCM_SOPClassUID, im.frames == 1 ? UID_SecondaryCaptureImageStorage
                                         : im.spp == 3  ? UID_MultiframeTrueColorSecondaryCaptureImageStorage
                                         : im.bits > 8  ? UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage
                                                        : UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage);
  d->putAndInsertString(DCM_SOPInstanceUID, uid(path).c_str());
  d->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.11.1");
  d->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.11.2");
  d->putAndInsertString(DCM_PatientID, "ENCODER-FRAMES");
  d->putAndInsertString(DCM_Modality, "OT");
  d->putAndInsertUint16(DCM_Rows, Uint16(im.rows));
  d->putAndInsertUint16(DCM_Columns, Uint16(im.cols));
  d->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(im.spp));
  d->putAndInsertString(DCM_PhotometricInterpretation, im.spp == 3 ? "RGB" : "MONOCHROME2");
  if (im.spp == 3) d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
  d->putAndInsertUint16(DCM_BitsAllocated, Uint16(im.bits));
  d->putAndInsertUint16(DCM_BitsStored, Uint16(im.stored));
  d->putAndInsertUint16(DCM_HighBit, Uint16(im.stored - 1));
  d->putAndInsertUint16(DCM_PixelRepresentation, im.isSigned ? 1 : 0);
  if (im.frames > 1) d->putAndInsertString(DCM_NumberOfFrames, std::to_string(im.frames).c_str());
  if (im.bits == 8) {
    check(d->putAndInsertUint8Array(DCM_PixelData, im.pixels.data(), im.pixels.size()), "pixel data");
  } else {
    std::vector<Uint16> words(im.pixels.size() / 2);
    for (size_t i = 0; i < words.size(); ++i) words[i] = Uint16(im.pixels[2 * i] | im.pixels[2 * i + 1] << 8);
    check(d->putAndInsertUint16Array(DCM_PixelData, words.data(), words.size()), "pixel data");
  }
  check(ff.saveFile(path.c_str(), EXS_LittleEndianExplicit), "saving " + path);
}

// The source's file, written once per process; empty with `why` when its
// package is not installed.
std::string sourceFile(Src s, std::string& why) {
  static std::mutex m;
  static std::map<Src, std::string> written;
  std::lock_guard<std::mutex> lock(m);
  auto it = written.find(s);
  if (it != written.end()) return it->second;
  const Image im = sourceImage(s, why);
  if (im.pixels.empty()) return {};
  const std::string path = scratch() + "/src_" + srcName(s) + ".dcm";
  writeSource(path, im);
  return written[s] = path;
}

// ---- the files' own attributes --------------------------------------------------

struct Attrs {
  std::string xfer;
  int rows = 0, cols = 0, spp = 1, bits = 0, frames = 1;
  bool pixels = false;
};

Attrs attrsOf(const std::string& path) {
  DcmFileFormat ff;
  check(ff.loadFile(path.c_str()), "loading " + path);
  Attrs a;
  OFString xs;
  ff.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, xs);
  a.xfer = xs.c_str();
  DcmDataset* d = ff.getDataset();
  Uint16 v = 0;
  if (d->findAndGetUint16(DCM_Rows, v).good()) a.rows = v;
  if (d->findAndGetUint16(DCM_Columns, v).good()) a.cols = v;
  if (d->findAndGetUint16(DCM_SamplesPerPixel, v).good()) a.spp = v;
  if (d->findAndGetUint16(DCM_BitsAllocated, v).good()) a.bits = v;
  Sint32 n = 1;
  if (d->findAndGetSint32(DCM_NumberOfFrames, n).good() && n > 1) a.frames = n;
  a.pixels = d->tagExists(DCM_PixelData);
  return a;
}

bool isRle(const std::string& xfer) { return xfer == UID_RLELosslessTransferSyntax; }
bool isJpegLs(const std::string& xfer) {
  return xfer == UID_JPEGLSLosslessTransferSyntax || xfer == UID_JPEGLSLossyTransferSyntax;
}
bool isLossless(const std::string& xfer) {
  return xfer == UID_JPEGProcess14TransferSyntax || xfer == UID_JPEGProcess14SV1TransferSyntax ||
         xfer == UID_JPEGLSLosslessTransferSyntax || isRle(xfer);
}
const char* familyOf(const std::string& xfer) { return isRle(xfer) ? "RLE" : isJpegLs(xfer) ? "JPEG-LS" : "JPEG"; }
const char* decompressorOf(const std::string& xfer) {
  return isRle(xfer) ? "dcmdrle" : isJpegLs(xfer) ? "dcmdjpls" : "dcmdjpeg";
}

// Runs a command; its output when it fails (empty when it succeeds).
std::string runLogged(const std::string& cmd, bool& ok) {
  const std::string log = scratch() + "/command.log";
  ok = std::system((cmd + " >'" + log + "' 2>&1").c_str()) == 0;
  if (ok) return {};
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return cmd + ": " + text.str();
}

// ---- raised copies --------------------------------------------------------------

// The largest Rows and Columns (at most 65535) whose decoded frames still fit
// a pixel data element: above them the file is refused for its size alone.
constexpr uint64_t kMostElementBytes = 0xFFFFFFFEull;

Uint16 largestSide(const Attrs& a) {
  const uint64_t perPixel = uint64_t(a.spp) * uint64_t((a.bits + 7) / 8) * uint64_t(a.frames);
  uint64_t side = uint64_t(std::sqrt(double(kMostElementBytes / perPixel)));
  while (side * side * perPixel > kMostElementBytes) --side;
  while ((side + 1) * (side + 1) * perPixel <= kMostElementBytes) ++side;
  return Uint16(std::min<uint64_t>(side, 65535));
}

Uint16 largestRows(const Attrs& a) {
  const uint64_t perRow = uint64_t(a.cols) * a.spp * uint64_t((a.bits + 7) / 8) * uint64_t(a.frames);
  return Uint16(std::min<uint64_t>(kMostElementBytes / perRow, 65535));
}

// `src` saved as `out` in its own transfer syntax, its compressed pixel
// data untouched, with Rows and Columns changed.
void resize(const std::string& src, const std::string& out, Uint16 rows, Uint16 cols) {
  DcmFileFormat ff;
  check(ff.loadFile(src.c_str()), "loading " + src);
  check(ff.loadAllDataIntoMemory(), "reading " + src);
  DcmDataset* d = ff.getDataset();
  const E_TransferSyntax xs = d->getOriginalXfer();
  check(d->putAndInsertUint16(DCM_Rows, rows), "Rows");
  check(d->putAndInsertUint16(DCM_Columns, cols), "Columns");
  check(ff.saveFile(out.c_str(), xs), "saving " + out);
}

// The reader's answer for `path`, read where its address space may grow by
// 128 MB only.
std::string boundedRead(const std::string& path) {
  return bounded(kReadHeadroom, [&] { return readPixels(path); });
}

// `encoded`'s copy with Rows and Columns made rows x cols is refused before
// a decoder sizes anything by them, with what its frames say otherwise.
void expectRaisedRefused(const std::string& encoded, const Attrs& a, Uint16 rows, Uint16 cols,
                         const std::string& suffix) {
  const std::string raised = encoded.substr(0, encoded.size() - 4) + suffix + ".dcm";
  resize(encoded, raised, rows, cols);
  SCOPED_TRACE(raised);
  const std::string answer = boundedRead(raised);
  ::testing::Test::RecordProperty(suffix.substr(1), answer);
  const std::string family = familyOf(a.xfer);
  const std::string head = raised + ": " + family + " pixel data cannot be decoded: frame 1: ";
  ASSERT_EQ(answer.compare(0, head.size(), head), 0) << answer;
  if (isRle(a.xfer)) {
    EXPECT_NE(answer.find("RLE segment 1 holds "), std::string::npos) << answer;
    EXPECT_NE(answer.find(" of the " + std::to_string(rows) + "x" + std::to_string(cols) +
                          " that Rows and Columns ask"),
              std::string::npos)
        << answer;
    return;
  }
  const std::string says = "its " + family + " frame header states " + std::to_string(a.rows) +
                           (a.rows == 1 ? " row" : " rows") + " where Rows is " + std::to_string(rows);
  EXPECT_NE(answer.find(says), std::string::npos) << answer;
  const std::string columns = std::to_string(a.cols) + (a.cols == 1 ? " column" : " columns") +
                              " where Columns is " + std::to_string(cols);
  if (cols != a.cols)
    EXPECT_NE(answer.find(says + ", " + columns), std::string::npos) << answer;
  else
    EXPECT_EQ(answer.find("Columns"), std::string::npos) << answer;
}

// The reader's samples of `encoded` (into `ours`) are those it gives for
// DCMTK's own decompression of the file.
void expectMatchesDcmtk(const std::string& encoded, const Attrs& a, Decoded& ours) {
  const std::string plain = encoded.substr(0, encoded.size() - 4) + "_dcmtk.dcm";
  bool ok = false;
  const std::string log = runLogged(std::string(decompressorOf(a.xfer)) + " '" + encoded + "' '" + plain + "'", ok);
  ASSERT_TRUE(ok) << log;
  ours = decode(encoded);
  const Decoded ref = decode(plain);
  ASSERT_TRUE(ours.ok) << ours.error;
  ASSERT_TRUE(ref.ok) << ref.error;
  EXPECT_EQ(ours.type, ref.type);
  EXPECT_EQ(ours.count, int64_t(a.rows) * a.cols * a.frames);
  ASSERT_EQ(ours.count, ref.count);
  EXPECT_TRUE(ours.bytes == ref.bytes);
}

// ---- the encoders ---------------------------------------------------------------

struct EncoderCase {
  const char* name;
  Src source;
  const char* command;  // the encoder and its options; the input and output files follow
  const char* xfer;     // the transfer syntax it writes
  const char* then = nullptr;  // a second step on the encoded file
  bool rowsAlone = false;      // also raise Rows alone
  // DCMTK's decompressors cannot read what the encoder wrote: the reader
  // refuses the file with a reason instead of decoding it.
  bool dcmtkCannot = false;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

const char* const kBaseline = UID_JPEGProcess1TransferSyntax;
const char* const kExtended = UID_JPEGProcess2_4TransferSyntax;
const char* const kSpectral = UID_JPEGProcess6_8TransferSyntax;
const char* const kProgressive = UID_JPEGProcess10_12TransferSyntax;
const char* const kLossless = UID_JPEGProcess14TransferSyntax;
const char* const kLosslessSv1 = UID_JPEGProcess14SV1TransferSyntax;
const char* const kJls = UID_JPEGLSLosslessTransferSyntax;
const char* const kJlsNear = UID_JPEGLSLossyTransferSyntax;
const char* const kRle = UID_RLELosslessTransferSyntax;

// dcmcjpeg writes 16-bit images lossy at 12 bits (extended and progressive)
// or 8 (baseline), rescaled; lossless ones as they are. Its +fs 1 cuts each
// frame into fragments of 1 KB; -ot leaves the offset table empty.
// dcmcjpls near-lossless takes unsigned images only. gdcmconv --rle fails
// on odd sizes, --jpegls on a 1 x 1 image, --jpeg --lossy on 16-bit signed
// slices; --split cuts an already compressed file of one frame into
// fragments.
const EncoderCase kEncoders[] = {
    // dcmcjpeg, lossless
    {"dcmcjpeg_sv1_ct16", Src::Ct16, "dcmcjpeg +e1", kLosslessSv1, nullptr, true},
    {"dcmcjpeg_sv7_ct16", Src::Ct16, "dcmcjpeg +el +sv 7", kLossless},
    {"dcmcjpeg_sv2_ct12", Src::Ct12, "dcmcjpeg +el +sv 2", kLossless},
    {"dcmcjpeg_sv5_ct8", Src::Ct8, "dcmcjpeg +el +sv 5", kLossless},
    {"dcmcjpeg_sv1_ct8_odd", Src::Ct8Odd, "dcmcjpeg +e1", kLosslessSv1, nullptr, true},
    {"dcmcjpeg_sv4_ct16_odd", Src::Ct16Odd, "dcmcjpeg +el +sv 4", kLossless},
    {"dcmcjpeg_sv3_ct16_3x3", Src::Ct16Tiny, "dcmcjpeg +el +sv 3", kLossless},
    {"dcmcjpeg_sv1_ct8_1x1", Src::Ct8Dot, "dcmcjpeg +e1", kLosslessSv1},
    {"dcmcjpeg_sv1_ct16_frames", Src::Ct16Frames, "dcmcjpeg +e1", kLosslessSv1},
    {"dcmcjpeg_sv1_fragments_ct16_frames", Src::Ct16Frames, "dcmcjpeg +e1 +fs 1", kLosslessSv1},
    {"dcmcjpeg_sv1_fragments_no_table_ct16", Src::Ct16, "dcmcjpeg +e1 +fs 1 -ot", kLosslessSv1},
    {"dcmcjpeg_sv6_no_table_ct16_frames", Src::Ct16Frames, "dcmcjpeg +el +sv 6 -ot", kLossless},
    {"dcmcjpeg_sv1_rgb", Src::Photo, "dcmcjpeg +e1", kLosslessSv1},
    {"dcmcjpeg_sv7_rgb_3x3", Src::PhotoTiny, "dcmcjpeg +el +sv 7", kLossless},
    {"dcmcjpeg_sv1_fragments_rgb_frames", Src::PhotoFrames, "dcmcjpeg +e1 +fs 1", kLosslessSv1},
    // Blank: one bit a sample, the shortest Huffman code for a difference
    // of 0, so 8 samples a byte at 8 and at 16 bits; 128 fragments a frame.
    {"dcmcjpeg_sv1_blank_1024", Src::BlankLarge, "dcmcjpeg +e1", kLosslessSv1},
    {"dcmcjpeg_sv4_blank16_1024", Src::Blank16Large, "dcmcjpeg +el +sv 4", kLossless},
    {"dcmcjpeg_sv1_fragments_blank_1024_frames", Src::BlankFrames, "dcmcjpeg +e1 +fs 1", kLosslessSv1},
    // dcmcjpeg, lossy
    {"dcmcjpeg_baseline_ct16", Src::Ct16, "dcmcjpeg +eb", kBaseline, nullptr, true},
    {"dcmcjpeg_extended_ct12", Src::Ct12, "dcmcjpeg +ee", kExtended},
    {"dcmcjpeg_spectral_ct12", Src::Ct12, "dcmcjpeg +es", kSpectral},
    {"dcmcjpeg_progressive_ct16", Src::Ct16, "dcmcjpeg +ep", kProgressive},
    {"dcmcjpeg_baseline_q50_ct8", Src::Ct8, "dcmcjpeg +eb +q 50", kBaseline},
    {"dcmcjpeg_extended_12bit_ct8", Src::Ct8, "dcmcjpeg +ee +bt", kExtended},
    {"dcmcjpeg_progressive_ct8_odd", Src::Ct8Odd, "dcmcjpeg +ep", kProgressive},
    {"dcmcjpeg_spectral_ct16_odd", Src::Ct16Odd, "dcmcjpeg +es", kSpectral},
    {"dcmcjpeg_extended_ct16_3x3", Src::Ct16Tiny, "dcmcjpeg +ee", kExtended},
    {"dcmcjpeg_baseline_ct8_1x1", Src::Ct8Dot, "dcmcjpeg +eb", kBaseline},
    {"dcmcjpeg_extended_fragments_ct16_frames", Src::Ct16Frames, "dcmcjpeg +ee +fs 1", kExtended},
    {"dcmcjpeg_baseline_ybr422_rgb", Src::Photo, "dcmcjpeg +eb", kBaseline, nullptr, true},
    {"dcmcjpeg_baseline_rgb_rgb", Src::Photo, "dcmcjpeg +eb +cr", kBaseline},
    {"dcmcjpeg_baseline_ybr444_rgb", Src::Photo, "dcmcjpeg +eb +s4", kBaseline},
    {"dcmcjpeg_baseline_ybr422full_rgb", Src::Photo, "dcmcjpeg +eb +n2", kBaseline},
    {"dcmcjpeg_baseline_ybr411full_rgb", Src::Photo, "dcmcjpeg +eb +n1 +q 75", kBaseline},
    {"dcmcjpeg_baseline_ybr411_rgb", Src::Photo, "dcmcjpeg +eb +np", kBaseline},
    {"dcmcjpeg_baseline_grey_rgb", Src::Photo, "dcmcjpeg +eb +cm", kBaseline},
    {"dcmcjpeg_progressive_rgb", Src::Photo, "dcmcjpeg +ep +q 60", kProgressive},
    {"dcmcjpeg_spectral_rgb_rgb", Src::Photo, "dcmcjpeg +es +cr", kSpectral},
    {"dcmcjpeg_baseline_rgb_odd", Src::PhotoOdd, "dcmcjpeg +eb", kBaseline},
    {"dcmcjpeg_baseline_ybr411_rgb_odd", Src::PhotoOdd, "dcmcjpeg +eb +np", kBaseline},
    {"dcmcjpeg_baseline_rgb_3x3", Src::PhotoTiny, "dcmcjpeg +eb", kBaseline},
    {"dcmcjpeg_baseline_no_table_rgb_frames", Src::PhotoFrames, "dcmcjpeg +eb -ot", kBaseline},
    // Blank: with optimised tables a sequential 8 x 8 block takes two bits
    // (a DC difference of 0 and an end of block), about 250 pixels a byte;
    // progressive adds a bit a block for the DC refinement and more for the
    // AC ones (about 160); spectral selection codes each block's DC in one
    // bit and ends the AC bands in runs of blocks (about 460), the most
    // pixels a byte of any of them. The 16-bit image is coded at 12 bits.
    {"dcmcjpeg_baseline_blank_1024", Src::BlankLarge, "dcmcjpeg +eb", kBaseline},
    {"dcmcjpeg_extended_blank16_1024", Src::Blank16Large, "dcmcjpeg +ee", kExtended},
    {"dcmcjpeg_progressive_blank_1024", Src::BlankLarge, "dcmcjpeg +ep", kProgressive},
    {"dcmcjpeg_spectral_blank_1024", Src::BlankLarge, "dcmcjpeg +es", kSpectral},
    {"dcmcjpeg_spectral_fragments_blank_1024_frames", Src::BlankFrames, "dcmcjpeg +es +fs 1", kSpectral},
    // dcmcjpls
    {"dcmcjpls_ct16", Src::Ct16, "dcmcjpls +el", kJls, nullptr, true},
    {"dcmcjpls_cooked_ct12", Src::Ct12, "dcmcjpls +el +pc", kJls},
    {"dcmcjpls_near2_ct12", Src::Ct12, "dcmcjpls +en", kJlsNear},
    {"dcmcjpls_near5_ct8", Src::Ct8, "dcmcjpls +en +md 5", kJlsNear},
    {"dcmcjpls_ct8_odd", Src::Ct8Odd, "dcmcjpls +el", kJls},
    {"dcmcjpls_ct16_3x3", Src::Ct16Tiny, "dcmcjpls +el", kJls},
    {"dcmcjpls_near_ct8_1x1", Src::Ct8Dot, "dcmcjpls +en", kJlsNear},
    {"dcmcjpls_fragments_ct16_frames", Src::Ct16Frames, "dcmcjpls +el +fs 1", kJls},
    {"dcmcjpls_fragments_no_table_ct16", Src::Ct16, "dcmcjpls +el +fs 1 -ot", kJls},
    {"dcmcjpls_line_rgb", Src::Photo, "dcmcjpls +el +il", kJls, nullptr, true},
    {"dcmcjpls_sample_rgb", Src::Photo, "dcmcjpls +el +is", kJls},
    {"dcmcjpls_none_rgb", Src::Photo, "dcmcjpls +el +in", kJls},
    {"dcmcjpls_near3_sample_rgb", Src::Photo, "dcmcjpls +en +md 3 +is", kJlsNear},
    {"dcmcjpls_zero_padded_rgb_odd", Src::PhotoOdd, "dcmcjpls +el +pz", kJls},
    {"dcmcjpls_near_none_rgb_3x3", Src::PhotoTiny, "dcmcjpls +en +in", kJlsNear},
    {"dcmcjpls_no_table_rgb_frames", Src::PhotoFrames, "dcmcjpls +el +iv -ot", kJls},
    // dcmcrle
    {"dcmcrle_ct16", Src::Ct16, "dcmcrle", kRle, nullptr, true},
    {"dcmcrle_ct8_odd", Src::Ct8Odd, "dcmcrle", kRle},
    {"dcmcrle_ct16_3x3", Src::Ct16Tiny, "dcmcrle", kRle},
    {"dcmcrle_ct8_1x1", Src::Ct8Dot, "dcmcrle", kRle, nullptr, true},
    {"dcmcrle_fragments_ct16_frames", Src::Ct16Frames, "dcmcrle +fs 1", kRle},
    {"dcmcrle_fragments_no_table_ct16_odd", Src::Ct16Odd, "dcmcrle +fs 1 -ot", kRle},
    {"dcmcrle_rgb", Src::Photo, "dcmcrle", kRle},
    {"dcmcrle_rgb_odd", Src::PhotoOdd, "dcmcrle", kRle},
    {"dcmcrle_no_table_rgb_frames", Src::PhotoFrames, "dcmcrle -ot", kRle},
    // Blank: runs of 128, two bytes each, 64 samples a byte in every
    // segment; 16 fragments a frame.
    {"dcmcrle_blank", Src::Blank, "dcmcrle", kRle},
    {"dcmcrle_blank16_1024", Src::Blank16Large, "dcmcrle", kRle},
    {"dcmcrle_fragments_blank_1024_frames", Src::BlankFrames, "dcmcrle +fs 1", kRle},
    // gdcmconv
    {"gdcmconv_jpeg_split_ct12", Src::Ct12, "gdcmconv --jpeg", kLosslessSv1, "gdcmconv --split 4000", true},
    {"gdcmconv_jpeg_ct16_frames", Src::Ct16Frames, "gdcmconv --jpeg", kLosslessSv1},
    {"gdcmconv_jpeg_q50_ct8", Src::Ct8, "gdcmconv --jpeg --lossy -q 50", kBaseline},
    {"gdcmconv_jpeg_q90_ct8_odd", Src::Ct8Odd, "gdcmconv --jpeg --lossy -q 90", kBaseline},
    {"gdcmconv_jpeg_ct8_1x1", Src::Ct8Dot, "gdcmconv --jpeg", kLosslessSv1},
    {"gdcmconv_jpeg_rgb", Src::Photo, "gdcmconv --jpeg", kLosslessSv1},
    {"gdcmconv_jpeg_q70_rgb_frames", Src::PhotoFrames, "gdcmconv --jpeg --lossy -q 70", kBaseline},
    {"gdcmconv_jpeg_q30_rgb_3x3", Src::PhotoTiny, "gdcmconv --jpeg --lossy -q 30", kBaseline},
    {"gdcmconv_jpegls_ct16", Src::Ct16, "gdcmconv --jpegls", kJls},
    {"gdcmconv_jpegls_near3_ct12", Src::Ct12, "gdcmconv --jpegls --lossy -e 3", kJlsNear},
    {"gdcmconv_jpegls_ct16_frames", Src::Ct16Frames, "gdcmconv --jpegls", kJls},
    {"gdcmconv_jpegls_near2_rgb_odd", Src::PhotoOdd, "gdcmconv --jpegls --lossy -e 2", kJlsNear},
    {"gdcmconv_rle_ct16", Src::Ct16, "gdcmconv --rle", kRle},
    {"gdcmconv_rle_split_ct12", Src::Ct12, "gdcmconv --rle", kRle, "gdcmconv --split 8000"},
    {"gdcmconv_rle_rgb", Src::Photo, "gdcmconv --rle", kRle, nullptr, true},
    {"gdcmconv_rle_blank", Src::Blank, "gdcmconv --rle", kRle},
    // Blank: lossless as dcmcjpeg's; lossy with the standard tables, six
    // bits a block (about 80 pixels a byte).
    {"gdcmconv_jpeg_blank16_1024", Src::Blank16Large, "gdcmconv --jpeg", kLosslessSv1},
    {"gdcmconv_jpeg_lossy_blank_1024", Src::BlankLarge, "gdcmconv --jpeg --lossy", kBaseline},
    // 12 bits through lossy JPEG: GDCM states a precision of 16 in an
    // extended process frame header, which DCMTK's decoder does not take.
    {"gdcmconv_jpeg_q80_ct12", Src::Ct12, "gdcmconv --jpeg --lossy -q 80", kExtended, nullptr, false, true},
};

std::string tool(const char* command) { return std::string(command, std::strcspn(command, " ")); }

class EncoderFiles : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderFiles, DecodeAsDcmtkDoesAndRefuseRaisedRowsAndColumns) {
  const EncoderCase c = GetParam();
  for (const char* t : {c.command, c.then})
    if (t && !haveTool(tool(t).c_str())) GTEST_SKIP() << tool(t) << " not installed";
  std::string why;
  const std::string src = sourceFile(c.source, why);
  if (src.empty()) GTEST_SKIP() << why;
  const std::string encoded = scratch() + "/" + c.name + ".dcm";
  SCOPED_TRACE(std::string(c.name) + ": " + c.command + (c.then ? std::string(", then ") + c.then : "") + " -> " +
               encoded);

  bool ok = false;
  const std::string first = c.then ? scratch() + "/" + c.name + "_step1.dcm" : encoded;
  std::string log = runLogged(std::string(c.command) + " '" + src + "' '" + first + "'", ok);
  ASSERT_TRUE(ok) << log;
  if (c.then) {
    log = runLogged(std::string(c.then) + " '" + first + "' '" + encoded + "'", ok);
    ASSERT_TRUE(ok) << log;
  }
  const Attrs a = attrsOf(encoded);
  ASSERT_EQ(a.xfer, c.xfer);

  if (c.dcmtkCannot) {
    const std::string plain = scratch() + "/" + c.name + "_dcmtk.dcm";
    runLogged(std::string(decompressorOf(a.xfer)) + " '" + encoded + "' '" + plain + "'", ok);
    EXPECT_FALSE(ok) << "DCMTK decompresses " << encoded << " now: make it an ordinary row";
    const std::string answer = boundedRead(encoded);
    RecordProperty("refused", answer);
    EXPECT_NE(answer, "ok");
    EXPECT_EQ(answer.rfind(encoded + ": ", 0), 0u) << answer;
  } else {
    Decoded ours;
    expectMatchesDcmtk(encoded, a, ours);
    if (HasFatalFailure()) return;
    if (isLossless(a.xfer)) {
      const Decoded orig = decode(src);
      ASSERT_TRUE(orig.ok) << orig.error;
      EXPECT_TRUE(ours.bytes == orig.bytes) << "lossless file decodes to other samples than its source's";
    }
  }

  const Uint16 side = largestSide(a);
  expectRaisedRefused(encoded, a, side, side, "_raised");
  if (c.rowsAlone) expectRaisedRefused(encoded, a, largestRows(a), Uint16(a.cols), "_rows_raised");
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderFiles, ::testing::ValuesIn(kEncoders),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- pydicom's test files -------------------------------------------------------

const char* const kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

enum class Outcome {
  Decodes,      // DCMTK decompresses it, the reader gives the same samples
  Unsupported,  // DCMTK decompresses it to a layout the reader does not deliver
  NoImage,      // compressed transfer syntax, but no image in it
  Unreadable,   // DCMTK cannot read the file at all
};

struct PydicomCase {
  const char* file;
  Outcome outcome;
};

void PrintTo(const PydicomCase& c, std::ostream* os) { *os << c.file; }

// Every JPEG, JPEG-LS and RLE file of python3-pydicom 2.3.1. Most decode.
// The 16- and 32-bit RGB and 32-bit grey RLE files are layouts the reader
// does not deliver. UN_sequence.dcm names JPEG lossless but holds no image.
// SC_rgb_jpeg.dcm states explicit VR in its meta header over a data set
// written in implicit VR: neither DCMTK's tools nor the reader can parse it.
const PydicomCase kPydicom[] = {
    {"JPEG-lossy.dcm", Outcome::Decodes},
    {"JPGExtended.dcm", Outcome::Decodes},
    {"MR_small_RLE.dcm", Outcome::Decodes},
    {"MR_small_jpeg_ls_lossless.dcm", Outcome::Decodes},
    {"SC_jpeg_no_color_transform.dcm", Outcome::Decodes},
    {"SC_jpeg_no_color_transform_2.dcm", Outcome::Decodes},
    {"SC_rgb_dcmtk_+eb+cr.dcm", Outcome::Decodes},
    {"SC_rgb_dcmtk_+eb+cy+n1.dcm", Outcome::Decodes},
    {"SC_rgb_dcmtk_+eb+cy+n2.dcm", Outcome::Decodes},
    {"SC_rgb_dcmtk_+eb+cy+np.dcm", Outcome::Decodes},
    {"SC_rgb_dcmtk_+eb+cy+s2.dcm", Outcome::Decodes},
    {"SC_rgb_dcmtk_+eb+cy+s4.dcm", Outcome::Decodes},
    {"SC_rgb_jpeg_app14_dcmd.dcm", Outcome::Decodes},
    {"SC_rgb_jpeg_dcmtk.dcm", Outcome::Decodes},
    {"SC_rgb_jpeg_gdcm.dcm", Outcome::Decodes},
    {"SC_rgb_jpeg_lossy_gdcm.dcm", Outcome::Decodes},
    {"SC_rgb_rle.dcm", Outcome::Decodes},
    {"SC_rgb_rle_2frame.dcm", Outcome::Decodes},
    {"SC_rgb_small_odd_jpeg.dcm", Outcome::Decodes},
    {"SC_rgb_rle_16bit.dcm", Outcome::Unsupported},
    {"SC_rgb_rle_16bit_2frame.dcm", Outcome::Unsupported},
    {"SC_rgb_rle_32bit.dcm", Outcome::Unsupported},
    {"SC_rgb_rle_32bit_2frame.dcm", Outcome::Unsupported},
    {"rtdose_rle.dcm", Outcome::Unsupported},
    {"rtdose_rle_1frame.dcm", Outcome::Unsupported},
    {"UN_sequence.dcm", Outcome::NoImage},
    {"SC_rgb_jpeg.dcm", Outcome::Unreadable},
};

bool compressedXfer(const std::string& xfer) {
  static const std::set<std::string> all = {
      UID_JPEGProcess1TransferSyntax,  UID_JPEGProcess2_4TransferSyntax,   UID_JPEGProcess3_5TransferSyntax,
      UID_JPEGProcess6_8TransferSyntax, UID_JPEGProcess7_9TransferSyntax,  UID_JPEGProcess10_12TransferSyntax,
      UID_JPEGProcess11_13TransferSyntax, UID_JPEGProcess14TransferSyntax, UID_JPEGProcess15TransferSyntax,
      UID_JPEGProcess16_18TransferSyntax, UID_JPEGProcess17_19TransferSyntax, UID_JPEGProcess20_22TransferSyntax,
      UID_JPEGProcess21_23TransferSyntax, UID_JPEGProcess24_26TransferSyntax, UID_JPEGProcess25_27TransferSyntax,
      UID_JPEGProcess28TransferSyntax, UID_JPEGProcess29TransferSyntax,   UID_JPEGProcess14SV1TransferSyntax,
      UID_JPEGLSLosslessTransferSyntax, UID_JPEGLSLossyTransferSyntax,    UID_RLELosslessTransferSyntax};
  return all.count(xfer) > 0;
}

// The transfer syntax a file's meta header names; empty when it has none.
std::string metaXfer(const std::string& path) {
  DcmFileFormat ff;
  if (ff.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_metaOnly).bad()) return {};
  OFString xs;
  ff.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, xs);
  return xs.c_str();
}

// The table holds every file of the folder in those transfer syntaxes.
TEST(PydicomTable, HoldsEveryCompressedFile) {
  if (!std::filesystem::is_directory(kPydicomFiles)) GTEST_SKIP() << kPydicomFiles << " (python3-pydicom) missing";
  std::set<std::string> listed;
  for (const PydicomCase& c : kPydicom) listed.insert(c.file);
  int found = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(kPydicomFiles)) {
    if (!e.is_regular_file() || !compressedXfer(metaXfer(e.path().string()))) continue;
    ++found;
    EXPECT_TRUE(listed.count(e.path().lexically_relative(kPydicomFiles).string())) << e.path();
  }
  EXPECT_EQ(found, int(std::size(kPydicom)));
}

class PydicomFiles : public ::testing::TestWithParam<PydicomCase> {};

TEST_P(PydicomFiles, DecodeAsDcmtkDoesAndRefuseRaisedRowsAndColumns) {
  const PydicomCase c = GetParam();
  const std::string original = std::string(kPydicomFiles) + "/" + c.file;
  if (!std::filesystem::exists(original)) GTEST_SKIP() << original << " (python3-pydicom) missing";
  SCOPED_TRACE(original);
  // A copy under a name of our own, so that the raised copy's lies beside it.
  std::string stem = c.file;
  for (char& ch : stem)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  const std::string path = scratch() + "/pydicom_" + stem + ".dcm";
  std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
  const std::string xfer = metaXfer(path);
  ASSERT_TRUE(compressedXfer(xfer)) << xfer;

  // DCMTK's own decompressor: whether it takes the file at all.
  auto dcmtkTakes = [&](std::string& log) {
    const std::string plain = scratch() + "/pydicom_" + stem + "_dcmtk.dcm";
    bool ok = false;
    log = runLogged(std::string(decompressorOf(xfer)) + " '" + path + "' '" + plain + "'", ok);
    return ok;
  };
  std::string log;
  switch (c.outcome) {
    case Outcome::Decodes: {
      const Attrs a = attrsOf(path);
      Decoded ours;
      expectMatchesDcmtk(path, a, ours);
      const Uint16 side = largestSide(a);
      expectRaisedRefused(path, a, side, side, "_raised");
      break;
    }
    case Outcome::Unsupported: {
      ASSERT_TRUE(dcmtkTakes(log)) << log;
      const std::string answer = readPixels(path);
      EXPECT_NE(answer.find("unsupported pixel layout"), std::string::npos) << answer;
      const Attrs a = attrsOf(path);
      const Uint16 side = largestSide(a);
      const std::string raised = scratch() + "/pydicom_" + stem + "_raised.dcm";
      resize(path, raised, side, side);
      const std::string refused = boundedRead(raised);
      RecordProperty("raised", refused);
      EXPECT_NE(refused.find("unsupported pixel layout"), std::string::npos) << refused;
      break;
    }
    case Outcome::NoImage: {
      ASSERT_TRUE(dcmtkTakes(log)) << log;
      EXPECT_FALSE(attrsOf(path).pixels);
      const std::string answer = boundedRead(path);
      RecordProperty("refused", answer);
      EXPECT_EQ(answer.rfind(path + ": ", 0), 0u) << answer;
      break;
    }
    case Outcome::Unreadable: {
      EXPECT_FALSE(dcmtkTakes(log)) << "DCMTK reads " << c.file << " now";
      const std::string answer = boundedRead(path);
      RecordProperty("refused", answer);
      EXPECT_NE(answer, "ok");
      EXPECT_EQ(answer.rfind("<child", 0), std::string::npos) << answer;
      EXPECT_FALSE(answer.empty());
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pydicom, PydicomFiles, ::testing::ValuesIn(kPydicom), [](const auto& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.size() - 4);
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

}  // namespace
