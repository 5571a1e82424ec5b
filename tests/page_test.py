#!/usr/bin/env python3
# The page of fdstep --html, opened in a real browser (Chromium, headless,
# driven by chromedriver through Selenium), with every network request
# refused and logged. Each mode runs fdstep afresh in a new temporary
# directory, as a user would:
#
#   page_test.py MODE --fdstep F --readlog R --writelog W --chromium C
#                --chromedriver D [--axe AXE_JS] [--large L]
#
#   readme     the README's runs (readlog plain, under -P and -c, and the two
#              runs of -f with two processes each), in English and Russian:
#              every frame stepped to by key and by slider, its text view
#              byte for byte the text frame that fdstep printed, its
#              drawing the nodes and edges of --dot's graph of that frame;
#              a frame's number in the address opens it; the list of calls
#   hostile    file names and written bytes that look like markup stay text
#   large      10,000 frames of 1,000 descriptors: the times to open the
#              page and to step, printed (measured, never asserted)
#   axe        axe-core on the page in both languages, text view shown and
#              not: no serious or critical violation; every one printed
#   print      one frame a page, or the chosen frames, with the legend; and
#              play and pause
#   screenshot PAGE PNG: a picture of the page, for the READMEs
#
# Exit status 77 is a skip, said why; in CI (CI=true) a skip is a failure.
import argparse
import base64
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading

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


try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    skip("no selenium for this python3 (Debian package python3-selenium)")


class Refuser:
    """A proxy that takes every request the browser makes, logs it and
    refuses it: the page must make none."""

    def __init__(self):
        self.log = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.settimeout(2)
            try:
                self.log.append(conn.recv(4096).split(b"\r\n")[0].decode("latin-1"))
            except OSError:
                self.log.append("(a connection that sent nothing)")
            conn.close()


