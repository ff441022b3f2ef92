#!/usr/bin/env bash
# Instala lo que falte (Debian 12), compila ZunVELA y lo arranca, pasa las pruebas o mide el rendimiento.
#
#   bash scripts/zunvela.sh iniciar       compila solo el programa, lo instala en ZunVELA/ y lo arranca
#   bash scripts/zunvela.sh pruebas       compila (build/) y pasa todas las pruebas con ctest
#   bash scripts/zunvela.sh rendimiento   compila y ejecuta las mediciones (build/bench/zunvela_bench*)
#   bash scripts/zunvela.sh paquete       compila el programa y hace el paquete (build-programa/paquete/)
#   bash scripts/zunvela.sh tipo TIPO     compila con CMAKE_BUILD_TYPE=TIPO en build-tipo/ y pasa las pruebas
#   bash scripts/zunvela.sh tipo TIPO clang   lo mismo con clang en build-clang-tipo/
#   bash scripts/zunvela.sh sanitizadores pasa todas las pruebas compiladas con ASan y UBSan (build-san/)
#   bash scripts/zunvela.sh fuzz [SEG [SEM]] compila los fuzzers (clang, build-fuzz/) y pasa SEG s cada uno
#
# Las compilaciones de desarrollo (todas menos iniciar y paquete) tratan los avisos como errores.
# La carpeta de datos del programa arrancado con iniciar es ZunVELA/datos, fuera de toda carpeta build*.
set -euo pipefail

RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
COMPILACION="$RAIZ/build"
PROGRAMA="$RAIZ/build-programa"
INSTALADO="$RAIZ/ZunVELA"

# Para compilar y ejecutar el programa: todas las órdenes.
PAQUETES_PROGRAMA=(
    g++ cmake ninja-build pkgconf
    qt6-base-dev libssl-dev libicu-dev nlohmann-json3-dev libsimdjson-dev libzip-dev libcsv-dev libzxing-dev
    fonts-open-sans fonts-inconsolata fonts-dejavu-core fonts-noto-color-emoji
    qt6-translations-l10n
)
# Para hacer el paquete Debian (dpkg-shlibdeps, file).
PAQUETES_PAQUETE=(dpkg-dev file)
# Para las pruebas sobre una carpeta compartida de red de verdad (scripts/recurso_compartido.sh).
PAQUETES_RECURSO=(samba smbnetfs fuse3 iproute2)
# Para las pruebas de la selección primaria de X11, bajo un servidor X propio (tests/gui/servidor_x.sh).
PAQUETES_X11=(xvfb xclip)
# Para las pruebas de dos equipos sobre una carpeta sincronizada por Syncthing (tests/sincronia/banco.py).
PAQUETES_SINCRONIA=(syncthing python3)
# Para las pruebas sobre el bus de accesibilidad, bajo ese servidor X (tests/accesible/bus_accesible.sh).
PAQUETES_ACCESIBLE=(dbus-daemon dbus-bin at-spi2-core python3-pyatspi procps)
# Para las pruebas y las mediciones; la prueba del paquete también lo pasa por lintian y appstreamcli.
PAQUETES_PRUEBAS=(
    libgtest-dev libgmock-dev libbenchmark-dev
    "${PAQUETES_PAQUETE[@]}" lintian appstream "${PAQUETES_RECURSO[@]}" "${PAQUETES_X11[@]}"
    "${PAQUETES_SINCRONIA[@]}" "${PAQUETES_ACCESIBLE[@]}"
)
# Para las pruebas con sanitizadores (sin las del paquete ni las mediciones).
PAQUETES_SANITIZADORES=(libgtest-dev libgmock-dev "${PAQUETES_RECURSO[@]}" "${PAQUETES_X11[@]}"
    "${PAQUETES_SINCRONIA[@]}" "${PAQUETES_ACCESIBLE[@]}")
# Para compilar con clang; los fuzzers también necesitan libFuzzer y sus sanitizadores.
PAQUETES_CLANG=(clang)
PAQUETES_FUZZ=("${PAQUETES_CLANG[@]}" libclang-rt-14-dev)

# Las compilaciones de desarrollo: un aviso nuevo del compilador es un error que arreglar.
DESARROLLO=(-DZUNVELA_WERROR=ON)

aviso() { printf 'zunvela.sh: %s\n' "$*" >&2; }

paquetes_faltantes() {
    local instalados p
    # Una sola consulta: los paquetes desconocidos no salen en la lista y cuentan como ausentes.
    instalados=" $(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
        awk '$NF == "installed" { printf "%s ", $1 }' || true)"
    for p in "$@"; do
        [[ "$instalados" == *" $p "* ]] || printf '%s\n' "$p"
    done
}

