// Small helpers with which the desk's windows build their controls: a push button under its
// caption and object name, a tool button that drops its caption where its window is narrow, a
// navigator with the four walking buttons, and a click that runs a handler whose errors go to
// the application-exception hook (the program goes on).
#pragma once

#include <QFontMetrics>
#include <QPushButton>
#include <QString>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"

namespace desk {

inline QPushButton* NovoBotao(const QString& caption, const char* name) {
    auto* button = new QPushButton(caption);
    button->setObjectName(name);
    return button;
}

// A tool button with its caption beside its icon that can show the icon alone (its hint still
// names it), for a bar too narrow for every caption (a small screen): its window makes it compact
// then, so that the buttons after it stay on the screen. It asks for the room of its caption
// whatever it shows, so that the bar's room with every caption can be told at any time.
class TBotaoComLegenda : public QToolButton {
  public:
    TBotaoComLegenda() {
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return Tamanho(Qt::ToolButtonTextBesideIcon); }
    QSize minimumSizeHint() const override { return Tamanho(Qt::ToolButtonIconOnly); }
    bool Compacto() const { return toolButtonStyle() == Qt::ToolButtonIconOnly; }
    // Compact: the icon alone, no wider than the icon needs.
    void SetCompacto(bool compacto) {
        if (compacto == Compacto()) return;
        setToolButtonStyle(compacto ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        setMaximumWidth(compacto ? minimumSizeHint().width() : QWIDGETSIZE_MAX);
    }
    // The room of the button with its caption beyond what it takes now.
    int FaltaParaALegenda() const { return Compacto() ? sizeHint().width() - maximumWidth() : 0; }

  private:
    // The size the button asks for in the style, measured as the tool button measures itself.
    QSize Tamanho(Qt::ToolButtonStyle estilo) const {
        QStyleOptionToolButton opcao;
        initStyleOption(&opcao);
        opcao.toolButtonStyle = estilo;
        int w = opcao.iconSize.width();
        int h = opcao.iconSize.height();
        if (estilo == Qt::ToolButtonTextBesideIcon) {
            QSize texto = fontMetrics().size(Qt::TextShowMnemonic, text());
            texto.setWidth(texto.width() + fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 2);
            w += 4 + texto.width();
            h = std::max(h, texto.height());
        }
        opcao.rect.setSize(QSize(w, h));
        return style()->sizeFromContents(QStyle::CT_ToolButton, &opcao, QSize(w, h), this);
    }
};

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
