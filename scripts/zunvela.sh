#!/usr/bin/env bash
# Instala lo que falte (Debian 12), compila ZunVELA en build/ y lo arranca, pasa las pruebas o mide el rendimiento.
#
#   bash scripts/zunvela.sh iniciar       compila y arranca el programa
#   bash scripts/zunvela.sh pruebas       compila y pasa todas las pruebas con ctest
#   bash scripts/zunvela.sh rendimiento   compila y ejecuta las mediciones (build/bench/zunvela_bench*)
#
# Nunca borra build/: la carpeta de datos de una compilación propia vive en build/datos.
set -euo pipefail

RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
COMPILACION="$RAIZ/build"

PAQUETES=(
    g++ cmake ninja-build pkgconf clang-format
    qt6-base-dev libssl-dev libicu-dev nlohmann-json3-dev
    libzip-dev zipcmp zipmerge ziptool
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-open-sans fonts-inconsolata fonts-dejavu-core fonts-noto-color-emoji
)

aviso() { printf 'zunvela.sh: %s\n' "$*" >&2; }

paquetes_faltantes() {
    local instalados p
    # Una sola consulta: los paquetes desconocidos no salen en la lista y cuentan como ausentes.
    instalados=" $(dpkg-query -W -f='${Package} ${Status}\n' "${PAQUETES[@]}" 2>/dev/null |
        awk '$NF == "installed" { printf "%s ", $1 }' || true)"
    for p in "${PAQUETES[@]}"; do
        [[ "$instalados" == *" $p "* ]] || printf '%s\n' "$p"
    done
}

instalar() {
    if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
        aviso "no es un sistema Debian: instala a mano ${PAQUETES[*]}"
        return 0
    fi
    local faltan
    mapfile -t faltan < <(paquetes_faltantes)
    ((${#faltan[@]} == 0)) && return 0

    local como=()
    if [[ "$(id -u)" -ne 0 ]]; then
        if ! command -v sudo >/dev/null 2>&1; then
            aviso "faltan paquetes y no hay sudo; como administrador ejecuta: apt-get install ${faltan[*]}"
            exit 1
        fi
        como=(sudo)
    fi
    aviso "instalando los paquetes que faltan: ${faltan[*]}"
    "${como[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${como[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${faltan[@]}"
}

compilar() {
    # Se configura solo la primera vez; después Ninja vuelve a llamar a CMake si cambia algún CMakeLists.txt.
    if [[ ! -f "$COMPILACION/build.ninja" ]]; then
        cmake -S "$RAIZ" -B "$COMPILACION" -G Ninja
    fi
    cmake --build "$COMPILACION"
}

sin_pantalla() {
    # Las pruebas de Qt no abren ventanas: van fuera de pantalla salvo que se pida otra cosa.
    export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
    if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
        XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/zunvela-runtime-$(id -u)"
    fi
    export XDG_RUNTIME_DIR
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 0700 "$XDG_RUNTIME_DIR"
}

uso() {
    cat >&2 <<'FIN'
Uso: bash scripts/zunvela.sh ORDEN
  iniciar       instala lo que falte, compila y arranca ZunVELA
  pruebas       instala lo que falte, compila y pasa todas las pruebas (ctest)
  rendimiento   instala lo que falte, compila y ejecuta las mediciones
FIN
    exit 2
}

orden="${1:-}"
shift || true
case "$orden" in
iniciar)
    instalar
    compilar
    exec "$COMPILACION/zunvela"
    ;;
pruebas)
    instalar
    compilar
    sin_pantalla
    exec ctest --test-dir "$COMPILACION" --output-on-failure -j "$(nproc)" "$@"
    ;;
rendimiento)
    instalar
    compilar
    "$COMPILACION/bench/zunvela_bench" "$@"
    exec "$COMPILACION/bench/zunvela_bench_lista" "$@"
    ;;
*)
    uso
    ;;
esac
