#!/usr/bin/env bash
# Una carpeta compartida de verdad para las pruebas: Samba la sirve solo en 127.0.0.1 y
# smbnetfs (FUSE) la monta dos veces, como dos equipos de una oficina.
#
#   bash scripts/recurso_compartido.sh iniciar CARPETA   imprime las dos rutas de la misma carpeta compartida
#   bash scripts/recurso_compartido.sh parar CARPETA     desmonta, para el servidor y borra CARPETA
#   bash scripts/recurso_compartido.sh limpiar           lo mismo con cada una que una prueba interrumpida dejó
#
# Sale con 77 (y dice por qué en stderr) cuando esta máquina no puede servir o montar la carpeta.
set -euo pipefail

RECURSO=zunvela
OPCIONES_FUSE="${ZUNVELA_OPCIONES_FUSE-attr_timeout=0,entry_timeout=0,negative_timeout=0,direct_io}"

aviso() { printf 'recurso_compartido.sh: %s\n' "$*" >&2; }
no_se_puede() {
    aviso "$*"
    exit 77
}

desmontar() {
    if command -v fusermount3 >/dev/null 2>&1; then
        fusermount3 -u "$1" 2>/dev/null || fusermount3 -uz "$1" 2>/dev/null
    else
        fusermount -u "$1" 2>/dev/null || fusermount -uz "$1" 2>/dev/null
    fi
}

# esperar ORDEN...: hasta 10 s a que la orden se cumpla.
esperar() {
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

escucha() { ss -ltnH "sport = :$1" 2>/dev/null | grep -q .; }
visible() { [[ -d "$1" ]] && ls "$1" >/dev/null 2>&1; }

parar() {
    local dir="$1" m
    [[ -d "$dir" ]] || return 0
    for m in "$dir"/m1 "$dir"/m2; do
        if mountpoint -q "$m" 2>/dev/null; then
            desmontar "$m" || umount -l "$m" 2>/dev/null || true
        fi
    done
    if [[ -f "$dir/pid/smbd.pid" ]]; then
        local pid
        pid="$(cat "$dir/pid/smbd.pid")"
        if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 50); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -9 "$pid" 2>/dev/null || true
        fi
    fi
    rm -rf "$dir"
}

# Un puerto de 127.0.0.1 en el que nadie escucha aún: varias pruebas a la vez no chocan.
puerto_libre() {
    local p
    for _ in $(seq 40); do
        p=$((RANDOM % 30000 + 20000))
        if ! escucha "$p"; then
            printf '%s\n' "$p"
            return 0
        fi
    done
    return 1
}

iniciar() {
    local dir="$1" ip n
    for c in smbd smbnetfs ss mountpoint; do
        command -v "$c" >/dev/null 2>&1 || no_se_puede "falta «$c» (apt-get install samba smbnetfs fuse3 iproute2)"
    done
    [[ "$(id -u)" -eq 0 ]] || no_se_puede "hace falta ser root para servir Samba"
    [[ -c /dev/fuse && -w /dev/fuse ]] || no_se_puede "no hay /dev/fuse: esta máquina no puede montar FUSE"
    local puerto
    puerto="$(puerto_libre)" || no_se_puede "no hay ningún puerto libre en 127.0.0.1"
    # smbnetfs (libsmbclient) toma el puerto del nombre del servidor.
    ip="127.0.0.1:$puerto"

    mkdir -p "$dir"/{compartida,pid,lock,estado,cache,priv,registro,m1,m2,h1/.smb,h2/.smb}
    chmod 0777 "$dir/compartida"
    cat >"$dir/smb.conf" <<FIN
[global]
    workgroup = WORKGROUP
    server role = standalone server
    interfaces = 127.0.0.1/8
    bind interfaces only = yes
    smb ports = $puerto
    disable netbios = yes
    map to guest = Bad User
    guest account = root
    pid directory = $dir/pid
    lock directory = $dir/lock
    state directory = $dir/estado
    cache directory = $dir/cache
    private dir = $dir/priv
    log file = $dir/registro/smbd.log
    load printers = no
    printcap name = /dev/null
    disable spoolss = yes
[$RECURSO]
    path = $dir/compartida
    read only = no
    guest ok = yes
    force user = root
FIN
    smbd -D -s "$dir/smb.conf" || no_se_puede "smbd no arranca (ver $dir/registro/smbd.log)"
    esperar escucha "$puerto" || {
        parar "$dir"
        no_se_puede "smbd no escucha en $ip"
    }

    for n in 1 2; do
        # La caché de errores de smbnetfs, casi sin duración: repetía durante 3 s, a todo programa del montaje, el
        # error que un nombre dio una vez mientras otro equipo lo quitaba; un cliente SMB no hace eso.
        printf 'host %s WORKGROUP visible=true\nauth "%s" "guest" ""\nneg_cache_timeout 1\n' "$ip" "$ip" \
            >"$dir/h$n/.smb/smbnetfs.conf"
        printf '[global]\n    client min protocol = SMB2\n' >"$dir/h$n/.smb/smb.conf"
        chmod 0600 "$dir/h$n/.smb/smbnetfs.conf"
        # Sin las cachés del núcleo: cada montaje ve lo que hay en el servidor, como un cliente SMB coherente.
        if ! HOME="$dir/h$n" smbnetfs "$dir/m$n" -o "allow_other,$OPCIONES_FUSE" >"$dir/registro/smbnetfs$n.log" 2>&1; then
            parar "$dir"
            no_se_puede "smbnetfs no puede montar (¿FUSE permitido en esta máquina?)"
        fi
    done
    for n in 1 2; do
        esperar visible "$dir/m$n/$ip/$RECURSO" || {
            parar "$dir"
            no_se_puede "la carpeta compartida no aparece en el montaje $n"
        }
    done
    printf '%s\n%s\n' "$dir/m1/$ip/$RECURSO" "$dir/m2/$ip/$RECURSO"
}

case "${1:-}" in
iniciar)
    [[ -n "${2:-}" ]] || no_se_puede "uso: $0 iniciar CARPETA"
    iniciar "$2"
    ;;
parar)
    [[ -n "${2:-}" ]] || exit 2
    parar "$2"
    ;;
limpiar)
    # Nothing left over is no failure: the loop must not end on a false test.
    for d in "${TMPDIR:-/tmp}"/zunvela-recurso-*; do
        if [[ -f "$d/smb.conf" ]]; then
            parar "$d"
        fi
    done
    ;;
*)
    aviso "uso: $0 iniciar|parar CARPETA | limpiar"
    exit 2
    ;;
esac
