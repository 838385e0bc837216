#!/usr/bin/env bash
# Checks the code's form: the C++ layout (clang-format-19 against
# .clang-format), the C++ checks of .clang-tidy (clang-tidy-19), the page's
# layout (prettier) and the page's lint rules (eslint). Exits non-zero on an
# unformatted file or any finding.
#
# Usage: scripts/lint.sh [--all] [--changed-from REF]
#   clang-tidy looks at the C++ files changed against REF (default main) and
#   those not yet committed; --all looks at every file. The layout checks
#   always cover every file. clang-tidy takes its commands from
#   build/compile_commands.json (configured first when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

all=0
base=main
while (($#)); do
  case "$1" in
    --all) all=1 ;;
    --changed-from) base="$2"; shift ;;
    *) echo "usage: scripts/lint.sh [--all] [--changed-from REF]" >&2; exit 2 ;;
  esac
  shift
done

status=0
cxx_pattern='\.(cpp|hpp|h|cc)$'
cxx_dirs=(src tests bench fuzz sidecars)

echo "== C++ layout (clang-format-19)"
mapfile -t cxx_files < <(git ls-files -- "${cxx_dirs[@]}" | grep -E "$cxx_pattern")
if ! clang-format-19 --dry-run --Werror "${cxx_files[@]}"; then
  echo "some C++ files differ from .clang-format (clang-format-19 -i FILE lays one out)"
  status=1
fi

echo "== C++ checks (clang-tidy-19)"
if ((all)); then
  tidy_files=("${cxx_files[@]}")
else
  mapfile -t tidy_files < <({ git diff --name-only "$base"... -- "${cxx_dirs[@]}" 2>/dev/null || true
                              git diff --name-only HEAD -- "${cxx_dirs[@]}"; } | grep -E "$cxx_pattern" | sort -u)
fi
# Headers are checked through the sources that include them.
mapfile -t tidy_sources < <(printf '%s\n' "${tidy_files[@]}" | grep -E '\.(cpp|cc)$' | while read -r f; do
  [ -f "$f" ] && echo "$f"; done)
if ((${#tidy_sources[@]})); then
  [ -f build/compile_commands.json ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # The build compiles each target's sources in batches (one generated file
  # including several) and the tests with a precompiled header: clang-tidy
  # gets each source's own command, without that header, in
  # build/tidy/compile_commands.json. Only sources the build knows are
  # checked (a fuzz target or a test left out by an option has none).
  mapfile -t known < <(python3 - "${tidy_sources[@]}" <<'EOF'
import json, os, re, shlex, sys
commands = {}
for entry in json.load(open("build/compile_commands.json")):
    batch = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    args = [a for a in shlex.split(entry["command"]) if a not in ("-Winvalid-pch", "-fpch-preprocess")]
    # Without the forced include of the precompiled header.
    args = [a for i, a in enumerate(args)
            if not (a == "-include" and i + 1 < len(args) and args[i + 1].endswith("cmake_pch.hxx"))
            and not (i > 0 and args[i - 1] == "-include" and a.endswith("cmake_pch.hxx"))]
    sources = [batch]
    if "/Unity/unity_" in batch:
        sources = [os.path.realpath(m) for m in re.findall(r'^#include "(.*)"', open(batch).read(), re.M)]
    for source in sources:
        own = [source if os.path.realpath(os.path.join(entry["directory"], a)) == batch else a for a in args]
        commands[source] = {"directory": entry["directory"], "file": source, "command": shlex.join(own)}
os.makedirs("build/tidy", exist_ok=True)
with open("build/tidy/compile_commands.json", "w") as out:
    json.dump(list(commands.values()), out, indent=1)
for path in sys.argv[1:]:
    if os.path.realpath(path) in commands:
        print(path)
EOF
  )
  if ((${#known[@]})); then
    printf '%s\n' "${known[@]}" |
      xargs -P "$(nproc)" -n 4 clang-tidy-19 -p build/tidy --quiet --warnings-as-errors='*' --extra-arg=-Wno-unknown-warning-option >build/clang-tidy.log 2>&1 ||
      status=1
    grep -E 'warning:|error:' build/clang-tidy.log | sort -u || true
  fi
else
  echo "no C++ source to check"
fi

echo "== page layout (prettier) and lint (eslint)"
[ -d frontend/node_modules ] || (cd frontend && npm ci --no-audit --no-fund)
(cd frontend && npx prettier --check --log-level warn .) || status=1
(cd frontend && npx eslint --max-warnings 0 .) || status=1

exit $status
