// Спот: the cross-venue spot scanner — settings, scans, venue health and the
// candidate table with its depth re-pricing.
import {
  h, Fragment, postJSON, useAction, useDraft, useNow, serverNow, decText,
  fmtAmount, fmtPrice, fmtPct, fmtTime, fmtAge, fmtAgeShort, fmtIn, fmtDateTime, signClass,
  Notice, Badge, Freshness, Connection, Button, ConfirmButton, Field, TextInput, Card, SortTable,
} from "/platform.js";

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

const STATUS = {
  preliminary: ["muted", "не проверено по стакану", "Кандидат найден по лучшим ценам; стакан не запрашивался (проверяются пять лучших)."],
  depth_positive: ["pos", "плюс по стакану", "Итог по двум свежим стаканам с комиссиями и резервом выше нуля."],
  depth_negative: ["neg", "минус по стакану", "Итог по двум свежим стаканам с комиссиями и резервом не выше нуля."],
  depth_error: ["warn", "стакан не проверен", ""],
};

export function StatusBadge({ row }) {
  const [kind, text, title] = STATUS[row.status] || ["muted", row.status, ""];
  return h(Badge, { kind, title: row.depth_error || title }, text);
}

// Row marks: stale quotes, stale depth, anomalies, what is never verified.
function RowMarks({ row }) {
  return h("span", { className: "marks" },
    row.anomaly ? h(Badge, { kind: "warn", title: "Спред выше 20 %: вероятно, разные активы под одним тикером или остановленные переводы." }, "аномалия") : null,
    row.stale ? h(Badge, { kind: "stale", title: "Лучшие цены получены более 10 секунд назад." }, "котировки устарели") : null,
    row.depth_stale ? h(Badge, { kind: "stale", title: "Стакан проверен более 5 секунд назад; повторите проверку." }, "стакан устарел") : null);
}

function DepthCell({ row }) {
  if (row.depth) {
    return h("div", { className: "stack" },
      h("span", { className: "num strong " + signClass(row.depth.result), title: `Итог: ${row.depth.result} USDT` }, fmtAmount(row.depth.result)),
      h(StatusBadge, { row }));
  }
  if (row.status === "depth_error") {
    return h("div", { className: "stack" }, h(StatusBadge, { row }), h("span", { className: "small neg-text wrap" }, row.depth_error || ""));
  }
  return h(StatusBadge, { row });
}

export function candidateColumns(snapshot, clock, opts = {}) {
  const cols = [
    {
      key: "symbol", label: "Пара", sort: (r) => r.symbol, firstDir: "asc",
      cell: (r) => h("div", { className: "stack" }, h("span", { className: "strong" }, r.symbol), h(RowMarks, { row: r })),
    },
    {
      key: "route", label: "Купить → продать", title: "Покупка по лучшей цене продажи (ask) одной биржи, продажа по лучшей цене покупки (bid) другой",
      cell: (r) => h("div", { className: "stack" },
        h("span", null, venueName(snapshot, r.buy), " → ", venueName(snapshot, r.sell)),
        h("span", { className: "small muted", title: `ask ${r.ask} / bid ${r.bid}` }, `${fmtPrice(r.ask)} → ${fmtPrice(r.bid)}`)),
    },
    {
      key: "spread", label: "Спред", className: "num", sort: (r) => Number(r.spread_pct),
      title: "Спред по лучшим ценам: (bid / ask − 1) × 100",
      cell: (r) => h("span", { title: r.spread_pct + " %" }, fmtPct(r.spread_pct, 2)),
    },
    {
      key: "estimate", label: "Оценка, USDT", className: "num", sort: (r) => (r.estimate === null ? null : Number(r.estimate)),
      title: "Оценка по лучшим ценам с комиссиями и резервом, на весь бюджет",
      cell: (r) => r.estimate === null
        ? h("span", { className: "muted", title: "Объёма лучших заявок не хватает на весь бюджет или биржа не сообщила объём." }, "нет объёма")
        : h("span", { className: signClass(r.estimate), title: r.estimate }, fmtAmount(r.estimate)),
    },
    {
      key: "depth", label: "По стакану, USDT", className: "num", sort: (r) => (r.depth ? Number(r.depth.result) : null),
      title: "Итог по двум свежим стаканам (50 уровней): выручка − затраты − комиссии − резерв",
      cell: (r) => h(DepthCell, { row: r }),
    },
    {
      key: "qty", label: "Объём по стакану", className: "num",
      cell: (r) => r.depth
        ? h("div", { className: "stack", title: `Покупка ${r.depth.buy_cost} USDT, продажа ${r.depth.sell_proceeds} USDT, комиссии ${r.depth.fees}, резерв ${r.depth.reserve}` },
          h("span", null, `${fmtPrice(r.depth.qty)} ${r.base || ""}`),
          h("span", { className: "small muted" }, `${fmtPrice(r.depth.buy_vwap)} → ${fmtPrice(r.depth.sell_vwap)}`))
        : h("span", { className: "muted" }, "—"),
    },
    {
      key: "age", label: "Возраст", sort: (r) => -r.received, title: "Сколько прошло с получения лучших цен и с проверки стакана",
      cell: (r) => h("div", { className: "stack small nowrap" },
        h("span", { className: r.stale ? "stale-text" : "", title: fmtDateTime(r.received) }, "цены ", fmtAgeShort(clock - r.received)),
        r.depth ? h("span", { className: r.depth_stale ? "stale-text" : "muted", title: fmtDateTime(r.depth.checked_at) }, "стакан ", fmtAgeShort(clock - r.depth.checked_at)) : null),
    },
    {
      key: "samples", label: "Замеров", className: "num", sort: (r) => r.samples,
      title: "Сколько сканов подряд кандидат встречается; время первого появления",
      cell: (r) => h("div", { className: "stack" }, h("span", null, String(r.samples ?? "—")),
        h("span", { className: "small muted", title: fmtDateTime(r.first_seen) }, "с ", fmtTime(r.first_seen))),
    },
  ];
  if (opts.verify) {
    cols.push({
      key: "act", label: "", className: "act",
      cell: (r) => h(Button, {
        kind: "small", busy: opts.busy === "verify:" + r.id ? "Проверка…" : "",
        disabled: !!opts.busy, title: "Запросить два свежих стакана и пересчитать итог",
        onClick: () => opts.verify(r.id),
      }, "Проверить"),
    });
  }
  return cols;
}

