// The volume-rendering actor headless: its two render threads driven through
// a stand-in renderer that counts, can be held mid-frame and reads every
// voxel before and after the hold (so that a released volume shows under the
// address sanitizer), and the real ray caster on a small phantom.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "imaging/core/isCamera.h"
#include "imaging/view/isActorManager.h"
#include "imaging/view/isActorVR.h"
#include "test_window.h"
#include "toolkit/foundation/NSNotifyIds.h"

USING_NS_CC;
using namespace isImageSDK;
using namespace viewtest;

namespace {

constexpr int kFast = 0, kFine = 1;

// Shared between the test and the stand-in renderers of both threads.
struct Control {
  std::mutex m;
  std::condition_variable cv;
  bool hold[2] = {false, false};
  bool honourAbort[2] = {true, true};
  // The next abort seen while held is forgotten, as when it lands just
  // before the ray caster clears its flag at the start of a frame.
  bool loseAbort[2] = {false, false};
  int started[2] = {0, 0};
  int finished[2] = {0, 0};
  int aborted[2] = {0, 0};
  float width[2] = {0, 0}, level[2] = {0, 0};
  int mode[2] = {-1, -1};
  int firstColour[2] = {-1, -1};
  bool toVolumeFrame[2] = {false, false};
  Vec3 eye[2];
  long long voxelSum[2] = {0, 0};

  template <class F>
  auto read(F f) {
    std::lock_guard<std::mutex> lock(m);
    return f();
  }
  void setHold(int kind, bool on) {
    std::lock_guard<std::mutex> lock(m);
    hold[kind] = on;
    cv.notify_all();
  }
  bool waitStarted(int kind, int count) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return started[kind] >= count; });
  }
};

// Renders a frame of camera size × image scale whose first pixel tells
// which render of which thread made it: (render number, kind, colour-map
// entry 1 red).
class FakeRenderer : public isVRRenderer {
 public:
  FakeRenderer(Control* c, int kind) : c(c), kind(kind) {
    camera = isCamera::create();
    camera->retain();
    colours.assign(768, 0);
  }
  ~FakeRenderer() override { camera->release(); }

  bool setVolume(const RayCastVolume* v) override {
    volume = v;
    return v != nullptr;
  }
  void setVoxels(const void* voxels) override { voxelPointer = voxels; }
  void setCamera(isCamera* from, bool toVolume) override {
    isVRView::of(from).applyTo(camera);
    toVolumeFrame = toVolume;
  }
  isCamera* getCamera() const override { return camera; }
  void setWindow(float w, float l, int) override { width = w, level = l; }
  void setColorMap(const uint8_t* map) override { colours.assign(map, map + 768); }
  void setRenderMode(int m) override { renderMode = m; }
  void setInterpolation(int) override {}
  void setImageScale(float s) override { scale = s; }
  float getImageScale() const override { return scale; }
  void setTargetFrameTime(float) override {}
  void abort() override { abortFlag = true; }
  bool isAborted() const override { return abortFlag; }
  void clearAbort() override { abortFlag = false; }
  const RayCastImage& getImage() const override { return image; }

  void render() override {
    int number;
    {
      std::lock_guard<std::mutex> lock(c->m);
      number = ++c->started[kind];
      c->width[kind] = width;
      c->level[kind] = level;
      c->mode[kind] = renderMode;
      c->toVolumeFrame[kind] = toVolumeFrame;
      c->eye[kind] = camera->getPosition3D();
      c->firstColour[kind] = colours[3];
      c->cv.notify_all();
    }
    long long sum = sumVoxels();
    {
      std::unique_lock<std::mutex> lock(c->m);
      for (;;) {
        if (c->loseAbort[kind] && abortFlag) {
          c->loseAbort[kind] = false;
          abortFlag = false;
        }
        if (!c->hold[kind] || (c->honourAbort[kind] && abortFlag)) break;
        c->cv.wait_for(lock, std::chrono::milliseconds(1));
      }
    }
    sum += sumVoxels();
    const int w = std::max(2, static_cast<int>(camera->getWidth() * scale));
    const int h = std::max(2, static_cast<int>(camera->getHeight() * scale));
    image.width = w;
    image.height = h;
    image.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    image.rgb[0] = static_cast<uint8_t>(number);
    image.rgb[1] = static_cast<uint8_t>(kind);
    image.rgb[2] = colours[3];
    std::lock_guard<std::mutex> lock(c->m);
    c->voxelSum[kind] = sum;
    if (abortFlag) ++c->aborted[kind];
    ++c->finished[kind];
    c->cv.notify_all();
  }

