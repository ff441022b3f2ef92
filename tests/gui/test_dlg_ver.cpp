// The entry details dialog: what it shows, to whom, and copying from it.

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <array>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registro_prueba.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"

namespace zunvela::pruebas {
namespace {

// Ten bullets whatever the length of the password: "Correo-Secreto-42" has 17 characters and is
// still expected to show as this.
const QString OCULTA = QStringLiteral("••••••••••");

class DlgVer : public VentanaPrueba {
protected:
    // Logs `usuario` in over a store holding ana (administrator), beto and caro.
    void abrir_como(const std::string& usuario, const std::string& password) {
        // No handle to the prepared store is kept; from here on the tests reach the store through
        // ventana->alm.
        preparar(true).reset();
        abrir_ventana();
        entrar(QString::fromStdString(usuario), QString::fromStdString(password));
        // A failed ASSERT leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(ventana->alm->desbloqueado());
    }

    // Opens the dialog for `e` and runs `pasos` on it; the dialog is closed afterwards whatever happened.
    void ver(const EntradaBoveda& e, Vigia::Pasos pasos) {
        // The watcher has to exist before dlg_ver is called, because the steps run while that call
        // is still busy with the dialog.
        Vigia vigia(std::move(pasos));
        ventana->dlg_ver(e);
        // Without this check a dialog that never opened would pass the test with none of the
        // expectations in `pasos` run.
        EXPECT_TRUE(vigia.visto());
    }

    // Finds the value label by object name. A missing row gives "<sin fila>" instead of an empty
    // text, so that it cannot be mistaken for a row that is there but blank.
    static QString valor(Dialogo* d, const char* clave) {
        auto* l = d->findChild<QLabel*>(QStringLiteral("lbl_valor_") + QLatin1String(clave));
        return l ? l->text() : QStringLiteral("<sin fila>");
    }

