// Internals of the DICOM library shared by its sources. Only code inside
// dcmsdk/ includes this header (it pulls in DCMTK).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dcmsdk/dcmSDK.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmdata/dcspchrs.h>

class DcmFileCache;

namespace dcmSDK::detail {

// ---- init, callbacks, log -------------------------------------------------------
void ensureInit();              // one-time initialisation (thread-safe)
bool isDestroyed();             // dcmsdk_destroy ran
void logLine(const std::string& text);  // "dcmsdk: " + text to the log sink
Gb2Utf8Callback gb2utf8();
SavePngCallback savePng();
MsgCallback msgSink();          // the message callback, null after the end
void netShutdown();             // stops every network object (library end)

// ---- UTF-8 ---------------------------------------------------------------------
bool isValidUtf8(std::string_view s);
// Replaces every invalid sequence by U+FFFD.
std::string sanitizeUtf8(std::string_view s);
// Copies at most size - 1 bytes of s (valid UTF-8) into buf, cut at a character
// boundary, NUL-terminated. size <= 0 writes nothing.
void copyUtf8(const std::string& s, char* buf, int size);
// Length of the longest prefix of s within max bytes that ends at a boundary.
size_t utf8Prefix(std::string_view s, size_t max);

// ---- walking containers ------------------------------------------------------
// The elements of an item, or the items of a sequence (a pixel sequence's
// fragments too), in order, walked once: the toolkit's getElement(i) and
// getItem(i) each walk the list from its head, so a loop over them costs
// n^2/2 steps. The list's own position moves; nothing else may walk the
// same container meanwhile.
std::vector<DcmObject*> childrenOf(DcmObject& container);

// ---- loaded files --------------------------------------------------------------

// Character set conversion of the texts of a dataset, or of a sequence item
// that declares a Specific Character Set of its own; set up on first use.
struct CharsetState {
  bool ready = false;
  bool declared = false;  // (0008,0005) present, even empty
  bool usable = false;
  std::unique_ptr<DcmSpecificCharacterSet> charset;
  std::vector<std::string> terms;  // values of Specific Character Set
  bool cjkExtensions = false;      // decoded by decodeIso2022
};

// A parsed DICOM file, pixel data left on disk until asked for.
struct LoadedFile {
  std::unique_ptr<DcmFileFormat> ff;
  std::string path;
  uint64_t fileSize = 0;
  // Loading stopped at a Directory Record Sequence, leaving its records out.
  bool directoryRecords = false;
  int language = 0;
  CharsetState charset;
  // Items with a Specific Character Set of their own.
  std::map<const DcmItem*, CharsetState> itemCharsets;

