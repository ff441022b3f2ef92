// The main screen follows what other programs save to the same data folder.

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTreeView>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"
#include "ui/modelo_entradas.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;

// Expected in full by comprobar_bloqueada_con_aviso(), so every way of meeting a foreign vault has
// to give this same text.
const QString AJENA = QStringLiteral(
    "La bóveda ha cambiado en otro equipo (¿se restauró una copia de seguridad?). Vuelve a entrar.");

class Refresco : public VentanaPrueba {
protected:
    // ana with "banco" and "correo", logged in through the window, "correo" selected.
    void SetUp() override {
        auto alm = preparar();
        banco = alm->nueva_entrada(entrada("banco", "Tq7#mPz!2wLx"));
        correo = alm->nueva_entrada(entrada("correo", "Tq7#mPz!2wLy"));
        // Released before the window opens, so the store that prepared the data is not a third
        // program during the test.
        alm.reset();
        abrir_ventana();
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
        seleccionar(QString::fromStdString(correo));
    }

    // Another program on the same folder.
    std::unique_ptr<Almacen> otro() const {
        auto alm = abrir();
        EXPECT_TRUE(alm->login("ana", PWD_ANA).ok);
        return alm;
    }
    // The look at the file the window makes every few seconds, then the refresh it schedules.
    void sondear_y_refrescar() {
        ejecutar_pendientes(SONDEO_MS);
        EXPECT_EQ(ejecutar_pendientes(REFRESCO_MS), 1);
        esperar_lectura();
    }

    // The refresh the data folder's watcher asks for on its own, without waiting for the next look, run.
    void refresco_del_vigia() {
        QElapsedTimer espera;
        espera.start();
        while (pendientes_de(REFRESCO_MS) == 0 && espera.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(ejecutar_pendientes(REFRESCO_MS), 1);
        esperar_lectura();
    }

    QTreeView* tabla() const { return hijo<QTreeView>("tabla"); }
    QStringList filas() const {
        QStringList n;
        for (int r = 0; r < tabla()->model()->rowCount(); ++r)
            n << tabla()->model()->index(r, 0).data().toString();
        return n;
    }
    // Selects by id because rows shift when another program adds or deletes entries. A negative
    // row means the id is not in the list, and the cast needs the table's model to be a
    // ModeloEntradas.
    void seleccionar(const QString& id) {
        auto* m = static_cast<ModeloEntradas*>(tabla()->model());
        ASSERT_GE(m->fila_de(id), 0);
        tabla()->setCurrentIndex(m->index(m->fila_de(id), 0));
    }
    // Gives an empty string unless exactly one row is selected, so "nothing selected" can be
    // compared like a name.
    QString seleccionada() const {
        const auto filas = tabla()->selectionModel()->selectedRows();
        return filas.size() == 1 ? filas.front().data().toString() : QString();
    }
    void comprobar_bloqueada_con_aviso() const {
        EXPECT_NE(hijo("pantalla_login"), nullptr);
        EXPECT_FALSE(ventana->alm->desbloqueado());
        // Stops here when no box was shown, since back() on an empty vector is undefined.
        ASSERT_FALSE(cajas.llamadas.empty());
        EXPECT_EQ(cajas.llamadas.back().tipo, mensajes::Tipo::aviso);
        EXPECT_EQ(cajas.llamadas.back().texto, AJENA);
    }

    std::string banco;
    std::string correo;
};

TEST_F(Refresco, LoQueGuardaOtroProgramaApareceYLaSeleccionSeQueda) {
    const auto b = otro();
    b->nueva_entrada(entrada("alfa", "Tq7#mPz!2wLz"));
    sondear_y_refrescar();
    EXPECT_EQ(filas(), (QStringList{"alfa", "banco", "correo"}));
    EXPECT_EQ(seleccionada(), QStringLiteral("correo"));
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo"), QStringLiteral("Todas las entradas  ·  3"));

    b->borrar_entrada(banco);
    refresco_del_vigia();
    EXPECT_EQ(filas(), (QStringList{"alfa", "correo"}));
    EXPECT_EQ(seleccionada(), QStringLiteral("correo"));

    // The selected entry gone elsewhere: nothing stays selected.
    b->borrar_entrada(correo);
    sondear_y_refrescar();
    EXPECT_EQ(filas(), (QStringList{"alfa"}));
    EXPECT_EQ(seleccionada(), QString());
    EXPECT_TRUE(cajas.llamadas.empty());
}

TEST_F(Refresco, UnaCopiaEnConflictoQueLlegaSeUneSinQueCambieLaBovedaYLaLineaDeEstadoLoDice) {
    // Another computer saved "alfa" apart; its engine left that vault beside this one, which did not change.
    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    otro()->nueva_entrada(entrada("alfa", "Tq7#mPz!2wLz"));
    const std::string suya = leer_bytes(rutas.F_BOVEDA);
    escribir_bytes(rutas.F_BOVEDA, antes);
    sondear_y_refrescar();
    ASSERT_EQ(filas(), (QStringList{"banco", "correo"}));
    escribir_bytes(rutas.DATOS / "boveda.sync-conflict-20240315-120025-BIGRMMH.enc", suya);

    refresco_del_vigia();
    EXPECT_EQ(filas(), (QStringList{"alfa", "banco", "correo"}));
    EXPECT_EQ(seleccionada(), QStringLiteral("correo"));
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"),
              QStringLiteral("Unidos los cambios de otro equipo: 1 entrada añadida"));
    EXPECT_FALSE(ventana->alm->hay_conflictos());
    EXPECT_TRUE(cajas.llamadas.empty());
}

