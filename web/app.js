// Halvory, the paper terminal (/practice/): market of the three symbols with
// price history, the account, bot creation and control, and the event log.
import {
  h, Fragment, usePoll, useNow, serverNow, postJSON, useAction, useDraft, decText, outcomeOf,
  fmtUsdt, fmtPrice, fmtQty, fmtPct, fmtNum, fmtTime, fmtDateTime, fmtAge, signClass, num, plural,
  Num, Notice, ActionNote, Badge, Connection, Freshness, Button, ConfirmButton, Field, TextInput, Card, Stat, SortTable,
  ThemeToggle, Form, Tabs, CsvLink,
} from "/platform.js";

const React = window.React;
const { useEffect, useRef, useState } = React;

const MAX_GAP_MS = 30000;
const STATUS = {
  running: ["pos", "работает"], paused: ["warn", "пауза"], holding: ["run", "удержание"], stopped: ["muted", "завершён"],
};
const KINDS = {
  created: "создан", entry: "вход", exit: "выход", stopped: "остановлен", margin_pause: "пауза: маржа",
  data_gap: "пропуск котировок", funding: "funding", pause: "пауза", resume: "возобновлён", close: "закрыт",
};
const SIDE = { long: "Long", short: "Short" };
const STRATEGY = { grid: "Grid", dca: "DCA" };

const BOT_LABELS = {
  budget: "Капитал, USDT", leverage: "Плечо", stop_pct: "Стоп по убытку, %", lower: "Нижняя граница", upper: "Верхняя граница",
  levels: "Уровни сетки", cycles: "Количество входов", interval_sec: "Интервал, сек.", take_pct: "Цель прибыли, %",
  fee_bps: "Комиссия, б.п.", slippage_bps: "Проскальзывание, б.п.", amount: "Сумма, USDT",
};

// Tick and step of a symbol's instrument, when its quote is loaded.
function instrumentOf(state, symbol) {
  const q = state && state.quotes && state.quotes[symbol];
  return (q && q.instrument) || {};
}
const coin = (symbol) => String(symbol || "").replace(/USDT$/, "");

function quoteAge(q, clock) { return q && typeof q.time === "number" ? clock - q.time : NaN; }

// ---------------------------------------------------------------- chart

function Chart({ points, tick }) {
  const W = 320; const H = 90;
  if (!points || points.length < 2) {
    return h("div", { className: "chart chart-empty" }, points && points.length === 1 ? "Одна точка — график появится со следующим обновлением." : "История цен появится после обновления рынка.");
  }
  const xs = points.map((p) => p.time);
  const ys = points.map((p) => num(p.price));
  const x0 = xs[0]; const x1 = xs[xs.length - 1];
  let lo = Math.min(...ys); let hi = Math.max(...ys);
  if (hi === lo) { hi += Math.abs(hi) * 0.0005 || 1; lo -= Math.abs(lo) * 0.0005 || 1; }
  const px = (t) => ((t - x0) / (x1 - x0 || 1)) * W;
  const py = (v) => H - 4 - ((v - lo) / (hi - lo)) * (H - 8);
  const line = points.map((p, i) => `${px(p.time).toFixed(1)},${py(ys[i]).toFixed(1)}`).join(" ");
  const area = `0,${H} ${line} ${W},${H}`;
  const up = ys[ys.length - 1] >= ys[0];
  return h("div", { className: "chart" },
    h("svg", { viewBox: `0 0 ${W} ${H}`, preserveAspectRatio: "none", role: "img", "aria-label": "История цены" },
      h("polygon", { points: area, className: "chart-area" }),
      h("polyline", { points: line, className: "chart-line " + (up ? "up" : "down"), fill: "none", vectorEffect: "non-scaling-stroke" })),
    h("div", { className: "chart-time small muted" },
      h("span", null, fmtTime(x0)), h("span", null, `${points.length} ${plural(points.length, "точка", "точки", "точек")}`), h("span", null, fmtTime(x1))),
    h("div", { className: "chart-time small muted" },
      h("span", null, "мин. ", fmtPrice(Math.min(...ys), tick)), h("span", null, "макс. ", fmtPrice(Math.max(...ys), tick))));
}

// ---------------------------------------------------------------- market

