// The frames of JPEG 2000 pixel data decoded into native samples, for the
// reader and for the sender's transcoder alike.
#include <bit>
#include <cstring>

#include "dcmsdk/src/internal.h"

#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

namespace dcmSDK::detail {

namespace {

const uint8_t kCodeStreamStart[] = {0xFF, 0x4F, 0xFF, 0x51};              // SOC, SIZ
const uint8_t kJp2Start[] = {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' '};  // the JP2 signature box

// A bare code stream or a JP2 file begins here.
bool beginsCodeStream(const uint8_t* p, size_t n) {
  return (n >= sizeof kCodeStreamStart && std::memcmp(p, kCodeStreamStart, sizeof kCodeStreamStart) == 0) ||
         (n >= sizeof kJp2Start && std::memcmp(p, kJp2Start, sizeof kJp2Start) == 0);
}

const FrameStart kJ2kFrameStart{beginsCodeStream, "a JPEG 2000 code stream", "a code stream"};

}  // namespace

bool decodeJ2kFrames(DcmPixelSequence* seq, const J2kLayout& layout, int32_t frames,
                     const std::function<uint8_t*(uint64_t bytes)>& output, std::string& err) {
  Fragments source(seq);
  FragmentFrames split;
  if (splitFrames(seq, source, frames, kJ2kFrameStart, split, err) != Split::done) return false;
  const size_t bps = layout.bitsAllocated > 8 ? 2 : 1;
  const uint64_t frameBytes = uint64_t(layout.width) * uint64_t(layout.height) * uint64_t(layout.comps) * bps;
  const uint64_t total = frameBytes * uint64_t(frames);
  if (total > kMaxElementBytes) {
    err = "decoded image of " + std::to_string(total) + " bytes does not fit a pixel data element";
    return false;
  }
  J2kBudget budget = j2kBudget(layout, uint64_t(frames), source.bytes());
  std::vector<uint8_t> joined;
  // Every frame's headers are checked, with what the frames ask together,
  // before the first is decoded: a file whose later frames are no code
  // streams of this image, or ask more than the file may, is refused before
  // the output of all frames is asked for.
  J2kBudget headers = budget;
  for (size_t k = 0; k < split.count(); ++k) {
    const auto [bytes, len] = split.stream(k, joined);
    if (!bytes && !source.error.empty()) {
      err = source.error;
      return false;
    }
    if (!checkJ2kHeader(bytes, len, layout, headers, err)) {
      err = "frame " + std::to_string(k + 1) + ": " + err;
      return false;
    }
  }
  uint8_t* dst = nullptr;
  for (size_t k = 0; k < split.count(); ++k) {
    const auto [bytes, len] = split.stream(k, joined);
    if (!bytes && !source.error.empty()) {
      err = source.error;
      return false;
    }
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

std::string j2kLabelRefusal(const std::string& stated, int samplesPerPixel) {
  if (stated.empty())
    return "no Photometric Interpretation is stated for " + std::to_string(samplesPerPixel) + " samples a pixel";
  return stated + " cannot describe JPEG 2000 samples, which are decoded at full size";
}

}  // namespace dcmSDK::detail
