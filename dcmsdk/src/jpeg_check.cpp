// Marker structure of JPEG streams (baseline, extended, lossless) and of
// JPEG-LS streams, checked before a stream reaches the toolkit's decoders.
// The JPEG decoder walks the markers ahead of the frame header to learn the
// sample precision and never gets past some misplaced ones (TEM spins for
// ever), so anything but a well-formed header up to the first scan is
// refused here with the reason. Both decoders size their output of all
// frames by the image's attributes before they read a stream, so each
// frame's own header must state the size those attributes give.
#include <algorithm>
#include <cstdio>

#include "dcmsdk/src/internal.h"

#include <dcmtk/dcmdata/dcpixseq.h>

namespace dcmSDK::detail {

namespace {

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

bool isSof(unsigned m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

constexpr unsigned kSof55 = 0xF7;  // JPEG-LS frame header
constexpr unsigned kLse = 0xF8;    // JPEG-LS preset parameters

bool isApplicationOrComment(unsigned m) { return (m >= 0xE0 && m <= 0xEF) || m == 0xFE; }

enum class Family { jpeg, jpegLs };

const char* nameOf(Family fam) { return fam == Family::jpeg ? "JPEG" : "JPEG-LS"; }

bool isFrameHeader(Family fam, unsigned m) { return fam == Family::jpeg ? isSof(m) : m == kSof55; }

// Markers that carry a length-prefixed segment before the first scan.
bool isHeaderSegment(Family fam, unsigned m) {
  if (fam == Family::jpegLs)
    return m == kSof55 || m == kLse || m == 0xDC /* DNL */ || m == 0xDD /* DRI */ || isApplicationOrComment(m);
  return isSof(m) || m == 0xC4 /* DHT */ || m == 0xCC /* DAC */ || m == 0xDB /* DQT */ || m == 0xDC /* DNL */ ||
         m == 0xDD /* DRI */ || m == 0xDE /* DHP */ || m == 0xDF /* EXP */ || isApplicationOrComment(m);
}

// What a frame header states.
struct FrameHeader {
  unsigned marker = 0, precision = 0, height = 0, width = 0, components = 0;
};

enum class Header { ok, bad, cutOff };

Header walkHeader(Family fam, const uint8_t* p, size_t n, FrameHeader& sof, std::string& err) {
  const std::string name = nameOf(fam);
  if (!p || n < 2 || p[0] != 0xFF || p[1] != 0xD8) {
    err = name + " stream does not start with SOI";
    return Header::bad;
  }
  size_t pos = 2;
  bool frameHeader = false;
  for (;;) {
    if (pos >= n) {
      err = name + " stream ends before its first scan";
      return Header::cutOff;
    }
    if (p[pos] != 0xFF) {
      err = name + " stream has no marker at byte " + std::to_string(pos);
      return Header::bad;
    }
    while (pos < n && p[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= n) {
      err = name + " stream ends before its first scan";
      return Header::cutOff;
    }
    const unsigned m = p[pos++];
    const size_t at = pos - 2;
    if (fam == Family::jpegLs && isSof(m)) {
      err = "JPEG-LS stream has the JPEG frame header FF" + hex2(m) + " at byte " + std::to_string(at);
      return Header::bad;
    }
    if (m != 0xDA && !isHeaderSegment(fam, m)) {
      err = name + " stream has marker FF" + hex2(m) + " at byte " + std::to_string(at) +
            (m <= 0xBF || m == 0xC8 || m >= 0xF0 ? " (reserved)" : " (out of place)");
      return Header::bad;
    }
    if (pos + 2 > n) {
      err = name + " segment FF" + hex2(m) + " at byte " + std::to_string(at) + " is cut off";
      return Header::cutOff;
    }
    const size_t len = size_t(p[pos]) << 8 | p[pos + 1];
    if (len < 2 || pos + len > n) {
      err = name + " segment FF" + hex2(m) + " at byte " + std::to_string(at) + " claims " + std::to_string(len) +
            " bytes, " + std::to_string(n - pos) + " remain";
      return len < 2 ? Header::bad : Header::cutOff;
    }
    if (isFrameHeader(fam, m)) {
      if (frameHeader) {
        err = name + " stream has a second frame header at byte " + std::to_string(at);
        return Header::bad;
      }
      if (len < 8) {
        err = name + " frame header at byte " + std::to_string(at) + " is too short";
        return Header::bad;
      }
      frameHeader = true;
      sof.marker = m;
      sof.precision = p[pos + 2];
      sof.height = unsigned(p[pos + 3]) << 8 | p[pos + 4];
      sof.width = unsigned(p[pos + 5]) << 8 | p[pos + 6];
      sof.components = p[pos + 7];
    }
    if (m == 0xDA) {
      if (!frameHeader) {
        err = name + " scan at byte " + std::to_string(at) + " comes before any frame header";
        return Header::bad;
      }
      return Header::ok;  // entropy-coded data follows; the decoder checks it
    }
    pos += len;
  }
}

// Where a frame header disagrees with the image's attributes, what it
// states and what they say; empty when it agrees. The precision may stay
// below Bits Allocated (and above Bits Stored: encoders write 12-bit images
// at a precision of 16).
std::string disagreement(Family fam, const FrameHeader& sof, const PixelInfo& info) {
  std::vector<std::string> what;
  if (sof.height != info.rows)
    what.push_back(std::to_string(sof.height) + (sof.height == 1 ? " row" : " rows") + " where Rows is " +
                   std::to_string(info.rows));
  if (sof.width != info.cols)
    what.push_back(std::to_string(sof.width) + (sof.width == 1 ? " column" : " columns") + " where Columns is " +
                   std::to_string(info.cols));
  if (sof.components != info.spp)
    what.push_back(std::to_string(sof.components) + (sof.components == 1 ? " component" : " components") +
                   (info.sppStated ? " where Samples per Pixel is " + std::to_string(info.spp)
                                   : std::string(" where Samples per Pixel is missing")));
  if (sof.precision > info.bitsAllocated)
    what.push_back("a precision of " + std::to_string(sof.precision) + " bits where Bits Allocated is " +
                   (info.zeroBitsWeighed ? std::string("0") : std::to_string(info.bitsAllocated)));
  if (what.empty()) return "";
  std::string out = std::string("its ") + nameOf(fam) + " frame header states ";
  for (size_t i = 0; i < what.size(); ++i) out += (i ? ", " : "") + what[i];
  return out;
}

// The toolkit's JPEG decoder reads baseline, extended, progressive and
// lossless frames coded with Huffman tables, no larger than 65500 in either
// direction. A Huffman code is at least a bit long: a lossless frame spends
// one at least on every sample, a DCT frame one on every 8 x 8 block of its
// first component (in its sequential scan, or its first DC scan). Real
// encoders reach about half of those floors on blank images, so a frame
// that states twice as much as its bytes could code at the floor is no JPEG
// stream of that size; the decoder would size the image before it finds out.
constexpr unsigned kMostJpegSide = 65500;
constexpr uint64_t kMostDctPixelsPerByte = 1024;
constexpr uint64_t kMostLosslessSamplesPerByte = 16;

// Why the JPEG decoder cannot take a frame of `bytes` whose header states
// `sof`; empty when it can.
std::string beyondDecoder(const FrameHeader& sof, uint64_t bytes) {
  const std::string marker = "FF" + hex2(sof.marker);
  if (sof.marker >= 0xC9)
    return "its JPEG frame header " + marker + " is of an arithmetic-coded process, which the JPEG decoder does not read";
  if (sof.marker >= 0xC5)
    return "its JPEG frame header " + marker + " is of a hierarchical process, which the JPEG decoder does not read";
  if (sof.height > kMostJpegSide || sof.width > kMostJpegSide)
    return "its JPEG frame header states " + std::to_string(sof.height) + "x" + std::to_string(sof.width) +
           " pixels, more than the " + std::to_string(kMostJpegSide) + " a side the JPEG decoder takes";
  const uint64_t pixels = uint64_t(sof.height) * sof.width;
  const std::string size = std::to_string(sof.height) + "x" + std::to_string(sof.width);
  const std::string its = "its " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  if (sof.marker == 0xC3) {
    if (pixels * sof.components > kMostLosslessSamplesPerByte * bytes)
      return its + " cannot code the " + size + "x" + std::to_string(sof.components) +
             " samples its lossless JPEG frame header states (at most " +
             std::to_string(kMostLosslessSamplesPerByte) + " a byte)";
  } else if (pixels > kMostDctPixelsPerByte * bytes) {
    return its + " cannot code the " + size + " pixels its JPEG frame header states (a DCT frame codes at most " +
           std::to_string(kMostDctPixelsPerByte) + " a byte)";
  }
  return "";
}

// Whether fragment i begins a JPEG stream (with SOI).
bool beginsStream(Fragments& src, size_t i) {
  uint8_t b[2];
  return src.read(i, 0, b, 2) == 2 && b[0] == 0xFF && b[1] == 0xD8;
}

// A frame's header is read this far first; on while it runs on.
constexpr size_t kHeaderLooksAt = 4096;

// Every frame starts a fragment with SOI; a frame runs on over the
// fragments that follow until the next such start. Only each frame's
// header is read, from its first bytes. With `layout`, the headers of the
// first `decoded` frames must state its size, in a process and within
// bounds the JPEG decoder takes, and there must be that many frames.
bool checkFrames(Family fam, Fragments& src, const PixelInfo* layout, uint64_t decoded, std::string& err) {
  if (!src.error.empty()) {
    err = src.error;
    return false;
  }
  if (src.count() == 0) {
    err = "compressed pixel data holds no fragment";
    return false;
  }
  // The frame at hand runs over fragments [begin, end).
  size_t begin = 0;
  std::vector<uint8_t> head;
  size_t frame = 0;
  auto finish = [&](size_t end) {
    if (end == begin) return true;
    ++frame;
    uint64_t frameBytes = 0;
    for (size_t i = begin; i < end; ++i) frameBytes += src.size(i);
    std::string why;
    FrameHeader sof;
    Header h = Header::cutOff;
    for (uint64_t want = kHeaderLooksAt;; want *= 8) {
      const size_t n = size_t(std::min<uint64_t>(want, frameBytes));
      head.resize(n);
      head.resize(src.head(begin, end, head.data(), n));
      why.clear();
      h = walkHeader(fam, head.data(), head.size(), sof, why);
      if (h != Header::cutOff || head.size() < n || n == frameBytes) break;
    }
    begin = end;
    if (!src.error.empty()) {
      err = src.error;
      return false;
    }
    if (h == Header::ok && layout && frame <= decoded) {
      why = disagreement(fam, sof, *layout);
      if (why.empty() && fam == Family::jpeg) why = beyondDecoder(sof, frameBytes);
    }
    if (h != Header::ok || !why.empty()) {
      err = "frame " + std::to_string(frame) + ": " + why;
      return false;
    }
    return true;
  };
  for (size_t i = 0; i < src.count(); ++i) {
    const bool starts = beginsStream(src, i);
    if (i == 0 && !starts) {
      err = src.error.empty() ? std::string(nameOf(fam)) + " stream does not start with SOI" : src.error;
      return false;
    }
    if (starts && !finish(i)) return false;
  }
  if (!finish(src.count())) return false;
  if (!src.error.empty()) {
    err = src.error;
    return false;
  }
  if (layout && frame < decoded) {
    err = "Number of Frames is " + std::to_string(layout->frames) + ", the compressed pixel data holds " +
          std::to_string(frame) + (frame == 1 ? " frame" : " frames");
    if (decoded < uint64_t(layout->frames))
      err += " in " + std::to_string(decoded) + (decoded == 1 ? " fragment" : " fragments");
    return false;
  }
  return true;
}

}  // namespace

bool isJpegProcess(E_TransferSyntax xs) { return xs >= EXS_JPEGProcess1 && xs <= EXS_JPEGProcess14SV1; }

bool isJpegLs(E_TransferSyntax xs) { return xs == EXS_JPEGLSLossless || xs == EXS_JPEGLSLossy; }

bool checkJpegFragments(DcmPixelSequence* seq, std::string& err) {
  Fragments src(seq);
  return checkFrames(Family::jpeg, src, nullptr, 0, err);
}

bool checkJpegFamilyFrames(Fragments& src, const PixelInfo& info, uint64_t frames, std::string& err) {
  return checkFrames(isJpegLs(info.xfer) ? Family::jpegLs : Family::jpeg, src, &info, frames, err);
}

}  // namespace dcmSDK::detail
