#include "ui/kit.hpp"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>

#include <openssl/crypto.h>

#include "crypto/fortaleza.hpp"
#include "ui/accesibilidad.hpp"
#include "ui/lienzo.hpp"
#include "ui/portapapeles.hpp"

namespace zunvela {

namespace {

constexpr QChar PUNTO{0x2022}; // "•"
constexpr int ALTO_PISTA = 6;

// Width of `n` characters of `font`, measured on the digit zero as the classic toolkits do.
int ancho_caracteres(const QFont& font, int n) {
    return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')) * n;
}

void poner_color(QWidget* w, QPalette::ColorRole rol, std::string_view c) {
    QPalette p = w->palette();
    p.setColor(rol, color(c));
    w->setPalette(p);
}

// A line edit that asks for `ancho_px` of text room but, like any input, may be stretched or squeezed.
class Entrada : public QLineEdit {
public:
    Entrada(QWidget* padre, int ancho_px)
        : QLineEdit(padre)
        , ancho_px_(ancho_px) {}
    QSize sizeHint() const override {
        // Qt's own hint is room for 17 "x" plus frame and padding; keep the frame, swap the room.
        const QSize base = QLineEdit::sizeHint();
        return {base.width() - fontMetrics().horizontalAdvance(QLatin1Char('x')) * 17 + ancho_px_,
                base.height()};
    }

private:
    int ancho_px_;
};

class Icono : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        pintar_tenido(p, contentsRect(), static_cast<int>(alignment()), text(),
                      palette().color(QPalette::WindowText));
    }
};

// The eye beside a password input: a press toggles the input's mask, and its colour says which it is.
class Ojo : public Icono, public Activable {
public:
    Ojo(QWidget* padre, QLineEdit* entrada)
        : Icono(QStringLiteral("👁"), padre)
        , entrada_(entrada) {
        accesibilidad::como_boton(this);
    }

    void activar() override {
        const bool oculta = entrada_->echoMode() == QLineEdit::Password;
        entrada_->setEchoMode(oculta ? QLineEdit::Normal : QLineEdit::Password);
        poner_color(this, QPalette::WindowText, oculta ? C_ACCENTH : C_ACERO);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            activar();
        QLabel::mousePressEvent(e);
    }

private:
    QLineEdit* entrada_;
};

bool es_intro(const QKeyEvent* e) {
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    return mods == Qt::NoModifier && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter);
}

// The kit's button: Enter presses it when focused (no button is ever the default, so Enter would otherwise do
// nothing there), and a focus ring shows where Tab has brought the focus.
class Boton : public QPushButton {
public:
    Boton(const QString& texto, QWidget* padre)
        : QPushButton(texto, padre) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (es_intro(e) && !e->isAutoRepeat()) {
            click();
            return;
        }
        QPushButton::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        const auto r = e->reason();
        if (r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason)
            por_teclado_ = true;
        else if (r == Qt::MouseFocusReason)
            por_teclado_ = false;
        QPushButton::focusInEvent(e);
    }
    void paintEvent(QPaintEvent* e) override {
        QPushButton::paintEvent(e);
        if (!hasFocus() || !por_teclado_)
            return;
        QPainter p(this);
        p.setPen(QPen(color(C_BLANCO), 1));
        p.drawRect(rect().adjusted(3, 3, -4, -4));
    }

private:
    bool por_teclado_ = false;
};

QLabel* etiqueta_plana(QWidget* padre, const QString& texto, DefFuente font, std::string_view fg) {
    auto* l = new QLabel(texto, padre);
    l->setTextFormat(Qt::PlainText); // names typed by users are shown as typed, never as markup
    l->setFont(fuente(font));
    poner_color(l, QPalette::WindowText, fg);
    return l;
}

// Floor division by two, also for negative numbers.
int mitad_por_abajo(int n) {
    return n >= 0 ? n / 2 : -((-n + 1) / 2);
}

