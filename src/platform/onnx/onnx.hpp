// A thin binding over the C API of ONNX Runtime: an environment, session
// options, a session made from a model file, int64 input tensors, one run
// with named inputs, and float outputs read back. Errors come back as values
// holding the engine's own message.
//
// Handles are move-only and release what they own. A session keeps its
// environment alive. A session may be run from several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

struct OrtApi;
struct OrtEnv;
struct OrtSessionOptions;
struct OrtSession;
struct OrtValue;

namespace tarnel {

// The engine's API table and one logging environment. The engine's own log
// lines (warnings and worse) go to the logging facade, target "platform::onnx".
struct OnnxEnv {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  ~OnnxEnv();
};

Result<std::shared_ptr<OnnxEnv>> onnx_create_env();

// Graph optimisation levels of the engine's interface.
enum class OnnxOptLevel : int { Disabled = 0, Basic = 1, Extended = 2, Layout = 3, All = 99 };

class OnnxSessionOptions {
 public:
  static Result<OnnxSessionOptions> create(std::shared_ptr<OnnxEnv> env);
  Status set_graph_optimization_level(OnnxOptLevel level);

  OnnxSessionOptions(OnnxSessionOptions&& other) noexcept;
  OnnxSessionOptions& operator=(OnnxSessionOptions&& other) noexcept;
  ~OnnxSessionOptions();

 private:
  friend class OnnxSession;
  OnnxSessionOptions(std::shared_ptr<OnnxEnv> env, OrtSessionOptions* options);
  std::shared_ptr<OnnxEnv> env_;
  OrtSessionOptions* options_ = nullptr;
};

struct OnnxFloatView;

// One tensor value owned by the engine.
class OnnxTensor {
 public:
  OnnxTensor(OnnxTensor&& other) noexcept;
  OnnxTensor& operator=(OnnxTensor&& other) noexcept;
  ~OnnxTensor();

  const OrtValue* handle() const { return value_; }

 private:
  friend class OnnxSession;
  friend Result<OnnxFloatView> onnx_read_float(const OnnxTensor&);
  friend Result<OnnxTensor> onnx_int64_tensor(const std::shared_ptr<OnnxEnv>&, std::span<const std::int64_t>,
                                              std::span<const std::int64_t>);
  OnnxTensor(std::shared_ptr<OnnxEnv> env, OrtValue* value);
  std::shared_ptr<OnnxEnv> env_;
  OrtValue* value_ = nullptr;
};

// An int64 tensor of `shape` holding a copy of `data` (row-major). Fails when
// the element count of the shape is not data.size() or the engine refuses.
Result<OnnxTensor> onnx_int64_tensor(const std::shared_ptr<OnnxEnv>& env, std::span<const std::int64_t> shape,
                                     std::span<const std::int64_t> data);

// A float tensor read in place: its dimensions and its elements, row-major.
// Valid while the tensor lives.
struct OnnxFloatView {
  std::vector<std::int64_t> shape;
  std::span<const float> data;
};

// Fails when the value is not a tensor of 32-bit floats.
Result<OnnxFloatView> onnx_read_float(const OnnxTensor& tensor);

struct OnnxNamedInput {
  std::string_view name;
  const OnnxTensor* tensor = nullptr;
};

class OnnxSession {
 public:
  static Result<OnnxSession> create(const OnnxSessionOptions& options, const std::filesystem::path& model_path);

  // Runs once with the inputs bound in the given order and answers every
  // output of the model, in the model's output order.
  Result<std::vector<OnnxTensor>> run(std::span<const OnnxNamedInput> inputs) const;

  const std::vector<std::string>& output_names() const { return output_names_; }
  const std::shared_ptr<OnnxEnv>& env() const { return env_; }

  OnnxSession(OnnxSession&& other) noexcept;
  OnnxSession& operator=(OnnxSession&& other) noexcept;
  ~OnnxSession();

 private:
  OnnxSession(std::shared_ptr<OnnxEnv> env, OrtSession* session, std::vector<std::string> output_names);
  std::shared_ptr<OnnxEnv> env_;
  OrtSession* session_ = nullptr;
  std::vector<std::string> output_names_;
};

}  // namespace tarnel