 private:
  long long sumVoxels() const {
    if (!volume) return 0;
    const auto* p = static_cast<const uint8_t*>(voxelPointer ? voxelPointer : volume->voxels);
    const size_t bytes = static_cast<size_t>(volume->dimensions[0]) * volume->dimensions[1] * volume->dimensions[2] *
                         bytesPerSample(volume->elementType);
    long long s = 0;
    for (size_t i = 0; i < bytes; ++i) s += p[i];
    return s;
  }

  Control* c;
  int kind;
  isCamera* camera = nullptr;
  const RayCastVolume* volume = nullptr;
  const void* voxelPointer = nullptr;
  std::vector<uint8_t> colours;
  float width = 0, level = 0, scale = 1;
  int renderMode = 0;
  bool toVolumeFrame = false;
  std::atomic<bool> abortFlag{false};
  RayCastImage image;
};

class FakeActor : public isActorVR {
 public:
  static FakeActor* create(Control* c) {
    auto* a = new FakeActor(c);
    if (!a->init()) {
      delete a;
      return nullptr;
    }
    a->autorelease();
    return a;
  }

 protected:
  explicit FakeActor(Control* c) : c(c) {}
  std::unique_ptr<isVRRenderer> createRenderer(bool fine) override {
    if (!c) return isActorVR::createRenderer(fine);
    return std::make_unique<FakeRenderer>(c, fine ? kFine : kFast);
  }
  Control* c;
};

// A volume of n³ voxels of `type`, every slice of that modality; a ramp so
// that the voxel sums differ between volumes.
isImageData* makeVolume(int n, int type, int modality, int seed = 1) {
  auto* image = isImageData::create();
  const int32_t dims[3] = {n, n, n};
  const float spacing[3] = {1.0f, 1.0f, 1.0f};
  image->buildVolume(dims, spacing, type, 0, 0, Mat4::IDENTITY);
  auto* bytes = static_cast<uint8_t*>(image->volumeBuffer);
  const size_t count = static_cast<size_t>(n) * n * n * bytesPerSample(type);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * seed);
  for (auto* s : image->slices) {
    s->modality = modality;
    s->windowWidth = 300.0f + seed;
    s->windowCenter = 40.0f + seed;
  }
  return image;
}

// Steps frames until the condition holds (true) or 10 s passed (false).
bool pumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    stepFrames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// First pixel of the sprite's texture: (render number, kind, colour).
std::array<int, 3> shownPixel(isActorVR* actor) {
  Texture2D* t = actor->getSprite()->getTexture();
  if (!t || t->getCpuPixels().size() < 4 || t->getPixelFormat() != Texture2D::PixelFormat::RGBA8888) return {-1, -1, -1};
  const auto& p = t->getCpuPixels();
  return {p[0], p[1], p[2]};
}

class VRActorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = TestWindow::create(Size(200, 160));
    engine.scene->addChild(window);
    stepFrames(1);
  }
  void TearDown() override {
    if (actor) {
      actor->clear();
      actor->release();
    }
    for (auto* image : images) image->release();
  }
  isImageData* keep(isImageData* image) {
    images.push_back(image);
    return image;
  }

  // An actor on the stand-in renderers, attached, visible, showing a small
  // volume, the camera looking at it.
  void makeFake(int type = ELEMENT_INT16, int modality = MODALITY_CT) {
    actor = FakeActor::create(&control);
    ASSERT_NE(actor, nullptr);
    actor->retain();
    actor->attach(window);
    actor->setVisible(true);
    actor->setImageData(keep(makeVolume(8, type, modality)));
    look(0.0f);
  }
  isCamera* camera() const { return window->getSceneCamera(); }
  // Aims the camera at the volume from an angle: every call a new view.
  void look(float angle) {
    const Vec3 centre(3.5f, 3.5f, 3.5f);
    window->setCameraPosition(centre + Vec3(std::sin(angle), 0, -std::cos(angle)) * 500.0f);
    window->setCameraLookAt(centre, Vec3(0, 1, 0));
    window->setZoom(0.1f);
  }
  int started(int kind) {
    return control.read([&] { return control.started[kind]; });
  }

  HeadlessEngine engine;
  TestWindow* window = nullptr;
  isActorVR* actor = nullptr;
  Control control;
  std::vector<isImageData*> images;
};

TEST_F(VRActorTest, FastFrameThenFineFrameOfTheSameView) {
  makeFake();
  ASSERT_FALSE(actor->getSprite()->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[1] == kFast; }));
  EXPECT_TRUE(actor->getSprite()->isVisible());
  Texture2D* fast = actor->getSprite()->getTexture();
  // The fast frame is a tenth of the window and scaled up to fill it.
  EXPECT_EQ(fast->getPixelsWide(), 20);
  EXPECT_FLOAT_EQ(actor->getSprite()->getScaleX() * fast->getPixelsWide(), 200.0f);
  EXPECT_FLOAT_EQ(actor->getSprite()->getScaleY() * fast->getPixelsHigh(), 160.0f);
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[1] == kFine; }));
  EXPECT_EQ(actor->getSprite()->getTexture()->getPixelsWide(), 200);
  EXPECT_FLOAT_EQ(actor->getSprite()->getScaleX(), 1.0f);
  control.read([&] {
    // The fast context maps the window's camera into the volume frame; the
    // fine one copies the fast context's camera as it stands.
    EXPECT_TRUE(control.toVolumeFrame[kFast]);
    EXPECT_FALSE(control.toVolumeFrame[kFine]);
    EXPECT_LT(control.eye[kFast].distance(control.eye[kFine]), 1e-3f);
    EXPECT_EQ(control.started[kFast], 1);
    EXPECT_EQ(control.started[kFine], 1);
    return 0;
  });
  EXPECT_FALSE(camera()->changed);
}

TEST_F(VRActorTest, RefiningMarkFromTheFastFrameUntilTheFineFrameOfItsView) {
  makeFake();
  control.setHold(kFine, true);
  EXPECT_FALSE(actor->isRefining()) << "nothing shown yet";
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[1] == kFast; }));
  EXPECT_TRUE(actor->isRefining());
  // Inside the window, in its top right corner, and drawn over the frame.
  cocos2d::DrawNode* mark = actor->getRefiningMark();
  ASSERT_EQ(mark->getParent(), window);
  ASSERT_FALSE(mark->getTriangleVertices().empty());
  const cocos2d::Rect area = isActorVR::refiningMarkArea(Size(200, 160));
  EXPECT_GT(area.getMinX(), 200.0f - 30.0f);
  EXPECT_LT(area.getMaxX(), 200.0f);
  EXPECT_GT(area.getMinY(), 160.0f - 30.0f);
  EXPECT_LT(area.getMaxY(), 160.0f);
  for (const DrawNode::Vertex& v : mark->getTriangleVertices()) {
    EXPECT_GE(v.x, area.getMinX());
    EXPECT_LE(v.x, area.getMaxX());
    EXPECT_GE(v.y, area.getMinY());
    EXPECT_LE(v.y, area.getMaxY());
  }
  EXPECT_GT(mark->getLocalZOrder() * 1000 + mark->getOrderOfArrival(),
            actor->getSprite()->getLocalZOrder() * 1000 + actor->getSprite()->getOrderOfArrival());

  // A new view while the fine frame renders: its fast frame shows, the fine
  // one is still owed.
  ASSERT_TRUE(pumpUntil([&] { return started(kFine) == 1; }));
  look(0.3f);
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[0] == 2 && shownPixel(actor)[1] == kFast; }));
  stepFrames(3);
  EXPECT_TRUE(actor->isRefining());

  control.setHold(kFine, false);
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[1] == kFine; }));
  EXPECT_FALSE(actor->isRefining());
  stepFrames(5);
  EXPECT_FALSE(actor->isRefining()) << "the still view asks for nothing more";

  // Without a volume there is nothing to refine.
  look(0.6f);
  ASSERT_TRUE(pumpUntil([&] { return actor->isRefining(); }));
  actor->setImageData(nullptr);
  EXPECT_FALSE(actor->isRefining());
}

