// The 2-D viewer's command entry: which ids it passes up to its relay target
// (to which object, on which queue, with which payload) and which it runs,
// for each way an id reaches it; then the maximise toggle, the capture of
// the shown slice and the full-information setting.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "command_support.h"
#include "engine/base/base64.h"
#include "imaging/view/isActorCrossLine.h"
#include "imaging/view/isActorOverlay.h"
#include "imaging/view/isActorROI.h"
#include "imaging/view/isInteractorImage.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/foundation/UILocalConfig.h"

using namespace isImageSDK;
using cocos2d::Size;
using cocos2d::Vec2;
using cocos2d::Vec3;
using viewercmd::Delivery;
using viewercmd::drain;
using viewercmd::RecordingViewer;
using viewercmd::Spy;
using viewercmd::stepFrames;

namespace {

// What a viewer shows and how, as far as the commands change it.
struct State {
  // Fields describe what a command can change; check compares a before and an after copy of them
  // to judge whether a command ran.
  int slice = 0;
  bool visible = true;
  float ww = 0, wl = 0;
  int curve = 0;
  int interpolation = 0;
  float slab = 0;
  int kind = 0;
  int orientation = 0;
  // Stays -1 when the viewer's interactor is not an isInteractorImage, because snap sets it only
  // through that cast.
  int tool = -1;
  Vec3 eye, target;
  float zoom = 0, zoomRatio = 0;
  Vec3 focal;
  bool fullInfo = false;
  bool maximized = false;
  // Number of ROI actors under the viewer's ROI actor; stays 0 when the viewer has none.
  size_t rois = 0;
  // First entry of the colour table, or 0 when there is none; a change in it is how a colour table
  // selection is detected.
  uint32_t colour0 = 0;
  bool marker = false;
  // Count of NOTIFY_FAVOURITE_SAVE posts the broadcast spy has seen so far, so a capture shows up
  // as a change of state even though the view itself does not move.
  size_t captures = 0;

