#!/usr/bin/env bash
# The Debian package builds from a build folder, holds the program (stripped and hardened), its menu entry,
# icons, manual page, AppStream entry, copyright and changelog and nothing else, depends on the libraries and
# fonts the program needs, and lintian finds neither errors nor warnings in it.
#   bash tests/paquete/comprobar_paquete.sh CARPETA_DE_COMPILACION [sin-fortify]
set -euo pipefail

compilacion="${1:?uso: comprobar_paquete.sh CARPETA_DE_COMPILACION [sin-fortify]}"
fortify="${2:-con-fortify}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
unset SOURCE_DATE_EPOCH
fallos=0
falla() {
    printf 'FALLO: %s\n' "$*" >&2
    fallos=$((fallos + 1))
}

if ! cpack --config "$compilacion/CPackConfig.cmake" -G DEB -B "$tmp/salida" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log" >&2
    falla "cpack no pudo hacer el paquete"
    exit 1
fi
paquetes=("$tmp"/salida/*.deb)
if [[ ${#paquetes[@]} -ne 1 || ! -f "${paquetes[0]}" ]]; then
    ls -la "$tmp/salida" >&2
    falla "se esperaba un .deb y hay ${#paquetes[@]}"
    exit 1
fi
deb="${paquetes[0]}"

# The files, exactly.
archivos="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)"
esperados="$(printf '%s\n' \
    ./usr/bin/zunvela \
    ./usr/share/applications/zunvela.desktop \
    ./usr/share/doc/zunvela/changelog.gz \
    ./usr/share/doc/zunvela/copyright \
    ./usr/share/man/man1/zunvela.1.gz \
    ./usr/share/metainfo/org.zunvela.zunvela.metainfo.xml \
    ./usr/share/icons/hicolor/256x256/apps/zunvela.png \
    ./usr/share/icons/hicolor/48x48/apps/zunvela.png \
    ./usr/share/icons/hicolor/scalable/apps/zunvela.svg | sort)"
if [[ "$archivos" != "$esperados" ]]; then
    falla "el paquete no tiene los archivos esperados:"
    diff <(printf '%s\n' "$esperados") <(printf '%s\n' "$archivos") >&2 || true
fi

dpkg-deb -x "$deb" "$tmp/raiz"
[[ -x "$tmp/raiz/usr/bin/zunvela" ]] || falla "usr/bin/zunvela no es ejecutable"
file -b "$tmp/raiz/usr/bin/zunvela" | grep -q '^ELF' || falla "usr/bin/zunvela no es un ejecutable ELF"
programa="$tmp/raiz/usr/bin/zunvela"
file -b "$programa" | grep -q ', stripped' || falla "usr/bin/zunvela no está pelado: $(file -b "$programa")"
secciones="$(readelf -SW "$programa")"
for seccion in .comment .note .symtab .debug_info; do
    ! grep -qF " $seccion " <<<"$secciones" || falla "usr/bin/zunvela conserva la sección $seccion"
done
bash "$(dirname "${BASH_SOURCE[0]}")/comprobar_endurecido.sh" "$programa" "$fortify" ||
    falla "usr/bin/zunvela no está endurecido"
appstreamcli validate --no-net "$tmp/raiz/usr/share/metainfo/org.zunvela.zunvela.metainfo.xml" \
    >"$tmp/appstream.log" 2>&1 || {
    cat "$tmp/appstream.log" >&2
    falla "appstreamcli no da por buena la ficha AppStream"
}
gzip -dc "$tmp/raiz/usr/share/man/man1/zunvela.1.gz" | grep -q '^\.SH DESCRIPCIÓN' ||
    falla "la página de manual no está en español"
grep -qx 'License: GPL-3.0-or-later' "$tmp/raiz/usr/share/doc/zunvela/copyright" ||
    falla "copyright no dice la licencia"

entrada="$tmp/raiz/usr/share/applications/zunvela.desktop"
for linea in 'Type=Application' 'Name=ZunVELA' 'Exec=zunvela' 'Icon=zunvela' 'Terminal=false' \
    'Categories=Utility;Security;'; do
    grep -qxF "$linea" "$entrada" || falla "la entrada de menú no tiene «$linea»"
done
head -c 5 "$tmp/raiz/usr/share/icons/hicolor/scalable/apps/zunvela.svg" | grep -q '<svg' ||
    falla "el icono SVG no empieza por <svg"
for lado in 48 256; do
    file -b "$tmp/raiz/usr/share/icons/hicolor/${lado}x${lado}/apps/zunvela.png" |
        grep -q "PNG image data, $lado x $lado" || falla "el icono de $lado no es un PNG de ${lado}x${lado}"
done

depende="$(dpkg-deb -f "$deb" Depends)"
for p in libqt6widgets6 libssl3 libzip4 fonts-noto-color-emoji fonts-open-sans fonts-inconsolata qt6-translations-l10n; do
    grep -qE "(^|, )$p( |,|$)" <<<"$depende" || falla "Depends no nombra $p: $depende"
done
[[ "$(dpkg-deb -f "$deb" Package)" == zunvela ]] || falla "el paquete no se llama zunvela"

# Errors and warnings fail; the informational tags are printed for whoever reads the log.
if ! lintian --fail-on error,warning --display-info "$deb" >"$tmp/lintian.log" 2>&1; then
    falla "lintian encuentra errores o avisos:"
fi
cat "$tmp/lintian.log" >&2

# Packed again a moment later, without SOURCE_DATE_EPOCH given, it is the same bytes: the times come from the
# commit, not from the clock.
sleep 1
if env -u SOURCE_DATE_EPOCH cpack --config "$compilacion/CPackConfig.cmake" -G DEB -B "$tmp/otra" \
    >"$tmp/cpack2.log" 2>&1; then
    cmp -s "$deb" "$tmp"/otra/*.deb || falla "dos paquetes del mismo commit difieren"
else
    cat "$tmp/cpack2.log" >&2
    falla "cpack no pudo hacer el segundo paquete"
fi

# The version moves with the source, so a newer commit installs over an older one.
version="$(dpkg-deb -f "$deb" Version)"
if git -C "$(dirname "${BASH_SOURCE[0]}")" rev-parse HEAD >/dev/null 2>&1; then
    [[ "$version" =~ ^[0-9][0-9.]*\+git[0-9]+\.g[0-9a-f]+$ ]] || falla "la versión no sale del commit: $version"
fi

if ((fallos > 0)); then
    exit 1
fi
printf 'paquete correcto: %s\n' "$(basename "$deb")"
