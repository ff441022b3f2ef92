// The trash view of the main screen: what each user sees there, restoring, and what only administrators do.

#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/ventana_prueba.hpp"
#include "ui/barra_lateral.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;

class VistaPapelera : public VentanaPrueba {
protected:
    // ana (admin), beto and caro. ana makes "Abierta" (everyone), "Solo caro" and "Banco" (everyone), and
    // deletes the first two, an hour apart; "Banco" stays in the list.
    void preparar_papelera() {
        auto alm = preparar(true);
        abierta = alm->nueva_entrada(entrada("Abierta", "Clave-Abierta-1"));
        solo_caro = alm->nueva_entrada(entrada("Solo caro", "Clave-Caro-1", Json::array({"caro"})));
        alm->nueva_entrada(entrada("Banco", "Clave-Banco-1"));
        alm->borrar_entrada(abierta);
        avanzar(std::chrono::hours(1));
        alm->borrar_entrada(solo_caro);
    }
    void abrir_como(const QString& usuario, const std::string& pwd) {
        abrir_ventana();
        entrar(usuario, QString::fromStdString(pwd));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
        pulsar("item_papelera");
        ASSERT_NE(hijo("pantalla_papelera"), nullptr);
        ASSERT_NE(lista(), nullptr);
    }
    QTreeView* lista() const { return hijo<QTreeView>("tabla_papelera"); }
    // Each row as "name | who | when".
    std::vector<QString> filas() const {
        std::vector<QString> r;
        auto* m = lista()->model();
        for (int f = 0; f < m->rowCount(); ++f)
            r.push_back(QStringLiteral("%1 | %2 | %3")
                            .arg(m->index(f, 0).data().toString(), m->index(f, 1).data().toString(),
                                 m->index(f, 2).data().toString()));
        return r;
    }
    void pulsar(const char* nombre) {
        auto* w = hijo(nombre);
        ASSERT_NE(w, nullptr) << nombre;
        QTest::mouseClick(w, Qt::LeftButton);
    }
    void seleccionar(int fila) {
        const QRect r = lista()->visualRect(lista()->model()->index(fila, 0));
        QTest::mouseClick(lista()->viewport(), Qt::LeftButton, {}, r.center());
    }
    QStringList nombres_en_la_lista() const {
        QStringList n;
        auto* m = hijo<QTreeView>("tabla")->model();
        for (int r = 0; r < m->rowCount(); ++r)
            n << m->index(r, 0).data().toString();
        return n;
    }
    QString estado() const { return texto_de_etiqueta("lbl_estado"); }

    std::string abierta;
    std::string solo_caro;
};

TEST_F(VistaPapelera, RestaurarDevuelveLaEntradaALaLista) {
    preparar_papelera();
    ASSERT_NO_FATAL_FAILURE(abrir_como(QStringLiteral("ana"), PWD_ANA));
    EXPECT_TRUE(hijo<ItemLateral>("item_papelera")->resaltado());
    EXPECT_FALSE(hijo<ItemLateral>("item_todas")->resaltado());
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo"), QStringLiteral("Papelera  ·  2"));
    // The latest deleted first, with who and when (to the minute).
    EXPECT_EQ(filas(), (std::vector<QString>{"Solo caro | ana | 2024-03-15 13:00",
                                             "Abierta | ana | 2024-03-15 12:00"}));

    // Nothing selected: nothing happens but the hint.
    pulsar("btn_restaurar");
    EXPECT_EQ(estado(), QStringLiteral("Selecciona una entrada primero"));
    EXPECT_EQ(filas().size(), 2u);

    seleccionar(1);
    pulsar("btn_restaurar");
    EXPECT_EQ(estado(), QStringLiteral("Entrada restaurada"));
    EXPECT_EQ(filas(), (std::vector<QString>{"Solo caro | ana | 2024-03-15 13:00"}));
    EXPECT_TRUE(cajas.llamadas.empty());

    pulsar("item_todas");
    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    EXPECT_EQ(nombres_en_la_lista(), (QStringList{"Abierta", "Banco"}));
    // Restored in the file too: another program sees it.
    auto otro = abrir();
    ASSERT_TRUE(otro->login("ana", PWD_ANA).ok);
    EXPECT_EQ(nombres(otro->entradas_visibles()), (std::vector<std::string>{"Banco", "Abierta"}));
    EXPECT_EQ(otro->papelera_visible().size(), 1u);
}

