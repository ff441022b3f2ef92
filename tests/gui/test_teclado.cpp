// The program from the keyboard and for assistive technology: the shortcuts, Escape and Enter, the tab order,
// accessible names, and masked inputs whose text stays out of reach.

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"
#include "ui/accesibilidad.hpp"
#include "ui/barra_lateral.hpp"
#include "ui/kit.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;

// Searches the whole subtree by objectName and gives null when nothing matches both the name and
// T. Several callers use the result without a check, so renaming a widget in the program means
// renaming it here too. The default T accepts any widget, which is enough to focus it or send it
// keys.
template <class T = QWidget> T* en(QWidget* raiz, const char* nombre) {
    return raiz->findChild<T*>(QString::fromUtf8(nombre));
}

// What a screen reader would announce as the widget's name.
QString nombre_leido(QWidget* w) {
    // Qt owns the interface, so it is not deleted here. With no interface the result is an empty
    // string, which sin_nombre counts as a missing name.
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    return i ? i->text(QAccessible::Name) : QString();
}

// The names Tab visits from the widget that has the focus in `ventana`, one per press, starting there.
QStringList recorrido(QWidget* ventana, int pulsaciones) {
    QStringList nombres;
    for (int i = 0; i < pulsaciones; ++i) {
        // Asks the window for its focus widget rather than the application, so the walk doesn't
        // depend on this window being the active one.
        QWidget* f = ventana->focusWidget();
        if (!f)
            break;
        // The name is noted before Tab is pressed, so the place the last press leads to is not in
        // the list. A walk over five widgets therefore needs six presses to show that it wraps
        // round to the first.
        nombres << f->objectName();
        QTest::keyClick(f, Qt::Key_Tab);
    }
    return nombres;
}

// Base fixture for every test here. Its helpers use fatal assertions, which return only from the
// helper itself, so tests wrap the calls in ASSERT_NO_FATAL_FAILURE to stop as well.
class Teclado : public VentanaPrueba {
protected:
    // ana (admin), beto and caro; "Alfa" and "Beta" open to all, created by ana.
    void abrir_con_entradas() {
        ventana.reset(); // its store lets go of the folder first
        auto alm = preparar(true);
        alm->nueva_entrada(entrada("Alfa", "clave-alfa"));
        alm->nueva_entrada(entrada("Beta", "clave-beta"));
        // The store that filled the folder is dropped before the window opens its own on the same
        // data.
        alm.reset();
        abrir_ventana();
        activar(ventana.get());
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        // Proves that the sign-in worked. Without the main screen, the lookups in the tests would
        // find none of its widgets.
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
    }
    // Offscreen, a closed dialog can stay the active window until something else is made active by name.
    static void activar(QWidget* w) {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        if (QApplication::activeWindow() != w)
            QApplication::setActiveWindow(w);
        // Checked again after the fallback, since the tests compare QApplication::focusWidget(),
        // which follows the active window.
        ASSERT_EQ(QApplication::activeWindow(), w);
    }
    // Looked up on every call instead of being kept, so that after a screen is rebuilt the tests
    // get the current table and not a deleted one.
    QTreeView* tabla() const { return hijo<QTreeView>("tabla"); }
    QStringList seleccion() const {
        QStringList r;
        // selectedRows() gives one index per fully selected row, in column 0, where the entry's
        // name is. Comparing with a list of one name thus also shows that no second row is
        // selected.
        for (const QModelIndex& i : tabla()->selectionModel()->selectedRows())
            r << i.data().toString();
        return r;
    }
    QString estado() const { return texto_de_etiqueta("lbl_estado"); }
};

// ---------------------------------------------------------------------------------------------------------------
// Main screen

TEST_F(Teclado, LaPantallaPrincipalEmpiezaEnLaBusquedaYBajaALaLista) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    auto* buscar = hijo<QLineEdit>("ent_buscar");
    EXPECT_EQ(QApplication::focusWidget(), buscar);
    // Nothing is selected at the start, so the selection checked after Down comes from that key.
    EXPECT_TRUE(seleccion().isEmpty());

    // Down goes into the list and selects the first row; more Downs move the selection.
    QTest::keyClick(buscar, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), tabla());
    EXPECT_EQ(seleccion(), QStringList{"Alfa"});
    QTest::keyClick(tabla(), Qt::Key_Down);
    EXPECT_EQ(seleccion(), QStringList{"Beta"});
    QTest::keyClick(tabla(), Qt::Key_Up);
    EXPECT_EQ(seleccion(), QStringList{"Alfa"});

    // Ctrl+F comes back to the search with its text selected, so typing replaces it.
    buscar->setText(QStringLiteral("alf"));
    QTest::keyClick(tabla(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), buscar);
    EXPECT_EQ(buscar->selectedText(), QStringLiteral("alf"));
    // Enter in the search goes on into the list; the selected entry survived the filtering.
    QTest::keyClick(buscar, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), tabla());
    EXPECT_EQ(seleccion(), QStringList{"Alfa"});
}

