#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "registro_prueba.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"
#include "ui/barra_lateral.hpp"
#include "ui/kit.hpp"

namespace zunvela::pruebas {
namespace {

class Principal : public VentanaPrueba {
protected:
    // ana (admin), beto and caro; `entradas` created by ana.
    void preparar_con(const std::vector<EntradaBoveda>& entradas) {
        // This store is local to the helper, so the window opened later gets the entries from the
        // data folder and not from this object. The new ids are dropped; tests address entries by
        // row.
        auto alm = preparar(true);
        for (const auto& e : entradas)
            alm->nueva_entrada(e);
    }
    void entrar_como(const QString& usuario, const std::string& pwd) {
        entrar(usuario, QString::fromStdString(pwd));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
    }
    QTreeView* tabla() const { return hijo<QTreeView>("tabla"); }
    // Gives column 0 of the model in model order, so comparisons check sorting as well as content.
    QStringList filas() const {
        QStringList n;
        auto* m = tabla()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            n << m->index(r, 0).data().toString();
        return n;
    }
    void pulsar(const char* nombre) {
        auto* w = hijo(nombre);
        // Ends the helper before a null widget is clicked and names the missing one in the
        // failure.
        ASSERT_NE(w, nullptr) << nombre;
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // visualRect() answers in viewport coordinates, which is why clicks built on this point go to
    // viewport() and not to the tree itself.
    QPoint centro_fila(int fila) const {
        return tabla()->visualRect(tabla()->model()->index(fila, 0)).center();
    }
    void seleccionar(int fila) {
        QTest::mouseClick(tabla()->viewport(), Qt::LeftButton, {}, centro_fila(fila));
    }
    QString estado() const { return texto_de_etiqueta("lbl_estado"); }
};

// Takes the entry by value, so the caller's object stays as it was. The member is added, or
// replaced if entrada() already set it.
EntradaBoveda con(EntradaBoveda e, const std::string& miembro, const std::string& valor) {
    e[miembro] = valor;
    return e;
}

TEST_F(Principal, CategoriaBusquedaYOrdenJuntos) {
    preparar_con({entrada("banco Norte", "x1", Json::array({"*"}), "Bancos"),
                  entrada("Banco Sur", "x2", Json::array({"*"}), "Bancos"),
                  con(entrada("Correo norte", "x3", Json::array({"*"}), "Email"), "notas", ""),
                  con(entrada("álamo", "x4", Json::array({"*"}), "Bancos"), "notas", "cerca del NORTE"),
                  entrada("Zeta", "x5", Json::array({"*"}), "Bancos")});
    abrir_ventana();
    entrar_como("ana", PWD_ANA);
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo"), QStringLiteral("Todas las entradas  ·  5"));

    pulsar("cat_Bancos");
    EXPECT_EQ(ventana->filtro_cat, std::optional<std::string>("Bancos"));
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo"), QStringLiteral("Bancos  ·  4"));
    // Spanish order: an accented initial sorts with its letter, and letter case does not count.
    EXPECT_EQ(filas(), (QStringList{"álamo", "banco Norte", "Banco Sur", "Zeta"}));

    QTest::keyClicks(hijo("ent_buscar"), QStringLiteral("  NorTe"));
    EXPECT_EQ(filas(), (QStringList{"álamo", "banco Norte"}));
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo"), QStringLiteral("Bancos  ·  2"));

    pulsar("item_todas");
    EXPECT_FALSE(ventana->filtro_cat.has_value());
    EXPECT_EQ(filas(), (QStringList{"álamo", "banco Norte", "Correo norte"}));
}

TEST_F(Principal, LosDosAccesosDeAdministradorSoloParaAdministradores) {
    preparar_con({});
    abrir_ventana();
    entrar_como("ana", PWD_ANA);
    EXPECT_EQ(texto_de_etiqueta("lbl_usuario"), QStringLiteral("👤 ana  · admin"));
    EXPECT_NE(hijo("item_usuarios"), nullptr);
    EXPECT_NE(hijo("item_backup"), nullptr);
    EXPECT_NE(hijo("item_actividad"), nullptr);

    // The same window goes from an administrator to a normal user, so items left over from ana's
    // session would show up here.
    ventana->bloquear();
    entrar_como("beto", PWD_BETO);
    EXPECT_EQ(texto_de_etiqueta("lbl_usuario"), QStringLiteral("👤 beto"));
    EXPECT_EQ(hijo("item_usuarios"), nullptr);
    EXPECT_EQ(hijo("item_backup"), nullptr);
    EXPECT_EQ(hijo("item_actividad"), nullptr);
    // The items for everyone must be found, which shows that the nulls above do not come from a
    // missing side bar.
    for (const char* n :
         {"item_salud", "item_generador", "item_importar", "item_exportar", "item_ajustes", "item_bloquear"})
        EXPECT_NE(hijo(n), nullptr) << n;
}

TEST_F(Principal, BovedaVaciaYNadaSeleccionado) {
    preparar_con({});
    abrir_ventana();
    entrar_como("ana", PWD_ANA);
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo"), QStringLiteral("Todas las entradas  ·  0"));
    for (const char* b : {"btn_ver", "btn_editar", "btn_copiar", "btn_copiar_usuario", "btn_borrar"}) {
        // Cleared before each press; otherwise the hint left by the previous button would satisfy
        // the check for this one.
        ventana->lbl_estado->clear();
        pulsar(b);
        EXPECT_EQ(estado(), QStringLiteral("Selecciona una entrada primero")) << b;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << b;
    }
    EXPECT_TRUE(cajas.llamadas.empty());
}

// An empty list says why: nothing in the vault yet, or nothing that matches.
TEST_F(Principal, ListaVaciaDiceElPorQue) {
    preparar_con({});
    abrir_ventana();
    entrar_como("ana", PWD_ANA);
    auto* aviso = hijo<QLabel>("lbl_lista_vacia");
    ASSERT_NE(aviso, nullptr);
    EXPECT_TRUE(aviso->isVisible());
    EXPECT_EQ(aviso->text(),
              QStringLiteral("Aún no hay entradas. Pulsa «+ Nueva entrada» para añadir la primera."));
    EXPECT_EQ(aviso->parentWidget(), tabla()->viewport());

    // Added directly to the window's store, without the editor, so the test asks for the repaint
    // itself.
    ventana->alm->nueva_entrada(entrada("Banco", "p1", Json::array({"*"}), "Bancos"));
    ventana->_pintar_lista();
    EXPECT_FALSE(aviso->isVisible());
    hijo<QLineEdit>("ent_buscar")->setText(QStringLiteral("nada así"));
    EXPECT_TRUE(aviso->isVisible());
    EXPECT_EQ(aviso->text(), QStringLiteral("Ninguna entrada coincide"));
    hijo<QLineEdit>("ent_buscar")->clear();
    EXPECT_FALSE(aviso->isVisible());
    // The one entry is in Bancos, so this category is empty although the vault is not: the text
    // must be the one for no match.
    ventana->_filtrar(std::string("Email"));
    // Looked up again, so the check holds whether or not _filtrar() builds the list anew.
    aviso = hijo<QLabel>("lbl_lista_vacia");
    ASSERT_NE(aviso, nullptr);
    EXPECT_TRUE(aviso->isVisible());
    EXPECT_EQ(aviso->text(), QStringLiteral("Ninguna entrada coincide"));
}

TEST_F(Principal, EliminarPreguntaYRespetaLaRespuesta) {
    preparar_con({entrada("Uno", "p1"), entrada("Dos", "p2")});
    abrir_ventana();
    entrar_como("ana", PWD_ANA);
    seleccionar(0); // "Dos"
    cajas.respuestas.push_back(false);
    pulsar("btn_borrar");
    ASSERT_EQ(cajas.llamadas.size(), 1u);
    EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::pregunta);
    EXPECT_EQ(cajas.llamadas[0].texto,
              QStringLiteral("¿Mover «Dos» a la papelera?\nSe eliminará del todo a los 30 días."));
    EXPECT_EQ(cajas.llamadas[0].defecto, mensajes::Defecto::no);
    // Sorted by name, not by creation: "Dos" was added second but is row 0.
    EXPECT_EQ(filas(), (QStringList{"Dos", "Uno"}));
    EXPECT_EQ(estado(), QString());

