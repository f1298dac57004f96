#include "platform/desktop/keyboard/repeat_guard/repeat_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/runtime/runtime.h"

extern char** environ;

namespace {

constexpr char ProgramName[] = "quorvane-repeat-guard";

std::string FindProgram() {
  std::string Folder = ProgramFolder();
  if (Folder.empty()) return {};
  std::vector<std::string> Candidates{Folder + ProgramName};
#ifdef QUORVANE_HELPER_DIR
  Candidates.push_back(Folder + QUORVANE_HELPER_DIR "/" + ProgramName);
#endif
  for (const std::string& C : Candidates)
    if (access(C.c_str(), X_OK) == 0) return C;
  return {};
}

}  // namespace

std::unique_ptr<KeyRepeatGuard> KeyRepeatGuard::Start(const std::string& Display, int Device) {
  std::string Program = FindProgram();
  if (Program.empty()) return nullptr;
  int Pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return nullptr;
  // Our end does not block: a guardian that stops reading must not stall
  // the typing.
  fcntl(Pair[0], F_SETFL, fcntl(Pair[0], F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t Files;
  posix_spawnattr_t Attr;
  posix_spawn_file_actions_init(&Files);
  posix_spawnattr_init(&Attr);
  posix_spawn_file_actions_adddup2(&Files, Pair[1], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&Files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of ours (the serial port above all) may stay open in it.
  posix_spawn_file_actions_addclosefrom_np(&Files, STDERR_FILENO + 1);
  // Its own process group: a Ctrl+C at the terminal is for the driver, which
  // then restores repeat itself. Default signals and none blocked, whatever
  // the typing thread has.
  sigset_t None, All;
  sigemptyset(&None);
  sigfillset(&All);
  posix_spawnattr_setsigmask(&Attr, &None);
  posix_spawnattr_setsigdefault(&Attr, &All);
  posix_spawnattr_setpgroup(&Attr, 0);
  posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::string DeviceText = std::to_string(Device);
  std::vector<char*> Argv{const_cast<char*>(ProgramName), const_cast<char*>(Display.c_str()),
                          DeviceText.data(), nullptr};
  pid_t Child = -1;
  int Failed = posix_spawn(&Child, Program.c_str(), &Files, &Attr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Files);
  posix_spawnattr_destroy(&Attr);
  close(Pair[1]);
  if (Failed != 0) {
    close(Pair[0]);
    return nullptr;
  }
  return std::unique_ptr<KeyRepeatGuard>(new KeyRepeatGuard(Child, Pair[0]));
}

KeyRepeatGuard::~KeyRepeatGuard() {
  close(Socket);
  while (waitpid(Child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void KeyRepeatGuard::Tell(char State) {
  // One byte into an almost empty socket: it fits unless the guardian has
  // died, and then there is nobody to tell.
  while (send(Socket, &State, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}
