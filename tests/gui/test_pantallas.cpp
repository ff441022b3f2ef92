// The setup, login and error screens.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/gui/ventana_prueba.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------------------
// Setup

class PantallaSetup : public VentanaPrueba {
protected:
    // Needs the setup screen to be up. A failed ASSERT only leaves this helper, so callers wrap it
    // in ASSERT_NO_FATAL_FAILURE to stop as well.
    void rellenar(const QString& nombre, const QString& pwd1, const QString& pwd2, bool marcada) {
        auto* u = hijo<QLineEdit>("ent_usuario");
        auto* p1 = hijo<QLineEdit>("ent_password");
        auto* p2 = hijo<QLineEdit>("ent_password2");
        auto* chk = hijo<QCheckBox>("chk_entiendo");
        ASSERT_TRUE(u && p1 && p2 && chk);
        u->setText(nombre);
        p1->setText(pwd1);
        p2->setText(pwd2);
        chk->setChecked(marcada);
    }
    // QTest delivers the click synchronously, so the outcome can be checked on the next line.
    void crear() { QTest::mouseClick(hijo<QPushButton>("btn_crear"), Qt::LeftButton); }
};

// Most rows break more than one rule, and the single expected message shows which is checked
// first: name, then length, then equality, then the checkbox. "corta" against "otra" with the box
// unticked breaks three of them and reports only the length.
TEST_F(PantallaSetup, RechazaEnOrdenSinCrearNada) {
    struct Caso {
        const char* nombre;
        const char* pwd1;
        const char* pwd2;
        bool marcada;
        const char* aviso;
    };
    const Caso casos[] = {
        // The name goes first, even with a password that is too short as well.
        {"", "corta", "corta", true, "Escribe un nombre de usuario"},
        {" \t\u2003", "ñññññññ1", "ñññññññ1", true, "Escribe un nombre de usuario"},
        // Seven characters in fourteen bytes.
        {"ana", "ñññññññ", "ñññññññ", true, "La maestra debe tener al menos 8 caracteres"},
        {"ana", "1234567", "1234567", true, "La maestra debe tener al menos 8 caracteres"},
        {"ana", "corta", "otra", false, "La maestra debe tener al menos 8 caracteres"},
        {"ana", "ñññññññ1", "ñññññññ2", true, "Las contraseñas no coinciden"},
        // Passwords are compared as typed, not trimmed.
        {"ana", "ñññññññ1", "ñññññññ1 ", true, "Las contraseñas no coinciden"},
        {"ana", "ñññññññ1", "ñññññññ2", false, "Las contraseñas no coinciden"},
        {"ana", "ñññññññ1", "ñññññññ1", false, "Debes marcar la casilla de entendimiento"},
    };
    abrir_ventana();
    // A QPointer becomes null when its widget is destroyed. If a rejected attempt rebuilt the
    // screen, the comparison below would fail even if the new widget landed at the old address.
    QPointer<QWidget> pantalla = hijo("pantalla_setup");
    ASSERT_TRUE(pantalla);
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.nombre) + " / " + c.pwd1 + " / " + c.pwd2);
        // The log builds up over the calls; emptied here, it must hold exactly one message per
        // row.
        cajas.llamadas.clear();
        ASSERT_NO_FATAL_FAILURE(rellenar(QString::fromUtf8(c.nombre), QString::fromUtf8(c.pwd1),
                                         QString::fromUtf8(c.pwd2), c.marcada));
        crear();
        ASSERT_EQ(cajas.llamadas.size(), 1u);
        EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::aviso);
        EXPECT_EQ(cajas.llamadas[0].texto, QString::fromUtf8(c.aviso));
        EXPECT_EQ(cajas.llamadas[0].padre, ventana.get());
        // The form stays as it was, and nothing reached the disk.
        EXPECT_EQ(hijo("pantalla_setup"), pantalla.data());
        EXPECT_EQ(hijo<QLineEdit>("ent_password")->text(), QString::fromUtf8(c.pwd1));
        // Checked after each row, as all of them share one window and one data folder: a file
        // written by an early row would otherwise go unnoticed.
        EXPECT_FALSE(fs::exists(rutas.F_USUARIOS));
        EXPECT_FALSE(fs::exists(rutas.F_BOVEDA));
        EXPECT_FALSE(ventana->alm->hay_usuarios());
    }
}

