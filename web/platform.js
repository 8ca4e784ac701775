// Shared plumbing of both pages and the building blocks every screen reuses.
// Plain ES module over the React UMD globals; no build step. Sections:
//   API          getJSON/postJSON with the page token; ApiError.
//   hooks        usePoll, useNow, useDraft, useStored, useAction (which action
//                failed or succeeded, so its message can stand beside it).
//   formatting   one number style: decimal comma, prices at the instrument's
//                tick (fmtPrice(value, tick)), quantities at its step
//                (fmtQty), USDT amounts with two decimals (fmtUsdt), no "-0";
//                <Num> keeps the exact text in the tooltip and pads decimals
//                so a column aligns on the comma; plural() for Russian counts.
//   components   Notice, ActionNote (error beside the control that started the
//                action, settings keys shown by their screen labels), Form
//                (Enter submits), Button, ConfirmButton (Esc cancels), Tabs
//                (arrow keys), SortTable (keyboard-sortable headers, one tab
//                stop for a column of row actions), FilterBar, VenueLink and
//                marketUrl (a venue's own page of a market, in a new window),
//                CopyButton, MiniBars (small SVG chart), ScanProgress, CsvLink
//                (with the hint for a Russian-locale spreadsheet).

const React = window.React;
export const h = React.createElement;
export const Fragment = React.Fragment;
const { useState, useEffect, useRef, useCallback } = React;

// ---------------------------------------------------------------- API

const OFFLINE = "Нет связи с сервером терминала. Проверьте, что программа запущена, и обновите страницу.";

export function token() {
  const meta = document.querySelector('meta[name="halvory-token"]');
  return meta ? meta.getAttribute("content") || "" : "";
}

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

async function answer(res) {
  let body = null;
  const text = await res.text();
  try { body = text ? JSON.parse(text) : null; } catch { body = null; }
  if (!res.ok) {
    const msg = body && typeof body.error === "string" && body.error
      ? body.error
      : `Сервер ответил кодом ${res.status}.`;
    throw new ApiError(msg, res.status);
  }
  if (body === null) throw new ApiError("Сервер прислал ответ, который не удалось прочитать.", res.status);
  return body;
}

export async function getJSON(path) {
  let res;
  try {
    res = await fetch(path, { cache: "no-store", credentials: "same-origin" });
  } catch {
    throw new ApiError(OFFLINE, 0);
  }
  return answer(res);
}

export async function postJSON(path, body) {
  let res;
  try {
    res = await fetch(path, {
      method: "POST",
      cache: "no-store",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json", "X-Halvory-Token": token() },
      body: JSON.stringify(body || {}),
    });
  } catch {
    throw new ApiError(OFFLINE, 0);
  }
  return answer(res);
}

// ---------------------------------------------------------------- hooks

// Polls a GET route. Keeps the last good answer when a later one fails, and
// remembers when it arrived, so screens can say how old what they show is.
// `fast` shortens the period (while a scan runs).
export function usePoll(path, period, fast) {
  const [state, setState] = useState({ data: null, error: "", at: 0 });
  const timer = useRef(0);
  const alive = useRef(true);
  const inflight = useRef(false);

  const puts = useRef(0);

  const load = useCallback(async () => {
    if (inflight.current) return;
    inflight.current = true;
    const before = puts.current;
    try {
      const data = await getJSON(path);
      // A POST answer that arrived meanwhile is newer than this poll.
      if (alive.current && puts.current === before) setState({ data, error: "", at: Date.now() });
    } catch (e) {
      if (alive.current) setState((s) => ({ ...s, error: e.message }));
    } finally {
      inflight.current = false;
    }
  }, [path]);

  // A POST answer that carries the same snapshot replaces the polled one.
  const put = useCallback((data) => { puts.current += 1; setState({ data, error: "", at: Date.now() }); }, []);

  useEffect(() => {
    alive.current = true;
    load();
    const back = () => { if (!document.hidden) load(); };
    document.addEventListener("visibilitychange", back);
    return () => { alive.current = false; document.removeEventListener("visibilitychange", back); };
  }, [load]);

  useEffect(() => {
    const ms = fast ? Math.min(period, 1500) : period;
    const tick = () => {
      if (!document.hidden) load();
      timer.current = window.setTimeout(tick, ms);
    };
    timer.current = window.setTimeout(tick, ms);
    return () => window.clearTimeout(timer.current);
  }, [load, period, fast]);

  return { ...state, reload: load, put };
}

