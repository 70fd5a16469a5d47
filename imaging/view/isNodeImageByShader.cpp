#include "imaging/view/isNodeImageByShader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/base/Director.h"
#include "engine/base/base64.h"
#include "engine/base/ccLog.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/ccGLStateCache.h"
#include "imaging/core/isImageTypes.h"
#include "toolkit/foundation/NSNotifyIds.h"

namespace isImageSDK {

int isNodeImageByShader::shaderProgramEnabled = 1;
const char* const isNodeImageByShader::kProgramName = "isImageSDK.sliceProgram";

namespace {

// The decoded text of a base64 program file; empty when it is missing or
// does not decode.
std::string programText(const char* name) {
  auto* files = cocos2d::FileUtils::getInstance();
  const std::string path = files->fullPathForFilename(name);
  if (path.empty()) return {};
  const std::string encoded = files->getStringFromFile(path);
  if (encoded.empty()) return {};
  unsigned char* decoded = nullptr;
  const int n = cocos2d::safeBase64Decode(reinterpret_cast<const unsigned char*>(encoded.data()),
                                          static_cast<unsigned int>(encoded.size()), &decoded);
  std::string text;
  if (n > 0 && decoded) text.assign(reinterpret_cast<const char*>(decoded), static_cast<size_t>(n));
  std::free(decoded);
  return text;
}

// The slice program: from the cache, or read, decoded, compiled and cached.
cocos2d::GLProgram* sliceProgram() {
  if (!cocos2d::GL::isContextReady()) return nullptr;
  auto* cache = cocos2d::GLProgramCache::getInstance();
  if (cocos2d::GLProgram* program = cache->getGLProgram(isNodeImageByShader::kProgramName)) return program;
  const std::string vertex = programText("i.v");
  const std::string fragment = programText("id.f");
  if (vertex.empty() || fragment.empty()) return nullptr;
  cocos2d::GLProgram* program = cocos2d::GLProgram::createWithByteArrays(vertex.c_str(), fragment.c_str());
  if (program) cache->addGLProgram(program, isNodeImageByShader::kProgramName);
  return program;
}

uint8_t lowByte(uint32_t v) { return static_cast<uint8_t>(v & 0xff); }
uint8_t highByte(uint32_t v) { return static_cast<uint8_t>((v >> 8) & 0xff); }

// Texels of 16 bits, low byte first, one per sample, from `texel`.
template <class T, class Texel>
void fillTexels16(const T* __restrict p, int64_t n, uint8_t* __restrict t, Texel texel) {
  if constexpr (std::endian::native == std::endian::little) {
    // A plain store per sample, which the compiler turns into vector code.
    for (int64_t i = 0; i < n; ++i) {
      const uint16_t v = texel(p[i]);
      std::memcpy(t + 2 * i, &v, sizeof v);
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      const uint16_t v = texel(p[i]);
      t[2 * i] = lowByte(v);
      t[2 * i + 1] = highByte(v);
    }
  }
}

// The smallest and largest finite sample; lo and hi untouched when there is
// none.
void finiteRange(const float* p, int64_t n, float* lo, float* hi) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMax = std::numeric_limits<float>::max();
  float a = kInf, b = -kInf;
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 largest = _mm_set1_ps(kMax);
  const __m128 plus = _mm_set1_ps(kInf), minus = _mm_set1_ps(-kInf);
  __m128 vlo = plus, vhi = minus;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(p + i);
    // All ones for a finite sample (a NaN compares false).
    const __m128 finite = _mm_cmple_ps(_mm_and_ps(v, magnitude), largest);
    vlo = _mm_min_ps(vlo, _mm_or_ps(_mm_and_ps(finite, v), _mm_andnot_ps(finite, plus)));
    vhi = _mm_max_ps(vhi, _mm_or_ps(_mm_and_ps(finite, v), _mm_andnot_ps(finite, minus)));
  }
  float l[4], h[4];
  _mm_storeu_ps(l, vlo);
  _mm_storeu_ps(h, vhi);
  for (int k = 0; k < 4; ++k) {
    a = std::min(a, l[k]);
    b = std::max(b, h[k]);
  }
#endif
  for (; i < n; ++i) {
    const float v = p[i];
    if (!(std::fabs(v) <= kMax)) continue;
    a = std::min(a, v);
    b = std::max(b, v);
  }
  if (a > b) return;
  *lo = a;
  *hi = b;
}

