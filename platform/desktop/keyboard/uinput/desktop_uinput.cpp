// Key injector for compositors without the virtual keyboard protocol (GNOME,
// Plasma): a virtual keyboard device made through the kernel's uinput with
// libevdev. The compositor maps its keys with the user's layout, read here
// from the seat's wl_keyboard so that characters resolve to the keys and
// modifiers of that layout. It cannot bind keys: a character the layout
// lacks cannot be typed. Needs write access to /dev/uinput (the udev rule
// installed with the program gives it to the user at the seat).
//
// A compositor sees a new device only once udev has announced it and it has
// opened the device node (a few hundred milliseconds on a busy machine); keys
// written before that reach nobody. So the first key waits until the node is
// opened after udev has recorded the device (udev itself opens the node while
// it works on it): in a desktop session that open is the compositor's,
// directly or through logind or seatd. One inotify instance watching
// /dev/input and udev's database reports both, in the order they happened.
// libinput drops what the device sent before it finished taking it in, so a
// round trip to the compositor follows: it answers once the handler that
// opened the device has returned.
//
// The kernel keeps 64 events for each reader of the device and drops them
// all when a reader falls that far behind (a compositor busy elsewhere), so
// every KeysPerRoundTrip key events wait until the compositor has read what
// came before.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/desktop/keyboard/virtual_keyboard/desktop_wayland_seat.h"
#include "platform/runtime/runtime.h"

// Where the injector's events go: type, code, value of one input event.
using UinputSink = std::function<void(unsigned Type, unsigned Code, int Value)>;
// Waits until the device can be typed on; false when it gave up waiting.
using UinputReady = std::function<bool()>;

namespace {

// How long the first key waits for a compositor to open the device before
// it is sent anyway (with a notice): a compositor that never opens it would
// otherwise hold the reader for ever.
constexpr std::chrono::seconds OpenPatience{10};
// Key events (each with its report: two events) between round trips; half
// of what the kernel keeps for a reader.
constexpr int KeysPerRoundTrip = 16;

// Watches /dev/input for the opening of one node. Set up before the device
// exists, so that an open right after its creation is not missed.
class NodeOpenWatch {
 public:
  NodeOpenWatch() {
    Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Fd >= 0 && (InputDir = inotify_add_watch(Fd, "/dev/input", IN_OPEN)) < 0) {
      close(Fd);
      Fd = -1;
    }
    // Without udev (no database) the first open is the compositor's.
    if (Fd >= 0) UdevDir = inotify_add_watch(Fd, "/run/udev/data", IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~NodeOpenWatch() {
    if (Fd >= 0) close(Fd);
  }
  NodeOpenWatch(const NodeOpenWatch&) = delete;
  NodeOpenWatch& operator=(const NodeOpenWatch&) = delete;

  bool Usable() const { return Fd >= 0; }

  // Waits until Node (a file in /dev/input) has been opened after udev
  // recorded it under DbName, or until Deadline.
  bool WaitOpened(const std::string& Node, const std::string& DbName, std::chrono::steady_clock::time_point Deadline) {
    for (;;) {
      if (Drain(Node, DbName)) return true;
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      if (Fd < 0 || Left.count() <= 0) return false;
      pollfd P{Fd, POLLIN, 0};
      poll(&P, 1, static_cast<int>(Left.count()));
    }
  }

 private:
  // Reads the events so far; true once the open looked for has come.
  bool Drain(const std::string& Node, const std::string& DbName) {
    alignas(inotify_event) char Buffer[4096];
    while (!Ready) {
      ssize_t N = Fd < 0 ? -1 : read(Fd, Buffer, sizeof Buffer);
      if (N <= 0) break;
      for (ssize_t At = 0; At < N;) {
        const auto* E = reinterpret_cast<const inotify_event*>(Buffer + At);
        At += static_cast<ssize_t>(sizeof(inotify_event) + E->len);
        if (E->len == 0) continue;
        std::string Name(E->name);
        if (E->wd == UdevDir && Name == DbName) Recorded = true;
        else if (E->wd == InputDir && (E->mask & IN_OPEN) && Name == Node && (Recorded || UdevDir < 0)) Ready = true;
      }
    }
    return Ready;
  }

  int Fd = -1;
  int InputDir = -1, UdevDir = -1;
  bool Recorded = false;  // udev has written the device's database entry
  bool Ready = false;
};

class UinputKeyInjector final : public KeyInjector {
 public:
  UinputKeyInjector(std::unique_ptr<WaylandSeat> S, UinputSink W, UinputReady R)
      : Seat(std::move(S)), Write(std::move(W)), WaitReady(std::move(R)) {}

  ~UinputKeyInjector() override {
    // Nothing may stay down once the device is gone.
    while (!Down.empty()) Emit(Down.back(), false);
  }

  bool Refresh(KeyLayout& Layout) override {
    Seat->Pump();
    if (Described && Serial == Seat->KeymapSerial()) return false;
    Serial = Seat->KeymapSerial();
    Described = true;
    // No key is free: the device's keys mean what the compositor's layout
    // makes of them, and nothing here can change that.
    if (Seat->Keymap()) WaylandSeat::DescribeLayout(Seat->Keymap(), false, Layout);
    else Layout = KeyLayout{};
    return true;
  }

