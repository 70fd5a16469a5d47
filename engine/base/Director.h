// The Director owns the scheduler and runs frames on the UI thread.
//
// One frame (stepFrame) runs, in this order:
//   1. platform events are dispatched;
//   2. a pending scene switch is applied;
//   3. the scheduler updates (handed-in functions, update callbacks, timers);
//   4. the scene is visited and rendered (skipped while animation is stopped);
//   5. buffers are swapped;
//   6. the UI thread's autorelease pool is drained;
//   7. the frame counter is incremented.
// Steps 1, 2, 4 and 5 need the window and scene layers; without them (the
// headless engine) they do nothing, and tests drive frames with stepFrame(dt)
// under their own clock.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/base/Scheduler.h"
#include "engine/base/ccTypes.h"
#include "engine/math/Geometry.h"

NS_CC_BEGIN

class ActionManager;
class EventDispatcher;
class GLView;
class Renderer;
class Scene;
class TextureCache;

class Director {
 public:
  static Director* getInstance();
  // The Director when one exists, else null; never creates one. Any thread
  // (worker threads reach the scheduler's hand-off queue through it).
  static Director* getInstanceIfExists();
  // Ends (if needed) and deletes the Director and its scheduler, so that a
  // later getInstance() starts afresh. Meant for tests and process exit.
  static void destroyInstance();

  // Threads that may outlive the engine reach its hand-off queue only
  // through these. They act under the lock that destroyInstance takes to
  // withdraw the Director, so they either finish before the scheduler goes
  // or find no Director; none ever makes one. Any thread.
  // Queues fn for the UI thread (Scheduler::performFunctionInCocosThread);
  // false, and fn not run, when there is no Director or its hand-off is
  // closed (see closeUIThreadHandOff): no frame would ever run it, so the
  // caller does what fn was to do itself. fn is destroyed on the caller's
  // thread then, after the lock is released.
  static bool performInUIThread(void* owner, std::function<void()> fn);
  // Drops owner's queued functions (Scheduler::removeFunctionInCocosThread).
  static void removeUIThreadFunctions(void* owner);
  // Gives up one reference to object on the UI thread. The reference
  // travels inside the handed-in function and goes with that function:
  // after it has run at a frame, or when the queue drops it at the end
  // (on the UI thread). Once the hand-off is closed, or without a Director,
  // it goes here and now. Never lost. Any thread.
  static void releaseInUIThread(Ref* object);

  // Closes the hand-off for good (UI thread): from now on performInUIThread
  // refuses, and the functions still queued are dropped, not run (what they
  // reach may be going), and destroyed here, outside every lock, so a
  // reference one carries is released now. end() does this first; a
  // teardown that runs after the last frame may do it earlier, once
  // nothing it waits for can still hand anything in usefully.
  void closeUIThreadHandOff();
  bool isUIThreadHandOffClosed() const;

  Scheduler* getScheduler() const { return _scheduler; }
  void setScheduler(Scheduler* scheduler);
  // The texture cache tied to this Director's scheduler (UI thread).
  TextureCache* getTextureCache() const;

  // Frames completed so far. Any thread.
  unsigned int getTotalFrames() const { return _totalFrames.load(std::memory_order_relaxed); }
  // Time passed to the last frame.
  float getDeltaTime() const { return _deltaTime; }

  void setAnimationInterval(float interval);
  float getAnimationInterval() const { return _animationInterval; }
  // Stopping halts rendering only: the scheduler, handed-in functions and
  // pool draining keep running at the frame interval. The first frame after
  // startAnimation() gets at most one animation interval as its time.
  void stopAnimation();
  void startAnimation();
  bool isAnimationStopped() const { return _animationStopped; }

  // Accepted; there is no statistics display.
  void setDisplayStats(bool on) { _displayStats = on; }
  bool isDisplayStats() const { return _displayStats; }
  void setContentScaleFactor(float scale) { _contentScaleFactor = scale; }
  float getContentScaleFactor() const { return _contentScaleFactor; }

  // Smoothed work time of recent frames, in seconds (not the frame
  // interval: a frame that does little reports little).
  float getSecondsPerFrame() const;
  // Makes getSecondsPerFrame() answer seconds; a negative value clears it.
  void setSecondsPerFrameOverride(float seconds) { _secondsPerFrameOverride = seconds; }

  // Runs exactly one frame with the given time step (UI thread).
  void stepFrame(float dt = 1.0f / 60.0f);
  // Runs one frame timed by the wall clock (used by the frame loop).
  void mainLoop();
  // The next frame gets dt = 0 (after long blocking work).
  void setNextDeltaTimeZero(bool zero) { _nextDeltaTimeZero = zero; }

