#include "serial/reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/headless/msgbox.h"
#include "platform/runtime/runtime.h"
#include "serial/serlib_import.h"

namespace {

// A scripted serial library: characters waiting on the line, optionally
// preceded by forced readiness answers; plus a recording SendKeys.
struct TFakeLine {
  std::mutex Lock;
  std::condition_variable Changed;
  std::int32_t OpenResult = 7;
  std::vector<TPortSettings> Opens;
  int Closes = 0;
  int ReadyCalls = 0;
  std::deque<bool> ForcedReady;  // answered first, one per call
  std::string Waiting;
  std::vector<std::string> Bursts;
  std::function<void(std::string_view)> OnBurst;  // runs inside SendKeys
  std::function<void(char)> OnGetChar;
  DWORD Tick = 0;
  DWORD TickStep = 0;  // how far the clock moves per reading
};
TFakeLine* Line;

const TSerlibFunctions FakeSerlib = {
    [](std::int32_t Port, std::int32_t Baud, std::int32_t Data, std::int32_t Stop, std::int32_t Parity,
       std::int32_t Flow) {
      std::lock_guard G(Line->Lock);
      Line->Opens.push_back({Port, Baud, Data, Stop, Parity, Flow});
      Line->Changed.notify_all();
      return Line->OpenResult;
    },
    [](std::int32_t) {
      std::lock_guard G(Line->Lock);
      ++Line->Closes;
    },
    [](std::int32_t) -> std::uint8_t {
      std::unique_lock G(Line->Lock);
      ++Line->ReadyCalls;
      if (!Line->ForcedReady.empty()) {
        bool R = Line->ForcedReady.front();
        Line->ForcedReady.pop_front();
        return static_cast<std::uint8_t>(R ? 0x101 : 0x100);  // only the low 8 bits count
      }
      // Idle: wait briefly as a real line would, so the test reader does not spin.
      if (Line->Waiting.empty()) Line->Changed.wait_for(G, std::chrono::milliseconds(2));
      return !Line->Waiting.empty();
    },
    [](std::int32_t) {
      std::function<void(char)> Hook;
      char C = 0;
      {
        std::lock_guard G(Line->Lock);
        if (!Line->Waiting.empty()) {
          C = Line->Waiting.front();
          Line->Waiting.erase(0, 1);
        }
        Hook = Line->OnGetChar;
      }
      if (Hook) Hook(C);
      return C;
    },
};

bool RecordingSendKeys(const char* Text, bool Wait) {
  EXPECT_FALSE(Wait);
  std::function<void(std::string_view)> Hook;
  {
    std::lock_guard G(Line->Lock);
    Line->Bursts.push_back(Text);
    Line->Changed.notify_all();
    Hook = Line->OnBurst;
  }
  if (Hook) Hook(Text);
  return true;
}

DWORD FakeTicks() {
  std::lock_guard G(Line->Lock);
  return Line->Tick += Line->TickStep;
}

class reader_test : public ::testing::Test {
 protected:
  void SetUp() override {
    Line = &Fake;
    Serlib = FakeSerlib;
    ReaderCalls = {RecordingSendKeys, FakeTicks};
    ClearHeadlessMessageBoxes();
  }
  void TearDown() override {
    StopReaderThread();
    EXPECT_TRUE(WaitReaderThreadEnded(5000));
    RestoreReaderCalls();
    SetHeadlessMessageBoxHandler({});
    Serlib = {};
  }
  void Start(const TPortSettings& Settings = {}) {
    CreateReaderThread();
    ASSERT_TRUE(ReaderSetParams(Settings));
  }
  void Send(const std::string& Text) {
    std::lock_guard G(Fake.Lock);
    Fake.Waiting += Text;
    Fake.Changed.notify_all();
  }
  // Bounded wait for a condition on the fake, checked under its lock. The
  // bound only keeps a broken reader from hanging the run: a 50,000-character
  // burst takes seconds under a thread checker on a loaded machine.
  bool WaitLine(const std::function<bool()>& Condition) {
    std::unique_lock G(Fake.Lock);
    return Fake.Changed.wait_for(G, std::chrono::seconds(60), Condition);
  }
  std::vector<std::string> Bursts() {
    std::lock_guard G(Fake.Lock);
    return Fake.Bursts;
  }

