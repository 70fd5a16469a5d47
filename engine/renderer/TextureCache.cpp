/*
 * Caches textures by full path and loads them either at once or on one loader thread that is
 * started lazily. addImageAsync records a Request in _live and queues it; loaderMain decodes it
 * and posts complete through the scheduler, and complete turns the image into a cached texture and
 * calls the callback. _mutex and _wake guard only the queue and the stop flag. _live, _textures
 * and the callbacks are not locked. Cancelling sets a flag and drops the callback, so a cancelled
 * request reports nothing.
 */
#include "engine/renderer/TextureCache.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>

#include "engine/base/Director.h"
#include "engine/base/Scheduler.h"
#include "engine/base/ccLog.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"

NS_CC_BEGIN

struct TextureCache::Request {
  std::string key;                               // full path; read-only after creation
  std::function<void(Texture2D*)> callback;      // UI thread only
  const void* owner = nullptr;                   // UI thread only
  std::atomic<bool> cancelled{false};
  std::unique_ptr<Image> image;                  // written by the loader before posting
};

namespace {
TextureCache* g_textureCache = nullptr;
}

TextureCache* TextureCache::getInstance() {
  Scheduler* scheduler = Director::getInstance()->getScheduler();
  // A different scheduler means a new Director, so the old cache is destroyed and a new one bound
  // to the current scheduler is made.
  if (g_textureCache && g_textureCache->_scheduler != scheduler) destroyInstance();
  if (!g_textureCache) g_textureCache = new TextureCache(scheduler);
  return g_textureCache;
}

void TextureCache::destroyInstance() {
  if (!g_textureCache) return;
  TextureCache* c = g_textureCache;
  g_textureCache = nullptr;
  c->release();
}

TextureCache* Director::getTextureCache() const { return TextureCache::getInstance(); }

TextureCache::TextureCache(Scheduler* scheduler) : _scheduler(scheduler) {}

TextureCache::~TextureCache() {
  {
    // The loader is stopped and joined before completions are removed from the scheduler, so it
    // cannot post new ones after that removal.
    std::lock_guard<std::mutex> lock(_mutex);
    _stop = true;
    _queue.clear();
  }
  _wake.notify_all();
  if (_loader.joinable()) _loader.join();
  for (auto& r : _live) r->cancelled = true;
  _live.clear();
  if (_scheduler) _scheduler->removeFunctionInCocosThread(this);
  for (auto& kv : _textures) kv.second->release();
  _textures.clear();
}

std::string TextureCache::keyFor(const std::string& path) const {
  // Other paths are resolved to full paths, so relative names of the same file share one texture.
  if (path.empty()) return path;
  return FileUtils::getInstance()->fullPathForFilename(path);
}

Texture2D* TextureCache::addImage(const std::string& path) {
  const std::string key = keyFor(path);
  if (key.empty()) return nullptr;
  auto it = _textures.find(key);
  if (it != _textures.end()) return it->second;
  Image image;
  // On failure nothing is cached, so a later call tries the file again.
  if (!image.initWithImageFile(key)) return nullptr;
  auto* tex = new Texture2D;
  if (!tex->initWithImage(&image)) {
    tex->release();
    return nullptr;
  }
  _textures.emplace(key, tex);
  return tex;
}

void TextureCache::addImageAsync(const std::string& path, const std::function<void(Texture2D*)>& callback,
                                 const void* owner) {
  auto request = std::make_shared<Request>();
  request->key = keyFor(path);
  request->callback = callback;
  request->owner = owner;
  _live.push_back(request);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // The thread is started under the lock on first use. If it cannot start, the request is
    // decoded on this thread below.
    if (!_loader.joinable()) {
      try {
        _loader = std::thread([this] { loaderMain(); });
      } catch (const std::system_error& e) {
        log("textures: cannot start the loader thread (%s); %s is decoded here", e.what(), request->key.c_str());
      }
    }
    if (_loader.joinable()) _queue.push_back(request);
  }
  if (!_loader.joinable()) {
    // Decoded on this thread; the callback still comes with a later frame.
    auto image = std::make_unique<Image>();
    if (!request->key.empty() && image->initWithImageFile(request->key)) request->image = std::move(image);
    _scheduler->performFunctionInCocosThread(this, [this, request] { complete(request); });
    return;
  }
  _wake.notify_one();
}

void TextureCache::loaderMain() {
  for (;;) {
    std::shared_ptr<Request> request;
    {
      std::unique_lock<std::mutex> lock(_mutex);
      _wake.wait(lock, [this] { return _stop || !_queue.empty(); });
      if (_stop) return;
      request = _queue.front();
      _queue.pop_front();
    }
    // A cancelled request skips the decode but is still posted, so that complete removes it from
    // _live.
    if (!request->cancelled.load()) {
      // A texture already cached needs no decode; the UI side finds it.
      auto image = std::make_unique<Image>();
      if (!request->key.empty() && image->initWithImageFile(request->key))
        request->image = std::move(image);
    }
    _scheduler->performFunctionInCocosThread(this, [this, request] { complete(request); });
  }
}

void TextureCache::complete(const std::shared_ptr<Request>& request) {
  // A texture already cached wins over this request's image, so two requests for one file create
  // one texture. A failed decode gives the callback null.
  auto it = std::find(_live.begin(), _live.end(), request);
  if (it != _live.end()) _live.erase(it);
  if (request->cancelled.load()) return;
  Texture2D* tex = nullptr;
  auto cached = _textures.find(request->key);
  if (cached != _textures.end()) {
    tex = cached->second;
  } else if (request->image) {
    tex = new Texture2D;
    if (tex->initWithImage(request->image.get())) {
      _textures.emplace(request->key, tex);
    } else {
      tex->release();
      tex = nullptr;
    }
  }
  request->image.reset();
  // The callback is moved out so that it runs once and the request no longer holds what it
  // captured.
  auto callback = std::move(request->callback);
  if (callback) callback(tex);
}

void TextureCache::unbindImageAsyncForOwner(const void* owner) {
  for (auto& r : _live) {
    // Matching requests stay in _live until their completion arrives; only their result is
    // dropped.
    if (r->owner == owner) {
      r->cancelled = true;
      r->callback = nullptr;
    }
  }
}

void TextureCache::unbindAllImageAsync() {
  for (auto& r : _live) {
    r->cancelled = true;
    r->callback = nullptr;
  }
}

Texture2D* TextureCache::getTextureForKey(const std::string& key) const {
  auto it = _textures.find(key);
  if (it != _textures.end()) return it->second;
  // A key is tried as given first, then as a resolved full path.
  it = _textures.find(keyFor(key));
  return it != _textures.end() ? it->second : nullptr;
}

void TextureCache::removeTextureForKey(const std::string& key) {
  auto it = _textures.find(key);
  if (it == _textures.end()) it = _textures.find(keyFor(key));
  if (it == _textures.end()) return;
  it->second->release();
  _textures.erase(it);
}

void TextureCache::removeTexture(Texture2D* texture) {
  for (auto it = _textures.begin(); it != _textures.end(); ++it) {
    if (it->second == texture) {
      texture->release();
      _textures.erase(it);
      return;
    }
  }
}

void TextureCache::removeAllTextures() {
  for (auto& kv : _textures) kv.second->release();
  _textures.clear();
}

NS_CC_END