void recoger_enfocables(QWidget* w, std::vector<QWidget*>& salida) {
    for (QObject* o : w->children()) {
        auto* h = qobject_cast<QWidget*>(o);
        if (!h || h->isWindow() || (h->isHidden() && h->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            continue;
        if ((h->focusPolicy() & Qt::TabFocus) && !h->focusProxy())
            salida.push_back(h);
        recoger_enfocables(h, salida);
    }
}

// Keeps a password input's text off the clipboard except through the program's copy rule, and out of the
// primary selection (X11, Wayland) altogether. Qt's line edit puts its text on the clipboard from the copy,
// cut and delete-line keys and from its context menu's "Copiar" and "Cortar", and in the selection after
// every mouse or keyboard selection; only a line edit in normal echo mode does it, which is how a password
// shown in clear travels.
class GuardaCopia : public QObject {
public:
    GuardaCopia(QLineEdit* e, std::function<void(const QString&)> copia)
        : QObject(e)
        , entrada_(e)
        , copia_(std::move(copia)) {
        QClipboard* portapapeles = QGuiApplication::clipboard();
        // Qt writes the selection at once, inside the event that selected: cleared here, no other program
        // can have asked for it yet.
        if (portapapeles->supportsSelection())
            connect(portapapeles, &QClipboard::selectionChanged, this, [this] { _vaciar_seleccion(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* ev) override {
        if (ev->type() == QEvent::KeyPress)
            return _tecla(static_cast<QKeyEvent*>(ev));
        if (ev->type() == QEvent::ContextMenu && entrada_->contextMenuPolicy() == Qt::DefaultContextMenu) {
            _menu(static_cast<QContextMenuEvent*>(ev)->globalPos());
            return true;
        }
        return false;
    }

private:
    bool _tecla(const QKeyEvent* k) {
        if (k->matches(QKeySequence::Copy)) {
            _copiar(false);
        } else if (k->matches(QKeySequence::Cut)) {
            _copiar(true);
        } else if (k->matches(QKeySequence::DeleteEndOfLine) ||
                   k->matches(QKeySequence::DeleteCompleteLine)) {
            // What these delete goes to the clipboard as a cut does.
            if (entrada_->isReadOnly())
                return true;
            if (k->matches(QKeySequence::DeleteCompleteLine))
                entrada_->selectAll();
            else
                entrada_->setSelection(entrada_->cursorPosition(), static_cast<int>(entrada_->text().size()) -
                                                                       entrada_->cursorPosition());
            _copiar(true);
        } else {
            return false;
        }
        return true;
    }

    void _copiar(bool cortar) {
        if (!entrada_->hasSelectedText())
            return;
        if (entrada_->echoMode() == QLineEdit::Normal && copia_)
            copia_(entrada_->selectedText());
        if (cortar && !entrada_->isReadOnly())
            entrada_->del();
    }

    // Qt's own menu, with its "Copiar" and "Cortar" taken for the copy rule.
    void _menu(const QPoint& donde) {
        QMenu* menu = entrada_->createStandardContextMenu();
        for (QAction* a : menu->actions()) {
            const bool copiar = _soltar(a, &QLineEdit::copy, SLOT(copy()));
            const bool cortar = !copiar && _soltar(a, &QLineEdit::cut, SLOT(cut()));
            if (copiar || cortar)
                connect(a, &QAction::triggered, this, [this, cortar] { _copiar(cortar); });
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(donde);
    }

    // Disconnects the action from that slot of the input; tells whether it was connected. Qt 6.4 connects
    // its menu by name, later versions by member pointer.
    template <class Ranura> bool _soltar(QAction* a, Ranura ranura, const char* nombre) {
        return QObject::disconnect(a, &QAction::triggered, entrada_, ranura) ||
               QObject::disconnect(a, SIGNAL(triggered()), entrada_, nombre);
    }

    void _vaciar_seleccion() {
        QClipboard* portapapeles = QGuiApplication::clipboard();
        if (!portapapeles->ownsSelection() || !entrada_->hasSelectedText())
            return;
        if (portapapeles->text(QClipboard::Selection) == entrada_->selectedText())
            portapapeles->clear(QClipboard::Selection);
    }

    QLineEdit* entrada_;
    std::function<void(const QString&)> copia_;
};

} // namespace

void proteger_copia(QLineEdit* e, Portapapeles* copia) {
    std::function<void(const QString&)> copiar;
    if (copia)
        copiar = [copia](const QString& texto) {
            copia->copiar_password(texto);
        };
    proteger_copia(e, std::move(copiar));
}

void proteger_copia(QLineEdit* e, std::function<void(const QString&)> copiar) {
    e->installEventFilter(new GuardaCopia(e, std::move(copiar)));
}

QString nombre_accesible(const QString& texto) {
    const QList<uint> cp = texto.toUcs4();
    qsizetype ini = 0;
    qsizetype fin = cp.size();
    while (ini < fin && !QChar::isLetterOrNumber(cp[ini]))
        ++ini;
    while (fin > ini && !QChar::isLetterOrNumber(cp[fin - 1]))
        --fin;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cp.constData()) + ini, fin - ini).simplified();
}

std::vector<QWidget*> enfocables(QWidget* raiz) {
    std::vector<QWidget*> salida;
    if (raiz)
        recoger_enfocables(raiz, salida);
    return salida;
}

void encadenar_tabulacion(const std::vector<QWidget*>& orden) {
    for (std::size_t i = 1; i < orden.size(); ++i)
        QWidget::setTabOrder(orden[i - 1], orden[i]);
}

QPushButton* boton(QWidget* padre, const QString& texto, std::function<void()> cmd, std::string_view tipo,
                   std::optional<int> ancho, DefFuente font) {
    auto* b = new Boton(texto, padre);
    b->setAccessibleName(nombre_accesible(texto));
    const bool conocido = tipo == "solid" || tipo == "ghost" || tipo == "rojo";
    // The stylesheet picks the colours by this property.
    b->setProperty("tipo", conocido ? qs(tipo) : QStringLiteral("solid"));
    b->setProperty("fuente", clave_fuente(font));
    b->style()->unpolish(b);
    b->style()->polish(b);
    b->setFont(fuente(font));
    b->setCursor(Qt::PointingHandCursor);
    // Enter in a dialog's input must not press whichever button happens to be the default.
    b->setAutoDefault(false);
    if (ancho)
        b->setFixedWidth(ancho_caracteres(b->font(), *ancho) + 2 * 16);
    if (cmd)
        QObject::connect(b, &QPushButton::clicked, b, [cmd = std::move(cmd)] { cmd(); });
    return b;
}

void con_borde(QPushButton* b) {
    b->setProperty("borde", true);
    b->style()->unpolish(b);
    b->style()->polish(b);
}

namespace {

QLineEdit* entrada_con_copia(QWidget* padre, std::optional<QChar> mostrar, int ancho, DefFuente font,
                             Portapapeles* copia) {
    const QFont f = fuente(font);
    auto* e = new Entrada(padre, ancho_caracteres(f, ancho));
    e->setFont(f);
    if (mostrar) {
        // The stylesheet's mask is "•"; any other mask is this input's own.
        if (*mostrar != PUNTO) {
            e->setStyleSheet(QStringLiteral("lineedit-password-character: %1;").arg(mostrar->unicode()));
            // Qt 6.4 reads the mask when the style changes, but setStyleSheet announces the change before the
            // widget's own rules are in force; announce it again once they are.
            e->ensurePolished();
            QEvent cambio(QEvent::StyleChange);
            QCoreApplication::sendEvent(e, &cambio);
        }
        e->setEchoMode(QLineEdit::Password);
        accesibilidad::proteger(e);
        proteger_copia(e, copia);
    }
    return e;
}

} // namespace

QLineEdit* entrada(QWidget* padre, std::optional<QChar> mostrar, int ancho, DefFuente font) {
    return entrada_con_copia(padre, mostrar, ancho, font, nullptr);
}

EntradaOjo entrada_ojo(QWidget* padre, Portapapeles& copia, int ancho, DefFuente font) {
    auto* marco = new QFrame(padre);
    auto* fila = new QHBoxLayout(marco);
    fila->setContentsMargins(0, 0, 0, 0);
    fila->setSpacing(0);

    QLineEdit* e = entrada_con_copia(marco, PUNTO, ancho, font, &copia);
    fila->addWidget(e, 1);

    auto* ojo = new Ojo(marco, e);
    ojo->setObjectName(QStringLiteral("ojo"));
    ojo->setAccessibleName(QStringLiteral("Mostrar u ocultar la contraseña"));
    ojo->setToolTip(QStringLiteral("Mostrar u ocultar la contraseña (Ctrl+H)"));
    new QShortcut(
        QKeySequence(Qt::CTRL | Qt::Key_H), e, [ojo] { ojo->activar(); }, Qt::WidgetShortcut);
    ojo->setFont(fuente(font));
    ojo->setAlignment(Qt::AlignCenter);
    ojo->setContentsMargins(8, 0, 8, 0);
    ojo->setCursor(Qt::PointingHandCursor);
    fondo(ojo, C_CARBON);
    poner_color(ojo, QPalette::WindowText, C_ACERO);
    fila->addWidget(ojo); // no alignment: the eye takes the row's full height
    return {marco, e, ojo};
}

namespace {

class MascaraFija : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override {
        auto* e = qobject_cast<QLineEdit*>(objeto);
        if (!e || evento->type() != QEvent::Paint || e->echoMode() != QLineEdit::Password ||
            e->text().isEmpty())
            return false;
        // The input's own frame and background, then the fixed mask where its text would be.
        QPainter p(e);
        QStyleOptionFrame op;
        op.initFrom(e);
        op.rect = e->contentsRect();
        op.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &op, e) : 0;
        op.midLineWidth = 0;
        op.state |= QStyle::State_Sunken;
        if (e->isReadOnly())
            op.state |= QStyle::State_ReadOnly;
        op.features = QStyleOptionFrame::None;
        e->style()->drawPrimitive(QStyle::PE_PanelLineEdit, &op, &p, e);
        QRect r =
            e->style()->subElementRect(QStyle::SE_LineEditContents, &op, e).marginsRemoved(e->textMargins());
        r.adjust(2, 0, -2, 0); // the margin QLineEdit keeps on each side of its text
        p.setFont(e->font());
        p.setPen(e->palette().color(QPalette::Text));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString(10, PUNTO));
        return true;
    }
};

} // namespace