  TFakeLine Fake;
};

TEST_F(reader_test, waiting_characters_form_one_burst_up_to_a_nul) {
  // Queued before the first pass, so everything waits at once.
  Send(std::string("ab\0cd", 5));
  Start();
  ASSERT_TRUE(WaitLine([&] { return Fake.Bursts.size() == 1; }));
  EXPECT_EQ(Bursts(), std::vector<std::string>{"ab"});  // handed over zero-terminated
  std::lock_guard G(Fake.Lock);
  EXPECT_EQ(Fake.Waiting, "");
  // Three readiness calls per character, plus the pass's test and the burst's last one.
  EXPECT_GE(Fake.ReadyCalls, 1 + 5 * 3 + 1);
}

TEST_F(reader_test, a_burst_has_no_length_limit) {
  std::string Long(50000, 'x');
  Send(Long);
  Start();
  ASSERT_TRUE(WaitLine([&] { return !Fake.Bursts.empty(); }));
  EXPECT_EQ(Bursts(), std::vector<std::string>{Long});
}

TEST_F(reader_test, readiness_lost_between_the_two_tests_hands_over_an_empty_burst) {
  Fake.ForcedReady = {true, false};
  Start();
  ASSERT_TRUE(WaitLine([&] { return !Fake.Bursts.empty(); }));
  EXPECT_EQ(Bursts(), std::vector<std::string>{""});
}

TEST_F(reader_test, readiness_lost_inside_read_char_gives_up_after_ten_seconds_across_a_wrap) {
  // Pass test, burst test true; then ReadChar never sees the character again.
  Fake.ForcedReady = {true, true};
  for (int I = 0; I < 40; ++I) Fake.ForcedReady.push_back(false);
  Fake.Tick = 0xFFFFFFFFu - 2500;  // wraps during the wait
  Fake.TickStep = 1000;
  Start();
  ASSERT_TRUE(WaitLine([&] { return !Fake.Bursts.empty(); }));
  EXPECT_EQ(Bursts(), std::vector<std::string>{""});  // character 0 ends the text
  std::lock_guard G(Fake.Lock);
  // The start reading, then one per test until 10000 ms have passed.
  EXPECT_EQ(Fake.Tick, DWORD(0xFFFFFFFFu - 2500 + 11 * 1000));
}

TEST_F(reader_test, port_opens_once_with_the_settings_of_set_params) {
  CreateReaderThread();
  {
    std::lock_guard G(Fake.Lock);
    EXPECT_TRUE(Fake.Opens.empty());  // still suspended from creation
  }
  ASSERT_TRUE(ReaderSetParams({3, 19200, 7, 2, 1, 2}));
  ASSERT_TRUE(WaitLine([&] { return !Fake.Opens.empty(); }));
  // New settings while the port is open: accepted, used by no open this run.
  for (int I = 0; I < 20; ++I) ASSERT_TRUE(ReaderSetParams({4, 1200, 8, 1, 0, 0}));
  Send("z");
  ASSERT_TRUE(WaitLine([&] { return !Fake.Bursts.empty(); }));
  std::lock_guard G(Fake.Lock);
  ASSERT_EQ(Fake.Opens.size(), 1u);
  const TPortSettings& S = Fake.Opens[0];
  EXPECT_EQ((std::vector<std::int32_t>{S.ComPort, S.BaudRate, S.DataBits, S.StopBits, S.Parity, S.FlowControl}),
            (std::vector<std::int32_t>{3, 19200, 7, 2, 1, 2}));
  EXPECT_EQ(Fake.Closes, 0);
}

TEST_F(reader_test, open_failure_is_reported_and_the_reader_ends) {
  struct Case {
    std::int32_t Port;
    const char* Text;
  } Cases[] = {
      {3, "N\xE3o \xE9 poss\xEDvel acessar porta de comunica\xE7\xE3o 3"},
      {-1, "N\xE3o \xE9 poss\xEDvel acessar porta de comunica\xE7\xE3o -1"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Port);
    ClearHeadlessMessageBoxes();
    Fake.OpenResult = 0;
    testing::internal::CaptureStderr();
    Start({C.Port, 9600, 8, 1, 0, 0});
    ASSERT_TRUE(WaitReaderThreadEnded(5000));
    std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Err, Cp1252ToUtf8(C.Text) + "\n");
    auto Boxes = HeadlessMessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, C.Text);
    EXPECT_EQ(Boxes[0].Caption, "Quorvane");
    // Ended and released: neither new settings nor the stop request reach it.
    EXPECT_TRUE(ReaderThreadEnded());
    EXPECT_FALSE(ReaderSetParams({}));
    StopReaderThread();
  }
  EXPECT_TRUE(Bursts().empty());
}

