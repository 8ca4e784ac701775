// Фьючерсы: perpetual quotes with funding and its history, entry routes
// priced against books, and the position-size calculator.
import {
  h, Fragment, postJSON, useAction, useDraft, useNow, serverNow, decText, useStored,
  fmtUsdt, fmtPrice, fmtQty, fmtPct, fmtNum, fmtTime, fmtAge, fmtIn, fmtDateTime, signClass, num,
  Num, columnPlaces, Notice, ActionNote, Badge, Freshness, Connection, Button, Field, TextInput, Card, SortTable, Stat,
  Form, FilterBar, useFilter, passes, VenueLink, CopyButton, MiniBars, ScanProgress, CsvLink,
} from "/platform.js";
import { legName, NO_BOOK_TIME, HintMarks } from "/spot.js";

const React = window.React;
const { useEffect } = React;

export const FUT_VENUES = ["bybit", "binance", "okx"];
export const FUT_SYMBOLS = ["BTCUSDT", "ETHUSDT", "SOLUSDT"];
const NAMES = { bybit: "Bybit", binance: "Binance", okx: "OKX" };
const KIND = { "futures-futures": "фьюч. – фьюч.", "spot-futures": "спот – фьюч." };
const KIND_TITLE = { "futures-futures": "Покупка фьючерса на одной бирже, продажа фьючерса на другой", "spot-futures": "Покупка спота и продажа фьючерса на одной бирже" };
const QUOTE_LIMIT_MS = 30000;
const ROUTE_LIMIT_MS = 5000;
const BOOK_TIME_MISSING = "Нет свежего времени источника стакана.";

export const FUT_LABELS = {
  budget: "Бюджет ноги, USDT", fee_bps: "Комиссия фьючерса, б.п.", spot_fee_bps: "Комиссия спота, б.п.",
};

// Funding rate per interval as a percentage (0.0001 → 0,0100 %).
function ratePct(rate) {
  const n = num(rate);
  return Number.isNaN(n) ? "—" : fmtNum(n * 100, 4) + " %";
}

// A leg label "okx" is the perpetual, "okx:spot" the venue's spot market.
export function legLink(label, symbol) {
  const [venue, market] = String(label || "").split(":");
  return h(VenueLink, { venue, symbol, market: market === "spot" ? "spot" : "perp" }, legName(label));
}

function untimed(route) {
  return !route.depth && route.error === BOOK_TIME_MISSING
    && [route.buy, route.sell].some((l) => NO_BOOK_TIME.includes(String(l).split(":")[0]));
}

// Quiet ages: a stale mark shows once the age is past twice the limit.
const loud = (age, limit) => age > 2 * limit;

