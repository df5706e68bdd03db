#!/usr/bin/env python3
"""The buyer's three actions over a long link, for the storefront and for curl.

For each link (one-way delay in ms) a network namespace of its own is made
with tests/support/wan/wan.sh; inside it run the sandbox shop, Debian's nginx
in front of it (TLS 1.3 only, keep-alive 75 s, the bench's test CA) and the
buyers. Only the buyer's side is long: the port between nginx and the sandbox
is let through undelayed. The shop's host name, shop.plantrix.test, resolves to
127.0.0.1 inside the namespace only.

Each purchase is a fresh storefront process (bench_buyer, see buyer.cpp) with a
number of its own; then curl makes the same requests in the same order:
  start    POST /Index/Index on a new connection (TCP, TLS, request)
  order    POST /Index/lockOrder, then /Wxpay/wxPay, on the open connection
  paid     POST /Index/isPay, then /Index/orderList, on an open connection
The purchases after an idle time are made by buyers started a few seconds
apart, each waiting --idle-s before it types the number.

Prints the table (Markdown) and writes it to --out.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SANDBOX_PORT = 18421
NGINX_PORT = 8443
# Not "localhost": Qt treats that name (and loopback addresses) as local and
# skips steps a real shop's name goes through. The name resolves to 127.0.0.1
# inside the link only, through the namespace's own hosts file
# (/etc/netns/NAME/hosts, which "ip netns exec" puts in place of /etc/hosts).
HOST = "shop.plantrix.test"
ORIGIN = f"https://{HOST}:{NGINX_PORT}"

NGINX_CONF = """\
worker_processes 1;
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/nginx-error.log;
events {{ worker_connections 512; }}
http {{
    access_log off;
    client_body_temp_path {dir}/body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    keepalive_timeout 75s;
    server {{
        listen 127.0.0.1:{port} ssl;
        server_name {host};
        ssl_certificate {certs}/server.pem;
        ssl_certificate_key {certs}/server.key;
        ssl_protocols TLSv1.3;
        location / {{
            proxy_pass http://127.0.0.1:{sandbox};
            proxy_set_header Host $http_host;
        }}
    }}
}}
"""


class Link:
    def __init__(self, wan, one_way_ms, work):
        self.wan = wan
        self.one_way_ms = one_way_ms
        self.env = dict(os.environ, WAN_NS=f"bench17l{os.getpid() % 100000}")
        self.work = work
        self.servers = []

    def run(self, *args, **kw):
        return subprocess.run(args, env=self.env, check=True, **kw)

    def exec(self, *args, **kw):
        return subprocess.run([self.wan, "exec", *args], env=self.env, **kw)

    def popen(self, *args, **kw):
        proc = subprocess.Popen([self.wan, "exec", *args], env=self.env, **kw)
        return proc

    def __enter__(self):
        ns = self.env["WAN_NS"]
        self.hosts_dir = f"/etc/netns/{ns}"
        os.makedirs(self.hosts_dir, exist_ok=True)
        with open(f"{self.hosts_dir}/hosts", "w") as f:
            f.write(f"127.0.0.1 localhost\n127.0.0.1 {HOST}\n")
        self.run(self.wan, "up", str(self.one_way_ms), stdout=subprocess.DEVNULL)
        for flag in ("--dport", "--sport"):
            self.run("ip", "netns", "exec", ns, "iptables", "-t", "raw", "-I", "PREROUTING",
                     "-i", "lo", "-p", "tcp", flag, str(SANDBOX_PORT), "-j", "ACCEPT")
        return self

    def __exit__(self, *exc):
        for proc in self.servers:
            proc.terminate()
        for proc in self.servers:
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
        subprocess.run([self.wan, "down", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.hosts_dir, ignore_errors=True)

    def start_shop(self, sandbox, certs):
        db = os.path.join(self.work, f"shop-{self.one_way_ms}.sqlite3")
        log = open(os.path.join(self.work, f"sandbox-{self.one_way_ms}.log"), "w")
        self.servers.append(self.popen(sandbox, "--port", str(SANDBOX_PORT), "--db", db,
                                       stdout=log, stderr=log))
        ngdir = os.path.join(self.work, f"nginx-{self.one_way_ms}")
        os.makedirs(ngdir, exist_ok=True)
        conf = os.path.join(ngdir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(dir=ngdir, port=NGINX_PORT, certs=certs, host=HOST,
                                      sandbox=SANDBOX_PORT))
        self.servers.append(self.popen("nginx", "-p", ngdir, "-c", conf,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(100):
            r = self.exec("curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                          "--cacert", f"{certs}/ca.pem", "-X", "POST",
                          f"{ORIGIN}/api/Index/Index", capture_output=True, text=True)
            if r.stdout.strip() == "200":
                break
            time.sleep(0.2)
        else:
            raise RuntimeError("the shop did not come up inside the link")
        # The edition the storefront orders: the first of the catalogue.
        catalogue = self.exec("curl", "-sS", "--cacert", f"{certs}/ca.pem", "-X", "POST",
                              f"{ORIGIN}/api/Index/Index", capture_output=True, text=True,
                              check=True)
        return json.loads(catalogue.stdout)["data"]["goodsList"][0]["goods_id"]


def curl_args(ca, path, body, out="/dev/null"):
    return ["--cacert", ca, "-sS", "-o", out, "-w", "%{time_total}\\n", "-X", "POST",
            "-H", "Content-Type: application/json", "-H", "Accept-Encoding: identity",
            "--data-binary", body, f"{ORIGIN}{path}"]


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def curl_purchase(link, ca, goods, mobile, work):
    """The storefront's requests of one purchase, made by curl; ms each."""
    wx = os.path.join(work, "wx.json")
    # The catalogue on a new connection, then the order on the same one.
    timed = link.exec("curl", *curl_args(ca, "/api/Index/Index", ""), "--next",
                      *curl_args(ca, "/api/Index/lockOrder",
                                 compact({"goods_id": goods, "mobile": mobile})), "--next",
                      *curl_args(ca, "/api/Wxpay/wxPay",
                                 compact({"goods_id": goods, "mobile": mobile,
                                          "price_type": 1}), wx),
                      capture_output=True, text=True, check=True)
    start, lock, pay = (float(t) for t in timed.stdout.split())
    sn = json.load(open(wx))["data"]["order_sn"]
    link.exec("curl", "--cacert", ca, "-sS", "-o", "/dev/null", "-X", "POST",
              f"{ORIGIN}/pay/{sn}", check=True)
    # The storefront polls on a connection its earlier polls keep open: the
    # first request here only opens it.
    paid = link.exec("curl", *curl_args(ca, "/api/Index/Index", ""), "--next",
                     *curl_args(ca, "/api/Index/isPay", compact({"order_sn": sn})), "--next",
                     *curl_args(ca, "/api/Index/orderList", compact({"mobile": mobile})),
                     capture_output=True, text=True, check=True)
    _, ispay, orders = (float(t) for t in paid.stdout.split())
    return {"start": start * 1000, "order": (lock + pay) * 1000,
            "paid": (ispay + orders) * 1000, "poll": [ispay * 1000]}


