// JPEG 2000 files as a whole: the frames of the pixel sequence (one fragment
// a frame, several with and without an offset table, JP2 files) decode
// exactly through the reader and through the sender; a Number of Frames or
// Rows and Columns the fragments cannot bear out is refused before anything
// is sized by it; colour labelled with subsampled chroma comes out as the
// full-size samples the decoder gives.
#include <gtest/gtest.h>
#include <openjpeg.h>
#include <unistd.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "support_dcm.h"
#include "tools/dcmfixtures/j2kencode.h"
#include "support_net.h"

using dcmSDK::dcmReader;
using namespace dcmtest;
using namespace nettest;

namespace {

// ---- code streams --------------------------------------------------------------

struct Image {
  int width = 0, height = 0, comps = 1, precision = 8;
  bool isSigned = false;
  std::vector<int32_t> samples;  // interleaved
};

// A ramp with a little noise over the precision's range, different for
// each `frame`; flat: every sample 0 (a code stream of a few hundred bytes
// whatever the size).
Image makeImage(int width, int height, int comps, int precision, bool isSigned, int frame, bool flat = false) {
  Image im{width, height, comps, precision, isSigned, {}};
  im.samples.assign(size_t(width) * height * comps, 0);
  if (flat) return im;
  const int64_t range = int64_t(1) << precision, low = isSigned ? -(range / 2) : 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < comps; ++c) {
        const uint32_t h = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(c + frame) * 97u) >> 13;
        const int64_t v = (int64_t(x) * 3 + int64_t(y) * 5 + c * 70 + frame * 37) << std::max(0, precision - 9);
        im.samples[(size_t(y) * width + x) * comps + c] = int32_t(low + (v + (h & 15)) % range);
      }
  return im;
}

// The image as OpenJPEG's encoder writes it, losslessly, in one tile; mct:
// with the reversible colour transform; jp2: inside a JP2 file.
std::string encode(const Image& im, bool mct, bool jp2) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  p.numresolution = 1;
  while (p.numresolution < 6 && (1 << p.numresolution) <= std::min(im.width, im.height)) ++p.numresolution;
  p.tcp_mct = mct ? 1 : 0;
  return dcmfixtures::encodeJ2k(im.samples, im.width, im.height, im.comps, im.precision, im.isSigned, p, jp2);
}

// The samples as the reader delivers them: 8-bit bytes, 16-bit
// little-endian, colour interleaved.
std::vector<uint8_t> delivered(const std::vector<Image>& frames) {
  std::vector<uint8_t> out;
  for (const Image& im : frames)
    for (int32_t v : im.samples) {
      out.push_back(uint8_t(v & 0xFF));
      if (im.precision > 8) out.push_back(uint8_t((v >> 8) & 0xFF));
    }
  return out;
}

// ---- files ---------------------------------------------------------------------

// What the data set says of its pixels; frames: the Number of Frames text
// (empty: absent).
struct Header {
  int rows = 0, cols = 0, spp = 1, bits = 8;
  bool isSigned = false;
  std::string photometric = "MONOCHROME2", frames;
};

Header headerOf(const Image& im, size_t frames) {
  Header h;
  h.rows = im.height;
  h.cols = im.width;
  h.spp = im.comps;
  h.bits = im.precision > 8 ? 16 : 8;
  h.isSigned = im.isSigned;
  h.photometric = im.comps == 3 ? "RGB" : "MONOCHROME2";
  h.frames = std::to_string(frames);
  return h;
}

std::string uid(const std::string& path) {
  return "1.2.826.0.1.3680043.2.1143.9." + std::to_string(std::hash<std::string>{}(path) % 100000000000ull);
}

