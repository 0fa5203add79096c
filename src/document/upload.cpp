#include "document/upload.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "document/upload_check.hpp"
#include "platform/base/data_layout.hpp"
#include "platform/base/fd.hpp"
#include "platform/base/json_write.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/private_file.hpp"
#include "platform/base/sha256.hpp"
#include "platform/base/uuid.hpp"

namespace fs = std::filesystem;

namespace tarnel {

namespace {

constexpr std::size_t CHUNK = 1 << 20;

bool is_drive(std::string_view c) {
  return c.size() == 2 && c[1] == ':' &&
         ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}


Status hash_into(int fd, Sha256& hash) {
  std::vector<std::uint8_t> buf(CHUNK);
  for (;;) {
    Result<std::size_t> n = read_some(fd, buf.data(), buf.size());
    if (!n) return n.take_error();
    if (*n == 0) return {};
    hash.update(std::span<const std::uint8_t>(buf.data(), *n));
  }
}

// Creates `dir` and its missing parents, each readable by the user alone;
// an existing directory is fine.
Status create_private_dirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(os_error_text(EEXIST));
      break;
    }
    if (errno != ENOENT) return fail(last_os_error_text());
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error_text());
  }
  return {};
}

// Copies the whole of `in` (from its start) to a new file at `dest`, or over
// an existing one.
Status copy_to(int in, const fs::path& dest) {
  if (::lseek(in, 0, SEEK_SET) != 0) return fail(last_os_error_text());
  auto opened = open_private_output(dest);
  if (!opened) return opened.take_error();
  Fd out(*opened);

  bool kernel_copy = true;
  std::vector<std::uint8_t> buf;
  for (;;) {
    if (kernel_copy) {
      ssize_t n = ::copy_file_range(in, nullptr, out.get(), nullptr, CHUNK * 16, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
        return fail(last_os_error_text());
      kernel_copy = false;  // not offered here: copy through a buffer
      buf.resize(CHUNK);
    }
    Result<std::size_t> n = read_some(in, buf.data(), buf.size());
    if (!n) return n.take_error();
    if (*n == 0) break;
    if (Status st = write_fully(out.get(), buf.data(), *n); !st) return st;
  }
  return out.close();
}

}  // namespace

std::optional<std::string> upload_file_type(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      std::string_view c = path.substr(start, i - start);
      if (!c.empty() && (c != "." || parts.empty())) parts.push_back(c);
      start = i + 1;
    }
  }
  if (parts.empty()) return std::nullopt;
  std::string_view name = parts.back();
  if (name == "." || name == ".." || (parts.size() == 1 && is_drive(name))) return std::nullopt;

  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "pdf" || ext == "docx") return ext;
  return std::nullopt;
}

std::string upload_db_error(std::string db_error) { return "Database error: " + std::move(db_error); }

Result<std::string> store_upload(const fs::path& source, std::string_view filename, std::int32_t page_count,
                                 const fs::path& data_dir, const Database& db, DocxJobGate* docx_gate) {
  std::optional<std::string> file_type = upload_file_type(source.native());
  if (!file_type) return fail("Unsupported file type. Please upload a PDF or DOCX.");

  const std::string id = uuid_v4();

  // O_NONBLOCK: opening a FIFO must not wait for a writer. Only a regular
  // file is read; a FIFO or a device could block or never end.
  Result<Fd> opened = open_fd(source, O_RDONLY | O_NONBLOCK);
  if (!opened) return fail("Failed to read file: " + opened.error());
  Fd in = std::move(*opened);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail("Failed to read file: " + last_os_error_text());
  if (S_ISDIR(st.st_mode)) return fail("Failed to read file: " + os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("Failed to read file: not a regular file");

  // A file the viewer could never open is refused before anything of it is
  // stored.
  if (Status opens = check_upload_opens(in.get(), *file_type, docx_gate); !opens) return opens.take_error();
  if (::lseek(in.get(), 0, SEEK_SET) != 0) return fail("Failed to read file: " + last_os_error_text());

  // The digest is taken in chunks rather than over one in-memory copy.
  Sha256 hash;
  if (Status r = hash_into(in.get(), hash); !r) return fail("Failed to read file: " + r.error());
  auto digest = hash.finish_hex();
  if (!digest) return fail("Failed to read file: " + digest.error());

  const fs::path dir = documents_dir(data_dir);
  if (Status r = create_private_dirs(dir); !r) return fail("Failed to create storage dir: " + r.error());

  // The copy is made from the file already opened and checked, so a path
  // swapped in the meantime cannot feed it something else.
  const fs::path dest = *stored_copy_file(data_dir, id);  // a fresh UUID: a plain name
  if (Status r = copy_to(in.get(), dest); !r) {
    ::unlink(dest.c_str());  // a partial copy no row will ever name
    return fail("Failed to copy file: " + r.error());
  }

  std::string dest_text = dest.native();
  if (utf8_lossy(dest_text) != dest_text) dest_text.clear();

  if (Status r = db.insert_document(id, filename, *file_type, *digest, page_count, dest_text); !r) {
    // Without its row the copy is personal data nothing lists or deletes.
    ::unlink(dest.c_str());
    return fail(upload_db_error(r.error()));
  }
  (void)db.insert_audit_entry(id, "upload", "Uploaded " + std::string(filename));
  return id;
}

}  // namespace tarnel
