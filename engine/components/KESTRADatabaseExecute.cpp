// A database's Execute: one SQL statement run through a query component (see KESTRADatabase.h).
// Apart from the database component, which the queries and datasets call, so that it does not
// call them back.
#include <memory>
#include <string>

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAQuery.h"

namespace engine::components {

std::int32_t TKESTRADatabase::Execute(const std::string& sql, const TKESTRAParams* params,
                                      TKESTRAQuery* query) {
    Open();
    std::unique_ptr<TKESTRAQuery> own;
    if (query == nullptr) {
        own = std::make_unique<TKESTRAQuery>(nullptr);
        query = own.get();
    }
    query->Close();
    query->SetSessionName(sessionName_);
    query->SetDatabaseName(databaseName_);
    query->SQL().SetText(sql);
    if (params != nullptr) query->SetParams(*params);
    query->ExecSQL();
    return query->RowsAffected();
}

}  // namespace engine::components
