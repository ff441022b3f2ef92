#!/usr/bin/env bash
# A distribution that builds with a stronger _FORTIFY_SOURCE (Debian and others give 3) keeps it: the hardening
# adds level 2 only when nothing stronger was given. Configures a Release build and reads its compile lines.
#   bash tests/paquete/comprobar_fortify.sh FUENTES
set -euo pipefail

fuentes="${1:?uso: comprobar_fortify.sh FUENTES}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fallos=0

# The levels the hardened compile lines end with (the last -D wins), each once.
nivel_final() {
    grep -E '^ *FLAGS = .*-U_FORTIFY_SOURCE' "$1/build.ninja" |
        awk '{ n = ""; for (i = 1; i <= NF; i++) if ($i ~ /^-D_FORTIFY_SOURCE=/) { n = $i; sub(/.*=/, "", n) }
               print n }' | sort -u | paste -sd' '
}

for caso in "3:-D_FORTIFY_SOURCE=3" "2:" "2:-D_FORTIFY_SOURCE=1"; do
    esperado="${caso%%:*}"
    banderas="${caso#*:}"
    carpeta="$tmp/b$esperado${banderas//[^0-9]/}"
    if ! env -u CPPFLAGS cmake -S "$fuentes" -B "$carpeta" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DZUNVELA_TESTS=OFF -DZUNVELA_BENCH=OFF "-DCMAKE_CXX_FLAGS=$banderas" >"$tmp/cmake.log" 2>&1; then
        cat "$tmp/cmake.log" >&2
        printf 'FALLO: no se pudo configurar con «%s»\n' "$banderas" >&2
        exit 1
    fi
    obtenido="$(nivel_final "$carpeta")"
    if [[ "$obtenido" != "$esperado" ]]; then
        printf 'FALLO: con «%s» se compila con _FORTIFY_SOURCE=%s, no %s\n' "$banderas" "$obtenido" "$esperado" >&2
        fallos=$((fallos + 1))
    fi
done
((fallos == 0)) || exit 1
printf 'fortify: se conserva el nivel más fuerte dado\n'
