#!/usr/bin/env node
// Development stand-in for the console server: serves web/ exactly as the
// frame does (token in the two pages, the same security headers) and answers
// the API routes with replies of the real shapes from a small in-memory model.
// Loopback only.  Usage: node tests/browser/mock-server.js [port]
"use strict";
const http = require("http");
const fs = require("fs");
const path = require("path");
const crypto = require("crypto");
const deskMock = require("./mock-desk");

const WEB = path.join(__dirname, "..", "..", "web");
const TOKEN = crypto.randomBytes(32).toString("base64url");
const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";
const STATIC = {
  "/": "index.html", "/practice/": "practice.html", "/desk.js": "desk.js", "/desk.css": "desk.css",
  "/theme.js": "theme.js", "/app.js": "app.js", "/spot.js": "spot.js", "/futures.js": "futures.js",
  "/platform.js": "platform.js", "/styles.css": "styles.css",
  "/vendor/react.production.min.js": "vendor/react.production.min.js",
  "/vendor/react-dom.production.min.js": "vendor/react-dom.production.min.js",
};
const VENUES = {
  bybit: "Bybit", okx: "OKX", mexc: "MEXC", binance: "Binance", kucoin: "KuCoin",
  bitget: "Bitget", gate: "Gate", kraken: "Kraken", bingx: "BingX",
};
const FUT = ["bybit", "binance", "okx"];
const now = () => Date.now();
const d = (x, p = 10) => String(Number(x.toPrecision(p)));

class UserError extends Error {}

// ------------------------------------------------------------------ spot
const spot = {
  config: {
    budget: "100", min_spread_pct: "0.3", buffer_bps: "5",
    fees_bps: Object.fromEntries(Object.keys(VENUES).map((k) => [k, "10"])),
    interval_sec: 15, enabled_exchanges: ["bybit", "okx", "mexc"],
  },
  enabled: false, last_scan: null, last_attempt: null, scanning: false, rows: [], exchanges: {},
  shared_pairs: 0, candidate_count: 0, error: "", history_count: 0, last_probe: undefined,
};

function spotSnapshot() {
  const t = now();
  const exchanges = {};
  for (const k of Object.keys(VENUES)) {
    exchanges[k] = spot.config.enabled_exchanges.includes(k) ? (spot.exchanges[k] || { ok: false, count: 0, error: "Ещё не опрашивалась." }) : { ok: false, disabled: true, count: 0 };
    if (spot.config.enabled_exchanges.includes(k) && !spot.exchanges[k]) delete exchanges[k];
  }
  const snap = {
    last_scan: spot.last_scan, last_attempt: spot.last_attempt, scanning: spot.scanning,
    rows: spot.rows.map((r) => ({ ...r, stale: t - r.received > 10000, depth_stale: !!(r.depth && t - r.depth.checked_at > 5000) })),
    exchanges, shared_pairs: spot.shared_pairs, candidate_count: spot.candidate_count, error: spot.error,
    history_count: spot.history_count,
  };
  if (spot.last_probe) snap.last_probe = spot.last_probe;
  if (spot.progress) snap.progress = spot.progress;
  Object.assign(snap, {
    config: spot.config, enabled: spot.enabled, now: t, mode: "spot-monitor", history_limit: 150,
    transport: "REST snapshots",
    venues: Object.fromEntries(Object.entries(VENUES).map(([k, n]) => [k, { name: n, url: `https://${k}.example`, futures: FUT.includes(k) }])),
    protocol: 4,
  });
  return snap;
}

