#include "store/papelera.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "store/almacen.hpp"
#include "store/archivo_atomico.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PapeleraPrueba : public AlmacenPrueba {
protected:
    // Returns a pointer into the vault alm holds, or nullptr when no entry has that id. Changing
    // or reloading that vault can leave the pointer dangling, so a caller that needs the entry
    // later copies it.
    static const EntradaBoveda* buscar(const Almacen& alm, const std::string& id) {
        for (const EntradaBoveda& e : alm.boveda()["entradas"])
            if (texto_de(e, "id") == id)
                return &e;
        return nullptr;
    }
    // Names in the order of deletion, limited to what the logged-in user of alm may see.
    static std::vector<std::string> en_papelera(const Almacen& alm) {
        std::vector<std::string> r;
        for (const Json* item : alm.papelera_visible())
            r.push_back(texto_de((*item)["entrada"], "nombre"));
        return r;
    }
};

TEST_F(PapeleraPrueba, BorrarYRestaurarDevuelveLaEntradaIdentica) {
    auto alm = preparar(true);
    EntradaBoveda d = entrada("Banco", "abc");
    d["de_otra_version"] = Json{{"lista", {1, 2}}, {"texto", "sigue"}};
    const std::string id = alm->nueva_entrada(d);
    alm->editar_entrada(id, EntradaBoveda{{"password", "Banco#Clave-2"}});
    const EntradaBoveda antes = *buscar(*alm, id);

    avanzar(3600s);
    alm->borrar_entrada(id);
    EXPECT_EQ(buscar(*alm, id), nullptr);
    EXPECT_TRUE(alm->entradas_visibles().empty());
    EXPECT_TRUE(alm->salud().empty());
    ASSERT_EQ(alm->papelera_visible().size(), 1u);
    const Json& item = *alm->papelera_visible()[0];
    EXPECT_EQ(item["entrada"], antes);
    EXPECT_EQ(item["borrado_por"], "ana");
    EXPECT_EQ(item["borrado_el"], "2024-03-15 13:00:00");

    // Another program restores it: the entry comes back whole, unknown members and history included, with
    // the time of its restore among its times of change.
    EntradaBoveda restaurada = antes;
    restaurada[CAMBIOS]["papelera"] = "2024-03-15 14:00:00";
    avanzar(3600s);
    auto otro = abrir();
    ASSERT_TRUE(otro->login("beto", PWD_BETO).ok);
    EXPECT_EQ(en_papelera(*otro), std::vector<std::string>{"Banco"});
    EXPECT_TRUE(otro->restaurar_entrada(id));
    EXPECT_FALSE(otro->restaurar_entrada(id));
    EXPECT_TRUE(otro->papelera_visible().empty());
    alm->refrescar_boveda();
    ASSERT_NE(buscar(*alm, id), nullptr);
    EXPECT_EQ(*buscar(*alm, id), restaurada);
    const Json disco = boveda_en_disco(clave_de("ana", PWD_ANA));
    EXPECT_EQ(disco["entradas"].back(), restaurada);
    EXPECT_EQ(disco["papelera"], Json::array());
}

TEST_F(PapeleraPrueba, SoloVeLaEntradaBorradaQuienLaVeia) {
    auto alm = preparar(true);
    const std::string id_caro =
        alm->nueva_entrada(entrada("Solo-caro", "Caro#Clave-1", Json::array({"caro"})));
    alm->nueva_entrada(entrada("Todos", "Todos#Clave-1"));
    alm->borrar_entrada(id_caro);
    alm->borrar_entrada(texto_de(*alm->entradas_visibles()[0], "id"));
    EXPECT_EQ(en_papelera(*alm), (std::vector<std::string>{"Solo-caro", "Todos"}));

    auto beto = abrir();
    ASSERT_TRUE(beto->login("beto", PWD_BETO).ok);
    EXPECT_EQ(en_papelera(*beto), std::vector<std::string>{"Todos"});
    // Nor can he bring it back by its id.
    EXPECT_FALSE(beto->restaurar_entrada(id_caro));
    auto caro = abrir();
    ASSERT_TRUE(caro->login("caro", PWD_CARO).ok);
    EXPECT_EQ(en_papelera(*caro), (std::vector<std::string>{"Solo-caro", "Todos"}));
    EXPECT_TRUE(caro->restaurar_entrada(id_caro));
    EXPECT_EQ(nombres(caro->entradas_visibles()), std::vector<std::string>{"Solo-caro"});
}

