#!/usr/bin/env python3
"""Table growth under callers that fill storage, against a running service (confirmation off).

telemetry: ACCOUNTS accounts, each signed up from a loopback address of its own, post 28 KB
error reports (the largest message and stacks a report may hold) as fast as THREADS clients can for SECONDS, each from its own address; meanwhile
one anonymous reporter at a time posts a 1 KiB report every 0.2 s from 100 other addresses in
turn. Prints the bytes the signed-in and the anonymous rows added (the service's own count)
and how many anonymous reports were taken.

refresh: SESSIONS sessions, each signed in from an address of its own, refresh their tokens as
fast as THREADS clients can for SECONDS, each session from its own address; meanwhile a
separate account asks for its user every 50 ms. Prints the refreshes answered, the refresh
token rows the table holds at the end and their size, and get-user times.

Bounded in time: every phase stops at its deadline.

    storage_growth.py telemetry|refresh PORT ANON_KEY ADMIN_URL [COUNT] [SECONDS] [THREADS]
"""
import base64
import http.client
import json
import os
import statistics
import subprocess
import sys
import threading
import time
from collections import Counter


class Client:
    """A kept connection from one loopback address."""

    def __init__(self, port, key, source):
        self.port, self.key, self.source = port, key, source
        self.connection = None

    def call(self, method, path, body=None, headers=None):
        for _ in range(2):
            if self.connection is None:
                self.connection = http.client.HTTPConnection(
                    "127.0.0.1", self.port, timeout=30, source_address=(self.source, 0))
            try:
                sent = {"apikey": self.key, "Content-Type": "application/json", **(headers or {})}
                self.connection.request(method, path, body=body, headers=sent)
                answer = self.connection.getresponse()
                data = answer.read()
                if answer.getheader("Connection", "").lower() == "close":
                    self.close()
                return answer.status, data
            except (http.client.HTTPException, OSError):
                self.close()
        return 0, b""

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def admin(url, sql):
    return subprocess.run(["psql", url, "-Atc", sql], capture_output=True, text=True,
                          check=True).stdout.strip()


def new_session(port, key, source, name):
    email = f"{name}.{os.urandom(6).hex()}@example.com"
    body = json.dumps({"email": email, "password": "bench-password-1"})
    status, data = Client(port, key, source).call("POST", "/auth/v1/signup", body)
    if status != 200:
        sys.exit(f"sign-up from {source} answered {status}: {data[:200]!r}")
    return json.loads(data)


def run_for(seconds, threads, work):
    deadline = time.monotonic() + seconds
    workers = [threading.Thread(target=work, args=(i, deadline)) for i in range(threads)]
    for worker in workers:
        worker.start()
    return workers


def telemetry(port, key, url, accounts, seconds, threads):
    sessions = [new_session(port, key, f"127.0.9.{i + 1}", "reporter") for i in range(accounts)]
    cookies = ["sb-127-auth-token=base64-" +
               base64.urlsafe_b64encode(json.dumps(s).encode()).decode().rstrip("=")
               for s in sessions]
    usage = "select bytes - signed_in_bytes, signed_in_bytes from public.telemetry_usage"
    anonymous_before, signed_in_before = map(int, admin(url, usage).split("|"))
    statuses = Counter()
    anonymous = Counter()
    lock = threading.Lock()

    def flood(index, deadline):
        clients = {}
        account = index
        while time.monotonic() < deadline:
            account = (account + threads) % accounts
            client = clients.setdefault(account, Client(port, key, f"127.0.9.{account + 1}"))
            text = os.urandom(14000).hex()
            report = json.dumps({"message": "flood " + text[:4000], "stack": text[4000:16000],
                                 "componentStack": text[16000:28000]})
            status, _ = client.call("POST", "/api/errors", report, {"Cookie": cookies[account]})
            with lock:
                statuses[status] += 1

    def trickle(_, deadline):
        turn = 0
        while time.monotonic() < deadline:
            client = Client(port, key, f"127.0.10.{turn % 100 + 1}")
            status, _ = client.call("POST", "/api/errors",
                                    json.dumps({"message": "anonymous " + "x" * 1000}))
            client.close()
            anonymous[status] += 1
            turn += 1
            time.sleep(0.2)

    started = time.monotonic()
    workers = run_for(seconds, threads, flood) + run_for(seconds, 1, trickle)
    for worker in workers:
        worker.join()
    elapsed = time.monotonic() - started
    anonymous_after, signed_in_after = map(int, admin(url, usage).split("|"))
    mib = 1 << 20
    print(f"telemetry: {accounts} accounts, {elapsed:.0f} s, signed-in answers "
          f"{dict(sorted(statuses.items()))}; signed-in rows added "
          f"{(signed_in_after - signed_in_before) / mib:.1f} MiB; anonymous rows added "
          f"{(anonymous_after - anonymous_before) / mib:.2f} MiB, anonymous reports taken "
          f"{anonymous[204]} of {sum(anonymous.values())}")