TEST_F(Teclado, LasTeclasDeLaListaActuanSobreLaFilaElegida) {
    // One row per key. An empty dialogo marks a key that copies: the clipboard and the status text
    // are then compared. Otherwise the title of the dialog that opens is compared.
    struct Caso {
        const char* nombre;
        Qt::Key tecla;
        Qt::KeyboardModifiers mods;
        QString portapapeles; // empty: the key opens something instead
        QString aviso;
        QString dialogo;
    };
    const Caso casos[] = {
        {"Ctrl+C",
         Qt::Key_C,
         Qt::ControlModifier,
         QStringLiteral("clave-beta"),
         QStringLiteral("Contraseña de «Beta» copiada · el portapapeles se borrará en 20 s"),
         {}},
        {"Ctrl+B",
         Qt::Key_B,
         Qt::ControlModifier,
         QStringLiteral("Beta@ejemplo.es"),
         QStringLiteral("Usuario de «Beta» copiado · el portapapeles se borrará en 20 s"),
         {}},
        {"Intro", Qt::Key_Return, Qt::NoModifier, {}, {}, QStringLiteral("Editar entrada")},
        {"Intro del teclado numérico",
         Qt::Key_Enter,
         Qt::KeypadModifier,
         {},
         {},
         QStringLiteral("Editar entrada")},
    };
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    tabla()->setFocus(Qt::TabFocusReason);
    // Taking the focus has already selected "Alfa", so one Down reaches "Beta". Using the second
    // row shows up a key that acts on the first row whatever is selected.
    QTest::keyClick(tabla(), Qt::Key_Down);
    ASSERT_EQ(seleccion(), QStringList{"Beta"});
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Emptied so that text left by an earlier case can't pass for the result of this one.
        QApplication::clipboard()->clear();
        QString titulo;
        QString nombre_editado;
        {
            // The watch has to be in place before the key is pressed. It copies the title and the
            // name into locals because the dialog is not kept for the checks further down.
            Vigia vigia([&](Dialogo* d) {
                titulo = d->windowTitle();
                nombre_editado = en<QLineEdit>(d, "ent_nombre")->text();
            });
            QTest::keyClick(tabla(), c.tecla, c.mods);
            if (!c.dialogo.isEmpty()) {
                // The dialog may open after keyClick has returned, so this runs the event loop
                // until the watch has seen it. The watch lives in this inner block and is gone
                // before the next case starts.
                ASSERT_TRUE(QTest::qWaitFor([&] { return vigia.visto(); }));
            }
        }
        if (c.dialogo.isEmpty()) {
            EXPECT_EQ(QApplication::clipboard()->text(), c.portapapeles);
            EXPECT_EQ(estado(), c.aviso);
            // A title here would mean that a copying key had opened a dialog as well.
            EXPECT_TRUE(titulo.isEmpty());
        } else {
            EXPECT_EQ(titulo, c.dialogo);
            EXPECT_EQ(nombre_editado, QStringLiteral("Beta"));
        }
        // After a dialog the window must be made active again and the table focused, or the next
        // key would not start from the same state.
        ASSERT_NO_FATAL_FAILURE(activar(ventana.get()));
        tabla()->setFocus();
    }

    // Delete asks first; no leaves the entry.
    cajas.respuestas.push_back(false);
    QTest::keyClick(tabla(), Qt::Key_Delete);
    ASSERT_EQ(cajas.llamadas.size(), 1u);
    EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::pregunta);
    EXPECT_EQ(cajas.llamadas[0].texto,
              QStringLiteral("¿Mover «Beta» a la papelera?\nSe eliminará del todo a los 30 días."));
    // Both entries are still in the vault, so answering no moved nothing.
    EXPECT_EQ(ventana->alm->boveda()["entradas"].size(), 2u);
}

