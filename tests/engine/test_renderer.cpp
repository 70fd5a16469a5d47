// Camera passes, command order inside a pass, per-command scissor, and the
// headless renderer that collects and discards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cocos2d.h"
#include "support_scene.h"

USING_NS_CC;

namespace {
using Log = std::vector<std::string>;

// A node that submits one custom command per draw.
class CmdNode : public Node {
 public:
  // drawn may be null to skip logging. globalZ and is3D go to the node's command, not to its local
  // Z order.
  static CmdNode* create(const std::string& name, Log* drawn, float globalZ = 0, bool is3D = false) {
    auto* n = new CmdNode;
    n->setName(name);
    n->_drawn = drawn;
    n->setGlobalZOrder(globalZ);
    n->_cmd.set3D(is3D);
    n->autorelease();
    return n;
  }
  // Records the transform it was given, optionally logs the draw, and queues its single
  // CustomCommand. The command's func records the name only when a backend actually executes it.
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override {
    lastTransform = transform;
    if (_drawn) _drawn->push_back("draw " + getName());
    // The command is re-initialised on every draw with the node's current global Z and transform,
    // so changes between frames reach the queue.
    _cmd.init(_globalZOrder, transform, flags);
    const std::string name = getName();
    // name is captured by value and the node by pointer, so the node must outlive the frame in
    // which its command runs.
    _cmd.func = [this, name] { executed.push_back(name); };
    if (renderer) renderer->addCommand(&_cmd);
  }
  Mat4 lastTransform;
  // Shared by every CmdNode so a backend can tell which command ran; RecordingBackend clears it
  // before each execute.
  static Log executed;

 private:
  Log* _drawn = nullptr;
  // The command lives inside the node, and the renderer holds only a pointer to it.
  CustomCommand _cmd;
};
Log CmdNode::executed;

// Runs custom commands and records the pass structure.
class RecordingBackend : public RendererBackend {
 public:
  explicit RecordingBackend(Log* log) : _log(log) {}
  // Only the red channel is logged, formatted by std::to_string with six decimals, for example
  // 1.000000.
  void beginFrame(const Color4F& c) override { _log->push_back("frame clear " + std::to_string(c.r)); }
  void beginPass(Camera* camera, const Mat4&, const Mat4&) override {
    _log->push_back("pass " + std::to_string(camera->getCameraFlag()));
  }
  void begin3D() override { _log->push_back("3d"); }
  void begin2D() override { _log->push_back("2d"); }
  // Every queued command in the scenes that use this backend comes from a CmdNode, which the cast
  // relies on. "?" marks a command that recorded no name. A scissor, when enabled, is appended as
  // x,y wxh in whole numbers.
  void execute(const QueuedRenderCommand& q) override {
    CmdNode::executed.clear();
    static_cast<CustomCommand*>(q.command)->execute();
    std::string s = CmdNode::executed.empty() ? "?" : CmdNode::executed.front();
    if (q.scissorEnabled)
      s += " scissor " + std::to_string(static_cast<int>(q.scissorRect.origin.x)) + "," +
           std::to_string(static_cast<int>(q.scissorRect.origin.y)) + " " +
           std::to_string(static_cast<int>(q.scissorRect.size.width)) + "x" +
           std::to_string(static_cast<int>(q.scissorRect.size.height));
    _log->push_back(s);
  }
  void endFrame() override { _log->push_back("end"); }

