# Sourced by the scripts that fetch Debian sources or make a Debian chroot:
# the system's own APT entries for its Debian release, so that no mirror's
# name is ever written into this repository.
#   sfx_debian_entries            the system's entries for this release (its
#                                 suite and SUITE-*), as deb822 stanzas, one
#                                 per line: TYPES|URI|SUITES|COMPONENTS|SIGNED-BY
#   sfx_debian_mirror             the URI of the entry that serves the release's
#                                 own suite
#   sfx_ensure_deb_src TOOL       adds a deb-src entry beside that entry when the
#                                 system has none (root only), saying so on the
#                                 console; TOOL names the caller in messages

sfx_debian_suite() { (. /etc/os-release && echo "${VERSION_CODENAME:-}"); }

# Both formats: one-line entries in sources.list and *.list, deb822 stanzas in
# *.sources. Commented lines, and stanzas with Enabled: no, are left out.
sfx_apt_entries() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk '
      /^[[:space:]]*(deb|deb-src)[[:space:]]/ {
        type = $1; i = 2; signed = ""
        if ($i ~ /^\[/) {
          opts = ""
          while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } i++ }
          if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
        }
        uri = $i; suite = $(i + 1); comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps (comps ? " " : "") $j
        print type "|" uri "|" suite "|" comps "|" signed
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk '
      function flush() {
        if (types != "" && enabled != "no") print types "|" uris "|" suites "|" comps "|" signed
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        key = tolower($1); sub(/:$/, "", key)
        value = $0; sub(/^[^:]*:[[:space:]]*/, "", value)
        if (key == "types") types = value
        else if (key == "uris") uris = value
        else if (key == "suites") suites = value
        else if (key == "components") comps = value
        else if (key == "signed-by") signed = value
        else if (key == "enabled") enabled = tolower(value)
      }
      END { flush() }' "$f"
  done
}

sfx_debian_entries() {
  local suite
  suite=$(sfx_debian_suite)
  [[ -n $suite ]] || return 0
  sfx_apt_entries | awk -F'|' -v suite="$suite" '{
    n = split($3, s, " ")
    for (i = 1; i <= n; i++) if (s[i] == suite || index(s[i], suite "-") == 1) { print; next }
  }'
}

sfx_debian_mirror() {
  local suite
  suite=$(sfx_debian_suite)
  sfx_debian_entries | awk -F'|' -v suite="$suite" '$1 ~ /(^| )deb( |$)/ {
    n = split($3, s, " ")
    for (i = 1; i <= n; i++) if (s[i] == suite) { split($2, u, " "); print u[1]; exit }
  }'
}

sfx_ensure_deb_src() {
  local tool=$1 suite mirror signed file=/etc/apt/sources.list.d/selfextract-src.sources
  if sfx_apt_entries | awk -F'|' '$1 ~ /deb-src/ { found = 1 } END { exit !found }'; then
    return 0
  fi
  suite=$(sfx_debian_suite)
  mirror=$(sfx_debian_mirror)
  if [[ -z $mirror ]]; then
    echo "$tool: no APT entry for Debian's $suite suite to take a deb-src entry from" >&2
    return 1
  fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "$tool: apt-get source needs a deb-src entry; run as root to add one for $suite ($mirror)" >&2
    return 1
  fi
  signed=$(sfx_debian_entries | awk -F'|' -v m="$mirror" 'index($2, m) && $5 != "" { print $5; exit }')
  echo "$tool: adding $file: the source packages of $suite from $mirror," \
    "the system's own mirror, for apt-get source"
  {
    echo "Types: deb-src"
    echo "URIs: $mirror"
    echo "Suites: $suite"
    echo "Components: main"
    [[ -n $signed ]] && echo "Signed-By: $signed"
  } >"$file"
  apt-get update -qq
}
