#!/usr/bin/env python3
"""Resident memory of the service while clients at many loopback addresses send sign-ins whose
e-mail is about 1 MB, each address a distinct one: RSS before, right after, and after an idle
wait, and the peak. Bounded in count and in time: it stops at COUNT requests or DEADLINE seconds.

    sign_in_memory.py PORT ANON_KEY PID [COUNT] [DEADLINE] [IDLE] [THREADS]
"""
import json
import sys
import threading
import time
from collections import Counter

import loopback

ADDRESS_BYTES = 1_000_000
SOURCES = 200  # client addresses 127.0.0.10 ... 127.0.0.209


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                fields[name] = int(value.split()[0]) / 1024
    return fields


def sign_in(port, key, source, index):
    email = "a" * ADDRESS_BYTES + f"{index}@example.com"
    body = json.dumps({"email": email, "password": "guess-1234"}).encode()
    return loopback.post(port, key, source, "/auth/v1/token?grant_type=password", body,
                         "application/json;charset=UTF-8")


def main():
    port, key, pid = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 814
    deadline = time.monotonic() + (float(sys.argv[5]) if len(sys.argv) > 5 else 120)
    idle = float(sys.argv[6]) if len(sys.argv) > 6 else 30
    threads = int(sys.argv[7]) if len(sys.argv) > 7 else 8
    before = memory(pid)
    statuses = Counter()
    lock = threading.Lock()
    next_index = iter(range(count))
    started = time.monotonic()

    def client():
        while time.monotonic() < deadline:
            with lock:
                index = next(next_index, None)
            if index is None:
                return
            try:
                status = sign_in(port, key, f"127.0.0.{10 + index % SOURCES}", index)
            except OSError:
                status = "error"
            with lock:
                statuses[status] += 1

    clients = [threading.Thread(target=client) for _ in range(threads)]
    for thread in clients:
        thread.start()
    for thread in clients:
        thread.join()
    elapsed = time.monotonic() - started
    after = memory(pid)
    time.sleep(idle)
    rested = memory(pid)
    print(f"sign-ins with ~1 MB addresses, {threads} at a time: {sum(statuses.values())} in "
          f"{elapsed:.1f} s, "
          f"answers {dict(statuses)}")
    print(f"RSS before {before['VmRSS']:.0f} MiB, right after {after['VmRSS']:.0f} MiB, "
          f"{idle:.0f} s later {rested['VmRSS']:.0f} MiB, peak {rested['VmHWM']:.0f} MiB")


main()