  // Compares every field exactly, floats and vectors included; check relies on it to prove that a
  // command which should not run left the view untouched, so a field added to State must be added
  // here too or changes to it pass unseen.
  bool operator==(const State& o) const {
    return slice == o.slice && visible == o.visible && ww == o.ww && wl == o.wl && curve == o.curve &&
           interpolation == o.interpolation && slab == o.slab && kind == o.kind && orientation == o.orientation &&
           tool == o.tool && eye == o.eye && target == o.target && zoom == o.zoom && zoomRatio == o.zoomRatio &&
           focal == o.focal && fullInfo == o.fullInfo && maximized == o.maximized && rois == o.rois &&
           colour0 == o.colour0 && marker == o.marker && captures == o.captures;
  }
};

// How an id reaches the viewer: observed on itself, on the broadcast
// channel, or called by its holder.
enum class Path { kObserved, kBroadcast, kDirect };

// What the viewer does with it.
enum class Outcome {
  kNothing,         // neither passed up nor run
  kRun,             // run here, nothing passed up
  kUpImmediate,     // passed up on the immediate queue, not run
  kUpSerial,        // passed up on the serial queue, not run
  kUpImmediateRun,  // passed up (immediate) and run here as well
};

// The three senders of the table.
enum class From { kOwnWithTarget, kTarget, kNoTarget };

// Text for SCOPED_TRACE, so a failing check names which of the three senders it was.
const char* fromName(From f) {
  return f == From::kOwnWithTarget ? "own window, relay target set" : f == From::kTarget ? "relay target" : "no relay target";
}

using Prepare = std::function<void(RecordingViewer*)>;
using Payload = std::function<NSUI::NSNotificationData*(RecordingViewer*)>;
using Effect = std::function<bool(const State& before, const State& after)>;

// One table entry: an id, the way it arrives, the data shown, and for each sender what must
// happen; check runs it once per sender.
struct Row {
  int id;
  Path path;
  bool volume;  // the CT volume, else a single ultrasound image
  // Expected outcomes in From order: sent from the viewer's own window with a relay target, sent
  // by the relay target, and sent with no relay target; check picks one of the three by the
  // sender.
  Outcome own, fromTarget, alone;
  Payload payload;  // null: no payload
  Prepare prepare;  // null: nothing
  // Judges the before and after snapshots; it must be set whenever the chosen outcome runs the
  // command, as check asserts that.
  Effect effect;    // what running it changes
  // When false the pointer identity check is skipped, for ids the viewer passes up in a payload of
  // its own.
  bool samePayload = true;  // passed up as the very object received
  std::string upText;       // when set: the text passed up
};

// Builds one payload at once, each pair set as a JSON string field of its text; the caller gets it
// with new and must release it.
NSUI::NSNotificationData* json(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  auto* d = new NSUI::NSNotificationData();
  for (auto& p : pairs) NSUI::UIJson::setJsonString(d->text, p.first, p.second);
  return d;
}
// The pairs are copied into a vector because an initializer_list's array does not outlive this
// call, while the lambda runs later, once per check, making a fresh payload each time.
Payload text(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  std::vector<std::pair<const char*, const char*>> copy(pairs);
  return [copy](RecordingViewer*) {
    auto* d = new NSUI::NSNotificationData();
    for (auto& p : copy) NSUI::UIJson::setJsonString(d->text, p.first, p.second);
    return d;
  };
}
// Payload with floatValue f and intValue i; i defaults to 0 for rows that only send a number.
Payload number(float f, int i = 0) {
  return [f, i](RecordingViewer*) {
    auto* d = new NSUI::NSNotificationData();
    d->floatValue = f;
    d->intValue = i;
    return d;
  };
}
// Payload with nothing set, for ids that are sent with an object but read nothing from it.
Payload empty() {
  return [](RecordingViewer*) { return new NSUI::NSNotificationData(); };
}
// The task value must be the viewer's own id, which exists only once check has made the viewer, so
// it is filled in at call time from v.
Payload taskOwnId() {
  return [](RecordingViewer* v) {
    auto* d = new NSUI::NSNotificationData();
    d->taskValue = static_cast<int>(v->getRefID());
    return d;
  };
}

// An id used only as a queue marker: check posts it twice to the relay spy and compares delivery
// frames against it.
constexpr int kFiller = 424242;

// Holds a CT volume and a single ultrasound image shared by all checks, plus a broadcast spy that
// lives for the whole test and keeps what it hears.
class ViewerCommands : public viewercmd::ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    volume = viewercmd::makeVolume();
    single = viewercmd::makeSingleImage();
    broadcast = new Spy();
    // Registered with no object, so it also hears these ids when they are addressed to a viewer,
    // as the focus check reads quick-tool posts whose object is the viewer.
    broadcast->listen({NOTIFY_QUICK_TOOL_SHOW, NOTIFY_MAXIMISE_STATE, NOTIFY_FAVOURITE_SAVE}, nullptr);
  }
  void TearDown() override {
    // The spy holds the capture payloads, which free the slice copies
    // nobody took.
    broadcast->release();
    ViewerTest::TearDown();
    volume->release();
    single->release();
  }
  // Reads the viewer into a State; fields that come from the image actor keep their defaults when
  // there is no actor.
  State snap(RecordingViewer* v) {
    State s;
    isActorImage* a = v->actor();
    if (a) {
      s.slice = a->getSliceIndex();
      s.ww = a->getClut()->windowWidth;
      s.wl = a->getClut()->windowCentre;
      s.curve = a->getClut()->curveMode;
      s.interpolation = a->getPlane()->getInterpolationMode();
      s.slab = a->getSlabThickness();
      s.orientation = a->getPlaneOrientation();
      s.colour0 = a->getClut()->colorTable ? a->getClut()->colorTable[0] : 0;
    }
    s.visible = v->isContentVisible();
    s.kind = v->viewKind;
    // Only an image interactor reports a tool mode; any other interactor leaves tool at -1.
    if (auto* tool = dynamic_cast<isInteractorImage*>(v->getInteractor())) s.tool = tool->getToolMode();
    const CameraState c = v->getCameraState();
    s.eye = c.eye;
    s.target = c.target;
    s.zoom = c.zoom;
    s.zoomRatio = v->getZoomRatio();
    s.focal = v->focal();
    s.fullInfo = v->showFullInfo;
    s.maximized = v->maximized;
    if (auto* rois = v->getROIActor()) s.rois = rois->getROIActors().size();
    if (auto* lines = v->getActorManager()->getCrossLineActor()) s.marker = lines->isMarkerShown();
    // Counted from the broadcast spy, which keeps every delivery since SetUp, so only the
    // difference between two snapshots means anything.
    s.captures = broadcast->of(NOTIFY_FAVOURITE_SAVE).size();
    return s;
  }

  // Sends the row's id once the way the row says and checks the outcome.
  void check(const Row& row, From from) {
    // Every failure below carries the id, the sender and which data set was shown.
    SCOPED_TRACE(::testing::Message() << "id " << row.id << ", " << fromName(from) << (row.volume ? ", volume" : ", single image"));
    // A fresh spy per check stands in for the relay target; it listens for the row's id and the
    // filler, both addressed to itself.
    Spy* cell = new Spy();
    cell->listen({row.id, kFiller}, cell);
    // Written in memory before the viewer is made, so a full-information switch in an earlier
    // check does not carry into this one.
    NSUI::UILocalConfig::setStringForKeyNoFlush(NSUI::kShowDcmFullInfoSetting, "0");
    RecordingViewer* v = addViewer();
    ASSERT_NE(v, nullptr);
    show(v, row.volume ? volume : single);
    // Only two of the three senders have a relay target; kNoTarget checks the viewer on its own.
    if (from != From::kNoTarget) v->setRelayTarget(cell);
    if (row.prepare) row.prepare(v);
    // Queued work from show and prepare is delivered first, then every record is cleared, so only
    // what this command causes is counted.
    drain();
    cell->got.clear();
    v->received.clear();
    const State before = snap(v);
    // The broadcast spy keeps quick-tool posts from earlier checks; this count lets the focus
    // check drop them.
    const size_t shownBefore = broadcast->of(NOTIFY_QUICK_TOOL_SHOW).size();

    // Made after prepare, so payloads that read the viewer, such as its id or its first ROI, see
    // the prepared state.
    NSUI::NSNotificationData* data = row.payload ? row.payload(v) : nullptr;
    // The relay target sends as itself; the other two senders are represented by the viewer's
    // interactor, its own window.
    cocos2d::Ref* sender = from == From::kTarget ? static_cast<cocos2d::Ref*>(cell) : v->getInteractor();
    auto* nc = NSUI::NSNotificationCenter::getInstance();
    // Two serial entries ahead of whatever the viewer queues: an immediate
    // post arrives no later than the second, a serial one after it.
    for (int i = 0; i < 2; ++i) nc->postNotificationInt(nullptr, kFiller, i, cell, false);
    // Observed posts are addressed to the viewer, broadcast posts to no object, and the direct
    // path calls onNotification without going through the notification centre.
    switch (row.path) {
      case Path::kObserved: nc->postNotification(sender, row.id, data, v, true); break;
      case Path::kBroadcast: nc->postNotification(sender, row.id, data, nullptr, true); break;
      case Path::kDirect: v->onNotification(static_cast<unsigned>(row.id), data, sender); break;
    }
    // Steps one frame at a time until both fillers have arrived, at most 600 frames, then drains
    // more so anything queued behind them is delivered too.
    for (int i = 0; i < 600 && cell->of(kFiller).size() < 2; ++i) stepFrames(1);
    drain(5);
    const State after = snap(v);

    // Chooses the row's expected outcome for this sender, in the same order as the From values.
    const Outcome expected = from == From::kOwnWithTarget ? row.own : from == From::kTarget ? row.fromTarget : row.alone;
    std::vector<Delivery> up = cell->of(row.id);
    const std::vector<Delivery> fillers = cell->of(kFiller);
    // Both markers must have arrived, or the queue comparison below has nothing to measure
    // against.
    ASSERT_EQ(fillers.size(), 2u);
    const bool passedUp = expected == Outcome::kUpImmediate || expected == Outcome::kUpSerial ||
                          expected == Outcome::kUpImmediateRun;
    if (passedUp) {
      ASSERT_EQ(up.size(), 1u) << "passed up once to the relay target";
      EXPECT_EQ(up[0].sender, v);
      if (row.samePayload) {
        EXPECT_EQ(up[0].data, data) << "the payload received travels on";
      }
      if (!row.upText.empty()) {
        EXPECT_EQ(up[0].text, row.upText);
      }
      // Immediate means delivered no later than the second filler: with fillers on frames 4 and 5,
      // a relay on frame 5 counts as immediate and one on frame 6 as serial.
      const bool immediate = up[0].frame <= fillers[1].frame;
      EXPECT_EQ(immediate, expected != Outcome::kUpSerial) << "queue";
    } else {
      EXPECT_TRUE(up.empty()) << "nothing passed up";
    }
    // The focus request has a second effect besides the relay, checked only for that id.
    if (row.id == NOTIFY_FOCUS_REQUEST) {
      // Passed up, then the quick tools are asked for this window.
      std::vector<Delivery> shown = broadcast->of(NOTIFY_QUICK_TOOL_SHOW);
      // Posts from before this command are dropped, leaving only those it caused.
      shown.erase(shown.begin(), shown.begin() + static_cast<long>(shownBefore));
      ASSERT_EQ(shown.size(), passedUp ? 1u : 0u);
      if (passedUp) {
        EXPECT_EQ(shown[0].sender, v);
        EXPECT_EQ(shown[0].object, v);
        // Strictly later than the relay, so the quick-tool request is queued after the id is
        // passed up.
        EXPECT_GT(shown[0].frame, up[0].frame) << "after the relay, on the serial queue";
      }
    }
    const bool runs = expected == Outcome::kRun || expected == Outcome::kUpImmediateRun;
    if (runs) {
      ASSERT_TRUE(row.effect) << "a row that runs names its effect";
      EXPECT_TRUE(row.effect(before, after)) << "the command ran";
    } else {
      // Uses State's exact comparison, so any change at all in a command that must not run fails
      // here.
      EXPECT_TRUE(before == after) << "nothing changed in the view";
    }
    // A viewer never hears its own posts.
    for (auto& r : v->received) EXPECT_NE(r.sender, v) << "id " << r.id;
    // The payload was made here with new, so it is released here, after the viewer and the relay
    // have had it.
    if (data) data->release();
    // The viewer goes first and its remaining posts are drained before the relay spy it may still
    // address is released.
    removeViewer(v);
    drain(2);
    cell->release();
  }

  // Each row is checked from all three senders, so a table of N rows makes 3N checks, each with
  // its own viewer and relay spy.
  void run(const std::vector<Row>& rows) {
    for (const Row& row : rows)
      for (From f : {From::kOwnWithTarget, From::kTarget, From::kNoTarget}) check(row, f);
  }

  isImageData* volume = nullptr;
  isImageData* single = nullptr;
  Spy* broadcast = nullptr;
};