TEST_F(VRActorTest, TenChangesDuringAFastFrameLeaveOnlyTheLastWaiting) {
  makeFake();
  control.setHold(kFast, true);
  actor->requestRender();
  ASSERT_TRUE(control.waitStarted(kFast, 1));
  for (int i = 1; i <= 10; ++i) {
    look(0.05f * i);
    actor->requestRender();
  }
  EXPECT_EQ(actor->getThreadRT()->waitingCount(), 1);
  const Vec3 last = camera()->getPosition3D();
  control.setHold(kFast, false);
  ASSERT_TRUE(pumpUntil([&] { return control.read([&] { return control.finished[kFast]; }) == 2; }));
  stepFrames(5);
  EXPECT_EQ(started(kFast), 2);
  // The volume sits at the world origin: its frame is the world's.
  EXPECT_LT(control.read([&] { return control.eye[kFast]; }).distance(last), 1e-3f);
}

TEST_F(VRActorTest, ChangeDuringAFineFrameDropsItAndShowsANewFastFrame) {
  makeFake();
  control.setHold(kFine, true);
  ASSERT_TRUE(pumpUntil([&] { return started(kFine) == 1; }));
  look(0.3f);
  stepFrames(1);  // 9091: the fine frame is aborted, a fast frame asked for
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[0] == 2 && shownPixel(actor)[1] == kFast; }));
  ASSERT_TRUE(pumpUntil([&] { return control.read([&] { return control.aborted[kFine]; }) == 1; }));
  control.setHold(kFine, false);
  // The second fine frame, of the new view, is the next picture; the
  // aborted one never shows.
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[1] == kFine; }));
  EXPECT_EQ(shownPixel(actor)[0], 2);
}

TEST_F(VRActorTest, LostAbortOfACancelledFineFrameIsRepeatedAtTheNextFrame) {
  makeFake();
  control.read([&] { return control.loseAbort[kFine] = true; });
  control.setHold(kFine, true);
  ASSERT_TRUE(pumpUntil([&] { return started(kFine) == 1; }));
  look(0.3f);
  stepFrames(1);  // cancels the fine frame; its abort is lost
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[0] == 2 && shownPixel(actor)[1] == kFast; }));
  // The frames drawn after that abort the cancelled frame again.
  ASSERT_TRUE(pumpUntil([&] { return control.read([&] { return control.aborted[kFine]; }) == 1; }));
  control.setHold(kFine, false);
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[1] == kFine; }));
  EXPECT_EQ(shownPixel(actor)[0], 2);
}

