// SPDX-License-Identifier: MIT
// The overview: one WebSocket to the central PC, a snapshot first and then
// the changed desks. Everything a desk sent is put in the page as text
// (textContent), never as markup.
//
// Made to be read across the floor on a TV: the cards are as large as the
// floor allows and never smaller than Card's minimum. By default a card keeps
// its place whatever its state: the agents are ordered by team, then name,
// and that order is cut into pages that turn by themselves, so each agent
// shows once in every turn of the pages. The agents in alarm are listed in a
// strip above the cards, longest first; the agents not connected leave the
// cards for one line at the foot.
'use strict';

const params = new URLSearchParams(location.search);
const site = params.get('site');
const team = params.get('team');
// The view the address asks for (?site=, ?team=): the live board's, and the day report's behind its link.
const view = new URLSearchParams([...params].filter(([key]) => key === 'site' || key === 'team')).toString();
const byState = params.get('sort') === 'status';
// ?tv=uit: a screen at a desk, read from close by: smaller cards, more of them.
const tv = params.get('tv') !== 'uit';
// ?geluid=aan: a short tone when an agent turns red.
const sound = params.get('geluid') === 'aan';
// How long a page stays, 15 s unless the address says otherwise (?wissel=seconds, at least 3).
const PageTurnMs = Math.max(3, Number(params.get('wissel')) || 15) * 1000;
// How often a page whose token was refused tries again.
const RefusedRetryMs = 60 * 1000;

// An agent's card at its smallest, in hundredths of the screen's height: its
// widest line ("!! in de wacht" and a timer of hours) and its three lines as
// board.css sizes them. On a TV (?tv=uit aside) its state and timer are then
// 3.9 and 4.2 % of the height, its name 5.2 %, its calls and average 3.1 %.
const Card = {width: 42.4, height: 16.4, gap: 0.8, padding: 0.8, nameSize: 5.2, teamNameSize: 4, whereSize: 3.1,
              figureSize: 3.1};
// ?tv=uit: down to where the smallest of them, the calls and the average, are 2.2 % of the height.
const MinScale = tv ? 1 : 2.2 / Card.figureSize, MaxScale = 2.4;
// What the page's texts are written in (board.css), for measuring them on a canvas.
const Family = '"Liberation Sans", "DejaVu Sans", Arial, sans-serif';

const desks = new Map();      // id -> desk as the server sent it
const agents = new Map();     // id -> the page's agent: desk, state, since, alarm, name, team, card
const teams = new Map();      // team name -> its card and figures
let groups = [];              // the agents on the cards in their order, by team where teams are shown
let grouping = false;         // whether the cards are grouped by team, each group after its team's card
let pages = [[]];             // the cards of each page
let page = 0;
let perPage = Infinity;
let slots = -1;               // the cards (agents' and teams') the grid was laid out for
let geometry = {vh: 10, scale: 1, inner: 400, id: 0};
let visible = [];             // the agents on the page on the screen: the only cards the clock updates
let visibleTeams = [];
let clockOffset = 0;          // the central PC's clock minus this browser's
let hours = [];
let unseen = 0;               // today's calls the central did not see: in no hour
const changed = new Set();    // the desks whose news is not in the page yet
let reflowNeeded = false;     // whether an agent came, went, connected or was renamed since the cards were cut
let centre = {calls: 0, average: null};
let socket = null;
let retry = 1000;
let live = false;             // whether the page has the central now
let lostSince = null;
let fresh = false;            // the first beat after a snapshot: an agent red then did not turn red now
let config = {longCall: [600, 1200], longHold: [120, 300]};

function $(id) { return document.getElementById(id); }
/// Sets a text only when it changed: an unchanged text costs the browser no layout and no paint. A
/// changed one goes into the text already there, so no new text node is made every second.
function setText(e, text) {
  text = String(text);
  if (e.textContent === text) return;
  const only = e.firstChild;
  if (only && only.nodeType === Node.TEXT_NODE && !only.nextSibling && text !== '') only.data = text;
  else e.textContent = text;
}
/// Sets a data- attribute only when it changed: every write of one makes the browser match the styles again.
function setData(e, name, value) {
  if (e.dataset[name] !== value) e.dataset[name] = value;
}
function serverNow() { return Date.now() + clockOffset; }

