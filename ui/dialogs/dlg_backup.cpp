#include "ui/dialogs/dlg_backup.hpp"

#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <filesystem>
#include <optional>
#include <string>

#include "crypto/secreto.hpp"
#include "crypto/texto.hpp"
#include "store/copia.hpp"
#include "ui/carpeta_guardar.hpp"
#include "ui/mensajes.hpp"
#include "ui/modal.hpp"
#include "ui/trabajo.hpp"

namespace zunvela {

namespace {

const QString FILTRO = QStringLiteral("Copia ZunVELA (*.zip)");

QString q(const char* s) {
    return QString::fromUtf8(s);
}

// The archive's own administrator vouches that it opens, before anything is replaced: name and master
// password in one prompt over `padre`. Absent when it was closed any other way than by "Restaurar".
std::optional<AdminCopia> pedir_admin_de_copia(QWidget* padre, Portapapeles& copia) {
    auto* d = new Dialogo(padre, QStringLiteral("Administrador de la copia"), 420);
    d->setObjectName(QStringLiteral("dlg_admin_copia"));
    auto* col = new QVBoxLayout(d->cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    QLabel* explicacion =
        etiqueta(d->cuerpo, QStringLiteral("Para comprobar que la copia se abre, entra con un\n"
                                           "administrador de la copia."));
    explicacion->setObjectName(QStringLiteral("lbl_admin_copia"));
    col->addWidget(explicacion, 0, Qt::AlignLeft);
    col->addSpacing(10);
    col->addWidget(etiqueta(d->cuerpo, QStringLiteral("Usuario")), 0, Qt::AlignLeft);
    QLineEdit* usuario = entrada(d->cuerpo);
    usuario->setObjectName(QStringLiteral("ent_usuario_copia"));
    usuario->setAccessibleName(QStringLiteral("Usuario"));
    col->addSpacing(3);
    col->addWidget(usuario);
    col->addSpacing(8);
    col->addWidget(etiqueta(d->cuerpo, QStringLiteral("Contraseña maestra")), 0, Qt::AlignLeft);
    const EntradaOjo pwd = entrada_ojo(d->cuerpo, copia);
    pwd.entrada->setObjectName(QStringLiteral("ent_pwd_copia"));
    pwd.entrada->setAccessibleName(QStringLiteral("Contraseña maestra"));
    col->addSpacing(3);
    col->addWidget(pwd.marco);

    std::optional<AdminCopia> admin;
    auto* restaurar =
        boton(d->cuerpo, QStringLiteral("Restaurar"), [d, usuario, clave = pwd.entrada, &admin] {
            std::string nombre = texto::recortar(usuario->text().toStdString());
            if (nombre.empty() || clave->text().isEmpty())
                return;
            admin.emplace();
            admin->nombre = std::move(nombre);
            admin->password = clave->text().toStdString();
            d->accept();
        });
    restaurar->setObjectName(QStringLiteral("btn_restaurar_copia"));
    col->addSpacing(12);
    col->addWidget(restaurar, 0, Qt::AlignLeft);
    QObject::connect(usuario, &QLineEdit::returnPressed, pwd.entrada, [e = pwd.entrada] { e->setFocus(); });
    QObject::connect(pwd.entrada, &QLineEdit::returnPressed, restaurar, &QPushButton::click);

    usuario->setFocus();
    modal::ejecutar_y_soltar(d);
    return admin;
}

} // namespace

DlgBackup::DlgBackup(QWidget* padre, Almacen& alm, Portapapeles& portapapeles, const Rutas& rutas,
                     int iteraciones, AlEsperar al_esperar, Fallo fallo)
    : Dialogo(padre, QStringLiteral("Copia de seguridad"), 500)
    , alm_(alm)
    , portapapeles_(portapapeles)
    , rutas_(rutas)
    , iteraciones_(iteraciones)
    , al_esperar_(std::move(al_esperar))
    , fallo_(std::move(fallo)) {
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    QLabel* explicacion =
        etiqueta(cuerpo, QStringLiteral("La copia incluye la bóveda cifrada y los usuarios. Sin las\n"
                                        "contraseñas maestras, el archivo es ilegible: puedes guardarlo\n"
                                        "en un USB o en la nube con tranquilidad."));
    explicacion->setObjectName(QStringLiteral("lbl_explicacion"));
    col->addWidget(explicacion, 0, Qt::AlignLeft);
    col->addSpacing(12);

    QPushButton* b_crear = boton(
        cuerpo, QStringLiteral("💾 Crear copia de seguridad…"), [this] { crear(); }, "solid");
    b_crear->setObjectName(QStringLiteral("btn_crear_copia"));
    col->addSpacing(4);
    col->addWidget(b_crear);
    col->addSpacing(4);

    QPushButton* b_restaurar = boton(
        cuerpo, QStringLiteral("📂 Restaurar desde copia…"), [this] { restaurar(); }, "ghost");
    b_restaurar->setObjectName(QStringLiteral("btn_restaurar"));
    col->addSpacing(4);
    col->addWidget(b_restaurar);
    col->addSpacing(4);

    col->addSpacing(10);
    QLabel* pista = etiqueta(
        cuerpo, QStringLiteral("Para cambiar de PC: instala ZunVELA en el equipo nuevo y restaura tu copia."),
        F_PEQ, C_ACERO);
    pista->setObjectName(QStringLiteral("lbl_pista"));
    col->addWidget(pista, 0, Qt::AlignLeft);
}

void DlgBackup::crear() {
    const QPointer<DlgBackup> vivo(this);
    std::string fecha = alm_.hoy();
    std::erase(fecha, '-');
    const QString archivo = mensajes::guardar_archivo(
        this, ruta_para_guardar(QString::fromStdString(nombre_copia_sugerido(fecha)), rutas_), FILTRO,
        QStringLiteral("zip"));
    if (archivo.isEmpty() || !vivo)
        return;
    const std::filesystem::path destino = mensajes::ruta_de(archivo);
    try {
        alm_.exigir_sesion(true);
        crear_copia(rutas_, destino);
    } catch (const ErrorVisible& e) {
        fallo_(this, e);
        return;
    }
    alm_.anotar({.tipo = std::string(tipo_evento::COPIA_CREADA), .detalle = destino.filename().string()});
    mensajes::informacion(this, QStringLiteral("Copia creada correctamente."));
}

void DlgBackup::restaurar() {
    const QPointer<DlgBackup> vivo(this);
    const QString archivo = mensajes::abrir_archivo(this, FILTRO);
    if (archivo.isEmpty() || !vivo)
        return;
    if (!mensajes::pregunta(this,
                            QStringLiteral("Restaurar SUSTITUIRÁ los datos actuales por los de la "
                                           "copia.\n¿Continuar?"),
                            mensajes::Defecto::no))
        return;
    // A lock while the question was open ends the action: nobody is left to confirm it.
    if (!vivo || !alm_.desbloqueado())
        return;
    std::optional<AdminCopia> admin = pedir_admin_de_copia(this, portapapeles_);
    if (!admin || !vivo || !alm_.desbloqueado()) {
        if (admin)
            borrar(admin->password);
        return;
    }
    admin->iteraciones = iteraciones_;
    std::optional<std::filesystem::path> anteriores;
    const std::filesystem::path origen = mensajes::ruta_de(archivo);
    try {
        alm_.exigir_sesion(true);
        // The proof's derivations, like a login's, off the window's thread.
        const Reloj reloj = alm_.reloj();
        anteriores = trabajo::en_hilo([&] {
            struct Olvido {
                std::string& password;
                ~Olvido() { borrar(password); }
            } olvido{admin->password};
            return restaurar_copia(rutas_, origen, *admin, reloj, al_esperar_);
        });
    } catch (const ErrorRestauracionParcial& e) {
        restaurada_ = true;
        mensajes::error(this, q(e.what()));
        if (vivo)
            accept();
        return;
    } catch (const ErrorVisible& e) {
        fallo_(this, e);
        return;
    }
    restaurada_ = true;
    // Still under the key of the vault that was replaced: readable on as long as the copy came from this
    // same vault.
    alm_.anotar({.tipo = std::string(tipo_evento::COPIA_RESTAURADA), .detalle = origen.filename().string()});
    QString texto = QStringLiteral("Copia restaurada. La aplicación se bloqueará;\n"
                                   "entra con las credenciales de la copia.");
    // The replaced files are not lost; the user should know where they are. The folder's name on a line of
    // its own: the box wraps long lines at its hyphens.
    if (anteriores)
        texto += QStringLiteral("\n\nLos datos anteriores se guardaron en la carpeta\n%1")
                     .arg(QString::fromStdString(
                         (anteriores->parent_path().filename() / anteriores->filename()).generic_string()));
    mensajes::informacion(this, texto);
    if (vivo)
        accept();
}

} // namespace zunvela
