// The backup dialog: saving the data files to an archive, and replacing them and the store from one.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <zip.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "registro_prueba.hpp"
#include "store/copia.hpp"
#include "tests/gui/casa_prueba.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;

// Zoe exists only in the other installation, so finding her after a restore shows that the users
// were replaced.
const std::string PWD_ZOE = "Clave-de-Zoe-2024";

// Names and bytes of an archive's members, in order.
std::vector<std::pair<std::string, std::string>> miembros_de(const fs::path& archivo) {
    std::vector<std::pair<std::string, std::string>> r;
    int codigo = 0;
    // With ZIP_CHECKCONS libzip also refuses an archive whose structure is inconsistent, so a null
    // result covers a damaged file as well as a missing one.
    zip_t* za = zip_open(archivo.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &codigo);
    EXPECT_NE(za, nullptr) << archivo;
    if (!za)
        return r;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // st.size is the uncompressed size. The text is given that length first because
        // zip_fread() writes into memory that must already be there.
        std::string datos(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(f, datos.data(), datos.size()), static_cast<zip_int64_t>(datos.size()));
        zip_fclose(f);
        // Both name and bytes are copied here. st.name points into memory of the archive and is no
        // longer valid after zip_discard().
        r.emplace_back(st.name, datos);
    }
    // Closes the archive and frees it without writing anything.
    zip_discard(za);
    return r;
}

// Every file below `carpeta` with its bytes.
std::map<std::string, std::string> contenido_de(const fs::path& carpeta) {
    // Keys are paths relative to the folder, in a sorted map, so two readings compare equal
    // whatever order the disk lists files in. Folders are not recorded, so an empty new one would
    // go unseen.
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(carpeta))
        if (e.is_regular_file())
            r[fs::relative(e.path(), carpeta).generic_string()] = leer_bytes(e.path());
    return r;
}

// The part of a recorded message box that tests compare. The parent is reduced to whether it is
// the dialog, since the expected values cannot know its address.
struct Caja {
    mensajes::Tipo tipo;
    QString texto;
    bool sobre_el_dialogo;
};
// Used by EXPECT_EQ and ElementsAre. The default button is not part of Caja, so a test that cares
// about it looks at cajas.llamadas directly.
bool operator==(const Caja& a, const Caja& b) {
    return a.tipo == b.tipo && a.texto == b.texto && a.sobre_el_dialogo == b.sobre_el_dialogo;
}
// GoogleTest finds this by its name and argument type, and uses it to show a failed comparison as
// readable text instead of raw bytes.
void PrintTo(const Caja& c, std::ostream* os) {
    *os << static_cast<int>(c.tipo) << " «" << c.texto.toStdString() << "»"
        << (c.sobre_el_dialogo ? "" : " (not over the dialog)");
}

const QString FILTRO = QStringLiteral("Copia ZunVELA (*.zip)");
const QString PREGUNTA =
    QStringLiteral("Restaurar SUSTITUIRÁ los datos actuales por los de la copia.\n¿Continuar?");
// Only the beginning of the message: the restore test adds the name of the folder where the
// earlier data was kept.
const QString RESTAURADA =
    QStringLiteral("Copia restaurada. La aplicación se bloqueará;\nentra con las credenciales de la copia.");

class DlgBackup : public VentanaPrueba {
protected:
    // Another installation: "zoe" as administrator and "beto", one entry, no preferences file.
    EntornoAlmacen otro;
    // carpeta comes from the base class, which is built first, so it can be used in this
    // initializer.
    fs::path archivo = carpeta / "copia.zip";

    void SetUp() override {
        {
            // The inner block lets go of this store before its files are copied into the archive.
            auto alm = otro.abrir();
            alm->crear_primer_admin("zoe", PWD_ZOE);
            // Beto has the same password in both installations, so he can log in after a restore,
            // while ana exists only in the replaced one.
            alm->crear_usuario("beto", PWD_BETO, ROL_USUARIO);
            alm->nueva_entrada(entrada("Del otro equipo", "Clave-del-Otro-1"));
        }
        crear_copia(otro.rutas, archivo);
    }

    // The data folder, the activity record's files included.
    std::map<std::string, std::string> datos_en_disco() const { return contenido_de(rutas.DATOS); }

