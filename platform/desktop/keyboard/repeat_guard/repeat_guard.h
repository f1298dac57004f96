// A guardian for the X key repeat that the XTest injector switches off
// during a burst. The injector turns it back on itself on every way out but
// one: a SIGKILL leaves it off for the whole X session. So the injector
// starts quorvane-repeat-guard, a small separate process that only waits for
// this process to end and, if repeat was off at that moment, turns it back
// on. On every other way out the injector has turned it on already, told the
// guardian, and the guardian ends without touching the server.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

class KeyRepeatGuard {
 public:
  // Starts the guardian for XKB device Device (the keyboard whose repeat is
  // switched) on the X display named Display. Null when the guardian
  // program cannot be found or started: typing goes on unguarded. The
  // program is looked for beside the running executable, then in the
  // program's private library folder.
  static std::unique_ptr<KeyRepeatGuard> Start(const std::string& Display, int Device);

  // Ends the guardian (it does nothing more, repeat being on by then) and
  // reaps it.
  ~KeyRepeatGuard();
  KeyRepeatGuard(const KeyRepeatGuard&) = delete;
  KeyRepeatGuard& operator=(const KeyRepeatGuard&) = delete;

  // Tells the guardian that repeat is now off (before the request goes to
  // the server) or back on (once the request has been written to the
  // server). Never blocks the typing thread for long, never raises SIGPIPE.
  void RepeatOff() { Tell('0'); }
  void RepeatOn() { Tell('1'); }

  pid_t Pid() const { return Child; }

 private:
  KeyRepeatGuard(pid_t Child, int Socket) : Child(Child), Socket(Socket) {}
  void Tell(char State);

  pid_t Child;
  int Socket;  // our end; the guardian reads the other as standard input
};
