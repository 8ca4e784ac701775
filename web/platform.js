// Shared plumbing of both pages: the API client, polling, form drafts that
// survive refreshes, number and time formatting, and small building blocks.
// Plain ES module over the React UMD globals; no build step.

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
export function useAction() {
  const [busy, setBusy] = useState("");
  const [error, setError] = useState("");
  const [done, setDone] = useState("");
  const run = useCallback(async (name, fn, okText) => {
    setBusy(name); setError(""); setDone("");
    try {
      const result = await fn();
      if (okText) setDone(okText);
      return result;
    } catch (e) {
      setError(e.message || String(e));
      return undefined;
    } finally {
      setBusy("");
    }
  }, []);
  const clear = useCallback(() => { setError(""); setDone(""); }, []);
  return { busy, error, done, run, clear, setError };
}

// ---------------------------------------------------------------- formatting

const RU = "ru-RU";

export function num(value) {
  if (value === null || value === undefined || value === "") return NaN;
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : NaN;
}

// Decimal texts from the server are exact; on screen they are rounded for
// reading, and the exact text is kept in the cell's tooltip.
export function fmtNum(value, digits = 2) {
  const n = num(value);
  if (Number.isNaN(n)) return "—";
  return n.toLocaleString(RU, { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

export function fmtAmount(value) {
  const n = num(value);
  if (Number.isNaN(n)) return "—";
  const a = Math.abs(n);
  if (a !== 0 && a < 1) return n.toLocaleString(RU, { maximumSignificantDigits: 4 });
  return n.toLocaleString(RU, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

export function fmtPrice(value) {
  const n = num(value);
  if (Number.isNaN(n)) return "—";
  if (typeof value === "string" && value.length <= 12 && !/e/i.test(value)) {
    const [int, frac] = value.split(".");
    const grouped = Number(int).toLocaleString(RU);
    return frac !== undefined ? `${int.startsWith("-0") ? "-0" : grouped},${frac}` : grouped;
  }
  return n.toLocaleString(RU, { maximumSignificantDigits: 8 });
}

export function fmtPct(value, digits = 3) {
  const n = num(value);
  if (Number.isNaN(n)) return "—";
  return n.toLocaleString(RU, { minimumFractionDigits: digits, maximumFractionDigits: digits }) + " %";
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
  if (ms <= 0) return "наступило";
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

export function Button({ busy, children, kind = "", ...rest }) {
  return h("button", { type: "button", className: `btn ${kind}`, disabled: !!busy || rest.disabled, ...rest, "aria-busy": busy ? "true" : undefined },
    busy ? (typeof busy === "string" ? busy : "Выполняется…") : children);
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

export function Card({ title, actions, children, className = "", id }) {
  return h("section", { className: "card " + className, id },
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
export function SortTable({ id, columns, rows, rowKey, rowClass, empty, initial, tableClass = "", scroll = false }) {
  const [order, setOrder] = useStored("sort:" + id, initial || null);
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
  return h("div", { className: "table-wrap" + (scroll ? " table-scroll" : "") },
    h("table", { className: "grid " + tableClass },
      h("thead", null, h("tr", null, columns.map((c) => {
        const active = order && order.key === c.key;
        return h("th", {
          key: c.key, className: (c.className || "") + (c.sort ? " sortable" : "") + (active ? " sorted" : ""),
          title: c.title || (c.sort ? "Нажмите для сортировки" : undefined),
          onClick: () => click(c),
          "aria-sort": active ? (order.dir === "asc" ? "ascending" : "descending") : undefined,
        }, c.label, active ? (order.dir === "asc" ? " ▲" : " ▼") : "");
      }))),
      h("tbody", null, shown.length === 0
        ? h("tr", null, h("td", { colSpan: columns.length, className: "empty" }, empty || "Нет данных."))
        : shown.map((r) => h("tr", { key: rowKey(r), className: rowClass ? rowClass(r) : undefined },
          columns.map((c) => h("td", { key: c.key, className: c.className }, c.cell(r))))))));
}

// Two-step confirmation inside the page for actions that cannot be undone.
export function ConfirmButton({ label, question, confirmLabel, onConfirm, busy, kind = "danger" }) {
  const [asking, setAsking] = useState(false);
  if (busy) return h(Button, { busy: true, kind });
  if (!asking) return h(Button, { kind, onClick: () => setAsking(true) }, label);
  return h("span", { className: "confirm" },
    h("span", { className: "confirm-q" }, question),
    h(Button, { kind, onClick: () => { setAsking(false); onConfirm(); } }, confirmLabel),
    h(Button, { kind: "ghost", onClick: () => setAsking(false) }, "Отмена"));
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
