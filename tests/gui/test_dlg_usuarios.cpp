// The users dialog and the password prompt it shares with the settings: who is listed, what may be done to
// whom, and that nothing changes unless the administrator goes all the way through.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/fortaleza.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"
#include "ui/kit.hpp"

namespace zunvela::pruebas {
namespace {

// Works the users dialog and the password prompt through their widgets, then compares the list on
// screen, the message boxes recorded in cajas and the users file. The DlgUsuarios tests start with
// ana logged in beside beto and caro; usuarios() opens the dialog, filas() reads its list and
// con_prompt() handles a prompt opened on top of it. Whether a password works is settled by
// entra(), which logs in apart from the window's own session. The PedirPassword tests call the
// prompt straight from the window, with nobody logged in, and look at the value it returns.
const QString TITULO = QStringLiteral("Usuarios y permisos");
// One notice covers both a missing name and a short password, so several refused cases share it.
const QString CORTOS = QStringLiteral("Nombre y contraseña de al menos 8 caracteres");

// Returns null without recording a failure, because some tests expect the widget to be absent.
template <class T = QWidget> T* en(QWidget* d, const QString& nombre) {
    return d->findChild<T*>(nombre);
}

// The ASSERT leaves this function alone. A caller that must not go on without the button wraps the
// call in ASSERT_NO_FATAL_FAILURE.
void pulsar(QWidget* d, const QString& nombre) {
    auto* b = en<QPushButton>(d, nombre);
    ASSERT_NE(b, nullptr) << nombre.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

// The two flags tell whether the row has the button at all, not whether it is enabled.
struct Fila {
    QString nombre;
    QString rol;
    bool eliminar;
    bool nueva_pwd;
};

// The listed users top to bottom, as the administrator reads them.
std::vector<Fila> filas(QWidget* d) {
    std::vector<Fila> r;
    auto* lista = en(d, QStringLiteral("lista_usuarios"));
    // Without a list or a layout the result is empty, and the callers' count checks fail in place
    // of a crash.
    if (!lista || !lista->layout())
        return r;
    for (int i = 0; i < lista->layout()->count(); ++i) {
        QWidget* fila = lista->layout()->itemAt(i)->widget();
        // Spacers and nested layouts have no widget and are not users.
        if (!fila)
            continue;
        // "fila_beto" without its first five characters is "beto", the ending of that row's button
        // names. The label cannot be used for this, since it shows an icon before the name.
        const QString nombre = fila->objectName().mid(QStringLiteral("fila_").size());
        auto* lbl_nombre = en<QLabel>(fila, QStringLiteral("lbl_nombre"));
        auto* lbl_rol = en<QLabel>(fila, QStringLiteral("lbl_rol"));
        r.push_back({lbl_nombre ? lbl_nombre->text() : QString(), lbl_rol ? lbl_rol->text() : QString(),
                     en<QPushButton>(fila, QStringLiteral("btn_eliminar_") + nombre) != nullptr,
                     en<QPushButton>(fila, QStringLiteral("btn_nueva_pwd_") + nombre) != nullptr});
    }
    return r;
}

// Just the names, so that a test can compare the whole list and its order in one step.
std::vector<QString> nombres(QWidget* d) {
    std::vector<QString> r;
    for (const Fila& f : filas(d))
        r.push_back(f.nombre);
    return r;
}

// Fills both inputs of the prompt and presses "Aceptar".
void responder(Dialogo* p, const QString& pwd1, const QString& pwd2) {
    auto* e1 = en<QLineEdit>(p, QStringLiteral("ent_pwd1"));
    auto* e2 = en<QLineEdit>(p, QStringLiteral("ent_pwd2"));
    // Both fields are needed, so this suits the prompt for a new password, which asks for it
    // twice.
    ASSERT_TRUE(e1 && e2);
    e1->setText(pwd1);
    e2->setText(pwd2);
    ASSERT_NO_FATAL_FAILURE(pulsar(p, QStringLiteral("btn_aceptar")));
}

class DlgUsuarios : public VentanaPrueba {
protected:
    // ana (administrator, logged in), beto and caro.
    void entrar_como_ana() {
        // The store returned by preparar() is dropped at once; the users stay in the files, where
        // the window finds them.
        preparar(true).reset();
        abrir_ventana();
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        ASSERT_TRUE(ventana->alm->desbloqueado());
    }

    void usuarios(Vigia::Pasos pasos) {
        // Matching the title keeps these steps away from the prompts that open on top of the
        // dialog.
        Vigia vigia(std::move(pasos), [](Dialogo* d) { return d->windowTitle() == TITULO; });
        ventana->dlg_usuarios();
        EXPECT_TRUE(vigia.visto());
        // Nothing modal may be left behind, whichever way the steps ended.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }

    // Presses `boton` and runs `pasos` on the password prompt it opens.
    static bool con_prompt(QWidget* d, const QString& boton, Vigia::Pasos pasos) {
        // Any dialog other than d is taken for the prompt, because its title changes with the
        // user. The watcher is set before the press that opens it.
        Vigia prompt(std::move(pasos), [d = QPointer<QWidget>(d)](Dialogo* p) { return p != d; });
        // If the button is missing no prompt opens, and the false returned below fails the
        // caller's check.
        pulsar(d, boton);
        return prompt.visto();
    }

    bool entra(const std::string& nombre, const std::string& password) const {
        // Uses a store from abrir() and not the window's, so trying a password leaves the open
        // session alone.
        return abrir()->login(nombre, password).ok;
    }
};

TEST_F(DlgUsuarios, ListaEnOrdenYSinEliminarParaElActivo) {
    ASSERT_NO_FATAL_FAILURE(entrar_como_ana());
    usuarios([](Dialogo* d) {
        bool explicado = false;
        for (auto* l : d->cuerpo->findChildren<QLabel*>())
            explicado |=
                l->text() ==
                QStringLiteral("Cada usuario entra con su propia contraseña. En cada entrada puedes\n"
                               "elegir «Acceso: solo los que marque» para limitar quién la ve.");
        EXPECT_TRUE(explicado);

        const std::vector<Fila> f = filas(d);
        ASSERT_EQ(f.size(), 3u);
        EXPECT_EQ(f[0].nombre, QStringLiteral("👑 ana"));
        EXPECT_EQ(f[0].rol, QStringLiteral("admin"));
        // The user who is logged in has no delete button, so ana cannot remove her own account
        // from here.
        EXPECT_FALSE(f[0].eliminar);
        for (std::size_t i : {1u, 2u}) {
            EXPECT_EQ(f[i].nombre, i == 1 ? QStringLiteral("👤 beto") : QStringLiteral("👤 caro"));
            EXPECT_EQ(f[i].rol, QStringLiteral("usuario"));
            EXPECT_TRUE(f[i].eliminar);
        }
        for (const Fila& fila : f)
            EXPECT_TRUE(fila.nueva_pwd) << fila.nombre.toStdString();

        auto* rol = en<QComboBox>(d, QStringLiteral("cmb_rol"));
        ASSERT_NE(rol, nullptr);
        // A fixed choice of two: free text would allow roles other than "usuario" and "admin".
        EXPECT_FALSE(rol->isEditable());
        ASSERT_EQ(rol->count(), 2);
        EXPECT_EQ(rol->itemText(0), QStringLiteral("usuario"));
        EXPECT_EQ(rol->itemText(1), QStringLiteral("admin"));
        // The lesser role is preselected, so making an administrator takes a deliberate choice.
        EXPECT_EQ(rol->currentText(), QStringLiteral("usuario"));
    });
}

TEST_F(DlgUsuarios, AbreConElFocoEnElNombreDelUsuarioNuevo) {
    ASSERT_NO_FATAL_FAILURE(entrar_como_ana());
    usuarios([](Dialogo* d) {
        ASSERT_NE(d->focusWidget(), nullptr);
        EXPECT_EQ(d->focusWidget()->objectName(), QStringLiteral("ent_nuevo_nombre"));
        // And the list repainted after a creation does not take it away.
        en<QLineEdit>(d, QStringLiteral("ent_nuevo_nombre"))->setText(QStringLiteral("dani"));
        en<QLineEdit>(d, QStringLiteral("ent_nuevo_password"))->setText(QStringLiteral("Dani-clave-1"));
        ASSERT_NO_FATAL_FAILURE(pulsar(d, QStringLiteral("btn_crear_usuario")));
        ASSERT_NE(d->focusWidget(), nullptr);
        EXPECT_EQ(d->focusWidget()->objectName(), QStringLiteral("ent_nuevo_nombre"));
    });
}

TEST_F(DlgUsuarios, CrearAnadeAlFinalConElRolElegido) {
    ASSERT_NO_FATAL_FAILURE(entrar_como_ana());
    // escrito is what gets typed and nombre what must be stored: the spaces and the tab around
    // "dani" are dropped. rol is the index in the combo box, 1 being "admin".
    const struct {
        QString escrito;
        std::string nombre;
        QString password; // 8 characters is enough, however many bytes they take
        int rol;
        const char* texto_rol;
    } casos[] = {
        {QStringLiteral("  dani\t"), "dani", QStringLiteral("Ñandú·12"), 1, "admin"},
        {QStringLiteral("eva"), "eva", QStringLiteral("Clave-de-Eva-1"), 0, "usuario"},
    };
    usuarios([&](Dialogo* d) {
        auto* nombre = en<QLineEdit>(d, QStringLiteral("ent_nuevo_nombre"));
        auto* pwd = en<QLineEdit>(d, QStringLiteral("ent_nuevo_password"));
        auto* rol = en<QComboBox>(d, QStringLiteral("cmb_rol"));
        ASSERT_TRUE(nombre && pwd && rol);
        EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
        for (const auto& c : casos) {
            SCOPED_TRACE(c.nombre);
            // Emptied on each round so that the count of one refers to this user alone.
            cajas.llamadas.clear();
            nombre->setText(c.escrito);
            pwd->setText(c.password);
            rol->setCurrentIndex(c.rol);
            ASSERT_NO_FATAL_FAILURE(pulsar(d, QStringLiteral("btn_crear_usuario")));
            // Success empties both fields, leaving the form ready for the next user.
            EXPECT_EQ(nombre->text(), QString());
            EXPECT_EQ(pwd->text(), QString());
            ASSERT_EQ(cajas.llamadas.size(), 1u);
            EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::informacion);
            EXPECT_EQ(
                cajas.llamadas[0].texto,
                QStringLiteral("Usuario «%1» creado.\nDile que cambie su contraseña al entrar (Ajustes).")
                    .arg(QString::fromStdString(c.nombre)));
            // The box belongs to the users dialog, which is the window on top at that moment.
            EXPECT_EQ(cajas.llamadas[0].padre, d);

            const std::vector<Fila> f = filas(d);
            // Protects the calls to back() below from an empty list.
            ASSERT_FALSE(f.empty());
            const bool admin = c.rol == 1;
            EXPECT_EQ(f.back().nombre, (admin ? QStringLiteral("👑 ") : QStringLiteral("👤 ")) +
                                           QString::fromStdString(c.nombre));
            EXPECT_EQ(f.back().rol, QString::fromUtf8(c.texto_rol));
            EXPECT_TRUE(f.back().eliminar);
            // Read while the dialog is still open, which shows that the user is saved at once and
            // not on closing.
            const Json en_disco = usuarios_en_disco().at("usuarios");
            ASSERT_TRUE(en_disco.contains(c.nombre));
            EXPECT_EQ(en_disco.at(c.nombre).at("rol"), c.texto_rol);
        }
        // Earlier users keep their places and the two new ones follow in the order of creation.
        EXPECT_EQ(nombres(d), (std::vector<QString>{QStringLiteral("👑 ana"), QStringLiteral("👤 beto"),
                                                    QStringLiteral("👤 caro"), QStringLiteral("👑 dani"),
                                                    QStringLiteral("👤 eva")}));
    });
    for (const auto& c : casos)
        EXPECT_TRUE(entra(c.nombre, c.password.toStdString())) << c.nombre;
}

TEST_F(DlgUsuarios, CrearRechazadoAvisaYConservaLoEscrito) {
    ASSERT_NO_FATAL_FAILURE(entrar_como_ana());
    // Covers an empty name, a name of nothing but blanks, passwords one character short, a name
    // already taken and the reserved name. " * " has blanks around it to show that the check comes
    // after trimming.
    const struct {
        QString nombre;
        QString password;
        QString aviso;
    } casos[] = {
        {QString(), QStringLiteral("Clave-larga-1"), CORTOS},
        {QStringLiteral(" \t "), QStringLiteral("Clave-larga-1"), CORTOS},
        {QStringLiteral("dani"), QStringLiteral("1234567"), CORTOS},
        // Seven characters in more than eight bytes.
        {QStringLiteral("dani"), QStringLiteral("ñandú·7"), CORTOS},
        {QStringLiteral("beto"), QStringLiteral("Otra-clave-de-beto"),
         QStringLiteral("Ya existe ese usuario")},
        // "*" in an access list is everyone.
        {QStringLiteral(" * "), QStringLiteral("Clave-larga-1"), QString::fromUtf8(NOMBRE_RESERVADO)},
    };
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    usuarios([&](Dialogo* d) {
        auto* nombre = en<QLineEdit>(d, QStringLiteral("ent_nuevo_nombre"));
        auto* pwd = en<QLineEdit>(d, QStringLiteral("ent_nuevo_password"));
        ASSERT_TRUE(nombre && pwd);
        for (const auto& c : casos) {
            SCOPED_TRACE(c.nombre.toStdString() + " / " + c.password.toStdString());
            cajas.llamadas.clear();
            nombre->setText(c.nombre);
            pwd->setText(c.password);
            ASSERT_NO_FATAL_FAILURE(pulsar(d, QStringLiteral("btn_crear_usuario")));
            ASSERT_EQ(cajas.llamadas.size(), 1u);
            EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::aviso);
            EXPECT_EQ(cajas.llamadas[0].texto, c.aviso);
            EXPECT_EQ(cajas.llamadas[0].padre, d);
            // Compared with the raw text, blanks included, so a refused form comes back exactly as
            // it was typed.
            EXPECT_EQ(nombre->text(), c.nombre);
            EXPECT_EQ(pwd->text(), c.password);
            EXPECT_EQ(filas(d).size(), 3u);
        }
    });
    // Equal bytes show that none of the refused attempts altered the stored users.
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);
}

TEST_F(DlgUsuarios, EliminarSoloTrasDecirQueSi) {
    ASSERT_NO_FATAL_FAILURE(entrar_como_ana());
    usuarios([&](Dialogo* d) {
        // No answer queued: "no".
        ASSERT_NO_FATAL_FAILURE(pulsar(d, QStringLiteral("btn_eliminar_beto")));
        ASSERT_EQ(cajas.llamadas.size(), 1u);
        EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::pregunta);
        EXPECT_EQ(cajas.llamadas[0].texto, QStringLiteral("¿Eliminar el usuario «beto»?"));
        // With "no" as the default, an absent-minded Enter does not delete anybody.
        EXPECT_EQ(cajas.llamadas[0].defecto, mensajes::Defecto::no);
        EXPECT_EQ(cajas.llamadas[0].padre, d);
        EXPECT_EQ(filas(d).size(), 3u);
        EXPECT_TRUE(usuarios_en_disco().at("usuarios").contains("beto"));

        // Queues a "yes" for the next question, so the same button now goes through with the
        // deletion.
        cajas.respuestas.push_back(true);
        ASSERT_NO_FATAL_FAILURE(pulsar(d, QStringLiteral("btn_eliminar_beto")));
        // One more box than before, the question itself; a successful deletion is not announced.
        EXPECT_EQ(cajas.llamadas.size(), 2u);
        EXPECT_EQ(nombres(d), (std::vector<QString>{QStringLiteral("👑 ana"), QStringLiteral("👤 caro")}));
        EXPECT_EQ(en(d, QStringLiteral("fila_beto")), nullptr);
        // Checked on disk and, in the next line, in the open store, because the two could drift
        // apart.
        EXPECT_FALSE(usuarios_en_disco().at("usuarios").contains("beto"));
        EXPECT_FALSE(ventana->alm->usuarios().contains("beto"));
    });
    EXPECT_FALSE(entra("beto", PWD_BETO));
}