TEST_F(Refresco, UnaCopiaDeOtraBovedaSeApartaYSeAvisaAlAdministrador) {
    EntornoAlmacen ajeno;
    ajeno.preparar();
    escribir_bytes(rutas.DATOS / "boveda-DESKTOP-4F3K2L1.enc", leer_bytes(ajeno.rutas.F_BOVEDA));
    refresco_del_vigia();
    QCoreApplication::processEvents();
    ASSERT_EQ(cajas.llamadas.size(), 1u);
    EXPECT_EQ(cajas.llamadas.back().tipo, mensajes::Tipo::aviso);
    EXPECT_TRUE(cajas.llamadas.back().texto.contains(QStringLiteral("no es de esta bóveda")));
    EXPECT_EQ(filas(), (QStringList{"banco", "correo"}));
    EXPECT_EQ(ventana->alm->copias_apartadas().size(), 1u);
}

class UnionAlEntrar : public VentanaPrueba {};

TEST_F(UnionAlEntrar, LoQueTrajoOtroEquipoSeDiceAlEntrarYUnaCopiaApartadaSeAvisaCadaVez) {
    auto alm = preparar();
    alm->nueva_entrada(entrada("banco", "Tq7#mPz!2wLx"));
    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    alm->nueva_entrada(entrada("alfa", "Tq7#mPz!2wLz"));
    alm.reset();
    escribir_bytes(rutas.DATOS / "boveda (conflicted copy 2024-03-15 120025).enc",
                   leer_bytes(rutas.F_BOVEDA));
    escribir_bytes(rutas.F_BOVEDA, antes);
    EntornoAlmacen ajeno;
    ajeno.preparar();
    escribir_bytes(rutas.DATOS / "boveda-DESKTOP-4F3K2L1.enc", leer_bytes(ajeno.rutas.F_BOVEDA));

    abrir_ventana();
    for (const char* vez : {"la primera", "la segunda"}) {
        SCOPED_TRACE(vez);
        cajas.llamadas.clear();
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
        QCoreApplication::processEvents();
        // The merge once, the copy set aside at every login while it is there.
        EXPECT_EQ(texto_de_etiqueta("lbl_estado"),
                  vez == std::string("la primera")
                      ? QStringLiteral("Unidos los cambios de otro equipo: 1 entrada añadida")
                      : QString());
        ASSERT_EQ(cajas.llamadas.size(), 1u);
        EXPECT_EQ(cajas.llamadas.back().tipo, mensajes::Tipo::aviso);
        EXPECT_TRUE(cajas.llamadas.back().texto.contains(QStringLiteral("apartada")));
        ventana->bloquear();
    }
}

