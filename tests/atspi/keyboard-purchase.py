#!/usr/bin/python3
"""A purchase in the running storefront with keys only, read as a screen
reader reads it: from the AT-SPI registry, by the focus events the program
sends. Run by keyboard-purchase.sh, which sets up the X server, the buses,
the shop sandbox and the storefront.

Each step presses keys (XTest through xdotool, as a keyboard types) and
then waits until the object the buyer should hear has the focus, by name
and role. It reads the focus from the objects' states, as a screen reader
asks when it starts or has missed an event: on a loaded machine the events
themselves can come late, and a step that waited for one could time out
with the focus where it belongs. The order is paid as a phone would pay it,
by the sandbox's pay address; the purchase ends with "下载" handing the
download address to the desktop.
"""

import argparse
import os
import re
import subprocess
import sys
import time
import urllib.request

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from waiting import wait_until, written_text  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--origin", required=True)
parser.add_argument("--sandbox-log", required=True)
parser.add_argument("--opened", required=True)
# The storefront is started once this script listens (it touches --ready),
# and its process id is then written to --pid-file.
parser.add_argument("--ready", required=True)
parser.add_argument("--pid-file", required=True)
args = parser.parse_args()

started = time.monotonic()
focus_events = []


def log(text):
    print(f"[{time.monotonic() - started:5.1f} s] {text}", flush=True)


def dump(accessible, depth=0, out=None):
    out = [] if out is None else out
    try:
        out.append("  " * depth + describe(accessible))
        for child in accessible:
            if child is not None and depth < 12:
                dump(child, depth + 1, out)
    except Exception as error:
        out.append("  " * depth + f"<{error}>")
    return out


def fail(text):
    log("FAILED: " + text)
    if "app" in globals():
        print("\n".join(dump(app)), flush=True)
    sys.exit(1)


def on_focus(event):
    if event.detail1 == 1:
        focus_events.append(event.source)


def pump(seconds=0.05):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


def wait_for(what, check):
    """Waits until `check` holds, handling the bus's events before each try;
    an object that went away while it was read is "not yet"."""
    return wait_until(what, check, before=pump, every=0, fail=fail)


def describe(accessible):
    try:
        return f'"{accessible.name}" ({accessible.getRoleName()})'
    except Exception:
        return "<gone>"


def find(root, predicate):
    """First object under `root` (depth first) that satisfies `predicate`."""
    for child in root:
        if child is None:
            continue
        if predicate(child):
            return child
        found = find(child, predicate)
        if found is not None:
            return found
    return None


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "50", *names], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "50", text], check=True)


def focused_in(root, found):
    """Adds the objects under `root` whose state says they have the focus."""
    try:
        if root.getState().contains(pyatspi.STATE_FOCUSED):
            found.append(root)
        children = list(root)
    except Exception:  # an object that went away while it was read
        return found
    for child in children:
        if child is not None:
            focused_in(child, found)
    return found


def focused():
    """Everything whose state says it has the focus. A table reports its
    current cell as focused while one of the cell's buttons has the keyboard,
    so there can be more than one; and the buttons in a table's cells are
    not among the table's children: they are found from the focus events,
    which name them, and counted if their state agrees."""
    found = []
    for window in list(app):
        if window is not None:
            focused_in(window, found)
    for source in reversed(focus_events[-10:]):
        try:
            if source.getState().contains(pyatspi.STATE_FOCUSED):
                found.append(source)
        except Exception:  # an object that went away while it was read
            pass
    return found


def expect_focus(name, role):
    """Waits until the object `name` with role `role` has the focus."""
    last = []

    def found():
        last[:] = focused()
        matching = [a for a in last if a.name == name and a.getRoleName() == role]
        return matching[0] if matching else None

    def missed(message):
        recent = []
        for source in focus_events[-10:]:
            try:
                recent.append(describe(source))
            except Exception:  # an object that went away since
                recent.append("(gone)")
        fail(f'{message}: the focus is on '
             + (", ".join(describe(a) for a in last) or "nothing")
             + "; the last focus events came from: " + (", ".join(recent) or "nothing"))

    result = wait_until(f'focus on "{name}" ({role})', found, before=pump, fail=missed)
    log(f"focus: {describe(result)}")
    return result


def ancestors(accessible):
    names = []
    parent = accessible.parent
    while parent is not None:
        names.append(parent.name)
        parent = parent.parent
    return names


def labels_of(accessible):
    names = []
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


# Before the storefront starts: Qt's bridge sends an event kind only while
# someone listens for it, and learns of listeners when it starts and from the
# registry's announcements after that. A listener that registers while the
# bridge is starting up can fall between the two, and the program then sends
# no focus events at all.
pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
with open(args.ready, "w", encoding="utf-8"):
    pass


def storefront_pid():
    # keyboard-purchase.sh moves the whole file into place.
    with open(args.pid_file, encoding="utf-8") as pid_file:
        return int(pid_file.read().strip() or 0) or None


pid = wait_for("the storefront started", storefront_pid)

