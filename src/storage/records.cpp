/*
 * Turns the storage row records into compact JSON text. Each record type has one function that
 * writes an object with every field under its column name into a caller's writer. A shared
 * template wraps a list of those objects in an array, and a second template gives each command
 * answer a writer of its own and returns the finished text. Only the redaction list sizes its
 * writer before writing.
 */
#include "storage/records.hpp"

namespace tarnel {
namespace {

// Calls one on each item in order between the brackets, so an empty vector gives an empty array; T
// is deduced from both arguments, so one must take exactly const T&.
template <class T>
void write_array(JsonWriter& w, const std::vector<T>& items, void (*one)(JsonWriter&, const T&)) {
  w.begin_array();
  for (const auto& item : items) one(w, item);
  w.end_array();
}

// T is either a single record or a whole vector, and write is the matching single or _array
// function; a fresh writer per call means no answer shares state with another.
template <class T>
std::string answer(const T& value, void (*write)(JsonWriter&, const T&)) {
  JsonWriter w(128);
  write(w, value);
  return w.take();
}

}  // namespace

// Keys follow Document's declaration order; clean_path and completed_at are written even before
// the first export, as the optional's value.
void document_to_json(JsonWriter& w, const Document& d) {
  w.begin_object()
      .key("id").value(d.id)
      .key("filename").value(d.filename)
      .key("file_type").value(d.file_type)
      .key("file_hash").value(d.file_hash)
      .key("page_count").value(d.page_count)
      .key("original_path").value(d.original_path)
      .key("clean_path").value(d.clean_path)
      .key("status").value(d.status)
      .key("pii_count").value(d.pii_count)
      .key("created_at").value(d.created_at)
      .key("completed_at").value(d.completed_at)
      .end_object();
}

void documents_to_json_array(JsonWriter& w, const std::vector<Document>& documents) {
  write_array(w, documents, &document_to_json);
}

// A page carries no id of its own, so document_id and page_number are what identify it in the
// output.
void page_to_json(JsonWriter& w, const DocumentPage& p) {
  w.begin_object()
      .key("document_id").value(p.document_id)
      .key("page_number").value(p.page_number)
      .key("raw_text").value(p.raw_text)
      .key("cleaned_text").value(p.cleaned_text)
      .key("created_at").value(p.created_at)
      .end_object();
}

void pages_to_json_array(JsonWriter& w, const std::vector<DocumentPage>& pages) {
  write_array(w, pages, &page_to_json);
}

// Twelve keys in Redaction's declared order; reviewed_at is the only optional field.
void redaction_to_json(JsonWriter& w, const Redaction& r) {
  w.begin_object()
      .key("id").value(r.id)
      .key("document_id").value(r.document_id)
      .key("page").value(r.page)
      .key("start_offset").value(r.start_offset)
      .key("end_offset").value(r.end_offset)
      .key("original_text").value(r.original_text)
      .key("replacement").value(r.replacement)
      .key("category").value(r.category)
      .key("detection_layer").value(r.detection_layer)
      .key("confidence").value(r.confidence)
      .key("status").value(r.status)
      .key("reviewed_at").value(r.reviewed_at)
      .end_object();
}

void redactions_to_json_array(JsonWriter& w, const std::vector<Redaction>& redactions) {
  // The texts plus the keys and numbers of a record: a long document's list
  // is written into one allocation.
  std::size_t size = 2;
  for (const auto& r : redactions) {
    size += 200 + r.id.size() + r.document_id.size() + r.original_text.size() + r.replacement.size() +
            r.category.size() + r.detection_layer.size() + r.status.size() + (r.reviewed_at ? r.reviewed_at->size() : 0);
  }
  // The reserve comes before any record is written; when this runs under redactions_response, the
  // writer is the one answer just created.
  w.reserve(size);
  write_array(w, redactions, &redaction_to_json);
}

// Entity has no optional field, so each key is followed by a plain string or number.
void entity_to_json(JsonWriter& w, const Entity& e) {
  w.begin_object()
      .key("id").value(e.id)
      .key("document_id").value(e.document_id)
      .key("original_text").value(e.original_text)
      .key("normalized_text").value(e.normalized_text)
      .key("category").value(e.category)
      .key("page").value(e.page)
      .key("start_offset").value(e.start_offset)
      .key("end_offset").value(e.end_offset)
      .key("confidence").value(e.confidence)
      .key("detection_layer").value(e.detection_layer)
      .key("created_at").value(e.created_at)
      .end_object();
}

void entities_to_json_array(JsonWriter& w, const std::vector<Entity>& entities) {
  write_array(w, entities, &entity_to_json);
}

void summary_to_json(JsonWriter& w, const EntitySummary& s) {
  w.begin_object()
      .key("normalized_text").value(s.normalized_text)
      .key("category").value(s.category)
      .key("occurrence_count").value(s.occurrence_count)
      .key("document_count").value(s.document_count)
      .end_object();
}

void summaries_to_json_array(JsonWriter& w, const std::vector<EntitySummary>& summaries) {
  write_array(w, summaries, &summary_to_json);
}

// The list answers pass the _array functions, so they produce a JSON array, while
// document_response produces a single object.
std::string document_response(const Document& document) { return answer(document, &document_to_json); }
std::string documents_response(const std::vector<Document>& documents) {
  return answer(documents, &documents_to_json_array);
}
std::string pages_response(const std::vector<DocumentPage>& pages) { return answer(pages, &pages_to_json_array); }
std::string redactions_response(const std::vector<Redaction>& redactions) {
  return answer(redactions, &redactions_to_json_array);
}
std::string entities_response(const std::vector<Entity>& entities) {
  return answer(entities, &entities_to_json_array);
}
std::string summaries_response(const std::vector<EntitySummary>& summaries) {
  return answer(summaries, &summaries_to_json_array);
}

}  // namespace tarnel
