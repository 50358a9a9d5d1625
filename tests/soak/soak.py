#!/usr/bin/python3
"""The soak's runs, driven by tests/soak/run, which reads what this prints.

Each run makes a random source file from its seed, works out the tool's
output with the model below, runs the tool once under the interposer in
counting mode (the clean run, which must give the model's bytes), then puts
the input back and runs the tool again with one of the counted calls
failed (--mode fault), with SIGTERM, SIGINT, SIGHUP or SIGQUIT sent at one
of them (--mode signals), or with one failed and then a second, later call
of that run failed too, most often one of the put-back (--mode double).
Runs go --jobs at a time, each in a folder of its own. Every line printed
is a tab-separated record for the shell side: "case NAME", "problem TEXT",
"end", "say TEXT", and "done" at the end.
"""

import argparse
import multiprocessing
import os
import random
import re
import resource
import signal
import subprocess

# The model of the tool's output. Lines end at CR LF, a lone CR, a lone LF,
# a NUL or the end of the file; each comes out ended by CR LF.
LINE_END = re.compile(rb"\r\n|[\r\n\x00]")
# White space is tab, LF, FF, CR and space (not VT); a name is ASCII
# letters, digits and underscores. Spelled out: bytes patterns' \s and \w
# are not these classes.
HEADER = re.compile(rb"[Pp]rocedure(?:\.[bcwlifqds])?[\t\n\f\r ]+[0-9A-Za-z_]+\([^(/)]*\)")


# The file buffer's size, from the code: a short transfer moves less.
def capacity():
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "source", "open_file.h")
    with open(header) as f:
        found = re.search(r"static constexpr std::int32_t kCapacity = ([0-9]+);", f.read())
    return int(found.group(1))


CAPACITY = capacity()


def source_text(data):
    text = LINE_END.sub(b"\r\n", data)
    if data and data[-1:] not in (b"\r", b"\n", b"\x00"):
        text += b"\r\n"
    return text


def model(data):
    """The file's bytes after a clean run, and whether it is rewritten."""
    text = source_text(data)
    headers = [m.group(0) for m in HEADER.finditer(text)]
    if not headers:
        return data, False
    block = b"".join(b"Declare" + h[9:] + b"\r\n" for h in headers)
    return b"\r\n" + block + b"\r\n" + text, True


def read_notices():
    """The title and the notices from the code's table, through the suites' reader."""
    reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "notices.sh")
    rows = [line.split(b"\t", 2) for line in subprocess.check_output(["bash", reader]).splitlines()]
    return rows[0][2], {name.decode(): (with_path == b"1", text) for name, with_path, text in rows[1:]}


TITLE, NOTICES = read_notices()


def notice(name, path, line_break=b"\r\n"):
    """A notice with a path as the tool writes it on stderr."""
    return TITLE + b": " + NOTICES[name][1] + line_break + b"File: " + path + b"\n"


# Inputs written out by hand: the model and the tool must both give these.
FIXED = [
    ("no header", b"x = 1\n", b"x = 1\n"),
    ("header, LF", b"Procedure.l Add(a.l, b.l)\nx\n",
     b"\r\nDeclare.l Add(a.l, b.l)\r\n\r\nProcedure.l Add(a.l, b.l)\r\nx\r\n"),
    ("every line end, no final one", b"procedure F()\ra\r\nb\x00c\nd",
     b"\r\nDeclare F()\r\n\r\nprocedure F()\r\na\r\nb\r\nc\r\nd\r\n"),
    ("CR NUL and LF CR are two ends each", b"a\r\x00Procedure G(x)\n\r",
     b"\r\nDeclare G(x)\r\n\r\na\r\n\r\nProcedure G(x)\r\n\r\n"),
    ("a NUL as white space and inside the parameters",
     b"Procedure\x00H(a\x00b)",
     b"\r\nDeclare\r\nH(a\r\nb)\r\n\r\nProcedure\r\nH(a\r\nb)\r\n"),
    ("VT is not white space", b"Procedure\x0bF(a)\n", b"Procedure\x0bF(a)\n"),
    ("a high byte ends the name", b"Procedure F\xe9(a)\n", b"Procedure F\xe9(a)\n"),
    ("a bad suffix, then a header in the same line",
     b"Procedure.x A() : Procedure.s B(t.s)",
     b"\r\nDeclare.s B(t.s)\r\n\r\nProcedure.x A() : Procedure.s B(t.s)\r\n"),
    ("parameters over two lines, a failed try goes on at the next byte",
     b"Procedure A(x(y)) Procedure B(p,\r q)",
     b"\r\nDeclare B(p,\r\n q)\r\n\r\nProcedure A(x(y)) Procedure B(p,\r\n q)\r\n"),
    ("one CR", b"\r", b"\r"),
]

