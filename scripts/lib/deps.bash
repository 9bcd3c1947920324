# Building libraries from Debian's source packages into a cache outside the
# source tree. Sourced by the scripts that build the static libraries of the
# portable builds; the caller sets:
#   deps_name    the script's name, for its messages
#   deps_cache   the cache (shared: sources are fetched once for every target)
#   deps_work    this target's folder in the cache (build/, logs/, prefix/)
# and defines build_<library> functions, each taking the unpacked source
# folder. A library is rebuilt only when its source version, its build_
# function or deps_recipe (flags the caller's functions read) change.
#
# The sources are those of deps_release, Debian's newest stable release
# (VANTORI_DEPS_RELEASE overrides it), with its security updates: what
# ships embeds upstream series that are still supported, whatever release
# builds it. They come from the machine's own archives through an apt state
# of the cache's own (deps_apt), so the machine's apt configuration is left
# as it is.
# shellcheck shell=bash

# shellcheck source=scripts/lib/apt-sources.bash
source "$(dirname "${BASH_SOURCE[0]}")/apt-sources.bash"

deps_release="${VANTORI_DEPS_RELEASE:-trixie}"
deps_cache="${deps_cache:-${VANTORI_WIN_CACHE:-$HOME/.cache/vantori-win}}"

deps_sudo=()
if [[ $(id -u) -ne 0 ]]; then
  deps_sudo=(sudo)
fi

# Installs the Debian packages that are missing.
deps_install_packages() {
  local package missing=()
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} > 0)); then
    export DEBIAN_FRONTEND=noninteractive
    # shellcheck disable=SC2154 # set by the sourcing script
    echo "$deps_name: installing ${missing[*]}" >&2
    "${deps_sudo[@]}" apt-get update -qq
    "${deps_sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# An apt state of the cache's own, apt/NAME: its sources, lists and
# downloads, and no installed packages, so the machine's apt configuration
# is left as it is.
_deps_apt_state() { echo "$deps_cache/apt/$1"; }

# The user that apt's download methods run as: _apt, as the machine's apt
# does, when running as root and that user exists; else the caller.
_deps_apt_sandbox_user() {
  if [[ $(id -u) -eq 0 ]] && getent passwd _apt >/dev/null; then
    echo _apt
  else
    id -un
  fi
}

# _deps_apt_config NAME: apt/NAME/apt.conf, the whole configuration of that
# state, for APT_CONFIG: none of the machine's (/etc/apt/apt.conf and
# apt.conf.d, preferences), amd64 and arm64 binary packages where its
# sources list any, signed indexes only, and an index past its Valid-Until
# date refused whatever the machine allows.
_deps_apt_config() {
  local state
  state="$(_deps_apt_state "$1")"
  mkdir -p "$state/none" "$state/lists" "$state/cache"
  cat >"$state/apt.conf.new" <<EOF
Dir::Etc::main "/dev/null";
Dir::Etc::parts "$state/none";
Dir::Etc::preferences "/dev/null";
Dir::Etc::preferencesparts "$state/none";
Dir::Etc::SourceList "$state/sources.list";
Dir::Etc::SourceParts "$state/none";
Dir::State::Lists "$state/lists";
Dir::State::status "/dev/null";
Dir::Cache "$state/cache";
Acquire::Languages "none";
Acquire::Check-Valid-Until "true";
Acquire::AllowInsecureRepositories "false";
Acquire::AllowDowngradeToInsecureRepositories "false";
APT::Get::AllowUnauthenticated "false";
APT::Sandbox::User "$(_deps_apt_sandbox_user)";
APT::Architecture "amd64";
APT::Architectures { "amd64"; "arm64"; };
EOF
  mv "$state/apt.conf.new" "$state/apt.conf"
}