QString cuantas(std::size_t n, const QString& una, const QString& varias) {
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? una : varias);
}

void mascara_fija(QLineEdit* e) {
    e->installEventFilter(new MascaraFija(e));
}

QLabel* etiqueta(QWidget* padre, const QString& texto, DefFuente font, std::string_view fg,
                 std::optional<std::string_view> bg) {
    QLabel* l = etiqueta_plana(padre, texto, font, fg);
    if (bg)
        fondo(l, *bg);
    return l;
}

void pintar_tenido(QPainter& p, const QRect& r, int alineacion, const QString& texto, const QColor& tinta) {
    if (r.isEmpty())
        return;
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QImage img((QSizeF(r.size()) * dpr).toSize(), QImage::Format_ARGB32);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    {
        QPainter q(&img);
        q.setFont(p.font());
        q.setPen(tinta);
        q.drawText(QRect(QPoint(0, 0), r.size()), alineacion, texto);
    }
    // Colour emoji ignore the pen: their lightness becomes a shade of the tint, the lightest part the tint.
    const auto luz = [](QRgb c) {
        return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000;
    };
    int maxima = 1;
    for (int y = 0; y < img.height(); ++y) {
        const auto* fila = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(fila[x]) > 0)
                maxima = std::max(maxima, luz(fila[x]));
    }
    for (int y = 0; y < img.height(); ++y) {
        auto* fila = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int a = qAlpha(fila[x]);
            if (a == 0)
                continue;
            const int f = 64 + 192 * luz(fila[x]) / maxima; // out of 256
            fila[x] = qRgba(tinta.red() * f / 256, tinta.green() * f / 256, tinta.blue() * f / 256, a);
        }
    }
    p.drawImage(r.topLeft(), img);
}

