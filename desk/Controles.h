// Small helpers with which the desk's windows build their controls: a push button under its
// caption and object name, and a click that runs a handler whose errors go to the
// application-exception hook (the program goes on).
#pragma once

#include <QPushButton>
#include <QString>

#include "platform/ui/Application.h"

namespace desk {

inline QPushButton* NovoBotao(const QString& caption, const char* name) {
    auto* button = new QPushButton(caption);
    button->setObjectName(name);
    return button;
}

template <class F>
void AoClicar(QAbstractButton* button, QObject* context, F handler) {
    QObject::connect(button, &QAbstractButton::clicked, context,
                     platform::ui::Guarded([handler](bool) { handler(); }));
}

}  // namespace desk
