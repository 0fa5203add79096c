// The model commands with a stand-in span model and tokenizer in `models`:
// load through the blocking pool, status, and a scan with the model; and
// against a loopback hub, how failed downloads and loads are reported.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "llm/model_manager.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/hub/hub_server.hpp"
#include "tests/llm/scan_fixture.hpp"

namespace tarnel::testing {
namespace {

using nlohmann::json;

// Adds nothing to the harness. It groups the tests that put a span model and tokenizer into the
// data folder's models directory.
class LlmCommandTest : public CommandHarness {};

TEST_F(LlmCommandTest, LoadThenScanWithTheModel) {
  // The files are written as MODEL_FILE and TOKENIZER_FILE under data_dir/models. llm_status
  // already reports "available" once they exist, before any load.
  auto models = data_dir / "models";
  std::filesystem::create_directories(models);
  // The label the model's one span entry carries. The scan below reports a finding with this label
  // as the category CompanyName.
  constexpr int COMPANY = 5;
  // A span model with a single entry, keyed on the fixture tokenizer's id for the word "Acme".
  ASSERT_TRUE(make_span_model(models / std::string(MODEL_FILE), "4d", fixture_vocab_size(),
                              {{fixture_word_id("Acme"), 0, COMPANY, 3.0}}));
  write_text(models / std::string(TOKENIZER_FILE), fixture_tokenizer_json());
  EXPECT_EQ(ok("llm_status")["available"], true);

  // Two loads at once: both answer null; the workers stay free meanwhile.
  auto first = std::async(std::launch::async, [&] { return call("llm_load_model"); });
  auto second = std::async(std::launch::async, [&] { return call("llm_load_model"); });
  EXPECT_EQ(*first.get(), "null");
  EXPECT_EQ(*second.get(), "null");
  // After both loads, status shows the model loaded, enabled and running on the CPU device.
  auto status = ok("llm_status");
  EXPECT_EQ(status["loaded"], true);
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["device"], "CPU");

  // The scan needs a document row. The path "/none" is never read because the scan receives the
  // page text directly.
  ASSERT_TRUE(state->db.insert_document("doc-1", "a.pdf", "pdf", "h", 0, "/none").ok());
  std::string page;
  // Builds 151 single-spaced words, alternating "ipsum" and "lorem", with "Acme" as word 140. This
  // is long enough for the model to take the page in two chunks, and only the second chunk holds
  // "Acme".
  for (int i = 0; i < 151; ++i) page += std::string(i ? " " : "") + (i == 140 ? "Acme" : (i % 2 ? "lorem" : "ipsum"));
  // Drops any events from the loads, so the indices below count only the scan's events.
  sink.clear();
  // The answer is the number of findings. The rules find nothing in these words, so the single
  // finding comes from the model.
  auto n = ok("scan_document_text", json{{"id", "doc-1"}, {"pages", {page}}}.dump());
  EXPECT_EQ(n, 1);
  auto events = sink.events();
  // For one page: a scan-progress in phase "llm", one llm-progress per chunk, then one for "done",
  // four events in all.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].payload, R"({"documentId":"doc-1","llmActive":true,"page":0,"phase":"llm","totalPages":1})");
  EXPECT_EQ(events[1].name, "llm-progress");
  // tokensGenerated is still 0 after the first chunk, which lacks "Acme", and 1 after the second.
  EXPECT_EQ(events[1].payload, R"({"documentId":"doc-1","page":0,"phase":"chunk 1/2","tokensGenerated":0})");
  EXPECT_EQ(events[2].payload, R"({"documentId":"doc-1","page":0,"phase":"chunk 2/2","tokensGenerated":1})");
  EXPECT_EQ(events[3].payload, R"({"documentId":"doc-1","page":0,"phase":"done","tokensGenerated":1})");
  // The stored redaction records the llm layer, the word's text, and the category mapped from
  // label COMPANY.
  auto reds = ok("get_redactions", R"({"documentId":"doc-1"})");
  ASSERT_EQ(reds.size(), 1u);
  EXPECT_EQ(reds[0]["detection_layer"], "llm");
  EXPECT_EQ(reds[0]["original_text"], "Acme");
  EXPECT_EQ(reds[0]["category"], "CompanyName");

