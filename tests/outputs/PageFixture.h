// The fixture of the page tests: a program folder and a data folder with the piece folders in a
// temporary folder, the application state of an active company, and the page's tables with the
// layouts the desk creates, held by the query stand-in.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "tests/desk/JpegFixture.h"
#include "tests/outputs/FakeConsultaPagina.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

// The columns of the tables the page reads, in stored order.
inline const std::vector<std::string> kColunasTrabalhos = {"Cinsc",
                                                           "CodEmpresa",
                                                           "CodCategoria",
                                                           "Isolada",
                                                           "CodAgencia",
                                                           "Parceria",
                                                           "Cliente",
                                                           "Produto",
                                                           "Titulo",
                                                           "DiretorCriacao",
                                                           "Planejamento",
                                                           "Redacao",
                                                           "DiretorArte",
                                                           "ProducaoGrafica",
                                                           "ProducaoRTVC",
                                                           "TecnologiaDigital",
                                                           "OutrosAgencia1",
                                                           "OutrosAgencia2",
                                                           "OutrosAgencia3",
                                                           "OutrosAgencia4",
                                                           "Midia",
                                                           "Atendimento",
                                                           "Aprovacao",
                                                           "ProdutoraFilme",
                                                           "DiretorFilme",
                                                           "ProdutoraAudio",
                                                           "DiretorAudio",
                                                           "EstudioFotografia",
                                                           "Fotografo",
                                                           "EstudioIlustracao",
                                                           "Ilustrador",
                                                           "ManipulacaoDigital",
                                                           "Finalizacao",
                                                           "OutrosFornecedor1",
                                                           "OutrosFornecedor2",
                                                           "OutrosFornecedor3",
                                                           "OutrosFornecedor4",
                                                           "PrimVeiculacao",
                                                           "Resumo",
                                                           "QtFilme",
                                                           "QtRadio",
                                                           "QtJornal",
                                                           "QtRevista",
                                                           "QtExterior",
                                                           "QtDigital",
                                                           "QtWebsite",
                                                           "QtPromo",
                                                           "QtDesign",
                                                           "QtApresentacao",
                                                           "QtVideocase"};
// A piece row names its entry (Cinsc), its place among the pieces of its format (Seq), the format
// code, and the material itself, an address or a file name.
inline const std::vector<std::string> kColunasMateriais = {"Cinsc", "Seq", "CodFormato", "Material",
                                                           "CodEmpresa"};
// Only some columns get values here. For example, Ativa fills just CodEmpresa, Empresa and
// CodRegional of a company.
inline const std::vector<std::string> kColunasEmpresas = {
    "CodEmpresa", "Empresa", "CodArea",   "CodRegional", "Estado",
    "DirResp",    "DDD",     "Telefone1", "Telefone2",   "Cidade"};
inline const std::vector<std::string> kColunasAgencias = {"CodAgencia", "Agencia", "Estado",
                                                          "CodEmpresa"};
inline const std::vector<std::string> kColunasCategorias = {"CodCategoria", "Categoria",
                                                            "Descricao", "NomeDeGrupo"};