function MarketCard({ symbol, state, clock, refresh, busy, act }) {
  const q = state.quotes && state.quotes[symbol];
  const err = state.errors && state.errors[symbol];
  const age = quoteAge(q, clock);
  const stale = !q || age > MAX_GAP_MS;
  const tick = q && q.instrument ? q.instrument.tick_size : undefined;
  return h("section", { className: "card market" + (stale ? " market-stale" : "") },
    h("div", { className: "card-head" },
      h("h2", null, symbol),
      h(Button, { kind: "small", busy: busy === symbol ? "Загрузка…" : "", disabled: !!busy, onClick: () => refresh(symbol) }, "Обновить")),
    h(ActionNote, { act, which: symbol }),
    q ? h("div", { className: "market-price" },
      h("span", { className: "price", title: `mark ${q.mark}` }, fmtPrice(q.mark, tick)),
      h("span", { className: "small muted" }, "mark")) : h("div", { className: "market-price muted" }, "нет котировки"),
    q ? h("div", { className: "small muted" }, `bid ${fmtPrice(q.bid, tick)} · ask ${fmtPrice(q.ask, tick)}`) : null,
    q ? h("div", { className: "small " + (stale ? "stale-text" : "muted"), title: fmtDateTime(q.time) },
      `котировка ${fmtTime(q.time)} · ${fmtAge(age)}`, stale ? " · устарела, исполнения невозможны" : "") : null,
    err ? h(Notice, null, err) : null,
    h(Chart, { points: state.history && state.history[symbol], tick }));
}

// ---------------------------------------------------------------- account

function Account({ state }) {
  return h("div", { className: "stats account" },
    h(Stat, { label: "Капитал счёта", value: fmtUsdt(state.capital), title: state.capital, sub: "с открытым P&L" }),
    h(Stat, { label: "Свободно", value: fmtUsdt(state.available), title: state.available, sub: "не занято ботами" }),
    h(Stat, { label: "P&L", value: fmtUsdt(state.pnl), title: state.pnl, className: signClass(state.pnl), sub: `от начальных ${fmtUsdt(state.initial)}` }),
    h(Stat, { label: "Макс. просадка", value: fmtPct(state.max_drawdown, 2), title: state.max_drawdown + " %", sub: `пик ${fmtUsdt(state.peak)}` }));
}

function InitialCapital({ state, put }) {
  const [draft, setDraft] = useDraft("initial");
  const act = useAction();
  const value = draft ?? String(state.initial ?? "");
  const save = () => act.run("balance", async () => {
    const s = await postJSON("/api/balance", { amount: decText(value) });
    put(s); setDraft(null);
    return s;
  }, "Начальный капитал установлен.");
  return h(Card, { title: "Начальный капитал" },
    h("p", { className: "small muted" }, "Меняется только пока не создан ни один бот."),
    h(Form, { label: "Начальный капитал" },
      h("div", { className: "form-row" },
        h(Field, { label: "Сумма, USDT", hint: "от 10 до 1000000" }, h(TextInput, { value, onChange: setDraft, name: "amount" })),
        h("div", { className: "form-actions inline" },
          h(Button, { kind: "primary", submit: true, busy: act.busy ? "Сохранение…" : "", onClick: save }, "Установить"))),
      h(ActionNote, { act, which: "balance", labels: BOT_LABELS })));
}

// ---------------------------------------------------------------- bot form

const BOT_DEFAULTS = {
  symbol: "BTCUSDT", strategy: "grid", side: "long", budget: "500", leverage: "1", stop_pct: "10",
  lower: "", upper: "", levels: "6", cycles: "6", interval_sec: "300", take_pct: "1", fee_bps: "6", slippage_bps: "2",
};

function decimalsOf(step) {
  const s = String(step || "");
  const i = s.indexOf(".");
  return i < 0 ? 0 : s.length - i - 1;
}

