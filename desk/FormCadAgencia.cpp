// The agency dialog (see FormCadAgencia.h).
#include "desk/FormCadAgencia.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "desk/AppState.h"
#include "desk/CompanyRules.h"
#include "desk/Controles.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/Dialogs.h"

namespace desk {

namespace {

// The largest number of characters the name box accepts.
constexpr int kTamanhoDoNome = 30;

}  // namespace

// The line breaks are part of the text, and the regional's name goes into its first sentence.
std::string TextoAgenciaForaDaRegional(const std::string& nomeDaRegional) {
    return "Trabalhos desta agência, que não está sediada \nna regional " + nomeDaRegional +
           ", só podem " + "\n" + "concorrer ao Marvolento Técnica, inscritos" + "\n" +
           "por produtoras, estúdios etc.";
}

TFormCadAgencia::TFormCadAgencia(TDadosDasEmpresas& dados, QWidget* parent)
    : QDialog(parent), dados_(dados) {
    setObjectName("FormCadAgencia");
    setWindowTitle("Cadastramento de Agência");

    auto* nota1 = new QLabel(
        "Simplifique o nome. Não use \"Propaganda\", \"Promoções\", \"Publicidade\", "
        "\"Comunicação\", \"Marketing\" etc.");
    nota1->setObjectName("LabelSimplifique");
    nota1->setWordWrap(true);
    auto* nota2 = new QLabel(
        "A agência abaixo estará cadastrada para as fichas técnicas dos trabalhos inscritos por "
        "esta empresa.");
    nota2->setObjectName("LabelCadastrada");
    nota2->setWordWrap(true);

    EditAgencia = new QLineEdit;
    EditAgencia->setObjectName("EditAgencia");
    EditAgencia->setMaxLength(kTamanhoDoNome);
    EditAgencia->installEventFilter(this);
    // Typed in upper case.
    connect(EditAgencia, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString upper = QString::fromStdString(AnsiUpperCase(text.toStdString()));
        if (upper != text) {
            const int at = EditAgencia->cursorPosition();
            EditAgencia->setText(upper);
            EditAgencia->setCursorPosition(at);
        }
    });
    ComboBoxEstado = new QComboBox;
    ComboBoxEstado->setObjectName("ComboBoxEstado");
    for (const char* uf : kEstadosDoBrasil) ComboBoxEstado->addItem(uf);
    // No state is chosen at first, so Estado() stays empty until the user picks one.
    ComboBoxEstado->setCurrentIndex(-1);
    ComboBoxEstado->installEventFilter(this);

    auto* campos = new QFormLayout;
    auto* rotuloNome = new QLabel("&Nome da Agência");
    rotuloNome->setBuddy(EditAgencia);
    auto* rotuloEstado = new QLabel("&Estado");
    rotuloEstado->setBuddy(ComboBoxEstado);
    campos->addRow(rotuloNome, EditAgencia);
    campos->addRow(rotuloEstado, ComboBoxEstado);

    BtnGrava = NovoBotao("&Grava", "BtnGrava");
    BtnCancela = NovoBotao("&Cancela", "BtnCancela");
    BtnGrava->setDefault(true);
    BtnCancela->setAutoDefault(false);
    auto* botoes = new QHBoxLayout;
    botoes->addStretch(1);
    botoes->addWidget(BtnGrava);
    botoes->addWidget(BtnCancela);

    auto* tudo = new QVBoxLayout(this);
    tudo->addWidget(nota1);
    tudo->addWidget(nota2);
    tudo->addLayout(campos);
    tudo->addStretch(1);
    tudo->addLayout(botoes);
    setTabOrder(EditAgencia, ComboBoxEstado);
    setTabOrder(ComboBoxEstado, BtnGrava);
    setTabOrder(BtnGrava, BtnCancela);
    resize(460, 230);

    AoClicar(BtnGrava, this, [this] { BtnGravaClick(); });
    AoClicar(BtnCancela, this, [this] { reject(); });

