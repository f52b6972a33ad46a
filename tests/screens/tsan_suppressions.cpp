// Libraries below the client that are not built with ThreadSanitizer and whose own reports are
// noise (a hook the sanitizer looks for; unused in other builds). Our threads' accesses to our own
// data stay checked.
// - Mesa's software rasteriser (swrast_dri.so, llvmpipe): its worker threads hand work and fences
//   over through futexes the sanitizer cannot see, so it reports races on Mesa's own objects (a
//   context's mutex locked by a worker, destroyed by the render thread after the fence). The
//   LLVM it compiles shaders with is the same: its locks (reported at address 0, so lost to the
//   sanitizer's bookkeeping) come out as taken in both orders around our frame lock.
// - libX11 over libxcb: the display lock and xcb's socket lock are handed between the two
//   libraries (xcb_take_socket calls back into libX11), which the sanitizer reads as the two
//   taken in both orders when the window is made on one thread and pumped on another.
extern "C" const char* __tsan_default_suppressions() {
    return "race:swrast_dri.so\n"
           "deadlock:libLLVM\n"
           "deadlock:libxcb.so.1\n";
}
