// What a screen reader gets through QAccessible: no keyboard trap, every notice spoken, fields named by their
// captions, the state of toggles, and where the focus goes. The same over the real bus: tests/accesible/.

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/entorno_prueba.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"
#include "ui/accesibilidad.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;

template <class T = QWidget> T* en(QWidget* raiz, const char* nombre) {
    auto* w = raiz->findChild<T*>(QString::fromUtf8(nombre));
    EXPECT_NE(w, nullptr) << nombre;
    return w;
}

QAccessibleInterface* descripcion(QObject* o) {
    return QAccessible::queryAccessibleInterface(o);
}

// What a screen reader is told, as it is told: each event with the role and name of its object then.
struct Suceso {
    QAccessible::Event tipo;
    QAccessible::Role rol;
    QString nombre;
};
std::vector<Suceso>* g_sucesos = nullptr;
void anotar(QAccessibleEvent* e) {
    QAccessibleInterface* i = e->accessibleInterface();
    if (g_sucesos && i)
        g_sucesos->push_back({e->type(), i->role(), i->text(QAccessible::Name)});
}

// Records every accessibility event while it lives.
class Oyente {
public:
    Oyente() {
        g_sucesos = &sucesos_;
        QAccessible::installUpdateHandler(anotar);
    }
    ~Oyente() {
        QAccessible::installUpdateHandler(nullptr);
        g_sucesos = nullptr;
    }
    Oyente(const Oyente&) = delete;
    Oyente& operator=(const Oyente&) = delete;
    // The notices announced, in order: a notification shown with that name.
    QStringList avisos() const {
        QStringList r;
        for (const Suceso& s : sucesos_)
            if (s.tipo == QAccessible::ObjectShow && s.rol == QAccessible::Notification)
                r << s.nombre;
        return r;
    }
    void olvidar() { sucesos_.clear(); }

private:
    std::vector<Suceso> sucesos_;
};

// The label a relation names as the caption of `w`, "" without one.
QString rotulo_de(QWidget* w) {
    QAccessibleInterface* i = descripcion(w);
    if (!i)
        return {};
    for (const auto& [otra, relacion] : i->relations(QAccessible::Label))
        if (relacion & QAccessible::Label)
            return otra->text(QAccessible::Name);
    return {};
}

class Accesible : public VentanaPrueba {
protected:
    // ana (admin), beto and caro; "Alfa", "Beta" and "Gamma" open to all.
    void abrir_con_entradas() {
        ventana.reset();
        auto alm = preparar(true);
        for (const char* n : {"Alfa", "Beta", "Gamma"})
            alm->nueva_entrada(entrada(n, std::string("clave-") + n));
        alm.reset();
        abrir_ventana();
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
    }
    QTreeView* tabla() const { return hijo<QTreeView>("tabla"); }
    void elegir(int fila) const { tabla()->setCurrentIndex(tabla()->model()->index(fila, 0)); }
    QString fila_actual() const { return tabla()->currentIndex().siblingAtColumn(0).data().toString(); }
};

// Qt passes on accessibility events only while a screen reader may listen: on X11 with the accessibility bus
// (the ctest accesible_bus_avisos starts one). Offscreen there is none, and these cases wait for that run.
class AvisosAccesibles : public Accesible {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
            GTEST_SKIP() << "fuera de pantalla no hay bus de accesibilidad: se prueba bajo X11 con él";
        if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000))
            OMITIR_O_FALLAR("la accesibilidad de Qt no se activa: ¿sin bus de accesibilidad?");
    }
};

// ---------------------------------------------------------------------------------------------------------------
// No keyboard trap

