/*
 * Turns the recorder's tab-separated log text into key records and answers questions about lists
 * of them. Parsing goes from log to line to unescaped text field, and lines that are no key event
 * drop out on the way. The waiting function knows its source only through the callbacks it is
 * given.
 */
#include "tests/support/key_records/key_records.h"

#include <map>
#include <stdexcept>

#include "tests/support/process/process.h"

std::string UnescapeKeyrecText(const std::string& Text) {
  std::string Out;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    // The escaped backslash is tested first, so an escaped backslash followed by x41 stays the
    // text \x41 and does not become "A". A backslash that starts neither form is kept as it is.
    if (Text[i] == '\\' && i + 1 < Text.size() && Text[i + 1] == '\\') {
      Out += '\\';
      ++i;
    } else if (Text[i] == '\\' && i + 3 < Text.size() && Text[i + 1] == 'x') {
      Out += static_cast<char>(std::stoi(Text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      Out += Text[i];
    }
  }
  return Out;
}

std::optional<KeyRecord> ParseKeyrecLine(std::string_view Line) {
  std::vector<std::string> F;
  for (std::size_t Start = 0;;) {
    auto Tab = Line.find('\t', Start);
    F.emplace_back(Line.substr(Start, Tab == std::string_view::npos ? Tab : Tab - Start));
    if (Tab == std::string_view::npos) break;
    Start = Tab + 1;
  }
  if (F.size() != 5 || (F[0] != "press" && F[0] != "release")) return std::nullopt;
  KeyRecord R;
  R.Press = F[0] == "press";
  R.Keycode = static_cast<unsigned>(std::stoul(F[1]));
  R.Keysym = F[2];
  R.Text = UnescapeKeyrecText(F[3]);
  R.State = static_cast<unsigned>(std::stoul(F[4], nullptr, 16));
  return R;
}

std::vector<KeyRecord> ParseKeyrecLog(const std::string& Text) {
  std::vector<KeyRecord> Out;
  std::size_t Start = 0;
  for (std::size_t Eol; (Eol = Text.find('\n', Start)) != std::string::npos; Start = Eol + 1)
    if (auto R = ParseKeyrecLine(std::string_view(Text).substr(Start, Eol - Start))) Out.push_back(std::move(*R));
  return Out;
}

std::vector<KeyRecord> WaitEventsThrough(const std::function<std::vector<KeyRecord>()>& Read,
                                         const std::function<std::string()>& Log, const std::string& Keysym,
                                         int Count, std::chrono::milliseconds Timeout) {
  std::vector<KeyRecord> Found;
  bool Done = WaitFor(
      [&] {
        std::vector<KeyRecord> All = Read();
        int Seen = 0;
        for (std::size_t i = 0; i < All.size(); ++i) {
          // Seen goes up only for presses of Keysym; with Count 2 the first is skipped and the
          // second goes on to the search for its release.
          if (!All[i].Press || All[i].Keysym != Keysym || ++Seen < Count) continue;
          for (std::size_t j = i + 1; j < All.size(); ++j)
            if (!All[j].Press && All[j].Keycode == All[i].Keycode) {
              Found.assign(All.begin(), All.begin() + static_cast<std::ptrdiff_t>(j) + 1);
              return true;
            }
          return false;
        }
        return false;
      },
      Timeout);
  if (!Done) throw std::runtime_error("no " + Keysym + " key arrived; log:\n" + Log());
  return Found;
}

std::string TypedText(const std::vector<KeyRecord>& Events) {
  std::string Out;
  for (const KeyRecord& R : Events)
    if (R.Press) Out += R.Text;
  return Out;
}

std::vector<unsigned> KeysLeftDown(const std::vector<KeyRecord>& Events) {
  std::map<unsigned, int> Down;
  // The last event of a key decides, so repeated presses followed by one release count as up. The
  // map yields the codes in ascending order.
  for (const KeyRecord& R : Events) Down[R.Keycode] = R.Press ? 1 : 0;
  std::vector<unsigned> Out;
  for (const auto& [Code, D] : Down)
    if (D) Out.push_back(Code);
  return Out;
}