    // Opens the dialog, runs `pasos` on it and says whether it was still open afterwards.
    bool backup(const std::function<void(Dialogo*)>& pasos) {
        bool abierto = false;
        // No condition on the title is given here, unlike the tests that have to tell several
        // dialogs apart.
        Vigia vigia([&](Dialogo* d) {
            // Stored before the steps run, so that llamadas() can recognise this dialog as a
            // parent.
            dialogo = d;
            pasos(d);
            // Read right after the steps, while a dialog they did not close is still on screen. A
            // restore that succeeds closes it and gives false.
            abierto = d->isVisible();
        });
        ventana->dlg_backup();
        EXPECT_TRUE(vigia.visto());
        return abierto;
    }

    void pulsar(Dialogo* d, const char* boton) {
        auto* b = d->findChild<QPushButton*>(QString::fromUtf8(boton));
        ASSERT_NE(b, nullptr) << boton;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Answers the prompt for the archive's administrator through its widgets: types both and presses Enter,
    // or closes it when `nombre` is empty.
    static std::unique_ptr<Vigia> admin_de_la_copia(const QString& nombre, const QString& password) {
        return std::make_unique<Vigia>(
            [nombre, password](Dialogo* p) {
                if (nombre.isEmpty())
                    return;
                auto* usuario = p->findChild<QLineEdit*>(QStringLiteral("ent_usuario_copia"));
                auto* clave = p->findChild<QLineEdit*>(QStringLiteral("ent_pwd_copia"));
                ASSERT_TRUE(usuario && clave);
                QTest::keyClicks(usuario, nombre);
                QTest::keyClicks(clave, password);
                QTest::keyClick(clave, Qt::Key_Return);
            },
            [](Dialogo* p) { return p->objectName() == QStringLiteral("dlg_admin_copia"); });
    }

    std::vector<Caja> llamadas() const {
        std::vector<Caja> r;
        for (const auto& l : cajas.llamadas)
            r.push_back({l.tipo, l.texto, l.padre == dialogo.data()});
        return r;
    }

    // In the test's own documents folder: never beside the program or its data.
    QString sugerida(const char* nombre) const {
        return QString::fromStdString((casa.documentos() / nombre).string());
    }

    QPointer<Dialogo> dialogo;
    CasaPrueba casa;
};

TEST_F(DlgBackup, TextosYBotones) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    backup([](Dialogo* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Copia de seguridad"));
        auto* explicacion = d->findChild<QLabel*>(QStringLiteral("lbl_explicacion"));
        ASSERT_NE(explicacion, nullptr);
        EXPECT_EQ(
            explicacion->text(),
            QStringLiteral("La copia incluye la bóveda cifrada y los usuarios. Sin las\ncontraseñas "
                           "maestras, el archivo es ilegible: puedes guardarlo\nen un USB o en la nube con "
                           "tranquilidad."));
        auto* crear = d->findChild<QPushButton*>(QStringLiteral("btn_crear_copia"));
        auto* restaurar = d->findChild<QPushButton*>(QStringLiteral("btn_restaurar"));
        ASSERT_TRUE(crear && restaurar);
        EXPECT_EQ(crear->text(), QStringLiteral("💾 Crear copia de seguridad…"));
        EXPECT_EQ(crear->property("tipo").toString(), QStringLiteral("solid"));
        EXPECT_EQ(restaurar->text(), QStringLiteral("📂 Restaurar desde copia…"));
        EXPECT_EQ(restaurar->property("tipo").toString(), QStringLiteral("ghost"));
        // Across the whole body, one under the other with 4 + 4 pixels between them.
        EXPECT_EQ(crear->width(), d->cuerpo->contentsRect().width());
        EXPECT_EQ(restaurar->width(), d->cuerpo->contentsRect().width());
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A button at y
        // 10 and 30 high has its bottom at 39, and with the next at y 48 the gap is 48 - 39 - 1 =
        // 8.
        EXPECT_EQ(restaurar->y() - crear->geometry().bottom() - 1, 8);
        auto* pista = d->findChild<QLabel*>(QStringLiteral("lbl_pista"));
        ASSERT_NE(pista, nullptr);
        EXPECT_EQ(
            pista->text(),
            QStringLiteral("Para cambiar de PC: instala ZunVELA en el equipo nuevo y restaura tu copia."));
        EXPECT_EQ(pista->font(), fuente(F_PEQ));
        EXPECT_EQ(pista->palette().color(QPalette::WindowText), color(C_ACERO));
        EXPECT_EQ(pista->y() - restaurar->geometry().bottom() - 1, 14);
    });
}

