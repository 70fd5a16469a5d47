// Label metrics, wrapping, explicit sizes and text order with real fonts
// (FreeType, fontconfig, HarfBuzz, FriBidi), headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cmath>
#include <string>
#include <vector>

#include "engine/2d/FontAtlas.h"
#include "engine/cocos2d.h"
#include "support_scene.h"

USING_NS_CC;

namespace {

float widthOf(const std::string& text, float size = 20) {
  return Label::createWithSystemFont(text, "", size)->getDisplayWidth();
}

// Glyph indices of a text laid out on one line, left to right.
std::vector<int> glyphsOf(FontAtlas* atlas, const std::string& text) {
  FontAtlas::Layout layout;
  atlas->layout(utf8ToUtf32(text), 0, layout);
  std::vector<int> out;
  for (const auto& line : layout.lines)
    for (const auto& g : line.glyphs) out.push_back(g.glyph);
  return out;
}

float xOf(const FontAtlas::Layout& layout, int glyph) {
  for (const auto& g : layout.lines.at(0).glyphs)
    if (g.glyph == glyph) return g.x;
  ADD_FAILURE() << "glyph " << glyph << " not on the line";
  return -1;
}

}  // namespace

TEST(Label, OneLineMetricsFollowTheFace) {
  HeadlessEngine engine;
  auto* l = Label::createWithSystemFont("Patient", "", 20);
  ASSERT_NE(l, nullptr);
  const float lh = l->getLineHeight();
  EXPECT_EQ(lh, std::ceil(lh));
  EXPECT_GE(lh, 20.0f);
  EXPECT_LE(lh, 30.0f);
  EXPECT_EQ(l->getContentSize().height, lh);
  EXPECT_EQ(l->getContentSize().width, l->getDisplayWidth());
  EXPECT_GT(l->getDisplayWidth(), 20.0f);
  EXPECT_EQ(l->getQuadCount(), 7);
  // The shadow is a second copy of every glyph.
  l->enableShadow(Color4B::BLACK, Size(2, -2), 3);
  EXPECT_EQ(l->getQuadCount(), 14);
  l->disableEffect();
  EXPECT_EQ(l->getQuadCount(), 7);
  // Advances add up: twice the text is twice as wide, to a pixel.
  EXPECT_NEAR(widthOf("PatientPatient"), 2 * l->getDisplayWidth(), 1.0f);
  // A bigger size is wider and taller.
  auto* big = Label::createWithSystemFont("Patient", "", 40);
  EXPECT_GT(big->getDisplayWidth(), 1.8f * l->getDisplayWidth());
  EXPECT_GT(big->getLineHeight(), 1.8f * lh);
}

TEST(Label, EmptyTextAndLineBreaks) {
  HeadlessEngine engine;
  struct Case {
    const char* text;
    int lines;
  };
  const Case cases[] = {{"", 0}, {"a", 1}, {"a\nb", 2}, {"a\n", 2}, {"\n\n", 3}, {"a\r\nb", 2}};
  for (const Case& c : cases) {
    auto* l = Label::createWithSystemFont(c.text, "", 16);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(l->getStringNumLines(), c.lines);
    EXPECT_EQ(l->getContentSize().height, l->getLineHeight() * static_cast<float>(c.lines));
    if (c.lines == 0) {
      EXPECT_EQ(l->getContentSize().width, 0.0f);
    }
  }
}

TEST(Label, WrapsAtWordsBetweenCjkAndInsideLongWords) {
  HeadlessEngine engine;
  const float alphaBeta = widthOf("alpha beta");
  const float cjkTwo = widthOf("中文");
  struct Case {
    const char* text;
    float width;
    int lines;
  };
  const Case cases[] = {
      {"alpha beta alpha beta", alphaBeta + 1, 2},    // "alpha beta" / "alpha beta"
      {"alpha beta gamma delta", 0, 1},               // no width: one line
      {"alphabetagammadelta", widthOf("alphabeta") + 1, 3},  // broken inside the word
      {"中文中文中文", cjkTwo + 1, 3},                  // anywhere between CJK characters
      {"alpha   beta", widthOf("alpha") + 2, 2},       // spaces at the break vanish
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto* l = Label::createWithSystemFont(c.text, "", 20);
    l->setWidth(c.width);
    EXPECT_EQ(l->getStringNumLines(), c.lines);
    EXPECT_EQ(l->getContentSize().height, l->getLineHeight() * static_cast<float>(c.lines));
    if (c.width > 0) {
      EXPECT_EQ(l->getContentSize().width, c.width);
      EXPECT_LE(l->getDisplayWidth(), c.width);
    }
  }
}

TEST(Label, CjkComesFromTheFallbackFont) {
  HeadlessEngine engine;
  auto* l = Label::createWithSystemFont("中文字符", "", 24);
  // Four drawn glyphs, each wider than the box DejaVu draws for a missing
  // character would not be; all four differ (not four copies of a
  // missing-glyph box).
  EXPECT_EQ(l->getQuadCount(), 4);
  const auto glyphs = glyphsOf(l->getFontAtlas(), "中文字符");
  ASSERT_EQ(glyphs.size(), 4u);
  EXPECT_EQ(std::set<int>(glyphs.begin(), glyphs.end()).size(), 4u);
  EXPECT_GT(l->getDisplayWidth(), 3 * 20.0f);
}

