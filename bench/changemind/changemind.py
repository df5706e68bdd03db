#!/usr/bin/env python3
"""A buyer who changes their mind over a long link, for two storefronts.

The real `tavimo` of each program buys through nginx (TLS 1.3) inside a link
made with tests/support/wan/wan.sh, driven by the driver plugin
(tests/support/driver) as a buyer: order edition A, see its QR code, then
replace the order while a request about A is still unanswered. Between nginx
and the sandbox sits the gate (this file, run with --gate inside the link):
it passes every request on at once, holds the answers that the scenario says
are stalled, pays the replacing order the moment the shop hands it out, and
notes on the monotonic clock every request's arrival, its answer and a buyer
who stopped waiting for one (nginx closes its side when the buyer's
connection goes). The driver reports its steps on the same clock.

Scenarios (A: the buyer's first order; B: the order that replaces it):
  back     A's QR code shown; 3 to 5 s later (a poll for A is out, and the
           shop holds A's payment state for --hold-ms) the buyer presses
           "返回重选", picks the second edition and orders it; B is paid.
  back-slow
           the same, with A's payment state answered after 8 s: after B,
           before the 10 s a poll is given up after.
  offer    as "back", but the buyer closes the window and takes the coupon:
           A is withdrawn and placed again at the coupon price (B); B is paid.
  alipay   A's QR code shown, "支付宝" pressed (the shop holds A's Alipay
           code for --hold-ms), 1 to 3 s later back and order B, and "支付宝"
           on B's panel; nothing is paid.

The extra 0-2 s the buyer reads A's panel is drawn anew for each run (the
same for every program), so that B comes at another moment of the poll
period each time.

Prints the table (Markdown) and writes it to --out. With CHANGEMIND_KEEP set
the work folder is kept: the gate's notes (gate.jsonl) and each buyer's
standard error, the checkout's debug lines among it (home-*/stderr.log).
"""

import argparse
import http.client
import json
import os
import random
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "longlink"))
import longlink  # noqa: E402

GATE_PORT = 18422


# --- The gate (runs inside the link) -------------------------------------