// A ticking clock so ages ("12 с назад") move between polls.
export function useNow(period = 1000) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const id = window.setInterval(() => setNow(Date.now()), period);
    return () => window.clearInterval(id);
  }, [period]);
  return now;
}

// Server time estimate: the snapshot's own `now` advanced by the time since it
// arrived, so freshness never depends on the browser's clock being right.
export function serverNow(snapshot, at, tick) {
  if (!snapshot || typeof snapshot.now !== "number" || !at) return tick;
  return snapshot.now + (tick - at);
}

function readStore(key) {
  try {
    const raw = window.sessionStorage.getItem("qv:" + key);
    return raw === null ? undefined : JSON.parse(raw);
  } catch { return undefined; }
}
function writeStore(key, value) {
  try {
    if (value === undefined) window.sessionStorage.removeItem("qv:" + key);
    else window.sessionStorage.setItem("qv:" + key, JSON.stringify(value));
  } catch { /* private mode: drafts then live in memory only */ }
}

// Form draft: what the user typed, kept across polls and page reloads until it
// is saved or discarded. `null` means "no edits; show the server's values".
export function useDraft(key) {
  const [draft, setDraftState] = useState(() => readStore("draft:" + key) ?? null);
  const current = useRef(draft);
  // Stored at once, not inside a state updater: a form that is replaced by a
  // new instance in the same moment must still find what was last set.
  const setDraft = useCallback((next) => {
    const value = typeof next === "function" ? next(current.current) : next;
    current.current = value;
    writeStore("draft:" + key, value === null ? undefined : value);
    setDraftState(value);
  }, [key]);
  return [draft, setDraft];
}

export function useStored(key, initial) {
  const [value, setValue] = useState(() => readStore(key) ?? initial);
  const set = useCallback((v) => { writeStore(key, v); setValue(v); }, [key]);
  return [value, set];
}

// Runs one POST at a time per button group and keeps its outcome for display.
// `last` names the action the outcome belongs to, so the message can stand
// beside the control that started it (see ActionNote).
export function useAction() {
  const [busy, setBusy] = useState("");
  const [outcome, setOutcome] = useState({ error: "", done: "", last: "" });
  const run = useCallback(async (name, fn, okText) => {
    setBusy(name); setOutcome({ error: "", done: "", last: name });
    try {
      const result = await fn();
      setOutcome({ error: "", done: okText || "", last: name });
      return result;
    } catch (e) {
      setOutcome({ error: e.message || String(e), done: "", last: name });
      return undefined;
    } finally {
      setBusy("");
    }
  }, []);
  const clear = useCallback(() => setOutcome({ error: "", done: "", last: "" }), []);
  const setError = useCallback((error) => setOutcome((o) => ({ ...o, error })), []);
  return { busy, ...outcome, run, clear, setError };
}

// The outcome of `act` when it belongs to an action `which` accepts (a name,
// a name prefix ending in ":", a list of names, or a predicate).
export function outcomeOf(act, which) {
  const name = act.last || "";
  const ok = typeof which === "function" ? which(name)
    : Array.isArray(which) ? which.includes(name)
      : typeof which === "string" ? (which.endsWith(":") ? name.startsWith(which) : name === which) : true;
  return ok ? { error: act.error, done: act.done } : { error: "", done: "" };
}

// ---------------------------------------------------------------- formatting

const RU = "ru-RU";

export function num(value) {
  if (value === null || value === undefined || value === "") return NaN;
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : NaN;
}

// Russian count forms: plural(261, "котировка", "котировки", "котировок").
export function plural(n, one, few, many) {
  const a = Math.abs(n) % 10; const b = Math.abs(n) % 100;
  if (a === 1 && b !== 11) return one;
  if (a >= 2 && a <= 4 && (b < 12 || b > 14)) return few;
  return many;
}
export function countText(n, one, few, many) { return `${n} ${plural(n, one, few, many)}`; }

// Places after the point of a step or of a number written at a step's
// precision: "0.01" → 2, "144.043" → 3, "1e-5" → 5, "10" → 0.
export function dpOf(step) {
  if (step === null || step === undefined || step === "") return null;
  const s = String(step).trim();
  const e = /e-(\d+)$/i.exec(s);
  if (e) {
    const mant = s.slice(0, e.index);
    const i = mant.indexOf(".");
    return Number(e[1]) + (i < 0 ? 0 : mant.length - i - 1);
  }
  const i = s.indexOf(".");
  return i < 0 ? 0 : s.length - i - 1;
}

