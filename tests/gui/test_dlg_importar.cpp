// The import and export dialogs: preview before writing, the user's corrections, one change of the vault,
// and an export that asks for the master password again through a real nested prompt.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "registro_prueba.hpp"
#include "store/exportar.hpp"
#include "store/importacion/lectura.hpp"
#include "tests/gui/casa_prueba.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"
#include "ui/dialogs/dlg_importar.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the import and export dialogs on fixture files and compares the preview, the message boxes
// and the vault on disk. importar() queues the chosen path in cajas.archivos, opens the dialog and
// runs the test's steps inside it. The file is read on another thread, so the steps wait for
// leido() before they look at the preview. The export test nests a second watcher for the password
// prompt and reads the written file back with the importer.
QString fixture(const char* nombre) {
    return QString::fromStdString((fs::path(ZUNVELA_FIXTURES) / nombre).string());
}

class DlgImportar : public VentanaPrueba {
protected:
    template <class T = QWidget> static T* en(Dialogo* d, const char* nombre) {
        auto* w = d->findChild<T*>(QString::fromUtf8(nombre));
        EXPECT_NE(w, nullptr) << nombre;
        return w;
    }
    // Waits for the reading thread to hand its result to the preview.
    static bool leido(Dialogo* d) {
        return QTest::qWaitFor([d] { return !en<QLabel>(d, "lbl_resumen")->text().startsWith("Leyendo"); },
                               5000);
    }
    bool importar(const QString& archivo, const Vigia::Pasos& pasos) {
        cajas.archivos.push_back(archivo);
        Vigia v(pasos, [](Dialogo* d) { return d->objectName() == QStringLiteral("dlg_importar"); });
        ventana->dlg_importar();
        return v.visto();
    }
    std::vector<const EntradaBoveda*> visibles() const { return ventana->alm->entradas_visibles(); }
    // A file of the test's own.
    QString archivo(const std::string& nombre, const std::string& bytes) const {
        const fs::path ruta = carpeta.ruta() / nombre;
        escribir_bytes(ruta, bytes);
        return QString::fromStdString(ruta.string());
    }
    void nuevo_router(const std::string& password) const {
        ventana->alm->nueva_entrada(EntradaBoveda{{"nombre", "Router"},
                                                  {"usuario", "admin"},
                                                  {"password", password},
                                                  {"url", "http://192.168.1.1"},
                                                  {"categoria", "Otros"},
                                                  {"notas", ""},
                                                  {"acceso", Json::array({"*"})}});
    }
    // The colour a button is drawn with at its middle.
    static QColor color_de(QPushButton* b) { return b->grab().toImage().pixelColor(b->width() / 2, 2); }
};

TEST_F(DlgImportar, VistaPreviaYLuegoUnSoloCambio) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    // The same as line 5 of the file, password included.
    nuevo_router("router-Clave");
    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    EXPECT_TRUE(importar(fixture("keepassxc.csv"), [&](Dialogo* d) {
        ASSERT_TRUE(leido(d));
        // Nothing is written while the preview is shown.
        EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), antes);
        EXPECT_THAT(en<QLabel>(d, "lbl_resumen")->text().toStdString(),
                    HasSubstr("Formato detectado: KeePassXC (CSV).\nSe añadirán 2 · 1 duplicadas"));
        EXPECT_THAT(en<QLabel>(d, "lbl_omitidas")->text().toStdString(),
                    HasSubstr("línea 5 (Router: ya existe)"));
        auto* tabla = en<QTableWidget>(d, "tbl_vista");
        ASSERT_EQ(tabla->rowCount(), 2);
        EXPECT_EQ(tabla->item(0, 0)->text(), "2");
        EXPECT_EQ(tabla->item(0, 1)->text(), "Correo de la oficina");
        EXPECT_EQ(tabla->item(1, 0)->text(), "4");
        EXPECT_EQ(tabla->item(1, 4)->text(), "Administración");
        EXPECT_EQ(en<QComboBox>(d, "cmb_delimitador")->currentText(), "Coma ( , )");
        EXPECT_FALSE(en<QProgressBar>(d, "progreso")->isVisible());
        auto* boton = en<QPushButton>(d, "btn_importar");
        EXPECT_EQ(boton->text(), "Importar 2 entradas");
        QTest::mouseClick(boton, Qt::LeftButton);
    }));
    EXPECT_EQ(visibles().size(), 3u);
    EXPECT_EQ(ventana->lbl_estado->text(), "2 entradas importadas y cifradas");
    const Json disco = boveda_en_disco(clave_de("ana", PWD_ANA));
    EXPECT_EQ(disco.at("entradas").size(), 3u);
    EXPECT_EQ(disco.at("entradas").at(1).at("acceso"), Json::array({"*"}));
}