TEST_F(Accesible, ElTabuladorSaleDeLaVistaPreviaDeLaImportacion) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    cajas.archivos.push_back(QString::fromStdString((fs::path(ZUNVELA_FIXTURES) / "keepassxc.csv").string()));
    bool visto = false;
    Vigia v(
        [&](Dialogo* d) {
            visto = true;
            auto* tabla = en<QTableWidget>(d, "tbl_vista");
            ASSERT_TRUE(QTest::qWaitFor([tabla] { return tabla->rowCount() > 0; }, 5000));
            const struct {
                Qt::Key tecla;
                Qt::KeyboardModifiers mods;
            } teclas[] = {{Qt::Key_Tab, Qt::NoModifier},
                          {Qt::Key_Backtab, Qt::ShiftModifier},
                          {Qt::Key_Tab, Qt::ControlModifier},
                          {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}};
            for (const auto& t : teclas) {
                SCOPED_TRACE(QKeySequence(t.tecla | t.mods).toString().toStdString());
                tabla->setFocus(Qt::TabFocusReason);
                tabla->setCurrentCell(0, 1);
                ASSERT_EQ(d->focusWidget(), tabla);
                QTest::keyClick(tabla, t.tecla, t.mods);
                EXPECT_NE(d->focusWidget(), tabla);
            }
            // And so for every list and table there.
            for (QAbstractItemView* vista : d->findChildren<QAbstractItemView*>()) {
                if (vista->isVisible() && vista->focusPolicy() != Qt::NoFocus) {
                    EXPECT_FALSE(vista->tabKeyNavigation()) << vista->objectName().toStdString();
                }
            }
        },
        [](Dialogo* d) { return d->objectName() == QStringLiteral("dlg_importar"); });
    ventana->dlg_importar();
    EXPECT_TRUE(visto);
    for (QAbstractItemView* vista : ventana->findChildren<QAbstractItemView*>()) {
        EXPECT_FALSE(vista->tabKeyNavigation()) << vista->objectName().toStdString();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Notices

TEST_F(AvisosAccesibles, CadaAvisoSeAnunciaComoNotificacion) {
    preparar();
    abrir_ventana();
    Oyente oyente;
    entrar(QStringLiteral("ana"), QStringLiteral("no-es-la-clave"));
    EXPECT_EQ(oyente.avisos(), QStringList{QStringLiteral("Usuario o contraseña incorrectos (1/5)")});

    oyente.olvidar();
    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    EXPECT_EQ(oyente.avisos(), QStringList{QStringLiteral("Todas las entradas  ·  0")});
    ventana->alm->nueva_entrada(entrada("Alfa", "clave-alfa"));
    ventana->alm->nueva_entrada(entrada("Beta", "clave-beta"));
    ventana->pantalla_principal();

    const struct {
        const char* nombre;
        std::function<void()> hacer;
        QStringList esperados;
    } casos[] = {
        {"copia",
         [&] {
             elegir(0);
             QTest::mouseClick(hijo<QPushButton>("btn_copiar"), Qt::LeftButton);
         },
         {QStringLiteral("Contraseña de «Alfa» copiada · el portapapeles se borrará en 20 s")}},
        {"portapapeles borrado",
         [&] { ejecutar_pendientes(20000); },
         {QStringLiteral("Portapapeles borrado")}},
        {"búsqueda",
         [&] { hijo<QLineEdit>("ent_buscar")->setText(QStringLiteral("bet")); },
         {QStringLiteral("Todas las entradas  ·  1")}},
        {"eliminada",
         [&] {
             hijo<QLineEdit>("ent_buscar")->clear();
             oyente.olvidar();
             elegir(1);
             cajas.respuestas.push_back(true);
             QTest::mouseClick(hijo<QPushButton>("btn_borrar"), Qt::LeftButton);
         },
         {QStringLiteral("Todas las entradas  ·  1"), QStringLiteral("Entrada eliminada")}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        oyente.olvidar();
        c.hacer();
        EXPECT_EQ(oyente.avisos(), c.esperados);
    }

    // The status line is where a screen reader looks for the last one.
    QAccessibleInterface* linea = descripcion(hijo("lbl_estado"));
    EXPECT_EQ(linea->role(), QAccessible::StatusBar);
    EXPECT_EQ(linea->text(QAccessible::Name), QStringLiteral("Entrada eliminada"));
    // Cleared, it says nothing more.
    oyente.olvidar();
    ejecutar_pendientes(BLANQUEO_MS);
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"), QString());
    EXPECT_EQ(oyente.avisos(), QStringList());
}

TEST_F(AvisosAccesibles, LaFortalezaSeAnunciaCuandoCambiaYElResumenDeLaImportacion) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    {
        Oyente oyente;
        QStringList avisos;
        Vigia v([&](Dialogo* d) {
            auto* pwd = en<QLineEdit>(d, "ent_password_e");
            pwd->setFocus();
            QTest::keyClicks(pwd, QStringLiteral("abc"));
            QTest::keyClicks(pwd, QStringLiteral("Xy9$kWq@5nBvLm"));
            avisos = oyente.avisos();
            cajas.respuestas.push_back(true);
        });
        ventana->dlg_entrada();
        // One notice per level reached, not one per key; the password itself is never among them.
        ASSERT_FALSE(avisos.isEmpty());
        EXPECT_EQ(avisos.back(), QStringLiteral("Fuerte"));
        EXPECT_EQ(avisos.removeDuplicates(), 0);
        for (const QString& a : avisos)
            EXPECT_FALSE(a.contains(QStringLiteral("kWq"))) << a.toStdString();
    }
    {
        Oyente oyente;
        QString resumen;
        cajas.archivos.push_back(
            QString::fromStdString((fs::path(ZUNVELA_FIXTURES) / "keepassxc.csv").string()));
        Vigia v(
            [&](Dialogo* d) {
                ASSERT_TRUE(QTest::qWaitFor(
                    [d] { return !en<QLabel>(d, "lbl_resumen")->text().startsWith("Leyendo"); }, 5000));
                resumen = en<QLabel>(d, "lbl_resumen")->text();
            },
            [](Dialogo* d) { return d->objectName() == QStringLiteral("dlg_importar"); });
        ventana->dlg_importar();
        ASSERT_TRUE(resumen.startsWith(QStringLiteral("Formato detectado")));
        EXPECT_TRUE(oyente.avisos().contains(resumen));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Names, roles and relations

TEST_F(Accesible, LosDesplegablesSeLlamanPorSuRotulo) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    struct Campo {
        const char* nombre;
        QString rotulo;
        QString accesible = {}; // the caption's, when empty
    };
    const auto comprobar = [](Dialogo* d, std::vector<Campo> esperados) {
        for (const Campo& c : esperados) {
            SCOPED_TRACE(c.nombre);
            auto* w = en(d, c.nombre);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(rotulo_de(w), c.rotulo);
            EXPECT_EQ(w->accessibleName(), c.accesible.isEmpty() ? c.rotulo : c.accesible);
        }
    };
    {
        Vigia v([&](Dialogo* d) {
            comprobar(d,
                      {{"cmb_categoria", QStringLiteral("Categoría")},
                       {"ent_nombre", QStringLiteral("Nombre *"), QStringLiteral("Nombre (obligatorio)")}});
            // The caption's label, not only the name: the relation points at the label on the screen.
            auto* cmb = en<QComboBox>(d, "cmb_categoria");
            QList<QLabel*> rotulos;
            for (QLabel* l : d->findChildren<QLabel*>())
                if (l->buddy() == cmb)
                    rotulos << l;
            ASSERT_EQ(rotulos.size(), 1);
            EXPECT_TRUE(rotulos[0]->isVisible());
            EXPECT_EQ(rotulos[0]->text(), QStringLiteral("Categoría"));
        });
        ventana->dlg_entrada();
        EXPECT_TRUE(v.visto());
    }
    {
        Vigia v([&](Dialogo* d) { comprobar(d, {{"cmb_rol", QStringLiteral("Rol del usuario nuevo")}}); });
        ventana->dlg_usuarios();
        EXPECT_TRUE(v.visto());
    }
    {
        cajas.archivos.push_back(
            QString::fromStdString((fs::path(ZUNVELA_FIXTURES) / "keepassxc.csv").string()));
        Vigia v(
            [&](Dialogo* d) {
                comprobar(d, {{"cmb_formato", QStringLiteral("Formato")},
                              {"cmb_delimitador", QStringLiteral("Separador")},
                              {"cmb_codificacion", QStringLiteral("Codificación")}});
            },
            [](Dialogo* d) { return d->objectName() == QStringLiteral("dlg_importar"); });
        ventana->dlg_importar();
        EXPECT_TRUE(v.visto());
    }
}

TEST_F(Accesible, LaVentanaEsUnMarcoYLasContrasenasMaestrasNoSeLeen) {
    preparar();
    abrir_ventana();
    EXPECT_EQ(descripcion(ventana.get())->role(), QAccessible::Window);
    auto* p = hijo<QLineEdit>("ent_password");
    p->setText(QStringLiteral("Secreta-123"));
    QAccessibleInterface* i = descripcion(p);
    EXPECT_FALSE(i->text(QAccessible::Value).contains(QStringLiteral("Secreta")));
    EXPECT_EQ(i->textInterface(), nullptr);
    EXPECT_TRUE(i->state().passwordEdit);
}

TEST_F(Accesible, ElDetalleLeeCadaRotuloAntesQueSuValorYElOjoTieneEstado) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    Vigia v([&](Dialogo* d) {
        // The order a screen reader walks: each caption's next sibling is its value.
        for (const char* clave : {"usuario", "url", "categoria", "password"}) {
            SCOPED_TRACE(clave);
            QAccessibleInterface* cap = descripcion(en(d, (std::string("lbl_cap_") + clave).c_str()));
            QAccessibleInterface* valor = descripcion(en(d, (std::string("lbl_valor_") + clave).c_str()));
            ASSERT_TRUE(cap && valor && cap->parent());
            EXPECT_EQ(cap->parent()->indexOfChild(valor), cap->parent()->indexOfChild(cap) + 1);
        }
        auto* ojo = en<QPushButton>(d, "btn_mostrar");
        QAccessibleInterface* i = descripcion(ojo);
        EXPECT_TRUE(i->state().checkable);
        EXPECT_FALSE(i->state().checked);
        QTest::mouseClick(ojo, Qt::LeftButton);
        EXPECT_TRUE(i->state().checked);
        EXPECT_EQ(en<QLabel>(d, "lbl_valor_password")->text(), QStringLiteral("clave-Alfa"));
        QTest::keyClick(ojo, Qt::Key_Space);
        EXPECT_FALSE(i->state().checked);
        EXPECT_NE(en<QLabel>(d, "lbl_valor_password")->text(), QStringLiteral("clave-Alfa"));
    });
    ventana->dlg_ver(ventana->alm->boveda()["entradas"][0]);
    EXPECT_TRUE(v.visto());
}

TEST_F(Accesible, LaListaDeAccesoDiceQueSeleccionarDejaVer) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    Vigia v([&](Dialogo* d) {
        auto* lista = en<QListWidget>(d, "lst_acceso");
        EXPECT_TRUE(
            descripcion(lista)->text(QAccessible::Description).contains(QStringLiteral("ver la entrada")));
    });
    ventana->dlg_entrada();
    EXPECT_TRUE(v.visto());
}

