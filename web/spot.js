// Спот: the cross-venue spot scanner — settings, scans, venue health and the
// candidate table with its depth re-pricing.
import {
  h, Fragment, postJSON, useAction, useDraft, useNow, serverNow, decText, outcomeOf,
  fmtUsdt, fmtPrice, fmtQty, fmtPct, fmtTime, fmtAge, fmtAgeShort, fmtIn, fmtDateTime, signClass, countText,
  Num, columnPlaces, Notice, ActionNote, Badge, Freshness, Connection, Button, ConfirmButton, Field, TextInput, Card,
  SortTable, Form, FilterBar, useFilter, passes, VenueLink, CopyButton, ScanProgress, CsvLink,
} from "/platform.js";

const React = window.React;
const { useEffect, useRef, useState } = React;

export const VENUE_KEYS = ["bybit", "okx", "mexc", "binance", "kucoin", "bitget", "gate", "kraken", "bingx"];
const VENUE_NAMES = {
  bybit: "Bybit", okx: "OKX", mexc: "MEXC", binance: "Binance", kucoin: "KuCoin",
  bitget: "Bitget", gate: "Gate", kraken: "Kraken", bingx: "BingX",
};

export function venueName(snapshot, key) {
  const v = snapshot && snapshot.venues && snapshot.venues[key];
  return (v && v.name) || VENUE_NAMES[key] || key;
}

// Leg labels: "okx" is a perpetual leg, "okx:spot" the venue's spot market.
export function legName(label) {
  const [venue, market] = String(label || "").split(":");
  const name = VENUE_NAMES[venue] || venue;
  return market === "spot" ? `${name} спот` : name;
}

// Venues whose order books carry no venue time: their legs are never
// re-priced by depth, which the screen says once per venue, not per row.
export const NO_BOOK_TIME = ["binance", "kraken"];
const BOOK_TIME_MISSING = "Нет свежего времени источника стакана.";

export function untimedLegs(row) {
  return [row.buy, row.sell].map((l) => String(l || "").split(":")[0]).filter((v) => NO_BOOK_TIME.includes(v));
}

const STATUS = {
  preliminary: ["muted", "по лучшим ценам", "Кандидат найден по лучшим ценам; стакан не запрашивался (проверяются пять лучших)."],
  depth_positive: ["pos", "плюс по стакану", "Итог по двум свежим стаканам с комиссиями и резервом выше нуля."],
  depth_negative: ["neg", "минус по стакану", "Итог по двум свежим стаканам с комиссиями и резервом не выше нуля."],
  depth_error: ["warn", "ошибка стакана", ""],
};

export const SPOT_LABELS = {
  budget: "Бюджет, USDT", min_spread_pct: "Мин. спред, %", buffer_bps: "Резерв, б.п.",
  interval_sec: "Период автоскана, с", fees_bps: "Комиссия, б.п.", enabled_exchanges: "Биржи",
};

const QUOTE_LIMIT_MS = 10000;
const DEPTH_LIMIT_MS = 5000;

// Staleness speaks up only once a row is acted on (verified) or its age is
// past twice the limit; until then it is a quiet age in the age column.
export function loudStale(row, clock, acted) {
  const quotes = row.stale && (acted || clock - row.received > 2 * QUOTE_LIMIT_MS);
  const depth = row.depth_stale && row.depth && (acted || clock - row.depth.checked_at > 2 * DEPTH_LIMIT_MS);
  return { quotes: !!quotes, depth: !!depth };
}

export function StatusBadge({ row }) {
  if (row.status === "depth_error" && untimedLegs(row).length && (!row.depth_error || row.depth_error === BOOK_TIME_MISSING)) {
    return h(Badge, { kind: "muted", title: `${untimedLegs(row).map((v) => venueName(null, v)).join(", ")}: стакан без времени биржи, пересчёт по стакану невозможен.` }, "без проверки стакана");
  }
  const [kind, text, title] = STATUS[row.status] || ["muted", row.status, ""];
  return h(Badge, { kind, title: row.depth_error || title }, text);
}