TEST_F(reader_test, after_a_failed_open_the_dialogs_settings_start_a_new_reader) {
  const std::string Text = "N\xE3o \xE9 poss\xEDvel acessar porta de comunica\xE7\xE3o ";
  auto Ended = [] { return WaitReaderThreadEnded(5000); };
  testing::internal::CaptureStderr();
  Fake.OpenResult = 0;
  Start({3, 9600, 8, 1, 0, 0});
  ASSERT_TRUE(Ended());
  EXPECT_FALSE(ReaderSetParams({4, 9600, 8, 1, 0, 0}));  // the plain hand-over reaches no one
  // A second failure shows the same box again, for the new port.
  ASSERT_TRUE(ReaderSetParamsOrRestart({4, 9600, 8, 1, 0, 0}));
  ASSERT_TRUE(Ended());
  {
    std::lock_guard G(Fake.Lock);
    Fake.OpenResult = 7;
  }
  ASSERT_TRUE(ReaderSetParamsOrRestart({5, 19200, 7, 2, 1, 2}));
  ASSERT_TRUE(WaitLine([&] { return Fake.Opens.size() == 3; }));
  // A running reader keeps its port; new settings wait for the next start.
  ASSERT_TRUE(ReaderSetParamsOrRestart({6, 1200, 8, 1, 0, 0}));
  Send("ok");
  ASSERT_TRUE(WaitLine([&] { return !Fake.Bursts.empty(); }));
  EXPECT_EQ(Bursts(), std::vector<std::string>{"ok"});
  testing::internal::GetCapturedStderr();
  {
    std::lock_guard G(Fake.Lock);
    std::vector<std::int32_t> Ports;
    for (const TPortSettings& S : Fake.Opens) Ports.push_back(S.ComPort);
    EXPECT_EQ(Ports, (std::vector<std::int32_t>{3, 4, 5}));
    EXPECT_EQ(Fake.Opens[2].BaudRate, 19200);
  }
  auto Boxes = HeadlessMessageBoxes();
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, Text + "3");
  EXPECT_EQ(Boxes[1].Text, Text + "4");
  // After the stop request nothing starts again.
  StopReaderThread();
  ASSERT_TRUE(Ended());
  EXPECT_FALSE(ReaderSetParamsOrRestart({5, 9600, 8, 1, 0, 0}));
  EXPECT_TRUE(ReaderThreadEnded());
}

TEST_F(reader_test, settings_confirmed_while_the_open_failure_box_is_up_are_tried) {
  // The box waits until the test has handed new settings over from this
  // thread, as the dialog would while the box is still on the screen.
  std::mutex BoxLock;
  std::condition_variable BoxChanged;
  bool Shown = false, Answered = false;
  SetHeadlessMessageBoxHandler([&](const HeadlessMessageBox&) {
    std::unique_lock G(BoxLock);
    Shown = true;
    BoxChanged.notify_all();
    BoxChanged.wait(G, [&] { return Answered; });
    return IDOK;
  });
  testing::internal::CaptureStderr();
  Fake.OpenResult = 0;
  Start({3, 9600, 8, 1, 0, 0});
  {
    std::unique_lock G(BoxLock);
    ASSERT_TRUE(BoxChanged.wait_for(G, std::chrono::seconds(5), [&] { return Shown; }));
  }
  {
    std::lock_guard G(Fake.Lock);
    Fake.OpenResult = 7;
  }
  // The reader is inside the box: the hand-over does not wait for it.
  ASSERT_TRUE(ReaderSetParamsOrRestart({2, 4800, 8, 1, 0, 0}));
  {
    std::lock_guard G(BoxLock);
    Answered = true;
    BoxChanged.notify_all();
  }
  ASSERT_TRUE(WaitLine([&] { return Fake.Opens.size() == 2; }));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ReaderThreadEnded());
  std::lock_guard G(Fake.Lock);
  EXPECT_EQ(Fake.Opens[1].ComPort, 2);
  EXPECT_EQ(Fake.Opens[1].BaudRate, 4800);
}

TEST_F(reader_test, stop_request_mid_burst_finishes_the_burst_first) {
  Send("abcdef");
  Fake.OnGetChar = [](char C) {
    if (C == 'b') StopReaderThread();
  };
  Start();
  ASSERT_TRUE(WaitReaderThreadEnded(5000));
  EXPECT_EQ(Bursts(), std::vector<std::string>{"abcdef"});
}

TEST_F(reader_test, a_conversion_error_drops_that_burst_and_reading_goes_on) {
  Fake.OnBurst = [](std::string_view Text) {
    if (Text.find("{a x}") != std::string_view::npos) throw EConvertError("'x' is not a valid integer value");
  };
  Send("{a x}rest");
  Start();
  ASSERT_TRUE(WaitLine([&] { return Fake.Bursts.size() == 1; }));
  Send("next");
  ASSERT_TRUE(WaitLine([&] { return Fake.Bursts.size() == 2; }));
  EXPECT_EQ(Bursts()[1], "next");
  EXPECT_FALSE(ReaderThreadEnded());
  std::lock_guard G(Fake.Lock);
  EXPECT_EQ(Fake.Opens.size(), 1u);
  EXPECT_EQ(Fake.Closes, 0);  // the port stays open
}

TEST_F(reader_test, characters_arriving_during_a_held_send_form_the_next_burst) {
  // A SendKeys message box holds the reader; the line keeps receiving.
  std::mutex BoxOpen;
  BoxOpen.lock();
  Fake.OnBurst = [&](std::string_view Text) {
    if (Text == "{BAD}") {
      BoxOpen.lock();
      BoxOpen.unlock();
    }
  };
  Send("{BAD}");
  Start();
  ASSERT_TRUE(WaitLine([&] { return Fake.Bursts.size() == 1; }));
  Send("12");
  Send("34");
  BoxOpen.unlock();
  ASSERT_TRUE(WaitLine([&] { return Fake.Bursts.size() == 2; }));
  EXPECT_EQ(Bursts()[1], "1234");
}

}  // namespace