class Browser:
    def __init__(self, args):
        self.refuser = Refuser()
        self.profile = tempfile.mkdtemp(prefix="fdstep-page-profile-")
        options = webdriver.ChromeOptions()
        options.binary_location = args.chromium
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + self.profile,
                 "--no-default-browser-check", "--disable-default-apps", "--disable-extensions",
                 "--disable-client-side-phishing-detection",
                 "--disable-features=OptimizationHints,OptimizationHintsFetching,"
                 "OptimizationGuideModelDownloading,MediaRouter,AutofillServerCommunication",
                 "--window-size=1280,900",
                 # A container's /dev/shm may be too small for it.
                 "--disable-dev-shm-usage",
                 # Every request, to any host, goes to the refusing proxy.
                 "--proxy-server=http://127.0.0.1:%d" % self.refuser.port,
                 "--proxy-bypass-list=<-loopback>"]
        # Chromium will not start as root with its sandbox; a user's run
        # keeps it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")
        for flag in flags:
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(args.chromedriver), options=options)
        # What the page itself would ask for, as the browser sees it, and
        # what its policy refused.
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.refused = [];
            document.addEventListener('securitypolicyviolation',
                e => window.refused.push(e.violatedDirective + ' ' + e.blockedURI));"""})
        self.requests = []

    def open(self, path, fragment=""):
        url = "file://" + os.path.abspath(path)
        self.driver.get("about:blank")
        self.driver.get_log("performance")  # what came before the page is not the page's
        self.driver.get(url + fragment)
        self.url = url

    def check_requests(self, what):
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                url = message["params"]["request"]["url"]
                if url.split("#")[0] != self.url:
                    self.requests.append(url)
        refused = self.script("return window.refused || []")
        asked = self.requests + refused
        if asked:
            wrong("%s: the page made %d requests: %s" % (what, len(asked), asked))
        else:
            print("%s: 0 requests from the page" % what)
        # The browser's own (its updates, its sign-in), made whatever page
        # is open, all refused by the proxy: said, not the page's.
        if self.refuser.log:
            print("  the browser's own connections, refused: %s" % sorted(set(self.refuser.log)))
        self.requests = []
        self.refuser.log.clear()

    def script(self, text, *args):
        return self.driver.execute_script(text, *args)

    def quit(self):
        self.driver.quit()
        self.refuser.sock.close()
        shutil.rmtree(self.profile, ignore_errors=True)


def frames_of(text):
    """fdstep's text frames: each a call and its rows, with the lines that
    came after it ("+++ exited with 0 +++"), as the page's text view has
    them."""
    chunks = []
    # Lines end at a line feed alone: a name may hold U+2028.
    for line in re.findall(r"[^\n]*\n|[^\n]+$", text):
        bare = re.sub(r"^\[pid \d+\] ", "", line)
        starts = not line.startswith(" ") and not bare.startswith(("+++ ", "--- "))
        if starts or not chunks:
            chunks.append(line)
        else:
            chunks[-1] += line
    return chunks


def dot_text(label):
    # fdstep's DOT escapes: \" and \\, a line break as \n.
    lines = re.split(r"(?<!\\)\\n", label)
    return "\n".join(re.sub(r'\\(["\\])', r"\1", line) for line in lines)


def graph_of_dot(text):
    """The nodes (id -> label, style) and edges of a graph of --dot, less
    its legend and its invisible edges."""
    nodes, edges = {}, set()
    quoted = r'"((?:[^"\\]|\\.)*)"'
    for m in re.finditer(r"^ +" + quoted + r" \[label=" + quoted + r"(.*)\];$", text, re.M):
        if m.group(1).startswith("legend "):
            continue
        rest = m.group(3)
        style = "changed" if "bold" in rest else "gone" if "dashed" in rest else ""
        if "shape=note" in rest:
            style = ""
        nodes[m.group(1)] = (dot_text(m.group(2)), style)
    for m in re.finditer(r"^ +" + quoted + r" -> " + quoted + r"(.*);$", text, re.M):
        if "invis" in m.group(3):
            continue
        edges.add((m.group(1), m.group(2), "changed" if "bold" in m.group(3) else ""))
    return nodes, edges


READ_GRAPH = """
const nodes = {}, edges = [];
for (const g of document.querySelectorAll('#drawing g[data-id]')) {
  const lines = [...g.querySelectorAll('text')].map(t => t.textContent);
  const style = g.classList.contains('changed') ? 'changed' :
                g.classList.contains('gone') ? 'gone' : '';
  nodes[g.dataset.id] = [lines.join('\\n'), style];
}
for (const p of document.querySelectorAll('#drawing path[data-from]')) {
  edges.push([p.dataset.from, p.dataset.to, p.classList.contains('changed') ? 'changed' : '']);
}
return [nodes, edges];
"""

STATE = """
const said = document.getElementById('explanation');
return [document.getElementById('textview').textContent,
        document.getElementById('slider').value,
        document.getElementById('slider').getAttribute('aria-valuetext'),
        location.hash, document.getElementById('call').textContent,
        said.textContent,
        said.getBoundingClientRect().bottom <=
            document.getElementById('drawing').getBoundingClientRect().top];
