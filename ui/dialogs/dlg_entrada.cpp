/*
 * Opens the modal form that creates an entry or edits an existing one, and saves it through the
 * store. On save, an edit is cut down to the members that differ from the entry the form was
 * filled from. If the store reports that someone else changed some of those too, the user picks
 * whose version stays, and may ask for the form to open again on the stored entry. That request
 * travels in the shared flag recargar, read after exec() returns. The JSON built from the form is
 * passed to olvidar() before the save handler returns.
 */
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QStringList>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "crypto/generador.hpp"
#include "crypto/texto.hpp"
#include "ui/eleccion_acceso.hpp"
#include "ui/kit.hpp"
#include "ui/mensajes.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

namespace {

constexpr int ANCHO_CAMPOS = 32; // characters
constexpr int LINEAS_NOTAS = 3;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string recortado(const QString& s) {
    return texto::recortar(s.toStdString());
}

// Three lines of 32 characters, stretched across like the inputs above it.
class Notas : public QPlainTextEdit {
public:
    explicit Notas(QWidget* padre)
        : QPlainTextEdit(padre) {}
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        const int borde = 2 * (frameWidth() + static_cast<int>(document()->documentMargin()));
        return {fm.horizontalAdvance(QLatin1Char('0')) * ANCHO_CAMPOS + borde,
                fm.lineSpacing() * LINEAS_NOTAS + borde};
    }
};

// Plain pointers to widgets that belong to the dialog, so the save handler can take its own copy
// of the struct. acceso stays default-built when the access row is not shown.
struct Campos {
    QLineEdit* nombre;
    QLineEdit* usuario;
    QLineEdit* password;
    QLineEdit* url;
    QComboBox* categoria;
    QPlainTextEdit* notas;
    // Only for an administrator among several users.
    EleccionAcceso acceso;
};

// How a member is named in the message about another person's change.
QString nombre_de_miembro(const std::string& miembro) {
    static const std::vector<std::pair<std::string, const char*>> NOMBRES = {
        {"nombre", "el nombre"}, {"usuario", "el usuario"},     {"password", "la contraseña"},
        {"url", "la URL"},       {"categoria", "la categoría"}, {"notas", "las notas"},
        {"acceso", "el acceso"}};
    for (const auto& [clave, texto] : NOMBRES)
        if (clave == miembro)
            return QString::fromUtf8(texto);
    return q(miembro);
}

// Joins the names as Spanish does: one gives "la URL", three give "el nombre, la URL y las notas".
// The list must not be empty, as takeLast() needs an element; the save handler asks only when
// there is a conflict.
QString lista_de_miembros(const std::vector<std::string>& miembros) {
    QStringList nombres;
    for (const std::string& m : miembros)
        nombres << nombre_de_miembro(m);
    if (nombres.size() == 1)
        return nombres.front();
    const QString ultimo = nombres.takeLast();
    return nombres.join(QStringLiteral(", ")) + QStringLiteral(" y ") + ultimo;
}

// What the user had typed in the members another person changed, one per line, to paste back by hand.
QString lo_mio(const EntradaBoveda& datos, const std::vector<std::string>& miembros) {
    QStringList lineas;
    for (const std::string& m : miembros) {
        // at() throws on a missing key, so each name in miembros has to be a member of datos.
        // Strings are copied bare; acceso, an array, comes out as JSON text such as ["*"].
        const Json& v = datos.at(m);
        lineas << (v.is_string() ? q(v.get_ref<const std::string&>()) : q(v.dump()));
    }
    return lineas.join(QLatin1Char('\n'));
}

// The values 0 to 2 are the positions of the buttons in elegir_en_conflicto(), so the two lists
// must keep the same order.
enum class Conflicto { cancelar = -1, lo_suyo = 0, lo_mio = 1, copiar_y_recargar = 2 };

Conflicto elegir_en_conflicto(QWidget* padre, const std::string& nombre,
                              const std::vector<std::string>& miembros) {
    // Both texts go in through a single arg() call, so a "%1" inside the entry's name is not taken
    // for a placeholder.
    const QString texto = QStringLiteral("Otra persona ha cambiado %1 de «%2» mientras la editabas.\n"
                                         "¿Qué quieres conservar?")
                              .arg(lista_de_miembros(miembros), q(nombre));
    const int i =
        mensajes::eleccion(padre, texto,
                           {QStringLiteral("Quedarme con lo suyo"), QStringLiteral("Guardar lo mío"),
                            QStringLiteral("Copiar lo mío y recargar")});
    // A result outside the three buttons counts as cancel, so the cast never yields a value the
    // enum lacks.
    return i >= 0 && i <= 2 ? static_cast<Conflicto>(i) : Conflicto::cancelar;
}

} // namespace

