// A user deleted on one computer while another, out of reach, goes on working: the vault key changes on
// the first, the second writes under the old one, and once the files meet nobody may be locked out, nothing
// may be lost, and the deleted user still opens nothing written after.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "crypto/sobres.hpp"
#include "store/actividad.hpp"
#include "store/claves_usuario.hpp"
#include "store/equipo.hpp"
#include "store/llavero.hpp"

using namespace zunvela;
using namespace zunvela::pruebas;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string PWD_DANI = "Dani#Clave-1";

bool tiene(const Almacen& a, const std::string& nombre) {
    const auto n = nombres(a.entradas_visibles());
    return std::find(n.begin(), n.end(), nombre) != n.end();
}

// How the two sides' files meet.
enum class Encuentro {
    // This side's files stay, the other's are set beside as conflict copies.
    copias_aqui,
    // The other way: on the computer that did not see the deletion.
    copias_alli,
    // The engine put the other side's files in place here and set this side's beside.
    puestas_aqui,
    // The same for the vault only: the users file here wraps only the new key.
    boveda_puesta_aqui,
};

class RotacionApartados : public ::testing::TestWithParam<Encuentro>, public EntornoAlmacen {
protected:
    EntornoAlmacen alli;
    Secreto clave_de_caro;
    Json usuarios_de_caro;

    void SetUp() override {
        fs::create_directories(rutas.DATOS);
        std::ofstream(rutas.DATOS / MARCA_SINCRONIZADA);
        preparar(true).reset();
        alli.instante = instante;
        fs::copy(rutas.DATOS, alli.rutas.DATOS, fs::copy_options::recursive);
        clave_de_caro = clave_de("caro", PWD_CARO);
        usuarios_de_caro = usuarios_en_disco();

        // Here caro is deleted, and everyone left logs in: every password wrap now holds the new key.
        avanzar(5s);
        {
            auto a = abrir();
            ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
            a->eliminar_usuario("caro");
            a->nueva_entrada(entrada("Solo-aqui", "Aqui#Clave-1"));
        }
        for (const auto& [n, p] : {std::pair{"ana", PWD_ANA}, std::pair{"beto", PWD_BETO}})
            ASSERT_TRUE(abrir()->login(n, p).ok) << n;
        // There, meanwhile: a new user and a new entry under the old key.
        avanzar(5s);
        {
            auto b = alli.abrir();
            ASSERT_TRUE(b->login("ana", PWD_ANA).ok);
            b->crear_usuario("dani", PWD_DANI, ROL_USUARIO);
            b->nueva_entrada(entrada("Solo-alli", "Alli#Clave-1"));
        }
        ASSERT_TRUE(alli.abrir()->login("beto", PWD_BETO).ok);
        avanzar(5s);
    }

    // The side where the files meet, after they have.
    const EntornoAlmacen& encontrar() {
        const auto dejar = [](const EntornoAlmacen& de, const EntornoAlmacen& en) {
            fs::copy_file(de.rutas.F_BOVEDA,
                          en.rutas.DATOS / "boveda.sync-conflict-20240315-120100-BIGRMMH.enc");
            fs::copy_file(de.rutas.F_USUARIOS,
                          en.rutas.DATOS / "usuarios.sync-conflict-20240315-120100-BIGRMMH.json");
        };
        switch (GetParam()) {
        case Encuentro::copias_aqui:
            dejar(alli, *this);
            return *this;
        case Encuentro::copias_alli:
            dejar(*this, alli);
            return alli;
        case Encuentro::puestas_aqui:
            dejar(*this, *this);
            fs::copy_file(alli.rutas.F_BOVEDA, rutas.F_BOVEDA, fs::copy_options::overwrite_existing);
            fs::copy_file(alli.rutas.F_USUARIOS, rutas.F_USUARIOS, fs::copy_options::overwrite_existing);
            return *this;
        case Encuentro::boveda_puesta_aqui:
            dejar(*this, *this);
            fs::copy_file(alli.rutas.F_BOVEDA, rutas.F_BOVEDA, fs::copy_options::overwrite_existing);
            fs::copy_file(alli.rutas.F_USUARIOS,
                          rutas.DATOS / "usuarios.sync-conflict-20240315-120100-BIGRMMH.json",
                          fs::copy_options::overwrite_existing);
            return *this;
        }
        return *this;
    }
};