# instalar PAQUETE...: instala los que falten de los dados.
instalar() {
    if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
        aviso "no es un sistema Debian: instala a mano $*"
        return 0
    fi
    local faltan
    mapfile -t faltan < <(paquetes_faltantes "$@" | sort -u)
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

# Tantas compilaciones a la vez como núcleos, y no más de las que caben en la memoria libre: con los
# sanitizadores cada una pasa de 1 GiB y, con todos los núcleos, el sistema llegó a matar alguna.
trabajos_de_compilacion() {
    local nucleos libre_kib por_memoria
    nucleos="$(nproc)"
    libre_kib="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)"
    if [[ "$libre_kib" =~ ^[0-9]+$ ]]; then
        por_memoria=$((libre_kib / (1536 * 1024)))
        ((por_memoria < nucleos)) && nucleos="$por_memoria"
    fi
    ((nucleos < 1)) && nucleos=1
    printf '%s\n' "$nucleos"
}

# compilar CARPETA [-DOPCION=VALOR...]: configura la primera vez, o cuando una opción ZUNVELA_* o el tipo de
# compilación dados no son los de la caché; si no, Ninja llama a CMake cuando cambia un CMakeLists.txt.
compilar() {
    local carpeta="$1" opcion nombre valor configurar=0
    shift
    if [[ ! -f "$carpeta/build.ninja" || ! -f "$carpeta/CMakeCache.txt" ]]; then
        configurar=1
    else
        for opcion in "$@"; do
            nombre="${opcion#-D}"
            valor="${nombre#*=}"
            nombre="${nombre%%=*}"
            [[ "$nombre" == ZUNVELA_* || "$nombre" == CMAKE_BUILD_TYPE ]] || continue
            grep -qxF -e "$nombre:BOOL=$valor" -e "$nombre:STRING=$valor" "$carpeta/CMakeCache.txt" ||
                configurar=1
        done
    fi
    if ((configurar)); then
        cmake -S "$RAIZ" -B "$carpeta" -G Ninja "$@"
    fi
    cmake --build "$carpeta" -j "$(trabajos_de_compilacion)"
}

# Solo el programa: ni pruebas ni mediciones, sin tratar los avisos como errores.
compilar_programa() {
    compilar "$PROGRAMA" -DZUNVELA_TESTS=OFF -DZUNVELA_BENCH=OFF -DZUNVELA_WERROR=OFF
}

# El programa, las pruebas y las mediciones en build/.
compilar_pruebas() {
    compilar "$COMPILACION" "${DESARROLLO[@]}" -DZUNVELA_TESTS=ON -DZUNVELA_BENCH=ON
}

# Una copia fuera de build*: la carpeta de datos, junto al ejecutable, sobrevive a rm -rf build*.
instalar_programa() {
    mkdir -p "$INSTALADO"
    install -m 0755 "$PROGRAMA/zunvela" "$INSTALADO/zunvela"
    if [[ -d "$RAIZ/build/datos" && ! -e "$INSTALADO/datos" ]]; then
        aviso "build/datos tiene datos de una versión anterior; para seguir con ellos, con ZunVELA cerrado:"
        aviso "  mv '$RAIZ/build/datos' '$INSTALADO/datos'"
    fi
}

# Cualquier informe de ASan, LSan o UBSan termina el programa con error.
opciones_sanitizadores() {
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
}

# Semillas fijas: con las mismas semillas y el mismo corpus cada fuzzer sigue el mismo camino, así que un
# fallo se reproduce y un cambio ajeno no tropieza por azar con un hallazgo nuevo.
pasar_fuzzers() {
    local segundos="${1:-60}" semilla="${2:-1}" destino="$RAIZ/build-fuzz" objetivo fallidos=() n=0
    [[ "$segundos" =~ ^[1-9][0-9]*$ ]] || {
        aviso "fuzz: los segundos han de ser un número entero positivo"
        exit 2
    }
    [[ "$semilla" =~ ^[1-9][0-9]{0,8}$ ]] || {
        aviso "fuzz: la semilla ha de ser un número entero positivo"
        exit 2
    }
    compilar "$destino" -DCMAKE_CXX_COMPILER=clang++ -DZUNVELA_FUZZ=ON "${DESARROLLO[@]}"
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
    for objetivo in usuarios boveda config b64 copia importacion; do
        local aleatoria=$((semilla + n))
        n=$((n + 1))
        cp -r "$RAIZ/fuzz/semillas/$objetivo" "$tmp/corpus-$objetivo"
        mkdir -p "$tmp/trabajo-$objetivo"
        aviso "fuzz_$objetivo: $segundos s, -seed=$aleatoria"
        if ! TMPDIR="$tmp/trabajo-$objetivo" "$destino/fuzz/fuzz_$objetivo" -seed="$aleatoria" \
            -max_total_time="$segundos" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$destino/hallazgos/fuzz_$objetivo-" "$tmp/corpus-$objetivo" \
            >"$tmp/registro-$objetivo" 2>&1; then
            tail -n 60 "$tmp/registro-$objetivo" >&2
            fallidos+=("fuzz_$objetivo")
        fi
        grep -E '^Done [0-9]+ runs' "$tmp/registro-$objetivo" | sed "s/^/fuzz_$objetivo: /" >&2 || true
    done
    if ((${#fallidos[@]} > 0)); then
        aviso "fallaron ${fallidos[*]}; las entradas que lo provocan están en $destino/hallazgos/"
        aviso "la misma búsqueda se repite con: bash scripts/zunvela.sh fuzz $segundos $semilla"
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
  iniciar       instala lo que falte, compila solo el programa, lo instala en ZunVELA/ y lo arranca
  pruebas       instala lo que falte, compila y pasa todas las pruebas (ctest)
  rendimiento   instala lo que falte, compila y ejecuta las mediciones
  paquete       instala lo que falte, compila el programa y hace el paquete Debian
                (build-programa/paquete/zunvela_*.deb)
  tipo TIPO [clang]
                compila en build-TIPO/ con CMAKE_BUILD_TYPE=TIPO (Debug, Release, RelWithDebInfo o
                MinSizeRel) y pasa todas las pruebas; con clang, en build-clang-TIPO/ y con clang++
  sanitizadores compila en build-san/ con ASan y UBSan y pasa todas las pruebas
  fuzz [SEG [SEMILLA]]
                compila los fuzzers en build-fuzz/ (clang) y pasa cada uno SEG segundos (60) con las
                semillas SEMILLA, SEMILLA+1… (1)
FIN
    exit 2
}

orden="${1:-}"
shift || true
case "$orden" in
iniciar)
    instalar "${PAQUETES_PROGRAMA[@]}"
    compilar_programa
    instalar_programa
    exec "$INSTALADO/zunvela"
    ;;
pruebas)
    instalar "${PAQUETES_PROGRAMA[@]}" "${PAQUETES_PRUEBAS[@]}"
    compilar_pruebas
    sin_pantalla
    exec ctest --test-dir "$COMPILACION" --output-on-failure -j "$(nproc)" "$@"
    ;;
rendimiento)
    instalar "${PAQUETES_PROGRAMA[@]}" "${PAQUETES_PRUEBAS[@]}"
    compilar_pruebas
    "$COMPILACION/bench/zunvela_bench" "$@"
    exec "$COMPILACION/bench/zunvela_bench_ventana" "$@"
    ;;
paquete)
    instalar "${PAQUETES_PROGRAMA[@]}" "${PAQUETES_PAQUETE[@]}"
    compilar_programa
    cpack --config "$PROGRAMA/CPackConfig.cmake" -B "$PROGRAMA/paquete"
    deb="$(ls -t "$PROGRAMA"/paquete/*.deb | head -n 1)"
    printf '\nPaquete: %s\nSe instala con: sudo apt install %s\n' "$deb" "$deb"
    ;;
