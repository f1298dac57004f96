// The message-box piece of the desktop back end. No toolkit types.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/types/wintypes.h"

class DesktopBoxes {
 public:
  virtual ~DesktopBoxes() = default;
  // Shows a box with the icon and buttons that Type asks for, in front of
  // the top form, and returns the answer (IDOK ...) once it is closed. Text
  // and Caption are Windows-1252. The keyboard focus goes back where it was.
  // A quit message taken meanwhile closes it with its close answer and stays
  // queued. GUI thread.
  virtual int Show(const std::string& Text, const std::string& Caption, UINT Type) = 0;
};

struct DesktopBoxButton {
  const char* Label;  // "_" before a mnemonic letter
  int Answer;         // IDOK ...
};

// The buttons that Type asks for, in order.
std::vector<DesktopBoxButton> DesktopBoxButtons(UINT Type);
// The answer of the default button (MB_DEFBUTTON2 and 3 move it from the
// first one).
int DesktopBoxDefaultAnswer(UINT Type);

// The toolkit's boxes (desktop_gtk_msgbox.cpp).
std::unique_ptr<DesktopBoxes> MakeGtkBoxes();