// How often the window reads the vault file, and on which thread.
class Sondeo : public Refresco {
protected:
    void SetUp() override {
        al_leer_boveda = [this] {
            ++lecturas;
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                en_el_hilo_de_la_ventana = true;
        };
        Refresco::SetUp();
    }
    // One look and whatever refresh it asked for, with its read.
    void sondear() {
        ejecutar_pendientes(SONDEO_MS);
        ejecutar_pendientes(REFRESCO_MS);
        esperar_lectura();
    }
    // Looks until one of them reads nothing: what the window read after the login is settled.
    void asentar() {
        for (int i = 0; i < 5; ++i) {
            const int antes = lecturas;
            sondear();
            if (lecturas == antes)
                return;
        }
        FAIL() << "every look read the vault";
    }

    std::atomic<int> lecturas{0};
    std::atomic<bool> en_el_hilo_de_la_ventana{false};
};

TEST_F(Sondeo, EnReposoUnaMiradaNoLeeLaBovedaSalvoCadaTantas) {
    asentar();
    const int leidas = lecturas;
    for (int i = 1; i < SONDEOS_POR_LECTURA - 1; ++i) {
        ejecutar_pendientes(SONDEO_MS);
        ASSERT_EQ(pendientes_de(REFRESCO_MS), 0) << "look " << i;
    }
    EXPECT_EQ(lecturas, leidas);
    // Now and then the contents are compared all the same, off the window's thread.
    sondear();
    sondear();
    EXPECT_EQ(lecturas, leidas + 1);
    EXPECT_FALSE(en_el_hilo_de_la_ventana);
    EXPECT_EQ(filas(), (QStringList{"banco", "correo"}));
}

// Another program's save that keeps the file's size and modification time is still seen at the next look,
// and read off the window's thread.
TEST_F(Sondeo, UnCambioDelMismoTamanoYHoraSeVeEnLaSiguienteMirada) {
    // An entry keeps when each of its members last changed: the first change of a member makes the file
    // grow, a later one keeps its size.
    otro()->editar_entrada(banco, EntradaBoveda{{"nombre", "banca"}});
    otro()->editar_entrada(banco, EntradaBoveda{{"nombre", "banco"}});
    asentar();
    const fs::file_time_type hora = fs::last_write_time(rutas.F_BOVEDA);
    const auto tam = fs::file_size(rutas.F_BOVEDA);
    otro()->editar_entrada(banco, EntradaBoveda{{"nombre", "banca"}});
    fs::last_write_time(rutas.F_BOVEDA, hora);
    ASSERT_EQ(fs::file_size(rutas.F_BOVEDA), tam);
    const int leidas = lecturas;
    sondear();
    EXPECT_EQ(lecturas, leidas + 1);
    EXPECT_EQ(filas(), (QStringList{"banca", "correo"}));
    EXPECT_EQ(seleccionada(), QStringLiteral("correo"));
    EXPECT_FALSE(en_el_hilo_de_la_ventana);
    // Seen once more at the next look, then left alone.
    sondear();
    asentar();
    EXPECT_TRUE(cajas.llamadas.empty());
}

TEST_F(Refresco, UnaBovedaRestauradaEnOtroProgramaBloqueaLaVentana) {
    restaurar_otra_boveda();
    // Read after the vault was replaced: equal bytes at the end show that the window locked
    // without writing its old data over the new vault.
    const std::string boveda = leer_bytes(rutas.F_BOVEDA);
    sondear_y_refrescar();
    comprobar_bloqueada_con_aviso();
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);
}

