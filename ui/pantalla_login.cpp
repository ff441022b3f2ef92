#include <QProgressBar>
#include <QVBoxLayout>

#include <cstdint>
#include <memory>

#include "crypto/secreto.hpp"
#include "crypto/texto.hpp"
#include "ui/accesibilidad.hpp"
#include "ui/kit.hpp"
#include "ui/lienzo.hpp"
#include "ui/trabajo.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

void ZunVela::pantalla_login(bool bloqueado) {
    limpiar();
    auto* lienzo = new Lienzo(this, C_NOCHE);
    lienzo->setObjectName(QStringLiteral("pantalla_login"));

    auto* columna = new QWidget(lienzo);
    auto* capa = new QVBoxLayout(columna);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(0);
    auto* lbl_icono =
        icono(columna, bloqueado ? QStringLiteral("🔒") : QStringLiteral("🔑"), F_ICONO, C_ACCENT);
    lbl_icono->setObjectName(QStringLiteral("lbl_icono"));
    lbl_icono->setAlignment(Qt::AlignCenter);
    capa->addWidget(lbl_icono);
    capa->addSpacing(4);
    auto* titulo = etiqueta(
        columna, bloqueado ? QStringLiteral("Bóveda bloqueada") : QStringLiteral("ZunVELA"), F_TIT, C_BLANCO);
    titulo->setObjectName(QStringLiteral("lbl_titulo_login"));
    titulo->setAlignment(Qt::AlignCenter);
    capa->addWidget(titulo);
    capa->addSpacing(16);

    auto* panel = new QWidget(columna);
    panel->setObjectName(QStringLiteral("panel_login"));
    fondo(panel, C_PANEL);
    auto* form = new QVBoxLayout(panel);
    form->setContentsMargins(34, 26, 34, 26);
    form->setSpacing(0);
    form->addWidget(etiqueta(panel, QStringLiteral("Usuario")));
    form->addSpacing(2);
    ent_usuario = entrada(panel);
    ent_usuario->setObjectName(QStringLiteral("ent_usuario"));
    ent_usuario->setAccessibleName(QStringLiteral("Usuario"));
    form->addWidget(ent_usuario);
    form->addSpacing(10);
    form->addWidget(etiqueta(panel, QStringLiteral("Contraseña maestra")));
    form->addSpacing(2);
    const EntradaOjo pw = entrada_ojo(panel, portapapeles_);
    ent_password = pw.entrada;
    ent_password->setObjectName(QStringLiteral("ent_password"));
    ent_password->setAccessibleName(QStringLiteral("Contraseña maestra"));
    form->addWidget(pw.marco);
    form->addSpacing(14);
    auto* entrar = boton(panel, QStringLiteral("Desbloquear  →"), [this] { _login(); });
    entrar->setObjectName(QStringLiteral("btn_desbloquear"));
    form->addWidget(entrar);
    // Moves while the password is being tested and the vault opened; keeps its place when hidden.
    form->addSpacing(8);
    auto* barra = new QProgressBar(panel);
    barra->setObjectName(QStringLiteral("barra_login"));
    barra->setAccessibleName(QStringLiteral("Abriendo la bóveda"));
    barra->setRange(0, 0);
    barra->setTextVisible(false);
    barra->setFixedHeight(4);
    QSizePolicy sitio = barra->sizePolicy();
    sitio.setRetainSizeWhenHidden(true);
    barra->setSizePolicy(sitio);
    barra->hide();
    form->addWidget(barra);
    capa->addWidget(panel);

    capa->addSpacing(8);
    lbl_mensaje = etiqueta(columna, QString(), F_PEQ, C_ROJO);
    lbl_mensaje->setObjectName(QStringLiteral("lbl_mensaje"));
    lbl_mensaje->setAlignment(Qt::AlignCenter);
    // A long message wraps within the form's width instead of running off both sides.
    lbl_mensaje->setWordWrap(true);
    lbl_mensaje->setFixedWidth(panel->sizeHint().width());
    capa->addWidget(lbl_mensaje);
    capa->addSpacing(8);

    if (alm && alm->usuarios().size() == 1)
        ent_usuario->setText(QString::fromStdString(alm->usuarios().begin().key()));
    connect(ent_password, &QLineEdit::returnPressed, this, [this] { _login(); });
    QLineEdit* password = ent_password;
    connect(ent_usuario, &QLineEdit::returnPressed, this,
            [password] { password->setFocus(Qt::TabFocusReason); });

    lienzo->colocar(columna, 0.5, 0.44);
    lienzo->colocar(_pie(lienzo), 0.5, 0.97, Lienzo::Ancla::abajo);
    _nueva_pantalla(lienzo);
    if (ent_usuario->text().isEmpty())
        ent_usuario->setFocus();
    else
        ent_password->setFocus();
}

void ZunVela::_login() {
    if (trabajo::en_curso() || !ent_usuario || !ent_password || !alm)
        return;
    const std::string nombre = texto::recortar(ent_usuario->text().toStdString());
    std::string pwd = ent_password->text().toStdString();
    // The derivations and the opening of a large vault take a while: on a thread of their own, the form
    // out of reach and the bar moving meanwhile. The store is the worker's alone until it is done.
    QPointer<QWidget> panel = findChild<QWidget*>(QStringLiteral("panel_login"));
    QPointer<QWidget> barra = findChild<QWidget*>(QStringLiteral("barra_login"));
    const auto en_marcha = [&](bool si) {
        if (panel)
            panel->setEnabled(!si);
        if (barra)
            barra->setVisible(si);
    };
    en_marcha(true);
    ResultadoLogin r;
    // The main screen's search index is built there too: at 100 000 entries it is most of a frame's time.
    indice_.reset();
    std::shared_ptr<const IndiceBusqueda> indice;
    std::uint64_t generacion = 0;
    try {
        r = trabajo::en_hilo([this, &nombre, &pwd, &indice, &generacion] {
            ResultadoLogin res = alm->login(nombre, pwd);
            if (res.ok) {
                indice = std::make_shared<const IndiceBusqueda>(alm->entradas_visibles());
                generacion = alm->generacion();
                devolver_memoria_libre(); // what sorting the list left behind
            }
            return res;
        });
    } catch (...) {
        borrar(pwd);
        en_marcha(false);
        throw;
    }
    borrar(pwd);
    en_marcha(false);
    if (indice) {
        indice_ = std::move(indice);
        generacion_indice_ = generacion;
    }
    if (r.ok) {
        _actividad();
        pantalla_principal();
        _avisar_union(true);
    } else if (lbl_mensaje) {
        accesibilidad::avisar(lbl_mensaje, QString::fromStdString(r.mensaje));
        if (ent_password)
            ent_password->setFocus();
    }
}

} // namespace zunvela
