// The activity dialog and the view of what one user can see: the record newest first, each filter, the CSV
// written for a spreadsheet that must not run what a name holds, and administrators only.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/equipo.hpp"
#include "store/informe_actividad.hpp"
#include "tests/gui/casa_prueba.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The conditions given to Vigia compare windowTitle() with this text, so a retitled dialog would
// match none of them and its checks would not run.
const QString TITULO = QStringLiteral("Actividad");
const QString BANCO = QStringLiteral("Banco Ejemplar");
// One name that needs both protections of the CSV: it starts with "=", and it holds double quotes
// that must be doubled. It also contains "Banco", which is why the search for "banco" finds E4.
const std::string TRAMPA = "=HYPERLINK(\"http://malo.example\",\"Banco\")";
// The quotes inside the name come out doubled in the CSV, as Correo ""oficina"", while the list
// shows them as they are.
const std::string CORREO = "Correo \"oficina\"";
// The fixture's own events all fall in this hour: whatever else the program records (logins, the setup's
// changes) lies outside it.
const QString HORA = QStringLiteral("2024-03-15 13:");

// Searches the whole tree of children below d. A missing widget is reported but does not stop the
// test, so the result can be null. Passing a list instead of the dialog narrows the search to that
// list's own children.
template <class T = QWidget> T* en(QWidget* d, const char* nombre) {
    auto* w = d->findChild<T*>(QString::fromUtf8(nombre));
    EXPECT_NE(w, nullptr) << nombre;
    return w;
}

// The rows of a list as read on screen, keeping those of the fixture's hour when the first column is a date.
std::vector<QStringList> filas(QWidget* d, const char* lista, bool solo_de_la_hora = true) {
    std::vector<QStringList> r;
    auto* t = en<QTreeView>(d, lista);
    // en() has already recorded the failure, so an empty result here comes with a failed test.
    if (!t)
        return r;
    // Taken from the view itself, so the rows come in the order and with the filtering of the
    // model the view is showing.
    const QAbstractItemModel* m = t->model();
    for (int f = 0; f < m->rowCount(); ++f) {
        QStringList fila;
        for (int c = 0; c < m->columnCount(); ++c)
            fila << m->index(f, c).data().toString();
        // With the filter on, "2024-03-15 13:05:00" stays and "2024-03-15 14:00:00" goes. Lists
        // whose first column is a name must pass false, or their rows would be dropped as not
        // belonging to the hour.
        if (!solo_de_la_hora || fila[0].startsWith(HORA))
            r.push_back(fila);
    }
    return r;
}

// Picks an option by its exact text, as a user would read it. The assertions leave only this
// function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void elegir(QWidget* d, const char* combo, const QString& texto) {
    auto* c = en<QComboBox>(d, combo);
    ASSERT_NE(c, nullptr);
    // findText() gives -1 for a text that is not offered, and setting index -1 would clear the
    // selection instead of filtering.
    const int i = c->findText(texto);
    ASSERT_GE(i, 0) << texto.toStdString();
    c->setCurrentIndex(i);
}

