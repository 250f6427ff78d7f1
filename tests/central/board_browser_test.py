#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The wallboard in a real headless Chromium (Debian's chromium and
chromedriver, driven by python3-selenium): a desk sends a record and the
board shows it (how soon is printed); initials that look like markup appear
as text; a browser without the token is refused in plain words; a desk gone
leaves the cards for the line at the foot. Then the floor, as a TV shows it:
8, 40, 60 and 120 desks, and 40 with names of 12 characters, on 1920x1080 and
1280x720, each page turned once round: no scroll bar, no text clipped, every
agent exactly once, the time in state and the state at least 3.8 % of the
screen's height, the name larger, the calls and the average at least 3 %; a
small floor on one page, a large one in pages that turn by themselves; no card
moves when a third of the floor changes state. A long call turns amber then
red at the thresholds set (and at the defaults, for calls whose time returning
desks tell), each state has a colour of its own over the whole card, the strip
of alarms lists the red agents longest first, ?geluid=aan sounds one tone as
each turns red and the board is silent without it; the times are the
central's; a lost central dims the page and stops its clocks under a banner
that covers no card; a changed token says so and the page tries again each
minute; the page of a past day shows that day's table, its record log and its
call list; and today's board in English sorts by name or by state as its
address says. Then the day report of 80 agents in three teams of a roster:
names, teams and places, each team's and the total row the rows added up and
the total the live board's, the calls per hour and per 15 minutes, sorted by a
click on a column's head, and printed on one A4 landscape page per 40 agents.

With --screenshot FILE it instead shows the board as a TV in the afternoon
and saves pictures of it with 8, 40 and 120 agents and of its strip of alarms
(docs/wallboard.png, -40.png, -120.png, -alarm.png); with --day-screenshot FILE, a picture of
the day report of three teams (docs/day-report.png).

A missing tool fails the test loudly: CI installs everything.
"""

import argparse
import base64
import json
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
TOKEN = "board-test-token"
# How long the test waits for what must come: the program's start, the page,
# a change on it. It costs nothing when things come at once and leaves a busy
# machine, or a sanitizer build, all the time it needs.
PATIENCE = 30
# How late a record may show on the board before the test fails. The board is
# to show it within a second, and the benchmark of record to board holds that
# figure; this test prints what it measures. It fails only beyond five seconds,
# which no pause of a busy machine comes near, and which a board that misses
# the record (showing it only when the page loads again, or never) does not meet.
BOARD_BOUND = 5.0
# What orlavid-central writes first to every desk: a desk that reads it may use the extended records.
GREETING = b"\x1bORLAVID 1\r\n"
# The chart's calls in no hour, read in one go (the chart may be drawn again between two reads of the driver).
UNSEEN = "return [...document.querySelectorAll('#chart text.unseen')].map((e) => e.textContent)"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError as error:
    fail(f"python3-selenium is missing ({error}): apt-get install python3-selenium")
for tool in (CHROMIUM, CHROMEDRIVER):
    if not os.access(tool, os.X_OK):
        fail(f"{tool} is missing: apt-get install chromium chromium-driver")


class Central:
    """orlavid-central in a process of its own, on ports the system chooses."""

    def __init__(self, program, folder, *extra, env=None, http_port=0):
        self.log = []
        self.process = subprocess.Popen(
            [program, "--listen", "127.0.0.1:0", "--http", f"127.0.0.1:{http_port}",
             "--database", os.path.join(folder, "central.sqlite"), *extra],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
        threading.Thread(target=self._read, daemon=True).start()
        deadline = time.monotonic() + PATIENCE
        self.desk_port = self.http_port = None
        while time.monotonic() < deadline and not (self.desk_port and self.http_port):
            text = "".join(self.log)
            desks = re.search(r"listening for desks on \S+ port (\d+)", text)
            board = re.search(r"board at http://[^:]+:(\d+)/", text)
            self.desk_port = desks and int(desks.group(1))
            self.http_port = board and int(board.group(1))
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        if not (self.desk_port and self.http_port):
            fail("orlavid-central did not start: " + "".join(self.log))

    def _read(self):
        for line in self.process.stderr:
            self.log.append(line)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()


def desk(port, address):
    """A desk's connection from its own loopback address."""
    connection = socket.socket()
    connection.bind((address, 0))
    connection.connect(("127.0.0.1", port))
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return connection


