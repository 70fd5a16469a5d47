// How the frame checks and the tag list grow with the number of items they
// walk: files of 16,384 to 262,144 pixel data fragments, and of as many
// sequence items, each read by the library beside DCMTK's own parse of the
// same file (DcmFileFormat::loadFile, which walks every item once: the
// reference, measured in the same run).
//
// - jpeg_lossless: one JPEG lossless frame (64 x 48) in its first fragment,
//   then fragments of two bytes up to the count, under Rows and Columns
//   twice the frame's: the reader walks every fragment for where frames
//   begin, then refuses the file for its frame header, before any decoder
//   runs (as the sender's check before it queues a file).
// - rle: one flat 8-bit RLE frame (64 x 64) and stubs of two bytes, under a
//   Bits Allocated of 16: every fragment is counted into the frame, then the
//   header is refused for its one segment.
// - tag_list: a sequence of that many items of one element each, listed by
//   dcmReadTag (two rows an item).
//
// - dcmcrle, dcmcjpeg: a real encoder's file of 1 KB fragments, decoded
//   whole by the reader and by DCMTK (the reference there; see `encoder`).
//
// Counters: items, ours_ms and parse_ms (the median of the rounds),
// ours_vs_parse, and ns_per_item (ours over the item count). A table
// follows with each case's growth of ours_ms per doubling of the items: 2
// is linear; a walk from the head for every item would approach 4.
//
// FW_FRAGMENT_WALK_ROUNDS sets the rounds per size (default 3).
//
// Run: build/bench/dcmsdk/bench_fragment_walk
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include "dcmsdk/dcmSDK.h"
#include "tools/dcmfixtures/fixtures.h"
#include "tools/dcmfixtures/j2kencode.h"

namespace {

using Clock = std::chrono::steady_clock;

void check(const OFCondition& c, const std::string& what) {
  if (c.bad()) throw std::runtime_error(what + ": " + c.text());
}

std::string le32(uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)}; }

