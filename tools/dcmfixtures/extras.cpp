/*
 * Builds DICOM fixture files with DCMTK: encoded person-name examples written through writeTagged,
 * a Latin-1 file whose nested sequence items carry another character set, and an enhanced
 * multi-frame MR image whose geometry, rescale and window sit in functional-group items. Every
 * DCMTK call goes through check, which turns a bad condition into a std::runtime_error carrying a
 * short label, so any failed step ends the write with an exception. The enhanced writer takes its
 * positions from enhancedZ and its samples from enhancedSample, the same functions a test calls to
 * check what a reader returns.
 */
#include "tools/dcmfixtures/extras.h"

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include "tools/dcmfixtures/fixtures.h"

namespace dcmfixtures {

namespace {

void check(const OFCondition& c, const std::string& what) {
  if (c.bad()) throw std::runtime_error(what + ": " + c.text());
}

std::string number(double v) {
  char buf[32];
  // "%.6g" keeps six significant digits: 2.1079 stays "2.1079" and -20 becomes "-20", while
  // 1234567 would become "1.23457e+06".
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// The escape byte that opens each ISO 2022 designation sequence in the encoded names below.
const std::string kEsc = "\x1B";

// Item 0 of a new sequence in the item.
DcmItem* macro(DcmItem& item, const DcmTagKey& sequence) {
  // Index 0 creates the sequence and its first item when missing and returns the existing item
  // otherwise, so a second call for the same sequence reuses that item.
  DcmItem* sub = nullptr;
  check(item.findOrCreateSequenceItem(sequence, sub, 0), "macro sequence");
  return sub;
}

void putWindow(DcmItem& group, double centre, double width) {
  DcmItem* voi = macro(group, DCM_FrameVOILUTSequence);
  check(voi->putAndInsertString(DCM_WindowCenter, number(centre).c_str()), "centre");
  check(voi->putAndInsertString(DCM_WindowWidth, number(width).c_str()), "width");
}

void putOrientationMeasures(DcmItem& group, const EnhancedMr& e) {
  DcmItem* measures = macro(group, DCM_PixelMeasuresSequence);
  // Row spacing comes first, joined by a backslash: the defaults 0.8 and 0.6 give "0.8\0.6".
  check(measures->putAndInsertString(DCM_PixelSpacing, (number(e.spacingRow) + "\\" + number(e.spacingColumn)).c_str()),
        "spacing");
  check(measures->putAndInsertString(DCM_SliceThickness, number(e.thickness).c_str()), "thickness");
  check(macro(group, DCM_PlaneOrientationSequence)->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0"),
        "orientation");
  DcmItem* transform = macro(group, DCM_PixelValueTransformationSequence);
  check(transform->putAndInsertString(DCM_RescaleIntercept, number(e.intercept).c_str()), "intercept");
  check(transform->putAndInsertString(DCM_RescaleSlope, number(e.slope).c_str()), "slope");
  check(transform->putAndInsertString(DCM_RescaleType, "US"), "rescale type");
  // When frameWindows is given, writeEnhancedMr puts each frame's window in that frame's own item
  // instead, so the group gets none.
  if (e.frameWindows.empty()) putWindow(group, e.windowCenter, e.windowWidth);
}

}  // namespace

std::vector<NameExample> nameExamples() {
  const std::string e = kEsc;
  return {
      // Japanese, JIS X 0208 in G0 ("\ISO 2022 IR 87").
      {"ir87", "\\ISO 2022 IR 87",
       "Yamada^Tarou=" + e + "$B;3ED" + e + "(B^" + e + "$BB@O:" + e + "(B=" + e + "$B$d$^$@" + e + "(B^" + e +
           "$B$?$m$&" + e + "(B",
       "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E="
       "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86"},
      // Japanese, half-width katakana in G1 with JIS X 0201 romaji in G0,
      // kanji and hiragana in JIS X 0208.
      {"ir13_ir87", "ISO 2022 IR 13\\ISO 2022 IR 87",
       "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=" + e + "$B;3ED" + e + "(J^" + e + "$BB@O:" + e + "(J=" + e + "$B$d$^$@" + e +
           "(J^" + e + "$B$?$m$&" + e + "(J",
       "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E^\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3="
       "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E="
       "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86"},
      // Korean, KS X 1001 in G1 ("\ISO 2022 IR 149").
      {"ir149", "\\ISO 2022 IR 149",
       "Hong^Gildong=" + e + "$)C\xFB\xF3^" + e + "$)C\xD1\xCE\xD4\xD7=" + e + "$)C\xC8\xAB^" + e +
           "$)C\xB1\xE6\xB5\xBF",
       "Hong^Gildong=\xE6\xB4\xAA^\xE5\x90\x89\xE6\xB4\x9E=\xED\x99\x8D^\xEA\xB8\xB8\xEB\x8F\x99"},
      // Chinese, GB 2312 in G1 ("\ISO 2022 IR 58"), empty last group.
      {"ir58", "\\ISO 2022 IR 58", "Zhang^XiaoDong=" + e + "$)A\xD5\xC5^" + e + "$)A\xD0\xA1\xB6\xAB=",
       "Zhang^XiaoDong=\xE5\xBC\xA0^\xE5\xB0\x8F\xE4\xB8\x9C"},
      // Chinese, GB18030, empty last group.
      {"gb18030", "GB18030", "Wang^XiaoDong=\xCD\xF5^\xD0\xA1\x96\x7C=",
       "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE6\x9D\xB1"},
  };
}

std::vector<std::string> writeNameExamples(const std::string& dir) {
  std::string cur;
  for (size_t i = 0; i <= dir.size(); ++i) {
    // Creates every prefix ending at a '/' and the whole path, ignoring failures such as existing
    // folders: "a/b/c" makes "a", "a/b", "a/b/c"; a leading '/' leaves cur empty, so that step is
    // skipped.
    if ((i == dir.size() || dir[i] == '/') && !cur.empty()) mkdir(cur.c_str(), 0755);
    if (i < dir.size()) cur.push_back(dir[i]);
  }
  std::vector<std::string> paths;
  for (const NameExample& n : nameExamples()) {
    const std::string path = dir + "/" + n.name + ".dcm";
    // Keys are (0008,0005) Specific Character Set and (0010,0010) Patient's Name, on an 8 x 8
    // image.
    writeTagged(path, {{0x00080005, n.charset}, {0x00100010, n.encoded}}, 8, 8);
    paths.push_back(path);
  }
  return paths;
}

namespace {

const NameExample& japanese() {
  // The lambda runs on the first call only; if it throws, the static stays uninitialised and the
  // next call searches again.
  static const NameExample example = [] {
    for (const NameExample& n : nameExamples())
      if (n.name == "ir13_ir87") return n;
    throw std::runtime_error("no ir13_ir87 example");
  }();
  return example;
}

void putRaw(DcmItem& item, const DcmTagKey& key, const std::string& bytes) {
  DcmElement* el = nullptr;
  // The VR comes from the dictionary entry for the tag.
  check(DcmItem::newDicomElementWithVR(el, DcmTag(key)), "element");
  // The explicit length stores the bytes exactly as given, escape bytes included, without any
  // conversion.
  check(el->putString(bytes.c_str(), static_cast<Uint32>(bytes.size())), "value");
  // OFTrue replaces an element of the same tag already in the item.
  check(item.insert(el, OFTrue), "insert");
}

}  // namespace

void writeNestedCharsets(const std::string& path) {
  writeTagged(path, {{0x00080005, "ISO_IR 100"}, {0x00100010, "M\xFCller^Hans"}}, 8, 8);
  DcmFileFormat ff;
  // Reloading the file written by writeTagged keeps its image and top-level name; only the
  // sequences are added here.
  check(ff.loadFile(path.c_str()), "loading " + path);
  DcmDataset& d = *ff.getDataset();
  DcmItem* own = nullptr;
  check(d.findOrCreateSequenceItem(DCM_OtherPatientIDsSequence, own, 0), "first item");
  putRaw(*own, DCM_SpecificCharacterSet, japanese().charset);
  putRaw(*own, DCM_PatientName, japanese().encoded);
  DcmItem* inner = nullptr;
  // This inner item declares no set of its own, so a reader must take the one from the enclosing
  // item.
  check(own->findOrCreateSequenceItem(DCM_ReferencedPatientSequence, inner, 0), "inner item");
  putRaw(*inner, DCM_PatientName, japanese().encoded);
  DcmItem* plain = nullptr;
  // Index 1 appends a second item after the first, which declares no character set.
  check(d.findOrCreateSequenceItem(DCM_OtherPatientIDsSequence, plain, 1), "second item");
  putRaw(*plain, DCM_PatientName, "J\xF6rg^Anna");
  check(ff.saveFile(path.c_str(), EXS_LittleEndianExplicit), "saving " + path);
}

std::vector<std::string> nestedCharsetNames() {
  // File order: top-level name, first item, its inner item, second item.
  return {"M\xC3\xBCller^Hans", japanese().utf8, japanese().utf8, "J\xC3\xB6rg^Anna"};
}

int enhancedSample(const EnhancedMr& e, int x, int y, int frame) {
  (void)e;
  // Depends only on x, y and frame; the result lies in 0..3999 and fits 16 bits. Example: x 1, y
  // 2, frame 3 give (7 + 62 + 1203) % 4000 = 1272.
  return (x * 7 + y * 31 + frame * 401) % 4000;
}

double enhancedZ(const EnhancedMr& e, int frame) {
  // With descending, file frame 0 takes the last position: 12 frames, z0 -20, step 2.5 put frame 0
  // at -20 + 11 × 2.5 = 7.5.
  const int k = e.descending ? e.frames - 1 - frame : frame;
  return e.z0 + k * e.step;
}

void writeEnhancedMr(const std::string& path, const EnhancedMr& e) {
  DcmFileFormat ff;
  DcmDataset& d = *ff.getDataset();
  // The option values are spelled into the UID root: the defaults give "2.25.4711" + "12" + "1" +
  // "0" + "0" = "2.25.471112100".
  const std::string root = "2.25.4711" + std::to_string(e.frames) + (e.shared ? "1" : "2") + (e.descending ? "1" : "0") +
                           (e.topLevelToo ? "1" : "0");
  check(d.putAndInsertString(DCM_SOPClassUID, UID_EnhancedMRImageStorage), "sop class");
  // Suffixes: .3 instance, .1 study, .2 series, .4 frame of reference.
  check(d.putAndInsertString(DCM_SOPInstanceUID, (root + ".3").c_str()), "sop");
  check(d.putAndInsertString(DCM_StudyInstanceUID, (root + ".1").c_str()), "study");
  check(d.putAndInsertString(DCM_SeriesInstanceUID, (root + ".2").c_str()), "series");
  check(d.putAndInsertString(DCM_FrameOfReferenceUID, (root + ".4").c_str()), "for");
  check(d.putAndInsertString(DCM_PatientName, "FIXTURE^enhanced"), "name");
  check(d.putAndInsertString(DCM_PatientID, "FX-enhanced"), "id");
  check(d.putAndInsertString(DCM_PatientSex, "M"), "sex");
  check(d.putAndInsertString(DCM_StudyDate, "20240102"), "date");
  check(d.putAndInsertString(DCM_StudyTime, "101010"), "time");
  check(d.putAndInsertString(DCM_StudyID, "7"), "study id");
  check(d.putAndInsertString(DCM_SeriesNumber, "5"), "series number");
  check(d.putAndInsertString(DCM_InstanceNumber, "1"), "instance");
  check(d.putAndInsertString(DCM_Modality, "MR"), "modality");
  check(d.putAndInsertString(DCM_SeriesDescription, "fixture enhanced MR"), "description");
  check(d.putAndInsertString(DCM_PatientPosition, "HFS"), "position");
  check(d.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(e.height)), "rows");
  check(d.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(e.width)), "columns");
  check(d.putAndInsertUint16(DCM_SamplesPerPixel, 1), "spp");
  check(d.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2"), "pi");
  check(d.putAndInsertUint16(DCM_BitsAllocated, 16), "ba");
  check(d.putAndInsertUint16(DCM_BitsStored, 16), "bs");
  check(d.putAndInsertUint16(DCM_HighBit, 15), "hb");
  check(d.putAndInsertUint16(DCM_PixelRepresentation, 0), "pr");
  check(d.putAndInsertString(DCM_NumberOfFrames, std::to_string(e.frames).c_str()), "frames");

  // With the default options these values differ from those in the functional groups, so a test
  // can tell which ones a reader used.
  if (e.topLevelToo) {
    check(d.putAndInsertString(DCM_PixelSpacing, "1\\1"), "top spacing");
    check(d.putAndInsertString(DCM_SliceThickness, "1"), "top thickness");
    check(d.putAndInsertString(DCM_RescaleSlope, "1"), "top slope");
    check(d.putAndInsertString(DCM_RescaleIntercept, "0"), "top intercept");
    check(d.putAndInsertString(DCM_WindowCenter, "40"), "top centre");
    check(d.putAndInsertString(DCM_WindowWidth, "400"), "top width");
  }

  DcmItem* shared = nullptr;
  // The shared item is created even when shared is false, leaving it empty in that case.
  check(d.findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0), "shared groups");
  if (e.shared) putOrientationMeasures(*shared, e);
  for (int k = 0; k < e.frames; ++k) {
    DcmItem* frame = nullptr;
    check(d.findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frame, k), "per-frame groups");
    DcmItem* content = macro(*frame, DCM_FrameContentSequence);
    // Numbered 1-based in file order, even when the positions descend.
    check(content->putAndInsertUint32(DCM_InStackPositionNumber, static_cast<Uint32>(k + 1)), "stack position");
    // Frame 0 with the defaults gets "-6\-4.5\-20".
    const std::string pos = number(e.x0) + "\\" + number(e.y0) + "\\" + number(enhancedZ(e, k));
    check(macro(*frame, DCM_PlanePositionSequence)->putAndInsertString(DCM_ImagePositionPatient, pos.c_str()),
          "frame position");
    if (!e.shared) putOrientationMeasures(*frame, e);
    // Frames past the end of frameWindows get no Frame VOI LUT.
    if (static_cast<size_t>(k) < e.frameWindows.size())
      putWindow(*frame, e.frameWindows[static_cast<size_t>(k)].first, e.frameWindows[static_cast<size_t>(k)].second);
  }

  // Frames follow one another, each in rows: with 16 x 12 a plane holds 192 samples, so pixel (2,
  // 3) of frame 1 sits at 192 + 3 × 16 + 2 = 242.
  const size_t plane = static_cast<size_t>(e.width) * e.height;
  std::vector<Uint16> px(plane * e.frames);
  for (int k = 0; k < e.frames; ++k)
    for (int y = 0; y < e.height; ++y)
      for (int x = 0; x < e.width; ++x)
        px[k * plane + static_cast<size_t>(y) * e.width + x] = static_cast<Uint16>(enhancedSample(e, x, y, k));
  // The count is in 16-bit words, 2304 for the default 16 x 12 x 12.
  check(d.putAndInsertUint16Array(DCM_PixelData, px.data(), px.size()), "pixels");
  // Saved as explicit VR little endian, with the data set's elements as built above.
  check(ff.saveFile(path.c_str(), EXS_LittleEndianExplicit), "saving " + path);
}

}  // namespace dcmfixtures