TEST_F(DlgUsuarios, UnFalloAlEscribirSeMuestraYNoCambiaLaLista) {
    ASSERT_NO_FATAL_FAILURE(entrar_como_ana());
    // A folder where the temporary file should go: the write fails even for root.
    std::filesystem::create_directory(rutas.F_USUARIOS.string() + ".tmp");
    usuarios([&](Dialogo* d) {
        // The question has to be answered "yes", or the deletion would stop before it tried to
        // write.
        cajas.respuestas.push_back(true);
        ASSERT_NO_FATAL_FAILURE(pulsar(d, QStringLiteral("btn_eliminar_beto")));
        // The question first, then the error.
        ASSERT_EQ(cajas.llamadas.size(), 2u);
        EXPECT_EQ(cajas.llamadas[1].tipo, mensajes::Tipo::error);
        EXPECT_EQ(cajas.llamadas[1].padre, d);
        EXPECT_EQ(filas(d).size(), 3u);

        en<QLineEdit>(d, QStringLiteral("ent_nuevo_nombre"))->setText(QStringLiteral("dani"));
        en<QLineEdit>(d, QStringLiteral("ent_nuevo_password"))->setText(QStringLiteral("Clave-de-Dani-1"));
        ASSERT_NO_FATAL_FAILURE(pulsar(d, QStringLiteral("btn_crear_usuario")));
        ASSERT_EQ(cajas.llamadas.size(), 3u);
        // An error and not a notice: the data was acceptable and the saving failed.
        EXPECT_EQ(cajas.llamadas[2].tipo, mensajes::Tipo::error);
        EXPECT_EQ(filas(d).size(), 3u);
        // Unlike a successful creation, the failed one keeps the typed name for another try.
        EXPECT_EQ(en<QLineEdit>(d, QStringLiteral("ent_nuevo_nombre"))->text(), QStringLiteral("dani"));
    });
    // The store in memory must match the unchanged file: beto still there and dani not.
    EXPECT_TRUE(ventana->alm->usuarios().contains("beto"));
    EXPECT_FALSE(ventana->alm->usuarios().contains("dani"));
}

