// The engine component's events as an application assigns them: triggers that see and change
// the record, record-error handlers that abort or retry, a compression handler on a compressed
// table, and custom functions registered, loaded and evaluated in filters.
#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRAFunctions.h"
#include "engine/components/KESTRAParams.h"
#include "engine/components/KESTRARecord.h"
#include "engine/components/KESTRASession.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Exceptions.h"
#include "platform/data/Fields.h"
#include "tests/engine/components/TableTestTools.h"

namespace engine::components {
namespace {

using componenttest::TableTest;
using engine::storage::TFieldDataType;
using engine::storage::TFieldSubType;
using platform::Variant;
using platform::data::TFieldType;

// Each test starts with the table Empresas holding three companies, open in companies.
// engineComponent is the engine component whose events the tests assign.
class EngineEventsTest : public TableTest {
  protected:
    void SetUp() override {
        TableTest::SetUp();
        engineComponent = GetEngineComponent();
        CreateCompanies(3);
        companies = Table("Empresas");
        companies->Open();
    }
    void TearDown() override {
        // companies is released before the base TearDown, so the table component goes before
        // whatever the base class tears down.
        companies.reset();
        TableTest::TearDown();
    }
    // Moves the cursor to the company with that code, failing the test if it is absent, and
    // returns its name. The cursor stays on that record, and later Edit and Delete calls rely on
    // this.
    std::string Name(int cod) {
        EXPECT_TRUE(companies->FindKey({Variant(cod)}));
        return companies->FieldByName("Empresa")->AsString();
    }
    // Appends and posts in one step. A failed Post leaves the dataset in insert state, so callers
    // Cancel afterwards.
    void AppendCompany(int cod, const std::string& name) {
        companies->Append();
        companies->FieldByName("CodEmpresa")->SetAsInteger(cod);
        companies->FieldByName("Empresa")->SetAsString(name);
        companies->Post();
    }

    TKESTRAEngine* engineComponent = nullptr;
    std::unique_ptr<TKESTRATable> companies;
};

// ---- Triggers ----

TEST_F(EngineEventsTest, TriggersSeeAndChangeTheRecordOfEachOperation) {
    std::vector<std::string> seen;
    // Builds a handler for one event. It checks the sender, session and database, then logs the
    // event with the table and the current name, plus the old value for before update. When change
    // is set it appends '!' to the name.
    auto trigger = [&](const char* what, bool change) {
        return [&seen, what, change](platform::TObject* sender, TKESTRASession* session,
                                     TKESTRADatabase* db, const std::string& table,
                                     TKESTRARecord* record) {
            EXPECT_EQ(sender, GetEngineComponent());
            ASSERT_NE(session, nullptr);
            ASSERT_NE(db, nullptr);
            EXPECT_EQ(db->DatabaseName(), "Velantrisk");
            auto& data = record->DataSet();
            std::string line = std::string(what) + " " + table + " " +
                               data.FieldByName("Empresa")->AsString();
            // rfind starting at position 0 tests for the prefix only.
            if (std::string(what).rfind("before update", 0) == 0) {
                line += " was " + data.FieldByName("Empresa")->OldValue().AsString();
            }
            seen.push_back(line);
            // A change made in a before trigger is what gets stored; the after triggers only
            // observe.
            if (change) {
                data.FieldByName("Empresa")->SetAsString(data.FieldByName("Empresa")->AsString() +
                                                         "!");
            }
        };
    };
    engineComponent->BeforeInsertTrigger = trigger("before insert", true);
    engineComponent->AfterInsertTrigger = trigger("after insert", false);
    engineComponent->BeforeUpdateTrigger = trigger("before update", true);
    engineComponent->AfterUpdateTrigger = trigger("after update", false);
    engineComponent->BeforeDeleteTrigger = trigger("before delete", false);
    engineComponent->AfterDeleteTrigger = trigger("after delete", false);

    AppendCompany(10, "Nova");
    // "Nova" is stored as "Nova!" because the before-insert trigger changed it, and after insert
    // already sees "Nova!".
    EXPECT_EQ(Name(10), "Nova!");
    companies->Edit();
    companies->FieldByName("Empresa")->SetAsString("Outra");
    companies->Post();
    // The old value seen in before update is the stored "Nova!", not the text typed earlier.
    EXPECT_EQ(Name(10), "Outra!");
    companies->Delete();
    EXPECT_FALSE(companies->FindKey({Variant(10)}));
    // The delete triggers change nothing, so both of them show "Outra!".
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "before insert Empresas Nova", "after insert Empresas Nova!",
                        "before update Empresas Outra was Nova!", "after update Empresas Outra!",
                        "before delete Empresas Outra!", "after delete Empresas Outra!"}));
}

