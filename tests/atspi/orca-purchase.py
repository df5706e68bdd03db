#!/usr/bin/python3
"""A purchase in the running storefront with keys only, heard through Orca.
Run by keyboard-purchase.sh --orca, which sets up the X server, the buses,
Orca, the shop sandbox and the storefront.

Each step presses keys (XTest through xdotool) and then waits until Orca has
said what the buyer must hear, reading the "SPEECH OUTPUT" lines of Orca's
debug log; what must not be said is checked in what Orca said up to then.
Orca echoes keys as well ("制表符 ", "1 "): those utterances end in a space,
and are left out of what the storefront made it say.
"""

import argparse
import os
import re
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from waiting import wait_until, written_text  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--origin", required=True)
parser.add_argument("--sandbox-log", required=True)
parser.add_argument("--opened", required=True)
parser.add_argument("--orca-log", required=True)
parser.add_argument("--start", required=True, help="starts the storefront again")
args = parser.parse_args()

started = time.monotonic()
SPEECH = re.compile(r"SPEECH OUTPUT: '(.*)'(?: voice=\S+)?\s?(?:\{.*\}|None)?\s*$")


def log(text):
    print(f"[{time.monotonic() - started:5.1f} s] {text}", flush=True)


class Speech:
    """What Orca has said so far, from its debug log."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.pending = b""
        self.said = []

    def read(self):
        try:
            with open(self.path, "rb") as log_file:
                log_file.seek(self.offset)
                data = log_file.read()
        except FileNotFoundError:
            return
        self.offset += len(data)
        lines = (self.pending + data).split(b"\n")
        self.pending = lines.pop()
        for line in lines:
            match = SPEECH.search(line.decode("utf-8", "replace").rstrip("\r"))
            if match and not match.group(1).endswith(" "):
                self.said.append(match.group(1))

    def mark(self):
        self.read()
        return len(self.said)

    def since(self, mark):
        return self.said[mark:]


speech = Speech(args.orca_log)


def fail(text, mark=None):
    log("FAILED: " + text)
    speech.read()
    heard = speech.since(mark) if mark is not None else speech.said[-30:]
    print("Orca said" + (" in this step:" if mark is not None else " last:"), flush=True)
    for line in heard:
        print(f"    {line}", flush=True)
    sys.exit(1)


def wait_for(what, check, mark=None):
    """Waits until `check` holds, reading what Orca said before each try;
    fails with what Orca said since `mark` when it never does."""
    return wait_until(what, check, before=speech.read, fail=lambda message: fail(message, mark))


def hear(mark, *patterns):
    """Waits until Orca has said, since `mark`, something matching each of
    `patterns` in that order; returns the utterances up to the last."""

    def heard():
        said = speech.since(mark)
        at = 0
        found = []
        for pattern in patterns:
            while at < len(said) and not re.search(pattern, said[at]):
                at += 1
            if at == len(said):
                return None
            found.append(re.search(pattern, said[at]))
            at += 1
        return said[:at], found

    said, found = wait_for(" then ".join(repr(p) for p in patterns), heard, mark)
    for line in said:
        log(f"    Orca: {line}")
    return said, found


def never(said, pattern, why, mark):
    for line in said:
        if re.search(pattern, line):
            fail(f"Orca said {line!r}: {why}", mark)


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "50", *names], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "50", text], check=True)


def sandbox_log():
    # The sandbox logs a request once its answer has gone out.
    return written_text(args.sandbox_log)


EDITION = r"(Plantrix \S+)，￥([0-9.]+)元"

# The storefront has its catalogue, and the window gets the keyboard, as a
# window manager would give it on start.
wait_for("the catalogue", lambda: "/api/Index/Index 200" in sandbox_log())
window_id = subprocess.run(
    ["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vorlane Plantrix$"],
    check=True, capture_output=True, text=True,
).stdout.split()[0]
mark = speech.mark()
subprocess.run(["xdotool", "windowfocus", "--sync", window_id], check=True)

log("the window gets the focus: the edition box, its edition and price")
said, found = hear(mark, r"^选择版本： 组合框", EDITION)
first, first_price = found[1].group(1), found[1].group(2)

log("Down: the next edition and its price")
mark = speech.mark()
key("Down")
said, found = hear(mark, EDITION)
if found[0].group(1) == first:
    fail(f"Down said {found[0].group(0)!r}, the edition before", mark)
edition, price = found[0].group(1), found[0].group(2)

log("Tab, the first time: the phone field by its label and note")
mark = speech.mark()
key("Tab")
hear(mark, r"^手机号码: 文本", r"^手机号作为用户的激活凭证")

log("the number, and Enter in the field: the payment panel")
type_text("13900139000")
mark = speech.mark()
key("Return")
said, _ = hear(mark, r"订单详情 面板", r"^支付方式 面板", r"^微信", r"已选中 单选钮",
               r"2 的 1", rf"^{re.escape(edition)}，应付 ￥{re.escape(price)}元，请用微信扫描二维码支付")
never(said, r"联系客服|我的订单|立即激活|选择版本|手机号码",
      "a control outside the panel was announced on the way to it", mark)
never(said, r"复选框", "the payment methods are one choice, radio buttons", mark)

log("the arrows switch the method, Tab leaves the group")
for press, method, position in (("Down", "支付宝", "2 的 2"), ("Up", "微信", "2 的 1"),
                                ("Right", "支付宝", "2 的 2"), ("Left", "微信", "2 的 1")):
    mark = speech.mark()
    key(press)
    said, _ = hear(mark, rf"^{method}", r"已选中 单选钮", position,
                   rf"请用{'支付宝' if method == '支付宝' else '微信'}扫描二维码支付")
    never(said, r"未勾选|未选中|复选框", "the method left is not a check box of its own", mark)
mark = speech.mark()
key("Tab")
said, _ = hear(mark, r"^返回重选 按钮")
never(said, r"支付宝", "Tab goes past the method that is off", mark)

log("the buyer pays with the phone: the payment is said first, then the list")
address, order = wait_for(
    "the order's pay address in the sandbox log",
    lambda: (re.findall(r"-> (http://\S+/pay/([0-9]+))", sandbox_log()) or [None])[0])
mark = speech.mark()
with urllib.request.urlopen(urllib.request.Request(address, data=b"", method="POST")) as answer:
    if answer.status != 200:
        fail(f"paying answered {answer.status}")
said, _ = hear(mark, rf"^支付成功：{re.escape(edition)}，￥{re.escape(price)}元", r"^已支付")
never(said, r"选择版本|返回重选|微信|支付宝",
      "the main window's controls are not what the buyer hears of a payment", mark)
never(said[:-1], r"已支付", "the success comes before the row", mark)

log("Tab, Enter on 下载: said what it did")
mark = speech.mark()
key("Tab")
hear(mark, r"^下载 按钮")
mark = speech.mark()
key("Return")
hear(mark, r"^通知 已在浏览器中打开下载地址")
expected = f"{args.origin}/download/{order}"
# The stand-in xdg-open runs detached: its file comes some time after Orca
# has said so, and is not there at all before.
wait_for(f"{expected} opened", lambda: expected in written_text(args.opened).split())

log("Tab, Enter on 联系客服: said what it did")
mark = speech.mark()
key("Tab")
hear(mark, r"^联系客服 按钮")
mark = speech.mark()
key("Return")
hear(mark, r"^通知 已在浏览器中打开客服页面")

log("Tab to 返回, Tab, the first time: the search field by its name")
mark = speech.mark()
key("Tab")
hear(mark, r"^返回 按钮")
mark = speech.mark()
key("Tab")
hear(mark, r"^搜索手机号码 文本")
log("purchase heard from start to end")

# The storefronts this script starts itself.
restarted = []


def kill_storefront(window):
    pid = subprocess.run(["xdotool", "getwindowpid", window], check=True, capture_output=True,
                         text=True).stdout.strip()
    subprocess.run(["kill", "-KILL", pid], check=True)
    for program in restarted:
        if str(program.pid) == pid:
            program.wait()  # ours to reap, or it stays a zombie
    wait_for("the storefront gone", lambda: subprocess.run(
        ["kill", "-0", pid], stderr=subprocess.DEVNULL).returncode != 0)


def start_storefront(catalogues_before):
    restarted.append(subprocess.Popen([args.start]))
    wait_for("the catalogue", lambda: sandbox_log().count("/api/Index/Index 200") > catalogues_before)
    return subprocess.run(
        ["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vorlane Plantrix$"],
        check=True, capture_output=True, text=True,
    ).stdout.split()[0]

try:
    log("a payment the window does not see: an order on screen, the program killed")
    kill_storefront(window_id)
    window_id = start_storefront(sandbox_log().count("/api/Index/Index 200"))
    mark = speech.mark()
    subprocess.run(["xdotool", "windowfocus", "--sync", window_id], check=True)
    # The first edition this time: the one bought is paid for this number.
    hear(mark, r"^选择版本： 组合框", rf"^{re.escape(first)}，￥")
    # The keys go to the phone field once Orca has heard it take the focus.
    mark = speech.mark()
    key("Tab")
    hear(mark, r"^手机号码: 文本")
    type_text("13900139000")
    mark = speech.mark()
    key("Return")
    hear(mark, rf"^{re.escape(first)}，应付 ￥{re.escape(first_price)}元，请用微信扫描二维码支付")
    second_address, second_order = wait_for(
        "the second order's pay address in the sandbox log",
        lambda: next(((a, o) for a, o in re.findall(r"-> (http://\S+/pay/([0-9]+))", sandbox_log())
                      if o != order), None))
    kill_storefront(window_id)
    with urllib.request.urlopen(
            urllib.request.Request(second_address, data=b"", method="POST")) as answer:
        if answer.status != 200:
            fail(f"paying answered {answer.status}")

    log("started again: the payment is said as if it had been seen, then the row")
    mark = speech.mark()
    window_id = start_storefront(sandbox_log().count("/api/Index/Index 200"))
    said, _ = hear(mark, rf"^支付成功：{re.escape(first)}，￥{re.escape(first_price)}元", r"^已支付")
    never(said[:-1], r"已支付", "the success comes before the row", mark)
    log("the payment made while the program was killed heard at its next start")
finally:
    for program in restarted:
        program.kill()
        program.wait()