"""


def fdstep_run(args, where, options, command, stdin=None, stdout=None, env=None):
    full = [args.fdstep] + options + command
    with open(stdin or os.devnull, "rb") as i, open(stdout or os.devnull, "wb") as o:
        done = subprocess.run(full, cwd=where, stdin=i, stdout=o, stderr=subprocess.DEVNULL,
                              env=env)
    return done.returncode


def shell_3(args, where, options):
    # As the README has it: fdstep ... >out 3>&1.
    with open(os.path.join(where, "out"), "wb") as o:
        return subprocess.run(["sh", "-c", 'exec "$@" 3>&1', "sh", args.fdstep] + options,
                              cwd=where, stdin=subprocess.DEVNULL, stdout=o,
                              stderr=subprocess.DEVNULL).returncode


def readme_runs(args, where):
    """The README's runs under fdstep, each with its text frames, its page
    and its graphs: (name, frames, page, graphs dir, options)."""
    for name in ("readlog", "writelog"):
        os.symlink(getattr(args, name), os.path.join(where, name))
    runs = [
        ("readlog", [], ["./readlog"], None, None),
        ("readlog -P log", ["-P", "log"], ["./readlog"], None, None),
        ("readlog --explain", ["--explain", "-P", "log"], ["./readlog"], None, None),
        # The text view is the rows that -c prints.
        ("readlog -c", ["-c"], ["./readlog"], None, None),
        ("-f dd", ["-f", "-P", "out"],
         ["dash", "-c", "dd oflag=append conv=notrunc count=0 status=none >&3"], None, "out3"),
        ("-f writelog", ["-f", "-P", "out"],
         ["dash", "-c", "./writelog </dev/null; ./writelog </dev/null"], None, "out"),
        ("-f -s wc", ["-f", "-s"], ["dash", "-c", 'printf "abc\\n" | wc -c >out'], None, None),
    ]
    made = []
    for n, (name, options, command, stdin, out) in enumerate(runs):
        with open(os.path.join(where, "log"), "w") as log:
            log.write("abcdefghijklmnopqrstuvwxyz\n")
        for old in ("out",):
            if os.path.exists(os.path.join(where, old)):
                os.remove(os.path.join(where, old))
        frames = os.path.join(where, "frames%d" % n)
        graphs = os.path.join(where, "graphs%d" % n)
        page = os.path.join(where, "page%d.html" % n)
        full = ["-o", frames, "--dot", graphs, "--html", page, "--lang", "en"] + options + command
        if out == "out3":
            # ... >out 3>&1: the shell's standard output and 3 on one
            # description of out.
            status = shell_3(args, where, full)
        else:
            status = fdstep_run(args, where, full, [], stdout=os.path.join(where, out)
                                if out else None)
        if status != 0:
            wrong("%s: fdstep ended with %d" % (name, status))
            continue
        ru = os.path.join(where, "page%d.ru.html" % n)
        made.append((name, frames, page, graphs, full, ru))
    return made


def followed(b):
    """Waits, at most 5 s, for the page to show the frame its address
    names. A link's click changes the address at once, but the page
    follows it on the hashchange event, which the browser fires later as
    a task of its own: a script run right after the click may come first,
    and see the frame from before."""
    b.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const began = performance.now();
        (function wait() {
          const current = document.querySelector('#calls li[aria-current] a');
          if ('#' + document.getElementById('slider').value === location.hash &&
              current && current.getAttribute('href') === location.hash ||
              performance.now() - began > 5000) done();
          else setTimeout(wait, 10);
        })();""")


def check_frame(b, what, i, expected, graphs, lang):
    text, value, valuetext, fragment, call, said, above = b.script(STATE)
    if text != expected:
        wrong("%s, frame %d: the text view is not fdstep's frame:\n%r\n%r" % (what, i, text,
                                                                            expected))
    # The sentence of --explain, above the drawing.
    sentence = re.findall(r"^  # (.*)$", expected, re.M)
    if said != (sentence[0] if sentence else ""):
        wrong("%s, frame %d: the page says %r, the frame %r" % (what, i, said, sentence))
    if said and not above:
        wrong("%s, frame %d: the sentence is not above the drawing" % (what, i))
    if value != str(i) or fragment != "#%d" % i:
        wrong("%s, frame %d: the slider says %s and the address %s" % (what, i, value, fragment))
    if not valuetext or call not in valuetext:
        wrong("%s, frame %d: the slider's value text %r does not read the call %r" %
              (what, i, valuetext, call))
    if graphs is None:
        return
    with open(os.path.join(graphs, "%04d.dot" % i)) as f:
        dot_nodes, dot_edges = graph_of_dot(f.read())
    nodes, edges = b.script(READ_GRAPH)
    nodes = {k: tuple(v) for k, v in nodes.items()}
    edges_set = set(tuple(e) for e in edges)
    if len(edges_set) != len(edges):
        wrong("%s, frame %d: an edge drawn twice: %s" % (what, i, edges))
    if lang == "en":
        if nodes != dot_nodes:
            wrong("%s, frame %d: the nodes differ from --dot's:\n%s\n%s" % (what, i, nodes,
                                                                          dot_nodes))
    else:
        if {k: v[1] for k, v in nodes.items()} != {k: v[1] for k, v in dot_nodes.items()}:
            wrong("%s, frame %d: the nodes differ from --dot's: %s %s" % (what, i, nodes,
                                                                       dot_nodes))
    if edges_set != dot_edges:
        wrong("%s, frame %d: the edges differ from --dot's:\n%s\n%s" % (what, i,
                                                                      sorted(edges_set),
                                                                      sorted(dot_edges)))


