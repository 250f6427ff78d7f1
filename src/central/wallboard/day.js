// SPDX-License-Identifier: MIT
// One day of the centre: calls per hour, and per agent the calls, their talk
// and hold and the first and last call, as the live board counts them. The
// day is kept in the address (?datum=), so a link shows the same day again.
'use strict';

const params = new URLSearchParams(location.search);
const site = params.get('site');
let hours = [];
let unseen = 0;

function $(id) { return document.getElementById(id); }
function query(day) {
  const q = new URLSearchParams({date: day});
  if (site) q.set('site', site);
  return q.toString();
}

function show(answer, day) {
  if (answer.config) {
    useLanguage(answer.config.language);
    utcOffsetMinutes = answer.config.utcOffsetMinutes;
  }
  hours = answer.centre || [];
  unseen = answer.unseen || 0;
  drawHours($('chart'), hours, -1, unseen);
  const body = $('agents').tBodies[0];
  body.replaceChildren();
  const agents = (answer.agents || []).slice().sort((a, b) => (b.calls - a.calls) || a.initials.localeCompare(b.initials));
  const time = (seconds) => (seconds == null ? '–' : duration(seconds));
  for (const agent of agents) {
    const row = document.createElement('tr');
    // An agent is one set of initials on one desk; the calls the central did not see are in the total, in no hour.
    const cells = [agent.initials || '–', agent.desk ?? (agent.desks || []).join(', '), String(agent.calls),
                   agent.unseen > 0 ? String(agent.unseen) : '–', time(agent.average), time(agent.longest),
                   time(agent.averageHold), agent.measuredCalls > 0 ? String(agent.holds) : '–',
                   time(agent.averageHandle),
                   agent.first == null ? '–' : timeOfDay(agent.first, false),
                   agent.last == null ? '–' : timeOfDay(agent.last, false)];
    for (const text of cells) row.append(el('td', null, text));
    // The agent's calls per hour, where the pointer rests on their count.
    const perHour = (agent.hours || []).map((n, h) => (n > 0 ? two(h) + ':00 ' + n : '')).filter((t) => t);
    if (perHour.length > 0) row.cells[2].title = T.perHour + ': ' + perHour.join(', ');
    body.append(row);
  }
  $('status').textContent = agents.length === 0 ? T.noRecords : '';
  // For a Dutch spreadsheet on a Dutch page; plain commas and points on an English one.
  const form = T === TEXTS.en ? '' : '&format=excel';
  $('calls').href = '/api/calls.csv?' + query(day) + form;
  $('csv').href = '/api/records.csv?' + query(day) + form;
}

function load(day) {
  $('status').textContent = T.loading;
  fetch('/api/day?' + query(day), {cache: 'no-store'}).then((answer) => {
    if (answer.status === 503) throw new Error(T.storeBusy);
    return answer.json().then((body) => {
      if (!answer.ok) throw new Error(body.error || answer.statusText);
      show(body, day);
    });
  }).catch((error) => { $('status').textContent = error.message; });
}

fetch('/api/config', {cache: 'no-store'}).then((answer) => answer.json()).then((config) => {
  useLanguage(config.language);
  utcOffsetMinutes = config.utcOffsetMinutes;
  const today = config.localNow.slice(0, 10);
  const day = params.get('datum') || today;
  $('date').max = today;
  $('date').value = day;
  $('date').addEventListener('change', () => {
    if (!$('date').value) return;
    const next = new URLSearchParams(location.search);
    next.set('datum', $('date').value);
    location.search = next.toString();
  });
  if (site) $('back').href = '/?site=' + encodeURIComponent(site);
  load(day);
});
window.addEventListener('resize', () => drawHours($('chart'), hours, -1, unseen));