TEST_F(DlgImportar, LaVistaSeEnsanchaYMuestraNombresYDireccionesEnteros) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    const QString url = QStringLiteral("https://correo.oficina-central.example.es/login");
    const QString largo = QStringLiteral(
        "Cuenta compartida del departamento de contabilidad y facturación de la sede de Bilbao");
    const QString csv = archivo("largo.csv", "name,url,username,password\n\"" + largo.toStdString() + "\"," +
                                                 url.toStdString() + ",ana@empresa.es,p1\n");
    EXPECT_TRUE(importar(csv, [&](Dialogo* d) {
        ASSERT_TRUE(leido(d));
        auto* tabla = en<QTableWidget>(d, "tbl_vista");
        ASSERT_EQ(tabla->rowCount(), 1);
        EXPECT_EQ(en<QPushButton>(d, "btn_importar")->text(), "Importar 1 entrada");
        // The address fits its column; the long name loses its middle, never its end, and is whole on hover.
        const QFontMetrics fm(tabla->font());
        EXPECT_GE(tabla->columnWidth(3), fm.horizontalAdvance(url));
        EXPECT_EQ(tabla->textElideMode(), Qt::ElideMiddle);
        EXPECT_EQ(tabla->item(0, 1)->toolTip(), largo);
        EXPECT_EQ(tabla->item(0, 3)->toolTip(), url);
        // The user widens the dialog and the table grows with it.
        EXPECT_TRUE(d->isSizeGripEnabled());
        const QSize antes = tabla->size();
        d->resize(d->width() + 300, d->height() + 200);
        QTRY_VERIFY(tabla->width() >= antes.width() + 300 && tabla->height() >= antes.height() + 200);
    }));
}

TEST_F(DlgImportar, OtraContrasenaSeDiceYSeElige) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    nuevo_router("vieja");
    const QString csv = archivo("fresca.csv", "name,url,username,password\n"
                                              "Router,http://192.168.1.1,admin,nueva\n"
                                              "Impresora,http://192.168.1.9,admin,imp\n");
    const auto revisar = [&](bool renovar) {
        return importar(csv, [&](Dialogo* d) {
            ASSERT_TRUE(leido(d));
            EXPECT_THAT(
                en<QLabel>(d, "lbl_resumen")->text().toStdString(),
                HasSubstr(
                    "Se añadirán 1 · 0 duplicadas (se omiten) · 0 inservibles · 1 con otra contraseña"));
            EXPECT_TRUE(en(d, "bloque_cambiadas")->isVisible());
            EXPECT_THAT(en<QLabel>(d, "lbl_cambiadas")->text().toStdString(),
                        HasSubstr("línea 2 (Router: ya existe con otra contraseña)"));
            auto* boton = en<QPushButton>(d, "btn_importar");
            EXPECT_EQ(boton->text(), "Importar 2 entradas");
            if (renovar) {
                QTest::mouseClick(en<QRadioButton>(d, "rad_renovar"), Qt::LeftButton);
                EXPECT_EQ(boton->text(), "Importar 1 entrada y tomar 1 contraseña nueva");
            }
            QTest::mouseClick(boton, Qt::LeftButton);
        });
    };
    // Keeping both: the fresher row comes in as an entry of its own.
    EXPECT_TRUE(revisar(false));
    ASSERT_EQ(visibles().size(), 3u);
    EXPECT_EQ(ventana->lbl_estado->text(), "2 entradas importadas y cifradas");

    // Taking the new password: the old one goes to the history, as an edit does.
    std::vector<std::string> fuera;
    for (const auto* e : visibles())
        if (texto_de(*e, "password") == "nueva" || texto_de(*e, "nombre") == "Impresora")
            fuera.push_back(texto_de(*e, "id"));
    for (const std::string& id : fuera)
        ventana->alm->borrar_entrada(id);
    ASSERT_EQ(visibles().size(), 1u);
    EXPECT_TRUE(revisar(true));
    EXPECT_EQ(ventana->lbl_estado->text(), "1 entrada importada y cifrada · 1 contraseña nueva tomada");
    EXPECT_EQ(ultimo_evento(*ventana->alm), "ana importacion  1 entradas · 1 contraseñas nuevas");
    ASSERT_EQ(visibles().size(), 2u);
    const Json disco = boveda_en_disco(clave_de("ana", PWD_ANA));
    const Json& router = disco.at("entradas").at(0);
    EXPECT_EQ(router.at("nombre"), "Router");
    EXPECT_EQ(router.at("password"), "nueva");
    ASSERT_EQ(router.at("historial").size(), 1u);
    EXPECT_EQ(router.at("historial").at(0).at("password"), "vieja");

    // The same row again is a duplicate; nothing to import leaves the button disabled.
    EXPECT_TRUE(
        importar(archivo("igual.csv", "name,url,username,password\nRouter,http://192.168.1.1,admin,nueva\n"),
                 [&](Dialogo* d) {
                     ASSERT_TRUE(leido(d));
                     EXPECT_FALSE(en(d, "bloque_cambiadas")->isVisible());
                     auto* boton = en<QPushButton>(d, "btn_importar");
                     EXPECT_EQ(boton->text(), "Importar 0 entradas");
                     EXPECT_FALSE(boton->isEnabled());
                 }));
}

