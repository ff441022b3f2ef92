// A vault plaintext of any content, sealed under the right key: the login opens it or refuses it, and an
// opened vault can be listed, audited, saved and added to. The raw input is also tried as a sealed blob.

#include "comun.hpp"

#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "store/claves_usuario.hpp"
#include "store/mapa_json.hpp"
#include "store/sellado.hpp"

using namespace zunvela;
using namespace zunvela::fuzz;

namespace {

// One administrator and their vault key, made once: a users file made for the key the inputs are sealed with.
struct Preparado {
    Rutas rutas;
    std::string usuarios;
    Secreto clave;
};

const Preparado& preparado() {
    static const Preparado p = [] {
        const std::filesystem::path base = carpeta_trabajo() / "boveda";
        Preparado r{rutas_en(base, base / "datos"), {}, {}};
        vaciar(r.rutas.DATOS);
        {
            Almacen alm(r.rutas, opciones());
            alm.crear_primer_admin(NOMBRE, PASSWORD);
        }
        r.usuarios = leer(r.rutas.F_USUARIOS);
        const Json reg = Json::parse(r.usuarios).at("usuarios").at(NOMBRE);
        const Secreto kek = derivar_clave(PASSWORD, _b64d(reg.at("salt_kek").get<std::string>()), ITER_FUZZ);
        r.clave = descifrar(kek, reg.at("clave_envuelta").get<std::string>());
        return r;
    }();
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const Preparado& p = preparado();
    escribir(p.rutas.F_USUARIOS, p.usuarios);
    escribir(p.rutas.F_BOVEDA, cifrar(p.clave, std::span(datos, n)));

    Almacen alm(p.rutas, opciones());
    const ResultadoLogin r = alm.login(NOMBRE, PASSWORD);
    comprobar(r.ok == alm.desbloqueado(), "el resultado del login no coincide con el estado");
    if (r.ok) {
        const std::size_t visibles = alm.entradas_visibles().size();
        for (const Aviso& a : alm.salud())
            comprobar(a.entrada != nullptr && !a.motivo.empty(), "aviso sin entrada o sin motivo");

        alm.guardar_boveda();
        const Secreto claro = descifrar(p.clave, leer(p.rutas.F_BOVEDA));
        // Read back by the program's own reader, which keeps the numbers nlohmann's would change; what went
        // to disk sealed for its readers is opened as the user would.
        Boveda guardada =
            leer_json(std::string_view(reinterpret_cast<const char*>(claro.data()), claro.size()));
        const Json reg = Json::parse(leer(p.rutas.F_USUARIOS)).at("usuarios").at(NOMBRE);
        const Secreto kek = derivar_clave(PASSWORD, _b64d(reg.at("salt_kek").get<std::string>()), ITER_FUZZ);
        if (const auto privada = abrir_privada(reg, NOMBRE, kek)) {
            LlavesConjuntos llaves;
            abrir_selladas(guardada, NOMBRE, *privada, llaves);
        }
        comprobar(guardada == alm.boveda(), "la bóveda guardada no es la abierta");

        const EntradaBoveda nueva{{"nombre", "nueva"}, {"password", "x"}, {"acceso", Json::array({"*"})}};
        alm.nueva_entrada(nueva);
        comprobar(alm.entradas_visibles().size() == visibles + 1, "la entrada nueva no se ve");
    } else {
        comprobar(!r.mensaje.empty(), "login rechazado sin mensaje");
    }

    try {
        descifrar(p.clave, como_texto(datos, n));
    } catch (const ErrorDescifrado&) {
    }
    // The interned keys this input met for the first time would count as kept memory: the leak check
    // looks at what each input leaves behind.
    olvidar_claves_recientes();
    return 0;
}
