// SPDX-License-Identifier: MIT
// The screen dump's schema (docs/screen-dump.schema.json), checked on every
// dump a test reads.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bootward::test {

// Where `dump` departs from the schema, one line a fault; empty when it fits.
std::vector<std::string> DumpSchemaFaults(const nlohmann::json& dump);

// Fails the current test, naming each fault, when `dump` does not fit.
void ExpectDumpFitsSchema(const nlohmann::json& dump);

}  // namespace bootward::test