function BotForm({ state, put }) {
  const [draft, setDraft] = useDraft("bot-form");
  const form = { ...BOT_DEFAULTS, ...(draft || {}) };
  const act = useAction();
  const set = (k, v) => setDraft({ ...(draft || {}), [k]: v });
  const q = state.quotes && state.quotes[form.symbol];
  const range = (pct) => {
    if (!q) return;
    const mark = num(q.mark);
    const d = decimalsOf(q.instrument && q.instrument.tick_size);
    setDraft({ ...(draft || {}), lower: (mark * (1 - pct / 100)).toFixed(d), upper: (mark * (1 + pct / 100)).toFixed(d) });
  };
  const create = () => act.run("create", async () => {
    const body = { symbol: form.symbol, strategy: form.strategy, side: form.side };
    for (const k of ["budget", "leverage", "stop_pct", "lower", "upper", "levels", "cycles", "interval_sec", "take_pct", "fee_bps", "slippage_bps"]) body[k] = decText(form[k]);
    const s = await postJSON("/api/bots", body);
    put(s);
    setDraft({ ...(draft || {}), lower: "", upper: "" }); // the range belongs to one price; the rest stays for the next bot
    return s;
  }, "Бот создан.");
  const grid = form.strategy === "grid";
  const txt = (k, label, hint, extra) => h(Field, { label, hint }, h(TextInput, { value: form[k], onChange: (v) => set(k, v), name: k, ...(extra || {}) }));
  const tick = q && q.instrument ? q.instrument.tick_size : undefined;
  return h(Card, { title: "Новый бот", className: "botform" },
    h(Form, { label: "Новый бот" },
    h("div", { className: "form-grid" },
      h(Field, { label: "Пара" }, h("select", { value: form.symbol, name: "symbol", onChange: (e) => set("symbol", e.target.value) },
        (state.symbols || ["BTCUSDT", "ETHUSDT", "SOLUSDT"]).map((s) => h("option", { key: s, value: s }, s)))),
      h(Field, { label: "Стратегия" }, h("select", { value: form.strategy, name: "strategy", onChange: (e) => set("strategy", e.target.value) },
        h("option", { value: "grid" }, "Grid (сетка)"), h("option", { value: "dca" }, "DCA (усреднение)"))),
      h(Field, { label: "Направление" }, h("select", { value: form.side, name: "side_bot", onChange: (e) => set("side", e.target.value) },
        h("option", { value: "long" }, "Long"), h("option", { value: "short" }, "Short"))),
      txt("budget", "Капитал, USDT", "10–1000000"),
      txt("leverage", "Плечо", "от 1 до 10"),
      txt("stop_pct", "Стоп по убытку, %", "0,1–50"),
      txt("lower", "Нижняя граница", q ? `цена ${fmtPrice(q.mark, tick)}` : "нужна котировка", { placeholder: q ? fmtPrice(num(q.mark) * 0.95, tick) : "" }),
      txt("upper", "Верхняя граница", h("span", { className: "range-fill", title: "Подставить границы от текущей цены" },
        h("button", { type: "button", className: "chip", disabled: !q, onClick: () => range(3), title: "Границы ±3 % от текущей цены" }, "±3 %"),
        h("button", { type: "button", className: "chip", disabled: !q, onClick: () => range(5), title: "Границы ±5 % от текущей цены" }, "±5 %")),
      { placeholder: q ? fmtPrice(num(q.mark) * 1.05, tick) : "" }),
      grid ? txt("levels", "Уровни сетки", "2–30, по умолч. 6", { inputMode: "numeric" }) : null,
      !grid ? txt("cycles", "Количество входов", "1–100, по умолч. 6", { inputMode: "numeric" }) : null,
      !grid ? txt("interval_sec", "Интервал, сек.", "30–86400, по умолч. 300", { inputMode: "numeric" }) : null,
      !grid ? txt("take_pct", "Цель прибыли, %", "0,1–100, по умолч. 1") : null,
      txt("fee_bps", "Комиссия, б.п.", "по умолч. 6"),
      txt("slippage_bps", "Проскальзывание, б.п.", "по умолч. 2")),
    h("div", { className: "form-actions" },
      h(Button, { kind: "primary", submit: true, busy: act.busy ? "Создание…" : "", onClick: create }, "Создать бота"),
      draft ? h(Button, { kind: "ghost", onClick: () => { setDraft(null); act.clear(); } }, "Сбросить форму") : null,
      h("span", { className: "small muted" }, `Свободно: ${fmtUsdt(state.available)} USDT`),
      h(EntryPreview, { form, quote: q, symbol: form.symbol })),
    h(ActionNote, { act, which: "create", labels: BOT_LABELS })));
}

