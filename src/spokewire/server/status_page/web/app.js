// The status page: shows the bridge's telemetry and what it holds in force,
// and drives it over the same WebSocket and the same JSON messages the game uses.
'use strict';

(() => {
  const WINDOW_MS = 5 * 60 * 1000;
  const MAX_ENTRIES = 100;
  const RETRY_FIRST_MS = 500;
  const RETRY_MAX_MS = 4000;
  const GREY_AFTER_MS = 1000;    // telemetry comes every 250 ms
  const BLANK_AFTER_MS = 2000;
  const BREAK_LINE_MS = 2000;    // a longer gap between samples breaks the chart's lines
  const RIDE_STEP_MAX_MS = 1000; // a longer step (an outage) adds neither time nor work
  const QUANTITIES = { power: 'power', cadence: 'cadence', heart_rate: 'heart rate' };
  const VALUE_IDS = { power: 'power', cadence: 'cadence', heart_rate: 'heart-rate', speed: 'speed' };
  const SILENT_AFTER_S = 3;      // the bridge calls a source stale after this long
  const WANTED_HOLD_MS = 1500;   // this page's source choice wins over telemetry that has not caught up
  const RIDE_VIEW_MAX_WIDTH = 500;
  const RIDE_KEY = 'spokewire.ride';
  const SETTING_KEY = 'spokewire.set-here';

  const $ = (id) => document.getElementById(id);

  const page = {
    socket: null,
    retryMs: RETRY_FIRST_MS,
    lastTelemetryAt: 0,   // performance.now() of the last telemetry, 0 before any
    lastHeardAt: 0,       // of the last telemetry or of the socket's opening
    failed: false,        // a connection attempt has failed or a link has closed
    telemetry: null,      // the last one
    state: null,          // the last "state", null until the bridge sent one
    samples: [],          // {at, power, cadence, heartRate}, oldest first; null where there is no value
    targets: [],          // {at, watts}: the ERG target in force from then on, watts null when none
    devices: [],          // the last scan's devices
    pendingConnect: null, // the trainer this page asked for, until the state shows it
    scanAsked: false,
    scanAnswered: false,  // this page's scan answered, the bridge's state not yet caught up
    scanText: 'press Scan to look for devices',
    ride: null,
    drawPending: false,
    staleSince: {},       // quantity -> performance.now() when the bridge first called it stale
    lastValues: {},       // quantity -> its value in the last telemetry, before any blanking
    wanted: null,         // the sources this page asked for, until telemetry shows them
    wantedUntil: 0,
    rideView: null,       // true or false once chosen, null: the screen's width decides
    lastAnnounced: '',
    doctorRun: false,     // the doctor has run once, when the page first connected or on demand
  };

  // ---------------------------------------------------------------- socket

  function connect() {
    const socket = new WebSocket(`ws://${location.host}/`);
    page.socket = socket;
    socket.addEventListener('open', () => {
      page.retryMs = RETRY_FIRST_MS;
      page.lastHeardAt = performance.now();
      // The bridge replays its recent warnings and errors: start the list afresh.
      clearEntries($('log'));
      send({ t: 'watch_log' });
      send({ t: 'watch_state' });
      // Once this page is connected, so the doctor counts it as the page it is, not as a game.
      if (!page.doctorRun) runDoctor();
      showLink();
    });
    socket.addEventListener('message', (event) => receive(event.data));
    socket.addEventListener('close', () => {
      if (page.socket !== socket) return;
      page.socket = null;
      page.state = null;
      setTarget(null);  // nothing is known to be in force until the bridge says so again
      page.scanAsked = false;
      page.failed = true;
      showLink();
      setTimeout(connect, page.retryMs);
      page.retryMs = Math.min(page.retryMs * 2, RETRY_MAX_MS);
    });
  }

  function linkOpen() {
    return Boolean(page.socket && page.socket.readyState === WebSocket.OPEN);
  }

  function send(message) {
    if (!linkOpen()) return false;
    page.socket.send(JSON.stringify(message));
    return true;
  }

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    switch (message.t) {
      case 'telemetry': showTelemetry(message); break;
      case 'state': showState(message); break;
      case 'scan_result': showScan(message.devices || []); break;
      case 'error': addError(message.message); break;
      case 'log': addLog(message); break;
      default: break;
    }
  }

  // ---------------------------------------------------------------- liveness

  // Telemetry that stops (bridge gone, or not answering) greys the numbers,
  // then blanks them; controls work only while the link is open.
  function telemetryAge() {
    return page.lastTelemetryAt ? performance.now() - page.lastTelemetryAt : Infinity;
  }

  function showLink() {
    const open = linkOpen();
    const age = telemetryAge();
    const live = open && age <= GREY_AFTER_MS;
    const pill = $('link-state');
    const link = !open ? 'off' : live ? 'live' : 'silent';
    pill.textContent = { off: 'bridge not connected', live: 'bridge connected', silent: 'bridge not answering' }[link];
    pill.className = `pill ${link === 'live' ? 'pill-on' : 'pill-off'}`;
    pill.dataset.state = link;
    document.body.classList.toggle('stale', !live);
    document.body.classList.toggle('offline', !open);
    if (!live) dimDots();  // nothing is known to be connected while the bridge is silent
    if (age > BLANK_AFTER_MS) blankNumbers();

    let why = '';
    if (!open && page.failed) why = 'The bridge is not answering (stopped?): controls are off until it is back. Reconnecting…';
    else if (open && performance.now() - page.lastHeardAt > BLANK_AFTER_MS) why = 'The bridge has sent nothing for a while: the numbers are not live.';
    $('banner').textContent = why;
    $('banner').hidden = !why;
    setControlsEnabled(open);
  }

  function setControlsEnabled(enabled) {
    for (const control of document.querySelectorAll('main button, main input, main select')) {
      // The doctor and the report are plain requests, answered without the socket.
      if (control.id === 'ride-reset' || control.closest('.doctor-card')) continue;
      control.disabled = !enabled || (control.classList.contains('use-source') && !control.closest('.pending'));
    }
    if (enabled) showScanState();
  }

  function blankNumbers() {
    for (const id of ['power', 'cadence', 'heart-rate', 'speed', 'ride-3s', 'ride-wkg']) $(id).textContent = '–';
  }

  function dimDots() {
    setDot($('trainer-state'), 'off');
    for (const key of Object.keys(QUANTITIES)) setDot($(`src-${key}-dot`), 'off');
  }

  // ---------------------------------------------------------------- telemetry

  // The value of a quantity, or null when its source has none (a strap
  // before its first beat reports 0).
  function valueOf(m, key) {
    const source = (m.sources || {})[key];
    if (!source || !source.connected) return null;
    if (key === 'power') return m.has_power ? m.power : null;
    if (key === 'cadence') return typeof m.cadence === 'number' ? m.cadence : null;
    return m.heart_rate > 0 ? m.heart_rate : null;
  }

  function shown(value, digits = 0) {
    return value === null || value === undefined ? '–' : value.toFixed(digits);
  }

  // Whether the bridge says the quantity's source has gone silent.
  function isStale(key) {
    return Boolean(page.state && (page.state.stale || []).includes(key));
  }

  function showTelemetry(m) {
    page.telemetry = m;
    page.lastTelemetryAt = performance.now();
    page.lastHeardAt = page.lastTelemetryAt;
    // A silent source's last value, or the 0 it reads as, is no live number.
    // The bridge's state saying so may come just after the telemetry with
    // that 0: a fall to 0 waits for the next telemetry to confirm it.
    const fresh = (key, value) => {
      const fell = value === 0 && page.lastValues[key] > 0;
      page.lastValues[key] = value;
      return isStale(key) || fell ? null : value;
    };
    const power = fresh('power', valueOf(m, 'power'));
    const cadence = fresh('cadence', valueOf(m, 'cadence'));
    const heartRate = fresh('heart_rate', valueOf(m, 'heart_rate'));
    const speed = fresh('speed', typeof m.speed_kmh === 'number' && m.connected ? m.speed_kmh : null);
    $('power').textContent = shown(power);
    $('power').dataset.digits = String($('power').textContent.length);
    $('cadence').textContent = shown(cadence);
    $('heart-rate').textContent = shown(heartRate);
    $('speed').textContent = shown(speed, 1);
    showFreshness();
    showCorrection(m);

    $('trainer-device').textContent = m.connected ? m.device : 'no trainer';
    $('trainer-control').textContent = `control: ${m.control}`;
    $('trainer-control').hidden = !m.connected;
    setDot($('trainer-state'), !m.connected ? 'off' : isStale('speed') ? 'stale' : 'on');
    for (const key of Object.keys(QUANTITIES)) showSource(key, (m.sources || {})[key]);

    const at = Date.now();
    addSample({ at, power, cadence, heartRate });
    addToRide(at, power);
    showLink();
    markDevicesInUse();
    chooseViewForScreen(power);
  }

  // "no data for 5 s" under each number whose source went silent.
  function showFreshness() {
    const now = performance.now();
    for (const [key, id] of Object.entries(VALUE_IDS)) {
      const stale = isStale(key);
      if (!stale) delete page.staleSince[key];
      else if (page.staleSince[key] === undefined) page.staleSince[key] = now;
      const seconds = stale ? SILENT_AFTER_S + Math.floor((now - page.staleSince[key]) / 1000) : 0;
      $(`${id}-fresh`).textContent = stale ? `no data for ${seconds} s` : '';
      $(id).classList.toggle('no-data', stale);
    }
  }

  // Only a power meter of its own corrects the trainer's target; the simulated sensors do not.
  function showCorrection(m) {
    const sensorPower = m.sources && m.sources.power && !['trainer', 'none', 'sim', ''].includes(m.sources.power.source);
    $('correction').hidden = !(m.erg_adjust_w || sensorPower);
    $('erg-adjust').textContent = m.erg_adjust_w > 0 ? `+${m.erg_adjust_w}` : String(m.erg_adjust_w);
  }

  // A dot's state shows in its shape as well as its colour, and in words for screen readers.
  function setDot(dot, state) {
    const words = { on: 'connected', stale: 'connected, no data', off: 'not connected' };
    dot.className = `dot dot-${state}`;
    dot.title = words[state];
    dot.setAttribute('aria-label', words[state]);
  }

  function addSample(sample) {
    page.samples.push(sample);
    const oldest = sample.at - WINDOW_MS;
    while (page.samples.length && page.samples[0].at < oldest) page.samples.shift();
    // Keep the target in force at the window's left edge, drop what came before.
    while (page.targets.length > 1 && page.targets[1].at < oldest) page.targets.shift();
    requestDraw();
  }

  // ---------------------------------------------------------------- state

  function showState(s) {
    if (!s.scanning) page.scanAnswered = false;
    page.state = s;
    setTarget(s.mode === 'erg' ? heldWatts(s) : null);
    showModeTag(s);
    showTrainerNote(s);
    fillFields(s);
    showHints(s);
    joinScan(s);
    showScanState();
    markDevicesInUse();
    showRide();
    showFreshness();
    if (s.trainer && s.trainer.control === 'granted') dropEntries($('errors'), (text) => text.includes('refused control'));
  }

  // The ERG watts the trainer holds: what it confirmed when it answered for
  // this target (the meter's target where power matching corrects it), else
  // the target asked for.
  function heldWatts(s) {
    const confirmed = s.trainer && s.trainer.confirmed;
    if (!confirmed || confirmed.mode !== 'erg') return s.erg_watts;
    const adjust = page.telemetry ? page.telemetry.erg_adjust_w || 0 : 0;
    return adjust && confirmed.erg_watts === s.erg_watts + adjust ? s.erg_watts : confirmed.erg_watts;
  }

  function modeText(s) {
    return s.mode === 'erg' ? `ERG ${heldWatts(s)} W` : `Grade ${Number(s.grade).toFixed(1)} %`;
  }

  // The trainer's confirmed mode is the one in force; in ERG, the power-meter
  // correction is part of what the trainer was given.
  function confirms(s, confirmed) {
    if (!confirmed || confirmed.mode !== s.mode) return false;
    if (s.mode === 'sim') return confirmed.grade === s.grade;
    const adjust = page.telemetry ? page.telemetry.erg_adjust_w || 0 : 0;
    const range = s.trainer && s.trainer.power_range;
    const nearest = range ? Math.min(Math.max(s.erg_watts, range[0]), range[1]) : s.erg_watts;
    return [s.erg_watts, s.erg_watts + adjust, nearest].includes(confirmed.erg_watts);
  }

  // An ERG target beyond the trainer's range is held at its nearest end.
  function rangeNote(s, trainer) {
    const range = trainer.power_range;
    if (s.mode !== 'erg' || !range) return '';
    if (s.erg_watts > range[1]) return `the trainer's most is ${range[1]} W`;
    if (s.erg_watts < range[0]) return `the trainer's least is ${range[0]} W`;
    return '';
  }

  // Whether the trainer holds the recorded mode: confirmed, waiting, refused,
  // or pending while no trainer runs.
  function modeStatus(s) {
    const trainer = s.trainer;
    if (!trainer) return ['pending', s.connecting ? 'until the trainer connects' : 'no trainer'];
    if (trainer.protocol === 'none') return ['refused', 'this trainer takes no targets'];
    if (!(trainer.offers || []).includes(s.mode === 'erg' ? 'erg' : 'grade')) return ['refused', 'not offered by this trainer'];
    if (trainer.control === 'refused') return ['refused', 'refused: another app may control the trainer'];
    if (trainer.control === 'lost') return ['refused', 'the trainer took control back'];
    if ((s.stale || []).includes('speed')) return ['waiting', 'the trainer sends no data'];
    if (confirms(s, trainer.confirmed)) return ['confirmed', rangeNote(s, trainer)];
    return ['waiting', 'waiting for the trainer'];
  }

  function showModeTag(s) {
    const tag = $('mode-tag');
    const [status, statusWords] = modeStatus(s);
    const held = s.mode === 'erg' ? heldWatts(s) : null;
    const asked = held !== null && held !== s.erg_watts ? `asked ${s.erg_watts} W` : '';
    const words = [statusWords, asked].filter(Boolean).join(' · ');
    // The number large, its kind and unit smaller: read from the saddle.
    const [kind, value, unit] = modeText(s).split(' ');
    const valueSpan = span(value, 'mode-value');
    valueSpan.id = 'mode-value';
    tag.replaceChildren(span(kind, 'mode-kind'), ' ', valueSpan, ' ', span(unit, 'mode-kind'));
    tag.dataset.status = status;
    tag.hidden = false;
    $('mode-status').textContent = words;
    $('mode-status').dataset.status = status;
    $('mode-origin').textContent = modeOrigin(s);
    if (status === 'refused' || status === 'waiting') announce(`${modeText(s)}: ${words}`);
  }

  // Who set the mode in force, as far as this page knows: itself, or a game.
  function modeOrigin(s) {
    const mine = readStored(sessionStorage, SETTING_KEY);
    const same = s.mode === 'erg' ? mine && mine.value === s.erg_watts : mine && Math.abs(mine.value - s.grade) < 0.05;
    if (mine && mine.mode === s.mode && same) {
      return 'set on this page';
    }
    const untouched = s.mode === 'sim' && s.grade === 0 && !mine;
    return untouched ? '' : 'set by a game';
  }

  function announce(text) {
    if (text === page.lastAnnounced) return;
    page.lastAnnounced = text;
    $('announce').textContent = text;
  }

  function trainerName(id) {
    if (id === 'sim') return 'the simulated trainer';
    const device = page.devices.find((d) => d.id === id);
    return device && device.name ? device.name : id;
  }

  function showTrainerNote(s) {
    if (page.pendingConnect && (s.connecting === page.pendingConnect || (s.trainer && s.trainer.id === page.pendingConnect))) {
      page.pendingConnect = null;  // the bridge has taken it up
    }
    const connecting = s.connecting || page.pendingConnect;
    let text = '';
    if (connecting) text = `connecting to ${trainerName(connecting)}…`;
    else if (s.trainer && s.trainer.control === 'refused') text = 'control refused: another app may be controlling the trainer';
    else if (s.trainer && s.trainer.control === 'requesting') text = 'asking the trainer for control…';
    $('trainer-note').textContent = text;
    $('trainer-note').hidden = !text;
  }

  function showHints(s) {
    const trainer = s.trainer;
    const ftms = Boolean(trainer && trainer.protocol === 'ftms');
    setNote('weight-note', ftms ? 'FTMS trainers take no rider weight: used here for W/kg' : '', 'hint');
    const real = Boolean(trainer && trainer.protocol !== 'sim');
    setNote('sim-power-note', real ? 'only the simulated trainer and sensors use it' : '', 'hint');
  }

  // ---------------------------------------------------------------- fields

  // What each field sends, the range in words and how the state fills it.
  const FIELDS = {
    'erg-watts': { mode: 'erg', min: 0, max: 65535, whole: true, range: '0–65535 W', send: (v) => ({ t: 'erg', watts: v }), from: (s) => (s.mode === 'erg' ? s.erg_watts : null) },
    grade: { mode: 'sim', min: -40, max: 40, whole: false, range: '−40 to 40 %', send: (v) => ({ t: 'sim', grade: v }), from: (s) => (s.mode === 'sim' ? round1(s.grade) : null) },
    weight: { min: 20, max: 300, whole: false, range: '20–300 kg', send: (v) => ({ t: 'rider', weight: v }), from: (s) => round1(s.weight_kg) },
    'sim-power': { min: 0, max: 65535, whole: true, range: '0–65535 W', send: (v) => ({ t: 'sim_power', watts: v }), from: (s) => s.sim_power },
  };

  function round1(value) {
    return typeof value === 'number' ? Math.round(value * 10) / 10 : null;
  }

  // A plain decimal number; a comma is a decimal point. Exponents, signs on
  // watts, spaces inside and anything else are refused.
  function parseField(text, field) {
    const plain = text.trim().replace(',', '.').replace('\u2212', '-');
    const pattern = field.whole ? /^\d+$/ : /^-?(\d+\.?\d*|\.\d+)$/;
    if (!pattern.test(plain)) return null;
    const value = Number(plain);
    if (!Number.isFinite(value) || value < field.min || value > field.max) return null;
    return value;
  }

  function setNote(id, text, kind) {
    const note = $(id);
    if (note.dataset.kind === 'error' && kind === 'hint') return;  // a refusal stays until the field changes
    note.textContent = text;
    note.dataset.kind = text ? kind : '';
  }

  function clearRefusal(id) {
    $(id).removeAttribute('aria-invalid');
    const note = $(`${id}-note`);
    if (note.dataset.kind !== 'error') return;
    note.dataset.kind = '';
    note.textContent = '';
    if (page.state) showHints(page.state);
  }

  function fillFields(s) {
    for (const [id, field] of Object.entries(FIELDS)) {
      const input = $(id);
      const value = field.from(s);
      if (input.dataset.edited === 'true' || document.activeElement === input || value === null) continue;
      input.value = String(value);
    }
  }

  function submitField(id) {
    const field = FIELDS[id];
    const input = $(id);
    const value = parseField(input.value, field);
    if (value === null) {
      input.setAttribute('aria-invalid', 'true');
      const note = `${field.whole ? 'a whole number, ' : ''}${field.range}`;
      setNote(`${id}-note`, note, 'error');
      announce(`${input.labels[0].textContent}: ${note}`);
      return;
    }
    if (!send(field.send(value))) return;
    if (field.mode) writeStored(sessionStorage, SETTING_KEY, { mode: field.mode, value });
    input.dataset.edited = 'false';
    clearRefusal(id);
  }

  // ---------------------------------------------------------------- sources

  function sourceOptions(key) {
    const options = [];
    if (key === 'cadence') options.push(['auto', 'auto']);
    if (key !== 'heart_rate') options.push(['trainer', 'trainer']);
    options.push(['none', 'none'], ['sim', 'simulated sensors']);
    for (const device of page.devices) {
      if ((device.kinds || []).includes(key)) options.push([device.id, device.name || device.id]);
    }
    return options;
  }

  function showSource(key, entry) {
    const row = $(`src-${key}`);
    if (!entry) return;
    row.querySelector('.dev').textContent = entry.device || '–';
    setDot(row.querySelector('.dot'), !entry.connected ? 'off' : isStale(key) ? 'stale' : 'on');
    const select = row.querySelector('select');
    const current = wantedSources()[key];
    const options = sourceOptions(key);
    if (!options.some(([value]) => value === current)) options.push([current, entry.device || current]);
    const signature = options.map(([v, t]) => `${v}\u0000${t}`).join('\u0001');
    if (select.dataset.signature !== signature && document.activeElement !== select) {
      select.replaceChildren(...options.map(([value, text]) => new Option(text, value)));
      select.dataset.signature = signature;
    }
    // A choice not yet applied stays in the selector until Use or another choice.
    if (select.dataset.pending !== 'true') select.value = current;
  }

  function currentSources() {
    const sources = (page.telemetry && page.telemetry.sources) || {};
    const pick = (key, fallback) => (sources[key] ? (sources[key].source || 'none') : fallback);
    return { power: pick('power', 'trainer'), cadence: pick('cadence', 'auto'), heart_rate: pick('heart_rate', 'none') };
  }

  // The sources in force as far as this page knows: its own last choice while
  // the bridge's telemetry may not show it yet, then what the bridge reports
  // (which another game may have changed).
  function wantedSources() {
    if (page.wanted && performance.now() < page.wantedUntil) {
      const reported = currentSources();
      if (Object.keys(QUANTITIES).every((key) => reported[key] === page.wanted[key])) page.wantedUntil = 0;
      return page.wanted;
    }
    return currentSources();
  }

  // "sensors" sets all three sources at once; the other two keep this page's
  // latest choice, so two quick choices both count.
  function useSource(key, id) {
    const sources = { ...wantedSources(), [key]: id };
    if (!send({ t: 'sensors', power: sources.power, cadence: sources.cadence, heart_rate: sources.heart_rate })) return;
    page.wanted = sources;
    page.wantedUntil = performance.now() + WANTED_HOLD_MS;
    markDevicesInUse();
  }

  // A selector only proposes: arrow keys on it must not switch a live source.
  function wireSourceChoice(key) {
    const row = $(`src-${key}`);
    const select = row.querySelector('select');
    const use = row.querySelector('.use-source');
    const propose = () => {
      const pending = select.value !== wantedSources()[key];
      select.dataset.pending = String(pending);
      use.disabled = !pending || !linkOpen();
      row.classList.toggle('pending', pending);
    };
    select.addEventListener('change', propose);
    select.addEventListener('input', propose);
    use.addEventListener('click', () => {
      useSource(key, select.value);
      select.dataset.pending = 'false';
      propose();
    });
  }

  // ---------------------------------------------------------------- ride view

  // The rider's choice holds; until there is one, a phone switches to the
  // ride view once power shows.
  function setRideView(on, chosen = true) {
    if (chosen) page.rideView = on;
    document.body.classList.toggle('ride', on);
    $('ride-toggle').setAttribute('aria-pressed', String(on));
    $('ride-toggle').textContent = on ? 'All controls' : 'Ride view';
    requestDraw();
  }

  function chooseViewForScreen(power) {
    if (page.rideView !== null || !(power > 0) || window.innerWidth >= RIDE_VIEW_MAX_WIDTH) return;
    if (!document.body.classList.contains('ride')) setRideView(true, false);
  }

  // ---------------------------------------------------------------- ride summary

  function newRide() {
    return { ridingMs: 0, workJ: 0, maxW: null, last: null, recent: [] };
  }

  function readStored(storage, key) {
    try {
      return JSON.parse(storage.getItem(key) || 'null');
    } catch {
      return null;
    }
  }

  function writeStored(storage, key, value) {
    try {
      storage.setItem(key, JSON.stringify(value));
    } catch {
      // storage full or refused: the page works on without it
    }
  }

  // The summary outlives a reload: its totals are kept in the page's storage.
  function storedRide() {
    const kept = readStored(localStorage, RIDE_KEY);
    const ride = newRide();
    if (kept && Number.isFinite(kept.ridingMs) && Number.isFinite(kept.workJ)) {
      ride.ridingMs = Math.max(0, kept.ridingMs);
      ride.workJ = Math.max(0, kept.workJ);
      ride.maxW = Number.isFinite(kept.maxW) ? kept.maxW : null;
    }
    return ride;
  }

  function keepRide() {
    const { ridingMs, workJ, maxW } = page.ride;
    writeStored(localStorage, RIDE_KEY, { ridingMs, workJ, maxW });
  }

  function addToRide(at, power) {
    const ride = page.ride;
    if (power !== null) {
      ride.recent.push({ at, power });
      const step = ride.last ? at - ride.last : Infinity;
      if (power > 0 && step <= RIDE_STEP_MAX_MS) {
        ride.ridingMs += step;
        ride.workJ += (power * step) / 1000;
      }
      ride.maxW = ride.maxW === null ? power : Math.max(ride.maxW, power);
      ride.last = at;
    } else {
      ride.last = null;  // no value: the gap counts neither time nor work
    }
    while (ride.recent.length && ride.recent[0].at < at - 3000) ride.recent.shift();
    keepRide();
    showRide();
  }

  function threeSecondPower() {
    const recent = page.ride.recent;
    if (!recent.length || telemetryAge() > BLANK_AFTER_MS) return null;
    return recent.reduce((sum, r) => sum + r.power, 0) / recent.length;
  }

  function clock(ms) {
    const seconds = Math.floor(ms / 1000);
    const h = Math.floor(seconds / 3600);
    const m = Math.floor((seconds % 3600) / 60);
    const s = String(seconds % 60).padStart(2, '0');
    return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
  }

  function showRide() {
    const ride = page.ride;
    const three = threeSecondPower();
    const weight = page.state && page.state.weight_kg > 0 ? page.state.weight_kg : null;
    $('ride-time').textContent = clock(ride.ridingMs);
    $('ride-3s').textContent = shown(three);
    $('ride-avg').textContent = ride.ridingMs ? shown((ride.workJ * 1000) / ride.ridingMs) : '–';
    $('ride-max').textContent = shown(ride.maxW);
    $('ride-work').textContent = (ride.workJ / 1000).toFixed(ride.workJ < 10000 ? 1 : 0);
    $('ride-wkg').textContent = three !== null && weight ? (three / weight).toFixed(1) : '–';
  }

  // ---------------------------------------------------------------- chart

  function requestDraw() {
    if (page.drawPending) return;
    page.drawPending = true;
    requestAnimationFrame(() => {
      page.drawPending = false;
      drawChart();
    });
  }

  function cssColor(name) {
    return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  }

  // An axis of about four steps of 1, 2 or 5 times a power of ten.
  function niceAxis(highest, minimum) {
    const top = Math.max(highest * 1.1, minimum);
    const rough = top / 4;
    const power = 10 ** Math.floor(Math.log10(rough));
    const step = [1, 2, 5, 10].map((f) => f * power).find((s) => s >= rough);
    return { step, max: Math.ceil(top / step) * step };
  }

  function drawChart() {
    const canvas = $('chart');
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (width === 0 || height === 0) return;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);

    const now = Date.now();
    const area = { left: 40, right: width - 40, top: 20, bottom: height - 20 };
    const x = (at) => area.left + ((at - (now - WINDOW_MS)) / WINDOW_MS) * (area.right - area.left);

    let watts = 0;
    let beats = 0;
    for (const s of page.samples) {
      watts = Math.max(watts, s.power || 0);
      beats = Math.max(beats, s.cadence || 0, s.heartRate || 0);
    }
    for (const t of page.targets) watts = Math.max(watts, t.watts || 0);
    const left = niceAxis(watts, 100);
    const right = niceAxis(beats, 100);
    const yLeft = (v) => area.bottom - (v / left.max) * (area.bottom - area.top);
    const yRight = (v) => area.bottom - (v / right.max) * (area.bottom - area.top);

    drawAxes(ctx, area, left, right, yLeft, yRight);
    drawSeries(ctx, x, yRight, 'heartRate', cssColor('--heart'));
    drawSeries(ctx, x, yRight, 'cadence', cssColor('--cadence'));
    drawSeries(ctx, x, yLeft, 'power', cssColor('--power'));
    // Last, so that a power trace on target does not hide it.
    const drawn = drawTarget(ctx, x, yLeft, now, area);
    canvas.dataset.ergDrawn = drawn ? 'true' : 'false';
    canvas.dataset.samples = String(page.samples.length);
    describeChart(canvas);
  }

  // The chart in words, for those who cannot see it.
  function describeChart(canvas) {
    const powers = page.samples.map((s) => s.power).filter((p) => p !== null);
    const target = page.targets.length ? page.targets[page.targets.length - 1].watts : null;
    const parts = ['Chart of the last 5 minutes:'];
    if (!powers.length) parts.push('no power data.');
    else parts.push(`power ${Math.min(...powers)} to ${Math.max(...powers)} W, latest ${powers[powers.length - 1]} W.`);
    if (target !== null) parts.push(`ERG target ${target} W.`);
    const gaps = page.samples.filter((s) => s.power === null).length;
    if (gaps && powers.length) parts.push('Gaps where power had no data.');
    const text = parts.join(' ');
    if (canvas.getAttribute('aria-label') !== text) canvas.setAttribute('aria-label', text);
  }

  function drawAxes(ctx, area, left, right, yLeft, yRight) {
    ctx.font = '11px system-ui, sans-serif';
    ctx.fillStyle = cssColor('--muted');
    ctx.strokeStyle = cssColor('--line');
    ctx.lineWidth = 1;
    ctx.textBaseline = 'middle';
    for (let value = 0; value <= left.max; value += left.step) {
      const py = Math.round(yLeft(value)) + 0.5;
      ctx.beginPath();
      ctx.moveTo(area.left, py);
      ctx.lineTo(area.right, py);
      ctx.stroke();
      ctx.textAlign = 'right';
      ctx.fillText(String(value), area.left - 6, py);
    }
    ctx.textAlign = 'left';
    for (let value = 0; value <= right.max; value += right.step) ctx.fillText(String(value), area.right + 6, yRight(value));
    ctx.textBaseline = 'top';
    ctx.fillText('W', 4, 0);
    ctx.textAlign = 'right';
    ctx.fillText('rpm · bpm', area.right + 38, 0);
    ctx.textAlign = 'center';
    // A narrow chart names the unit once, at the oldest minute.
    const narrow = area.right - area.left < 360;
    for (let minute = 5; minute >= 0; minute -= 1) {
      const px = area.left + ((5 - minute) / 5) * (area.right - area.left);
      const text = minute === 0 ? 'now' : `-${minute}${narrow && minute < 5 ? '' : ' min'}`;
      ctx.fillText(text, Math.min(Math.max(px, area.left + 16), area.right - 14), area.bottom + 5);
    }
  }

  function drawTarget(ctx, x, y, now, area) {
    let newest = null;
    ctx.save();
    ctx.lineWidth = 2;
    ctx.setLineDash([8, 5]);
    for (let i = 0; i < page.targets.length; i += 1) {
      const { at, watts } = page.targets[i];
      if (watts === null) continue;
      const until = i + 1 < page.targets.length ? page.targets[i + 1].at : now;
      const x0 = Math.max(x(at), area.left);
      const x1 = Math.min(x(until), area.right);
      if (x1 <= x0) continue;
      const py = Math.round(y(watts)) + 0.5;
      // A dark edge keeps the line visible where it lies on the power trace.
      for (const [colour, lineWidth] of [[cssColor('--bg'), 4], [cssColor('--erg'), 2]]) {
        ctx.strokeStyle = colour;
        ctx.lineWidth = lineWidth;
        ctx.beginPath();
        ctx.moveTo(x0, py);
        ctx.lineTo(x1, py);
        ctx.stroke();
      }
      newest = { x: x0, y: py, watts, inForce: i === page.targets.length - 1 };
    }
    ctx.restore();
    const tagged = Boolean(newest && newest.inForce);
    if (tagged) drawTargetTag(ctx, newest, area);
    ctx.canvas.dataset.ergTag = tagged ? 'left' : 'none';
    return newest !== null;
  }

  // The tag of the target in force sits at the chart's left edge, clear of
  // the newest samples at the right.
  function drawTargetTag(ctx, start, area) {
    const text = `ERG ${start.watts} W`;
    ctx.font = 'bold 11px system-ui, sans-serif';
    const width = ctx.measureText(text).width + 10;
    const x0 = area.left + 2;
    const y0 = Math.max(area.top - 12, start.y - 20);
    ctx.fillStyle = cssColor('--erg');
    ctx.fillRect(x0, y0, width, 16);
    ctx.fillStyle = cssColor('--bg');
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    ctx.fillText(text, x0 + 5, y0 + 8);
  }

  function drawSeries(ctx, x, y, key, color) {
    ctx.strokeStyle = color;
    ctx.lineWidth = 2;
    ctx.lineJoin = 'round';
    ctx.setLineDash([]);
    ctx.beginPath();
    let pen = false;
    let previous = null;
    for (const s of page.samples) {
      const value = s[key];
      if (value === null || (previous && s.at - previous > BREAK_LINE_MS)) pen = false;
      previous = s.at;
      if (value === null) continue;
      if (pen) ctx.lineTo(x(s.at), y(value));
      else ctx.moveTo(x(s.at), y(value));
      pen = true;
    }
    ctx.stroke();
  }

  function setTarget(watts) {
    const last = page.targets[page.targets.length - 1];
    if ((last ? last.watts : null) === watts) return;
    page.targets.push({ at: Date.now(), watts });
    requestDraw();
  }

  // ---------------------------------------------------------------- scan

  // Scanning while this page waits for its answer, or while the bridge says
  // a scan runs (another game's, or this page's before a reload).
  function showScanState() {
    const running = page.scanAsked || Boolean(page.state && page.state.scanning && !page.scanAnswered);
    $('scan').disabled = running || !linkOpen();
    $('scan-state').textContent = running ? 'scanning…' : page.scanText;
  }

  // A scan another game started is joined: a "scan" now is answered by it.
  function joinScan(s) {
    if (!s.scanning || page.scanAsked || page.scanAnswered) return;
    if (send({ t: 'scan' })) page.scanAsked = true;
  }

  function scanDone(text) {
    page.scanAsked = false;
    page.scanAnswered = true;  // until the bridge's state has caught up
    page.scanText = text;
    showScanState();
  }

  function showScan(devices) {
    page.devices = devices;
    scanDone(devices.length === 1 ? '1 device' : `${devices.length} devices`);
    $('scan-list').replaceChildren(...devices.map(deviceCard));
    markDevicesInUse();
    if (page.telemetry) for (const key of Object.keys(QUANTITIES)) showSource(key, (page.telemetry.sources || {})[key]);
  }

  function span(text, className) {
    const s = document.createElement('span');
    s.textContent = text;
    s.className = className;
    return s;
  }

  function button(text, className, onClick) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.className = className;
    b.addEventListener('click', onClick);
    b.disabled = !linkOpen();
    return b;
  }

  function deviceCard(device) {
    const card = document.createElement('li');
    card.dataset.id = device.id;
    const kinds = device.kinds || [];
    const name = span(device.name || '(no name)', 'name');
    name.title = device.name || '';
    const rssi = device.rssi === null || device.rssi === undefined ? '–' : `${device.rssi} dBm`;
    const actions = document.createElement('div');
    actions.className = 'actions';
    if (kinds.includes('trainer')) {
      actions.append(button('Connect', 'connect primary', () => {
        if (!send({ t: 'connect', id: device.id })) return;
        page.pendingConnect = device.id;
        if (page.state) showTrainerNote(page.state);
      }));
    }
    for (const key of Object.keys(QUANTITIES)) {
      if (!kinds.includes(key)) continue;
      const use = button(`use as ${QUANTITIES[key]}`, `use use-${key}`, () => useSource(key, device.id));
      use.dataset.use = key;
      actions.append(use);
    }
    card.append(name, span(device.id, 'id'), span(kinds.map((kind) => QUANTITIES[kind] || kind).join(', '), 'kinds'),
      span(rssi, 'rssi'), span('', 'in-use'), actions);
    return card;
  }

  // Marks the trainer and the sensors the bridge is using.
  function markDevicesInUse() {
    const trainer = page.state && page.state.trainer ? page.state.trainer.id : null;
    const connecting = page.state ? page.state.connecting : null;
    const sources = wantedSources();
    for (const card of $('scan-list').children) {
      const id = card.dataset.id;
      const uses = [];
      if (id === trainer) uses.push('trainer');
      else if (id === connecting) uses.push('connecting');
      for (const key of Object.keys(QUANTITIES)) if (sources[key] === id) uses.push(QUANTITIES[key]);
      card.querySelector('.in-use').textContent = uses.length ? `in use: ${uses.join(', ')}` : '';
      card.classList.toggle('used', uses.length > 0);
    }
  }

  // ---------------------------------------------------------------- errors and log

  function timeElement(date) {
    const time = document.createElement('time');
    time.dateTime = date.toISOString();
    time.textContent = date.toLocaleTimeString([], { hour12: false });
    return time;
  }

  function clearEntries(list) {
    const empty = document.createElement('li');
    empty.className = 'empty muted';
    empty.textContent = 'none';
    list.replaceChildren(empty);
  }

  // The same text again moves its entry to the top with a count and the latest time.
  function addEntry(list, key, date, build) {
    const empty = list.querySelector('.empty');
    if (empty) empty.remove();
    let item = [...list.children].find((li) => li.dataset.key === key);
    if (item) {
      const count = Number(item.dataset.count) + 1;
      item.dataset.count = String(count);
      item.querySelector('time').replaceWith(timeElement(date));
      item.querySelector('.count').textContent = `×${count}`;
    } else {
      item = document.createElement('li');
      item.dataset.key = key;
      item.dataset.count = '1';
      build(item);
      item.prepend(timeElement(date));
      item.append(span('', 'count'));
    }
    list.prepend(item);
    while (list.children.length > MAX_ENTRIES) list.lastElementChild.remove();
  }

  function dropEntries(list, matches) {
    for (const item of [...list.children]) if (item.dataset.key && matches(item.dataset.key)) item.remove();
    if (!list.children.length) clearEntries(list);
  }

  function addError(text) {
    if (text.startsWith('scan failed')) scanDone('scan failed');
    addEntry($('errors'), text, new Date(), (item) => item.append(span(text, 'message')));
  }

  function addLog(m) {
    const at = new Date(m.time);
    addEntry($('log'), `${m.level}\u0000${m.target}\u0000${m.message}`, Number.isNaN(at.getTime()) ? new Date() : at, (item) => {
      item.className = `level-${m.level}`;
      item.append(span(m.level, `level level-${m.level}`), span(m.target, 'target'), span(m.message, 'message'));
    });
  }

  // ---------------------------------------------------------------- doctor

  const LEVEL_ORDER = { problem: 0, warning: 1, ok: 2 };

  function showFindings(findings) {
    const list = $('doctor');
    list.replaceChildren(...findings.map((f) => {
      const item = document.createElement('li');
      item.dataset.check = f.check;
      item.dataset.level = f.level;
      item.append(span(f.level, `level level-${f.level}`), span(f.text, 'text'));
      if (f.fix) item.append(span(`What to do: ${f.fix}`, 'fix'));
      return item;
    }));
    const problems = findings.filter((f) => f.level === 'problem').length;
    const warnings = findings.filter((f) => f.level === 'warning').length;
    const summary = problems || warnings ? `${problems} problem(s), ${warnings} warning(s)` : 'all well';
    $('doctor-state').textContent = `${summary} at ${new Date().toLocaleTimeString([], { hour12: false })}`;
  }

  // The same checks as spokewire --doctor, on the running bridge; the ride's from its last 10 minutes.
  async function runDoctor() {
    page.doctorRun = true;
    $('doctor-state').textContent = 'checking…';
    try {
      const answer = await fetch('/doctor', { cache: 'no-store' });
      if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
      const findings = (await answer.json()).findings || [];
      showFindings(findings.sort((a, b) => LEVEL_ORDER[a.level] - LEVEL_ORDER[b.level]));
    } catch (error) {
      $('doctor-state').textContent = `the bridge did not answer (${error.message})`;
    }
  }

  function saveReport() {
    const link = document.createElement('a');
    link.href = '/report';
    link.download = '';
    link.click();
  }

  // ---------------------------------------------------------------- controls

  function wire() {
    $('connect-sim').addEventListener('click', () => {
      if (send({ t: 'connect_sim' })) page.pendingConnect = 'sim';
    });
    $('disconnect').addEventListener('click', () => {
      if (send({ t: 'disconnect' })) page.pendingConnect = null;
    });
    $('scan').addEventListener('click', () => {
      if (!send({ t: 'scan' })) return;
      page.scanAsked = true;
      showScanState();
    });
    for (const id of Object.keys(FIELDS)) {
      const input = $(id);
      input.closest('form').addEventListener('submit', (event) => {
        event.preventDefault();
        submitField(id);
      });
      input.addEventListener('input', () => {
        input.dataset.edited = 'true';
        clearRefusal(id);
      });
    }
    for (const key of Object.keys(QUANTITIES)) wireSourceChoice(key);
    $('ride-reset').addEventListener('click', () => {
      page.ride = storedRide();
      keepRide();
      showRide();
    });
    $('ride-toggle').addEventListener('click', () => setRideView(!document.body.classList.contains('ride')));
    $('doctor-run').addEventListener('click', runDoctor);
    $('report-save').addEventListener('click', saveReport);
    document.addEventListener('keydown', (event) => {
      const typing = event.target.closest && event.target.closest('input, select, textarea');
      if (typing || event.ctrlKey || event.metaKey || event.altKey || event.key.toLowerCase() !== 'v') return;
      setRideView(!document.body.classList.contains('ride'));
    });
    window.addEventListener('resize', requestDraw);
    setInterval(showLink, 250);
  }

  page.ride = storedRide();
  for (const key of Object.keys(QUANTITIES)) showSource(key, { source: { power: 'trainer', cadence: 'auto', heart_rate: 'none' }[key], device: '', connected: false });
  wire();
  showLink();
  connect();
  requestDraw();
})();
