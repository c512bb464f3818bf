// feed-watch's status page: draws the map of the last positions and keeps
// the table and the map up to date from /api/feeds. The page is complete
// without it (the server writes the table); this only adds the map, the
// hover details and the refresh.
//
// Data from the feeds is written through textContent and attributes only,
// never as markup. The marks are capped at MAX_MARKS (the server samples to
// its own cap first); after each render the root element carries
// data-status="ready", data-marks (marks drawn), data-render-ms (script
// time of the render) and data-errors (errors caught), for people and for
// the browser test.
'use strict';

(function () {
  const SVG = 'http://www.w3.org/2000/svg';
  const MAX_MARKS = 20000;
  const REFRESH_MS = 2000;
  const WIDTH = 1000;
  const HEIGHT = 500;
  const SOURCES = ['ADS-B', 'MLAT', 'TIS-B', 'Satellite'];
  const root = document.documentElement;
  let errors = 0;
  // The marks drawn, for the hover details: [feed, icao, call, lat, lon,
  // alt, source].
  let drawn = [];

  function reportError(text) {
    const list = document.getElementById('errors');
    if (list === null) return;
    const item = document.createElement('li');
    item.textContent = text;
    list.appendChild(item);
    list.hidden = false;
    errors += 1;
    root.dataset.errors = String(errors);
  }
  window.addEventListener('error', function (e) {
    reportError('script error: ' + e.message);
  });
  window.addEventListener('unhandledrejection', function (e) {
    reportError('script error: ' + e.reason);
  });

  // As the server's FormatAge.
  function formatAge(seconds) {
    if (!(seconds >= 0)) seconds = 0;
    if (seconds < 10) return seconds.toFixed(1) + ' s';
    const whole = Math.floor(seconds);
    function pair(big, bigUnit, small, smallUnit) {
      return big + ' ' + bigUnit + (small > 0 ? ' ' + small + ' ' + smallUnit : '');
    }
    if (whole < 60) return whole + ' s';
    if (whole < 3600) return pair(Math.floor(whole / 60), 'min', whole % 60, 's');
    if (whole < 86400) {
      return pair(Math.floor(whole / 3600), 'h', Math.floor(whole % 3600 / 60), 'min');
    }
    return pair(Math.floor(whole / 86400), 'd', Math.floor(whole % 86400 / 3600), 'h');
  }

  function svg(name, attrs) {
    const el = document.createElementNS(SVG, name);
    for (const key in attrs) el.setAttribute(key, attrs[key]);
    return el;
  }

  function cell(row, cls, text) {
    const td = document.createElement('td');
    td.className = cls;
    td.textContent = text;
    row.appendChild(td);
    return td;
  }

  // The complete seconds of rate: all but the last, still counting.
  function sparkPoints(rate) {
    const n = rate.length - 1;
    let top = 0;
    for (let i = 0; i < n; i++) top = Math.max(top, rate[i]);
    const points = [];
    for (let i = 0; i < n; i++) {
      const y = top > 0 ? 16 * (1 - rate[i] / top) : 16;
      points.push(i + ',' + y.toFixed(1));
    }
    return points.join(' ');
  }

  function renderTable(data) {
    const body = document.querySelector('#feeds tbody');
    const rows = document.createDocumentFragment();
    for (const f of data.feeds) {
      const tr = document.createElement('tr');
      cell(tr, 'name', f.name);
      cell(tr, 'state ' + (f.up ? 'up' : 'down'), f.up ? 'up' : 'down');
      cell(tr, 'num age',
        f.last_message_age === null ? 'never' : formatAge(f.last_message_age) + ' ago');
      cell(tr, 'num rate', f.messages_per_second.toFixed(2));
      const spark = cell(tr, 'spark', '');
      const box = svg('svg', {
        class: 'spark', viewBox: '0 0 ' + (f.rate.length - 2) + ' 16',
        preserveAspectRatio: 'none', 'aria-hidden': 'true'
      });
      box.appendChild(svg('polyline', { points: sparkPoints(f.rate) }));
      spark.appendChild(box);
      cell(tr, 'num aircraft', String(f.aircraft));
      cell(tr, 'num positioned', String(f.positioned));
      cell(tr, 'error', f.last_error);
      rows.appendChild(tr);
    }
    body.replaceChildren(rows);
  }

  function renderSummary(data) {
    let up = 0;
    let aircraft = 0;
    let positioned = 0;
    for (const f of data.feeds) {
      if (f.up) up += 1;
      aircraft += f.aircraft;
      positioned += f.positioned;
    }
    const n = data.feeds.length;
    document.getElementById('summary').textContent =
      n + (n === 1 ? ' feed, ' : ' feeds, ') + up + ' up, ' + aircraft +
      ' aircraft, ' + positioned + ' with a position';
    document.getElementById('updated').textContent =
      'Updated ' + new Date(data.now * 1000).toLocaleTimeString() +
      ', every ' + REFRESH_MS / 1000 + ' s.';
  }

  // Every mark of data, each [feed, icao, call, lat, lon, alt, source],
  // evenly sampled down to MAX_MARKS.
  function collectMarks(data) {
    let total = 0;
    for (const f of data.feeds) total += f.marks.length;
    const marks = [];
    let g = 0;
    for (const f of data.feeds) {
      for (const m of f.marks) {
        if (total <= MAX_MARKS ||
          Math.floor((g + 1) * MAX_MARKS / total) > Math.floor(g * MAX_MARKS / total)) {
          marks.push([f.name, m[0], m[1], m[2], m[3], m[4], m[5]]);
        }
        g += 1;
      }
    }
    return marks;
  }

  // The part of the globe to show: the marks' box with a margin, at least
  // four degrees high, the whole globe when there is no mark.
  function view(marks) {
    let s = 90, n = -90, w = 180, e = -180;
    for (const m of marks) {
      s = Math.min(s, m[3]);
      n = Math.max(n, m[3]);
      w = Math.min(w, m[4]);
      e = Math.max(e, m[4]);
    }
    if (marks.length === 0) return { s: -80, n: 80, w: -180, e: 180 };
    const padLat = Math.max((n - s) * 0.08, 2);
    const padLon = Math.max((e - w) * 0.08, 2);
    return {
      s: Math.max(s - padLat, -90), n: Math.min(n + padLat, 90),
      w: Math.max(w - padLon, -180), e: Math.min(e + padLon, 180)
    };
  }

  // Equirectangular, with longitudes narrowed by the cosine of the middle
  // latitude so that shapes near it keep their proportions.
  function projection(v) {
    const k = Math.cos((v.s + v.n) / 2 * Math.PI / 180);
    const spanX = Math.max((v.e - v.w) * k, 1e-6);
    const spanY = Math.max(v.n - v.s, 1e-6);
    const scale = Math.min(WIDTH / spanX, HEIGHT / spanY);
    const ox = (WIDTH - spanX * scale) / 2;
    const oy = (HEIGHT - spanY * scale) / 2;
    return {
      x: function (lon) { return ox + (lon - v.w) * k * scale; },
      y: function (lat) { return oy + (v.n - lat) * scale; },
      scale: scale
    };
  }

  function gridStep(span) {
    for (const step of [0.5, 1, 2, 5, 10, 15, 30]) {
      if (span / step <= 10) return step;
    }
    return 45;
  }

  function renderGrid(layer, v, p) {
    const step = gridStep(Math.max(v.n - v.s, v.e - v.w));
    const parts = [];
    const labels = document.createDocumentFragment();
    const x0 = p.x(v.w), x1 = p.x(v.e), y0 = p.y(v.n), y1 = p.y(v.s);
    for (let lat = Math.ceil(v.s / step) * step; lat <= v.n; lat += step) {
      const y = p.y(lat).toFixed(1);
      parts.push('M' + x0.toFixed(1) + ' ' + y + 'H' + x1.toFixed(1));
      const t = svg('text', { class: 'grid-label', x: (x0 + 3).toFixed(1), y: (+y - 3).toFixed(1) });
      t.textContent = Math.abs(lat) + '°' + (lat > 0 ? 'N' : lat < 0 ? 'S' : '');
      labels.appendChild(t);
    }
    for (let lon = Math.ceil(v.w / step) * step; lon <= v.e; lon += step) {
      const x = p.x(lon).toFixed(1);
      parts.push('M' + x + ' ' + y0.toFixed(1) + 'V' + y1.toFixed(1));
      const t = svg('text', { class: 'grid-label', x: (+x + 3).toFixed(1), y: (y1 - 4).toFixed(1) });
      t.textContent = Math.abs(lon) + '°' + (lon > 0 ? 'E' : lon < 0 ? 'W' : '');
      labels.appendChild(t);
    }
    const path = svg('path', { class: 'grid', d: parts.join('') });
    layer.replaceChildren(path, labels);
  }

  function renderMap(data) {
    const map = document.getElementById('map');
    let grid = map.querySelector('g.grid-layer');
    let layer = map.querySelector('g.marks');
    if (grid === null) {
      grid = svg('g', { class: 'grid-layer' });
      layer = svg('g', { class: 'marks' });
      map.append(grid, layer);
    }
    const marks = collectMarks(data);
    const v = view(marks);
    const p = projection(v);
    renderGrid(grid, v, p);
    // The circles of the render before are reused.
    const r = marks.length > 5000 ? '2' : '3';
    const circles = layer.children;
    const add = document.createDocumentFragment();
    for (let i = 0; i < marks.length; i++) {
      const m = marks[i];
      let c = circles[i];
      if (c === undefined) {
        c = document.createElementNS(SVG, 'circle');
        add.appendChild(c);
      }
      c.setAttribute('cx', p.x(m[4]).toFixed(1));
      c.setAttribute('cy', p.y(m[3]).toFixed(1));
      c.setAttribute('r', r);
      c.setAttribute('class', 's' + (m[6] | 0));
      c.setAttribute('data-i', String(i));
    }
    while (circles.length > marks.length) layer.lastChild.remove();
    layer.appendChild(add);
    drawn = marks;
    const counts = [0, 0, 0, 0];
    for (const m of marks) counts[m[6] | 0] += 1;
    const legend = document.querySelectorAll('.legend li');
    for (let i = 0; i < legend.length && i < SOURCES.length; i++) {
      legend[i].textContent = SOURCES[i] + ' ' + counts[i];
    }
    let note = marks.length + ' of ' + data.positions + ' positions drawn';
    if (marks.length < data.positions) note += ' (an even sample)';
    document.getElementById('map-note').textContent = note + '.';
    return marks.length;
  }

  function showTip(e) {
    const tip = document.getElementById('tip');
    const i = e.target.getAttribute && e.target.getAttribute('data-i');
    if (i === null || drawn[+i] === undefined) {
      tip.hidden = true;
      return;
    }
    const m = drawn[+i];
    tip.textContent =
      'ICAO ' + m[1] + '\n' +
      'Callsign ' + (m[2] === '' ? '(none)' : m[2]) + '\n' +
      'Altitude ' + (m[5] === null ? '(unknown)' : m[5] + ' ft') + '\n' +
      'Source ' + SOURCES[m[6] | 0] + '\n' +
      'Feed ' + m[0];
    const box = document.getElementById('map-box').getBoundingClientRect();
    tip.hidden = false;
    tip.style.left = (e.clientX - box.left + 12) + 'px';
    tip.style.top = (e.clientY - box.top + 12) + 'px';
  }

  // Draws data (the JSON of /api/feeds); returns the script time it took,
  // in milliseconds.
  function render(data) {
    const start = performance.now();
    renderSummary(data);
    renderTable(data);
    const marks = renderMap(data);
    const took = performance.now() - start;
    root.dataset.marks = String(marks);
    root.dataset.renderMs = took.toFixed(1);
    root.dataset.status = 'ready';
    return took;
  }

  async function refresh() {
    // A tab out of sight costs feed-watch nothing; it catches up when shown.
    if (document.hidden) {
      setTimeout(refresh, REFRESH_MS);
      return;
    }
    try {
      const r = await fetch('/api/feeds', { cache: 'no-store' });
      if (!r.ok) throw new Error('/api/feeds: HTTP ' + r.status);
      render(await r.json());
    } catch (e) {
      // feed-watch stopped or restarting: say so, try again.
      document.getElementById('updated').textContent = 'Update failed: ' + e.message;
    }
    setTimeout(refresh, REFRESH_MS);
  }

  window.feedWatchStatus = { render: render };
  document.getElementById('map').addEventListener('mousemove', showTip);
  document.getElementById('map').addEventListener('mouseleave', function () {
    document.getElementById('tip').hidden = true;
  });
  root.dataset.errors = '0';
  refresh();
})();
