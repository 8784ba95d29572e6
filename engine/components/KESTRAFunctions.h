// The custom SQL functions of the engine component: TKESTRAFunctions (the registry, owned by
// TKESTRAEngine), TKESTRAFunction (one function: name, result type, parameters),
// TKESTRAFunctionParams and TKESTRAFunctionParam (its parameter types).
//
// When the storage engine starts, LoadFunctionList copies every registration into the engine's
// function list, which the expression parser, the type checker and the evaluator consult by
// name; the engine component's OnCustomFunction computes the values.
//
// Guarantees:
// - Two functions of one name act as one: an item's ResultType is read from and written to the
//   first item of its name (the resolved item), and its Name is written there; the resolution
//   is found again after every change of the collection.
// - Every change of a registration is refused while the engine is active ("Cannot perform this
//   operation when the engine is active") and leaves it as it was; setting a value equal to the
//   stored one does nothing.
// - A registration whose result type or a parameter type has no engine type stops the engine's
//   start with "No function result type for function '%s'" or "Function parameter data type
//   missing for function '%s'". The list holds at most 1023 functions of at most 64 parameters
//   each; more are refused at the start with an error naming the function.
//
// The caller guarantees: one thread.
#pragma once

#include <string>
#include <string_view>

#include "engine/storage/EngineHooks.h"
#include "platform/core/Classes.h"
#include "platform/data/DataTypes.h"

namespace engine::components {

class TKESTRAEngine;
class TKESTRAFunction;

namespace messages {
inline constexpr std::string_view kFunctionNotFound = "Function '%s' not found";
inline constexpr std::string_view kNoFunctionResultType = "No function result type for function '%s'";
inline constexpr std::string_view kFunctionParamTypeMissing =
    "Function parameter data type missing for function '%s'";
inline constexpr std::string_view kTooManyFunctions =
    "Too many custom functions: the engine takes at most %s";
inline constexpr std::string_view kTooManyFunctionParams =
    "Too many parameters for function '%s': a function takes at most 64";
}  // namespace messages

// Parameters one function entry has room for.
inline constexpr int kMaxCustomFunctionParams = 64;

class TKESTRAFunctionParam : public platform::TCollectionItem {
  public:
    std::string ClassName() const override { return "TKESTRAFunctionParam"; }

    platform::data::TFieldType DataType() const noexcept { return dataType_; }
    void SetDataType(platform::data::TFieldType type);
    // From another parameter: its DataType.
    void Assign(const platform::TPersistent* source) override;

  private:
    platform::data::TFieldType dataType_ = platform::data::TFieldType::ftUnknown;
};

class TKESTRAFunctionParams : public platform::TCollection {
  public:
    explicit TKESTRAFunctionParams(TKESTRAFunction* function);

    std::string ClassName() const override { return "TKESTRAFunctionParams"; }

    TKESTRAFunctionParam* Items(int index) const {
        return static_cast<TKESTRAFunctionParam*>(TCollection::Items(index));
    }
    TKESTRAFunctionParam& AddParam(platform::data::TFieldType type);
    void Assign(const platform::TPersistent* source) override;
    void AssignTo(platform::TPersistent* dest) const override;
};

class TKESTRAFunction : public platform::TCollectionItem {
  public:
    TKESTRAFunction();

    std::string ClassName() const override { return "TKESTRAFunction"; }

    const std::string& Name() const noexcept { return name_; }
    // Written to the resolved item.
    void SetName(const std::string& name);
    void SetDisplayName(const std::string& name) override { SetName(name); }
    platform::data::TFieldType ResultType() const;
    void SetResultType(platform::data::TFieldType type);
    TKESTRAFunctionParams& Params() noexcept { return params_; }
    const TKESTRAFunctionParams& Params() const noexcept { return params_; }
    // A copy of the list.
    void SetParams(const TKESTRAFunctionParams& params);

    // From another function: its result type (into this item), name and parameters.
    void Assign(const platform::TPersistent* source) override;

  protected:
    std::string GetDisplayName() const override;

  private:
    friend class TKESTRAFunctions;
    // The first item of this name in the collection (this one without a name or collection).
    TKESTRAFunction& Resolved() const;

    mutable TKESTRAFunction* resolved_ = nullptr;
    std::string name_;
    platform::data::TFieldType resultType_ = platform::data::TFieldType::ftUnknown;
    TKESTRAFunctionParams params_;
};

class TKESTRAFunctions : public platform::TCollection {
  public:
    // The engine component is the owner (nullptr only for a free-standing list).
    explicit TKESTRAFunctions(TKESTRAEngine* engine);

    std::string ClassName() const override { return "TKESTRAFunctions"; }

    // The resolved item of entry index.
    TKESTRAFunction* Items(int index) const;
    TKESTRAFunction& AddFunction(const std::string& name, platform::data::TFieldType resultType);

    // The first item whose Name equals name without regard to case; none when absent.
    TKESTRAFunction* FindFunction(std::string_view name) const;
    // As FindFunction; "Function '<name>' not found" naming the engine component when absent.
    TKESTRAFunction& FunctionByName(std::string_view name) const;

    // Refused while the engine is active; then the collection's copy.
    void Assign(const platform::TPersistent* source) override;
    void AssignTo(platform::TPersistent* dest) const override;

    // Fills the engine's list (cleared first) with one entry per item; returns the count.
    int LoadFunctionList(engine::storage::TCustomFunctionList& list) const;

    // Raises kEngineActive while the owning engine runs.
    void CheckInactive() const;

  protected:
    void Update(platform::TCollectionItem* item) override;

  private:
    TKESTRAEngine* engine_;
};

}  // namespace engine::components
