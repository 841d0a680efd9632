#!/usr/bin/env bash
# Checks the committed tree on the Debian releases it supports, each in a Debian root of its own made
# by debootstrap as a newcomer's fresh machine would be (minbase plus make, git, sudo and
# ca-certificates):
#   host      `make test` in this work tree, on this machine (for CI, which runs it first);
#   debian13  what `make test` does, from a fresh clone: the set-up, both build types, every test;
#   debian12  a plain Debian 12 whose Node and npm are Debian's own (Node 18, npm 9.2): scripts/deps.sh
#             from a fresh clone, then the UI's build, type check and tests.
# Each root is kept in the cache and made again when what it is made of changes: its release, its
# packages and scripts/deps.sh, which installs the rest into it once.  A check never writes to the
# kept root: it runs on a throw-away layer over it, in private mount and PID namespaces whose root
# is a mount point (with its own /proc, /dev/shm, /tmp and /run), so that the tests can make
# namespaces of their own and nothing they start outlives the check.
#
# Prints the CPU-seconds (user and system of the stage's processes and all their children) and the
# wall time of every stage, and ends with one line "N passed, N failed, N skipped" over every check.
# Exit status 0 only when every check passed.
#
# Usage: scripts/release-check.sh [host] [debian13] [debian12]   (default: debian13 debian12)
# The Debian roots need root, Debian's mirror and the npm registry.  Environment:
#   TAVILORNE_RELEASE_CACHE   the cache folder (default ~/.cache/tavilorne-surface/releases)
#   TAVILORNE_DEBIAN_MIRROR   the mirror debootstrap and apt use (default: debootstrap's own)
#   TAVILORNE_RELEASE_BUILDS  the Debian 13 run's build types: "both" (default) or "release"
set -uo pipefail
cd "$(dirname "$0")/.."

fail() { echo "release-check: $*" >&2; exit 1; }

# stage NAME COMMAND...: runs a stage and prints its CPU-seconds and wall time; its exit status.
stage() {
  local name=$1 started result status cpu
  shift
  started=$(date +%s)
  echo "== release-check: $name"
  {
    # `times` in this subshell (which starts at nought), not in a pipeline's, whose children are
    # not the stage's: its first line is this subshell's own time, its second its children's,
    # theirs included.
    result=$(
      "$@" >&3 2>&4
      echo "$?"
      times
    )
  } 3>&1 4>&2
  status=$(head -n 1 <<<"$result")
  cpu=$(tail -n +2 <<<"$result" | awk '{
    for (i = 1; i <= NF; i++) { split($i, p, "m"); s += p[1] * 60 + p[2] } }
    END { printf "%.1f", s }')
  printf 'release-check: stage "%s": %s CPU-seconds, %d s wall, %s\n' "$name" "$cpu" \
    $(($(date +%s) - started)) "$([ "$status" -eq 0 ] && echo passed || echo "failed (exit $status)")"
  return "$status"
}

case ${1:-} in
  --stage)
    shift
    stage "$@"
    exit
    ;;
  --inside)
    # In the new namespaces: ROOT becomes / (pivot_root, not chroot: a process under chroot may not
    # make user namespaces, which the tests' network namespaces need), and COMMAND runs there with a
    # clean environment.
    root=$2
    shift 2
    set -e
    mountpoint -q "$root" || mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"
    mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs "$root/run"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mkdir -p "$root/.old-root"
    cd "$root"
    pivot_root . .old-root
    # The root trusts the certificate authorities this machine adds to Debian's (a proxy's, say),
    # and the variables that point programs at the trusted set are passed on.
    if compgen -G "/.old-root/usr/local/share/ca-certificates/*" >/dev/null && [ -x /usr/sbin/update-ca-certificates ]; then
      rm -rf /usr/local/share/ca-certificates
      cp -r /.old-root/usr/local/share/ca-certificates /usr/local/share/ca-certificates
      update-ca-certificates >/dev/null
    fi
    umount -l /.old-root
    rmdir /.old-root
    cd /root
    trust=()
    for name in NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR GIT_SSL_CAINFO CURL_CA_BUNDLE REQUESTS_CA_BUNDLE; do
      if [ -n "${!name:-}" ] && [ -e "${!name}" ]; then trust+=("$name=${!name}"); fi
    done
    exec env -i HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${trust[@]}" \
      ${TAVILORNE_FUZZ_SECONDS:+TAVILORNE_FUZZ_SECONDS=$TAVILORNE_FUZZ_SECONDS} "$@"
    ;;
esac