def mode_readme(args):
    where = tempfile.mkdtemp(prefix="fdstep-page-")
    b = Browser(args)
    try:
        runs = readme_runs(args, where)
        for name, frames, page, graphs, full, ru in runs:
            # The same run's page in Russian, made from the same frames: a
            # run again under --lang ru (the pids differ, so the text is
            # compared with its own frames).
            ru_frames = frames + ".ru"
            ru_full = [x if x != frames else ru_frames for x in full]
            ru_full[ru_full.index("en")] = "ru"
            ru_full[ru_full.index(page)] = ru
            ru_graphs = graphs + ".ru"
            ru_full[ru_full.index(graphs)] = ru_graphs
            if name == "-f dd":
                shell_3(args, where, ru_full)
            else:
                with open(os.path.join(where, "log"), "w") as log:
                    log.write("abcdefghijklmnopqrstuvwxyz\n")
                fdstep_run(args, where, ru_full, [],
                           stdout=os.path.join(where, "out") if "out" in full else None)
            for lang, p, fr, gr in (("en", page, frames, graphs), ("ru", ru, ru_frames, ru_graphs)):
                what = "%s (%s)" % (name, lang)
                with open(fr, encoding="utf-8", errors="surrogateescape") as f:
                    text = f.read()
                expected = frames_of(text)
                b.open(p)
                if b.script("return document.documentElement.lang") != lang:
                    wrong("%s: the page is not in %s" % (what, lang))
                count = len(expected)
                # By key: Home, then Right to each frame, Left back.
                body = b.driver.find_element(By.TAG_NAME, "body")
                body.send_keys(Keys.END)
                body.send_keys(Keys.HOME)
                for i in range(1, count + 1):
                    check_frame(b, what + " by key", i, expected[i - 1], gr, lang)
                    body.send_keys(Keys.ARROW_RIGHT)
                check_frame(b, what + " past the last frame", count, expected[-1], None, lang)
                for i in range(count, 0, -1):
                    check_frame(b, what + " by key back", i, expected[i - 1], None, lang)
                    body.send_keys(Keys.ARROW_LEFT)
                body.send_keys(Keys.PAGE_DOWN)
                check_frame(b, what + " Page Down", min(11, count), expected[min(11, count) - 1],
                            None, lang)
                body.send_keys(Keys.PAGE_UP)
                check_frame(b, what + " Page Up", 1, expected[0], None, lang)
                # By slider: its own keys, from the first frame on.
                slider = b.driver.find_element(By.ID, "slider")
                if slider.get_attribute("type") != "range":
                    wrong("%s: the slider is not a range" % what)
                slider.send_keys(Keys.HOME)
                for i in range(1, count + 1):
                    check_frame(b, what + " by slider", i, expected[i - 1], None, lang)
                    slider.send_keys(Keys.ARROW_RIGHT)
                slider.send_keys(Keys.END)
                check_frame(b, what + " slider End", count, expected[-1], None, lang)
                # The list of calls, and the address.
                middle = (count + 1) // 2
                b.driver.find_elements(By.CSS_SELECTOR, "#calls a")[middle - 1].click()
                followed(b)
                check_frame(b, what + " from the list", middle, expected[middle - 1], None, lang)
                b.open(p, "#%d" % count)
                check_frame(b, what + " from the address", count, expected[-1], None, lang)
                # T shows the text view; the words are the language's.
                hidden = b.script("return document.getElementById('textview').hidden")
                b.driver.find_element(By.TAG_NAME, "body").send_keys("t")
                if b.script("return document.getElementById('textview').hidden") == hidden:
                    wrong("%s: T does not show the text view" % what)
                words = b.script("return document.getElementById('legend').textContent")
                if (lang == "ru") != ("изменено вызовом" in words):
                    wrong("%s: the legend is not in %s: %s" % (what, lang, words))
                # The legend tells the text view's marks too.
                marks = b.script("return [...document.querySelectorAll('#legend li')]"
                                 ".map(li => li.textContent)")
                for mark, said in ((">", ("a row the call changed", "строка, которую изменил")),
                                   ("-", ("no descriptor left", "не осталось дескрипторов"))):
                    if not any(m.startswith(mark) and said[lang == "ru"] in m for m in marks):
                        wrong("%s: the legend does not explain %s: %s" % (what, mark, marks))
                # The keys by their place, as on a Russian layout, where T
                # types "е" and P "з".
                for key, code, check in (("е", "KeyT", "document.getElementById('textview').hidden"),
                                         ("з", "KeyP", "!!document.querySelector("
                                          "'#play[aria-pressed=\"true\"]')")):
                    before = b.script("return " + check)
                    b.script("document.body.dispatchEvent(new KeyboardEvent('keydown', "
                             "{key: arguments[0], code: arguments[1], bubbles: true}))", key, code)
                    if b.script("return " + check) == before:
                        wrong("%s: the key at %s (%s) does nothing" % (what, code, key))
                    b.script("document.body.dispatchEvent(new KeyboardEvent('keydown', "
                             "{key: arguments[0], code: arguments[1], bubbles: true}))", key, code)
                # The title keeps the command as it was typed, quotes and all.
                title = b.script("return document.title")
                if name == "-f dd" and "dash -c 'dd oflag=append" not in title:
                    wrong("%s: the title lost the command's quotes: %s" % (what, title))
                # At a phone's width the drawing fits, or says that it
                # scrolls and does.
                b.driver.set_window_size(390, 844)
                b.open(p, "#1")
                fits = b.script("const d = document.getElementById('drawing');"
                                "return d.scrollWidth <= d.clientWidth + 1")
                hint = b.script("const h = document.getElementById('scroll-hint');"
                                "return !h.hidden && h.offsetHeight > 0 && "
                                "h.getBoundingClientRect().right <= window.innerWidth")
                if not fits:
                    moved = b.script("const d = document.getElementById('drawing');"
                                     "d.scrollLeft = d.scrollWidth; return d.scrollLeft > 0")
                    if not hint or not moved:
                        wrong("%s: at 390 px the drawing is cut with no sign that it scrolls "
                              "(hint shown: %s, scrolls: %s)" % (what, hint, moved))
                elif hint:
                    wrong("%s: at 390 px the drawing fits, yet says that it scrolls" % what)
                b.driver.set_window_size(1280, 900)
                b.open(p, "#1")
                if b.script("const d = document.getElementById('drawing');"
                            "return !document.getElementById('scroll-hint').hidden !== "
                            "d.scrollWidth > d.clientWidth + 1"):
                    wrong("%s: at 1280 px the hint does not say whether the drawing scrolls"
                          % what)
                print("%s: at 390 px the drawing %s" % (what, "fits" if fits else
                                                        "says that it scrolls"))
                # Nothing moves by itself.
                before = b.script("return location.hash")
                b.script("return new Promise(r => setTimeout(r, 1500))")
                if b.script("return location.hash") != before:
                    wrong("%s: the frame moved without being asked" % what)
                print("%s: %d frames, stepped by key and by slider, as fdstep printed and "
                      "drew them" % (what, count))
                b.check_requests(what)
    finally:
        b.quit()
        shutil.rmtree(where, ignore_errors=True)


