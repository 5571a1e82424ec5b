#!/usr/bin/env python3
# fdstep --json read back by Python's own JSON parser, each line held
# against the text frame of the same run (-o): the call, the pids, every
# row (its mark, label, descriptors with close-on-exec, access mode and
# status flags, position and file), and the lines of how processes ended.
#
#   readme    the READMEs' runs: readlog, -P, --explain, and -f -P with dash; and
#             the READMEs' check of a program's table, run on frames
#   follow    -f: a description shared with a child; a table shared by
#             clone(CLONE_FILES)
#   large     10,000 descriptors inherited by the command
#   hostile   file names with control bytes, a backslash, quotes, and bytes
#             that are not UTF-8: each name's every byte read back
#
# Exit status 77 is a skip, said why; in CI (CI=true) a skip is a failure.
import argparse
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

failures = []


def wrong(text):
    print("FAILED: " + text)
    failures.append(text)


def skip(text):
    print("skipped: " + text)
    if os.environ.get("CI") == "true":
        print("in CI nothing may be skipped")
        sys.exit(1)
    sys.exit(77)


def text_items(text):
    """The text frames and lines: each a list of lines, its first the call's."""
    items = []
    for line in text.split("\n")[:-1]:
        if line.startswith(" ") and items:
            items[-1].append(line)
        else:
            items.append([line])
    return items


