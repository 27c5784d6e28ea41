#!/usr/bin/env bash
# Writes src/DBRootCertificates.cpp, the compiled-in texts of the pinned roots, from the PEM files
# of tests/data/pinned-roots (one certificate each, in table order by file name). Each text is the
# base64 of the DER bytes in groups of 80 characters separated by four blanks.
#
#   dropbox/tools/make_root_certificates.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/src/DBRootCertificates.cpp
{
  printf '// Written by dropbox/tools/make_root_certificates.sh from tests/data/pinned-roots; do not edit.\n'
  printf '#include "DBRootCertificates_p.h"\n\nnamespace vemo::detail {\n\nconst std::array<const char*, 18> kRootCertificateTexts = {\n'
  for pem in "$here"/tests/data/pinned-roots/*.pem; do
    printf '    // %s\n' "$(basename "$pem")"
    openssl x509 -in "$pem" -outform DER | base64 -w0 | fold -w80 | awk 'BEGIN { ORS = "" } { if (NR > 1) print "    "; print }' |
      fold -w96 | sed 's/^/    "/; s/$/"/'
    printf ',\n'
  done
  printf '};\n\n} // namespace vemo::detail\n'
} >"$out"
echo "wrote $out"