TEST_F(DlgUsuarios, NuevaContrasenaSustituyeALaAnterior) {
    ASSERT_NO_FATAL_FAILURE(entrar_como_ana());
    const QString nueva = QStringLiteral("Beto-estrena-clave-9");
    usuarios([&](Dialogo* d) {
        QString titulo;
        EXPECT_TRUE(con_prompt(d, QStringLiteral("btn_nueva_pwd_beto"), [&](Dialogo* p) {
            titulo = p->windowTitle();
            // A password entered twice alike is accepted, and the prompt closes itself before the
            // steps end.
            ASSERT_NO_FATAL_FAILURE(responder(p, nueva, nueva));
            EXPECT_FALSE(p->isVisible());
        }));
        EXPECT_EQ(titulo, QStringLiteral("Nueva contraseña para «beto»"));
        ASSERT_EQ(cajas.llamadas.size(), 1u);
        EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::informacion);
        EXPECT_EQ(cajas.llamadas[0].texto, QStringLiteral("Contraseña de «beto» actualizada."));
        // The prompt has gone by now, so the message hangs from the users dialog.
        EXPECT_EQ(cajas.llamadas[0].padre, d);
        EXPECT_TRUE(d->isVisible());
    });
    // Both halves matter: the old password stops working and the new one starts to.
    EXPECT_FALSE(entra("beto", PWD_BETO));
    EXPECT_TRUE(entra("beto", nueva.toStdString()));
    // The session that changed it goes on unharmed.
    EXPECT_TRUE(ventana->alm->desbloqueado());
    EXPECT_TRUE(entra("ana", PWD_ANA));
}

