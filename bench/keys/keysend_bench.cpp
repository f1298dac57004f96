// SendKeys throughput on the headless back end, in injected events per
// second, for a 1,000-character text that mixes plain characters, named
// keys, counts, modifiers and groups.
#include <benchmark/benchmark.h>

#include <string>

#include "keys/keysend.h"
#include "platform/headless/keyboard.h"
#include "platform/headless/msgbox.h"

namespace {

std::string MixedText() {
  const char* Pieces[] = {"Hello, World 42 ", "{TAB}", "{LEFT 3}", "+(abc)", "^a", "%{F4}", "~",
                          "{ENTER 2}",        "{{}",   "{}}",      "scan-0123456789", "{DEL}",
                          "+{HOME}",          "{BS 2}", "{pgdn}",  "Quorvane;"};
  std::string Text;
  for (std::size_t k = 0;; ++k) {
    std::string Piece = Pieces[k % std::size(Pieces)];
    if (Text.size() + Piece.size() > 1000) break;
    Text += Piece;
  }
  Text.resize(1000, 'x');
  return Text;
}

void Run(benchmark::State& State, bool Wait) {
  const std::string Text = MixedText();
  ResetHeadlessKeyboard();
  ClearHeadlessMessageBoxes();
  // The text sends the same events every time; count them once.
  SendKeys(Text.c_str(), Wait);
  const auto EventsPerText = static_cast<std::int64_t>(HeadlessKeyEvents().size());
  ClearHeadlessKeyEvents();
  for (auto _ : State) {
    SendKeys(Text.c_str(), Wait);
    ClearHeadlessKeyEvents();
  }
  if (!HeadlessMessageBoxes().empty()) State.SkipWithError("the text raised a message box");
  State.SetItemsProcessed(EventsPerText * static_cast<std::int64_t>(State.iterations()));
  State.counters["events_per_text"] = static_cast<double>(EventsPerText);
}

void BM_SendKeysMixed(benchmark::State& State) { Run(State, false); }
void BM_SendKeysMixedWait(benchmark::State& State) { Run(State, true); }

}  // namespace

BENCHMARK(BM_SendKeysMixed);
BENCHMARK(BM_SendKeysMixedWait);