TEST_F(Refresco, GuardarSobreUnaBovedaRestauradaEnOtroProgramaBloqueaLaVentana) {
    std::string boveda;
    // Runs while the editor is open, so the vault is replaced between opening the form and
    // pressing save, and the save itself is the first to meet it.
    Vigia vigia([&](Dialogo* d) {
        restaurar_otra_boveda();
        boveda = leer_bytes(rutas.F_BOVEDA);
        d->findChild<QLineEdit*>(QStringLiteral("ent_nombre"))->setText(QStringLiteral("nueva"));
        d->findChild<QLineEdit*>(QStringLiteral("ent_password_e"))->setText(QStringLiteral("Tq7#mPz!2wLq"));
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btn_guardar")), Qt::LeftButton);
    });
    ventana->dlg_entrada();
    ASSERT_TRUE(vigia.visto());
    comprobar_bloqueada_con_aviso();
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);
}

// Creating a user and setting a password meet the foreign vault as every other change does.
class CambioDeUsuarios : public Refresco {
protected:
    // `abrir` opens a dialog on the window and `cambiar` makes the change in it. The vault is
    // replaced between the two, so the dialog was opened on the old one. The users file is
    // compared here, as that is what these changes would write.
    void sobre_boveda_ajena(const std::function<void(ZunVela&)>& abrir,
                            const std::function<void(Dialogo*)>& cambiar) {
        std::string usuarios;
        Vigia vigia([&](Dialogo* d) {
            restaurar_otra_boveda();
            usuarios = leer_bytes(rutas.F_USUARIOS);
            cambiar(d);
        });
        // Returns once the dialog has closed, so the Vigia that works on it has to exist before
        // this call.
        abrir(*ventana);
        ASSERT_TRUE(vigia.visto());
        comprobar_bloqueada_con_aviso();
        EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), usuarios);
    }
    // Presses `boton` and gives the prompt it opens a good new password.
    static void con_prompt(Dialogo* d, const char* boton) {
        // A second Vigia for a dialog on top of the first. Its condition excludes `d`, which is
        // still open underneath and would otherwise be taken for the prompt.
        Vigia prompt(
            [](Dialogo* p) {
                for (const char* e : {"ent_pwd1", "ent_pwd2"})
                    p->findChild<QLineEdit*>(QString::fromLatin1(e))
                        ->setText(QStringLiteral("Nueva#Clave7q"));
                QTest::mouseClick(p->findChild<QPushButton*>(QStringLiteral("btn_aceptar")), Qt::LeftButton);
            },
            [d = QPointer<Dialogo>(d)](Dialogo* p) { return p != d; });
        // The prompt is filled in and accepted during this click, which is why visto() can be
        // checked right after it.
        QTest::mouseClick(d->findChild<QPushButton*>(QString::fromLatin1(boton)), Qt::LeftButton);
        EXPECT_TRUE(prompt.visto());
    }
};

TEST_F(CambioDeUsuarios, CrearUsuarioSobreUnaBovedaRestauradaEnOtroProgramaBloqueaLaVentana) {
    sobre_boveda_ajena(
        [](ZunVela& v) { v.dlg_usuarios(); },
        [](Dialogo* d) {
            // A new user is typed into the dialog itself, so no prompt needs handling, unlike in
            // the two password tests.
            d->findChild<QLineEdit*>(QStringLiteral("ent_nuevo_nombre"))->setText(QStringLiteral("dani"));
            d->findChild<QLineEdit*>(QStringLiteral("ent_nuevo_password"))
                ->setText(QStringLiteral("Clave-de-Dani-1"));
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btn_crear_usuario")),
                              Qt::LeftButton);
        });
}

