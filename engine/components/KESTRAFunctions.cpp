/*
 * Keeps the registry of custom SQL functions and turns it into the storage engine's function list.
 * Each setter and Assign first calls CheckEngineInactive or TKESTRAFunctions::CheckInactive to
 * refuse the change while the engine runs; SetDataType, SetName and SetResultType return before
 * that check when given the stored value. Items whose names match without regard to case share
 * state through Resolved, which caches the first such item in resolved_. Update clears every cache
 * after a collection change. LoadFunctionList writes one entry of type bytes per resolved item and
 * clears the list before raising any error.
 */
#include "engine/components/KESTRAFunctions.h"

#include <string>

#include "engine/components/FieldTypeMap.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/expr/ExpressionParser.h"
#include "platform/core/Cp1252.h"
#include "platform/core/StringList.h"
#include "platform/data/DataTypes.h"

namespace engine::components {

using platform::data::FormatMessage;
using platform::data::TFieldType;

namespace {

// Every registration change is refused while the process's engine runs.
void CheckEngineInactive() {
    // Without an engine component there is nothing to check, and every change is allowed.
    if (TKESTRAEngine* engine = GetEngineComponent()) engine->CheckInactive();
}

}  // namespace

// ---- TKESTRAFunctionParam ----

void TKESTRAFunctionParam::SetDataType(TFieldType type) {
    // Setting the stored type again returns here, so it does not raise even while the engine runs.
    if (type == dataType_) return;
    CheckEngineInactive();
    dataType_ = type;
    Changed(false);
}

void TKESTRAFunctionParam::Assign(const platform::TPersistent* source) {
    if (const auto* other = dynamic_cast<const TKESTRAFunctionParam*>(source)) {
        CheckEngineInactive();
        dataType_ = other->dataType_;
        Changed(false);
        return;
    }
    TCollectionItem::Assign(source);
}

// ---- TKESTRAFunctionParams ----

TKESTRAFunctionParams::TKESTRAFunctionParams(TKESTRAFunction* function)
    : TCollection(function, TCollection::ItemClass<TKESTRAFunctionParam>()) {}

TKESTRAFunctionParam& TKESTRAFunctionParams::AddParam(TFieldType type) {
    CheckEngineInactive();
    // Add builds the item class given in the constructor, so the cast to TKESTRAFunctionParam
    // holds.
    auto* param = static_cast<TKESTRAFunctionParam*>(Add());
    param->SetDataType(type);
    return *param;
}

void TKESTRAFunctionParams::Assign(const platform::TPersistent* source) {
    CheckEngineInactive();
    TCollection::Assign(source);
}

void TKESTRAFunctionParams::AssignTo(platform::TPersistent* dest) const {
    if (auto* other = dynamic_cast<TKESTRAFunctionParams*>(dest)) {
        other->Assign(this);
        return;
    }
    TCollection::AssignTo(dest);
}

// ---- TKESTRAFunction ----

TKESTRAFunction::TKESTRAFunction() : params_(this) {}

TKESTRAFunction& TKESTRAFunction::Resolved() const {
    // Computed once and cached until TKESTRAFunctions::Update clears it. Example: items A named
    // "Sum" and B named "sum" both resolve to A, since SameText ignores case.
    if (resolved_ == nullptr) {
        auto* list = dynamic_cast<TKESTRAFunctions*>(Collection());
        TKESTRAFunction* first =
            (list != nullptr && !name_.empty()) ? list->FindFunction(name_) : nullptr;
        // An item with no name, or with no owning TKESTRAFunctions list, resolves to itself.
        resolved_ = first != nullptr ? first : const_cast<TKESTRAFunction*>(this);
    }
    return *resolved_;
}

void TKESTRAFunction::SetName(const std::string& name) {
    // The new name goes to the resolved item: renaming B in the example renames A, and B's own
    // name_ stays as it was.
    TKESTRAFunction& target = Resolved();
    if (name == target.name_) return;
    CheckEngineInactive();
    target.name_ = name;
    Changed(false);
}

TFieldType TKESTRAFunction::ResultType() const {
    return Resolved().resultType_;
}

void TKESTRAFunction::SetResultType(TFieldType type) {
    TKESTRAFunction& target = Resolved();
    if (type == target.resultType_) return;
    CheckEngineInactive();
    // Also stored on the resolved item, but unlike SetName no Changed call follows.
    target.resultType_ = type;
}

void TKESTRAFunction::SetParams(const TKESTRAFunctionParams& params) {
    CheckEngineInactive();
    params_.Assign(&params);
}

void TKESTRAFunction::Assign(const platform::TPersistent* source) {
    if (const auto* other = dynamic_cast<const TKESTRAFunction*>(source)) {
        CheckEngineInactive();
        // Reads the source's resolved type but writes this item's own field, not its resolved
        // item.
        resultType_ = other->ResultType();
        SetName(other->name_);
        params_.Assign(&other->params_);
        return;
    }
    TCollectionItem::Assign(source);
}

std::string TKESTRAFunction::GetDisplayName() const {
    return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
}

// ---- TKESTRAFunctions ----

TKESTRAFunctions::TKESTRAFunctions(TKESTRAEngine* engine)
    : TCollection(engine, TCollection::ItemClass<TKESTRAFunction>()), engine_(engine) {}

void TKESTRAFunctions::CheckInactive() const {
    // A list without an owner falls back to the process's engine component.
    if (engine_ != nullptr) {
        engine_->CheckInactive();
    } else {
        CheckEngineInactive();
    }
}

TKESTRAFunction* TKESTRAFunctions::Items(int index) const {
    // Two entries of one name therefore return the same object.
    return &static_cast<TKESTRAFunction*>(TCollection::Items(index))->Resolved();
}

TKESTRAFunction& TKESTRAFunctions::AddFunction(const std::string& name, TFieldType resultType) {
    CheckInactive();
    auto* function = static_cast<TKESTRAFunction*>(Add());
    function->SetName(name);
    function->SetResultType(resultType);
    return *function;
}

TKESTRAFunction* TKESTRAFunctions::FindFunction(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        auto* function = static_cast<TKESTRAFunction*>(TCollection::Items(i));
        // Compares each item's own name_, so the first item of that name is returned.
        if (platform::SameText(function->name_, name)) return function;
    }
    return nullptr;
}

