// What a JPEG 2000 file costs the reader, to decode or to refuse: the CPU
// time (user + system) and the peak resident size of a child process that
// opens the file and asks for its pixels, against an honest file of the same
// dimensions measured in the same run.
//
// - honest_8_frames: eight 2048 x 2048 16-bit frames, lossless, as
//   OpenJPEG's encoder writes them by default (the reference);
// - big_frame_then_7_empty: a first frame of the same size whose coding
//   style declares the smallest precincts OpenJPEG's encoder takes (4 x 4
//   in the highest of three resolutions, halved in each lower one: 1.8
//   million precincts), its 786,432 packets empty, then seven empty
//   frames of a hundred bytes. (OpenJPEG's encoder itself takes half a
//   minute and 9 GB to write such a frame; the decoder sets up every
//   precinct the header declares whatever data follows.)
// - most_precincts_8_frames: eight such frames that each declare 94% of
//   the precincts a frame of theirs may set up (8 x 8 in the highest of
//   three resolutions, 4 x 4 in the next, 16 x 16 in the lowest), their
//   packets empty: the most a file of these dimensions may ask;
// - palette_255_4_frames: four empty 2048 x 2048 8-bit frames, each a JP2
//   file with a palette of 255 columns;
// - tile_grid_33_styles: one frame of a few kilobytes whose SIZ declares
//   65535 x 65535 in tiles of 32 x 32 (4,194,304 tiles), with 33 COC
//   segments of 1 to 33 resolutions in its main header;
// - idle: a child that does nothing, the floor of both figures.
//
// Counters: cpu_s and peak_MB of the child, decoded 1 when the reader
// delivered the pixels (0: refused). Compare the rows with honest_8_frames.
//
// Run: build/bench/dcmsdk/bench_j2k_frames
#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "dcmsdk/dcmSDK.h"
#include "tools/dcmfixtures/j2kencode.h"

namespace {

constexpr int kSide = 2048;

// A lossless code stream (jp2: a JP2 file) of a side x side image of
// `precision` bits, a ramp with eight bits of noise (flat: every sample at
// the middle of the range, 0 once the decoder shifts it),
// in `resolutions` resolutions.
std::string encode(int precision, bool flat, int resolutions, bool jp2) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  p.numresolution = resolutions;
  opj_image_cmptparm_t cp;
  std::memset(&cp, 0, sizeof cp);
  cp.dx = cp.dy = 1;
  cp.w = cp.h = kSide;
  cp.prec = OPJ_UINT32(precision);
  opj_image_t* image = opj_image_create(1, &cp, OPJ_CLRSPC_GRAY);
  image->x1 = image->y1 = kSide;
  const int32_t range = 1 << precision;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      const uint32_t noise = (x * 2654435761u ^ y * 40503u) >> 13 & 255;
      image->comps[0].data[y * kSide + x] = flat ? range / 2 : int32_t((x * 3 + y * 5) * 8 + noise) % range;
    }
  return dcmfixtures::encodeJ2k(image, p, jp2);
}

std::string be(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s.push_back(char(v >> (8 * i)));
  return s;
}

uint32_t be16(const std::string& s, size_t at) { return uint32_t(uint8_t(s[at])) << 8 | uint8_t(s[at + 1]); }

// The bare code stream with its COD segment declaring precincts of
// 2^e x 2^e in each resolution, e from `exponents` (lowest resolution
// first), and its one tile-part's data replaced by `packets` zero bytes:
// an empty packet each.
std::string withPrecincts(const std::string& cs, const std::vector<int>& exponents, size_t packets) {
  size_t at = 2;  // past SOC
  while (be16(cs, at) != 0xFF52) at += 2 + be16(cs, at + 2);
  std::string body = cs.substr(at + 4, be16(cs, at + 2) - 2);
  body[0] = char(body[0] | 1);               // Scod: precincts given
  body[5] = char(exponents.size() - 1);      // decomposition levels
  body = body.substr(0, 10);
  for (int e : exponents) body.push_back(char(e << 4 | e));
  std::string out = cs.substr(0, at) + be(0xFF52, 2) + be(uint32_t(body.size() + 2), 2) + body;
  size_t next = at + 2 + be16(cs, at + 2);
  while (be16(cs, next) != 0xFF90) next += 2 + be16(cs, next + 2);
  out += cs.substr(at + 2 + be16(cs, at + 2), next - (at + 2 + be16(cs, at + 2)));
  // SOT, its segments up to SOD, then the packets and EOC.
  const size_t sot = out.size();
  size_t sod = next + 12;
  while (be16(cs, sod) != 0xFF93) sod += 2 + be16(cs, sod + 2);
  out += cs.substr(next, sod + 2 - next) + std::string(packets, '\0');
  out.replace(sot + 6, 4, be(uint32_t(out.size() - sot), 4));
  return out + "\xFF\xD9";
}