QLabel* icono(QWidget* padre, const QString& texto, DefFuente font, std::string_view fg) {
    auto* l = new Icono(texto, padre);
    l->setTextFormat(Qt::PlainText);
    l->setFont(fuente(font));
    poner_color(l, QPalette::WindowText, fg);
    return l;
}

// ---- Medidor ----

class Medidor::Pista : public QWidget {
public:
    Pista(Medidor* m, int ancho)
        : QWidget(m)
        , medidor_(m) {
        setFixedSize(ancho, ALTO_PISTA);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), color(C_CARBON));
        const int w = medidor_->ancho_barra();
        if (w > 0)
            p.fillRect(0, 0, w, ALTO_PISTA, QColor::fromString(medidor_->color_nivel()));
    }

private:
    Medidor* medidor_;
};

QWidget* separador(QWidget* padre) {
    auto* linea = new QWidget(padre);
    linea->setFixedHeight(1);
    fondo(linea, C_CARBON2);
    return linea;
}

void poner_en_rejilla(QGridLayout* rejilla, QWidget* w, int fila, int col, int cols, QMargins margen,
                      Qt::Alignment alineacion) {
    auto* celda = new QHBoxLayout;
    celda->setContentsMargins(margen);
    celda->setSpacing(0);
    celda->addWidget(w, 0, alineacion);
    rejilla->addLayout(celda, fila, col, 1, cols);
}

