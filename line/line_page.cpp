/*
 * Holds the whole browser side as three string constants: the page, its style sheet and its
 * script. The page carries fixed elements that the script fills, and the style sheet colours them
 * by the classes the script sets. Data comes in through the /events stream, where each message is
 * a JSON payload with an ok flag: good figures are drawn and clear the stale banner, while a
 * failure draws the last figures it brings, if there are any, and raises the banner. The three
 * texts are tied by element ids, class names and paths, which no compiler checks.
 */
#include "line_page.h"

namespace zvline {

// The extern matters: a const at namespace scope is otherwise private to its source file. The
// script finds its places by id, so an id renamed here must be renamed there, or the lookup gives
// null and the drawing stops with an error. Script order counts as well: chart.js runs as soon as
// it is met, and line.js is deferred until the body is parsed, so both the Chart object and the
// elements exist when it starts. The empty data: icon spares the browser a request for a favicon.
// The raw string ends at the first closing parenthesis followed by a double quote.
extern const char kPageHtml[] = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>The line, live</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="/line.css">
<script src="/chart.js"></script>
<script src="/line.js" defer></script>
</head>
<body>
<header><h1>The line, live</h1><span id="clock"></span></header>
<div id="stale" hidden></div>
<section id="totals">
  <div class="total"><span class="label">line, last hour</span><span id="lineHour">-</span></div>
  <div class="total"><span class="label">line, this shift</span><span id="lineShift">-</span></div>
</section>
<section><h2>Alarms</h2><ul id="alarms"><li class="none">none</li></ul></section>
<section><h2>Stations</h2><div id="tiles"></div></section>
<section><h2>Failed items by command, last <span id="paretoHours">-</span> h</h2>
  <div id="paretoBox"><canvas id="pareto"></canvas></div></section>
</body>
</html>
)";

