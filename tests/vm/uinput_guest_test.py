#!/usr/bin/env python3
"""The real program typing through /dev/uinput, inside the test guest.

Run as root in the guest (qvm.sh) with the build folder as argument. For
each layout, weston 10 (libinput on the guest's real input devices, no
virtual-keyboard protocol, as on GNOME and Plasma) runs with that keymap, a
GTK text window records what it receives after dead keys, and quorvane reads
a pseudo-terminal as its COM1. Checked:

- the installed udev rule gives the seat's active user write access to
  /dev/uinput, and the program as that user types through it;
- a scan written the moment the program starts is typed whole;
- plain text, Control chords, named keys, characters on the third level
  (AltGr) and characters behind a dead key arrive exactly, under us, fr, de,
  br and us international;
- a character no level or dead key reaches gives the "Invalid KeyName" box,
  and a quit signal while it is up ends the program without typing the rest;
- a quit signal in the middle of a burst leaves no key of the program's
  device down (read from the device itself).

Prints one line per check and what went wrong; exit code 0 when all passed.
"""
import os
import pty
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty

BUILD = os.path.abspath(sys.argv[1])
RUNTIME = "/run/user/1001"
USER = "wl"
WORK = tempfile.mkdtemp(prefix="uinput-e2e-")
os.chmod(WORK, 0o777)


def staged(relative, mode):
    # The seat's user may not reach the host's build tree (a checkout in a
    # private folder): the programs run from copies in the guest, laid out
    # as in the build, so the program finds its serial library beside it.
    target = os.path.join(WORK, relative)
    os.makedirs(os.path.dirname(target), mode=0o755, exist_ok=True)
    shutil.copyfile(os.path.join(BUILD, relative), target)
    os.chmod(target, mode)
    return target


QUORVANE = staged("bin/quorvane", 0o755)
TEXTREC = staged("bin/quorvane-textrec", 0o755)
staged("lib/libserlib.so", 0o644)
failures = []


class Failure(Exception):
    pass


def wait_for(cond, what, timeout=60):
    end = time.monotonic() + timeout
    while True:
        value = cond()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.02)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def as_user():
    # Clients run as the seat's user, as in a desktop session.
    os.setgid(1001)
    os.setgroups([1001, 44])
    os.setuid(1001)


BUS = None


def session_env(display):
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": WORK,
        "XDG_RUNTIME_DIR": RUNTIME,
        "WAYLAND_DISPLAY": display,
        "GDK_BACKEND": "wayland",
        "LC_ALL": "C.UTF-8",
        "NO_AT_BRIDGE": "1",
    }
    if BUS:
        env["DBUS_SESSION_BUS_ADDRESS"] = BUS
    return env