// Absolute tolerance, 0.001 unless a caller passes another.
bool near(float a, float b, float eps = 1e-3f) { return std::fabs(a - b) <= eps; }

using O = Outcome;
constexpr Path kObs = Path::kObserved;
constexpr Path kBc = Path::kBroadcast;
constexpr Path kDir = Path::kDirect;

// Needs the mode to differ before and match after, so a row whose mode is already set must change
// it first, as the move row does with toolFirst.
Effect toolMode(int mode) {
  return [mode](const State& b, const State& a) { return b.tool != mode && a.tool == mode; };
}
// A pan moves the camera target; the eye is not compared.
Effect cameraMoved() {
  return [](const State& b, const State& a) { return b.target.distance(a.target) > 1e-3f; };
}
// Any zoom change beyond 1e-6 counts, in or out.
Effect zoomed() {
  return [](const State& b, const State& a) { return !near(b.zoom, a.zoom, 1e-6f); };
}
Effect focalMoved() {
  return [](const State& b, const State& a) { return b.focal.distance(a.focal) > 1e-3f; };
}
Effect kindBecomes(int kind) {
  return [kind](const State& b, const State& a) { return b.kind != kind && a.kind == kind; };
}
// Puts the image interactor into the given mode before the command is sent.
Prepare toolFirst(int mode) {
  return [mode](RecordingViewer* v) { dynamic_cast<isInteractorImage*>(v->getInteractor())->setToolMode(mode); };
}

}  // namespace