  // Ends the engine: hand-off closed first (closeUIThreadHandOff), scenes torn
  // down, pools drained, UserDefault flushed. Called while the application's
  // frame loop runs, it only asks the loop to stop; Application::run ends it.
  void end();
  bool isEnded() const { return _ended; }
  // Takes the scenes down while every service still exists: pending scene
  // requests are dropped, active touches cancelled, the running scene exits,
  // every scene on the stack is cleaned up and released, and the UI
  // thread's pool is drained. Application::run calls it after the frame
  // loop and before the teardown entry; end() calls it again (then a no-op).
  void purgeScenes();
  // True when the frame loop was asked to stop.
  bool isQuitRequested() const { return _quitRequested; }

  // True on the thread that created the Director (the UI thread).
  bool isUIThread() const { return std::this_thread::get_id() == _uiThread; }

  // The application's frame loop marks itself running so that end() only
  // requests the stop.
  void setFrameLoopRunning(bool running) { _frameLoopRunning = running; }

  // ------------------------------------------------------------ view
  // Retained. The view's frame size is the design size.
  void setOpenGLView(GLView* view);
  GLView* getOpenGLView() const { return _openGLView; }
  // The design size (= frame size); (0, 0) without a view.
  Size getWinSize() const;
  Size getWinSizeInPixels() const { return getWinSize(); }
  Size getVisibleSize() const { return getWinSize(); }
  Vec2 getVisibleOrigin() const { return Vec2(0, 0); }

  // ------------------------------------------------------------ scenes
  // Requests take effect at step 2 of the next frame, in the order made:
  //  - runWithScene: the first scene enters (refused while one runs);
  //  - pushScene: the running scene exits (no cleanup), the new one enters;
  //  - popScene: the top scene exits, is cleaned up and released; the scene
  //    below enters again. Popping the last scene is refused with a log.
  // Active touches are cancelled before a switch.
  void runWithScene(Scene* scene);
  void pushScene(Scene* scene);
  void popScene();
  // Pops exactly one scene, like popScene(); the value is reserved (0 and 1
  // behave alike, others are logged).
  void popScene(int reserved);
  Scene* getRunningScene() const { return _runningScene; }
  // Scenes on the stack once the pending requests are applied.
  int getSceneStackSize() const;

  // Cleared once per frame with this colour (global: it shows behind every
  // screen).
  void setClearColor(const Color4F& color) { _clearColor = color; }
  const Color4F& getClearColor() const { return _clearColor; }

  // ------------------------------------------------------------ services
  Renderer* getRenderer() const { return _renderer; }
  EventDispatcher* getEventDispatcher() const { return _eventDispatcher; }
  ActionManager* getActionManager() const { return _actionManager; }

 protected:
  Director();
  ~Director();

 private:
  // Frame steps filled in by the window and scene layers.
  void dispatchPlatformEvents();
  void applyPendingScene();
  void visitAndRender();
  void swapBuffers();
  void teardownScenes();
  void enterScene(Scene* scene);
  void exitScene(Scene* scene);

  enum class SceneRequest { RUN, PUSH, POP };
  struct PendingScene {
    SceneRequest request;
    Scene* scene;  // retained (null for POP)
  };

  Scheduler* _scheduler = nullptr;
  std::atomic<unsigned int> _totalFrames{0};
  GLView* _openGLView = nullptr;
  Renderer* _renderer = nullptr;
  EventDispatcher* _eventDispatcher = nullptr;
  ActionManager* _actionManager = nullptr;
  std::vector<Scene*> _scenesStack;  // retained
  Scene* _runningScene = nullptr;
  std::vector<PendingScene> _pendingScenes;
  Color4F _clearColor{0, 0, 0, 1};
  float _deltaTime = 0;
  float _animationInterval = 1.0f / 60.0f;
  bool _animationStopped = false;
  bool _clampNextDelta = false;
  bool _nextDeltaTimeZero = false;
  bool _displayStats = false;
  float _contentScaleFactor = 1.0f;
  double _secondsPerFrame = 0;
  bool _haveFrameTime = false;
  float _secondsPerFrameOverride = -1.0f;
  bool _ended = false;
  bool _handOffClosed = false;  // written and read under the Director lock
  bool _quitRequested = false;
  bool _frameLoopRunning = false;
  std::thread::id _uiThread;
  std::chrono::steady_clock::time_point _lastMainLoop;
  bool _haveLastMainLoop = false;
};

NS_CC_END
