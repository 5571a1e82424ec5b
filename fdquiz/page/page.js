// The practice page of fdquiz --html: each problem of the data, each
// question with a field for the answer. An answer is read in the
// question's form as fdquiz reads it, written as fdquiz writes it, and
// compared with the key of the real run; a wrong one shows the step's
// frame and the rule, as the terminal does. Every text of the data is put
// in with textContent, never as markup: a file may hold a tag.
(function () {
  "use strict";

  const data = JSON.parse(document.getElementById("data").textContent);
  const w = data.words;
  const $ = (id) => document.getElementById(id);

  function format(text, args) {
    return text.replace(/%([1-9])/g, (all, n) => (args[n - 1] !== undefined ? String(args[n - 1]) : all));
  }
  function element(tag, attrs, text) {
    const e = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs || {})) e.setAttribute(name, value);
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // Bytes as fdquiz's key writes them (fdcore's quoted), so that an
  // answer compares with it: a C string literal, a byte that is not
  // printable in octal, three digits only where an octal digit follows.
  const isOctal = (c) => c >= 48 && c <= 55;
  const named = { 9: "\\t", 10: "\\n", 11: "\\v", 12: "\\f", 13: "\\r", 34: "\\\"", 92: "\\\\" };
  function quoted(bytes) {
    let out = "\"";
    for (let i = 0; i < bytes.length; i++) {
      const c = bytes[i];
      if (named[c] !== undefined) out += named[c];
      else if (c < 0x20 || c >= 0x7f) {
        const digitFollows = i + 1 < bytes.length && isOctal(bytes[i + 1]);
        out += "\\" + (digitFollows ? c.toString(8).padStart(3, "0") : c.toString(8));
      } else out += String.fromCharCode(c);
    }
    return out + "\"";
  }

  // An answer read in the form, by fdquiz's rules: [the answer as the key
  // writes it] or [null, the reason].
  const simple = { a: 7, b: 8, f: 12, n: 10, r: 13, t: 9, v: 11, "\\": 92, "\"": 34, "'": 39, "?": 63 };
  const hexValue = (c) => (c >= 48 && c <= 57 ? c - 48 : c >= 97 && c <= 102 ? c - 87 : c >= 65 && c <= 70 ? c - 55 : -1);
  function readText(t) {
    if (t.length < 2 || t[0] !== "\"" || t[t.length - 1] !== "\"") return [null, w.notText];
    // C's escapes, as a compiler reads them: an octal escape takes one to
    // three digits, \x every hexadecimal digit after it.
    const inner = new TextEncoder().encode(t.slice(1, -1));
    const text = (from, to) => new TextDecoder().decode(inner.slice(from, to));
    const bytes = [];
    for (let i = 0; i < inner.length; i++) {
      const c = inner[i];
      if (c === 34) return [null, w.innerQuote];
      if (c !== 92) { bytes.push(c); continue; }
      if (i + 1 >= inner.length) return [null, w.endsInEscape];
      const e = inner[++i];
      const name = String.fromCharCode(e);
      if (simple[name] !== undefined) {
        bytes.push(simple[name]);
      } else if (isOctal(e)) {
        const from = i;
        let value = 0;
        while (i < inner.length && i < from + 3 && isOctal(inner[i])) value = value * 8 + inner[i++] - 48;
        i--;
        if (value > 0o377) return [null, format(w.octalTooBig, [text(from, i + 1)])];
        bytes.push(value);
      } else if (name === "x") {
        const from = i + 1;
        let value = 0;
        while (i + 1 < inner.length && hexValue(inner[i + 1]) >= 0 && value <= 0xff) value = value * 16 + hexValue(inner[++i]);
        if (i + 1 === from) return [null, w.noHex];
        if (value > 0xff) return [null, format(w.hexTooBig, [text(from, i + 1)])];
        bytes.push(value);
      } else {
        return [null, format(w.unknownEscape, [text(i, i + 1)])];
      }
    }
    return [quoted(bytes)];
  }
  function readGroups(t) {
    if (t === "-") return ["-"];
    if (!/^[0-9 \t|]*$/.test(t)) return [null, w.onlyGroups];
    const seen = new Set();
    const groups = [];
    for (const part of t.split("|")) {
      const fds = (part.match(/[0-9]{1,6}/g) || []).map((x) => parseInt(x, 10));
      if (fds.length === 0) return [null, w.emptyGroup];
      for (const fd of fds) {
        if (seen.has(fd)) return [null, format(w.twice, [fd])];
        seen.add(fd);
      }
      groups.push(fds.sort((a, b) => a - b));
    }
    // A lone descriptor shares with nothing: no part of the answer.
    const shared = groups.filter((g) => g.length > 1).sort((a, b) => a[0] - b[0]);
    return [shared.length ? shared.map((g) => g.join(" ")).join(" | ") : "-"];
  }
  // The table at the end: each description's descriptors, a colon and
  // its position, in any order.
  function readTable(t) {
    if (t === "-") return ["-"];
    const seen = new Set();
    const rows = [];
    for (const part of t.split("|")) {
      const m = /^[ \t]*([0-9 \t]*[0-9])[ \t]*:[ \t]*([0-9]{1,12})[ \t]*$/.exec(part);
      if (!m) return [null, w.tableRow];
      const fds = m[1].match(/[0-9]{1,6}/g).map((x) => parseInt(x, 10));
      for (const fd of fds) {
        if (seen.has(fd)) return [null, format(w.twice, [fd])];
        seen.add(fd);
      }
      rows.push([fds.sort((a, b) => a - b), BigInt(m[2]).toString()]);
    }
    rows.sort((a, b) => a[0][0] - b[0][0]);
    return [rows.map((r) => r[0].join(" ") + ": " + r[1]).join(" | ")];
  }
  // A call as the program writes its steps: its words spaced as there,
  // a text in it written as the key writes texts.
  function readCall(t) {
    const word = /[ \t]*(?:([A-Za-z_][A-Za-z0-9_]*)|(-?[0-9]{1,12})(?![0-9])|("(?:[^"\\]|\\.)*")|([(),=|]))/y;
    let out = "";
    let at = 0;
    while (at < t.length) {
      word.lastIndex = at;
      const m = word.exec(t);
      if (!m) return [null, w.notCall];
      at = word.lastIndex;
      if (m[3] !== undefined) {
        const [text, why] = readText(m[3]);
        if (text === null) return [null, why];
        out += text;
      } else if (m[4] === ",") out += ", ";
      else if (m[4] === "=" || m[4] === "|") out += " " + m[4] + " ";
      else out += m[1] || m[2] || m[4];
    }
    // A call's shape, "[name =] call(...)", as fdquiz reads it.
    return /^(?:[A-Za-z_][A-Za-z0-9_]* = )?[A-Za-z_][A-Za-z0-9_]*\(.*\)$/s.test(out) ? [out] : [null, w.notCall];
  }
  function read(form, given) {
    const t = given.replace(/^[ \t\r\n]+|[ \t\r\n]+$/g, "");
    if (form === "number") {
      if (!/^-?[0-9]{1,18}$/.test(t) || t.length > 18) return [null, w.notNumber];
      return [BigInt(t).toString()];
    }
    if (form === "table") return readTable(t);
    if (form === "call") return readCall(t);
    return form === "text" ? readText(t) : readGroups(t);
  }

  function question(problem, q, n, tally) {
    const id = "q-" + problem.seed + "-" + n;
    const li = element("li");
    const form = element("form", { "data-question": String(n) });
    const label = element("label", { for: id });
    label.append(element("span", { class: "text" }, q.text), " ", element("span", { class: "form" }, "(" + q.formText + ")"));
    const row = element("div", { class: "answer" });
    const input = element("input", { id: id, type: "text", autocomplete: "off", autocapitalize: "off",
      spellcheck: "false", inputmode: q.form === "number" ? "numeric" : "text" });
    row.append(input, element("button", { type: "submit" }, w.check));
    const verdict = element("div", { class: "verdict", role: "status", "aria-live": "polite" });
    form.append(label, row, verdict);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const [normal, reason] = read(q.form, input.value);
      verdict.textContent = "";
      if (normal === null) {
        verdict.append(element("p", { class: "wrong" }, format(w.unreadable, [reason, q.formText])));
        input.setAttribute("aria-invalid", "true");
        return;
      }
      input.removeAttribute("aria-invalid");
      // A reversed question: any of the calls that end with its table.
      const right = q.accepted ? q.accepted.includes(normal) : normal === q.answer;
      tally.set(n, right);
      if (right) {
        verdict.append(element("p", { class: "right" }, w.right));
      } else {
        verdict.append(element("p", { class: "wrong" }, format(q.accepted ? w.wrongOne : w.wrong, [q.answer])),
          element("pre", { class: "frame", tabindex: "0", "aria-label": w.frame }, q.frame));
        // None where the frame's sentence says it already.
        if (q.rule)
          verdict.append(element("p", { class: "rule" }, q.rule));
      }
      tally.show();
    });
    li.append(form);
    return li;
  }

  document.title = w.title;
  $("title").textContent = w.title;
  $("note").textContent = w.note;
  $("contents-title").textContent = w.contents;
  for (const problem of data.problems) {
    const sid = "problem-" + problem.seed;
    const link = element("a", { href: "#" + sid }, problem.heading);
    $("contents-list").append(element("li", {}, undefined));
    $("contents-list").lastChild.append(link);
    const section = element("section", { class: "problem", id: sid, "aria-labelledby": sid + "-h" });
    section.append(element("h2", { id: sid + "-h" }, problem.heading),
      element("pre", { class: "setting", tabindex: "0", "aria-label": problem.heading }, problem.setting));
    const list = element("ol", { class: "questions" });
    const score = element("p", { class: "score", "aria-live": "polite" });
    const results = new Map();
    const tally = {
      set: (n, right) => results.set(n, right),
      show: () => {
        const right = [...results.values()].filter((x) => x).length;
        score.textContent = format(w.score, [right, problem.questions.length]);
      },
    };
    problem.questions.forEach((q, i) => list.append(question(problem, q, i + 1, tally)));
    section.append(list, score);
    $("problems").append(section);
  }
})();