// Every id the viewer handles, from its own window (relay target set), from
// the relay target, and without relay target.
TEST_F(ViewerCommands, RelayRuleOfEveryId) {
  // A world point as the x, y and z fields of a text payload, shared by the focal rows.
  const Payload point = text({{"x", "20.0"}, {"y", "-30.0"}, {"z", "40.0"}});
  const Payload pan = text({{"x", "30.0000"}, {"y", "-20.0000"}});
  // Expected text of the window passed up by the sync-window row: the window is set to 400.7 and
  // -40.9 and goes up as "400" and "-40", whole numbers with the fraction dropped toward zero.
  std::string windowText;
  NSUI::UIJson::setJsonString(windowText, "ww", "400");
  NSUI::UIJson::setJsonString(windowText, "wl", "-40");
  // A zoom total as a linked view sends it down: the sender's ratio equals
  // this view's, so the zoom is taken.
  const Payload zoomTotal = [](RecordingViewer*) {
    auto* d = json({{"zoomRatio", "1.000000"}});
    d->floatValue = 1.25f;
    return d;
  };
  // Each row lists id, path, volume or single image, the three outcomes, then payload, prepare and
  // effect; rows that name no outcome that runs leave the effect null.
  const std::vector<Row> rows = {
      // Slices, planes and view kind.
      {NOTIFY_SLICE_NEXT, kObs, true, O::kUpImmediate, O::kRun, O::kRun, nullptr, nullptr,
       [](const State& b, const State& a) { return a.slice == b.slice + 1; }},
      {NOTIFY_SLICE_PREVIOUS, kObs, true, O::kUpImmediate, O::kRun, O::kRun, nullptr, nullptr,
       [](const State& b, const State& a) { return a.slice == b.slice - 1; }},
      {NOTIFY_VIEW_RECENTRE, kDir, true, O::kUpSerial, O::kRun, O::kRun, nullptr,
       [](RecordingViewer* v) { v->actor()->setSliceIndex(3); },
       [](const State& b, const State& a) { return b.slice == 3 && a.slice == 12; }},
      {NOTIFY_SET_RESLICE_MODE, kDir, true, O::kUpSerial, O::kRun, O::kRun, number(0.0f, 0), nullptr,
       [](const State& b, const State& a) { return b.interpolation != 0 && a.interpolation == 0; }},
      {NOTIFY_SLAB_STEP, kDir, true, O::kUpSerial, O::kRun, O::kRun, number(5.0f), nullptr,
       [](const State& b, const State& a) { return near(a.slab, b.slab + 5.0f); }},
      {NOTIFY_ROTATE_3D, kObs, true, O::kUpSerial, O::kRun, O::kRun, number(30.0f), nullptr,
       kindBecomes(VIEW_KIND_OBLIQUE)},
      {NOTIFY_VIEW_TYPE_OBLIQUE, kDir, true, O::kNothing, O::kNothing, O::kNothing, nullptr, nullptr, nullptr},
      {NOTIFY_VIEW_TYPE_AXIAL, kDir, true, O::kUpSerial, O::kRun, O::kRun, nullptr,
       [](RecordingViewer* v) { v->showPlane(1); }, kindBecomes(VIEW_KIND_AXIAL)},
      {NOTIFY_VIEW_TYPE_SAGITTAL, kDir, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr,
       kindBecomes(VIEW_KIND_SAGITTAL)},
      {NOTIFY_VIEW_TYPE_CORONAL, kDir, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr,
       kindBecomes(VIEW_KIND_CORONAL)},
      {NOTIFY_VIEW_TYPE_ORIGINAL, kDir, true, O::kUpSerial, O::kRun, O::kRun, nullptr,
       [](RecordingViewer* v) { v->showPlane(1); },
       [](const State& b, const State& a) { return b.orientation == 1 && a.orientation == 0; }},
      {NOTIFY_VIEW_SYNC, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr,
       [](RecordingViewer* v) {
         // The view change is announced before zooming, so the zoom ratio reads 2 when the command
         // arrives and the sync is seen to bring it back to 1.
         v->notifyViewChanged();
         v->zoomBy(2.0f);
       },
       [](const State& b, const State& a) { return near(b.zoomRatio, 2.0f) && near(a.zoomRatio, 1.0f); }},
      // Window, curve and colour table.
      {NOTIFY_WINDOW_DEFAULT, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr,
       [](RecordingViewer* v) { v->actor()->setWindow(100.0f, 0.0f); },
       [](const State& b, const State& a) { return b.ww == 100.0f && a.ww == 400.0f && a.wl == 40.0f; }},
      {NOTIFY_WINDOW_PRESET, kObs, true, O::kUpSerial, O::kRun, O::kRun, text({{"ww", "321"}, {"wl", "-12"}}), nullptr,
       [](const State&, const State& a) { return a.ww == 321.0f && a.wl == -12.0f; }},
      {NOTIFY_WINDOW_INPUT, kObs, true, O::kUpSerial, O::kUpSerial, O::kNothing, empty(), nullptr, nullptr},
      {NOTIFY_OPACITY_LINEAR, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr,
       [](RecordingViewer* v) { v->actor()->setClutMode(2); },
       [](const State& b, const State& a) { return b.curve == 2 && a.curve == 0; }},
      {NOTIFY_OPACITY_LOG, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr,
       [](const State& b, const State& a) { return b.curve == 0 && a.curve == 1; }},
      {NOTIFY_OPACITY_LOG_INVERSE, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr,
       [](const State& b, const State& a) { return b.curve == 0 && a.curve == 2; }},
      {NOTIFY_CLUT_SELECT, kDir, true, O::kRun, O::kRun, O::kRun, text({}),
       nullptr, nullptr},  // payload text set below
      {NOTIFY_DRAG_WINDOW, kObs, true, O::kUpImmediate, O::kRun, O::kRun, text({{"ww", "40.00"}, {"wl", "10.00"}}), nullptr,
       [](const State& b, const State& a) { return a.ww > b.ww && a.wl > b.wl; }},
      // Its own window goes up in a new payload, in whole numbers.
      {NOTIFY_SYNC_WINDOW, kObs, true, O::kUpSerial, O::kRun, O::kNothing, text({{"ww", "700"}, {"wl", "100"}}),
       [](RecordingViewer* v) { v->actor()->setWindow(400.7f, -40.9f); },
       [](const State&, const State& a) { return a.ww == 700.0f && a.wl == 100.0f; }, false, windowText},
      // Tools and measurements.
      {NOTIFY_TOOL_SELECT, kDir, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr, toolMode(TOOL_MODE_PROBE)},
      {NOTIFY_TOOL_WINDOW_BY_TOUCH, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr, toolMode(TOOL_MODE_WINDOW)},
      {NOTIFY_TOOL_ZOOM, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr, toolMode(TOOL_MODE_ZOOM)},
      {NOTIFY_TOOL_MOVE, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr, toolFirst(TOOL_MODE_PROBE), toolMode(TOOL_MODE_PAN)},
      {NOTIFY_TOOL_PROBE, kDir, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr, toolMode(TOOL_MODE_LOCATE)},
      {NOTIFY_ROI_LINE, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr, toolMode(TOOL_MODE_ROI_LINE)},
      {NOTIFY_ROI_POINT, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr, toolMode(TOOL_MODE_ROI_POINT)},
      {NOTIFY_ROI_ANGLE, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr, toolMode(TOOL_MODE_ROI_ANGLE)},
      {NOTIFY_ROI_CIRCLE, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr, toolMode(TOOL_MODE_ROI_CIRCLE)},
      {NOTIFY_ROI_POLYGON, kObs, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr, toolMode(TOOL_MODE_ROI_POLYGON)},
      {NOTIFY_ROI_REMOVE, kDir, true, O::kRun, O::kRun, O::kRun,
       [](RecordingViewer* v) {
         // Names the first ROI's data id, or -1 when the viewer has none.
         auto* d = new NSUI::NSNotificationData();
         const auto& rois = v->getROIActor()->getROIActors();
         d->taskValue = rois.empty() ? -1 : static_cast<int>(rois.front()->getROIData()->getRefID());
         return d;
       },
       [](RecordingViewer* v) {
         drain();  // the measurements follow the slice notices of the new data first
         // Makes exactly one point ROI at the camera target, which the effect expects to be gone
         // afterwards.
         v->getROIActor()->createPointROI(v->getCameraTarget());
       },
       [](const State& b, const State& a) { return b.rois == 1 && a.rois == 0; }},
      // Pan, zoom and point of linked views (volume).
      {NOTIFY_DRAG_PAN, kObs, true, O::kUpImmediate, O::kRun, O::kRun, pan, nullptr, cameraMoved()},
      {NOTIFY_ZOOM_STEP, kObs, true, O::kUpImmediate, O::kRun, O::kRun, number(1.05f), nullptr, zoomed()},
      {NOTIFY_PINCH_ZOOM, kObs, true, O::kUpImmediate, O::kRun, O::kRun, number(1.25f), nullptr, zoomed()},
      {NOTIFY_SYNC_PAN, kObs, true, O::kUpSerial, O::kRun, O::kNothing, pan, nullptr, cameraMoved()},
      {NOTIFY_SYNC_ZOOM, kObs, true, O::kUpSerial, O::kRun, O::kNothing, zoomTotal, nullptr, zoomed()},
      {NOTIFY_SYNC_RECENTRE, kObs, true, O::kUpImmediate, O::kRun, O::kRun, nullptr,
       [](RecordingViewer* v) { v->setFocal(v->worldAt(Vec2(200.0f, 290.0f))); }, cameraMoved()},
      {NOTIFY_FOCAL_POINT, kObs, true, O::kUpImmediateRun, O::kRun, O::kRun, point, nullptr, focalMoved()},
      {NOTIFY_FOCAL_APPLY, kDir, true, O::kRun, O::kRun, O::kRun, point, nullptr, focalMoved()},
      // The same for a single image: only the zoom step, the window drag and
      // the window go up.
      {NOTIFY_DRAG_PAN, kObs, false, O::kRun, O::kRun, O::kRun, pan, nullptr, cameraMoved()},
      {NOTIFY_ZOOM_STEP, kObs, false, O::kUpImmediate, O::kRun, O::kRun, number(1.05f), nullptr, zoomed()},
      {NOTIFY_PINCH_ZOOM, kObs, false, O::kRun, O::kRun, O::kRun, number(1.25f), nullptr, zoomed()},
      {NOTIFY_DRAG_WINDOW, kObs, false, O::kUpImmediate, O::kRun, O::kRun, text({{"ww", "40.00"}, {"wl", "10.00"}}), nullptr,
       [](const State& b, const State& a) { return a.ww > b.ww; }},
      {NOTIFY_SYNC_PAN, kObs, false, O::kNothing, O::kRun, O::kNothing, pan, nullptr, cameraMoved()},
      {NOTIFY_SYNC_ZOOM, kObs, false, O::kNothing, O::kNothing, O::kNothing, zoomTotal, nullptr, nullptr},
      {NOTIFY_SYNC_WINDOW, kObs, false, O::kUpSerial, O::kRun, O::kNothing, text({{"ww", "70"}, {"wl", "20"}}), nullptr,
       [](const State&, const State& a) { return a.ww == 70.0f && a.wl == 20.0f; }, false},
      {NOTIFY_SYNC_RECENTRE, kObs, false, O::kNothing, O::kRun, O::kRun, nullptr,
       [](RecordingViewer* v) { v->setFocal(v->worldAt(Vec2(200.0f, 290.0f))); }, cameraMoved()},
      {NOTIFY_FOCAL_POINT, kObs, false, O::kRun, O::kRun, O::kRun, point, nullptr, focalMoved()},
      // Other commands.
      {NOTIFY_SHOW_ACTIVE_MARKER, kDir, true, O::kUpSerial, O::kRun, O::kRun, nullptr, nullptr,
       [](const State& b, const State& a) { return !b.marker && a.marker; }},
      {NOTIFY_FOCUS_REQUEST, kObs, true, O::kUpImmediate, O::kUpImmediate, O::kNothing, empty(), nullptr, nullptr},
      {NOTIFY_DICOM_INFO_HIDE, kBc, true, O::kRun, O::kRun, O::kRun, empty(),
       [](RecordingViewer* v) { v->onNotification(NOTIFY_DICOM_INFO_SHOW, nullptr, nullptr); },
       [](const State& b, const State& a) { return b.fullInfo && !a.fullInfo; }},
      {NOTIFY_DICOM_INFO_SHOW, kBc, true, O::kRun, O::kRun, O::kRun, empty(), nullptr,
       [](const State& b, const State& a) { return !b.fullInfo && a.fullInfo; }},
      {NOTIFY_CELL_MAXIMISE, kBc, true, O::kRun, O::kRun, O::kRun,
       [](RecordingViewer* v) {
         // The task value is this viewer's own id, so it is the one maximised rather than moved
         // away.
         auto* d = json({{"w", "800"}, {"h", "600"}});
         d->taskValue = static_cast<int>(v->getRefID());
         return d;
       },
       nullptr, [](const State& b, const State& a) { return !b.maximized && a.maximized; }},
      {NOTIFY_CELL_LINK, kBc, true, O::kUpSerial, O::kNothing, O::kNothing, taskOwnId(), nullptr, nullptr},
      {NOTIFY_CELL_CAPTURE, kBc, true, O::kRun, O::kRun, O::kRun, empty(), nullptr,
       [](const State& b, const State& a) { return a.captures == b.captures + 1; }},
  };
  // The rows are copied so the colour-table row can get its payload and effect filled in below.
  std::vector<Row> all = rows;
  for (Row& r : all)
    if (r.id == NOTIFY_CLUT_SELECT) {
      // The payload text is a colour table file name; the effect only asks that the first colour
      // changed.
      r.payload = [](RecordingViewer*) {
        auto* d = new NSUI::NSNotificationData();
        d->text = "bwInverse.plist";
        return d;
      };
      r.effect = [](const State& b, const State& a) { return b.colour0 != a.colour0; };
    }
  run(all);
}

