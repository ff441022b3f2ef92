// One-time codes on screen: the editor takes the secret (typed, pasted or read from a QR code), the details
// show the code of the store's clock and copy it, and the list copies it; every copy by the copy rule and in
// the activity record. The clock stands at RFC 6238 times, so the codes are the RFC's published ones.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <string>

#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>

#include "registro_prueba.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"

namespace zunvela::pruebas {
namespace {

// RFC 6238's SHA-1 key, "12345678901234567890", in Base32.
const std::string URI_RFC = "otpauth://totp/Banco:caja?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8";
const Instante T_1234567890{std::chrono::seconds(1234567890)}; // "89005924", 30 s left
const Instante T_2000000000{std::chrono::seconds(2000000000)}; // "69279037", 10 s left

QImage imagen_qr(const std::string& texto) {
    const ZXing::BitMatrix m =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(texto, 0, 0);
    constexpr int ESCALA = 4;
    QImage img(m.width() * ESCALA, m.height() * ESCALA, QImage::Format_Grayscale8);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, m.get(x / ESCALA, y / ESCALA) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return img;
}

class CodigoTotp : public VentanaPrueba {
protected:
    // "Banco" with the RFC secret beside its password, opened by ana at `cuando`.
    void abrir_con_banco(Instante cuando) {
        *instante = cuando;
        auto alm = preparar();
        EntradaBoveda banco = entrada("Banco", "Clave-del-banco-1");
        banco["totp"] = URI_RFC;
        banco_ = alm->nueva_entrada(banco);
        alm->nueva_entrada(entrada("Sin codigo", "Clave-sin-2"));
        alm.reset();
        abrir_ventana();
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        ASSERT_TRUE(ventana->alm->desbloqueado());
    }

    EntradaBoveda la_entrada(const std::string& id) const {
        for (const EntradaBoveda& e : ventana->alm->boveda()["entradas"])
            if (texto_de(e, "id") == id)
                return e;
        return Json::object();
    }

