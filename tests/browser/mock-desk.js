// The research desk, the LAN link and the personal backup of the development
// stand-in (mock-server.js): replies of the real shapes from a small model.
"use strict";
const crypto = require("crypto");

class UserError extends Error {}
const now = () => Date.now();
const VENUES = ["bybit", "okx", "mexc", "binance", "kucoin", "bitget", "gate", "kraken", "bingx"];
const FUT = ["bybit", "binance", "okx"];
const DEFAULTS = {
  mode: "futures", budget: "1000", symbols: ["BTCUSDT", "ETHUSDT", "SOLUSDT"], exchanges: ["bybit", "binance", "okx"],
  buy_exchanges: [...VENUES], sell_exchanges: [...VENUES], blacklist: [], favorites: [], only_favorites: false,
  hide_unconfirmed: true, min_result: "0", min_notional: "0", interval_sec: 30,
  spot_fees: Object.fromEntries(VENUES.map((k) => [k, "10"])), future_fees: Object.fromEntries(VENUES.map((k) => [k, "6"])),
  alert_min_result: "1", alert_hold_sec: 15, alert_cooldown_sec: 300, alert_disappear: true, alert_funding_change_bps: "1",
  scenario: "prefunded",
};
const clone = (x) => JSON.parse(JSON.stringify(x));

const desk = {
  config: clone(DEFAULTS), enabled: false, scanning: false, error: "", last_attempt: 0, current: [],
  positions: [], events: [], points: [], reviews: {}, universe: [], live: null, live_id: null, live_since: 0, eventId: 0,
};
const link = { hosting: false, address: "", port: 8767, code: "", peer: "", last_ok: null, error: "" };
let safety = null;

function range(v, lo, hi) {
  const n = Number(String(v).replace(",", "."));
  if (v === null || v === undefined || v === "" || !Number.isFinite(n)) throw new UserError("Ожидалось конечное число.");
  if (n < lo || n > hi) throw new UserError(`Числовое значение: допустимо от ${lo} до ${hi}.`);
  return String(v);
}

function settings(raw) {
  for (const k of Object.keys(raw)) if (!(k in DEFAULTS)) throw new UserError("Неизвестные настройки Quorvantis.");
  const c = { ...clone(desk.config), ...clone(raw) };
  if (!["spot", "futures"].includes(c.mode) || !["prefunded", "transfer"].includes(c.scenario)) throw new UserError("Неизвестный сценарий.");
  for (const k of ["exchanges", "buy_exchanges", "sell_exchanges"]) {
    if (!Array.isArray(c[k]) || new Set(c[k]).size !== c[k].length || c[k].some((x) => !VENUES.includes(x))) throw new UserError("Проверьте биржи.");
  }
  if (!c.exchanges.length || (c.mode === "spot" && c.exchanges.length < 2)) throw new UserError("Для спота нужны две биржи.");
  if (c.mode === "futures" && c.exchanges.some((x) => !FUT.includes(x))) throw new UserError("Фьючерсы: Bybit, Binance, OKX.");
  const sym = (l, max) => Array.isArray(l) && l.length <= max && l.every((s) => /^[A-Z0-9]{2,25}USDT$/.test(s));
  if (!sym(c.symbols, 8) || !sym(c.blacklist, 100)) throw new UserError("Выберите до 8 контрактов; тикеры должны оканчиваться USDT.");
  if (!c.symbols.length) throw new UserError("Выберите хотя бы один контракт.");
  for (const k of ["only_favorites", "hide_unconfirmed", "alert_disappear"]) if (typeof c[k] !== "boolean") throw new UserError("Ожидался переключатель.");
  c.budget = range(c.budget, 10, 100000); c.min_result = range(c.min_result, -100000, 100000); c.min_notional = range(c.min_notional, 0, 100000);
  c.alert_min_result = range(c.alert_min_result, 0, 100000); c.alert_funding_change_bps = range(c.alert_funding_change_bps, 0, 100);
  for (const [k, lo, hi] of [["interval_sec", 15, 600], ["alert_hold_sec", 0, 3600], ["alert_cooldown_sec", 30, 86400]]) {
    range(c[k], lo, hi);
    if (!Number.isInteger(Number(c[k]))) throw new UserError("Ожидалось целое число секунд.");
    c[k] = Number(c[k]);
  }
  for (const k of ["spot_fees", "future_fees"]) {
    if (!c[k] || Object.keys(c[k]).sort().join() !== [...VENUES].sort().join()) throw new UserError("Нужен профиль комиссий всех бирж.");
    for (const v of VENUES) c[k][v] = range(c[k][v], 0, 100);
  }
  return c;
}

