// invoke_handler: the 26 command names, each with its argument reading (in
// the order the command reads them) and its answer's JSON form.
#include <array>
#include <memory>

#include "commands/document_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/llm_commands.hpp"
#include "commands/redaction_commands.hpp"
#include "lib/args.hpp"
#include "lib/bridge_json.hpp"
#include "lib/invoke.hpp"
#include "platform/base/json_write.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnel {

namespace {

using Answer = Result<std::string>;

// Propagates the first argument error out of a handler.
#define TARNEL_ARG(var, expr)        \
  auto var##_arg = (expr);           \
  if (!var##_arg) return var##_arg.take_error(); \
  auto var = std::move(var##_arg).value()

// Renders the text as a single JSON string value; this overload cannot fail, so errors only come
// through the Result overload below.
Answer json_text(const std::string& text) {
  JsonWriter w;
  w.value(text);
  return w.take();
}

// For commands with no result: success becomes the literal null, and a failed Status hands its
// error on unchanged.
Answer json_null(Status status) {
  if (!status) return status.take_error();
  return std::string("null");
}

Answer json_text(Result<std::string> r) {
  if (!r) return r.take_error();
  return json_text(*r);
}

// Used by every command with a structured answer: an error passes through untouched, otherwise
// `write` serializes the value into a fresh writer, so each serializer must take a JsonWriter and
// the value.
template <class T, class Write>
Answer json_of(Result<T> r, Write write) {
  if (!r) return r.take_error();
  JsonWriter w;
  write(w, *r);
  return w.take();
}

Answer json_text_list(Result<std::vector<std::string>> r) {
  return json_of(std::move(r), [](JsonWriter& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& s : list) w.value(s);
    w.end_array();
  });
}

using Handler = Answer (*)(const Bridge&, ArgReader&);

// Arguments are read in this order and TARNEL_ARG returns at the first one that fails, so a call
// missing both names reports only filePath.
Answer do_upload_document(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(file_path, a.text("filePath"));
  TARNEL_ARG(page_count, a.i32("pageCount"));
  return json_text(upload_document(b.state, file_path, page_count));
}

Answer do_upload_document_bytes(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(filename, a.text("filename"));
  TARNEL_ARG(data, a.text("data"));
  return json_text(upload_document_bytes(b.state, filename, data));
}

Answer do_scan_document_text(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("id"));
  TARNEL_ARG(pages, a.text_list("pages"));
  // The runtime's stop token lets the scan see a stop request while it runs; the number it returns
  // is sent as its decimal digits, already a JSON number.
  auto r = scan_document_text(b.state, b.events, id, pages, b.runtime.stop_token());
  if (!r) return r.take_error();
  return std::to_string(*r);
}

Answer do_get_document(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("id"));
  return json_of(get_document(b.state, id), document_to_json);
}

Answer do_get_document_pages(const Bridge& b, ArgReader& a) {
  // This command's key is documentId, unlike get_document's id; callers must send the key each
  // handler reads.
  TARNEL_ARG(id, a.text("documentId"));
  return json_of(get_document_pages(b.state, id), pages_to_json_array);
}

Answer do_get_document_text(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("id"));
  TARNEL_ARG(page, a.u32("page"));
  return json_text(get_document_text(b.state, id, page));
}

Answer do_get_document_bytes(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("id"));
  return json_text(get_document_bytes(b.state, id));
}

Answer do_get_document_entities(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("documentId"));
  return json_of(get_document_entities(b.state, id), entities_to_json_array);
}

Answer do_get_entity_summary(const Bridge& b, ArgReader&) {
  return json_of(get_entity_summary(b.state), summaries_to_json_array);
}

Answer do_extract_docx_text(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("id"));
  return json_text_list(extract_docx_text(b.state, id));
}

Answer do_get_redactions(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("documentId"));
  return json_of(get_redactions(b.state, id), redactions_to_json_array);
}

Answer do_update_redaction(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("id"));
  TARNEL_ARG(status, a.text("status"));
  // optional_text lets replacement be left out, while status must be present.
  TARNEL_ARG(replacement, a.optional_text("replacement"));
  return json_null(update_redaction(b.state, id, status, replacement));
}

Answer do_bulk_approve(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("documentId"));
  TARNEL_ARG(category, a.optional_text("category"));
  return json_null(bulk_approve(b.state, id, category));
}

Answer do_add_manual_redaction(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("documentId"));
  TARNEL_ARG(page, a.i32("page"));
  TARNEL_ARG(start, a.i32("startOffset"));
  TARNEL_ARG(end, a.i32("endOffset"));
  TARNEL_ARG(original, a.text("originalText"));
  TARNEL_ARG(replacement, a.text("replacement"));
  TARNEL_ARG(category, a.text("category"));
  // Seven arguments in this order; page and both offsets are read as 32-bit signed integers and
  // passed on unchecked here.
  return json_text(add_manual_redaction(b.state, id, page, start, end, original, replacement, category));
}

Answer do_export_clean(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("id"));
  TARNEL_ARG(rects, a.redaction_rects("redactionRects"));
  TARNEL_ARG(mode, a.optional_text("redactionMode"));
  return json_text(export_clean(b.state, id, rects, mode));
}

Answer do_export_clean_flat(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("id"));
  // This command's reader alone is built in flat mode (see invoke_handler); the pages are taken
  // first, then the decoded images, both moved out of the reader.
  TARNEL_ARG(pages, a.take_page_images("pages"));
  return json_text(export_clean_flat(b.state, id, std::move(pages), a.take_decoded_images()));
}

Answer do_open_file(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(path, a.text("path"));
  return json_null(open_file(b.opener, path));
}