TEST_F(VRActorTest, FineFrameWaitsUntilItsThreadIsIdle) {
  makeFake();
  // A fine frame that ignores the abort keeps its thread busy.
  control.read([&] { return control.honourAbort[kFine] = false; });
  control.setHold(kFine, true);
  ASSERT_TRUE(pumpUntil([&] { return started(kFine) == 1; }));
  look(0.4f);
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[0] == 2; }));
  stepFrames(5);
  EXPECT_EQ(started(kFine), 1) << "no fine frame while the thread is busy";
  control.setHold(kFine, false);
  // Once idle, the fine frame of the view on screen follows.
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[1] == kFine; }));
  EXPECT_EQ(shownPixel(actor)[0], 2);
  control.read([&] {
    EXPECT_LT(control.eye[kFine].distance(control.eye[kFast]), 1e-3f);
    return 0;
  });
}

TEST_F(VRActorTest, InvisibleActorRendersNothingAndKeepsTheFlag) {
  makeFake();
  actor->setVisible(false);
  stepFrames(10);
  EXPECT_EQ(started(kFast), 0);
  EXPECT_TRUE(camera()->changed);
  actor->setVisible(true);
  ASSERT_TRUE(pumpUntil([&] { return started(kFast) == 1; }));
}

TEST_F(VRActorTest, WithoutVolumeNothingRenders) {
  makeFake();
  actor->setImageData(nullptr);
  stepFrames(10);
  EXPECT_EQ(started(kFast), 0);
  EXPECT_FALSE(actor->getSprite()->isVisible());
}

TEST_F(VRActorTest, ShiftWindowKeepsTheWidthAtLeastTwo) {
  makeFake();
  struct Case {
    float dw, dl, width, level;
  } cases[] = {{10, 5, 311, 46}, {-400, 0, 2, 46}, {-1, -6, 2, 40}, {98, 0, 100, 40}};
  for (const auto& c : cases) {
    actor->shiftWindow(c.dw, c.dl);
    EXPECT_FLOAT_EQ(actor->getContextRT()->getWindowWidth(), c.width);
    EXPECT_FLOAT_EQ(actor->getContextBest()->getWindowWidth(), c.width);
    EXPECT_FLOAT_EQ(actor->getContextRT()->getWindowLevel(), c.level);
  }
}

TEST_F(VRActorTest, WindowAndColoursTakeEffectWithTheNextFrame) {
  makeFake();
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[1] == kFine; }));
  uint8_t table[768] = {};
  table[3] = 77;
  actor->setColorTable(table);
  actor->shiftWindow(-100, 10);
  look(0.2f);
  ASSERT_TRUE(pumpUntil([&] { return started(kFast) == 2; }));
  control.read([&] {
    EXPECT_FLOAT_EQ(control.width[kFast], 201.0f);
    EXPECT_FLOAT_EQ(control.level[kFast], 51.0f);
    EXPECT_EQ(control.firstColour[kFast], 77);
    return 0;
  });
  ASSERT_TRUE(pumpUntil([&] { return started(kFine) == 2; }));
  control.read([&] {
    EXPECT_FLOAT_EQ(control.width[kFine], 201.0f);
    EXPECT_EQ(control.firstColour[kFine], 77);
    return 0;
  });
}

TEST_F(VRActorTest, RenderModeFollowsTheData) {
  struct Case {
    int type, modality, mode;
  } cases[] = {{ELEMENT_FLOAT, MODALITY_PT, 3},
               {ELEMENT_FLOAT, MODALITY_CT, 0},
               {ELEMENT_INT16, MODALITY_PT, 0},
               {ELEMENT_FLOAT, MODALITY_PT, 3},
               {ELEMENT_UINT8, MODALITY_MR, 0}};
  makeFake();
  int frames = 1;
  ASSERT_TRUE(pumpUntil([&] { return started(kFast) == 1; }));
  int seed = 2;
  for (const auto& c : cases) {
    actor->setImageData(keep(makeVolume(8, c.type, c.modality, seed++)));
    EXPECT_EQ(actor->getContextRT()->getRenderMode(), c.mode);
    EXPECT_EQ(actor->getContextBest()->getRenderMode(), c.mode);
    ASSERT_TRUE(pumpUntil([&] { return started(kFast) == frames + 1; }));
    ++frames;
    EXPECT_EQ(control.read([&] { return control.mode[kFast]; }), c.mode);
  }
}

