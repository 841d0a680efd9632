#!/usr/bin/env bash
# Writes a throw-away test PKI into DIR: a CA (ca.pem) and, signed by it, server.pem for
# localhost / 127.0.0.1 / ::1 and wronghost.pem for another name; untrusted.pem carries the right
# names but comes from a second CA that nothing trusts.  Usage: make_certs.sh DIR
set -euo pipefail
dir=$1
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
ca() {  # ca NAME SUBJECT
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -sha256 -days 2 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1.pem" 2>/dev/null
}
leaf() {  # leaf NAME CA SAN
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 -sha256 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
ca ca "Tavilorne Test CA"
ca otherca "Untrusted Test CA"
leaf server ca "DNS:localhost,IP:127.0.0.1,IP:::1"
leaf wronghost ca "DNS:wrong.invalid"
leaf untrusted otherca "DNS:localhost,IP:127.0.0.1,IP:::1"
