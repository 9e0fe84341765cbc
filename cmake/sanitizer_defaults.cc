// Defaults of the AddressSanitizer runtime in the sanitized builds, linked
// into every executable they make (vn, the test server, the tests); what
// ASAN_OPTIONS names still overrides them.
//
// intercept_tls_get_addr=0: the runtime's record of the thread-local blocks
// that dlopen'ed libraries take (libjq's, behind --jq) guesses each block's
// bounds from the bytes just before it, and when the block happens to sit 16
// bytes into a page it takes unrelated bytes for a header: the leak check at
// exit then scans a range that starts near address 0, its tracer dies of
// SIGSEGV and the run fails ("LeakSanitizer has encountered a fatal error"),
// one or two runs in 1,000 of "vn status --jq". Left off, the leak check still
// sees those blocks, as allocations of the dynamic linker that it treats as
// reachable and scans.
extern "C" __attribute__((visibility("default"), used)) const char*
__asan_default_options() {
  return "intercept_tls_get_addr=0";
}