# A new folder for apt's downloads that its sandbox user can write (the
# cache may be where that user cannot reach, such as under /root); the
# caller removes it.
_deps_apt_scratch() {
  local dir user
  dir="$(mktemp -d "${TMPDIR:-/tmp}/vantori-apt.XXXXXX")"
  user="$(_deps_apt_sandbox_user)"
  [[ "$user" == "$(id -un)" ]] || chown "$user" "$dir"
  echo "$dir"
}

# _deps_apt_update NAME WHAT COMMAND...: the index of the state NAME, its
# sources.list printed by COMMAND, fetched again when it is more than an
# hour old, so that a security update is used within the hour of reaching
# the archive. Fetched into a scratch folder and put in place only when
# apt took it without a warning. WHAT says what it indexes, for the error.
_deps_apt_update() {
  local name="$1" what="$2" state
  shift 2
  state="$(_deps_apt_state "$name")"
  mkdir -p "$state"
  (
    flock 9
    _deps_apt_config "$name"
    if [[ ! -f "$state/updated" || -n "$(find "$state/updated" -mmin +60)" ]]; then
      "$@" >"$state/sources.list" || exit 1
      scratch="$(_deps_apt_scratch)"
      # The index held so far goes along, for apt to compare the new one with.
      cp -a "$state/lists" "$scratch/lists"
      if ! APT_CONFIG="$state/apt.conf" apt-get -o "Dir::State::Lists=$scratch/lists" update -qq \
        >"$state/update.log" 2>&1 || grep -q '^[WE]:' "$state/update.log"; then
        rm -rf "$scratch"
        echo "${deps_name:-deps}: cannot read the index of $what:" >&2
        cat "$state/update.log" >&2
        exit 1
      fi
      rm -rf "$state/lists"
      mv "$scratch/lists" "$state/lists"
      rm -rf "$scratch"
      touch "$state/updated"
    fi
  ) 9>"$state.lock"
}

# deps_apt_index SUITE: the index of SUITE's source packages in the cache,
# from the machine's archives (scripts/lib/apt-sources.bash). One state per
# suite, so that apt-get source takes a version from the suite it is asked
# of (a version can be in two suites, and its files served by one only).
deps_apt_index() {
  _deps_apt_update "$1" "$1's source packages" apt_sources_deb_src "$1"
}

# deps_apt SUITE COMMAND ARGS...: apt-get or apt-cache (COMMAND) on the
# source packages of SUITE alone (deps_apt_index); no root needed.
deps_apt() {
  local suite="$1" command="$2"
  shift 2
  deps_apt_index "$suite" || return 1
  APT_CONFIG="$(_deps_apt_state "$suite")/apt.conf" "$command" "$@"
}

# The suites of RELEASE, security updates first.
deps_suites() { echo "$1-security" "$1-updates" "$1"; }

# deps_distro RELEASE: "debian-" and RELEASE's major version, as its index
# gives it ("debian-13" for trixie).
deps_distro() {
  local number
  deps_apt_index "$1" || return 1
  number="$(sed -n 's/^Version: \([0-9]*\).*/\1/p' "$(_deps_apt_state "$1")"/lists/*_dists_"$1"_InRelease |
    head -n 1)"
  [[ -n "$number" ]] || { echo "${deps_name:-deps}: $1's index names no version" >&2; return 1; }
  echo "debian-$number"
}

# The Debian release of this machine, whose packages build and run here.
deps_host_release() { (. /etc/os-release && echo "$VERSION_CODENAME"); }

# _deps_source_sums SUITE NAME VERSION: the files of the source package
# NAME VERSION as SUITE's signed index lists them, as sha256sum -c reads
# them ("SUM  FILE" lines); nothing when the index has no such version.
_deps_source_sums() {
  deps_apt "$1" apt-cache showsrc "$2" 2>/dev/null | awk -v name="$2" -v version="$3" '
    /^$/ { package = this = sums = 0 }
    /^Package: / { package = ($2 == name) }
    /^Version: / { this = package && ($2 == version) }
    /^[^ ]/ { sums = this && /^Checksums-Sha256:/; next }
    sums { print $1 "  " $3 }'
}