TEST_P(RotacionApartados, NadieQuedaFueraNadaSePierdeYElEliminadoNoAbreLoNuevo) {
    const EntornoAlmacen& e = encontrar();
    {
        auto a = e.abrir();
        ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
        EXPECT_TRUE(tiene(*a, "Solo-aqui"));
        EXPECT_TRUE(tiene(*a, "Solo-alli"));
        EXPECT_FALSE(a->hay_conflictos());
        // The record reads across the change of key, from the users' creation to the merge.
        const Actividad act = a->actividad();
        const auto hay = [&](std::string_view tipo, const std::string& nombre) {
            return std::any_of(act.eventos.begin(), act.eventos.end(),
                               [&](const Evento& ev) { return ev.tipo == tipo && ev.nombre == nombre; });
        };
        EXPECT_TRUE(hay(tipo_evento::USUARIO_CREADO, "caro"));
        // The other computer's record files are the engine's to bring.
        EXPECT_EQ(hay(tipo_evento::USUARIO_ELIMINADO, "caro"), &e == this);
        EXPECT_EQ(act.ilegibles, 0u);
        EXPECT_TRUE(act.anomalias.empty());
    }
    // Caro's key opens no line of the record written since the files met: before, the other computer could
    // not know she was gone.
    std::size_t suyas = 0;
    for (const auto& f : fs::recursive_directory_iterator(e.rutas.DATOS / "actividad")) {
        if (!f.is_regular_file())
            continue;
        const std::string texto = leer_bytes(f.path());
        std::size_t desde = 0;
        for (std::size_t fin; (fin = texto.find('\n', desde)) != std::string::npos; desde = fin + 1) {
            try {
                const Json l =
                    Json::parse(texto_de_secreto(descifrar(clave_de_caro, texto.substr(desde, fin - desde))));
                EXPECT_LE(l.at("cuando").get<std::string>(), "2024-03-15 12:00:10") << l.dump();
                ++suyas;
            } catch (const ErrorDescifrado&) {
            }
        }
    }
    EXPECT_GT(suyas, 0u);
    for (const auto& [n, p] :
         {std::pair{"ana", PWD_ANA}, std::pair{"beto", PWD_BETO}, std::pair{"dani", PWD_DANI}}) {
        auto a = e.abrir();
        EXPECT_TRUE(a->login(n, p).ok) << n;
    }
    EXPECT_FALSE(e.abrir()->login("caro", PWD_CARO).ok);
    EXPECT_FALSE(e.usuarios_en_disco().at("usuarios").contains("caro"));
    // Caro's key and her saved users file open neither the vault nor any wrap in it.
    EXPECT_THROW(descifrar(clave_de_caro, leer_bytes(e.rutas.F_BOVEDA)), ErrorDescifrado);
    const Json r = usuarios_de_caro.at("usuarios").at("caro");
    const Secreto kek = derivar_clave(PWD_CARO, _b64d(r.at("salt_kek").get<std::string>()), ITER_PRUEBA);
    const auto privada = abrir_privada(r, "caro", kek);
    ASSERT_TRUE(privada);
    const Json usuarios = e.usuarios_en_disco().at("usuarios");
    for (const auto& [n, otro] : usuarios.items()) {
        if (const auto k = abrir_boveda_publica(otro, "caro", *privada)) {
            EXPECT_THROW(descifrar(*k, leer_bytes(e.rutas.F_BOVEDA)), ErrorDescifrado) << n;
        }
    }
    // The vault keeps the key before, for copies still to come; caro knew that one already.
    const Json b = e.boveda_en_disco(e.clave_de("ana", PWD_ANA));
    EXPECT_EQ(generacion_de(b), 1u);
    EXPECT_TRUE(conoce_clave(b, clave_de_caro));
}

