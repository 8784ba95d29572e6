// The pieces of an entry (see FichaPecas.h).
#include "desk/FichaPecas.h"

#include <QString>

#include "desk/TextHelpers.h"

namespace desk {

bool MidiaDeArquivo(TMidia midia) {
    // These five media keep their pieces as files in a folder; see PastaDaMidia.
    return midia == TMidia::Jornal || midia == TMidia::Revista || midia == TMidia::Exterior ||
           midia == TMidia::Promo || midia == TMidia::Design;
}

bool MidiaDeLista(TMidia midia) {
    // All media but Website, Apresentacao and Videocase hold a list of pieces.
    return midia != TMidia::Website && midia != TMidia::Apresentacao &&
           midia != TMidia::Videocase;
}

int MaximoDaMidia(TMidia midia) {
    // Digital is a list medium but is capped at 0. The other list media get kMaximoDePecas, and
    // the three single media get 1.
    if (midia == TMidia::Digital) return 0;
    return MidiaDeLista(midia) ? kMaximoDePecas : 1;
}

std::string PastaDaMidia(TMidia midia) {
    switch (midia) {
        case TMidia::Jornal:
        // Jornal and Revista share one folder; media without files get an empty name.
        case TMidia::Revista: return "impressas";
        case TMidia::Exterior: return "exterior";
        case TMidia::Promo: return "promo";
        case TMidia::Design: return "design";
        default: return {};
    }
}

std::string EtiquetaDaMidia(TMidia midia) {
    switch (midia) {
        case TMidia::Jornal: return "(jor)";
        case TMidia::Revista: return "(rev)";
        case TMidia::Exterior: return "(ext)";
        case TMidia::Promo: return "(prm)";
        case TMidia::Design: return "(des)";
        default: return {};
    }
}

std::string NomeExigido(std::string_view agencia, std::string_view titulo, TMidia midia, int n) {
    // Only the agency part is upper-cased, not the title. If NomeDeArquivo left "Abc" and "Sol"
    // unchanged, piece 2 of Jornal would be ABC-Sol(jor)-2.jpg, and a medium without a tag would
    // give ABC-Sol-2.jpg.
    const std::string nomeAgencia =
        QString::fromStdString(NomeDeArquivo(agencia)).toUpper().toStdString();
    return nomeAgencia + "-" + NomeDeArquivo(titulo) + EtiquetaDaMidia(midia) + "-" +
           std::to_string(n) + ".jpg";
}

std::optional<bool> IsoladaAposAdicionar(bool escolha, int quantidade, std::optional<bool> atual) {
    // Without the choice the current state stays, including an unset one; with it, the piece
    // counts as isolated exactly when one remains.
    if (!escolha) return atual;
    return quantidade == 1;
}

std::optional<bool> IsoladaAposRetirar(bool escolha, int quantidade, std::optional<bool> atual) {
    // With no pieces left the state becomes unset whatever the choice; otherwise the adding rule
    // applies.
    if (quantidade == 0) return std::nullopt;
    return IsoladaAposAdicionar(escolha, quantidade, atual);
}

std::vector<TMudancaDePeca> PlanoDeRenumeracao(const std::vector<TPecaGravada>& restantes,
                                               const std::function<std::string(int)>& nomeExigido) {
    std::vector<TMudancaDePeca> plano;
    int32_t n = 0;
    // Renumbers the remaining pieces 1, 2, … in their given order, planning a change only where
    // Seq differs. For Seqs 1, 3, 4, the plan is 3 to 2 and 4 to 3. The material is renamed only
    // when it still has the required name for its old number; with no name function it is kept.
    for (const TPecaGravada& p : restantes) {
        ++n;
        if (p.Seq == n) continue;
        TMudancaDePeca m{p.Seq, n, p.Material, p.Material};
        if (nomeExigido && p.Material == nomeExigido(p.Seq)) m.MaterialNovo = nomeExigido(n);
        plano.push_back(std::move(m));
    }
    return plano;
}

std::vector<std::string> LinhasDasPecas(TMidia midia, const std::vector<TPecaGravada>& pecas,
                                        bool aposAdicionarFilme) {
    std::vector<std::string> materiais;
    for (const TPecaGravada& p : pecas) materiais.push_back(p.Material);
    std::vector<std::string> linhas = LinhasDaLista(materiais);
    // Just after adding the only film, when the list gives two lines, the second becomes the
    // film-series line.
    if (midia == TMidia::Filme && aposAdicionarFilme && pecas.size() == 1 && linhas.size() == 2)
        linhas[1] = kLinhaDeSerieDosFilmes;
    return linhas;
}

std::string DicaDaLinha(std::string_view linha) {
    return std::string(linha) + "\n" + "Clique com o botão direito do mouse para abrir o menu.";
}

std::string PerguntaVerArquivo(std::string_view nome) {
    return "Deseja ver o arquivo " + std::string(nome) + " agora?";
}

std::string PerguntaEliminarEntrada(TMidia midia, std::string_view nome) {
    // Digital gets one break before the name; the other media get two.
    const char* quebra = midia == TMidia::Digital ? "\r" : "\r\r";
    return "Tem certeza que deseja eliminar a entrada de" + std::string(quebra) +
           std::string(nome) + "?";
}

namespace {

// The piece folder's name as the messages write it.
std::string NomeDaPasta(TMidia midia) {
    switch (midia) {
        case TMidia::Exterior: return "Exterior";
        case TMidia::Promo: return "Promo";
        case TMidia::Design: return "Design";
        // Jornal, Revista and every medium without its own folder fall back to Impressas.
        default: return "Impressas";
    }
}

}  // namespace

std::string PerguntaApagarArquivo(TMidia midia, std::string_view nome) {
    return "A pasta " + NomeDaPasta(midia) + " ainda contém o arquivo \"" + std::string(nome) +
           "\"" + "\n" + "Deseja deletá-lo?";
}

std::string MensagemArquivoNaoApagado(TMidia midia, std::string_view nome,
                                      std::string_view causa) {
    return "O arquivo \"" + std::string(nome) + "\" não pôde ser apagado da pasta " +
           NomeDaPasta(midia) + ": " + std::string(causa) +
           ".\nA peça foi retirada da ficha; o arquivo continua na pasta e pode ser apagado "
           "depois.";
}

std::string MensagemRetiradaFalhou(std::string_view nome, std::string_view detalhe,
                                   const std::vector<std::string>& presos) {
    std::string texto = "Não foi possível retirar a peça \"" + std::string(nome) +
                        "\": a gravação nos arquivos de dados falhou.\nNada foi alterado: a "
                        "peça continua na ficha, com os seus arquivos.";
    // Lists the files left under their new names, quoted and comma-separated: {"a", "b"} becomes
    // os arquivos "a", "b".
    if (!presos.empty()) {
        texto += "\nAtenção: não foi possível devolver ao nome anterior ";
        texto += presos.size() == 1 ? "o arquivo " : "os arquivos ";
        for (size_t i = 0; i < presos.size(); ++i)
            texto += (i == 0 ? "\"" : ", \"") + presos[i] + "\"";
        texto += ".";
    }
    return texto + "\n\nDetalhe: " + std::string(detalhe);
}

std::string TipoDeURL(TMidia midia) {
    switch (midia) {
        case TMidia::Filme: return "Filme";
        case TMidia::Radio: return "Radio";
        case TMidia::Digital: return "Digital";
        case TMidia::Website: return "Website";
        case TMidia::Apresentacao: return "Apresentacao";
        case TMidia::Videocase: return "Videocase";
        default: return {};
    }
}

std::string TipoDaPecaRetirada(TMidia midia) {
    switch (midia) {
        case TMidia::Filme:
        // Filme and Radio both report as Filme, and Digital in lower case. File media give their
        // folder name, and any other medium gives an empty string.
        case TMidia::Radio: return "Filme";
        case TMidia::Digital: return "digital";
        default: return PastaDaMidia(midia);
    }
}

}  // namespace desk