TEST_F(Teclado, LaTeclaDeMenuAbreElMenuDeLaFilaYSeManejaConFlechas) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    // Two ways to ask for a context menu from the keyboard, the Menu key and Shift+F10. Both have
    // to give the same menu for the same row.
    for (const auto& [tecla, mods] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                      std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        SCOPED_TRACE(QKeySequence(tecla | mods).toString().toStdString());
        tabla()->setFocus(Qt::TabFocusReason);
        // Row 1 is "Beta", so the expected password is "clave-beta". A menu that took the first
        // row would copy "clave-alfa".
        tabla()->setCurrentIndex(tabla()->model()->index(1, 0));
        QApplication::clipboard()->clear();
        QTest::keyClick(tabla(), tecla, mods);
        // value(0) gives null for an empty list, which the next assertion reports, where indexing
        // the list would be out of range.
        QMenu* menu = ventana->findChildren<QMenu*>(QStringLiteral("menu_ctx")).value(0);
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        // The first item, "📋 Copiar contraseña", for the row that was current.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("clave-beta"));
        // The wait runs the event loop so that the deletion takes place. A menu left over from the
        // first pass could be the first "menu_ctx" found in the second.
        QTest::qWait(20); // the menu deletes itself once closed
        ASSERT_NO_FATAL_FAILURE(activar(ventana.get()));
    }
}

TEST_F(Teclado, CtrlCEnLaBusquedaCopiaLoEscritoNoLaContrasena) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    // Focusing the table first selects "Alfa", so there is an entry whose password Ctrl+C could
    // copy. With nothing selected the test would prove little.
    tabla()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(seleccion(), QStringList{"Alfa"});
    auto* buscar = hijo<QLineEdit>("ent_buscar");
    buscar->setFocus();
    QTest::keyClicks(buscar, QStringLiteral("Al"));
    buscar->selectAll();
    QTest::keyClick(buscar, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Al"));
    // Ctrl+B would copy the user name if the list took it. The clipboard still holding "Al" shows
    // that it did not.
    QTest::keyClick(buscar, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Al"));
    // Both copy shortcuts leave a notice in the status label, so an empty label shows that neither
    // ran.
    EXPECT_EQ(estado(), QString());
}

TEST_F(Teclado, CtrlNAbreLaEntradaNuevaYCtrlLBloquea) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    QString titulo;
    {
        Vigia vigia([&](Dialogo* d) { titulo = d->windowTitle(); });
        QTest::keyClick(hijo("ent_buscar"), Qt::Key_N, Qt::ControlModifier);
        // Waits inside the block, while the watch is alive, since the dialog may open after the
        // key has returned.
        ASSERT_TRUE(QTest::qWaitFor([&] { return vigia.visto(); }));
    }
    EXPECT_EQ(titulo, QStringLiteral("Nueva entrada"));
    ASSERT_NO_FATAL_FAILURE(activar(ventana.get()));

    // Ctrl+N was pressed in the search and Ctrl+L is pressed in the list, so the shortcuts are
    // tried from two different widgets.
    tabla()->setFocus();
    QTest::keyClick(tabla(), Qt::Key_L, Qt::ControlModifier);
    // Checks the store as well as the screen: showing the lock title is not enough if the vault
    // behind it stayed open.
    EXPECT_FALSE(ventana->alm->desbloqueado());
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo_login"), QStringLiteral("Bóveda bloqueada"));
}

TEST_F(Teclado, ConUnDialogoAbiertoLaVentanaNoAtiendeSusAtajos) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    tabla()->setFocus(Qt::TabFocusReason);
    bool otro_dialogo = false;
    // Whatever a shortcut wrongly opened would wait here: record and close it.
    Vigia intruso([&](Dialogo*) { otro_dialogo = true; },
                  [](Dialogo* d) { return d->windowTitle() != QStringLiteral("Generador de contraseñas"); });
    bool visto = false;
    Vigia vigia([&](Dialogo* d) {
        visto = true;
        // Keys in the dialog, and keys the main window would take as its own if it still held the keyboard
        // (as it may, offscreen, while a dialog opens). Ctrl+L is not one of them: it locks from anywhere.
        for (QWidget* w : {en(d, "ent_resultado"), static_cast<QWidget*>(tabla())}) {
            ASSERT_NE(w, nullptr);
            for (const Qt::Key k : {Qt::Key_N, Qt::Key_F, Qt::Key_C, Qt::Key_B})
                QTest::keyClick(w, k, Qt::ControlModifier);
            QTest::keyClick(w, Qt::Key_Delete);
            QTest::keyClick(w, Qt::Key_Return);
        }
        QTest::qWait(50);
        EXPECT_TRUE(d->isVisible());
    });
    ventana->dlg_generador();
    EXPECT_TRUE(visto);
    EXPECT_FALSE(otro_dialogo);
    EXPECT_TRUE(ventana->alm->desbloqueado());
    EXPECT_NE(hijo("pantalla_principal"), nullptr);
    EXPECT_TRUE(cajas.llamadas.empty());
}

