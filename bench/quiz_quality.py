#!/usr/bin/env python3
# fdquiz's problems, weighed: for seeds 1 to N of each level, how many
# problems have each weak point, found by a model of the calls of its own
# (a table of descriptors per process pointing to shared open file
# descriptions, from the manual pages), which reads only the problem that
# fdquiz prints and never its key or its run.
#
#   bench/quiz_quality.py FDQUIZ [SEEDS]      default 10000 seeds a level
#                                             JOBS=N problems made at once (8)
#
# A count is of problems, except where a row says questions.
import copy
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

O_ACCMODE, O_RDONLY, O_WRONLY, O_RDWR = 3, 0, 1, 2
O_APPEND, O_TRUNC, O_CREAT, O_CLOEXEC = 0o2000, 0o1000, 0o100, 0o2000000
FLAGS = {"O_RDONLY": O_RDONLY, "O_WRONLY": O_WRONLY, "O_RDWR": O_RDWR, "O_APPEND": O_APPEND,
         "O_TRUNC": O_TRUNC, "O_CREAT": O_CREAT, "O_CLOEXEC": O_CLOEXEC}


def unquote(text):
    """A C string literal's bytes."""
    body, out, i = text[1:-1], bytearray(), 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        e = body[i + 1]
        if e in "01234567":
            j = i + 1
            while j < len(body) and j < i + 4 and body[j] in "01234567":
                j += 1
            out.append(int(body[i + 1:j], 8))
            i = j
        elif e == "x":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 2:j], 16) & 255)
            i = j
        else:
            out += {"n": b"\n", "t": b"\t", "r": b"\r"}.get(e, e.encode())
            i += 2
    return bytes(out)


class Description:
    def __init__(self, kind, file=None, flags=0):
        self.kind, self.file, self.flags, self.pos = kind, file, flags, 0
        self.pipe = None  # the bytes in a pipe, shared by its two ends


