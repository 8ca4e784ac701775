#!/usr/bin/env python3
"""Soak harness for the console server: loopback only, bounded in time.

Starts build/bin/halvory-terminal in demonstration mode on a temporary
database and, phase after phase, tries what a hostile or unlucky local client
would: a structured fuzzer over every POST route and the frame's headers,
random mutations of whole requests, slow heads and bodies, many idle
connections, many oversized body announcements, and kill -9 restarts while a
writer records every acknowledged change, each checked after the restart.

It prints one closing line with what it tried and what broke, and exits 1 when
anything broke. Not part of the suite:

    python3 tools/soak/soak.py [--seconds 120] [--server build/bin/halvory-terminal]
"""
import argparse
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
POST_ROUTES = [
    "/api/market", "/api/bots", "/api/control", "/api/balance",
    "/api/spot/scan", "/api/spot/config", "/api/spot/start", "/api/spot/stop", "/api/spot/verify",
    "/api/futures/scan", "/api/futures/risk",
    "/api/desk/config", "/api/desk/scan", "/api/desk/start", "/api/desk/stop", "/api/desk/detail",
    "/api/desk/context", "/api/desk/projection", "/api/desk/review", "/api/desk/position",
    "/api/desk/settle", "/api/desk/universe", "/api/desk/watch", "/api/desk/unwatch",
    "/api/desk/backup-preview", "/api/desk/backup-restore",
    "/api/sync/host", "/api/sync/unhost", "/api/sync/connect", "/api/sync/disconnect",
]
GET_ROUTES = ["/", "/api/state", "/api/spot", "/api/futures", "/api/desk", "/api/connectivity",
              "/api/events.csv", "/api/desk/journal.csv", "/api/futures/history.csv"]
# Network-bound actions: sent only with bodies the server refuses before any
# venue is asked (the harness never lets the server reach past loopback; the
# venue hosts point at a closed loopback port anyway).
KEYS = ["symbol", "strategy", "side", "budget", "leverage", "stop_pct", "lower", "upper", "levels",
        "cycles", "take_pct", "id", "command", "balance", "mode", "enabled", "venues", "route", "note",
        "qty", "price", "fee_bps", "buy", "sell", "interval_sec", "min_spread_pct", "code", "port",
        "address", "expected", "backup"]
ALLOWED = {200, 400, 403, 404, 409, 413, 415, 431, 501, 503}


