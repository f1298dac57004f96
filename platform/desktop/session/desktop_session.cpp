#include "platform/desktop/session/desktop_session.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> ForceX11{false};
// The GUI's finding; Decided is set after Wayland, so a reader that sees
// Decided also sees the finding.
std::atomic<bool> Wayland{false};
std::atomic<bool> Decided{false};

}  // namespace

void DesktopForceX11(bool Force) { ForceX11.store(Force); }

bool DesktopX11Forced() { return ForceX11.load(); }

bool DesktopWaylandSession() {
  if (Decided.load()) return Wayland.load();
  const char* Display = std::getenv("WAYLAND_DISPLAY");
  return Display && *Display && !ForceX11.load();
}

void DesktopNoteSession(bool OnWayland) {
  Wayland.store(OnWayland);
  Decided.store(true);
}

bool DesktopIsMainThread() { return getpid() == static_cast<pid_t>(syscall(SYS_gettid)); }