// Float samples into 0 ... 65535: v × scale + offset in double precision,
// truncated; NaN is 0, values outside the range are held at its ends.
void scaleFloatTexels(const float* p, int64_t n, float scale, float offset, uint8_t* t) {
  const double s = scale, o = offset;
  auto texel = [s, o](float v) {
    double x = static_cast<double>(v) * s + o;
    x = x >= 0.0 ? x : 0.0;  // NaN too
    x = x <= 65535.0 ? x : 65535.0;
    return static_cast<uint16_t>(static_cast<int32_t>(x));
  };
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128d vs = _mm_set1_pd(s), vo = _mm_set1_pd(o);
  const __m128d zero = _mm_setzero_pd(), top = _mm_set1_pd(65535.0);
  const __m128i half = _mm_set1_epi32(32768);
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(p + i);
    __m128d x0 = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(v), vs), vo);
    __m128d x1 = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), vs), vo);
    // maxpd gives its second operand when the first is NaN.
    x0 = _mm_min_pd(_mm_max_pd(x0, zero), top);
    x1 = _mm_min_pd(_mm_max_pd(x1, zero), top);
    const __m128i k = _mm_unpacklo_epi64(_mm_cvttpd_epi32(x0), _mm_cvttpd_epi32(x1));
    // 0 ... 65535 through the signed pack: shifted down, packed, shifted back.
    const __m128i packed = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(k, half), half), flip);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(t + 2 * i), packed);
  }
#endif
  fillTexels16(p + i, n - i, t + 2 * i, texel);
}

// The CPU mapping's window edge: truncated towards zero, NaN as 0, kept to
// a range where the uniforms stay finite.
double edge(double v) {
  if (!(v == v)) return 0.0;
  return std::clamp(std::trunc(v), -1e9, 1e9);
}

}  // namespace

isNodeImageByShader* isNodeImageByShader::create() {
  auto* node = new (std::nothrow) isNodeImageByShader();
  if (node && node->init()) {
    node->autorelease();
    return node;
  }
  delete node;
  return nullptr;
}

bool isNodeImageByShader::canCreateProgram() { return sliceProgram() != nullptr; }

isNodeImageByShader::~isNodeImageByShader() { deleteColorTexture(); }

bool isNodeImageByShader::init() {
  if (!isNodeImage::init()) return false;
  colorTexture = 0;
  colorTextureDirty = false;
  floatOffset = 0.0f;
  floatScale = 1.0f;
  if (shaderProgramEnabled != 1) {
    usesCpuPath = true;
    return true;
  }
  cocos2d::GLProgram* program = sliceProgram();
  if (!program) return false;
  // A state of the node's own: its uniforms are this node's window.
  setGLProgram(program);
  usesCpuPath = false;
  return true;
}

void isNodeImageByShader::cleanup() {
  isNodeImage::cleanup();
  deleteColorTexture();
}

void isNodeImageByShader::deleteColorTexture() {
  if (colorTexture != 0) cocos2d::GL::deleteTexture(colorTexture);
  colorTexture = 0;
}

isClut* isNodeImageByShader::setClut(isClut* table) {
  isNodeImage::setClut(table);
  if (!usesCpuPath) colorTextureDirty = true;
  return table;
}

void isNodeImageByShader::markWindowDirty() {
  if (!drawsThroughProgram()) textureDirty = true;
}

void isNodeImageByShader::markColorDirty() {
  if (!drawsThroughProgram()) textureDirty = true;
  if (!usesCpuPath) colorTextureDirty = true;
}

void isNodeImageByShader::placeForRecord(const SliceRecord& r) {
  setScaleX(r.spacingX);
  setScaleY(r.spacingY);
  // As the CPU node: texel centres on pixel centres.
  cocos2d::Mat4 shift;
  cocos2d::Mat4::createTranslation(-r.spacingX * 0.5f, -r.spacingY * 0.5f, 0.0f, &shift);
  setImageMatrix(r.matrix * shift);
}