def browser(folder, env_tz=None):
    """A headless Chromium; its zone is @p env_tz, else this process's."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1600,820", "--hide-scrollbars",
                 "--autoplay-policy=no-user-gesture-required",
                 f"--user-data-dir={os.path.join(folder, 'profile')}"):
        options.add_argument(flag)
    env = dict(os.environ)
    if env_tz:
        env["TZ"] = env_tz
    service = Service(CHROMEDRIVER, env=env)
    return webdriver.Chrome(service=service, options=options)


def test(program):
    folder = tempfile.mkdtemp(prefix="orlavid-board-")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"))
    central = Central(program, folder, "--token", TOKEN, env=env)
    driver = None
    try:
        base = f"http://127.0.0.1:{central.http_port}"
        try:
            urllib.request.urlopen(base + "/api/desks", timeout=5)
            fail("/api/desks answered without the token")
        except urllib.error.HTTPError as error:
            if error.code != 401:
                fail(f"/api/desks without the token answered {error.code}, not 401")

        driver = browser(folder)
        driver.set_page_load_timeout(PATIENCE)
        # Without the token: refused in plain words, no board.
        driver.get(base + "/")
        refused = driver.find_element(By.TAG_NAME, "body").text
        if "Geen toegang. Open het overzicht met de link die u van de beheerder kreeg" not in refused \
                or "Authorization" in refused:
            fail("the board without its token was not refused in plain words: " + refused[:300])
        if driver.find_elements(By.ID, "desks"):
            fail("the board showed without its token")

        # The one link a TV opens: the token becomes a cookie and leaves the address.
        driver.get(base + "/?token=" + TOKEN)
        if driver.current_url != base + "/":
            fail("the token stayed in the address: " + driver.current_url)
        wait = WebDriverWait(driver, PATIENCE, poll_frequency=0.02)
        wait.until(lambda d: d.find_element(By.ID, "offline").get_attribute("hidden") is not None
                   and d.find_element(By.ID, "empty").is_displayed())

        # A desk starts a call on line 2: the board shows it.
        agent = desk(central.desk_port, "127.0.0.21")
        sent = time.monotonic()
        agent.sendall(b"li01100:00")
        selector = '[data-desk="127.0.0.21"][data-state="call"] .timer'
        try:
            WebDriverWait(driver, BOARD_BOUND, poll_frequency=0.02).until(
                lambda d: d.find_elements(By.CSS_SELECTOR, selector))
        except TimeoutException:
            fail(f"the call did not show on the board within {BOARD_BOUND:.0f} s")
        shown = time.monotonic() - sent
        state = driver.find_element(By.CSS_SELECTOR, '[data-desk="127.0.0.21"] .state').text
        if state != "in gesprek":
            fail("the open call shows as " + repr(state))
        # No call ended yet: no average, and no 0:00 standing for one.
        figures = driver.find_element(By.CSS_SELECTOR, '[data-desk="127.0.0.21"] .figures').text
        if figures.split() != ["0", "calls", "gemiddeld", "–"]:
            fail("a desk without calls shows " + repr(figures))
        print(f"record -> board: {shown * 1000:.0f} ms")
        # ... and counts up in the browser.
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, selector).text.endswith("0:01"))

        # Initials that look like markup are shown as those very characters.
        markup = "<img src=x onerror=alert(1)>"
        sent = time.monotonic()
        agent.sendall(markup.encode() + b"00101:05li00100:00")
        initials = '[data-desk="127.0.0.21"] .name'
        try:
            WebDriverWait(driver, BOARD_BOUND, poll_frequency=0.02).until(
                lambda d: d.find_element(By.CSS_SELECTOR, initials).text == markup)
        except TimeoutException:
            fail("the initials show as " + repr(driver.find_element(By.CSS_SELECTOR, initials).text))
        print(f"record -> board: {(time.monotonic() - sent) * 1000:.0f} ms")
        if driver.execute_script("return document.querySelectorAll('img').length") != 0:
            fail("the initials became an element")
        try:
            driver.switch_to.alert
            fail("the initials ran a script")
        except NoAlertPresentException:
            pass
        wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, selector))
        if driver.find_element(By.ID, "centre-calls").text != "1":
            fail("the centre's calls show " + driver.find_element(By.ID, "centre-calls").text)
        if driver.find_element(By.CSS_SELECTOR, '[data-desk="127.0.0.21"] .average').text.split()[-1] != "1:05":
            fail("the average is not 1:05")
        if not driver.find_elements(By.CSS_SELECTOR, "#chart rect.bar"):
            fail("no bar chart")
        # Everything came from the program itself.
        sources = driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)")
        foreign = [s for s in sources if not s.startswith(base) and not s.startswith(base.replace("http", "ws"))]
        if foreign:
            fail("the page loaded from elsewhere: " + ", ".join(foreign))
        if TOKEN in "".join(central.log):
            fail("the token was logged")
        # Gone: its card leaves the cards for the line at the foot, named and since when.
        agent.close()
        try:
            wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, '[data-desk="127.0.0.21"]')
                       and re.fullmatch(re.escape("niet verbonden: " + markup) + r" sinds \d\d:\d\d lijst",
                                        d.find_element(By.ID, "away").text))
        except TimeoutException:
            fail("the desk gone shows at the foot as " + repr(driver.find_element(By.ID, "away").text))
        # The line opens the whole list: name, team, place (or desk) and since when.
        driver.find_element(By.ID, "away").click()
        rows = driver.execute_script("return document.getElementById('away-list').open && [...document"
                                     ".querySelectorAll('#away-list tbody tr')].map((r) => r.innerText.split('\\t'))")
        if not rows or len(rows) != 1 or rows[0][:3] != [markup, "–", "127.0.0.21"] \
                or not re.fullmatch(r"\d\d:\d\d", rows[0][3]):
            fail(f"the list of those not connected reads {rows}")
        driver.find_element(By.CSS_SELECTOR, "#away-list button").click()

        # A desk on the extended link: it reads the central's greeting, says it had
        # made 4 calls already today (3 of them the central never saw), holds a line,
        # starts another and holds that one too.
        extended = desk(central.desk_port, "127.0.0.22")
        extended.settimeout(PATIENCE)
        greeting = b""
        while len(greeting) < len(GREETING):
            part = extended.recv(len(GREETING) - len(greeting))
            if not part:
                break
            greeting += part
        if greeting != GREETING:
            fail(f"the central greeted with {greeting!r}")
        extended.sendall(b"HI00402:00li00000:00li01000:00\x1bh 0\nli01100:00\x1bh 1\n")
        held = '[data-desk="127.0.0.22"][data-state="hold"]'
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, held + " .timer")
                   and d.find_element(By.CSS_SELECTOR, held + " .timer").text.endswith("0:01"))
        word = driver.find_element(By.CSS_SELECTOR, held + " .state").text
        if word != "in de wacht":
            fail("the held line shows as " + repr(word))
        # The tile counts the agents on hold: one agent, with two lines held.
        wait.until(lambda d: d.find_element(By.ID, "centre-held").text == "1")
        request = urllib.request.Request(base + "/api/desks", headers={"Authorization": "Bearer " + TOKEN})
        board = json.load(urllib.request.urlopen(request, timeout=PATIENCE))
        if (board["centre"]["held"], board["centre"]["agents"]["holding"]) != (2, 1):
            fail(f"the central counts {board['centre']['held']} lines held by "
                 f"{board['centre']['agents']['holding']} agents, not 2 by 1")
        tiles = [driver.find_element(By.ID, "centre-" + tile).text for tile in ("incall", "held", "free", "offline")]
        if sum(map(int, tiles)) != len(board["desks"]):
            fail(f"the tiles {tiles} do not add up to the {len(board['desks'])} agents")
        unseen = board["unseen"]
        if unseen != 3:
            fail(f"the central counts {unseen} calls it did not see")
        wait.until(lambda d: d.execute_script(UNSEEN) == [str(unseen), "buiten beeld"])
        print(f"held line shown held, {unseen} calls apart as 'buiten beeld'")
        extended.close()
        print("PASS: board in Chromium")
    finally:
        if driver:
            driver.quit()
        central.stop()
        shutil.rmtree(folder, ignore_errors=True)


def fill(port, count, first_call_every=3, first=0):
    """@p count desks on the floor from its desk @p first on, each with a day's summary; every few are in a call."""
    desks = []
    for i in range(first, first + count):
        connection = desk(port, desk_address(i))
        record = f"{initials_of(i)}{1 + i % 20:03d}03:{i % 60:02d}".encode()
        if first_call_every and i % first_call_every == 0:
            record += b"li01000:00"
        connection.sendall(record)
        desks.append(connection)
    return desks


