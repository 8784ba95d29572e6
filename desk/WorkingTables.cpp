// The working tables of the desk and the code counters; see WorkingTables.h.
#include "desk/WorkingTables.h"

#include <array>
#include <cstring>
#include <memory>
#include <system_error>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Cp1252.h"
#include "platform/core/LittleEndian.h"

namespace desk {
namespace {

namespace fs = std::filesystem;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;
using engine::storage::TFieldSubType;
using engine::storage::TIndexDescriptor;
using engine::storage::TTableDefinition;

constexpr std::string_view kLockFileName = "kestra.lck";
constexpr std::string_view kDatabaseName = "Velantrisk";

// One column: S = String(size), I = Integer, H = Smallint, B = Boolean, D = Date, M = Memo.
struct TColuna {
    std::string_view Nome;
    char Tipo;
    std::uint16_t Tamanho = 0;
};

struct TLayout {
    std::string_view Nome;
    std::vector<TColuna> Colunas;
    std::vector<std::string_view> Primario;  // empty: no primary key
    std::string_view NomeSecundario;
    std::vector<std::string_view> Secundario;
};

const std::vector<TLayout>& Layouts() {
    static const std::vector<TLayout> layouts = {
        {"Agencias",
         {{"CodAgencia", 'I'}, {"Agencia", 'S', 30}, {"Estado", 'S', 2}, {"CodEmpresa", 'I'}},
         {"CodAgencia"},
         "iCodEmpresa",
         {"CodEmpresa"}},
        {"Empresas",
         {{"CodEmpresa", 'I'},          {"Empresa", 'S', 30},          {"CodArea", 'S', 8},
          {"CodRegional", 'S', 2},      {"Endereco", 'S', 70},         {"Cep", 'S', 9},
          {"Bairro", 'S', 20},          {"Cidade", 'S', 23},           {"Estado", 'S', 2},
          {"DDD", 'S', 4},              {"Telefone1", 'S', 10},        {"Telefone2", 'S', 10},
          {"HomePage", 'S', 40},        {"Email", 'S', 50},            {"DirResp", 'S', 30},
          {"DirCargo", 'S', 35},        {"DirEmail", 'S', 50},         {"DirDDD", 'S', 4},
          {"DirTelefoneDireto", 'S', 10}, {"NomResp1", 'S', 30},       {"Cargo1", 'S', 35},
          {"Email1", 'S', 50},          {"DDD1", 'S', 4},              {"TelefoneDireto1", 'S', 10},
          {"NomResp2", 'S', 30},        {"Cargo2", 'S', 35},           {"Email2", 'S', 50},
          {"DDD2", 'S', 4},             {"TelefoneDireto2", 'S', 10},  {"RazaoSocial", 'S', 60},
          {"EnderecoFiscal", 'S', 100}, {"CEPFiscal", 'S', 9},         {"CidadeFiscal", 'S', 23},
          {"UFFiscal", 'S', 2},         {"CNPJ", 'S', 18},             {"InscricaoEstadual", 'S', 15},
          {"InscricaoMunicipal", 'S', 15}},
         {"CodEmpresa"},
         "PorNome",
         {"Empresa", "Estado", "CodArea"}},
        {"Faixas", {{"Arquivo", 'S', 10}, {"UltimoCodigo", 'H'}}, {"Arquivo"}, {}, {}},
        {"Materiais",
         {{"Cinsc", 'I'}, {"Seq", 'H'}, {"CodFormato", 'S', 3}, {"Material", 'S', 512},
          {"CodEmpresa", 'I'}},
         {"Cinsc", "Seq", "CodFormato"},
         "iCodEmpresa",
         {"CodEmpresa"}},
        {"Parm", {{"Empresa", 'I'}, {"CodRegional", 'S', 2}}, {}, {}, {}},
        {"Trabalhos",
         {{"Cinsc", 'I'},
          {"CodEmpresa", 'I'},
          {"CodCategoria", 'S', 6},
          {"Isolada", 'B'},
          {"CodAgencia", 'I'},
          {"Parceria", 'S', 50},
          {"Cliente", 'S', 70},
          {"Produto", 'S', 40},
          {"Titulo", 'S', 50},
          {"DiretorCriacao", 'S', 100},
          {"Planejamento", 'S', 100},
          {"Redacao", 'S', 140},
          {"DiretorArte", 'S', 140},
          {"ProducaoGrafica", 'S', 100},
          {"ProducaoRTVC", 'S', 100},
          {"TecnologiaDigital", 'S', 100},
          {"OutrosAgencia1", 'S', 100},
          {"OutrosAgencia2", 'S', 100},
          {"OutrosAgencia3", 'S', 100},
          {"OutrosAgencia4", 'S', 100},
          {"Midia", 'S', 100},
          {"Atendimento", 'S', 100},
          {"Aprovacao", 'S', 120},
          {"ProdutoraFilme", 'S', 50},
          {"DiretorFilme", 'S', 50},
          {"ProdutoraAudio", 'S', 50},
          {"DiretorAudio", 'S', 50},
          {"EstudioFotografia", 'S', 50},
          {"Fotografo", 'S', 50},
          {"EstudioIlustracao", 'S', 50},
          {"Ilustrador", 'S', 50},
          {"ManipulacaoDigital", 'S', 50},
          {"Finalizacao", 'S', 50},
          {"OutrosFornecedor1", 'S', 100},
          {"OutrosFornecedor2", 'S', 100},
          {"OutrosFornecedor3", 'S', 100},
          {"OutrosFornecedor4", 'S', 100},
          {"PrimVeiculacao", 'D'},
          {"Resumo", 'M'},
          {"QtFilme", 'H'},
          {"QtRadio", 'H'},
          {"QtJornal", 'H'},
          {"QtRevista", 'H'},
          {"QtExterior", 'H'},
          {"QtDigital", 'H'},
          {"QtWebsite", 'H'},
          {"QtPromo", 'H'},
          {"QtDesign", 'H'},
          {"QtApresentacao", 'H'},
          {"QtVideocase", 'H'}},
         {"Cinsc"},
         "iCodEmpresa",
         {"CodEmpresa"}},
    };
    return layouts;
}

std::int16_t NumeroDaColuna(const TLayout& layout, std::string_view nome) {
    for (std::size_t i = 0; i < layout.Colunas.size(); ++i) {
        if (layout.Colunas[i].Nome == nome) return static_cast<std::int16_t>(i + 1);
    }
    throw std::logic_error("no column " + std::string(nome));
}

TIndexDescriptor Indice(const TLayout& layout, std::string_view nome,
                        const std::vector<std::string_view>& colunas, bool primario) {
    TIndexDescriptor index;
    index.Name.assign(nome);
    index.Unique = primario ? 1 : 0;
    index.CaseInsensitive = primario ? 0 : 1;
    index.FieldCount = static_cast<std::uint8_t>(colunas.size());
    for (std::size_t i = 0; i < colunas.size(); ++i) {
        index.FieldNumbers[i] = NumeroDaColuna(layout, colunas[i]);
    }
    return index;
}

TTableDefinition Definicao(const TLayout& layout) {
    TTableDefinition definition;
    definition.LocaleId = 0;
    definition.UserMajorVersion = 1;
    definition.UserMinorVersion = 0;
    definition.IndexPageSize = 4096;
    definition.BlobBlockSize = 512;
    std::int16_t number = 0;
    for (const TColuna& coluna : layout.Colunas) {
        TFieldDescriptor field;
        field.Number = ++number;
        field.Name.assign(coluna.Nome);
        switch (coluna.Tipo) {
            case 'S':
                field.DataType = TFieldDataType::String;
                field.Size = coluna.Tamanho;
                break;
            case 'I': field.DataType = TFieldDataType::Integer; break;
            case 'H': field.DataType = TFieldDataType::SmallInt; break;
            case 'B': field.DataType = TFieldDataType::Boolean; break;
            case 'D': field.DataType = TFieldDataType::Date; break;
            case 'M':
                field.DataType = TFieldDataType::Blob;
                field.SubType = TFieldSubType::Memo;
                break;
            default: throw std::logic_error("bad column kind");
        }
        definition.Fields.push_back(field);
    }
    if (!layout.Primario.empty()) {
        definition.Indexes.push_back(Indice(layout, "", layout.Primario, true));
    }
    if (!layout.Secundario.empty()) {
        definition.Indexes.push_back(
            Indice(layout, layout.NomeSecundario, layout.Secundario, false));
    }
    return definition;
}

// An engine of its own on one data folder, gone when this object goes.
class TPastaDeDados {
  public:
    explicit TPastaDeDados(const fs::path& folder) {
        engine_.BuildLocaleList();
        engine_.Start(kLockFileName);
        session_ = std::make_unique<engine::storage::TDataSession>(&engine_);
        directory_ = session_->OpenDataDirectory(
            kDatabaseName, platform::Utf8ToCp1252(folder.string() + "/"), {});
    }
    ~TPastaDeDados() {
        session_->FreeDirectories();
        session_.reset();
        engine_.Stop();
    }
    TPastaDeDados(const TPastaDeDados&) = delete;
    TPastaDeDados& operator=(const TPastaDeDados&) = delete;
    engine::storage::TDataDirectory* Directory() const { return directory_; }

