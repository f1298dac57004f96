/*
 * Starts a recorder program with its standard output on a pipe and turns each line it prints into
 * an event for the caller's handler. The constructor returns only once the line "ready" has
 * arrived. From then on a reader thread parses the output and calls the handler with the lock
 * held, so a condition passed to WaitIdleBounded can read what the handler writes without a lock
 * of its own. Stopping ends the child first, since that closes the pipe and lets the reader
 * finish.
 */
#include "tests/soak/keyrec_stream.h"

#include "tests/x11_harness/x11_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

// Empty fields are kept, so "a\t\tb" gives three. The views point into Line, which must outlive
// them.
std::vector<std::string_view> SplitTabs(std::string_view Line) {
  std::vector<std::string_view> F;
  for (;;) {
    auto Tab = Line.find('\t');
    F.push_back(Line.substr(0, Tab));
    if (Tab == std::string_view::npos) return F;
    Line.remove_prefix(Tab + 1);
  }
}

}  // namespace

KeyrecStream::KeyrecStream(const std::string& Display, const std::string& KeyrecPath, Handler Handle)
    : OnEvent(std::move(Handle)) {
  int Fds[2];
  if (pipe2(Fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> EnvStrings;
  for (char** E = environ; *E; ++E)
    if (std::strncmp(*E, "DISPLAY=", 8) != 0) EnvStrings.push_back(*E);
  EnvStrings.push_back("DISPLAY=" + Display);
  std::vector<char*> Envp;
  for (auto& S : EnvStrings) Envp.push_back(S.data());
  Envp.push_back(nullptr);
  std::string Program = KeyrecPath;
  char* Argv[] = {Program.data(), nullptr};

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Fds[1], 1);
  int Rc = posix_spawn(&Child, Program.c_str(), &Actions, nullptr, Argv, Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  // The parent's write end has to go, or the reader would never see end of file after the child
  // exits.
  close(Fds[1]);
  if (Rc != 0) {
    close(Fds[0]);
    throw std::runtime_error("cannot start " + Program + ": " + std::strerror(Rc));
  }
  Output = Fds[0];
  LastEvent = std::chrono::steady_clock::now();
  Reader = std::thread([this] { ReadLoop(); });
  std::unique_lock G(Lock);
  if (!Changed.wait_for(G, std::chrono::seconds(20), [&] { return Ready || Ended; }) || !Ready) {
    // The reader needs the lock to finish, so joining it in Stop while holding the lock would
    // deadlock. Stop is called here because no destructor runs when a constructor throws.
    G.unlock();
    Stop();
    throw std::runtime_error("quorvane-keyrec did not take the focus");
  }
}

KeyrecStream::~KeyrecStream() { Stop(); }

void KeyrecStream::Stop() {
  if (Child > 0) {
    kill(Child, SIGTERM);
    waitpid(Child, nullptr, 0);
    Child = -1;
  }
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
    std::size_t Start = 0;
    for (std::size_t Eol; (Eol = Pending.find('\n', Start)) != std::string::npos; Start = Eol + 1)
      HandleLine(Pending.substr(Start, Eol - Start));
    // A line cut off by the end of a read stays in Pending until its newline comes.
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
  std::vector<std::string_view> F = SplitTabs(Line);
  if (F.size() == 2 && F[0] == "focus" && F[1] == "out") ++Losses;
  if (F.size() != 5 || (F[0] != "press" && F[0] != "release")) return;
  KeyrecEvent E;
  E.Press = F[0] == "press";
  E.Keycode = static_cast<unsigned>(std::stoul(std::string(F[1])));
  E.Keysym = F[2];
  E.Text = UnescapeKeyrecText(std::string(F[3]));
  E.State = static_cast<unsigned>(std::stoul(std::string(F[4]), nullptr, 16));
  E.When = Now;
  LastEvent = Now;
  if (OnEvent) OnEvent(E);
}

bool KeyrecStream::WaitIdleBounded(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout) {
  const auto Start = std::chrono::steady_clock::now();
  std::unique_lock G(Lock);
  for (;;) {
    if (Condition()) return true;
    if (Ended) return false;
    // Each key event moves the deadline: with a timeout of 30 s, an event 25 s after the start
    // allows waiting until 55 s. An event from before the call cannot shorten the wait.
    auto Deadline = std::max(LastEvent, Start) + Timeout;
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    Changed.wait_until(G, Deadline);
  }
}

int KeyrecStream::FocusLosses() {
  std::lock_guard G(Lock);
  return Losses;
}