INSTANTIATE_TEST_SUITE_P(Encuentros, RotacionApartados,
                         ::testing::Values(Encuentro::copias_aqui, Encuentro::copias_alli,
                                           Encuentro::puestas_aqui, Encuentro::boveda_puesta_aqui));

class RotacionFalsa : public AlmacenPrueba {};

// Anybody who can write the folder can wrap a key of their own to ana's public key. A vault under it that
// does not know ana's key as an earlier one is set aside, never taken on: ana's changes would go to them.
TEST_F(RotacionFalsa, UnaClaveNuevaQueNoConoceLaAnteriorNoSeToma) {
    fs::create_directories(rutas.DATOS);
    std::ofstream(rutas.DATOS / MARCA_SINCRONIZADA);
    preparar(true).reset();
    const Secreto propia = clave_de("ana", PWD_ANA);
    Json u = usuarios_en_disco();
    Json& ana = u["usuarios"]["ana"];
    const Secreto falsa = secreto_aleatorio(LARGO_CLAVE);
    envolver_boveda(ana, "ana", falsa, 7);
    Json otra = boveda_en_disco(propia);
    otra[GENERACION_CLAVE] = 7;
    otra["entradas"].push_back(entrada("Cebo", "Cebo#1"));
    escribir_bytes(rutas.DATOS / "usuarios.sync-conflict-20240315-120100-BIGRMMH.json", u.dump());
    escribir_bytes(rutas.DATOS / "boveda.sync-conflict-20240315-120100-BIGRMMH.enc",
                   cifrar(falsa, bytes_de(otra.dump())));
    auto a = abrir();
    ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
    EXPECT_FALSE(tiene(*a, "Cebo"));
    EXPECT_EQ(a->copias_apartadas().size(), 1u);
    EXPECT_NO_THROW(descifrar(propia, leer_bytes(rutas.F_BOVEDA)));
    EXPECT_THROW(descifrar(falsa, leer_bytes(rutas.F_BOVEDA)), ErrorDescifrado);
}

// A record added to the users file by someone without the vault key, or a deleted user's record brought
// back, is given no key by the sessions that complete the wraps.
TEST_F(RotacionFalsa, UnRegistroSinAvalOUnoRetiradoNoRecibeLaClave) {
    fs::create_directories(rutas.DATOS);
    std::ofstream(rutas.DATOS / MARCA_SINCRONIZADA);
    preparar(true).reset();
    const Json caro = registro_en_disco("caro");
    {
        auto a = abrir();
        ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
        a->eliminar_usuario("caro");
    }
    Json u = usuarios_en_disco();
    u.erase("eliminados");
    u["usuarios"]["caro"] = caro;
    Json intruso = caro;
    const ParClaves par = par_nuevo();
    intruso[M_PUBLICA] = _b64e(par.publica);
    intruso[M_AVAL] = _b64e(bytes_aleatorios(32));
    intruso["creado"] = "2024-03-15 12:00";
    u["usuarios"]["intruso"] = intruso;
    escribir_bytes(rutas.F_USUARIOS, u.dump());
    ASSERT_TRUE(abrir()->login("ana", PWD_ANA).ok);
    const Json despues = usuarios_en_disco().at("usuarios");
    const Secreto clave = clave_de("ana", PWD_ANA);
    for (const char* n : {"caro", "intruso"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(generacion_sobre(despues.at(n)), 0u);
        EXPECT_FALSE(avalado_por(despues.at(n), n, clave));
    }
    EXPECT_EQ(generacion_sobre(despues.at("beto")), 1u);
}

} // namespace
