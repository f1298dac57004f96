// Work that other threads hand to the desktop's GUI thread, against a
// private Xvfb: it runs there while the GUI thread waits in GetMessageA,
// the caller gets its failure back, and many callers at once leave nothing
// behind (run it in a thread-sanitizer build too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/kernel/kernel.h"
#include "platform/messages/messages.h"
#include "platform/runtime/runtime.h"
#include "tests/support/x11/x11_harness.h"

namespace {

TEST(desktop_gui_thread, JobsFromOtherThreadsRunThereAndReturnTheirFailures) {
  PrivateXvfb Server;
  setenv("DISPLAY", Server.Name().c_str(), 1);
  std::string Error;
  ASSERT_TRUE(DesktopGuiStart(&Error)) << Error;

  constexpr int Callers = 4, JobsEach = 300;
  const DWORD Gui = GetCurrentThreadId();
  std::atomic<int> Ran{0}, OffGuiThread{0}, FailuresBack{0};
  std::vector<std::thread> Threads;
  for (int C = 0; C < Callers; ++C) {
    Threads.emplace_back([&] {
      for (int J = 0; J < JobsEach; ++J) {
        try {
          // Each job's state lives on this stack and is gone as soon as
          // the call returns.
          int Local = 0;
          EXPECT_TRUE(DesktopRunOnGuiThread([&] {
            if (!DesktopOnGuiThread()) ++OffGuiThread;
            Local = J;
            ++Ran;
            if (J % 50 == 0) throw Exception("job failed");
          }));
          EXPECT_EQ(Local, J);
        } catch (const Exception& E) {
          EXPECT_EQ(E.Message(), "job failed");
          ++FailuresBack;
        }
      }
      PostThreadMessageA(Gui, WM_USER, 0, 0);
    });
  }
  int Finished = 0;
  MSG Msg;
  while (Finished < Callers && GetMessageA(&Msg, 0, 0, 0) > 0)
    if (Msg.message == WM_USER) ++Finished;
  for (auto& T : Threads) T.join();

  EXPECT_EQ(Ran.load(), Callers * JobsEach);
  EXPECT_EQ(OffGuiThread.load(), 0);
  EXPECT_EQ(FailuresBack.load(), Callers * (JobsEach / 50));
}

}  // namespace
