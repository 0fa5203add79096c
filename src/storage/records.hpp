// The row records of the storage layer and their JSON forms.
//
// Field names are the column names and the snake_case JSON keys the user
// interface reads; each record is written as one compact object with its
// keys in declared order, an absent optional as null, confidence as the
// shortest exact float (1 as 1.0, non-finite as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json_write.hpp"

namespace tarnel {

// A row of `documents`.
struct Document {
  std::string id;
  std::string filename;
  std::string file_type;  // "pdf" or "docx"
  std::string file_hash;  // lower-case hex SHA-256
  std::int32_t page_count = 0;
  std::string original_path;
  std::optional<std::string> clean_path;  // absent until the first export
  std::string status;                     // "processing", "review" or "complete"
  std::int32_t pii_count = 0;
  std::string created_at;
  std::optional<std::string> completed_at;  // absent until the first export
};

// A row of `document_pages` without its id column.
struct DocumentPage {
  std::string document_id;
  std::int32_t page_number = 0;  // 0-based
  std::string raw_text;
  std::optional<std::string> cleaned_text;  // absent until set
  std::string created_at;
};

// A row of `redactions`.
struct Redaction {
  std::string id;
  std::string document_id;
  std::int32_t page = 0;
  std::int32_t start_offset = 0;  // inclusive
  std::int32_t end_offset = 0;    // exclusive
  std::string original_text;
  std::string replacement;
  std::string category;
  std::string detection_layer;  // "regex", "heuristic", "llm" or "manual"
  double confidence = 0.0;
  std::string status;  // "pending", "approved" or "rejected"
  std::optional<std::string> reviewed_at;
};

// A row of `entities`.
struct Entity {
  std::string id;
  std::string document_id;
  std::string original_text;
  std::string normalized_text;
  std::string category;
  std::int32_t page = 0;
  std::int32_t start_offset = 0;
  std::int32_t end_offset = 0;
  double confidence = 0.0;
  std::string detection_layer;
  std::string created_at;
};

// One group of the summary over `entities`.
struct EntitySummary {
  std::string normalized_text;
  std::string category;
  std::int32_t occurrence_count = 0;
  std::int32_t document_count = 0;
};

// One record written into `w`; the *_array forms write a JSON array.
void document_to_json(JsonWriter& w, const Document& document);
void documents_to_json_array(JsonWriter& w, const std::vector<Document>& documents);
void page_to_json(JsonWriter& w, const DocumentPage& page);
void pages_to_json_array(JsonWriter& w, const std::vector<DocumentPage>& pages);
void redaction_to_json(JsonWriter& w, const Redaction& redaction);
void redactions_to_json_array(JsonWriter& w, const std::vector<Redaction>& redactions);
void entity_to_json(JsonWriter& w, const Entity& entity);
void entities_to_json_array(JsonWriter& w, const std::vector<Entity>& entities);
void summary_to_json(JsonWriter& w, const EntitySummary& summary);
void summaries_to_json_array(JsonWriter& w, const std::vector<EntitySummary>& summaries);

// Command answers: the compact JSON text of the record or list.
std::string document_response(const Document& document);
std::string documents_response(const std::vector<Document>& documents);
std::string pages_response(const std::vector<DocumentPage>& pages);
std::string redactions_response(const std::vector<Redaction>& redactions);
std::string entities_response(const std::vector<Entity>& entities);
std::string summaries_response(const std::vector<EntitySummary>& summaries);

}  // namespace tarnel