  int BindableLevels() const override { return 2; }
  void Bind(unsigned, std::span<const Keysym>) override {}
  void Press(unsigned Code) override { Emit(Code, true); }
  void Release(unsigned Code) override { Emit(Code, false); }
  void Flush() override {}
  std::optional<bool> ModifierDown(KeyModifier) override { return std::nullopt; }
  std::optional<Toggles> ReadToggles() override { return std::nullopt; }

 private:
  void Emit(unsigned Code, bool Pressed) {
    // xkbcommon numbers keys 8 above the kernel's codes.
    if (Code < 8 || Code - 8 > KEY_MAX) return;
    if (Pressed) Down.push_back(Code);
    else if (auto It = std::find(Down.begin(), Down.end(), Code); It != Down.end()) Down.erase(It);
    else return;  // never pressed here
    if (WaitReady) {
      if (!WaitReady())
        PlatformNotice("the compositor has not opened the uinput keyboard; keys typed now may be lost");
      WaitReady = nullptr;
      Seat->Roundtrip();
    }
    if (++SinceRoundTrip > KeysPerRoundTrip) {
      // Twice: the first answer may come before the compositor has looked
      // at the device, the second comes after it has.
      Seat->Roundtrip();
      Seat->Roundtrip();
      SinceRoundTrip = 1;
    }
    Write(EV_KEY, Code - 8, Pressed ? 1 : 0);
    Write(EV_SYN, SYN_REPORT, 0);
  }

  std::unique_ptr<WaylandSeat> Seat;
  UinputSink Write;
  UinputReady WaitReady;  // until the first key: the device may not be seen yet
  int SinceRoundTrip = 0;  // key events written since the compositor last caught up
  unsigned Serial = 0;
  bool Described = false;
  std::vector<unsigned> Down;  // codes held, in press order
};

}  // namespace

std::unique_ptr<KeyInjector> MakeUinputKeyInjector(std::unique_ptr<WaylandSeat> Seat, UinputSink Sink,
                                                   UinputReady Ready) {
  if (!Seat) return nullptr;
  return std::make_unique<UinputKeyInjector>(std::move(Seat), std::move(Sink), std::move(Ready));
}

std::unique_ptr<KeyInjector> OpenUinputKeyInjector(std::string* Why) {
  auto Fail = [&](const std::string& Text) -> std::unique_ptr<KeyInjector> {
    if (Why) *Why = Text;
    return nullptr;
  };
  std::unique_ptr<WaylandSeat> Seat = WaylandSeat::Connect();
  if (!Seat) return Fail("cannot read the keyboard layout from the Wayland compositor");
  int Fd = open("/dev/uinput", O_RDWR | O_CLOEXEC);
  if (Fd < 0) {
    int E = errno;
    std::string Text = std::string("cannot open /dev/uinput: ") + std::strerror(E);
    if (E == ENOENT || E == ENODEV)
      Text += " (the kernel's uinput module is not loaded: sudo modprobe uinput)";
    else if (E == EACCES || E == EPERM)
      Text += " (install the udev rule shipped with Quorvane, 70-quorvane-uinput.rules, in /etc/udev/rules.d or "
              "/usr/lib/udev/rules.d, run sudo udevadm trigger, and log in again)";
    return Fail(Text);
  }
  struct Device {
    libevdev* Dev = nullptr;
    libevdev_uinput* Ui = nullptr;
    int Fd = -1;
    ~Device() {
      if (Ui) libevdev_uinput_destroy(Ui);
      if (Dev) libevdev_free(Dev);
      if (Fd >= 0) close(Fd);
    }
  };
  auto Watch = std::make_shared<NodeOpenWatch>();
  auto D = std::make_shared<Device>();
  D->Fd = Fd;
  D->Dev = libevdev_new();
  libevdev_set_name(D->Dev, "Quorvane virtual keyboard");
  libevdev_set_id_bustype(D->Dev, BUS_VIRTUAL);
  libevdev_enable_event_type(D->Dev, EV_KEY);
  // Every key of a PC keyboard; no buttons, so it is seen as a keyboard.
  for (unsigned Code = KEY_ESC; Code <= KEY_MICMUTE; ++Code) libevdev_enable_event_code(D->Dev, EV_KEY, Code, nullptr);
  int Rc = libevdev_uinput_create_from_device(D->Dev, Fd, &D->Ui);
  if (Rc < 0) return Fail(std::string("cannot create a keyboard device through /dev/uinput: ") + std::strerror(-Rc));
  auto Made = std::chrono::steady_clock::now();
  const char* Node = libevdev_uinput_get_devnode(D->Ui);
  std::string Name = Node && std::strncmp(Node, "/dev/input/", 11) == 0 ? Node + 11 : "";
  struct stat Info {};
  UinputReady Ready;
  if (Watch->Usable() && !Name.empty() && stat(Node, &Info) == 0) {
    // udev's name for a character device's entry: c<major>:<minor>.
    std::string DbName = "c" + std::to_string(major(Info.st_rdev)) + ":" + std::to_string(minor(Info.st_rdev));
    Ready = [Watch, Name, DbName, Made] { return Watch->WaitOpened(Name, DbName, Made + OpenPatience); };
  }
  return MakeUinputKeyInjector(
      std::move(Seat),
      [D](unsigned Type, unsigned Code, int Value) { libevdev_uinput_write_event(D->Ui, Type, Code, Value); },
      std::move(Ready));
}
