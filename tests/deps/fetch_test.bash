#!/usr/bin/env bash
# The fetching of scripts/lib/deps.bash against an archive of the test's own:
# source and binary packages indexed with apt-ftparchive (Debian's
# apt-utils) and signed with a throwaway OpenPGP key, as Debian's archive is
# laid out (dists/SUITE/InRelease, main/source/Sources, main/binary-ARCH/
# Packages, pool/), served over HTTP on 127.0.0.1 by a server that stops by
# itself. The release is "testrel"; this machine's release has its suites
# too, as the fetching reads both.
#   vtest  1.0 in testrel, 1.1 in testrel-security: the newest is taken;
#          its tarball replaced after indexing fails with apt's reason and
#          no older version taken, unless VANTORI_DEPS_ALLOW_OLDER names it
#   vhost  only in this machine's release: taken, with a WARNING
#   vbin   a binary package (deps_fetch_deb)
# A file of the cache changed after its download is fetched again, and an
# index past its Valid-Until date is refused (this machine's apt may allow
# it: its configuration is not read).
set -euo pipefail
# The cases set what they need of these.
unset VANTORI_DEPS_ALLOW_OLDER VANTORI_DEPS_RELEASE VANTORI_WIN_CACHE
root="$(cd "$(dirname "$0")/../.." && pwd)"
this_release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
work="$(mktemp -d "${TMPDIR:-/tmp}/vantori-fetch-test.XXXXXX")"
# apt checks the signatures as its sandbox user (_apt), who reads the key.
chmod 755 "$work"
server=""
# shellcheck disable=SC2317 # run by trap
cleanup() {
  [[ -z "$server" ]] || kill "$server" 2>/dev/null || true
  gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*"
  failed=1
}

# --- the archive -------------------------------------------------------------
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-generate-key "fetch test archive <archive@test.invalid>" \
  ed25519 sign 1d
gpg --batch --export >"$work/archive.gpg"

archive="$work/archive"
# source_package SUITE NAME VERSION: a native source package in pool/SUITE.
source_package() {
  local dir="$work/build/$2-$3"
  mkdir -p "$dir/debian/source" "$archive/pool/$1"
  echo "3.0 (native)" >"$dir/debian/source/format"
  printf 'Source: %s\nMaintainer: Test <test@test.invalid>\n\nPackage: %s\nArchitecture: all\n' \
    "$2" "$2" >"$dir/debian/control"
  printf '%s (%s) unstable; urgency=low\n\n  * Test.\n\n -- Test <test@test.invalid>  %s\n' \
    "$2" "$3" "Thu, 01 Jan 2026 00:00:00 +0000" >"$dir/debian/changelog"
  echo "$2 $3" >"$dir/README"
  (cd "$archive/pool/$1" && dpkg-source -b "$dir" >/dev/null 2>&1)
}
source_package testrel vtest 1.0
source_package testrel-security vtest 1.1
source_package "$this_release" vhost 2.0
mkdir -p "$work/build/vbin/DEBIAN" "$archive/pool/testrel-security"
printf 'Package: vbin\nVersion: 1.0\nArchitecture: arm64\nMaintainer: %s\nDescription: test\n' \
  "Test <test@test.invalid>" >"$work/build/vbin/DEBIAN/control"
dpkg-deb --build "$work/build/vbin" "$archive/pool/testrel-security/vbin_1.0_arm64.deb" >/dev/null

# index SUITE [SECONDS]: the suite's signed index of what pool/SUITE holds,
# dated two days ago and valid until SECONDS from now (default a day; less
# than 0 for an index past its date).
index() {
  local suite="$1" valid="${2:-86400}" dists="$archive/dists/$1"
  mkdir -p "$dists/main/source" "$dists/main/binary-amd64" "$dists/main/binary-arm64" \
    "$archive/pool/$suite"
  (
    cd "$archive"
    apt-ftparchive sources "pool/$suite" >"$dists/main/source/Sources" 2>/dev/null
    apt-ftparchive packages "pool/$suite" >"$dists/main/binary-arm64/Packages" 2>/dev/null
    : >"$dists/main/binary-amd64/Packages"
    apt-ftparchive -o "APT::FTPArchive::Release::Suite=$suite" \
      -o "APT::FTPArchive::Release::Codename=$suite" \
      -o APT::FTPArchive::Release::Components=main \
      -o "APT::FTPArchive::Release::Architectures=amd64 arm64 source" \
      -o "APT::FTPArchive::Release::Date=$(date -u -R -d '-2 days')" \
      -o "APT::FTPArchive::Release::ValidTime=$valid" \
      release "dists/$suite" >"$work/Release"
  )
  mv "$work/Release" "$dists/Release"
  gpg --batch --yes --clearsign -o "$dists/InRelease" "$dists/Release"
}
for suite in testrel{,-updates,-security} "$this_release"{,-updates,-security}; do
  index "$suite"
done

# The server stops by itself after two minutes.
timeout 120 python3 -u -m http.server --bind 127.0.0.1 --directory "$archive" 0 \
  >"$work/server.out" 2>"$work/server.log" &
server=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$work/server.out")"
  [[ -z "$port" ]] || break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "the archive's server did not start"; cat "$work/server.log"; exit 1; }

