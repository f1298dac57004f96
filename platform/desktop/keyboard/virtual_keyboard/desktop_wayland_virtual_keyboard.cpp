// Key injector for compositors that offer the virtual keyboard protocol
// (wlroots: sway, Hyprland, river, labwc, Wayfire). The keymap is this
// keyboard's own: the seat's layout with every printable Windows-1252
// character it lacks added on unused key codes, uploaded once per layout.
// Each upload makes the compositor and every window compile a keymap, so
// while typing none is needed: the spare codes the policy binds are aliases
// of the keys already there, and only a pair of keysyms that is not there
// yet (a named key the layout lacks) costs an upload, once per layout. The
// compositor does not derive modifier state from a virtual keyboard's keys,
// so the state is kept here with xkbcommon and sent with every change.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/desktop/keyboard/desktop_keysyms.h"
#include "platform/desktop/keyboard/virtual_keyboard/desktop_wayland_seat.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "platform/runtime/runtime.h"

namespace {

// Inserts Lines before the closing "};" of the section that starts with
// Section; false when there is no such section.
bool InsertInSection(std::string& Text, const std::string& Section, const std::string& Lines) {
  auto Start = Text.find("\n" + Section);
  if (Start == std::string::npos) return false;
  auto End = Text.find("\n};", Start + 1);
  if (End == std::string::npos) return false;
  Text.insert(End + 1, Lines);
  return true;
}

using KeysymPair = std::pair<Keysym, Keysym>;

// The keysyms a key typing Ch carries: the small letter and its capital
// (the other case taken on code points: ÿ's capital is beyond Latin-1), or
// the character on both levels.
KeysymPair CharPair(unsigned char Ch) {
  char32_t Cp = Cp1252ToUnicode(Ch), Other = OtherCase(Cp);
  char32_t Lower = IsUpperCase(Cp) ? Other : Cp, Upper = IsUpperCase(Cp) ? Cp : Other;
  Keysym L[2], U[2];
  if (CodePointKeysyms(Lower, L) == 0 || CodePointKeysyms(Upper, U) == 0) return {NoKeysym, NoKeysym};
  return {L[0], U[0]};
}

class VirtualKeyboardInjector final : public KeyInjector {
 public:
  VirtualKeyboardInjector(std::unique_ptr<WaylandSeat> S, zwp_virtual_keyboard_v1* K)
      : Seat(std::move(S)), Keyboard(K) {}

  ~VirtualKeyboardInjector() override {
    // Nothing may stay down in the compositor after we are gone.
    if (!Down.empty() && !Seat->Broken()) {
      for (auto It = Down.rbegin(); It != Down.rend(); ++It) Send(*It, false);
      Seat->Roundtrip();
    }
    zwp_virtual_keyboard_v1_destroy(Keyboard);
    Seat->Roundtrip();
    if (State) xkb_state_unref(State);
  }

  // Uploads the seat's keymap so that keys can be sent at all.
  bool Start() {
    Seat->Pump();
    Serial = Seat->KeymapSerial();
    TakeSeatKeymap();
    return Upload();
  }

  bool Refresh(KeyLayout& Layout) override {
    Seat->Pump();
    if (Described && Serial == Seat->KeymapSerial()) return false;
    if (Serial != Seat->KeymapSerial()) {
      // The user's layout changed (and with it, on most compositors, this
      // keyboard's keymap): our bindings are gone.
      Serial = Seat->KeymapSerial();
      TakeSeatKeymap();
      Upload();
    }
    if (Seat->Keymap()) WaylandSeat::DescribeLayout(Seat->Keymap(), true, Layout);
    else Layout = KeyLayout{};
    Described = true;
    return true;
  }

  int BindableLevels() const override { return 2; }

  // Code becomes an alias of the key that carries Levels, which is added
  // (one upload) only when the keymap has none yet.
  void Bind(unsigned Code, std::span<const Keysym> Levels) override {
    if (Levels.empty()) {
      Alias.erase(Code);
      return;
    }
    KeysymPair Pair{Levels[0], Levels.size() > 1 ? Levels[1] : NoKeysym};
    auto It = Extra.find(Pair);
    if (It == Extra.end()) {
      unsigned Real = TakeFreeCode();
      if (!Real) return;  // every unused code carries a key in use
      It = Extra.emplace(Pair, Real).first;
      Bindings[Real] = {Pair.first, Pair.second};
      Changed = true;
    }
    Alias[Code] = It->second;
    LastUse[It->second] = ++Uses;
  }

