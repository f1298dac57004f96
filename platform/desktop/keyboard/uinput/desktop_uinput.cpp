// Key injector for compositors without the virtual keyboard protocol (GNOME,
// Plasma): a virtual keyboard device made through the kernel's uinput with
// libevdev. The compositor maps its keys with the user's layout, read here
// from the seat's wl_keyboard so that characters resolve to the keys and
// modifiers of that layout. It cannot bind keys: a character the layout
// lacks cannot be typed. Needs write access to /dev/uinput (the udev rule
// installed with the program gives it to the user at the seat).
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/desktop/keyboard/virtual_keyboard/desktop_wayland_seat.h"

// Where the injector's events go: type, code, value of one input event.
using UinputSink = std::function<void(unsigned Type, unsigned Code, int Value)>;

namespace {

class UinputKeyInjector final : public KeyInjector {
 public:
  UinputKeyInjector(std::unique_ptr<WaylandSeat> S, UinputSink W) : Seat(std::move(S)), Write(std::move(W)) {}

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
    Write(EV_KEY, Code - 8, Pressed ? 1 : 0);
    Write(EV_SYN, SYN_REPORT, 0);
  }

  std::unique_ptr<WaylandSeat> Seat;
  UinputSink Write;
  unsigned Serial = 0;
  bool Described = false;
  std::vector<unsigned> Down;  // codes held, in press order
};

}  // namespace

std::unique_ptr<KeyInjector> MakeUinputKeyInjector(std::unique_ptr<WaylandSeat> Seat, UinputSink Sink) {
  if (!Seat) return nullptr;
  return std::make_unique<UinputKeyInjector>(std::move(Seat), std::move(Sink));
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
  return MakeUinputKeyInjector(std::move(Seat), [D](unsigned Type, unsigned Code, int Value) {
    libevdev_uinput_write_event(D->Ui, Type, Code, Value);
  });
}