TKESTRAFunction& TKESTRAFunctions::FunctionByName(std::string_view name) const {
    TKESTRAFunction* function = FindFunction(name);
    if (function == nullptr) {
        platform::DatabaseError(FormatMessage(messages::kFunctionNotFound, name), engine_);
    }
    return *function;
}

void TKESTRAFunctions::Assign(const platform::TPersistent* source) {
    CheckInactive();
    TCollection::Assign(source);
}

void TKESTRAFunctions::AssignTo(platform::TPersistent* dest) const {
    if (auto* other = dynamic_cast<TKESTRAFunctions*>(dest)) {
        other->Assign(this);
        return;
    }
    TCollection::AssignTo(dest);
}

void TKESTRAFunctions::Update(platform::TCollectionItem* item) {
    // Names or members changed: every item finds its namesake again.
    for (int i = 0; i < Count(); ++i) {
        // Resets every cache, so the next Resolved call looks the name up again.
        static_cast<TKESTRAFunction*>(TCollection::Items(i))->resolved_ = nullptr;
    }
    TCollection::Update(item);
}

int TKESTRAFunctions::LoadFunctionList(engine::storage::TCustomFunctionList& list) const {
    using engine::expr::kOffFunctionParamCount;
    using engine::expr::kOffFunctionParamTypes;
    using engine::expr::kOffFunctionResultSubType;
    using engine::expr::kOffFunctionResultType;
    // Starts empty; every error path below clears it again, so no partial list remains.
    list.Clear();
    for (int i = 0; i < Count(); ++i) {
        const TKESTRAFunction& function = *Items(i);
        const std::string& name = function.Name();
        engine::storage::TCustomFunctionEntry* entry = list.Add();
        // Add returns null once kMaxCustomFunctions entries exist.
        if (entry == nullptr) {
            list.Clear();
            platform::DatabaseError(FormatMessage(
                messages::kTooManyFunctions, std::to_string(engine::storage::kMaxCustomFunctions)));
        }
        const auto fail = [&](std::string_view message) {
            list.Clear();
            platform::DatabaseError(FormatMessage(message, name));
        };
        // The name is stored converted from UTF-8 to Cp1252.
        entry->SetName(platform::Utf8ToCp1252(name));
        const TEngineFieldType result = FieldTypeToEngine(function.ResultType());
        // A DataType of 0 from FieldTypeToEngine means the field type has no engine type.
        if (result.DataType == 0) fail(messages::kNoFunctionResultType);
        entry->Bytes[kOffFunctionResultType] = result.DataType;
        entry->Bytes[kOffFunctionResultSubType] = result.SubType;
        const TKESTRAFunctionParams& params = function.Params();
        // More than 64 parameters do not fit the entry.
        if (params.Count() > kMaxCustomFunctionParams) fail(messages::kTooManyFunctionParams);
        entry->Bytes[kOffFunctionParamCount] = static_cast<std::uint8_t>(params.Count());
        for (int p = 0; p < params.Count(); ++p) {
            const TEngineFieldType type = FieldTypeToEngine(params.Items(p)->DataType());
            if (type.DataType == 0) fail(messages::kFunctionParamTypeMissing);
            // Each parameter takes two bytes: parameter p = 3 uses kOffFunctionParamTypes + 6 for
            // its type and + 7 for its subtype.
            entry->Bytes[kOffFunctionParamTypes + 2 * p] = type.DataType;
            entry->Bytes[kOffFunctionParamTypes + 2 * p + 1] = type.SubType;
        }
    }
    return Count();
}

}  // namespace engine::components