class Machine:
    """The calls' effects on files and descriptor tables, step by step."""

    def __init__(self, files):
        self.files = {n: (bytearray(b) if b is not None else None) for n, b in files.items()}
        self.tables = [{}, {}]  # fd -> [description, cloexec]
        self.vars = [{}, {}]    # name -> number, as C keeps it
        self.results, self.reads, self.after = [], [], []

    def free(self, proc):
        fd = 3
        while fd in self.tables[proc]:
            fd += 1
        return fd

    def desc(self, proc, name):
        fd = self.vars[proc].get(name, -1)
        slot = self.tables[proc].get(fd)
        return (fd, slot[0]) if slot else (fd, None)

    def step(self, proc, call):
        t, v = self.tables[proc], self.vars[proc]
        result, data = 0, b""
        m = re.fullmatch(r'(\w) = open\("(\w+)", ([A-Z_ |]+)(?:, 0\d+)?\)', call)
        if m:
            flags = 0
            for f in m[3].split(" | "):
                flags |= FLAGS[f]
            name = m[2]
            if self.files.get(name) is None and not flags & O_CREAT:
                result = -1
            else:
                if self.files.get(name) is None:
                    self.files[name] = bytearray()
                if flags & O_TRUNC:
                    self.files[name].clear()
                result = self.free(proc)
                t[result] = [Description("file", name, flags & (O_ACCMODE | O_APPEND)), bool(flags & O_CLOEXEC)]
            v[m[1]] = result
        elif m := re.fullmatch(r"pipe\((\w), (\w)\)", call):
            shared = bytearray()
            for name, access in ((m[1], O_RDONLY), (m[2], O_WRONLY)):
                d = Description("pipe", None, access)
                d.pipe = shared
                fd = self.free(proc)
                t[fd] = [d, False]
                v[name] = fd
        elif m := re.fullmatch(r"(\w) = dup\((\w)\)", call):
            fd, d = self.desc(proc, m[2])
            if d is None:
                result = -1
            else:
                result = self.free(proc)
                t[result] = [d, False]
            v[m[1]] = result
        elif m := re.fullmatch(r"dup2\((\w), (\w)\)", call):
            old, d = self.desc(proc, m[1])
            new = v.get(m[2], -1)
            if d is None:
                result = -1
            else:
                if old != new:
                    t[new] = [d, False]
                result = new
        elif m := re.fullmatch(r"lseek\((\w), (-?\d+), (SEEK_\w+)\)", call):
            fd, d = self.desc(proc, m[1])
            off = int(m[2])
            if d is None:
                result = -1
            else:
                size = len(self.files[d.file])
                to = {"SEEK_SET": off, "SEEK_CUR": d.pos + off, "SEEK_END": size + off}[m[3]]
                result = -1 if to < 0 else to
                if to >= 0:
                    d.pos = to
        elif m := re.fullmatch(r"read\((\w), (\d+)\)", call):
            fd, d = self.desc(proc, m[1])
            n = int(m[2])
            if d is None or d.flags & O_ACCMODE == O_WRONLY:
                result = -1
            elif d.kind == "pipe":
                data = bytes(d.pipe[:n])
                del d.pipe[:n]
                result = len(data)
            else:
                f = self.files[d.file]
                data = bytes(f[d.pos:d.pos + n])
                d.pos += len(data)
                result = len(data)
        elif m := re.fullmatch(r'write\((\w), ("(?:[^"\\]|\\.)*"), (\d+)\)', call):
            fd, d = self.desc(proc, m[1])
            data_in = unquote(m[2])
            if d is None or d.flags & O_ACCMODE == O_RDONLY:
                result = -1
            elif d.kind == "pipe":
                d.pipe += data_in
                result = len(data_in)
            else:
                f = self.files[d.file]
                if d.flags & O_APPEND:
                    d.pos = len(f)
                if len(f) < d.pos:
                    f += b"\0" * (d.pos - len(f))
                f[d.pos:d.pos + len(data_in)] = data_in
                d.pos += len(data_in)
                result = len(data_in)
        elif m := re.fullmatch(r"close\((\w)\)", call):
            fd = v.get(m[1], -1)
            result = 0 if t.pop(fd, None) else -1
        elif m := re.fullmatch(r"fcntl\((\w), F_SETFD, FD_CLOEXEC\)", call):
            fd = v.get(m[1], -1)
            if fd in t:
                t[fd][1] = True
            else:
                result = -1
        elif call == "fork()":
            self.tables[1] = {fd: list(slot) for fd, slot in self.tables[0].items()}
            self.vars[1] = dict(self.vars[0])
        elif call.startswith("execve("):
            for fd in [fd for fd, slot in t.items() if slot[1]]:
                del t[fd]
        else:
            raise ValueError("the model knows no call " + call)
        self.results.append(result)
        self.reads.append(data)
        # Copied, as the descriptions change later.
        self.after.append([self.snapshot(0), self.snapshot(1)])

    def snapshot(self, proc):
        ids = {}
        rows = {}
        for fd, (d, cloexec) in sorted(self.tables[proc].items()):
            rows[fd] = (ids.setdefault(id(d), len(ids)), d.pos, d.kind, d.file, d.flags, cloexec)
        return {"rows": rows, "vars": dict(self.vars[proc])}


def groups(snap):
    by = {}
    for fd, row in snap["rows"].items():
        by.setdefault(row[0], []).append(fd)
    return [g for g in by.values()]


class Problem:
    def __init__(self, text):
        self.files, self.steps, self.questions = {}, [], []
        self.given = None  # the table at the end that a step to find gives
        part = None
        for line in text.split("\n"):
            if line in ("Files:", "Program:", "Questions:", "After the last step the descriptors from 3 up are:"):
                part = line
                if line.startswith("After"):
                    self.given = []
                continue
            if part and part.startswith("After") and (
                    m := re.fullmatch(r" +[A-Z]+  fd ([\d (cloexec)]+?) +(\S+) +pos (\d+) +(\S+)", line)):
                fds = sorted(int(x) for x in re.findall(r"\d+", re.sub(r"\(cloexec\)", "", m[1])))
                self.given.append((fds, m[2], int(m[3]), m[4]))
            if part == "Files:":
                if m := re.fullmatch(r'  (\w+) +("(?:[^"\\]|\\.)*")  \(\d+ bytes\)', line):
                    self.files[m[1]] = unquote(m[2])
                elif m := re.fullmatch(r"  (\w+) +\(not there at the start\)", line):
                    self.files[m[1]] = None
            elif part == "Program:":
                if m := re.fullmatch(r" *(\d+)  (?:(parent|child): *)?(.*)", line):
                    self.steps.append((1 if m[2] == "child" else 0, m[3]))
            elif part == "Questions:":
                if m := re.fullmatch(r" *\d+\. (.*)", line):
                    self.questions.append(m[1])
        self.fork = next((i for i, (_, c) in enumerate(self.steps) if c == "fork()"), None)

    def run(self, skip=None):
        """The machine after the program; skip names steps left out, and
        a step to find ("?") is left out too."""
        m = Machine(self.files)
        for i, (proc, call) in enumerate(self.steps):
            if (skip and i in skip) or call == "?":
                m.results.append(None)
                m.reads.append(b"")
                m.after.append(m.after[-1] if m.after else [m.snapshot(0), m.snapshot(1)])
                continue
            m.step(proc, call)
        return m


