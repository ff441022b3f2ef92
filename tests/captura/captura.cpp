// Renders every screen offscreen into PNG files over a throwaway data folder with fixture users:
//   zunvela_captura CARPETA_DE_SALIDA
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>

#include "store/rutas.hpp"
#include "ui/kit.hpp"
#include "ui/mensajes.hpp"
#include "ui/tema.hpp"
#include "ui/traduccion.hpp"
#include "ui/zunvela.hpp"

namespace {

using namespace zunvela;

constexpr int ITERACIONES = 10; // fixture users only; the program always uses the real count
const std::string PWD = "Caballo-Correcto-9";
// Every picture is drawn at one moment, in UTC: a run draws the same dates and times as the last, so the
// committed pictures can be compared with a new run.
const Instante AHORA =
    std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours{9} + std::chrono::minutes{41};
// What the generator shows instead of a password of its own.
const QString GENERADA = QStringLiteral("q7#Vd!2mKx9@Lp4R");

// Set in main before the first picture; both functions that save pictures build their paths from
// it.
QDir salida;
// A failed picture is counted and the run goes on, so that one run shows all the failures. Only
// whether it is zero matters in the end.
int errores = 0;

// Resizes the window itself and leaves it shown at that size, which later steps have to allow for.
void guardar(QWidget& w, const QString& nombre, QSize tam = {1080, 680}) {
    w.resize(tam);
    w.show();
    QApplication::processEvents();
    // Lets layout, painting and short timers that are still pending finish, so that the picture
    // does not catch a half-drawn window.
    QTest::qWait(30);
    const QString ruta = salida.filePath(nombre + QStringLiteral(".png"));
    // `grab` draws the widget into an image without needing a real screen, and `save` takes the
    // format from the file's extension.
    if (!w.grab().save(ruta)) {
        std::fprintf(stderr, "no se pudo escribir %s\n", qPrintable(ruta));
        ++errores;
    } else {
        std::printf("%s\n", qPrintable(ruta));
    }
}

ZunVela::Opciones opciones() {
    return {OpcionesAlmacen{ITERACIONES,
                            [] {
                                return AHORA;
                            }},
            {},
            {}};
}

Rutas carpeta_nueva(const QString& base_texto) {
    const std::filesystem::path base = base_texto.toStdString();
    std::filesystem::create_directories(base / "datos");
    return rutas_en(base, base / "datos");
}

// Finds a child by object name and type, and gives null when there is none. The text fields below
// are used without a check, so renaming one in the window means renaming it here as well.
template <typename T> T* hijo(QWidget& w, const char* nombre) {
    return w.findChild<T*>(QString::fromLatin1(nombre));
}

// Opens a modal dialog with `abrir`, photographs it once shown, then closes it.
void guardar_dialogo(const QString& nombre, const std::function<void()>& abrir,
                     const std::function<void(QWidget&)>& preparar = {}) {
    bool hecho = false;
    QTimer::singleShot(60, [&] {
        QWidget* d = QApplication::activeModalWidget();
        if (!d) {
            std::fprintf(stderr, "no se abrió el diálogo %s\n", qPrintable(nombre));
            ++errores;
            return;
        }
        if (preparar)
            preparar(*d);
        // A dialog may still grow to what it was handed for a few turns of the loop (slowly under the
        // sanitizers): drawn once its size holds.
        QSize antes;
        for (int vuelta = 0; vuelta < 100 && d->size() != antes; ++vuelta) {
            antes = d->size();
            QTest::qWait(30);
        }
        const QString ruta = salida.filePath(nombre + QStringLiteral(".png"));
        if (d->grab().save(ruta))
            std::printf("%s\n", qPrintable(ruta));
        else
            ++errores;
        hecho = true;
        if (auto* dlg = qobject_cast<QDialog*>(d))
            dlg->reject();
    });
    abrir();
    if (!hecho) {
        std::fprintf(stderr, "no se pudo fotografiar %s\n", qPrintable(nombre));
        ++errores;
    }
}

EntradaBoveda entrada(const std::string& nombre, const std::string& usuario, const std::string& password,
                      const std::string& categoria, const std::string& notas = "",
                      const Json& acceso = Json::array({"*"})) {
    return {{"nombre", nombre},       {"usuario", usuario},
            {"password", password},   {"url", "https://" + nombre + ".example"},
            {"categoria", categoria}, {"notas", notas},
            {"acceso", acceso}};
}

// Returns a copy, so the dialogs work on a record that does not depend on later changes to the
// vault. An unknown id gives a null record.
EntradaBoveda por_id(const Almacen& alm, const std::string& id) {
    for (const auto& e : alm.boveda()["entradas"])
        if (texto_de(e, "id") == id)
            return e;
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s CARPETA_DE_SALIDA\n", argv[0]);
        return 2;
    }
    qputenv("TZ", "UTC0");
    tzset();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    aplicar_tema(app);
    traducir_qt(app);
    mensajes::Prueba respuestas;
    mensajes::activar_prueba(&respuestas);