struct Files {
  std::string dir, jpeg;  // the fixture's JPEG lossless file
  std::map<std::string, std::string> made;
  Files() {
    dcmSDK::setLogCallback(nullptr);  // initialises the library (codecs)
    char tmpl[] = "/tmp/fernwick-fragment-walk-XXXXXX";
    dir = mkdtemp(tmpl);
    jpeg = dcmfixtures::writeSeries(dir + "/fixture", *dcmfixtures::findVariant("ct_jpll"), 64, 48, 1).files.at(0);
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The fixture's data set with `edit` applied (it may change the syntax),
  // saved in that syntax.
  std::string write(const std::string& name, const std::function<void(DcmDataset*, E_TransferSyntax&)>& edit);

  std::string file(const std::string& kind, size_t items) {
    const std::string name = kind + "_" + std::to_string(items);
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    std::string path;
    if (kind == "jpeg_lossless") {
      path = write(name, [&](DcmDataset* ds, E_TransferSyntax& xs) {
        DcmElement* el = nullptr;
        DcmPixelSequence* seq = nullptr;
        DcmPixelItem* frame = nullptr;
        Uint8* bytes = nullptr;
        check(ds->findAndGetElement(DCM_PixelData, el), "pixel data");
        check(static_cast<DcmPixelData*>(el)->getEncapsulatedRepresentation(xs, nullptr, seq), "fragments");
        check(seq->getItem(frame, 1), "the frame");
        check(frame->getUint8Array(bytes), "the frame's bytes");
        std::vector<std::string> frags{std::string(reinterpret_cast<const char*>(bytes), frame->getLength())};
        frags.resize(items, std::string(2, '\0'));
        ds->putAndInsertUint16(DCM_Rows, 96);
        ds->putAndInsertUint16(DCM_Columns, 128);
        dcmfixtures::putFragments(ds, frags, "", xs);
      });
    } else if (kind == "rle") {
      path = write(name, [&](DcmDataset* ds, E_TransferSyntax& xs) {
        xs = EXS_RLELossless;
        std::string flat = le32(1) + le32(64) + std::string(56, '\0');
        for (int i = 0; i < 64 * 64 / 128; ++i) flat += std::string("\x81\x00", 2);
        std::vector<std::string> frags{flat};
        frags.resize(items, std::string(2, '\0'));
        ds->putAndInsertUint16(DCM_Rows, 64);
        ds->putAndInsertUint16(DCM_Columns, 64);
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        dcmfixtures::putFragments(ds, frags, "", xs);
      });
    } else {
      path = write(name, [&](DcmDataset* ds, E_TransferSyntax&) {
        auto* sq = new DcmSequenceOfItems(DCM_ReferencedImageSequence);
        for (size_t i = 0; i < items; ++i) {
          auto* item = new DcmItem;
          item->putAndInsertString(DCM_ReferencedSOPInstanceUID, ("1.2.3." + std::to_string(i + 1)).c_str());
          sq->insert(item);
        }
        check(ds->insert(sq, OFTrue), "the sequence");
      });
    }
    made[name] = path;
    return path;
  }
};

std::string Files::write(const std::string& name, const std::function<void(DcmDataset*, E_TransferSyntax&)>& edit) {
  DcmFileFormat ff;
  check(ff.loadFile(jpeg.c_str()), "loading the fixture");
  check(ff.loadAllDataIntoMemory(), "reading the fixture");
  DcmDataset* ds = ff.getDataset();
  E_TransferSyntax xs = ds->getOriginalXfer();
  edit(ds, xs);
  const std::string out = dir + "/" + name + ".dcm";
  check(ff.saveFile(out.c_str(), xs), "saving " + out);
  return out;
}

Files& files() {
  static Files f;
  return f;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What the library does with the file: false with the reason when the
// answer is not the one this case expects.
bool ours(const std::string& kind, const std::string& path, std::string& why) {
  if (kind == "tag_list") {
    dcmSDK::dcmReadTag t;
    int count = 0;
    if (!t.setFile(path.c_str()) || !t.getTagList(count) || count < 2) {
      why = "the tag list is empty";
      return false;
    }
    return true;
  }
  dcmSDK::dcmReader r;
  dcmSDK::dcmReader::PixelType type;
  int64_t count = 0;
  if (!r.setFile(path.c_str())) {
    why = "setFile failed";
    return false;
  }
  if (r.readDicomPixelPointer(type, count)) {
    why = "the file was decoded; it should have been refused";
    return false;
  }
  const std::string err = r.getLastError();
  const char* expected = kind == "rle" ? "RLE header holds 1 segment, 2 expected" : "48 rows where Rows is 96";
  if (err.find(expected) == std::string::npos) {
    why = "refused for another reason: " + err;
    return false;
  }
  return true;
}

std::map<std::string, std::map<size_t, double>> g_ours;

void walk(benchmark::State& state, const std::string& kind) {
  const size_t items = size_t(state.range(0));
  std::string path;
  try {
    path = files().file(kind, items);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const int rounds = std::max(1, std::atoi(std::getenv("FW_FRAGMENT_WALK_ROUNDS") ? std::getenv("FW_FRAGMENT_WALK_ROUNDS") : "3"));
  std::vector<double> mine, parse;
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      std::string why;
      const auto t0 = Clock::now();
      if (!ours(kind, path, why)) {
        state.SkipWithError(why.c_str());
        return;
      }
      const auto t1 = Clock::now();
      DcmFileFormat ff;
      check(ff.loadFile(path.c_str()), "parsing " + path);
      const auto t2 = Clock::now();
      mine.push_back(ms(t1 - t0));
      parse.push_back(ms(t2 - t1));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double o = median(mine), p = median(parse);
  g_ours[kind][items] = o;
  state.counters["items"] = double(items);
  state.counters["ours_ms"] = o;
  state.counters["parse_ms"] = p;
  state.counters["ours_vs_parse"] = p > 0 ? o / p : 0;
  state.counters["ns_per_item"] = o * 1e6 / double(items);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n = 16384; n <= 262144; n *= 2) b->Arg(n);
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(walk, jpeg_lossless, std::string("jpeg_lossless"))->Apply(sizes);
BENCHMARK_CAPTURE(walk, rle, std::string("rle"))->Apply(sizes);
BENCHMARK_CAPTURE(walk, tag_list, std::string("tag_list"))->Apply(sizes);

// Real encoders at their smallest fragment size: a 32 MB multi-frame image
// (64 frames of the 512 x 512 CT fixture) through `dcmcrle +fs 1` and
// `dcmcjpeg +fs 1` (1 KB fragments, about 33,000 of them), decoded whole by
// the reader beside DCMTK's own decoder in this process
// (DcmDataset::chooseRepresentation, as dcmdrle and dcmdjpeg decode).
void encoder(benchmark::State& state, const std::string& tool) {
  Files& f = files();
  const std::string path = f.dir + "/" + tool + "_fs1.dcm";
  if (!std::filesystem::exists(path)) {
    const std::string plain = f.dir + "/multiframe.dcm";
    if (!std::filesystem::exists(plain)) {
      const std::string one =
          dcmfixtures::writeSeries(f.dir + "/ct512", *dcmfixtures::findVariant("ct_ele"), 512, 512, 1).files.at(0);
      DcmFileFormat ff;
      check(ff.loadFile(one.c_str()), "loading the CT fixture");
      check(ff.loadAllDataIntoMemory(), "reading the CT fixture");
      DcmDataset* ds = ff.getDataset();
      const Uint16* px = nullptr;
      check(ds->findAndGetUint16Array(DCM_PixelData, px), "the fixture's pixels");
      std::vector<Uint16> frames;
      for (int k = 0; k < 64; ++k) frames.insert(frames.end(), px, px + 512 * 512);
      check(ds->putAndInsertUint16Array(DCM_PixelData, frames.data(), frames.size()), "the frames");
      check(ds->putAndInsertString(DCM_NumberOfFrames, "64"), "Number of Frames");
      check(ff.saveFile(plain.c_str(), EXS_LittleEndianExplicit), "saving the multi-frame image");
    }
    const std::string cmd = tool + " +fs 1 '" + plain + "' '" + path + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError((tool + " failed or is missing").c_str());
      return;
    }
  }
  std::vector<double> mine, dcmtk;
  uint64_t fragments = 0;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      dcmSDK::dcmReader r;
      dcmSDK::dcmReader::PixelType type;
      int64_t count = 0;
      if (!r.setFile(path.c_str()) || !r.readDicomPixelPointer(type, count) || count != 64 * 512 * 512) {
        state.SkipWithError(r.getLastError());
        return;
      }
      const auto t1 = Clock::now();
      DcmFileFormat ff;
      check(ff.loadFile(path.c_str()), "parsing " + path);
      DcmElement* el = nullptr;
      DcmPixelSequence* seq = nullptr;
      check(ff.getDataset()->findAndGetElement(DCM_PixelData, el), "pixel data");
      check(static_cast<DcmPixelData*>(el)->getEncapsulatedRepresentation(ff.getDataset()->getOriginalXfer(), nullptr,
                                                                           seq),
            "fragments");
      fragments = seq->card() - 1;
      check(ff.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr), "DCMTK's decoder");
      const auto t2 = Clock::now();
      mine.push_back(ms(t1 - t0));
      dcmtk.push_back(ms(t2 - t1));
    }
  }
  std::sort(mine.begin(), mine.end());
  std::sort(dcmtk.begin(), dcmtk.end());
  state.counters["items"] = double(fragments);
  state.counters["ours_ms"] = mine[1];
  state.counters["dcmtk_ms"] = dcmtk[1];
  state.counters["ours_vs_dcmtk"] = mine[1] / dcmtk[1];
}

BENCHMARK_CAPTURE(encoder, dcmcrle, std::string("dcmcrle"))->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encoder, dcmcjpeg, std::string("dcmcjpeg"))->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The growth table, after the benchmark's own output.
struct Table {
  ~Table() {
    if (g_ours.empty()) return;
    std::printf("\n%-14s %10s %10s %8s\n", "case", "items", "ours_ms", "growth");
    for (const auto& [kind, bySize] : g_ours) {
      double last = 0;
      for (const auto& [items, o] : bySize) {
        if (last > 0)
          std::printf("%-14s %10zu %10.1f %8.2f\n", kind.c_str(), items, o, o / last);
        else
          std::printf("%-14s %10zu %10.1f %8s\n", kind.c_str(), items, o, "-");
        last = o;
      }
    }
  }
} g_table;

}  // namespace
