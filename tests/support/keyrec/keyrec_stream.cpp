/*
 * Runs a child with its standard output on a pipe and turns the lines read from it into handler
 * calls. The constructor spawns the child, starts the reader thread, then blocks until that thread
 * has seen "ready" or the end of the output. One mutex guards the flags, the loss count and the
 * time of the last event; the reader signals the condition variable after each batch it has
 * handled.
 */
#include "tests/support/keyrec/keyrec_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "tests/support/process/process.h"

KeyrecStream::KeyrecStream(const std::string& Display, const std::string& KeyrecPath, Handler Handle,
                           const std::vector<std::string>& Args)
    : OnEvent(std::move(Handle)) {
  int Fds[2];
  if (pipe2(Fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ProcessOptions Options;
  Options.Env = {{"DISPLAY", Display}};
  Options.StdoutFd = Fds[1];
  Options.StderrFd = STDERR_FILENO;  // its complaints show in the test's output
  try {
    std::vector<std::string> Argv{KeyrecPath};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    Child = StartProcess(Argv, Options);
  } catch (...) {
    close(Fds[0]);
    close(Fds[1]);
    throw;
  }
  // While this copy of the write end stayed open, read would not return 0 after the child's end,
  // and the reader would hang.
  close(Fds[1]);
  Output = Fds[0];
  LastEvent = std::chrono::steady_clock::now();
  Reader = std::thread([this] { ReadLoop(); });
  std::unique_lock G(Lock);
  if (!Changed.wait_for(G, std::chrono::seconds(20), [&] { return Ready || Ended; }) || !Ready) {
    // Stop joins the reader, which needs the lock to set Ended. It is called by hand because no
    // destructor runs when a constructor throws.
    G.unlock();
    Stop();
    throw std::runtime_error("quorvane-keyrec did not take the focus");
  }
}

KeyrecStream::~KeyrecStream() { Stop(); }

void KeyrecStream::Stop() {
  // The child's end closes the pipe, which ends the reader; only after the join may Output be
  // closed.
  StopProcess(Child);
  Child = -1;
  if (Reader.joinable()) Reader.join();
  if (Output >= 0) close(Output);
  Output = -1;
}

void KeyrecStream::ReadLoop() {
  std::string Pending;
  char Buf[65536];
  for (;;) {
    ssize_t N = read(Output, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Pending.append(Buf, static_cast<std::size_t>(N));
    std::lock_guard G(Lock);
    // A read can stop inside a line: of "ready\nfoc", "foc" stays in Pending for the next one.
    std::size_t Start = 0;
    for (std::size_t Eol; (Eol = Pending.find('\n', Start)) != std::string::npos; Start = Eol + 1)
      HandleLine(Pending.substr(Start, Eol - Start));
    Pending.erase(0, Start);
    Changed.notify_all();
  }
  std::lock_guard G(Lock);
  Ended = true;
  Changed.notify_all();
}

// Called with the lock held.
void KeyrecStream::HandleLine(const std::string& Line) {
  auto Now = std::chrono::steady_clock::now();
  if (Line == "ready") {
    Ready = true;
    return;
  }
  if (Line == "focus\tout") ++Losses;
  std::optional<KeyRecord> R = ParseKeyrecLine(Line);
  if (!R) return;
  KeyrecEvent E{std::move(*R), Now};
  LastEvent = Now;
  if (OnEvent) OnEvent(E);
}

bool KeyrecStream::WaitIdleBounded(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout) {
  const auto Start = std::chrono::steady_clock::now();
  std::unique_lock G(Lock);
  for (;;) {
    if (Condition()) return true;
    if (Ended) return false;
    // With a Timeout of 5 s, an event read 3 s after Start moves the deadline to 8 s. Condition
    // runs with the lock held, so it must not call FocusLosses.
    auto Deadline = std::max(LastEvent, Start) + Timeout;
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    Changed.wait_until(G, Deadline);
  }
}

int KeyrecStream::FocusLosses() {
  std::lock_guard G(Lock);
  return Losses;
}