Answer do_get_history(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(offset, a.i64("offset"));
  TARNEL_ARG(limit, a.i64("limit"));
  return json_of(get_history(b.state, offset, limit), documents_to_json_array);
}

Answer do_search_history(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(query, a.text("query"));
  return json_of(search_history(b.state, query), documents_to_json_array);
}

Answer do_delete_document(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(id, a.text("id"));
  return json_null(delete_document(b.state, id));
}

Answer do_reset_app_data(const Bridge& b, ArgReader&) { return json_null(reset_app_data(b.state)); }

// llm_status gives a plain value, not a Result, so it is serialized directly with no error path
// here.
Answer do_llm_status(const Bridge& b, ArgReader&) { return llm_status_to_json(llm_status(b.state)); }

// llm_set_enabled returns nothing, so the answer is null whenever the flag parses.
Answer do_llm_set_enabled(const Bridge& b, ArgReader& a) {
  TARNEL_ARG(enabled, a.boolean("enabled"));
  llm_set_enabled(b.state, enabled);
  return std::string("null");
}

Answer do_llm_download_model(const Bridge& b, ArgReader&) {
  return json_null(llm_download_model(b.state, b.runtime));
}

Answer do_llm_cancel_download(const Bridge& b, ArgReader&) {
  llm_cancel_download(b.state);
  return std::string("null");
}

#undef TARNEL_ARG

struct CommandEntry {
  std::string_view name;
  Handler handler;  // null for llm_load_model, which answers from the blocking pool
};

// find_command walks this table front to back, so a name is a command exactly when it appears
// here; invoke_handler treats the one null handler as its special case.
constexpr CommandEntry COMMANDS[] = {
    {"upload_document", do_upload_document},
    {"upload_document_bytes", do_upload_document_bytes},
    {"scan_document_text", do_scan_document_text},
    {"get_document", do_get_document},
    {"get_document_pages", do_get_document_pages},
    {"get_document_text", do_get_document_text},
    {"get_document_bytes", do_get_document_bytes},
    {"get_document_entities", do_get_document_entities},
    {"get_entity_summary", do_get_entity_summary},
    {"extract_docx_text", do_extract_docx_text},
    {"get_redactions", do_get_redactions},
    {"update_redaction", do_update_redaction},
    {"bulk_approve", do_bulk_approve},
    {"add_manual_redaction", do_add_manual_redaction},
    {"export_clean", do_export_clean},
    {"export_clean_flat", do_export_clean_flat},
    {"open_file", do_open_file},
    {"get_history", do_get_history},
    {"search_history", do_search_history},
    {"delete_document", do_delete_document},
    {"reset_app_data", do_reset_app_data},
    {"llm_status", do_llm_status},
    {"llm_set_enabled", do_llm_set_enabled},
    {"llm_download_model", do_llm_download_model},
    {"llm_cancel_download", do_llm_cancel_download},
    {"llm_load_model", nullptr},
};

// Exact, case-sensitive linear search; an unknown name gives null, which makes invoke_handler
// return false.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : COMMANDS) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

// Calls the reply once, whatever happens inside the task.
void answer_once(const Reply& reply, Answer answer) {
  // A reply that tests empty is skipped, and the answer is dropped.
  if (reply) reply(std::move(answer));
}

}  // namespace

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

bool Bridge::operator()(Invocation call) const { return invoke_handler(*this, std::move(call)); }

// False only for an unknown name, with the reply left uncalled; a known name returns true at once,
// after queuing the task or answering its failure.
bool invoke_handler(const Bridge& bridge, Invocation invocation) {
  const CommandEntry* entry = find_command(invocation.command);
  if (entry == nullptr) return false;
  // Shared so the task lambda and, for llm_load_model, the load's completion callback each keep
  // the invocation alive after this function and the worker return.
  auto call = std::make_shared<Invocation>(std::move(invocation));
  // Copied so the task owns its Bridge; the copy still refers to the same state, runtime, sink and
  // opener.
  Bridge b = bridge;
  bool queued = bridge.runtime.spawn([b, entry, call] {
    if (entry->handler == nullptr) {
      // llm_load_model: the load runs on the blocking pool and answers from
      // there; this worker is free at once.
      llm_load_model(b.state, b.runtime, [call](Status status) { answer_once(call->reply, json_null(std::move(status))); });
      return;
    }
    // Placeholder only: every path through the guard below assigns answer, and a caught failure
    // overwrites it at the next step.
    Answer answer = fail("");
    // The parse is guarded too: whatever throws, the call is answered.
    std::string failure = run_guarded([&] {
      // Parts sent ahead (staged) are accepted only by export_clean_flat, which is also the only
      // command whose reader is built in flat mode.
      const bool flat = call->command == "export_clean_flat";
      if (call->staged && !flat) {
        answer = fail("Command " + call->command + " takes no parts sent ahead");
        return;
      }
      ArgReader args(call->command, std::move(call->args_json), call->bytes_payload, flat);
      // Staged parts are handed to the reader after construction, before the handler reads any
      // argument.
      if (call->staged) args.take_sent_ahead(std::move(*call->staged));
      answer = entry->handler(b, args);
    });
    // A non-empty failure text from run_guarded replaces whatever answer was set, e.g. "Command
    // get_document failed: " followed by that text.
    if (!failure.empty()) answer = fail("Command " + call->command + " failed: " + failure);
    answer_once(call->reply, std::move(answer));
  });
  // When spawn refuses, the task never runs, so the reply is called here on the caller's thread;
  // the call still counts as handled.
  if (!queued) answer_once(call->reply, fail("Command " + call->command + " was not started: the runtime is stopping"));
  return true;
}

}  // namespace tarnel
