#!/usr/bin/env python3
# fdquiz's files for course platforms, each read back by the platform's own
# parser where one installs here, or checked against the structure that the
# platform's import documents, in English and in Russian:
#
#   fdquiz_platforms_test.py MODE --fdquiz F --hostile H --russian yes|no
#                            [--node N --gift-pegjs DIR] [--xmllint X --schemas DIR]
#
#   gift      fdquiz export --format gift, parsed by gift-pegjs: a category
#             for each problem, then each question with the key's answer (a
#             number as a number with range 0, a text or groups as the one
#             short answer), its text holding the problem and the question,
#             the rule as the feedback
#   moodle    --format moodle: xmllint against platforms/moodle.rng (what
#             Moodle's import reads of a category, "numerical" and
#             "shortanswer"), then the same checks as for GIFT
#   qti       --format qti: a zip (read by python's zipfile, every CRC
#             checked) with imsmanifest.xml naming the assessment, both
#             checked with xmllint against platforms/imsmanifest.rng and
#             platforms/qti.rng (the part of QTI 1.2 that fdquiz writes, as
#             the IMS DTD orders it), then the same checks as for GIFT
#   gradescope  fdquiz grade --gradescope on a submission's directory: the
#             score, each question passed or failed as the key says, the
#             key only in tests shown after the due date; a file for
#             another seed, a directory of two files, a file with no seed
#             and a byte that is not UTF-8 each get their verdict in
#             "output" and no score; the seed from a roster by the
#             student's id, never from the file
#   autograder  fdquiz autograder's zip unpacked as Gradescope unpacks it, in
#             a directory laid out as /autograder (its root given to the
#             scripts by FDQUIZ_AUTOGRADER_ROOT): setup.sh, then
#             run_autograder for each submission, with one seed for all and
#             with a roster's seed by the student's e-mail address in
#             submission_metadata.json; a file for another seed, a student
#             not on the roster and an fdquiz that cannot run each give a
#             results.json with no score; the same zip twice is the same bytes
#   prairielearn  --prairielearn: gradable, score from 0 to 1, points,
#             and gradable false with the reason
#
# In the first three, the fixture H writes the same format for problems whose files
# hold { } ~ = # : < & > " ' * | \ and newlines, and the parser must read
# every question's title, text, answer and feedback back unchanged.
# The key is fdquiz -c's, a run of its own. Exit status 77 is a skip, said
# why; in CI (CI=true) a skip is a failure.
import argparse
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_rules import SAID_BY_THE_FRAME  # noqa: E402

failures = []


def rule_said(rule, text):
    """Whether text, which holds the step's frame, gives the rule: itself,
    or the frame's sentence where that says it."""
    if rule in SAID_BY_THE_FRAME:
        return rule not in text and "\n  # " in text
    return rule in text


def wrong(text):
    print("FAILED: " + text)
    failures.append(text)


def skip(text):
    print("skipped: " + text)
    if os.environ.get("CI") == "true":
        print("in CI nothing may be skipped")
        sys.exit(1)
    sys.exit(77)


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    return r


# (seed, level) of the class: one process, writes, and fork with execve.
# Seed 298 of level 2 has a step to find, whose answer a platform takes
# in several forms.
CLASS = [(1, 1), (2, 1), (7, 2), (8, 2), (298, 2), (5, 3), (6, 3)]


def key(seed, level):
    """The answers and rules that fdquiz -c prints."""
    r = run([ARGS.fdquiz, "-s", str(seed), "-l", str(level), "-c", "--lang", "en"])
    if r.returncode != 0:
        wrong("fdquiz -c: %s" % r.stderr)
        return []
    lines = r.stdout[r.stdout.index("\nAnswers:\n") + 10:].splitlines()
    out = []
    for i in range(0, len(lines) - 1, 2):
        m = re.match(r" *\d+\. (.*)$", lines[i])
        if m:
            out.append((m.group(1), lines[i + 1].strip()))
    return out