// Size of one entry as the engine will work it out (before rounding to the
// quantity step), so a too small budget shows before the server refuses it.
function EntryPreview({ form, quote, symbol }) {
  const inst = quote && quote.instrument;
  const count = num(form.strategy === "grid" ? form.levels : form.cycles);
  const unit = (num(decText(form.budget)) * num(decText(form.leverage)) * 0.9) / count / num(decText(form.upper));
  if (!inst || !Number.isFinite(unit) || unit <= 0) return null;
  const minQty = num(inst.min_qty);
  const low = unit < minQty || unit * num(decText(form.lower)) < num(inst.min_notional);
  return h("span", { className: "small " + (low ? "neg-text" : "muted") },
    `один вход ≈ ${fmtQty(unit, inst.qty_step)} ${coin(symbol)} (мин. ${fmtQty(inst.min_qty, inst.qty_step)} ${coin(symbol)}, от ${fmtUsdt(inst.min_notional)} USDT)`);
}

// ---------------------------------------------------------------- bots

function BotActions({ bot, act, control }) {
  if (bot.status === "stopped") return null;
  const busy = act.busy.startsWith(bot.id + ":") ? act.busy : "";
  const note = outcomeOf(act, bot.id + ":").error;
  return h("div", { className: "stack" },
    h("div", { className: "row-actions" },
      bot.status === "paused"
        ? h(Button, { kind: "small", busy: busy === bot.id + ":resume" ? "…" : "", disabled: !!act.busy, onClick: () => control(bot.id, "resume") }, "Возобновить")
        : h(Button, { kind: "small", busy: busy === bot.id + ":pause" ? "…" : "", disabled: !!act.busy, onClick: () => control(bot.id, "pause") }, "Пауза"),
      h(ConfirmButton, {
        kind: "danger small", label: "Закрыть", question: "Закрыть все позиции бота по рынку?", confirmLabel: "Да, закрыть",
        busy: busy === bot.id + ":close", onConfirm: () => control(bot.id, "close"),
      })),
    note ? h("span", { className: "small neg-text wrap row-note", role: "alert" }, note) : null);
}

function Bots({ state, put }) {
  const act = useAction();
  const control = (id, action) => act.run(id + ":" + action, async () => {
    const s = await postJSON("/api/control", { id, action });
    put(s);
    return s;
  });
  const bots = [...(state.bots || [])].reverse();
  const inst = (b) => instrumentOf(state, b.symbol);
  const cols = [
    {
      key: "bot", label: "Бот", sort: (b) => b.created,
      cell: (b) => h("div", { className: "stack" },
        h("span", { className: "strong" }, `${b.symbol} · ${STRATEGY[b.strategy] || b.strategy} ${SIDE[b.side] || b.side}`),
        h("span", { className: "small muted mono", title: `создан ${fmtDateTime(b.created)}` }, b.id)),
    },
    {
      key: "status", label: "Статус", sort: (b) => b.status, firstDir: "asc",
      cell: (b) => {
        const [kind, text] = STATUS[b.status] || ["muted", b.status];
        return h("div", { className: "stack" },
          h("span", null, h(Badge, { kind }, text), b.incomplete ? h(Badge, { kind: "stale", title: "Путь цены имел пропуск (перезапуск или пауза котировок): результат приблизителен" }, "путь неполный") : null),
          b.reason ? h("span", { className: "small muted reason" }, b.reason) : null);
      },
    },
    {
      key: "budget", label: "Капитал, USDT", className: "num", sort: (b) => num(b.budget),
      cell: (b) => h("div", { className: "stack" }, h(Num, { text: fmtUsdt(b.budget), exact: b.budget }), h("span", { className: "small muted" }, `плечо ×${b.leverage} · стоп ${String(b.stop_pct).replace(".", ",")} %`)),
    },
    {
      key: "pos", label: "Позиция", className: "num", title: "Количество, средняя цена входа и текущая цена",
      cell: (b) => h("div", { className: "stack" },
        num(b.qty)
          ? h(Fragment, null,
            h(Num, { text: fmtQty(b.qty, inst(b).qty_step), exact: b.qty, unit: coin(b.symbol) }),
            h("span", { className: "small muted", title: b.average }, "ср. ", fmtPrice(b.average, inst(b).tick_size), ` · ${(b.lots || []).length} ${plural((b.lots || []).length, "лот", "лота", "лотов")}`))
          : h("span", { className: "muted" }, "нет позиции"),
        h("span", { className: "small muted", title: b.mark }, "цена ", fmtPrice(b.mark, inst(b).tick_size))),
    },
    {
      key: "pnl", label: "P&L, USDT", className: "num", sort: (b) => num(b.pnl),
      cell: (b) => h("div", { className: "stack", title: `Реализовано ${b.realized}, открыто ${b.unrealized}, комиссии ${b.fees}, funding ${b.funding}${b.funding_estimated ? " (оценка)" : ""}` },
        h(Num, { text: fmtUsdt(b.pnl), className: "strong " + signClass(b.pnl) }),
        h("span", { className: "small muted" }, `откр. ${fmtUsdt(b.unrealized)} · ком. ${fmtUsdt(b.fees)}`),
        h("span", { className: "small muted" }, `просадка ${fmtPct(b.max_drawdown, 2)}`)),
    },
    {
      key: "range", label: "Параметры", className: "small",
      cell: (b) => h("div", { className: "stack" },
        h("span", { className: "nowrap" }, `${fmtPrice(b.lower, inst(b).tick_size)} – ${fmtPrice(b.upper, inst(b).tick_size)}`),
        h("span", { className: "muted" }, b.strategy === "grid" ? `${b.levels} ур. · шаг ${fmtPrice(b.step, inst(b).tick_size)}` : `входов ${b.cycles_done}/${b.cycles} · цель ${b.take_pct} %`)),
    },
    { key: "act", label: "", className: "act", cell: (b) => h(BotActions, { bot: b, act, control }) },
  ];
  return h(Card, { className: "wide tabbed", id: "panel-bots", role: "tabpanel", labelledBy: "tab-bots" },
    h(SortTable, {
      id: "bots", columns: cols, rows: bots, rowKey: (b) => b.id, rowClass: (b) => (b.status === "stopped" ? "row-stopped" : ""),
      tableClass: "bots",
      empty: "Ботов пока нет. Загрузите рынок и создайте первого бота.",
    }));
}

