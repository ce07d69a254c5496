// Start of a program to its main window shown and painted, seen from the X
// server (Xvfb or any display): the window's map and the first drawing into
// it (the DAMAGE extension, loaded at run time). With --settle the program
// stays until its window has not been drawn into for that long (a project
// opened, its panels filled); then its memory is read, it is ended and the
// figures printed. The same for any program, so that two can be compared:
//   window_paint_time [--settle MS] [--min-size WxH] -- COMMAND [ARG ...]
// Run under farm-bench for A B A B:
//   farm-bench --vs 'window_paint_time -- OTHER FILE' -- window_paint_time -- dorvan project=Demo
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using DamageHandle = XID;

// What the DAMAGE event carries, as the extension's library lays it out.
struct TDamageNotify {
  int type;
  unsigned long serial;
  Bool send_event;
  Display* display;
  Drawable drawable;
  DamageHandle damage;
  int level;
  Bool more;
  Time timestamp;
  XRectangle area;
  XRectangle geometry;
};

struct TDamageLibrary {
  Bool (*QueryExtension)(Display*, int*, int*) = nullptr;
  Status (*QueryVersion)(Display*, int*, int*) = nullptr;
  DamageHandle (*Create)(Display*, Drawable, int) = nullptr;
  void (*Subtract)(Display*, DamageHandle, XID, XID) = nullptr;
  bool Load() {
    void* lib = dlopen("libXdamage.so.1", RTLD_NOW);
    if (!lib) return false;
    QueryExtension = reinterpret_cast<decltype(QueryExtension)>(dlsym(lib, "XDamageQueryExtension"));
    QueryVersion = reinterpret_cast<decltype(QueryVersion)>(dlsym(lib, "XDamageQueryVersion"));
    Create = reinterpret_cast<decltype(Create)>(dlsym(lib, "XDamageCreate"));
    Subtract = reinterpret_cast<decltype(Subtract)>(dlsym(lib, "XDamageSubtract"));
    return QueryExtension && QueryVersion && Create && Subtract;
  }
};
constexpr int kReportNonEmpty = 3;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A field of /proc/PID/status in kB (VmHWM: the peak resident set).
long StatusKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

int Usage() {
  std::fprintf(stderr, "usage: window_paint_time [--settle MS] [--min-size WxH] -- COMMAND [ARG ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int settleMs = 0, minWidth = 300, minHeight = 200, timeoutMs = 20000;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--settle" && i + 1 < argc) {
      settleMs = std::atoi(argv[++i]);
    } else if (a == "--min-size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &minWidth, &minHeight) != 2) return Usage();
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();

  // A server still taking down the last run's client may refuse for a moment.
  Display* display = XOpenDisplay(nullptr);
  for (int tries = 0; !display && tries < 100; ++tries) {
    usleep(20000);
    display = XOpenDisplay(nullptr);
  }
  if (!display) {
    std::fprintf(stderr, "window_paint_time: no display (DISPLAY=%s)\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 2;
  }
  TDamageLibrary damage;
  int damageEvent = 0, damageError = 0, major = 1, minor = 1;
  if (!damage.Load() || !damage.QueryExtension(display, &damageEvent, &damageError) ||
      !damage.QueryVersion(display, &major, &minor)) {
    std::fprintf(stderr, "window_paint_time: the display has no DAMAGE extension (or libXdamage.so.1 is missing)\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[i], argv + i);
    std::fprintf(stderr, "window_paint_time: cannot start %s: %s\n", argv[i], std::strerror(errno));
    _exit(127);
  }
  if (child < 0) return 2;

  std::set<Window> mainWindows;
  Clock::time_point mapped{}, firstPaint{}, lastPaint{};
  bool haveMap = false, havePaint = false, exited = false;
  int status = 0;
  const int fd = ConnectionNumber(display);
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
        // Watched from its creation: a paint right after the map is not missed.
        damage.Create(display, event.xcreatewindow.window, kReportNonEmpty);
      } else if (event.type == MapNotify && event.xmap.event == root) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, event.xmap.window, &a) && a.width >= minWidth && a.height >= minHeight &&
            !a.override_redirect) {
          mainWindows.insert(event.xmap.window);
          if (!haveMap) mapped = Clock::now(), haveMap = true;
        }
      } else if (event.type == damageEvent) {
        const auto& d = reinterpret_cast<const TDamageNotify&>(event);
        damage.Subtract(display, d.damage, None, None);  // the next drawing reports again
        if (mainWindows.count(d.drawable)) {
          lastPaint = Clock::now();
          if (!havePaint) firstPaint = lastPaint, havePaint = true;
        }
      }
    }
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (havePaint && Ms(lastPaint, now) >= settleMs) break;
    if (Ms(start, now) > timeoutMs) break;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 1);
  }

  const long peakKb = exited ? -1 : StatusKb(child, "VmHWM");
  const long rssKb = exited ? -1 : StatusKb(child, "VmRSS");
  if (!exited) {
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
  }
  if (!havePaint) {
    std::fprintf(stderr, "window_paint_time: %s\n",
                 exited ? "the program ended before its window was painted" : "no main window painted in time");
    return 1;
  }
  std::printf("mapped %.1f ms, first paint %.1f ms", Ms(start, mapped), Ms(start, firstPaint));
  if (settleMs > 0) std::printf(", settled %.1f ms", Ms(start, lastPaint));
  std::printf(", memory %ld MB (peak %ld MB)\n", rssKb / 1024, peakKb / 1024);
  return 0;
}
