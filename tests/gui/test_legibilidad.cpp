// Every text whole and in its own font at every size the window allows.
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeView>

#include <ostream>

#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"
#include "ui/kit.hpp"
#include "ui/linea_estado.hpp"

namespace zunvela::pruebas {
namespace {

// The font a widget is really drawn with once shown under the application stylesheet.
void fuente_dibujada(QWidget* w, DefFuente f) {
    ASSERT_NE(w, nullptr);
    const QFontInfo info(w->font());
    EXPECT_EQ(info.pointSize(), f.puntos) << w->objectName().toStdString();
    EXPECT_EQ(info.bold(), f.negrita) << w->objectName().toStdString();
}

// Whole: the widget asks no more width than it has, and lies inside its window.
void entero(QWidget* w) {
    ASSERT_NE(w, nullptr);
    const std::string n = w->objectName().toStdString();
    EXPECT_GE(w->width(), w->sizeHint().width()) << n;
    EXPECT_GE(w->height(), w->minimumSizeHint().height()) << n;
    const QRect en_ventana(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    EXPECT_TRUE(w->window()->rect().contains(en_ventana)) << n;
}

// Nothing of `a` over `b`.
void sin_solape(QWidget* a, QWidget* b) {
    ASSERT_TRUE(a && b);
    const QRect ra(a->mapTo(a->window(), QPoint(0, 0)), a->size());
    const QRect rb(b->mapTo(b->window(), QPoint(0, 0)), b->size());
    EXPECT_FALSE(ra.intersects(rb)) << a->objectName().toStdString() << " / "
                                    << b->objectName().toStdString();
}

// Width of what is drawn in `r` over the background `fondo`.
int ancho_tinta(const QImage& img, const QRect& r, const QColor& fondo) {
    int izq = r.right() + 1;
    int der = r.left() - 1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) != fondo) {
                izq = std::min(izq, x);
                der = std::max(der, x);
            }
    return der - izq + 1;
}

class Legibilidad : public VentanaPrueba {
protected:
    void SetUp() override {
        auto alm = preparar(true);
        alm->nueva_entrada({{"nombre", "banco-sur"},
                            {"usuario", "ana@empresa.example"},
                            {"password", "Kx9!mPq2#vL8"},
                            {"categoria", "Bancos"}});
        alm->nueva_entrada(
            {{"nombre", "un proveedor con un nombre muy largo para la lista de entradas, que además lleva la "
                        "dirección completa de la oficina central y el número de cliente 000123456"},
             {"usuario", "compras@un-dominio-bastante-largo.example"},
             {"password", "1234"},
             {"categoria", "Proveedores"}});
        abrir_ventana();
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
    }
    void a_tamano(QSize s) {
        ventana->resize(s);
        QTest::qWait(20);
        QCoreApplication::processEvents();
    }
    QTreeView* tabla() const { return hijo<QTreeView>("tabla"); }
    void seleccionar(int fila) { tabla()->setCurrentIndex(tabla()->model()->index(fila, 0)); }
};

TEST_F(Legibilidad, BotonesYEncabezadosConSuFuente) {
    fuente_dibujada(hijo("btn_copiar"), F_NB);
    fuente_dibujada(hijo("btn_nueva"), F_NB);
    fuente_dibujada(hijo("lbl_titulo"), F_H);
    fuente_dibujada(hijo("lbl_estado"), F_PEQ);
    fuente_dibujada(tabla()->header(), F_NB);
    fuente_dibujada(tabla(), F_N);

    // The heading is drawn bold, not only set so: its ink is as wide as the bold text, not the regular.
    QHeaderView* h = tabla()->header();
    const QImage img = h->grab().toImage();
    const QRect seccion(h->sectionViewportPosition(0), 0, h->sectionSize(0), h->height());
    const int tinta = ancho_tinta(img, seccion, color(C_CARBON));
    const int negrita = QFontMetrics(fuente(F_NB)).boundingRect(QStringLiteral("Nombre")).width();
    const int normal = QFontMetrics(fuente(F_N)).boundingRect(QStringLiteral("Nombre")).width();
    ASSERT_GT(negrita, normal);
    EXPECT_LT(std::abs(tinta - negrita), std::abs(tinta - normal))
        << tinta << " " << negrita << " " << normal;
}

// The login message wraps within the form and is read whole at both ends.
TEST_F(Legibilidad, MensajeLargoDelLoginSeLeeEntero) {
    ventana->bloquear();
    auto* l = hijo<QLabel>("lbl_mensaje");
    ASSERT_NE(l, nullptr);
    l->setText(QStringLiteral("La bóveda está dañada. Restaura una copia de seguridad"));
    for (const QSize s : {QSize(920, 560), QSize(1080, 680)}) {
        a_tamano(s);
        EXPECT_GE(l->height(), l->heightForWidth(l->width()));
        EXPECT_GT(l->heightForWidth(l->width()), l->fontMetrics().height()); // two lines at least
        entero(l);
    }
}

TEST_F(Legibilidad, LaVentanaLlevaElIconoDelPaquete) {
    const QIcon icono = ventana->windowIcon();
    ASSERT_FALSE(icono.isNull());
    EXPECT_EQ(icono.availableSizes(), (QList<QSize>{{48, 48}, {256, 256}}));
}

// Buttons 6 pixels apart; a button beside an input as high as the input and the editor's buttons in line
// with its inputs; a ghost button on a row of its own colour has an edge.
TEST_F(Legibilidad, BotonesSeparadosYAlineados) {
    const char* abajo[] = {"btn_copiar", "btn_copiar_usuario", "btn_ver", "btn_editar", "btn_borrar"};
    for (std::size_t i = 1; i < std::size(abajo); ++i)
        EXPECT_EQ(hijo(abajo[i])->x() - hijo(abajo[i - 1])->geometry().right() - 1, 6) << abajo[i];

    const auto en = [](Dialogo* d, const char* n) {
        return d->findChild<QWidget*>(QString::fromLatin1(n));
    };
    const auto x_en = [](QWidget* w, QWidget* d) {
        return w->mapTo(d, QPoint(0, 0)).x();
    };
    Vigia editor([&](Dialogo* d) {
        EXPECT_EQ(en(d, "btn_dado")->height(), en(d, "ent_password_e")->height());
        EXPECT_EQ(x_en(en(d, "btn_guardar"), d), x_en(en(d, "ent_nombre"), d));
    });
    ventana->dlg_entrada();
    EXPECT_TRUE(editor.visto());

    Vigia usuarios([&](Dialogo* d) {
        EXPECT_EQ(en(d, "btn_crear_usuario")->height(), en(d, "ent_nuevo_password")->height());
        QWidget* b = en(d, "btn_nueva_pwd_beto");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->grab().toImage().pixelColor(0, b->height() / 2), color(C_DEEP));
        fuente_dibujada(b, F_PEQ); // the rows' small buttons
        fuente_dibujada(en(d, "btn_crear_usuario"), F_NB);
    });
    ventana->dlg_usuarios();
    EXPECT_TRUE(usuarios.visto());
}

