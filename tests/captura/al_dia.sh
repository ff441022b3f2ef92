#!/bin/bash
# The committed screenshots against what the capture tool draws now:
#   al_dia.sh ZUNVELA_CAPTURA ZUNVELA_COMPARAR_CAPTURAS CARPETA_DE_CAPTURAS
set -euo pipefail
nuevas="$(mktemp -d)"
trap 'rm -rf "$nuevas"' EXIT
"$1" "$nuevas" >/dev/null
"$2" "$3" "$nuevas"
