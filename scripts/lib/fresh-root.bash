# Fresh Debian root file systems for checks that must start from a machine
# that has nothing installed: a minbase root made by debootstrap from the
# apt source this machine uses, entered with chroot (the network, loopback
# included, is the machine's own).
#
# Source it from a bash script that runs as root, with `set -euo pipefail`:
#
#   source "$(dirname "$0")/lib/fresh-root.bash"
#   fresh_root_isolate "$@"     # first, before any cd: re-runs the script in a
#                               # mount namespace of its own, so that no mount
#                               # outlives it
#   fresh_root_create bookworm  # FRESH_ROOT: a new pristine root of the suite
#   fresh_root_mount            # /proc, /dev, /dev/pts, /dev/shm
#   fresh_root_bind /some/path ro   # a machine path at the same path inside
#   fresh_root_run NAME=VALUE... COMMAND ARGS...   # as root inside, clean env
#
# fresh_root_create installs traps: on every way out (EXIT, and INT, TERM,
# HUP end the script) fresh_root_cleanup stops what still runs inside, puts
# the .deb files that apt downloaded inside into the cache, unmounts in
# reverse order (lazily) and removes the root. A script with cleanup of its
# own sets its own EXIT trap and calls fresh_root_cleanup from it.
#
# One root at a time: fresh_root_cleanup, then fresh_root_create again for
# another suite (bookworm, bullseye and trixie work). Put files in with a
# plain copy to "$FRESH_ROOT/...".
#
# fresh_root_run runs the command in /, with standard input /dev/null, in a
# session of its own, with PATH = FRESH_ROOT_PATH (empty by default) before
# the standard one; it returns the command's exit status. Nothing else comes
# from the caller's environment: pass DEBIAN_FRONTEND=noninteractive to apt.
# The root has apt sources for SUITE, SUITE-updates and SUITE-security (no
# package lists yet: run apt-get update), /etc/hosts with localhost and the
# machine's /etc/resolv.conf.
#
# Cache (FRESH_ROOT_CACHE, default ~/.cache/vantori-fresh):
#   <suite>-minbase.tar   the pristine root, made once by debootstrap;
#                         FRESH_ROOT_REFRESH=1 makes it again
#   archives/<suite>/     .deb files: debootstrap's, and those apt fetched in
#                         any root of the suite (hard-linked in and out, so
#                         several roots can use them at the same time;
#                         nothing is ever removed: delete it to start over)
# The archives are the machine's own (scripts/lib/apt-sources.bash).

# shellcheck source=scripts/lib/apt-sources.bash
source "$(dirname "${BASH_SOURCE[0]}")/apt-sources.bash"

FRESH_ROOT_CACHE="$(realpath -m "${FRESH_ROOT_CACHE:-$HOME/.cache/vantori-fresh}")"
FRESH_ROOT_PATH="${FRESH_ROOT_PATH:-}"
FRESH_ROOT=""
FRESH_ROOT_SUITE=""
_fresh_root_mounts=()
_fresh_root_child=""

_fresh_root_say() { echo "fresh-root: $*" >&2; }

# Re-executes the calling script under unshare with a private mount
# namespace: every mount made afterwards disappears with the process, even
# when it is killed outright.
fresh_root_isolate() {
  if [[ "${FRESH_ROOT_ISOLATED:-}" != "$$" ]]; then
    if [[ $(id -u) -ne 0 ]]; then
      _fresh_root_say "must run as root (it mounts and chroots)"
      exit 1
    fi
    export FRESH_ROOT_ISOLATED=$$
    exec unshare --mount --propagation private -- "$BASH" "$0" "$@"
  fi
}

# Makes <cache>/<suite>-minbase.tar with debootstrap unless it exists.
_fresh_root_make_tarball() {
  local suite="$1" tarball="$2" archives="$3" work status=0
  if ! command -v debootstrap >/dev/null; then
    _fresh_root_say "installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null ||
      { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null; }
  fi
  work="$(mktemp -d "$FRESH_ROOT_CACHE/make-$suite.XXXXXX")"
  # Runs in a subshell of its own (see fresh_root_create): this trap is its.
  # shellcheck disable=SC2064 # the path is fixed now
  trap "_fresh_root_remove $(printf %q "$work")" EXIT
  _fresh_root_say "debootstrap --variant=minbase $suite from $APT_SOURCES_MIRROR (log: $FRESH_ROOT_CACHE/debootstrap-$suite.log)"
  local start=$SECONDS
  debootstrap --variant=minbase --cache-dir="$archives" "$suite" "$work/root" "$APT_SOURCES_MIRROR" \
    >"$FRESH_ROOT_CACHE/debootstrap-$suite.log" 2>&1 || status=$?
  if ((status == 0)); then
    rm -rf "$work/root/var/cache/apt/archives/"*.deb "$work/root/var/lib/apt/lists/"*_* \
      "$work/root/etc/resolv.conf" "$work/root/etc/hostname"
    tar -C "$work/root" --numeric-owner -cf "$work/root.tar" . && mv "$work/root.tar" "$tarball" || status=$?
  fi
  _fresh_root_remove "$work" || true
  if ((status != 0)); then
    _fresh_root_say "debootstrap of $suite failed; see $FRESH_ROOT_CACHE/debootstrap-$suite.log"
    tail -n 20 "$FRESH_ROOT_CACHE/debootstrap-$suite.log" >&2
    return 1
  fi
  _fresh_root_say "made $tarball in $((SECONDS - start))s"
}