// ---------------------------------------------------------------- events

function eventText(e, inst) {
  const qty = `${fmtQty(e.qty, inst.qty_step)} ${coin(e.symbol)}`;
  const price = fmtPrice(e.price, inst.tick_size);
  switch (e.kind) {
    case "entry": return `${SIDE[e.side] || e.side}: ${qty} по ${price}, комиссия ${fmtUsdt(e.fee)} USDT`;
    case "exit": return `${qty} по ${price}, P&L ${fmtUsdt(e.pnl)} USDT, комиссия ${fmtUsdt(e.fee)} USDT — ${e.reason || ""}`;
    case "stopped": return e.reason || "";
    case "funding": return `${fmtUsdt(e.amount)} USDT по ставке ${fmtNum(num(e.rate) * 100, 4)} %${e.estimated ? " (оценка)" : ""}`;
    case "data_gap": return `пропуск ${fmtNum(e.gap_ms / 1000, 1)} с`;
    case "margin_pause": return "вход отклонён: недостаточно виртуальной маржи";
    default: return "";
  }
}

function Events({ state }) {
  const events = [...(state.events || [])].reverse();
  const cols = [
    { key: "id", label: "№", className: "num", cell: (e) => String(e.id) },
    { key: "time", label: "Время", cell: (e) => h("span", { title: fmtDateTime(e.time) }, fmtDateTime(e.time)) },
    { key: "bot", label: "Бот", cell: (e) => h("span", null, e.symbol, " ", h("span", { className: "small muted mono" }, e.bot_id)) },
    { key: "kind", label: "Событие", cell: (e) => h(Badge, { kind: e.kind === "exit" ? signClass(e.pnl) || "muted" : e.kind === "data_gap" || e.kind === "margin_pause" ? "warn" : "muted" }, KINDS[e.kind] || e.kind) },
    { key: "text", label: "Подробности", cell: (e) => h("span", { className: "small", title: e.qty ? `${e.qty} по ${e.price}` : undefined }, eventText(e, instrumentOf(state, e.symbol))) },
  ];
  return h(Card, { className: "wide tabbed", id: "panel-events", role: "tabpanel", labelledBy: "tab-events" },
  h("div", { className: "card-head" },
    h("p", { className: "small muted" }, `Всего событий: ${state.sequence ?? 0}${(state.sequence || 0) > events.length ? `; показаны последние ${events.length}, полный журнал — в CSV` : ""}. Новые сверху.`),
    h(CsvLink, { href: "/api/events.csv", download: "halvory-paper-events.csv", title: "Полный журнал событий" }, "CSV всех событий")),
  h(SortTable, { id: "events", columns: cols, rows: events, rowKey: (e) => e.id, empty: "Событий пока нет." }));
}

