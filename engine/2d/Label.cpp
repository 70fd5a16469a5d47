/*
 * Lays out UTF-32 text with the shared FontAtlas for its font and rounded pixel size, sizes the
 * node from that layout unless a size was set, and turns each placed glyph into a textured quad
 * grouped by atlas page. Setters feed three stages in order: updateFont fetches the atlas,
 * relayout lays the text out and sets the natural size, and updateQuads builds geometry; alignment
 * and shadow changes run only the last stage. Vertex colours are filled at draw time from the text
 * colour, the node colour and the displayed opacity, then one TrianglesCommand per page is
 * submitted. An atlas generation counter lets draw fetch the atlas again after a purge.
 */
#include "engine/2d/Label.h"

#include <algorithm>
#include <cmath>

#include <fribidi.h>

#include "engine/2d/FontAtlas.h"
#include "engine/base/ccLog.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"

NS_CC_BEGIN

namespace {
// Quads per command: indices are 16-bit.
constexpr size_t kMaxQuadsPerBatch = 65536 / 4;
}  // namespace

struct Label::LayoutData {
  FontAtlas::Layout layout;
};

// One atlas page's geometry: four vertices and six indices per quad, the first shadowQuads quads
// being shadow. The command lives here because the renderer is given its address.
struct Label::PageBatch {
  int page = 0;
  int shadowQuads = 0;
  std::vector<V3F_C4B_T2F> verts;
  std::vector<unsigned short> indices;
  TrianglesCommand command;
};

// The layout is allocated at once so line count and display width can be read before any text is
// set.
Label::Label() : _layout(std::make_unique<LayoutData>()) {}

Label::~Label() = default;

Label* Label::create() {
  auto* l = new Label;
  if (l->init()) {
    l->autorelease();
    return l;
  }
  delete l;
  return nullptr;
}

Label* Label::create(const std::string& text, const std::string& font, float fontSize, const Size& dimensions,
                     TextHAlignment hAlignment, TextVAlignment vAlignment) {
  return createWithSystemFont(text, font, fontSize, dimensions, hAlignment, vAlignment);
}

Label* Label::createWithSystemFont(const std::string& text, const std::string& font, float fontSize,
                                   const Size& dimensions, TextHAlignment hAlignment, TextVAlignment vAlignment) {
  auto* l = new Label;
  if (l->initWithFont(text, font, fontSize, dimensions, hAlignment, vAlignment)) {
    l->autorelease();
    return l;
  }
  delete l;
  return nullptr;
}

// A missing file is only logged; the name is still passed on and the atlas lookup decides which
// font is used.
Label* Label::createWithTTF(const std::string& text, const std::string& fontFile, float fontSize,
                            const Size& dimensions, TextHAlignment hAlignment, TextVAlignment vAlignment) {
  if (!FileUtils::getInstance()->isFileExist(fontFile))
    log("Label: font file %s not found, using the system font", fontFile.c_str());
  return createWithSystemFont(text, fontFile, fontSize, dimensions, hAlignment, vAlignment);
}

Label* Label::createWithTTF(const TTFConfig& config, const std::string& text, TextHAlignment hAlignment,
                            int maxLineWidth) {
  // The line width becomes the wrap width; height 0 lets the text take as many lines as it needs.
  return createWithTTF(text, config.fontFilePath, config.fontSize, Size(static_cast<float>(maxLineWidth), 0),
                       hAlignment, TextVAlignment::TOP);
}

bool Label::init() { return initWithFont("", "", 12, Size::ZERO, TextHAlignment::LEFT, TextVAlignment::TOP); }

bool Label::initWithFont(const std::string& text, const std::string& font, float fontSize, const Size& dimensions,
                         TextHAlignment hAlignment, TextVAlignment vAlignment) {
  if (!Node::init()) return false;
  setAnchorPoint(Vec2(0.5f, 0.5f));
  if (GLProgramState* state = GLProgramState::getOrCreateWithGLProgramName(GLProgram::SHADER_NAME_LABEL_A8_COLOR))
    setGLProgramState(state);
  _fontName = font;
  _fontSize = fontSize;
  // Negative dimensions are clamped to 0, meaning no wrapping and no fixed height.
  _dimensions = Size(std::max(0.0f, dimensions.width), std::max(0.0f, dimensions.height));
  _hAlignment = hAlignment;
  _vAlignment = vAlignment;
  _text = text;
  _text32 = utf8ToUtf32(text);
  updateFont();
  return true;
}

