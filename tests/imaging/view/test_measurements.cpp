// The pieces of the measurements on screen: the draw node's buffers, the
// label text and its drag, the measurement actors' labels and statistics
// requests, and the container's keys, rebuilds, hit test and removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/platform/Device.h"
#include "imaging/view/isActorOverlay.h"
#include "imaging/view/isDrawNode.h"
#include "imaging/view/isNodeOverlay.h"
#include "imaging/view/isNodeText.h"
#include "measure_support.h"
#include "toolkit/foundation/NSHash.h"

using cocos2d::Color4F;
using cocos2d::EventTouch;
using cocos2d::Size;
using cocos2d::Vec2;
using cocos2d::Vec3;
using namespace isImageSDK;
using namespace viewtest;

namespace {

// ---------------------------------------------------------------- draw node

TEST(DrawNode, BuffersGrowCirclesAndPolygonsCloseAndClearKeepsTheStipple) {
  HeadlessEngine engine;
  isDrawNode* node = isDrawNode::create();
  // The three buffers start at different capacities, so each growth check below is made against
  // its own starting size rather than a shared one.
  EXPECT_EQ(node->getPointCapacity(), 64);
  EXPECT_EQ(node->getLineCapacity(), 256);
  EXPECT_EQ(node->getTriangleCapacity(), 512);
  EXPECT_EQ(node->lineWidth, 4);
  // Exactly 64 points fill the buffer without growing it; the 65th point is the first that does
  // not fit, and the capacity doubles from 64 to 128.
  for (int i = 0; i < 64; ++i) node->drawPoint(Vec3(i, 0, 0), 10, Color4F::RED);
  EXPECT_EQ(node->getPointCapacity(), 64);
  node->drawPoint(Vec3(64, 0, 0), 10, Color4F::RED);
  EXPECT_EQ(node->getPointCapacity(), 128);
  EXPECT_EQ(node->getPointCount(), 65);
  EXPECT_FLOAT_EQ(node->getPoints()[64].texCoords.u, 10.0f);  // the size in pixels
  EXPECT_FLOAT_EQ(node->getPoints()[0].vertices.x, 0.0f);      // kept across the growth

  // One line appends two vertices, so index 1 is the second endpoint of this line; a green channel
  // of 255 shows the float colour 1.0 is kept as a byte per channel.
  node->drawLine(Vec3(0, 0, 0), Vec3(1, 1, 1), Color4F::GREEN);
  EXPECT_EQ(node->getLineCapacity(), 256);
  EXPECT_EQ(node->getLines()[1].colors.g, 255);

  // The circle: 51 points, 102 vertices, whatever the segments say; its
  // first and 51st points coincide; the axes are used as given.
  node->clear();
  // Seven segments are asked for, yet 102 vertices come out: 51 points, each joined to the next,
  // at two vertices per edge. The first vertex is the centre plus the first axis scaled by the
  // radius, with the axis not normalised.
  node->drawCircle(Vec3(10, 20, 30), Vec3(2, 0, 0), Vec3(0, 0, 1), 5, 0, 7, true, 1, 1, Color4F::YELLOW);
  ASSERT_EQ(node->getLineCount(), 102);
  const auto* v = node->getLines();
  EXPECT_NEAR(v[0].vertices.x, 20.0f, 1e-4f);  // 10 + 2·5
  // Vertices 100 and 101 make up the 51st edge; both landing on the first vertex means that edge
  // runs from a point equal to the first point back to it.
  EXPECT_NEAR(v[100].vertices.distance(v[0].vertices), 0.0f, 1e-3f);
  EXPECT_NEAR(v[101].vertices.distance(v[0].vertices), 0.0f, 1e-3f);  // closing edge of length 0

  // drawPoly closes even when asked not to; one point gives one empty edge.
  struct Case {
    int count;
    bool closed;
  } cases[] = {{3, false}, {3, true}, {1, false}};
  // Every case yields one edge per point, counting the closing edge. The last two vertices are the
  // last point and then the first point, so with three points, vertices 4 and 5 are pts[2] and
  // pts[0] whether or not closed was asked for.
  for (const auto& c : cases) {
    node->clear();
    const Vec3 pts[3] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0)};
    node->drawPoly(pts, c.count, c.closed, Color4F::WHITE);
    // With a count of 1, the two vertices are both pts[0], which is the empty edge the comment
    // above promises.
    ASSERT_EQ(node->getLineCount(), 2 * c.count);
    EXPECT_EQ(node->getLines()[2 * c.count - 2].vertices, pts[c.count - 1]);
    EXPECT_EQ(node->getLines()[2 * c.count - 1].vertices, pts[0]);
  }

  // The width and the stipple are set before clearing, so the checks after clear show that it
  // resets the width to 4, keeps the stipple flag, and leaves the line buffer at its 256 capacity.
  node->lineWidth = 9;
  node->lineStipple = true;
  node->clear();
  EXPECT_EQ(node->lineWidth, 4);
  EXPECT_TRUE(node->lineStipple);
  EXPECT_EQ(node->getLineCount() + node->getPointCount() + node->getTriangleCount(), 0);
  EXPECT_EQ(node->getLineCapacity(), 256);
}