 private:
  Log* _log;
};

struct RendererFixture : public ::testing::Test {
  void SetUp() override {
    scene = Scene::create();
    engine.run(scene);
  }
  // Tests call this just before the frame they inspect, so the recording covers that frame only.
  void record() { engine.director()->getRenderer()->setBackend(std::make_unique<RecordingBackend>(&log)); }
  // log is declared before engine, so engine, whose renderer keeps a backend pointing at log, is
  // destroyed first.
  Log log;
  HeadlessEngine engine;
  Scene* scene = nullptr;
};

// An 800x600 orthographic camera moved right by x. A node at x = 150 seen through a camera at x =
// 100 lands at 50.
Camera* windowCamera(Scene* scene, uint16_t flag, float x) {
  auto* cam = Camera::createOrthographic(800, 600, -1024, 1024);
  cam->setCameraFlag(flag);
  cam->setPosition(x, 0);
  scene->addChild(cam);
  return cam;
}

TEST_F(RendererFixture, OnePassPerCameraDefaultLastAndNodesDrawnUnderTheirFlags) {
  windowCamera(scene, 2, 100);
  windowCamera(scene, 3, 0);
  auto* ui = CmdNode::create("ui", nullptr);
  auto* win2 = CmdNode::create("win2", nullptr);
  win2->setCameraMask(2);
  win2->removeCameraMask(1);
  win2->setPosition(150, 10);
  auto* both = CmdNode::create("both", nullptr);
  both->setCameraMask(3);
  scene->addChild(ui);
  scene->addChild(win2);
  scene->addChild(both);
  record();
  engine.director()->setClearColor(Color4F(1, 0, 0, 1));
  engine.director()->stepFrame();
  // Extra cameras make their passes in the order they were added, and the default camera (flag 1)
  // goes last. A node matched by two cameras draws once in each of their passes.
  EXPECT_EQ(log, (Log{"frame clear 1.000000", "pass 2", "2d", "win2", "pass 3", "2d", "both", "pass 1", "2d",
                      "ui", "both", "end"}));
  // The pass's view is folded into the transform given to draw.
  EXPECT_NEAR(win2->lastTransform.m[12], 50, 1e-4);
  // m[12] and m[13] hold the translation of the column-major matrix: x is 150 - 100 = 50 under the
  // camera-2 view, and y stays 10.
  EXPECT_NEAR(win2->lastTransform.m[13], 10, 1e-4);
  EXPECT_EQ(scene->getCameras().size(), 3u);
  // The default camera is listed first even though its pass runs last.
  EXPECT_EQ(scene->getCameras().front(), scene->getDefaultCamera());
}

TEST_F(RendererFixture, CamerasLeaveTheSceneWhenTheyExit) {
  auto* cam = windowCamera(scene, 2, 0);
  EXPECT_EQ(scene->getCameras().size(), 2u);
  // Leaving the scene takes the camera out of the scene's list, leaving only the default camera.
  cam->removeFromParent();
  EXPECT_EQ(scene->getCameras().size(), 1u);
  EXPECT_EQ(Camera::getDefaultCamera(), scene->getDefaultCamera());
}

TEST_F(RendererFixture, ThreeDFirstInSubmissionOrderThenTwoDStableByGlobalZ) {
  // Submitted as 2d z5, 3-D, 2d z-1, 2d z5 later, 3-D, 2d z0. 3-D commands run first in arrival
  // order, ignoring their global Z of 9 and -9. 2-D commands are sorted by global Z, with ties
  // kept in submission order.
  scene->addChild(CmdNode::create("2d z5", nullptr, 5));
  scene->addChild(CmdNode::create("3d first", nullptr, 9, true));
  scene->addChild(CmdNode::create("2d z-1", nullptr, -1));
  scene->addChild(CmdNode::create("2d z5 later", nullptr, 5));
  scene->addChild(CmdNode::create("3d second", nullptr, -9, true));
  scene->addChild(CmdNode::create("2d z0", nullptr, 0));
  record();
  engine.director()->stepFrame();
  EXPECT_EQ(log, (Log{"frame clear 0.000000", "pass 1", "3d", "3d first", "3d second", "2d", "2d z-1", "2d z0",
                      "2d z5", "2d z5 later", "end"}));
}

// Pushes a scissor rectangle around its children, like a clipping layout.
class ClipNode : public Node {
 public:
  static ClipNode* create(const Rect& r) {
    auto* n = new ClipNode;
    n->_rect = r;
    n->autorelease();
    return n;
  }
  // The rectangle is pushed before the children are visited and popped after, so only commands
  // queued during this visit carry it.
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override {
    renderer->pushScissor(_rect);
    Node::visit(renderer, parentTransform, parentFlags);
    renderer->popScissor();
  }

