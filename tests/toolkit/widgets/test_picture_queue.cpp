// Picture loads into image views and sprites: queue order, one load in
// flight, aspect fit, cached pictures, bad files and references held.
#include <gtest/gtest.h>

#include <memory>

#include "engine/renderer/TextureCache.h"
#include "headless_stage.h"
#include "toolkit/widgets/UIControlGenerater.h"

// Tests the picture queue of UIControlGenerater on a headless stage. The aspect-fit loaders apply
// a picture already in the texture cache within the call, and otherwise queue a job that holds a
// reference to its target; loadImageAsync queues even a cached picture. Each loadNextImage call
// starts the next job only when no load is in flight, and the target's texture and scale change
// when that load completes. SetUp writes pictures of known sizes and drain pumps frames until
// idle; the tests then read the pending count, the in-flight flag, scales, textures and reference
// counts.
USING_NS_CC;
using NSUI::UIControlGenerater;

namespace {

class PictureQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sizes give distinct aspect-fit results in a 100 x 100 box: 50 x 200 fits at min(2,
        // 0.5) = 0.5, 200 x 50 at min(0.5, 2) = 0.5, and 40 x 40 at 100 / 40 = 2.5.
        writePicture(dir.path + "tall.png", 50, 200);
        writePicture(dir.path + "wide.png", 200, 50);
        writePicture(dir.path + "square.png", 40, 40);
        // The file has a picture's name but text content, so the load fails on decoding rather
        // than on a missing file.
        writeBytes(dir.path + "broken.png", "this is no picture");
    }
    // Pumps the mixin once per frame until it is idle.
    bool drain(UIControlGenerater& gen)
    {
        // loadNextImage runs inside the predicate, so each frame can start the next job once the
        // previous load has completed; the returned flag tells whether idle was reached.
        return stage.stepUntil([&] {
            gen.loadNextImage();
            // Both conditions are needed: a started job leaves the pending count before its load
            // completes, so a zero count alone could stop while the last picture is still loading.
            return gen.getPendingLoadCount() == 0 && !gen.isLoadInFlight();
        });
    }
    std::string path(const char* name) const { return dir.path + name; }

    HeadlessStage stage;
    ScratchDir dir;
};

} // namespace

TEST_F(PictureQueueTest, LoadsStartInOrderOneAfterTheOtherCompletes)
{
    UIControlGenerater gen;
    Sprite* s[3] = {Sprite::create(), Sprite::create(), Sprite::create()};
    // The Vector retains the sprites, so the autorelease pool, drained as frames step, cannot free
    // them before their pictures are applied.
    Vector<Node*> keep{s[0], s[1], s[2]};
    gen.loadImageAspectFit(s[0], path("tall.png"), Size(100, 100), 1);
    gen.loadImageAspectFit(s[1], path("wide.png"), Size(100, 100), 1);
    gen.loadImageAspectFit(s[2], path("square.png"), Size(100, 100), 1);
    // None of the three files is cached yet, so each call queues a job instead of applying at
    // once.
    EXPECT_EQ(gen.getPendingLoadCount(), 3u);

    gen.loadNextImage();
    EXPECT_TRUE(gen.isLoadInFlight());
    EXPECT_EQ(gen.getPendingLoadCount(), 2u);
    // Ticks while the first is in flight start nothing.
    gen.loadNextImage();
    gen.loadNextImage();
    EXPECT_EQ(gen.getPendingLoadCount(), 2u);

    // Only frames are stepped here, without loadNextImage, so the second job stays queued; the
    // texture checks below show that just the first picture arrived.
    ASSERT_TRUE(stage.stepUntil([&] { return !gen.isLoadInFlight(); }));
    EXPECT_NE(s[0]->getTexture(), nullptr);
    EXPECT_EQ(s[1]->getTexture(), nullptr);
    gen.loadNextImage();
    EXPECT_EQ(gen.getPendingLoadCount(), 1u);
    ASSERT_TRUE(drain(gen));
    // With factor 1, wide.png gives min(100 / 200, 100 / 50) = 0.5 and square.png gives 100 / 40 =
    // 2.5.
    EXPECT_FLOAT_EQ(s[1]->getScaleY(), 0.5f);
    EXPECT_FLOAT_EQ(s[2]->getScaleY(), 2.5f);
}

