// SPDX-License-Identifier: MIT
// Every text of the board's pages, in the board's languages: one table, so a
// word is changed in one place. A function takes a count for singular/plural.
'use strict';

const TEXTS = {
  nl: {
    title: 'Orlavid-overzicht',
    sortByName: 'op team en naam',
    sortByState: 'op status',
    history: 'eerdere dagen',
    today: 'vandaag',
    inCall: 'in gesprek',
    onHold: 'in de wacht',
    free: 'vrij',
    offline: 'niet verbonden',
    offlineSince: 'niet verbonden sinds',
    otherSite: 'andere vestiging',
    longCall: 'lang gesprek',
    veryLongCall: 'te lang gesprek',
    longHold: 'lang in de wacht',
    veryLongHold: 'te lang in de wacht',
    longest: 'langste gesprek nu',
    callsToday: 'calls vandaag',
    average: 'gemiddelde duur',
    averageShort: 'gemiddeld',
    empty: 'Vandaag nog geen medewerkers.',
    allSites: 'alle vestigingen',
    page: (n, of) => 'pagina ' + n + ' van ' + of,
    calls: (n) => n + (n === 1 ? ' call' : ' calls'),
    noAlarm: 'geen alarm',
    alarmLabel: 'Medewerkers in alarm, langste eerst',
    more: (n) => '+ ' + n + ' meer',
    awayLine: 'niet verbonden:',
    awayOne: (who, since) => who + ' sinds ' + since,
    awayMore: (n) => '… en ' + n + ' meer',
    awayList: 'lijst',
    awayTitle: 'Niet verbonden',
    awayNone: 'Iedereen is verbonden.',
    team: 'team',
    place: 'plaats',
    since: 'sinds',
    close: 'sluiten',
    soundOn: 'geluid aan',
    soundBlocked: 'klik hier voor geluid',
    lastActivity: 'laatste activiteit',
    lost: (since) => 'Verbinding met de centrale PC verbroken sinds ' + since + ' — opnieuw verbinden…',
    refused: (at) => 'Geen toegang: de sleutel klopt niet meer. Open het overzicht opnieuw met de link die u van de '
      + 'beheerder kreeg. Het overzicht probeert het elke minuut opnieuw (volgende keer ' + at + ').',
    chartLabel: 'Calls per uur',
    chartToday: 'Calls per uur vandaag',
    clockLabel: 'Tijd op de centrale PC',
    centreLabel: 'Totaal van de centrale',
    agentsLabel: 'Medewerkers',
    hourTitle: (from, to, n) => from + ':00–' + to + ':00: ' + TEXTS.nl.calls(n),
    unseen: 'buiten beeld',
    unseenTitle: (n) => TEXTS.nl.calls(n) + ' buiten beeld: de centrale zag ze niet, ze tellen in geen uur',
    workplace: 'werkplek',
    dayTitle: 'Orlavid – dagrapport',
    day: 'dag',
    show: 'tonen',
    back: 'naar het overzicht',
    callsCsv: 'lijst van calls (CSV voor Excel)',
    recordsCsv: 'registraties van deze dag (CSV voor Excel)',
    agent: 'medewerker',
    callsHeader: 'calls',
    averageTalk: 'gem. gespreksduur',
    longestHeader: 'langste',
    averageHold: 'gem. wachttijd',
    holdsHeader: 'keer in de wacht',
    averageHandle: 'gem. afhandeltijd',
    firstCall: 'eerste gesprek',
    lastCall: 'laatste gesprek',
    perHour: 'per uur',
    daySheet: 'dagrapport (CSV voor Excel)',
    callsPer: 'calls per',
    perHourOption: 'uur',
    perHalfHourOption: '30 minuten',
    perQuarterOption: '15 minuten',
    byTeam: 'per team',
    print: 'afdrukken',
    sortBy: 'sorteren op deze kolom',
    teamHeader: 'team',
    teamRow: (team) => 'team ' + team,
    noTeam: 'zonder team',
    total: 'totaal',
    agents: (n) => n + (n === 1 ? ' medewerker' : ' medewerkers'),
    noRecords: 'Geen calls op deze dag.',
    storeBusy: 'De centrale kan deze dag nu niet lezen; probeer het zo opnieuw.',
    loading: 'bezig met lezen…',
  },
  en: {
    title: 'Orlavid overview',
    sortByName: 'by team and name',
    sortByState: 'by state',
    history: 'earlier days',
    today: 'today',
    inCall: 'in a call',
    onHold: 'on hold',
    free: 'free',
    offline: 'offline',
    offlineSince: 'offline since',
    otherSite: 'other site',
    longCall: 'long call',
    veryLongCall: 'very long call',
    longHold: 'long hold',
    veryLongHold: 'very long hold',
    longest: 'longest call now',
    callsToday: 'calls today',
    average: 'average length',
    averageShort: 'average',
    empty: 'No agents yet today.',
    allSites: 'all sites',
    page: (n, of) => 'page ' + n + ' of ' + of,
    calls: (n) => n + (n === 1 ? ' call' : ' calls'),
    noAlarm: 'no alarm',
    alarmLabel: 'Agents in alarm, longest first',
    more: (n) => '+ ' + n + ' more',
    awayLine: 'offline:',
    awayOne: (who, since) => who + ' since ' + since,
    awayMore: (n) => '… and ' + n + ' more',
    awayList: 'list',
    awayTitle: 'Offline',
    awayNone: 'Everyone is connected.',
    team: 'team',
    place: 'place',
    since: 'since',
    close: 'close',
    soundOn: 'sound on',
    soundBlocked: 'click here for sound',
    lastActivity: 'last activity',
    lost: (since) => 'Connection to the central PC lost since ' + since + ' — reconnecting…',
    refused: (at) => 'No access: the token is no longer valid. Open the overview again with the link you got from the '
      + 'administrator. The overview tries again every minute (next at ' + at + ').',
    chartLabel: 'Calls per hour',
    chartToday: 'Calls per hour today',
    clockLabel: 'Time at the central PC',
    centreLabel: 'Centre totals',
    agentsLabel: 'Agents',
    hourTitle: (from, to, n) => from + ':00–' + to + ':00: ' + TEXTS.en.calls(n),
    unseen: 'not seen',
    unseenTitle: (n) => TEXTS.en.calls(n) + ' not seen by the central: counted in no hour',
    workplace: 'desk',
    dayTitle: 'Orlavid – day report',
    day: 'day',
    show: 'show',
    back: 'to the overview',
    callsCsv: 'call list (CSV)',
    recordsCsv: 'this day\'s records (CSV)',
    agent: 'agent',
    callsHeader: 'calls',
    averageTalk: 'average talk',
    longestHeader: 'longest',
    averageHold: 'average hold',
    holdsHeader: 'holds',
    averageHandle: 'average handle time',
    firstCall: 'first call',
    lastCall: 'last call',
    perHour: 'per hour',
    daySheet: 'day report (CSV)',
    callsPer: 'calls per',
    perHourOption: 'hour',
    perHalfHourOption: '30 minutes',
    perQuarterOption: '15 minutes',
    byTeam: 'by team',
    print: 'print',
    sortBy: 'sort by this column',
    teamHeader: 'team',
    teamRow: (team) => 'team ' + team,
    noTeam: 'no team',
    total: 'total',
    agents: (n) => n + (n === 1 ? ' agent' : ' agents'),
    noRecords: 'No calls on this day.',
    storeBusy: 'The central cannot read this day now; try again in a moment.',
    loading: 'reading…',
  },
};