 private:
  Rect _rect;
};

TEST_F(RendererFixture, ScissorIsRecordedPerCommandAndNestsByIntersection) {
  auto* outer = ClipNode::create(Rect(0, 0, 100, 100));
  // Intersected with the outer (0,0,100,100), this rectangle (50,50,100,100) gives (50,50,50,50).
  auto* inner = ClipNode::create(Rect(50, 50, 100, 100));
  scene->addChild(outer);
  outer->addChild(CmdNode::create("in outer", nullptr, 0, true));
  outer->addChild(inner);
  inner->addChild(CmdNode::create("in inner", nullptr));
  // free is queued after both pops, so it carries no scissor.
  scene->addChild(CmdNode::create("free", nullptr));
  record();
  engine.director()->stepFrame();
  // The 3-D command runs first but keeps its own rectangle.
  EXPECT_EQ(log, (Log{"frame clear 0.000000", "pass 1", "3d", "in outer scissor 0,0 100x100", "2d",
                      "in inner scissor 50,50 50x50", "free", "end"}));
}

TEST_F(RendererFixture, HeadlessVisitsAndDrawsButNeverRunsCommands) {
  Log drawn;
  auto* parent = CmdNode::create("parent", &drawn);
  // parent is left out of the default camera's pass, yet its child is still drawn. hidden's
  // invisibility, by contrast, also hides its child.
  parent->removeCameraMask(1, false);  // not drawn by the default camera...
  parent->addChild(CmdNode::create("child", &drawn));  // ...its children still are
  auto* hidden = CmdNode::create("hidden", &drawn);
  hidden->setVisible(false);
  hidden->addChild(CmdNode::create("under hidden", &drawn));
  scene->addChild(parent);
  scene->addChild(hidden);
  // executed is static and shared across tests, so it is cleared before checking that nothing ran.
  CmdNode::executed.clear();
  engine.director()->stepFrame();
  EXPECT_EQ(drawn, (Log{"draw child"}));
  EXPECT_TRUE(CmdNode::executed.empty());
  Renderer* r = engine.director()->getRenderer();
  // The single submitted command is the child's. The queue is empty after the frame because the
  // headless renderer discards commands without running them.
  EXPECT_EQ(r->getSubmittedCommandCount(), 1u);
  EXPECT_TRUE(r->getQueue().empty());
  EXPECT_TRUE(r->checkVisibility(Mat4::IDENTITY, Size(1, 1)));
  r->addDrawnBatches(2);
  r->addDrawnVertices(6);
  EXPECT_EQ(r->getDrawnBatches(), 2);
  engine.director()->stepFrame();
  // The counters can be added to by hand, and the next stepFrame resets them, so the 6 vertices
  // added above read as 0.
  EXPECT_EQ(r->getDrawnVertices(), 0);
}

TEST_F(RendererFixture, StoppedAnimationSkipsTheVisit) {
  Log drawn;
  scene->addChild(CmdNode::create("n", &drawn));
  // While animation is stopped, stepFrame skips the visit, so nothing is drawn until
  // startAnimation.
  engine.director()->stopAnimation();
  engine.director()->stepFrame();
  EXPECT_TRUE(drawn.empty());
  engine.director()->startAnimation();
  engine.director()->stepFrame();
  EXPECT_EQ(drawn, (Log{"draw n"}));
}

TEST_F(RendererFixture, LayerColorSubmitsItsQuadAsSolidTriangles) {
  auto* layer = LayerColor::create(Color4B(255, 0, 0, 128), 40, 20);
  layer->setPosition(10, 5);
  scene->addChild(layer);
  EXPECT_EQ(layer->getContentSize(), Size(40, 20));
  int seen = 0;
  class Exec : public RendererBackend {
   public:
    explicit Exec(int* seen) : _seen(seen) {}
    void execute(const QueuedRenderCommand& q) override {
      // The layer is the only node in the scene, so this one triangles command is all this backend
      // ever sees.
      ASSERT_EQ(q.command->getType(), RenderCommand::Type::TRIANGLES_COMMAND);
      auto* t = static_cast<TrianglesCommand*>(q.command);
      ++*_seen;
      EXPECT_TRUE(t->isSolid());
      EXPECT_EQ(t->getTextureID(), 0u);
      EXPECT_EQ(t->getBlendType(), BlendFunc::ALPHA_PREMULTIPLIED);
      ASSERT_EQ(t->getVertexCount(), 4);
      ASSERT_EQ(t->getIndexCount(), 6);
      // Two triangles over the content rectangle, moved by the model-view.
      Vec3 far = t->getVertices()[t->getIndices()[5]].vertices;
      t->getModelViewTransform().transformPoint(&far);
      EXPECT_EQ(far, Vec3(50, 25, 0));
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t->getVertices()[i].colors, Color4B(255, 0, 0, 128));
        EXPECT_LT(t->getVertices()[i].texCoords.u, 0.0f);
      }
    }
    int* _seen;
  };
  engine.director()->getRenderer()->setBackend(std::make_unique<Exec>(&seen));
  engine.director()->stepFrame();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(layer->getQuadVertices()[3], Vec3(50, 25, 0));
  // Premultiplied: red 255 becomes 1.0 scaled by alpha 128/255, so r equals a.
  EXPECT_NEAR(layer->getQuadColor().r, 128 / 255.0f, 1e-4);
  EXPECT_NEAR(layer->getQuadColor().a, 128 / 255.0f, 1e-4);
  EXPECT_EQ(layer->getBlendFunc(), BlendFunc::ALPHA_PREMULTIPLIED);
}

