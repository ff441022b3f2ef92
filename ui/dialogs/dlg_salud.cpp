#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit.hpp"
#include "ui/lienzo.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

namespace {

constexpr int ALTO_LISTA = 300;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

void ZunVela::dlg_salud() {
    auto* d = new Dialogo(this, QStringLiteral("Salud de tus contraseñas"), 560);
    QPointer<Dialogo> guard(d);
    auto* col = new QVBoxLayout(d->cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Copies: the audit points into the vault, which the editor replaces when it saves.
    std::vector<std::pair<EntradaBoveda, std::string>> avisos;
    for (const Aviso& a : alm->salud())
        avisos.emplace_back(*a.entrada, a.motivo);

    std::optional<EntradaBoveda> a_editar;
    if (avisos.empty()) {
        QLabel* ok = etiqueta(d->cuerpo, QStringLiteral("✅  ¡Todo en orden!"), F_H, C_OK);
        ok->setObjectName(QStringLiteral("lbl_todo_bien"));
        ok->setContentsMargins(10, 10, 10, 10);
        col->addWidget(ok, 0, Qt::AlignHCenter);
        col->addWidget(etiqueta(d->cuerpo, QStringLiteral("Ninguna contraseña débil, repetida ni antigua.")),
                       0, Qt::AlignHCenter);
    } else {
        QLabel* resumen = etiqueta(
            d->cuerpo, QStringLiteral("%1 avisos encontrados. Edita las entradas y usa el 🎲 para regenerar.")
                           .arg(avisos.size()));
        resumen->setObjectName(QStringLiteral("lbl_resumen"));
        col->addWidget(resumen, 0, Qt::AlignLeft);
        col->addSpacing(8);

        auto* area = new QScrollArea(d->cuerpo);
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
        for (std::size_t i = 0; i < avisos.size(); ++i) {
            const auto& [entrada, motivo] = avisos[i];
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
                [d, &a_editar, &entrada = entrada] {
                    a_editar = entrada;
                    d->accept();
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

    d->exec();
    if (guard)
        guard->deleteLater();
    // The editor opens only once this dialog is gone, and not at all if a lock closed it meanwhile.
    if (a_editar && alm && alm->desbloqueado())
        dlg_entrada(*a_editar);
}

} // namespace zunvela