def initials_of(i):
    """The initials at the floor's desk @p i."""
    return chr(65 + i % 26) + chr(65 + (i * 7 + i // 26) % 26)


# The floor's teams in turn, every fourth desk in none; names of 12 characters, the widest among them.
FLOOR_TEAMS = ["Noord", "Zuid", "Helpdesk", ""]
LONG_NAMES = ["Marie-Louise", "WWWWWWWWWWWW", "Jan-Willem V", "Mohammed Ali", "Sanne van Es", "Pieter-Jan K"]


def floor_roster(path, count, named):
    """A roster of the floor's first @p count desks at @p path: each desk in its team with a place, each
    agent @p named or not. Returns each desk's team."""
    lines, teams = ["# desk,address,place,team", "# agent,team,initials,name"], {}
    for i in range(count):
        team = FLOOR_TEAMS[i % len(FLOOR_TEAMS)]
        teams[desk_address(i)] = team
        if team:
            lines.append(f"desk,{desk_address(i)},P{i + 1},{team}")
        if named:
            lines.append(f"agent,{team},{initials_of(i)},{LONG_NAMES[i % len(LONG_NAMES)]}")
    with open(path, "w") as file:
        file.write("\n".join(lines) + "\n")
    return teams


def desk_address(i):
    """The loopback address of the floor's desk @p i."""
    return f"127.0.{1 + i // 200}.{1 + i % 200}"


def viewport(driver, width, height):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    WebDriverWait(driver, PATIENCE).until(lambda d: d.execute_script("return window.innerHeight") == height)


# The board as a TV sees it, page after page (turned as a lead turns them, with
# the arrow key, once round): the page's size; per page its cards, where each
# stands, and the sizes of the agents' texts; every text that does not fit its
# box (wider than the box, or out of its card); the size of the smallest text
# (the element holding each visible text node, SVG text included).
MEASURE = """
const indicator = document.getElementById('page-indicator');
const count = indicator.hidden ? 1 : Number(indicator.textContent.split(' ').pop());
const px = (e) => parseFloat(getComputedStyle(e).fontSize);
const clipped = [], pages = [];
const area = document.getElementById('desks').getBoundingClientRect();
let smallest = Infinity, smallestText = '';
function clips(e, box) {
  const r = e.getBoundingClientRect();
  return e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1 || (box && (r.left < box.left - 1 || r.right > box.right + 1
                                                      || r.top < box.top - 1 || r.bottom > box.bottom + 1));
}
for (let p = 0; p < count; ++p) {
  const texts = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    const holder = node.parentElement;
    if (!node.textContent.trim() || !holder || holder.closest('[hidden]') || holder.closest('title')) continue;
    if (holder.getClientRects().length === 0 || holder.closest('dialog')) continue;
    const size = px(holder);
    if (size < smallest) { smallest = size; smallestText = node.textContent.trim(); }
    const card = holder.closest('.desk, .team');
    const box = card ? card.getBoundingClientRect() : null;
    if (!(holder instanceof SVGElement) && clips(holder, box)) clipped.push(node.textContent.trim());
  }
  const cards = [...document.querySelectorAll('#desks .desk')].map((c) => {
    const r = c.getBoundingClientRect();
    const q = (name) => c.querySelector(name);
    return {desk: c.dataset.desk, state: c.dataset.state, alarm: c.dataset.alarm || '',
            background: getComputedStyle(c).backgroundColor, rect: [r.left, r.top, r.width, r.height],
            name: px(q('.name')), state_: px(q('.state')), timer: px(q('.timer')), calls: px(q('.calls')),
            average: px(q('.average')), timerText: q('.timer').textContent, nameText: q('.name').textContent};
  });
  const items = [...document.querySelectorAll('#desks > *')].map((e) => e.classList.contains('team')
    ? {team: e.dataset.team, counts: e.querySelector('.counts').textContent, figures: e.querySelector('.figures').textContent}
    : {desk: e.dataset.desk});
  pages.push({indicator: indicator.hidden ? '' : indicator.textContent, cards, items});
  document.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight'}));
}
const last = Math.max(0, ...[...document.querySelectorAll('#desks > *')].map((c) => c.getBoundingClientRect().bottom));
const cover = [...document.querySelectorAll('#desks > *')].reduce((sum, c) => {
  const r = c.getBoundingClientRect(); return sum + r.width * r.height; }, 0);
return {scroll: document.documentElement.scrollHeight, height: innerHeight, smallest, smallestText, clipped, pages,
        lastBottom: last, footTop: document.getElementById('away').getBoundingClientRect().top,
        cover: cover / (area.width * area.height), after: indicator.hidden ? '' : indicator.textContent};
"""


def measure(driver, where, expected):
    """The board's pages as MEASURE reads them; fails where a page scrolls, a
    text clips, or the pages do not show each of the @p expected desks once."""
    m = driver.execute_script(MEASURE)
    if m["scroll"] > m["height"] or m["lastBottom"] > m["footTop"] + 0.5:
        fail(f"{where}: the page scrolls ({m['scroll']} px) or a card reaches under the foot "
             f"({m['lastBottom']:.0f} px, the foot at {m['footTop']:.0f} px)")
    if m["clipped"]:
        fail(f"{where}: texts clipped: {m['clipped'][:8]}")
    shown = [c["desk"] for p in m["pages"] for c in p["cards"]]
    if sorted(shown) != sorted(expected):
        missing = set(expected) - set(shown)
        twice = {d for d in shown if shown.count(d) > 1}
        fail(f"{where}: one turn of {len(m['pages'])} pages shows {len(shown)} cards for {len(expected)} "
             f"agents; missing {sorted(missing)[:5]}, twice {sorted(twice)[:5]}")
    if m["after"] != m["pages"][0]["indicator"]:
        fail(f"{where}: one turn of the pages ended on {m['after']!r}, not where it began")
    return m


# The agents' texts on a TV: the time in state and the state at least 3.8 %
# of the screen's height, the calls and the average at least 3 %.
TIMER_AT_LEAST, FIGURES_AT_LEAST = 0.038, 0.03


def sizes(m, where, names_larger):
    """Fails where an agent's text is under its size on the TV; returns the smallest of each, in px."""
    cards = [c for p in m["pages"] for c in p["cards"]]
    least = {key: min(c[key] for c in cards) for key in ("name", "state_", "timer", "calls", "average")}
    height = m["height"]
    if min(least["timer"], least["state_"]) < TIMER_AT_LEAST * height:
        fail(f"{where}: the time in state or the state is {min(least['timer'], least['state_']):.1f} px, "
             f"under {TIMER_AT_LEAST:.1%} of {height} px")
    if min(least["calls"], least["average"]) < FIGURES_AT_LEAST * height:
        fail(f"{where}: the calls or the average are {min(least['calls'], least['average']):.1f} px, "
             f"under {FIGURES_AT_LEAST:.0%} of {height} px")
    if names_larger and any(c["name"] <= max(c["timer"], c["state_"]) for c in cards):
        fail(f"{where}: a name is not larger than its timer")
    return least


def in_teams(m, where, team_of, base, named):
    """Fails where the agents are not named from the roster, not each after their team's card with the
    teams in their order, or a team's card does not add up its agents as the central counts them."""
    request = urllib.request.Request(base + "/api/desks", headers={"Authorization": "Bearer " + TOKEN})
    figures = {}
    for d in json.load(urllib.request.urlopen(request, timeout=PATIENCE))["desks"]:
        state = ("niet verbonden" if d["connected"] is False
                 else "in gesprek" if any(not c["held"] for c in d["openCalls"])
                 else "in de wacht" if d["openCalls"] else "vrij")
        team = figures.setdefault(d["team"], {"calls": 0})
        team[state] = team.get(state, 0) + 1
        team["calls"] += d["calls"]
    order = []
    for p in m["pages"]:
        current = None
        for item in p["items"]:
            if "team" in item:
                current = item["team"]
                if order[-1:] != [current]:
                    order.append(current)
                shown = {word: int(n) for n, word in
                         re.findall(r"(\d+) (in gesprek|in de wacht|vrij|niet verbonden)", item["counts"])}
                shown["calls"] = int(re.match(r"(\d+) calls?", item["figures"]).group(1))
                if shown != figures[current]:
                    fail(f"{where}: the card of team {current!r} reads {item['counts']!r}, {item['figures']!r}; "
                         f"its agents {figures[current]}")
            elif current is None or team_of[item["desk"]] != current:
                fail(f"{where}: the agent at {item['desk']} of team {team_of[item['desk']]!r} follows the card "
                     f"of {current!r}")
    if order != ["Helpdesk", "Noord", "Zuid", ""]:
        fail(f"{where}: the teams come in the order {order}")
    names = {c["desk"]: c["nameText"] for p in m["pages"] for c in p["cards"]}
    if named and (names[desk_address(5)] != LONG_NAMES[5 % len(LONG_NAMES)] or not set(names.values()) <= set(LONG_NAMES)):
        fail(f"{where}: the cards are named {sorted(set(names.values()))}")


def positions(m):
    """Each desk's page and place on it."""
    return {c["desk"]: (n, [round(x) for x in c["rect"]]) for n, p in enumerate(m["pages"]) for c in p["cards"]}


# The agents on the cards (in a call, on hold, free) and those not connected, as the tiles count them.
TILES = ("return [['incall', 'held', 'free'].reduce((n, t) => n + Number(document.getElementById('centre-' + t)"
         ".textContent), 0), Number(document.getElementById('centre-offline').textContent)]")
# Counts the tones the page starts: loaded before the page's own scripts.
TONES = """
window.tones = 0;
const make = AudioContext.prototype.createOscillator;
AudioContext.prototype.createOscillator = function () {
  const oscillator = make.call(this);
  const start = oscillator.start.bind(oscillator);
  oscillator.start = (...when) => { window.tones += 1; return start(...when); };
  return oscillator;
};
"""
# The page's minute, a tenth as long: a refused page tries again after 6 s, not 60.
MINUTE_TENFOLD = """
const wait = window.setTimeout;
window.setTimeout = (f, ms, ...rest) => wait(f, ms >= 60000 ? ms / 10 : ms, ...rest);
"""


def floor(program):
    folder = tempfile.mkdtemp(prefix="orlavid-floor-")
    # The central three hours east of the browser's UTC: every time on the page must be the central's.
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"), TZ="Etc/GMT-3")
    driver = browser(folder, "UTC")
    driver.set_page_load_timeout(PATIENCE)
    wait = WebDriverWait(driver, PATIENCE, poll_frequency=0.05)
    central = None
    connections = []
    try:
        # The floors: desks in a call and free; the smallest in teams of a roster, and the
        # last in teams with names of 12 characters, two in calls of over an hour (red),
        # and three desks gone.
        for count, teams in ((8, "teams"), (40, None), (60, None), (120, None), (40, "named")):
            database = os.path.join(folder, f"floor-{count}-{teams}")
            os.makedirs(database)
            roster = os.path.join(database, "roster.csv")
            team_of = floor_roster(roster, count + 2, teams == "named") if teams else {}
            central = Central(program, database, "--token", TOKEN, "--roster", roster, env=env)
            connections = fill(central.desk_port, count)
            expected = [desk_address(i) for i in range(count)]
            if teams == "named":
                # Desks that come back in the middle of a call of 1:02:03 and of 58:20.
                for n, elapsed in enumerate((3723, 3500)):
                    returning = desk(central.desk_port, desk_address(count + n))
                    returning.sendall(b"\x1bs %016x %s\n\x1bt 0 r %d\n"
                                      % (n + 1, initials_of(count + n).encode().hex().encode(), elapsed))
                    connections.append(returning)
                    expected.append(desk_address(count + n))
                for gone in range(3):
                    connections[gone].close()
                    expected.remove(desk_address(gone))
            base = f"http://127.0.0.1:{central.http_port}"
            driver.get(base + "/?wissel=3&token=" + TOKEN)
            gone = count + (2 if teams == "named" else 0) - len(expected)
            try:
                wait.until(lambda d: d.execute_script(TILES) == [len(expected), gone])
            except TimeoutException:
                fail(f"the floor of {count} shows the tiles {driver.execute_script(TILES)}, not {len(expected)}, {gone}")
            for width, height in ((1920, 1080), (1280, 720)):
                viewport(driver, width, height)
                time.sleep(0.3)
                where = f"{count} desks{' in teams' if teams else ''}{', names of 12 characters,' if teams == 'named' else ''} at {width}x{height}"
                m = measure(driver, where, expected)
                least = sizes(m, where, names_larger=teams != "named")
                per_page = max(len(p["cards"]) for p in m["pages"])
                print(f"{where}: {len(m['pages'])} page(s) of up to {per_page} cards; smallest name "
                      f"{least['name']:.1f} px, state {least['state_']:.1f} px, time {least['timer']:.1f} px "
                      f"({least['timer'] / height:.1%}), calls {least['calls']:.1f} px ({least['calls'] / height:.1%}); "
                      f"smallest text on the page {m['smallest']:.1f} px ({m['smallestText']!r})")
                if count == 8:
                    # A small floor on one page, its cards taking the room there is.
                    if len(m["pages"]) != 1 or m["pages"][0]["indicator"] or m["cover"] < 0.6:
                        fail(f"{where}: {len(m['pages'])} pages, the cards cover {m['cover']:.0%} of their room")
                elif len(m["pages"]) < 2 or not m["pages"][0]["indicator"].startswith("pagina 1 van"):
                    fail(f"{where}: the floor shows on one page, its cards too small for the TV")
                if teams:
                    in_teams(m, where, team_of, base, teams == "named")
            if teams == "named":
                # One team alone: its agents, its name at the top, no team's card.
                driver.get(base + "/?team=Noord")
                noord = sorted(d for d in expected if team_of[d] == "Noord")
                try:
                    wait.until(lambda d: sorted(d.execute_script(
                        "return [...document.querySelectorAll('#desks .desk')].map((c) => c.dataset.desk)")) == noord)
                except TimeoutException:
                    fail("?team=Noord shows " + repr(driver.execute_script(
                        "return [...document.querySelectorAll('#desks > *')].map((c) => c.dataset.desk || c.dataset.team)")))
                m = measure(driver, "?team=Noord", noord)
                if "Noord" not in driver.find_element(By.TAG_NAME, "h1").text or any(
                        "team" in item for p in m["pages"] for item in p["items"]):
                    fail(f"?team=Noord shows the heading {driver.find_element(By.TAG_NAME, 'h1').text!r} "
                         f"and the team cards {[i for p in m['pages'] for i in p['items'] if 'team' in i]}")
                print(f"?team=Noord: its {len(noord)} agents alone")
            if count == 60:
                # A monitor at a desk (?tv=uit): smaller cards, more to a page, none under 2.2 %.
                tv_pages = len(m["pages"])
                driver.get(base + "/?tv=uit")
                viewport(driver, 1920, 1080)
                wait.until(lambda d: d.execute_script(TILES) == [len(expected), gone])
                time.sleep(0.3)
                m = measure(driver, "60 desks at a desk's 1920x1080 (?tv=uit)", expected)
                least = min(min(c[key] for p in m["pages"] for c in p["cards"])
                            for key in ("name", "state_", "timer", "calls", "average"))
                if least < 0.022 * 1080 or len(m["pages"]) >= tv_pages:
                    fail(f"?tv=uit: {len(m['pages'])} pages (the TV {tv_pages}), its smallest agent's text {least:.1f} px")
                print(f"60 desks at a desk's 1920x1080 (?tv=uit): {len(m['pages'])} page(s), "
                      f"the smallest agent's text {least:.1f} px ({least / 1080:.1%})")
            if count == 40 and not teams:
                # The pages turn by themselves.
                wait.until(lambda d: d.find_element(By.ID, "page-indicator").text.startswith("pagina 2 van"))
            if count == 120:
                # The cards stand still: a third of the floor starts, ends or holds a call, and not
                # one card moves, on any page.
                before = positions(m)
                for i, connection in enumerate(connections):
                    if i % 3 == 0:
                        connection.sendall(b"li00000:00")
                    elif i % 3 == 1 and i % 2 == 0:
                        connection.sendall(b"li01000:00")
                in_call = sum(1 for i in range(count) if i % 3 == 1 and i % 2 == 0)
                wait.until(lambda d: d.find_element(By.ID, "centre-incall").text == str(in_call))
                after = positions(measure(driver, where + ", states changed", expected))
                moved = [desk for desk in before if before[desk] != after[desk]]
                if moved:
                    fail(f"{where}: {len(moved)} cards moved when states changed, as {moved[0]}: "
                         f"{before[moved[0]]} -> {after[moved[0]]}")
                changed = sum(1 for i in range(count) if i % 3 == 0) + in_call
                print(f"{where}: {changed} of {count} agents changed state, no card moved")
            for connection in connections:
                connection.close()
            central.stop()

        # A long call: amber from 0:02, red from 0:04, as the options set; besides its
        # colour a mark on the card, and the strip above the cards names it. Each
        # state has its own colour over the whole card. A second call turns red
        # later: the strip puts the longest first. With ?geluid=aan, one tone as
        # each turns red.
        database = os.path.join(folder, "floor-alarm")
        os.makedirs(database)
        central = Central(program, database, "--token", TOKEN, "--long-call", "0:02,0:04", env=env)
        port = central.http_port
        connections = fill(central.desk_port, 4, first_call_every=0)
        base = f"http://127.0.0.1:{port}"
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": TONES + MINUTE_TENFOLD})
        driver.get(base + "/?geluid=aan")
        viewport(driver, 1920, 1080)
        wait.until(lambda d: d.execute_script(TILES) == [4, 0])
        # The fourth desk holds a call.
        connections[3].sendall(b"li01000:00\x1bh 0\n")
        wait.until(lambda d: d.find_element(By.ID, "centre-held").text == "1")
        if driver.execute_script("return [window.tones, document.getElementById('sound').textContent]") != [0, "geluid aan"]:
            fail("the page with sound: " + repr(driver.execute_script(
                "return [window.tones, document.getElementById('sound').textContent]")))
        still = positions(measure(driver, "4 desks", [desk_address(i) for i in range(4)]))
        card = f'[data-desk="{desk_address(0)}"]'
        connections[0].sendall(b"li01000:00")
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, card).get_attribute("data-state") == "call")
        seen = []
        colours = {}
        deadline = time.monotonic() + PATIENCE
        second = False
        while time.monotonic() < deadline and "red" not in seen:
            alarm, timer, mark, strip, cards = driver.execute_script(
                f"const c = document.querySelector('{card}'); "
                "return [c.dataset.alarm, c.querySelector('.timer').textContent, c.querySelector('.mark').textContent,"
                " [...document.querySelectorAll('#alarms > *')].map((a) => [a.className, a.textContent]),"
                " [...document.querySelectorAll('#desks .desk')].map((c) => [c.dataset.state + ' ' + c.dataset.alarm,"
                "  getComputedStyle(c).backgroundColor])]")
            for key, background in cards:
                colours.setdefault(key, set()).add(background)
            if not seen or seen[-1] != alarm:
                seen.append(alarm)
                print(f"long call: {alarm or 'none'} at {timer} (mark {mark!r}, strip {strip})")
                seconds = int(timer.split(":")[-1])
                if alarm == "amber" and not (2 <= seconds < 4 and mark == "!"
                                             and strip[0] == ["alarm amber", f"! AA · lang gesprek {timer}"]):
                    fail(f"amber at {timer}, marked {mark!r}, the strip {strip}")
                if alarm == "red" and not (seconds >= 4 and mark == "!!"
                                           and strip[0] == ["alarm red", f"!! AA · te lang gesprek {timer}"]):
                    fail(f"red at {timer}, marked {mark!r}, the strip {strip}")
            if not second and alarm == "amber":
                # The second call starts while the first is amber.
                connections[1].sendall(b"li01000:00")
                second = True
            time.sleep(0.05)
        if seen != ["", "amber", "red"]:
            fail(f"the long call went {seen}, not none, amber, red")
        if any(len(backgrounds) != 1 for backgrounds in colours.values()) \
                or len(set.union(*colours.values())) != len(colours):
            fail(f"the states do not each have a colour of their own: {colours}")
        print("each state its own colour: " + ", ".join(f"{k.strip()} {v.pop()}" for k, v in sorted(colours.items())))
        strip = "return [...document.querySelectorAll('#alarms > *')].map((a) => a.className + ' ' + a.dataset.for)"
        wait.until(lambda d: d.execute_script(strip) == [f"alarm red {desk_address(0)}", f"alarm red {desk_address(1)}"])
        time.sleep(1.5)
        if driver.execute_script("return window.tones") != 2:
            fail(f"two agents turned red and the page made {driver.execute_script('return window.tones')} tones")
        moved = positions(measure(driver, "4 desks, two in alarm", [desk_address(i) for i in range(4)]))
        if moved != still:
            fail(f"cards moved as calls began and turned red: {still} -> {moved}")
        # Without ?geluid=aan the board is silent.
        driver.get(base + "/")
        wait.until(lambda d: d.execute_script(strip) == [f"alarm red {desk_address(0)}", f"alarm red {desk_address(1)}"])
        connections[2].sendall(b"li01000:00")
        wait.until(lambda d: len(d.execute_script(strip)) == 3 and d.execute_script(strip)[2] == f"alarm red {desk_address(2)}")
        if driver.execute_script("return [window.tones, document.getElementById('sound').hidden]") != [0, True]:
            fail("the board without ?geluid=aan made a sound")
        print("the strip: red agents, longest first; one tone as each turned red, none without ?geluid=aan")

        # The central's time, not the browser's (UTC here, UTC+3 there).
        clock = driver.find_element(By.ID, "clock").text
        expected = {time.strftime("%H:%M", time.gmtime(time.time() + 3 * 3600 + d)) for d in (-60, 0, 60)}
        if clock[:5] not in expected:
            fail(f"the clock shows {clock}, not the central's time {sorted(expected)}")

        # The central goes away: the page dims, its clocks stand still, a banner says since when,
        # over the header and never over a card.
        cards = "return [...document.querySelectorAll('#desks > *')].map((c) => JSON.stringify(c.getBoundingClientRect()))"
        before = driver.execute_script(cards)
        central.stop()
        wait.until(lambda d: "lost" in d.find_element(By.TAG_NAME, "body").get_attribute("class"))
        banner = driver.find_element(By.ID, "offline").text
        if not re.match(r"Verbinding met de centrale PC verbroken sinds \d\d:\d\d:\d\d — opnieuw verbinden", banner):
            fail("the banner says " + repr(banner))
        banner_bottom, cards_top = driver.execute_script(
            "return [document.getElementById('offline').getBoundingClientRect().bottom,"
            " document.getElementById('desks').getBoundingClientRect().top]")
        if banner_bottom > cards_top or driver.execute_script(cards) != before:
            fail(f"the banner reaches to {banner_bottom} px, over the cards from {cards_top} px, or moved them")
        frozen = (driver.find_element(By.ID, "clock").text, driver.find_element(By.CSS_SELECTOR, card + " .timer").text)
        time.sleep(1.5)
        if (driver.find_element(By.ID, "clock").text,
                driver.find_element(By.CSS_SELECTOR, card + " .timer").text) != frozen:
            fail("the clocks ran on without the central")
        if float(driver.execute_script("return getComputedStyle(document.getElementById('desks')).opacity")) > 0.5:
            fail("the board did not dim")

        # It comes back by itself.
        central = Central(program, database, "--token", TOKEN, env=env, http_port=port)
        wait.until(lambda d: not d.find_element(By.ID, "offline").is_displayed()
                   and "lost" not in d.find_element(By.TAG_NAME, "body").get_attribute("class"))

        # The site's own thresholds (10:00 amber, 20:00 red), the time injected by the desks
        # themselves: a desk that comes back says how long its running line has been in a call.
        returning = {}
        for n, (elapsed, before, after, threshold) in enumerate(((598, "", "amber", 600),
                                                                 (1198, "amber", "red", 1200))):
            connection = desk(central.desk_port, f"127.0.2.{n + 1}")
            connection.sendall(b"\x1bs %016x -\n\x1bt 0 r %d\n" % (n + 1, elapsed))
            connections.append(connection)
            returning[f'[data-desk="127.0.2.{n + 1}"]'] = ([(before, False), (after, True)], threshold, [])
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and any(seen[-1:] != way[-1:] for way, _, seen in returning.values()):
            for card, (way, threshold, seen) in returning.items():
                shown = driver.execute_script(
                    f"const c = document.querySelector('{card}'); "
                    "return c && [c.dataset.alarm, c.querySelector('.timer').textContent]")
                if not shown:
                    continue
                minutes, seconds = shown[1].split(":")
                state = (shown[0], int(minutes) * 60 + int(seconds) >= threshold)
                if state not in way:
                    fail(f"a call of {shown[1]} shows the alarm {shown[0]!r}")
                if seen[-1:] != [state]:
                    seen.append(state)
            time.sleep(0.05)
        for card, (way, threshold, seen) in returning.items():
            if seen != way:
                fail(f"the call of {card} went {seen}, not {way} at {threshold // 60}:00")
        print("long calls told by returning desks: amber at 10:00, red at 20:00")

        # A new token: the page says its key no longer fits and tries again every minute (every
        # 6 s here), not more often; it comes back by itself when the old token is back.
        central.stop()
        central = Central(program, database, "--token", TOKEN + "-new", env=env, http_port=port)
        wait.until(lambda d: "Geen toegang" in d.find_element(By.ID, "offline").text)
        refused = time.monotonic()
        banner = driver.find_element(By.ID, "offline").text
        if "de link die u van de beheerder kreeg" not in banner or "elke minuut opnieuw" not in banner:
            fail("the refused page says " + repr(banner))
        asked = driver.execute_script("return performance.getEntriesByType('resource').length")
        time.sleep(2.5)
        if driver.execute_script("return performance.getEntriesByType('resource').length") != asked:
            fail("the refused page asked again within seconds")
        central.stop()
        central = Central(program, database, "--token", TOKEN, env=env, http_port=port)
        wait.until(lambda d: not d.find_element(By.ID, "offline").is_displayed())
        print(f"refused, then the old token back: the page came back {time.monotonic() - refused:.1f} s after "
              "it was refused (its minute a tenth as long)")
        for connection in connections:
            connection.close()
        central.stop()

        # Yesterday, from the store: its table and its spreadsheet files.
        os.environ["TZ"] = "Etc/GMT-3"
        time.tzset()
        yesterday = time.strftime("%Y-%m-%d", time.localtime(time.time() - 86400))
        midnight = time.mktime(time.strptime(yesterday, "%Y-%m-%d"))
        rows = []
        # CD's first summary of the day counts 5: 4 calls the central did not see, in no hour.
        for initials, address, starts, before in (("AB", "127.0.0.11", [9, 9.5, 14], 0),
                                                  ("CD", "127.0.0.12", [10], 4)):
            for n, hour in enumerate(starts, 1 + before):
                start = int((midnight + hour * 3600) * 1000)
                end = start + (100 + 50 * n) * 1000
                # As a desk sends them: the summary, then the end of the line.
                rows += [(start, yesterday, "", address, "start", 1, initials, None, None, "li01000:00"),
                         (end, yesterday, "", address, "summary", None, initials, n, 150, f"{initials}{n:03d}02:30"),
                         (end, yesterday, "", address, "end", 1, initials, None, None, "li00000:00")]
        db = sqlite3.connect(os.path.join(database, "central.sqlite"))
        db.executemany("INSERT INTO records (arrived_ms, day, site, desk, kind, line, initials, calls, average_s, raw) "
                       "VALUES (?,?,?,?,?,?,?,?,?,?)", rows)
        db.commit()
        db.close()
        # In English this time: the page and the API's errors follow --language.
        central = Central(program, database, "--token", TOKEN, "--language", "en", env=env, http_port=port)
        driver.get(base + "/dag?token=" + TOKEN + "&datum=" + yesterday)
        if "token" in driver.current_url:
            fail("the token stayed in the address: " + driver.current_url)
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#agents tbody:not(.total) tr")) == 2)
        table = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                 for tr in driver.find_elements(By.CSS_SELECTOR, "#agents tbody tr")]
        # AB: calls of 2:30, 3:20 and 4:10 starting 9:00, 9:30 and 14:00 (the central's time), never
        # held; the average is the desks' own (2:30), as on the board, and handle time is it with the
        # hold added. CD: 5 calls, 4 of them not seen, and one of 5:50 seen. The calls per hour from 9:00 to 14:00; no roster, so no team
        # and the desk's address; then the total.
        if table[0] != ["AB", "127.0.0.11", "3", "–", "2:30", "0:00", "0", "2:30", "4:10", "09:00", "14:04",
                        "2", "0", "0", "0", "0", "1"]:
            fail(f"yesterday's row of AB reads {table[0]}")
        if table[1] != ["CD", "127.0.0.12", "5", "4", "2:30", "0:00", "0", "2:30", "5:50", "10:00", "10:05",
                        "0", "1", "0", "0", "0", "0"]:
            fail(f"yesterday's row of CD reads {table[1]}")
        if table[2] != ["total", "2 agents", "8", "4", "2:30", "0:00", "0", "2:30", "5:50", "09:00", "14:04",
                        "2", "1", "0", "0", "0", "1"]:
            fail(f"yesterday's total reads {table[2]}")
        chart = driver.execute_script(UNSEEN)
        if chart != ["4", "not seen"]:
            fail(f"yesterday's chart shows the unseen calls as {chart}")
        if not driver.find_element(By.TAG_NAME, "h1").text.startswith("Orlavid – day report") \
                or driver.title != "Orlavid – day report":
            fail("the page of a day is not in English: " + driver.find_element(By.TAG_NAME, "h1").text)
        try:
            urllib.request.urlopen(urllib.request.Request(base + "/api/day?date=2026-02-30",
                                                          headers={"Authorization": "Bearer " + TOKEN}), timeout=5)
            fail("a malformed date was answered")
        except urllib.error.HTTPError as error:
            text = error.read().decode()
            if error.code != 400 or "malformed date" not in text:
                fail(f"a malformed date answered {error.code}: {text}")
        if driver.find_element(By.ID, "date").get_attribute("value") != yesterday:
            fail("the date picker does not show the day")
        # An English page links the plain form: commas and decimal points.
        def download(link_id):
            link = driver.find_element(By.ID, link_id).get_attribute("href")
            request = urllib.request.Request(link, headers={"Authorization": "Bearer " + TOKEN})
            return urllib.request.urlopen(request, timeout=PATIENCE).read()
        data = download("csv")
        lines = data.split(b"\r\n")
        if not data.startswith(b"arrived_utc,local_time,site,") or len(lines) != 2 + len(rows):
            fail(f"the spreadsheet file starts {data[:60]!r} and has {len(lines)} lines")
        first = lines[1].decode().split(",")
        if len(first) != 10 or not re.fullmatch(r'"\d{4}-\d\d-\d\d 09:00:00\.000"', first[1]):
            fail(f"a row of the spreadsheet file reads {lines[1]!r}")
        # The call list: the four calls seen, in the order they ended.
        calls = download("calls").decode().split("\r\n")
        no_roster = ',"","",""'
        expected = ["agent,desk,site,line,start,end,talk_s,hold_s,holds,name,team,place",
                    f'"AB","127.0.0.11","","1","{yesterday} 09:00:00","{yesterday} 09:02:30","150","0","0"' + no_roster,
                    f'"AB","127.0.0.11","","1","{yesterday} 09:30:00","{yesterday} 09:33:20","200","0","0"' + no_roster,
                    f'"CD","127.0.0.12","","1","{yesterday} 10:00:00","{yesterday} 10:05:50","350","0","0"' + no_roster,
                    f'"AB","127.0.0.11","","1","{yesterday} 14:00:00","{yesterday} 14:04:10","250","0","0"' + no_roster,
                    ""]
        if calls != expected:
            fail(f"the call list reads {calls}")
        # The report's table as a spreadsheet, in English with commas: its heads and its total.
        sheet = download("sheet").decode().split("\r\n")
        if not sheet[0].startswith('"agent","initials","team","desk","calls","not seen","average talk",') \
                or not sheet[-2].startswith('"total","","","","8","4","0:02:30",'):
            fail(f"the report's spreadsheet reads {sheet}")
        print(f"yesterday: {len(table)} agents, spreadsheet file of {len(data)} bytes, {len(calls) - 2} calls")

        # Today's board in English, in the order of the address: by team and name by default, or by state.
        # AA and CO are in a call, BH is free.
        connections = fill(central.desk_port, 3, first_call_every=2)
        # Yesterday's AB and CD are no desks of today (the returning desks of 127.0.2.* are).
        today = ".desk:not([data-desk^=\"127.0.2.\"])"
        order = f"return [...document.querySelectorAll('{today}')].map(c => c.querySelector('.name').textContent)"
        for query, expected, link in (("", ["AA", "BH", "CO"], "by state"),
                                      ("?sort=status", ["AA", "CO", "BH"], "by team and name")):
            driver.get(base + "/" + query)
            try:
                wait.until(lambda d: d.execute_script(order) == expected)
            except TimeoutException:
                fail(f"the board {query or 'by name'} shows {driver.execute_script(order)}, not {expected}")
            sort = driver.find_element(By.ID, "sort")
            if sort.text != link or driver.current_url != base + "/" + query:
                fail(f"the board {query or 'by name'} links {sort.text!r}, at {driver.current_url}")
        words = driver.execute_script(f"return [...document.querySelectorAll('{today} .state')].map(s => s.textContent)")
        label = driver.find_element(By.CSS_SELECTOR, "#centre .label").text
        spoken = driver.find_element(By.ID, "desks").get_attribute("aria-label")
        if words != ["in a call", "in a call", "free"] or label != "in a call" or spoken != "Agents":
            fail(f"the board is not in English: cards {words}, tile {label!r}, read aloud as {spoken!r}")
        print("PASS: the floor in Chromium")
    finally:
        driver.quit()
        for connection in connections:
            connection.close()
        if central:
            central.stop()
        shutil.rmtree(folder, ignore_errors=True)


