// The frames of JPEG, JPEG-LS and RLE pixel data against the image's
// attributes, before the toolkit's decoders, which size their output of all
// frames by those attributes, see them.
#include <algorithm>

#include "dcmsdk/src/internal.h"

#include <dcmtk/dcmdata/dcpixseq.h>

namespace dcmSDK::detail {

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// An RLE frame begins with its header: the number of segments (1 to 15),
// then the offset of each, the first past the header's 64 bytes.
constexpr uint32_t kRleHeaderBytes = 64;
constexpr uint32_t kRleMaxSegments = 15;
// The longest run of the scheme, 128 equal bytes, takes 2 bytes: no segment
// codes more than 64 bytes for each of its own.
constexpr uint64_t kRleMostPerByte = 64;

bool beginsRleFrame(const uint8_t* p, size_t n) {
  if (n < 8) return false;
  const uint32_t segments = le32(p);
  return segments >= 1 && segments <= kRleMaxSegments && le32(p + 4) >= kRleHeaderBytes;
}

const FrameStart kRleFrameStart{beginsRleFrame, "an RLE frame", "an RLE frame"};

// Each frame's header holds a segment for every byte of every sample (the
// decoder fills a plane of Rows x Columns bytes from each), at offsets that
// rise within the frame, each segment long enough to fill its plane.
bool checkRleFrames(DcmPixelSequence* seq, const PixelInfo& info, uint64_t frames, std::string& err) {
  if (info.bitsAllocated % 8 != 0) {
    err = "RLE codes whole bytes only, Bits Allocated is " + std::to_string(info.bitsAllocated);
    return false;
  }
  FragmentFrames split;
  if (!splitFrames(seq, int32_t(frames), kRleFrameStart, split, err)) return false;
  const uint32_t bytesPerSample = info.bitsAllocated / 8;
  const uint64_t expected = uint64_t(info.spp) * bytesPerSample;
  const uint64_t plane = uint64_t(info.rows) * info.cols;
  for (size_t k = 0; k < split.count(); ++k) {
    const std::string frame = "frame " + std::to_string(k + 1) + ": ";
    // The decoder takes the header from the frame's first fragment alone.
    const FragmentFrames::Fragment& f0 = split.fragments[split.first[k]];
    if (f0.size < kRleHeaderBytes) {
      err = frame + "RLE header is cut off: the frame's first fragment holds " + std::to_string(f0.size) +
            " of its 64 bytes";
      return false;
    }
    uint32_t h[16];
    for (int i = 0; i < 16; ++i) h[i] = le32(f0.data + 4 * i);
    if (h[0] != expected) {
      err = frame + "RLE header holds " + std::to_string(h[0]) + (h[0] == 1 ? " segment, " : " segments, ") +
            std::to_string(expected) + " expected (" + std::to_string(info.spp) +
            (info.spp == 1 ? " sample of " : " samples of ") + std::to_string(bytesPerSample) +
            (bytesPerSample == 1 ? " byte)" : " bytes)");
      return false;
    }
    const uint64_t frameBytes = split.bytesOf(k);
    for (uint32_t s = 0; s < h[0]; ++s) {
      const uint64_t begin = h[1 + s];
      const std::string seg = "RLE segment " + std::to_string(s + 1) + " begins at byte " + std::to_string(begin);
      if (begin < kRleHeaderBytes) {
        err = frame + seg + ", inside the header";
        return false;
      }
      if (begin >= frameBytes) {
        err = frame + seg + ", past the frame's " + std::to_string(frameBytes) + " bytes";
        return false;
      }
    }
    for (uint32_t s = 0; s < h[0]; ++s) {
      const uint64_t begin = h[1 + s], end = s + 1 < h[0] ? h[2 + s] : frameBytes;
      if (end <= begin) {
        err = frame + "RLE segment offsets do not rise: segment " + std::to_string(s + 1) + " at byte " +
              std::to_string(begin) + ", segment " + std::to_string(s + 2) + " at byte " + std::to_string(end);
        return false;
      }
      if (plane > kRleMostPerByte * (end - begin)) {
        err = frame + "RLE segment " + std::to_string(s + 1) + " holds " + std::to_string(end - begin) +
              " bytes, which code at most " + std::to_string(kRleMostPerByte * (end - begin)) + " of the " +
              std::to_string(info.rows) + "x" + std::to_string(info.cols) + " that Rows and Columns ask";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::string compressionName(E_TransferSyntax xs) {
  if (isJpegProcess(xs)) return "JPEG";
  if (isJpegLs(xs)) return "JPEG-LS";
  if (xs == EXS_RLELossless) return "RLE";
  if (isJpeg2000(xs)) return "JPEG 2000";
  return xferName(xs);
}

bool decodedToAttributes(E_TransferSyntax xs) { return isJpegProcess(xs) || isJpegLs(xs) || xs == EXS_RLELossless; }

bool checkCompressedFrames(DcmPixelSequence* seq, const PixelInfo& info, std::string& err) {
  if (!decodedToAttributes(info.xfer)) return true;
  const uint64_t fragments = seq && seq->card() > 1 ? seq->card() - 1 : 0;
  if (fragments == 0) {
    err = "compressed pixel data holds no fragment";
    return false;
  }
  // The decoders take no more frames than there are fragments, and tell the
  // frame count they decoded; a file that overstates its frames shows those
  // it holds.
  const uint64_t frames = std::min<uint64_t>(uint64_t(std::max<int32_t>(info.frames, 1)), fragments);
  // Below 2^62 whatever the attributes say; the frames are counted apart so
  // that nothing wraps.
  const uint64_t frameBytes = uint64_t(info.rows) * info.cols * info.spp * ((info.bitsAllocated + 7) / 8);
  if (frameBytes > kMaxElementBytes / frames) {
    err = "decoded image of " + std::to_string(frames) + " x " + std::to_string(frameBytes) +
          " bytes does not fit a pixel data element";
    return false;
  }
  return info.xfer == EXS_RLELossless ? checkRleFrames(seq, info, frames, err)
                                      : checkJpegFamilyFrames(seq, info, frames, err);
}

}  // namespace dcmSDK::detail