// A JPEG 2000 file of these fragments (padded to even lengths) after an
// offset table holding `table`.
void writeFile(const std::string& path, const Header& h, const std::vector<std::string>& fragments,
               const std::string& table = "") {
  DcmFileFormat ff;
  DcmDataset* d = ff.getDataset();
  // GDCM writes several frames only in the multi-frame classes.
  const bool several = !h.frames.empty() && h.frames != "1";
  d->putAndInsertString(DCM_SOPClassUID, !several     ? UID_SecondaryCaptureImageStorage
                                         : h.spp == 3 ? UID_MultiframeTrueColorSecondaryCaptureImageStorage
                                         : h.bits > 8 ? UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage
                                                      : UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage);
  d->putAndInsertString(DCM_SOPInstanceUID, uid(path).c_str());
  d->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.9.1");
  d->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.9.2");
  d->putAndInsertString(DCM_PatientID, "J2K-FRAMES");
  d->putAndInsertString(DCM_Modality, "OT");
  d->putAndInsertUint16(DCM_Rows, Uint16(h.rows));
  d->putAndInsertUint16(DCM_Columns, Uint16(h.cols));
  d->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(h.spp));
  if (!h.photometric.empty()) d->putAndInsertString(DCM_PhotometricInterpretation, h.photometric.c_str());
  if (h.spp == 3) d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
  d->putAndInsertUint16(DCM_BitsAllocated, Uint16(h.bits));
  d->putAndInsertUint16(DCM_BitsStored, Uint16(h.bits));
  d->putAndInsertUint16(DCM_HighBit, Uint16(h.bits - 1));
  d->putAndInsertUint16(DCM_PixelRepresentation, h.isSigned ? 1 : 0);
  if (!h.frames.empty()) d->putAndInsertString(DCM_NumberOfFrames, h.frames.c_str());
  dcmfixtures::putFragments(d, fragments, table);
  if (ff.saveFile(path.c_str(), EXS_JPEG2000LosslessOnly).bad()) throw std::runtime_error("cannot save " + path);
}

std::string le32(uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)}; }

// Each code stream cut into `parts` fragments of even length, after an
// empty fragment when `empties`; with the offset table of that cut, the
// fragments where each frame begins, and where its second fragment begins.
struct Cut {
  std::vector<std::string> fragments;
  std::string table;
  std::vector<uint64_t> starts, seconds;
};

Cut cutInto(const std::vector<std::string>& streams, int parts, bool empties = false) {
  Cut c;
  uint64_t offset = 0;
  for (const std::string& s : streams) {
    c.table += le32(uint32_t(offset));
    c.starts.push_back(offset);
    if (empties) {
      c.fragments.emplace_back();
      offset += 8;
    }
    const size_t piece = (s.size() / size_t(parts) + 1) & ~size_t(1);
    for (size_t at = 0; at < s.size(); at += piece) {
      std::string f = s.substr(at, piece);
      if (f.size() % 2) f.push_back('\0');
      if (at == piece) c.seconds.push_back(offset);
      offset += 8 + f.size();
      c.fragments.push_back(f);
    }
  }
  return c;
}

// ---- hostile files -------------------------------------------------------------

constexpr uint64_t kReadHeadroom = 128ull << 20;

