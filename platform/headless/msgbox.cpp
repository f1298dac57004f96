#include "platform/headless/msgbox.h"

#include <mutex>

#include "platform/msgbox/msgbox_backend.h"

namespace {

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
std::vector<HeadlessMessageBox>& Boxes() {
  static auto* b = new std::vector<HeadlessMessageBox>;  // never destroyed: other threads may still show boxes at exit
  return *b;
}
HeadlessMessageBoxHandler& Handler() {
  static auto* h = new HeadlessMessageBoxHandler;
  return *h;
}

}  // namespace

void SetHeadlessMessageBoxHandler(HeadlessMessageBoxHandler NewHandler) {
  std::lock_guard g(Lock());
  Handler() = std::move(NewHandler);
}

std::vector<HeadlessMessageBox> HeadlessMessageBoxes() {
  std::lock_guard g(Lock());
  return Boxes();
}

void ClearHeadlessMessageBoxes() {
  std::lock_guard g(Lock());
  Boxes().clear();
}

int BackendMessageBox(HWND Owner, const std::string& Text, const std::string& Caption, UINT Type) {
  HeadlessMessageBox Box{Owner, Text, Caption, Type};
  HeadlessMessageBoxHandler Answer;
  {
    std::lock_guard g(Lock());
    Boxes().push_back(Box);
    Answer = Handler();
  }
  // Answered outside the lock so a handler may block like a user would.
  return Answer ? Answer(Box) : IDOK;
}
