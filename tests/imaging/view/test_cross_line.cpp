// Reference lines, frame and active marker: colours per plane, the open gap
// around the cross point, the cross-position payload, the auto-hide timer
// and what the line node queues, headless.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "imaging/view/isActorCrossLine.h"
#include "imaging/view/isActorManager.h"
#include "imaging/view/isNodeLine.h"
#include "test_window.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "view_support.h"

using namespace viewtest;
using cocos2d::Color4B;
using cocos2d::Color4F;
using cocos2d::Size;
using cocos2d::Vec3;
using isImageSDK::isActorCrossLine;
using isImageSDK::isNodeLine;

namespace {

// Each test gets a 200 × 200 test window in a headless engine, its camera on the negative z side
// looking at the origin with y pointing down, zoom 1, and the cross-line actor that the window's
// actor manager already holds; SetUp stops the test if the manager has none.
class CrossLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = TestWindow::create(Size(200, 200));
    engine.scene->addChild(window);
    window->setCameraPosition(Vec3(0, 0, -1000));
    window->setCameraLookAt(Vec3(0, 0, 0), Vec3(0, -1, 0));
    window->setZoom(1.0f);
    actor = window->getActorManager()->getCrossLineActor();
    ASSERT_NE(actor, nullptr);
  }
  // Posts a cross position as text on the window; the tests step frames afterwards, since the
  // actor only acts on it then.
  void postCross(const std::string& text) {
    NSUI::NSNotificationCenter::getInstance()->postNotificationText(nullptr, NOTIFY_CROSS_POSITION, text,
                                                                    window, false);
  }
  // An empty camera-changed notice on the window, which the tests use to make the lines redraw
  // from the last cross position.
  void postCameraMoved() {
    NSUI::NSNotificationCenter::getInstance()->postNotificationText(nullptr, NOTIFY_CAMERA_CHANGED, "", window,
                                                                    false);
  }
  // Axis x, axis y, cross point (10, 20, 5).
  static std::string crossText() {
    // The n keys are the frame's axes and x, y, z its point, as the payload test reads them.
    return R"({"nx1":1,"nx2":0,"nx3":0,"ny1":0,"ny2":1,"ny3":0,"nz1":0,"nz2":0,"nz3":1,"x":10,"y":20,"z":5})";
  }
  // Colours are compared as bytes, so the expected Color4F values go through the same conversion
  // to Color4B.
  static Color4B bytes(const isNodeLine::Vertex& v) { return Color4B(v.r, v.g, v.b, v.a); }
  static Vec3 at(const isNodeLine::Vertex& v) { return Vec3(v.x, v.y, v.z); }

  // Declared before the window, so the engine is built first and destroyed last.
  HeadlessEngine engine;
  TestWindow* window = nullptr;
  isActorCrossLine* actor = nullptr;
};

TEST_F(CrossLineTest, LinesTakeTheOtherPlanesColoursAndStayOpenAroundThePoint) {
  struct Case {
    int index;
    float zoom;  // world units per pixel
    Color4F first, second;
    float gap;
  };
  // The gap is 30 × zoom world units with a floor of 2: zoom 0.5 gives 15, zoom 2 gives 60, zoom
  // 0.01 gives 0.3 and so 2. The two colours leave out the index's own frame colour, which the
  // frame test shows as orange for index 1 and blue for index 2.
  const Case cases[] = {
      {0, 1.0f, Color4F::BLUE, Color4F::ORANGE, 30.0f},
      {1, 0.5f, Color4F::BLUE, Color4F::MAGENTA, 15.0f},
      {2, 2.0f, Color4F::ORANGE, Color4F::MAGENTA, 60.0f},
      {0, 0.01f, Color4F::BLUE, Color4F::ORANGE, 2.0f},  // zoomed far in: never below 2
  };
  // The lines are switched on once; each case then changes only index, zoom and cross position.
  window->getActorManager()->showCrossLines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    actor->setFrameColorIndex(c.index);
    window->setZoom(c.zoom);
    postCross(crossText());
    stepFrames(2);
    isNodeLine* node = actor->getLineNode();
    ASSERT_NE(node, nullptr);
    // Four segments of two vertices: each axis gets one from the gap out to 10000 on either side
    // of the point.
    ASSERT_EQ(node->vertices.size(), 8u);
    EXPECT_TRUE(node->isVisible());
    // The change mark is spent once the lines are drawn.
    EXPECT_FALSE(actor->isDirty());
    const Vec3 p(10, 20, 5);
    // Per axis: near and far end on the positive side, then on the negative side; x comes first,
    // so vertices 0 to 3 carry the first colour.
    const Vec3 ends[8] = {p + Vec3(c.gap, 0, 0), p + Vec3(10000, 0, 0), p - Vec3(c.gap, 0, 0),
                          p - Vec3(10000, 0, 0), p + Vec3(0, c.gap, 0), p + Vec3(0, 10000, 0),
                          p - Vec3(0, c.gap, 0), p - Vec3(0, 10000, 0)};
    for (int i = 0; i < 8; ++i) {
      EXPECT_LT(at(node->vertices[i]).distance(ends[i]), 0.05f) << "vertex " << i;
      EXPECT_EQ(bytes(node->vertices[i]), Color4B(i < 4 ? c.first : c.second)) << "vertex " << i;
    }
  }
}

