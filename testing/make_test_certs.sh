#!/usr/bin/env bash
# Makes the certificates of the loopback test servers into DIR (created when missing):
#
#   ca.pem, ca.der               the test CA
#   leaf.pem, leaf.key           127.0.0.1 and localhost, issued by the test CA
#   intermediate.pem             an intermediate CA issued by the test CA
#   intermediate-leaf-chain.pem  127.0.0.1 and localhost, issued by the intermediate; the file
#   intermediate-leaf.key        holds the leaf followed by the intermediate, as servers send it
#   other-ca.pem                 a second, unrelated CA
#   other-leaf.pem, .key         127.0.0.1 and localhost, issued by the unrelated CA
#   expired-leaf.pem, .key       127.0.0.1 and localhost, issued by the test CA, expired in 2020
#   wrong-host-leaf.pem, .key    only "wrong.example", issued by the test CA
#
# Keys are P-256, certificates SHA-256. Nothing outside DIR is touched.
set -euo pipefail

dir=${1:?usage: make_test_certs.sh DIR}
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

ca() { # name subject [issuer]
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr"
  if [ $# -eq 2 ]; then
    openssl x509 -req -in "$1.csr" -signkey "$1.key" -days 3650 -sha256 -out "$1.pem" \
      -extfile <(printf 'basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n') 2>/dev/null
  else
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 3650 -sha256 -out "$1.pem" \
      -extfile <(printf 'basicConstraints=critical,CA:true,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n') 2>/dev/null
  fi
}

# leaf name issuer subjectAltName [startdate enddate]
leaf() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
  local ext
  ext=$(printf 'basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\nauthorityKeyIdentifier=keyid\n' "$3")
  if [ $# -ge 5 ]; then
    # Past validity dates need `openssl ca`, which wants a small database of its own.
    mkdir -p "ca-$1"
    : >"ca-$1/index.txt"
    printf '%s\n' "$ext" >"ca-$1/ext.cnf"
    cat >"ca-$1/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = ca-$1/index.txt
new_certs_dir = ca-$1
serial = ca-$1/serial
default_md = sha256
policy = any
[any]
commonName = supplied
CNF
    openssl rand -hex 8 >"ca-$1/serial"
    openssl ca -batch -config "ca-$1/ca.cnf" -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" -out "$1.pem" \
      -startdate "$4" -enddate "$5" -extfile "ca-$1/ext.cnf" -notext 2>/dev/null
    rm -rf "ca-$1"
  else
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 825 -sha256 -out "$1.pem" \
      -extfile <(printf '%s\n' "$ext") 2>/dev/null
  fi
}

here='IP:127.0.0.1,DNS:localhost'
ca ca "Vemo Test CA"
ca other-ca "Vemo Unrelated Test CA"
ca intermediate "Vemo Test Intermediate CA" ca
leaf leaf ca "$here"
leaf other-leaf other-ca "$here"
leaf expired-leaf ca "$here" 20200101000000Z 20200201000000Z
leaf wrong-host-leaf ca "DNS:wrong.example"
leaf intermediate-leaf intermediate "$here"
cat intermediate-leaf.pem intermediate.pem >intermediate-leaf-chain.pem
openssl x509 -in ca.pem -outform DER -out ca.der
rm -f ./*.csr ./*.srl
