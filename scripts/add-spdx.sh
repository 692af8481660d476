#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Gives every tracked source file that lacks it the one-line licence header
# "SPDX-License-Identifier: Apache-2.0": C and C++ files as a // comment on the first line (the
# public header in include/ as a /* */ one), CMake,
# shell and Python files as a # comment on the first line or right after the shebang.
#   bash scripts/add-spdx.sh           adds the header where it is missing
#   bash scripts/add-spdx.sh --check   changes nothing; names each file without it, exits 1 if any
# Run from anywhere inside the checkout; the files are those git tracks.
set -euo pipefail

check=0
[[ "${1:-}" == --check ]] && check=1
cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"

header='SPDX-License-Identifier: Apache-2.0'

# The comment style of a source file, or nothing for a file that is no source (data, pictures,
# fuzz corpora, templates of other formats).
style() {
  case "$1" in
    tests/data/* | */corpus/*) return ;;
    # The public header is C that hosts may compile in C89 mode, which has no // comments.
    include/*.h) echo '/*' ;;
    *.c | *.cc | *.cpp | *.h | *.hpp | *.cpp.in | *.h.in) echo '//' ;;
    *.cmake | *.cmake.in | */CMakeLists.txt | CMakeLists.txt | *.sh | *.py) echo '#' ;;
    *)
      # An executable script without an extension (.ci/run): known by its shebang.
      if [[ "$(basename "$1")" != *.* ]] && head -c 2 "$1" 2>/dev/null | grep -q '^#!'; then
        echo '#'
      fi
      ;;
  esac
}

missing=0
while IFS= read -r -d '' file; do
  [[ -f "$file" && ! -L "$file" ]] || continue
  mark="$(style "$file")"
  [[ -n "$mark" ]] || continue
  # The header counts within the first three lines (after a shebang, an encoding line).
  head -n 3 "$file" | grep -q "$header" && continue
  if ((check)); then
    echo "$file: no '$header' line"
    missing=1
    continue
  fi
  line="$mark $header"
  [[ "$mark" == '/*' ]] && line="$line */"
  if [[ "$mark" == '#' ]] && head -n 1 "$file" | grep -q '^#!'; then
    sed -i "1a $line" "$file"
  elif [[ -s "$file" ]]; then
    sed -i "1i $line" "$file"
  else
    echo "$line" > "$file"
  fi
  echo "added: $file"
done < <(git ls-files -z)
exit $missing