# The storefront registers with the accessibility bus.
desktop = pyatspi.Registry.getDesktop(0)
app = wait_for(
    "the storefront in the AT-SPI registry",
    lambda: next((a for a in desktop if a is not None and a.get_process_id() == pid), None),
)
log(f"registered as {describe(app)}")
frame = wait_for(
    'the window "Vorlane Plantrix"',
    lambda: next((w for w in app if w.name == "Vorlane Plantrix"), None),
)
edition = wait_for(
    "the edition box",
    lambda: find(frame, lambda a: a.getRole() == pyatspi.ROLE_COMBO_BOX),
)
wait_for("the catalogue in the edition box", lambda: edition.name)
log(f"catalogue: {describe(edition)}, labelled by {labels_of(edition)}")
if labels_of(edition) != ["选择版本："]:
    fail(f"edition box labelled by {labels_of(edition)}")

# The window gets the keyboard, as a window manager would give it on start.
window_id = subprocess.run(
    ["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vorlane Plantrix$"],
    check=True, capture_output=True, text=True,
).stdout.split()[0]
subprocess.run(["xdotool", "windowfocus", "--sync", window_id], check=True)

# 1. The edition box has the focus first; Down picks the next edition.
first = edition.name
expect_focus(first, "combo box")
key("Down")
chosen = wait_for("another edition", lambda: edition.name if edition.name != first else None)
log(f"edition: {chosen}")

# 2. Tab to the phone field, named by its label and described by the note.
key("Tab")
phone = expect_focus("手机号码:", "text")
log(f"focus: {describe(phone)}, description {phone.description!r}")
if phone.description != "手机号作为用户的激活凭证":
    fail(f"phone field described as {phone.description!r}")
type_text("13900139000")
wait_for("the number in the field", lambda: phone.queryText().getText(0, -1) == "13900139000")

# 3. Tab to "立即激活", Enter.
key("Tab")
expect_focus("立即激活", "push button")
key("Return")

# 4. The payment panel takes the focus to the method on: one of a group
# of two radio buttons, which names the code.
wx = expect_focus("微信", "radio button")
log(f"inside {ancestors(wx)[:2]}")
if not wx.getState().contains(pyatspi.STATE_CHECKED):
    fail('"微信" is not reported as checked')
group = wx.parent
methods = [child.name for child in group]
if group.name != "支付方式" or methods != ["微信", "支付宝"]:
    fail(f'"微信" is in {describe(group)} with {methods}, not in "支付方式" with 微信 and 支付宝')
alipay = group[1]
if alipay.getRoleName() != "radio button" or alipay.getState().contains(pyatspi.STATE_CHECKED):
    fail(f'"支付宝" is {describe(alipay)}, or reported as checked as well')
if "订单详情" not in ancestors(wx):
    fail(f'"微信" is not inside the panel "订单详情": {ancestors(wx)}')
code = wait_for(
    "the QR code",
    lambda: find(frame, lambda a: a.name.startswith("微信支付二维码，应付 ￥")),
)
log(f"QR code: {describe(code)}")
if not re.fullmatch(r"微信支付二维码，应付 ￥[0-9.]+元", code.name):
    fail(f"QR code named {code.name!r}")

# 5. The buyer pays with the phone: the sandbox's pay address for the order.
def paid_address():
    # The sandbox logs a request once its answer has gone out.
    found = re.findall(r"-> (http://\S+/pay/(\S+))", written_text(args.sandbox_log))
    return found[-1] if found else None


address, order = wait_for("the order's pay address in the sandbox log", paid_address)
log(f"order {order}: paying at {address}")
with urllib.request.urlopen(urllib.request.Request(address, data=b"", method="POST")) as answer:
    if answer.status != 200:
        fail(f"paying answered {answer.status}")

# 6. The history comes with the paid order's state focused, in a list whose
# name says first that the payment went through. The keys go to the history
# once it is the active window.
state = expect_focus("已支付", "table cell")
table = state.parent
history = table
while history.parent.getRoleName() != "application":
    history = history.parent
def states(accessible):
    return sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates())


log(f"history {states(history)}, table {states(table)}")
wait_for("the order history active",
         lambda: history.getState().contains(pyatspi.STATE_ACTIVE))
if not (table.name.startswith("支付成功：") and table.name.endswith("订单列表")) \
        or "订单详情" not in ancestors(state):
    fail(f'"已支付" is not in the order list of "订单详情": {ancestors(state)}')

# 7. Tab to the row's "下载", Enter: the download address goes to the desktop.
key("Tab")
expect_focus("下载", "push button")
key("Return")
expected = f"{args.origin}/download/{order}"


# The stand-in xdg-open runs detached: its file comes some time after the
# press, and is not there at all before.
wait_for(f"{expected} opened", lambda: expected in written_text(args.opened).split())
with urllib.request.urlopen(expected) as download:
    if download.status != 200:
        fail(f"the download answered {download.status}")
log(f"opened {expected}: the download answers 200")
log("keyboard purchase done")