TEST_F(Teclado, LaBarraLateralSeRecorreYSePulsaConElTeclado) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    QStringList esperado{"ent_buscar", "btn_nueva",  "tabla",      "btn_copiar", "btn_copiar_usuario",
                         "btn_ver",    "btn_editar", "btn_borrar", "item_todas", "item_papelera"};
    for (const Json& c : ventana->alm->boveda()["categorias"])
        esperado << QStringLiteral("item_cat_") + QString::fromStdString(texto_de(c, "nombre"));
    esperado << "item_salud"
             << "item_generador"
             << "item_usuarios"
             << "item_backup"
             << "item_actividad"
             << "item_importar"
             << "item_exportar"
             << "item_ajustes"
             << "item_bloquear"
             << "ent_buscar";
    EXPECT_EQ(recorrido(ventana.get(), static_cast<int>(esperado.size())), esperado);

    // Enter on a category filters, and the focus goes on to the list, where what was chosen is.
    auto* email = hijo("item_cat_Email");
    ASSERT_NE(email, nullptr);
    email->setFocus(Qt::TabFocusReason);
    QTest::keyClick(email, Qt::Key_Return);
    EXPECT_EQ(ventana->filtro_cat, std::optional<std::string>("Email"));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("tabla"));
    // Space on "Todas las entradas" clears it.
    auto* todas = hijo("item_todas");
    todas->setFocus(Qt::TabFocusReason);
    QTest::keyClick(todas, Qt::Key_Space);
    EXPECT_FALSE(ventana->filtro_cat.has_value());
}

// ---------------------------------------------------------------------------------------------------------------
// Escape and Enter in screens and dialogs

class TecladoDialogos : public Teclado {};

TEST_F(TecladoDialogos, EscapeCierraCadaDialogoSinGuardar) {
    struct Caso {
        const char* nombre;
        std::function<void(ZunVela&)> abrir;
        // Changes something and leaves the focus where Escape is pressed.
        std::function<void(Dialogo*)> tocar;
        // Escape asks first, and is answered "Sí".
        bool pregunta = false;
    };
    const auto teclear = [](const char* campo, const char* texto) {
        return [campo, texto](Dialogo* d) {
            auto* w = en(d, campo);
            ASSERT_NE(w, nullptr) << campo;
            w->setFocus();
            QTest::keyClicks(w, QString::fromUtf8(texto));
        };
    };
    std::optional<QString> pedida = QStringLiteral("sin tocar");
    const Caso casos[] = {
        {"entrada nueva, desde las notas", [](ZunVela& v) { v.dlg_entrada(); },
         [](Dialogo* d) {
             en<QLineEdit>(d, "ent_nombre")->setText(QStringLiteral("Nueva"));
             en<QLineEdit>(d, "ent_password_e")->setText(QStringLiteral("clave-nueva"));
             auto* notas = en<QPlainTextEdit>(d, "txt_notas");
             notas->setFocus();
             QTest::keyClicks(notas, QStringLiteral("apuntes"));
         },
         true},
        {"editar, desde la categoría", [](ZunVela& v) { v.dlg_entrada(v.alm->boveda()["entradas"][0]); },
         [](Dialogo* d) {
             en<QLineEdit>(d, "ent_nombre")->setText(QStringLiteral("Cambiada"));
             en(d, "cmb_categoria")->setFocus();
         }},
        {"detalle", [](ZunVela& v) { v.dlg_ver(v.alm->boveda()["entradas"][0]); }, {}},
        {"generador", [](ZunVela& v) { v.dlg_generador(); }, teclear("ent_resultado", "x")},
        {"salud", [](ZunVela& v) { v.dlg_salud(); }, {}},
        {"usuarios, desde la contraseña nueva", [](ZunVela& v) { v.dlg_usuarios(); },
         [](Dialogo* d) {
             en<QLineEdit>(d, "ent_nuevo_nombre")->setText(QStringLiteral("dani"));
             auto* p = en<QLineEdit>(d, "ent_nuevo_password");
             p->setFocus();
             QTest::keyClicks(p, QStringLiteral("clave-de-dani"));
         }},
        {"copia de seguridad", [](ZunVela& v) { v.dlg_backup(); }, {}},
        {"ajustes, desde un contador", [](ZunVela& v) { v.dlg_ajustes(); },
         [](Dialogo* d) {
             auto* s = en<QSpinBox>(d, "spn_autolock");
             s->setFocus();
             s->setValue(9);
         }},
        {"contraseña nueva",
         [&pedida](ZunVela& v) { pedida = v._pedir_password(&v, QStringLiteral("Nueva contraseña")); },
         [](Dialogo* d) {
             en<QLineEdit>(d, "ent_pwd1")->setText(QStringLiteral("clave-larga-1"));
             auto* p2 = en<QLineEdit>(d, "ent_pwd2");
             p2->setFocus();
             QTest::keyClicks(p2, QStringLiteral("clave-larga-1"));
         }},
    };
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    const std::string boveda = leer_bytes(rutas.F_BOVEDA);
    const std::string usuarios = leer_bytes(rutas.F_USUARIOS);
    const Preferencias cfg = ventana->cfg;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        if (c.pregunta)
            cajas.respuestas.push_back(true);
        bool cerrado = false;
        Vigia vigia([&](Dialogo* d) {
            if (c.tocar)
                c.tocar(d);
            QWidget* f = d->focusWidget() ? d->focusWidget() : d;
            QTest::keyClick(f, Qt::Key_Escape);
            cerrado = !d->isVisible() && d->result() == QDialog::Rejected;
        });
        c.abrir(*ventana);
        EXPECT_TRUE(vigia.visto());
        EXPECT_TRUE(cerrado);
    }
    EXPECT_EQ(pedida, std::nullopt);
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), usuarios);
    EXPECT_FALSE(fs::exists(rutas.F_CONFIG));
    EXPECT_EQ(ventana->cfg, cfg);
    EXPECT_EQ(estado(), QString());
    ASSERT_EQ(cajas.llamadas.size(), 1u);
    EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::pregunta);
    EXPECT_EQ(cajas.llamadas[0].texto, QStringLiteral("¿Descartar la entrada nueva? Se perderá lo escrito."));
}

