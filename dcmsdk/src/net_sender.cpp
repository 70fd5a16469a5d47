// Sending files with C-STORE, with progress per file and a result that is
// success only when the peer accepted every DICOM file.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "dcmsdk/src/net_worker.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmnet/dstorscu.h>

namespace dcmSDK {

namespace {

// Regular files below a path (the path itself when it is a file); links are
// not followed.
void collectFiles(const std::string& path, std::vector<std::string>& out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    out.push_back(path);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  std::error_code ec;
  std::vector<std::string> names;
  for (auto it = std::filesystem::directory_iterator(path, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    names.push_back(it->path().string());
  std::sort(names.begin(), names.end());
  for (auto& n : names) collectFiles(n, out);
}

// Cheap look at the head of a file: DICOM with a preamble, or a dataset that
// starts with a group an object would start with. Thumbnails and other files
// beside the images are skipped without being parsed.
bool looksLikeDicom(const std::string& path) {
  unsigned char head[132];
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return false;
  size_t got = std::fread(head, 1, sizeof head, fp);
  std::fclose(fp);
  if (got == sizeof head && std::memcmp(head + 128, "DICM", 4) == 0) return true;
  unsigned group = got >= 8 ? head[0] | (head[1] << 8) : 0xFFFF;
  return group >= 0x0002 && group <= 0x0008;
}

// ---- JPEG 2000 to native, for peers that accept no JPEG 2000 context --------------
//
// DCMTK ships no JPEG 2000 decoder, so a storage SCU neither proposes an
// uncompressed context for such files nor can convert them. This decoder
// (OpenJPEG, as the reader uses) fills that gap for the sender: with it the
// uncompressed syntaxes are proposed too and a file goes out decoded when the
// peer accepted nothing else.

bool isJ2k(E_TransferSyntax x) {
  return x == EXS_JPEG2000LosslessOnly || x == EXS_JPEG2000 || x == EXS_JPEG2000MulticomponentLosslessOnly ||
         x == EXS_JPEG2000Multicomponent;
}

struct J2kParam : DcmRepresentationParameter {
  DcmRepresentationParameter* clone() const override { return new J2kParam; }
  const char* className() const override { return "J2kParam"; }
  OFBool operator==(const DcmRepresentationParameter& o) const override {
    return std::strcmp(o.className(), className()) == 0;
  }
};
struct J2kCodecParam : DcmCodecParameter {
  DcmCodecParameter* clone() const override { return new J2kCodecParam; }
  const char* className() const override { return "J2kCodecParam"; }
};

class J2kDecoder : public DcmCodec {
 public:
  OFCondition decode(const DcmRepresentationParameter*, DcmPixelSequence* seq, DcmPolymorphOBOW& px,
                     const DcmCodecParameter*, const DcmStack& objStack, OFBool& removeOldRep) const override {
    // Nothing may unwind through the toolkit, which called this; the file
    // fails alone (the association goes on).
    try {
      return decodeAll(seq, px, objStack, removeOldRep);
    } catch (const std::exception& e) {
      detail::logLine(std::string("send: JPEG 2000 pixel data cannot be decoded: ") + e.what());
      return EC_CannotChangeRepresentation;
    }
  }

  OFCondition decodeFrame(const DcmRepresentationParameter*, DcmPixelSequence*, const DcmCodecParameter*, DcmItem*,
                          Uint32, Uint32&, void*, Uint32, OFString&) const override {
    return EC_IllegalCall;
  }
  OFCondition encode(const Uint16*, const Uint32, const DcmRepresentationParameter*, DcmPixelSequence*&,
                     const DcmCodecParameter*, DcmStack&, OFBool&) const override {
    return EC_IllegalCall;
  }
  OFCondition encode(const E_TransferSyntax, const DcmRepresentationParameter*, DcmPixelSequence*,
                     const DcmRepresentationParameter*, DcmPixelSequence*&, const DcmCodecParameter*, DcmStack&,
                     OFBool&) const override {
    return EC_IllegalCall;
  }
  OFBool canChangeCoding(const E_TransferSyntax from, const E_TransferSyntax to) const override {
    return isJ2k(from) && !DcmXfer(to).isEncapsulated();
  }
  OFCondition determineDecompressedColorModel(const DcmRepresentationParameter*, DcmPixelSequence*,
                                              const DcmCodecParameter*, DcmItem* item,
                                              OFString& model) const override {
    if (!item) return EC_IllegalCall;
    item->findAndGetOFString(DCM_PhotometricInterpretation, model);
    Uint16 spp = 1;
    item->findAndGetUint16(DCM_SamplesPerPixel, spp);
    const std::string decoded = detail::j2kDecodedPhotometric(model.c_str(), spp);
    if (decoded.empty()) return EC_CannotChangeRepresentation;
    model = decoded.c_str();
    return EC_Normal;
  }

 private:
  OFCondition decodeAll(DcmPixelSequence* seq, DcmPolymorphOBOW& px, const DcmStack& objStack,
                        OFBool& removeOldRep) const {
    removeOldRep = OFFalse;
    DcmStack st(objStack);
    if (st.card() < 2 || !seq) return EC_IllegalCall;
    st.pop();
    auto* item = OFdynamic_cast(DcmItem*, st.top());
    if (!item) return EC_IllegalCall;
    Uint16 rows = 0, cols = 0, spp = 1, bits = 0;
    Sint32 frames = 1;
    if (item->findAndGetUint16(DCM_Rows, rows).bad() || item->findAndGetUint16(DCM_Columns, cols).bad() ||
        item->findAndGetUint16(DCM_BitsAllocated, bits).bad() || rows == 0 || cols == 0 || bits == 0 || bits > 16)
      return EC_CannotChangeRepresentation;
    item->findAndGetUint16(DCM_SamplesPerPixel, spp);
    if (item->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
    OFString stated;
    item->findAndGetOFString(DCM_PhotometricInterpretation, stated);
    // A file that states no interpretation goes out as the reader shows it.
    const std::string photometric = detail::j2kDecodedPhotometric(stated.c_str(), spp);
    if (photometric.empty()) {
      detail::logLine("send: " + detail::j2kLabelRefusal(stated.c_str(), spp));
      return EC_CannotChangeRepresentation;
    }
    auto output = [&](uint64_t bytes) -> uint8_t* {
      Uint8* dst = nullptr;
      Uint16* dst16 = nullptr;
      if (bits > 8)
        return px.createUint16Array(Uint32(bytes / 2), dst16).good() ? reinterpret_cast<uint8_t*>(dst16) : nullptr;
      return px.createUint8Array(Uint32((bytes + 1) & ~uint64_t(1)), dst).good() ? dst : nullptr;
    };
    const detail::J2kLayout layout{cols, rows, spp, bits};
    std::string err;
    if (!detail::decodeJ2kFrames(seq, layout, frames, output, err)) {
      detail::logLine("send: JPEG 2000 pixel data cannot be decoded: " + err);
      return EC_CannotChangeRepresentation;
    }
    if (photometric != stated.c_str()) item->putAndInsertString(DCM_PhotometricInterpretation, photometric.c_str());
    // Samples come interleaved.
    if (spp == 3) item->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    return EC_Normal;
  }
};

void registerJ2kDecoder() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Lives as long as the process: DCMTK's codec list keeps the pointers.
    static J2kDecoder* codec = new J2kDecoder;
    static J2kParam* rep = new J2kParam;
    static J2kCodecParam* param = new J2kCodecParam;
    DcmCodecList::registerCodec(codec, rep, param);
  });
}

// Whether the toolkit has a decoder for a syntax, so that a file stored in
// it can go decoded to a peer that refuses that syntax.
bool decodableHere(E_TransferSyntax xs) { return DcmCodecList::canChangeCoding(xs, EXS_LittleEndianExplicit); }

// DCMTK's JPEG decoder can spin for ever on a stream whose markers are out of
// place, and its JPEG, JPEG-LS and RLE decoders size their output by the
// image's attributes before they read a stream; the sender decodes such
// files for peers that accept only uncompressed data. Their frames are
// therefore checked as the reader checks them before a file is queued;
// every other file is taken as it is, and so is one of a syntax the toolkit
// cannot decode (the retired JPEG processes): it goes as it is or not at
// all. Only what the checks need is read: each fragment's length and each
// frame's first bytes; the pixel data stays on disk. Why a file is left
// out, or empty when it may go.
std::string compressedFramesUnsound(const std::string& path) try {
  DcmFileFormat ff;
  // Large values (the pixel data) stay on disk until they are asked for.
  if (ff.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect).bad()) return "";
  DcmDataset* ds = ff.getDataset();
  E_TransferSyntax xs = ds->getOriginalXfer();
  if (!detail::decodedToAttributes(xs) || !decodableHere(xs)) return "";
  const std::string name = detail::compressionName(xs);
  DcmElement* el = nullptr;
  DcmPixelSequence* seq = nullptr;
  std::string err;
  if (ds->findAndGetElement(DCM_PixelData, el).bad() || !el) return "";
  auto* px = dynamic_cast<DcmPixelData*>(el);
  if (!px || px->getEncapsulatedRepresentation(xs, nullptr, seq).bad() || !seq)
    return name + " pixel data is not encapsulated";
  detail::PixelInfo info;
  bool sound;
  const bool laidOut = detail::readImageLayout(ds, info, err);
  Uint16 bitsAllocated = 0;
  // The JPEG and JPEG-LS decoders take a Bits Allocated of 0 and size their
  // output by Rows, Columns and samples all the same, at two bytes a sample
  // at most (the stream's precision decides).
  const bool zeroBits = !laidOut && info.rows && info.cols && xs != EXS_RLELossless &&
                        ds->findAndGetUint16(DCM_BitsAllocated, bitsAllocated).good() && bitsAllocated == 0;
  err.clear();
  if (laidOut || zeroBits) {
    if (zeroBits) {
      info.bitsAllocated = 16;
      info.zeroBitsWeighed = true;
    }
    info.xfer = xs;
    sound = detail::checkCompressedFrames(seq, info, err);
  } else {
    // Without Rows, Columns or Bits Allocated the decoders refuse the file
    // before they size anything; only the JPEG decoder's markers matter.
    sound = !detail::isJpegProcess(xs) || detail::checkJpegFragments(seq, err);
  }
  return sound ? "" : name + " pixel data cannot be decoded: " + err;
} catch (...) {
  return "the file cannot be read";
}

const char* const kUncompressed[] = {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
                                     UID_LittleEndianImplicitTransferSyntax};

bool isUncompressed(const std::string& ts) {
  return std::any_of(std::begin(kUncompressed), std::end(kUncompressed), [&](const char* uid) { return ts == uid; });
}

// One file to send: its SOP class and the transfer syntax it is stored in.
struct Item {
  std::string path, sopClass, xfer;
};

// A presentation context to propose: a SOP class with either one stored
// (compressed) transfer syntax alone, or the uncompressed ones (xfer empty).
struct Proposal {
  std::string sopClass, xfer;
  bool operator==(const Proposal& o) const { return sopClass == o.sopClass && xfer == o.xfer; }
};

// What a file needs: an uncompressed file the uncompressed context of its
// class; a compressed file a context of its own syntax, and the uncompressed
// one as a fall-back when it can be decoded for a peer that refuses it.
std::vector<Proposal> proposalsFor(const Item& it) {
  if (isUncompressed(it.xfer)) return {{it.sopClass, ""}};
  std::vector<Proposal> out{{it.sopClass, it.xfer}};
  DcmXfer x(it.xfer.c_str());
  if (x.getXfer() != EXS_Unknown &&
      ((x.getStreamCompression() == ESC_zlib && !x.isEncapsulated()) ||
       decodableHere(x.getXfer())))
    out.push_back({it.sopClass, ""});
  return out;
}

// DICOM allows 128 presentation contexts in one association.
constexpr size_t kMaxContexts = 128;

class SendSCU : public DcmStorageSCU {
 public:
  SendSCU(const std::atomic<bool>& stop, unsigned int taskId) : stop_(stop), taskId_(taskId) {}

