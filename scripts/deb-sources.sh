# Debian's source packages for the scripts that build libraries from them into a prefix
# (sourced, not run). The caller sets $prefix and sends its own output to descriptor 3.

# Debian's source lines mirror the binary ones; a machine that has only "deb" lines gets a
# "deb-src" twin of each, in a file of its own.
ensure_source_lines() {
    if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
        return
    fi
    local as_root=() list=/etc/apt/sources.list.d/sprite-deb-src.sources
    [ "$(id -u)" -ne 0 ] && as_root=(sudo)
    local tmp
    tmp=$(mktemp)
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ "$file" = "$list" ] && continue
        sed -n '/^Types:.*\bdeb\b/,/^$/p' "$file" | sed 's/^Types:.*/Types: deb-src/' >>"$tmp"
        echo >>"$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb\s' /etc/apt/sources.list | sed 's/^deb\s/deb-src /' >"$tmp.list" || true
        [ -s "$tmp.list" ] && "${as_root[@]}" cp "$tmp.list" /etc/apt/sources.list.d/sprite-deb-src.list
    fi
    [ -s "$tmp" ] && "${as_root[@]}" cp "$tmp" "$list"
    rm -f "$tmp" "$tmp.list"
    "${as_root[@]}" apt-get update -qq
}

# Fetches and unpacks one source package. The newest version the indexes name comes first;
# a mirror that lags behind its index (a 404) falls back to the next one.
fetch_source() {
    local package=$1 directory
    directory=$(find "$sources" -maxdepth 1 -type d -name "$package-*" | head -n 1)
    if [ -n "$directory" ]; then
        echo "$directory"
        return
    fi
    local version
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -Vr | uniq); do
        if (cd "$sources" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1); then
            local dsc
            dsc=$(find "$sources" -maxdepth 1 -name "${package}_${version#*:}.dsc" | head -n 1)
            # APT checked the files against the signed index; dpkg-source's own signature
            # check lacks the maintainers' keys and would only complain.
            if ! (cd "$sources" && dpkg-source -q -x "$dsc" >"$sources/$package.log" 2>&1); then
                cat "$sources/$package.log" >&2
                return 1
            fi
            find "$sources" -maxdepth 1 -type d -name "$package-*" | head -n 1
            return
        fi
    done
    echo "$(basename "$0"): no source of $package could be fetched" >&2
    return 1
}

# Takes the prefix for this build: sets stamp (there when the prefix is complete), sources and
# work. Two clones building into one cache take turns: the lock (descriptor 4) is held until the
# caller ends. A prefix already complete is printed, and the caller ends there.
claim_prefix() {
    stamp=$prefix/.complete-1
    mkdir -p "$prefix"
    exec 4>"$prefix.lock"
    flock 4
    if [ -f "$stamp" ]; then
        echo "$prefix" >&3
        exit 0
    fi
    sources=$prefix/src
    work=$prefix/work
}