// ---------------------------------------------------------------------------------------------------------------
// Where the focus goes

TEST_F(Accesible, TrasEliminarLaFilaSiguienteEsLaActual) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    const struct {
        int fila;
        QString queda;
    } casos[] = {{0, QStringLiteral("Beta")}, {1, QStringLiteral("Beta")}}; // the middle one, then the last
    for (const auto& c : casos) {
        elegir(c.fila);
        tabla()->setFocus(Qt::TabFocusReason);
        cajas.respuestas.push_back(true);
        QTest::keyClick(tabla(), Qt::Key_Delete);
        EXPECT_EQ(fila_actual(), c.queda);
        EXPECT_EQ(QApplication::focusWidget(), tabla());
        // The screen reader's cell is that row's, not one of a row gone.
        QAccessibleInterface* foco = descripcion(tabla())->focusChild();
        ASSERT_NE(foco, nullptr);
        EXPECT_EQ(foco->text(QAccessible::Name), c.queda);
    }
}

TEST_F(Accesible, ElegirLaPapeleraOUnaCategoriaLlevaElFocoALaLista) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    const struct {
        const char* item;
        const char* lista;
    } casos[] = {{"item_papelera", "tabla_papelera"}, {"item_todas", "tabla"}, {"item_cat_Email", "tabla"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.item);
        QWidget* item = hijo(c.item);
        ASSERT_NE(item, nullptr);
        item->setFocus(Qt::TabFocusReason);
        QTest::keyClick(item, Qt::Key_Return);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(c.lista));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Escape in a new entry

