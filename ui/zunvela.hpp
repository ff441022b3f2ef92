#pragma once

#include <QCheckBox>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTreeView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "store/almacen.hpp"
#include "store/firma_archivo.hpp"
#include "store/indice_busqueda.hpp"
#include "store/preferencias.hpp"
#include "ui/dialogs/servicios.hpp"
#include "ui/portapapeles.hpp"

class QHBoxLayout;
class QMenu;
class QVBoxLayout;

namespace zunvela {

class Medidor;
class ModeloEntradas;

// Changes other programs make to the vault file reach the open list this long after the last one seen.
inline constexpr int REFRESCO_MS = 300;
// The file watcher may say nothing (network shares): the vault file is looked at this often as well.
inline constexpr int SONDEO_MS = 2000;
// A look that finds the file's size, times and identity as before reads nothing; every this many looks the
// contents are compared all the same (about 5 min), for a share that keeps a rewrite's signature unchanged.
inline constexpr int SONDEOS_POR_LECTURA = 150;

// The main window and controller: owns the store, the preferences and the copy rule, shows one screen at a
// time, locks after inactivity and shows status messages. Its dialogs are classes of their own (ui/dialogs/),
// handed the services they use.
class ZunVela : public QWidget {
    Q_OBJECT
public:
    // One-shot timer; tests replace it to run timers on demand.
    using Programador = std::function<void(int ms, std::function<void()>)>;
    struct Opciones {
        OpcionesAlmacen almacen;
        Programador programar;
        // Run on the reading thread each time the window reads the vault file to compare it, for tests.
        std::function<void()> al_leer_boveda;
    };

    explicit ZunVela(const Rutas& rutas, Opciones opciones = {});
    ~ZunVela() override;

    std::unique_ptr<Almacen> alm;
    Preferencias cfg;
    std::optional<std::string> filtro_cat;
    // The main screen shows the trash instead of the entries; a lock goes back to the entries.
    bool en_papelera = false;
    QString buscar_var;
    Instante _ultimo_uso;

    // Widgets of the current screen; a destroyed or replaced screen leaves them empty.
    QPointer<QLabel> lbl_estado;
    QPointer<QLabel> lbl_mensaje;
    QPointer<QLineEdit> ent_usuario;
    QPointer<QLineEdit> ent_password;
    QPointer<QLineEdit> ent_password2;
    QPointer<QCheckBox> chk_entiendo;
    QPointer<QTreeView> tabla;
    QPointer<QLabel> lbl_titulo;
    QPointer<QLineEdit> ent_buscar;
    QPointer<QTreeView> tabla_papelera;

    // Takes the current screen out of the window and closes any open modal window; deletes the old screen
    // once no modal loop is running.
    void limpiar();
    void _actividad();
    void _vigilar_autolock();
    void bloquear();
    void copiar(const QString& texto, const QString& aviso = QStringLiteral("Copiado")) {
        portapapeles_.copiar(texto, aviso);
    }
    Portapapeles& portapapeles() { return portapapeles_; }
    void estado(const QString& txt);

    void pantalla_setup();
    void _crear_admin();
    void pantalla_login(bool bloqueado = false);
    void _login();
    void pantalla_principal();
    void _filtrar(std::optional<std::string> cat);
    void _a_la_lista();
    // The search over the visible entries, built again only when the vault or the users changed.
    const std::shared_ptr<const IndiceBusqueda>& _indice();
    void _pintar_lista();
    std::optional<EntradaBoveda> _sel();
    void _accion(const QString& que);
    void _menu_codigo(QMenu* menu);
    void _menu_ctx(const QPoint& pos);
    // The trash: what the active user could see of it, restored by anyone, deleted for good by
    // administrators.
    void _ver_papelera();
    void pantalla_papelera();
    void _pintar_papelera();
    void _accion_papelera(const QString& que);