TEST_F(VistaPapelera, UnUsuarioNormalSoloVeLoQuePodiaVerYNoEliminaDelTodo) {
    preparar_papelera();
    ASSERT_NO_FATAL_FAILURE(abrir_como(QStringLiteral("beto"), PWD_BETO));
    EXPECT_EQ(filas(), (std::vector<QString>{"Abierta | ana | 2024-03-15 12:00"}));
    EXPECT_NE(hijo<QPushButton>("btn_restaurar"), nullptr);
    EXPECT_EQ(hijo<QPushButton>("btn_eliminar_definitivamente"), nullptr);
    EXPECT_EQ(hijo<QPushButton>("btn_vaciar_papelera"), nullptr);
    // The Delete key does nothing for him either.
    seleccionar(0);
    const std::string boveda = leer_bytes(rutas.F_BOVEDA);
    QTest::keyClick(lista(), Qt::Key_Delete);
    EXPECT_TRUE(cajas.llamadas.empty());
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);

    // Enter restores the selected row, as the button does.
    QTest::keyClick(lista(), Qt::Key_Return);
    EXPECT_EQ(estado(), QStringLiteral("Entrada restaurada"));
    EXPECT_TRUE(filas().empty());
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo"), QStringLiteral("Papelera  ·  0"));
    EXPECT_TRUE(hijo<QLabel>("lbl_papelera_vacia")->isVisible());
    pulsar("item_todas");
    EXPECT_EQ(nombres_en_la_lista(), (QStringList{"Abierta", "Banco"}));

    // caro sees her own entry there.
    ventana->bloquear();
    ASSERT_NO_FATAL_FAILURE(abrir_como(QStringLiteral("caro"), PWD_CARO));
    EXPECT_EQ(filas(), (std::vector<QString>{"Solo caro | ana | 2024-03-15 13:00"}));
}

struct CasoDefinitivo {
    const char* nombre;
    const char* boton; // nullptr: the Delete key
    const char* pregunta;
    std::vector<QString> quedan; // after "Sí"
    const char* estado;
};

void PrintTo(const CasoDefinitivo& c, std::ostream* os) {
    *os << c.nombre;
}

class VistaPapeleraAdmin : public VistaPapelera, public ::testing::WithParamInterface<CasoDefinitivo> {};

TEST_P(VistaPapeleraAdmin, PreguntaConNoPorDefectoYSoloConSiElimina) {
    const CasoDefinitivo& c = GetParam();
    preparar_papelera();
    ASSERT_NO_FATAL_FAILURE(abrir_como(QStringLiteral("ana"), PWD_ANA));
    seleccionar(0);
    const std::string boveda = leer_bytes(rutas.F_BOVEDA);
    // A button, or the Delete key when there is none.
    const auto pedir = [&] {
        if (c.boton)
            pulsar(c.boton);
        else
            QTest::keyClick(lista(), Qt::Key_Delete);
    };
    // No answer given: the default, "No".
    pedir();
    ASSERT_EQ(cajas.llamadas.size(), 1u);
    EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::pregunta);
    EXPECT_EQ(cajas.llamadas[0].texto, QString::fromUtf8(c.pregunta));
    EXPECT_EQ(cajas.llamadas[0].defecto, mensajes::Defecto::no);
    EXPECT_EQ(filas().size(), 2u);
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);
    EXPECT_EQ(estado(), QString());

    cajas.respuestas.push_back(true);
    pedir();
    EXPECT_EQ(filas(), c.quedan);
    EXPECT_EQ(estado(), QString::fromUtf8(c.estado));
    // Gone for good: not in the list, and not to be restored by another program.
    pulsar("item_todas");
    EXPECT_EQ(nombres_en_la_lista(), (QStringList{"Banco"}));
    auto otro = abrir();
    ASSERT_TRUE(otro->login("ana", PWD_ANA).ok);
    EXPECT_FALSE(otro->restaurar_entrada(solo_caro));
}

