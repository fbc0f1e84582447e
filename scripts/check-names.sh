#!/usr/bin/env bash
# Checks the naming style of .clang-tidy (at the top of the tree) in folders under src/.
#
#   scripts/check-names.sh [BUILD_DIR] [FOLDER...]
#
# BUILD_DIR (default: build) is a configured and built tree: clang-tidy reads its
# compile_commands.json and the headers moc generated there. FOLDER is a folder under src/,
# given as "library" or "src/library"; without one, all of src/ is checked. Headers are checked
# as the .cpp files of the same folders include them. Exits 1 on any naming warning, 2 when the
# check cannot run.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[ $# -gt 0 ] && shift
case $build in /*) ;; *) build=$root/$build ;; esac

if ! command -v clang-tidy >/dev/null 2>&1; then
  echo "check-names: clang-tidy is missing (apt-get install -y clang-tidy)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-names: no $build/compile_commands.json; configure and build first" >&2
  exit 2
fi

folders=()
if [ $# -eq 0 ]; then
  folders=("$root/src")
fi
for folder in "$@"; do
  folder=${folder%/}
  folder=${folder#src/}
  if [ ! -d "$root/src/$folder" ]; then
    echo "check-names: no folder src/$folder" >&2
    exit 2
  fi
  folders+=("$root/src/$folder")
done

# Headers of the checked folders only: a folder's names are judged once its own files are.
filter=$(printf '%s/|' "${folders[@]}" | sed 's/[.+]/\\&/g; s/|$//')
mapfile -t files < <(find "${folders[@]}" -name '*.cpp' | sort -u)
if [ ${#files[@]} -eq 0 ]; then
  echo "check-names: no .cpp files in ${folders[*]}" >&2
  exit 2
fi

output=$(mktemp)
trap 'rm -f "$output"' EXIT
printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P 2 clang-tidy -p "$build" --quiet --header-filter="^($filter)" >"$output" 2>&1
status=$?

# A header included by several files is reported once.
warnings=$(grep -E 'warning: .*\[readability-identifier-naming\]' "$output" | sort -u)
if [ -n "$warnings" ]; then
  echo "$warnings"
  echo "check-names: $(printf '%s\n' "$warnings" | wc -l) naming warning(s)" >&2
  exit 1
fi
if [ $status -ne 0 ]; then
  cat "$output" >&2
  echo "check-names: clang-tidy failed" >&2
  exit 2
fi
echo "check-names: ${#files[@]} file(s), no naming warning"
