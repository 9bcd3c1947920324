# Building libraries from Debian's source packages into a cache outside the
# source tree. Sourced by the scripts that build the static libraries of the
# portable builds; the caller sets:
#   deps_name    the script's name, for its messages
#   deps_cache   the cache (shared: sources are fetched once for every target)
#   deps_work    this target's folder in the cache (build/, logs/, prefix/)
# and defines build_<library> functions, each taking the unpacked source
# folder. A library is rebuilt only when its source version, its build_
# function or deps_recipe (flags the caller's functions read) change.
# shellcheck shell=bash

deps_sudo=()
if [[ $(id -u) -ne 0 ]]; then
  deps_sudo=(sudo)
fi

# Installs the Debian packages that are missing, and adds deb-src entries
# for Debian's archive when the system has none (apt-get source needs them).
deps_install_packages() {
  local package missing=() need_update=0
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  local deb_src=/etc/apt/sources.list.d/vantori-deb-src.sources
  if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # shellcheck disable=SC2154 # set by the sourcing script
    echo "$deps_name: adding $deb_src"
    "${deps_sudo[@]}" tee "$deb_src" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    need_update=1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ((${#missing[@]} > 0 || need_update)); then
    "${deps_sudo[@]}" apt-get update -qq
  fi
  if ((${#missing[@]} > 0)); then
    echo "$deps_name: installing ${missing[*]}"
    "${deps_sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The archive lists some versions whose files it no longer serves: takes the
# newest version that can be fetched, unpacked once into $deps_cache/src.
# Prints "version directory".
deps_fetch_source() {
  local name="$1" version dir download
  # shellcheck disable=SC2154 # set by the sourcing script
  mkdir -p "$deps_cache/src" "$deps_work/logs"
  for version in $(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -u -r -V); do
    dir="$deps_cache/src/$name-$version"
    if [[ -f "$dir/.unpacked" ]]; then
      echo "$version $dir"
      return
    fi
    download="$deps_cache/src/download-$name"
    rm -rf "$dir" "$download"
    mkdir -p "$download"
    if (cd "$download" && apt-get source -qq "$name=$version" >"$deps_work/logs/fetch-$name.log" 2>&1); then
      # The sums of the files fetched, for deps_record_source.
      (cd "$download" && find . -maxdepth 1 -type f -printf '%P\0' | LC_ALL=C sort -z |
        xargs -0 sha256sum) >"$dir.sha256"
      mv "$(find "$download" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dir"
      rm -rf "$download"
      touch "$dir/.unpacked"
      echo "$version $dir"
      return
    fi
    rm -rf "$download"
  done
  echo "$deps_name: cannot fetch the source of $name; see $deps_work/logs/fetch-$name.log" >&2
  return 1
}

# The source folder of a library that deps_build_once has fetched.
deps_source_dir() {
  local fetched
  fetched="$(deps_fetch_source "$1")" || return 1
  echo "${fetched#* }"
}

# deps_build_once NAME [DEPENDENCY...]: runs build_<name> unless the stamp
# records the same version and recipe, and the same builds of the libraries
# it is built against (their stamps).
deps_build_once() {
  local name="$1" fetched version dir recipe dependency
  shift
  fetched="$(deps_fetch_source "$name")" || exit 1
  read -r version dir <<<"$fetched"
  recipe="$( (declare -f "build_$name"; printf '%s\n' "${deps_recipe:-}"
    for dependency in "$@"; do cat "$deps_work/prefix/.stamp-$dependency"; done) |
    sha256sum | cut -c1-16)"
  local stamp="$deps_work/prefix/.stamp-$name" want="$version $recipe"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    deps_record_source "$deps_work/prefix" "$name"
    return
  fi
  local start=$SECONDS
  echo "$deps_name: building $name $version"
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
  echo "$deps_name: $name done in $((SECONDS - start))s"
}

# deps_source_record NAME VERSION: what a Debian source package was built
# from, as lines "package NAME", "version VERSION", "archive FILE" and
# "sha256 SUM": FILE is its upstream archive (.orig.tar.*, or the one
# tarball of a native package). The sum is that of the file apt-get source
# fetched into the cache, or, for a source fetched before the cache kept
# sums, or a package installed rather than built, the one Debian's index
# gives (which apt-get source checks the file against).
deps_source_record() {
  local name="$1" version="$2" sums="${deps_cache:-}/src/$1-$2.sha256" line
  if [[ -n "${deps_cache:-}" && -f "$sums" ]]; then
    line="$(awk '$2 ~ /\.orig\.tar\.[a-z0-9]+$/ { print $1, $2; exit }' "$sums")"
  fi
  if [[ -z "${line:-}" ]]; then
    line="$(apt-cache showsrc "$name" | awk -v version="$version" '
      /^$/ { this = 0; sums = 0 }
      /^Version: / { this = ($2 == version) }
      /^[^ ]/ { sums = this && /^Checksums-Sha256:/; next }
      sums && $3 ~ /\.orig\.tar\.[a-z0-9]+$/ && !orig { orig = $1 " " $3 }
      sums && $3 ~ /\.tar\.[a-z0-9]+$/ && $3 !~ /\.(debian|orig)\.tar\./ && !native {
        native = $1 " " $3 }
      END { if (orig) print orig; else if (native) print native }')"
  fi
  if [[ -z "$line" ]]; then
    echo "${deps_name:-deps}: no upstream archive of $name $version in Debian's index" >&2
    return 1
  fi
  printf 'package %s\nversion %s\narchive %s\nsha256 %s\n' "$name" "$version" "${line#* }" \
    "${line%% *}"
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
    if ! grep -qxF "version $version" "$record" 2>/dev/null; then
      deps_source_record "$name" "$version" >"$record.new"
      mv "$record.new" "$record"
    fi
  done
}
