// What the dialog and presence tests share besides the scoped per-user
// store (ScopedConfigHome): the settings values in and out of the store, and
// a reader whose port open only records the settings it was given.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/classes/application.h"
#include "platform/headless/forms.h"
#include "platform/headless/msgbox.h"
#include "platform/messages/messages.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "serial/reader.h"
#include "serial/serlib_import.h"
#include "tests/registry/scoped_config_home.h"

inline constexpr char SettingsKey[] = "Software\\Brastovel\\Quorvane";

using Six = std::array<std::int32_t, 6>;  // ComPort, BaudRate, DataBits, StopBits, Parity, FlowControl
inline const char* const ValueNames[6] = {"ComPort", "BaudRate", "DataBits", "StopBits", "Parity", "FlowControl"};

// Stores the six values as the program does: REG_SZ text with its NUL.
inline void PutSix(const Six& Values) {
  for (int i = 0; i < 6; ++i) {
    std::string Text = std::to_string(Values[i]);
    PutValue(SettingsKey, ValueNames[i], REG_SZ, std::string(Text.c_str(), Text.size() + 1));
  }
}

// A stored value as "type:text", the text up to its NUL; "" when missing.
inline std::string Stored(const std::string& Name) {
  std::optional<StoredValue> v = GetValue(SettingsKey, Name);
  if (!v) return "";
  if (v->Type == REG_SZ && !v->Data.empty() && v->Data.back() == '\0') v->Data.pop_back();
  return std::to_string(v->Type) + ":" + v->Data;
}

inline std::array<std::string, 6> StoredSix() {
  std::array<std::string, 6> Out;
  for (int i = 0; i < 6; ++i) Out[i] = Stored(ValueNames[i]);
  return Out;
}

inline std::array<std::string, 6> AsStored(const Six& Values) {
  std::array<std::string, 6> Out;
  for (int i = 0; i < 6; ++i) Out[i] = std::to_string(REG_SZ) + ":" + std::to_string(Values[i]);
  return Out;
}

// The reader, made suspended before the test acts. Its first pass opens the
// port with the settings it holds; the fake open records them, and the fake
// port never has a character waiting.
class ReaderProbe {
 public:
  ReaderProbe() {
    std::lock_guard G(State().Lock);
    State().Opened.reset();
    State().FailingOpens = 0;
    Serlib = {};
    Serlib.as_Open = &FakeOpen;
    Serlib.as_CharReady = [](std::int32_t) -> std::uint8_t { return 0; };
    Serlib.as_Close = [](std::int32_t) {};
    CreateReaderThread();
  }
  ~ReaderProbe() { Finish(); }

  // The settings of the reader's port open, waiting up to 10 s for it: for
  // a test that expects the reader to have been handed settings.
  std::optional<Six> Opened() {
    std::unique_lock G(State().Lock);
    State().Changed.wait_for(G, std::chrono::seconds(10), [] { return State().Opened.has_value(); });
    return State().Opened;
  }

  // The next Count port opens fail, as a missing device does.
  void FailOpens(int Count) {
    std::lock_guard G(State().Lock);
    State().FailingOpens = Count;
  }

  // Ends the reader and returns what it opened, if anything. A reader that
  // was never handed settings is still suspended: it sees the stop request
  // as it is let go, and ends without opening.
  std::optional<Six> Finish() {
    if (!FFinished) {
      FFinished = true;
      StopReaderThread();
      ReaderSetParams(TPortSettings{});
      EXPECT_TRUE(WaitReaderThreadEnded(10000));
      Serlib = {};
    }
    std::lock_guard G(State().Lock);
    return State().Opened;
  }

 private:
  struct Shared {
    std::mutex Lock;
    std::condition_variable Changed;
    std::optional<Six> Opened;
    int FailingOpens = 0;
  };
  static Shared& State() {
    static Shared S;
    return S;
  }
  static std::int32_t FakeOpen(std::int32_t ComPort, std::int32_t BaudRate, std::int32_t DataBits,
                               std::int32_t StopBits, std::int32_t Parity, std::int32_t FlowControl) {
    std::lock_guard G(State().Lock);
    if (State().FailingOpens > 0) {
      --State().FailingOpens;
      return 0;
    }
    State().Opened = Six{ComPort, BaudRate, DataBits, StopBits, Parity, FlowControl};
    State().Changed.notify_all();
    return 7;
  }

  bool FFinished = false;
};

// Clean headless records and queue for every test.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearHeadlessForms();
    ClearHeadlessMessageBoxes();
    SetHeadlessMessageBoxHandler({});
    Application->ClearTerminated();
    MSG Msg;
    while (PeekMessageA(&Msg, 0, 0, 0, PM_REMOVE)) {
    }
  }
  void TearDown() override { EXPECT_EQ(HeadlessUndrivenIdles(), 0) << "a dialog ran out of test steps"; }
};
