#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora into fuzz/corpus/: the shop answers the
tests script (catalogue, order, payment with its QR picture, payment state,
order list, failures) and, for the window, purchase scripts built from them.
Run again after changing the answers; the files it writes are committed."""

import base64
import json
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent
REPO = ROOT.parent


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def qr_png(modules=29, scale=4):
    """A 1-bit PNG with a QR-like pattern and the three finder squares."""
    def dark(x, y):
        for fx, fy in ((0, 0), (modules - 7, 0), (0, modules - 7)):
            if fx <= x < fx + 7 and fy <= y < fy + 7:
                dx, dy = x - fx, y - fy
                return dx in (0, 6) or dy in (0, 6) or (2 <= dx <= 4 and 2 <= dy <= 4)
        return (x * 7 + y * 3) % 5 < 2
    side = modules * scale
    rows = b""
    for py in range(side):
        bits = [0 if dark(px // scale, py // scale) else 1 for px in range(side)]
        bits += [1] * (-len(bits) % 8)
        row = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
        rows += b"\0" + row
    header = struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


def answer(code, message="", data=None):
    envelope = {"code": code, "message": message}
    if data is not None:
        envelope["data"] = data
    return json.dumps(envelope, ensure_ascii=False, separators=(",", ":")).encode()


EDITIONS = [{"goods_id": 1, "goods_name": "Plantrix 专业版", "price": "199"},
            {"goods_id": 2, "goods_name": "Plantrix 标准版", "price": "99.9"}]
CATALOGUE = {"goodsList": EDITIONS, "labelList": [],
             "configInfo": {"company_dec": "来自服务器的介绍"}}
QR = "data:png;base64," + base64.b64encode(qr_png()).decode()
ROW = {"order_sn": "SN1", "mobile": "13800138000", "goods_name": "Plantrix 专业版",
       "pay_time": "2026-12-15 10:00:00", "total_price": "199", "order_state": "已支付",
       "annex_url": "https://dl.example.com/plantrix.exe"}

ANSWERS = {
    "catalogue": answer(200, "ok", CATALOGUE),
    "order-go-pay": answer(10, "去支付"),
    "order-placed": answer(200, "ok"),
    "wxpay": answer(200, "ok", {"order_sn": "2024061512345678", "erweima": QR}),
    "zfbpay-number-sn": answer(200, "ok", {"order_sn": 2024061512345679, "erweima": QR}),
    "ispay-paid": answer(200, "ok", 2),
    "ispay-waiting": answer(200, "ok", 1),
    "orderlist": answer(200, "ok", [ROW, dict(ROW, order_sn="SN2", total_price=99.9), "x"]),
    "failure": answer(500, "服务器繁忙，请稍后再试"),
    "code-as-string": '{"code":"200","message":"字符串"}'.encode(),
    "html-page": b"<html><body>502 Bad Gateway</body></html>",
    "json-array": b'[{"code":200}]',
}

# Operations of the window fuzzer (fuzz_window.cpp): 0-7 answer a path.
INDEX, LOCK, WX, ZFB, CHECK, ISPAY, ORDERS, DELETE = range(8)
FAILURE, TYPE, PRESS, SEARCH, DOWNLOAD, PICK, CLOSE = range(8, 15)
BUY, MY_ORDERS, SERVICE, BACK, ALIPAY, WXPAY = range(6)


def script(*steps):
    out = b""
    for operation, argument in steps:
        if isinstance(argument, int):
            argument = bytes([argument])
        out += bytes([operation]) + struct.pack("<H", len(argument)) + argument
    return out


PHONE = (TYPE, b"13800138000")
SCRIPTS = {
    "purchase-paid": script((INDEX, ANSWERS["catalogue"]), PHONE, (PRESS, BUY),
                            (LOCK, ANSWERS["order-go-pay"]), (WX, ANSWERS["wxpay"]),
                            (PRESS, ALIPAY), (ZFB, ANSWERS["zfbpay-number-sn"]),
                            (PRESS, WXPAY), (PRESS, ALIPAY), (ISPAY, ANSWERS["ispay-waiting"]),
                            (ISPAY, ANSWERS["ispay-paid"]), (ORDERS, ANSWERS["orderlist"]),
                            (DOWNLOAD, 0), (CLOSE, 0)),
    "order-history": script((INDEX, ANSWERS["catalogue"]), (PICK, 1), PHONE, (PRESS, BUY),
                            (LOCK, ANSWERS["order-placed"]), (ORDERS, ANSWERS["orderlist"]),
                            (SEARCH, b"13900139000"), (ORDERS, ANSWERS["failure"]),
                            (DOWNLOAD, 1), (PRESS, SERVICE)),
    "back-and-coupon": script((INDEX, ANSWERS["catalogue"]), PHONE, (PRESS, BUY),
                              (FAILURE, WX), (LOCK, ANSWERS["order-go-pay"]),
                              (WX, ANSWERS["wxpay"]), (PRESS, BACK), (ZFB, ANSWERS["wxpay"]),
                              (PRESS, WXPAY), (CHECK, ANSWERS["order-placed"]),
                              (CLOSE, 1), (DELETE, ANSWERS["order-placed"]), (CLOSE, 0)),
    "failures": script((INDEX, ANSWERS["html-page"]), (INDEX, ANSWERS["json-array"]),
                       (ISPAY, ANSWERS["failure"]), (ORDERS, ANSWERS["code-as-string"]),
                       (PRESS, MY_ORDERS), (PRESS, BUY), (CLOSE, 1)),
}


# Requests to the sandbox shop (fuzz_sandbox.cpp): 0-7 post to a path.
S_INDEX, S_LOCK, S_WX, S_ZFB, S_CHECK, S_ISPAY, S_ORDERS, S_DELETE, S_HOST, S_PATH = range(10)


def body(**members):
    return json.dumps(members, ensure_ascii=False).encode()


MOBILE = "13800138000"
SN = "26121622730575"
SANDBOX = {
    "purchase": script((S_INDEX, b""), (S_LOCK, body(goods_id=2, mobile=MOBILE)),
                       (S_WX, body(goods_id=2, mobile=MOBILE, price_type=1)),
                       (S_ZFB, body(order_sn=SN, tag=10)),
                       (S_CHECK, body(order_sn=SN, price_type=2)), (S_ISPAY, body(order_sn=SN)),
                       (S_ORDERS, body(mobile=MOBILE)), (S_DELETE, body(order_sn=SN))),
    "coupon-and-host": script((S_HOST, b"192.168.1.20:8421"),
                              (S_LOCK, body(goods_id=3, mobile="13912345678", tag=10)),
                              (S_WX, body(mobile="13912345678", price_type=1, tag=10)),
                              (S_HOST, b"[::1]:8421"), (S_ORDERS, body(mobile="13912345678"))),
    "refusals": script((S_LOCK, b"[1,2]"), (S_LOCK, body(goods_id="2", mobile=MOBILE)),
                       (S_WX, body(goods_id=9, mobile="1234", price_type=3)),
                       (S_ISPAY, b"{\"order_sn\":"), (S_PATH, b"/Index/unknown"),
                       (S_ORDERS, body(mobile="1' OR '1'='1"))),
}


def write(folder, name, data):
    path = ROOT / "corpus" / folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


for name, data in ANSWERS.items():
    write("shopapi", name + ".json", data)
write("shopapi", "qr.png", qr_png())
for picture in ("wx.jpg", "conn.png"):
    write("shopapi", picture, (REPO / "resources" / "image" / picture).read_bytes())
for name, data in SCRIPTS.items():
    write("window", name, data)
for name, data in SANDBOX.items():
    write("sandbox", name, data)
