// Retrieve of series: C-GET into a folder of the series, and when the peer
// does not serve C-GET, a C-MOVE to the own storage server. Tasks run one at
// a time; the list of queued tasks can be read and edited meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "dcmsdk/src/net_common.h"

#include <dcmtk/dcmnet/scu.h>

namespace dcmSDK {

namespace {

// Indices into a Task. Their order matches the arguments of getSeriesByUID and the order of fields
// in a listed record.
enum Field { kIp, kPort, kCalled, kCalling, kStudy, kSeries, kDest, kName, kNumber, kModality };
using Task = std::array<std::string, 10>;

// '%' is escaped too, so the encoding can be reversed. ',' separates fields and '@' separates
// records in getList; for example, "a,b" becomes "a%2Cb".
std::string escapeField(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += "%25";
    else if (c == ',') out += "%2C";
    else if (c == '@') out += "%40";
    else out.push_back(c);
  }
  return out;
}

// A record of the task list holds at most this many bytes (the separator
// or the final NUL included), so that a reader's buffer of 1,024 bytes per
// task always takes it whole.
constexpr size_t kMaxRecord = 1024;

// Longest escaped prefix of s within max bytes, cut between characters.
std::string escapedPrefix(const std::string& s, size_t max) {
  // Lead bytes of 0xC0 and above take the whole 2-4 byte UTF-8 sequence, so a character is never
  // split. ASCII and stray continuation bytes count as one byte. A character whose escaped form
  // would overflow max ends the prefix.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xC0) n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    std::string piece = escapeField(s.substr(i, n));
    if (out.size() + piece.size() > max) break;
    out += piece;
    i += n;
  }
  return out;
}

// The fields that identify the task are kept whole; the texts only shown
// (name, series number, modality) are shortened when the record would not
// fit.
constexpr int kShortenable[] = {kName, kNumber, kModality};

// The 9 separators plus the escaped size of the seven fields that are never shortened.
size_t fixedLength(const Task& t) {
  size_t n = t.size() - 1;  // separators
  for (size_t i = 0; i < t.size(); ++i)
    if (std::find(std::begin(kShortenable), std::end(kShortenable), int(i)) == std::end(kShortenable))
      n += escapeField(t[i]).size();
  return n;
}

// Keeps at least 8 bytes for each of the three shortenable texts. This means fixed is at most 999,
// which leaves room of at least 24 in record.
bool recordFits(const Task& t) { return fixedLength(t) + 3 * 8 < kMaxRecord; }

// When the whole record reaches 1024 bytes, room is 1023 minus the fixed part, which keeps one
// byte for the separator or NUL. The shortest text goes first and takes at most an equal share of
// what is left, and the longer ones inherit what it did not use. For example, with room 300 and
// sizes 10, 20 and 900, the shares are 100, 145 and 270: the first two texts stay whole and the
// third is cut to at most 270.
std::string record(const Task& t) {
  std::array<std::string, 10> esc;
  size_t total = t.size() - 1;
  for (size_t i = 0; i < t.size(); ++i) total += (esc[i] = escapeField(t[i])).size();
  if (total >= kMaxRecord) {
    // Shares of the room left, the shortest text first.
    size_t fixed = fixedLength(t);
    size_t room = fixed < kMaxRecord - 1 ? kMaxRecord - 1 - fixed : 0;
    std::vector<int> order(std::begin(kShortenable), std::end(kShortenable));
    std::sort(order.begin(), order.end(), [&](int a, int b) { return esc[a].size() < esc[b].size(); });
    size_t left = order.size();
    for (int i : order) {
      size_t share = room / left--;
      // The prefix is cut from the raw text and escaped again. It may come out shorter than the
      // share, and room then shrinks only by what was actually kept.
      if (esc[i].size() > share) esc[i] = escapedPrefix(t[i], share);
      room -= esc[i].size();
    }
  }
  std::string out;
  for (size_t i = 0; i < esc.size(); ++i) {
    if (i) out += ",";
    out += esc[i];
  }
  return out;
}

// Sub-operation counts as the last response gave them.
struct Progress {
  // stop is passed to every message. remaining is -1 until a response has been counted.
  // finalStatus holds 0xFFFF until a final response arrives.
  const std::atomic<bool>* stop = nullptr;
  std::string series;
  int remaining = -1, completed = 0, failed = 0, warning = 0;
  bool gotFinal = false;
  Uint16 finalStatus = 0xFFFF;
  int lastEmittedRemaining = -1;

