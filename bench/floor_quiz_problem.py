#!/usr/bin/env python3
# The problem of floor_quiz.c, as a C header, from fdquiz's own output: its
# files, its program's calls, and the whole text that fdquiz -c writes.
#
#   bench/floor_quiz_problem.py FDQUIZ SEED LEVEL >floor_quiz_problem.h
#
# A problem of one process only (levels 1 and 2).
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quiz_quality import FLAGS, Problem, unquote  # noqa: E402


def c_bytes(data):
    return '"' + "".join("\\%03o" % b if b < 0x20 or b >= 0x7f or b in b'"\\?' else chr(b) for b in data) + '"'


def step(call):
    v = lambda name: "'%s'" % name
    if m := re.fullmatch(r'(\w) = open\("(\w+)", ([A-Z_ |]+)(?:, 0\d+)?\)', call):
        flags = 0
        for f in m[3].split(" | "):
            flags |= FLAGS[f]
        return ".op = OPEN, .var = %s, .file = %s, .flags = %d" % (v(m[1]), c_bytes(m[2].encode()), flags)
    if m := re.fullmatch(r"(\w) = dup\((\w)\)", call):
        return ".op = DUP, .var = %s, .fd = %s" % (v(m[1]), v(m[2]))
    if m := re.fullmatch(r"dup2\((\w), (\w)\)", call):
        return ".op = DUP2, .fd = %s, .target = %s" % (v(m[1]), v(m[2]))
    if m := re.fullmatch(r"lseek\((\w), (-?\d+), (SEEK_\w+)\)", call):
        return ".op = LSEEK, .fd = %s, .offset = %s, .whence = %s" % (v(m[1]), m[2], m[3])
    if m := re.fullmatch(r"read\((\w), (\d+)\)", call):
        return ".op = READ, .fd = %s, .count = %s" % (v(m[1]), m[2])
    if m := re.fullmatch(r'write\((\w), ("(?:[^"\\]|\\.)*"), (\d+)\)', call):
        return ".op = WRITE, .fd = %s, .data = %s, .length = %s" % (v(m[1]), c_bytes(unquote(m[2])), m[3])
    if m := re.fullmatch(r"close\((\w)\)", call):
        return ".op = CLOSE, .fd = %s" % v(m[1])
    if m := re.fullmatch(r"fcntl\((\w), F_SETFD, FD_CLOEXEC\)", call):
        return ".op = CLOEXEC, .fd = %s" % v(m[1])
    sys.exit("floor_quiz_problem.py: the floor makes no call " + call)


def main():
    fdquiz, seed, level = sys.argv[1:4]
    text = subprocess.run([fdquiz, "-s", seed, "-l", level, "-c", "--lang", "en"], capture_output=True,
                          check=True).stdout
    p = Problem(text.decode())
    if p.fork is not None or p.given is not None:
        sys.exit("floor_quiz_problem.py: seed %s of level %s is not a program of one process in full" % (seed, level))
    print("/* Seed %s of level %s, from fdquiz -s %s -l %s -c. */" % (seed, level, seed, level))
    print("static const struct file files[] = {")
    for name, data in p.files.items():
        data = data if data is not None else b""
        made = 1 if p.files[name] is None else 0
        print("    {%s, %s, %d, %d}," % (c_bytes(name.encode()), c_bytes(data), len(data), made))
    print("};")
    print("static const struct step steps[] = {")
    for _, call in p.steps:
        print("    {%s}," % step(call))
    print("};")
    print("static const char output[] = %s;" % c_bytes(text))


if __name__ == "__main__":
    main()
