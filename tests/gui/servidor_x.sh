#!/usr/bin/env bash
# servidor_x.sh ORDEN [ARG...]: runs ORDEN under a private Xvfb, with no display needed around it (CI runs as
# root with none) and nothing of the desktop's used. The server picks a free display number itself
# (-displayfd), so several runs at once on one machine never race for the same one, as a guessed number
# (xvfb-run -a) can.
set -euo pipefail

temporal="$(mktemp -d)"
servidor=""
terminar() {
    if [[ -n "$servidor" ]]; then
        kill "$servidor" 2>/dev/null || true
        wait "$servidor" 2>/dev/null || true
    fi
    rm -rf "$temporal"
}
trap terminar EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$temporal/pantalla" 2>"$temporal/registro" &
servidor=$!
for _ in $(seq 100); do
    [[ -s "$temporal/pantalla" ]] && break
    kill -0 "$servidor" 2>/dev/null || break
    sleep 0.1
done
numero="$(tr -dc '0-9' <"$temporal/pantalla")"
if [[ -z "$numero" ]]; then
    printf 'servidor_x.sh: Xvfb no arrancó\n' >&2
    cat "$temporal/registro" >&2
    exit 1
fi

# Nor the desktop's session bus: what runs here talks to no desktop service, and without any bus libdbus's
# attempt to start one leaks (the sanitizer build reports it).
DISPLAY=":$numero" DBUS_SESSION_BUS_ADDRESS="disabled:" "$@"
