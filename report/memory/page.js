// Steps through the run kept in the page: the source with the step's line marked, the frames
// and the heap drawn from the model, and what happened at the step. Every text goes in through
// textContent, so nothing from the program or its values is ever read as markup.
"use strict";
(function () {
  const model = JSON.parse(document.getElementById("model").textContent);
  const sources = JSON.parse(document.getElementById("sources").textContent);
  const run = model.run || { steps: [], events: [], blocks: [] };
  const steps = run.steps || [];
  const blocks = new Map((run.blocks || []).map((b) => [b.id, b]));
  const SVG = "http://www.w3.org/2000/svg";
  const ROW = 16, WIDTH = 360, GAP = 120, PAD = 6;
  let current = 0;

  const hex = (n) => (n === null || n === undefined ? "?" : "0x" + n.toString(16));
  const frameName = (f) => f.summary || f.function || "(no name)";
  const el = (name, attrs, text) => {
    const node = document.createElementNS(SVG, name);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const cut = (text, n) => (text.length > n ? text.slice(0, n - 1) + "…" : text);

  function functionOf(frame) {
    return (model.functions || []).find((f) => frame.linkage && f.linkage === frame.linkage) ||
      (model.functions || []).find((f) => f.name === frame.function);
  }

  function targetWords(t, step) {
    const what = t.what ? " (" + t.what + ")" : "";
    if (t.block !== null && t.block !== undefined) {
      const gone = (step.blocks || []).includes(t.block) ? "" : ", released: it dangles";
      return "-> block " + t.block + " +" + t.offset + what + gone;
    }
    const f = (step.frames || [])[t.frame];
    if (f) return "-> " + frameName(f) + " CFA" + (t.offset >= 0 ? "+" : "") + t.offset + what;
    return "-> " + (t.what || "outside what is drawn");
  }

  function ownerWords(o, step) {
    const from = o.from || {};
    const f = (step.frames || [])[from.frame];
    if (f) return frameName(f) + "'s " + from.local;
    if (from.block !== null && from.block !== undefined) return "block " + from.block + " +" + (from.offset || 0);
    return "a pointer outside what is drawn";
  }

  // The frame's rows, highest address first: [offset from the CFA or null, size, label, local].
  function frameRows(frame) {
    const inside = (frame.locals || []).filter((l) => l.address !== null && l.address !== undefined &&
      frame.sp <= l.address && l.address < frame.cfa);
    const rows = inside.map((l) => [l.address - frame.cfa, l.size || 0, l.name + "  " + l.type, l]);
    const names = new Set(inside.map((l) => l.name));
    const taken = new Set(rows.map((r) => r[0]));
    const layout = ((functionOf(frame) || {}).frame || {}).slots || [];
    for (const slot of layout) {
      const offset = slot.offset - 8; // counted from the stack pointer at entry, below the return address
      const vars = (slot.variables || []).map((v) => v.name);
      if (taken.has(offset) || vars.some((v) => names.has(v))) continue;
      rows.push([offset, slot.size, "(" + slot.kind + (vars.length ? " of " + vars.join(", ") : "") + ")", null]);
    }
    rows.sort((a, b) => b[0] - a[0]);
    for (const l of frame.locals || []) if (!inside.includes(l)) rows.push([null, l.size || 0, l.name + "  " + l.type, l]);
    return rows;
  }

  function placeWords(local, step) {
    if (local.location === "optimized out") return "optimised out here";
    if (local.address === null || local.address === undefined) return "in a register";
    for (const f of step.frames || [])
      if (f.sp <= local.address && local.address < f.cfa) return "at " + frameName(f) + " CFA" + (local.address - f.cfa);
    return "at " + hex(local.address);
  }

  // Draws a titled box of rows into g; a row: {text, cls, value, isNull, indent, port, source}.
  // Records where each row's port is, and where each arrow leaves; returns the box's height.
  function box(g, x, y, title, titleCls, rows, ports) {
    g.appendChild(el("rect", { x, y, width: WIDTH, height: ROW, class: titleCls }));
    g.appendChild(el("text", { x: x + PAD, y: y + ROW - 4, "font-weight": "bold" }, cut(title, 60)));
    let at = y + ROW;
    for (const row of rows) {
      if (row.cls) g.appendChild(el("rect", { x, y: at, width: WIDTH, height: ROW, class: row.cls }));
      const room = row.value === undefined ? 58 : 34;
      const text = el("text", { x: x + PAD + (row.indent || 0), y: at + ROW - 4 }, cut(row.text, room - (row.indent || 0) / 6));
      if (row.value !== undefined) {
        const value = el("tspan", { x: x + WIDTH * 0.62, class: row.isNull ? "null" : "" }, cut(row.value, 21));
        text.appendChild(value);
      }
      // What is cut short to fit is there in full when the pointer rests on it.
      const whole = row.text + (row.value ? "  " + row.value : "");
      if (text.textContent !== whole) text.appendChild(el("title", {}, whole));
      g.appendChild(text);
      if (row.port) ports.set(row.port, { x: x + WIDTH, y: at + ROW / 2, left: x });
      if (row.source) { row.source.y = at + ROW / 2; row.source.fromX = x + WIDTH; }
      at += ROW;
    }
    g.appendChild(el("rect", { x, y, width: WIDTH, height: at - y, class: "box" }));
    return at - y;
  }

  function partRows(parts, step, arrows, here) {
    return parts.map((p) => {
      const t = p.points_to;
      const row = { text: "+" + p.offset + "  " + p.size + " B  " + p.name, indent: 12, port: here ? here + ":" + p.offset : null };
      if (t && t.block !== null && t.block !== undefined && (step.blocks || []).includes(t.block) &&
          !(here && here === "block" + t.block)) {
        row.value = "●";
        row.source = { target: t };
        arrows.push(row.source);
      } else if (t) {
        row.value = targetWords(t, step);
      } else {
        row.value = p.value || "";
        row.isNull = row.value === "null" || row.value === "0x0";
      }
      return row;
    });
  }

  // An event is dated by the step whose line caused it, and told at the next step, where what it
  // did is there to see.
  function shownAt(event, index) { return event.step + 1 === index; }

  // Each step keeps only the contents that changed since the step before: a block holds what the
  // latest step at or before this one read in it.
  function contentsAt(block, step) {
    for (let index = Math.min(step.index, steps.length - 1); index >= 0; index--) {
      const kept = (steps[index].contents || {})[String(block.id)];
      if (kept) return kept;
    }
    return block.contents;
  }

  function returnedEvents(step) {
    return (run.events || []).filter((e) => e.kind === "returned" && shownAt(e, step.index) && e.range);
  }

  function draw(step) {
    const svg = el("svg", { xmlns: SVG });
    const arrows = [], ports = new Map();
    let y = 10;
    const stackX = 10, heapX = 10 + WIDTH + GAP;
    const outside = (step.frames || []).filter((f) => !f.own);
    if (outside.length) {
      const g = el("g", { class: "outside" });
      y += box(g, stackX, y, "frames outside the program", "other",
        outside.map((f) => ({ text: frameName(f) + ": " + hex(f.sp) + " .. " + hex(f.cfa) })), ports) + 14;
      svg.appendChild(g);
    }
    const frames = (step.frames || []).map((f, i) => [f, i]).filter(([f]) => f.own).reverse();
    for (const [frame, index] of frames) {
      const g = el("g", { class: "frame", "data-function": frame.function, "data-frame": index });
      const rows = [{ text: hex(frame.sp) + " (SP) .. " + hex(frame.cfa) + " (CFA)  " + (frame.file || "") + ":" + (frame.line || "") }];
      for (const [offset, size, label, local] of frameRows(frame)) {
        const at = offset === null ? "" : "CFA" + offset + "  ";
        if (!local) { rows.push({ text: at + size + " B  " + label, cls: "other" }); continue; }
        const where = offset === null ? ", " + placeWords(local, step) : "";
        const parts = local.parts || [];
        rows.push({ text: at + size + " B  " + label + where, cls: "slot", value: parts.length ? undefined : local.value || "" });
        rows.push(...partRows(parts, step, arrows, null));
      }
      y += box(g, stackX, y, frame.function + "   frame of " + (frame.cfa - frame.sp) + " B", "frame-head", rows, ports) + 14;
      svg.appendChild(g);
    }
    for (const event of returnedEvents(step)) {
      const g = el("g", { class: "returned", "data-function": event.function || "" });
      const [lo, hi] = event.range;
      const lines = [event.function + "'s frame, returned: " + hex(lo) + " .. " + hex(hi) + " (" + (hi - lo) + " B), free;",
        event.reused_by ? event.reused_by + " reuses these addresses next" : "nothing reuses these addresses"];
      g.appendChild(el("rect", { x: stackX, y, width: WIDTH, height: ROW * lines.length + 8 }));
      lines.forEach((line, i) => g.appendChild(el("text", { x: stackX + PAD, y: y + ROW * (i + 1) }, cut(line, 62))));
      y += ROW * lines.length + 22;
      svg.appendChild(g);
    }
    let heapY = 10;
    for (const id of step.blocks || []) {
      const block = blocks.get(id);
      const g = el("g", { class: "block", "data-block": id });
      const contents = (block && contentsAt(block, step)) || {};
      const owners = (step.owners || []).filter((o) => o.block === id).map((o) => ownerWords(o, step));
      const rows = [{ text: contents.summary || contents.type || "contents unknown", cls: "other" },
        { text: "owners: " + (owners.length ? owners.join(", ") : "none") }];
      rows.push(...partRows(contents.parts || [], step, arrows, "block" + id));
      const title = "block " + id + "   " + (block ? block.size + " B   " + hex(block.address) : "");
      ports.set("block" + id, { left: heapX, y: heapY + ROW / 2 });
      heapY += box(g, heapX, heapY, title, "block-head", rows, ports) + 14;
      svg.appendChild(g);
    }
    // The blocks released on the way to this step, dashed, in the order they went.
    const released = (run.events || []).filter((e) => e.kind === "released" && shownAt(e, step.index));
    released.forEach((event, order) => {
      const block = blocks.get(event.block) || {};
      const holds = (block.contents || {}).type;
      const g = el("g", { class: "returned released", "data-block": event.block });
      g.appendChild(el("rect", { x: heapX, y: heapY, width: WIDTH, height: ROW + 8 }));
      g.appendChild(el("text", { x: heapX + PAD, y: heapY + ROW }, (order + 1) + ". block " + event.block +
        (holds ? " (" + holds + ")" : "") + ", " + block.size + " B at " + hex(block.address) + ": released"));
      heapY += ROW + 22;
      svg.appendChild(g);
    });
    for (const arrow of arrows) {
      const t = arrow.target;
      const to = ports.get("block" + t.block + ":" + t.offset) || ports.get("block" + t.block);
      if (!to || arrow.y === undefined) continue;
      const fromX = arrow.fromX, x2 = to.left;
      // From one block to another the arrow leaves by the left edge and bends back in the gap.
      const between = fromX > x2;
      const startX = between ? x2 : fromX, bend = between ? x2 - GAP / 2 : fromX + GAP / 2;
      const path = "M" + startX + "," + arrow.y + " C" + bend + "," + arrow.y + " " +
        (x2 - GAP / 2) + "," + to.y + " " + x2 + "," + to.y;
      svg.appendChild(el("path", { d: path, class: "arrow", "marker-end": "url(#head)", "data-to-block": t.block }));
    }
    const defs = el("defs");
    const marker = el("marker", { id: "head", markerWidth: 8, markerHeight: 8, refX: 7, refY: 4, orient: "auto" });
    marker.appendChild(el("path", { d: "M0,0 L8,4 L0,8 z", fill: "#1f5fbf" }));
    defs.appendChild(marker);
    svg.insertBefore(defs, svg.firstChild);
    const height = Math.max(y, heapY) + 10;
    svg.setAttribute("width", "100%");
    svg.setAttribute("viewBox", "0 0 " + (heapX + WIDTH + 10) + " " + height);
    return svg;
  }

  function showSource(step) {
    const text = sources[step.file];
    const pane = document.getElementById("source");
    document.getElementById("file-name").textContent = step.file || "(no source)";
    pane.replaceChildren();
    if (text === undefined) { pane.textContent = "(the page keeps no copy of this source)"; return; }
    text.split("\n").forEach((line, i) => {
      const div = document.createElement("div");
      div.className = "line" + (i + 1 === step.line ? " current" : "");
      div.dataset.line = String(i + 1);
      const number = document.createElement("span");
      number.className = "number";
      number.textContent = String(i + 1);
      div.appendChild(number);
      div.appendChild(document.createTextNode(line));
      pane.appendChild(div);
    });
    const marked = pane.querySelector(".current");
    if (marked) marked.scrollIntoView({ block: "center" });
  }

  function show(index) {
    if (!steps.length) { document.getElementById("where").textContent = "the run recorded no step"; return; }
    current = Math.max(0, Math.min(steps.length - 1, index));
    const step = steps[current];
    document.getElementById("step-number").textContent = String(current);
    document.getElementById("step-count").textContent = String(steps.length - 1);
    const how = { "call-return": ", just after a call returns", stop: ", a stop" }[step.kind] || "";
    document.getElementById("where").textContent = step.function + ", " + step.file + ":" + step.line + how;
    showSource(step);
    const said = document.getElementById("events");
    said.replaceChildren();
    const here = (run.events || []).filter((e) => shownAt(e, current));
    for (const e of here) { const p = document.createElement("p"); p.textContent = e.text; said.appendChild(p); }
    if (!here.length) { const p = document.createElement("p"); p.textContent = "Nothing is made, returned or released at this step."; said.appendChild(p); }
    document.getElementById("picture").replaceChildren(draw(step));
    document.getElementById("prev").disabled = current === 0;
    document.getElementById("next").disabled = current === steps.length - 1;
    if (location.hash !== "#step=" + current) history.replaceState(null, "", "#step=" + current);
  }

  function fromHash() {
    const found = /^#step=(\d+)$/.exec(location.hash);
    return found ? Number(found[1]) : 0;
  }

  document.getElementById("prev").addEventListener("click", () => show(current - 1));
  document.getElementById("next").addEventListener("click", () => show(current + 1));
  document.addEventListener("keydown", (event) => {
    if (event.key === "ArrowRight") { show(current + 1); event.preventDefault(); }
    if (event.key === "ArrowLeft") { show(current - 1); event.preventDefault(); }
  });
  window.addEventListener("hashchange", () => show(fromHash()));
  show(fromHash());
})();