TEST_F(EngineEventsTest, ATriggerThatRaisesStopsTheOperationWithTheTriggerError) {
    engineComponent->BeforeInsertTrigger = [](platform::TObject*, TKESTRASession*,
                                              TKESTRADatabase*, const std::string&,
                                              TKESTRARecord*) {
        // A plain std::runtime_error from the handler, not an engine error.
        throw std::runtime_error("Código recusado");
    };
    // The handler's error comes out as an engine error with the trigger code, and its message
    // names the table and carries the handler's text.
    try {
        AppendCompany(11, "Recusada");
        FAIL() << "the insert went through";
    } catch (const engine::storage::EKESTRAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), engine::storage::KESTRA_TRIGGERERROR);
        EXPECT_NE(std::string(e.what()).find(
                      "An error occurred during a trigger on the table 'Empresas' - Código "
                      "recusado"),
                  std::string::npos)
            << e.what();
    }
    // The failed Post leaves the record in insert mode. Cancel drops it, so the table keeps its
    // three companies.
    companies->Cancel();
    EXPECT_FALSE(companies->FindKey({Variant(11)}));
    EXPECT_EQ(companies->RecordCount(), 3);

    // An engine error raised by the handler passes as it is.
    engineComponent->BeforeInsertTrigger = nullptr;
    engineComponent->BeforeDeleteTrigger = [](platform::TObject*, TKESTRASession*,
                                              TKESTRADatabase*, const std::string&,
                                              TKESTRARecord*) {
        // An engine error raised inside the handler keeps its own code rather than being wrapped
        // in the trigger error.
        GetEngineComponent()->DataEngine().RaiseError(engine::storage::KESTRA_READLOCK);
    };
    ASSERT_TRUE(companies->FindKey({Variant(2)}));
    EXPECT_EQ(componenttest::EngineErrorOf([&] { companies->Delete(); }),
              engine::storage::KESTRA_READLOCK);
    // The delete did not happen, so company 2 is still there.
    EXPECT_TRUE(companies->FindKey({Variant(2)}));
}

// ---- Record errors ----

TEST_F(EngineEventsTest, UpdateErrorsAbortSilentlyOrRetryWithTheMendedRecord) {
    int calls = 0;
    // choice is the action the handler hands back; calls counts how often the engine asked.
    TDataAction choice = TDataAction::daAbort;
    engineComponent->OnUpdateError = [&](platform::TObject*, TKESTRASession*, TKESTRADatabase*,
                                         const std::string& table, TKESTRARecord* record,
                                         const std::exception&, TDataAction& action) {
        ++calls;
        EXPECT_EQ(table, "Empresas");
        // The engine offers daFail as the starting action.
        EXPECT_EQ(action, TDataAction::daFail);
        // For a retry the handler mends the record by giving it the free key 20 before the engine
        // tries again.
        if (choice == TDataAction::daRetry) {
            record->DataSet().FieldByName("CodEmpresa")->SetAsInteger(20);
        }
        action = choice;
    };
    // Company 3 takes the key of company 1: a key violation.
    ASSERT_TRUE(companies->FindKey({Variant(3)}));
    companies->Edit();
    companies->FieldByName("CodEmpresa")->SetAsInteger(1);
    // daAbort turns the failure into a silent EAbort instead of the engine error.
    EXPECT_THROW(companies->Post(), platform::EAbort);
    EXPECT_EQ(calls, 1);
    companies->Cancel();
    // After Cancel, company 3 keeps its own key.
    EXPECT_TRUE(companies->FindKey({Variant(3)}));

    choice = TDataAction::daRetry;
    companies->Edit();
    companies->FieldByName("CodEmpresa")->SetAsInteger(1);
    // With daRetry the Post succeeds under key 20, so company 3's record now lives at 20 and
    // company 1 is untouched.
    companies->Post();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(companies->FindKey({Variant(3)}));
    EXPECT_EQ(Name(20), "Empresa 3");
    EXPECT_EQ(Name(1), "Empresa 1");
}