// Same text returns without work; new text drops an explicit content size so the natural size is
// computed again.
void Label::setString(const std::string& text) {
  if (text == _text) return;
  _text = text;
  _text32 = utf8ToUtf32(text);
  _explicitSize = false;
  relayout();
}

// Only the first line counts: digits, spaces and punctuation have no strong direction and are
// skipped, so "123 שלום" reads right to left.
bool Label::readsRightToLeft(const std::string& text) {
  for (char32_t c : utf8ToUtf32(text)) {
    if (c == U'\n') break;
    const FriBidiCharType type = fribidi_get_bidi_type(static_cast<FriBidiChar>(c));
    if (FRIBIDI_IS_STRONG(type)) return FRIBIDI_IS_RTL(type);
  }
  return false;
}

int Label::getStringNumLines() const { return static_cast<int>(_layout->layout.lines.size()); }

void Label::setSystemFontName(const std::string& font) {
  if (font == _fontName) return;
  _fontName = font;
  updateFont();
}

void Label::setSystemFontSize(float size) {
  if (size == _fontSize) return;
  _fontSize = size;
  updateFont();
}

bool Label::setTTFConfig(const TTFConfig& config) {
  if (!config.fontFilePath.empty() && !FileUtils::getInstance()->isFileExist(config.fontFilePath))
    log("Label: font file %s not found, using the system font", config.fontFilePath.c_str());
  _fontName = config.fontFilePath;
  _fontSize = config.fontSize;
  updateFont();
  // Reports whether an atlas was obtained, not whether the named file exists.
  return _atlas != nullptr;
}

void Label::updateFont() {
  // The atlas is keyed by whole pixels: 12.4 gives 12, 12.5 gives 13 (lround rounds halves away
  // from zero). The generation is stored for refreshFontAtlas.
  _atlas = FontAtlas::get(_fontName, static_cast<int>(std::lround(_fontSize)));
  _atlasGeneration = FontAtlas::generation();
  relayout();
}

float Label::getLineHeight() const { return _atlas ? static_cast<float>(_atlas->getLineHeight()) : 0.0f; }

// Rounded up, so a widest line of 101.2 gives 102.
float Label::getDisplayWidth() const { return std::ceil(_layout->layout.maxLineWidth); }

void Label::setDimensions(float width, float height) {
  width = std::max(0.0f, width);
  height = std::max(0.0f, height);
  if (width == _dimensions.width && height == _dimensions.height) return;
  _dimensions = Size(width, height);
  relayout();
}

void Label::setAlignment(TextHAlignment hAlignment, TextVAlignment vAlignment) {
  if (hAlignment == _hAlignment && vAlignment == _vAlignment) return;
  _hAlignment = hAlignment;
  _vAlignment = vAlignment;
  // Alignment only moves glyphs within the box, so the layout is kept and just the quads are
  // rebuilt.
  updateQuads();
}

void Label::setHorizontalAlignment(TextHAlignment hAlignment) { setAlignment(hAlignment, _vAlignment); }

void Label::setVerticalAlignment(TextVAlignment vAlignment) { setAlignment(_hAlignment, vAlignment); }

void Label::setTextColor(const Color4B& color) {
  // No rebuild is needed: updateColors applies the colour at the next draw.
  _textColor = color;
}

void Label::enableShadow(const Color4B& shadowColor, const Size& offset, int blurRadius) {
  if (blurRadius > 0) {
    // Static, so the message is logged once per process, whichever label asks first.
    static bool logged = false;
    if (!logged) log("Label: shadow blur is not drawn (radius %d drawn as 0)", blurRadius);
    logged = true;
  }
  _shadowEnabled = true;
  _shadowColor = shadowColor;
  _shadowOffset = offset;
  updateQuads();
}

void Label::disableEffect() {
  if (!_shadowEnabled) return;
  _shadowEnabled = false;
  updateQuads();
}

void Label::setContentSize(const Size& size) {
  // Set before Node::setContentSize so relayout keeps this size until setString clears the mark.
  _explicitSize = true;
  Node::setContentSize(size);
  updateQuads();
}

