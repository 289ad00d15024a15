#!/bin/sh
# The credential command as a whole process beside `cat` of the same 40-byte
# file; Codex runs it whenever it needs the key, so it has to start as fast.
# Usage: bench/credential_road.sh [path/to/tessaline-setup-cli]
set -eu
tool="${1:-build/tessaline-setup-cli}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'sk-tessaline-0123456789abcdefghijklmnopq' > "$dir/key"   # 40 bytes
hyperfine -N --warmup 50 --runs 2000 --export-json "$dir/result.json" \
  "cat $dir/key" "$tool --print-codex-key --credential $dir/key" > /dev/null
python3 - "$dir/result.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
cat, tool = (r["median"] for r in results)
print(f"cat median {cat*1e6:.0f} us, credential road median {tool*1e6:.0f} us, ratio {tool/cat:.2f} (target <= 1.5)")
PY