  // The pair our keymap carries Sym in, so that the policy binds it as it
  // is: an alias, where any other pairing would need an upload. One where Sym
  // is the plain level first (the US punctuation pairs repeat some keysyms).
  std::optional<std::array<Keysym, 2>> CarriedPair(Keysym Sym) const override {
    std::optional<std::array<Keysym, 2>> Found;
    for (const auto& [Pair, Real] : Extra) {
      if (Pair.first == Sym) return std::array<Keysym, 2>{Pair.first, Pair.second};
      if (Pair.second == Sym && !Found) Found = std::array<Keysym, 2>{Pair.first, Pair.second};
    }
    return Found;
  }

  void Press(unsigned Code) override {
    unsigned Real = RealCode(Code);
    PressedAs[Code] = Real;
    Send(Real, true);
  }
  void Release(unsigned Code) override {
    auto It = PressedAs.find(Code);
    unsigned Real = It != PressedAs.end() ? It->second : RealCode(Code);
    if (It != PressedAs.end()) PressedAs.erase(It);
    Send(Real, false);
  }

  void Flush() override {
    if (!ApplyBindings()) Seat->Flush();
  }

  std::optional<bool> ModifierDown(KeyModifier) override { return std::nullopt; }
  std::optional<Toggles> ReadToggles() override { return std::nullopt; }

 private:
  // Uploads the bindings made since the last upload, if any: a key sent
  // after Bind must be read with them. Whether it did.
  bool ApplyBindings() {
    if (!Changed) return false;
    Changed = false;
    Upload();
    return true;
  }

