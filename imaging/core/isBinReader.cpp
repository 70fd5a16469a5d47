/*
 * Loads a series into its output image data in two stages and runs the worker thread that decodes
 * its files. readCache turns the ".prebin" file into slice records. execute then fills the
 * samples, either from the ".raw" file in one pass or by queueing one loadingRequest per slice on
 * dcmLoadingThread. processRequest decodes a file and hands the samples to onImageLoaded, which
 * stores them under dataMutex, counts progress and wakes waiters; the call that stores the last
 * slice runs finishLoad. A generation counter, advanced by clear, emptyOutput and each new load
 * and copied into every request, drops the results of a superseded load.
 */
#include "imaging/core/isBinReader.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "engine/cocos2d.h"
#include "imaging/core/isBackgroundThread.h"
#include "imaging/core/isImageData.h"
#include "imaging/core/isPixelRules.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSNotificationCenter.h"

namespace isImageSDK {

namespace {

// Requests, waiters and slices are matched by this hash of the file path alone, so two paths with
// equal hashes also match each other.
int keyOf(const std::string& path) { return static_cast<int>(foldedHash(path)); }

// The decoded pixel type that may feed an element type; any other pairing
// would read past the decoded buffer.
bool typesMatch(int elementType, int pixelType) {
  switch (elementType) {
    case ELEMENT_UINT8: return pixelType == dcmSDK::dcmReader::PIXEL_8;
    // The three 16-bit element types all take 16-bit decoded samples; an unknown element type
    // never matches, so its slice is zero-filled.
    case ELEMENT_INT16:
    case ELEMENT_FLOAT:
    case ELEMENT_UINT16: return pixelType == dcmSDK::dcmReader::PIXEL_16;
    case ELEMENT_RGB: return pixelType == dcmSDK::dcmReader::PIXEL_RGB;
    default: return false;
  }
}

long fileSize(const std::string& path) {
  struct stat st;
  // Returns -1 both when stat fails and when the path is not a regular file; callers treat -1 as
  // "no raw file".
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long>(st.st_size);
}

// Fixed-size text fields need not end in NUL: strnlen stops at the field size, so an 8-byte field
// holding 8 characters yields all 8.
std::string boundedText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// Copies six consecutive ints in order, so v must hold at least six.
NSUI::DateTimeFields fieldsOf(const int32_t* v) { return NSUI::DateTimeFields{v[0], v[1], v[2], v[3], v[4], v[5]}; }

// Any byte other than 'M' or 'F', NUL included, maps to SEX_OTHER.
int16_t sexCode(char c) { return c == 'M' ? SEX_MALE : c == 'F' ? SEX_FEMALE : SEX_OTHER; }

void post(isBinReader* sender, int id, NSUI::NSNotificationData* data, void* object, bool immediate) {
  // Posting is skipped when no notification centre exists.
  if (auto* centre = NSUI::NSNotificationCenter::getInstance())
    centre->postNotification(sender, id, data, object, immediate);
}

}  // namespace

// ---------------------------------------------------------------------------
// dcmLoadingThread

void dcmLoadingThread::processRequest(NSUI::NSThreadRequest* base) {
  auto* request = dynamic_cast<loadingRequest*>(base);
  // A request of another class, without an owner, or cancelled before the worker reached it is
  // dropped without calling onImageLoaded.
  if (!request || !request->owner || request->cancelled) return;
  // Cleared first, so a failed decode never passes on a pointer left from an earlier use of this
  // request.
  request->pixels = nullptr;
  dcmSDK::dcmReader::PixelType type = dcmSDK::dcmReader::PIXEL_UNUSABLE;
  int64_t count = 0;
  const void* pixels = nullptr;
  // A frame request for the same file, owner and generation as the last multi-frame decode reads
  // the frames the reader already holds instead of calling setFile again, so the file is decoded
  // once per load.
  if (request->frame > 0 && request->text == framesFile && request->owner == framesOwner &&
      request->generation == framesGeneration) {
    pixels = reader.readDicomPixelPointer(type, count);
  } else {
    // Forgotten before setFile: from here on the reader no longer holds that file's frames, and a
    // failed setFile must not leave it marked reusable.
    framesFile.clear();
    if (reader.setFile(request->text.c_str())) {
      pixels = reader.readDicomPixelPointer(type, count);
      // Only frame requests remember the file; a whole-file request leaves nothing to reuse.
      if (request->frame > 0) {
        framesFile = request->text;
        framesOwner = request->owner;
        framesGeneration = request->generation;
      }
    }
  }
  if (pixels && request->frame > 0) {
    // One frame out of the decoded frames of the file.
    const int64_t perFrame = request->pixelCount;
    // Bytes per sample of each decoded pixel type; any other type gives 0 and fails the check
    // below.
    const int64_t bytes = type == dcmSDK::dcmReader::PIXEL_8 ? 1 : type == dcmSDK::dcmReader::PIXEL_16 ? 2
                          : type == dcmSDK::dcmReader::PIXEL_RGB ? 3 : 0;
    // The decoded count must be a whole number of frames that includes the asked one. E.g.
    // pixelCount 262144, 16-bit, count 786432 (three frames), frame 2: offset 1 × 262144 × 2 =
    // 524288 bytes, count 262144.
    if (perFrame > 0 && bytes > 0 && count % perFrame == 0 && count / perFrame >= request->frame) {
      pixels = static_cast<const uint8_t*>(pixels) + (request->frame - 1) * perFrame * bytes;
      count = perFrame;
    } else {
      pixels = nullptr;
    }
  }
  // Only a buffer with exactly the expected sample count is passed on; otherwise pixels stays null
  // and onImageLoaded zero-fills the slice.
  if (pixels && count > 0 && count == request->pixelCount) {
    request->pixels = pixels;  // the library's buffer, valid until the next file
    request->pixelType = static_cast<int32_t>(type);
  }
  // Called for every request that got this far, decoded or not, so each such slice is counted.
  request->owner->onImageLoaded(request);
  // onImageLoaded has copied the samples by now; the request keeps no pointer into the reader.
  request->pixels = nullptr;
  // The first slice (the one a viewer opens on) is decoded at full priority;
  // the rest of the series loads behind the UI thread and the GL rasterizer,
  // which then draw the screen without waiting for cores.
  runAsBackgroundThread();
}

void dcmLoadingThread::prioritizeRequest(int key) {
  if (!requestQueue) return;
  std::lock_guard<std::recursive_mutex> lock(queueMutex);
  // Checked again under queueMutex, as the queue may have gone between the first check and the
  // lock.
  if (!requestQueue) return;
  std::vector<loadingRequest*> pending;
  std::vector<NSUI::NSThreadRequest*> others;
  for (NSUI::NSThreadRequest* r : *requestQueue) {
    if (auto* lr = dynamic_cast<loadingRequest*>(r))
      pending.push_back(lr);
    else
      others.push_back(r);
  }
  // Sorted by index so the split below follows slice order whatever the queue order was;
  // non-loading requests keep their own order and go last.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const loadingRequest* a, const loadingRequest* b) { return a->index < b->index; });
  std::vector<loadingRequest*> below, above;
  loadingRequest* target = nullptr;
  for (loadingRequest* r : pending) {
    // The first pending request with the key is the target; lower indexes go below, higher ones
    // above.
    if (!target && r->key == key)
      target = r;
    else if (!target)
      below.push_back(r);
    else
      above.push_back(r);
  }
  // Reversed so below runs downward from the target. E.g. indexes 0–5, target 3: below 2,1,0 and
  // above 4,5 give 3,2,4,1,5,0. Without a target everything lands in below, hence descending
  // order.
  std::reverse(below.begin(), below.end());
  std::vector<NSUI::NSThreadRequest*> order;
  order.reserve(pending.size() + others.size());
  if (target) order.push_back(target);
  size_t b = 0, a = 0;
  while (b < below.size() || a < above.size()) {
    if (b < below.size()) order.push_back(below[b++]);
    if (a < above.size()) order.push_back(above[a++]);
  }
  order.insert(order.end(), others.begin(), others.end());
  // Each request is retained before the queue is cleared and released once pushBack holds it
  // again, so none is freed in between.
  for (auto* r : order) r->retain();
  requestQueue->clear();
  for (auto* r : order) {
    requestQueue->pushBack(r);
    r->release();
  }
}

std::vector<int32_t> dcmLoadingThread::pendingIndexes() {
  std::vector<int32_t> out;
  if (!requestQueue) return out;
  std::lock_guard<std::recursive_mutex> lock(queueMutex);
  if (!requestQueue) return out;
  for (NSUI::NSThreadRequest* r : *requestQueue)
    if (auto* lr = dynamic_cast<loadingRequest*>(r)) out.push_back(lr->index);
  return out;
}

// ---------------------------------------------------------------------------
// isBinReader

std::function<void(isBinReader*, size_t)> isBinReader::beforeSliceWritten;

isBinReader* isBinReader::create() { return initCreated(new (std::nothrow) isBinReader()); }

// Runs the same shutdown as clear(), stopping the worker, which calls back into this object,
// before its members are destroyed.
isBinReader::~isBinReader() { isBinReader::clear(); }

bool isBinReader::init() {
  if (!isImageFilter::init()) return false;
  // With no cache name, setFileName with an empty name returns false at once, and any other name
  // goes through the full reset.
  cacheFileName.clear();
  folderPath.clear();
  hasValidHeader = false;
  loadingThread = nullptr;
  return true;
}

void isBinReader::clear() {
  {
    std::lock_guard<std::recursive_mutex> lock(dataMutex);
    // Pending waiters are dropped and never notified.
    waiters.clear();
    ++generation;  // whatever is still on its way is dropped
  }
  // dataMutex is released first: the worker may be waiting for it inside onImageLoaded, and
  // stopping it while holding the lock would wait for ever.
  if (loadingThread) {
    stopThread(loadingThread);  // blocks until the worker has ended
    loadingThread = nullptr;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(dataMutex);
    isImageFilter::clear();
  }
}

void isBinReader::emptyOutput() {
  // A new generation makes onImageLoaded and finishLoad of any load in flight discard their work.
  ++generation;
  failedSlices.clear();
  loadedCount.store(0, std::memory_order_release);
  finishing.store(false, std::memory_order_release);
  sliceTotal.store(0, std::memory_order_release);
  if (outputImage) {
    // Slice buffers are released before the image is reset, under the dataMutex the caller holds.
    outputImage->releaseSlices();
    outputImage->reset();
  }
}

bool isBinReader::setFileName(std::string folder, std::string cacheFile) {
  // Slice paths are folderPath + name, so the folder always ends in '/'; an empty folder becomes
  // "/".
  if (folder.empty() || folder.back() != '/') folder += "/";
  // The same cache file resets nothing; the result is false only for an empty name, so an empty
  // name never counts as set.
  if (cacheFile == cacheFileName) return !cacheFile.empty();
  // Queued decodes of the old series are cancelled before the output is emptied, so processRequest
  // skips those not yet started.
  if (loadingThread) loadingThread->cancelAllRequests();
  {
    std::lock_guard<std::recursive_mutex> lock(dataMutex);
    getOutputImage();
    emptyOutput();
    fileNames.clear();
    sliceFrames.clear();
  }
  // informationModified makes the next updateInformation rebuild the slices from the new file.
  informationModified = true;
  dataModified = true;
  hasValidHeader = false;
  cacheFileName = cacheFile;
  folderPath = folder;

  FILE* f = std::fopen(cacheFileName.c_str(), "rb");
  if (!f) return false;
  PrebinHeader header;
  const size_t got = std::fread(&header, 1, sizeof header, f);
  std::fclose(f);
  // The header is read only to check the magic; a short or wrong header leaves hasValidHeader
  // false, so updateInformation and execute do nothing, yet true is returned because the file
  // opened.
  if (got == sizeof header && strncmp(header.magic, kPrebinMagic, sizeof header.magic) == 0) hasValidHeader = true;
  return true;
}

void isBinReader::updateInformation() {
  // Runs only when this reader or its input changed; consumers are marked changed even when
  // nothing is rebuilt below.
  if (!informationModified && !(input && input->isInformationModified())) return;
  if (input) input->updateInformation();
  informationModified = false;
  for (isFilterObject* c : consumers) c->informationModified = true;
  if (!outputImage || !hasValidHeader) return;
  // Cancelling first keeps queued decodes of the previous slices from being stored; the generation
  // bump in emptyOutput drops any already running.
  if (loadingThread) loadingThread->cancelAllRequests();
  {
    std::lock_guard<std::recursive_mutex> lock(dataMutex);
    emptyOutput();
  }
  readCache();
}

void isBinReader::readCache() {
  FILE* f = std::fopen(cacheFileName.c_str(), "rb");
  if (!f) return;
  std::string bytes;
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
  std::fclose(f);

  // Any structural mismatch deletes the ".prebin" so it is not parsed again; the output stays
  // empty from the earlier emptyOutput.
  auto inconsistent = [this] { std::remove(cacheFileName.c_str()); };
  size_t at = 0;
  auto take = [&](void* out, size_t size) {
    // at never exceeds bytes.size(), so the subtraction cannot wrap; a short take consumes
    // nothing.
    if (bytes.size() - at < size) return false;
    std::memcpy(out, bytes.data() + at, size);
    at += size;
    return true;
  };

  PrebinHeader header;
  if (!take(&header, sizeof header)) return inconsistent();
  const std::string kind = boundedText(header.kind, sizeof header.kind);
  std::vector<PrebinImageRecord> images;
  PrebinVolumeRecord volume;
  std::vector<PrebinSliceRecord> sliceRecords;
  int expected = 0;
  if (kind == "volume") {
    isVolumeFile = true;
    // The slice count is checked against the bytes left before resize, so a corrupt count cannot
    // grow the vector beyond what the file fills; the takes in the loop then always succeed.
    if (!take(&volume, sizeof volume) || volume.sliceCount < 1) return inconsistent();
    if (bytes.size() - at < static_cast<uint64_t>(volume.sliceCount) * sizeof(PrebinSliceRecord))
      return inconsistent();
    sliceRecords.resize(static_cast<size_t>(volume.sliceCount));
    sliceFrames.clear();
    for (auto& s : sliceRecords) {
      take(&s, sizeof s);
      sliceFrames.push_back(s.frameNumber);
    }
    expected = volume.sliceCount;
  } else if (kind == "series") {
    isVolumeFile = false;
    sliceFrames.clear();
    if (header.count < 1) return inconsistent();
    images.resize(static_cast<size_t>(header.count));
    for (auto& r : images)
      if (!take(&r, sizeof r)) return inconsistent();
    expected = header.count;
  } else {
    return;  // unknown kind: nothing is built, the file stays
  }
  PrebinNameBlock block;
  // The name block must be non-empty and fit in the bytes left.
  if (!take(&block, sizeof block) || block.length < 1 || bytes.size() - at < static_cast<size_t>(block.length))
    return inconsistent();
  fileNames = splitNames(bytes.substr(at, static_cast<size_t>(block.length)));
  const size_t records = isVolumeFile ? sliceRecords.size() : images.size();
  // One name per record and as many records as the header promised, since names pair with slices
  // by position.
  if (fileNames.size() != records || static_cast<int>(records) != expected) return inconsistent();

  // The output is built under dataMutex; fileNames and sliceFrames above are set without it.
  std::lock_guard<std::recursive_mutex> lock(dataMutex);
  isImageData* out = outputImage;
  if (!isVolumeFile) {
    for (size_t i = 0; i < images.size(); ++i) {
      const PrebinImageRecord& r = images[i];
      const int32_t size[2] = {r.columns, r.rows};
      const float spacing[2] = {r.spacingX, r.spacingY};
      SliceRecord* s = out->addSlice(size, r.frames, spacing, r.elementType, r.positionCode, r.feetFirstCode,
                                     NSUI::makeMat4(r.matrix));
      // A slice that cannot be added discards the whole output rather than leave a partial series.
      if (!s) {
        emptyOutput();
        return;
      }
      s->instanceNumber = r.instanceNumber;
      s->modality = r.modality;
      s->windowWidth = r.windowWidth;
      s->windowCenter = r.windowCenter;
      s->rescaleSlope = r.rescaleSlope;
      s->rescaleIntercept = r.rescaleIntercept;
      s->displayCode = r.displayCode;
      s->sex = sexCode(r.sex);
      s->weight = r.weight;
      s->patientSize = r.patientSize;
      s->decayFactor = r.decayFactor;
      s->decayCorrection = r.decayCorrection;
      s->totalDose = r.totalDose;
      s->units = r.units;
      s->suvFactor = r.privateScale;
      s->acquisitionTime = fieldsOf(r.petAcquisition);
      s->injectionTime = fieldsOf(r.petStart);
      s->decayTimesValid = r.petTimesValid != 0;
      s->halfLife = r.halfLife;
      s->scanOptions = boundedText(r.scanOptions, sizeof r.scanOptions);
      s->triggerTime = static_cast<int16_t>(r.triggerTime);
      s->rrIntervalCount = static_cast<int16_t>(r.rrIntervalCount);
      s->timeSlotCount = static_cast<int16_t>(r.timeSlotCount);
      s->sliceCountPerVolume = static_cast<int16_t>(r.sliceCountPerVolume);
      s->timeSliceCount = static_cast<int16_t>(r.timeSliceCount);
      // Each slice's file is the folder plus the name at the same position.
      s->filePath = folderPath + fileNames[i];
      s->pixelsLoaded = false;
      // The identifier, "studyId,seriesNumber", comes from the first image only.
      if (i == 0)
        out->setIdentifier(boundedText(r.studyId, sizeof r.studyId) + "," +
                           boundedText(r.seriesNumber, sizeof r.seriesNumber));
    }
  } else {
    // A volume comes from one record of shared geometry: columns × rows × sliceCount, with
    // sliceSpacing as the third spacing.
    const int32_t dims[3] = {volume.columns, volume.rows, volume.sliceCount};
    const float spacing[3] = {volume.spacingX, volume.spacingY, volume.sliceSpacing};
    if (!out->buildVolume(dims, spacing, volume.elementType, volume.positionCode, volume.feetFirstCode,
                          NSUI::makeMat4(volume.matrix))) {
      emptyOutput();
      return;
    }
    out->setIdentifier(boundedText(volume.studyId, sizeof volume.studyId) + "," +
                       boundedText(volume.seriesNumber, sizeof volume.seriesNumber));
    // Rescale, decay and timing values come from each slice record; window, modality, sex, weight
    // and size are the volume's for every slice. The loop stops at the shorter list.
    for (size_t j = 0; j < out->slices.size() && j < sliceRecords.size(); ++j) {
      SliceRecord* s = out->slices[j];
      const PrebinSliceRecord& r = sliceRecords[j];
      s->windowWidth = volume.windowWidth;
      s->windowCenter = volume.windowCenter;
      s->modality = volume.modality;
      s->rescaleSlope = r.rescaleSlope;
      s->rescaleIntercept = r.rescaleIntercept;
      s->displayCode = r.displayCode;
      s->decayFactor = r.decayFactor;
      s->decayCorrection = r.decayCorrection;
      s->totalDose = r.totalDose;
      s->units = r.units;
      s->suvFactor = r.privateScale;
      s->acquisitionTime = fieldsOf(r.petAcquisition);
      s->injectionTime = fieldsOf(r.petStart);
      s->decayTimesValid = r.petTimesValid != 0;
      s->halfLife = r.halfLife;
      s->instanceNumber = r.instanceNumber;
      s->sex = sexCode(volume.sex);
      s->weight = volume.weight;
      s->patientSize = volume.patientSize;
      s->filePath = folderPath + fileNames[j];
      s->pixelsLoaded = false;
    }
  }
  // Stored atomically so onImageLoaded can read it on the loading thread without dataMutex.
  identifierHash.store(foldedHash(out->identifier), std::memory_order_release);
}

bool isBinReader::loadRawFile(isImageData* out, const std::string& rawPath, uint64_t expected) {
  FILE* f = std::fopen(rawPath.c_str(), "rb");
  if (!f) return false;
  bool ok = true;
  {
    std::lock_guard<std::recursive_mutex> lock(dataMutex);
    // An owned contiguous volume buffer is filled in one read; otherwise slices are read back to
    // back in list order, the order in which finishLoad writes them.
    if (out->volumeLayout && out->ownsVolumeBuffer && out->volumeBuffer) {
      ok = std::fread(out->volumeBuffer, 1, expected, f) == expected;
    } else {
      for (SliceRecord* s : out->slices) {
        const size_t n = s->pixelBytes();
        // A slice without a buffer or a short read fails the whole load; samples read so far stay,
        // but no slice is marked loaded.
        if (!s->pixels || std::fread(s->pixels, 1, n, f) != n) {
          ok = false;
          break;
        }
      }
    }
    if (ok) {
      // On success every slice counts as handled with no failures, so isLoadComplete turns true
      // without decoding.
      for (SliceRecord* s : out->slices) s->pixelsLoaded = true;
      failedSlices.clear();
      sliceTotal.store(static_cast<int>(out->slices.size()), std::memory_order_release);
      loadedCount.store(static_cast<int>(out->slices.size()), std::memory_order_release);
    }
  }
  std::fclose(f);
  return ok;
}

void isBinReader::execute(isImageData*, isImageData* out) {
  if (cacheFileName.empty() || !hasValidHeader) return;
  if (!out) return;
  out->updateInformation();
  // Nothing to fill without data in the output.
  if (!out->hasData) return;
  const std::string rawPath = rawPathForCache(cacheFileName);

  uint64_t expected = 0;
  // E.g. a 512 × 512 × 200 volume of 2-byte samples expects 104857600 bytes; otherwise the sum of
  // each slice's pixelBytes.
  if (out->volumeLayout && out->ownsVolumeBuffer) {
    expected = static_cast<uint64_t>(out->dimensions[0]) * static_cast<uint64_t>(out->dimensions[1]) *
               static_cast<uint64_t>(out->dimensions[2]) * static_cast<uint64_t>(bytesPerSample(out->elementType));
  } else {
    for (SliceRecord* s : out->slices) expected += s->pixelBytes();
  }
  // Nothing expected means neither a raw read nor decoding.
  if (expected == 0) return;

  const long size = fileSize(rawPath);
  // The raw file is used only at exactly the expected size.
  if (size >= 0 && static_cast<uint64_t>(size) == expected) {
    if (loadRawFile(out, rawPath, expected)) return;
  }
  // A pixel file of the wrong size, or one that could not be read whole, is
  // not trusted: decode the files again.
  if (size >= 0) std::remove(rawPath.c_str());

  // An existing worker is reused and its queue cancelled; only the first decode creates one.
  if (loadingThread)
    loadingThread->cancelAllRequests();
  else
    loadingThread = new dcmLoadingThread();

  std::vector<loadingRequest*> requests;
  {
    std::lock_guard<std::recursive_mutex> lock(dataMutex);
    // Every request carries this generation, so results of an earlier load still in flight are
    // dropped in onImageLoaded.
    ++generation;
    failedSlices.clear();
    loadedCount.store(0, std::memory_order_release);
    finishing.store(false, std::memory_order_release);
    // sliceTotal is set before any request is queued, so onImageLoaded never compares against a
    // stale total.
    sliceTotal.store(static_cast<int>(out->slices.size()), std::memory_order_release);
    const size_t count = out->slices.size();
    std::vector<size_t> order;
    order.reserve(count);
    if (middleFirst && count > 0) {
      // count / 2, count / 2 - 1, count / 2 + 1, ...: the order that
      // prioritizeRequest gives, so a viewer asking for the middle slice
      // changes nothing.
      const size_t middle = count / 2;
      order.push_back(middle);
      // E.g. count 5: middle 2, then 1,3,0,4; count 4: 2,1,3,0. The loop ends once every index is
      // in.
      for (size_t d = 1; order.size() < count; ++d) {
        if (d <= middle) order.push_back(middle - d);
        if (middle + d < count) order.push_back(middle + d);
      }
    } else {
      for (size_t i = 0; i < count; ++i) order.push_back(i);
    }
    requests.reserve(count);
    for (size_t i : order) {
      const SliceRecord* s = out->slices[i];
      auto* r = new loadingRequest();
      r->text = s->filePath;
      // key and index let onImageLoaded find the slice; frame is 0 for every series slice, as
      // sliceFrames is empty then.
      r->key = keyOf(s->filePath);
      r->owner = this;
      r->index = static_cast<int32_t>(i);
      // Compared again with the decoded count in processRequest and onImageLoaded.
      r->pixelCount = static_cast<int32_t>(static_cast<int64_t>(s->frameCount) * s->height * s->width);
      r->frame = i < sliceFrames.size() ? sliceFrames[i] : 0;
      r->generation = generation;
      requests.push_back(r);
    }
  }
  // Queued after dataMutex is released, so the worker can store the first slice without waiting
  // for this loop; each request is released once the queue holds it.
  for (loadingRequest* r : requests) {
    loadingThread->addRequest(r);
    r->release();
  }
}

void isBinReader::onImageLoaded(loadingRequest* request) {
  if (!request || request->cancelled) return;
  std::vector<void*> arrivedFor;
  int loaded = 0, total = 0;
  uint32_t batch = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(dataMutex);
    // A request from an older generation, or one arriving after the output is gone, is dropped
    // without being counted.
    if (request->generation != generation || !outputImage) return;
    std::vector<SliceRecord*>& slices = outputImage->slices;
    SliceRecord* slice = nullptr;
    const size_t at = static_cast<size_t>(request->index);
    // The slice at the index is taken when its key matches; otherwise the first slice with the key
    // is taken.
    if (request->index >= 0 && at < slices.size() && keyOf(slices[at]->filePath) == request->key) {
      slice = slices[at];
    } else {
      for (SliceRecord* s : slices)
        if (keyOf(s->filePath) == request->key) {
          slice = s;
          break;
        }
    }
    // A slice without a buffer is skipped and not counted.
    if (!slice || !slice->pixels) return;
    const int64_t n = static_cast<int64_t>(slice->frameCount) * slice->height * slice->width;
    // Usable only when the decoded buffer exists, holds exactly the slice's sample count and has
    // the pixel type its element type needs; convertSamples then applies display code, slope and
    // intercept.
    const bool usable = request->pixels && n == request->pixelCount && typesMatch(slice->elementType, request->pixelType);
    if (usable) {
      convertSamples(request->pixels, slice->pixels, static_cast<size_t>(n), slice->elementType, slice->displayCode,
                     slice->rescaleSlope, slice->rescaleIntercept);
    } else {
      // Not decodable as the scan described it: shown as zeros, reported,
      // and the load still completes.
      std::memset(slice->pixels, 0, slice->pixelBytes());
      slice->unreadable = true;
      failedSlices.push_back(request->index);
      cocos2d::log("Load image failed:%s", request->text.c_str());
    }
    slice->pixelsLoaded = true;
    // Every waiter for this key is collected and removed, so each is told once.
    for (auto it = waiters.begin(); it != waiters.end();) {
      if (it->second == request->key) {
        arrivedFor.push_back(it->first);
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
    // Set before the count shows the last slice: whoever sees the count
    // complete sees the write still to come.
    total = sliceTotal.load(std::memory_order_acquire);
    // E.g. total 100: the call that finds 99 already counted sets finishing, then raises the count
    // to 100, so isLoadComplete stays false until finishLoad clears the flag.
    if (loadedCount.load(std::memory_order_acquire) + 1 >= total) finishing.store(true, std::memory_order_release);
    loaded = loadedCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    // batch ties finishLoad to this load's generation.
    batch = generation;
  }

  auto* data = new NSUI::NSNotificationData();
  data->indexValue = static_cast<int>(identifierHash.load(std::memory_order_acquire));
  // The fraction handled, e.g. 25 of 100 gives 0.25, posted after dataMutex is released with the
  // identifier hash as index.
  data->floatValue = total > 0 ? static_cast<float>(loaded) / static_cast<float>(total) : 1.0f;
  post(this, NOTIFY_LOADING_PROGRESS, data, nullptr, true);
  data->release();
  if (auto* centre = NSUI::NSNotificationCenter::getInstance())
    for (void* requester : arrivedFor) centre->postNotificationIndex(this, request->key, requester);

  // Only the call that brings the count to total writes the raw file and reports completion.
  if (loaded == total) finishLoad(batch);
}

void isBinReader::finishLoad(uint32_t batch) {
  const std::string rawPath = rawPathForCache(cacheFileName);
  int failed = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(dataMutex);
    // A newer load has started: this one reports nothing and only clears finishing.
    if (batch != generation) {
      finishing.store(false, std::memory_order_release);
      return;
    }
    failed = static_cast<int>(failedSlices.size());
  }
  // The raw file is written only when every slice decoded and none exists yet.
  if (failed == 0 && fileSize(rawPath) < 0) {
    // Best effort: written slice by slice under the data lock (the buffers
    // cannot be freed meanwhile), abandoned when the batch changes, and only
    // renamed into place when complete.
    static std::atomic<unsigned> counter{0};
    // Process id and counter keep concurrent writers off the same temporary file.
    const std::string temp =
        rawPath + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".part.raw";
    FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
      size_t count = 0;
      // The lock is taken per slice, so the UI thread waits for at most one slice write at a time.
      for (size_t i = 0; ok; ++i) {
        std::lock_guard<std::recursive_mutex> lock(dataMutex);
        // A generation change or a lost output aborts the write.
        if (batch != generation || !outputImage) {
          ok = false;
          break;
        }
        count = outputImage->slices.size();
        if (i >= count) break;
        const SliceRecord* s = outputImage->slices[i];
        if (beforeSliceWritten) beforeSliceWritten(this, i);
        const size_t n = s->pixelBytes();
        if (!s->pixels || std::fwrite(s->pixels, 1, n, f) != n) ok = false;
      }
      if (std::fclose(f) != 0) ok = false;
      // Only a complete, closed file is renamed into place; otherwise the temporary is removed,
      // with a log only when the rename itself failed.
      if (!ok || std::rename(temp.c_str(), rawPath.c_str()) != 0) {
        std::remove(temp.c_str());
        if (ok) cocos2d::log("Could not store pixel cache:%s", rawPath.c_str());
      }
    }
  }
  // The slices are no longer read: the load counts as complete (before
  // NOTIFY_4D_LOADED, whose observers ask isLoadComplete).
  finishing.store(false, std::memory_order_release);
  // Decoding a series frees as much as it allocates, file by file; what the
  // allocator kept of it (megabytes, in this thread's arena) goes back to
  // the system once the volume is complete.
  malloc_trim(0);
  {
    std::lock_guard<std::recursive_mutex> lock(dataMutex);
    // Checked again after the write: a load started meanwhile suppresses NOTIFY_4D_LOADED.
    if (batch != generation) return;
  }
  auto* data = new NSUI::NSNotificationData();
  // The number of slices that failed to decode.
  data->intValue = failed;
  post(this, NOTIFY_4D_LOADED, data, nullptr, false);
  data->release();
}