    salida = QDir(QString::fromLocal8Bit(argv[1]));
    if (!salida.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "no se pudo crear %s\n", argv[1]);
        return 1;
    }
    salida.makeAbsolute();
    QTemporaryDir tmp;

    {
        ZunVela v(carpeta_nueva(tmp.filePath(QStringLiteral("vacia"))), opciones());
        guardar(v, QStringLiteral("setup"));
        hijo<QLineEdit>(v, "ent_usuario")->setText(QStringLiteral("Lucía"));
        hijo<QLineEdit>(v, "ent_password")->setText(QString::fromStdString(PWD));
        guardar(v, QStringLiteral("setup_relleno"));
        guardar(v, QStringLiteral("setup_minima"), {920, 560});
    }

    const Rutas dos = carpeta_nueva(tmp.filePath(QStringLiteral("dos")));
    std::string id_limitada;
    std::string id_banco;
    std::string id_correo;
    std::string id_linkedin;
    {
        // Made some weeks ago, so that the password history reads as one.
        auto cuando = std::make_shared<Instante>(AHORA - std::chrono::days(60));
        Almacen alm(dos, OpcionesAlmacen{ITERACIONES, [cuando] {
                                             return *cuando;
                                         }});
        alm.crear_primer_admin("Lucía", PWD);
        alm.crear_usuario("marcos", PWD, ROL_USUARIO);
        alm.crear_usuario("irene", PWD, ROL_USUARIO);
        EntradaBoveda banco = entrada("banco-sur", "lucia@empresa.example", "Banco-2023!", "Bancos");
        banco["totp"] = "otpauth://totp/banco-sur:lucia?secret=JBSWY3DPEHPK3PXP&issuer=banco-sur";
        id_banco = alm.nueva_entrada(banco);
        id_correo =
            alm.nueva_entrada(entrada("correo", "info@empresa.example", "1234", "Email", "Buzón general"));
        alm.nueva_entrada(entrada("proveedor-papel", "compras", "1234", "Proveedores"));
        id_limitada =
            alm.nueva_entrada(entrada("nóminas", "rrhh", "T7#qW2!zR9@x", "Administración",
                                      "Solo dirección.\nRenovar en marzo.", Json::array({"Lucía", "irene"})));
        alm.nueva_entrada(entrada("github", "lucia-dev", "gH!8vB#2nQ@5", "Software"));
        id_linkedin =
            alm.nueva_entrada(entrada("linkedin", "lucia@empresa.example", "Ln-4r!7xVq2@", "Redes sociales"));
        *cuando += std::chrono::days(38) + std::chrono::hours(3);
        alm.editar_entrada(id_banco, {{"password", "Sur#2024-abril"}});
        *cuando += std::chrono::days(19) + std::chrono::minutes(47);
        alm.bloquear();
        alm.login("marcos", PWD);
        alm.editar_entrada(id_banco, {{"password", "Kx9!mPq2#vL8"}});
        // A morning of the office, as the activity dialog shows it.
        const auto id_de = [&](const std::string& nombre) {
            for (const auto& e : alm.boveda()["entradas"])
                if (texto_de(e, "nombre") == nombre)
                    return texto_de(e, "id");
            return std::string();
        };
        namespace t = tipo_evento;
        const Evento manana[] = {
            {.usuario = "marcos", .tipo = std::string(t::LOGIN_FALLIDO)},
            {.usuario = "marcos", .tipo = std::string(t::LOGIN)},
            {.usuario = "marcos",
             .tipo = std::string(t::PASSWORD_COPIADA),
             .entrada = id_correo,
             .nombre = "correo"},
            {.usuario = "irene", .tipo = std::string(t::LOGIN)},
            {.usuario = "irene",
             .tipo = std::string(t::PASSWORD_COPIADA),
             .entrada = id_limitada,
             .nombre = "nóminas"},
            {.usuario = "marcos",
             .tipo = std::string(t::ENTRADA_EDITADA),
             .entrada = id_de("proveedor-papel"),
             .nombre = "proveedor-papel",
             .detalle = "password, notas"},
            {.usuario = "marcos",
             .tipo = std::string(t::PASSWORD_COPIADA),
             .entrada = id_de("proveedor-papel"),
             .nombre = "proveedor-papel"},
            {.usuario = "marcos", .tipo = std::string(t::CIERRE)},
            {.tipo = std::string(t::COPIA_CREADA), .detalle = "ZunVELA_copia.zip"},
            {.tipo = std::string(t::EXPORTACION), .detalle = "6 entradas"},
        };
        // Eleven minutes apart, ending now.
        auto minuto = std::make_shared<int>(0);
        OpcionesAlmacen op = opciones().almacen;
        op.reloj = [minuto, n = static_cast<int>(std::size(manana))] {
            return AHORA - std::chrono::minutes(11 * (n - *minuto));
        };
        Almacen registro(dos, op);
        registro.login("Lucía", PWD);
        for (const Evento& e : manana) {
            registro.anotar(e);
            ++*minuto;
        }
    }
    {
        ZunVela v(dos, opciones());
        guardar(v, QStringLiteral("login"));
        hijo<QLineEdit>(v, "ent_usuario")->setText(QStringLiteral("Lucía"));
        hijo<QLineEdit>(v, "ent_password")->setText(QStringLiteral("equivocada"));
        v._login();
        guardar(v, QStringLiteral("login_error"));
        hijo<QLineEdit>(v, "ent_password")->setText(QString::fromStdString(PWD));
        v._login();
        guardar(v, QStringLiteral("principal"));
        // The longest notice, at the usual size and at the smallest the window allows.
        if (auto* t = hijo<QTreeView>(v, "tabla"))
            for (int fila = 0; fila < t->model()->rowCount(); ++fila)
                if (t->model()->index(fila, 0).data().toString() == QStringLiteral("proveedor-papel"))
                    t->setCurrentIndex(t->model()->index(fila, 0));
        v._accion(QStringLiteral("copiar"));
        guardar(v, QStringLiteral("principal_aviso"));
        guardar(v, QStringLiteral("principal_aviso_minima"), {920, 560});
        v.resize(1080, 680);
        const EntradaBoveda limitada = por_id(*v.alm, id_limitada);
        guardar_dialogo(QStringLiteral("dlg_ver"), [&] { v.dlg_ver(limitada); });
        guardar_dialogo(QStringLiteral("dlg_entrada_nueva"), [&] { v.dlg_entrada(); });
        guardar_dialogo(QStringLiteral("dlg_entrada_editar"), [&] { v.dlg_entrada(limitada); });
        guardar_dialogo(
            QStringLiteral("dlg_generador"), [&] { v.dlg_generador(); },
            [](QWidget& d) {
                hijo<QLineEdit>(d, "ent_resultado")->setText(GENERADA);
                hijo<Medidor>(d, "medidor")->actualizar(GENERADA);
            });
        guardar_dialogo(QStringLiteral("dlg_salud"), [&] { v.dlg_salud(); });
        guardar_dialogo(QStringLiteral("dlg_usuarios"), [&] { v.dlg_usuarios(); });
        guardar_dialogo(QStringLiteral("dlg_pedir_password"),
                        [&] { v._pedir_password(&v, QStringLiteral("Nueva contraseña para «marcos»")); });
        guardar_dialogo(QStringLiteral("dlg_backup"), [&] { v.dlg_backup(); });
        guardar_dialogo(QStringLiteral("dlg_actividad"), [&] { v.dlg_actividad(); });
        guardar_dialogo(QStringLiteral("dlg_alcance"), [&] { v.dlg_alcance(&v, "marcos"); });
        guardar_dialogo(QStringLiteral("dlg_ajustes"), [&] { v.dlg_ajustes(); });
        // A spreadsheet saved by a Spanish-locale office program, and a browser export with a duplicate and a
        // row without a password.
        const auto importar = [&](const QString& nombre, const std::string& texto) {
            const QString archivo = tmp.filePath(nombre + QStringLiteral(".csv"));
            std::ofstream(archivo.toStdString(), std::ios::binary) << texto;
            respuestas.archivos.push_back(archivo);
            guardar_dialogo(
                nombre, [&] { v.dlg_importar(); },
                [](QWidget& d) {
                    if (!QTest::qWaitFor([&] {
                            auto* l = d.findChild<QLabel*>(QStringLiteral("lbl_resumen"));
                            return l && !l->text().startsWith(QStringLiteral("Leyendo"));
                        }))
                        ++errores;
                });
        };
        importar(
            QStringLiteral("dlg_importar"),
            "name,url,username,password,note\n"
            "Banco Norte,https://banco-norte.example,empresa,Norte-2024!,\n"
            ",https://correo.oficina.example/entrar,recepcion@oficina.example,\"Buz\u00f3n,1\",\n"
            "Proveedor de papel,https://papel.example,compras,Papel-A4-500,\"Pedido m\u00ednimo\n50 cajas\"\n"
            "Sin clave,https://nada.example,x,,\n");
        importar(QStringLiteral("dlg_importar_hoja"),
                 "Nombre;Usuario;Contrase\xf1"
                 "a;Web;Categor\xed"
                 "a;Notas\r\n"
                 "El\xe9"
                 "ctrica Espa\xf1"
                 "ola;facturaci\xf3"
                 "n@empresa.es;\"Luz;2024\";https://electrica.example;"
                 "proveedores;Contrato n\xba 5\r\n"
                 "Caf\xe9 del Puerto;caf\xe9;Caf\xe9-con-leche;;Otros;\r\n");
        guardar_dialogo(QStringLiteral("dlg_exportar"), [&] { v.dlg_exportar(); });
        const EntradaBoveda banco = por_id(*v.alm, id_banco);
        guardar_dialogo(QStringLiteral("dlg_ver_historial"), [&] { v.dlg_ver(banco); });
        v.alm->borrar_entrada(id_linkedin);
        v.bloquear();
        guardar(v, QStringLiteral("bloqueada"));
        hijo<QLineEdit>(v, "ent_usuario")->setText(QStringLiteral("marcos"));
        hijo<QLineEdit>(v, "ent_password")->setText(QString::fromStdString(PWD));
        v._login();
        v._filtrar(std::string("Proveedores"));
        hijo<QLineEdit>(v, "ent_buscar")->setText(QStringLiteral("papel"));
        guardar(v, QStringLiteral("principal_usuario_filtro"));
        v.alm->borrar_entrada(id_correo);
        v._ver_papelera();
        guardar(v, QStringLiteral("papelera_usuario"));
        v.bloquear();
        hijo<QLineEdit>(v, "ent_usuario")->setText(QStringLiteral("Lucía"));
        hijo<QLineEdit>(v, "ent_password")->setText(QString::fromStdString(PWD));
        v._login();
        v._ver_papelera();
        if (auto* t = hijo<QTreeView>(v, "tabla_papelera"); t && t->model()->rowCount() > 0)
            t->setCurrentIndex(t->model()->index(0, 0));
        guardar(v, QStringLiteral("papelera"));
    }

    const Rutas sana = carpeta_nueva(tmp.filePath(QStringLiteral("sana")));
    {
        Almacen alm(sana, opciones().almacen);
        alm.crear_primer_admin("Lucía", PWD);
        alm.nueva_entrada(entrada("github", "lucia-dev", "gH!8vB#2nQ@5", "Software"));
    }
    {
        ZunVela v(sana, opciones());
        hijo<QLineEdit>(v, "ent_password")->setText(QString::fromStdString(PWD));
        v._login();
        guardar_dialogo(QStringLiteral("dlg_salud_en_orden"), [&] { v.dlg_salud(); });
    }

    // Named from the throwaway folder, whose random name would show in the message.
    QDir::setCurrent(tmp.path());
    const Rutas danada = carpeta_nueva(QStringLiteral("ZunVELA"));
    std::ofstream(danada.F_USUARIOS) << "{ esto no es json";
    {
        ZunVela v(danada, opciones());
        guardar(v, QStringLiteral("usuarios_danados"));
    }
    return errores == 0 ? 0 : 1;
}
