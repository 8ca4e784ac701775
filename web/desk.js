// The workspace page: navigation and the research desk (overview, route
// card, journal, desk settings, LAN link, personal backup) beside the two
// scanner screens. Each screen is a hash route (#overview, #route/<key>,
// #journal, #desk-settings, #connectivity, #backup, #spot, #futures).
import {
  h, Fragment, usePoll, useNow, serverNow, postJSON, getJSON, useAction, useDraft, useStored, decText,
  fmtUsdt, fmtPrice, fmtQty, fmtPct, fmtFixed, fmtTime, fmtDateTime, fmtAge, fmtAgeShort, signClass, num, countText,
  Notice, ActionNote, Num, Badge, Connection, Button, ConfirmButton, Field, TextInput, Card, Stat, SortTable, ThemeToggle,
  Form, FilterBar, useFilter, passes, CopyButton, MiniBars, CsvLink, labelled,
} from "/platform.js";
import { SpotScreen, VENUE_KEYS, legName, HintMarks } from "/spot.js";
import { FuturesScreen, legLink, FUT_VENUES } from "/futures.js";

const React = window.React;
const { useState, useEffect, useRef } = React;

const NAV = [
  {
    group: "Рабочий стол",
    items: [
      { id: "overview", label: "Обзор рынка" },
      { id: "journal", label: "Журнал" },
      { id: "desk-settings", label: "Настройки стола" },
    ],
  },
  {
    group: "Рынок",
    items: [
      { id: "spot", label: "Спот" },
      { id: "futures", label: "Фьючерсы" },
    ],
  },
  {
    group: "Данные",
    items: [
      { id: "connectivity", label: "Сеть" },
      { id: "backup", label: "Копия" },
    ],
  },
  {
    group: "Виртуальная торговля",
    items: [{ href: "/practice/", label: "Практика" }],
  },
];
const SCREENS = new Set(NAV.flatMap((g) => g.items.filter((i) => i.id).map((i) => i.id)));

const VENUE_NAMES = {
  bybit: "Bybit", okx: "OKX", mexc: "MEXC", binance: "Binance", kucoin: "KuCoin",
  bitget: "Bitget", gate: "Gate", kraken: "Kraken", bingx: "BingX",
};
const STREAM_VENUES = ["bybit", "binance", "okx"];
const KIND_NAMES = { spot: "спот–спот", "futures-futures": "фьюч.–фьюч.", "spot-futures": "спот–фьюч." };
const venueOf = (label) => String(label || "").split(":")[0];
const isSpotLeg = (label) => String(label || "").endsWith(":spot");