def mode_hostile(args):
    where = tempfile.mkdtemp(prefix="fdstep-page-")
    b = Browser(args)
    # A call's string is cut after 32 bytes, as strace cuts it: what is
    # written fits.
    names = ["<img src=x onerror=pwned=1>\u2028", "<"]
    os.mkdir(os.path.join(where, "<"))
    tagged = "</script><script>window.pwned=2</script>"
    written = "</script><svg onload=pwned=3>&"
    try:
        for name in names[:1]:
            open(os.path.join(where, name), "w").close()
        open(os.path.join(where, "<", "script><script>window.pwned=2<"), "w").close()
        page = os.path.join(where, "page.html")
        frames = os.path.join(where, "frames")
        status = fdstep_run(args, where, ["-o", frames, "--html", page, "sh", "-c",
                                          'exec 3<"$1" 4<"$2"; printf "%s" "$3" >written',
                                          "sh", names[0], "</script><script>window.pwned=2<",
                                          written], [])
        if status != 0:
            wrong("fdstep ended with %d" % status)
            return
        with open(frames, encoding="utf-8") as f:
            expected = frames_of(f.read())
        b.open(page)
        try:
            b.driver.switch_to.alert
            wrong("an alert opened")
        except NoAlertPresentException:
            pass
        body = b.driver.find_element(By.TAG_NAME, "body")
        texts = []
        for i in range(1, len(expected) + 1):
            check_frame(b, "hostile names", i, expected[i - 1], None, "en")
            texts.append(b.script("return document.getElementById('drawing').textContent"))
            body.send_keys(Keys.ARROW_RIGHT)
        pwned = b.script("return window.pwned")
        if pwned is not None:
            wrong("a script of the run's own ran: window.pwned = %r" % pwned)
        images = b.script("return document.querySelectorAll('img').length")
        scripts = b.script("return document.scripts.length")
        if images or scripts != 3:
            wrong("the run made elements of the page: %d img, %d scripts" % (images, scripts))
        drawn = "".join(texts)
        listed = b.script("return document.getElementById('calls').textContent")
        for shown in (names[0], "</script><script>window.pwned=2<"):
            if shown not in drawn:
                wrong("%r is not drawn as its name: %r" % (shown, drawn))
        # strace's quoting keeps the printable bytes as they are.
        if '"%s"' % written not in listed:
            wrong("the bytes written are not in the list of calls as text: %r" % listed)
        with open(page, encoding="utf-8") as f:
            raw = f.read()
        data = raw[raw.index('id="run">') + 9:]
        data = data[:data.index("</script>")]
        for bad in ("<", ">", "\u2028", "&"):
            if bad in data:
                wrong("the page's data holds %r unescaped" % bad)
        print("hostile names: %d frames; no script of the run ran, no element was made, the "
              "names are text" % len(expected))
        b.check_requests("hostile names")
    finally:
        b.quit()
        shutil.rmtree(where, ignore_errors=True)


