// Intake against what can go wrong around it: hostile files refused with
// nothing left of them, two instances uploading files of one name, a full
// disk while a DOCX is read, and a flattened export that lacks pages.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "commands/document_commands.hpp"
#include "document/upload_check.hpp"
#include "lib/setup.hpp"
#include "platform/base/base64.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/commands/fixtures.hpp"
#include "tests/document/small_jpeg.hpp"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPdfRefusal = "This file cannot be read as a PDF. It may be damaged.";
const std::string kDocxRefusal = "This file cannot be read as a DOCX. It may be damaged.";

// The names in the data folder that an upload by bytes writes for a while.
std::vector<std::string> upload_temporaries(const fs::path& data_dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename();
    if (name.rfind("upload_", 0) == 0) out.push_back(name);
  }
  return out;
}

// sha256sum's digest of a file: a tool that is not ours.
std::string sha256_of(const fs::path& path) {
  std::string command = "sha256sum '" + path.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char digest[65] = {};
  std::size_t n = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, n);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class IntakeTest : public CommandHarness {
 protected:
  Result<std::string> upload(const std::string& name, const std::string& bytes) {
    return call("upload_document_bytes", json{{"filename", name}, {"data", base64_encode(bytes)}}.dump());
  }
  json page() {
    std::string jpeg(reinterpret_cast<const char*>(SMALL_JPEG), sizeof SMALL_JPEG);
    return {{"jpegBase64", base64_encode(jpeg)}, {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}};
  }
  std::size_t documents() { return std::stoul(sql_rows(data_dir / "tarnel.db", "SELECT count(*) FROM documents")[0][0]); }
};

TEST_F(IntakeTest, HostileUploadsAreRefusedAndLeaveNoTemporaryFile) {
  fs::create_directories(root / "in");
  write_docx(root / "in" / "broken.docx", {"an end tag of the wrong element </w:r>"});
  write_docx(root / "in" / "latin1.docx", {"Jos\xe9"});
  std::string one_page_named_often = minimal_pdf("x");
  {
    // The page tree's one /Kids array names the page over and over.
    std::string kids = "[3 0 R";
    for (std::uint64_t i = 0; i <= kMaxRepeatedPages; ++i) kids += " 3 0 R";
    const std::size_t at = one_page_named_often.find("[3 0 R]");
    one_page_named_often.replace(at, 7, kids + "]");
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"deep.pdf", page_chain_pdf(50000), kPdfRefusal},
      {"named.pdf", one_page_named_often, kPdfRefusal},
      {"broken.docx", read_bytes(root / "in" / "broken.docx"), kDocxRefusal},
      {"latin1.docx", read_bytes(root / "in" / "latin1.docx"), kDocxRefusal},
      {"shallow.pdf", page_chain_pdf(3), ""},
  };
  std::size_t stored = 0;
  for (const Case& c : cases) {
    auto r = upload(c.name, c.bytes);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
      stored += r.ok() ? 1 : 0;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.refusal) << c.name;
    }
    EXPECT_EQ(upload_temporaries(data_dir), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(documents(), stored) << c.name;
  }
}