TEST(DrawNode, OneCommandPerNonEmptyBufferAndNotForTheDefaultCamera) {
  HeadlessEngine engine;
  isDrawNode* node = isDrawNode::create();
  // Flag 1 belongs to the default camera; with it missing from the node's mask, only other cameras
  // draw this node.
  EXPECT_FALSE(node->hasCameraFlag(1));
  auto* renderer = cocos2d::Director::getInstance()->getRenderer();
  // The queued count follows the non-empty buffers: none while everything is empty, one once there
  // are lines, two once points are added to the lines.
  node->draw(renderer, cocos2d::Mat4::IDENTITY, 0);
  EXPECT_EQ(node->getQueuedCommands(), 0);
  node->drawLine(Vec3(0, 0, 0), Vec3(1, 0, 0), Color4F::RED);
  node->draw(renderer, cocos2d::Mat4::IDENTITY, 0);
  EXPECT_EQ(node->getQueuedCommands(), 1);
  node->drawPoint(Vec3(0, 0, 0), 4, Color4F::RED);
  node->draw(renderer, cocos2d::Mat4::IDENTITY, 0);
  EXPECT_EQ(node->getQueuedCommands(), 2);
  // Commands queued here are cleared so they do not carry over into the renderer state of a later
  // test in the same process.
  renderer->clean();
}

// ---------------------------------------------------------------- label text

class TextNodeTest : public ::testing::Test {
 protected:
  HeadlessEngine engine;
  Recorder rec;
  // Touch helpers go through the GL view with the single touch id 1, so the events take the same
  // dispatcher path as real input, and each call is one phase of the same finger.
  cocos2d::GLView* view() { return cocos2d::Director::getInstance()->getOpenGLView(); }
  void touch(EventTouch::EventCode phase, Vec2 p) { view()->injectTouches(phase, {1}, {p}); }
};

TEST_F(TextNodeTest, DragMovesInsideTheParentMarksAndPosts) {
  // With the parent at (100,50) and the text anchored bottom-left at (20,20), the text starts on
  // screen at (120,70). That puts (123,73) three pixels inside it and (10,10) outside.
  auto* parent = cocos2d::Node::create();
  engine.scene->addChild(parent);
  parent->setPosition(Vec2(100, 50));
  isNodeText* text = isNodeText::create();
  text->setString("12.3mm");
  text->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
  text->setPosition(Vec2(20, 20));
  parent->addChild(text);
  // The recorder listens on the parent, and the posts checked later carry the text as their
  // sender.
  rec.listen({NOTIFY_ROI_CHANGED}, parent);
  // The width must exceed the 3-pixel inset of the inside point, or the drags below would begin
  // off the text. The background matches the text width, and its z-order of −100 keeps it behind
  // the string.
  ASSERT_GT(text->getContentSize().width, 4.0f);
  EXPECT_EQ(text->getBackground()->getContentSize().width, text->getContentSize().width);
  EXPECT_EQ(text->getBackground()->getLocalZOrder(), -100);
  EXPECT_FLOAT_EQ(text->getPressedScaleOffset(), 1.5f);

  // Touches off: nothing moves.
  const Vec2 inside(123, 73);
  // Touch is still disabled here, so this whole began-moved-ended sequence has to leave the
  // position unchanged.
  touch(EventTouch::EventCode::BEGAN, inside);
  touch(EventTouch::EventCode::MOVED, inside + Vec2(30, 10));
  touch(EventTouch::EventCode::ENDED, inside + Vec2(30, 10));
  EXPECT_EQ(text->getPosition(), Vec2(20, 20));

  text->setTouchEnabled(true);
  // A touch that began outside moves nothing.
  touch(EventTouch::EventCode::BEGAN, Vec2(10, 10));
  touch(EventTouch::EventCode::MOVED, Vec2(40, 20));
  touch(EventTouch::EventCode::ENDED, Vec2(40, 20));
  EXPECT_EQ(text->getPosition(), Vec2(20, 20));
  EXPECT_FALSE(text->movedByUser);

  // Offsets are taken from where the touch began, not from the previous move. The net motion
  // (35,−5) moves the text from (20,20) to (55,15) and sets movedByUser.
  touch(EventTouch::EventCode::BEGAN, inside);
  touch(EventTouch::EventCode::MOVED, inside + Vec2(30, 10));
  touch(EventTouch::EventCode::MOVED, inside + Vec2(35, -5));
  touch(EventTouch::EventCode::ENDED, inside + Vec2(35, -5));
  EXPECT_EQ(text->getPosition(), Vec2(55, 15));
  EXPECT_TRUE(text->movedByUser);
  // Four frames are enough for queued notifications to arrive; only one does, even though two
  // moves were made within the same frame.
  stepFrames(4);
  // The second movement withdrew the copy of the first still queued.
  const auto posts = rec.of(NOTIFY_ROI_CHANGED);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].sender, text);
  // A movement in a later frame posts again.
  touch(EventTouch::EventCode::BEGAN, Vec2(160, 70));
  touch(EventTouch::EventCode::MOVED, Vec2(165, 70));
  touch(EventTouch::EventCode::ENDED, Vec2(165, 70));
  stepFrames(2);
  EXPECT_EQ(rec.of(NOTIFY_ROI_CHANGED).size(), 2u);
  EXPECT_EQ(text->getPosition(), Vec2(60, 15));
}

// ---------------------------------------------------------------- actors