  // Switched off, the next scan runs on the rules alone.
  ok("llm_set_enabled", R"({"enabled":false})");
  // A fresh document, because a document that has been scanned refuses a second scan.
  ASSERT_TRUE(state->db.insert_document("doc-2", "b.pdf", "pdf", "h", 0, "/none").ok());
  sink.clear();
  // With the model switched off, the same page gives no findings and only the opening
  // scan-progress event. The model stays loaded.
  EXPECT_EQ(ok("scan_document_text", json{{"id", "doc-2"}, {"pages", {page}}}.dump()), 0);
  EXPECT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(ok("llm_status")["loaded"], true);
}

// A stop while the model works on a page ends it before its next chunk:
// the page is not stored, its text file goes, and "done" is never sent.
TEST_F(LlmCommandTest, AStopEndsTheModelBeforeItsNextChunk) {
  auto models = data_dir / "models";
  std::filesystem::create_directories(models);
  ASSERT_TRUE(make_span_model(models / std::string(MODEL_FILE), "4d", fixture_vocab_size(),
                              {{fixture_word_id("Acme"), 0, 5, 3.0}}));
  write_text(models / std::string(TOKENIZER_FILE), fixture_tokenizer_json());
  // The model is loaded before the scan, so the scan starts with it ready.
  EXPECT_EQ(*call("llm_load_model"), "null");
  ASSERT_TRUE(state->db.insert_document("doc-1", "a.pdf", "pdf", "h", 0, "/none").ok());
  std::string page;
  for (int i = 0; i < 151; ++i) page += std::string(i ? " " : "") + (i == 140 ? "Acme" : (i % 2 ? "lorem" : "ipsum"));

  // Records each event as "name payload" and requests a stop from inside the first llm-progress,
  // which is sent after chunk 1.
  class StoppingSink final : public EventSink {
   public:
    explicit StoppingSink(TaskRuntime& runtime) : runtime_(runtime) {}
    void emit(std::string_view name, std::string_view payload) override {
      names.push_back(std::string(name) + " " + std::string(payload));
      // Because the stop is requested while chunk 1 is still being reported, the model sees it
      // before it starts chunk 2.
      if (name == "llm-progress") runtime_.request_stop();
    }
    std::vector<std::string> names;

   private:
    TaskRuntime& runtime_;
  } stopping(*runtime);
  // The handler replies through a callback. The shared promise turns that reply into a future this
  // thread can wait on.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  // A bridge of its own, with the stopping sink in place of the harness sink, over the same state,
  // runtime and opener.
  Bridge b{*state, *runtime, stopping, opener};
  ASSERT_TRUE(invoke_handler(b, {"scan_document_text", json{{"id", "doc-1"}, {"pages", {page}}}.dump(), false,
                                 [promise](Result<std::string> r) { promise->set_value(std::move(r)); }}));
  auto answer = future.get();
  // The stop comes back as an error reply, not as a partial result.
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Scan stopped: the application is stopping");
  // Only two events: the scan-progress that opens the page and the chunk-1 llm-progress.
  ASSERT_EQ(stopping.names.size(), 2u);
  EXPECT_EQ(stopping.names[1], R"(llm-progress {"documentId":"doc-1","page":0,"phase":"chunk 1/2","tokensGenerated":0})");
  // Nothing of the stopped page remains: no page rows, no redactions, and no page text file under
  // text/.
  EXPECT_TRUE(state->db.list_pages("doc-1")->empty());
  EXPECT_TRUE(state->db.list_redactions("doc-1")->empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir / "text" / "doc-1_0.txt"));
}

// Path prefix on the loopback hub for the model's files. The tokenizer and the ONNX model are
// served at BASE plus their names.
const std::string BASE = "/onnx-community/gliner_large-v2.1/resolve/main/";

