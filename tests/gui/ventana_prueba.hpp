#pragma once
// The main window over a fresh data folder, with a clock the test moves by hand, a low iteration count,
// message boxes recorded by the hook and one-shot timers that run only when the test says so.

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "tests/gui/prueba_gui.hpp"
#include "ui/zunvela.hpp"

namespace zunvela::pruebas {

class VentanaPrueba : public ::testing::Test, public EntornoAlmacen {
protected:
    struct Temporizador {
        int ms;
        std::function<void()> tarea;
    };

    void TearDown() override {
        ventana.reset();
        pendientes.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Written before the window is built: it reads the preferences once.
    void escribir_config(const std::string& json) const {
        std::filesystem::create_directories(rutas.DATOS);
        escribir_bytes(rutas.F_CONFIG, json);
    }

    // Shown by default: clicks and key presses then travel the way a user's do, through the application.
    ZunVela& abrir_ventana(bool mostrar = true) {
        // The tasks of a window being replaced die with it.
        ventana.reset();
        pendientes.clear();
        OpcionesAlmacen op;
        op.iteraciones = ITER_PRUEBA;
        op.reloj = reloj();
        if (ajustar_almacen)
            ajustar_almacen(op);
        ventana = std::make_unique<ZunVela>(
            rutas, ZunVela::Opciones{op,
                                     [this](int ms, std::function<void()> tarea) {
                                         pendientes.push_back({ms, std::move(tarea)});
                                     },
                                     al_leer_boveda});
        if (mostrar) {
            ventana->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(ventana.get()));
        }
        return *ventana;
    }

    // Runs, in the order they were scheduled, the tasks waiting with that delay; what they schedule waits.
    int ejecutar_pendientes(int ms) {
        std::vector<Temporizador> listas;
        for (auto it = pendientes.begin(); it != pendientes.end();) {
            if (it->ms == ms) {
                listas.push_back(std::move(*it));
                it = pendientes.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& t : listas)
            t.tarea();
        return static_cast<int>(listas.size());
    }

    // Runs only the oldest task waiting with that delay.
    bool ejecutar_primera(int ms) {
        const auto it =
            std::find_if(pendientes.begin(), pendientes.end(), [ms](const auto& t) { return t.ms == ms; });
        if (it == pendientes.end())
            return false;
        auto tarea = std::move(it->tarea);
        pendientes.erase(it);
        tarea();
        return true;
    }

    int pendientes_de(int ms) const {
        return static_cast<int>(
            std::count_if(pendientes.begin(), pendientes.end(), [ms](const auto& t) { return t.ms == ms; }));
    }

    // The window reads the vault file on a thread of its own: until what it found has been handed over.
    void esperar_lectura() const {
        for (int i = 0; i < 1000 && ventana && ventana->leyendo_boveda(); ++i)
            QTest::qWait(10);
        ASSERT_FALSE(ventana && ventana->leyendo_boveda()) << "the read of the vault never ended";
    }

    template <class T = QWidget> T* hijo(const char* nombre) const {
        return ventana->findChild<T*>(QString::fromUtf8(nombre));
    }
    QString texto_de_etiqueta(const char* nombre) const {
        auto* l = hijo<QLabel>(nombre);
        EXPECT_NE(l, nullptr) << nombre;
        return l ? l->text() : QString();
    }

    // Fills the login form and presses "Desbloquear  →".
    void entrar(const QString& usuario, const QString& password) {
        auto* u = hijo<QLineEdit>("ent_usuario");
        auto* p = hijo<QLineEdit>("ent_password");
        auto* b = hijo<QPushButton>("btn_desbloquear");
        ASSERT_TRUE(u && p && b);
        u->setText(usuario);
        p->setText(password);
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // "ana" as the one administrator, then a window over `config` (none when empty) with her logged in.
    void abrir_como_ana(const std::string& config = {}) {
        preparar();
        if (!config.empty())
            escribir_config(config);
        abrir_ventana();
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
        ASSERT_TRUE(ventana->alm->desbloqueado());
    }

    // What a restore in another program leaves: the files of another vault, under another key.
    void restaurar_otra_boveda() const {
        EntornoAlmacen copia;
        copia.preparar();
        for (const std::filesystem::path& f : {rutas.F_USUARIOS, rutas.F_BOVEDA})
            std::filesystem::copy_file(copia.rutas.DATOS / f.filename(), f,
                                       std::filesystem::copy_options::overwrite_existing);
    }

    // Changes the store's options of the next window (a shorter wait for the folder, a clock of its own).
    std::function<void(OpcionesAlmacen&)> ajustar_almacen;
    // Given to the next window: run on the thread that reads the vault file, each time.
    std::function<void()> al_leer_boveda;
    // Emptied before every test by the test main.
    mensajes::Prueba& cajas = mensajes_prueba();
    std::vector<Temporizador> pendientes;
    std::unique_ptr<ZunVela> ventana;
};

inline constexpr int VIGILANCIA_MS = 15000;
inline constexpr int BLANQUEO_MS = 6000;

} // namespace zunvela::pruebas
