// Helpers of the browser tests: start a server program and read its address,
// launch Debian's chromium through playwright-core for a closed network.
"use strict";
const { spawn, execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const net = require("net");

function findChromium() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      const p = execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
      if (p) return p;
    } catch { /* try the next name */ }
  }
  return null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// Starts a program and resolves with {child, url} once it prints an address
// on 127.0.0.1. Rejects when it exits first or stays silent too long.
function startServer(cmd, args, opts = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"], env: opts.env || process.env, cwd: opts.cwd });
    let out = "";
    let done = false;
    const timer = setTimeout(() => finish(new Error(`${path.basename(cmd)} printed no address within ${opts.timeout || 30000} ms:\n${out}`)), opts.timeout || 30000);
    function finish(err, url) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (err) { child.kill("SIGKILL"); reject(err); } else resolve({ child, url, output: () => out });
    }
    const onData = (d) => {
      out += d.toString();
      const m = out.match(opts.pattern || /http:\/\/127\.0\.0\.1:\d+/);
      if (m) finish(null, m[0]);
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", (d) => { out += d.toString(); });
    child.on("exit", (code, sig) => finish(new Error(`${path.basename(cmd)} ended (${code ?? sig}) before it was ready:\n${out}`)));
  });
}

function stopServer(s) {
  return new Promise((resolve) => {
    if (!s || s.child.exitCode !== null) return resolve();
    const t = setTimeout(() => { s.child.kill("SIGKILL"); }, 10000);
    s.child.once("exit", () => { clearTimeout(t); resolve(); });
    s.child.kill("SIGINT");
  });
}

// A fresh, empty profile per run; no traffic beyond the page's own server.
async function launchBrowser(playwright, viewport) {
  const executablePath = findChromium();
  if (!executablePath) throw new Error("chromium не найден в PATH; запустите scripts/setup");
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qv-chromium-"));
  const context = await playwright.chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    viewport,
    locale: "ru-RU",
    acceptDownloads: true,
    args: [
      "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// Records console errors, page errors and CSP violations of a page.
function watchPage(page, problems) {
  page.on("console", (m) => { if (m.type() === "error") problems.push(`console: ${m.text()}`); });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
}

module.exports = { findChromium, freePort, startServer, stopServer, launchBrowser, watchPage };
