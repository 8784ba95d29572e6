// The web page of a company's entries: whole pages byte for byte, the rows of each kind of
// piece, the players, the pictures, the escaping of stored texts and addresses, the statements
// sent to the database, the file name and the save-and-open flow.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "outputs/PaginaDaEmpresa.h"
#include "platform/core/Cp1252.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/outputs/PaginaFixture.h"

namespace {

using namespace outputs;
using platform::ui::MsgButton;
using platform::ui::TScriptedDialogsScope;
using testsupport::ReadWholeFile;

const std::string kDataDir = OUTPUTS_DATA;

class Pagina : public testsupport::PaginaFixture {
  protected:
    // The company of the whole-page test: every kind of entry and piece.
    void EmpresaCompleta() {
        Ativa(7, "ALFA PROPAGANDA E COMUNICAÇÃO", "SP");
        Banco.Insere("Agencias", {{"CodAgencia", "11"}, {"Agencia", "Alfa Comunicação"}});
        Banco.Insere("Agencias", {{"CodAgencia", "12"}, {"Agencia", "Beta & Filhos"}});
        Inscricao({{"Cinsc", "101"},
                   {"CodCategoria", "FIL001"},
                   {"Isolada", "Falso"},
                   {"CodAgencia", "11"},
                   {"Cliente", "Sorvetes Polo"},
                   {"Produto", "Picolé de Limão"},
                   {"Titulo", "Verão Sem Fim"},
                   {"DiretorCriacao", "JOÃO DA SILVA E MARIA"},
                   {"Redacao", "Ana Maria"},
                   {"OutrosAgencia1", "PRODUTORES DE ELENCO: ZÉ"},
                   {"Aprovacao", "CARLOS DOS SANTOS"},
                   {"Resumo", "Um filme sobre o verão.\nSegunda linha."}},
                  {{"FIL", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
                   {"CAS", "https://youtu.be/aBcDeFgHiJk"}});
        // Stored out of order: the page lists the entries by number.
        Inscricao({{"Cinsc", "103"},
                   {"CodCategoria", "IMP001"},
                   {"Isolada", "Verdadeiro"},
                   {"CodAgencia", "12"},
                   {"Cliente", "Loja Três"},
                   {"Produto", "institucional"},
                   {"Titulo", "O Anúncio"},
                   {"EstudioFotografia", "ESTUDIO LUZ E SOMBRA LTDA"},
                   {"Fotografo", "Pedro Alves"},
                   {"Resumo", "Resumo curto."}},
                  {{"JOR", "ALFA-o_anuncio(jor)-1.jpg"},
                   {"EXT", "ALFA-o_anuncio(ext)-1.jpg"},
                   {"EXT", "ALFA-o_anuncio(ext)-2.jpg"},
                   {"EXT", "ALFA-o_anuncio(ext)-3.jpg"}});
        Inscricao({{"Cinsc", "102"},
                   {"CodCategoria", "INT001"},
                   {"Isolada", "Falso"},
                   {"CodAgencia", "11"},
                   {"Parceria", "Beta Digital"},
                   {"Cliente", "Banco Azul"},
                   {"Produto", "Institucional"},
                   {"Titulo", "Conta Fácil"}},
                  {{"FIL", "https://vimeo.com/76979871"},
                   {"FIL", "https://youtu.be/BBBBBBBBBBB?si=xYz123"},
                   {"FIL", "http://www.youtube.com/watch?v=CCCCCCCCCCC"},
                   {"RAD", "https://soundcloud.com/alfa/spot-1"},
                   {"RAD", "https://soundcloud.com/alfa/spot-2"}});
        Inscricao({{"Cinsc", "104"},
                   {"CodCategoria", "DIG001"},
                   {"CodAgencia", "11"},
                   {"Cliente", "Rede Sol"},
                   {"Titulo", "Portal"},
                   {"Resumo", "Um portal."}},
                  {{"DIG", "https://www.exemplo.com.br/campanha"},
                   {"DIG", "https://vimeo.com/12345678"},
                   {"DIG", "http://www.exemplo.com.br/banner"},
                   {"WEB", "https://www.portal.example.com.br"},
                   {"APR", "https://www.slideshare.net/alfa/portal"}});
        Inscricao({{"Cinsc", "105"},
                   {"CodCategoria", "PRM001"},
                   {"Isolada", "Verdadeiro"},
                   {"CodAgencia", "11"},
                   {"Cliente", "Mercado Bom"},
                   {"Titulo", "Leve Dois"}},
                  {{"DIG", "https://www.youtube.com/watch?v=DDDDDDDDDDD"},
                   {"PRM", "ALFA-leve_dois(prm)-1.jpg"},
                   {"PRM", "ALFA-leve_dois(prm)-2.jpg"},
                   {"DES", "ALFA-leve_dois(des)-1.jpg"}});
        // Two radio spots counted, one stored: the stored one fills both places.
        Inscricao({{"Cinsc", "106"},
                   {"CodCategoria", "DIG001"},
                   {"CodAgencia", "11"},
                   {"Cliente", "Rede Sol"},
                   {"Titulo", "Hotsite"},
                   {"QtRadio", "2"}},
                  {{"DIG", "https://www.exemplo.com.br/hotsite"},
                   {"RAD", "https://soundcloud.com/alfa/unico"}});
        // Another company's entry never shows.
        Banco.Insere("Trabalhos", {{"Cinsc", "201"}, {"CodEmpresa", "8"}, {"Titulo", "Outra"}});
        Jpeg("impressas", "ALFA-o_anuncio(jor)-1.jpg", 300, 200);
        Jpeg("exterior", "ALFA-o_anuncio(ext)-1.jpg", 200, 200);
        Jpeg("exterior", "ALFA-o_anuncio(ext)-3.jpg", 150, 300);
        Jpeg("promo", "ALFA-leve_dois(prm)-1.jpg", 400, 300);
    }

    // Runs the command with the save dialog answered by the file name (or cancelled) and the
    // notice answered "Retornar"; the file's bytes with the folders as placeholders.
    std::string GeraEmArquivo(const std::string& arquivo) {
        TScriptedDialogsScope dialogs;
        dialogs->TextAnswers.push_back(arquivo);
        dialogs->MessageAnswers.push_back(MsgButton::Cancel);
        GeraHTMLEmpresa(Banco);
        return ComMarcadores(ReadWholeFile(arquivo));
    }
    static std::string Esperado(const std::string& name) {
        std::string expected = ReadWholeFile(kDataDir + "/" + name);
        EXPECT_FALSE(expected.empty()) << name;
        return expected;
    }
};

// ---- Whole pages ----

TEST_F(Pagina, EmptyCompanyPage) {
    Ativa(8, "Empresa Sem Trabalhos", "RJ");
    EXPECT_EQ(GeraEmArquivo(Pasta.File("saida.html")), Esperado("pagina-vazia.html"));
}

TEST_F(Pagina, PageOfEveryKindOfEntryAndPiece) {
    EmpresaCompleta();
    EXPECT_EQ(GeraEmArquivo(Pasta.File("saida.html")), Esperado("pagina-completa.html"));
}

}  // namespace
