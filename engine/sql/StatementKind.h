// Statement kinds of the SQL engine and the texts messages and plans give them.
#pragma once

#include <cstdint>
#include <string_view>

namespace engine::sql {

// The parser produces Select to Commit; Backup and Restore exist for the rights hook only.
enum class TStatementKind : std::uint8_t {
    None = 0,
    Select = 1,
    Insert = 2,
    Update = 3,
    Delete = 4,
    CreateTable = 5,
    AlterTable = 6,
    EmptyTable = 7,
    OptimizeTable = 8,
    ExportTable = 9,
    ImportTable = 10,
    VerifyTable = 11,
    RepairTable = 12,
    UpgradeTable = 13,
    DropTable = 14,
    RenameTable = 15,
    CreateIndex = 16,
    DropIndex = 17,
    StartTransaction = 18,
    Rollback = 19,
    Commit = 20,
    Backup = 21,
    Restore = 22,
};

// "SELECT", "CREATE TABLE", ... for 1 to 22; "UNKNOWN" for any other value.
std::string_view StatementKindName(std::uint8_t kind) noexcept;
inline std::string_view StatementKindName(TStatementKind kind) noexcept {
    return StatementKindName(static_cast<std::uint8_t>(kind));
}

// The right a statement kind needs of a table, as the rights hook receives it.
enum class TTableRight : std::uint8_t {
    Read = 0,
    Insert = 1,
    Update = 2,
    Delete = 3,
    Create = 4,
    Alter = 5,
    Drop = 6,
    Rename = 7,
    Maintain = 8,
    Backup = 9,
    Restore = 10,
    None = 255,  // the transaction statements need none
};
TTableRight RightOfStatementKind(TStatementKind kind) noexcept;

}  // namespace engine::sql