// SetUp() fills a store on disk and lets it go. A test then calls como() to open the window and
// log in, and after that actividad(), which runs the test's steps while the dialog is open. como()
// has to come first because actividad() uses the window.
class DlgActividad : public VentanaPrueba {
protected:
    // ana (administrator), beto and caro; four entries, then six events a minute apart from 13:00.
    void SetUp() override {
        auto alm = preparar(true);
        // The id is only known once the entry exists, and both the events and the expected CSV
        // need it. With no list of users given, this entry is visible to beto and caro as well as
        // ana.
        id_banco = alm->nueva_entrada(entrada("Banco Ejemplar", "Banco#Clave-1"));
        // Shared with caro by name: she sees it next to Banco Ejemplar, and beto does not.
        alm->nueva_entrada(entrada("Nóminas", "Nominas#Clave-1", Json::array({"caro"})));
        alm->nueva_entrada(entrada("Solo ana", "SoloAna#Clave-1", Json::array({"ana"})));
        // The open session ends here so that the next entry is created by beto.
        alm->bloquear();
        EXPECT_TRUE(alm->login("beto", PWD_BETO).ok);
        // Created by beto with an empty list: he sees it, and so does ana as administrator, but
        // caro does not. That gives two visible entries for beto, two for caro and four for ana.
        id_correo = alm->nueva_entrada(entrada(CORREO, "Correo#Clave-1", Json::array()));
        *instante = instante_local(2024, 3, 15, 13, 0, 0);
        // Only the six below: the setup's own events go.
        fs::remove_all(rutas.DATOS / CARPETA_ACTIVIDAD);
        // No event carries a date, since each gets the clock's time when it is noted. The id
        // 0011223344556677 belongs to no entry of the vault, so that event stands for a password
        // whose entry is gone.
        const Evento eventos[] = {
            {.usuario = "ana",
             .tipo = "entrada_editada",
             .entrada = id_banco,
             .nombre = "Banco Ejemplar",
             .detalle = "password, notas"},
            {.usuario = "beto", .tipo = "password_copiada", .entrada = id_banco, .nombre = "Banco Ejemplar"},
            {.usuario = "caro", .tipo = "login_fallido"},
            {.usuario = "beto", .tipo = "password_copiada", .entrada = "0011223344556677", .nombre = TRAMPA},
            {.usuario = "beto",
             .tipo = "entrada_editada",
             .entrada = id_correo,
             .nombre = CORREO,
             .detalle = "usuario, url"},
            {.usuario = "beto", .tipo = "entrada_a_papelera", .entrada = id_correo, .nombre = CORREO},
        };
        // The clock moves after each note, so the six events are stamped 13:00:00 to 13:05:00 and
        // no two share a time that would leave their order open.
        for (const Evento& e : eventos) {
            EXPECT_TRUE(alm->anotar(e));
            avanzar(60s);
        }
        // The tests work through the window's own ventana->alm from here on. Setting the clock to
        // 14:00:00 puts the logins and exports they cause outside HORA, where filas() leaves them
        // out.
        alm.reset();
        *instante = instante_local(2024, 3, 15, 14, 0, 0);
    }

    // The first call opens the window and later ones lock the one already open, so a single test
    // can go from one user to another.
    void como(const char* usuario, const std::string& password) {
        if (!ventana)
            abrir_ventana();
        else
            ventana->bloquear();
        entrar(QString::fromLatin1(usuario), QString::fromStdString(password));
        ASSERT_TRUE(ventana->alm->desbloqueado());
    }

    // Returns whether the activity dialog appeared. A false result is what the test for an
    // ordinary user expects, so it is not treated as a failure here.
    bool actividad(const Vigia::Pasos& pasos) {
        // Has to exist before the dialog opens: the steps run while dlg_actividad() is still in
        // progress.
        Vigia v(pasos, [](Dialogo* d) { return d->windowTitle() == TITULO; });
        ventana->dlg_actividad();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        return v.visto();
    }

    // Generated by the store in SetUp(), so expected texts are put together from them at run time.
    std::string id_banco;
    std::string id_correo;
};

const QStringList E1{"2024-03-15 13:00:00", "ana", "Entrada editada", BANCO, "contraseña, notas"};
const QStringList E2{"2024-03-15 13:01:00", "beto", "Contraseña copiada", BANCO, ""};
const QStringList E3{"2024-03-15 13:02:00", "caro", "Contraseña maestra errónea", "", ""};
const QStringList E4{"2024-03-15 13:03:00", "beto", "Contraseña copiada", QString::fromStdString(TRAMPA), ""};
const QStringList E5{"2024-03-15 13:04:00", "beto", "Entrada editada", QString::fromStdString(CORREO),
                     "usuario o email, dirección web"};
const QStringList E6{"2024-03-15 13:05:00", "beto", "Entrada a la papelera", QString::fromStdString(CORREO),
                     ""};

