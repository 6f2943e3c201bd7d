"""What the browser tests of the station's board and of the line view share: waiting for a
condition, a free loopback port, whether a port listens."""
import socket
import time


class Failure(Exception):
    pass


def wait_until(probe, what, timeout=30.0):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        value = probe()
        if value:
            return value
        time.sleep(0.02)
    raise Failure(f"timed out waiting for {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False
