// SPDX-License-Identifier: MIT
// The day report: per agent the calls, their talk and hold and the first and
// last call, each team's figures and the total, as the central counts them
// (the page adds nothing up itself), with the calls per hour or per 15 or 30
// minutes as columns. A click on a column's head sorts by it. The day, the
// interval and the team are kept in the address (?datum=, ?per=, ?team=), so a
// link shows the same report again.
'use strict';

const params = new URLSearchParams(location.search);
const site = params.get('site');
const team = params.get('team');
let answer = null;
let day = '';
/// The column sorted by, and which way; null: the central's order (by team, then by name).
let sorted = {key: null, descending: false};

function $(id) { return document.getElementById(id); }
function query(day) {
  const q = new URLSearchParams({date: day});
  if (site) q.set('site', site);
  if (team) q.set('team', team);
  return q.toString();
}

const time = (seconds) => (seconds == null ? '–' : duration(seconds));
const count = (n) => (n == null ? '–' : String(n));
const clock = (ms) => (ms == null ? '–' : timeOfDay(ms, false));
/// What a row shows of its figures; null where no call tells it.
const FIGURES = [
  {key: 'calls', title: 'callsHeader', value: (f) => f.calls, show: count},
  {key: 'unseen', title: 'unseen', value: (f) => (f.unseen > 0 ? f.unseen : null), show: count},
  {key: 'average', title: 'averageTalk', value: (f) => (f.calls > 0 ? f.average : null), show: time},
  {key: 'averageHold', title: 'averageHold', value: (f) => f.averageHold, show: time},
  {key: 'holds', title: 'holdsHeader', value: (f) => (f.measuredCalls > 0 ? f.holds : null), show: count},
  {key: 'averageHandle', title: 'averageHandle', value: (f) => f.averageHandle, show: time},
  {key: 'longest', title: 'longestHeader', value: (f) => f.longest, show: time},
  {key: 'first', title: 'firstCall', value: (f) => f.first, show: clock},
  {key: 'last', title: 'lastCall', value: (f) => f.last, show: clock},
];

/// The minutes of one column of calls: 60, 30 or 15.
function interval() {
  const asked = Number($('interval').value);
  return asked === 15 || asked === 30 ? asked : 60;
}

/// The columns of calls per interval: from the first hour with calls to the last.
function slotColumns(total) {
  const hours = total.hours || [];
  const busy = hours.map((n, h) => (n > 0 ? h : -1)).filter((h) => h >= 0);
  if (busy.length === 0) return [];
  const step = interval() / 15, columns = [];
  for (let q = busy[0] * 4; q < (busy[busy.length - 1] + 1) * 4; q += step) {
    columns.push({key: 'q' + q, label: two(Math.floor(q / 4)) + ':' + two((q % 4) * 15), slot: true,
                  value: (f) => (f.quarters || []).slice(q, q + step).reduce((a, b) => a + b, 0), show: count});
  }
  return columns;
}

function hasTeams() {
  const teams = answer.teams || [];
  return teams.length > 1 || (teams.length === 1 && teams[0].team !== '');
}

/// Every column: who, then the figures, then the calls per interval.
function columns() {
  const who = [
    {key: 'agent', title: 'agent', text: (r) => r.label},
    {key: 'team', title: 'teamHeader', text: (r) => r.team, hidden: !hasTeams()},
    {key: 'workplace', title: 'workplace', text: (r) => r.workplace},
  ];
  return who.filter((c) => !c.hidden).concat(FIGURES, slotColumns(answer.total || {}));
}

/// Orders two rows by the sorted column; empty values last either way, then the central's order.
function compare(column, a, b) {
  if (!column) return a.order - b.order;
  const x = column.text ? column.text(a) : column.value(a.figures);
  const y = column.text ? column.text(b) : column.value(b.figures);
  const empty = (v) => v == null || v === '';
  if (empty(x) || empty(y)) return (empty(x) - empty(y)) || a.order - b.order;
  const order = column.text ? x.localeCompare(y, undefined, {numeric: true, sensitivity: 'base'}) : x - y;
  return (sorted.descending ? -order : order) || a.order - b.order;
}

function agentRow(agent, order) {
  return {kind: 'agent', order, label: agent.name || agent.initials || '–', name: agent.name,
          initials: agent.initials, team: agent.team || '', desk: agent.desk,
          workplace: agent.place || agent.desk, figures: agent};
}

function cellsOf(row, shown) {
  const tr = el('tr', row.kind === 'agent' ? null : row.kind);
  for (const column of shown) {
    let td;
    if (column.key === 'agent') {
      td = el('td', null, row.label);
      // The name, and the initials the desk shows beside it.
      if (row.name && row.initials) td.append(' ', el('span', 'initials', row.initials));
    } else if (column.text) {
      td = el('td', null, column.text(row) || (row.kind === 'agent' ? '–' : ''));
      if (column.key === 'workplace' && row.kind === 'agent' && row.workplace !== row.desk) td.title = row.desk;
    } else {
      td = el('td', column.slot ? 'slot' : 'number', column.show(column.value(row.figures)));
    }
    tr.append(td);
  }
  return tr;
}