// What the venues' coin lists say: the same token on both legs, and whether
// the coin can move from the buy venue to the sell venue (on a route with both
// legs on one venue: in and out of it). Only hints: the trader's own check
// marks stay the trader's. The spot, futures and desk screens share it.
export function HintMarks({ row }) {
  const hints = row.hints;
  if (!hints) return null;
  const nets = (hints.networks || []).map((n) => n.network).join(", ");
  const venue = (label) => String(label || "").split(":")[0];
  const oneVenue = venue(row.buy) === venue(row.sell);
  const identity = {
    match: ["pos", "токен совпадает", `Один и тот же контракт в сети ${nets} на обеих биржах.`],
    mismatch: ["neg", "другой токен", hints.reason || "Контракты токена на биржах различаются."],
  }[hints.identity];
  const transfer = hints.transfer === "open"
    ? ["pos", "перевод открыт", oneVenue
      ? `Ввод и вывод монеты на ${venueName(null, venue(row.buy))} открыты (${nets}).`
      : `Вывод с биржи покупки и ввод на биржу продажи открыты (${nets}).`]
    : hints.transfer === "closed"
      ? ["neg", "перевод закрыт", hints.reason || "Вывод или ввод монеты закрыт во всех общих сетях."]
      : null;
  return h(React.Fragment, null,
    identity ? h(Badge, { kind: identity[0], title: identity[2] }, identity[1]) : null,
    transfer ? h(Badge, { kind: transfer[0], title: transfer[2] }, transfer[1]) : null,
    hints.identity === "mismatch" ? h("span", { className: "small warn-text wrap" }, "Похоже на разные токены под одним тикером: спред ненастоящий.") : null);
}

// Row marks: anomalies, coin-list hints and, when they matter, stale quotes or depth.
function RowMarks({ row, loud }) {
  return h("span", { className: "marks" },
    row.anomaly ? h(Badge, { kind: "warn", title: "Спред выше 20 %: вероятно, разные активы под одним тикером или остановленные переводы." }, "аномалия") : null,
    h(HintMarks, { row }),
    loud.quotes ? h(Badge, { kind: "stale", title: "Лучшие цены получены более 10 секунд назад; повторите скан." }, "котировки устарели") : null,
    loud.depth ? h(Badge, { kind: "stale", title: "Стакан проверен более 5 секунд назад; повторите проверку." }, "стакан устарел") : null);
}

function DepthCell({ row }) {
  if (row.depth) {
    return h("div", { className: "stack" },
      h(Num, { text: fmtUsdt(row.depth.result), exact: row.depth.result, unit: "USDT", className: "strong " + signClass(row.depth.result) }),
      h(StatusBadge, { row }));
  }
  if (row.status === "depth_error" && !(untimedLegs(row).length && row.depth_error === BOOK_TIME_MISSING)) {
    return h("div", { className: "stack" }, h(StatusBadge, { row }), h("span", { className: "small warn-text wrap" }, row.depth_error || ""));
  }
  return h(StatusBadge, { row });
}

