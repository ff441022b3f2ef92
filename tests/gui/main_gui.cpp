/*
 * Runs the GoogleTest suite inside one themed, translated QApplication; a shared static message
 * recorder is emptied and installed once at startup and again before each test through an event
 * listener.
 */
#include <QApplication>

#include <gtest/gtest.h>

#include "tests/gui/prueba_gui.hpp"
#include "ui/tema.hpp"
#include "ui/traduccion.hpp"

namespace zunvela::pruebas {

mensajes::Prueba& mensajes_prueba() {
    static mensajes::Prueba prueba;
    return prueba;
}

void reiniciar_mensajes() {
    mensajes::Prueba& p = mensajes_prueba();
    // Assigned in place, so references from mensajes_prueba() stay valid.
    p = {};
    mensajes::activar_prueba(&p);
}

namespace {

// Each test starts with an empty recorder, whatever the one before left in it.
class Reinicio : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { reiniciar_mensajes(); }
};

} // namespace

} // namespace zunvela::pruebas

int main(int argc, char** argv) {
    // QApplication picks its platform on construction, so this comes first; a value already in the
    // environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zunvela::aplicar_tema(app);
    zunvela::traducir_qt(app);
    zunvela::pruebas::reiniciar_mensajes();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new zunvela::pruebas::Reinicio);
    return RUN_ALL_TESTS();
}