TEST_F(Accesible, EscapeEnUnaEntradaNuevaEscritaPregunta) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_entradas());
    const struct {
        const char* nombre;
        const char* campo; // typed into; none: nothing typed
        bool respuesta;
        bool pregunta, cerrado;
    } casos[] = {
        {"sin escribir", nullptr, false, false, true},
        {"escrita, se queda", "ent_usuario_e", false, true, false},
        {"escrita, se descarta", "txt_notas", true, true, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        cajas.llamadas.clear();
        cajas.respuestas.clear();
        cajas.respuestas.push_back(c.respuesta);
        bool cerrado = false;
        Vigia v([&](Dialogo* d) {
            QWidget* f = d->focusWidget();
            if (c.campo) {
                f = en(d, c.campo);
                f->setFocus();
                QTest::keyClicks(f, QStringLiteral("algo"));
            }
            QTest::keyClick(f, Qt::Key_Escape);
            cerrado = !d->isVisible();
        });
        ventana->dlg_entrada();
        EXPECT_EQ(cerrado, c.cerrado);
        EXPECT_EQ(cajas.llamadas.size(), c.pregunta ? 1u : 0u);
    }
    EXPECT_EQ(ventana->alm->entradas_visibles().size(), 3u);
}

} // namespace
} // namespace zunvela::pruebas