def mode_large(args):
    where = tempfile.mkdtemp(prefix="fdstep-page-")
    b = Browser(args)
    try:
        page = os.path.join(where, "page.html")
        import time
        began = time.monotonic()
        status = fdstep_run(args, where, ["-o", "/dev/null", "--html", page, args.large], [])
        wrote = time.monotonic() - began
        if status != 0:
            wrong("the large run ended with %d" % status)
            return
        size = os.path.getsize(page)
        b.open(page)
        count = b.script("return document.querySelectorAll('#calls li').length")
        b.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.END)
        rows = b.script("return document.getElementById('textview').textContent.split('\\n')"
                        ".length - 2")
        last = b.script("return document.getElementById('textview').textContent")
        fds = sum(len(m.split()) for m in re.findall(r"^  [ >-]  \S+ +fd ((?:\d+(?:\(cloexec\))? ?)+)",
                                                       last, re.M))
        load = b.script("const t = performance.getEntriesByType('navigation')[0];"
                        "return t.loadEventEnd - t.startTime")
        times = b.script("""
const slider = document.getElementById('slider');
const count = Number(slider.max);
function key(k) {
  document.body.dispatchEvent(new KeyboardEvent('keydown', {key: k, bubbles: true}));
}
function timed(f) {
  const t = performance.now();
  f();
  document.body.getBoundingClientRect();
  document.getElementById('drawing').firstChild.getBoundingClientRect();
  return performance.now() - t;
}
const out = {next: [], back: [], jump: []};
key('Home');
for (let i = 0; i < 200; i++) out.next.push(timed(() => key('ArrowRight')));
for (let i = 0; i < 100; i++) out.back.push(timed(() => key('ArrowLeft')));
let seed = 12345;
for (let i = 0; i < 100; i++) {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  const n = 1 + seed % count;
  out.jump.push(timed(() => { slider.value = String(n);
    slider.dispatchEvent(new Event('input', {bubbles: true})); }));
}
return out;
""")
        print("large run: %d frames, the last with %d descriptors on %d rows; page %d bytes "
              "(%.1f MB), written by fdstep in %.2f s with the run; opened in %.0f ms"
              % (count, fds, rows, size, size / 1e6, wrote, load))
        for what, values in times.items():
            values = sorted(values)
            print("  step %-4s (%d times): median %.1f ms, 90%% %.1f ms, most %.1f ms" %
                  (what, len(values), statistics.median(values),
                   values[int(len(values) * 0.9)], values[-1]))
        # The large drawing is drawn where it is seen, and whole on paper.
        drawn = "return document.querySelectorAll('#drawing g[data-id]').length"
        seen = b.script(drawn)
        b.script("window.dispatchEvent(new Event('beforeprint'))")
        printed = b.script(drawn)
        b.script("window.dispatchEvent(new Event('afterprint'))")
        print("  drawn: %d nodes where the drawing is scrolled to, %d to print" % (seen, printed))
        if not seen or printed < fds:
            wrong("the large frame is drawn with %d nodes, and %d to print, of %d descriptors" %
                  (seen, printed, fds))
        if count < 10000 or fds < 1000:
            wrong("the large run has %d frames of %d descriptors, not 10,000 of 1,000" %
                  (count, fds))
        b.check_requests("large run")
    finally:
        b.quit()
        shutil.rmtree(where, ignore_errors=True)