    seleccionar(0);
    cajas.respuestas.push_back(true);
    pulsar("btn_borrar");
    EXPECT_EQ(filas(), (QStringList{"Uno"}));
    EXPECT_EQ(estado(), QStringLiteral("Entrada eliminada"));
    // The deleted entry must leave "entradas" in the vault data too, not just the visible rows.
    EXPECT_EQ(ventana->alm->boveda()["entradas"].size(), 1u);
}

// A real question box: Enter alone keeps the entry.
TEST_F(Principal, IntroEnLaPreguntaDeEliminarNoElimina) {
    preparar_con({entrada("Uno", "p1")});
    abrir_ventana();
    entrar_como("ana", PWD_ANA);
    seleccionar(0);
    // Detaches the recorder, so the press below opens a real QMessageBox with its own default
    // button and key handling.
    mensajes::activar_prueba(nullptr);
    bool visto = false;
    QString por_defecto;
    QTimer vigia;
    vigia.setInterval(10);
    // The click on "btn_borrar" does not return while the modal box is open, so the test acts on
    // the box from a timer that runs inside the box's event loop.
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caja || !caja->isVisible())
            return;
        // Stopped at the first visible box, so Enter is sent once.
        vigia.stop();
        visto = true;
        por_defecto = caja->defaultButton() ? caja->defaultButton()->text() : QString();
        QTest::keyClick(caja, Qt::Key_Return);
        // Closes the box if Enter did not, as the test would otherwise hang. The QPointer turns
        // null if the box is destroyed within the 200 ms, and passing the box as context drops the
        // call in that case.
        QTimer::singleShot(200, caja, [caja = QPointer<QMessageBox>(caja)] {
            if (caja && caja->isVisible())
                caja->reject();
        });
    });
    // Must run before the press, which blocks until the box closes.
    vigia.start();
    pulsar("btn_borrar");
    reiniciar_mensajes();
    EXPECT_TRUE(visto);
    EXPECT_EQ(por_defecto, QStringLiteral("No"));
    EXPECT_EQ(filas(), (QStringList{"Uno"}));
    EXPECT_EQ(ventana->alm->boveda()["entradas"].size(), 1u);
}