TEST_F(CambioDeUsuarios, NuevaContrasenaSobreUnaBovedaRestauradaEnOtroProgramaBloqueaLaVentana) {
    sobre_boveda_ajena([](ZunVela& v) { v.dlg_usuarios(); },
                       [](Dialogo* d) { con_prompt(d, "btn_nueva_pwd_ana"); });
}

TEST_F(CambioDeUsuarios, ContrasenaMaestraSobreUnaBovedaRestauradaEnOtroProgramaBloqueaLaVentana) {
    sobre_boveda_ajena([](ZunVela& v) { v.dlg_ajustes(); },
                       [](Dialogo* d) { con_prompt(d, "btn_cambiar_maestra"); });
}

TEST_F(Refresco, ElEditorGuardaSoloLoQueCambioSobreLoQueOtroGuardoEntretanto) {
    // Index 1 is "correo", the second entry created. The copy is taken before the other program
    // saves, so the editor works from old notes.
    const EntradaBoveda e = ventana->alm->boveda()["entradas"][1];
    Vigia vigia([&](Dialogo* d) {
        // The two sides change different members: the other program the notes, the form the
        // password. Both must survive. Writing back the whole form would return the notes to their
        // old value.
        otro()->editar_entrada(correo, EntradaBoveda{{"notas", "de otro programa"}});
        d->findChild<QLineEdit*>(QStringLiteral("ent_password_e"))->setText(QStringLiteral("Nueva#Clave7q"));
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btn_guardar")), Qt::LeftButton);
    });
    ventana->dlg_entrada(e);
    ASSERT_TRUE(vigia.visto());
    // Read from the file with ana's key, not from the window's store, so it shows what was really
    // saved.
    const Json en_disco = boveda_en_disco(clave_de("ana", PWD_ANA))["entradas"][1];
    EXPECT_EQ(en_disco.at("password"), "Nueva#Clave7q");
    EXPECT_EQ(en_disco.at("notas"), "de otro programa");
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"), QStringLiteral("Entrada guardada y cifrada"));
}

