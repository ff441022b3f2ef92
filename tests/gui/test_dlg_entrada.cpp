// The entry editor: what it shows, what it saves and who may see the result.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/fortaleza.hpp"
#include "crypto/texto.hpp"
#include "tests/gui/ventana_prueba.hpp"
#include "ui/kit.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exact wording shown by the program. The tests compare these with equality, so a change of text
// in the window has to be made here as well.
const QString OBLIGATORIOS = QStringLiteral("Nombre y contraseña son obligatorios");
const QString GUARDADA = QStringLiteral("Entrada guardada y cifrada");

// Returns null both when no child has that object name and when the child is not a T. Tests rely
// on this: with the default QWidget, a null result proves that no widget of any kind carries the
// name.
template <class T = QWidget> T* en(Dialogo& d, const char* nombre) {
    return d.findChild<T*>(QString::fromUtf8(nombre));
}

// An ASSERT only leaves the function it stands in, so callers wrap this in ASSERT_NO_FATAL_FAILURE
// to stop as well when the button is missing.
void pulsar(Dialogo& d, const char* nombre) {
    auto* b = en<QPushButton>(d, nombre);
    ASSERT_NE(b, nullptr) << nombre;
    QTest::mouseClick(b, Qt::LeftButton);
}

// Fills the inputs a test names; the others keep what they hold.
void rellenar(Dialogo& d, const QString& nombre, const QString& password) {
    auto* n = en<QLineEdit>(d, "ent_nombre");
    auto* p = en<QLineEdit>(d, "ent_password_e");
    ASSERT_TRUE(n && p);
    n->setText(nombre);
    p->setText(password);
}

// The click goes to the viewport because visualItemRect() gives viewport coordinates. The list
// uses multiple selection, so a click toggles one row and leaves the others as they were.
void marcar(QListWidget* lista, const QString& nombre) {
    // Exactly one match is required: a missing name would leave nothing to click, and a repeated
    // one would make the choice of row arbitrary.
    const auto items = lista->findItems(nombre, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << nombre.toStdString();
    QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, lista->visualItemRect(items[0]).center());
}

// Walks the rows from top to bottom, so the result is in list order whatever the order of the
// clicks.
std::vector<std::string> marcados(QListWidget* lista) {
    std::vector<std::string> r;
    for (int i = 0; i < lista->count(); ++i)
        if (lista->item(i)->isSelected())
            r.push_back(lista->item(i)->text().toStdString());
    return r;
}

std::vector<std::string> opciones(QComboBox* cmb) {
    std::vector<std::string> r;
    for (int i = 0; i < cmb->count(); ++i)
        r.push_back(cmb->itemText(i).toStdString());
    return r;
}

// Built from the program's own starting table, in its order, so the tests compare the drop-down
// with that table rather than with a second copy of it.
std::vector<std::string> categorias_iniciales() {
    std::vector<std::string> r;
    for (const Json& c : CATEGORIAS_INI())
        r.push_back(texto_de(c, "nombre"));
    return r;
}

// Each test calls abrir() first, then drives the editor through con_editor() or one of the two
// saving helpers, and afterwards looks at the vault in memory, the recorded message boxes and the
// status label. Checks made inside the editor run in a lambda, while the call that opened the
// dialog is still waiting.
class DlgEntrada : public VentanaPrueba {
protected:
    // "ana" (administrator), with "beto" and "caro" when asked; `antes` may add to the store before `usuario`
    // logs in through the window.
    void abrir(bool con_usuarios, const QString& usuario = QStringLiteral("ana"),
               const std::string& pwd = PWD_ANA, const std::function<void(Almacen&)>& antes = {}) {
        {
            // The inner block ends this handle before the window opens, so additions made by
            // `antes` are finished by the time the window starts to use its own store.
            auto alm = preparar(con_usuarios);
            if (antes)
                antes(*alm);
        }
        abrir_ventana();
        entrar(usuario, QString::fromStdString(pwd));
        // The main screen is the proof that the login went through. Without it `ventana` would not
        // be in the state the tests expect, so this is fatal and callers have to pass the failure
        // on.
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
    }

