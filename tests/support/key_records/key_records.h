// What quorvane-keyrec logs, one key event a line ("press" or "release",
// key code, keysym name, escaped text, modifier mask, tab-separated), and
// what the tests ask of a list of such events. No window system here: the
// X11 recorder window and wev's log under sway both come to these records.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct KeyRecord {
  bool Press = false;
  unsigned Keycode = 0;
  std::string Keysym;  // name, "NoSymbol" when none
  std::string Text;    // UTF-8 typed by a press
  unsigned State = 0;  // modifier mask of the event
};

// The text field of a quorvane-keyrec line back to its bytes ("\\" and "\xHH").
std::string UnescapeKeyrecText(const std::string& Text);

// One line of the log (without its newline); nullopt for lines that are no
// key event ("ready", focus changes).
std::optional<KeyRecord> ParseKeyrecLine(std::string_view Line);
// Every key event of a log; a last line not yet ended is left out, as the
// recorder may still be writing it.
std::vector<KeyRecord> ParseKeyrecLog(const std::string& Text);

// Waits until Read() holds the Count-th press of Keysym and its release and
// returns the events up to that release; throws after Timeout with Log().
std::vector<KeyRecord> WaitEventsThrough(const std::function<std::vector<KeyRecord>()>& Read,
                                         const std::function<std::string()>& Log, const std::string& Keysym,
                                         int Count, std::chrono::milliseconds Timeout);

// What Events typed, in order.
std::string TypedText(const std::vector<KeyRecord>& Events);
// Key codes pressed in Events and not released.
std::vector<unsigned> KeysLeftDown(const std::vector<KeyRecord>& Events);
