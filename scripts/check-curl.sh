#!/usr/bin/env bash
# House rule: libcurl lives only in the transport's HTTP and mail units. Everything else reaches HTTP through
# the transport's transfer, so no curl header, handle or call may appear anywhere else in the sources.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed='^src/lib/transport/(http|mail)/'
pattern='#[[:space:]]*include[[:space:]]*[<"]curl/|\bCURLU?[[:space:]]*\*|\bcurl_(easy|multi|url|global|slist|mime)_?[a-z_]*[[:space:]]*\(|\bCURLOPT_'

found=$(find src tests tools bench -type f -regex '.*\.\(c\|cc\|cpp\|h\|hpp\|in\)' | sort |
  grep -Ev "$allowed" |
  xargs -r grep -nE "$pattern" || true)

if [[ -n "$found" ]]; then
  echo "libcurl used outside src/lib/transport/http and src/lib/transport/mail:" >&2
  echo "$found" >&2
  exit 1
fi
