// The piece file intake (see FormRenomear.h).
#include "desk/FormRenomear.h"

#include <sys/stat.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "desk/Controles.h"
#include "desk/FormVisualizaJpg.h"
#include "desk/PieceFiles.h"
#include "desk/Text.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk {

namespace {

using platform::ui::MessageRequest;
using platform::ui::MsgButton;

// Everything after the last '/', or the whole text when there is none: "a/b/c.jpg" gives "c.jpg"
// and "a/" gives an empty view. The view points into file, so it is valid only while the caller's
// text lives.
std::string_view BaseName(std::string_view file) {
    const size_t slash = file.rfind('/');
    return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

// Keeps the trailing slash, so "a/b/c.jpg" gives "a/b/". A bare "c.jpg" gives an empty string,
// which MesmaPasta reads as the current folder.
std::string FolderOf(std::string_view file) {
    const size_t slash = file.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash + 1));
}

// Takes everything from the last '.' on, dot included, so "foto.final.JPG" gives ".JPG" and
// "foto." gives ".". Callers pass a base name first, because a dot in a folder name such as
// "v1.2/foto" would otherwise be taken.
std::string_view RawExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Only ASCII letters and digits pass, so accented letters and any byte above 127 fail, whatever
// the locale.
bool LetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Compares device and inode rather than text, so "a/./b.jpg" and "a/b.jpg", or two hard links,
// match. A path that stat cannot read, such as a missing file, makes the answer false rather than
// an error.
bool SameInode(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Some piece row names the file.
bool NomeadoPorPeca(TConsultaMateriais& consulta, std::string_view name) {
    // A non-empty first column means at least one Materiais row has this base name as its
    // Material; the name goes through QuotedStr before it is placed in the WHERE text.
    return !consulta
                .PrimeiraColuna(
                    {"SELECT Cinsc FROM Materiais", "WHERE Material = " + QuotedStr(name)})
                .empty();
}

constexpr const char* kMensagemEpa =
    "Epa! \nVocê escolheu um arquivo que já está no local correto! \nEste não precisa copiar nem "
    "renomear.";

// Only warns. The dialog's result is left to the callers, which end it with kResultadoNo.
void Epa() {
    SomDeAviso();
    platform::ui::ShowMessage(kMensagemEpa);
}

// The extension question: OK and Cancel; true on OK.
bool ConfirmaExtensao() {
    // Enter gives OK and Escape gives Cancel. Only Ok counts as yes, so any other answer from
    // Message is taken as Cancel.
    MessageRequest request;
    request.Caption = "Confirmação";
    request.Text =
        "A extensão do arquivo selecionado é diferente da extensão do nome sugerido.\r\nApenas o "
        "nome do arquivo será modificado.";
    request.Icon = platform::ui::MsgIcon::Question;
    request.Buttons = {{MsgButton::Ok, {}}, {MsgButton::Cancel, {}}};
    request.Default = MsgButton::Ok;
    request.Escape = MsgButton::Cancel;
    return platform::ui::Dialogs().Message(request) == MsgButton::Ok;
}

}  // namespace

// Both sides are upper-cased and then searched as a substring, not compared for equality. So
// ".jpg" matches ".JPG", and ".JPG" would also match inside a longer accepted text that contains
// it.
bool ExtensaoValida(std::string_view file, std::string_view extensaoAceita) {
    const std::string_view ext = RawExtension(BaseName(file));
    if (ext.empty()) return false;
    return AnsiUpperCase(extensaoAceita).find(AnsiUpperCase(ext)) != std::string::npos;
}

// A size below 2 rejects a bare ".". Each character after the dot must then be a letter or digit,
// with its case kept: ".jpg" is returned, while ".j-pg" and ".jp g" give empty.
std::string ExtensaoDoArquivo(std::string_view file) {
    const std::string_view ext = RawExtension(BaseName(file));
    if (ext.size() < 2) return {};
    for (char c : ext.substr(1))
        if (!LetterOrDigit(c)) return {};
    return std::string(ext);
}

// Cuts at the last '.' of the whole name, not just its base name: "FOTO.JPG" with ".png" gives
// "FOTO.png", and "FOTO" gives "FOTO.png".
std::string TrocaExtensao(std::string_view name, std::string_view ext) {
    const size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot)) +
           std::string(ext);
}

