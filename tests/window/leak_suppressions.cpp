// The system's D-Bus library (SDL2 reaches it for the screen saver and input methods) keeps one
// allocation of its own past the process's end: not the engine's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
