// Фьючерсы: perpetual quotes with funding, entry routes priced against books,
// and the position-size calculator.
import {
  h, Fragment, postJSON, useAction, useDraft, useNow, serverNow, decText, useStored,
  fmtAmount, fmtPrice, fmtPct, fmtNum, fmtTime, fmtAge, fmtIn, fmtDateTime, signClass, num,
  Notice, Badge, Freshness, Connection, Button, Field, TextInput, Card, SortTable, Stat,
} from "/platform.js";
import { legName } from "/spot.js";

export const FUT_VENUES = ["bybit", "binance", "okx"];
export const FUT_SYMBOLS = ["BTCUSDT", "ETHUSDT", "SOLUSDT"];
const NAMES = { bybit: "Bybit", binance: "Binance", okx: "OKX" };
const KIND = { "futures-futures": "фьюч. – фьюч.", "spot-futures": "спот – фьюч." };
const KIND_TITLE = { "futures-futures": "Покупка фьючерса на одной бирже, продажа фьючерса на другой", "spot-futures": "Покупка спота и продажа фьючерса на одной бирже" };

// Funding rate per interval as a percentage (0.0001 → 0,0100 %).
function ratePct(rate) {
  const n = num(rate);
  return Number.isNaN(n) ? "—" : fmtNum(n * 100, 4) + " %";
}

export function quoteColumns(clock) {
  return [
    { key: "ex", label: "Биржа", sort: (q) => q.exchange, firstDir: "asc", cell: (q) => h("span", { className: "strong" }, NAMES[q.exchange] || q.exchange) },
    { key: "sym", label: "Пара", sort: (q) => q.symbol, firstDir: "asc", cell: (q) => q.symbol },
    {
      key: "px", label: "Bid / ask", className: "num",
      cell: (q) => h("div", { className: "stack" }, h("span", null, `${fmtPrice(q.bid)} / ${fmtPrice(q.ask)}`),
        h("span", { className: "small muted" }, "mark ", fmtPrice(q.mark), q.index ? ` · index ${fmtPrice(q.index)}` : "")),
    },
    {
      key: "rate", label: "Ставка funding", className: "num", sort: (q) => num(q.funding_rate),
      title: "Текущая ставка за один интервал", cell: (q) => h("span", { className: signClass(q.funding_rate), title: q.funding_rate }, ratePct(q.funding_rate)),
    },
    {
      key: "iv", label: "Интервал", className: "num", sort: (q) => num(q.funding_interval_hours),
      cell: (q) => q.funding_interval_hours === null || q.funding_interval_hours === undefined
        ? h("span", { className: "muted", title: "Интервал не удалось установить по истории выплат" }, "не установлен")
        : `${fmtNum(q.funding_interval_hours, 0)} ч`,
    },
    {
      key: "d24", label: "За 24 ч", className: "num", sort: (q) => num(q.funding_24h_pct),
      title: "Ставка, пересчитанная на сутки: ставка × 100 × 24 / интервал", cell: (q) => q.funding_24h_pct === null
        ? h("span", { className: "muted" }, "—")
        : h("span", { className: signClass(q.funding_24h_pct), title: q.funding_24h_pct + " %" }, fmtPct(q.funding_24h_pct, 4)),
    },
    {
      key: "next", label: "Следующая выплата", sort: (q) => q.next_funding, firstDir: "asc",
      cell: (q) => q.next_funding ? h("div", { className: "stack" }, h("span", null, fmtTime(q.next_funding)), h("span", { className: "small muted" }, fmtIn(q.next_funding - clock))) : "—",
    },
    {
      key: "age", label: "Котировка", className: "small",
      cell: (q) => h("span", { className: q.stale ? "stale-text" : "", title: fmtDateTime(q.time) }, fmtAge(clock - q.time), q.stale ? " · устарела" : ""),
    },
  ];
}