TEST_F(DlgActividad, ListaLoMasRecientePrimeroYCadaFiltroEstrecha) {
    ASSERT_NO_FATAL_FAILURE(como("ana", PWD_ANA));
    EXPECT_TRUE(actividad([](Dialogo* d) {
        EXPECT_EQ(filas(d, "tabla_actividad"), (std::vector<QStringList>{E6, E5, E4, E3, E2, E1}));
        EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("lbl_alteraciones")), nullptr);
        auto* t = en<QTreeView>(d, "tabla_actividad");
        ASSERT_NE(t, nullptr);
        const QStringList cabeceras{"Fecha", "Usuario", "Tipo", "Entrada o usuario", "Detalle"};
        for (int c = 0; c < cabeceras.size(); ++c)
            EXPECT_EQ(t->model()->headerData(c, Qt::Horizontal).toString(), cabeceras[c]);

        auto* buscar = en<QLineEdit>(d, "ent_entrada_actividad");
        auto* cuenta = en<QLabel>(d, "lbl_cuenta_actividad");
        ASSERT_TRUE(buscar && cuenta);
        const struct {
            QString usuario;
            QString tipo;
            QString texto;
            std::vector<QStringList> quedan;
        } casos[] = {
            {"beto", "Todos los tipos", "", {E6, E5, E4, E2}},
            {"Todos los usuarios", "Contraseña copiada", "", {E4, E2}},
            // Letter case aside, anywhere in the name.
            {"Todos los usuarios", "Todos los tipos", "  OFICINA ", {E6, E5}},
            {"Todos los usuarios", "Todos los tipos", "banco", {E4, E2, E1}},
            {"beto", "Contraseña copiada", "ejemplar", {E2}},
            {"caro", "Entrada editada", "", {}},
            {"Todos los usuarios", "Todos los tipos", "", {E6, E5, E4, E3, E2, E1}},
        };
        for (const auto& c : casos) {
            SCOPED_TRACE((c.usuario + " · " + c.tipo + " · " + c.texto).toStdString());
            ASSERT_NO_FATAL_FAILURE(elegir(d, "cmb_usuario_actividad", c.usuario));
            ASSERT_NO_FATAL_FAILURE(elegir(d, "cmb_tipo_actividad", c.tipo));
            buscar->setText(c.texto);
            EXPECT_EQ(filas(d, "tabla_actividad"), c.quedan);
            const int total = static_cast<int>(filas(d, "tabla_actividad", false).size());
            EXPECT_TRUE(cuenta->text().startsWith(QStringLiteral("%1 de ").arg(total)))
                << cuenta->text().toStdString();
            auto* vacia = en<QLabel>(en(d, "tabla_actividad"), "lbl_lista_vacia");
            ASSERT_NE(vacia, nullptr);
            EXPECT_EQ(vacia->isVisible(), total == 0);
            if (total == 0) {
                EXPECT_EQ(vacia->text(), QStringLiteral("Ningún suceso coincide"));
            }
        }
        // Every kind can be chosen, in words, whether or not the record holds one yet.
        auto* tipos = en<QComboBox>(d, "cmb_tipo_actividad");
        EXPECT_EQ(tipos->count(), static_cast<int>(tipos_de_evento().size()) + 1);
        EXPECT_GE(tipos->findText(QStringLiteral("Copia de seguridad restaurada")), 0);
    }));
}

TEST_F(DlgActividad, ExportaLoListadoEnCsvSinFormulas) {
    const CasaPrueba casa;
    ASSERT_NO_FATAL_FAILURE(como("ana", PWD_ANA));
    const fs::path destino = carpeta.ruta() / "actividad.csv";
    EXPECT_TRUE(actividad([&](Dialogo* d) {
        ASSERT_NO_FATAL_FAILURE(elegir(d, "cmb_usuario_actividad", QStringLiteral("beto")));
        // Cancelled: nothing written, nothing said.
        QTest::mouseClick(en<QPushButton>(d, "btn_exportar_csv"), Qt::LeftButton);
        EXPECT_FALSE(fs::exists(destino));
        ASSERT_EQ(cajas.llamadas.size(), 1u);
        EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::guardar);
        // Proposed in the user's documents, not beside the program or its data, which may be shared.
        EXPECT_EQ(cajas.llamadas[0].texto,
                  QString::fromStdString((casa.documentos() / "ZunVELA_actividad_20240315.csv").string()));

        // A place that cannot be written: said over the dialog, nothing left behind.
        cajas.llamadas.clear();
        const fs::path imposible = carpeta.ruta() / "no-existe" / "actividad.csv";
        cajas.archivos.push_back(QString::fromStdString(imposible.string()));
        QTest::mouseClick(en<QPushButton>(d, "btn_exportar_csv"), Qt::LeftButton);
        ASSERT_EQ(cajas.llamadas.size(), 2u);
        EXPECT_EQ(cajas.llamadas[1].tipo, mensajes::Tipo::error);
        EXPECT_EQ(cajas.llamadas[1].padre, d);
        EXPECT_FALSE(fs::exists(imposible.parent_path()));

        cajas.llamadas.clear();
        cajas.archivos.push_back(QString::fromStdString(destino.string()));
        QTest::mouseClick(en<QPushButton>(d, "btn_exportar_csv"), Qt::LeftButton);
        ASSERT_EQ(cajas.llamadas.size(), 2u);
        EXPECT_EQ(cajas.llamadas[1].tipo, mensajes::Tipo::informacion);
        EXPECT_EQ(cajas.llamadas[1].texto, QStringLiteral("4 sucesos exportados."));
        EXPECT_EQ(cajas.llamadas[1].padre, d);
    }));
    ASSERT_TRUE(fs::exists(destino));
    EXPECT_EQ(leer_bytes(destino),
              "\"Fecha\",\"Usuario\",\"Tipo\",\"Entrada o usuario\",\"Id\",\"Detalle\"\r\n"
              "\"2024-03-15 13:05:00\",\"beto\",\"Entrada a la papelera\",\"Correo \"\"oficina\"\"\",\"" +
                  id_correo +
                  "\",\"\"\r\n"
                  "\"2024-03-15 13:04:00\",\"beto\",\"Entrada editada\",\"Correo \"\"oficina\"\"\",\"" +
                  id_correo +
                  "\",\"usuario o email, dirección web\"\r\n"
                  // A spreadsheet would run the name as a formula without the apostrophe.
                  "\"2024-03-15 13:03:00\",\"beto\",\"Contraseña copiada\","
                  "\"'=HYPERLINK(\"\"http://malo.example\"\",\"\"Banco\"\")\",\"0011223344556677\",\"\"\r\n"
                  "\"2024-03-15 13:01:00\",\"beto\",\"Contraseña copiada\",\"Banco Ejemplar\",\"" +
                  id_banco + "\",\"\"\r\n");
    // The export is an event of its own.
    const std::vector<Evento> despues = ventana->alm->actividad().eventos;
    ASSERT_FALSE(despues.empty());
    EXPECT_EQ(despues.back(), (Evento{"2024-03-15 14:00:00", "ana", "exportacion", "", "",
                                      "4 sucesos de la actividad, CSV"}));
    // It names people and entries: its owner's alone, and no temporary file left beside it.
    struct stat st {};
    ASSERT_EQ(::stat(destino.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(destino.string() + ".tmp"));
}

