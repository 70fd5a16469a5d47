// Background work (volume rendering, decoding a series behind the one slice
// asked for) runs below the UI thread and the GL rasterizer's threads.
#pragma once

namespace isImageSDK {

// Lowers the calling thread's scheduling priority (nice 10), once per
// thread: the thread yields the cores to the UI thread and the GL
// rasterizer whenever they have work, and has them when they are idle.
void runAsBackgroundThread();

}  // namespace isImageSDK