function spotScan() {
  if (spot.scanning) throw new UserError("Сканирование уже выполняется.");
  spot.scanning = true;
  spot.last_attempt = now();
  // The first venue answers at once, the others at the end.
  spot.progress = { started: spot.last_attempt, venues: Object.fromEntries(spot.config.enabled_exchanges.map((k, i) => [k, i === 0 ? "done" : "pending"])) };
  return new Promise((resolve) => setTimeout(() => {
    const t = now();
    const en = spot.config.enabled_exchanges;
    spot.exchanges = {};
    en.forEach((k, i) => {
      spot.exchanges[k] = k === "mexc" && Math.random() < 0.2
        ? { ok: false, count: 0, error: "Публичный API недоступен или формат данных изменился." }
        : { ok: true, count: 400 + i * 37, catalog_count: 450 + i * 37, rejected: 3, received: t - 200, latency_ms: 80 + i * 40 };
    });
    const syms = ["BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT", "DOGEUSDT", "PEPEUSDT", "TONUSDT", "ARBUSDT", "WIFUSDT"];
    const rows = [];
    if (en.length >= 2) {
      syms.forEach((s, i) => {
        const ask = 1 + i * 0.37;
        const spread = 0.3 + ((i * 7) % 11) / 10 + (i === 8 ? 23 : 0);
        const bid = ask * (1 + spread / 100);
        const budget = Number(spot.config.budget);
        const est = budget * (bid / ask) * 0.998 - budget - budget * 0.0005;
        const id = `${s}:${en[i % en.length]}:${en[(i + 1) % en.length]}`;
        const prev = spot.rows.find((r) => r.id === id);
        rows.push({
          id, symbol: s, base: s.replace(/USDT$/, ""), buy: en[i % en.length], sell: en[(i + 1) % en.length],
          ask: d(ask, 6), bid: d(bid, 6), spread_pct: d(spread, 28), estimate: i % 4 === 3 ? null : d(est, 26),
          top_capacity: i % 4 === 3 ? "42.5" : "5000", received: t - 300 - (i === 2 ? 11000 : 0), status: "preliminary", depth: null,
          anomaly: spread > 20, identity_verified: false, transfer_verified: false,
          first_seen: prev ? prev.first_seen : t, last_seen: t, samples: prev ? prev.samples + 1 : 1,
        });
      });
      rows.sort((a, b) => (a.anomaly - b.anomaly) || (Number(b.estimate || -1) - Number(a.estimate || -1)));
      rows.slice(0, 5).forEach((r, i) => {
        if (i === 3) { r.status = "depth_error"; r.depth_error = "Стакан недоступен. Цены верхних заявок не подтверждены."; return; }
        const qty = 100 / Number(r.ask);
        const res = i === 2 ? -0.0421 : 0.35 - i * 0.1;
        r.depth = {
          qty: d(qty, 8), buy_vwap: r.ask, sell_vwap: r.bid, buy_cost: "99.9", sell_proceeds: d(100.25 + res, 12),
          fees: "0.2", reserve: "0.05", result: d(res, 20), checked_at: t - 100, buy_time: t - 400, sell_time: t - 380,
          spread_pct: d(Number(r.spread_pct) * 0.8, 20),
        };
        r.status = res > 0 ? "depth_positive" : "depth_negative";
      });
      spot.error = "";
    } else {
      spot.error = "Для сравнения нужны ответы как минимум двух бирж.";
    }
    spot.rows = rows;
    spot.shared_pairs = rows.length ? 120 : 0;
    spot.candidate_count = rows.length;
    spot.history_count += rows.length;
    spot.last_scan = t;
    spot.scanning = false;
    delete spot.progress;
    resolve(spotSnapshot());
  }, 1200));
}

function spotConfig(raw) {
  const keys = ["budget", "min_spread_pct", "buffer_bps", "fees_bps", "interval_sec", "enabled_exchanges"];
  for (const k of Object.keys(raw)) if (!keys.includes(k)) throw new UserError("Неизвестные параметры сканера.");
  const c = { ...spot.config, ...raw };
  const b = Number(c.budget);
  if (!(b >= 10 && b <= 100000)) throw new UserError("budget: допустимо от 10 до 100000.");
  const iv = Number(c.interval_sec);
  if (!(iv >= 10 && iv <= 300)) throw new UserError("Период обновления: допустимо от 10 до 300.");
  if (!Number.isInteger(iv)) throw new UserError("Период обновления: требуется целое число.");
  c.interval_sec = iv;
  c.enabled_exchanges = Object.keys(VENUES).filter((k) => c.enabled_exchanges.includes(k));
  spot.config = c;
  spot.rows = []; spot.last_scan = null; spot.last_attempt = now(); spot.candidate_count = 0; spot.shared_pairs = 0;
}