TEST_F(VRActorTest, ClearStopsBothThreads) {
  makeFake();
  control.setHold(kFine, true);
  ASSERT_TRUE(pumpUntil([&] { return started(kFine) == 1; }));
  look(0.5f);
  control.setHold(kFast, true);
  stepFrames(1);
  ASSERT_TRUE(control.waitStarted(kFast, 2));
  // Both threads are inside a frame; clear aborts and joins them.
  actor->clear();
  EXPECT_EQ(actor->getThreadRT(), nullptr);
  EXPECT_EQ(actor->getThreadBest(), nullptr);
  control.read([&] {
    EXPECT_EQ(control.finished[kFast], control.started[kFast]);
    EXPECT_EQ(control.finished[kFine], control.started[kFine]);
    return 0;
  });
  stepFrames(3);  // no completion reaches the cleared actor
}

// The image goes while both threads are inside a frame that reads its
// voxels again when it resumes: the actor must stop them first.
TEST_F(VRActorTest, ReplacingTheImageMidFrameNeverReadsTheReleasedOne) {
  makeFake();
  control.setHold(kFine, true);
  ASSERT_TRUE(pumpUntil([&] { return started(kFine) == 1; }));
  look(0.6f);
  control.setHold(kFast, true);
  stepFrames(1);
  ASSERT_TRUE(control.waitStarted(kFast, 2));
  isImageData* next = makeVolume(8, ELEMENT_INT16, MODALITY_CT, 3);
  images.push_back(next);
  // Only the actor holds the old image from here on.
  images.front()->release();
  images.erase(images.begin());
  actor->setImageData(next);
  control.setHold(kFast, false);
  control.setHold(kFine, false);
  ASSERT_TRUE(pumpUntil([&] { return started(kFast) == 3; }));
  ASSERT_TRUE(pumpUntil([&] { return shownPixel(actor)[1] == kFine; }));
}

// ----------------------------------------------------------- ray caster

class VRRayCastTest : public VRActorTest {
 protected:
  void makeReal(isImageData* image) {
    actor = window->getActorManager()->getVRActor();
    ASSERT_NE(actor, nullptr);
    actor->retain();
    actor->setVisible(true);
    actor->setImageData(image);
    const Vec3 centre = image->worldMatrix.transformPoint(Vec3(31.5f * 2.8f, 31.5f * 2.8f, 23.5f * 4.0f));
    window->setCameraPosition(centre + Vec3(0, 0, 1000));
    window->setCameraLookAt(centre, Vec3(0, 1, 0));
    window->setZoom(1.4f);
  }
};

TEST_F(VRRayCastTest, PhantomShowsFastThenFullFrame) {
  isImageData* image = keep(makePhantomImage(64, 64, 48, 2.8f, 2.8f, 4.0f));
  makeReal(image);
  EXPECT_EQ(window->getActorManager()->getVRActor(), actor);
  uint8_t grey[768];
  for (int i = 0; i < 256; ++i) grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = static_cast<uint8_t>(i);
  actor->setColorTable(grey);
  ASSERT_TRUE(pumpUntil([&] { return actor->getSprite()->isVisible(); }));
  EXPECT_LT(actor->getSprite()->getTexture()->getPixelsWide(), 200);
  ASSERT_TRUE(pumpUntil([&] { return actor->getSprite()->getTexture()->getPixelsWide() == 200; }));
  const auto& px = actor->getSprite()->getTexture()->getCpuPixels();
  // The body fills the middle of the view; the corner is background.
  const size_t centre = (80 * 200 + 100) * 4;
  EXPECT_GT(px[centre], 20);
  EXPECT_EQ(px[0], 0);
  // Opaque RGBA, the body and the background alike.
  EXPECT_EQ(px[centre + 3], 255);
  EXPECT_EQ(px[3], 255);
  EXPECT_FLOAT_EQ(actor->getSprite()->getScaleX(), 1.0f);
}

