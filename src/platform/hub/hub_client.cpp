#include "platform/hub/hub_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <mutex>
#include <optional>

#include "platform/base/os_error.hpp"
#include "platform/base/sha256.hpp"

namespace tarnel {

namespace fs = std::filesystem;

namespace {

bool plain_component(std::string_view c) {
  if (c.empty() || c.size() > 255 || c.front() == '.') return false;
  for (char ch : c) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                    ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

// Components split at "/"; false when any is not plain.
bool plain_path(std::string_view p, std::size_t max_parts) {
  std::size_t parts = 0;
  while (true) {
    const std::size_t slash = p.find('/');
    if (!plain_component(p.substr(0, slash))) return false;
    if (++parts > max_parts) return false;
    if (slash == std::string_view::npos) return true;
    p.remove_prefix(slash + 1);
  }
}

// A complete cache entry; a path that cannot be queried counts as none.
bool is_cached_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An exclusive advisory lock on a file, released on destruction.
class FileLock {
 public:
  static Result<FileLock> take(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot open lock file " + p.string() + ": " + last_os_error_text());
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      std::string err = last_os_error_text();
      ::close(fd);
      return fail("cannot lock " + p.string() + ": " + err);
    }
    return FileLock(fd);
  }
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

using Clock = std::chrono::steady_clock;

struct Transfer {
  std::FILE* out = nullptr;
  std::uint64_t written = 0;  // bytes in the .part file, old and new
  std::uint64_t cap = 0;
  bool over_cap = false;
  // The whole file's size as announced for the final response, once its
  // body starts; a body that runs past it is stopped.
  std::optional<std::uint64_t> announced;
  bool overran = false;
  HubFetchControl control;
  Clock::time_point last_byte;  // of a header or of the body
  bool stalled = false;
  bool cancelled = false;
  bool write_failed = false;
  bool started = false;  // status seen and file positioned
  long status = 0;
  CURL* curl = nullptr;
  std::uint64_t resume_from = 0;
  std::string content_range;  // of the latest response
  std::string etag;           // of the latest response
  fs::path tag_path;          // where the validator of the part is kept
  bool range_mismatch = false;
  // What the hub says of the whole file, from any hop (the hub's redirect
  // carries them for a large file): its SHA-256 and its size.
  std::string linked_sha;  // X-Linked-Etag
  std::string etag_sha;    // the first ETag that is a SHA-256
  std::optional<std::uint64_t> linked_size;  // X-Linked-Size
};

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// An entity tag that is a SHA-256: 64 hex digits, quoted or not, answered
// in lower case; anything else (a weak tag, a git object id, an MD5) gives "".
std::string sha256_of_tag(std::string_view e) {
  if (e.size() >= 2 && e.front() == '"' && e.back() == '"') e = e.substr(1, e.size() - 2);
  if (e.size() != 64) return {};
  std::string out(e);
  for (char& c : out) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::optional<std::uint64_t> plain_count(std::string_view v) {
  if (v.empty() || v.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The whole length of a "bytes a-b/c" range, or nothing ("*" or malformed).
std::optional<std::uint64_t> range_total(std::string_view v) {
  const std::size_t slash = v.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return plain_count(trimmed(v.substr(slash + 1)));
}

// Keeps the Content-Range of the latest response (each redirect hop and the
// final answer start with a status line).
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_byte = Clock::now();
  const std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    t.content_range.clear();
    t.etag.clear();
  }
  auto value_of = [line](std::string_view key) -> std::optional<std::string_view> {
    if (line.size() <= key.size()) return std::nullopt;
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(line[i])) != key[i]) return std::nullopt;
    }
    return line.substr(key.size());
  };
  if (auto v = value_of("content-range:")) t.content_range = std::string(*v);
  if (auto v = value_of("etag:")) {
    t.etag = std::string(trimmed(*v));
    if (t.etag_sha.empty()) t.etag_sha = sha256_of_tag(t.etag);
  }
  if (auto v = value_of("x-linked-etag:"); v && t.linked_sha.empty()) t.linked_sha = sha256_of_tag(trimmed(*v));
  if (auto v = value_of("x-linked-size:"); v && !t.linked_size) t.linked_size = plain_count(trimmed(*v));
  return size * n;
}

// The first byte of a "bytes a-b/c" range, or nothing.
std::optional<std::uint64_t> range_start(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  if (v.rfind("bytes ", 0) != 0) return std::nullopt;
  v.remove_prefix(6);
  std::uint64_t start = 0;
  std::size_t digits = 0;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') {
    start = start * 10 + static_cast<std::uint64_t>(v[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits > 18 || digits >= v.size() || v[digits] != '-') return std::nullopt;
  return start;
}

// A strong validator that may be sent back in If-Range: a quoted ETag of
// printable characters. Weak or odd ones are not used.
bool usable_etag(std::string_view e) {
  if (e.size() < 2 || e.size() > 512 || e.front() != '"' || e.back() != '"') return false;
  for (char c : e) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Keeps the validator of the response that starts a part beside it, so a
// resume asks only for the rest of that same content.
void record_etag(const Transfer& t) {
  std::error_code ec;
  fs::remove(t.tag_path, ec);
  if (!usable_etag(t.etag)) return;
  if (std::FILE* f = std::fopen(t.tag_path.c_str(), "wbe")) {
    const bool ok = std::fwrite(t.etag.data(), 1, t.etag.size(), f) == t.etag.size();
    if (std::fclose(f) != 0 || !ok) fs::remove(t.tag_path, ec);
  }
}

std::string read_etag(const fs::path& p) {
  std::string e;
  if (std::FILE* f = std::fopen(p.c_str(), "rbe")) {
    char buf[520];
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    e.assign(buf, n);
  }
  return usable_etag(e) ? e : std::string();
}

// Positions the file once the status of the final response is known: a 206
// appends to what is there, anything else starts afresh.
bool start_body(Transfer& t) {
  if (t.started) return true;
  t.started = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status == 206) {
    // Append only what continues our part exactly.
    if (range_start(t.content_range) != std::optional<std::uint64_t>(t.resume_from)) {
      t.range_mismatch = true;
      return false;
    }
    t.written = t.resume_from;
    t.announced = t.linked_size ? t.linked_size : range_total(t.content_range);
    return std::fseek(t.out, 0, SEEK_END) == 0;
  }
  if (t.status != 200 && t.status != 206) return true;  // body of an error page: discarded
  t.written = 0;
  t.announced = t.linked_size;
  record_etag(t);
  if (::ftruncate(::fileno(t.out), 0) != 0) return false;
  return std::fseek(t.out, 0, SEEK_SET) == 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  t.last_byte = Clock::now();
  if (!start_body(t)) {
    t.write_failed = true;
    return 0;
  }
  if (t.status != 200 && t.status != 206) return bytes;
  if (t.announced && t.written + bytes > *t.announced) {
    t.overran = true;
    return 0;
  }
  if (t.written + bytes > t.cap) {
    t.over_cap = true;
    return 0;
  }
  if (std::fwrite(data, 1, bytes, t.out) != bytes) {
    t.write_failed = true;
    return 0;
  }
  t.written += bytes;
  return bytes;
}

// Ends a transfer that is cancelled or has had no byte for the stall time.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.control.cancel && t.control.cancel->load()) {
    t.cancelled = true;
    return 1;
  }
  if (Clock::now() - t.last_byte >= t.control.stall_timeout) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  const auto whole = ms.count() / 1000;
  if (ms.count() % 1000 == 0) return std::to_string(whole) + " s";
  return std::to_string(whole) + "." + std::to_string((ms.count() % 1000) / 100) + " s";
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host (lower case) and port of an absolute http(s) URL.
struct Origin {
  std::string scheme, host, port;
};

std::optional<Origin> origin_of(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      Origin o{scheme, host, port};
      for (std::string* part : {&o.scheme, &o.host}) {
        for (char& c : *part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      out = std::move(o);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

std::string url_of(const std::string& endpoint, const std::string& repo, const std::string& rev,
                   std::string_view file) {
  std::string base = endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + repo + "/resolve/" + rev + "/" + std::string(file);
}

// The answer of one GET: its status and what the hub announced of the file.
struct Fetched {
  long status = 0;
  std::string sha256;                  // "" when none was announced
  std::optional<std::uint64_t> size;   // the whole file's length, when announced
};

// Removes a part that can never become the file, with its validator.
void drop_part(const fs::path& part, const fs::path& tag) {
  std::error_code ec;
  fs::remove(part, ec);
  fs::remove(tag, ec);
}

// One GET into the .part file, resuming from its size. Redirects are
// followed here, each checked before it is asked.
Result<Fetched> fetch_once(const std::string& endpoint, const std::string& url, const std::string& scheme,
                           const fs::path& part, const fs::path& tag, std::uint64_t cap,
                           const HubFetchControl& control) {
  std::error_code ec;
  std::uint64_t have = 0;
  if (fs::exists(part, ec)) {
    have = fs::file_size(part, ec);
    if (ec) have = 0;
  }
  std::FILE* out = std::fopen(part.c_str(), have > 0 ? "r+be" : "w+be");
  if (!out) return fail("cannot write " + part.string() + ": " + last_os_error_text());

  CURL* curl = curl_easy_init();
  if (!curl) {
    std::fclose(out);
    return fail("cannot start a transfer");
  }
  Transfer t;
  t.out = out;
  t.cap = cap;
  t.curl = curl;
  t.resume_from = have;
  t.tag_path = tag;
  t.control = control;
  t.last_byte = Clock::now();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string range = std::to_string(have) + "-";

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme.c_str());
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "tarnel-hub/1");
  curl_slist* headers = nullptr;
  if (have > 0) {
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    // The rest of the same content only; a changed file comes whole.
    if (const std::string etag = read_etag(tag); !etag.empty()) {
      headers = curl_slist_append(headers, ("If-Range: " + etag).c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);

  CURLcode rc = CURLE_OK;
  std::string refused_redirect;
  std::string hop_url = url;
  for (int hops = 0;; ++hops) {
    rc = curl_easy_perform(curl);
    if (!t.started) start_body(t);  // an empty body still sets the status
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
    char* location = nullptr;
    if (rc != CURLE_OK || !is_redirect(t.status) ||
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
      break;
    }
    if (hops == 5) {
      rc = CURLE_TOO_MANY_REDIRECTS;
      break;
    }
    if (!hub_redirect_allowed(endpoint, location)) {
      refused_redirect = location;
      break;
    }
    hop_url = location;
    curl_easy_setopt(curl, CURLOPT_URL, hop_url.c_str());
    t.started = false;
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  const bool flushed = std::fflush(out) == 0;
  std::fclose(out);

  if (!refused_redirect.empty()) {
    drop_part(part, tag);
    return fail("the hub redirected to " + refused_redirect + ", outside what " + endpoint + " may lead to: " + url);
  }
  if (t.cancelled) {
    drop_part(part, tag);
    return fail("download cancelled: " + url);
  }
  if (t.overran) {
    drop_part(part, tag);
    return fail("the hub sent more than the " + std::to_string(*t.announced) + " bytes it announced: " + url);
  }
  if (t.over_cap) {
    drop_part(part, tag);
    return fail("file larger than the limit of " + std::to_string(cap) + " bytes: " + url);
  }
  if (t.stalled) {
    return fail("no data from the hub for " + seconds_text(control.stall_timeout) + ": " + url);
  }
  if (t.range_mismatch) {
    std::error_code ec;
    fs::remove(part, ec);  // start afresh next time
    fs::remove(tag, ec);
    return fail("server answered a different range than asked for: " + url);
  }
  if (t.write_failed || !flushed) return fail("cannot write " + part.string());
  if (rc != CURLE_OK) {
    if (rc == CURLE_FILESIZE_EXCEEDED) {
      drop_part(part, tag);
      return fail("file larger than the limit of " + std::to_string(cap) + " bytes: " + url);
    }
    return fail("request failed for " + url + ": " + (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc)));
  }
  Fetched f;
  f.status = t.status;
  f.sha256 = !t.linked_sha.empty() ? t.linked_sha : t.etag_sha;
  f.size = t.linked_size;
  if (!f.size && t.status == 206) f.size = range_total(t.content_range);
  return f;
}

// A finished part against what the hub announced; a part that differs is
// removed with its validator, so nothing of it is kept or resumed.
Status check_announced(const Fetched& f, const fs::path& part, const fs::path& tag, const std::string& url) {
  std::string problem;
  std::error_code ec;
  const std::uint64_t have = fs::file_size(part, ec);
  if (ec) {
    problem = "cannot read " + part.string() + ": " + ec.message();
  } else if (f.size && *f.size != have) {
    problem = "the file is " + std::to_string(have) + " bytes where the hub announced " + std::to_string(*f.size) +
              ": " + url;
  } else if (!f.sha256.empty()) {
    auto digest = sha256_file_hex(part);
    if (!digest.ok()) {
      problem = "cannot read " + part.string() + ": " + digest.error();
    } else if (*digest != f.sha256) {
      problem = "the file's SHA-256 is " + *digest + " where the hub announced " + f.sha256 + ": " + url;
    }
  }
  if (problem.empty()) return {};
  fs::remove(part, ec);
  fs::remove(tag, ec);
  return fail(problem);
}

}  // namespace

bool hub_valid_repo_id(std::string_view id) { return plain_path(id, 2); }
bool hub_valid_revision(std::string_view revision) { return plain_component(revision); }
bool hub_valid_file_path(std::string_view file) { return plain_path(file, 16); }

bool hub_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.x.y.z in plain dotted decimal.
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = host.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return false;  // exactly four parts
    const std::string_view digits = host.substr(0, dot);
    if (digits.empty() || digits.size() > 3) return false;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (part == 0 && value != 127)) return false;
    host.remove_prefix(dot == std::string_view::npos ? host.size() : dot + 1);
  }
  return true;
}