def right_by_fdquiz(seed, level, answers, n):
    """Whether fdquiz --answers says question n is right."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
        f.write("seed %d\n" % seed + "".join(a + "\n" for a in answers))
        f.flush()
        r = run([ARGS.fdquiz, "-l", str(level), "--answers", f.name, "--lang", "en"])
    return ("\n%d. right\n" % n) in "\n" + r.stdout


def export(fmt, level, seeds, lang, path):
    r = run([ARGS.fdquiz, "export", "--format", fmt, "--seeds", seeds, "-l", str(level),
             "--lang", lang, "-o", path])
    if r.returncode != 0 or r.stdout or r.stderr:
        wrong("fdquiz export --format %s: %s %s%s" % (fmt, r.returncode, r.stdout, r.stderr))
        return False
    return True


def hostile(fmt, lang, tmp):
    path = os.path.join(tmp, "hostile." + fmt)
    items = os.path.join(tmp, "items.json")
    r = run([ARGS.hostile, fmt, lang, path, items])
    if r.returncode != 0:
        wrong("fixture: %s" % r.stderr)
        return None, []
    with open(items) as f:
        return path, json.load(f)


def text_of(fragment):
    """An HTML fragment as the text that a browser shows."""
    return html.unescape(re.sub(r"<[^>]*>", "", fragment))


# Each question as (title, stem, kind, answer, feedback, also): kind
# "number" or "text", also the other answers that the platform takes as
# right; what the parser or the XML gives, for the checks below.
def check_class(fmt, lang, level, questions_by_category):
    heading = {"en": "Problem %d, level %d", "ru": "Задача %d, уровень %d"}[lang]
    for seed in [s for s, l in CLASS if l == level]:
        answers = key(seed, level)
        cat = [c for c in questions_by_category
               if [p.split()[-1] for p in c[0].split("/")[-2:]] == [str(level), str(seed)]]
        if len(cat) != 1:
            wrong("%s %s: no one category for seed %d: %s" %
                  (fmt, lang, seed, [c[0] for c in questions_by_category]))
            continue
        qs = cat[0][1]
        if len(qs) != len(answers):
            wrong("%s %s seed %d: %d questions, the key has %d" % (fmt, lang, seed, len(qs), len(answers)))
            continue
        for i, ((title, stem, kind, answer, feedback, also), (want, rule)) in enumerate(zip(qs, answers)):
            where = "%s %s seed %d question %d" % (fmt, lang, seed, i + 1)
            is_number = re.fullmatch(r"-?\d+", want) is not None
            if kind != ("number" if is_number else "text"):
                wrong("%s: a %s question for the answer %s" % (where, kind, want))
            if str(answer) != want:
                wrong("%s: the answer is %r, the key says %r" % (where, answer, want))
            shown = text_of(stem)
            if (heading % (seed, level)) not in shown:
                wrong("%s: the text has no heading %r: %s" % (where, heading % (seed, level), shown))
            # Every other answer the platform takes is one that fdquiz's
            # run finds right.
            for other in also:
                given = [a for a, _ in answers]
                given[i] = other
                if not right_by_fdquiz(seed, level, given, i + 1):
                    wrong("%s: the platform takes %r, which fdquiz marks wrong" % (where, other))
            if not is_number and not any(f in shown for f in ("3 4 | 5", '"ab\\n"', "3 4: 2 | 5: 0", "c = dup(a)")):
                wrong("%s: the text does not say the one form of the answer: %s" % (where, shown))
            if lang == "en" and not rule_said(rule, text_of(feedback)):
                wrong("%s: the feedback has no rule %r: %s" % (where, rule, feedback))
            if "<pre>" not in feedback:
                wrong("%s: the feedback has no frame: %s" % (where, feedback))


def check_hostile(fmt, lang, parsed, items):
    if len(parsed) != len(items):
        wrong("%s %s hostile: %d questions read, %d written" % (fmt, lang, len(parsed), len(items)))
        return
    seen = False
    for (title, stem, kind, answer, feedback, _), item in zip(parsed, items):
        want = (item["title"], item["stem"], str(item["answer"]), item["feedback"])
        got = (title, stem, str(answer), feedback)
        if got != want:
            wrong("%s %s hostile: read back %r, written %r" % (fmt, lang, got, want))
        seen = seen or '"{}~=#:<&>\\n' in text_of(stem)
    if not seen:
        wrong("%s %s hostile: no question shows the file's bytes as text" % (fmt, lang))


def gift_questions(path):
    script = ("const p = require(process.argv[1]); const fs = require('fs');"
              "console.log(JSON.stringify(p.parse(fs.readFileSync(process.argv[2], 'utf8'))));")
    r = run([ARGS.node, "-e", script, ARGS.gift_pegjs, path])
    if r.returncode != 0:
        wrong("gift-pegjs cannot parse %s: %s" % (path, r.stderr))
        return []
    categories = []
    for q in json.loads(r.stdout):
        if q["type"] == "Category":
            categories.append((q["title"].split("$course$/top/", 1)[-1], []))
            continue
        if not categories:
            wrong("gift: a question before any category: %r" % q)
            continue
        if q["stem"]["format"] != "html":
            wrong("gift: the text of %s is not HTML" % q["title"])
        if q["type"] == "Numerical":
            c = q["choices"]
            if c.get("range") != 0:
                wrong("gift: %s: the number's range is %r, not 0" % (q["title"], c.get("range")))
            answer = c["number"]
            also = []
            kind = "number"
        elif q["type"] == "Short":
            if not q["choices"] or not all(c["isCorrect"] for c in q["choices"]):
                wrong("gift: %s: not only right answers: %r" % (q["title"], q["choices"]))
            answer = q["choices"][0]["text"]["text"]
            also = [c["text"]["text"] for c in q["choices"][1:]]
            kind = "text"
        else:
            wrong("gift: %s is a %s question" % (q["title"], q["type"]))
            continue
        categories[-1][1].append((q["title"], q["stem"]["text"], kind, answer,
                                  (q["globalFeedback"] or {}).get("text", ""), also))
    return categories


def mode_gift(tmp, langs):
    for lang in langs:
        for level in (1, 2, 3):
            path = os.path.join(tmp, "class-%s-%d.gift" % (lang, level))
            seeds = ",".join(str(s) for s, l in CLASS if l == level)
            if export("gift", level, seeds, lang, path):
                check_class("gift", lang, level, gift_questions(path))
        path, items = hostile("gift", lang, tmp)
        if path:
            check_hostile("gift", lang, [q for c in gift_questions(path) for q in c[1]], items)


def moodle_questions(path):
    r = run([ARGS.xmllint, "--noout", "--relaxng", os.path.join(ARGS.schemas, "moodle.rng"), path])
    if r.returncode != 0:
        wrong("xmllint: %s does not have the structure that Moodle's import reads: %s" % (path, r.stderr))
    categories = []
    for q in ET.parse(path).getroot():
        kind = q.get("type")
        if kind == "category":
            categories.append((q.findtext("category/text").split("$course$/top/", 1)[-1], []))
            continue
        title = q.findtext("name/text")
        if q.find("questiontext").get("format") != "html":
            wrong("moodle: the text of %s is not HTML" % title)
        right = [a for a in q.findall("answer") if a.get("fraction") == "100"]
        others = [a for a in q.findall("answer") if a.get("fraction") == "0"]
        if not right or len(others) != 1 or others[0].findtext("text") != "*":
            wrong("moodle: %s: no right answer and * for any other" % title)
            continue
        also = [a.findtext("text").replace("\\*", "*") for a in right[1:]]
        answer = right[0].findtext("text")
        feedback = right[0].findtext("feedback/text")
        if others[0].findtext("feedback/text") != feedback:
            wrong("moodle: %s: a wrong answer is not given the rule" % title)
        if kind == "numerical":
            if right[0].findtext("tolerance") != "0":
                wrong("moodle: %s: tolerance is not 0" % title)
            categories[-1][1].append((title, q.findtext("questiontext/text"), "number", int(answer), feedback, also))
        elif kind == "shortanswer":
            if q.findtext("usecase") != "1":
                wrong("moodle: %s is not case-sensitive" % title)
            # The import reads \* as a literal *, which a bare * is not.
            if re.search(r"(?<!\\)\*", answer):
                wrong("moodle: %s: a bare * in the answer %r" % (title, answer))
            answer = answer.replace("\\*", "*")
            categories[-1][1].append((title, q.findtext("questiontext/text"), "text", answer, feedback, also))
        else:
            wrong("moodle: %s is a %s question" % (title, kind))
    return categories


def mode_moodle(tmp, langs):
    for lang in langs:
        for level in (1, 2, 3):
            path = os.path.join(tmp, "class-%s-%d.xml" % (lang, level))
            seeds = ",".join(str(s) for s, l in CLASS if l == level)
            if export("moodle", level, seeds, lang, path):
                check_class("moodle", lang, level, moodle_questions(path))
        path, items = hostile("moodle", lang, tmp)
        if path:
            check_hostile("moodle", lang, [q for c in moodle_questions(path) for q in c[1]], items)


QTI = "{http://www.imsglobal.org/xsd/ims_qtiasiv1p2}"
CP = "{http://www.imsglobal.org/xsd/imscp_v1p1}"


def qti_questions(path, level, tmp):
    try:
        z = zipfile.ZipFile(path)
        bad = z.testzip()
    except zipfile.BadZipFile as e:
        wrong("qti: %s is no zip: %s" % (path, e))
        return []
    if bad:
        wrong("qti: %s: %s does not match its CRC" % (path, bad))
    if "imsmanifest.xml" not in z.namelist():
        wrong("qti: no imsmanifest.xml at the zip's root: %s" % z.namelist())
        return []
    where = tempfile.mkdtemp(dir=tmp)
    z.extractall(where)
    manifest = os.path.join(where, "imsmanifest.xml")
    for file, schema in ((manifest, "imsmanifest.rng"),):
        r = run([ARGS.xmllint, "--noout", "--relaxng", os.path.join(ARGS.schemas, schema), file])
        if r.returncode != 0:
            wrong("xmllint: %s: %s" % (file, r.stderr))
    resources = ET.parse(manifest).getroot().findall(CP + "resources/" + CP + "resource")
    if len(resources) != 1 or resources[0].get("type") != "imsqti_xmlv1p2":
        wrong("qti: the manifest names no one QTI 1.2 resource")
        return []
    assessment = os.path.join(where, resources[0].get("href"))
    r = run([ARGS.xmllint, "--noout", "--relaxng", os.path.join(ARGS.schemas, "qti.rng"), assessment])
    if r.returncode != 0:
        wrong("xmllint: %s does not have QTI 1.2's structure: %s" % (assessment, r.stderr))
    categories = []
    root = ET.parse(assessment).getroot()
    for section in root.iter(QTI + "section"):
        ident = section.get("ident")
        if not ident.startswith("problem-"):
            continue
        questions = []
        for item in section.findall(QTI + "item"):
            meta = {f.findtext(QTI + "fieldlabel"): f.findtext(QTI + "fieldentry")
                    for f in item.iter(QTI + "qtimetadatafield")}
            stem = item.findtext(QTI + "presentation/" + QTI + "material/" + QTI + "mattext")
            feedback = item.findtext(QTI + "itemfeedback/" + QTI + "flow_mat/" + QTI + "material/" + QTI + "mattext")
            conditions = [c for c in item.iter(QTI + "respcondition")
                          if c.findtext(QTI + "setvar") == "100"]
            if len(conditions) != 1:
                wrong("qti: %s: not one condition that gives the points" % item.get("title"))
                continue
            equals = conditions[0].findall(".//" + QTI + "varequal")
            equal = equals[0]
            also = [e.text for e in equals[1:]]
            if meta.get("question_type") == "numerical_question":
                bounds = [e.text for e in conditions[0].iter() if e.tag in (QTI + "vargte", QTI + "varlte")]
                if bounds != [equal.text, equal.text]:
                    wrong("qti: %s: the range is %r, not exactly %s" % (item.get("title"), bounds, equal.text))
                questions.append((item.get("title"), stem, "number", int(equal.text), feedback, also))
            elif meta.get("question_type") == "short_answer_question":
                if any(e.get("case") != "Yes" for e in equals):
                    wrong("qti: %s: the answer is compared without case" % item.get("title"))
                questions.append((item.get("title"), stem, "text", equal.text, feedback, also))
            else:
                wrong("qti: %s is a %r" % (item.get("title"), meta.get("question_type")))
        categories.append(("level %d/problem %s" % (level, ident.split("-")[1]), questions))
    return categories


def mode_qti(tmp, langs):
    for lang in langs:
        for level in (1, 2, 3):
            path = os.path.join(tmp, "class-%s-%d.zip" % (lang, level))
            seeds = ",".join(str(s) for s, l in CLASS if l == level)
            if export("qti", level, seeds, lang, path):
                check_class("qti", lang, level, qti_questions(path, level, tmp))
        path, items = hostile("qti", lang, tmp)
        if path:
            check_hostile("qti", lang, [q for c in qti_questions(path, 2, tmp) for q in c[1]], items)


def wrong_answer(right):
    """An answer of the same form that is not the key's."""
    if re.fullmatch(r"-?\d+", right):
        return str(int(right) + 1)
    if right.startswith('"'):
        return '"' + right[1:-1] + 'x"'
    # A lone descriptor shares with none: "3" is right where none share.
    return "-" if right != "-" else "3 4"