void isNodeImageByShader::setSliceRecord(SliceRecord* record) {
  if (usesCpuPath || !record || !programDraws(record->elementType)) {
    isNodeImage::setSliceRecord(record);
    return;
  }
  sliceRecord = record;
  if (record->pixelsLoaded) {
    frameIndex = 0;
    cocos2d::Texture2D* texture = buildSliceTexture();
    if (!texture) return;
    applyTexture(texture);
    placeForRecord(*record);
  } else {
    setScaleX(0.0001f);
    setScaleY(0.0001f);
  }
  if (auto* nc = NSUI::NSNotificationCenter::getInstance()) {
    const int many = record->frameCount > 1 ? 1 : 0;
    for (int id : {NOTIFY_CINE_VISIBLE_9050, NOTIFY_CINE_VISIBLE_9051, NOTIFY_CINE_VISIBLE_9052})
      nc->postNotificationInt(this, id, many, cineSender, true);
  }
  stopCine();
}

void isNodeImageByShader::refreshTexture() {
  if (!drawsThroughProgram()) {
    isNodeImage::refreshTexture();
    return;
  }
  if (cocos2d::Texture2D* texture = buildSliceTexture()) applyTexture(texture);
}

bool isNodeImageByShader::fillSliceTexels(const SliceRecord& r, int frame, std::vector<uint8_t>& out,
                                          float* scaleOut, float* offsetOut) {
  const int64_t n = static_cast<int64_t>(r.width) * r.height;
  if (n <= 0 || r.width <= 0 || !programDraws(r.elementType)) return false;
  const int frames = r.frameCount > 0 ? r.frameCount : 1;
  if (frame < 0 || frame >= frames) frame = 0;
  const bool ready = r.pixelsLoaded && r.pixels;
  if (r.elementType == ELEMENT_RGB) {
    out.resize(static_cast<size_t>(3 * n));
    if (ready)
      std::memcpy(out.data(), static_cast<const uint8_t*>(r.pixels) + 3 * n * frame, out.size());
    else
      std::memset(out.data(), 0, out.size());
    return true;
  }
  out.resize(static_cast<size_t>(2 * n));
  uint8_t* t = out.data();
  if (!ready) {
    std::memset(t, 0, out.size());
    return true;
  }
  switch (r.elementType) {
    case ELEMENT_UINT8:
      fillTexels16(static_cast<const uint8_t*>(r.pixels) + n * frame, n, t, [](uint8_t v) { return uint16_t{v}; });
      if (scaleOut) *scaleOut = 1.0f;
      if (offsetOut) *offsetOut = 0.0f;
      break;
    case ELEMENT_INT16:
      fillTexels16(static_cast<const int16_t*>(r.pixels) + n * frame, n, t,
                   [](int16_t v) { return static_cast<uint16_t>(static_cast<uint16_t>(v) ^ 0x8000u); });
      break;
    case ELEMENT_UINT16:
      fillTexels16(static_cast<const uint16_t*>(r.pixels) + n * frame, n, t, [](uint16_t v) { return v; });
      break;
    case ELEMENT_FLOAT: {
      const float* p = static_cast<const float*>(r.pixels) + n * frame;
      // The frame's own range over its finite values; NaN and infinities
      // take no part in it.
      float lo = 0.0f, hi = 1.0f;
      finiteRange(p, n, &lo, &hi);
      if (lo >= hi) hi = lo + 1.0f;
      double span = static_cast<double>(hi) - lo;
      // A range too narrow (or values too large) for a finite factor.
      if (!(span >= 1e-30) || !std::isfinite(65535.0 / span * std::fabs(static_cast<double>(lo))))
        span = std::max(1.0, std::fabs(static_cast<double>(lo)) * 1e-6);
      const float scale = static_cast<float>(65535.0 / span);
      const float offset = static_cast<float>(-static_cast<double>(lo) * 65535.0 / span);
      scaleFloatTexels(p, n, scale, offset, t);
      if (scaleOut) *scaleOut = scale;
      if (offsetOut) *offsetOut = offset;
      break;
    }
    default:
      return false;
  }
  return true;
}

