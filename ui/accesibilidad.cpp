#include "ui/accesibilidad.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVariant>

#include "ui/kit.hpp"

namespace zunvela::accesibilidad {

namespace {

constexpr const char* SECRETA = "zunvela_secreta";
constexpr const char* ESTADO = "zunvela_linea_de_estado";
constexpr const char* VENTANA = "zunvela_ventana";

// The descriptions of this file, told apart from Qt's own.
class Propia {
public:
    virtual ~Propia() = default;
};

// A masked input: role, name and state as usual, its value only as the bullets on the screen, and no text
// interface, which is what the bridges need before they pass on a change of text. With the mask off it reads
// like any input.
class DescripcionSecreta : public QAccessibleWidget, public QAccessibleTextInterface, public Propia {
public:
    explicit DescripcionSecreta(QLineEdit* campo)
        : QAccessibleWidget(campo, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType tipo) override {
        if (tipo == QAccessible::TextInterface)
            return a_la_vista() ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
        return QAccessibleWidget::interface_cast(tipo);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return a_la_vista() ? campo()->text() : QString(campo()->text().size(), QChar(0x2022));
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !campo()->isReadOnly();
        s.readOnly = campo()->isReadOnly();
        s.passwordEdit = !a_la_vista();
        s.selectableText = a_la_vista();
        return s;
    }

    // Text interface: reached only while the text is on the screen.
    void selection(int indice, int* ini, int* fin) const override {
        *ini = *fin = 0;
        if (indice == 0 && campo()->hasSelectedText()) {
            *ini = campo()->selectionStart();
            *fin = campo()->selectionEnd();
        }
    }
    int selectionCount() const override { return campo()->hasSelectedText() ? 1 : 0; }
    void addSelection(int ini, int fin) override { setSelection(0, ini, fin); }
    void removeSelection(int indice) override {
        if (indice == 0)
            campo()->deselect();
    }
    void setSelection(int indice, int ini, int fin) override {
        if (indice == 0)
            campo()->setSelection(ini, fin - ini);
    }
    int cursorPosition() const override { return campo()->cursorPosition(); }
    void setCursorPosition(int posicion) override { campo()->setCursorPosition(posicion); }
    QString text(int ini, int fin) const override {
        return a_la_vista() ? campo()->text().mid(ini, fin - ini) : QString();
    }
    int characterCount() const override {
        return a_la_vista() ? static_cast<int>(campo()->text().size()) : 0;
    }
    QRect characterRect(int offset) const override {
        const QString t = campo()->text();
        if (!a_la_vista() || offset < 0 || offset >= t.size())
            return {};
        // Measured from the caret, which the input reports: close enough for a magnifier to follow.
        const QFontMetrics fm(campo()->font());
        const QRect caret = campo()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int x = caret.x() - fm.horizontalAdvance(t.left(campo()->cursorPosition())) +
                      fm.horizontalAdvance(t.left(offset));
        const QRect r(x, caret.y(), fm.horizontalAdvance(t.at(offset)), caret.height());
        return QRect(campo()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& punto) const override {
        return a_la_vista() ? campo()->cursorPositionAt(campo()->mapFromGlobal(punto)) : -1;
    }
    void scrollToSubstring(int, int fin) override { campo()->setCursorPosition(fin); }
    QString attributes(int, int* ini, int* fin) const override {
        *ini = 0;
        *fin = characterCount();
        return {};
    }

private:
    QLineEdit* campo() const { return static_cast<QLineEdit*>(widget()); }
    bool a_la_vista() const { return campo()->echoMode() == QLineEdit::Normal; }
};

// A label that works as a button: announced as one, with the press action.
class DescripcionActivable : public QAccessibleWidget, public Propia {
public:
    explicit DescripcionActivable(QWidget* w)
        : QAccessibleWidget(w, QAccessible::Button) {}

    QStringList actionNames() const override {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& accion) override {
        if (accion == pressAction()) {
            // Later, from the event loop: pressing may open a modal dialog, and the screen reader that asked
            // waits for the answer to its call until that dialog closes.
            QTimer::singleShot(0, widget(), [w = widget()] {
                if (auto* a = dynamic_cast<Activable*>(w))
                    a->activar(); // may delete the widget: nothing after this
            });
            return;
        }
        QAccessibleWidget::doAction(accion);
    }
};

// The object each window's notices are spoken through: never drawn, never focused.
class Pregonero : public QWidget {
public:
    explicit Pregonero(QWidget* ventana)
        : QWidget(ventana) {
        setObjectName(QStringLiteral("aviso_accesible"));
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 0, 0);
    }
};

// A notification named by the last notice.
class DescripcionPregon : public QAccessibleWidget, public Propia {
public:
    explicit DescripcionPregon(QWidget* w)
        : QAccessibleWidget(w, QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? widget()->accessibleName() : QAccessibleWidget::text(t);
    }
};

// A label that holds the screen's last notice.
class DescripcionEstado : public QAccessibleWidget, public Propia {
public:
    explicit DescripcionEstado(QWidget* w)
        : QAccessibleWidget(w, QAccessible::StatusBar) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (auto* l = qobject_cast<QLabel*>(widget()))
                return l->text();
        return QAccessibleWidget::text(t);
    }
};

class DescripcionVentana : public QAccessibleWidget, public Propia {
public:
    explicit DescripcionVentana(QWidget* w)
        : QAccessibleWidget(w, QAccessible::Window) {}
};

bool es_secreta(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) && w->property(SECRETA).toBool();
}