TEST_F(DlgUsuarios, CerrarElPromptNoCambiaNada) {
    ASSERT_NO_FATAL_FAILURE(entrar_como_ana());
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    usuarios([&](Dialogo* d) {
        EXPECT_TRUE(con_prompt(d, QStringLiteral("btn_nueva_pwd_caro"), [](Dialogo* p) {
            // Typed in full, then closed without "Aceptar".
            en<QLineEdit>(p, QStringLiteral("ent_pwd1"))->setText(QStringLiteral("Caro-nueva-clave-1"));
            en<QLineEdit>(p, QStringLiteral("ent_pwd2"))->setText(QStringLiteral("Caro-nueva-clave-1"));
            p->close();
        }));
        EXPECT_TRUE(d->isVisible());
    });
    // Cancelling is silent: neither a notice nor a confirmation appears.
    EXPECT_TRUE(cajas.llamadas.empty());
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);
    // caro's old password still works, although a valid new one had been typed in full.
    EXPECT_TRUE(entra("caro", PWD_CARO));
}

TEST_F(DlgUsuarios, UnBloqueoConElPromptAbiertoLoCierraTodoSinCambios) {
    ASSERT_NO_FATAL_FAILURE(entrar_como_ana());
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    usuarios([&](Dialogo* d) {
        EXPECT_TRUE(con_prompt(d, QStringLiteral("btn_nueva_pwd_caro"), [&](Dialogo* p) {
            en<QLineEdit>(p, QStringLiteral("ent_pwd1"))->setText(QStringLiteral("Caro-nueva-clave-1"));
            en<QLineEdit>(p, QStringLiteral("ent_pwd2"))->setText(QStringLiteral("Caro-nueva-clave-1"));
            // Locks the window with two dialogs stacked. Nothing uses d or p after this call,
            // since locking takes both down.
            ventana->bloquear();
        }));
    });
    // An interrupted prompt must count as cancelled: no message, and the password already typed is
    // not saved.
    EXPECT_TRUE(cajas.llamadas.empty());
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);
    EXPECT_NE(hijo("pantalla_login"), nullptr);
    EXPECT_FALSE(ventana->alm->desbloqueado());
}