# _deps_tree_sum DIR: one SHA-256 of what DIR holds (names, types, modes,
# link targets and contents), but its .unpacked stamp.
_deps_tree_sum() {
  (cd "$1" && {
    find . ! -path ./.unpacked -printf '%y %m %p %l\n' | LC_ALL=C sort
    find . -type f ! -path ./.unpacked -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum --
  } | sha256sum | cut -d' ' -f1)
}

# _deps_source_cached NAME VERSION SUITE SUMS: whether the cache holds that
# source as SUITE's index lists it (SUMS, _deps_source_sums): the files
# apt-get source fetched, in src/NAME-VERSION.files, with those sums, and
# the folder unpacked from them unchanged since (the sum in its .unpacked).
_deps_source_cached() {
  local dir="$deps_cache/src/$1-$2"
  [[ -f "$dir/.unpacked" ]] || return 1
  if (cd "$dir.files" 2>/dev/null && sha256sum --quiet --strict -c - <<<"$4" >/dev/null 2>&1) &&
    [[ "$(_deps_tree_sum "$dir")" == "$(cat "$dir/.unpacked")" ]]; then
    return 0
  fi
  echo "${deps_name:-deps}: the cached source of $1 $2 does not match $3's index;" \
    "fetching it again" >&2
  return 1
}

# _deps_source_download NAME VERSION SUITE SUMS LOG: fetches that source
# with apt-get source from SUITE (apt checks every file against the index),
# keeps the files in src/NAME-VERSION.files, checks them against SUMS
# again, and unpacks them into src/NAME-VERSION. apt's output goes to LOG.
_deps_source_download() {
  local name="$1" version="$2" suite="$3" sums="$4" log="$5" dir="$deps_cache/src/$1-$2" scratch dsc
  scratch="$(_deps_apt_scratch)"
  if ! (cd "$scratch" && deps_apt "$suite" apt-get source --download-only -qq "$name=$version" \
    >>"$log" 2>&1); then
    rm -rf "$scratch"
    return 1
  fi
  rm -rf "$dir" "$dir.files"
  mkdir -p "$dir.files"
  find "$scratch" -maxdepth 1 -type f -exec cp -t "$dir.files" {} +
  rm -rf "$scratch"
  (cd "$dir.files" && sha256sum --strict -c - <<<"$sums" >>"$log" 2>&1) || return 1
  dsc="$(awk '$2 ~ /\.dsc$/ { print $2; exit }' <<<"$sums")"
  dpkg-source --no-copy -x "$dir.files/$dsc" "$dir" >>"$log" 2>&1 || return 1
  # The sums of the files fetched, and the release, for deps_record_source.
  LC_ALL=C sort -k2 <<<"$sums" >"$dir.sha256"
  echo "${suite%%-*}" >"$dir.release"
  _deps_tree_sum "$dir" >"$dir/.unpacked"
}

# _deps_fetch_failed NAME VERSION LOG: says that the newest version could
# not be fetched, with apt's reasons.
_deps_fetch_failed() {
  echo "${deps_name:-deps}: cannot fetch the source of $1 $2, the newest that the index lists;" \
    "see $3" >&2
  grep '^E: ' "$3" | sed 's/^/  /' >&2 || true
  echo "${deps_name:-deps}: VANTORI_DEPS_ALLOW_OLDER=\"$1\" takes the next older version" \
    "instead" >&2
}