const ruler = document.createElement('canvas').getContext('2d');
/// The width in pixels of @p text in @p font, without a layout of the page.
function textWidth(text, font) {
  if (ruler.font !== font) ruler.font = font;
  return ruler.measureText(text).width;
}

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
        // The old link may come back, or the lead opens the new one in another tab: try again now and then.
        showBanner(T.refused(timeOfDay(serverNow() + RefusedRetryMs, false)));
        setTimeout(connect, RefusedRetryMs);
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
      soundLabel();
    }
    live = true;
    lostSince = null;
    fresh = true;
    document.body.classList.remove('lost');
    $('offline').hidden = true;
    desks.clear();
    agents.clear();
    teams.clear();
    changed.clear();
    $('desks').replaceChildren();
    visible = [];
    visibleTeams = [];
    reflowNeeded = true;
    const where = message.site === 'all' ? T.allSites : message.site;
    $('site').textContent = [where, team].filter(Boolean).map((part) => '– ' + part).join(' ');
  }
  for (const desk of message.desks) {
    desks.set(desk.id, desk);
    changed.add(desk.id);
  }
  centre = message.centre;
  hours = message.hours;
  unseen = message.unseen || 0;
  // A snapshot shows at once; the updates after it wait for the clock's next
  // beat, so a busy floor is painted once a second and not once a record.
  if (snapshot) draw();
}

