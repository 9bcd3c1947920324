# The Debian archives that this machine's apt uses, for the scripts that
# fetch from Debian (source packages, minimal roots): no archive is named in
# the tree, every one is taken from the machine's own apt sources.
#
#   apt_sources_mirrors          sets APT_SOURCES_MIRROR and
#                                APT_SOURCES_SECURITY (no trailing slash)
#   apt_sources_deb_src SUITE    prints the deb-src line of SUITE (such as
#                                trixie, trixie-updates, trixie-security)
#                                from those archives, for a sources.list
#   apt_sources_deb SUITE ARCH...
#                                the same for SUITE's binary packages of
#                                the Debian architectures ARCH (amd64...)
#
# The archive is that of the machine's release suite, its -security
# archive that of its -security suite: first among the sources whose
# release files apt has read and found to be Debian's (apt-cache policy),
# then the first ones in /etc/apt/sources.list and sources.list.d/ (before
# any apt-get update). VANTORI_DEBIAN_MIRROR and
# VANTORI_DEBIAN_SECURITY_MIRROR override them. The lines trust Debian's
# archive key alone (VANTORI_DEBIAN_KEYRING names another keyring, as the
# test of the fetching does for its own archive).
# shellcheck shell=bash

# Prints "URI SUITE" for each binary (deb) source the machine's apt uses.
_apt_sources_list() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" { print $2, $3 }'
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    awk '
      function flush(  n, m, i, j, u, s) {
        if (types ~ /(^| )deb( |$)/ && enabled != "no") {
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j]
        }
        types = uris = suites = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        field = tolower($1); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        if (field == "types:") types = value
        else if (field == "uris:") uris = value
        else if (field == "suites:") suites = value
        else if (field == "enabled:") enabled = tolower(value)
      }
      END { flush() }' "$file"
  done
}

apt_sources_mirrors() {
  local sources=""
  # Sources whose release files apt has read and found to be Debian's come
  # first, should other vendors' sources name the same suites.
  if [[ -z "${VANTORI_DEBIAN_MIRROR:-}" || -z "${VANTORI_DEBIAN_SECURITY_MIRROR:-}" ]]; then
    sources="$(apt-cache policy 2>/dev/null | awk '
        $1 ~ /^[0-9]+$/ && $2 ~ /:\/\// { uri = $2; suite = $3; sub(/\/.*/, "", suite); next }
        $1 == "release" && uri != "" && $2 ~ /(^|,)o=Debian(,|$)/ { print uri, suite }
        { uri = "" }'
      _apt_sources_list)"
  fi
  APT_SOURCES_MIRROR="${VANTORI_DEBIAN_MIRROR:-$(awk '$2 ~ /^[a-z]+$/ { print $1; exit }' <<<"$sources")}"
  APT_SOURCES_SECURITY="${VANTORI_DEBIAN_SECURITY_MIRROR:-$(awk '$2 ~ /-security$/ { print $1; exit }' <<<"$sources")}"
  if [[ -z "$APT_SOURCES_MIRROR" ]]; then
    echo "apt-sources: no Debian source in /etc/apt/sources.list(.d); set VANTORI_DEBIAN_MIRROR" >&2
    return 1
  fi
  APT_SOURCES_MIRROR="${APT_SOURCES_MIRROR%/}"
  APT_SOURCES_SECURITY="${APT_SOURCES_SECURITY%/}"
  : "${APT_SOURCES_SECURITY:=${APT_SOURCES_MIRROR%/debian}/debian-security}"
}

# _apt_sources_line TYPE OPTIONS SUITE: the sources.list line of SUITE from
# the archive that serves it (its -security archive for a -security suite).
_apt_sources_line() {
  local type="$1" options="$2" suite="$3" uri
  apt_sources_mirrors || return 1
  uri="$APT_SOURCES_MIRROR"
  [[ "$suite" != *-security ]] || uri="$APT_SOURCES_SECURITY"
  echo "$type [${options}signed-by=${VANTORI_DEBIAN_KEYRING:-/usr/share/keyrings/debian-archive-keyring.gpg}]" \
    "$uri $suite main"
}

apt_sources_deb_src() { _apt_sources_line deb-src "" "$1"; }

apt_sources_deb() {
  local suite="$1"
  shift
  _apt_sources_line deb "arch=$(IFS=,; echo "$*") " "$suite"
}