    // Runs `accion` on the editor while it is open, then rejects whatever is still open so that a failed
    // assertion never leaves a modal dialog waiting. `abrir_editor` opens it, by default as `dlg_entrada(e)`.
    void con_editor(const std::function<void(Dialogo&)>& accion,
                    const std::optional<EntradaBoveda>& e = std::nullopt,
                    const std::function<void()>& abrir_editor = {}) {
        // Set only when the callback finds an editor. Without the check at the end, a dialog that
        // never opened would skip every assertion in `accion` and the test would still pass.
        bool abierto = false;
        QTimer temporizador; // dies with this call if the editor never opened
        temporizador.setSingleShot(true);
        // Opening the editor blocks until it closes, so `accion` has to run from inside the
        // dialog's own event loop. Capturing by reference is sound because this function is still
        // on the stack when the timer fires.
        QObject::connect(&temporizador, &QTimer::timeout, [&] {
            // The cast gives null if the active modal widget is something other than the editor,
            // and then `accion` is not run.
            auto* d = qobject_cast<Dialogo*>(QApplication::activeModalWidget());
            abierto = d != nullptr;
            if (d)
                accion(*d);
            // Asked again instead of reusing `d`, since `accion` may have closed the editor. A
            // fatal assertion inside `accion` returns only from that lambda, so this line is still
            // reached.
            if (auto* resto = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                resto->reject();
        });
        // Started before the editor is opened, because the opening call does not return until the
        // dialog is closed. With 0 ms it fires as soon as an event loop runs.
        temporizador.start(0);
        if (abrir_editor)
            abrir_editor();
        else
            ventana->dlg_entrada(e);
        EXPECT_TRUE(abierto);
    }

    // Opens the editor, fills name and password, applies `extra` and presses "Guardar"; the dialog must
    // close.
    void guardar_nueva(const QString& nombre, const QString& password,
                       const std::function<void(Dialogo&)>& extra = {}) {
        // `extra` runs after the two fields are filled and before the press, so it may check the
        // untouched controls or overwrite what was filled in.
        con_editor([&](Dialogo& d) {
            ASSERT_NO_FATAL_FAILURE(rellenar(d, nombre, password));
            if (extra) {
                ASSERT_NO_FATAL_FAILURE(extra(d));
            }
            ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_guardar"));
            EXPECT_FALSE(d.isVisible());
        });
    }

    // Opens the editor on the stored entry `nombre`, applies `cambio` and presses "Guardar".
    void guardar_editada(const std::string& nombre, const std::function<void(Dialogo&)>& cambio = {}) {
        // buscar() hands back a copy, so the entry given to the editor does not change when saving
        // updates the vault.
        const auto e = buscar(nombre);
        ASSERT_TRUE(e) << nombre;
        con_editor(
            [&](Dialogo& d) {
                // Without `cambio`, or with one that only checks, the form is saved just as it
                // opened. Tests use this to see what an unchanged save writes.
                if (cambio) {
                    ASSERT_NO_FATAL_FAILURE(cambio(d));
                }
                ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_guardar"));
                EXPECT_FALSE(d.isVisible());
            },
            *e);
    }

    // Looks at the vault the window's store holds in memory, not at the file. Tests that care
    // about the disk compare the bytes of F_BOVEDA instead.
    const Json& entradas() const { return ventana->alm->boveda()["entradas"]; }
    // Returns a copy of the first entry with that name. Tests therefore give each entry its own
    // name and call this again after a save to see the new values.
    std::optional<EntradaBoveda> buscar(const std::string& nombre) const {
        for (const EntradaBoveda& e : entradas())
            if (texto_de(e, "nombre") == nombre)
                return e;
        return std::nullopt;
    }
    QString estado() const { return texto_de_etiqueta("lbl_estado"); }
};

// ---------------------------------------------------------------------------------------------------------------
// Creating

TEST_F(DlgEntrada, NuevaEntradaGuardaLoEscritoYRepintaLaLista) {
    // Ana is the only user, so there is nobody to limit the entry to.
    ASSERT_NO_FATAL_FAILURE(abrir(false));
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo"), QStringLiteral("Todas las entradas  ·  0"));
    auto* nueva = hijo<QPushButton>("btn_nueva");
    ASSERT_NE(nueva, nullptr);

    // The editor is opened by clicking the real button, so the link between "btn_nueva" and the
    // dialog is tested too. The nullopt plays no part here, because con_editor() does not call
    // dlg_entrada() itself when it is given a way to open.
    con_editor(
        [&](Dialogo& d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Nueva entrada"));
            EXPECT_EQ(d.focusWidget(), en(d, "ent_nombre"));
            EXPECT_EQ(en(d, "rad_todos"), nullptr);
            EXPECT_EQ(en(d, "rad_algunos"), nullptr);
            EXPECT_EQ(en(d, "lst_acceso"), nullptr);
            for (const char* vacio : {"ent_nombre", "ent_usuario_e", "ent_password_e", "ent_url"})
                EXPECT_EQ(en<QLineEdit>(d, vacio)->text(), QString()) << vacio;
            auto* cmb = en<QComboBox>(d, "cmb_categoria");
            ASSERT_NE(cmb, nullptr);
            // Compared as a list, so the order of the categories counts as well as their names.
            EXPECT_EQ(opciones(cmb), categorias_iniciales());
            EXPECT_EQ(cmb->currentText(), QStringLiteral("Otros"));

            // The name is wrapped in a plain space, an em space (U+2003) and a tab, and must be
            // saved as "Banco Sol". Trimming only ASCII spaces would fail. The password gets
            // similar padding, which has to survive.
            ASSERT_NO_FATAL_FAILURE(
                rellenar(d, QStringLiteral(" \u2003Banco Sol\t"), QStringLiteral("  s3creta \t")));
            en<QLineEdit>(d, "ent_usuario_e")->setText(QStringLiteral("  ana@sol.es "));
            en<QLineEdit>(d, "ent_url")->setText(QStringLiteral(" https://sol.es  "));
            cmb->setCurrentText(QStringLiteral("Bancos"));
            // Only the outer edges are trimmed: the first line loses its indent and the last its
            // trailing space and blank lines, while the indent of the second line, inside the
            // text, stays.
            en<QPlainTextEdit>(d, "txt_notas")
                ->setPlainText(QStringLiteral("\n  línea uno\n  línea dos \n\n"));
            ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_guardar"));
            EXPECT_FALSE(d.isVisible());
        },
        std::nullopt, [&] { QTest::mouseClick(nueva, Qt::LeftButton); });

    // Fatal, because the next line indexes the first entry.
    ASSERT_EQ(entradas().size(), 1u);
    const EntradaBoveda& e = entradas()[0];
    std::vector<std::string> claves;
    for (const auto& [clave, valor] : e.items())
        claves.push_back(clave);
    // A vector comparison fixes the order of the members as well as the set: first those the form
    // fills in, then the identifier, the owner and the two dates.
    EXPECT_EQ(claves, (std::vector<std::string>{"nombre", "usuario", "password", "url", "categoria", "notas",
                                                "acceso", "id", "propietario", "creado", "modificado"}));
    EXPECT_EQ(e["nombre"], "Banco Sol");
    EXPECT_EQ(e["usuario"], "ana@sol.es");
    // The password is kept exactly as typed, surrounding spaces and tab included.
    EXPECT_EQ(e["password"], "  s3creta \t");
    EXPECT_EQ(e["url"], "https://sol.es");
    EXPECT_EQ(e["categoria"], "Bancos");
    EXPECT_EQ(e["notas"], "línea uno\n  línea dos");
    // "*" means every user. It is stored even though the form offered no choice of access.
    EXPECT_EQ(e["acceso"], Json::array({"*"}));
    EXPECT_EQ(e["propietario"], "ana");

    EXPECT_EQ(texto_de_etiqueta("lbl_titulo"), QStringLiteral("Todas las entradas  ·  1"));
    EXPECT_EQ(estado(), GUARDADA);
    // Success is told through the status label alone; no message box may appear.
    EXPECT_TRUE(cajas.llamadas.empty());
}

TEST_F(DlgEntrada, SinNombreOSinContrasenaNoGuardaYSigueAbierto) {
    struct Caso {
        const char* nombre;
        const char* password;
    };
    // A name made only of spaces, a tab and an em space counts as empty, since names are trimmed.
    // Either missing field is enough to refuse, and with both missing there is still a single
    // warning.
    const Caso casos[] = {
        {"", "s3creta"},
        {"   \t\u2003", "s3creta"},
        {"Banco", ""},
        {"", ""},
    };
    ASSERT_NO_FATAL_FAILURE(abrir(false));
    // Taken after the login, so that anything written while opening is already included and a
    // later difference can only come from the editor.
    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string("«") + c.nombre + "» / «" + c.password + "»");
        // Cleared on each round so that the count of one below refers to this press only.
        cajas.llamadas.clear();
        con_editor([&](Dialogo& d) {
            ASSERT_NO_FATAL_FAILURE(rellenar(d, QString::fromUtf8(c.nombre), QString::fromUtf8(c.password)));
            ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_guardar"));
            // Fatal, because the lines that follow read the first recorded call.
            ASSERT_EQ(cajas.llamadas.size(), 1u);
            EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::aviso);
            EXPECT_EQ(cajas.llamadas[0].texto, OBLIGATORIOS);
            // The warning belongs to the editor, not to the main window behind it, as the editor
            // stays open.
            EXPECT_EQ(cajas.llamadas[0].padre, &d);
            EXPECT_TRUE(d.isVisible());
            // A refused save leaves the field as typed: the spaces of the second case are still
            // there, not trimmed away.
            EXPECT_EQ(en<QLineEdit>(d, "ent_nombre")->text(), QString::fromUtf8(c.nombre));
        });
        EXPECT_TRUE(entradas().empty());
        EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), antes);
        EXPECT_EQ(estado(), QString());
    }
}