// 9100 with this window's id: it fills its parent's parent at the given size
// and keeps its zoom and pan; every other viewer steps out of sight. The
// next 9100 puts both back.
TEST_F(ViewerCommands, MaximiseKeepsTheViewAndMovesTheOthersAway) {
  // Two viewers side by side: a at (20, 30), b at (420, 30), both 400 by 300.
  RecordingViewer* a = addViewer(Size(400, 300), Vec2(20, 30));
  RecordingViewer* b = addViewer(Size(400, 300), Vec2(420, 30));
  // With a's parent at (100, 50), the origin of the parent's parent is (-100, -50) in a's parent,
  // which is where a must land when maximised.
  a->getParent()->setPosition(Vec2(100, 50));
  show(a, volume);
  show(b, volume);
  // The plane frame is turned on so the test can see that maximising hides it.
  a->frameShown = true;
  a->syncFrameVisible();
  // Zoom and pan move the camera off its defaults, so keeping the camera is a real check.
  a->zoomBy(1.6f);
  a->panBy(25.0f, -15.0f);
  drain();
  ASSERT_TRUE(a->getActorManager()->getCrossLineActor()->isFrameShown());
  const CameraState before = a->getCameraState();
  auto* nc = NSUI::NSNotificationCenter::getInstance();
  // Posts the toggle with no object and the target's id as task value, releases the test's own
  // reference, then drains so every viewer has handled it.
  auto toggle = [&](RecordingViewer* target) {
    auto* d = json({{"x", "0"}, {"y", "0"}, {"w", "800"}, {"h", "600"}});
    d->taskValue = static_cast<int>(target->getRefID());
    nc->postNotification(nullptr, NOTIFY_CELL_MAXIMISE, d, nullptr, true);
    d->release();
    drain();
  };
  // Eye, target and up are compared absolutely, the zoom relatively: 1e-6 of the zoom held before.
  auto expectSameCamera = [&](const char* when) {
    const CameraState now = a->getCameraState();
    EXPECT_LT(now.eye.distance(before.eye), 1e-3f) << when;
    EXPECT_LT(now.target.distance(before.target), 1e-3f) << when;
    EXPECT_LT(now.up.distance(before.up), 1e-4f) << when;
    EXPECT_NEAR(now.zoom, before.zoom, 1e-6f * before.zoom) << when;
  };

  toggle(a);
  EXPECT_TRUE(a->maximized);
  EXPECT_EQ(a->getPosition(), Vec2(-100, -50)) << "at the origin of its parent's parent";
  EXPECT_EQ(a->getContentSize(), Size(800, 600));
  expectSameCamera("maximised");
  EXPECT_FALSE(a->getActorManager()->getCrossLineActor()->isFrameShown());
  EXPECT_TRUE(b->maximized);
  // The other viewer is marked maximised too, parked at (10000, 10000) at 128 by 128.
  EXPECT_EQ(b->getPosition(), Vec2(10000, 10000));
  EXPECT_EQ(b->getContentSize(), Size(128, 128));
  std::vector<Delivery> states = broadcast->of(NOTIFY_MAXIMISE_STATE);
  // Exactly one state post, sent by a with intValue 1 for maximised and, on the second toggle, 0
  // for restored.
  ASSERT_EQ(states.size(), 1u) << "only the maximised viewer tells";
  EXPECT_EQ(states[0].sender, a);
  EXPECT_EQ(states[0].intValue, 1);

  toggle(a);
  EXPECT_FALSE(a->maximized);
  EXPECT_EQ(a->getPosition(), Vec2(20, 30));
  EXPECT_EQ(a->getContentSize(), Size(400, 300));
  expectSameCamera("restored");
  EXPECT_FALSE(b->maximized);
  EXPECT_EQ(b->getPosition(), Vec2(420, 30));
  EXPECT_EQ(b->getContentSize(), Size(400, 300));
  states = broadcast->of(NOTIFY_MAXIMISE_STATE);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].sender, a);
  EXPECT_EQ(states[1].intValue, 0);
}

