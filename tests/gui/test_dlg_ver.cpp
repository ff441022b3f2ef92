// The entry details dialog: what it shows, to whom, and copying from it.

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"

namespace zunvela::pruebas {
namespace {

const QString OCULTA = QStringLiteral("••••••••••");

class DlgVer : public VentanaPrueba {
protected:
    // Logs `usuario` in over a store holding ana (administrator), beto and caro.
    void abrir_como(const std::string& usuario, const std::string& password) {
        preparar(true).reset();
        abrir_ventana();
        entrar(QString::fromStdString(usuario), QString::fromStdString(password));
        ASSERT_TRUE(ventana->alm->desbloqueado());
    }

    // Opens the dialog for `e` and runs `pasos` on it; the dialog is closed afterwards whatever happened.
    void ver(const EntradaBoveda& e, Vigia::Pasos pasos) {
        Vigia vigia(std::move(pasos));
        ventana->dlg_ver(e);
        EXPECT_TRUE(vigia.visto());
    }

    static QString valor(Dialogo* d, const char* clave) {
        auto* l = d->findChild<QLabel*>(QStringLiteral("lbl_valor_") + QLatin1String(clave));
        return l ? l->text() : QStringLiteral("<sin fila>");
    }

    // The captions of the grid, top to bottom.
    static std::vector<QString> titulos(Dialogo* d) {
        std::vector<QString> r;
        auto* rejilla = qobject_cast<QGridLayout*>(d->cuerpo->layout());
        if (!rejilla)
            return r;
        for (int f = 0; f < rejilla->rowCount(); ++f)
            if (auto* item = rejilla->itemAtPosition(f, 0))
                if (auto* l = qobject_cast<QLabel*>(item->widget()))
                    r.push_back(l->text());
        return r;
    }
};

TEST_F(DlgVer, MuestraLosValoresEnOrdenYRayaDondeFaltan) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    EntradaBoveda completa = entrada("Banco", "Secreto-del-banco-1", Json::array({"ana"}), "Finanzas");
    completa["notas"] = "Tarjeta nueva en marzo";
    completa["creado"] = "2023-01-02";
    completa["modificado"] = "2024-02-03";
    ver(completa, [](Dialogo* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Banco"));
        EXPECT_EQ(titulos(d), (std::vector<QString>{"Usuario / email", "URL", "Categoría", "Creada",
                                                    "Modificada", "Contraseña", "Acceso", "Notas"}));
        EXPECT_EQ(valor(d, "usuario"), QStringLiteral("Banco@ejemplo.es"));
        EXPECT_EQ(valor(d, "url"), QStringLiteral("https://Banco.ejemplo.es"));
        EXPECT_EQ(valor(d, "categoria"), QStringLiteral("Finanzas"));
        EXPECT_EQ(valor(d, "creado"), QStringLiteral("2023-01-02"));
        EXPECT_EQ(valor(d, "modificado"), QStringLiteral("2024-02-03"));
        EXPECT_EQ(valor(d, "notas"), QStringLiteral("Tarjeta nueva en marzo"));
    });

