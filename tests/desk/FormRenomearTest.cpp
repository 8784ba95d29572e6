// The intake of a JPG piece, in a temporary data folder: the extension rules as a table, then
// the dialog offscreen, driven through its buttons, the scripted open-file dialog and drops, for
// every way a file can enter the piece folder (copied, renamed, already in place, named by
// another piece, odd extensions, an existing target), with a screenshot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "desk/FormRenomear.h"
#include "desk/FormVisualizaJpg.h"
#include "desk/PieceFiles.h"
#include "platform/ui/Dialogs.h"
#include "tests/desk/FakeMateriais.h"
#include "tests/desk/JpegFixture.h"
#include "tests/desk/PieceDialogFixture.h"
#include "tests/support/TinyFileSystem.h"

using namespace desk;
using platform::ui::MsgButton;
using testsupport::kErrorSound;
using testsupport::kExclamation;
using testsupport::MakeJpeg;
using testsupport::Msg;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The demanded name ends in lower-case ".jpg" while the accepted extension is ".JPG", so every
// test also exercises the case-insensitive match.
const std::string kDemandado = "ALFA-sol(jor)-1.jpg";
const std::string kCopiado = Msg("O arquivo foi transferido com sucesso!");
const std::string kRenomeado = Msg("O arquivo foi renomeado com sucesso!");
const std::string kEpa =
    Msg("Epa! \nVocê escolheu um arquivo que já está no local correto! \nEste não precisa copiar "
        "nem renomear.");
// Written out in full, in the form the scripted dialogs log it, with its "\r\n", because this
// entry is the confirmation the form raises when the chosen extension differs from the demanded
// name's.
const std::string kPergunta =
    "message|Confirmação|A extensão do arquivo selecionado é diferente da extensão do nome "
    "sugerido.\r\nApenas o nome do arquivo será modificado.";
const std::string kBeep = "beep|600|200";

// Builds drop data holding local-file URLs in the given order. The caller owns the returned
// object; the tests wrap it in unique_ptr.
QMimeData* Arquivos(std::initializer_list<std::string> files) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& f : files)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
    data->setUrls(urls);
    return data;
}

// Builds on PieceDialogTest, which provides temp_, dialogs_ and errors_. SetUp adds a source
// folder outside the piece folder and takes pasta_, the piece folder "impressas", with a trailing
// "/"; Dialogo strips that "/" again.
class Intake : public testsupport::PieceDialogTest {
  protected:
    void SetUp() override {
        PieceDialogTest::SetUp();
        std::filesystem::create_directories(temp_.File("origem"));
        pasta_ = Pasta("impressas");
    }

    // The dialog as the add handler makes it: the demanded name, the folder without its
    // trailing "/", the rows of the pieces.
    std::unique_ptr<TFormRenomear> Dialogo(TConsultaMateriais* consulta = nullptr) {
        auto form = std::make_unique<TFormRenomear>();
        form->LabelNomeSugerido->setText(QString::fromStdString(kDemandado));
        form->PastaDestino = pasta_.substr(0, pasta_.size() - 1);
        form->ExtensaoAceita = ".JPG";
        form->FiltroDoArquivo = "Arquivos JPG (*.JPG)|*.JPG";
        // The fixture's fake rows answer the form's Materiais query unless a test passes its own.
        form->Consulta = consulta != nullptr ? consulta : &rows_;
        // Shown and made active so that clicks, drops and visibility behave as in a real run.
        testsupport::ShowActive(form.get());
        return form;
    }
    // Chooses the file through the open-file dialog, answering the extension question.
    void Escolhe(TFormRenomear& form, const std::string& file, MsgButton resposta = MsgButton::Ok) {
        // Queues the path for the open-file dialog and an answer for the extension question. The
        // answers are cleared after the click, so an answer left unused when no question was asked
        // cannot answer a later message.
        dialogs_->TextAnswers.push_back(file);
        dialogs_->MessageAnswers.push_back(resposta);
        form.BtnEscolherArquivo->click();
        dialogs_->MessageAnswers.clear();
    }
    std::string Jpeg(const std::string& path, int w = 32, int h = 24) {
        // An RGB, baseline JPEG of w×h pixels; the path is returned so calls can be nested.
        MakeJpeg(path, JCS_RGB, 3, false, w, h);
        return path;
    }
    bool Existe(const std::string& path) { return std::filesystem::exists(path); }