TEST_F(DlgEntrada, CancelarNoGuardaNada) {
    // One entry is stored beforehand so that cancelling can be tried both on a new entry and on an
    // existing one.
    ASSERT_NO_FATAL_FAILURE(abrir(false, QStringLiteral("ana"), PWD_ANA,
                                  [](Almacen& a) { a.nueva_entrada(entrada("Correo", "Vieja-Clave-1")); }));
    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    const auto correo = buscar("Correo");
    ASSERT_TRUE(correo);
    // The empty optional opens a blank form and the second value opens the stored entry. The
    // expectations are the same for both: one entry, equal to the original.
    for (const auto& e : {std::optional<EntradaBoveda>(), correo}) {
        SCOPED_TRACE(e ? "editando" : "nueva");
        con_editor(
            [&](Dialogo& d) {
                ASSERT_NO_FATAL_FAILURE(
                    rellenar(d, QStringLiteral("Otro nombre"), QStringLiteral("Otra-Clave-2")));
                ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_cancelar"));
                EXPECT_FALSE(d.isVisible());
            },
            e);
        ASSERT_EQ(entradas().size(), 1u);
        // Compares the whole entry, so a change to any member shows, dates included.
        EXPECT_EQ(entradas()[0], *correo);
        EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), antes);
        EXPECT_EQ(estado(), QString());
        EXPECT_TRUE(cajas.llamadas.empty());
    }
}

