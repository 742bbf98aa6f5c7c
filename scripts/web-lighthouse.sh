#!/usr/bin/env bash
# How fast the page a visitor loads arrives and how it scores, by Lighthouse (the version that
# scripts/lighthouse/package-lock.json locks) on its mobile preset: a mid-range phone on a slow
# link, simulated. Prints the four scores and the paints; the whole report is kept as JSON.
#   scripts/web-lighthouse.sh [--uncompressed] [--page FOLDER] [report.json]
# Builds and serves build-web/page (or serves an earlier build's FOLDER, to compare), as a host
# that compresses (gzip) would, or as one that does not.
# SPRITE_CHROMIUM names the browser (default Debian's /usr/bin/chromium).
set -euo pipefail
cd "$(dirname "$0")/.."
compress=--gzip
page=""
while [ $# -gt 0 ]; do
    case $1 in
        --uncompressed) compress="" ;;
        --page) page=$(realpath "$2"); shift ;;
        *) break ;;
    esac
    shift
done
report=$(realpath -m "${1:-build-web/lighthouse.json}")
if [ -z "$page" ]; then
    scripts/web-build.sh >&2
    page=build-web/page
fi
[ -f "$page/index.html" ] || { echo "web-lighthouse: no $page/index.html" >&2; exit 1; }
if [ ! -f scripts/lighthouse/node_modules/.package-lock.json ] ||
    [ scripts/lighthouse/package-lock.json -nt scripts/lighthouse/node_modules/.package-lock.json ]; then
    (cd scripts/lighthouse && npm ci --no-audit --no-fund --loglevel=error >&2)
fi
# shellcheck source=scripts/web-serve-start.sh
. scripts/web-serve-start.sh
work=$(mktemp -d)
web_server=""
trap '[ -n "$web_server" ] && kill "$web_server" 2>/dev/null; rm -rf "$work"' EXIT
web_serve "$work/server" $compress "$page" || exit 1
flags="--headless=new --disable-gpu --no-first-run --disable-background-networking"
flags+=" --disable-component-update --disable-sync"
# Chromium will not start as root without it; it turns off its protection, so only then.
[ "$(id -u)" = 0 ] && flags+=" --no-sandbox"
mkdir -p "$(dirname "$report")"
CHROME_PATH=${SPRITE_CHROMIUM:-/usr/bin/chromium} scripts/lighthouse/node_modules/.bin/lighthouse \
    "${web_url}index.html" --quiet --output=json --output-path="$report" \
    --only-categories=performance,accessibility,best-practices,seo \
    --chrome-flags="$flags" >&2
node - "$report" "${compress:+gzip}" <<'NODE'
const fs = require('node:fs');
const [file, gzip] = process.argv.slice(2);
const r = JSON.parse(fs.readFileSync(file, 'utf8'));
const score = (c) => (r.categories[c].score ?? 0).toFixed(2);
const s = (a) => `${(r.audits[a].numericValue / 1000).toFixed(1)} s`;
const lcp = r.audits['largest-contentful-paint-element']?.details?.items?.[0]?.items?.[0]?.node;
const bytes = r.audits['total-byte-weight'].numericValue;
console.log(`web-lighthouse ${r.lighthouseVersion}, ${r.configSettings.formFactor}, ` +
  `${gzip ? 'compressed (gzip)' : 'uncompressed'}: performance ${score('performance')}, ` +
  `accessibility ${score('accessibility')}, best practices ${score('best-practices')}, ` +
  `SEO ${score('seo')}`);
console.log(`  first paint ${s('first-contentful-paint')}, largest paint ${s('largest-contentful-paint')}` +
  ` (${lcp ? lcp.snippet : "element not named: this Lighthouse could not read it from this Chromium"}), speed index ${s('speed-index')}, ` +
  `blocking ${Math.round(r.audits['total-blocking-time'].numericValue)} ms, ` +
  `layout shift ${r.audits['cumulative-layout-shift'].numericValue.toFixed(3)}, ` +
  `interactive ${s('interactive')}, ${(bytes / 1e6).toFixed(2)} MB sent`);
for (const c of Object.values(r.categories)) {
  for (const ref of c.auditRefs) {
    const a = r.audits[ref.id];
    if (ref.weight > 0 && a.score !== null && a.score < 1 && a.scoreDisplayMode !== 'informative' &&
        c.id !== 'performance') {
      console.log(`  ${c.id}: ${a.id}: ${a.title}`);
    }
  }
}
console.log(`  report: ${file}`);
NODE