def mode_axe(args):
    if not args.axe or not os.path.exists(args.axe):
        skip("no axe-core (npm install --prefix BUILD_DIR/npm axe-core)")
    with open(args.axe) as f:
        axe = f.read()
    where = tempfile.mkdtemp(prefix="fdstep-page-")
    b = Browser(args)
    try:
        os.symlink(args.readlog, os.path.join(where, "readlog"))
        with open(os.path.join(where, "log"), "w") as log:
            log.write("abcdefghijklmnopqrstuvwxyz\n")
        for lang, run in (("en", "readlog"), ("ru", "readlog"), ("en", "-f"), ("ru", "-f")):
            page = os.path.join(where, lang + run + ".html")
            command = ["./readlog"] if run == "readlog" else \
                ["-f", "dash", "-c", "./readlog; ./readlog"]
            fdstep_run(args, where, ["-o", "/dev/null", "--html", page, "--lang", lang] + command,
                       [])
            for view in ("drawing", "text view"):
                b.open(page, "#5")
                if view == "text view":
                    b.driver.find_element(By.TAG_NAME, "body").send_keys("t")
                b.script(axe)
                found = b.driver.execute_async_script(
                    "const done = arguments[arguments.length - 1];"
                    "axe.run(document).then(r => done([r.violations.map(v => [v.id, v.impact,"
                    " v.help, v.nodes.length]), r.passes.length]))")
                violations, passes = found
                print("axe-core %s, %s, %s: %d rules passed, %d violated" %
                      (lang, run, view, passes, len(violations)))
                for rule, impact, text, nodes in violations:
                    print("  %s (%s, %d elements): %s" % (rule, impact, nodes, text))
                    if impact in ("serious", "critical"):
                        wrong("axe-core %s, %s, %s: %s is %s" % (lang, run, view, rule, impact))
            b.check_requests("axe " + lang)
    finally:
        b.quit()
        shutil.rmtree(where, ignore_errors=True)


def pdf_pages(data):
    return len(re.findall(rb"/Type\s*/Page[^s]", data))


