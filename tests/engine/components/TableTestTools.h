// Shared fixture of the table component tests: a companies table and an agencies table (the
// desk's master and detail), filled with rows the tests also keep in memory, and table
// components on them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/KESTRATable.h"
#include "platform/core/Cp1252.h"
#include "tests/engine/components/DataSetTestTools.h"

namespace engine::components::componenttest {

// One agency as the tests build it.
struct TAgencyRow {
    std::int32_t cod = 0;
    std::int32_t empresa = 0;
    std::string agencia;
    std::optional<std::string> cidade;  // NULL for every ninth agency
    std::string estado;
    std::int32_t pecas = 0;
};

inline constexpr std::int16_t kCodAgencia = 1;
inline constexpr std::int16_t kEmpresaDaAgencia = 2;
inline constexpr std::int16_t kAgencia = 3;
inline constexpr std::int16_t kCidade = 4;
inline constexpr std::int16_t kEstado = 5;
inline constexpr std::int16_t kPecas = 6;
inline constexpr std::int16_t kObs = 7;

// Empresas: CodEmpresa (primary), Empresa (String 40), Estado (String 2).
inline TTableDefinition EmpresasDefinition() {
    TTableDefinition definition;
    definition.Fields = {testsupport::Field(1, "CodEmpresa", TFieldDataType::Integer),
                         testsupport::Field(2, "Empresa", TFieldDataType::String, 40),
                         testsupport::Field(3, "Estado", TFieldDataType::String, 2)};
    definition.Indexes = {Index("", {1}, true)};
    return definition;
}

// Agencias: CodAgencia (primary), CodEmpresa, Agencia (String 40), Cidade (String 30), Estado
// (String 2), Pecas (Integer), Obs (memo); "iCodEmpresa" on CodEmpresa;Agencia, "iAgencia" on
// Agencia (case-insensitive).
inline TTableDefinition AgenciasTableDefinition() {
    TTableDefinition definition;
    definition.Fields = {
        testsupport::Field(kCodAgencia, "CodAgencia", TFieldDataType::Integer),
        testsupport::Field(kEmpresaDaAgencia, "CodEmpresa", TFieldDataType::Integer),
        testsupport::Field(kAgencia, "Agencia", TFieldDataType::String, 40),
        testsupport::Field(kCidade, "Cidade", TFieldDataType::String, 30),
        testsupport::Field(kEstado, "Estado", TFieldDataType::String, 2),
        testsupport::Field(kPecas, "Pecas", TFieldDataType::Integer),
        testsupport::Field(kObs, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo)};
    TIndexDescriptor byName = Index("iAgencia", {kAgencia});
    byName.CaseInsensitive = 1;
    definition.Indexes = {Index("", {kCodAgencia}, true),
                          Index("iCodEmpresa", {kEmpresaDaAgencia, kAgencia}), byName};
    return definition;
}

class TableTest : public DataSetTest {
  protected:
    // Companies 1 .. count: "Empresa <n>", states cycling SP, RJ, MG.
    void CreateCompanies(int count) {
        CreateTable("Empresas", EmpresasDefinition());
        auto table = Table("Empresas");
        table->Open();
        static const char* states[] = {"SP", "RJ", "MG"};
        for (int i = 1; i <= count; ++i) {
            table->Append();
            table->FieldByName("CodEmpresa")->SetAsInteger(i);
            table->FieldByName("Empresa")->SetAsString("Empresa " + std::to_string(i));
            table->FieldByName("Estado")->SetAsString(states[(i - 1) % 3]);
            table->Post();
        }
    }
    // Agencies 1 .. count of `companies` companies (agency i belongs to company
    // 1 + (i - 1) mod companies), appended through a cursor in a shuffled order of codes.
    void CreateAgencies(int count, int companies) {
        CreateTable("Agencias", AgenciasTableDefinition());
        static const char* cities[] = {"Recife", "Olinda", "Natal", "Belém", "Porto Alegre",
                                       "recife", "Santos", "Campinas"};
        static const char* states[] = {"SP", "RJ", "PE", "RS"};
        rows.clear();
        for (int i = 1; i <= count; ++i) {
            TAgencyRow row;
            row.cod = i;
            row.empresa = 1 + (i - 1) % companies;
            // Mixed letter case, so that the case-insensitive index and options matter.
            row.agencia = (i % 4 == 0 ? "agencia " : "Agencia ") + Padded(i);
            if (i % 9 != 0) row.cidade = cities[(i * 7) % 8];
            row.estado = states[(i * 3) % 4];
            row.pecas = (i * 37) % 101;
            rows.push_back(row);
        }
        std::unique_ptr<TTableCursor> cursor = Cursor("Agencias");
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        const auto put = [&](std::int16_t field, const std::string& text) {
            const std::string bytes = platform::Utf8ToCp1252(text);
            cursor->SetFieldValue(field, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(bytes.c_str()));
        };
        for (int k = 0; k < count; ++k) {
            // Codes appended out of order: natural order differs from every index's order.
            const TAgencyRow& row = rows[static_cast<std::size_t>((k * 7919) % count)];
            cursor->InitRecord(record.data());
            cursor->SetFieldValue(kCodAgencia, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(&row.cod));
            cursor->SetFieldValue(kEmpresaDaAgencia, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(&row.empresa));
            put(kAgencia, row.agencia);
            if (row.cidade) put(kCidade, *row.cidade);
            put(kEstado, row.estado);
            cursor->SetFieldValue(kPecas, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(&row.pecas));
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
        cursor->CloseCursor(false);
    }
    static std::string Padded(int i) {
        std::string digits = std::to_string(i);
        return std::string(5 - std::min<std::size_t>(5, digits.size()), '0') + digits;
    }

    std::unique_ptr<TKESTRATable> Table(const std::string& name) {
        auto table = std::make_unique<TKESTRATable>(nullptr);
        table->SetName("Table" + name);
        table->SetDatabaseName("Velantrisk");
        table->SetTableName(name);
        return table;
    }

    // The codes of the table's records from the current one to the end.
    static std::vector<int> Codes(platform::data::TDataSet& data, const char* field) {
        std::vector<int> codes;
        while (!data.Eof()) {
            codes.push_back(data.FieldByName(field)->AsInteger());
            data.Next();
        }
        return codes;
    }

    // The agencies as made, in code order.
    std::vector<TAgencyRow> rows;
};

}  // namespace engine::components::componenttest
