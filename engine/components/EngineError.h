// The engine error as the application catches it.
//
// There is one exception class for every numbered engine error: EKESTRAEngineError of the
// storage engine (engine/storage/EngineErrors.h), derived from platform::EDatabaseError. The
// storage engine raises it with the code, the filled message and the error context; the
// components and the application catch it under this name. Its Message() is already UTF-8
// ("KESTRA Engine Error # <code> <text>"); its context names are the engine's CP1252 bytes,
// which ContextNames hands out as application text.
#pragma once

#include <string>

#include "engine/storage/EngineErrors.h"

namespace engine::components {

using engine::storage::EKESTRAEngineError;
using engine::storage::TEngineErrorCode;

// The nine context texts of an engine error in UTF-8.
struct TEngineErrorNames {
    std::string Server;
    std::string User;
    std::string Database;
    std::string Table;
    std::string Field;
    std::string Index;
    std::string Text;
    std::string Procedure;
    std::string Event;
};

TEngineErrorNames ContextNames(const EKESTRAEngineError& error);

}  // namespace engine::components