function event(kind, title, text, route) {
  desk.events.push({ id: ++desk.eventId, time: now(), kind, title, text, route });
}

function row(symbol, buy, sell, i, t) {
  const result = (2.5 - i * 1.1).toFixed(4);
  const price = { BTCUSDT: 65000, ETHUSDT: 3400, SOLUSDT: 150 }[symbol] || 10;
  const qty = (1000 / price).toPrecision(6);
  const quote = (ex, rate) => ({ exchange: ex, symbol, mark: String(price), funding_rate: rate, funding_interval_hours: 8, time: t - 500, stale: false });
  return {
    kind: "futures-futures", symbol, buy, sell, checked_at: t - 200, error: "", stale: false,
    depth: {
      qty, buy_vwap: String(price), sell_vwap: String(price * 1.0012), buy_cost: "999.9", sell_proceeds: (1001.2 + Number(result)).toFixed(4),
      fees: "1.2", reserve: "0", result, checked_at: t - 200, buy_time: t - 400, sell_time: t - 380, spread_pct: (0.12 + i * 0.01).toFixed(4),
    },
    id: `futures-futures:${symbol}:${buy}:${sell}`, observed_at: t, budget: desk.config.budget, buy_fee_bps: "6", sell_fee_bps: "6",
    confirmed: true, funding: { buy: quote(buy, "0.0001"), sell: quote(sell, "0.0003") }, funding_net_hourly: "0.0250",
  };
}

function scan() {
  if (desk.scanning) throw new UserError("Проход уже выполняется.");
  desk.scanning = true; desk.last_attempt = now();
  return new Promise((resolve) => setTimeout(() => {
    const t = now();
    const syms = desk.config.symbols;
    desk.current = [];
    syms.forEach((s, i) => {
      desk.current.push(row(s, "bybit", "okx", i, t));
      desk.current.push(row(s, "binance", "bybit", i + 2, t));
    });
    for (const r of desk.current) desk.points.push({ time: t, route: r.id, payload: clone(r) });
    if (desk.current[0]) event("opportunity", `${desk.current[0].symbol} · условие наблюдается`, `${desk.current[0].buy} → ${desk.current[0].sell} · вход после комиссий ${desk.current[0].depth.result} USDT; выход и исполнение не подтверждены.`, desk.current[0].id);
    desk.scanning = false; desk.error = "";
    resolve(snapshot());
  }, 800));
}

function decorate(r, t) {
  const out = clone(r);
  if (out.transport !== "websocket") out.confirmed = !!(r.confirmed && r.depth && t - r.depth.checked_at <= 5000 && t - r.observed_at <= 5000);
  out.favorite = desk.config.favorites.includes(r.id);
  return out;
}

function liveState(t) {
  if (!desk.live_id) return null;
  const base = desk.current.find((r) => r.id === desk.live_id) || (desk.points.filter((p) => p.route === desk.live_id).pop() || {}).payload;
  const errors = {};
  for (const leg of ["buy", "sell"]) if (!FUT.includes(String(base[leg]).split(":")[0])) errors[leg] = "Поток доступен для Bybit, Binance и OKX; остальные площадки остаются в REST-обзоре.";
  let liveRow = null;
  if (!Object.keys(errors).length && t - desk.live_since > 1000) {
    liveRow = clone(base);
    const wobble = ((t / 1000) % 7) / 10;
    liveRow.depth = { ...liveRow.depth, result: (Number(base.depth.result) + wobble).toFixed(4), checked_at: t - 50, buy_time: t - 80, sell_time: t - 70 };
    Object.assign(liveRow, { confirmed: true, observed_at: t, transport: "websocket" });
  }
  return { row: liveRow, errors, active: true, note: "Поток двух ног. После обрыва расчёт недоступен до нового полного снимка." };
}