  size_t total = 0, processed = 0, accepted = 0, refused = 0;
  // SOP class and transfer syntax of the file last added.
  std::string lastClass, lastXfer;

  // Proposes the contexts of a batch of files (already added, in order):
  // every stored syntax in a context of its own first, then one
  // uncompressed context per SOP class. Offered together in one context, a
  // peer would be free to pick an uncompressed syntax, and most do, so that
  // every compressed file would be decoded on the way.
  OFCondition proposeBatch(const std::vector<Item>& batch) {
    // The base class keeps its own account of which files go on this
    // association; its combined contexts are then replaced.
    OFCondition c = addPresentationContexts();
    if (c.bad()) return c;
    std::vector<Proposal> own, plain;
    for (const Item& it : batch)
      for (const Proposal& p : proposalsFor(it)) {
        auto& list = p.xfer.empty() ? plain : own;
        if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
      }
    clearPresentationContexts();
    OFList<OFString> uncompressed;
    for (const char* uid : kUncompressed) uncompressed.push_back(uid);
    for (const Proposal& p : own) {
      OFList<OFString> one;
      one.push_back(p.xfer.c_str());
      if ((c = addPresentationContext(p.sopClass.c_str(), one)).bad()) return c;
    }
    for (const Proposal& p : plain)
      if ((c = addPresentationContext(p.sopClass.c_str(), uncompressed)).bad()) return c;
    return EC_Normal;
  }

