// A small model-hub client over libcurl: one file of a repository at a
// revision, fetched into a per-user cache and answered as the path of a
// complete local copy.
//
//   GET {endpoint}/{repo}/resolve/{revision}/{file}
//
// Cache: {cache_dir}/models--{repo with "/" as "-"}/{revision}/{file}. A file
// still arriving lies beside its final name as ".{name}.part" and is resumed
// with a Range request, tied by If-Range to the ETag of the response that
// began it (kept in ".{name}.etag"), so a file changed on the hub meanwhile
// comes whole instead of spliced. ".{name}.lock" (an advisory lock) keeps
// two processes from writing the same entry; a complete file is renamed into
// place. A file already in the cache for the revision is answered without
// any transfer.
//
// Where the hub announces the whole file's size (X-Linked-Size, or the
// length in a Content-Range) or its SHA-256 (X-Linked-Etag, else an ETag of
// 64 hex digits, quoted or not), a finished file is checked against it
// before it is moved into place; one that differs is deleted, part and all,
// and the fetch fails.
//
// Safety: repository ids, revisions and file paths are checked against a
// plain character set before they reach a URL or a path, and nothing the
// server sends names a local file. TLS peers and host names are always
// verified. Only the endpoint's own scheme is allowed, for the request and
// for up to 5 redirects; a redirect goes to the endpoint's own origin, or,
// from an endpoint on a loopback address, to loopback addresses only, and is
// checked before anything is asked of its target. No credentials are sent.
//
// Bounds: a file above `max_file_bytes` is refused, and so is a body that
// runs past the size the hub announced; neither keeps its part. A transfer
// that receives no byte for the stall time fails (its part is kept, to be
// resumed), and one that is cancelled ends at once, its part removed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace tarnel {

inline constexpr std::string_view DEFAULT_HUB_ENDPOINT = "https://huggingface.co";
inline constexpr std::uint64_t DEFAULT_HUB_MAX_FILE_BYTES = 4ull << 30;  // 4 GiB

struct HubClientConfig {
  std::string endpoint = std::string(DEFAULT_HUB_ENDPOINT);  // "https://host[:port][/prefix]"
  std::filesystem::path cache_dir;                            // empty: the per-user default
  std::uint64_t max_file_bytes = DEFAULT_HUB_MAX_FILE_BYTES;
};

// How one fetch may run: it fails when no byte has come for `stall_timeout`,
// and ends as soon as `*cancel` (when given) turns true.
struct HubFetchControl {
  std::chrono::milliseconds stall_timeout{60000};
  const std::atomic<bool>* cancel = nullptr;
};

// The per-user cache folder: $XDG_CACHE_HOME/tarnel/hub, else ~/.cache/tarnel/hub.
Result<std::filesystem::path> default_hub_cache_dir();

class HubRepo;

class HubClient {
 public:
  // Checks the endpoint (http or https, no user info) and settles the cache.
  static Result<HubClient> create(HubClientConfig config = {});
  // A handle on a model repository; checked on the first fetch.
  HubRepo model(std::string repo_id, std::string revision) const;

  const HubClientConfig& config() const { return config_; }

 private:
  explicit HubClient(HubClientConfig config) : config_(std::move(config)) {}
  HubClientConfig config_;
  std::string scheme_;
  friend class HubRepo;
};

class HubRepo {
 public:
  // The local path of a complete copy of `file` (a "/"-separated path in the
  // repository), downloading it into the cache first when it is not there.
  Result<std::filesystem::path> get(std::string_view file, const HubFetchControl& control = {}) const;
  // Removes the cached copy of `file` and anything kept towards it, so the
  // next get fetches it afresh. Nothing cached is no failure.
  Status forget(std::string_view file) const;

  const std::string& id() const { return repo_id_; }

 private:
  Result<std::filesystem::path> cache_path(std::string_view file) const;
  friend class HubClient;
  HubRepo(HubClient client, std::string repo_id, std::string revision)
      : client_(std::move(client)), repo_id_(std::move(repo_id)), revision_(std::move(revision)) {}
  HubClient client_;
  std::string repo_id_;
  std::string revision_;
};

// Name checks (exposed for tests): a repository id "name" or "owner/name",
// a revision, and a file path of one or more components; each component of
// letters, digits, ".", "_" and "-", not "." or "..", not starting with ".".
bool hub_valid_repo_id(std::string_view id);
bool hub_valid_revision(std::string_view revision);
bool hub_valid_file_path(std::string_view file);

// Whether a host name is this machine's: 127.x.y.z, localhost or [::1].
bool hub_loopback_host(std::string_view host);
// Whether a fetch from `endpoint` may follow a redirect to the absolute URL
// `target`: the same scheme, and the same origin, or any host when the
// endpoint is a public one, or a loopback host when the endpoint is one.
bool hub_redirect_allowed(std::string_view endpoint, std::string_view target);

}  // namespace tarnel
