// The upgrade of older table formats: default and limit texts brought to the literal forms,
// tables already current (or newer) left alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::cursor {
namespace {

using namespace cursortest;
using storagetest::Bytes;
using storagetest::PatchFile;
using storagetest::ReadFile;

// Collects the log lines and stepped-progress steps a cursor sends.
struct TUpgradeEvents {
    std::vector<std::string> Lines;
    std::vector<std::string> Steps;
    static void Log(void* owner, std::string_view line) {
        static_cast<TUpgradeEvents*>(owner)->Lines.emplace_back(line);
    }
    static void Step(void* owner, std::string_view step, std::uint16_t) {
        auto& steps = static_cast<TUpgradeEvents*>(owner)->Steps;
        if (steps.empty() || steps.back() != step) steps.emplace_back(step);
    }
    void Attach(TDataCursor& cursor) {
        cursor.SetLogHandler(this, &Log);
        cursor.SetSteppedProgressHandler(this, &Step);
    }
};

TEST(ConvertOldValueText, TextsBecomeLiteralsOfTheirType) {
    using T = TFieldDataType;
    struct TCase {
        std::string_view Text;
        T Type;
        std::string_view Expected;
    };
    const TCase cases[] = {
        {"", T::Date, ""},
        {"DATE", T::String, "DATE"},
        {"1,5", T::Integer, "1,5"},
        {"12", T::SmallInt, "12"},
        {"True", T::Boolean, "True"},
        {"date", T::Date, "CURRENT_DATE"},
        {"DATE", T::Date, "CURRENT_DATE"},
        {"25/12/2020", T::Date, "2020-12-25"},
        {"Time", T::Time, "CURRENT_TIME"},
        {"13:45:10", T::Time, "13:45:10"},
        {"NOW", T::Timestamp, "CURRENT_TIMESTAMP"},
        {"date", T::Timestamp, "CURRENT_DATE"},
        {"TIME", T::Timestamp, "CURRENT_TIME"},
        {"25/12/2020", T::Timestamp, "2020-12-25"},
        {"08:30:00", T::Timestamp, "08:30"},
        {"25/12/2020 08:30:15", T::Timestamp, "2020-12-25 08:30:15"},
        {"1,5", T::Float, "1.5"},
        {"-0,25", T::Float, "-0.25"},
        {"-1234,5", T::Bcd, "-1234.5"},
        {"not a date", T::Date, "not a date"},
        {"NOW", T::Date, "NOW"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TDataCursor::ConvertOldValueText(c.Text, c.Type), c.Expected)
            << "'" << c.Text << "' as type " << static_cast<int>(c.Type);
    }
}

class UpgradeTest : public CursorTest {
  public:
    std::unique_ptr<TDataCursor> Exclusive(std::string_view table = "Agencias") {
        auto cursor = Cursor(table);
        cursor->Modes().Exclusive = true;
        return cursor;
    }
    std::vector<Bytes> TableFiles(std::string_view table = "Agencias") const {
        return {ReadFile(folder.File(std::string(table) + ".dat")),
                ReadFile(folder.File(std::string(table) + ".idx")),
                ReadFile(folder.File(std::string(table) + ".blb"))};
    }
};

TEST_F(UpgradeTest, CurrentAndNewerFormatsStopWithTheirLineAndChangeNothing) {
    struct TCase {
        std::uint8_t Format;
        std::string_view Line;
    };
    const TCase cases[] = {
        {6, "Agencias is already at the highest table version of 4.00, upgrade aborted"},
        {7,
         "Agencias is already at a higher table version then the current engine version, "
         "upgrade aborted"},
        {200,
         "Agencias is already at a higher table version then the current engine version, "
         "upgrade aborted"},
    };
    for (const TCase& c : cases) {
        Create(AgencyDefinition());
        PatchFile(DataFile(), 8, {c.Format});
        const std::vector<Bytes> before = TableFiles();
        TUpgradeEvents events;
        auto cursor = Exclusive();
        events.Attach(*cursor);
        cursor->UpgradeTable(true, true);
        EXPECT_EQ(events.Lines, std::vector<std::string>{std::string(c.Line)}) << int(c.Format);
        EXPECT_TRUE(events.Steps.empty());
        EXPECT_EQ(TableFiles(), before) << int(c.Format);
        EXPECT_FALSE(cursor->Events().HasLogHandler());
        EXPECT_FALSE(cursor->Events().HasSteppedProgressHandler());
        directory->DeleteTable("Agencias");
    }
}

TEST_F(UpgradeTest, NeedsAClosedExclusiveWritableCursor) {
    Create(AgencyDefinition());
    auto shared = Cursor();
    EXPECT_EQ(Raised([&] { shared->UpgradeTable(false, false); }).Code, KESTRA_NEEDEXCLACCESS);
    auto readOnly = Exclusive();
    readOnly->Modes().ReadOnly = true;
    EXPECT_EQ(Raised([&] { readOnly->UpgradeTable(false, false); }).Code, KESTRA_OSEACCES);
    auto open = Exclusive();
    open->OpenCursor();
    EXPECT_EQ(Raised([&] { open->UpgradeTable(false, false); }).Code, KESTRA_TABLEOPEN);
}

}  // namespace
}  // namespace engine::cursor
