#include "ui/kit.hpp"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/lienzo.hpp"
#include "ui/portapapeles.hpp"

namespace zunvela {
namespace {

// Renders the whole widget again on each call, so consecutive calls see the state at that moment.
// Code that reads several points of one state takes a single grab instead.
QColor pixel(QWidget* w, int x, int y) {
    return w->grab().toImage().pixelColor(x, y);
}

// The lightest colour drawn over the background `fondo`: for an icon in one colour, that colour.
QColor lo_mas_claro(QWidget* w, const QColor& fondo) {
    const QImage img = w->grab().toImage();
    // Starting from the background means a darker pixel is never chosen. If nothing lighter is
    // drawn, the background itself comes back, and a comparison with a lighter ink then fails.
    QColor mejor = fondo;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c != fondo && c.lightness() > mejor.lightness())
                mejor = c;
        }
    return mejor;
}

// Within the rounding of a scaled glyph.
bool casi_igual(const QColor& a, const QColor& b) {
    // The limit holds per channel, not for the sum: a difference of 8 in red, green and blue at
    // once still passes, while 9 in one channel alone fails.
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
}

// A shown top-level window to hold the widget under test, so the stylesheet and layouts are in force.
class Ventana : public ::testing::Test {
protected:
    void SetUp() override {
        ventana = std::make_unique<QWidget>();
        auto* l = new QVBoxLayout(ventana.get());
        l->setContentsMargins(10, 10, 10, 10);
    }
    void mostrar() {
        ventana->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ventana.get()));
    }
    template <typename W> W* poner(W* w) {
        ventana->layout()->addWidget(w);
        return w;
    }
    // Copies nowhere: these tests do not copy.
    Portapapeles copia{[](int, std::function<void()>) {}, [] { return 20; },
                       [](const QString&) {
                       }};
    std::unique_ptr<QWidget> ventana;
};

// ---- boton ----

using KitBoton = Ventana;

