#include "ui/dialogs/dlg_entrada.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QStringList>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "crypto/generador.hpp"
#include "crypto/texto.hpp"
#include "crypto/totp.hpp"
#include "ui/accesibilidad.hpp"
#include "ui/lector_qr.hpp"
#include "ui/mensajes.hpp"
#include "ui/portapapeles.hpp"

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

// How a member is named in the message about another person's change.
QString nombre_de_miembro(const std::string& miembro) {
    static const std::vector<std::pair<std::string, const char*>> NOMBRES = {
        {"nombre", "el nombre"}, {"usuario", "el usuario"},        {"password", "la contraseña"},
        {"url", "la URL"},       {"categoria", "la categoría"},    {"notas", "las notas"},
        {"acceso", "el acceso"}, {"totp", "el secreto del código"}};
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

DlgEntrada::DlgEntrada(QWidget* padre, Almacen& alm, Portapapeles& portapapeles, Fallo fallo,
                       AvisoEstado estado, std::function<void()> al_cambiar, std::optional<EntradaBoveda> e)
    : Dialogo(padre, e ? QStringLiteral("Editar entrada") : QStringLiteral("Nueva entrada"), 520)
    , alm_(alm)
    , portapapeles_(portapapeles)
    , fallo_(std::move(fallo))
    , estado_(std::move(estado))
    , al_cambiar_(std::move(al_cambiar))
    , original_(std::move(e))
    , acceso_actual_(Json::array({"*"})) {
    const bool editando = original_.has_value();
    if (editando && original_->is_object() && original_->contains("acceso"))
        acceso_actual_ = original_->at("acceso");
    const auto valor = [&](std::string_view miembro) {
        return editando ? q(texto_de(*original_, miembro)) : QString();
    };

    auto* rejilla = new QGridLayout(cuerpo);
    rejilla->setContentsMargins(0, 0, 0, 0);
    rejilla->setSpacing(0);
    rejilla->setColumnStretch(2, 1);

    const QMargins m_etiqueta(0, 3, 0, 3);
    const QMargins m_campo(12, 3, 0, 3);
    const auto fila_de_texto = [&](int fila, const QString& titulo, const char* nombre, const QString& texto,
                                   const QString& nombre_accesible) {
        QLabel* rotulo = etiqueta(cuerpo, titulo);
        poner_en_rejilla(rejilla, rotulo, fila, 0, 1, m_etiqueta, Qt::AlignLeft);
        QLineEdit* campo = entrada(cuerpo, std::nullopt, ANCHO_CAMPOS);
        accesibilidad::rotular(rotulo, campo);
        campo->setObjectName(QString::fromLatin1(nombre));
        campo->setAccessibleName(nombre_accesible);
        campo->setText(texto);
        poner_en_rejilla(rejilla, campo, fila, 1, 2, m_campo);
        return campo;
    };

    nombre_ = fila_de_texto(0, QStringLiteral("Nombre *"), "ent_nombre", valor("nombre"),
                            QStringLiteral("Nombre (obligatorio)"));
    usuario_ = fila_de_texto(1, QStringLiteral("Usuario / email"), "ent_usuario_e", valor("usuario"),
                             QStringLiteral("Usuario o email"));
    password_ = fila_de_texto(2, QStringLiteral("Contraseña *"), "ent_password_e", valor("password"),
                              QStringLiteral("Contraseña (obligatoria)"));

    auto* medidor = new Medidor(cuerpo, 220);
    medidor->setObjectName(QStringLiteral("medidor_e"));
    // The level's name changes while typing; room for the longest keeps the buttons below from moving.
    QLabel* nivel = medidor->etiqueta_nivel();
    int ancho_nivel = 0;
    for (const char* texto : {"Vacía", "Débil", "Media", "Fuerte"}) {
        nivel->setText(QString::fromUtf8(texto));
        ancho_nivel = std::max(ancho_nivel, nivel->sizeHint().width());
    }
    nivel->setMinimumWidth(ancho_nivel);
    poner_en_rejilla(rejilla, medidor, 3, 1, 1, QMargins(12, 0, 0, 0), Qt::AlignLeft);
    QLineEdit* pwd = password_;
    // Shown in clear: its copies too go through the copy rule, and are recorded as any copy of a password.
    proteger_copia(pwd, [this](const QString& texto) {
        portapapeles_.copiar_anotado(
            texto, QStringLiteral("Contraseña copiada"), alm_,
            {.entrada = original_ ? texto_de(*original_, "id") : std::string(),
             .nombre = nombre_ ? texto::recortar(nombre_->text().toStdString()) : std::string()});
    });
    connect(pwd, &QLineEdit::textChanged, medidor, [medidor](const QString& t) { medidor->actualizar(t); });
    medidor->actualizar(pwd->text());

    auto* dado = boton(
        cuerpo, QStringLiteral("🎲"),
        [pwd] {
            std::string nueva = generar_password(16, true, true, true);
            pwd->setText(q(nueva)); // the bar follows through textChanged
            OPENSSL_cleanse(nueva.data(), nueva.size());
        },
        "ghost", std::nullopt, F_N);
    dado->setObjectName(QStringLiteral("btn_dado"));
    dado->setAccessibleName(QStringLiteral("Generar una contraseña"));
    dado->setToolTip(QStringLiteral("Generar una contraseña"));
    // As high as the input beside it, not as the other buttons.
    dado->setFixedHeight(pwd->sizeHint().height());
    poner_en_rejilla(rejilla, dado, 2, 3, 1, QMargins(6, 3, 0, 3));

    url_ =
        fila_de_texto(4, QStringLiteral("URL / web"), "ent_url", valor("url"), QStringLiteral("URL o web"));

    QLabel* rotulo_categoria = etiqueta(cuerpo, QStringLiteral("Categoría"));
    poner_en_rejilla(rejilla, rotulo_categoria, 5, 0, 1, m_etiqueta, Qt::AlignLeft);
    categoria_ = new QComboBox(cuerpo);
    accesibilidad::rotular(rotulo_categoria, categoria_);
    categoria_->setObjectName(QStringLiteral("cmb_categoria"));
    categoria_->setAccessibleName(QStringLiteral("Categoría"));
    categoria_->setFont(fuente(F_N));
    categoria_->setEditable(false);
    categoria_->setMinimumContentsLength(30);
    categoria_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    for (const Json& cat : alm_.boveda()["categorias"])
        categoria_->addItem(q(texto_de(cat, "nombre")));
    const QString cat_actual = valor("categoria");
    if (!cat_actual.isEmpty()) {
        int i = categoria_->findText(cat_actual, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A category the vault no longer lists is kept, not silently replaced.
        if (i < 0) {
            categoria_->addItem(cat_actual);
            i = categoria_->count() - 1;
        }
        categoria_->setCurrentIndex(i);
    } else {
        categoria_->setCurrentIndex(categoria_->count() - 1);
    }
    poner_en_rejilla(rejilla, categoria_, 5, 1, 2, m_campo);

    poner_en_rejilla(rejilla, etiqueta(cuerpo, QStringLiteral("Notas")), 6, 0, 1, m_etiqueta,
                     Qt::AlignLeft | Qt::AlignTop);
    notas_ = new Notas(cuerpo);
    notas_->setObjectName(QStringLiteral("txt_notas"));
    notas_->setAccessibleName(QStringLiteral("Notas"));
    notas_->setFont(fuente(F_N));
    notas_->setTabChangesFocus(true);
    notas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    notas_->setPlainText(valor("notas"));
    poner_en_rejilla(rejilla, notas_, 6, 1, 2, m_campo);

    const Json& usuarios = alm_.usuarios();
    const bool admin = alm_.es_admin();
    if (admin && usuarios.size() > 1) {
        const QMargins m_acceso(0, 8, 0, 3);
        poner_en_rejilla(rejilla, etiqueta(cuerpo, QStringLiteral("Acceso")), 7, 0, 1, m_acceso,
                         Qt::AlignLeft | Qt::AlignTop);
        acceso_ = eleccion_acceso(cuerpo, usuarios, editando ? acceso_actual_ : Json::array());
        poner_en_rejilla(rejilla, acceso_.bloque, 7, 1, 2, QMargins(12, 8, 0, 3));
    }

    fila_totp(rejilla, 8, valor("totp"));

    auto* btn_guardar = boton(cuerpo, QStringLiteral("Guardar"), [this] { guardar(); });
    btn_guardar->setObjectName(QStringLiteral("btn_guardar"));
    poner_en_rejilla(rejilla, btn_guardar, 9, 1, 1, QMargins(12, 16, 0, 0), Qt::AlignLeft);
    auto* cancelar = boton(
        cuerpo, QStringLiteral("Cancelar"), [this] { reject(); }, "ghost");
    cancelar->setObjectName(QStringLiteral("btn_cancelar"));
    poner_en_rejilla(rejilla, cancelar, 9, 2, 1, QMargins(8, 16, 0, 0), Qt::AlignLeft);

    nombre_->setFocus();
}

void DlgEntrada::fila_totp(QGridLayout* rejilla, int fila, const QString& valor) {
    QLabel* rotulo = etiqueta(cuerpo, QStringLiteral("Código 2FA"));
    poner_en_rejilla(rejilla, rotulo, fila, 0, 1, QMargins(0, 3, 0, 3), Qt::AlignLeft | Qt::AlignTop);
    auto* bloque = new QWidget(cuerpo);
    auto* col = new QVBoxLayout(bloque);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    // Masked like a password: whoever holds the secret makes the codes.
    const EntradaOjo campo = entrada_ojo(bloque, portapapeles_, ANCHO_CAMPOS);
    totp_ = campo.entrada;
    totp_->setObjectName(QStringLiteral("ent_totp"));
    totp_->setAccessibleName(QStringLiteral("Secreto del código de un solo uso"));
    totp_->setToolTip(QStringLiteral("Enlace otpauth://totp/… o secreto en Base32"));
    totp_->setPlaceholderText(QStringLiteral("otpauth://totp/… o secreto Base32"));
    totp_->setText(valor);
    accesibilidad::rotular(rotulo, totp_);
    col->addWidget(campo.marco);
    auto* qr = boton(
        bloque, QStringLiteral("Leer código QR…"), [this] { leer_qr(); }, "ghost");
    qr->setObjectName(QStringLiteral("btn_leer_qr"));
    qr->setToolTip(QStringLiteral("Leer el secreto de una imagen del código QR o de la imagen copiada"));
    col->addWidget(qr, 0, Qt::AlignLeft);
    poner_en_rejilla(rejilla, bloque, fila, 1, 2, QMargins(12, 3, 0, 3));
}

void DlgEntrada::leer_qr() {
    const QPointer<DlgEntrada> vivo(this);
    QImage imagen;
    const QMimeData* copiado = QApplication::clipboard()->mimeData();
    bool del_portapapeles = false;
    if (copiado && copiado->hasImage()) {
        const int i =
            mensajes::eleccion(this, QStringLiteral("¿De dónde se lee el código QR?"),
                               {QStringLiteral("De la imagen copiada"), QStringLiteral("De un archivo…")});
        if (!vivo || i < 0)
            return;
        del_portapapeles = i == 0;
    }
    if (del_portapapeles) {
        // Asked again: the clipboard may have changed while the question was up.
        if (const QMimeData* ahora = QApplication::clipboard()->mimeData(); ahora && ahora->hasImage())
            imagen = qvariant_cast<QImage>(ahora->imageData());
    } else {
        const QString archivo =
            mensajes::abrir_archivo(this, QStringLiteral("Imágenes (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
        if (!vivo || archivo.isEmpty())
            return;
        QImageReader lector(archivo);
        lector.setAutoTransform(true);
        imagen = lector.read();
        if (imagen.isNull()) {
            mensajes::aviso(this,
                            QStringLiteral("No se ha podido abrir la imagen: %1").arg(lector.errorString()));
            return;
        }
    }
    std::optional<std::string> texto = zunvela::leer_qr(imagen);
    if (!vivo)
        return;
    if (!texto) {
        mensajes::aviso(this, QStringLiteral("No se ha encontrado ningún código QR en la imagen."));
        return;
    }
    const LecturaTotp l = leer_totp(*texto);
    if (!l.totp) {
        borrar(*texto);
        mensajes::aviso(this, QStringLiteral("El código QR no trae un secreto válido: %1").arg(q(l.error)));
        return;
    }
    totp_->setText(q(*texto));
    borrar(*texto);
    estado_(QStringLiteral("Secreto leído del código QR"));
}

bool DlgEntrada::totp_valido() {
    std::string texto = recortado(totp_->text());
    std::string antes = original_ ? texto_de(*original_, "totp") : std::string();
    // Only what this form changes is checked: an imported secret this program cannot use is kept as it came.
    const bool igual = texto.empty() || (original_ && texto == antes);
    const LecturaTotp l = igual ? LecturaTotp{} : leer_totp(texto);
    borrar(texto);
    borrar(antes);
    if (igual || l.totp)
        return true;
    mensajes::aviso(this, QStringLiteral("El secreto del código no es válido. %1").arg(q(l.error)));
    return false;
}

void DlgEntrada::keyPressEvent(QKeyEvent* e) {
    // Escape is easily pressed by mistake: what was typed into a new entry is not thrown away unasked.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && !original_ && escrito() &&
        !mensajes::pregunta(this, QStringLiteral("¿Descartar la entrada nueva? Se perderá lo escrito."),
                            mensajes::Defecto::no))
        return;
    Dialogo::keyPressEvent(e);
}

bool DlgEntrada::escrito() const {
    for (const QLineEdit* campo : {nombre_, usuario_, password_, url_, totp_})
        if (!campo->text().isEmpty())
            return true;
    return !notas_->toPlainText().isEmpty();
}

DlgEntrada::~DlgEntrada() {
    if (original_)
        olvidar(*original_);
}

void DlgEntrada::guardar() {
    const std::string eid = original_ ? texto_de(*original_, "id") : std::string();
    const std::string nombre = recortado(nombre_->text());
    if (nombre.empty() || password_->text().isEmpty()) {
        mensajes::aviso(this, QStringLiteral("Nombre y contraseña son obligatorios"));
        return;
    }
    if (!totp_valido())
        return;
    if (!alm_.desbloqueado())
        return;
    const Json acceso = acceso_.acceso(alm_.usuario_activo().value_or(""));
    EntradaBoveda datos = Json::object();
    datos["nombre"] = nombre;
    datos["usuario"] = recortado(usuario_->text());
    datos["password"] = password_->text().toStdString();
    datos["url"] = recortado(url_->text());
    datos["categoria"] = categoria_->currentText().toStdString();
    datos["notas"] = recortado(notas_->toPlainText());
    if (std::string totp = recortado(totp_->text());
        !totp.empty() || (original_ && original_->contains("totp"))) {
        datos["totp"] = totp;
        borrar(totp);
    }
    // Only an administrator decides who sees an entry; anyone else leaves the limits as they were.
    datos["acceso"] = alm_.es_admin() ? acceso : (original_ ? acceso_actual_ : Json::array({"*"}));
    // Only what the form changed: what another program changed meanwhile in the other members stays.
    if (original_)
        for (auto it = datos.begin(); it != datos.end();) {
            const auto antes = original_->find(it.key());
            if (antes == original_->end() || *antes != *it) {
                ++it;
                continue;
            }
            olvidar(*it);
            it = datos.erase(it);
        }

    bool hallada = true;
    bool copiado = false;
    try {
        if (original_) {
            const Almacen::Edicion r = alm_.editar_entrada_desde(eid, datos, *original_);
            hallada = r.hallada;
            if (!r.en_conflicto.empty()) {
                const QPointer<DlgEntrada> vivo(this);
                const Conflicto eleccion = elegir_en_conflicto(this, nombre, r.en_conflicto);
                // Locked while the box was up: the form is gone and nothing more is saved.
                if (eleccion == Conflicto::cancelar || !vivo || !alm_.desbloqueado()) {
                    olvidar(datos);
                    return;
                }
                if (eleccion == Conflicto::copiar_y_recargar) {
                    portapapeles_.copiar(lo_mio(datos, r.en_conflicto),
                                         QStringLiteral("Tus cambios copiados"));
                    copiado = true;
                    recargar_ = eid;
                }
                // Theirs stays in what they changed; the rest of this form is still saved.
                if (eleccion != Conflicto::lo_mio)
                    for (const std::string& m : r.en_conflicto) {
                        olvidar(datos[m]);
                        datos.erase(m);
                    }
                if (!datos.empty())
                    hallada = alm_.editar_entrada(eid, datos);
            }
        } else {
            alm_.nueva_entrada(datos);
        }
    } catch (const ErrorVisible& error) {
        recargar_.reset();
        olvidar(datos);
        fallo_(this, error);
        return;
    }
    olvidar(datos);
    accept();
    al_cambiar_();
    // The entry is gone, so the form has nothing left to save into.
    if (!hallada) {
        recargar_.reset();
        mensajes::error(parentWidget(),
                        QStringLiteral("La entrada ya no existe; los cambios no se han guardado"));
        return;
    }
    if (!copiado)
        estado_(QStringLiteral("Entrada guardada y cifrada"));
}

} // namespace zunvela
