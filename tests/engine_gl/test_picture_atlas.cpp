// The shared picture atlas in a real GL context: places on shelves, a shelf
// used again once all of its places are free, full pages and oversized
// pictures refused, the pixels and their transparent border as uploaded, and
// every place stale once the Director (and with it the context) ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/cocos2d.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/PictureAtlas.h"
#include "engine/renderer/Texture2D.h"
#include "support_engine.h"
#include "support_xvfb.h"

USING_NS_CC;

namespace {

bool g_skip = false;

class PictureAtlasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_skip) GTEST_SKIP() << "no display and no xvfb-run";
    GLViewImpl* view = GLViewImpl::createWithRect("picture atlas", Rect(0, 0, 100, 100));
    ASSERT_NE(view, nullptr);
    Director::getInstance()->setOpenGLView(view);
    atlas = PictureAtlas::shared();
    ASSERT_NE(atlas, nullptr);
  }
  void TearDown() override {
    if (!g_skip) Director::destroyInstance();
  }
  PictureAtlas* atlas = nullptr;
};

TEST_F(PictureAtlasTest, PlacesShareShelvesAndAFreedShelfIsUsedAgain) {
  PictureAtlas::Place a, b, c;
  ASSERT_TRUE(atlas->allocate(100, 20, &a));
  ASSERT_TRUE(atlas->allocate(50, 18, &b));  // close enough in height: the same shelf
  EXPECT_EQ(a.page, 0);
  EXPECT_EQ(b.shelf, a.shelf);
  EXPECT_EQ(a.x, 1);  // inside the border
  EXPECT_EQ(a.y, 1);
  EXPECT_EQ(b.x, a.x + 100 + 2);
  ASSERT_TRUE(atlas->allocate(60, 60, &c));  // too tall: a shelf of its own
  EXPECT_NE(c.shelf, a.shelf);
  EXPECT_GT(c.y, a.y + 20);

  const int shelf = a.shelf;
  // One place freed: its shelf keeps going on from where it was.
  atlas->release(&a);
  EXPECT_EQ(a.page, -1);
  PictureAtlas::Place d;
  ASSERT_TRUE(atlas->allocate(100, 20, &d));
  EXPECT_EQ(d.shelf, shelf);
  EXPECT_GT(d.x, b.x);
  // The whole shelf freed: it starts again at its left edge.
  atlas->release(&b);
  atlas->release(&d);
  PictureAtlas::Place e;
  ASSERT_TRUE(atlas->allocate(100, 20, &e));
  EXPECT_EQ(e.shelf, shelf);
  EXPECT_EQ(e.x, 1);
}

TEST_F(PictureAtlasTest, FullPagesAndOversizedPicturesAreRefused) {
  PictureAtlas::Place big;
  EXPECT_FALSE(atlas->allocate(PictureAtlas::kPageSize - 1, 10, &big));  // with its border it does not fit
  EXPECT_EQ(big.page, -1);
  // Each picture fills a page's width and most of its height.
  const int h = PictureAtlas::kPageSize / 2 + 1;
  std::vector<PictureAtlas::Place> places(PictureAtlas::kMaxPages);
  for (auto& p : places) ASSERT_TRUE(atlas->allocate(PictureAtlas::kPageSize - 2, h, &p));
  EXPECT_EQ(atlas->pageCount(), PictureAtlas::kMaxPages);
  PictureAtlas::Place more;
  EXPECT_FALSE(atlas->allocate(PictureAtlas::kPageSize - 2, h, &more));
  // A small one still fits below them.
  EXPECT_TRUE(atlas->allocate(10, 10, &more));
}

TEST_F(PictureAtlasTest, UploadWritesThePictureInsideATransparentBorder) {
  PictureAtlas::Place filler, p;
  ASSERT_TRUE(atlas->allocate(3, 2, &filler));
  const std::vector<uint8_t> white(3 * 2 * 4, 255);
  ASSERT_TRUE(atlas->upload(filler, white.data()));
  ASSERT_TRUE(atlas->allocate(3, 2, &p));
  std::vector<uint8_t> rgba(3 * 2 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(10 + i);
  ASSERT_TRUE(atlas->upload(p, rgba.data()));

  Texture2D* page = atlas->pageTexture(p.page);
  ASSERT_NE(page, nullptr);
  const int n = PictureAtlas::kPageSize;
  std::vector<uint8_t> texels(static_cast<size_t>(n) * n * 4);
  glBindTexture(GL_TEXTURE_2D, page->getName());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  auto texel = [&](int x, int y) { return &texels[(static_cast<size_t>(y) * n + x) * 4]; };
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(texel(p.x + x, p.y + y)[k], rgba[(static_cast<size_t>(y) * 3 + x) * 4 + k]) << x << "," << y;
  // The border between the two pictures and around this one is empty.
  for (int y = p.y - 1; y <= p.y + 2; ++y) {
    EXPECT_EQ(texel(p.x - 1, y)[3], 0) << y;
    EXPECT_EQ(texel(p.x + 3, y)[3], 0) << y;
  }
  for (int x = p.x - 1; x <= p.x + 3; ++x) {
    EXPECT_EQ(texel(x, p.y - 1)[3], 0) << x;
    EXPECT_EQ(texel(x, p.y + 2)[3], 0) << x;
  }
  EXPECT_EQ(texel(filler.x + 2, filler.y)[3], 255);
}

TEST_F(PictureAtlasTest, PlacesGoStaleWhenTheDirectorEnds) {
  PictureAtlas::Place p;
  ASSERT_TRUE(atlas->allocate(10, 10, &p));
  EXPECT_TRUE(atlas->isCurrent(p));
  const unsigned before = PictureAtlas::generation();
  Director::destroyInstance();
  EXPECT_NE(PictureAtlas::generation(), before);
  // A new context: the old place is stale, and releasing it is harmless.
  GLViewImpl* view = GLViewImpl::createWithRect("picture atlas", Rect(0, 0, 100, 100));
  ASSERT_NE(view, nullptr);
  Director::getInstance()->setOpenGLView(view);
  PictureAtlas* fresh = PictureAtlas::shared();
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->isCurrent(p));
  fresh->release(&p);
  EXPECT_EQ(fresh->pageCount(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  g_skip = startVirtualScreen(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
