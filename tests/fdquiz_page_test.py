#!/usr/bin/env python3
# The practice page of fdquiz --html in a real browser (Chromium, headless,
# through Selenium, with every network request refused and logged, as
# page_test.py opens fdstep's page), in English and in Russian:
#
#   fdquiz_page_test.py MODE --fdquiz F --hostile H --chromium C
#                       --chromedriver D [--axe AXE_JS] [--russian yes|no]
#
#   answers   every question of a few seeds answered by the keyboard alone
#             (typed, then Enter), right, wrong, in another way of writing
#             the same answer and malformed; each verdict is the one that
#             fdquiz --answers gives for the same answer, the key's answer
#             and rule are shown after a wrong one, with the step's frame
#   hostile   the fixture's problems, whose files hold { } ~ = # : < & > "
#             ' * | and newlines: their bytes shown as text, no element
#             made of them, and the key still checks
#   layout    at 390 px (a phone) and 1280 px: nothing wider than the
#             window, every field and button inside it and big enough to
#             touch
#   axe       axe-core before and after a wrong answer: no violation
#   print     A4 pages, a problem a page, with no answer, no verdict and no
#             frame in what is printed
#
# Exit status 77 is a skip, said why; in CI (CI=true) a skip is a failure.
import argparse
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_test  # noqa: E402  (its browser, its refusing proxy and its skip)
from page_test import By, Keys, skip  # noqa: E402
from frame_rules import SAID_BY_THE_FRAME  # noqa: E402

failures = page_test.failures
wrong = page_test.wrong

# (seeds, level) of each page: level 2's with a step to find (298) and a
# file with a hole, which the key writes "\0" (10).
PAGES = [("1,2", 1), ("7,298,10", 2), ("5", 3)]


def rule_said(rule, texts):
    """Whether a verdict's texts (its elements, "TAG:text") give the rule:
    a paragraph of it, or the frame's sentence where that says it."""
    if rule in SAID_BY_THE_FRAME:
        return ("P:" + rule) not in texts and any(t.startswith("PRE:") and "\n  # " in t for t in texts)
    return ("P:" + rule) in texts


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


def key(seed, level):
    r = run([ARGS.fdquiz, "-s", str(seed), "-l", str(level), "-c", "--lang", "en"])
    lines = r.stdout[r.stdout.index("\nAnswers:\n") + 10:].splitlines()
    return [(re.match(r" *\d+\. (.*)$", lines[i]).group(1), lines[i + 1].strip())
            for i in range(0, len(lines) - 1, 2) if re.match(r" *\d+\. ", lines[i])]


def other_way(answer):
    """The same answer written another way that fdquiz reads as it."""
    if re.fullmatch(r"-?\d+", answer):
        return " " + answer + " "
    if answer.startswith('"'):
        if len(answer) > 2 and answer[1] != "\\":
            return '"\\%03o' % ord(answer[1]) + answer[2:]
        return answer
    if answer == "-":
        return " - "
    if re.match(r"(\w = )?\w+\(", answer):
        # A call without its blanks.
        return answer.replace(" ", "")
    # The groups in another order, each group's descriptors too.
    return " | ".join(" ".join(reversed(g.split())) for g in reversed(answer.split(" | ")))


def wrong_answer(answer):
    if re.fullmatch(r"-?\d+", answer):
        return str(int(answer) + 1)
    if answer.startswith('"'):
        return answer[:-1] + 'x"'
    if re.match(r"(\w = )?\w+\(", answer):
        # A call that changes no table, where the missing step changes it.
        return "lseek(a, 0, SEEK_CUR)"
    return "-" if answer != "-" else "3 4"


def fdquiz_verdicts(tmp, seed, level, answers):
    """What fdquiz --answers says of each answer: (right, reason, what it
    says of the key's answer when the answer is wrong)."""
    path = os.path.join(tmp, "answers-%d.txt" % seed)
    with open(path, "w") as f:
        f.write("seed %d\n" % seed + "".join(a + "\n" for a in answers))
    r = run([ARGS.fdquiz, "-s", str(seed), "-l", str(level), "--answers", path, "--lang", "en"])
    out = []
    for line in r.stdout.splitlines():
        m = re.match(r"\d+\. (right|wrong)(?:: (.*), given .* \(expected: .*\))?", line)
        if m:
            said = re.match(r"\d+\. wrong: (.*), given ", line) if not m.group(2) else None
            out.append((m.group(1) == "right", m.group(2), said.group(1) if said else None))
    return out