const MAX_DP = 12;

// Fixed places, decimal comma, thin grouping; a value that rounds to zero
// never carries a minus sign.
export function fmtFixed(value, dp) {
  const n = num(value);
  if (Number.isNaN(n)) return "—";
  const places = Math.max(0, Math.min(MAX_DP, dp ?? 2));
  const text = n.toLocaleString(RU, { minimumFractionDigits: places, maximumFractionDigits: places });
  return /[1-9]/.test(text) ? text.replace("−", "-") : text.replace(/^[-−]/, "");
}

// Numbers in decimal texts: fmtNum(value, digits) for plain figures.
export function fmtNum(value, digits = 2) { return fmtFixed(value, digits); }

// USDT amounts: always two decimals.
export function fmtUsdt(value) { return fmtFixed(value, 2); }
export const fmtAmount = fmtUsdt;

// Prices at the instrument's tick. `tick` is a tick size or any price written
// at the tick's precision (a venue's own quote); without it a decimal text
// keeps its own places (at most 8) and a computed number 8 significant digits.
export function fmtPrice(value, tick) {
  const n = num(value);
  if (Number.isNaN(n)) return "—";
  const dp = dpOf(tick);
  if (dp !== null) return fmtFixed(n, dp);
  if (typeof value === "string" && !/e/i.test(value)) return fmtFixed(n, Math.min(dpOf(value), 8));
  return fmtFixed(n, Math.max(0, Math.min(8, 7 - Math.floor(Math.log10(Math.abs(n) || 1)))));
}

// Quantities at the instrument's step; without one at most 6 places.
export function fmtQty(value, step) {
  const n = num(value);
  if (Number.isNaN(n)) return "—";
  const dp = dpOf(step);
  if (dp !== null) return fmtFixed(n, dp);
  const own = typeof value === "string" && !/e/i.test(value) ? dpOf(value) : 6;
  return fmtFixed(n, Math.min(own, 6));
}

// The places of a formatted number (after its comma).
function placesOf(text) {
  const i = text.indexOf(",");
  return i < 0 ? 0 : text.length - i - 1;
}

// Widest places among the formatted texts of a column, for <Num pad>.
export function columnPlaces(texts) {
  return texts.reduce((m, t) => (typeof t === "string" && t !== "—" ? Math.max(m, placesOf(t)) : m), 0);
}

// A formatted number: right-aligned columns line up on the comma when every
// cell pads its places to the column's widest (`pad`); the exact value stays
// in the tooltip; `unit` follows in a fixed-width slot.
export function Num({ text, exact, pad = 0, unit, className = "" }) {
  const missing = pad - placesOf(text);
  const filler = text === "—" || missing <= 0 ? "" : (placesOf(text) === 0 ? "," : "") + "0".repeat(missing);
  return h("span", { className: "n " + className, title: exact === undefined || exact === null ? undefined : String(exact) + (unit ? " " + unit : "") },
    text, filler ? h("span", { className: "n-pad", "aria-hidden": "true" }, filler) : null,
    unit ? h("span", { className: "n-unit" }, unit) : null);
}

export function fmtPct(value, digits = 3) {
  const n = num(value);
  if (Number.isNaN(n)) return "—";
  return fmtFixed(n, digits) + " %";
}

export function signClass(value) {
  const n = num(value);
  if (Number.isNaN(n) || n === 0) return "";
  return n > 0 ? "pos" : "neg";
}

const pad = (n) => String(n).padStart(2, "0");

export function fmtTime(ms) {
  if (typeof ms !== "number" || !ms) return "—";
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

export function fmtDateTime(ms) {
  if (typeof ms !== "number" || !ms) return "—";
  const d = new Date(ms);
  return `${pad(d.getDate())}.${pad(d.getMonth() + 1)} ${fmtTime(ms)}`;
}

export function fmtAge(ms) {
  if (typeof ms !== "number" || Number.isNaN(ms)) return "—";
  if (ms < 0) ms = 0;
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s} с назад`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} мин назад`;
  const hrs = Math.floor(m / 60);
  if (hrs < 48) return `${hrs} ч ${m % 60} мин назад`;
  return `${Math.floor(hrs / 24)} дн назад`;
}

export function fmtAgeShort(ms) {
  return fmtAge(ms).replace(/ назад$/, "");
}

