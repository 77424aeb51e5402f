#!/usr/bin/env python3
"""One mailbox and the sign-up claims under loads from many loopback addresses.

    mailbox_claims.py resets PORT ANON_KEY OUTBOX [CLIENTS]
        an account's address gets CLIENTS reset requests (200), each from its own address
        (127.4.x.y), 8 at a time: the answers, the time, and the mails that reached the address.
    mailbox_claims.py claims PORT ANON_KEY ADMIN_URL [ADDRESSES] [PER_ADDRESS]
        ADDRESSES new addresses (10) each get PER_ADDRESS sign-ups (20), each from its own client
        address (127.5.x.y), 4 at a time: the claims kept, the table's size, and the time of the
        claim lookup a sign-up and a sign-in make (auth.newest_claim), here and in a table with
        358,000 claims more, over as many addresses as the bound on claims per address needs and
        over 249 (the bound lifted), beside the earlier query.

Bounded in count; every request has a 30 s timeout.
"""
import json
import subprocess
import sys
import threading
import time
from collections import Counter

import loopback


def post(port, key, source, path, body):
    return loopback.post(port, key, source, path, json.dumps(body).encode())


def run_all(jobs, threads):
    statuses = Counter()
    lock = threading.Lock()
    queue = iter(jobs)

    def worker():
        while True:
            with lock:
                job = next(queue, None)
            if job is None:
                return
            try:
                status = job()
            except OSError:
                status = "error"
            with lock:
                statuses[status] += 1

    workers = [threading.Thread(target=worker) for _ in range(threads)]
    started = time.monotonic()
    for thread in workers:
        thread.start()
    for thread in workers:
        thread.join()
    return statuses, time.monotonic() - started


def source(prefix, index):
    return f"{prefix}.{index // 250}.{index % 250 + 1}"


def resets(port, key, outbox, clients=200):
    email = f"mailbox.{time.time_ns()}@example.com"
    assert post(port, key, "127.0.0.1", "/auth/v1/signup", {"email": email, "password": "bench-pass-1"}) == 200
    jobs = [
        (lambda i=i: post(port, key, source("127.4", i), "/auth/v1/recover", {"email": email}))
        for i in range(clients)
    ]
    statuses, elapsed = run_all(jobs, 8)
    with open(outbox) as lines:
        mails = sum(1 for line in lines if json.loads(line).get("to") == email)
    print(f"{clients} reset requests from {clients} addresses: {elapsed:.2f} s, answers "
          f"{dict(statuses)}, mails to the address {mails}")


def sql(admin_url, text):
    return subprocess.run(["psql", admin_url, "-qAtX", "-c", text], check=True,
                          capture_output=True, text=True).stdout.strip()


OLD_LOOKUP = ("select * from auth.signup_claims where email = '{email}' and expires_at > now() "
              "order by client is not distinct from '127.5.0.1' desc, created_at desc limit 1")
NEW_LOOKUP = "select * from auth.newest_claim('{email}', '127.5.0.1')"


def lookup_ms(admin_url, query, email, runs=20):
    """The mean time of `query` for `email` over `runs`, warm, inside the database."""
    query = query.format(email=email)
    out = subprocess.run(
        ["psql", admin_url, "-qAtX", "-c",
         f"do $$ declare started timestamptz; begin perform * from ({query}) warm; "
         f"started := clock_timestamp(); for i in 1..{runs} loop perform * from ({query}) q; "
         f"end loop; raise notice 'ms %', "
         f"extract(epoch from clock_timestamp() - started) * 1000 / {runs}; end $$"],
        check=True, capture_output=True, text=True).stderr
    return float(out.split("ms ")[1].split()[0])


def fill(admin_url, addresses):
    sql(admin_url, "insert into auth.signup_claims (email, password_hash, token_hash, expires_at, client) "
        f"select 'filler.' || (i % {addresses}) || '@example.com', 'x', md5(random()::text || i), "
        "now() + interval '1 day', '127.5.0.' || (i % 250) from generate_series(1, 358000) i")
    sql(admin_url, "analyze auth.signup_claims")


def unfill(admin_url):
    sql(admin_url, "delete from auth.signup_claims where email like 'filler.%'")
    sql(admin_url, "vacuum full auth.signup_claims")


def claims(port, key, admin_url, addresses=10, per_address=20):
    tag = time.time_ns()
    emails = [f"claims.{tag}.{a}@example.com" for a in range(addresses)]
    jobs = [
        (lambda i=i, email=email: post(port, key, source("127.5", i), "/auth/v1/signup",
                                       {"email": email, "password": f"bench-pass-{i}",
                                        "data": {"username": f"c{tag}_{i}", "account_type": "individual"}}))
        for i, email in enumerate(e for e in emails for _ in range(per_address))
    ]
    statuses, elapsed = run_all(jobs, 4)
    kept = sql(admin_url, f"select count(*) from auth.signup_claims where email like 'claims.{tag}.%'")
    size = sql(admin_url, "select pg_size_pretty(pg_total_relation_size('auth.signup_claims'))")
    print(f"{addresses * per_address} sign-ups for {addresses} addresses: {elapsed:.1f} s, answers "
          f"{dict(statuses)}, claims kept {kept}, table with indexes {size}, lookup "
          f"{lookup_ms(admin_url, NEW_LOOKUP, emails[0]):.3f} ms")
    # The lookup in a table of 358,000 claims more: as many addresses as the bound on claims per
    # address needs, and 249 addresses (the bound lifted), with the earlier query beside it.
    for filler_addresses in (35800, 249):
        fill(admin_url, filler_addresses)
        size = sql(admin_url, "select pg_size_pretty(pg_total_relation_size('auth.signup_claims'))")
        filler = "filler.7@example.com"
        print(f"358,000 claims more over {filler_addresses} addresses: table with indexes {size}; "
              f"lookup {lookup_ms(admin_url, NEW_LOOKUP, filler):.3f} ms, the earlier query "
              f"{lookup_ms(admin_url, OLD_LOOKUP, filler):.3f} ms")
        unfill(admin_url)


if __name__ == "__main__":
    kind, port, key = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rest = sys.argv[4:]
    if kind == "resets":
        resets(port, key, rest[0], *map(int, rest[1:]))
    else:
        claims(port, key, rest[0], *map(int, rest[1:]))
