// What the fields of a cursor ask of its records: constraints to check, defaults to fill in,
// computed columns to evaluate, auto-increment values to assign.
#pragma once

namespace engine::cursor {

struct TRecordFlags {
    bool Constraints = false;
    bool Defaults = false;
    bool Computed = false;
    bool AutoInc = false;
};

}  // namespace engine::cursor