    // The active company and regional are written to the shared application state here.
    // SaiDoEstado compares against that regional.
    const TParmAtivo parm = dados_.LeParm();
    AppState().CodEmpresaAtiva = parm.Empresa;
    AppState().CodRegionalAtiva = parm.CodRegional;
}

void TFormCadAgencia::Preenche(const std::string& agencia, const std::string& estado) {
    EditAgencia->setText(QString::fromStdString(agencia));
    // A state that is not in the list gives index -1, which clears the choice, so Estado() returns
    // empty.
    ComboBoxEstado->setCurrentIndex(ComboBoxEstado->findText(QString::fromStdString(estado)));
}

std::string TFormCadAgencia::Estado() const {
    return ComboBoxEstado->currentIndex() < 0 ? std::string()
                                              : ComboBoxEstado->currentText().toStdString();
}

void TFormCadAgencia::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    EditAgencia->setFocus();
}

bool TFormCadAgencia::eventFilter(QObject* watched, QEvent* event) {
    // Leaving a box: the focus going to another control of the dialog (not the state list
    // popping up, nor a message box taking the focus).
    if (event->type() == QEvent::FocusOut && watched->isWidgetType() &&
        platform::ui::IsRealLeave(*static_cast<QWidget*>(watched),
                                  *static_cast<QFocusEvent*>(event))) {
        if (watched == EditAgencia) platform::ui::Guarded([this] { SaiDoNome(); })();
        if (watched == ComboBoxEstado) platform::ui::Guarded([this] { SaiDoEstado(); })();
    }
    // The event still goes on to QDialog, so the filter never swallows the focus change.
    return QDialog::eventFilter(watched, event);
}

void TFormCadAgencia::SaiDoNome() {
    // Upper case first, then the company suffixes are stripped. The text is set only when it
    // changed, so an unchanged name is not rewritten.
    const std::string limpo = TiraSufixosEmpresa(AnsiUpperCase(EditAgencia->text().toStdString()));
    if (QString::fromStdString(limpo) != EditAgencia->text())
        EditAgencia->setText(QString::fromStdString(limpo));
}

// Only a warning: the chosen state stays. Nothing is shown when no state is chosen or when the
// state's regional is the active one.
void TFormCadAgencia::SaiDoEstado() {
    const std::string estado = Estado();
    if (estado.empty()) return;
    const std::string& ativa = AppState().CodRegionalAtiva;
    if (RegionalDoEstado(estado) == ativa) return;
    SomDeAviso();
    platform::ui::ShowMessage(TextoAgenciaForaDaRegional(NomeDaRegional(ativa)));
}

bool TFormCadAgencia::ValidaAgencia() {
    // The name is cleaned before any check, so the emptiness and duplicate checks both see the
    // name that will be saved.
    SaiDoNome();
    const std::string nome = EditAgencia->text().toStdString();
    if (Trim(nome).empty()) {
        SomDeAviso();
        Alerta("A informação da Agência é obrigatória!");
        EditAgencia->setFocus();
        return false;
    }
    if (Estado().empty()) {
        SomDeAviso();
        Alerta("A informação do Estado é obrigatória!");
        ComboBoxEstado->setFocus();
        return false;
    }
    // The duplicate check uses the name, the state and the agency's company code from the
    // application state.
    if (dados_.AgenciaCadastrada(nome, Estado(), AppState().CodEmpresaDaAgencia)) {
        SomDeErro();
        platform::ui::ShowMessage("Esta agência já está cadastrada!");
        return false;
    }
    return true;
}

void TFormCadAgencia::BtnGravaClick() {
    if (!ValidaAgencia()) {
        EditAgencia->setFocus();
        return;
    }
    // The code is taken from the "AGENCIAS" counter only after validation passes, so a refused
    // save uses no number. If the insert throws, accept is skipped and the dialog stays open.
    dados_.IncluiAgencia(dados_.ProximoCodigo("AGENCIAS"), EditAgencia->text().toStdString(),
                         Estado(), AppState().CodEmpresaDaAgencia);
    accept();
}

}  // namespace desk
