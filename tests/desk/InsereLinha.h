// Appends a row to a table of the database component "Velantrisk", its fields given as text:
// how the desk's tests and the screenshot tool seed a data folder.
#pragma once

#include <map>
#include <string>

#include "engine/components/KESTRATable.h"
#include "platform/data/Fields.h"

namespace testsupport {

inline void InsereLinha(const std::string& tabela,
                        const std::map<std::string, std::string>& valores) {
    engine::components::TKESTRATable t(nullptr);
    t.SetDatabaseName("Velantrisk");
    t.SetTableName(tabela);
    t.Open();
    t.Append();
    for (const auto& [campo, valor] : valores) t.FieldByName(campo)->SetAsString(valor);
    t.Post();
    t.Close();
}

}  // namespace testsupport