TEST_F(Principal, CopiarContrasenaYUsuarioConSusAvisos) {
    preparar_con({entrada("Banco", "s3cr3t-Banco")});
    abrir_ventana();
    entrar_como("ana", PWD_ANA);
    seleccionar(0);
    pulsar("btn_copiar");
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("s3cr3t-Banco"));
    EXPECT_EQ(estado(), QStringLiteral("Contraseña de «Banco» copiada · el portapapeles se borrará en 20 s"));
    EXPECT_EQ(ultimo_evento(*ventana->alm), "ana password_copiada Banco ");
    // The user name is no secret: its copy is not recorded.
    const auto eventos = lineas_de_actividad(*ventana->alm);
    pulsar("btn_copiar_usuario");
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Banco@ejemplo.es"));
    EXPECT_EQ(estado(), QStringLiteral("Usuario de «Banco» copiado · el portapapeles se borrará en 20 s"));
    // Compares the whole activity log with the one read before the press, so an added line of any
    // kind fails the test.
    EXPECT_EQ(lineas_de_actividad(*ventana->alm), eventos);
    sin_secretos_en_registro(*ventana->alm, {"s3cr3t-Banco", PWD_ANA});
}

// The category and the search text belong to the window and not to the session: they stay through
// a lock and apply to whoever logs in next.
TEST_F(Principal, FiltroYBusquedaSobrevivenAlBloqueoYAOtroUsuario) {
    preparar_con({entrada("Correo uno", "p", Json::array({"*"}), "Email"),
                  entrada("Correo dos", "p", Json::array({"ana"}), "Email"),
                  entrada("Otro correo", "p", Json::array({"*"}), "Otros")});
    abrir_ventana();
    entrar_como("ana", PWD_ANA);
    pulsar("cat_Email");
    QTest::keyClicks(hijo("ent_buscar"), QStringLiteral("correo"));
    // "Otro correo" matches the text but is in Otros, so two rows remain of three.
    EXPECT_EQ(filas().size(), 2);

    pulsar("item_bloquear");
    ASSERT_NE(hijo("pantalla_login"), nullptr);
    entrar_como("beto", PWD_BETO);
    EXPECT_EQ(hijo<QLineEdit>("ent_buscar")->text(), QStringLiteral("correo"));
    // beto does not see the entry limited to ana.
    EXPECT_EQ(filas(), (QStringList{"Correo uno"}));
    EXPECT_EQ(texto_de_etiqueta("lbl_titulo"), QStringLiteral("Email  ·  1"));
}

