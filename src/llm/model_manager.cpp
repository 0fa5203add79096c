/*
 * Downloads the entity model's tokenizer, an optional config and the model file through a hub
 * client into the models folder, and loads the two required files into a GlinerModel.
 * download_model wraps download_files. It clears the previous error, passes the stall timeout and
 * the cancel flag to each fetch, turns any failure seen while the flag is set into the fixed
 * cancel text, and stores that failure under progress_mutex. Each fetched file is copied under a
 * random hidden name and then renamed over its final name. When load_model cannot open a file as a
 * session or a tokenizer, it removes that file locally and from the hub cache.
 */
#include "llm/model_manager.hpp"

#include <random>

#include "llm/llm_state.hpp"
#include "platform/base/data_layout.hpp"
#include "platform/base/fd.hpp"
#include "platform/base/log.hpp"
#include "platform/base/os_error.hpp"

namespace tarnel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view LOG_TARGET = "llm::model_manager";

// A query error counts as missing, so both model_files_present and load_model treat an unreadable
// path as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// Progress shares progress_mutex with download_error, so a reader holding that mutex sees both
// from the same moment.
void set_progress(LlmState& state, double value) {
  std::lock_guard<std::mutex> lock(state.progress_mutex);
  state.download_progress = value;
}

// Copies `from` beside `to` under a temporary name and renames it over `to`,
// so `to` is either the old file or the whole new one.
Status copy_into_place(const fs::path& from, const fs::path& to) {
  std::random_device rd;
  // The random number keeps two concurrent copies to the same target from sharing a temporary
  // name. For the tokenizer the name looks like .gliner_tokenizer.json.12345.tmp.
  const fs::path tmp = to.parent_path() / ("." + to.filename().string() + "." + std::to_string(rd()) + ".tmp");
  std::error_code ec;
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  // The rename runs only after a complete copy, and it replaces `to` in one step.
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    std::error_code ignored;
    // A failed copy or rename can leave the temporary behind. Its removal error is ignored so that
    // the copy's own error is the one reported.
    fs::remove(tmp, ignored);
    return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  }
  return {};
}

// Removes a downloaded file that a load could not read, from `models` and
// from the hub cache. A folder in its place is left alone (it was never
// downloaded). Failures are logged only: the load's own error is what counts.
void discard_unreadable(const fs::path& local, std::string_view remote, const HubClientConfig& hub) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(local, ec);
  // symlink_status does not follow a link, so a link is removed itself rather than its target. A
  // status error or a folder returns before anything is removed.
  if (ec || fs::is_directory(st)) return;
  log_warn(LOG_TARGET, "Removing unreadable model file " + local.string());
  fs::remove(local, ec);
  if (ec) log_warn(LOG_TARGET, "Cannot remove " + local.string() + ": " + ec.message());
  auto client = HubClient::create(hub);
  if (!client.ok()) {
    log_warn(LOG_TARGET, "Cannot reach the download cache: " + client.error());
    return;
  }
  // This is the same repository and revision the download uses, so forget drops exactly the cached
  // copy that a later download would otherwise copy back.
  const HubRepo repo = client->model(std::string(MODEL_REPO), std::string(MODEL_REVISION));
  if (Status forgot = repo.forget(remote); !forgot.ok()) log_warn(LOG_TARGET, forgot.error());
}

// Clears `downloading` on every way out of the download.
struct DownloadingFlag {
  LlmState& state;
  // Released after the outcome is stored, so a status that reads "not downloading" sees it.
  ~DownloadingFlag() { state.downloading.store(false, std::memory_order_release); }
};

}  // namespace

bool model_files_present(const fs::path& data_dir) {
  const fs::path dir = models_dir(data_dir);
  // Returns false for a missing model file without querying the tokenizer.
  if (!path_exists(dir / std::string(MODEL_FILE))) return false;
  return path_exists(dir / std::string(TOKENIZER_FILE));
}

