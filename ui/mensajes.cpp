/*
 * Shows message boxes and file dialogs, or, while a test has installed a Prueba, records each call
 * and answers it from that object's queues. The public functions call anotar first: true means
 * test mode, so they answer from a queue or just return; false means a real dialog is built. Real
 * dialogs are held in a Propia and run through modal::ejecutar, so they count as modal loops and
 * can be closed from outside. Since a dialog may be destroyed while its loop runs, results are
 * read only after checking that it still exists.
 */
#include "ui/mensajes.hpp"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <vector>

#include "ui/modal.hpp"

namespace zunvela::mensajes {

namespace {

// Not owned. The test that installs it must keep it alive until activar_prueba(nullptr), because
// every call here reads it.
Prueba* prueba_ = nullptr;

const QString TITULO = QStringLiteral("ZunVELA");

// In test mode: records the call and says so.
bool anotar(Tipo tipo, QWidget* padre, const QString& texto) {
    if (!prueba_)
        return false;
    // What lands in texto depends on the caller: abrir_archivo records its filter and
    // guardar_archivo the suggested name. The parent is kept as a bare pointer, so it may outlive
    // the widget.
    prueba_->llamadas.push_back({tipo, texto, padre});
    return true;
}

// Call only after anotar has returned true: prueba_ is dereferenced without a check. An empty
// queue gives an empty string, the same answer as a cancelled dialog.
QString siguiente_archivo() {
    if (prueba_->archivos.empty())
        return {};
    QString archivo = prueba_->archivos.front();
    prueba_->archivos.pop_front();
    return archivo;
}

// Boxes and file dialogs live on the heap under their parent: whichever goes first, nothing is deleted twice.
template <class T> struct Propia {
    // Turns null when the parent deletes the dialog first, and the delete in the destructor then
    // does nothing.
    QPointer<T> p;
    explicit Propia(T* t)
        : p(t) {}
    ~Propia() { delete p.data(); }
    Propia(const Propia&) = delete;
    Propia& operator=(const Propia&) = delete;
    T* operator->() const { return p.data(); }
    explicit operator bool() const { return !p.isNull(); }
};

QMessageBox* nueva_caja(QMessageBox::Icon icono, QWidget* padre, const QString& texto) {
    auto* c = new QMessageBox(icono, TITULO, texto, QMessageBox::NoButton, padre);
    c->setTextFormat(Qt::PlainText); // texts carry entry and user names
    return c;
}

// The single button is both default and escape, so Enter, Escape and a click all end the box the
// same way.
void caja(QMessageBox::Icon icono, QWidget* padre, const QString& texto) {
    Propia<QMessageBox> c(nueva_caja(icono, padre, texto));
    QPushButton* aceptar = c->addButton(QStringLiteral("Aceptar"), QMessageBox::AcceptRole);
    c->setDefaultButton(aceptar);
    c->setEscapeButton(aceptar);
    modal::ejecutar(c.p);
}

// The order of the tests matters: the dialog must run first, and only then can it be checked for
// having been destroyed, before selectedFiles touches it.
QString elegido(const Propia<QFileDialog>& dialogo) {
    if (modal::ejecutar(dialogo.p) != QDialog::Accepted || !dialogo || dialogo->selectedFiles().isEmpty())
        return {};
    return dialogo->selectedFiles().constFirst();
}

} // namespace

std::filesystem::path ruta_de(const QString& archivo) {
#ifdef Q_OS_WIN
    // Windows paths are wide, so the name goes over as UTF-16; elsewhere QFile::encodeName gives
    // the bytes the file system expects.
    return std::filesystem::path(archivo.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(archivo).toStdString());
#endif
}

void activar_prueba(Prueba* prueba) {
    prueba_ = prueba;
}

void aviso(QWidget* padre, const QString& texto) {
    if (!anotar(Tipo::aviso, padre, texto))
        caja(QMessageBox::Warning, padre, texto);
}

void informacion(QWidget* padre, const QString& texto) {
    if (!anotar(Tipo::informacion, padre, texto))
        caja(QMessageBox::Information, padre, texto);
}

void error(QWidget* padre, const QString& texto) {
    if (!anotar(Tipo::error, padre, texto))
        caja(QMessageBox::Critical, padre, texto);
}

bool pregunta(QWidget* padre, const QString& texto, Defecto defecto) {
    if (anotar(Tipo::pregunta, padre, texto)) {
        // anotar has just pushed this call, so back() is its record.
        prueba_->llamadas.back().defecto = defecto;
        if (prueba_->respuestas.empty())
            return false;
        const bool si = prueba_->respuestas.front();
        prueba_->respuestas.pop_front();
        return si;
    }
    Propia<QMessageBox> c(nueva_caja(QMessageBox::Question, padre, texto));
    QPushButton* si = c->addButton(QStringLiteral("Sí"), QMessageBox::YesRole);
    QPushButton* no = c->addButton(QStringLiteral("No"), QMessageBox::NoRole);
    c->setDefaultButton(defecto == Defecto::no ? no : si);
    c->setEscapeButton(no);
    // Closed from outside (a lock) is no answer: only a press of "Sí" is a yes.
    modal::ejecutar(c.p);
    // c comes first because clickedButton cannot be asked of a box that its parent has already
    // deleted.
    return c && c->clickedButton() == si;
}

int eleccion(QWidget* padre, const QString& texto, const QStringList& botones) {
    if (anotar(Tipo::eleccion, padre, texto)) {
        if (prueba_->elecciones.empty())
            return -1;
        const int i = prueba_->elecciones.front();
        prueba_->elecciones.pop_front();
        return i;
    }
    Propia<QMessageBox> c(nueva_caja(QMessageBox::Question, padre, texto));
    std::vector<QPushButton*> pulsables;
    for (const QString& b : botones)
        pulsables.push_back(c->addButton(b, QMessageBox::AcceptRole));
    if (!pulsables.empty())
        c->setDefaultButton(pulsables.front());
    // Escape, like a box closed from outside, answers nothing.
    c->setEscapeButton(c->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole));
    modal::ejecutar(c.p);
    if (!c)
        return -1;
    // The position in pulsables equals the position in botones: with {"A", "B"}, pressing "B"
    // gives 1. "Cancelar" was never put in pulsables, so it is not found and gives -1, as does a
    // box closed with no button pressed.
    const auto it = std::find(pulsables.begin(), pulsables.end(), c->clickedButton());
    return it == pulsables.end() ? -1 : static_cast<int>(it - pulsables.begin());
}

QString abrir_archivo(QWidget* padre, const QString& filtro) {
    if (anotar(Tipo::abrir, padre, filtro))
        return siguiente_archivo();
    Propia<QFileDialog> dialogo(new QFileDialog(padre, QString(), QString(), filtro));
    dialogo->setAcceptMode(QFileDialog::AcceptOpen);
    dialogo->setFileMode(QFileDialog::ExistingFile);
    return elegido(dialogo);
}

QString guardar_archivo(QWidget* padre, const QString& sugerido, const QString& filtro,
                        const QString& extension) {
    if (anotar(Tipo::guardar, padre, sugerido))
        return siguiente_archivo();
    Propia<QFileDialog> dialogo(new QFileDialog(padre, QString(), QString(), filtro));
    dialogo->setAcceptMode(QFileDialog::AcceptSave);
    dialogo->setFileMode(QFileDialog::AnyFile);
    // Either form of the extension is accepted: ".zip" and "zip" both set the suffix "zip".
    dialogo->setDefaultSuffix(extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension);
    dialogo->selectFile(sugerido);
    return elegido(dialogo);
}

} // namespace zunvela::mensajes