// How many times the part stands in the text.
inline size_t Count(const std::string& text, const std::string& part) {
    // find restarts one past each match, so overlapping matches count: "aa" in "aaa" gives 2. An
    // empty part matches at every position including the end, giving text.size() + 1.
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each test gets its own temporary folder holding programa/ and dados/, and a fresh Banco with
// five tables. It also gets the global application state, which SetUp overwrites and TearDown puts
// back from Guardado.
class PaginaFixture : public ::testing::Test {
  protected:
    // Declared before Programa and Dados, which are built from Pasta.Path(). Members are
    // initialised in declaration order, so Pasta must stay above them.
    TempFolder Pasta{"velantrisk-pagina"};
    // Both paths end in "/", so names are appended straight on, as Jpeg does with Dados + pasta.
    std::string Programa = Pasta.Path() + "programa/";
    std::string Dados = Pasta.Path() + "dados/";
    FakeConsultaPagina Banco;
    // Copied when the fixture is constructed, before SetUp resets the state. TearDown can then
    // restore whatever earlier code left.
    desk::TAppState Guardado = desk::AppState();

    void SetUp() override {
        // The piece folders under dados are impressas, exterior, promo and design, which Jpeg,
        // JpegDeCor and CabecalhoJpeg write into. programa/imagens is created beside them.
        for (const char* folder : {"programa", "programa/imagens", "dados", "dados/impressas",
                                   "dados/exterior", "dados/promo", "dados/design"})
            std::filesystem::create_directories(Pasta.File(folder));
        desk::TAppState& app = desk::AppState();
        // Reset to a default TAppState first, so no field an earlier test set, such as an active
        // company, survives into this one.
        app = desk::TAppState{};
        app.Ano = "2022";
        app.PathExe = Programa;
        app.PathDados = Dados;
        app.URLdoSite = "https://www.tesquimo.example";
        // Each table is created with its columns before any Insere. The five categories stored
        // after them give one code each to the entries of EmpresaCompleta.
        Banco.CriaTabela("Trabalhos", kColunasTrabalhos);
        Banco.CriaTabela("Materiais", kColunasMateriais);
        Banco.CriaTabela("Empresas", kColunasEmpresas);
        Banco.CriaTabela("Agencias", kColunasAgencias);
        Banco.CriaTabela("Categorias", kColunasCategorias);
        Banco.Insere("Categorias", {{"CodCategoria", "FIL001"}, {"Categoria", "Filme até 60\""}});
        Banco.Insere("Categorias",
                     {{"CodCategoria", "INT001"}, {"Categoria", "Campanha Integrada"}});
        Banco.Insere("Categorias", {{"CodCategoria", "IMP001"}, {"Categoria", "Anúncio"}});
        Banco.Insere("Categorias", {{"CodCategoria", "DIG001"}, {"Categoria", "Peça Digital"}});
        Banco.Insere("Categorias", {{"CodCategoria", "PRM001"}, {"Categoria", "Promoção"}});
    }
    // Puts back the state copied into Guardado, whatever the test did to it.
    void TearDown() override { desk::AppState() = Guardado; }

    // Makes the company active (as the desk's active-company step leaves the state).
    void Ativa(int32_t codigo, const std::string& nome, const std::string& regional) {
        Banco.Insere(
            "Empresas",
            {{"CodEmpresa", std::to_string(codigo)}, {"Empresa", nome}, {"CodRegional", regional}});
        desk::TAppState& app = desk::AppState();
        app.CodEmpresaAtiva = codigo;
        app.NomeEmpresaAtiva = nome;
        app.CodRegionalAtiva = regional;
    }
    // An entry of the active company with its counts following its pieces.
    void Inscricao(std::map<std::string, std::string> values,
                   const std::vector<std::pair<std::string, std::string>>& pecas = {}) {
        // Overwrites any CodEmpresa given, so every entry made here belongs to the company active
        // at that moment, and so do its pieces.
        values["CodEmpresa"] = std::to_string(desk::AppState().CodEmpresaAtiva);
        std::map<std::string, int> seq;
        // Seq counts from 1 within each format, in the order given. Two FIL pieces and then one
        // CAS piece get FIL Seq 1 and 2 and CAS Seq 1.
        for (const auto& [formato, material] : pecas) {
            ++seq[formato];
            // values.at throws std::out_of_range when pieces are given for an entry without a
            // Cinsc.
            Banco.Insere("Materiais", {{"Cinsc", values.at("Cinsc")},
                                       {"Seq", std::to_string(seq[formato])},
                                       {"CodFormato", formato},
                                       {"Material", material},
                                       {"CodEmpresa", values["CodEmpresa"]}});
        }
        // Maps each format code to the count column it fills.
        const std::map<std::string, std::string> contagens = {
            {"FIL", "QtFilme"},        {"RAD", "QtRadio"},    {"JOR", "QtJornal"},
            {"REV", "QtRevista"},      {"EXT", "QtExterior"}, {"DIG", "QtDigital"},
            {"WEB", "QtWebsite"},      {"PRM", "QtPromo"},    {"DES", "QtDesign"},
            {"APR", "QtApresentacao"}, {"CAS", "QtVideocase"}};
        // A count the caller set is kept, as entry 106 keeps QtRadio 2 with one RAD piece.
        // Otherwise the count is the number of pieces of that format. seq[formato] inserts 0 for
        // formats without pieces, so every count column gets a value.
        for (const auto& [formato, campo] : contagens)
            if (!values.count(campo)) values[campo] = std::to_string(seq[formato]);
        Banco.Insere("Trabalhos", values);
    }
    // The company of the whole-page tests: every kind of entry and piece, as company 7 of
    // regional SP.
    void EmpresaCompleta() {
        // Six entries of company 7: 101 film, 102 integrated, 103 print, 104 and 106 digital, 105
        // promotion. They use agencies 11 and 12, a partner on 102, several address forms, and
        // files of several formats. Entry 201 of company 8 shares the table.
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
        // Only four files are written, each in the folder of its format: JOR in impressas, EXT in
        // exterior, PRM in promo. ALFA-o_anuncio(ext)-2.jpg, ALFA-leve_dois(prm)-2.jpg and
        // ALFA-leve_dois(des)-1.jpg are stored as pieces with no file on disk.
        Jpeg("impressas", "ALFA-o_anuncio(jor)-1.jpg", 300, 200);
        Jpeg("exterior", "ALFA-o_anuncio(ext)-1.jpg", 200, 200);
        Jpeg("exterior", "ALFA-o_anuncio(ext)-3.jpg", 150, 300);
        Jpeg("promo", "ALFA-leve_dois(prm)-1.jpg", 400, 300);
    }

    // A JPEG piece file in a piece folder.
    std::string Jpeg(const std::string& pasta, const std::string& nome, int largura, int altura) {
        // Returns the full path. For example, Jpeg("promo", "x.jpg", 400, 300) writes and returns
        // Dados + "promo/x.jpg".
        std::string path = Dados + pasta + "/" + nome;
        MakeJpeg(path, JCS_RGB, 3, false, largura, altura);
        return path;
    }
    // A JPEG piece file of one colour.
    std::string JpegDeCor(const std::string& pasta, const std::string& nome, int largura,
                          int altura, JSAMPLE r, JSAMPLE g, JSAMPLE b) {
        // Same path as Jpeg, with the three samples passed on as the one colour of the picture.
        std::string path = Dados + pasta + "/" + nome;
        const JSAMPLE cor[] = {r, g, b};
        MakeJpeg(path, JCS_RGB, 3, false, largura, altura, cor);
        return path;
    }
    // A piece file that holds only the start of a JPEG and its frame header: enough for the
    // page, which reads the pixel size from the header, at any size without encoding pixels.
    std::string CabecalhoJpeg(const std::string& pasta, const std::string& nome, int largura,
                              int altura) {
        // Height goes before width, each as two bytes, high byte first. A size above 65535 keeps
        // only its low 16 bits.
        const unsigned char bytes[] = {0xFF,
                                       0xD8,
                                       0xFF,
                                       0xC0,
                                       0x00,
                                       0x11,
                                       0x08,
                                       static_cast<unsigned char>(altura >> 8),
                                       static_cast<unsigned char>(altura & 0xFF),
                                       static_cast<unsigned char>(largura >> 8),
                                       static_cast<unsigned char>(largura & 0xFF),
                                       0x03,
                                       0x01,
                                       0x22,
                                       0x00,
                                       0x02,
                                       0x11,
                                       0x01,
                                       0x03,
                                       0x11,
                                       0x01,
                                       0xFF,
                                       0xD9};
        // Sized by sizeof bytes, so the zero bytes inside are kept, where a C-string constructor
        // would stop at the first one. The relative path "dados/..." is the folder Jpeg writes to
        // through Dados.
        return Pasta.Write("dados/" + pasta + "/" + nome,
                           std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    }
    // The page as the file holds it, with the two folders named by their placeholders.
    std::string ComMarcadores(std::string page) const {
        // Every occurrence of the data folder, then of the program folder, is replaced. Both paths
        // end in "/", and so does each mark: Dados + "impressas/a.jpg" reads
        // "{DADOS}/impressas/a.jpg". The search resumes where the mark was put, and neither mark
        // contains either path, so nothing is matched twice.
        for (const auto& [folder, mark] : {std::pair{Dados, std::string("{DADOS}/")},
                                           std::pair{Programa, std::string("{PROGRAMA}/")}})
            for (size_t at = page.find(folder); at != std::string::npos; at = page.find(folder, at))
                page.replace(at, folder.size(), mark);
        return page;
    }
};

}  // namespace testsupport