TEST_F(DlgBackup, CrearGuardaLosArchivosDeDatosYSigueAbierto) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    const fs::path destino = carpeta / "mi_copia.zip";
    cajas.archivos.push_back(QString::fromStdString(destino.string()));
    EXPECT_TRUE(backup([&](Dialogo* d) { pulsar(d, "btn_crear_copia"); }));
    // The suggested name carries the store's date, 2024-03-15.
    EXPECT_THAT(llamadas(),
                ElementsAre(Caja{mensajes::Tipo::guardar, sugerida("ZunVELA_backup_20240315.zip"), true},
                            Caja{mensajes::Tipo::informacion, "Copia creada correctamente.", true}));
    EXPECT_THAT(miembros_de(destino), ElementsAre(Pair("usuarios.json", leer_bytes(rutas.F_USUARIOS)),
                                                  Pair("boveda.enc", leer_bytes(rutas.F_BOVEDA))));
    EXPECT_EQ(ultimo_evento(*ventana->alm), "ana copia_creada  mi_copia.zip");
}

TEST_F(DlgBackup, CrearCanceladoNoEscribeNada) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    const auto antes = contenido_de(carpeta.ruta());
    EXPECT_TRUE(backup([&](Dialogo* d) { pulsar(d, "btn_crear_copia"); }));
    EXPECT_THAT(llamadas(),
                ElementsAre(Caja{mensajes::Tipo::guardar, sugerida("ZunVELA_backup_20240315.zip"), true}));
    EXPECT_EQ(contenido_de(carpeta.ruta()), antes);
}

TEST_F(DlgBackup, CrearQueFallaLoDiceYSigueAbierto) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    // Nothing can be created in /proc, not even by root.
    cajas.archivos.push_back(QStringLiteral("/proc/zunvela/copia.zip"));
    EXPECT_TRUE(backup([&](Dialogo* d) { pulsar(d, "btn_crear_copia"); }));
    const auto ll = llamadas();
    ASSERT_EQ(ll.size(), 2u);
    EXPECT_EQ(ll[1].tipo, mensajes::Tipo::error);
    // Only the beginning is compared, because the reason after the colon comes from the failure
    // itself.
    EXPECT_TRUE(ll[1].texto.startsWith(QStringLiteral("No se pudo guardar «copia.zip»: ")))
        << ll[1].texto.toStdString();
    EXPECT_TRUE(ll[1].sobre_el_dialogo);
}

std::thread::id hilo_de_la_restauracion;

TEST_F(DlgBackup, RestaurarSustituyeElAlmacenYBloquea) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    // The proof's derivations and the writing run off the window's thread, as a login's do.
    hilo_de_la_restauracion = {};
    tras_paso_restauracion = [](int) {
        hilo_de_la_restauracion = std::this_thread::get_id();
    };
    cajas.archivos.push_back(QString::fromStdString(archivo.string()));
    cajas.respuestas.push_back(true);
    const auto zoe = admin_de_la_copia(QStringLiteral("zoe"), QString::fromStdString(PWD_ZOE));
    EXPECT_FALSE(backup([&](Dialogo* d) { pulsar(d, "btn_restaurar"); }));
    tras_paso_restauracion = nullptr;
    EXPECT_TRUE(zoe->visto());
    EXPECT_NE(hilo_de_la_restauracion, std::thread::id{});
    EXPECT_NE(hilo_de_la_restauracion, std::this_thread::get_id());
    // The replaced files are kept in the data folder, and the message says where.
    std::vector<fs::path> apartados;
    for (const auto& e : fs::directory_iterator(rutas.DATOS))
        if (e.is_directory() && e.path().filename().string().starts_with("antes-de-restaurar-"))
            apartados.push_back(e.path());
    ASSERT_EQ(apartados.size(), 1u);
    const QString restaurada =
        RESTAURADA + QStringLiteral("\n\nLos datos anteriores se guardaron en la carpeta\ndatos/%1")
                         .arg(QString::fromStdString(apartados[0].filename().string()));
    EXPECT_THAT(llamadas(), ElementsAre(Caja{mensajes::Tipo::abrir, FILTRO, true},
                                        Caja{mensajes::Tipo::pregunta, PREGUNTA, true},
                                        Caja{mensajes::Tipo::informacion, restaurada, true}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Enter alone in the question does not restore.
    EXPECT_EQ(cajas.llamadas[1].defecto, mensajes::Defecto::no);
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), leer_bytes(otro.rutas.F_USUARIOS));
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), leer_bytes(otro.rutas.F_BOVEDA));

    // A store read from the restored files, locked: ana's key and vault went with the store that held them.
    ASSERT_NE(ventana->alm, nullptr);
    EXPECT_FALSE(ventana->alm->desbloqueado());
    EXPECT_FALSE(ventana->alm->usuario_activo().has_value());
    EXPECT_TRUE(ventana->alm->usuarios().contains("zoe"));
    EXPECT_FALSE(ventana->alm->usuarios().contains("ana"));
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo_login"), QStringLiteral("Bóveda bloqueada"));

    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    EXPECT_EQ(texto_de_etiqueta("lbl_mensaje"), QStringLiteral("Usuario o contraseña incorrectos"));
    entrar(QStringLiteral("beto"), QString::fromStdString(PWD_BETO));
    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    EXPECT_EQ(ventana->alm->usuario_activo(), "beto");
    EXPECT_THAT(nombres(ventana->alm->entradas_visibles()), ElementsAre("Del otro equipo"));
}