def question(p, m, q):
    """(kind, step index or None, process, answer) of one question."""
    def proc_of(who, step):
        return p.steps[step][0] if not who else (0 if who == "parent" else 1)
    if r := re.fullmatch(r"What bytes does the read of step (\d+) return\?", q):
        s = int(r[1]) - 1
        return "bytes", s, p.steps[s][0], m.reads[s]
    if r := re.fullmatch(r"What does step (\d+) return\?", q):
        s = int(r[1]) - 1
        return "result", s, p.steps[s][0], m.results[s]
    if r := re.fullmatch(r"What is the position of (\w)(?: in the (parent|child))? after step (\d+)\?", q):
        s = int(r[3]) - 1
        proc = proc_of(r[2], s)
        snap = m.after[s][proc]
        row = snap["rows"].get(snap["vars"].get(r[1]))
        return "position", s, proc, (r[1], row[1] if row else None)
    if r := re.fullmatch(r"After step (\d+), which descriptors(?: of the (parent|child))?, from 3 up, share an open file description\?", q):
        s = int(r[1]) - 1
        proc = proc_of(r[2], s)
        return "sharing", s, proc, sorted(sorted(g) for g in groups(m.after[s][proc]))
    if r := re.fullmatch(r"After the last step, what are the open file descriptions(?: of the (parent|child))?, from 3 up, each with its descriptors and its position\?", q):
        s = len(p.steps) - 1
        proc = 1 if r[1] == "child" else 0
        snap = m.after[s][proc]
        return "table", s, proc, sorted((sorted(g), snap["rows"][g[0]][1]) for g in groups(snap))
    if r := re.fullmatch(r"Step (\d+) is missing\. .*", q):
        return "missing", int(r[1]) - 1, 0, None
    if r := re.fullmatch(r"What does (?:the file )?(\w+) hold at the end\?", q):
        return "file", None, None, bytes(m.files[r[1]] or b"")
    raise ValueError("the model knows no question " + q)


def weak_points(p):
    """The weak points of one problem: a set of names, and its question count."""
    m = p.run()
    found = set()
    asked = [question(p, m, q) for q in p.questions]
    moved = set()  # (step) where a read, write or lseek has run so far on any description
    first_move = next((i for i, (_, c) in enumerate(p.steps) if re.match(r"(read|write|lseek)\(", c)), None)
    sharing_seen = {}
    for q, (kind, s, proc, answer) in zip(p.questions, asked):
        if kind == "result" and s == 0 and answer == 3:
            found.add("step1")
        if kind == "position" and (first_move is None or s < first_move):
            found.add("position-before-move")
        if kind == "sharing":
            before = sharing_seen.get(proc)
            if before is not None:
                between = [c for i, (pr, c) in enumerate(p.steps[before + 1:s + 1], before + 1)
                           if (pr == proc or c == "fork()")]
                if all(re.match(r"(read|write|lseek)\(", c) for c in between):
                    found.add("sharing-again")
            sharing_seen[proc] = s
        if kind == "file":
            name = re.fullmatch(r"What does (?:the file )?(\w+) hold at the end\?", q)[1]
            writable = any(re.fullmatch(r'\w = open\("%s", (.*)\)' % name, c) and
                           ("O_WRONLY" in c or "O_RDWR" in c or "O_TRUNC" in c) for _, c in p.steps)
            if not writable:
                found.add("file-never-written")
    # A step to find that changes nothing: the program without it ends
    # with the table given.
    if p.given is not None:
        snap = m.after[-1][0]
        def access(flags):
            mode = {O_RDONLY: "read-only", O_WRONLY: "write-only", O_RDWR: "read-write"}[flags & O_ACCMODE]
            return mode + (",append" if flags & O_APPEND else "")
        table = sorted((sorted(g), access(snap["rows"][g[0]][4]), snap["rows"][g[0]][1], snap["rows"][g[0]][3])
                       for g in groups(snap))
        if table == sorted(p.given):
            found.add("missing-changes-nothing")
        found.add("has-missing")
    for i in range(1, len(p.steps)):
        if p.steps[i] == p.steps[i - 1] and p.steps[i][1].startswith("dup2("):
            found.add("dup2-twice")
    # A dup2 that changes nothing: its two descriptors already shared a
    # description (dup2(a, a) is a kind of its own, asked about).
    # Not after a step to find, which the model does not know.
    hidden = next((i for i, (_, c) in enumerate(p.steps) if c == "?"), len(p.steps))
    for i, (proc, call) in enumerate(p.steps):
        r = re.fullmatch(r"dup2\((\w), (\w)\)", call)
        if not r or r[1] == r[2] or i == 0 or i > hidden:
            continue
        snap = m.after[i - 1][proc]
        a, b = snap["vars"].get(r[1]), snap["vars"].get(r[2])
        if a in snap["rows"] and b in snap["rows"] and snap["rows"][a][0] == snap["rows"][b][0]:
            found.add("dup2-nothing")
    if p.fork is not None:
        after = [proc for proc, c in p.steps[p.fork + 1:] if not c.startswith("execve(")]
        if len(set(after)) < 2:
            found.add("one-process-acts")
        # An answer depends on the other process when the program without
        # that process's steps after the fork answers it otherwise.
        depends = False
        for other in (0, 1):
            skip = {i for i, (proc, _) in enumerate(p.steps) if i > p.fork and proc == other}
            if not skip:
                continue
            alone = p.run(skip)
            for q, (kind, s, proc, answer) in zip(p.questions, asked):
                if proc == other:
                    continue
                if question(p, alone, q)[3] != answer:
                    depends = True
        if not depends:
            found.add("no-answer-depends")
    calls = {re.match(r"(?:\w = )?(\w+)\(", c)[1] for _, c in p.steps if c != "?"}
    calls |= {re.match(r"(?:\w = )?(\w+)\(", c)[1] + " fails" for (_, c), r in zip(p.steps, m.results)
              if r == -1 and c != "?"}
    return found, len(p.questions), calls