// Example: nomeFinal "P12.JPG" and file "x/foto.jpeg" give ".JPEG" against ".JPG", so the result
// is "P12.jpeg" with Pergunta true. File "x/foto.JPG" or "x/foto" returns "P12.JPG" unchanged and
// nobody is asked.
TNomeDaPeca NomeDaPeca(std::string_view nomeFinal, std::string_view file) {
    const std::string ext = ExtensaoDoArquivo(file);
    if (ext.empty() || AnsiUpperCase(ext) == AnsiUpperCase(RawExtension(nomeFinal)))
        return {std::string(nomeFinal), false};
    return {TrocaExtensao(nomeFinal, AnsiLowerCase(ext)), true};
}

// An empty folder stands for the current one, so a folderless file and an empty PastaDestino are
// compared as "." instead of failing stat.
bool MesmaPasta(const std::string& a, const std::string& b) {
    return SameInode(a.empty() ? "." : a, b.empty() ? "." : b);
}

// The checks run in order. Identity with the target comes first, so a file already in place is
// reported even without consulta. Then a file outside the piece folder, or one named by a piece
// row, is copied so the original stays. Only a free file of the piece folder is renamed. When
// CaminhoDePeca refuses the name, the identity check is skipped and the rest still decide.
TModoDeImportacao DecideImportacao(const std::string& origem, const std::string& pastaDestino,
                                   const std::string& nomeFinal, TConsultaMateriais* consulta) {
    const std::optional<std::string> destino = CaminhoDePeca(pastaDestino, nomeFinal);
    if (destino && SameInode(origem, *destino)) return TModoDeImportacao::JaNoLugar;
    if (consulta == nullptr || !MesmaPasta(FolderOf(origem), pastaDestino) ||
        NomeadoPorPeca(*consulta, BaseName(origem)))
        return TModoDeImportacao::Copia;
    return TModoDeImportacao::Renomeia;
}

// ---------------------------------------------------------------------------------------------

TFileCatcher::TFileCatcher(const QMimeData* data) : data_(data) {}

// Zero without mime data or without URLs; every URL counts, local or not.
int TFileCatcher::Count() const {
    return data_ != nullptr && data_->hasUrls() ? static_cast<int>(data_->urls().size()) : 0;
}

// The index is checked against Count, so index 0 of an empty drop gives empty text, as does a
// remote URL. The drag and drop handlers treat empty text as nothing to take.
std::string TFileCatcher::GetFile(int index) const {
    if (index < 0 || index >= Count()) return {};
    const QUrl url = data_->urls().at(index);
    return url.isLocalFile() ? url.toLocalFile().toStdString() : std::string();
}

// ---------------------------------------------------------------------------------------------