TEST_F(EngineEventsTest, DeleteErrorsFailAbortOrRetryAsTheirHandlerChooses) {
    // A second table component changes the record this one is about to delete: the delete
    // finds the record changed and fails, and the handler decides.
    auto other = Table("Empresas");
    // A second component on the same table under another name. Its edits change the record that
    // sits under companies' cursor.
    other->SetName("OutraEmpresas");
    other->Open();
    const auto changeElsewhere = [&](const std::string& name) {
        ASSERT_TRUE(other->FindKey({Variant(2)}));
        other->Edit();
        other->FieldByName("Empresa")->SetAsString(name);
        other->Post();
    };
    std::vector<std::string> seen;
    TDataAction choice = TDataAction::daFail;
    engineComponent->OnDeleteError = [&](platform::TObject* sender, TKESTRASession* session,
                                         TKESTRADatabase* db, const std::string& table,
                                         TKESTRARecord* record, const std::exception& error,
                                         TDataAction& action) {
        EXPECT_EQ(sender, engineComponent);
        EXPECT_NE(session, nullptr);
        EXPECT_EQ(db->DatabaseName(), "Velantrisk");
        EXPECT_EQ(action, TDataAction::daFail);
        // The handler receives the engine error that made the delete fail.
        EXPECT_NE(dynamic_cast<const engine::storage::EKESTRAEngineError*>(&error), nullptr);
        seen.push_back(table + " " + record->DataSet().FieldByName("Empresa")->AsString());
        // A retry after the other change was taken back goes through.
        if (choice == TDataAction::daRetry) changeElsewhere("Empresa 2");
        action = choice;
    };
    // Neither insert nor update errors reach the delete handler.
    EXPECT_THROW(AppendCompany(1, "Repetida"), engine::storage::EKESTRAEngineError);
    // A duplicate key on insert throws to the caller and never calls the delete handler.
    companies->Cancel();
    EXPECT_TRUE(seen.empty());

    struct TCase {
        TDataAction action;
        int error;  // of the delete: 0 none, -1 the silent abort
        bool deleted;
    };
    // daFail passes the engine's error on, daAbort raises EAbort, and daRetry deletes the record
    // once the handler has restored the name elsewhere.
    const TCase cases[] = {
        {TDataAction::daFail, engine::storage::KESTRA_KEYORRECDELETED, false},
        {TDataAction::daAbort, -1, false},
        {TDataAction::daRetry, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        seen.clear();
        choice = c.action;
        // Each round restores the name, refreshes so companies sees it, positions on company 2,
        // and then changes the record elsewhere so companies' copy is stale.
        changeElsewhere("Empresa 2");
        companies->Refresh();
        ASSERT_TRUE(companies->FindKey({Variant(2)}));
        changeElsewhere("Mudada");
        int error = 0;
        try {
            companies->Delete();
        } catch (const platform::EAbort&) {
            error = -1;
        } catch (const engine::storage::EKESTRAEngineError& e) {
            error = e.ErrorCode();
        }
        EXPECT_EQ(error, c.error);
        // The handler saw the record as companies held it, with the name from before the other
        // change.
        EXPECT_EQ(seen, std::vector<std::string>{"Empresas Empresa 2"});
        // companies is refreshed first so its counts reflect the table after the delete or the
        // failed attempt.
        companies->Refresh();
        EXPECT_EQ(companies->FindKey({Variant(2)}), !c.deleted);
        EXPECT_EQ(companies->RecordCount(), c.deleted ? 2 : 3);
    }
}

// ---- Old BLOB values in triggers ----

TEST_F(EngineEventsTest, UpdateAndDeleteTriggersReadTheOldBlobValues) {
    // Agency 1 gets a memo first, so the first update below has a real earlier text as its old
    // value.
    CreateAgencias(2);
    auto agencies = Table("Agencias");
    agencies->Open();
    ASSERT_TRUE(agencies->FindKey({Variant(1)}));
    agencies->Edit();
    agencies->FieldByName("Obs")->SetAsString("Observação antiga");
    agencies->Post();

    std::vector<std::string> seen;
    auto trigger = [&](const char* what) {
        return [&seen, what](platform::TObject*, TKESTRASession*, TKESTRADatabase*,
                             const std::string&, TKESTRARecord* record) {
            platform::data::TField* obs = record->DataSet().FieldByName("Obs");
            std::string line = std::string(what) + ": " + obs->AsString();
            // Only the before triggers log the old value.
            if (std::string(what).rfind("before", 0) == 0) {
                line += " / was " + obs->OldValue().AsString();
            }
            seen.push_back(line);
        };
    };
    engineComponent->BeforeUpdateTrigger = trigger("before update");
    engineComponent->AfterUpdateTrigger = trigger("after update");
    engineComponent->BeforeDeleteTrigger = trigger("before delete");

    // The memo changed, then another field with the memo left as it was.
    agencies->Edit();
    agencies->FieldByName("Obs")->SetAsString("Observação nova");
    agencies->Post();
    // This second update leaves Obs untouched, so its old and new values read the same.
    agencies->Edit();
    agencies->FieldByName("Cidade")->SetAsString("Recife");
    agencies->Post();
    // No after-delete trigger is set, so the delete adds a single line.
    agencies->Delete();
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "before update: Observação nova / was Observação antiga",
                        "after update: Observação nova",
                        "before update: Observação nova / was Observação nova",
                        "after update: Observação nova",
                        "before delete: Observação nova / was Observação nova"}));
    EXPECT_FALSE(agencies->FindKey({Variant(1)}));
}

