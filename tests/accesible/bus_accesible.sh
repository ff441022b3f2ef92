#!/usr/bin/env bash
# bus_accesible.sh ORDEN [ARG...]: runs ORDEN as a screen reader's session would have it: a private session
# bus with the AT-SPI bus and registry on it, and Qt's bridge to them on, under the X server that
# tests/gui/servidor_x.sh starts around this script. ORDEN is tests/accesible/recorrido.py, which walks the
# program with pyatspi, or the GUI tests that need Qt's accessibility events. Without those tools it is
# skipped, or failed under ZUNVELA_SIN_OMITIR=1 (CI); with them, a case that finds no bus fails.
set -euo pipefail

(($#)) || { printf 'uso: bus_accesible.sh ORDEN [ARG...]\n' >&2; exit 2; }
aqui="$(cd "$(dirname "$0")" && pwd)"
lanzador=/usr/libexec/at-spi-bus-launcher
registro=/usr/libexec/at-spi2-registryd
python=/usr/bin/python3

faltan=()
command -v dbus-daemon >/dev/null || faltan+=(dbus-daemon)
command -v dbus-send >/dev/null || faltan+=(dbus-send)
[[ -x "$lanzador" && -x "$registro" ]] || faltan+=(at-spi2-core)
"$python" -c 'import pyatspi' 2>/dev/null || faltan+=(python3-pyatspi)
if ((${#faltan[@]})); then
    exec bash "$aqui/../omitir_o_fallar.sh" "sin ${faltan[*]} no se recorre el programa por el bus de accesibilidad"
fi

temporal="$(mktemp -d)"
sesion=""
bus_a11y=""
# Every process this script started, and those they started (the bus launcher starts the accessibility bus,
# which starts the registry), each stopped by its own pid, the youngest first.
descendientes() {
    local hijo
    for hijo in $(pgrep -P "$1" 2>/dev/null || true); do
        descendientes "$hijo"
        printf '%s\n' "$hijo"
    done
}
terminar() {
    local p todos=()
    for p in $bus_a11y $sesion; do
        mapfile -t -O "${#todos[@]}" todos < <(descendientes "$p")
        todos+=("$p")
    done
    for p in "${todos[@]}"; do
        kill "$p" 2>/dev/null || true
    done
    for p in $bus_a11y $sesion; do
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$temporal"
}
trap terminar EXIT

# A session bus that starts nothing by itself: the bus launcher is started here, so that it is ours to stop.
cat >"$temporal/sesion.conf" <<'FIN'
<busconfig>
  <type>session</type>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
FIN
dbus-daemon --config-file="$temporal/sesion.conf" --nofork --nopidfile --address="unix:path=$temporal/sesion" \
    --print-address=3 3>"$temporal/direccion" 2>"$temporal/registro_sesion" &
sesion=$!
for _ in $(seq 100); do
    [[ -s "$temporal/direccion" ]] && break
    sleep 0.05
done
DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$temporal/direccion")"
export DBUS_SESSION_BUS_ADDRESS

"$lanzador" --launch-immediately 2>"$temporal/registro_lanzador" &
bus_a11y=$!
listo=""
for _ in $(seq 100); do
    if dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1; then
        listo=1
        break
    fi
    sleep 0.05
done
if [[ -z "$listo" ]]; then
    printf 'bus_accesible.sh: el bus de accesibilidad no arrancó\n' >&2
    exit 1
fi

mkdir -p "$temporal/casa"
export HOME="$temporal/casa" TMPDIR="$temporal"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 ZUNVELA_SIN_OMITIR=1
# In the foreground but not exec'd: the buses are stopped once it ends.
status=0
"$@" || status=$?
exit "$status"
