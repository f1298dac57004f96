// The tray presence of the program: the icon with its tip and its menu
// "Configurar" / "Desativar", built by the main block before the message
// loop and released after it, and the handlers of the two commands.
#pragma once

#include "platform/classes/classes.h"

class TZtTrayIcon;
class TForm1;

// Carries the two command handlers, so that they can be bound as event
// pairs; it has no state.
class TTrayRecvEvent : public TObject {
 public:
  // "Configurar" and the icon's double click: opens a new configuration
  // dialog and returns when it has closed.
  void ConfigurarClick(TObject* Sender);
  // "Desativar": asks the main loop to end (quit code 0).
  void DesativarClick(TObject* Sender);
};

// Made by TraySetUp, freed by TrayTearDown; null outside that span.
extern TZtTrayIcon* TrayIcon;
extern TTrayRecvEvent* TrayEvents;
// The dialog that ConfigurarClick made last, while it is open; null when no
// dialog is open.
extern TForm1* Form1;

// The icon's tip.
inline constexpr char TrayHint[] = "Quorvane - Driver para leitores seriais";

// Builds the tray icon with its menu. Runs on the main thread before the loop.
void TraySetUp();

// Frees what TraySetUp built: the icon leaves the notification area. Runs on
// the main thread after the loop, also when the loop was left by a failure.
void TrayTearDown();