# deps_fetch_source NAME: the newest version of the source package NAME in
# deps_release's suites (security updates included), from the first suite
# whose archive serves it, unpacked once into $deps_cache/src and checked
# against the index at every use (fetched again when it differs). Prints
# "version directory". When the newest version cannot be fetched (a file
# that does not match the index, a file the archive does not serve, a
# failed connection) it fails, naming the version and its log, unless
# VANTORI_DEPS_ALLOW_OLDER lists NAME (names separated by spaces or
# commas): then it says so in a WARNING and takes the next older version,
# from this machine's release if need be. When deps_release has no such
# source package at all, it says so in a WARNING and takes the newest of
# this machine's release. The bill of materials names the release each
# library came from.
deps_fetch_source() {
  local name="$1" host suite release
  # shellcheck disable=SC2154 # set by the sourcing script
  mkdir -p "$deps_cache/src" "$deps_work/logs"
  local log="$deps_work/logs/fetch-$name.log"
  : >"$log"
  host="$(deps_host_release)"
  for suite in $(deps_suites "$deps_release") $(deps_suites "$host"); do
    deps_apt_index "$suite" || return 1
  done
  # "version suite", newest first, for deps_release and then this machine's
  # release; for the same version, the suites in the order deps_suites gives.
  local candidates
  candidates="$(for release in "$deps_release" "$host"; do
    for suite in $(deps_suites "$release"); do
      deps_apt "$suite" apt-cache showsrc "$name" 2>/dev/null |
        awk -v name="$name" -v suite="$suite" '
          /^Package: / { package = ($2 == name) }
          /^Version: / && package { print $2, suite }'
    done | awk '{ print NR, $0 }' | sort -k2,2Vr -k1,1n | cut -d' ' -f2-
  done)"
  if [[ -z "$candidates" ]]; then
    echo "${deps_name:-deps}: no source package $name in the index of $deps_release or $host" >&2
    return 1
  fi
  (
    flock 9
    newest="" allowed=" ${VANTORI_DEPS_ALLOW_OLDER:-} "
    while read -r version suite; do
      if [[ -z "$newest" ]]; then
        newest="$version"
        release="${suite%%-*}"
        if [[ "$release" != "$deps_release" ]]; then
          echo "${deps_name:-deps}: WARNING: $deps_release has no source package $name;" \
            "taking $release's" >&2
        fi
      elif [[ "$version" != "$newest" ]]; then
        if [[ "${allowed//,/ }" != *" $name "* ]]; then
          _deps_fetch_failed "$name" "$newest" "$log"
          exit 1
        fi
        echo "${deps_name:-deps}: WARNING: cannot fetch the source of $name $newest (see $log);" \
          "taking $version from $suite, as VANTORI_DEPS_ALLOW_OLDER allows" >&2
        newest="$version"
      fi
      sums="$(_deps_source_sums "$suite" "$name" "$version")"
      if _deps_source_cached "$name" "$version" "$suite" "$sums" ||
        _deps_source_download "$name" "$version" "$suite" "$sums" "$log"; then
        echo "$version $deps_cache/src/$name-$version"
        exit 0
      fi
    done <<<"$candidates"
    _deps_fetch_failed "$name" "$newest" "$log"
    exit 1
  ) 9>"$deps_cache/src/$name.lock"
}

