#!/usr/bin/env bash
# Counts the failing reads velmora-cli --rescue and GNU ddrescue make on layouts drawn from the
# families of damage bench/failure_families.py models (isolated weak sectors, weak zones, head
# scratches, damaged edges, flaky sectors, areas off the grid, a disc's radial scratch, a dead
# head, a dead zone, slow areas, a mix), with fresh random parameters for every seed.
#
#   bench/rescue_families.sh [BUILD_DIR]      (default: build/)
#
# A line a layout: failing reads before 90 % / 99 % / 100 % of the good bytes and in all, for
# ddrescue and for velmora-cli (its target checked exact), and whether velmora-cli made no more
# failing reads than ddrescue before 99 %, before 100 % and in all. Then a line a family: the
# seeds ahead, the worst seed (velmora's most failing reads in all over ddrescue's) and every
# seed behind. Slow areas (family slow) also show the reads that started in them before 99 %,
# the seconds to 99 % and the seconds until every good byte outside them was in. Both programs get the same retry count (2 for flaky, else 0).
# Environment: SEEDS (default 10), FAMILIES (default all), FIRST_SEED (default 1),
# VELMORA_OPTS (more options for velmora-cli), VELMORA_CLI (another build of it to measure, with
# this build's harness), WORK_DIR, DDRESCUE.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
seeds=${SEEDS:-10}
first=${FIRST_SEED:-1}
gen=$ROOT/bench/failure_families.py
families=${FAMILIES:-$(python3 "$gen" families)}
WORK_NAME=velmora-families
# shellcheck source=bench/rescue_setup.sh
. "$ROOT/bench/rescue_setup.sh"
cli=${VELMORA_CLI:-$cli}
ranges=$work/ranges

# run NAME command...: the command under the harness, its reads logged to NAME.log
run() {
    local name=$1
    shift
    rm -f "$work/$name".*
    VELMORA_FAULT_FILE=$img VELMORA_FAULT_RANGES_FILE=$ranges VELMORA_FAULT_LOG=$work/$name.log \
        LD_PRELOAD=$harness "$@" >"$work/$name.out" 2>&1 || true
}

printf '%-10s %4s %5s  %-26s %-26s %s\n' family seed areas "GNU ddrescue 90/99/100 all" \
    "velmora-cli 90/99/100 all" ""
summary=$work/summary
: >"$summary"
for family in $families; do
    retries=0
    [ "$family" = flaky ] && retries=2
    for ((k = first; k < first + seeds; k++)); do
        python3 "$gen" layout "$family" "$k" "$ranges"
        run ddrescue "$ddrescue" -f -r"$retries" "$img" "$work/ddrescue.img" "$work/ddrescue.map"
        # shellcheck disable=SC2086
        run velmora "$cli" --rescue --block-size 256 --sub-block 512 --retries "$retries" \
            ${VELMORA_OPTS:-} "$img" "$work/velmora.img"
        d=$(python3 "$gen" count "$ranges" "$work/ddrescue.log" "$img")
        v=$(python3 "$gen" count "$ranges" "$work/velmora.log" "$img" "$work/velmora.img")
        python3 - "$family" "$k" "$(wc -l <"$ranges")" "$d" "$v" "$summary" <<'PY'
import sys
family, seed, areas, d, v, summary = sys.argv[1:]
d, v = d.split(), v.split()
num = lambda x: None if x == "-" else int(x)
dm, vm = [num(x) for x in d[:4]], [num(x) for x in v[:4]]
ahead = all(vv is not None and (dd is None or vv <= dd) for dd, vv in zip(dm[1:], vm[1:]))
exact = v[-1] == "exact"
fmt = lambda m: "/".join("-" if x is None else str(x) for x in m[:3]) + f" {m[3]}"
extra = ""
if family == "slow":
    extra = (f"  slow reads before 99 %: {d[4]} vs {v[4]}; s to 99 %: {d[5]} vs {v[5]}; "
             f"s to the fast bytes: {d[6]} vs {v[6]}")
mark = ("ok" if ahead else "BEHIND") + ("" if exact else " NOT-EXACT")
print(f"{family:<10} {seed:>4} {areas:>5}  {fmt(dm):<26} {fmt(vm):<26} {mark}{extra}", flush=True)
with open(summary, "a") as out:
    out.write(f"{family} {seed} {int(ahead and exact)} {vm[3] - dm[3]} {fmt(dm).replace(' ', ',')} "
              f"{fmt(vm).replace(' ', ',')}\n")
PY
        rm -f "$work"/*.img "$work"/*.map "$work"/*.log
    done
done
echo
python3 - "$summary" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
total = sum(int(r[2]) for r in rows)
for family in dict.fromkeys(r[0] for r in rows):
    mine = [r for r in rows if r[0] == family]
    worst = max(mine, key=lambda r: int(r[3]))
    behind = [r[1] for r in mine if r[2] == "0"]
    print(f"{family:<10} {sum(int(r[2]) for r in mine)}/{len(mine)} ahead; worst seed {worst[1]} "
          f"(ddrescue {worst[4].replace(',', ' ')}, velmora {worst[5].replace(',', ' ')})"
          + (f"; behind: seeds {' '.join(behind)}" if behind else ""))
print(f"velmora-cli no worse than ddrescue before 99 %, before 100 % and in all, target exact: "
      f"{total} of {len(rows)} layouts")
PY