TEST_F(DlgEntrada, ElDadoPoneDieciseisCaracteresYActualizaLaBarra) {
    ASSERT_NO_FATAL_FAILURE(abrir(false));
    con_editor([&](Dialogo& d) {
        auto* pwd = en<QLineEdit>(d, "ent_password_e");
        auto* medidor = en<Medidor>(d, "medidor_e");
        ASSERT_TRUE(pwd && medidor);
        EXPECT_EQ(medidor->puntos(), 0);
        EXPECT_EQ(medidor->etiqueta_nivel()->text(), QStringLiteral("Vacía"));
        // The password is readable in the editor, not masked.
        EXPECT_EQ(pwd->echoMode(), QLineEdit::Normal);

        QString anterior = QStringLiteral("algo");
        pwd->setText(anterior);
        // The first press replaces typed text and the second replaces a generated password, so a
        // button that worked once or kept returning the same value would be caught.
        for (int vez = 0; vez < 2; ++vez) {
            ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_dado"));
            const std::string generada = pwd->text().toStdString();
            EXPECT_EQ(texto::longitud(generada), 16u);
            EXPECT_NE(pwd->text(), anterior);
            // The expected score comes from the same fortaleza() function, so this checks that the
            // bar follows the field, not how passwords are scored.
            const Fortaleza f = fortaleza(generada);
            EXPECT_EQ(medidor->puntos(), f.puntos);
            EXPECT_EQ(medidor->etiqueta_nivel()->text(), QString::fromStdString(f.etiqueta));
            anterior = pwd->text();
        }
        // Typing moves the bar too.
        pwd->clear();
        // The field was emptied first, so these three keys leave exactly "abc". They arrive as key
        // events, unlike the earlier setText() and the button press.
        QTest::keyClicks(pwd, QStringLiteral("abc"));
        EXPECT_EQ(medidor->puntos(), fortaleza("abc").puntos);
        EXPECT_EQ(medidor->etiqueta_nivel()->text(), QString::fromStdString(fortaleza("abc").etiqueta));
    });
}

TEST_F(DlgEntrada, UnFalloAlEscribirLaBovedaDejaElDialogoAbierto) {
    ASSERT_NO_FATAL_FAILURE(abrir(false));
    // A folder where the temporary file should go: the write fails even for root.
    const fs::path bloqueo = rutas.F_BOVEDA.string() + ".tmp";
    // Made after abrir(), so that opening the window and logging in are not disturbed and only the
    // save from the editor meets the obstacle.
    fs::create_directory(bloqueo);
    con_editor([&](Dialogo& d) {
        ASSERT_NO_FATAL_FAILURE(rellenar(d, QStringLiteral("Banco"), QStringLiteral("Clave-Banco-1")));
        ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_guardar"));
        ASSERT_EQ(cajas.llamadas.size(), 1u);
        EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::error);
        // Only the start of the message is fixed; the rest may vary.
        EXPECT_TRUE(cajas.llamadas[0].texto.startsWith(QStringLiteral("No se pudo guardar")))
            << cajas.llamadas[0].texto.toStdString();
        EXPECT_EQ(cajas.llamadas[0].padre, &d);
        EXPECT_TRUE(d.isVisible());
        // The entry must be absent from memory too, otherwise the window would show something the
        // file does not have.
        EXPECT_TRUE(entradas().empty());
        EXPECT_EQ(estado(), QString());

        // The form kept what was typed: once the disk takes it, the same press saves.
        fs::remove(bloqueo);
        ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_guardar"));
        EXPECT_FALSE(d.isVisible());
    });
    // Exactly one entry: the failed first press must not have left a second copy behind for the
    // successful one to join.
    ASSERT_EQ(entradas().size(), 1u);
    EXPECT_EQ(entradas()[0]["password"], "Clave-Banco-1");
    EXPECT_EQ(estado(), GUARDADA);
}

// ---------------------------------------------------------------------------------------------------------------
// Editing