 protected:
  OFCondition checkSOPInstance(const OFString& sopClass, const OFString& sopInstance, const OFString& xfer,
                               const OFBool checkValues) override {
    OFCondition c = DcmStorageSCU::checkSOPInstance(sopClass, sopInstance, xfer, checkValues);
    if (c.good()) {
      lastClass = sopClass.c_str();
      lastXfer = xfer.c_str();
    }
    return c;
  }

  void notifySOPInstanceSent(const TransferEntry& e) override {
    ++processed;
    if (e.RequestSent && net::isSuccessOrWarning(e.ResponseStatusCode)) ++accepted;
    char value[32];
    std::snprintf(value, sizeof value, "%.1f", total ? 100.0 * double(processed) / double(total) : 100.0);
    net::emitText(DCM_MSG_SEND_PROGRESS,
                  "{\"taskID\":\"" + std::to_string(taskId_) + "\",\"value\":\"" + value + "\"}", &stop_);
  }
  OFBool shouldStopAfterCurrentSOPInstance() override { return stop_.load() || dead; }

  // A request that could not be sent or answered (the peer froze, timed out
  // or went away) ends the association: the files left count as failed at
  // once instead of each waiting out the timeout again.
  // The file goes in its stored syntax when the peer accepted that context,
  // else decoded on the class's uncompressed context, else not at all.
  OFCondition sendSTORERequest(const T_ASC_PresentationContextID, const OFFilename& file, DcmDataset* ds,
                               Uint16& status, const OFString& moveAE, const Uint16 moveId) override {
    T_ASC_PresentationContextID id = 0;
    OFString sopClass;
    if (ds && ds->findAndGetOFStringArray(DCM_SOPClassUID, sopClass).good()) {
      E_TransferSyntax stored = ds->getOriginalXfer();
      if (stored != EXS_Unknown) id = findPresentationContextID(sopClass, DcmXfer(stored).getXferID());
      for (const char* uid : kUncompressed)
        if (id == 0) id = findPresentationContextID(sopClass, uid);
    }
    if (id == 0) return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    OFCondition c = DcmStorageSCU::sendSTORERequest(id, file, ds, status, moveAE, moveId);
    if (c.bad() && c != DIMSE_NOVALIDPRESENTATIONCONTEXTID && c != EC_CannotChangeRepresentation &&
        c != NET_EC_InvalidDatasetPointer) {
      dead = true;
      detail::logLine(std::string("send: the peer did not take a file: ") + c.text());
    }
    return c;
  }

