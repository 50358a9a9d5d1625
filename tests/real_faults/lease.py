"""Holds a read lease on PATH, as a file server does, creates READY, and
gives the lease up when the kernel asks it to (SIGIO, as an open for
writing breaks it), creating BROKEN. Ends once broken, or after 60 s.
With "never" after the paths, it holds a write lease instead and never
gives it up, whatever the kernel asks, until it is ended (60 s at most).

    python3 lease.py PATH READY BROKEN [never]
"""
import fcntl
import os
import signal
import sys
import time

F_SETLEASE = getattr(fcntl, "F_SETLEASE", 1024)
path, ready, broken = sys.argv[1:4]
if sys.argv[4:5] == ["never"]:
    signal.signal(signal.SIGIO, signal.SIG_IGN)
    fd = os.open(path, os.O_RDWR)
    fcntl.fcntl(fd, F_SETLEASE, fcntl.F_WRLCK)
    open(ready, "w").close()
    time.sleep(60)
    sys.exit(0)
fd = os.open(path, os.O_RDONLY)


def give_up(signum, frame):
    # BROKEN first: once the lease is gone, the tool may be done before
    # this process runs again.
    open(broken, "w").close()
    fcntl.fcntl(fd, F_SETLEASE, fcntl.F_UNLCK)


signal.signal(signal.SIGIO, give_up)
fcntl.fcntl(fd, F_SETLEASE, fcntl.F_RDLCK)
open(ready, "w").close()
deadline = time.monotonic() + 60
while not os.path.exists(broken) and time.monotonic() < deadline:
    time.sleep(0.05)
os.close(fd)