TEST_F(KitBoton, PulsarEjecutaLaOrdenUnaVez) {
    int veces = 0;
    // The action holds a reference to the local counter, so clicks have to happen within this test
    // body.
    QPushButton* b = poner(boton(ventana.get(), QStringLiteral("Guardar"), [&veces] { ++veces; }));
    mostrar();
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(veces, 1);
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(KitBoton, AnchoFijoEnCaracteresSinImportarElTexto) {
    QPushButton* corto = poner(boton(ventana.get(), QStringLiteral("Sí"), {}, "ghost", 12));
    QPushButton* largo =
        poner(boton(ventana.get(), QStringLiteral("Un texto mucho más largo que doce"), {}, "ghost", 12));
    mostrar();
    // Equal widths alone could come from the layout stretching both buttons; the next check adds
    // that the long text does not fit, so the text did not set the width.
    EXPECT_EQ(corto->width(), largo->width());
    EXPECT_LT(largo->width(), largo->fontMetrics().horizontalAdvance(largo->text()));
}

struct CasoColores {
    // The views do not own their characters, so cases must be built from literals or constants
    // that outlive the tests.
    std::string_view tipo;
    std::string_view fondo;
    std::string_view encima; // hover and pressed
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the case in its
// output, instead of dumping the raw bytes of the struct.
void PrintTo(const CasoColores& c, std::ostream* os) {
    *os << '"' << c.tipo << '"';
}

class KitBotonColores : public Ventana, public ::testing::WithParamInterface<CasoColores> {};

// Read off the padding at the corner, where no text is drawn.
TEST_P(KitBotonColores, FondoNormalEncimaYPulsado) {
    const CasoColores& c = GetParam();
    QPushButton* b = poner(boton(ventana.get(), QStringLiteral("Botón"), {}, c.tipo));
    poner(new QWidget(ventana.get())); // somewhere else for the pointer to be
    mostrar();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr)
        << "a modal window left open elsewhere takes the pointer";
    // Hover needs no button down; an earlier test may have left one pressed.
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
        QTest::mouseRelease(ventana.get(), Qt::LeftButton, {}, QPoint(1, 1));
    ASSERT_EQ(QGuiApplication::mouseButtons(), Qt::NoButton);
    EXPECT_EQ(pixel(b, 2, 2), color(c.fondo));
    // Setting the down state directly separates the pressed look from hover; a real press would
    // bring the pointer over the button and mix the two.
    b->setDown(true); // pressed with the pointer elsewhere
    EXPECT_EQ(pixel(b, 2, 2), color(c.encima));
    // Released before the pointer arrives, so the next colour can only come from hovering.
    b->setDown(false);

    QTest::mouseMove(b);
    // Enter and leave are handled through the event loop, so the state is waited for rather than
    // read straight after the move.
    ASSERT_TRUE(QTest::qWaitFor([b] { return b->underMouse(); }));
    EXPECT_EQ(pixel(b, 2, 2), color(c.encima));

    // The point (1, 1) falls in the window's 10-pixel margin, outside both child widgets.
    QTest::mouseMove(ventana.get(), QPoint(1, 1));
    ASSERT_TRUE(QTest::qWaitFor([b] { return !b->underMouse(); }));
    EXPECT_EQ(pixel(b, 2, 2), color(c.fondo));
}

// Both an unknown type and an empty one expect the same colours as solid, so the fallback is
// covered twice.
INSTANTIATE_TEST_SUITE_P(Kit, KitBotonColores,
                         ::testing::Values(CasoColores{"solid", C_ACCENT, C_ACCENTH},
                                           CasoColores{"ghost", C_CARBON, C_CARBON2},
                                           CasoColores{"rojo", C_ROJO_FONDO, C_ROJO},
                                           CasoColores{"morado", C_ACCENT, C_ACCENTH}, // unknown: solid
                                           CasoColores{"", C_ACCENT, C_ACCENTH}));

// ---- entrada, entrada_ojo ----

using KitEntrada = Ventana;

TEST_F(KitEntrada, MascaraDeLaEntrada) {
    QLineEdit* abierta = poner(entrada(ventana.get()));
    QLineEdit* punto = poner(entrada(ventana.get(), QChar(0x2022)));
    QLineEdit* asterisco = poner(entrada(ventana.get(), QChar(u'*')));
    mostrar();
    // The keys are sent to the widget named, so the three inputs can be filled in turn without
    // moving the focus.
    for (QLineEdit* e : {abierta, punto, asterisco})
        QTest::keyClicks(e, QStringLiteral("au1"));
    EXPECT_EQ(abierta->displayText(), QStringLiteral("au1"));
    EXPECT_EQ(punto->displayText(), QStringLiteral("•••"));
    EXPECT_EQ(asterisco->displayText(), QStringLiteral("***"));
    // The mask changes only what is displayed; the stored text stays as typed.
    EXPECT_EQ(punto->text(), QStringLiteral("au1"));
}

TEST_F(KitEntrada, BordeCambiaConElFoco) {
    QLineEdit* e = poner(entrada(ventana.get()));
    QLineEdit* otra = poner(entrada(ventana.get()));
    mostrar();
    // A widget has keyboard focus only while its window is active, so the window is activated and
    // waited for before any focus is set.
    ventana->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ventana.get()));
    // Activating a window can hand the focus to its first input. Moving it to the other one
    // guarantees that the first reading shows an unfocused border.
    otra->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([otra] { return otra->hasFocus(); }));
    // The border is one pixel wide with square corners: (0, 0) is already border and (1, 1) is
    // already background.
    EXPECT_EQ(pixel(e, 0, 0), color(C_CARBON2));
    EXPECT_EQ(pixel(e, 1, 1), color(C_CARBON));

    e->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([e] { return e->hasFocus(); }));
    EXPECT_EQ(pixel(e, 0, 0), color(C_ACCENT));
    // The opposite corner shows that the focus colour goes round the whole input, not just along
    // the top and left.
    EXPECT_EQ(pixel(e, e->width() - 1, e->height() - 1), color(C_ACCENT));
    EXPECT_EQ(pixel(e, 1, 1), color(C_CARBON));
}

TEST_F(KitEntrada, AnchoEnCaracteres) {
    QLineEdit* estrecha = entrada(ventana.get(), std::nullopt, 10);
    QLineEdit* ancha = entrada(ventana.get(), std::nullopt, 30);
    const int cero = estrecha->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Subtracting the two hints cancels padding and border, which are the same in both: 30 - 10
    // leaves exactly 20 widths of the digit zero.
    EXPECT_EQ(ancha->sizeHint().width() - estrecha->sizeHint().width(), 20 * cero);
}