TEST_F(PantallaSetup, CreaLaCuentaYAbreLaPantallaPrincipal) {
    abrir_ventana();
    // Eight characters, the shortest master accepted.
    const QString maestra = QStringLiteral("ñññññññ1");
    // The name has leading spaces and a trailing em space, and is expected as plain "ana" in the
    // label, in the users file and at login. The password gets no such trimming.
    ASSERT_NO_FATAL_FAILURE(rellenar(QStringLiteral("  ana\u2003"), maestra, maestra, true));
    crear();

    EXPECT_TRUE(cajas.llamadas.empty());
    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    EXPECT_EQ(hijo("pantalla_setup"), nullptr);
    EXPECT_EQ(texto_de_etiqueta("lbl_usuario"), QStringLiteral("👤 ana  · admin"));
    EXPECT_TRUE(ventana->alm->desbloqueado());

    ASSERT_TRUE(fs::exists(rutas.F_USUARIOS));
    ASSERT_TRUE(fs::exists(rutas.F_BOVEDA));
    const Json usuarios = usuarios_en_disco().at("usuarios");
    ASSERT_EQ(usuarios.size(), 1u);
    EXPECT_TRUE(usuarios.contains("ana"));
    // The account made at setup is the administrator, and the label above shows it as "· admin".
    EXPECT_EQ(usuarios.at("ana").at("rol"), "admin");
    // The master is the one typed, character for character.
    EXPECT_TRUE(abrir()->login("ana", maestra.toStdString()).ok);
}

// A vault left without its users file must survive the setup: it is moved to another name in the
// same folder, byte for byte, and the user is told where it went.
TEST_F(PantallaSetup, AvisaDeLaBovedaSinUsuariosApartada) {
    // The window has not been opened yet, so the test makes the folder itself before writing into
    // it.
    fs::create_directories(rutas.DATOS);
    const std::string anterior = "bóveda de antes, sin usuarios";
    escribir_bytes(rutas.F_BOVEDA, anterior);
    abrir_ventana();
    ASSERT_NE(hijo("pantalla_setup"), nullptr);
    ASSERT_NO_FATAL_FAILURE(rellenar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA),
                                     QString::fromStdString(PWD_ANA), true));
    crear();

    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    fs::path apartada;
    // The new name is not fixed here, only its start. The prefix ends in a dot, so a file called
    // just "boveda.enc" does not match, and the second condition leaves out the current vault
    // whatever its name.
    for (const auto& f : fs::directory_iterator(rutas.DATOS))
        if (f.path().filename().string().starts_with("boveda.enc.") && f.path() != rutas.F_BOVEDA)
            apartada = f.path();
    ASSERT_FALSE(apartada.empty());
    EXPECT_EQ(leer_bytes(apartada), anterior);

    ASSERT_EQ(cajas.llamadas.size(), 1u);
    EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::informacion);
    EXPECT_EQ(cajas.llamadas[0].padre, ventana.get());
    // The message must give the full path, since the user has no other hint here of where the old
    // vault is.
    EXPECT_TRUE(cajas.llamadas[0].texto.contains(QString::fromStdString(apartada.string())))
        << cajas.llamadas[0].texto.toStdString();
}

// ---------------------------------------------------------------------------------------------------------------
// Login

class PantallaLogin : public VentanaPrueba {};

// preparar() comes before abrir_ventana() because the window chooses its first screen from what is
// already on disk. With a single account there is nothing to choose, so the name is filled in.
TEST_F(PantallaLogin, ConUnUsuarioSuNombreYaEstaYElCursorEnLaContrasena) {
    preparar();
    abrir_ventana();
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo_login"), QStringLiteral("ZunVELA"));
    EXPECT_EQ(texto_de_etiqueta("lbl_icono"), QStringLiteral("🔑"));
    auto* usuario = hijo<QLineEdit>("ent_usuario");
    auto* password = hijo<QLineEdit>("ent_password");
    ASSERT_TRUE(usuario && password);
    EXPECT_EQ(usuario->text(), QStringLiteral("ana"));
    EXPECT_EQ(password->text(), QString());
    // Asks the window for its own focus child, which does not require the window to be the active
    // one on the desktop, as QApplication::focusWidget() would.
    EXPECT_EQ(ventana->focusWidget(), password);
}

// With more than one account no name is suggested, so typing starts at the user field.
TEST_F(PantallaLogin, ConVariosUsuariosTodoVacioYElCursorEnElUsuario) {
    preparar(true);
    abrir_ventana();
    auto* usuario = hijo<QLineEdit>("ent_usuario");
    auto* password = hijo<QLineEdit>("ent_password");
    ASSERT_TRUE(usuario && password);
    EXPECT_EQ(usuario->text(), QString());
    EXPECT_EQ(password->text(), QString());
    EXPECT_EQ(ventana->focusWidget(), usuario);
}