// Columns of the candidate table; `opts.acted` holds the ids the user
// verified, `opts.verify` adds the row action.
export function candidateColumns(snapshot, clock, opts = {}) {
  const rows = opts.rows || (snapshot && snapshot.rows) || [];
  const venues = snapshot && snapshot.venues;
  const acted = opts.acted || new Set();
  const pricePad = columnPlaces(rows.flatMap((r) => [fmtPrice(r.ask), fmtPrice(r.bid)]));
  const qtyPad = columnPlaces(rows.map((r) => (r.depth ? fmtQty(r.depth.qty) : "—")));
  const cols = [
    {
      key: "symbol", label: "Пара", sort: (r) => r.symbol, firstDir: "asc",
      cell: (r) => h("div", { className: "stack" },
        h("span", { className: "sym" }, h("span", { className: "strong" }, r.symbol), h(CopyButton, { text: r.symbol, label: "Скопировать пару" })),
        h(RowMarks, { row: r, loud: loudStale(r, clock, acted.has(r.id)) })),
    },
    {
      key: "route", label: "Купить → продать", title: "Покупка по лучшей цене продажи (ask) одной биржи, продажа по лучшей цене покупки (bid) другой. Названия бирж — ссылки на страницу пары (в новом окне)",
      cell: (r) => h("div", { className: "stack" },
        h("span", null, h(VenueLink, { venue: r.buy, symbol: r.symbol, venues }, venueName(snapshot, r.buy)), " → ",
          h(VenueLink, { venue: r.sell, symbol: r.symbol, venues }, venueName(snapshot, r.sell))),
        h("span", { className: "small muted" },
          h(Num, { text: fmtPrice(r.ask), exact: r.ask }), " → ", h(Num, { text: fmtPrice(r.bid), exact: r.bid }))),
    },
    {
      key: "spread", label: "Спред", className: "num", sort: (r) => Number(r.spread_pct),
      title: "Спред по лучшим ценам: (bid / ask − 1) × 100",
      cell: (r) => h(Num, { text: fmtPct(r.spread_pct, 2), exact: r.spread_pct + " %" }),
    },
    {
      key: "estimate", label: "Оценка, USDT", className: "num", sort: (r) => (r.estimate === null ? null : Number(r.estimate)),
      title: "Оценка по лучшим ценам с комиссиями и резервом, на весь бюджет",
      cell: (r) => r.estimate === null
        ? h("span", { className: "muted", title: "Объёма лучших заявок не хватает на весь бюджет или биржа не сообщила объём." }, "нет объёма")
        : h(Num, { text: fmtUsdt(r.estimate), exact: r.estimate, className: signClass(r.estimate) }),
    },
    {
      key: "depth", label: "По стакану", className: "num", sort: (r) => (r.depth ? Number(r.depth.result) : null),
      title: "Итог по двум свежим стаканам (50 уровней): выручка − затраты − комиссии − резерв; объём и средние цены исполнения",
      cell: (r) => h("div", { className: "stack" },
        h(DepthCell, { row: r }),
        r.depth ? h("span", { className: "small muted", title: `Покупка ${r.depth.buy_cost} USDT, продажа ${r.depth.sell_proceeds} USDT, комиссии ${r.depth.fees}, резерв ${r.depth.reserve}` },
          h(Num, { text: fmtQty(r.depth.qty), exact: r.depth.qty, pad: qtyPad, unit: r.base || "" })) : null,
        r.depth ? h("span", { className: "small muted" },
          h(Num, { text: fmtPrice(r.depth.buy_vwap, r.ask), exact: r.depth.buy_vwap }), " → ", h(Num, { text: fmtPrice(r.depth.sell_vwap, r.bid), exact: r.depth.sell_vwap })) : null),
    },
    {
      key: "age", label: "Возраст", sort: (r) => -r.received, title: "Сколько прошло с получения лучших цен и с проверки стакана; сколько сканов подряд кандидат встречается",
      cell: (r) => {
        const loud = loudStale(r, clock, acted.has(r.id));
        return h("div", { className: "stack small nowrap" },
          h("span", { className: loud.quotes ? "stale-text" : "muted", title: fmtDateTime(r.received) }, "цены ", fmtAgeShort(clock - r.received)),
          r.depth ? h("span", { className: loud.depth ? "stale-text" : "muted", title: fmtDateTime(r.depth.checked_at) }, "стакан ", fmtAgeShort(clock - r.depth.checked_at)) : null,
          h("span", { className: "muted", title: `Впервые ${fmtDateTime(r.first_seen)}` }, `замеров ${r.samples ?? "—"} · с ${fmtTime(r.first_seen)}`));
      },
    },
  ];
  if (opts.verify) {
    cols.push({
      key: "act", label: "", className: "act",
      cell: (r) => {
        const untimed = untimedLegs(r);
        const note = outcomeOf(opts.actions, "verify:" + r.id).error;
        return h("div", { className: "stack" },
          h(Button, {
            kind: "small", busy: opts.busy === "verify:" + r.id ? "Проверка…" : "",
            disabled: !!opts.busy || untimed.length > 0 || !!(snapshot && snapshot.scanning),
            title: untimed.length ? "Стакан этой биржи без времени биржи: пересчёт невозможен"
              : snapshot && snapshot.scanning ? "Проверка доступна после завершения скана" : "Запросить два свежих стакана и пересчитать итог (↑/↓ — другие строки)",
            onClick: () => opts.verify(r.id),
          }, "Проверить"),
          note ? h("span", { className: "small neg-text wrap row-note", role: "alert" }, note) : null);
      },
    });
  }
  return cols;
}

