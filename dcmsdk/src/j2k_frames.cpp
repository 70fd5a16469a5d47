// The frames of JPEG 2000 pixel data: which fragments of the pixel sequence
// hold each frame's code stream, and their decoding into native samples, for
// the reader and for the sender's transcoder alike.
#include <bit>
#include <cstring>

#include "dcmsdk/src/internal.h"

#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

namespace dcmSDK::detail {

namespace {

// The largest value one element can hold (its length field is 32 bits, the
// largest even length below the undefined length).
constexpr uint64_t kMaxElementBytes = 0xFFFFFFFEu;

struct Fragment {
  const uint8_t* data;
  uint32_t size;
  uint64_t offset;  // from the first fragment's item tag, as the offset table counts
};

// The fragments of each frame, taken where DCMTK holds them (not copied).
struct Frames {
  std::vector<Fragment> fragments;  // after the offset table, in order
  std::vector<size_t> first;        // each frame's first fragment, then fragments.size()
  uint64_t bytes = 0;               // of all fragments

  size_t count() const { return first.size() - 1; }

  // The first n bytes of frame k (fewer when the frame is shorter). An
  // empty fragment has no data pointer and adds nothing.
  size_t head(size_t k, uint8_t* out, size_t n) const {
    size_t got = 0;
    for (size_t i = first[k]; i < first[k + 1] && got < n; ++i) {
      const size_t take = std::min<size_t>(n - got, fragments[i].size);
      if (take == 0) continue;
      std::memcpy(out + got, fragments[i].data, take);
      got += take;
    }
    return got;
  }

  // Frame k's code stream: its fragment itself, or its fragments joined in
  // `joined`.
  std::pair<const uint8_t*, size_t> stream(size_t k, std::vector<uint8_t>& joined) const {
    if (first[k + 1] - first[k] == 1) return {fragments[first[k]].data, fragments[first[k]].size};
    joined.clear();
    for (size_t i = first[k]; i < first[k + 1]; ++i)
      if (fragments[i].size != 0)
        joined.insert(joined.end(), fragments[i].data, fragments[i].data + fragments[i].size);
    return {joined.data(), joined.size()};
  }

  // Frames from where each begins (`starts`, as the offset table counts):
  // false unless every start is where a fragment begins, the starts rise,
  // and every frame begins with a code stream.
  bool assign(const std::vector<uint64_t>& starts) {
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
    return firstNotCodeStream() == count;
  }