function headRow(shown) {
  const row = $('agents').tHead.rows[0];
  row.replaceChildren();
  for (const column of shown) {
    const th = el('th', column.slot ? 'slot' : (column.text ? null : 'number'));
    const button = el('button', null, column.label || T[column.title]);
    button.type = 'button';
    button.title = T.sortBy;
    button.addEventListener('click', () => {
      // Again on the same column: the other way. Figures start with the largest, texts from A.
      sorted = sorted.key === column.key ? {key: column.key, descending: !sorted.descending}
                                         : {key: column.key, descending: !column.text};
      render();
    });
    th.append(button);
    if (sorted.key === column.key) th.setAttribute('aria-sort', sorted.descending ? 'descending' : 'ascending');
    row.append(th);
  }
}

function render() {
  const shown = columns();
  const column = shown.find((c) => c.key === sorted.key) || null;
  headRow(shown);
  const rows = (answer.agents || []).map(agentRow);
  const body = $('agents').tBodies[0];
  body.replaceChildren();
  if ($('by-team').checked && hasTeams()) {
    // Each team's agents, then the team's figures; the teams in the same order as their rows.
    const teams = (answer.teams || []).map((t, i) => ({kind: 'subtotal', order: i, team: t.team, figures: t,
                                                        label: T.teamRow(t.team || T.noTeam),
                                                        workplace: T.agents(t.agents)}));
    teams.sort((a, b) => compare(column && (column.key === 'agent' ? null : column), a, b));
    for (const t of teams) {
      for (const row of rows.filter((r) => r.team === t.team).sort((a, b) => compare(column, a, b)))
        body.append(cellsOf(row, shown));
      body.append(cellsOf(t, shown));
    }
  } else {
    for (const row of rows.sort((a, b) => compare(column, a, b))) body.append(cellsOf(row, shown));
  }
  const total = $('agents').tBodies[1];
  total.replaceChildren();
  if (rows.length > 0) {
    total.append(cellsOf({kind: 'total', label: T.total, team: '', workplace: T.agents(rows.length),
                          figures: answer.total}, shown));
  }
  $('agents').classList.toggle('many', shown.length > 30);
}

function show(body) {
  if (body.config) {
    useLanguage(body.config.language);
    utcOffsetMinutes = body.config.utcOffsetMinutes;
  }
  answer = body;
  drawHours($('chart'), answer.centre || [], -1, answer.unseen || 0);
  $('by-team-box').hidden = !hasTeams();
  $('what').textContent = '– ' + day + (team ? ' · ' + T.teamRow(team) : '')
    + (site ? ' · ' + (site === 'all' ? T.allSites : site) : '');
  render();
  $('status').textContent = (answer.agents || []).length === 0 ? T.noRecords : '';
  // For a Dutch spreadsheet on a Dutch page; plain commas and points on an English one.
  const form = T === TEXTS.en ? '' : '&format=excel';
  $('sheet').href = '/api/day.csv?' + query(day) + '&interval=' + interval() + form;
  $('calls').href = '/api/calls.csv?' + query(day) + form;
  $('csv').href = '/api/records.csv?' + query(day) + form;
}

function load() {
  $('status').textContent = T.loading;
  fetch('/api/day?' + query(day), {cache: 'no-store'}).then((reply) => {
    if (reply.status === 503) throw new Error(T.storeBusy);
    return reply.json().then((body) => {
      if (!reply.ok) throw new Error(body.error || reply.statusText);
      show(body);
    });
  }).catch((error) => { $('status').textContent = error.message; });
}

/// Keeps a choice in the address, so the link shows the same report.
function remember(name, value) {
  const next = new URLSearchParams(location.search);
  next.set(name, value);
  history.replaceState(null, '', '?' + next.toString());
}

fetch('/api/config', {cache: 'no-store'}).then((reply) => reply.json()).then((config) => {
  useLanguage(config.language);
  utcOffsetMinutes = config.utcOffsetMinutes;
  const today = config.localNow.slice(0, 10);
  day = params.get('datum') || today;
  $('date').max = today;
  $('date').value = day;
  $('date').addEventListener('change', () => {
    if (!$('date').value) return;
    const next = new URLSearchParams(location.search);
    next.set('datum', $('date').value);
    location.search = next.toString();
  });
  if (['15', '30', '60'].includes(params.get('per'))) $('interval').value = params.get('per');
  $('interval').addEventListener('change', () => {
    remember('per', interval());
    if (answer) show(answer);
  });
  $('by-team').addEventListener('change', () => { if (answer) render(); });
  $('print').addEventListener('click', () => window.print());
  const back = new URLSearchParams();
  if (site) back.set('site', site);
  if (team) back.set('team', team);
  if (back.toString()) $('back').href = '/?' + back.toString();
  load();
});
window.addEventListener('resize', () => { if (answer) drawHours($('chart'), answer.centre || [], -1, answer.unseen || 0); });