// Snapshot summary line shared by the overview and the spot screen.
export function SpotStatusLine({ snap, clock }) {
  if (!snap) return null;
  const interval = (snap.config && snap.config.interval_sec) || 15;
  const next = snap.enabled && snap.last_attempt ? snap.last_attempt + interval * 1000 : null;
  const due = next ? (next - clock <= 0 ? "следующий скан — сейчас" : `следующий скан ${fmtIn(next - clock)}`) : "";
  return h(Fragment, null,
    h("div", { className: "statusline" },
      snap.scanning && !snap.progress ? h(Badge, { kind: "run" }, "идёт сканирование…") : null,
      h(Freshness, { label: "последний скан", time: snap.last_scan, now: clock, staleAfter: Math.max(interval * 2000, 60000) }),
      h("span", null, snap.enabled
        ? h(Badge, { kind: "pos", title: `Период ${interval} с` }, "автоскан включён" + (due && !snap.scanning ? ` · ${due}` : ""))
        : h(Badge, { kind: "muted" }, "автоскан выключен")),
      h("span", { className: "muted" }, `общих пар: ${snap.shared_pairs ?? 0} · кандидатов: ${snap.candidate_count ?? 0}`)),
    snap.scanning ? h(ScanProgress, { progress: snap.progress, clock, name: (k) => venueName(snap, k) }) : null);
}

// Runs the scanner's actions and puts the returned snapshot in place.
// Runs the scanner's actions and puts the returned snapshot in place. A
// refusal because a scan was running elsewhere is dropped once it ends.
export function useSpotActions(poll) {
  const act = useAction();
  const post = (name, path, body, ok) => act.run(name, async () => {
    const snap = await postJSON(path, body);
    poll.put(snap);
    return snap;
  }, ok);
  const scanning = !!(poll.data && poll.data.scanning);
  const { error, clear } = act;
  useEffect(() => {
    if (!scanning && /^(Сканирование уже выполняется|Дождитесь завершения)/.test(error)) clear();
  }, [scanning]); // eslint-disable-line
  return {
    ...act,
    scan: () => post("scan", "/api/spot/scan", {}),
    start: () => post("start", "/api/spot/start", {}, "Автоматическое сканирование включено."),
    stop: () => post("stop", "/api/spot/stop", {}, "Автоматическое сканирование выключено."),
    probe: (exchange) => post("probe:" + exchange, "/api/spot/probe", { exchange }),
    verify: (id) => post("verify:" + id, "/api/spot/verify", { id }),
    config: (body) => post("config", "/api/spot/config", body, "Настройки сохранены. Список кандидатов очищен до следующего скана."),
  };
}

export const SCAN_ACTIONS = ["scan", "start", "stop"];

export function ScanButtons({ snap, actions }) {
  const running = snap && snap.scanning;
  return h(Fragment, null,
    h(Button, {
      kind: "primary", busy: actions.busy === "scan" || running ? "Сканирование…" : "", disabled: !!actions.busy,
      title: running && actions.busy !== "scan" ? "Скан уже идёт (автоскан или другое окно)" : undefined, onClick: actions.scan,
    }, "Сканировать спот"),
    snap && snap.enabled
      ? h(Button, { busy: actions.busy === "stop" ? "Выключение…" : "", disabled: !!actions.busy && actions.busy !== "scan", onClick: actions.stop }, "Выключить автоскан")
      : h(Button, { busy: actions.busy === "start" ? "Включение…" : "", disabled: !snap || (!!actions.busy && actions.busy !== "scan"), onClick: actions.start }, "Включить автоскан"));
}

