#!/usr/bin/env bash
# Makes a CA for one run and a server certificate for HOST in DIR: ca.pem, ca.key, server.pem,
# server.key, and certs/ca-certificates.crt (the CA alone, as the bundle libcurl, OpenSSL and Qt
# read when it is mounted over /etc/ssl/certs).
# Usage: make_ca.sh DIR HOST
set -euo pipefail
dir="$1"
host="$2"
mkdir -p "$dir/certs"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=OstrevaneTestCA -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$host" > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf \
  -out server.pem 2>/dev/null
cp ca.pem certs/ca-certificates.crt