TEST_F(DlgEntrada, EditarMuestraLaEntradaYLaBarraDesdeElPrincipio) {
    // The missing members are part of the test: the editor has to open on an entry without "url"
    // and show an empty field.
    ASSERT_NO_FATAL_FAILURE(abrir(false, QStringLiteral("ana"), PWD_ANA, [](Almacen& a) {
        a.nueva_entrada(EntradaBoveda{{"nombre", "Correo"},
                                      {"usuario", "ana@correo.es"},
                                      {"password", "Tq7#mPz!2wLx"},
                                      {"categoria", "Email"},
                                      {"notas", "uno\ndos"}}); // no "url", no "acceso"
    }));
    const auto e = buscar("Correo");
    ASSERT_TRUE(e);
    // Nothing is pressed here; con_editor() rejects the dialog once the checks are done.
    con_editor(
        [&](Dialogo& d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Editar entrada"));
            EXPECT_EQ(en<QLabel>(d, "dlg_titulo")->text(), QStringLiteral("  Editar entrada"));
            EXPECT_EQ(d.focusWidget(), en(d, "ent_nombre"));
            EXPECT_EQ(en<QLineEdit>(d, "ent_nombre")->text(), QStringLiteral("Correo"));
            EXPECT_EQ(en<QLineEdit>(d, "ent_usuario_e")->text(), QStringLiteral("ana@correo.es"));
            EXPECT_EQ(en<QLineEdit>(d, "ent_password_e")->text(), QStringLiteral("Tq7#mPz!2wLx"));
            EXPECT_EQ(en<QLineEdit>(d, "ent_url")->text(), QString());
            EXPECT_EQ(en<QComboBox>(d, "cmb_categoria")->currentText(), QStringLiteral("Email"));
            EXPECT_EQ(en<QPlainTextEdit>(d, "txt_notas")->toPlainText(), QStringLiteral("uno\ndos"));
            auto* medidor = en<Medidor>(d, "medidor_e");
            ASSERT_NE(medidor, nullptr);
            EXPECT_EQ(medidor->puntos(), fortaleza("Tq7#mPz!2wLx").puntos);
            // The equality above would also hold if both sides were 0, so this makes sure that the
            // bar really shows a score from the start.
            EXPECT_GT(medidor->puntos(), 0);
        },
        *e);
}

TEST_F(DlgEntrada, ElDesplegableEmpiezaEnLaCategoriaDeLaEntrada) {
    struct Caso {
        const char* nombre;
        std::optional<std::string> categoria; // absent: no member
        const char* mostrada;
    };
    // "" and an absent member both fall back to "Otros". They are kept as separate cases because
    // one is an empty value and the other has no value to read.
    const Caso casos[] = {
        {"Email", "Email", "Email"},
        {"Vacía", "", "Otros"},
        {"Sin miembro", std::nullopt, "Otros"},
        // A category the vault does not list is shown and kept rather than replaced.
        {"Ajena", "Viajes", "Viajes"},
    };
    ASSERT_NO_FATAL_FAILURE(abrir(false, QStringLiteral("ana"), PWD_ANA, [&](Almacen& a) {
        for (const Caso& c : casos) {
            EntradaBoveda e{{"nombre", c.nombre}, {"password", "Clave-1"}};
            // Added only when present, so that "Sin miembro" is really stored without a category.
            if (c.categoria)
                e["categoria"] = *c.categoria;
            a.nueva_entrada(e);
        }
    }));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ASSERT_NO_FATAL_FAILURE(guardar_editada(c.nombre, [&](Dialogo& d) {
            auto* cmb = en<QComboBox>(d, "cmb_categoria");
            ASSERT_NE(cmb, nullptr);
            EXPECT_EQ(cmb->currentText(), QString::fromUtf8(c.mostrada));
            auto vistas = opciones(cmb);
            // A category from outside the list is added at the end for this entry. Once it is
            // taken off, the rest must match the starting list, which also shows that an empty
            // category adds no blank option.
            if (c.categoria && *c.categoria == "Viajes") {
                EXPECT_EQ(vistas.back(), "Viajes");
                vistas.pop_back();
            }
            EXPECT_EQ(vistas, categorias_iniciales());
        }));
        // What is saved is what was shown, so the entries with an empty or missing category come
        // out of an unchanged save as "Otros".
        EXPECT_EQ((*buscar(c.nombre))["categoria"], c.mostrada);
    }
}