TEST_F(DlgActividad, LoQueYaNoAbreSeCuentaYNoSeLista) {
    // A backup of another vault restored over this folder: the record stays, under a key no longer held.
    restaurar_otra_boveda();
    ASSERT_NO_FATAL_FAILURE(como("ana", PWD_ANA));
    EXPECT_TRUE(actividad([](Dialogo* d) {
        // Only rows of the fixture's hour are looked at, so a readable event written after the
        // restore, such as ana's login, does not break this.
        EXPECT_TRUE(filas(d, "tabla_actividad").empty());
        auto* aviso = en<QLabel>(d, "lbl_ilegibles");
        ASSERT_NE(aviso, nullptr);
        EXPECT_TRUE(aviso->text().endsWith(QStringLiteral(
            " sucesos no se pueden leer: son de antes de restaurar una copia o están dañados.")))
            << aviso->text().toStdString();
        // Takes the first word as the number: "6 sucesos…" gives 6, and a text without a leading
        // number gives 0 and fails. It is a lower bound because events besides the fixture's six
        // may be unreadable too.
        EXPECT_GE(aviso->text().section(QLatin1Char(' '), 0, 0).toInt(), 6);
    }));
}

// Lines taken out of the record's files and an older one put back: the dialog says how many and where.
TEST_F(DlgActividad, DiceQueFaltanSucesosOSeRepitenYEntreQueHoras) {
    const fs::path archivo = rutas.DATOS / CARPETA_ACTIVIDAD / (nombre_equipo() + "-0000000001.log");
    std::vector<std::string> lineas;
    {
        std::istringstream f(leer_bytes(archivo));
        for (std::string l; std::getline(f, l);)
            lineas.push_back(l);
    }
    ASSERT_EQ(lineas.size(), 6u);
    escribir_bytes(archivo, lineas[0] + "\n" + lineas[1] + "\n" + lineas[4] + "\n" + lineas[5] + "\n" +
                                lineas[0] + "\n");
    ASSERT_NO_FATAL_FAILURE(como("ana", PWD_ANA));
    EXPECT_TRUE(actividad([](Dialogo* d) {
        EXPECT_EQ(filas(d, "tabla_actividad"), (std::vector<QStringList>{E6, E5, E2, E1}));
        auto* aviso = en<QLabel>(d, "lbl_alteraciones");
        ASSERT_NE(aviso, nullptr);
        const QString equipo = QString::fromStdString(nombre_equipo());
        EXPECT_EQ(aviso->text(),
                  QStringLiteral(
                      "Faltan sucesos en el registro o hay sucesos repetidos: alguien con acceso a la "
                      "carpeta de datos puede haberlo alterado.\n"
                      "• Faltan 2 sucesos de «%1» entre el 2024-03-15 13:01:00 y el 2024-03-15 13:04:00.\n"
                      "• Hay 1 suceso repetido de «%1», copia del suceso del 2024-03-15 13:00:00.")
                      .arg(equipo));
    }));
}