source=$PWD
self=$source/scripts/release-check.sh
cache=${TAVILORNE_RELEASE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavilorne-surface/releases}
mirror=${TAVILORNE_DEBIAN_MIRROR:-}
builds=${TAVILORNE_RELEASE_BUILDS:-both}
case $builds in both | release) ;; *) fail "TAVILORNE_RELEASE_BUILDS is \"$builds\", not both or release" ;; esac
commit=$(git rev-parse HEAD) || fail "not in a git work tree"

# What a newcomer's machine starts from, and what the plain Debian 12 adds: Debian's Node and npm.
base_packages=make,git,sudo,ca-certificates
release_codename() {
  case $1 in
    debian13) echo trixie ;;
    debian12) echo bookworm ;;
    *) return 1 ;;
  esac
}
release_extra_packages() {
  case $1 in
    debian12) echo nodejs npm ;;
  esac
}

# What installs the rest into a root: for `make test`, what its `deps` target installs for it; for
# the plain Debian 12, what scripts/deps.sh installs by itself.
release_setup() {
  case $1 in
    debian13) echo make deps DEPS_FLAGS=--test ;;
    debian12) echo scripts/deps.sh ;;
  esac
}

# enter_root ROOT COMMAND...: runs COMMAND inside ROOT in private mount and PID namespaces.
enter_root() {
  local root=$1
  shift
  unshare --mount --pid --fork --propagation private "$self" --inside "$root" "$@"
}

# The keys a kept root is made for: the debootstrap base by its release, packages and mirror; the
# root by its base and scripts/deps.sh.
base_key() {
  echo "$1 $(release_codename "$1") $base_packages $(release_extra_packages "$1") $mirror" | sha256sum | cut -d ' ' -f 1
}
root_key() {
  { base_key "$1" && release_setup "$1" && cat scripts/deps.sh; } | sha256sum | cut -d ' ' -f 1
}

# clone_into ROOT: a fresh clone of the checked commit in ROOT's /root/tavilorne-surface.
clone_into() {
  rm -rf "$1/root/tavilorne-surface"
  git clone --quiet --no-checkout "$source" "$1/root/tavilorne-surface" &&
    git -C "$1/root/tavilorne-surface" checkout --quiet --detach "$commit"
}