TEST_F(DlgImportar, HojaEspanolaSeCorrigeEnLaVista) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    EXPECT_TRUE(importar(fixture("hoja_es.csv"), [&](Dialogo* d) {
        ASSERT_TRUE(leido(d));
        EXPECT_EQ(en<QComboBox>(d, "cmb_delimitador")->currentText(), "Punto y coma ( ; )");
        EXPECT_EQ(en<QComboBox>(d, "cmb_codificacion")->currentText(), "Windows-1252 (Excel en español)");
        EXPECT_EQ(en<QComboBox>(d, "cmb_formato")->currentText(), "Otro CSV (columnas a elegir)");
        // The column choosers are on view because the file matched no known format.
        EXPECT_TRUE(en(d, "bloque_mapeo")->isVisible());
        auto* tabla = en<QTableWidget>(d, "tbl_vista");
        EXPECT_EQ(tabla->item(0, 1)->text(), "Eléctrica Española");
        // Names taken from the user column instead.
        auto* nombre = en<QComboBox>(d, "cmb_columna_0");
        EXPECT_EQ(nombre->currentText(), "Nombre");
        nombre->setCurrentIndex(nombre->findText("Usuario"));
        // Changing a column refreshes the preview later, not within the call. The row count is
        // tested first because item() returns null on an empty table.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return tabla->rowCount() > 0 && tabla->item(0, 1)->text() != "Eléctrica Española"; },
            5000));
        EXPECT_EQ(tabla->item(0, 1)->text(), "facturación@empresa.es");
        // A wrong delimiter: the quoted ";" now stands inside a field, and nothing can be imported.
        auto* delim = en<QComboBox>(d, "cmb_delimitador");
        delim->setCurrentIndex(delim->findText("Coma ( , )"));
        // Waits for the new summary, since the button's state means nothing until the preview for
        // the new delimiter has arrived.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return en<QLabel>(d, "lbl_resumen")->text().endsWith("No se importará nada."); }, 5000));
        EXPECT_FALSE(en<QPushButton>(d, "btn_importar")->isEnabled());
    }));
    // The button was never pressed, so correcting the preview must leave the vault empty.
    EXPECT_TRUE(visibles().empty());
}