// ---- Text index filters ----

TEST_F(EngineEventsTest, TextIndexFiltersShapeTheWordsIndexed) {
    // Noticias has the Empresa layout with a 60-wide name field and a text index over one field.
    // The handlers below report that field as Noticias.Empresa.
    auto definition = componenttest::EmpresasDefinition();
    definition.Fields[1].Size = 60;
    definition.TextIndex.FieldCount = 1;
    definition.TextIndex.FieldNumbers[0] = 2;
    CreateTable("Noticias", definition);
    auto news = Table("Noticias");
    news->Open();
    const auto add = [&](int cod, const std::string& text) {
        news->Append();
        news->FieldByName("CodEmpresa")->SetAsInteger(cod);
        news->FieldByName("Empresa")->SetAsString(text);
        news->Post();
    };
    // Filters the table, collects the matching codes in cursor order, and clears the filter again
    // so the next call starts unfiltered.
    const auto matching = [&](const std::string& filter) {
        news->SetFilterText(filter);
        news->SetFiltered(true);
        std::vector<int> codes;
        for (news->First(); !news->Eof(); news->Next()) {
            codes.push_back(news->FieldByName("CodEmpresa")->AsInteger());
        }
        news->SetFiltered(false);
        return codes;
    };

    std::vector<std::string> names;
    // The text filter spells "ção" without its marks, except in a text it cannot take; the
    // word filter leaves years out of the index while records are written, except one it cannot
    // take. A handler that raises leaves the text as it is and the word in.
    engineComponent->SetOnTextIndexFilter([&](platform::TObject* sender, const std::string& table,
                                              const std::string& field, std::string& text) {
        EXPECT_EQ(sender, engineComponent);
        names.push_back(table + "." + field);
        // When the text holds "final" the handler raises. The engine then indexes that text
        // unchanged, so record 3 keeps "Promoção".
        if (text.find("final") != std::string::npos) throw std::runtime_error("filtro quebrado");
        // Every "ção" becomes "cao" in place. Each search starts from the beginning again, and the
        // loop ends because "cao" holds no "ção".
        for (std::size_t at; (at = text.find("ção")) != std::string::npos;) {
            text.replace(at, std::string("ção").size(), "cao");
        }
    });
    // writing tells the token filter whether records are being written or a search is being run.
    bool writing = true;
    engineComponent->SetOnTextIndexTokenFilter(
        [&](platform::TObject*, const std::string& table, const std::string& field,
            const std::string& word, bool& include) {
            names.push_back(table + "." + field);
            if (word == "2024") throw std::runtime_error("filtro quebrado");
            // A word starting with a digit is left out only while writing; the raise on "2024"
            // leaves that word in.
            include = !(writing && std::isdigit(static_cast<unsigned char>(word[0])));
        });
    // Record 1 is indexed as "Promocao de verão" without 2022, record 2 without 2023, and record 3
    // with its marks and its 2024.
    add(1, "Promoção de verão 2022");
    add(2, "Campanha de inverno 2023");
    add(3, "Promoção final 2024");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Noticias.Empresa");
    writing = false;

    // Only record 1 matches, because record 3's text kept its marks when the text filter raised on
    // it.
    EXPECT_EQ(matching("TEXTSEARCH('promocao' IN Empresa)"), (std::vector<int>{1}));
    // The search word keeps its marks, so it matches only record 3's unfiltered text.
    EXPECT_EQ(matching("TEXTSEARCH('promoção' IN Empresa)"), (std::vector<int>{3}));
    // 2022 and 2023 were left out of the index, so neither search finds anything.
    EXPECT_EQ(matching("TEXTSEARCH('2022' IN Empresa) OR TEXTSEARCH('2023' IN Empresa)"),
              (std::vector<int>{}));
    // 2024 stayed in the index because the token filter raised on it.
    EXPECT_EQ(matching("TEXTSEARCH('2024' IN Empresa)"), (std::vector<int>{3}));
    EXPECT_EQ(matching("TEXTSEARCH('inverno' IN Empresa)"), (std::vector<int>{2}));

    // Cleared: new text is indexed as written.
    engineComponent->SetOnTextIndexFilter(nullptr);
    // With both handlers cleared neither is called, and the new text is indexed as written, marks
    // and year included.
    engineComponent->SetOnTextIndexTokenFilter(nullptr);
    names.clear();
    add(4, "Promoção 2025");
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(matching("TEXTSEARCH('promoção 2025' IN Empresa)"), (std::vector<int>{4}));
}

