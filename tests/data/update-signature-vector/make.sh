#!/usr/bin/env bash
# How the update signature vector was made: with the OpenSSL command line
# alone, none of the project's code, so the release tool's signing and the
# loader's check are each held to an implementation they do not share. Run
# once; the outputs are checked in, and key.pem's public half is revoked
# (config/revoked-update-keys): it is in the repository.
set -euo pipefail
cd "$(dirname "$0")"
openssl genpkey -algorithm ed25519 -out key.pem
openssl pkey -in key.pem -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n' > public.hex
echo >> public.hex
# A stand-in plug-in: its version text is what the release tool signs.
printf 'MZ\x90\0a stand-in plug-in for the signature vector\0GRN-PLUGIN-VERSION 0.40.1461\0end\n' > plugin.bin
# The signed message: the header line written out by hand, then the raw
# SHA-512 digest of the file.
{ printf 'GRNSIG1 dll 0.40.1461\n'; openssl dgst -sha512 -binary plugin.bin; } > message.bin
{ printf 'GRNSIG1 dll 0.40.1461\n'; openssl pkeyutl -sign -inkey key.pem -rawin -in message.bin; } > plugin.bin.sig
rm message.bin