TEST_F(TecladoDialogos, IntroEnElUltimoCampoDelAltaCreaLaBoveda) {
    struct Caso {
        const char* nombre;
        const char* campo; // where Enter is pressed
        Qt::Key tecla;
        Qt::KeyboardModifiers mods;
    };
    const Caso casos[] = {
        {"segunda contraseña", "ent_password2", Qt::Key_Return, Qt::NoModifier},
        {"casilla, teclado numérico", "chk_entiendo", Qt::Key_Enter, Qt::KeypadModifier},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // The first case creates a vault, so the folder is emptied for the second one to reach the
        // setup screen again. The window goes first because its store is using that folder.
        ventana.reset();
        fs::remove_all(rutas.DATOS);
        abrir_ventana();
        ASSERT_NO_FATAL_FAILURE(activar(ventana.get()));
        const QString pwd = QString::fromStdString(PWD_ANA);
        // Enter walks down the inputs before the last one.
        auto* usuario = hijo<QLineEdit>("ent_usuario");
        QTest::keyClicks(usuario, QStringLiteral("ana"));
        QTest::keyClick(usuario, Qt::Key_Return);
        ASSERT_EQ(QApplication::focusWidget(), hijo("ent_password"));
        QTest::keyClicks(QApplication::focusWidget(), pwd);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_EQ(QApplication::focusWidget(), hijo("ent_password2"));
        QTest::keyClicks(QApplication::focusWidget(), pwd);
        hijo<QCheckBox>("chk_entiendo")->setChecked(true);
        // Everything is filled in by now and the setup screen is still there. The vault is
        // therefore created by the key pressed below and not by one of the earlier Returns.
        ASSERT_NE(hijo("pantalla_setup"), nullptr);
        QWidget* w = hijo(c.campo);
        w->setFocus();
        QTest::keyClick(w, c.tecla, c.mods);
        // A rejected form would show itself as a message box. The lack of one, together with the
        // main screen and the unlocked store, means the setup went through.
        EXPECT_TRUE(cajas.llamadas.empty());
        EXPECT_NE(hijo("pantalla_principal"), nullptr);
        EXPECT_TRUE(ventana->alm->desbloqueado());
    }
}

