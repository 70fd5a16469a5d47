#include "tools/dcmfixtures/j2kencode.h"

#include <cstring>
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

}  // namespace dcmfixtures