TEST_F(PictureQueueTest, AspectFitScales)
{
    struct Case {
        const char* name;
        const char* file;
        bool widget;
        // Used for sprites only, where it multiplies the X scale: square.png at 2.5 becomes 2.5 x
        // 3 = 7.5 while Y stays 2.5.
        float factor;
        Vec2 scale;
    };
    const Case cases[] = {
        // s = min(100/50, 100/200) = 0.5, x times the factor.
        {"sprite, factor 2", "tall.png", false, 2.0f, Vec2(1.0f, 0.5f)},
        {"sprite, factor 1", "tall.png", false, 1.0f, Vec2(0.5f, 0.5f)},
        {"sprite, wide picture", "wide.png", false, 1.0f, Vec2(0.5f, 0.5f)},
        {"sprite, equal ratios", "square.png", false, 3.0f, Vec2(7.5f, 2.5f)},
        // Widgets have no factor: the scale is uniform.
        {"image view", "tall.png", true, 1.0f, Vec2(0.5f, 0.5f)},
        {"image view, small picture", "square.png", true, 1.0f, Vec2(2.5f, 2.5f)},
    };
    // The director's texture cache outlives each generator, so the first round leaves every file
    // cached and the second round checks that the immediate path gives the same scales as the
    // queued one.
    for (bool cached : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (cached ? ", cached" : ", queued"));
            UIControlGenerater gen;
            Node* target = nullptr;
            if (c.widget) {
                auto* view = ui::ImageView::create();
                target = view;
                gen.loadImageViewAspectFit(view, path(c.file), Size(100, 100));
            } else {
                auto* sprite = Sprite::create();
                target = sprite;
                gen.loadImageAspectFit(sprite, path(c.file), Size(100, 100), c.factor);
            }
            // Keeps the target alive in the queued round, whose picture is applied only during
            // drain.
            Vector<Node*> keep{target};
            // Once the first round ran, every picture is in the cache and
            // applies in the same call.
            if (cached)
                EXPECT_EQ(gen.getPendingLoadCount(), 0u);
            ASSERT_TRUE(drain(gen));
            EXPECT_FLOAT_EQ(target->getScaleX(), c.scale.x);
            EXPECT_FLOAT_EQ(target->getScaleY(), c.scale.y);
        }
    }
}

TEST_F(PictureQueueTest, CachedPictureAppliesAtOnceWithoutAReference)
{
    // addImage loads synchronously into the director's cache, so the request below is a cache hit.
    ASSERT_NE(stage.director()->getTextureCache()->addImage(path("tall.png")), nullptr);
    UIControlGenerater gen;
    auto* sprite = Sprite::create();
    const auto refs = sprite->getReferenceCount();
    gen.loadImageAspectFit(sprite, path("tall.png"), Size(100, 100), 2.0f);
    // A cache hit creates no job, so the generator takes no reference to the sprite; no frame is
    // stepped, so the test needs no Vector to keep it alive.
    EXPECT_EQ(sprite->getReferenceCount(), refs);
    EXPECT_EQ(gen.getPendingLoadCount(), 0u);
    // X is 0.5 times the factor 2; both results are exact in float, so exact equality holds.
    EXPECT_EQ(sprite->getScaleX(), 1.0f);
    EXPECT_EQ(sprite->getScaleY(), 0.5f);
}

TEST_F(PictureQueueTest, AsyncLoadIsQueuedEvenWhenCachedAndShownUnscaled)
{
    ASSERT_NE(stage.director()->getTextureCache()->addImage(path("wide.png")), nullptr);
    UIControlGenerater gen;
    auto* view = ui::ImageView::create();
    Vector<Node*> keep{view};
    view->setScale(0.3f);
    // wide.png is cached, yet loadImageAsync still queues a job, unlike the aspect-fit loaders.
    gen.loadImageAsync(view, path("wide.png"));
    EXPECT_EQ(gen.getPendingLoadCount(), 1u);
    ASSERT_TRUE(drain(gen));
    EXPECT_TRUE(view->hasTexture());
    // The view shows the picture at its pixel size, 200 x 50, and the scale set before the request
    // is left untouched.
    EXPECT_EQ(view->getVirtualRendererSize(), Size(200, 50));
    EXPECT_FLOAT_EQ(view->getScale(), 0.3f);
}