let T = TEXTS.nl;

/// Sets the page's language: every element marked data-text, and every
/// aria-label marked data-label (what a screen reader says).
function useLanguage(language) {
  T = TEXTS[language] || TEXTS.nl;
  document.documentElement.lang = TEXTS[language] ? language : 'nl';
  for (const e of document.querySelectorAll('[data-text]')) {
    const text = T[e.dataset.text];
    if (typeof text === 'string') e.textContent = text;
  }
  for (const e of document.querySelectorAll('[data-label]')) {
    const text = T[e.dataset.label];
    if (typeof text === 'string') e.setAttribute('aria-label', text);
  }
}

/// The central's local time: the page keeps its offset from UTC as the central sent it.
let utcOffsetMinutes = null;
function localParts(ms) {
  if (utcOffsetMinutes === null) return new Date(ms);
  const d = new Date(ms + utcOffsetMinutes * 60000);
  return {getHours: () => d.getUTCHours(), getMinutes: () => d.getUTCMinutes(), getSeconds: () => d.getUTCSeconds(),
          getFullYear: () => d.getUTCFullYear(), getMonth: () => d.getUTCMonth(), getDate: () => d.getUTCDate()};
}
function two(n) { return (n < 10 ? '0' : '') + n; }
function duration(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  return h > 0 ? h + ':' + two(m) + ':' + two(s) : m + ':' + two(s);
}
function timeOfDay(ms, seconds) {
  const d = localParts(ms);
  return two(d.getHours()) + ':' + two(d.getMinutes()) + (seconds === false ? '' : ':' + two(d.getSeconds()));
}
function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
const SVG = 'http://www.w3.org/2000/svg';
function svg(tag, attributes, text) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