 public:
  bool dead = false;

 private:
  const std::atomic<bool>& stop_;
  unsigned int taskId_;
};

}  // namespace

struct dcmSender::Impl {
  explicit Impl(std::atomic<bool>& s) : stop(s), queue(s) {}
  std::atomic<bool>& stop;
  std::mutex mu;
  std::string host;
  uint16_t port = 0;
  std::string called = net::kAnyAE, calling = net::kOwnAE;
  std::atomic<bool> sending{false};
  net::JobQueue queue;

  bool run(unsigned int taskId, const std::string& path, const std::string& peer, uint16_t peerPort,
           const std::string& calledAE, const std::string& callingAE) {
    std::vector<std::string> files;
    collectFiles(path, files);
    registerJ2kDecoder();
    SendSCU scu(stop, taskId);
    scu.setHaltOnInvalidFileMode(OFFalse);
    scu.setHaltOnUnsuccessfulStoreMode(OFFalse);
    scu.setDecompressionMode(DcmStorageSCU::DM_lossyAndLossless);
    scu.setDatasetConversionMode(OFTrue);
    std::vector<Item> items;
    std::string leftOut;  // the first file left out, and why
    for (auto& f : files) {
      if (stop.load()) return false;
      if (!looksLikeDicom(f)) continue;
      const std::string why = compressedFramesUnsound(f);
      if (!why.empty()) {
        detail::logLine("send: " + f + ": " + why);
        if (scu.refused++ == 0) leftOut = f + ": " + why;
        continue;
      }
      if (scu.addDicomFile(f.c_str(), ERM_autoDetect, OFFalse).good()) items.push_back({f, scu.lastClass, scu.lastXfer});
    }
    scu.removeAllSOPInstances();
    scu.total = items.size();
    if (scu.total == 0) {
      if (scu.refused == 0)
        detail::logLine("send: no DICOM file in " + path);
      else
        detail::logLine("send: nothing to send in " + path + ": " +
                        (scu.refused == 1 ? std::string("its one DICOM file was left out: ")
                                          : std::to_string(scu.refused) + " DICOM files were left out, the first ") +
                        leftOut);
      return false;
    }
    if (peer.empty() || peerPort == 0) {
      detail::logLine("send: no destination");
      return false;
    }
    scu.setAETitle(callingAE.c_str());
    scu.setPeerHostName(peer.c_str());
    scu.setPeerPort(peerPort);
    scu.setPeerAETitle(calledAE.c_str());
    scu.setACSETimeout(10);
    scu.setDIMSETimeout(net::replyTimeout());
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    net::StopWatch watch(stop, peer, peerPort);
    // One association per batch of files whose contexts fit into one.
    for (size_t next = 0; next < items.size() && !stop.load();) {
      std::vector<Proposal> props;
      size_t end = next;
      for (; end < items.size(); ++end) {
        std::vector<Proposal> more;
        for (const Proposal& p : proposalsFor(items[end]))
          if (std::find(props.begin(), props.end(), p) == props.end()) more.push_back(p);
        if (end > next && props.size() + more.size() > kMaxContexts) break;
        props.insert(props.end(), more.begin(), more.end());
      }
      std::vector<Item> batch(items.begin() + long(next), items.begin() + long(end));
      next = end;
      scu.removeAllSOPInstances();
      for (const Item& it : batch) scu.addDicomFile(it.path.c_str(), ERM_autoDetect, OFFalse);
      OFCondition c = scu.proposeBatch(batch);
      if (c == NET_EC_NoPresentationContextsDefined || c == NET_EC_NoSOPInstancesToSend) continue;
      if (c.bad()) {
        detail::logLine(std::string("send: ") + c.text());
        return false;
      }
      c = scu.initNetwork();
      if (c.good()) c = scu.negotiateAssociation();
      if (c.bad()) {
        detail::logLine("send: association with " + peer + ":" + std::to_string(peerPort) + " failed: " + c.text());
        return false;
      }
      c = scu.sendSOPInstances();
      if (scu.dead) {
        // The peer does not answer: drop the connection without waiting
        // for it to acknowledge an abort.
        scu.closeAssociation(DCMSCU_PEER_ABORTED_ASSOCIATION);
        return false;
      }
      if (stop.load() || c.bad()) {
        scu.abortAssociation();
        if (c.bad()) detail::logLine(std::string("send: ") + c.text());
        return false;
      }
      scu.releaseAssociation();
    }
    return !stop.load() && scu.refused == 0 && scu.processed == scu.total && scu.accepted == scu.total;
  }
};