class Weston:
    count = 0

    def __init__(self, layout, variant=""):
        Weston.count += 1
        self.display = "wayland-%d" % Weston.count
        ini = os.path.join(WORK, "weston-%d.ini" % Weston.count)
        with open(ini, "w") as f:
            f.write("[core]\nrequire-input=false\nidle-time=0\nshell=kiosk-shell.so\n")
            f.write("[keyboard]\nkeymap_layout=%s\n" % layout)
            if variant:
                f.write("keymap_variant=%s\n" % variant)
        self.log = os.path.join(WORK, "weston-%d.log" % Weston.count)
        # Debian's weston has no libseat: it runs as root on a VT, its
        # socket open to the seat's user.
        env = {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": RUNTIME, "HOME": "/root"}
        self.proc = subprocess.Popen(
            ["weston", "--backend=drm-backend.so", "--use-pixman", "--tty=2", "-c", ini,
             "--socket=" + self.display, "--log=" + self.log],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        socket = os.path.join(RUNTIME, self.display)
        wait_for(lambda: os.path.exists(socket) or self.proc.poll() is not None, "weston's socket")
        if self.proc.poll() is not None:
            raise Failure("weston did not start: " + read(self.log)[-2000:])
        os.chmod(socket, 0o777)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)


class TextWindow:
    """The GTK window that has the focus: what it was typed, after dead keys."""

    def __init__(self, compositor):
        self.log = os.path.join(WORK, "textrec-%d.log" % compositor.count)
        self.textfile = os.path.join(WORK, "textrec-%d.txt" % compositor.count)
        self.proc = subprocess.Popen([TEXTREC, "-o", self.log, "-s", self.textfile],
                                     env=session_env(compositor.display), preexec_fn=as_user,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        wait_for(lambda: "ready" in read(self.log), "the text window's focus")

    def text(self):
        return read(self.textfile)

    def focused(self):
        lines = [l for l in read(self.log).splitlines() if l.startswith("focus") or l == "ready"]
        return bool(lines) and lines[-1] in ("ready", "focus\tin")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)


class Program:
    """quorvane with COM1 a pseudo-terminal, as the seat's user."""

    count = 0

    def __init__(self, weston, args=()):
        Program.count += 1
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        os.chmod(os.ttyname(self.slave), 0o666)
        home = os.path.join(WORK, "home-%d" % Program.count)
        os.makedirs(home + "/config")
        os.system("chown -R %s %s" % (USER, home))
        env = session_env(weston.display)
        env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/config", "SERLIB_COM1": os.ttyname(self.slave)})
        self.logpath = os.path.join(WORK, "quorvane-%d.log" % Program.count)
        self.proc = subprocess.Popen([QUORVANE] + list(args), env=env, preexec_fn=as_user,
                                     stdout=open(self.logpath, "wb"), stderr=subprocess.STDOUT)

    def send(self, data):
        os.write(self.master, data)

    def log(self):
        return read(self.logpath)

    def quit(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(30)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


class DeviceKeys:
    """Reads the program's own uinput device: which of its keys are down."""

    EVENT = struct.Struct("llHHi")

    def __init__(self):
        node = wait_for(self.find, "the program's uinput keyboard")
        self.fd = os.open(node, os.O_RDONLY)
        self.down = set()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    @staticmethod
    def find():
        blocks = read("/proc/bus/input/devices").split("\n\n")
        for b in blocks:
            if 'Name="Quorvane virtual keyboard"' in b:
                for word in b.split():
                    if word.startswith("event"):
                        return "/dev/input/" + word
        return None

    def run(self):
        while True:
            try:
                data = os.read(self.fd, self.EVENT.size * 64)
            except OSError:
                return  # the device is gone
            if not data:
                return
            for i in range(0, len(data), self.EVENT.size):
                _, _, etype, code, value = self.EVENT.unpack_from(data, i)
                if etype == 1:
                    (self.down.add if value else self.down.discard)(code)

    def gone(self):
        return not self.thread.is_alive()


def check(name, fn):
    try:
        fn()
        print("ok    " + name, flush=True)
    except Exception as e:  # every check runs; each failure is reported
        failures.append(name)
        print("FAIL  %s: %s" % (name, e), flush=True)


def cp1252(text):
    return text.encode("cp1252")


# Scans typed under each layout: bytes as the reader receives them, and the
# text the window must end with. Control chords and named keys are checked
# by what they do to the text: Ctrl+A selects all, so what follows replaces
# it; Left and End move the cursor.
LAYOUT_CHARS = {
    ("us", ""): "@#$[]}\\|'\"",
    ("fr", ""): "@\u20ac[]}\\|\u00e9\u00e0\u00e7",          # @ € [ ] } \ | on AltGr
    ("de", ""): "@\u20ac[]}\\|\u00e9\u00e4\u00df\u00b5",    # é behind the acute dead key
    ("br", ""): "\u00e3\u00e9\u00e7\u00f5\u00a3\u00a7[]",   # ã õ é behind dead keys, £ § on AltGr
    ("us", "intl"): "\u00e3\u00f1'\"\u00e9",                 # ã ñ behind dead keys; ' " on AltGr
}


def typing_under(layout, variant):
    weston = Weston(layout, variant)
    window = TextWindow(weston)
    program = Program(weston)
    try:
        # The first scan goes at once: the program must not lose it while
        # the compositor is still taking in its new keyboard.
        started = time.monotonic()
        program.send(b"first")
        wait_for(lambda: window.text() == "first", "the first scan, got %r" % window.text(), 60)
        print("      first scan in the window %.2f s after the program started" % (time.monotonic() - started))
        if "typing keys through a uinput keyboard" not in program.log():
            raise Failure("not typed through uinput: " + program.log())
        chars = LAYOUT_CHARS[(layout, variant)]
        scans = [(b"^aStart ", "Start "),
                 (b"ab{LEFT}c{END}~", "Start acb\n"),
                 (b"Tab{TAB}+(caps)", "Start acb\nTab\tCAPS"),
                 (cp1252(chars), "Start acb\nTab\tCAPS" + chars)]
        for data, expected in scans:
            program.send(data)
            wait_for(lambda: window.text() == expected,
                     "%r to give %r, got %r" % (data, expected, window.text()), 60)
        if "Invalid" in program.log():
            raise Failure(program.log())
        # A figure: the rate through a real device and a compositor reading
        # it, on an emulated machine. A scan of a barcode's length: on this
        # slow machine a longer one outruns the window, and the compositor
        # then disconnects it, as any fast keyboard would make it do.
        expected = window.text() + "x" * 60
        started = time.monotonic()
        program.send(b"x" * 60)
        wait_for(lambda: window.text() == expected, "60 characters, got %d" % len(window.text()), 120)
        print("      60 characters in %.2f s" % (time.monotonic() - started))
        assert program.quit() == 0, program.log()
    finally:
        program.close()
        window.stop()
        weston.stop()


def box_then_quit():
    weston = Weston("de")
    window = TextWindow(weston)
    program = Program(weston)
    try:
        program.send(b"pre")
        wait_for(lambda: window.text() == "pre", "the text before the box")
        # ñ: no level and no dead key of German reaches it.
        program.send(b"\xf1post")
        wait_for(lambda: not window.focused(), "the box to take the focus")
        rc = program.quit()
        assert rc == 0, "exit code %d: %s" % (rc, program.log())
        wait_for(window.focused, "the focus back in the window")
        # A later program's scan is typed after anything still under way.
        later = Program(weston)
        try:
            later.send(b"zz")
            wait_for(lambda: window.text().endswith("zz"), "the later scan, got %r" % window.text())
            assert window.text() == "prezz", "typed after the quit: %r" % window.text()
            later.quit()
        finally:
            later.close()
    finally:
        program.close()
        window.stop()
        weston.stop()


def quit_mid_burst():
    weston = Weston("us")
    window = TextWindow(weston)
    program = Program(weston)
    try:
        program.send(b"x")
        wait_for(lambda: window.text() == "x", "the first scan")
        keys = DeviceKeys()
        # Shift held over a long group when the signal comes.
        program.send(b"+(" + b"a" * 2000 + b")")
        wait_for(lambda: len(window.text()) > 20, "the burst to be under way")
        rc = program.quit()
        assert rc == 0, "exit code %d: %s" % (rc, program.log())
        wait_for(keys.gone, "the program's device to go")
        assert not keys.down, "left down: %s" % sorted(keys.down)
        assert len(window.text()) < 2001, "the burst was not cut short"
    finally:
        program.close()
        window.stop()
        weston.stop()


def uinput_access():
    acl = subprocess.run(["getfacl", "-p", "/dev/uinput"], capture_output=True, text=True).stdout
    assert "user:%s:rw-" % USER in acl, acl
    fd = subprocess.run(["setpriv", "--reuid=wl", "--regid=wl", "--init-groups", "sh", "-c",
                         "exec 3<>/dev/uinput"]).returncode
    assert fd == 0, "wl cannot open /dev/uinput"


def main():
    global BUS
    os.makedirs(RUNTIME, mode=0o700, exist_ok=True)
    os.chown(RUNTIME, 1001, 1001)
    os.chmod(RUNTIME, 0o777)
    bus = subprocess.run(["setpriv", "--reuid=wl", "--regid=wl", "--init-groups", "dbus-daemon", "--session",
                          "--fork", "--print-address=1", "--print-pid=1"], capture_output=True, text=True)
    BUS, bus_pid = bus.stdout.split("\n")[0], int(bus.stdout.split("\n")[1])
    check("the udev rule gives the seat's user /dev/uinput", uinput_access)
    only = os.environ.get("UINPUT_E2E_ONLY", "")
    for layout, variant in LAYOUT_CHARS:
        name = "typing under %s%s" % (layout, " " + variant if variant else "")
        if not only or only in name:
            check(name, lambda: typing_under(layout, variant))
    if not only or only in "box":
        check("a quit signal while the box is up types nothing more", box_then_quit)
    if not only or only in "quit":
        check("a quit signal mid-burst leaves no key down", quit_mid_burst)
    os.kill(bus_pid, signal.SIGTERM)
    if failures:
        print("logs:")
        for f in sorted(os.listdir(WORK)):
            if f.endswith(".log"):
                print("== " + f)
                print(read(os.path.join(WORK, f))[-3000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