namespace {

// The in-flight check below and download_model both produce exactly this text, so a cancel always
// reads the same to the caller.
constexpr std::string_view CANCELLED = "Download cancelled";

Status download_files(const fs::path& data_dir, LlmState& state, const HubClientConfig& hub,
                      const HubFetchControl& control) {
  const fs::path dir = models_dir(data_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // This early return happens before `downloading` is set; the flag guard in download_model still
  // clears it.
  if (ec) return fail("Failed to create models dir: " + ec.message() + " (os error " + std::to_string(ec.value()) + ")");

  // Set only once the folder exists. Every later return still clears it through the
  // DownloadingFlag in download_model.
  state.downloading.store(true, std::memory_order_relaxed);
  set_progress(state, 0.0);

  auto client = HubClient::create(hub);
  if (!client.ok()) return fail("Failed to init HF API: " + client.error());
  const HubRepo repo = client->model(std::string(MODEL_REPO), std::string(MODEL_REVISION));
  log_info(LOG_TARGET, "Downloading GLiNER tokenizer from " + std::string(MODEL_REPO));

  // The progress steps are fixed markers rather than byte counts. The model file runs from 0.1
  // straight to 1.0.
  set_progress(state, 0.02);
  auto tokenizer = repo.get(REMOTE_TOKENIZER_FILE, control);
  if (!tokenizer.ok()) return fail("Failed to download tokenizer: " + tokenizer.error());
  if (Status st = copy_into_place(*tokenizer, dir / std::string(TOKENIZER_FILE)); !st.ok()) {
    return fail("Failed to copy tokenizer: " + st.error());
  }

  set_progress(state, 0.05);
  // The config is optional: a failed fetch or copy is ignored and the download goes on.
  if (auto config = repo.get(REMOTE_CONFIG_FILE, control); config.ok()) {
    (void)copy_into_place(*config, dir / std::string(CONFIG_FILE));  // optional file
  }

  // A cancel during the optional file is not a failure of that file.
  if (state.cancel_download.load()) return fail(std::string(CANCELLED));
  set_progress(state, 0.1);
  log_info(LOG_TARGET, "Downloading GLiNER ONNX model (~440MB) from " + std::string(MODEL_REPO));
  // The stall timeout and cancel flag in control bound this transfer too. If the flag is set,
  // download_model rewrites this error into the cancel text.
  auto model = repo.get(REMOTE_MODEL_FILE, control);
  if (!model.ok()) return fail("Failed to download model: " + model.error());
  if (Status st = copy_into_place(*model, dir / std::string(MODEL_FILE)); !st.ok()) {
    return fail("Failed to copy model: " + st.error());
  }

  set_progress(state, 1.0);
  log_info(LOG_TARGET, "GLiNER model download complete");
  return {};
}

}  // namespace

Status download_model(const fs::path& data_dir, LlmState& state, const HubClientConfig& hub,
                      std::chrono::milliseconds stall_timeout) {
  // Declared first so that its destructor runs last, after download_error has been stored below.
  DownloadingFlag clear_on_exit{state};
  {
    std::lock_guard<std::mutex> lock(state.progress_mutex);
    // Cleared before any fetch, so a status read during the download shows no stale failure.
    state.download_error.reset();
  }
  Status result = download_files(data_dir, state, hub, HubFetchControl{stall_timeout, &state.cancel_download});
  // Any failure while the cancel flag is set is stored as the fixed cancel text, whatever the hub
  // client reported. The flag itself is left as it is.
  if (!result.ok() && state.cancel_download.load()) {
    log_info(LOG_TARGET, "Model download cancelled: " + result.error());
    result = fail(std::string(CANCELLED));
  }
  if (!result.ok()) {
    std::lock_guard<std::mutex> lock(state.progress_mutex);
    state.download_error = result.error();
  }
  return result;
}

Result<GlinerModel> load_model(const fs::path& data_dir, const HubClientConfig& hub) {
  const fs::path model_path = models_dir(data_dir) / std::string(MODEL_FILE);
  const fs::path tokenizer_path = models_dir(data_dir) / std::string(TOKENIZER_FILE);
  // Both files are checked before the runtime is touched, so a missing file is reported without
  // building an environment.
  if (!path_exists(model_path)) return fail("GLiNER model file not found. Please download it first.");
  if (!path_exists(tokenizer_path)) return fail("Tokenizer file not found. Please download it first.");

  log_info(LOG_TARGET, "Loading GLiNER ONNX session from " + model_path.string());
  auto env = onnx_create_env();
  if (!env.ok()) return fail("Failed to create ORT session builder: " + env.error());
  auto options = OnnxSessionOptions::create(*env);
  if (!options.ok()) return fail("Failed to create ORT session builder: " + options.error());
  if (Status st = options->set_graph_optimization_level(OnnxOptLevel::Layout); !st.ok()) {
    return fail("Failed to set opt level: " + st.error());
  }
  auto session = OnnxSession::create(*options, model_path);
  if (!session.ok()) {
    // Only a file that the session cannot load is discarded. A failure to build the environment or
    // the options leaves both files in place.
    discard_unreadable(model_path, REMOTE_MODEL_FILE, hub);
    return fail("Failed to load ONNX model: " + session.error());
  }

  log_info(LOG_TARGET, "Loading tokenizer from " + tokenizer_path.string());
  // A read failure and a parse failure both discard the tokenizer file. The session built above is
  // dropped when the function returns.
  Result<std::string> text = read_whole_file(tokenizer_path);
  if (!text) {
    discard_unreadable(tokenizer_path, REMOTE_TOKENIZER_FILE, hub);
    return fail("Failed to load tokenizer: " + text.error());
  }
  auto tokenizer = tokenizer_from_json(*text);
  if (!tokenizer.ok()) {
    discard_unreadable(tokenizer_path, REMOTE_TOKENIZER_FILE, hub);
    return fail("Failed to load tokenizer: " + tokenizer.error());
  }

  log_info(LOG_TARGET, "GLiNER model loaded successfully on CPU");
  // The device is fixed here: the session is built with no other execution provider.
  return GlinerModel{std::move(*session), std::move(*tokenizer), "CPU"};
}

}  // namespace tarnel