function snapshot() {
  const t = now();
  const c = desk.config;
  const live = liveState(t);
  let rows = desk.current.map((r) => decorate(r, t));
  if (live && live.row) { rows = rows.filter((r) => r.id !== live.row.id); rows.push({ ...live.row, favorite: c.favorites.includes(live.row.id) }); }
  const all = rows.length;
  rows = rows.filter((r) => !c.blacklist.includes(r.symbol)
    && c.buy_exchanges.includes(r.buy.split(":")[0]) && c.sell_exchanges.includes(r.sell.split(":")[0])
    && (!c.only_favorites || r.favorite) && (!c.hide_unconfirmed || r.confirmed)
    && (!r.depth || (Number(r.depth.result) >= Number(c.min_result) && Number(r.depth.buy_cost) >= Number(c.min_notional))));
  for (const r of rows) r.observed_seconds = r.confirmed ? 12.5 : 0;
  const recent = []; const seen = new Set();
  for (const p of [...desk.points].reverse()) {
    if (seen.has(p.route) || recent.length >= 50) continue;
    seen.add(p.route);
    recent.push({ id: p.route, symbol: p.payload.symbol, kind: p.payload.kind, buy: p.payload.buy, sell: p.payload.sell, time: p.time, result: p.payload.depth ? p.payload.depth.result : null });
  }
  const snap = {
    config: clone(c), enabled: desk.enabled, scanning: desk.scanning, error: desk.error, last_attempt: desk.last_attempt,
    rows, all_count: all, positions: [...desk.positions].reverse().slice(0, 300), events: [...desk.events].reverse().slice(0, 50),
    history_count: desk.points.length, universe: desk.universe, now: t, name: "Quorvantis", version: "0.3.0", recent_routes: recent,
    live, live_id: desk.live_id,
  };
  if (link.peer) snap.sync = { peer: link.peer, offline: offline() };
  return snap;
}

function detail(id) {
  const t = now();
  let r = desk.current.find((x) => x.id === id);
  if (!r) { const p = desk.points.filter((x) => x.route === id).pop(); r = p && p.payload; }
  if (!r) throw new UserError("Связка не найдена. Выполните новый проход.");
  const out = decorate(r, t);
  delete out.favorite;
  const rv = desk.reviews[id];
  out.review = rv ? { ...rv, expired: t - rv.time > 86400000 } : null;
  out.history = desk.points.filter((p) => p.route === id).slice(-500).map((p) => ({
    time: p.time, result: p.payload.depth ? p.payload.depth.result : null, spread: p.payload.depth ? p.payload.depth.spread_pct : null, funding_net_hourly: p.payload.funding_net_hourly ?? null,
  }));
  return out;
}

function note(v) {
  const n = v === undefined ? "" : v;
  if (typeof n !== "string" || n.length > 500) throw new UserError("Заметка до 500 символов.");
  return n;
}

function review(raw) {
  detail(raw.id);
  const flags = {};
  for (const k of ["identity", "inventory", "network", "deposit_withdrawal"]) {
    if (k in raw && typeof raw[k] !== "boolean") throw new UserError("Проверьте отметки.");
    flags[k] = !!raw[k];
  }
  desk.reviews[raw.id] = { time: now(), source: "manual-user-review", note: note(raw.note), ...flags };
  return detail(raw.id);
}

function position(raw) {
  const r = detail(raw.route);
  const p = {
    id: crypto.randomUUID().replace(/-/g, ""), route: r.id, symbol: r.symbol, buy: r.buy, sell: r.sell,
    qty: range(raw.qty, 0.000000000001, 1000000000), buy_entry: range(raw.buy_entry, 0.000000000001, 1000000000),
    sell_entry: range(raw.sell_entry, 0.000000000001, 1000000000), entry_fees: range(raw.entry_fees ?? "0", 0, 1000000000),
    opened: now(), closed: null, note: note(raw.note), source: "manual-journal", result: null,
  };
  desk.positions.push(p);
  return snapshot();
}

