#!/usr/bin/env bash
# omitir_o_fallar.sh MOTIVO: stands for a test this machine cannot run. Skipped (77) as anywhere else, failed
# under ZUNVELA_SIN_OMITIR=1, like tests/entorno_prueba.hpp.
if [[ "${ZUNVELA_SIN_OMITIR:-}" == 1 ]]; then
    printf 'no se puede omitir (ZUNVELA_SIN_OMITIR=1): %s\n' "$1" >&2
    exit 1
fi
printf 'omitida: %s\n' "$1" >&2
exit 77
