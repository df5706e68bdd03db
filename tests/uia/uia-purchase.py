#!/usr/bin/python3
"""A purchase in tavimo.exe under Wine with keys only, read as a Windows
screen reader reads it: through UI Automation, by uia-client.exe beside it.
Run by the windows-exe check (scripts/checks/optional/70-windows-exe.sh),
which has installed the program, started it against the shop sandbox on a
private X server, and given its window the keyboard.

The keys are those of the Linux AT-SPI and Orca checks (tests/atspi/),
pressed with xdotool; after each one the client prints the UIA tree of the
program's windows, and each row of the Orca check is judged from it:

  held          what the buyer must get is there, as UIA gives it
  failed        Wine answered, and the answer is wrong
  not provable  Wine cannot show it here: the call, and what it returned

Wine 8.0's UI Automation delivers no event from another process and raises
no notification, so what has the keyboard is read from each element's
HasKeyboardFocus, as a screen reader asks after it missed an event, and
every row that rests on an event or on speech says so. Exits 1 when a row
failed.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from waiting import TIMEOUT as STEP_TIMEOUT, wait_until, written_text  # noqa: E402

# UIA control types, by id.
COMBO_BOX, EDIT, IMAGE, RADIO_BUTTON, BUTTON = 50003, 50004, 50006, 50013, 50000
GROUP, TABLE, DATA_ITEM, DATA_GRID, CUSTOM = 50026, 50036, 50029, 50028, 50025
TYPE_NAMES = {50000: "Button", 50003: "ComboBox", 50004: "Edit", 50006: "Image",
              50013: "RadioButton", 50020: "Text", 50025: "Custom", 50026: "Group",
              50028: "DataGrid", 50029: "DataItem", 50032: "Window", 50033: "Pane",
              50036: "Table", 50008: "List", 50007: "ListItem", 50034: "Header",
              50035: "HeaderItem", 50038: "Separator", 50014: "ScrollBar"}
# What each property is asked for with, to cite in a row.
PROPERTY_IDS = {"name": "UIA_NamePropertyId", "type": "UIA_ControlTypePropertyId",
                "help": "UIA_HelpTextPropertyId", "description": "UIA_FullDescriptionPropertyId",
                "focus": "UIA_HasKeyboardFocusPropertyId", "enabled": "UIA_IsEnabledPropertyId",
                "selected": "UIA_SelectionItemIsSelectedPropertyId",
                "toggle": "UIA_ToggleToggleStatePropertyId",
                "positionInSet": "UIA_PositionInSetPropertyId",
                "sizeOfSet": "UIA_SizeOfSetPropertyId", "value": "UIA_ValueValuePropertyId"}

EDITION = r"(Plantrix \S+)，￥([0-9.]+)元"

parser = argparse.ArgumentParser()
parser.add_argument("--client", required=True, help="command that runs uia-client.exe")
parser.add_argument("--window", required=True, help="X window id of the main window")
parser.add_argument("--sandbox-log", required=True)
parser.add_argument("--tavimo-log", required=True)
parser.add_argument("--opened", required=True, help="file the URL opener writes to")
parser.add_argument("--trees", required=True, help="file every tree read is kept in")
# "tree": each window's elements by UiaNavigate, as a reader walks them. When
# Wine blocks in it, the rows found so far go to --carry and the script
# exits with 3; it is then run again with "windows" on a program started
# with QT_USE_NATIVE_WINDOWS=1, where every widget is a window of its own and
# is read from its own handle, without navigation.
parser.add_argument("--mode", choices=("tree", "windows"), default="tree")
parser.add_argument("--carry", required=True, help="rows carried from the first run")
args = parser.parse_args()

started = time.monotonic()


def log(text):
    print(f"[{time.monotonic() - started:5.1f} s] {text}", flush=True)


class Element:
    def __init__(self, fields, parent):
        self.fields = fields
        self.parent = parent
        self.children = []

    def get(self, key):
        value = self.fields.get(key)
        return None if isinstance(value, dict) else value

    def error(self, key):
        value = self.fields.get(key)
        return value.get("error") if isinstance(value, dict) else None

    @property
    def name(self):
        return self.get("name") or ""

    @property
    def type(self):
        return self.get("type")

    def ancestors(self):
        found, at = [], self.parent
        while at is not None:
            found.append(at)
            at = at.parent
        return found

    def __str__(self):
        kind = TYPE_NAMES.get(self.type, self.type)
        return f'"{self.name}" ({kind})'


class Tree:
    """The elements of the program's windows at one moment."""

    def __init__(self, label, lines):
        self.label = label
        self.lines = lines
        self.elements = []
        self.windows = []
        self.problems = []
        self.stuck = None
        self.unasked = []
        stack = []
        for fields in lines:
            if "nodeFromHandle" in fields:
                self.problems.append(f'UiaNodeFromHandle on "{fields["window"]}" returned '
                                     f'{fields["nodeFromHandle"]}')
                continue
            if "stuck" in fields:
                self.stuck = fields["stuck"]
                self.problems.append(f"{fields['stuck']} did not return within {fields['seconds']} s")
                continue
            if "navigateError" in fields:
                self.problems.append(f"UiaNavigate returned {fields['navigateError']}")
                continue
            if "depth" not in fields:
                continue
            if fields.get("notAsked") or fields.get("avoided"):
                # A window by its handle and place only, its element not asked.
                self.unasked.append(fields)
            depth = fields["depth"]
            del stack[depth:]
            element = Element(fields, stack[-1] if stack else None)
            if element.parent is not None:
                element.parent.children.append(element)
            else:
                self.windows.append(element)
            stack.append(element)
            self.elements.append(element)

    def find(self, predicate):
        return [e for e in self.elements if predicate(e)]

    def focused(self):
        """Elements below the windows that say they have the keyboard."""
        return [e for e in self.elements if e.parent is not None and e.get("focus") is True]

    def errors(self, key):
        return sorted({e.error(key) for e in self.elements if e.error(key)})