# Names of up to 12 characters, the longest the report is to show unclipped.
FIRST = ["Anna", "Bram", "Carla", "Daan", "Eva", "Femke", "Gijs", "Hanna", "Iris", "Joost", "Karin", "Lars",
         "Maud", "Niels", "Olga", "Pim", "Roos", "Sem", "Tess", "Vera"]
LAST = ["Bakker", "Visser", "Smit", "Mulder", "de Boer", "Bos", "Vos", "Dekker"]
TEAMS = [("Noord", 40), ("Zuid", 30), ("Oost", 10)]


def afternoon_zone(now):
    """A zone in which @p now is in the afternoon, so a day of calls from 8:00 lies before it."""
    offset_hours = (15 - time.gmtime(now).tm_hour) % 24
    sign = "-" if offset_hours <= 12 else "+"
    return f"Etc/GMT{sign}{offset_hours if offset_hours <= 12 else 24 - offset_hours}"


def report_day(folder, teams, tz):
    """A roster of @p teams [(team, agents)] and today's calls of every agent, stored as desks send them.
    Returns the agents as {address: (name, initials, team, place, [(start, end)])} and the roster's
    line that cannot be read."""
    os.environ["TZ"] = tz
    time.tzset()
    day = time.strftime("%Y-%m-%d")
    midnight = time.mktime(time.strptime(day, "%Y-%m-%d"))
    roster = ["# desk,address,place,team", "# agent,team,initials,name"]
    agents = {}
    i = 0
    for team, size in teams:
        for j in range(size):
            address = f"127.0.3.{10 + i}"
            name = f"{FIRST[i % len(FIRST)]} {LAST[(i // len(FIRST) + j) % len(LAST)]}"[:12]
            initials = chr(65 + j % 26) + chr(65 + (j // 26 + i) % 26)
            place = f"Plek {team[0]}{j + 1}"
            roster += [f"desk,{address},{place},{team}", f"agent,{team},{initials},{name}"]
            calls, t = [], midnight + 8 * 3600 + 60 * i
            for k in range(1 + (i * 7) % 9):
                length = 60 + (i * 31 + k * 17) % 300
                calls.append((t, t + length))
                t += length + 30 * 60 + ((i + k) % 5) * 60
            agents[address] = (name, initials, team, place, calls)
            i += 1
    bad = len(roster) + 1
    roster.append("agent,Noord,XY")  # no name: skipped and logged
    with open(os.path.join(folder, "roster.csv"), "w") as file:
        file.write("\n".join(roster) + "\n")
    rows = []
    for address, (name, initials, team, place, calls) in agents.items():
        total = 0
        for n, (start, end) in enumerate(calls, 1):
            total += end - start
            average = round(total / n)
            rows += [(int(start * 1000), day, "", address, "start", 1, initials, None, None, "li01000:00"),
                     (int(end * 1000), day, "", address, "summary", None, initials, n, average,
                      f"{initials}{n:03d}{average // 60:02d}:{average % 60:02d}"),
                     (int(end * 1000), day, "", address, "end", 1, initials, None, None, "li00000:00")]
    db = sqlite3.connect(os.path.join(folder, "central.sqlite"))
    db.executemany("INSERT INTO records (arrived_ms, day, site, desk, kind, line, initials, calls, average_s, raw) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?)", rows)
    db.commit()
    db.close()
    return agents, bad


# The report's table as the page shows it: the heads, and each row's class and cells.
TABLE = """
const table = document.getElementById('agents');
return {heads: [...table.tHead.rows[0].cells].map((c) => c.textContent),
        rows: [...table.querySelectorAll('tbody tr')].map((r) => ({kind: r.className || 'agent',
                                                                   cells: [...r.cells].map((c) => c.textContent)}))};
"""


def seconds(text):
    """A length of time as the page writes it (m:ss or h:mm:ss)."""
    parts = [int(p) for p in text.split(":")]
    return parts[0] * 3600 + parts[1] * 60 + parts[2] if len(parts) == 3 else parts[0] * 60 + parts[1]


def report_central(program, teams):
    """orlavid-central with the roster and the stored day of report_day(): (folder, zone, agents, bad line, central)."""
    folder = tempfile.mkdtemp(prefix="orlavid-report-")
    tz = afternoon_zone(time.time())
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"), TZ=tz)
    Central(program, folder, env=env).stop()  # makes the database
    agents, bad = report_day(folder, teams, tz)
    return folder, tz, agents, bad, Central(program, folder, "--roster", os.path.join(folder, "roster.csv"), env=env)


def day_report(program):
    folder, tz, agents, bad, central = report_central(program, TEAMS)
    driver = None
    try:
        base = f"http://127.0.0.1:{central.http_port}"
        wait = WebDriverWait(driver := browser(folder, tz), PATIENCE)
        # The roster's line without a name is logged with its number; the board goes on.
        if not any(f"line {bad} skipped" in line for line in central.log):
            fail("the roster's bad line was not logged with its number: " + "".join(central.log))
        viewport(driver, 1920, 1080)
        driver.get(base + "/dag")
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#agents tbody tr")) == 80 + 3 + 1)
        table = driver.execute_script(TABLE)
        heads = table["heads"]
        expected_heads = ["medewerker", "team", "werkplek", "calls", "buiten beeld", "gem. gespreksduur",
                          "gem. wachttijd", "keer in de wacht", "gem. afhandeltijd", "langste", "eerste gesprek",
                          "laatste gesprek"]
        hours = sorted({time.localtime(end).tm_hour for *_, calls in agents.values() for _, end in calls})
        slots = [f"{h:02d}:00" for h in range(hours[0], hours[-1] + 1)]
        if heads != expected_heads + slots:
            fail(f"the report's columns are {heads}")
        first_slot = len(expected_heads)
        rows = table["rows"]
        by_name = {}
        team_rows = {}
        for row in rows:
            cells = row["cells"]
            if row["kind"] == "agent":
                by_name[cells[0]] = cells
            elif row["kind"] == "subtotal":
                team_rows[cells[1]] = cells
        total = rows[-1]["cells"]
        if rows[-1]["kind"] != "total" or total[0] != "totaal":
            fail(f"the report's last row is {rows[-1]}")
        # Each agent: the name and initials, the team, the place (never the address), the calls per hour.
        for address, (name, initials, team, place, calls) in agents.items():
            cells = by_name.get(f"{name} {initials}")
            per_hour = [sum(1 for _, end in calls if time.localtime(end).tm_hour == h)
                        for h in range(hours[0], hours[-1] + 1)]
            if not cells or cells[1] != team or cells[2] != place or int(cells[3]) != len(calls) \
                    or [int(c) for c in cells[first_slot:]] != per_hour:
                fail(f"the row of {name} reads {cells}, not {team}, {place}, {len(calls)} calls, {per_hour}")
        # The totals: each team's calls and calls per hour are its rows added up, and the total is the teams'.
        for team, _ in TEAMS:
            members = [c for c in by_name.values() if c[1] == team]
            summed = [sum(int(c[i]) for c in members) for i in [3] + list(range(first_slot, len(heads)))]
            if [int(team_rows[team][i]) for i in [3] + list(range(first_slot, len(heads)))] != summed:
                fail(f"team {team}'s row {team_rows[team]} is not its rows added up ({summed})")
        columns = [3] + list(range(first_slot, len(heads)))
        if [int(total[i]) for i in columns] != [sum(int(c[i]) for c in by_name.values()) for i in columns]:
            fail(f"the total row {total} is not the rows added up")
        # ... and the live board's: its calls and its average talk.
        live = json.loads(urllib.request.urlopen(base + "/api/desks", timeout=PATIENCE).read())
        if int(total[3]) != live["centre"]["calls"] or seconds(total[5]) != live["centre"]["average"]:
            fail(f"the total row {total} is not the board's {live['centre']}")
        longest = max(end - start for *_, calls in agents.values() for start, end in calls)
        if seconds(total[9]) != longest:
            fail(f"the longest call reads {total[9]}, not {longest} s")
        print(f"day report: {len(by_name)} agents in {len(team_rows)} teams, totals equal to the rows and the board")

        # Sorted by a click on a head: the calls, most first, within each team; again, fewest first.
        def calls_by_team():
            now_rows = driver.execute_script(TABLE)["rows"]
            return {team: [int(r["cells"][3]) for r in now_rows if r["kind"] == "agent" and r["cells"][1] == team]
                    for team, _ in TEAMS}
        driver.find_elements(By.CSS_SELECTOR, "#agents thead button")[3].click()
        for team, calls in calls_by_team().items():
            if calls != sorted(calls, reverse=True):
                fail(f"team {team} sorted by calls reads {calls}")
        driver.find_elements(By.CSS_SELECTOR, "#agents thead button")[3].click()
        for team, calls in calls_by_team().items():
            if calls != sorted(calls):
                fail(f"team {team} sorted by fewest calls reads {calls}")
        # Without the teams: one list, by name.
        driver.find_element(By.ID, "by-team").click()
        driver.find_elements(By.CSS_SELECTOR, "#agents thead button")[0].click()
        now_rows = driver.execute_script(TABLE)["rows"]
        names = [r["cells"][0] for r in now_rows if r["kind"] == "agent"]
        if len(now_rows) != 81 or names != sorted(names, key=str.casefold):
            fail(f"the report by name without teams reads {names[:5]}... in {len(now_rows)} rows")
        # The longest call first, by a click on its head.
        driver.find_elements(By.CSS_SELECTOR, "#agents thead button")[9].click()
        longest_first = [seconds(r["cells"][9]) for r in driver.execute_script(TABLE)["rows"] if r["kind"] == "agent"]
        if longest_first != sorted(longest_first, reverse=True):
            fail(f"the report by longest call reads {longest_first}")
        print("day report: sorted by calls both ways, by name, by longest call")

        # Per 15 minutes: four columns an hour, adding up to the hour's.
        Select(driver.find_element(By.ID, "interval")).select_by_value("15")
        table = driver.execute_script(TABLE)
        quarters = table["heads"][first_slot:]
        if len(quarters) != 4 * len(slots) or quarters[:2] != [slots[0], slots[0][:3] + "15"]:
            fail(f"the report per 15 minutes has the columns {quarters}")
        for row in table["rows"]:
            counts = [int(c) for c in row["cells"][first_slot:]]
            if len(counts) != len(quarters) or sum(counts) != int(row["cells"][3]):
                fail(f"a row per 15 minutes does not add up to its calls: {row}")
        if "per=15" not in driver.current_url:
            fail("the interval is not kept in the address: " + driver.current_url)
        sheet = driver.find_element(By.ID, "sheet").get_attribute("href")
        if "interval=15" not in sheet or "format=excel" not in sheet:
            fail("the report's spreadsheet link is " + sheet)
        print("day report: per 15 minutes, each row adding up to its calls")

        # Printed: one A4 landscape page for a team of 40, two for the floor of 80.
        def pages(path):
            driver.get(base + path)
            wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#agents tbody.total tr"))
            pdf = driver.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True})["data"]
            data = base64.b64decode(pdf)
            size = re.search(rb"/MediaBox \[0 0 ([\d.]+) ([\d.]+)\]", data)
            return len(re.findall(rb"/Type\s*/Page[^s]", data)), size and (float(size.group(1)), float(size.group(2)))
        for path, expected in (("/dag?team=Noord", 1), ("/dag", 2)):
            count, size = pages(path)
            # A4 landscape: 842 by 595 points.
            if count != expected or not size or abs(size[0] - 842) > 2 or abs(size[1] - 595) > 2:
                fail(f"{path} prints on {count} pages of {size} points, not {expected} of A4 landscape")
        print("day report: a team of 40 prints on one A4 landscape page, the floor of 80 on two")
        # The overview of one team links the report of that team.
        driver.get(base + "/?team=Oost")
        wait.until(lambda d: d.find_element(By.ID, "history").get_attribute("href") == base + "/dag?team=Oost")
        print("PASS: the day report in Chromium")
    finally:
        if driver:
            driver.quit()
        central.stop()
        shutil.rmtree(folder, ignore_errors=True)


