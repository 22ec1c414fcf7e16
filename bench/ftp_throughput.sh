#!/usr/bin/env bash
# Builds the FTP benchmark (Release), starts the FTP test server, runs it, stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARROW_BUILD_BENCH=ON \
  -DTARROW_BUILD_TESTS=OFF -DTARROW_BUILD_UI=OFF >/dev/null
cmake --build build/bench --target ftp_throughput >/dev/null
dir=$(mktemp -d /tmp/tarrow-bench.XXXXXX)
chmod 755 "$dir"
trap 'tests/fixtures/ftpd/stop "$dir"; rm -rf "$dir"' EXIT
while IFS= read -r line; do
  [[ "$line" == *=* ]] && export "${line?}"
done < <(tests/fixtures/ftpd/start "$dir")
build/bench/bench/ftp_throughput
