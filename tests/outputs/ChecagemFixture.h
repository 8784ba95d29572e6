// The fixture of the entry check's tests: the page fixture's folders and tables (PageFixture.h),
// a settings file, the scripted dialogs, the check's links to the desk recorded, and a company
// whose pieces and entries show every kind of problem line, with the lines the check must give.
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/PieceFiles.h"
#include "outputs/ChecagemDasInscricoes.h"
#include "outputs/FormNaoEncontradas.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/JpegFixture.h"
#include "tests/outputs/PageFixture.h"
#include "tests/platform/ui/QtTestSupport.h"

namespace testsupport {

class ChecagemFixture : public PaginaFixture {
  protected:
    platform::ui::TScriptedDialogsScope Dialogos;
    std::vector<std::string> Ligacoes;  // the calls of the desk's links, in order
    std::vector<std::string> Erros;     // errors that reached the application-exception hook

    void SetUp() override {
        EnsureApplication();
        PaginaFixture::SetUp();
        desk::AppState().ArquivoIni = "Velantrisk2022.ini";
        outputs::TLigacoesDaChecagem& ligacoes = outputs::LigacoesDaChecagem();
        ligacoes.MostraPanelTile = [this](bool visivel) {
            Ligacoes.push_back(visivel ? "PanelTile visível" : "PanelTile oculto");
        };
        ligacoes.AtualizaMenus = [this] { Ligacoes.push_back("AtualizaMenus"); };
        ligacoes.AbreFichaNosMateriais = [this](int32_t cinsc) {
            Ligacoes.push_back("ficha " + std::to_string(cinsc));
        };
        platform::SetApplicationExceptionHook(
            [this](const std::exception& e) { Erros.push_back(e.what()); });
    }
    void TearDown() override {
        FechaJanelas();
        platform::SetApplicationExceptionHook(nullptr);
        outputs::LigacoesDaChecagem() = {};
        PaginaFixture::TearDown();
    }