class ActorTest : public MeasureTest {
 protected:
  // The DPI is fixed before the slice is shown because the label offsets checked below come from
  // it. TearDown restores it so a test that changes the DPI cannot affect the next one.
  void SetUp() override {
    cocos2d::Device::setDPI(96);
    showSlice(40, 40, 1.0f, 1.0f, "actors");
  }
  void TearDown() override {
    cocos2d::Device::setDPI(96);
    MeasureTest::TearDown();
  }
  // bind gives the actor its record before attaching it to the window, sets its number, and
  // retains it in held so the fixture keeps every actor alive until destruction.
  template <class A>
  A* bind(A* a, ROIData* record, int number = 1) {
    a->setROIData(record);
    a->attach(w);
    a->number = number;
    a->retain();
    held.push_back(a);
    return a;
  }
  // The destructor runs after TearDown, so the held actors are released only once the fixture's
  // own cleanup is done.
  ~ActorTest() override {
    for (auto* a : held) a->release();
  }
  std::vector<isActorROIBase*> held;
};

// A line of 12.34 world units is shown with one decimal as 12.3mm. The first angle has arms
// (10,0,0) and (0,10,0), a right angle; the second has a 0.04-long arm and must come out invalid.
TEST_F(ActorTest, LineAndAngleLabelsAndTheLabelOffset) {
  auto* line = ROILine::create();
  line->setPoint(0, world(5, 5));
  line->setPoint(1, world(5, 5) + Vec3(12.34f, 0, 0));
  auto* a = bind(isActorROILine::create(), line);
  struct AngleCase {
    Vec3 arm2;
    const char* label;
  } angles[] = {{Vec3(0, 10, 0), "90.0deg"}, {Vec3(0, 0.04f, 0), nullptr}};
  std::vector<isActorROIAngle*> angleActors;
  for (const auto& c : angles) {
    auto* rec = ROIAngle::create();
    rec->setPoint(0, world(20, 20));
    rec->setPoint(1, world(20, 20) + Vec3(10, 0, 0));
    rec->setPoint(2, world(20, 20) + c.arm2);
    angleActors.push_back(bind(isActorROIAngle::create(), rec));
  }
  stepFrames(3);
  ASSERT_NE(a->getLabel(), nullptr);
  EXPECT_EQ(a->getLabel()->getString(), "12.3mm");
  // 96 × 2 / 25.4 = 7.56: 7 pixels above (min x, max y).
  const Vec2 s0 = w->worldToScreen(line->startPoint), s1 = w->worldToScreen(line->endPoint);
  // The label's bottom-left corner sits at the smaller screen x of the two endpoints and 7 pixels
  // above the higher one, which is the 7.56 truncated.
  EXPECT_FLOAT_EQ(a->getLabel()->getPosition().x, std::min(s0.x, s1.x));
  EXPECT_FLOAT_EQ(a->getLabel()->getPosition().y, std::max(s0.y, s1.y) + 7.0f);
  EXPECT_EQ(a->getLabel()->getParent(), w);
  // Two line vertices make the single segment; handles appear in the point buffer only once a
  // point is selected.
  EXPECT_EQ(a->getDrawNode()->getLineCount(), 2);
  EXPECT_EQ(a->getDrawNode()->getPointCount(), 0);  // no selection, no handles
  ASSERT_NE(angleActors[0]->getLabel(), nullptr);
  EXPECT_EQ(angleActors[0]->getLabel()->getString(), "90.0deg");
  EXPECT_TRUE(angleActors[0]->isComplete());
  EXPECT_EQ(angleActors[1]->getLabel(), nullptr);  // invalid: arms drawn, no label
  // The invalid angle still draws both arms, two vertices each, but gets no label and stays
  // incomplete.
  EXPECT_EQ(angleActors[1]->getDrawNode()->getLineCount(), 4);
  EXPECT_FALSE(angleActors[1]->isComplete());

  // Handles: red for the selected point, yellow for the other.
  a->selectedPoint = 1;
  a->dirty = true;
  stepFrames(2);
  ASSERT_EQ(a->getDrawNode()->getPointCount(), 2);
  EXPECT_EQ(a->getDrawNode()->getPoints()[0].colors, cocos2d::Color4B(Color4F::YELLOW));
  EXPECT_EQ(a->getDrawNode()->getPoints()[1].colors, cocos2d::Color4B(Color4F::RED));
  EXPECT_FLOAT_EQ(a->getDrawNode()->getPoints()[1].texCoords.u, 10.0f);
}

TEST_F(ActorTest, DraggedLabelTakesTheNumberAndItsMarker) {
  auto* line = ROILine::create();
  line->setPoint(0, world(5, 5));
  line->setPoint(1, world(5, 5) + Vec3(12.34f, 0, 0));
  // The actor is bound with number 3 so the prefix and the marker checked below can be told apart
  // from the default number 1.
  auto* a = bind(isActorROILine::create(), line, 3);
  stepFrames(3);
  EXPECT_EQ(a->getNumberLabel(), nullptr);
  // A label that was never dragged keeps its number in its usual place, so asking for a marker
  // position creates nothing.
  a->setNumberPosition(10, 10);
  EXPECT_EQ(a->getNumberLabel(), nullptr);  // never dragged: no marker
  // Once movedByUser is set, the rebuild puts the number into the label as "3. " and leaves the
  // dropped position alone. It also places a separate "3 " marker 7 pixels left of the start
  // point, at the same height.
  a->getLabel()->movedByUser = true;
  const Vec2 dropped = a->getLabel()->getPosition() + Vec2(50, 40);
  a->getLabel()->setPosition(dropped);
  a->dirty = true;
  stepFrames(2);
  EXPECT_EQ(a->getLabel()->getString(), "3. 12.3mm");
  EXPECT_EQ(a->getLabel()->getPosition(), dropped);  // never placed again
  ASSERT_NE(a->getNumberLabel(), nullptr);
  EXPECT_EQ(a->getNumberLabel()->getString(), "3 ");
  const Vec2 s0 = w->worldToScreen(line->startPoint);
  EXPECT_FLOAT_EQ(a->getNumberLabel()->getPosition().x, s0.x - 7.0f);
  EXPECT_FLOAT_EQ(a->getNumberLabel()->getPosition().y, s0.y);
  // An empty text keeps no prefix; a negative number hides the marker.
  a->setLabelText("");
  EXPECT_EQ(a->getLabel()->getString(), "");
  // With the number negative, the existing marker is hidden rather than deleted, so getNumberLabel
  // is still non-null.
  a->number = -1;
  a->setNumberPosition(10, 10);
  EXPECT_FALSE(a->getNumberLabel()->isVisible());
}