class Server:
    def __init__(self, binary, db):
        self.binary, self.db = binary, db
        self.proc = None
        self.port = 0
        self.token = ""

    def start(self):
        env = dict(os.environ)
        # Any venue request goes to a closed loopback port and fails at once.
        closed = free_port()
        hosts = {k: f"http://127.0.0.1:{closed}" for k in
                 ["bybit", "okx", "mexc", "binance", "kucoin", "bitget", "gate", "kraken", "bingx",
                  "binance-futures", "bybit-stream", "binance-stream", "binance-futures-stream", "okx-stream"]}
        env["HALVORY_VENUE_HOSTS"] = json.dumps(hosts)
        self.proc = subprocess.Popen([self.binary, "--demo", "--port", "0", "--db", self.db],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        deadline = time.time() + 20
        banner = ""
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            banner += line
            m = re.search(r"http://127\.0\.0\.1:(\d+)", banner)
            if m:
                self.port = int(m.group(1))
                break
        if not self.port:
            raise RuntimeError("the server did not start: " + banner + self.proc.stderr.read())
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()
        page = request(self, "GET", "/")[1]
        m = re.search(rb'name="halvory-token" content="([^"]+)"', page)
        self.token = m.group(1).decode() if m else ""

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def rss_kib(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def kill9(self):
        if self.proc:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.kill9()


def free_port():
    s = socket.socket()
    s.bind((HOST, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def raw_exchange(port, data, timeout=30.0):
    """Sends bytes, reads until close; (status or 0, body bytes)."""
    try:
        with socket.create_connection((HOST, port), timeout=timeout) as c:
            c.sendall(data)
            c.shutdown(socket.SHUT_WR)
            out = b""
            while True:
                chunk = c.recv(65536)
                if not chunk:
                    break
                out += chunk
    except OSError:
        return 0, b""
    m = re.match(rb"HTTP/1\.[01] (\d{3})", out)
    head, _, body = out.partition(b"\r\n\r\n")
    return (int(m.group(1)) if m else -1), body


def build(server, method, path, body=b"", headers=None):
    h = [("Host", f"{HOST}:{server.port}")]
    if method == "POST":
        h += [("Content-Type", "application/json"), ("X-Halvory-Token", server.token),
              ("Content-Length", str(len(body)))]
    if headers is not None:
        h = headers
    text = f"{method} {path} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in h) + "\r\n"
    return text.encode() + body


def request(server, method, path, payload=None, timeout=30.0):
    body = b"" if payload is None else json.dumps(payload, ensure_ascii=False).encode()
    return raw_exchange(server.port, build(server, method, path, body), timeout)


def random_value(rng, depth=0):
    kind = rng.randrange(12 if depth < 3 else 8)
    return [
        lambda: None, lambda: True, lambda: rng.randrange(-10**20, 10**20),
        lambda: rng.choice(["0", "-0", "1E+9999", "0.0000000001", "NaN", "1e5", "  7 ", "", "BTCUSDT",
                            "spot:BTCUSDT:bybit:spot:okx:spot", "x" * rng.randrange(1, 3000), "\u0000", "🙂"]),
        lambda: rng.random() * 10 ** rng.randrange(-30, 30), lambda: str(rng.randrange(0, 10**6)),
        lambda: rng.choice(["grid", "dca", "long", "short", "pause", "resume", "close", "spot", "futures"]),
        lambda: rng.choice([1, 0, -1, 2**63, 2**64, 3.5]),
        lambda: [random_value(rng, depth + 1) for _ in range(rng.randrange(4))],
        lambda: {rng.choice(KEYS): random_value(rng, depth + 1) for _ in range(rng.randrange(4))},
        lambda: [random_value(rng, depth + 1)],
        lambda: {"a": {"b": random_value(rng, depth + 1)}},
    ][kind]()


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 6)):
        op = rng.randrange(5)
        if not data:
            break
        i = rng.randrange(len(data))
        if op == 0:
            data[i] = rng.randrange(256)
        elif op == 1:
            del data[i:i + rng.randrange(1, 20)]
        elif op == 2:
            data[i:i] = rng.choice([b"\r\n", b"\n", b":", b" ", b"\x00", b"\r\n\r\n", b"Host: x\r\n"])
        elif op == 3:
            data = data[:i]
        else:
            data[i:i] = data[:rng.randrange(1, 40)]
    return bytes(data)


class Tally:
    def __init__(self):
        self.tried = {}
        self.broke = []

    def add(self, name, n=1):
        self.tried[name] = self.tried.get(name, 0) + n

    def fail(self, text):
        if len(self.broke) < 50:
            self.broke.append(text)


def phase_fuzz(server, rng, tally, until):
    while time.time() < until and server.alive():
        path = rng.choice(POST_ROUTES)
        if path in ("/api/spot/scan", "/api/futures/scan", "/api/desk/scan", "/api/desk/universe",
                    "/api/desk/context", "/api/spot/verify", "/api/desk/watch"):
            payload = rng.choice([[], "x", 5])  # refused before any venue is asked
        else:
            payload = {rng.choice(KEYS): random_value(rng) for _ in range(rng.randrange(6))}
        body = json.dumps(payload).encode()
        headers = [("Host", f"{HOST}:{server.port}"), ("Content-Type", "application/json"),
                   ("X-Halvory-Token", server.token), ("Content-Length", str(len(body)))]
        if rng.random() < 0.3:  # header mutations: drop, repeat, alter
            i = rng.randrange(len(headers))
            op = rng.randrange(3)
            if op == 0:
                headers.pop(i)
            elif op == 1:
                headers.append(headers[i])
            else:
                headers[i] = (headers[i][0], rng.choice(["", "0", "-1", "x" * 100, "127.0.0.1:1", "text/plain"]))
        data = build(server, "POST", path, body, headers)
        if rng.random() < 0.25:
            data = mutate(rng, data)
            tally.add("mutated")
        status, reply = raw_exchange(server.port, data, timeout=15)
        tally.add("fuzz")
        if status == 500:
            tally.fail(f"500 on {path}: {payload!r:.120} -> {reply[:160]!r}")
        elif status not in ALLOWED and status not in (0, -1):
            tally.fail(f"status {status} on {path}")
        elif status in (0, -1) and not server.alive():
            tally.fail(f"server died on {path}: {data[:200]!r}")


def phase_slow(server, rng, tally, n=40):
    """Heads and bodies dribbled a byte at a time while normal requests go on."""
    stop = threading.Event()

    def dribble():
        body = b'{"symbol": "BTCUSDT"}'
        data = build(server, "POST", "/api/market", body)
        try:
            with socket.create_connection((HOST, server.port), timeout=10) as c:
                for b in data:
                    if stop.is_set():
                        return
                    c.send(bytes([b]))
                    time.sleep(0.05)
        except OSError:
            pass

    threads = [threading.Thread(target=dribble, daemon=True) for _ in range(n)]
    for t in threads:
        t.start()
    time.sleep(0.5)
    worst = 0.0
    for _ in range(10):
        t0 = time.time()
        status, _ = request(server, "GET", "/api/state", timeout=10)
        worst = max(worst, time.time() - t0)
        if status != 200:
            tally.fail(f"GET /api/state answered {status} beside {n} slow clients")
    stop.set()
    tally.add("slow", n)
    return worst


def hold_connections(server, n, data):
    socks = []
    for _ in range(n):
        try:
            c = socket.create_connection((HOST, server.port), timeout=10)
            if data:
                c.sendall(data)
            socks.append(c)
        except OSError:
            break
    return socks


def phase_idle_and_oversized(server, tally, counts, limit_mb):
    figures = {}
    head = (f"POST /api/desk/backup-restore HTTP/1.1\r\nHost: evil.example\r\n"
            f"Content-Length: 4210688\r\nContent-Type: application/json\r\n\r\n").encode()
    for n in counts:
        for name, data in (("idle", b""), ("announce", head)):
            base = server.rss_kib()
            socks = hold_connections(server, n, data)
            peak = base
            t_end = time.time() + 3
            answered = None
            while time.time() < t_end:
                peak = max(peak, server.rss_kib())
                if answered is None:
                    t0 = time.time()
                    status, _ = request(server, "GET", "/api/state", timeout=20)
                    answered = (status, time.time() - t0)
                time.sleep(0.1)
            for s in socks:
                s.close()
            figures[f"{name}{n}"] = (len(socks), peak // 1024, answered)
            tally.add(name, len(socks))
            if limit_mb and peak > limit_mb * 1024:
                tally.fail(f"{len(socks)} {name} connections: {peak // 1024} MB")
            if not server.alive():
                tally.fail(f"server died under {n} {name} connections")
                return figures
            time.sleep(1)
    return figures


def phase_restarts(server, rng, tally, until, rounds):
    """kill -9 at random moments while a writer records every acknowledged change."""
    acked_bots = set()
    acked_balance = None
    done = 0
    while done < rounds and (time.time() < until or done < 5):
        status, body = request(server, "POST", "/api/market", {"symbol": "BTCUSDT"})
        stop_at = time.time() + rng.uniform(0.05, 0.6)
        while time.time() < stop_at:
            if not acked_bots and acked_balance is None:
                bal = str(rng.randrange(1000, 100000))
                s, _ = request(server, "POST", "/api/balance", {"amount": bal}, timeout=5)
                if s == 200:
                    acked_balance = bal
            s, reply = request(server, "POST", "/api/bots",
                               {"symbol": "BTCUSDT", "strategy": "dca", "side": "long", "budget": "100",
                                "leverage": "2", "stop_pct": "10", "lower": "50000", "upper": "70000",
                                "cycles": 1, "take_pct": "5"}, timeout=5)
            if s == 200:
                try:
                    for bot in json.loads(reply)["bots"]:
                        acked_bots.add(bot["id"])
                except (ValueError, KeyError):
                    tally.fail("an acknowledged bot answer was not JSON")
            tally.add("writes")
        server.kill9()
        server.start()
        status, reply = request(server, "GET", "/api/state")
        try:
            state = json.loads(reply)
        except ValueError:
            tally.fail(f"state after restart {done} unreadable ({status})")
            break
        present = {bot["id"] for bot in state.get("bots", [])}
        lost = acked_bots - present
        if lost:
            tally.fail(f"restart {done}: {len(lost)} acknowledged bots lost")
        if len(present) >= 90:  # stay under the journal's bot limit: start a new one
            server.kill9()
            for suffix in ("", "-wal", "-shm"):
                try:
                    os.remove(server.db + suffix)
                except OSError:
                    pass
            server.start()
            acked_bots.clear()
            acked_balance = None
        done += 1
        tally.add("restarts")
    return done


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=120)
    ap.add_argument("--server", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin",
                                                     "halvory-terminal"))
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--connections", default="1000,5000")
    ap.add_argument("--restarts", type=int, default=60)
    ap.add_argument("--rss-limit-mb", type=int, default=200,
                    help="memory the server may reach under the held connections; 0 for sanitizer builds")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    tally = Tally()
    work = tempfile.mkdtemp(prefix="qv-soak-")
    server = Server(os.path.abspath(args.server), os.path.join(work, "demo.sqlite3"))
    server.start()
    start = time.time()
    budget = args.seconds
    figures = {}
    try:
        phase_fuzz(server, rng, tally, start + budget * 0.3)
        figures["slow_worst_s"] = round(phase_slow(server, rng, tally), 2)
        counts = [int(x) for x in args.connections.split(",") if x]
        figures.update(phase_idle_and_oversized(server, tally, counts, args.rss_limit_mb))
        if not server.alive():
            tally.fail("the server died")
            server.start()
        phase_restarts(server, rng, tally, start + budget, args.restarts)
    finally:
        server.stop()
    tried = ", ".join(f"{k} {v}" for k, v in tally.tried.items())
    figs = ", ".join(f"{k}={v}" for k, v in figures.items())
    verdict = "nothing broke" if not tally.broke else f"{len(tally.broke)} broke: " + " | ".join(tally.broke[:5])
    print(f"soak: seed {args.seed}, {time.time() - start:.0f} s; tried {tried}; {figs}; {verdict}")
    return 1 if tally.broke else 0


if __name__ == "__main__":
    sys.exit(main())
