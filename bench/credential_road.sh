#!/bin/sh
# The credential command as a whole process beside `cat` of the same 40-byte
# file; Codex runs it whenever it needs the key, so it has to start as fast.
# The two alternate run by run, in random order within each pair, so that the
# drift of a shared machine falls on both alike.
# Usage: bench/credential_road.sh [path/to/tessaline-setup-cli]
set -eu
tool="${1:-build/tessaline-setup-cli}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'sk-tessaline-0123456789abcdefghijklmnopq' > "$dir/key"   # 40 bytes
python3 - "$(command -v cat)" "$tool" "$dir/key" <<'PY'
import os, random, statistics, sys, time
cat, tool, key = sys.argv[1:]
commands = {"cat": [cat, key], "tool": [tool, "--print-codex-key", "--credential", key]}
null = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]

def run(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=null)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed")
    return elapsed

times = {name: [] for name in commands}
warmup, runs = 50, 2000
for i in range(warmup + runs):
    pair = list(commands)
    random.shuffle(pair)
    for name in pair:
        elapsed = run(commands[name])
        if i >= warmup:
            times[name].append(elapsed)
cat, tool = (statistics.median(times[name]) for name in ("cat", "tool"))
print(f"cat median {cat*1e6:.0f} us, credential road median {tool*1e6:.0f} us, ratio {tool/cat:.2f} (target <= 1.5)")
PY