TEST_F(ActorTest, StatisticsRequestsAnswersAndTheLabelDrag) {
  // Requests go to the image actor, its answers to the window.
  rec.listen({NOTIFY_ROI_INFO}, actor);
  rec.listen({NOTIFY_ROI_INFO}, w);
  auto* circle = ROICircle::create();
  circle->center = world(20, 20);
  circle->rimPoint = world(25, 20);
  circle->sliceKey = 77;
  auto* c = bind(isActorROICircle::create(), circle, 2);
  auto* other = ROIPoint::create();
  other->position = world(2, 2);
  other->sliceKey = 77;
  auto* p = bind(isActorROIPoint::create(), other, 1);
  stepFrames(16);  // serial requests: one delivery per frame
  auto requests = [&] {
    std::vector<Received> out;
    for (auto& r : rec.got)
      if (r.sender == c) out.push_back(r);
    return out;
  };
  ASSERT_EQ(requests().size(), 1u);
  // The request carries the actor's number as intValue and the record's slice key as indexValue,
  // which is how an answer is later matched back to one actor.
  EXPECT_EQ(requests()[0].intValue, 2);
  EXPECT_EQ(requests()[0].indexValue, 77);
  // The image actor answered: the label shows it and the record keeps it.
  EXPECT_EQ(c->getLabel()->getString().substr(0, 9), "Area:0.79");
  EXPECT_EQ(circle->getLabel(), c->getLabel()->getString());
  EXPECT_EQ(p->getLabel()->getString().substr(0, 10), "Value:212\n");

  // An answer for another number, or another slice, is ignored.
  for (auto [number, key] : {std::pair{1, 77}, std::pair{2, 78}}) {
    auto* answer = new NSUI::NSNotificationData();
    answer->intValue = number;
    answer->indexValue = key;
    answer->text = "someone else's";
    NSUI::NSNotificationCenter::getInstance()->postNotification(actor, NOTIFY_ROI_INFO, answer, w, true);
    answer->release();
    stepFrames(2);
    EXPECT_EQ(c->getLabel()->getString().substr(0, 9), "Area:0.79");
  }

  // A label drag redraws without a request; the next change asks again.
  rec.got.clear();
  // A change notice sent by the actor's own label leads to a redraw with no statistics request,
  // and dirty is cleared again.
  NSUI::NSNotificationCenter::getInstance()->postNotification(c->getLabel(), NOTIFY_ROI_CHANGED, nullptr, w, false);
  stepFrames(3);
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(c->dirty);
  // The rim point moves from x 25 to x 28, so the radius becomes 8. The eight frames cover the new
  // request and its answer.
  c->selectedPoint = 1;
  c->moveSelectedPoint(world(28, 20));
  stepFrames(8);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(c->getLabel()->getString().substr(0, 9), "Area:2.01");

  // The same record again does not mark the actor dirty; a 9092 for its
  // record does.
  c->setROIData(circle);
  EXPECT_FALSE(c->dirty);
  auto* about = new NSUI::NSNotificationData();
  about->setObject(circle);
  // The notice carries the circle record as its object; labelMoved must stay false because the
  // notice did not come from a label drag.
  NSUI::NSNotificationCenter::getInstance()->postNotification(actor, NOTIFY_ROI_CHANGED, about, w, false);
  about->release();
  stepFrames(1);
  EXPECT_FALSE(c->labelMoved);
  // Another kind's record is refused.
  c->setROIData(other);
  EXPECT_EQ(c->getROIData(), circle);
}