  // Counts are taken as the peer reports them, not added up. A final response forces remaining to
  // 0 and records its status.
  void update(const RetrieveResponse& r) {
    bool pending = net::isPending(r.m_status);
    remaining = pending ? r.m_numberOfRemainingSubops : 0;
    completed = r.m_numberOfCompletedSubops;
    failed = r.m_numberOfFailedSubops;
    warning = r.m_numberOfWarningSubops;
    if (!pending) {
      gotFinal = true;
      finalStatus = r.m_status;
    }
    emit();
  }

  // The message is "series|remaining|completed|failed|warning", with an unknown remaining shown as
  // 0.
  void emit() {
    lastEmittedRemaining = remaining < 0 ? 0 : remaining;
    net::emitText(DCM_MSG_GET_PROGRESS,
                  series + "|" + std::to_string(lastEmittedRemaining) + "|" + std::to_string(completed) + "|" +
                      std::to_string(failed) + "|" + std::to_string(warning),
                  stop);
  }

  // The retrieve ended without its final response (peer gone or silent):
  // whatever did not arrive counts as failed. arrived < 0: the peer's own
  // count of completed sub-operations stands.
  void aborted(int arrived) {
    // For example, remaining 5 and completed 3 give a total of 8. With arrived 4, completed
    // becomes 4 and failed becomes 4.
    int total = std::max(0, remaining) + completed + failed + warning;
    if (arrived >= 0) {
      completed = std::max(0, arrived - warning);
      total = std::max(total, arrived);
    }
    failed = total - completed - warning;
    remaining = 0;
    emit();
  }

  // Every retrieve ends with a report of nothing remaining.
  void finish() {
    // Emits only when the last report did not already show 0 remaining, so no report is sent
    // twice.
    if (lastEmittedRemaining != 0) {
      remaining = 0;
      emit();
    }
  }
};

// A C-GET receives its files as C-STORE requests on its own association. stored counts the files
// that were placed.
class GetSCU : public DcmSCU {
 public:
  GetSCU(const std::atomic<bool>& stop, Progress& p, const std::string& folder)
      : stop_(stop), progress_(p), folder_(folder) {}
  int stored = 0;

 protected:
  OFCondition handleCGETResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                 OFBool& continueSession) override {
    // The base handling runs first. After a stop, the session ends without any progress being
    // reported.
    OFCondition c = DcmSCU::handleCGETResponse(presID, response, continueSession);
    if (stop_.load()) {
      continueSession = OFFalse;
      return c;
    }
    if (response) progress_.update(*response);
    return c;
  }

  OFCondition handleSTORERequest(const T_ASC_PresentationContextID, DcmDataset* incoming,
                                 OFBool& continueSession, Uint16& status) override {
    if (!incoming) return DIMSE_NULLKEY;
    // From here on the dataset belongs to ff and is freed with it.
    DcmFileFormat ff(incoming, OFFalse);  // takes the dataset over
    if (stop_.load()) {
      continueSession = OFFalse;
      // Refuses the file with a failure status and ends the session.
      status = 0xA700;
      return EC_Normal;
    }
    status = storeFile(ff) ? 0x0000 : 0xA700;
    return EC_Normal;
  }

 private:
  // Peer-chosen UIDs never leave the series folder.
  bool storeFile(DcmFileFormat& ff) {
    // The UID is read from the dataset as received, before any file exists.
    detail::LoadedFile received;  // its values are all in memory
    received.fileSize = ~uint64_t{0};
    const std::string sop = net::sopUidOf(received, *ff.getDataset());
    std::string tmp;
    uint64_t datasetOffset = 0;
    // The temporary file goes into the series folder itself, so placing it is a rename within one
    // folder.
    if (!net::writeTempDicom(ff, folder_, ".rcv", tmp, &datasetOffset)) return false;
    bool hasUid = !sop.empty();
    std::string name = hasUid ? net::instanceFileName(sop.c_str())
                              : net::noUidFileName(net::fnv1a64File(tmp, datasetOffset));
    int dirFd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // why is captured right away, so it describes a failed open. placeFile replaces it when the
    // rename fails.
    std::string why = std::strerror(errno);
    bool placed = dirFd >= 0 && net::placeFile(dirFd, tmp.substr(tmp.rfind('/') + 1), dirFd, folder_,
                                               hasUid ? sop.c_str() : "", hasUid, name, why);
    if (dirFd >= 0) close(dirFd);
    if (!placed) {
      detail::logLine("retrieve: cannot store " + name + ": " + why);
      // A file that could not be placed leaves no temporary file behind, and the peer is answered
      // with the failure status.
      unlink(tmp.c_str());
      return false;
    }
    ++stored;
    return true;
  }

  const std::atomic<bool>& stop_;
  Progress& progress_;
  std::string folder_;
};

