// SPDX-License-Identifier: MIT
// The wallboard: one WebSocket to the central PC, a snapshot first and then
// the changed desks. Everything a desk sent is put in the page as text
// (textContent), never as markup.
'use strict';

const params = new URLSearchParams(location.search);
const site = params.get('site');
const desks = new Map();      // id -> desk as the server sent it
const cards = new Map();      // id -> card element
let clockOffset = 0;          // the central PC's clock minus this browser's
let hours = [];
let socket = null;
let retry = 1000;

function $(id) { return document.getElementById(id); }
function serverNow() { return Date.now() + clockOffset; }
function two(n) { return (n < 10 ? '0' : '') + n; }
function duration(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  return h > 0 ? h + ':' + two(m) + ':' + two(s) : m + ':' + two(s);
}
function timeOfDay(ms) {
  const d = new Date(ms);
  return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}
function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function connect() {
  const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws'
    + (site ? '?site=' + encodeURIComponent(site) : '');
  socket = new WebSocket(url);
  socket.onopen = () => { retry = 1000; $('offline').hidden = true; };
  socket.onmessage = (event) => receive(JSON.parse(event.data));
  socket.onclose = () => {
    $('offline').hidden = false;
    setTimeout(connect, retry + Math.random() * 500);
    retry = Math.min(retry * 2, 15000);
  };
}

function receive(message) {
  clockOffset = message.now - Date.now();
  if (message.type === 'snapshot') {
    desks.clear();
    for (const card of cards.values()) card.remove();
    cards.clear();
    $('site').textContent = message.site === 'all' ? '– alle vestigingen' : (message.site ? '– ' + message.site : '');
  }
  for (const desk of message.desks) desks.set(desk.id, desk);
  for (const desk of message.desks) render(desk);
  if (message.desks.length > 0 || message.type === 'snapshot') order();
  const c = message.centre;
  $('centre-calls').textContent = c.calls;
  $('centre-average').textContent = duration(c.average);
  $('centre-open').textContent = c.openCalls;
  $('centre-connected').textContent = c.connected + ' / ' + c.desks;
  hours = message.hours;
  chart();
  $('empty').hidden = desks.size > 0;
}

function render(desk) {
  let card = cards.get(desk.id);
  if (!card) {
    card = el('article', 'desk');
    card.dataset.desk = desk.desk;
    card.dataset.site = desk.site;
    const top = el('div', 'top');
    top.append(el('span', 'initials'), el('span', 'status'));
    const figures = el('div', 'figures');
    const calls = el('span', null, 'Gesprekken ');
    calls.append(el('b', 'calls'));
    const average = el('span', null, 'Gem. ');
    average.append(el('b', 'average'));
    figures.append(calls, average);
    card.append(top, el('div', 'address'), el('ul', 'lines'), figures, el('div', 'last'));
    cards.set(desk.id, card);
  }
  const known = desk.connected !== null;
  const showLines = desk.connected !== false;
  card.classList.toggle('connected', desk.connected === true);
  card.classList.toggle('offline', desk.connected === false);
  card.classList.toggle('busy', showLines && desk.openCalls.length > 0);
  card.querySelector('.initials').textContent = desk.initials === '' ? '–' : desk.initials;
  card.querySelector('.status').textContent = !known ? 'andere vestiging' : desk.connected ? 'verbonden' : 'niet verbonden';
  card.querySelector('.address').textContent = desk.desk + (site === 'all' && desk.site ? ' · ' + desk.site : '');
  const lines = card.querySelector('.lines');
  lines.replaceChildren();
  if (showLines && desk.openCalls.length > 0) {
    for (const call of desk.openCalls) {
      const li = el('li', 'open');
      li.dataset.line = call.line;
      li.dataset.since = call.since;
      li.textContent = 'Lijn ' + call.line + ' · ' + duration((serverNow() - call.since) / 1000);
      lines.append(li);
    }
  } else {
    lines.append(el('li', 'idle', showLines ? 'geen gesprek' : ''));
  }
  card.querySelector('.calls').textContent = desk.calls;
  card.querySelector('.average').textContent = duration(desk.average);
  card.querySelector('.last').textContent = desk.lastRecord ? 'Laatste bericht ' + timeOfDay(desk.lastRecord) : 'Nog geen bericht';
}

function order() {
  const sorted = [...desks.values()].sort((a, b) =>
    (a.initials === '') - (b.initials === '') || a.initials.localeCompare(b.initials, 'nl')
    || a.site.localeCompare(b.site) || a.desk.localeCompare(b.desk, undefined, {numeric: true}));
  const box = $('desks');
  sorted.forEach((desk, i) => {
    const card = cards.get(desk.id);
    if (box.children[i] !== card) box.insertBefore(card, box.children[i] || null);
  });
}

function tick() {
  const now = serverNow();
  $('clock').textContent = timeOfDay(now);
  for (const li of document.querySelectorAll('.lines li.open'))
    li.textContent = 'Lijn ' + li.dataset.line + ' · ' + duration((now - Number(li.dataset.since)) / 1000);
}

const SVG = 'http://www.w3.org/2000/svg';
function svg(tag, attributes, text) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function chart() {
  // The working day, 8 to 19 h, widened to any hour with calls.
  let first = 8, last = 19;
  hours.forEach((n, h) => { if (n > 0) { first = Math.min(first, h); last = Math.max(last, h); } });
  const box = $('chart');
  box.replaceChildren();
  // Drawn in the box's own pixels, so the figures are never stretched.
  const width = box.clientWidth || 960, height = box.clientHeight || 160;
  box.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
  const count = last - first + 1, top = 22, bottom = 26;
  const slot = width / count, max = Math.max(1, ...hours.slice(first, last + 1));
  const nowHour = new Date(serverNow()).getHours();
  for (let h = first; h <= last; ++h) {
    const n = hours[h] || 0;
    const x = (h - first) * slot;
    const barHeight = (height - top - bottom) * n / max;
    const bar = svg('rect', {x: x + slot * 0.15, y: height - bottom - barHeight, width: slot * 0.7,
                              height: barHeight, class: h === nowHour ? 'bar now' : 'bar'});
    bar.append(svg('title', {}, h + ':00–' + (h + 1) + ':00: ' + n + ' gesprekken'));
    box.append(bar);
    if (n > 0) box.append(svg('text', {x: x + slot / 2, y: height - bottom - barHeight - 5, 'text-anchor': 'middle', class: 'count'}, String(n)));
    box.append(svg('text', {x: x + slot / 2, y: height - 6, 'text-anchor': 'middle'}, String(h)));
  }
}

connect();
tick();
window.addEventListener('resize', chart);
setInterval(tick, 500);
