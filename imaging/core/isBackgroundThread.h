// Background work (volume rendering, decoding a series behind the one slice
// asked for) runs below the UI thread and the GL rasterizer's threads; the
// work the user waits for once an interaction stops (the fine frame of a
// volume) runs just below the UI thread, ahead of all background work.
#pragma once

namespace isImageSDK {

// Lowers the calling thread's scheduling priority to background (nice 10
// above the process's own), once per thread: the thread yields the cores to
// the UI thread and the GL rasterizer whenever they have work, and has them
// when they are idle. A thread started by a refining thread keeps the
// refining priority it inherited, so the workers of a refining frame run
// at its level. On the UI thread (the process's first) it does nothing.
void runAsBackgroundThread();

// Sets the calling thread's priority to refining (nice 1 above the
// process's own), once per thread: it yields to the UI thread and runs ahead
// of background threads. Threads it starts inherit the level.
void runAsRefiningThread();

}  // namespace isImageSDK
