// End-to-end harness for GNOME's compositor: a private session bus, a
// stand-in org.freedesktop.locale1 that gives mutter the keyboard layout, a
// headless mutter, and on demand the real desktop portal
// (xdg-desktop-portal with its GNOME back end). The user's side goes through
// mutter's own remote-desktop interface: keys pressed as on the user's
// keyboard, which is how the tests answer the portal's consent dialog.
// Everything started here is ended by its process id when its object is
// destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

class GnomeSession {
 public:
  // Starts the bus, the layout's stand-in and mutter with Layout (us, de...);
  // returns once mutter answers on the bus and its Wayland socket is there.
  // Throws std::runtime_error otherwise.
  explicit GnomeSession(const std::string& Layout);
  ~GnomeSession();
  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  // Environment for a client: the private bus, XDG_RUNTIME_DIR,
  // WAYLAND_DISPLAY, a HOME and XDG folders of the session's own, DISPLAY
  // removed.
  std::map<std::string, std::string> Env() const;
  const std::string& Folder() const { return Dir; }

  // Starts xdg-desktop-portal-gnome, then xdg-desktop-portal, and returns
  // once the portal offers its remote desktop on the bus.
  void StartPortal();
  // Ends the portal (not its GNOME back end), as a crash would.
  void KillPortal();
  // Waits until the portal's consent dialog is shown and has the focus;
  // false when it did not appear within Timeout.
  bool WaitForConsentDialog(std::chrono::milliseconds Timeout = std::chrono::seconds(60));
  // Whether the last consent dialog shown has closed.
  bool ConsentDialogClosed() const;
  // How many consent dialogs have been shown so far.
  std::size_t ConsentDialogs() const;

  // Presses chords on the user's keyboard: each "Alt_L+s" presses its keys
  // in order and releases them in reverse; names are X keysym names. The
  // first call makes the keyboard, whose first key mutter may drop: it taps
  // Shift until the focused window, whose Wayland events are logged in
  // WatchLog (WAYLAND_DEBUG=client), has seen it.
  void UserKeys(const std::vector<std::string>& Chords, const std::string& WatchLog);
  // The log of the portal's dialogs, for UserKeys.
  std::string PortalLog() const { return Dir + "/portal-gnome.log"; }

 private:
  std::string Dir;
  std::string BusAddress;
  pid_t BusPid = -1;
  pid_t LocalePid = -1;
  pid_t MutterPid = -1;
  pid_t PortalGnomePid = -1;
  pid_t PortalPid = -1;
  GDBusConnection* Bus = nullptr;
  std::string UserSession;  // mutter's remote-desktop session for UserKeys
};

// quorvane-textrec on the session, its log and its whole text in files.
class TextRecorder {
 public:
  // Starts the window; returns once it has been mapped (with no keyboard on
  // the seat yet it cannot have the focus).
  explicit TextRecorder(const GnomeSession& Session);
  ~TextRecorder();
  TextRecorder(const TextRecorder&) = delete;
  TextRecorder& operator=(const TextRecorder&) = delete;

  // The text in the window now (UTF-8).
  std::string Text() const;
  // Waits until the text is Expected; false after Timeout.
  bool WaitText(const std::string& Expected, std::chrono::milliseconds Timeout = std::chrono::seconds(60)) const;
  std::string Log() const;

 private:
  std::string LogPath, TextPath;
  pid_t Pid = -1;
};
