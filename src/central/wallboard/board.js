// SPDX-License-Identifier: MIT
// The overview: one WebSocket to the central PC, a snapshot first and then
// the changed desks. Everything a desk sent is put in the page as text
// (textContent), never as markup. The cards are laid out to fit the screen;
// what does not fit is shown in pages that turn by themselves.
'use strict';

const params = new URLSearchParams(location.search);
const site = params.get('site');
// The view the address asks for (?site=, ?team=): the live board's, and the day report's behind its link.
const view = new URLSearchParams([...params].filter(([key]) => key === 'site' || key === 'team')).toString();
const byName = params.get('sort') === 'naam';
const desks = new Map();      // id -> desk as the server sent it
const cards = new Map();      // id -> card element
const states = new Map();     // id -> {key, since, initials}: what the centre's tiles count (one state per agent)
let clockOffset = 0;          // the central PC's clock minus this browser's
let hours = [];
let unseen = 0;               // today's calls the central did not see: in no hour
let visible = [];             // the cards of the page on the screen: the only ones the clock updates
const changed = new Set();    // the desks whose news is not in the page yet
let regrid = false;           // whether the number of desks changed since the grid was laid out
let centre = {calls: 0, average: null};
let socket = null;
let retry = 1000;
let live = false;             // whether the page has the central now
let refused = false;
let lostSince = null;
let config = {longCall: [600, 1200], longHold: [120, 300]};
let perPage = Infinity, page = 0, pages = 1;
let compact = false;          // narrow cards: icons in place of words
// How long a page stays, 15 s unless the address says otherwise (?wissel=seconds, at least 3).
const PageTurnMs = Math.max(3, Number(params.get('wissel')) || 15) * 1000;

function $(id) { return document.getElementById(id); }
/// Sets a text only when it changed: an unchanged text costs the browser no layout and no paint.
function setText(e, text) {
  text = String(text);
  if (e.textContent !== text) e.textContent = text;
}
function serverNow() { return Date.now() + clockOffset; }

function connect() {
  const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws' + (view ? '?' + view : '');
  socket = new WebSocket(url);
  socket.onopen = () => { retry = 1000; };
  socket.onmessage = (event) => receive(JSON.parse(event.data));
  socket.onclose = () => {
    if (live || lostSince === null) lostSince = serverNow();
    live = false;
    document.body.classList.add('lost');
    showBanner(T.lost(timeOfDay(lostSince)));
    // A socket the server refused looks like any lost one: the API says whether the key still opens the door.
    fetch('/api/desks', {cache: 'no-store', credentials: 'same-origin'}).then((answer) => {
      if (answer.status === 401) {
        refused = true;
        showBanner(T.refused);
      } else {
        later();
      }
    }, later);
  };
}

function later() {
  setTimeout(connect, retry + Math.random() * 500);
  retry = Math.min(retry * 2, 15000);
}

function showBanner(text) {
  $('offline').textContent = text;
  $('offline').hidden = false;
}

function receive(message) {
  clockOffset = message.now - Date.now();
  if (typeof message.utcOffsetMinutes === 'number') utcOffsetMinutes = message.utcOffsetMinutes;
  const snapshot = message.type === 'snapshot';
  if (snapshot) {
    if (message.config) {
      config = Object.assign(config, message.config);
      useLanguage(config.language);
      sortLink();
    }
    live = true;
    lostSince = null;
    document.body.classList.remove('lost');
    $('offline').hidden = true;
    desks.clear();
    states.clear();
    changed.clear();
    for (const card of cards.values()) card.remove();
    cards.clear();
    regrid = true;
    $('site').textContent = message.site === 'all' ? '– ' + T.allSites : (message.site ? '– ' + message.site : '');
  }
  const before = desks.size;
  for (const desk of message.desks) {
    desks.set(desk.id, desk);
    changed.add(desk.id);
  }
  if (desks.size !== before) regrid = true;
  centre = message.centre;
  hours = message.hours;
  unseen = message.unseen || 0;
  // A snapshot shows at once; the updates after it wait for the clock's next
  // beat, so a busy floor is painted once a second and not once a record.
  if (snapshot) draw();
}

