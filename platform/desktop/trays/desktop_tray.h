// The notification-area piece of the desktop back end, and what a tray
// implementation may use of the rest of the back end. No toolkit types.
//
// How a tray is written (the XEmbed one, xembed/xembed_tray.cpp, is the
// model):
// - Derive from DesktopTray in a folder of its own below trays/, with a
//   CMakeLists.txt that adds its sources to quorvane_desktop_trays, and give
//   it a factory of the DesktopTrayFactory shape. The factory returns null
//   when its kind of tray can never serve in this session (an X11 tray on
//   Wayland, say), so the next one in the list is tried.
// - Add the factory to the list in desktop_trays.h, in order of preference.
//   That line is the only other change.
// - A tray that exists but cannot show icons yet (no panel on the bus) says
//   so through Serving, and calls ServingChanged when that changes: the
//   pieces then move every icon to the most preferred tray that serves. A
//   tray never holds another tray.
// - Add, Modify and Delete run on the GUI thread and are only called for
//   what the shell call allows: Add for an icon (Wnd, Id) not yet added,
//   Modify and Delete for one that is. The record handed over is the whole
//   icon as it now stands; a tray keeps what it needs of it. The icon's
//   pixels come from DesktopIconPixels at whatever sizes the host wants.
// - Mouse actions on the icon go to the program through DesktopTrayButton
//   (the press and release of a button as the user made them: double clicks
//   are decided there, the same way for every tray) or, for a host that
//   reports finished gestures, DesktopTrayPost with the mouse message
//   itself. Both post the icon's callback message to its window through the
//   message core; the tray component answers on the GUI thread.
// - A tray never opens a menu by itself. A right click reaches the tray
//   component, which pops its menu up through the menu piece (desktop_menus.h).
//   A tray whose host draws the menu (a menu exported on the session bus)
//   installs a menu piece of its own with DesktopUseMenus.
// - Shared state (the last click, "the user turned away") lives in
//   desktop_gui_state.h; a tray writes clicks there only through
//   DesktopTrayButton and DesktopTrayHostClick, and never reaches into
//   another piece.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/shell.h"  // NIF_*
#include "platform/types/wintypes.h"

// One icon as the program last described it.
struct DesktopTrayIcon {
  HWND Wnd = 0;
  UINT Id = 0;
  UINT CallbackMessage = 0;  // 0: mouse actions are not reported
  HICON Icon = 0;            // the image: see DesktopIconPixels
  std::string Tip;           // UTF-8; empty for none
};

class DesktopTray {
 public:
  virtual ~DesktopTray() = default;
  // What kind of tray this is ("XEmbed", ...), for messages.
  virtual const char* Name() const = 0;
  // Icon (Wnd, Id) enters the notification area. False when it cannot be
  // shown at all; an icon waiting for a tray to start counts as shown.
  virtual bool Add(const DesktopTrayIcon& Icon) = 0;
  // The fields named by Changed (NIF_MESSAGE, NIF_ICON, NIF_TIP) are new.
  virtual void Modify(const DesktopTrayIcon& Icon, UINT Changed) = 0;
  // The icon leaves the notification area.
  virtual void Delete(const DesktopTrayIcon& Icon) = 0;
  // Whether icons added now are shown (or will be once a tray application
  // runs, for the kinds that wait for one). A tray whose host may appear
  // later answers false until it has.
  virtual bool Serving() const { return true; }

  // Called (GUI thread) when Serving may have changed; set by the pieces.
  void OnServingChanged(std::function<void()> Listener) { ServingListener = std::move(Listener); }

 protected:
  void ServingChanged() {
    if (ServingListener) ServingListener();
  }

 private:
  std::function<void()> ServingListener;
};

// Makes a tray on the GUI thread, or null when this kind cannot serve here.
using DesktopTrayFactory = std::unique_ptr<DesktopTray> (*)();

// --- What a tray may use -----------------------------------------------------

// The image of Icon at Size x Size pixels, row by row, 0xAARRGGBB with
// straight alpha: the icon's image of that size, else the nearest larger one
// scaled down (whole multiples stay sharp), else the largest scaled up. An
// icon with no image gives a transparent square. Any thread.
std::vector<std::uint32_t> DesktopIconPixels(HICON Icon, int Size);

enum class DesktopMouseAction { Press, Release };

// A button (1 left, 2 middle, 3 right) went down or up on icon Icon at root
// position X, Y; Time is the event's time in milliseconds on the host's
// clock. A second press of the same button within the double-click time and
// distance is reported as the double-click message, a third starts afresh,
// and a press after the user turned to a menu, a form or a box never counts
// as a second one. GUI thread.
void DesktopTrayButton(const DesktopTrayIcon& Icon, DesktopMouseAction Action, int Button, std::uint32_t Time, int X,
                       int Y);

// Posts MouseMessage (WM_MOUSEMOVE ... WM_MBUTTONDBLCLK) for Icon to its
// window as the callback message, as it stands. Any thread.
void DesktopTrayPost(const DesktopTrayIcon& Icon, UINT MouseMessage);

// A host that reports finished gestures with a position (a panel on the
// bus) tells here where the user clicked, before posting the messages: the
// tray component reads the pointer while it handles them, and on such a
// host the pointer may be elsewhere or unknown (Wayland). GUI thread.
void DesktopTrayHostClick(int X, int Y);

// Forgets the click history of an icon that has left the notification area.
// GUI thread.
void DesktopTrayForgetClicks(HWND Wnd, UINT Id);
