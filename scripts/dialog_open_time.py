#!/usr/bin/env python3
"""dialog_open_time.py RUNTIME [ROUNDS] - how long the first desktop dialog of a run takes to
show: from the requester's call (the applet prints a line just before it) to its window
mapped on a private Xvfb, for the string and the file requester, ROUNDS runs each (5).
Prints the median and the range in milliseconds. Needs Xvfb, and lvasm and lvlink beside
RUNTIME; the dialog module is the one beside RUNTIME.
"""
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x.XFree.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]


class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Attributes)]


def shown(dpy, window, title):
    """Whether a window below window named title is viewable."""
    name = ctypes.c_char_p()
    if x.XFetchName(dpy, window, ctypes.byref(name)) and name.value:
        found = name.value == title
        x.XFree(name)
        a = Attributes()
        if found and x.XGetWindowAttributes(dpy, window, ctypes.byref(a)) and a.map_state == 2:
            return True
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x.XQueryTree(dpy, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n)):
        return False
    found = any(shown(dpy, children[i], title) for i in range(n.value))
    if n.value:
        x.XFree(children)
    return found


CALLS = {
    "string": 'getglobal r0 "stringrequest"\n loadk r1 "Timed dialog"\n loadk r2 "Body"\n catchcall r0 3 2',
    "file": 'getglobal r0 "filerequest"\n loadk r1 "Timed dialog"\n catchcall r0 2 2',
}


def main():
    runtime = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    bin_dir = os.path.dirname(runtime)
    work = tempfile.mkdtemp(prefix="lv_dialogtime_")
    for kind, call in CALLS.items():
        source = os.path.join(work, kind + ".lvs")
        with open(source, "w") as f:
            f.write('.line 5\n getglobal r0 "cls"\n call r0 1 1\n getglobal r0 "debugprint"\n loadk r1 "calling"\n'
                    ' call r0 2 1\n ' + call + '\n return r0 1\n')
        subprocess.run([os.path.join(bin_dir, "lvasm"), source, "-o", source[:-4] + ".lvc"], check=True)
        subprocess.run([os.path.join(bin_dir, "lvlink"), "applet", source[:-4] + ".lvc", "-o", source[:-4] + ".lva"],
                       check=True, stdout=subprocess.DEVNULL)
        times = []
        for _ in range(rounds):
            r, w = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                    pass_fds=(w,), stderr=subprocess.DEVNULL)
            os.close(w)
            number = b""
            while not number.endswith(b"\n"):
                number += os.read(r, 16)
            display = ":" + number.decode().strip()
            os.close(r)
            env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy",
                       GSETTINGS_BACKEND="memory", LV_GTK_MODULE=os.path.join(bin_dir, "lv_gtkdialogs.so"))
            run = subprocess.Popen([runtime, source[:-4] + ".lva"], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, cwd=work)
            dpy = x.XOpenDisplay(display.encode())
            run.stdout.readline()  # "calling", written just before the call
            called = time.monotonic()
            root = x.XDefaultRootWindow(dpy)
            while not shown(dpy, root, b"Timed dialog") and time.monotonic() - called < 30:
                time.sleep(0.001)
            times.append((time.monotonic() - called) * 1000)
            x.XCloseDisplay(dpy)
            run.kill()
            run.wait()
            xvfb.kill()
            xvfb.wait()
        print("%-6s first dialog shown after %.0f ms (median of %d; %.0f-%.0f)" %
              (kind, statistics.median(times), rounds, min(times), max(times)))
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