// One capture request with task value 0 gives one copy, from the viewer that
// took it; a request with a viewer's id gives that viewer's slice, with the
// frame on screen first.
TEST_F(ViewerCommands, CaptureGivesOneCopyOfTheFrameOnScreen) {
  // Three frames of 40 by 30 samples; in frame 2 every sample is 30, as the copy check below
  // relies on.
  isImageData* cine = viewercmd::makeSingleImage(3, 40, 30);
  RecordingViewer* a = addViewer();
  RecordingViewer* b = addViewer(Size(400, 300), Vec2(400, 0));
  show(a, cine);
  show(b, volume);
  drain();  // the image node takes its slice at its first visit
  auto* nc = NSUI::NSNotificationCenter::getInstance();
  // Two cine steps addressed to a move it from frame 0 to frame 2.
  for (int i = 0; i < 2; ++i) {
    nc->postNotification(nullptr, NOTIFY_CINE_NEXT, nullptr, a, true);
    drain(2);
  }
  ASSERT_EQ(a->actor()->getImageNode()->getFrameIndex(), 2);
  // Returns the payload rather than releasing it, because the viewer that takes a request with
  // task value 0 writes its own id into it.
  auto capture = [&](int task) {
    auto* d = new NSUI::NSNotificationData();
    d->taskValue = task;
    nc->postNotification(nullptr, NOTIFY_CELL_CAPTURE, d, nullptr, true);
    drain();
    return d;
  };
  auto copies = [&] { return broadcast->of(NOTIFY_FAVOURITE_SAVE); };

  // Task value 0: whichever viewer handles it first claims it.
  NSUI::NSNotificationData* any = capture(0);
  ASSERT_EQ(copies().size(), 1u);
  // The copy travels as the post's userData.
  const auto* first = static_cast<const SliceRecord*>(copies()[0].userData);
  ASSERT_NE(first, nullptr);
  // The taker is read from the id written back into the payload; the assert after it makes sure it
  // is one of the two viewers.
  RecordingViewer* taker = any->taskValue == static_cast<int>(a->getRefID()) ? a : b;
  ASSERT_TRUE(any->taskValue == static_cast<int>(a->getRefID()) || any->taskValue == static_cast<int>(b->getRefID()));
  EXPECT_EQ(first->width, taker->actor()->getOutputSliceInfo()->width);
  EXPECT_EQ(copies()[0].sender, nullptr);
  any->release();

  // Addressed to the cine viewer: frame 2 (samples 30) at the start.
  capture(static_cast<int>(a->getRefID()))->release();
  ASSERT_EQ(copies().size(), 2u);
  const auto* copy = static_cast<const SliceRecord*>(copies()[1].userData);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->pixels, nullptr);
  EXPECT_EQ(copy->width, 40);
  EXPECT_EQ(copy->height, 30);
  const auto* px = static_cast<const uint8_t*>(copy->pixels);
  int wrong = 0;
  // Counts the samples that differ from 30 over all 40 times 30 of them.
  for (int i = 0; i < 40 * 30; ++i) wrong += px[i] != 30;
  EXPECT_EQ(wrong, 0) << "first sample " << int(px[0]);
  // The copy must be its own buffer, not the one the actor shows.
  EXPECT_NE(copy->pixels, a->actor()->getOutputSliceInfo()->pixels) << "a copy, not the shown buffer";

  // An id no viewer has: no copy.
  capture(1)->release();
  // Still two: no viewer answered the request.
  EXPECT_EQ(copies().size(), 2u);
  removeViewer(a);
  cine->release();
}