export function quoteColumns(clock, quotes = []) {
  const pad = columnPlaces(quotes.flatMap((q) => [fmtPrice(q.bid), fmtPrice(q.ask)]));
  return [
    {
      key: "ex", label: "Биржа", sort: (q) => q.exchange, firstDir: "asc",
      cell: (q) => h("span", { className: "strong" }, h(VenueLink, { venue: q.exchange, symbol: q.symbol, market: "perp" }, NAMES[q.exchange] || q.exchange)),
    },
    {
      key: "sym", label: "Пара", sort: (q) => q.symbol, firstDir: "asc",
      cell: (q) => h("span", { className: "sym" }, q.symbol, h(CopyButton, { text: q.symbol, label: "Скопировать пару" })),
    },
    {
      key: "px", label: "Bid / ask", className: "num",
      cell: (q) => h("div", { className: "stack" },
        h(Num, { text: fmtPrice(q.bid), exact: q.bid, pad }), h(Num, { text: fmtPrice(q.ask), exact: q.ask, pad }),
        h("span", { className: "small muted", title: `mark ${q.mark}${q.index ? ", index " + q.index : ""}` }, "mark ", fmtPrice(q.mark, q.bid))),
    },
    {
      key: "rate", label: "Ставка funding", className: "num", sort: (q) => num(q.funding_rate),
      title: "Текущая ставка за один интервал и длина интервала",
      cell: (q) => h("div", { className: "stack" },
        h("span", { className: signClass(q.funding_rate), title: q.funding_rate }, ratePct(q.funding_rate)),
        q.funding_interval_hours === null || q.funding_interval_hours === undefined
          ? h("span", { className: "small muted", title: "Интервал не удалось установить по истории выплат" }, "интервал не установлен")
          : h("span", { className: "small muted" }, `за ${fmtNum(q.funding_interval_hours, 0)} ч`)),
    },
    {
      key: "d24", label: "За 24 ч", className: "num", sort: (q) => num(q.funding_24h_pct),
      title: "Ставка, пересчитанная на сутки: ставка × 100 × 24 / интервал", cell: (q) => q.funding_24h_pct === null
        ? h("span", { className: "muted" }, "—")
        : h("span", { className: signClass(q.funding_24h_pct), title: q.funding_24h_pct + " %" }, fmtPct(q.funding_24h_pct, 4)),
    },
    {
      key: "hist", label: "История funding", title: "Последние выплаты: столбцы вверх — положительная ставка, вниз — отрицательная",
      cell: (q) => h(MiniBars, {
        points: (q.history || []).map((e) => ({ time: e.time, value: e.rate })), label: `История funding ${NAMES[q.exchange] || q.exchange} ${q.symbol}`,
        format: ratePct,
      }),
    },
    {
      key: "next", label: "Выплата", sort: (q) => q.next_funding, firstDir: "asc",
      cell: (q) => {
        const age = clock - q.time;
        return h("div", { className: "stack small nowrap" },
          q.next_funding ? h("span", { className: "strong" }, fmtTime(q.next_funding)) : h("span", null, "—"),
          q.next_funding ? h("span", { className: "muted" }, fmtIn(q.next_funding - clock)) : null,
          h("span", { className: q.stale && loud(age, QUOTE_LIMIT_MS) ? "stale-text" : "muted", title: `котировка ${fmtDateTime(q.time)}` },
            "котировка ", fmtAge(age), q.stale && loud(age, QUOTE_LIMIT_MS) ? " · устарела" : ""));
      },
    },
  ];
}

export function routeColumns(clock, routes = [], quotes = []) {
  const tickOf = (r) => { const q = quotes.find((x) => x.symbol === r.symbol); return q ? q.bid : undefined; };
  const qtyPad = columnPlaces(routes.map((r) => (r.depth ? fmtQty(r.depth.qty) : "—")));
  return [
    {
      key: "sym", label: "Пара", sort: (r) => r.symbol, firstDir: "asc",
      cell: (r) => {
        const age = clock - r.checked_at;
        return h("div", { className: "stack" },
          h("span", { className: "sym" }, h("span", { className: "strong" }, r.symbol), h(CopyButton, { text: r.symbol, label: "Скопировать пару" })),
          h("span", { className: "small muted nowrap", title: KIND_TITLE[r.kind] }, KIND[r.kind] || r.kind),
          h("span", { className: "small nowrap " + (r.stale && loud(age, ROUTE_LIMIT_MS) ? "stale-text" : "muted"), title: `рассчитан ${fmtDateTime(r.checked_at)}` },
            "расчёт ", fmtAge(age), r.stale && loud(age, ROUTE_LIMIT_MS) ? " · устарел" : ""),
          h("span", { className: "marks" }, h(HintMarks, { row: r })));
      },
    },
    { key: "legs", label: "Купить → продать", cell: (r) => h("span", null, legLink(r.buy, r.symbol), " → ", legLink(r.sell, r.symbol)) },
    {
      key: "res", label: "Итог входа, USDT", className: "num", sort: (r) => (r.depth ? num(r.depth.result) : null),
      title: "Продажа − покупка − комиссии двух исполнений входа, по свежим стаканам на весь бюджет",
      cell: (r) => r.depth
        ? h(Num, { text: fmtUsdt(r.depth.result), exact: r.depth.result, className: "strong " + signClass(r.depth.result) })
        : untimed(r)
          ? h(Badge, { kind: "muted", title: "Стакан биржи без времени биржи: маршрут по стакану не рассчитывается" }, "без проверки стакана")
          : h("span", { className: "warn-text small wrap" }, r.error || "не рассчитан"),
    },
    {
      key: "spr", label: "Спред", className: "num", sort: (r) => (r.depth ? num(r.depth.spread_pct) : null), title: "Спред по стакану",
      cell: (r) => r.depth ? h(Num, { text: fmtPct(r.depth.spread_pct, 3), exact: r.depth.spread_pct + " %" }) : "—",
    },
    {
      key: "qty", label: "Объём", className: "num",
      cell: (r) => r.depth ? h("div", { className: "stack", title: `Покупка ${r.depth.buy_cost} USDT, продажа ${r.depth.sell_proceeds} USDT` },
        h(Num, { text: fmtQty(r.depth.qty), exact: r.depth.qty, pad: qtyPad, unit: r.symbol.replace(/USDT$/, "") }),
        h("span", { className: "small muted" },
          h(Num, { text: fmtPrice(r.depth.buy_vwap, tickOf(r)), exact: r.depth.buy_vwap }), " → ",
          h(Num, { text: fmtPrice(r.depth.sell_vwap, tickOf(r)), exact: r.depth.sell_vwap }))) : "—",
    },
    {
      key: "rt", label: "Комиссии, USDT", className: "num", sort: (r) => (r.roundtrip_fees_estimate ? num(r.roundtrip_fees_estimate) : null),
      title: "Комиссии двух исполнений входа и оценка комиссий всех четырёх исполнений цикла (не реализованная прибыль)",
      cell: (r) => r.depth ? h("div", { className: "stack" },
        h(Num, { text: fmtUsdt(r.depth.fees), exact: r.depth.fees }),
        h("span", { className: "small muted" }, "цикл ≈ ", h(Num, { text: fmtUsdt(r.roundtrip_fees_estimate), exact: r.roundtrip_fees_estimate }))) : "—",
    },
  ];
}