# The errors each kind of call can really give. EINTR comes only where the
# tool retries: on an open, read or write it must make no difference, and
# the ftruncate that sets the new end retries it too.
ERRORS = {
    "open": ["EACCES", "EMFILE", "ENFILE", "ENOMEM", "EWOULDBLOCK", "EINTR"],
    "read": ["EIO", "EINTR"],
    "write": ["EIO", "ENOSPC", "EDQUOT", "EFBIG", "EINTR"],
    "lseek": ["EINVAL", "EOVERFLOW"],
    "fstat": ["ENOMEM", "EOVERFLOW"],
    "fallocate": ["ENOSPC", "EFBIG", "EIO", "partial:ENOSPC"],
    "ftruncate": ["EIO", "EINTR", "EFBIG", "EPERM"],
    "flock": ["EWOULDBLOCK", "ENOLCK"],
    "close": ["EIO", "ENOSPC", "EDQUOT"],
}
# fcntl's errors depend on the command (Linux's numbers).
FCNTL_ERRORS = {
    4: ["EINVAL", "EPERM"],  # F_SETFL
    6: ["EAGAIN", "EACCES", "ENOLCK"],  # F_SETLK
    7: ["EINTR", "ENOLCK"],  # F_SETLKW
    37: ["EAGAIN", "EACCES", "ENOLCK"],  # F_OFD_SETLK
    38: ["EINTR", "ENOLCK"],  # F_OFD_SETLKW
    1024: ["EAGAIN", "EACCES", "EINVAL"],  # F_SETLEASE
}
TRANSPARENT = {("open", "EINTR"), ("read", "EINTR"), ("write", "EINTR")}
O_ACCMODE, LOCK_NB = 3, 4


def choose_fault(rng, kind, symbol, detail):
    if kind == "fcntl":
        choices = FCNTL_ERRORS.get(detail, ["EINVAL"])
    else:
        choices = list(ERRORS[kind])
    if kind == "open" and detail & O_ACCMODE:
        choices.append("EROFS")
    if kind == "flock" and not detail & LOCK_NB:
        choices.append("EINTR")
    if symbol.startswith("fallocate"):
        choices.append("EOPNOTSUPP")
    if kind in ("read", "write"):
        choices += ["short"] * 2
    what = rng.choice(choices)
    if what == "short":
        what = "short:%d" % rng.randint(1, CAPACITY - 1)
    return what


# Random inputs.
ENDINGS = [b"\n", b"\r", b"\r\n", b"\x00"]
WORD = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"
PARAM = b"abcxyz.lsf, =\"'*+-;:\t" + bytes(range(0x80, 0x100, 7))
PLAIN = [b"x.l = Add(1, 2)", b"EndProcedure", b"  Return a + b", b"; a comment",
         b"If a > b : a = b : EndIf", b"Greet(\"world\")", b"", b"Declare Old(a)",
         b"  ProcedureReturn #True", b"Debug \"(/)\"", bytes(range(0x80, 0xa0)),
         b"\xc3\xa9t\xc3\xa9 \xff\xfe", b"\t\t", b"\x0b\x0c"]


def word(rng, low=1, high=12):
    return bytes(rng.choice(WORD) for _ in range(rng.randint(low, high)))


