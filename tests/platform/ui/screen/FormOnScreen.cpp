// A form with every data-aware control bound to a dataset of 10,000 records, shown on a real X
// display (the screen test runs it under Xvfb), and each dialog of the dialog service opened
// over it. It writes screenshots of the form (on the first record and on the last) into the
// folder given as its argument and reports on standard output, one line each:
//   title|<window>|<the window's title as the X server holds it>
//   painted|<control>|<distinct colours inside the control on the screenshot>
//   column|<title>|<width its visible cells need>|<width it has>
//   shot|<file>
//   error|<what went wrong>
// and "done" at the end. Every dialog is closed by the program itself: nothing waits for a user.
#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/data/DataSource.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"
#include "tests/support/MemoryDataSet.h"
#include "tests/support/ImageColours.h"
#include "tests/support/XDisplay.h"

using namespace platform::ui;
using platform::data::TDataSet;
using platform::data::TDataSource;
using platform::data::TFieldType;
using platform::data::testing::TMemoryDataSet;

namespace {

void Report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Lets the event loop run for a while (painting, the X server's answers).
void Settle(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool WaitExposed(QWidget& window) {
    for (int i = 0; i < 400; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (window.windowHandle() != nullptr && window.windowHandle()->isExposed()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// The window's title as the X server holds it (_NET_WM_NAME, which a window manager shows).
std::string XTitle(QWidget& window) {
    const std::string command =
        "xprop -id " + std::to_string(window.winId()) + " -notype _NET_WM_NAME 2>/dev/null";
    const std::string out = testsupport::CommandOutput(command);
    // _NET_WM_NAME = "text"; xprop writes bytes above 127 as octal escapes and escapes quotes.
    const size_t open = out.find('"');
    const size_t close = out.rfind('"');
    if (open == std::string::npos || close <= open) return "<none: " + out + ">";
    std::string title;
    for (size_t i = open + 1; i < close; ++i) {
        if (out[i] == '\\' && i + 3 < close && out[i + 1] >= '0' && out[i + 1] <= '3') {
            title.push_back(static_cast<char>(std::stoi(out.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else if (out[i] == '\\' && i + 1 < close) {
            title.push_back(out[++i]);
        } else {
            title.push_back(out[i]);
        }
    }
    return title;
}

struct Form {
    TMemoryDataSet people;
    TDataSource source{nullptr};
    TMemoryDataSet areas;
    TDataSource areaSource{nullptr};
    QWidget window;
    TDBNavigator* navigator = nullptr;
    TDBText* code = nullptr;
    TDBEdit* name = nullptr;
    TDBEdit* amount = nullptr;
    TDBDateEdit* date = nullptr;
    TDBCheckBox* active = nullptr;
    TDBComboBox* state = nullptr;
    TDBLookupComboBox* area = nullptr;
    TDBMemo* summary = nullptr;
    TDBGrid* grid = nullptr;

    Form() {
        people.SetName("Pessoas");
        people.FieldDefs().Add("Codigo", TFieldType::ftInteger);
        people.FieldDefs().Add("Nome", TFieldType::ftString, 10);
        people.FieldDefs().Add("Valor", TFieldType::ftCurrency);
        people.FieldDefs().Add("Data", TFieldType::ftDate);
        people.FieldDefs().Add("Ativo", TFieldType::ftBoolean);
        people.FieldDefs().Add("Resumo", TFieldType::ftMemo);
        people.FieldDefs().Add("Estado", TFieldType::ftString, 2);
        people.FieldDefs().Add("CodArea", TFieldType::ftInteger);
        people.Open();
        const char* states[] = {"MG", "SP", "RJ", "RS", "BA"};
        people.Fill(10'000, [&](TDataSet& d, int i) {
            d.FieldByName("Codigo")->SetAsInteger(i + 1);
            d.FieldByName("Nome")->SetAsString("Nome" + std::to_string(i + 1));
            d.FieldByName("Valor")->SetAsFloat(17.636 * (i + 1) + (i % 7) * 0.01);
            d.FieldByName("Data")->SetAsDateTime(44'562 + i % 365);
            d.FieldByName("Ativo")->SetAsBoolean(i % 3 != 0);
            d.FieldByName("Resumo")->SetAsString("Campanha de lançamento número " +
                                                 std::to_string(i + 1) + ".");
            d.FieldByName("Estado")->SetAsString(states[i % 5]);
            d.FieldByName("CodArea")->SetAsInteger(1 + i % 3);
        });
        people.First();
        source.SetDataSet(&people);

        areas.SetName("Codareas");
        areas.FieldDefs().Add("Codarea", TFieldType::ftInteger);
        areas.FieldDefs().Add("Extenso", TFieldType::ftString, 30);
        areas.Open();
        const char* names[] = {"Propaganda", "Design", "Digital"};
        areas.Fill(3, [&](TDataSet& d, int i) {
            d.FieldByName("Codarea")->SetAsInteger(i + 1);
            d.FieldByName("Extenso")->SetAsString(names[i]);
        });
        areas.First();
        areaSource.SetDataSet(&areas);

        window.setWindowTitle(QStringLiteral("Cadastro de Inscrições"));
        auto* layout = new QVBoxLayout(&window);
        navigator = new TDBNavigator;
        navigator->SetDataSource(&source);
        layout->addWidget(navigator);

        auto* fields = new QFormLayout;
        auto bind = [&](auto* control, const char* field, const char* label) {
            control->SetDataSource(&source);
            control->SetDataField(field);
            auto* caption = new QLabel(QString::fromUtf8(label));
            caption->setBuddy(control);
            fields->addRow(caption, control);
            return control;
        };
        code = bind(new TDBText, "Codigo", "Código:");
        name = bind(new TDBEdit, "Nome", "&Nome:");
        amount = bind(new TDBEdit, "Valor", "&Valor:");
        date = bind(new TDBDateEdit, "Data", "&Data:");
        active = bind(new TDBCheckBox, "Ativo", "&Ativo:");
        state = new TDBComboBox;
        state->SetItems({"BA", "MG", "RJ", "RS", "SP"});
        bind(state, "Estado", "&Estado:");
        area = new TDBLookupComboBox;
        area->SetListSource(&areaSource);
        area->SetKeyField("Codarea");
        area->SetListField("Extenso");
        bind(area, "CodArea", "Á&rea:");
        summary = bind(new TDBMemo, "Resumo", "Res&umo:");
        summary->setMaximumHeight(60);
        layout->addLayout(fields);

        grid = new TDBGrid;
        grid->SetDataSource(&source);
        layout->addWidget(grid, 1);
        window.resize(1000, 720);
    }

    std::vector<std::pair<const char*, QWidget*>> Controls() {
        return {{"navegador", navigator}, {"codigo", code},  {"nome", name},    {"valor", amount},
                {"data", date},           {"ativo", active}, {"estado", state}, {"area", area},
                {"resumo", summary},      {"grade", grid}};
    }
};

// A screenshot of the form as the X server shows it, saved as the file; the painted and column
// reports of what it shows.
void Shoot(Form& form, const std::string& file) {
    Settle(400);
    QWidget& window = form.window;
    const QRect frame(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QImage shot = window.screen()
                            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                            .toImage();
    if (shot.isNull() || !shot.save(QString::fromStdString(file), "PNG")) {
        Report("error|no screenshot " + file);
        return;
    }
    Report("shot|" + file);
    for (auto& [name, control] : form.Controls()) {
        const QRect rect(control->mapTo(&window, QPoint(0, 0)), control->size());
        Report(std::string("painted|") + name + "|" +
               std::to_string(testsupport::ColoursIn(shot, rect)));
    }
    QTableView* view = form.grid->View();
    for (int c = 0; c < static_cast<int>(form.grid->Columns().size()); ++c) {
        Report("column|" + form.grid->ColumnTitle(c) + "|" +
               std::to_string(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(c)) + "|" +
               std::to_string(view->columnWidth(c)));
    }
}

// Opens a modal dialog through the service and reports its title once it is on the screen; the
// dialog is then closed as Escape would.
void ModalTitle(const std::string& what, const std::function<void()>& open) {
    bool seen = false;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->windowHandle() != nullptr &&
            modal->windowHandle()->isExposed() && !seen) {
            seen = true;
            Settle(100);
            Report("title|" + what + "|" + XTitle(*modal));
        }
        if (modal != nullptr && (seen || ++ticks > 400)) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
    });
    timer.start();
    open();
    timer.stop();
    if (!seen) Report("error|" + what + " did not appear");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder for the screenshots>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    TApplication app(argc, argv);
    SetApplicationTitle("Velantrisk 2022");
    SetDialogs(MakeQtDialogService());

    Form form;
    form.window.show();
    if (!WaitExposed(form.window)) {
        Report("error|the form did not reach the screen");
        return 1;
    }
    Report("title|form|" + XTitle(form.window));
    Shoot(form, folder + "/form-first.png");

    // Ctrl+End in the grid: the last records, with the widest amounts.
    form.grid->setFocus();
    form.people.Last();
    Shoot(form, folder + "/form-last.png");

    MessageRequest question;
    question.Caption = "Confirmação";
    question.Text = "Excluir registro?";
    question.Icon = MsgIcon::Question;
    question.Buttons = {{MsgButton::Yes, {}}, {MsgButton::No, {}}};
    question.Escape = MsgButton::No;
    ModalTitle("message", [&] { Dialogs().Message(question); });
    ModalTitle("input", [] { Dialogs().InputBox("Nova Agência", "Nome da agência:", ""); });
    FileDialogRequest open;
    open.Title = "Selecione o Arquivo da Peça";
    open.InitialFolder = folder;
    open.Filter = "Imagens JPG|*.jpg;*.jpeg|Todos|*.*";
    ModalTitle("open", [&] { Dialogs().OpenFile(open); });
    FileDialogRequest save = open;
    save.Title = "Salvar Cópia de Segurança";
    save.FileName = "copia.zip";
    ModalTitle("save", [&] { Dialogs().SaveFile(save); });
    ModalTitle("folder", [&] { Dialogs().BrowseFolder("Pasta dos Dados", folder); });

    // The date box's calendar: a pop-up window of its own.
    form.date->CalendarButton()->click();
    QWidget* popup = nullptr;
    for (int i = 0; i < 200 && popup == nullptr; ++i) {
        Settle(25);
        QWidget* shown = QApplication::activePopupWidget();
        if (shown != nullptr && shown->windowHandle() != nullptr &&
            shown->windowHandle()->isExposed())
            popup = shown;
    }
    if (popup != nullptr) {
        Settle(200);
        Report("title|calendar|" + XTitle(*popup));
        popup->close();
    } else {
        Report("error|calendar did not appear");
    }
    Settle(100);
    Report("done");
    return 0;
}
