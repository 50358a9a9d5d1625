#!/usr/bin/python3
"""The Wine fault runs, driven by tests/wine/soak, which reads what this prints.

The exe is the test build (PREFACER_WIN32_FAULTS): PREFACER_WIN32_FAULT
fails its Nth file call of a kind with a real Win32 error, and
PREFACER_WIN32_LOG lists the calls it made. Each run starts it through
launch.exe, which presses OK on its boxes; the boxes are read from the relay
trace of MessageBoxA. The inputs and the output model are tests/soak/soak.py's.

Three parts: every call of a clean run on the fault test's fixtures failed in
turn, with the outcome that call must give; a few runs held at a call while
another program saves, removes or writes the file; then the random soak, one
fault a run (two with --double). Lines printed are tab-separated records:
"case NAME", "problem TEXT", "end", "say TEXT", and "done" at the end.
"""

import argparse
import concurrent.futures
import importlib.util
import os
import random
import re
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
_spec = importlib.util.spec_from_file_location("posix_soak", os.path.join(ROOT, "tests", "soak", "soak.py"))
posix_soak = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(posix_soak)
model, make_input, differ, emit, say, report = (posix_soak.model, posix_soak.make_input, posix_soak.differ,
                                                posix_soak.emit, posix_soak.say, posix_soak.report)
whole_outcome = posix_soak.whole_outcome
TITLE, NOTICES = posix_soak.TITLE, posix_soak.NOTICES

# The errors each call can really give, and whether a read or write may
# also come short (alone, or before an error).
ERRORS = {
    "CreateFileA": ["ERROR_SHARING_VIOLATION", "ERROR_ACCESS_DENIED", "ERROR_LOCK_VIOLATION",
                    "ERROR_NOT_ENOUGH_MEMORY"],
    "GetFileType": ["ERROR_IO_DEVICE", "ERROR_NOT_ENOUGH_MEMORY"],
    "GetFileSizeEx": ["ERROR_IO_DEVICE", "ERROR_ACCESS_DENIED"],
    "GetFileInformationByHandle": ["ERROR_IO_DEVICE", "ERROR_NOT_ENOUGH_MEMORY", "ERROR_ACCESS_DENIED"],
    "ReadFile": ["ERROR_IO_DEVICE", "ERROR_LOCK_VIOLATION", "ERROR_NOT_ENOUGH_MEMORY", "ERROR_HANDLE_EOF"],
    "WriteFile": ["ERROR_DISK_FULL", "ERROR_IO_DEVICE", "ERROR_LOCK_VIOLATION", "ERROR_ACCESS_DENIED",
                  "ERROR_NOT_ENOUGH_MEMORY"],
    "SetFilePointer": ["ERROR_INVALID_PARAMETER", "ERROR_NEGATIVE_SEEK", "ERROR_IO_DEVICE"],
    "SetEndOfFile": ["ERROR_DISK_FULL", "ERROR_ACCESS_DENIED", "ERROR_IO_DEVICE", "ERROR_LOCK_VIOLATION"],
    "CloseHandle": ["ERROR_IO_DEVICE", "ERROR_DISK_FULL"],
}
SHORT_ERROR = {"ReadFile": "ERROR_IO_DEVICE", "WriteFile": "ERROR_DISK_FULL"}
# The put-back's calls, where --double puts its second fault.
PUT_BACK = ["WriteFile", "SetFilePointer", "SetEndOfFile"]


def capacity():
    with open(os.path.join(ROOT, "source", "open_file.h")) as f:
        return int(re.search(r"static constexpr std::int32_t kCapacity = (\d+);", f.read()).group(1))


def fixtures():
    """The inputs of tests/fault_injection_test.cc that a real file can have."""
    block = capacity()
    crlf = b"Procedure.l Add(a.l, b.l)\r\n  Return a + b\r\nEndProcedure\r\n"
    all = [("crlf", crlf), ("lf and lone cr", b"Procedure A(x)\nx = 1\rprocedure B()\ny"),
           ("cr lf across the refill", b"Procedure A()\n" + b"x" * (block - 15) + b"\r\n" + b"y" * 3000 + b"\n")]
    for size in (block - 1, block):
        all.append(("output %d" % size, b"Procedure A()\r\n" + b"x" * (size - 17 - 15 - 2) + b"\r\n"))
    return all