/// Puts what arrived since the last beat in the page, then moves the clock and the timers.
function draw() {
  if (changed.size > 0 || regrid) {
    for (const id of changed) render(desks.get(id));
    changed.clear();
    order();
    // The grid changes with the number of desks only; a changed order may move cards between pages.
    if (regrid) layout();
    else turnTo(page);
    regrid = false;
  }
  setText($('centre-calls'), centre.calls);
  setText($('centre-average'), duration(centre.average));
  $('empty').hidden = desks.size > 0;
  tick();
}

/// What a desk is doing now, and since when.
function stateOf(desk) {
  if (desk.connected === null) return {key: 'other', since: null};
  // Where the central does not know when a desk went off or became free, its last record is the nearest.
  const since = desk.stateSince ?? desk.lastRecord ?? null;
  if (desk.connected === false) return {key: 'offline', since};
  let talking = null, holding = null;
  for (const call of desk.openCalls || []) {
    if (!call.held) talking = talking === null ? call.since : Math.min(talking, call.since);
    else holding = holding === null ? call.heldSince : Math.min(holding, call.heldSince);
  }
  if (talking !== null) return {key: 'call', since: talking};
  if (holding !== null) return {key: 'hold', since: holding};
  return {key: 'free', since};
}

/// 0, 1 (amber) or 2 (red) for a call or hold of @p seconds.
function alarmOf(state, seconds) {
  const bounds = state === 'call' ? config.longCall : state === 'hold' ? config.longHold : null;
  if (!bounds || seconds === null) return 0;
  return seconds >= bounds[1] ? 2 : seconds >= bounds[0] ? 1 : 0;
}

function render(desk) {
  let card = cards.get(desk.id);
  if (!card) {
    card = el('article', 'desk');
    card.dataset.desk = desk.desk;
    card.dataset.site = desk.site;
    // The card's parts and figures are kept on it, so the clock's tick reads nothing back from the page.
    card.parts = {initials: el('span', 'initials'), timer: el('span', 'timer'), state: el('div', 'state'),
                  calls: el('span', 'calls'), average: el('span', 'average')};
    const top = el('div', 'top');
    top.append(card.parts.initials, card.parts.timer);
    const figures = el('div', 'figures');
    figures.append(card.parts.calls, card.parts.average);
    card.append(top, card.parts.state, figures);
    card.shown = {};
    cards.set(desk.id, card);
  }
  const state = stateOf(desk);
  const initials = desk.initials === '' ? '–' : desk.initials;
  const place = state.key + ' ' + state.since + ' ' + initials + ' ' + desk.site;
  card.moved = card.place !== place;
  card.place = place;
  states.set(desk.id, {key: state.key, since: state.since, initials});
  card.key = state.key;
  card.since = state.since;
  setData(card, 'state', state.key);
  setText(card.parts.initials, initials);
  card.calls = desk.calls;
  card.average = desk.average;
  figures(card);
  const title = desk.desk + (desk.site ? ' · ' + desk.site : '')
    + (desk.lastRecord ? ' · ' + T.lastActivity + ' ' + timeOfDay(desk.lastRecord) : '');
  if (card.title !== title) card.title = title;
  if (!card.hidden) show(card, serverNow());
}

/// Sets a data- attribute only when it changed: every write of one makes the browser match the styles again.
function setData(e, name, value) {
  if (e.dataset[name] !== value) e.dataset[name] = value;
}

function figures(card) {
  setText(card.parts.calls, compact ? '☎ ' + card.calls : T.calls(card.calls));
  setText(card.parts.average, (compact ? '⌀ ' : T.averageShort + ' ') + duration(card.average));
}

