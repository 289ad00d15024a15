#!/usr/bin/env python3
"""Times Python's tomllib on a TOML file: prints the best seconds per parse.

Usage: toml_python_peer.py FILE [REPEATS]
"""
import sys
import time
import tomllib


def main() -> None:
    with open(sys.argv[1], "rb") as f:
        text = f.read().decode("utf-8")
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    tomllib.loads(text)  # refuses an invalid text before anything is timed
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        tomllib.loads(text)
        best = min(best, time.perf_counter() - start)
    print(f"{best:.9f}")


if __name__ == "__main__":
    main()