INSTANTIATE_TEST_SUITE_P(
    , VistaPapeleraAdmin,
    ::testing::Values(
        CasoDefinitivo{"eliminar",
                       "btn_eliminar_definitivamente",
                       "¿Eliminar «Solo caro» para siempre?\nEsta acción no se puede deshacer.",
                       {"Abierta | ana | 2024-03-15 12:00"},
                       "Entrada eliminada definitivamente"},
        CasoDefinitivo{"tecla_supr",
                       nullptr,
                       "¿Eliminar «Solo caro» para siempre?\nEsta acción no se puede deshacer.",
                       {"Abierta | ana | 2024-03-15 12:00"},
                       "Entrada eliminada definitivamente"},
        CasoDefinitivo{"vaciar",
                       "btn_vaciar_papelera",
                       "¿Vaciar la papelera?\nSe eliminarán para siempre 2 entradas. Esta acción no se puede "
                       "deshacer.",
                       {},
                       "Papelera vaciada"}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(VistaPapelera, VaciarConUnaSolaEntradaLoDiceEnSingular) {
    preparar_papelera();
    ASSERT_NO_FATAL_FAILURE(abrir_como(QStringLiteral("ana"), PWD_ANA));
    seleccionar(0);
    cajas.respuestas.push_back(true);
    pulsar("btn_eliminar_definitivamente");
    ASSERT_EQ(filas().size(), 1u);
    cajas.llamadas.clear();
    pulsar("btn_vaciar_papelera");
    ASSERT_EQ(cajas.llamadas.size(), 1u);
    EXPECT_EQ(cajas.llamadas[0].texto,
              QStringLiteral("¿Vaciar la papelera?\nSe eliminará para siempre 1 entrada. "
                             "Esta acción no se puede deshacer."));
}

TEST_F(VistaPapelera, UnFalloAlEscribirLoDiceYNoPierdeNada) {
    preparar_papelera();
    ASSERT_NO_FATAL_FAILURE(abrir_como(QStringLiteral("ana"), PWD_ANA));
    // A folder where the temporary file should go: the write fails even for root.
    const fs::path bloqueo = rutas.F_BOVEDA.string() + ".tmp";
    fs::create_directory(bloqueo);
    seleccionar(0);
    pulsar("btn_restaurar");
    ASSERT_EQ(cajas.llamadas.size(), 1u);
    EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::error);
    EXPECT_TRUE(cajas.llamadas[0].texto.startsWith(QStringLiteral("No se pudo guardar")))
        << cajas.llamadas[0].texto.toStdString();
    EXPECT_EQ(filas().size(), 2u);
    EXPECT_EQ(ventana->alm->papelera_visible().size(), 2u);
    EXPECT_EQ(ventana->alm->entradas_visibles().size(), 1u);

    // Once the disk takes it, the same press restores.
    fs::remove(bloqueo);
    pulsar("btn_restaurar");
    EXPECT_EQ(filas().size(), 1u);
    EXPECT_EQ(estado(), QStringLiteral("Entrada restaurada"));
}

TEST_F(VistaPapelera, RestaurarSobreUnaBovedaRestauradaEnOtroProgramaBloqueaLaVentana) {
    preparar_papelera();
    ASSERT_NO_FATAL_FAILURE(abrir_como(QStringLiteral("ana"), PWD_ANA));
    seleccionar(0);
    restaurar_otra_boveda();
    const std::string boveda = leer_bytes(rutas.F_BOVEDA);
    pulsar("btn_restaurar");
    EXPECT_FALSE(ventana->alm->desbloqueado());
    EXPECT_NE(hijo("pantalla_login"), nullptr);
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);
    // The lock goes back to the entries: the next login does not land in the trash.
    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    EXPECT_FALSE(ventana->en_papelera);
}

TEST_F(VistaPapelera, OtroProgramaQueRestauraVaciaLaVistaSinPreguntar) {
    preparar_papelera();
    ASSERT_NO_FATAL_FAILURE(abrir_como(QStringLiteral("ana"), PWD_ANA));
    auto otro = abrir();
    ASSERT_TRUE(otro->login("ana", PWD_ANA).ok);
    ASSERT_TRUE(otro->restaurar_entrada(abierta));
    ventana->_refrescar();
    esperar_lectura();
    EXPECT_EQ(filas(), (std::vector<QString>{"Solo caro | ana | 2024-03-15 13:00"}));
    // The view still showed it to someone pressing at the same moment: that says so and changes nothing.
    ASSERT_TRUE(otro->restaurar_entrada(solo_caro));
    seleccionar(0);
    pulsar("btn_restaurar");
    EXPECT_EQ(estado(), QStringLiteral("La entrada ya no está en la papelera"));
    EXPECT_TRUE(filas().empty());
    EXPECT_TRUE(cajas.llamadas.empty());
}

} // namespace
} // namespace zunvela::pruebas
