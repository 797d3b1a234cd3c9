#pragma once
// A table of kinds (encoders, outputs, processors) looked up by the type id stored in
// profiles and chains. Every table has the same row shape, is filled once when it is built and
// never changes afterwards, so any thread reads it without a lock.
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::platform {

template <class Make> struct KindRow {
    std::string_view id;
    // Reads the kind's own settings and builds one; null for a kind that is known (its id is
    // kept and answered like an unknown one) but not built yet.
    Make make = nullptr;
    // The keys of the flat stored form that the kind's settings reader reads.
    std::vector<std::string_view> settings;
    // Those of them that hold secrets: their texts are redacted from the kind's errors.
    std::vector<std::string_view> secrets;
    // Whether the kind carries encoded bytes (encoders, encoded outputs) rather than samples.
    bool encoded = false;
};

template <class Row> class KindRegistry {
public:
    explicit KindRegistry(std::vector<Row> rows) : rows_(std::move(rows)) {}

    // The first row of that id, or nullptr.
    const Row *find(std::string_view id) const {
        for (const auto &row : rows_)
            if (row.id == id)
                return &row;
        return nullptr;
    }
    // In table order.
    std::span<const Row> rows() const { return rows_; }

private:
    std::vector<Row> rows_;
};

} // namespace zorvi::platform
