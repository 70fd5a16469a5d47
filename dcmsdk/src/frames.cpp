// The frames of encapsulated pixel data: which fragments of the pixel
// sequence hold each frame, for the decoders that need to know before they
// run (JPEG 2000, and the checks made of RLE frames).
#include <algorithm>
#include <cstring>

#include "dcmsdk/src/internal.h"

#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

namespace dcmSDK::detail {

Fragments::Fragments(DcmPixelSequence* seq) : cache_(std::make_unique<DcmFileCache>()) {
  if (!seq) return;
  // The sequence walked once; its first item is the offset table.
  const std::vector<DcmObject*> items = childrenOf(*seq);
  items_.reserve(items.size());
  sizes_.reserve(items.size());
  for (size_t i = 1; i < items.size(); ++i) {
    auto* it = dynamic_cast<DcmPixelItem*>(items[i]);
    if (!it) {
      error = "compressed pixel data fragment " + std::to_string(i) + " missing";
      break;
    }
    items_.push_back(it);
    sizes_.push_back(it->getLength());
    bytes_ += sizes_.back();
  }
}

Fragments::~Fragments() = default;

size_t Fragments::read(size_t i, uint64_t from, uint8_t* out, size_t n) {
  // Reading at or past the fragment's end, or asking for nothing, returns 0 without touching the
  // cache or `error`; `i` must be below count().
  if (from >= sizes_[i] || n == 0) return 0;
  // This fits 32 bits because fragment sizes are 32-bit lengths.
  const uint32_t take = uint32_t(std::min<uint64_t>(n, sizes_[i] - from));
  // From memory when the value is there, else from the file through the
  // one cache (which keeps the file open).
  const OFCondition c = items_[i]->getPartialValue(out, Uint32(from), take, cache_.get());
  if (c.bad()) {
    // Only the first failure is kept, so `error` names the cause and later reads do not overwrite
    // it.
    if (error.empty())
      error = "compressed pixel data fragment " + std::to_string(i + 1) + " unreadable: " + c.text();
    return 0;
  }
  return take;
}

const uint8_t* Fragments::whole(size_t i) {
  // An empty fragment keeps no data array: its pointer stays null.
  if (sizes_[i] == 0) return nullptr;
  Uint8* p = nullptr;
  if (items_[i]->getUint8Array(p).bad() || !p) {
    if (error.empty()) error = "compressed pixel data fragment " + std::to_string(i + 1) + " unreadable";
    return nullptr;
  }
  return p;
}

size_t Fragments::head(size_t begin, size_t end, uint8_t* out, size_t n) {
  size_t got = 0;
  // The loop stops once n bytes are gathered or a read falls short, so bytes of a later fragment
  // never follow a gap left by an unreadable one.
  for (size_t i = begin; i < end && got < n; ++i) {
    const size_t take = std::min<size_t>(n - got, sizes_[i]);
    if (take == 0) continue;
    const size_t had = read(i, 0, out + got, take);
    got += had;
    if (had < take) break;
  }
  return got;
}

size_t FragmentFrames::head(size_t k, uint8_t* out, size_t n) const { return source->head(first[k], first[k + 1], out, n); }

std::pair<const uint8_t*, size_t> FragmentFrames::stream(size_t k, std::vector<uint8_t>& joined) const {
  // A single-fragment frame is returned in place, uncopied. Otherwise the frame is concatenated
  // into `joined`, which the returned pointer then points into, so `joined` must outlive its use
  // and stay unchanged.
  if (first[k + 1] - first[k] == 1) {
    const uint8_t* p = source->whole(first[k]);
    return p ? std::pair<const uint8_t*, size_t>{p, fragments[first[k]].size} : std::pair<const uint8_t*, size_t>{};
  }
  joined.clear();
  for (size_t i = first[k]; i < first[k + 1]; ++i) {
    // Empty fragments are skipped because whole() gives null for them, which would otherwise end
    // the join as a failure.
    if (fragments[i].size == 0) continue;
    const uint8_t* p = source->whole(i);
    if (!p) return {};
    joined.insert(joined.end(), p, p + fragments[i].size);
  }
  return {joined.data(), joined.size()};
}

uint64_t FragmentFrames::bytesOf(size_t k) const {
  uint64_t n = 0;
  for (size_t i = first[k]; i < first[k + 1]; ++i) n += fragments[i].size;
  return n;
}

size_t FragmentFrames::firstNotBegun(const FrameStart& start) const {
  for (size_t k = 0; k < count(); ++k) {
    uint8_t bytes[FrameStart::kLooksAt];
    // A short frame, or one whose read failed, hands `begins` fewer than kLooksAt bytes. A read
    // failure therefore shows as "not begun", and callers look at the source's error to tell the
    // two apart.
    if (!start.begins(bytes, head(k, bytes, sizeof bytes))) return k;
  }
  return count();
}

bool FragmentFrames::assign(const std::vector<uint64_t>& starts, const FrameStart& start) {
  const size_t n = fragments.size(), count = starts.size();
  first.clear();
  size_t fi = 0;
  for (size_t k = 0; k < count; ++k) {
    // Each start must be the offset of the next unassigned fragment and exceed the previous start.
    // On failure `first` is left partly filled.
    if (fi >= n || fragments[fi].offset != starts[k] || (k > 0 && starts[k] <= starts[k - 1])) return false;
    first.push_back(fi);
    // The last frame takes every remaining fragment. Example: sizes 100, 100, 50 give offsets 0,
    // 108, 216; starts {0, 216} make frame 0 fragments 0 and 1, and frame 1 fragment 2.
    const uint64_t end = k + 1 < count ? starts[k + 1] : UINT64_MAX;
    while (fi < n && fragments[fi].offset < end) ++fi;
  }
  first.push_back(n);
  return firstNotBegun(start) == count;
}

Split splitFrames(DcmPixelSequence* seq, Fragments& source, int32_t frames, const FrameStart& start,
                  FragmentFrames& out, std::string& err) {
  if (!source.error.empty()) {
    err = source.error;
    return Split::refused;
  }
  const uint64_t fragments = source.count();
  if (fragments == 0) {
    err = "compressed pixel data holds no fragment";
    return Split::refused;
  }
  if (frames < 1 || uint64_t(frames) > fragments) {
    err = "Number of Frames is " + std::to_string(frames) + ", the compressed pixel data holds " +
          std::to_string(fragments) + (fragments == 1 ? " fragment" : " fragments");
    return Split::refused;
  }
  out = FragmentFrames{};
  out.source = &source;
  out.fragments.reserve(fragments);
  uint64_t pos = 0;
  for (size_t i = 0; i < fragments; ++i) {
    out.fragments.push_back({source.size(i), pos});
    // Each item carries an 8-byte tag and length ahead of its value, so offsets count those too,
    // as the offset table does: sizes 100 and 50 give offsets 0 and 108.
    pos += 8 + uint64_t(source.size(i));
  }
  const size_t n = out.fragments.size(), count = static_cast<size_t>(frames);
  // With one frame, `first` is {0, n} and frame 0 holds every fragment; with as many fragments as
  // frames, each frame holds one.
  if (count == 1 || n == count) {
    for (size_t k = 0; k < count; ++k) out.first.push_back(k);
    out.first.push_back(n);
    const size_t bad = out.firstNotBegun(start);
    if (bad == count) return Split::done;
    // A frame may have failed the test only because its fragment could not be read; that cause is
    // reported instead.
    if (!source.error.empty()) {
      err = source.error;
      return Split::refused;
    }
    err = "frame " + std::to_string(bad + 1) + ": not " + start.name;
    return Split::refused;
  }
  // Several fragments to some frame: where each frame starts, from the
  // offset table when it has an entry per frame and they fit the fragments.
  DcmPixelItem* table = nullptr;
  Uint8* tp = nullptr;
  // The table is used only when it holds exactly one 4-byte entry per frame; its entries are read
  // as little-endian 32-bit offsets.
  const bool hasTable = seq && seq->getItem(table, 0).good() && table &&
                        uint64_t(table->getLength()) == uint64_t(count) * 4 && table->getUint8Array(tp).good() && tp;
  if (hasTable) {
    std::vector<uint64_t> starts;
    starts.reserve(count);
    for (size_t k = 0; k < count; ++k)
      starts.push_back(uint64_t(tp[4 * k]) | uint64_t(tp[4 * k + 1]) << 8 | uint64_t(tp[4 * k + 2]) << 16 |
                       uint64_t(tp[4 * k + 3]) << 24);
    // A table that does not fit the fragments falls through to scanning where frames begin.
    if (out.assign(starts, start)) return Split::done;
  }
  // Else from the fragments that begin a frame; empty fragments before the
  // first of them hold nothing, and go with the first frame.
  std::vector<uint64_t> starts;
  bool emptySoFar = true;
  for (size_t i = 0; i < n; ++i) {
    const FragmentFrames::Fragment& f = out.fragments[i];
    uint8_t bytes[FrameStart::kLooksAt];
    const size_t got = source.read(i, 0, bytes, sizeof bytes);
    // When only empty fragments precede the first beginning fragment, its start is recorded as 0
    // so those empty fragments join frame 1. Example: an empty fragment at offset 0 and a
    // beginning fragment at offset 8 record start 0, not 8.
    if (start.begins(bytes, got)) starts.push_back(starts.empty() && emptySoFar ? 0 : f.offset);
    emptySoFar = emptySoFar && f.size == 0;
  }
  // A first start other than 0 means a non-empty fragment precedes any frame start, so the split
  // fails.
  if (starts.size() == count && starts[0] == 0 && out.assign(starts, start)) return Split::done;
  if (!source.error.empty()) {
    err = source.error;
    return Split::refused;
  }
  const std::string found = std::to_string(starts.size()) + " of its fragments begin " + start.shortName + " for " +
                            std::to_string(count) + " frames";
  err = hasTable ? "offset table of the compressed pixel data does not match its fragments, and " + found
                 : "frames of the compressed pixel data cannot be told apart: " + found;
  // `out` may hold a partial split here; checkRleFrames then checks the first fragment's header
  // and the total instead.
  return Split::untold;
}

}  // namespace dcmSDK::detail