function currentRoute() {
  const raw = window.location.hash.replace(/^#\/?/, "");
  if (raw.startsWith("route/")) {
    let id = "";
    try { id = decodeURIComponent(raw.slice(6)); } catch { id = ""; }
    if (id) return { screen: "route", id };
  }
  return { screen: SCREENS.has(raw) ? raw : "overview", id: "" };
}

function useRoute() {
  const [route, setRoute] = useState(currentRoute);
  useEffect(() => {
    const on = () => { setRoute(currentRoute()); window.scrollTo(0, 0); };
    window.addEventListener("hashchange", on);
    return () => window.removeEventListener("hashchange", on);
  }, []);
  return route;
}

const routeHref = (id) => "#route/" + encodeURIComponent(id);

// "spot-futures:SOLUSDT:okx:spot:okx" → "SOLUSDT OKX спот → OKX".
function routeName(key) {
  const p = String(key || "").split(":");
  const legs = [];
  for (let i = 2; i < p.length; i++) {
    if (p[i + 1] === "spot") { legs.push(p[i] + ":spot"); i++; } else legs.push(p[i]);
  }
  return legs.length === 2 ? `${p[1]} ${legName(legs[0])} → ${legName(legs[1])}` : key;
}

// Offline rule of a linked installation: an error, or no success for 10 s.
function linkOffline(conn, clock) {
  if (!conn || !conn.linked) return false;
  return !!conn.error || !conn.last_ok || clock - conn.last_ok > 10000;
}

function Header({ route, desk, spot, futures }) {
  const busy = { overview: desk && desk.scanning, spot: spot && spot.scanning, futures: futures && futures.scanning };
  const open = ((desk && desk.positions) || []).filter((p) => p.closed === null || p.closed === undefined).length;
  return h("header", { className: "topbar" },
    h("div", { className: "brand" }, h("span", { className: "brand-name" }, "Quorvantis"), h("span", { className: "brand-sub" }, "только чтение рынка")),
    h("nav", { className: "nav", "aria-label": "Разделы" },
      NAV.map((g) => h("div", { className: "nav-group", key: g.group, role: "group", "aria-label": g.group },
        g.items.map((i) => i.id
          ? h("a", { key: i.id, href: "#" + i.id, className: "nav-item" + (route === i.id ? " active" : ""), "aria-current": route === i.id ? "page" : undefined },
            i.label,
            busy[i.id] ? h("span", { className: "dot run", title: "идёт проход или скан" }) : null,
            i.id === "journal" && open ? h("span", { className: "nav-count", title: "открытых записей" }, open) : null)
          : h("a", { key: i.href, href: i.href, className: "nav-item nav-out" }, i.label))))),
    h("div", { className: "topbar-end" }, h(ThemeToggle)));
}

// ---------------------------------------------------------------- labels

// Screen labels of the desk settings; a refusal naming a key shows these.
const DESK_LABELS = {
  mode: "Режим", budget: "Бюджет, USDT", symbols: "Контракты прохода", exchanges: "Биржи прохода",
  buy_exchanges: "Биржи покупки", sell_exchanges: "Биржи продажи", blacklist: "Исключённые инструменты",
  favorites: "Избранное", only_favorites: "Только избранное", hide_unconfirmed: "Скрывать неподтверждённые",
  min_result: "Мин. итог, USDT", min_notional: "Мин. объём покупки, USDT", interval_sec: "Интервал автопроходов, с",
  spot_fees: "Комиссии спота, б.п.", future_fees: "Комиссии фьючерсов, б.п.", alert_min_result: "Сигнал от итога, USDT",
  alert_hold_sec: "Удержание условия, с", alert_cooldown_sec: "Пауза между сигналами, с",
  alert_disappear: "Сигнал об исчезновении", alert_funding_change_bps: "Изменение funding, б.п./ч",
  scenario: "Сценарий", qty: "Количество", buy_entry: "Вход покупки", sell_entry: "Вход продажи", entry_fees: "Комиссии входа, USDT",
  buy_exit: "Выход покупки", sell_exit: "Выход продажи", exit_fees: "Комиссии выхода, USDT", funding_net: "Funding итого, USDT",
  other_costs: "Прочие расходы, USDT", note: "Заметка",
};

// Bounds of the numeric settings, as the server's range message writes them.
const BOUNDS = {
  budget: ["10", "100000"], min_result: ["-100000", "100000"], min_notional: ["0", "100000"],
  alert_min_result: ["0", "100000"], alert_funding_change_bps: ["0", "100"], interval_sec: ["15", "600"],
  alert_hold_sec: ["0", "3600"], alert_cooldown_sec: ["30", "86400"],
};

// "Числовое значение: допустимо от 15 до 600." names no field; when exactly
// one of the sent fields has those bounds, its label stands in.
function rangeLabelled(message, sent) {
  const m = /^Числовое значение: допустимо от (\S+) до (\S+?)\.$/.exec(message || "");
  if (!m) return message;
  const keys = Object.keys(sent).filter((k) => BOUNDS[k] && BOUNDS[k][0] === m[1] && BOUNDS[k][1] === m[2]);
  return keys.length === 1 ? DESK_LABELS[keys[0]] + message.slice("Числовое значение".length) : message;
}

// ---------------------------------------------------------------- actions

// Desk actions: the answer is the desk snapshot (put in place of the polled
// one) unless `keep` says otherwise.
function useDeskActions(poll) {
  const act = useAction();
  const post = (name, path, body, ok) => act.run(name, async () => {
    let answer;
    try {
      answer = await postJSON(path, body);
    } catch (e) {
      e.message = rangeLabelled(e.message, body || {});
      throw e;
    }
    if (answer && Array.isArray(answer.rows)) poll.put(answer);
    return answer;
  }, ok);
  const scanning = !!(poll.data && poll.data.scanning);
  const { error, clear } = act;
  useEffect(() => {
    if (!scanning && /^(Проход уже выполняется|Дождитесь окончания прохода)/.test(error)) clear();
  }, [scanning]); // eslint-disable-line
  return {
    ...act,
    post,
    scan: () => post("scan", "/api/desk/scan", {}),
    start: () => post("auto", "/api/desk/start", {}, "Автопроходы включены."),
    stop: () => post("auto", "/api/desk/stop", {}, "Автопроходы выключены."),
    config: (name, body, ok) => post(name, "/api/desk/config", body, ok),
  };
}

// ---------------------------------------------------------------- small parts

const usdt = (v, cls = "") => h(Num, { text: fmtUsdt(v), exact: v, className: cls });

function ConfirmMarks({ row }) {
  const marks = [];
  marks.push(row.confirmed
    ? h(Badge, { key: "c", kind: "pos", title: "Итог пересчитан по двум свежим стаканам не дольше 5 с назад" }, "✓ подтверждено")
    : h(Badge, { key: "c", kind: "muted", title: "Нет свежего пересчёта по стаканам (старше 5 с или не выполнен)" }, "не подтверждено"));
  if (row.transport === "websocket") marks.push(h(Badge, { key: "w", kind: "run", title: "Пересчитано по потоку двух ног" }, "поток"));
  if (row.anomaly) marks.push(h(Badge, { key: "a", kind: "warn", title: "Спред подозрительно велик: проверьте, один ли это актив" }, "аномалия"));
  if (row.kind === "spot") {
    marks.push(h(Badge, { key: "i", kind: row.identity_verified ? "pos" : "muted", title: "Актив на обеих биржах сверен" }, row.identity_verified ? "актив ✓" : "актив ?"));
    marks.push(h(Badge, { key: "t", kind: row.transfer_verified ? "pos" : "muted", title: "Перевод между биржами сверен" }, row.transfer_verified ? "перевод ✓" : "перевод ?"));
  }
  const err = row.error || row.depth_error;
  if (err === BOOK_TIME_MISSING && untimed(row).length) marks.push(h("span", { key: "e", className: "small muted", title: `${err} Стакан ${untimed(row).map((v) => VENUE_NAMES[v]).join(", ")} приходит без времени биржи, поэтому эта связка не пересчитывается по стакану.` }, "без проверки стакана"));
  else if (err) marks.push(h("span", { key: "e", className: "small neg-text wrap" }, err));
  return h("span", { className: "marks" }, marks);
}

const millions = (v) => (v === null || v === undefined ? "—" : fmtFixed(num(v) / 1e6, 1));

// Venues whose books carry no venue time: such legs are never re-priced, which
// is said quietly per row and once above the table.
const NO_BOOK_TIME = ["binance", "kraken"];
const BOOK_TIME_MISSING = "Нет свежего времени источника стакана.";
const untimed = (row) => [row.buy, row.sell].map(venueOf).filter((v, i, a) => NO_BOOK_TIME.includes(v) && a.indexOf(v) === i);

function resultOf(row) { return row && row.depth ? row.depth.result : null; }
function spreadOf(row) { return row && row.depth && row.depth.spread_pct !== undefined ? row.depth.spread_pct : row ? row.spread_pct : null; }

function fmtSeconds(s) {
  const n = num(s);
  if (Number.isNaN(n)) return "—";
  if (n < 60) return `${Math.floor(n)} с`;
  if (n < 3600) return `${Math.floor(n / 60)} мин ${Math.floor(n % 60)} с`;
  return `${Math.floor(n / 3600)} ч ${Math.floor((n % 3600) / 60)} мин`;
}

function Legs({ row }) {
  return h("span", { className: "legs" }, legLink(row.buy, row.symbol), " → ", legLink(row.sell, row.symbol));
}

// ---------------------------------------------------------------- overview

function deskColumns({ toggleFavorite, favBusy, clock }) {
  return [
    {
      key: "sym", label: "Пара", sort: (r) => r.symbol, firstDir: "asc",
      title: "Сортировка по паре; «держится» — сколько секунд связка проходит условия сигнала",
      cell: (r) => h("div", { className: "stack" },
        h("span", { className: "sym" }, h("span", { className: "strong" }, r.symbol), h(CopyButton, { text: r.symbol })),
        h("span", { className: "small muted" }, KIND_NAMES[r.kind] || r.kind),
        h("span", { className: "small muted nowrap", title: `Условие держится с учётом пауз до двух интервалов; замер ${fmtTime(r.observed_at)}` },
          r.observed_seconds ? `держится ${fmtSeconds(r.observed_seconds)} · ` : "", "замер ", fmtAgeShort(clock - r.observed_at))),
    },
    { key: "legs", label: "Купить → продать", cell: (r) => h(Legs, { row: r }) },
    {
      key: "spread", label: "Спред", className: "num", sort: (r) => num(spreadOf(r)),
      cell: (r) => h(Num, { text: fmtPct(spreadOf(r), 3), exact: spreadOf(r) }),
    },
    {
      key: "result", label: "Итог, USDT", className: "num", sort: (r) => num(resultOf(r)),
      cell: (r) => r.depth
        ? h("div", { className: "stack" }, usdt(r.depth.result, "strong " + signClass(r.depth.result)),
          h("span", { className: "small muted", title: "Стоимость покупки по стакану" }, "на ", fmtUsdt(r.depth.buy_cost)))
        : h("span", { className: "muted small" }, "нет стакана"),
    },
    {
      key: "funding", label: "Funding, USDT/ч", className: "num", sort: (r) => num(r.funding_net_hourly),
      cell: (r) => r.funding_net_hourly === null || r.funding_net_hourly === undefined
        ? h("span", { className: "muted", title: r.kind === "spot" ? "Спотовые ноги без funding" : "Котировка funding старше 30 с или неполная" }, "—")
        : h(Num, { text: fmtFixed(r.funding_net_hourly, 4), exact: r.funding_net_hourly, className: signClass(r.funding_net_hourly) }),
    },
    { key: "marks", label: "Отметки", cell: (r) => h(ConfirmMarks, { row: r }) },
    {
      key: "act", label: "", className: "act",
      cell: (r) => h("div", { className: "row-actions nowrap" },
        h("button", {
          type: "button", className: "star" + (r.favorite ? " on" : ""), "aria-pressed": !!r.favorite, disabled: !!favBusy,
          title: r.favorite ? "Убрать из избранного" : "В избранное", "aria-label": (r.favorite ? "Убрать из избранного " : "В избранное ") + r.symbol,
          onClick: () => toggleFavorite(r.id),
        }, r.favorite ? "★" : "☆"),
        h(Button, { kind: "small", title: "Карточка связки: история, проверка, поток, журнал (↑/↓ — другие строки)", onClick: () => { window.location.hash = routeHref(r.id); } }, "Карточка")),
    },
  ];
}

// What the desk filters hide, said plainly next to the counts.
function hiddenBy(config) {
  if (!config) return [];
  const out = [];
  if (config.hide_unconfirmed) out.push("неподтверждённые (старше 5 с после прохода)");
  if (config.only_favorites) out.push("не из избранного");
  if ((config.blacklist || []).length) out.push(`исключённые (${config.blacklist.length})`);
  if (num(config.min_result) > -100000 && num(config.min_result) !== 0) out.push(`итог ниже ${fmtUsdt(config.min_result)} USDT`);
  else if (num(config.min_result) === 0) out.push("итог ниже 0 USDT");
  if (num(config.min_notional) > 0) out.push(`покупка дешевле ${fmtUsdt(config.min_notional)} USDT`);
  if ((config.buy_exchanges || []).length < VENUE_KEYS.length || (config.sell_exchanges || []).length < VENUE_KEYS.length) out.push("биржи вне списков покупки и продажи");
  return out;
}

const EVENT_KINDS = {
  opportunity: ["pos", "сигнал"], disappeared: ["warn", "пропал"], funding: ["run", "funding"], connection: ["neg", "данные"],
};

function EventFeed({ events }) {
  if (!events || events.length === 0) return h("p", { className: "muted small" }, "Событий пока нет: сигналы появятся после проходов.");
  return h("ol", { className: "events" }, events.map((e) => {
    const [kind, name] = EVENT_KINDS[e.kind] || ["muted", e.kind];
    return h("li", { key: e.id, className: "event" },
      h("div", { className: "event-head" },
        h("span", { className: "small muted", title: fmtDateTime(e.time) }, fmtTime(e.time)),
        h(Badge, { kind }, name),
        h("span", { className: "strong" }, e.title)),
      h("div", { className: "small" }, e.text),
      e.route ? h("a", { className: "small", href: routeHref(e.route) }, "Карточка: ", routeName(e.route)) : null);
  }));
}

function ModeSwitch({ config, actions }) {
  const mode = config ? config.mode : "";
  return h("div", { className: "segmented", role: "group", "aria-label": "Режим прохода" },
    [["spot", "Спот"], ["futures", "Фьючерсы"]].map(([k, label]) => h("button", {
      key: k, type: "button", className: "seg" + (mode === k ? " on" : ""), "aria-pressed": mode === k,
      disabled: !config || !!actions.busy,
      onClick: () => mode !== k && actions.config("mode", { mode: k }, `Режим: ${label.toLowerCase()}. Результаты очищены до следующего прохода.`),
    }, label)));
}

function AutoPasses({ desk, actions }) {
  const [draft, setDraft] = useDraft("desk-interval");
  const interval = draft ?? String((desk && desk.config && desk.config.interval_sec) || "");
  const save = async () => {
    const ok = await actions.config("interval", { interval_sec: decText(interval) }, "Интервал сохранён.");
    if (ok) setDraft(null);
  };
  return h(Form, { className: "auto-passes", label: "Автопроходы" },
    desk && desk.enabled
      ? h(Button, { kind: "on", busy: actions.busy === "auto" ? "Выключение…" : "", disabled: !!actions.busy && actions.busy !== "scan", onClick: actions.stop, title: "Выключить автоматические проходы" }, "Автопроходы: вкл.")
      : h(Button, { busy: actions.busy === "auto" ? "Включение…" : "", disabled: !desk || (!!actions.busy && actions.busy !== "scan"), onClick: actions.start, title: "Включить автоматические проходы" }, "Автопроходы: выкл."),
    h("label", { className: "inline-field" }, h("span", null, "каждые"),
      h(TextInput, { value: interval, onChange: setDraft, name: "interval_sec", inputMode: "numeric", className: "input-short", "aria-label": "Интервал автопроходов, с" }),
      h("span", null, "с")),
    h(Button, { kind: "small", submit: true, disabled: draft === null || !!actions.busy, busy: actions.busy === "interval" ? "…" : "", onClick: save, title: "от 15 до 600 с" }, "Задать"));
}

function DeskStatus({ desk, clock }) {
  if (!desk) return null;
  const interval = (desk.config && desk.config.interval_sec) || 30;
  return h("div", { className: "statusline" },
    desk.scanning ? h(Badge, { kind: "run" }, "идёт проход…") : null,
    desk.last_attempt
      ? h("span", { className: "fresh", title: fmtDateTime(desk.last_attempt) }, `последний проход ${fmtTime(desk.last_attempt)} · ${fmtAge(clock - desk.last_attempt)}`)
      : h("span", { className: "fresh fresh-none" }, "проходов ещё не было"),
    desk.enabled ? h(Badge, { kind: "pos", title: "Следующий проход начинается через интервал после конца предыдущего" }, `автопроходы каждые ${interval} с`) : h(Badge, { kind: "muted" }, "автопроходы выключены"),
    h("span", { className: "muted" }, `режим: ${desk.config && desk.config.mode === "spot" ? "спот" : "фьючерсы"} · бюджет ${fmtUsdt(desk.config && desk.config.budget)} USDT · точек истории ${desk.history_count ?? 0}`));
}

function Overview({ poll, clock }) {
  const desk = poll.data;
  const actions = useDeskActions(poll);
  const [filter, setFilter] = useFilter("desk");
  const config = desk && desk.config;
  const rows = (desk && desk.rows) || [];
  const shown = rows.filter((r) => passes(filter, r, { symbol: (x) => x.symbol, venues: (x) => [venueOf(x.buy), venueOf(x.sell)], value: resultOf }));
  const toggleFavorite = (id) => {
    const fav = (config && config.favorites) || [];
    const next = fav.includes(id) ? fav.filter((x) => x !== id) : [...fav, id];
    actions.config("fav", { favorites: next });
  };
  const hidden = hiddenBy(config);
  const untimedVenues = [...new Set(rows.filter((r) => (r.error || r.depth_error) === BOOK_TIME_MISSING).flatMap(untimed))];
  const all = desk ? desk.all_count : 0;
  const recent = ((desk && desk.recent_routes) || []).slice(0, 12);
  const live = desk && desk.live;

  return h(Fragment, null,
    h("div", { className: "screen-head" },
      h("div", null,
        h("h1", null, "Обзор рынка"),
        h("p", { className: "lead" }, "Рабочий стол: проходы, сигналы и журнал в одном месте. Только публичные данные; ордера не выставляются.")),
      h("div", { className: "head-actions" },
        h(ModeSwitch, { config, actions }),
        h(Button, {
          kind: "primary", busy: actions.busy === "scan" || (desk && desk.scanning) ? "Проход…" : "", disabled: !desk || !!actions.busy,
          title: desk && desk.scanning && actions.busy !== "scan" ? "Проход уже идёт (автопроход или другое окно)" : "Один проход сейчас", onClick: actions.scan,
        }, "Проход сейчас"),
        h(AutoPasses, { desk, actions }))),
    h(Connection, { poll, now: clock, what: "Рабочий стол" }),
    h(ActionNote, { act: actions, which: ["scan", "auto", "interval", "mode", "fav", "hide"], labels: DESK_LABELS }),
    h(DeskStatus, { desk, clock }),
    desk && desk.error ? h(Notice, { kind: "warn" }, "Последний проход: ", desk.error) : null,
    h("div", { className: "desk-grid" },
      h(Card, { title: "Связки", className: "desk-rows" },
        h("p", { className: "small counts", role: "status" },
          desk ? `Показано ${countText(shown.length, "связка", "связки", "связок")} из ${all}` : "",
          desk && all > rows.length ? ` · фильтры стола скрывают ${all - rows.length}` : "",
          desk && all > rows.length && hidden.length ? `: ${hidden.join(", ")}` : "",
          desk && all > rows.length ? " " : "",
          desk && all > rows.length ? h("a", { href: "#desk-settings" }, "Настройки фильтров") : null),
        config ? h("label", { className: "check small quick-toggle" },
          h("input", { type: "checkbox", name: "show_unconfirmed", checked: !config.hide_unconfirmed, disabled: !!actions.busy,
            onChange: (e) => actions.config("hide", { hide_unconfirmed: !e.target.checked }) }),
          "показывать неподтверждённые (без свежего пересчёта по стакану)") : null,
        untimedVenues.length ? h("p", { className: "small muted untimed-note" }, `${untimedVenues.map((v) => VENUE_NAMES[v]).join(", ")}: стакан без времени биржи — связки с этими ногами не пересчитываются по стакану.`) : null,
        h(FilterBar, { filter, setFilter, venues: VENUE_KEYS.map((k) => [k, VENUE_NAMES[k]]), minLabel: "Мин. итог, USDT", shown: shown.length, total: rows.length }),
        h(SortTable, {
          id: "desk-rows", columns: deskColumns({ toggleFavorite, favBusy: actions.busy, clock }), rows: shown, rowKey: (r) => r.id, rowActions: true,
          rowClass: (r) => (r.transport === "websocket" ? "row-live" : "") + (r.confirmed ? "" : " row-unconfirmed"),
          empty: !desk ? "Состояние стола не получено." : desk.scanning ? "Идёт проход…"
            : rows.length ? "Ни одна связка не подходит под фильтр."
              : all ? "Все связки скрыты фильтрами стола." : desk.last_attempt ? "Проход не нашёл связок." : "Проходов ещё не было: нажмите «Проход сейчас».",
        }),
        live && live.row ? h("p", { className: "small" }, h(Badge, { kind: "run" }, "поток"), " Связка ", h("a", { href: routeHref(desk.live_id) }, live.row.symbol), " пересчитывается по потоку двух ног каждую секунду.") : null),
      h("div", { className: "desk-side" },
        h(Card, { title: "События", className: "desk-events" }, h(EventFeed, { events: desk && desk.events })),
        h(Card, { title: "Недавние связки", className: "desk-recent" },
          recent.length === 0 ? h("p", { className: "muted small" }, "Связки появятся после первого прохода.")
            : h("ul", { className: "recent" }, recent.map((r) => h("li", { key: r.id },
              h("a", { href: routeHref(r.id) }, r.symbol), " ",
              h("span", { className: "small muted" }, `${legName(r.buy)} → ${legName(r.sell)}`), " ",
              r.result === null ? h("span", { className: "small muted" }, "без стакана") : h(Num, { text: fmtUsdt(r.result), exact: r.result, unit: "USDT", className: "small " + signClass(r.result) }),
              " ", h("span", { className: "small muted" }, fmtAgeShort(clock - r.time)))))))));
}

// ---------------------------------------------------------------- charts

// A line over time of one series of the route history; gaps (null) break it.
function SeriesChart({ points, pick, label, format, unit }) {
  const W = 320; const H = 80;
  const ps = (points || []).map((p) => ({ time: p.time, v: num(pick(p)) }));
  const vals = ps.filter((p) => !Number.isNaN(p.v));
  if (vals.length === 0) return h("div", { className: "series" }, h("div", { className: "series-head small" }, h("span", { className: "strong" }, label)), h("div", { className: "chart-empty small muted" }, "нет значений"));
  const t0 = ps[0].time; const t1 = ps[ps.length - 1].time;
  // The series' own range (a flat series sits mid-height); the zero line only when crossed.
  let lo = Math.min(...vals.map((p) => p.v)); let hi = Math.max(...vals.map((p) => p.v));
  if (hi === lo) { const d = Math.abs(hi) * 0.01 || 1; hi += d; lo -= d; }
  const padY = (hi - lo) * 0.08; hi += padY; lo -= padY;
  const px = (t) => (t1 === t0 ? W / 2 : ((t - t0) / (t1 - t0)) * W);
  const py = (v) => H - 3 - ((v - lo) / (hi - lo)) * (H - 6);
  const segs = []; let cur = [];
  for (const p of ps) {
    if (Number.isNaN(p.v)) { if (cur.length) segs.push(cur); cur = []; } else cur.push(p);
  }
  if (cur.length) segs.push(cur);
  const last = vals[vals.length - 1];
  return h("div", { className: "series" },
    h("div", { className: "series-head small" }, h("span", { className: "strong" }, label),
      h("span", { className: signClass(last.v) }, "сейчас ", format(last.v), unit ? " " + unit : "")),
    h("svg", { viewBox: `0 0 ${W} ${H}`, preserveAspectRatio: "none", role: "img", "aria-label": `${label}: ${vals.length} точек` },
      lo < 0 && hi > 0 ? h("line", { x1: 0, x2: W, y1: py(0), y2: py(0), className: "mini-axis" }) : null,
      segs.map((s, i) => s.length === 1
        ? h("line", { key: i, x1: px(s[0].time), x2: px(s[0].time), y1: py(s[0].v), y2: py(s[0].v), className: "series-dot", vectorEffect: "non-scaling-stroke" })
        : h("polyline", { key: i, points: s.map((p) => `${px(p.time).toFixed(1)},${py(p.v).toFixed(1)}`).join(" "), className: "series-line", fill: "none", vectorEffect: "non-scaling-stroke" }))),
    h("div", { className: "chart-time small muted" },
      h("span", null, fmtTime(t0)), h("span", null, `мин. ${format(Math.min(...vals.map((p) => p.v)))} · макс. ${format(Math.max(...vals.map((p) => p.v)))}`), h("span", null, fmtTime(t1))));
}

function HistoryCharts({ history }) {
  const n = (history || []).length;
  return h(Card, { title: "История связки", className: "route-history", actions: h("span", { className: "small muted" }, countText(n, "точка", "точки", "точек")) },
    n === 0 ? h("p", { className: "muted small" }, "Точек истории нет: они записываются при каждом проходе.")
      : h("div", { className: "series-grid" },
        h(SeriesChart, { points: history, pick: (p) => p.result, label: "Итог по стакану", format: fmtUsdt, unit: "USDT" }),
        h(SeriesChart, { points: history, pick: (p) => p.spread, label: "Спред", format: (v) => fmtPct(v, 3) }),
        h(SeriesChart, { points: history, pick: (p) => p.funding_net_hourly, label: "Funding", format: (v) => fmtFixed(v, 4), unit: "USDT/ч" })));
}

// ---------------------------------------------------------------- route card

const REVIEW_FLAGS = [
  ["identity", "Актив тот же", "Тикер, контракт и сеть совпадают на обеих биржах"],
  ["inventory", "Запас на обеих ногах", "Есть чем купить и что продать без перевода"],
  ["network", "Сеть перевода", "Сеть открыта и одинакова на обеих биржах"],
  ["deposit_withdrawal", "Ввод и вывод открыты", "Депозит и вывод монеты не приостановлены"],
];

// Whether the venues' coin lists say anything of the route (else no line).
const knownHints = (row) => !!row.hints && (row.hints.identity !== "unknown" || row.hints.transfer !== "unknown");

function ReviewCard({ row, onSaved }) {
  const id = row.id;
  const review = row.review;
  const [draft, setDraft] = useDraft("review:" + id);
  const act = useAction();
  const base = {
    identity: !!(review && review.identity), inventory: !!(review && review.inventory), network: !!(review && review.network),
    deposit_withdrawal: !!(review && review.deposit_withdrawal), note: (review && review.note) || "",
  };
  const value = { ...base, ...(draft || {}) };
  const set = (k, v) => setDraft({ ...(draft || {}), [k]: v });
  const save = () => act.run("review", async () => {
    const d = await postJSON("/api/desk/review", { id, ...value });
    setDraft(null);
    onSaved(d);
    return d;
  }, "Отметки сохранены.");
  const all = REVIEW_FLAGS.every(([k]) => value[k]);
  return h(Card, { title: "Проверка связки", className: "route-review" },
    review
      ? (review.expired
        ? h(Notice, { kind: "warn" }, `Отметки от ${fmtDateTime(review.time)} старше 24 часов — проверьте всё заново перед входом.`)
        : h("p", { className: "small muted" }, `Сохранено ${fmtDateTime(review.time)}; действительно 24 часа.`))
      : h("p", { className: "small muted" }, "Отметки ещё не сохранялись. Они хранятся только у вас и действуют 24 часа."),
    knownHints(row) ? h("div", { className: "review-hints small" },
      h("span", { className: "muted" }, "По спискам монет бирж:"), h("span", { className: "marks" }, h(HintMarks, { row }))) : null,
    h(Form, { label: "Проверка связки" },
      h("div", { className: "checklist" }, REVIEW_FLAGS.map(([k, label, hint]) => h("label", { key: k, className: "check-row" },
        h("input", { type: "checkbox", name: k, checked: value[k], onChange: (e) => set(k, e.target.checked) }),
        h("span", null, h("span", { className: "strong" }, label), h("br"), h("span", { className: "small muted" }, hint))))),
      h(Field, { label: "Заметка", hint: `${value.note.length} из 500 символов`, wide: true },
        h("textarea", { name: "review_note", rows: 2, maxLength: 600, value: value.note, onChange: (e) => set("note", e.target.value) })),
      h("div", { className: "form-actions" },
        h(Button, { kind: "primary", submit: true, busy: act.busy ? "Сохранение…" : "", onClick: save }, "Сохранить отметки"),
        all ? h(Badge, { kind: "pos" }, "все четыре пункта") : h(Badge, { kind: "muted" }, "не все пункты отмечены")),
      h(ActionNote, { act, which: "review", labels: DESK_LABELS })));
}

function LegState({ leg, label, live }) {
  const err = live && live.errors ? live.errors[leg] : "";
  const venue = venueOf(label);
  let state;
  if (err) state = h("span", { className: "neg-text small wrap" }, err);
  else if (!STREAM_VENUES.includes(venue)) state = h("span", { className: "muted small" }, "без потока");
  else if (live && live.row) state = h(Badge, { kind: "pos" }, "поток идёт");
  else state = h(Badge, { kind: "run" }, "ждём полный снимок…");
  return h("div", { className: "leg-state" }, h("span", { className: "strong" }, leg === "buy" ? "Покупка: " : "Продажа: ", legName(label)), " ", state);
}

function LiveCard({ row, desk, actions, clock }) {
  const mine = desk && desk.live_id === row.id;
  const live = mine ? desk.live : null;
  const lr = live && live.row;
  const unsupported = [row.buy, row.sell].filter((l) => !STREAM_VENUES.includes(venueOf(l)));
  const other = desk && desk.live_id && !mine;
  return h(Card, { title: "Поток двух ног", className: "route-live" + (lr ? " live-on" : "") },
    h("p", { className: "small muted" }, "Стаканы обеих ног по WebSocket; связка пересчитывается каждую секунду. Только Bybit, Binance и OKX."),
    unsupported.length ? h("p", { className: "small warn-text" }, `Без потока: ${unsupported.map(legName).join(", ")} — эта нога остаётся в REST-обзоре.`) : null,
    other ? h("p", { className: "small muted" }, "Сейчас в потоке другая связка: ", h("a", { href: routeHref(desk.live_id) }, "открыть"), "; запуск здесь остановит её.") : null,
    h("div", { className: "form-actions" },
      mine
        ? h(Button, { busy: actions.busy === "unwatch" ? "Остановка…" : "", onClick: () => actions.post("unwatch", "/api/desk/unwatch", {}, "Поток остановлен.") }, "Остановить поток")
        : h(Button, { kind: "primary", busy: actions.busy === "watch" ? "Запуск…" : "", disabled: !!actions.busy, onClick: () => actions.post("watch", "/api/desk/watch", { id: row.id }) }, "Смотреть поток")),
    h(ActionNote, { act: actions, which: ["watch", "unwatch"] }),
    mine && live ? h(Fragment, null,
      h("div", { className: "legs-state" }, h(LegState, { leg: "buy", label: row.buy, live }), h(LegState, { leg: "sell", label: row.sell, live })),
      lr && lr.depth
        ? h("div", { className: "stats live-row", role: "status" },
          h(Stat, { label: "Итог, USDT", value: fmtUsdt(lr.depth.result), title: lr.depth.result, className: signClass(lr.depth.result), sub: `на ${fmtUsdt(lr.depth.buy_cost)} USDT` }),
          h(Stat, { label: "Спред", value: fmtPct(lr.depth.spread_pct, 3), title: lr.depth.spread_pct }),
          h(Stat, { label: "Цена покупки", value: fmtPrice(lr.depth.buy_vwap, row.depth && row.depth.buy_vwap), title: lr.depth.buy_vwap }),
          h(Stat, { label: "Цена продажи", value: fmtPrice(lr.depth.sell_vwap, row.depth && row.depth.sell_vwap), title: lr.depth.sell_vwap }),
          h(Stat, { label: "Пересчитано", value: fmtTime(lr.observed_at), sub: fmtAge(clock - lr.observed_at) }))
        : h("p", { className: "small muted" }, "Пересчёта пока нет: нужны свежие полные снимки обеих ног."),
      h("p", { className: "small muted" }, live.note)) : null);
}

function ContextCard({ row }) {
  const [ctx, setCtx] = useState(null);
  const act = useAction();
  const load = () => act.run("context", async () => {
    const c = await postJSON("/api/desk/context", { id: row.id });
    setCtx(c);
    return c;
  });
  const perp = [row.buy, row.sell].some((l) => !isSpotLeg(l));
  const leg = (side, label) => {
    const l = ctx && ctx.legs ? ctx.legs[side] : null;
    if (!l) return null;
    if (l.market === "spot") return h("div", { key: side, className: "ctx-leg" }, h("div", { className: "strong" }, legName(label)), h("p", { className: "small muted" }, "Спотовая нога: funding и открытого интереса нет."));
    const hist = (l.history || []).map((p) => ({ time: p.time, value: num(p.rate) * 100 }));
    return h("div", { key: side, className: "ctx-leg" },
      h("div", { className: "strong" }, legName(label)),
      h("div", { className: "stats" },
        h(Stat, { label: "Открытый интерес", value: millions(l.open_interest_usdt), title: l.open_interest_usdt, sub: "млн USDT" }),
        h(Stat, { label: "Оборот за 24 ч", value: millions(l.volume_24h_usdt), title: l.volume_24h_usdt, sub: "млн USDT" })),
      h("div", { className: "small muted" }, `Ставки funding за 7 дней (${hist.length}):`),
      h(MiniBars, { points: hist, width: 300, height: 44, label: `Funding ${legName(label)} за 7 дней, %`, format: (v) => fmtPct(v, 4) }),
      h("div", { className: "small muted" }, "получено ", fmtTime(l.received)));
  };
  return h(Card, { title: "Контекст рынка", className: "route-context" },
    !perp ? h("p", { className: "small muted" }, "Обе ноги спотовые: funding и открытого интереса нет.") : null,
    h("div", { className: "form-actions" },
      h(Button, { busy: act.busy ? "Загрузка…" : "", disabled: !perp, onClick: load }, ctx ? "Обновить контекст" : "Загрузить контекст")),
    h(ActionNote, { act, which: "context" }),
    ctx ? h(Fragment, null, h("div", { className: "ctx-legs" }, leg("buy", row.buy), leg("sell", row.sell)), h("p", { className: "small muted" }, ctx.note)) : null);
}

// Fields of a small decimal form kept as a draft per route.
function useFields(key, defaults) {
  const [draft, setDraft] = useDraft(key);
  const value = { ...defaults, ...(draft || {}) };
  const set = (k, v) => setDraft({ ...(draft || {}), [k]: v });
  return [value, set, () => setDraft(null)];
}

function numField(value, set, k, label, hint) {
  return h(Field, { key: k, label, hint }, h(TextInput, { value: value[k], onChange: (v) => set(k, v), name: k }));
}

function entryDefaults(row) {
  const d = row.depth || {};
  return { qty: d.qty || "", buy_entry: d.buy_vwap || "", sell_entry: d.sell_vwap || "" };
}

function ProjectionCard({ row }) {
  const [value, set] = useFields("projection:" + row.id, {
    ...entryDefaults(row), buy_fee_bps: row.buy_fee_bps || "0", sell_fee_bps: row.sell_fee_bps || "0",
    funding_net: "", other_costs: "", buy_exit: "", sell_exit: "", funding_per_period: "",
  });
  const [result, setResult] = useState(null);
  const act = useAction();
  const run = () => act.run("projection", async () => {
    const body = {};
    for (const [k, v] of Object.entries(value)) if (String(v).trim() !== "") body[k] = decText(v);
    const r = await postJSON("/api/desk/projection", body);
    setResult(r);
    return r;
  });
  return h(Card, { title: "Расчёт цикла", className: "route-projection" },
    h("p", { className: "small muted" }, "Вход на двух рынках и выход по ценам, которые вы задаёте сами. Ничего не сохраняется."),
    h(Form, { label: "Расчёт цикла" },
      h("div", { className: "form-grid" },
        numField(value, set, "qty", "Количество, монет"),
        numField(value, set, "buy_entry", "Вход покупки"),
        numField(value, set, "sell_entry", "Вход продажи"),
        numField(value, set, "buy_fee_bps", "Комиссия покупки, б.п."),
        numField(value, set, "sell_fee_bps", "Комиссия продажи, б.п."),
        numField(value, set, "buy_exit", "Выход покупки", "цена продажи купленного"),
        numField(value, set, "sell_exit", "Выход продажи", "цена откупа проданного"),
        numField(value, set, "funding_net", "Funding итого, USDT"),
        numField(value, set, "other_costs", "Прочие расходы, USDT"),
        numField(value, set, "funding_per_period", "Funding за период, USDT", "для точки безубыточности")),
      h("div", { className: "form-actions" }, h(Button, { kind: "primary", submit: true, busy: act.busy ? "Расчёт…" : "", onClick: run }, "Рассчитать")),
      h(ActionNote, { act, which: "projection", labels: DESK_LABELS })),
    result ? h("div", { className: "projection-result" },
      h("div", { className: "stats" },
        h(Stat, { label: "Итог цикла, USDT", value: result.cycle_result === null ? "—" : fmtUsdt(result.cycle_result), title: result.cycle_result ?? "задайте обе цены выхода", className: signClass(result.cycle_result) }),
        h(Stat, { label: "Базис входа, USDT", value: fmtUsdt(result.entry_basis), title: result.entry_basis }),
        h(Stat, { label: "Комиссии входа / выхода", value: `${fmtUsdt(result.entry_fees)} / ${result.exit_fees === null ? "—" : fmtUsdt(result.exit_fees)}`, title: `${result.entry_fees} / ${result.exit_fees}` }),
        h(Stat, { label: "Периодов до безубыточности", value: result.breakeven_periods === null ? "—" : String(result.breakeven_periods), sub: result.gross_pnl !== undefined ? `валовый итог ${fmtUsdt(result.gross_pnl)} USDT` : undefined })),
      h("p", { className: "small muted" }, result.note), h("p", { className: "small muted" }, result.breakeven_assumption)) : null);
}

function PositionCard({ row, poll }) {
  const [value, set, reset] = useFields("position:" + row.id, { ...entryDefaults(row), entry_fees: "", note: "" });
  const act = useAction();
  const open = () => act.run("position", async () => {
    const body = { route: row.id, qty: decText(value.qty), buy_entry: decText(value.buy_entry), sell_entry: decText(value.sell_entry), note: value.note };
    if (String(value.entry_fees).trim() !== "") body.entry_fees = decText(value.entry_fees);
    const snap = await postJSON("/api/desk/position", body);
    poll.put(snap);
    reset();
    return snap;
  }, "Запись добавлена в журнал.");
  return h(Card, { title: "Запись в журнал", className: "route-position" },
    h("p", { className: "small muted" }, "Ручная запись о сделке, которую вы совершили сами. Программа ордеров не выставляет."),
    h(Form, { label: "Запись в журнал" },
      h("div", { className: "form-grid" },
        numField(value, set, "qty", "Количество, монет"),
        numField(value, set, "buy_entry", "Цена покупки"),
        numField(value, set, "sell_entry", "Цена продажи"),
        numField(value, set, "entry_fees", "Комиссии входа, USDT", "по умолчанию 0")),
      h(Field, { label: "Заметка", wide: true }, h("input", { type: "text", name: "position_note", value: value.note, onChange: (e) => set("note", e.target.value) })),
      h("div", { className: "form-actions" },
        h(Button, { kind: "primary", submit: true, busy: act.busy ? "Запись…" : "", onClick: open }, "Записать в журнал"),
        act.done ? h("a", { href: "#journal" }, "Открыть журнал") : null),
      h(ActionNote, { act, which: "position", labels: DESK_LABELS })));
}

function RouteCard({ id, poll, clock }) {
  const desk = poll.data;
  const [detail, setDetail] = useState(null);
  const [error, setError] = useState("");
  const actions = useDeskActions(poll);
  const load = async () => {
    try {
      setDetail(await postJSON("/api/desk/detail", { id }));
      setError("");
    } catch (e) { setError(e.message); }
  };
  // A new pass brings new history points.
  const stamp = desk ? `${desk.last_attempt}:${desk.history_count}` : "";
  useEffect(() => { load(); }, [id, stamp]); // eslint-disable-line
  const row = detail;
  const live = desk && desk.live_id === id && desk.live && desk.live.row;
  const shownRow = live || row;
  return h(Fragment, null,
    h("div", { className: "screen-head" },
      h("div", null,
        h("h1", null, row ? `${row.symbol}: ${legName(row.buy)} → ${legName(row.sell)}` : "Карточка связки"),
        h("p", { className: "lead" }, h("a", { href: "#overview" }, "← Обзор рынка"), " · ", h("span", { className: "mono small" }, id))),
      h("div", { className: "head-actions" }, h(Button, { kind: "ghost", onClick: load }, "Обновить"))),
    error ? h(Notice, null, error) : null,
    !row && !error ? h("p", { className: "muted" }, "Загрузка…") : null,
    row ? h(Fragment, null,
      h("div", { className: "stats route-stats" },
        h(Stat, { label: "Итог по стакану, USDT", value: shownRow.depth ? fmtUsdt(shownRow.depth.result) : "—", title: shownRow.depth ? shownRow.depth.result : "нет расчёта по стакану", className: signClass(resultOf(shownRow)), sub: shownRow.depth ? `на ${fmtUsdt(shownRow.depth.buy_cost)} USDT · ${fmtQty(shownRow.depth.qty)} монет` : undefined }),
        h(Stat, { label: "Спред", value: fmtPct(spreadOf(shownRow), 3), title: spreadOf(shownRow) }),
        h(Stat, { label: "Funding, USDT/ч", value: shownRow.funding_net_hourly === null || shownRow.funding_net_hourly === undefined ? "—" : fmtFixed(shownRow.funding_net_hourly, 4), title: shownRow.funding_net_hourly ?? "нет свежего funding" }),
        h(Stat, { label: "Комиссии, б.п.", value: `${fmtFixed(row.buy_fee_bps, 1)} / ${fmtFixed(row.sell_fee_bps, 1)}`, sub: "покупка / продажа" })),
      h("div", { className: "route-line small" }, h(Legs, { row }), h(ConfirmMarks, { row: shownRow }),
        h("span", { className: "muted", title: fmtDateTime(shownRow.observed_at) }, "замер ", fmtTime(shownRow.observed_at), " · ", fmtAge(clock - shownRow.observed_at))),
      h(HistoryCharts, { history: row.history }),
      h("div", { className: "route-grid" },
        h(ReviewCard, { row, onSaved: setDetail }),
        h(LiveCard, { row, desk, actions, clock }),
        h(ContextCard, { row }),
        h(ProjectionCard, { row }),
        h(PositionCard, { row, poll }))) : null);
}

// ---------------------------------------------------------------- journal

function SettleForm({ position, poll, onDone }) {
  const [value, set, reset] = useFields("settle:" + position.id, { buy_exit: "", sell_exit: "", exit_fees: "", funding_net: "", other_costs: "" });
  const act = useAction();
  const settle = () => act.run("settle", async () => {
    const body = { id: position.id };
    for (const [k, v] of Object.entries(value)) if (String(v).trim() !== "") body[k] = decText(v);
    const snap = await postJSON("/api/desk/settle", body);
    poll.put(snap);
    reset();
    onDone();
    return snap;
  });
  return h(Card, { title: `Фиксация: ${position.symbol}, ${legName(position.buy)} → ${legName(position.sell)}`, className: "settle-form" },
    h("p", { className: "small muted" }, `Вход: ${fmtQty(position.qty)} монет, покупка ${fmtPrice(position.buy_entry)}, продажа ${fmtPrice(position.sell_entry)}, комиссии ${fmtUsdt(position.entry_fees)} USDT.`),
    h(Form, { label: "Фиксация результата" },
      h("div", { className: "form-grid" },
        numField(value, set, "buy_exit", "Выход покупки", "цена, по которой продано купленное"),
        numField(value, set, "sell_exit", "Выход продажи", "цена, по которой откуплено проданное"),
        numField(value, set, "exit_fees", "Комиссии выхода, USDT", "по умолчанию 0"),
        numField(value, set, "funding_net", "Funding итого, USDT", "получено минус уплачено"),
        numField(value, set, "other_costs", "Прочие расходы, USDT", "переводы, сети")),
      h("div", { className: "form-actions" },
        h(Button, { kind: "primary", submit: true, busy: act.busy ? "Фиксация…" : "", onClick: settle }, "Зафиксировать результат"),
        h(Button, { kind: "ghost", onClick: onDone }, "Отмена")),
      h(ActionNote, { act, which: "settle", labels: DESK_LABELS })));
}

function Journal({ poll, clock }) {
  const desk = poll.data;
  const positions = (desk && desk.positions) || [];
  const open = positions.filter((p) => p.closed === null || p.closed === undefined);
  const closed = positions.filter((p) => !(p.closed === null || p.closed === undefined));
  const [settling, setSettling] = useState("");
  const target = open.find((p) => p.id === settling);
  const total = closed.reduce((s, p) => s + (num(p.result) || 0), 0);
  const common = [
    {
      key: "sym", label: "Пара", sort: (p) => p.symbol, firstDir: "asc",
      cell: (p) => h("div", { className: "stack" }, h("span", { className: "strong" }, p.symbol),
        h("span", { className: "small nowrap" }, legLink(p.buy, p.symbol), " → ", legLink(p.sell, p.symbol)),
        p.note ? h("span", { className: "small muted wrap" }, p.note) : null),
    },
    { key: "qty", label: "Кол-во", className: "num", cell: (p) => h(Num, { text: fmtQty(p.qty), exact: p.qty }) },
    { key: "entry", label: "Вход", title: "Цены входа: покупка / продажа", className: "num", cell: (p) => h("div", { className: "stack" }, h(Num, { text: fmtPrice(p.buy_entry), exact: p.buy_entry }), h(Num, { text: fmtPrice(p.sell_entry), exact: p.sell_entry })) },
  ];
  const openCols = [...common,
    { key: "fees", label: "Комиссии входа", className: "num", cell: (p) => usdt(p.entry_fees) },
    { key: "opened", label: "Открыта", className: "small", sort: (p) => p.opened, cell: (p) => fmtDateTime(p.opened) }, {
    key: "act", label: "", className: "act",
    cell: (p) => h("div", { className: "stack" },
      h(Button, { kind: "small", onClick: () => setSettling(p.id) }, "Зафиксировать"),
      h("a", { className: "small", href: routeHref(p.route) }, "карточка")),
  }];
  const labelledUsdt = (label, v) => h("span", { className: "nowrap" }, h("span", { className: "muted" }, label, " "), usdt(v));
  const closedCols = [...common,
    { key: "exit", label: "Выход", title: "Цены выхода: покупка / продажа", className: "num", cell: (p) => h("div", { className: "stack" }, h(Num, { text: fmtPrice(p.buy_exit), exact: p.buy_exit }), h(Num, { text: fmtPrice(p.sell_exit), exact: p.sell_exit })) },
    {
      key: "costs", label: "Расходы, USDT", className: "num small",
      cell: (p) => h("div", { className: "stack" }, labelledUsdt("вход", p.entry_fees), labelledUsdt("выход", p.exit_fees), labelledUsdt("funding", p.funding_net), labelledUsdt("прочее", p.other_costs)),
    },
    { key: "result", label: "Итог, USDT", className: "num result-col", sort: (p) => num(p.result), cell: (p) => h("div", { className: "stack" }, usdt(p.result, "strong " + signClass(p.result)), h("span", { className: "small muted", title: "валовый итог" }, "вал. ", fmtUsdt(p.gross_pnl))) },
    { key: "time", label: "Открыта / закрыта", className: "small", sort: (p) => p.closed, cell: (p) => h("div", { className: "stack nowrap" }, h("span", null, fmtDateTime(p.opened)), h("span", null, fmtDateTime(p.closed))) },
  ];
  return h(Fragment, null,
    h("div", { className: "screen-head" },
      h("div", null, h("h1", null, "Журнал"),
        h("p", { className: "lead" }, "Ваши ручные записи о сделках по связкам стола: вход, выход и итог. Журнал хранится только на этом устройстве.")),
      h("div", { className: "head-actions" }, h(CsvLink, { href: "/api/desk/journal.csv", download: "quorvantis-journal.csv" }, "Скачать журнал CSV"))),
    h(Connection, { poll, now: clock, what: "Рабочий стол" }),
    h("div", { className: "stats" },
      h(Stat, { label: "Открыто", value: String(open.length) }),
      h(Stat, { label: "Зафиксировано", value: String(closed.length) }),
      h(Stat, { label: "Сумма итогов, USDT", value: fmtUsdt(total), className: signClass(total), sub: "по зафиксированным" })),
    target ? h(SettleForm, { key: target.id, position: target, poll, onDone: () => setSettling("") }) : null,
    h(Card, { title: "Открытые", className: "journal-open" },
      h(SortTable, { id: "journal-open", columns: openCols, rows: open, rowKey: (p) => p.id, rowActions: true, empty: "Открытых записей нет. Запись добавляется из карточки связки." })),
    h(Card, { title: "Зафиксированные", className: "journal-closed" },
      h(SortTable, { id: "journal-closed", columns: closedCols, rows: closed, rowKey: (p) => p.id, empty: "Зафиксированных записей нет." })),
    positions.length >= 300 ? h("p", { className: "small muted" }, "Показаны 300 последних записей; весь журнал — в CSV.") : null);
}

// ---------------------------------------------------------------- settings

const listText = (v) => (Array.isArray(v) ? v.join(", ") : String(v ?? ""));
const parseList = (t) => String(t || "").split(/[\s,;]+/).map((s) => s.trim().toUpperCase()).filter(Boolean);
const sameJSON = (a, b) => JSON.stringify(a) === JSON.stringify(b);

function VenueChecks({ legend, value, onChange, only }) {
  const keys = only || VENUE_KEYS;
  return h("fieldset", { className: "checks" },
    h("legend", null, legend),
    keys.map((k) => h("label", { key: k, className: "check" },
      h("input", { type: "checkbox", checked: value.includes(k), onChange: (e) => onChange(e.target.checked ? VENUE_KEYS.filter((x) => x === k || value.includes(x)) : value.filter((x) => x !== k)) }),
      VENUE_NAMES[k])));
}

function Toggle({ name, label, hint, value, onChange }) {
  return h("label", { className: "check-row" },
    h("input", { type: "checkbox", name, checked: !!value, onChange: (e) => onChange(e.target.checked) }),
    h("span", null, h("span", { className: "strong" }, label), hint ? h(Fragment, null, h("br"), h("span", { className: "small muted" }, hint)) : null));
}

function Universe({ desk, symbols, setSymbols, actions }) {
  const [info, setInfo] = useState(null);
  const rows = (info && info.rows) || (desk && desk.universe) || [];
  const run = async () => {
    const r = await actions.post("universe", "/api/desk/universe", {});
    if (r) setInfo(r);
  };
  return h(Card, { title: "Отбор ликвидных контрактов", className: "universe" },
    h("p", { className: "small muted" }, "Контракты с оборотом за 24 часа от 10 млн USDT минимум на двух из Bybit, Binance и OKX. Отметьте до 8 для фьючерсного прохода."),
    h("div", { className: "form-actions" }, h(Button, { busy: actions.busy === "universe" ? "Отбор…" : "", disabled: !!actions.busy, onClick: run }, "Отобрать по обороту")),
    h(ActionNote, { act: actions, which: "universe" }),
    rows.length ? h(SortTable, {
      id: "universe", rows, rowKey: (r) => r.symbol,
      columns: [
        { key: "on", label: "В проход", className: "center", cell: (r) => h("input", { type: "checkbox", "aria-label": `${r.symbol} в проход`, checked: symbols.includes(r.symbol), onChange: (e) => setSymbols(e.target.checked ? [...symbols, r.symbol] : symbols.filter((s) => s !== r.symbol)) }) },
        { key: "sym", label: "Контракт", sort: (r) => r.symbol, firstDir: "asc", cell: (r) => h("span", { className: "strong" }, r.symbol) },
        { key: "ven", label: "Оборот по биржам, USDT", cell: (r) => h("span", { className: "small" }, Object.entries(r.venues).map(([k, v]) => `${VENUE_NAMES[k] || k} ${millions(v)} млн`).join(" · ")) },
        { key: "min", label: "Наименьший", className: "num", sort: (r) => num(r.min_volume), cell: (r) => h(Num, { text: millions(r.min_volume), exact: r.min_volume, unit: "млн" }) },
      ],
    }) : h("p", { className: "small muted" }, "Отбор ещё не выполнялся."),
    info && info.note ? h("p", { className: "small muted" }, info.note) : null);
}

function DeskSettings({ poll, clock }) {
  const desk = poll.data;
  const config = desk && desk.config;
  const actions = useDeskActions(poll);
  const [draft, setDraft] = useDraft("desk-settings");
  if (!config) return h(Fragment, null, h("div", { className: "screen-head" }, h("div", null, h("h1", null, "Настройки стола"))), h(Connection, { poll, now: clock, what: "Рабочий стол" }));
  const d = draft || {};
  const v = (k) => (k in d ? d[k] : config[k]);
  const set = (k, val) => setDraft({ ...(draft || {}), [k]: val });
  const setFee = (map, venue, val) => set(map, { ...v(map), [venue]: val });
  const changed = Object.keys(d).filter((k) => {
    if (k === "symbols" || k === "blacklist") return !sameJSON(parseList(d[k]), config[k]);
    if (typeof d[k] !== "object") return String(d[k]).trim() !== String(config[k]);
    return !sameJSON(d[k], config[k]);
  });
  const body = () => {
    const out = {};
    for (const k of changed) {
      let val = d[k];
      if (k === "symbols" || k === "blacklist") val = parseList(val);
      else if (k === "spot_fees" || k === "future_fees") val = Object.fromEntries(Object.entries(val).map(([x, y]) => [x, decText(y)]));
      else if (typeof val === "string" && k in BOUNDS) val = decText(val);
      out[k] = val;
    }
    return out;
  };
  const save = async () => {
    const ok = await actions.config("settings", body(), "Настройки стола сохранены.");
    if (ok) setDraft(null);
  };
  const text = (k, hint, extra = {}) => h(Field, { key: k, label: DESK_LABELS[k], hint, wide: k === "symbols" || k === "blacklist" }, h(TextInput, { value: k === "symbols" || k === "blacklist" ? listText(v(k)) : v(k), onChange: (x) => set(k, x), name: k, ...extra }));
  const symbolsNow = k0(v("symbols"));
  function k0(x) { return Array.isArray(x) ? x : parseList(x); }
  return h(Fragment, null,
    h("div", { className: "screen-head" },
      h("div", null, h("h1", null, "Настройки стола"),
        h("p", { className: "lead" }, "Что проходит стол, как считаются комиссии и когда поднимается сигнал. Изменение режима, бюджета, контрактов, бирж или комиссий очищает результаты до следующего прохода.")),
      h("div", { className: "head-actions" }, h("a", { className: "btn ghost", href: "#overview" }, "← Обзор рынка"))),
    h(Connection, { poll, now: clock, what: "Рабочий стол" }),
    h(Form, { className: "desk-settings", label: "Настройки стола" },
      h(Card, { title: "Проход" },
        h("div", { className: "form-grid" },
          h(Field, { label: DESK_LABELS.mode, hint: "спот — все включённые биржи; фьючерсы — Bybit, Binance, OKX" },
            h("select", { name: "mode", value: v("mode"), onChange: (e) => set("mode", e.target.value) }, h("option", { value: "spot" }, "спот"), h("option", { value: "futures" }, "фьючерсы"))),
          text("budget", "от 10 до 100000"),
          text("interval_sec", "от 15 до 600, целое", { inputMode: "numeric" }),
          h(Field, { label: DESK_LABELS.scenario, hint: "средства заранее на обеих биржах или перевод между ними; расчёт не меняет" },
            h("select", { name: "scenario", value: v("scenario"), onChange: (e) => set("scenario", e.target.value) }, h("option", { value: "prefunded" }, "без перевода"), h("option", { value: "transfer" }, "с переводом"))),
          text("symbols", "до 8 через запятую, оканчиваются на USDT; только для фьючерсов", { inputMode: "text" })),
        h("div", { className: "form-row" },
          h(VenueChecks, { legend: DESK_LABELS.exchanges + " (спот — не меньше двух)", value: v("exchanges"), onChange: (x) => set("exchanges", x) }))),
      h(Card, { title: "Фильтры показа и сигналов" },
        h("div", { className: "form-grid" },
          text("min_result", "от -100000 до 100000; строки без стакана не отсеиваются"),
          text("min_notional", "от 0 до 100000"),
          text("blacklist", "до 100 через запятую", { inputMode: "text" })),
        h("div", { className: "form-row" },
          h(VenueChecks, { legend: DESK_LABELS.buy_exchanges, value: v("buy_exchanges"), onChange: (x) => set("buy_exchanges", x) }),
          h(VenueChecks, { legend: DESK_LABELS.sell_exchanges, value: v("sell_exchanges"), onChange: (x) => set("sell_exchanges", x) })),
        h("div", { className: "checklist" },
          h(Toggle, { name: "hide_unconfirmed", label: DESK_LABELS.hide_unconfirmed, hint: "строка уходит через 5 с после пересчёта по стакану", value: v("hide_unconfirmed"), onChange: (x) => set("hide_unconfirmed", x) }),
          h(Toggle, { name: "only_favorites", label: DESK_LABELS.only_favorites, hint: `в избранном: ${(config.favorites || []).length} из 100`, value: v("only_favorites"), onChange: (x) => set("only_favorites", x) }))),
      h(Card, { title: "Сигналы" },
        h("div", { className: "form-grid" },
          text("alert_min_result", "от 0 до 100000"),
          text("alert_hold_sec", "от 0 до 3600, целое", { inputMode: "numeric" }),
          text("alert_cooldown_sec", "от 30 до 86400, целое", { inputMode: "numeric" }),
          text("alert_funding_change_bps", "от 0 до 100; доля бюджета в час")),
        h("div", { className: "checklist" },
          h(Toggle, { name: "alert_disappear", label: DESK_LABELS.alert_disappear, hint: "когда связка перестала проходить условия", value: v("alert_disappear"), onChange: (x) => set("alert_disappear", x) }))),
      h(Card, { title: "Комиссии по биржам, б.п." },
        h("p", { className: "small muted" }, "От 0 до 100 для каждой биржи; 10 б.п. = 0,1 %."),
        h("div", { className: "table-wrap" }, h("table", { className: "grid fees" },
          h("thead", null, h("tr", null, h("th", null, "Биржа"), h("th", { className: "num" }, "Спот"), h("th", { className: "num" }, "Фьючерсы"))),
          h("tbody", null, VENUE_KEYS.map((k) => h("tr", { key: k },
            h("td", null, VENUE_NAMES[k]),
            h("td", { className: "num" }, h(TextInput, { className: "input-fee", name: "spot_fee_" + k, "aria-label": `Спот ${VENUE_NAMES[k]}, б.п.`, value: v("spot_fees")[k], onChange: (x) => setFee("spot_fees", k, x) })),
            h("td", { className: "num" }, h(TextInput, { className: "input-fee", name: "future_fee_" + k, "aria-label": `Фьючерсы ${VENUE_NAMES[k]}, б.п.`, value: v("future_fees")[k], onChange: (x) => setFee("future_fees", k, x) })))))))),
      // Floats at the window's bottom only while there is something to save.
      h("div", { className: "save-bar" + (changed.length ? " floating" : "") },
        h("div", { className: "form-actions" },
          h(Button, { kind: "primary", submit: true, disabled: changed.length === 0, busy: actions.busy === "settings" ? "Сохранение…" : "", onClick: save }, "Сохранить настройки"),
          h(Button, { kind: "ghost", disabled: !draft, onClick: () => setDraft(null) }, "Отменить изменения"),
          h("span", { className: "small muted" }, changed.length ? `изменено: ${changed.map((k) => DESK_LABELS[k]).join(", ")}` : "изменений нет")),
        h(ActionNote, { act: actions, which: "settings", labels: DESK_LABELS }))),
    h(Universe, { desk, symbols: symbolsNow, setSymbols: (s) => set("symbols", s.join(", ")), actions }),
    (config.favorites || []).length ? h(Card, { title: "Избранные связки" },
      h("ul", { className: "recent" }, config.favorites.map((f) => h("li", { key: f },
        h("a", { href: routeHref(f), title: f }, routeName(f)), " ",
        h("button", { type: "button", className: "btn ghost small", disabled: !!actions.busy, onClick: () => actions.config("fav", { favorites: config.favorites.filter((x) => x !== f) }) }, "убрать")))),
      h(ActionNote, { act: actions, which: "fav" })) : null);
}

// ---------------------------------------------------------------- connectivity

const groupCode = (code) => (String(code || "").match(/.{1,4}/g) || []).join(" ");

function useConnActions(conn) {
  const act = useAction();
  const post = (name, path, body, ok) => act.run(name, async () => {
    const s = await postJSON(path, body);
    conn.put(s);
    return s;
  }, ok);
  return { ...act, post };
}

function Connectivity({ conn, clock }) {
  const s = conn.data;
  const act = useConnActions(conn);
  const [host, setHost] = useStored("lan-host", { address: "", port: "8767" });
  const [link, setLink] = useStored("lan-link", { address: "", port: "8767", code: "" });
  const android = s && s.platform === "android";
  const addresses = (s && s.addresses) || [];
  const hostAddress = host.address || addresses[0] || "";
  const offline = linkOffline(s, clock);
  const port = (t) => (String(t).trim() === "" ? undefined : Number(String(t).trim()));
  return h(Fragment, null,
    h("div", { className: "screen-head" },
      h("div", null, h("h1", null, "Сеть"),
        h("p", { className: "lead" }, "Общий стол двух устройств в одной локальной сети: Windows принимает подключение, второе устройство видит его стол и сигналы. Журнал каждого устройства остаётся своим."))),
    h(Connection, { poll: conn, now: clock, what: "Состояние сети" }),
    s ? h("div", { className: "statusline" },
      s.hosting ? h(Badge, { kind: "pos" }, `принимает подключения на ${s.address}:${s.port}`) : null,
      s.linked ? (offline ? h(Badge, { kind: "neg" }, "нет связи") : h(Badge, { kind: "pos" }, "на связи")) : null,
      !s.hosting && !s.linked ? h(Badge, { kind: "muted" }, "не подключено") : null,
      s.linked && s.last_ok ? h("span", { className: "muted" }, `последний ответ ${fmtTime(s.last_ok)} · ${fmtAge(clock - s.last_ok)}`) : null,
      s.background ? h(Badge, { kind: "run" }, "фоновая служба") : null) : null,
    h("div", { className: "cols" },
      android
        ? h(Card, { title: "Приём подключений" }, h("p", { className: "small muted" }, "На Android устройство только подключается к Windows; принимать подключения оно не может."))
        : h(Card, { title: "Приём подключений", className: "lan-host" },
          s && s.hosting
            ? h(Fragment, null,
              h("p", { className: "small" }, "Введите на втором устройстве адрес, порт и код:"),
              h("div", { className: "lan-target mono" }, `${s.address}:${s.port}`),
              h("div", { className: "pair-code mono", "aria-label": "Код подключения" }, groupCode(s.code)),
              h("p", { className: "small muted" }, "Код меняется при каждом новом запуске приёма."),
              h("div", { className: "form-actions" }, h(Button, { busy: act.busy === "unhost" ? "Остановка…" : "", onClick: () => act.post("unhost", "/api/sync/unhost", {}, "Приём подключений остановлен.") }, "Остановить приём")))
            : h(Form, { label: "Приём подключений" },
              h("div", { className: "form-grid" },
                h(Field, { label: "Адрес в локальной сети", hint: addresses.length ? "адрес этого компьютера" : "частный адрес IPv4 не найден" },
                  addresses.length
                    ? h("select", { name: "host_address", value: hostAddress, onChange: (e) => setHost({ ...host, address: e.target.value }) }, addresses.map((a) => h("option", { key: a, value: a }, a)))
                    : h("input", { type: "text", name: "host_address", value: host.address, onChange: (e) => setHost({ ...host, address: e.target.value }) })),
                h(Field, { label: "Порт", hint: "от 1024 до 65535" }, h(TextInput, { name: "host_port", inputMode: "numeric", value: host.port, onChange: (x) => setHost({ ...host, port: x }) }))),
              h("div", { className: "form-actions" }, h(Button, {
                kind: "primary", submit: true, disabled: !s || (s && s.linked), busy: act.busy === "host" ? "Запуск…" : "",
                title: s && s.linked ? "Сначала отключитесь от Windows" : undefined,
                onClick: () => act.post("host", "/api/sync/host", { address: hostAddress, port: port(host.port) }),
              }, "Принимать подключения"))),
          h(ActionNote, { act, which: ["host", "unhost"] })),
      h(Card, { title: "Подключение к Windows", className: "lan-link" },
        s && s.linked
          ? h(Fragment, null,
            h("p", null, "Подключено к ", h("span", { className: "mono strong" }, s.peer), "."),
            offline ? h(Notice, { kind: "warn" }, s.error || "Нет ответа больше 10 секунд.") : h("p", { className: "small pos-text" }, "Стол и сигналы приходят с Windows."),
            h("div", { className: "form-actions" }, h(Button, { busy: act.busy === "disconnect" ? "Отключение…" : "", onClick: () => act.post("disconnect", "/api/sync/disconnect", {}, "Отключено.") }, "Отключиться")))
          : h(Form, { label: "Подключение к Windows" },
            h("div", { className: "form-grid" },
              h(Field, { label: "Адрес Windows", hint: "например 192.168.1.20" }, h("input", { type: "text", name: "link_address", value: link.address, autoComplete: "off", onChange: (e) => setLink({ ...link, address: e.target.value }) })),
              h(Field, { label: "Порт" }, h(TextInput, { name: "link_port", inputMode: "numeric", value: link.port, onChange: (x) => setLink({ ...link, port: x }) }))),
            h(Field, { label: "Код подключения", hint: "32 символа с экрана Windows; пробелы и дефисы можно оставить", wide: true },
              h("input", { type: "text", name: "link_code", className: "mono code-input", value: link.code, autoComplete: "off", spellCheck: false, onChange: (e) => setLink({ ...link, code: e.target.value }) })),
            h("div", { className: "form-actions" }, h(Button, {
              kind: "primary", submit: true, disabled: !s, busy: act.busy === "connect" ? "Проверка…" : "",
              onClick: () => act.post("connect", "/api/sync/connect", { address: link.address.trim(), port: port(link.port), code: link.code }, "Подключено."),
            }, "Подключиться"))),
        h(ActionNote, { act, which: ["connect", "disconnect"] }))));
}

function OfflineBanner({ conn, desk, clock }) {
  const s = conn.data;
  const off = linkOffline(s, clock) || !!(desk && desk.sync && desk.sync.offline);
  if (!off || !(s && s.linked)) return null;
  return h("div", { className: "offline-banner", role: "alert" },
    h("span", { className: "strong" }, "Нет связи с Windows"), s && s.peer ? ` (${s.peer})` : "", ". ",
    (s && s.error) || "Нет ответа больше 10 секунд.", " Данные стола и новые сигналы не подтверждены. ",
    h("a", { href: "#connectivity" }, "Сеть"));
}

// ---------------------------------------------------------------- backup

function Backup({ clock }) {
  const status = usePoll("/api/desk/backup-status", 15000);
  const [file, setFile] = useState(null); // {name, text}
  const [preview, setPreview] = useState(null);
  const [restored, setRestored] = useState(null);
  const act = useAction();
  const input = useRef(null);
  const choose = (e) => {
    const f = e.target.files && e.target.files[0];
    setPreview(null); setRestored(null); act.clear();
    if (!f) { setFile(null); return; }
    if (f.size > 4 * 1024 * 1024) { setFile(null); act.setError("Выберите копию Quorvantis размером до 2 МБ."); return; }
    f.text().then((text) => setFile({ name: f.name, text }), () => act.setError("Не удалось прочитать файл."));
  };
  const check = () => act.run("preview", async () => {
    const p = await postJSON("/api/desk/backup-preview", { text: file.text });
    setPreview(p);
    return p;
  });
  const restore = () => act.run("restore", async () => {
    const r = await postJSON("/api/desk/backup-restore", { text: file.text, confirm: true, expected: preview.expected });
    setRestored(r); setPreview(null);
    status.reload();
    return r;
  });
  const safety = status.data && status.data.safety_available;
  return h(Fragment, null,
    h("div", { className: "screen-head" },
      h("div", null, h("h1", null, "Копия"),
        h("p", { className: "lead" }, "Личная резервная копия: настройки стола, журнал и отметки проверки. Рыночные данные, события и виртуальная торговля в копию не входят."))),
    h("div", { className: "cols" },
      h(Card, { title: "Сохранить копию", className: "backup-export" },
        h("p", { className: "small muted" }, "Файл JSON с вашими данными на этот момент (до 2 МБ)."),
        h("div", { className: "form-actions" }, h("a", { className: "btn primary", href: "/api/desk/backup.json", download: "quorvantis-personal-backup.json" }, "Скачать копию")),
        h("h3", null, "Страховочная копия"),
        h("p", { className: "small muted" }, "Перед каждым восстановлением сохраняются данные, которые оно заменяет."),
        safety
          ? h("a", { className: "btn", href: "/api/desk/safety.json", download: "quorvantis-personal-backup.json" }, "Скачать страховочную копию")
          : h("p", { className: "small muted" }, status.data ? "Страховочная копия появится после первого восстановления." : status.error ? `Состояние копий недоступно: ${status.error}` : "Загрузка…")),
      h(Card, { title: "Восстановить из копии", className: "backup-restore" },
        h("p", { className: "small muted" }, "Сначала проверка: что изменится. Замена — только после подтверждения. Остановите автопроходы, поток карточки и сетевое подключение."),
        h("div", { className: "form-row" },
          h("label", { className: "btn file-btn" }, "Выбрать файл…",
            h("input", { ref: input, type: "file", accept: ".json,application/json", name: "backup_file", className: "file-input", onChange: choose })),
          h("span", { className: "small muted" }, file ? `${file.name}, ${countText(Math.ceil(file.text.length / 1024), "КБ", "КБ", "КБ")}` : "файл не выбран")),
        h("div", { className: "form-actions" },
          h(Button, { busy: act.busy === "preview" ? "Проверка…" : "", disabled: !file || !!act.busy, onClick: check }, "Проверить копию")),
        preview ? h("div", { className: "backup-preview", role: "status" },
          h("p", { className: "strong" }, "Копия проверена."),
          h("ul", { className: "small" },
            h("li", null, `создана ${fmtDateTime(preview.created_at)}, версия программы ${preview.app_version}`),
            h("li", null, `в копии: ${countText(preview.positions, "запись", "записи", "записей")} журнала, ${countText(preview.reviews, "отметка", "отметки", "отметок")} проверки, настройки стола`),
            h("li", null, `сейчас в журнале ${countText(preview.current_positions, "запись", "записи", "записей")}: они будут заменены записями копии`)),
          h(ConfirmButton, { label: "Восстановить", question: "Заменить журнал, отметки и настройки данными копии?", confirmLabel: "Да, заменить", onConfirm: restore, busy: act.busy === "restore" ? "Восстановление…" : "" }))
          : null,
        restored ? h(Notice, { kind: "ok" }, `Восстановлено: ${countText(restored.positions, "запись", "записи", "записей")} журнала. Прежние данные сохранены в страховочной копии ${restored.safety_file}.`) : null,
        h(ActionNote, { act, which: ["preview", "restore"] }))));
}

// ---------------------------------------------------------------- workspace

function Workspace() {
  const route = useRoute();
  const clockTick = useNow();
  const [spotFast, setSpotFast] = useState(false);
  const [futFast, setFutFast] = useState(false);
  const [deskFast, setDeskFast] = useState(false);
  const screen = route.screen;
  const spotPoll = usePoll("/api/spot", screen === "spot" ? 4000 : 15000, spotFast);
  const futPoll = usePoll("/api/futures", screen === "futures" ? 5000 : 15000, futFast);
  // The live row is re-priced every second; so is the desk while it shows.
  const deskPoll = usePoll("/api/desk", deskFast ? 1000 : 3000, false);
  const conn = usePoll("/api/connectivity", 5000, false);
  useEffect(() => { setSpotFast(!!(spotPoll.data && spotPoll.data.scanning)); }, [spotPoll.data]);
  useEffect(() => { setFutFast(!!(futPoll.data && futPoll.data.scanning)); }, [futPoll.data]);
  useEffect(() => { const d = deskPoll.data; setDeskFast(!!(d && (d.scanning || d.live_id))); }, [deskPoll.data]);
  const clock = serverNow(deskPoll.data, deskPoll.at, clockTick);

  let body;
  if (screen === "spot") body = h(SpotScreen, { poll: spotPoll });
  else if (screen === "futures") body = h(FuturesScreen, { poll: futPoll });
  else if (screen === "route") body = h(RouteCard, { key: route.id, id: route.id, poll: deskPoll, clock });
  else if (screen === "journal") body = h(Journal, { poll: deskPoll, clock });
  else if (screen === "desk-settings") body = h(DeskSettings, { poll: deskPoll, clock });
  else if (screen === "connectivity") body = h(Connectivity, { conn, clock: clockTick });
  else if (screen === "backup") body = h(Backup, { clock });
  else body = h(Overview, { poll: deskPoll, clock });
  return h(Fragment, null,
    h(Header, { route: screen === "route" ? "overview" : screen, desk: deskPoll.data, spot: spotPoll.data, futures: futPoll.data }),
    h("main", { className: "main", id: "screen-" + screen },
      h(OfflineBanner, { conn, desk: deskPoll.data, clock: clockTick }),
      body),
    h("footer", { className: "foot small muted" },
      "Quorvantis читает только публичные данные бирж и не выставляет ордера. Все суммы — в USDT, комиссии и резерв — в базисных пунктах."));
}

window.ReactDOM.createRoot(document.getElementById("root")).render(h(Workspace));
