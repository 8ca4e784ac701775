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
    const partial = !have.spot || !have.futures || !have.state;

    fs.mkdirSync(a.artifacts, { recursive: true });
    const shot = async (page, name) => page.screenshot({ path: path.join(a.artifacts, name + ".png"), fullPage: true });
    const playwright = require(path.join(__dirname, "node_modules", "playwright-core"));
    browser = await launchBrowser(playwright, { width: 1440, height: 960 });
    const problems = [];
    const page = browser.context.pages()[0] || await browser.context.newPage();
    watchPage(page, problems);

    await steps.run("overview shows its heading and more than five buttons", async () => {
      await page.goto(base + "/#overview");
      await page.waitForFunction(() => {
        const r = { heading: document.querySelector("h1")?.textContent, buttons: document.querySelectorAll("button").length };
        return r.heading === "Обзор рынка" && r.buttons > 5;
      }, null, { timeout: 30000 });
      const r = await page.evaluate("({title:document.title,heading:document.querySelector('h1')?.textContent,buttons:document.querySelectorAll('button').length,width:innerWidth})");
      assert(r.title === "Quorvantis · рабочее место", "title " + r.title);
      await page.waitForSelector(".ov-venues tbody tr td:not(.empty)");
      await page.waitForTimeout(500);
      await shot(page, "overview-1440");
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
      await page.waitForFunction(() => !document.querySelector("button[aria-busy='true']"), null, { timeout: 90000 });
      const rows = await page.locator(".card:has(h2:has-text('Кандидаты')) tbody tr:not(:has(td.empty))").count();
      await noErrors(page, "scan failed: ");
      await shot(page, "spot-1440");
      if (!withSim) return "skip";
      assert(rows > 0, "no candidate rows after the scan");
      // verify the best candidate against fresh books
      await page.locator(".card:has(h2:has-text('Кандидаты')) tbody tr").first().locator("button:has-text('Проверить')").click();
      await page.waitForFunction(() => !document.querySelector("button[aria-busy='true']"), null, { timeout: 60000 });
      await noErrors(page, "verify failed: ");
      await shot(page, "spot-verified-1440");
      return `${rows} candidates`;
    });

    await steps.run("spot settings keep typed input across polls and show the server's refusal", async () => {
      if (!have.spot) return "skip";
      const budget = page.locator("input[name='budget']");
      await budget.fill("5");
      await page.waitForTimeout(4500); // at least one poll
      assert(await budget.inputValue() === "5", "typed budget lost on poll");
      await page.click("button:has-text('Сохранить настройки')");
      if (await page.locator("button:text-is('Сохранить')").count()) await page.click("button:text-is('Сохранить')");
      await page.waitForSelector(".notice-error");
      const text = await page.locator(".notice-error").first().textContent();
      assert(text.includes("budget: допустимо от 10 до 100000."), "message: " + text);
      problems.splice(0, problems.length, ...problems.filter((p) => !/status of 400/.test(p))); // the refusal itself
      await page.click("button:has-text('Отменить изменения')");
      assert(await budget.inputValue() !== "5", "draft not discarded");
    });

    await steps.run("a futures scan shows routes and the risk calculator answers", async () => {
      if (!have.futures) return "skip";
      await page.click("nav >> text=Фьючерсы");
      await page.waitForSelector("h1:text-is('Фьючерсы')");
      await page.click(".card button:has-text('Сканировать фьючерсы')");
      await page.waitForFunction(() => !document.querySelector("button[aria-busy='true']"), null, { timeout: 90000 });
      await noErrors(page, "scan error: ");
      const routes = await page.locator(".card:has(h2:text-is('Маршруты')) tbody tr:not(:has(td.empty))").count();
      await page.fill("input[name='entry']", "100");
      await page.fill("input[name='stop']", "95");
      await page.fill("input[name='risk']", "10");
      await page.click("button:has-text('Рассчитать')");
      await page.waitForSelector(".risk-result");
      const qty = await page.locator(".risk-result .stat-value").first().getAttribute("title");
      if (!a.mock) assert(qty === "1.939487975174553917765709853", "qty " + qty);
      await shot(page, "futures-1440");
      if (withSim) assert(routes > 0, "no routes after the scan");
      return `${routes} routes, qty ${qty}`;
    });

    await steps.run("the overview shows what the scans found", async () => {
      if (!have.spot || !have.futures || !withSim) return "skip";
      await page.click("nav >> text=Обзор рынка");
      await page.waitForSelector(".ov-spot tbody tr:not(:has(td.empty))");
      await page.waitForSelector(".ov-fut tbody tr:not(:has(td.empty))");
      await shot(page, "overview-scanned-1440");
    });

    await steps.run("on the practice page a grid bot is created, paused, resumed and closed", async () => {
      if (!have.state) return "skip";
      await page.goto(base + "/practice/");
      await page.waitForSelector("h1:text-is('Практика')");
      await page.waitForFunction(() => document.querySelectorAll(".market .price").length === 3, null, { timeout: 30000 });
      await page.selectOption("select[name='symbol']", "BTCUSDT");
      await page.selectOption("select[name='strategy']", "grid");
      await page.fill("input[name='budget']", "500");
      await page.fill("input[name='leverage']", "1");
      await page.fill("input[name='stop_pct']", "10");
      await page.click("button.chip:has-text('±5 %')");
      await page.click("button:has-text('Создать бота')");
      const row = page.locator(".card.tabbed tbody tr").first();
      await row.locator(".badge:text-is('работает')").waitFor({ timeout: 15000 });
      await page.locator(".notice-ok:has-text('Бот создан.')").waitFor({ timeout: 5000 });
      assert(await page.inputValue("input[name='budget']") === "500", "the form lost its capital after creation");
      await row.locator("button:text-is('Пауза')").click();
      await row.locator(".badge:text-is('пауза')").waitFor({ timeout: 15000 });
      await row.locator("button:text-is('Возобновить')").click();
      await row.locator(".badge:text-is('работает')").waitFor({ timeout: 15000 });
      await row.locator("button:text-is('Закрыть')").click();
      await row.locator("button:text-is('Да, закрыть')").click();
      await row.locator(".badge:text-is('завершён')").waitFor({ timeout: 15000 });
      await noErrors(page, "error: ");
      await shot(page, "practice-1440");
      await page.click("button.tab:has-text('События')");
      await page.waitForSelector(".card.tabbed tbody tr td .badge");
      const kinds = await page.locator(".card.tabbed tbody .badge").allTextContents();
      for (const k of ["создан", "пауза", "возобновлён", "закрыт"]) assert(kinds.includes(k), `event ${k} missing: ${kinds}`);
      await shot(page, "practice-events-1440");
      const csv = await request(base + "/api/events.csv");
      assert(csv.body.startsWith("\ufeffid,time,bot_id"), "events CSV header");
    });

    await steps.run("the small window (900 × 650) and the dark theme render every screen", async () => {
      await page.setViewportSize({ width: 900, height: 650 });
      await page.goto(base + "/#overview");
      await page.waitForSelector("h1:text-is('Обзор рынка')");
      await page.click("button.theme-toggle");
      await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
      await shot(page, "overview-900-dark");
      for (const id of ["spot", "futures"]) {
        await page.goto(base + "/#" + id);
        await page.waitForTimeout(800);
        await shot(page, `${id}-900-dark`);
      }
      await page.goto(base + "/practice/");
      await page.waitForSelector(have.state ? ".market .price" : "h1");
      await page.waitForTimeout(300);
      await shot(page, "practice-900-dark");
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
      assert(overflow <= 1, `page wider than the window by ${overflow} px`);
      await page.click("button.theme-toggle");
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