TEST_F(IntakeTest, DocxTextOnAFullDiskLeavesNoCopyAndADeleteRemovesOneLeft) {
  // Paragraphs that deflate little, so that the stored copy is well over
  // the limit below.
  std::vector<std::string> paragraphs;
  std::string expected;
  std::uint32_t seed = 7;
  for (int p = 0; p < 64; ++p) {
    std::string text;
    for (int i = 0; i < 1024; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += static_cast<char>('a' + (seed >> 16) % 26);
    }
    expected += text + "\n";
    paragraphs.push_back(std::move(text));
  }
  fs::create_directories(root / "in");
  write_docx(root / "in" / "Letter.docx", paragraphs);
  ASSERT_GT(fs::file_size(root / "in" / "Letter.docx"), 32u * 1024);
  auto id = ok("upload_document", json{{"filePath", (root / "in" / "Letter.docx").string()}, {"pageCount", 0}}.dump());
  ASSERT_TRUE(id.is_string());
  const fs::path temp = data_dir / (id.get<std::string>() + "_tmp.docx");

  std::string full;
  {
    FileSizeLimit limit(16 * 1024);
    full = error_of("extract_docx_text", json{{"id", id}}.dump());
  }
  EXPECT_EQ(full, "Failed to write temp file: File too large (os error 27)");
  EXPECT_FALSE(fs::exists(temp));

  EXPECT_EQ(ok("extract_docx_text", json{{"id", id}}.dump()), json::array({expected}));
  EXPECT_FALSE(fs::exists(temp));

  // A copy that an extraction cut short by a crash left behind.
  std::ofstream(temp) << "Jos\xe9 Silva, a partial copy";
  EXPECT_EQ(ok("delete_document", json{{"id", id}}.dump()), nullptr);
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(IntakeTest, AFlattenedExportHoldsEveryPageOfTheDocument) {
  auto scanned = upload("three.pdf", minimal_pdf("x"));
  ASSERT_TRUE(scanned.ok()) << scanned.error();
  const std::string id = json::parse(*scanned);
  ok("scan_document_text", json{{"id", id}, {"pages", {"ana@example.com", "b", "c"}}}.dump());
  auto unscanned = upload("new.pdf", minimal_pdf("y"));
  ASSERT_TRUE(unscanned.ok()) << unscanned.error();
  const std::string fresh = json::parse(*unscanned);

  struct Case {
    std::string id;
    std::size_t pages;
    std::string refusal;  // empty: exported
  } cases[] = {
      {id, 0, "The document has 3 pages but 0 were sent for export; nothing was exported."},
      {id, 1, "The document has 3 pages but 1 was sent for export; nothing was exported."},
      {id, 4, "The document has 3 pages but 4 were sent for export; nothing was exported."},
      {id, 3, ""},
      // Before a scan has counted its pages: any number but none.
      {fresh, 0, "The document has at least one page but 0 were sent for export; nothing was exported."},
      {fresh, 2, ""},
  };
  for (const Case& c : cases) {
    auto before = ok("get_document", json{{"id", c.id}}.dump());
    auto r = call("export_clean_flat", json{{"id", c.id}, {"pages", json::array_t(c.pages, page())}}.dump());
    if (!c.refusal.empty()) {
      ASSERT_FALSE(r.ok()) << c.pages;
      EXPECT_EQ(r.error(), c.refusal);
      EXPECT_EQ(ok("get_document", json{{"id", c.id}}.dump()), before) << c.pages;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.pages << ": " << r.error();
    const std::string path = json::parse(*r);
    std::string command = "qpdf --show-npages '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char count[16] = {};
    std::size_t n = std::fread(count, 1, sizeof count - 1, pipe);
    ::pclose(pipe);
    EXPECT_EQ(std::string(count, n), std::to_string(c.pages) + "\n") << path;
  }
}

// Two instances on one data folder upload files of one name by bytes at the
// same time: each row's copy is the file that upload sent.
TEST(TwoInstances, UploadsOfOneNameKeepTheirOwnBytes) {
  const fs::path root = fresh_temp_dir("two-instances");
  const fs::path data_dir = root / "data";
  {
    auto first = open_app_state(data_dir);  // the folder and its database
    ASSERT_TRUE(first.ok()) << first.error();
  }
  constexpr int kUploads = 30;
  // Both instances have started (a start-up sweep is over) before either
  // uploads: each tells it on `ready`, then waits for `go` to close.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int instance = 0; instance < 2; ++instance) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      auto state = open_app_state(data_dir);
      if (!state.ok()) ::_exit(2);
      char byte = 'r';
      if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 0) ::_exit(3);
      int failed = 0;
      for (int i = 0; i < kUploads; ++i) {
        // Sizes that differ a lot, so that one's write is still going on
        // while the other's is read.
        std::string text = "instance " + std::to_string(instance) + " upload " + std::to_string(i) + " " +
                           std::string(instance == 0 ? 200000 : 50, 'x');
        if (!upload_document_bytes(**state, "same.pdf", base64_encode(minimal_pdf(text))).ok()) ++failed;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char byte = 0;
  for (int started = 0; started < 2; ++started) EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(go[1]);
  ::close(ready[0]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid << " ended with " << status;
  }
  auto rows = sql_rows(data_dir / "tarnel.db", "SELECT file_hash, original_path FROM documents");
  EXPECT_EQ(rows.size(), 2u * kUploads);
  std::set<std::string> hashes;
  for (const auto& row : rows) {
    EXPECT_EQ(sha256_of(row[1]), row[0]) << row[1];
    hashes.insert(row[0]);
  }
  EXPECT_EQ(hashes.size(), 2u * kUploads);  // every upload's own bytes
  EXPECT_EQ(upload_temporaries(data_dir), std::vector<std::string>{});
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace tarnel::testing