void ZunVela::dlg_entrada(const std::optional<EntradaBoveda>& e) {
    if (!alm || !alm->desbloqueado())
        return;
    const bool editando = e.has_value();
    const std::string eid = editando ? texto_de(*e, "id") : std::string();
    Json acceso_actual = Json::array({"*"});
    if (editando && e->is_object() && e->contains("acceso"))
        acceso_actual = e->at("acceso");
    const auto valor = [&](std::string_view miembro) {
        return editando ? q(texto_de(*e, miembro)) : QString();
    };

    auto* d =
        new Dialogo(this, editando ? QStringLiteral("Editar entrada") : QStringLiteral("Nueva entrada"), 520);
    QPointer<Dialogo> guard(d);
    QWidget* cuerpo = d->cuerpo;
    auto* rejilla = new QGridLayout(cuerpo);
    rejilla->setContentsMargins(0, 0, 0, 0);
    rejilla->setSpacing(0);
    rejilla->setColumnStretch(2, 1);

    const QMargins m_etiqueta(0, 3, 0, 3);
    const QMargins m_campo(12, 3, 0, 3);
    // Builds one labelled row: the label in column 0, the field across columns 1 and 2. Column 3
    // is left for the dice button beside the password.
    const auto fila_de_texto = [&](int fila, const QString& titulo, const char* nombre, const QString& texto,
                                   const QString& nombre_accesible) {
        poner_en_rejilla(rejilla, etiqueta(cuerpo, titulo), fila, 0, 1, m_etiqueta, Qt::AlignLeft);
        QLineEdit* campo = entrada(cuerpo, std::nullopt, ANCHO_CAMPOS);
        campo->setObjectName(QString::fromLatin1(nombre));
        campo->setAccessibleName(nombre_accesible);
        campo->setText(texto);
        poner_en_rejilla(rejilla, campo, fila, 1, 2, m_campo);
        return campo;
    };

    Campos c{};
    c.nombre = fila_de_texto(0, QStringLiteral("Nombre *"), "ent_nombre", valor("nombre"),
                             QStringLiteral("Nombre (obligatorio)"));
    c.usuario = fila_de_texto(1, QStringLiteral("Usuario / email"), "ent_usuario_e", valor("usuario"),
                              QStringLiteral("Usuario o email"));
    c.password = fila_de_texto(2, QStringLiteral("Contraseña *"), "ent_password_e", valor("password"),
                               QStringLiteral("Contraseña (obligatoria)"));

    auto* medidor = new Medidor(cuerpo, 220);
    medidor->setObjectName(QStringLiteral("medidor_e"));
    // The level's name changes while typing; room for the longest keeps the buttons below from moving.
    QLabel* nivel = medidor->etiqueta_nivel();
    int ancho_nivel = 0;
    // Each name is put in the label itself to be measured, which leaves "Fuerte" showing until
    // actualizar() runs below.
    for (const char* texto : {"Vacía", "Débil", "Media", "Fuerte"}) {
        nivel->setText(QString::fromUtf8(texto));
        ancho_nivel = std::max(ancho_nivel, nivel->sizeHint().width());
    }
    nivel->setMinimumWidth(ancho_nivel);
    poner_en_rejilla(rejilla, medidor, 3, 1, 1, QMargins(12, 0, 0, 0), Qt::AlignLeft);
    QLineEdit* pwd = c.password;
    proteger_copia(pwd); // shown in clear: its copies too go through the copy rule
    connect(pwd, &QLineEdit::textChanged, medidor, [medidor](const QString& t) { medidor->actualizar(t); });
    // The field was filled before the connection existed, so the first reading has to be asked
    // for.
    medidor->actualizar(pwd->text());

    auto* dado = boton(
        cuerpo, QStringLiteral("🎲"),
        [pwd] {
            std::string nueva = generar_password(16, true, true, true);
            pwd->setText(q(nueva)); // the bar follows through textChanged
            // The field has its own copy by now. OPENSSL_cleanse() is needed because a plain
            // memset() just before the string dies may be optimised away.
            OPENSSL_cleanse(nueva.data(), nueva.size());
        },
        "ghost", std::nullopt, F_N);
    dado->setObjectName(QStringLiteral("btn_dado"));
    dado->setAccessibleName(QStringLiteral("Generar una contraseña"));
    dado->setToolTip(QStringLiteral("Generar una contraseña"));
    // As high as the input beside it, not as the other buttons.
    dado->setFixedHeight(pwd->sizeHint().height());
    poner_en_rejilla(rejilla, dado, 2, 3, 1, QMargins(6, 3, 0, 3));

    c.url =
        fila_de_texto(4, QStringLiteral("URL / web"), "ent_url", valor("url"), QStringLiteral("URL o web"));

    poner_en_rejilla(rejilla, etiqueta(cuerpo, QStringLiteral("Categoría")), 5, 0, 1, m_etiqueta,
                     Qt::AlignLeft);
    c.categoria = new QComboBox(cuerpo);
    c.categoria->setObjectName(QStringLiteral("cmb_categoria"));
    c.categoria->setAccessibleName(QStringLiteral("Categoría"));
    c.categoria->setFont(fuente(F_N));
    c.categoria->setEditable(false);
    c.categoria->setMinimumContentsLength(30);
    c.categoria->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    for (const Json& cat : alm->boveda()["categorias"])
        c.categoria->addItem(q(texto_de(cat, "nombre")));
    const QString cat_actual = valor("categoria");
    if (!cat_actual.isEmpty()) {
        int i = c.categoria->findText(cat_actual, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A category the vault no longer lists is kept, not silently replaced.
        if (i < 0) {
            c.categoria->addItem(cat_actual);
            i = c.categoria->count() - 1;
        }
        c.categoria->setCurrentIndex(i);
    } else {
        // With no category to show, the last one listed is selected: index 2 out of three. If the
        // vault lists none, the index is -1 and currentText() is empty.
        c.categoria->setCurrentIndex(c.categoria->count() - 1);
    }
    poner_en_rejilla(rejilla, c.categoria, 5, 1, 2, m_campo);

    poner_en_rejilla(rejilla, etiqueta(cuerpo, QStringLiteral("Notas")), 6, 0, 1, m_etiqueta,
                     Qt::AlignLeft | Qt::AlignTop);
    c.notas = new Notas(cuerpo);
    c.notas->setObjectName(QStringLiteral("txt_notas"));
    c.notas->setAccessibleName(QStringLiteral("Notas"));
    c.notas->setFont(fuente(F_N));
    c.notas->setTabChangesFocus(true);
    c.notas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    c.notas->setPlainText(valor("notas"));
    poner_en_rejilla(rejilla, c.notas, 6, 1, 2, m_campo);

    const Json& usuarios = alm->usuarios();
    const bool admin = alm->es_admin();
    if (admin && usuarios.size() > 1) {
        const QMargins m_acceso(0, 8, 0, 3);
        poner_en_rejilla(rejilla, etiqueta(cuerpo, QStringLiteral("Acceso")), 7, 0, 1, m_acceso,
                         Qt::AlignLeft | Qt::AlignTop);
        // A new entry starts from an empty list rather than ["*"]; an edit starts from the limits
        // the entry has.
        c.acceso = eleccion_acceso(cuerpo, usuarios, editando ? acceso_actual : Json::array());
        poner_en_rejilla(rejilla, c.acceso.bloque, 7, 1, 2, QMargins(12, 8, 0, 3));
    }

    // The entry the form was filled from; the dialog is modal, so it outlives every press of "Guardar".
    const EntradaBoveda* original = editando ? &*e : nullptr;
    // Set when the user asked to see what another person saved: the editor opens again on it.
    auto recargar = std::make_shared<bool>(false);
    // Everything is captured by value, since the button keeps the handler beyond this statement:
    // the widget pointers, the original's address and a share in recargar. It can run several
    // times, as a refused or failed save does not accept the dialog.
    auto guardar = [this, d, c, editando, eid, acceso_actual, original, recargar] {
        const std::string nombre = recortado(c.nombre->text());
        // The name is trimmed first, so one made of spaces is refused. The password is tested, and
        // later stored, exactly as typed, because spaces can be part of it.
        if (nombre.empty() || c.password->text().isEmpty()) {
            mensajes::aviso(d, QStringLiteral("Nombre y contraseña son obligatorios"));
            return;
        }
        if (!alm || !alm->desbloqueado())
            return;
        // Asked even when the access row was not built, so a default EleccionAcceso has to be able
        // to answer.
        const Json acceso = c.acceso.acceso(alm->usuario_activo().value_or(""));
        EntradaBoveda datos = Json::object();
        datos["nombre"] = nombre;
        datos["usuario"] = recortado(c.usuario->text());
        datos["password"] = c.password->text().toStdString();
        datos["url"] = recortado(c.url->text());
        datos["categoria"] = c.categoria->currentText().toStdString();
        datos["notas"] = recortado(c.notas->toPlainText());
        // Only an administrator decides who sees an entry; anyone else leaves the limits as they were.
        datos["acceso"] = alm->es_admin() ? acceso : (editando ? acceso_actual : Json::array({"*"}));
        // Only what the form changed: what another program changed meanwhile in the other members stays.
        if (original)
            for (auto it = datos.begin(); it != datos.end();) {
                // A member the original lacks counts as changed. If only the URL was edited, datos
                // ends up holding url alone. erase() returns the next position, so the iterator is
                // advanced by hand only for members that stay.
                const auto antes = original->find(it.key());
                if (antes == original->end() || *antes != *it) {
                    ++it;
                    continue;
                }
                olvidar(*it);
                it = datos.erase(it);
            }

        bool hallada = true;
        bool copiado = false;
        try {
            if (editando) {
                // The original goes along so that the store can tell which of these members
                // someone else changed since the form was filled. hallada is false when the entry
                // no longer exists.
                const Almacen::Edicion r = alm->editar_entrada_desde(eid, datos, *original);
                hallada = r.hallada;
                if (!r.en_conflicto.empty()) {
                    // The box runs an event loop in which a lock can destroy the dialog and leave
                    // d dangling; vivo turns null in that case.
                    const QPointer<Dialogo> vivo(d);
                    const Conflicto eleccion = elegir_en_conflicto(d, nombre, r.en_conflicto);
                    // Locked while the box was up: the form is gone and nothing more is saved.
                    if (eleccion == Conflicto::cancelar || !vivo || !alm || !alm->desbloqueado()) {
                        olvidar(datos);
                        return;
                    }
                    if (eleccion == Conflicto::copiar_y_recargar) {
                        // Has to come before the loop below, which removes these members from
                        // datos.
                        copiar(lo_mio(datos, r.en_conflicto), QStringLiteral("Tus cambios copiados"));
                        copiado = true;
                        *recargar = true;
                    }
                    // Theirs stays in what they changed; the rest of this form is still saved.
                    if (eleccion != Conflicto::lo_mio)
                        for (const std::string& m : r.en_conflicto) {
                            // Say the form changed url and notas, and url is in conflict: keeping
                            // theirs or reloading drops url and saves notas, while keeping mine
                            // saves both.
                            olvidar(datos[m]);
                            datos.erase(m);
                        }
                    // Empty when the conflict covered everything the form changed; there is then
                    // nothing to write and hallada keeps the first answer. This second call
                    // carries no original to compare with.
                    if (!datos.empty())
                        hallada = alm->editar_entrada(eid, datos);
                }
            } else {
                alm->nueva_entrada(datos);
            }
        } catch (const ErrorBovedaAjena& error) {
            *recargar = false;
            olvidar(datos);
            _boveda_ajena(error);
            return;
        } catch (const ErrorVisible& error) {
            *recargar = false;
            // The dialog is not accepted here, so the typed values stay for another try. A reload
            // asked for before the error is called off.
            olvidar(datos);
            mensajes::error(d, QString::fromUtf8(error.what()));
            return;
        }
        olvidar(datos);
        // exec() returns only once this handler has finished, so the list is repainted and the
        // messages below are shown before the form is disposed of.
        d->accept();
        _pintar_lista();
        // The entry is gone, so the form has nothing left to save into.
        if (!hallada) {
            *recargar = false;
            mensajes::error(this, QStringLiteral("La entrada ya no existe; los cambios no se han guardado"));
            return;
        }
        if (!copiado)
            estado(QStringLiteral("Entrada guardada y cifrada"));
    };

    auto* btn_guardar = boton(cuerpo, QStringLiteral("Guardar"), guardar);
    btn_guardar->setObjectName(QStringLiteral("btn_guardar"));
    poner_en_rejilla(rejilla, btn_guardar, 9, 1, 1, QMargins(12, 16, 0, 0), Qt::AlignLeft);
    auto* cancelar = boton(
        cuerpo, QStringLiteral("Cancelar"), [d] { d->reject(); }, "ghost");
    cancelar->setObjectName(QStringLiteral("btn_cancelar"));
    poner_en_rejilla(rejilla, cancelar, 9, 2, 1, QMargins(8, 16, 0, 0), Qt::AlignLeft);

    c.nombre->setFocus();
    d->exec();
    if (guard)
        guard->deleteLater();
    if (*recargar && alm && alm->desbloqueado())
        for (const EntradaBoveda* fresca : alm->entradas_visibles())
            if (texto_de(*fresca, "id") == eid) {
                // The form works on a copy because saving from it can change the vault under the
                // pointer fresca. The break matters for the same reason: the remaining pointers
                // may be stale by then. If the entry was deleted meanwhile, no id matches and
                // nothing opens.
                EntradaBoveda copia = *fresca;
                dlg_entrada(copia);
                olvidar(copia);
                break;
            }
}

} // namespace zunvela
