#!/usr/bin/env bash
# Makes the key material of the tests in the build folder: a test CA, a server certificate for
# localhost and 127.0.0.1, client identities in PKCS#12 files (modern, legacy RC2, no password),
# a second, untrusted CA with its own client, and a server certificate for another host name
# (wrong.example) to test host-name checks. Nothing of it is ever committed.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
[[ -f done && -f wrong-host.pem ]] && exit 0
export PASS=quarrow-test   # password of the test .p12 files, made here and used by the tests only

cat > ext-server.cnf <<'CNF'
basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
CNF
cat > ext-wrong-host.cnf <<'CNF'
basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:wrong.example
CNF
cat > ext-client.cnf <<'CNF'
basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=clientAuth
CNF

make_ca() { # name subject
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 -subj "$2" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
make_leaf() { # name subject ca ext
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -out "$1.pem" -days 3650 \
        -extfile "$4" 2>/dev/null
    rm -f "$1.csr"
}

make_ca ca "/CN=quarrow test CA"
make_ca other-ca "/CN=quarrow untrusted CA"
make_leaf server "/CN=localhost" ca ext-server.cnf
make_leaf wrong-host "/CN=wrong.example" ca ext-wrong-host.cnf
make_leaf client "/CN=quarrow test client" ca ext-client.cnf
make_leaf other-client "/CN=quarrow untrusted client" other-ca ext-client.cnf

openssl pkcs12 -export -inkey client.key -in client.pem -out client.p12 -passout env:PASS
openssl pkcs12 -export -legacy -inkey client.key -in client.pem -out client-legacy.p12 -passout env:PASS
openssl pkcs12 -export -inkey client.key -in client.pem -out client-nopass.p12 -passout pass:
openssl pkcs12 -export -inkey other-client.key -in other-client.pem -out other-client.p12 -passout env:PASS
openssl x509 -in ca.pem -outform DER -out ca.der
cat ca.pem other-ca.pem server.pem > bundle3.pem
echo "$PASS" > p12-password
touch done