TEST_F(PantallaLogin, LosFallosSeMuestranYElFormularioSeConserva) {
    struct Caso {
        const char* usuario;
        const char* password;
        const char* mensaje;
    };
    // The order matters, since the rows share one window and its failure count. "mala" is the
    // first failure for ana, 1/5. The unknown names "nadie" and "Ana" show no count and leave hers
    // alone, so the last row is 2/5, and it also shows that " ana " is trimmed before the lookup.
    const Caso casos[] = {
        {"ana", "mala", "Usuario o contraseña incorrectos (1/5)"},
        {"nadie", "Clave-de-Ana-2024", "Usuario o contraseña incorrectos"},
        // Letter case counts in user names.
        {"Ana", "Clave-de-Ana-2024", "Usuario o contraseña incorrectos"},
        {" ana ", "clave-de-ana-2024", "Usuario o contraseña incorrectos (2/5)"},
    };
    preparar();
    abrir_ventana();
    QPointer<QWidget> pantalla = hijo("pantalla_login");
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.usuario) + " / " + c.password);
        entrar(QString::fromUtf8(c.usuario), QString::fromUtf8(c.password));
        EXPECT_EQ(hijo("pantalla_login"), pantalla.data());
        EXPECT_EQ(texto_de_etiqueta("lbl_mensaje"), QString::fromUtf8(c.mensaje));
        // The field keeps what was typed, spaces included; trimming applies to the lookup and not
        // to the form.
        EXPECT_EQ(hijo<QLineEdit>("ent_usuario")->text(), QString::fromUtf8(c.usuario));
        EXPECT_EQ(hijo<QLineEdit>("ent_password")->text(), QString::fromUtf8(c.password));
        EXPECT_FALSE(ventana->alm->desbloqueado());
    }
    EXPECT_TRUE(cajas.llamadas.empty());

    // The name is trimmed; the right password opens the main screen.
    entrar(QStringLiteral("  ana "), QString::fromStdString(PWD_ANA));
    // Two failures out of five do not stop the right password from working.
    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    EXPECT_EQ(hijo("pantalla_login"), nullptr);
    EXPECT_EQ(texto_de_etiqueta("lbl_usuario"), QStringLiteral("👤 ana  · admin"));
    EXPECT_EQ(ventana->alm->usuario_activo(), "ana");
}

TEST_F(PantallaLogin, IntroEnLaContrasenaEntra) {
    preparar(true);
    abrir_ventana();
    auto* usuario = hijo<QLineEdit>("ent_usuario");
    auto* password = hijo<QLineEdit>("ent_password");
    ASSERT_TRUE(usuario && password);
    QTest::keyClicks(usuario, QStringLiteral("beto"));
    // QTest types ASCII only.
    password->setText(QString::fromStdString(PWD_BETO));
    // Return in the password field must log in with no click on a button.
    QTest::keyClick(password, Qt::Key_Return);

    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    // An ordinary account has no "· admin" after its name, unlike ana's.
    EXPECT_EQ(texto_de_etiqueta("lbl_usuario"), QStringLiteral("👤 beto"));
    EXPECT_EQ(ventana->alm->usuario_activo(), "beto");
}

// ---------------------------------------------------------------------------------------------------------------
// A users file that cannot be read

class PantallaError : public VentanaPrueba {};

// Three kinds of damage: text that is not JSON, JSON whose top level is a list, and an object
// whose "usuarios" is a list where accounts are looked up by name. Each must lead to the error
// screen; the setup screen would let a new users file take the place of the damaged one.
TEST_F(PantallaError, UnArchivoDeUsuariosDanadoNoOfreceLaConfiguracion) {
    fs::create_directories(rutas.DATOS);
    for (const std::string danado : {"{no es json", "[1, 2]", R"({"version": "1.0", "usuarios": []})"}) {
        SCOPED_TRACE(danado);
        escribir_bytes(rutas.F_USUARIOS, danado);
        // Opened anew in each round, since the file is read again only by a new start.
        abrir_ventana();
        ASSERT_NE(hijo("pantalla_error"), nullptr);
        EXPECT_EQ(hijo("pantalla_setup"), nullptr);
        EXPECT_EQ(hijo("pantalla_login"), nullptr);
        EXPECT_TRUE(
            texto_de_etiqueta("lbl_error").contains(QString::fromStdString(rutas.F_USUARIOS.string())));
        // Nothing later writes over it either.
        avanzar(std::chrono::minutes(10));
        // Ten minutes is past the six after which test_modal_real.cpp sees the inactivity lock
        // fire. Running the watch now shows that it neither replaces the error screen with the
        // login nor touches the file.
        ejecutar_pendientes(VIGILANCIA_MS);
        EXPECT_NE(hijo("pantalla_error"), nullptr);
        EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), danado);
        EXPECT_FALSE(fs::exists(rutas.F_BOVEDA));
    }
}

} // namespace
} // namespace zunvela::pruebas