def mode_print(args):
    where = tempfile.mkdtemp(prefix="fdstep-page-")
    b = Browser(args)
    try:
        os.symlink(args.readlog, os.path.join(where, "readlog"))
        with open(os.path.join(where, "log"), "w") as log:
            log.write("abcdefghijklmnopqrstuvwxyz\n")
        page = os.path.join(where, "page.html")
        fdstep_run(args, where, ["-o", "/dev/null", "--html", page, "./readlog"], [])
        b.open(page, "#5")
        one = base64.b64decode(b.driver.print_page())
        if pdf_pages(one) != 1:
            wrong("this frame printed on %d pages, not 1" % pdf_pages(one))
        # The chosen frames: what the print button prepares.
        b.script("window.print = () => {};")
        field = b.driver.find_element(By.ID, "print-frames")
        field.send_keys("4, 5, 8")
        b.driver.find_element(By.ID, "print-button").click()
        chosen = b.script("return [...document.querySelectorAll('#printed .printed-frame')]"
                          ".map(s => [s.querySelector('h2').textContent,"
                          " s.querySelectorAll('svg g[data-id]').length,"
                          " s.textContent.includes(document.getElementById('legend')"
                          ".textContent)])")
        calls = [c[0] for c in chosen]
        if len(chosen) != 3 or not all(c[1] and c[2] for c in chosen) or \
                "lseek" not in calls[1] or "read(5" not in calls[2]:
            wrong("the chosen frames are not each drawn with the legend: %s" % chosen)
        three = base64.b64decode(b.driver.print_page())
        if pdf_pages(three) != 3:
            wrong("three chosen frames printed on %d pages" % pdf_pages(three))
        if b.script("return location.hash") != "#5":
            wrong("printing moved the frame on the screen")
        print("print: this frame on 1 page; frames 4, 5, 8 on 3 pages, each with the legend")
        # Play moves on a frame a second, and P pauses it.
        body = b.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.HOME)
        b.driver.find_element(By.ID, "play").click()
        # A frame a second: the second frame comes within a few.
        moved = b.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const began = performance.now();
            (function wait() {
              if (location.hash !== '#1' || performance.now() - began > 5000) done(location.hash);
              else setTimeout(wait, 50);
            })();""")
        body.send_keys("p")
        played = b.script("return [location.hash, document.getElementById('play')"
                          ".getAttribute('aria-pressed')]")
        b.script("return new Promise(r => setTimeout(r, 1500))")
        if moved == "#1" or played[1] != "false" or b.script("return location.hash") != played[0]:
            wrong("Play and P did not play and pause: %s, %s, then %s" %
                  (moved, played, b.script("return location.hash")))
        else:
            print("play: on to frame %s, then paused there" % played[0][1:])
        b.check_requests("print")
    finally:
        b.quit()
        shutil.rmtree(where, ignore_errors=True)


def mode_screenshot(args):
    b = Browser(args)
    try:
        b.open(args.page, "#5")
        b.driver.set_window_size(1280, 760)
        b.driver.save_screenshot(args.png)
        b.check_requests("screenshot")
    finally:
        b.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode")
    for option in ("fdstep", "readlog", "writelog", "chromium", "chromedriver", "axe", "large",
                   "page", "png"):
        parser.add_argument("--" + option)
    args = parser.parse_args()
    for option in ("fdstep", "readlog", "writelog", "large"):
        if getattr(args, option):
            setattr(args, option, os.path.abspath(getattr(args, option)))
    for tool in ("chromium", "chromedriver"):
        if not getattr(args, tool) or not shutil.which(getattr(args, tool)):
            skip("no %s (Debian package %s)" % (tool, "chromium" if tool == "chromium"
                                                 else "chromium-driver"))
    if args.mode != "screenshot":
        probe = subprocess.run([args.fdstep, "-o", "/dev/null", "true"],
                               stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            skip("fdstep cannot trace here (is ptrace allowed?)")
    {"readme": mode_readme, "hostile": mode_hostile, "large": mode_large, "axe": mode_axe,
     "print": mode_print, "screenshot": mode_screenshot}[args.mode](args)
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