def buyer_env(link, home):
    env = dict(QT_QPA_PLATFORM="offscreen", QT_FONT_DPI="96", LC_ALL="C.UTF-8", HOME=home,
               XDG_RUNTIME_DIR=home, XDG_CONFIG_HOME=f"{home}/.config",
               PLANTRIX_SHOP_BASE_URL=f"{ORIGIN}/api")
    return [f"{k}={v}" for k, v in env.items()]


def start_buyer(link, buyer, ca, mobile, idle_ms, home):
    os.makedirs(home, exist_ok=True)
    return link.popen("env", *buyer_env(link, home), buyer, "--ca", ca, "--mobile", mobile,
                      "--idle-ms", str(idle_ms), "--pay-url", f"{ORIGIN}/pay/",
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def read_buyer(proc):
    out, _ = proc.communicate(timeout=400)
    for line in out.splitlines():
        if line.startswith("RESULT "):
            fields = dict(kv.split("=", 1) for kv in line.split()[1:])
            if proc.returncode != 0:
                break
            return {"shown": float(fields["window_shown"]),
                    "start": float(fields["start_editions"]),
                    "order": float(fields["press_qr"]),
                    "paid": float(fields["poll_history"]),
                    "poll": [float(p) for p in fields["polls"].split(",") if p]}
    raise RuntimeError(f"buyer failed (exit {proc.returncode}): {out.strip()}")


def new_mobile():
    return "139" + "".join(random.choice("0123456789") for _ in range(8))


def fmt(values, rtt):
    med = statistics.median(values)
    worst = max(values)
    return f"{med:.0f} ms = {med / rtt:.2f} RTT (worst {worst:.0f} = {worst / rtt:.2f})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wan", required=True)
    ap.add_argument("--sandbox", required=True)
    ap.add_argument("--certs", required=True)
    ap.add_argument("--program", action="append", required=True,
                    help="NAME=PATH of a bench_buyer; several are run alternately")
    ap.add_argument("--one-way", default="75,150")
    ap.add_argument("--purchases", type=int, default=5)
    ap.add_argument("--idle-purchases", type=int, default=5)
    ap.add_argument("--idle-s", type=int, default=90)
    ap.add_argument("--stagger-s", type=float, default=6)
    ap.add_argument("--command", default="bench/longlink.sh")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    programs = [p.split("=", 1) for p in args.program]
    ca = os.path.join(args.certs, "ca.pem")
    work = tempfile.mkdtemp(prefix="longlink-")
    results = {}  # (one_way, who) -> {"start": [...], ...}
    try:
        for one_way in (int(x) for x in args.one_way.split(",")):
            print(f"link: {2 * one_way} ms round trip", file=sys.stderr)
            with Link(args.wan, one_way, work) as link:
                goods = link.start_shop(args.sandbox, args.certs)
                rows = {who: {"shown": [], "start": [], "order": [], "order_idle": [],
                              "paid": [], "poll": []} for who in [n for n, _ in programs] + ["curl"]}
                for i in range(args.purchases):
                    for name, path in programs:
                        proc = start_buyer(link, path, ca, new_mobile(), 0,
                                           os.path.join(work, f"home-{name}"))
                        r = read_buyer(proc)
                        for key in ("shown", "start", "order", "paid"):
                            rows[name][key].append(r[key])
                        rows[name]["poll"] += r["poll"]
                        print(f"  {name} {i + 1}: {r}", file=sys.stderr)
                    r = curl_purchase(link, ca, goods, new_mobile(), work)
                    for key in ("start", "order", "paid"):
                        rows["curl"][key].append(r[key])
                    rows["curl"]["poll"] += r["poll"]
                    print(f"  curl {i + 1}: {r}", file=sys.stderr)
                if args.idle_purchases:
                    procs = []
                    for i in range(args.idle_purchases):
                        for name, path in programs:
                            procs.append((name, start_buyer(
                                link, path, ca, new_mobile(), args.idle_s * 1000,
                                os.path.join(work, f"home-{name}"))))
                            time.sleep(args.stagger_s)
                    for name, proc in procs:
                        r = read_buyer(proc)
                        rows[name]["order_idle"].append(r["order"])
                        print(f"  {name} idle: {r['order']:.0f} ms", file=sys.stderr)
                results[one_way] = rows
    finally:
        shutil.rmtree(work, ignore_errors=True)

    names = [n for n, _ in programs] + ["curl"]
    lines = []
    lines.append(f"Run {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; "
                 f"{args.purchases} purchases per program and link, "
                 f"{args.idle_purchases} more after {args.idle_s} s idle; median (worst).")
    lines.append("")
    lines.append(f"Command: `{args.command}`")
    lines.append("")
    head = "| Buyer action | RTT | " + " | ".join(names) + " | goal |"
    lines.append(head)
    lines.append("|---|---:|" + "---|" * len(names) + "---|")
    actions = [("start → window shown (no network in it)", "shown", "–"),
               ("start → editions shown", "start", "≤ 3.5 RTT"),
               ("\"立即激活\" → QR code shown", "order", "≤ 2.5 RTT"),
               (f"\"立即激活\" after {args.idle_s} s idle → QR code shown", "order_idle",
                "≤ 2.5 RTT"),
               ("poll that sees the payment → order history shown", "paid", "≤ 2.5 RTT"),
               ("one poll (isPay)", "poll", "1 RTT")]
    for title, key, goal in actions:
        for one_way, rows in results.items():
            rtt = 2 * one_way
            cells = [fmt(rows[n][key], rtt) if rows[n][key] else "–" for n in names]
            lines.append(f"| {title} | {rtt} ms | " + " | ".join(cells) + f" | {goal} |")
    text = "\n".join(lines) + "\n"
    print(text)
    with open(args.out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