// ---- Compression ----

TEST_F(EngineEventsTest, ACompressionHandlerServesACompressedTableUntilItIsCleared) {
    auto definition = componenttest::EmpresasDefinition();
    auto memo = testsupport::Field(4, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo);
    // Obs is a memo BLOB with compression level 6, the value the handler checks.
    memo.CompressionLevel = 6;
    definition.Fields.push_back(memo);
    CreateTable("Notas", definition);
    int compressed = 0;
    int decompressed = 0;
    // A handler of its own: the bytes turned around behind a marker.
    engineComponent->SetOnCompress([&](platform::TObject*, const std::uint8_t* in,
                                       std::uint32_t bytes, std::uint8_t level,
                                       std::vector<std::uint8_t>& out) {
        // The output is "RV" followed by the input bytes in reverse order, so nothing is actually
        // made smaller.
        ++compressed;
        EXPECT_EQ(level, 6);
        out.assign({'R', 'V'});
        // make_reverse_iterator(in + bytes) starts at the last byte and runs back to in.
        out.insert(out.end(), std::make_reverse_iterator(in + bytes),
                   std::make_reverse_iterator(in));
    });
    engineComponent->SetOnDecompress([&](platform::TObject*, const std::uint8_t* in,
                                         std::uint32_t bytes, std::vector<std::uint8_t>& out) {
        ++decompressed;
        // Anything without the "RV" prefix is refused; otherwise the bytes after the marker are
        // reversed back. For example "RVcba" gives "abc".
        if (bytes < 2 || in[0] != 'R' || in[1] != 'V') throw std::runtime_error("not ours");
        out.assign(std::make_reverse_iterator(in + bytes), std::make_reverse_iterator(in + 2));
    });
    // A long run with a distinct tail, so a value left unreversed would not compare equal.
    const std::string text(5000, 'x');
    auto notes = Table("Notas");
    notes->Open();
    notes->Append();
    notes->FieldByName("CodEmpresa")->SetAsInteger(1);
    notes->FieldByName("Obs")->SetAsString(text + "fim");
    notes->Post();
    // The table is closed and reopened so the value is read back from the file through the
    // decompress handler.
    notes->Close();
    notes->Open();
    EXPECT_EQ(notes->FieldByName("Obs")->AsString(), text + "fim");
    EXPECT_GT(compressed, 0);
    EXPECT_GT(decompressed, 0);

    // Cleared: zlib again, and the handler's value no longer reads.
    engineComponent->SetOnCompress(nullptr);
    engineComponent->SetOnDecompress(nullptr);
    notes->Close();
    notes->Open();
    // The record stored with "RV" is now read by the built-in decompressor, which fails with the
    // uncompress error.
    EXPECT_EQ(componenttest::EngineErrorOf([&] { notes->FieldByName("Obs")->AsString(); }),
              engine::storage::KESTRA_UNCOMPRESS);
    notes->Append();
    notes->FieldByName("CodEmpresa")->SetAsInteger(2);
    notes->FieldByName("Obs")->SetAsString(text + "zlib");
    notes->Post();
    notes->Close();
    notes->Open();
    ASSERT_TRUE(notes->FindKey({Variant(2)}));
    EXPECT_EQ(notes->FieldByName("Obs")->AsString(), text + "zlib");
    // The handler ran only for the first Post; the second value went through the built-in
    // compressor.
    EXPECT_EQ(compressed, 1);
}