export function routeColumns(clock) {
  return [
    { key: "kind", label: "Тип", sort: (r) => r.kind, firstDir: "asc", cell: (r) => h("span", { className: "small nowrap", title: KIND_TITLE[r.kind] }, KIND[r.kind] || r.kind) },
    { key: "sym", label: "Пара", sort: (r) => r.symbol, firstDir: "asc", cell: (r) => h("span", { className: "strong" }, r.symbol) },
    { key: "legs", label: "Купить → продать", cell: (r) => `${legName(r.buy)} → ${legName(r.sell)}` },
    {
      key: "res", label: "Итог входа, USDT", className: "num", sort: (r) => (r.depth ? num(r.depth.result) : null),
      title: "Продажа − покупка − комиссии двух исполнений входа, по свежим стаканам на весь бюджет",
      cell: (r) => r.depth
        ? h("span", { className: "strong " + signClass(r.depth.result), title: r.depth.result }, fmtAmount(r.depth.result))
        : h("span", { className: "neg-text small wrap" }, r.error || "не рассчитан"),
    },
    {
      key: "spr", label: "Спред по стакану", className: "num", sort: (r) => (r.depth ? num(r.depth.spread_pct) : null),
      cell: (r) => r.depth ? h("span", { title: r.depth.spread_pct + " %" }, fmtPct(r.depth.spread_pct, 3)) : "—",
    },
    {
      key: "qty", label: "Объём", className: "num",
      cell: (r) => r.depth ? h("div", { className: "stack", title: `Покупка ${r.depth.buy_cost} USDT, продажа ${r.depth.sell_proceeds} USDT` },
        h("span", null, fmtPrice(r.depth.qty)), h("span", { className: "small muted" }, `${fmtPrice(r.depth.buy_vwap)} → ${fmtPrice(r.depth.sell_vwap)}`)) : "—",
    },
    {
      key: "rt", label: "Комиссии: вход / цикл", className: "num", sort: (r) => (r.roundtrip_fees_estimate ? num(r.roundtrip_fees_estimate) : null),
      title: "Комиссии двух исполнений входа и оценка комиссий всех четырёх исполнений цикла (не реализованная прибыль)",
      cell: (r) => r.depth ? h("div", { className: "stack" },
        h("span", { title: r.depth.fees }, fmtAmount(r.depth.fees)),
        h("span", { className: "small muted", title: r.roundtrip_fees_estimate }, "цикл ≈ ", fmtAmount(r.roundtrip_fees_estimate))) : "—",
    },
    {
      key: "age", label: "Рассчитан", className: "small",
      cell: (r) => h("span", { className: r.stale ? "stale-text" : "", title: fmtDateTime(r.checked_at) }, fmtAge(clock - r.checked_at), r.stale ? " · устарел" : ""),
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
  return { ...act, scan };
}

export function FuturesStatusLine({ snap, clock }) {
  if (!snap) return null;
  const nerr = snap.errors ? Object.keys(snap.errors).length : 0;
  return h("div", { className: "statusline" },
    snap.scanning ? h(Badge, { kind: "run" }, "идёт сканирование…") : null,
    h(Freshness, { label: "последний скан", time: snap.last_scan, now: clock, staleAfter: 30000 }),
    h("span", { className: "muted" }, `котировок: ${(snap.quotes || []).length} · маршрутов: ${(snap.routes || []).length}`),
    nerr ? h(Badge, { kind: "warn" }, `ошибок: ${nerr}`) : null);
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
  h("div", { className: "form-row" },
    h(Checks, { label: "Биржи", all: FUT_VENUES, names: NAMES, chosen: form.exchanges, onChange: (v) => set("exchanges", v) }),
    h(Checks, { label: "Пары", all: FUT_SYMBOLS, names: {}, chosen: form.symbols, onChange: (v) => set("symbols", v) })),
  h("div", { className: "form-row" },
    h(Field, { label: "Бюджет ноги, USDT", hint: "от 10 до 100000" }, h(TextInput, { value: form.budget, onChange: (v) => set("budget", v), name: "fut_budget" })),
    h(Field, { label: "Комиссия фьючерса, б.п.", hint: "0–100" }, h(TextInput, { value: form.fee_bps, onChange: (v) => set("fee_bps", v), name: "fee_bps" })),
    h(Field, { label: "Комиссия спота, б.п.", hint: "0–100" }, h(TextInput, { value: form.spot_fee_bps, onChange: (v) => set("spot_fee_bps", v), name: "spot_fee_bps" }))),
  h("div", { className: "form-actions" },
    h(Button, { kind: "primary", busy: scan.busy === "scan" || running ? "Сканирование…" : "", onClick: run }, "Сканировать фьючерсы"),
    draft ? h(Button, { kind: "ghost", disabled: !!scan.busy, onClick: () => setDraft(null) }, "Вернуть параметры последнего скана") : null));
}

const RISK_DEFAULTS = { side: "long", entry: "", stop: "", risk: "", fee_bps: "6", slippage_bps: "2", leverage: "1" };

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
  return h(Card, { title: "Калькулятор риска позиции", className: "risk" },
    h("div", { className: "form-row" },
      h(Field, { label: "Направление" },
        h("select", { value: form.side, onChange: (e) => set("side", e.target.value), name: "side" },
          h("option", { value: "long" }, "Long (покупка)"), h("option", { value: "short" }, "Short (продажа)"))),
      h(Field, { label: "Цена входа" }, h(TextInput, { value: form.entry, onChange: (v) => set("entry", v), name: "entry" })),
      h(Field, { label: "Цена стопа" }, h(TextInput, { value: form.stop, onChange: (v) => set("stop", v), name: "stop" })),
      h(Field, { label: "Допустимый убыток, USDT" }, h(TextInput, { value: form.risk, onChange: (v) => set("risk", v), name: "risk" }))),
    marks.length ? h("div", { className: "chips small" }, h("span", { className: "muted" }, "Вход по mark последнего скана:"),
      marks.slice(0, 9).map((q) => h("button", {
        type: "button", key: q.exchange + q.symbol, className: "chip", title: `Подставить mark ${q.mark}`,
        onClick: () => set("entry", q.mark),
      }, `${NAMES[q.exchange] || q.exchange} ${q.symbol.replace(/USDT$/, "")} ${fmtPrice(q.mark)}`))) : null,
    h("div", { className: "form-row" },
      h(Field, { label: "Комиссия, б.п.", hint: "по умолчанию 6" }, h(TextInput, { value: form.fee_bps, onChange: (v) => set("fee_bps", v), name: "risk_fee_bps" })),
      h(Field, { label: "Проскальзывание, б.п.", hint: "по умолчанию 2" }, h(TextInput, { value: form.slippage_bps, onChange: (v) => set("slippage_bps", v), name: "slippage_bps" })),
      h(Field, { label: "Плечо", hint: "целое, 1–10" }, h(TextInput, { value: form.leverage, inputMode: "numeric", onChange: (v) => set("leverage", v), name: "leverage" }))),
    h("div", { className: "form-actions" },
      h(Button, { kind: "primary", busy: act.busy ? "Расчёт…" : "", onClick: calc }, "Рассчитать"),
      draft ? h(Button, { kind: "ghost", onClick: () => { setDraft(null); setResult(null); act.clear(); } }, "Очистить") : null),
    h(Notice, { onClose: act.clear }, act.error),
    result ? h("div", { className: "risk-result" },
      h("div", { className: "stats" },
        h(Stat, { label: "Количество", value: fmtPrice(result.qty), title: result.qty }),
        h(Stat, { label: "Объём позиции, USDT", value: fmtAmount(result.notional), title: result.notional }),
        h(Stat, { label: "Маржа (оценка), USDT", value: fmtAmount(result.margin_estimate), title: result.margin_estimate }),
        h(Stat, { label: "Риск, USDT", value: fmtAmount(result.risk), title: result.risk }),
        h(Stat, { label: "Издержки (оценка)", value: fmtAmount(result.cost_estimate), title: result.cost_estimate })),
      result.input ? h("p", { className: "small muted" },
        `Для: ${result.input.side === "short" ? "Short" : "Long"}, вход ${result.input.entry}, стоп ${result.input.stop}, убыток ${result.input.risk} USDT.`) : null,
      h("p", { className: "small muted" }, result.note)) : null);
}

