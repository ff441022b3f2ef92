#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <functional>
#include <optional>
#include <string>

#include "crypto/secreto.hpp"
#include "crypto/texto.hpp"
#include "ui/kit.hpp"
#include "ui/lienzo.hpp"
#include "ui/mensajes.hpp"
#include "ui/trabajo.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

namespace {

constexpr QChar PUNTO{0x2022}; // "•"
constexpr int MINIMO_PASSWORD = 8;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Counted in code points, like every other length of the program.
std::size_t longitud(const QString& s) {
    std::string utf8 = s.toStdString();
    const std::size_t n = texto::longitud(utf8);
    borrar(utf8);
    return n;
}

// A row's widgets go away from inside their own click handlers: out of the tree at once, deleted later.
void vaciar(QLayout* capa) {
    while (QLayoutItem* item = capa->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

void ZunVela::dlg_usuarios() {
    if (!alm || !alm->desbloqueado() || !alm->es_admin())
        return;
    auto* d = new Dialogo(this, QStringLiteral("Usuarios y permisos"), 560);
    QPointer<Dialogo> guard(d);
    QWidget* cuerpo = d->cuerpo;
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    col->addWidget(
        etiqueta(cuerpo,
                 QStringLiteral("Cada usuario entra con su propia contraseña. En cada entrada puedes\n"
                                "elegir «Acceso: solo los que marque» para limitar quién la ve."),
                 F_PEQ, C_ACERO),
        0, Qt::AlignLeft);
    col->addSpacing(10);

    auto* lista = new QWidget(cuerpo);
    lista->setObjectName(QStringLiteral("lista_usuarios"));
    auto* filas = new QVBoxLayout(lista);
    filas->setContentsMargins(0, 0, 0, 0);
    filas->setSpacing(3);
    col->addWidget(lista);

    const auto vivo = [this, guard] {
        return guard && alm && alm->desbloqueado();
    };

    std::function<void()> pintar;
    const auto eliminar = [this, d, vivo, &pintar](const std::string& nombre) {
        if (!mensajes::pregunta(d, QStringLiteral("¿Eliminar el usuario «%1»?").arg(q(nombre)),
                                mensajes::Defecto::no) ||
            !vivo())
            return;
        try {
            alm->eliminar_usuario(nombre);
        } catch (const ErrorVisible& e) {
            _fallo(d, e);
            return;
        }
        pintar();
    };
    const auto nueva_password = [this, d, vivo](const std::string& nombre) {
        std::optional<QString> pwd =
            _pedir_password(d, QStringLiteral("Nueva contraseña para «%1»").arg(q(nombre)));
        if (!pwd || !vivo())
            return;
        std::string nueva = pwd->toStdString();
        try {
            // Two derivations: the window keeps painting meanwhile.
            trabajo::en_hilo([this, &nombre, &nueva] { alm->cambiar_password(nombre, nueva); });
        } catch (const ErrorVisible& e) {
            borrar(nueva);
            _fallo(d, e);
            return;
        }
        borrar(nueva);
        mensajes::informacion(d, QStringLiteral("Contraseña de «%1» actualizada.").arg(q(nombre)));
    };

    const auto alcance = [this, d, vivo](const std::string& nombre) {
        if (vivo())
            dlg_alcance(d, nombre);
    };

    pintar = [this, lista, filas, eliminar, nueva_password, alcance] {
        vaciar(filas);
        const std::string activo = alm->usuario_activo().value_or("");
        for (const auto& [nombre, registro] : alm->usuarios().items()) {
            const bool admin = texto_de(registro, "rol") == ROL_ADMIN;
            auto* fila = new QWidget(lista);
            fila->setObjectName(QStringLiteral("fila_") + q(nombre));
            fondo(fila, C_CARBON);
            auto* capa = new QHBoxLayout(fila);
            capa->setContentsMargins(10, 7, 10, 7);
            capa->setSpacing(0);

            QLabel* lbl_nombre = etiqueta(
                fila, (admin ? QStringLiteral("👑 ") : QStringLiteral("👤 ")) + q(nombre), F_NB, C_BLANCO);
            lbl_nombre->setObjectName(QStringLiteral("lbl_nombre"));
            capa->addWidget(lbl_nombre);
            capa->addSpacing(8);
            QLabel* lbl_rol =
                etiqueta(fila, admin ? QStringLiteral("admin") : QStringLiteral("usuario"), F_PEQ, C_ACCENT);
            lbl_rol->setObjectName(QStringLiteral("lbl_rol"));
            capa->addWidget(lbl_rol);
            capa->addStretch(1);

            auto* ver = boton(
                fila, QStringLiteral("Qué ve"), [alcance, nombre = nombre] { alcance(nombre); }, "ghost",
                std::nullopt, F_PEQ);
            ver->setObjectName(QStringLiteral("btn_alcance_") + q(nombre));
            con_borde(ver);
            ver->setAccessibleName(QStringLiteral("Qué ve y qué ha copiado «%1»").arg(q(nombre)));
            capa->addWidget(ver);
            capa->addSpacing(6);
            // Nobody deletes themselves from under their own session.
            if (nombre != activo) {
                auto* quitar = boton(
                    fila, QStringLiteral("Eliminar"), [eliminar, nombre = nombre] { eliminar(nombre); },
                    "rojo", std::nullopt, F_PEQ);
                quitar->setObjectName(QStringLiteral("btn_eliminar_") + q(nombre));
                quitar->setAccessibleName(QStringLiteral("Eliminar el usuario «%1»").arg(q(nombre)));
                capa->addWidget(quitar);
                capa->addSpacing(6);
            }
            auto* cambiar = boton(
                fila, QStringLiteral("Nueva contraseña"),
                [nueva_password, nombre = nombre] { nueva_password(nombre); }, "ghost", std::nullopt, F_PEQ);
            cambiar->setObjectName(QStringLiteral("btn_nueva_pwd_") + q(nombre));
            con_borde(cambiar);
            cambiar->setAccessibleName(QStringLiteral("Nueva contraseña para «%1»").arg(q(nombre)));
            capa->addWidget(cambiar);
            filas->addWidget(fila);
            fila->show();
        }
    };
    pintar();

    col->addSpacing(12);
    col->addWidget(separador(cuerpo));
    col->addSpacing(12);
    col->addWidget(etiqueta(cuerpo, QStringLiteral("Añadir usuario nuevo"), F_NB, C_BLANCO), 0,
                   Qt::AlignLeft);

    auto* alta = new QHBoxLayout;
    alta->setContentsMargins(0, 6, 0, 6);
    alta->setSpacing(6);
    QLineEdit* ent_nombre = entrada(cuerpo, std::nullopt, 16);
    ent_nombre->setObjectName(QStringLiteral("ent_nuevo_nombre"));
    ent_nombre->setAccessibleName(QStringLiteral("Nombre del usuario nuevo"));
    alta->addWidget(ent_nombre);
    QLineEdit* ent_pwd = entrada(cuerpo, PUNTO, 16);
    ent_pwd->setObjectName(QStringLiteral("ent_nuevo_password"));
    ent_pwd->setAccessibleName(QStringLiteral("Contraseña inicial"));
    alta->addWidget(ent_pwd);
    auto* rol = new QComboBox(cuerpo);
    rol->setObjectName(QStringLiteral("cmb_rol"));
    rol->setAccessibleName(QStringLiteral("Rol"));
    rol->setFont(fuente(F_N));
    rol->setEditable(false);
    rol->addItem(qs(ROL_USUARIO));
    rol->addItem(qs(ROL_ADMIN));
    rol->setCurrentIndex(0);
    rol->setMinimumContentsLength(8);
    rol->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    alta->addWidget(rol);

    const auto crear = [this, d, vivo, ent_nombre, ent_pwd, rol, &pintar] {
        const std::string nombre = texto::recortar(ent_nombre->text().toStdString());
        if (nombre.empty() || longitud(ent_pwd->text()) < MINIMO_PASSWORD) {
            mensajes::aviso(d, QStringLiteral("Nombre y contraseña de al menos 8 caracteres"));
            return;
        }
        if (!vivo())
            return;
        std::string password = ent_pwd->text().toStdString();
        try {
            const std::string cual = rol->currentText().toStdString();
            trabajo::en_hilo(
                [this, &nombre, &password, &cual] { alm->crear_usuario(nombre, password, cual); });
        } catch (const ErrorAlmacen& e) {
            borrar(password);
            mensajes::aviso(d, QString::fromUtf8(e.what()));
            return;
        } catch (const ErrorVisible& e) {
            borrar(password);
            _fallo(d, e);
            return;
        }
        borrar(password);
        ent_nombre->clear();
        ent_pwd->clear();
        pintar();
        mensajes::informacion(
            d, QStringLiteral("Usuario «%1» creado.\nDile que cambie su contraseña al entrar (Ajustes).")
                   .arg(q(nombre)));
    };
    auto* btn_crear = boton(cuerpo, QStringLiteral("+ Crear"), crear);
    btn_crear->setObjectName(QStringLiteral("btn_crear_usuario"));
    btn_crear->setFixedHeight(ent_pwd->sizeHint().height()); // level with the inputs of its row
    // Enter in the password, the row's last input, creates the user as the button does.
    connect(ent_pwd, &QLineEdit::returnPressed, d, crear);
    alta->addWidget(btn_crear);
    alta->addStretch(1);
    col->addLayout(alta);

    col->addWidget(
        etiqueta(cuerpo, QStringLiteral("Nombre · contraseña inicial (mín. 8) · rol"), F_PEQ, C_ACERO), 0,
        Qt::AlignLeft);

    d->exec();
    if (guard)
        guard->deleteLater();
}

std::optional<QString> ZunVela::_pedir_password(QWidget* padre, const QString& titulo, bool nueva) {
    auto* d = new Dialogo(padre, titulo, 420);
    QPointer<Dialogo> guard(d);
    QWidget* cuerpo = d->cuerpo;
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    QLineEdit* pwd1 = entrada(cuerpo, PUNTO);
    pwd1->setObjectName(QStringLiteral("ent_pwd1"));
    pwd1->setAccessibleName(nueva ? QStringLiteral("Nueva contraseña")
                                  : QStringLiteral("Contraseña maestra"));
    col->addSpacing(3);
    col->addWidget(pwd1);
    col->addSpacing(3);

    QLineEdit* pwd2 = nullptr;
    if (nueva) {
        auto* medidor = new Medidor(cuerpo);
        medidor->setObjectName(QStringLiteral("medidor"));
        connect(pwd1, &QLineEdit::textChanged, medidor,
                [medidor](const QString& t) { medidor->actualizar(t); });
        medidor->actualizar(QString());
        col->addWidget(medidor);

        col->addSpacing(8);
        col->addWidget(etiqueta(cuerpo, QStringLiteral("Repite la contraseña")), 0, Qt::AlignLeft);
        pwd2 = entrada(cuerpo, PUNTO);
        pwd2->setObjectName(QStringLiteral("ent_pwd2"));
        pwd2->setAccessibleName(QStringLiteral("Repite la contraseña"));
        col->addWidget(pwd2);
    }

    std::optional<QString> resultado;
    auto* aceptar = boton(cuerpo, QStringLiteral("Aceptar"), [d, pwd1, pwd2, &resultado] {
        if (!pwd2) {
            if (pwd1->text().isEmpty())
                return;
        } else if (longitud(pwd1->text()) < MINIMO_PASSWORD) {
            mensajes::aviso(d, QStringLiteral("Mínimo 8 caracteres"));
            return;
        } else if (pwd1->text() != pwd2->text()) {
            mensajes::aviso(d, QStringLiteral("No coinciden"));
            return;
        }
        resultado = pwd1->text();
        d->accept();
    });
    aceptar->setObjectName(QStringLiteral("btn_aceptar"));
    col->addSpacing(12);
    col->addWidget(aceptar, 0, Qt::AlignLeft);
    if (!nueva)
        connect(pwd1, &QLineEdit::returnPressed, aceptar, &QPushButton::click);

    pwd1->setFocus();
    d->exec();
    if (guard)
        guard->deleteLater();
    return resultado;
}

} // namespace zunvela
