// The status page's text and tables: what a feed sent shown so that it can
// neither hide nor reorder anything, and tables that sort by any column,
// filter, and move by keyboard.
'use strict';

(function (fw) {
  // Characters that show nothing or change the direction of what follows
  // (controls, format characters such as U+202E, line separators, default
  // ignorables, spaces other than U+0020), variation selectors aside: they
  // only pick a glyph's presentation.
  const HIDDEN = /(?![\uFE00-\uFE0F])[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}\u00A0\u1680\u2000-\u200A\u202F\u205F\u3000]/u;
  const HIDDEN_ALL = new RegExp(HIDDEN.source, 'gu');

  function escapeOf(ch) {
    const cp = ch.codePointAt(0);
    const hex = cp.toString(16).toUpperCase();
    return cp > 0xFFFF ? '\\u{' + hex + '}' : '\\u' + '0000'.slice(hex.length) + hex;
  }

  // text as a person can read it: each hidden character as its escape
  // (\u202E), in a span of class "esc" so that it stands apart.
  function setText(node, text) {
    text = text === null || text === undefined ? '' : String(text);
    if (!HIDDEN.test(text)) {
      node.textContent = text;
      return;
    }
    const parts = document.createDocumentFragment();
    let at = 0;
    for (const m of text.matchAll(HIDDEN_ALL)) {
      if (m.index > at) parts.appendChild(document.createTextNode(text.slice(at, m.index)));
      const span = document.createElement('span');
      span.className = 'esc';
      span.textContent = escapeOf(m[0]);
      parts.appendChild(span);
      at = m.index + m[0].length;
    }
    if (at < text.length) parts.appendChild(document.createTextNode(text.slice(at)));
    node.replaceChildren(parts);
  }

  // The same as one string, for places that hold plain text only.
  function visible(text) {
    text = text === null || text === undefined ? '' : String(text);
    return HIDDEN.test(text) ? text.replace(HIDDEN_ALL, escapeOf) : text;
  }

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

  function compare(a, b) {
    if (a === b) return 0;
    // Unknown values (null, NaN) last whichever way the column sorts.
    const na = a === null || a === undefined || Number.isNaN(a);
    const nb = b === null || b === undefined || Number.isNaN(b);
    if (na || nb) return na && nb ? 0 : na ? 2 : -2;
    if (typeof a === 'string' && typeof b === 'string') return a < b ? -1 : 1;
    return a < b ? -1 : 1;
  }

  // A sortable table in table (an empty <table>). spec: {
  //   columns: [{title, cls, value(item) -> sort key, cell(td, item)}],
  //   key(item) -> a string naming the item across refreshes,
  //   sort: [column index, 1 | -1], limit: rows drawn at most,
  //   keep(item) -> whether the filter keeps it,
  //   onOpen(item): Enter, Space or a click on its row,
  //   onRender(matched, total): after each render, with the items the
  //   filter kept and all of them }.
  // One row is in the tab order at a time; arrows, Page Up/Down, Home and
  // End move between rows.
  function Table(table, spec) {
    this.table = table;
    this.spec = spec;
    this.sort = spec.sort.slice();
    this.items = [];
    this.shown = [];
    this.current = null; // the key of the row in the tab order
    this.body = document.createElement('tbody');
    const head = document.createElement('thead');
    const tr = document.createElement('tr');
    this.heads = spec.columns.map((c, i) => {
      const th = document.createElement('th');
      th.className = c.cls;
      th.scope = 'col';
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = c.title;
      b.addEventListener('click', () => this.sortBy(i));
      th.appendChild(b);
      tr.appendChild(th);
      return th;
    });
    head.appendChild(tr);
    table.replaceChildren(head, this.body);
    this.body.addEventListener('click', (e) => {
      const row = e.target.closest('tr');
      if (row !== null) this.open(row);
    });
    this.body.addEventListener('keydown', (e) => this.key(e));
    this.marks();
  }

  Table.prototype.marks = function () {
    this.heads.forEach((th, i) => {
      th.setAttribute('aria-sort', i !== this.sort[0] ? 'none'
        : this.sort[1] > 0 ? 'ascending' : 'descending');
    });
  };

  Table.prototype.sortBy = function (i) {
    this.sort = [i, this.sort[0] === i ? -this.sort[1] : 1];
    this.marks();
    this.render();
  };

  Table.prototype.setItems = function (items) {
    this.items = items;
    this.render();
  };

  Table.prototype.render = function () {
    const spec = this.spec;
    const col = spec.columns[this.sort[0]];
    const dir = this.sort[1];
    const keyed = [];
    for (const item of this.items) {
      if (spec.keep(item)) keyed.push([col.value(item), spec.key(item), item]);
    }
    keyed.sort(function (a, b) {
      const c = compare(a[0], b[0]);
      if (c === 2 || c === -2) return c;
      return c * dir || (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0);
    });
    const focused = this.body.contains(document.activeElement);
    const rows = document.createDocumentFragment();
    const n = Math.min(keyed.length, spec.limit);
    this.shown = [];
    let current = null;
    for (let i = 0; i < n; i++) {
      const item = keyed[i][2];
      const tr = document.createElement('tr');
      tr.tabIndex = -1;
      tr.dataset.key = keyed[i][1];
      for (const c of spec.columns) {
        const td = document.createElement('td');
        td.className = c.cls;
        c.cell(td, item);
        tr.appendChild(td);
      }
      if (keyed[i][1] === this.current) current = tr;
      this.shown.push(item);
      rows.appendChild(tr);
    }
    this.body.replaceChildren(rows);
    if (current === null) current = this.body.firstElementChild;
    if (current !== null) {
      current.tabIndex = 0;
      this.current = current.dataset.key;
      if (focused) current.focus({ preventScroll: true });
    }
    this.matched = keyed.length;
    spec.onRender(this.matched, this.items.length);
  };

  Table.prototype.item = function (row) {
    return this.shown[Array.prototype.indexOf.call(this.body.children, row)];
  };

  Table.prototype.move = function (row) {
    if (row === null) return;
    for (const r of this.body.querySelectorAll('tr[tabindex="0"]')) r.tabIndex = -1;
    row.tabIndex = 0;
    this.current = row.dataset.key;
    row.focus();
  };

  Table.prototype.open = function (row) {
    this.move(row);
    const item = this.item(row);
    if (item !== undefined) this.spec.onOpen(item);
  };

  Table.prototype.key = function (e) {
    const row = e.target.closest('tr');
    if (row === null) return;
    const rows = this.body.children;
    const at = Array.prototype.indexOf.call(rows, row);
    const page = 10;
    const to = {
      ArrowDown: at + 1, ArrowUp: at - 1, PageDown: at + page, PageUp: at - page,
      Home: 0, End: rows.length - 1
    }[e.key];
    if (to !== undefined) {
      e.preventDefault();
      this.move(rows[Math.max(0, Math.min(rows.length - 1, to))] || null);
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      this.open(row);
    }
  };

  fw.setText = setText;
  fw.visible = visible;
  fw.formatAge = formatAge;
  fw.Table = Table;
})(window.feedWatchParts = window.feedWatchParts || {});
