// The status page: shows the bridge's telemetry and drives it over the same
// WebSocket and the same JSON messages the game uses.
'use strict';

(() => {
  const WINDOW_MS = 5 * 60 * 1000;
  const MAX_ENTRIES = 100;
  const RETRY_FIRST_MS = 500;
  const RETRY_MAX_MS = 4000;
  const SOURCE_NAMES = { power: 'power', cadence: 'cadence', heart_rate: 'heart rate' };

  const $ = (id) => document.getElementById(id);

  const page = {
    socket: null,
    retryMs: RETRY_FIRST_MS,
    samples: [],          // {at, power, cadence, heartRate}, oldest first
    erg: [],              // {at, watts}: the ERG target this page set, watts null when none
    sources: { power: 'trainer', cadence: 'auto', heart_rate: 'none' },
    drawPending: false,
  };

  // ---------------------------------------------------------------- socket

  function connect() {
    const socket = new WebSocket(`ws://${location.host}/`);
    page.socket = socket;
    socket.addEventListener('open', () => {
      page.retryMs = RETRY_FIRST_MS;
      showLink(true);
      // The bridge replays its recent warnings and errors: start the list afresh.
      clearEntries($('log'));
      send({ t: 'watch_log' });
    });
    socket.addEventListener('message', (event) => receive(event.data));
    socket.addEventListener('close', () => {
      if (page.socket !== socket) return;
      page.socket = null;
      showLink(false);
      setErgTarget(null);  // a bridge that comes back starts without it
      setTimeout(connect, page.retryMs);
      page.retryMs = Math.min(page.retryMs * 2, RETRY_MAX_MS);
    });
  }

  function send(message) {
    if (!page.socket || page.socket.readyState !== WebSocket.OPEN) return false;
    page.socket.send(JSON.stringify(message));
    return true;
  }

  function showLink(up) {
    const pill = $('link-state');
    pill.textContent = up ? 'connected' : 'not connected';
    pill.className = `pill ${up ? 'pill-on' : 'pill-off'}`;
    $('banner').hidden = up;
    if (!up && $('scan').disabled) scanDone('scan interrupted');
    document.body.classList.toggle('offline', !up);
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
      case 'scan_result': showScan(message.devices || []); break;
      case 'error': addError(message.message); break;
      case 'log': addLog(message); break;
      default: break;
    }
  }

  // ---------------------------------------------------------------- telemetry

  function showTelemetry(m) {
    const sources = m.sources || {};
    const connected = (key) => Boolean(sources[key] && sources[key].connected);
    $('power').textContent = m.has_power ? String(m.power) : '–';
    $('cadence').textContent = connected('cadence') ? String(Math.round(m.cadence || 0)) : '–';
    $('heart-rate').textContent = connected('heart_rate') ? String(m.heart_rate) : '–';
    $('speed').textContent = typeof m.speed_kmh === 'number' ? m.speed_kmh.toFixed(1) : '–';
    $('erg-adjust').textContent = m.erg_adjust_w > 0 ? `+${m.erg_adjust_w}` : String(m.erg_adjust_w);

    $('trainer-device').textContent = m.device || 'none';
    $('trainer-control').textContent = m.control;
    setDot($('trainer-state'), m.connected);

    for (const key of Object.keys(SOURCE_NAMES)) {
      const entry = sources[key];
      if (!entry) continue;
      page.sources[key] = entry.source;
      const row = $(`src-${key}`);
      row.querySelector('.src').textContent = entry.source;
      row.querySelector('.dev').textContent = entry.device || '–';
      setDot(row.querySelector('.dot'), entry.connected);
    }

    addSample({
      at: Date.now(),
      power: m.has_power ? m.power : null,
      cadence: connected('cadence') ? m.cadence : null,
      heartRate: connected('heart_rate') ? m.heart_rate : null,
    });
  }

  function setDot(dot, on) {
    dot.className = `dot ${on ? 'dot-on' : 'dot-off'}`;
    dot.title = on ? 'connected' : 'not connected';
  }

  function addSample(sample) {
    page.samples.push(sample);
    const oldest = sample.at - WINDOW_MS;
    while (page.samples.length && page.samples[0].at < oldest) page.samples.shift();
    // Keep the target in force at the window's left edge, drop what came before.
    while (page.erg.length > 1 && page.erg[1].at < oldest) page.erg.shift();
    requestDraw();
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

  function niceMax(value) {
    const steps = [50, 100, 150, 200, 250, 300, 400, 500, 600, 800, 1000, 1500, 2000];
    for (const step of steps) if (value <= step) return step;
    return Math.ceil(value / 500) * 500;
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
    const left = 40;
    const right = width - 8;
    const top = 8;
    const bottom = height - 20;
    const x = (at) => left + ((at - (now - WINDOW_MS)) / WINDOW_MS) * (right - left);

    let highest = 0;
    for (const s of page.samples) highest = Math.max(highest, s.power || 0, s.cadence || 0, s.heartRate || 0);
    for (const e of page.erg) highest = Math.max(highest, e.watts || 0);
    const max = niceMax(highest * 1.1);
    const y = (value) => bottom - (value / max) * (bottom - top);

    drawAxes(ctx, { left, right, top, bottom, max, y });
    drawSeries(ctx, x, y, 'heartRate', cssColor('--heart'));
    drawSeries(ctx, x, y, 'cadence', cssColor('--cadence'));
    drawSeries(ctx, x, y, 'power', cssColor('--power'));
    // On top: the power line would hide a target it meets.
    const ergDrawn = drawErg(ctx, x, y, now, left, right);
    canvas.dataset.ergDrawn = ergDrawn ? 'true' : 'false';
    canvas.dataset.samples = String(page.samples.length);
  }

  function drawAxes(ctx, area) {
    ctx.font = '11px system-ui, sans-serif';
    ctx.fillStyle = cssColor('--muted');
    ctx.strokeStyle = cssColor('--line');
    ctx.lineWidth = 1;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    for (let i = 0; i <= 4; i += 1) {
      const value = (area.max / 4) * i;
      const py = Math.round(area.y(value)) + 0.5;
      ctx.beginPath();
      ctx.moveTo(area.left, py);
      ctx.lineTo(area.right, py);
      ctx.stroke();
      ctx.fillText(String(value), area.left - 6, py);
    }
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    for (let minute = 5; minute >= 0; minute -= 1) {
      const px = area.left + ((5 - minute) / 5) * (area.right - area.left);
      ctx.fillText(minute === 0 ? 'now' : `-${minute} min`, Math.min(Math.max(px, area.left + 16), area.right - 14), area.bottom + 5);
    }
  }

  // The telemetry does not carry the ERG target, so the line shows the targets
  // set from this page; a grade or a disconnect ends it.
  function drawErg(ctx, x, y, now, left, right) {
    let drawn = false;
    ctx.save();
    ctx.strokeStyle = cssColor('--erg');
    ctx.lineWidth = 2;
    ctx.setLineDash([8, 5]);
    for (let i = 0; i < page.erg.length; i += 1) {
      const { at, watts } = page.erg[i];
      if (watts === null) continue;
      const until = i + 1 < page.erg.length ? page.erg[i + 1].at : now;
      const x0 = Math.max(x(at), left);
      const x1 = Math.min(x(until), right);
      if (x1 <= x0) continue;
      const py = Math.round(y(watts)) + 0.5;
      ctx.beginPath();
      ctx.moveTo(x0, py);
      ctx.lineTo(x1, py);
      ctx.stroke();
      drawn = true;
    }
    ctx.restore();
    const current = page.erg[page.erg.length - 1];
    if (current && current.watts !== null) drawErgTag(ctx, y(current.watts), current.watts, left);
    return drawn;
  }

  // The target in force, as a tag at the chart's left edge.
  function drawErgTag(ctx, py, watts, left) {
    const text = `ERG ${watts} W`;
    ctx.font = 'bold 11px system-ui, sans-serif';
    const width = ctx.measureText(text).width + 10;
    const x0 = left + 4;
    ctx.fillStyle = cssColor('--erg');
    ctx.fillRect(x0, Math.round(py) - 8, width, 16);
    ctx.fillStyle = cssColor('--bg');
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    ctx.fillText(text, x0 + 5, Math.round(py));
  }

  function drawSeries(ctx, x, y, key, color) {
    ctx.strokeStyle = color;
    ctx.lineWidth = 2;
    ctx.lineJoin = 'round';
    ctx.beginPath();
    let pen = false;
    let previous = null;
    for (const s of page.samples) {
      const value = s[key];
      // A gap of more than 2 s (no telemetry, or no reading) breaks the line.
      if (value === null || value === undefined || (previous && s.at - previous > 2000)) pen = false;
      previous = s.at;
      if (value === null || value === undefined) continue;
      if (pen) ctx.lineTo(x(s.at), y(value));
      else ctx.moveTo(x(s.at), y(value));
      pen = true;
    }
    ctx.stroke();
  }

  function setErgTarget(watts) {
    const last = page.erg[page.erg.length - 1];
    if ((last ? last.watts : null) === watts) return;
    page.erg.push({ at: Date.now(), watts });
    requestDraw();
  }

  // ---------------------------------------------------------------- scan

  function scanDone(text) {
    $('scan').disabled = false;
    $('scan-state').textContent = text;
  }

  function showScan(devices) {
    scanDone(devices.length === 1 ? '1 device' : `${devices.length} devices`);
    const body = $('scan-table').tBodies[0];
    body.replaceChildren(...devices.map(deviceRow));
  }

  function cell(text, className) {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  function button(text, className, onClick) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.className = className;
    b.addEventListener('click', onClick);
    return b;
  }

  function deviceRow(device) {
    const row = document.createElement('tr');
    row.dataset.id = device.id;
    const kinds = device.kinds || [];
    const name = cell(device.name || '(no name)', 'name');
    name.title = device.name || '';
    row.append(name, cell(device.id, 'id'), cell(kinds.map((kind) => SOURCE_NAMES[kind] || kind).join(', ')),
      cell(device.rssi === null || device.rssi === undefined ? '–' : `${device.rssi} dBm`));
    const actions = document.createElement('td');
    actions.className = 'actions';
    if (kinds.includes('trainer')) {
      actions.append(button('Connect', 'connect', () => send({ t: 'connect', id: device.id })));
    }
    for (const kind of Object.keys(SOURCE_NAMES)) {
      if (!kinds.includes(kind)) continue;
      const use = button(`use as ${SOURCE_NAMES[kind]}`, `use use-${kind}`, () => useSource(kind, device.id));
      use.dataset.use = kind;
      actions.append(use);
    }
    row.append(actions);
    return row;
  }

  // "sensors" sets all three sources at once; the other two keep their current choice.
  function useSource(kind, id) {
    const sources = { ...page.sources, [kind]: id };
    send({ t: 'sensors', power: sources.power, cadence: sources.cadence, heart_rate: sources.heart_rate });
  }

  // ---------------------------------------------------------------- errors and log

  function timeElement(date) {
    const time = document.createElement('time');
    time.dateTime = date.toISOString();
    time.textContent = date.toLocaleTimeString([], { hour12: false });
    return time;
  }

  function span(text, className) {
    const s = document.createElement('span');
    s.textContent = text;
    s.className = className;
    return s;
  }

  function clearEntries(list) {
    const empty = document.createElement('li');
    empty.className = 'empty muted';
    empty.textContent = 'none';
    list.replaceChildren(empty);
  }

  function prepend(list, item) {
    const empty = list.querySelector('.empty');
    if (empty) empty.remove();
    list.prepend(item);
    while (list.children.length > MAX_ENTRIES) list.lastElementChild.remove();
  }

  function addError(text) {
    if (text.startsWith('scan failed')) scanDone('scan failed');
    const item = document.createElement('li');
    item.append(timeElement(new Date()), span(text, 'message'));
    prepend($('errors'), item);
  }

  function addLog(m) {
    const at = new Date(m.time);
    const item = document.createElement('li');
    item.className = `level-${m.level}`;
    item.append(timeElement(Number.isNaN(at.getTime()) ? new Date() : at), span(m.level, `level level-${m.level}`),
      span(m.target, 'target'), span(m.message, 'message'));
    prepend($('log'), item);
  }

  // ---------------------------------------------------------------- controls

  function onSubmit(formId, handler) {
    $(formId).addEventListener('submit', (event) => {
      event.preventDefault();
      handler();
    });
  }

  function numberIn(id) {
    return Number($(id).value);
  }

  function wire() {
    $('connect-sim').addEventListener('click', () => send({ t: 'connect_sim' }));
    $('disconnect').addEventListener('click', () => {
      if (send({ t: 'disconnect' })) setErgTarget(null);
    });
    $('scan').addEventListener('click', () => {
      if (!send({ t: 'scan' })) return;
      $('scan').disabled = true;
      $('scan-state').textContent = 'scanning…';
    });
    onSubmit('erg-form', () => {
      const watts = Math.round(numberIn('erg-watts'));
      if (send({ t: 'erg', watts })) setErgTarget(watts);
    });
    onSubmit('grade-form', () => {
      if (send({ t: 'sim', grade: numberIn('grade') })) setErgTarget(null);
    });
    onSubmit('weight-form', () => send({ t: 'rider', weight: numberIn('weight') }));
    onSubmit('sim-power-form', () => send({ t: 'sim_power', watts: Math.round(numberIn('sim-power')) }));
    window.addEventListener('resize', requestDraw);
  }

  wire();
  showLink(false);
  $('banner').hidden = true;  // no alarm before the first attempt has had a chance
  connect();
  requestDraw();
})();
