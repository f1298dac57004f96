// The notification-area piece of the desktop back end, and what a tray
// implementation may use of the rest of the back end. No toolkit types.
//
// A tray derives from DesktopTray and comes with a factory of the
// DesktopTrayFactory shape, which returns null when its kind of tray cannot
// serve in this session, so the next kind is tried. Add, Modify and Delete
// run on the GUI thread and are called only for what the shell call allows:
// Add for an icon (Wnd, Id) not yet added, Modify and Delete for one that
// is. The record handed over is the whole icon as it now stands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
};

// Makes a tray on the GUI thread, or null when this kind cannot serve here.
using DesktopTrayFactory = std::unique_ptr<DesktopTray> (*)();

// The image of Icon at Size x Size pixels, row by row, 0xAARRGGBB with
// straight alpha: the icon's image of that size, else the nearest larger one
// scaled down (whole multiples stay sharp), else the largest scaled up. An
// icon with no image gives a transparent square. Any thread.
std::vector<std::uint32_t> DesktopIconPixels(HICON Icon, int Size);

// Posts MouseMessage (WM_MOUSEMOVE ... WM_MBUTTONDBLCLK) for Icon to its
// window as the callback message, as it stands. Any thread.
void DesktopTrayPost(const DesktopTrayIcon& Icon, UINT MouseMessage);
