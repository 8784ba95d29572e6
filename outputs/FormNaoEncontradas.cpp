// The problem window (see FormNaoEncontradas.h).
#include "outputs/FormNaoEncontradas.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "desk/AppState.h"
#include "desk/Controles.h"
#include "outputs/AberturaDaInscricao.h"
#include "outputs/RelNaoEncontradas.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace outputs {

TFormNaoEncontradas::TFormNaoEncontradas(TConsultaPagina& consulta, QWidget* parent)
    : QWidget(parent), consulta_(consulta) {
    setObjectName("FormNaoEncontradas");
    setWindowTitle(QString::fromUtf8(kTituloNaoEncontradas));
    // WA_DeleteOnClose deletes the window after it closes. That is why MostraNaoEncontradas can
    // hand back a raw pointer that has no owner, and why no one may use that pointer once the
    // window is closed.
    setAttribute(Qt::WA_DeleteOnClose);

    Label1 = new QLabel(QString::fromStdString(platform::ui::ToDisplayText(kAvisoNaoEncontradas)));
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    QFont negrito = Label1->font();
    negrito.setBold(true);
    Label1->setFont(negrito);
    QPalette azul = Label1->palette();
    azul.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));  // navy
    Label1->setPalette(azul);

    ListBox1 = new QListWidget;
    ListBox1->setObjectName("ListBox1");
    // The padded entry numbers line up in a fixed-pitch font.
    ListBox1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    Label1->setBuddy(ListBox1);

    BtnImprimir = desk::NovoBotao("&Imprimir a lista", "BtnImprimir");
    BtnEnviarParaClipboard =
        desk::NovoBotao("Enviar a lista para &Clipboard", "BtnEnviarParaClipboard");
    BtnRetornar = desk::NovoBotao("&Retornar", "BtnRetornar");
    for (QPushButton* botao : {BtnImprimir, BtnEnviarParaClipboard, BtnRetornar})
        botao->setAutoDefault(false);

    // MemoTemp is a scratch editor that stays hidden. It is used only by EnviaListaParaClipboard
    // to carry the text to the clipboard.
    MemoTemp = new QPlainTextEdit(this);
    MemoTemp->setObjectName("MemoTemp");
    MemoTemp->hide();

    auto* botoes = new QHBoxLayout;
    botoes->addWidget(BtnImprimir);
    botoes->addWidget(BtnEnviarParaClipboard);
    botoes->addStretch(1);
    botoes->addWidget(BtnRetornar);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(ListBox1, 1);
    layout->addLayout(botoes);

    // Tab goes from the list to the buttons, left to right, ending on Retornar.
    setTabOrder(ListBox1, BtnImprimir);
    setTabOrder(BtnImprimir, BtnEnviarParaClipboard);
    setTabOrder(BtnEnviarParaClipboard, BtnRetornar);
    ListBox1->setFocus();

    // itemActivated comes from a double click or from Enter on the list. Guarded wraps the lambda,
    // so an EConvertError from ListBox1DblClick goes to the exception hook named in the header
    // instead of escaping the signal.
    connect(ListBox1, &QListWidget::itemActivated, this,
            platform::ui::Guarded([this](QListWidgetItem*) { ListBox1DblClick(); }));
    desk::AoClicar(BtnImprimir, this, [this] { BtnImprimirClick(); });
    desk::AoClicar(BtnEnviarParaClipboard, this, [this] { BtnEnviarParaClipboardClick(); });
    desk::AoClicar(BtnRetornar, this, [this] { BtnRetornarClick(); });
}

// Items are read in display order, so printing and copying give exactly what the list shows.
std::vector<std::string> TFormNaoEncontradas::Linhas() const {
    std::vector<std::string> linhas;
    for (int i = 0; i < ListBox1->count(); ++i)
        linhas.push_back(ListBox1->item(i)->text().toStdString());
    return linhas;
}

void TFormNaoEncontradas::AdicionaLinhas(const std::vector<std::string>& linhas) {
    for (const std::string& linha : linhas) ListBox1->addItem(QString::fromStdString(linha));
}

void TFormNaoEncontradas::ListBox1DblClick() {
    const QListWidgetItem* item = ListBox1->currentItem();
    // Activation can arrive with a current item that is not selected; in that case nothing opens.
    if (item == nullptr || !item->isSelected()) return;
    const std::string linha = item->text().toStdString();
    const std::optional<int32_t> cinsc = NumeroDaInscricao(linha);
    // NumeroDaInscricao gave no number, so the line's own text is quoted in the error.
    if (!cinsc) throw platform::EConvertError("'" + linha + "' não é um valor inteiro válido");
    AbreInscricao(consulta_, *cinsc);
}

void TFormNaoEncontradas::BtnImprimirClick() {
    ImprimeListaDeProblemas(consulta_, Linhas());
}

// The text is the header, then "\r", then each line with "\r\n" before it. For example, header H
// and lines a and b give "H\r\r\na\r\nb": the header, an empty line, then the list.
void EnviaListaParaClipboard(QPlainTextEdit* memo, const std::string& cabecalho,
                             const std::vector<std::string>& linhas) {
    std::string texto = cabecalho + "\r";
    for (const std::string& linha : linhas) texto += "\r\n" + linha;
    memo->setPlainText(QString::fromStdString(platform::ui::ToDisplayText(texto)));
    // The text reaches the clipboard through the editor's select-all and copy, not through a
    // direct clipboard call.
    memo->selectAll();
    memo->copy();
    // Pending events get a turn before the editor is emptied, so the copy completes while the text
    // is still there.
    QApplication::processEvents();
    memo->clear();
}

void TFormNaoEncontradas::BtnEnviarParaClipboardClick() {
    EnviaListaParaClipboard(MemoTemp, kCabecalhoDaCopia, Linhas());
}

void TFormNaoEncontradas::BtnRetornarClick() {
    close();
}

// Each hook of LigacoesDaChecagem may be unset and is called only when present.
// GradeDeFichasAberta is cleared in every case.
void TFormNaoEncontradas::FormClose() {
    TLigacoesDaChecagem& ligacoes = LigacoesDaChecagem();
    if (ligacoes.MostraPanelTile) ligacoes.MostraPanelTile(true);
    desk::AppState().GradeDeFichasAberta = false;
    if (ligacoes.AtualizaMenus) ligacoes.AtualizaMenus();
}

// Runs for every close, whether from Retornar or from the frame's close button. FormClose comes
// after the base handler.
void TFormNaoEncontradas::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    FormClose();
    // Inside the main window the frame goes with the window.
    if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget())) frame->deleteLater();
}

TFormNaoEncontradas* MostraNaoEncontradas(TConsultaPagina& consulta,
                                          const std::vector<std::string>& linhas) {
    auto* form = new TFormNaoEncontradas(consulta);
    form->AdicionaLinhas(linhas);
    TLigacoesDaChecagem& ligacoes = LigacoesDaChecagem();
    // AreaDasFilhas is optional. When it is unset or returns null, the form becomes a maximised
    // window of its own.
    QMdiArea* area = ligacoes.AreaDasFilhas ? ligacoes.AreaDasFilhas() : nullptr;
    if (area != nullptr) {
        QMdiSubWindow* frame = area->addSubWindow(form);
        frame->showMaximized();
    } else {
        form->showMaximized();
    }
    // Focus is set after showing, so the keyboard starts on the list.
    form->ListBox1->setFocus();
    return form;
}

}  // namespace outputs