TEST_F(TecladoDialogos, IntroEnElUsuarioDelLoginPasaALaContrasena) {
    // Writes the users to the folder before the window opens, so that it starts on the login and
    // not on the setup screen. The returned store is not kept.
    preparar(true);
    abrir_ventana();
    ASSERT_NO_FATAL_FAILURE(activar(ventana.get()));
    auto* usuario = hijo<QLineEdit>("ent_usuario");
    ASSERT_EQ(QApplication::focusWidget(), usuario);
    QTest::keyClicks(usuario, QStringLiteral("beto"));
    QTest::keyClick(usuario, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(QApplication::focusWidget(), hijo("ent_password"));
    EXPECT_FALSE(ventana->alm->desbloqueado()); // nothing tried yet
    // Typed as one piece: QTest only types ASCII key by key.
    auto* password = hijo<QLineEdit>("ent_password");
    password->insert(QString::fromStdString(PWD_BETO));
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_NE(hijo("pantalla_principal"), nullptr);
}

TEST_F(TecladoDialogos, IntroEnLaContrasenaDelAltaDeUsuarioLoCrea) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    Vigia vigia([&](Dialogo* d) {
        en<QLineEdit>(d, "ent_nuevo_nombre")->setText(QStringLiteral("dani"));
        auto* p = en<QLineEdit>(d, "ent_nuevo_password");
        p->setText(QStringLiteral("clave-de-dani"));
        QTest::keyClick(p, Qt::Key_Return);
        // Enter creates the user without closing the dialog, and the emptied password input shows
        // that the form was reset for the next one.
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(p->text(), QString());
    });
    ventana->dlg_usuarios();
    ASSERT_TRUE(vigia.visto());
    // One information box is the confirmation. An error would have another type, and pressing some
    // other button as well could add a second box.
    ASSERT_EQ(cajas.llamadas.size(), 1u);
    EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::informacion);
    EXPECT_TRUE(ventana->alm->usuarios().contains("dani"));
}

TEST_F(TecladoDialogos, IntroPulsaElBotonQueTieneElFoco) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    QString generada;
    Vigia vigia([&](Dialogo* d) {
        // Read while the dialog is open, since the comparison with the clipboard is made after it
        // has closed.
        generada = en<QLineEdit>(d, "ent_resultado")->text();
        auto* copiar = en(d, "btn_copiar");
        copiar->setFocus(Qt::TabFocusReason);
        QTest::keyClick(copiar, Qt::Key_Return);
    });
    ventana->dlg_generador();
    ASSERT_TRUE(vigia.visto());
    EXPECT_EQ(QApplication::clipboard()->text(), generada);
    EXPECT_EQ(estado(), QStringLiteral("Contraseña generada copiada · el portapapeles se borrará en 20 s"));
}

// ---------------------------------------------------------------------------------------------------------------
// Tab order

class TecladoTabulacion : public Teclado {};

TEST_F(TecladoTabulacion, ElAltaVaDeArribaAbajo) {
    abrir_ventana();
    // Five widgets and the return to the first make six presses. The eye of the password inputs is
    // not a stop: Tab goes from "ent_password" straight to "ent_password2".
    EXPECT_EQ(recorrido(ventana.get(), 6), (QStringList{"ent_usuario", "ent_password", "ent_password2",
                                                        "chk_entiendo", "btn_crear", "ent_usuario"}));
}

TEST_F(TecladoTabulacion, ElEditorDeEntradasVaDeArribaAbajo) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    QStringList visto, con_lista;
    Vigia vigia([&](Dialogo* d) {
        visto = recorrido(d, 14);
        // The access list takes part only once "Solo los que marque:" is chosen.
        d->findChild<QRadioButton*>(QStringLiteral("rad_algunos"))->setChecked(true);
        d->findChild<QWidget*>(QStringLiteral("ent_nombre"))->setFocus(Qt::TabFocusReason);
        con_lista = recorrido(d, 15);
    });
    ventana->dlg_entrada();
    ASSERT_TRUE(vigia.visto());
    EXPECT_EQ(visto, (QStringList{"ent_nombre", "ent_usuario_e", "ent_password_e", "btn_dado", "ent_url",
                                  "cmb_categoria", "txt_notas", "rad_todos", "rad_algunos", "ent_totp",
                                  "btn_leer_qr", "btn_guardar", "btn_cancelar", "ent_nombre"}));
    EXPECT_EQ(con_lista,
              (QStringList{"ent_nombre", "ent_usuario_e", "ent_password_e", "btn_dado", "ent_url",
                           "cmb_categoria", "txt_notas", "rad_todos", "rad_algunos", "lst_acceso", "ent_totp",
                           "btn_leer_qr", "btn_guardar", "btn_cancelar", "ent_nombre"}));
}

// ---------------------------------------------------------------------------------------------------------------
// Accessibility