    // No name, no web address, an empty user and nothing else: every plain row shows the dash, no notes row.
    const EntradaBoveda escasa{{"usuario", ""}, {"password", "x"}, {"notas", ""}};
    ver(escasa, [](Dialogo* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Detalle"));
        for (const char* clave : {"usuario", "url", "categoria", "creado", "modificado"})
            EXPECT_EQ(valor(d, clave), QStringLiteral("—")) << clave;
        EXPECT_EQ(titulos(d), (std::vector<QString>{"Usuario / email", "URL", "Categoría", "Creada",
                                                    "Modificada", "Contraseña"}));
    });
}

struct CasoAcceso {
    const char* nombre;
    bool admin;
    const char* acceso;   // JSON; "" for no member at all
    const char* esperado; // nullptr when the row must not be there
};

void PrintTo(const CasoAcceso& c, std::ostream* os) {
    *os << c.nombre;
}

class DlgVerAcceso : public DlgVer, public ::testing::WithParamInterface<CasoAcceso> {};

TEST_P(DlgVerAcceso, FilaSoloParaAdministradoresYListasConNombres) {
    const CasoAcceso& c = GetParam();
    if (c.admin)
        ASSERT_NO_FATAL_FAILURE(abrir_como("ana", PWD_ANA));
    else
        ASSERT_NO_FATAL_FAILURE(abrir_como("beto", PWD_BETO));
    EntradaBoveda e = entrada("Limitada", "Clave-Limitada-77");
    e.erase("acceso");
    if (*c.acceso)
        e["acceso"] = Json::parse(c.acceso);
    ver(e, [&c](Dialogo* d) {
        auto* fila = d->findChild<QLabel*>(QStringLiteral("lbl_valor_acceso"));
        auto* titulo = d->findChild<QLabel*>(QStringLiteral("lbl_cap_acceso"));
        if (!c.esperado) {
            EXPECT_EQ(fila, nullptr);
            EXPECT_EQ(titulo, nullptr);
            return;
        }
        ASSERT_NE(fila, nullptr);
        ASSERT_NE(titulo, nullptr);
        EXPECT_EQ(titulo->text(), QStringLiteral("Acceso"));
        EXPECT_EQ(fila->text(), QString::fromUtf8(c.esperado));
    });
}

INSTANTIATE_TEST_SUITE_P(
    , DlgVerAcceso,
    ::testing::Values(CasoAcceso{"admin_nombres", true, R"(["beto", "caro"])", "beto, caro"},
                      CasoAcceso{"admin_todos", true, R"(["*"])", "Todos"},
                      CasoAcceso{"admin_lista_vacia", true, "[]", nullptr},
                      CasoAcceso{"admin_sin_miembro", true, "", nullptr},
                      CasoAcceso{"usuario_limitada", false, R"(["beto", "ana"])", nullptr},
                      CasoAcceso{"usuario_todos", false, R"(["*"])", nullptr}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(DlgVer, LaContrasenaSoloSeVeTrasPulsarYSeOcultaDeNuevo) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    ver(entrada("Correo", "Correo-Secreto-42"), [](Dialogo* d) {
        auto* mostrar = d->findChild<QPushButton*>(QStringLiteral("btn_mostrar"));
        ASSERT_NE(mostrar, nullptr);
        EXPECT_EQ(mostrar->text(), QStringLiteral("👁 Mostrar / ocultar"));
        EXPECT_EQ(valor(d, "password"), OCULTA);
        QTest::mouseClick(mostrar, Qt::LeftButton);
        EXPECT_EQ(valor(d, "password"), QStringLiteral("Correo-Secreto-42"));
        QTest::mouseClick(mostrar, Qt::LeftButton);
        EXPECT_EQ(valor(d, "password"), OCULTA);
    });
    // A password that looks like the mask still toggles; one that is missing shows as nothing.
    ver(entrada("Raro", OCULTA.toStdString()), [](Dialogo* d) {
        auto* mostrar = d->findChild<QPushButton*>(QStringLiteral("btn_mostrar"));
        ASSERT_NE(mostrar, nullptr);
        QTest::mouseClick(mostrar, Qt::LeftButton);
        QTest::mouseClick(mostrar, Qt::LeftButton);
        QTest::mouseClick(mostrar, Qt::LeftButton);
        EXPECT_EQ(valor(d, "password"), OCULTA);
    });
    ver(EntradaBoveda{{"nombre", "Sin clave"}}, [](Dialogo* d) {
        auto* mostrar = d->findChild<QPushButton*>(QStringLiteral("btn_mostrar"));
        ASSERT_NE(mostrar, nullptr);
        QTest::mouseClick(mostrar, Qt::LeftButton);
        EXPECT_EQ(valor(d, "password"), QString());
    });
}

TEST_F(DlgVer, CopiarCierraElDialogoYAvisaEnLaLineaDeEstado) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    bool cerrado = false;
    ver(entrada("Correo", "Correo-Secreto-42"), [&cerrado](Dialogo* d) {
        auto* copiar = d->findChild<QPushButton*>(QStringLiteral("btn_copiar"));
        ASSERT_NE(copiar, nullptr);
        EXPECT_EQ(copiar->text(), QStringLiteral("📋 Copiar contraseña"));
        QTest::mouseClick(copiar, Qt::LeftButton);
        cerrado = !d->isVisible() && d->result() == QDialog::Accepted;
        // Copying never showed the password on the way.
        EXPECT_EQ(valor(d, "password"), OCULTA);
    });
    EXPECT_TRUE(cerrado);
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"),
              QStringLiteral("Copiado · el portapapeles se borrará en 20 s"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Correo-Secreto-42"));
    EXPECT_EQ(pendientes_de(20000), 1);
}

} // namespace
} // namespace zunvela::pruebas