// A label is shown whole inside its window wherever its shape lies: on the
// other side of the shape where it would cross an edge, never over the
// shape's points, and in its usual place where the window leaves room. The
// point's label is its two-line statistics answer.
TEST_F(ActorTest, LabelsStayWholeInsideTheWindow) {
  // Every case is placed on the 40-by-40 slice; 39.4 sits just inside the far edge, so those
  // labels would overflow if they were put in their usual place.
  struct Case {
    const char* where;
    int kind;
    Vec3 a, b;
  } cases[] = {
      {"point in the middle", ROI_KIND_POINT, world(20, 20), {}},
      {"point at the left edge", ROI_KIND_POINT, world(0, 20), {}},
      {"point at the right edge", ROI_KIND_POINT, world(39.4f, 20), {}},
      {"point at the top edge", ROI_KIND_POINT, world(20, 0), {}},
      {"point at the bottom edge", ROI_KIND_POINT, world(20, 39.4f), {}},
      {"point in the top right corner", ROI_KIND_POINT, world(39.4f, 0), {}},
      {"point in the bottom left corner", ROI_KIND_POINT, world(0, 39.4f), {}},
      {"line along the top edge to the right edge", ROI_KIND_LINE, world(28, 0), world(39.4f, 0)},
  };
  std::vector<isActorROIBase*> actors;
  int number = 1;
  for (const Case& c : cases) {
    if (c.kind == ROI_KIND_POINT) {
      auto* point = ROIPoint::create();
      point->position = c.a;
      point->sliceKey = 77;
      actors.push_back(bind(isActorROIPoint::create(), point, number++));
    } else {
      auto* line = ROILine::create();
      line->setPoint(0, c.a);
      line->setPoint(1, c.b);
      actors.push_back(bind(isActorROILine::create(), line, number++));
    }
  }
  // Answers come one per frame, so four frames per actor leave room for each request and its
  // reply.
  stepFrames(4 * static_cast<int>(actors.size()));  // serial requests: one answer a frame
  const Size area = w->getContentSize();
  for (size_t n = 0; n < actors.size(); ++n) {
    const Case& c = cases[n];
    const Vec2 sa = w->worldToScreen(c.a);
    SCOPED_TRACE(std::string(c.where) + " at " + std::to_string(sa.x) + ", " + std::to_string(sa.y));
    isNodeText* label = actors[n]->getLabel();
    ASSERT_NE(label, nullptr);
    if (c.kind == ROI_KIND_POINT) EXPECT_NE(label->getString().find(",z="), std::string::npos) << label->getString();
    // The box treats the label's position as its bottom-left corner, which matches the bottom-left
    // placement checked in the other tests.
    const cocos2d::Rect box(label->getPosition(), label->getContentSize());
    ASSERT_GT(box.size.width, 0.0f);
    EXPECT_GE(box.getMinX(), 0.0f);
    EXPECT_GE(box.getMinY(), 0.0f);
    EXPECT_LE(box.getMaxX(), area.width);
    EXPECT_LE(box.getMaxY(), area.height);
    // The label may not cover the screen position of the shape's own point; for the line, the far
    // endpoint is checked as well.
    EXPECT_FALSE(box.containsPoint(sa));
    if (c.kind == ROI_KIND_LINE) EXPECT_FALSE(box.containsPoint(w->worldToScreen(c.b)));
  }
  // Room enough: 15 pixels left of the point, 15 + 7 above it.
  const Vec2 middle = w->worldToScreen(cases[0].a);
  // Fifteen pixels to the left, and 15 plus the 7-pixel offset upward, gives (−15, +22) from the
  // middle point.
  EXPECT_EQ(actors[0]->getLabel()->getPosition(), Vec2(middle.x - 15.0f, middle.y + 22.0f));
}

// Corner texts that come after a label was placed (a cell fills its texts
// in over a few frames) move it off them: still whole inside the window and
// off its point.
TEST_F(ActorTest, LabelsMoveOffCornerTextsThatComeLater) {
  auto* point = ROIPoint::create();
  // The point at (3,1) lies near the top-left corner, right where the corner texts added below
  // will go.
  point->position = world(3, 1);
  point->sliceKey = 77;
  isActorROIBase* a = bind(isActorROIPoint::create(), point);
  stepFrames(4);
  isNodeText* label = a->getLabel();
  ASSERT_NE(label, nullptr);
  isActorOverlay* overlay = w->getActorManager()->getOverlayActor();
  ASSERT_NE(overlay, nullptr);
  std::vector<isNodeOverlayText*> texts;
  // Each row after the first opens a new corner row first, so the three texts stack; a fourth text
  // is added at the top right. Layout and four frames then let the label react.
  for (const char* row : {"Sagittal", "R:0.5mm", "Ex:1234567"}) {
    if (!texts.empty()) overlay->addCornerRow(isActorOverlay::kTopLeft);
    texts.push_back(overlay->addTopLeftText(row));
  }
  texts.push_back(overlay->addTopRightText("2024.01.02 10:20:00"));
  overlay->updateLayout();
  stepFrames(4);
  // The box maps both content corners to world space and takes min and absolute extent, so a
  // flipped or scaled parent still yields a positive rectangle.
  auto box = [](cocos2d::Node* n) {
    const Vec2 a = n->convertToWorldSpace(Vec2::ZERO);
    const Vec2 b = n->convertToWorldSpace(Vec2(n->getContentSize().width, n->getContentSize().height));
    return cocos2d::Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
  };
  const cocos2d::Rect shown = box(label);
  const Size area = w->getContentSize();
  EXPECT_GE(shown.getMinX(), 0.0f);
  EXPECT_GE(shown.getMinY(), 0.0f);
  EXPECT_LE(shown.getMaxX(), area.width);
  EXPECT_LE(shown.getMaxY(), area.height);
  EXPECT_FALSE(shown.containsPoint(w->worldToScreen(point->position)));
  for (isNodeOverlayText* t : texts) {
    const cocos2d::Rect r = box(t);
    ASSERT_GT(r.size.width, 0.0f) << t->getString();
    // Any one side separating the boxes, with 0.5 pixel of slack, counts as apart, so labels that
    // only touch a text pass.
    const bool apart = shown.getMaxX() <= r.getMinX() + 0.5f || r.getMaxX() <= shown.getMinX() + 0.5f ||
                       shown.getMaxY() <= r.getMinY() + 0.5f || r.getMaxY() <= shown.getMinY() + 0.5f;
    EXPECT_TRUE(apart) << "over \"" << t->getString() << "\": label at " << shown.origin.x << "," << shown.origin.y << " "
                       << shown.size.width << "x" << shown.size.height << ", text at " << r.origin.x << "," << r.origin.y
                       << " " << r.size.width << "x" << r.size.height;
  }
}