def submission(tmp, name, files):
    d = os.path.join(tmp, name)
    os.makedirs(d)
    for file, data in files.items():
        with open(os.path.join(d, file), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
    return d


def grade(platform, d, tmp, lang, *extra):
    out = os.path.join(tmp, os.path.basename(d) + ".json")
    r = subprocess.run([ARGS.fdquiz, "grade", "--" + platform, d, "-o", out, "--lang", lang] + list(extra),
                       capture_output=True)
    try:
        with open(out, "rb") as f:
            data = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as e:
        wrong("%s %s: no readable results.json: %s (%s)" % (platform, d, e, r.stderr))
        data = None
    return r.returncode, r.stderr.decode(), data


def answers_for(seed, level):
    """The key's answers, every second one made wrong, and the verdicts."""
    k = key(seed, level)
    given, right = [], []
    for i, (a, _) in enumerate(k):
        given.append(a if i % 2 == 0 else wrong_answer(a))
        right.append(i % 2 == 0)
    return k, given, right


def check_ungradable(platform, tmp, lang, name, files, extra, words):
    d = submission(tmp, "%s-%s-%s" % (platform, lang, name), files)
    status, err, data = grade(platform, d, tmp, lang, *extra)
    if data is None:
        return
    where = "%s %s %s" % (platform, lang, name)
    if status == 0:
        wrong("%s: exit status 0 for a submission that cannot be graded" % where)
    message = data.get("output" if platform == "gradescope" else "message", "")
    for w in words:
        if w not in message:
            wrong("%s: the verdict %r does not say %r" % (where, message, w))
    if data.get("score") != 0 or data.get("tests") != []:
        wrong("%s: a score or tests for a submission that cannot be graded: %r" % (where, data))
    if platform == "prairielearn" and data.get("gradable") is not False:
        wrong("%s: gradable is not false: %r" % (where, data))


def ungradable_cases(platform, tmp, lang):
    k = [a for a, _ in key(7, 2)]
    body = "\n".join(k) + "\n"
    # Words of the verdict that stay the same in both languages.
    check_ungradable(platform, tmp, lang, "other-seed", {"a.txt": "seed 7\n" + body}, ["--seeds", "8", "-l", "2"],
                     ["7", "8"])
    check_ungradable(platform, tmp, lang, "two-files", {"a.txt": "seed 7\n" + body, "b.txt": body}, ["-l", "2"],
                     ["2"])
    check_ungradable(platform, tmp, lang, "no-seed", {"a.txt": body}, ["-l", "2"], ["seed N"])
    check_ungradable(platform, tmp, lang, "count", {"a.txt": "seed 7\n" + "\n".join(k[:-1]) + "\n"}, ["-l", "2"],
                     [str(len(k) - 1), str(len(k))])
    roster = os.path.join(tmp, "roster-%s-%s.csv" % (platform, lang))
    with open(roster, "w") as f:
        f.write("# student,seed\nalice@example.com,7\nbob@example.com,8\n")
    check_ungradable(platform, tmp, lang, "not-on-roster", {"a.txt": body},
                     ["--roster", roster, "--student", "eve@example.com", "-l", "2"], ["eve@example.com"])
    # The roster's seed, not the file's: bob's problem is 8.
    check_ungradable(platform, tmp, lang, "roster-other-seed", {"a.txt": "seed 7\n" + body},
                     ["--roster", roster, "--student", "bob@example.com", "-l", "2"], ["7", "8"])
    d = submission(tmp, "%s-%s-roster" % (platform, lang), {"a.txt": body})
    status, err, data = grade(platform, d, tmp, lang, "--roster", roster, "--student", "alice@example.com", "-l", "2")
    if status != 0 or not data or data.get("score") not in (len(k), 1.0):
        wrong("%s %s: alice's answers for the roster's seed 7 are not all right: %s %r" % (platform, lang, err, data))


def mode_gradescope(tmp, langs):
    for lang in langs:
        for seed, level in CLASS:
            k, given, right = answers_for(seed, level)
            # A byte that is not UTF-8 in a wrong answer; the JSON stays valid.
            given[-1] = given[-1] if right[-1] else given[-1] + "\xe9"
            data_bytes = ("seed %d\n" % seed).encode() + b"\n".join(
                g.encode("latin-1") if "\xe9" in g else g.encode() for g in given) + b"\n"
            d = submission(tmp, "gs-%s-%d" % (lang, seed), {"answers.txt": data_bytes})
            status, err, data = grade("gradescope", d, tmp, lang, "-l", str(level))
            where = "gradescope %s seed %d" % (lang, seed)
            if data is None:
                continue
            if status != 0:
                wrong("%s: exit status %d: %s" % (where, status, err))
            if data.get("score") != sum(right):
                wrong("%s: score %r, %d right" % (where, data.get("score"), sum(right)))
            if not isinstance(data.get("execution_time"), int) or not data.get("output"):
                wrong("%s: no execution_time or output: %r" % (where, data))
            tests = data.get("tests", [])
            shown = [t for t in tests if t.get("visibility") == "visible"]
            later = [t for t in tests if t.get("visibility") == "after_due_date"]
            if len(shown) != len(k) or len(later) != len(k) or len(tests) != 2 * len(k):
                wrong("%s: %d tests shown and %d after the due date for %d questions" %
                      (where, len(shown), len(later), len(k)))
                continue
            for i, (t, l, (answer, rule), ok) in enumerate(zip(shown, later, k, right)):
                if (t["score"], t["max_score"], t["status"]) != ((1 if ok else 0), 1, "passed" if ok else "failed"):
                    wrong("%s question %d: %r, the key says %s" % (where, i + 1, t, "right" if ok else "wrong"))
                if l["max_score"] != 0 or answer not in l["output"] or (lang == "en" and not rule_said(rule, l["output"])):
                    wrong("%s question %d: the key's test does not give %s and its rule: %r" %
                          (where, i + 1, answer, l))
                if l["output"] in t["output"] or l["output"].split("\n")[0] in t["output"]:
                    wrong("%s question %d: the key is shown at once: %r" % (where, i + 1, t))
        ungradable_cases("gradescope", tmp, lang)


def mode_prairielearn(tmp, langs):
    for lang in langs:
        for seed, level in CLASS:
            k, given, right = answers_for(seed, level)
            d = submission(tmp, "pl-%s-%d" % (lang, seed), {"answers.txt": "seed %d\n%s\n" % (seed, "\n".join(given))})
            status, err, data = grade("prairielearn", d, tmp, lang, "-l", str(level))
            where = "prairielearn %s seed %d" % (lang, seed)
            if data is None:
                continue
            if status != 0 or data.get("gradable") is not True:
                wrong("%s: not graded: %d %s %r" % (where, status, err, data))
                continue
            if abs(data["score"] - sum(right) / len(right)) > 1e-6 or not 0 <= data["score"] <= 1:
                wrong("%s: score %r, %d of %d right" % (where, data["score"], sum(right), len(right)))
            tests = data.get("tests", [])
            if [(t["points"], t["max_points"]) for t in tests] != [((1 if ok else 0), 1) for ok in right]:
                wrong("%s: points %r, the key says %r" % (where, tests, right))
            if not data.get("message"):
                wrong("%s: no message" % where)
        ungradable_cases("prairielearn", tmp, lang)


def autograder(tmp, name, args):
    path = os.path.join(tmp, name + ".zip")
    r = run([ARGS.fdquiz, "autograder", "-o", path] + args)
    if r.returncode != 0 or r.stdout or r.stderr:
        wrong("fdquiz autograder %s: %d %s%s" % (args, r.returncode, r.stdout, r.stderr))
        return None
    return path


def gradescope_root(tmp, name, zip_path):
    """A directory laid out as Gradescope's /autograder, the zip in source/,
    run_autograder copied to the top and setup.sh run, as Gradescope builds
    its image."""
    root = os.path.join(tmp, name)
    with zipfile.ZipFile(zip_path) as z:
        names = z.namelist()
        for needed in ("setup.sh", "run_autograder"):
            if needed not in names:
                wrong("autograder %s: no %s at the zip's root: %s" % (name, needed, names))
            elif not (z.getinfo(needed).external_attr >> 16) & 0o100:
                wrong("autograder %s: %s is not executable in the zip" % (name, needed))
        z.extractall(os.path.join(root, "source"))
    env = dict(os.environ, FDQUIZ_AUTOGRADER_ROOT=root)
    r = subprocess.run(["bash", os.path.join(root, "source", "setup.sh")], capture_output=True, text=True,
                       env=env, cwd=os.path.join(root, "source"))
    if r.returncode != 0:
        wrong("autograder %s: setup.sh failed: %s%s" % (name, r.stdout, r.stderr))
    shutil.copy(os.path.join(root, "source", "run_autograder"), os.path.join(root, "run_autograder"))
    os.chmod(os.path.join(root, "run_autograder"), 0o755)
    return root, env


def submit(root, env, answers, email="alice@example.com"):
    """One submission graded by run_autograder; its results.json."""
    for d in ("submission", "results"):
        shutil.rmtree(os.path.join(root, d), ignore_errors=True)
    os.makedirs(os.path.join(root, "submission"))
    with open(os.path.join(root, "submission", "answers.txt"), "w") as f:
        f.write(answers)
    metadata = os.path.join(root, "submission_metadata.json")
    if email is None:
        if os.path.exists(metadata):
            os.remove(metadata)
    else:
        with open(metadata, "w") as f:
            json.dump({"id": 1, "users": [{"email": email, "id": 2, "name": "A Student"}],
                       "assignment": {"title": "week 3"}}, f)
    r = subprocess.run([os.path.join(root, "run_autograder")], capture_output=True, text=True, env=env, cwd=root)
    if r.returncode != 0:
        wrong("run_autograder ended with %d: %s" % (r.returncode, r.stderr))
    try:
        with open(os.path.join(root, "results", "results.json"), "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as e:
        wrong("run_autograder left no readable results.json: %s (%s)" % (e, r.stderr))
        return {}


def mode_autograder(tmp, langs):
    k7 = [a for a, _ in key(7, 2)]
    k8 = [a for a, _ in key(8, 2)]
    right7 = "seed 7\n" + "\n".join(k7) + "\n"
    for lang in langs:
        one = autograder(tmp, "one-" + lang, ["--seeds", "7", "-l", "2", "--lang", lang])
        if not one:
            continue
        again = autograder(tmp, "again-" + lang, ["--seeds", "7", "-l", "2", "--lang", lang])
        if again and open(one, "rb").read() != open(again, "rb").read():
            wrong("autograder %s: two zips of the same assignment differ" % lang)
        root, env = gradescope_root(tmp, "one-" + lang, one)
        data = submit(root, env, right7)
        if data.get("score") != len(k7) or len(data.get("tests", [])) != 2 * len(k7):
            wrong("autograder %s: the key's answers scored %r" % (lang, data))
        heading = {"en": "Problem 7", "ru": "Задача 7"}[lang]
        if heading not in data.get("output", ""):
            wrong("autograder %s: the output is not in the language: %r" % (lang, data.get("output")))
        # Without a seed line the assignment's seed is taken.
        data = submit(root, env, "\n".join(k7) + "\n")
        if data.get("score") != len(k7):
            wrong("autograder %s: answers without a seed line scored %r" % (lang, data))
        data = submit(root, env, "seed 8\n" + "\n".join(k8) + "\n")
        if data.get("score") != 0 or data.get("tests") != [] or "8" not in data.get("output", ""):
            wrong("autograder %s: a file for seed 8 was graded: %r" % (lang, data))
        # An fdquiz that cannot run on the platform's machine.
        binary = os.path.join(root, "source", "fdquiz", "fdquiz")
        with open(binary, "w") as f:
            f.write("#!/bin/sh\nexit 2\n")
        data = submit(root, env, right7)
        if data.get("score") != 0 or "2" not in data.get("output", ""):
            wrong("autograder %s: an fdquiz that cannot run gave %r" % (lang, data))

        roster = os.path.join(tmp, "roster.csv")
        with open(roster, "w") as f:
            f.write("# email,seed\nalice@example.com,7\nbob@example.com,8\n")
        many = autograder(tmp, "roster-" + lang, ["--seeds", "7-8", "-l", "2", "--roster", roster, "--lang", lang])
        if not many:
            continue
        root, env = gradescope_root(tmp, "roster-" + lang, many)
        cases = [("alice's key", right7, "alice@example.com", len(k7)),
                 ("bob's key", "\n".join(k8) + "\n", "bob@example.com", len(k8)),
                 ("bob with alice's file", right7, "bob@example.com", 0),
                 ("eve, not on the roster", right7, "eve@example.com", 0),
                 ("no metadata", right7, None, 0)]
        for what, answers, email, score in cases:
            data = submit(root, env, answers, email)
            if data.get("score") != score or (score == 0 and data.get("tests") != []):
                wrong("autograder %s, %s: %r, not a score of %d" % (lang, what, data, score))
            if score == 0 and not data.get("output"):
                wrong("autograder %s, %s: no reason given" % (lang, what))
    # What the command refuses.
    for args, why in ((["--seeds", "7-8", "-l", "2"], "seeds without a roster"),
                      (["--seeds", "7", "-l", "2", "--roster", roster], "a roster's seed 8 not among them")):
        r = run([ARGS.fdquiz, "autograder", "-o", os.path.join(tmp, "refused.zip")] + args)
        if r.returncode != 2 or not r.stderr or os.path.exists(os.path.join(tmp, "refused.zip")):
            wrong("fdquiz autograder with %s: %d %r" % (why, r.returncode, r.stderr))


MODES = {"gift": mode_gift, "moodle": mode_moodle, "qti": mode_qti, "gradescope": mode_gradescope,
         "prairielearn": mode_prairielearn, "autograder": mode_autograder}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=sorted(MODES))
    parser.add_argument("--fdquiz", required=True)
    parser.add_argument("--hostile", required=True)
    parser.add_argument("--russian", choices=["yes", "no"], default="yes")
    parser.add_argument("--node", default="")
    parser.add_argument("--gift-pegjs", default="")
    parser.add_argument("--xmllint", default="")
    parser.add_argument("--schemas", default="")
    ARGS = parser.parse_args()
    langs = ["en", "ru"] if ARGS.russian == "yes" else ["en"]
    if ARGS.russian != "yes":
        print("fdquiz has no Russian catalogue (gettext's msgfmt missing): English only")
    with tempfile.TemporaryDirectory() as tmp:
        MODES[ARGS.mode](tmp, langs)
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
