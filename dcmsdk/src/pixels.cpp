// Pixel description and conversion of compressed pixel data to native form.
#include <algorithm>
#include <memory>

#include "dcmsdk/src/internal.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

namespace dcmSDK::detail {

namespace {

// Largest decoded image accepted (all frames); keeps hostile headers from
// asking for absurd allocations.
constexpr uint64_t kMaxDecodedBytes = uint64_t(4) << 30;

// Reads the UID from the file meta header rather than the dataset; the result is empty when there
// is no file format object, no meta header or no Transfer Syntax UID there.
std::string metaXferUid(LoadedFile& f) {
  OFString uid;
  if (f.ff && f.ff->getMetaInfo()) f.ff->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
  return std::string(uid.c_str());
}

// Searches only the top level of the dataset (OFFalse turns off the search into items), and
// returns null unless the element found really is a pixel data element, so the static_cast only
// ever sees that type.
DcmPixelData* pixelElement(DcmDataset* ds) {
  DcmElement* el = nullptr;
  if (ds->findAndGetElement(DCM_PixelData, el, OFFalse).bad() || !el) return nullptr;
  if (el->ident() != EVR_PixelData) return nullptr;
  return static_cast<DcmPixelData*>(el);
}

// Decodes every JPEG 2000 frame into a fresh pixel element, swaps it in for the compressed one and
// rewrites info to describe native data. Until the insert succeeds the unique_ptr owns the new
// element, so any early return frees the partly filled buffer.
bool j2kToNative(LoadedFile& f, PixelInfo& info, std::string& err) {
  DcmDataset* ds = f.ds();
  DcmPixelData* px = pixelElement(ds);
  DcmPixelSequence* seq = nullptr;
  if (!px || px->getEncapsulatedRepresentation(info.xfer, nullptr, seq).bad() || !seq) {
    err = "JPEG 2000 pixel data is not encapsulated";
    return false;
  }
  // An empty result marks a colour model and sample count that is refused; j2kLabelRefusal
  // supplies the reason text.
  const std::string photometric = j2kDecodedPhotometric(info.photometric, info.spp);
  if (photometric.empty()) {
    err = j2kLabelRefusal(info.photometric, info.spp);
    return false;
  }
  // The frames are decoded straight into the new element, which replaces
  // the compressed one once all are done.
  const bool words = info.bitsAllocated > 8;
  auto decoded = std::make_unique<DcmPixelData>(DCM_PixelData);
  // Called by decodeJ2kFrames with a byte count; it allocates the new element's buffer of that
  // size and returns its start, or null when the toolkit cannot create the array.
  auto output = [&](uint64_t bytes) -> uint8_t* {
    if (words) {
      Uint16* w = nullptr;
      return decoded->createUint16Array(Uint32(bytes / 2), w).good() ? reinterpret_cast<uint8_t*>(w) : nullptr;
    }
    Uint8* b = nullptr;
    return decoded->createUint8Array(Uint32(bytes), b).good() ? b : nullptr;
  };
  const J2kLayout layout{info.cols, info.rows, info.spp, info.bitsAllocated};
  if (!decodeJ2kFrames(seq, layout, info.frames, output, err)) return false;
  // OFTrue replaces the existing Pixel Data element. Once this succeeds the dataset owns the
  // element, which is why release() follows; on failure the unique_ptr still frees it.
  OFCondition c = ds->insert(decoded.get(), OFTrue);
  if (c.bad()) {
    err = std::string("cannot store decoded pixels: ") + c.text();
    return false;
  }
  decoded.release();
  if (info.spp == 3) {
    // Samples come interleaved.
    if (photometric != info.photometric) ds->putAndInsertString(DCM_PhotometricInterpretation, photometric.c_str());
    info.photometric = photometric;
    ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    info.planar = 0;
  }
  // From here info describes explicit little endian native pixels, so later steps such as
  // checkNativeLength treat the data as uncompressed.
  info.encapsulated = false;
  info.xfer = EXS_LittleEndianExplicit;
  // The dataset now holds native pixels only: later calls must see it so.
  ds->updateOriginalXfer();
  return true;
}

}  // namespace

// Supplies a colour model only when none is stated: 1 sample gives MONOCHROME2, 3 give RGB, and
// any other count stays empty, which pixelTypeOf reports as no Photometric Interpretation.
std::string photometricOrDefault(const std::string& stated, int samplesPerPixel) {
  if (!stated.empty()) return stated;
  return samplesPerPixel == 1 ? "MONOCHROME2" : samplesPerPixel == 3 ? "RGB" : "";
}

// Expected native size in 64 bits: rows x cols x samples x whole bytes per sample x frames. A
// three-sample model ending in _422 counts 2 samples per pixel, since chroma is shared by pixel
// pairs: 100 x 100, 8 bits, one frame gives 20000 bytes instead of 30000. 12 bits allocated count
// as (12+7)/8 = 2 bytes.
uint64_t nativeBytes(const PixelInfo& info) {
  uint64_t perFrame = uint64_t(info.rows) * info.cols;
  const std::string& pi = info.photometric;
  bool sub422 = pi.size() > 4 && pi.compare(pi.size() - 4, 4, "_422") == 0;
  perFrame *= (info.spp == 3 && sub422) ? 2 : info.spp;
  return perFrame * ((info.bitsAllocated + 7) / 8) * uint64_t(info.frames);
}

// Fails when the element is missing, its length is undefined, lengthFits rejects it, or it is
// shorter than nativeBytes; longer data passes. In the first two failure cases the message reports
// 0 bytes held.
bool checkNativeLength(LoadedFile& f, const PixelInfo& info, std::string& err) {
  DcmPixelData* px = pixelElement(f.ds());
  if (!px) {
    err = "no pixel data";
    return false;
  }
  const uint64_t need = nativeBytes(info);
  const Uint32 have = px->getLengthField();
  if (have == DCM_UndefinedLength || !lengthFits(f, px) || have < need) {
    err = "pixel data holds " + std::to_string(have == DCM_UndefinedLength || !lengthFits(f, px) ? 0 : have) +
          " bytes, " + std::to_string(need) + " needed";
    return false;
  }
  return true;
}

// Resets info, then reads each field with a fallback so only zero Rows or Columns and a missing or
// zero Bits Allocated fail. Bits Stored that is missing, 0 or above Bits Allocated becomes Bits
// Allocated; a High Bit outside the stored range becomes Bits Stored - 1: with 16 allocated, 12
// stored and High Bit 4, 4+1 < 12 so it becomes 11. On failure info is already partly filled.
bool readImageLayout(DcmItem* ds, PixelInfo& info, std::string& err) {
  info = PixelInfo{};
  if (ds->findAndGetUint16(DCM_Rows, info.rows).bad()) info.rows = 0;
  if (ds->findAndGetUint16(DCM_Columns, info.cols).bad()) info.cols = 0;
  if (ds->findAndGetUint16(DCM_SamplesPerPixel, info.spp).bad()) {
    info.spp = 1;
    info.sppStated = false;
  }
  const bool bitsStated = ds->findAndGetUint16(DCM_BitsAllocated, info.bitsAllocated).good();
  if (!bitsStated) info.bitsAllocated = 0;
  if (ds->findAndGetUint16(DCM_BitsStored, info.bitsStored).bad() || info.bitsStored == 0 ||
      info.bitsStored > info.bitsAllocated)
    info.bitsStored = info.bitsAllocated;
  if (ds->findAndGetUint16(DCM_HighBit, info.highBit).bad() || info.highBit >= info.bitsAllocated ||
      info.highBit + 1 < info.bitsStored)
    info.highBit = info.bitsStored ? info.bitsStored - 1 : 0;
  if (ds->findAndGetUint16(DCM_PixelRepresentation, info.pixelRep).bad()) info.pixelRep = 0;
  if (ds->findAndGetUint16(DCM_PlanarConfiguration, info.planar).bad()) info.planar = 0;
  Sint32 frames = 1;
  // Missing, unreadable or below-1 frame counts all mean a single frame.
  if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
  info.frames = frames;
  OFString pi;
  ds->findAndGetOFString(DCM_PhotometricInterpretation, pi);
  info.photometric = photometricOrDefault(pi.c_str(), info.spp);
  if (info.rows == 0 || info.cols == 0) {
    err = "Rows or Columns missing or zero";
    return false;
  }
  if (info.bitsAllocated == 0) {
    err = bitsStated ? "Bits Allocated is 0" : "Bits Allocated missing";
    return false;
  }
  return true;
}

// Reads the layout first, then rejects a meta transfer syntax UID the toolkit does not know (an
// absent UID is let through), takes info.xfer from the dataset's original transfer syntax,
// requires a pixel element, and finally applies the size limit.
bool readPixelInfo(LoadedFile& f, PixelInfo& info, std::string& err) {
  DcmDataset* ds = f.ds();
  if (!ds) {
    err = "no file loaded";
    return false;
  }
  if (!readImageLayout(ds, info, err)) return false;
  std::string uid = metaXferUid(f);
  if (!uid.empty() && DcmXfer(uid.c_str()).getXfer() == EXS_Unknown) {
    err = "transfer syntax " + uid + " is not supported";
    return false;
  }
  info.xfer = ds->getOriginalXfer();
  DcmPixelData* px = pixelElement(ds);
  if (!px) {
    err = "no pixel data";
    return false;
  }
  info.encapsulated = DcmXfer(info.xfer).isEncapsulated();
  // Compressed frames are decoded no more than there are fragments: the
  // toolkit's decoders stop there, and JPEG 2000 refuses more.
  uint64_t frames = uint64_t(info.frames);
  DcmPixelSequence* seq = nullptr;
  // The first item of a pixel sequence is the offset table, so card() - 1 is the fragment count:
  // 100 stated frames with 11 items are counted as 10. With one item or none the stated count
  // stays.
  if (info.encapsulated && px->getEncapsulatedRepresentation(info.xfer, nullptr, seq).good() && seq &&
      seq->card() > 1)
    frames = std::min<uint64_t>(frames, seq->card() - 1);
  // Sizes the fully decoded image with every sample stored, capped at 4 GiB: 4096 x 4096 x 3
  // samples x 2 bytes x 50 frames = 5033164800 bytes, which is refused.
  const uint64_t bytes = uint64_t(info.rows) * info.cols * info.spp * ((info.bitsAllocated + 7) / 8) * frames;
  if (bytes > kMaxDecodedBytes) {
    err = "image of " + std::to_string(bytes) + " bytes is too large";
    return false;
  }
  return true;
}

// Only checks; makeNative does the conversion. 8-bit single samples map to PIXEL_8, or PIXEL_RGB
// for a palette image; 16-bit single non-palette samples to PIXEL_16; 8-bit three-sample data to
// PIXEL_RGB; all else, such as 16-bit palette or 16-bit colour, is refused. Compressed data must
// then be JPEG 2000 or a syntax the registered codecs can turn into explicit little endian.
bool pixelTypeOf(const PixelInfo& info, dcmReader::PixelType& type, std::string& err) {
  bool palette = info.photometric == "PALETTE COLOR";
  if (info.spp == 1 && info.bitsAllocated == 8)
    type = palette ? dcmReader::PIXEL_RGB : dcmReader::PIXEL_8;
  else if (info.spp == 1 && info.bitsAllocated == 16 && !palette)
    type = dcmReader::PIXEL_16;
  else if (info.spp == 3 && info.bitsAllocated == 8)
    type = dcmReader::PIXEL_RGB;
  else {
    err = "unsupported pixel layout: " + std::to_string(info.spp) + " samples of " +
          std::to_string(info.bitsAllocated) + " bits, " +
          (info.photometric.empty() ? "no Photometric Interpretation" : info.photometric);
    return false;
  }
  if (info.encapsulated && !isJpeg2000(info.xfer) &&
      !DcmCodecList::canChangeCoding(info.xfer, EXS_LittleEndianExplicit)) {
    err = "transfer syntax " + xferName(info.xfer) + " cannot be decoded";
    return false;
  }
  return true;
}

// Native data is returned untouched. JPEG 2000 goes through the file's own decoder; other syntaxes
// go through the toolkit's chooseRepresentation, after which info is read again from the dataset.
bool makeNative(LoadedFile& f, PixelInfo& info, std::string& err) {
  if (!info.encapsulated) return true;
  if (isJpeg2000(info.xfer)) {
    if (!j2kToNative(f, info, err)) {
      err = "JPEG 2000 decoding failed: " + err;
      return false;
    }
    return true;
  }
  if (!DcmCodecList::canChangeCoding(info.xfer, EXS_LittleEndianExplicit)) {
    err = "transfer syntax " + xferName(info.xfer) + " cannot be decoded";
    return false;
  }
  DcmPixelData* px = pixelElement(f.ds());
  E_TransferSyntax current = EXS_Unknown;
  const DcmRepresentationParameter* param = nullptr;
  if (px) px->getCurrentRepresentationKey(current, param);
  // Already decoded by an earlier call: nothing left to check.
  if (decodedToAttributes(info.xfer) && px && DcmXfer(current).isEncapsulated()) {
    DcmPixelSequence* seq = nullptr;
    if (px->getEncapsulatedRepresentation(info.xfer, nullptr, seq).bad() || !seq) {
      err = compressionName(info.xfer) + " pixel data is not encapsulated";
      return false;
    }
    // Validates the compressed frames before the toolkit decoder runs, so a bad stream fails with
    // a message naming the compression.
    if (!checkCompressedFrames(seq, info, err)) {
      err = compressionName(info.xfer) + " pixel data cannot be decoded: " + err;
      return false;
    }
  }
  OFCondition c = f.ds()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
  if (c.bad()) {
    err = "decoding " + xferName(info.xfer) + " failed: " + c.text();
    return false;
  }
  // Decoders may change the colour model and the planar layout.
  PixelInfo after;
  // Re-reading reapplies the layout checks and the size limit to the decoded pixels; if it fails,
  // info keeps its old values while the dataset already holds decoded data.
  if (!readPixelInfo(f, after, err)) return false;
  // readPixelInfo takes the transfer syntax from the dataset's original one, so both fields are
  // set here to describe the decoded data whatever that reports.
  after.xfer = EXS_LittleEndianExplicit;
  after.encapsulated = false;
  info = after;
  return true;
}

}  // namespace dcmSDK::detail