bool hub_redirect_allowed(std::string_view endpoint, std::string_view target) {
  const auto from = origin_of(endpoint);
  const auto to = origin_of(target);
  if (!from || !to || from->scheme != to->scheme) return false;
  if (from->host == to->host && from->port == to->port) return true;
  // A loopback hub stays on this machine; a public one hands large files to
  // hosts of its own, but never to this machine.
  return hub_loopback_host(from->host) == hub_loopback_host(to->host);
}

Result<fs::path> default_hub_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return fs::path(xdg) / "tarnel" / "hub";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return fs::path(home) / ".cache" / "tarnel" / "hub";
  return fail("no per-user cache folder (HOME is not set)");
}

Result<HubClient> HubClient::create(HubClientConfig config) {
  std::string scheme;
  const std::string& e = config.endpoint;
  if (e.rfind("https://", 0) == 0) {
    scheme = "https";
  } else if (e.rfind("http://", 0) == 0) {
    scheme = "http";
  } else {
    return fail("hub endpoint must be an http or https URL: " + e);
  }
  const std::string rest = e.substr(scheme.size() + 3);
  const std::string authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find('@') != std::string::npos) {
    return fail("hub endpoint must name a host and no user: " + e);
  }
  for (char c : e) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '?' || c == '#') return fail("bad hub endpoint: " + e);
  }
  if (config.cache_dir.empty()) {
    auto dir = default_hub_cache_dir();
    if (!dir.ok()) return dir.take_error();
    config.cache_dir = *dir;
  }
  curl_init_once();
  HubClient client(std::move(config));
  client.scheme_ = scheme;
  return client;
}