# deps_fetch_deb PACKAGE ARCH: the binary package PACKAGE of deps_release
# for the Debian architecture ARCH (amd64, arm64), the newest version that
# its suites (security updates included) offer, fetched into
# $deps_cache/debs/ from the machine's archives through the apt state
# apt/<release>-binary, and fetched again when the file there does not
# match the index. Prints the file's path.
deps_fetch_deb() {
  local package="$1" arch="$2" name="$deps_release-binary" state
  _deps_apt_update "$name" "$deps_release's packages" _deps_binary_sources || return 1
  state="$(_deps_apt_state "$name")"
  mkdir -p "$deps_cache/debs"
  (
    flock 9
    export APT_CONFIG="$state/apt.conf"
    # 'URI' FILE SIZE SHA256:SUM (or SHA512:SUM): the candidate's file.
    read -r uri file _ sum < <(apt-get download --print-uris "$package:$arch")
    [[ -n "$uri" && -n "$file" ]] || { echo "${deps_name:-deps}: no $package for $arch" >&2; exit 1; }
    case "$sum" in
      SHA256:* | SHA512:*) sum_check=("sha${sum:3:3}sum" --quiet --strict -c -) ;;
      *) echo "${deps_name:-deps}: no SHA-256 of $file in the index" >&2; exit 1 ;;
    esac
    cached="$deps_cache/debs/$file"
    if [[ -f "$cached" ]] && ! "${sum_check[@]}" <<<"${sum#*:}  $cached" >/dev/null 2>&1; then
      echo "${deps_name:-deps}: the cached $file does not match the index; fetching it again" >&2
      rm -f "$cached"
    fi
    if [[ ! -f "$cached" ]]; then
      scratch="$(_deps_apt_scratch)"
      if ! (cd "$scratch" && apt-get download -qq "$package:$arch" >"$state/download.log" 2>&1) ||
        ! "${sum_check[@]}" <<<"${sum#*:}  $scratch/$file" >>"$state/download.log" 2>&1; then
        rm -rf "$scratch"
        cat "$state/download.log" >&2
        exit 1
      fi
      cp "$scratch/$file" "$cached.new"
      mv "$cached.new" "$cached"
      rm -rf "$scratch"
    fi
    echo "$cached"
  ) 9>"$deps_cache/debs.lock"
}

# The binary packages of deps_release's suites, for amd64 and arm64.
_deps_binary_sources() {
  local suite
  for suite in $(deps_suites "$deps_release"); do
    apt_sources_deb "$suite" amd64 arm64
  done
}

# In OpenSSL's source, for every platform: ./Configure TARGET ARGS... with
# only what a TLS 1.2 and 1.3 client with an RSA, EC, EdDSA or DSA key
# needs: no shared libraries and nothing loaded at run time (no-dso:
# providers are built in), no older protocols, DTLS or QUIC, no engines or
# legacy provider, no ciphers and digests that TLS no longer offers and
# certificates do not use, no CMS, CMP, OCSP, time stamps or certificate
# transparency. Less code to trust and to build, and fewer tables for the
# binary to relocate at start. Part of the recipe of each build_openssl
# (deps_build_once).
deps_openssl_configure() {
  ./Configure "$@" no-shared no-dso no-tests \
    no-ssl3 no-tls1 no-tls1_1 no-dtls no-srtp no-nextprotoneg no-psk no-srp no-comp \
    no-engine no-legacy no-ui-console no-ssl-trace \
    no-aria no-bf no-camellia no-cast no-idea no-rc2 no-rc4 no-seed no-sm2 no-sm3 no-sm4 \
    no-gost no-mdc2 no-whirlpool no-rmd160 no-siphash no-ocb no-ec2m \
    no-cms no-cmp no-ocsp no-ts no-ct no-rfc3779 no-quic
}

# In curl's source: Debian's packaging renames the library for its other TLS
# flavours (NSS and GnuTLS up to curl 7); the upstream names are put back.
deps_curl_upstream_names() {
  local patch
  for patch in 99_nss 90_gnutls; do
    if [[ -f "debian/patches/$patch.patch" ]]; then
      patch -R -p1 <"debian/patches/$patch.patch"
    fi
  done
}

# The source folder of a library that deps_build_once has fetched.
deps_source_dir() {
  local fetched
  fetched="$(deps_fetch_source "$1")" || return 1
  echo "${fetched#* }"
}