TEST_F(PictureQueueTest, UndecodableFileKeepsTheScaleAndTheQueueMovesOn)
{
    UIControlGenerater gen;
    auto* sprite = Sprite::create();
    sprite->setScale(0.7f);
    auto* view = ui::ImageView::create();
    view->setScale(0.6f);
    auto* next = Sprite::create();
    Vector<Node*> keep{next};
    // Explicit retains, not a Vector, so the sprite's count can be compared before and after; the
    // step drains the pool, so the baseline no longer includes the pool's hold.
    sprite->retain();
    view->retain();
    stage.step(); // the pool lets go of the new nodes
    const auto spriteRefs = sprite->getReferenceCount();
    gen.loadImageAspectFit(sprite, path("broken.png"), Size(100, 100), 2.0f);
    gen.loadImageViewAspectFit(view, path("missing.png"), Size(100, 100));
    // This job is queued behind the two failing ones, so its completion shows that a failure does
    // not stall the queue.
    gen.loadImageAspectFit(next, path("tall.png"), Size(100, 100), 1.0f);
    ASSERT_TRUE(drain(gen));
    EXPECT_FLOAT_EQ(sprite->getScaleX(), 0.7f);
    EXPECT_FLOAT_EQ(sprite->getScaleY(), 0.7f);
    EXPECT_FLOAT_EQ(view->getScale(), 0.6f);
    EXPECT_FLOAT_EQ(next->getScaleY(), 0.5f);
    // The failed job released the reference it took when it was queued.
    EXPECT_EQ(sprite->getReferenceCount(), spriteRefs);
    sprite->release();
    view->release();
}

TEST_F(PictureQueueTest, TargetRemovedFromItsScreenLivesUntilItsPictureIsApplied)
{
    UIControlGenerater gen;
    auto* sprite = Sprite::create();
    stage.scene->addChild(sprite);
    sprite->retain(); // the test's own look at it
    stage.step();
    const auto before = sprite->getReferenceCount();
    gen.loadImageAspectFit(sprite, path("square.png"), Size(20, 20), 1);
    // Queueing takes one reference on the target.
    EXPECT_EQ(sprite->getReferenceCount(), before + 1);
    sprite->removeFromParent();
    gen.loadNextImage();
    // removeFromParent dropped the scene's reference, and loadNextImage moved the job in flight
    // without releasing its hold.
    EXPECT_EQ(sprite->getReferenceCount(), before); // the scene let go, the job holds it
    ASSERT_TRUE(drain(gen));
    // Applying the picture released the job's hold, so the count is the baseline less the scene's
    // reference.
    EXPECT_EQ(sprite->getReferenceCount(), before - 1);
    // 40 x 40 into 20 x 20 with factor 1 gives 20 / 40 = 0.5.
    EXPECT_FLOAT_EQ(sprite->getScale(), 0.5f);
    sprite->release();
}

TEST_F(PictureQueueTest, DestroyingTheMixinReleasesQueuedAndInFlightTargets)
{
    std::vector<Node*> targets;
    for (int i = 0; i < 4; ++i) {
        // Even indices are sprites and odd ones image views, which matches the casts below.
        targets.push_back(i % 2 ? static_cast<Node*>(ui::ImageView::create()) : Sprite::create());
        // Retained so each target outlives the generator and its count can be compared with the
        // baseline taken after the pool step.
        targets.back()->retain();
    }
    stage.step();
    std::vector<unsigned int> before;
    for (Node* t : targets)
        before.push_back(t->getReferenceCount());
    {
        auto gen = std::make_unique<UIControlGenerater>();
        gen->loadImageAspectFit(static_cast<Sprite*>(targets[0]), path("tall.png"), Size(10, 10), 1);
        gen->loadImageViewAspectFit(static_cast<ui::ImageView*>(targets[1]), path("wide.png"), Size(10, 10));
        gen->loadImageAspectFit(static_cast<Sprite*>(targets[2]), path("square.png"), Size(10, 10), 1);
        gen->loadImageAsync(static_cast<ui::ImageView*>(targets[3]), path("square.png"));
        // targets[0] goes in flight; the other three stay queued.
        gen->loadNextImage();
        ASSERT_TRUE(gen->isLoadInFlight());
    }
    // The completion of the load in flight never reaches the destroyed mixin.
    stage.step(60);
    // Nothing was applied.
    EXPECT_EQ(static_cast<Sprite*>(targets[0])->getTexture(), nullptr);
    for (size_t i = 0; i < targets.size(); ++i) {
        // Each target's count is back at its baseline, so destruction released the holds of queued
        // and in-flight jobs alike.
        EXPECT_EQ(targets[i]->getReferenceCount(), before[i]) << i;
        targets[i]->release();
    }
}

