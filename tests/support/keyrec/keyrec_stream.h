// quorvane-keyrec on a display with its log read through a pipe as it is
// written, each event stamped with the moment it was read. For long runs and
// timing: nothing is kept unless the caller keeps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "tests/support/key_records/key_records.h"

struct KeyrecEvent : KeyRecord {
  std::chrono::steady_clock::time_point When;  // when this side read it
};

class KeyrecStream {
 public:
  using Handler = std::function<void(const KeyrecEvent&)>;
  // Starts keyrec on Display and waits until its window has the focus;
  // throws std::runtime_error when it does not. OnEvent runs on the
  // stream's own thread, under the stream's lock, for every key event.
  // Args go to keyrec before its own (-x: a plain Xlib client).
  KeyrecStream(const std::string& Display, const std::string& KeyrecPath, Handler OnEvent,
               const std::vector<std::string>& Args = {});
  ~KeyrecStream();
  KeyrecStream(const KeyrecStream&) = delete;
  KeyrecStream& operator=(const KeyrecStream&) = delete;

  // Evaluates Condition under the stream's lock after each batch of events
  // until it holds (true) or Timeout passes (false). Timeout is counted from
  // the last event read, so a long run that keeps moving is not cut off.
  bool WaitIdleBounded(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout);
  // Times the window lost the focus; typing then went elsewhere.
  int FocusLosses();
  pid_t Pid() const { return Child; }

 private:
  void Stop();
  void ReadLoop();
  void HandleLine(const std::string& Line);

  Handler OnEvent;
  pid_t Child = -1;
  int Output = -1;
  std::mutex Lock;
  std::condition_variable Changed;
  bool Ready = false;
  bool Ended = false;
  int Losses = 0;
  std::chrono::steady_clock::time_point LastEvent;
  std::thread Reader;
};
