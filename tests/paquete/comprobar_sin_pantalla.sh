#!/usr/bin/env bash
# With DISPLAY naming an X server that does not answer, the program says so in Spanish and ends with 1, as its
# manual page promises, instead of Qt's abort.
#   bash tests/paquete/comprobar_sin_pantalla.sh PROGRAMA
set -uo pipefail

programa="${1:?uso: comprobar_sin_pantalla.sh PROGRAMA}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# A display number nobody listens on, and no other way to a screen.
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:87 XAUTHORITY=/dev/null HOME="$tmp" \
    timeout 60 "$programa" >"$tmp/salida" 2>&1
codigo=$?
if [[ $codigo -ne 1 ]] || ! grep -q 'ZunVELA necesita una sesión gráfica' "$tmp/salida"; then
    printf 'FALLO: sin servidor gráfico terminó con %s y dijo:\n' "$codigo" >&2
    cat "$tmp/salida" >&2
    exit 1
fi
printf 'sin pantalla: aviso en español y código 1\n'
