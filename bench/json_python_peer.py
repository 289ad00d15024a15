#!/usr/bin/env python3
"""Times Python's json.loads + json.dumps(indent=2) on the document of
json_document_bench, in its strict form (Python reads no comments), so that
the ratio to BM_Tessaline_ReadWrite can be quoted.

Usage: bench/json_python_peer.py build/bench/json_document_bench [ROUNDS]
"""
import json
import subprocess
import sys
import time


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    data = subprocess.run([sys.argv[1], "--emit=strict"], check=True, capture_output=True).stdout
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        written = json.dumps(json.loads(data), indent=2)
        times.append(time.perf_counter() - start)
    times.sort()
    print(f"python json.loads + json.dumps(indent=2): {len(data)} bytes in, {len(written)} out, "
          f"median {times[len(times) // 2] * 1000:.1f} ms, best {times[0] * 1000:.1f} ms over {rounds} rounds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