// The CT phantom of makeReal with its values mapped by `value` and stored as
// `type`, every slice of `modality` in the window 200/130.
isImageData* makeMappedPhantom(int type, int modality, const std::function<float(int16_t)>& value) {
  isImageData* source = makePhantomImage(64, 64, 48, 2.8f, 2.8f, 4.0f);
  auto* image = isImageData::create();
  const int32_t dims[3] = {64, 64, 48};
  const float spacing[3] = {2.8f, 2.8f, 4.0f};
  EXPECT_TRUE(image->buildVolume(dims, spacing, type, 0, 0, source->dataMatrix));
  image->worldMatrix = source->worldMatrix;
  const auto* in = static_cast<const int16_t*>(source->volumeBuffer);
  for (size_t i = 0; i < size_t(64) * 64 * 48; ++i) {
    const float v = value(in[i]);
    switch (type) {
      case ELEMENT_UINT8: static_cast<uint8_t*>(image->volumeBuffer)[i] = static_cast<uint8_t>(v); break;
      case ELEMENT_UINT16: static_cast<uint16_t*>(image->volumeBuffer)[i] = static_cast<uint16_t>(v); break;
      case ELEMENT_FLOAT: static_cast<float*>(image->volumeBuffer)[i] = v; break;
      default: static_cast<int16_t*>(image->volumeBuffer)[i] = static_cast<int16_t>(std::lround(v)); break;
    }
  }
  for (auto* s : image->slices) {
    s->modality = modality;
    s->windowWidth = 200.0f;
    s->windowCenter = 130.0f;
  }
  source->release();
  return image;
}

// The voxels each context's ray caster read in its last frame.
const void* castVoxels(isVRContext* context) {
  return static_cast<isVRRayCaster*>(context->getRenderer())->context.getParams().voxels;
}