TEST_F(ActorTest, PolygonStipplesItsOpenEdgeAndEditsVertices) {
  auto* poly = ROIPolygon::create();
  // Two vertices make an open polygon that is not complete. With point 1 selected, the last edge
  // is 10 units long, so appendPoint adds a copy and selects it as index 2.
  poly->vertices = {world(5, 5), world(15, 5)};
  auto* a = bind(isActorROIPolygon::create(), poly);
  EXPECT_FALSE(a->isComplete());
  a->selectedPoint = 1;
  a->appendPoint();  // last edge long enough: a copy to drag
  ASSERT_EQ(poly->vertices.size(), 3u);
  EXPECT_EQ(a->selectedPoint, 2);
  // The new copy coincides with the vertex before it, so the last edge has zero length and a
  // second append adds nothing.
  a->appendPoint();  // zero-length last edge: nothing
  EXPECT_EQ(poly->vertices.size(), 3u);
  a->moveSelectedPoint(world(15, 15));
  // With only three vertices, removing two would leave fewer than the polygon needs, so the call
  // changes nothing.
  a->removeLastTwoPoints();  // three vertices: nothing
  EXPECT_EQ(poly->vertices.size(), 3u);
  stepFrames(2);
  EXPECT_TRUE(a->getDashedDrawNode()->lineStipple);
  // While open, the dashed node holds only the closing edge, from the last vertex back to the
  // first. The solid node holds the other two edges as four vertices, and there is no label.
  EXPECT_EQ(a->getDashedDrawNode()->getLineCount(), 2);  // the open closing edge
  EXPECT_EQ(a->getDrawNode()->getLineCount(), 4);
  EXPECT_EQ(a->getLabel(), nullptr);  // open: no label
  a->closed = true;
  a->dirty = true;
  stepFrames(4);
  EXPECT_EQ(a->getDashedDrawNode()->getLineCount(), 0);
  // Once closed, all three edges move to the solid node as six vertices, the dashed node empties,
  // and an area label appears.
  EXPECT_EQ(a->getDrawNode()->getLineCount(), 6);
  ASSERT_NE(a->getLabel(), nullptr);
  EXPECT_EQ(a->getLabel()->getString().substr(0, 5), "Area:");
}

// A redraw keeps the shapes it built when nothing they depend on changed;
// after each change below, every kind's draw nodes hold what a fresh actor
// of the same record draws (to a micrometre: a pan moves eye and target
// together and leaves the camera's axes as they were up to rounding). The record edited without a notice stands for
// an edit made in another window that shows the same slice.
TEST_F(ActorTest, ShapesAfterViewChangesAndEditsMatchAFreshRedraw) {
  auto* line = ROILine::create();
  line->setPoint(0, world(5, 5));
  line->setPoint(1, world(12, 9));
  auto* angle = ROIAngle::create();
  angle->setPoint(0, world(20, 5));
  angle->setPoint(1, world(26, 5));
  angle->setPoint(2, world(24, 10));
  auto* point = ROIPoint::create();
  point->position = world(30, 30);
  auto* circle = ROICircle::create();
  circle->center = world(10, 25);
  circle->rimPoint = world(14, 25);
  auto* poly = ROIPolygon::create();
  poly->vertices = {world(20, 20), world(28, 20), world(28, 28), world(20, 26)};
  std::vector<isActorROIBase*> actors = {
      bind(isActorROILine::create(), line, 1), bind(isActorROIAngle::create(), angle, 2),
      bind(isActorROIPoint::create(), point, 3), bind(isActorROICircle::create(), circle, 4),
      bind(isActorROIPolygon::create(), poly, 5)};
  // The originals are marked complete and closed before the first redraw; each fresh actor below
  // gets the same flags so the two draw the same thing.
  static_cast<isActorROIAngle*>(actors[1])->complete = true;
  static_cast<isActorROIPolygon*>(actors[4])->closed = true;
  stepFrames(3);

  // Roll keeps the target and turns the up vector toward the right axis by the given angle, up·cos
  // + right·sin. For 0.5 rad that is about 28.6 degrees about the view direction.
  auto roll = [this](float radians) {
    Vec3 target, up;
    w->getCameraTargetAndUp(&target, &up);
    const CameraState s = w->getCameraState();
    w->setCameraLookAt(target, up * std::cos(radians) + s.rightAxis * std::sin(radians));
  };
  struct Change {
    const char* name;
    std::function<void()> apply;
  } changes[] = {
      {"pan", [&] { w->panBy(30, -20); }},
      {"zoom", [&] { w->zoomBy(2.0f); }},
      {"roll", [&] { roll(0.5f); }},
      {"edit elsewhere, then a pan",
       [&] {
         // These edits change the records directly, with no notice, so only the pan afterwards
         // gives the actors a reason to redraw.
         line->setPoint(1, world(15, 12));
         circle->rimPoint = world(16, 25);
         poly->vertices[2] = world(30, 30);
         point->position = world(31, 31);
         w->panBy(-10, 5);
       }},
      {"selection", [&] {
         for (auto* a : actors) {
           a->selectedPoint = 0;
           a->dirty = true;
         }
       }},
  };
  // The fresh actor is chosen by the record's kind; the default branch covers the polygon, the
  // only remaining kind here.
  auto fresh = [](isActorROIBase* a) -> isActorROIBase* {
    switch (a->getROIData()->kind) {
      case ROI_KIND_LINE: return isActorROILine::create();
      case ROI_KIND_ANGLE: return isActorROIAngle::create();
      case ROI_KIND_POINT: return isActorROIPoint::create();
      case ROI_KIND_CIRCLE: return isActorROICircle::create();
      default: return isActorROIPolygon::create();
    }
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply();
    stepFrames(2);
    for (auto* a : actors) {
      SCOPED_TRACE(a->getROIData()->kind);
      // The fresh actor shares the record, number and selection, and is forced dirty. Its scene
      // nodes are then compared one by one: line vertices within 1e-3, line colours exactly, point
      // vertices exactly.
      isActorROIBase* b = bind(fresh(a), a->getROIData(), a->number);
      b->selectedPoint = a->selectedPoint;
      if (auto* p = dynamic_cast<isActorROIPolygon*>(b)) p->closed = true;
      if (auto* g = dynamic_cast<isActorROIAngle*>(b)) g->complete = true;
      b->dirty = true;
      stepFrames(2);
      ASSERT_EQ(a->getSceneNodes().size(), b->getSceneNodes().size());
      for (size_t n = 0; n < a->getSceneNodes().size(); ++n) {
        auto* mine = static_cast<isDrawNode*>(a->getSceneNodes()[n]);
        auto* theirs = static_cast<isDrawNode*>(b->getSceneNodes()[n]);
        ASSERT_EQ(mine->getLineCount(), theirs->getLineCount());
        ASSERT_EQ(mine->getPointCount(), theirs->getPointCount());
        for (int v = 0; v < mine->getLineCount(); ++v) {
          EXPECT_LT(mine->getLines()[v].vertices.distance(theirs->getLines()[v].vertices), 1e-3f) << "vertex " << v;
          EXPECT_EQ(mine->getLines()[v].colors, theirs->getLines()[v].colors) << "vertex " << v;
        }
        for (int v = 0; v < mine->getPointCount(); ++v)
          EXPECT_EQ(mine->getPoints()[v].vertices, theirs->getPoints()[v].vertices) << "point " << v;
      }
      // The label sits where the fresh one does.
      ASSERT_NE(a->getLabel(), nullptr);
      ASSERT_NE(b->getLabel(), nullptr);
      EXPECT_EQ(a->getLabel()->getPosition(), b->getLabel()->getPosition());
      // Detaching removes the fresh actor from the window but leaves it in held, so it is released
      // only with the fixture.
      b->detach();
    }
  }
}