    std::string pasta_;
    testsupport::FakeMateriais rows_;
};

}  // namespace

// Each row checks the three functions on one path, with "ALFA-sol(jor)-1.jpg" as the demanded
// name. ExtensaoDoArquivo takes only the last dot of the last path component; a space, a non-ASCII
// letter, a backslash or a later "/" yields "". NomeDaPeca gives the name the file's extension in
// lower case and asks only when it differs from ".jpg". "foto." has an empty extension, so the
// name keeps ".jpg" and nothing is asked.
TEST(IntakeRules, Extensions) {
    struct Case {
        const char* file;
        bool valida;           // ExtensaoValida with ".JPG"
        const char* extensao;  // ExtensaoDoArquivo
        const char* nome;      // NomeDaPeca of ALFA-sol(jor)-1.jpg
        bool pergunta;
    } cases[] = {
        {"/x/foto.jpg", true, ".jpg", "ALFA-sol(jor)-1.jpg", false},
        {"/x/foto.JPG", true, ".JPG", "ALFA-sol(jor)-1.jpg", false},
        {"/x/foto.Jpg", true, ".Jpg", "ALFA-sol(jor)-1.jpg", false},
        {"/x/foto.jpeg", false, ".jpeg", "ALFA-sol(jor)-1.jpeg", true},
        {"/x/foto.png", false, ".png", "ALFA-sol(jor)-1.png", true},
        {"/x/foto.PNG", false, ".PNG", "ALFA-sol(jor)-1.png", true},
        {"/x/foto.J", true, ".J", "ALFA-sol(jor)-1.j", true},
        {"/x/foto.", true, "", "ALFA-sol(jor)-1.jpg", false},
        {"/x/foto", false, "", "ALFA-sol(jor)-1.jpg", false},
        {"/pasta.jpg/foto", false, "", "ALFA-sol(jor)-1.jpg", false},
        {"/pasta.v2/foto.tar.gz", false, ".gz", "ALFA-sol(jor)-1.gz", true},
        {"/x/foto.p g", false, "", "ALFA-sol(jor)-1.jpg", false},
        {"/x/foto.jp/g", false, "", "ALFA-sol(jor)-1.jpg", false},
        {"/x/foto.jpg ", false, "", "ALFA-sol(jor)-1.jpg", false},
        {"/x/foto.ção", false, "", "ALFA-sol(jor)-1.jpg", false},
        {"/x/foto.j\\g", false, "", "ALFA-sol(jor)-1.jpg", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtensaoValida(c.file, ".JPG"), c.valida) << c.file;
        EXPECT_EQ(ExtensaoDoArquivo(c.file), c.extensao) << c.file;
        const TNomeDaPeca nome = NomeDaPeca("ALFA-sol(jor)-1.jpg", c.file);
        EXPECT_EQ(nome.Nome, c.nome) << c.file;
        EXPECT_EQ(nome.Pergunta, c.pergunta) << c.file;
    }
    // Only the last extension is replaced; a name without one gets the new extension appended.
    EXPECT_EQ(TrocaExtensao("a.b.jpg", ".png"), "a.b.png");
    EXPECT_EQ(TrocaExtensao("sem", ".png"), "sem.png");
}

// Before a choice the label shows "...", import is disabled and the preview tab is hidden. A
// chosen .JPG enables import, locks the choose button, previews the decoded 32×24 picture and
// keeps the demanded ".jpg". Because the source lies outside the piece folder, import copies it
// and leaves the original.
TEST_F(Intake, ChosenFileIsCopiedUnderTheDemandedName) {
    auto form = Dialogo();
    EXPECT_EQ(form->LabelArquivoEscolhido->text(), "...");
    EXPECT_FALSE(form->BtnImportar->isEnabled());
    EXPECT_FALSE(form->PageControlVisualiza->isTabVisible(0));

    const std::string origem = Jpeg(temp_.File("origem/foto.JPG"));
    Escolhe(*form, origem);
    EXPECT_EQ(form->PastaDestino, pasta_) << "the folder gets its trailing \"/\"";
    EXPECT_EQ(form->LabelArquivoEscolhido->text().toStdString(), origem);
    EXPECT_TRUE(form->BtnImportar->isEnabled());
    EXPECT_FALSE(form->BtnEscolherArquivo->isEnabled());
    EXPECT_TRUE(form->PageControlVisualiza->isTabVisible(0)) << "the preview";
    EXPECT_EQ(form->Image1->Picture().size(), QSize(32, 24));
    EXPECT_EQ(form->NomeFinal, kDemandado) << ".JPG keeps the demanded .jpg";
    EXPECT_TRUE(form->PastasDiferentes);

    form->BtnImportar->click();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(ReadFile(pasta_ + kDemandado), ReadFile(origem));
    EXPECT_TRUE(Existe(origem)) << "the user's file stays where it was";
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{"open-file|Escolha o arquivo.JPG", kBeep, kCopiado}));
    const auto& request = dialogs_->Events.front();
    EXPECT_EQ(request.Caption, "Escolha o arquivo.JPG");
}