TFormRenomear::TFormRenomear(QWidget* parent) : QDialog(parent) {
    setObjectName("FormRenomear");
    setWindowTitle("Localizar e Importar Arquivos");

    Label2 = new QLabel(QString::fromUtf8(
        "Localize no seu computador (ou rede) o arquivo que quer adicionar.\nEle será importado "
        "para a pasta adequada do Velantrisk \ne renomeado automaticamente como:"));
    Label2->setObjectName("Label2");
    LabelNomeSugerido = new QLabel("FILENAME.EXT");
    LabelNomeSugerido->setObjectName("LabelNomeSugerido");
    QFont bold = LabelNomeSugerido->font();
    bold.setBold(true);
    LabelNomeSugerido->setFont(bold);
    LabelNomeSugerido->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label1 = new QLabel(QString::fromUtf8(
        "Arquivo a ser importado (clique em \"Escolher Arquivo\" ou arraste um arquivo aqui): "));
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    // kNenhumArquivo also serves as the marker that PreparaImportacao tests to see that no file is
    // chosen.
    LabelArquivoEscolhido = new QLabel(kNenhumArquivo);
    LabelArquivoEscolhido->setObjectName("LabelArquivoEscolhido");
    LabelArquivoEscolhido->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelArquivoEscolhido->setWordWrap(true);
    BtnEscolherArquivo = NovoBotao("Escolher Arquivo", "BtnEscolherArquivo");
    Label1->setBuddy(BtnEscolherArquivo);
    BtnImportar = NovoBotao("&Importar para o Velantri", "BtnImportar");
    BtnCancelar = NovoBotao("&Cancelar", "BtnCancelar");
    PageControlVisualiza = new QTabWidget;
    PageControlVisualiza->setObjectName("PageControlVisualiza");
    TabSheetJPG = new QWidget;
    TabSheetJPG->setObjectName("TabSheetJPG");
    Image1 = new TImagem(TabSheetJPG);
    auto* tab = new QVBoxLayout(TabSheetJPG);
    tab->addWidget(Image1);
    PageControlVisualiza->addTab(TabSheetJPG, "Arquivo JPG");

    auto* botoes = new QHBoxLayout;
    botoes->addWidget(BtnEscolherArquivo);
    botoes->addStretch(1);
    botoes->addWidget(BtnImportar);
    botoes->addWidget(BtnCancelar);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label2);
    layout->addWidget(LabelNomeSugerido);
    layout->addSpacing(8);
    layout->addWidget(Label1);
    layout->addWidget(LabelArquivoEscolhido);
    layout->addLayout(botoes);
    layout->addWidget(PageControlVisualiza, 1);
    setTabOrder(BtnEscolherArquivo, BtnImportar);
    setTabOrder(BtnImportar, BtnCancelar);
    resize(560, 520);

    AoClicar(BtnEscolherArquivo, this, [this] { BtnEscolherArquivoClick(); });
    AoClicar(BtnImportar, this, [this] { BtnImportarClick(); });
    AoClicar(BtnCancelar, this, [this] { BtnCancelarClick(); });
    // Runs after every widget exists, because it disables BtnImportar and hides the preview tab.
    FormCreate();
}

void TFormRenomear::FormCreate() {
    setAcceptDrops(true);
    BtnImportar->setEnabled(false);
    PageControlVisualiza->setTabVisible(0, false);
}

// Undoes PreparaImportacao: the chosen file and preview are cleared and choosing is allowed again.
// NomeFinal is read back from the label, which was not changed before the extension question was
// refused.
void TFormRenomear::EstadoInicial() {
    LabelArquivoEscolhido->setText(kNenhumArquivo);
    BtnImportar->setEnabled(false);
    BtnEscolherArquivo->setEnabled(true);
    PageControlVisualiza->setTabVisible(0, false);
    Image1->SetPicture(QImage());
    ArquivoDeOrigem.clear();
    PastaDeOrigem.clear();
    PastasDiferentes = false;
    NomeFinal = LabelNomeSugerido->text().toStdString();
}

// FormActivate runs on show and again on every window activation, so its work must be repeatable:
// the '/' is added only when missing, and the name is re-read from the label.
void TFormRenomear::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

bool TFormRenomear::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QDialog::event(event);
}

// Example: "dados/impressas" becomes "dados/impressas/", while an empty folder stays empty.
// NomeFinal follows the label, so the name the caller set there before showing is what counts.
void TFormRenomear::FormActivate() {
    if (!PastaDestino.empty() && PastaDestino.back() != '/') PastaDestino.push_back('/');
    NomeFinal = LabelNomeSugerido->text().toStdString();
}

// Throws platform::Exception when CaminhoDePeca refuses the folder and name. BtnImportarClick
// calls this before deciding, so a refused name stops the import before any copy or rename.
std::string TFormRenomear::Destino() const {
    std::optional<std::string> path = CaminhoDePeca(PastaDestino, NomeFinal);
    if (!path) throw platform::Exception("Nome de arquivo inválido: \"" + NomeFinal + "\".");
    return *path;
}

// The prompt gets the accepted extension appended and the dialog opens in the piece folder. A
// cancelled or empty choice leaves the current state untouched.
void TFormRenomear::BtnEscolherArquivoClick() {
    platform::ui::FileDialogRequest request;
    request.Title = "Escolha o arquivo" + ExtensaoAceita;
    request.Filter = FiltroDoArquivo;
    request.InitialFolder = PastaDestino;
    const std::optional<std::string> chosen = platform::ui::Dialogs().OpenFile(request);
    if (!chosen || chosen->empty()) return;
    LabelArquivoEscolhido->setText(QString::fromStdString(*chosen));
    PreparaImportacao();
}

