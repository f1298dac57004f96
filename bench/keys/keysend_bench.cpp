// SendKeys throughput on the headless back end, in injected events per
// second, for a 1,000-character text that mixes plain characters, named
// keys, counts, modifiers and groups: as the reader hands it over under the
// default settings, and decoded and typed under other scan settings (the
// report of what was refused is left out: it is one line per burst).
#include <benchmark/benchmark.h>

#include <string>

#include "keys/keysend.h"
#include "platform/headless/keyboard.h"
#include "platform/headless/msgbox.h"
#include "serial/scan.h"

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

void RunScan(benchmark::State& State, TEncoding Encoding, TKeyMode Mode, TChordRule::TKind Chords) {
  const std::string Text = MixedText();
  TSendOptions Options;
  Options.Mode = Mode;
  Options.Chords.Kind = Chords;
  ResetHeadlessKeyboard();
  ClearHeadlessMessageBoxes();
  auto Once = [&] {
    TSendReport Report;
    SendKeys(DecodeBurst(Text, Encoding).Text, false, Options, &Report);
  };
  Once();
  const auto EventsPerText = static_cast<std::int64_t>(HeadlessKeyEvents().size());
  ClearHeadlessKeyEvents();
  for (auto _ : State) {
    Once();
    ClearHeadlessKeyEvents();
  }
  if (!HeadlessMessageBoxes().empty()) State.SkipWithError("the text raised a message box");
  State.SetItemsProcessed(EventsPerText * static_cast<std::int64_t>(State.iterations()));
  State.counters["events_per_text"] = static_cast<double>(EventsPerText);
}

void BM_ScanAutoSafe(benchmark::State& State) {
  RunScan(State, TEncoding::Auto, TKeyMode::Keys, TChordRule::Safe);
}
void BM_ScanUtf8Text(benchmark::State& State) { RunScan(State, TEncoding::Utf8, TKeyMode::Text, TChordRule::All); }

}  // namespace

BENCHMARK(BM_SendKeysMixed);
BENCHMARK(BM_SendKeysMixedWait);
BENCHMARK(BM_ScanAutoSafe);
BENCHMARK(BM_ScanUtf8Text);