  DcmDataset* ds() const { return ff ? ff->getDataset() : nullptr; }
};

// Loads and sanity-checks a file; on failure returns null with err filled.
std::unique_ptr<LoadedFile> loadDicomFile(const char* path, std::string& err);
// Inside a catch handler: what went wrong while doing `during`, for an error
// text. Every public entry point turns exceptions into failures with it.
std::string exceptionText(const char* during);
// When the meta header of a file announces an encoding (explicit or implicit
// VR) that its dataset does not use, says so; "" otherwise.
std::string encodingMismatch(const char* path, uint64_t fileSize);

// Raw value of an element of a dataset/item as text (no conversion), or false.
bool elementText(LoadedFile& f, DcmItem& item, const DcmTagKey& key, std::string& raw,
                 bool& isBinaryText);
// Converts a raw text of the file's character set to valid UTF-8. The text
// of an element of a sequence item is in the set of the nearest item (that
// one or one it is nested in) that declares its own, else in the dataset's.
std::string toUtf8(LoadedFile& f, const std::string& raw, bool personName, DcmItem* item = nullptr);
// Specific Character Set terms that need the ISO 2022 decoder below (the
// Japanese, Korean and Chinese code extensions).
bool usesCjkCodeExtensions(const std::vector<std::string>& terms);
// Decodes a text in ISO 2022 code extensions into valid UTF-8; the sets of the
// first term are active at the start and after every delimiter ("\", CR, LF,
// FF, TAB, and for person names "^" and "=").
std::string decodeIso2022(std::string_view text, const std::vector<std::string>& terms, bool personName);
// Value as UTF-8 text following the reader's tag rules (top level, PET
// sequence allow-list). False when absent.
bool readTagUtf8(LoadedFile& f, uint16_t group, uint16_t element, std::string& out);
// Value of an element in a functional group macro of one frame's item of the
// Per-frame Functional Groups Sequence (frame 0-based). False when absent.
bool readFrameTagUtf8(LoadedFile& f, int frame, uint16_t group, uint16_t element, std::string& out);
// True when the element's length field fits within the file (guards lazy
// loading of hostile lengths).
bool lengthFits(const LoadedFile& f, DcmElement* el);

// Name of a transfer syntax ("JPEG 2000 Image Compression (Lossless Only)").
std::string xferName(E_TransferSyntax xs);
bool isJpeg2000(E_TransferSyntax xs);

// ---- records of stored files ---------------------------------------------------

// Fills a record as the storage server reports a stored file: the sixteen
// texts with their defaults, folder (getDicomFolder + "/") and file name
// (noUID_ + the hash of the bytes from datasetOffset on, when the file has no
// SOP Instance UID). False when the folder name does not fit.
bool describeLoaded(LoadedFile& file, uint64_t datasetOffset, DCM_MESSAGE& rec);
// False, with the reason, when a value left on disk reaches past the file.
bool holdsDeclaredBytes(LoadedFile& file, std::string& why);
// True for a media directory (DICOMDIR), which lists images and is none.
bool isMediaDirectory(LoadedFile& file);

// ---- pixels --------------------------------------------------------------------

struct PixelInfo {
  uint16_t rows = 0, cols = 0, spp = 1, bitsAllocated = 0, bitsStored = 0, highBit = 0;
  bool sppStated = true;  // false: the file states no Samples per Pixel, taken as 1
  // The file states a Bits Allocated of 0; bitsAllocated holds what the
  // decoders weigh such a file at.
  bool zeroBitsWeighed = false;
  uint16_t pixelRep = 0, planar = 0;
  int32_t frames = 1;
  std::string photometric;
  E_TransferSyntax xfer = EXS_Unknown;
  bool encapsulated = false;
};
bool readPixelInfo(LoadedFile& f, PixelInfo& info, std::string& err);
// What a data set says of its image (Rows, Columns, samples, bits, frames,
// colour), the part of readPixelInfo that needs no file: false with the
// reason when Rows, Columns or Bits Allocated are missing or zero (`info`
// then holds what could be read, 0 for those).
bool readImageLayout(DcmItem* ds, PixelInfo& info, std::string& err);
// The photometric interpretation a file's pixels are taken in: the one it
// states, or for a file that states none MONOCHROME2 for one sample a pixel
// and RGB for three; empty for other sample counts, which no label fits
// without being stated (the reader and the sender decide alike).
std::string photometricOrDefault(const std::string& stated, int samplesPerPixel);

// Type the reader can deliver, or false with the reason.
bool pixelTypeOf(const PixelInfo& info, dcmReader::PixelType& type, std::string& err);

// Turns the file's pixel data into native little-endian form in place
// (DCMTK codecs, or OpenJPEG for JPEG 2000). After success the dataset's
// pixel data is unencapsulated and info describes it.
bool makeNative(LoadedFile& f, PixelInfo& info, std::string& err);

// 8-bit YBR_FULL and YBR_FULL_422 (by pixel, an even pixel count per frame)
// are converted to RGB here, exactly; ybrFullToRgb turns one frame of such
// samples into interleaved RGB.
bool ybrFullCovers(const PixelInfo& info);
void ybrFullToRgb(const PixelInfo& info, const uint8_t* src, uint8_t* dst);

// Bytes the native pixel data must hold for the layout (frames included).
uint64_t nativeBytes(const PixelInfo& info);
// The native pixel data really holds that many bytes (checked before loading).
bool checkNativeLength(LoadedFile& f, const PixelInfo& info, std::string& err);

// The largest value one element can hold (its length field is 32 bits, the
// largest even length below the undefined length).
constexpr uint64_t kMaxElementBytes = 0xFFFFFFFEu;

// ---- frames of encapsulated pixel data ------------------------------------------

// The fragments of a pixel sequence after its offset table: their lengths,
// and their bytes as they are asked for. A value the parser left on disk is
// read in part from the file and stays there, so that a check of a file's
// frames costs what it reads, whatever the size of its pixel data; a
// decoder asks for a fragment whole. A fragment that cannot be read gives
// no bytes and leaves `error` set: whoever reads must look at it before it
// trusts an answer.
class Fragments {
 public:
  explicit Fragments(DcmPixelSequence* seq);
  ~Fragments();
  Fragments(const Fragments&) = delete;
  Fragments& operator=(const Fragments&) = delete;