// The files of a C-MOVE go to the move destination and not over this association, so only progress
// is followed here.
class MoveSCU : public DcmSCU {
 public:
  MoveSCU(const std::atomic<bool>& stop, Progress& p) : stop_(stop), progress_(p) {}

 protected:
  OFCondition handleMOVEResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                 OFBool& waitForNextResponse) override {
    OFCondition c = DcmSCU::handleMOVEResponse(presID, response, waitForNextResponse);
    if (stop_.load()) {
      waitForNextResponse = OFFalse;
      return c;
    }
    if (response) progress_.update(*response);
    return c;
  }

 private:
  const std::atomic<bool>& stop_;
  Progress& progress_;
};

OFList<OFString> tsList(std::initializer_list<const char*> l) {
  OFList<OFString> out;
  for (const char* x : l) out.push_back(x);
  return out;
}

// ---- presentation contexts of C-GET ---------------------------------------------

using Context = std::pair<const char*, std::vector<const char*>>;

// A single context that offers all three uncompressed syntaxes.
const std::vector<const char*> kUncompressed = {UID_LittleEndianExplicitTransferSyntax,
                                                UID_LittleEndianImplicitTransferSyntax,
                                                UID_BigEndianExplicitTransferSyntax};
// Each compressed syntax gets a context of its own.
const std::vector<const char*> kCompressed = {
    UID_JPEGProcess14SV1TransferSyntax, UID_JPEGLSLosslessTransferSyntax, UID_JPEG2000LosslessOnlyTransferSyntax,
    UID_RLELosslessTransferSyntax,      UID_JPEG2000TransferSyntax,       UID_JPEGProcess1TransferSyntax,
    UID_JPEGProcess2_4TransferSyntax,   UID_JPEGProcess14TransferSyntax,  UID_JPEGLSLossyTransferSyntax};

// Image classes a series of the modality is made of.
std::vector<const char*> imageClassesOf(const std::string& modality) {
  static const std::map<std::string, std::vector<const char*>> byModality = {
      {"CT", {UID_CTImageStorage, UID_EnhancedCTImageStorage, UID_LegacyConvertedEnhancedCTImageStorage}},
      {"MR", {UID_MRImageStorage, UID_EnhancedMRImageStorage, UID_EnhancedMRColorImageStorage,
              UID_LegacyConvertedEnhancedMRImageStorage}},
      {"CR", {UID_ComputedRadiographyImageStorage}},
      {"DX", {UID_DigitalXRayImageStorageForPresentation, UID_DigitalXRayImageStorageForProcessing}},
      {"MG", {UID_DigitalMammographyXRayImageStorageForPresentation,
              UID_DigitalMammographyXRayImageStorageForProcessing, UID_BreastTomosynthesisImageStorage}},
      {"US", {UID_UltrasoundImageStorage, UID_UltrasoundMultiframeImageStorage}},
      {"XA", {UID_XRayAngiographicImageStorage, UID_EnhancedXAImageStorage, UID_XRay3DAngiographicImageStorage}},
      {"RF", {UID_XRayRadiofluoroscopicImageStorage, UID_EnhancedXRFImageStorage}},
      {"NM", {UID_NuclearMedicineImageStorage}},
      {"PT", {UID_PositronEmissionTomographyImageStorage, UID_EnhancedPETImageStorage,
              UID_LegacyConvertedEnhancedPETImageStorage}},
      {"OT", {UID_SecondaryCaptureImageStorage, UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage,
              UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage,
              UID_MultiframeTrueColorSecondaryCaptureImageStorage}},
      {"XC", {UID_VLPhotographicImageStorage}},
      {"ES", {UID_VLEndoscopicImageStorage}},
      {"IO", {UID_DigitalIntraOralXRayImageStorageForPresentation}},
  };
  // SC is looked up as OT. An empty modality gets CT and MR. Any other unknown modality gets no
  // classes of its own and relies on the common list added later.
  std::string m = modality;
  if (m == "SC") m = "OT";
  auto it = byModality.find(m);
  if (it != byModality.end()) return it->second;
  // Unknown modality: the commonest image classes.
  if (m.empty()) return {UID_CTImageStorage, UID_MRImageStorage};
  return {};
}

