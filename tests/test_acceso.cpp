// Access lists held by the files: key pairs per user, restricted entries sealed for their readers, and what a
// removal takes away.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "store/claves_usuario.hpp"
#include "store/sellado.hpp"

namespace zunvela::pruebas {
namespace {

class Acceso : public AlmacenPrueba {
protected:
    // The users file as a program of before key pairs left it for `nombre`.
    void quitar_par(const std::string& nombre) const {
        Json doc = usuarios_en_disco();
        for (const char* m : {M_PUBLICA, M_PRIVADA, M_SOBRE_BOVEDA})
            doc["usuarios"][nombre].erase(m);
        escribir_bytes(rutas.F_USUARIOS, doc.dump(1));
    }
    std::unique_ptr<Almacen> entrar(const std::string& nombre, const std::string& password) const {
        auto alm = abrir();
        EXPECT_EQ(par(alm->login(nombre, password)), Par(true, ""));
        return alm;
    }
    // The document as the file holds it, nothing opened.
    Json boveda_de(const std::string& nombre, const std::string& password) const {
        return Json::parse(texto_boveda_en_disco(clave_de(nombre, password)));
    }
};

std::vector<std::string> ids(const Json& lista) {
    std::vector<std::string> r;
    for (const Json& e : lista)
        r.push_back(texto_de(e, "id"));
    return r;
}

TEST_F(Acceso, CadaUsuarioTieneUnParSelladoBajoSuPassword) {
    const auto alm = preparar(true);
    for (const auto& [nombre, pwd] : {std::pair{"ana", PWD_ANA}, {"beto", PWD_BETO}, {"caro", PWD_CARO}}) {
        const Json r = registro_en_disco(nombre);
        const Secreto kek = derivar_clave(pwd, _b64d(r.at("salt_kek").get<std::string>()), ITER_PRUEBA);
        const auto privada = abrir_privada(r, nombre, kek);
        ASSERT_TRUE(privada) << nombre;
        EXPECT_EQ(*abrir_boveda_publica(r, nombre, *privada), clave_de(nombre, pwd)) << nombre;
        // Sealed for this user only: the same bytes under another name do not open.
        EXPECT_THROW(abrir_privada(r, "otro", kek), ErrorDescifrado);
    }
}

TEST_F(Acceso, UnUsuarioSinParLoRecibeAlEntrarYLuegoNoSeEscribeNada) {
    preparar(true).reset();
    quitar_par("beto");
    const Secreto clave = clave_de("beto", PWD_BETO);
    entrar("beto", PWD_BETO).reset();
    const Json r = registro_en_disco("beto");
    ASSERT_TRUE(r.contains(M_PUBLICA));
    ASSERT_TRUE(r.contains(M_SOBRE_BOVEDA));
    EXPECT_EQ(clave_de("beto", PWD_BETO), clave);
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    entrar("beto", PWD_BETO).reset();
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);
}

TEST_F(Acceso, LoRestringidoVaSelladoYSoloLoVenSusLectores) {
    auto ana = preparar(true);
    const std::string abierta = ana->nueva_entrada(entrada("Intranet", "Abierta#1"));
    const std::string restringida =
        ana->nueva_entrada(entrada("Banco de Lola", "Lola#Banco9", Json::array({"beto"})));
    ana.reset();

    const Json doc = boveda_de("caro", PWD_CARO);
    EXPECT_EQ(ids(doc.at("entradas")), std::vector<std::string>{abierta});
    ASSERT_EQ(doc.at(M_SELLADAS).size(), 1u);
    EXPECT_EQ(doc.at(M_SELLADAS)[0].at("id"), restringida);
    EXPECT_EQ(doc.dump().find("Lola"), std::string::npos);

    EXPECT_EQ(nombres(entrar("beto", PWD_BETO)->entradas_visibles()),
              (std::vector<std::string>{"Intranet", "Banco de Lola"}));
    const auto caro = entrar("caro", PWD_CARO);
    EXPECT_EQ(nombres(caro->entradas_visibles()), std::vector<std::string>{"Intranet"});
    EXPECT_EQ(caro->boveda().dump().find("Lola"), std::string::npos);
    // An ordinary user's save keeps what it cannot open.
    caro->nueva_entrada(entrada("Caro", "Caro#Propia1"));
    EXPECT_EQ(nombres(entrar("ana", PWD_ANA)->entradas_visibles()),
              (std::vector<std::string>{"Intranet", "Banco de Lola", "Caro"}));
}

TEST_F(Acceso, SinParDeUnLectorLaEntradaEsperaHastaQueEntre) {
    preparar(true).reset();
    quitar_par("caro");
    auto ana = entrar("ana", PWD_ANA);
    ana->nueva_entrada(entrada("Para Caro", "Caro#Espera1", Json::array({"caro"})));
    const SinSellar s = ana->sin_sellar();
    EXPECT_EQ(s.entradas, 1u);
    EXPECT_EQ(s.usuarios, std::vector<std::string>{"caro"});
    ana.reset();
    EXPECT_EQ(ids(boveda_de("ana", PWD_ANA).at("entradas")).size(), 1u);

    // Caro's first login gives her a pair and seals what she can read.
    EXPECT_EQ(nombres(entrar("caro", PWD_CARO)->entradas_visibles()), std::vector<std::string>{"Para Caro"});
    const Json doc = boveda_de("ana", PWD_ANA);
    EXPECT_TRUE(doc.at("entradas").empty());
    EXPECT_EQ(doc.at(M_SELLADAS).size(), 1u);
    EXPECT_EQ(entrar("ana", PWD_ANA)->sin_sellar().entradas, 0u);
    EXPECT_EQ(nombres(entrar("beto", PWD_BETO)->entradas_visibles()), std::vector<std::string>{});
}

TEST_F(Acceso, UnEscritorDelFormatoAnteriorConservaLoSellado) {
    auto ana = preparar(true);
    ana->nueva_entrada(entrada("Banco de Lola", "Lola#Banco9", Json::array({"beto"})));
    ana.reset();
    // What an older program does: reads the document, adds an entry to the list it knows, writes it all back.
    const Secreto clave = clave_de("caro", PWD_CARO);
    nlohmann::json doc = nlohmann::json::parse(texto_boveda_en_disco(clave));
    doc["entradas"].push_back({{"id", "00112233445566ff"}, {"nombre", "Vieja"}, {"password", "Vieja#1"}});
    const std::string texto = doc.dump();
    escribir_bytes(
        rutas.F_BOVEDA,
        cifrar(clave, std::span(reinterpret_cast<const unsigned char*>(texto.data()), texto.size())));

    EXPECT_EQ(nombres(entrar("beto", PWD_BETO)->entradas_visibles()),
              (std::vector<std::string>{"Banco de Lola", "Vieja"}));
}

TEST_F(Acceso, LoSelladoAlteradoOCambiadoDeSitioNoSeMuestra) {
    auto ana = preparar(true);
    const std::string a = ana->nueva_entrada(entrada("Uno", "Uno#Clave1", Json::array({"beto"})));
    const std::string b = ana->nueva_entrada(entrada("Dos", "Dos#Clave2", Json::array({"beto"})));
    ana.reset();
    const Secreto clave = clave_de("ana", PWD_ANA);
    const Json original = Json::parse(texto_boveda_en_disco(clave));

    const auto escribir = [&](const Json& doc) {
        std::string texto;
        texto_boveda(doc, texto);
        escribir_bytes(
            rutas.F_BOVEDA,
            cifrar(clave, std::span(reinterpret_cast<const unsigned char*>(texto.data()), texto.size())));
    };
    // Each way of moving a sealed entry or its key shows neither entry as the other.
    const std::vector<std::function<void(Json&)>> ataques = {
        [](Json& d) { std::swap(d[M_SELLADAS][0]["sello"], d[M_SELLADAS][1]["sello"]); },
        [](Json& d) { std::swap(d[M_SELLADAS][0]["id"], d[M_SELLADAS][1]["id"]); },
        [](Json& d) {
            std::string s = d[M_SELLADAS][0]["sello"].get<std::string>();
            s[10] = s[10] == 'A' ? 'B' : 'A';
            d[M_SELLADAS][0]["sello"] = s;
        },
        [](Json& d) {
            for (auto& [sid, c] : d[M_CONJUNTOS].items()) {
                std::string s = c["lectores"]["beto"]["sobre"].get<std::string>();
                s[60] = s[60] == 'A' ? 'B' : 'A';
                c["lectores"]["beto"]["sobre"] = s;
            }
        },
    };
    for (std::size_t i = 0; i < ataques.size(); ++i) {
        Json doc = original;
        ataques[i](doc);
        escribir(doc);
        const auto beto = entrar("beto", PWD_BETO);
        for (const EntradaBoveda* e : beto->entradas_visibles()) {
            const std::string id = texto_de(*e, "id");
            EXPECT_TRUE((id == a && texto_de(*e, "nombre") == "Uno") ||
                        (id == b && texto_de(*e, "nombre") == "Dos"))
                << i << " " << id << " " << texto_de(*e, "nombre");
        }
        EXPECT_LT(beto->entradas_visibles().size(), 2u) << i;
    }
}

TEST_F(Acceso, QuitarUnLectorSellaLaEntradaEnOtroConjunto) {
    auto ana = preparar(true);
    const std::string id =
        ana->nueva_entrada(entrada("Compartida", "Comp#Clave1", Json::array({"beto", "caro"})));
    const Json antes = boveda_de("ana", PWD_ANA);
    ASSERT_TRUE(ana->editar_entrada(
        id, EntradaBoveda{{"acceso", Json::array({"caro"})}, {"password", "Nueva#Clave2"}}));
    ana.reset();
    const Json despues = boveda_de("ana", PWD_ANA);
    const std::string conjunto_antes = antes.at(M_SELLADAS)[0].at("conjunto");
    const std::string conjunto_despues = despues.at(M_SELLADAS)[0].at("conjunto");
    EXPECT_NE(conjunto_antes, conjunto_despues);
    EXPECT_FALSE(despues.at(M_CONJUNTOS).at(conjunto_despues).at("lectores").contains("beto"));
    EXPECT_EQ(nombres(entrar("beto", PWD_BETO)->entradas_visibles()), std::vector<std::string>{});
    EXPECT_EQ(nombres(entrar("caro", PWD_CARO)->entradas_visibles()), std::vector<std::string>{"Compartida"});
}

TEST_F(Acceso, EliminarUnUsuarioCambiaLaClaveDeLaBoveda) {
    auto ana = preparar(true);
    ana->nueva_entrada(entrada("Antes", "Antes#Clave1"));
    const Secreto vieja = clave_de("beto", PWD_BETO);
    const std::string usuarios_de_beto = leer_bytes(rutas.F_USUARIOS);
    ana->eliminar_usuario("beto");
    ana->nueva_entrada(entrada("Despues", "Despues#Clave2"));
    ana.reset();
    EXPECT_THROW(descifrar(vieja, leer_bytes(rutas.F_BOVEDA)), ErrorDescifrado);
    // Everyone else still gets in, and the activity recorded before still reads.
    auto caro = entrar("caro", PWD_CARO);
    EXPECT_EQ(nombres(caro->entradas_visibles()), (std::vector<std::string>{"Antes", "Despues"}));
    caro.reset();
    EXPECT_NE(clave_de("caro", PWD_CARO), vieja);
    auto ana2 = entrar("ana", PWD_ANA);
    EXPECT_FALSE(ana2->actividad().eventos.empty());
    EXPECT_EQ(ana2->actividad().ilegibles, 0u);
    ana2.reset();
    // Beto's saved users file and his old password open nothing written after.
    escribir_bytes(rutas.F_USUARIOS, usuarios_de_beto);
    const auto beto = abrir();
    EXPECT_FALSE(beto->login("beto", PWD_BETO).ok);
}

TEST_F(Acceso, SinParDeAlguienLaRotacionEsperaASuPrimeraEntrada) {
    preparar(true).reset();
    quitar_par("caro");
    const Secreto vieja = clave_de("ana", PWD_ANA);
    entrar("ana", PWD_ANA)->eliminar_usuario("beto");
    EXPECT_NO_THROW(descifrar(vieja, leer_bytes(rutas.F_BOVEDA)));
    entrar("caro", PWD_CARO).reset();
    EXPECT_THROW(descifrar(vieja, leer_bytes(rutas.F_BOVEDA)), ErrorDescifrado);
    EXPECT_TRUE(entrar("ana", PWD_ANA)->boveda().is_object());
}

TEST_F(Acceso, UnaPasswordPuestaDeNuevoYUnAdministradorNuevoLeenLoSellado) {
    auto ana = preparar(true);
    ana->nueva_entrada(entrada("De Beto", "Beto#Clave1", Json::array({"beto"})));
    const std::string publica_antes = registro_en_disco("beto").at(M_PUBLICA);
    ana->cambiar_password("beto", "Beto-Nueva-2025");
    EXPECT_NE(registro_en_disco("beto").at(M_PUBLICA), publica_antes);
    ana->crear_usuario("dani", "Dani-Admin-2025", ROL_ADMIN);
    ana.reset();
    EXPECT_EQ(nombres(entrar("beto", "Beto-Nueva-2025")->entradas_visibles()),
              std::vector<std::string>{"De Beto"});
    EXPECT_EQ(nombres(entrar("dani", "Dani-Admin-2025")->entradas_visibles()),
              std::vector<std::string>{"De Beto"});
    // One's own new password keeps one's pair.
    const std::string publica = registro_en_disco("beto").at(M_PUBLICA);
    entrar("beto", "Beto-Nueva-2025")->cambiar_password("beto", "Beto-Otra-2026");
    EXPECT_EQ(registro_en_disco("beto").at(M_PUBLICA), publica);
    EXPECT_EQ(nombres(entrar("beto", "Beto-Otra-2026")->entradas_visibles()),
              std::vector<std::string>{"De Beto"});
}

TEST_F(Acceso, UnirUnaCopiaEnConflictoConservaLoSelladoQueNoSeAbre) {
    auto ana = preparar(true);
    const std::string id = ana->nueva_entrada(entrada("De Beto", "Beto#Clave1", Json::array({"beto"})));
    ana.reset();
    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    avanzar(std::chrono::seconds(120));
    ASSERT_TRUE(entrar("beto", PWD_BETO)->editar_entrada(id, EntradaBoveda{{"notas", "version-de-beto"}}));
    const std::string de_beto = leer_bytes(rutas.F_BOVEDA);
    escribir_bytes(rutas.F_BOVEDA, antes);
    escribir_bytes(rutas.DATOS / "boveda.sync-conflict-20270101-160149-BIGRMMH.enc", de_beto);

    // Caro merges what she cannot open; the later version of the sealed record stays.
    EXPECT_EQ(nombres(entrar("caro", PWD_CARO)->entradas_visibles()), std::vector<std::string>{});
    const auto beto = entrar("beto", PWD_BETO);
    ASSERT_EQ(beto->entradas_visibles().size(), 1u);
    EXPECT_EQ(texto_de(*beto->entradas_visibles()[0], "notas"), "version-de-beto");
}

// A login keeps what it opened of each sealed entry, to write the same seal again while the entry does not
// change: a change of any one field of it is sealed anew, and the other entries keep their seals.
TEST_F(Acceso, LoSelladoSinCambiosConservaSuSelloYUnCampoCambiadoSeSellaDeNuevo) {
    auto ana = preparar(true);
    const std::string abierta = ana->nueva_entrada(entrada("Intranet", "Abierta#1"));
    const std::string cambiada = ana->nueva_entrada(entrada("Banco", "Banco#Clave1", Json::array({"beto"})));
    const std::string quieta = ana->nueva_entrada(entrada("Seguro", "Seguro#Clave1", Json::array({"beto"})));
    ana.reset();
    const auto sellos = [&] {
        std::map<std::string, std::string> r;
        const Json doc = boveda_de("ana", PWD_ANA);
        for (const Json& s : doc.at(M_SELLADAS))
            r[s.at("id")] = s.at("sello");
        return r;
    };
    struct Caso {
        std::string id;
        const char* campo;
        std::string valor;
    };
    const std::vector<Caso> casos = {
        {abierta, "notas", "solo la abierta"},  {cambiada, "notas", "nota nueva"},
        {cambiada, "password", "Banco#Clave2"}, {cambiada, "usuario", "lola@banco.es"},
        {cambiada, "url", "https://banco.es"},  {cambiada, "nombre", "Banco Nuevo"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.campo);
        const auto antes = sellos();
        ASSERT_TRUE(entrar("ana", PWD_ANA)->editar_entrada(c.id, EntradaBoveda{{c.campo, c.valor}}));
        const auto despues = sellos();
        EXPECT_EQ(despues.at(quieta), antes.at(quieta));
        EXPECT_EQ(despues.at(cambiada) != antes.at(cambiada), c.id == cambiada);
        const auto beto = entrar("beto", PWD_BETO);
        const auto visibles = beto->entradas_visibles();
        const auto e = std::find_if(visibles.begin(), visibles.end(),
                                    [&](const EntradaBoveda* v) { return texto_de(*v, "id") == c.id; });
        ASSERT_NE(e, visibles.end());
        EXPECT_EQ(texto_de(**e, c.campo), c.valor);
    }
}

} // namespace
} // namespace zunvela::pruebas