// Venue health: state of the last scan or probe per venue.
export function VenueHealth({ snap, clock, actions, editable, draft, setField }) {
  const keys = snap && snap.venues ? Object.keys(snap.venues) : VENUE_KEYS;
  const ex = (snap && snap.exchanges) || {};
  const enabledList = draft ? draft.enabled_exchanges : (snap && snap.config ? snap.config.enabled_exchanges : []);
  const cols = [];
  if (editable) {
    cols.push({
      key: "on", label: "Вкл.", className: "center",
      cell: (k) => h("input", {
        type: "checkbox", checked: enabledList.includes(k), "aria-label": `Сканировать ${venueName(snap, k)}`,
        onChange: (e) => setField("enabled_exchanges", e.target.checked
          ? VENUE_KEYS.filter((x) => x === k || enabledList.includes(x))
          : enabledList.filter((x) => x !== k)),
      }),
    });
  }
  cols.push({ key: "name", label: "Биржа", cell: (k) => h("span", { className: "strong" }, venueName(snap, k)) });
  cols.push({
    key: "state", label: "Состояние",
    cell: (k) => {
      const s = ex[k];
      if (!s) return h(Badge, { kind: "muted" }, "нет данных");
      if (s.disabled) return h(Badge, { kind: "muted", title: "Биржа не выбрана для сканирования" }, "не сканируется");
      if (s.ok) return h(Badge, { kind: "pos" }, "работает");
      return h("div", { className: "stack" }, h("span", null, h(Badge, { kind: "neg" }, "ошибка")), h("span", { className: "small neg-text wrap" }, s.error || ""));
    },
  });
  cols.push({
    key: "count", label: "Котировок", className: "num",
    cell: (k) => { const s = ex[k]; return s && s.ok ? h(Num, { text: String(s.count) }) : h("span", { className: "muted" }, "—"); },
  });
  cols.push({
    key: "lat", label: "Задержка", className: "num",
    cell: (k) => { const s = ex[k]; return s && s.ok && typeof s.latency_ms === "number" ? `${s.latency_ms} мс` : h("span", { className: "muted" }, "—"); },
  });
  cols.push({
    key: "when", label: "Получено", className: "small",
    cell: (k) => { const s = ex[k]; return s && typeof s.received === "number" ? h("span", { title: fmtDateTime(s.received) }, fmtAge(clock - s.received)) : h("span", { className: "muted" }, "—"); },
  });
  if (editable) {
    cols.push({
      key: "fee", label: "Комиссия, б.п.", className: "num",
      cell: (k) => h(TextInput, {
        className: "input-fee", value: draft ? draft.fees_bps[k] : "", "aria-label": `Комиссия ${venueName(snap, k)}, б.п.`,
        onChange: (v) => setField("fees_bps", { ...draft.fees_bps, [k]: v }),
      }),
    });
  }
  cols.push({
    key: "probe", label: "", className: "act",
    cell: (k) => {
      const note = outcomeOf(actions, "probe:" + k).error;
      return h("div", { className: "stack" },
        h(Button, {
          kind: "small", busy: actions.busy === "probe:" + k ? "Запрос…" : "", disabled: !!actions.busy || !!(snap && snap.scanning),
          title: `Запросить котировки ${venueName(snap, k)} один раз`, onClick: () => actions.probe(k),
        }, "Проверить"),
        note ? h("span", { className: "small neg-text wrap row-note", role: "alert" }, note) : null);
    },
  });
  return h(SortTable, {
    id: editable ? "venues-edit" : "venues", columns: cols, rows: keys, rowKey: (k) => k, tableClass: "mid venues",
    rowClass: (k) => (ex[k] && ex[k].disabled ? "row-off" : ""),
  });
}

function ProbeLine({ snap, clock }) {
  const p = snap && snap.last_probe;
  if (!p) return null;
  return h("div", { className: "probe small" },
    `Последняя проверка: ${venueName(snap, p.exchange)}, ${fmtTime(p.time)} (${fmtAge(clock - p.time)}) — `,
    p.ok ? h("span", { className: "pos-text" }, `работает: ${countText(p.count, "котировка", "котировки", "котировок")} за ${p.latency_ms} мс`)
      : h("span", { className: "neg-text" }, p.error || "ошибка"));
}