ROWS = [
    ("step1", '"What does step 1 return?" (always 3)'),
    ("position-before-move", "a position asked before any read, write or lseek (always 0)"),
    ("sharing-again", "the same sharing question again, only reads, writes or lseeks between"),
    ("file-never-written", "the final bytes of a file never opened for writing"),
    ("dup2-twice", "the same dup2 twice in a row"),
    ("dup2-nothing", "a dup2 of two descriptors that already share (it does nothing)"),
    ("no-answer-depends", "level 3: no answer depends on the other process's steps"),
    ("one-process-acts", "level 3: after the fork only one process acts"),
    ("missing-changes-nothing", "a step to find whose program ends with the given table without it"),
    ("has-missing", "(not weak) problems with a step to find"),
]


def problem_text(fdquiz, seed, level):
    r = subprocess.run([fdquiz, "-s", str(seed), "-l", str(level), "--lang", "en"],
                       capture_output=True, text=True, check=True)
    return r.stdout


def main():
    fdquiz = sys.argv[1]
    seeds = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    jobs = int(os.environ.get("JOBS", "8"))
    counts = {level: {k: 0 for k, _ in ROWS} for level in (1, 2, 3)}
    sizes = {level: {} for level in (1, 2, 3)}
    kinds = {level: {} for level in (1, 2, 3)}
    with ThreadPoolExecutor(jobs) as pool:
        for level in (1, 2, 3):
            texts = pool.map(lambda s: problem_text(fdquiz, s, level), range(1, seeds + 1))
            for text in texts:
                p = Problem(text)
                found, n, calls = weak_points(p)
                for k in found:
                    counts[level][k] += 1
                sizes[level][n] = sizes[level].get(n, 0) + 1
                for k in calls:
                    kinds[level][k] = kinds[level].get(k, 0) + 1
    print("weak points over seeds 1 to %d, problems of each level:" % seeds)
    print("%-74s %8s %8s %8s" % ("", "level 1", "level 2", "level 3"))
    for k, text in ROWS:
        print("%-74s %8d %8d %8d" % (text, counts[1][k], counts[2][k], counts[3][k]))
    for level in (1, 2, 3):
        print("level %d: questions a problem: %s" % (level, ", ".join(
            "%d in %d" % (n, c) for n, c in sorted(sizes[level].items()))))
    for level in (1, 2, 3):
        print("level %d: problems with each call and each failure: %s" % (level, ", ".join(
            "%s %d" % (k, c) for k, c in sorted(kinds[level].items()))))


if __name__ == "__main__":
    main()
