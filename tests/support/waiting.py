"""Waiting until something holds, for the scripts that drive the storefront
from outside (tests/atspi/, tests/uia/).

What such a script waits for is written by other processes: a log line the
sandbox writes after its answer has gone out, a file a detached URL opener
creates, a socket a server has not bound yet, an accessible object that is
gone by the time it is read. Until it is there, reading it raises, and that
is "not yet", never a failure: wait_until() calls the check again until it
gives something true or the time limit has passed. The limit is generous, so
only a real fault reaches it, and giving up names what was awaited and the
last error the check raised.

    import os, sys
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from waiting import wait_until, written_text
"""

import time
import traceback

# Two loaded cores shared with everything else: what is going to happen
# happens long before this.
TIMEOUT = 120.0


def wait_until(what, check, timeout=TIMEOUT, every=0.1, before=None, fail=None, otherwise=None):
    """Calls `check()` until it returns something true, and returns that.

    Any exception the check raises (FileNotFoundError, ConnectionRefusedError,
    a half-written line that does not parse, an object that went away) counts
    as "not yet"; the last one is named if the time runs out. `before` is
    called ahead of each try (e.g. to handle pending events); `every` is the
    pause between tries.

    When `timeout` seconds pass: with `otherwise`, returns
    `otherwise(message)`; else calls `fail(message)` (which should exit), and
    without `fail` exits with the message."""
    end = time.monotonic() + timeout
    last_error = None
    while True:
        if before is not None:
            before()
        try:
            value = check()
        except Exception as error:  # not there yet
            value = None
            last_error = error
        else:
            if value:
                return value
        if time.monotonic() >= end:
            break
        time.sleep(every)
    message = f"gave up after {timeout:g} s waiting for {what}"
    if last_error is not None:
        where = traceback.extract_tb(last_error.__traceback__)[-1]
        message += (f" (the check last raised {type(last_error).__name__}: {last_error},"
                    f" at {where.filename}:{where.lineno})")
    if otherwise is not None:
        return otherwise(message)
    if fail is not None:
        fail(message)
    raise SystemExit(message)


def written_text(path):
    """The whole lines another process has written to `path` so far, as text:
    a line still being written, or a character cut in two, is left for the
    next read. Raises FileNotFoundError while the file is not there, which
    wait_until() takes as "not yet"."""
    with open(path, "rb") as handle:
        data = handle.read()
    return data[:data.rfind(b"\n") + 1].decode("utf-8", "replace")
