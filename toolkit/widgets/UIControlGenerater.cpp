/*
 * Implements the per-owner picture queue. The request methods either apply a cached texture at
 * once or build an ImageLoadJob and queue it with a retained target. loadNextImage moves the front
 * job into _currentLoad and hands its path to the texture cache's async loader. onImageLoaded
 * takes the job back out, applies it unless it was superseded, and drops its reference. The
 * reference taken in queue is given back by cancelImageLoads, onImageLoaded or the destructor.
 */
#include "toolkit/widgets/UIControlGenerater.h"

#include <algorithm>

#include "engine/renderer/TextureCache.h"

USING_NS_CC;

namespace NSUI {

namespace {

// A null result makes the request methods skip the cache lookup and queue, and makes loadNextImage
// complete the job as failed.
TextureCache* textureCache()
{
    Director* director = Director::getInstance();
    return director ? director->getTextureCache() : nullptr;
}

// min(fit.w / w, fit.h / h), the width ratio on ties; false when the
// picture has no area (an undecodable file) or the box is empty.
bool fitScale(const Size& picture, const Size& fit, float& scale)
{
    if (!(picture.width > 0) || !(picture.height > 0))
        return false;
    const float sx = fit.width / picture.width;
    const float sy = fit.height / picture.height;
    // Example: a 200×100 picture in a 50×50 box gives sx 0.25 and sy 0.5, so s = 0.25 and the
    // picture shows as 50×25.
    scale = sx > sy ? sy : sx;
    return true;
}

void fitImageView(ui::ImageView* view, const Size& fit)
{
    float s = 1;
    // A view without a texture, or with a zero-area picture, keeps its current scale.
    if (view->hasTexture() && fitScale(view->getVirtualRendererSize(), fit, s))
        view->setScale(s);
}

void fitSprite(Sprite* sprite, const Size& fit, float factor)
{
    float s = 1;
    if (sprite->getTexture() && fitScale(sprite->getTextureRect().size, fit, s))
        sprite->setScale(s * factor, s);
}

} // namespace

UIControlGenerater::~UIControlGenerater()
{
    for (ImageLoadJob& job : _pendingLoads)
        if (job.target)
            job.target->release();
    _pendingLoads.clear();
    if (Director* director = Director::getInstanceIfExists())
        director->getTextureCache()->unbindImageAsyncForOwner(this);
    // The in-flight job still holds its reference at this point, and it is given back here.
    if (_currentLoad.target) {
        _currentLoad.target->release();
        _currentLoad.target = nullptr;
    }
}

void UIControlGenerater::cancelImageLoads(Node* target)
{
    if (!target)
        return;
    for (auto it = _pendingLoads.begin(); it != _pendingLoads.end();) {
        if (it->target == target) {
            it->target->release();
            it = _pendingLoads.erase(it);
        } else {
            ++it;
        }
    }
    // A job already handed to the cache cannot be withdrawn, so it is only marked. onImageLoaded
    // then skips apply but still releases the target.
    if (_currentLoad.target == target)
        _currentLoad.superseded = true;
}

void UIControlGenerater::queue(ImageLoadJob job)
{
    // Every queued job therefore has a non-null, retained target.
    if (!job.target)
        return;
    job.target->retain();
    _pendingLoads.push_back(std::move(job));
}

void UIControlGenerater::loadImageViewAspectFit(ui::ImageView* view, std::string path, Size fit)
{
    if (!view)
        return;
    // Cancelling first means a cache hit also discards an older queued or in-flight picture for
    // this view, so that picture cannot later overwrite the one shown now.
    cancelImageLoads(view);
    TextureCache* cache = textureCache();
    if (cache && cache->getTextureForKey(path)) {
        view->loadTexture(path, ui::Widget::TextureResType::LOCAL);
        fitImageView(view, fit);
        return;
    }
    ImageLoadJob job;
    job.path = std::move(path);
    job.target = view;
    job.isWidget = true;
    // Mode 1 makes apply rescale the view after a successful load.
    job.fitMode = 1;
    job.fitSize = fit;
    job.scaleXFactor = 1.0f;
    queue(std::move(job));
}

void UIControlGenerater::loadImageAspectFit(Sprite* sprite, std::string path, Size fit, float scaleXFactor)
{
    if (!sprite)
        return;
    cancelImageLoads(sprite);
    TextureCache* cache = textureCache();
    if (cache && cache->getTextureForKey(path)) {
        sprite->setTexture(path);
        fitSprite(sprite, fit, scaleXFactor);
        return;
    }
    ImageLoadJob job;
    job.path = std::move(path);
    job.target = sprite;
    job.isWidget = false;
    job.fitMode = 1;
    job.fitSize = fit;
    job.scaleXFactor = scaleXFactor;
    queue(std::move(job));
}

void UIControlGenerater::loadImageAsync(ui::ImageView* view, std::string path)
{
    if (!view)
        return;
    cancelImageLoads(view);
    ImageLoadJob job;
    job.path = std::move(path);
    job.target = view;
    job.isWidget = true;
    // In mode 0, apply loads the texture but never touches the scale.
    job.fitMode = 0;
    queue(std::move(job));
}

void UIControlGenerater::loadNextImage()
{
    // Only one load is in flight, so a pump tick during a load does nothing.
    if (_pendingLoads.empty() || _currentLoad.target)
        return;
    _currentLoad = std::move(_pendingLoads.front());
    _pendingLoads.pop_front();
    TextureCache* cache = textureCache();
    if (!cache) {
        // The job completes at once as a failure: apply still loads the path, but without a fit.
        onImageLoaded(nullptr);
        return;
    }
    cache->addImageAsync(
        _currentLoad.path, [this](Texture2D* texture) { onImageLoaded(texture); }, this);
}

void UIControlGenerater::apply(const ImageLoadJob& job, bool loaded)
{
    if (job.isWidget) {
        auto* view = dynamic_cast<ui::ImageView*>(job.target);
        // A target whose type does not match isWidget is skipped without applying anything.
        if (!view)
            return;
        view->loadTexture(job.path, ui::Widget::TextureResType::LOCAL);
        if (job.fitMode == 1 && loaded)
            fitImageView(view, job.fitSize);
    } else {
        auto* sprite = dynamic_cast<Sprite*>(job.target);
        if (!sprite)
            return;
        sprite->setTexture(job.path);
        if (job.fitMode == 1 && loaded)
            fitSprite(sprite, job.fitSize, job.scaleXFactor);
    }
}

void UIControlGenerater::onImageLoaded(Texture2D* texture)
{
    // A completion that arrives when nothing is in flight is ignored.
    if (!_currentLoad.target)
        return;
    // The job leaves _currentLoad before anything is applied, so that a
    // target released here can take nothing else with it.
    ImageLoadJob job = std::move(_currentLoad);
    _currentLoad = ImageLoadJob();
    if (!job.superseded)
        apply(job, texture != nullptr);
    job.target->release();
}

} // namespace NSUI