dcmSender::dcmSender() : d_(std::make_unique<Impl>(stop)) {}
dcmSender::~dcmSender() { d_->queue.halt(); }

void dcmSender::setIP(const char* host, const char* port) {
  std::lock_guard<std::mutex> lock(d_->mu);
  d_->host = host ? host : "";
  d_->port = net::parsePort(port);
}

void dcmSender::setCalledAE(const char* ae) {
  std::lock_guard<std::mutex> lock(d_->mu);
  d_->called = net::aeOr(ae, net::kAnyAE);
}

void dcmSender::setCallingAE(const char* ae) {
  std::lock_guard<std::mutex> lock(d_->mu);
  d_->calling = net::aeOr(ae, net::kOwnAE);
}

bool dcmSender::isSending() const { return d_->sending.load(); }

bool dcmSender::send(unsigned int taskId, const char* fileOrFolder) {
  net::init();
  if (stop.load() || !fileOrFolder || !*fileOrFolder) return false;
  struct stat st;
  if (stat(fileOrFolder, &st) != 0) return false;
  if (d_->sending.exchange(true)) return false;
  std::string path = fileOrFolder, host, called, calling;
  uint16_t port;
  {
    std::lock_guard<std::mutex> lock(d_->mu);
    host = d_->host;
    port = d_->port;
    called = d_->called;
    calling = d_->calling;
  }
  Impl* d = d_.get();
  bool queued = d_->queue.push([d, taskId, path, host, port, called, calling] {
    bool ok = d->run(taskId, path, host, port, called, calling);
    net::emitText(ok ? DCM_MSG_SEND_DONE : DCM_MSG_SEND_FAILED, "{\"taskID\":\"" + std::to_string(taskId) + "\"}",
                  &d->stop);
    d->sending.store(false);
  });
  if (!queued) d_->sending.store(false);
  return queued;
}

}  // namespace dcmSDK
