#pragma once
// Every message box and file dialog of the program goes through here, titled "ZunVELA" and over the window or
// dialog that raised it. Tests install answers so nothing modal ever blocks.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

namespace zunvela::mensajes {

enum class Tipo { aviso, informacion, error, pregunta, eleccion, abrir, guardar };
// The button Enter presses in a question; "no" for questions whose "Sí" cannot be undone.
enum class Defecto { si, no };

void aviso(QWidget* padre, const QString& texto);
void informacion(QWidget* padre, const QString& texto);
void error(QWidget* padre, const QString& texto);
bool pregunta(QWidget* padre, const QString& texto, Defecto defecto = Defecto::si);
// A question with its own buttons, the first one the default, and "Cancelar": the index of the one pressed,
// -1 for "Cancelar", Escape or a box closed without an answer.
int eleccion(QWidget* padre, const QString& texto, const QStringList& botones);
// Empty when cancelled. `filtro` in Qt's form, e.g. "Copia ZunVELA (*.zip)".
QString abrir_archivo(QWidget* padre, const QString& filtro);
QString guardar_archivo(QWidget* padre, const QString& sugerido, const QString& filtro,
                        const QString& extension);

// The path a file dialog gave, in the encoding the system opens files with.
std::filesystem::path ruta_de(const QString& archivo);

// Test hook: once enabled, calls are recorded and answered from the queues instead of shown.
struct Llamada {
    Tipo tipo;
    QString texto;
    QWidget* padre;
    Defecto defecto = Defecto::si; // questions only
};
struct Prueba {
    std::deque<bool> respuestas;  // for pregunta(); empty answers "no"
    std::deque<int> elecciones;   // for eleccion(); empty answers -1
    std::deque<QString> archivos; // for abrir/guardar; empty answers cancel
    std::vector<Llamada> llamadas;
};
void activar_prueba(Prueba* prueba); // nullptr goes back to real boxes

} // namespace zunvela::mensajes
