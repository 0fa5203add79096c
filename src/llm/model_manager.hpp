// The entity model's files in `models` under the application-data folder,
// their download from the model hub, and the load into a GlinerModel.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/entity_model.hpp"
#include "platform/base/result.hpp"
#include "platform/hub/hub_client.hpp"
#include "platform/onnx/onnx.hpp"
#include "platform/tokenizer/tokenizer.hpp"

namespace tarnel {

struct LlmState;  // llm/llm_state.hpp

// The loaded model: its inference session, its tokenizer and the device.
// Page detection reaches it through EntityModel.
struct GlinerModel final : EntityModel {
  GlinerModel(OnnxSession s, Tokenizer t, std::string d)
      : session(std::move(s)), tokenizer(std::move(t)), device(std::move(d)) {}

  std::vector<Detection> scan_page(std::string_view text, std::uint32_t page, const std::vector<ByteSpan>& taken,
                                   const LlmProgressCallback* progress, std::stop_token stop) const override;

  OnnxSession session;
  Tokenizer tokenizer;
  std::string device;  // always "CPU"
};

inline constexpr std::string_view MODEL_REPO = "onnx-community/gliner_large-v2.1";
inline constexpr std::string_view MODEL_REVISION = "main";
inline constexpr std::string_view MODEL_FILE = "gliner_large_v2.1.onnx";
inline constexpr std::string_view TOKENIZER_FILE = "gliner_tokenizer.json";
inline constexpr std::string_view CONFIG_FILE = "gliner_config.json";
inline constexpr std::string_view REMOTE_MODEL_FILE = "onnx/model.onnx";
inline constexpr std::string_view REMOTE_TOKENIZER_FILE = "tokenizer.json";
inline constexpr std::string_view REMOTE_CONFIG_FILE = "gliner_config.json";

// True when both the model file and the tokenizer file exist (a file or a
// folder; a path that cannot be queried counts as missing).
bool model_files_present(const std::filesystem::path& data_dir);

// A transfer that receives no byte for this long fails.
inline constexpr std::chrono::milliseconds DOWNLOAD_STALL_TIMEOUT{60000};

// Fetches the three files into `models` through the hub client, storing the
// progress 0, 0.02, 0.05, 0.1 and 1.0 into `state`. A file whose transfer
// has had no byte for `stall_timeout` fails the download; `cancel_download`
// ends it at once ("Download cancelled"), removing what it had fetched of
// the file it was on. Sets `downloading` and
// clears it on every exit. Each file is written beside its final name and
// renamed over it, so a failed copy never leaves a truncated model behind.
// Clears `download_error` as it starts and stores its failure there before
// it clears `downloading`, so a status read never sees the download ended
// without its failure.
Status download_model(const std::filesystem::path& data_dir, LlmState& state,
                      const HubClientConfig& hub = HubClientConfig{},
                      std::chrono::milliseconds stall_timeout = DOWNLOAD_STALL_TIMEOUT);

// Builds the session (graph optimisation level 3) and the tokenizer. A
// model or tokenizer file that is there but cannot be read as one is removed
// from `models` and from the cache of `hub`, the client the download uses:
// the model then shows as not downloaded, and the next download fetches the
// file afresh instead of copying the damaged one back.
Result<GlinerModel> load_model(const std::filesystem::path& data_dir, const HubClientConfig& hub);

}  // namespace tarnel