// ------------------------------------------------------------------ futures
const fut = {
  scanning: false, last_scan: null, quotes: [], routes: [], errors: {},
  config: { exchanges: ["bybit", "binance", "okx"], symbols: ["BTCUSDT"], budget: "1000", fee_bps: "6", spot_fee_bps: "10" },
  mode: "public-futures-analytics",
};
function futSnapshot() {
  const t = now();
  return {
    scanning: fut.scanning, last_scan: fut.last_scan,
    quotes: fut.quotes.map((q) => ({ ...q, stale: t - q.time > 30000 })),
    routes: fut.routes.map((r) => ({ ...r, stale: t - r.checked_at > 5000 })),
    errors: fut.errors, config: fut.config, mode: fut.mode, now: t,
    ...(fut.progress ? { progress: fut.progress } : {}),
  };
}
const BASE = { BTCUSDT: 64000, ETHUSDT: 3100, SOLUSDT: 145 };
function futScan(raw) {
  for (const k of Object.keys(raw)) if (!["budget", "fee_bps", "symbols", "exchanges", "spot_fee_bps"].includes(k)) throw new UserError("Неизвестные параметры сканера фьючерсов.");
  const c = { ...fut.config, ...raw };
  if (!Array.isArray(c.exchanges) || !c.exchanges.length || !Array.isArray(c.symbols) || !c.symbols.length) throw new UserError("Проверьте выбранные биржи и пары.");
  if (!(Number(c.budget) >= 10 && Number(c.budget) <= 100000)) throw new UserError("budget: допустимо от 10 до 100000.");
  if (fut.scanning) throw new UserError("Дождитесь завершения сканирования фьючерсов.");
  fut.scanning = true; fut.config = c;
  fut.progress = { started: now(), venues: Object.fromEntries(c.exchanges.map((k) => [k, "pending"])) };
  return new Promise((resolve) => setTimeout(() => {
    delete fut.progress;
    const t = now();
    const quotes = []; const errors = {};
    for (const s of c.symbols) for (const v of c.exchanges) {
      if (v === "okx" && s === "SOLUSDT") { errors[`okx:${s}`] = "Публичные данные фьючерса недоступны."; continue; }
      const p = BASE[s] * (1 + FUT.indexOf(v) * 0.0004);
      const rate = (0.0001 * (FUT.indexOf(v) + 1) * (s === "ETHUSDT" ? -1 : 1));
      const ih = v === "okx" ? "8" : v === "binance" ? "4" : "8";
      quotes.push({
        exchange: v, symbol: s, base: s.slice(0, -4), market: "linear-perpetual", settle: "USDT",
        bid: d(p - 0.1, 8), ask: d(p + 0.1, 8), mark: d(p, 8), index: v === "okx" ? null : d(p * 0.9999, 8),
        time: t - 500, received: t - 400, funding_rate: d(rate, 6), next_funding: Math.ceil(t / 28800000) * 28800000,
        funding_interval_hours: ih, funding_24h_pct: d(rate * 100 * 24 / Number(ih), 6),
        funding_kind: "опубликованная / индикативная ставка, не гарантия следующей выплаты",
        history: [1, 2, 3].map((k) => ({ time: t - k * Number(ih) * 3600000, rate: d(rate * (1 + 0.3 * Math.sin(k))) })), contract_value: "1",
      });
    }
    errors["binance:spot:ETHUSDT"] = "Стакан недоступен.";
    const routes = [];
    for (const a of quotes) for (const b of quotes) {
      if (a === b || a.symbol !== b.symbol || a.exchange === b.exchange) continue;
      const res = (Number(b.bid) - Number(a.ask)) / Number(a.ask) * 1000 - 1.2;
      const r = { kind: "futures-futures", symbol: a.symbol, buy: a.exchange, sell: b.exchange, checked_at: t - 50, depth: null, error: "" };
      if (a.exchange === "okx" && b.exchange === "bybit") r.error = "Стаканы получены с большим временным рассогласованием.";
      else {
        r.depth = { qty: d(1000 / Number(a.ask), 10), buy_vwap: a.ask, sell_vwap: b.bid, buy_cost: "999.4", sell_proceeds: "999.9", fees: "0.599", reserve: "0", result: d(res, 14), checked_at: t - 50, buy_time: t - 600, sell_time: t - 620, spread_pct: d(res / 10, 12) };
        r.roundtrip_fees_estimate = "1.198";
      }
      routes.push(r);
    }
    for (const q of quotes) {
      if (q.exchange === "binance" && q.symbol === "ETHUSDT") continue;
      routes.push({ kind: "spot-futures", symbol: q.symbol, buy: q.exchange + ":spot", sell: q.exchange, checked_at: t - 40,
        depth: { qty: "0.0156", buy_vwap: d(Number(q.ask) * 0.9995, 8), sell_vwap: q.bid, buy_cost: "998.9", sell_proceeds: "999.5", fees: "1.598", reserve: "0", result: "-0.998", checked_at: t - 40, buy_time: t - 500, sell_time: t - 520, spread_pct: "0.06" },
        error: "", roundtrip_fees_estimate: "3.196",
        hints: q.exchange === "okx"
          ? { identity: "unknown", transfer: "closed", reason: "OKX: вывод закрыт (ETH).", networks: [{ network: "ETH", same_contract: true, buy_withdraw: false, sell_deposit: true }] }
          : { identity: "unknown", transfer: "unknown", reason: "", networks: [] } });
    }
    Object.assign(fut, { quotes, routes, errors, last_scan: t, scanning: false });
    resolve(futSnapshot());
  }, 900));
}
function risk(raw) {
  for (const k of Object.keys(raw)) if (!["risk", "side", "stop", "entry", "fee_bps", "leverage", "slippage_bps"].includes(k)) throw new UserError("Неизвестные параметры расчёта.");
  const entry = Number(raw.entry); const stop = Number(raw.stop); const r = Number(raw.risk);
  if (raw.entry === undefined || raw.entry === "") throw new UserError("Некорректное число.");
  if (!(entry >= 1e-12 && entry <= 1e9)) throw new UserError("Цена входа: допустимо от 1e-12 до 1e9.");
  if (!(stop >= 1e-12 && stop <= 1e9)) throw new UserError("Цена стопа: допустимо от 1e-12 до 1e9.");
  if (!(r >= 0.01 && r <= 1e8)) throw new UserError("Допустимый убыток: допустимо от .01 до 1e8.");
  const fee = Number(raw.fee_bps ?? 6) / 10000; const sl = Number(raw.slippage_bps ?? 2) / 10000;
  const lev = Number(raw.leverage ?? 1);
  if (!Number.isInteger(lev)) throw new UserError("Плечо: требуется целое число.");
  const side = raw.side ?? "long";
  if (!["long", "short"].includes(side) || (side === "long" && !(stop < entry)) || (side === "short" && !(stop > entry))) throw new UserError("Для Long стоп должен быть ниже входа, для Short — выше.");
  const lpu = Math.abs(entry - stop) + (entry + stop) * (fee + sl);
  const q = r / lpu;
  return { qty: d(q, 28), notional: d(q * entry, 28), margin_estimate: d(q * entry / lev, 28), risk: String(raw.risk), cost_estimate: d(q * (entry + stop) * (fee + sl), 28), note: "До округления к шагу инструмента, funding и скачка через стоп. Маржа — оценка; цена ликвидации не рассчитывается." };
}

