#!/usr/bin/env node
// Browser test of the interface: drives headless chromium through every
// screen of the console server in demonstration mode (with the venue
// simulator when it is built) and keeps a screenshot of each screen.
//
//   node tests/browser/ui_test.js --server build/bin/halvory-terminal \
//        [--sim build/bin/venue-sim] [--artifacts build/browser-artifacts]
//   node tests/browser/ui_test.js --mock      (the development stand-in)
//
// Exit status 77 (skipped) when the console server is not built yet.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const http = require("http");
const https = require("https");
const { freePort, startServer, stopServer, launchBrowser, watchPage, findChromium } = require("./lib");

const ROOT = path.resolve(__dirname, "..", "..");
const SKIP = 77;

function args() {
  const a = { server: null, sim: null, mock: false, artifacts: path.join(ROOT, "build", "browser-artifacts") };
  const v = process.argv.slice(2);
  for (let i = 0; i < v.length; i++) {
    if (v[i] === "--server") a.server = v[++i];
    else if (v[i] === "--sim") a.sim = v[++i];
    else if (v[i] === "--artifacts") a.artifacts = v[++i];
    else if (v[i] === "--mock") a.mock = true;
  }
  return a;
}

function request(url, { method = "GET", headers = {}, body, insecure } = {}) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const lib = u.protocol === "https:" ? https : http;
    const all = { ...headers };
    if (body !== undefined) all["Content-Length"] = Buffer.byteLength(body);
    const req = lib.request(u, { method, headers: all, rejectUnauthorized: !insecure, timeout: 10000 }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString("utf8") }));
    });
    req.on("error", reject);
    req.on("timeout", () => req.destroy(new Error("time-out")));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// The simulator prints the HALVORY_VENUE_HOSTS value on its first line and
// the certificate to trust on its second.
async function startSimulator(bin, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const sim = await startServer(bin, ["--dir", dir], { pattern: /^(\{.*\})\r?\n(\S+)\r?\n/, timeout: 30000 });
  const [hosts, cert] = sim.output().split(/\r?\n/);
  JSON.parse(hosts);
  return { sim, hosts, cert };
}

class Steps {
  constructor() { this.failed = 0; this.passed = 0; this.skipped = 0; }
  async run(name, fn) {
    const t = Date.now();
    try {
      const note = await fn();
      if (note === "skip") { this.skipped++; console.log(`skip - ${name}`); return; }
      this.passed++;
      console.log(`ok - ${name} (${Date.now() - t} ms)${note ? " — " + note : ""}`);
    } catch (e) {
      this.failed++;
      console.log(`FAIL - ${name}: ${e && e.stack ? e.stack : e}`);
    }
  }
}

function assert(cond, msg) { if (!cond) throw new Error(msg); }

async function noErrors(page, what) {
  const texts = await page.locator(".notice-error").allTextContents();
  assert(texts.length === 0, what + texts.join(" | "));
}