// Storage classes, commonest first.
const char* const kCommonClasses[] = {
    UID_CTImageStorage, UID_MRImageStorage, UID_ComputedRadiographyImageStorage,
    UID_DigitalXRayImageStorageForPresentation, UID_DigitalMammographyXRayImageStorageForPresentation,
    UID_UltrasoundImageStorage, UID_UltrasoundMultiframeImageStorage, UID_SecondaryCaptureImageStorage,
    UID_XRayAngiographicImageStorage, UID_XRayRadiofluoroscopicImageStorage, UID_NuclearMedicineImageStorage,
    UID_PositronEmissionTomographyImageStorage, UID_EnhancedCTImageStorage, UID_EnhancedMRImageStorage,
    UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage, UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage,
    UID_MultiframeTrueColorSecondaryCaptureImageStorage, UID_DigitalXRayImageStorageForProcessing,
    UID_DigitalMammographyXRayImageStorageForProcessing, UID_BreastTomosynthesisImageStorage,
    UID_EnhancedXAImageStorage, UID_EnhancedPETImageStorage, UID_SegmentationStorage,
    UID_GrayscaleSoftcopyPresentationStateStorage, UID_ColorSoftcopyPresentationStateStorage,
    UID_PseudoColorSoftcopyPresentationStateStorage, UID_BlendingSoftcopyPresentationStateStorage,
    UID_XAXRFGrayscaleSoftcopyPresentationStateStorage, UID_KeyObjectSelectionDocumentStorage,
    UID_BasicTextSRStorage, UID_EnhancedSRStorage, UID_ComprehensiveSRStorage, UID_Comprehensive3DSRStorage,
    UID_XRayRadiationDoseSRStorage, UID_EnhancedXRayRadiationDoseSRStorage, UID_EncapsulatedPDFStorage,
    UID_EncapsulatedCDAStorage, UID_RTImageStorage, UID_RTDoseStorage, UID_RTStructureSetStorage,
    UID_RTPlanStorage, UID_RTIonPlanStorage, UID_RTBeamsTreatmentRecordStorage,
    UID_RTIonBeamsTreatmentRecordStorage, UID_SpatialRegistrationStorage, UID_DeformableSpatialRegistrationStorage,
    UID_SurfaceSegmentationStorage, UID_RawDataStorage, UID_LegacyConvertedEnhancedCTImageStorage,
    UID_LegacyConvertedEnhancedMRImageStorage, UID_LegacyConvertedEnhancedPETImageStorage,
    UID_XRay3DAngiographicImageStorage, UID_EnhancedXRFImageStorage, UID_VLPhotographicImageStorage,
    UID_VLEndoscopicImageStorage, UID_DigitalIntraOralXRayImageStorageForPresentation};

// Contexts of a C-GET for a series of the modality (127 at most: one more
// is the query model's). The modality's image classes come first, each with
// an uncompressed context and one context per compressed transfer syntax, so
// that a peer sends every file as it holds it; then every other storage
// class, commonest first, uncompressed.
std::vector<std::pair<const char*, std::vector<const char*>>> getContexts(const std::string& modality) {
  // The modality's classes are added without checking the cap: each class takes 1 + 9 = 10
  // contexts, so at most 40 for the longest list. For CT, 30 contexts come first and up to 97
  // uncompressed ones follow. done keeps a class from appearing twice across the lists.
  constexpr size_t kMax = 127;
  std::vector<Context> out;
  std::set<std::string> done;
  for (const char* cls : imageClassesOf(modality)) {
    if (!done.insert(cls).second) continue;
    out.push_back({cls, kUncompressed});
    for (const char* ts : kCompressed) out.push_back({cls, {ts}});
  }
  auto add = [&](const char* cls) {
    if (out.size() < kMax && cls && done.insert(cls).second) out.push_back({cls, kUncompressed});
  };
  for (const char* cls : kCommonClasses) add(cls);
  for (int i = 0; i < numberOfDcmImageSOPClassUIDs; ++i) add(dcmImageSOPClassUIDs[i]);
  for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i) add(dcmAllStorageSOPClassUIDs[i]);
  return out;
}