// The classes testing, idle, failing and silent are state names that the script copies from the
// data; a state without a rule here keeps the grey border of .tile. An alarm is drawn as an
// outline, so the state's border colour stays visible beside it. Do not give #stale a display
// rule: it would override the hidden attribute that the script toggles. The fixed height of
// #paretoBox is needed because the chart is told not to keep its aspect ratio and fills its
// container. The grid fits as many 220 px columns as it can: 700 px hold three, 676 px with gaps.
extern const char kPageCss[] = R"(
body { font-family: sans-serif; margin: 12px; background: #f4f4f4; color: #222; }
header { display: flex; align-items: baseline; gap: 16px; }
h1 { font-size: 22px; margin: 0 0 8px 0; }
h2 { font-size: 16px; margin: 14px 0 6px 0; }
#stale { background: #7f8c8d; color: #fff; padding: 8px; font-weight: bold; }
body.stale .tile, body.stale #totals, body.stale #paretoBox { opacity: 0.45; filter: grayscale(1); }
#totals { display: flex; gap: 16px; }
.total { background: #fff; padding: 6px 10px; border-radius: 4px; }
.label { color: #666; margin-right: 6px; }
#alarms { margin: 0; padding-left: 18px; }
#alarms li.alarm { color: #b03a2e; font-weight: bold; }
#alarms li.none { color: #2e7d32; }
#tiles { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 8px; }
.tile { background: #fff; border-left: 10px solid #999; padding: 6px 8px; border-radius: 4px; font-size: 13px; }
.tile .name { font-weight: bold; font-size: 15px; }
.tile .state { float: right; font-weight: bold; }
.tile.testing { border-left-color: #2e86c1; }
.tile.idle { border-left-color: #27ae60; }
.tile.failing { border-left-color: #c0392b; background: #fdecea; }
.tile.silent { border-left-color: #555; background: #ddd; }
.tile.alarm { outline: 3px solid #c0392b; }
.tile .figures { color: #444; }
#paretoBox { background: #fff; height: 260px; padding: 6px; border-radius: 4px; }
)";

// Tiles are reused by uid, and those missing from the new data are removed. Order matters in
// render: tile() rewrites className and so wipes the alarm class, which is put back afterwards. An
// item's start is kept in the browser's own clock, as now minus itemMs, so its seconds run on
// between events whatever the server's clock says; they stand still while the page is stale. The
// banner also rises after 6 seconds without a message or tick. The chart's second line is a
// running share: failures 5, 3, 2 give 50, 80, 100 %. A total of 0 gives 0 instead of a division
// by zero.
extern const char kPageJs[] = R"JS('use strict';
// Every text from the line (serial numbers, names, items) goes in with
// textContent: what a device sent is shown, never run.
let last = null, heard = 0, stale = null, chart = null, serverOffset = 0;

function pct(v) { return v === null || v === undefined ? '-' : Math.round(v) + ' %'; }
function figures(w) {
  return w ? 'yield ' + pct(w.yield) + ', FPY ' + pct(w.fpy) + ' (' + w.handsets + ')' : 'no handsets';
}
function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
function seconds(ms) {
  if (ms === null || ms === undefined) return '';
  const s = Math.max(0, Math.floor(ms / 1000));
  return s < 60 ? s + ' s' : Math.floor(s / 60) + ' min ' + (s % 60) + ' s';
}

function tile(s) {
  let t = document.querySelector('.tile[data-uid="' + CSS.escape(s.uid) + '"]');
  if (!t) {
    t = el('div', 'tile');
    t.dataset.uid = s.uid;
    for (const c of ['state', 'name', 'serial', 'item', 'last', 'hour', 'shift', 'meta']) t.appendChild(el('div', c));
    document.getElementById('tiles').appendChild(t);
  }
  t.className = 'tile ' + s.state;
  t.dataset.state = s.state;
  t.querySelector('.state').textContent = s.state.toUpperCase();
  t.querySelector('.name').textContent = s.name + (s.window !== null ? ' / window ' + s.window : '');
  t.querySelector('.serial').textContent = 'handset ' + (s.serial === null ? '(serial number not read yet)' : s.serial);
  const item = t.querySelector('.item');
  item.textContent = s.item === null ? 'between items' : s.item + ' for ' + seconds(s.itemMs);
  item.dataset.since = s.item === null ? '' : String(Date.now() - s.itemMs);
  item.dataset.item = s.item === null ? '' : s.item;
  t.querySelector('.last').textContent = s.lastItem === null ? 'no item ended yet' :
      'last ' + s.lastItem + ' ' + s.lastVerdict + (s.failedItems > 0 ? '; this handset failed ' + s.lastFailed : '');
  t.querySelector('.hour').textContent = 'last hour: ' + figures(s.hour);
  t.querySelector('.shift').textContent = 'shift: ' + figures(s.shift);
  t.querySelector('.meta').textContent = 'plug-in ' + (s.version === null ? '?' : s.version) + ', heard ' +
      seconds(s.quietSec * 1000) + ' ago';
}

function render(d) {
  document.getElementById('lineHour').textContent = figures(d.line.hour);
  document.getElementById('lineShift').textContent = figures(d.line.shift);
  document.getElementById('paretoHours').textContent = String(d.paretoHours);
  const seen = new Set();
  for (const s of d.stations) { tile(s); seen.add(s.uid); }
  for (const t of document.querySelectorAll('.tile')) if (!seen.has(t.dataset.uid)) t.remove();
  const ul = document.getElementById('alarms');
  ul.replaceChildren();
  for (const a of d.alarms) {
    const li = el('li', 'alarm', a.text);
    li.dataset.kind = a.kind;
    li.dataset.station = a.station;
    ul.appendChild(li);
  }
  if (!d.alarms.length) ul.appendChild(el('li', 'none', 'none'));
  const alarmed = new Set(d.alarms.map(a => a.station));
  for (const t of document.querySelectorAll('.tile')) t.classList.toggle('alarm', alarmed.has(t.dataset.uid));
  const labels = d.pareto.map(p => p.command), counts = d.pareto.map(p => p.failures);
  const total = counts.reduce((a, b) => a + b, 0);
  let run = 0;
  const share = counts.map(c => total ? Math.round(1000 * (run += c) / total) / 10 : 0);
  if (!chart) {
    chart = new Chart(document.getElementById('pareto'), {
      data: { labels: labels, datasets: [
        { type: 'bar', label: 'failures', data: counts, backgroundColor: '#c0392b', yAxisID: 'y' },
        { type: 'line', label: 'cumulative %', data: share, borderColor: '#34495e', yAxisID: 'pct' }] },
      options: { animation: false, responsive: true, maintainAspectRatio: false,
                 scales: { y: { beginAtZero: true, ticks: { precision: 0 } },
                           pct: { position: 'right', min: 0, max: 100 } } } });
  } else {
    chart.data.labels = labels;
    chart.data.datasets[0].data = counts;
    chart.data.datasets[1].data = share;
    chart.update('none');
  }
  document.body.dataset.updates = String(Number(document.body.dataset.updates || 0) + 1);
}

function showStale(why) {
  stale = why;
  const b = document.getElementById('stale');
  document.body.classList.toggle('stale', why !== null);
  b.hidden = why === null;
  if (why !== null) b.textContent = 'STALE: ' + why;
}

function onEvent(payload) {
  heard = Date.now();
  if (payload.ok) {
    last = payload.data;
    serverOffset = Date.parse(last.serverTime) - Date.now();
    render(last);
    showStale(null);
  } else {
    if (payload.data) render(payload.data);
    showStale((payload.data ? 'the figures below are as of ' + new Date(Date.parse(payload.data.serverTime)).toLocaleTimeString() +
               ', not current. ' : 'no figures yet. ') + payload.why);
  }
}

const events = new EventSource('/events');
events.onmessage = e => onEvent(JSON.parse(e.data));
events.addEventListener('tick', () => { heard = Date.now(); });
events.onerror = () => {
  showStale((last ? 'the figures below are as of ' + new Date(Date.parse(last.serverTime)).toLocaleTimeString() +
             ', not current. ' : '') + 'zv-line cannot be reached (reconnecting).');
};
setInterval(() => {
  document.getElementById('clock').textContent = new Date(Date.now() + serverOffset).toLocaleTimeString();
  if (heard && Date.now() - heard > 6000 && stale === null) showStale('no word from zv-line for ' + seconds(Date.now() - heard) + '.');
  for (const i of document.querySelectorAll('.tile .item')) {
    if (stale === null && i.dataset.since) i.textContent = i.dataset.item + ' for ' + seconds(Date.now() - Number(i.dataset.since));
  }
}, 1000);
)JS";

}  // namespace zvline
