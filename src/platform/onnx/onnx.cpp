/*
 * Wraps the ONNX Runtime C API in owning handles that turn each failed call into a Result failure.
 * A shared OnnxEnv holds the API table and the runtime environment, whose log messages go to the
 * program's log; session options, tensors and sessions each keep a shared_ptr to it, so it
 * outlives every handle released through its API. Options are created and tuned, a session is
 * created from them and a model file, and run takes named input tensors and returns one tensor per
 * model output, in the order the session listed its outputs. The handles are moved, never copied,
 * and a moved-from handle releases nothing.
 */
#include "platform/onnx/onnx.hpp"

#include <onnxruntime_c_api.h>

#include <cstring>
#include <utility>

#include "platform/base/log.hpp"

namespace tarnel {

namespace {

constexpr std::string_view LOG_TARGET = "platform::onnx";

// The message of a failed call; releases the status.
Error take_status(const OrtApi* api, OrtStatus* status) {
  std::string message = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return fail(std::move(message));
}

// Maps runtime severities onto the program's log: error and above to errors, warning to warnings,
// anything lower to info, with the category, when given, as a "category: " prefix.
void ORT_API_CALL forward_log(void*, OrtLoggingLevel severity, const char* category, const char*, const char*,
                              const char* message) {
  std::string text = category ? std::string(category) + ": " : std::string();
  text += message ? message : "";
  if (severity >= ORT_LOGGING_LEVEL_ERROR) {
    log_error(LOG_TARGET, text);
  } else if (severity == ORT_LOGGING_LEVEL_WARNING) {
    log_warn(LOG_TARGET, text);
  } else {
    log_info(LOG_TARGET, text);
  }
}

}  // namespace

OnnxEnv::~OnnxEnv() {
  // env stays null when creation failed, and api is set before that, so only a fully created
  // environment is released.
  if (env) api->ReleaseEnv(env);
}

Result<std::shared_ptr<OnnxEnv>> onnx_create_env() {
  const OrtApiBase* base = OrtGetApiBase();
  // api is null when the loaded runtime cannot serve the API version this code was built against,
  // or when no API base is found.
  const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (!api) {
    return fail("ONNX Runtime " + std::string(base ? base->GetVersionString() : "(unknown)") +
                " does not serve API version " + std::to_string(ORT_API_VERSION));
  }
  auto out = std::make_shared<OnnxEnv>();
  out->api = api;
  // Messages below warning level are not passed to forward_log.
  if (OrtStatus* st = api->CreateEnvWithCustomLogger(forward_log, nullptr, ORT_LOGGING_LEVEL_WARNING, "tarnel",
                                                     &out->env)) {
    // Cleared so the destructor of the discarded OnnxEnv does not release a handle from a failed
    // creation.
    out->env = nullptr;
    return take_status(api, st);
  }
  return out;
}

// --- session options

OnnxSessionOptions::OnnxSessionOptions(std::shared_ptr<OnnxEnv> env, OrtSessionOptions* options)
    : env_(std::move(env)), options_(options) {}

OnnxSessionOptions::OnnxSessionOptions(OnnxSessionOptions&& other) noexcept
    : env_(std::move(other.env_)), options_(std::exchange(other.options_, nullptr)) {}

OnnxSessionOptions& OnnxSessionOptions::operator=(OnnxSessionOptions&& other) noexcept {
  if (this != &other) {
    // The current handle is released through the current env_ before env_ is replaced, so each
    // handle goes back through the environment that made it.
    if (options_) env_->api->ReleaseSessionOptions(options_);
    env_ = std::move(other.env_);
    options_ = std::exchange(other.options_, nullptr);
  }
  return *this;
}

OnnxSessionOptions::~OnnxSessionOptions() {
  // A moved-from object has a null options_ and may have no env_, so the check keeps it from
  // touching either.
  if (options_) env_->api->ReleaseSessionOptions(options_);
}

Result<OnnxSessionOptions> OnnxSessionOptions::create(std::shared_ptr<OnnxEnv> env) {
  if (!env || !env->api) return fail("no ONNX Runtime environment");
  OrtSessionOptions* options = nullptr;
  if (OrtStatus* st = env->api->CreateSessionOptions(&options)) return take_status(env->api, st);
  return OnnxSessionOptions(std::move(env), options);
}

Status OnnxSessionOptions::set_graph_optimization_level(OnnxOptLevel level) {
  if (OrtStatus* st = env_->api->SetSessionGraphOptimizationLevel(
          options_, static_cast<GraphOptimizationLevel>(static_cast<int>(level)))) {
    return take_status(env_->api, st);
  }
  return {};
}

// --- tensors

OnnxTensor::OnnxTensor(std::shared_ptr<OnnxEnv> env, OrtValue* value) : env_(std::move(env)), value_(value) {}

OnnxTensor::OnnxTensor(OnnxTensor&& other) noexcept
    : env_(std::move(other.env_)), value_(std::exchange(other.value_, nullptr)) {}

OnnxTensor& OnnxTensor::operator=(OnnxTensor&& other) noexcept {
  if (this != &other) {
    if (value_) env_->api->ReleaseValue(value_);
    env_ = std::move(other.env_);
    value_ = std::exchange(other.value_, nullptr);
  }
  return *this;
}

OnnxTensor::~OnnxTensor() {
  if (value_) env_->api->ReleaseValue(value_);
}

Result<OnnxTensor> onnx_int64_tensor(const std::shared_ptr<OnnxEnv>& env, std::span<const std::int64_t> shape,
                                     std::span<const std::int64_t> data) {
  const OrtApi* api = env->api;
  // An empty shape gives a count of 1, a scalar needing one value; shape {2, 3} needs 6 values,
  // and any zero dimension needs an empty data span.
  std::size_t count = 1;
  for (std::int64_t d : shape) {
    if (d < 0) return fail("negative tensor dimension " + std::to_string(d));
    // Dimensions are multiplied with no check for overflow.
    count *= static_cast<std::size_t>(d);
  }
  if (count != data.size()) {
    return fail("tensor shape holds " + std::to_string(count) + " elements, data " + std::to_string(data.size()));
  }
  OrtAllocator* allocator = nullptr;
  if (OrtStatus* st = api->GetAllocatorWithDefaultOptions(&allocator)) return take_status(api, st);
  OrtValue* value = nullptr;
  if (OrtStatus* st = api->CreateTensorAsOrtValue(allocator, shape.data(), shape.size(),
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &value)) {
    return take_status(api, st);
  }
  // Wrapped at once so the value is released if the data step below fails.
  OnnxTensor tensor(env, value);
  // A zero-element tensor has nothing to copy, so the data pointer is not asked for.
  if (!data.empty()) {
    void* raw = nullptr;
    if (OrtStatus* st = api->GetTensorMutableData(value, &raw)) return take_status(api, st);
    std::memcpy(raw, data.data(), data.size_bytes());
  }
  return tensor;
}

Result<OnnxFloatView> onnx_read_float(const OnnxTensor& tensor) {
  const OrtApi* api = tensor.env_->api;
  // The runtime calls take a non-const value; the data is only read here.
  OrtValue* value = const_cast<OrtValue*>(tensor.handle());
  if (!value) return fail("no tensor");
  int is_tensor = 0;
  if (OrtStatus* st = api->IsTensor(value, &is_tensor)) return take_status(api, st);
  if (!is_tensor) return fail("output is not a tensor");

  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (OrtStatus* st = api->GetTensorTypeAndShape(value, &info)) return take_status(api, st);
  // Releases the shape info on every return path below, including the failures.
  struct InfoGuard {
    const OrtApi* api;
    OrtTensorTypeAndShapeInfo* info;
    ~InfoGuard() { api->ReleaseTensorTypeAndShapeInfo(info); }
  } guard{api, info};

  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (OrtStatus* st = api->GetTensorElementType(info, &type)) return take_status(api, st);
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return fail("tensor element type " + std::to_string(static_cast<int>(type)) + " is not float");
  }
  std::size_t rank = 0;
  if (OrtStatus* st = api->GetDimensionsCount(info, &rank)) return take_status(api, st);
  OnnxFloatView view;
  view.shape.resize(rank);
  if (OrtStatus* st = api->GetDimensions(info, view.shape.data(), rank)) return take_status(api, st);
  std::size_t count = 0;
  if (OrtStatus* st = api->GetTensorShapeElementCount(info, &count)) return take_status(api, st);
  // With a zero-element shape such as {1, 0, 4}, count is 0 and data stays an empty span while
  // shape still holds all three dimensions.
  if (count > 0) {
    void* raw = nullptr;
    if (OrtStatus* st = api->GetTensorMutableData(value, &raw)) return take_status(api, st);
    // The view points into the tensor's own memory, so it is only valid while the tensor lives.
    view.data = std::span<const float>(static_cast<const float*>(raw), count);
  }
  return view;
}