// The settings draft holds every field as text; it is null while unedited.
function draftFrom(config) {
  return {
    budget: String(config.budget ?? ""), min_spread_pct: String(config.min_spread_pct ?? ""),
    buffer_bps: String(config.buffer_bps ?? ""), interval_sec: String(config.interval_sec ?? ""),
    fees_bps: Object.fromEntries(VENUE_KEYS.map((k) => [k, String((config.fees_bps || {})[k] ?? "10")])),
    enabled_exchanges: [...(config.enabled_exchanges || [])],
  };
}

function SpotSettings({ snap, clock, actions }) {
  const [draft, setDraft] = useDraft("spot-settings");
  const config = snap && snap.config;
  const form = draft || (config ? draftFrom(config) : null);
  const setField = (key, value) => setDraft({ ...(draft || draftFrom(config)), [key]: value });
  if (!form) return h(Card, { title: "Настройки сканера" }, h("p", { className: "muted" }, "Настройки не получены от сервера."));
  const save = async () => {
    const body = {
      budget: decText(form.budget), min_spread_pct: decText(form.min_spread_pct), buffer_bps: decText(form.buffer_bps),
      interval_sec: decText(form.interval_sec),
      fees_bps: Object.fromEntries(VENUE_KEYS.map((k) => [k, decText(form.fees_bps[k])])),
      enabled_exchanges: form.enabled_exchanges,
    };
    const snapNew = await actions.config(body);
    if (snapNew) setDraft(null);
  };
  const busyOther = (!!actions.busy && actions.busy !== "config") || !!(snap && snap.scanning);
  return h(Card, {
    title: "Настройки сканера", id: "spot-settings",
    actions: draft ? h(Badge, { kind: "warn", title: "Введённые значения ещё не сохранены на сервере" }, "есть несохранённые изменения") : null,
  },
  h(Form, { label: "Настройки сканера" },
    h("div", { className: "form-row" },
      h(Field, { label: SPOT_LABELS.budget, hint: "от 10 до 100000" }, h(TextInput, { value: form.budget, onChange: (v) => setField("budget", v), name: "budget" })),
      h(Field, { label: SPOT_LABELS.min_spread_pct, hint: "от 0 до 100" }, h(TextInput, { value: form.min_spread_pct, onChange: (v) => setField("min_spread_pct", v), name: "min_spread_pct" })),
      h(Field, { label: SPOT_LABELS.buffer_bps, hint: "от бюджета, 0–100" }, h(TextInput, { value: form.buffer_bps, onChange: (v) => setField("buffer_bps", v), name: "buffer_bps" })),
      h(Field, { label: SPOT_LABELS.interval_sec, hint: "целое, 10–300" }, h(TextInput, { value: form.interval_sec, inputMode: "numeric", onChange: (v) => setField("interval_sec", v), name: "interval_sec" }))),
    h("h3", null, "Биржи и условные комиссии"),
    h(VenueHealth, { snap, clock, actions, editable: true, draft: form, setField }),
    h(ProbeLine, { snap, clock }),
    h("div", { className: "form-actions" },
      draft && snap && snap.rows && snap.rows.length && !busyOther
        ? h(ConfirmButton, {
          kind: "primary", submit: true, label: "Сохранить настройки", busy: actions.busy === "config" ? "Сохранение…" : "",
          question: `Текущие кандидаты (${snap.rows.length}) будут очищены.`, confirmLabel: "Сохранить", onConfirm: save,
        })
        : h(Button, { kind: "primary", submit: true, busy: actions.busy === "config" ? "Сохранение…" : "", disabled: busyOther || !draft, onClick: save }, "Сохранить настройки"),
      draft ? h(Button, { kind: "ghost", disabled: !!actions.busy, onClick: () => { setDraft(null); actions.clear(); } }, "Отменить изменения") : null,
      h("span", { className: "small muted" }, "Сохранение очищает текущий список кандидатов; следующий автоскан — через полный период.")),
    h(ActionNote, { act: actions, which: "config", labels: SPOT_LABELS })));
}

// Which venues a candidate list has legs on, in registry order.
function legVenues(snap, rows) {
  const seen = new Set(rows.flatMap((r) => [r.buy, r.sell]));
  return VENUE_KEYS.filter((k) => seen.has(k)).map((k) => [k, venueName(snap, k)]);
}

