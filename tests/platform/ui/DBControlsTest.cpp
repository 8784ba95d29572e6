// Data-aware controls over the in-memory dataset: typing edits and posts, read-only and AutoEdit
// refuse keystrokes, the controls follow scrolling, a refused value keeps the focus, the lookup box
// lists a second dataset and writes the key, the navigator follows the dataset's state.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QStyle>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/DataFormFixture.h"

using namespace platform::ui;
using platform::data::TDataSetState;
using testsupport::DataForm;

namespace {

// Ctrl+A selects the whole text so the keys typed next replace it; the typing test checks that
// selecting alone does not start an edit.
void SelectAll(QWidget* control) {
    QTest::keyClick(control, Qt::Key_A, Qt::ControlModifier);
}

// What the record holds, as the user reads it (a memo's own text rather than its "(MEMO)").
std::string Stored(const platform::data::TField& field) {
    // A memo field's display text is its "(MEMO)" placeholder, so for memos the stored text is
    // read with AsString.
    return field.DataType() == platform::data::TFieldType::ftMemo ? field.AsString()
                                                                  : field.DisplayText();
}

// One control kind per row, with a factory that adds the bound control, the field, the keys, the
// expected stored text and a reader for what the control shows.
struct TypingCase {
    const char* name;
    std::function<QWidget*(DataForm&)> make;  // the bound control, added to the form
    const char* field;
    std::vector<std::string> keys;  // typed after selecting the text; "<space>" presses space
    const char* stored;             // the field's display text after the post
    std::function<std::string(QWidget*)> shown;  // the control's text after leaving
};

// Each row checks the same sequence: enter, type, leave, then post by scrolling away and come
// back.
TEST(DataControls, TypingEditsThenLeavingAndPostingStoresTheValue) {
    const TypingCase cases[] = {
        {"edit, upper case, cut to the field's size",
         [](DataForm& f) {
             auto* edit = new TDBEdit;
             // Nome holds 10 characters, so "joão da silva" upper-cased to "JOÃO DA SILVA" is cut
             // to its first ten, "JOÃO DA SI".
             edit->SetCharCase(TFieldCharCase::fcUpperCase);
             edit->SetDataSource(&f.source);
             edit->SetDataField("Nome");
             return f.Add(edit);
         },
         "Nome",
         {"joão da silva"},
         "JOÃO DA SI",
         [](QWidget* w) { return static_cast<TDBEdit*>(w)->Text(); }},
        {"edit, lower case",
         [](DataForm& f) {
             auto* edit = new TDBEdit;
             // "ÁGUA" typed in lower-case mode is expected stored as "água", accents kept.
             edit->SetCharCase(TFieldCharCase::fcLowerCase);
             edit->SetDataSource(&f.source);
             edit->SetDataField("Nome");
             return f.Add(edit);
         },
         "Nome",
         {"ÁGUA"},
         "água",
         [](QWidget* w) { return static_cast<TDBEdit*>(w)->Text(); }},
        {"edit of money: typed in the edit form, shown in pt-BR",
         [](DataForm& f) {
             auto* edit = new TDBEdit;
             edit->SetDataSource(&f.source);
             // The money field takes the edit form "1234,5" and is expected to display as "R$
             // 1.234,50" after the post.
             edit->SetDataField("Valor");
             return f.Add(edit);
         },
         "Valor",
         {"1234,5"},
         "R$ 1.234,50",
         [](QWidget* w) { return static_cast<TDBEdit*>(w)->Text(); }},
        {"date box fills its mask",
         [](DataForm& f) {
             auto* edit = new TDBDateEdit;
             edit->SetDataSource(&f.source);
             // Eight digits fill the date mask in order: "25122021" becomes "25/12/2021".
             edit->SetDataField("Data");
             return f.Add(edit);
         },
         "Data",
         {"25122021"},
         "25/12/2021",
         [](QWidget* w) { return static_cast<TDBDateEdit*>(w)->Text(); }},
        {"memo with a length limit",
         [](DataForm& f) {
             auto* memo = new TDBMemo;
             // A maximum of 8 keeps "Resumo l" of "Resumo longo demais".
             memo->SetMaxLength(8);
             memo->SetDataSource(&f.source);
             memo->SetDataField("Resumo");
             return f.Add(memo);
         },
         "Resumo",
         {"Resumo longo demais"},
         "Resumo l",
         [](QWidget* w) { return static_cast<TDBMemo*>(w)->Text(); }},
        {"combo box typed in upper case",
         [](DataForm& f) {
             auto* combo = new TDBComboBox;
             combo->SetItems({"RJ", "SP"});
             // Typed "sp" is upper-cased to "SP", one of the items.
             combo->SetCharCase(TFieldCharCase::fcUpperCase);
             combo->SetDataSource(&f.source);
             combo->SetDataField("Estado");
             return f.Add(combo);
         },
         "Estado",
         {"sp"},
         "SP",
         [](QWidget* w) { return static_cast<TDBComboBox*>(w)->Text(); }},
        {"check box toggled by space",
         [](DataForm& f) {
             auto* box = new TDBCheckBox;
             box->SetDataSource(&f.source);
             box->SetDataField("Ativo");
             return f.Add(box);
         },
         "Ativo",
         {"<space>"},
         "Verdadeiro",
         [](QWidget* w) {
             // The check box has no text, so its state is read as a word; the last check of the
             // loop expects "marcado".
             return std::string(static_cast<TDBCheckBox*>(w)->isChecked() ? "marcado" : "vazio");
         }},
    };
    for (const TypingCase& c : cases) {
        SCOPED_TRACE(c.name);
        DataForm form;
        QWidget* control = c.make(form);
        // Working on the second record lets Next post it and Prior come back to it.
        form.data->Next();  // the second record
        DataForm::Enter(control);
        // The check box has no text to select, so Ctrl+A is only sent to the other controls.
        if (std::string(c.field) != "Ativo") SelectAll(control);
        EXPECT_EQ(form.data->State(), TDataSetState::dsBrowse) << "selecting is not a change";
        for (const std::string& keys : c.keys) {
            if (keys == "<space>")
                QTest::keyClick(control, Qt::Key_Space);
            else
                testsupport::Type(control, QString::fromStdString(keys));
        }
        EXPECT_EQ(form.data->State(), TDataSetState::dsEdit) << "the first keystroke edits";
        // Leaving writes the control's text into the field but keeps the dataset in edit; the post
        // happens on Next below.
        form.Leave();
        EXPECT_EQ(Stored(*form.data->FieldByName(c.field)), c.stored) << "leaving writes the field";
        const std::string shown = c.shown(control);
        // PostAttempts is read beforehand so the check after Next can show exactly one post.
        const int posts = form.data->PostAttempts;
        form.data->Next();  // leaving the record posts it
        EXPECT_EQ(form.data->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(form.data->PostAttempts, posts + 1);
        // Coming back re-reads the stored record, so the checks below see what the post kept, not
        // what the control still held.
        form.data->Prior();
        EXPECT_EQ(Stored(*form.data->FieldByName(c.field)), c.stored);
        EXPECT_EQ(c.shown(control), shown) << "the stored record shows as it was typed";
        if (std::string(c.field) == "Ativo") {
            EXPECT_EQ(shown, "marcado");
        }
    }
}

// Every row must end with the record unchanged and in browse state, whichever of the four refuses
// the change.
TEST(DataControls, KeystrokesAreDroppedWhereTheRecordCannotChange) {
    struct Case {
        const char* name;
        std::function<void(DataForm&, TDBEdit&)> setUp;
    } cases[] = {
        {"read-only control", [](DataForm&, TDBEdit& e) { e.SetReadOnly(true); }},
        {"read-only field",
         [](DataForm& f, TDBEdit&) { f.data->FieldByName("Nome")->SetReadOnly(true); }},
        {"read-only dataset", [](DataForm& f, TDBEdit&) { f.data->ReadOnlyData = true; }},
        {"source without AutoEdit", [](DataForm& f, TDBEdit&) { f.source.SetAutoEdit(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataForm form;
        auto* edit = new TDBEdit;
        edit->SetDataSource(&form.source);
        edit->SetDataField("Nome");
        form.Add(edit);
        c.setUp(form, *edit);
        form.source.DataSet()->Refresh();  // the control sees the changed rights
        DataForm::Enter(edit);
        // Both "xyz" and the Backspace must be dropped, so the box keeps the first record's
        // "Nome1".
        testsupport::Type(edit, "xyz");
        QTest::keyClick(edit, Qt::Key_Backspace);
        form.Leave();
        // No keystroke may start an edit in any of the four cases.
        EXPECT_EQ(form.data->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(edit->Text(), "Nome1");
        EXPECT_EQ(form.data->FieldByName("Nome")->AsString(), "Nome1");
    }
}

// Paste, cut and delete from the context menu are stood for by insert calls, which change the text
// without a key event.
TEST(DataControls, ChangesWithoutAKeystrokeEditOrAreUndone) {
    // The context menu's paste, cut and delete change the text without a key event.
    struct Case {
        const char* name;
        bool readOnlyData;
        const char* edit;  // the box's text afterwards
        const char* memo;
        TDataSetState state;
    } cases[] = {
        {"record can change", false, "Nome1+", "Resumo+", TDataSetState::dsEdit},
        {"record cannot change", true, "Nome1", "Resumo", TDataSetState::dsBrowse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataForm form;
        form.data->Edit();
        form.data->FieldByName("Resumo")->SetAsString("Resumo");
        // Resumo is set and posted before ReadOnlyData is changed, so the memo starts from the
        // known text "Resumo" in both rows.
        form.data->Post();
        form.data->ReadOnlyData = c.readOnlyData;
        auto* edit = new TDBEdit;
        edit->SetDataSource(&form.source);
        edit->SetDataField("Nome");
        auto* memo = new TDBMemo;
        memo->SetDataSource(&form.source);
        memo->SetDataField("Resumo");
        form.Add(edit);
        form.Add(memo);
        DataForm::Enter(edit);
        edit->end(false);
        // insert changes the text with no key event, the path the menu's paste takes.
        edit->insert("+");  // what the menu's paste does
        EXPECT_EQ(edit->Text(), c.edit);
        memo->moveCursor(QTextCursor::End);
        memo->insertPlainText("+");
        EXPECT_EQ(memo->Text(), c.memo);
        // In the writable row the inserted text alone starts an edit; in the read-only row both
        // inserts are undone and the dataset stays in browse.
        EXPECT_EQ(form.data->State(), c.state);
        form.Leave();
        EXPECT_EQ(form.data->FieldByName("Nome")->AsString(), c.edit);
        // Only the writable row left an edit open to cancel.
        if (c.state == TDataSetState::dsEdit) form.data->Cancel();
    }
}

TEST(DataControls, ControlsFollowScrollingAndShowEditTextWhileFocused) {
    DataForm form;
    auto* nome = new TDBEdit;
    nome->SetDataSource(&form.source);
    nome->SetDataField("Nome");
    auto* valor = new TDBEdit;
    valor->SetDataSource(&form.source);
    valor->SetDataField("Valor");
    auto* label = new TDBText;
    label->SetDataSource(&form.source);
    label->SetDataField("Valor");
    form.Add(nome);
    form.Add(valor);
    form.Add(label);
    // The box takes its maximum length from the field's size of 10.
    EXPECT_EQ(nome->maxLength(), 10);
    EXPECT_EQ(valor->Text(), "R$ 10,00");
    // Moving to the last record must update both edits and the label without any call on the
    // controls.
    form.data->Last();
    EXPECT_EQ(nome->Text(), "Nome3");
    EXPECT_EQ(label->text().toStdString(), "R$ 30,00");
    DataForm::Enter(valor);
    // While focused, the box shows the field's Text, its edit form, rather than the "R$" display
    // text.
    EXPECT_EQ(valor->Text(), form.data->FieldByName("Valor")->Text()) << "edit form while focused";
    form.Leave();
    EXPECT_EQ(valor->Text(), "R$ 30,00");
    // A closed dataset empties every bound control.
    form.data->Close();
    EXPECT_EQ(nome->Text(), "");
    EXPECT_EQ(label->text().toStdString(), "");
}

TEST(DataControls, RefusedValueIsReportedAndEscapeRestoresTheField) {
    TScriptedDialogsScope dialogs;
    InstallApplicationExceptionHook();
    DataForm form;
    auto* codigo = new TDBEdit;
    codigo->SetDataSource(&form.source);
    codigo->SetDataField("Codigo");
    form.Add(codigo);
    DataForm::Enter(codigo);
    SelectAll(codigo);
    testsupport::Type(codigo, "abc");
    form.Leave();
    // Leaving with "abc" in the integer field is refused; the conversion error goes through the
    // exception hook to one box.
    ASSERT_EQ(dialogs->Messages(),
              std::vector<std::string>{"'abc' não é um valor inteiro válido."});
    EXPECT_TRUE(codigo->hasFocus()) << "the focus stays in the refused box";
    EXPECT_EQ(codigo->Text(), "abc");
    // The refused text stays in the box, but the field keeps its old value 1.
    EXPECT_EQ(form.data->FieldByName("Codigo")->AsInteger(), 1);
    // Escape puts the field's value back into the box.
    QTest::keyClick(codigo, Qt::Key_Escape);
    EXPECT_EQ(codigo->Text(), "1");
    // After Escape, leaving writes nothing wrong, so no second box is added.
    form.Leave();
    EXPECT_EQ(dialogs->Messages().size(), 1u);
    form.data->Cancel();
}

// Every data-aware text box takes no more characters than its string field holds (Nome holds 10),
// also when its own maximum is larger; a smaller maximum of its own holds as well.
TEST(DataControls, TextBoxesTakeNoMoreThanTheirFieldHolds) {
    // taken is the number of characters the box is expected to keep of the 30 typed.
    struct Case {
        const char* name;
        std::function<QWidget*(DataForm&)> make;
        std::function<std::string(QWidget*)> text;
        size_t taken;
    } cases[] = {
        {"edit", [](DataForm& f) { return f.Add(new TDBEdit); },
         [](QWidget* w) { return static_cast<TDBEdit*>(w)->Text(); }, 10},
        {"edit with a larger maximum",
         [](DataForm& f) {
             auto* edit = new TDBEdit;
             // A maximum of 40 is larger than Nome's 10, so the field's size still limits the
             // text.
             edit->SetMaxLength(40);
             return f.Add(edit);
         },
         [](QWidget* w) { return static_cast<TDBEdit*>(w)->Text(); }, 10},
        {"edit with a smaller maximum",
         [](DataForm& f) {
             auto* edit = new TDBEdit;
             // A maximum of 4 is smaller than the field's 10, so only 4 characters are kept.
             edit->SetMaxLength(4);
             return f.Add(edit);
         },
         [](QWidget* w) { return static_cast<TDBEdit*>(w)->Text(); }, 4},
        {"combo box", [](DataForm& f) { return f.Add(new TDBComboBox); },
         [](QWidget* w) { return static_cast<TDBComboBox*>(w)->Text(); }, 10},
        {"memo with a larger maximum",
         [](DataForm& f) {
             auto* memo = new TDBMemo;
             memo->SetMaxLength(40);
             return f.Add(memo);
         },
         [](QWidget* w) { return static_cast<TDBMemo*>(w)->Text(); }, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataForm form;
        form.data->Edit();
        form.data->FieldByName("Nome")->Clear();
        // Nome is emptied and posted, so the typed x's are the whole text.
        form.data->Post();
        QWidget* box = c.make(form);
        // The factories make unbound controls; each one is bound to Nome here through the common
        // binding interface.
        auto* binding = dynamic_cast<platform::ui::TFieldBinding*>(box);
        ASSERT_NE(binding, nullptr);
        binding->SetDataSource(&form.source);
        binding->SetDataField("Nome");
        DataForm::Enter(box);
        // 30 characters is more than every limit in the table.
        testsupport::Type(box, QString(30, QChar('x')));
        // The box keeps the smaller of its own maximum and the field's size: 40 and 10 give 10,
        // and 4 and 10 give 4.
        EXPECT_EQ(c.text(box).size(), c.taken);
        form.Leave();
        EXPECT_EQ(form.data->FieldByName("Nome")->AsString(), std::string(c.taken, 'x'));
        form.data->Cancel();
    }
}

// A click anywhere into a date box lets the digits typed next fill the mask from where the date
// goes on: an empty box from its start, a half-typed one after its last digit; a click inside
// what was typed still puts the cursor there.
TEST(DataControls, TheDateBoxTakesDigitsWhereverItWasClicked) {
    struct Case {
        const char* name;
        const char* before;  // typed into the box before the click ("" for an empty box)
        double at;           // where the click lands, as a share of the typing room's width
        const char* typed;
        const char* stored;
    } cases[] = {
        {"empty box, right half", "", 0.8, "25122021", "25/12/2021"},
        {"empty box, right edge", "", 0.98, "25122021", "25/12/2021"},
        {"empty box, left edge", "", 0.02, "25122021", "25/12/2021"},
        {"day and month typed, click far right", "2512", 0.9, "2021", "25/12/2021"},
        {"whole date, click on its first digit", "25122021", 0.0, "1", "15/12/2021"},
    };
    TScriptedDialogsScope dialogs;
    InstallApplicationExceptionHook();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataForm form;
        auto* data = new TDBDateEdit;
        data->SetDataSource(&form.source);
        data->SetDataField("Data");
        // A minimum width of 300 spreads the click shares over distinct points of the box.
        form.Add(data)->setMinimumWidth(300);
        QApplication::processEvents();
        // An empty before means the click itself must be what enters the box.
        if (*c.before != '\0') {
            DataForm::Enter(data);
            testsupport::Type(data, c.before);
        }
        // The typing room ends where the calendar button begins.
        const int room = data->width() - data->CalendarButton()->width();
        // For example, a box 300 wide with a 30-wide button leaves 270: a share of 0.8 clicks at x
        // 216, and 0.0 at max(3, 0) = 3, which keeps the click inside the box.
        const QPoint click(std::max(3, static_cast<int>(room * c.at)), data->height() / 2);
        QTest::mouseClick(data, Qt::LeftButton, {}, click);
        EXPECT_TRUE(data->hasFocus());
        // With "2512" already typed and a click far right, "2021" completes "25/12/2021"; a click
        // on the first digit of a whole date then "1" gives "15/12/2021".
        testsupport::Type(data, c.typed);
        form.Leave();
        EXPECT_EQ(data->Text(), c.stored);
        EXPECT_EQ(Stored(*form.data->FieldByName("Data")), c.stored);
        EXPECT_EQ(dialogs->Messages(), std::vector<std::string>{}) << "no date refused";
        // Clears the recorded events so the next row's check starts empty.
        dialogs->Events.clear();
        form.data->Cancel();
    }
}

// A date the box cannot take is refused with the words of a date, not of a date and time.
TEST(DataControls, ADateBoxRefusesADayThatIsNoDate) {
    TScriptedDialogsScope dialogs;
    InstallApplicationExceptionHook();
    DataForm form;
    auto* data = new TDBDateEdit;
    data->SetDataSource(&form.source);
    data->SetDataField("Data");
    form.Add(data);
    DataForm::Enter(data);
    // February has no 31st, so leaving must refuse "31/02/2022" with a date's wording.
    testsupport::Type(data, "31022022");
    form.Leave();
    EXPECT_EQ(dialogs->Messages(), std::vector<std::string>{"'31/02/2022' não é uma data válida."});
    // The focus stays in the refused box.
    EXPECT_TRUE(data->hasFocus());
    form.data->Cancel();
}

TEST(DataControls, LookupListsTheSecondDatasetAndWritesTheKey) {
    DataForm form;
    auto* lookup = new TDBLookupComboBox;
    lookup->SetListSource(&form.areaSource);
    lookup->SetKeyField("Codarea");
    lookup->SetListField("Extenso");
    lookup->SetDataSource(&form.source);
    lookup->SetDataField("CodArea");
    form.Add(lookup);
    // The list dataset is moved to its second row, and RefreshList must not move it back.
    form.areas.Next();  // the list dataset keeps its own position
    lookup->RefreshList();
    EXPECT_EQ(form.areas.FieldByName("Codarea")->AsInteger(), 2);
    // The list holds the three area rows, and the third is "Digital".
    ASSERT_EQ(lookup->count(), 3);
    EXPECT_EQ(lookup->itemText(2).toStdString(), "Digital");

    // The shown row follows the bound field's key as the dataset scrolls.
    const char* shown[] = {"Propaganda", "Design", "Digital"};
    // Each record's CodArea points to a different area, so the shown name changes with each Next.
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(lookup->Text(), shown[row]) << row;
        form.data->Next();
    }

    // Choosing a row with the keyboard writes its key at once; the post stores it.
    form.data->First();
    DataForm::Enter(lookup);
    // From the first record's "Propaganda", Down picks "Design"; its key 2 is written at once and
    // the dataset enters edit without waiting for a leave.
    QTest::keyClick(lookup, Qt::Key_Down);
    EXPECT_EQ(form.data->State(), TDataSetState::dsEdit);
    EXPECT_EQ(form.data->FieldByName("CodArea")->AsInteger(), 2);
    EXPECT_EQ(lookup->Text(), "Design");
    form.data->Post();
    EXPECT_EQ(form.data->FieldByName("CodArea")->AsInteger(), 2);

    // SelectKey writes a key that is in the list and returns true; 9 is in no list row, so it
    // returns false.
    EXPECT_TRUE(lookup->SelectKey(3));
    EXPECT_EQ(form.data->FieldByName("CodArea")->AsInteger(), 3);
    EXPECT_FALSE(lookup->SelectKey(9));
    form.data->Cancel();

    // A key missing from the list shows nothing; new list rows appear when the list changes.
    form.data->Edit();
    // Key 4 is in no list row yet, so no item is current.
    form.data->FieldByName("CodArea")->SetAsInteger(4);
    EXPECT_EQ(lookup->currentIndex(), -1);
    form.areas.Append();
    form.areas.FieldByName("Codarea")->SetAsInteger(4);
    form.areas.FieldByName("Extenso")->SetAsString("Rádio");
    // Posting the new area is expected to update the list without a RefreshList call, so key 4 now
    // shows "Rádio".
    form.areas.Post();
    EXPECT_EQ(lookup->Text(), "Rádio");
    EXPECT_TRUE(lookup->KeyValue().AsInteger() == 4);
    form.data->Cancel();
}

TEST(DataControls, NavigatorButtonsFollowTheDatasetState) {
    using B = TNavigateBtn;
    struct Case {
        const char* name;
        std::function<void(DataForm&)> setUp;
        // The characters follow button order first, prior, next, last, insert, delete, edit, post,
        // cancel, refresh. "0011111001" on the first record means first and prior are off, and
        // post and cancel are off while browsing. Editing turns edit off and post and cancel on. A
        // read-only dataset leaves only the four moves and refresh on.
        const char* enabled;  // per button first..refresh: 1 enabled, 0 disabled
    } cases[] = {
        {"first record", [](DataForm& f) { f.data->First(); }, "0011111001"},
        {"middle record", [](DataForm& f) { f.data->Next(); }, "1111111001"},
        {"last record", [](DataForm& f) { f.data->Last(); }, "1100111001"},
        {"editing", [](DataForm& f) { f.data->Next(), f.data->Edit(); }, "1111110111"},
        {"read-only dataset",
         [](DataForm& f) {
             f.data->ReadOnlyData = true;
             f.data->Next();
         },
         "1111000001"},
        {"closed", [](DataForm& f) { f.data->Close(); }, "0000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataForm form;
        auto* navigator = new TDBNavigator;
        navigator->SetDataSource(&form.source);
        form.Add(navigator);
        c.setUp(form);
        std::string enabled;
        // Builds the on/off string in button order for comparison with the table.
        for (int b = 0; b < kNavigateButtonCount; ++b)
            enabled += navigator->Button(static_cast<B>(b))->isEnabled() ? '1' : '0';
        EXPECT_EQ(enabled, c.enabled);
    }

    // Buttons act on the dataset; delete asks first through the dialog service.
    TScriptedDialogsScope dialogs;
    DataForm form;
    auto* navigator = new TDBNavigator;
    navigator->SetDataSource(&form.source);
    form.Add(navigator);
    QTest::mouseClick(navigator->Button(B::nbLast), Qt::LeftButton);
    EXPECT_EQ(form.data->FieldByName("Codigo")->AsInteger(), 3);
    // Answers are used in order: Cancel refuses the first delete and Ok allows the second.
    dialogs->MessageAnswers = {MsgButton::Cancel, MsgButton::Ok};
    QTest::mouseClick(navigator->Button(B::nbDelete), Qt::LeftButton);
    // The refused delete leaves all three rows.
    EXPECT_EQ(form.data->RowCount(), 3);
    QTest::mouseClick(navigator->Button(B::nbDelete), Qt::LeftButton);
    EXPECT_EQ(form.data->RowCount(), 2);
    // Both clicks asked the same question, including the refused one.
    EXPECT_EQ(dialogs->Messages(),
              (std::vector<std::string>{"Excluir registro?", "Excluir registro?"}));
}

TEST(DataControls, NavigatorPostWritesTheFocusedBoxFirst) {
    DataForm form;
    auto* nome = new TDBEdit;
    nome->SetDataSource(&form.source);
    nome->SetDataField("Nome");
    auto* navigator = new TDBNavigator;
    navigator->SetDataSource(&form.source);
    form.Add(nome);
    form.Add(navigator);
    DataForm::Enter(nome);
    SelectAll(nome);
    testsupport::Type(nome, "Maria");
    // The count is read before the click so exactly one post can be checked.
    const int posts = form.data->PostAttempts;
    EXPECT_TRUE(navigator->Button(TNavigateBtn::nbPost)->isEnabled());
    // "Maria" has been typed but not left yet; the post button must write it into the field before
    // posting.
    QTest::mouseClick(navigator->Button(TNavigateBtn::nbPost), Qt::LeftButton);
    EXPECT_TRUE(nome->hasFocus()) << "the navigator does not take the focus";
    EXPECT_EQ(form.data->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(form.data->FieldByName("Nome")->AsString(), "Maria");
    EXPECT_EQ(form.data->PostAttempts, posts + 1);
}

// The navigator reads as a tool bar: buttons of a tool bar's size with icons (the theme's, or
// the navigator's own drawing where the theme has none), Portuguese hints, packed to the left
// of a wide form; SetHints replaces the hints in order.
TEST(DataControls, NavigatorLooksLikeAToolBar) {
    DataForm form;
    auto* navigator = new TDBNavigator;
    navigator->SetDataSource(&form.source);
    form.Add(navigator);
    // A 900-wide form gives room for the buttons to spread, so packing to the left can be seen.
    form.window.resize(900, form.window.height());
    QApplication::processEvents();

    QToolBar bar;
    QPixmap blank(16, 16);
    blank.fill(Qt::black);
    // A real tool bar with one action provides the model button whose sizeHint the navigator's
    // buttons must match.
    auto* model = qobject_cast<QToolButton*>(bar.widgetForAction(bar.addAction(QIcon(blank), "")));
    ASSERT_NE(model, nullptr);
    // The expected icon size is the style's tool bar metric.
    const int iconSize = bar.style()->pixelMetric(QStyle::PM_ToolBarIconSize);

    const char* hints[] = {"Primeiro registro", "Registro anterior", "Próximo registro",
                           "Último registro",   "Inserir registro",  "Excluir registro",
                           "Editar registro",   "Gravar alterações", "Cancelar alterações",
                           "Atualizar dados"};
    // Starting at -1 makes the first button's expected left edge 0.
    int right = -1;
    for (int b = 0; b < kNavigateButtonCount; ++b) {
        QToolButton* button = navigator->Button(static_cast<TNavigateBtn>(b));
        SCOPED_TRACE(hints[b]);
        EXPECT_EQ(button->toolTip().toStdString(), hints[b]);
        EXPECT_EQ(button->iconSize(), QSize(iconSize, iconSize));
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_TRUE(button->autoRaise());
        EXPECT_EQ(button->sizeHint(), model->sizeHint()) << "the size of a tool bar button";
        // The icon is rendered at tool bar size and read back as an image.
        const QImage icon = button->icon().pixmap(iconSize, iconSize).toImage();
        ASSERT_FALSE(icon.isNull());
        QSet<QRgb> colours;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) colours.insert(icon.pixel(x, y));
        // More than one colour means the icon is not a single flat fill.
        EXPECT_GT(colours.size(), 1) << "the icon draws something";
        // Each button starts one pixel right of the previous one's right edge, with no gaps.
        EXPECT_EQ(button->geometry().left(), right + 1) << "side by side from the left";
        right = button->geometry().right();
    }
    EXPECT_LT(right, navigator->width() / 2) << "packed to the left, not spread across";

    // Two hints replace the first two buttons' hints in order; the third button keeps its own.
    navigator->SetHints({"Primeira Inscrição", "Ficha Anterior"});
    EXPECT_EQ(navigator->Button(TNavigateBtn::nbFirst)->toolTip().toStdString(),
              "Primeira Inscrição");
    EXPECT_EQ(navigator->Button(TNavigateBtn::nbPrior)->toolTip().toStdString(), "Ficha Anterior");
    EXPECT_EQ(navigator->Button(TNavigateBtn::nbNext)->toolTip().toStdString(), hints[2]);
}

}  // namespace