// --- session

OnnxSession::OnnxSession(std::shared_ptr<OnnxEnv> env, OrtSession* session, std::vector<std::string> output_names)
    : env_(std::move(env)), session_(session), output_names_(std::move(output_names)) {}

OnnxSession::OnnxSession(OnnxSession&& other) noexcept
    : env_(std::move(other.env_)),
      session_(std::exchange(other.session_, nullptr)),
      output_names_(std::move(other.output_names_)) {}

OnnxSession& OnnxSession::operator=(OnnxSession&& other) noexcept {
  if (this != &other) {
    if (session_) env_->api->ReleaseSession(session_);
    env_ = std::move(other.env_);
    session_ = std::exchange(other.session_, nullptr);
    output_names_ = std::move(other.output_names_);
  }
  return *this;
}

OnnxSession::~OnnxSession() {
  if (session_) env_->api->ReleaseSession(session_);
}

Result<OnnxSession> OnnxSession::create(const OnnxSessionOptions& options, const std::filesystem::path& model_path) {
  const std::shared_ptr<OnnxEnv>& env = options.env_;
  const OrtApi* api = env->api;
  OrtSession* raw = nullptr;
  if (OrtStatus* st = api->CreateSession(env->env, model_path.c_str(), options.options_, &raw)) {
    return take_status(api, st);
  }
  // Wrapped before the output names are read so an early return below releases the session.
  OnnxSession session(env, raw, {});

  OrtAllocator* allocator = nullptr;
  if (OrtStatus* st = api->GetAllocatorWithDefaultOptions(&allocator)) return take_status(api, st);
  std::size_t count = 0;
  if (OrtStatus* st = api->SessionGetOutputCount(raw, &count)) return take_status(api, st);
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (OrtStatus* st = api->SessionGetOutputName(raw, i, allocator, &name)) return take_status(api, st);
    // The name is copied into a string, then handed back to the allocator that provided it.
    session.output_names_.emplace_back(name);
    allocator->Free(allocator, name);
  }
  return session;
}

