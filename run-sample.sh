#!/usr/bin/env bash
# The main job on the bundled sample data: builds the catalogue of the sample
# CD-ROM with volscribe, as an operator would, then lists and checks the index
# it wrote. Then the whole system runs: the BBS queues users' requests, orbmail
# serves those of the sample CD under the stand-in BBS, and the copies, the
# mails, the rewritten request.dat and cd.num are shown. Last, orbmail
# --unattended serves an order of the sample CD (marked ONLINE) without the
# menu.
#
# The sample CD (samples/cd) stands in for the disc in drive X: (DOS_DRIVE_X).
# Everything runs in a scratch copy, build/sample/run, so samples/ stays as
# it is; the catalogue built there (CATALOG/SAMPLE1.dat and .idx) is left
# for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${need[@]}"
fi

build=$root/build/sample
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCDORDER_WEB=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 2 --target volscribe idxcheck >/dev/null
bin=$build/bin

run=$build/run
rm -rf "$run"
mkdir -p "$run"
cp -R samples/. "$run"
cd "$run"
export DOS_DRIVE_X=$run/cd

echo "== volscribe (the operator presses Enter when asked for the disc)"
echo | "$bin/volscribe"

echo
echo "== idxcheck --list CATALOG/SAMPLE1.idx (key, tab, position in SAMPLE1.dat)"
"$bin/idxcheck" --list CATALOG/SAMPLE1.idx

echo
echo "== idxcheck CATALOG/SAMPLE1.idx"
"$bin/idxcheck" CATALOG/SAMPLE1.idx

echo
echo "Catalogue written to $run/CATALOG"

# ---------------------------------------------------------------------------
# The whole system on the sample CD: users order files through the BBS, and
# the operator runs orbmail under the BBS to serve the orders of the disc in
# drive X:. The BBS's temporary directory is temp/ and its mail spool spool/,
# both in the scratch directory.
cmake --build "$build" -j 2 --target vantrel orbmail >/dev/null
mkdir -p temp

echo
echo "== the BBS queues the users' requests (vantrel request CD AREA FILE USER)"
"$bin/vantrel" request SAMPLE1 1 DSKSORT.ZIP Joe User
"$bin/vantrel" request CDGAMES 3 RACER3.ZIP Ann Other # a CD that is not in the drive
"$bin/vantrel" request sample1 2 cards.zip Sue Smith  # other letter case
"$bin/vantrel" request SAMPLE1 1 NOTHERE.ZIP Joe User # not on the CD
"$bin/vantrel" request SAMPLE1 11 README.TXT Bob Jones
"$bin/vantrel" request CDGAMES 4 TANKS2.ZIP Bob Jones
tr -d '\r' < request.dat

echo
echo "== orbmail under the BBS; the operator enters 1 (the sample CD), then q"
status=0
printf '1\nq\n' | "$bin/vantrel" --user Sysop --temp 'temp\' --spool spool -- "$bin/orbmail" || status=$?
echo
echo "(orbmail ended with status $status)"

echo
echo "== the copies in the BBS's temporary directory"
ls -l temp
cmp temp/CD00000 cd/UTILS/dsksort.zip && echo "temp/CD00000 is UTILS\\DSKSORT.ZIP"
cmp temp/CD00001 cd/games/CARDS.ZIP && echo "temp/CD00001 is GAMES\\CARDS.ZIP"
cmp temp/CD00002 cd/docs/readme.txt && echo "temp/CD00002 is DOCS\\README.TXT"

echo
echo "== the mails the BBS stored (vantrel mail spool)"
"$bin/vantrel" mail spool

echo
echo "== request.dat now: the orders of the other CD, in their order"
tr -d '\r' < request.dat

echo
echo "== cd.num: the copy number handed out last"
od -An -t d4 cd.num

# ---------------------------------------------------------------------------
# The sample CD is marked ONLINE in cdrom.cfg: orbmail --unattended serves its
# orders by itself, without the menu, while the BBS keeps the node up
# (--stay) until it is stopped.
echo
echo "== orbmail --unattended under the BBS (--stay); an order comes while it runs"
"$bin/vantrel" --stay --user Sysop --temp 'temp\' --spool spool -- "$bin/orbmail" --unattended &
bbs=$!
sleep 1
"$bin/vantrel" request SAMPLE1 2 CARDS.ZIP Ann Other
for _ in $(seq 100); do
  grep -qi '^SAMPLE1 ' request.dat || break
  sleep 0.1
done
kill -TERM "$bbs"
status=0
wait "$bbs" || status=$?
echo "(orbmail ended with status $status)"

echo
echo "== the new copy, and request.dat: still only the orders of the CD that is not online"
cmp temp/CD00003 cd/games/CARDS.ZIP && echo "temp/CD00003 is GAMES\\CARDS.ZIP"
tr -d '\r' < request.dat