// Snapshot summary line shared by the overview and the spot screen.
export function SpotStatusLine({ snap, clock }) {
  if (!snap) return null;
  const interval = (snap.config && snap.config.interval_sec) || 15;
  const next = snap.enabled && snap.last_attempt ? snap.last_attempt + interval * 1000 : null;
  return h("div", { className: "statusline" },
    snap.scanning ? h(Badge, { kind: "run" }, "идёт сканирование…") : null,
    h(Freshness, { label: "последний скан", time: snap.last_scan, now: clock, staleAfter: Math.max(interval * 2000, 60000) }),
    h("span", null, snap.enabled
      ? h(Badge, { kind: "pos", title: `Период ${interval} с` }, "автоскан включён" + (next && !snap.scanning ? ` · следующий ${fmtIn(next - clock)}` : ""))
      : h(Badge, { kind: "muted" }, "автоскан выключен")),
    h("span", { className: "muted" }, `общих пар: ${snap.shared_pairs ?? 0} · кандидатов: ${snap.candidate_count ?? 0}`));
}

// Runs the scanner's actions and puts the returned snapshot in place.
export function useSpotActions(poll) {
  const act = useAction();
  const post = (name, path, body, ok) => act.run(name, async () => {
    const snap = await postJSON(path, body);
    poll.put(snap);
    return snap;
  }, ok);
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

export function ScanButtons({ snap, actions }) {
  const running = snap && snap.scanning;
  return h(Fragment, null,
    h(Button, { kind: "primary", busy: actions.busy === "scan" || running ? "Сканирование…" : "", disabled: !!actions.busy, onClick: actions.scan }, "Сканировать спот"),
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
    cell: (k) => { const s = ex[k]; return s && s.ok ? String(s.count) : h("span", { className: "muted" }, "—"); },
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
    cell: (k) => h(Button, {
      kind: "small", busy: actions.busy === "probe:" + k ? "Запрос…" : "", disabled: !!actions.busy,
      title: "Запросить котировки этой биржи один раз", onClick: () => actions.probe(k),
    }, "Проверить"),
  });
  return h(SortTable, {
    id: editable ? "venues-edit" : "venues", columns: cols, rows: keys, rowKey: (k) => k, tableClass: "mid",
    rowClass: (k) => (ex[k] && ex[k].disabled ? "row-off" : ""),
  });
}