// A missing calling title falls back to the own AE and a missing called title to the any-SCP
// title. Association setup waits 10 s, and replies wait replyTimeout.
void configure(DcmSCU& scu, const Task& t) {
  scu.setAETitle(net::aeOr(t[kCalling].c_str(), net::kOwnAE).c_str());
  scu.setPeerHostName(t[kIp].c_str());
  scu.setPeerPort(net::parsePort(t[kPort].c_str()));
  scu.setPeerAETitle(net::aeOr(t[kCalled].c_str(), net::kAnyAE).c_str());
  scu.setACSETimeout(10);
  scu.setDIMSETimeout(net::replyTimeout());
  scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
}

// The identifier of a series-level retrieve, made of both UIDs.
DcmDataset seriesKeys(const Task& t) {
  DcmDataset keys;
  keys.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
  keys.putAndInsertString(DCM_StudyInstanceUID, t[kStudy].c_str());
  keys.putAndInsertString(DCM_SeriesInstanceUID, t[kSeries].c_str());
  return keys;
}

enum class Outcome { Stored, Refused, Failed, Stopped };

// C-GET. Refused: the peer does not serve it (no context, association
// refused or aborted) or it delivered nothing, so a C-MOVE may still work.
Outcome runGet(const Task& t, const std::string& folder, Progress& progress, const std::atomic<bool>& stop) {
  GetSCU scu(stop, progress, folder);
  configure(scu, t);
  scu.setStorageMode(DCMSCU_STORAGE_DISK);
  OFList<OFString> model = tsList({UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax});
  scu.addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, model);
  for (auto& [cls, ts] : getContexts(t[kModality])) {
    OFList<OFString> l;
    for (const char* x : ts) l.push_back(x);
    // The SCP role lets the peer send its C-STOREs over this association.
    scu.addPresentationContext(cls, l, ASC_SC_ROLE_SCP);
  }
  if (scu.initNetwork().bad()) return Outcome::Failed;
  if (stop.load()) return Outcome::Stopped;
  // The watch starts only after initNetwork, just before the connection is opened.
  net::StopWatch watch(stop, t[kIp], net::parsePort(t[kPort].c_str()));
  OFCondition c = scu.negotiateAssociation();
  if (stop.load()) return Outcome::Stopped;
  if (c.bad()) {
    detail::logLine(std::string("retrieve: C-GET association: ") + c.text());
    return Outcome::Refused;
  }
  // 0 means the peer accepted no context for the query model.
  T_ASC_PresentationContextID pc = scu.findPresentationContextID(UID_GETStudyRootQueryRetrieveInformationModel, "");
  if (pc == 0) {
    scu.releaseAssociation();
    return Outcome::Refused;
  }
  DcmDataset keys = seriesKeys(t);
  c = scu.sendCGETRequest(pc, &keys, nullptr);
  if (stop.load()) {
    scu.abortAssociation();
    return Outcome::Stopped;
  }
  if (c.bad()) scu.abortAssociation();
  else scu.releaseAssociation();
  // The call itself succeeds even when the peer reports failure: the final
  // status and the files decide.
  if (scu.stored > 0 && progress.gotFinal && net::isSuccessOrWarning(progress.finalStatus)) return Outcome::Stored;
  // Some files arrived but the final status failed or never came. This counts as Failed and not as
  // Refused, so no C-MOVE follows.
  if (scu.stored > 0) {
    if (!progress.gotFinal) progress.aborted(scu.stored);
    return Outcome::Failed;
  }
  // Nothing stored, whatever the final status said, lets the caller try a C-MOVE.
  return Outcome::Refused;
}

