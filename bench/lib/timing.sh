# Shared by the transfer benchmarks: timing two commands against each other.
#
#   source bench/lib/timing.sh
#   seconds COMMAND...                       # prints "WALL CPU": wall-clock and user + system seconds
#   best_of_alternating ROUNDS A B CLEANUP   # runs A, CLEANUP, B, CLEANUP, ROUNDS times; prints the
#                                            # best "A-WALL A-CPU B-WALL B-CPU"
#   report_against_curl TOOL WHAT MIB A-WALL A-CPU CURL-WALL CURL-CPU   # one line of throughputs and
#                                            # their ratio (TOOL's throughput over curl's)
# Both fail when a command fails, so that no figure stands for a failed transfer.

seconds() {
  local TIMEFORMAT='%R %U %S' times
  if ! times=$({ time "$@" >/dev/null 2>&3; } 3>&2 2>&1); then
    echo "benchmark: $* failed" >&2
    return 1
  fi
  awk '{ printf "%s %.2f", $1, $2 + $3 }' <<<"$times"
}

best_of_alternating() {
  local rounds=$1 a=$2 b=$3 cleanup=$4
  local a_wall=999999 a_cpu=999999 b_wall=999999 b_cpu=999999 wall cpu measured
  for _ in $(seq "$rounds"); do
    measured=$(seconds "$a") || return 1
    read -r wall cpu <<<"$measured"
    read -r a_wall a_cpu < <(awk -v w="$wall" -v c="$cpu" -v bw="$a_wall" -v bc="$a_cpu" \
      'BEGIN { print (w < bw ? w : bw), (c < bc ? c : bc) }')
    "$cleanup"
    measured=$(seconds "$b") || return 1
    read -r wall cpu <<<"$measured"
    read -r b_wall b_cpu < <(awk -v w="$wall" -v c="$cpu" -v bw="$b_wall" -v bc="$b_cpu" \
      'BEGIN { print (w < bw ? w : bw), (c < bc ? c : bc) }')
    "$cleanup"
  done
  echo "$a_wall $a_cpu $b_wall $b_cpu"
}

report_against_curl() {
  awk -v tool="$1" -v what="$2" -v mib="$3" -v vemo="$4" -v vcpu="$5" -v curl="$6" -v ccpu="$7" 'BEGIN {
    printf "%-8s %s %7.1f MiB/s (%.2f s, CPU %.2f s)   curl %7.1f MiB/s (%.2f s, CPU %.2f s)   ratio %.2f\n",
      what, tool, mib / vemo, vemo, vcpu, mib / curl, curl, ccpu, curl / vemo }'
}
