// SPDX-License-Identifier: MIT
// The screen dump checked against its JSON Schema with valijson.
#include "tests/support/dump_schema.h"

#include <gtest/gtest.h>

#include <fstream>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

namespace bootward::test {
namespace {

// Read once a test program; kept to the end of the process.
const valijson::Schema& DumpSchema() {
    static const valijson::Schema* const schema = [] {
        std::ifstream file(std::string(BOOTWARD_SOURCE_DIR) + "/docs/screen-dump.schema.json");
        // parse throws when the file is absent or malformed. The static then stays uninitialised,
        // and the next call tries again.
        const nlohmann::json document = nlohmann::json::parse(file);
        auto* parsed = new valijson::Schema;
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        parser.populateSchema(valijson::adapters::NlohmannJsonAdapter(document), *parsed);
        return parsed;
    }();
    return *schema;
}

}  // namespace

std::vector<std::string> DumpSchemaFaults(const nlohmann::json& dump) {
    // Strong types allow no conversion between JSON types: the string "5" does not pass for a
    // number.
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    valijson::ValidationResults results;
    std::vector<std::string> faults;
    if (validator.validate(DumpSchema(), valijson::adapters::NlohmannJsonAdapter(dump), &results))
        return faults;
    valijson::ValidationResults::Error error;
    // popError takes the errors out one by one, so the loop ends when the results are empty.
    while (results.popError(error)) {
        std::string where;
        // The context is the path down to the offending value, joined as it comes, without
        // separators.
        for (const std::string& part : error.context) where += part;
        faults.push_back(where + ": " + error.description);
    }
    return faults;
}

void ExpectDumpFitsSchema(const nlohmann::json& dump) {
    // ADD_FAILURE does not end the test, so one run reports every fault.
    for (const std::string& fault : DumpSchemaFaults(dump)) ADD_FAILURE() << "screen dump: " << fault;
}

}  // namespace bootward::test