// The move destination is the calling title, so the files go to whatever storage server listens
// under it. A refused association here is Failed, since there is nothing further to fall back on.
Outcome runMove(const Task& t, Progress& progress, const std::atomic<bool>& stop) {
  MoveSCU scu(stop, progress);
  configure(scu, t);
  scu.addPresentationContext(UID_MOVEStudyRootQueryRetrieveInformationModel,
                             tsList({UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax}));
  if (scu.initNetwork().bad()) return Outcome::Failed;
  net::StopWatch watch(stop, t[kIp], net::parsePort(t[kPort].c_str()));
  OFCondition c = scu.negotiateAssociation();
  if (stop.load()) return Outcome::Stopped;
  if (c.bad()) {
    detail::logLine(std::string("retrieve: C-MOVE association: ") + c.text());
    return Outcome::Failed;
  }
  T_ASC_PresentationContextID pc = scu.findPresentationContextID(UID_MOVEStudyRootQueryRetrieveInformationModel, "");
  if (pc == 0) {
    scu.releaseAssociation();
    return Outcome::Failed;
  }
  DcmDataset keys = seriesKeys(t);
  // A final response left over from the refused C-GET must not count for the C-MOVE.
  progress.gotFinal = false;
  c = scu.sendMOVERequest(pc, net::aeOr(t[kCalling].c_str(), net::kOwnAE).c_str(), &keys, nullptr);
  if (stop.load()) {
    scu.abortAssociation();
    return Outcome::Stopped;
  }
  if (c.bad()) scu.abortAssociation();
  else scu.releaseAssociation();
  // A successful final status that moved no file still counts as failed.
  if (progress.gotFinal && net::isSuccessOrWarning(progress.finalStatus) && progress.completed > 0)
    return Outcome::Stored;
  // Only when a move response was counted (run resets remaining to -1 first). The peer's completed
  // count then stands.
  if (!progress.gotFinal && progress.remaining >= 0) progress.aborted(-1);
  return Outcome::Failed;
}

}  // namespace

// Registers halt so that the library's end stops the worker. The destructor unregisters before
// halting, so the registry never calls into a destroyed object.
struct dcmGet::Impl {
  explicit Impl(std::atomic<bool>& s) : stop(s) {
    regId = net::registerObject([this] { halt(); });
  }
  ~Impl() {
    net::unregisterObject(regId);
    halt();
  }

  std::atomic<bool>& stop;
  // mu guards the queue, the active task, halted and the start of the worker. joinMu keeps two
  // halts from joining the worker at the same time.
  std::mutex mu, joinMu;
  std::condition_variable cv;
  std::deque<Task> waiting;
  std::optional<Task> active;
  std::thread worker;
  bool halted = false;
  uint64_t regId = 0;

  // Setting the shared stop flag lets the watches of a running retrieve break its sockets. The
  // join happens outside mu, because loop needs mu to return. After a halt, getSeriesByUID refuses
  // new tasks.
  void halt() {
    std::lock_guard<std::mutex> j(joinMu);
    {
      std::lock_guard<std::mutex> lock(mu);
      stop.store(true);
      halted = true;
      waiting.clear();
      cv.notify_all();
    }
    if (worker.joinable()) worker.join();
  }

  void loop() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      // The 50 ms wait also catches a stop set without a notify.
      cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return halted || stop.load() || !waiting.empty(); });
      if (halted || stop.load()) {
        waiting.clear();
        active.reset();
        return;
      }
      if (waiting.empty()) continue;
      // The task becomes active under the lock. Listing and duplicate checks see it before the
      // lock is released, and the retrieve itself runs unlocked.
      active = waiting.front();
      waiting.pop_front();
      Task t = *active;
      lock.unlock();
      run(t);
      lock.lock();
      active.reset();
    }
  }

  void run(const Task& t) {
    net::emitText(DCM_MSG_GET_SERIES_STARTED, t[kSeries], &stop);
    Progress progress;
    progress.stop = &stop;
    progress.series = t[kSeries];
    // Each failure ends with a progress report of 0 remaining and the task's record.
    auto failed = [&] {
      progress.finish();
      net::emitText(DCM_MSG_GET_FAILED, record(t), &stop);
    };
    std::error_code ec;
    std::string dest = t[kDest];
    while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
    if (dest.empty() || dest[0] != '/') {
      detail::logLine("retrieve: the destination must be an absolute folder: " + dest);
      return failed();
    }
    // Errors are ignored here, because the mkdir below reports a folder that cannot be made.
    std::filesystem::create_directories(dest, ec);
    std::string folder = dest + "/" + net::pathComponent(t[kSeries], 128);
    // An existing folder is accepted. lstat then rejects a file or a symbolic link in its place.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      detail::logLine("retrieve: cannot create " + folder + ": " + std::strerror(errno));
      return failed();
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      detail::logLine("retrieve: " + folder + " is not a folder");
      return failed();
    }

    Outcome got = runGet(t, folder, progress, stop);
    bool viaGet = got == Outcome::Stored;
    if (got == Outcome::Refused) {
      // remaining is reset so that runMove marks an abort only after a move response.
      progress.remaining = -1;
      got = runMove(t, progress, stop);
    }
    // A stopped retrieve sends neither a failure nor a ready message.
    if (got == Outcome::Stopped || stop.load()) return;
    if (got != Outcome::Stored) return failed();
    progress.finish();
    // Only C-GET files are in this folder; C-MOVE files land at the storage server.
    if (viaGet) net::emitText(DCM_MSG_GET_FILE, folder + "/", &stop);
    net::emitText(DCM_MSG_GET_READY, t[kName] + " " + t[kModality] + " " + t[kNumber], &stop);
  }
};