TEST_F(CrossLineTest, PayloadReadsAxesAndPointAndMissingKeysAreZero) {
  postCross(R"({"nx1":0.5,"nx2":-1.25,"nx3":2,"ny1":"3","nz3":7,"x":-4.5,"y":1e2})");
  stepFrames(2);
  const float* m = actor->getCrossFrame().m;
  // nx, ny and nz fill m[0..2], m[4..6] and m[8..10], and the point fills m[12..14]; missing keys
  // give 0, the string "3" reads as 3, 1e2 as 100, and m[15] is 1.
  const float expected[16] = {0.5f, -1.25f, 2, 0, 3, 0, 0, 0, 0, 0, 7, 0, -4.5f, 100, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], expected[i]) << i;
}

TEST_F(CrossLineTest, HiddenLinesDrawNothingAndShowTheirOldVerticesWhenSwitchedOn) {
  postCross(crossText());
  stepFrames(2);
  EXPECT_FALSE(actor->isDirty());  // the mark is spent even though nothing was drawn
  // With the lines off, no node exists yet, though the post was handled.
  EXPECT_EQ(actor->getLineNode(), nullptr);
  actor->setCrossLinesVisible(true);
  stepFrames(2);
  ASSERT_NE(actor->getLineNode(), nullptr);
  // Switching on makes the node but does not draw into it.
  EXPECT_TRUE(actor->getLineNode()->vertices.empty());
  // The camera notice redraws from the cross point kept from the first post.
  postCameraMoved();
  stepFrames(2);
  EXPECT_EQ(actor->getLineNode()->vertices.size(), 8u);
}

// The lines stay while they keep moving and go 5 s after the last move:
// every redraw starts the 5 s again.
TEST_F(CrossLineTest, AutoHideComesFiveSecondsAfterTheLastMove) {
  actor->setCrossLinesVisible(true);
  postCross(crossText());
  stepFrames(1);  // delivered, drawn
  isNodeLine* node = actor->getLineNode();
  ASSERT_TRUE(node->isVisible());
  // Each frame advances 0.1 s.
  const float dt = 0.1f;
  struct Step {
    float until;       // seconds after the first drawing
    bool redrawFirst;  // a camera move before stepping
    bool visible;      // at the end of the step
  };
  // Traced: the move posted at 3.0 s is drawn in the next frame, so the node goes just after 8.0
  // s; the move at 8.3 s pushes that to about 13.4 s, the one at 13.6 s to about 18.7 s.
  const Step steps[] = {
      {3.0f, false, true},   {4.9f, true, true},    // moved at 3.0 s
      {5.5f, false, true},   {7.9f, false, true},   // so still shown past 5 s
      {8.3f, false, false},                         // 5 s after the last move
      {8.5f, true, true},                           // moved again: shown at once
      {13.2f, false, true},  {13.6f, false, false},
      {14.0f, true, true},                          // and again
      {18.5f, false, true},  {18.9f, false, false},
  };
  float t = 0.0f;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.until);
    if (s.redrawFirst) postCameraMoved();
    // The half-frame margin absorbs the drift of adding 0.1 repeatedly, so each target is reached
    // in whole frames without an extra one.
    while (t + dt / 2 < s.until) {
      stepFrames(1, dt);
      t += dt;
    }
    EXPECT_EQ(node->isVisible(), s.visible);
  }
  EXPECT_TRUE(actor->isLinesShown());  // the timer hides the node, not the switch
}