# make_base RELEASE: debootstrap, Debian's updates, and the release's extra packages; kept apart
# from the root, so that a change of scripts/deps.sh starts again from here.
make_base() {
  local dir=$cache/$1 codename extra used keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  codename=$(release_codename "$1")
  read -r -a extra <<<"$(release_extra_packages "$1")"
  if [ -f "$dir/base.key" ] && [ "$(cat "$dir/base.key")" = "$(base_key "$1")" ]; then return 0; fi
  rm -rf "$dir/base" "$dir/base.key"
  mkdir -p "$dir"
  if ! command -v debootstrap >/dev/null 2>&1; then
    # Another apt (scripts/deps.sh beside this check, say) may hold dpkg's lock for a while.
    apt-get -o DPkg::Lock::Timeout=600 update -q &&
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
        debootstrap || return 1
  fi
  echo "release-check: debootstrap $codename (log: $dir/debootstrap.log)"
  debootstrap --variant=minbase --include="$base_packages" "$codename" "$dir/base" ${mirror:+"$mirror"} \
    >"$dir/debootstrap.log" 2>&1 || { tail -n 30 "$dir/debootstrap.log"; return 1; }
  # Debian's updates and security updates beside the release, as an installed system has them.
  used=$(awk '$1 == "deb" { print $2; exit }' "$dir/base/etc/apt/sources.list")
  [ -n "$used" ] || { echo "release-check: debootstrap left no mirror in sources.list"; return 1; }
  used=${used%/}
  rm -f "$dir/base/etc/apt/sources.list"
  cat >"$dir/base/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: $used
Suites: $codename $codename-updates
Components: main
Signed-By: $keyring

Types: deb
URIs: ${used%/debian}/debian-security
Suites: $codename-security
Components: main
Signed-By: $keyring
SOURCES
  # The root is made again whenever it is in doubt: dpkg need not sync every file it unpacks.
  echo force-unsafe-io >"$dir/base/etc/dpkg/dpkg.cfg.d/release-check-unsafe-io"
  # No service starts while packages install: nothing may outlive the set-up.
  printf '#!/bin/sh\nexit 101\n' >"$dir/base/usr/sbin/policy-rc.d"
  chmod 0755 "$dir/base/usr/sbin/policy-rc.d"
  enter_root "$dir/base" bash -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get upgrade -y -q &&
    { [ "$#" -eq 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"; } &&
    apt-get clean' bash "${extra[@]}" || return 1
  base_key "$1" >"$dir/base.key"
}

# make_root RELEASE: a copy of the base into which scripts/deps.sh of a fresh clone installs what it
# asks for.  Its caches (Node, npm) live in a HOME that is thrown away, so that every check fetches
# them anew.
make_root() {
  local dir=$cache/$1 setup
  read -r -a setup <<<"$(release_setup "$1")"
  rm -rf "$dir/root" "$dir/key"
  make_base "$1" || return 1
  cp -a "$dir/base" "$dir/root" || return 1
  clone_into "$dir/root" || return 1
  enter_root "$dir/root" bash -c 'export HOME=$(mktemp -d) && cd /root/tavilorne-surface && "$@"' \
    bash "${setup[@]}" || return 1
  rm -rf "$dir/root/root/tavilorne-surface"
  enter_root "$dir/root" apt-get clean || return 1
  root_key "$1" >"$dir/key"
}

# ready_root RELEASE: the kept root, made again when its key changed.
ready_root() {
  local dir=$cache/$1
  if [ -f "$dir/key" ] && [ "$(cat "$dir/key")" = "$(root_key "$1")" ]; then
    echo "release-check: the kept $1 root in $dir/root serves"
    return 0
  fi
  echo "release-check: making the $1 root in $dir/root"
  make_root "$1"
}

# A layer over a kept root: made empty by open_layer, used by any number of run_layer calls (one at
# a time; the first puts a fresh clone in it) and thrown away by close_layer.  Each run mounts it in
# a mount namespace of its own, so that nothing stays mounted between runs.
open_layer() {
  rm -rf "$cache/$1/layer"
  mkdir -p "$cache/$1/layer/upper" "$cache/$1/layer/work" "$cache/$1/layer/merged"
}
run_layer() {
  local dir=$cache/$1
  shift
  unshare --mount --propagation private "$self" --layer "$dir" "$@"
}
close_layer() { rm -rf "$cache/$1/layer"; }

# --enter ROOT COMMAND...: a command in a root as the checks run theirs, for looking into one.
if [ "${1:-}" = --enter ]; then
  shift
  enter_root "$@"
  exit
fi
if [ "${1:-}" = --layer ]; then
  dir=$2
  shift 2
  mount -t overlay overlay -o "lowerdir=$dir/root,upperdir=$dir/layer/upper,workdir=$dir/layer/work" \
    "$dir/layer/merged" || exit 1
  [ -d "$dir/layer/merged/root/tavilorne-surface" ] || clone_into "$dir/layer/merged" || exit 1
  enter_root "$dir/layer/merged" bash -c 'cd /root/tavilorne-surface && "$@"' bash "$@"
  exit
fi

# Each check goes in two parts: `prepare` makes what it needs and runs the tests that can go on beside
# the host suite (in namespaces of their own, network included); `finish` runs the rest and writes
# the check's counts, "PASSED FAILED SKIPPED", into its result file.
result_file() { echo "$cache/$1.result"; }
write_result() { echo "$2 $3 $4" >"$(result_file "$1")"; }

# counts_of LOG STATUS: the counts of the last summary line in LOG, or one failure when there is
# none, or when the run failed without counting a failure.
counts_of() {
  local line ok=0 bad=1 skip=0
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$1" | tail -n 1)
  if [ -n "$line" ]; then read -r ok _ bad _ skip _ <<<"${line//,/}"; fi
  if [ "$2" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi
  echo "$ok $bad $skip"
}

# The host suite, `make test` in this work tree on this machine.
prepare_host() { rm -f "$(result_file host)"; }
finish_host() {
  local log=$cache/host.log
  stage "host suite" make test 2>&1 | tee "$log"
  write_result host $(counts_of "$log" "${PIPESTATUS[0]}")
}

# Debian 13: the root, then in one layer a fresh clone's set-up and builds, then its tests.  Only
# the check of Debian 12's Node needs the network (Debian's mirror, the npm registry): it runs on
# this machine's, and every other test in a network namespace of its own with loopback alone, so
# that they may go on beside the host suite.
network_tests='^toolchain\.debian_node18$'
prepare_debian13() {
  local log=$cache/debian13.log targets=(build debug) build status ok=0 bad=0 counts
  rm -f "$(result_file debian13)"
  : >"$log"
  if [ "$builds" = release ]; then
    targets=(build)
    echo "release-check: Debian 13 builds and tests RelWithDebInfo only, without the Debug build" \
      "(TAVILORNE_RELEASE_BUILDS=release${TAVILORNE_RELEASE_BUILDS_WHY:+: $TAVILORNE_RELEASE_BUILDS_WHY})" |
      tee -a "$log"
  fi
  stage "Debian 13 set-up" ready_root debian13 2>&1 | tee -a "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || { write_result debian13 0 1 0; return; }
  open_layer debian13
  run_layer debian13 scripts/release-check.sh --stage "Debian 13 build" make "${targets[@]}" DEPS_FLAGS=--test \
    2>&1 | tee -a "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || { write_result debian13 0 1 0; close_layer debian13; return; }
  for build in "${targets[@]}"; do
    run_layer debian13 scripts/release-check.sh --stage "Debian 13 network tests ($build)" \
      ctest --test-dir "$build" -R "$network_tests" --no-tests=error --output-on-failure 2>&1 | tee -a "$log"
    status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ]; then ok=$((ok + 1)); else bad=$((bad + 1)); fi
  done
  run_layer debian13 scripts/release-check.sh --stage "Debian 13 tests" env TAVILORNE_TESTS_ELSEWHERE="$network_tests" \
    scripts/netns-run.sh scripts/test-env.sh scripts/run-tests.sh "${targets[@]}" 2>&1 | tee -a "$log"
  read -r -a counts <<<"$(counts_of "$log" "${PIPESTATUS[0]}")"
  write_result debian13 $((counts[0] + ok)) $((counts[1] + bad)) "${counts[2]}"
}
finish_debian13() {
  local log=$cache/debian13.log
  if [ ! -d "$cache/debian13/layer/merged" ]; then
    # Its preparation failed (and said so in its result), or never ran.
    [ -f "$(result_file debian13)" ] || { echo "release-check: Debian 13 was not prepared"; write_result debian13 0 1 0; }
    return
  fi
  check_packages 2>&1 | tee -a "$log"
  close_layer debian13
}

# The packages across the releases.  The one of this work tree's build (the host suite makes it, on
# Debian 12 in CI) is installed on Debian 13 as a user would, and its program must show its window
# there; so is Debian 13's own package (its tests made it), each a test in the Debian 13 check's
# result.  Debian 13's package cannot install on Debian 12: it needs the C library and C++ runtime of
# Debian 13 and the libraries renamed by its 64-bit time change.  So the package built on Debian 12
# is the one for both releases; what apt would say to Debian 13's on a Debian 12 is printed only.
check_packages() {
  local own theirs layer=$cache/debian13/layer/upper/root ok=0 bad=0 skip=0
  local window_test=(ctest --test-dir build -R '^window\.package$' -FA tavilorne_package --output-on-failure)
  own=$(compgen -G "$source/build/package-test/tavilorne-surface_*.deb" | head -n 1) || own=
  theirs=$(compgen -G "$layer/tavilorne-surface/build/package-test/tavilorne-surface_*.deb" | head -n 1) || theirs=
  if [ -z "$theirs" ]; then
    echo "release-check: Debian 13's tests made no package"
    bad=$((bad + 1))
  else
    mkdir -p "$cache/packages" "$layer/debian13-package" && rm -f "$cache/packages/"*.deb &&
      cp "$theirs" "$cache/packages/" && cp "$theirs" "$layer/debian13-package/" &&
      theirs=$cache/packages/$(basename "$theirs")
    if run_layer debian13 scripts/release-check.sh --stage "Debian 13's package on Debian 13" bash -c '
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /root/debian13-package/*.deb &&
          command -v tavilorne-surface && scripts/test-env.sh "$@"' bash "${window_test[@]}"; then
      ok=$((ok + 1))
    else
      bad=$((bad + 1))
    fi
  fi
  if [ -z "$own" ]; then
    echo "release-check: no package of this work tree's build to install on Debian 13 (the host suite makes it)"
    skip=$((skip + 1))
  else
    rm -rf "$layer/tavilorne-surface/build/package-test" "$layer/host-package" &&
      mkdir -p "$layer/tavilorne-surface/build/package-test" "$layer/host-package" &&
      cp "$own" "$layer/tavilorne-surface/build/package-test/" && cp "$own" "$layer/host-package/"
    # dpkg takes the same version again over Debian 13's own, which apt would leave as installed.
    if run_layer debian13 scripts/release-check.sh --stage "this build's package on Debian 13" bash -c '
        apt-get remove -y -q tavilorne-surface >/dev/null 2>&1
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /root/host-package/*.deb &&
          command -v tavilorne-surface && scripts/test-env.sh "$@"' bash "${window_test[@]}"; then
      ok=$((ok + 1))
    else
      bad=$((bad + 1))
    fi
  fi
  if [ -n "$theirs" ] && [ "$(. /etc/os-release && echo "$ID $VERSION_ID")" = "debian 12" ]; then
    echo "release-check: what apt on this Debian 12 says to Debian 13's package (simulated, not counted):"
    apt-get install --simulate -q "$theirs" 2>&1 | sed -n '/unmet dependencies/,$p'
  fi
  local counts
  read -r -a counts <"$(result_file debian13)"
  write_result debian13 $((counts[0] + ok)) $((counts[1] + bad)) $((counts[2] + skip))
}

# The plain Debian 12: the whole check is set-up and builds, so it all goes in `prepare`.
prepare_debian12() {
  local log=$cache/debian12.log status
  rm -f "$(result_file debian12)"
  stage "plain Debian 12 set-up" ready_root debian12 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || { write_result debian12 0 1 0; return; }
  # Debian's Node 18 and npm 9.2 first on PATH: the scripts bring the pinned Node, and every npm
  # folder installs with Debian's npm.
  open_layer debian12
  run_layer debian12 scripts/release-check.sh --stage "plain Debian 12" bash -c '
    set -e
    echo "Node $(node --version) and npm $(npm --version) from Debian"
    scripts/deps.sh
    cd ui
    ../scripts/with-node.sh npm run build --silent
    ../scripts/with-node.sh npm run check --silent
    ../scripts/with-node.sh npx --no vitest run' 2>&1 | tee -a "$log"
  status=${PIPESTATUS[0]}
  close_layer debian12
  if [ "$status" -eq 0 ]; then write_result debian12 1 0 0; else write_result debian12 0 1 0; fi
}
finish_debian12() { :; }

# Usage handled here: [--prepare | --finish] CHECK...
phases=(prepare finish)
case ${1:-} in
  --prepare) phases=(prepare); shift ;;
  --finish) phases=(finish); shift ;;
esac
checks=("$@")
[ "${#checks[@]}" -gt 0 ] || checks=(debian13 debian12)
for check in "${checks[@]}"; do
  [ "$check" = host ] || release_codename "$check" >/dev/null || fail "no check \"$check\""
  [ "$check" = host ] || [ "$(id -u)" -eq 0 ] || fail "the Debian roots need root (debootstrap, namespaces)"
done
mkdir -p "$cache"
run_log=$cache/run-${phases[*]// /-}-${checks[*]// /-}.log
run_log=${run_log// /-}
exec > >(tee "$run_log") 2>&1
echo "release-check: ${phases[*]} ${checks[*]}: commit $commit, cache $cache, load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
# One check of a release at a time in a cache (through both its parts when they run together);
# different releases may run side by side.
for check in "${checks[@]}"; do
  exec {lock}>>"$cache/$check.lock"
  flock -w 3600 "$lock" || fail "another check has held $cache/$check.lock for an hour"
done
for phase in "${phases[@]}"; do
  for check in "${checks[@]}"; do "${phase}_$check"; done
done
# Every stage's figures again, and what they come to on a machine of two cores: a stage takes at
# least its wall time, and at least half its CPU-seconds.
echo "== release-check: stages (load average now $(cut -d ' ' -f 1-3 /proc/loadavg))"
sed -n 's/^release-check: stage "\(.*\)": \([0-9.]*\) CPU-seconds, \([0-9]*\) s wall, .*/\2 \3 \1/p' "$run_log" |
  awk '{ cpu = $1; wall = $2; $1 = $2 = ""; sub(/^ +/, "")
         printf "release-check:   %-45s %8.1f CPU-seconds %6d s wall\n", $0, cpu, wall
         total += cpu; two += (cpu / 2 > wall ? cpu / 2 : wall) }
       END { printf "release-check: %.1f CPU-seconds in all; on 2 cores at least %.0f minutes\n", total, two / 60 }'
# The counts over every check, once its last part has run.
[ "${phases[-1]}" = finish ] || exit 0
passed=0 failed=0 skipped=0
for check in "${checks[@]}"; do
  counts=$(cat "$(result_file "$check")" 2>/dev/null) || counts="0 1 0"
  rm -f "$(result_file "$check")"
  read -r ok bad skip <<<"$counts"
  echo "release-check: $check: $ok passed, $bad failed, $skip skipped"
  passed=$((passed + ok)) failed=$((failed + bad)) skipped=$((skipped + skip))
done
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