class TecladoAccesibilidad : public Teclado {
protected:
    // Inputs, buttons, lists and the labels that work as buttons under `raiz` whose name says nothing: empty
    // or icons only.
    static QStringList sin_nombre(QWidget* raiz) {
        QStringList r;
        // findChildren goes down through all levels and also returns popups and dialogs that are
        // children but windows of their own. The comparison of window() below leaves those out, so
        // each window is examined by its own call.
        for (QWidget* w : raiz->findChildren<QWidget*>()) {
            // Activable picks up the labels that act as buttons, which none of the Qt classes in
            // this list would match. Column headers are item views too, so they are taken out by
            // hand.
            const bool interactivo =
                qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                (qobject_cast<QAbstractItemView*>(w) && !qobject_cast<QHeaderView*>(w)) ||
                dynamic_cast<Activable*>(w);
            // Scroll bars are the views' own; a spin box's input is the spin box.
            if (!interactivo || w->focusProxy() || w->inherits("QScrollBar") || w->window() != raiz->window())
                continue;
            const QString nombre = nombre_leido(w);
            // At least one letter is required, so "📋" or an empty name is reported and "📋 Copiar"
            // passes. The characters are UTF-16 units, and the two halves of an emoji don't count
            // as letters.
            if (std::none_of(nombre.begin(), nombre.end(), [](QChar c) { return c.isLetter(); }))
                r << w->metaObject()->className() + QStringLiteral(" ") + w->objectName() +
                         QStringLiteral(" «") + nombre + QStringLiteral("»");
        }
        return r;
    }
};

TEST_F(TecladoAccesibilidad, CadaControlDeCadaPantallaYDialogoTieneNombre) {
    // With no data in the folder the window opens on the setup screen. It has to be examined
    // first, because abrir_con_entradas replaces the window.
    abrir_ventana();
    EXPECT_EQ(sin_nombre(ventana.get()), QStringList()) << "alta";
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    EXPECT_EQ(sin_nombre(ventana.get()), QStringList()) << "principal";

    // Each dialog is kept as a function so that it opens inside the loop, once its watch exists. A
    // new dialog needs a row here to be covered.
    const std::vector<std::pair<const char*, std::function<void()>>> dialogos{
        {"detalle",
         [&] {
             ventana->dlg_ver(ventana->alm->boveda()["entradas"][0]);
         }},
        {"editor",
         [&] {
             ventana->dlg_entrada(ventana->alm->boveda()["entradas"][0]);
         }},
        {"generador",
         [&] {
             ventana->dlg_generador();
         }},
        {"salud",
         [&] {
             ventana->dlg_salud();
         }},
        {"usuarios",
         [&] {
             ventana->dlg_usuarios();
         }},
        {"contraseña nueva",
         [&] {
             ventana->_pedir_password(ventana.get(), QStringLiteral("Nueva"));
         }},
        {"copia",
         [&] {
             ventana->dlg_backup();
         }},
        {"ajustes",
         [&] {
             ventana->dlg_ajustes();
         }},
    };
    for (const auto& [nombre, abrir] : dialogos) {
        // Starts with a text in it, so a dialog that never opens fails the comparison below
        // instead of passing with an empty list.
        QStringList faltan{"no se abrió"};
        Vigia vigia([&](Dialogo* d) { faltan = sin_nombre(d); });
        abrir();
        EXPECT_EQ(faltan, QStringList()) << nombre;
    }

    // Locking replaces the main screen with the login, which is the last screen left to examine.
    ventana->bloquear();
    EXPECT_EQ(sin_nombre(ventana.get()), QStringList()) << "bloqueada";
}

TEST_F(TecladoAccesibilidad, LasEtiquetasQueHacenDeBotonSeAnuncianYSePulsanComoBotones) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    auto* email = hijo("item_cat_Email");
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(email);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->role(), QAccessible::Button);
    EXPECT_EQ(i->text(QAccessible::Name), QStringLiteral("Email"));
    EXPECT_EQ(nombre_leido(hijo("item_todas")), QStringLiteral("Todas las entradas"));
    ASSERT_NE(i->actionInterface(), nullptr);
    ASSERT_TRUE(i->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    i->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // From the event loop, as a button's: the call itself returns at once.
    EXPECT_FALSE(ventana->filtro_cat.has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ventana->filtro_cat == std::optional<std::string>("Email"); }));
}

// What the program asks a screen reader to read of a masked input: nothing of its text.
struct LoQueSeLee {
    QString valor;
    bool interfaz_de_texto;
    bool marcada_como_contrasena;
};
LoQueSeLee leer(QLineEdit* e) {
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(e);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value. The empty result would satisfy some callers' checks, but the failure noted here still
    // makes the test fail.
    EXPECT_NE(i, nullptr);
    if (!i)
        return {};
    // The interface is asked for on every call and not kept, because changing the echo mode
    // changes what is offered. The cast to bool is explicit because the state is a bit field and
    // the braces don't allow narrowing.
    return {i->text(QAccessible::Value), i->textInterface() != nullptr, bool(i->state().passwordEdit)};
}