// ---- the prompt on its own ----

class PedirPassword : public VentanaPrueba {
protected:
    // The window is enough; the prompt needs no session.
    void SetUp() override { abrir_ventana(); }

    // Returns the accepted password, or nullopt when the prompt closes without one. The prompt
    // blocks until then, so the watcher is created first.
    std::optional<QString> pedir(Vigia::Pasos pasos) {
        Vigia vigia(std::move(pasos));
        std::optional<QString> r =
            ventana->_pedir_password(ventana.get(), QStringLiteral("Título del aviso"));
        EXPECT_TRUE(vigia.visto());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        return r;
    }
};

TEST_F(PedirPassword, AceptarSoloConOchoCaracteresYDosVecesLaMisma) {
    // "1234567" is one character short, and "ñandú·7" has 7 characters in 10 bytes, so a length
    // taken in bytes would wrongly let it through. The last two rows are long enough and fail on
    // the match.
    const struct {
        QString pwd1;
        QString pwd2;
        const char* aviso;
    } rechazos[] = {
        {QString(), QString(), "Mínimo 8 caracteres"},
        {QStringLiteral("1234567"), QStringLiteral("1234567"), "Mínimo 8 caracteres"},
        {QStringLiteral("ñandú·7"), QStringLiteral("ñandú·7"), "Mínimo 8 caracteres"},
        // Length first, then the match.
        {QStringLiteral("corta"), QStringLiteral("distinta-y-larga"), "Mínimo 8 caracteres"},
        {QStringLiteral("Clave-larga-1"), QStringLiteral("Clave-larga-2"), "No coinciden"},
        {QStringLiteral("Clave-larga-1"), QString(), "No coinciden"},
    };
    // Exactly 8 characters, the shortest password accepted.
    const QString buena = QStringLiteral("Ñandú·12");
    const std::optional<QString> r = pedir([&](Dialogo* p) {
        EXPECT_EQ(p->windowTitle(), QStringLiteral("Título del aviso"));
        for (const char* nombre : {"ent_pwd1", "ent_pwd2"}) {
            auto* e = en<QLineEdit>(p, QString::fromLatin1(nombre));
            ASSERT_NE(e, nullptr) << nombre;
            EXPECT_EQ(e->echoMode(), QLineEdit::Password);
        }
        // All six refusals happen in the same prompt, so it has to stay open and usable after each
        // of them.
        for (const auto& c : rechazos) {
            SCOPED_TRACE(c.pwd1.toStdString() + " / " + c.pwd2.toStdString());
            cajas.llamadas.clear();
            ASSERT_NO_FATAL_FAILURE(responder(p, c.pwd1, c.pwd2));
            ASSERT_EQ(cajas.llamadas.size(), 1u);
            EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::aviso);
            EXPECT_EQ(cajas.llamadas[0].texto, QString::fromUtf8(c.aviso));
            // The notice belongs to the prompt itself, not to the window behind it.
            EXPECT_EQ(cajas.llamadas[0].padre, p);
            EXPECT_TRUE(p->isVisible());
        }
        cajas.llamadas.clear();
        ASSERT_NO_FATAL_FAILURE(responder(p, buena, buena));
        // Acceptance shows no box; the caller is the one to report the result.
        EXPECT_TRUE(cajas.llamadas.empty());
        EXPECT_FALSE(p->isVisible());
    });
    // Equal only if a value was returned and it is the typed password unchanged.
    EXPECT_EQ(r, buena);
}