TEST_F(DlgImportar, ArchivoRechazadoYEscrituraFallida) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    EXPECT_TRUE(importar(fixture("bitwarden_cifrado.json"), [&](Dialogo* d) {
        ASSERT_TRUE(leido(d));
        EXPECT_EQ(en<QLabel>(d, "lbl_resumen")->text(),
                  "Esta exportación está cifrada: expórtala sin cifrar\nNo se importará nada.");
        // No guess is shown for a file that is refused, and the button looks as dead as it is.
        for (const char* c : {"cmb_formato", "cmb_delimitador", "cmb_codificacion"})
            EXPECT_EQ(en<QComboBox>(d, c)->currentIndex(), -1) << c;
        auto* boton = en<QPushButton>(d, "btn_importar");
        EXPECT_FALSE(boton->isEnabled());
        EXPECT_EQ(boton->text(), "Importar");
        const QColor apagado = color_de(boton);
        boton->setEnabled(true);
        EXPECT_NE(color_de(boton), apagado);
        boton->setEnabled(false);
    }));

    // A KeePass database is found by its signature and the message says how to export it.
    EXPECT_TRUE(zunvela::DlgImportar::filtro().contains("*.kdbx"));
    EXPECT_TRUE(importar(
        archivo("claves.kdbx", std::string("\x03\xD9\xA2\x9A\x67\xFB\x4B\xB5\x00\x00", 10)), [&](Dialogo* d) {
            ASSERT_TRUE(leido(d));
            EXPECT_THAT(en<QLabel>(d, "lbl_resumen")->text().toStdString(),
                        HasSubstr("en KeePassXC, Base de datos → Exportar a CSV; en KeePass 2, "
                                  "Archivo → Exportar → KeePass XML 2.x."));
            EXPECT_FALSE(en<QPushButton>(d, "btn_importar")->isEnabled());
        }));

    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    fs::create_directory(rutas.F_BOVEDA.string() + ".tmp");
    EXPECT_TRUE(importar(fixture("bitwarden.json"), [&](Dialogo* d) {
        ASSERT_TRUE(leido(d));
        QTest::mouseClick(en<QPushButton>(d, "btn_importar"), Qt::LeftButton);
        // The dialog stays open for another try.
        EXPECT_TRUE(d->isVisible());
    }));
    fs::remove(rutas.F_BOVEDA.string() + ".tmp");
    ASSERT_FALSE(cajas.llamadas.empty());
    EXPECT_EQ(cajas.llamadas.back().tipo, mensajes::Tipo::error);
    EXPECT_TRUE(
        cajas.llamadas.back().texto.startsWith("No se ha importado nada: la bóveda sigue como estaba."));
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), antes);
    EXPECT_TRUE(visibles().empty());
}

TEST_F(DlgImportar, UnUsuarioImportaParaSiMismo) {
    auto alm = preparar(true);
    // The store that created the users is released before the window starts working on the same
    // files.
    alm.reset();
    abrir_ventana();
    entrar("beto", QString::fromStdString(PWD_BETO));
    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    ASSERT_NE(hijo("item_importar"), nullptr);
    EXPECT_TRUE(importar(fixture("safari.csv"), [&](Dialogo* d) {
        ASSERT_TRUE(leido(d));
        // Uses findChild() directly because en() would record the expected null as a failure. An
        // ordinary user gets no list for choosing who has access.
        EXPECT_EQ(d->findChild<QWidget*>("lst_acceso"), nullptr);
        QTest::mouseClick(en<QPushButton>(d, "btn_importar"), Qt::LeftButton);
    }));
    // Must stop here on a wrong count: with no entries the loop below would check nothing and
    // pass.
    ASSERT_EQ(visibles().size(), 2u);
    for (const auto* e : visibles()) {
        EXPECT_EQ(texto_de(*e, "propietario"), "beto");
        // Access names beto alone, unlike the administrator's import, which is given to "*".
        EXPECT_EQ(e->at("acceso"), Json::array({"beto"}));
    }
}