Medidor::Medidor(QWidget* padre, int ancho)
    : QFrame(padre)
    , ancho_(ancho) {
    auto* fila = new QHBoxLayout(this);
    fila->setContentsMargins(0, 0, 0, 0);
    fila->setSpacing(8);
    setAccessibleName(QStringLiteral("Fortaleza de la contraseña"));
    pista_ = new Pista(this, ancho);
    pista_->setObjectName(QStringLiteral("medidor_pista"));
    fila->addWidget(pista_, 0, Qt::AlignVCenter);
    etiqueta_ = etiqueta_plana(this, QString(), F_PEQ, C_ACERO);
    etiqueta_->setObjectName(QStringLiteral("medidor_nivel"));
    fila->addWidget(etiqueta_, 0, Qt::AlignVCenter);
    fila->addStretch(1);
}

void Medidor::actualizar(const QString& pwd) {
    QByteArray utf8 = pwd.toUtf8();
    const Fortaleza f = fortaleza(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
    puntos_ = f.puntos;
    const std::string_view tono = color_fortaleza(f.nivel);
    color_ = qs(tono);
    // Spoken when the level changes, not at every key.
    if (const QString nivel = qs(f.etiqueta); nivel != etiqueta_->text())
        accesibilidad::avisar(etiqueta_, nivel);
    poner_color(etiqueta_, QPalette::WindowText, tono);
    pista_->update();
}

int Medidor::ancho_barra() const {
    return ancho_ * puntos_ / 100;
}

// ---- Dialogo ----

Dialogo::Dialogo(QWidget* padre, const QString& titulo, int ancho)
    : QDialog(padre)
    , padre_(padre)
    , ancho_(ancho) {
    setWindowTitle(titulo);
    setModal(true);
    fondo(this, C_PANEL);

    auto* columna = new QVBoxLayout(this);
    columna->setContentsMargins(0, 0, 0, 0);
    columna->setSpacing(0);
    columna->setSizeConstraint(QLayout::SetFixedSize); // not resizable: the size follows the content

    auto* cabecera = new QWidget(this);
    cabecera->setObjectName(QStringLiteral("dlg_cabecera"));
    fondo(cabecera, C_NOCHE);
    auto* fila = new QHBoxLayout(cabecera);
    fila->setContentsMargins(0, 0, 0, 0);
    fila->setSpacing(0);
    QLabel* lbl_titulo = etiqueta_plana(cabecera, QStringLiteral("  ") + titulo, F_H, C_BLANCO);
    lbl_titulo->setObjectName(QStringLiteral("dlg_titulo"));
    lbl_titulo->setContentsMargins(0, 12, 0, 12);
    fila->addWidget(lbl_titulo, 0, Qt::AlignVCenter);
    // A long title must not run into the product name when the dialog is only as wide as its content.
    fila->addSpacing(24);
    fila->addStretch(1);
    QLabel* marca = etiqueta_plana(cabecera, QStringLiteral("ZunVELA  "), F_PEQ, C_ACCENT);
    marca->setObjectName(QStringLiteral("dlg_marca"));
    fila->addWidget(marca, 0, Qt::AlignVCenter);
    columna->addWidget(cabecera);

    cuerpo = new QWidget(this);
    cuerpo->setObjectName(QStringLiteral("cuerpo"));
    fondo(cuerpo, C_PANEL);
    cuerpo->setContentsMargins(26, 20, 26, 20);
    columna->addWidget(cuerpo, 1);
}

QPoint Dialogo::posicion() const {
    if (!padre_)
        return pos();
    const QPoint origen = padre_->mapToGlobal(QPoint(0, 0));
    const int x = origen.x() + mitad_por_abajo(padre_->width() - ancho_);
    const int y = origen.y() + 80;
    return {std::max(x, 0), std::max(y, 0)};
}

void Dialogo::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    adjustSize();
    move(posicion());
}

} // namespace zunvela
