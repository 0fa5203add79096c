// A fresh database in a private temporary directory, plus a second raw
// connection to plant rows the storage layer would never write.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/uuid.hpp"
#include "storage/database.hpp"

namespace tarnel::testing {

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tarnel_storage_" + uuid_v4());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "tarnel.db").string();
    auto opened = open_database(path_);
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_.emplace(std::move(*opened));
  }

  void TearDown() override {
    if (raw_ != nullptr) sqlite3_close(raw_);
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  Database& db() { return *db_; }

  // Runs SQL through a second connection (foreign keys off there).
  void plant(const std::string& sql) {
    if (raw_ == nullptr) {
      ASSERT_EQ(sqlite3_open(path_.c_str(), &raw_), SQLITE_OK);
    }
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
  }

  // One integer read through the second connection.
  long long scalar(const std::string& sql) {
    if (raw_ == nullptr) {
      EXPECT_EQ(sqlite3_open(path_.c_str(), &raw_), SQLITE_OK);
    }
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    long long v = -1;
    if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
  }

  // One text read through the second connection ("" for NULL or no row).
  std::string text_scalar(const std::string& sql) {
    if (raw_ == nullptr) {
      EXPECT_EQ(sqlite3_open(path_.c_str(), &raw_), SQLITE_OK);
    }
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    std::string v;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0) != nullptr) {
      v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    return v;
  }

  void add_document(const std::string& id, const std::string& filename = "contract.pdf") {
    auto st = db().insert_document(id, filename, "pdf", std::string(64, 'a'), 0, "/data/documents/" + id + ".enc");
    ASSERT_TRUE(st.ok()) << st.error();
  }

  std::filesystem::path dir_;
  std::string path_;
  std::optional<Database> db_;
  sqlite3* raw_ = nullptr;
};

}  // namespace tarnel::testing