export function fmtIn(ms) {
  if (typeof ms !== "number" || Number.isNaN(ms)) return "—";
  if (ms <= 0) return "сейчас";
  const s = Math.floor(ms / 1000);
  const hrs = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (hrs > 0) return `через ${hrs} ч ${m} мин`;
  if (m > 0) return `через ${m} мин ${s % 60} с`;
  return `через ${s} с`;
}

// Decimal fields are sent as text, exactly as typed; a comma is taken as the
// decimal point, the rest is for the server to judge.
export function decText(value) {
  return String(value ?? "").trim().replace(",", ".");
}

// ---------------------------------------------------------------- components

export function Notice({ kind = "error", children, onClose }) {
  if (!children) return null;
  return h("div", { className: `notice notice-${kind}`, role: kind === "error" ? "alert" : "status" },
    h("span", { className: "notice-text" }, children),
    onClose ? h("button", { type: "button", className: "notice-close", onClick: onClose, "aria-label": "Скрыть" }, "×") : null);
}

export function Badge({ kind = "muted", title, children }) {
  return h("span", { className: `badge badge-${kind}`, title }, children);
}

// "обновлено 12:00:03 · 4 с назад", amber when older than `staleAfter`.
export function Freshness({ label = "обновлено", time, now, staleAfter, never = "ещё не выполнялось" }) {
  if (typeof time !== "number" || !time) return h("span", { className: "fresh fresh-none" }, `${label}: ${never}`);
  const age = now - time;
  const stale = staleAfter !== undefined && age > staleAfter;
  return h("span", { className: "fresh" + (stale ? " fresh-stale" : ""), title: fmtDateTime(time) },
    `${label} ${fmtTime(time)} · ${fmtAge(age)}`, stale ? " · устарело" : "");
}

// The status line of a polled source: when the server last answered and, if
// the last poll failed, the failure next to the age of what is shown.
export function Connection({ poll, now, what = "Данные" }) {
  if (poll.error) {
    return h("div", { className: "conn conn-bad", role: "alert" },
      `${what}: ${poll.error}`, poll.at ? ` Показаны данные, полученные ${fmtAge(now - poll.at)}.` : " Данных пока нет.");
  }
  if (!poll.at) return h("div", { className: "conn" }, "Загрузка…");
  return null;
}

// A settings message of the server may begin with the key of the refused
// field ("budget: допустимо от 10 до 100000."); on screen the field's label
// stands in its place. The rest of the server's text is kept as it is.
export function labelled(message, labels) {
  if (!message || !labels) return message;
  const m = /^([a-z][a-z0-9_]*): /.exec(message);
  return m && labels[m[1]] ? labels[m[1]] + message.slice(m[1].length) : message;
}

// The outcome of an action, placed next to the control that started it. It
// scrolls itself into view so a refusal below or above the fold is seen.
export function ActionNote({ act, which, labels, inline = false }) {
  const { error, done } = outcomeOf(act, which);
  const ref = useRef(null);
  const text = error ? labelled(error, labels) : done;
  useEffect(() => {
    if (text && ref.current && ref.current.scrollIntoView) ref.current.scrollIntoView({ block: "nearest" });
  }, [text]);
  if (!text) return null;
  return h("div", {
    ref, className: `notice notice-${error ? "error" : "ok"} action-note` + (inline ? " action-note-inline" : ""),
    role: error ? "alert" : "status",
  },
  h("span", { className: "notice-text" }, text),
  h("button", { type: "button", className: "notice-close", onClick: act.clear, "aria-label": "Скрыть" }, "×"));
}

// A form whose Enter key presses its submit button (the primary action);
// the page never navigates.
export function Form({ className = "", children, label }) {
  return h("form", { className: "form " + className, noValidate: true, "aria-label": label, onSubmit: (e) => e.preventDefault() }, children);
}

// `submit` makes it the form's default button (pressed by Enter).
export function Button({ busy, children, kind = "", submit = false, disabled, ...rest }) {
  return h("button", {
    ...rest, type: submit ? "submit" : "button", className: `btn ${kind}`,
    disabled: !!busy || !!disabled, "aria-busy": busy ? "true" : undefined,
  }, busy ? (typeof busy === "string" ? busy : "Выполняется…") : children);
}

export function Field({ label, hint, children, wide }) {
  return h("label", { className: "field" + (wide ? " field-wide" : "") },
    h("span", { className: "field-label" }, label),
    children,
    hint ? h("span", { className: "field-hint" }, hint) : null);
}