dcmGet::dcmGet() : d_(std::make_unique<Impl>(stop)) {}
dcmGet::~dcmGet() { d_->halt(); }

bool dcmGet::getSeriesByUID(const char* ip, const char* port, const char* calledAE, const char* callingAE,
                            const char* studyUID, const char* seriesUID, const char* destFolder,
                            const char* patientName, const char* seriesNumber, const char* modality) {
  net::init();
  // Null arguments become empty texts. An ip, a valid port, a series UID and a destination are
  // required.
  auto s = [](const char* p) { return std::string(p ? p : ""); };
  Task t{s(ip), s(port), s(calledAE), s(callingAE), s(studyUID), s(seriesUID), s(destFolder), s(patientName),
         s(seriesNumber), s(modality)};
  if (t[kIp].empty() || net::parsePort(port) == 0 || t[kSeries].empty() || t[kDest].empty()) return false;
  if (!recordFits(t)) {
    detail::logLine("retrieve: the task's addresses, UIDs and folder are too long to be listed");
    return false;
  }
  std::lock_guard<std::mutex> lock(d_->mu);
  if (stop.load() || d_->halted) return false;
  // A series that is active or already waiting is refused, so each series is queued at most once.
  if (d_->active && (*d_->active)[kSeries] == t[kSeries]) return false;
  for (auto& w : d_->waiting)
    if (w[kSeries] == t[kSeries]) return false;
  // The worker is started with the first task. If it cannot start, the task is not queued.
  if (!d_->worker.joinable()) {
    try {
      d_->worker = std::thread([d = d_.get()] { d->loop(); });
    } catch (const std::system_error& e) {
      detail::logLine(std::string("retrieve: cannot start the retrieve thread: ") + e.what());
      return false;
    }
  }
  d_->waiting.push_back(std::move(t));
  d_->cv.notify_one();
  return true;
}

// Includes the task being retrieved.
int dcmGet::getListSize() {
  std::lock_guard<std::mutex> lock(d_->mu);
  return static_cast<int>(d_->waiting.size() + (d_->active ? 1 : 0));
}

// Records are joined by '@' with the active task first. buf receives as much as fits, always
// NUL-terminated. The return value is the full size including the NUL, so a null buf asks for the
// needed size; for example, records of 100 and 50 bytes return 152.
size_t dcmGet::getList(char* buf, size_t bufSize) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(d_->mu);
    if (d_->active) text = record(*d_->active);
    for (auto& w : d_->waiting) {
      if (!text.empty()) text += "@";
      text += record(w);
    }
  }
  if (buf && bufSize > 0) {
    size_t n = std::min(text.size(), bufSize - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  return text.size() + 1;
}

// Only waiting tasks can be removed; a running retrieve is left alone. At most one task can match,
// since duplicates are refused.
bool dcmGet::removeTask(const char* seriesUID) {
  if (!seriesUID) return false;
  std::lock_guard<std::mutex> lock(d_->mu);
  for (auto it = d_->waiting.begin(); it != d_->waiting.end(); ++it)
    if ((*it)[kSeries] == seriesUID) {
      d_->waiting.erase(it);
      return true;
    }
  return false;
}

}  // namespace dcmSDK