TEST_F(PictureQueueTest, CompletionWithNothingInFlightDoesNothing)
{
    UIControlGenerater gen;
    // A completion with no load started leaves the in-flight flag clear.
    gen.onImageLoaded(nullptr);
    EXPECT_FALSE(gen.isLoadInFlight());
}

// A table cell recycled for another row asks its sprite for a new picture
// while the old row's picture is still queued or loading: whatever the
// order of completion, the sprite ends with the newest request, and a
// cancelled one leaves the sprite as it is.
TEST_F(PictureQueueTest, NewestRequestForATargetWins)
{
    // Queued asks for an uncached file. Cached asks for one already in the cache, which is applied
    // within the call. Cancelled drops the sprite's jobs.
    enum class Second { Queued, Cached, Cancelled };
    struct Case {
        const char* name;
        bool firstInFlight; // the first load already started
        Second second;
    };
    const Case cases[] = {
        {"queued, then queued", false, Second::Queued},
        {"in flight, then queued", true, Second::Queued},
        {"queued, then cached", false, Second::Cached},
        {"in flight, then cached", true, Second::Cached},
        {"queued, then cancelled", false, Second::Cancelled},
        {"in flight, then cancelled", true, Second::Cancelled},
    };
    // square.png stays cached for every case, so the Cached request always applies at once.
    ASSERT_NE(stage.director()->getTextureCache()->addImage(path("square.png")), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier iterations leave tall.png and wide.png cached; removing them keeps the first
        // request, and the Queued second one, on the queued path.
        stage.director()->getTextureCache()->removeTextureForKey(path("tall.png"));
        stage.director()->getTextureCache()->removeTextureForKey(path("wide.png"));
        UIControlGenerater gen;
        auto* sprite = Sprite::create();
        sprite->retain();
        stage.step();
        // The baseline is taken after the pool step, so it counts the test's retain but no pool or
        // job hold.
        const auto refs = sprite->getReferenceCount();
        gen.loadImageAspectFit(sprite, path("tall.png"), Size(100, 100), 1);
        if (c.firstInFlight) {
            gen.loadNextImage();
            ASSERT_TRUE(gen.isLoadInFlight());
        }
        Texture2D* expected = nullptr;
        switch (c.second) {
        case Second::Queued:
            gen.loadImageAspectFit(sprite, path("wide.png"), Size(100, 100), 1);
            break;
        case Second::Cached:
            gen.loadImageAspectFit(sprite, path("square.png"), Size(100, 100), 1);
            // Read at once, since the cached picture is already on the sprite.
            expected = sprite->getTexture();
            ASSERT_NE(expected, nullptr);
            break;
        case Second::Cancelled:
            gen.cancelImageLoads(sprite);
            break;
        }
        // Only the newest request can remain queued. In the Queued case an earlier queued job is
        // replaced, and a cached or cancelled request leaves nothing queued.
        EXPECT_EQ(gen.getPendingLoadCount(), c.second == Second::Queued ? 1u : 0u);
        ASSERT_TRUE(drain(gen));
        if (c.second == Second::Queued)
            expected = stage.director()->getTextureCache()->getTextureForKey(path("wide.png"));
        // In the Cancelled case expected stays null: even a tall.png load already in flight is not
        // applied.
        EXPECT_EQ(sprite->getTexture(), expected);
        // Every job released its hold on the sprite, including a replaced or cancelled one.
        EXPECT_EQ(sprite->getReferenceCount(), refs);
        sprite->release();
    }
}
