// Test fixtures of the expression language shared by its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/expr/ExpressionParser.h"
#include "engine/storage/DataEngine.h"

namespace engine::expr {

// Registers custom functions with the current engine for the life of the object.
class TScopedCustomFunctions {
  public:
    // One custom function to register: its name, a result type code and one type code for each
    // parameter.
    struct TFunction {
        std::string Name;
        std::uint8_t ResultType = 0;
        std::vector<std::uint8_t> ParamTypes = {};  // DataTypes; subtypes 0
    };

    // Installs a callback on the current engine that adds every listed function to the engine's
    // list, then has the engine load them. The lambda captures its own copy of the vector, so the
    // callback can still run after this constructor returns.
    explicit TScopedCustomFunctions(std::vector<TFunction> functions) {
        auto& engine = engine::storage::CurrentEngine();
        engine.SetOnGetFunctions([functions](engine::storage::TCustomFunctionList& list) {
            for (const TFunction& f : functions) {
                auto* entry = list.Add();
                entry->SetName(f.Name);
                // Each entry is written into its byte buffer at fixed offsets; the parameter count
                // is cut down to one byte.
                entry->Bytes[kOffFunctionResultType] = f.ResultType;
                entry->Bytes[kOffFunctionParamCount] =
                    static_cast<std::uint8_t>(f.ParamTypes.size());
                for (std::size_t i = 0; i < f.ParamTypes.size(); ++i) {
                    // Parameter types sit two bytes apart; the byte after each type code is not
                    // written here.
                    entry->Bytes[kOffFunctionParamTypes + 2 * i] = f.ParamTypes[i];
                }
            }
        });
        engine.LoadCustomFunctions();
    }
    // Removes the callback before freeing the loaded functions, so no later test sees these
    // functions.
    ~TScopedCustomFunctions() {
        auto& engine = engine::storage::CurrentEngine();
        engine.SetOnGetFunctions({});
        engine.FreeCustomFunctions();
    }
    // Copying is deleted so that only one object undoes each registration.
    TScopedCustomFunctions(const TScopedCustomFunctions&) = delete;
    TScopedCustomFunctions& operator=(const TScopedCustomFunctions&) = delete;
};

}  // namespace engine::expr