// A copy of this same vault: the record, which no copy holds and no restore touches, reads on under the
// same key and says who restored it.
TEST_F(DlgBackup, RestaurarUnaCopiaPropiaQuedaEnElRegistro) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    const fs::path propia = carpeta / "propia.zip";
    crear_copia(rutas, propia);
    ventana->alm->nueva_entrada(entrada("Posterior", "Clave-Posterior-1"));
    const auto antes = lineas_de_actividad(*ventana->alm);
    cajas.archivos.push_back(QString::fromStdString(propia.string()));
    cajas.respuestas.push_back(true);
    const auto ana = admin_de_la_copia(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    EXPECT_FALSE(backup([&](Dialogo* d) { pulsar(d, "btn_restaurar"); }));
    EXPECT_FALSE(ventana->alm->desbloqueado());
    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    EXPECT_TRUE(ventana->alm->entradas_visibles().empty());
    auto despues = lineas_de_actividad(*ventana->alm);
    ASSERT_EQ(despues.size(), antes.size() + 2);
    EXPECT_EQ(std::vector<std::string>(despues.begin(), despues.begin() + static_cast<long>(antes.size())),
              antes);
    despues.erase(despues.begin(), despues.begin() + static_cast<long>(antes.size()));
    EXPECT_EQ(despues, (std::vector<std::string>{"ana copia_restaurada  propia.zip", "ana login  "}));
}

// Each way the action ends early leaves the files, the store and the dialog as they were.
TEST_F(DlgBackup, RestaurarQueNoSeHaceNoCambiaNada) {
    // An archive of another installation's vault alone.
    const Rutas solo_boveda = rutas_en(otro.carpeta.ruta(), otro.carpeta / "solo");
    fs::create_directories(solo_boveda.DATOS);
    fs::copy_file(otro.rutas.F_BOVEDA, solo_boveda.F_BOVEDA);
    const fs::path incompleta = carpeta / "incompleta.zip";
    crear_copia(solo_boveda, incompleta);
    // The other installation's users beside a third one's vault: files that do not belong together.
    EntornoAlmacen tercera;
    tercera.preparar();
    const Rutas mezcla = rutas_en(otro.carpeta.ruta(), otro.carpeta / "mezcla");
    fs::create_directories(mezcla.DATOS);
    fs::copy_file(otro.rutas.F_USUARIOS, mezcla.F_USUARIOS);
    fs::copy_file(tercera.rutas.F_BOVEDA, mezcla.F_BOVEDA);
    const fs::path mezclada = carpeta / "mezclada.zip";
    crear_copia(mezcla, mezclada);

    const QString ZOE = QStringLiteral("zoe");
    const QString PWD = QString::fromStdString(PWD_ZOE);
    const auto error = [](const char* texto) {
        return Caja{mensajes::Tipo::error, QString::fromUtf8(texto), true};
    };
    const Caja abrir{mensajes::Tipo::abrir, FILTRO, true};
    const Caja pregunta{mensajes::Tipo::pregunta, PREGUNTA, true};
    struct Caso {
        const char* nombre;
        QString archivo; // empty: the open dialog is cancelled
        bool respuesta;
        QString admin; // empty: the prompt for the archive's administrator is closed
        QString password;
        std::vector<Caja> esperadas;
    };
    const std::vector<Caso> casos{
        {"abrir cancelado", {}, true, ZOE, PWD, {abrir}},
        {"responde que no", QString::fromStdString(archivo.string()), false, ZOE, PWD, {abrir, pregunta}},
        {"sin administrador", QString::fromStdString(archivo.string()), true, {}, {}, {abrir, pregunta}},
        {"otra contraseña",
         QString::fromStdString(archivo.string()),
         true,
         ZOE,
         QString::fromStdString(PWD_ANA),
         {abrir, pregunta,
          error("Esa no es la contraseña maestra de «zoe» en la copia. No se ha cambiado nada.")}},
        {"un usuario que no es administrador de la copia",
         QString::fromStdString(archivo.string()),
         true,
         QStringLiteral("beto"),
         PWD,
         {abrir, pregunta, error("La copia no tiene ningún administrador «beto». No se ha cambiado nada.")}},
        {"usuarios y bóveda de dos carpetas",
         QString::fromStdString(mezclada.string()),
         true,
         ZOE,
         PWD,
         {abrir, pregunta,
          error("La copia está dañada: su bóveda no se abre con la clave de sus usuarios. No se ha "
                "cambiado nada.")}},
        {"solo boveda.enc",
         QString::fromStdString(incompleta.string()),
         true,
         ZOE,
         PWD,
         {abrir, pregunta, error("Ese archivo no es una copia válida de ZunVELA.")}},
    };
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    const auto antes = datos_en_disco();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        reiniciar_mensajes();
        if (!c.archivo.isEmpty())
            cajas.archivos.push_back(c.archivo);
        cajas.respuestas.push_back(c.respuesta);
        Almacen* alm = ventana->alm.get();
        const auto admin = admin_de_la_copia(c.admin, c.password);
        EXPECT_TRUE(backup([&](Dialogo* d) { pulsar(d, "btn_restaurar"); }));
        EXPECT_EQ(llamadas(), c.esperadas);
        EXPECT_EQ(datos_en_disco(), antes);
        EXPECT_EQ(ventana->alm.get(), alm);
        EXPECT_TRUE(ventana->alm->desbloqueado());
        EXPECT_NE(hijo("pantalla_principal"), nullptr);
    }
}

