// The key injector on X11: XTest events on a connection of its own, the live
// XKB map as the layout, spare key codes bound through XKB with an explicit
// two- or four-level key type (so Caps Lock changes nothing they type).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/desktop/keyboard/repeat_guard/repeat_guard.h"
#include "platform/desktop/session/desktop_x11.h"

namespace {

// The shift level that Mods selects in Type.
int LevelFor(const XkbKeyTypeRec& Type, unsigned Mods) {
  unsigned m = Mods & Type.mods.mask;
  for (int i = 0; i < Type.map_count; ++i) {
    const XkbKTMapEntryRec& e = Type.map[i];
    if (e.active && e.mods.mask == m) return e.level;
  }
  return 0;
}

class X11KeyInjector final : public KeyInjector {
 public:
  explicit X11KeyInjector(Display* D) : Dpy(D) {
    int Opcode = 0, Error = 0, Major = XkbMajorVersion, Minor = XkbMinorVersion;
    if (XkbQueryExtension(Dpy, &Opcode, &XkbEventBase, &Error, &Major, &Minor)) {
      XkbSelectEvents(Dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                      XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
      // Group changes alter what each key types; other state changes do not.
      XkbSelectEventDetails(Dpy, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    } else {
      XkbEventBase = -1;
    }
    FindKeyboard();
  }
  ~X11KeyInjector() override {
    if (Desc) XkbFreeKeyboard(Desc, 0, True);
    XCloseDisplay(Dpy);
  }

  bool Refresh(KeyLayout& Layout) override {
    bool Changed = !Loaded;
    // Reads what has arrived without flushing: the keys of a chord then go
    // to the server in one write when the chord is done (Flush), rather than
    // one write for each key.
    while (XEventsQueued(Dpy, QueuedAfterReading) > 0) {
      XEvent Ev;
      XNextEvent(Dpy, &Ev);
      if (Ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&Ev.xmapping);
        if (Ev.xmapping.request == MappingKeyboard || Ev.xmapping.request == MappingModifier) Changed = true;
      } else if (XkbEventBase >= 0 && Ev.type == XkbEventBase) {
        const auto* Any = reinterpret_cast<const XkbAnyEvent*>(&Ev);
        if (Any->xkb_type == XkbNewKeyboardNotify || Any->xkb_type == XkbMapNotify) {
          Changed = true;
        } else if (Any->xkb_type == XkbStateNotify) {
          const auto* State = reinterpret_cast<const XkbStateNotifyEvent*>(&Ev);
          if (State->changed & XkbGroupStateMask) Changed = true;
        }
      }
    }
    if (!Changed) return false;
    Loaded = true;
    Read(Layout);
    return true;
  }

  int BindableLevels() const override { return FourLevelType >= 0 ? 4 : 2; }

  void Bind(unsigned Code, std::span<const Keysym> Levels) override {
    int Type = Levels.size() > 2 ? FourLevelType : TwoLevelType;
    if (Desc && (Levels.empty() || Type >= 0)) return SendRange(Code, Levels, Type);
    // The core request: without XKB a plain pair.
    KeySym Syms[2] = {NoSymbol, NoSymbol};
    for (std::size_t i = 0; i < Levels.size() && i < 2; ++i) Syms[i] = Levels[i];
    XChangeKeyboardMapping(Dpy, static_cast<int>(Code), Levels.empty() ? 1 : 2, Syms, 1);
  }

  void Press(unsigned Code) override {
    if (Repeats(Code)) {
      if (!RepeatHeldOff && Guard) Guard->RepeatOff();
      if (!RepeatHeldOff) XkbChangeEnabledControls(Dpy, static_cast<unsigned>(Keyboard), XkbRepeatKeysMask, 0);
      RepeatHeldOff = true;
      ++NonModifiersDown;
    }
    XTestFakeKeyEvent(Dpy, Code, True, CurrentTime);
  }
  void Release(unsigned Code) override {
    XTestFakeKeyEvent(Dpy, Code, False, CurrentTime);
    if (Repeats(Code) && NonModifiersDown > 0) --NonModifiersDown;
  }
  void Quiet() override {
    RepeatBackOn();
    XFlush(Dpy);
  }
  // Requests on one connection are carried out in order, so a binding is in
  // place for every key sent after it without a round trip.
  void Flush() override { XFlush(Dpy); }
  void Settle() override {
    RepeatBackOn();
    XSync(Dpy, False);
  }

 private:
  // Our keys must not repeat. The server repeats a key held longer than the
  // repeat delay, and between a key's press and its release it may serve
  // other clients for that long (loading a whole layout takes a while on a
  // busy machine): the character would be typed twice. So repeat is off
  // from the first key of a burst, in the same write, until the burst is
  // over (Quiet; switching it for each key would halve the server's pace).
  // It is the XTest keyboard's master that repeats; modifiers never do, and
  // are left out so that a Shift held over a group does not keep it off.
  void FindKeyboard() {
    int Opcode, Event, Error, Major = 2, Minor = 0;
    if (!XQueryExtension(Dpy, "XInputExtension", &Opcode, &Event, &Error) ||
        XIQueryVersion(Dpy, &Major, &Minor) != Success)
      return;
    int Count = 0;
    XIDeviceInfo* Devices = XIQueryDevice(Dpy, XIAllDevices, &Count);
    for (int i = 0; i < Count; ++i) {
      std::string_view Name = Devices[i].name ? Devices[i].name : "";
      if (Devices[i].use == XISlaveKeyboard && Name.ends_with("XTEST keyboard")) Keyboard = Devices[i].attachment;
    }
    XIFreeDeviceInfo(Devices);
    if (Keyboard < 0) return;
    XkbDescPtr Controls = XkbAllocKeyboard();
    if (!Controls) return;
    Controls->device_spec = static_cast<unsigned short>(Keyboard);
    // Left alone where the user has switched repeat off.
    if (XkbGetControls(Dpy, XkbAllControlsMask, Controls) != Success || !Controls->ctrls ||
        !(Controls->ctrls->enabled_ctrls & XkbRepeatKeysMask))
      Keyboard = -1;
    XkbFreeKeyboard(Controls, 0, True);
    // A SIGKILL mid-burst would leave repeat off: a guardian restores it.
    if (Keyboard >= 0) Guard = KeyRepeatGuard::Start(DisplayString(Dpy), Keyboard);
  }

  void RepeatBackOn() {
    if (!RepeatHeldOff || NonModifiersDown > 0) return;
    XkbChangeEnabledControls(Dpy, static_cast<unsigned>(Keyboard), XkbRepeatKeysMask, XkbRepeatKeysMask);
    RepeatHeldOff = false;
    // Only once the request is on its way may the guardian stand down.
    if (Guard) {
      XFlush(Dpy);
      Guard->RepeatOn();
    }
  }

  bool Repeats(unsigned Code) const {
    return Keyboard >= 0 && Desc && Desc->map->modmap && Code <= Desc->max_key_code && Desc->map->modmap[Code] == 0;
  }

  // Sets Desc's entry of Code: the keysyms of Levels with an explicit key
  // type, or no symbols and no type of its own, as the layout left it.
  void SetEntry(unsigned Code, std::span<const Keysym> Levels, int Type) {
    if (Levels.empty()) {
      XkbResizeKeySyms(Desc, static_cast<int>(Code), 0);
      XkbSymMapPtr Map = &Desc->map->key_sym_map[Code];
      Map->kt_index[0] = 0;
      Map->group_info = 0;
      Map->width = 0;
      Desc->server->c_explicit[Code] &= static_cast<unsigned char>(~XkbExplicitKeyType1Mask);
      return;
    }
    // The key's entry is set by hand: XkbChangeTypesOfKey crashes when it
    // widens a key that already has symbols.
    int Width = Levels.size() > 2 ? 4 : 2;
    KeySym* Syms = XkbResizeKeySyms(Desc, static_cast<int>(Code), Width);
    if (!Syms) return;
    for (int i = 0; i < Width; ++i)
      Syms[i] = static_cast<std::size_t>(i) < Levels.size() ? Levels[static_cast<std::size_t>(i)] : NoSymbol;
    XkbSymMapPtr Map = &Desc->map->key_sym_map[Code];
    Map->kt_index[0] = static_cast<unsigned char>(Type);
    Map->group_info = XkbSetNumGroups(0, 1);
    Map->width = static_cast<unsigned char>(Width);
    // Explicit, so the server does not guess another type from the symbols.
    Desc->server->c_explicit[Code] |= XkbExplicitKeyType1Mask;
  }

  // Every change is sent for the whole range from the lowest to the highest
  // spare code, so that the map notice each client gets names every spare.
  // Xlib clients (XLookupString) reload only the keys the notices they have
  // seen name, and drop the notices that come in while they reload: a
  // client reloading for one bind would otherwise keep the old keysyms of a
  // code bound just after, and read its key as the old character or none.
  // The range holds keys of the layout too: it is read afresh and written
  // back under a server grab, so no other client's change in between is
  // undone.
  void SendRange(unsigned Code, std::span<const Keysym> Levels, int Type) {
    unsigned Lo = std::min(Code, SpareLo), Hi = std::max(Code, SpareHi);
    SpareLo = Lo;
    SpareHi = Hi;
    const int Count = static_cast<int>(Hi - Lo + 1);
    XGrabServer(Dpy);
    bool Fresh = XkbGetKeySyms(Dpy, Lo, Count, Desc) == Success &&
                 XkbGetKeyExplicitComponents(Dpy, Lo, Count, Desc) == Success;
    if (!Fresh) Lo = Hi = Code;  // then at least the one key, as before
    SetEntry(Code, Levels, Type);
    XkbMapChangesRec Changes;
    std::memset(&Changes, 0, sizeof Changes);
    Changes.changed = XkbKeySymsMask | XkbExplicitComponentsMask;
    Changes.first_key_sym = Changes.first_key_explicit = static_cast<KeyCode>(Lo);
    Changes.num_key_syms = Changes.num_key_explicit = static_cast<unsigned char>(Hi - Lo + 1);
    XkbChangeMap(Dpy, Desc, &Changes);
    XUngrabServer(Dpy);
    // Nothing else may wait behind the grab.
    XFlush(Dpy);
  }

 public:
  std::optional<bool> ModifierDown(KeyModifier Modifier) override {
    unsigned Mask = Modifier == KeyModifier::Shift ? ShiftMask : Modifier == KeyModifier::Control ? ControlMask : AltMask;
    XkbStateRec State{};
    if (XkbGetState(Dpy, XkbUseCoreKbd, &State) != Success) return std::nullopt;
    return (State.mods & Mask) != 0;
  }

  std::optional<Toggles> ReadToggles() override {
    Toggles T;
    const struct {
      bool* Out;
      const char* Name;
    } Indicators[] = {{&T.NumLock, "Num Lock"}, {&T.CapsLock, "Caps Lock"}, {&T.ScrollLock, "Scroll Lock"}};
    bool Any = false;
    for (const auto& I : Indicators) {
      Atom Name = XInternAtom(Dpy, I.Name, True);
      Bool On = False;
      if (Name == None || !XkbGetNamedIndicator(Dpy, Name, nullptr, &On, nullptr, nullptr)) continue;
      *I.Out = On;
      Any = true;
    }
    return Any ? std::optional<Toggles>(T) : std::nullopt;
  }

 private:
  // The modifiers of the keys that carry Sym, in Desc.
  unsigned ModifiersOf(KeySym Sym) const {
    unsigned Mask = 0;
    if (!Desc->map->modmap) return 0;
    for (int Code = Desc->min_key_code; Code <= Desc->max_key_code; ++Code) {
      const KeySym* Syms = XkbKeySymsPtr(Desc, Code);
      if (std::find(Syms, Syms + XkbKeyNumSyms(Desc, Code), Sym) != Syms + XkbKeyNumSyms(Desc, Code))
        Mask |= Desc->map->modmap[Code];
    }
    return Mask;
  }

  void Read(KeyLayout& Layout) {
    int Min = 8, Max = 255;
    XDisplayKeycodes(Dpy, &Min, &Max);
    Min = std::max(Min, 8);
    Max = std::min(Max, 255);
    Layout.MinCode = static_cast<unsigned>(Min);
    Layout.Keys.assign(static_cast<std::size_t>(Max - Min + 1), KeyLayout::Key{});
    if (Desc) XkbFreeKeyboard(Desc, 0, True);
    Desc = XkbGetMap(Dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbExplicitComponentsMask | XkbModifierMapMask,
                     XkbUseCoreKbd);
    XkbDescPtr Xkb = Desc;
    if (!Xkb) return;
    // From the map just read, not Xlib's own copy, which can miss changes
    // (see SendRange).
    AltMask = ModifiersOf(XK_Alt_L);
    if (AltMask == 0) AltMask = Mod1Mask;
    unsigned Level3Mask = ModifiersOf(XK_ISO_Level3_Shift);
    const unsigned Mods[KeyLevels] = {0, ShiftMask, Level3Mask, ShiftMask | Level3Mask};
    TwoLevelType = FourLevelType = -1;
    if (XkbGetNames(Dpy, XkbKeyTypeNamesMask, Xkb) == Success) {
      Atom Two = XInternAtom(Dpy, "TWO_LEVEL", False), Four = XInternAtom(Dpy, "FOUR_LEVEL", False);
      for (int t = 0; t < Xkb->map->num_types; ++t) {
        if (Xkb->map->types[t].name == Two) TwoLevelType = t;
        if (Xkb->map->types[t].name == Four && Level3Mask != 0) FourLevelType = t;
      }
    }
    XkbStateRec State{};
    XkbGetState(Dpy, XkbUseCoreKbd, &State);
    for (int Code = Min; Code <= Max; ++Code) {
      KeyLayout::Key& K = Layout.Keys[static_cast<std::size_t>(Code - Min)];
      int Groups = XkbKeyNumGroups(Xkb, Code);
      // A key with symbols that are all NoSymbol carries nothing either.
      const KeySym* Syms = XkbKeySymsPtr(Xkb, Code);
      bool Empty = std::all_of(Syms, Syms + XkbKeyNumSyms(Xkb, Code), [](KeySym S) { return S == NoSymbol; });
      if (Groups == 0 || Empty) {
        // Key code 8 stands for the reserved evdev code 0, which no keyboard
        // sends; XKB's calls do not take it as a key.
        K.Free = Code > 8;
        if (K.Free) {
          SpareLo = std::min(SpareLo, static_cast<unsigned>(Code));
          SpareHi = std::max(SpareHi, static_cast<unsigned>(Code));
        }
        continue;
      }
      int Group = State.group < Groups ? State.group : State.group % Groups;
      const XkbKeyTypeRec* Type = XkbKeyKeyType(Xkb, Code, Group);
      int Width = XkbKeyGroupWidth(Xkb, Code, Group);
      for (int L = 0; L < KeyLevels; ++L) {
        // Without a third-level shift in the layout, levels 3 and 4 are out
        // of reach.
        if (L >= 2 && Level3Mask == 0) break;
        int Level = LevelFor(*Type, Mods[L]);
        K.Levels[L] = Level < Width ? static_cast<Keysym>(XkbKeySymEntry(Xkb, Code, Level, Group)) : NoKeysym;
      }
    }
  }

  Display* Dpy;
  XkbDescPtr Desc = nullptr;  // the map as last read, which bindings change
  int TwoLevelType = -1, FourLevelType = -1;
  // The codes any spare has had, lowest and highest (empty while Lo > Hi).
  unsigned SpareLo = 255, SpareHi = 0;
  int XkbEventBase = -1;
  unsigned AltMask = Mod1Mask;
  bool Loaded = false;
  int Keyboard = -1;         // the device that repeats our keys; -1: none to hold off
  int NonModifiersDown = 0;  // our presses of keys that may repeat, not yet released
  bool RepeatHeldOff = false;  // we switched repeat off and owe it back
  std::unique_ptr<KeyRepeatGuard> Guard;  // null: none could be started
};

}  // namespace

std::unique_ptr<KeyInjector> OpenX11KeyInjector() {
  DesktopInitX11Threads();
  Display* Dpy = XOpenDisplay(nullptr);
  if (!Dpy) return nullptr;
  int EventBase, ErrorBase, Major, Minor;
  if (!XTestQueryExtension(Dpy, &EventBase, &ErrorBase, &Major, &Minor)) {
    XCloseDisplay(Dpy);
    return nullptr;
  }
  return std::make_unique<X11KeyInjector>(Dpy);
}