struct CasoTamano {
    int ancho, alto;
};

void PrintTo(const CasoTamano& c, std::ostream* os) {
    *os << c.ancho << " x " << c.alto;
}

class LegibilidadTamanos : public Legibilidad, public ::testing::WithParamInterface<CasoTamano> {};

TEST_P(LegibilidadTamanos, PantallaPrincipalEnteraConElAvisoMasLargo) {
    a_tamano({GetParam().ancho, GetParam().alto});
    ASSERT_EQ(ventana->size(), QSize(GetParam().ancho, GetParam().alto));
    auto* estado = dynamic_cast<LineaEstado*>(hijo<QLabel>("lbl_estado"));
    ASSERT_NE(estado, nullptr);
    const QString cuenta = QStringLiteral(" · el portapapeles se borrará en 20 s");
    // A usual name is read whole; a long one is cut in the name only, never in the countdown.
    seleccionar(0);
    QTest::mouseClick(hijo("btn_copiar"), Qt::LeftButton);
    EXPECT_EQ(estado->texto_visible(), QStringLiteral("Contraseña de «banco-sur» copiada") + cuenta);
    EXPECT_LE(estado->fontMetrics().horizontalAdvance(estado->texto_visible()),
              estado->contentsRect().width());
    seleccionar(1);
    QTest::mouseClick(hijo("btn_copiar"), Qt::LeftButton);
    ASSERT_TRUE(estado->text().endsWith(cuenta));
    const QString visto = estado->texto_visible();
    if (estado->fontMetrics().horizontalAdvance(estado->text()) <= estado->contentsRect().width()) {
        EXPECT_EQ(visto, estado->text());
    } else {
        EXPECT_TRUE(visto.startsWith(QStringLiteral("Contraseña de «un proveedor"))) << visto.toStdString();
        EXPECT_TRUE(visto.endsWith(QStringLiteral("…» copiada") + cuenta)) << visto.toStdString();
    }
    EXPECT_LE(estado->fontMetrics().horizontalAdvance(visto), estado->contentsRect().width());

    for (const char* n :
         {"btn_copiar", "btn_copiar_usuario", "btn_ver", "btn_editar", "btn_borrar", "btn_nueva",
          "lbl_usuario", "item_todas", "item_salud", "item_bloquear", "lbl_titulo"})
        entero(hijo(n));
    sin_solape(hijo("lbl_usuario"), hijo("marca"));
    sin_solape(hijo("btn_borrar"), estado);
    sin_solape(hijo("item_todas"), hijo("lbl_usuario"));
    sin_solape(hijo("item_salud"), hijo("lista_categorias"));
    // The status line lies inside the window, its text as high as the font.
    entero(estado);
    EXPECT_GE(estado->contentsRect().height(), estado->fontMetrics().height());

    // Every column inside the list, the last one up to the scroll bar, no horizontal scrolling.
    QTreeView* t = tabla();
    EXPECT_FALSE(t->horizontalScrollBar()->isVisible());
    const int ultima = t->header()->count() - 1;
    EXPECT_EQ(t->header()->sectionViewportPosition(ultima) + t->header()->sectionSize(ultima),
              t->viewport()->width());
    EXPECT_GE(t->header()->sectionSize(ultima),
              t->header()->fontMetrics().horizontalAdvance(QStringLiteral("Modificada")) + 12);
    EXPECT_GE(t->columnWidth(ultima), t->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-31")) + 12);
}

INSTANTIATE_TEST_SUITE_P(Ventana, LegibilidadTamanos,
                         ::testing::Values(CasoTamano{920, 560}, CasoTamano{1080, 680},
                                           CasoTamano{1400, 900}),
                         [](const auto& info) {
                             return std::to_string(info.param.ancho) + "x" + std::to_string(info.param.alto);
                         });

} // namespace
} // namespace zunvela::pruebas