// One line per venue whose books carry no venue time, when its legs appear.
function UntimedNote({ snap, rows }) {
  const venues = NO_BOOK_TIME.filter((v) => rows.some((r) => untimedLegs(r).includes(v)));
  if (!venues.length) return null;
  return h("p", { className: "small muted untimed-note" },
    venues.map((v) => venueName(snap, v)).join(", "),
    ": стаканы этих бирж не сообщают время, поэтому кандидаты с их участием показаны по лучшим ценам и по стакану не пересчитываются.");
}

export function SpotScreen({ poll }) {
  const tick = useNow();
  const snap = poll.data;
  const clock = serverNow(snap, poll.at, tick);
  const actions = useSpotActions(poll);
  const [filter, setFilter] = useFilter("spot-candidates");
  const acted = useRef(new Set());
  const [, bump] = useState(0);
  const all = (snap && snap.rows) || [];
  const rows = all.filter((r) => passes(filter, r, { symbol: (x) => x.symbol, venues: (x) => [x.buy, x.sell], value: (x) => x.spread_pct }));
  const verify = (id) => { acted.current.add(id); bump((n) => n + 1); return actions.verify(id); };
  const cols = candidateColumns(snap, clock, { rows, verify, busy: actions.busy, actions, acted: acted.current });
  const scanning = snap && snap.scanning;
  return h(Fragment, null,
    h("div", { className: "screen-head" },
      h("div", null,
        h("h1", null, "Спот"),
        h("p", { className: "lead" }, "Разница цен одной пары USDT между биржами: поиск по лучшим ценам, пересчёт пяти лучших по двум свежим стаканам с комиссиями и резервом.")),
      h("div", { className: "head-actions" },
        h(ScanButtons, { snap, actions }),
        h("a", { className: "btn ghost", href: "#spot-settings", title: "К настройкам сканера и списку бирж" }, "Настройки ↓"),
        h(CsvLink, { href: "/api/spot/history.csv", download: "halvory-spot-observations.csv", title: "Все сохранённые наблюдения" },
          `CSV наблюдений${snap ? ` (${snap.history_count})` : ""}`))),
    h(ActionNote, { act: actions, which: SCAN_ACTIONS }),
    h(Connection, { poll, now: tick, what: "Спотовый сканер" }),
    h(SpotStatusLine, { snap, clock }),
    snap && snap.error ? h(Notice, { kind: "warn" }, snap.error) : null,
    h(Card, {
      title: `Кандидаты${all.length ? ` (${all.length}${snap.candidate_count > all.length ? ` из ${snap.candidate_count}` : ""})` : ""}`,
      className: "wide",
    },
    all.length ? h(FilterBar, { filter, setFilter, venues: legVenues(snap, all), minLabel: "Спред от, %", shown: rows.length, total: all.length }) : null,
    h(UntimedNote, { snap, rows: all }),
    h(SortTable, {
      id: "spot-candidates", columns: cols, rows, rowKey: (r) => r.id, scroll: true, rowActions: true, tableClass: "candidates",
      rowClass: (r) => { const l = loudStale(r, clock, acted.current.has(r.id)); return (r.anomaly ? "row-anomaly" : "") + (l.quotes ? " row-stale" : ""); },
      empty: !snap ? "Состояние сканера не получено."
        : scanning && !all.length ? "Идёт сканирование: кандидаты появятся, когда ответят биржи."
          : all.length ? "Ни один кандидат не подходит под фильтр."
            : snap.last_scan ? "Последний скан не нашёл кандидатов с заданным минимальным спредом." : "Сканирование ещё не выполнялось. Нажмите «Сканировать спот».",
    }),
    h("p", { className: "small muted footnote" },
      "Совпадение токена и открытость перевода подсказывают только списки монет KuCoin, Gate и Bitget (метки «токен совпадает», «другой токен», «перевод открыт/закрыт»); для остальных бирж проверьте сами. ",
      "Оценка — по лучшим ценам на весь бюджет; итог по стакану — для пяти лучших кандидатов. ",
      "Возраст цен старше 10 с и стаканов старше 5 с выделяется, когда строку проверяют или возраст вдвое больше.")),
    h(SpotSettings, { snap, clock, actions }));
}
