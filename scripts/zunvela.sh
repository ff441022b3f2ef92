#!/usr/bin/env bash
# Instala lo que falte (Debian 12), compila ZunVELA en build/ y lo arranca, pasa las pruebas o mide el rendimiento.
#
#   bash scripts/zunvela.sh iniciar       compila y arranca el programa
#   bash scripts/zunvela.sh pruebas       compila y pasa todas las pruebas con ctest
#   bash scripts/zunvela.sh rendimiento   compila y ejecuta las mediciones (build/bench/zunvela_bench*)
#   bash scripts/zunvela.sh paquete       compila y hace el paquete Debian en build/paquete/
#   bash scripts/zunvela.sh sanitizadores pasa todas las pruebas compiladas con ASan y UBSan (build-san/)
#   bash scripts/zunvela.sh fuzz [SEG]    compila los fuzzers con clang (build-fuzz/) y pasa SEG segundos cada uno
#
# Nunca borra build/: la carpeta de datos de una compilación propia vive en build/datos.
set -euo pipefail

RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
COMPILACION="$RAIZ/build"

PAQUETES=(
    g++ cmake ninja-build pkgconf clang-format
    qt6-base-dev libssl-dev libicu-dev nlohmann-json3-dev
    libzip-dev zipcmp zipmerge ziptool libcsv-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-open-sans fonts-inconsolata fonts-dejavu-core fonts-noto-color-emoji
    qt6-translations-l10n
    dpkg-dev file
    clang libclang-rt-14-dev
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

# Una compilación aparte, configurada la primera vez con las opciones dadas.
compilar_aparte() {
    local carpeta="$1"
    shift
    if [[ ! -f "$carpeta/build.ninja" ]]; then
        cmake -S "$RAIZ" -B "$carpeta" -G Ninja "$@"
    fi
    cmake --build "$carpeta"
}

# Cualquier informe de ASan, LSan o UBSan termina el programa con error.
opciones_sanitizadores() {
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
}

pasar_fuzzers() {
    local segundos="${1:-60}" destino="$RAIZ/build-fuzz" objetivo fallidos=()
    [[ "$segundos" =~ ^[1-9][0-9]*$ ]] || {
        aviso "fuzz: los segundos han de ser un número entero positivo"
        exit 2
    }
    compilar_aparte "$destino" -DCMAKE_CXX_COMPILER=clang++ -DZUNVELA_FUZZ=ON
    # Las semillas se copian: lo que el fuzzer añade al corpus no ensucia el repositorio. En memoria si se
    # puede, que cada entrada escribe y sincroniza archivos.
    if [[ -d /dev/shm && -w /dev/shm ]]; then
        TEMPORAL_FUZZ="$(mktemp -d /dev/shm/zunvela-fuzz.XXXXXX)"
    else
        TEMPORAL_FUZZ="$(mktemp -d)"
    fi
    trap 'rm -rf "$TEMPORAL_FUZZ"' EXIT
    local tmp="$TEMPORAL_FUZZ"
    mkdir -p "$destino/hallazgos"
    for objetivo in usuarios boveda config b64 copia; do
        cp -r "$RAIZ/fuzz/semillas/$objetivo" "$tmp/corpus-$objetivo"
        mkdir -p "$tmp/trabajo-$objetivo"
        aviso "fuzz_$objetivo: $segundos s"
        if ! TMPDIR="$tmp/trabajo-$objetivo" "$destino/fuzz/fuzz_$objetivo" -max_total_time="$segundos" \
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$destino/hallazgos/fuzz_$objetivo-" "$tmp/corpus-$objetivo" \
            >"$tmp/registro-$objetivo" 2>&1; then
            tail -n 60 "$tmp/registro-$objetivo" >&2
            fallidos+=("fuzz_$objetivo")
        fi
        grep -E '^Done [0-9]+ runs' "$tmp/registro-$objetivo" | sed "s/^/fuzz_$objetivo: /" >&2 || true
    done
    if ((${#fallidos[@]} > 0)); then
        aviso "fallaron ${fallidos[*]}; las entradas que lo provocan están en $destino/hallazgos/"
        exit 1
    fi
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
  paquete       instala lo que falte, compila y hace el paquete Debian (build/paquete/zunvela_*.deb)
  sanitizadores compila en build-san/ con ASan y UBSan y pasa todas las pruebas
  fuzz [SEG]    compila los fuzzers en build-fuzz/ (clang) y pasa cada uno SEG segundos (60)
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
paquete)
    instalar
    compilar
    cpack --config "$COMPILACION/CPackConfig.cmake" -B "$COMPILACION/paquete"
    deb="$(ls -t "$COMPILACION"/paquete/*.deb | head -n 1)"
    printf '\nPaquete: %s\nSe instala con: sudo apt install %s\n' "$deb" "$deb"
    ;;
sanitizadores)
    instalar
    opciones_sanitizadores
    compilar_aparte "$RAIZ/build-san" -DZUNVELA_SANITIZE=ON -DZUNVELA_BENCH=OFF
    sin_pantalla
    exec ctest --test-dir "$RAIZ/build-san" --output-on-failure -j "$(nproc)" "$@"
    ;;
fuzz)
    instalar
    pasar_fuzzers "$@"
    ;;
*)
    uso
    ;;
esac