export function useFuturesScan(poll) {
  const act = useAction();
  const scan = (body) => act.run("scan", async () => {
    const snap = await postJSON("/api/futures/scan", body || {});
    poll.put(snap);
    return snap;
  });
  const scanning = !!(poll.data && poll.data.scanning);
  const { error, clear } = act;
  useEffect(() => {
    if (!scanning && /^Дождитесь завершения сканирования/.test(error)) clear();
  }, [scanning]); // eslint-disable-line
  return { ...act, scan };
}

export function FuturesStatusLine({ snap, clock }) {
  if (!snap) return null;
  const nerr = snap.errors ? Object.keys(snap.errors).length : 0;
  return h(Fragment, null,
    h("div", { className: "statusline" },
      snap.scanning && !snap.progress ? h(Badge, { kind: "run" }, "идёт сканирование…") : null,
      h(Freshness, { label: "последний скан", time: snap.last_scan, now: clock, staleAfter: 30000 }),
      h("span", { className: "muted" }, `котировок: ${(snap.quotes || []).length} · маршрутов: ${(snap.routes || []).length}`),
      nerr ? h(Badge, { kind: "warn" }, `ошибок: ${nerr}`) : null),
    snap.scanning ? h(ScanProgress, { progress: snap.progress, clock, name: (k) => NAMES[k] || k }) : null);
}

function ErrorsList({ errors }) {
  const keys = Object.keys(errors || {});
  if (!keys.length) return null;
  const label = (k) => {
    const [venue, a, b] = k.split(":");
    const name = NAMES[venue] || venue;
    if (b) return `${name}, стакан ${a === "spot" ? "спот" : "фьючерс"} ${b}`;
    return `${name}, котировка ${a}`;
  };
  return h("ul", { className: "errors" }, keys.map((k) => h("li", { key: k }, h("span", { className: "strong" }, label(k)), ": ", errors[k])));
}

function draftFrom(config) {
  return {
    exchanges: [...(config.exchanges || [])], symbols: [...(config.symbols || [])],
    budget: String(config.budget ?? ""), fee_bps: String(config.fee_bps ?? ""), spot_fee_bps: String(config.spot_fee_bps ?? ""),
  };
}

