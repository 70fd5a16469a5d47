// dcmReadTag: single values, the full tag list and the pixel aspect of a file.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dcmsdk/src/internal.h"

namespace dcmSDK {

using namespace detail;

// file owns the loaded file; rows holds one entry per listed element and ptrs points into rows, so
// rows must not grow once ptrs is built or the pointers handed out would dangle. listed makes the
// walk run once per loaded file.
struct dcmReadTag::Impl {
  std::unique_ptr<LoadedFile> file;
  std::vector<DicomTags> rows;
  std::vector<DicomTags*> ptrs;
  bool listed = false;

  void walk(DcmItem& item, int depth);
  void addRow(DcmElement& el, int depth);
};

namespace {

// Rows go down to depth 3 (prefix >>>); a sequence found at that depth gets its own row but its
// items are not entered.
constexpr int kMaxDepth = 3;

// Value kinds shown as a byte count instead of text.
bool isBinaryVr(DcmEVR vr) {
  switch (vr) {
    case EVR_OB: case EVR_OW: case EVR_OF: case EVR_OD: case EVR_OL: case EVR_OV:
    case EVR_UN: case EVR_UNKNOWN: case EVR_UNKNOWN2B: case EVR_ox: case EVR_px: case EVR_xs: case EVR_lt:
    case EVR_PixelData: case EVR_OverlayData: case EVR_pixelSQ: case EVR_pixelItem:
      return true;
    default:
      return false;
  }
}

}  // namespace

void dcmReadTag::Impl::addRow(DcmElement& el, int depth) {
  DicomTags row;
  // Zeroing keeps every fixed text field terminated even when nothing is copied into it.
  std::memset(&row, 0, sizeof row);
  const DcmTag& tag = el.getTag();
  std::string prefix(static_cast<size_t>(depth), '>');
  // Depth becomes a prefix of > marks, so an element two sequences deep reads like >>(0010,0010).
  std::snprintf(row.tag, sizeof row.tag, "%s(%04x,%04x)", prefix.c_str(), tag.getGTag(), tag.getETag());
  row.isPrivate = tag.isPrivate() ? 1 : 0;

  DcmTag named(tag);
  const char* name = named.getTagName();
  std::string desc = name ? name : "";
  // Names the toolkit's dictionary does not know are shown as PrivateTag or UnknownTag depending
  // on the group.
  if (desc.empty() || desc == DcmTag_ERROR_TagName) desc = row.isPrivate ? "PrivateTag" : "UnknownTag";
  copyUtf8(sanitizeUtf8(desc), row.description, sizeof row.description);

  std::string value;
  const DcmEVR vr = el.ident();
  if (vr == EVR_SQ) {
    value = "(sequence, " + std::to_string(static_cast<DcmSequenceOfItems&>(el).card()) + " items)";
  } else if (isBinaryVr(vr) && !((vr == EVR_UN || vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B) && el.getLengthField() <= 64)) {
    Uint32 len = el.getLengthField();
    value = len == DCM_UndefinedLength ? std::string("(binary, encapsulated)")
                                       : "(binary, " + std::to_string(len) + " bytes)";
  } else {
    std::string raw;
    bool binText = false;
    // The value is read back through its parent item by tag and converted to UTF-8, with
    // person-name handling for PN; without a parent item or a readable value the field stays
    // empty.
    DcmItem* parent = dynamic_cast<DcmItem*>(el.getParent());
    if (parent && elementText(*file, *parent, tag, raw, binText))
      value = toUtf8(*file, raw, vr == EVR_PN, parent);
  }
  copyUtf8(value, row.value, sizeof row.value);
  rows.push_back(row);
}

void dcmReadTag::Impl::walk(DcmItem& item, int depth) {
  // Each list is walked once before its rows are made: reading a value
  // searches the item, which moves the list's position.
  for (DcmObject* obj : childrenOf(item)) {
    auto* el = dynamic_cast<DcmElement*>(obj);
    if (!el) continue;
    addRow(*el, depth);
    if (el->ident() == EVR_SQ && depth < kMaxDepth)
      for (DcmObject* sub : childrenOf(*el))
        if (auto* subItem = dynamic_cast<DcmItem*>(sub)) walk(*subItem, depth + 1);
  }
}

dcmReadTag::dcmReadTag() : d_(std::make_unique<Impl>()) {}
dcmReadTag::~dcmReadTag() = default;

// All earlier state is cleared before loading, so after a failed load getTag and getTagList report
// nothing.
bool dcmReadTag::setFile(const char* path) try {
  d_->file.reset();
  d_->rows.clear();
  d_->ptrs.clear();
  d_->listed = false;
  std::string err;
  d_->file = loadDicomFile(path, err);
  if (!d_->file) {
    logLine(err);
    return false;
  }
  d_->file->language = language;
  return true;
} catch (...) {
  d_->file.reset();
  logLine(std::string(path ? path : "") + ": " + exceptionText("reading the file"));
  return false;
}

std::string dcmReadTag::getTag(unsigned short group, unsigned short element) try {
  if (!d_->file) return std::string();
  // The language is copied on every call, so a change made after setFile still applies.
  d_->file->language = language;
  std::string v;
  readTagUtf8(*d_->file, group, element, v);
  return v;
} catch (...) {
  logLine(d_->file->path + ": " + exceptionText("reading an element"));
  return std::string();
}

// The first call walks the meta header, then the dataset, and only then builds ptrs over the
// finished rows; later calls return the same array, which lasts until the next setFile.
DicomTags** dcmReadTag::getTagList(int& count) try {
  count = 0;
  if (!d_->file) return nullptr;
  if (!d_->listed) {
    d_->listed = true;
    d_->file->language = language;
    if (DcmMetaInfo* meta = d_->file->ff->getMetaInfo()) d_->walk(*meta, 0);
    d_->walk(*d_->file->ds(), 0);
    d_->ptrs.clear();
    for (auto& r : d_->rows) d_->ptrs.push_back(&r);
  }
  count = static_cast<int>(d_->ptrs.size());
  return d_->ptrs.empty() ? nullptr : d_->ptrs.data();
} catch (...) {
  d_->rows.clear();
  d_->ptrs.clear();
  count = 0;
  logLine(d_->file->path + ": " + exceptionText("listing the elements"));
  return nullptr;
}

float dcmReadTag::getImageScale() try {
  if (!d_->file) return 1.0f;
  DcmDataset* ds = d_->file->ds();
  DcmElement* el = nullptr;
  if (ds->findAndGetElement(DCM_PixelSpacing, el, OFFalse).bad() || !el || el->getVM() != 2) return 1.0f;
  Float64 rowSpacing = 0, colSpacing = 0;  // (0028,0030) = spacing y \ spacing x
  if (ds->findAndGetFloat64(DCM_PixelSpacing, rowSpacing, 0).bad() ||
      ds->findAndGetFloat64(DCM_PixelSpacing, colSpacing, 1).bad())
    return 1.0f;
  if (!(rowSpacing > 0) || !(colSpacing > 0) || !std::isfinite(rowSpacing) || !std::isfinite(colSpacing))
    return 1.0f;
  return static_cast<float>(colSpacing / rowSpacing);
} catch (...) {
  logLine(d_->file->path + ": " + exceptionText("reading the pixel spacing"));
  return 1.0f;
}

}  // namespace dcmSDK