// ------------------------------------------------------------------ paper
const SYMBOLS = ["BTCUSDT", "ETHUSDT", "SOLUSDT"];
const paper = { initial: "1000", peak: "1000", max_drawdown: "0", bots: [], quotes: {}, events: [], sequence: 0, errors: {}, history: { BTCUSDT: [], ETHUSDT: [], SOLUSDT: [] } };
const price = { BTCUSDT: 64000, ETHUSDT: 3100, SOLUSDT: 145 };
function refresh(symbol) {
  if (!SYMBOLS.includes(symbol)) throw new UserError("Неподдерживаемая торговая пара.");
  const t = now();
  price[symbol] *= 1 + (Math.random() - 0.5) * 0.002;
  const p = Number(price[symbol].toFixed(symbol === "SOLUSDT" ? 3 : 1));
  const tick = symbol === "SOLUSDT" ? 0.001 : 0.1;
  paper.quotes[symbol] = { symbol, source: "demo", time: t, last: String(p), mark: String(p), bid: d(p - tick, 10), ask: d(p + tick, 10), change_pct: "0", funding_rate: "0.0001", next_funding: Math.ceil(t / 28800000) * 28800000, instrument: { tick_size: String(tick), qty_step: "0.001", min_qty: "0.001", min_notional: "5", max_market_qty: "1000", max_leverage: "10", funding_interval_min: 480 }, funding_events: [] };
  const hist = paper.history[symbol];
  if (!hist.length || t > hist[hist.length - 1].time) { hist.push({ time: t, price: String(p) }); if (hist.length > 360) hist.shift(); }
  delete paper.errors[symbol];
  for (const b of paper.bots) if (b.symbol === symbol) b.mark = String(p);
}
for (const s of SYMBOLS) for (let i = 0; i < 40; i++) { price[s] *= 1 + (Math.random() - 0.5) * 0.004; paper.history[s].push({ time: now() - (40 - i) * 5000, price: String(price[s].toFixed(2)) }); }
function event(bot, kind, extra) {
  paper.sequence += 1;
  paper.events.push({ id: paper.sequence, bot_id: bot.id, symbol: bot.symbol, kind, time: now(), ...extra });
}
function stateSnapshot() {
  const bots = paper.bots.map((b) => {
    const qty = b.lots.reduce((s, l) => s + Number(l.qty), 0);
    const avg = qty ? b.lots.reduce((s, l) => s + Number(l.qty) * Number(l.entry), 0) / qty : 0;
    const sign = b.side === "long" ? 1 : -1;
    const unr = qty * (Number(b.mark) - avg) * sign;
    const eq = Number(b.budget) + Number(b.realized) - Number(b.fees) + Number(b.funding) + unr;
    return { ...b, qty: d(qty), average: d(avg), unrealized: d(unr), equity: d(eq), pnl: d(eq - Number(b.budget)), margin: d(qty * avg / Number(b.leverage)) };
  });
  const capital = Number(paper.initial) + bots.reduce((s, b) => s + Number(b.equity) - Number(b.budget), 0);
  const available = Number(paper.initial) + bots.filter((b) => b.status === "stopped").reduce((s, b) => s + Number(b.equity) - Number(b.budget), 0) - bots.filter((b) => b.status !== "stopped").reduce((s, b) => s + Number(b.budget), 0);
  return {
    version: 1, initial: paper.initial, peak: paper.peak, max_drawdown: paper.max_drawdown, bots, quotes: paper.quotes,
    events: paper.events.slice(-300), sequence: paper.sequence, capital: d(capital), pnl: d(capital - Number(paper.initial)),
    available: d(available), now: now(), mode: "paper", symbols: SYMBOLS, source: "demo", errors: paper.errors,
    history: paper.history, app: { version: "0.3.0", platform: "web" },
  };
}
function createBot(c) {
  const q = paper.quotes[c.symbol];
  if (!SYMBOLS.includes(c.symbol)) throw new UserError("Поддерживаются BTCUSDT, ETHUSDT, SOLUSDT.");
  if (!q) throw new UserError("Сначала загрузите рыночные данные.");
  if (now() - q.time > 30000) throw new UserError("Котировка устарела или время компьютера не синхронизировано. Обновите рынок.");
  const budget = Number(c.budget);
  if (!(budget >= 10 && budget <= 1000000)) throw new UserError("Капитал: допустимо от 10 до 1000000.");
  if (budget > Number(stateSnapshot().available)) throw new UserError("Недостаточно свободного виртуального капитала.");
  const lower = Number(c.lower); const upper = Number(c.upper);
  if (!(lower < upper)) throw new UserError("Верхняя граница должна быть выше нижней.");
  if (!(lower < Number(q.mark) && Number(q.mark) < upper)) throw new UserError("Текущая цена должна находиться внутри диапазона.");
  const bot = {
    id: crypto.randomUUID().replace(/-/g, "").slice(0, 12), symbol: c.symbol, strategy: c.strategy, side: c.side, budget: String(c.budget),
    leverage: String(c.leverage), stop_pct: String(c.stop_pct), fee_rate: "0.0006", slippage: "0.0002", lower: String(c.lower), upper: String(c.upper),
    step: d((upper - lower) / Number(c.levels || 6)), levels: Number(c.levels || 6), unit_qty: "0.002", interval_sec: Number(c.interval_sec || 300),
    cycles: Number(c.cycles || 6), cycles_done: 0, take_pct: String(c.take_pct || "1"), next_entry: q.time, status: "running", reason: "",
    lots: [], realized: "0", fees: "0", funding: "0", mark: q.mark, last_quote: q, funding_cursor: q.time, funding_pending: null, created: q.time,
    incomplete: false, funding_estimated: false, peak: String(c.budget), max_drawdown: "0", source: "demo",
  };
  paper.bots.push(bot);
  event(bot, "created", {});
  if (bot.strategy === "dca") {
    bot.lots.push({ qty: "0.002", entry: q.ask, level: null, target: null }); bot.cycles_done = 1; bot.fees = "0.077";
    event(bot, "entry", { qty: "0.002", price: q.ask, fee: "0.077", side: bot.side });
  }
}
function control(id, action) {
  const b = paper.bots.find((x) => x.id === id);
  if (!b) throw new UserError("Бот не найден.");
  if (b.status === "stopped") throw new UserError("Завершённого бота нельзя перезапустить. Создайте нового.");
  if (action === "pause") { b.status = "paused"; b.reason = "Входы приостановлены. Цели выхода, funding и стоп продолжают контролироваться."; }
  else if (action === "resume") { b.status = "running"; b.reason = ""; }
  else if (action === "close") {
    for (const l of b.lots) event(b, "exit", { qty: l.qty, price: b.mark, fee: "0.01", pnl: "0.5", reason: "Закрыто пользователем" });
    b.realized = "0.5"; b.lots = []; b.status = "stopped"; b.reason = "Закрыто пользователем"; event(b, "stopped", { reason: "Закрыто пользователем" });
  } else throw new UserError("Неизвестная команда.");
  event(b, action, {});
}