// 9058 and 9059 write the setting and flush it, drop the overlay and have it
// rebuilt at the next visit; the switch to the state already shown does
// nothing at all.
TEST_F(ViewerCommands, FullInformationSwitchWritesTheSettingOnce) {
  RecordingViewer* v = addViewer();
  show(v, volume);
  drain();
  const std::string name = NSUI::kShowDcmFullInfoSetting;
  // Reads the whole user-default file, to see what was actually flushed to disk.
  auto fileText = [] {
    std::ifstream in(cocos2d::UserDefault::getInstance()->getFilePath());
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A value as it appears in that file, base64 encoded between > and <, so a flushed value can be
  // found by searching the text.
  auto stored = [&](const char* value) {
    return ">" + cocos2d::safeBase64EncodeString(std::string(value)) + "<";
  };
  // Returns "unset" when the key was never written.
  auto setting = [&] { return NSUI::UILocalConfig::getStringForKey(name.c_str(), "unset"); };
  ASSERT_FALSE(v->showFullInfo) << "the default is the short texts";

  // Already hidden: nothing written, nothing rebuilt.
  v->onNotification(NOTIFY_DICOM_INFO_HIDE, nullptr, nullptr);
  EXPECT_EQ(setting(), "unset");
  EXPECT_FALSE(v->overlayDirty);

  isActorOverlay* old = v->getActorManager()->getOverlayActor();
  ASSERT_NE(old, nullptr);
  // Retained so the old overlay can still be compared after the viewer replaces it.
  old->retain();
  v->onNotification(NOTIFY_DICOM_INFO_SHOW, nullptr, nullptr);
  EXPECT_TRUE(v->showFullInfo);
  EXPECT_EQ(setting(), "1");
  EXPECT_NE(fileText().find(stored("1")), std::string::npos) << "flushed";
  EXPECT_TRUE(v->overlayDirty);
  EXPECT_NE(v->getActorManager()->getOverlayActor(), old) << "the overlay is made anew";
  old->release();
  // One frame is one visit, where the dirty overlay is rebuilt.
  stepFrames(1);
  EXPECT_FALSE(v->overlayDirty) << "rebuilt at the visit";

  // Shown already: the setting is left as it is (here changed behind the
  // viewer's back, in memory only).
  NSUI::UILocalConfig::setStringForKeyNoFlush(name.c_str(), "x");
  const std::string onDisk = fileText();
  v->onNotification(NOTIFY_DICOM_INFO_SHOW, nullptr, nullptr);
  EXPECT_EQ(setting(), "x");
  EXPECT_EQ(fileText(), onDisk);
  EXPECT_FALSE(v->overlayDirty);

  v->onNotification(NOTIFY_DICOM_INFO_HIDE, nullptr, nullptr);
  EXPECT_FALSE(v->showFullInfo);
  EXPECT_EQ(setting(), "0");
  EXPECT_NE(fileText().find(stored("0")), std::string::npos);
  EXPECT_TRUE(v->overlayDirty);
  stepFrames(1);
  EXPECT_FALSE(v->overlayDirty);
  // Same check for hide when already hidden: "y" must survive and the overlay must stay clean.
  NSUI::UILocalConfig::setStringForKeyNoFlush(name.c_str(), "y");
  v->onNotification(NOTIFY_DICOM_INFO_HIDE, nullptr, nullptr);
  EXPECT_EQ(setting(), "y");
  EXPECT_FALSE(v->overlayDirty);
}

// The plane frame goes to the view's own reference lines and point text as
// one payload, the latest of a frame only, and only while the lines show.
TEST_F(ViewerCommands, PlaneFramePostsTheLatestFrameOnce) {
  RecordingViewer* v = addViewer();
  show(v, volume);
  // Posting needs the reference lines shown; hiding them is checked at the end.
  v->setCrossLinesShown(true);
  drain();
  ASSERT_TRUE(v->getActorManager()->getCrossLineActor()->isLinesShown());
  Spy* own = new Spy();
  // Listens only for posts addressed to this viewer.
  own->listen({NOTIFY_CROSS_POSITION, NOTIFY_PROBE_POINT}, v);
  // Two frames in a row before any drain: only the second, with z at one third, must be delivered.
  v->setFocal(Vec3(1.5f, -2.25f, 3.125f));
  v->postPlaneFrame();
  v->setFocal(Vec3(7.0f, -8.0f, 1.0f / 3.0f));
  v->postPlaneFrame();
  drain();
  const std::vector<Delivery> frames = own->of(NOTIFY_CROSS_POSITION), points = own->of(NOTIFY_PROBE_POINT);
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(frames[0].sender, v);
  EXPECT_EQ(points[0].sender, nullptr);
  EXPECT_EQ(frames[0].data, points[0].data) << "one payload for both";
  // The cross position arrives before the probe point.
  EXPECT_EQ(own->got[0].id, static_cast<unsigned>(NOTIFY_CROSS_POSITION)) << "9087 first";
  std::string expected;
  // Twelve fields: the first three entries of each group of four in planeFrame.m, so i = 4 reads
  // m[5] and x, i = 9, reads m[12]; each written with six decimals.
  const char* keys[12] = {"nx1", "nx2", "nx3", "ny1", "ny2", "ny3", "nz1", "nz2", "nz3", "x", "y", "z"};
  for (int i = 0; i < 12; ++i)
    NSUI::UIJson::setJsonString(expected, keys[i], NSUI::formatString("%.6f", v->planeFrame.m[(i / 3) * 4 + i % 3]));
  EXPECT_EQ(frames[0].text, expected);
  // The one-third coordinate of the second frame, at six decimals.
  EXPECT_EQ(NSUI::UIJson::getJsonString(frames[0].text, "z"), "0.333333");

  // Lines hidden: nothing posted.
  v->setCrossLinesShown(false);
  drain();
  // Deliveries so far; none may be added while the lines are hidden.
  const size_t mark = own->got.size();
  v->postPlaneFrame();
  drain();
  EXPECT_EQ(own->got.size(), mark);
  own->release();
}

// Slice steps neither clamp nor wrap: past the last slice the view hides,
// one step back shows the last slice again. A plane command for the plane
// already shown leaves the view as it is.
TEST_F(ViewerCommands, StepsPastTheEndAndPlanesAlreadyShown) {
  RecordingViewer* v = addViewer();
  show(v, volume);
  drain();
  // 23 is the last slice here, since one step past it hides the view.
  v->actor()->setSliceIndex(23);
  v->onNotification(NOTIFY_SLICE_NEXT, nullptr, nullptr);
  EXPECT_FALSE(v->isContentVisible()) << "hidden";
  v->onNotification(NOTIFY_SLICE_PREVIOUS, nullptr, nullptr);
  EXPECT_TRUE(v->isContentVisible());
  // Back on 23, not clamped at 23 nor wrapped to 0 on the way out.
  EXPECT_EQ(v->actor()->getSliceIndex(), 23);

  ASSERT_EQ(v->viewKind, VIEW_KIND_AXIAL);
  // The zoom marks the view, so any rebuild by the plane command would show in the snapshot.
  v->zoomBy(2.0f);
  const State zoomed = snap(v);
  v->onNotification(NOTIFY_VIEW_TYPE_AXIAL, nullptr, nullptr);
  EXPECT_TRUE(snap(v) == zoomed) << "axial on an axial view";

  RecordingViewer* s = addViewer(Size(400, 300), Vec2(400, 0));
  show(s, single);
  ASSERT_EQ(s->viewKind, VIEW_KIND_SLICE);
  // Same check on a single image, whose view kind is the acquired slice.
  s->zoomBy(2.0f);
  const State before = snap(s);
  s->onNotification(NOTIFY_VIEW_TYPE_ORIGINAL, nullptr, nullptr);
  EXPECT_TRUE(snap(s) == before) << "acquired slices on a view of them";
}