HubRepo HubClient::model(std::string repo_id, std::string revision) const {
  return HubRepo(*this, std::move(repo_id), std::move(revision));
}

Result<fs::path> HubRepo::cache_path(std::string_view file) const {
  if (!hub_valid_repo_id(repo_id_)) return fail("invalid repository id: " + repo_id_);
  if (!hub_valid_revision(revision_)) return fail("invalid revision: " + revision_);
  if (!hub_valid_file_path(file)) return fail("invalid file path: " + std::string(file));
  std::string repo_dir = repo_id_;
  for (char& c : repo_dir) {
    if (c == '/') c = '-';
  }
  return client_.config_.cache_dir / ("models--" + repo_dir) / revision_ / fs::path(std::string(file));
}

Result<fs::path> HubRepo::get(std::string_view file, const HubFetchControl& control) const {
  auto cached = cache_path(file);
  if (!cached.ok()) return cached.take_error();
  const fs::path target = *cached;
  if (is_cached_file(target)) return target;

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("cannot create " + target.parent_path().string() + ": " + ec.message());
  const std::string name = target.filename().string();
  const fs::path part = target.parent_path() / ("." + name + ".part");
  const fs::path lock_path = target.parent_path() / ("." + name + ".lock");
  const fs::path tag = target.parent_path() / ("." + name + ".etag");

  auto lock = FileLock::take(lock_path);
  if (!lock.ok()) return lock.take_error();
  if (is_cached_file(target)) return target;  // another process finished it

  const std::string url = url_of(client_.config_.endpoint, repo_id_, revision_, file);
  // A part that the server will not resume (416) is dropped and fetched whole once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto fetched =
        fetch_once(client_.config_.endpoint, url, client_.scheme_, part, tag, client_.config_.max_file_bytes, control);
    if (!fetched.ok()) return fetched.take_error();
    const long status = fetched->status;
    if (status == 416 && attempt == 0) {
      fs::remove(part, ec);
      fs::remove(tag, ec);
      continue;
    }
    if (status != 200 && status != 206) {
      if (status < 500) {  // keep a partial over a passing server fault
        fs::remove(part, ec);
        fs::remove(tag, ec);
      }
      return fail("HTTP status " + std::to_string(status) + " for " + url);
    }
    if (Status st = check_announced(*fetched, part, tag, url); !st.ok()) return st.take_error();
    fs::rename(part, target, ec);
    if (ec) return fail("cannot move " + part.string() + " into place: " + ec.message());
    fs::remove(tag, ec);
    return target;
  }
  return fail("HTTP status 416 for " + url);
}

Status HubRepo::forget(std::string_view file) const {
  auto target = cache_path(file);
  if (!target.ok()) return target.take_error();
  const std::string name = target->filename().string();
  const fs::path dir = target->parent_path();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};  // nothing was ever cached
  auto lock = FileLock::take(dir / ("." + name + ".lock"));
  if (!lock.ok()) return lock.take_error();
  for (const fs::path& p : {*target, dir / ("." + name + ".part"), dir / ("." + name + ".etag")}) {
    fs::remove(p, ec);
    if (ec) return fail("cannot remove " + p.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace tarnel