// ------------------------------------------------------------------ http
function send(res, status, body, type = "application/json; charset=utf-8", extra = {}) {
  const buf = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === "string" ? body : JSON.stringify(body), "utf8");
  res.writeHead(status, { Server: "Halvory-Paper/0.1 mock", "Content-Type": type, "Content-Length": buf.length, "Cache-Control": "no-store", "X-Content-Type-Options": "nosniff", "Referrer-Policy": "no-referrer", "Content-Security-Policy": CSP, Connection: "close", ...extra });
  res.end(buf);
}
function csv(res, name, lines) {
  send(res, 200, "\ufeff" + lines.map((l) => l.join(",") + "\r\n").join(""), "text/csv; charset=utf-8", { "Content-Disposition": `attachment; filename="${name}"` });
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://x");
  const p = url.pathname;
  const port = server.address().port;
  if (req.method === "GET") {
    if (req.headers.host !== `127.0.0.1:${port}`) return send(res, 403, { error: "Доступ только через локальный адрес 127.0.0.1." });
    if (p === "/api/spot") return send(res, 200, spotSnapshot());
    if (p === "/api/futures") return send(res, 200, futSnapshot());
    if (p === "/api/state") return send(res, 200, stateSnapshot());
    if (p === "/api/spot/history.csv") return csv(res, "halvory-spot-observations.csv", [["time", "symbol", "identity_verified"]]);
    if (p === "/api/futures/history.csv") return csv(res, "halvory-futures-market.csv", [["exchange", "symbol"]]);
    if (p === "/api/events.csv") return csv(res, "halvory-paper-events.csv", [["id", "time", "bot_id"], ...paper.events.map((e) => [e.id, e.time, e.bot_id])]);
    const dg = deskMock.get(p);
    if (dg) return send(res, dg[0], dg[1], dg[3], dg[2] ? { "Content-Disposition": `attachment; filename="${dg[2]}"` } : {});
    if (p === "/favicon.ico") return send(res, 204, "", "image/x-icon");
    if (STATIC[p]) {
      let body = fs.readFileSync(path.join(WEB, STATIC[p]));
      if (p === "/" || p === "/practice/") body = Buffer.from(body.toString("utf8").split("__TOKEN__").join(TOKEN));
      const type = p.endsWith(".css") ? "text/css" : (p === "/" || p === "/practice/") ? "text/html" : "text/javascript";
      return send(res, 200, body, type + "; charset=utf-8");
    }
    return send(res, 404, { error: "Не найдено." });
  }
  if (req.method !== "POST") return send(res, 501, { error: "Unsupported method" });
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", async () => {
    const raw = Buffer.concat(chunks).toString("utf8");
    if (raw.length < 2 || raw.length > (deskMock.LIMIT[req.url] || 16384)) return send(res, 413, { error: "Недопустимый размер запроса." });
    if (req.headers.host !== `127.0.0.1:${port}`) return send(res, 403, { error: "Некорректный локальный адрес." });
    if ((req.headers.origin && req.headers.origin !== `http://127.0.0.1:${port}`) || req.headers["x-halvory-token"] !== TOKEN) return send(res, 403, { error: "Запрос отклонён. Перезагрузите страницу терминала." });
    if ((req.headers["content-type"] || "").split(";")[0] !== "application/json") return send(res, 415, { error: "Ожидался JSON." });
    let body;
    try { body = JSON.parse(raw); } catch (e) { return send(res, 400, { error: e.message }); }
    if (!body || typeof body !== "object" || Array.isArray(body)) return send(res, 400, { error: "Ожидался объект параметров." });
    try {
      const dp = await deskMock.post(p, body);
      if (dp !== undefined) return send(res, 200, dp);
      if (p.startsWith("/api/desk/") || p.startsWith("/api/sync/")) return send(res, 404, { error: "Не найдено." });
      if (p.startsWith("/api/spot/")) {
        const a = p.slice(p.lastIndexOf("/") + 1);
        if (a === "scan") return send(res, 200, await spotScan());
        if (a === "config") { spotConfig(body); return send(res, 200, spotSnapshot()); }
        if (a === "start") { spot.enabled = true; return send(res, 200, spotSnapshot()); }
        if (a === "stop") { spot.enabled = false; return send(res, 200, spotSnapshot()); }
        if (a === "probe") {
          if (!VENUES[body.exchange]) throw new UserError("Неизвестная биржа.");
          const e = body.exchange === "kraken" ? { ok: false, count: 0, error: "Kraken вернул ошибку API." } : { ok: true, count: 321, latency_ms: 140, received: now() };
          spot.exchanges[body.exchange] = e; spot.last_probe = { exchange: body.exchange, time: now(), ...e };
          return send(res, 200, spotSnapshot());
        }
        if (a === "verify") {
          const r = spot.rows.find((x) => x.id === body.id);
          if (!r) throw new UserError("Кандидат отсутствует. Повторите сканирование.");
          r.depth = { qty: "12.5", buy_vwap: r.ask, sell_vwap: r.bid, buy_cost: "99.9", sell_proceeds: "100.4", fees: "0.2", reserve: "0.05", result: "0.25", checked_at: now(), buy_time: now() - 300, sell_time: now() - 280, spread_pct: "0.5" };
          r.status = "depth_positive"; delete r.depth_error; spot.history_count += 1;
          return send(res, 200, spotSnapshot());
        }
        return send(res, 404, { error: "Не найдено." });
      }
      if (p === "/api/futures/scan") return send(res, 200, await futScan(body));
      if (p === "/api/futures/risk") return send(res, 200, risk(body));
      if (p === "/api/market") { refresh(body.symbol); return send(res, 200, stateSnapshot()); }
      if (p === "/api/bots") { createBot(body); return send(res, 200, stateSnapshot()); }
      if (p === "/api/control") { control(body.id, body.action); return send(res, 200, stateSnapshot()); }
      if (p === "/api/balance") {
        if (paper.bots.length) throw new UserError("Начальный баланс можно менять только до создания первого бота.");
        const a = Number(body.amount);
        if (!(a >= 10 && a <= 1000000)) throw new UserError("Начальный баланс: допустимо от 10 до 1000000.");
        paper.initial = String(body.amount); paper.peak = paper.initial;
        return send(res, 200, stateSnapshot());
      }
      return send(res, 404, { error: "Не найдено." });
    } catch (e) {
      if (e instanceof UserError || e instanceof deskMock.UserError) return send(res, 400, { error: e.message });
      console.error(e);
      return send(res, 500, { error: "Ошибка сохранения или обработки. Операция не подтверждена; обновите страницу." });
    }
  });
});

// Keep the paper quotes moving like the console server's poller does.
setInterval(() => { for (const s of SYMBOLS) if (paper.quotes[s]) refresh(s); }, 5000).unref();

server.listen(Number(process.argv[2] || 0), "127.0.0.1", () => {
  console.log(`http://127.0.0.1:${server.address().port}`);
});