TEST_F(EngineEventsTest, InsertErrorsReachTheirHandlerAndCipherHandlersServeAnEncryptedTable) {
    int insertErrors = 0;
    engineComponent->OnInsertError = [&](platform::TObject*, TKESTRASession*, TKESTRADatabase*,
                                         const std::string& table, TKESTRARecord* record,
                                         const std::exception&, TDataAction& action) {
        ++insertErrors;
        EXPECT_EQ(table, "Empresas");
        EXPECT_EQ(record->DataSet().FieldByName("Empresa")->AsString(), "Repetida");
        // daAbort makes the insert end with EAbort instead of the key-violation engine error.
        action = TDataAction::daAbort;
    };
    EXPECT_THROW(AppendCompany(1, "Repetida"), platform::EAbort);
    companies->Cancel();
    EXPECT_EQ(insertErrors, 1);
    // Company 1 still carries its original name.
    EXPECT_EQ(Name(1), "Empresa 1");

    // A cipher of its own: every byte of a block turned with the context's key byte.
    int inits = 0;
    int encrypted = 0;
    int decrypted = 0;
    int resets = 0;
    engineComponent->SetOnCryptoInit([&](platform::TObject*, const std::uint8_t* key,
                                         std::uint32_t length,
                                         engine::storage::TCipherContext& context) {
        ++inits;
        // Init allocates a one-byte context and folds every key byte into it with XOR, starting
        // from 0x5A; that byte then keys each block.
        context = engine::storage::TCipherContext::Allocate(1);
        std::uint8_t k = 0x5A;
        for (std::uint32_t i = 0; i < length; ++i) k ^= key[i];
        context.Data[0] = k;
    });
    // XOR with the same byte undoes itself, so one function serves both encrypt and decrypt. Each
    // block is 8 bytes.
    const auto turn = [](const engine::storage::TCipherContext& context, std::uint8_t* block) {
        for (int i = 0; i < 8; ++i) block[i] ^= context.Data[0];
    };
    engineComponent->SetOnEncryptBlock(
        [&](platform::TObject*, const engine::storage::TCipherContext& context,
            std::uint8_t* block) {
            ++encrypted;
            turn(context, block);
        });
    engineComponent->SetOnDecryptBlock(
        [&](platform::TObject*, const engine::storage::TCipherContext& context,
            std::uint8_t* block) {
            ++decrypted;
            turn(context, block);
        });
    engineComponent->SetOnCryptoReset(
        [&](platform::TObject*, const engine::storage::TCipherContext&) { ++resets; });
    auto definition = componenttest::EmpresasDefinition();
    definition.Encrypted = true;
    definition.Password = "segredo";
    // The session must know the password before the encrypted table is created and opened.
    database->Session()->AddPassword("segredo");
    CreateTable("Cofre", definition);
    auto vault = Table("Cofre");
    vault->Open();
    vault->Append();
    vault->FieldByName("CodEmpresa")->SetAsInteger(7);
    vault->FieldByName("Empresa")->SetAsString("Segredo guardado");
    vault->Post();
    vault->Close();
    vault->Open();
    ASSERT_TRUE(vault->FindKey({Variant(7)}));
    EXPECT_EQ(vault->FieldByName("Empresa")->AsString(), "Segredo guardado");
    // Each handler must have run at least once; the exact counts depend on how many blocks the
    // engine writes and reads.
    EXPECT_GT(inits, 0);
    EXPECT_GT(encrypted, 0);
    EXPECT_GT(decrypted, 0);
    EXPECT_GT(resets, 0);
}