function Checks({ all, names, chosen, onChange, label }) {
  return h("fieldset", { className: "checks" }, h("legend", null, label),
    all.map((k) => h("label", { key: k, className: "check" },
      h("input", {
        type: "checkbox", checked: chosen.includes(k),
        onChange: (e) => onChange(e.target.checked ? all.filter((x) => x === k || chosen.includes(x)) : chosen.filter((x) => x !== k)),
      }), " ", names[k] || k)));
}

function FuturesSettings({ snap, scan }) {
  const [draft, setDraft] = useDraft("futures-settings");
  const config = snap && snap.config;
  if (!config && !draft) return h(Card, { title: "Параметры скана" }, h("p", { className: "muted" }, "Параметры не получены от сервера."));
  const form = draft || draftFrom(config);
  const set = (k, v) => setDraft({ ...form, [k]: v });
  const run = async () => {
    const body = {
      exchanges: form.exchanges, symbols: form.symbols, budget: decText(form.budget),
      fee_bps: decText(form.fee_bps), spot_fee_bps: decText(form.spot_fee_bps),
    };
    const res = await scan.scan(body);
    if (res) setDraft(null);
  };
  const running = snap && snap.scanning;
  return h(Card, {
    title: "Параметры скана",
    actions: draft ? h(Badge, { kind: "warn", title: "Изменения применятся при следующем скане" }, "изменено, ещё не применено") : null,
  },
  h(Form, { label: "Параметры скана" },
    h("div", { className: "form-row" },
      h(Checks, { label: "Биржи", all: FUT_VENUES, names: NAMES, chosen: form.exchanges, onChange: (v) => set("exchanges", v) }),
      h(Checks, { label: "Пары", all: FUT_SYMBOLS, names: {}, chosen: form.symbols, onChange: (v) => set("symbols", v) })),
    h("div", { className: "form-row" },
      h(Field, { label: FUT_LABELS.budget, hint: "от 10 до 100000" }, h(TextInput, { value: form.budget, onChange: (v) => set("budget", v), name: "fut_budget" })),
      h(Field, { label: FUT_LABELS.fee_bps, hint: "0–100" }, h(TextInput, { value: form.fee_bps, onChange: (v) => set("fee_bps", v), name: "fee_bps" })),
      h(Field, { label: FUT_LABELS.spot_fee_bps, hint: "0–100" }, h(TextInput, { value: form.spot_fee_bps, onChange: (v) => set("spot_fee_bps", v), name: "spot_fee_bps" }))),
    h("div", { className: "form-actions" },
      h(Button, {
        kind: "primary", submit: true, busy: scan.busy === "scan" || running ? "Сканирование…" : "", onClick: run,
        title: running && scan.busy !== "scan" ? "Скан уже идёт (другое окно)" : undefined,
      }, "Сканировать фьючерсы"),
      draft ? h(Button, { kind: "ghost", disabled: !!scan.busy, onClick: () => setDraft(null) }, "Вернуть параметры последнего скана") : null),
    h(ActionNote, { act: scan, which: "scan", labels: FUT_LABELS })));
}

const RISK_DEFAULTS = { side: "long", entry: "", stop: "", risk: "", fee_bps: "6", slippage_bps: "2", leverage: "1" };

const RISK_LABELS = { entry: "Цена входа", stop: "Цена стопа", risk: "Допустимый убыток, USDT", fee_bps: "Комиссия, б.п.", slippage_bps: "Проскальзывание, б.п.", leverage: "Плечо" };