struct HostileCase {
  const char* name;
  // What the file is made of (built in `make`), and the reason it is refused for.
  void (*make)(const std::string& path);
  const char* reason;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// A real code stream of a 1 x 1 image, of a few hundred bytes.
std::string tinyStream() { return encode(makeImage(1, 1, 1, 8, false, 0), false, false); }

const HostileCase kHostile[] = {
    // Number of Frames times four wraps to the four bytes of the offset
    // table in 32 bits; the frame count alone once sized a 26 GB list.
    {"offset_table_wraps",
     [](const std::string& path) {
       Header h{1, 1, 1, 8, false, "MONOCHROME2", "1073741825"};
       writeFile(path, h, cutInto({tinyStream()}, 2).fragments, le32(0));
     },
     "Number of Frames is 1073741825, the compressed pixel data holds 2 fragments"},
    {"ten_million_frames",
     [](const std::string& path) {
       writeFile(path, Header{1, 1, 1, 8, false, "MONOCHROME2", "10000000"}, {tinyStream()});
     },
     "Number of Frames is 10000000, the compressed pixel data holds 1 fragment"},
    {"most_frames",
     [](const std::string& path) {
       writeFile(path, Header{1, 1, 1, 8, false, "MONOCHROME2", "2147483647"}, {tinyStream()});
     },
     "Number of Frames is 2147483647, the compressed pixel data holds 1 fragment"},
    // Rows and Columns of four gigabytes around the code stream of a 1 x 1
    // image: its header is read before any output is allocated.
    {"huge_rows_columns",
     [](const std::string& path) {
       writeFile(path, Header{65535, 65535, 1, 8, false, "MONOCHROME2", "1"}, {tinyStream()});
     },
     "frame 1: JPEG 2000 code stream is 1x1x1, the header says 65535x65535x1"},
    // A sound first frame of 2048 x 2048 and 99 fragments of no code stream
    // behind it: 400 MB of output for a file of a few kilobytes.
    {"garbage_after_first_frame",
     [](const std::string& path) {
       const Image im = makeImage(2048, 2048, 1, 8, false, 0, true);
       std::vector<std::string> frags{encode(im, false, false)};
       frags.resize(100, std::string(16, '\x5A'));
       writeFile(path, headerOf(im, frags.size()), frags);
     },
     "frame 2: not a JPEG 2000 code stream"},
    // The same behind 99 code streams of another size.
    {"other_size_after_first_frame",
     [](const std::string& path) {
       const Image im = makeImage(2048, 2048, 1, 8, false, 0, true);
       std::vector<std::string> frags{encode(im, false, false)};
       frags.resize(100, tinyStream());
       writeFile(path, headerOf(im, frags.size()), frags);
     },
     "frame 2: JPEG 2000 code stream is 1x1x1, the header says 2048x2048x1"},
    // Empty fragments keep no data at all, not even an address.
    {"only_fragment_empty",
     [](const std::string& path) {
       writeFile(path, Header{1, 1, 1, 8, false, "MONOCHROME2", "1"}, {""});
     },
     "frame 1: not a JPEG 2000 code stream"},
    {"two_frames_of_empty_fragments",
     [](const std::string& path) {
       writeFile(path, Header{1, 1, 1, 8, false, "MONOCHROME2", "2"}, {"", "", ""});
     },
     "frames of the compressed pixel data cannot be told apart: 0 of its fragments begin a code stream for 2 "
     "frames"},
    // Millions of tiles declared by a few hundred bytes, each of which
    // holds at least one packet (one for each resolution count its coding
    // styles declare): more than the file may hold, from the main header
    // alone.
    {"tile_grid",
     [](const std::string& path) {
       writeFile(path, Header{65535, 65535, 1, 8, false, "MONOCHROME2", "1"},
                 {dcmfixtures::withTileGrid(tinyStream(), 65535, 32, 0)});
     },
     "frame 1: JPEG 2000 code stream declares 4194304 tiles of 32x32 for a 65535x65535 image, each of at least 1 "
     "packet: at most "},
    {"tile_grid_of_33_styles",
     [](const std::string& path) {
       writeFile(path, Header{65535, 65535, 1, 8, false, "MONOCHROME2", "1"},
                 {dcmfixtures::withTileGrid(tinyStream(), 65535, 32, 33)});
     },
     "frame 1: JPEG 2000 code stream declares 4194304 tiles of 32x32 for a 65535x65535 image, each of at least 33 "
     "packets: at most "},
};

class HostileFrames : public ::testing::TestWithParam<HostileCase> {};

// Each file is refused with its reason while the reader's address space may
// grow by 128 MB only.
TEST_P(HostileFrames, RefusedBeforeTheirClaimsAreAllocated) {
  const HostileCase c = GetParam();
  const std::string path = scratch() + "/hostile_" + c.name + ".dcm";
  c.make(path);
  ASSERT_LT(std::filesystem::file_size(path), 64u << 10);
  const std::string answer = bounded(kReadHeadroom, [&] { return readPixels(path); });
  EXPECT_NE(answer.find(c.reason), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFrames, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- honest files --------------------------------------------------------------

// The offset table of a file of several fragments a frame: none, or an
// entry per frame, right, or as some writers leave it.
enum class Table {
  Empty,
  Exact,
  NotFromZero,       // counted from the offset table's own item
  InsideFragment,    // the second frame's entry two bytes into its first fragment
  AtSecondFragment,  // the second frame's entry at its second fragment
};

struct SoundCase {
  const char* name;
  int width, height, comps, precision;
  bool isSigned;
  int frames;
  int parts;  // fragments a frame
  Table table;
  bool jp2 = false;  // JP2 files, not bare code streams
  bool numberOfFrames = true;
  bool empties = false;  // an empty fragment before each frame's code stream
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

// Writes the case's file; returns the samples it must deliver.
std::vector<uint8_t> writeSound(const SoundCase& c, const std::string& path) {
  std::vector<Image> frames;
  std::vector<std::string> streams;
  for (int f = 0; f < c.frames; ++f) {
    frames.push_back(makeImage(c.width, c.height, c.comps, c.precision, c.isSigned, f));
    streams.push_back(encode(frames.back(), c.comps == 3, c.jp2));
  }
  const Cut cut = cutInto(streams, c.parts, c.empties);
  std::vector<uint64_t> starts = cut.starts;
  switch (c.table) {
    case Table::Empty:
      starts.clear();
      break;
    case Table::Exact:
      break;
    case Table::NotFromZero:
      for (uint64_t& s : starts) s += 8 + 4 * starts.size();
      break;
    case Table::InsideFragment:
      starts[1] += 2;
      break;
    case Table::AtSecondFragment:
      starts[1] = cut.seconds[1];
      break;
  }
  std::string table;
  for (uint64_t s : starts) table += le32(uint32_t(s));
  Header h = headerOf(frames[0], frames.size());
  if (!c.numberOfFrames) h.frames.clear();
  writeFile(path, h, cut.fragments, table);
  return delivered(frames);
}

const SoundCase kSound[] = {
    {"ct_one_fragment_a_frame", 64, 48, 1, 16, true, 3, 1, Table::Empty},
    {"ct_fragments_with_table", 64, 48, 1, 16, true, 3, 3, Table::Exact},
    {"ct_fragments_without_table", 64, 48, 1, 16, true, 3, 3, Table::Empty},
    {"rgb_fragments_with_table", 40, 30, 3, 8, false, 2, 2, Table::Exact},
    {"grey_jp2_fragments_without_table", 33, 17, 1, 8, false, 3, 2, Table::Empty, true},
    {"mr_one_frame_in_fragments", 64, 64, 1, 12, false, 1, 4, Table::Empty, false, false},
    // An offset table that does not fit the fragments: the frames are where
    // the code streams begin.
    {"ct_table_not_from_zero", 64, 48, 1, 16, true, 3, 3, Table::NotFromZero},
    {"grey_table_not_from_zero", 40, 30, 1, 8, false, 3, 2, Table::NotFromZero},
    {"ct_table_inside_fragment", 64, 48, 1, 16, true, 3, 3, Table::InsideFragment},
    {"grey_table_inside_fragment", 40, 30, 1, 8, false, 3, 2, Table::InsideFragment},
    {"ct_table_at_second_fragment", 64, 48, 1, 16, true, 3, 3, Table::AtSecondFragment},
    {"grey_table_at_second_fragment", 40, 30, 1, 8, false, 3, 2, Table::AtSecondFragment},
    // Empty fragments, which hold no data pointer: before the only frame,
    // and before each of two, with and without an offset table.
    {"ct_empty_fragment_first", 64, 48, 1, 16, true, 1, 1, Table::Empty, false, true, true},
    {"ct_empty_fragments_with_table", 64, 48, 1, 16, true, 2, 1, Table::Exact, false, true, true},
    {"grey_empty_fragments_without_table", 40, 30, 1, 8, false, 2, 2, Table::Empty, false, true, true},
};

class SoundFrames : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundFrames, DecodeToEverySample) {
  const SoundCase c = GetParam();
  const std::string path = scratch() + "/sound_" + c.name + ".dcm";
  const std::vector<uint8_t> want = writeSound(c, path);
  const Decoded got = decode(path);
  ASSERT_TRUE(got.ok) << got.error;
  ASSERT_EQ(got.count, int64_t(c.width) * c.height * c.frames);
  ASSERT_EQ(got.bytes.size(), want.size());
  const auto diff = std::mismatch(want.begin(), want.end(), got.bytes.begin());
  EXPECT_EQ(diff.first, want.end()) << "differs at byte " << (diff.first - want.begin());
}

INSTANTIATE_TEST_SUITE_P(Files, SoundFrames, ::testing::ValuesIn(kSound),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- colour --------------------------------------------------------------------

// Three components of YCbCr samples (no colour transform in the code
// stream), two frames, labelled `photometric`.
std::string writeColour(const std::string& photometric, int width = 16, int height = 8) {
  std::vector<std::string> streams;
  for (int f = 0; f < 2; ++f) streams.push_back(encode(makeImage(width, height, 3, 8, false, f), false, false));
  Header h = headerOf(makeImage(1, 1, 3, 8, false, 0), 2);
  h.rows = height;
  h.cols = width;
  h.photometric = photometric;
  const std::string path = scratch() + "/colour_" + photometric + "_" + std::to_string(width) + ".dcm";
  writeFile(path, h, streams);
  return path;
}

// JPEG 2000 gives every component at full size, whatever the label says of
// the chroma: frames labelled YBR_FULL_422 are the YBR_FULL frames of the
// same code streams, also for an odd number of pixels, and GDCM reads them
// so too.
TEST(Jpeg2000Colour, Ybr422LabelsDecodeAsFullSizeYbr) {
  for (int width : {16, 15}) {
    SCOPED_TRACE(width);
    const Decoded full = decode(writeColour("YBR_FULL", width));
    ASSERT_TRUE(full.ok) << full.error;
    const std::string labelled = writeColour("YBR_FULL_422", width);
    const Decoded sub = decode(labelled);
    ASSERT_TRUE(sub.ok) << sub.error;
    EXPECT_EQ(sub.type, dcmReader::PIXEL_RGB);
    EXPECT_EQ(sub.count, full.count);
    EXPECT_TRUE(sub.bytes == full.bytes);
    if (!haveTool("gdcmconv")) continue;
    const std::string raw = labelled + ".gdcm.dcm";
    ASSERT_TRUE(run("gdcmconv --raw '" + labelled + "' '" + raw + "'"));
    const Decoded gdcm = decode(raw);
    ASSERT_TRUE(gdcm.ok) << gdcm.error;
    EXPECT_TRUE(gdcm.bytes == full.bytes);
  }
}

// A colour file that states no Photometric Interpretation is read as RGB,
// as its uncompressed form would be.
TEST(Jpeg2000Colour, UnlabelledColourIsReadAsRgb) {
  const Decoded rgb = decode(writeColour("RGB"));
  ASSERT_TRUE(rgb.ok) << rgb.error;
  const Decoded unlabelled = decode(writeColour(""));
  ASSERT_TRUE(unlabelled.ok) << unlabelled.error;
  EXPECT_EQ(unlabelled.type, dcmReader::PIXEL_RGB);
  EXPECT_TRUE(unlabelled.bytes == rgb.bytes);
}

// Two or four samples a pixel have no label to be taken in when a file
// states none: such a file is refused, not read as grey.
std::string writeUnlabelled(int comps) {
  const Image im = makeImage(16, 8, comps, 8, false, 0);
  Header h = headerOf(im, 1);
  h.photometric.clear();
  const std::string path = scratch() + "/unlabelled_" + std::to_string(comps) + "_samples.dcm";
  writeFile(path, h, {encode(im, false, false)});
  return path;
}

TEST(Jpeg2000Colour, UnlabelledTwoAndFourSamplesAreRefused) {
  for (int comps : {2, 4}) {
    const Decoded d = decode(writeUnlabelled(comps));
    EXPECT_FALSE(d.ok) << comps;
    EXPECT_NE(d.error.find("unsupported pixel layout: " + std::to_string(comps) +
                           " samples of 8 bits, no Photometric Interpretation"),
              std::string::npos)
        << d.error;
  }
}

// Partial-range labels name chroma at half size only: full-size samples
// under them have no reading, and are refused rather than shown in colours
// of a guess.
TEST(Jpeg2000Colour, PartialRangeLabelsAreRefused) {
  for (const char* label : {"YBR_PARTIAL_422", "YBR_PARTIAL_420"}) {
    const Decoded d = decode(writeColour(label));
    EXPECT_FALSE(d.ok) << label;
    EXPECT_NE(d.error.find(std::string(label) + " cannot describe JPEG 2000 samples"), std::string::npos) << d.error;
  }
}

// ---- through the sender --------------------------------------------------------

std::string photometricOf(const std::string& path) {
  dcmReader r;
  char buf[64] = "";
  if (!r.setFile(path.c_str()) || !r.readDicomTagString(0x0028, 0x0004, buf, sizeof buf)) return "";
  return buf;
}

// A peer that takes no JPEG 2000 (storescp's default) gets every frame
// decoded: the sound files of every split, colour labelled YBR_FULL_422 as
// the YBR_FULL it is, and colour that states no label as the RGB the reader
// shows.
TEST(Jpeg2000Send, FramesArriveDecodedForAPeerThatTakesNoJpeg2000) {
  recordMessages();
  const std::string src = newDir("j2k_send");
  std::map<std::string, std::string> want;  // SOP Instance UID: pixel checksum
  for (const SoundCase& c : kSound) {
    const std::string path = src + "/" + c.name + ".dcm";
    writeSound(c, path);
    want[sopOf(path)] = pixelSum(path);
  }
  const std::string ybr = src + "/ybr_full_422.dcm";
  std::filesystem::copy_file(writeColour("YBR_FULL_422"), ybr);
  want[sopOf(ybr)] = pixelSum(writeColour("YBR_FULL"));
  const std::string unlabelled = src + "/unlabelled_colour.dcm";
  std::filesystem::copy_file(writeColour(""), unlabelled);
  want[sopOf(unlabelled)] = pixelSum(writeColour("RGB"));

  const std::string out = newDir("j2k_scp");
  const std::string answer = sendToStorescp(src, out, 31);
  EXPECT_EQ(answer.rfind("end 1\n", 0), 0u) << answer;
  size_t stored = 0;
  for (const std::string& f : filesUnder(out)) {
    SCOPED_TRACE(f);
    const std::string sop = sopOf(f);
    ASSERT_TRUE(want.count(sop));
    ++stored;
    const std::string ts = transferSyntaxOf(f);
    EXPECT_TRUE(ts == "1.2.840.10008.1.2.1" || ts == "1.2.840.10008.1.2") << ts;
    EXPECT_EQ(pixelSum(f), want[sop]);
    if (sop == sopOf(ybr)) {
      EXPECT_EQ(photometricOf(f), "YBR_FULL");
    }
    if (sop == sopOf(unlabelled)) {
      EXPECT_EQ(photometricOf(f), "RGB");
    }
  }
  EXPECT_EQ(stored, want.size());
}

// Files of two and four samples that state no label stay behind rather
// than reach the peer as grey pictures of interleaved samples; a labelled
// file beside them arrives.
TEST(Jpeg2000Send, UnlabelledTwoAndFourSampleFilesStayBehind) {
  const std::string src = newDir("j2k_send_unlabelled");
  for (int comps : {2, 4})
    std::filesystem::copy_file(writeUnlabelled(comps), src + "/unlabelled_" + std::to_string(comps) + ".dcm");
  const std::string rgb = src + "/rgb.dcm";
  std::filesystem::copy_file(writeColour("RGB"), rgb);
  const std::string out = newDir("j2k_scp_unlabelled");
  const std::string answer = sendToStorescp(src, out, 33);
  EXPECT_EQ(answer.rfind("end 2\n", 0), 0u) << answer;
  for (int comps : {2, 4})
    EXPECT_NE(answer.find("no Photometric Interpretation is stated for " + std::to_string(comps) + " samples a pixel"),
              std::string::npos)
        << answer;
  const std::vector<std::string> stored = filesUnder(out);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(sopOf(stored[0]), sopOf(rgb));
}

// The hostile files, to the same peer from a sender whose address space may
// grow by 192 MB only: none goes, the send fails with each reason in the
// log, and the sender lives on.
TEST(Jpeg2000Send, HostileFramesFailWithoutTheirAllocations) {
  const std::string src = newDir("j2k_send_hostile");
  for (const HostileCase& c : kHostile) c.make(src + "/" + c.name + ".dcm");
  const std::string out = newDir("j2k_scp_hostile");
  const std::string answer = sendToStorescp(src, out, 32, 192ull << 20);
  EXPECT_EQ(answer.rfind("end 2\n", 0), 0u) << answer;
  for (const HostileCase& c : kHostile) EXPECT_NE(answer.find(c.reason), std::string::npos) << c.name << "\n" << answer;
  EXPECT_TRUE(filesUnder(out).empty());
}

// ---- the bounded child -----------------------------------------------------------

// A child forked while another thread of the process holds memory that only
// its stack points to still answers: under AddressSanitizer that memory is
// no leak of the work's (the thread is not in the child to be looked at).
TEST(BoundedChild, AnswersBesideAThreadThatHoldsMemoryOnItsStack) {
  std::promise<void> holding;
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    int* volatile held = new int[4096];
    holding.set_value();
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    delete[] held;
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      t.join();
    }
  } join{stop, holder};
  ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(bounded(kReadHeadroom, [] { return std::string("answered"); }), "answered");
}

// A child that does not end is killed once its time is up, and the answer
// says so, rather than the test waiting on it for ever.
TEST(BoundedChild, OneThatHangsIsKilledAtItsLimit) {
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = bounded(
      kReadHeadroom,
      [] {
        for (;;) pause();
        return std::string("answered");
      },
      std::chrono::seconds(1));
  EXPECT_EQ(answer.rfind("<child killed", 0), 0u) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