TEST_F(DlgActividad, SoloLaAbreUnAdministrador) {
    ASSERT_NO_FATAL_FAILURE(como("beto", PWD_BETO));
    // Access is closed at three levels: beto's menu has no item, calling the dialog directly opens
    // nothing, and the store itself throws.
    EXPECT_EQ(hijo("item_actividad"), nullptr);
    EXPECT_FALSE(actividad([](Dialogo*) {}));
    EXPECT_THROW(ventana->alm->actividad(), ErrorAlmacen);

    ASSERT_NO_FATAL_FAILURE(como("ana", PWD_ANA));
    auto* item = hijo("item_actividad");
    ASSERT_NE(item, nullptr);
    bool abierto = false;
    // Set up before the click, because the dialog runs within it.
    Vigia v([&](Dialogo*) { abierto = true; }, [](Dialogo* d) { return d->windowTitle() == TITULO; });
    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_TRUE(abierto);
}

TEST_F(DlgActividad, LoQueVeYCopioUnUsuarioDesdeUsuarios) {
    ASSERT_NO_FATAL_FAILURE(como("ana", PWD_ANA));
    // Goes through two nested dialogs: the list of users, and from its button for this user the
    // view of what that user sees, where the checks run.
    const auto ver = [&](const char* usuario, const std::function<void(Dialogo*)>& pasos) {
        bool visto = false;
        Vigia usuarios(
            [&](Dialogo* d) {
                const QString titulo = QStringLiteral("Qué ve «%1»").arg(QString::fromLatin1(usuario));
                // Created inside the outer steps and before the click that opens the second
                // dialog. It matches on the title with the user's name, so the view of another
                // user would not pass.
                Vigia alcance(
                    [&](Dialogo* a) {
                        visto = true;
                        pasos(a);
                    },
                    [titulo](Dialogo* a) { return a->windowTitle() == titulo; });
                QTest::mouseClick(en<QPushButton>(d, (std::string("btn_alcance_") + usuario).c_str()),
                                  Qt::LeftButton);
            },
            [](Dialogo* d) { return d->windowTitle() == QStringLiteral("Usuarios y permisos"); });
        ventana->dlg_usuarios();
        // Without this, a second dialog that did not open would skip the checks inside it
        // unnoticed.
        EXPECT_TRUE(visto) << usuario;
    };
    const QString correo = QString::fromStdString(CORREO);
    ver("beto", [&](Dialogo* a) {
        EXPECT_EQ(filas(a, "tabla_visibles", false),
                  (std::vector<QStringList>{
                      // When each was last copied: those to change first.
                      {BANCO, "Banco Ejemplar@ejemplo.es", "Otros", "2024-03-15 13:01:00"},
                      {correo, CORREO.c_str() + QStringLiteral("@ejemplo.es"), "Otros", ""}}));
        EXPECT_EQ(en<QLabel>(a, "lbl_visibles")->text(), QStringLiteral("Entradas que puede ver: 2"));
        // Newest first, also the one whose entry is gone.
        EXPECT_EQ(filas(a, "tabla_copias", false),
                  (std::vector<QStringList>{{QString::fromStdString(TRAMPA), "2024-03-15 13:03:00"},
                                            {BANCO, "2024-03-15 13:01:00"}}));
        EXPECT_EQ(en<QLabel>(a, "lbl_copias")->text(), QStringLiteral("Contraseñas que ha copiado: 2"));
    });
    ver("caro", [&](Dialogo* a) {
        std::vector<QString> nombres;
        for (const QStringList& f : filas(a, "tabla_visibles", false))
            nombres.push_back(f[0]);
        EXPECT_EQ(nombres, (std::vector<QString>{BANCO, QStringLiteral("Nóminas")}));
        EXPECT_TRUE(filas(a, "tabla_copias", false).empty());
        // Both lists hold a label with this object name, so the search starts from the list in
        // question.
        EXPECT_EQ(en<QLabel>(en(a, "tabla_copias"), "lbl_lista_vacia")->text(),
                  QStringLiteral("Ninguna, según la actividad guardada."));
        EXPECT_TRUE(en<QLabel>(en(a, "tabla_copias"), "lbl_lista_vacia")->isVisible());
        EXPECT_FALSE(en<QLabel>(en(a, "tabla_visibles"), "lbl_lista_vacia")->isVisible());
    });
    // Banco Ejemplar, Nóminas, Solo ana and the one beto created.
    ver("ana", [&](Dialogo* a) { EXPECT_EQ(filas(a, "tabla_visibles", false).size(), 4u); });
}

} // namespace
} // namespace zunvela::pruebas