class Gate:
    def __init__(self, log_path, config_path):
        self.log = open(log_path, "a")
        self.config_path = config_path
        self.lock = threading.Lock()
        self.orders = {}  # order_sn -> (mobile, index of the buyer's order)
        self.count = {}  # mobile -> orders made

    def note(self, **event):
        event["t"] = time.monotonic() * 1000
        with self.lock:
            self.log.write(json.dumps(event) + "\n")
            self.log.flush()

    def config(self):
        try:
            with open(self.config_path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def order_made(self, mobile, sn):
        with self.lock:
            index = self.count.get(mobile, 0)
            self.count[mobile] = index + 1
            self.orders[sn] = (mobile, index)
        return index

    def order_of(self, sn):
        with self.lock:
            return self.orders.get(sn, (None, None))


def shop_request(method, path, body, headers):
    conn = http.client.HTTPConnection("127.0.0.1", longlink.SANDBOX_PORT, timeout=30)
    conn.request(method, path, body, headers)
    reply = conn.getresponse()
    data = reply.read()
    result = (reply.status, reply.getheader("Content-Type", "application/json"), data)
    conn.close()
    return result


def make_handler(gate):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            self.forward(b"")

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0") or 0)
            self.forward(self.rfile.read(length) if length else b"")

        def forward(self, body):
            path = self.path
            call = path.split("/api", 1)[1] if path.startswith("/api/") else None
            fields = {}
            if call and body:
                try:
                    fields = json.loads(body)
                except ValueError:
                    fields = {}
            sn = fields.get("order_sn")
            mobile, index = gate.order_of(sn) if sn else (fields.get("mobile"), None)
            gate.note(ev="request", call=call or path, sn=sn, mobile=mobile, index=index)
            headers = {k: v for k, v in self.headers.items()
                       if k.lower() in ("host", "content-type")}
            status, ctype, data = shop_request(self.command, path, body, headers)
            cfg = gate.config()
            if call == "/Wxpay/wxPay":
                try:
                    made = json.loads(data)["data"]["order_sn"]
                except (ValueError, KeyError, TypeError):
                    made = None
                if made:
                    index = gate.order_made(fields.get("mobile"), made)
                    sn = made
                    gate.note(ev="order", sn=made, mobile=fields.get("mobile"), index=index)
                    # The replacing order is paid as soon as it exists, so
                    # that its first payment-state request finds it paid.
                    if index >= 1 and cfg.get("pay_replacing"):
                        shop_request("POST", f"/pay/{made}", b"",
                                     {"Content-Type": "application/x-www-form-urlencoded"})
                        gate.note(ev="paid", sn=made, mobile=fields.get("mobile"), index=index)
            hold = cfg.get("hold", {}).get((call or "").rsplit("/", 1)[-1], 0)
            if hold and index == 0 and call in ("/Index/isPay", "/Zfbpay/zfbPay"):
                if self.held(hold / 1000):
                    gate.note(ev="dropped", call=call, sn=sn, mobile=mobile, index=index)
                    return
            try:
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                self.wfile.flush()
            except OSError:
                gate.note(ev="dropped", call=call or path, sn=sn, mobile=mobile, index=index)
                return
            gate.note(ev="answered", call=call or path, sn=sn, mobile=mobile, index=index)

        def held(self, seconds):
            """Waits; True when the other side has gone meanwhile."""
            end = time.monotonic() + seconds
            sock = self.connection
            while True:
                left = end - time.monotonic()
                if left <= 0:
                    return False
                readable, _, _ = select.select([sock], [], [], left)
                if readable:
                    try:
                        if not sock.recv(1, socket.MSG_PEEK):
                            return True
                    except OSError:
                        return True
                    time.sleep(0.01)

    return Handler


def run_gate(log_path, config_path):
    gate = Gate(log_path, config_path)
    server = ThreadingHTTPServer(("127.0.0.1", GATE_PORT), make_handler(gate))
    server.daemon_threads = True
    server.serve_forever()


# --- The bench (runs outside) ----------------------------------------------

# What the shop holds of A, and for how long (None: --hold-ms).
SCENARIOS = {
    "back": {"hold": "isPay", "hold_ms": None, "pay_replacing": True},
    "back-slow": {"hold": "isPay", "hold_ms": 8000, "pay_replacing": True},
    "offer": {"hold": "isPay", "hold_ms": None, "pay_replacing": True},
    "alipay": {"hold": "zfbPay", "hold_ms": None, "pay_replacing": False},
}


def steps(scenario, mobile, wait_ms):
    order_a = ["select MainWindow/comboBox 1", "select MainWindow/comboBox 0",
               f"type MainWindow/lineEdit {mobile}", "click MainWindow/pushButton",
               "wait MainWindow/lbl_qrcode"]
    again = ["click MainWindow/btn_return", "select MainWindow/comboBox 1",
             "click MainWindow/pushButton", "wait MainWindow/lbl_qrcode"]
    if scenario in ("back", "back-slow"):
        return order_a + [f"sleep {3000 + wait_ms}"] + again + ["wait detailform"]
    if scenario == "offer":
        return order_a + [f"sleep {3000 + wait_ms}", "close MainWindow", "answer Yes",
                          "wait MainWindow/lbl_qrcode", "wait detailform"]
    if scenario == "alipay":
        return order_a + ["click MainWindow/btn_alipay", f"sleep {1000 + wait_ms}"] + again + [
            "click MainWindow/btn_alipay", "sleep 4000"]
    raise ValueError(scenario)


def start_gate(link, work, script):
    log = os.path.join(work, "gate.jsonl")
    config = os.path.join(work, "gate.json")
    link.servers.append(link.popen("python3", script, "--gate", "--gate-log", log,
                                   "--gate-config", config))
    ns = link.env["WAN_NS"]
    for flag in ("--dport", "--sport"):
        link.run("ip", "netns", "exec", ns, "iptables", "-t", "raw", "-I", "PREROUTING",
                 "-i", "lo", "-p", "tcp", flag, str(GATE_PORT), "-j", "ACCEPT")
    return log, config


def start_shop(link, sandbox, certs, work):
    """The sandbox, the gate in front of it and nginx in front of the gate."""
    db = os.path.join(work, "shop.sqlite3")
    log = open(os.path.join(work, "sandbox.log"), "w")
    link.servers.append(link.popen(sandbox, "--port", str(longlink.SANDBOX_PORT), "--db", db,
                                   stdout=log, stderr=log))
    gate_log, gate_config = start_gate(link, work, os.path.abspath(__file__))
    ngdir = os.path.join(work, "nginx")
    os.makedirs(ngdir, exist_ok=True)
    conf = os.path.join(ngdir, "nginx.conf")
    with open(conf, "w") as f:
        f.write(longlink.NGINX_CONF.format(dir=ngdir, port=longlink.NGINX_PORT, certs=certs,
                                           host=longlink.HOST, sandbox=GATE_PORT))
    link.servers.append(link.popen("nginx", "-p", ngdir, "-c", conf,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for _ in range(100):
        r = link.exec("curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                      "--cacert", f"{certs}/ca.pem", "-X", "POST",
                      f"{longlink.ORIGIN}/api/Index/Index", capture_output=True, text=True)
        if r.stdout.strip() == "200":
            return gate_log, gate_config
        time.sleep(0.2)
    raise RuntimeError("the shop did not come up inside the link")


def run_buyer(link, program, plugins, ca, scenario, mobile, wait_ms, home):
    os.makedirs(home, exist_ok=True)
    # Its own settings folder too: an order one run leaves unpaid must not be
    # asked about by the next.
    env = dict(QT_QPA_PLATFORM="offscreen", QT_FONT_DPI="96", LC_ALL="C.UTF-8", HOME=home,
               XDG_RUNTIME_DIR=home, XDG_CONFIG_HOME=f"{home}/.config",
               PLANTRIX_SHOP_BASE_URL=f"{longlink.ORIGIN}/api",
               QT_PLUGIN_PATH=plugins, QT_QPA_GENERIC_PLUGINS="plantrixdriver",
               PLANTRIX_DRIVER_STEPS=";".join(steps(scenario, mobile, wait_ms)),
               PLANTRIX_DRIVER_CLOCK="1", PLANTRIX_DRIVER_TICK_MS="10",
               PLANTRIX_DRIVER_STEP_TIMEOUT_MS="40000", PLANTRIX_DRIVER_CA=ca,
               QT_LOGGING_RULES="plantrix.*.debug=true")
    proc = link.popen("env", *[f"{k}={v}" for k, v in env.items()], program,
                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = []
    deadline = time.monotonic() + 90
    ok = False
    for line in proc.stderr:
        lines.append(line.rstrip("\n"))
        if line.startswith("driver: done"):
            ok = True
            break
        if line.startswith("driver: unexpected") or line.startswith("driver: step timed out"):
            break
        if time.monotonic() > deadline:
            break
    ended = time.monotonic() * 1000
    proc.terminate()
    try:
        proc.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
    with open(os.path.join(home, "stderr.log"), "w") as f:
        f.write("\n".join(lines) + "\n")
    if not ok:
        raise RuntimeError("buyer did not finish:\n" + "\n".join(lines[-30:]))
    done = []
    for line in lines:
        if line.startswith("driver: ") and " at " in line:
            step, at = line[len("driver: "):].rsplit(" at ", 1)
            done.append((step, float(at)))
    return done, ended


def read_gate(log_path, mobile):
    events = []
    with open(log_path) as f:
        for line in f:
            e = json.loads(line)
            if e.get("mobile") == mobile:
                events.append(e)
    return events


def figures(scenario, done, events, ended, one_way):
    """One run's figures, ms, from the driver's steps and the gate's notes;
    `ended` is when the buyer's program was stopped."""
    waits = [at for step, at in done if step == "wait MainWindow/lbl_qrcode"]
    qr_b = waits[1]
    orders = {e["index"]: e for e in events if e["ev"] == "order"}
    a, b = orders[0]["sn"], orders[1]["sn"]
    # From when nothing about A is of use to the buyer: the withdrawal when
    # the coupon is taken, else the moment B reaches the program, a one-way
    # delay after the shop handed it out (going back alone keeps A and its
    # poll). Both on the program's side.
    if scenario == "offer":
        released = [at for step, at in done if step == "answer Yes"][0]
        ordered = released
    else:
        released = orders[1]["t"] + one_way
        ordered = [at for step, at in done if step == "click MainWindow/pushButton"][1]
    f = {"order_qr": qr_b - ordered}
    about_a = [e for e in events
               if e.get("sn") == a and e.get("call") in ("/Index/isPay", "/Zfbpay/zfbPay")]
    # The shop sees what the program does a one-way delay later.
    seen = released + one_way
    f["a_sent"] = sum(1 for e in about_a if e["ev"] == "request" and e["t"] > seen)
    f["a_answered"] = sum(1 for e in about_a
                          if e["ev"] == "answered" and e["t"] + one_way > released)
    # A's requests still open at the release: how long the program went on
    # waiting for each (seen at the shop, a one-way delay late).
    opened = {}
    waited = []
    still_open = 0
    for e in about_a:
        if e["ev"] == "request":
            opened.setdefault(e["call"], []).append(e["t"])
        elif opened.get(e["call"]):
            sent = opened[e["call"]].pop(0)
            if sent < seen < e["t"]:
                waited.append(e["t"] - released)
                # Dropped only because the program was stopped.
                if e["ev"] == "dropped" and e["t"] >= ended:
                    still_open += 1
    f["a_open"] = len(waited)
    f["a_waited"] = max(waited) if waited else None
    f["a_still_open"] = still_open
    if scenario in ("back", "back-slow", "offer"):
        polls_b = [e["t"] for e in events
                   if e["ev"] == "request" and e.get("call") == "/Index/isPay"
                   and e.get("sn") == b]
        f["qr_poll"] = polls_b[0] - qr_b
        history = [at for step, at in done if step == "wait detailform"]
        f["qr_history"] = history[0] - qr_b
    else:
        press = [at for step, at in done if step == "click MainWindow/btn_alipay"][1]
        asked = [e["t"] for e in events
                 if e["ev"] == "request" and e.get("call") == "/Zfbpay/zfbPay"
                 and e.get("sn") == b]
        f["press_alipay"] = asked[0] - press if asked else None
        got = [e["t"] for e in events
               if e["ev"] == "answered" and e.get("call") == "/Zfbpay/zfbPay"
               and e.get("sn") == b]
        f["alipay_answered"] = got[0] - press if got else None
    return f


def fmt_ms(values, rtt, missing):
    """Median (worst); `missing` names a run without the figure."""
    got = [v for v in values if v is not None]
    if not got:
        return missing
    med = statistics.median(got)
    worst = max(got)
    text = f"{med:.0f} ms = {med / rtt:.1f} RTT (worst {worst:.0f} = {worst / rtt:.1f})"
    if len(got) < len(values):
        text += f"; {missing} in {len(values) - len(got)} of {len(values)}"
    return text


def fmt_count(values):
    med = statistics.median(values)
    return f"{med:g} (worst {max(values):g})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gate", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--gate-log")
    ap.add_argument("--gate-config")
    ap.add_argument("--wan")
    ap.add_argument("--sandbox")
    ap.add_argument("--certs")
    ap.add_argument("--program", action="append",
                    help="NAME=TAVIMO=PLUGIN_DIR; several are run alternately")
    ap.add_argument("--one-way", type=int, default=75)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--hold-ms", type=int, default=30000)
    ap.add_argument("--scenarios", default="back,back-slow,offer,alipay")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--command", default="bench/changemind.sh")
    ap.add_argument("--out")
    args = ap.parse_args()
    if args.gate:
        run_gate(args.gate_log, args.gate_config)
        return

    programs = [p.split("=", 2) for p in args.program]
    ca = os.path.join(args.certs, "ca.pem")
    rtt = 2 * args.one_way
    rng = random.Random(args.seed)
    scenarios = args.scenarios.split(",")
    work = tempfile.mkdtemp(prefix="changemind-")
    os.chmod(work, 0o755)
    results = {(s, name): [] for s in scenarios for name, _, _ in programs}
    try:
        with longlink.Link(args.wan, args.one_way, work) as link:
            gate_log, gate_config = start_shop(link, args.sandbox, args.certs, work)
            for scenario in scenarios:
                cfg = SCENARIOS[scenario]
                with open(gate_config, "w") as f:
                    json.dump({"hold": {cfg["hold"]: cfg["hold_ms"] or args.hold_ms},
                               "pay_replacing": cfg["pay_replacing"]}, f)
                for i in range(args.runs):
                    # The buyer reads A's panel a little longer in each run,
                    # the same for every program, so that B comes at another
                    # moment of the 2 s poll period each time.
                    wait_ms = rng.randrange(2000)
                    for name, program, plugins in programs:
                        mobile = "139" + "".join(random.choice("0123456789") for _ in range(8))
                        home = tempfile.mkdtemp(prefix="home-", dir=work)
                        done, ended = run_buyer(link, program, plugins, ca, scenario, mobile,
                                                wait_ms, home)
                        # Let the shop finish what the buyer left held.
                        time.sleep(1)
                        f = figures(scenario, done, read_gate(gate_log, mobile), ended,
                                    args.one_way)
                        results[(scenario, name)].append(f)
                        print(f"  {scenario} {name} {i + 1}: "
                              + " ".join(f"{k}={v:.0f}" if isinstance(v, float) else f"{k}={v}"
                                         for k, v in f.items()), file=sys.stderr)
    finally:
        if os.environ.get("CHANGEMIND_KEEP"):
            print(f"kept {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)

    names = [n for n, _, _ in programs]
    lines = [f"Run {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; {rtt} ms round "
             f"trip; {args.runs} runs per program and scenario; median (worst).", "",
             f"Command: `{args.command}`", "",
             "| Scenario | Figure | " + " | ".join(names) + " |",
             "|---|---|" + "---|" * len(names)]
    hold = f"{args.hold_ms / 1000:g} s"
    titles = {
        "back": f"back, order B; A's isPay held {hold}",
        "back-slow": f"back, order B; A's isPay answered after "
                     f"{SCENARIOS['back-slow']['hold_ms'] / 1000:g} s",
        "offer": f"closing offer taken, B at the coupon price; A's isPay held {hold}",
        "alipay": f"支付宝 on A, back, order B, 支付宝 on B; A's zfbPay held {hold}",
    }
    # A figure missing from a run: the request was never made, or nothing
    # about A was open when it was let go.
    missing = {"a_waited": "–"}
    paid = [("B ordered → B's QR code shown", "order_qr", "ms"),
            ("B's QR code shown → B's first isPay at the shop", "qr_poll", "ms"),
            ("B's QR code shown → order history shown", "qr_history", "ms")]
    rows = {
        "back": paid, "back-slow": paid, "offer": paid,
        "alipay": [("B ordered → B's QR code shown", "order_qr", "ms"),
                   ("\"支付宝\" on B's panel → B's zfbPay at the shop", "press_alipay", "ms"),
                   ("\"支付宝\" on B's panel → B's Alipay code leaves the shop",
                    "alipay_answered", "ms")],
    }
    common = [("requests about A open when A was let go", "a_open", "count"),
              ("… the longest of them then still waited for (as the shop sees it, a one-way "
               "delay late)", "a_waited", "ms"),
              ("… still open when the run ended", "a_still_open", "count"),
              ("requests about A sent after it was let go", "a_sent", "count"),
              ("answers about A delivered after it was let go", "a_answered", "count")]
    for scenario in scenarios:
        for title, key, kind in rows[scenario] + common:
            cells = []
            for name in names:
                values = [f[key] for f in results[(scenario, name)]]
                cells.append(fmt_ms(values, rtt, missing.get(key, "never")) if kind == "ms"
                             else fmt_count(values))
            lines.append(f"| {titles[scenario]} | {title} | " + " | ".join(cells) + " |")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