def unquote(s):
    """A string argument as the relay trace writes it, back to bytes."""
    out, i = bytearray(), 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            n = s[i + 1]
            if n == "x":
                out.append(int(s[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"r": b"\r", "n": b"\n", "t": b"\t"}.get(n, n.encode("latin-1"))
            i += 2
            continue
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


CALL = re.compile(r':Call user32\.MessageBoxA\(([0-9a-f]{8}),[0-9a-f]{8} "((?:[^"\\]|\\.)*)",'
                  r'[0-9a-f]{8} "((?:[^"\\]|\\.)*)",([0-9a-f]{8})\)')


class Runner:
    """One folder of C:\\w and the runs made in it."""

    def __init__(self, drive_c, slot):
        self.drive_c = drive_c
        self.slot = slot
        self.dir = os.path.join(drive_c, "w", str(slot))
        os.makedirs(self.dir, exist_ok=True)
        self.path = os.path.join(self.dir, "source.src")
        self.wpath = "C:\\w\\%d\\source.src" % slot
        self.log = os.path.join(self.dir, "calls.log")
        self.hold = os.path.join(self.dir, "held")
        self.relay = os.path.join(self.dir, "relay")
        self.out = os.path.join(self.dir, "out")
        self.boxes = {NOTICES[name][1] + b"\r\nFile: " + self.wpath.encode(): name
                      for name, (with_path, _) in NOTICES.items() if with_path}

    def start(self, data, plan):
        with open(self.path, "wb") as f:
            f.write(data)
        for path in (self.log, self.hold):
            if os.path.exists(path):
                os.unlink(path)
        env = dict(os.environ, WINEDEBUG="+relay", PREFACER_WIN32_FAULT=plan,
                   PREFACER_WIN32_LOG="C:\\w\\%d\\calls.log" % self.slot,
                   PREFACER_WIN32_HOLD="C:\\w\\%d\\held" % self.slot)
        line = ('"C:\\p\\prefacer.exe" ' + self.wpath).encode().hex()
        self.relay_file = open(self.relay, "wb")
        self.out_file = open(self.out, "wb")
        return subprocess.Popen(["timeout", "-k", "5", "120", "wine", "C:\\p\\launch.exe", "--dismiss",
                                 TITLE.decode(), "C:\\p\\prefacer.exe", line], stdin=subprocess.DEVNULL,
                                stdout=self.out_file, stderr=self.relay_file, env=env)

    def finish(self, process, problems):
        status = process.wait()
        self.relay_file.close()
        self.out_file.close()
        with open(self.out, "rb") as f:
            out = f.read().replace(b"\r", b"")
        if status == 124:
            problems.append("timed out after 120 s")
        elif status != 0 or b"exit status 0\n" not in out:
            problems.append("exit status: wine %d, launcher said %r" % (status, out[:200]))
        with open(self.relay, "rb") as f:
            relay = f.read().decode("latin-1")
        boxes = []
        for owner, text, title, kind in CALL.findall(relay):
            text, title = unquote(text), unquote(title)
            if owner != "00000000" or title != TITLE or kind != "00000000":
                problems.append("a box with owner %s, title %r, type %s" % (owner, title, kind))
            boxes.append(self.boxes.get(text, "unknown text %r" % text[:120]))
        if relay.count(":Ret  user32.MessageBoxA()") != len(boxes):
            problems.append("%d boxes shown, %d returned" % (len(boxes), relay.count(":Ret  user32.MessageBoxA()")))
        after = b"(no file)"
        if os.path.exists(self.path):
            with open(self.path, "rb") as f:
                after = f.read()
        log = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                log = [line.split(" ") for line in f.read().splitlines()]
        return after, boxes, log

    def run(self, data, plan, problems):
        return self.finish(self.start(data, plan), problems)


def calls_of(log):
    return [(c[0], int(c[1]), c[2]) for c in log if c[0] != "fault" and len(c) == 3]


def expected(calls, i, what, data):
    """The boxes and the file's bytes when call i of the clean run fails with what."""
    want, rewritten = model(data)
    kind, _, detail = calls[i]
    clean = (["empty_source"] if not data else [], want)
    rewrite_open = next((j for j, c in enumerate(calls) if c[0] == "CreateFileA" and c[2] == "rewrite"), len(calls))
    if what.startswith("short:") and what.count(":") == 1:
        return clean  # moved again until done
    if kind == "GetFileSizeEx" and i < rewrite_open or kind == "CloseHandle" and i < rewrite_open:
        return clean  # a size only helps; the whole file was read before the close
    if kind == "GetFileInformationByHandle":
        return (["write_failure"] if rewritten else clean[0], data)  # no state, no rewrite
    if i < rewrite_open:
        return ["unreadable_file", "empty_source"], data
    if kind == "CloseHandle":
        return ["write_failure"], want
    return ["write_failure"], data


def choose(rng, kind, detail):
    choices = list(ERRORS[kind])
    if kind in SHORT_ERROR and detail.isdigit() and int(detail) > 1:
        bytes = rng.randint(1, int(detail) - 1)
        choices += ["short:%d" % bytes, "short:%d" % bytes, "short:%d:%s" % (bytes, SHORT_ERROR[kind])]
    return rng.choice(choices)


class Soak:
    def __init__(self, options):
        self.options = options
        self.runners = [Runner(options.drive_c, slot) for slot in range(options.jobs)]
        self.table = {}
        self.failed = 0
        self.timeouts = 0

    def each_call(self):
        """Every call of each fixture's clean run failed in turn."""
        jobs = []
        for name, data in fixtures():
            problems = []
            runner = self.runners[0]
            after, boxes, log = runner.run(data, "", problems)
            want = model(data)[0]
            if after != want or boxes:
                problems.append("clean run: %s, boxes %s" % (differ(after, want), boxes))
            calls = calls_of(log)
            report("each call, %s: the clean run (%d calls)" % (name, len(calls)), problems)
            self.failed += bool(problems)
            for i, (kind, n, detail) in enumerate(calls):
                whats = [ERRORS[kind][0]]
                if kind in SHORT_ERROR:
                    half = max(1, int(detail) // 2)
                    whats += ["short:%d" % half, "short:%d:%s" % (half, SHORT_ERROR[kind])]
                for what in whats:
                    jobs.append((name, data, calls, i, what))

        def one(runner, job):
            name, data, calls, i, what = job
            kind, n, detail = calls[i]
            problems = []
            after, boxes, log = runner.run(data, "%s:%d:%s" % (kind, n, what), problems)
            want_boxes, want_file = expected(calls, i, what, data)
            if ["fault", kind, str(n), what] not in log:
                problems.append("the fault was never met")
            if boxes != want_boxes:
                problems.append("boxes %s, expected %s" % (boxes, want_boxes))
            if after != want_file:
                problems.append("the file: %s against the expected bytes (the old ones: %s)"
                                % (differ(after, want_file), differ(after, data)))
            return "each call, %s: %s #%d (call %d of %d, %s) fails with %s" % (
                name, kind, n, i + 1, len(calls), detail, what), problems

        failed = self.failed
        for name, problems in self.parallel(one, jobs):
            report(name, problems)
            self.failed += bool(problems)
        say("each call failed in turn: %d runs on %d fixtures, %d failed" % (len(jobs), len(fixtures()),
                                                                            self.failed - failed))

    def parallel(self, work, jobs):
        """work(runner, job) for each job, a runner each at a time; results in order."""
        free = list(self.runners)
        results = [None] * len(jobs)
        with concurrent.futures.ThreadPoolExecutor(len(self.runners)) as pool:
            pending = {}
            for index, job in enumerate(jobs):
                if not free:
                    done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                    for future in done:
                        runner, at = pending.pop(future)
                        results[at] = future.result()
                        free.append(runner)
                runner = free.pop()
                pending[pool.submit(work, runner, job)] = (runner, index)
            for future in concurrent.futures.as_completed(list(pending)):
                results[pending[future][1]] = future.result()
        return results

    def held(self):
        """Runs held at a call while another program acts on the file."""
        runner = self.runners[0]
        data = b"Procedure.l Add(a.l, b.l)\r\n  Return a + b\r\nEndProcedure\r\n"
        want = model(data)[0]

        def hold(plan, act):
            problems = []
            process = runner.start(data, plan)
            for _ in range(6000):
                if os.path.exists(runner.hold) or process.poll() is not None:
                    break
                time.sleep(0.02)
            if not os.path.exists(runner.hold):
                problems.append("the run never reached the held call")
            else:
                act(problems)
                os.unlink(runner.hold)
            after, boxes, _ = runner.finish(process, problems)
            return after, boxes, problems

        # Another program saves bytes of the same length in place within the
        # same second: only the sub-second part of the write time tells.
        saved = data.replace(b"a + b", b"b + a")

        def save(problems):
            before = os.stat(runner.path).st_mtime_ns
            with open(runner.path, "r+b") as f:
                f.write(saved)
            second, part = divmod(before, 10 ** 9)
            part = part + 300000000 if part < 500000000 else part - 300000000
            os.utime(runner.path, ns=(before, second * 10 ** 9 + part))

        after, boxes, problems = hold("CreateFileA:2:hold", save)
        if boxes != ["write_failure"] or after != saved:
            problems.append("boxes %s, the file %s against the save" % (boxes, differ(after, saved)))
        report("held: a same-size save in place within the same second is kept, with the box", problems)
        self.failed += bool(problems)

        # The file removed between the read and the rewrite: made again,
        # holding the output.
        after, boxes, problems = hold("CreateFileA:2:hold", lambda problems: os.unlink(runner.path))
        if boxes or after != want:
            problems.append("boxes %s, the file %s against the output" % (boxes, differ(after, want)))
        report("held: a file removed before the rewrite is made again, holding the output, no box", problems)
        self.failed += bool(problems)

        # Another Wine program opens the file to write while the tool reads.
        def write(problems):
            result = subprocess.run(["timeout", "-k", "5", "120", "wine", "C:\\p\\open_to_write.exe", runner.wpath],
                                    stdin=subprocess.DEVNULL, capture_output=True)
            said = result.stdout.replace(b"\r", b"").strip()
            if said != b"refused %d" % 32:
                problems.append("the writer said %r (status %d), expected refused 32 "
                                "(ERROR_SHARING_VIOLATION)" % (said, result.returncode))

        after, boxes, problems = hold("ReadFile:1:hold", write)
        if boxes or after != want:
            problems.append("boxes %s, the file %s against the output" % (boxes, differ(after, want)))
        report("held: a writer is kept out while the file is read", problems)
        self.failed += bool(problems)

    def soak(self):
        seeds = [self.options.seed + i for i in range(self.options.runs)]
        for i in range(0, len(seeds), 100):
            if self.timeouts >= 3:
                report("the soak goes on", ["it stops after three runs timed out"])
                return
            for name, problems, kind, outcome in self.parallel(self.one_soak, seeds[i:i + 100]):
                row = self.table.setdefault(kind, {})
                row["runs"] = row.get("runs", 0) + 1
                key = "failed" if problems else outcome
                row[key] = row.get(key, 0) + 1
                report(name, problems)
                self.failed += bool(problems)
                self.timeouts += any("timed out" in p for p in problems)
            if i + 100 < len(seeds) and (i + 100) % 1000 == 0:
                say("%d runs, %d failed" % (i + 100, self.failed))

    def one_soak(self, runner, seed):
        rng = random.Random(seed)
        data = make_input(rng)
        want, rewritten = model(data)
        problems = []
        after, boxes, log = runner.run(data, "", problems)
        clean_boxes = ["empty_source"] if not data else []
        if after != want or boxes != clean_boxes:
            problems.append("clean run: %s, boxes %s" % (differ(after, want), boxes))
        calls = calls_of(log)
        if not calls:
            problems.append("clean run: no file call logged")
            return "seed %d" % seed, self.keep(problems, runner, seed, data), "none", "failed"
        kind = rng.choice(sorted({c[0] for c in calls}))
        of_kind = [i for i, c in enumerate(calls) if c[0] == kind]
        i = rng.choice(of_kind)
        _, n, detail = calls[i]
        what = choose(rng, kind, detail)
        plan = "%s:%d:%s" % (kind, n, what)
        name = "seed %d: %s #%d of %d (%s) fails with %s, %d-byte input" % (
            seed, kind, n, len(of_kind), detail, what, len(data))
        second = None
        if self.options.double:
            later = [c for c in calls[i + 1:] if c[0] in PUT_BACK] or [(rng.choice(PUT_BACK), 0, "-")]
            base = rng.choice(later) if rng.random() < 0.3 else None
            other = base[0] if base else rng.choice(PUT_BACK)
            done = sum(1 for c in calls[:i + 1] if c[0] == other)
            second = (other, base[1] if base else done + rng.randint(1, 3), choose(rng, other, "-"))
            plan += ",%s:%d:%s" % second
            name += ", then %s" % plan.split(",")[1]
        after, boxes, log = runner.run(data, plan, problems)
        if ["fault", kind, str(n), what] not in log:
            problems.append("the fault was never met (the calls differ from the clean run's)")
        unknown = [b for b in boxes if b not in NOTICES]
        if unknown:
            problems.append("boxes that are no notice: %s" % unknown)
        outcome = whole_outcome(after, want, data, rewritten, bool(boxes), "box", problems)
        if outcome is None and second and "write_failure" in boxes and \
                ["fault", second[0], str(second[1]), second[2]] in log:
            outcome = "other, box"  # two faults: the put-back itself failed
        elif outcome is None:
            outcome = "lost"
            problems.append("the file holds neither its old bytes nor the output (%s against the output, "
                            "%s against the old bytes)" % (differ(after, want), differ(after, data)))
        if not second:
            want_boxes, want_file = expected(calls, i, what, data)
            if boxes != want_boxes or after != want_file:
                problems.append("expected boxes %s and %s, got boxes %s and %s" % (
                    want_boxes, "the output" if want_file == want else "the old bytes", boxes,
                    differ(after, want_file)))
        row = kind + (" + " + second[0] if second else "")  # by pair of calls with --double
        return name, self.keep(problems, runner, seed, data), row, outcome

    def keep(self, problems, runner, seed, data):
        if problems:
            base = os.path.join(self.options.keep, "seed-%d" % seed)
            os.makedirs(self.options.keep, exist_ok=True)
            with open(base + ".src", "wb") as f:
                f.write(data)
            problems.append("input kept as %s.src; replay: tests/wine/soak %s--seed %d%s" % (
                base, self.options.replay, seed, " --double" if self.options.double else ""))
        return problems

    def print_table(self):
        columns = ["runs", "new", "new, box", "old, box", "no header", "other, box", "lost", "failed"]
        width = max([27] + [len(kind) + 1 for kind in self.table])
        say("%-*s" % (width, "call") + "".join("%11s" % c for c in columns))
        total = {}
        for kind in sorted(self.table):
            row = self.table[kind]
            say("%-*s" % (width, kind) + "".join("%11d" % row.get(c, 0) for c in columns))
            for c in columns:
                total[c] = total.get(c, 0) + row.get(c, 0)
        say("%-*s" % (width, "all") + "".join("%11d" % total.get(c, 0) for c in columns))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--drive-c", required=True)
    parser.add_argument("--keep", required=True)
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--double", action="store_true")
    parser.add_argument("--each-call", action="store_true")
    parser.add_argument("--replay", default="", help="what goes before --seed in the replay command")
    options = parser.parse_args()
    soak = Soak(options)
    if options.each_call:
        soak.each_call()
        soak.held()
    soak.soak()
    soak.print_table()
    emit("done")


if __name__ == "__main__":
    main()
