// Evaluates the filter `Nome LIKE 'ab%' AND Valor > 100` over rows of a record buffer, as a
// table cursor does for every record it reads, and reports the time per evaluation and the
// allocations per evaluation (which must be none: a comparison of a column with a constant
// reuses the nodes' value buffers). Exits with 1 when an evaluation allocated.
//
// --evaluations=N sets the count (default 1,000,000).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/storage/EngineErrors.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Every allocation of the process is counted while g_counting is set.
void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace engine::expr;
using DT = engine::storage::TFieldDataType;

// A record: Nome (a 40-character text and its terminator), then Valor (a float).
constexpr std::size_t kNomeOffset = 0;
constexpr std::size_t kNomeSize = 41;
constexpr std::size_t kValorOffset = kNomeSize;
constexpr std::size_t kRecordSize = kValorOffset + sizeof(double);

struct TBenchTable : TExpOwner, TExpColumnSource {
    TExpErrorContext ErrorContext() const override {
        return {engine::storage::KESTRA_INVALIDFILTER, {}, "Empresas"};
    }
    bool BindColumn(TExpToken& column) override {
        column.Source = this;
        if (column.Name.view() == "Nome") {
            column.FieldNumber = 1;
            column.DataType = DT::String;
            column.Size = kNomeSize;
            return true;
        }
        if (column.Name.view() == "Valor") {
            column.FieldNumber = 2;
            column.DataType = DT::Float;
            column.Size = 8;
            return true;
        }
        return false;
    }
    void ReadColumnValue(TExpToken& column, const std::uint8_t* record) override {
        column.IsNull = false;
        if (column.FieldNumber == 1) {
            const auto* text = reinterpret_cast<const char*>(record + kNomeOffset);
            const std::size_t length = strnlen(text, kNomeSize - 1);
            std::memcpy(column.Value(), text, length);
            column.Value()[length] = 0;
            column.Size = static_cast<std::int32_t>(length + 1);
        } else {
            std::memcpy(column.Value(), record + kValorOffset, sizeof(double));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t evaluations = 1'000'000;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--evaluations=")) {
            evaluations = std::strtoull(argv[i] + 14, nullptr, 10);
        }
    }
    TBenchTable table;
    TExpressionParser parser;
    parser.ErrorCode = engine::storage::KESTRA_INVALIDFILTER;
    parser.ContextText = "filter expression";
    parser.LoadText("Nome LIKE 'ab%' AND Valor > 100");
    parser.NextToken();
    TExpTreePtr tree(parser.ParseExpression(TParseFlags::Conditions));
    TExpressionVerifier verifier;
    verifier.ErrorCode = engine::storage::KESTRA_INVALIDFILTER;
    verifier.ContextText = "filter expression";
    verifier.SetColumnCallback(&table);
    verifier.VerifyExpression(tree.get(), false, true);

    // 64 rows: names that do and do not start with "ab", values on both sides of 100.
    std::vector<std::uint8_t> rows(64 * kRecordSize);
    const char* const names[] = {"abacate", "banana", "abobora de quarenta caracteres no total",
                                 "ab",      "xab",    "Abril"};
    for (std::size_t r = 0; r < 64; ++r) {
        std::uint8_t* record = rows.data() + r * kRecordSize;
        std::strncpy(reinterpret_cast<char*>(record + kNomeOffset), names[r % 6], kNomeSize - 1);
        const double valor = static_cast<double>(r * 7 % 200);
        std::memcpy(record + kValorOffset, &valor, sizeof valor);
    }

    // One pass untimed, so that every node's buffer has its working size.
    for (std::size_t r = 0; r < 64; ++r) {
        EvaluateExpression(tree.get(), rows.data() + r * kRecordSize, &table, 0);
    }
    std::uint64_t matches = 0;
    g_counting = true;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < evaluations; ++i) {
        EvaluateExpression(tree.get(), rows.data() + (i % 64) * kRecordSize, &table, 0);
        matches += tree->ReadValue<std::uint16_t>();
    }
    const auto stop = std::chrono::steady_clock::now();
    g_counting = false;
    const double seconds = std::chrono::duration<double>(stop - start).count();
    const std::uint64_t allocations = g_allocations.load();
    std::printf("evaluations: %llu, matches: %llu\n", static_cast<unsigned long long>(evaluations),
                static_cast<unsigned long long>(matches));
    std::printf("time: %.3f s, %.1f ns per evaluation\n", seconds,
                evaluations == 0 ? 0.0 : seconds * 1e9 / static_cast<double>(evaluations));
    std::printf("allocations during evaluation: %llu\n",
                static_cast<unsigned long long>(allocations));
    return allocations == 0 ? 0 : 1;
}
