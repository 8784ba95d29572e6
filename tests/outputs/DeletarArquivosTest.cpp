// The clean-up of unused piece files: which files of a fixture folder are listed, the statements
// sent, deleting with its question and its failures, the tick-all button across windows, the
// clipboard, the printed list and the window as it looks.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "outputs/FormDeletarArquivos.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/outputs/ChecagemFixture.h"
#include "tests/outputs/RelatorioEmPdf.h"

namespace {

using namespace outputs;
using platform::ui::MsgButton;

class DeletarArquivos : public testsupport::ChecagemFixture {
  protected:
    std::string Pdf = Pasta.File("desnecessarios.pdf");
    testsupport::PreviewEmPdf Visualizacao{Pdf};

    void SetUp() override {
        ChecagemFixture::SetUp();
        Ativa(7, "Alfa Propaganda", "SP");
        TFormDeletarArquivos::TodasMarcadas() = false;
        // Used: by its row in other letters, by a REV row of another company, by a DES row, by
        // a PRM row.
        Arquivo("impressas/ALFA-a(jor)-1.JPG", "x");
        Peca(1, 1, "JOR", "ALFA-a(jor)-1.jpg");
        Arquivo("impressas/beta(rev)-1.jpg", "x");
        Peca(90, 1, "REV", "beta(rev)-1.jpg", 8);
        Arquivo("design/logo.jpg", "x");
        Peca(2, 1, "DES", "logo.jpg");
        Arquivo("promo/p.jpg", "x");
        Peca(3, 1, "PRM", "p.jpg");
        // Unused: a file named only by a PRM row lies in design; an orphan; a text file.
        Arquivo("design/so-prm.jpg", "x");
        Peca(3, 2, "PRM", "so-prm.jpg");
        Arquivo("impressas/orfao.jpg", "x");
        Arquivo("exterior/x.txt", "x");
        // Never listed: hidden files, folders and links.
        Arquivo("impressas/.oculto.jpg", "x");
        std::filesystem::create_directories(Dados + "impressas/sub");
        std::filesystem::create_symlink(Dados + "impressas/orfao.jpg", Dados + "promo/link.jpg");
    }
    std::vector<std::string> Esperados() const {
        return {Dados + "design/so-prm.jpg", Dados + "exterior/x.txt",
                Dados + "impressas/orfao.jpg"};
    }
    // A window with the search done, shown.
    TFormDeletarArquivos* Janela() {
        auto* janela = new TFormDeletarArquivos(Banco);
        EXPECT_TRUE(janela->ProcuraArquivosDesnecessarios());
        janela->show();
        QApplication::processEvents();
        return janela;
    }
};

TEST_F(DeletarArquivos, ListsExactlyTheFilesNoPieceNames) {
    EXPECT_EQ(ArquivosNaoUtilizados(Banco, Dados), Esperados());
    const std::vector<std::string> comandos = {
        "SELECT Material\nFROM Materiais\nWHERE CodFormato = 'DES'\nORDER BY Material",
        "SELECT Material\nFROM Materiais\nWHERE CodFormato = 'EXT'\nORDER BY Material",
        "SELECT Material\nFROM Materiais\nWHERE CodFormato = 'JOR'\n   OR CodFormato = "
        "'REV'\nORDER BY Material",
        "SELECT Material\nFROM Materiais\nWHERE CodFormato = 'PRM'\nORDER BY Material"};
    EXPECT_EQ(Banco.Comandos, comandos);
    EXPECT_TRUE(ProcuraNaPasta(Banco, Dados, "Nenhuma", "DES").empty()) << "a missing folder";

    // Nothing unused: the main window's command answers false and shows no window.
    for (const std::string& arquivo : Esperados()) std::filesystem::remove(arquivo);
    EXPECT_FALSE(outputs::ArquivosDesnecessarios(Banco));
    EXPECT_TRUE(Dialogos->Log().empty());
}

TEST_F(DeletarArquivos, DeletesTheTickedFilesAfterAsking) {
    TFormDeletarArquivos* janela = Janela();
    ASSERT_EQ(janela->Linhas(), Esperados());

    // Nothing ticked: says so and deletes nothing.
    QTest::mouseClick(janela->BtnDeletarArquivos, Qt::LeftButton);
    EXPECT_EQ(Dialogos->Messages(), std::vector<std::string>{kNenhumArquivoMarcado});

    // Two ticked; the question answered No keeps them.
    janela->RxCheckListBoxArquivos->item(0)->setCheckState(Qt::Checked);
    janela->RxCheckListBoxArquivos->item(2)->setCheckState(Qt::Checked);
    Dialogos->Events.clear();
    Dialogos->MessageAnswers.push_back(MsgButton::No);
    QTest::mouseClick(janela->BtnDeletarArquivos, Qt::LeftButton);
    EXPECT_EQ(Dialogos->Messages(), std::vector<std::string>{PerguntaDeletar(2)});
    for (const std::string& arquivo : Esperados()) EXPECT_TRUE(std::filesystem::exists(arquivo));

    // Yes deletes exactly the two; the list stays until the window closes.
    Dialogos->Events.clear();
    Dialogos->MessageAnswers.push_back(MsgButton::Yes);
    QTest::mouseClick(janela->BtnDeletarArquivos, Qt::LeftButton);
    EXPECT_EQ(Dialogos->Messages(),
              (std::vector<std::string>{PerguntaDeletar(2), kArquivosDeletados}));
    EXPECT_FALSE(std::filesystem::exists(Esperados()[0]));
    EXPECT_TRUE(std::filesystem::exists(Esperados()[1]));
    EXPECT_FALSE(std::filesystem::exists(Esperados()[2]));
    for (const char* usado : {"impressas/ALFA-a(jor)-1.JPG", "impressas/beta(rev)-1.jpg",
                              "design/logo.jpg", "promo/p.jpg"})
        EXPECT_TRUE(std::filesystem::exists(Dados + usado)) << usado;
    EXPECT_EQ(janela->Linhas(), Esperados());
    EXPECT_EQ(janela->ProgressBar1->value(), 3);

    // Deleting them again: both are gone, so the list becomes the two failures and nothing
    // is said to be deleted.
    Dialogos->Events.clear();
    Dialogos->MessageAnswers.push_back(MsgButton::Yes);
    QTest::mouseClick(janela->BtnDeletarArquivos, Qt::LeftButton);
    EXPECT_EQ(Dialogos->Messages(), std::vector<std::string>{PerguntaDeletar(2)});
    EXPECT_EQ(janela->Linhas(),
              (std::vector<std::string>{Esperados()[0] + " não foi encontrado!",
                                        Esperados()[2] + " não foi encontrado!"}));
    EXPECT_TRUE(Erros.empty());
    janela->close();
}

// What cannot be deleted stays on disk and in the list: here a folder that took a listed file's
// name after the search (a folder is never removed).
TEST_F(DeletarArquivos, WhatCannotBeDeletedStaysListed) {
    TFormDeletarArquivos* janela = Janela();
    janela->RxCheckListBoxArquivos->item(1)->setCheckState(Qt::Checked);
    std::filesystem::remove(Esperados()[1]);
    std::filesystem::create_directories(Esperados()[1] + "/dentro");
    Dialogos->MessageAnswers.push_back(MsgButton::Yes);
    janela->BtnDeletarArquivosClick();
    EXPECT_TRUE(std::filesystem::exists(Esperados()[1] + "/dentro"));
    EXPECT_EQ(janela->Linhas(), std::vector<std::string>{Esperados()[1]});
    EXPECT_EQ(Dialogos->Messages(), std::vector<std::string>{PerguntaDeletar(1)});
    janela->close();
}

TEST_F(DeletarArquivos, TickAllIsKeptFromOneWindowToTheNext) {
    TFormDeletarArquivos* janela = Janela();
    QTest::mouseClick(janela->BtnTodas, Qt::LeftButton);
    EXPECT_EQ(janela->Marcadas(), std::vector<bool>(3, true));
    EXPECT_EQ(janela->BtnTodas->text().toStdString(), "Desmarca &Todas");
    janela->close();

    janela = Janela();
    EXPECT_EQ(janela->BtnTodas->text().toStdString(), "Desmarca &Todas");
    QTest::mouseClick(janela->BtnTodas, Qt::LeftButton);
    EXPECT_EQ(janela->Marcadas(), std::vector<bool>(3, false)) << "the first press unticks";
    QTest::mouseClick(janela->BtnTodas, Qt::LeftButton);
    EXPECT_EQ(janela->Marcadas(), std::vector<bool>(3, true));
    janela->close();
}

TEST_F(DeletarArquivos, FoldersClipboardPrintAndLook) {
    TFormDeletarArquivos* janela = Janela();
    EXPECT_TRUE(janela->BtnImprimir->isEnabled()) << "enabled once the window shows";
    const QImage foto = testsupport::GuardaFoto(janela, "O5-FormDeletarArquivos");
    EXPECT_FALSE(foto.isNull());

    QTest::mouseClick(janela->BtnVerPastaDesign, Qt::LeftButton);
    ASSERT_EQ(Dialogos->Log().size(), 1u);
    EXPECT_NE(Dialogos->Log()[0].find(Dados + "design/"), std::string::npos) << Dialogos->Log()[0];

    QTest::mouseClick(janela->BtnEnviarParaClipboard, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "Arquivos Desnecessários:\n\n" + Esperados()[0] + "\n" + Esperados()[1] + "\n" +
                  Esperados()[2]);

    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    QTest::mouseClick(janela->BtnImprimir, Qt::LeftButton);
    ASSERT_EQ(Visualizacao.Paginas, 1);
    testsupport::GuardaArquivo(Pdf, "O5-ArquivosDesnecessarios.pdf");
    EXPECT_EQ(testsupport::InfoDoPdf(Pdf, "Title"), "Arquivos Desnecessários para as Inscrições");
    const std::string texto = testsupport::TextoDoPdf(Pdf);
    for (const std::string& linha :
         {std::string("ARQUIVOS DESNECESSÁRIOS ENCONTRADOS"),
          std::string("NAS PASTAS DO DIRETÓRIO \"DADOS\""),
          std::string("Os seguintes arquivos não estão listados em nenhuma das inscrições"),
          std::string("Empresa: Alfa Propaganda"), std::string("so-prm.jpg"), std::string("x.txt"),
          std::string("orfao.jpg")})
        EXPECT_NE(texto.find(linha), std::string::npos) << linha << "\n" << texto;
    janela->close();
}

}  // namespace