function settle(raw) {
  const p = desk.positions.find((x) => x.id === raw.id);
  if (!p) throw new UserError("Запись не найдена.");
  if (p.closed !== null) throw new UserError("Результат уже зафиксирован.");
  const v = {
    buy_exit: range(raw.buy_exit, 0.000000000001, 1000000000), sell_exit: range(raw.sell_exit, 0.000000000001, 1000000000),
    exit_fees: range(raw.exit_fees ?? "0", 0, 1000000000), funding_net: range(raw.funding_net ?? "0", -1000000000, 1000000000),
    other_costs: range(raw.other_costs ?? "0", 0, 1000000000),
  };
  const n = (x) => Number(x);
  const gross = n(p.qty) * (n(v.buy_exit) - n(p.buy_entry) + n(p.sell_entry) - n(v.sell_exit));
  Object.assign(p, v, { gross_pnl: String(Number(gross.toPrecision(12))) });
  p.result = String(Number((gross - n(p.entry_fees) - n(v.exit_fees) + n(v.funding_net) - n(v.other_costs)).toPrecision(12)));
  p.closed = now();
  return snapshot();
}

function projection(raw) {
  const n = (k, lo, hi, dflt) => (raw[k] === undefined || raw[k] === null || raw[k] === "" ? dflt : Number(range(raw[k], lo, hi)));
  const qty = n("qty", 1e-12, 1e9); const be = n("buy_entry", 1e-12, 1e9); const se = n("sell_entry", 1e-12, 1e9);
  if (qty === undefined || be === undefined || se === undefined) throw new UserError("Ожидалось конечное число.");
  const fb = n("buy_fee_bps", 0, 100, 0) / 10000; const fs = n("sell_fee_bps", 0, 100, 0) / 10000;
  const fnet = n("funding_net", -1e9, 1e9, 0); const other = n("other_costs", 0, 1e9, 0);
  const bx = n("buy_exit", 1e-12, 1e9); const sx = n("sell_exit", 1e-12, 1e9); const per = n("funding_per_period", -1e9, 1e9, 0);
  const entry = qty * (be * fb + se * fs);
  const exits = bx !== undefined && sx !== undefined;
  const exitFees = exits ? qty * (bx * fb + sx * fs) : null;
  const gross = exits ? qty * (bx - be + se - sx) : null;
  const costs = entry + (exits ? exitFees : entry) + other;
  const out = {
    entry_fees: String(entry), entry_basis: String((se - be) * qty), funding_net: String(fnet), other_costs: String(other),
    cycle_result: exits ? String(gross - entry - exitFees + fnet - other) : null, exit_fees: exits ? String(exitFees) : null,
    note: "Сценарий при заданных выходах, funding и расходах. Исполнение и ограничение убытка не гарантированы.",
  };
  if (exits) out.gross_pnl = String(gross);
  out.breakeven_periods = per > 0 ? Math.ceil(costs / per) : null;
  out.breakeven_assumption = "Неизменное чистое поступление за период; без движения базиса. Пока выходы не заданы, комиссия выхода оценена по ценам входа.";
  return out;
}

function context(id) {
  const r = detail(id);
  const t = now();
  const leg = (label) => (String(label).endsWith(":spot") ? { market: "spot", history: [] } : {
    market: "futures", open_interest_usdt: "812345678.9", volume_24h_usdt: "2345678901.2", received: t,
    history: Array.from({ length: 21 }, (_, i) => ({ time: t - (21 - i) * 8 * 3600000, rate: String(((i % 5) - 1.5) * 0.00004) })),
  });
  return { legs: { buy: leg(r.buy), sell: leg(r.sell) }, note: "История фактических опубликованных ставок за доступную часть последних 7 дней. OI приведён к USDT и не является торговым сигналом." };
}

function universe() {
  desk.universe = [
    { symbol: "BTCUSDT", venues: { bybit: "5400000000", binance: "9100000000", okx: "3200000000" }, min_volume: "3200000000" },
    { symbol: "ETHUSDT", venues: { bybit: "2100000000", binance: "4100000000", okx: "1500000000" }, min_volume: "1500000000" },
    { symbol: "DOGEUSDT", venues: { bybit: "310000000", binance: "650000000" }, min_volume: "310000000" },
  ];
  return { rows: desk.universe, threshold_usdt: "10000000", note: "Отбор по публичному обороту за 24 часа минимум на двух биржах; до 8 контрактов за проход." };
}