cocos2d::Texture2D* isNodeImageByShader::buildSliceTexture() {
  SliceRecord* r = sliceRecord;
  if (!r || !programDraws(r->elementType)) return nullptr;
  // The table keeps the element type: float windows are stored exactly.
  if (clut) clut->setValueType(r->elementType);
  if (!fillSliceTexels(*r, frameIndex, sliceTexels, &floatScale, &floatOffset)) return nullptr;
  const auto format =
      r->elementType == ELEMENT_RGB ? cocos2d::Texture2D::PixelFormat::RGB888 : cocos2d::Texture2D::PixelFormat::AI88;
  // The node's own texture of the same size and format takes the texels in
  // place.
  cocos2d::Texture2D* current = getTexture();
  if (current && current == ownTexture && current->getPixelsWide() == r->width &&
      current->getPixelsHigh() == r->height && current->getPixelFormat() == format &&
      current->updateWithData(sliceTexels.data(), 0, 0, r->width, r->height))
    return current;
  auto* texture = new (std::nothrow) cocos2d::Texture2D();
  if (!texture) return nullptr;
  texture->autorelease();
  if (!texture->initWithData(sliceTexels.data(), static_cast<ssize_t>(sliceTexels.size()), format, r->width,
                             r->height,
                             cocos2d::Size(static_cast<float>(r->width), static_cast<float>(r->height))))
    return nullptr;
  // Grey texels are filtered by the slice program itself, from taps on texel
  // centres: the texture's own filter would only blend each tap with
  // weights of 0 (four reads for one). RGB frames are sampled directly.
  const GLuint filter = format == cocos2d::Texture2D::PixelFormat::AI88 ? GL_NEAREST : GL_LINEAR;
  texture->setTexParameters({filter, filter, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE});
  texture->retain();
  if (ownTexture) ownTexture->release();
  ownTexture = texture;
  return texture;
}

isNodeImageByShader::ProgramUniforms isNodeImageByShader::computeUniforms(const isClut& table, int elementType,
                                                                          float scale, float offset) {
  ProgramUniforms u;
  u.curve = table.curveMode == CLUT_MODE_LOG || table.curveMode == CLUT_MODE_INVERSE_LOG ? table.curveMode : 0;
  u.pixelType = elementType == ELEMENT_RGB ? 2 : 1;
  const double w = table.windowWidth, c = table.windowCentre;
  if (elementType == ELEMENT_FLOAT) {
    // The CPU rule for float samples: edges c ± w/2, and a window narrower
    // than 1e-6 is a step at its centre. In texel units through the frame's
    // scale and offset.
    const double centre = std::isfinite(c) ? c : 0.0;
    if (!(std::fabs(w) >= 1e-6) || !std::isfinite(w)) {
      const float step = static_cast<float>(scale * centre + offset);
      u.wwMin = u.wwMax = step;
      u.wwLinear = u.wwLogRatio = 0.0f;
      return u;
    }
    const double lo = static_cast<float>(centre - w * 0.5);
    const double hi = static_cast<float>(centre + w * 0.5);
    const double texelLo = scale * lo + offset, texelHi = scale * hi + offset;
    const double span = texelHi - texelLo;
    u.wwMin = static_cast<float>(texelLo);
    u.wwMax = static_cast<float>(texelHi);
    if (span == 0.0 || !std::isfinite(255.0 / span)) {
      u.wwMax = u.wwMin;
      return u;
    }
    u.wwLinear = static_cast<float>(255.0 / span);
    u.wwLogRatio = static_cast<float>(9.0 / span);
    return u;
  }
  // Integer samples: the lookup table's edges, truncated, at least one
  // value apart; signed values shifted as their texels are.
  const double lowEdge = edge(c - w * 0.5);
  double highEdge = edge(c + w * 0.5);
  if (highEdge <= lowEdge) highEdge = lowEdge + 1.0;
  const double n = highEdge - lowEdge;
  const double shift = elementType == ELEMENT_INT16 ? 32768.0 : 0.0;
  u.wwMin = static_cast<float>(lowEdge + shift);
  u.wwMax = static_cast<float>(highEdge + shift);
  u.wwLinear = static_cast<float>(255.0 / n);
  u.wwLogRatio = static_cast<float>(9.0 / n);
  return u;
}