TEST_F(PedirPassword, ElMedidorSigueLoQueSeTeclea) {
    pedir([](Dialogo* p) {
        auto* medidor = en<Medidor>(p, QStringLiteral("medidor"));
        auto* e = en<QLineEdit>(p, QStringLiteral("ent_pwd1"));
        ASSERT_TRUE(medidor && e);
        EXPECT_EQ(medidor->etiqueta_nivel()->text(), QStringLiteral("Vacía"));
        // Real key presses, so the bar has to follow the typing itself and not wait for "Aceptar".
        QTest::keyClicks(e, QStringLiteral("abc"));
        EXPECT_EQ(medidor->puntos(), fortaleza("abc").puntos);
        QTest::keyClicks(e, QStringLiteral("-Muy-Larga-y-Variada-2024!"));
        // The second text is added to the first, so the score expected is that of the whole 28
        // characters.
        EXPECT_EQ(medidor->puntos(), fortaleza("abc-Muy-Larga-y-Variada-2024!").puntos);
        EXPECT_EQ(medidor->etiqueta_nivel()->text(),
                  QString::fromStdString(fortaleza("abc-Muy-Larga-y-Variada-2024!").etiqueta));
    });
}

// Three ways of leaving the prompt without accepting, each tried on a prompt of its own.
TEST_F(PedirPassword, CerradoDeOtroModoNoDaNada) {
    const struct {
        const char* como;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*cerrar)(Dialogo*);
    } modos[] = {
        {"reject",
         [](Dialogo* p) {
             p->reject();
         }},
        {"Escape",
         [](Dialogo* p) {
             QTest::keyClick(p, Qt::Key_Escape);
         }},
        {"botón de cerrar",
         [](Dialogo* p) {
             p->close();
         }},
    };
    for (const auto& m : modos) {
        SCOPED_TRACE(m.como);
        bool cerrado = false;
        const std::optional<QString> r = pedir([&](Dialogo* p) {
            // Both fields hold a valid password, so an empty result can come only from the way the
            // prompt was closed.
            en<QLineEdit>(p, QStringLiteral("ent_pwd1"))->setText(QStringLiteral("Clave-larga-1"));
            en<QLineEdit>(p, QStringLiteral("ent_pwd2"))->setText(QStringLiteral("Clave-larga-1"));
            m.cerrar(p);
            // Noted straight after the closing action, to tell its effect from anything that
            // happens once the steps are over.
            cerrado = !p->isVisible();
        });
        EXPECT_TRUE(cerrado);
        // No value at all, which the caller can tell apart from an empty password.
        EXPECT_EQ(r, std::nullopt);
    }
    EXPECT_TRUE(cajas.llamadas.empty());
}

} // namespace
} // namespace zunvela::pruebas