// ------------------------------------------------------------------ LAN
// The stand-in's host never answers after the link check: offline after 3 s
// (the real rule is 10 s), so the offline banner can be seen without waiting.
const SILENT_MS = 3000;
function offline() { return !!link.error || !link.last_ok || now() - link.last_ok > SILENT_MS; }
function connectivity() {
  if (link.peer && !link.error && now() - link.last_ok > SILENT_MS) link.error = "Соединение прервано. Повторяем подключение к Windows.";
  return {
    platform: "web", background: false, hosting: link.hosting, addresses: ["192.168.1.20", "10.0.0.5"], address: link.address,
    port: link.hosting ? link.port : 8767, code: link.code, linked: !!link.peer, peer: link.peer, last_ok: link.last_ok,
    error: link.error, poll_error_type: link.error ? "user" : "", poll_active: true,
  };
}
function lanAddress(a) {
  if (typeof a !== "string" || !/^(10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.)\d+\.\d+(\.\d+)?$/.test(a)) throw new UserError("Укажите частный IPv4-адрес локальной сети.");
  return a;
}
function port(p) {
  const v = p === undefined ? 8767 : p;
  if (!Number.isInteger(v) || v < 1024 || v > 65535) throw new UserError("Проверьте порт и код подключения.");
  return v;
}
function host(raw) {
  if (link.peer) throw new UserError("Сначала отключитесь от Windows.");
  link.address = lanAddress(raw.address); link.port = port(raw.port);
  link.code = crypto.randomBytes(16).toString("hex"); link.hosting = true;
  return connectivity();
}
function connect(raw) {
  lanAddress(raw.address);
  const p = port(raw.port);
  if (typeof raw.code !== "string") throw new UserError("Проверьте порт и код подключения.");
  if (!/^[0-9a-f]{32}$/.test(raw.code.replace(/[- ]/g, "").toLowerCase())) throw new UserError("Введите все 32 символа кода с экрана Windows.");
  Object.assign(link, { hosting: false, address: "", code: "", peer: raw.address, port: p, last_ok: now(), error: "" });
  desk.enabled = false;
  return connectivity();
}

// ------------------------------------------------------------------ backup
function packed(v) {
  if (Array.isArray(v)) return "[" + v.map(packed).join(",") + "]";
  if (v && typeof v === "object") return "{" + Object.keys(v).sort().map((k) => JSON.stringify(k) + ":" + packed(v[k])).join(",") + "}";
  return JSON.stringify(v);
}
const data = () => ({
  settings: clone(desk.config), positions: clone(desk.positions).sort((a, b) => (a.id < b.id ? -1 : 1)),
  reviews: Object.fromEntries(Object.keys(desk.reviews).sort().map((k) => [k, clone(desk.reviews[k])])),
});
const fingerprint = (d) => crypto.createHash("sha256").update(packed(d), "utf8").digest("hex");
const envelope = (d) => ({ format: "quorvantis-personal-backup", version: 1, app_version: "0.3.0", created_at: now(), data: d });

function validate(raw) {
  if (typeof raw.text !== "string" || Buffer.byteLength(raw.text) > 2097152) throw new UserError("Выберите копию Quorvantis размером до 2 МБ.");
  let env;
  try { env = JSON.parse(raw.text.replace(/^\ufeff+/, "")); } catch { throw new UserError("Копия повреждена или содержит некорректные данные."); }
  if (!env || typeof env !== "object" || Object.keys(env).sort().join() !== "app_version,created_at,data,format,version"
    || env.format !== "quorvantis-personal-backup" || env.version !== 1) throw new UserError("Неизвестный формат или версия резервной копии.");
  const d = env.data;
  if (!d || typeof d !== "object" || Object.keys(d).sort().join() !== "positions,reviews,settings") throw new UserError("Неполная резервная копия.");
  if (!d.settings || Object.keys(d.settings).sort().join() !== Object.keys(DEFAULTS).sort().join()) throw new UserError("В копии отсутствуют настройки.");
  if (!Array.isArray(d.positions) || !d.reviews || typeof d.reviews !== "object") throw new UserError("В копии слишком много записей.");
  return env;
}
function preview(raw) {
  const env = validate(raw);
  return { created_at: env.created_at, app_version: env.app_version, positions: env.data.positions.length, reviews: Object.keys(env.data.reviews).length, current_positions: desk.positions.length, expected: fingerprint(data()) };
}
function restore(raw) {
  const env = validate(raw);
  if (raw.confirm !== true || typeof raw.expected !== "string") throw new UserError("Сначала проверьте копию и подтвердите замену данных.");
  if (desk.enabled || desk.live_id) throw new UserError("Остановите автообновление, фоновую службу и поток карточки перед восстановлением.");
  if (link.peer || link.hosting) throw new UserError("Отключите Wi-Fi-сопряжение и приём подключений перед восстановлением.");
  if (fingerprint(data()) !== raw.expected) throw new UserError("Данные изменились после проверки. Выберите и проверьте копию ещё раз.");
  safety = envelope(data());
  const name = `before-restore-${now()}-${crypto.randomBytes(16).toString("hex")}.json`;
  desk.config = settings(env.data.settings); desk.positions = clone(env.data.positions); desk.reviews = clone(env.data.reviews);
  desk.current = []; desk.error = ""; desk.last_attempt = 0;
  return { restored: true, positions: desk.positions.length, safety_file: name, config: clone(desk.config) };
}