# deps_build_once NAME [DEPENDENCY...]: runs build_<name> unless the stamp
# records the same version and recipe (build_<name>, the deps_<name>_
# functions above that it calls, deps_recipe), and the same builds of the
# libraries it is built against (their stamps).
deps_build_once() {
  local name="$1" fetched version dir recipe dependency
  shift
  fetched="$(deps_fetch_source "$name")" || exit 1
  read -r version dir <<<"$fetched"
  recipe="$( (declare -f "build_$name"; declare -f "deps_${name}_configure" 2>/dev/null || true
    printf '%s\n' "${deps_recipe:-}"
    for dependency in "$@"; do cat "$deps_work/prefix/.stamp-$dependency"; done) |
    sha256sum | cut -c1-16)"
  local stamp="$deps_work/prefix/.stamp-$name" want="$version $recipe"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    deps_record_source "$deps_work/prefix" "$name"
    return
  fi
  local start=$SECONDS
  echo "$deps_name: building $name $version" >&2
  mkdir -p "$deps_work/build" "$deps_work/logs" "$deps_work/prefix"
  rm -f "$stamp"
  # Not in a condition, so that set -e stays in force inside the build.
  local status=0
  set +e
  (set -e; "build_$name" "$dir") >"$deps_work/logs/$name.log" 2>&1
  status=$?
  set -e
  if ((status != 0)); then
    echo "$deps_name: $name failed; see $deps_work/logs/$name.log" >&2
    tail -n 30 "$deps_work/logs/$name.log" >&2
    exit 1
  fi
  echo "$want" >"$stamp"
  deps_record_source "$deps_work/prefix" "$name"
  echo "$deps_name: $name done in $((SECONDS - start))s" >&2
}

# deps_source_record NAME VERSION: what a Debian source package was built
# from, as lines "package NAME", "version VERSION", "distro debian-N" (the
# release whose archive it came from), "archive FILE" and "sha256 SUM": FILE
# is its upstream archive (.orig.tar.*, or the one tarball of a native
# package). The sum is that of the file apt-get source fetched into the
# cache, or, for a package installed rather than built, the one Debian's
# index gives (which apt-get source checks the file against): the index of
# the release the libraries are built from, else this machine's.
deps_source_record() {
  local name="$1" version="$2" fetched="$deps_cache/src/$1-$2" line="" release suite
  if [[ -f "$fetched.sha256" && -f "$fetched.release" ]]; then
    line="$(awk '$2 ~ /\.orig\.tar\.[a-z0-9]+$/ { print $1, $2; exit }' "$fetched.sha256")"
    release="$(cat "$fetched.release")"
  fi
  if [[ -z "$line" ]]; then
    for suite in $(deps_suites "$deps_release") $(deps_suites "$(deps_host_release)"); do
      deps_apt_index "$suite" || return 1
      release="${suite%%-*}"
      line="$(_deps_source_sums "$suite" "$name" "$version" | awk '
        $2 ~ /\.orig\.tar\.[a-z0-9]+$/ && !orig { orig = $1 " " $2 }
        $2 ~ /\.tar\.[a-z0-9]+$/ && $2 !~ /\.(debian|orig)\.tar\./ && !native { native = $1 " " $2 }
        END { if (orig) print orig; else if (native) print native }')"
      [[ -z "$line" ]] || break
    done
  fi
  if [[ -z "$line" ]]; then
    echo "${deps_name:-deps}: no upstream archive of $name $version in Debian's index" >&2
    return 1
  fi
  local distro
  distro="$(deps_distro "$release")" || return 1
  printf 'package %s\nversion %s\ndistro %s\narchive %s\nsha256 %s\n' "$name" "$version" \
    "$distro" "${line#* }" "${line%% *}"
}

# deps_record_source PREFIX NAME...: writes PREFIX/.source-NAME, what the
# library in PREFIX was built from (deps_source_record), for the version its
# stamp names, when that file is missing or names another version. Beside
# the stamp rather than in it: a stamp is part of the rebuild key of the
# libraries built against it.
deps_record_source() {
  local prefix="$1" name version record
  shift
  for name in "$@"; do
    version="$(cut -d' ' -f1 "$prefix/.stamp-$name")"
    record="$prefix/.source-$name"
    if ! grep -qxF "version $version" "$record" 2>/dev/null || ! grep -q '^distro ' "$record"; then
      deps_source_record "$name" "$version" >"$record.new"
      mv "$record.new" "$record"
    fi
  done
}