def refresh(port, key, url, count, seconds, threads):
    sessions = [new_session(port, key, f"127.0.11.{i + 1}", "refresher") for i in range(count)]
    watcher = new_session(port, key, "127.0.12.1", "watcher")
    tokens = [s["refresh_token"] for s in sessions]
    statuses = Counter()
    lock = threading.Lock()
    times = []

    def flood(index, deadline):
        # Each session is one thread's, which refreshes it with the token it was last given.
        own = list(range(index, count, threads))
        clients = {session: Client(port, key, f"127.0.11.{session + 1}") for session in own}
        turn = 0
        while own and time.monotonic() < deadline:
            session = own[turn % len(own)]
            turn += 1
            status, data = clients[session].call(
                "POST", "/auth/v1/token?grant_type=refresh_token",
                json.dumps({"refresh_token": tokens[session]}))
            if status == 200:
                tokens[session] = json.loads(data)["refresh_token"]
            with lock:
                statuses[status] += 1

    def watch(_, deadline):
        client = Client(port, key, "127.0.12.1")
        bearer = {"Authorization": "Bearer " + watcher["access_token"]}
        while time.monotonic() < deadline:
            started = time.monotonic()
            status, _ = client.call("GET", "/auth/v1/user", None, bearer)
            if status == 200:
                times.append((time.monotonic() - started) * 1000)
            time.sleep(0.05)

    rows = "select count(*), pg_total_relation_size('auth.refresh_tokens') from auth.refresh_tokens"
    rows_before = int(admin(url, rows).split("|")[0])
    run_for(3, 1, watch)[0].join()
    quiet, times = times, []
    started = time.monotonic()
    workers = run_for(seconds, threads, flood) + run_for(seconds, 1, watch)
    for worker in workers:
        worker.join()
    elapsed = time.monotonic() - started
    rows_after, size = map(int, admin(url, rows).split("|"))
    answered = statuses[200]
    print(f"refresh: {count} sessions, {elapsed:.0f} s, answers {dict(sorted(statuses.items()))} "
          f"({answered / elapsed:.0f} new tokens a second); refresh-token rows "
          f"{rows_before} -> {rows_after}, table {size / 1024:.0f} KiB; get-user median "
          f"{statistics.median(quiet):.1f} ms before, {statistics.median(times):.1f} ms during "
          f"(p95 {statistics.quantiles(times, n=20)[-1]:.1f} ms)")


def main():
    mode, port, key, url = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    count = int(sys.argv[5]) if len(sys.argv) > 5 else (53 if mode == "telemetry" else 20)
    seconds = float(sys.argv[6]) if len(sys.argv) > 6 else (90 if mode == "telemetry" else 30)
    threads = int(sys.argv[7]) if len(sys.argv) > 7 else 16
    (telemetry if mode == "telemetry" else refresh)(port, key, url, count, seconds, threads)


if __name__ == "__main__":
    main()
