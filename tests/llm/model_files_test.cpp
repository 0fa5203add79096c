/*
 * Tests model download, file checks and loading against a local HubServer that can serve, cut,
 * stall, redirect or mislabel files under BASE. download_model first fetches the tokenizer, then
 * the model, into a cache and copies them into data/models. It reports progress and errors through
 * LlmState. load_model and load_and_activate_model read those files back, and one test follows
 * activation with a scan through detect_page under ModelPageLock. The tests check which files
 * remain in models and in the cache after each failure, that the downloading flag is cleared in
 * every case, and the progress value reached.
 */
#include "llm/model_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "../hub/hub_server.hpp"
#include "platform/base/sha256.hpp"
#include "llm/activation.hpp"
#include "llm/llm_scanner.hpp"
#include "pipeline/detect.hpp"
#include "scan_fixture.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using testing::HubServer;
using testing::TempDir;

const std::string BASE = "/onnx-community/gliner_large-v2.1/resolve/main/";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// download_progress is guarded by progress_mutex, so it is read under that lock.
double progress_of(LlmState& s) {
  std::lock_guard<std::mutex> l(s.progress_mutex);
  return s.download_progress;
}

// A hub serving the fixture tokenizer and a stand-in model that scores
// "ipsum Berg" as a person (lower case, so no rule layer takes it).
struct ModelHub {
  TempDir work;
  HubServer server;
  std::string model_bytes;
  ModelHub() {
    const fs::path model = work.path / "standin.onnx";
    EXPECT_TRUE(testing::make_span_model(model, "4d", testing::fixture_vocab_size(),
                                         {{testing::fixture_word_id("ipsum"), 1, 0, 3.0}}));
    // The bytes are kept so tests can serve them whole, cut or altered, and compare the copy in
    // models against them.
    model_bytes = read_file(model);
    // Only the tokenizer is served by default; each test decides how the model is served.
    server.put(BASE + "tokenizer.json", testing::fixture_tokenizer_json());
  }
  // The cache sits beside data, not inside it, so removing files in models leaves cached copies.
  HubClientConfig config() const { return {server.endpoint(), work.path / "cache"}; }
  fs::path data() const { return work.path / "data"; }
};

TEST(ModelFiles, AStalledModelTransferFailsTheDownloadInTheTimeGiven) {
  ModelHub hub;
  // A few bytes then silence. With a 200 ms limit the transfer must fail, and the message gives
  // the limit as 0.2 s.
  hub.server.stream(BASE + "onnx/model.onnx", "some bytes", HubServer::Flow::Stalls);
  LlmState state;
  Status r = download_model(hub.data(), state, hub.config(), std::chrono::milliseconds(200));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to download model: no data from the hub for 0.2 s", 0), 0u) << r.error();
  EXPECT_FALSE(state.downloading.load());
  std::lock_guard<std::mutex> l(state.progress_mutex);
  // The returned error is also recorded in the state.
  EXPECT_EQ(state.download_error, r.error());
}

