// A private session bus with a StatusNotifierWatcher and host of the test's
// own, for end-to-end tests of the program's StatusNotifierItem tray.
// Everything they start is ended when they are destroyed.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

// dbus-daemon --session on a socket in a fresh folder, with no services to
// start on demand.
class PrivateSessionBus {
 public:
  // Throws std::runtime_error when the daemon does not come up.
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& Address() const { return BusAddress; }
  // DBUS_SESSION_BUS_ADDRESS for StartProcess.
  std::map<std::string, std::string> Env() const { return {{"DBUS_SESSION_BUS_ADDRESS", BusAddress}}; }

 private:
  std::string Dir;
  std::string BusAddress;
  pid_t Pid = -1;
};

// Where a registered item lives: the bus name and object path a host calls.
struct SniAddress {
  std::string Name;
  std::string Path;
};

// org.kde.StatusNotifierWatcher on its own connection, answering on a
// thread of its own; destroying it closes the connection, so the name
// leaves the bus as when a panel exits.
class TestWatcher {
 public:
  // Returns once it owns the name; throws when it cannot.
  explicit TestWatcher(const std::string& BusAddress);
  ~TestWatcher();
  TestWatcher(const TestWatcher&) = delete;
  TestWatcher& operator=(const TestWatcher&) = delete;

  // Every item registered so far, in order.
  std::vector<SniAddress> Registered() const;

 private:
  void Run();
  static void OnMethodCall(GDBusConnection*, const char* Sender, const char*, const char*, const char* Method,
                           GVariant* Args, struct _GDBusMethodInvocation* Invocation, void* Data);

  GMainContext* Context = nullptr;
  GMainLoop* Loop = nullptr;
  GDBusConnection* Connection = nullptr;
  mutable std::mutex Lock;
  std::vector<SniAddress> Items;
  std::thread Thread;
};

// One entry of an exported menu as a host reads it.
struct HostMenuEntry {
  int Id = 0;
  std::string Type;   // "standard" or "separator"
  std::string Label;  // with "_" before a mnemonic letter
  bool Enabled = true;
  bool Visible = true;
  std::string ToggleType;
  std::vector<HostMenuEntry> Children;
};

// The calls a host makes, synchronously, on a connection of its own.
class TestHost {
 public:
  explicit TestHost(const std::string& BusAddress);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  bool HasOwner(const std::string& Name) const;
  // The items the session's StatusNotifierWatcher (a panel's, or
  // TestWatcher) holds; empty when there is none.
  std::vector<SniAddress> WatcherItems() const;
  // A property of the item; the caller unrefs it. Throws on failure.
  GVariant* ItemProperty(const SniAddress& Item, const std::string& Name) const;
  std::string StringProperty(const SniAddress& Item, const std::string& Name) const;
  // Calls an org.kde.StatusNotifierItem method taking (x, y) or, for
  // Scroll, (delta, orientation); throws on failure.
  void CallItem(const SniAddress& Item, const std::string& Method, int A, int B) const;
  void Scroll(const SniAddress& Item, int Delta, const std::string& Orientation) const;
  // The menu's entries after AboutToShow, as a host shows them.
  std::vector<HostMenuEntry> Menu(const SniAddress& Item) const;
  // Reports a click on entry Id of the menu.
  void Click(const SniAddress& Item, int Id) const;

 private:
  std::string MenuPath(const SniAddress& Item) const;
  GDBusConnection* Connection = nullptr;
};