TEST_F(CrossLineTest, ClearStopsTimerAndNotifications) {
  actor->setCrossLinesVisible(true);
  postCross(crossText());
  stepFrames(1);
  isNodeLine* node = actor->getLineNode();
  // Keeps the node alive after clear removes it from the window; balanced by the release at the
  // end.
  node->retain();
  actor->clear();
  EXPECT_EQ(node->getParent(), nullptr);
  // Eight seconds, past the 5 s after which the timer would hide the node.
  stepFrames(80, 0.1f);
  EXPECT_TRUE(node->isVisible());  // the timer never fired
  postCross(R"({"x":99})");
  stepFrames(2);
  // m[12] still holds the earlier cross's x, so the post of x 99 went unheard.
  EXPECT_FLOAT_EQ(actor->getCrossFrame().m[12], 10.0f);
  node->release();
}

TEST_F(CrossLineTest, FrameAndMarkerFollowTheWindowAndTheMarkerIsDrawnOnce) {
  actor->setFrameColorIndex(2);
  window->getActorManager()->setFrameVisible(true);
  cocos2d::DrawNode* frame = actor->getFrameNode();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->getParent(), window);
  EXPECT_FLOAT_EQ(frame->getLineWidth(), 4.0f);
  ASSERT_FALSE(frame->getLineBatches().empty());
  float minX = 1e9f, maxX = -1e9f;
  for (const auto& b : frame->getLineBatches())
    for (const auto& v : b.vertices) {
      minX = std::min(minX, v.x);
      maxX = std::max(maxX, v.x);
      EXPECT_EQ(v.color, Color4B(Color4F::BLUE));
    }
  // x runs from 1 to 199, one unit inside each edge of the 200-wide window.
  EXPECT_FLOAT_EQ(minX, 1.0f);
  EXPECT_FLOAT_EQ(maxX, 199.0f);
  // The same index does not redraw; a new one does, in its colour.
  actor->setFrameColorIndex(2);
  actor->setFrameColorIndex(1);
  EXPECT_EQ(frame->getLineBatches().front().vertices.front().color, Color4B(Color4F::ORANGE));

  window->getActorManager()->showActiveMarker();
  // The second call adds no triangles, so the count read below is that of a single drawing.
  window->getActorManager()->showActiveMarker();
  cocos2d::DrawNode* marker = actor->getMarkerNode();
  ASSERT_NE(marker, nullptr);
  const size_t drawn = marker->getTriangleVertices().size();
  EXPECT_GT(drawn, 0u);
  float lo = 1e9f, hi = -1e9f;
  for (const auto& v : marker->getTriangleVertices()) {
    lo = std::min(lo, v.x);
    hi = std::max(hi, v.x);
    EXPECT_EQ(v.color, Color4B(Color4F::ORANGE));
  }
  // The marker spans x 175 to 195, 20 units wide and 5 in from the right edge, drawn in the colour
  // of index 1, which was current then.
  EXPECT_FLOAT_EQ(lo, 175.0f);
  EXPECT_FLOAT_EQ(hi, 195.0f);
  actor->setFrameColorIndex(0);
  // A later index change leaves the marker as drawn, in count and colour.
  EXPECT_EQ(marker->getTriangleVertices().size(), drawn);
  EXPECT_EQ(marker->getTriangleVertices().front().color, Color4B(Color4F::ORANGE));
}

TEST_F(CrossLineTest, EmptyLineNodeQueuesNothingAndTwoSegmentsAreOneCommand) {
  isNodeLine* node = isNodeLine::create();
  auto* renderer = cocos2d::Director::getInstance()->getRenderer();
  // The queue may already hold commands, so only the change in its size is checked.
  const size_t before = renderer->getQueue().size();
  node->draw(renderer, cocos2d::Mat4::IDENTITY, 0);
  EXPECT_EQ(renderer->getQueue().size(), before);
  node->addLine(Vec3(0, 0, 0), Vec3(1, 0, 0), Color4F::RED);
  node->addLine(Vec3(0, 0, 0), Vec3(0, 1, 0), Color4F::GREEN);
  EXPECT_EQ(node->vertices.size(), 4u);
  // The node's line width is 4 without being set.
  EXPECT_EQ(node->getLineWidth(), 4);
  node->draw(renderer, cocos2d::Mat4::IDENTITY, 0);
  // Both segments go out as a single command.
  EXPECT_EQ(renderer->getQueue().size(), before + 1);
}

// With no window, the manager makes no cross-line actor for these calls to create.
TEST(CrossLineManager, NothingWithoutAWindow) {
  HeadlessEngine engine;
  auto* manager = isImageSDK::isActorManager::create();
  manager->setFrameVisible(true);
  manager->showActiveMarker();
  manager->showCrossLines();
  EXPECT_EQ(manager->getCrossLineActor(), nullptr);
}

}  // namespace
