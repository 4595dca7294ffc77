#!/usr/bin/env bash
# Installs a build into a scratch prefix, as `cmake --install` does for a
# sysop, or makes the Debian package and unpacks it into a scratch root, and
# runs the installed programs from there: each one's --help, --version and a
# wrong option, then the sample job (the sample CD's catalogue built with
# volscribe from the installed samples, requests queued through vantrel,
# served by orbmail under vantrel).
#
#   packaging/install_test.sh BUILD_DIR SCRATCH_DIR [deb]
#
# Exits 77 (skipped) for deb when dpkg-deb is not installed.
set -euo pipefail
build=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
if [ "${3:-}" = deb ]; then
  command -v dpkg-deb >/dev/null || { echo "install test: no dpkg-deb; skipped"; exit 77; }
  cpack -G DEB -B "$scratch/cpack" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
  dpkg-deb -x "$scratch"/cpack/cdorder_*.deb "$scratch/root"
  prefix=$scratch/root/usr
else
  prefix=$scratch/prefix
  cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
fi

fail() { echo "install test: $*" >&2; exit 1; }

bin=$prefix/bin
doc=$prefix/share/doc/cdorder
for program in volscribe orbmail vantrel idxcheck arealist cdweb; do
  [ -x "$bin/$program" ] || fail "$program not installed in bin/"
  gzip -t "$prefix/share/man/man1/$program.1.gz" || fail "no manual page for $program"

  # --help: usage on standard output, nothing on standard error, status 0.
  status=0
  "$bin/$program" --help >"$scratch/out" 2>"$scratch/err" || status=$?
  [ $status -eq 0 ] || fail "$program --help ended with status $status"
  grep -q "^usage: $program" "$scratch/out" || fail "$program --help printed no usage"
  [ ! -s "$scratch/err" ] || fail "$program --help wrote on standard error"

  # --version: name and the build's version.
  "$bin/$program" --version >"$scratch/out" || fail "$program --version failed"
  grep -Eq "^$program \(cdorder\) [0-9]+\.[0-9]+\.[0-9]+$" "$scratch/out" ||
    fail "$program --version printed: $(cat "$scratch/out")"

  # A wrong option: usage on standard error, status 2, nothing else done.
  status=0
  (cd "$scratch" && "$bin/$program" --no-such-option </dev/null >"$scratch/out" 2>"$scratch/err") ||
    status=$?
  [ $status -eq 2 ] || fail "$program --no-such-option ended with status $status"
  grep -q "usage: " "$scratch/err" || fail "$program --no-such-option gave no usage on standard error"
  [ ! -s "$scratch/out" ] || fail "$program --no-such-option wrote on standard output"
done

for f in README.md docs/volscribe.md docs/orbmail.md samples/cdrom.cfg samples/CATALOG/SAMPLE1.dir \
         samples/cd/DIRS.TXT copyright nginx-cdweb.conf cdorder.conf; do
  [ -f "$doc/$f" ] || fail "$doc/$f not installed"
done
for unit in cdorder-mailer cdorder-web; do
  [ -f "$prefix/lib/systemd/system/$unit.service" ] || fail "$unit.service not installed"
done

# A wrong value says what is wrong before the usage.
status=0
"$bin/cdweb" --port 99999 >"$scratch/out" 2>"$scratch/err" || status=$?
[ $status -eq 2 ] || fail "cdweb --port 99999 ended with status $status"
head -1 "$scratch/err" | grep -xF "cdweb: --port '99999': give a number from 0 to 65535" >/dev/null ||
  fail "cdweb --port 99999 said: $(head -1 "$scratch/err")"

# Every picture the documents show is installed beside them.
for png in $(grep -oh 'cdweb-[a-z]*\.png' "$doc/docs/cdweb.md" "$doc/README.md" | sort -u); do
  [ -f "$doc/docs/$png" ] || fail "$doc/docs/$png, shown by the documents, not installed"
done
# The manual pages name the documents where this installation put them.
installed_doc=$doc
[ "${3:-}" = deb ] && installed_doc=/usr/share/doc/cdorder
for program in volscribe orbmail vantrel idxcheck cdweb; do
  # grep reads all it is given: a grep -q ending early would fail the pipe.
  gzip -dc "$prefix/share/man/man1/$program.1.gz" | grep -F "$installed_doc/docs/$program.md" >/dev/null ||
    fail "the manual page of $program does not name $installed_doc/docs/$program.md"
done
# lintian's notes are the Debian package's alone.
if [ "${3:-}" = deb ]; then
  [ -f "$prefix/share/lintian/overrides/cdorder" ] || fail "the package lacks its lintian overrides"
  dpkg-deb -f "$scratch"/cpack/cdorder_*.deb Description | grep cdweb >/dev/null ||
    fail "the package's description does not mention cdweb"
else
  [ ! -e "$prefix/share/lintian" ] || fail "cmake --install put lintian overrides in place"
fi

# The sample job, from the installed files only.
run=$scratch/run
cp -R "$doc/samples" "$run"
cd "$run"
export DOS_DRIVE_X=$run/cd
echo | "$bin/volscribe" >volscribe.out || fail "volscribe failed on the sample: $(cat volscribe.out)"
"$bin/idxcheck" CATALOG/SAMPLE1.idx >/dev/null || fail "idxcheck found the sample index unsound"
"$bin/vantrel" request SAMPLE1 1 DSKSORT.ZIP Joe User
"$bin/vantrel" request CDGAMES 3 RACER3.ZIP Ann Other
mkdir temp
printf '1\nq\n' | "$bin/vantrel" --pause 0 --user Sysop --temp 'temp\' --spool spool -- \
  "$bin/orbmail" >orbmail.out || fail "orbmail under vantrel failed: $(cat orbmail.out)"
cmp temp/CD00000 cd/UTILS/dsksort.zip || fail "the ordered file was not copied"
"$bin/vantrel" mail spool | grep -q "^1 mail$" || fail "no mail was stored"
[ "$(tr -d '\r' <request.dat)" = "CDGAMES 3 RACER3.ZIP Ann Other" ] ||
  fail "request.dat holds: $(cat request.dat)"
echo "installed programs answer --help and --version and serve the sample order"