// Dropped files are judged by the first one only: with x.jpeg first, the drop is refused, naming
// x.jpeg, even though an acceptable file follows. With a first, a is taken and the rest are
// ignored.
TEST_F(Intake, DropTakesTheFirstFileWithAnAcceptedExtension) {
    auto form = Dialogo();
    const std::string a = Jpeg(temp_.File("origem/a.JPG"));
    const std::string b = Jpeg(temp_.File("origem/b.jpg"));

    // A .jpeg file is refused and changes nothing.
    WriteFile(temp_.File("origem/x.jpeg"), "x");
    std::unique_ptr<QMimeData> refused(Arquivos({temp_.File("origem/x.jpeg"), a}));
    form->DropFiles(refused.get());
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{Msg(
                  "O arquivo \"x.jpeg\" não está com a extensão correta para este material.")}));
    EXPECT_EQ(form->LabelArquivoEscolhido->text(), "...");
    EXPECT_FALSE(form->BtnImportar->isEnabled());

    // Three files through a real drop event: only the first is taken.
    dialogs_->Events.clear();
    std::unique_ptr<QMimeData> three(Arquivos({a, b, temp_.File("origem/x.jpeg")}));
    // Sending real enter and drop events checks that the widget accepts the drag and routes the
    // drop to the same handling as DropFiles; taking a .JPG this way logs nothing.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, three.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, three.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    EXPECT_EQ(form->LabelArquivoEscolhido->text().toStdString(), a);
    EXPECT_EQ(form->ArquivoDeOrigem, a);
    EXPECT_TRUE(dialogs_->Log().empty());

    // A later refused drop leaves the prepared file in the label.
    std::unique_ptr<QMimeData> later(Arquivos({temp_.File("origem/x.jpeg")}));
    // A refused drop does not clear an earlier prepared choice.
    form->DropFiles(later.get());
    EXPECT_EQ(form->LabelArquivoEscolhido->text().toStdString(), a);

    form->BtnImportar->click();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(form->NomeFinal, kDemandado);
    EXPECT_EQ(ReadFile(pasta_ + kDemandado), ReadFile(a));

    // Something that is not a local file is not a drop.
    QMimeData web;
    web.setUrls({QUrl("http://www.agencia.com.br/a.jpg")});
    QDragEnterEvent webEnter(QPoint(1, 1), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    // Reset to "not accepted" first, so that only the form's own handler could make the later
    // check pass.
    webEnter.setAccepted(false);
    QApplication::sendEvent(form.get(), &webEnter);
    EXPECT_FALSE(webEnter.isAccepted());
}

// Ok on the extension question renames the target after the file: ".PNG" becomes
// "ALFA-sol(jor)-1.png", both in NomeFinal and in the label. Only JPG files get a preview. The
// copy lands under the new name and never under the demanded one.
TEST_F(Intake, OtherExtensionAsksAndNamesThePieceAfterIt) {
    auto form = Dialogo();
    const std::string origem = temp_.File("origem/x.PNG");
    QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(origem), "PNG");
    Escolhe(*form, origem, MsgButton::Ok);
    EXPECT_EQ(form->NomeFinal, "ALFA-sol(jor)-1.png");
    EXPECT_EQ(form->LabelNomeSugerido->text(), "ALFA-sol(jor)-1.png");
    EXPECT_FALSE(form->PageControlVisualiza->isTabVisible(0)) << "only a JPG is previewed";
    form->BtnImportar->click();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_TRUE(Existe(pasta_ + "ALFA-sol(jor)-1.png"));
    EXPECT_FALSE(Existe(pasta_ + kDemandado));
    EXPECT_EQ(dialogs_->Log(), (std::vector<std::string>{"open-file|Escolha o arquivo.JPG",
                                                         kPergunta, kBeep, kCopiado}));
}