  private:
    engine::storage::TDataEngine engine_;
    std::unique_ptr<engine::storage::TDataSession> session_;
    engine::storage::TDataDirectory* directory_ = nullptr;
};

void SetTexto(engine::cursor::TDataCursor& cursor, std::vector<std::uint8_t>& record, int number,
              std::string_view text) {
    std::string value(text);
    cursor.SetFieldValue(number, record.data(),
                         reinterpret_cast<const std::uint8_t*>(value.c_str()));
}

void SetSmallint(engine::cursor::TDataCursor& cursor, std::vector<std::uint8_t>& record,
                 int number, std::int16_t value) {
    std::array<std::uint8_t, 2> bytes{};
    platform::StoreI16LE(bytes.data(), value);
    cursor.SetFieldValue(number, record.data(), bytes.data());
}

std::string Texto(const engine::cursor::TDataCursor& cursor, const std::vector<std::uint8_t>& record,
                  int number, std::size_t size) {
    std::vector<std::uint8_t> bytes(size + 1, 0);
    if (cursor.GetFieldValue(number, record.data(), bytes.data())) return {};
    return std::string(reinterpret_cast<const char*>(bytes.data()),
                       strnlen(reinterpret_cast<const char*>(bytes.data()), size));
}

std::int16_t Smallint(const engine::cursor::TDataCursor& cursor,
                      const std::vector<std::uint8_t>& record, int number) {
    std::array<std::uint8_t, 2> bytes{};
    if (cursor.GetFieldValue(number, record.data(), bytes.data())) return 0;
    return platform::LoadI16LE(bytes.data());
}

constexpr std::array<std::string_view, 3> kContadores = {"AGENCIAS", "EMPRESAS", "TRABALHOS"};

void CriaTabela(engine::storage::TDataDirectory* directory, const TLayout& layout) {
    engine::cursor::TDataCursor cursor(directory);
    cursor.SetTableName(layout.Nome);
    cursor.Modes().Exclusive = true;
    cursor.CreateTable(Definicao(layout), {});
    if (layout.Nome != "Faixas") return;
    cursor.OpenCursor();
    try {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        for (std::string_view contador : kContadores) {
            std::fill(record.begin(), record.end(), std::uint8_t{0});
            cursor.InitRecord(record.data());
            SetTexto(cursor, record, 1, contador);
            SetSmallint(cursor, record, 2, 0);
            cursor.AppendRecord(record.data(), {.ComputeHash = true});
        }
    } catch (...) {
        cursor.CloseCursor(true);
        throw;
    }
    cursor.CloseCursor(false);
}

fs::path ArquivoDaTabela(const fs::path& folder, std::string_view nome) {
    return folder / (std::string(nome) + ".dat");
}

}  // namespace

void CriaArquivos(const fs::path& folder) {
    try {
        TPastaDeDados pasta(folder);
        for (const TLayout& layout : Layouts()) {
            std::error_code error;
            if (fs::exists(ArquivoDaTabela(folder, layout.Nome), error)) continue;
            CriaTabela(pasta.Directory(), layout);
        }
    } catch (const engine::storage::EKESTRAEngineError& error) {
        throw EDadosError(error.Message());
    }
}

namespace {

// One allocation on an open engine; false when Faixas could not be opened exclusively.
bool TentaProximoCodigo(const fs::path& folder, std::string_view counter, std::int32_t& result) {
    TPastaDeDados pasta(folder);
    engine::cursor::TDataCursor cursor(pasta.Directory());
    cursor.SetTableName("Faixas");
    cursor.Modes().Exclusive = true;
    cursor.OpenCursor();
    // Faixas holds one row per counter; the exclusive open makes the read and the write one
    // step for every program on the folder.
    try {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.SetToBegin();
        bool found = false;
        while (cursor.GetNextRecord(record.data()) == 0) {
            if (Texto(cursor, record, 1, 10) == counter) {
                found = true;
                break;
            }
        }
        if (!found) throw EDadosError("Erro Interno: Faixa invalida:" + std::string(counter));
        cursor.GetCurRecord(record.data(), true);
        const std::int16_t last = Smallint(cursor, record, 2);
        if (last == INT16_MAX) {
            cursor.CancelRecord();
            throw EDadosError("Valor fora da faixa para o campo 'UltimoCodigo'");
        }
        SetSmallint(cursor, record, 2, static_cast<std::int16_t>(last + 1));
        cursor.ModifyRecord(record.data(), {});
        result = last + 1;
    } catch (...) {
        cursor.CloseCursor(true);
        throw;
    }
    cursor.CloseCursor(false);
    return true;
}

}  // namespace

std::int32_t ProximoCodigo(const fs::path& folder, std::string_view counter,
                           const std::function<bool()>& retry) {
    for (;;) {
        try {
            std::int32_t result = 0;
            TentaProximoCodigo(folder, counter, result);
            return result;
        } catch (const engine::storage::EKESTRAEngineError& error) {
            if (!retry || !retry()) throw EDadosError(error.Message());
        }
    }
}

}  // namespace desk