/// The calls per hour as bars in @p box, the hour @p nowHour marked (-1: none),
/// and apart from them, labelled, the @p unseen calls that are in no hour.
function drawHours(box, hours, nowHour, unseen) {
  // The working day, 8 to 19 h, widened to any hour with calls.
  let first = 8, last = 19;
  hours.forEach((n, h) => { if (n > 0) { first = Math.min(first, h); last = Math.max(last, h); } });
  box.replaceChildren();
  // Drawn in the box's own pixels, so the figures are never stretched.
  const width = box.clientWidth || 960, height = box.clientHeight || 160;
  const font = Math.max(12, Math.round(window.innerHeight * 0.024));
  box.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
  // The calls in no hour get a bar of their own at the end, two hours wide for its label.
  const apart = unseen > 0 ? 2 : 0;
  const count = last - first + 1 + apart, top = font + 4, bottom = font + 8;
  const slot = width / count, max = Math.max(1, unseen || 0, ...hours.slice(first, last + 1));
  for (let h = first; h <= last; ++h) {
    const n = hours[h] || 0;
    const x = (h - first) * slot;
    const barHeight = Math.max(0, (height - top - bottom) * n / max);
    const bar = svg('rect', {x: x + slot * 0.15, y: height - bottom - barHeight, width: slot * 0.7,
                              height: barHeight, class: h === nowHour ? 'bar now' : 'bar'});
    bar.append(svg('title', {}, T.hourTitle(h, h + 1, n)));
    box.append(bar);
    if (n > 0) box.append(svg('text', {x: x + slot / 2, y: height - bottom - barHeight - 4, 'text-anchor': 'middle',
                                       class: 'count', 'font-size': font}, String(n)));
    box.append(svg('text', {x: x + slot / 2, y: height - 4, 'text-anchor': 'middle', 'font-size': font}, String(h)));
  }
  if (apart) {
    const x = (last - first + 1) * slot, middle = x + slot * apart / 2;
    const barHeight = Math.max(0, (height - top - bottom) * unseen / max);
    const bar = svg('rect', {x: x + slot * 0.5, y: height - bottom - barHeight, width: slot, height: barHeight,
                             class: 'bar unseen'});
    bar.append(svg('title', {}, T.unseenTitle(unseen)));
    box.append(bar,
               svg('text', {x: middle, y: height - bottom - barHeight - 4, 'text-anchor': 'middle', class: 'count unseen',
                            'font-size': font}, String(unseen)),
               svg('text', {x: middle, y: height - 4, 'text-anchor': 'middle', class: 'unseen', 'font-size': font},
                   T.unseen));
  }
}
