// Built into every executable of a sanitizer build.
//
// Libraries loaded with dlopen (libcurl, libmdb with GLib, libxlsxwriter) may
// keep thread-local data in dynamically allocated TLS. With this glibc, the
// leak checker's tracking of those blocks reads bogus bounds and the checker
// itself crashes at exit, failing a test that passed. Not tracking them keeps
// the leak check (static TLS, stacks, globals and the heap are still scanned).
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