// ---------------------------------------------------------------- page

function Practice() {
  const poll = usePoll("/api/state", 3000);
  const tick = useNow();
  const state = poll.data;
  const clock = serverNow(state, poll.at, tick);
  const market = useAction();
  const started = useRef(false);

  const refresh = (symbol) => market.run(symbol, async () => {
    const s = await postJSON("/api/market", { symbol });
    poll.put(s);
    return s;
  });

  // The first visit loads the three markets once; afterwards the server's
  // poller keeps refreshed symbols current.
  useEffect(() => {
    if (!state || started.current) return;
    started.current = true;
    (async () => {
      for (const s of state.symbols || []) {
        const q = state.quotes && state.quotes[s];
        if (!q || quoteAge(q, clock) > MAX_GAP_MS / 2) await refresh(s);
      }
    })();
  }, [state]); // eslint-disable-line

  const [tab, setTab] = useState("bots");
  const source = state && state.source;
  return h(Fragment, null,
    h("header", { className: "topbar" },
      h("div", { className: "brand" }, h("span", { className: "brand-name" }, "Halvory"), h("span", { className: "brand-sub warn-text" }, "только виртуальная торговля")),
      h("nav", { className: "nav", "aria-label": "Разделы" },
        h("div", { className: "nav-group" },
          h("a", { className: "nav-item", href: "/#overview" }, "← Рабочее место"),
          h("a", { className: "nav-item active", href: "/practice/", "aria-current": "page" }, "Практика"))),
      h("div", { className: "topbar-end" },
        source ? h(Badge, { kind: source === "demo" ? "warn" : "muted", title: source === "demo" ? "Синтетические цены демонстрационного режима" : "Публичные котировки Bybit USDT perpetual" },
          source === "demo" ? "демо-рынок" : "рынок Bybit") : null,
        h(ThemeToggle))),
    h("main", { className: "main" },
      h("div", { className: "screen-head" },
        h("div", null,
          h("h1", null, "Практика"),
          h("p", { className: "lead" }, "Бумажные Grid- и DCA-боты на бессрочных контрактах Bybit USDT. Модель без ликвидации: исполнение по лучшей цене с фиксированным проскальзыванием."))),
      h(Connection, { poll, now: tick, what: "Состояние терминала" }),
      state ? h(Fragment, null,
        h("div", { className: "statusline" },
          h(Freshness, { label: "состояние счёта получено", time: poll.at, now: tick, staleAfter: 15000 }),
          h("span", { className: "muted" }, "сервер обновляет котировки каждые 5 с: загруженные пары и пары с ботами")),
        h(Account, { state }),
        h("div", { className: "markets" }, (state.symbols || []).map((s) => h(MarketCard, { key: s, symbol: s, state, clock, refresh, busy: market.busy, act: market }))),
        h("div", { className: (state.bots || []).length === 0 ? "cols cols-form" : "" },
          h(BotForm, { state, put: poll.put }),
          (state.bots || []).length === 0 ? h(InitialCapital, { state, put: poll.put }) : null),
        h(Tabs, {
          label: "Боты и события", value: tab, onChange: setTab,
          tabs: [{ id: "bots", label: `Боты (${(state.bots || []).length})` }, { id: "events", label: `События (${state.sequence ?? 0})` }],
        }),
        tab === "bots" ? h(Bots, { state, put: poll.put }) : h(Events, { state }))
        : null),
    h("footer", { className: "foot small muted" },
      state && state.app ? `Halvory ${state.app.version} · ` : "",
      "Виртуальные сделки, реальные ордера не выставляются."));
}

window.ReactDOM.createRoot(document.getElementById("root")).render(h(Practice));