def make_page(tmp, seeds, level, lang):
    path = os.path.join(tmp, "practice-%s-%s-%d.html" % (lang, seeds.replace(",", "_"), level))
    r = run([ARGS.fdquiz, "--html", path, "--seeds", seeds, "-l", str(level), "--lang", lang])
    if r.returncode != 0 or r.stdout or r.stderr:
        wrong("fdquiz --html: %d %s%s" % (r.returncode, r.stdout, r.stderr))
    return path


def answer(b, seed, n, text):
    """Types the answer into question n of the seed and presses Enter;
    returns the verdict's class and its texts."""
    field = b.driver.find_element(By.ID, "q-%s-%d" % (seed, n))
    field.clear()
    field.send_keys(text + Keys.ENTER)
    return b.script("""
        const v = document.getElementById(arguments[0]).form.querySelector('.verdict');
        const first = v.querySelector('p');
        return [first ? first.className : '', [...v.children].map(e => e.tagName + ':' + e.textContent)];""",
                    "q-%s-%d" % (seed, n))


def mode_answers(b, tmp, langs):
    for lang in langs:
        for seeds, level in PAGES:
            b.open(make_page(tmp, seeds, level, lang))
            for seed in (int(s) for s in seeds.split(",")):
                k = key(seed, level)
                shown = b.script("return document.querySelectorAll('#problem-%d form').length" % seed)
                if shown != len(k):
                    wrong("%s seed %d: %d questions on the page, %d in the key" % (lang, seed, shown, len(k)))
                    continue
                tries = {"right": [a for a, _ in k], "other way": [other_way(a) for a, _ in k],
                         "wrong": [wrong_answer(a) for a, _ in k], "malformed": ["4 x" for _ in k]}
                for what, given in tries.items():
                    verdicts = fdquiz_verdicts(tmp, seed, level, given)
                    for n, (g, (want, reason, said), (answer_key, rule)) in enumerate(zip(given, verdicts, k), 1):
                        where = "%s seed %d question %d, %s %r" % (lang, seed, n, what, g)
                        cls, texts = answer(b, seed, n, g)
                        if cls != ("right" if want else "wrong"):
                            wrong("%s: the page says %s %r, fdquiz says %s" %
                                  (where, cls, texts, "right" if want else "wrong"))
                        joined = "\n".join(texts)
                        if reason is None and not want:
                            if answer_key not in joined or not any(t.startswith("PRE:") and "fd " in t
                                                                   for t in texts):
                                wrong("%s: no answer and frame after a wrong answer: %r" % (where, texts))
                            if lang == "en" and not rule_said(rule, texts):
                                wrong("%s: not the rule %r: %r" % (where, rule, texts))
                            # "the answer is", or of a step to find "one
                            # right answer is", as fdquiz says it.
                            if lang == "en" and texts[0] != "P:Wrong: %s." % said:
                                wrong("%s: not fdquiz's verdict %r: %r" % (where, said, texts))
                        if reason is not None and lang == "en" and reason not in joined:
                            wrong("%s: not fdquiz's reason %r: %r" % (where, reason, texts))
                score = b.script("return document.querySelector('#problem-%d .score').textContent" % seed)
                if not re.search(r"\b0\b.*\b%d\b" % len(k), score):
                    wrong("%s seed %d: after malformed answers the score says %r" % (lang, seed, score))
            b.check_requests("answers " + lang)


def mode_hostile(b, tmp, langs):
    for lang in langs:
        path = os.path.join(tmp, "hostile-%s.html" % lang)
        r = run([ARGS.hostile, "page", lang, path, os.path.join(tmp, "items.json")])
        if r.returncode != 0:
            wrong("fixture: %s" % r.stderr)
            continue
        b.open(path)
        tags = b.script("return [...new Set([...document.querySelectorAll('*')].map(e => e.tagName))].sort()")
        allowed = {"A", "BODY", "BUTTON", "DIV", "FORM", "H1", "H2", "HEAD", "HTML", "INPUT", "LABEL", "LI",
                   "MAIN", "META", "NAV", "OL", "P", "PRE", "SCRIPT", "SECTION", "SPAN", "STYLE", "TITLE", "UL",
                   "HEADER"}
        if set(tags) - allowed:
            wrong("hostile %s: elements made of the files' bytes: %s" % (lang, sorted(set(tags) - allowed)))
        settings = b.script("return [...document.querySelectorAll('pre.setting')].map(e => e.textContent)")
        if not any('"{}~=#:<&>\\n' in s for s in settings):
            wrong("hostile %s: the files' bytes are not shown as text: %r" % (lang, settings))
        # The last question of each problem is answered with its key.
        keys = b.script("return JSON.parse(document.getElementById('data').textContent).problems"
                        ".map(p => [p.seed, p.questions.length, p.questions[p.questions.length - 1].answer])")
        for seed, count, answer_key in keys:
            cls, texts = answer(b, seed, count, answer_key)
            if cls != "right":
                wrong("hostile %s seed %s: the key %r is not right: %r" % (lang, seed, answer_key, texts))
        b.check_requests("hostile " + lang)


