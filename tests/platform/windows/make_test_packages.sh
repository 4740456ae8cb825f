#!/bin/sh
# Makes the packages the Windows installer service is tested with, into the folder given:
#   first.msi    generation 1 of the test product, signed for code signing
#   second.msi   generation 2: another product code, the same upgrade code, signed
#   failing.msi  a product whose deferred custom action fails, so that it rolls back, signed
#   unsigned.msi generation 1 without a signature
#   expired.msi, not-code-signing.msi  generation 1 signed by a certificate that has expired and by
#                one that is not for code signing
#   pki/         the test CA and the signers (made here each time; nothing of it is kept elsewhere)
#   codes.env    the product and upgrade codes the packages carry, as NAME=value lines
# Needs wixl, osslsigncode and openssl.
set -eu

out=${1:?usage: make_test_packages.sh OUTPUT_FOLDER}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/pki" "$out/build"
out=$(cd "$out" && pwd)
pki=$out/pki
build=$out/build

UPGRADE_CODE='{5D1C7A52-3E4B-4C8F-9A61-0B7E2F4D8C10}'
FIRST_CODE='{5D1C7A52-3E4B-4C8F-9A61-0B7E2F4D8C01}'
SECOND_CODE='{5D1C7A52-3E4B-4C8F-9A61-0B7E2F4D8C02}'
FAILING_CODE='{5D1C7A52-3E4B-4C8F-9A61-0B7E2F4D8C03}'
FAILING_UPGRADE_CODE='{5D1C7A52-3E4B-4C8F-9A61-0B7E2F4D8C11}'

# ---- the test PKI: a CA and three signers under it ----
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=Quarn Test Package CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null

cat >"$pki/ca.cnf" <<EOF
[ ca ]
default_ca = test
[ test ]
dir = $pki
database = $pki/index.txt
new_certs_dir = $pki
serial = $pki/serial
default_md = sha256
policy = anything
copy_extensions = none
unique_subject = no
[ anything ]
commonName = supplied
[ codesigning ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
[ serverauth ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
EOF
: >"$pki/index.txt"
echo 1000 >"$pki/serial"

# signer NAME EXTENSIONS START END
signer() {
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout "$pki/$1.key" \
        -out "$pki/$1.csr" 2>/dev/null
    openssl ca -batch -config "$pki/ca.cnf" -cert "$pki/ca.pem" -keyfile "$pki/ca.key" \
        -extensions "$2" -startdate "$3" -enddate "$4" -in "$pki/$1.csr" -out "$pki/$1.pem" \
        2>/dev/null
    openssl x509 -in "$pki/$1.pem" -outform DER -out "$pki/$1.der"
    # The signature carries the signer and its CA, as a publisher's does.
    cat "$pki/$1.pem" "$pki/ca.pem" >"$pki/$1.chain.pem"
}
now=$(date -u +%Y%m%d%H%M%SZ)
later=$(date -u -d '+30 days' +%Y%m%d%H%M%SZ)
signer quarn-test-publisher codesigning "$now" "$later"
signer quarn-test-server serverauth "$now" "$later"
signer quarn-test-expired codesigning 20200101000000Z 20210101000000Z
openssl x509 -in "$pki/ca.pem" -outform DER -out "$pki/ca.der"

# ---- the packages ----
# package OUTPUT PRODUCT_CODE UPGRADE_CODE VERSION FOLDER COMPONENT_CODE FAIL_DEFERRED
package() {
    (cd "$build" && printf 'payload of %s\r\n' "$2" >payload.txt &&
        wixl -D ProductCode="$2" -D UpgradeCode="$3" -D Version="$4" -D Folder="$5" \
            -D ComponentCode="$6" -D FailDeferred="$7" -o "$1" "$here/packages/product.wxs")
}
package "$build/first.msi" "$FIRST_CODE" "$UPGRADE_CODE" 1.0.0 QuarnInstallerTest1 \
    '{5D1C7A52-3E4B-4C8F-9A61-0B7E2F4D8CA1}' no
package "$build/second.msi" "$SECOND_CODE" "$UPGRADE_CODE" 2.0.0 QuarnInstallerTest2 \
    '{5D1C7A52-3E4B-4C8F-9A61-0B7E2F4D8CA2}' no
package "$build/failing.msi" "$FAILING_CODE" "$FAILING_UPGRADE_CODE" 1.0.0 QuarnInstallerTest3 \
    '{5D1C7A52-3E4B-4C8F-9A61-0B7E2F4D8CA3}' yes

# sign SIGNER IN OUT
sign() {
    rm -f "$3"
    osslsigncode sign -certs "$pki/$1.chain.pem" -key "$pki/$1.key" -h sha256 \
        -n "Quarn Installer Test" -in "$2" -out "$3" >/dev/null
}
for name in first second failing; do
    sign quarn-test-publisher "$build/$name.msi" "$out/$name.msi"
    osslsigncode verify -CAfile "$pki/ca.pem" -in "$out/$name.msi" >"$build/$name.verify" 2>&1 || {
        cat "$build/$name.verify" >&2
        echo "make_test_packages.sh: the signature of $name.msi does not verify" >&2
        exit 1
    }
done
sign quarn-test-server "$build/first.msi" "$out/not-code-signing.msi"
sign quarn-test-expired "$build/first.msi" "$out/expired.msi"
# Their signatures are sound over the package; only the signers are wrong for it.
for name in not-code-signing expired; do
    osslsigncode verify -CAfile "$pki/ca.pem" -in "$out/$name.msi" >"$build/$name.verify" 2>&1 || true
    current=$(sed -n 's/^Current DigitalSignature *: *//p' "$build/$name.verify")
    calculated=$(sed -n 's/^Calculated DigitalSignature *: *//p' "$build/$name.verify")
    [ -n "$current" ] && [ "$current" = "$calculated" ] || {
        cat "$build/$name.verify" >&2
        echo "make_test_packages.sh: $name.msi is not signed over its content" >&2
        exit 1
    }
done
cp "$build/first.msi" "$out/unsigned.msi"

cat >"$out/codes.env" <<EOF
UPGRADE_CODE=$UPGRADE_CODE
FIRST_CODE=$FIRST_CODE
SECOND_CODE=$SECOND_CODE
FAILING_CODE=$FAILING_CODE
FAILING_UPGRADE_CODE=$FAILING_UPGRADE_CODE
EOF