export function RiskCalculator({ quotes }) {
  const [draft, setDraft] = useDraft("risk");
  const form = draft || RISK_DEFAULTS;
  const [result, setResult] = useStored("risk-result", null);
  const act = useAction();
  const set = (k, v) => setDraft({ ...form, [k]: v });
  const calc = () => act.run("risk", async () => {
    const body = { side: form.side };
    for (const k of ["entry", "stop", "risk", "fee_bps", "slippage_bps", "leverage"]) {
      const v = decText(form[k]);
      if (v !== "" || ["entry", "stop", "risk"].includes(k)) body[k] = v;
    }
    const res = await postJSON("/api/futures/risk", body);
    setResult({ ...res, input: body });
    return res;
  });
  const marks = (quotes || []).filter((q) => q.mark);
  const entryTick = result && result.input ? result.input.entry : undefined;
  return h(Card, { title: "Калькулятор риска позиции", className: "risk" },
    h(Form, { label: "Калькулятор риска позиции" },
      h("div", { className: "form-row" },
        h(Field, { label: "Направление" },
          h("select", { value: form.side, onChange: (e) => set("side", e.target.value), name: "side" },
            h("option", { value: "long" }, "Long (покупка)"), h("option", { value: "short" }, "Short (продажа)"))),
        h(Field, { label: RISK_LABELS.entry }, h(TextInput, { value: form.entry, onChange: (v) => set("entry", v), name: "entry" })),
        h(Field, { label: RISK_LABELS.stop }, h(TextInput, { value: form.stop, onChange: (v) => set("stop", v), name: "stop" })),
        h(Field, { label: RISK_LABELS.risk }, h(TextInput, { value: form.risk, onChange: (v) => set("risk", v), name: "risk" }))),
      marks.length ? h("div", { className: "chips small" }, h("span", { className: "muted" }, "Вход по mark последнего скана:"),
        marks.slice(0, 9).map((q) => h("button", {
          type: "button", key: q.exchange + q.symbol, className: "chip", title: `Подставить mark ${q.mark}`,
          onClick: () => set("entry", q.mark),
        }, `${NAMES[q.exchange] || q.exchange} ${q.symbol.replace(/USDT$/, "")} ${fmtPrice(q.mark, q.bid)}`))) : null,
      h("div", { className: "form-row" },
        h(Field, { label: RISK_LABELS.fee_bps, hint: "по умолчанию 6" }, h(TextInput, { value: form.fee_bps, onChange: (v) => set("fee_bps", v), name: "risk_fee_bps" })),
        h(Field, { label: RISK_LABELS.slippage_bps, hint: "по умолчанию 2" }, h(TextInput, { value: form.slippage_bps, onChange: (v) => set("slippage_bps", v), name: "slippage_bps" })),
        h(Field, { label: RISK_LABELS.leverage, hint: "целое, 1–10" }, h(TextInput, { value: form.leverage, inputMode: "numeric", onChange: (v) => set("leverage", v), name: "leverage" }))),
      h("div", { className: "form-actions" },
        h(Button, { kind: "primary", submit: true, busy: act.busy ? "Расчёт…" : "", onClick: calc }, "Рассчитать"),
        draft ? h(Button, { kind: "ghost", onClick: () => { setDraft(null); setResult(null); act.clear(); } }, "Очистить") : null),
      h(ActionNote, { act, which: "risk", labels: RISK_LABELS })),
    result ? h("div", { className: "risk-result" },
      h("div", { className: "stats" },
        h(Stat, { label: "Количество, монет", value: fmtQty(result.qty), title: result.qty }),
        h(Stat, { label: "Объём позиции, USDT", value: fmtUsdt(result.notional), title: result.notional }),
        h(Stat, { label: "Маржа (оценка), USDT", value: fmtUsdt(result.margin_estimate), title: result.margin_estimate }),
        h(Stat, { label: "Риск, USDT", value: fmtUsdt(result.risk), title: result.risk }),
        h(Stat, { label: "Издержки (оценка), USDT", value: fmtUsdt(result.cost_estimate), title: result.cost_estimate })),
      result.input ? h("p", { className: "small muted" },
        `Для: ${result.input.side === "short" ? "Short" : "Long"}, вход ${fmtPrice(result.input.entry, entryTick)}, стоп ${fmtPrice(result.input.stop, entryTick)}, убыток ${fmtUsdt(result.input.risk)} USDT.`) : null,
      h("p", { className: "small muted" }, result.note)) : null);
}

function FuturesVenues(rows) {
  const seen = new Set(rows.flatMap((r) => [r.buy, r.sell].map((l) => String(l).split(":")[0])));
  return FUT_VENUES.filter((k) => seen.has(k)).map((k) => [k, NAMES[k]]);
}

