// feed-watch's status page: keeps the map, the table of feeds and the
// table of aircraft up to date from /api/feeds and /api/aircraft. The page
// is complete without it (the server writes the table of feeds); this adds
// the map, sorting and filtering, the details panel and the refresh.
//
// Data from the feeds is written through textContent and attributes only,
// never as markup, with hidden and direction-changing characters shown as
// escapes. /api/aircraft is asked for only when /api/feeds names an
// aircraft time-out (servers before it have neither); without it the map
// draws the feeds' marks. When feed-watch stops answering the page says so
// (#banner), states become unknown, aircraft are drawn stale and, after
// the aircraft time-out, dropped. After each render the root element
// carries data-status="ready", data-marks (marks drawn), data-render-ms
// (script time of the render), data-errors (errors caught) and, while
// feed-watch does not answer, data-offline (the Unix time of the last
// answer), for people and for the browser test; #map carries its view
// (data-west, -east, -south, -north) and data-land (rings drawn).
'use strict';

(function (fw) {
  const SVG = 'http://www.w3.org/2000/svg';
  const REFRESH_MS = 2000;
  const FETCH_MS = 5000; // an answer slower than this is a failure
  const DEFAULT_TIMEOUT = 60; // seconds aircraft are kept, when not told
  const AIRCRAFT_ROWS = 500;
  const SOURCES = ['ADS-B', 'MLAT', 'TIS-B', 'Satellite'];
  const STATE_ORDER = { down: 0, stale: 1, unknown: 1.5, up: 2 };
  const root = document.documentElement;
  const setText = fw.setText, visible = fw.visible, formatAge = fw.formatAge;
  let errors = 0;
  let feedsData = null; // the last answers that came
  let aircraftData = null;
  let lastGood = null; // Date.now() of the last answer
  let failingSince = null; // Date.now() of the first failure since
  let failure = '';
  let detail = null; // {kind: 'feed' | 'aircraft', key, opener}
  let feedTable = null, aircraftTable = null, map = null;
  const byId = function (id) { return document.getElementById(id); };

  function reportError(text) {
    const list = byId('errors');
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

  function num(v) { return typeof v === 'number' && Number.isFinite(v) ? v : null; }
  function count(v) { return num(v) === null ? '–' : String(v); }
  function clock(unixSeconds) { return new Date(unixSeconds * 1000).toLocaleTimeString(); }
  // Seconds since the data came, for ages that keep growing while the page
  // cannot refresh.
  function drift() { return lastGood === null || failingSince === null ? 0 : (Date.now() - lastGood) / 1000; }
  function textCell(f) { return function (td, item) { setText(td, f(item)); }; }

  // The feeds of /api/feeds as the table's items; fields a server before
  // them lacks stay null.
  function feedItems(data) {
    return data.feeds.map(function (f) {
      const state = f.state === 'up' || f.state === 'down' || f.state === 'stale'
        ? f.state : f.up ? 'up' : 'down';
      const since = num(f.since);
      return {
        f: f, name: String(f.name), addr: f.addr === undefined ? null : String(f.addr),
        state: failingSince !== null ? 'unknown' : state, was: state,
        since: since, forSeconds: since === null ? null : data.now - since + drift(),
        age: num(f.last_message_age) === null ? null : f.last_message_age + drift(),
        rate: num(f.messages_per_second), spark: Array.isArray(f.rate) ? f.rate : [],
        aircraft: num(f.aircraft), positioned: num(f.positioned), exclusive: num(f.exclusive),
        passedOver: num(f.passed_over), reconnects: num(f.reconnects),
        error: f.last_error === undefined ? '' : String(f.last_error)
      };
    });
  }

  // The complete seconds of rate: all but the last, still counting.
  function spark(td, item) {
    const rate = item.spark;
    const n = rate.length - 1;
    if (n < 2) return;
    let top = 0;
    for (let i = 0; i < n; i++) top = Math.max(top, rate[i]);
    const points = [];
    for (let i = 0; i < n; i++) points.push(i + ',' + (top > 0 ? 16 * (1 - rate[i] / top) : 16).toFixed(1));
    const box = document.createElementNS(SVG, 'svg');
    box.setAttribute('class', 'spark');
    box.setAttribute('viewBox', '0 0 ' + (n - 1) + ' 16');
    box.setAttribute('preserveAspectRatio', 'none');
    box.setAttribute('aria-hidden', 'true');
    const line = document.createElementNS(SVG, 'polyline');
    line.setAttribute('points', points.join(' '));
    box.appendChild(line);
    td.appendChild(box);
  }

  const FEED_COLUMNS = [
    { title: 'Feed', cls: 'name', value: (i) => i.name, cell: textCell((i) => i.name) },
    {
      title: 'State', cls: 'state', value: (i) => STATE_ORDER[i.state],
      cell: function (td, i) { td.className = 'state ' + i.state; td.textContent = i.state; }
    },
    { title: 'Address', cls: 'addr', value: (i) => i.addr, cell: textCell((i) => i.addr) },
    {
      title: 'For', cls: 'num for', value: (i) => i.forSeconds,
      cell: textCell((i) => i.forSeconds === null ? '–' : formatAge(i.forSeconds))
    },
    {
      title: 'Last message', cls: 'num age', value: (i) => i.age,
      cell: textCell((i) => i.age === null ? 'never' : formatAge(i.age) + ' ago')
    },
    { title: 'Messages/s', cls: 'num rate', value: (i) => i.rate, cell: textCell((i) => i.rate === null ? '–' : i.rate.toFixed(2)) },
    { title: 'Last minute', cls: 'spark', value: (i) => i.rate, cell: spark },
    { title: 'Aircraft', cls: 'num aircraft', value: (i) => i.aircraft, cell: textCell((i) => count(i.aircraft)) },
    { title: 'With position', cls: 'num positioned', value: (i) => i.positioned, cell: textCell((i) => count(i.positioned)) },
    { title: 'Only here', cls: 'num exclusive', value: (i) => i.exclusive, cell: textCell((i) => count(i.exclusive)) },
    { title: 'Passed over', cls: 'num passed', value: (i) => i.passedOver, cell: textCell((i) => count(i.passedOver)) },
    { title: 'Reconnects', cls: 'num reconnects', value: (i) => i.reconnects, cell: textCell((i) => count(i.reconnects)) },
    { title: 'Last error', cls: 'error', value: (i) => i.error, cell: textCell((i) => i.error) }
  ];

  function aircraftItems(data) {
    if (data === null || !Array.isArray(data.aircraft)) return [];
    const timeout = num(data.aircraft_timeout) || DEFAULT_TIMEOUT;
    const out = [];
    for (const a of data.aircraft) {
      const age = (num(a.age) || 0) + drift();
      if (age > timeout) continue; // past the time-out while the page was cut off
      out.push({
        icao: String(a.icao), callsign: typeof a.callsign === 'string' ? a.callsign : null,
        alt: num(a.alt), speed: num(a.speed), lat: num(a.lat), lon: num(a.long), age: age,
        positionAge: num(a.position_age), stale: a.stale === true || failingSince !== null,
        feeds: Array.isArray(a.feeds) ? a.feeds.map(String) : [],
        trail: Array.isArray(a.trail) ? a.trail.filter((p) => Array.isArray(p) &&
          num(p[0]) !== null && num(p[1]) !== null) : []
      });
    }
    return out;
  }

  const AIRCRAFT_COLUMNS = [
    { title: 'Address', cls: 'icao', value: (a) => a.icao, cell: textCell((a) => a.icao) },
    { title: 'Callsign', cls: 'call', value: (a) => a.callsign, cell: textCell((a) => a.callsign === null ? '–' : a.callsign) },
    { title: 'Altitude (ft)', cls: 'num alt', value: (a) => a.alt, cell: textCell((a) => count(a.alt)) },
    { title: 'Speed (kt)', cls: 'num speed', value: (a) => a.speed, cell: textCell((a) => a.speed === null ? '–' : a.speed.toFixed(0)) },
    {
      title: 'Age', cls: 'num age', value: (a) => a.age,
      cell: function (td, a) { td.textContent = formatAge(a.age); if (a.stale) td.className += ' stale'; }
    },
    { title: 'Feeds', cls: 'feeds', value: (a) => a.feeds.length, cell: textCell((a) => a.feeds.length + ': ' + a.feeds.join(', ')) }
  ];

  // The map's marks: the fleet's aircraft with their trails when the
  // server has them, the feeds' own marks before it.
  function marksOf(feeds, aircraft) {
    if (aircraft !== null) {
      return aircraft.filter((a) => a.lat !== null && a.lon !== null).map(function (a) {
        return { lon: a.lon, lat: a.lat, cls: 'fresh', stale: a.stale, trail: a.trail, item: a, kind: 'aircraft', key: a.icao };
      });
    }
    const timeout = DEFAULT_TIMEOUT;
    if (drift() > timeout) return [];
    const out = [];
    for (const f of feeds) {
      for (const m of f.f.marks || []) {
        const item = {
          icao: String(m[0]), callsign: m[1] === '' ? null : String(m[1]), lat: num(m[2]), lon: num(m[3]),
          alt: num(m[4]), speed: null, source: SOURCES[m[5] | 0] || SOURCES[0], feeds: [f.name]
        };
        if (item.lat === null || item.lon === null) continue;
        out.push({
          lon: item.lon, lat: item.lat, cls: 's' + (m[5] | 0), stale: f.state !== 'up', item: item,
          kind: 'aircraft', key: item.icao + '\u0000' + f.name
        });
      }
    }
    return out;
  }

  function details(kind, item) {
    if (kind === 'feed') {
      return [['Feed', item.name], ['Address', item.addr], ['State', item.state === 'unknown' ? 'unknown (was ' + item.was + ')' : item.state],
        ['Since', item.since === null ? '–' : new Date(item.since * 1000).toLocaleString()],
        ['For', item.forSeconds === null ? '–' : formatAge(item.forSeconds)],
        ['Last message', item.age === null ? 'never' : formatAge(item.age) + ' ago'],
        ['Messages/s', item.rate === null ? '–' : item.rate.toFixed(2)], ['Aircraft', count(item.aircraft)],
        ['With position', count(item.positioned)], ['Only here', count(item.exclusive)],
        ['Passed over', count(item.passedOver)], ['Reconnects', count(item.reconnects)], ['Last error', item.error || '–']];
    }
    const rows = [['Address', item.icao], ['Callsign', item.callsign === null ? '(none)' : item.callsign],
      ['Altitude', num(item.alt) === null ? '(unknown)' : item.alt + ' ft'],
      ['Speed', num(item.speed) === null ? '(unknown)' : item.speed.toFixed(0) + ' kt'],
      ['Position', item.lat === null || item.lon === null ? '(none)' : item.lat.toFixed(4) + ', ' + item.lon.toFixed(4)]];
    if (item.source !== undefined) rows.push(['Source', item.source]);
    if (item.age !== undefined) rows.push(['Age', formatAge(item.age) + (item.stale ? ' (stale)' : '')]);
    if (item.trail !== undefined) rows.push(['Trail', item.trail.length + ' earlier positions']);
    rows.push(['Feeds', item.feeds.join(', ')]);
    return rows;
  }

  function fillDetails(kind, item) {
    const body = byId('details-body');
    const parts = document.createDocumentFragment();
    if (item === undefined) {
      const dd = document.createElement('dd');
      dd.textContent = 'No longer reported.';
      parts.appendChild(dd);
    } else {
      for (const [name, value] of details(kind, item)) {
        const dt = document.createElement('dt');
        dt.textContent = name;
        const dd = document.createElement('dd');
        setText(dd, value === null ? '–' : value);
        parts.append(dt, dd);
      }
    }
    byId('details-title').textContent = kind === 'feed' ? 'Feed' : 'Aircraft';
    body.replaceChildren(parts);
  }

  function openDetails(kind, key, item, opener) {
    detail = { kind: kind, key: key, opener: opener };
    fillDetails(kind, item);
    const panel = byId('details');
    panel.hidden = false;
    if (kind === 'aircraft') {
      const m = map.marks.find((x) => x.key === key);
      map.select(m === undefined ? null : m);
    }
  }

  function closeDetails() {
    byId('details').hidden = true;
    const opener = detail === null ? null : detail.opener;
    detail = null;
    map.select(null);
    if (opener !== null && opener.isConnected) opener.focus();
  }

  function showTip(mark, x, y) {
    const tip = byId('tip');
    if (mark === null || mark === undefined) {
      tip.hidden = true;
      return;
    }
    const lines = document.createDocumentFragment();
    for (const [name, value] of details(mark.kind, mark.item)) {
      const line = document.createElement('div');
      setText(line, name + ' ' + value);
      lines.appendChild(line);
    }
    tip.replaceChildren(lines);
    tip.hidden = false;
    const box = byId('map-box').getBoundingClientRect();
    tip.style.left = Math.min(x + 12, Math.max(0, box.width - tip.offsetWidth)) + 'px';
    tip.style.top = (y + 12) + 'px';
  }

  function legend(aircraftMode) {
    const items = aircraftMode ? [['fresh', 'Aircraft'], ['stale', 'Stale']]
      : SOURCES.map((s, i) => ['s' + i, s]).concat([['stale', 'Stale']]);
    byId('legend').replaceChildren(...items.map(function ([cls, text]) {
      const li = document.createElement('li');
      li.className = cls;
      li.textContent = text;
      return li;
    }));
  }

  function renderSummary(feeds, aircraftMode, drawn) {
    const states = { up: 0, stale: 0, down: 0 };
    for (const f of feeds) states[f.was] += 1;
    let text = feeds.length + (feeds.length === 1 ? ' feed: ' : ' feeds: ') + states.up + ' up, ' +
      states.stale + ' stale, ' + states.down + ' down; ';
    let note;
    if (aircraftMode) {
      const total = num(aircraftData.total) === null ? aircraftData.aircraft.length : aircraftData.total;
      const shown = aircraftData.aircraft.length;
      text += total + ' aircraft, ' + drawn + ' with a position on the map';
      if (shown < total) text += ' (of an even sample of ' + shown + ')';
      note = 'Every aircraft of the fleet with its trail; stale ones grey.';
    } else {
      const positions = num(feedsData.positions) === null ? drawn : feedsData.positions;
      text += positions + ' positions over the feeds, ' + drawn + ' on the map';
      if (drawn < positions) text += ' (an even sample)';
      note = 'Last positions of every feed\u2019s aircraft; those of feeds not up grey.';
    }
    byId('summary').textContent = text + '.';
    byId('map-note').textContent = note + ' Drag or use the arrow keys to pan; wheel, pinch or +/- to zoom; 0 to fit.';
  }

  function renderBanner() {
    const banner = byId('banner');
    if (failingSince === null) {
      banner.hidden = true;
      delete root.dataset.offline;
      byId('updated').textContent = 'Updated ' + clock(feedsData.now) + ', every ' + REFRESH_MS / 1000 + ' s.';
      return;
    }
    const since = lastGood === null ? failingSince : lastGood;
    // Written only when it changes: an alert is read out again each time.
    const text = 'feed-watch has not answered since ' + new Date(since).toLocaleTimeString() + ': ' +
      failure + '. What is shown is from then: the feeds\u2019 states are unknown, aircraft are ' +
      'drawn stale and dropped after their time-out.';
    if (banner.textContent !== text) banner.textContent = text;
    banner.hidden = false;
    byId('updated').textContent = 'Last update ' + formatAge((Date.now() - since) / 1000) + ' ago.';
    root.dataset.offline = String(since / 1000);
  }

  // Draws feeds (the JSON of /api/feeds) and aircraft (of /api/aircraft,
  // or null); returns the script time it took, in milliseconds.
  function render(feeds, aircraft) {
    const start = performance.now();
    feedsData = feeds;
    aircraftData = aircraft === undefined ? null : aircraft;
    const fi = feedItems(feeds);
    const ai = aircraftData === null ? null : aircraftItems(aircraftData);
    feedTable.setItems(fi);
    byId('aircraft-section').hidden = ai === null;
    if (ai !== null) aircraftTable.setItems(ai);
    const marks = marksOf(fi, ai);
    map.resize();
    map.setMarks(marks, ai !== null ? ['fresh'] : SOURCES.map((s, i) => 's' + i));
    legend(ai !== null);
    renderSummary(fi, ai !== null, map.marks.length);
    renderBanner();
    if (detail !== null) {
      if (detail.kind === 'feed') {
        fillDetails('feed', fi.find((i) => i.name === detail.key));
      } else {
        const m = map.marks.find((x) => x.key === detail.key);
        const a = m !== undefined ? m.item : ai === null ? undefined : ai.find((x) => x.icao === detail.key);
        fillDetails('aircraft', a);
        map.select(m === undefined ? null : m);
      }
    }
    const took = performance.now() - start;
    root.dataset.marks = String(map.marks.length);
    root.dataset.renderMs = took.toFixed(1);
    root.dataset.status = 'ready';
    return took;
  }

  async function getJSON(path) {
    const abort = new AbortController();
    const timer = setTimeout(function () { abort.abort(); }, FETCH_MS);
    try {
      const r = await fetch(path, { cache: 'no-store', signal: abort.signal });
      if (!r.ok) {
        const e = new Error(path + ': HTTP ' + r.status);
        e.status = r.status;
        throw e;
      }
      return await r.json();
    } catch (e) {
      if (e.status !== undefined) throw e;
      throw new Error(e.name === 'AbortError' ? path + ': no answer in ' + FETCH_MS / 1000 + ' s' : e.message);
    } finally {
      clearTimeout(timer);
    }
  }

  async function refresh() {
    // A tab out of sight costs feed-watch nothing; it catches up when shown.
    if (!document.hidden) {
      try {
        const feeds = await getJSON('/api/feeds');
        let aircraft = null;
        if (num(feeds.aircraft_timeout) !== null) {
          // A server that names the time-out but lacks the list: the
          // feeds' marks, as before it.
          aircraft = await getJSON('/api/aircraft').catch(function (e) {
            if (e.status === 404) return null;
            throw e;
          });
        }
        failingSince = null;
        lastGood = Date.now();
        render(feeds, aircraft);
      } catch (e) {
        if (failingSince === null) failingSince = Date.now();
        failure = e.message;
        if (feedsData !== null) {
          render(feedsData, aircraftData);
        } else {
          renderBanner();
        }
      }
    }
    setTimeout(refresh, REFRESH_MS);
  }

  function controls(box, table, label, states) {
    const search = document.createElement('input');
    search.type = 'search';
    search.placeholder = 'Filter';
    search.setAttribute('aria-label', label);
    box.appendChild(search);
    let select = null;
    if (states !== null) {
      select = document.createElement('select');
      select.setAttribute('aria-label', 'Which feeds');
      for (const [value, text] of states) {
        const o = document.createElement('option');
        o.value = value;
        o.textContent = text;
        select.appendChild(o);
      }
      box.appendChild(select);
      select.addEventListener('change', function () { table.render(); });
    }
    search.addEventListener('input', function () { table.render(); });
    return { search: search, select: select };
  }

  function matches(needle, texts) {
    if (needle === '') return true;
    for (const t of texts) {
      if (t !== null && visible(t).toLowerCase().includes(needle)) return true;
    }
    return false;
  }

  function start() {
    map = new fw.MapView(byId('map'), {
      onHover: showTip,
      onPick: function (m) {
        showTip(null);
        if (m === null) return;
        openDetails(m.kind, m.key, m.item, byId('map'));
      }
    });
    const buttons = byId('map-controls');
    for (const [text, label, act] of [['+', 'Zoom in', () => map.zoom(1.5)], ['\u2212', 'Zoom out', () => map.zoom(1 / 1.5)],
      ['Fit', 'Fit the traffic', () => { map.fit(); map.draw(); }]]) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = text;
      b.setAttribute('aria-label', label);
      b.addEventListener('click', act);
      buttons.appendChild(b);
    }
    let feedFilter = null, aircraftFilter = null;
    feedTable = new fw.Table(byId('feeds'), {
      columns: FEED_COLUMNS, key: (i) => i.name, sort: [1, 1], limit: Infinity,
      keep: function (i) {
        const which = feedFilter.select.value;
        if (which === 'problems' && i.was === 'up') return false;
        if (which === 'up' && i.was !== 'up') return false;
        return matches(feedFilter.search.value.toLowerCase(), [i.name, i.addr, i.error]);
      },
      onOpen: (i) => openDetails('feed', i.name, i, document.activeElement),
      onRender: function (matched, total) {
        byId('feeds-note').textContent = matched + ' of ' + total + ' feeds shown.';
      }
    });
    feedFilter = controls(byId('feed-controls'), feedTable, 'Filter feeds by name, address or error',
      [['all', 'All feeds'], ['problems', 'Down or stale only'], ['up', 'Up only']]);
    aircraftTable = new fw.Table(byId('aircraft'), {
      columns: AIRCRAFT_COLUMNS, key: (a) => a.icao, sort: [0, 1], limit: AIRCRAFT_ROWS,
      keep: (a) => matches(aircraftFilter.search.value.toLowerCase(), [a.icao, a.callsign].concat(a.feeds)),
      onOpen: (a) => openDetails('aircraft', a.icao, a, document.activeElement),
      onRender: function (matched, total) {
        byId('aircraft-note').textContent = Math.min(matched, AIRCRAFT_ROWS) + ' of ' + matched +
          ' matching aircraft listed (' + total + ' in all)' +
          (matched > AIRCRAFT_ROWS ? ': sort or filter to see others.' : '.');
      }
    });
    aircraftFilter = controls(byId('aircraft-controls'), aircraftTable, 'Filter aircraft by address, callsign or feed', null);
    byId('details-close').addEventListener('click', closeDetails);
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' && detail !== null) closeDetails();
    });
    fetch('/land.json').then((r) => r.ok ? r.json() : null).then(function (land) {
      if (land !== null) map.setLand(land);
    }).catch(function () { /* the map works without land */ });
    root.dataset.errors = '0';
    window.feedWatchStatus = { render: render, map: map, feeds: feedTable, aircraft: aircraftTable };
    refresh();
  }

  start();
})(window.feedWatchParts = window.feedWatchParts || {});