Result<std::vector<OnnxTensor>> OnnxSession::run(std::span<const OnnxNamedInput> inputs) const {
  const OrtApi* api = env_->api;
  std::vector<std::string> in_names;
  // Input names are copied into in_names, and the C pointers are taken only after every name is in
  // place, so they refer to the final strings.
  std::vector<const char*> in_name_ptrs;
  std::vector<const OrtValue*> in_values;
  in_names.reserve(inputs.size());
  for (const OnnxNamedInput& in : inputs) {
    // An input without a tensor, or with a moved-from one, fails before anything runs.
    if (!in.tensor || !in.tensor->handle()) return fail("input '" + std::string(in.name) + "' has no tensor");
    in_names.emplace_back(in.name);
    in_values.push_back(in.tensor->handle());
  }
  for (const std::string& n : in_names) in_name_ptrs.push_back(n.c_str());
  std::vector<const char*> out_name_ptrs;
  for (const std::string& n : output_names_) out_name_ptrs.push_back(n.c_str());

  // Every output the model declares is requested, so result[i] matches output_names_[i].
  std::vector<OrtValue*> outs(output_names_.size(), nullptr);
  if (OrtStatus* st = api->Run(session_, nullptr, in_name_ptrs.data(), in_values.data(), in_values.size(),
                               out_name_ptrs.data(), out_name_ptrs.size(), outs.data())) {
    // Any output the runtime managed to fill before failing is released here, since no OnnxTensor
    // owns it yet.
    for (OrtValue* v : outs) {
      if (v) api->ReleaseValue(v);
    }
    return take_status(api, st);
  }
  std::vector<OnnxTensor> result;
  result.reserve(outs.size());
  // Each output handle passes to an OnnxTensor that shares this session's environment and releases
  // it.
  for (OrtValue* v : outs) result.push_back(OnnxTensor(env_, v));
  return result;
}

}  // namespace tarnel
