// The frames of encapsulated pixel data: which fragments of the pixel
// sequence hold each frame, for the decoders that need to know before they
// run (JPEG 2000, and the checks made of RLE frames).
#include <cstring>

#include "dcmsdk/src/internal.h"

#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

namespace dcmSDK::detail {

size_t FragmentFrames::head(size_t k, uint8_t* out, size_t n) const {
  size_t got = 0;
  for (size_t i = first[k]; i < first[k + 1] && got < n; ++i) {
    const size_t take = std::min<size_t>(n - got, fragments[i].size);
    if (take == 0) continue;
    std::memcpy(out + got, fragments[i].data, take);
    got += take;
  }
  return got;
}

std::pair<const uint8_t*, size_t> FragmentFrames::stream(size_t k, std::vector<uint8_t>& joined) const {
  if (first[k + 1] - first[k] == 1) return {fragments[first[k]].data, fragments[first[k]].size};
  joined.clear();
  for (size_t i = first[k]; i < first[k + 1]; ++i)
    if (fragments[i].size != 0) joined.insert(joined.end(), fragments[i].data, fragments[i].data + fragments[i].size);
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
    if (!start.begins(bytes, head(k, bytes, sizeof bytes))) return k;
  }
  return count();
}

bool FragmentFrames::assign(const std::vector<uint64_t>& starts, const FrameStart& start) {
  const size_t n = fragments.size(), count = starts.size();
  first.clear();
  size_t fi = 0;
  for (size_t k = 0; k < count; ++k) {
    if (fi >= n || fragments[fi].offset != starts[k] || (k > 0 && starts[k] <= starts[k - 1])) return false;
    first.push_back(fi);
    const uint64_t end = k + 1 < count ? starts[k + 1] : UINT64_MAX;
    while (fi < n && fragments[fi].offset < end) ++fi;
  }
  first.push_back(n);
  return firstNotBegun(start) == count;
}

bool fragmentAt(DcmPixelSequence* seq, unsigned long i, const uint8_t*& data, uint32_t& len, std::string& err) {
  DcmPixelItem* it = nullptr;
  if (!seq || seq->getItem(it, i).bad() || !it) {
    err = "compressed pixel data fragment missing";
    return false;
  }
  // An empty fragment keeps no data array: its pointer stays null.
  Uint8* p = nullptr;
  len = it->getLength();
  if (len && (it->getUint8Array(p).bad() || !p)) {
    err = "compressed pixel data fragment unreadable";
    return false;
  }
  data = p;
  return true;
}

bool splitFrames(DcmPixelSequence* seq, int32_t frames, const FrameStart& start, FragmentFrames& out,
                 std::string& err) {
  const unsigned long items = seq ? seq->card() : 0;
  if (items < 2) {
    err = "compressed pixel data holds no fragment";
    return false;
  }
  const uint64_t fragments = items - 1;
  if (frames < 1 || uint64_t(frames) > fragments) {
    err = "Number of Frames is " + std::to_string(frames) + ", the compressed pixel data holds " +
          std::to_string(fragments) + (fragments == 1 ? " fragment" : " fragments");
    return false;
  }
  out = FragmentFrames{};
  out.fragments.reserve(fragments);
  uint64_t pos = 0;
  for (unsigned long i = 1; i < items; ++i) {
    const uint8_t* p = nullptr;
    uint32_t len = 0;
    if (!fragmentAt(seq, i, p, len, err)) return false;
    out.fragments.push_back({p, len, pos});
    pos += 8 + uint64_t(len);
    out.bytes += len;
  }
  const size_t n = out.fragments.size(), count = static_cast<size_t>(frames);
  if (count == 1 || n == count) {
    for (size_t k = 0; k < count; ++k) out.first.push_back(k);
    out.first.push_back(n);
    const size_t bad = out.firstNotBegun(start);
    if (bad == count) return true;
    err = "frame " + std::to_string(bad + 1) + ": not " + start.name;
    return false;
  }
  // Several fragments to some frame: where each frame starts, from the
  // offset table when it has an entry per frame and they fit the fragments.
  DcmPixelItem* table = nullptr;
  Uint8* tp = nullptr;
  const bool hasTable = seq->getItem(table, 0).good() && table &&
                        uint64_t(table->getLength()) == uint64_t(count) * 4 && table->getUint8Array(tp).good() && tp;
  if (hasTable) {
    std::vector<uint64_t> starts;
    starts.reserve(count);
    for (size_t k = 0; k < count; ++k)
      starts.push_back(uint64_t(tp[4 * k]) | uint64_t(tp[4 * k + 1]) << 8 | uint64_t(tp[4 * k + 2]) << 16 |
                       uint64_t(tp[4 * k + 3]) << 24);
    if (out.assign(starts, start)) return true;
  }
  // Else from the fragments that begin a frame; empty fragments before the
  // first of them hold nothing, and go with the first frame.
  std::vector<uint64_t> starts;
  bool emptySoFar = true;
  for (const FragmentFrames::Fragment& f : out.fragments) {
    uint8_t bytes[FrameStart::kLooksAt];
    const size_t got = std::min<size_t>(sizeof bytes, f.size);
    if (got) std::memcpy(bytes, f.data, got);
    if (start.begins(bytes, got)) starts.push_back(starts.empty() && emptySoFar ? 0 : f.offset);
    emptySoFar = emptySoFar && f.size == 0;
  }
  if (starts.size() == count && starts[0] == 0 && out.assign(starts, start)) return true;
  const std::string found = std::to_string(starts.size()) + " of its fragments begin " + start.shortName + " for " +
                            std::to_string(count) + " frames";
  err = hasTable ? "offset table of the compressed pixel data does not match its fragments, and " + found
                 : "frames of the compressed pixel data cannot be told apart: " + found;
  return false;
}

}  // namespace dcmSDK::detail