// One small prompt: the name, then the master password masked with an eye; nothing happens until both are
// there.
TEST_F(DlgBackup, ElAdministradorDeLaCopiaSePideEnUnaVentana) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    cajas.archivos.push_back(QString::fromStdString(archivo.string()));
    cajas.respuestas.push_back(true);
    bool cerrado = true;
    Vigia vigia(
        [&](Dialogo* p) {
            EXPECT_EQ(p->windowTitle(), QStringLiteral("Administrador de la copia"));
            auto* texto = p->findChild<QLabel*>(QStringLiteral("lbl_admin_copia"));
            ASSERT_NE(texto, nullptr);
            EXPECT_EQ(texto->text(), QStringLiteral("Para comprobar que la copia se abre, entra con un\n"
                                                    "administrador de la copia."));
            auto* usuario = p->findChild<QLineEdit*>(QStringLiteral("ent_usuario_copia"));
            auto* clave = p->findChild<QLineEdit*>(QStringLiteral("ent_pwd_copia"));
            ASSERT_TRUE(usuario && clave);
            EXPECT_EQ(usuario->echoMode(), QLineEdit::Normal);
            EXPECT_EQ(clave->echoMode(), QLineEdit::Password);
            // The eye of the kit's masked input.
            QTest::keyClicks(clave, QStringLiteral("clave"));
            EXPECT_EQ(clave->displayText(), QStringLiteral("•••••"));
            auto* ojo = p->findChild<QLabel*>(QStringLiteral("ojo"));
            ASSERT_NE(ojo, nullptr);
            QTest::mouseClick(ojo, Qt::LeftButton);
            EXPECT_EQ(clave->displayText(), QStringLiteral("clave"));
            // Without a name the button does nothing.
            QTest::mouseClick(p->findChild<QPushButton*>(QStringLiteral("btn_restaurar_copia")),
                              Qt::LeftButton);
            cerrado = !p->isVisible();
        },
        [](Dialogo* p) { return p->objectName() == QStringLiteral("dlg_admin_copia"); });
    const auto antes = datos_en_disco();
    EXPECT_TRUE(backup([&](Dialogo* d) { pulsar(d, "btn_restaurar"); }));
    EXPECT_TRUE(vigia.visto());
    EXPECT_FALSE(cerrado);
    EXPECT_EQ(datos_en_disco(), antes);
    EXPECT_TRUE(ventana->alm->desbloqueado());
}

} // namespace
} // namespace zunvela::pruebas