    // The captions of the grid, top to bottom.
    static std::vector<QString> titulos(Dialogo* d) {
        std::vector<QString> r;
        // A body laid out in some other way gives an empty list, which fails the caller's
        // comparison instead of crashing here.
        auto* rejilla = qobject_cast<QGridLayout*>(d->cuerpo->layout());
        if (!rejilla)
            return r;
        // Grid rows with nothing in column 0, or with something other than a label there, are
        // skipped, so positions in the result are not grid row numbers.
        for (int f = 0; f < rejilla->rowCount(); ++f)
            if (auto* item = rejilla->itemAtPosition(f, 0))
                if (auto* l = qobject_cast<QLabel*>(item->widget()))
                    r.push_back(l->text());
        return r;
    }
};

TEST_F(DlgVer, MuestraLosValoresEnOrdenYRayaDondeFaltan) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    // The user and web address expected below are built on the name and come from entrada; only
    // the notes and the dates are added by hand.
    EntradaBoveda completa = entrada("Banco", "Secreto-del-banco-1", Json::array({"ana"}), "Finanzas");
    completa["notas"] = "Tarjeta nueva en marzo";
    completa["creado"] = "2023-01-02";
    completa["modificado"] = "2024-02-03";
    ver(completa, [](Dialogo* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Banco"));
        // Comparing the whole list pins the order and also catches a missing or extra row.
        // "Acceso" is among them because ana is an administrator and the entry lists a name.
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
    // Built by hand so that members can be absent. "usuario" is present but empty and "url" is
    // missing, and both must end in the same dash; the title falls back to "Detalle".
    ver(escasa, [](Dialogo* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Detalle"));
        for (const char* clave : {"usuario", "url", "categoria", "creado", "modificado"})
            EXPECT_EQ(valor(d, clave), QStringLiteral("—")) << clave;
        // Access and notes have no dash form: their rows go away altogether, which takes the eight
        // captions of the full entry down to six.
        EXPECT_EQ(titulos(d), (std::vector<QString>{"Usuario / email", "URL", "Categoría", "Creada",
                                                    "Modificada", "Contraseña"}));
    });
}

// One row of the table below: who looks, what access list the entry has, and what the dialog must
// make of it.
struct CasoAcceso {
    const char* nombre;
    bool admin;
    const char* acceso;   // JSON; "" for no member at all
    const char* esperado; // nullptr when the row must not be there
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. It makes a failure print the case name instead of raw bytes.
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
    // Any list that entrada put in goes first, so that the "" case really has no member, which is
    // a different case from an empty list "[]".
    e.erase("acceso");
    // Looks at the first character: for "" that is the terminating zero, and nothing is parsed or
    // added.
    if (*c.acceso)
        e["acceso"] = Json::parse(c.acceso);
    ver(e, [&c](Dialogo* d) {
        auto* fila = d->findChild<QLabel*>(QStringLiteral("lbl_valor_acceso"));
        auto* titulo = d->findChild<QLabel*>(QStringLiteral("lbl_cap_acceso"));
        // The caption and the value must both be missing; a caption left without its value would
        // fail. The return leaves only the lambda.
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

// "usuario_limitada" names beto in the list and logs in as beto, yet expects no row: being on the
// list does not let a plain user see it. The last argument turns each case name into the test name
// suffix, so names must be unique and keep to letters, digits and underscores.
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
        // The dialog opens with the mask, before any click; the two clicks below go to the
        // password and back.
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
        // An odd number of clicks, so the password ends up shown: hidden, shown, hidden, shown.
        // Its text is the same ten bullets as the mask.
        QTest::mouseClick(mostrar, Qt::LeftButton);
        QTest::mouseClick(mostrar, Qt::LeftButton);
        QTest::mouseClick(mostrar, Qt::LeftButton);
        EXPECT_EQ(valor(d, "password"), OCULTA);
    });
    ver(EntradaBoveda{{"nombre", "Sin clave"}}, [](Dialogo* d) {
        auto* mostrar = d->findChild<QPushButton*>(QStringLiteral("btn_mostrar"));
        ASSERT_NE(mostrar, nullptr);
        QTest::mouseClick(mostrar, Qt::LeftButton);
        // The row itself must still exist, since a missing one would read "<sin fila>". Once
        // revealed, an absent password is empty, not the dash of the plain rows.
        EXPECT_EQ(valor(d, "password"), QString());
    });
}

TEST_F(DlgVer, CopiarCierraElDialogoYAvisaEnLaLineaDeEstado) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    // Set inside the steps and checked after ver. It stays false if an ASSERT cuts the steps
    // short.
    bool cerrado = false;
    ver(entrada("Correo", "Correo-Secreto-42"), [&cerrado](Dialogo* d) {
        auto* copiar = d->findChild<QPushButton*>(QStringLiteral("btn_copiar"));
        ASSERT_NE(copiar, nullptr);
        EXPECT_EQ(copiar->text(), QStringLiteral("📋 Copiar contraseña"));
        QTest::mouseClick(copiar, Qt::LeftButton);
        // The dialog object outlives its closing while the steps run, so its result and labels can
        // still be read here.
        cerrado = !d->isVisible() && d->result() == QDialog::Accepted;
        // Copying never showed the password on the way.
        EXPECT_EQ(valor(d, "password"), OCULTA);
    });
    EXPECT_TRUE(cerrado);
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"),
              QStringLiteral("Copiado · el portapapeles se borrará en 20 s"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Correo-Secreto-42"));
    // The 20 s announced in the status line are a single queued task of 20000 ms.
    EXPECT_EQ(pendientes_de(20000), 1);
    // User, action, entry name and a detail. The detail is empty for the current password, hence
    // the trailing space; copying an older one fills it.
    EXPECT_EQ(ultimo_evento(*ventana->alm), "ana password_copiada Correo ");
    sin_secretos_en_registro(*ventana->alm, {"Correo-Secreto-42"});
}

// ---------------------------------------------------------------------------------------------------------------
// History of the password

class DlgVerHistorial : public DlgVer {
protected:
    // beto makes "Compartida" (everyone sees it) with "Primera-1"; at 13:00 ana sets "Segunda-2", at 14:00
    // beto "Actual-3". Then `usuario` logs in to a window.
    void preparar_historial(const std::string& usuario, const std::string& password) {
        {
            // The inner block ends the life of this store before the window opens, so the window
            // starts from the finished vault.
            auto alm = preparar(true);
            alm->bloquear();
            ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
            eid = alm->nueva_entrada(entrada("Compartida", "Primera-1"));
            // The clock starts at 12:00 on 2024-03-15, so this edit falls at 13:00 and the one
            // after the next step at 14:00.
            avanzar(std::chrono::hours(1));
            alm->bloquear();
            ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
            // An edit moves the replaced password into the history with the time and the user who
            // replaced it. After both edits the current one is "Actual-3", and the history holds
            // "Primera-1" (ana, 13:00) and "Segunda-2" (beto, 14:00).
            ASSERT_TRUE(alm->editar_entrada(eid, {{"password", "Segunda-2"}}));
            eid_beto = alm->nueva_entrada(entrada("De beto", "Vieja-1", Json::array({"beto"})));
            // Gives this entry a history of its own, "Vieja-1", so that when caro sees none the
            // reason is access and not an empty history.
            ASSERT_TRUE(alm->editar_entrada(eid_beto, {{"password", "Nueva-2"}}));
            avanzar(std::chrono::hours(1));
            alm->bloquear();
            ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
            ASSERT_TRUE(alm->editar_entrada(eid, {{"password", "Actual-3"}}));
        }
        abrir_ventana();
        entrar(QString::fromStdString(usuario), QString::fromStdString(password));
        ASSERT_TRUE(ventana->alm->desbloqueado());
    }
    // Returns a copy, which does not follow later changes to the vault; the restore tests depend
    // on the dialog holding such an older state. An empty id means the shared entry, and an
    // unknown one gives an empty entry.
    EntradaBoveda la_entrada(const std::string& id = {}) const {
        // Walks the whole vault and not entradas_visibles, so a session of caro can also fetch the
        // entry that is open to beto alone.
        for (const EntradaBoveda& e : ventana->alm->boveda()["entradas"])
            if (texto_de(e, "id") == (id.empty() ? eid : id))
                return e;
        return {};
    }
    // Null when no child has that name or when it has another type, which is how the tests check
    // that something is absent.
    template <class T> static T* en(Dialogo* d, const QString& nombre) { return d->findChild<T*>(nombre); }
    // Set by preparar_historial, as is the one below, so both are empty until it has run.
    std::string eid;
    std::string eid_beto; // open to beto alone
};

TEST_F(DlgVerHistorial, FechasQuienYContrasenasOcultasHastaPulsarElOjo) {
    // caro neither owns the entry nor has changed it: seeing it is enough to see its history.
    ASSERT_NO_FATAL_FAILURE(preparar_historial("caro", PWD_CARO));
    ver(la_entrada(), [](Dialogo* d) {
        auto* cap = en<QLabel>(d, QStringLiteral("lbl_cap_historial"));
        ASSERT_NE(cap, nullptr);
        EXPECT_EQ(cap->text(), QStringLiteral("Historial"));
        // Newest first: at 14:00 beto replaced ana's, at 13:00 ana replaced the first one.
        const std::vector<std::array<QString, 3>> esperado{
            {"2024-03-15 14:00", "beto", "Segunda-2"},
            {"2024-03-15 13:00", "ana", "Primera-1"},
        };
        // The index is part of the widget names, with 0 for the newest change. The name in a row
        // is whoever replaced the password, not whoever had set it.
        for (std::size_t i = 0; i < esperado.size(); ++i) {
            const QString n = QString::number(i);
            SCOPED_TRACE(i);
            EXPECT_EQ(en<QLabel>(d, "lbl_hist_cuando_" + n)->text(), esperado[i][0]);
            EXPECT_EQ(en<QLabel>(d, "lbl_hist_quien_" + n)->text(), esperado[i][1]);
            auto* pwd = en<QLineEdit>(d, "ent_hist_" + n);
            ASSERT_NE(pwd, nullptr);
            // text() gives the real content whatever the echo mode, so this only proves which
            // password the row holds; displayText() below is what proves it is masked.
            EXPECT_EQ(pwd->text(), esperado[i][2]);
            EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
            EXPECT_TRUE(pwd->isReadOnly());
            EXPECT_FALSE(pwd->displayText().contains(esperado[i][2]));
        }
        // Two changes make rows 0 and 1, so there must be no third.
        EXPECT_EQ(en<QLineEdit>(d, QStringLiteral("ent_hist_2")), nullptr);
        // The eye of one row shows that row only, and hides it again.
        auto* ojo = en<QLineEdit>(d, QStringLiteral("ent_hist_1"))
                        ->parentWidget()
                        ->findChild<QLabel*>(QStringLiteral("ojo"));
        // The name "ojo" carries no row number, so the search starts from the parent of field 1 to
        // get the eye of that row.
        ASSERT_NE(ojo, nullptr);
        QTest::mouseClick(ojo, Qt::LeftButton);
        EXPECT_EQ(en<QLineEdit>(d, QStringLiteral("ent_hist_1"))->displayText(), QStringLiteral("Primera-1"));
        EXPECT_EQ(en<QLineEdit>(d, QStringLiteral("ent_hist_0"))->echoMode(), QLineEdit::Password);
        QTest::mouseClick(ojo, Qt::LeftButton);
        EXPECT_EQ(en<QLineEdit>(d, QStringLiteral("ent_hist_1"))->echoMode(), QLineEdit::Password);
        EXPECT_EQ(valor(d, "password"), OCULTA);
    });
    // Nor does one she may not see, whatever hands it to the dialog.
    ver(la_entrada(eid_beto), [](Dialogo* d) {
        EXPECT_EQ(en<QWidget>(d, QStringLiteral("historial")), nullptr);
        EXPECT_EQ(en<QLineEdit>(d, QStringLiteral("ent_hist_0")), nullptr);
    });
    // An entry whose password never changed has no history to show.
    ver(entrada("Nueva", "Sin-Cambios-1"), [](Dialogo* d) {
        EXPECT_EQ(en<QLabel>(d, QStringLiteral("lbl_cap_historial")), nullptr);
        EXPECT_EQ(en<QWidget>(d, QStringLiteral("historial")), nullptr);
    });
}

TEST_F(DlgVerHistorial, CopiarUnaAnteriorSigueLaReglaDeCopia) {
    ASSERT_NO_FATAL_FAILURE(preparar_historial("caro", PWD_CARO));
    QApplication::clipboard()->clear();
    bool cerrado = false;
    ver(la_entrada(), [&cerrado](Dialogo* d) {
        auto* copiar = en<QPushButton>(d, QStringLiteral("btn_hist_copiar_1"));
        ASSERT_NE(copiar, nullptr);
        QTest::mouseClick(copiar, Qt::LeftButton);
        cerrado = !d->isVisible();
        EXPECT_EQ(en<QLineEdit>(d, QStringLiteral("ent_hist_1"))->echoMode(), QLineEdit::Password);
    });
    // The user may want another one of the list: the dialog stays.
    EXPECT_FALSE(cerrado);
    const QMimeData* datos = QApplication::clipboard()->mimeData();
    ASSERT_NE(datos, nullptr);
    EXPECT_EQ(datos->text(), QStringLiteral("Primera-1"));
    EXPECT_EQ(datos->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"),
              QStringLiteral("Contraseña anterior copiada · el portapapeles se borrará en 20 s"));
    ASSERT_EQ(pendientes_de(20000), 1);
    ejecutar_pendientes(20000);
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
    // Recorded like any copy, saying which one; read by an administrator.
    ventana->alm->esperar_registro();
    auto admin = abrir();
    ASSERT_TRUE(admin->login("ana", PWD_ANA).ok);
    const auto eventos = lineas_de_actividad(*admin);
    ASSERT_GE(eventos.size(), 2u);
    // Just before the administrator's own login.
    const std::string copia = eventos[eventos.size() - 2];
    EXPECT_TRUE(copia.starts_with("caro password_copiada Compartida anterior, del ")) << copia;
    sin_secretos_en_registro(*admin, {"Primera-1"});
}

TEST_F(DlgVerHistorial, LasAnterioresOcultasNoDicenSuLongitud) {
    {
        auto alm = preparar();
        eid = alm->nueva_entrada(entrada("Larga", "abc"));
        ASSERT_TRUE(alm->editar_entrada(eid, {{"password", "una-contraseña-de-treinta-y-dos"}}));
        ASSERT_TRUE(alm->editar_entrada(eid, {{"password", "Actual-3"}}));
    }
    abrir_ventana();
    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    ASSERT_TRUE(ventana->alm->desbloqueado());
    ver(la_entrada(), [](Dialogo* d) {
        auto* larga = en<QLineEdit>(d, QStringLiteral("ent_hist_0"));
        auto* corta = en<QLineEdit>(d, QStringLiteral("ent_hist_1"));
        ASSERT_TRUE(larga && corta);
        ASSERT_EQ(larga->text().size(), 31);
        ASSERT_EQ(corta->text().size(), 3);
        larga->clearFocus();
        corta->clearFocus();
        ASSERT_EQ(larga->size(), corta->size());
        // Drawn alike: the same bullets for both.
        EXPECT_EQ(larga->grab().toImage(), corta->grab().toImage());
        // Shown, each is itself.
        auto* ojo = corta->parentWidget()->findChild<QLabel*>(QStringLiteral("ojo"));
        QTest::mouseClick(ojo, Qt::LeftButton);
        EXPECT_NE(larga->grab().toImage(), corta->grab().toImage());
    });
}

TEST_F(DlgVerHistorial, LaBarraDeUnHistorialLargoNoTapaSusBotones) {
    {
        auto alm = preparar();
        eid = alm->nueva_entrada(entrada("Rotada", "Clave-0"));
        for (int i = 1; i <= 7; ++i)
            ASSERT_TRUE(alm->editar_entrada(eid, {{"password", "Clave-" + std::to_string(i)}}));
    }
    abrir_ventana();
    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    ASSERT_TRUE(ventana->alm->desbloqueado());
    ver(la_entrada(), [](Dialogo* d) {
        QTest::qWait(20);
        auto* area = en<QScrollArea>(d, QStringLiteral("area_historial"));
        ASSERT_NE(area, nullptr);
        QScrollBar* barra = area->verticalScrollBar();
        ASSERT_TRUE(barra->isVisible());
        const int borde = barra->mapTo(area, QPoint(0, 0)).x();
        for (int i = 0; i < 7; ++i) {
            const QString n = QString::number(i);
            for (const QString& nombre : {"btn_hist_copiar_" + n, "btn_hist_restaurar_" + n}) {
                auto* b = en<QPushButton>(d, nombre);
                ASSERT_NE(b, nullptr) << nombre.toStdString();
                EXPECT_LE(b->mapTo(area, QPoint(b->width(), 0)).x(), borde) << nombre.toStdString();
            }
        }
    });
}

struct CasoRestaurar {
    const char* nombre;
    const char* usuario;
    bool puede;
};

void PrintTo(const CasoRestaurar& c, std::ostream* os) {
    *os << c.nombre;
}

class DlgVerRestaurar : public DlgVerHistorial, public ::testing::WithParamInterface<CasoRestaurar> {};

TEST_P(DlgVerRestaurar, SoloElPropietarioYLosAdministradoresYSiempreTrasPreguntar) {
    const CasoRestaurar& c = GetParam();
    const std::string usuario = c.usuario;
    // Any user other than ana or beto gets caro's password, so a case for a new user needs a
    // branch here.
    const std::string& pwd = usuario == "ana" ? PWD_ANA : usuario == "beto" ? PWD_BETO : PWD_CARO;
    ASSERT_NO_FATAL_FAILURE(preparar_historial(usuario, pwd));
    // The vault file as it was before the dialog, to prove later that an unanswered question wrote
    // nothing.
    const std::string boveda = leer_bytes(rutas.F_BOVEDA);
    ver(la_entrada(), [&](Dialogo* d) {
        auto* restaurar = en<QPushButton>(d, QStringLiteral("btn_hist_restaurar_1"));
        // Whoever sees the entry may copy an older password, but the restore buttons are not even
        // created for caro.
        if (!c.puede) {
            EXPECT_EQ(restaurar, nullptr);
            EXPECT_EQ(en<QPushButton>(d, QStringLiteral("btn_hist_restaurar_0")), nullptr);
            EXPECT_NE(en<QPushButton>(d, QStringLiteral("btn_hist_copiar_1")), nullptr);
            return;
        }
        ASSERT_NE(restaurar, nullptr);
        EXPECT_EQ(restaurar->text(), QStringLiteral("Restaurar esta contraseña"));
        // No answer: the default, "No", and nothing written.
        QTest::mouseClick(restaurar, Qt::LeftButton);
        // Fatal, because the lines below index the first recorded box.
        ASSERT_EQ(cajas.llamadas.size(), 1u);
        EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::pregunta);
        EXPECT_EQ(cajas.llamadas[0].texto,
                  QStringLiteral("¿Volver a la contraseña del 2024-03-15 13:00 en "
                                 "«Compartida»?\nLa actual quedará en el historial."));
        EXPECT_EQ(cajas.llamadas[0].defecto, mensajes::Defecto::no);
        EXPECT_EQ(cajas.llamadas[0].padre, d);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);

        // The answer has to be queued before the click, since the question is asked and answered
        // while the click is being handled.
        cajas.respuestas.push_back(true);
        QTest::mouseClick(restaurar, Qt::LeftButton);
        EXPECT_FALSE(d->isVisible());
    });
    if (!c.puede)
        return;
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"), QStringLiteral("Contraseña restaurada"));
    // Back to the first one, and the one it replaced kept in turn; another program reads the same.
    auto otro = abrir();
    // caro does the reading in each case: the entry is open to everyone, and she sees no other, as
    // "De beto" is closed to her. The count of one also makes sure the loop runs.
    ASSERT_TRUE(otro->login("caro", PWD_CARO).ok);
    ASSERT_EQ(otro->entradas_visibles().size(), 1u);
    for (const EntradaBoveda* e : otro->entradas_visibles()) {
        ASSERT_EQ(texto_de(*e, "id"), eid);
        EXPECT_EQ(texto_de(*e, "password"), "Primera-1");
        const Json& h = (*e)["historial"];
        // A restore counts as one more edit: the two old passwords stay and "Actual-3" joins them.
        // The stored list has the newest at the end, the reverse of the dialog's rows.
        ASSERT_EQ(h.size(), 3u);
        EXPECT_EQ(texto_de(h.back(), "password"), "Actual-3");
        EXPECT_EQ(texto_de(h.back(), "cambiado_por"), usuario);
    }
}

// ana is let in as administrator, beto because he created the entry; caro merely sees it.
INSTANTIATE_TEST_SUITE_P(, DlgVerRestaurar,
                         ::testing::Values(CasoRestaurar{"administrador", "ana", true},
                                           CasoRestaurar{"propietario", "beto", true},
                                           CasoRestaurar{"otro_usuario", "caro", false}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(DlgVerHistorial, RestaurarNoPisaLoQueOtroCambioMientrasTanto) {
    ASSERT_NO_FATAL_FAILURE(preparar_historial("ana", PWD_ANA));
    std::string boveda;
    ver(la_entrada(), [&](Dialogo* d) {
        {
            // Another store changes the password while the dialog is open on the earlier copy, and
            // is gone again before the click.
            auto otro = abrir();
            ASSERT_TRUE(otro->login("beto", PWD_BETO).ok);
            ASSERT_TRUE(otro->editar_entrada(eid, {{"password", "De-Otro-4"}}));
        }
        // Taken after the other user's edit, so that equality at the end means the restore wrote
        // nothing over it.
        boveda = leer_bytes(rutas.F_BOVEDA);
        cajas.respuestas.push_back(true);
        QTest::mouseClick(en<QPushButton>(d, QStringLiteral("btn_hist_restaurar_1")), Qt::LeftButton);
        // The first box is the usual question, answered yes; the second is the warning that stops
        // the restore.
        ASSERT_EQ(cajas.llamadas.size(), 2u);
        EXPECT_EQ(cajas.llamadas[1].tipo, mensajes::Tipo::aviso);
        EXPECT_TRUE(cajas.llamadas[1].texto.startsWith(
            QStringLiteral("Otra persona ha cambiado la contraseña de «Compartida» mientras tanto")));
        EXPECT_TRUE(d->isVisible());
    });
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);
    // Read through the window's own store, so the window has also picked up the other user's
    // password.
    EXPECT_EQ(texto_de(la_entrada(), "password"), "De-Otro-4");
}

TEST_F(DlgVerHistorial, RestaurarSobreUnaBovedaRestauradaEnOtroProgramaBloqueaLaVentana) {
    ASSERT_NO_FATAL_FAILURE(preparar_historial("ana", PWD_ANA));
    std::string boveda;
    ver(la_entrada(), [&](Dialogo* d) {
        restaurar_otra_boveda();
        // Taken after the vault was replaced, so the last check shows that the click left the new
        // file untouched.
        boveda = leer_bytes(rutas.F_BOVEDA);
        cajas.respuestas.push_back(true);
        QTest::mouseClick(en<QPushButton>(d, QStringLiteral("btn_hist_restaurar_0")), Qt::LeftButton);
    });
    // Here the window does not merely warn as in the test above: its store ends up locked, and the
    // user has to log in again.
    EXPECT_FALSE(ventana->alm->desbloqueado());
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);
}

} // namespace
} // namespace zunvela::pruebas