    // The clipboard holds `codigo` marked as secret; the status says so; the clearing waits; the record has
    // it.
    void copiado(const QString& codigo, const QString& aviso) {
        const QMimeData* datos = QApplication::clipboard()->mimeData();
        ASSERT_NE(datos, nullptr);
        EXPECT_EQ(datos->text(), codigo);
        EXPECT_EQ(datos->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
        EXPECT_EQ(texto_de_etiqueta("lbl_estado"),
                  aviso + QStringLiteral(" · el portapapeles se borrará en 20 s"));
        ASSERT_EQ(pendientes_de(20000), 1);
        ejecutar_pendientes(20000);
        EXPECT_EQ(QApplication::clipboard()->text(), QString());
        ventana->alm->esperar_registro();
        EXPECT_EQ(ultimo_evento(*ventana->alm), "ana codigo_copiado Banco ");
        sin_secretos_en_registro(*ventana->alm, {"GEZDGNBVGY3TQOJQ", codigo.toStdString()});
    }

    void seleccionar(const QString& nombre) {
        auto* tabla = hijo<QTreeView>("tabla");
        ASSERT_NE(tabla, nullptr);
        for (int r = 0; r < tabla->model()->rowCount(); ++r)
            if (tabla->model()->index(r, 0).data().toString() == nombre)
                tabla->setCurrentIndex(tabla->model()->index(r, 0));
    }

    std::string banco_;
};

TEST_F(CodigoTotp, ElDetalleMuestraElCodigoDelRelojLoSigueYLoCopia) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_banco(T_1234567890));
    QApplication::clipboard()->clear();
    bool cerrado = false;
    Vigia vigia([&](Dialogo* d) {
        auto* codigo = d->findChild<QLabel*>(QStringLiteral("lbl_codigo"));
        auto* segundos = d->findChild<QLabel*>(QStringLiteral("lbl_codigo_segundos"));
        ASSERT_TRUE(codigo && segundos);
        EXPECT_EQ(codigo->text(), QStringLiteral("8900 5924"));
        EXPECT_EQ(segundos->text(), QStringLiteral("cambia en 30 s"));
        // The secret itself is nowhere in the dialog.
        for (const QLabel* l : d->findChildren<QLabel*>())
            EXPECT_FALSE(l->text().contains(QStringLiteral("GEZD"))) << l->objectName().toStdString();
        // The clock jumps years ahead (a laptop woken, a wrong time put right): the next tick shows that
        // time's code.
        *instante = T_2000000000;
        QTRY_COMPARE_WITH_TIMEOUT(codigo->text(), QStringLiteral("6927 9037"), 3000);
        EXPECT_EQ(segundos->text(), QStringLiteral("cambia en 10 s"));
        auto* copiar = d->findChild<QPushButton*>(QStringLiteral("btn_copiar_codigo"));
        ASSERT_NE(copiar, nullptr);
        QTest::mouseClick(copiar, Qt::LeftButton);
        cerrado = !d->isVisible();
    });
    ventana->dlg_ver(la_entrada(banco_));
    ASSERT_TRUE(vigia.visto());
    EXPECT_TRUE(cerrado);
    copiado(QStringLiteral("69279037"), QStringLiteral("Código de «Banco» copiado"));
}

TEST_F(CodigoTotp, LaListaCopiaElCodigoConElMenuYConElAtajo) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_banco(T_1234567890));
    ASSERT_NO_FATAL_FAILURE(seleccionar(QStringLiteral("Sin codigo")));
    auto* tabla = hijo<QTreeView>("tabla");
    ventana->_menu_ctx(tabla->visualRect(tabla->currentIndex()).center());
    QMenu* menu = ventana->findChildren<QMenu*>(QStringLiteral("menu_ctx")).last();
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("acc_copiar_codigo")), nullptr);
    menu->close();
    QTest::keyClick(tabla, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"), QStringLiteral("«Sin codigo» no tiene código de un solo uso"));

    ASSERT_NO_FATAL_FAILURE(seleccionar(QStringLiteral("Banco")));
    ventana->_menu_ctx(tabla->visualRect(tabla->currentIndex()).center());
    menu = ventana->findChildren<QMenu*>(QStringLiteral("menu_ctx")).last();
    QAction* accion = menu->findChild<QAction*>(QStringLiteral("acc_copiar_codigo"));
    ASSERT_NE(accion, nullptr);
    EXPECT_EQ(accion->text(), QStringLiteral("🔢 Copiar código"));
    accion->trigger();
    menu->close();
    ASSERT_NO_FATAL_FAILURE(copiado(QStringLiteral("89005924"), QStringLiteral("Código de «Banco» copiado")));

    // From the search field, on what the search left selected.
    auto* buscar = hijo<QLineEdit>("ent_buscar");
    ASSERT_NE(buscar, nullptr);
    QTest::keyClicks(buscar, QStringLiteral("ban"));
    QTest::keyClick(buscar, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    copiado(QStringLiteral("89005924"), QStringLiteral("Código de «Banco» copiado"));
}

TEST_F(CodigoTotp, ElEditorTomaElSecretoOcultoYRechazaUnoMalo) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_banco(T_2000000000));
    Vigia vigia([&](Dialogo* d) {
        auto* totp = d->findChild<QLineEdit*>(QStringLiteral("ent_totp"));
        ASSERT_NE(totp, nullptr);
        EXPECT_EQ(totp->echoMode(), QLineEdit::Password);
        d->findChild<QLineEdit*>(QStringLiteral("ent_nombre"))->setText(QStringLiteral("Hosting"));
        d->findChild<QLineEdit*>(QStringLiteral("ent_password_e"))
            ->setText(QStringLiteral("Clave-hosting-3"));
        totp->setText(QStringLiteral("otpauth://totp/X?secret=GEZDGNBVGY3TQOJQ&digits=7"));
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btn_guardar")), Qt::LeftButton);
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(cajas.llamadas.size(), 1u);
        EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::aviso);
        EXPECT_EQ(
            cajas.llamadas[0].texto,
            QStringLiteral("El secreto del código no es válido. El código tiene que tener 6 u 8 cifras."));
        // Pasted as a bare secret, in groups and lower case.
        totp->clear();
        totp->setFocus();
        QApplication::clipboard()->setText(QStringLiteral("gezd gnbv gy3t qojq gezd gnbv gy3t qojq"));
        QTest::keyClick(totp, Qt::Key_V, Qt::ControlModifier);
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btn_guardar")), Qt::LeftButton);
        EXPECT_FALSE(d->isVisible());
    });
    ventana->dlg_entrada();
    ASSERT_TRUE(vigia.visto());
    const auto visibles = ventana->alm->entradas_visibles();
    const auto it = std::find_if(visibles.begin(), visibles.end(),
                                 [](const EntradaBoveda* e) { return texto_de(*e, "nombre") == "Hosting"; });
    ASSERT_NE(it, visibles.end());
    EXPECT_EQ(texto_de(**it, "totp"), "gezd gnbv gy3t qojq gezd gnbv gy3t qojq");
    // Its details show the RFC's code in six digits: the last six of "69279037".
    QString visto;
    Vigia detalle([&](Dialogo* d) {
        if (auto* l = d->findChild<QLabel*>(QStringLiteral("lbl_codigo")))
            visto = l->text();
    });
    ventana->dlg_ver(**it);
    EXPECT_EQ(visto, QStringLiteral("279 037"));
}

