/*
 * Packs small RGBA pictures into square page textures with a shelf scheme. Each page is cut from
 * the top into horizontal strips, and a picture takes the next free run on a strip whose height
 * fits it. The shared atlas exists only while a GL context is ready. releaseShared deletes it and
 * bumps a generation counter stored in every Place handed out afterwards. A Place from allocate is
 * filled by upload and given back by release; a shelf is reused from its left edge only once every
 * picture on it has been released.
 */
#include "engine/renderer/PictureAtlas.h"

#include <algorithm>

#include "engine/platform/CCGL.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/ccGLStateCache.h"

NS_CC_BEGIN

namespace {

PictureAtlas* g_atlas = nullptr;
unsigned g_generation = 1;

// Shelves are this many pixels high at least, and a picture takes a shelf
// up to this much taller than itself.
constexpr int kShelfStep = 4;
constexpr int kShelfSlack = 8;

}  // namespace

PictureAtlas* PictureAtlas::shared() {
  if (!GL::isContextReady()) return nullptr;
  if (!g_atlas) g_atlas = new PictureAtlas;
  return g_atlas;
}

void PictureAtlas::releaseShared() {
  delete g_atlas;
  g_atlas = nullptr;
  ++g_generation;
}

unsigned PictureAtlas::generation() { return g_generation; }

PictureAtlas::~PictureAtlas() {
  for (auto& p : _pages)
    if (p->texture) p->texture->release();
}

bool PictureAtlas::addPage() {
  if (static_cast<int>(_pages.size()) >= kMaxPages) return false;
  auto* texture = new Texture2D();
  // Zero-filled, so unused areas and borders start transparent black.
  const std::vector<uint8_t> clear(static_cast<size_t>(kPageSize) * kPageSize * 4, 0);
  if (!texture->initWithData(clear.data(), static_cast<ssize_t>(clear.size()), Texture2D::PixelFormat::RGBA8888,
                             kPageSize, kPageSize, Size(kPageSize, kPageSize))) {
    texture->release();
    return false;
  }
  // Pictures are drawn texel for pixel.
  texture->setAliasTexParameters();
  auto page = std::make_unique<Page>();
  page->texture = texture;
  _pages.push_back(std::move(page));
  return true;
}

bool PictureAtlas::allocate(int width, int height, Place* place) {
  if (!place || width <= 0 || height <= 0) return false;
  // A one-texel border on each side: a 30x20 picture takes 32x22.
  const int w = width + 2, h = height + 2;  // with the border
  if (w > kPageSize || h > kPageSize) return false;
  auto take = [&](int pageIndex, int shelfIndex) {
    Shelf& s = _pages[static_cast<size_t>(pageIndex)]->shelves[static_cast<size_t>(shelfIndex)];
    place->page = pageIndex;
    place->shelf = shelfIndex;
    // The picture sits inside its border, one texel in from the shelf's corner.
    place->x = s.nextX + 1;
    place->y = s.y + 1;
    place->width = width;
    place->height = height;
    place->generation = g_generation;
    s.nextX += w;
    ++s.live;
    return true;
  };
  for (int round = 0; round < 2; ++round) {
    for (size_t p = 0; p < _pages.size(); ++p) {
      Page& page = *_pages[p];
      for (size_t i = 0; i < page.shelves.size(); ++i) {
        const Shelf& s = page.shelves[i];
        // A shelf fits when it is at least as tall and at most 8 taller: a 22-high entry fits
        // shelves from 22 to 30 high.
        if (s.height >= h && s.height <= h + kShelfSlack && s.nextX + w <= kPageSize)
          return take(static_cast<int>(p), static_cast<int>(i));
      }
      // Rounds up to a multiple of 4: a height of 22 gets a 24-high shelf.
      const int shelfHeight = std::min(kPageSize, (h + kShelfStep - 1) / kShelfStep * kShelfStep);
      if (page.nextY + shelfHeight <= kPageSize) {
        page.shelves.push_back(Shelf{page.nextY, shelfHeight, 0, 0});
        page.nextY += shelfHeight;
        return take(static_cast<int>(p), static_cast<int>(page.shelves.size()) - 1);
      }
    }
    // The first round searches existing pages; if nothing fits, one page is added and the search
    // runs once more. A failed addPage, from the page limit or the texture, ends the search.
    if (round == 0 && !addPage()) break;
  }
  return false;
}

void PictureAtlas::release(Place* place) {
  if (!place) return;
  if (isCurrent(*place) && place->page < static_cast<int>(_pages.size())) {
    Page& page = *_pages[static_cast<size_t>(place->page)];
    if (place->shelf >= 0 && place->shelf < static_cast<int>(page.shelves.size())) {
      Shelf& s = page.shelves[static_cast<size_t>(place->shelf)];
      // When the last picture leaves, nextX rewinds to 0; the shelf keeps its y and height.
      if (--s.live <= 0) {
        s.live = 0;
        s.nextX = 0;
      }
    }
  }
  *place = Place();
}

bool PictureAtlas::upload(const Place& place, const uint8_t* rgba) {
  if (!isCurrent(place) || !rgba || place.page >= static_cast<int>(_pages.size())) return false;
  Texture2D* texture = _pages[static_cast<size_t>(place.page)]->texture;
  const int w = place.width + 2, h = place.height + 2;
  // The whole bordered rectangle is rewritten, so a zero border replaces whatever an earlier
  // picture left there.
  _scratch.assign(static_cast<size_t>(w) * h * 4, 0);
  for (int row = 0; row < place.height; ++row)
    std::copy(rgba + static_cast<size_t>(row) * place.width * 4, rgba + static_cast<size_t>(row + 1) * place.width * 4,
              _scratch.begin() + (static_cast<size_t>(row + 1) * w + 1) * 4);
  // rgba must hold width*height*4 bytes with rows packed tightly.
  return texture->updateWithData(_scratch.data(), place.x - 1, place.y - 1, w, h);
}

Texture2D* PictureAtlas::pageTexture(int page) const {
  if (page < 0 || page >= static_cast<int>(_pages.size())) return nullptr;
  return _pages[static_cast<size_t>(page)]->texture;
}

NS_CC_END