TEST_F(Intake, CancelOnTheExtensionQuestionStartsAgain) {
    // The file lies in the piece folder, where an import would rename it: Cancel must leave it.
    auto form = Dialogo();
    const std::string origem = pasta_ + "scan.png";
    QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(origem), "PNG");
    // Cancel returns the form to its state before any choice, including the demanded name in the
    // label.
    Escolhe(*form, origem, MsgButton::Cancel);
    EXPECT_EQ(form->LabelArquivoEscolhido->text(), "...");
    EXPECT_FALSE(form->BtnImportar->isEnabled());
    EXPECT_TRUE(form->BtnEscolherArquivo->isEnabled());
    EXPECT_FALSE(form->PageControlVisualiza->isTabVisible(0));
    EXPECT_EQ(form->NomeFinal, kDemandado);
    EXPECT_EQ(form->LabelNomeSugerido->text().toStdString(), kDemandado);

    // Calling the handler directly with nothing prepared does nothing: the dialog stays open and
    // no file is moved.
    form->BtnImportarClick();  // even when reached without the button
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(Existe(origem));
    EXPECT_FALSE(Existe(pasta_ + "ALFA-sol(jor)-1.png"));

    // Choosing again works as the first time.
    Escolhe(*form, origem, MsgButton::Ok);
    EXPECT_EQ(form->NomeFinal, "ALFA-sol(jor)-1.png");
    form->BtnImportar->click();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    // With Ok this time, the file in the piece folder is renamed rather than copied, so the source
    // name disappears.
    EXPECT_FALSE(Existe(origem)) << "a file of the piece folder that no row names is renamed";
    EXPECT_TRUE(Existe(pasta_ + "ALFA-sol(jor)-1.png"));
}

// The same file is reached by its own path, through a hard link elsewhere and through a symlinked
// spelling of the folder. Each is detected, so the check compares the files themselves, not the
// text of their paths. The dialog closes at once with kResultadoNo, an exclamation sound and the
// kEpa message, and the file is untouched.
TEST_F(Intake, FileAlreadyInPlaceIsNeitherCopiedNorRenamed) {
    const std::string alvo = Jpeg(pasta_ + kDemandado);
    const std::string conteudo = ReadFile(alvo);
    // The target itself; the target through a second name elsewhere; the target through another
    // spelling of the folder.
    ASSERT_EQ(::link(alvo.c_str(), temp_.File("origem/elo.jpg").c_str()), 0);
    std::filesystem::create_directory_symlink(pasta_, temp_.File("atalho"));
    for (const std::string& origem :
         {alvo, temp_.File("origem/elo.jpg"), temp_.File("atalho/" + kDemandado)}) {
        dialogs_->Events.clear();
        auto form = Dialogo();
        Escolhe(*form, origem);
        EXPECT_EQ(form->result(), kResultadoNo) << origem;
        EXPECT_FALSE(form->isVisible()) << origem;
        EXPECT_EQ(dialogs_->Log(),
                  (std::vector<std::string>{"open-file|Escolha o arquivo.JPG", kExclamation, kEpa}))
            << origem;
        EXPECT_EQ(ReadFile(alvo), conteudo);
        EXPECT_TRUE(Existe(origem));
    }
}