def unescape(name):
    """A name as fdstep writes it, back to its bytes."""
    out = bytearray()
    i = 0
    while i < len(name):
        c = name[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        nxt = name[i + 1]
        if nxt in "ntr\\":
            out += {"n": b"\n", "t": b"\t", "r": b"\r", "\\": b"\\"}[nxt]
            i += 2
            continue
        digits = re.match(r"[0-7]{1,3}", name[i + 1:]).group(0)
        out.append(int(digits, 8))
        i += 1 + len(digits)
    return bytes(out)


def descriptors(row):
    fds = "".join(" %d%s" % (d["fd"], "(cloexec)" if d["cloexec"] else "") for d in row["fds"])
    return "fd" + (fds or " -")


def row_prefix(row):
    """A row of the text frame, up to its file, its blanks made one."""
    mark = {"none": " ", "changed": ">", "gone": "-"}[row["mark"]]
    access = ",".join([row["access"]] + row["status"])
    return "%s %s %s %s pos %d" % (mark, row["label"], descriptors(row), access, row["pos"])


def expected_lines(obj, follow):
    """The text that a JSON line stands for, as (line, file) pairs: a file
    of None is a line to match whole."""
    who = "[pid %d] " % obj["pid"] if follow else ""
    if obj["type"] != "frame":
        return [(who + obj["line"], None)]
    lines = [(who + obj["call"], None)]
    if "explanation" in obj:
        lines.append(("  # " + obj["explanation"], None))
    for table in obj["tables"]:
        if follow:
            lines.append(("  pid " + " ".join(str(p) for p in table["pids"]) +
                          (" (one table)" if table["shared"] else ""), None))
        for row in table["rows"]:
            lines.append((row_prefix(row), row["path"]))
    return lines


def check_row(text, prefix, path, where):
    if not text.endswith(" " + path):
        wrong("%s: %r does not end in the file %r" % (where, text, path))
        return
    shown = text[2] + " " + re.sub(" +", " ", text[3:-len(path) - 1]).strip()
    if not text.startswith("  ") or shown != prefix:
        wrong("%s: %r is not %r" % (where, text, prefix))


def check_fields(obj, where):
    if obj.get("version") != 1:
        wrong("%s: version %r" % (where, obj.get("version")))
    if obj["type"] == "frame":
        call = obj["call"]
        if not call.startswith(obj["name"] + "("):
            wrong("%s: the name %r is not the call's, %r" % (where, obj["name"], call))
        if "error" in obj:
            restarted = obj["error"].startswith("ERESTART")
            if not (" = ? " if restarted else " = -1 ") + obj["error"] + " " in call:
                wrong("%s: the error %r is not the call's, %r" % (where, obj["error"], call))
            if obj["result"] != (None if restarted else -1):
                wrong("%s: a failed call's result %r" % (where, obj["result"]))
        elif not re.search(r" = (0x[0-9a-f]+|%d)( \(|$)" % obj["result"], call):
            wrong("%s: the result %r is not the call's, %r" % (where, obj["result"], call))
        for table in obj["tables"]:
            for row in table["rows"]:
                if row["file"] != row["path"] and row["file"] != table["cwd"] + "/" + row["path"]:
                    wrong("%s: the file %r is not %r under %r" % (where, row["file"], row["path"],
                                                                  table["cwd"]))
                if (row["mark"] == "gone") != (not row["fds"]):
                    wrong("%s: a row gone with descriptors, or one without: %r" % (where, row))
    elif obj["type"] == "exit":
        if obj["line"] != "+++ exited with %d +++" % obj["status"]:
            wrong("%s: %r" % (where, obj))
    elif obj["type"] in ("killed", "signal"):
        if obj["signal"] not in obj["line"]:
            wrong("%s: %r" % (where, obj))
    else:
        wrong("%s: a line of type %r" % (where, obj["type"]))


def compare(name, frames_text, json_text, follow):
    """Every JSON line against the text item of the same place."""
    if not json_text.endswith("\n"):
        wrong("%s: the JSON does not end in a newline" % name)
    objects = [json.loads(line) for line in json_text.split("\n")[:-1]]
    items = text_items(frames_text)
    if len(objects) != len(items):
        wrong("%s: %d JSON lines for %d frames and lines" % (name, len(objects), len(items)))
    for n, (obj, item) in enumerate(zip(objects, items), 1):
        where = "%s, line %d (%s)" % (name, n, item[0])
        check_fields(obj, where)
        expected = expected_lines(obj, follow)
        if len(expected) != len(item):
            wrong("%s: %d lines for the text's %d:\n%s\n%s" % (
                where, len(expected), len(item), "\n".join(item), obj))
            continue
        for text, (line, path) in zip(item, expected):
            if path is None:
                if text != line:
                    wrong("%s: %r is not %r" % (where, text, line))
            else:
                check_row(text, line, path, where)
    return objects


def run(args, where, options, command, redirect=None, **kwargs):
    """fdstep with the options, the text to frames and the JSON to
    frames.json; both read back. redirect: a shell's redirections of
    fdstep's own descriptors, as a README's command has them."""
    frames, lines = os.path.join(where, "frames"), os.path.join(where, "frames.json")
    words = [args.fdstep, "-o", frames, "--json", lines] + options + command
    if redirect:
        words = ["sh", "-c", '"$@" ' + redirect, "sh"] + words
    result = subprocess.run(words, cwd=where, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, **kwargs)
    if result.returncode != 0:
        wrong("%s ended with %d: %s" % (command, result.returncode, result.stderr.decode()))
    with open(frames, "rb") as f:
        text = f.read().decode("utf-8")
    with open(lines, "rb") as f:
        data = f.read().decode("utf-8")
    return text, data


def mode_readme(args):
    dash = shutil.which("dash")
    if not dash:
        skip("no dash (Debian package dash), which the READMEs' runs of -f use")
    where = tempfile.mkdtemp(prefix="fdstep-json-")
    try:
        with open(os.path.join(where, "log"), "w") as f:
            f.write("abcdefghijklmnopqrstuvwxyz\n")
        runs = [
            ("readlog", [], [args.readlog], "</dev/null >/dev/null 2>&1"),
            ("-P log", ["-P", "log"], [args.readlog], None),
            ("--explain", ["--explain", "--lang", "en"], [args.readlog], "</dev/null >/dev/null 2>&1"),
            ("-f -P out, dd", ["-f", "-P", "out"],
             [dash, "-c", "dd oflag=append conv=notrunc count=0 status=none >&3"], ">out 3>&1"),
            ("-f -P out, writelog twice", ["-f", "-P", "out"],
             [dash, "-c", '"$0" </dev/null; "$0" </dev/null', args.writelog], ">out"),
        ]
        for name, options, command, redirect in runs:
            text, data = run(args, where, options, command, redirect)
            objects = compare(name, text, data, "-f" in options)
            if name == "readlog" and not any(o.get("name") == "dup" for o in objects):
                wrong("readlog's run has no dup frame:\n" + text)
            if name == "--explain" and not any("explanation" in o for o in objects):
                wrong("no frame of --explain carries its sentence:\n" + text)
            if name == "readlog":
                shutil.copy(os.path.join(where, "frames.json"), os.path.join(where, "readlog.json"))
        # The READMEs' check of a program's table, on readlog's frames and
        # on those of a program that opens log three times.
        with open(os.path.join(where, "log"), "w") as f:
            f.write("abcdefghijklmnopqrstuvwxyz\n")
        opens = ("import os\n"
                 "for fd in 3, 4, 5:\n"
                 "    os.dup2(os.open('log', os.O_RDONLY), fd)\n"
                 "os.read(4, 7)\n")
        text, data = run(args, where, [], [sys.executable, "-c", opens])
        compare("three opens", text, data, False)
        for readme in ("README.md", "README.ru.md"):
            with open(os.path.join(args.source, readme), encoding="utf-8") as f:
                source = f.read()
            at = source.find("<!-- the tests run this check")
            block = re.search(r"```python\n(.*?)```", source[at:], re.S) if at != -1 else None
            if not block:
                wrong("%s has no check after its marker" % readme)
                continue
            check = os.path.join(where, "check.py")
            with open(check, "w") as f:
                f.write(block.group(1))
            for frames, status, said in (
                    ("readlog.json", 0, r'ok: read\(4, "rstuvwx", 7\) = 7 leaves [A-Z]+ at 24\n'),
                    ("frames.json", 1, r"3 and 4 must share an open file description, and 5 have "
                                       r"its own\n")):
                ran = subprocess.run([sys.executable, check, frames], cwd=where,
                                     capture_output=True, text=True)
                if ran.returncode != status or not re.fullmatch(said, ran.stdout + ran.stderr):
                    wrong("%s's check of %s: status %d, %r" % (readme, frames, ran.returncode,
                                                              ran.stdout + ran.stderr))
    finally:
        shutil.rmtree(where)


def mode_follow(args):
    where = tempfile.mkdtemp(prefix="fdstep-json-")
    try:
        with open(os.path.join(where, "log"), "w") as f:
            f.write("abcdefghijklmnopqrstuvwxyz\n")
        text, data = run(args, where, ["-f"], [args.fork])
        objects = compare("fork", text, data, True)
        # The child's table, while it is there, is its own and holds the
        # parent's description of log.
        two = [o for o in objects if o["type"] == "frame" and len(o["tables"]) == 2]
        if not two:
            wrong("no frame shows both processes:\n" + text)
        for o in two:
            labels = [{r["label"] for r in t["rows"] if r["path"] == "log" and r["fds"]}
                      for t in o["tables"]]
            if labels[0] != labels[1] or not labels[0]:
                wrong("the two tables show log by other descriptions: %r" % o)
        exits = [o for o in objects if o["type"] == "exit"]
        if len(exits) != 2:
            wrong("%d exit lines for two processes" % len(exits))
        # One table of two processes: clone(CLONE_FILES).
        text, data = run(args, where, ["-f"], [args.truth, "files", os.path.join(where, "log")])
        objects = compare("CLONE_FILES", text, data, True)
        if not any(t["shared"] and len(t["pids"]) == 2 for o in objects if o["type"] == "frame"
                   for t in o["tables"]):
            wrong("no table is shown shared by two processes:\n" + text)
    finally:
        shutil.rmtree(where)


def mode_large(args):
    count = 10000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < count + 100:
        skip("the descriptor limit is %d, too few for %d descriptors" % (hard, count))
    resource.setrlimit(resource.RLIMIT_NOFILE, (count + 100, hard))
    where = tempfile.mkdtemp(prefix="fdstep-json-")
    fds = []
    try:
        big = os.path.join(where, "big")
        open(big, "w").close()
        # Half of them opened, half duplicates: 5,000 descriptions of two
        # descriptors each.
        for _ in range(count // 2):
            fds.append(os.open(big, os.O_RDONLY))
        fds += [os.dup(fd) for fd in list(fds)]
        text, data = run(args, where, [], ["sh", "-c", "exec 3<&- 4<big; exec 4<&-"],
                         pass_fds=fds)
        objects = compare("10,000 descriptors", text, data, False)
        first = objects[0]["tables"][0]["rows"]
        shared = [r for r in first if r["path"] == "big" and len(r["fds"]) == 2]
        if len(shared) < count // 2 - 1:
            wrong("the first frame has %d descriptions of big with two descriptors" % len(shared))
    finally:
        for fd in fds:
            os.close(fd)
        shutil.rmtree(where)


# Each is a file's name; the run opens each in turn.
hostile_names = [
    b"new\nline", b"tab\there", b"back\\slash", b"back\\n", b'"quoted"', b"\x1b[31mred",
    b"\xff\xfe", b"\xed\xa0\x80surrogate", b"\xe0\x80\xafoverlong", b"\xc2\x85next line",
    "caf\u00e9 \u2028".encode(), b"\x01" + b"7 digits", b"<script>&amp;", b"trailing blank ",
]


def mode_hostile(args):
    where = tempfile.mkdtemp(prefix="fdstep-json-")
    try:
        for name in hostile_names:
            with open(os.path.join(where.encode(), name), "w"):
                pass
        text, data = run(args, where, [],
                         ["sh", "-c", 'for f; do exec 3<"$f"; done', "sh"] + hostile_names)
        objects = compare("hostile names", text, data, False)
        seen = set()
        for o in objects:
            for t in o.get("tables", []):
                for r in t["rows"]:
                    name = unescape(r["path"])
                    seen.add(name)
                    if unescape(r["file"]) != unescape(t["cwd"]) + b"/" + name and \
                            name in hostile_names:
                        wrong("the whole file of %r is %r" % (name, r["file"]))
        for name in hostile_names:
            if name not in seen:
                wrong("%r is not among the names read back: %r" % (name, sorted(seen)))
    finally:
        shutil.rmtree(where.encode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["readme", "follow", "large", "hostile"])
    parser.add_argument("--fdstep", required=True)
    parser.add_argument("--readlog")
    parser.add_argument("--writelog")
    parser.add_argument("--fork")
    parser.add_argument("--truth")
    parser.add_argument("--source")
    args = parser.parse_args()
    globals()["mode_" + args.mode](args)
    if failures:
        print("%d failures" % len(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
