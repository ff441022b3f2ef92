#!/usr/bin/env bash
# The core (crypto/ and store/) sits under the window and the program's start: none of its files may include
# anything of ui/ or app/, and the core library is built from its own folders only.
#
#   comprobar_capas.sh RAIZ [FUENTE_DEL_NUCLEO...]
set -euo pipefail

raiz="$1"
shift
fallos=0

while IFS= read -r linea; do
    printf 'comprobar_capas.sh: el núcleo incluye una capa de encima: %s\n' "${linea#"$raiz"/}" >&2
    fallos=1
done < <(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](\.\./)*(ui|app)/' "$raiz/crypto" "$raiz/store" || true)

for fuente in "$@"; do
    relativa="${fuente#"$raiz"/}"
    case "$relativa" in
    crypto/* | store/*) ;;
    *)
        printf 'comprobar_capas.sh: la biblioteca del núcleo compila %s\n' "$relativa" >&2
        fallos=1
        ;;
    esac
done

exit "$fallos"