# Removes a directory tree, refusing while anything is mounted inside it.
_fresh_root_remove() {
  local dir="$1"
  [[ -n "$dir" && -d "$dir" ]] || return 0
  if findmnt -rn -o TARGET | awk -v d="$dir" 'index($0, d "/") == 1 || $0 == d { found = 1 } END { exit !found }'; then
    _fresh_root_say "still mounted under $dir; left in place"
    return 1
  fi
  rm -rf --one-file-system "$dir"
}

# fresh_root_create SUITE: sets FRESH_ROOT to a new directory holding a
# pristine minbase root of SUITE (bookworm, bullseye, trixie...).
fresh_root_create() {
  local suite="$1"
  FRESH_ROOT_SUITE="$suite"
  mkdir -p "$FRESH_ROOT_CACHE/archives/$suite"
  apt_sources_mirrors
  local tarball="$FRESH_ROOT_CACHE/$suite-minbase.tar" archives="$FRESH_ROOT_CACHE/archives/$suite"
  trap fresh_root_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  # One maker per suite at a time; others wait for its tarball.
  (
    flock 9
    if [[ "${FRESH_ROOT_REFRESH:-}" == 1 || ! -f "$tarball" ]]; then
      _fresh_root_make_tarball "$suite" "$tarball" "$archives"
    fi
  ) 9>"$FRESH_ROOT_CACHE/$suite.lock"
  FRESH_ROOT="$(mktemp -d "${TMPDIR:-/tmp}/fresh-root-$suite.XXXXXX")"
  tar -C "$FRESH_ROOT" --numeric-owner -xpf "$tarball"
  chmod 755 "$FRESH_ROOT"
  cat >"$FRESH_ROOT/etc/apt/sources.list" <<EOF
deb $APT_SOURCES_MIRROR $suite main
deb $APT_SOURCES_MIRROR $suite-updates main
deb $APT_SOURCES_SECURITY $suite-security main
EOF
  cp -L /etc/resolv.conf "$FRESH_ROOT/etc/resolv.conf"
  if [[ ! -s "$FRESH_ROOT/etc/hosts" ]]; then
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$FRESH_ROOT/etc/hosts"
  fi
  # Cached packages, hard-linked where the file system allows.
  cp -al "$archives/." "$FRESH_ROOT/var/cache/apt/archives/" 2>/dev/null ||
    cp -a "$archives/." "$FRESH_ROOT/var/cache/apt/archives/"
}

_fresh_root_mount() {
  mkdir -p "$2"
  mount "${@:3}" "$1" "$2"
  _fresh_root_mounts+=("$2")
}

# Mounts /proc, /dev, /dev/pts and /dev/shm inside FRESH_ROOT.
fresh_root_mount() {
  _fresh_root_mount proc "$FRESH_ROOT/proc" -t proc
  _fresh_root_mount /dev "$FRESH_ROOT/dev" --bind
  _fresh_root_mount /dev/pts "$FRESH_ROOT/dev/pts" --bind
  _fresh_root_mount shm "$FRESH_ROOT/dev/shm" -t tmpfs -o mode=1777,nosuid,nodev
}

# fresh_root_bind PATH [ro|rw]: the machine's PATH at the same path inside.
fresh_root_bind() {
  local path="$1" mode="${2:-ro}"
  _fresh_root_mount "$path" "$FRESH_ROOT$path" --bind
  if [[ "$mode" == ro ]]; then
    mount -o remount,bind,ro "$FRESH_ROOT$path"
  fi
}

# fresh_root_run [NAME=VALUE...] COMMAND [ARGS...]: runs COMMAND as root in
# FRESH_ROOT, working directory /, with only HOME, PATH, TERM, LANG and the
# given variables set. The command runs in a session of its own, so that
# fresh_root_cleanup can stop all it started; SIGINT is reset to its default
# (a background job would otherwise inherit it ignored).
fresh_root_run() {
  local path="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" status=0
  [[ -n "$FRESH_ROOT_PATH" ]] && path="$FRESH_ROOT_PATH:$path"
  env --default-signal=INT,QUIT setsid -w chroot "$FRESH_ROOT" /usr/bin/env -i \
    HOME=/root PATH="$path" TERM="${TERM:-dumb}" LANG=C.UTF-8 "$@" </dev/null &
  _fresh_root_child=$!
  wait "$_fresh_root_child" || status=$?
  _fresh_root_child=""
  return "$status"
}

# Stops what still runs inside, keeps the downloaded packages, unmounts and
# removes the root. Safe to call more than once.
fresh_root_cleanup() {
  local status=$? i
  trap '' INT TERM HUP
  if [[ -n "$_fresh_root_child" ]]; then
    kill -TERM -- "-$_fresh_root_child" 2>/dev/null || true
    for i in $(seq 50); do
      kill -0 -- "-$_fresh_root_child" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL -- "-$_fresh_root_child" 2>/dev/null || true
    wait "$_fresh_root_child" 2>/dev/null || true
    _fresh_root_child=""
  fi
  if [[ -n "$FRESH_ROOT" && -d "$FRESH_ROOT/var/cache/apt/archives" ]]; then
    local keep="$FRESH_ROOT_CACHE/archives/$FRESH_ROOT_SUITE/"
    find "$FRESH_ROOT/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -aln -t "$keep" {} + 2>/dev/null ||
      find "$FRESH_ROOT/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -an -t "$keep" {} + || true
  fi
  for ((i = ${#_fresh_root_mounts[@]} - 1; i >= 0; i--)); do
    umount -l "${_fresh_root_mounts[i]}" 2>/dev/null || true
  done
  _fresh_root_mounts=()
  if [[ -n "$FRESH_ROOT" ]]; then
    _fresh_root_remove "$FRESH_ROOT" || true
    FRESH_ROOT=""
  fi
  return "$status"
}
