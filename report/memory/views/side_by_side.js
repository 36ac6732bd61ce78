// The page of two runs side by side (views/side_by_side.py): each run's step laid out in its
// column by page.js's Steps.layout, as the single page lays out its one, and one step control
// for both. Each stop of the control names the step of each run to show, how the two line up,
// the sentence that says so, a note on a run that stays where it was, and the boxes and rows
// to mark as only in one run or as differing; all of it was worked out by the report, and this
// script only lays it out.
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("side-by-side").textContent);
  const sources = JSON.parse(document.getElementById("sources").textContent);
  const said = document.getElementById("lines-up");
  const columns = ["before", "after"].map((role) => {
    const root = document.getElementById(role);
    return { role, root, note: root.querySelector(".lineup-note"),
             run: Steps.layout(root, data[role], sources[role], role + "-") };
  });
  Steps.legend(document.getElementById("legend-list"), data.legend);

  function show(index) {
    if (index === null) {
      said.textContent = data.words.no_step;
      for (const column of columns) column.run.show(null);
      return;
    }
    const entry = data.entries[index];
    said.textContent = entry.said;
    said.className = entry.lines_up ? "lined-up " + entry.lines_up : "alone";
    const marks = entry.marks === null ? [{}, {}] : data.marks[entry.marks];
    columns.forEach((column, side) => {
      column.root.classList.toggle("not-lined-up", entry.moved !== "both" && entry.moved !== column.role);
      column.root.classList.toggle("alone", entry.moved === column.role);
      column.note.textContent = entry.notes[side] || "";
      column.note.hidden = !entry.notes[side];
      column.run.show(entry[column.role], marks[side]);
    });
  }

  Steps.control(data.entries.length, show, () => columns.forEach((column) => column.run.redraw()));
})();
