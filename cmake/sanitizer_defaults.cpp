// Built into every executable of a sanitizer build (address, undefined and
// leak checks; or the thread sanitizer's).
//
// Libraries loaded with dlopen (libcurl, libmdb with GLib, libxlsxwriter) may
// keep thread-local data in dynamically allocated TLS. With this glibc, the
// leak checker's tracking of those blocks reads bogus bounds and the checker
// itself crashes at exit, failing a test that passed. Not tracking them keeps
// the leak check (static TLS, stacks, globals and the heap are still scanned).
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

// Graphviz 2.43 loses small blocks of every HTML-like label it lays out, and
// the text layout it uses (Pango, fontconfig) keeps its font caches to the
// end: leaks of those libraries, not of ours, so the schema diagram's tests
// and programs still fail on a leak of our own. Pango's markup strings are
// seen from GLib alone (the fast unwinder stops in GLib, which keeps no frame
// pointers), so GLib's own blocks are let go too.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgvc.so\n"
         "leak:libgvplugin_pango.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n";
}
// A program's standard error stays its own: no table of the suppressions used.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

// Pango loads fontconfig's caches on a thread of its own ("[pango] FcInit")
// when the schema diagram first lays out text; fontconfig, built without the
// thread sanitizer, hands them over by means it cannot see.
extern "C" const char* __tsan_default_suppressions() { return "race:libfontconfig.so\n"; }