TEST(ModelFiles, DownloadResumesLoadsAndScans) {
  ModelHub hub;
  // The model comes through a redirect, cut mid-way on the first try; the
  // hub has no gliner_config.json.
  hub.server.put("/blobs/model", hub.model_bytes);
  // The first request for the blob gets only half the bytes; later requests get them whole.
  hub.server.cut_once("/blobs/model", hub.model_bytes.size() / 2);
  hub.server.redirect(BASE + "onnx/model.onnx", "/blobs/model");

  LlmState state;
  EXPECT_FALSE(model_files_present(hub.data()));
  Status first = download_model(hub.data(), state, hub.config());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().rfind("Failed to download model: ", 0), 0u) << first.error();
  EXPECT_FALSE(state.downloading.load());
  // The tokenizer finished, so progress stays at 0.1 and the tokenizer file stays in models.
  EXPECT_EQ(progress_of(state), 0.1);
  EXPECT_TRUE(fs::exists(hub.data() / "models" / "gliner_tokenizer.json"));
  EXPECT_FALSE(model_files_present(hub.data()));

  Status second = download_model(hub.data(), state, hub.config());
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(state.downloading.load());
  EXPECT_EQ(progress_of(state), 1.0);
  EXPECT_TRUE(model_files_present(hub.data()));
  EXPECT_FALSE(fs::exists(hub.data() / "models" / "gliner_config.json"));
  EXPECT_EQ(read_file(hub.data() / "models" / "gliner_large_v2.1.onnx"), hub.model_bytes);
  bool resumed = false;
  // A request to the blob carrying a Range header shows the second download continued the cut
  // transfer.
  for (const auto& s : hub.server.seen()) resumed |= s.path == "/blobs/model" && !s.range.empty();
  EXPECT_TRUE(resumed);

  // A third download takes everything from the cache and copies it again.
  hub.server.forget_seen();
  // The model is still cached, so the only request is for gliner_config.json, which the hub never
  // had.
  fs::remove(hub.data() / "models" / "gliner_large_v2.1.onnx");
  ASSERT_TRUE(download_model(hub.data(), state, hub.config()).ok());
  for (const auto& s : hub.server.seen()) EXPECT_EQ(s.path, BASE + "gliner_config.json");
  EXPECT_TRUE(model_files_present(hub.data()));
  // No .tmp file may remain after a copy.
  for (const auto& e : fs::directory_iterator(hub.data() / "models")) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }

  // Load into the state and scan a page of 151 words through detect_page.
  auto shared = std::make_shared<LlmState>();
  int unloaders = 0;
  // Called once per state that gains an unloader. The second activation replaces the model without
  // starting another.
  auto start = [&](std::shared_ptr<LlmState> s) {
    ++unloaders;
    EXPECT_EQ(s, shared);
  };
  // A fixed clock at 5000 s gives the expected last-use time.
  const auto clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(5000)); };
  ASSERT_TRUE(load_and_activate_model(hub.data(), hub.config(), shared, start, clock).ok());
  ASSERT_TRUE(load_and_activate_model(hub.data(), hub.config(), shared, start, clock).ok());  // replaces, no second unloader
  EXPECT_EQ(unloaders, 1);
  EXPECT_TRUE(shared->enabled.load());
  EXPECT_EQ(shared->last_used_secs.load(), 5000u);
  EXPECT_TRUE(is_model_loaded(*shared));

  std::string text;
  // 151 words split into chunks 0..150 and 130..151. Words 140 and 141 fall in both, so the same
  // detection is found twice and must be reported once.
  for (int i = 0; i < 151; ++i) text += (i == 0 ? "" : " ") + std::string(i == 140 ? "ipsum" : i == 141 ? "berg" : "lorem");
  std::vector<std::pair<std::size_t, std::string>> calls;
  LlmProgressCallback progress = [&](std::size_t n, std::string_view p) { calls.emplace_back(n, std::string(p)); };
  std::vector<Detection> found;
  {
    // The page lock holds the model for the scan and releases it at the closing brace.
    ModelPageLock page(*shared);
    ASSERT_NE(page.model(), nullptr);
    EXPECT_EQ(page.model()->device, "CPU");
    found = detect_page(text, 3, {"global", "us", "eu", "br", "de"}, page.model(), &progress);
  }
  std::vector<Detection> llm;
  std::string seen;
  for (const auto& d : found) {
    seen += d.detection_layer + ":" + d.original_text + " ";
    if (d.detection_layer == "llm") llm.push_back(d);
  }
  ASSERT_EQ(llm.size(), 1u) << seen;
  EXPECT_EQ(llm[0].original_text, "ipsum berg");  // in both chunks, reported once
  EXPECT_EQ(llm[0].start_offset, text.find("ipsum"));
  // "ipsum berg" is 10 bytes.
  EXPECT_EQ(llm[0].end_offset, text.find("ipsum") + 10);
  EXPECT_EQ(llm[0].page, 3u);
  // One progress call per chunk with its index and "chunk i/n", then "done".
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (std::pair<std::size_t, std::string>{0, "chunk 1/2"}));
  EXPECT_EQ(calls[1], (std::pair<std::size_t, std::string>{1, "chunk 2/2"}));
  EXPECT_EQ(calls[2].second, "done");
}