// A file already in the piece folder is renamed to the demanded name only when the Materiais query
// finds no row naming it. A file named by a row, or any file when there is no query at all, is
// copied instead. Either way the target ends with the source's bytes.
TEST_F(Intake, FileOfThePieceFolder) {
    struct Case {
        const char* name;
        const char* arquivo;   // in the piece folder
        bool nomeadoPorLinha;  // a Materiais row names it
        bool comConsulta;
        bool renomeado;
    } cases[] = {
        {"no row names it: renamed", "scan001.jpg", false, true, true},
        {"another piece's file: copied", "ALFA-sol(jor)-2.jpg", true, true, false},
        {"without the rows nothing counts as free: copied", "scan002.jpg", false, false, false},
        {"another letter case of the demanded name: renamed to it", "ALFA-SOL(JOR)-1.jpg", false,
         true, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(pasta_ + kDemandado);
        dialogs_->Events.clear();
        rows_.Rows.clear();
        // A single row whose Material field is the file name marks the file as belonging to
        // another piece.
        if (c.nomeadoPorLinha) rows_.Rows.push_back({"7", "JOR", c.arquivo});
        testsupport::FakeMateriais none;
        const std::string origem = Jpeg(pasta_ + c.arquivo, 40, 30);
        const std::string conteudo = ReadFile(origem);
        auto form = Dialogo();
        if (!c.comConsulta) form->Consulta = nullptr;
        Escolhe(*form, origem);
        // The source lies in the piece folder, so the form does not treat the two folders as
        // different.
        EXPECT_FALSE(form->PastasDiferentes) << c.name;
        form->BtnImportar->click();
        EXPECT_EQ(form->result(), QDialog::Accepted) << c.name;
        EXPECT_EQ(ReadFile(pasta_ + kDemandado), conteudo) << c.name;
        EXPECT_EQ(Existe(origem), !c.renomeado) << c.name;
        EXPECT_EQ(dialogs_->Log().back(), c.renomeado ? kRenomeado : kCopiado) << c.name;
        // The query selects Cinsc where Material equals the bare file name, quoted inline.
        if (c.comConsulta) {
            EXPECT_EQ(
                rows_.Statements.back(),
                (std::vector<std::string>{"SELECT Cinsc FROM Materiais",
                                          std::string("WHERE Material = '") + c.arquivo + "'"}))
                << c.name;
        }
        // Copied cases leave the source behind, so it is removed before the next case reuses the
        // folder.
        std::filesystem::remove(origem);
    }
}

// A rename inside the piece folder that would overwrite an existing demanded file is refused: both
// files keep their contents, the dialog ends with kResultadoNo, and an error sound precedes the
// last message.
TEST_F(Intake, RenameNeverReplacesAnExistingPieceFile) {
    WriteFile(pasta_ + kDemandado, "peca guardada");
    const std::string origem = Jpeg(pasta_ + "scan.jpg");
    const std::string conteudo = ReadFile(origem);
    auto form = Dialogo();
    Escolhe(*form, origem);
    form->BtnImportar->click();
    EXPECT_EQ(form->result(), kResultadoNo);
    EXPECT_EQ(ReadFile(pasta_ + kDemandado), "peca guardada");
    EXPECT_EQ(ReadFile(origem), conteudo);
    EXPECT_EQ(dialogs_->Log().at(dialogs_->Log().size() - 2), kErrorSound);
}

// The loader's failure goes to the default error report rather than the scripted message log. The
// form stays ready for another choice with no source set, and a direct import call writes nothing.
TEST_F(Intake, DamagedPictureStopsThePreparation) {
    auto form = Dialogo();
    const std::string origem = temp_.File("origem/texto.jpg");
    WriteFile(origem, "isto nao e uma imagem");
    dialogs_->TextAnswers.push_back(origem);
    form->BtnEscolherArquivo->click();
    ASSERT_EQ(errors_.size(), 1u) << "the loader's error reaches the default error report";
    EXPECT_EQ(errors_[0],
              "O arquivo \"texto.jpg\" não é uma imagem JPEG, embora o nome termine em "
              "\".jpg\".\nAbra-o num editor de imagens e salve-o no formato JPEG.");
    EXPECT_FALSE(form->BtnImportar->isEnabled());
    EXPECT_TRUE(form->BtnEscolherArquivo->isEnabled());
    EXPECT_TRUE(form->ArquivoDeOrigem.empty());
    form->BtnImportarClick();
    EXPECT_FALSE(Existe(pasta_ + kDemandado));
}

TEST_F(Intake, ARefusedPictureSaysWhy) {
    // The decoder's limits are judged from the header, so a small picture whose header claims
    // the size stands for the large one.
    const std::string grande = Jpeg(temp_.File("origem/grande.jpg"));
    // The JPEG's header is rewritten to claim 12000×12000 pixels.
    ASSERT_TRUE(testsupport::PatchJpegSize(grande, 12000, 12000));
    // Progressive CMYK keeps every coefficient of the picture in memory: 8200 x 8200 needs more
    // than the decoder's 512 MB while staying under the pixel limit.
    const std::string pesada = temp_.File("origem/pesada.jpg");
    MakeJpeg(pesada, JCS_CMYK, 4, true);
    ASSERT_TRUE(testsupport::PatchJpegSize(pesada, 8200, 8200));
    WriteFile(temp_.File("origem/texto.jpg"), "isto nao e uma imagem");
    // Six bytes that the decoder reports as damaged or incomplete.
    WriteFile(temp_.File("origem/danificada.jpg"), std::string("\xFF\xD8\xFF\xC0\x00\x03", 6));
    std::filesystem::create_directory(temp_.File("origem/pasta.jpg"));
    // A directory and a FIFO both carry a ".jpg" name, so the extension passes and only the file
    // type check can refuse them.
    ASSERT_EQ(::mkfifo(temp_.File("origem/fila.jpg").c_str(), 0600), 0);
    // A sound picture cut to 13% of its bytes, and to its first 1,000 (a little past its
    // headers): the decoder only warns of the missing data and would fill it with grey.
    testsupport::CutJpegs(temp_.File("inteira.jpg"),
                          {{temp_.File("origem/cortada.jpg"), 0.13},
                           {temp_.File("origem/mil-bytes.JPEG"), 1000}});
    // Appended only to the two refusals for size and memory, which a smaller picture would cure.
    const std::string reduza =
        "\nAs peças devem ter no máximo 3500 x 2400 pixels: reduza a imagem num editor de imagens "
        "e tente de novo.";
    const struct {
        const char* arquivo;
        std::string mensagem;
    } casos[] = {
        {"grande.jpg",
         "A imagem \"grande.jpg\" tem 12000 x 12000 pixels, mais que os 100 milhões de pixels que "
         "o programa consegue abrir." + reduza},
        {"pesada.jpg",
         "A imagem \"pesada.jpg\" precisa de mais memória para ser aberta que os 512 MB que o "
         "programa reserva para uma imagem." + reduza},
        {"texto.jpg",
         "O arquivo \"texto.jpg\" não é uma imagem JPEG, embora o nome termine em \".jpg\".\nAbra-o "
         "num editor de imagens e salve-o no formato JPEG."},
        {"danificada.jpg",
         "A imagem \"danificada.jpg\" está danificada ou incompleta e não pôde ser lida."},
        {"pasta.jpg", "Não foi possível abrir o arquivo \"pasta.jpg\": é uma pasta, não um arquivo."},
        {"fila.jpg", "Não foi possível abrir o arquivo \"fila.jpg\": não é um arquivo comum."},
        {"cortada.jpg",
         "A imagem \"cortada.jpg\" está danificada ou incompleta e não pôde ser lida."},
        {"mil-bytes.JPEG",
         "A imagem \"mil-bytes.JPEG\" está danificada ou incompleta e não pôde ser lida."},
    };
    for (const auto& c : casos) {
        auto form = Dialogo();
        errors_.clear();
        dialogs_->TextAnswers.push_back(temp_.File(std::string("origem/") + c.arquivo));
        // A real mouse click through QTest, so the handler runs exactly as a user would trigger
        // it. Exactly one error must be reported for each file.
        QTest::mouseClick(form->BtnEscolherArquivo, Qt::LeftButton);
        ASSERT_EQ(errors_.size(), 1u) << c.arquivo;
        EXPECT_EQ(errors_[0], c.mensagem) << c.arquivo;
        EXPECT_FALSE(form->BtnImportar->isEnabled()) << c.arquivo;
        // Nothing can be imported: a click on the disabled button does nothing.
        QTest::mouseClick(form->BtnImportar, Qt::LeftButton);
        EXPECT_FALSE(Existe(pasta_ + kDemandado)) << c.arquivo;
    }
}

TEST_F(Intake, AFullDiskIsCalledAFullDiskAndLeavesNothingBehind) {
    const std::string cheio =
        "Não foi possível gravar o arquivo na pasta de peças: o disco está cheio.\nNada foi "
        "gravado. Libere espaço no disco e tente de novo.";
    // ENOSPC and EDQUOT get their own wording; any other errno yields "", leaving the general
    // message in place.
    EXPECT_EQ(MensagemDiscoCheio(ENOSPC), cheio);
    EXPECT_EQ(MensagemDiscoCheio(EDQUOT),
              "Não foi possível gravar o arquivo na pasta de peças: a sua cota de espaço no disco "
              "acabou.\nNada foi gravado. Libere espaço no disco e tente de novo.");
    EXPECT_EQ(MensagemDiscoCheio(EIO), "") << "other failures keep the general message";

    // The piece folder on a small file system of its own, filled up.
    testsupport::TinyFileSystem disco(pasta_.substr(0, pasta_.size() - 1), 256 * 1024);
    if (!disco.Mounted()) GTEST_SKIP() << disco.Why();
    ASSERT_TRUE(disco.Fill("ocupa"));
    const std::string origem = Jpeg(temp_.File("origem/foto.jpg"), 64, 48);
    auto form = Dialogo();
    Escolhe(*form, origem);
    ASSERT_TRUE(form->BtnImportar->isEnabled());
    // Cleared so that the log holds only what the import itself reports.
    dialogs_->Events.clear();
    QTest::mouseClick(form->BtnImportar, Qt::LeftButton);
    EXPECT_EQ(form->result(), kResultadoNo);
    EXPECT_EQ(dialogs_->Log(), (std::vector<std::string>{kErrorSound, Msg(cheio)}));
    // The folder holds the filler alone: neither the piece nor a half-written copy of it.
    std::vector<std::string> nomes;
    // Listing the folder shows that a failed write leaves no partial or temporary file behind,
    // only the filler.
    for (const auto& entrada : std::filesystem::directory_iterator(pasta_))
        nomes.push_back(entrada.path().filename().string());
    EXPECT_EQ(nomes, std::vector<std::string>{"ocupa"});
    EXPECT_TRUE(Existe(origem));
}

// The piece folder cannot be written (no write permission at all, which the program honours for
// the superuser too): a copy from elsewhere and a rename inside the folder are both refused
// with a message that names the folder as read-only, and nothing changes.
TEST_F(Intake, AReadOnlyPieceFolderIsNamedAsSuch) {
    // The message names the folder as given, with its trailing "/".
    const std::string somenteLeitura = Msg(
        "Não foi possível gravar o arquivo na pasta de peças \"" + pasta_ +
        "\": a pasta está protegida contra gravação (somente leitura).\nNada foi gravado. "
        "Libere a gravação da pasta e tente de novo.");
    // MensagemPastaSomenteLeitura returns the bare text, so the Msg prefix is cut off before
    // comparing.
    EXPECT_EQ(MensagemPastaSomenteLeitura(pasta_), somenteLeitura.substr(Msg("").size()));
    const struct {
        const char* nome;
        std::string origem;
    } casos[] = {
        {"copied from another folder", Jpeg(temp_.File("origem/foto.jpg"), 64, 48)},
        {"renamed inside the piece folder", Jpeg(pasta_ + "scan001.jpg", 64, 48)},
    };
    testsupport::PastaProtegida protegida(pasta_);
    for (const auto& c : casos) {
        auto form = Dialogo();
        Escolhe(*form, c.origem);
        ASSERT_TRUE(form->BtnImportar->isEnabled()) << c.nome;
        dialogs_->Events.clear();
        QTest::mouseClick(form->BtnImportar, Qt::LeftButton);
        EXPECT_EQ(form->result(), kResultadoNo) << c.nome;
        EXPECT_EQ(dialogs_->Log(), (std::vector<std::string>{kErrorSound, somenteLeitura}))
            << c.nome;
        EXPECT_TRUE(Existe(c.origem)) << c.nome;
    }
    std::vector<std::string> nomes;
    for (const auto& entrada : std::filesystem::directory_iterator(pasta_))
        nomes.push_back(entrada.path().filename().string());
    // Only the rename candidate remains: no piece and no partial copy was written.
    EXPECT_EQ(nomes, std::vector<std::string>{"scan001.jpg"}) << "the folder is as it was";
}

// After a real choice the preview is painted, which is why more than 20 colours are expected in
// the screenshot. Cancel rejects the dialog and nothing is written to the piece folder.
TEST_F(Intake, CancelReturnsCancelAndScreenshot) {
    auto form = Dialogo();
    Escolhe(*form, Jpeg(temp_.File("origem/foto.jpg"), 320, 200));
    const QImage shot = testsupport::Screenshot(form.get(), "FormRenomear");
    EXPECT_GT(testsupport::Colours(shot), 20u);
    form->BtnCancelar->click();
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_FALSE(Existe(pasta_ + kDemandado));
}
