// Leaks are not checked at the end of these runs. Beyond the D-Bus library's own block (SDL2
// reaches it for the screen saver and input methods), Mesa's llvmpipe leaves two blocks that the
// sanitizer's unwinder cannot trace to any module, so no suppression can name them. The client's
// own leaks are checked where it runs headless (the sample run and the end-to-end tests).
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0:detect_leaks=0"; }
