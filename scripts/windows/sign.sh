#!/usr/bin/env bash
# Signs a Windows file in place with Authenticode, through Debian's
# osslsigncode:   scripts/windows/sign.sh <file.exe>
# The certificate comes from the environment:
#   PLANTRIX_SIGN_PKCS12          a PKCS#12 file: the code-signing certificate,
#                                 its key and the chain up to the root
#   PLANTRIX_SIGN_PASSWORD        its password (or PLANTRIX_SIGN_PASSWORD_FILE,
#                                 a file holding it)
#   PLANTRIX_SIGN_TIMESTAMP_URL   an RFC 3161 timestamp server, for a release
#                                 (the signature then outlives the certificate)
# Without PLANTRIX_SIGN_PKCS12 the file stays unsigned, and this says so.
set -euo pipefail
file=$1
name=$(basename "$file")
if [ -z "${PLANTRIX_SIGN_PKCS12:-}" ]; then
    echo "sign: $name is unsigned (no PLANTRIX_SIGN_PKCS12 given)"
    exit 0
fi
command -v osslsigncode >/dev/null || {
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 \
        install -y --no-install-recommends osslsigncode >&2
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The password goes through a file, not the command line, which others see.
if [ -n "${PLANTRIX_SIGN_PASSWORD_FILE:-}" ]; then
    cp "$PLANTRIX_SIGN_PASSWORD_FILE" "$tmp/pass"
else
    printf '%s' "${PLANTRIX_SIGN_PASSWORD:-}" >"$tmp/pass"
fi
args=(sign -pkcs12 "$PLANTRIX_SIGN_PKCS12" -readpass "$tmp/pass" -h sha256
      -n "Vorlane Plantrix")
[ -n "${PLANTRIX_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$PLANTRIX_SIGN_TIMESTAMP_URL")
osslsigncode "${args[@]}" -in "$file" -out "$tmp/signed" >"$tmp/log" 2>&1 ||
    { cat "$tmp/log" >&2; echo "sign: signing $name failed" >&2; exit 1; }
cat "$tmp/signed" >"$file"
echo "sign: $name signed ($(openssl pkcs12 -in "$PLANTRIX_SIGN_PKCS12" -passin "file:$tmp/pass" \
    -clcerts -nokeys 2>/dev/null | openssl x509 -noout -subject 2>/dev/null || echo "certificate"))"