  size_t count() const { return items_.size(); }
  uint32_t size(size_t i) const { return sizes_[i]; }
  // Of all fragments.
  uint64_t bytes() const { return bytes_; }
  // Copies at most n bytes of fragment i from byte `from` into out; how
  // many (fewer where the fragment ends).
  size_t read(size_t i, uint64_t from, uint8_t* out, size_t n);
  // The first n bytes of fragments [begin, end) as one run (fewer where
  // they end); empty fragments add nothing.
  size_t head(size_t begin, size_t end, uint8_t* out, size_t n);
  // Fragment i loaded whole (null for an empty one); null with `error` set
  // when it cannot be had.
  const uint8_t* whole(size_t i);

  std::string error;

 private:
  std::vector<DcmPixelItem*> items_;
  std::vector<uint32_t> sizes_;
  uint64_t bytes_ = 0;
  std::unique_ptr<DcmFileCache> cache_;
};

// What begins a frame of one kind of compressed data: a test of its first
// bytes (at most kLooksAt), and its names in errors.
struct FrameStart {
  static constexpr size_t kLooksAt = 8;
  bool (*begins)(const uint8_t* p, size_t n);
  const char* name;       // "a JPEG 2000 code stream"
  const char* shortName;  // "a code stream"
};

// The fragments of each frame.
struct FragmentFrames {
  struct Fragment {
    uint32_t size;
    uint64_t offset;  // from the first fragment's item tag, as the offset table counts
  };
  Fragments* source = nullptr;
  std::vector<Fragment> fragments;  // after the offset table, in order
  std::vector<size_t> first;        // each frame's first fragment, then fragments.size()

