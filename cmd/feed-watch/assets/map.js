// The status page's map: land from /land.json, a graticule, the aircraft
// and their trails, with pan and zoom (wheel, drag, pinch, keys, buttons).
//
// Web Mercator, in degrees: x is the longitude, y the Mercator ordinate
// scaled to degrees, so that land, trails and marks are drawn once per
// data in these units and a view change only rewrites a few transforms.
// The world is drawn three times side by side (x - 360, x, x + 360): a view
// centred anywhere, the antimeridian included, finds every mark and coast
// within half a turn of its centre. Marks are dots (zero-length subpaths
// with round caps, a stroke that does not scale), one path per class, and
// found under the pointer by distance, so that 20,000 of them cost a few
// paths, not 20,000 elements.
'use strict';

(function (fw) {
  const SVG = 'http://www.w3.org/2000/svg';
  const MAX_LAT = 85;
  const MIN_SPAN = 4; // degrees: the tightest automatic view
  const MAX_ZOOM = 2000; // pixels per degree
  const PAD = 24; // pixels kept clear around the traffic in a fitted view
  const HIT = { mouse: 10, touch: 22 }; // pixels from a mark that find it

  function mercY(lat) {
    const phi = Math.max(-MAX_LAT, Math.min(MAX_LAT, lat)) * Math.PI / 180;
    return Math.log(Math.tan(Math.PI / 4 + phi / 2)) * 180 / Math.PI;
  }
  function latOf(y) {
    return (2 * Math.atan(Math.exp(y * Math.PI / 180)) - Math.PI / 2) * 180 / Math.PI;
  }
  function wrap(lon) {
    return lon - 360 * Math.floor((lon + 180) / 360);
  }

  function el(name, attrs) {
    const e = document.createElementNS(SVG, name);
    for (const key in attrs) e.setAttribute(key, attrs[key]);
    return e;
  }

  // The smallest span of longitudes holding all of lons: the complement of
  // the widest gap between neighbours around the circle. [west, east] with
  // east >= west, east possibly past 180.
  function lonSpan(lons) {
    const s = lons.map(wrap).sort(function (a, b) { return a - b; });
    let gap = s[0] + 360 - s[s.length - 1];
    let west = s[0];
    for (let i = 1; i < s.length; i++) {
      if (s[i] - s[i - 1] > gap) {
        gap = s[i] - s[i - 1];
        west = s[i];
      }
    }
    return [west, west + 360 - gap];
  }

  // The graticule's step for span degrees over pixels: a line every 70
  // pixels at most, so that the labels do not run together.
  function gridStep(span, pixels) {
    const lines = Math.max(2, Math.min(10, pixels / 70));
    for (const step of [0.5, 1, 2, 5, 10, 15, 30]) {
      if (span / step <= lines) return step;
    }
    return 45;
  }

  function fmt(v) { return v.toFixed(3); }

  // The land as one path in the map's units, from the rings of land.json.
  function landPath(land) {
    const parts = [];
    for (const r of land.rings) {
      let x = r[0], y = r[1];
      parts.push('M' + fmt(x / land.scale) + ' ' + fmt(mercY(y / land.scale)));
      for (let i = 2; i < r.length; i += 2) {
        x += r[i];
        y += r[i + 1];
        parts.push('L' + fmt(x / land.scale) + ' ' + fmt(mercY(y / land.scale)));
      }
      parts.push('Z');
    }
    return parts.join('');
  }

  // A map in svg (an empty <svg>); onPick(mark) when a mark is clicked or
  // tapped (null for empty sea), onHover(mark, x, y) as the pointer moves.
  function MapView(svg, handlers) {
    this.svg = svg;
    this.handlers = handlers;
    this.w = 1000;
    this.h = 500;
    this.view = { x: 0, y: 0, s: 1000 / 360 };
    this.userView = false; // panned or zoomed by hand: no more fitting
    this.marks = []; // [{lon, lat, y, stale, cls, item}]
    this.selected = null;
    this.classes = [];
    this.copies = [];
    this.sea = el('rect', { class: 'sea', x: 0, y: 0, width: 1000, height: 500 });
    this.grid = el('g', { class: 'grid-layer' });
    this.overlay = el('g', { class: 'overlay' });
    this.ring = el('circle', { class: 'picked', r: 7, hidden: '' });
    this.overlay.appendChild(this.ring);
    svg.append(this.sea);
    for (let k = -1; k <= 1; k++) {
      const g = el('g', { class: 'world' });
      g.appendChild(el('path', { class: 'land', d: '' }));
      this.copies.push(g);
      svg.appendChild(g);
    }
    svg.append(this.grid, this.overlay);
    this.listen();
  }

  MapView.prototype.setLand = function (land) {
    const d = landPath(land);
    for (const g of this.copies) g.querySelector('path.land').setAttribute('d', d);
    this.svg.dataset.land = String(land.rings.length);
  };

  // Draws marks: [{lon, lat, cls, stale, trail: [[lat, lon], ...], item}],
  // cls one of classes (the dots' classes, stale ones drawn over by class
  // "stale"). Refits the view unless the user moved it.
  MapView.prototype.setMarks = function (marks, classes) {
    const byClass = {};
    for (const c of classes.concat(['stale'])) byClass[c] = [];
    const trails = { fresh: [], stale: [] };
    const kept = [];
    for (const m of marks) {
      if (!(Math.abs(m.lat) <= 90) || !(Math.abs(m.lon) <= 180)) continue;
      m.y = mercY(m.lat);
      kept.push(m);
      const x = fmt(m.lon), y = fmt(m.y);
      (m.stale ? byClass.stale : byClass[m.cls]).push('M' + x + ' ' + y + 'h0');
      if (m.trail && m.trail.length > 0) {
        const t = m.stale ? trails.stale : trails.fresh;
        let prev = m.trail[0][1];
        t.push('M' + fmt(prev) + ' ' + fmt(mercY(m.trail[0][0])));
        for (let i = 1; i <= m.trail.length; i++) {
          const p = i < m.trail.length ? m.trail[i] : [m.lat, m.lon];
          // Across the antimeridian the trail goes the short way round.
          const lon = prev + wrap(p[1] - prev);
          t.push('L' + fmt(lon) + ' ' + fmt(mercY(p[0])));
          prev = lon;
        }
      }
    }
    const layers = [['trail', trails.fresh], ['trail stale', trails.stale]];
    for (const c of classes.concat(['stale'])) layers.push(['dots ' + c, byClass[c]]);
    for (const g of this.copies) {
      const paths = g.querySelectorAll('path.land ~ path');
      for (let i = 0; i < layers.length; i++) {
        let p = paths[i];
        if (p === undefined) {
          p = el('path', {});
          g.appendChild(p);
        }
        p.setAttribute('class', layers[i][0]);
        p.setAttribute('d', layers[i][1].join(''));
      }
      for (let i = paths.length - 1; i >= layers.length; i--) paths[i].remove();
    }
    this.marks = kept;
    this.svg.dataset.marks = String(kept.length);
    if (!this.userView) this.fit();
    this.draw();
  };

  // The view that holds every mark, or the whole world without any.
  MapView.prototype.fit = function () {
    this.userView = false;
    if (this.marks.length === 0) {
      this.view = { x: 0, y: mercY(20), s: this.w / 360 };
      this.clamp();
      return;
    }
    const span = lonSpan(this.marks.map(function (m) { return m.lon; }));
    let s = 90, n = -90;
    for (const m of this.marks) {
      s = Math.min(s, m.lat);
      n = Math.max(n, m.lat);
    }
    const midLat = (s + n) / 2;
    const grow = Math.max(0, MIN_SPAN - (n - s)) / 2;
    const y0 = mercY(s - grow), y1 = mercY(n + grow);
    const cx = (span[0] + span[1]) / 2;
    const dx = Math.max(span[1] - span[0], MIN_SPAN / Math.cos(midLat * Math.PI / 180));
    const scale = Math.min((this.w - 2 * PAD) / dx, (this.h - 2 * PAD) / Math.max(y1 - y0, 1e-6));
    this.view = { x: wrap(cx), y: (y0 + y1) / 2, s: scale };
    this.clamp();
  };

  MapView.prototype.clamp = function () {
    const v = this.view;
    const minS = Math.min(this.w / 360, this.h / (2 * mercY(MAX_LAT)));
    v.s = Math.max(minS, Math.min(MAX_ZOOM, v.s));
    const half = this.h / 2 / v.s;
    const top = mercY(MAX_LAT);
    v.y = half >= top ? 0 : Math.max(-top + half, Math.min(top - half, v.y));
    v.x = wrap(v.x);
  };

  // The bounds shown: {west, east, south, north}, west in [-180, 180) and
  // east - west the width in degrees (east past 180 when the view crosses
  // the antimeridian).
  MapView.prototype.bounds = function () {
    const v = this.view;
    const west = wrap(v.x - this.w / 2 / v.s);
    return {
      west: west, east: west + this.w / v.s,
      south: latOf(v.y - this.h / 2 / v.s), north: latOf(v.y + this.h / 2 / v.s)
    };
  };

  MapView.prototype.screen = function (lon, y) {
    const v = this.view;
    const x = v.x + wrap(lon - v.x);
    return [this.w / 2 + (x - v.x) * v.s, this.h / 2 - (y - v.y) * v.s];
  };

  MapView.prototype.resize = function () {
    const box = this.svg.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) return;
    const w = Math.round(box.width), h = Math.round(box.height);
    if (w === this.w && h === this.h) return;
    this.w = w;
    this.h = h;
    this.svg.setAttribute('viewBox', '0 0 ' + w + ' ' + h);
    this.sea.setAttribute('width', w);
    this.sea.setAttribute('height', h);
    if (!this.userView) this.fit();
    this.draw();
  };

  MapView.prototype.draw = function () {
    const v = this.view;
    for (let k = 0; k < 3; k++) {
      const tx = this.w / 2 + ((k - 1) * 360 - v.x) * v.s;
      const ty = this.h / 2 + v.y * v.s;
      this.copies[k].setAttribute('transform',
        'matrix(' + v.s + ' 0 0 ' + -v.s + ' ' + tx.toFixed(2) + ' ' + ty.toFixed(2) + ')');
    }
    this.drawGrid();
    if (this.selected !== null) {
      const p = this.screen(this.selected.lon, this.selected.y);
      this.ring.setAttribute('cx', p[0].toFixed(1));
      this.ring.setAttribute('cy', p[1].toFixed(1));
      this.ring.removeAttribute('hidden');
    } else {
      this.ring.setAttribute('hidden', '');
    }
    const b = this.bounds();
    const d = this.svg.dataset;
    d.follows = this.userView ? 'no' : 'traffic';
    d.west = b.west.toFixed(2);
    d.east = b.east.toFixed(2);
    d.south = b.south.toFixed(2);
    d.north = b.north.toFixed(2);
  };

  MapView.prototype.drawGrid = function () {
    const b = this.bounds();
    const step = gridStep(b.east - b.west, this.w);
    const parts = [];
    const labels = document.createDocumentFragment();
    for (let lat = Math.ceil(Math.max(b.south, -80) / step) * step; lat <= Math.min(b.north, 80); lat += step) {
      const y = this.screen(0, mercY(lat))[1].toFixed(1);
      parts.push('M0 ' + y + 'H' + this.w);
      const t = el('text', { class: 'grid-label', x: 3, y: (+y - 3).toFixed(1) });
      t.textContent = Math.abs(lat) + '°' + (lat > 0 ? 'N' : lat < 0 ? 'S' : '');
      labels.appendChild(t);
    }
    for (let lon = Math.ceil(b.west / step) * step; lon <= b.east; lon += step) {
      const x = ((lon - b.west) * this.view.s).toFixed(1);
      parts.push('M' + x + ' 0V' + this.h);
      const shown = wrap(lon);
      const t = el('text', { class: 'grid-label', x: (+x + 3).toFixed(1), y: this.h - 4 });
      t.textContent = Math.abs(shown) + '°' + (shown > 0 && shown < 180 ? 'E' : shown < 0 ? 'W' : '');
      labels.appendChild(t);
    }
    this.grid.replaceChildren(el('path', { class: 'grid', d: parts.join('') }), labels);
  };

  // The mark nearest to (x, y) in the map's pixels, within reach pixels.
  MapView.prototype.nearest = function (x, y, reach) {
    let best = null, bestD = reach * reach;
    for (const m of this.marks) {
      const p = this.screen(m.lon, m.y);
      const d = (p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y);
      if (d <= bestD) {
        bestD = d;
        best = m;
      }
    }
    return best;
  };

  MapView.prototype.select = function (mark) {
    this.selected = mark;
    this.draw();
  };

  // Zooms by factor about the point (x, y) of the map's pixels.
  MapView.prototype.zoom = function (factor, x, y) {
    const v = this.view;
    if (x === undefined) { x = this.w / 2; y = this.h / 2; }
    const wx = v.x + (x - this.w / 2) / v.s, wy = v.y - (y - this.h / 2) / v.s;
    v.s *= factor;
    this.clamp();
    v.x = wx - (x - this.w / 2) / v.s;
    v.y = wy + (y - this.h / 2) / v.s;
    this.userView = true;
    this.clamp();
    this.draw();
  };

  MapView.prototype.pan = function (dx, dy) {
    this.view.x -= dx / this.view.s;
    this.view.y += dy / this.view.s;
    this.userView = true;
    this.clamp();
    this.draw();
  };

  MapView.prototype.local = function (e) {
    const box = this.svg.getBoundingClientRect();
    return [e.clientX - box.left, e.clientY - box.top];
  };

  MapView.prototype.listen = function () {
    const self = this;
    const svg = this.svg;
    const down = new Map(); // pointer id -> [x, y]
    let moved = 0;
    let pinch = 0;
    svg.addEventListener('wheel', function (e) {
      e.preventDefault();
      const p = self.local(e);
      // Lines or pages (deltaMode 1, 2) as pixels, roughly.
      const dy = e.deltaY * (e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? self.h : 1);
      self.zoom(Math.exp(-Math.max(-100, Math.min(100, dy)) * 0.005), p[0], p[1]);
    }, { passive: false });
    svg.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      svg.setPointerCapture(e.pointerId);
      down.set(e.pointerId, self.local(e));
      moved = 0;
      pinch = 0;
    });
    svg.addEventListener('pointermove', function (e) {
      const p = self.local(e);
      const was = down.get(e.pointerId);
      if (was === undefined) {
        self.handlers.onHover(self.nearest(p[0], p[1], HIT.mouse), p[0], p[1]);
        return;
      }
      down.set(e.pointerId, p);
      if (down.size === 1) {
        moved += Math.abs(p[0] - was[0]) + Math.abs(p[1] - was[1]);
        self.pan(p[0] - was[0], p[1] - was[1]);
      } else if (down.size === 2) {
        const [a, b] = Array.from(down.values());
        const dist = Math.hypot(a[0] - b[0], a[1] - b[1]);
        if (pinch > 0) self.zoom(dist / pinch, (a[0] + b[0]) / 2, (a[1] + b[1]) / 2);
        pinch = dist;
        moved = Infinity;
      }
      self.handlers.onHover(null);
    });
    function up(e) {
      if (!down.has(e.pointerId)) return;
      down.delete(e.pointerId);
      pinch = 0;
      if (e.type === 'pointerup' && down.size === 0 && moved < 6) {
        const p = self.local(e);
        const reach = e.pointerType === 'mouse' ? HIT.mouse : HIT.touch;
        self.handlers.onPick(self.nearest(p[0], p[1], reach));
      }
    }
    svg.addEventListener('pointerup', up);
    svg.addEventListener('pointercancel', up);
    svg.addEventListener('pointerleave', function () { self.handlers.onHover(null); });
    svg.addEventListener('keydown', function (e) {
      const stepX = self.w / 8, stepY = self.h / 8;
      const keys = {
        ArrowLeft: function () { self.pan(stepX, 0); },
        ArrowRight: function () { self.pan(-stepX, 0); },
        ArrowUp: function () { self.pan(0, stepY); },
        ArrowDown: function () { self.pan(0, -stepY); },
        '+': function () { self.zoom(1.5); },
        '=': function () { self.zoom(1.5); },
        '-': function () { self.zoom(1 / 1.5); },
        '0': function () { self.fit(); self.draw(); }
      };
      const f = keys[e.key];
      if (f === undefined || e.ctrlKey || e.metaKey || e.altKey) return;
      e.preventDefault();
      f();
    });
    window.addEventListener('resize', function () { self.resize(); });
  };

  fw.MapView = MapView;
  fw.lonSpan = lonSpan;
})(window.feedWatchParts = window.feedWatchParts || {});