// The JP2 file with a palette of `columns` columns of eight entries, each
// column mapped from the first component, at the end of its header box.
std::string withPalette(std::string jp2, int columns) {
  std::string pclr = be(8, 2) + char(columns) + std::string(size_t(columns), '\x07');
  for (int e = 0; e < 8; ++e) pclr += std::string(size_t(columns), char(40 + e));
  std::string cmap;
  for (int c = 0; c < columns; ++c) cmap += be(0, 2) + '\x01' + char(c);
  const std::string boxes = be(uint32_t(pclr.size() + 8), 4) + "pclr" + pclr + be(uint32_t(cmap.size() + 8), 4) +
                            "cmap" + cmap;
  const size_t at = jp2.find("jp2h") - 4;
  const uint32_t length = uint32_t(uint8_t(jp2[at])) << 24 | uint32_t(uint8_t(jp2[at + 1])) << 16 |
                          uint32_t(uint8_t(jp2[at + 2])) << 8 | uint8_t(jp2[at + 3]);
  jp2.insert(at + length, boxes);
  return jp2.replace(at, 4, be(length + uint32_t(boxes.size()), 4));
}

void writeDicom(const std::string& path, int bits, const std::vector<std::string>& frames, int side = kSide) {
  DcmFileFormat ff;
  DcmDataset* d = ff.getDataset();
  d->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  d->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.9.1");
  d->putAndInsertString(DCM_Modality, "OT");
  d->putAndInsertUint16(DCM_Rows, Uint16(side));
  d->putAndInsertUint16(DCM_Columns, Uint16(side));
  d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  d->putAndInsertUint16(DCM_BitsAllocated, Uint16(bits));
  d->putAndInsertUint16(DCM_BitsStored, Uint16(bits));
  d->putAndInsertUint16(DCM_HighBit, Uint16(bits - 1));
  d->putAndInsertUint16(DCM_PixelRepresentation, 0);
  d->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames.size()).c_str());
  dcmfixtures::putFragments(d, frames);
  if (ff.saveFile(path.c_str(), EXS_JPEG2000LosslessOnly).bad()) throw std::runtime_error("cannot save " + path);
}

// The files, written by a child process so that the encoder's memory never
// counts in the children that decode them.
struct Files {
  std::string dir;
  bool ok = false;
  Files() {
    char tmpl[] = "/tmp/dcmsdk-bench-j2k-XXXXXX";
    dir = mkdtemp(tmpl);
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        const std::string honest = encode(16, false, 6, false);
        writeDicom(dir + "/honest_8_frames.dcm", 16, std::vector<std::string>(8, honest));
        std::vector<std::string> borrowed(8, encode(16, true, 1, false));
        // 4 x 4, 2 x 2 and 1 x 1: 262,144 packets a resolution.
        borrowed[0] = withPrecincts(honest, {0, 1, 2}, 3 * 262144);
        writeDicom(dir + "/big_frame_then_7_empty.dcm", 16, borrowed);
        // 8 x 8, 4 x 4 and 16 x 16: 65,536, 65,536 and 1,024 packets.
        const std::string most = withPrecincts(honest, {4, 2, 3}, 2 * 65536 + 1024);
        writeDicom(dir + "/most_precincts_8_frames.dcm", 16, std::vector<std::string>(8, most));
        const std::string palette = withPalette(encode(8, true, 6, true), 255);
        writeDicom(dir + "/palette_255_4_frames.dcm", 8, std::vector<std::string>(4, palette));
        writeDicom(dir + "/tile_grid_33_styles.dcm", 8,
                   {dcmfixtures::withTileGrid(encode(8, true, 1, false), 65535, 32, 33)}, 65535);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Files& files() {
  static Files f;
  return f;
}

// Decodes the file (none: nothing) in a child process; its CPU time and
// peak resident size, and whether the pixels were delivered. Unless quiet,
// a refusal's reason goes to standard error.
struct Cost {
  double cpu = 0, peakMb = 0;
  bool decoded = false;
};

Cost childCost(const std::string& path, bool quiet) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (path.empty()) _exit(0);
    dcmSDK::dcmReader r;
    dcmSDK::dcmReader::PixelType t;
    int64_t n = 0;
    if (r.setFile(path.c_str()) && r.readDicomPixelPointer(t, n) != nullptr) _exit(0);
    if (quiet) _exit(3);
    std::fprintf(stderr, "%s\n", r.getLastError());
    _exit(3);
  }
  Cost c;
  int status = 0;
  rusage u{};
  if (pid < 0 || wait4(pid, &status, 0, &u) != pid) return c;
  c.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  c.peakMb = double(u.ru_maxrss) / 1024.0;
  c.decoded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return c;
}

void decodeFile(benchmark::State& state, const std::string& name) {
  if (!files().ok) {
    state.SkipWithError("the files could not be written");
    return;
  }
  const std::string path = name.empty() ? std::string() : files().dir + "/" + name + ".dcm";
  double cpu = 0, peak = 0, decoded = 0;
  bool first = true;
  for (auto _ : state) {
    const Cost c = childCost(path, !first);
    first = false;
    cpu += c.cpu;
    peak = std::max(peak, c.peakMb);
    decoded += c.decoded;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["peak_MB"] = peak;
  state.counters["decoded"] = benchmark::Counter(decoded, benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(decodeFile, honest_8_frames, std::string("honest_8_frames"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeFile, big_frame_then_7_empty, std::string("big_frame_then_7_empty"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeFile, most_precincts_8_frames, std::string("most_precincts_8_frames"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeFile, palette_255_4_frames, std::string("palette_255_4_frames"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeFile, tile_grid_33_styles, std::string("tile_grid_33_styles"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeFile, idle, std::string())->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