void isNodeImageByShader::uploadColorTexture() {
  if (!colorTextureDirty || usesCpuPath || !clut || colorTexture == 0) return;
  uint8_t rgb[768];
  clut->getColorTableRGB(rgb);
  // Unit 1 stays active for the upload (the engine's helper returns to 0).
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, colorTexture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 256, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  // Looked up at entry centres only.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glActiveTexture(GL_TEXTURE0);
  colorTextureDirty = false;
}

void isNodeImageByShader::bindColorTexture() {
  if (!cocos2d::GL::isContextReady() || usesCpuPath) return;
  // The texture name is made here, in the first draw, never in init.
  if (colorTexture == 0) {
    GLuint name = 0;
    glGenTextures(1, &name);
    colorTexture = name;
    colorTextureDirty = true;
  }
  uploadColorTexture();
  cocos2d::GL::bindTexture2DN(1, colorTexture);
  glActiveTexture(GL_TEXTURE0);
}

void isNodeImageByShader::unbindColorTexture() {
  if (!cocos2d::GL::isContextReady()) return;
  cocos2d::GL::bindTexture2DN(1, 0);
  glActiveTexture(GL_TEXTURE0);
}

void isNodeImageByShader::fallBackToCpu() {
  if (usesCpuPath) return;
  usesCpuPath = true;
  setGLProgramState(
      cocos2d::GLProgramState::getOrCreateWithGLProgramName(cocos2d::GLProgram::SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP));
  deleteColorTexture();
  colorTextureDirty = false;
  // The frame shown stays, and so does a running cine: only the mapping
  // moves to the processor, with a texture built now.
  if (sliceRecord) isNodeImage::refreshTexture();
}

void isNodeImageByShader::draw(cocos2d::Renderer* renderer, const cocos2d::Mat4& transform, uint32_t flags) {
  if (!usesCpuPath && shaderProgramEnabled != 0) {
    cocos2d::Director* director = cocos2d::Director::getInstanceIfExists();
    if (director && director->getSecondsPerFrame() > kSlowFrameSeconds) {
      cocos2d::log("Rendering is too slow. Disable cubic shader program.");
      shaderProgramEnabled = 0;
      fallBackToCpu();
    }
  }
  cocos2d::GLProgramState* state = getGLProgramState();
  if (!drawsThroughProgram()) {
    // The start picture or a CPU texture: through the program as it is.
    if (!usesCpuPath && state) state->setUniformInt("u_pt", 0);
    Sprite::draw(renderer, transform, flags);
    return;
  }
  if (!_texture || !state || !clut || _rect.size.width <= 0 || _rect.size.height <= 0) return;
  _insideBounds = renderer->checkVisibility(transform, _contentSize);
  if (!_insideBounds) return;

  beginScissor(renderer);
  const bool depth = isDepthTest();
  beforeDrawCommand.init(_globalZOrder, transform, flags);
  beforeDrawCommand.func = [this] { bindColorTexture(); };
  beforeDrawCommand.set3D(depth);
  renderer->addCommand(&beforeDrawCommand);

  const ProgramUniforms u = computeUniforms(*clut, sliceRecord->elementType, floatScale, floatOffset);
  state->setUniformInt("u_opacity", u.curve);
  state->setUniformFloat("u_wwMin", u.wwMin);
  state->setUniformFloat("u_wwLinear", u.wwLinear);
  state->setUniformFloat("u_wwMax", u.wwMax);
  state->setUniformFloat("u_wwLogRatio", u.wwLogRatio);
  state->setUniformInt("u_pt", u.pixelType);
  state->setUniformInt("u_fs", 0);
  state->setUniformFloat("u_vw", static_cast<float>(_texture->getPixelsWide()));
  state->setUniformFloat("u_vh", static_cast<float>(_texture->getPixelsHigh()));

  updateColors();
  _trianglesCommand.init(_globalZOrder, _texture->getName(), state, _blendFunc, _triangles, transform, flags);
  _trianglesCommand.set3D(depth);
  renderer->addCommand(&_trianglesCommand);

  afterDrawCommand.init(_globalZOrder, transform, flags);
  afterDrawCommand.func = [this] { unbindColorTexture(); };
  afterDrawCommand.set3D(depth);
  renderer->addCommand(&afterDrawCommand);
  endScissor(renderer);
}

}  // namespace isImageSDK