TEST(Label, ExplicitSizePersistsUntilTheTextChanges) {
  HeadlessEngine engine;
  auto* l = Label::createWithSystemFont("x", "", 18);
  const float natural = l->getDisplayWidth();
  l->setContentSize(Size(50, 40));
  l->setTextColor(Color4B::RED);
  l->setAlignment(TextHAlignment::CENTER, TextVAlignment::CENTER);
  l->setString("x");  // same text: no change
  EXPECT_EQ(l->getContentSize(), Size(50, 40));
  EXPECT_EQ(l->getDisplayWidth(), natural);
  l->setString("xx");
  EXPECT_EQ(l->getContentSize().height, l->getLineHeight());
  EXPECT_EQ(l->getContentSize().width, l->getDisplayWidth());
  EXPECT_GT(l->getDisplayWidth(), natural);
}

TEST(Label, FontSettersRelayout) {
  HeadlessEngine engine;
  auto* l = Label::create();
  l->setString("Series");
  const float small = l->getDisplayWidth();
  l->setSystemFontSize(24);
  EXPECT_GT(l->getDisplayWidth(), small);
  EXPECT_EQ(l->getContentSize().width, l->getDisplayWidth());
  // Any family name is the system font; a missing font file falls back to it.
  l->setSystemFontName("Arial");
  const float arial = l->getDisplayWidth();
  EXPECT_TRUE(l->setTTFConfig(TTFConfig("fonts/missing.ttf", 24)));
  EXPECT_EQ(l->getDisplayWidth(), arial);
}

TEST(Label, ArabicIsShapedAndReadsRightToLeft) {
  HeadlessEngine engine;
  FontAtlas* atlas = FontAtlas::get("", 24);
  ASSERT_NE(atlas, nullptr);
  const std::string meem = "\u0645", word = "\u0645\u0631\u062d\u0628\u0627";  // "marhaba"
  const int isolatedMeem = glyphsOf(atlas, meem).at(0);
  FontAtlas::Layout layout;
  atlas->layout(utf8ToUtf32(word + " abc"), 0, layout);
  ASSERT_EQ(layout.lines.size(), 1u);
  const auto& glyphs = layout.lines[0].glyphs;
  ASSERT_GE(glyphs.size(), 8u);
  // The first letter joins the next one: HarfBuzz picks its initial form,
  // which is not the isolated glyph, and it sits rightmost.
  const auto rightmost = std::max_element(glyphs.begin(), glyphs.end(),
                                          [](const auto& a, const auto& b) { return a.x < b.x; });
  EXPECT_NE(rightmost->glyph, isolatedMeem);
  // The paragraph is right to left: the Latin run comes first on the left
  // and keeps its own order.
  const int a = glyphsOf(atlas, "a").at(0), c = glyphsOf(atlas, "c").at(0);
  EXPECT_LT(xOf(layout, a), xOf(layout, c));
  const int b = glyphsOf(atlas, "b").at(0);
  for (const auto& g : glyphs) {
    if (g.glyph != a && g.glyph != b && g.glyph != c) {
      EXPECT_GT(g.x, xOf(layout, c));
    }
  }
}

// A path set off as a left-to-right isolate (U+2066 ... U+2069) inside an
// Arabic sentence: the marks draw nothing and take no width, the path reads
// left to right with its leading "/" first, and a wrapped line breaks at
// the space before the path as it would without the marks. Narrower than
// the path, the path goes on over the next lines in its own order.
TEST(Label, IsolatedPathInArabicReadsLeftToRightOverItsLines) {
  HeadlessEngine engine;
  FontAtlas* atlas = FontAtlas::get("", 20);
  ASSERT_NE(atlas, nullptr);
  const std::string sentence = "\u0644\u0627 \u064a\u0648\u062c\u062f \u0628\u0631\u0646\u0627\u0645\u062c \u0628\u0631\u064a\u062f";
  const std::string path = "/tmp/x/kq/tmp/zip/a.zip";
  const std::string text = sentence + " \u2066" + path + "\u2069";
  std::vector<int> pathGlyphs;
  for (char c : path) pathGlyphs.push_back(glyphsOf(atlas, std::string(1, c)).at(0));
  const std::set<int> pathSet(pathGlyphs.begin(), pathGlyphs.end());
  FontAtlas::Layout plain, alone;
  atlas->layout(utf8ToUtf32(sentence + " " + path), 0, plain);
  atlas->layout(utf8ToUtf32(path), 0, alone);
  const float pathWidth = alone.maxLineWidth;

  struct Case {
    const char* name;
    float width;
    int lines;  // 0: more than two
  };
  const Case cases[] = {
      {"one line", 0, 1},
      {"the path on a line of its own", pathWidth + 2, 2},
      {"the path over several lines", pathWidth / 2.5f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontAtlas::Layout layout;
    atlas->layout(utf8ToUtf32(text), c.width, layout);
    if (c.lines > 0) {
      ASSERT_EQ(static_cast<int>(layout.lines.size()), c.lines);
    } else {
      ASSERT_GT(layout.lines.size(), 2u);
    }
    if (c.width == 0) {
      // The marks take no room.
      EXPECT_NEAR(layout.maxLineWidth, plain.maxLineWidth, 0.01f);
    }
    // The path's glyphs line by line, each line left to right.
    std::vector<int> shown;
    for (size_t i = 0; i < layout.lines.size(); ++i) {
      SCOPED_TRACE(i);
      std::vector<FontAtlas::PlacedGlyph> line = layout.lines[i].glyphs;
      std::stable_sort(line.begin(), line.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
      std::vector<int> own;
      for (const auto& g : line)
        if (pathSet.count(g.glyph)) own.push_back(g.glyph);
      if (c.width == 0) {
        // At the sentence's end, on its left: the "/" is the leftmost glyph.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.front().glyph, pathGlyphs.front());
      } else {
        // Wrapped: the path never shares a line with the sentence.
        EXPECT_TRUE(own.empty() || own.size() == line.size()) << own.size() << " of " << line.size();
      }
      shown.insert(shown.end(), own.begin(), own.end());
    }
    EXPECT_EQ(shown, pathGlyphs);
  }
}
