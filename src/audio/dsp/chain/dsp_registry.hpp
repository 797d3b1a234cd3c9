#pragma once
// Processor kinds by effect id. Built once with the engine and never changed afterwards, so it
// is read without a lock.
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "audio/dsp/chain/dsp_processor.hpp"
#include "platform/kind_registry.hpp"

namespace zorvi::audio {

using MakeDspProcessor = std::unique_ptr<DspProcessor> (*)();

// A row like the encoder and output kinds' (a new kind: its folder under dsp/effects/<group>/
// and its row in dsp_registry.cpp), plus the name the page shows.
struct DspKind : platform::KindRow<MakeDspProcessor> {
    std::string_view display_name;
};

class DspRegistry : public platform::KindRegistry<DspKind> {
public:
    using KindRegistry::KindRegistry;
    // A new processor of that kind with its defaults, or nullptr for an unknown id.
    std::unique_ptr<DspProcessor> create(std::string_view id) const;
    // Every kind in table order.
    std::span<const DspKind> factories() const { return rows(); }
};

// Every kind under dsp/effects, in the order of the rows in dsp_registry.cpp.
DspRegistry make_default_dsp_registry();

} // namespace zorvi::audio