class Client:
    """uia-client.exe under Wine: commands in, JSON lines out."""

    def __init__(self, command):
        self.process = subprocess.Popen(command, shell=True, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = []
        self.events = []
        self.other = []
        self.lock = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in self.process.stdout:
            text = raw.decode("utf-8", "replace").rstrip("\r\n")
            try:
                fields = json.loads(text)
            except ValueError:
                continue
            with self.lock:
                if "event" in fields and "listen" not in fields:
                    self.events.append(fields)
                else:
                    self.lines.append(fields)
                self.lock.notify_all()
        with self.lock:
            self.lines.append({"exited": True})
            self.lock.notify_all()

    def wait_line(self, predicate, timeout=STEP_TIMEOUT):
        end = time.monotonic() + timeout
        with self.lock:
            while True:
                for index, fields in enumerate(self.lines):
                    if predicate(fields):
                        return index, fields
                    if fields.get("exited"):
                        fail_now("uia-client.exe exited")
                left = end - time.monotonic()
                if left <= 0:
                    fail_now("uia-client.exe did not answer")
                self.lock.wait(left)

    def command(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()

    counter = 0

    def tree(self, label, command=None):
        Client.counter += 1
        label = f"{Client.counter} {label}"
        self.command(f"{command or args.mode} {label}")
        end_at, _ = self.wait_line(lambda f: f.get("tree") == label and f.get("end"))
        with self.lock:
            begin_at = next(i for i, f in enumerate(self.lines)
                            if f.get("tree") == label and f.get("begin"))
            lines = self.lines[begin_at + 1:end_at]
            self.other += [f for f in self.lines[:end_at] if "listen" in f]
            del self.lines[:end_at + 1]
        with open(args.trees, "a", encoding="utf-8") as out:
            out.write(f"--- {label}\n")
            for fields in lines:
                out.write(json.dumps(fields, ensure_ascii=False) + "\n")
        return Tree(label, lines)

    def close(self):
        try:
            self.command("quit")
            self.process.wait(timeout=20)
        except Exception:
            self.process.kill()


rows = []
try:
    with open(args.carry, encoding="utf-8") as carried:
        rows += [tuple(r) for r in json.load(carried)]
except FileNotFoundError:
    pass


def row(name, orca, status, detail):
    rows.append((name, orca, status, detail))
    log(f"{status.upper()}: {name}: {detail}")


def blocked(tree):
    """Wine blocked in UiaNavigate on the first read: the program's GUI thread
    is blocked with it. The finding is carried to the run on native windows."""
    row("the elements below each window, by UiaNavigate", "(Orca walks the AT-SPI tree)",
        "not provable",
        f"{tree.stuck} on the window's element did not return within 20 s, and the program "
        "stopped answering: Wine 8.0 makes the child's node by a SendMessage to its provider "
        "thread, which asks the child's runtime id through the Global Interface Table from the "
        "program's GUI thread (Qt's providers ask for ProviderOptions_UseComThreading), while "
        "that thread waits in the SendMessage. Read again with every widget a window of its own "
        "(QT_USE_NATIVE_WINDOWS=1), each element from its window's handle")
    with open(args.carry, "w", encoding="utf-8") as carried:
        json.dump(rows, carried, ensure_ascii=False)
    log("UiaNavigate blocked: to be read again on native windows")
    client.process.kill()
    sys.exit(3)


def fail_now(text):
    log("FAILED: " + text)
    report()
    sys.exit(1)


def report():
    print("\nwindows-exe: the Orca check's rows, as UI Automation gives them under Wine", flush=True)
    width = max((len(r[0]) for r in rows), default=10)
    for name, orca, status, detail in rows:
        print(f"  {status:<13} {name:<{width}}  Orca: {orca}", flush=True)
        print(f"  {'':<13} {'':<{width}}  UIA:  {detail}", flush=True)
    if client.events:
        print(f"  events Wine delivered: {len(client.events)}", flush=True)
        for event in client.events[:40]:
            print(f"    {json.dumps(event, ensure_ascii=False)}", flush=True)
    else:
        print("  events Wine delivered: none", flush=True)


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "50", *names], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "50", text], check=True)


