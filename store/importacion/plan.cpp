#include "store/importacion/plan.hpp"

#include <unordered_map>
#include <unordered_set>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "crypto/texto.hpp"

namespace zunvela::importacion {

namespace {

// Decomposes to NFD and drops the non-spacing marks: "é" becomes "e" plus U+0301, and only "e" is
// kept. By the same path "ñ" turns into "n". If ICU fails, the text comes back with its accents.
std::string sin_acentos(std::string_view s) {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    if (U_FAILURE(err))
        return std::string(s);
    const icu::UnicodeString descompuesto = nfd->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))), err);
    if (U_FAILURE(err))
        return std::string(s);
    icu::UnicodeString base;
    for (int32_t i = 0; i < descompuesto.length();) {
        const UChar32 c = descompuesto.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            base.append(c);
        i += U16_LENGTH(c);
    }
    std::string salida;
    base.toUTF8String(salida);
    return salida;
}

// The separator keeps "ab" + "c" apart from "a" + "bc". User names stay case-sensitive, and the
// password is not part of the key, so a row differing only in its password counts as a duplicate.
std::string clave_duplicado(std::string_view nombre, std::string_view usuario, std::string_view url) {
    std::string k = texto::minusculas(texto::recortar(nombre));
    k += '\x1f';
    k += texto::recortar(usuario);
    k += '\x1f';
    k += texto::minusculas(texto::recortar(url));
    return k;
}

// Compared in place: a copy of the password would outlive the comparison unwiped.
bool misma_password(const EntradaBoveda& e, const std::string& password) {
    const auto it = e.find("password");
    return it != e.end() && it->is_string() && it->get_ref<const std::string&>() == password;
}

} // namespace

std::string clave_categoria(std::string_view nombre) {
    return sin_acentos(texto::minusculas(texto::recortar(nombre)));
}

std::string host_de(std::string_view url) {
    const std::string recortada = texto::recortar(url);
    std::string_view u = recortada;
    if (const auto esquema = u.find("://"); esquema != std::string_view::npos)
        u.remove_prefix(esquema + 3);
    u = u.substr(0, u.find_first_of("/?#"));
    if (const auto arroba = u.rfind('@'); arroba != std::string_view::npos)
        u.remove_prefix(arroba + 1);
    // A bracketed IPv6 address has colons of its own, so it is left whole, port included:
    // "[::1]:8080" stays as it is.
    if (!u.starts_with('['))
        u = u.substr(0, u.find(':'));
    return texto::minusculas(texto::recortar(u));
}

Plan planificar(const std::vector<Fila>& filas, const Json& categorias,
                const std::vector<const EntradaBoveda*>& visibles, const Json& acceso) {
    std::unordered_map<std::string, std::string> por_clave;
    std::string otros;
    for (const Categoria& c : categorias) {
        const std::string nombre = texto_de(c, "nombre");
        por_clave.emplace(clave_categoria(nombre), nombre);
        otros = nombre;
    }
    if (const auto it = por_clave.find(clave_categoria("Otros")); it != por_clave.end())
        otros = it->second;

    // The entries in the vault by their key; rows of this file are only counted, a second one is a duplicate.
    std::unordered_map<std::string, const EntradaBoveda*> en_boveda;
    en_boveda.reserve(visibles.size());
    for (const EntradaBoveda* e : visibles)
        en_boveda.emplace(
            clave_duplicado(texto_de(*e, "nombre"), texto_de(*e, "usuario"), texto_de(*e, "url")), e);
    std::unordered_set<std::string> vistas;
    vistas.reserve(filas.size());

    Plan plan;
    plan.nuevas.reserve(filas.size());
    for (const Fila& f : filas) {
        std::string nombre = texto::recortar(f.nombre);
        if (nombre.empty())
            nombre = host_de(f.url);
        if (!f.rechazo.empty()) {
            plan.inutiles.push_back({f.linea, nombre, f.rechazo});
            continue;
        }
        if (f.password.empty() || nombre.empty()) {
            plan.inutiles.push_back(
                {f.linea, nombre, f.password.empty() ? "sin contraseña" : "sin nombre ni URL"});
            continue;
        }
        const std::string clave = clave_duplicado(nombre, f.usuario, f.url);
        const auto existente = en_boveda.find(clave);
        if ((existente != en_boveda.end() && misma_password(*existente->second, f.password)) ||
            !vistas.insert(clave).second) {
            plan.duplicadas.push_back({f.linea, nombre, "ya existe"});
            continue;
        }
        std::string categoria = otros;
        std::string notas = f.notas;
        const std::string grupo = texto::recortar(f.grupo);
        if (!grupo.empty()) {
            if (const auto it = por_clave.find(clave_categoria(grupo)); it != por_clave.end())
                categoria = it->second;
            else
                notas = "Carpeta: " + grupo + (notas.empty() ? "" : "\n" + notas);
        }
        EntradaBoveda e = Json::object();
        e["nombre"] = nombre;
        e["usuario"] = texto::recortar(f.usuario);
        e["password"] = f.password;
        e["url"] = texto::recortar(f.url);
        e["categoria"] = categoria;
        e["notas"] = notas;
        e["acceso"] = acceso;
        if (!f.creado.empty())
            e["creado"] = f.creado;
        if (!f.modificado.empty())
            e["modificado"] = f.modificado;
        if (!f.totp.empty())
            e["totp"] = f.totp;
        if (!f.campos.empty()) {
            Json campos = Json::array();
            for (const auto& [k, v] : f.campos)
                campos.push_back(Json{{"nombre", k}, {"valor", v}});
            e["campos"] = std::move(campos);
        }
        if (existente != en_boveda.end()) {
            plan.cambiadas.push_back({f.linea, texto_de(*existente->second, "id"), nombre, std::move(e)});
            continue;
        }
        plan.nuevas.push_back(std::move(e));
        plan.lineas.push_back(f.linea);
    }
    return plan;
}

} // namespace zunvela::importacion