// A layer that cannot change the frame submits nothing; one that can (a
// visible opacity, or a blend that writes even a transparent colour) does.
TEST_F(RendererFixture, TransparentLayerSubmitsNothingUnderBlendsItCannotChange) {
  struct Case {
    GLubyte opacity;
    BlendFunc blend;
    int commands;
  } cases[] = {
      {0, BlendFunc::ALPHA_PREMULTIPLIED, 0},
      {0, BlendFunc::ALPHA_NON_PREMULTIPLIED, 0},
      {0, BlendFunc::ADDITIVE, 0},
      {0, BlendFunc::DISABLE, 1},  // writes transparent black
      {1, BlendFunc::ALPHA_PREMULTIPLIED, 1},
      {255, BlendFunc::ALPHA_PREMULTIPLIED, 1},
  };
  // Each layer is added, stepped and removed in turn, so each submitted count covers one layer
  // only.
  for (const Case& c : cases) {
    auto* layer = LayerColor::create(Color4B(255, 255, 255, 255), 40, 20);
    layer->setOpacity(c.opacity);
    layer->setBlendFunc(c.blend);
    scene->addChild(layer);
    engine.director()->stepFrame();
    EXPECT_EQ(engine.director()->getRenderer()->getSubmittedCommandCount(), static_cast<size_t>(c.commands))
        << "opacity " << int(c.opacity) << ", blend " << c.blend.src << "/" << c.blend.dst;
    layer->removeFromParent();
  }
  // A parent's opacity cascades: a visible layer under a transparent parent
  // is transparent too.
  auto* parent = LayerColor::create(Color4B(0, 0, 0, 0), 10, 10);
  // With cascading on, the parent's alpha of 0 carries into the opaque red child, so neither layer
  // submits a command.
  parent->setCascadeOpacityEnabled(true);
  auto* child = LayerColor::create(Color4B(255, 0, 0, 255), 10, 10);
  parent->addChild(child);
  scene->addChild(parent);
  engine.director()->stepFrame();
  EXPECT_EQ(engine.director()->getRenderer()->getSubmittedCommandCount(), 0u);
}

TEST_F(RendererFixture, SceneAndLayerFillTheWindow) {
  EXPECT_EQ(engine.director()->getWinSize(), Size(800, 600));
  EXPECT_EQ(scene->getContentSize(), Size(800, 600));
  auto* layer = Layer::create();
  EXPECT_EQ(layer->getContentSize(), Size(800, 600));
  EXPECT_EQ(layer->convertToWorldSpace(Vec2(0, 0)), Vec2(0, 0));
  engine.view()->setDesignResolutionSize(1024, 768, ResolutionPolicy::SHOW_ALL);
  // The headless view still reports 800x600 after a 1024x768 SHOW_ALL request.
  EXPECT_EQ(engine.view()->getDesignResolutionSize(), Size(800, 600));
}
}  // namespace