  // The first frame that does not begin with a code stream, or count().
  size_t firstNotCodeStream() const;
};

const uint8_t kCodeStreamStart[] = {0xFF, 0x4F, 0xFF, 0x51};              // SOC, SIZ
const uint8_t kJp2Start[] = {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' '};  // the JP2 signature box

// A bare code stream or a JP2 file begins here.
bool beginsCodeStream(const uint8_t* p, size_t n) {
  return (n >= sizeof kCodeStreamStart && std::memcmp(p, kCodeStreamStart, sizeof kCodeStreamStart) == 0) ||
         (n >= sizeof kJp2Start && std::memcmp(p, kJp2Start, sizeof kJp2Start) == 0);
}

size_t Frames::firstNotCodeStream() const {
  for (size_t k = 0; k < count(); ++k) {
    uint8_t bytes[sizeof kJp2Start];
    if (!beginsCodeStream(bytes, head(k, bytes, sizeof bytes))) return k;
  }
  return count();
}

// Splits the fragments of the pixel sequence into `frames` frames: every
// fragment for a single frame, one fragment a frame, else by the offset
// table, else (no table, or one that does not fit the fragments, as some
// writers leave it) where a code stream begins. A fragment never holds
// parts of two frames, so a frame count beyond the fragments is refused
// before anything is sized by it; so is a frame that does not begin with a
// code stream, before any frame is decoded.
bool splitFrames(DcmPixelSequence* seq, int32_t frames, Frames& out, std::string& err) {
  const unsigned long items = seq->card();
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
  out.fragments.reserve(fragments);
  uint64_t pos = 0;
  for (unsigned long i = 1; i < items; ++i) {
    DcmPixelItem* it = nullptr;
    if (seq->getItem(it, i).bad() || !it) {
      err = "compressed pixel data fragment missing";
      return false;
    }
    // An empty fragment keeps no data array: its pointer stays null.
    Uint8* p = nullptr;
    const Uint32 len = it->getLength();
    if (len && (it->getUint8Array(p).bad() || !p)) {
      err = "compressed pixel data fragment unreadable";
      return false;
    }
    out.fragments.push_back({p, len, pos});
    pos += 8 + uint64_t(len);
    out.bytes += len;
  }
  const size_t n = out.fragments.size(), count = static_cast<size_t>(frames);
  out.first.clear();
  if (count == 1 || n == count) {
    for (size_t k = 0; k < count; ++k) out.first.push_back(k);
    out.first.push_back(n);
    const size_t bad = out.firstNotCodeStream();
    if (bad == count) return true;
    err = "frame " + std::to_string(bad + 1) + ": not a JPEG 2000 code stream";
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
    if (out.assign(starts)) return true;
  }
  // Else from the fragments that begin a code stream; empty fragments before
  // the first of them hold nothing, and go with the first frame.
  std::vector<uint64_t> starts;
  bool emptySoFar = true;
  for (const Fragment& f : out.fragments) {
    if (beginsCodeStream(f.data, f.size)) starts.push_back(starts.empty() && emptySoFar ? 0 : f.offset);
    emptySoFar = emptySoFar && f.size == 0;
  }
  if (starts.size() == count && starts[0] == 0 && out.assign(starts)) return true;
  const std::string found = std::to_string(starts.size()) + " of its fragments begin a code stream for " +
                            std::to_string(count) + " frames";
  err = hasTable ? "offset table of the compressed pixel data does not match its fragments, and " + found
                 : "frames of the compressed pixel data cannot be told apart: " + found;
  return false;
}

}  // namespace

bool decodeJ2kFrames(DcmPixelSequence* seq, const J2kLayout& layout, int32_t frames,
                     const std::function<uint8_t*(uint64_t bytes)>& output, std::string& err) {
  Frames split;
  if (!seq || !splitFrames(seq, frames, split, err)) return false;
  const size_t bps = layout.bitsAllocated > 8 ? 2 : 1;
  const uint64_t frameBytes = uint64_t(layout.width) * uint64_t(layout.height) * uint64_t(layout.comps) * bps;
  const uint64_t total = frameBytes * uint64_t(frames);
  if (total > kMaxElementBytes) {
    err = "decoded image of " + std::to_string(total) + " bytes does not fit a pixel data element";
    return false;
  }
  J2kBudget budget = j2kBudget(layout, uint64_t(frames), split.bytes);
  std::vector<uint8_t> joined;
  // Every frame's headers are checked, with what the frames ask together,
  // before the first is decoded: a file whose later frames are no code
  // streams of this image, or ask more than the file may, is refused before
  // the output of all frames is asked for.
  J2kBudget headers = budget;
  for (size_t k = 0; k < split.count(); ++k) {
    const auto [bytes, len] = split.stream(k, joined);
    if (!checkJ2kHeader(bytes, len, layout, headers, err)) {
      err = "frame " + std::to_string(k + 1) + ": " + err;
      return false;
    }
  }
  uint8_t* dst = nullptr;
  for (size_t k = 0; k < split.count(); ++k) {
    const auto [bytes, len] = split.stream(k, joined);
    J2kFrame fr;
    if (!decodeJ2k(bytes, len, layout, budget, fr, err)) {
      err = "frame " + std::to_string(k + 1) + ": " + err;
      return false;
    }
    if (fr.data.size() != frameBytes) {
      err = "frame " + std::to_string(k + 1) + ": JPEG 2000 frame has an unexpected size";
      return false;
    }
    // The first frame has borne out the header's size: only now is the
    // output of all frames asked for.
    if (!dst && !(dst = output(total))) {
      err = "no memory for " + std::to_string(total) + " bytes of decoded pixels";
      return false;
    }
    uint8_t* to = dst + frameBytes * k;
    if (bps == 1 || std::endian::native == std::endian::little) {
      std::memcpy(to, fr.data.data(), frameBytes);
    } else {
      for (size_t i = 0; i < frameBytes; i += 2) {
        const uint16_t v = uint16_t(fr.data[i] | fr.data[i + 1] << 8);
        std::memcpy(to + i, &v, 2);
      }
    }
  }
  return true;
}

std::string j2kDecodedPhotometric(const std::string& stated, int samplesPerPixel) {
  if (stated.empty()) return photometricOrDefault(stated, samplesPerPixel);
  if (samplesPerPixel != 3) return stated;
  if (stated == "YBR_RCT" || stated == "YBR_ICT") return "RGB";  // the decoder undoes the colour transform
  if (stated == "YBR_FULL_422") return "YBR_FULL";               // every component comes at full size
  if (stated == "YBR_PARTIAL_422" || stated == "YBR_PARTIAL_420") return "";
  return stated;
}

}  // namespace dcmSDK::detail