TEST(ModelFiles, DownloadFailuresKeepTheirProgressAndClearTheFlag) {
  ModelHub hub;
  struct Case {
    std::string name;
    std::string endpoint;
    bool serve_tokenizer;
    std::string prefix;
    double progress;
  };
  // Progress is reset from 0.7 to 0 before the hub is contacted. It reaches 0.02 once the
  // tokenizer is under way and 0.1 once the tokenizer is done.
  const Case cases[] = {
      {"bad endpoint", "ftp://127.0.0.1", true, "Failed to init HF API: ", 0.0},
      {"no tokenizer", hub.server.endpoint(), false, "Failed to download tokenizer: ", 0.02},
      {"no model", hub.server.endpoint(), true, "Failed to download model: ", 0.1},
  };
  for (const Case& c : cases) {
    TempDir data;
    TempDir cache;
    HubServer server;
    if (c.serve_tokenizer) server.put(BASE + "tokenizer.json", testing::fixture_tokenizer_json());
    LlmState state;
    state.download_progress = 0.7;
    state.downloading = true;  // claimed by the command
    // A case naming the shared hub's endpoint is pointed at its own fresh server, so each case
    // starts with an empty data folder, cache and hub.
    const std::string endpoint = c.endpoint == hub.server.endpoint() ? server.endpoint() : c.endpoint;
    Status st = download_model(data.path, state, {endpoint, cache.path});
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().rfind(c.prefix, 0), 0u) << c.name << ": " << st.error();
    EXPECT_FALSE(state.downloading.load()) << c.name;
    EXPECT_EQ(progress_of(state), c.progress) << c.name;
    EXPECT_FALSE(model_files_present(data.path)) << c.name;
  }

  // A copy that cannot be put in place (a folder holds the model's name)
  // leaves what was there and no temporary file.
  {
    TempDir data;
    HubServer server;
    server.put(BASE + "tokenizer.json", testing::fixture_tokenizer_json());
    server.put(BASE + "onnx/model.onnx", hub.model_bytes);
    // A non-empty folder at the model's path makes the final copy fail.
    fs::create_directories(data.path / "models" / "gliner_large_v2.1.onnx" / "keep");
    LlmState state;
    Status st = download_model(data.path, state, {server.endpoint(), data.path / "cache"});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("Failed to copy model: ", 0), 0u) << st.error();
    EXPECT_FALSE(state.downloading.load());
    // Progress stays at 0.1 even though the transfer finished.
    EXPECT_EQ(progress_of(state), 0.1);
    EXPECT_TRUE(fs::exists(data.path / "models" / "gliner_large_v2.1.onnx" / "keep"));
    for (const auto& e : fs::directory_iterator(data.path / "models")) {
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
  }

  // `models` cannot be made: the progress is not touched.
  TempDir data;
  // A plain file named models blocks the folder. This check comes before progress is reset, so 0.7
  // stays.
  testing::write_text(data.path / "models", "a file in the way");
  LlmState state;
  state.download_progress = 0.7;
  state.downloading = true;
  Status st = download_model(data.path, state, hub.config());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Failed to create models dir: ", 0), 0u) << st.error();
  EXPECT_FALSE(state.downloading.load());
  EXPECT_EQ(progress_of(state), 0.7);
}

