#include "ui/accesibilidad.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QVariant>

#include "ui/kit.hpp"

namespace zunvela::accesibilidad {

namespace {

constexpr const char* SECRETA = "zunvela_secreta";

// A masked input: role, name and state as usual, its value only as the bullets on the screen, and no text
// interface, which is what the bridges need before they pass on a change of text. With the mask off it reads
// like any input.
class DescripcionSecreta : public QAccessibleWidget, public QAccessibleTextInterface {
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
class DescripcionActivable : public QAccessibleWidget {
public:
    explicit DescripcionActivable(QWidget* w)
        : QAccessibleWidget(w, QAccessible::Button) {}

    QStringList actionNames() const override {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& accion) override {
        if (accion == pressAction()) {
            if (auto* a = dynamic_cast<Activable*>(widget()))
                a->activar(); // may delete the widget: nothing after this
            return;
        }
        QAccessibleWidget::doAction(accion);
    }
};

bool es_secreta(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) && w->property(SECRETA).toBool();
}

QAccessibleInterface* fabrica(const QString&, QObject* objeto) {
    auto* w = qobject_cast<QWidget*>(objeto);
    if (!w)
        return nullptr;
    if (es_secreta(w))
        return new DescripcionSecreta(static_cast<QLineEdit*>(w));
    if (dynamic_cast<Activable*>(w))
        return new DescripcionActivable(w);
    return nullptr;
}

// Qt 6.4 describes a widget at its first accessibility event, which comes while it is still being built (a
// label's text, an input's echo mode): then it is only the base class, and that description is kept for good.
void describir_de_nuevo(QWidget* w) {
    instalar();
    QAccessibleInterface* actual = QAccessible::queryAccessibleInterface(w);
    if (!actual || dynamic_cast<DescripcionSecreta*>(actual) || dynamic_cast<DescripcionActivable*>(actual))
        return;
    if (!es_secreta(w) && !dynamic_cast<Activable*>(w))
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

} // namespace zunvela::accesibilidad