TEST_F(DlgImportar, ExportarPideLaContrasenaYEscribeSoloParaSuDueno) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    ventana->alm->nueva_entrada(EntradaBoveda{{"nombre", "Banco"},
                                              {"usuario", "ana"},
                                              {"password", "Clave, \"rara\""},
                                              {"url", "https://banco.es"},
                                              {"categoria", "Bancos"},
                                              {"notas", "a\nb"},
                                              {"acceso", Json::array({"*"})}});
    const fs::path destino = carpeta.ruta() / "exportado.csv";
    const CasaPrueba casa;

    // A real prompt inside the export dialog, answered first wrongly, then rightly.
    const auto exportar_con = [&](const QString& password, const char* formato = "rad_csv") {
        bool prompt = false;
        Vigia v(
            [&](Dialogo* d) {
                EXPECT_THAT(d->findChild<QLabel*>("lbl_aviso")->text().toStdString(),
                            HasSubstr("NO estará cifrado"));
                EXPECT_EQ(d->findChild<QLabel*>("lbl_acceso")->text(),
                          "Quién puede ver cada entrada no se exporta: si el archivo se vuelve a importar, "
                          "sus entradas quedarán abiertas a todos.");
                Vigia clave(
                    [&](Dialogo* p) {
                        prompt = true;
                        EXPECT_EQ(p->windowTitle(), "Confirma tu contraseña maestra");
                        EXPECT_EQ(p->findChild<QWidget*>("ent_pwd2"), nullptr);
                        auto* campo = p->findChild<QLineEdit*>("ent_pwd1");
                        ASSERT_NE(campo, nullptr);
                        QTest::keyClicks(campo, password);
                        QTest::keyClick(campo, Qt::Key_Return);
                    },
                    [](Dialogo* p) { return p->windowTitle() == "Confirma tu contraseña maestra"; });
                d->findChild<QRadioButton*>(formato)->setChecked(true);
                QTest::mouseClick(d->findChild<QPushButton*>("btn_exportar"), Qt::LeftButton);
                EXPECT_TRUE(clave.visto());
            },
            [](Dialogo* d) { return d->objectName() == QStringLiteral("dlg_exportar"); });
        ventana->dlg_exportar();
        EXPECT_TRUE(v.visto());
        return prompt;
    };

    cajas.archivos.push_back(QString::fromStdString(destino.string()));
    EXPECT_TRUE(exportar_con("mal"));
    EXPECT_FALSE(fs::exists(destino));
    ASSERT_FALSE(cajas.llamadas.empty());
    EXPECT_EQ(cajas.llamadas.back().texto, "Contraseña incorrecta: no se ha exportado nada.");
    EXPECT_EQ(ultimo_evento(*ventana->alm), "ana entrada_creada Banco ");

    cajas.llamadas.clear();
    EXPECT_TRUE(exportar_con(QString::fromStdString(PWD_ANA)));
    ASSERT_EQ(cajas.llamadas.size(), 2u);
    EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::guardar);
    // Proposed in the user's documents, not beside the program or its data, which may be shared.
    EXPECT_EQ(cajas.llamadas[0].texto,
              QString::fromStdString((casa.documentos() / "ZunVELA_exportacion_20240315.csv").string()));
    EXPECT_EQ(cajas.llamadas[1].texto, "1 entrada exportada sin cifrar.");
    EXPECT_EQ(ultimo_evento(*ventana->alm), "ana exportacion  1 entrada, CSV");
    sin_secretos_en_registro(*ventana->alm, {"Clave, \"rara\"", PWD_ANA});
    struct stat st {};
    ASSERT_EQ(::stat(destino.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto l = importacion::leer_importacion(leer_bytes(destino));
    ASSERT_EQ(l.filas.size(), 1u);
    EXPECT_EQ(l.filas[0].password, "Clave, \"rara\"");
    EXPECT_EQ(l.filas[0].notas, "a\nb");
    EXPECT_EQ(l.filas[0].grupo, "Bancos");

    // For a spreadsheet: with its mark, ';' and no live formula.
    ventana->alm->nueva_entrada(EntradaBoveda{
        {"nombre", "Fórmula"}, {"usuario", "=1+1"}, {"password", "p"}, {"acceso", Json::array({"*"})}});
    const fs::path hoja = carpeta.ruta() / "hoja.csv";
    cajas.archivos.push_back(QString::fromStdString(hoja.string()));
    EXPECT_TRUE(exportar_con(QString::fromStdString(PWD_ANA), "rad_hoja"));
    const std::string bytes = leer_bytes(hoja);
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF\"name\";\"url\";")) << bytes.substr(0, 40);
    EXPECT_THAT(bytes, HasSubstr("\"'=1+1\""));
}

} // namespace
} // namespace zunvela::pruebas