TEST_F(KitEntrada, OjoDosVecesVuelveAOcultarConPunto) {
    const EntradaOjo o = entrada_ojo(ventana.get(), copia);
    poner(o.marco);
    mostrar();
    ASSERT_EQ(o.ojo, o.marco->findChild<QLabel*>(QStringLiteral("ojo")));
    QTest::keyClicks(o.entrada, QStringLiteral("clave"));

    const auto comprobar = [&o](QLineEdit::EchoMode modo, const QString& visto, std::string_view color_ojo) {
        EXPECT_EQ(o.entrada->echoMode(), modo);
        EXPECT_EQ(o.entrada->displayText(), visto);
        EXPECT_EQ(o.ojo->palette().color(QPalette::WindowText), color(color_ojo));
        // Drawn in that colour too, not in the emoji's own.
        const QColor pintado = lo_mas_claro(o.ojo, color(C_CARBON));
        EXPECT_TRUE(casi_igual(pintado, color(color_ojo))) << pintado.name().toStdString();
    };
    comprobar(QLineEdit::Password, QStringLiteral("•••••"), C_ACERO);
    QTest::mouseClick(o.ojo, Qt::LeftButton);
    comprobar(QLineEdit::Normal, QStringLiteral("clave"), C_ACCENTH);
    QTest::mouseClick(o.ojo, Qt::LeftButton);
    comprobar(QLineEdit::Password, QStringLiteral("•••••"), C_ACERO);

    // The eye fills the input's full height, on the right, in its own colour.
    EXPECT_EQ(o.ojo->height(), o.marco->height());
    EXPECT_GT(o.ojo->x(), o.entrada->x());
    EXPECT_EQ(pixel(o.ojo, 1, 1), color(C_CARBON));
}

TEST_F(KitEntrada, OjoEstiraLaEntrada) {
    const EntradaOjo o = entrada_ojo(ventana.get(), copia, 10);
    poner(o.marco);
    ventana->resize(600, 100);
    mostrar();
    EXPECT_EQ(o.entrada->width() + o.ojo->width(), o.marco->width());
    EXPECT_GT(o.entrada->width(), o.entrada->sizeHint().width());
}

// ---- icono ----

using KitIcono = Ventana;

// Colour emoji take the palette colour they are given; text() stays the emoji.
TEST_F(KitIcono, EmojiEnElColorDado) {
    // Gives the icons a known background, which lo_mas_claro needs to tell ink from empty space.
    fondo(ventana.get(), C_PANEL);
    // The warning sign appears with two inks, which shows that the colour follows the argument and
    // not the glyph.
    const std::pair<const char*, std::string_view> casos[] = {
        {"⚠", C_ROJO}, {"⚠", C_WARN}, {"🔑", C_ACCENT}, {"🔒", C_ACCENT}, {"🔍", C_ACERO}};
    std::vector<QLabel*> iconos;
    for (const auto& [texto, tinta] : casos)
        iconos.push_back(poner(icono(ventana.get(), QString::fromUtf8(texto), F_ICONO, tinta)));
    mostrar();
    // Icons were added in case order, so one index pairs each label with its expected text and
    // ink.
    for (std::size_t i = 0; i < iconos.size(); ++i) {
        SCOPED_TRACE(casos[i].first);
        EXPECT_EQ(iconos[i]->text(), QString::fromUtf8(casos[i].first));
        const QColor visto = lo_mas_claro(iconos[i], color(C_PANEL));
        EXPECT_TRUE(casi_igual(visto, color(casos[i].second))) << visto.name().toStdString();
    }
}

// ---- etiqueta ----

using KitEtiqueta = Ventana;

