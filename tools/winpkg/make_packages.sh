#!/usr/bin/env bash
# Makes the Windows packages the tests install, into OUT:
#   host.msi          the host of the current generation: qhstw32.exe in INSTALLDIR
#   guest.msi         the guest of the current generation: qgstw32.exe in INSTALLDIR
#   host-earlier.msi  a host of an earlier generation (another product, the next upgrade code of
#                     the setup's table), which the setup removes before it installs host.msi
#   host-failing.msi  a host whose installation fails in a deferred step and is rolled back
#   host-unsigned.msi host.msi without its signature
#   host.mst guest.mst  transforms: INSTALLDIR moves to "C:\Quarn Test\<Side>", KxInstallOverwrite=0
#   bin/make_transform  the transform maker, for transforms of a test's own
# Every .msi but the unsigned one carries an Authenticode signature of the publisher, checked with
# osslsigncode against the publisher's root. Without --publisher-* the script makes a publisher of
# its own (a root, an intermediate and a code-signing certificate under OUT/pki).
#
# usage: make_packages.sh OUT [--publisher-key KEY.pem --publisher-cert CERT.pem
#                              --publisher-chain CHAIN.pem --publisher-root ROOT.pem]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out=""
key="" cert="" chain="" trusted=""
while (($#)); do
    case "$1" in
        --publisher-key) key="$2"; shift 2 ;;
        --publisher-cert) cert="$2"; shift 2 ;;
        --publisher-chain) chain="$2"; shift 2 ;;
        --publisher-root) trusted="$2"; shift 2 ;;
        -*) echo "make_packages.sh: unknown option $1" >&2; exit 2 ;;
        *) [ -z "$out" ] || { echo "make_packages.sh: one OUT only" >&2; exit 2; }; out="$1"; shift ;;
    esac
done
[ -n "$out" ] || { sed -n '2,18s/^# \{0,1\}//p' "$0" >&2; exit 2; }
if [ -n "$key$cert$chain$trusted" ] && [ -z "$key" -o -z "$cert" -o -z "$chain" -o -z "$trusted" ]; then
    echo "make_packages.sh: --publisher-key, -cert, -chain and -root go together" >&2
    exit 2
fi
mkdir -p "$out/bin" "$out/programs" "$out/work"
out="$(cd "$out" && pwd)"