// ---- Custom functions ----

class CustomFunctionTest : public EngineEventsTest {
  protected:
    // Stops the engine, lets the test register, and starts it again with the database.
    void Restart(const std::function<void(TKESTRAFunctions&)>& registrations) {
        // Functions can be changed only while the engine is inactive, so the table is closed and
        // the engine stopped first. Opening the database starts the engine again, and the
        // registrations are checked at that point.
        companies->Close();
        engineComponent->SetActive(false);
        registrations(engineComponent->Functions());
        database->Open();
        companies->Open();
    }
    // Counts the filtered records and then removes the filter again.
    int Matching(const std::string& filter) {
        companies->SetFilterText(filter);
        companies->SetFiltered(true);
        const int count = companies->RecordCount();
        companies->SetFiltered(false);
        return count;
    }
};

TEST_F(CustomFunctionTest, ResultsAreConvertedToTheDeclaredType) {
    Restart([](TKESTRAFunctions& functions) {
        // Conv returns an integer and Texto a string; each takes one parameter of its own type.
        functions.AddFunction("Conv", TFieldType::ftInteger)
            .Params()
            .AddParam(TFieldType::ftInteger);
        functions.AddFunction("Texto", TFieldType::ftString).Params().AddParam(TFieldType::ftString);
    });
    Variant answer;
    std::vector<std::string> calls;
    engineComponent->SetOnCustomFunction([&](platform::TObject*, const std::string& name,
                                             TKESTRAParams& params, Variant& result) {
        // Logs the name with its first argument, then returns whatever answer holds.
        calls.push_back(name + "(" + params.GetItem(0)->AsString() + ")");
        result = answer;
    });
    struct TCase {
        const char* what;
        Variant result;
        const char* filter;
    };
    // Every case must match all three records. Results that cannot become an integer (unassigned,
    // Null, 'abc') read as NULL; '12' and 12 in any numeric type give 12; true gives 1.
    const TCase cases[] = {
        {"unassigned", Variant(), "Conv(CodEmpresa) IS NULL"},
        {"Null", Variant::Null(), "Conv(CodEmpresa) IS NULL"},
        {"the text '12'", Variant("12"), "Conv(CodEmpresa) = 12"},
        {"the text 'abc'", Variant("abc"), "Conv(CodEmpresa) IS NULL"},
        {"an integer", Variant(std::int32_t{12}), "Conv(CodEmpresa) = 12"},
        {"a smallint", Variant(std::int16_t{12}), "Conv(CodEmpresa) = 12"},
        {"a double", Variant(12.0), "Conv(CodEmpresa) = 12"},
        {"true", Variant(true), "Conv(CodEmpresa) = 1"},
        {"an integer as text", Variant(std::int32_t{42}), "Texto(Empresa) = '42'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        answer = c.result;
        calls.clear();
        EXPECT_EQ(Matching(c.filter), 3);
        ASSERT_FALSE(calls.empty());
    }
    answer = Variant("Empresa 2");
    calls.clear();
    // Only company 2 matches. The first call shows the function name arriving in upper case, with
    // the first record's argument.
    EXPECT_EQ(Matching("Texto(Empresa) = Empresa"), 1);
    EXPECT_EQ(calls.front(), "TEXTO(Empresa 1)");

    // Cleared: no value at all.
    engineComponent->SetOnCustomFunction(nullptr);
    // Without a handler every call yields NULL.
    EXPECT_EQ(Matching("Conv(CodEmpresa) IS NULL"), 3);
}

TEST_F(CustomFunctionTest, RegistrationsAreCheckedWhenTheEngineStarts) {
    Restart([](TKESTRAFunctions& functions) {
        TKESTRAFunction& first = functions.AddFunction("Taxa", TFieldType::ftFloat);
        // A function added without a name and then named "TAXA" collides with "Taxa", and the
        // collection returns the first function for that item.
        TKESTRAFunction& second = functions.AddFunction("", TFieldType::ftUnknown);
        second.SetName("TAXA");
        // One name, one function: the second's type is the first's.
        EXPECT_EQ(functions.Items(1), &first);
        // Changing the type through either handle changes the one shared function.
        second.SetResultType(TFieldType::ftMemo);
        EXPECT_EQ(first.ResultType(), TFieldType::ftMemo);
        // FunctionByName ignores case.
        EXPECT_EQ(&functions.FunctionByName("taxa"), &first);
        EXPECT_EQ(componenttest::ErrorOf([&] { functions.FunctionByName("Outra"); }),
                  "Function 'Outra' not found");
        // A 130-character name; the engine entry below keeps only its first 128 characters.
        functions.AddFunction(std::string(130, 'F'), TFieldType::ftInteger);
    });
    const auto& list = engineComponent->DataEngine().CustomFunctions();
    // The engine receives one entry per item, three in all, with the long name third.
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0].Bytes[129], 3);   // BLOB
    EXPECT_EQ(list[0].Bytes[130], 22);  // memo
    EXPECT_EQ(list[2].Name(), std::string(128, 'F'));

    // While the engine runs every change is refused.
    EXPECT_EQ(componenttest::ErrorOf([&] {
                  // While the engine is active, adding or retyping a function is refused and the
                  // count stays 3.
                  engineComponent->Functions().AddFunction("Nova", TFieldType::ftInteger);
              }),
              "Cannot perform this operation when the engine is active");
    EXPECT_EQ(componenttest::ErrorOf([&] {
                  engineComponent->Functions().Items(0)->SetResultType(TFieldType::ftString);
              }),
              "Cannot perform this operation when the engine is active");
    EXPECT_EQ(engineComponent->Functions().Count(), 3);

    // A type without an engine counterpart stops the start.
    companies->Close();
    engineComponent->SetActive(false);
    // Vaga is added while the engine is stopped; its ftVariant result type has no engine
    // counterpart.
    engineComponent->Functions().AddFunction("Vaga", TFieldType::ftVariant);
    EXPECT_EQ(componenttest::ErrorOf([&] { database->Open(); }),
              "No function result type for function 'Vaga'");
    // The failed start leaves the engine inactive.
    EXPECT_FALSE(engineComponent->Active());
    engineComponent->Functions().Items(3)->SetResultType(TFieldType::ftInteger);
    // Once the result type is valid, the ftVariant parameter is the next thing refused.
    engineComponent->Functions().Items(3)->Params().AddParam(TFieldType::ftVariant);
    EXPECT_EQ(componenttest::ErrorOf([&] { database->Open(); }),
              "Function parameter data type missing for function 'Vaga'");
}

}  // namespace
}  // namespace engine::components
