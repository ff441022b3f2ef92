#include "ui/dialogs/dlg_salud.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/lienzo.hpp"

namespace zunvela {

namespace {

constexpr int ALTO_LISTA = 300;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

DlgSalud::DlgSalud(QWidget* padre, Almacen& alm)
    : Dialogo(padre, QStringLiteral("Salud de tus contraseñas"), 560) {
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    for (const Aviso& a : alm.salud())
        avisos_.emplace_back(*a.entrada, a.motivo);

    if (avisos_.empty()) {
        QLabel* ok = etiqueta(cuerpo, QStringLiteral("✅  ¡Todo en orden!"), F_H, C_OK);
        ok->setObjectName(QStringLiteral("lbl_todo_bien"));
        ok->setContentsMargins(10, 10, 10, 10);
        col->addWidget(ok, 0, Qt::AlignHCenter);
        col->addWidget(etiqueta(cuerpo, QStringLiteral("Ninguna contraseña débil, repetida ni antigua.")), 0,
                       Qt::AlignHCenter);
    } else {
        QLabel* resumen =
            etiqueta(cuerpo, QStringLiteral("%1. Edita las entradas y usa el 🎲 para regenerar.")
                                 .arg(cuantas(avisos_.size(), QStringLiteral("aviso encontrado"),
                                              QStringLiteral("avisos encontrados"))));
        resumen->setObjectName(QStringLiteral("lbl_resumen"));
        col->addWidget(resumen, 0, Qt::AlignLeft);
        col->addSpacing(8);

        auto* area = new QScrollArea(cuerpo);
        area->setObjectName(QStringLiteral("area_avisos"));
        area->setAccessibleName(QStringLiteral("Avisos"));
        area->setFrameShape(QFrame::NoFrame);
        area->setFixedHeight(ALTO_LISTA);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The column takes the area's width; the scroll range follows the column's height.
        area->setWidgetResizable(true);
        fondo(area->viewport(), C_PANEL);

        auto* lista = new QWidget;
        lista->setObjectName(QStringLiteral("lista_avisos"));
        fondo(lista, C_PANEL);
        auto* filas = new QVBoxLayout(lista);
        filas->setContentsMargins(0, 0, 0, 0);
        filas->setSpacing(3);
        for (std::size_t i = 0; i < avisos_.size(); ++i) {
            const EntradaBoveda& entrada = avisos_[i].first;
            const std::string& motivo = avisos_[i].second;
            const QString texto_motivo = q(motivo);
            const bool grave = texto_motivo.contains(QStringLiteral("débil")) ||
                               texto_motivo.contains(QStringLiteral("Repetida"));
            const std::string_view tono = grave ? C_ROJO : C_WARN;

            auto* fila = new QWidget(lista);
            fila->setObjectName(QStringLiteral("aviso_%1").arg(i));
            fondo(fila, C_CARBON);
            auto* capa = new QHBoxLayout(fila);
            capa->setContentsMargins(10, 6, 10, 6);
            capa->setSpacing(8);
            QLabel* signo = icono(fila, QStringLiteral("⚠"), F_N, tono);
            signo->setObjectName(QStringLiteral("lbl_signo"));
            capa->addWidget(signo);
            QLabel* nombre = etiqueta(fila, q(texto_de(entrada, "nombre")), F_NB, C_BLANCO);
            nombre->setObjectName(QStringLiteral("lbl_nombre"));
            capa->addWidget(nombre);
            QLabel* razon = etiqueta(fila, texto_motivo, F_PEQ, tono);
            razon->setObjectName(QStringLiteral("lbl_motivo"));
            capa->addWidget(razon);
            capa->addStretch(1);
            auto* editar = boton(
                fila, QStringLiteral("Editar"),
                [this, &entrada] {
                    a_editar_ = entrada;
                    accept();
                },
                "ghost", std::nullopt, F_PEQ);
            editar->setObjectName(QStringLiteral("btn_editar"));
            con_borde(editar);
            editar->setAccessibleName(QStringLiteral("Editar %1").arg(q(texto_de(entrada, "nombre"))));
            capa->addWidget(editar);
            filas->addWidget(fila);
        }
        filas->addStretch(1);
        area->setWidget(lista);
        // Wide enough for the longest row and the scroll bar, and no narrower than the dialog is meant to be.
        area->setMinimumWidth(std::max(
            lista->sizeHint().width() + area->verticalScrollBar()->sizeHint().width(), 560 - 2 * 26));
        col->addWidget(area);
    }
}

} // namespace zunvela