def day_screenshot(program, path):
    """The day report of a floor of three teams, for the README."""
    folder, tz, _, _, central = report_central(program, [("Noord", 7), ("Zuid", 6), ("Oost", 4)])
    driver = None
    try:
        driver = browser(folder, tz)
        viewport(driver, 1920, 1080)
        driver.get(f"http://127.0.0.1:{central.http_port}/dag")
        WebDriverWait(driver, PATIENCE).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#agents tbody.total tr"))
        time.sleep(0.5)
        driver.save_screenshot(path)
        print(f"saved {path}")
    finally:
        if driver:
            driver.quit()
        central.stop()
        shutil.rmtree(folder, ignore_errors=True)


def screenshot(program, path):
    """The board as a TV shows it in the afternoon, for the README: 8 agents in two teams (@p path), 40
    agents with three in long calls (-40.png) and their strip of alarms (-alarm.png), and 120 agents
    (-120.png); the names and teams from a roster."""
    folder = tempfile.mkdtemp(prefix="orlavid-board-")
    # The board's afternoon, whatever the hour here: both the program and the browser run in this zone.
    now = time.time()
    offset_hours = (14 - time.gmtime(now).tm_hour) % 24
    tz = f"Etc/GMT{'-' if offset_hours <= 12 else '+'}{offset_hours if offset_hours <= 12 else 24 - offset_hours}"
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"), TZ=tz)
    roster = os.path.join(folder, "roster.csv")
    agents = [("AB", "127.0.0.11", 190, "Anna Bakker"), ("CD", "127.0.0.12", 240, "Carla Dekker"),
              ("EF", "127.0.0.13", 150, "Eva Fransen"), ("GH", "127.0.0.14", 320, "Gijs Hendriks"),
              ("JK", "127.0.0.15", 205, "Joost Kok"), ("LM", "127.0.0.16", 275, "Lars Mulder"),
              ("NP", "127.0.0.17", 180, "Niels Peters"), ("RS", "127.0.0.18", 230, "Roos Smit")]
    lines = []
    for i, (initials, address, _, name) in enumerate(agents):
        team = "Noord" if i < 4 else "Zuid"
        lines += [f"desk,{address},{team[0]}{i % 4 + 1},{team}", f"agent,{team},{initials},{name}"]
    # The floor's desks in teams in turn, the first three (back in long calls) at the Helpdesk.
    floor_teams = ["Helpdesk", "Noord", "Zuid"]
    for i in range(115):
        team = floor_teams[0 if i < 3 else i % 3]
        name = f"{FIRST[i % len(FIRST)]} {LAST[(i // len(FIRST) + i) % len(LAST)]}"[:12]
        lines += [f"desk,{desk_address(i)},{team[0]}{10 + i},{team}", f"agent,{team},{initials_of(i)},{name}"]
    with open(roster, "w") as file:
        file.write("\n".join(lines) + "\n")
    central = Central(program, folder, "--site", "Utrecht", env=env)
    central.stop()
    # A morning's records, as desks would have sent them.
    os.environ["TZ"] = tz
    time.tzset()
    day = time.strftime("%Y-%m-%d", time.localtime(now))
    midnight = time.mktime(time.strptime(day, "%Y-%m-%d"))
    rows = []
    figures = {}
    for i, (initials, address, average, _) in enumerate(agents):
        t = midnight + 8 * 3600 + 300 * i
        count = 0
        total = 0
        while t < now - 900:
            length = average * (0.6 + ((count * 37 + i * 11) % 9) / 10)
            rows.append((int(t * 1000), day, "Utrecht", address, "start", 1, initials, None, None, "li01000:00"))
            t += length
            count += 1
            total += length
            avg = int(total / count)
            raw = f"{initials}{count:03d}{avg // 60:02d}:{avg % 60:02d}"
            rows.append((int(t * 1000), day, "Utrecht", address, "summary", None, initials, count, avg, raw))
            rows.append((int(t * 1000), day, "Utrecht", address, "end", 1, initials, None, None, "li00000:00"))
            t += 120 + ((count * 53 + i * 29) % 7) * 60
            if 12 * 3600 < t - midnight < 12.75 * 3600:
                t += 45 * 60  # lunch
        figures[address] = (initials, count, total)
    db = sqlite3.connect(os.path.join(folder, "central.sqlite"))
    db.executemany("INSERT INTO records (arrived_ms, day, site, desk, kind, line, initials, calls, average_s, raw) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?)", rows)
    db.commit()
    db.close()

    central = Central(program, folder, "--site", "Utrecht", "--roster", roster, env=env)
    driver = None
    desks = []
    try:
        # Six of the eight desks are on now (loopback addresses stand in for the desks' own).
        driver = browser(folder, tz)
        board = f"http://127.0.0.1:{central.http_port}/?wissel=600"
        driver.get(board)
        # None of them connected yet: all in the line at the foot.
        WebDriverWait(driver, PATIENCE).until(lambda d: d.execute_script(TILES) == [0, 8])
        # GH holds the call on its second line.
        live = [("127.0.0.11", b"li01000:00"), ("127.0.0.12", b"li01200:00"), ("127.0.0.13", b""),
                ("127.0.0.14", b"li01100:00\x1bh 1\n"), ("127.0.0.15", b""), ("127.0.0.17", b"li01300:00")]
        for address, record in live:
            connection = desk(central.desk_port, address)
            initials, count, total = figures[address]
            average = int((total + 200) / (count + 1))
            connection.sendall(f"{initials}{count + 1:03d}{average // 60:02d}:{average % 60:02d}".encode()
                               + b"li00000:00")
            desks.append((connection, record))
        time.sleep(0.5)
        for n, (connection, record) in enumerate(desks):
            if record:
                connection.sendall(record)
            time.sleep(0.3 + n * 0.4)
        time.sleep(1.2)
        viewport(driver, 1920, 1080)
        time.sleep(0.5)
        driver.save_screenshot(path)
        base = os.path.splitext(path)[0]
        # 40 agents: 29 desks more, a third of them in a call, and three of the Helpdesk back in
        # calls of 12:30, 21:40 and 25:10 (amber from 10:00, red from 20:00).
        more = fill(central.desk_port, 29, first_call_every=2, first=3)
        for i, elapsed in ((0, 1300), (1, 1510), (2, 750)):
            connection = desk(central.desk_port, desk_address(i))
            connection.sendall(b"\x1bs %016x %s\n\x1bt 0 r %d\n" % (i + 1, initials_of(i).encode().hex().encode(), elapsed))
            more.append(connection)
        desks += [(connection, b"") for connection in more]
        driver.get(board)
        WebDriverWait(driver, PATIENCE).until(lambda d: d.execute_script(TILES)[0] == 38)
        time.sleep(2.5)
        driver.save_screenshot(base + "-40.png")
        driver.find_element(By.ID, "alarms").screenshot(base + "-alarm.png")
        # 120 agents.
        more = fill(central.desk_port, 80, first_call_every=2, first=32)
        desks += [(connection, b"") for connection in more]
        WebDriverWait(driver, PATIENCE).until(lambda d: d.execute_script(TILES)[0] == 118)
        time.sleep(2.5)
        driver.save_screenshot(base + "-120.png")
        print(f"saved {path}, {base}-40.png, {base}-alarm.png and {base}-120.png")
    finally:
        if driver:
            driver.quit()
        for connection, _ in desks:
            connection.close()
        central.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--central", required=True, help="the orlavid-central program")
    parser.add_argument("--screenshot", help="save a picture of a board with several desks instead")
    parser.add_argument("--day-screenshot", help="save a picture of the day report of three teams instead")
    parser.add_argument("--only", choices=["board", "floor", "report"], help="run one part of the test")
    arguments = parser.parse_args()
    if arguments.screenshot:
        screenshot(arguments.central, arguments.screenshot)
    elif arguments.day_screenshot:
        day_screenshot(arguments.central, arguments.day_screenshot)
    else:
        for name, part in (("board", test), ("floor", floor), ("report", day_report)):
            if arguments.only in (None, name):
                part(arguments.central)


if __name__ == "__main__":
    main()