export function TextInput({ value, onChange, ...rest }) {
  return h("input", {
    type: "text", inputMode: "decimal", autoComplete: "off", spellCheck: false,
    value: value ?? "", onChange: (e) => onChange(e.target.value), ...rest,
  });
}

export function Card({ title, actions, children, className = "", id, role, labelledBy }) {
  return h("section", { className: "card " + className, id, role, "aria-labelledby": labelledBy },
    title || actions ? h("div", { className: "card-head" },
      title ? h("h2", null, title) : null,
      actions ? h("div", { className: "card-actions" }, actions) : null) : null,
    children);
}

export function Stat({ label, value, title, className = "", sub }) {
  return h("div", { className: "stat " + className },
    h("div", { className: "stat-label" }, label),
    h("div", { className: "stat-value", title }, value),
    sub ? h("div", { className: "stat-sub" }, sub) : null);
}

// Sortable table. columns: {key, label, title, sort(row) -> number|string,
// cell(row) -> node, className}. The chosen order is remembered per table.
// Sortable headers are buttons (Tab, Enter). With `rowActions`, the buttons
// of the rows' "act" cells form one tab stop: ↑/↓ move between rows, so a
// long table does not stand between the keyboard and what follows it.
export function SortTable({ id, columns, rows, rowKey, rowClass, empty, initial, tableClass = "", scroll = false, rowActions = false }) {
  const [order, setOrder] = useStored("sort:" + id, initial || null);
  const body = useRef(null);
  const current = useRef(0);
  let shown = rows;
  const col = order && columns.find((c) => c.key === order.key && c.sort);
  if (col) {
    const dir = order.dir === "asc" ? 1 : -1;
    shown = rows.map((r, i) => [r, i]).sort((a, b) => {
      const x = col.sort(a[0]); const y = col.sort(b[0]);
      const xn = x === null || x === undefined || (typeof x === "number" && Number.isNaN(x));
      const yn = y === null || y === undefined || (typeof y === "number" && Number.isNaN(y));
      if (xn !== yn) return xn ? 1 : -1; // blanks last in both directions
      if (!xn && x !== y) return (x < y ? -1 : 1) * dir;
      return a[1] - b[1];
    }).map((p) => p[0]);
  }
  const click = (c) => {
    if (!c.sort) return;
    if (!order || order.key !== c.key) setOrder({ key: c.key, dir: c.firstDir || "desc" });
    else if (order.dir === (c.firstDir || "desc")) setOrder({ key: c.key, dir: order.dir === "asc" ? "desc" : "asc" });
    else setOrder(null); // third click: back to the server's own order
  };
  const actionRows = () => (body.current ? [...body.current.querySelectorAll("tr")].filter((tr) => tr.querySelector("td.act button")) : []);
  useEffect(() => {
    if (!rowActions) return;
    const trs = actionRows();
    if (current.current >= trs.length) current.current = 0;
    trs.forEach((tr, i) => tr.querySelectorAll("td.act button").forEach((b) => { b.tabIndex = i === current.current ? 0 : -1; }));
  });
  const onKeyDown = (e) => {
    if (!rowActions || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
    const trs = actionRows();
    const at = trs.findIndex((tr) => tr.contains(e.target));
    if (at < 0) return;
    const next = Math.max(0, Math.min(trs.length - 1, at + (e.key === "ArrowDown" ? 1 : -1)));
    e.preventDefault();
    trs.forEach((tr, i) => tr.querySelectorAll("td.act button").forEach((b) => { b.tabIndex = i === next ? 0 : -1; }));
    current.current = next;
    const target = trs[next].querySelector("td.act button:not(:disabled)") || trs[next].querySelector("td.act button");
    if (target) target.focus();
  };
  return h("div", { className: "table-wrap" + (scroll ? " table-scroll" : "") },
    h("table", { className: "grid " + tableClass },
      h("thead", null, h("tr", null, columns.map((c) => {
        const active = order && order.key === c.key;
        const label = h(Fragment, null, c.label, active ? (order.dir === "asc" ? " ▲" : " ▼") : "");
        return h("th", {
          key: c.key, className: (c.className || "") + (c.sort ? " sortable" : "") + (active ? " sorted" : ""),
          title: c.title || (c.sort ? "Нажмите для сортировки" : undefined),
          "aria-sort": active ? (order.dir === "asc" ? "ascending" : "descending") : undefined,
        }, c.sort ? h("button", { type: "button", className: "th-sort", onClick: () => click(c) }, label) : label);
      }))),
      h("tbody", { ref: body, onKeyDown }, shown.length === 0
        ? h("tr", null, h("td", { colSpan: columns.length, className: "empty" }, empty || "Нет данных."))
        : shown.map((r) => h("tr", { key: rowKey(r), className: rowClass ? rowClass(r) : undefined },
          columns.map((c) => h("td", { key: c.key, className: c.className }, c.cell(r))))))));
}

// Two-step confirmation inside the page for actions that cannot be undone.
// The question takes the focus; Esc or "Отмена" step back.
export function ConfirmButton({ label, question, confirmLabel, onConfirm, busy, kind = "danger", submit = false }) {
  const [asking, setAsking] = useState(false);
  const yes = useRef(null);
  const opener = useRef(null);
  const back = () => { setAsking(false); window.setTimeout(() => opener.current && opener.current.focus(), 0); };
  useEffect(() => {
    if (!asking) return undefined;
    if (yes.current) yes.current.focus();
    const esc = (e) => { if (e.key === "Escape") { e.preventDefault(); back(); } };
    document.addEventListener("keydown", esc);
    return () => document.removeEventListener("keydown", esc);
  }, [asking]); // eslint-disable-line
  if (busy) return h(Button, { busy: typeof busy === "string" ? busy : true, kind });
  if (!asking) return h("button", { type: submit ? "submit" : "button", ref: opener, className: `btn ${kind}`, onClick: () => setAsking(true) }, label);
  return h("span", { className: "confirm", role: "group", "aria-label": question },
    h("span", { className: "confirm-q" }, question),
    h("button", { type: submit ? "submit" : "button", ref: yes, className: `btn ${kind}`, onClick: () => { setAsking(false); onConfirm(); } }, confirmLabel),
    h("button", { type: "button", className: "btn ghost", title: "Esc", onClick: back }, "Отмена"));
}

// Tabs of one panel: ←/→, Home and End move between them (one tab stop).
export function Tabs({ tabs, value, onChange, label }) {
  const refs = useRef({});
  const keys = tabs.map((t) => t.id);
  const onKeyDown = (e) => {
    const at = keys.indexOf(value);
    let next = -1;
    if (e.key === "ArrowRight") next = (at + 1) % keys.length;
    else if (e.key === "ArrowLeft") next = (at - 1 + keys.length) % keys.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = keys.length - 1;
    if (next < 0) return;
    e.preventDefault();
    onChange(keys[next]);
    const el = refs.current[keys[next]];
    if (el) el.focus();
  };
  return h("div", { className: "tabs", role: "tablist", "aria-label": label, onKeyDown },
    tabs.map((t) => h("button", {
      key: t.id, ref: (el) => { refs.current[t.id] = el; }, type: "button", role: "tab", id: "tab-" + t.id,
      className: "tab" + (value === t.id ? " active" : ""), "aria-selected": value === t.id,
      "aria-controls": "panel-" + t.id, tabIndex: value === t.id ? 0 : -1, onClick: () => onChange(t.id),
    }, t.label)));
}

// ---------------------------------------------------------------- filter bar

// Filter of a table, kept per table for the session: symbol text, venue and
// a minimum of one number column (spread, result). `useFilter` returns the
// filter and its setter; `passes(filter, row, fields)` applies it.
export function useFilter(id) {
  return useStored("filter:" + id, { text: "", venue: "", min: "" });
}

export function passes(filter, row, { symbol, venues, value }) {
  if (!filter) return true;
  const text = String(filter.text || "").trim().toUpperCase();
  if (text && !String(symbol(row) || "").toUpperCase().includes(text)) return false;
  if (filter.venue && !venues(row).includes(filter.venue)) return false;
  const min = num(decText(filter.min));
  if (String(filter.min || "").trim() !== "" && !Number.isNaN(min)) {
    const v = num(value(row));
    if (Number.isNaN(v) || v < min) return false;
  }
  return true;
}

export function FilterBar({ filter: stored, setFilter, venues, minLabel, shown, total }) {
  const filter = { text: "", venue: "", min: "", ...(stored || {}) };
  const set = (k, v) => setFilter({ ...filter, [k]: v });
  const active = filter.text || filter.venue || filter.min;
  return h("div", { className: "filter-bar", role: "search" },
    h("label", { className: "filter-field" }, h("span", null, "Пара"),
      h("input", { type: "search", name: "filter_text", value: filter.text, placeholder: "BTC", autoComplete: "off", spellCheck: false, onChange: (e) => set("text", e.target.value) })),
    h("label", { className: "filter-field" }, h("span", null, "Биржа"),
      h("select", { name: "filter_venue", value: filter.venue, onChange: (e) => set("venue", e.target.value) },
        h("option", { value: "" }, "все"),
        venues.map(([k, name]) => h("option", { key: k, value: k }, name)))),
    h("label", { className: "filter-field filter-min" }, h("span", null, minLabel),
      h("input", { type: "text", inputMode: "decimal", name: "filter_min", value: filter.min, autoComplete: "off", onChange: (e) => set("min", e.target.value) })),
    h("span", { className: "small muted filter-count" }, active ? `показано ${shown} из ${total}` : ""),
    active ? h("button", { type: "button", className: "btn ghost small", onClick: () => setFilter({ text: "", venue: "", min: "" }) }, "Сбросить фильтр") : null);
}

// ---------------------------------------------------------------- venue links

// The venue's own page of a market. `market` is "spot" or "perp"; symbols
// are USDT pairs ("BTCUSDT"). Without a pattern the venue's site address
// from the snapshot's `venues` is used.
const MARKET_PAGES = {
  bybit: { spot: "https://www.bybit.com/trade/spot/{B}/USDT", perp: "https://www.bybit.com/trade/usdt/{B}USDT" },
  okx: { spot: "https://www.okx.com/trade-spot/{b}-usdt", perp: "https://www.okx.com/trade-swap/{b}-usdt-swap" },
  mexc: { spot: "https://www.mexc.com/exchange/{B}_USDT" },
  binance: { spot: "https://www.binance.com/ru/trade/{B}_USDT?type=spot", perp: "https://www.binance.com/ru/futures/{B}USDT" },
  kucoin: { spot: "https://www.kucoin.com/trade/{B}-USDT" },
  bitget: { spot: "https://www.bitget.com/spot/{B}USDT" },
  gate: { spot: "https://www.gate.io/trade/{B}_USDT" },
  kraken: { spot: "https://pro.kraken.com/app/trade/{b}-usdt" },
  bingx: { spot: "https://bingx.com/spot/{B}USDT/" },
};

export function marketUrl(venue, symbol, market = "spot", venues) {
  const pattern = MARKET_PAGES[venue] && MARKET_PAGES[venue][market];
  const base = /^([A-Z0-9]+)USDT$/.exec(String(symbol || "").toUpperCase());
  if (pattern && base) return pattern.replace("{B}", base[1]).replace("{b}", base[1].toLowerCase());
  const site = venues && venues[venue] && venues[venue].url;
  return site || null;
}

// A leg's venue name as a link to that market's page, in a new window.
export function VenueLink({ venue, symbol, market, venues, children }) {
  const url = marketUrl(venue, symbol, market, venues);
  if (!url) return h("span", null, children);
  return h("a", {
    className: "venue-link", href: url, target: "_blank", rel: "noopener noreferrer",
    title: `Открыть ${symbol} на странице биржи (в новом окне)`,
  }, children);
}

// Copies a text (a symbol) to the clipboard and says so for a moment.
export function CopyButton({ text, label = "Скопировать" }) {
  const [state, setState] = useState("");
  const copy = async () => {
    let ok = false;
    try {
      await navigator.clipboard.writeText(text);
      ok = true;
    } catch {
      const area = document.createElement("textarea");
      area.value = text;
      area.setAttribute("readonly", "");
      area.className = "offscreen";
      document.body.appendChild(area);
      area.select();
      try { ok = document.execCommand("copy"); } catch { ok = false; }
      area.remove();
    }
    setState(ok ? "скопировано" : "не удалось");
    window.setTimeout(() => setState(""), 1500);
  };
  return h("button", { type: "button", className: "copy-btn", title: `${label} ${text}`, "aria-label": `${label} ${text}`, onClick: copy },
    state || h("svg", { viewBox: "0 0 12 12", width: 11, height: 11, "aria-hidden": "true", className: "copy-icon" },
      h("rect", { x: 3.5, y: 0.5, width: 8, height: 8, rx: 1.5 }), h("path", { d: "M1.5 3.5v6.5a1.5 1.5 0 0 0 1.5 1.5h6.5" })));
}

// ---------------------------------------------------------------- small chart

// Bars of a small series around zero (funding payments): points {time, value}.
export function MiniBars({ points, width = 120, height = 28, label, format = String }) {
  const ps = (points || []).filter((p) => !Number.isNaN(num(p.value))).sort((a, b) => a.time - b.time);
  if (ps.length === 0) return h("span", { className: "muted small" }, "нет истории");
  const vs = ps.map((p) => num(p.value));
  const top = Math.max(...vs.map(Math.abs)) || 1;
  const mid = height / 2;
  const w = width / ps.length;
  const tip = ps.map((p) => `${fmtDateTime(p.time)}: ${format(p.value)}`).join("\n");
  return h("svg", { className: "mini-bars", viewBox: `0 0 ${width} ${height}`, width, height, role: "img", "aria-label": label },
    h("title", null, `${label}\n${tip}`),
    h("line", { x1: 0, x2: width, y1: mid, y2: mid, className: "mini-axis" }),
    ps.map((p, i) => {
      const hgt = Math.max(1, (Math.abs(vs[i]) / top) * (mid - 1));
      return h("rect", {
        key: i, x: i * w + w * 0.15, width: Math.max(1, w * 0.7), y: vs[i] >= 0 ? mid - hgt : mid, height: hgt,
        className: vs[i] >= 0 ? "mini-pos" : "mini-neg",
      });
    }));
}

// ---------------------------------------------------------------- scan progress

// A running scan: elapsed time and which venues answered, failed, are awaited.
// `progress` is the snapshot's {started, venues: {key: "pending"|"done"|"failed"}}.
export function ScanProgress({ progress, clock, name = (k) => k }) {
  if (!progress || !progress.venues) return null;
  const keys = Object.keys(progress.venues);
  const by = (state) => keys.filter((k) => progress.venues[k] === state);
  const done = by("done"); const failed = by("failed"); const pending = by("pending");
  const elapsed = Math.max(0, Math.floor((clock - progress.started) / 1000));
  return h("div", { className: "scan-progress", role: "status", "aria-live": "polite" },
    h("span", { className: "strong" }, `Идёт сканирование · ${elapsed} с`),
    h("span", { className: "muted" }, `ответили ${done.length + failed.length} из ${keys.length}`),
    h("span", { className: "progress-venues" },
      keys.map((k) => h(Badge, {
        key: k, kind: progress.venues[k] === "done" ? "pos" : progress.venues[k] === "failed" ? "neg" : "run",
        title: progress.venues[k] === "done" ? "ответила" : progress.venues[k] === "failed" ? "ошибка" : "ждём ответа",
      }, name(k), progress.venues[k] === "pending" ? " …" : progress.venues[k] === "failed" ? " ✕" : " ✓"))),
    pending.length ? h("span", { className: "small muted" }, "ждём: ", pending.map(name).join(", ")) : null);
}

// ---------------------------------------------------------------- CSV links

// A CSV download and how to open it in a spreadsheet with Russian settings:
// the files use the comma between fields, the point in numbers and times in
// epoch milliseconds, which other tools read as they are.
const CSV_HINT = "Разделитель — запятая, дробная часть — через точку, время — миллисекунды с 1970 г. "
  + "В Excel с русскими настройками: «Данные» → «Из текстового/CSV-файла», разделитель «Запятая», "
  + "затем «Преобразовать данные» → тип столбцов «Использование локали» → «Английский (США)». "
  + "В LibreOffice Calc: при открытии отметьте «Запятая» и выберите язык «Английский (США)».";

export function CsvLink({ href, download, title, children }) {
  return h("span", { className: "csv-link" },
    h("a", { className: "btn ghost", href, download, title }, children),
    h("details", { className: "csv-hint small" },
      h("summary", null, "Как открыть в Excel"),
      h("p", null, CSV_HINT)));
}

export function ThemeToggle() {
  const theme = window.QuorvantisTheme;
  const [mode, setMode] = useState(theme ? theme.mode() : "light");
  useEffect(() => theme ? theme.subscribe(setMode) : undefined, [theme]);
  const next = mode === "dark" ? "светлая" : "тёмная";
  return h("button", {
    type: "button", className: "btn ghost theme-toggle", title: `Тема: ${mode === "dark" ? "тёмная" : "светлая"}. Переключить на ${next}.`,
    onClick: () => theme && theme.toggle(),
  }, mode === "dark" ? "☀ Светлая тема" : "☾ Тёмная тема");
}