// Without an atlas the layout is emptied and nothing is drawn. The natural size uses set
// dimensions where nonzero, else the rounded-up widest line and line height x line count: 3 lines
// of height 17 give 51.
void Label::relayout() {
  FontAtlas::Layout& layout = _layout->layout;
  if (_atlas) {
    _atlas->layout(_text32, _dimensions.width, layout);
  } else {
    layout.lines.clear();
    layout.maxLineWidth = 0;
  }
  if (!_explicitSize) {
    const float lineHeight = getLineHeight();
    Size natural(_dimensions.width > 0 ? _dimensions.width : std::ceil(layout.maxLineWidth),
                 _dimensions.height > 0 ? _dimensions.height : lineHeight * static_cast<float>(layout.lines.size()));
    Node::setContentSize(natural);
  }
  updateQuads();
}

int Label::getQuadCount() const {
  int n = 0;
  for (const auto& b : _batches) n += static_cast<int>(b->verts.size() / 4);
  return n;
}

// run must lie in 0 .. getPageRunCount() - 1; it is not checked.
int Label::getPageRunPage(int run) const { return _batches[static_cast<size_t>(run)]->page; }

int Label::getPageRunShadowQuads(int run) const { return _batches[static_cast<size_t>(run)]->shadowQuads; }

const std::vector<V3F_C4B_T2F>& Label::getPageRunVertices(int run) const {
  return _batches[static_cast<size_t>(run)]->verts;
}

void Label::refreshFontAtlas() {
  // A changed generation means the atlases were purged, so the held pointer is fetched again and
  // the text laid out anew.
  if (_atlasGeneration != FontAtlas::generation()) updateFont();
}

// Batches are emptied, not destroyed, so their commands and page order persist; those still empty
// after both passes are removed at the end. The revision rises on every call.
void Label::updateQuads() {
  ++_quadRevision;
  for (auto& b : _batches) {
    b->verts.clear();
    b->indices.clear();
    b->shadowQuads = 0;
  }
  const FontAtlas::Layout& layout = _layout->layout;
  if (!_atlas || layout.lines.empty()) {
    _batches.clear();
    return;
  }
  const float lineHeight = static_cast<float>(_atlas->getLineHeight());
  const float boxW = _contentSize.width, boxH = _contentSize.height;
  const float block = lineHeight * static_cast<float>(layout.lines.size());
  float top = boxH;
  // top is the text block's upper edge in node coordinates (y up). With a box of 100 and a block
  // of 51, CENTER gives 100 - round(24.5) = 75; BOTTOM puts the block's lower edge at 0.
  if (_vAlignment == TextVAlignment::CENTER) top = boxH - std::round((boxH - block) / 2);
  else if (_vAlignment == TextVAlignment::BOTTOM) top = block;
  // Converts texel positions on a square page into texture coordinates.
  const float inv = 1.0f / static_cast<float>(FontAtlas::kPageSize);

  // Pages get a batch in first-use order, the shadow pass first, which sets the run order callers
  // see.
  auto batchFor = [this](int page) -> PageBatch* {
    for (auto& b : _batches)
      if (b->page == page) return b.get();
    _batches.push_back(std::make_unique<PageBatch>());
    _batches.back()->page = page;
    return _batches.back().get();
  };
  auto emit = [&](float dx, float dy, bool shadow) {
    for (size_t li = 0; li < layout.lines.size(); ++li) {
      const FontAtlas::Line& line = layout.lines[li];
      float x0 = 0;
      // Per line: a box of 200 and a line of 51 give a CENTER start of round(74.5) = 75.
      if (_hAlignment == TextHAlignment::CENTER) x0 = std::round((boxW - line.width) / 2);
      else if (_hAlignment == TextHAlignment::RIGHT) x0 = std::round(boxW - line.width);
      // Each line's top minus the ascender, rounded so glyphs sit on whole pixels.
      const float baseline = std::round(top - lineHeight * static_cast<float>(li) - _atlas->getAscender());
      for (const FontAtlas::PlacedGlyph& pg : line.glyphs) {
        const FontAtlas::Glyph& g = _atlas->glyph(pg.glyph);
        PageBatch* b = batchFor(g.page);
        if (b->verts.size() / 4 >= kMaxQuadsPerBatch) continue;
        const float left = std::round(x0 + pg.x) + static_cast<float>(g.bearingX) + dx;
        // bearingY runs up from the baseline to the glyph top, so the bottom is the top minus the
        // glyph height.
        const float topY = baseline + std::round(pg.y) + static_cast<float>(g.bearingY) + dy;
        const float right = left + static_cast<float>(g.width);
        const float bottom = topY - static_cast<float>(g.height);
        const float u0 = static_cast<float>(g.x) * inv, u1 = static_cast<float>(g.x + g.width) * inv;
        const float v0 = static_cast<float>(g.y) * inv, v1 = static_cast<float>(g.y + g.height) * inv;
        // Index of this quad's first vertex; it fits 16 bits because each batch is capped at
        // kMaxQuadsPerBatch quads.
        const auto base = static_cast<unsigned short>(b->verts.size());
        V3F_C4B_T2F v;
        v.vertices = Vec3(left, topY, 0);
        v.texCoords = Tex2F(u0, v0);
        b->verts.push_back(v);  // top left
        v.vertices = Vec3(left, bottom, 0);
        v.texCoords = Tex2F(u0, v1);
        b->verts.push_back(v);  // bottom left
        v.vertices = Vec3(right, topY, 0);
        v.texCoords = Tex2F(u1, v0);
        b->verts.push_back(v);  // top right
        v.vertices = Vec3(right, bottom, 0);
        v.texCoords = Tex2F(u1, v1);
        b->verts.push_back(v);  // bottom right
        // Two triangles, top left-bottom left-top right and bottom right-top right-bottom left,
        // share the diagonal.
        const unsigned short quad[6] = {base, static_cast<unsigned short>(base + 1), static_cast<unsigned short>(base + 2),
                                        static_cast<unsigned short>(base + 3), static_cast<unsigned short>(base + 2),
                                        static_cast<unsigned short>(base + 1)};
        b->indices.insert(b->indices.end(), quad, quad + 6);
        if (shadow) ++b->shadowQuads;
      }
    }
  };
  // Shadow goes first so its quads lead each batch and are drawn beneath the text; shadowQuads
  // marks them for updateColors.
  if (_shadowEnabled) emit(_shadowOffset.width, _shadowOffset.height, true);
  emit(0, 0, false);
  _batches.erase(std::remove_if(_batches.begin(), _batches.end(), [](const auto& b) { return b->verts.empty(); }),
                 _batches.end());
}