def header(rng):
    keyword = rng.choice([b"Procedure", b"procedure"])
    suffix = b"." + bytes([rng.choice(b"bcwlifqds")]) if rng.random() < 0.6 else b""
    space = b"".join(rng.choices([b" ", b"\t", b"\n", b"\f", b"\r", b"\r\n", b"\x00"],
                                 weights=[12, 2, 1, 1, 1, 1, 1], k=rng.randint(1, 3)))
    params = bytearray()
    for _ in range(rng.randint(0, 24)):
        params += rng.choice([bytes([rng.choice(PARAM)]), word(rng, 1, 4),
                              rng.choice(ENDINGS) if rng.random() < 0.1 else b" "])
    return keyword + suffix + space + word(rng) + b"(" + bytes(params) + b")"


def near_miss(rng):
    good = header(rng)
    cut = good.index(b"(")
    return rng.choice([
        lambda: good.replace(b"rocedure", b"rocedure\x0b", 1),
        lambda: good[:9] + b"." + bytes([rng.choice(b"aeghjkmnoprtuvxyzBLS")]) + b" " + word(rng) + b"()",
        lambda: good[:9] + word(rng) + b"(a)",
        lambda: b"PROCEDURE " + word(rng) + b"(a)",
        lambda: b"Procedur " + word(rng) + b"()",
        lambda: good[:cut] + b"\xe9" + good[cut:],
        lambda: good[:cut] + b" " + good[cut:],
        lambda: good[:cut + 1] + rng.choice([b"(", b"/"]) + good[cut + 1:],
        lambda: good[:-1],
        lambda: b"Declare" + good[9:],
        lambda: good[:9],
    ])()


def make_input(rng, most=20):
    shape = rng.random()
    if shape < 0.04:
        return b""
    if shape < 0.12:
        return bytes(rng.choice(b"Pprocedu (a)\r\n\x00\x0b\xff") for _ in range(rng.randint(1, 24)))
    size = int(2 ** rng.uniform(0, most))  # the lines stop once they reach it
    weights = [rng.random() for _ in ENDINGS]
    if rng.random() < 0.5:
        weights = [1 if i == rng.randrange(4) else 0 for i in range(4)]
        if not any(weights):
            weights[0] = 1
    header_rate = 0 if rng.random() < 0.1 else rng.choice([0.01, 0.05, 0.2, 0.5])
    miss_rate = rng.choice([0, 0.02, 0.1, 0.3])
    pieces, total = [], 0
    while total < size:
        r = rng.random()
        if r < header_rate:
            line = rng.choice([b"", b"  ", b"x = 1 : "]) + header(rng)
        elif r < header_rate + miss_rate:
            line = near_miss(rng)
        elif r < 0.97:
            line = rng.choice(PLAIN)
        else:
            line = bytes(rng.randrange(256) for _ in range(rng.randint(1, 40)))
        piece = line + rng.choices(ENDINGS, weights)[0]
        pieces.append(piece)
        total += len(piece)
    # Most files hold a header somewhere, however small they are.
    if header_rate and rng.random() < 0.8:
        pieces.insert(rng.randrange(len(pieces) + 1), header(rng) + rng.choices(ENDINGS, weights)[0])
    data = b"".join(pieces)
    ends = data[-1:] in (b"\r", b"\n", b"\x00")
    if rng.random() < 0.5:
        if not ends:
            data += rng.choices(ENDINGS, weights)[0]
    elif ends:
        data += b"x"
    return data


SIGNALS = {"TERM": signal.SIGTERM, "INT": signal.SIGINT, "HUP": signal.SIGHUP, "QUIT": signal.SIGQUIT}


