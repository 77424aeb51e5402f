#!/usr/bin/env python3
"""Generates the benchmark trees of the file services.

A: 100,000 files of 1-16 KiB in about 1,000 nested folders named like a data room.
B: 20 files of 256 MiB (5 GiB: generate it only for a run, delete it after).

    make_trees.py A DEST      make_trees.py B DEST

Contents are pseudo-random and the same on every run (fixed seed)."""
import os
import random
import sys

SECTIONS = ["Corporate", "Financial", "Tax", "Legal", "Commercial", "Human Resources",
            "Intellectual Property", "Real Estate", "Environmental", "Insurance"]
SUBSECTIONS = ["Board Minutes", "Audited Accounts", "Contracts", "Permits", "Policies",
               "Correspondence", "Filings", "Schedules", "Reports", "Agreements"]
PERIODS = ["FY2017", "FY2018", "FY2019", "FY2020", "FY2021", "FY2022", "FY2023", "Q1", "Q2",
           "Q3", "Q4"]
DOCS = ["Minutes", "Invoice", "Statement", "Agreement", "Memo", "Schedule", "Certificate",
        "Report", "Ledger", "Amendment", "Side Letter", "Resolution", "Budget", "Forecast"]
PARTIES = ["Acme Holdings", "Northwind", "Globex GmbH", "Initech", "Umbrella SA", "Hooli",
           "Stark Industries", "Wayne Enterprises", "Tyrell Corp", "Soylent BV"]
EXTENSIONS = [".pdf", ".docx", ".xlsx", ".msg", ".pptx", ".txt", ".csv"]

POOL_BYTES = 64 << 20


def random_pool(rng):
    return rng.randbytes(POOL_BYTES)


def tree_a(dest, rng):
    pool = random_pool(rng)
    folders = []
    for s, section in enumerate(SECTIONS, 1):
        for u, subsection in enumerate(SUBSECTIONS, 1):
            for period in rng.sample(PERIODS, 10):
                folders.append(os.path.join(dest, f"{s:02d} {section}", f"{s}.{u} {subsection}",
                                            period))
    files_per_folder = 100_000 // len(folders)
    count = 0
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
        for n in range(files_per_folder):
            name = (f"{rng.choice(DOCS)} - {rng.choice(PARTIES)} "
                    f"{rng.randint(2015, 2024)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"
                    f" v{n}{rng.choice(EXTENSIONS)}")
            size = rng.randint(1024, 16384)
            start = rng.randrange(POOL_BYTES - size)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(pool[start:start + size])
            count += 1
    print(f"tree A: {count} files in {len(folders)} leaf folders under {dest}")


def tree_b(dest, rng):
    pool = random_pool(rng)
    os.makedirs(dest, exist_ok=True)
    size = 256 << 20
    for n in range(20):
        with open(os.path.join(dest, f"Data Room Export Part {n + 1:02d}.bin"), "wb") as f:
            f.write(n.to_bytes(8, "little"))  # every file differs
            written = 8
            while written < size:
                chunk = pool[:min(POOL_BYTES, size - written)]
                f.write(chunk)
                written += len(chunk)
    print(f"tree B: 20 files of {size} bytes under {dest}")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("A", "B"):
        sys.exit(__doc__)
    rng = random.Random(3)
    (tree_a if sys.argv[1] == "A" else tree_b)(sys.argv[2], rng)


if __name__ == "__main__":
    main()