TEST_F(PapeleraPrueba, SeVaciaALos30DiasConElSiguienteCambio) {
    auto alm = preparar();
    const std::string viejo = alm->nueva_entrada(entrada("Viejo", "Viejo#Clave-1"));
    const std::string nuevo = alm->nueva_entrada(entrada("Nuevo", "Nuevo#Clave-1"));
    alm->borrar_entrada(viejo);
    avanzar(std::chrono::days(10));
    alm->borrar_entrada(nuevo);
    // Viejo has now been in the trash 29 days, 23:59:59, one second short of the limit, so the
    // save of Otra keeps it.
    avanzar(std::chrono::days(20) - 1s);
    alm->nueva_entrada(entrada("Otra", "Otra#Clave-1"));
    EXPECT_EQ(en_papelera(*alm), (std::vector<std::string>{"Viejo", "Nuevo"}));
    // Viejo reaches 30 days and 1 s, Nuevo 20 days and 1 s.
    avanzar(2s);
    // Only a change empties it: reading leaves it as it is.
    EXPECT_EQ(en_papelera(*alm), (std::vector<std::string>{"Viejo", "Nuevo"}));
    alm->editar_entrada(texto_de(*alm->entradas_visibles()[0], "id"), EntradaBoveda{{"notas", "x"}});
    EXPECT_EQ(en_papelera(*alm), std::vector<std::string>{"Nuevo"});
    EXPECT_EQ(boveda_en_disco(clave_de("ana", PWD_ANA))["papelera"].size(), 1u);
    EXPECT_FALSE(alm->restaurar_entrada(viejo));
}

TEST_F(PapeleraPrueba, EliminarDefinitivamenteYVaciar) {
    auto alm = preparar();
    std::vector<std::string> ids;
    for (const char* n : {"Uno", "Dos", "Tres"}) {
        ids.push_back(alm->nueva_entrada(entrada(n, std::string(n) + "#Clave-1")));
        alm->borrar_entrada(ids.back());
    }
    alm->eliminar_definitivamente(ids[1]);
    EXPECT_EQ(en_papelera(*alm), (std::vector<std::string>{"Uno", "Tres"}));
    EXPECT_FALSE(alm->restaurar_entrada(ids[1]));
    alm->vaciar_papelera();
    EXPECT_TRUE(alm->papelera_visible().empty());
    EXPECT_TRUE(alm->entradas_visibles().empty());
    const std::string disco = texto_boveda_en_disco(clave_de("ana", PWD_ANA));
    for (const char* n : {"Uno", "Dos", "Tres"})
        EXPECT_EQ(disco.find(n), std::string::npos) << n;
}

TEST_F(PapeleraPrueba, LoEliminadoParaSiempreDejaSuIdNoventaDias) {
    auto alm = preparar();
    std::vector<std::string> ids;
    for (const char* n : {"Uno", "Dos", "Tres", "Cuatro"}) {
        ids.push_back(alm->nueva_entrada(entrada(n, std::string(n) + "#Clave-1")));
        alm->borrar_entrada(ids.back());
        avanzar(60s);
    }
    alm->eliminar_definitivamente(ids[0]);
    avanzar(60s);
    alm->restaurar_entrada(ids[3]);
    alm->vaciar_papelera();
    const auto eliminadas = [&] {
        return boveda_en_disco(clave_de("ana", PWD_ANA))["eliminadas"];
    };
    EXPECT_EQ(eliminadas(), (Json{{{"id", ids[0]}, {"el", "2024-03-15 12:04:00"}},
                                  {{"id", ids[1]}, {"el", "2024-03-15 12:05:00"}},
                                  {{"id", ids[2]}, {"el", "2024-03-15 12:05:00"}}}));
    // What the trash's age takes is deleted when it went to the trash.
    alm->borrar_entrada(ids[3]);
    avanzar(std::chrono::days(31));
    alm->nueva_entrada(entrada("Otra", "Otra#Clave-1"));
    ASSERT_EQ(eliminadas().size(), 4u);
    EXPECT_EQ(eliminadas()[3], (Json{{"id", ids[3]}, {"el", "2024-03-15 12:05:00"}}));
    avanzar(std::chrono::days(58));
    alm->nueva_entrada(entrada("Otra", "Otra#Clave-2"));
    EXPECT_EQ(eliminadas().size(), 4u);
    avanzar(std::chrono::days(1));
    alm->nueva_entrada(entrada("Otra", "Otra#Clave-3"));
    EXPECT_EQ(eliminadas().size(), 3u);
    avanzar(1s);
    alm->nueva_entrada(entrada("Otra", "Otra#Clave-4"));
    EXPECT_EQ(eliminadas(), Json::array());
}