function ProbeLine({ snap, clock }) {
  const p = snap && snap.last_probe;
  if (!p) return null;
  return h("div", { className: "probe small" },
    `Последняя проверка: ${venueName(snap, p.exchange)}, ${fmtTime(p.time)} (${fmtAge(clock - p.time)}) — `,
    p.ok ? h("span", { className: "pos-text" }, `работает: ${p.count} котировок за ${p.latency_ms} мс`)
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
  const busyOther = !!actions.busy && actions.busy !== "config";
  return h(Card, {
    title: "Настройки сканера",
    actions: draft ? h(Badge, { kind: "warn", title: "Введённые значения ещё не сохранены на сервере" }, "есть несохранённые изменения") : null,
  },
  h("div", { className: "form-row" },
    h(Field, { label: "Бюджет, USDT", hint: "от 10 до 100000" }, h(TextInput, { value: form.budget, onChange: (v) => setField("budget", v), name: "budget" })),
    h(Field, { label: "Мин. спред, %", hint: "от 0 до 100" }, h(TextInput, { value: form.min_spread_pct, onChange: (v) => setField("min_spread_pct", v), name: "min_spread_pct" })),
    h(Field, { label: "Резерв, б.п.", hint: "от бюджета, 0–100" }, h(TextInput, { value: form.buffer_bps, onChange: (v) => setField("buffer_bps", v), name: "buffer_bps" })),
    h(Field, { label: "Период автоскана, с", hint: "целое, 10–300" }, h(TextInput, { value: form.interval_sec, inputMode: "numeric", onChange: (v) => setField("interval_sec", v), name: "interval_sec" }))),
  h("h3", null, "Биржи и условные комиссии"),
  h(VenueHealth, { snap, clock, actions, editable: true, draft: form, setField }),
  h(ProbeLine, { snap, clock }),
  h("div", { className: "form-actions" },
    draft && snap && snap.rows && snap.rows.length && !busyOther
      ? h(ConfirmButton, {
        kind: "primary", label: "Сохранить настройки", busy: actions.busy === "config" ? "Сохранение…" : "",
        question: `Текущие кандидаты (${snap.rows.length}) будут очищены.`, confirmLabel: "Сохранить", onConfirm: save,
      })
      : h(Button, { kind: "primary", busy: actions.busy === "config" ? "Сохранение…" : "", disabled: busyOther || !draft, onClick: save }, "Сохранить настройки"),
    draft ? h(Button, { kind: "ghost", disabled: !!actions.busy, onClick: () => { setDraft(null); actions.clear(); } }, "Отменить изменения") : null,
    h("span", { className: "small muted" }, "Сохранение очищает текущий список кандидатов; следующий автоскан — через полный период.")));
}

export function SpotScreen({ poll }) {
  const tick = useNow();
  const snap = poll.data;
  const clock = serverNow(snap, poll.at, tick);
  const actions = useSpotActions(poll);
  const rows = (snap && snap.rows) || [];
  const cols = candidateColumns(snap, clock, { verify: actions.verify, busy: actions.busy });
  return h(Fragment, null,
    h("div", { className: "screen-head" },
      h("div", null,
        h("h1", null, "Спот"),
        h("p", { className: "lead" }, "Разница цен одной пары USDT между биржами: поиск по лучшим ценам, пересчёт пяти лучших по двум свежим стаканам с комиссиями и резервом.")),
      h("div", { className: "head-actions" },
        h(ScanButtons, { snap, actions }),
        h("a", { className: "btn ghost", href: "/api/spot/history.csv", download: "halvory-spot-observations.csv", title: "Все сохранённые наблюдения" },
          `CSV наблюдений${snap ? ` (${snap.history_count})` : ""}`))),
    h(Connection, { poll, now: tick, what: "Спотовый сканер" }),
    h(SpotStatusLine, { snap, clock }),
    h(Notice, { onClose: actions.clear }, actions.error),
    h(Notice, { kind: "ok", onClose: actions.clear }, actions.done),
    snap && snap.error ? h(Notice, { kind: "warn" }, snap.error) : null,
    h(Card, {
      title: `Кандидаты${rows.length ? ` (${rows.length}${snap.candidate_count > rows.length ? ` из ${snap.candidate_count}` : ""})` : ""}`,
      className: "wide",
    },
    h(SortTable, {
      id: "spot-candidates", columns: cols, rows, rowKey: (r) => r.id, scroll: true,
      rowClass: (r) => (r.anomaly ? "row-anomaly" : "") + (r.stale ? " row-stale" : ""),
      empty: !snap ? "Состояние сканера не получено." : snap.last_scan ? "Последний скан не нашёл кандидатов с заданным минимальным спредом." : "Сканирование ещё не выполнялось. Нажмите «Сканировать спот».",
    }),
    h("p", { className: "small muted footnote" },
      "Совпадение токена на двух биржах и возможность перевода между ними не проверяются. ",
      "Оценка — по лучшим ценам на весь бюджет; итог по стакану — для пяти лучших кандидатов. ",
      "Котировки старше 10 с и стаканы старше 5 с отмечены как устаревшие.")),
    h(SpotSettings, { snap, clock, actions }));
}
