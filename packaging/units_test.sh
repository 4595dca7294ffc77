#!/usr/bin/env bash
# The service units: systemd-analyze verify accepts them, and the command of
# each, run as systemd runs it with the settings of cdorder.conf (pointed at a
# scratch BBS holding the sample CD), does its job: the mailer serves an order
# and logs it, the web catalogue answers.
#
#   packaging/units_test.sh SOURCE_DIR BIN_DIR SCRATCH_DIR
#
# Exits 77 (skipped) when systemd-analyze is not installed.
set -euo pipefail
src=$1
bin=$2
scratch=$3
command -v systemd-analyze >/dev/null || { echo "units test: no systemd-analyze; skipped"; exit 77; }
fail() { echo "units test: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
for unit in cdorder-web cdorder-mailer; do
  cp "$src/packaging/$unit.service" "$scratch/"
done
systemd-analyze verify --man=no "$scratch/cdorder-web.service" "$scratch/cdorder-mailer.service" \
  >"$scratch/verify.out" 2>&1 || fail "systemd-analyze verify: $(cat "$scratch/verify.out")"
[ ! -s "$scratch/verify.out" ] || fail "systemd-analyze verify said: $(cat "$scratch/verify.out")"

# Every setting the units use is in the settings file.
for name in $(grep -ho '\$\$[A-Z_]*' "$scratch"/*.service | tr -d '$' | sort -u); do
  grep -q "^$name=" "$src/packaging/cdorder.conf" || fail "$name is not in cdorder.conf"
done

# A scratch BBS with the sample CD, and the settings file pointed at it.
bbs=$scratch/bbs
mkdir -p "$bbs"
cp -R "$src/samples/." "$bbs"
(cd "$bbs" && echo | DOS_DRIVE_X="$bbs/cd" "$bin/volscribe" >/dev/null 2>&1)
mkdir -p "$bbs/temp"
sed -e "s|^CDORDER_BBS=.*|CDORDER_BBS=$bbs|" -e "s|^DOS_DRIVE_X=.*|DOS_DRIVE_X=$bbs/cd|" \
    -e "s|^CDWEB_PORT=.*|CDWEB_PORT=0|" "$src/packaging/cdorder.conf" >"$scratch/cdorder.conf"

# The unit's command line as systemd hands it over: $$ is a $.
command_of() { sed -n 's/^ExecStart=//p' "$scratch/$1.service" | sed 's/\$\$/$/g'; }
start() {
  local unit=$1
  (
    set -a
    # shellcheck disable=SC1090
    . "$scratch/cdorder.conf"
    set +a
    export PATH="$bin:/usr/bin:/bin"
    cd /
    eval "exec $(command_of "$unit")"
  ) >"$scratch/$unit.out" 2>"$scratch/$unit.err" &
}

start cdorder-mailer
mailer=$!
start cdorder-web
web=$!
trap 'kill $mailer $web 2>/dev/null || true' EXIT
(cd "$bbs" && "$bin/vantrel" request SAMPLE1 1 DSKSORT.ZIP Joe User)
for _ in $(seq 100); do
  [ -f "$bbs/orders.log" ] && grep -q served "$bbs/orders.log" && break
  sleep 0.1
done
grep -q $'\tSAMPLE1\t1\tDSKSORT.ZIP\tJoe User\tserved\tCD00000\t' "$bbs/orders.log" ||
  fail "the mailer's unit served nothing: $(cat "$scratch/cdorder-mailer.err")"
cmp "$bbs/temp/CD00000" "$bbs/cd/UTILS/dsksort.zip" || fail "the copy differs from the disc's file"
grep -q '^orbmail: SAMPLE1 1 DSKSORT.ZIP for Joe User: served as CD00000' "$scratch/cdorder-mailer.err" ||
  fail "no journal line for the order: $(cat "$scratch/cdorder-mailer.err")"

for _ in $(seq 100); do
  grep -q 'serving http' "$scratch/cdorder-web.out" 2>/dev/null && break
  sleep 0.1
done
url=$(sed -n 's/^cdweb: serving //p' "$scratch/cdorder-web.out")
[ -n "$url" ] || fail "the web unit did not start: $(cat "$scratch/cdorder-web.err")"
if command -v curl >/dev/null; then
  curl -sf "$url" | grep -q SAMPLE1 || fail "the web catalogue did not list the sample CD at $url"
fi

# Stopped as systemd stops them (KillMode=mixed: SIGTERM to the main process).
kill -TERM "$mailer" "$web"
status=0
wait "$mailer" || status=$?
[ $status -eq 0 ] || fail "the mailer ended with status $status after SIGTERM"
echo "the units verify, and their commands serve an order and the web catalogue"