    // Each opens its dialog over the window, runs it and acts on what it returns.
    void dlg_ver(const EntradaBoveda& e);
    void dlg_entrada(const std::optional<EntradaBoveda>& e = std::nullopt);
    void dlg_generador();
    void dlg_salud();
    void dlg_usuarios();
    // Asks for a new password twice over `padre`; absent when the prompt was closed any other way. Without
    // `nueva`, asks once for the password the user already has (no meter, no minimum).
    std::optional<QString> _pedir_password(QWidget* padre, const QString& titulo, bool nueva = true);
    void dlg_backup();
    // Administrators only: the activity record, and what one user can see and copied.
    void dlg_actividad();
    void dlg_alcance(QWidget* padre, const std::string& nombre);
    void dlg_importar();
    void dlg_exportar();
    void dlg_ajustes();
    // After a restore: a new store over the restored files, then the locked login screen.
    void _reemplazar_almacen();
    // The users file cannot be read: say so and offer nothing that could write over it.
    void pantalla_error(const QString& texto);
    // When the vault file's signature changed (or a comparison is due), reads it off the window's thread;
    // if another program changed it, the store takes it here and the list is refilled, keeping the selection.
    void _refrescar();
    // A read of the vault file is running on its thread; its result reaches the window through the event
    // loop.
    bool leyendo_boveda() const { return leyendo_; }
    // The vault on disk is no longer this session's (a restore elsewhere): lock and say why.
    void _boveda_ajena(const ErrorVisible& e);
    // A failed change shown over `padre`; a foreign vault locks the window instead, as everywhere else.
    void _fallo(QWidget* padre, const ErrorVisible& e);
    // The main screen shows the role the users file now gives: rebuilt when the store says otherwise
    // (at once, or once the open dialogs and messages are closed). True when it was rebuilt now.
    bool _comprobar_rol();
    // `_fallo` and `estado` as the dialogs are handed them.
    Fallo servicio_fallo();
    AvisoEstado servicio_estado();

    const Rutas& rutas() const { return rutas_; }

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void _programar(int ms, std::function<void()> tarea);
    void _programar_refresco();
    void _sondear();
    // What a read of the vault file off the window's thread found.
    struct LecturaBoveda {
        Huella conocida;    // the store's when the read began
        FirmaArchivo firma; // looked at before reading
        Huella huella;
        std::optional<std::string> blob; // only when it is not what the store knows
        bool fallo = false;
    };
    void _leer_boveda(const FirmaArchivo& firma);
    void _leida(const std::shared_ptr<LecturaBoveda>& l);
    void _adoptar(LecturaBoveda& l);
    // The lists again after the vault changed under the window, keeping the selection.
    void _repintar_cambios(bool cambio);
    // A sync engine left a conflict copy beside an unchanged vault: the store's refresh merges it.
    void _unir_copias();
    // What the store's last merge of conflict copies brought in, in the status line; a copy set aside, and at
    // login any still set aside, are told to an administrator.
    void _avisar_union(bool al_entrar = false);
    void _vigilar_rutas();
    // Every screen switch that may come under an open dialog (a lock, a restore) goes through here.
    void _cambiar_pantalla(std::function<void()> construir);
    QWidget* _nueva_pantalla(QWidget* pantalla);
    QWidget* _pie(QWidget* padre);
    QWidget* _barra_lateral(QWidget* padre);
    // A view of the main screen: the sidebar and, beside it, the view's own column.
    struct Vista {
        QWidget* pantalla;
        QWidget* lateral;
        QWidget* area;
        QVBoxLayout* col;
        QString foco; // the sidebar item that had the focus before, to give it back
    };
    Vista _vista(const QString& nombre);
    // Puts the view's list in its column and gives the row of buttons under it.
    QHBoxLayout* _lista_y_botones(const Vista& v, QTreeView* lista);
    // The status line at the foot of the view's column.
    void _linea_estado(const Vista& v);
    // Shows the view with the focus on the sidebar item it had, else on `otro`.
    void _mostrar(const Vista& v, QWidget* otro);

    Rutas rutas_;
    Opciones opciones_;
    Portapapeles portapapeles_;
    std::shared_ptr<const IndiceBusqueda> indice_;
    std::uint64_t generacion_indice_ = 0;
    QFileSystemWatcher* vigia_ = nullptr;
    bool refresco_programado_ = false;
    // The data files' signatures when their contents were last compared, and the looks since then.
    FirmaArchivo firma_;
    FirmaArchivo firma_usuarios_;
    int sondeos_ = 0;
    // Whether the sidebar on show was built for an administrator; empty on any other screen.
    std::optional<bool> admin_pintado_;
    bool rol_pendiente_ = false;
    // A new signature is trusted once a later look, past the file times' granularity, found the same
    // contents.
    bool confirmar_ = false;
    // The next refresh compares the contents whatever the signature says.
    bool comparar_ = false;
    bool leyendo_ = false;
    // Asked for while a read was running: once more when it is over.
    bool repetir_ = false;
    std::thread lector_;
    std::function<void()> pantalla_pendiente_;
};

} // namespace zunvela