def read_file(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as handle:
            return handle.read()
    except FileNotFoundError:
        return ""


def wait_tree(what, check, timeout=STEP_TIMEOUT, command=None):
    """Reads the tree until `check(tree)` gives something; returns that and
    the last tree, or None and the last tree when the time is up or Wine
    got stuck in the reading. The command is the client's: the mode's
    reading unless another is given."""
    last = [None]

    def read():
        tree = last[0] = client.tree(what, command)
        value = check(tree)
        return (value, tree) if value or tree.stuck else None

    found = wait_until(what, read, timeout=timeout, every=0.3,
                       otherwise=lambda message: (None, last[0]))
    return (found[0] or None), found[1]


def focus_on(name, control_type):
    def check(tree):
        matching = [e for e in tree.focused() if e.name == name and e.type == control_type]
        return matching[0] if matching else None
    return check


def focus_text(tree):
    return ", ".join(str(e) for e in tree.focused()) or "nothing"


def why_not(tree, *keys):
    """The Wine calls that failed for these properties, as a reason."""
    reasons = []
    for key_name in keys:
        for code in tree.errors(key_name):
            reasons.append(f"UiaGetPropertyValue({PROPERTY_IDS.get(key_name, key_name)}) "
                           f"returned {code}")
    reasons += tree.problems[:3]
    return "; ".join(reasons)


def focus_row(name, orca, element, tree, wanted):
    """A row about where the keyboard is, once the element is found or not."""
    if element is not None:
        return True
    reason = why_not(tree, "focus", "name", "type")
    if reason:
        row(name, orca, "not provable", f"{wanted} not readable: {reason}")
    else:
        row(name, orca, "failed", f"{wanted} expected; the focus is on {focus_text(tree)}")
    return False


def no_notification_under_wine(what):
    """What the program did with an announcement Wine cannot raise."""
    # Written on the first announcement, which may be this one.
    program = wait_until("the program's line on announcements",
                         lambda: "announcements: " in (text := written_text(args.tavimo_log)) and text,
                         otherwise=lambda message: read_file(args.tavimo_log))
    fell_back = "UiaRaiseNotificationEvent not in UIAutomationCore.dll" in program
    exported = exports.get("UiaRaiseNotificationEvent")
    notices = [e for e in client.notices if what in e.name]
    detail = (f"GetProcAddress(uiautomationcore.dll, \"UiaRaiseNotificationEvent\") is "
              f"{'found' if exported else 'NULL'} under Wine; the program "
              f"{'looked it up and fell back' if fell_back else 'logged no fallback'}")
    if notices:
        detail += f"; the fallback notice is in the tree as {notices[-1]}"
    return fell_back and not exported, detail


client = Client(args.client)
_, first = client.wait_line(lambda f: "exports" in f or "error" in f)
if "error" in first:
    fail_now(f"uia-client.exe: {first['error']}")
exports = first["exports"]
log("uiautomationcore.dll exports: " + ", ".join(f"{k} {'yes' if v else 'no'}"
                                              for k, v in exports.items()))
client.wait_line(lambda f: f.get("ready"))
client.notices = []


def remember_notices(tree):
    client.notices += [e for e in tree.elements if e.type == CUSTOM and e.name]


# --- 1. the window gets the keyboard: the edition box, its edition and price ---------
orca = '"选择版本： 组合框." "Plantrix 标准版，￥99.90元."'
def edition_box(tree):
    boxes = tree.find(lambda e: e.type == COMBO_BOX and e.window_main)
    return boxes[0] if boxes else None


def with_window(tree):
    for element in tree.elements:
        top = element
        while top.parent is not None:
            top = top.parent
        element.window_main = top.fields.get("window") == "Vorlane Plantrix"
    return tree


def catalogue(tree):
    with_window(tree)
    box = edition_box(tree)
    text = box and ((box.get("description") or "") + (box.get("help") or "") + (box.get("value") or ""))
    return box if text and "Plantrix" in text else None


box, tree = wait_tree("the catalogue", lambda t: catalogue(t) or t.stuck)
if args.mode == "tree" and tree.stuck:
    blocked(tree)
box = catalogue(tree)
if box is None:
    reason = why_not(tree, "type", "description", "value") or "no combo box in the tree"
    fail_now(f"the edition box never showed an edition through UIA: {reason}")
subprocess.run(["xdotool", "windowfocus", "--sync", args.window], check=True)
box, tree = wait_tree("the edition box focused", lambda t: focus_on("选择版本：", COMBO_BOX)(with_window(t)))
if focus_row("edition box named, with edition and price", orca, box, tree,
             'focus on "选择版本：" (ComboBox)'):
    said = box.get("description") or box.get("help") or ""
    match = re.fullmatch(EDITION, said)
    if match:
        first_edition = match.group(1)
        row("edition box named, with edition and price", orca, "held",
            f'{box} has the keyboard; full description "{box.get("description")}", '
            f'help text "{box.get("help")}", value "{box.get("value")}"')
    elif why_not(tree, "description", "help"):
        row("edition box named, with edition and price", orca, "not provable",
            why_not(tree, "description", "help"))
        first_edition = None
    else:
        row("edition box named, with edition and price", orca, "failed",
            f'{box}: full description {box.get("description")!r}, help text {box.get("help")!r}')
        first_edition = None
else:
    first_edition = None

# --- 2. Down: the next edition, said at once ------------------------------------------
orca = '"通知 Plantrix 专业版，￥199元."'
key("Down")


def next_edition(tree):
    with_window(tree)
    remember_notices(tree)
    box = edition_box(tree)
    said = box and (box.get("description") or "")
    match = said and re.fullmatch(EDITION, said)
    return match if match and match.group(1) != first_edition else None


match, tree = wait_tree("the next edition", next_edition)
edition = price = None
if match:
    edition, price = match.group(1), match.group(2)
    row("Down: the box describes the next edition", orca, "held",
        f'the box\'s full description is now "{match.group(0)}"')
    ok, detail = no_notification_under_wine(match.group(0))
    row("Down: the next edition heard at once", orca, "not provable", detail)
    if not ok:
        row("the program falls back where Windows has no notification", orca, "failed", detail)
else:
    row("Down: the box describes the next edition", orca,
        "not provable" if why_not(tree, "description") else "failed",
        why_not(tree, "description") or "the box's description did not change")

# --- 3. Tab: the phone field by its label, its note as help text ----------------------
orca = '"手机号码: 文本." "手机号作为用户的激活凭证."'
key("Tab")
phone, tree = wait_tree("the phone field", focus_on("手机号码:", EDIT))
if focus_row("phone field named by its label, note as help text", orca, phone, tree,
             'focus on "手机号码:" (Edit)'):
    note = "手机号作为用户的激活凭证"
    if phone.get("help") == note:
        row("phone field named by its label, note as help text", orca, "held",
            f'{phone} has the keyboard; help text "{phone.get("help")}", '
            f'full description "{phone.get("description")}"')
    elif why_not(tree, "help"):
        row("phone field named by its label, note as help text", orca, "not provable",
            why_not(tree, "help"))
    else:
        row("phone field named by its label, note as help text", orca, "failed",
            f'{phone}: help text {phone.get("help")!r}, full description {phone.get("description")!r}')

# --- 4. the number, Enter: the payment panel, focus on the method that is on ---------
type_text("13900139000")
key("Return")
orca = ('"订单详情 面板." … "支付方式 面板." "微信." "已选中 单选钮" "2 的 1." '
        '"Plantrix 专业版，应付 ￥199元，请用微信扫描二维码支付."')
wx, tree = wait_tree("the payment panel", focus_on("微信", RADIO_BUTTON))
remember_notices(tree)
if focus_row("payment panel reached by focus, named, with the amount", orca, wx, tree,
             'focus on "微信" (RadioButton)'):
    panels = [a for a in wx.ancestors() if a.name == "订单详情"]
    amount = f"应付 ￥{price}元" if price else "应付 ￥"
    panel = panels[0] if panels else None
    panel_said = panel and ((panel.get("description") or "") + (panel.get("help") or ""))
    method_said = (wx.get("description") or "") + (wx.get("help") or "")
    if panel and amount in panel_said and amount in method_said and "请用微信扫描二维码支付" in method_said:
        row("payment panel reached by focus, named, with the amount", orca, "held",
            f'{wx} has the keyboard, inside {panel} described "{panel.get("description")}"; '
            f'微信 described "{wx.get("description")}"')
    elif why_not(tree, "description", "help"):
        row("payment panel reached by focus, named, with the amount", orca, "not provable",
            why_not(tree, "description", "help"))
    else:
        row("payment panel reached by focus, named, with the amount", orca, "failed",
            f'{wx} inside {[str(a) for a in wx.ancestors()]}; panel says {panel_said!r}, '
            f'微信 says {method_said!r}')

# --- 5. the methods: radio buttons of one group, 1 of 2 -------------------------------
orca = '"支付方式 面板." "微信." "已选中 单选钮" "2 的 1."'


def methods_row(tree, on, position):
    """The group's children, which is on, and where the focused one stands."""
    unprovable = []
    if args.mode == "windows":
        # The group is an element of the accessibility tree alone: it has no
        # window, and is reached only by UiaNavigate.
        methods = [next((e for e in tree.elements if e.name == n and e.type == RADIO_BUTTON), None)
                   for n in ("微信", "支付宝")]
        if None in methods:
            return "failed", f"微信 and 支付宝 (RadioButton) expected; the windows hold " \
                f"{[str(e) for e in tree.elements if e.type == RADIO_BUTTON]}"
        unprovable.append('the group "支付方式" (no window of its own; UiaNavigate blocks)')
        group_text = "微信 and 支付宝 are RadioButtons"
    else:
        groups = tree.find(lambda e: e.type == GROUP and e.name == "支付方式")
        if not groups:
            return "failed", 'no group "支付方式" in the tree'
        group = groups[0]
        methods = group.children
        kids = [(c.name, c.type) for c in methods]
        if kids != [("微信", RADIO_BUTTON), ("支付宝", RADIO_BUTTON)]:
            return "failed", f"the group {group} holds {[str(c) for c in methods]}"
        group_text = f"{group} holds 微信 and 支付宝 (RadioButton)"
    if any(c.error("selected") for c in methods):
        unprovable.append("the selection: " + why_not(tree, "selected"))
    else:
        selected = [c.get("selected") for c in methods]
        if selected != [on == "微信", on == "支付宝"]:
            return "failed", f"selection is {selected} with {on} on"
    focused = [c for c in methods if c.get("focus") is True]
    if [c.name for c in focused] != [on]:
        return "failed", f"the keyboard is on {focus_text(tree)}, not on {on}"
    current = focused[0]
    where = (current.get("positionInSet"), current.get("sizeOfSet"))
    if current.error("positionInSet") or current.error("sizeOfSet"):
        unprovable.append(why_not(tree, "positionInSet", "sizeOfSet"))
    elif where != position:
        return "failed", f"{on} says position {where[0]} of {where[1]}, not {position[0]} of {position[1]}"
    said = (current.get("description") or "") + (current.get("help") or "")
    if f"请用{on}扫描二维码支付" not in said:
        return "failed", f"{on} is described {said!r}"
    shown = (f'{group_text}; {on} has the keyboard, PositionInSet {where[0]} SizeOfSet {where[1]}; '
             f'described "{current.get("description")}", help text "{current.get("help")}"')
    if unprovable:
        return "not provable", shown + "; not shown: " + "; ".join(unprovable)
    return "held", shown


if wx is not None:
    status, detail = methods_row(tree, "微信", (1, 2))
    row('微信 and 支付宝 one group of radio buttons, "1 of 2"', orca, status, detail)

# --- 6. the QR code: an image named for its service and amount ------------------------
orca = '(not spoken on the way; read as "微信支付二维码，应付 ￥199元" where the buyer goes to it)'
codes = tree.find(lambda e: e.type == IMAGE and e.name.startswith("微信支付二维码"))
if codes and re.fullmatch(r"微信支付二维码，应付 ￥[0-9.]+元", codes[0].name) \
        and (price is None or codes[0].name.endswith(f"￥{price}元")):
    row("QR code an image named for its service and amount", orca, "held", f"{codes[0]}")
elif why_not(tree, "name", "type"):
    row("QR code an image named for its service and amount", orca, "not provable",
        why_not(tree, "name", "type"))
else:
    images = [str(e) for e in tree.find(lambda e: e.type == IMAGE)]
    row("QR code an image named for its service and amount", orca, "failed",
        f"no image named for 微信 and the amount; images: {images}")

# --- 7. the arrows switch the method, Tab leaves the group ----------------------------
orca = '"支付宝." "已选中 单选钮" "2 的 2." "…请用支付宝扫描二维码支付." / the same for "微信"'
arrows = []
for press, method, position in (("Down", "支付宝", (2, 2)), ("Up", "微信", (1, 2)),
                                ("Right", "支付宝", (2, 2)), ("Left", "微信", (1, 2))):
    key(press)
    found, tree = wait_tree(f"{press}: {method}", focus_on(method, RADIO_BUTTON))
    status, detail = methods_row(tree, method, position) if found else (
        "failed", f"{method} expected to have the keyboard; it is on {focus_text(tree)}")
    arrows.append((press, status, detail))
worst = next((a for a in arrows if a[1] == "failed"), None) or \
    next((a for a in arrows if a[1] == "not provable"), None)
if worst:
    row("the selection follows the arrow keys", orca, worst[1], f"{worst[0]}: {worst[2]}")
else:
    row("the selection follows the arrow keys", orca, "held",
        "Down, Up, Right, Left: 支付宝, 微信, 支付宝, 微信 selected and focused in turn, "
        "PositionInSet 2, 1, 2, 1 of 2")
key("Tab")
back, tree = wait_tree("Tab out of the group", focus_on("返回重选", BUTTON))
if focus_row("Tab leaves the group", '"返回重选 按钮"', back, tree, 'focus on "返回重选" (Button)'):
    row("Tab leaves the group", '"返回重选 按钮"', "held", f"{back} has the keyboard")

# --- 8. the buyer pays with the phone: the order list, the success first ---------------
orca = '"订单详情." "支付成功：Plantrix 专业版，￥199元。订单列表." … "已支付"'
# The sandbox logs a request once its answer has gone out.
address, order = wait_until(
    "the order's pay address in the sandbox log",
    lambda: (re.findall(r"-> (http://\S+/pay/([0-9]+))", written_text(args.sandbox_log))
             or [None])[-1],
    fail=fail_now)
with urllib.request.urlopen(urllib.request.Request(address, data=b"", method="POST")) as answer:
    if answer.status != 200:
        fail_now(f"paying answered {answer.status}")


def order_list(tree):
    tables = tree.find(lambda e: e.type in (TABLE, DATA_GRID) and e.name.endswith("订单列表"))
    return tables[0] if tables else None


def list_table_window(tree):
    """The order list's window, by handles alone, and its largest child
    window: the table, which fills the list."""
    tops = [f for f in tree.unasked if f.get("window") == "订单详情" and f["depth"] == 0]
    if not tops:
        return None
    children = [f for f in tree.unasked
                if f.get("parentHwnd") == tops[0]["hwnd"] and f["depth"] == 1]
    area = lambda f: f["rect"][2] * f["rect"][3]
    largest = max(children, key=area, default=None)
    # Until the list is laid out, its largest window may be another.
    return (tops[0], largest) if largest and 2 * area(largest) > area(tops[0]) else None


orca_state = '"已支付" (the paid order\'s state, focused)'
if args.mode == "windows":
    # The table is an item view: Qt's element for it, and its cells', names
    # no window, so it has no host provider, and Wine 8.0 makes its node by
    # asking Qt for its runtime id through COM while the program's GUI
    # thread waits for Wine in SendMessage: asking for it blocks the program
    # for good (seen: UiaNodeFromHandle on the table's window never
    # returned). The list is first seen by window handles alone, and the
    # table's window, the largest in it, is never asked.
    found, tree = wait_tree("the order list", list_table_window, command="layout")
    if found is None:
        fail_now('the order list\'s window "订单详情" never opened')
    top, table_window = found
    client.command(f"avoid {table_window['hwnd']}")
    width, height = table_window["rect"][2], table_window["rect"][3]
    reason = (f"its table ({width}x{height}, not asked) is an item view, whose element from Qt "
              "names no window and so has no host provider; Wine 8.0 makes its node by asking Qt "
              "for its runtime id through COM while the program's GUI thread waits in "
              "SendMessage, and the program blocks for good (UiaNodeFromHandle on the table's "
              "window did not return)")
    opened, tree = wait_tree("the order list's window", lambda t: next(
        (w for w in t.windows if w.name == "订单详情" and w.get("automationId") == "detailform"),
        None))
    if opened is None:
        fail_now(f"the order list's window gave no element: {why_not(tree, 'name')}")
    row("order list after a payment named with the success first", orca, "not provable",
        f"the window {opened} (automation id detailform) opened; {reason}")
    row("the paid order's state has the keyboard", orca_state, "not provable",
        "a cell is reached only through the table's element (the row above)")
else:
    table, tree = wait_tree("the order list", order_list)
    if table is not None:
        success = f"支付成功：{edition}，￥{price}元" if edition else "支付成功："
        paid = [e for e in table.children if e.name == "已支付"] + \
            [e for c in table.children for e in c.children if e.name == "已支付"]
        if table.name.startswith(success):
            row("order list after a payment named with the success first", orca, "held",
                f"{table}; cells 已支付: {len(paid)}")
        else:
            row("order list after a payment named with the success first", orca, "failed",
                f"{table}")
    else:
        reason = why_not(tree, "name", "type")
        tables = [str(e) for e in tree.find(lambda e: e.type in (TABLE, DATA_GRID))]
        row("order list after a payment named with the success first", orca,
            "not provable" if reason else "failed", reason or f"no order list; tables: {tables}")

# The keys go to the order list's window.
listed = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^订单详情$"],
                        capture_output=True, text=True).stdout.split()
