// The depth buffer in a real window: each pass that draws in 3-D starts from
// a cleared depth buffer, whatever the earlier passes and frames (with or
// without 3-D commands) left in it, and depth still orders one pass's 3-D
// commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/Camera.h"
#include "engine/cocos2d.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/RendererGL.h"
#include "support_engine.h"
#include "support_xvfb.h"
#include "tools/enginedemo/depth_quads.h"

USING_NS_CC;

namespace {

bool g_skip = false;
constexpr int kW = 200, kH = 100;

using enginedemo::DepthQuads;
const Rect kWhole(0, 0, kW, kH);

const Color4B kRed(255, 0, 0, 255), kGreen(0, 255, 0, 255), kBlue(0, 0, 255, 255);

class DepthPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_skip) GTEST_SKIP() << "no display and no xvfb-run";
    view = GLViewImpl::createWithRect("depth passes", Rect(0, 0, kW, kH));
    ASSERT_NE(view, nullptr);
    Director* d = Director::getInstance();
    d->setOpenGLView(view);
    d->setClearColor(Color4F(0, 0, 0, 1));
    scene = Scene::create();
    d->runWithScene(scene);
    ofDefault = DepthQuads::create();
    scene->addChild(ofDefault);
  }
  void TearDown() override { Director::destroyInstance(); }

  // Draws one frame and returns the colour of the window's centre.
  Color4B frameCentre() {
    Director* d = Director::getInstance();
    auto* gl = dynamic_cast<RendererGL*>(d->getRenderer()->getBackend());
    unsigned char px[4] = {0, 0, 0, 0};
    gl->runAfterNextFrame([&px] {
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadBuffer(GL_BACK);
      glReadPixels(kW / 2, kH / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    });
    d->stepFrame();
    return Color4B(px[0], px[1], px[2], 255);
  }

  GLViewImpl* view = nullptr;
  Scene* scene = nullptr;
  DepthQuads* ofDefault = nullptr;  // seen by the default camera, whose pass is the last
};

std::string name(const Color4B& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

TEST_F(DepthPasses, EachFrameStartsFromAClearedDepthBuffer) {
  // Frame by frame: the quads drawn and the colour the centre must show.
  struct Step {
    const char* what;
    std::vector<DepthQuads::Quad> quads;
    Color4B want;
  };
  const Step steps[] = {
      {"near red", {{kWhole, 0.2f, kRed}}, kRed},
      {"far green after near red", {{kWhole, 0.8f, kGreen}}, kGreen},
      {"no 3-D command", {}, Color4B(0, 0, 0, 255)},
      {"farther blue after a frame without 3-D", {{kWhole, 0.9f, kBlue}}, kBlue},
      {"near red, then far green in the same pass", {{kWhole, 0.2f, kRed}, {kWhole, 0.8f, kGreen}}, kRed},
  };
  for (const Step& s : steps) {
    ofDefault->quads = s.quads;
    const Color4B got = frameCentre();
    EXPECT_EQ(name(got), name(s.want)) << s.what;
  }
}

TEST_F(DepthPasses, ALaterPassIsNotHiddenByAnEarlierPassDepth) {
  // A registered camera's pass comes before the default camera's.
  Camera* camera = Camera::createOrthographic(kW, kH, -1024, 1024);
  ASSERT_NE(camera, nullptr);
  camera->setCameraFlag(2);
  scene->addChild(camera);
  auto* early = DepthQuads::create();
  early->setCameraMask(2);
  early->removeCameraMask(1);
  scene->addChild(early);
  early->quads = {{kWhole, 0.2f, kRed}};
  ofDefault->quads = {{kWhole, 0.8f, kGreen}};
  EXPECT_EQ(name(frameCentre()), name(kGreen));
  // The earlier pass without 3-D commands, the later one farther still.
  early->quads.clear();
  ofDefault->quads = {{kWhole, 0.9f, kBlue}};
  EXPECT_EQ(name(frameCentre()), name(kBlue));
}

}  // namespace

int main(int argc, char** argv) {
  g_skip = startVirtualScreen(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