# fetch NAME CACHE [deps_fetch_source|deps_fetch_deb ARGS...]: runs the
# fetching of the library with a cache of its own; its output (standard
# output and error) in $work/out.
fetch() {
  local cache="$1"
  shift
  (
    export VANTORI_DEBIAN_MIRROR="http://127.0.0.1:$port"
    export VANTORI_DEBIAN_SECURITY_MIRROR="http://127.0.0.1:$port"
    export VANTORI_DEBIAN_KEYRING="$work/archive.gpg" VANTORI_DEPS_RELEASE=testrel
    deps_name=fetch-test
    deps_cache="$cache"
    deps_work="$cache/work"
    # shellcheck source=scripts/lib/deps.bash
    source "$root/scripts/lib/deps.bash"
    "$@"
  ) >"$work/out" 2>&1
}
said() { grep -qF -- "$1" "$work/out"; }
show() { sed 's/^/    /' "$work/out"; }

# --- the cases -----------------------------------------------------------------
cache="$work/cache"
if fetch "$cache" deps_fetch_source vtest && said "1.1 $cache/src/vtest-1.1" &&
  [[ "$(cat "$cache/src/vtest-1.1/README")" == "vtest 1.1" ]] && ! said WARNING; then
  pass "the newest version is taken, from the security suite"
else
  fail "the newest version is not taken:"; show
fi
if [[ $(id -u) -eq 0 ]] && getent passwd _apt >/dev/null; then
  # apt gives its partial folders to the user its methods run as.
  if [[ "$(stat -c %U "$cache/apt/testrel-security/lists/partial")" == _apt ]] &&
    ! grep -rl unsandboxed "$cache/apt" "$cache/work/logs" >/dev/null; then
    pass "apt's downloads ran as _apt"
  else
    fail "apt's downloads ran as root"
  fi
fi

echo "changed" >"$cache/src/vtest-1.1/README"
if fetch "$cache" deps_fetch_source vtest && said "does not match testrel-security's index" &&
  [[ "$(cat "$cache/src/vtest-1.1/README")" == "vtest 1.1" ]]; then
  pass "an unpacked source changed in the cache is fetched again"
else
  fail "an unpacked source changed in the cache is used:"; show
fi
echo "changed" >>"$cache/src/vtest-1.1.files/vtest_1.1.dsc" || true
if fetch "$cache" deps_fetch_source vtest && said "does not match testrel-security's index" &&
  cmp -s "$cache/src/vtest-1.1.files/vtest_1.1.dsc" "$archive/pool/testrel-security/vtest_1.1.dsc"
then
  pass "a fetched source file changed in the cache is fetched again"
else
  fail "a fetched source file changed in the cache is used:"; show
fi
if fetch "$cache" deps_fetch_source vtest && ! said "does not match"; then
  pass "an unchanged source in the cache is used as it is"
else
  fail "an unchanged source in the cache is fetched again:"; show
fi

deb="$cache/debs/vbin_1.0_arm64.deb"
if fetch "$cache" deps_fetch_deb vbin arm64 && said "$deb" && cmp -s "$deb" \
  "$archive/pool/testrel-security/vbin_1.0_arm64.deb"; then
  printf 'x' | dd of="$deb" bs=1 seek=100 conv=notrunc status=none
  if fetch "$cache" deps_fetch_deb vbin arm64 && said "does not match the index" &&
    cmp -s "$deb" "$archive/pool/testrel-security/vbin_1.0_arm64.deb"; then
    pass "a .deb changed in the cache is fetched again"
  else
    fail "a .deb changed in the cache is used:"; show
  fi
else
  fail "the .deb is not fetched:"; show
fi

if fetch "$cache" deps_fetch_source vhost && said "2.0 $cache/src/vhost-2.0" &&
  said "WARNING: testrel has no source package vhost; taking $this_release's"; then
  pass "a package that only this machine's release has is taken from it, with a WARNING"
else
  fail "a package that only this machine's release has:"; show
fi

# The newest tarball changed on the server after it was indexed (one byte,
# so that its size is still the one the index lists), and not in the cache.
rm -rf "$cache/src/vtest-1.1" "$cache/src/vtest-1.1.files"
tarball="$archive/pool/testrel-security/vtest_1.1.tar.xz"
cp "$tarball" "$work/vtest_1.1.tar.xz"
printf 'x' | dd of="$tarball" bs=1 seek=100 conv=notrunc status=none
if fetch "$cache" deps_fetch_source vtest; then
  fail "a tarball that does not match the index is taken:"; show
elif said "cannot fetch the source of vtest 1.1, the newest that the index lists;" &&
  said "see $cache/work/logs/fetch-vtest.log" && said "Hash Sum mismatch" &&
  [[ ! -e "$cache/src/vtest-1.0" ]]; then
  pass "a tarball that does not match the index fails, naming the version and the log;" \
    "no older version is taken"
  show
else
  fail "a tarball that does not match the index fails without saying so:"; show
fi
if VANTORI_DEPS_ALLOW_OLDER="zlib vtest" fetch "$cache" deps_fetch_source vtest &&
  said "1.0 $cache/src/vtest-1.0" &&
  said "WARNING: cannot fetch the source of vtest 1.1" &&
  said "taking 1.0 from testrel, as VANTORI_DEPS_ALLOW_OLDER allows"; then
  pass "VANTORI_DEPS_ALLOW_OLDER takes the older version, with a WARNING"
else
  fail "VANTORI_DEPS_ALLOW_OLDER does not take the older version:"; show
fi

cp "$work/vtest_1.1.tar.xz" "$tarball"
# The index is read again when it is an hour old.
index testrel-security -86400
rm "$cache/apt/testrel-security/updated"
if fetch "$cache" deps_fetch_source vtest; then
  fail "an index past its Valid-Until date is taken:"; show
elif said "cannot read the index of testrel-security's source packages" && said "is expired"; then
  pass "an index past its Valid-Until date is refused"
  show
else
  fail "an index past its Valid-Until date fails without saying so:"; show
fi

exit "$failed"