if listed:
    subprocess.run(["xdotool", "windowfocus", "--sync", listed[0]], check=False)
if args.mode == "tree":
    state, tree = wait_tree("已支付 focused", focus_on("已支付", DATA_ITEM))
    if state is not None:
        row("the paid order's state has the keyboard", orca_state, "held", f"{state}")
    else:
        reason = why_not(tree, "focus")
        row("the paid order's state has the keyboard", orca_state,
            "not provable" if reason else "failed", reason or f"the focus is on {focus_text(tree)}")

# --- 9. Tab to 下载 and 联系客服, Enter on each: said what it did ------------------------
for button, notice, what in (("下载", "已在浏览器中打开下载地址", "/download/"),
                             ("联系客服", "已在浏览器中打开客服页面", "/chat")):
    orca = f'"{button} 按钮", Enter: "通知 {notice}."'
    key("Tab")
    found, tree = wait_tree(f"Tab to {button}", focus_on(button, BUTTON))
    if focus_row(f"{button} reached by Tab", orca, found, tree, f'focus on "{button}" (Button)'):
        row(f"{button} reached by Tab", orca, "held", f"{found} has the keyboard")
    before = read_file(args.opened)
    key("Return")
    _, tree = wait_tree(f"{button} pressed", lambda t: remember_notices(t) or
                        any(notice in e.name for e in client.notices))
    # The stand-in opener runs detached, some time after the notice.
    opened = wait_until(
        f"an address with {what} opened",
        lambda: [a for a in written_text(args.opened)[len(before):].split() if what in a],
        otherwise=lambda message: read_file(args.opened)[len(before):].split())
    ok, detail = no_notification_under_wine(notice)
    detail += f"; opened: {' '.join(opened) or 'nothing seen'}"
    row(f"Enter on {button}: said what it did", orca, "not provable" if ok else "failed", detail)

