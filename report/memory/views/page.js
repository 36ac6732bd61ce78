// Lays out the rows the report worked out for each step (views/rows.py): the source with the
// step's line marked, the stack's boxes and the heap's side by side, the arrows between their
// rows, and what the step's line did. It decides nothing about what a value says or where an
// arrow goes; it only places what it is given. Only the step shown is laid out. Every text goes
// in through textContent, so nothing from the program or its values is ever read as markup.
//
// Steps.layout(root, data, sources, name) lays out one run's steps in the elements of `root`
// that carry the classes page.py's step_parts gives them: the single page has one, the page of
// two runs side by side (side_by_side.js) one a column. Steps.control(count, show, redraw) is
// the step control both pages share: the buttons, the arrow keys and the address's #step=N.
"use strict";
const Steps = (function () {
  const SVG = "http://www.w3.org/2000/svg";
  const ARROW_KINDS = ["owner", "observer", "pointer", "dangling"];

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined && text !== null) node.textContent = text;
    return node;
  }

  function svgEl(tag, attrs) {
    const node = document.createElementNS(SVG, tag);
    for (const [key, value] of Object.entries(attrs || {})) node.setAttribute(key, value);
    return node;
  }

  // A type's name may break after `::`, `<` and `,`, where a reader would break it.
  function breakable(node, text) {
    text.split(/(?<=::|<|,)/).forEach((piece, i) => {
      if (i) node.appendChild(document.createElement("wbr"));
      node.appendChild(document.createTextNode(piece));
    });
    return node;
  }

  // Each picture's arrowheads under names of its own (`name` tells two pictures apart).
  function markers(svg, name) {
    const defs = svgEl("defs");
    for (const kind of ARROW_KINDS) {
      const marker = svgEl("marker", { id: name + "head-" + kind, markerWidth: 10,
        markerHeight: 10, refX: 9, refY: 5, orient: "auto", markerUnits: "userSpaceOnUse" });
      marker.appendChild(svgEl("path", { d: "M0,0 L10,5 L0,10 z", class: "head " + kind }));
      defs.appendChild(marker);
    }
    svg.appendChild(defs);
  }

  function layout(root, data, sources, name) {
    const steps = data.steps;
    const part = (cls) => root.querySelector("." + cls);
    const opened = new Set(); // the rows whose bytes are shown, kept from step to step
    let current = null;
    let marks = {}; // box id or port -> a class the other page adds (side_by_side.js)
    let ports = new Map();
    let shownSource = null;
    name = name || "";

    function classes(base, id, changed) {
      return base + (changed.has(id) ? " changed" : "") + (marks[id] ? " " + marks[id] : "");
    }

    function rawRow(row) {
      const tr = el("tr", "raw");
      const td = el("td");
      td.colSpan = 4;
      td.appendChild(el("div", "raw-heading", data.words.raw));
      const table = el("table", "raw-fields");
      for (const field of row.raw) {
        const line = el("tr");
        for (const piece of field) line.appendChild(el("td", null, piece));
        table.appendChild(line);
      }
      td.appendChild(table);
      tr.appendChild(td);
      return tr;
    }

    function drawRow(row, changed, table) {
      const tr = el("tr", classes("row " + row.style, row.port, changed));
      tr.dataset.port = row.port;
      tr.appendChild(el("td", "at", row.at));
      tr.appendChild(el("td", "size", row.size));
      const cell = el("td", "name");
      cell.style.paddingLeft = (4 + 14 * row.depth) + "px";
      cell.appendChild(el("span", "local-name", row.name));
      if (row.type) cell.appendChild(breakable(el("span", "type"), row.type));
      tr.appendChild(cell);
      tr.appendChild(el("td", "value", row.value));
      table.appendChild(tr);
      ports.set(row.port, tr);
      if (row.raw) {
        tr.classList.add("has-raw");
        tr.title = data.words.raw_hint;
        tr.tabIndex = 0;
        let shown = null;
        const toggle = () => {
          if (shown) { shown.remove(); shown = null; opened.delete(row.port); }
          else { shown = rawRow(row); tr.after(shown); opened.add(row.port); }
          drawArrows(steps[current]);
        };
        tr.addEventListener("click", toggle);
        tr.addEventListener("keydown", (event) => {
          if (event.key === "Enter" || event.key === " ") { toggle(); event.preventDefault(); }
        });
        if (opened.has(row.port)) { shown = rawRow(row); table.appendChild(shown); }
      }
    }

    function drawBox(box, changed) {
      const div = el("div", classes("box " + box.kind, box.id, changed));
      div.dataset.box = box.id;
      if (box.function) div.dataset.function = box.function;
      if (box.block !== undefined) div.dataset.block = String(box.block);
      const title = el("div", "title", box.title);
      title.dataset.port = box.id + ".top";
      div.appendChild(title);
      ports.set(box.id + ".top", title);
      for (const note of box.note) div.appendChild(el("div", "note", note));
      if (box.rows.length) {
        const table = el("table", "rows");
        for (const row of box.rows) drawRow(data.rows[row], changed, table);
        div.appendChild(table);
      }
      return div;
    }

    function drawPicture(step) {
      const changed = new Set(step.changed);
      ports = new Map();
      const stack = el("div", "column stack");
      stack.appendChild(el("h3", null, data.words.stack));
      for (const index of step.stack) stack.appendChild(drawBox(data.boxes[index], changed));
      const heap = el("div", "column heap");
      heap.appendChild(el("h3", null, data.words.heap));
      const boxes = step.heap.map((index) => data.boxes[index]);
      if (!boxes.some((box) => box.kind === "block")) heap.appendChild(el("p", "no-block", data.words.no_block));
      for (const box of boxes) heap.appendChild(drawBox(box, changed));
      part("picture").replaceChildren(stack, heap);
      drawArrows(step);
    }

    // An arrow leaves the row that holds the pointer and lands on the row it leads to: from
    // the stack to the heap across the gap between them; between two boxes of one column,
    // round the outside of the column, so that it crosses no box. Arrows landing on one row
    // land apart.
    function drawArrows(step) {
      const picture = part("picture");
      const old = picture.querySelector("svg.arrows");
      if (old) old.remove();
      const base = picture.getBoundingClientRect();
      const svg = svgEl("svg", { class: "arrows", width: picture.scrollWidth, height: picture.scrollHeight });
      markers(svg, name);
      const arrows = data.arrows[step.arrows] || [];
      const landings = new Map();
      for (const arrow of arrows) landings.set(arrow.to, (landings.get(arrow.to) || 0) + 1);
      const landed = new Map();
      let loops = 0;
      for (const arrow of arrows) {
        const from = ports.get(arrow.from), to = ports.get(arrow.to);
        if (!from || !to) continue;
        const fromBox = from.closest(".box").getBoundingClientRect();
        const toBox = to.closest(".box").getBoundingClientRect();
        const fromRow = from.getBoundingClientRect(), toRow = to.getBoundingClientRect();
        const count = landings.get(arrow.to), nth = landed.get(arrow.to) || 0;
        landed.set(arrow.to, nth + 1);
        const spread = Math.min(6, toRow.height / (count + 1));
        const y1 = fromRow.top + fromRow.height / 2 - base.top;
        const y2 = toRow.top + toRow.height / 2 - base.top + (nth - (count - 1) / 2) * spread;
        let d, labelX, anchor;
        if (toBox.left >= fromBox.right - 1) {
          const x1 = fromBox.right - base.left, x2 = toBox.left - base.left, bend = (x2 - x1) / 2;
          d = `M${x1},${y1} C${x1 + bend},${y1} ${x2 - bend},${y2} ${x2},${y2}`;
          labelX = x2 - 4; anchor = "end";
        } else if (toBox.right <= fromBox.left + 1) {
          const x1 = fromBox.left - base.left, x2 = toBox.right - base.left, bend = (x1 - x2) / 2;
          d = `M${x1},${y1} C${x1 - bend},${y1} ${x2 + bend},${y2} ${x2},${y2}`;
          labelX = x2 + 4; anchor = "start";
        } else {
          loops += 1;
          const x1 = fromBox.right - base.left, x2 = toBox.right - base.left;
          const out = Math.max(x1, x2) + 14 + 7 * loops;
          d = `M${x1},${y1} C${out},${y1} ${out},${y2} ${x2},${y2}`;
          labelX = out * 0.75 + x2 * 0.25 + 3; anchor = "start";
        }
        const path = svgEl("path", { d, class: "arrow " + arrow.kind, "marker-end": "url(#" + name + "head-" + arrow.kind + ")" });
        path.dataset.from = arrow.from;
        path.dataset.to = arrow.to;
        svg.appendChild(path);
        if (arrow.kind === "dangling") {
          const label = svgEl("text", { x: labelX, y: y2 - 5, "text-anchor": anchor, class: "dangling-label" });
          label.textContent = data.words.dangling;
          svg.appendChild(label);
        }
      }
      picture.appendChild(svg);
    }

    function showSource(step) {
      const pane = part("source");
      part("file-name").textContent = step.file || data.words.no_source;
      if (shownSource !== step.file) {
        shownSource = step.file;
        pane.replaceChildren();
        const text = sources[step.file];
        if (text === undefined) {
          pane.appendChild(el("div", "missing", data.words.no_copy));
        } else {
          text.replace(/\n$/, "").split("\n").forEach((line, i) => {
            const div = el("div", "line");
            div.dataset.line = String(i + 1);
            div.appendChild(el("span", "number", String(i + 1)));
            div.appendChild(el("span", "code", line));
            pane.appendChild(div);
          });
        }
      }
      const before = pane.querySelector(".current");
      if (before) before.classList.remove("current");
      const marked = pane.querySelector(`.line[data-line="${Number(step.line)}"]`);
      if (marked) {
        marked.classList.add("current");
        const top = marked.offsetTop - pane.offsetTop;
        if (top < pane.scrollTop || top + marked.offsetHeight > pane.scrollTop + pane.clientHeight)
          pane.scrollTop = Math.max(0, top - pane.clientHeight / 3);
      }
    }

    function showEvents(step) {
      const said = part("events");
      said.replaceChildren();
      for (const sentence of step.told) said.appendChild(el("p", "told", sentence));
      for (const sentence of step.end) said.appendChild(el("p", "end", sentence));
    }

    // Lays out step `index`, each box and row `marked` names with the class it gives.
    function show(index, marked) {
      marks = marked || {};
      if (index === null || index === undefined || !steps.length) {
        current = null;
        part("heading").textContent = data.words.no_step;
        part("picture").replaceChildren();
        return;
      }
      current = index;
      const step = steps[current];
      part("heading").textContent = step.heading;
      showSource(step);
      showEvents(step);
      drawPicture(step);
    }

    function redraw() {
      if (current !== null) drawArrows(steps[current]);
    }

    return { show, redraw, count: steps.length };
  }

  // The legend's entries: (key, what it looks like, what it means), each drawn as its key is.
  function legend(list, entries) {
    for (const [key, look, meaning] of entries) {
      const item = el("li");
      item.dataset.key = key;
      if (ARROW_KINDS.includes(key)) {
        const sample = svgEl("svg", { class: "sample", width: 46, height: 12 });
        markers(sample, "legend-");
        sample.appendChild(svgEl("path", { d: "M2,6 L40,6", class: "arrow " + key, "marker-end": "url(#legend-head-" + key + ")" }));
        item.appendChild(sample);
      } else {
        item.appendChild(el("span", "swatch " + key));
      }
      item.appendChild(el("span", "look", look));
      item.appendChild(el("span", "meaning", ": " + meaning));
      list.appendChild(item);
    }
  }

  // The buttons, the arrow keys and #step=N move through `count` stops; show(i) lays out stop
  // i, redraw() its arrows again once the window is resized.
  function control(count, show, redraw) {
    let current = 0;
    const fromHash = () => {
      const found = /^#step=(\d+)$/.exec(location.hash);
      return found ? Number(found[1]) : 0;
    };
    const go = (index) => {
      if (!count) { show(null); return; }
      current = Math.max(0, Math.min(count - 1, index));
      document.getElementById("step-number").textContent = String(current);
      document.getElementById("step-count").textContent = String(count - 1);
      show(current);
      document.getElementById("prev").disabled = current === 0;
      document.getElementById("next").disabled = current === count - 1;
      if (location.hash !== "#step=" + current) history.replaceState(null, "", "#step=" + current);
    };
    document.getElementById("prev").addEventListener("click", () => go(current - 1));
    document.getElementById("next").addEventListener("click", () => go(current + 1));
    document.addEventListener("keydown", (event) => {
      if (event.target.closest && event.target.closest("input, textarea")) return;
      if (event.key === "ArrowRight") { go(current + 1); event.preventDefault(); }
      if (event.key === "ArrowLeft") { go(current - 1); event.preventDefault(); }
    });
    window.addEventListener("hashchange", () => { if (fromHash() !== current) go(fromHash()); });
    let resizing = null;
    window.addEventListener("resize", () => {
      clearTimeout(resizing);
      resizing = setTimeout(redraw, 60);
    });
    go(fromHash());
  }

  return { layout, legend, control };
})();

// The single page: one run, its steps in the page's one set of elements.
(function () {
  const rows = document.getElementById("rows");
  if (!rows) return;
  const data = JSON.parse(rows.textContent);
  const sources = JSON.parse(document.getElementById("sources").textContent);
  const run = Steps.layout(document.querySelector("main"), data, sources);
  Steps.legend(document.getElementById("legend-list"), data.legend);
  Steps.control(run.count, (index) => run.show(index), run.redraw);
})();
