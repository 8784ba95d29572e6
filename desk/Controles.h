// Small helpers with which the desk's windows build their controls: a push button under its
// caption and object name, a navigator with the four walking buttons, and a click that runs a
// handler whose errors go to the application-exception hook (the program goes on).
#pragma once

#include <QPushButton>
#include <QString>

#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"

namespace desk {

inline QPushButton* NovoBotao(const QString& caption, const char* name) {
    auto* button = new QPushButton(caption);
    button->setObjectName(name);
    return button;
}

// A navigator with the four walking buttons (first, prior, next, last) over the data source.
inline platform::ui::TDBNavigator* NovoNavegador(platform::data::TDataSource* fonte,
                                                 const char* name) {
    auto* navegador = new platform::ui::TDBNavigator;
    navegador->setObjectName(name);
    navegador->SetDataSource(fonte);
    navegador->SetVisibleButtons(
        {platform::ui::TNavigateBtn::nbFirst, platform::ui::TNavigateBtn::nbPrior,
         platform::ui::TNavigateBtn::nbNext, platform::ui::TNavigateBtn::nbLast});
    return navegador;
}

template <class F>
void AoClicar(QAbstractButton* button, QObject* context, F handler) {
    QObject::connect(button, &QAbstractButton::clicked, context,
                     platform::ui::Guarded([handler](bool) { handler(); }));
}

}  // namespace desk