/// Puts what arrived since the last beat in the page, then moves the clock and the timers.
function draw() {
  for (const id of changed) render(desks.get(id));
  changed.clear();
  if (reflowNeeded) reflow();
  setText($('centre-calls'), centre.calls);
  setText($('centre-average'), centre.calls > 0 && centre.average != null ? duration(centre.average) : '–');
  $('empty').hidden = desks.size > 0;
  if ($('away-list').open) awayList();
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

/// The roster's fields where the central sends them; "" where it does not know them.
function field(desk, name) { return typeof desk[name] === 'string' ? desk[name] : ''; }

/// Takes the news of @p desk into its agent, and into its card where it has one.
function render(desk) {
  let a = agents.get(desk.id);
  if (!a) {
    a = {id: desk.id, card: null, alarm: 0, where: '', fitted: ''};
    agents.set(desk.id, a);
  }
  const state = stateOf(desk);
  a.desk = desk;
  a.key = state.key;
  a.since = state.since;
  a.initials = desk.initials;
  a.name = field(desk, 'name') || desk.initials || '–';
  a.team = field(desk, 'team');
  a.place = field(desk, 'place');
  // What the cards' order and the grid depend on: a change of state alone moves no card, but in the state view.
  const order = [a.key === 'offline', a.team, a.name, a.place, byState ? a.key + ' ' + a.since : ''].join('\n');
  if (a.order !== order) {
    a.order = order;
    reflowNeeded = true;
  }
  if (a.card) fill(a);
}

function cardOf(a) {
  if (a.card) return a.card;
  const card = el('article', 'desk');
  card.dataset.desk = a.desk.desk;
  card.dataset.site = a.desk.site;
  // The card's parts are kept on it, so the clock's tick reads nothing back from the page.
  card.parts = {name: el('span', 'name'), where: el('span', 'where'), mark: el('span', 'mark'),
                state: el('span', 'state'), timer: el('span', 'timer'), calls: el('span', 'calls'),
                average: el('span', 'average')};
  const top = el('div', 'top'), now = el('div', 'now'), figures = el('div', 'figures');
  top.append(card.parts.name, card.parts.where);
  now.append(card.parts.mark, card.parts.state, card.parts.timer);
  figures.append(card.parts.calls, card.parts.average);
  card.append(top, now, figures);
  card.shown = {alarm: -1};
  a.card = card;
  fill(a);
  // Its texts from the start: a card shown for the first time as its page comes round makes no new nodes.
  show(a, serverNow());
  return card;
}

/// The card's texts that change only with news of its desk.
function fill(a) {
  const card = a.card, desk = a.desk, parts = card.parts;
  setData(card, 'state', a.key);
  setText(parts.name, a.name);
  setText(parts.where, a.where);
  setText(parts.calls, T.calls(desk.calls));
  setText(parts.average, T.averageShort + ' ' + (desk.calls > 0 && desk.average != null ? duration(desk.average) : '–'));
  const title = [a.desk.desk, desk.site, a.team, desk.lastRecord ? T.lastActivity + ' ' + timeOfDay(desk.lastRecord) : '']
    .filter(Boolean).join(' · ');
  if (card.title !== title) card.title = title;
}

/// The card's alarm: its colour, and a mark besides it (! amber, !! red).
function markAlarm(a) {
  const card = a.card;
  if (card.shown.alarm === a.alarm) return;
  card.shown.alarm = a.alarm;
  card.dataset.alarm = ['', 'amber', 'red'][a.alarm];
  card.classList.toggle('amber', a.alarm === 1);
  card.classList.toggle('red', a.alarm === 2);
  setText(card.parts.mark, ['', '!', '!!'][a.alarm]);
}

/// The card's state and time in state at @p now.
function show(a, now) {
  const parts = a.card.parts;
  markAlarm(a);
  if (a.key === 'other') {
    setText(parts.state, T.otherSite);
    setText(parts.timer, '');
    return;
  }
  setText(parts.state, {call: T.inCall, hold: T.onHold, free: T.free, offline: T.offline}[a.key]);
  setText(parts.timer, a.since === null ? '' : duration((now - a.since) / 1000));
}

/// The words of an alarm, as the strip says it.
function alarmWord(a) {
  return a.key === 'call' ? [T.inCall, T.longCall, T.veryLongCall][a.alarm] : [T.onHold, T.longHold, T.veryLongHold][a.alarm];
}

// Made once: localeCompare with a locale builds a collator on every call, and a change sorts the whole floor.
const Names = new Intl.Collator('nl'), Numbers = new Intl.Collator(undefined, {numeric: true});
const Rank = {hold: 0, call: 1, free: 2, other: 3, offline: 4};
function byName(a, b) {
  return (a.name === '–') - (b.name === '–') || Names.compare(a.name, b.name) || Names.compare(a.place, b.place)
    || Names.compare(a.desk.site, b.desk.site) || Numbers.compare(a.desk.desk, b.desk.desk);
}
/// Team by team (those without one last), then by name.
function standing(a, b) {
  return (a.team === '') - (b.team === '') || Names.compare(a.team, b.team) || byName(a, b);
}
function stateOrder(a, b) {
  return Rank[a.key] - Rank[b.key] || (a.since ?? Infinity) - (b.since ?? Infinity) || byName(a, b);
}

/// The order of the cards anew: after an agent came, went, (dis)connected or
/// was renamed, and in the state view after a change of state.
function reflow() {
  reflowNeeded = false;
  const grid = [...agents.values()].filter((a) => a.key !== 'offline');
  grid.sort(byState ? stateOrder : standing);
  grouping = !byState && new Set(grid.map((a) => a.team)).size > 1;
  groups = [];
  for (const a of grid) {
    if (groups.length === 0 || (grouping && groups[groups.length - 1].team !== a.team))
      groups.push({team: a.team, members: []});
    groups[groups.length - 1].members.push(a);
  }
  // Agents of the same name or initials are told apart by their place, else by their desk.
  const named = new Map();
  for (const a of grid) named.set(a.name, (named.get(a.name) || 0) + 1);
  for (const a of grid) {
    cardOf(a);
    const where = a.place || (named.get(a.name) > 1 ? a.desk.desk : '');
    if (a.where !== where) {
      a.where = where;
      setText(a.card.parts.where, where);
    }
  }
  if (grouping) for (const group of groups) group.card = teamOf(group.team);
  const count = grid.length + (grouping ? groups.length : 0);
  if (count !== slots) layout(count);
  else paginate();
  away();
}

function teamOf(name) {
  let t = teams.get(name);
  if (!t) {
    const card = el('article', 'team');
    card.dataset.team = name;
    card.parts = {name: el('span', 'name', name || T.noTeam), counts: el('div', 'counts'), figures: el('div', 'figures')};
    card.append(card.parts.name, card.parts.counts, card.parts.figures);
    t = {team: name, card, isTeam: true, fitted: ''};
    teams.set(name, t);
  }
  return t;
}

/// The cards' size and columns for @p count cards: one page when they all fit
/// at least at the smallest size, else pages of the smallest cards.
function layout(count) {
  slots = count;
  const box = $('desks'), chartBox = $('chart-box');
  const wasHidden = chartBox.hidden;
  chartBox.hidden = false;
  let fit = measureGrid(box, count);
  // On a TV the chart gives its room to the cards when the floor does not fit one page.
  if (tv && !fit.onePage) {
    chartBox.hidden = true;
    fit = measureGrid(box, count);
  }
  if (wasHidden && !chartBox.hidden) chart(true);
  perPage = fit.onePage ? Infinity : fit.perPage;
  box.style.setProperty('--columns', fit.columns);
  box.style.setProperty('--row', fit.row + 'px');
  box.style.setProperty('--k', fit.scale.toFixed(3));
  geometry = {vh: fit.vh, scale: fit.scale, inner: fit.cellWidth - 2 * Card.padding * fit.vh * fit.scale,
              id: geometry.id + 1};
  alarmStrip.width = $('alarms').clientWidth;
  longestCall.width = $('centre-longest').clientWidth;
  longestCall($('centre-longest').textContent, true);
  away.width = $('away').clientWidth;
  paginate();
}

function measureGrid(box, count) {
  const vh = window.innerHeight / 100;
  // The box's own fractions of a pixel, less one: rows that add up to its height never reach below it.
  const room = box.getBoundingClientRect();
  const gap = Card.gap * vh, width = room.width - 1, height = room.height - 1;
  const cardWidth = Card.width * vh, cardHeight = Card.height * vh;
  const columnsFit = Math.max(1, Math.floor((width + gap) / (cardWidth * MinScale + gap)));
  let best = null;
  for (let columns = 1; columns <= columnsFit; ++columns) {
    const rows = Math.max(1, Math.ceil(count / columns));
    const cellWidth = (width - (columns - 1) * gap) / columns;
    const cellHeight = (height - (rows - 1) * gap) / rows;
    const scale = Math.min(cellWidth / cardWidth, cellHeight / cardHeight);
    if (!best || scale > best.scale) best = {columns, cellWidth, cellHeight, scale};
  }
  if (best.scale >= MinScale) {
    // A small floor uses the room it has: the cards fill it, their texts as large as its narrower side allows.
    const scale = Math.min(best.scale, MaxScale);
    return {onePage: true, vh, columns: best.columns, cellWidth: best.cellWidth, scale, row: best.cellHeight};
  }
  const rows = Math.max(1, Math.floor((height + gap) / (cardHeight * MinScale + gap)));
  const cellWidth = (width - (columnsFit - 1) * gap) / columnsFit;
  const cellHeight = (height - (rows - 1) * gap) / rows;
  const scale = Math.min(cellWidth / cardWidth, cellHeight / cardHeight, MaxScale);
  return {onePage: false, vh, columns: columnsFit, cellWidth, scale, row: cellHeight, perPage: columnsFit * rows};
}

/// The pages, cut from the cards' order: each agent on one page. A page that
/// starts within a team starts with that team's card again, and a team's card
/// is never the last of a page.
function paginate() {
  pages = [];
  let current = [];
  const heads = grouping && perPage >= 2;
  for (const group of groups) {
    group.members.forEach((a, i) => {
      const head = heads && (i === 0 || current.length === 0);
      if (current.length > 0 && current.length + (head ? 2 : 1) > perPage) {
        pages.push(current);
        current = [];
      }
      if (heads && (i === 0 || current.length === 0)) current.push(group.card);
      current.push(a);
    });
  }
  if (current.length > 0 || pages.length === 0) pages.push(current);
  if (page >= pages.length) page = 0;
  turnTo(page);
}

function turnTo(n) {
  page = n;
  const items = pages[page];
  const box = $('desks');
  let same = box.childElementCount === items.length;
  for (let i = 0, e = box.firstElementChild; same && e; ++i, e = e.nextElementSibling) same = e === items[i].card;
  if (!same) box.replaceChildren(...items.map((item) => item.card));
  visible = items.filter((item) => !item.isTeam);
  visibleTeams = items.filter((item) => item.isTeam);
  const now = serverNow();
  for (const a of visible) {
    fitName(a.card.parts.name, a.card.parts.where, a, Card.nameSize);
    show(a, now);
  }
  for (const t of visibleTeams) fitName(t.card.parts.name, null, t, Card.teamNameSize);
  const indicator = $('page-indicator');
  indicator.hidden = pages.length < 2;
  indicator.textContent = pages.length < 2 ? '' : T.page(page + 1, pages.length);
}

/// A name too long for its card shrinks until it fits beside its place: the
/// timer below it keeps its size and every digit.
function fitName(name, where, holder, size) {
  const key = geometry.id + '\n' + name.textContent + '\n' + (where ? where.textContent : '');
  if (holder.fitted === key) return;
  holder.fitted = key;
  const {vh, scale, inner} = geometry;
  let room = inner;
  if (where && where.textContent) {
    const whereSize = Card.whereSize * vh * scale;
    const whereWidth = textWidth(where.textContent, whereSize + 'px ' + Family);
    // A place may take half the card; beyond that it shrinks too.
    const whereFits = Math.min(1, inner * 0.5 / (whereWidth * 1.04));
    where.style.fontSize = whereFits < 1 ? whereSize * whereFits + 'px' : '';
    room -= Math.min(whereWidth * 1.04, inner * 0.5) + vh * scale;
  }
  const base = size * vh * scale;
  const width = textWidth(name.textContent, 'bold ' + base + 'px ' + Family) * 1.04;
  name.style.fontSize = width > room ? base * room / width + 'px' : '';
}

/// The team's figures on its card: its agents in each state, its calls and their average.
function showTeam(t, figures) {
  const parts = t.card.parts;
  const words = [[figures.call, T.inCall], [figures.hold, T.onHold], [figures.free, T.free],
                 [figures.offline, T.offline]].filter(([n]) => n > 0).map(([n, word]) => n + ' ' + word);
  const counts = words.join('\n');
  if (parts.counts.shown !== counts) {
    parts.counts.shown = counts;
    parts.counts.replaceChildren(...words.map((word) => el('span', null, word)));
  }
  const average = figures.calls > 0 ? duration(figures.seconds / figures.calls) : '–';
  const line = T.calls(figures.calls) + '\n' + T.averageShort + ' ' + average;
  if (parts.figures.shown !== line) {
    parts.figures.shown = line;
    parts.figures.replaceChildren(...line.split('\n').map((word) => el('span', null, word)));
  }
}

/// The strip of the agents in alarm, red before amber, each longest first, as
/// many as fit in its one line.
function alarmStrip(alarmed, now) {
  const strip = $('alarms');
  alarmed.sort((x, y) => y.a.alarm - x.a.alarm || x.a.since - y.a.since || byName(x.a, y.a));
  const vh = window.innerHeight / 100;
  const font = 'bold ' + 3.6 * vh + 'px ' + Family, pad = 1.6 * vh, gap = 0.8 * vh;
  const texts = alarmed.map(({a}) => ['!', '!!'][a.alarm - 1] + ' ' + a.name + ' · ' + alarmWord(a) + ' '
    + duration((now - a.since) / 1000));
  let fits = texts.length, used = 0;
  for (let i = 0; i < texts.length; ++i) {
    used += textWidth(texts[i], font) * 1.04 + pad + gap;
    const rest = i + 1 < texts.length ? textWidth(T.more(texts.length - i - 1), font) + gap : 0;
    if (used + rest > alarmStrip.width) {
      fits = i;
      break;
    }
  }
  const wanted = texts.length === 0 ? 1 : fits + (fits < texts.length ? 1 : 0);
  while (strip.childElementCount > wanted) strip.lastElementChild.remove();
  while (strip.childElementCount < wanted) strip.append(el('span'));
  if (texts.length === 0) {
    setData(strip.firstElementChild, 'for', '');
    strip.firstElementChild.className = 'none';
    setText(strip.firstElementChild, T.noAlarm);
    return;
  }
  let item = strip.firstElementChild;
  for (let i = 0; i < fits; ++i, item = item.nextElementSibling) {
    const a = alarmed[i].a;
    const kind = a.alarm === 2 ? 'alarm red' : 'alarm amber';
    if (item.className !== kind) item.className = kind;
    setData(item, 'for', a.desk.desk);
    setText(item, texts[i]);
  }
  if (item) {
    item.className = 'more';
    setData(item, 'for', '');
    setText(item, T.more(texts.length - fits));
  }
}
alarmStrip.width = 1000;

/// The agents not connected, longest away first.
function awayAgents() {
  return [...agents.values()].filter((a) => a.key === 'offline')
    .sort((x, y) => (x.since ?? Infinity) - (y.since ?? Infinity) || byName(x, y));
}

/// The line at the foot: the agents not connected, as many as fit, and the way to the whole list.
function away() {
  const line = $('away');
  const gone = awayAgents();
  if (gone.length === 0) {
    line.replaceChildren();
    return;
  }
  const vh = window.innerHeight / 100;
  const font = 3.1 * vh + 'px ' + Family;
  const link = el('span', 'list', T.awayList);
  const room = away.width - textWidth(T.awayList, font) - 2 * vh;
  let text = T.awayLine;
  for (let i = 0; i < gone.length; ++i) {
    const a = gone[i];
    const next = text + (i === 0 ? ' ' : ', ') + T.awayOne(a.name, a.since === null ? '–' : timeOfDay(a.since, false));
    const rest = i + 1 < gone.length ? ' ' + T.awayMore(gone.length - i - 1) : '';
    if (textWidth(next + rest, font) * 1.04 > room) {
      text += ' ' + T.awayMore(gone.length - i);
      break;
    }
    text = next;
  }
  line.replaceChildren(el('span', 'who', text), ' ', link);
}
away.width = 1000;

/// The whole list of the agents not connected, as the line at the foot opens it.
function awayList() {
  const gone = awayAgents();
  const body = $('away-list').querySelector('tbody');
  body.replaceChildren(...gone.map((a) => {
    const row = el('tr');
    for (const text of [a.name, a.team || '–', a.place || a.desk.desk, a.since === null ? '–' : timeOfDay(a.since, false)])
      row.append(el('td', null, text));
    return row;
  }));
  $('away-none').hidden = gone.length > 0;
}

function sortLink() {
  const next = new URLSearchParams(location.search);
  if (byState) next.delete('sort'); else next.set('sort', 'status');
  const text = next.toString();
  $('sort').href = text ? '?' + text : location.pathname;
  $('sort').textContent = byState ? T.sortByName : T.sortByState;
}

/// The clock and the timers, from the central's time; they stand still while the central is away.
function tick() {
  if (!live) return;
  const now = serverNow();
  setText($('clock'), timeOfDay(now));
  chart();
  // The agents in each state: in a call, on hold, free and offline add up to the agents of this site.
  const counts = {call: 0, hold: 0, free: 0, offline: 0};
  const perTeam = new Map();
  let longest = null, turnedRed = false;
  const alarmed = [];
  for (const a of agents.values()) {
    if (a.key in counts) counts[a.key] += 1;
    if (a.key === 'call' && a.since !== null && (!longest || a.since < longest.since)) longest = a;
    const alarm = a.key === 'offline' || a.since === null ? 0 : alarmOf(a.key, (now - a.since) / 1000);
    if (alarm === 2 && a.alarm < 2 && !fresh) turnedRed = true;
    a.alarm = alarm;
    if (alarm > 0) alarmed.push({a});
    if (grouping) {
      let figures = perTeam.get(a.team);
      if (!figures) perTeam.set(a.team, figures = {call: 0, hold: 0, free: 0, offline: 0, calls: 0, seconds: 0});
      if (a.key in figures) figures[a.key] += 1;
      figures.calls += a.desk.calls;
      if (a.desk.calls > 0 && a.desk.average != null) figures.seconds += a.desk.calls * a.desk.average;
    }
  }
  fresh = false;
  if (turnedRed) tone();
  // Only the cards on the screen are kept current; a card is brought up to date as its page turns.
  for (const a of visible) show(a, now);
  for (const t of visibleTeams) showTeam(t, perTeam.get(t.team));
  alarmStrip(alarmed, now);
  setText($('centre-incall'), counts.call);
  setText($('centre-held'), counts.hold);
  setText($('centre-free'), counts.free);
  setText($('centre-offline'), counts.offline);
  longestCall(longest ? longest.name + ' ' + duration((now - longest.since) / 1000) : '–');
}

/// Who has the longest call now: a long name shrinks so the time keeps its digits.
function longestCall(text, again) {
  const e = $('centre-longest');
  if (e.textContent === text && !again) return;
  e.textContent = text;
  const size = 3.8 * window.innerHeight / 100;
  const width = textWidth(text, 'bold ' + size + 'px ' + Family) * 1.04;
  e.style.fontSize = width > longestCall.width ? size * longestCall.width / width + 'px' : '';
}
longestCall.width = 1000;

let drawn = '';
function chart(force) {
  if ($('chart-box').hidden) return;
  // Drawn again only when a figure, the hour or the size changed.
  const nowHour = localParts(serverNow()).getHours();
  const key = hours.join(',') + '|' + unseen + '|' + nowHour + '|' + T.calls(2);
  if (key === drawn && force !== true) return;
  drawn = key;
  drawHours($('chart'), hours, nowHour, unseen);
}

// The tone, made in the page: no sound file. A browser plays it only once the
// page may play sound: after a click on it, or when started to allow it.
let audio = null;
function tone() {
  if (!audio) return;
  if (audio.state === 'suspended') audio.resume();
  const start = audio.currentTime;
  const oscillator = audio.createOscillator(), gain = audio.createGain();
  oscillator.type = 'sine';
  oscillator.frequency.setValueAtTime(880, start);
  oscillator.frequency.setValueAtTime(660, start + 0.2);
  gain.gain.setValueAtTime(0.0001, start);
  gain.gain.exponentialRampToValueAtTime(0.4, start + 0.02);
  gain.gain.setValueAtTime(0.4, start + 0.35);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.45);
  oscillator.connect(gain).connect(audio.destination);
  oscillator.start(start);
  oscillator.stop(start + 0.5);
}
function soundLabel() {
  if (!sound) return;
  $('sound').hidden = false;
  setText($('sound'), audio && audio.state === 'running' ? T.soundOn : T.soundBlocked);
}
if (sound) {
  try {
    audio = new AudioContext();
    audio.onstatechange = soundLabel;
  } catch (e) {
    audio = null;
  }
  const allow = () => { if (audio && audio.state === 'suspended') audio.resume(); };
  $('sound').addEventListener('click', allow);
  document.addEventListener('keydown', allow);
}

useLanguage('nl');
sortLink();
soundLabel();
if (view) $('history').href = '/dag?' + view;
connect();
window.addEventListener('resize', () => {
  if (slots >= 0) layout(slots);
  away();
  chart(true);
});
$('away').addEventListener('click', () => {
  awayList();
  $('away-list').showModal();
});
// A lead at a keyboard turns the pages: arrows or Page Up and Down.
document.addEventListener('keydown', (event) => {
  const step = {ArrowRight: 1, PageDown: 1, ArrowLeft: -1, PageUp: -1}[event.key];
  if (!step || pages.length < 2 || $('away-list').open) return;
  nextTurn = Date.now() + PageTurnMs;
  turnTo((page + step + pages.length) % pages.length);
  tick();
});
// One timer: once a second, just after the central's second turns, so every
// timer moves together; the page turns on the same beat.
let nextTurn = Date.now() + PageTurnMs;
function everySecond() {
  if (Date.now() >= nextTurn) {
    nextTurn = Date.now() + PageTurnMs;
    if (live && pages.length > 1) turnTo((page + 1) % pages.length);
  }
  if (live) draw();
  setTimeout(everySecond, 1000 - (serverNow() % 1000) + 20);
}
everySecond();
