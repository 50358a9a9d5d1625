"""Runs the tool on PATH with standard error a full pipe, so that its first
notice holds it up in the write, as a dialog would. While it is held there:
no descriptor of the tool may name PATH, and, when PATH is a FIFO, a writer
must still find no reader. Then the pipe is drained and the run ends.
Prints each problem on a line; exit status 1 when there is one.

    python3 notice_fds.py TOOL PATH [LOCK]

With LOCK given, PATH is held under an exclusive flock while the tool runs.
READ_FAILURE_TEXT in the environment is the read-failure notice's text.
"""
import errno
import fcntl
import os
import stat
import subprocess
import sys
import time

tool, path = sys.argv[1], sys.argv[2]
problems = []

held = None
if len(sys.argv) > 3:
    held = os.open(path, os.O_RDONLY)
    fcntl.flock(held, fcntl.LOCK_EX)

read_end, write_end = os.pipe()
os.set_blocking(write_end, False)
try:
    while True:
        os.write(write_end, b"x" * 65536)
except BlockingIOError:
    pass
os.set_blocking(write_end, True)

env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
tool_run = subprocess.Popen([tool, path], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=write_end, env=env)
os.close(write_end)

# Held up once it waits in write(2, ...): syscall 1 on descriptor 2.
deadline = time.monotonic() + 30
while True:
    try:
        with open(f"/proc/{tool_run.pid}/syscall") as f:
            if f.read().startswith("1 0x2 "):
                break
    except OSError:
        pass
    if tool_run.poll() is not None or time.monotonic() > deadline:
        problems.append("the tool was never held up writing its notice")
        break
    time.sleep(0.01)

if not problems:
    target = os.path.realpath(path)
    fd_dir = f"/proc/{tool_run.pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(f"{fd_dir}/{fd}") == target:
                problems.append(f"descriptor {fd} is still open on {path} during the notice")
        except OSError:
            pass
    if stat.S_ISFIFO(os.stat(path).st_mode):
        try:
            writer = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            os.close(writer)
            problems.append("a writer of the FIFO finds a reader during the notice")
        except OSError as e:
            if e.errno != errno.ENXIO:
                problems.append(f"opening the FIFO for writing gave {errno.errorcode.get(e.errno)}")

# Drain the pipe; the run then goes on to its end.
stderr = b""
while True:
    chunk = os.read(read_end, 65536)
    if not chunk:
        break
    stderr += chunk
try:
    status = tool_run.wait(timeout=30)
    if status != 0:
        problems.append(f"exit status {status}")
except subprocess.TimeoutExpired:
    tool_run.kill()
    problems.append("the run did not end after its notices were read")
if os.fsencode(os.environ["READ_FAILURE_TEXT"]) not in stderr:
    problems.append("no read-failure notice")
if held is not None:
    os.close(held)

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