void isBinReader::prioritizeImage(void* requester, std::string filePath) {
  // Without a loading thread nothing is reordered and no notification is posted.
  if (!loadingThread) return;
  const int key = keyOf(filePath);
  loadingThread->prioritizeRequest(key);
  bool arrived = false;
  {
    std::lock_guard<std::recursive_mutex> lock(dataMutex);
    // A slice that is already there is announced at once: registering a
    // waiter for it would wait for ever.
    if (outputImage && loadedCount.load(std::memory_order_acquire) > 0) {
      for (SliceRecord* s : outputImage->slices)
        if (s->pixelsLoaded && keyOf(s->filePath) == key) {
          arrived = true;
          break;
        }
    }
    if (!arrived) {
      const auto entry = std::make_pair(requester, key);
      // A requester waits at most once per key.
      if (std::find(waiters.begin(), waiters.end(), entry) == waiters.end()) waiters.push_back(entry);
    }
  }
  if (arrived)
    if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->postNotificationIndex(this, key, requester);
}

bool isBinReader::isMiddleSliceLoaded() {
  // Returns false rather than block while the worker stores a slice.
  std::unique_lock<std::recursive_mutex> lock(dataMutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (!outputImage || outputImage->slices.empty()) return false;
  const std::vector<SliceRecord*>& slices = outputImage->slices;
  const size_t middle = slices.size() / 2;
  // E.g. 4 slices check indexes 2 and 1; 5 slices check index 2 twice.
  return slices[middle]->pixelsLoaded && slices[slices.size() - 1 - middle]->pixelsLoaded;
}

bool isBinReader::isLoadComplete() {
  // Reads only atomics, without dataMutex: complete once the count reaches the slice count and
  // finishLoad is no longer running.
  if (!outputImage || cacheFileName.empty() || !hasValidHeader) return false;
  const int slices = outputImage->getSliceCount();
  return loadedCount.load(std::memory_order_acquire) >= slices && !finishing.load(std::memory_order_acquire);
}

std::vector<int32_t> isBinReader::getFailedSlices() {
  std::lock_guard<std::recursive_mutex> lock(dataMutex);
  // Returned as a copy so the caller reads it without the lock.
  return failedSlices;
}

}  // namespace isImageSDK
