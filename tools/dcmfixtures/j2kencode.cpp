#include "tools/dcmfixtures/j2kencode.h"

#include <cstring>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <stdexcept>

namespace dcmfixtures {

namespace {

struct Sink {
  std::string bytes;
  size_t pos = 0;
};

}  // namespace

std::string encodeJ2k(opj_image_t* image, opj_cparameters_t& params, bool jp2) {
  Sink sink;
  opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  std::string why;
  opj_set_error_handler(
      codec, [](const char* msg, void* user) { *static_cast<std::string*>(user) += msg; }, &why);
  opj_stream_t* s = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(s, &sink, nullptr);
  opj_stream_set_write_function(s, [](void* buf, OPJ_SIZE_T k, void* user) -> OPJ_SIZE_T {
    auto* o = static_cast<Sink*>(user);
    if (o->bytes.size() < o->pos + k) o->bytes.resize(o->pos + k);
    std::memcpy(o->bytes.data() + o->pos, buf, k);
    o->pos += k;
    return k;
  });
  opj_stream_set_skip_function(s, [](OPJ_OFF_T k, void* user) -> OPJ_OFF_T {
    static_cast<Sink*>(user)->pos += size_t(k);
    return k;
  });
  opj_stream_set_seek_function(s, [](OPJ_OFF_T k, void* user) -> OPJ_BOOL {
    static_cast<Sink*>(user)->pos = size_t(k);
    return OPJ_TRUE;
  });
  const bool ok = opj_setup_encoder(codec, &params, image) && opj_start_compress(codec, image, s) &&
                  opj_encode(codec, s) && opj_end_compress(codec, s);
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) throw std::runtime_error("OpenJPEG could not encode the image" + (why.empty() ? "" : ": " + why));
  return sink.bytes;
}

std::string encodeJ2k(const std::vector<int32_t>& samples, int width, int height, int comps, int precision,
                      bool isSigned, opj_cparameters_t& params, bool jp2) {
  std::vector<opj_image_cmptparm_t> cp(static_cast<size_t>(comps));
  for (auto& c : cp) {
    std::memset(&c, 0, sizeof c);
    c.dx = c.dy = 1;
    c.w = OPJ_UINT32(width);
    c.h = OPJ_UINT32(height);
    c.prec = OPJ_UINT32(precision);
    c.sgnd = isSigned;
  }
  opj_image_t* image = opj_image_create(OPJ_UINT32(comps), cp.data(), comps == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  image->x1 = OPJ_UINT32(width);
  image->y1 = OPJ_UINT32(height);
  const size_t n = size_t(width) * height;
  for (int c = 0; c < comps; ++c)
    for (size_t i = 0; i < n; ++i) image->comps[c].data[i] = samples[i * comps + c];
  return encodeJ2k(image, params, jp2);
}

std::string withTileGrid(std::string cs, uint32_t side, uint32_t tile, int styles) {
  const size_t siz = cs.find(std::string("\xFF\x4F\xFF\x51", 4));
  if (siz == std::string::npos) throw std::runtime_error("no SIZ after SOC");
  auto be = [](uint32_t v, int n) {
    std::string b;
    for (int i = n - 1; i >= 0; --i) b.push_back(char(v >> (8 * i)));
    return b;
  };
  const uint32_t values[] = {side, side, 0, 0, tile, tile, 0, 0};  // size, origin, tile size, tile origin
  for (size_t i = 0; i < std::size(values); ++i) cs.replace(siz + 8 + 4 * i, 4, be(values[i], 4));
  // Lcoc, Ccoc, Scoc (no precinct sizes), then SPcoc: decomposition levels,
  // code-block width and height, code-block style, the reversible wavelet.
  std::string cocs;
  for (int r = 0; r < styles; ++r) cocs += be(0xFF53, 2) + be(9, 2) + std::string{'\0', '\0', char(r), 4, 4, 0, 1};
  const size_t sot = cs.find(std::string("\xFF\x90\x00\x0A", 4), siz);
  if (sot == std::string::npos) throw std::runtime_error("no tile-part");
  return cs.insert(sot, cocs);
}

void putFragments(DcmItem* dataset, const std::vector<std::string>& fragments, const std::string& table,
                  E_TransferSyntax xfer) {
  auto* px = new DcmPixelData(DCM_PixelData);
  auto* seq = new DcmPixelSequence(DCM_PixelSequenceTag);
  auto* offsets = new DcmPixelItem(DCM_PixelItemTag);
  if (!table.empty())
    offsets->putUint8Array(reinterpret_cast<const Uint8*>(table.data()), static_cast<unsigned long>(table.size()));
  seq->insert(offsets);
  for (std::string f : fragments) {
    if (f.size() % 2) f.push_back('\0');
    auto* item = new DcmPixelItem(DCM_PixelItemTag);
    item->putUint8Array(reinterpret_cast<const Uint8*>(f.data()), static_cast<unsigned long>(f.size()));
    seq->insert(item);
  }
  px->putOriginalRepresentation(xfer, nullptr, seq);
  dataset->insert(px, OFTrue);
}

}  // namespace dcmfixtures