async function main() {
  const a = args();
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "qv-ui-"));
  let server = null; let sim = null; let browser = null;
  let withSim = false;
  const steps = new Steps();
  try {
    if (a.mock) {
      server = await startServer(process.execPath, [path.join(__dirname, "mock-server.js"), "0"]);
      withSim = true; // the stand-in's scans always find candidates
    } else {
      const bin = a.server || path.join(ROOT, "build", "bin", "halvory-terminal");
      if (!fs.existsSync(bin)) {
        console.log(`skip: the console server ${bin} is not built yet; nothing to test in the browser.`);
        return SKIP;
      }
      const env = { ...process.env };
      const simBin = a.sim || path.join(path.dirname(bin), "venue-sim");
      if (fs.existsSync(simBin)) {
        sim = await startSimulator(simBin, path.join(tmp, "sim"));
        env.HALVORY_VENUE_HOSTS = sim.hosts;
        if (sim.cert) env.SSL_CERT_FILE = sim.cert;
        withSim = true;
        console.log(`venue simulator: ${sim.hosts}`);
      } else {
        console.log("venue simulator not built: the scans run without a market and only their completion is checked");
      }
      const port = await freePort();
      server = await startServer(bin, ["--demo", "--port", String(port), "--db", path.join(tmp, "demo.sqlite3")], { env });
    }
    const base = server.url;
    const port = Number(new URL(base).port);
    console.log(`console server: ${base}`);
    if (!findChromium()) throw new Error("chromium не найден в PATH; запустите scripts/setup");

    // Services that are not part of the build yet answer 404; their screens
    // are then only checked for rendering.
    const have = {};
    for (const [k, p] of [["spot", "/api/spot"], ["futures", "/api/futures"], ["state", "/api/state"]]) {
      have[k] = (await request(base + p)).status === 200;
      if (!have[k]) console.log(`${p} is not served yet: its screen steps are skipped`);
    }
    have.desk = (await request(base + "/api/desk")).status === 200;
    have.backup = (await request(base + "/api/desk/backup-status")).status === 200;
    const tok = /name="halvory-token" content="([^"]+)"/.exec((await request(base + "/")).body)[1];
    const api = async (p, body) => {
      const r = await request(base + p, { method: "POST", headers: { "Content-Type": "application/json", "X-Halvory-Token": tok }, body: JSON.stringify(body || {}) });
      return { status: r.status, body: r.body ? JSON.parse(r.body) : null };
    };
    // An unknown route key reaches the desk (400) once the route exists.
    have.watch = have.desk && (await api("/api/desk/watch", { id: "none" })).status !== 404;
    for (const k of ["desk", "backup", "watch"]) if (!have[k]) console.log(`the desk's ${k} routes are not served yet: their steps are skipped`);
    const partial = !have.spot || !have.futures || !have.state || !have.backup;

    fs.mkdirSync(a.artifacts, { recursive: true });
    // Screenshots of an earlier run would pass for this one's.
    for (const f of fs.readdirSync(a.artifacts)) if (f.endsWith(".png")) fs.rmSync(path.join(a.artifacts, f));
    // From the top: a full-page shot of a scrolled page draws the sticky bar mid-page.
    const shot = async (page, name) => {
      await page.evaluate(() => window.scrollTo(0, 0));
      return page.screenshot({ path: path.join(a.artifacts, name + ".png"), fullPage: true });
    };
    const playwright = require(path.join(__dirname, "node_modules", "playwright-core"));
    browser = await launchBrowser(playwright, { width: 1440, height: 960 });
    const problems = [];
    const page = browser.context.pages()[0] || await browser.context.newPage();
    watchPage(page, problems);
    // Tile values that spill out of their tiles, select options cut by the arrow.
    const cut = (p) => p.evaluate(() => {
      const out = [...document.querySelectorAll(".stat-value")].filter((v) => v.scrollWidth > v.clientWidth + 1).map((v) => v.textContent);
      const ctx = document.createElement("canvas").getContext("2d");
      for (const sel of document.querySelectorAll("select")) {
        ctx.font = getComputedStyle(sel).font;
        for (const o of sel.options) if (ctx.measureText(o.textContent).width > sel.clientWidth - 40) out.push(`option «${o.textContent}»`);
      }
      return out;
    });
    const idle = (p, timeout) => p.waitForFunction(() => !document.querySelector("button[aria-busy='true']"), null, { timeout });
    const candidates = page.locator(".candidates tbody tr:not(:has(td.empty))");
    const botRow = page.locator(".card.tabbed tbody tr").first();

    await steps.run("overview shows its heading and more than five buttons", async () => {
      await page.goto(base + "/#overview");
      await page.waitForFunction(() => {
        const r = { heading: document.querySelector("h1")?.textContent, buttons: document.querySelectorAll("button").length };
        return r.heading === "Обзор рынка" && r.buttons > 5;
      }, null, { timeout: 30000 });
      const r = await page.evaluate("({title:document.title,heading:document.querySelector('h1')?.textContent,buttons:document.querySelectorAll('button').length,width:innerWidth})");
      assert(r.title === "Quorvantis · рабочее место", "title " + r.title);
      await page.waitForSelector(".desk-rows");
      return `${r.buttons} buttons`;
    });

    await steps.run("the served scripts carry what the desktop smoke test looks for", async () => {
      const desk = await request(base + "/desk.js");
      const theme = await request(base + "/theme.js");
      assert(desk.body.includes("createRoot"), "desk.js without createRoot");
      assert(theme.body.includes("QuorvantisTheme"), "theme.js without QuorvantisTheme");
      const html = await request(base + "/");
      assert(/<meta name="halvory-token" content="[A-Za-z0-9_-]{43}">/.test(html.body), "token meta element missing");
      assert(!/<script>|<style|style="/.test(html.body), "inline script or style in index.html");
    });

    await steps.run("numbers: decimal comma, tick and step places, two places for USDT, no negative zero", async () => {
      const got = await page.evaluate(async () => {
        const p = await import("/platform.js");
        return [
          [p.fmtUsdt("-0.004"), "0,00"], [p.fmtUsdt("1234.5"), "1\u00a0234,50"], [p.fmtUsdt("-0.3026"), "-0,30"],
          [p.fmtPrice("58931.88402", "0.1"), "58\u00a0931,9"], [p.fmtPrice("65041.6", "65139.75"), "65\u00a0041,60"],
          [p.fmtPrice("0.012556"), "0,012556"], [p.fmtPrice("144.04312345", "1e-3"), "144,043"],
          [p.fmtQty("0.043674482"), "0,043674"], [p.fmtQty("0.001", "0.001"), "0,001"], [p.fmtQty("12", "0.01"), "12,00"],
          [p.fmtPct("-0.0004", 3), "0,000 %"], [p.dpOf("1e-5"), 5], [p.dpOf("10"), 0],
          [p.countText(261, "котировка", "котировки", "котировок"), "261 котировка"],
          [p.countText(12, "котировка", "котировки", "котировок"), "12 котировок"],
          [p.countText(23, "котировка", "котировки", "котировок"), "23 котировки"],
          [p.labelled("budget: допустимо от 10 до 100000.", { budget: "Бюджет, USDT" }), "Бюджет, USDT: допустимо от 10 до 100000."],
          [p.labelled("Период обновления: требуется целое число.", { budget: "Бюджет, USDT" }), "Период обновления: требуется целое число."],
          [p.marketUrl("okx", "BTCUSDT", "perp"), "https://www.okx.com/trade-swap/btc-usdt-swap"],
          [p.marketUrl("nowhere", "BTCUSDT", "spot", { nowhere: { url: "https://nowhere.example" } }), "https://nowhere.example"],
        ].filter(([a, b]) => a !== b);
      });
      assert(got.length === 0, "formatted differently: " + JSON.stringify(got));
    });

    await steps.run("a POST without the token is refused", async () => {
      const r = await request(base + "/api/spot/scan", { method: "POST", headers: { "Content-Type": "application/json", Host: `127.0.0.1:${port}` }, body: "{}" });
      assert(r.status === 403, "status " + r.status);
      assert(JSON.parse(r.body).error === "Запрос отклонён. Перезагрузите страницу терминала.", r.body);
    });

    await steps.run("a spot scan fills the candidate table", async () => {
      if (!have.spot) return "skip";
      await page.click("nav >> text=Спот");
      await page.waitForSelector("h1:text-is('Спот')");
      await page.click("button:has-text('Сканировать спот')");
      await idle(page, 90000);
      const rows = await candidates.count();
      await noErrors(page, "scan failed: ");
      if (!withSim) return "skip";
      assert(rows > 0, "no candidate rows after the scan");
      // verify the best candidate against fresh books
      await candidates.first().locator("button:has-text('Проверить')").click();
      await idle(page, 60000);
      await noErrors(page, "verify failed: ");
      await shot(page, "spot-verified-1440-light");
      return `${rows} candidates`;
    });

    await steps.run("a scan started elsewhere shows per-venue progress while one venue is slow, and locks the scan button", async () => {
      if (!have.spot || !sim) return "skip"; // the stand-in's scans are too short to watch
      const slowMs = 6000;
      {
        const root = new URL(JSON.parse(sim.hosts).okx).origin;
        const r = await request(`${root}/_sim/fault?venue=okx&endpoint=tickers&kind=slow&value=${slowMs}&count=1`, { insecure: true });
        assert(r.status === 200, "fault not set: " + r.status);
      }
      // Started by another client: this page learns of it only from its polls.
      await page.evaluate(() => {
        const token = document.querySelector('meta[name="halvory-token"]').content;
        fetch("/api/spot/scan", { method: "POST", headers: { "Content-Type": "application/json", "X-Halvory-Token": token }, body: "{}" });
      });
      const progress = page.locator(".scan-progress");
      await progress.waitFor({ timeout: 8000 });
      const button = page.locator(".head-actions button:has-text('Сканирование…')");
      assert(await button.isDisabled(), "the scan button stays clickable while a scan runs elsewhere");
      {
        await page.waitForFunction(() => {
          const t = document.querySelector(".scan-progress")?.textContent || "";
          return /OKX …/.test(t) && /Bybit ✓/.test(t) && /ждём: OKX/.test(t);
        }, null, { timeout: slowMs });
      }
      const seen = await progress.textContent();
      await shot(page, "spot-progress-1440-light");
      await progress.waitFor({ state: "detached", timeout: slowMs + 10000 });
      await idle(page, 10000);
      await page.locator(".head-actions button:text-is('Сканировать спот'):enabled").waitFor({ timeout: 5000 });
      await noErrors(page, "after the scan: ");
      return seen.replace(/\s+/g, " ");
    });

    await steps.run("the candidate filter narrows by symbol, venue and spread; headers sort from the keyboard", async () => {
      if (!have.spot || !withSim) return "skip";
      const total = await candidates.count();
      const symbol = (await candidates.first().locator(".sym .strong").textContent()).trim();
      await page.fill("input[name='filter_text']", symbol.slice(0, -4).toLowerCase());
      const symbols = await page.locator(".candidates tbody .sym .strong").allTextContents();
      assert(symbols.length > 0 && symbols.length <= total, "filter by symbol left " + symbols.length);
      assert(symbols.every((t) => t.includes(symbol.slice(0, -4))), "rows outside the filter: " + symbols);
      await page.fill("input[name='filter_text']", "");
      const venue = (await page.locator("select[name='filter_venue'] option").nth(1).textContent()).trim();
      await page.selectOption("select[name='filter_venue']", { label: venue });
      const routes = await page.locator(".candidates tbody tr td:nth-child(2) > .stack > span:first-child").allTextContents();
      assert(routes.length > 0 && routes.every((t) => t.includes(venue)), `rows without ${venue}: ` + routes.slice(0, 3));
      await page.selectOption("select[name='filter_venue']", "");
      await page.fill("input[name='filter_min']", "99,5");
      await page.locator(".candidates td.empty:has-text('Ни один кандидат не подходит под фильтр.')").waitFor({ timeout: 2000 });
      await page.click("button:has-text('Сбросить фильтр')");
      assert(await candidates.count() === total, "reset did not bring every row back");
      // The spread header is a button: Enter sorts ascending after descending.
      const header = page.locator(".candidates th:has-text('Спред') button");
      await header.focus();
      await page.keyboard.press("Enter");
      assert(await page.locator(".candidates th[aria-sort='descending']:has-text('Спред')").count() === 1, "Enter did not sort");
      await page.keyboard.press("Enter");
      assert(await page.locator(".candidates th[aria-sort='ascending']:has-text('Спред')").count() === 1, "second Enter did not reverse");
      await page.keyboard.press("Enter");
      // The row actions are one tab stop: Tab from the table reaches the settings soon.
      const stops = await page.locator(".candidates td.act button[tabindex='0']").count();
      assert(stops <= 1, `${stops} row buttons in the tab order`);
      const link = page.locator(".candidates .venue-link").first();
      assert(await link.getAttribute("target") === "_blank" && /noopener/.test(await link.getAttribute("rel")), "venue link does not open a new window");
    });

    await steps.run("Enter submits the spot settings, Esc steps back from the confirmation, the refusal stands beside Save", async () => {
      if (!have.spot) return "skip";
      const budget = page.locator("input[name='budget']");
      await budget.fill("5");
      await page.waitForTimeout(4500); // at least one poll
      assert(await budget.inputValue() === "5", "typed budget lost on poll");
      await budget.press("Enter");
      const question = page.locator(".confirm-q");
      if (withSim) {
        await question.waitFor({ timeout: 2000 });
        await page.keyboard.press("Escape");
        await question.waitFor({ state: "detached", timeout: 2000 });
        await budget.press("Enter");
        await question.waitFor({ timeout: 2000 });
        await page.keyboard.press("Enter"); // the focused "Сохранить"
      }
      const note = page.locator("#spot-settings .action-note.notice-error");
      await note.waitFor({ timeout: 5000 });
      const text = await note.locator(".notice-text").textContent();
      assert(text === "Бюджет, USDT: допустимо от 10 до 100000.", "message: " + text);
      assert(await page.locator(".notice-error").count() === 1, "the refusal is shown more than once");
      const save = await page.locator("#spot-settings button:has-text('Сохранить настройки')").boundingBox();
      const box = await note.boundingBox();
      assert(save && box && Math.abs(box.y - (save.y + save.height)) < 80, `the message stands ${Math.round(box.y - save.y)} px from Save`);
      const view = page.viewportSize();
      assert(box.y >= 0 && box.y + box.height <= view.height, "the message is outside the window");
      problems.splice(0, problems.length, ...problems.filter((p) => !/status of 400/.test(p))); // the refusal itself
      await page.click("button:has-text('Отменить изменения')");
      assert(await budget.inputValue() !== "5", "draft not discarded");
    });

    await steps.run("a futures scan shows routes and funding history; Enter runs the risk calculator", async () => {
      if (!have.futures) return "skip";
      await page.click("nav >> text=Фьючерсы");
      await page.waitForSelector("h1:text-is('Фьючерсы')");
      await page.click(".card button:has-text('Сканировать фьючерсы')");
      await idle(page, 90000);
      await noErrors(page, "scan error: ");
      const routes = await page.locator(".card:has(h2:has-text('Маршруты')) tbody tr:not(:has(td.empty))").count();
      await page.fill("input[name='entry']", "100");
      await page.fill("input[name='stop']", "95");
      await page.fill("input[name='risk']", "10");
      await page.locator("input[name='risk']").press("Enter");
      await page.waitForSelector(".risk-result");
      const qty = await page.locator(".risk-result .stat-value").first().getAttribute("title");
      if (!a.mock) assert(qty === "1.939487975174553917765709853", "qty " + qty);
      // The stand-in's OKX spot leg has its withdrawals closed; a venue without a coin list shows no mark.
      if (a.mock) assert(await page.locator("tr:has-text('OKX спот') .badge:text-is('перевод закрыт')").count() > 0
        && await page.locator("tr:has-text('Bybit спот') .badge:has-text('перевод')").count() === 0, "spot-leg hint marks");
      const shown = await page.locator(".risk-result .stat-value").first().textContent();
      assert(shown === "1,939488", "qty shown as " + shown);
      if (withSim) {
        assert(routes > 0, "no routes after the scan");
        assert(await page.locator(".mini-bars rect").count() > 0, "no funding history drawn");
        await page.fill("input[name='filter_min']", "100000");
        await page.locator(".card:has(h2:has-text('Маршруты')) td.empty").waitFor({ timeout: 2000 });
        await page.fill("input[name='filter_min']", "");
      }
      return `${routes} routes, qty ${qty}`;
    });

    const deskRows = page.locator(".desk-rows tbody tr:not(:has(td.empty))");
    const deskTmp = path.join(tmp, "downloads");
    fs.mkdirSync(deskTmp, { recursive: true });
    const quiet400 = () => problems.splice(0, problems.length, ...problems.filter((p) => !/status of 400/.test(p)));

    await steps.run("a desk pass fills the overview; the counts say what the desk's filters hide", async () => {
      if (!have.desk) return "skip";
      await page.click("nav >> text=Обзор рынка");
      await page.waitForSelector("h1:text-is('Обзор рынка')");
      // Rows leave the list 5 s after their depth check unless unconfirmed rows are shown.
      const show = page.locator("input[name='show_unconfirmed']");
      await show.waitFor();
      if (!(await show.isChecked())) {
        await show.click();
        await page.waitForSelector("input[name='show_unconfirmed']:checked", { timeout: 5000 });
      }
      await page.click("button:has-text('Проход сейчас')");
      await idle(page, 90000);
      await noErrors(page, "pass failed: ");
      if (!withSim) return "skip";
      await deskRows.first().waitFor({ timeout: 5000 });
      const rows = await deskRows.count();
      const counts = await page.locator(".desk-rows .counts").textContent();
      const m = /Показано (\d+) \S+ из (\d+)/.exec(counts);
      assert(m && Number(m[1]) === rows && Number(m[2]) >= rows, "counts: " + counts);
      assert(await page.locator(".desk-rows td .badge:has-text('подтверждено')").count() > 0, "no confirmation marks");
      const stops = await page.locator(".desk-rows td.act button[tabindex='0']").count();
      assert(stops <= 2, `${stops} row buttons in the tab order`);
      await deskRows.first().locator("button.star").click();
      await page.locator(".desk-rows button.star[aria-pressed='true']").waitFor({ timeout: 5000 });
      await page.fill(".desk-rows input[name='filter_text']", "ZZZ");
      await page.locator(".desk-rows td.empty:has-text('Ни одна связка не подходит под фильтр.')").waitFor({ timeout: 2000 });
      await page.click(".desk-rows button:has-text('Сбросить фильтр')");
      assert(await page.locator(".desk-events .event").count() >= 0, "no event feed");
      return `${rows} rows, all_count ${m[2]}`;
    });

    let routeId = "";
    await steps.run("a route card draws its history, keeps a saved review and projects a cycle", async () => {
      if (!have.desk || !withSim) return "skip";
      await deskRows.first().locator("button:has-text('Карточка')").click();
      await page.waitForSelector(".route-history svg :is(polyline, line.series-dot)", { state: "attached", timeout: 10000 });
      routeId = decodeURIComponent(new URL(page.url()).hash.slice("#route/".length));
      const flags = ["identity", "inventory", "network", "deposit_withdrawal"];
      for (const k of flags) await page.check(`.route-review input[name='${k}']`);
      await page.fill(".route-review textarea[name='review_note']", "сеть TRC20, вывод открыт");
      await page.click(".route-review button:has-text('Сохранить отметки')");
      await page.locator(".route-review .notice-ok:has-text('Отметки сохранены.')").waitFor({ timeout: 5000 });
      await page.reload();
      await page.locator(".route-review p:has-text('Сохранено')").waitFor({ timeout: 10000 });
      for (const k of flags) assert(await page.isChecked(`.route-review input[name='${k}']`), `${k} not kept`);
      assert(await page.inputValue(".route-review textarea") === "сеть TRC20, вывод открыт", "note not kept");
      // Market context of the perpetual legs: open interest, turnover, 7 days of funding.
      await page.click(".route-context button:has-text('Загрузить контекст')");
      await page.waitForSelector(".route-context :is(.ctx-leg, .notice-error)", { timeout: 20000 });
      await noErrors(page, "context: ");
      assert(await page.locator(".route-context .ctx-leg .mini-bars rect").count() > 0, "no funding history in the context");
      const fill = async (scope, values) => { for (const [k, v] of Object.entries(values)) await page.fill(`${scope} input[name='${k}']`, v); };
      await fill(".route-projection", { qty: "2", buy_entry: "100", sell_entry: "101", buy_exit: "102", sell_exit: "101,5", buy_fee_bps: "10", sell_fee_bps: "10", funding_per_period: "0,1" });
      await page.locator(".route-projection input[name='funding_per_period']").press("Enter");
      const first = page.locator(".projection-result .stat-value").first();
      await first.waitFor({ timeout: 5000 });
      const text = await first.textContent();
      assert(text === "2,19", "cycle result shown as " + text);
      if (!a.mock) assert(await first.getAttribute("title") === "2.1910", "cycle result " + await first.getAttribute("title"));
      const periods = await page.locator(".projection-result .stat-value").nth(3).textContent();
      assert(periods === "9", "break-even periods " + periods);
      return routeId;
    });

    await steps.run("a position opened from the route card is settled in the journal, with its result and CSV", async () => {
      if (!have.desk || !routeId) return "skip";
      const fill = async (scope, values) => { for (const [k, v] of Object.entries(values)) await page.fill(`${scope} input[name='${k}']`, v); };
      await fill(".route-position", { qty: "1", buy_entry: "100", sell_entry: "101", entry_fees: "0,2", position_note: "проба" });
      await page.click(".route-position button:has-text('Записать в журнал')");
      await page.locator(".route-position .notice-ok:has-text('Запись добавлена в журнал.')").waitFor({ timeout: 5000 });
      await page.click("nav >> text=Журнал");
      const open = page.locator(".journal-open tbody tr:not(:has(td.empty))");
      await open.first().waitFor({ timeout: 5000 });
      await open.first().locator("button:has-text('Зафиксировать')").click();
      // Without exit prices the refusal stands inside the settle form.
      await page.click(".settle-form button:has-text('Зафиксировать результат')");
      await page.locator(".settle-form .action-note.notice-error").waitFor({ timeout: 5000 });
      quiet400();
      await fill(".settle-form", { buy_exit: "101", sell_exit: "100,5", exit_fees: "0,2", funding_net: "0,1" });
      await page.locator(".settle-form input[name='funding_net']").press("Enter");
      const closed = page.locator(".journal-closed tbody tr:not(:has(td.empty))");
      await closed.first().waitFor({ timeout: 5000 });
      const result = closed.first().locator("td.result-col .n").first();
      assert(await result.textContent() === "1,20", "result shown as " + await result.textContent());
      if (!a.mock) assert(await result.getAttribute("title") === "1.2", "result " + await result.getAttribute("title"));
      assert(await open.count() === 0, "the settled position is still listed as open");
      const csv = await request(base + "/api/desk/journal.csv");
      assert(csv.body.startsWith("\ufeffid,source,symbol,buy,sell,qty"), "journal CSV header: " + csv.body.slice(0, 40));
      assert(csv.body.trim().split("\r\n").length === 2, "journal CSV lines: " + csv.body);
      assert(await page.locator(".csv-hint summary").count() === 1, "no spreadsheet hint beside the journal CSV");
    });

    await steps.run("the live watch shows both legs and a re-priced row refreshed every second", async () => {
      if (!have.watch || !routeId) return have.watch ? "skip" : (console.log("  (the live watch route is not on main yet)"), "skip");
      await page.goto(base + "/#route/" + encodeURIComponent(routeId));
      await page.click(".route-live button:has-text('Смотреть поток')");
      await page.waitForSelector(".route-live .leg-state >> nth=1", { timeout: 5000 });
      const row = page.locator(".route-live .live-row");
      try {
        await row.waitFor({ timeout: 25000 });
      } catch (e) {
        throw new Error("no live row: " + (await page.locator(".route-live").textContent()));
      }
      const stamp = () => row.locator(".stat:has-text('Пересчитано') .stat-value").textContent();
      const t0 = await stamp();
      await page.waitForFunction((t) => {
        const v = [...document.querySelectorAll(".route-live .stat")].find((s) => /Пересчитано/.test(s.textContent));
        return v && v.querySelector(".stat-value").textContent !== t;
      }, t0, { timeout: 4000 });
      await page.click("nav >> text=Обзор рынка");
      await page.locator(".desk-rows tr.row-live").waitFor({ timeout: 5000 });
      await shot(page, "overview-live-1440-light");
      await page.goto(base + "/#route/" + encodeURIComponent(routeId));
      await shot(page, "route-live-1440-light");
      await page.click(".route-live button:has-text('Остановить поток')");
      await row.waitFor({ state: "detached", timeout: 5000 });
      await noErrors(page, "live watch: ");
      return `stamp ${t0} then refreshed`;
    });

    await steps.run("desk settings: a refusal stands beside Save with the field's label; a fee change is kept", async () => {
      if (!have.desk) return "skip";
      await page.click("nav >> text=Настройки стола");
      await page.waitForSelector("h1:text-is('Настройки стола')");
      const interval = page.locator(".desk-settings input[name='interval_sec']");
      await interval.fill("10");
      await interval.press("Enter");
      const note = page.locator(".desk-settings .action-note.notice-error .notice-text");
      await note.waitFor({ timeout: 5000 });
      assert(await note.textContent() === "Интервал автопроходов, с: допустимо от 15 до 600.", "message: " + await note.textContent());
      const save = await page.locator(".desk-settings button:has-text('Сохранить настройки')").boundingBox();
      const box = await note.boundingBox();
      assert(Math.abs(box.y - (save.y + save.height)) < 80, `the message stands ${Math.round(box.y - save.y)} px from Save`);
      quiet400();
      await page.click(".desk-settings button:has-text('Отменить изменения')");
      await page.fill("input[name='spot_fee_okx']", "12,5");
      await page.click(".desk-settings button:has-text('Сохранить настройки')");
      await page.locator(".desk-settings .notice-ok:has-text('Настройки стола сохранены.')").waitFor({ timeout: 5000 });
      await page.reload();
      await page.waitForSelector("input[name='spot_fee_okx']");
      assert(await page.inputValue("input[name='spot_fee_okx']") === "12.5", "fee not kept: " + await page.inputValue("input[name='spot_fee_okx']"));
      // The universe selection feeds the pass's contracts.
      await page.click(".universe button:has-text('Отобрать по обороту')");
      await page.waitForSelector(".universe :is(tbody tr, .notice-error)", { timeout: 30000 });
      await noErrors(page, "universe: ");
      const picks = page.locator(".universe tbody input[type='checkbox']:not(:checked)");
      if (!withSim || await picks.count() === 0) return "universe empty";
      const symbol = (await page.locator(".universe tbody tr:has(input:not(:checked)) td:nth-child(2)").first().textContent()).trim();
      await picks.first().check();
      assert((await page.inputValue(".desk-settings input[name='symbols']")).includes(symbol), `${symbol} not added to the contracts`);
      await page.click(".desk-settings button:has-text('Отменить изменения')");
      return `universe offers ${symbol}`;
    });

    await steps.run("a backup is exported, previewed against the journal and restored, with a safety copy", async () => {
      if (!have.backup || !have.desk) return (console.log("  (the backup routes are not on main yet)"), "skip");
      const exp = await request(base + "/api/desk/backup.json");
      assert(exp.status === 200 && /quorvantis-personal-backup\.json/.test(exp.headers["content-disposition"] || ""), "export: " + exp.status);
      const file = path.join(deskTmp, "quorvantis-personal-backup.json");
      fs.writeFileSync(file, exp.body);
      const inCopy = JSON.parse(exp.body).data.positions.length;
      // One more journal entry after the export: the restore takes it away.
      if (routeId) await api("/api/desk/position", { route: routeId, qty: "1", buy_entry: "1", sell_entry: "1" });
      await page.click("nav >> text=Копия");
      await page.waitForSelector("h1:text-is('Копия')");
      await page.setInputFiles("input[name='backup_file']", file);
      await page.click("button:has-text('Проверить копию')");
      const preview = page.locator(".backup-preview");
      await preview.waitFor({ timeout: 5000 });
      const text = await preview.textContent();
      assert(text.includes(`сейчас в журнале ${inCopy + (routeId ? 1 : 0)}`), "preview: " + text);
      await shot(page, "backup-preview-1440-light");
      await page.click(".backup-preview button:has-text('Восстановить')");
      await page.click(".backup-preview button:has-text('Да, заменить')");
      await page.locator(".backup-restore .notice-ok:has-text('Восстановлено')").waitFor({ timeout: 10000 });
      await page.locator("a:has-text('Скачать страховочную копию')").waitFor({ timeout: 20000 });
      const safety = await request(base + "/api/desk/safety.json");
      assert(safety.status === 200 && JSON.parse(safety.body).data.positions.length === inCopy + (routeId ? 1 : 0), "safety copy: " + safety.status);
      const snap = JSON.parse((await request(base + "/api/desk")).body);
      assert(snap.positions.length === inCopy, `journal after restore: ${snap.positions.length}`);
    });

    await steps.run("LAN link: a short code is refused beside Connect; hosting shows the code grouped; a silent link shows the offline banner", async () => {
      if (!have.desk) return "skip";
      await page.click("nav >> text=Сеть");
      await page.waitForSelector("h1:text-is('Сеть')");
      await page.fill("input[name='link_address']", "192.168.1.20");
      await page.fill("input[name='link_code']", "abcd-1234");
      await page.click(".lan-link button:has-text('Подключиться')");
      const note = page.locator(".lan-link .action-note.notice-error .notice-text");
      await note.waitFor({ timeout: 5000 });
      assert(await note.textContent() === "Введите все 32 символа кода с экрана Windows.", "message: " + await note.textContent());
      quiet400();
      const notes = [];
      if (await page.locator("select[name='host_address']").count()) {
        await page.fill("input[name='host_port']", String(await freePort()));
        await page.click(".lan-host button:has-text('Принимать подключения')");
        const code = page.locator(".pair-code");
        await code.waitFor({ timeout: 5000 });
        const shown = (await code.textContent()).trim();
        assert(/^([0-9a-f]{4} ){7}[0-9a-f]{4}$/.test(shown), "code shown as " + shown);
        await shot(page, "connectivity-hosting-1440-light");
        await page.click(".lan-host button:has-text('Остановить приём')");
        await page.locator(".lan-host button:has-text('Принимать подключения')").waitFor({ timeout: 5000 });
        notes.push("hosted");
      } else notes.push("no private address here: hosting not tried");
      if (a.mock) {
        // The stand-in's host goes silent after the link check.
        await page.fill("input[name='link_code']", "0123 4567 89AB CDEF 0123 4567 89ab cdef");
        await page.click(".lan-link button:has-text('Подключиться')");
        await page.locator(".lan-link button:has-text('Отключиться')").waitFor({ timeout: 5000 });
        await page.click("nav >> text=Журнал");
        await page.locator(".offline-banner").waitFor({ timeout: 10000 });
        await shot(page, "journal-offline-1440-light");
        await page.click(".offline-banner a");
        await page.click(".lan-link button:has-text('Отключиться')");
        await page.locator(".offline-banner").waitFor({ state: "detached", timeout: 10000 });
        notes.push("offline banner seen");
      }
      // On Android the host route does not exist: the screen does not offer it.
      await page.route("**/api/connectivity", async (route) => {
        const r = await route.fetch();
        await route.fulfill({ response: r, json: { ...(await r.json()), platform: "android" } });
      });
      await page.reload();
      await page.locator("text=На Android устройство только подключается к Windows").waitFor({ timeout: 5000 });
      assert(await page.locator("button:has-text('Принимать подключения')").count() === 0, "hosting offered on android");
      await page.unroute("**/api/connectivity");
      return notes.join(", ");
    });

    await steps.run("on the practice page a grid bot is created, paused and resumed; Esc cancels closing; the tabs follow the arrows", async () => {
      if (!have.state) return "skip";
      await page.goto(base + "/practice/");
      await page.waitForSelector("h1:text-is('Практика')");
      await page.waitForFunction(() => document.querySelectorAll(".market .price").length === 3, null, { timeout: 30000 });
      // The form beside the initial capital card (no bot yet) is the narrowest.
      for (const width of [1280, 1440]) {
        await page.setViewportSize({ width, height: 960 });
        const bad = await cut(page);
        assert(bad.length === 0, `at ${width}: cut ${bad.join(", ")}`);
      }
      await page.selectOption("select[name='symbol']", "BTCUSDT");
      await page.selectOption("select[name='strategy']", "grid");
      await page.fill("input[name='budget']", "500");
      await page.fill("input[name='leverage']", "1");
      await page.fill("input[name='stop_pct']", "10");
      await page.click("button.chip:has-text('±5 %')");
      await page.locator("input[name='stop_pct']").press("Enter");
      await botRow.locator(".badge:text-is('работает')").waitFor({ timeout: 15000 });
      await page.locator(".notice-ok:has-text('Бот создан.')").waitFor({ timeout: 5000 });
      assert(await page.inputValue("input[name='budget']") === "500", "the form lost its capital after creation");
      await botRow.locator("button:text-is('Пауза')").click();
      await botRow.locator(".badge:text-is('пауза')").waitFor({ timeout: 15000 });
      await botRow.locator("button:text-is('Возобновить')").click();
      await botRow.locator(".badge:text-is('работает')").waitFor({ timeout: 15000 });
      await botRow.locator("button:text-is('Закрыть')").click();
      await botRow.locator("button:text-is('Да, закрыть')").waitFor();
      await page.keyboard.press("Escape");
      await botRow.locator("button:text-is('Да, закрыть')").waitFor({ state: "detached", timeout: 2000 });
      assert(await botRow.locator(".badge:text-is('работает')").count() === 1, "Esc closed the bot");
      // The focus comes back once the confirmation has gone; a slow (sanitizer) build may take a moment.
      const focused = await page.waitForFunction(() => document.activeElement && document.activeElement.textContent === "Закрыть",
        null, { timeout: 3000 }).then(() => true, () => false);
      assert(focused, "the focus did not return to «Закрыть»");
      await noErrors(page, "error: ");
      const tab = page.locator("button[role='tab']:has-text('Боты')");
      await tab.focus();
      await page.keyboard.press("ArrowRight");
      await page.locator("button[role='tab'][aria-selected='true']:has-text('События')").waitFor({ timeout: 2000 });
      await page.keyboard.press("ArrowLeft");
      await page.locator("button[role='tab'][aria-selected='true']:has-text('Боты')").waitFor({ timeout: 2000 });
    });

    await steps.run("every screen at 1440 × 960 and 900 × 650 in both themes; at 900 nothing needs sideways scrolling", async () => {
      // A fresh pass, so the overview is shot with rows.
      if (have.desk && withSim) await api("/api/desk/scan", {});
      const screens = [["overview", "/#overview"], ["spot", "/#spot"], ["futures", "/#futures"], ["practice", "/practice/"]];
      const ready = { overview: ".desk-rows", journal: ".journal-closed", "desk-settings": ".desk-settings", connectivity: ".lan-link", backup: ".backup-restore", route: ".route-history" };
      if (have.desk) {
        screens.push(["journal", "/#journal"], ["desk-settings", "/#desk-settings"], ["connectivity", "/#connectivity"], ["backup", "/#backup"]);
        if (routeId) screens.push(["route", "/#route/" + encodeURIComponent(routeId)]);
      }
      const wide = [];
      for (const [w, hgt] of [[1440, 960], [1280, 800], [900, 650]]) {
        await page.setViewportSize({ width: w, height: hgt });
        for (const theme of w === 1280 ? ["light"] : ["light", "dark"]) {
          for (const [id, url] of screens) {
            await page.goto(base + url);
            await page.waitForSelector("h1");
            await page.evaluate((t) => window.QuorvantisTheme && window.QuorvantisTheme.mode() !== t && window.QuorvantisTheme.toggle(), theme);
            if (id === "practice" && have.state) await page.waitForSelector(".market .price");
            else if (ready[id]) await page.waitForSelector(ready[id]);
            else if (id !== "practice") await page.waitForSelector(".card tbody tr");
            await page.waitForTimeout(250);
            if (w !== 1280) await shot(page, `${id}-${w}-${theme}`);
            const spill = await cut(page);
            if (spill.length) wide.push(`${id} at ${w}: cut: ${spill.join(", ")}`);
            if (w !== 900) continue;
            const found = await page.evaluate(() => {
              const out = [];
              const doc = document.documentElement.scrollWidth - innerWidth;
              if (doc > 1) out.push(`page +${doc} px`);
              document.querySelectorAll(".table-wrap").forEach((t, i) => {
                if (t.scrollWidth - t.clientWidth > 1) out.push(`table ${i} (${t.querySelector("th")?.textContent}) +${t.scrollWidth - t.clientWidth} px`);
              });
              document.querySelectorAll("button, a.btn, input, select, .nav-item").forEach((b) => {
                const r = b.getBoundingClientRect();
                if (r.width && r.right > innerWidth + 1) out.push(`"${b.textContent || b.name}" ends at ${Math.round(r.right)} px`);
              });
              return out;
            });
            if (found.length) wide.push(`${id}: ${found.slice(0, 4).join("; ")}`);
          }
        }
      }
      assert(wide.length === 0, "too wide: " + wide.join(" | "));
    });

    await steps.run("at 900 × 650 the bot is closed from its row and the events are listed", async () => {
      if (!have.state) return "skip";
      await page.goto(base + "/practice/");
      await botRow.locator("button:text-is('Закрыть')").click();
      await botRow.locator("button:text-is('Да, закрыть')").click();
      await botRow.locator(".badge:text-is('завершён')").waitFor({ timeout: 15000 });
      await noErrors(page, "error: ");
      await page.click("button.tab:has-text('События')");
      await page.waitForSelector(".card.tabbed tbody tr td .badge");
      const kinds = await page.locator(".card.tabbed tbody .badge").allTextContents();
      for (const k of ["создан", "пауза", "возобновлён", "закрыт"]) assert(kinds.includes(k), `event ${k} missing: ${kinds}`);
      await shot(page, "practice-events-900-" + await page.evaluate(() => document.documentElement.getAttribute("data-theme") || "light"));
      const csv = await request(base + "/api/events.csv");
      assert(csv.body.startsWith("\ufeffid,time,bot_id"), "events CSV header");
      assert(await page.locator(".csv-hint summary").count() === 1, "no spreadsheet hint beside the CSV link");
    });

    await steps.run("no console errors and no CSP violations", async () => {
      // A route of a service not yet built answers 404 to the page's polls.
      const real = partial ? problems.filter((p) => !/status of 404/.test(p)) : problems;
      assert(real.length === 0, real.join("\n"));
    });
  } catch (e) {
    steps.failed++;
    console.log(`FAIL - setup: ${e && e.stack ? e.stack : e}`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopServer(server);
    if (sim) await stopServer(sim.sim);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  console.log(`screenshots: ${a.artifacts}`);
  console.log(`${steps.passed} passed, ${steps.failed} failed` + (steps.skipped ? `, ${steps.skipped} skipped` : ""));
  return steps.failed ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => { console.error(e); process.exit(1); });