TEST_F(TecladoAccesibilidad, LasContrasenasEnmascaradasNoSeLeenHastaQueElOjoLasMuestra) {
    const QString secreto = QStringLiteral("Secreta-del-123"); // typed key by key: ASCII only
    abrir_ventana();
    ASSERT_NO_FATAL_FAILURE(activar(ventana.get()));
    for (const char* nombre : {"ent_password", "ent_password2"}) {
        SCOPED_TRACE(nombre);
        auto* e = hijo<QLineEdit>(nombre);
        e->setFocus();
        QTest::keyClicks(e, secreto);
        const LoQueSeLee oculta = leer(e);
        EXPECT_FALSE(oculta.valor.contains(QStringLiteral("Secreta")));
        EXPECT_EQ(oculta.valor.size(), secreto.size());
        // No text interface: the bridges then drop the text-change events, which carry what was typed.
        EXPECT_FALSE(oculta.interfaz_de_texto);
        EXPECT_TRUE(oculta.marcada_como_contrasena);

        // The eye (here by Ctrl+H) puts the text on the screen, and then it reads like any input.
        QTest::keyClick(e, Qt::Key_H, Qt::ControlModifier);
        ASSERT_EQ(e->echoMode(), QLineEdit::Normal);
        const LoQueSeLee vista = leer(e);
        EXPECT_EQ(vista.valor, secreto);
        EXPECT_FALSE(vista.marcada_como_contrasena);
        QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(e)->textInterface();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->text(0, t->characterCount()), secreto);

        // The eye through its press action masks it again.
        auto* ojo = e->parentWidget()->findChild<QLabel*>(QStringLiteral("ojo"));
        QAccessibleInterface* io = QAccessible::queryAccessibleInterface(ojo);
        EXPECT_EQ(io->role(), QAccessible::Button);
        io->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(QTest::qWaitFor([e] { return e->echoMode() == QLineEdit::Password; }));
        EXPECT_FALSE(leer(e).interfaz_de_texto);
    }
}

TEST_F(TecladoAccesibilidad, LasDeLosDialogosTampocoSeLeen) {
    const QString secreto = QStringLiteral("Secreta-123");
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    // Fills in each input and checks the three things a reader could get from it: the value, the
    // text interface and the password mark. The dialog is passed in because the inputs exist only
    // while it is open.
    const auto comprobar = [&](Dialogo* d, std::initializer_list<const char*> campos) {
        for (const char* nombre : campos) {
            SCOPED_TRACE(nombre);
            auto* e = en<QLineEdit>(d, nombre);
            ASSERT_NE(e, nullptr);
            e->setText(secreto);
            const LoQueSeLee l = leer(e);
            EXPECT_FALSE(l.valor.contains(secreto));
            EXPECT_FALSE(l.interfaz_de_texto);
            EXPECT_TRUE(l.marcada_como_contrasena);
        }
    };
    {
        // Each dialog has a block of its own, so this watch is gone before the next dialog opens
        // and can't take it for its own.
        Vigia vigia([&](Dialogo* d) { comprobar(d, {"ent_nuevo_password"}); });
        ventana->dlg_usuarios();
        EXPECT_TRUE(vigia.visto());
    }
    {
        Vigia vigia([&](Dialogo* d) { comprobar(d, {"ent_pwd1", "ent_pwd2"}); });
        ventana->_pedir_password(ventana.get(), QStringLiteral("Nueva"));
        EXPECT_TRUE(vigia.visto());
    }
}

TEST_F(TecladoAccesibilidad, UnaDescripcionPedidaAntesDeEnmascararSeSustituye) {
    QLineEdit e;
    e.setText(QStringLiteral("Secreta-123"));
    // Qt keeps the interface it creates for a widget. Asking for it here, before the input is
    // masked, leaves an ordinary one in place that proteger then has to replace; without this line
    // the test would not cover that case.
    ASSERT_NE(QAccessible::queryAccessibleInterface(&e), nullptr);
    ASSERT_TRUE(leer(&e).interfaz_de_texto); // Qt's own, for an ordinary input
    e.setEchoMode(QLineEdit::Password);
    // Called after the echo mode is set and with the earlier interface still registered. The
    // checks below ask Qt again, as a screen reader would, and must get the protected one.
    accesibilidad::proteger(&e);
    const LoQueSeLee l = leer(&e);
    EXPECT_FALSE(l.interfaz_de_texto);
    EXPECT_FALSE(l.valor.contains(QStringLiteral("Secreta")));
}

} // namespace
} // namespace zunvela::pruebas
