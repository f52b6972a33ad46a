// The UPnP library reads the numbers of a gateway's HTTP answer with strtol in place, in a buffer
// that holds no NUL after the answer; strtol stops at the first non-digit, but strict string
// checks take the whole string and report the read past the buffer: not the engine's to mend.
extern "C" const char* __asan_default_suppressions() { return "interceptor_via_lib:libminiupnpc.so\n"; }