// Another program saved the notes while the editor was open: the user is told and chooses. Whatever the
// choice, what the form changed in other members is saved.
TEST_F(Refresco, NotasCambiadasPorOtroMientrasSeEditanSePreguntaQueConservar) {
    const QString AVISO = QStringLiteral(
        "Otra persona ha cambiado las notas de «correo» mientras la editabas.\n¿Qué quieres conservar?");
    struct Caso {
        const char* nombre;
        int eleccion; // -1: the box closed without an answer
        const char* notas_en_disco;
        // True when the save goes through and the editor closes; the expected password and the
        // final visibility of the form both depend on it.
        bool guardada;
    };
    // Choices 0 and 2 both leave the other person's notes on disk, but 2 also puts the user's own
    // on the clipboard and opens the editor again. With no answer nothing is saved, not even the
    // password.
    const Caso casos[] = {{"lo suyo", 0, "de otro", true},
                          {"lo mío", 1, "mías", true},
                          {"copiar lo mío y recargar", 2, "de otro", true},
                          {"sin respuesta", -1, "de otro", false}};
    int n = 0;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // A different password each round, "Nueva#Clave7q1" to "Nueva#Clave7q4", so the check on
        // disk cannot pass on a value saved by an earlier round.
        const std::string clave = "Nueva#Clave7q" + std::to_string(++n);
        // Resets the notes to a value of this round. Without it they could already be "de otro"
        // from the round before, and the other program's edit would change nothing.
        otro()->editar_entrada(correo, EntradaBoveda{{"notas", "antes " + std::to_string(n)}});
        // Brings the window's store up to date, so that `abierta` holds "antes 1", "antes 2" and
        // so on, and the conflict comes only from the edit made while the form is open.
        ventana->alm->refrescar_boveda();
        const EntradaBoveda abierta = ventana->alm->boveda()["entradas"][1];
        cajas.llamadas.clear();
        cajas.elecciones.clear();
        // For -1 the queue stays empty, which stands for the box closed without an answer.
        if (caso.eleccion >= 0)
            cajas.elecciones.push_back(caso.eleccion);
        QApplication::clipboard()->clear();
        // Calls waiting with the 20 s delay of the clipboard clearing. Earlier rounds may have
        // left some, so the check below compares with this count and not with zero.
        const int copias = pendientes_de(20000);
        bool abierto_tras_guardar = false;
        Vigia vigia([&](Dialogo* d) {
            otro()->editar_entrada(correo, EntradaBoveda{{"notas", "de otro"}});
            d->findChild<QPlainTextEdit*>(QStringLiteral("txt_notas"))->setPlainText(QStringLiteral("mías"));
            d->findChild<QLineEdit*>(QStringLiteral("ent_password_e"))
                ->setText(QString::fromStdString(clave));
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btn_guardar")), Qt::LeftButton);
            // The question is answered during the click, so by now the save has either finished or
            // been given up.
            abierto_tras_guardar = d && d->isVisible();
        });
        // The editor that opens again shows what is on disk now.
        const bool copiada = caso.eleccion == 2;
        QString notas_recargadas;
        QString clave_recargada;
        // Engaged only in the copy round. Its condition tells the reopened editor from the first
        // one by the notes: in round 3 the first opens with "antes 3", the second with "de otro".
        std::optional<Vigia> recargado;
        if (copiada)
            recargado.emplace(
                [&](Dialogo* d) {
                    notas_recargadas =
                        d->findChild<QPlainTextEdit*>(QStringLiteral("txt_notas"))->toPlainText();
                    clave_recargada = d->findChild<QLineEdit*>(QStringLiteral("ent_password_e"))->text();
                },
                [](Dialogo* d) {
                    return d->findChild<QPlainTextEdit*>(QStringLiteral("txt_notas"))->toPlainText() ==
                           QStringLiteral("de otro");
                });
        ventana->dlg_entrada(abierta);
        ASSERT_TRUE(vigia.visto());

        ASSERT_EQ(cajas.llamadas.size(), 1U);
        EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::eleccion);
        EXPECT_EQ(cajas.llamadas[0].texto, AVISO);
        EXPECT_EQ(abierto_tras_guardar, !caso.guardada);
        const Json en_disco = boveda_en_disco(clave_de("ana", PWD_ANA))["entradas"][1];
        EXPECT_EQ(en_disco.at("notas"), caso.notas_en_disco);
        // Without an answer the disk keeps the password `abierta` had; in round 4 that is
        // "Nueva#Clave7q3", saved by round 3.
        EXPECT_EQ(en_disco.at("password"), caso.guardada ? clave : texto_de(abierta, "password"));

        EXPECT_EQ(recargado && recargado->visto(), copiada);
        // Only the copy schedules a clipboard clearing, and just one.
        EXPECT_EQ(pendientes_de(20000), copias + (copiada ? 1 : 0));
        if (copiada) {
            EXPECT_EQ(notas_recargadas, QStringLiteral("de otro"));
            // The reopened editor shows the password typed in the first one, because that member
            // was saved although the notes were not.
            EXPECT_EQ(clave_recargada, QString::fromStdString(clave));
            const QMimeData* datos = QApplication::clipboard()->mimeData();
            ASSERT_NE(datos, nullptr);
            EXPECT_EQ(datos->text(), QStringLiteral("mías"));
            // This format asks clipboard managers that honour it, such as KDE's, to keep the text
            // out of their history.
            EXPECT_EQ(datos->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
            EXPECT_TRUE(
                texto_de_etiqueta("lbl_estado").startsWith(QStringLiteral("Tus cambios copiados · ")));
        } else if (caso.guardada) {
            EXPECT_EQ(texto_de_etiqueta("lbl_estado"), QStringLiteral("Entrada guardada y cifrada"));
        }
    }
}

} // namespace
} // namespace zunvela::pruebas