// ------------------------------------------------------------------ routes
// GET: [status, body] or null; `download` names a file to send as such.
function get(p) {
  if (p === "/api/desk") return [200, snapshot()];
  if (p === "/api/connectivity") return [200, connectivity()];
  if (p === "/api/desk/journal.csv") {
    const cols = ["id", "source", "symbol", "buy", "sell", "qty", "buy_entry", "sell_entry", "entry_fees", "opened", "closed", "buy_exit", "sell_exit", "exit_fees", "funding_net", "other_costs", "gross_pnl", "result"];
    const lines = [cols, ...desk.positions.map((x) => cols.map((c) => (x[c] === null || x[c] === undefined ? "" : String(x[c]))))];
    return [200, "\ufeff" + lines.map((l) => l.join(",") + "\r\n").join(""), "quorvantis-journal.csv", "text/csv; charset=utf-8"];
  }
  if (p === "/api/desk/backup-status") return [200, { safety_available: !!safety }];
  if (p === "/api/desk/backup.json") return [200, envelope(data()), "quorvantis-personal-backup.json"];
  if (p === "/api/desk/safety.json") return safety ? [200, safety, "quorvantis-personal-backup.json"] : [400, { error: "Страховочная копия появится после первого восстановления." }];
  return null;
}

async function post(p, body) {
  const a = p.slice(p.lastIndexOf("/") + 1);
  if (p.startsWith("/api/desk/")) {
    switch (a) {
      case "config": {
        if (desk.scanning) throw new UserError("Дождитесь окончания прохода.");
        const c = settings(body);
        const material = ["mode", "budget", "symbols", "exchanges", "spot_fees", "future_fees"].some((k) => JSON.stringify(c[k]) !== JSON.stringify(desk.config[k]));
        desk.config = c;
        if (material) { desk.current = []; desk.live_id = null; }
        return snapshot();
      }
      case "scan": return scan();
      case "start": desk.enabled = true; return snapshot();
      case "stop": desk.enabled = false; return snapshot();
      case "detail": return detail(body.id);
      case "context": return context(body.id);
      case "projection": return projection(body);
      case "review": return review(body);
      case "position": return position(body);
      case "settle": return settle(body);
      case "universe": return universe();
      case "watch": detail(body.id); desk.live_id = body.id; desk.live_since = now(); return snapshot();
      case "unwatch": desk.live_id = null; return snapshot();
      case "backup-preview": return preview(body);
      case "backup-restore": return restore(body);
      default: return undefined;
    }
  }
  if (p.startsWith("/api/sync/")) {
    if (a === "host") return host(body);
    if (a === "unhost") { Object.assign(link, { hosting: false, address: "", code: "" }); return connectivity(); }
    if (a === "connect") return connect(body);
    if (a === "disconnect") { Object.assign(link, { peer: "", last_ok: null, error: "" }); return connectivity(); }
  }
  return undefined;
}

// The backup actions carry a whole backup file.
const LIMIT = { "/api/desk/backup-preview": 4210688, "/api/desk/backup-restore": 4210688 };

module.exports = { get, post, UserError, LIMIT };