# The upgrade codes come from the setup's own table, so packages and setup never disagree.
upgrade_codes() {
    sed -n "/$1UpgradeCodes = {/,/};/p" "$root/src/install/upgrade_codes.h" |
        grep -o '{[0-9A-F-]*}'
}
mapfile -t host_codes < <(upgrade_codes Host)
mapfile -t guest_codes < <(upgrade_codes Guest)
((${#host_codes[@]} == 20 && ${#guest_codes[@]} == 20)) ||
    { echo "make_packages.sh: cannot read the upgrade codes" >&2; exit 1; }

echo "== programs and the transform maker"
cxx=(x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -s -static -mwindows
     -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
"${cxx[@]}" "$here/host_program.cpp" -o "$out/programs/qhstw32.exe"
"${cxx[@]}" "$here/guest_program.cpp" -o "$out/programs/qgstw32.exe"
# shellcheck disable=SC2046  # pkg-config's words are meant to split
gcc -std=c11 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror \
    $(pkg-config --cflags libmsi-1.0 libgsf-1) "$here/make_transform.c" \
    $(pkg-config --libs libmsi-1.0 libgsf-1) -o "$out/bin/make_transform"

if [ -z "$key" ]; then
    echo "== a publisher of its own"
    pki="$out/pki"
    mkdir -p "$pki"
    (
        cd "$pki"
        openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Quarn Package Test Root" \
            -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
            -keyout root.key -out root.pem 2>/dev/null
        openssl req -newkey rsa:2048 -nodes -subj "/CN=Quarn Package Test Intermediate" \
            -keyout intermediate.key -out intermediate.csr 2>/dev/null
        openssl x509 -req -in intermediate.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 \
            -extfile <(printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n') \
            -out intermediate.pem 2>/dev/null
        openssl req -newkey rsa:2048 -nodes -subj "/CN=Quarn Package Test Publisher" \
            -keyout publisher.key -out publisher.csr 2>/dev/null
        openssl x509 -req -in publisher.csr -CA intermediate.pem -CAkey intermediate.key \
            -CAcreateserial -days 30 \
            -extfile <(printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n') \
            -out publisher.pem 2>/dev/null
    )
    key="$pki/publisher.key" cert="$pki/publisher.pem" chain="$pki/intermediate.pem"
    trusted="$pki/root.pem"
fi

# product NAME SIDE PROGRAM PRODUCT-CODE UPGRADE-CODE VERSION GENERATION COMPONENT-CODE FAIL
product() {
    local name="$1"
    # wixl takes each file from the folder it runs in.
    (cd "$out/programs" && wixl -a x86 -D Side="$2" -D Program="$3" -D ProductCode="$4" \
        -D UpgradeCode="$5" -D Version="$6" -D Generation="$7" -D ComponentCode="$8" \
        -D Fail="$9" -o "$out/work/$name.msi" "$here/product.wxs")
}

# sign NAME: OUT/NAME.msi, signed, from work/NAME.msi; the signature checked against the root.
sign() {
    local name="$1"
    cat "$cert" "$chain" > "$out/work/signer-chain.pem"
    rm -f "$out/$name.msi"
    osslsigncode sign -certs "$out/work/signer-chain.pem" -key "$key" -n "Quarn $name" \
        -h sha256 -in "$out/work/$name.msi" -out "$out/$name.msi" >/dev/null
    osslsigncode verify -CAfile "$trusted" -in "$out/$name.msi" >"$out/work/$name.verify" 2>&1 ||
        { cat "$out/work/$name.verify" >&2; echo "make_packages.sh: $name.msi: bad signature" >&2; exit 1; }
}

echo "== packages"
# The component codes follow the folder: each generation installs into one of its own.
product host host qhstw32.exe '{5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10}' "${host_codes[0]}" 2.0.0 2 \
    '{0B6B4C1E-7A52-4E2B-9D33-6F1A2C5E8B01}' no
product guest guest qgstw32.exe '{6E2D3F9B-1C80-4D4F-8B72-3A5C9E8F7D21}' "${guest_codes[0]}" 2.0.0 2 \
    '{0B6B4C1E-7A52-4E2B-9D33-6F1A2C5E8B02}' no
product host-earlier host qhstw32.exe '{A3C1E6B0-5F2D-4B8A-9E47-1D0C3B6A9F21}' "${host_codes[1]}" 1.0.0 1 \
    '{0B6B4C1E-7A52-4E2B-9D33-6F1A2C5E8B03}' no
product host-failing host qhstw32.exe '{C8E2F1A4-3B6D-4E09-8A5C-7F1B2D4E6A33}' "${host_codes[0]}" 2.0.1 2 \
    '{0B6B4C1E-7A52-4E2B-9D33-6F1A2C5E8B04}' yes
for name in host guest host-earlier host-failing; do sign "$name"; done
cp "$out/work/host.msi" "$out/host-unsigned.msi"
if osslsigncode verify -CAfile "$trusted" -in "$out/host-unsigned.msi" >/dev/null 2>&1; then
    echo "make_packages.sh: host-unsigned.msi verifies as signed" >&2
    exit 1
fi

echo "== transforms"
"$out/bin/make_transform" "$out/host.msi" "$out/host.mst" 'INSTALLDIR=C:\Quarn Test\Host' \
    KxInstallOverwrite=0
"$out/bin/make_transform" "$out/guest.msi" "$out/guest.mst" 'INSTALLDIR=C:\Quarn Test\Guest' \
    KxInstallOverwrite=0
rm -rf "$out/work"
echo "packages in $out"
