// Shared RGBA pages for small pictures that are drawn every frame and change
// rarely (labels composed into one picture each). Pictures on one page share
// its texture, so consecutive ones draw in one batch instead of one draw and
// one texture switch each, which a software rasterizer pays dearly for.
//
// Pages of kPageSize² are made on demand, at most kMaxPages; a page is
// filled in shelves (rows of pictures of similar height). A released place
// is used again once its whole shelf is free. Every place has a transparent
// border of one pixel, so that a filtered (scaled) picture does not bleed
// into its neighbours.
//
// The pages live with the GL context: the Director releases them when it
// ends, which moves to a new generation; places of an older generation are
// stale and are not drawn. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/ccMacros.h"

NS_CC_BEGIN

class Texture2D;

class PictureAtlas {
 public:
  static constexpr int kPageSize = 2048;
  static constexpr int kMaxPages = 4;

  // A picture's place: page, the picture's own rectangle (row 0 at the
  // top, border excluded) and the generation it belongs to.
  struct Place {
    int page = -1;
    int shelf = -1;
    int x = 0, y = 0, width = 0, height = 0;
    unsigned generation = 0;
  };

  // The atlas of the current GL context; null without one.
  static PictureAtlas* shared();
  // The GL context is going away: drops the pages (their textures too) and
  // moves to a new generation.
  static void releaseShared();
  static unsigned generation();

  // A place for a width × height picture; false when the pages are full or
  // the picture is larger than a page.
  bool allocate(int width, int height, Place* place);
  // Gives the place back (a stale or empty place is ignored) and empties it.
  void release(Place* place);
  bool isCurrent(const Place& place) const { return place.page >= 0 && place.generation == generation(); }
  // Writes the picture (width × height premultiplied RGBA, row 0 at the
  // top) and its transparent border into the page.
  bool upload(const Place& place, const uint8_t* rgba);
  Texture2D* pageTexture(int page) const;
  int pageCount() const { return static_cast<int>(_pages.size()); }

  ~PictureAtlas();

 private:
  struct Shelf {
    int y = 0, height = 0, nextX = 0, live = 0;
  };
  struct Page {
    Texture2D* texture = nullptr;
    std::vector<Shelf> shelves;
    int nextY = 0;
  };
  PictureAtlas() = default;
  bool addPage();

  std::vector<std::unique_ptr<Page>> _pages;
  std::vector<uint8_t> _scratch;
};

NS_CC_END
