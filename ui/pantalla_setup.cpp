#include <QCheckBox>
#include <QShortcut>
#include <QVBoxLayout>

#include "crypto/secreto.hpp"
#include "crypto/texto.hpp"
#include "ui/kit.hpp"
#include "ui/lienzo.hpp"
#include "ui/mensajes.hpp"
#include "ui/trabajo.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

namespace {

// Hands back the label it was given, so the call can sit inside addWidget().
QLabel* centrada(QLabel* l) {
    l->setAlignment(Qt::AlignCenter);
    return l;
}

} // namespace

void ZunVela::pantalla_setup() {
    limpiar();
    auto* lienzo = new Lienzo(this, C_NOCHE);
    lienzo->setObjectName(QStringLiteral("pantalla_setup"));

    auto* columna = new QWidget(lienzo);
    auto* capa = new QVBoxLayout(columna);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(0);
    capa->addWidget(centrada(icono(columna, QStringLiteral("🔑"), F_ICONO, C_ACCENT)));
    capa->addSpacing(4);
    capa->addWidget(centrada(etiqueta(columna, QStringLiteral("Bienvenido a ZunVELA"), F_TIT, C_BLANCO)));
    capa->addSpacing(2);
    capa->addWidget(centrada(
        etiqueta(columna, QStringLiteral("Vamos a crear la cuenta de administrador y tu contraseña maestra."),
                 F_SUB, C_ACERO)));
    capa->addSpacing(18);

    auto* panel = new QWidget(columna);
    fondo(panel, C_PANEL);
    auto* form = new QVBoxLayout(panel);
    form->setContentsMargins(34, 26, 34, 26);
    form->setSpacing(0);

    form->addWidget(etiqueta(panel, QStringLiteral("Tu nombre de usuario")));
    form->addSpacing(2);
    ent_usuario = entrada(panel);
    ent_usuario->setObjectName(QStringLiteral("ent_usuario"));
    ent_usuario->setAccessibleName(QStringLiteral("Tu nombre de usuario"));
    form->addWidget(ent_usuario);
    form->addSpacing(12);

    form->addWidget(etiqueta(panel, QStringLiteral("Contraseña maestra")));
    form->addSpacing(2);
    const EntradaOjo pw1 = entrada_ojo(panel, portapapeles_);
    ent_password = pw1.entrada;
    ent_password->setObjectName(QStringLiteral("ent_password"));
    ent_password->setAccessibleName(QStringLiteral("Contraseña maestra"));
    form->addWidget(pw1.marco);
    form->addSpacing(4);
    auto* medidor = new Medidor(panel, 220);
    medidor->setObjectName(QStringLiteral("medidor"));
    form->addWidget(medidor, 0, Qt::AlignLeft);
    form->addSpacing(10);
    connect(ent_password, &QLineEdit::textChanged, medidor, &Medidor::actualizar);
    medidor->actualizar(QString());

    form->addWidget(etiqueta(panel, QStringLiteral("Repite la contraseña maestra")));
    form->addSpacing(2);
    const EntradaOjo pw2 = entrada_ojo(panel, portapapeles_);
    ent_password2 = pw2.entrada;
    ent_password2->setObjectName(QStringLiteral("ent_password2"));
    ent_password2->setAccessibleName(QStringLiteral("Repite la contraseña maestra"));
    form->addWidget(pw2.marco);
    form->addSpacing(14);

    chk_entiendo = new QCheckBox(
        QStringLiteral("Entiendo que si olvido la contraseña maestra,\nnadie podrá recuperar mis datos."),
        panel);
    chk_entiendo->setObjectName(QStringLiteral("chk_entiendo"));
    chk_entiendo->setFont(fuente(F_PEQ));
    chk_entiendo->setStyleSheet(QStringLiteral("color: %1;").arg(qs(C_PLATA)));
    form->addWidget(chk_entiendo);
    form->addSpacing(14);

    auto* crear = boton(panel, QStringLiteral("Crear mi bóveda  →"), [this] { _crear_admin(); });
    crear->setObjectName(QStringLiteral("btn_crear"));
    form->addWidget(crear);
    capa->addWidget(panel);

    // Enter moves down the form and, from its last input or the box, creates the vault.
    QLineEdit* siguiente_de_usuario = ent_password;
    QLineEdit* siguiente_de_password = ent_password2;
    connect(ent_usuario, &QLineEdit::returnPressed, this,
            [siguiente_de_usuario] { siguiente_de_usuario->setFocus(Qt::TabFocusReason); });
    connect(ent_password, &QLineEdit::returnPressed, this,
            [siguiente_de_password] { siguiente_de_password->setFocus(Qt::TabFocusReason); });
    connect(ent_password2, &QLineEdit::returnPressed, this, [this] { _crear_admin(); });
    for (const QKeySequence& intro : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        new QShortcut(
            intro, chk_entiendo, [this] { _crear_admin(); }, Qt::WidgetShortcut);

    capa->addSpacing(10);
    capa->addWidget(centrada(etiqueta(
        columna, QStringLiteral("Consejo: apunta la maestra en papel y guárdala en un lugar físico seguro."),
        F_PEQ, C_ACERO)));
    capa->addSpacing(10);

    lienzo->colocar(columna, 0.5, 0.46);
    lienzo->colocar(_pie(lienzo), 0.5, 0.97, Lienzo::Ancla::abajo);
    _nueva_pantalla(lienzo);
    ent_usuario->setFocus();
}

void ZunVela::_crear_admin() {
    // The event loop keeps turning while the worker runs, so a second call is turned away here.
    // The inputs are null once another screen has replaced this one, and alm is null when the
    // store could not be opened.
    if (trabajo::en_curso() || !ent_usuario || !ent_password || !ent_password2 || !chk_entiendo || !alm)
        return;
    const std::string nombre = texto::recortar(ent_usuario->text().toStdString());
    std::string pwd = ent_password->text().toStdString();
    const QString pwd2 = ent_password2->text();
    QString problema;
    // The first check that fails gives the only message: an empty name with a 5-character password
    // reports just the name. The length comes from texto::longitud() because pwd.size() counts
    // UTF-8 bytes, and four "ñ" already make 8.
    if (nombre.empty())
        problema = QStringLiteral("Escribe un nombre de usuario");
    else if (nombre == "*")
        problema = QString::fromUtf8(NOMBRE_RESERVADO);
    else if (texto::longitud(pwd) < 8)
        problema = QStringLiteral("La maestra debe tener al menos 8 caracteres");
    else if (ent_password->text() != pwd2)
        problema = QStringLiteral("Las contraseñas no coinciden");
    else if (!chk_entiendo->isChecked())
        problema = QStringLiteral("Debes marcar la casilla de entendimiento");
    if (!problema.isEmpty()) {
        // Wiped before the message, so this copy does not last as long as that call does. The
        // fields keep their text for correcting.
        borrar(pwd);
        mensajes::aviso(this, problema);
        return;
    }

    std::optional<std::filesystem::path> apartada;
    // The lambda borrows nombre and pwd by reference, which holds because en_hilo() returns only
    // after the worker has finished. An exception thrown there is rethrown here, on the window's
    // thread.
    try {
        // Two derivations: the window keeps painting meanwhile.
        apartada = trabajo::en_hilo([this, &nombre, &pwd] { return alm->crear_primer_admin(nombre, pwd); });
    } catch (const ErrorVisible& e) {
        borrar(pwd);
        mensajes::error(this, QString::fromStdString(e.what()));
        // Another program set the folder up meanwhile: its administrator logs in here too.
        if (alm->hay_usuarios())
            pantalla_login(false);
        return;
    }
    borrar(pwd);
    pantalla_principal();
    // Holds a path only when the store set an old vault aside; the notice waits until the main
    // screen is built.
    if (apartada)
        mensajes::informacion(this,
                              QStringLiteral("En la carpeta de datos había una bóveda sin usuarios. No se ha "
                                             "borrado: se ha guardado aparte como\n«%1».")
                                  .arg(QString::fromStdString(apartada->string())));
}

} // namespace zunvela
