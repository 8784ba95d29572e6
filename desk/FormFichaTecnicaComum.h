// What the sheet editor's files share: the labels of the text boxes and of the media, the names
// of the piece lists, the accelerator letters and the program's information box. Included only by
// the editor's own sources (FormFichaTecnica*.cpp).
#pragma once

#include <QChar>
#include <QString>
#include <set>
#include <string>
#include <string_view>

#include "desk/CategoryRules.h"
#include "desk/SheetValidation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk::ficha_tecnica {

inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// An information box of the program.
inline void Informa(const std::string& texto, platform::ui::MsgIcon icone) {
    platform::ui::MessageRequest pedido;
    pedido.Caption = platform::ui::ApplicationTitle();
    pedido.Text = texto;
    pedido.Icon = icone;
    platform::ui::Dialogs().Message(pedido);
}

// The labels of the credit boxes (index into kTextosDaFicha from 4 on).
const char* const kRotulos[kQtdTextosDaFicha] = {
    "Título",
    "Parceria",
    "Cliente",
    "Produto",
    "Diretor de Criação",
    "Planejamento",
    "Redação",
    "Direção de Arte",
    "Produção de RTVC",
    "Produção Gráfica",
    "Tecnologia Digital",
    "Outros Créditos",
    "Outros Créditos",
    "Outros Créditos",
    "Outros Créditos",
    "Mídia",
    "Atendimento",
    "Aprovação",
    "Produtora de Filme",
    "Diretor de Filme",
    "Produtora de Áudio",
    "Diretor de Áudio",
    "Finalização",
    "Estúdio de Fotografia",
    "Fotógrafo",
    "Estúdio de Ilustração",
    "Ilustrador",
    "Manipulação Digital",
    "Outros Créditos",
    "Outros Créditos",
    "Outros Créditos",
    "Outros Créditos",
};

constexpr int kPrimeiroDaAgencia = 4;
constexpr int kPrimeiroFornecedor = 18;

inline bool EhOutrosCreditos(int i) {
    const std::string_view c = kTextosDaFicha[i].Coluna;
    return c.starts_with("Outros");
}

// Puts an accelerator on the first letter of the text not yet taken (letters compared without
// case); the text stays as it is when every letter is taken.
inline QString ComAtalho(const std::string& texto, std::set<QChar>& usadas) {
    const QString t = Q(texto);
    if (const qsizetype marca = t.indexOf('&'); marca >= 0 && marca + 1 < t.size()) {
        usadas.insert(t[marca + 1].toLower());
        return t;
    }
    for (int i = 0; i < t.size(); ++i) {
        const QChar c = t[i].toLower();
        if (!c.isLetter() || c.unicode() > 0x7f || usadas.count(c) != 0) continue;
        usadas.insert(c);
        return t.left(i) + "&" + t.mid(i);
    }
    return t;
}

const char* const kNomesDasListas[kQtdMidias] = {
    "ListBoxFilmesURL", "ListBoxRadioURL", "ListBoxJornal",  "ListBoxRevista",
    "ListBoxExterior",  "ListBoxDigital",  "EditWebsite",    "ListBoxPromo",
    "ListBoxDesign",    "EditApresentacao", "EditVideocase"};
const char* const kNomesDasMidias[kQtdMidias] = {"Filmes", "Radio", "Jornal", "Revista",
                                                 "Exterior", "Digital", "Website", "Promo",
                                                 "Design", "Apresentacao", "Videocase"};
const char* const kRotulosDasMidias[kQtdMidias] = {
    "Filmes:",         "Rádio:",   "Jornal:",           "Revista:",
    "Mídia Exterior:", "Mídia Digital:", "Website:", "Promo/Mkt.Direto:",
    "Peças de Design:", "Apresentação:", "Videocase:"};

inline bool EhEndereco(TMidia m) {
    return m == TMidia::Website || m == TMidia::Apresentacao || m == TMidia::Videocase;
}

}  // namespace desk::ficha_tecnica
