// The shared types of the data-set layer: field types in their fixed order, field kinds and
// attributes, index, locate and filter options, dataset states, get modes and results,
// bookmark flags, resync modes, data events and error actions; the native data layout of each
// field type and the layer's message texts.
//
// Guarantees: the ordinals of TFieldType never change (stored parameter data and type ranges
// depend on them). Native field data is the layout a dataset hands to a field through
// GetFieldData/SetFieldData; it equals the engine's stored field layout, so a component maps
// an engine field slot onto a field buffer without conversion:
//
//   ftString, ftFixedChar, ftGuid   Size + 1 bytes: CP1252 characters, then a zero byte
//   ftWideString                    2 x Size + 1 bytes: UTF-16LE characters, then zeros
//   ftSmallint, ftBoolean           2 bytes: int16 little-endian (Boolean 1 or 0)
//   ftWord                          2 bytes: uint16
//   ftInteger, ftAutoInc            4 bytes: int32
//   ftDate                          4 bytes: int32 day number of the platform time stamp
//   ftTime                          4 bytes: int32 milliseconds of the day
//   ftFloat, ftCurrency             8 bytes: IEEE double
//   ftDateTime                      8 bytes: double, milliseconds since the time-stamp origin
//   ftLargeint                      8 bytes: int64
//   ftBCD                           34 bytes: TBcd (precision, sign and scale, packed digits)
//   ftBytes, ftVarBytes             Size bytes
//   BLOB types (ftBlob..ftTypedBinary) have no native data: they go through blob streams.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/Sets.h"

namespace platform::data {

enum class TFieldType : std::uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29,
    ftOraBlob = 30,
    ftOraClob = 31,
    ftVariant = 32,
    ftInterface = 33,
    ftIDispatch = 34,
    ftGuid = 35,
    ftTimeStamp = 36,
    ftFMTBcd = 37,
};
inline constexpr int kFieldTypeCount = 38;

// The name of a field type as written in the code ("ftString").
std::string_view FieldTypeName(TFieldType type);
// ftBlob to ftTypedBinary, and the two large-object types.
bool IsBlobType(TFieldType type);
// The native data size of a field of that type and declared size (see the table above); 0
// for types without native data.
int NativeDataSize(TFieldType type, int size);

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum class TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;

enum class TIndexOption {
    ixPrimary,
    ixUnique,
    ixDescending,
    ixCaseInsensitive,
    ixExpression,
    ixNonMaintained
};
using TIndexOptions = TSet<TIndexOption>;

enum class TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;

enum class TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;

enum class TDataSetState {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };

enum class TBookmarkFlag : std::uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum class TResyncMode { rmExact, rmCenter };
using TResyncModes = TSet<TResyncMode>;

enum class TDataEvent {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFieldListChange,
    deFocusControl,
    deParentScroll,
    deConnectChange,
    deReconcileError,
    deDisabledStateChange,
};

enum class TDataAction { daFail, daAbort, daRetry };

enum class TFieldCharCase { fcNoChange, fcLowerCase, fcUpperCase };

// Messages of the layer (pt-BR texts of the class library). "%s" marks where a name goes;
// FormatMessage puts names in as they stand, never reading them as formats.
namespace messages {
inline constexpr std::string_view kFieldRequired = "Campo \"%s\" é requerido e deve ter um valor";
inline constexpr std::string_view kFieldNotFound = "Campo \"%s\" não encontrado";
inline constexpr std::string_view kFieldReadOnly = "Campo \"%s\" não pode ser modificado";
inline constexpr std::string_view kFieldAccessError =
    "Não é possível acessar o campo \"%s\" como tipo %s";
inline constexpr std::string_view kNotEditing = "Dataset não está em modo de edição ou inserção";
inline constexpr std::string_view kDataSetClosed =
    "Não é possível realizar esta operação em um Dataset fechado";
inline constexpr std::string_view kDataSetOpen =
    "Não é possível realizar esta operação em um Dataset";
inline constexpr std::string_view kDataSetEmpty =
    "Não é possível realizar esta operação em um dataset vazio";
inline constexpr std::string_view kDataSetReadOnly =
    "Não é possível modificar um dataset somente leitura";
inline constexpr std::string_view kRecordNotFound = "Registro não encontrado";
inline constexpr std::string_view kNotInteger = "'%s' não é um valor inteiro válido";
inline constexpr std::string_view kNotFloat = "'%s' não é um valor de ponto flutuante válido";
inline constexpr std::string_view kNotBoolean = "'%s' não é um valor lógico válido";
inline constexpr std::string_view kNotDateTime = "'%s' não é uma data e hora válida";
inline constexpr std::string_view kNotDate = "'%s' não é uma data válida";
inline constexpr std::string_view kNotTime = "'%s' não é uma hora válida";
inline constexpr std::string_view kInvalidFieldSize = "Tamanho de campo inválido";
inline constexpr std::string_view kDuplicateFieldName = "Nome de campo duplicado \"%s\"";
inline constexpr std::string_view kIndexNotFound = "Índice \"%s\" não encontrado";
inline constexpr std::string_view kNoIndexForFields = "Nenhum índice para os campos \"%s\"";
inline constexpr std::string_view kFieldIndexError = "Índice de campo fora da faixa";
inline constexpr std::string_view kCircularDataLink = "Circular data links are not allowed";
inline constexpr std::string_view kInvalidBufferCount = "Número de buffers inválido";
inline constexpr std::string_view kTextTrue = "Verdadeiro";
inline constexpr std::string_view kTextFalse = "Falso";
}  // namespace messages

// The pattern with each "%s" replaced, in order, by the given texts.
std::string FormatMessage(std::string_view pattern, std::string_view first,
                          std::string_view second = {});

}  // namespace platform::data