enum class Clase { de_qt, secreta, activable, pregonero, estado, ventana };

Clase clase(QWidget* w) {
    if (es_secreta(w))
        return Clase::secreta;
    if (dynamic_cast<Activable*>(w))
        return Clase::activable;
    if (dynamic_cast<Pregonero*>(w))
        return Clase::pregonero;
    if (w->property(ESTADO).toBool())
        return Clase::estado;
    if (w->property(VENTANA).toBool())
        return Clase::ventana;
    return Clase::de_qt;
}

QAccessibleInterface* propia(QWidget* w) {
    switch (clase(w)) {
    case Clase::secreta:
        return new DescripcionSecreta(static_cast<QLineEdit*>(w));
    case Clase::activable:
        return new DescripcionActivable(w);
    case Clase::pregonero:
        return new DescripcionPregon(w);
    case Clase::estado:
        return new DescripcionEstado(w);
    case Clase::ventana:
        return new DescripcionVentana(w);
    case Clase::de_qt:
        break;
    }
    return nullptr;
}

QAccessibleInterface* fabrica(const QString&, QObject* objeto) {
    auto* w = qobject_cast<QWidget*>(objeto);
    return w ? propia(w) : nullptr;
}

// Qt 6.4 describes a widget at its first accessibility event, which comes while it is still being built (a
// label's text, an input's echo mode): then it is only the base class, and that description is kept for good.
void describir_de_nuevo(QWidget* w) {
    instalar();
    QAccessibleInterface* actual = QAccessible::queryAccessibleInterface(w);
    if (!actual || dynamic_cast<Propia*>(actual))
        return;
    if (clase(w) == Clase::de_qt)
        return;
    if (QAccessible::isActive()) {
        QAccessibleEvent fuera(actual, QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&fuera);
    }
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(actual));
    if (QAccessible::isActive()) {
        QAccessibleEvent entra(w, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&entra);
    }
}

QWidget* pregonero(QWidget* ventana) {
    // Pregonero has no meta-object of its own: findChild<Pregonero*> would take any widget.
    for (QObject* hijo : ventana->children())
        if (auto* p = dynamic_cast<Pregonero*>(hijo))
            return p;
    auto* p = new Pregonero(ventana);
    describir_de_nuevo(p);
    p->hide(); // until its first notice: being shown is what announces it
    return p;
}

// Ctrl+Tab and Ctrl+Shift+Tab do what Tab and Shift+Tab do, as in any multi-line input.
class SinTrampa : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* objeto, QEvent* e) override {
        if (e->type() != QEvent::KeyPress)
            return false;
        auto* k = static_cast<QKeyEvent*>(e);
        if (!(k->modifiers() & Qt::ControlModifier) ||
            (k->key() != Qt::Key_Tab && k->key() != Qt::Key_Backtab))
            return false;
        const bool atras = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
        QKeyEvent tab(QEvent::KeyPress, atras ? Qt::Key_Backtab : Qt::Key_Tab,
                      atras ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(objeto, &tab);
        return true;
    }
};

} // namespace

void instalar() {
    static const bool hecho = [] {
        QAccessible::installFactory(fabrica);
        return true;
    }();
    (void)hecho;
}

void proteger(QLineEdit* entrada) {
    entrada->setProperty(SECRETA, true);
    describir_de_nuevo(entrada);
}

void como_boton(QWidget* w) {
    describir_de_nuevo(w);
}

void como_ventana(QWidget* w) {
    w->setProperty(VENTANA, true);
    describir_de_nuevo(w);
}

void como_linea_de_estado(QWidget* w) {
    w->setProperty(ESTADO, true);
    describir_de_nuevo(w);
}

void avisar(QLabel* etiqueta, const QString& texto) {
    etiqueta->setText(texto);
    if (texto.isEmpty() || !etiqueta->isVisible())
        return;
    QWidget* p = pregonero(etiqueta->window());
    p->setAccessibleName(texto); // a name change for those who follow the object
    if (p->isHidden()) {
        p->show();
        return;
    }
    QAccessibleEvent mostrado(p, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&mostrado);
}

void sin_trampa(QAbstractItemView* vista) {
    vista->setTabKeyNavigation(false);
    vista->installEventFilter(new SinTrampa(vista));
}

void rotular(QLabel* rotulo, QWidget* campo) {
    rotulo->setBuddy(campo);
    if (campo->accessibleName().isEmpty()) {
        QString nombre = nombre_accesible(rotulo->text()).trimmed();
        if (nombre.endsWith(QLatin1Char(':')))
            nombre.chop(1);
        campo->setAccessibleName(nombre);
    }
}

void rotular(QWidget* campo, const QString& texto) {
    auto* rotulo = new QLabel(texto, campo->parentWidget());
    rotulo->setObjectName(campo->objectName() + QStringLiteral("_rotulo"));
    rotulo->hide();
    rotular(rotulo, campo);
}

} // namespace zunvela::accesibilidad
