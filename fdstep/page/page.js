// The page of fdstep --html: the run's frames, kept as what changed from
// one to the next, made whole again in the browser and drawn there: the
// descriptors of each process pointing to the open file descriptions they
// refer to, and those to their files, as fdstep --dot draws them; the rows
// fdstep prints as a text view. Every text of the run is put in with
// textContent, never as markup: a file may be named like a tag.
(function () {
  "use strict";

  const run = JSON.parse(document.getElementById("run").textContent);
  const table = JSON.parse(document.getElementById("words").textContent);
  const words = table[run.lang] || table.en;
  const frames = run.frames;
  const count = frames.length;
  const svgns = "http://www.w3.org/2000/svg";

  function word(key, values) {
    const text = words[key] === undefined ? key : words[key];
    return text.replace(/\{(\w+)\}/g, (all, name) =>
      values && values[name] !== undefined ? String(values[name]) : all);
  }
  const $ = (id) => document.getElementById(id);

  // The frames made whole: the lines of the text and the rows, by key.
  // A row is [key, process, serial, order, label, [[fd, cloexec]...],
  // access, position, file, mark], mark 1 for changed and 2 for gone.
  // Every so many frames the whole state is kept, so that any frame is
  // a few steps from one that is kept.
  const every = 32;
  const kept = [];
  let lines = [];
  let rows = new Map();
  let procs = [];
  let at = -1; // the frame the state is of, from 0

  function apply(f) {
    for (const e of f.t) {
      lines.splice(e[0], e[1], ...e.slice(2));
    }
    if (f.x) for (const key of f.x) rows.delete(key);
    if (f.s) for (const row of f.s) rows.set(row[0], row);
    if (f.P) procs = f.P;
  }
  for (let i = 0; i < count; i++) {
    apply(frames[i]);
    if (i % every === 0) kept.push({ lines: lines.slice(), rows: new Map(rows), procs });
  }
  at = count - 1;

  function seek(i) {
    if (i === at) return;
    if (i === at + 1) {
      apply(frames[i]);
    } else {
      const k = Math.floor(i / every);
      const from = kept[k];
      lines = from.lines.slice();
      rows = new Map(from.rows);
      procs = from.procs;
      for (let j = k * every + 1; j <= i; j++) apply(frames[j]);
    }
    at = i;
  }

  function frameText(i) {
    seek(i);
    return lines.join("\n") + "\n" + (frames[i].a || "");
  }

  function callLine(f) {
    return (run.follow ? "[pid " + f.p + "] " : "") + f.c;
  }

  function accessWords(text) {
    return text.split(",").map((w) => word(w)).join(word("comma"));
  }

  // What the drawing shows, in the order fdstep --dot writes it: each
  // process's descriptors, in number order, pointing to descriptions;
  // each description once, with an edge to its file.
  function graph(i) {
    seek(i);
    const byProc = new Map();
    for (const row of rows.values()) {
      let p = byProc.get(row[1]);
      if (!p) byProc.set(row[1], (p = { live: [], gone: [] }));
      (row[9] === 2 ? p.gone : p.live).push(row);
    }
    const drawn = new Map();
    const fileIds = new Map();
    const g = { procs: [], descriptions: [], files: [], edges: [] };
    function description(row, changed, gone) {
      const id = "d" + row[2];
      if (drawn.has(id)) return id;
      const node = { id, lines: [row[4], accessWords(row[6]), word("pos", { pos: row[7] })],
        style: gone ? "gone" : changed ? "changed" : "", row };
      drawn.set(id, node);
      g.descriptions.push(node);
      const file = run.files[row[8]];
      let fid = fileIds.get(file[0]);
      if (!fid) {
        fid = "f" + (fileIds.size + 1);
        fileIds.set(file[0], fid);
        g.files.push({ id: fid, lines: [file[1]], style: "" });
      }
      g.edges.push({ from: id, to: fid, style: "" });
      return id;
    }
    for (const [seen, pid] of procs) {
      const p = byProc.get(seen);
      if (!p) continue;
      p.live.sort((a, b) => a[2] - b[2]);
      p.gone.sort((a, b) => a[3] - b[3]);
      const nodes = [];
      for (const row of p.live) {
        const changed = row[9] === 1;
        const to = description(row, changed, false);
        for (const [fd, cloexec] of row[5]) {
          const id = (run.follow ? pid + ":" : "") + fd;
          nodes.push({ id, fd, lines: [cloexec ? word("cloexec", { fd }) : String(fd)],
            style: changed ? "changed" : "", to });
          g.edges.push({ from: id, to, style: changed ? "changed" : "" });
        }
      }
      for (const row of p.gone) description(row, false, true);
      if (!nodes.length) continue;
      nodes.sort((a, b) => a.fd - b.fd);
      g.procs.push({ title: run.follow ? word("pid", { pid }) : word("descriptors"), nodes });
    }
    return g;
  }

  // The drawing. Monospace text, so that a box's width follows from its
  // longest line; descriptions and files are placed level with the first
  // thing that points to them, so that most edges run straight across.
  const charWidth = 7.83;
  const lineHeight = 16;
  const gap = 8;
  // The drawing on the screen is kept from frame to frame, each node and
  // edge by its id, and only what differs is changed: a frame of a
  // thousand descriptors is drawn again in a few milliseconds.
  let screen = null;
  let printing = false; // on paper the whole drawing is wanted

  function el(name, attrs) {
    const e = document.createElementNS(svgns, name);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    return e;
  }
  function widthOf(node) {
    let most = 0;
    for (const l of node.lines) most = Math.max(most, [...l].length);
    return Math.max(34, Math.ceil(most * charWidth) + 18);
  }
  function makeNode(node, w, h) {
    const g = el("g", { "data-id": node.id, class: "node " + node.style });
    const rect = el("rect", { class: "box", width: w, height: h, rx: 6 });
    g.appendChild(rect);
    const texts = node.lines.map((l, n) => {
      const t = el("text", { x: w / 2, y: 17 + n * lineHeight, "text-anchor": "middle" });
      t.textContent = l;
      g.appendChild(t);
      return t;
    });
    return { g, rect, texts, lines: node.lines.slice(), style: node.style, w, at: "" };
  }
  function updateNode(rec, node, w) {
    if (rec.style !== node.style) {
      rec.g.setAttribute("class", "node " + node.style);
      rec.style = node.style;
    }
    if (rec.w !== w) {
      rec.rect.setAttribute("width", w);
      for (const t of rec.texts) t.setAttribute("x", w / 2);
      rec.w = w;
    }
    node.lines.forEach((l, n) => {
      if (rec.lines[n] !== l) {
        rec.texts[n].textContent = l;
        rec.lines[n] = l;
      }
    });
  }
  function groupBox(parent, x, y, w, h, title) {
    parent.appendChild(el("rect", { class: "group", x, y, width: w, height: h, rx: 2 }));
    const t = el("text", { class: "title", x: x + 8, y: y + 17 });
    t.textContent = title;
    parent.appendChild(t);
  }
  function canvas(suffix) {
    const svg = el("svg", { role: "img", class: "frame-drawing" });
    const defs = el("defs", {});
    for (const [name, cls] of [["arrow", "head"], ["arrow-changed", "head changed"]]) {
      const m = el("marker", { id: name + suffix, viewBox: "0 0 10 10", refX: 10,
        refY: 5, markerWidth: 9, markerHeight: 9, markerUnits: "userSpaceOnUse",
        orient: "auto-start-reverse" });
      m.appendChild(el("path", { d: "M 0 0 L 10 5 L 0 10 z", class: cls }));
      defs.appendChild(m);
    }
    const c = { svg, suffix, groups: el("g", {}), edgeLayer: el("g", {}), nodeLayer: el("g", {}),
      nodes: new Map(), edges: new Map(), stamp: 0 };
    svg.append(defs, c.groups, c.edgeLayer, c.nodeLayer);
    return c;
  }

  function draw(i, into, reuse) {
    const g = graph(i);
    const place = new Map(); // id -> [x, y, w, h]
    let c;
    if (reuse) {
      if (!screen) screen = canvas("");
      c = screen;
    } else {
      c = canvas("-" + i);
    }
    const stamp = ++c.stamp;
    const groups = document.createDocumentFragment();
    const top = 10;
    const titleRoom = 26;
    const fdHeight = 26;
    const descHeight = 3 * lineHeight + 10;

    // The descriptors, a box for each process.
    let y = top;
    let col1 = 0;
    for (const p of g.procs) {
      col1 = Math.max(col1, Math.ceil([...p.title].length * 8) + 16);
      for (const n of p.nodes) col1 = Math.max(col1, widthOf(n) + 2 * gap);
    }
    const x1 = 10;
    for (const p of g.procs) {
      const y0 = y;
      y += titleRoom;
      for (const n of p.nodes) {
        const w = widthOf(n);
        place.set(n.id, [x1 + (col1 - w) / 2, y, w, fdHeight]);
        y += fdHeight + gap;
      }
      groupBox(groups, x1, y0, col1, y - y0 + gap, p.title);
      y += 3 * gap;
    }
    const fdBottom = y;

    // The descriptions, then the files, each level with what points to it.
    function column(list, x, height, from) {
      let w = 0;
      for (const n of list) w = Math.max(w, widthOf(n));
      const title = list === g.files ? word("files") : word("descriptions");
      w = Math.max(w + 2 * gap, Math.ceil([...title].length * 8) + 16);
      let cursor = top + titleRoom;
      for (const n of list) {
        const source = from.get(n.id);
        let want = cursor;
        if (source) want = Math.max(cursor, source[1] + source[3] / 2 - height / 2);
        const nw = widthOf(n);
        place.set(n.id, [x + (w - nw) / 2, want, nw, height]);
        cursor = want + height + gap;
      }
      if (list.length) groupBox(groups, x, top, w, cursor - top + gap, title);
      return [w, cursor + gap];
    }
    const firstSource = new Map();
    for (const e of g.edges) {
      if (!firstSource.has(e.to) && place.has(e.from)) firstSource.set(e.to, place.get(e.from));
    }
    const x2 = x1 + col1 + 70;
    const [col2, descBottom] = column(g.descriptions, x2, descHeight, firstSource);
    for (const e of g.edges) {
      if (!firstSource.has(e.to) && place.has(e.from)) firstSource.set(e.to, place.get(e.from));
    }
    const x3 = x2 + col2 + 70;
    const [col3, fileBottom] = column(g.files, x3, fdHeight, firstSource);
    c.groups.replaceChildren(groups);

    const added = document.createDocumentFragment();
    const all = [];
    for (const p of g.procs) for (const n of p.nodes) all.push(n);
    for (const n of g.descriptions) all.push(n);
    for (const n of g.files) all.push(n);
    // A large table is drawn on the screen only where it is scrolled to
    // (and a screen more on each side): the browser's cost of laying a
    // drawing out grows with all that is in it, seen or not.
    let shown = () => true;
    let crosses = () => true;
    if (reuse && all.length > 300 && !printing) {
      // Before the drawing is first shown, its box has no height yet.
      const view = into.clientHeight || window.innerHeight || 1000;
      const from = into.scrollTop - 2 * view;
      const to = into.scrollTop + 3 * view;
      shown = (id) => {
        const p = place.get(id);
        return p[1] + p[3] >= from && p[1] <= to;
      };
      crosses = (a, b) => Math.max(a[1], b[1]) + a[3] >= from && Math.min(a[1], b[1]) <= to;
    }
    for (const n of all) {
      if (!shown(n.id)) continue;
      const [x, yy, w, h] = place.get(n.id);
      let rec = c.nodes.get(n.id);
      if (rec && rec.rect.getAttribute("height") !== String(h)) {
        rec.g.remove();
        rec = null;
      }
      if (!rec) {
        rec = makeNode(n, w, h);
        c.nodes.set(n.id, rec);
        added.appendChild(rec.g);
      } else {
        updateNode(rec, n, w);
      }
      const at = "translate(" + x + "," + yy + ")";
      if (rec.at !== at) {
        rec.g.setAttribute("transform", at);
        rec.at = at;
      }
      rec.stamp = stamp;
    }
    c.nodeLayer.appendChild(added);
    for (const [id, rec] of c.nodes) {
      if (rec.stamp !== stamp) {
        rec.g.remove();
        c.nodes.delete(id);
      }
    }
    const newEdges = document.createDocumentFragment();
    for (const e of g.edges) {
      const a = place.get(e.from);
      const b = place.get(e.to);
      if (!crosses(a, b)) continue;
      const sx = a[0] + a[2], sy = a[1] + a[3] / 2, tx = b[0], ty = b[1] + b[3] / 2;
      const mid = (sx + tx) / 2;
      const d = "M" + sx + " " + sy + "C" + mid + " " + sy + " " + mid + " " + ty + " " + tx + " " + ty;
      const key = e.from + "\u0000" + e.to;
      let rec = c.edges.get(key);
      if (!rec) {
        rec = { path: el("path", { "data-from": e.from, "data-to": e.to }), d: "", style: null };
        c.edges.set(key, rec);
        newEdges.appendChild(rec.path);
      }
      if (rec.d !== d) {
        rec.path.setAttribute("d", d);
        rec.d = d;
      }
      if (rec.style !== e.style) {
        rec.path.setAttribute("class", "edge " + e.style);
        rec.path.setAttribute("marker-end",
          "url(#" + (e.style ? "arrow-changed" : "arrow") + c.suffix + ")");
        rec.style = e.style;
      }
      rec.stamp = stamp;
    }
    c.edgeLayer.appendChild(newEdges);
    for (const [key, rec] of c.edges) {
      if (rec.stamp !== stamp) {
        rec.path.remove();
        c.edges.delete(key);
      }
    }
    const width = x3 + col3 + 10;
    const height = Math.max(fdBottom, descBottom, fileBottom) + 10;
    // An attribute set again, even to what it was, has the browser lay
    // the whole drawing out again.
    const set = (name, value) => {
      if (c.svg.getAttribute(name) !== String(value)) c.svg.setAttribute(name, value);
    };
    set("width", width);
    set("height", height);
    set("viewBox", "0 0 " + width + " " + height);
    set("aria-label", alternative(i, g));
    if (c.svg.parentNode !== into) into.replaceChildren(c.svg);
  }

  // The drawing said in words: each description with the descriptors that
  // refer to it, or, for a large table, how many there are.
  function alternative(i, g) {
    const fdsOf = new Map();
    for (const e of g.edges) {
      if (e.to[0] === "d") {
        if (!fdsOf.has(e.to)) fdsOf.set(e.to, []);
        fdsOf.get(e.to).push(e.from);
      }
    }
    let rowsText;
    if (!g.descriptions.length) {
      rowsText = word("alt-none");
    } else if (g.descriptions.length > 12) {
      rowsText = word("alt-many", { fds: g.edges.length - g.descriptions.length,
        descriptions: g.descriptions.length, files: g.files.length });
    } else {
      const names = new Map(g.files.map((f) => [f.id, f.lines[0]]));
      const fileOf = new Map(g.edges.filter((e) => e.to[0] === "f").map((e) => [e.from, e.to]));
      rowsText = g.descriptions.map((d) => word("alt-row", {
        fds: (fdsOf.get(d.id) || ["-"]).join(", "), label: d.lines[0], access: d.lines[1],
        pos: d.lines[2], file: names.get(fileOf.get(d.id)),
        mark: d.style === "changed" ? word("alt-changed") : d.style === "gone" ? word("alt-gone") : "",
      })).join("; ");
    }
    return word("alt", { n: i + 1, rows: rowsText });
  }

  // The controls.
  const slider = $("slider");
  const callsList = $("calls");
  let current = -1;
  let timer = null;

  document.documentElement.lang = run.lang;
  document.title = word("title", { command: run.command });
  $("heading").textContent = word("heading", { command: run.command });
  $("size").textContent = word("size", { kb: Math.round(run.size / 1024), count });
  for (const e of document.querySelectorAll("[data-w]")) e.textContent = word(e.dataset.w);
  // The drawing scrolls when it is large: it takes the focus, so that the
  // keys can scroll it too.
  $("drawing").setAttribute("aria-label", word("drawing"));
  slider.max = String(Math.max(count, 1));

  const items = [];
  const list = document.createDocumentFragment();
  frames.forEach((f, i) => {
    const li = document.createElement("li");
    const a = document.createElement("a");
    a.href = "#" + (i + 1);
    a.textContent = callLine(f);
    li.appendChild(a);
    items.push(li);
    list.appendChild(li);
  });
  callsList.appendChild(list);
  // Room for the numbers of the list, however many frames there are.
  callsList.style.paddingLeft = String(count).length + 2 + "ch";

  function go(n) {
    if (!count) return;
    const i = Math.min(Math.max(n, 1), count) - 1;
    if (i === current) return;
    const f = frames[i];
    $("call").textContent = callLine(f);
    // The rule behind the change, under --explain.
    $("explanation").textContent = f.e || "";
    $("after").textContent = f.a || "";
    $("textview").textContent = frameText(i);
    draw(i, $("drawing"), true);
    scrolls();
    const said = word("frame", { n: i + 1, count });
    $("counter").textContent = said;
    slider.value = String(i + 1);
    slider.setAttribute("aria-valuetext", word("valuetext", { n: i + 1, count, call: callLine(f) }));
    if (current >= 0) items[current].removeAttribute("aria-current");
    items[i].setAttribute("aria-current", "step");
    // The list follows, without moving the page.
    const li = items[i];
    if (li.offsetTop < callsList.scrollTop ||
        li.offsetTop + li.offsetHeight > callsList.scrollTop + callsList.clientHeight) {
      callsList.scrollTop = li.offsetTop - callsList.clientHeight / 2;
    }
    current = i;
    if (location.hash !== "#" + (i + 1)) history.replaceState(null, "", "#" + (i + 1));
  }
  function step(by) { go(current + 1 + by); }

  function play(on) {
    if (on && !timer) {
      if (current === count - 1) go(1);
      timer = setInterval(() => {
        if (current >= count - 1) play(false);
        else step(1);
      }, 1000);
    } else if (!on && timer) {
      clearInterval(timer);
      timer = null;
    }
    $("play").setAttribute("aria-pressed", timer ? "true" : "false");
    $("play").textContent = word(timer ? "pause" : "play");
  }
  function showText(on) {
    $("textview").hidden = !on;
    $("drawing").hidden = on;
    $("toggle").setAttribute("aria-pressed", on ? "true" : "false");
  }

  $("first").addEventListener("click", () => go(1));
  $("back").addEventListener("click", () => step(-1));
  $("forward").addEventListener("click", () => step(1));
  $("last").addEventListener("click", () => go(count));
  $("play").addEventListener("click", () => play(!timer));
  $("toggle").addEventListener("click", () => showText($("textview").hidden));
  slider.addEventListener("input", () => go(Number(slider.value)));
  let scrolled = false;
  $("drawing").addEventListener("scroll", () => {
    if (scrolled) return;
    scrolled = true;
    requestAnimationFrame(() => {
      scrolled = false;
      if (current >= 0) draw(current, $("drawing"), true);
    });
  });
  // A drawing wider than its box (a phone's screen) says that it scrolls:
  // a touch screen shows no scroll bar until it is touched.
  function scrolls() {
    const d = $("drawing");
    $("scroll-hint").hidden = d.scrollWidth <= d.clientWidth + 1;
  }
  window.addEventListener("resize", scrolls);
  window.addEventListener("hashchange", () => go(Number(location.hash.slice(1)) || 1));
  document.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const t = e.target;
    // The slider and the fields take their own keys.
    if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT")) return;
    const keys = {
      ArrowLeft: () => step(-1), ArrowRight: () => step(1), Home: () => go(1),
      End: () => go(count), PageUp: () => step(-10), PageDown: () => step(10),
      t: () => showText($("textview").hidden), T: () => showText($("textview").hidden),
      p: () => play(!timer), P: () => play(!timer),
    };
    // T and P by where they are on the keyboard too, so that they work in
    // any layout (on a Russian one the key T types "е").
    const places = { KeyT: keys.t, KeyP: keys.p };
    const act = keys[e.key] || places[e.code];
    if (act) {
      e.preventDefault();
      act();
    }
  });

  // Printing: the chosen frames, each on a page of its own with the
  // legend; with none chosen, the frame on the screen.
  function chosen(text) {
    const picked = [];
    for (const part of text.split(/[\s,]+/)) {
      const m = /^(\d+)(?:-(\d+))?$/.exec(part);
      if (!m) continue;
      const a = Number(m[1]), b = m[2] ? Number(m[2]) : a;
      for (let n = Math.max(1, Math.min(a, b)); n <= Math.min(count, Math.max(a, b)); n++) {
        picked.push(n);
      }
    }
    return picked;
  }
  function preparePrint() {
    const printed = $("printed");
    const picked = chosen($("print-frames").value);
    const back = current + 1;
    const pages = [];
    for (const n of picked) {
      const page = document.createElement("section");
      page.className = "printed-frame";
      const h = document.createElement("h2");
      h.textContent = word("frame", { n, count }) + ": " + callLine(frames[n - 1]);
      const drawing = document.createElement("div");
      draw(n - 1, drawing, false);
      const legend = $("legend-box").cloneNode(true);
      legend.removeAttribute("id");
      legend.removeAttribute("aria-labelledby");
      for (const e of legend.querySelectorAll("[id]")) e.removeAttribute("id");
      const text = document.createElement("pre");
      text.textContent = frameText(n - 1);
      page.append(h, drawing, legend, text);
      pages.push(page);
    }
    printed.replaceChildren(...pages);
    document.body.classList.toggle("chosen", pages.length > 0);
    seek(back - 1);
  }
  $("print-button").addEventListener("click", () => {
    preparePrint();
    window.print();
  });
  $("print-frames").addEventListener("change", preparePrint);
  window.addEventListener("beforeprint", () => {
    printing = true;
    if (current >= 0) draw(current, $("drawing"), true);
  });
  window.addEventListener("afterprint", () => {
    printing = false;
    if (current >= 0) draw(current, $("drawing"), true);
  });

  go(Number(location.hash.slice(1)) || 1);
})();