/// The card's state, time in state and alarm at @p now.
function show(card, now) {
  const key = card.key;
  const since = card.since;
  const seconds = since === null ? null : Math.max(0, (now - since) / 1000);
  const alarm = alarmOf(key, seconds);
  let word;
  let timer = '';
  if (key === 'offline') {
    // On a narrow card a cross stands for "niet verbonden sinds", before the time.
    if (compact) word = '✕ ' + (since === null ? T.offline : timeOfDay(since, false));
    else word = since === null ? T.offline : T.offlineSince;
    timer = since === null || compact ? '' : timeOfDay(since, false);
  } else if (key === 'other') {
    word = T.otherSite;
  } else {
    const words = {call: [T.inCall, T.longCall, T.veryLongCall], hold: [T.onHold, T.longHold, T.veryLongHold],
                   free: [T.free, T.free, T.free]};
    // Besides its colour, an alarm shows as a mark (! amber, !! red), and in words where there is room.
    word = compact ? ['', '! ', '!! '][alarm] + words[key][0] : (alarm > 0 ? '⚠ ' : '') + words[key][alarm];
    timer = seconds === null ? '' : duration(seconds);
  }
  if (card.shown.alarm !== alarm) {
    card.shown.alarm = alarm;
    card.dataset.alarm = ['', 'amber', 'red'][alarm];
    card.classList.toggle('amber', alarm === 1);
    card.classList.toggle('red', alarm === 2);
  }
  setText(card.parts.state, word);
  setText(card.parts.timer, timer);
}

// Made once: localeCompare with a locale builds a collator on every call, and every update sorts the whole floor.
const Names = new Intl.Collator('nl'), Numbers = new Intl.Collator(undefined, {numeric: true});
const Rank = {hold: 0, call: 1, free: 2, offline: 3, other: 4};
function order() {
  const name = (a, b) => (a.initials === '') - (b.initials === '') || Names.compare(a.initials, b.initials)
    || Names.compare(a.site, b.site) || Numbers.compare(a.desk, b.desk);
  const byState = (a, b) => {
    const x = states.get(a.id), y = states.get(b.id);
    return Rank[x.key] - Rank[y.key] || (x.since ?? Infinity) - (y.since ?? Infinity) || name(a, b);
  };
  const sorted = [...desks.values()].sort(byName ? name : byState);
  const box = $('desks');
  // The cards whose place may have changed leave first; the others keep their
  // order among themselves, so one walk puts each moved card back in its place
  // with one insert (a card that moved down would otherwise push every card
  // between its old and new place).
  for (const card of cards.values()) {
    if (card.moved && card.parentNode) card.remove();
    card.moved = false;
  }
  let next = box.firstElementChild;
  for (const desk of sorted) {
    const card = cards.get(desk.id);
    if (next === card) next = next.nextElementSibling;
    else box.insertBefore(card, next);
  }
}

// The smallest card, in hundredths of the screen's height: its texts are then
// at least 2.2 % of that height. Cards grow (and their texts with them) when
// there is room.
const MinCardWidth = 16.5, MinCardHeight = 11.6, Gap = 0.8, WideText = 1.8;