    // The problem windows on the screen.
    static std::vector<outputs::TFormNaoEncontradas*> Janelas() {
        std::vector<outputs::TFormNaoEncontradas*> found;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* form = qobject_cast<outputs::TFormNaoEncontradas*>(w);
                form != nullptr && form->isVisible())
                found.push_back(form);
        return found;
    }
    static void FechaJanelas() {
        for (outputs::TFormNaoEncontradas* form : Janelas()) form->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    // A sheet of a company; the counts not given are null (read as 0).
    void Ficha(int cinsc, const std::string& categoria, const std::string& titulo,
               std::map<std::string, std::string> contagens = {}, int empresa = 7) {
        contagens["Cinsc"] = std::to_string(cinsc);
        contagens["CodEmpresa"] = std::to_string(empresa);
        contagens["CodCategoria"] = categoria;
        contagens["Titulo"] = titulo;
        Banco.Insere("Trabalhos", contagens);
    }
    // A piece row.
    void Peca(int cinsc, int seq, const std::string& formato, const std::string& material,
              int empresa = 7) {
        Banco.Insere("Materiais", {{"Cinsc", std::to_string(cinsc)},
                                   {"Seq", std::to_string(seq)},
                                   {"CodFormato", formato},
                                   {"Material", material},
                                   {"CodEmpresa", std::to_string(empresa)}});
    }
    // A file of the data folder.
    std::string Arquivo(const std::string& nome, const std::string& conteudo) {
        const std::string path = Dados + nome;
        WriteFile(path, conteudo);
        return path;
    }
    // A picture made with libjpeg in the data folder.
    std::string Foto(const std::string& nome, int largura, int altura, bool progressiva = false,
                     J_COLOR_SPACE cores = JCS_RGB, int componentes = 3) {
        const std::string path = Dados + nome;
        MakeJpeg(path, cores, componentes, progressiva, largura, altura);
        return path;
    }

    // Company 7 with every kind of problem, and pieces and entries of company 8 in the same
    // data folder.
    void EmpresaComProblemas() {
        Ativa(7, "Alfa Propaganda", "SP");
        Banco.Insere("Empresas", {{"CodEmpresa", "8"}, {"Empresa", "Beta Comunicação"}});

        Peca(1, 1, "FIL", "");
        Peca(1, 2, "FIL", "https://youtu.be/aBcDeFgHiJk");
        Peca(2, 1, "RAD", "");
        // The file on disk differs from its row in letter case only.
        Arquivo("impressas/ALFA-sol(jor)-1.JPG", "x");
        Peca(3, 1, "JOR", "ALFA-sol(jor)-1.jpg");
        Foto("impressas/ALFA-sol(jor)-2.jpg", 16, 8);
        Peca(3, 2, "JOR", "ALFA-sol(jor)-2.jpg");
        Peca(8, 1, "JOR", "dup.jpg");
        Peca(90, 1, "JOR", "BETA-lua(jor)-1.jpg", 8);
        // Readable, 4000 x 3000 pixels and 3,500,000 bytes: the pixel line and the size line.
        const std::string grande = Foto("impressas/ALFA-sol(rev)-1.jpg", 4000, 3000);
        ASSERT_EQ(::truncate(grande.c_str(), 3500000), 0);
        Peca(3, 1, "REV", "ALFA-sol(rev)-1.jpg");
        // The same missing name as the newspaper piece, in other letters: one line.
        Peca(8, 1, "REV", "DUP.JPG");
        // Two pieces of one entry with the same missing file: one line.
        Peca(4, 1, "EXT", "O'Neil-placa(ext)-1.jpg");
        Peca(4, 2, "EXT", "O'Neil-placa(ext)-1.jpg");
        // Not a picture, right after the 4000 x 3000 one: no pixel line of the earlier size.
        Arquivo("promo/texto.jpg", "isto não é uma imagem\n");
        Peca(5, 1, "PRM", "texto.jpg");
        Foto("promo/cmyk.jpg", 16, 8, false, JCS_CMYK, 4);
        Peca(5, 2, "PRM", "cmyk.jpg");
        // A name that would leave its folder counts as missing, though the file exists there.
        Arquivo("segredo.jpg", "x");
        Peca(7, 1, "PRM", "../segredo.jpg");
        // Progressive and too wide: measured.
        Foto("design/prog-largo.jpg", 3600, 8, true);
        Peca(6, 1, "DES", "prog-largo.jpg");
        // Declares 30000 x 30000 pixels: the square line, and not decoded: the read-error line.
        std::string enorme = ReadFile(Foto("design/enorme.jpg", 16, 8));
        const size_t sof = enorme.find("\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        enorme.replace(sof + 5, 4, "\x75\x30\x75\x30");
        Arquivo("design/enorme.jpg", enorme);
        Peca(6, 2, "DES", "enorme.jpg");
        Peca(12345, 1, "DES", "gama.jpg", 8);

        Ficha(1, "FIL101", "Sol", {{"QtFilme", "2"}});
        Ficha(2, "RAD101", "Rádio Sol", {{"QtRadio", "1"}});
        Ficha(3, "IMP101", "Sol Impresso", {{"QtJornal", "2"}, {"QtRevista", "1"}});
        Ficha(4, "EXT101", "Placa", {{"QtExterior", "2"}});
        Ficha(5, "PRM401", "Promo Sol", {{"QtPromo", "2"}});
        Ficha(6, "DES201", "Design Sol", {{"QtDesign", "2"}});
        Ficha(7, "PRM402", "Segredo", {{"QtPromo", "1"}});
        Ficha(8, "IMP102", "Dup", {{"QtJornal", "1"}, {"QtRevista", "1"}});
        Ficha(10, "DIR202", "Mala", {{"QtPromo", "1"}, {"QtFilme", "0"}});
        Ficha(11, "DIR202", "Mala Vazia", {{"QtFilme", "1"}});
        Ficha(12, "brc101", "Marca");
        Ficha(13, "RPB101", "Responsabilidade");
        Ficha(14, "DES101", "Logo");
        Ficha(15, "DIR208", "Fora da Lista");
        Ficha(16, "int101", "Integrada");
        Ficha(17, "TEC206", "Som e Imagem", {{"QtRadio", "1"}});
        Ficha(18, "PRM404", "Interativa", {{"QtPromo", "3"}});
        Ficha(19, "EXT102", "Outdoor d'Água");
        Ficha(10000, "IMP101", "Anúncio Grande");
        Ficha(20, "FIL101", "Beta Filme", {}, 8);
    }

    // The lines the check gives for EmpresaComProblemas, in their order.
    static std::vector<std::string> LinhasDaEmpresaComProblemas() {
        const std::string horizontal =
            " , horizontal, está fora das dimensões máximas de 2400 (A) X 3500 (L) pixels!";
        const std::string leitura = " está dando erro de leitura e não poderá ser exibido.";
        return {
            "Insc.   1: '' ainda não teve sua URL informada!",
            "Insc.   2: '' ainda não teve sua URL informada!",
            "Insc.   3: 'ALFA-sol(jor)-1.jpg' não está na pasta Impressas!",
            "Insc.   3: 'ALFA-sol(rev)-1.jpg'" + horizontal,
            "Insc.   3: 'ALFA-sol(rev)-1.jpg' está com mais de 3Mb e poderá ter sua visualização "
            "online prejudicada!",
            "Insc.   4: 'O''Neil-placa(ext)-1.jpg' não está na pasta Exterior!",
            "Insc.   5: 'cmyk.jpg' está em CMYK e deve ser convertido para RGB!",
            "Insc.   5: 'texto.jpg'" + leitura,
            "Insc.   6: 'enorme.jpg' , quadrado, está fora das dimensões máximas de 2400 (A) X "
            "2400 (L) pixels!",
            "Insc.   6: 'enorme.jpg'" + leitura,
            "Insc.   6: 'prog-largo.jpg'" + horizontal,
            "Insc.   7: '../segredo.jpg' não está na pasta Promo!",
            "Insc.   8: 'dup.jpg' não está na pasta Impressas!",
            "Insc.  11: 'Mala Vazia' não tem nenhuma peça gráfica apresentada.",
            "Insc.  16: 'Integrada' não tem nem apresentação nem videocase.",
            "Insc.  18: 'Interativa' não tem link apresentado para a peça interativa.",
            "Insc.  19: 'Outdoor d''Água' não tem nenhuma peça de Mídia Exterior em .JPG "
            "apresentada.",
            "Insc.  90: 'BETA-lua(jor)-1.jpg' não está na pasta Impressas!",
            "Insc.10000: 'Anúncio Grande' não tem nenhuma peça em .JPG apresentada.",
            "Insc.12345: 'gama.jpg' não está na pasta Design!",
        };
    }
};

}  // namespace testsupport