  size_t count() const { return first.size() - 1; }
  // The first n bytes of frame k (fewer when the frame is shorter). An
  // empty fragment adds nothing.
  size_t head(size_t k, uint8_t* out, size_t n) const;
  // Frame k's data: its fragment itself, or its fragments joined in
  // `joined`; {null, 0} with the source's error set when it cannot be read.
  std::pair<const uint8_t*, size_t> stream(size_t k, std::vector<uint8_t>& joined) const;
  // The bytes of frame k's fragments.
  uint64_t bytesOf(size_t k) const;
  // Frames from where each begins (`starts`, as the offset table counts):
  // false unless every start is where a fragment begins, the starts rise,
  // and every frame begins as `start` says.
  bool assign(const std::vector<uint64_t>& starts, const FrameStart& start);
  // The first frame that does not begin as `start` says, or count().
  size_t firstNotBegun(const FrameStart& start) const;
};

enum class Split {
  done,
  refused,  // err says why
  untold,   // several fragments to some frame, and neither the offset table nor where frames begin tells them apart
};

// Splits the fragments of `source` into `frames` frames: every fragment for
// a single frame, one fragment a frame, else by the offset table of `seq`,
// else (no table, or one that does not fit the fragments, as some writers
// leave it) where a frame begins. A fragment never holds parts of two
// frames, so a frame count beyond the fragments is refused before anything
// is sized by it; so is a frame that does not begin as `start` says. Where
// the frames cannot be told apart err says so too.
Split splitFrames(DcmPixelSequence* seq, Fragments& source, int32_t frames, const FrameStart& start,
                  FragmentFrames& out, std::string& err);

// JPEG baseline, extended and lossless (the toolkit's JPEG codec).
bool isJpegProcess(E_TransferSyntax xs);
// JPEG-LS, lossless and near-lossless (the toolkit's JPEG-LS codec).
bool isJpegLs(E_TransferSyntax xs);
// Checks the marker structure of every frame of JPEG pixel data up to its
// first scan; the toolkit's decoder must only see streams that pass.
bool checkJpegFragments(DcmPixelSequence* seq, std::string& err);
// JPEG, JPEG-LS and RLE: the toolkit's decoders of these size their output
// by the image's attributes before they read a stream.
bool decodedToAttributes(E_TransferSyntax xs);
// checkCompressedFrames for JPEG and JPEG-LS pixel data (info.xfer tells
// which): the marker structure as checkJpegFragments checks it, and the
// headers of the first `frames` frames against the image's attributes; of
// JPEG frames also that the decoder reads their process and size, and that
// their bytes could code the size they state.
bool checkJpegFamilyFrames(Fragments& src, const PixelInfo& info, uint64_t frames, std::string& err);
// The toolkit's JPEG, JPEG-LS and RLE decoders size their output of all
// frames by Rows, Columns, Samples per Pixel and Number of Frames before they
// read a stream. Before one runs, the frames of the pixel data must bear
// those out for every frame they decode (as many as Number of Frames says,
// but never more than there are fragments): each JPEG or JPEG-LS frame's own
// header states the image's height, width and components, at a precision
// Bits Allocated holds, and there are that many frames; each RLE frame's
// header holds a segment for every byte of every sample, at offsets that
// rise within the frame, each long enough to code Rows x Columns bytes.
// (The RLE decoder needs no split into frames: it takes each frame's header
// from the fragment after the last one's, and fragments until its segments
// are full. Where the fragments do not tell the frames apart, the first
// frame's header is checked, and all frames together must fit what the
// bytes of all fragments can code.) Only each frame's first bytes are read.
// True for other transfer syntaxes; else false with the reason, naming the
// frame.
bool checkCompressedFrames(DcmPixelSequence* seq, const PixelInfo& info, std::string& err);
// The name of the compression in errors ("JPEG", "JPEG-LS", "RLE").
std::string compressionName(E_TransferSyntax xs);

// JPEG 2000 through OpenJPEG: decodes one frame's code stream into native
// samples (interleaved for colour). Sets the output's component layout.
struct J2kFrame {
  std::vector<uint8_t> data;  // 1 or 2 bytes per sample, little-endian
  int width = 0, height = 0, comps = 0, precision = 0;
  bool isSigned = false;
};
// What the image's own attributes say a frame holds (Columns, Rows, Samples
// per Pixel, Bits Allocated). A code stream whose header claims anything
// else is refused before it is decoded: its claim alone can cost gigabytes.
struct J2kLayout {
  int width = 0, height = 0, comps = 0, bitsAllocated = 0;
};
// What the frames of one file have asked of the decoder so far, against what
// the whole file may ask (see j2k.cpp): one per decoding of a file, its
// frames decoded in turn on the calling thread.
struct J2kBudget {
  uint64_t frames = 0, samples = 0, bytes = 0;  // of the whole file: frames, samples, code stream bytes
  uint64_t packets = 0, steps = 0, precincts = 0, resolutionBands = 0;
};
J2kBudget j2kBudget(const J2kLayout& layout, uint64_t frames, uint64_t bytes);
// The checks decodeJ2k makes of a frame's headers before the decoder sees
// them (size, precision, tile grid, and what they ask, added to `budget`).
bool checkJ2kHeader(const uint8_t* bytes, size_t len, const J2kLayout& expected, J2kBudget& budget,
                    std::string& err);
bool decodeJ2k(const uint8_t* bytes, size_t len, const J2kLayout& expected, J2kBudget& budget, J2kFrame& out,
               std::string& err);

// The frames of encapsulated JPEG 2000 pixel data decoded in turn into
// native samples (host byte order, colour interleaved), each of `layout`.
// Number of Frames is checked against the fragments that can hold them,
// every frame's headers checked (checkJ2kHeader, with what all frames ask
// together) and the first frame decoded, before `output` is asked for the
// buffer of all frames (null: out of memory). Errors name the frame.
bool decodeJ2kFrames(DcmPixelSequence* seq, const J2kLayout& layout, int32_t frames,
                     const std::function<uint8_t*(uint64_t bytes)>& output, std::string& err);
// The photometric interpretation of decoded JPEG 2000 samples stated as
// `stated` (the decoder undoes the colour transform and gives every
// component at full size); empty when no label describes them. Only colour
// (three samples per pixel) is relabelled; a file that states none is taken
// as photometricOrDefault takes it, and refused where that gives none.
std::string j2kDecodedPhotometric(const std::string& stated, int samplesPerPixel);
// Why j2kDecodedPhotometric gave no label, for an error text.
std::string j2kLabelRefusal(const std::string& stated, int samplesPerPixel);

// ---- PNG -----------------------------------------------------------------------
bool writePngRgb(int w, int h, const unsigned char* rgb, const char* path);
// First frame of the file as an 8-bit RGB PNG (see dcmReader::convertToPngFile).
bool convertToPng(LoadedFile& f, const char* path, bool thumbnail, std::string& err);

}  // namespace dcmSDK::detail
