#include "ui/mensajes.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "prueba_gui.hpp"

namespace zunvela::mensajes {
namespace {

const QString FILTRO = QStringLiteral("Copia ZunVELA (*.zip)");

TEST(MensajesPrueba, AnotaYRespondeEnOrdenSinMostrarNada) {
    Prueba& p = pruebas::mensajes_prueba();
    // Answers are taken from the front, one per call, and each kind has its own queue. Two answers
    // meet three questions here: the first gets true, the second false, and the third finds the
    // queue empty and gets the fallback, false.
    p.respuestas = {true, false};
    p.elecciones = {2};
    // Opening and saving draw from this same queue in call order, so a.zip goes to the first
    // abrir_archivo and b.zip to the guardar_archivo after it. The next call of either kind finds
    // it empty and returns an empty string.
    p.archivos = {QStringLiteral("/copias/a.zip"), QStringLiteral("/copias/b.zip")};
    QWidget ventana, dialogo;

    aviso(&ventana, QStringLiteral("Falta el nombre"));
    EXPECT_TRUE(pregunta(&dialogo, QStringLiteral("¿Uno?")));
    EXPECT_FALSE(pregunta(&dialogo, QStringLiteral("¿Dos?")));
    EXPECT_FALSE(pregunta(&ventana, QStringLiteral("¿Tres?"))); // nothing queued: "no"
    const QStringList botones{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    EXPECT_EQ(eleccion(&dialogo, QStringLiteral("¿Cuál?"), botones), 2);
    EXPECT_EQ(eleccion(&ventana, QStringLiteral("¿Otra?"), botones), -1); // nothing queued: no answer
    EXPECT_EQ(abrir_archivo(&dialogo, FILTRO), QStringLiteral("/copias/a.zip"));
    EXPECT_EQ(guardar_archivo(&dialogo, QStringLiteral("ZunVELA_backup_20240131.zip"), FILTRO,
                              QStringLiteral(".zip")),
              QStringLiteral("/copias/b.zip"));
    EXPECT_EQ(abrir_archivo(&dialogo, FILTRO), QString()); // nothing queued: cancelled
    EXPECT_EQ(guardar_archivo(&ventana, QStringLiteral("x.zip"), FILTRO, QStringLiteral(".zip")), QString());
    informacion(&dialogo, QStringLiteral("Copia creada"));
    error(&ventana, QStringLiteral("No se pudo leer"));

    struct Esperada {
        Tipo tipo;
        QString texto;
        QWidget* padre;
    };
    // One row per call above, in call order, including the calls that found no queued answer. What
    // counts as the text depends on the kind: a file to open records its filter, a file to save
    // its suggested name.
    const Esperada esperadas[] = {
        {Tipo::aviso, QStringLiteral("Falta el nombre"), &ventana},
        {Tipo::pregunta, QStringLiteral("¿Uno?"), &dialogo},
        {Tipo::pregunta, QStringLiteral("¿Dos?"), &dialogo},
        {Tipo::pregunta, QStringLiteral("¿Tres?"), &ventana},
        {Tipo::eleccion, QStringLiteral("¿Cuál?"), &dialogo},
        {Tipo::eleccion, QStringLiteral("¿Otra?"), &ventana},
        {Tipo::abrir, FILTRO, &dialogo},
        {Tipo::guardar, QStringLiteral("ZunVELA_backup_20240131.zip"), &dialogo},
        {Tipo::abrir, FILTRO, &dialogo},
        {Tipo::guardar, QStringLiteral("x.zip"), &ventana},
        {Tipo::informacion, QStringLiteral("Copia creada"), &dialogo},
        {Tipo::error, QStringLiteral("No se pudo leer"), &ventana},
    };
    // Fatal on purpose: the loop below indexes llamadas by the positions of esperadas, so a
    // shorter log would be read past its end.
    ASSERT_EQ(p.llamadas.size(), std::size(esperadas));
    for (std::size_t i = 0; i < std::size(esperadas); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.llamadas[i].tipo, esperadas[i].tipo);
        EXPECT_EQ(p.llamadas[i].texto, esperadas[i].texto);
        EXPECT_EQ(p.llamadas[i].padre, esperadas[i].padre);
    }
    EXPECT_TRUE(p.respuestas.empty());
    EXPECT_TRUE(p.elecciones.empty());
    EXPECT_TRUE(p.archivos.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Real boxes and dialogs, answered by the test once they are up.
class MensajesReales : public ::testing::Test {
protected:
    // Passing nullptr turns the scripted double off, so the calls in these tests open real
    // windows. A failed ASSERT here makes gtest skip the test body, while TearDown still runs.
    void SetUp() override {
        activar_prueba(nullptr);
        ventana.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ventana));
    }
    void TearDown() override {
        // The responder may hold references to locals of a test body that has already ended, so a
        // timer that never found its dialog must not tick again. Deleting nullptr is harmless when
        // no timer was armed.
        delete vigia;
        pruebas::reiniciar_mensajes();
    }

    // Runs `responder` on the modal dialog of type W once it is shown; closes it if the answer did not.
    template <typename W> void al_abrirse(std::function<void(W*)> responder) {
        // Call this before the function that opens the dialog, since that function does not return
        // until the dialog closes. The timer ticks inside the dialog's own event loop, every 10
        // ms.
        vigia = new QTimer;
        vigia->setInterval(10);
        QObject::connect(vigia, &QTimer::timeout, vigia, [this, responder] {
            auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
            // No modal window yet, one of another type, or one not yet visible: keep polling and
            // try again at the next tick.
            if (!w || !w->isVisible())
                return;
            // Stopped before the responder runs, because key presses and clicks may process events
            // and a second tick would answer twice. The flag is also set first, so it tells that
            // the dialog came up even when an ASSERT leaves the responder early.
            vigia->stop();
            visto = true;
            responder(w);
            // A failed ASSERT inside the responder only returns from the responder, which would
            // leave the dialog open and the test blocked. This closes it 200 ms later. With w as
            // the context object, the shot is dropped if the dialog is destroyed before then.
            QTimer::singleShot(200, w, [w = QPointer<W>(w)] {
                if (w && w->isVisible())
                    w->reject();
            });
        });
        vigia->start();
    }

    QWidget ventana;
    // Owned by the fixture. al_abrirse overwrites the pointer without deleting the old timer, so a
    // test that arms more than once must delete it before each new call.
    QTimer* vigia = nullptr;
    // Checked after the blocking call: a function that opened nothing and just returned false, -1
    // or an empty string could otherwise pass the tests that expect exactly that.
    bool visto = false;
};

// Compares the whole text, mnemonic marks included, so a button labelled "&No" would not match
// "No". Returns nullptr when no button matches.
QAbstractButton* boton_con_texto(QMessageBox* caja, const QString& texto) {
    for (QAbstractButton* b : caja->buttons())
        if (b->text() == texto)
            return b;
    return nullptr;
}

struct CasoCaja {
    const char* nombre;
    // A plain function pointer, which works because aviso, informacion and error share this
    // signature. One test body can then cover the three and only the icon differs.
    void (*mostrar)(QWidget*, const QString&);
    QMessageBox::Icon icono;
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const CasoCaja& c, std::ostream* os) {
    *os << c.nombre;
}

class MensajesCajas : public MensajesReales, public ::testing::WithParamInterface<CasoCaja> {};

// The message carries markup and a line break on purpose. With the format fixed to plain text the
// tags appear as typed, so an entry's name cannot change how the box looks.
TEST_P(MensajesCajas, TituloTextoLlanoYAceptar) {
    al_abrirse<QMessageBox>([this](QMessageBox* caja) {
        EXPECT_EQ(caja->windowTitle(), QStringLiteral("ZunVELA"));
        EXPECT_EQ(caja->parentWidget(), &ventana);
        EXPECT_EQ(caja->icon(), GetParam().icono);
        EXPECT_EQ(caja->text(), QStringLiteral("Entrada <b>«x»</b>\nguardada"));
        EXPECT_EQ(caja->textFormat(), Qt::PlainText);
        ASSERT_EQ(caja->buttons().size(), 1);
        QAbstractButton* aceptar = boton_con_texto(caja, QStringLiteral("Aceptar"));
        ASSERT_NE(aceptar, nullptr);
        aceptar->click();
    });
    GetParam().mostrar(&ventana, QStringLiteral("Entrada <b>«x»</b>\nguardada"));
    EXPECT_TRUE(visto);
}

INSTANTIATE_TEST_SUITE_P(Mensajes, MensajesCajas,
                         ::testing::Values(CasoCaja{"aviso", aviso, QMessageBox::Warning},
                                           CasoCaja{"informacion", informacion, QMessageBox::Information},
                                           CasoCaja{"error", error, QMessageBox::Critical}),
                         [](const auto& info) { return std::string(info.param.nombre); });

struct CasoPregunta {
    const char* boton; // nullptr: closed with Escape
    bool respuesta;
};

void PrintTo(const CasoPregunta& c, std::ostream* os) {
    *os << (c.boton ? c.boton : "Escape") << " -> " << (c.respuesta ? "sí" : "no");
}

class MensajesPregunta : public MensajesReales, public ::testing::WithParamInterface<CasoPregunta> {};

// Covers the three ways out of a question: each of its buttons, and Escape, which must count as
// "no". Both buttons are looked up with ASSERT first, so the click that follows never goes through
// a null pointer.
TEST_P(MensajesPregunta, SiONo) {
    al_abrirse<QMessageBox>([this](QMessageBox* caja) {
        EXPECT_EQ(caja->windowTitle(), QStringLiteral("ZunVELA"));
        EXPECT_EQ(caja->parentWidget(), &ventana);
        EXPECT_EQ(caja->icon(), QMessageBox::Question);
        ASSERT_EQ(caja->buttons().size(), 2);
        ASSERT_NE(boton_con_texto(caja, QStringLiteral("Sí")), nullptr);
        ASSERT_NE(boton_con_texto(caja, QStringLiteral("No")), nullptr);
        if (GetParam().boton)
            boton_con_texto(caja, QString::fromUtf8(GetParam().boton))->click();
        else
            QTest::keyClick(caja, Qt::Key_Escape);
    });
    EXPECT_EQ(pregunta(&ventana, QStringLiteral("¿Eliminar «x»?")), GetParam().respuesta);
    EXPECT_TRUE(visto);
}

// No name generator here, so gtest numbers the cases from 0; names must be ASCII letters, digits
// or underscores, which "Sí" is not. PrintTo tells them apart in the output.
INSTANTIATE_TEST_SUITE_P(Mensajes, MensajesPregunta,
                         ::testing::Values(CasoPregunta{"Sí", true}, CasoPregunta{"No", false},
                                           CasoPregunta{nullptr, false}));

// A question with the caller's own buttons answers which was pressed; "Cancelar" and Escape answer none.
TEST_F(MensajesReales, EleccionDevuelveElBotonPulsado) {
    const QStringList botones{QStringLiteral("Uno"), QStringLiteral("Dos"), QStringLiteral("Tres")};
    const std::vector<std::pair<QString, int>> casos = {{QStringLiteral("Uno"), 0},
                                                        {QStringLiteral("Tres"), 2},
                                                        {QStringLiteral("Cancelar"), -1},
                                                        {QString(), -1}, // Escape
                                                        {QStringLiteral("Intro"), 0}};
    for (const auto& [boton, indice] : casos) {
        SCOPED_TRACE(boton.isEmpty() ? QStringLiteral("Escape").toStdString() : boton.toStdString());
        visto = false;
        delete vigia;
        al_abrirse<QMessageBox>([&, &boton = boton](QMessageBox* caja) {
            EXPECT_EQ(caja->windowTitle(), QStringLiteral("ZunVELA"));
            EXPECT_EQ(caja->parentWidget(), &ventana);
            EXPECT_EQ(caja->icon(), QMessageBox::Question);
            ASSERT_EQ(caja->buttons().size(), 4);
            ASSERT_NE(caja->defaultButton(), nullptr);
            EXPECT_EQ(caja->defaultButton()->text(), QStringLiteral("Uno"));
            if (boton.isEmpty())
                QTest::keyClick(caja, Qt::Key_Escape);
            else if (boton == QStringLiteral("Intro"))
                QTest::keyClick(caja, Qt::Key_Return);
            else
                boton_con_texto(caja, boton)->click();
        });
        EXPECT_EQ(eleccion(&ventana, QStringLiteral("¿Cuál?"), botones), indice);
        EXPECT_TRUE(visto);
    }
}

struct CasoIntro {
    Defecto defecto;
    bool respuesta;
};

void PrintTo(const CasoIntro& c, std::ostream* os) {
    *os << (c.defecto == Defecto::no ? "Enter dice no" : "Enter dice sí");
}

class MensajesPreguntaIntro : public MensajesReales, public ::testing::WithParamInterface<CasoIntro> {};

// Enter presses the default button: "No" for the questions whose "Sí" cannot be undone.
TEST_P(MensajesPreguntaIntro, IntroPulsaElBotonPorDefecto) {
    al_abrirse<QMessageBox>([](QMessageBox* caja) {
        ASSERT_NE(caja->defaultButton(), nullptr);
        EXPECT_EQ(caja->defaultButton()->text(),
                  GetParam().defecto == Defecto::no ? QStringLiteral("No") : QStringLiteral("Sí"));
        // The key goes to the box and not to a button, so the answer depends on which button is
        // the default and not on a click aimed at one.
        QTest::keyClick(caja, Qt::Key_Return);
    });
    EXPECT_EQ(pregunta(&ventana, QStringLiteral("¿Eliminar «x»?"), GetParam().defecto), GetParam().respuesta);
    EXPECT_TRUE(visto);
}

// The button Enter presses looks unlike the other one, before and after Tab moves the choice.
TEST_P(MensajesPreguntaIntro, ElBotonDeIntroSeDistingue) {
    // The colour a button is filled with, just inside its edge.
    const auto relleno = [](QAbstractButton* b) {
        return b->grab().toImage().pixelColor(4, b->height() / 2);
    };
    al_abrirse<QMessageBox>([&](QMessageBox* caja) {
        QTest::qWait(20);
        QAbstractButton* si = boton_con_texto(caja, QStringLiteral("Sí"));
        QAbstractButton* no = boton_con_texto(caja, QStringLiteral("No"));
        ASSERT_TRUE(si && no);
        QAbstractButton* intro = caja->defaultButton();
        QAbstractButton* otro = intro == si ? no : si;
        const QColor elegido = relleno(intro);
        const QColor normal = relleno(otro);
        EXPECT_NE(elegido, normal);
        // Tab takes the focus, and with it what Enter presses, to the other button: the looks swap.
        otro->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(static_cast<QPushButton*>(otro)->isDefault());
        EXPECT_EQ(relleno(otro), elegido);
        EXPECT_EQ(relleno(intro), normal);
        caja->reject();
    });
    pregunta(&ventana, QStringLiteral("¿Eliminar «x»?"), GetParam().defecto);
    EXPECT_TRUE(visto);
}

INSTANTIATE_TEST_SUITE_P(Mensajes, MensajesPreguntaIntro,
                         ::testing::Values(CasoIntro{Defecto::si, true}, CasoIntro{Defecto::no, false}));

// Qt's own texts are Spanish: the file dialog's buttons and captions, an input's context menu.
TEST_F(MensajesReales, DialogoDeArchivoYMenuDeEntradaEnCastellano) {
    // Looking through child widgets only works with Qt's own file dialog; a native one has no such
    // buttons or labels to find.
    al_abrirse<QFileDialog>([](QFileDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Guardar como"));
        QStringList botones;
        // The ampersand marks the keyboard mnemonic, so "&Guardar" is compared as "Guardar".
        // Buttons that show only an icon have no text and are skipped.
        for (QAbstractButton* b : d->findChildren<QAbstractButton*>())
            if (!b->text().isEmpty())
                botones << b->text().remove(QLatin1Char('&'));
        EXPECT_TRUE(botones.contains(QStringLiteral("Cancelar"))) << botones.join(u'|').toStdString();
        EXPECT_TRUE(botones.contains(QStringLiteral("Guardar"))) << botones.join(u'|').toStdString();
        QStringList etiquetas;
        for (QLabel* l : d->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                etiquetas << l->text().remove(QLatin1Char('&'));
        for (const char* ingles : {"Look in:", "File name:", "Files of type:", "Save as:"})
            EXPECT_FALSE(etiquetas.contains(QString::fromLatin1(ingles))) << ingles;
        // Without this check, a dialog in which no label was found would pass the loop above,
        // since that loop only asks for the English texts to be absent.
        EXPECT_FALSE(etiquetas.isEmpty());
        d->reject();
    });
    EXPECT_EQ(guardar_archivo(&ventana, QStringLiteral("copia.zip"), FILTRO, QStringLiteral(".zip")),
              QString());
    EXPECT_TRUE(visto);

    QLineEdit campo(&ventana);
    campo.setText(QStringLiteral("algo"));
    // createStandardContextMenu leaves ownership with the caller. Declared after campo, the menu
    // is destroyed before the field its actions work on.
    std::unique_ptr<QMenu> menu(campo.createStandardContextMenu());
    QStringList acciones;
    // Qt puts the shortcut after a tab in the action's text, so "&Copiar\tCtrl+C" becomes
    // "Copiar".
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            acciones << a->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
    EXPECT_EQ(acciones,
              (QStringList{"Deshacer", "Rehacer", "Cortar", "Copiar", "Pegar", "Borrar", "Seleccionar todo"}))
        << acciones.join(u'|').toStdString();
}

TEST_F(MensajesReales, GuardarPoneLaExtensionYElNombreSugerido) {
    QTemporaryDir carpeta;
    ASSERT_TRUE(carpeta.isValid());
    // Typed without an extension in a fresh folder, so no existing file stands in the way. The
    // call must return this path with the ".zip" it was given appended: ".../mi_copia" becomes
    // ".../mi_copia.zip".
    const QString sin_extension = carpeta.filePath(QStringLiteral("mi_copia"));
    al_abrirse<QFileDialog>([&](QFileDialog* d) {
        EXPECT_EQ(d->parentWidget(), &ventana);
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(d->nameFilters(), QStringList{FILTRO});
        ASSERT_FALSE(d->selectedFiles().isEmpty());
        // selectedFiles() gives full paths and the starting folder is not fixed here, so only the
        // end is compared.
        EXPECT_TRUE(d->selectedFiles().constFirst().endsWith(QStringLiteral("/ZunVELA_backup_20240131.zip")));
        // Typed as a user would: selectFile() leaves the name alone once the name field has the focus.
        auto* nombre = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(nombre, nullptr);
        nombre->setText(sin_extension);
        QMetaObject::invokeMethod(d, "accept"); // the slot is protected
    });
    EXPECT_EQ(guardar_archivo(&ventana, QStringLiteral("ZunVELA_backup_20240131.zip"), FILTRO,
                              QStringLiteral(".zip")),
              sin_extension + QStringLiteral(".zip"));
    EXPECT_TRUE(visto);
}

// Cancelling gives an empty string, the same value the scripted double returns with nothing
// queued, so callers can treat both alike.
TEST_F(MensajesReales, AbrirCanceladoDaVacio) {
    al_abrirse<QFileDialog>([&](QFileDialog* d) {
        EXPECT_EQ(d->parentWidget(), &ventana);
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(d->nameFilters(), QStringList{FILTRO});
        d->reject();
    });
    EXPECT_EQ(abrir_archivo(&ventana, FILTRO), QString());
    EXPECT_TRUE(visto);
}

} // namespace
} // namespace zunvela::mensajes
