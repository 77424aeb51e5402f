#!/usr/bin/env python3
"""Large answers. "at-once": how long one client takes a 9,000,000-byte file of the web root
whole, as it is and asking for it compressed, and a 2 MB table read of one account's rows. The
other modes give the service's resident memory while READERS clients, each from a loopback address
of its own and all starting at once, take a large answer at RATE bytes a second (above the slow
answer rate) for SECONDS: "file" that file, "compressed" that file asking for compression, "table"
the table read. Each reader's bytes, and whether the service closed it, are counted; RSS is
sampled every 100 ms. The service must run with e-mail confirmation off and serve the file as
/large.js.

    large_answers.py MODE PORT PID ANON_KEY ADMIN_URL [READERS] [RATE] [SECONDS]
"""
import json
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

FILE_BYTES = 9_000_000


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def request(port, path, headers=""):
    return (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{headers}"
            "Connection: close\r\n\r\n").encode()


def take_at_once(port, path, headers=""):
    """Seconds to take the whole answer, and its body's length."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(request(port, path, headers))
        answer = bytearray()
        while chunk := connection.recv(1 << 20):
            answer += chunk
    head, _, body = bytes(answer).partition(b"\r\n\r\n")
    return time.monotonic() - started, len(body), head.split(b" ", 2)[1].decode()


def paced_reader(port, source, path, headers, rate, seconds, results):
    """Reads at `rate` bytes a second for `seconds`; notes its bytes and whether it was closed."""
    got, closed = 0, False
    try:
        with socket.socket() as connection:
            connection.bind((source, 0))
            connection.connect(("127.0.0.1", port))
            connection.sendall(request(port, path, headers))
            connection.setblocking(False)
            tick = 0.1
            until = time.monotonic() + seconds
            while time.monotonic() < until and not closed:
                due = rate * tick
                while due > 0:
                    try:
                        chunk = connection.recv(int(min(due, 65536)))
                    except BlockingIOError:
                        break
                    if not chunk:
                        closed = True
                        break
                    got += len(chunk)
                    due -= len(chunk)
                time.sleep(tick)
    except OSError:
        closed = True
    results.append((got, closed))


def readers(port, pid, path, headers, count, rate, seconds):
    results = []
    before = rss_mib(pid)
    threads = [threading.Thread(target=paced_reader,
                                args=(port, f"127.10.{i // 250}.{1 + i % 250}", path, headers,
                                      rate, seconds, results)) for i in range(count)]
    for thread in threads:
        thread.start()
    peak = before
    while any(thread.is_alive() for thread in threads):
        peak = max(peak, rss_mib(pid))
        time.sleep(0.1)
    closed = sum(1 for _, was_closed in results if was_closed)
    taken = sum(got for got, _ in results)
    print(f"  {count} readers at {rate} B/s for {seconds:g} s of {path.split('?')[0]}"
          f"{' (compression asked)' if headers.startswith('Accept-Encoding') else ''}: "
          f"RSS {before:.0f} MiB before, peak {peak:.0f} MiB; {taken / count / 1e6:.2f} MB taken "
          f"each on average; {closed} closed by the service")


def sign_up(port, key):
    body = json.dumps({"email": f"large-{time.time_ns()}@example.org",
                       "password": "large-answers-1"}).encode()
    call = urllib.request.Request(f"http://127.0.0.1:{port}/auth/v1/signup", body,
                                  {"apikey": key, "Content-Type": "application/json"})
    with urllib.request.urlopen(call) as answer:
        session = json.load(answer)
    return session["access_token"], session["user"]["id"]


def table_read(port, key, admin_url):
    """The path and headers of a 2 MB table read of a new account's rows."""
    token, user = sign_up(port, key)
    subprocess.run(["psql", admin_url, "-qc",
                    "insert into public.app_profiles (user_id, name) select "
                    f"'{user}', repeat('p', 1000) || g from generate_series(1, 2000) g"],
                   check=True)
    return "/rest/v1/app_profiles?select=name", f"apikey: {key}\r\nAuthorization: Bearer {token}\r\n"


COMPRESSED = "Accept-Encoding: gzip, deflate, br\r\n"


def main():
    mode, port, pid, key, admin_url = (sys.argv[1], int(sys.argv[2]), int(sys.argv[3]),
                                       sys.argv[4], sys.argv[5])
    count = int(sys.argv[6]) if len(sys.argv) > 6 else 200
    rate = int(sys.argv[7]) if len(sys.argv) > 7 else 80 * 1024
    seconds = float(sys.argv[8]) if len(sys.argv) > 8 else 10

    if mode == "at-once":
        for what, headers in (("as it is", ""), ("asking for compression", COMPRESSED)):
            runs = [take_at_once(port, "/large.js", headers) for _ in range(10)]
            whole = sum(1 for _, length, status in runs
                        if status == "200" and length == FILE_BYTES)
            print(f"  the file {what}: median "
                  f"{statistics.median(t for t, _, _ in runs) * 1000:.0f} ms, "
                  f"{whole} of 10 whole ({runs[0][1]} bytes, status {runs[0][2]})")
        path, headers = table_read(port, key, admin_url)
        took, length, status = take_at_once(port, path, headers)
        print(f"  a {length / 1e6:.2f} MB table read: {took * 1000:.0f} ms, status {status}")
    elif mode == "table":
        path, headers = table_read(port, key, admin_url)
        readers(port, pid, path, headers, count, rate, seconds)
    else:
        readers(port, pid, "/large.js", COMPRESSED if mode == "compressed" else "", count, rate,
                seconds)


if __name__ == "__main__":
    main()