// The files under a folder other than lock files, as relative paths.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Lock files are left out so comparisons see only content files.
    if (it->is_regular_file() && !it->path().filename().string().ends_with(".lock")) {
      out.push_back(fs::relative(it->path(), dir).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

const std::string CACHED = "models--onnx-community-gliner_large-v2.1/main/";

TEST(ModelFiles, AModelUnlikeWhatTheHubAnnouncedFailsTheDownloadAndIsNotKept) {
  ModelHub hub;
  std::string noise = hub.model_bytes;
  // Flips one bit in the middle of the model.
  noise[noise.size() / 2] ^= 0x40;
  const std::string sha = *sha256_hex(hub.model_bytes);
  const std::string size = std::to_string(hub.model_bytes.size());
  struct Case {
    std::string name;
    std::string served;
    std::string header, value;
  };
  // The first case serves altered bytes with an X-Linked-Etag of the true SHA-256. The second
  // serves 100 bytes too few with an X-Linked-Size of the full length.
  const Case cases[] = {
      {"noise under its SHA-256", noise, "X-Linked-Etag", "\"" + sha + "\""},
      {"cut short under a matching length", hub.model_bytes.substr(0, hub.model_bytes.size() - 100), "X-Linked-Size",
       size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    HubServer server;
    server.put(BASE + "tokenizer.json", testing::fixture_tokenizer_json());
    server.put("/blobs/model", c.served);
    server.redirect(BASE + "onnx/model.onnx", "/blobs/model");
    server.header(BASE + "onnx/model.onnx", c.header, c.value);
    const HubClientConfig config{server.endpoint(), data.path / "cache"};
    LlmState state;
    state.downloading = true;
    Status st = download_model(data.path, state, config);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("Failed to download model: ", 0), 0u) << st.error();
    EXPECT_FALSE(state.downloading.load());
    {
      std::lock_guard<std::mutex> l(state.progress_mutex);
      EXPECT_EQ(state.download_error, st.error());
    }
    EXPECT_FALSE(model_files_present(data.path));
    EXPECT_FALSE(fs::exists(data.path / "models" / "gliner_large_v2.1.onnx"));
    // The rejected model is kept neither in models nor in the cache; only the tokenizer remains
    // cached.
    EXPECT_EQ(files_under(data.path / "cache"), std::vector<std::string>{CACHED + "tokenizer.json"});

    // Served right, the next download fetches it whole, and a success
    // clears the failure.
    server.put("/blobs/model", hub.model_bytes);
    server.forget_seen();
    ASSERT_TRUE(download_model(data.path, state, config).ok());
    EXPECT_EQ(read_file(data.path / "models" / "gliner_large_v2.1.onnx"), hub.model_bytes);
    // No Range header, since nothing partial was kept to resume from.
    for (const auto& s : server.seen()) EXPECT_EQ(s.range, "") << s.path;
    std::lock_guard<std::mutex> l(state.progress_mutex);
    // A successful download clears the previous failure's message.
    EXPECT_FALSE(state.download_error.has_value());
  }
}

TEST(ModelFiles, ALoadThatCannotReadAFileRemovesItFromModelsAndTheCache) {
  ModelHub hub;
  struct Case {
    std::string name;
    std::string model;      // what the hub serves, with nothing announced
    std::string tokenizer;
    std::string error;      // prefix of the load's error
    std::string removed;    // the file that goes, in `models`
    std::string remote;     // and in the cache
  };
  const Case cases[] = {
      {"a model of noise", std::string(4096, '\x5a'), testing::fixture_tokenizer_json(), "Failed to load ONNX model: ",
       "gliner_large_v2.1.onnx", "onnx/model.onnx"},
      {"a model cut short", hub.model_bytes.substr(0, hub.model_bytes.size() / 3), testing::fixture_tokenizer_json(),
       "Failed to load ONNX model: ", "gliner_large_v2.1.onnx", "onnx/model.onnx"},
      {"a tokenizer of noise", hub.model_bytes, "{\"model\": 1", "Failed to load tokenizer: ", "gliner_tokenizer.json",
       "tokenizer.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    HubServer server;
    server.put(BASE + "tokenizer.json", c.tokenizer);
    server.put(BASE + "onnx/model.onnx", c.model);
    const HubClientConfig config{server.endpoint(), data.path / "cache"};
    LlmState state;
    ASSERT_TRUE(download_model(data.path, state, config).ok());
    ASSERT_TRUE(model_files_present(data.path));

    auto shared = std::make_shared<LlmState>();
    // An empty start callback is passed because the load fails before any unloader could start.
    Status st = load_and_activate_model(data.path, config, shared, {});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind(c.error, 0), 0u) << st.error();
    EXPECT_FALSE(model_files_present(data.path));
    // The unreadable file is removed from both models and the cache, while the other file stays
    // cached.
    EXPECT_FALSE(fs::exists(data.path / "models" / c.removed));
    const std::string other_remote = c.remote == "tokenizer.json" ? "onnx/model.onnx" : "tokenizer.json";
    EXPECT_EQ(files_under(data.path / "cache"), std::vector<std::string>{CACHED + other_remote});

    // The next download fetches the removed file again instead of copying it back.
    server.forget_seen();
    ASSERT_TRUE(download_model(data.path, state, config).ok());
    bool fetched = false;
    // The removed file is requested again from the hub rather than copied back from the cache.
    for (const auto& s : server.seen()) fetched |= s.path == BASE + c.remote;
    EXPECT_TRUE(fetched);
  }
}

TEST(ModelFiles, LoadFailures) {
  ModelHub hub;
  struct Case {
    std::string name;
    std::string model;      // "" for none, "<dir>" for a folder
    std::string tokenizer;  // "" for none
    std::string want;       // the message, or its prefix when it ends in ": "
  };
  const Case cases[] = {
      {"tokenizer only", "", testing::fixture_tokenizer_json(), "GLiNER model file not found. Please download it first."},
      {"model only", hub.model_bytes, "", "Tokenizer file not found. Please download it first."},
      {"model is a folder", "<dir>", testing::fixture_tokenizer_json(), "Failed to load ONNX model: "},
      {"garbage model", std::string("\x08\x07garbage\xff", 10), testing::fixture_tokenizer_json(),
       "Failed to load ONNX model: "},
      {"tokenizer not JSON", hub.model_bytes, "{not json", "Failed to load tokenizer: "},
      {"tokenizer not UTF-8", hub.model_bytes, "{\"a\": \"\xff\"}", "Failed to load tokenizer: "},
      {"unknown model type", hub.model_bytes, "{\"model\": {\"type\": \"WordLevel\", \"vocab\": {}}}",
       "Failed to load tokenizer: "},
  };
  for (const Case& c : cases) {
    TempDir data;
    const fs::path models = data.path / "models";
    fs::create_directories(models);
    // The "<dir>" marker puts a folder at the model's path.
    if (c.model == "<dir>") {
      fs::create_directories(models / "gliner_large_v2.1.onnx");
    } else if (!c.model.empty()) {
      testing::write_text(models / "gliner_large_v2.1.onnx", c.model);
    }
    if (!c.tokenizer.empty()) testing::write_text(models / "gliner_tokenizer.json", c.tokenizer);
    // Presence is checked by name alone, so a folder or garbage counts as present when both names
    // exist.
    EXPECT_EQ(model_files_present(data.path), !c.model.empty() && !c.tokenizer.empty()) << c.name;
    auto got = load_model(data.path, {"http://127.0.0.1:9", data.path / "cache"});
    ASSERT_FALSE(got.ok()) << c.name;
    // A prefix message must carry some detail after ": ".
    if (c.want.ends_with(": ")) {
      EXPECT_EQ(got.error().rfind(c.want, 0), 0u) << c.name << ": " << got.error();
      EXPECT_GT(got.error().size(), c.want.size()) << c.name;
    } else {
      EXPECT_EQ(got.error(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnel
