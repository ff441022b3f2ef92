#!/usr/bin/env bash
# A program built with Debian's hardening: PIE, full RELRO (BIND_NOW), the stack protector and, unless built
# without optimisation, fortified libc calls.
#   bash tests/paquete/comprobar_endurecido.sh PROGRAMA [sin-fortify]
set -euo pipefail

programa="${1:?uso: comprobar_endurecido.sh PROGRAMA [sin-fortify]}"
fortify="${2:-con-fortify}"
fallos=0
falla() {
    printf 'FALLO: %s: %s\n' "$programa" "$*" >&2
    fallos=$((fallos + 1))
}

cabecera="$(readelf -hW "$programa")"
segmentos="$(readelf -lW "$programa")"
dinamica="$(readelf -dW "$programa")"
simbolos="$(readelf --dyn-syms -W "$programa" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')"

grep -qE 'Type:[[:space:]]+DYN' <<<"$cabecera" || falla "no es independiente de la posición (PIE)"
grep -q 'GNU_RELRO' <<<"$segmentos" || falla "sin RELRO"
grep -qE '\(FLAGS\)[[:space:]]+.*BIND_NOW|\(FLAGS_1\)[[:space:]]+.*NOW' <<<"$dinamica" ||
    falla "sin BIND_NOW: RELRO solo parcial"
grep -qx '__stack_chk_fail' <<<"$simbolos" || falla "sin protector de pila (__stack_chk_fail)"
if [[ "$fortify" == con-fortify ]]; then
    grep -qE '^__[a-z0-9_]+_chk$' <<<"$(grep -vx '__stack_chk_fail' <<<"$simbolos")" ||
        falla "sin funciones fortificadas (__*_chk): ¿falta _FORTIFY_SOURCE?"
fi

if ((fallos > 0)); then
    exit 1
fi
printf 'endurecido: %s\n' "$(basename "$programa")"
