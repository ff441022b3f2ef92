// The window of a session whose user another program deletes or demotes.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"

namespace zunvela::pruebas {
namespace {

const std::string PWD_DANI = "Clave-de-Dani-1";
const std::string FUERTE = "Tq7#mPz!2wLx";
const QString ELIMINADO =
    QStringLiteral("Tu usuario ya no existe: un administrador lo ha eliminado. La sesión "
                   "se ha cerrado y no se ha guardado nada.");
const QString DEGRADADO = QStringLiteral(
    "Ya no eres administrador de esta bóveda. No se ha hecho nada; sigues como usuario normal.");

// ana and dani administrators, beto ordinary; the window is logged in as `quien`, and `otro` is ana's program
// on the same folder.
class SesionVentana : public VentanaPrueba {
protected:
    void abrir_como(const QString& quien, const std::string& pwd) {
        otro = preparar(true);
        otro->crear_usuario("dani", PWD_DANI, ROL_ADMIN);
        otro->nueva_entrada(entrada("banco", FUERTE));
        abrir_ventana();
        entrar(quien, QString::fromStdString(pwd));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
    }
    void degradar(const std::string& nombre) const {
        Json u = usuarios_en_disco();
        u["usuarios"][nombre]["rol"] = ROL_USUARIO;
        escribir_bytes(rutas.F_USUARIOS, u.dump());
    }
    // The look every few seconds and the refresh it asks for when a data file changed.
    void sondear_y_refrescar() {
        ejecutar_pendientes(SONDEO_MS);
        ejecutar_pendientes(REFRESCO_MS);
    }
    void comprobar_fuera() const {
        EXPECT_NE(hijo("pantalla_login"), nullptr);
        EXPECT_FALSE(ventana->alm->desbloqueado());
        ASSERT_FALSE(cajas.llamadas.empty());
        EXPECT_EQ(cajas.llamadas.back().tipo, mensajes::Tipo::aviso);
        EXPECT_EQ(cajas.llamadas.back().texto, ELIMINADO);
    }
    void comprobar_usuario_normal() const {
        EXPECT_NE(hijo("pantalla_principal"), nullptr);
        EXPECT_TRUE(ventana->alm->desbloqueado());
        for (const char* admin : {"item_usuarios", "item_backup", "item_actividad"})
            EXPECT_EQ(hijo(admin), nullptr) << admin;
        EXPECT_NE(hijo("item_ajustes"), nullptr);
        EXPECT_EQ(texto_de_etiqueta("lbl_usuario"), QStringLiteral("👤 dani"));
    }

    std::unique_ptr<Almacen> otro;
};

TEST_F(SesionVentana, UnUsuarioEliminadoEnOtroProgramaVuelveAlLoginSinEsperarAUnCambio) {
    abrir_como(QStringLiteral("beto"), PWD_BETO);
    otro->eliminar_usuario("beto");
    sondear_y_refrescar();
    comprobar_fuera();
}

TEST_F(SesionVentana, GuardarUnaEntradaTrasSerEliminadoNoEscribeNadaYVuelveAlLogin) {
    abrir_como(QStringLiteral("beto"), PWD_BETO);
    std::string boveda;
    Vigia vigia([&](Dialogo* d) {
        otro->eliminar_usuario("beto");
        boveda = leer_bytes(rutas.F_BOVEDA);
        d->findChild<QLineEdit*>(QStringLiteral("ent_nombre"))->setText(QStringLiteral("nueva"));
        d->findChild<QLineEdit*>(QStringLiteral("ent_password_e"))->setText(QString::fromStdString(FUERTE));
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btn_guardar")), Qt::LeftButton);
    });
    ventana->dlg_entrada();
    ASSERT_TRUE(vigia.visto());
    comprobar_fuera();
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);
}

TEST_F(SesionVentana, UnAdministradorDegradadoEnOtroProgramaVeLaVentanaDeUnUsuarioNormal) {
    abrir_como(QStringLiteral("dani"), PWD_DANI);
    ASSERT_NE(hijo("item_usuarios"), nullptr);
    EXPECT_EQ(texto_de_etiqueta("lbl_usuario"), QStringLiteral("👤 dani  · admin"));
    degradar("dani");
    sondear_y_refrescar();
    comprobar_usuario_normal();
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"),
              QStringLiteral("Ya no eres administrador: ves lo que ve un usuario normal"));
    EXPECT_TRUE(cajas.llamadas.empty());
}

TEST_F(SesionVentana, EliminarAOtroTrasSerDegradadoSeRechazaYCierraElDialogo) {
    abrir_como(QStringLiteral("dani"), PWD_DANI);
    std::string usuarios;
    cajas.respuestas = {true};
    Vigia vigia([&](Dialogo* d) {
        degradar("dani");
        usuarios = leer_bytes(rutas.F_USUARIOS);
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btn_eliminar_ana")), Qt::LeftButton);
    });
    ventana->dlg_usuarios();
    ASSERT_TRUE(vigia.visto());
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), usuarios);
    ASSERT_FALSE(cajas.llamadas.empty());
    EXPECT_EQ(cajas.llamadas.back().tipo, mensajes::Tipo::error);
    EXPECT_EQ(cajas.llamadas.back().texto, DEGRADADO);
    comprobar_usuario_normal();
}

TEST_F(SesionVentana, LosAjustesDeUnUsuarioEliminadoNoSeGuardan) {
    abrir_como(QStringLiteral("beto"), PWD_BETO);
    Vigia vigia([&](Dialogo* d) {
        otro->eliminar_usuario("beto");
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btn_guardar_ajustes")), Qt::LeftButton);
    });
    ventana->dlg_ajustes();
    ASSERT_TRUE(vigia.visto());
    comprobar_fuera();
    EXPECT_FALSE(std::filesystem::exists(rutas.F_CONFIG));
}

} // namespace
} // namespace zunvela::pruebas