TEST_F(CodigoTotp, ElEditorLeeElCodigoQrDeUnArchivoYDelPortapapeles) {
    ASSERT_NO_FATAL_FAILURE(abrir_con_banco(T_2000000000));
    const std::string uri =
        "otpauth://totp/Hosting:admin%40oficina.es?secret=JBSWY3DPEHPK3PXP&issuer=Hosting";
    const std::string otro = "otpauth://totp/Correo?secret=GEZDGNBVGY3TQOJQ&period=60";
    const QString archivo = QString::fromStdString((carpeta.ruta() / "qr.png").string());
    ASSERT_TRUE(imagen_qr(uri).save(archivo));
    const QString sin_qr = QString::fromStdString((carpeta.ruta() / "blanco.png").string());
    QImage blanco(200, 200, QImage::Format_Grayscale8);
    blanco.fill(Qt::white);
    ASSERT_TRUE(blanco.save(sin_qr));
    const QString no_totp = QString::fromStdString((carpeta.ruta() / "web.png").string());
    ASSERT_TRUE(imagen_qr("https://oficina.es").save(no_totp));

    Vigia vigia([&](Dialogo* d) {
        auto* totp = d->findChild<QLineEdit*>(QStringLiteral("ent_totp"));
        auto* leer = d->findChild<QPushButton*>(QStringLiteral("btn_leer_qr"));
        ASSERT_TRUE(totp && leer);
        // Nothing copied: straight to the file dialog.
        QApplication::clipboard()->clear();
        cajas.archivos = {sin_qr, no_totp, archivo};
        QTest::mouseClick(leer, Qt::LeftButton);
        EXPECT_EQ(totp->text(), QString());
        QTest::mouseClick(leer, Qt::LeftButton);
        EXPECT_EQ(totp->text(), QString());
        QTest::mouseClick(leer, Qt::LeftButton);
        EXPECT_EQ(totp->text(), QString::fromStdString(uri));
        EXPECT_EQ(totp->echoMode(), QLineEdit::Password);
        ASSERT_EQ(cajas.llamadas.size(), 5u);
        EXPECT_EQ(cajas.llamadas[1].texto,
                  QStringLiteral("No se ha encontrado ningún código QR en la imagen."));
        EXPECT_TRUE(
            cajas.llamadas[3].texto.startsWith(QStringLiteral("El código QR no trae un secreto válido")))
            << cajas.llamadas[3].texto.toStdString();
        EXPECT_EQ(cajas.llamadas[4].tipo, mensajes::Tipo::abrir);
        // An image copied: asked where from, and read from the clipboard.
        QApplication::clipboard()->setImage(imagen_qr(otro));
        cajas.elecciones = {0};
        QTest::mouseClick(leer, Qt::LeftButton);
        EXPECT_EQ(totp->text(), QString::fromStdString(otro));
        EXPECT_EQ(cajas.llamadas.back().tipo, mensajes::Tipo::eleccion);
    });
    ventana->dlg_entrada();
    EXPECT_TRUE(vigia.visto());
    QApplication::clipboard()->clear();
}

} // namespace
} // namespace zunvela::pruebas