TEST_F(DlgEntrada, LaFechaDeModificacionSigueSoloALaContrasena) {
    ASSERT_NO_FATAL_FAILURE(abrir(false));
    ASSERT_NO_FATAL_FAILURE(guardar_nueva(QStringLiteral("Banco"), QStringLiteral("Clave-Banco-1")));
    // Dates come from the test clock, which starts on 2024-03-15, so they can be compared as fixed
    // text.
    ASSERT_EQ((*buscar("Banco"))["modificado"], "2024-03-15");

    // Three days take the clock to 2024-03-18. Without this step a date wrongly renewed would look
    // the same as one left alone.
    avanzar(3 * 24h);
    ASSERT_NO_FATAL_FAILURE(guardar_editada("Banco", [](Dialogo& d) {
        en<QComboBox>(d, "cmb_categoria")->setCurrentText(QStringLiteral("Bancos"));
    }));
    EXPECT_EQ((*buscar("Banco"))["categoria"], "Bancos");
    EXPECT_EQ((*buscar("Banco"))["modificado"], "2024-03-15");
    EXPECT_EQ(estado(), GUARDADA);

    // The clock did move: a new password does take today's date.
    ASSERT_NO_FATAL_FAILURE(guardar_editada("Banco", [](Dialogo& d) {
        en<QLineEdit>(d, "ent_password_e")->setText(QStringLiteral("Clave-Banco-2"));
    }));
    EXPECT_EQ((*buscar("Banco"))["modificado"], "2024-03-18");
    // Changing the password renews only the modification date; the creation date stays at
    // 2024-03-15.
    EXPECT_EQ((*buscar("Banco"))["creado"], "2024-03-15");
    EXPECT_EQ(entradas().size(), 1u);
}

TEST_F(DlgEntrada, UnaEntradaQueYaNoExisteCierraElDialogoYLoDice) {
    ASSERT_NO_FATAL_FAILURE(abrir(false));
    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    // Being given an entry puts the editor in editing mode, but this identifier is not in the
    // empty vault, so the save has nothing to replace.
    const EntradaBoveda fantasma{{"nombre", "Fantasma"}, {"password", "Clave-1"}, {"id", "0123456789abcdef"}};
    con_editor(
        [&](Dialogo& d) {
            // Name and password are already filled in from the entry, so the press gets past the
            // check for required fields and reaches the store.
            ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_guardar"));
            EXPECT_FALSE(d.isVisible());
        },
        fantasma);
    EXPECT_TRUE(entradas().empty());
    ASSERT_EQ(cajas.llamadas.size(), 1u);
    EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::error);
    EXPECT_EQ(cajas.llamadas[0].texto,
              QStringLiteral("La entrada ya no existe; los cambios no se han guardado"));
    // The parent is the main window, unlike a failed write, where the editor stays open and owns
    // the message.
    EXPECT_EQ(cajas.llamadas[0].padre, ventana.get());
    EXPECT_NE(estado(), GUARDADA);
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo"), QStringLiteral("Todas las entradas  ·  0"));
}

// ---------------------------------------------------------------------------------------------------------------
// Access

TEST_F(DlgEntrada, UnAdministradorEntreVariosEligeQuienLaVe) {
    struct Caso {
        const char* nombre;
        bool algunos;
        std::vector<QString> marcar;
        Json acceso;
    };
    const Caso casos[] = {
        {"todos", false, {}, Json::array({"*"})},
        {"todos con marcas", false, {QStringLiteral("beto")}, Json::array({"*"})},
        // Nobody marked still leaves the entry visible to whoever limited it.
        {"nadie marcado", true, {}, Json::array({"ana"})},
        {"otro", true, {QStringLiteral("caro")}, Json::array({"caro", "ana"})},
        // In list order, not in the order they were marked.
        {"varios", true, {QStringLiteral("caro"), QStringLiteral("ana")}, Json::array({"ana", "caro"})},
    };
    ASSERT_NO_FATAL_FAILURE(abrir(true));
    // The cases share one window and their entries pile up, so each name must be different for
    // buscar() to find the right one.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ASSERT_NO_FATAL_FAILURE(
            guardar_nueva(QString::fromUtf8(c.nombre), QStringLiteral("Clave-1"), [&](Dialogo& d) {
                auto* todos = en<QRadioButton>(d, "rad_todos");
                auto* algunos = en<QRadioButton>(d, "rad_algunos");
                auto* lista = en<QListWidget>(d, "lst_acceso");
                ASSERT_TRUE(todos && algunos && lista);
                EXPECT_EQ(todos->text(), QStringLiteral("Todos los usuarios"));
                EXPECT_EQ(algunos->text(), QStringLiteral("Solo los que marque:"));
                EXPECT_TRUE(todos->isChecked());
                EXPECT_FALSE(algunos->isChecked());
                // The list has every user, including the administrator who is editing.
                ASSERT_EQ(lista->count(), 3);
                EXPECT_EQ(lista->item(0)->text(), QStringLiteral("ana"));
                EXPECT_EQ(lista->item(1)->text(), QStringLiteral("beto"));
                EXPECT_EQ(lista->item(2)->text(), QStringLiteral("caro"));
                EXPECT_TRUE(marcados(lista).empty());
                // Nothing to mark while "Todos los usuarios" holds.
                EXPECT_FALSE(lista->isEnabled());
                if (c.algunos)
                    QTest::mouseClick(algunos, Qt::LeftButton);
                EXPECT_EQ(algunos->isChecked(), c.algunos);
                EXPECT_EQ(lista->isEnabled(), c.algunos);
                for (const QString& n : c.marcar)
                    ASSERT_NO_FATAL_FAILURE(marcar(lista, n));
            }));
        const auto e = buscar(c.nombre);
        ASSERT_TRUE(e);
        EXPECT_EQ((*e)["acceso"], c.acceso);
    }
}