void Label::updateColors() {
  const Color3B& node = getDisplayedColor();
  const unsigned opacity = getDisplayedOpacity();
  // Text channels are scaled by the displayed node colour and alpha by displayed opacity,
  // truncating: alpha 200 at opacity 128 gives 100. The shadow keeps its own colour; only its
  // alpha is scaled.
  const Color4B text(static_cast<uint8_t>(_textColor.r * node.r / 255), static_cast<uint8_t>(_textColor.g * node.g / 255),
                     static_cast<uint8_t>(_textColor.b * node.b / 255),
                     static_cast<uint8_t>(_textColor.a * opacity / 255));
  const Color4B shadow(_shadowColor.r, _shadowColor.g, _shadowColor.b,
                       static_cast<uint8_t>(_shadowColor.a * opacity / 255));
  for (auto& b : _batches) {
    const size_t shadowVerts = static_cast<size_t>(b->shadowQuads) * 4;
    for (size_t i = 0; i < b->verts.size(); ++i) b->verts[i].colors = i < shadowVerts ? shadow : text;
  }
}

void Label::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  // Runs before the empty check, since a purge can refill the batches with a fresh atlas.
  refreshFontAtlas();
  if (_batches.empty() || !_atlas) return;
  if (!getGLProgramState()) {
    if (GLProgramState* state = GLProgramState::getOrCreateWithGLProgramName(GLProgram::SHADER_NAME_LABEL_A8_COLOR))
      setGLProgramState(state);
  }
  // Colours are cheap to refill; the displayed colour and opacity may have
  // changed through a parent without telling this node.
  updateColors();
  for (auto& b : _batches) {
    Texture2D* texture = _atlas->pageTexture(b->page);
    TrianglesCommand::Triangles tris;
    tris.verts = b->verts.data();
    tris.vertCount = static_cast<int>(b->verts.size());
    tris.indices = b->indices.data();
    tris.indexCount = static_cast<int>(b->indices.size());
    // A page without a texture is drawn with texture name 0.
    b->command.init(_globalZOrder, texture ? texture->getName() : 0, getGLProgramState(), _blendFunc, tris,
                    transform, flags);
    renderer->addCommand(&b->command);
  }
}

NS_CC_END