// Volumes the ray caster does not read in place become one signed 16-bit
// copy that both contexts read, and the picture is the one of the same values
// stored as signed 16-bit; the copy follows the frames of a 4-D set.
TEST_F(VRRayCastTest, OneSignedCopyForBothContextsAndTheSamePicture) {
  // Air 0, water 86, bone 183, dense bone 250: within every type.
  const auto grey = [](int16_t hu) { return std::clamp((hu + 1000) / 12, 0, 255) * 1.0f; };
  const auto inverse = [&](int16_t hu) { return 255.0f - grey(hu); };
  isImageData* reference = keep(makeMappedPhantom(ELEMENT_INT16, MODALITY_CT, grey));
  makeReal(reference);
  uint8_t ramp[768];
  for (int i = 0; i < 256; ++i) ramp[3 * i] = ramp[3 * i + 1] = ramp[3 * i + 2] = static_cast<uint8_t>(i);
  actor->setColorTable(ramp);
  // The fine frame of the image now shown, once it is on screen.
  const auto finePicture = [&]() -> std::vector<uint8_t> {
    actor->getSprite()->setVisible(false);
    window->getSceneCamera()->changed = true;
    EXPECT_TRUE(pumpUntil([&] { return actor->getSprite()->isVisible() && !actor->isRefining(); }));
    EXPECT_EQ(actor->getSprite()->getTexture()->getPixelsWide(), 200);
    return actor->getSprite()->getTexture()->getCpuPixels();
  };
  const std::vector<uint8_t> expected = finePicture();
  // The body shows in the window.
  EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](uint8_t b) { return b > 40 && b < 255; }), 2000);
  EXPECT_EQ(castVoxels(actor->getContextRT()), reference->volumeBuffer);
  EXPECT_EQ(castVoxels(actor->getContextBest()), reference->volumeBuffer);

  struct Case {
    const char* name;
    int type, modality;
    float offset;  // added to every value; the copy rounds it away
  } cases[] = {
      {"unsigned 8-bit MR", ELEMENT_UINT8, MODALITY_MR, 0.0f},
      {"unsigned 16-bit MR", ELEMENT_UINT16, MODALITY_MR, 0.0f},
      {"float MR", ELEMENT_FLOAT, MODALITY_MR, 0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    isImageData* image =
        keep(makeMappedPhantom(c.type, c.modality, [&](int16_t hu) { return grey(hu) + c.offset; }));
    actor->setImageData(image);
    EXPECT_TRUE(finePicture() == expected);
    const void* fast = castVoxels(actor->getContextRT());
    EXPECT_EQ(fast, castVoxels(actor->getContextBest()));
    EXPECT_NE(fast, image->volumeBuffer);
  }

  SCOPED_TRACE("4-D unsigned 16-bit");
  isImageData* inverted = keep(makeMappedPhantom(ELEMENT_INT16, MODALITY_CT, inverse));
  actor->setImageData(inverted);
  const std::vector<uint8_t> expectedInverted = finePicture();
  EXPECT_FALSE(expectedInverted == expected);
  isImageData* phase0 = keep(makeMappedPhantom(ELEMENT_UINT16, MODALITY_MR, grey));
  isImageData* phase1 = keep(makeMappedPhantom(ELEMENT_UINT16, MODALITY_MR, inverse));
  ASSERT_EQ(isImageData::createFrameSet({phase0, phase1}), phase0);
  actor->setImageData(phase0);
  EXPECT_TRUE(finePicture() == expected);
  actor->setFrameIndex(1);
  EXPECT_TRUE(finePicture() == expectedInverted);
  EXPECT_EQ(castVoxels(actor->getContextRT()), castVoxels(actor->getContextBest()));
  actor->setFrameIndex(0);
  EXPECT_TRUE(finePicture() == expected);
}

// Image changes and frame switches while frames are cast: clean under the
// address and thread sanitizers.
TEST_F(VRRayCastTest, ImageAndFrameChangesMidRender) {
  isImageData* phantom = keep(makePhantomImage(64, 64, 48, 2.8f, 2.8f, 4.0f));
  std::vector<isImageData*> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(keep(makePhantomImage(64, 64, 48, 2.8f, 2.8f, 4.0f)));
  ASSERT_EQ(isImageData::createFrameSet(frames), frames[0]);
  isImageData* flat = keep(isImageData::create());
  const int32_t size[2] = {16, 16};
  const float spacing[3] = {1, 1, 1};
  flat->addSlice(size, 1, spacing, ELEMENT_INT16, 0, 0, Mat4::IDENTITY);
  ASSERT_FALSE(flat->isVolume());
  makeReal(phantom);
  for (int round = 0; round < 24; ++round) {
    window->rotateAboutUp(7.0f);
    stepFrames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    switch (round % 4) {
      case 0: actor->setImageData(frames[0]); break;
      case 1: actor->setFrameIndex(round % 3); break;
      case 2: actor->setImageData(flat); break;
      default: actor->setImageData(phantom); break;
    }
    if (round % 4 == 2) {
      EXPECT_EQ(actor->getImageData(), nullptr);
    }
  }
  actor->setImageData(frames[0]);
  actor->setFrameIndex(2);
  EXPECT_EQ(frames[0]->currentFrame, 2);
  EXPECT_EQ(actor->getVolume().voxels, frames[2]->volumeBuffer);
  actor->setFrameIndex(3);  // past the last frame: nothing changes
  EXPECT_EQ(frames[0]->currentFrame, 2);
  EXPECT_EQ(actor->getVolume().voxels, frames[2]->volumeBuffer);
  ASSERT_TRUE(pumpUntil([&] { return actor->getSprite()->isVisible(); }));
}

}  // namespace