void TFormRenomear::DropFiles(const QMimeData* mime) {
    const std::string file = TFileCatcher(mime).GetFile(0);
    if (file.empty()) return;
    if (!ExtensaoValida(file, ExtensaoAceita)) {
        // The label keeps showing the file that an import would take.
        platform::ui::ShowMessage("O arquivo \"" + std::string(BaseName(file)) +
                                  "\" não está com a extensão correta para este material.");
        return;
    }
    LabelArquivoEscolhido->setText(QString::fromStdString(file));
    PreparaImportacao();
}

// The drag is accepted only when its first item is a local file. The extension is checked later,
// in DropFiles.
void TFormRenomear::dragEnterEvent(QDragEnterEvent* event) {
    if (!TFileCatcher(event->mimeData()).GetFile(0).empty()) event->acceptProposedAction();
}

void TFormRenomear::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    DropFiles(event->mimeData());
}

// The path is read back from the label, so the label carries the chosen file for both the
// open-file dialog and a drop. While it shows kNenhumArquivo, nothing happens.
void TFormRenomear::PreparaImportacao() {
    platform::ui::ProcessMessages();
    const std::string file = LabelArquivoEscolhido->text().toStdString();
    if (file == kNenhumArquivo) return;

    PageControlVisualiza->setEnabled(true);
    MostraImagem(file);
    BtnImportar->setEnabled(true);
    // Choosing stays locked once a file is taken. Only EstadoInicial, after Cancel on the
    // extension question, unlocks it.
    BtnEscolherArquivo->setEnabled(false);
    ArquivoDeOrigem = file;
    PastaDeOrigem = FolderOf(file);

    const TNomeDaPeca nome = NomeDaPeca(NomeFinal, file);
    if (nome.Pergunta) {
        // On OK the renamed extension is adopted; on Cancel the whole choice is undone.
        if (!ConfirmaExtensao()) {
            EstadoInicial();
            return;
        }
        NomeFinal = nome.Nome;
    }
    LabelNomeSugerido->setText(QString::fromStdString(NomeFinal));
    PastasDiferentes = !MesmaPasta(PastaDeOrigem, PastaDestino);
    // A file already at the target ends the dialog at once with kResultadoNo, before Importar can
    // be pressed.
    if (DecideImportacao(ArquivoDeOrigem, PastaDestino, NomeFinal, Consulta) ==
        TModoDeImportacao::JaNoLugar) {
        Epa();
        done(kResultadoNo);
    }
}

void TFormRenomear::MostraImagem(const std::string& file) {
    // A JPEG under either of its extensions is read whole here, so that a damaged one is refused
    // before it is imported.
    const std::string extensao = AnsiUpperCase(ExtensaoDoArquivo(file));
    // Other extensions leave the preview tab hidden and the picture empty.
    if (extensao != ".JPG" && extensao != ".JPEG") return;
    Image1->SetPicture(CarregaImagem(file, kMaiorLadoExibido));
    PageControlVisualiza->setTabVisible(0, true);
    PageControlVisualiza->setCurrentWidget(TabSheetJPG);
}

void TFormRenomear::BtnImportarClick() {
    if (ArquivoDeOrigem.empty()) return;
    // Destino throws here, before anything on disk is touched, when the name is refused.
    const std::string destino = Destino();
    bool ok = false;
    // The decision is made again at click time instead of reusing the one from PreparaImportacao.
    // JaNoLugar leaves ok false and ends with kResultadoNo; Accepted needs CopiaArquivo or
    // RenomeiaArquivo to report success.
    switch (DecideImportacao(ArquivoDeOrigem, PastaDestino, NomeFinal, Consulta)) {
        case TModoDeImportacao::JaNoLugar:
            Epa();
            break;
        case TModoDeImportacao::Copia:
            ok = CopiaArquivo(ArquivoDeOrigem, destino, true);
            break;
        case TModoDeImportacao::Renomeia:
            ok = RenomeiaArquivo(ArquivoDeOrigem, destino, true);
            break;
    }
    done(ok ? Accepted : kResultadoNo);
}

// Rejected keeps a user's cancel apart from kResultadoNo.
void TFormRenomear::BtnCancelarClick() {
    done(Rejected);
}

}  // namespace desk