TEST_F(DlgEntrada, UnAdministradorQueEditaVeLosLimitesDeLaEntrada) {
    struct Caso {
        const char* nombre;
        std::optional<Json> acceso; // absent: no member
        bool algunos;
        std::vector<std::string> marcados;
        Json guardado; // after saving unchanged
    };
    // Unchanged saves still tidy the list. ["caro", "beto"] becomes ["beto", "caro", "ana"]: list
    // order, then the administrator. In ["*", "caro"] the "*" wins, so caro appears marked but
    // only ["*"] is kept. An empty or absent list opens as everyone and is saved as ["*"].
    const Caso casos[] = {
        {"para beto", Json::array({"beto"}), true, {"beto"}, Json::array({"beto", "ana"})},
        {"para dos",
         Json::array({"caro", "beto"}),
         true,
         {"beto", "caro"},
         Json::array({"beto", "caro", "ana"})},
        {"para todos", Json::array({"*"}), false, {}, Json::array({"*"})},
        {"todos y caro", Json::array({"*", "caro"}), false, {"caro"}, Json::array({"*"})},
        {"lista vacía", Json::array(), false, {}, Json::array({"*"})},
        {"sin acceso", std::nullopt, false, {}, Json::array({"*"})},
    };
    ASSERT_NO_FATAL_FAILURE(abrir(true, QStringLiteral("ana"), PWD_ANA, [&](Almacen& a) {
        for (const Caso& c : casos) {
            EntradaBoveda e{{"nombre", c.nombre}, {"password", "Clave-1"}};
            if (c.acceso)
                e["acceso"] = *c.acceso;
            a.nueva_entrada(e);
        }
    }));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ASSERT_NO_FATAL_FAILURE(guardar_editada(c.nombre, [&](Dialogo& d) {
            auto* algunos = en<QRadioButton>(d, "rad_algunos");
            auto* todos = en<QRadioButton>(d, "rad_todos");
            auto* lista = en<QListWidget>(d, "lst_acceso");
            ASSERT_TRUE(todos && algunos && lista);
            EXPECT_EQ(algunos->isChecked(), c.algunos);
            EXPECT_EQ(todos->isChecked(), !c.algunos);
            EXPECT_EQ(marcados(lista), c.marcados);
            EXPECT_EQ(lista->isEnabled(), c.algunos);
            // Back to everyone and the marks cannot be touched; to chosen users and they can.
            QTest::mouseClick(c.algunos ? todos : algunos, Qt::LeftButton);
            EXPECT_EQ(lista->isEnabled(), !c.algunos);
            // Returns to the starting choice before the save, so `guardado` still describes an
            // unchanged entry. The marks must survive the trip, or the limited cases would lose
            // their users.
            QTest::mouseClick(c.algunos ? algunos : todos, Qt::LeftButton);
            EXPECT_EQ(lista->isEnabled(), c.algunos);
        }));
        EXPECT_EQ((*buscar(c.nombre))["acceso"], c.guardado);
    }
}

TEST_F(DlgEntrada, UnUsuarioComunNoCambiaQuienVeLasEntradas) {
    struct Caso {
        const char* nombre;
        std::optional<Json> acceso; // absent: no member
        Json guardado;
    };
    // These are added before beto logs in to the store, so he edits entries that somebody else
    // created.
    const Caso ajenas[] = {
        {"limitada por ana", Json::array({"beto", "ana"}), Json::array({"beto", "ana"})},
        {"para todos", Json::array({"*"}), Json::array({"*"})},
        {"sin acceso", std::nullopt, Json::array({"*"})},
    };
    ASSERT_NO_FATAL_FAILURE(abrir(true, QStringLiteral("beto"), PWD_BETO, [&](Almacen& a) {
        for (const Caso& c : ajenas) {
            EntradaBoveda e{{"nombre", c.nombre}, {"password", "Clave-1"}};
            if (c.acceso)
                e["acceso"] = *c.acceso;
            a.nueva_entrada(e);
        }
        // One of beto's own that names nobody: he sees it as its owner.
        ASSERT_TRUE(a.login("beto", PWD_BETO).ok);
        // Has to follow the login: the owner is whoever is logged in when the entry is added, and
        // this one must be beto's.
        a.nueva_entrada(entrada("propia", "Clave-1", Json::array()));
    }));
    // Everything below depends on beto not being an administrator, since the access controls are
    // expected to be missing.
    ASSERT_FALSE(ventana->alm->es_admin());

    ASSERT_NO_FATAL_FAILURE(
        guardar_nueva(QStringLiteral("nueva de beto"), QStringLiteral("Clave-2"), [](Dialogo& d) {
            EXPECT_EQ(en(d, "rad_todos"), nullptr);
            EXPECT_EQ(en(d, "rad_algunos"), nullptr);
            EXPECT_EQ(en(d, "lst_acceso"), nullptr);
        }));
    // With no controls to choose from, a new entry from an ordinary user is open to everyone.
    EXPECT_EQ((*buscar("nueva de beto"))["acceso"], Json::array({"*"}));
    EXPECT_EQ((*buscar("nueva de beto"))["propietario"], "beto");

    std::vector<Caso> casos(std::begin(ajenas), std::end(ajenas));
    // The empty list stays empty here, whereas an administrator's unchanged save turns it into
    // ["*"]. An ordinary user's save must leave the access as it found it.
    casos.push_back({"propia", Json::array(), Json::array()});
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ASSERT_NO_FATAL_FAILURE(guardar_editada(c.nombre, [](Dialogo& d) {
            EXPECT_EQ(en(d, "lst_acceso"), nullptr);
            // A visible change, checked after the save. Without it, an unchanged "acceso" could
            // simply mean that nothing had been saved.
            en<QLineEdit>(d, "ent_usuario_e")->setText(QStringLiteral("beto@ejemplo.es"));
        }));
        const auto e = buscar(c.nombre);
        ASSERT_TRUE(e);
        EXPECT_EQ((*e)["usuario"], "beto@ejemplo.es");
        EXPECT_EQ((*e)["acceso"], c.guardado);
    }
}