function layout() {
  const box = $('desks');
  const vh = window.innerHeight / 100;
  const gap = Gap * vh;
  const width = box.clientWidth;
  const height = Math.max(0, window.innerHeight - box.getBoundingClientRect().top - vh);
  const minWidth = MinCardWidth * vh, minHeight = MinCardHeight * vh;
  const columnsFit = Math.max(1, Math.floor((width + gap) / (minWidth + gap)));
  const rowsFit = Math.max(1, Math.floor((height + gap) / (minHeight + gap)));
  perPage = columnsFit * rowsFit;
  const count = desks.size;
  pages = Math.max(1, Math.ceil(count / perPage));
  if (page >= pages) page = 0;
  const shown = Math.max(1, Math.min(count, perPage));
  // Full words need about WideText times the width of the icons of a compact card.
  let best = {scale: 0, columns: columnsFit, cellHeight: minHeight, compact: true};
  for (let columns = 1; columns <= columnsFit; ++columns) {
    const rows = Math.ceil(shown / columns);
    if (rows > rowsFit) continue;
    const cellWidth = (width - (columns - 1) * gap) / columns;
    const cellHeight = (height - (rows - 1) * gap) / rows;
    const wide = Math.min(cellWidth / minWidth / WideText, cellHeight / minHeight);
    const narrow = Math.min(cellWidth / minWidth, cellHeight / minHeight);
    const scale = wide >= 1.15 ? wide : narrow;
    if (scale > best.scale) best = {scale, columns, cellHeight, compact: wide < 1.15};
  }
  const k = Math.max(1, Math.min(best.scale, 2.2));
  box.style.setProperty('--columns', best.columns);
  box.style.setProperty('--row', Math.min(best.cellHeight, minHeight * k * 1.15) + 'px');
  box.style.setProperty('--k', k.toFixed(3));
  if (compact !== best.compact) {
    compact = best.compact;
    for (const card of cards.values()) figures(card);
  }
  turnTo(page);
}

function turnTo(n) {
  page = n;
  const now = serverNow();
  visible = [];
  let i = 0;
  for (let card = $('desks').firstElementChild; card; card = card.nextElementSibling, ++i) {
    const here = Math.floor(i / perPage) === page;
    if (here) visible.push(card);
    if (card.hidden === here) {
      card.hidden = !here;
      if (here) show(card, now);
    }
  }
  const indicator = $('page-indicator');
  indicator.hidden = pages < 2;
  indicator.textContent = pages < 2 ? '' : T.page(page + 1, pages);
}

function sortLink() {
  const next = new URLSearchParams(location.search);
  if (byName) next.delete('sort'); else next.set('sort', 'naam');
  const text = next.toString();
  $('sort').href = text ? '?' + text : location.pathname;
  $('sort').textContent = byName ? T.sortByState : T.sortByName;
}

/// The clock and the timers, from the central's time; they stand still while the central is away.
function tick() {
  if (!live) return;
  const now = serverNow();
  setText($('clock'), timeOfDay(now));
  chart();
  // The agents in each state: in a call, on hold, free and offline add up to the agents of this site.
  const counts = {call: 0, hold: 0, free: 0, offline: 0};
  let longest = null;
  for (const state of states.values()) {
    if (state.key in counts) counts[state.key] += 1;
    if (state.key === 'call' && state.since !== null && (!longest || state.since < longest.since))
      longest = {since: state.since, who: state.initials};
  }
  // Only the cards on the screen are kept current; a card is brought up to date as its page turns.
  for (const card of visible) show(card, now);
  setText($('centre-incall'), counts.call);
  setText($('centre-held'), counts.hold);
  setText($('centre-free'), counts.free);
  setText($('centre-offline'), counts.offline);
  setText($('centre-longest'), longest ? longest.who + ' ' + duration((now - longest.since) / 1000) : '–');
}

let drawn = '';
function chart(force) {
  // Drawn again only when a figure, the hour or the size changed.
  const nowHour = localParts(serverNow()).getHours();
  const key = hours.join(',') + '|' + unseen + '|' + nowHour + '|' + T.calls(2);
  if (key === drawn && force !== true) return;
  drawn = key;
  drawHours($('chart'), hours, nowHour, unseen);
}

useLanguage('nl');
sortLink();
if (view) $('history').href = '/dag?' + view;
connect();
window.addEventListener('resize', () => { layout(); chart(true); });
// One timer: once a second, just after the central's second turns, so every
// timer moves together; the page turns on the same beat.
let nextTurn = Date.now() + PageTurnMs;
function everySecond() {
  if (Date.now() >= nextTurn) {
    nextTurn = Date.now() + PageTurnMs;
    if (live && pages > 1) turnTo((page + 1) % pages);
  }
  if (live) draw();
  setTimeout(everySecond, 1000 - (serverNow() % 1000) + 20);
}
everySecond();
