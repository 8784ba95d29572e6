#include "engine/sql/SourceTable.h"

namespace engine::sql {

void TSourceTable::SetTableName(std::string_view name) {
    const std::size_t slash = name.find('\\');
    if (slash != std::string_view::npos) {
        DatabaseName = name.substr(0, slash);
        TableName = name.substr(slash + 1);
    } else {
        DatabaseName.clear();
        TableName = name;
    }
    if (!CorrelationGiven) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
    CorrelationName = name;
    CorrelationGiven = true;
}

}  // namespace engine::sql
