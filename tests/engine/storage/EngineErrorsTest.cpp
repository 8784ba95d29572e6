// Engine errors: message texts with their slots, the displayed message, the context that travels
// with the exception, and the kept operating-system error.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"

namespace engine::storage {
namespace {

// Raises through a fresh engine and hands back the exception.
EKESTRAEngineError Raised(TDataEngine& engine, TEngineErrorCode code, const TErrorNames& names) {
    // RaiseError is expected always to throw; the caught copy is returned to the test.
    try {
        engine.RaiseError(code, names);
    } catch (const EKESTRAEngineError& error) {
        return error;
    }
    // If RaiseError returns, a non-fatal failure is recorded and a placeholder error with empty
    // names is returned, so the caller's checks still run.
    ADD_FAILURE() << "RaiseError returned for code " << code;
    return EKESTRAEngineError(code, {});
}

TEST(EngineErrors, EachSlotPatternFillsFromItsContextFields) {
    // One set of names fills every slot; each code uses only its own subset, so the unused fields
    // must not leak into the text.
    const TErrorNames names{.Host = "srv",
                            .User = "ana",
                            .Database = "/data/Velantrisk",
                            .Table = "Empresas",
                            .Field = "CodEmpresa",
                            .Index = "PK",
                            .Message = "Expected ')'",
                            .Procedure = "proc",
                            .Event = "evt",
                            .Line = 3,
                            .Column = 17};
    struct Case {
        const char* pattern;
        TEngineErrorCode code;
        const char* text;
    };
    const Case cases[] = {
        {"table", 10225, "Cannot read lock the table 'Empresas'"},
        {"database", 10229, "Transaction cannot lock the database '/data/Velantrisk'"},
        {"field, table", 9732,
         "A value must be provided for the field 'CodEmpresa' in the table 'Empresas'"},
        {"index, table", 9729, "Duplicate key found in the index 'PK' of the table 'Empresas'"},
        {"field, index, table", 10023,
         "Invalid field number 'CodEmpresa' specified in the index 'PK' for the table 'Empresas'"},
        {"table, message, line, column", 10051,
         "Filter error for the table 'Empresas' - Expected ')' at line 3, column 17"},
        {"message, line, column", 11949, "SQL parsing error - Expected ')' at line 3, column 17"},
        {"table, message (import: line and column not shown)", 11309,
         "An error occurred during the import into the table 'Empresas' - Expected ')'"},
        {"table, message", 11314,
         "An error occurred during a trigger on the table 'Empresas' - Expected ')'"},
        {"message", 11950, "SQL execution error - Expected ')'"},
        {"none", 11016,
         "There is insufficient operating system memory available for the current operation"},
        {"none", 15001, "Error compressing data"},
        {"remote: user, database, host", 11288,
         "The user 'ana' is not authorized to perform this operation with the database "
         "'/data/Velantrisk' on the database server at 'srv'"},
        {"remote: procedure, host", 11300,
         "The procedure 'proc' does not exist on the database server at 'srv'"},
        {"remote code without a message", 11284, "An unknown error occurred"},
        {"unknown code", 4242, "An unknown error occurred"},
        {"code 0", 0, "An unknown error occurred"},
    };
    // A fresh engine per case keeps one raise's kept context from reaching the next.
    for (const Case& c : cases) {
        TDataEngine engine;
        const EKESTRAEngineError error = Raised(engine, c.code, names);
        EXPECT_EQ(error.ErrorText(), c.text) << c.pattern << " (" << c.code << ")";
        // Message() is "KESTRA Engine Error # ", the code, a space, then the filled text; codes
        // 4242, 0 and 11284 all fall back to the generic unknown text.
        EXPECT_EQ(error.Message(), "KESTRA Engine Error # " + std::to_string(c.code) + " " + c.text)
            << c.pattern;
        // After the raise, GetErrorMessage for the same code gives the same filled text.
        EXPECT_EQ(engine.GetErrorMessage(c.code), c.text) << c.pattern;
    }
}

TEST(EngineErrors, ExceptionCarriesTheWholeContext) {
    TDataEngine engine;
    const EKESTRAEngineError error = Raised(
        engine, KESTRA_READLOCK, {.Database = "/data/Velantrisk", .Table = "Empresas", .Line = 2});
    EXPECT_EQ(error.ErrorCode(), 10225);
    EXPECT_EQ(error.Message(), "KESTRA Engine Error # 10225 Cannot read lock the table 'Empresas'");
    EXPECT_STREQ(error.what(), error.Message().c_str());
    EXPECT_EQ(error.ContextDatabase(), "/data/Velantrisk");  // travels, not shown
    EXPECT_EQ(error.ContextTable(), "Empresas");
    EXPECT_EQ(error.ContextLine(), 2);
    // A context field that was not given comes back as zero or empty, and with no operating-system
    // error kept both the OS and socket codes are 0.
    EXPECT_EQ(error.ContextColumn(), 0);
    EXPECT_EQ(error.OSErrorCode(), 0u);
    EXPECT_EQ(error.SocketErrorCode(), 0u);
    EXPECT_TRUE(error.ContextField().empty());
    // It is the platform's database error too.
    const platform::EDatabaseError* asDatabaseError = &error;
    EXPECT_EQ(asDatabaseError->Message(), error.Message());
}

TEST(EngineErrors, NamesAreNeverFormats) {
    TDataEngine engine;
    const EKESTRAEngineError error = Raised(
        engine, KESTRA_INVALIDFILTER, {.Table = "100%s%u%n", .Message = "50% off %s", .Line = 1});
    EXPECT_EQ(error.ErrorText(),
              "Filter error for the table '100%s%u%n' - 50% off %s at line 1, column 0");
}

TEST(EngineErrors, TextIsCutAt254AndNamesAt255) {
    TDataEngine engine;
    const std::string longName(300, 'x');
    // A 300-character table name: the context keeps 255 characters, and the error text is cut to
    // 254 even though it begins with "The table '".
    const EKESTRAEngineError error = Raised(engine, KESTRA_TABLEOPEN, {.Table = longName});
    EXPECT_EQ(error.ContextTable().size(), 255u);
    ASSERT_EQ(error.ErrorText().size(), 254u);
    EXPECT_EQ(error.ErrorText().substr(0, 11), "The table '");
    // Only the text is cut, so the message is the prefix for code 10031 plus exactly 254
    // characters.
    EXPECT_EQ(error.Message().size(), std::string("KESTRA Engine Error # 10031 ").size() + 254);
}

TEST(EngineErrors, CP1252NamesReachTheMessageAsUtf8) {
    TDataEngine engine;
    const EKESTRAEngineError error =
        Raised(engine, KESTRA_TABLEEXISTS, {.Table = "Promo\xE7\xE3o"});
    EXPECT_EQ(error.ContextTable(), "Promo\xE7\xE3o");  // CP1252 bytes
    EXPECT_EQ(error.Message(), "KESTRA Engine Error # 13060 The table 'Promoção' already exists");
}

TEST(EngineErrors, KeptOSErrorMovesIntoTheNextErrorAndIsReset) {
    TDataEngine engine;
    errno = EACCES;  // a sharing violation during an open
    // TakeOSError reads errno, maps EACCES to KESTRA_OSEACCES and keeps that code for the next
    // raise.
    EXPECT_EQ(engine.TakeOSError(), KESTRA_OSEACCES);
    const EKESTRAEngineError first =
        Raised(engine, KESTRA_OSEACCES, {.Database = "/d", .Table = "/d/empresas.dat"});
    EXPECT_EQ(first.OSErrorCode(), 11013u);
    EXPECT_EQ(first.ErrorText(), "Access denied to table or backup file '/d/empresas.dat'");
    // The raise copies the kept code (11013) into the error and clears it, so a second raise
    // reports 0.
    EXPECT_EQ(engine.KeptOSError(), 0u);

    const EKESTRAEngineError second = Raised(engine, KESTRA_TABLEOPEN, {.Table = "t"});
    EXPECT_EQ(second.OSErrorCode(), 0u);

    // 11047 shows the engine code, not the operating system's number.
    errno = EIO;
    // The kept code from EIO is discarded here; the unknown-OS text shows 11047, the engine code,
    // in its slot.
    engine.TakeOSError();
    const EKESTRAEngineError unknown = Raised(engine, KESTRA_OSUNKNOWN, {.Table = "/d/x.dat"});
    EXPECT_EQ(unknown.ErrorText(),
              "An unknown operating system error 11047 occurred with the table or backup file "
              "'/d/x.dat'");
}

TEST(EngineErrors, GetErrorCodeOfAnyException) {
    TDataEngine engine;
    try {
        engine.RaiseError(KESTRA_KEYVIOL, {.Table = "t", .Index = "i"});
    } catch (const std::exception& error) {
        // The free GetErrorCode and the static TDataEngine::GetErrorCode give the engine code of a
        // caught engine error.
        EXPECT_EQ(GetErrorCode(error), 9729);
        EXPECT_EQ(TDataEngine::GetErrorCode(error), 9729);
    }
    // Any other exception, including a platform database error that did not come from the engine,
    // maps to KESTRA_OSUNKNOWN, 11047.
    EXPECT_EQ(GetErrorCode(std::runtime_error("other")), KESTRA_OSUNKNOWN);
    EXPECT_EQ(GetErrorCode(platform::EDatabaseError("not the engine's")), 11047);
}

TEST(EngineErrors, FullArgumentFormAndContextCopy) {
    TDataEngine engine;
    try {
        engine.RaiseError(KESTRA_SQLPARSE, "", "", "db", "", "", "", "Unexpected end", "", "", 4,
                          9);
        FAIL() << "RaiseError returned";
    } catch (const EKESTRAEngineError& error) {
        EXPECT_EQ(error.ErrorText(), "SQL parsing error - Unexpected end at line 4, column 9");
        EXPECT_EQ(error.ContextText(), "Unexpected end");
    }
    // The engine keeps a copy of the last error's context after the exception is caught;
    // ClearErrorContext resets the code to 0 and the strings to empty.
    const TEngineErrorContext context = engine.ErrorContext();
    EXPECT_EQ(context.Code, KESTRA_SQLPARSE);
    EXPECT_EQ(context.Database, "db");
    EXPECT_EQ(context.Column, 9);
    engine.ClearErrorContext();
    EXPECT_EQ(engine.ErrorContext().Code, 0);
    EXPECT_TRUE(engine.ErrorContext().Database.empty());
}

TEST(EngineErrors, EveryNamedCodeHasItsText) {
    const TEngineErrorCode named[] = {KESTRA_BOF,
                                      KESTRA_EOF,
                                      KESTRA_KEYORRECDELETED,
                                      KESTRA_NOCURRREC,
                                      KESTRA_RECNOTFOUND,
                                      KESTRA_ENDOFBLOB,
                                      KESTRA_HEADERCORRUPT,
                                      KESTRA_FILECORRUPT,
                                      KESTRA_MEMOCORRUPT,
                                      KESTRA_INDEXCORRUPT,
                                      KESTRA_READERR,
                                      KESTRA_WRITEERR,
                                      KESTRA_RECTOOBIG,
                                      KESTRA_TABLEFULL,
                                      KESTRA_DATABASEFULL,
                                      KESTRA_INTERNALLIMIT,
                                      KESTRA_INDEXLIMIT,
                                      KESTRA_FLDLIMIT,
                                      KESTRA_OPENBLOBLIMIT,
                                      KESTRA_BLOBLIMIT,
                                      KESTRA_OSENOENT,
                                      KESTRA_OSEMFILE,
                                      KESTRA_OSEBADF,
                                      KESTRA_OSENODEV,
                                      KESTRA_OSENOTSAM,
                                      KESTRA_OLDVERSION,
                                      KESTRA_BADSIGNATURE,
                                      KESTRA_SEARCHCOLREQD,
                                      KESTRA_UNCOMPRESS,
                                      KESTRA_CANNOTLOADLDDRV,
                                      KESTRA_REMOTEINVREQUEST,
                                      KESTRA_NOTSUFFTABLERIGHTS,
                                      KESTRA_RECLOCKFAILED,
                                      KESTRA_NEEDEXCLACCESS};
    for (TEngineErrorCode code : named) {
        // Every named constant must be a known code with its own text.
        EXPECT_TRUE(IsKnownErrorCode(code)) << code;
    }
    // KESTRA_REMOTECALLBACK is a named code that has no text.
    EXPECT_FALSE(IsKnownErrorCode(KESTRA_REMOTECALLBACK));
    // ErrorMessageTemplate gives the unfilled pattern, with its '%s' slot still in place.
    EXPECT_EQ(ErrorMessageTemplate(KESTRA_OSENOENT), "Table or backup file '%s' does not exist");
}

}  // namespace
}  // namespace engine::storage