export function FuturesScreen({ poll }) {
  const tick = useNow();
  const snap = poll.data;
  const clock = serverNow(snap, poll.at, tick);
  const scan = useFuturesScan(poll);
  const quotes = (snap && snap.quotes) || [];
  const routes = (snap && snap.routes) || [];
  const kindNote = quotes.length ? quotes[0].funding_kind : "";
  return h(Fragment, null,
    h("div", { className: "screen-head" },
      h("div", null,
        h("h1", null, "Фьючерсы"),
        h("p", { className: "lead" }, "Бессрочные контракты USDT на Bybit, Binance и OKX: funding, маршруты входа по свежим стаканам и расчёт размера позиции.")),
      h("div", { className: "head-actions" },
        h("a", { className: "btn ghost", href: "/api/futures/history.csv", download: "halvory-futures-market.csv", title: "Котировки последнего скана" }, "CSV котировок"))),
    h(Connection, { poll, now: tick, what: "Фьючерсы" }),
    h(FuturesStatusLine, { snap, clock }),
    h(Notice, { onClose: scan.clear }, scan.error),
    h("div", { className: "cols" },
      h(FuturesSettings, { snap, scan }),
      h(RiskCalculator, { quotes })),
    h(Card, { title: "Котировки и funding", className: "wide" },
      h(SortTable, {
        id: "fut-quotes", columns: quoteColumns(clock), rows: quotes, rowKey: (q) => q.exchange + ":" + q.symbol,
        rowClass: (q) => (q.stale ? "row-stale" : ""),
        empty: !snap ? "Состояние сканера не получено." : snap.last_scan ? "Последний скан не получил котировок." : "Скан ещё не выполнялся.",
      }),
      kindNote ? h("p", { className: "small muted footnote" }, "Ставка funding: ", kindNote, ". Котировки старше 30 с отмечены как устаревшие.") : null),
    h(Card, { title: "Маршруты", className: "wide" },
      h(SortTable, {
        id: "fut-routes", columns: routeColumns(clock), rows: routes, rowKey: (r) => `${r.kind}:${r.symbol}:${r.buy}:${r.sell}`,
        rowClass: (r) => (r.stale ? "row-stale" : "") + (r.depth ? "" : " row-error"),
        empty: !snap ? "Состояние сканера не получено." : snap.last_scan ? "Маршрутов нет: нужны стаканы двух бирж одной пары." : "Скан ещё не выполнялся.",
      }),
      h("p", { className: "small muted footnote" },
        "Цена по стакану описывает только вход. Комиссии полного цикла из четырёх исполнений — оценка, а не реализованная прибыль. Расчёт старше 5 с отмечен как устаревший."),
      snap && snap.errors && Object.keys(snap.errors).length ? h(Fragment, null, h("h3", null, "Ошибки последнего скана"), h(ErrorsList, { errors: snap.errors })) : null));
}