TEST_F(KitEtiqueta, SinFondoTomaElDelPadre) {
    auto* panel = poner(new QWidget(ventana.get()));
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, color(C_PANEL));
    panel->setPalette(p);
    // A plain child widget does not paint its palette's window colour by itself; without this the
    // panel colour would not be there for the label to show through.
    panel->setAutoFillBackground(true);
    auto* fila = new QHBoxLayout(panel);
    QLabel* sin = etiqueta(panel, QStringLiteral("sin fondo"));
    QLabel* con = etiqueta(panel, QStringLiteral("<b>con</b> fondo"), F_N, C_BLANCO, C_CARBON);
    fila->addWidget(sin);
    fila->addWidget(con);
    mostrar();
    const QImage img = panel->grab().toImage();
    // Label geometry is relative to the panel, the same origin as the grabbed image. One pixel
    // inside the corner lies on the label but clear of its text.
    EXPECT_EQ(img.pixelColor(sin->geometry().topLeft() + QPoint(1, 1)), color(C_PANEL));
    EXPECT_EQ(img.pixelColor(con->geometry().topLeft() + QPoint(1, 1)), color(C_CARBON));
    EXPECT_EQ(sin->palette().color(QPalette::WindowText), color(C_PLATA));
    // A name typed by a user is never read as markup.
    EXPECT_EQ(con->textFormat(), Qt::PlainText);
}

// ---- Medidor ----

struct CasoMedidor {
    std::string_view pwd;
    int ancho;
    // Expected length in pixels of the filled part, from 0 up to the full ancho.
    int barra;
    std::string_view etiqueta;
    std::string_view color;
};

void PrintTo(const CasoMedidor& c, std::ostream* os) {
    *os << '"' << c.pwd << "\" " << c.ancho;
}

class KitMedidor : public Ventana, public ::testing::WithParamInterface<CasoMedidor> {};