TEST_F(PapeleraPrueba, GuardaLasDiezContrasenasAnterioresConQuienYCuando) {
    auto alm = preparar(true);
    const std::string id = alm->nueva_entrada(entrada("Banco", "Clave-0"));
    for (int i = 1; i <= 12; ++i) {
        avanzar(60s);
        alm->editar_entrada(id, EntradaBoveda{{"password", "Clave-" + std::to_string(i)}});
    }
    // Neither another member nor the same password again adds to it.
    alm->editar_entrada(id, EntradaBoveda{{"notas", "otra nota"}, {"password", "Clave-12"}});
    const Json& h = historial_de(*buscar(*alm, id));
    // Thirteen passwords, Clave-0 to Clave-12, leave twelve former ones; the two oldest fall off,
    // so index 0 holds Clave-2 and index 9 holds Clave-11.
    ASSERT_EQ(h.size(), MAX_HISTORIAL);
    for (std::size_t k = 0; k < h.size(); ++k)
        EXPECT_EQ(h[k]["password"], "Clave-" + std::to_string(k + 2)) << k;
    // The item names who replaced the password, and when: the twelfth edit comes 12 x 60 s after
    // 12:00.
    EXPECT_EQ(h.back()["cambiado_por"], "ana");
    EXPECT_EQ(h.back()["cambiado_el"], "2024-03-15 12:12");

    auto beto = abrir();
    ASSERT_TRUE(beto->login("beto", PWD_BETO).ok);
    beto->editar_entrada(id, EntradaBoveda{{"password", "De-Beto-1"}});
    const Json& hb = historial_de(*buscar(*beto, id));
    // Beto's edit puts ana's last password into the history under his own name, and the oldest
    // item, Clave-2, makes room for it.
    EXPECT_EQ(hb.back()["password"], "Clave-12");
    EXPECT_EQ(hb.back()["cambiado_por"], "beto");
    EXPECT_EQ(hb.front()["password"], "Clave-3");
}

// The one-time code's secret is kept like a password, in a list of its own so that the password history
// reads as before: replaced or removed, the old one stays; the same again, a first one or another member,
// not.
TEST_F(PapeleraPrueba, GuardaLosSecretosDeCodigoAnterioresAparte) {
    auto alm = preparar(true);
    EntradaBoveda d = entrada("Banco", "Clave-0");
    const std::string id = alm->nueva_entrada(d);
    alm->editar_entrada(id, EntradaBoveda{{"totp", "JBSWY3DPEHPK3PXP"}});
    EXPECT_TRUE(historial_totp_de(*buscar(*alm, id)).empty());
    avanzar(60s);
    alm->editar_entrada(id, EntradaBoveda{{"totp", "otpauth://totp/B?secret=GEZDGNBVGY3TQOJQ"}});
    alm->editar_entrada(id,
                        EntradaBoveda{{"totp", "otpauth://totp/B?secret=GEZDGNBVGY3TQOJQ"}, {"notas", "n"}});
    avanzar(60s);
    alm->editar_entrada(id, EntradaBoveda{{"totp", ""}});
    // An editor's copy of the history is not taken.
    alm->editar_entrada(id, EntradaBoveda{{"historial_totp", Json::array()}});

    const EntradaBoveda& e = *buscar(*alm, id);
    const Json& h = historial_totp_de(e);
    ASSERT_EQ(h.size(), 2u) << h.dump();
    EXPECT_EQ(h[0]["totp"], "JBSWY3DPEHPK3PXP");
    EXPECT_EQ(h[0]["cambiado_por"], "ana");
    EXPECT_EQ(h[0]["cambiado_el"], "2024-03-15 12:01");
    EXPECT_EQ(h[1]["totp"], "otpauth://totp/B?secret=GEZDGNBVGY3TQOJQ");
    EXPECT_EQ(h[1]["cambiado_el"], "2024-03-15 12:02");
    EXPECT_TRUE(historial_de(e).empty());
    EXPECT_EQ(boveda_en_disco(clave_de("ana", PWD_ANA))["entradas"][0]["historial_totp"], h);
}