// ---------------------------------------------------------------- container

TEST(SliceKeys, FoldedFnv1aOfSeriesOrientationAndIndex) {
  // The slice key is the folded hash of the series key, the orientation and the index joined by
  // commas; changing only the index changes the key.
  EXPECT_EQ(NSUI::foldedHash("abc"), 3797874002u);
  EXPECT_EQ(NSUI::foldedHash(""), 1339080641u);
  HeadlessEngine engine;
  isActorROI* rois = isActorROI::create();
  rois->setSeriesKey("series");
  rois->setOrientation(0);
  rois->setSliceIndex(5);
  // FNV-1a 64 of "series,0,5", folded by hand: 403001006.
  EXPECT_EQ(rois->getSliceKey(), 403001006);
  rois->setSliceIndex(6);
  EXPECT_NE(rois->getSliceKey(), 403001006);
  EXPECT_EQ(rois->getSliceKey(), static_cast<int32_t>(NSUI::foldedHash("series,0,6")));
}

class ContainerTest : public MeasureTest {
 protected:
  void SetUp() override { showSlice(40, 40, 1.0f, 1.0f, "series"); }
  // slice posts a slice change carrying a JSON index from the image actor to the window, then
  // steps one frame so the container rebuilds before the caller reads it.
  void slice(int index) {
    NSUI::NSNotificationCenter::getInstance()->postNotificationText(actor, NOTIFY_SLICE_CHANGED,
                                                                    "{\"index\":" + std::to_string(index) + "}", w, true);
    stepFrames(1);
  }
  // line registers its record with the manager but creates no actor; actors appear only when a
  // rebuild finds the record's key.
  ROIData* line(float length, int32_t key) {
    auto* r = ROILine::create();
    r->setPoint(0, world(5, 5));
    r->setPoint(1, world(5, 5) + Vec3(length, 0, 0));
    r->sliceKey = key;
    isROIManager::getInstance()->addROI(r);
    return r;
  }
};