export function FuturesScreen({ poll }) {
  const tick = useNow();
  const snap = poll.data;
  const clock = serverNow(snap, poll.at, tick);
  const scan = useFuturesScan(poll);
  const [filter, setFilter] = useFilter("fut-routes");
  const quotes = (snap && snap.quotes) || [];
  const all = (snap && snap.routes) || [];
  const routes = all.filter((r) => passes(filter, r, {
    symbol: (x) => x.symbol, venues: (x) => [x.buy, x.sell].map((l) => String(l).split(":")[0]), value: (x) => (x.depth ? x.depth.result : null),
  }));
  const kindNote = quotes.length ? quotes[0].funding_kind : "";
  const scanning = snap && snap.scanning;
  const untimedVenues = NO_BOOK_TIME.filter((v) => all.some((r) => untimed(r) && [r.buy, r.sell].some((l) => String(l).split(":")[0] === v)));
  const waiting = "Идёт сканирование: данные появятся, когда ответят биржи.";
  return h(Fragment, null,
    h("div", { className: "screen-head" },
      h("div", null,
        h("h1", null, "Фьючерсы"),
        h("p", { className: "lead" }, "Бессрочные контракты USDT на Bybit, Binance и OKX: funding, маршруты входа по свежим стаканам и расчёт размера позиции.")),
      h("div", { className: "head-actions" },
        h(CsvLink, { href: "/api/futures/history.csv", download: "halvory-futures-market.csv", title: "Котировки последнего скана" }, "CSV котировок"))),
    h(Connection, { poll, now: tick, what: "Фьючерсы" }),
    h(FuturesStatusLine, { snap, clock }),
    h("div", { className: "cols" },
      h(FuturesSettings, { snap, scan }),
      h(RiskCalculator, { quotes })),
    h(Card, { title: "Котировки и funding", className: "wide" },
      h(SortTable, {
        id: "fut-quotes", columns: quoteColumns(clock, quotes), rows: quotes, rowKey: (q) => q.exchange + ":" + q.symbol,
        rowClass: (q) => (q.stale && loud(clock - q.time, QUOTE_LIMIT_MS) ? "row-stale" : ""),
        empty: !snap ? "Состояние сканера не получено." : scanning ? waiting : snap.last_scan ? "Последний скан не получил котировок." : "Скан ещё не выполнялся.",
      }),
      kindNote ? h("p", { className: "small muted footnote" }, "Ставка funding: ", kindNote, ". Возраст котировки выделяется, когда он больше 60 с.") : null),
    h(Card, { title: `Маршруты${all.length ? ` (${all.length})` : ""}`, className: "wide" },
      all.length ? h(FilterBar, { filter, setFilter, venues: FuturesVenues(all), minLabel: "Итог от, USDT", shown: routes.length, total: all.length }) : null,
      untimedVenues.length ? h("p", { className: "small muted untimed-note" },
        untimedVenues.map((v) => NAMES[v] || v).join(", "), ": стаканы не сообщают время биржи, поэтому маршруты с этой ногой по стакану не рассчитываются.") : null,
      h(SortTable, {
        id: "fut-routes", columns: routeColumns(clock, routes, quotes), rows: routes, rowKey: (r) => `${r.kind}:${r.symbol}:${r.buy}:${r.sell}`,
        rowClass: (r) => (r.stale && loud(clock - r.checked_at, ROUTE_LIMIT_MS) ? "row-stale" : "") + (r.depth ? "" : " row-error"),
        empty: !snap ? "Состояние сканера не получено." : scanning && !all.length ? waiting
          : all.length ? "Ни один маршрут не подходит под фильтр."
            : snap.last_scan ? "Маршрутов нет: нужны стаканы двух бирж одной пары." : "Скан ещё не выполнялся.",
      }),
      h("p", { className: "small muted footnote" },
        "Цена по стакану описывает только вход. Комиссии полного цикла из четырёх исполнений — оценка, а не реализованная прибыль. Возраст расчёта выделяется, когда он больше 10 с."),
      snap && snap.errors && Object.keys(snap.errors).length ? h(Fragment, null, h("h3", null, "Ошибки последнего скана"), h(ErrorsList, { errors: snap.errors })) : null));
}
