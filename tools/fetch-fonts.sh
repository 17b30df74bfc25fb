#!/usr/bin/env bash
# Fetches the four Readex Pro weights the editor embeds (and their licence) into resources/fonts/.
# Runs once at set-up, never at build or run time; does nothing when every file is present and intact.
set -euo pipefail
cd "$(dirname "$0")/.."

package="@expo-google-fonts/readex-pro@0.4.1"
tarball_sha256="95bed026befd71d0e3163def2ebb7a3faf6341d988787430710d3420ea2d6f22"
destination="resources/fonts"

# file in the destination | path inside the package | SHA-256
files=(
    "ReadexPro-ExtraLight.ttf|package/200ExtraLight/ReadexPro_200ExtraLight.ttf|10314fabcb360bd7f4fe98a3043a9c737d75f13ea1c09758081fb68b5542b655"
    "ReadexPro-Light.ttf|package/300Light/ReadexPro_300Light.ttf|6f9951bcfda50b1f305f4282480efc77a24179cb1734f617ebd6c82e9bc1fcdc"
    "ReadexPro-Regular.ttf|package/400Regular/ReadexPro_400Regular.ttf|cf8d20680d810289ebbd85f219ecaf77d79a5a78094a1806ca1a42fcaf6fa81f"
    "ReadexPro-Medium.ttf|package/500Medium/ReadexPro_500Medium.ttf|f5c313c71ad772613d16f5c979a4be59380b82dcd6da32d8de17702ebfda9fc8"
    "OFL.txt|package/LICENSE_FONT|b41267a3903a45955f77b44596e080480c577fb7221df59672d0bc8cd8cd4b6f"
)

has_hash() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]; }

all_present() {
    local entry name inner hash
    for entry in "${files[@]}"; do
        IFS='|' read -r name inner hash <<< "$entry"
        has_hash "$destination/$name" "$hash" || return 1
    done
}

if all_present; then
    echo "fetch-fonts: Readex Pro files present and intact"
    exit 0
fi

command -v npm > /dev/null || { echo "fetch-fonts: npm is needed (apt-get install npm)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack "$package" --silent > /dev/null)
archive="$(find "$work" -maxdepth 1 -name '*.tgz' | head -n 1)"
if [ -z "$archive" ] || ! has_hash "$archive" "$tarball_sha256"; then
    echo "fetch-fonts: $package did not arrive with the expected SHA-256" >&2
    exit 1
fi

tar -xzf "$archive" -C "$work"
mkdir -p "$destination"
for entry in "${files[@]}"; do
    IFS='|' read -r name inner hash <<< "$entry"
    if ! has_hash "$work/$inner" "$hash"; then
        echo "fetch-fonts: $inner in $package has an unexpected SHA-256" >&2
        exit 1
    fi
    # Copy then rename, so an interrupted run never leaves a half-written font behind.
    cp "$work/$inner" "$destination/$name.part"
    mv -f "$destination/$name.part" "$destination/$name"
done
echo "fetch-fonts: Readex Pro 1.205 written to $destination"
