// The depth buffer in a real window: each pass that draws in 3-D starts from
// a cleared depth buffer, whatever the earlier passes and frames (with or
// without 3-D commands) left in it, and depth still orders one pass's 3-D
// commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/2d/Camera.h"
#include "engine/cocos2d.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/RendererGL.h"
#include "support_engine.h"
#include "support_xvfb.h"

USING_NS_CC;

namespace {

bool g_skip = false;
constexpr int kW = 200, kH = 100;

const char* kVert = R"(
attribute vec4 a_position;
attribute vec4 a_color;
varying vec4 v_color;
void main() {
  gl_Position = a_position;
  v_color = a_color;
}
)";
const char* kFrag = R"(
varying vec4 v_color;
void main() { gl_FragColor = v_color; }
)";

// Full-window quads at a window depth (0 near .. 1 far), as 3-D commands in
// submission order.
class DepthQuads : public Node {
 public:
  struct Quad {
    float depth;
    Color4B color;
  };
  static DepthQuads* create() {
    auto* n = new DepthQuads;
    n->init();
    n->autorelease();
    return n;
  }
  ~DepthQuads() override { CC_SAFE_RELEASE(_program); }

  std::vector<Quad> quads;

  void draw(Renderer* renderer, const Mat4&, uint32_t) override {
    _commands.resize(quads.size());
    for (size_t i = 0; i < quads.size(); ++i) {
      _commands[i].init(_globalZOrder);
      _commands[i].set3D(true);
      const Quad q = quads[i];
      _commands[i].func = [this, q] { drawQuad(q); };
      renderer->addCommand(&_commands[i]);
    }
  }

 private:
  void drawQuad(const Quad& q) {
    if (!_program) {
      _program = GLProgram::createWithByteArrays(kVert, kFrag);
      if (!_program) return;
      _program->retain();
    }
    const float z = q.depth * 2 - 1;
    const float pos[] = {-1, -1, z, 1, -1, z, 1, 1, z, -1, -1, z, 1, 1, z, -1, 1, z};
    const std::vector<Color4B> col(6, q.color);
    _program->use();
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, pos);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, col.data());
    GL::enableVertexAttribs(VERTEX_ATTRIB_FLAG_POSITION | VERTEX_ATTRIB_FLAG_COLOR);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }
  std::vector<CustomCommand> _commands;
  GLProgram* _program = nullptr;
};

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
      {"near red", {{0.2f, kRed}}, kRed},
      {"far green after near red", {{0.8f, kGreen}}, kGreen},
      {"no 3-D command", {}, Color4B(0, 0, 0, 255)},
      {"farther blue after a frame without 3-D", {{0.9f, kBlue}}, kBlue},
      {"near red, then far green in the same pass", {{0.2f, kRed}, {0.8f, kGreen}}, kRed},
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
  early->quads = {{0.2f, kRed}};
  ofDefault->quads = {{0.8f, kGreen}};
  EXPECT_EQ(name(frameCentre()), name(kGreen));
  // The earlier pass without 3-D commands, the later one farther still.
  early->quads.clear();
  ofDefault->quads = {{0.9f, kBlue}};
  EXPECT_EQ(name(frameCentre()), name(kBlue));
}

}  // namespace

int main(int argc, char** argv) {
  g_skip = startVirtualScreen(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