TEST_F(Principal, MenuContextualSeleccionaLaFilaBajoElPuntero) {
    preparar_con({entrada("Alfa", "pa"), entrada("Beta", "pb")});
    abrir_ventana();
    entrar_como("ana", PWD_ANA);
    // Row 0 is selected first, so that getting Beta's data below proves the menu moved the
    // selection to row 1.
    seleccionar(0);

    ventana->_menu_ctx(centro_fila(1));
    auto* menu = hijo<QMenu>("menu_ctx");
    ASSERT_NE(menu, nullptr);
    QStringList textos;
    for (QAction* a : menu->actions())
        textos << (a->isSeparator() ? QStringLiteral("—") : a->text());
    EXPECT_EQ(textos, (QStringList{"📋 Copiar contraseña", "👤 Copiar usuario", "👁 Ver detalles", "—",
                                   "✏ Editar", "🗑 Eliminar"}));
    // Index 1 is "Copiar usuario" in the list checked above.
    menu->actions()[1]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Beta@ejemplo.es"));
    menu->close();

    // Below the last row: the previous selection stays.
    ventana->_menu_ctx(QPoint(10, tabla()->viewport()->height() - 2));
    // The first menu may still be a child of the window after close(), so the last one with this
    // name is taken.
    menu = ventana->findChildren<QMenu*>(QStringLiteral("menu_ctx")).last();
    // "pb" is Beta's password: the selection made by the first menu holds, not the earlier click
    // on Alfa.
    menu->actions()[0]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("pb"));
    menu->close();
}

TEST_F(Principal, DobleClicAbreElEditorNoElDetalle) {
    preparar_con({entrada("Alfa", "pa")});
    abrir_ventana();
    entrar_como("ana", PWD_ANA);
    QString titulo;
    // Set up before the clicks, because the editor may open while they are being delivered. The
    // title is copied while the dialog exists and tells the editor apart from the detail view.
    Vigia vigia([&](Dialogo* d) { titulo = d->windowTitle(); });
    // A double click is a press, a release, then the second press reported as a double click.
    QTest::mousePress(tabla()->viewport(), Qt::LeftButton, {}, centro_fila(0));
    QTest::mouseRelease(tabla()->viewport(), Qt::LeftButton, {}, centro_fila(0));
    QTest::mouseDClick(tabla()->viewport(), Qt::LeftButton, {}, centro_fila(0));
    // The double click may be delivered from the event loop: wait for the editor to have been seen.
    for (int i = 0; i < 300 && !vigia.visto(); ++i)
        QTest::qWait(10);
    EXPECT_TRUE(vigia.visto());
    EXPECT_EQ(titulo, QStringLiteral("Editar entrada"));
}

} // namespace
} // namespace zunvela::pruebas
