#include "store/informe_actividad.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "store/archivo_atomico.hpp"
#include "store/importacion/csv.hpp"

namespace zunvela {

namespace {

namespace t = tipo_evento;

const std::vector<std::pair<std::string_view, std::string_view>>& nombres() {
    static const std::vector<std::pair<std::string_view, std::string_view>> lista{
        {t::LOGIN, "Entrada al programa"},
        {t::LOGIN_FALLIDO, "Contraseña maestra errónea"},
        {t::BLOQUEO_CUENTA, "Cuenta bloqueada por intentos fallidos"},
        {t::CIERRE, "Sesión bloqueada"},
        {t::ENTRADA_CREADA, "Entrada creada"},
        {t::ENTRADA_EDITADA, "Entrada editada"},
        {t::ENTRADA_A_PAPELERA, "Entrada a la papelera"},
        {t::ENTRADA_RESTAURADA, "Entrada restaurada"},
        {t::ENTRADA_ELIMINADA, "Entrada eliminada definitivamente"},
        {t::PASSWORD_COPIADA, "Contraseña copiada"},
        {t::CODIGO_COPIADO, "Código copiado"},
        {t::USUARIO_CREADO, "Usuario creado"},
        {t::USUARIO_ELIMINADO, "Usuario eliminado"},
        {t::PASSWORD_USUARIO, "Contraseña de usuario cambiada"},
        {t::ROL_CAMBIADO, "Rol cambiado"},
        {t::COPIA_CREADA, "Copia de seguridad creada"},
        {t::COPIA_RESTAURADA, "Copia de seguridad restaurada"},
        {t::IMPORTACION, "Importación"},
        {t::EXPORTACION, "Exportación"},
        {t::AJUSTES, "Ajustes cambiados"},
        {t::CAMBIOS_UNIDOS, "Cambios de otro equipo unidos"},
        {t::COPIA_APARTADA, "Copia de otra bóveda apartada"},
    };
    return lista;
}

} // namespace

const std::vector<std::string_view>& tipos_de_evento() {
    // Built once, on the first call, and returned by reference from then on.
    static const std::vector<std::string_view> tipos = [] {
        std::vector<std::string_view> r;
        for (const auto& [tipo, nombre] : nombres())
            r.push_back(tipo);
        return r;
    }();
    return tipos;
}

std::string nombre_tipo_evento(std::string_view tipo) {
    const auto& lista = nombres();
    // An unknown kind falls back to `tipo` itself; the result is a new string, so it does not
    // depend on the caller's view.
    const auto it = std::find_if(lista.begin(), lista.end(), [&](const auto& p) { return p.first == tipo; });
    return std::string(it != lista.end() ? it->second : tipo);
}

std::string describir_anomalia(const Anomalia& a) {
    const std::string de = " de «" + a.equipo + "»";
    if (a.faltan > 0) {
        const std::string cuantos =
            a.faltan == 1 ? std::string("Falta 1 suceso") : "Faltan " + std::to_string(a.faltan) + " sucesos";
        if (a.desde.empty())
            return cuantos + de + " anteriores al " + a.hasta + ".";
        return cuantos + de + " entre el " + a.desde + " y el " + a.hasta + ".";
    }
    if (a.repetidos == 1)
        return "Hay 1 suceso repetido" + de + ", copia del suceso del " + a.desde + ".";
    return "Hay " + std::to_string(a.repetidos) + " sucesos repetidos" + de + ", copias de los del " +
           a.desde + " al " + a.hasta + ".";
}

namespace {

std::vector<std::string_view> partes(std::string_view texto) {
    std::vector<std::string_view> r;
    while (!texto.empty()) {
        const std::size_t coma = texto.find(", ");
        r.push_back(texto.substr(0, coma));
        texto = coma == std::string_view::npos ? std::string_view() : texto.substr(coma + 2);
    }
    return r;
}

std::string campo_legible(std::string_view miembro) {
    static const std::vector<std::pair<std::string_view, std::string_view>> nombres{
        {"nombre", "nombre"},     {"usuario", "usuario o email"}, {"password", "contraseña"},
        {"url", "dirección web"}, {"categoria", "categoría"},     {"notas", "notas"},
        {"acceso", "acceso"},     {"campos", "campos propios"},   {"totp", "código de un solo uso"},
    };
    for (const auto& [clave, nombre] : nombres)
        if (clave == miembro)
            return std::string(nombre);
    return std::string(miembro);
}

// "autolock_min 10" -> "bloqueo automático: 10 min".
std::string ajuste_legible(std::string_view ajuste) {
    static const std::vector<std::array<std::string_view, 3>> nombres{
        {"autolock_min", "bloqueo automático", "min"},
        {"portapapeles_seg", "borrado del portapapeles", "s"},
    };
    const std::size_t espacio = ajuste.find(' ');
    const std::string_view clave = ajuste.substr(0, espacio);
    for (const auto& [c, nombre, unidad] : nombres)
        if (c == clave && espacio != std::string_view::npos)
            return std::string(nombre) + ": " + std::string(ajuste.substr(espacio + 1)) + " " +
                   std::string(unidad);
    return std::string(ajuste);
}

} // namespace

std::string detalle_legible(const Evento& e) {
    const bool campos = e.tipo == t::ENTRADA_EDITADA;
    if (!campos && e.tipo != t::AJUSTES)
        return e.detalle;
    std::string r;
    for (const std::string_view p : partes(e.detalle))
        r += (r.empty() ? "" : ", ") + (campos ? campo_legible(p) : ajuste_legible(p));
    return r;
}

std::vector<Evento> copias_de(const std::vector<Evento>& eventos, std::string_view usuario) {
    std::vector<Evento> r;
    // No dates are compared: newest first holds only if the events arrive oldest first.
    for (auto it = eventos.rbegin(); it != eventos.rend(); ++it)
        if (it->tipo == t::PASSWORD_COPIADA && it->usuario == usuario)
            r.push_back(*it);
    return r;
}

std::string celda_segura(std::string_view texto) {
    std::string celda;
    celda.reserve(texto.size() + 1);
    // Only the first character counts: "=1+1" becomes "'=1+1", while "a=1" stays as it is. The
    // empty test must come first, since front() needs a character.
    if (!texto.empty() && std::string_view("=+-@\t\r").find(texto.front()) != std::string_view::npos)
        celda.push_back('\'');
    celda.append(texto);
    return celda;
}

std::string actividad_csv(const std::vector<Evento>& eventos) {
    std::string salida;
    importacion::escribir_fila_csv(salida,
                                   {"Fecha", "Usuario", "Tipo", "Entrada o usuario", "Id", "Detalle"});
    for (const Evento& e : eventos) {
        const std::string c[] = {
            celda_segura(e.cuando), celda_segura(e.usuario), celda_segura(nombre_tipo_evento(e.tipo)),
            celda_segura(e.nombre), celda_segura(e.entrada), celda_segura(detalle_legible(e))};
        importacion::escribir_fila_csv(salida, {c[0], c[1], c[2], c[3], c[4], c[5]});
    }
    return salida;
}

void escribir_actividad_csv(const std::filesystem::path& ruta, const std::vector<Evento>& eventos) {
    escribir_atomico(ruta, actividad_csv(eventos), Alcance::privado);
}

} // namespace zunvela
