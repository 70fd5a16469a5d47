// The frames of JPEG, JPEG-LS and RLE pixel data against the image's
// attributes, before the toolkit's decoders, which size their output of all
// frames by those attributes, see them.
#include <algorithm>

#include "dcmsdk/src/internal.h"

#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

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

// The header of the frame that begins with fragment `f0`, for a frame that
// spans at most `frameBytes` bytes (`extent` names them in errors): a
// segment for every byte of every sample (the decoder fills a plane of Rows
// x Columns bytes from each), at offsets that rise within those bytes, each
// segment long enough to fill its plane.
bool checkRleHeader(Fragments& src, size_t f0, uint64_t frameBytes, const std::string& extent,
                    const PixelInfo& info, std::string& err) {
  const uint32_t bytesPerSample = info.bitsAllocated / 8;
  const uint64_t expected = uint64_t(info.spp) * bytesPerSample;
  const uint64_t plane = uint64_t(info.rows) * info.cols;
  // The decoder takes the header from the frame's first fragment alone.
  if (src.size(f0) < kRleHeaderBytes) {
    err = "RLE header is cut off: the frame's first fragment holds " + std::to_string(src.size(f0)) +
          " of its 64 bytes";
    return false;
  }
  uint8_t raw[kRleHeaderBytes];
  if (src.read(f0, 0, raw, sizeof raw) != sizeof raw) {
    err = src.error;
    return false;
  }
  uint32_t h[16];
  for (int i = 0; i < 16; ++i) h[i] = le32(raw + 4 * i);
  if (h[0] != expected) {
    const std::string samples = info.sppStated ? std::to_string(info.spp) + (info.spp == 1 ? " sample of " : " samples of ")
                                               : std::string("Samples per Pixel missing, 1 sample of ");
    err = "RLE header holds " + std::to_string(h[0]) + (h[0] == 1 ? " segment, " : " segments, ") +
          std::to_string(expected) + " expected (" + samples + std::to_string(bytesPerSample) +
          (bytesPerSample == 1 ? " byte)" : " bytes)");
    return false;
  }
  for (uint32_t s = 0; s < h[0]; ++s) {
    const uint64_t begin = h[1 + s];
    const std::string seg = "RLE segment " + std::to_string(s + 1) + " begins at byte " + std::to_string(begin);
    if (begin < kRleHeaderBytes) {
      err = seg + ", inside the header";
      return false;
    }
    if (begin >= frameBytes) {
      err = seg + ", past " + extent;
      return false;
    }
  }
  for (uint32_t s = 0; s < h[0]; ++s) {
    const uint64_t begin = h[1 + s], end = s + 1 < h[0] ? h[2 + s] : frameBytes;
    if (end <= begin) {
      err = "RLE segment offsets do not rise: segment " + std::to_string(s + 1) + " at byte " +
            std::to_string(begin) + ", segment " + std::to_string(s + 2) + " at byte " + std::to_string(end);
      return false;
    }
    if (plane > kRleMostPerByte * (end - begin)) {
      err = "RLE segment " + std::to_string(s + 1) + " holds " + std::to_string(end - begin) +
            " bytes, which code at most " + std::to_string(kRleMostPerByte * (end - begin)) + " of the " +
            std::to_string(info.rows) + "x" + std::to_string(info.cols) + " that Rows and Columns ask";
      return false;
    }
  }
  return true;
}

// Each frame's header against the image's attributes, for `frames` frames
// of `frameBytes` decoded bytes each.
bool checkRleFrames(DcmPixelSequence* seq, Fragments& src, const PixelInfo& info, uint64_t frames,
                    uint64_t frameBytes, std::string& err) {
  if (info.bitsAllocated % 8 != 0) {
    err = "RLE codes whole bytes only, Bits Allocated is " + std::to_string(info.bitsAllocated);
    return false;
  }
  FragmentFrames split;
  const Split how = splitFrames(seq, src, int32_t(frames), kRleFrameStart, split, err);
  if (how == Split::refused) return false;
  if (how == Split::done) {
    for (size_t k = 0; k < split.count(); ++k) {
      const uint64_t bytes = split.bytesOf(k);
      if (!checkRleHeader(src, split.first[k], bytes, "the frame's " + std::to_string(bytes) + " bytes", info, err)) {
        err = "frame " + std::to_string(k + 1) + ": " + err;
        return false;
      }
    }
    return true;
  }
  // Where the frames cannot be told apart, the decoder still finds them:
  // the first frame's header is the first fragment's, and no frame reaches
  // past the fragments. All frames together decode to no more than their
  // bytes can code.
  const std::string untold = err;
  const uint64_t all = src.bytes();
  if (!checkRleHeader(src, 0, all, "the " + std::to_string(all) + " bytes of all fragments", info, err)) {
    err = "frame 1: " + err;
    return false;
  }
  const uint64_t decoded = frameBytes * frames, segments = frameBytes / (uint64_t(info.rows) * info.cols);
  if (decoded > kRleMostPerByte * all) {
    err = untold + "; " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") + " of " +
          std::to_string(info.rows) + "x" + std::to_string(info.cols) + " in " +
          std::to_string(segments) + (segments == 1 ? " segment" : " segments") + " decode to " +
          std::to_string(decoded) + " bytes, more than the " + std::to_string(all) +
          " bytes of its fragments code (at most " + std::to_string(kRleMostPerByte) + " a byte)";
    return false;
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
  Fragments src(seq);
  const bool sound = info.xfer == EXS_RLELossless ? checkRleFrames(seq, src, info, frames, frameBytes, err)
                                                  : checkJpegFamilyFrames(src, info, frames, err);
  // A fragment that could not be read leaves the answer unfounded.
  if (!src.error.empty()) {
    err = src.error;
    return false;
  }
  return sound;
}

}  // namespace dcmSDK::detail