TEST_F(ContainerTest, RebuildPerKeyNumbersValidRecordsOnly) {
  slice(1);
  const int32_t here = rois()->getSliceKey();
  // The window shown here gives orientation 1, so slice 1's key is the hash of "series,1,1".
  EXPECT_EQ(here, static_cast<int32_t>(NSUI::foldedHash("series,1,1")));
  ROIData* a = line(10, here);
  // The 0.01-long line is invalid, so the rebuild skips it without taking a number from the
  // sequence. The record at key 12345 belongs to another slice; a and b get 1 and 2, and the next
  // number is 3.
  ROIData* invalid = line(0.01f, here);
  ROIData* elsewhere = line(20, 12345);
  ROIData* b = line(30, here);
  slice(1);  // the same index still rebuilds
  const auto& list = rois()->getROIActors();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->getROIData(), a);
  EXPECT_EQ(list[0]->number, 1);
  EXPECT_EQ(list[1]->getROIData(), b);
  EXPECT_EQ(list[1]->number, 2);
  EXPECT_EQ(rois()->nextNumber, 3);
  EXPECT_EQ(isROIManager::getInstance()->rois.size(), 4u);  // the invalid one stays registered
  (void)invalid;
  // The slice of the other record: it alone, number 1.
  elsewhere->sliceKey = static_cast<int32_t>(NSUI::foldedHash("series,1,7"));
  slice(7);
  ASSERT_EQ(rois()->getROIActors().size(), 1u);
  EXPECT_EQ(rois()->getROIActors()[0]->getROIData(), elsewhere);
  EXPECT_EQ(rois()->getROIActors()[0]->number, 1);
}

TEST_F(ContainerTest, RemovalRenumbersOnlyTheNewestAndDeleteById) {
  slice(1);
  // Three points take numbers 1 to 3. Removing the newest hands number 3 back, and the next point
  // created reuses it.
  for (int i = 0; i < 3; ++i) rois()->createPointROI(world(5.0f + 10 * i, 5));
  ASSERT_EQ(rois()->nextNumber, 4);
  // 3 of 4: the number is given again.
  rois()->removeROIActor(rois()->getROIActors()[2]);
  EXPECT_EQ(rois()->nextNumber, 3);
  EXPECT_EQ(rois()->createPointROI(world(30, 30))->number, 3);
  // 2 of 4: nothing to give back.
  isActorROIBase* second = rois()->getROIActors()[1];
  ROIData* record = second->getROIData();
  // Removing number 2 of 3 leaves a gap that is not filled: the next number stays 4, and the
  // record also leaves the manager's registry.
  rois()->removeROIActor(second);
  EXPECT_EQ(rois()->nextNumber, 4);
  auto& registry = isROIManager::getInstance()->rois;
  EXPECT_EQ(std::find(registry.begin(), registry.end(), record), registry.end());
  EXPECT_EQ(registry.size(), 2u);
  // By the record's id; an unknown id changes nothing.
  rois()->deleteROIById(-12345);
  EXPECT_EQ(rois()->getROIActors().size(), 2u);
  const int id = static_cast<int>(rois()->getROIActors()[0]->getROIData()->getRefID());
  // Deleting the first actor by its record's id leaves the one numbered 3 as it was; the survivors
  // are never renumbered.
  rois()->deleteROIById(id);
  ASSERT_EQ(rois()->getROIActors().size(), 1u);
  EXPECT_EQ(rois()->getROIActors()[0]->number, 3);
}

TEST_F(ContainerTest, HitTestWithinFifteenPixelsFirstOfEqualWins) {
  slice(1);
  // Unprojecting two screen points one pixel apart at depth 1 gives px, the world length of one
  // pixel, so offsets can be written in pixels.
  const isCamera* camera = w->getSceneCamera();
  Vec3 a, b;
  camera->screenToWorld(Vec3(0, 0, 1), &a);
  camera->screenToWorld(Vec3(1, 0, 1), &b);
  const float px = a.distance(b);
  const Vec3 centre = world(20, 20);
  const Vec3 right = camera->getCameraState().rightAxis;
  Vec3 o, d;
  w->getPickRay(at(centre), &o, &d);
  struct Case {
    float pixels;
    bool hit;
  } cases[] = {{14.99f, true}, {16.0f, false}};
  // A point 14.99 pixels from the pick ray is hit, which selects point 0 and marks the actor
  // dirty; one 16 pixels away is missed. Each point is removed afterwards so the next case stands
  // alone.
  for (const auto& c : cases) {
    isActorROIPoint* p = rois()->createPointROI(centre + right * (c.pixels * px));
    p->selectedPoint = -1;
    EXPECT_EQ(rois()->hitTest(o, d) == p, c.hit) << c.pixels;
    if (c.hit) {
      EXPECT_EQ(p->selectedPoint, 0);
      EXPECT_TRUE(p->dirty);
    }
    rois()->removeROIActor(p);
  }
  // Two at the same distance, on either side: the earlier one.
  isActorROIPoint* first = rois()->createPointROI(centre + right * (3 * px));
  rois()->createPointROI(centre - right * (3 * px));
  EXPECT_EQ(rois()->hitTest(o, d), first);
}

TEST_F(ContainerTest, SeriesKeyDropsWithoutRebuildAndNewDataRenamesIt) {
  slice(1);
  rois()->createPointROI(world(5, 5));
  const int32_t key = rois()->getSliceKey();
  // Setting the same series key again keeps the actors. A different key empties the list without a
  // rebuild and changes the slice key.
  rois()->setSeriesKey("series");
  EXPECT_EQ(rois()->getROIActors().size(), 1u);
  rois()->setSeriesKey("other");
  EXPECT_TRUE(rois()->getROIActors().empty());
  EXPECT_NE(rois()->getSliceKey(), key);
  // The render window passes its new data's identifier.
  auto* data = isImageData::create();
  data->setIdentifier("second series");
  // The window hands its new data's identifier to its container, which becomes the new series key.
  w->setImageData(data);
  data->release();
  EXPECT_EQ(w->getROIActor()->getSeriesKey(), "second series");
}

}  // namespace