tipo)
    tipo="${1:-}"
    shift || true
    case "$tipo" in
    Debug | Release | RelWithDebInfo | MinSizeRel) ;;
    *) uso ;;
    esac
    compilador=()
    carpeta="$RAIZ/build-${tipo,,}"
    if [[ "${1:-}" == clang ]]; then
        shift
        instalar "${PAQUETES_CLANG[@]}"
        compilador=(-DCMAKE_CXX_COMPILER=clang++)
        carpeta="$RAIZ/build-clang-${tipo,,}"
    fi
    instalar "${PAQUETES_PROGRAMA[@]}" "${PAQUETES_PRUEBAS[@]}"
    compilar "$carpeta" "${DESARROLLO[@]}" "${compilador[@]}" -DCMAKE_BUILD_TYPE="$tipo" -DZUNVELA_TESTS=ON \
        -DZUNVELA_BENCH=ON
    sin_pantalla
    exec ctest --test-dir "$carpeta" --output-on-failure -j "$(nproc)" "$@"
    ;;
sanitizadores)
    instalar "${PAQUETES_PROGRAMA[@]}" "${PAQUETES_SANITIZADORES[@]}"
    opciones_sanitizadores
    compilar "$RAIZ/build-san" "${DESARROLLO[@]}" -DZUNVELA_SANITIZE=ON -DZUNVELA_BENCH=OFF
    sin_pantalla
    exec ctest --test-dir "$RAIZ/build-san" --output-on-failure -j "$(nproc)" "$@"
    ;;
fuzz)
    instalar "${PAQUETES_PROGRAMA[@]}" "${PAQUETES_FUZZ[@]}"
    pasar_fuzzers "$@"
    ;;
*)
    uso
    ;;
esac