TEST_F(PapeleraPrueba, UnaBovedaAnteriorSeLeeIgualYUnMiembroExtranoNoSePisa) {
    auto alm = preparar();
    const std::string id = alm->nueva_entrada(entrada("Banco", "Banco#Clave-1"));
    const Secreto clave = clave_de("ana", PWD_ANA);
    // A vault of before: no trash member at all.
    EXPECT_FALSE(boveda_en_disco(clave).contains("papelera"));
    EXPECT_TRUE(alm->papelera_visible().empty());

    // Members of these names holding something else are left alone.
    auto b = boveda_en_disco(clave);
    b["papelera"] = "de otro programa";
    b["entradas"][0]["historial"] = Json{{"otro", true}};
    TextoSecreto claro;
    // Encrypts the altered vault with the real key and writes it without going through Almacen, as
    // another program could have left it.
    texto_boveda(b, claro);
    escribir_bytes(rutas.F_BOVEDA, cifrar(clave, bytes_de(std::string(claro.begin(), claro.end()))));
    alm->refrescar_boveda();
    EXPECT_TRUE(alm->papelera_visible().empty());
    // There is no array to put the entry in, so the deletion is refused whole and the entry stays
    // live.
    EXPECT_THROW(alm->borrar_entrada(id), ErrorAlmacen);
    ASSERT_NE(buscar(*alm, id), nullptr);
    // A foreign historial does not block the edit: the password changes and the former one is not
    // recorded.
    alm->editar_entrada(id, EntradaBoveda{{"password", "Banco#Clave-2"}});
    const Json disco = boveda_en_disco(clave);
    EXPECT_EQ(disco["papelera"], "de otro programa");
    EXPECT_EQ(disco["entradas"][0]["historial"], (Json{{"otro", true}}));
    EXPECT_EQ(disco["entradas"][0]["password"], "Banco#Clave-2");
}

// A write the disk refuses takes every trash change back in memory, the expiry included.
TEST_F(PapeleraPrueba, EscrituraFallidaDeshaceLosCambiosDeLaPapelera) {
    auto alm = preparar();
    std::vector<std::string> ids;
    for (const char* n : {"Uno", "Dos", "Tres"})
        ids.push_back(alm->nueva_entrada(entrada(n, std::string(n) + "#Clave-1")));
    alm->borrar_entrada(ids[0]);
    avanzar(std::chrono::days(20));
    alm->borrar_entrada(ids[1]);
    // Uno has now been in the trash 31 days and Dos 11, so a save that succeeds from here on also
    // expires Uno.
    avanzar(std::chrono::days(11));
    std::string antes;
    texto_boveda(alm->boveda(), antes);
    // A directory where the temporary file of the save goes makes the write fail, whatever the
    // user's permissions.
    const fs::path estorbo = rutas.F_BOVEDA.string() + ".tmp";
    fs::create_directory(estorbo);

    EXPECT_THROW(alm->restaurar_entrada(ids[1]), ErrorArchivo);
    EXPECT_THROW(alm->eliminar_definitivamente(ids[1]), ErrorArchivo);
    EXPECT_THROW(alm->vaciar_papelera(), ErrorArchivo);
    EXPECT_THROW(alm->borrar_entrada(ids[2]), ErrorArchivo);
    std::string ahora;
    texto_boveda(alm->boveda(), ahora);
    EXPECT_EQ(ahora, antes);

    fs::remove(estorbo);
    // This save goes through: Dos leaves by the restore and Uno by its age, which empties the
    // trash.
    EXPECT_TRUE(alm->restaurar_entrada(ids[1]));
    EXPECT_TRUE(alm->papelera_visible().empty());
    // A restored entry goes to the end, not to its former place before Tres.
    EXPECT_EQ(nombres(alm->entradas_visibles()), (std::vector<std::string>{"Tres", "Dos"}));
}

} // namespace
} // namespace zunvela
