// The workspace page: navigation, the market overview and the scanner
// screens. Each screen is a hash route (#overview, #spot, #futures); the
// research desk screens join the navigation as further groups.
import {
  h, Fragment, usePoll, useNow, serverNow, fmtUsdt, fmtPct, fmtTime, fmtIn, fmtAge,
  signClass, num, Notice, ActionNote, Num, Badge, Connection, Button, Card, SortTable, ThemeToggle,
} from "/platform.js";
import {
  SpotScreen, SpotStatusLine, ScanButtons, VenueHealth, useSpotActions, candidateColumns, legName, SCAN_ACTIONS, loudStale,
} from "/spot.js";
import { FuturesScreen, FuturesStatusLine, useFuturesScan, legLink } from "/futures.js";

const React = window.React;
const { useState, useEffect } = React;

const NAV = [
  {
    group: "Рынок",
    items: [
      { id: "overview", label: "Обзор рынка" },
      { id: "spot", label: "Спот" },
      { id: "futures", label: "Фьючерсы" },
    ],
  },
  {
    group: "Виртуальная торговля",
    items: [{ href: "/practice/", label: "Практика" }],
  },
];
const SCREENS = new Set(NAV.flatMap((g) => g.items.filter((i) => i.id).map((i) => i.id)));

function currentRoute() {
  const id = window.location.hash.replace(/^#\/?/, "");
  return SCREENS.has(id) ? id : "overview";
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

function Header({ route, spot, futures }) {
  return h("header", { className: "topbar" },
    h("div", { className: "brand" }, h("span", { className: "brand-name" }, "Quorvantis"), h("span", { className: "brand-sub" }, "только чтение рынка")),
    h("nav", { className: "nav", "aria-label": "Разделы" },
      NAV.map((g) => h("div", { className: "nav-group", key: g.group, role: "group", "aria-label": g.group },
        g.items.map((i) => i.id
          ? h("a", { key: i.id, href: "#" + i.id, className: "nav-item" + (route === i.id ? " active" : ""), "aria-current": route === i.id ? "page" : undefined },
            i.label,
            i.id === "spot" && spot && spot.scanning ? h("span", { className: "dot run", title: "идёт сканирование" }) : null,
            i.id === "futures" && futures && futures.scanning ? h("span", { className: "dot run", title: "идёт сканирование" }) : null)
          : h("a", { key: i.href, href: i.href, className: "nav-item nav-out" }, i.label))))),
    h("div", { className: "topbar-end" }, h(ThemeToggle)));
}

function go(id) { window.location.hash = id; }

function Overview({ spotPoll, futPoll }) {
  const tick = useNow();
  const spot = spotPoll.data;
  const fut = futPoll.data;
  const sclock = serverNow(spot, spotPoll.at, tick);
  const fclock = serverNow(fut, futPoll.at, tick);
  const sact = useSpotActions(spotPoll);
  const fscan = useFuturesScan(futPoll);
  const best = ((spot && spot.rows) || []).slice(0, 5);
  const routes = ((fut && fut.routes) || []).filter((r) => r.depth)
    .sort((a, b) => num(b.depth.result) - num(a.depth.result)).slice(0, 5);
  const failed = ((fut && fut.routes) || []).filter((r) => !r.depth).length;
  const quotes = (fut && fut.quotes) || [];
  const reload = () => { spotPoll.reload(); futPoll.reload(); };

  return h(Fragment, null,
    h("div", { className: "screen-head" },
      h("div", null,
        h("h1", null, "Обзор рынка"),
        h("p", { className: "lead" }, "Состояние сканеров одним взглядом. Только публичные рыночные данные; ордера не выставляются.")),
      h("div", { className: "head-actions" },
        h(ScanButtons, { snap: spot, actions: sact }),
        h(Button, {
          kind: "primary", busy: fscan.busy === "scan" || (fut && fut.scanning) ? "Сканирование…" : "",
          disabled: !!fscan.busy, onClick: () => fscan.scan({}), title: "Скан с параметрами последнего запуска",
        }, "Сканировать фьючерсы"),
        h(Button, { kind: "ghost", onClick: reload, title: "Запросить состояние сейчас" }, "Обновить"))),
    h(Connection, { poll: spotPoll, now: tick, what: "Спотовый сканер" }),
    h(Connection, { poll: futPoll, now: tick, what: "Фьючерсы" }),
    h(ActionNote, { act: sact, which: SCAN_ACTIONS }),
    h(ActionNote, { act: fscan, which: "scan" }),
    h("div", { className: "overview" },
      h(Card, {
        title: "Спот: лучшие кандидаты", className: "ov-spot",
        actions: h(Button, { kind: "ghost small", onClick: () => go("spot") }, "Все кандидаты →"),
      },
      h(SpotStatusLine, { snap: spot, clock: sclock }),
      spot && spot.error ? h(Notice, { kind: "warn" }, spot.error) : null,
      h(SortTable, {
        id: "ov-spot", columns: candidateColumns(spot, sclock).filter((c) => ["symbol", "route", "spread", "estimate", "depth", "age"].includes(c.key)),
        rows: best, rowKey: (r) => r.id, rowClass: (r) => (r.anomaly ? "row-anomaly" : "") + (loudStale(r, sclock, false).quotes ? " row-stale" : ""),
        empty: !spot ? "Состояние сканера не получено." : spot.last_scan ? "Кандидатов с заданным минимальным спредом нет." : "Спот ещё не сканировался.",
      })),
      h(Card, {
        title: "Фьючерсы: маршруты и funding", className: "ov-fut",
        actions: h(Button, { kind: "ghost small", onClick: () => go("futures") }, "Подробнее →"),
      },
      h(FuturesStatusLine, { snap: fut, clock: fclock }),
      h(SortTable, {
        id: "ov-routes",
        columns: [
          { key: "sym", label: "Пара", cell: (r) => h("span", { className: "strong" }, r.symbol) },
          { key: "legs", label: "Купить → продать", cell: (r) => h("span", null, legLink(r.buy, r.symbol), " → ", legLink(r.sell, r.symbol)) },
          { key: "res", label: "Итог входа, USDT", className: "num", cell: (r) => h(Num, { text: fmtUsdt(r.depth.result), exact: r.depth.result, className: "strong " + signClass(r.depth.result) }) },
          { key: "age", label: "Рассчитан", className: "small", cell: (r) => h("span", { className: r.stale && fclock - r.checked_at > 10000 ? "stale-text" : "muted" }, fmtAge(fclock - r.checked_at)) },
        ],
        rows: routes, rowKey: (r) => `${r.kind}:${r.symbol}:${r.buy}:${r.sell}`, rowClass: (r) => (r.stale && fclock - r.checked_at > 10000 ? "row-stale" : ""),
        empty: !fut ? "Состояние сканера не получено." : fut.last_scan ? "Ни один маршрут не удалось рассчитать по стаканам." : "Фьючерсы ещё не сканировались.",
      }),
      failed ? h("p", { className: "small muted" }, `Не рассчитано маршрутов: ${failed} — причины на экране «Фьючерсы».`) : null,
      quotes.length ? h("div", { className: "funding-strip" }, quotes.map((q) => h("div", { key: q.exchange + q.symbol, className: "funding-chip" + (q.stale ? " stale" : "") },
        h("span", { className: "strong" }, `${legName(q.exchange)} ${q.symbol.replace(/USDT$/, "")}`),
        h("span", { className: signClass(q.funding_24h_pct), title: `Ставка ${q.funding_rate} за интервал` }, q.funding_24h_pct === null ? "—" : fmtPct(q.funding_24h_pct, 3) + " / 24 ч"),
        h("span", { className: "small muted" }, "выплата ", fmtTime(q.next_funding), " · ", fmtIn(q.next_funding - fclock))))) : null),
      h(Card, { title: "Биржи (спот)", className: "ov-venues" },
        h(VenueHealth, { snap: spot, clock: sclock, actions: sact }),
        h("p", { className: "small muted footnote" }, "Состояние по последнему скану или проверке. «Проверить» запрашивает котировки одной биржи."))));
}

function Workspace() {
  const route = useRoute();
  const [spotFast, setSpotFast] = useState(false);
  const [futFast, setFutFast] = useState(false);
  const spotPoll = usePoll("/api/spot", 4000, spotFast);
  const futPoll = usePoll("/api/futures", 5000, futFast);
  useEffect(() => { setSpotFast(!!(spotPoll.data && spotPoll.data.scanning)); }, [spotPoll.data]);
  useEffect(() => { setFutFast(!!(futPoll.data && futPoll.data.scanning)); }, [futPoll.data]);

  let screen;
  if (route === "spot") screen = h(SpotScreen, { poll: spotPoll });
  else if (route === "futures") screen = h(FuturesScreen, { poll: futPoll });
  else screen = h(Overview, { spotPoll, futPoll });
  return h(Fragment, null,
    h(Header, { route, spot: spotPoll.data, futures: futPoll.data }),
    h("main", { className: "main", id: "screen-" + route }, screen),
    h("footer", { className: "foot small muted" },
      "Quorvantis читает только публичные данные бирж и не выставляет ордера. Все суммы — в USDT, комиссии и резерв — в базисных пунктах."));
}

window.ReactDOM.createRoot(document.getElementById("root")).render(h(Workspace));