TEST_P(KitMedidor, BarraYEtiquetaDelNivel) {
    const CasoMedidor& c = GetParam();
    auto* m = poner(new Medidor(ventana.get(), c.ancho));
    mostrar();
    m->actualizar(qs(c.pwd));

    EXPECT_EQ(m->ancho_barra(), c.barra);
    EXPECT_EQ(m->color_nivel(), qs(c.color));
    EXPECT_EQ(m->etiqueta_nivel()->text(), qs(c.etiqueta));
    EXPECT_EQ(m->etiqueta_nivel()->palette().color(QPalette::WindowText), color(c.color));

    auto* pista = m->findChild<QWidget*>(QStringLiteral("medidor_pista"));
    ASSERT_NE(pista, nullptr);
    EXPECT_EQ(pista->size(), QSize(c.ancho, 6));
    // Both positions are measured in the meter, so this is the gap between the end of the track
    // and the start of the label.
    EXPECT_EQ(m->etiqueta_nivel()->x() - (pista->x() + pista->width()), 8);
    const QImage img = pista->grab().toImage();
    // Rows 0 and 5 are the first and last of the 6-pixel track, so the bar must fill its full
    // height.
    for (int y : {0, 5}) {
        // With an empty bar there is no filled pixel to read, and barra - 1 would be -1.
        if (c.barra > 0) {
            EXPECT_EQ(img.pixelColor(0, y), color(c.color));
            EXPECT_EQ(img.pixelColor(c.barra - 1, y), color(c.color));
        }
        // Column barra is the first one past the fill: for 103, columns 0 to 102 are coloured and
        // 103 shows the track. A full bar has no such column, and reading it would fall outside
        // the image.
        if (c.barra < c.ancho) {
            EXPECT_EQ(img.pixelColor(c.barra, y), color(C_CARBON));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kit, KitMedidor,
    ::testing::Values(CasoMedidor{"", 220, 0, "Vacía", C_ROJO},
                      CasoMedidor{"aB3!efghij", 220, 220, "Fuerte", C_OK}, // 100 points: the full track
                      CasoMedidor{"abcdefgh", 220, 103, "Media", C_WARN},  // 47 points: 103.4 cut down
                      CasoMedidor{"abcdefgh", 150, 70, "Media", C_WARN},   // 70.5 cut down
                      CasoMedidor{"aaaaaaaa", 220, 33, "Débil", C_ROJO},
                      CasoMedidor{"Abcdefg1", 100, 77, "Fuerte", C_OK},
                      // Scored by characters, not UTF-16 units or bytes: 8 emoji are long enough.
                      CasoMedidor{"😀😁😂😃😄😅😆😇", 220, 103, "Media", C_WARN}));

using KitMedidorRepintado = Ventana;

TEST_F(KitMedidorRepintado, VaciarBorraLaBarraAnterior) {
    auto* m = poner(new Medidor(ventana.get()));
    mostrar();
    // Fills the whole track first, so any part left unpainted by the second call would still show
    // the old colour at one of the two corners read below.
    m->actualizar(QStringLiteral("aB3!efghij"));
    // A null string counts as an empty password and gives the same label.
    m->actualizar(QString());
    auto* pista = m->findChild<QWidget*>(QStringLiteral("medidor_pista"));
    EXPECT_EQ(pixel(pista, 0, 0), color(C_CARBON));
    EXPECT_EQ(pixel(pista, 219, 5), color(C_CARBON));
    EXPECT_EQ(m->etiqueta_nivel()->text(), QStringLiteral("Vacía"));
}

// ---- theme ----

using KitTema = Ventana;

// Whether some pixel of the rightmost `ancho` columns has colour `c`: where drop-down and spin-box arrows
// sit.
bool color_a_la_derecha(QWidget* w, int ancho, const QColor& c) {
    const QImage img = w->grab().toImage();
    // Scans from the right edge inwards, so ancho should not exceed the image width. The match is
    // exact: a pixel blended by antialiasing does not count, and one full-colour pixel is enough.
    for (int x = img.width() - ancho; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (img.pixelColor(x, y) == c)
                return true;
    return false;
}

TEST_F(KitTema, FlechasVisiblesEnDesplegablesYContadores) {
    auto* combo = poner(new QComboBox(ventana.get()));
    combo->addItems({QStringLiteral("usuario"), QStringLiteral("admin")});
    auto* contador = poner(new QSpinBox(ventana.get()));
    contador->setRange(8, 64);
    // Lies strictly between 8 and 64; at either limit one arrow would be disabled and could be
    // drawn in another colour.
    contador->setValue(20); // both arrows enabled
    mostrar();
    EXPECT_TRUE(color_a_la_derecha(combo, 18, color(C_BLANCO)));
    EXPECT_TRUE(color_a_la_derecha(contador, 18, color(C_BLANCO)));
}

// ---- Dialogo ----

struct CasoPosicion {
    QPoint ventana; // screen position of the window holding padre
    QPoint padre;   // padre inside that window
    int ancho_padre;
    int ancho;
    // Screen position of the dialog's top left corner.
    QPoint esperada;
};

void PrintTo(const CasoPosicion& c, std::ostream* os) {
    *os << "ventana (" << c.ventana.x() << ", " << c.ventana.y() << ") padre (" << c.padre.x() << ", "
        << c.padre.y() << ") ancho " << c.ancho_padre << ", dialogo " << c.ancho;
}

class KitDialogoPosicion : public ::testing::TestWithParam<CasoPosicion> {};

TEST_P(KitDialogoPosicion, CentradoSobreElPadreYNuncaNegativo) {
    const CasoPosicion& c = GetParam();
    QWidget ventana(nullptr, Qt::FramelessWindowHint); // no frame, so the requested position is exact
    ventana.setGeometry(QRect(c.ventana, QSize(1600, 900)));
    auto* padre = new QWidget(&ventana);
    // The parent is in no layout, so it keeps this exact place and width.
    padre->setGeometry(QRect(c.padre, QSize(c.ancho_padre, 400)));
    ventana.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ventana));
    // The window system may move a window. If it did, the expected position would mean nothing, so
    // the test stops here.
    ASSERT_EQ(padre->mapToGlobal(QPoint(0, 0)), c.ventana + c.padre);

    auto* d = new Dialogo(padre, QStringLiteral("Título"), c.ancho);
    // The dialog's body arrives without a layout; whoever fills it installs one.
    new QVBoxLayout(d->cuerpo);
    d->cuerpo->layout()->addWidget(new QLabel(QStringLiteral("contenido"), d->cuerpo));
    // The position is computed before showing, then compared with where the dialog really lands.
    EXPECT_EQ(d->posicion(), c.esperada);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    EXPECT_EQ(d->pos(), c.esperada);
    d->close();
}

// Expected x is the parent's screen x plus half the width difference, and y is the parent's screen
// y plus 80, each raised to 0 if negative. First case: 100 + (1080 - 460) / 2 = 410 and 50 + 80 =
// 130. Halving rounds towards minus infinity, unlike C++ integer division, so a difference of -1
// moves the dialog one pixel left.
INSTANTIATE_TEST_SUITE_P(
    Kit, KitDialogoPosicion,
    ::testing::Values(CasoPosicion{{100, 50}, {0, 0}, 1080, 460, {410, 130}},
                      CasoPosicion{{0, 0}, {0, 0}, 1081, 460, {310, 80}},      // 621 / 2 rounds down
                      CasoPosicion{{10, 0}, {0, 0}, 459, 460, {9, 80}},        // -1 / 2 is -1, not 0
                      CasoPosicion{{40, 0}, {0, 0}, 300, 460, {0, 80}},        // 40 - 80 is raised to 0
                      CasoPosicion{{-200, -100}, {0, 0}, 1080, 460, {110, 0}}, // partly off the screen
                      CasoPosicion{{-600, 20}, {0, 0}, 500, 400, {0, 100}},
                      CasoPosicion{
                          {100, 50}, {224, 30}, 600, 460, {394, 160}}, // padre's own place, not its window's
                      CasoPosicion{{300, 200}, {0, 0}, 600, 640, {280, 280}}));

TEST(KitDialogo, CabeceraCuerpoYTamanoDelContenido) {
    QWidget padre;
    padre.resize(1080, 680);
    padre.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&padre));

    auto* d = new Dialogo(&padre, QStringLiteral("Ajustes"));
    auto* l = new QVBoxLayout(d->cuerpo);
    // With no layout margins, the offset measured later comes from the dialog's own padding alone.
    l->setContentsMargins(0, 0, 0, 0);
    auto* contenido = new QLabel(QStringLiteral("x"), d->cuerpo);
    // A fixed size makes the expected body height exact: 50 plus 20 above and 20 below gives 90.
    contenido->setFixedSize(200, 50);
    l->addWidget(contenido);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));

    EXPECT_EQ(d->windowTitle(), QStringLiteral("Ajustes"));
    EXPECT_TRUE(d->isModal());
    EXPECT_EQ(d->parentWidget(), &padre);
    auto* titulo = d->findChild<QLabel*>(QStringLiteral("dlg_titulo"));
    ASSERT_NE(titulo, nullptr);
    // The two leading spaces belong to the header label only; the window title has none.
    EXPECT_EQ(titulo->text(), QStringLiteral("  Ajustes"));
    auto* marca = d->findChild<QLabel*>(QStringLiteral("dlg_marca"));
    ASSERT_NE(marca, nullptr);
    EXPECT_EQ(marca->text(), QStringLiteral("ZunVELA  "));
    EXPECT_EQ(marca->palette().color(QPalette::WindowText), color(C_ACCENT));

    // Header across the full width, the body below it with its padding; the size follows the content.
    auto* cabecera = d->findChild<QWidget*>(QStringLiteral("dlg_cabecera"));
    ASSERT_NE(cabecera, nullptr);
    EXPECT_EQ(cabecera->geometry(), QRect(0, 0, d->width(), cabecera->height()));
    EXPECT_EQ(d->cuerpo->geometry(),
              QRect(0, cabecera->height(), d->width(), d->height() - cabecera->height()));
    EXPECT_EQ(contenido->geometry().topLeft(), QPoint(26, 20));
    EXPECT_EQ(d->cuerpo->height(), 50 + 2 * 20);
    // Equal minimum and maximum sizes mean the user cannot resize the dialog.
    EXPECT_EQ(d->minimumSize(), d->maximumSize());
    EXPECT_NE(d->width(), 460);
    const QImage img = d->grab().toImage();
    // The top left pixel belongs to the header and the bottom right one to the body, so each reads
    // its own background.
    EXPECT_EQ(img.pixelColor(1, 1), color(C_NOCHE));
    EXPECT_EQ(img.pixelColor(d->width() - 1, d->height() - 1), color(C_PANEL));
    // Closing ends the modal state; a dialog left open would block the pointer for the other
    // tests, which the button colour test checks for.
    d->close();
}

} // namespace
} // namespace zunvela
