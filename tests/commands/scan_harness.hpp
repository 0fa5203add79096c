// A command harness for tests that scan uploaded PDFs and read what the
// scan stored, row by row.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/base/base64.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/commands/fixtures.hpp"

namespace tarnel::testing {

class ScanHarness : public CommandHarness {
 protected:
  std::string upload(const std::string& name) {
    auto id = ok("upload_document_bytes", nlohmann::json{{"filename", name}, {"data", base64_encode(minimal_pdf("x"))}}.dump());
    return id.is_string() ? id.get<std::string>() : "";
  }
  long long count(const std::string& q) { return std::stoll(sql_rows(data_dir / "tarnel.db", q).at(0).at(0)); }
  void sql(const std::string& q) { sql_rows(data_dir / "tarnel.db", q); }
  long long rows_of(const std::string& table, const std::string& id) {
    return count("SELECT COUNT(*) FROM " + table + " WHERE document_id = '" + id + "'");
  }
};

}  // namespace tarnel::testing