TEST_F(DlgEntrada, LaListaDeUsuariosMuestraHastaCincoLineas) {
    struct Caso {
        int extra; // users beyond ana, beto and caro
        int lineas;
    };
    // Three users take three lines; with three more there are six, and the list stops at five
    // lines and has to scroll for the last one.
    for (const Caso& c : {Caso{0, 3}, Caso{3, 5}}) {
        SCOPED_TRACE(c.extra);
        ASSERT_NO_FATAL_FAILURE(abrir(true, QStringLiteral("ana"), PWD_ANA, [&](Almacen& a) {
            for (int i = 0; i < c.extra; ++i)
                a.crear_usuario("extra" + std::to_string(i), "Clave-Extra-1", ROL_USUARIO);
        }));
        con_editor([&](Dialogo& d) {
            auto* lista = en<QListWidget>(d, "lst_acceso");
            ASSERT_NE(lista, nullptr);
            EXPECT_EQ(lista->count(), 3 + c.extra);
            // Integer division gives the number of whole rows that fit, so a few spare pixels
            // below the last row do not matter.
            EXPECT_EQ(lista->viewport()->height() / lista->sizeHintForRow(0), c.lineas);
            EXPECT_EQ(lista->selectionMode(), QAbstractItemView::MultiSelection);
        });
        // The next round starts from an empty data folder.
        ventana.reset();
        // The window is released first, so its store is no longer in use when the folder
        // disappears. The next abrir() then prepares everything again.
        fs::remove_all(rutas.DATOS);
    }
}

// The password is shown in clear in the editor: Ctrl+C and Ctrl+X there copy it the program's way, marked
// secret and cleared after the delay, like "📋 Copiar contraseña".
TEST_F(DlgEntrada, CopiarLaContrasenaConElTecladoSigueLaReglaDeCopia) {
    ASSERT_NO_FATAL_FAILURE(abrir(false));
    for (const Qt::Key tecla : {Qt::Key_C, Qt::Key_X}) {
        SCOPED_TRACE(tecla == Qt::Key_C ? "Ctrl+C" : "Ctrl+X");
        // Without this, the Ctrl+X round could pass on the text that Ctrl+C left behind.
        QApplication::clipboard()->clear();
        // Counted before and after instead of against a fixed number, since the clearing scheduled
        // in the first round may still be pending in the second.
        const int antes = pendientes_de(20000);
        con_editor([&](Dialogo& d) {
            auto* pwd = d.findChild<QLineEdit*>(QStringLiteral("ent_password_e"));
            ASSERT_NE(pwd, nullptr);
            pwd->setText(QStringLiteral("Tq7#mPz!2wLx"));
            pwd->setFocus();
            // Copy and cut act on the selection, so the whole password has to be selected for the
            // full text to reach the clipboard.
            pwd->selectAll();
            QTest::keyClick(pwd, tecla, Qt::ControlModifier);
        });
        // Read once the editor has closed, so the copied password must outlive the dialog it came
        // from.
        const QMimeData* datos = QApplication::clipboard()->mimeData();
        ASSERT_NE(datos, nullptr);
        EXPECT_EQ(datos->text(), QStringLiteral("Tq7#mPz!2wLx"));
        // Clipboard managers that honour this KDE hint, such as Klipper, leave the text out of
        // their history.
        EXPECT_EQ(datos->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
        // One more pending call per key press: each copy schedules its own clearing, and neither
        // key may skip it or schedule it twice.
        EXPECT_EQ(pendientes_de(20000), antes + 1);
    }
}

} // namespace
} // namespace zunvela::pruebas
