// A session component's databases: their list and the lookup by name (see KESTRASession.h).
// Below the database component, which joins and leaves the list and checks its name through it.
#include <string>
#include <vector>

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRASession.h"
#include "engine/storage/Locales.h"
#include "engine/storage/Support.h"
#include "platform/core/Cp1252.h"
#include "platform/core/StringList.h"

namespace engine::components {

// Appends at the end, so the list keeps binding order; no check is made for a database that is
// already in the list.
void TKESTRASession::AddDatabase(TKESTRADatabase* database) {
    databases_.push_back(database);
}

// std::erase removes every occurrence of the pointer; a database that is not in the list leaves it
// unchanged.
void TKESTRASession::RemoveDatabase(TKESTRADatabase* database) {
    std::erase(databases_, database);
}

TKESTRADatabase* TKESTRASession::FindDatabaseByName(std::string_view name,
                                                    const TKESTRADatabase* except,
                                                    bool withoutUnnamed) const {
    // Only the wanted name goes through NormalizeSlashes; each bound DatabaseName is compared as
    // it is stored.
    const std::string wanted = engine::storage::NormalizeSlashes(name);
    // A folder path that is not a memory database is compared with SameShortText on the Cp1252
    // forms of both names; any other name is compared with SameText.
    const bool folder =
        engine::storage::IsDirectoryPath(wanted) && !engine::storage::IsMemoryDatabase(wanted);
    for (TKESTRADatabase* database : databases_) {
        if (database == except) continue;
        // With withoutUnnamed set, an unnamed database is skipped unless it is temporary, so
        // unnamed temporary databases still take part in the search.
        if (withoutUnnamed && database->DatabaseName().empty() && !database->Temporary()) continue;
        const bool same = folder ? engine::storage::SameShortText(
                                       platform::Utf8ToCp1252(database->DatabaseName()),
                                       platform::Utf8ToCp1252(wanted))
                                 : platform::SameText(database->DatabaseName(), wanted);
        // The first match in binding order wins, even when a later database would also match.
        if (same) return database;
    }
    return nullptr;
}

TKESTRADatabase* TKESTRASession::FindDatabase(std::string_view name) const {
    // The public lookup skips no database, neither unnamed ones nor any exception.
    return FindDatabaseByName(name, nullptr, false);
}

}  // namespace engine::components