class LlmHubTest : public CommandHarness {
 protected:
  void SetUp() override {
    CommandHarness::SetUp();
    // Points the app's hub at the local server, with a cache folder inside the test root.
    state->hub = {hub.endpoint(), root / "hub-cache"};
    // Only the tokenizer is served by default, so a download finds no model body and the hub
    // answers 404.
    hub.put(BASE + "tokenizer.json", fixture_tokenizer_json());
  }
  // Waits for the running download to end and answers the last status.
  json finished() {
    json status;
    // Polls every 20 ms for at most 3000 rounds. If the download never ends, the last status is
    // returned and the caller's checks fail on it.
    for (int i = 0; i < 3000; ++i) {
      status = ok("llm_status");
      if (status["downloading"] == false) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
  }
  // Local HTTP server. put serves a fixed body, stream serves a body slowly, and seen lists the
  // paths that were requested.
  HubServer hub;
};

TEST_F(LlmHubTest, AFailedDownloadIsReportedUntilTheNextOneStarts) {
  // A fresh app reports no download error.
  EXPECT_FALSE(ok("llm_status").contains("downloadError"));
  // The command answers null right away and the download goes on in the background, so the test
  // waits with finished().
  EXPECT_EQ(ok("llm_download_model"), nullptr);
  json status = finished();
  EXPECT_EQ(status["available"], false);
  ASSERT_TRUE(status.contains("downloadError")) << status.dump();
  const std::string error = status["downloadError"];
  // The message starts with "Failed to download model: " and carries the hub's 404.
  EXPECT_EQ(error.rfind("Failed to download model: ", 0), 0u) << error;
  EXPECT_NE(error.find("404"), std::string::npos) << error;
  EXPECT_EQ(ok("llm_status")["downloadError"], error);  // kept while nothing new starts

  // The next download clears it as it starts, and a success leaves none.
  const auto model = root / "model.onnx";
  // A span model with no entries is enough for the download to count as available.
  ASSERT_TRUE(make_span_model(model, "4d", fixture_vocab_size(), {}));
  std::ifstream in(model, std::ios::binary);
  // Serves the model file's bytes, read whole.
  hub.put(BASE + "onnx/model.onnx", std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(ok("llm_download_model"), nullptr);
  // The old error is already gone when the command returns, before the download ends.
  EXPECT_FALSE(ok("llm_status").contains("downloadError"));
  status = finished();
  EXPECT_EQ(status["available"], true) << status.dump();
  EXPECT_FALSE(status.contains("downloadError"));
}

TEST_F(LlmHubTest, ACancelEndsTheDownloadAndLetsANewOneStart) {
  // Nothing runs: the cancel is a no-op and does not reach the next download.
  EXPECT_EQ(ok("llm_cancel_download"), nullptr);
  // The model body trickles, so the download keeps running long enough to be seen and cancelled.
  hub.stream(BASE + "onnx/model.onnx", "m", HubServer::Flow::Trickles);
  // The partial file the download writes while receiving the model body. Its presence shows the
  // body is arriving.
  const auto part = root / "hub-cache" / "models--onnx-community-gliner_large-v2.1" / "main" / "onnx" / ".model.onnx.part";
  // Two rounds show that after a cancel a new download can start, and can itself be cancelled.
  for (int round = 0; round < 2; ++round) {
    // Clears the request log, so asked() sees only this round's requests.
    hub.forget_seen();
    EXPECT_EQ(ok("llm_download_model"), nullptr) << round;
    // Once the model's body is coming.
    auto asked = [&] {
      for (const auto& s : hub.seen()) {
        if (s.path == BASE + "onnx/model.onnx") return true;
      }
      return false;
    };
    // Waits up to about ten seconds for the model body to be requested.
    for (int i = 0; i < 1000 && !asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(asked()) << round;
    // Gives the trickled body time to create the .part file.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(std::filesystem::exists(part)) << round;
    EXPECT_EQ(ok("llm_status")["downloading"], true);
    // Starting a second download while one runs is refused.
    EXPECT_EQ(error_of("llm_download_model"), "Download already in progress");
    EXPECT_EQ(ok("llm_cancel_download"), nullptr);
    json status = finished();
    EXPECT_EQ(status["downloading"], false);
    EXPECT_EQ(status["available"], false);
    // A cancel is reported as the download error "Download cancelled", and the partial file is
    // removed.
    EXPECT_EQ(status["downloadError"], "Download cancelled") << status.dump();
    EXPECT_FALSE(std::filesystem::exists(part)) << round;
  }
}

TEST_F(LlmHubTest, ALoadThatCannotReadTheModelShowsItNotDownloaded) {
  // 5000 bytes that do not form a model. The download itself still succeeds because the hub serves
  // them.
  hub.put(BASE + "onnx/model.onnx", std::string(5000, '\x11'));
  EXPECT_EQ(ok("llm_download_model"), nullptr);
  // After the download, "available" is true from the file's presence alone.
  EXPECT_EQ(finished()["available"], true);
  // The load fails with the ONNX error. Afterwards the status shows the model neither available
  // nor loaded.
  const std::string error = error_of("llm_load_model");
  EXPECT_EQ(error.rfind("Failed to load ONNX model: ", 0), 0u) << error;
  json status = ok("llm_status");
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["loaded"], false);
  // The failed load removes both the copy under models and the cached file in the hub cache.
  EXPECT_FALSE(std::filesystem::exists(data_dir / "models" / std::string(MODEL_FILE)));
  EXPECT_FALSE(std::filesystem::exists(root / "hub-cache" / "models--onnx-community-gliner_large-v2.1" / "main" /
                                       "onnx" / "model.onnx"));
}

}  // namespace
}  // namespace tarnel::testing