  void Send(unsigned Code, bool Pressed) {
    ApplyBindings();
    Pace();
    // Room for this event's requests: the library holds only a few kilobytes
    // of them, and a request beyond that breaks the connection.
    if (!Seat->Flush() || !State) return;
    if (Pressed) Down.push_back(Code);
    else std::erase(Down, Code);
    auto Now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    zwp_virtual_keyboard_v1_key(Keyboard, static_cast<uint32_t>(Now.count()), Code - 8,
                                Pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(State, Code, Pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    SendModifiers(false);
  }

  void SendModifiers(bool Always) {
    Mods Now{xkb_state_serialize_mods(State, XKB_STATE_MODS_DEPRESSED),
             xkb_state_serialize_mods(State, XKB_STATE_MODS_LATCHED),
             xkb_state_serialize_mods(State, XKB_STATE_MODS_LOCKED),
             xkb_state_serialize_layout(State, XKB_STATE_LAYOUT_LOCKED)};
    if (!Always && Now == Sent) return;
    Sent = Now;
    zwp_virtual_keyboard_v1_modifiers(Keyboard, Now.Depressed, Now.Latched, Now.Locked, Now.Group);
  }

  unsigned RealCode(unsigned Code) const {
    auto It = Alias.find(Code);
    return It != Alias.end() ? It->second : Code;
  }

  // An unused code for a new key: a free one, else the one whose pair was
  // least recently bound, if no alias and no press holds it.
  unsigned TakeFreeCode() {
    if (!FreeCodes.empty()) {
      unsigned Code = FreeCodes.front();
      FreeCodes.erase(FreeCodes.begin());
      return Code;
    }
    auto Held = [&](unsigned Real) {
      for (const auto& [Code, R] : Alias)
        if (R == Real) return true;
      for (unsigned D : Down)
        if (D == Real) return true;
      return false;
    };
    unsigned Oldest = 0;
    for (const auto& [Pair, Real] : Extra)
      if (!Held(Real) && (!Oldest || LastUse[Real] < LastUse[Oldest])) Oldest = Real;
    if (!Oldest) return 0;
    std::erase_if(Extra, [&](const auto& E) { return E.second == Oldest; });
    return Oldest;
  }

  // Takes in the seat's keymap: its text, which uploads build on, a state
  // that follows our modifier keys (added keys never carry modifiers, so
  // the seat's keymap serves for them), and the keys added for the US
  // punctuation pairs and every printable Windows-1252 character its layout
  // does not type unshifted or with Shift. Aliases made before point at
  // keys that are gone.
  void TakeSeatKeymap() {
    SeatText.clear();
    if (State) xkb_state_unref(State);
    State = nullptr;
    Bindings.clear();
    Extra.clear();
    Alias.clear();
    LastUse.clear();
    FreeCodes.clear();
    xkb_keymap* Map = Seat->Keymap();
    if (!Map) return;
    SeatText = WaylandSeat::Normalise(Map);
    State = xkb_state_new(Map);
    for (unsigned Code : Down) xkb_state_update_key(State, Code, XKB_KEY_DOWN);

    KeyLayout Layout;
    WaylandSeat::DescribeLayout(Map, true, Layout);
    std::set<Keysym> Typed;
    std::set<KeysymPair> TypedPairs;
    for (std::size_t i = 0; i < Layout.Keys.size(); ++i) {
      const KeyLayout::Key& K = Layout.Keys[i];
      if (K.Free) FreeCodes.push_back(Layout.MinCode + static_cast<unsigned>(i));
      else Typed.insert({K.Levels[0], K.Levels[1]}), TypedPairs.insert({K.Levels[0], K.Levels[1]});
    }
    // The US punctuation keys' pairs the layout lacks: the sender types
    // "{{}" and "{}}" through two of them.
    for (const OemVirtualKey& O : OemVirtualKeys()) {
      KeysymPair Pair{O.Plain, O.Shifted};
      if (FreeCodes.empty() || TypedPairs.count(Pair) || Extra.count(Pair)) continue;
      Extra.emplace(Pair, FreeCodes.front());
      Bindings[FreeCodes.front()] = {Pair.first, Pair.second};
      FreeCodes.erase(FreeCodes.begin());
    }
    for (unsigned Ch = 0x20; Ch <= 0xFF && !FreeCodes.empty(); ++Ch) {
      Keysym Syms[2];
      std::size_t N = CharKeysyms(static_cast<unsigned char>(Ch), Syms);
      if (N == 0 || Typed.count(Syms[0]) || (N > 1 && Typed.count(Syms[1]))) continue;
      KeysymPair Pair = CharPair(static_cast<unsigned char>(Ch));
      if (Pair.first == NoKeysym || Extra.count(Pair)) continue;
      unsigned Real = FreeCodes.front();
      FreeCodes.erase(FreeCodes.begin());
      Extra.emplace(Pair, Real);
      Bindings[Real] = {Pair.first, Pair.second};
    }
  }

  // The seat's keymap with our marker and bindings, as text; empty when it
  // cannot be built. The additions are plain key statements over names and
  // keysym names that this library wrote itself, so they compile.
  std::string KeymapText() {
    xkb_keymap* Map = Seat->Keymap();
    if (!Map || SeatText.empty()) return {};
    std::string Text = SeatText;
    std::string Names, Keys;
    const char* Any = nullptr;
    for (xkb_keycode_t C = xkb_keymap_min_keycode(Map); !Any && C <= xkb_keymap_max_keycode(Map); ++C)
      Any = xkb_keymap_key_get_name(Map, C);
    if (!Any) return {};
    Names += std::string("\talias <") + WaylandSeat::OwnMarker + "> = <" + Any + ">;\n";
    for (const auto& [Code, Syms] : Bindings) {
      std::string Name;
      if (const char* Existing = xkb_keymap_key_get_name(Map, Code)) {
        Name = Existing;
      } else {
        Name = "QV" + std::to_string(Code);
        Names += "\t<" + Name + "> = " + std::to_string(Code) + ";\n";
      }
      // "replace": the key's own type, keysyms and actions (a multimedia
      // key's) give way entirely.
      Keys += "\treplace key <" + Name + "> { [";
      for (std::size_t i = 0; i < Syms.size(); ++i) {
        char SymName[64];
        if (xkb_keysym_get_name(Syms[i], SymName, sizeof SymName) < 0) std::snprintf(SymName, sizeof SymName, "NoSymbol");
        Keys += std::string(i ? ", " : " ") + SymName;
      }
      Keys += " ] };\n";
    }
    if (!InsertInSection(Text, "xkb_keycodes", Names) || (!Keys.empty() && !InsertInSection(Text, "xkb_symbols", Keys)))
      return {};
    return Text;
  }

  // Makes the seat's keymap with our bindings this keyboard's, and waits
  // until the compositor has applied it: a key sent before that can be read
  // with the old keymap or lost.
  bool Upload() {
    if (Seat->Broken()) return false;
    std::string Text = KeymapText();
    if (Text.empty()) {
      PlatformNotice("cannot build a keymap for the virtual keyboard");
      return false;
    }
    int Fd = memfd_create("quorvane-keymap", MFD_CLOEXEC);
    std::size_t Size = Text.size() + 1;  // with its terminating NUL, as keymaps are sent
    bool Written = Fd >= 0 && write(Fd, Text.c_str(), Size) == static_cast<ssize_t>(Size);
    if (!Written) {
      if (Fd >= 0) close(Fd);
      return false;
    }
    zwp_virtual_keyboard_v1_keymap(Keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, Fd, static_cast<uint32_t>(Size));
    close(Fd);
    // Clients start a new keymap with no modifier down, while the
    // compositor may keep the ones it had and send nothing for an unchanged
    // state: clear them, then send what we hold (Shift of a chord whose key
    // needed this upload).
    zwp_virtual_keyboard_v1_modifiers(Keyboard, 0, 0, 0, 0);
    Sent = Mods{};
    SendModifiers(false);
    return Seat->Roundtrip();
  }

  // The compositor queues a client's events in its socket and disconnects
  // a client that falls too far behind. Measured with sway 1.7: a window
  // that stopped reading was dropped after 3,000 to 6,000 plain key events,
  // and sooner in a scan whose spare keys changed the keymap on the way. So
  // keys go out in blocks the compositor has handled, and no faster than a
  // fast scanner's keyboard: at 4,000 events/s a window that paused for
  // half a second in a long scan was lost.
  static constexpr int BlockEvents = 64;
  static constexpr std::chrono::milliseconds BlockTime{64};  // 1,000 key events/s at most
  void Pace() {
    if (++InBlock < BlockEvents) return;
    InBlock = 0;
    Seat->Roundtrip();
    auto Now = std::chrono::steady_clock::now();
    if (Now < BlockStart + BlockTime) std::this_thread::sleep_until(BlockStart + BlockTime);
    BlockStart = std::chrono::steady_clock::now();
  }
  int InBlock = 0;
  std::chrono::steady_clock::time_point BlockStart{};

  struct Mods {
    uint32_t Depressed = 0, Latched = 0, Locked = 0, Group = 0;
    bool operator==(const Mods&) const = default;
  };

  std::unique_ptr<WaylandSeat> Seat;
  zwp_virtual_keyboard_v1* Keyboard;
  unsigned Serial = 0;
  bool Described = false;
  bool Changed = false;
  std::map<unsigned, std::vector<Keysym>> Bindings;  // real code -> its keysyms, beyond the seat's keymap
  std::map<KeysymPair, unsigned> Extra;              // keysym pair -> the real code carrying it
  std::map<unsigned, unsigned> Alias;                // the policy's spare code -> real code
  std::map<unsigned, unsigned> PressedAs;            // real code each press went to, for its release
  std::map<unsigned, unsigned long> LastUse;         // real code -> when an alias last named it
  unsigned long Uses = 0;
  std::vector<unsigned> FreeCodes;                   // codes carrying nothing yet, ascending
  std::vector<unsigned> Down;  // codes held, in press order
  std::string SeatText;
  xkb_state* State = nullptr;
  Mods Sent;
};

}  // namespace

std::unique_ptr<KeyInjector> OpenWaylandKeyInjector(std::string* Why) {
  auto Fail = [&](const char* Reason) -> std::unique_ptr<KeyInjector> {
    if (Why) *Why = Reason;
    return nullptr;
  };
  std::unique_ptr<WaylandSeat> Seat = WaylandSeat::Connect();
  if (!Seat) return Fail("cannot reach the Wayland compositor's seat");
  if (!Seat->VirtualKeyboards())
    return Fail("the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)");
  zwp_virtual_keyboard_v1* K = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(Seat->VirtualKeyboards(), Seat->Seat());
  // The compositor may refuse (an unauthorised client): the round trip tells.
  if (!Seat->Roundtrip()) return Fail("the compositor refused a virtual keyboard");
  // Gives the compositor time to set the new keyboard up and the seat to
  // announce it; the keymap it sends then is the configured layout.
  Seat->Roundtrip();
  auto Injector = std::make_unique<VirtualKeyboardInjector>(std::move(Seat), K);
  if (!Injector->Start()) return Fail("the compositor did not take the virtual keyboard's keymap");
  return Injector;
}
