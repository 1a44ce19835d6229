// preview.html: one page that plays the atlas as an engine would, with everything it needs
// inside it (the sheets as data: URLs, the frames' rectangles as a script), so that it
// opens from the file system with no network. Nothing here reads the frames' pixels.
#include "export.h"

#include <string>

namespace {

// Encodes bytes with the standard base64 alphabet, three bytes to four digits, and pads the end
// with '=' so that the length is a multiple of four. Empty input gives an empty string.
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The group count is rounded up, since a partial group still takes four digits: 4 bytes give
    // (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t k = 0;
    // Written as k + 2 < size and not k < size - 2, because the size is unsigned and the
    // subtraction would wrap for fewer than two bytes.
    for (; k + 2 < bytes.size(); k += 3) {
        // Each byte goes through uint8_t first: where char is signed, a byte of 0x80 or more would
        // be negative and its sign bits would spoil the digits' indexes. For example "Man" packs
        // to 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
        const uint32_t v = uint32_t{static_cast<uint8_t>(bytes[k])} << 16 | uint32_t{static_cast<uint8_t>(bytes[k + 1])} << 8 |
                           static_cast<uint8_t>(bytes[k + 2]);
        // v has at most 24 bits, so the top shift leaves 0 to 63 with no mask.
        out += digits[v >> 18];
        out += digits[v >> 12 & 63];
        out += digits[v >> 6 & 63];
        out += digits[v & 63];
    }
    // One or two bytes are left over, and the missing ones count as zero bits. "M" gives 19 and
    // 16, so "TQ=="; "Ma" gives 19, 22 and 4, so "TWE=".
    if (k < bytes.size()) {
        const bool two = k + 1 < bytes.size();
        const uint32_t v = uint32_t{static_cast<uint8_t>(bytes[k])} << 16 |
                           (two ? uint32_t{static_cast<uint8_t>(bytes[k + 1])} << 8 : 0);
        out += digits[v >> 18];
        out += digits[v >> 12 & 63];
        out += two ? digits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// The page's script and style: the data comes before it as `atlas`.
const char page_script[] = R"PAGE(
(() => {  // the page's names kept off the window's own (top, name ...)
const $ = (id) => document.getElementById(id);
const sheets = atlas.sheets.map((uri) => { const i = new Image(); i.src = uri; return i; });
const ready = Promise.all(sheets.map((i) => i.decode()));
const state = { direction: 0, frame: 0, zoom: 3, cross: true, playing: true };
const canvas = $('view'), g = canvas.getContext('2d');
// the view holds the cell and the origin, a few pixels of room around them
const left = Math.min(0, atlas.origin.x), top = Math.min(0, atlas.origin.y);
const right = Math.max(atlas.cell.w, atlas.origin.x + 1), bottom = Math.max(atlas.cell.h, atlas.origin.y + 1);
const room = 4;
function draw() {
  const z = state.zoom, frames = atlas.directions[state.direction].frames;
  const f = frames[Math.min(state.frame, frames.length - 1)];
  canvas.width = (right - left + 2 * room) * z;
  canvas.height = (bottom - top + 2 * room) * z;
  g.imageSmoothingEnabled = false;
  g.clearRect(0, 0, canvas.width, canvas.height);
  const cx = (room - left) * z, cy = (room - top) * z;  // the cell's top-left on the view
  g.drawImage(sheets[f.sheet], f.x, f.y, f.w, f.h, cx + f.sx * z, cy + f.sy * z, f.w * z, f.h * z);
  if (state.cross) {
    const ox = cx + atlas.origin.x * z, oy = cy + atlas.origin.y * z;
    g.fillStyle = '#ff00ff';
    g.fillRect(ox - 3 * z, oy, 7 * z, z);
    g.fillRect(ox, oy - 3 * z, z, 7 * z);
  }
  $('name').textContent = f.name + '  (' + (state.frame + 1) + ' of ' + frames.length + ')';
  for (const li of document.querySelectorAll('#names li')) {
    li.className = li.textContent === f.name ? 'now' : '';
  }
}
function show(direction, frame) {
  const turned = direction !== state.direction;
  state.direction = direction;
  state.frame = frame;
  if (turned) {
    $('direction').value = direction;
    list();
  }
  draw();
}
function step(by) {
  const n = atlas.directions[state.direction].frames.length;
  state.frame = (state.frame + by + n) % n;
  draw();
}
function list() {
  const ul = $('names');
  ul.textContent = '';
  for (const f of atlas.directions[state.direction].frames) {
    const li = document.createElement('li');
    li.textContent = f.name;
    ul.appendChild(li);
  }
}
let last = 0;
function tick(now) {
  if (state.playing && now - last >= atlas.duration) {
    last = now;
    step(1);
  }
  requestAnimationFrame(tick);
}
ready.then(() => {
  const pick = $('direction');
  atlas.directions.forEach((d, k) => {
    const o = document.createElement('option');
    o.value = k;
    o.textContent = d.name;
    pick.appendChild(o);
  });
  pick.onchange = () => { state.frame = 0; state.direction = Number(pick.value); list(); draw(); };
  $('zoom').onchange = () => { state.zoom = Number($('zoom').value); draw(); };
  $('cross').onchange = () => { state.cross = $('cross').checked; draw(); };
  $('play').onclick = () => { state.playing = !state.playing; $('play').textContent = state.playing ? 'pause' : 'play'; };
  $('back').onclick = () => { state.playing = false; $('play').textContent = 'play'; step(-1); };
  $('next').onclick = () => { state.playing = false; $('play').textContent = 'play'; step(1); };
  list();
  draw();
  requestAnimationFrame(tick);
});
// for scripts that drive the page: the state, show() and the cell's place on the view
window.preview = { atlas, state, ready, show, draw, step,
  cellAt: () => ({ x: (room - left) * state.zoom, y: (room - top) * state.zoom }) };
})();
)PAGE";

// Stops inside the open title element, so the title's text must follow directly. The policy admits
// only data: images and inline script and style; anything the page loaded from a separate file or
// address would be blocked.
const char page_head[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; script-src 'unsafe-inline'; style-src 'unsafe-inline'">
<title>)PAGE";

// Stops inside the open script element, after the controls, because the script looks up the canvas
// as soon as it runs. The ids are the ones the script asks for, and the selected zoom of 3, the
// checked box and the "pause" label match its initial state, so change both together.
const char page_body[] = R"PAGE(</title>
<style>
body { font: 14px sans-serif; margin: 1em; background: #eee; }
canvas { background: repeating-conic-gradient(#ccc 0 25%, #fff 0 50%) 0 0 / 16px 16px; image-rendering: pixelated; }
#names { font-family: monospace; columns: 4; }
#names .now { font-weight: bold; }
</style>
</head>
<body>
<p>
<label>direction <select id="direction"></select></label>
<label>zoom <select id="zoom"><option>1</option><option>2</option><option selected>3</option><option>4</option><option>6</option><option>8</option></select></label>
<label><input type="checkbox" id="cross" checked> origin</label>
<button id="back">&lt;</button> <button id="play">pause</button> <button id="next">&gt;</button>
<span id="name"></span>
</p>
<canvas id="view"></canvas>
<ol id="names" start="0"></ol>
<script>
)PAGE";

}  // namespace

// Builds the whole page as a string and writes nothing itself. numbers runs parallel to
// plan.places and needs an entry for each place; sheet_pngs holds the PNG bytes in the order that
// each place's sheet index refers to.
std::string atlas_preview(const atlas_plan& plan, const std::vector<int64_t>& numbers, const sprite_shape& shape,
                          const std::string& sprite, int delay, const std::vector<std::string>& sheet_pngs) {
    // With no known shape the origin falls on the cell's top-left corner, and the cross is drawn
    // there.
    const int64_t ox = shape.known ? shape.origin_x : 0, oy = shape.known ? shape.origin_y : 0;
    // The script compares duration with animation timestamps, which are in milliseconds, so a
    // delay of 8 becomes 80. Widening before the multiplication keeps a large delay from
    // overflowing int.
    std::string data = "const atlas = {\n  sprite: " + json_string(sprite) + ",\n  duration: " +
                       std::to_string(int64_t{delay} * 10) + ",\n  cell: {w: " + std::to_string(plan.cell_width) +
                       ", h: " + std::to_string(plan.cell_height) + "},\n  origin: {x: " + std::to_string(ox) +
                       ", y: " + std::to_string(oy) + "},\n  sheets: [";
    for (std::size_t s = 0; s < sheet_pngs.size(); ++s) {
        data += (s == 0 ? "\n    \"data:image/png;base64," : ",\n    \"data:image/png;base64,") + base64(sheet_pngs[s]) + "\"";
    }
    data += "],\n  directions: [";
    // -1 means that no direction has been opened yet; it relies on frame numbers not being
    // negative.
    int64_t direction = -1;
    for (std::size_t f = 0; f < plan.places.size(); ++f) {
        const atlas_place& p = plan.places[f];
        // Whole division groups the frames: at 8 per direction, number 17 falls in direction 2.
        // Testing for a positive count first also avoids dividing by zero; without a usable shape
        // all frames share direction 0.
        const int64_t d = shape.known && shape.frames_per_direction > 0 ? numbers[f] / shape.frames_per_direction : 0;
        // A change of direction closes the open group and starts another, so frames of one
        // direction must be adjacent: directions 0, 1, 0 would make three groups. A direction
        // without frames gets no entry, so the page's index is a position in this list, not d.
        if (d != direction) {
            data += std::string(direction < 0 ? "" : "]},") + "\n    {name: " +
                    json_string(atlas_animation_name(sprite, d, shape)) + ", frames: [";
            direction = d;
        } else {
            data += ",";
        }
        // x, y, w and h are the rectangle on the sheet; sx and sy are where the script puts it
        // within the cell, before zoom.
        data += "\n      {name: " + json_string(atlas_frame_name(sprite, numbers[f], shape)) +
                ", sheet: " + std::to_string(p.sheet) + ", x: " + std::to_string(p.x) + ", y: " + std::to_string(p.y) +
                ", w: " + std::to_string(p.w) + ", h: " + std::to_string(p.h) + ", sx: " + std::to_string(p.src_x) +
                ", sy: " + std::to_string(p.src_y) + "}";
    }
    // With no places no group was opened, so just the list and the object are closed; otherwise
    // the last frames list and its direction are closed first.
    data += direction < 0 ? "]\n};\n" : "]}]\n};\n";
    // a name never closes the script: json_string leaves '<' as it is
    std::string safe;
    for (char c : data) {
        safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    }
    std::string title;
    // The title is HTML text, where entities are decoded, so it needs different escapes from the
    // script. '&' is escaped too, or a name holding "&lt;" would show as '<'.
    for (char c : sprite) {
        title += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    }
    // The data must come before page_script, which reads atlas as soon as it runs; both sit in the
    // script element that page_body leaves open.
    return std::string(page_head) + title + " - cellcut-export preview" + page_body + safe + page_script +
           "</script>\n</body>\n</html>\n";
}