# --- 10. on to 返回 and the search field -------------------------------------------------
for button, control_type, orca in (("返回", BUTTON, '"返回 按钮"'),
                                   ("搜索手机号码", EDIT, '"搜索手机号码 文本"')):
    key("Tab")
    found, tree = wait_tree(f"Tab to {button}", focus_on(button, control_type))
    if focus_row(f"{button} reached by Tab", orca, found, tree,
                 f'focus on "{button}" ({TYPE_NAMES[control_type]})'):
        row(f"{button} reached by Tab", orca, "held", f"{found} has the keyboard")

# --- events: what Wine delivered --------------------------------------------------------
listens = [f for f in client.other if "listen" in f]
added = sorted({f"{f.get('event')} {f.get('result')}" for f in listens})
focus_events = [e for e in client.events if e.get("event") == "AutomationFocusChanged"]
orca = "(Orca follows the focus and the notifications by their events)"
if focus_events:
    row("focus events delivered to a client", orca, "held",
        f"{len(focus_events)} AutomationFocusChanged events, last on "
        f"{focus_events[-1].get('name')!r}")
else:
    row("focus events delivered to a client", orca, "not provable",
        f"UiaAddEvent on each window (TreeScope_Subtree) returned: {'; '.join(added) or 'not called'}; "
        f"Wine delivered {len(client.events)} events in all, none from the program's process")

client.close()
report()
sys.exit(1 if any(r[2] == "failed" for r in rows) else 0)