def default_signals():
    """In the tool's process: the four signals at their default action, and no core file."""
    for number in SIGNALS.values():
        signal.signal(number, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def label(call):
    """A call of the log by kind, a positioned write told from a plain one."""
    kind, symbol = call[0], call[1]
    return "pwrite" if symbol.startswith("pwrite") else kind


class Soak:
    def __init__(self, options, work):
        self.tool = options.tool
        self.interposer = options.interposer
        self.work = work
        self.keep = options.keep
        self.replay = options.replay
        self.mode = options.mode
        self.path = os.path.join(self.work, "source.src")
        self.bpath = os.fsencode(self.path)
        self.log = os.path.join(self.work, "calls.log")
        self.err = os.path.join(self.work, "stderr")
        # The break inside a notice's stderr line may be CR LF or LF: other
        # suites check which; here a notice is a notice.
        self.notices = {notice(name, self.bpath, b): name for b in (b"\r\n", b"\n")
                        for name, (with_path, _) in NOTICES.items() if with_path}
        self.write_failure = {n for n, name in self.notices.items() if name == "write_failure"}

    def run_tool(self, data, extra):
        with open(self.path, "wb") as f:
            f.write(data)
        if os.path.exists(self.log):
            os.unlink(self.log)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(LD_PRELOAD=self.interposer, FAULT_FILE=self.path, FAULT_LOG=self.log, **extra)
        with open(self.err, "wb") as err:
            status = subprocess.call(["timeout", "-k", "5", "60", self.tool, self.path],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=err, env=env, preexec_fn=default_signals)
        with open(self.path, "rb") as f:
            after = f.read()
        with open(self.err, "rb") as f:
            stderr = f.read()
        log = []
        if os.path.exists(self.log):
            with open(self.log, "rb") as f:
                log = [line.decode().split(" ") for line in f.read().splitlines()]
        return status, after, stderr, log

    def clean_stderr(self, data):
        return ["empty_source"] if not data else []

    def check_clean(self, problems, data, want, status, after, stderr):
        if status == 124:
            problems.append("clean run: timed out after 60 s")
        elif status != 0:
            problems.append("clean run: exit status %d" % status)
        if after != want:
            problems.append("clean run: the file is not the model's output (%s)" % differ(after, want))
        if split_notices(stderr, self.notices) != self.clean_stderr(data):
            problems.append("clean run: stderr was %r" % stderr[:300])

    def keep_files(self, problems, seed, data, after, stderr):
        os.makedirs(self.keep, exist_ok=True)
        base = os.path.join(self.keep, "seed-%d" % seed)
        for suffix, content in ((".src", data), (".after", after), (".stderr", stderr)):
            with open(base + suffix, "wb") as f:
                f.write(content)
        mode = "" if self.mode == "fault" else "--%s " % self.mode
        problems.append("input kept as %s.src (the file after the run: .after, stderr: .stderr); "
                        "replay: tests/soak/run %s%s--seed %d" % (base, self.replay, mode, seed))

    def fixed(self):
        results = []
        for name, data, want in FIXED:
            problems = []
            if model(data)[0] != want:
                problems.append("the model gives %r" % model(data)[0])
            status, after, stderr, _ = self.run_tool(data, {})
            self.check_clean(problems, data, want, status, after, stderr)
            results.append(("model and tool: " + name, problems, None, None, status == 124))
        return results

    def common_checks(self, problems, status, stderr, log, planned, allowed_status):
        for kind, n, what in planned:
            if ["fault", kind, str(n), what] not in log:
                problems.append("the fault %s #%d %s was never met (the calls differ)" % (kind, n, what))
        if status == 124:
            problems.append("timed out after 60 s")
        elif status not in allowed_status:
            problems.append("exit status %d" % status)
        shown = split_notices(stderr, self.notices)
        if shown is None:
            problems.append("stderr is not a row of notices: %r" % stderr[:300])
        return shown

    def soak(self, seed):
        """One run: (name, problems, table row, outcome, timed out)."""
        rng = random.Random(seed)
        # The runs with a signal or two faults are about the rewrite's calls:
        # files up to 256 KiB give them all, and faster.
        data = make_input(rng, 20 if self.mode == "fault" else 18)
        want, rewritten = model(data)
        problems = []
        status, after, stderr, calls = self.run_tool(data, {"FAULT_COUNT": "1"})
        self.check_clean(problems, data, want, status, after, stderr)
        calls = [c for c in calls if len(c) == 3 and c[0] != "fault"]
        if not calls:
            problems.append("clean run: the interposer saw no call on the file")
            self.keep_files(problems, seed, data, after, stderr)
            return ("seed %d: %d-byte input" % (seed, len(data)), problems, None, None, status == 124)
        if self.mode == "signals":
            return self.signal_run(seed, rng, data, want, rewritten, calls, problems)
        if self.mode == "double":
            return self.double_run(seed, rng, data, want, rewritten, calls, problems)
        kinds = sorted({c[0] for c in calls})
        kind = rng.choice(kinds)
        of_kind = [c for c in calls if c[0] == kind]
        n = rng.randint(1, len(of_kind))
        _, symbol, detail = of_kind[n - 1]
        what = choose_fault(rng, kind, symbol, int(detail))
        name = "seed %d: %s #%d of %d (%s %s) fails with %s, %d-byte input" % (
            seed, kind, n, len(of_kind), symbol, detail, what, len(data))

        status, after, stderr, log = self.run_tool(data, {"FAULT_PLAN": "%s:%d:%s" % (kind, n, what)})
        shown = self.common_checks(problems, status, stderr, log, [(kind, n, what)], (0,))
        outcome = whole_outcome(after, want, data, rewritten, bool(stderr), "notice", problems)
        if outcome is None:
            outcome = "lost"
            problems.append("the file holds neither its old bytes nor the output (%s against the "
                            "output, %s against the old bytes)" % (differ(after, want), differ(after, data)))
        transparent = what.startswith("short") or (kind, what) in TRANSPARENT
        if transparent and (after != want or shown != self.clean_stderr(data)):
            problems.append("%s on %s must change nothing, but the run ended %s with stderr %r"
                            % (what, kind, outcome, stderr[:200]))
        if problems:
            self.keep_files(problems, seed, data, after, stderr)
        return (name, problems, kind, outcome, status == 124)

    def signal_run(self, seed, rng, data, want, rewritten, calls, problems):
        """A signal at one call: the tool ends by it, the file holds its old
        bytes when it came before the reservation, the output once the
        reservation was asked for (the hold reaches the release after the
        close)."""
        at = rng.randrange(len(calls))
        kind, symbol, detail = calls[at]
        n = sum(1 for c in calls[:at + 1] if c[0] == kind)
        sig = rng.choice(sorted(SIGNALS))
        what = "signal:" + sig
        reserved = next((i for i, c in enumerate(calls) if c[0] == "fallocate"), None)
        name = "seed %d: SIG%s at %s #%d (call %d of %d, %s %s), %d-byte input" % (
            seed, sig, kind, n, at + 1, len(calls), symbol, detail, len(data))
        status, after, stderr, log = self.run_tool(data, {"FAULT_PLAN": "%s:%d:%s" % (kind, n, what)})
        self.common_checks(problems, status, stderr, log, [(kind, n, what)], (-SIGNALS[sig],))
        if after == want and rewritten:
            outcome = "new"
        elif after == data:
            outcome = "old" if rewritten else "no header"
        else:
            outcome = "lost"
            problems.append("the file holds neither its old bytes nor the output (%s against the "
                            "output, %s against the old bytes)" % (differ(after, want), differ(after, data)))
        # The hold begins just before the reservation, whose fstat comes
        # before its fallocate.
        held = reserved
        if reserved is not None and reserved > 0 and calls[reserved - 1][0] == "fstat":
            held = reserved - 1
        if rewritten and held is not None and outcome != "lost":
            if at >= held and outcome != "new":
                problems.append("the signal came at the reservation or later, but the file holds its old bytes")
            elif at < held and outcome != "old":
                problems.append("the signal came before the reservation, but the run went on to rewrite")
        if problems:
            self.keep_files(problems, seed, data, after, stderr)
        phase = "none" if held is None else ("held" if at >= held else "before")
        return (name, problems, "%s, %s" % (kind, phase), outcome, status == 124)

    def double_run(self, seed, rng, data, want, rewritten, calls, problems):
        """A failed call, then a second one after it in that run: the file
        holds its old bytes or the output, or, with the write-failure
        notice, other bytes where a cut of the end failed or the put-back
        stopped part way."""
        # Most first faults fall from the reservation to the last write or
        # cut, where a failure leads to the put-back.
        reserved = next((i for i, c in enumerate(calls) if c[0] == "fallocate"), None)
        writing = [i for i, c in enumerate(calls) if c[0] in ("write", "ftruncate", "fallocate")]
        pool = range(len(calls))
        if reserved is not None and rng.random() < 0.8:
            pool = [i for i in writing if i >= reserved]
        first = None
        for _ in range(20):
            at = rng.choice(pool)
            kind, symbol, detail = calls[at]
            what = choose_fault(rng, kind, symbol, int(detail))
            if not what.startswith("short") and (kind, what) not in TRANSPARENT:
                first = (at, kind, symbol, detail, what)
                break
        if first is None:
            return ("seed %d: no call whose failure leads anywhere, %d-byte input" % (seed, len(data)),
                    problems, None, None, False)
        at, kind, symbol, detail, what = first
        n = sum(1 for c in calls[:at + 1] if c[0] == kind)
        plan1 = "%s:%d:%s" % (kind, n, what)
        _, _, _, log1 = self.run_tool(data, {"FAULT_COUNT": "1", "FAULT_PLAN": plan1})
        # The calls of that run after the fault.
        met = next((i for i, c in enumerate(log1) if c == ["fault", kind, str(n), what]), None)
        later = []
        if met is not None:
            seen = {}
            for i, c in enumerate(log1):
                if c[0] == "fault" or len(c) != 3:
                    continue
                seen[c[0]] = seen.get(c[0], 0) + 1
                if i > met:
                    later.append((c, seen[c[0]]))
        first_label = label(calls[at])
        if not later:
            return ("seed %d: %s #%d fails with %s, no call after it, %d-byte input" % (
                seed, kind, n, what, len(data)), problems, first_label + " > (none)", "single", False)
        put_back = [x for x in later if label(x[0]) in ("pwrite", "ftruncate", "lseek")]
        second = rng.choice(put_back if put_back and rng.random() < 0.7 else later)
        (kind2, symbol2, detail2), n2 = second
        what2 = choose_fault(rng, kind2, symbol2, int(detail2))
        plan2 = "%s:%d:%s" % (kind2, n2, what2)
        second_label = label(second[0])
        name = "seed %d: %s #%d (%s) fails with %s, then %s #%d (%s %s) with %s, %d-byte input" % (
            seed, kind, n, symbol, what, kind2, n2, symbol2, detail2, what2, len(data))
        status, after, stderr, log = self.run_tool(data, {"FAULT_PLAN": plan1 + "," + plan2})
        shown = self.common_checks(problems, status, stderr, log, [(kind, n, what), (kind2, n2, what2)], (0,))
        notified = shown is not None and "write_failure" in shown
        # Where a second fault may leave other bytes: a cut of the end that
        # fails, or a put-back write that stops part way.
        may_differ = ((second_label == "ftruncate" and what2 != "EINTR")
                      or (second_label == "pwrite" and not what2.startswith("short") and what2 != "EINTR"))
        outcome = whole_outcome(after, want, data, rewritten, bool(stderr), "notice", problems)
        if outcome is None:
            outcome = "other, notice" if notified else "other"
            if not notified:
                problems.append("the file holds other bytes and no write-failure notice says so")
            elif not may_differ:
                problems.append("the file holds other bytes, though neither a cut nor a put-back write "
                                "failed (%s against the output, %s against the old bytes)"
                                % (differ(after, want), differ(after, data)))
            elif second_label == "pwrite" and len(after) != len(data):
                problems.append("the put-back stopped part way, but the end was not cut to the old "
                                "length (%d bytes against %d)" % (len(after), len(data)))
        if problems:
            self.keep_files(problems, seed, data, after, stderr)
        return (name, problems, first_label + " > " + second_label, outcome, status == 124)


COLUMNS = {
    "fault": ["runs", "new", "new, notice", "old, notice", "no header", "lost", "failed"],
    "signals": ["runs", "new", "old", "no header", "lost", "failed"],
    "double": ["runs", "new", "new, notice", "old, notice", "no header", "other, notice", "single",
               "failed"],
}


def print_table(mode, table):
    columns = COLUMNS[mode]
    first = {"fault": "call", "signals": "call, when", "double": "first > second"}[mode]
    width = max([len(first)] + [len(k) for k in table]) + 2
    say(("%-" + str(width) + "s") % first + "".join("%14s" % c for c in columns))
    total = {}
    for key in sorted(table):
        row = table[key]
        say(("%-" + str(width) + "s") % key + "".join("%14d" % row.get(c, 0) for c in columns))
        for c in columns:
            total[c] = total.get(c, 0) + row.get(c, 0)
    say(("%-" + str(width) + "s") % "all" + "".join("%14d" % total.get(c, 0) for c in columns))


WORKER = None


def start_worker(options):
    global WORKER
    work = os.path.join(options.work, "worker-%d" % os.getpid())
    os.makedirs(work, exist_ok=True)
    WORKER = Soak(options, work)


def one_run(seed):
    return WORKER.soak(seed)


def split_notices(stderr, notices):
    """The notices stderr is made of, or None when it holds anything else."""
    shown = []
    while stderr:
        for n in notices:
            if stderr.startswith(n):
                shown.append(notices[n])
                stderr = stderr[len(n):]
                break
        else:
            return None
    return shown


def whole_outcome(after, want, data, rewritten, said, word, problems):
    """How a run ended when the file holds the output or its old bytes ("new",
    "old" or "no header", with ", WORD" where a WORD was shown), else None. Old
    bytes of a file that had a header must come with a WORD."""
    if after == want and rewritten:
        return "new, %s" % word if said else "new"
    if after != data:
        return None
    if not rewritten:
        return "no header"
    if not said:
        problems.append("the file kept its old bytes and no %s was shown" % word)
    return "old, %s" % word if said else "old"


def differ(a, b):
    if a == b:
        return "equal"
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return "%d bytes against %d, first difference at byte %d" % (len(a), len(b), at)


def emit(*fields):
    print("\t".join(f.replace("\t", " ").replace("\n", " ") for f in fields), flush=True)


def say(text):
    emit("say", text)


def report(name, problems):
    emit("case", name)
    for p in problems:
        emit("problem", p)
    emit("end")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--interposer", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--keep", required=True)
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--mode", choices=sorted(COLUMNS), default="fault")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--replay", default="", help="what goes before --seed in the replay command")
    options = parser.parse_args()
    start_worker(options)
    failed = timeouts = 0
    for name, problems, _, _, timed_out in WORKER.fixed():
        report(name, problems)
        failed += bool(problems)
        timeouts += timed_out
    table = {}
    seeds = range(options.seed, options.seed + options.runs)
    with multiprocessing.Pool(max(1, options.jobs), start_worker, (options,)) as pool:
        for i, (name, problems, key, outcome, timed_out) in enumerate(pool.imap(one_run, seeds)):
            report(name, problems)
            failed += bool(problems)
            timeouts += timed_out
            if key is not None:
                row = table.setdefault(key, {})
                row["runs"] = row.get("runs", 0) + 1
                column = "failed" if problems else outcome
                row[column] = row.get(column, 0) + 1
            # A tool that hangs would hang most runs: three are enough to show it.
            if timeouts >= 3:
                report("the soak goes on", ["it stops after three runs of the tool timed out"])
                pool.terminate()
                break
            if (i + 1) % 1000 == 0 and i + 1 < options.runs:
                say("%d runs, %d failed" % (i + 1, failed))
    print_table(options.mode, table)
    if failed:
        say("failing cases kept in %s" % options.keep)
    emit("done")


if __name__ == "__main__":
    main()