def mode_layout(b, tmp, langs):
    for lang in langs:
        page = make_page(tmp, "5", 3, lang)
        for width in (390, 1280):
            b.driver.set_window_size(width, 900)
            b.open(page)
            answer(b, 5, 1, "999")  # a wrong answer, so that a frame is shown too
            inner = b.script("return window.innerWidth")
            wide = b.script("return document.documentElement.scrollWidth")
            if wide > inner:
                wrong("%s at %d px: the page is %d px wide, the window %d" % (lang, width, wide, inner))
            for what, left, right, height in b.script(
                    "return [...document.querySelectorAll('input, button, a')].map(e => {"
                    " const r = e.getBoundingClientRect(); return [e.outerHTML.slice(0, 60), r.left, r.right,"
                    " r.height]; })"):
                if left < 0 or right > inner + 0.5:
                    wrong("%s at %d px: %s is outside the window (%d to %d)" % (lang, width, what, left, right))
                if width == 390 and height < 44:
                    wrong("%s at 390 px: %s is %d px high, too small to touch" % (lang, what, height))
        b.driver.set_window_size(1280, 900)
        b.check_requests("layout " + lang)


def mode_axe(b, tmp, langs):
    if not ARGS.axe or not os.path.exists(ARGS.axe):
        skip("no axe-core (npm install --prefix BUILD_DIR/npm axe-core)")
    with open(ARGS.axe) as f:
        axe = f.read()
    for lang in langs:
        b.open(make_page(tmp, "5", 3, lang))
        for state in ("unanswered", "a wrong answer"):
            if state == "a wrong answer":
                answer(b, 5, 1, "999")
                answer(b, 5, 2, "4 x")
            b.script(axe)
            violations, passes = b.driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "axe.run(document).then(r => done([r.violations.map(v => [v.id, v.impact,"
                " v.help, v.nodes.length]), r.passes.length]))")
            print("axe-core %s, %s: %d rules passed, %d violated" % (lang, state, passes, len(violations)))
            for rule, impact, text, nodes in violations:
                wrong("axe-core %s, %s: %s (%s, %d elements): %s" % (lang, state, rule, impact, nodes, text))
        b.check_requests("axe " + lang)


def mode_print(b, tmp, langs):
    for lang in langs:
        b.open(make_page(tmp, "1,2", 1, lang))
        keys = {1: key(1, 1), 2: key(2, 1)}
        for seed, k in keys.items():
            for n in range(1, len(k) + 1):
                answer(b, seed, n, wrong_answer(k[n - 1][0]))
        b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
        printed = b.script("return document.body.innerText")
        b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
        for seed, k in keys.items():
            for n, (a, rule) in enumerate(k, 1):
                if rule in printed:
                    wrong("print %s: the rule of seed %d question %d is printed" % (lang, seed, n))
        if re.search(r"\bfd \d", printed):
            wrong("print %s: a frame is printed: %s" % (lang, printed))
        pdf = base64.b64decode(b.driver.execute_cdp_cmd(
            "Page.printToPDF", {"preferCSSPageSize": True, "displayHeaderFooter": False})["data"])
        boxes = set(re.findall(rb"/MediaBox \[[^]]*\]", pdf))
        if boxes != {b"/MediaBox [0 0 594.95996 841.91998]"}:
            wrong("print %s: pages other than A4: %s" % (lang, boxes))
        pages = len(re.findall(rb"/Type\s*/Page[^s]", pdf))
        if pages < 2:
            wrong("print %s: two problems printed on %d pages" % (lang, pages))
        else:
            print("print %s: %d A4 pages, no answer" % (lang, pages))
        b.check_requests("print " + lang)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["answers", "hostile", "layout", "axe", "print"])
    for option in ("fdquiz", "hostile", "chromium", "chromedriver", "axe"):
        parser.add_argument("--" + option, default="")
    parser.add_argument("--russian", choices=["yes", "no"], default="yes")
    ARGS = parser.parse_args()
    for tool in ("chromium", "chromedriver"):
        if not getattr(ARGS, tool) or not shutil.which(getattr(ARGS, tool)):
            skip("no %s (Debian package %s)" % (tool, "chromium" if tool == "chromium" else "chromium-driver"))
    langs = ["en", "ru"] if ARGS.russian == "yes" else ["en"]
    tmp = tempfile.mkdtemp(prefix="fdquiz-page-")
    b = page_test.Browser(ARGS)
    try:
        globals()["mode_" + ARGS.mode](b, tmp, langs)
    finally:
        b.quit()
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
